/*
 * Reads the state of a guest confirmation print from decoded JSON without treating odd values as
 * errors. fromJson starts from a default summary and overwrites only what it can read, so an
 * unknown state stays notRequested and leaves printing allowed.
 */
#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_json_text.h"

namespace pos {

QString orderConfirmationPrintStateText(OrderConfirmationPrintState state) {
  switch (state) {
    case OrderConfirmationPrintState::notRequested:
      return QStringLiteral("OrderConfirmationPrintState.notRequested");
    case OrderConfirmationPrintState::pending:
      return QStringLiteral("OrderConfirmationPrintState.pending");
    case OrderConfirmationPrintState::printed:
      return QStringLiteral("OrderConfirmationPrintState.printed");
    case OrderConfirmationPrintState::attentionRequired:
      return QStringLiteral("OrderConfirmationPrintState.attentionRequired");
  }
  return {};
}

OrderConfirmationPrintSummary OrderConfirmationPrintSummary::fromJson(
    const nlohmann::ordered_json& value) {
  OrderConfirmationPrintSummary summary;
  if (!value.is_object()) return summary;
  // A missing key and a blank text both come out empty, so the code below need not tell them
  // apart.
  auto text = [&value](const char* key) {
    const auto it = value.find(key);
    return it == value.end() ? QString() : posTrim(escposJsonText(*it));
  };
  // Trimmed but case-sensitive: " pending " matches, "Pending" does not.
  const QString state = text("state");
  if (state == QLatin1String("pending")) {
    summary.state = OrderConfirmationPrintState::pending;
  } else if (state == QLatin1String("printed")) {
    summary.state = OrderConfirmationPrintState::printed;
  } else if (state == QLatin1String("attention_required")) {
    summary.state = OrderConfirmationPrintState::attentionRequired;
  }
  // Kept whatever the state is; isUncertain() therefore checks the state as well as the code.
  summary.attentionCode = text("attention_code");
  const QString printedAt = text("last_printed_at");
  if (!printedAt.isEmpty()) {
    // A time without a zone is local time.
    const QDateTime parsed = QDateTime::fromString(printedAt, Qt::ISODateWithMs);
    // A text that does not parse leaves the time unset. With a zone it is converted: 10:00:00Z
    // becomes 12:00 on a host two hours ahead of UTC.
    if (parsed.isValid()) summary.lastPrintedAt = parsed.toLocalTime();
  }
  return summary;
}

}  // namespace pos
