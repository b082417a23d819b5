/*
 * Turns one order record in JSON into an OpenOrderRow and picks the actions and texts that its
 * card shows. The row is filled through small typed readers, so a missing or mistyped field ends
 * as a fallback, and its four flags are then worked out from the status texts. The choice of
 * actions trusts those flags and does not look at the status texts again, so whoever changes a
 * status on a row has to bring the flags along. The label functions stand apart and share no state
 * with the rest.
 */
#include "apps/pos/features/cashier/presentation/dialogs/open_order_row.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Points into `record`, so the result holds only while the record lives unchanged. A field that is
// present as JSON null gives a pointer, not nullptr; callers still have to look at the type.
const Json* field(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

std::optional<QString> textField(const Json& record, const char* key) {
  const Json* value = field(record, key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

// Fractions are cut toward zero (12.9 gives 12, -12.9 gives -12), and a value out of range is held
// at the limit instead of wrapping to the other sign.
std::optional<qint64> integerField(const Json& record, const char* key) {
  const Json* value = field(record, key);
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(INT64_MAX)) return INT64_MAX;
    return value->get<qint64>();
  }
  const double number = value->get<double>();
  // NaN is the one value that differs from itself; it counts as absent.
  if (!(number == number)) return std::nullopt;
  // The limit lies just under 2^63 (about 9.223e18), so the cast below never meets a double
  // outside qint64, which would be undefined behaviour.
  if (number >= 9.2e18) return INT64_MAX;
  if (number <= -9.2e18) return INT64_MIN;
  return static_cast<qint64>(number);
}

bool rowValueIsOneOf(const QString& value, std::initializer_list<const char*> values) {
  for (const char* each : values)
    if (value == QLatin1String(each)) return true;
  return false;
}

QString rawOrDash(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

}  // namespace

OpenOrderRow OpenOrderRow::fromRecord(const Json& record, qint64 dialogTableSessionId,
                                      const QString& sessionCurrency) {
  OpenOrderRow row;
  // An order without a readable id gets 0, and the service actions do nothing for an id under 1.
  row.id = integerField(record, "id").value_or(0);
  row.status = textField(record, "status").value_or(QString());
  row.paymentStatus = textField(record, "payment_status").value_or(QStringLiteral("unpaid"));
  row.acceptanceMode = textField(record, "acceptance_mode").value_or(QString());
  row.orderSource = textField(record, "order_source").value_or(QString());
  row.orderType = textField(record, "order_type");
  // Only an absent session falls back to the dialog's; a 0 in the record stays 0.
  row.tableSessionId = integerField(record, "table_session_id").value_or(dialogTableSessionId);
  // Kept as text: "3" and 3 both read as 3, and null leaves the default "0".
  if (const Json* count = field(record, "item_count"); count && !count->is_null())
    row.itemCount = count->is_string() ? QString::fromStdString(count->get<std::string>())
                                       : QString::fromStdString(posCompactJson(*count));
  row.totalMinor = integerField(record, "total_minor").value_or(0);
  row.currency =
      normalizeCurrencyCode(textField(record, "currency").value_or(QString()), sessionCurrency);
  const Json* print = field(record, "order_confirmation_print");
  row.print = OrderConfirmationPrintSummary::fromJson(print ? *print : Json());
  row.label = posDisplayOrderLabel(record);

  row.awaitingAcceptance = rowValueIsOneOf(row.status, {"submitted", "pending"});
  const bool unpaidOrPartial =
      rowValueIsOneOf(row.paymentStatus, {"unpaid", "partial", "partially_paid"});
  // Still waiting, but held back by the payment: submitted, auto_paid and unpaid sets this flag
  // and openForPayment as well.
  row.paymentGated =
      row.awaitingAcceptance && row.acceptanceMode == QLatin1String("auto_paid") && unpaidOrPartial;
  row.openForPayment = unpaidOrPartial && (!row.awaitingAcceptance || row.paymentGated);
  // A partial payment sets both this and openForPayment.
  row.hasPayments = rowValueIsOneOf(
      row.paymentStatus, {"paid", "partial", "partially_paid", "partially_refunded", "refunded"});
  return row;
}

// The order of the tests matters, because the flags overlap. A gated row is also awaiting and open
// for payment, and a partly paid one is also open and has payments; the first match wins.
QList<OpenOrderAction> openOrderActions(const OpenOrderRow& row) {
  using A = OpenOrderAction;
  QList<A> actions;
  if (row.paymentGated)
    actions = {A::printOrderConfirmation, A::collectPayment, A::cancelUnpaid};
  else if (row.awaitingAcceptance)
    actions = {A::printOrderConfirmation, A::reject, A::accept};
  else if (row.openForPayment)
    actions = {A::addItems, A::splitBill, A::printGuestCheck, A::settle};
  else if (row.hasPayments)
    actions = {A::refund};
  // A paid dine_in order that was accepted at session 7 gets refund and newSameTable; a row open
  // for payment has addItems instead.
  if (!row.openForPayment && !row.awaitingAcceptance &&
      row.orderType == QStringLiteral("dine_in") && row.tableSessionId > 0)
    actions.append(A::newSameTable);
  return actions;
}

QString openOrderStatusLabel(const QString& lang, const QString& status) {
  if (rowValueIsOneOf(status, {"submitted", "pending"}))
    return cashierText(lang, u"Pending", u"Pendiente", u"待处理");
  if (status == QLatin1String("accepted"))
    return cashierText(lang, u"Accepted", u"Aceptado", u"已接单");
  if (status == QLatin1String("preparing"))
    return cashierText(lang, u"Preparing", u"Preparando", u"制作中");
  if (status == QLatin1String("ready")) return cashierText(lang, u"Ready", u"Listo", u"待取餐");
  if (status == QLatin1String("served")) return cashierText(lang, u"Served", u"Servido", u"已上菜");
  if (status == QLatin1String("completed"))
    return cashierText(lang, u"Completed", u"Completado", u"已完成");
  if (status == QLatin1String("cancelled"))
    return cashierText(lang, u"Cancelled", u"Cancelado", u"已取消");
  if (status == QLatin1String("rejected"))
    return cashierText(lang, u"Rejected", u"Rechazado", u"已拒单");
  return rawOrDash(status);
}

QString openOrderPaymentStatusLabel(const QString& lang, const QString& paymentStatus) {
  if (paymentStatus == QLatin1String("unpaid"))
    return cashierText(lang, u"Unpaid", u"Sin pagar", u"未支付");
  if (rowValueIsOneOf(paymentStatus, {"partial", "partially_paid"}))
    return cashierText(lang, u"Partial", u"Parcial", u"部分支付");
  if (paymentStatus == QLatin1String("paid"))
    return cashierText(lang, u"Paid", u"Pagado", u"已支付");
  if (paymentStatus == QLatin1String("refunded"))
    return cashierText(lang, u"Refunded", u"Reembolsado", u"已退款");
  return rawOrDash(paymentStatus);
}

QString openOrderSourceLabel(const QString& lang, const QString& source) {
  if (source == QLatin1String("pos")) return QStringLiteral("POS");
  if (source == QLatin1String("customer")) return cashierText(lang, u"QR", u"QR", u"扫码");
  if (source == QLatin1String("merchant"))
    return cashierText(lang, u"Admin", u"Administración", u"后台");
  if (source == QLatin1String("platform"))
    return cashierText(lang, u"Third-party", u"Terceros", u"第三方");
  return rawOrDash(source);
}

}  // namespace pos
