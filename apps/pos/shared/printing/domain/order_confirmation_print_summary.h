// The state of an order's guest confirmation print, as the service keeps it under the
// order's "order_confirmation_print".
#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

enum class OrderConfirmationPrintState { notRequested, pending, printed, attentionRequired };

// "OrderConfirmationPrintState.pending" (diagnostics only).
QString orderConfirmationPrintStateText(OrderConfirmationPrintState state);

struct OrderConfirmationPrintSummary {
  OrderConfirmationPrintState state = OrderConfirmationPrintState::notRequested;
  QString attentionCode = {};                   // "uncertain": the printer's result is not known
  std::optional<QDateTime> lastPrintedAt = {};  // local time

  // Any decoded value: one that is not an object is a summary of nothing requested.
  static OrderConfirmationPrintSummary fromJson(const nlohmann::ordered_json& value);

  bool isUncertain() const {
    return state == OrderConfirmationPrintState::attentionRequired &&
           attentionCode == QLatin1String("uncertain");
  }
  bool canRequestPrint() const { return state != OrderConfirmationPrintState::pending; }
  bool operator==(const OrderConfirmationPrintSummary&) const = default;
};

}  // namespace pos
