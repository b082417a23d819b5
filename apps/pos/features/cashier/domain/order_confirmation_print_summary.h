// The order-confirmation print status of an order, as the service reports it on the order.
// The cashier keeps its own copy of this value until the printing area provides it; both read
// the same object.
#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

enum class OrderConfirmationPrintState { notRequested, pending, printed, attentionRequired };

struct OrderConfirmationPrintSummary {
  OrderConfirmationPrintState state = OrderConfirmationPrintState::notRequested;
  QString attentionCode;
  std::optional<QDateTime> lastPrintedAt;  // local time

  bool canRequestPrint() const { return state != OrderConfirmationPrintState::pending; }
  bool isUncertain() const {
    return state == OrderConfirmationPrintState::attentionRequired &&
           attentionCode == QStringLiteral("uncertain");
  }

  // Any value: an object gives its "state", trimmed "attention_code" and "last_printed_at";
  // anything else, and any member of another type, the not-requested summary's fields.
  static OrderConfirmationPrintSummary fromJson(const nlohmann::ordered_json& value);
};

}  // namespace pos
