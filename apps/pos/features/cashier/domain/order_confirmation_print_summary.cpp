/*
 * Reads an order's print status out of loosely typed JSON into a plain value. Members that are
 * missing or not strings read as empty text, so they leave the summary's defaults in place.
 */
#include "apps/pos/features/cashier/domain/order_confirmation_print_summary.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

QString textOf(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

OrderConfirmationPrintSummary OrderConfirmationPrintSummary::fromJson(
    const nlohmann::ordered_json& value) {
  OrderConfirmationPrintSummary summary;
  if (!value.is_object()) return summary;
  // A text that matches none of the branches leaves the state at notRequested, and canRequestPrint
  // then answers true.
  const QString state = textOf(value, "state");
  if (state == QStringLiteral("pending"))
    summary.state = OrderConfirmationPrintState::pending;
  else if (state == QStringLiteral("printed"))
    summary.state = OrderConfirmationPrintState::printed;
  else if (state == QStringLiteral("attention_required"))
    summary.state = OrderConfirmationPrintState::attentionRequired;
  summary.attentionCode = posTrim(textOf(value, "attention_code"));
  // The time is set only when the parser yields one, and is converted here because the field holds
  // local time.
  if (const auto printed = posParseIso8601(textOf(value, "last_printed_at")))
    summary.lastPrintedAt = printed->toLocalTime();
  return summary;
}

}  // namespace pos
