/*
 * Decides from an order's fields whether it can be handed over or settled and which of its bills
 * qualify for invoice work. The functions share no mutable state and depend only on their
 * arguments. An order that fits no rule gives the default "not applicable" state, and a bill that
 * fails a check is left out of the list.
 */
#include "apps/pos/features/orders/domain/order_fulfillment_state.h"

#include <QHash>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/domain/order_json_fields.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using nlohmann::ordered_json;
using order_fields::at;
using order_fields::isText;

// 2^53-1, up to which a double holds every integer exactly.
constexpr qint64 kMaxSafeInteger = 9007199254740991LL;

bool isTrueJson(const ordered_json& value) { return value.is_boolean() && value.get<bool>(); }

// An integer JSON value (never 2.0) in range, else 0.
qint64 strictId(const ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    // Too large gives -1, not 0; callers drop both, since they accept only ids from 1 up.
    return raw > std::uint64_t(kMaxSafeInteger) ? -1 : qint64(raw);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  return 0;
}

QString textOrEmpty(const ordered_json& value) {
  return value.is_string() ? fromUtf8String(value.get<std::string>()) : QString();
}

QString folded(const QString& text) { return posTrim(text).toLower(); }

}  // namespace

OrderFulfillmentState OrderFulfillmentState::fromOrder(const ordered_json& order) {
  const bool delivery = isText(order, "order_type", "delivery");
  const bool takeaway = isText(order, "order_type", "takeaway");
  const bool statusOk = isText(order, "status", "accepted") ||
                        isText(order, "status", "preparing") || isText(order, "status", "ready");
  const bool paid = isText(order, "payment_status", "paid") ||
                    isText(order, "payment_status", "partially_refunded");
  // The one way past the payment check without being paid: a postpaid order that is ready and
  // still owes. An unpaid takeaway that is only "preparing" stays not applicable.
  const bool balancePending =
      isText(order, "checkout_mode", "postpaid") && isText(order, "status", "ready") &&
      (isText(order, "payment_status", "unpaid") || isText(order, "payment_status", "partial") ||
       isText(order, "payment_status", "partially_paid"));
  if ((!takeaway && !delivery) || !statusOk || (!paid && !balancePending)) return {};
  const bool kdsPending = isTrueJson(at(order, "effective_kds_pending"));
  const ordered_json& action = at(order, "fulfillment_action");
  // An action sent by the service must match the order type: a delivery carrying
  // "customer_picked_up" is not applicable, and the fallback below is not tried.
  if (!action.is_null()) {
    if (!action.is_object() ||
        !isText(action, "code", delivery ? "merchant_delivered" : "customer_picked_up"))
      return {};
    // Both signals must agree: an enabled action still waits while the kitchen is pending, and
    // "enabled" counts only as a JSON true, not as 1 or "true".
    const bool waiting = !isTrueJson(at(action, "enabled")) || kdsPending;
    return {waiting ? OrderFulfillmentStage::waitingForKitchen
                    : OrderFulfillmentStage::readyForConfirmation,
            delivery, balancePending};
  }
  // Without an action only a paid takeaway can be handed over; deliveries and orders with a
  // balance due need the service's explicit action.
  if (!takeaway || balancePending) return {};
  return {kdsPending ? OrderFulfillmentStage::waitingForKitchen
                     : OrderFulfillmentStage::readyForConfirmation,
          false, false};
}

bool posOrderCanSettle(const QString& acceptanceMode, const QString& paymentStatus,
                       const QString& status) {
  const QString mode = folded(acceptanceMode);
  const QString payment = folded(paymentStatus);
  const QString state = folded(status);
  if (state == QLatin1String("cancelled") || state == QLatin1String("rejected") ||
      state == QLatin1String("voided"))
    return false;
  const bool awaitingAcceptance =
      state == QLatin1String("submitted") || state == QLatin1String("pending");
  const bool unpaid = payment == QLatin1String("unpaid") || payment == QLatin1String("partial") ||
                      payment == QLatin1String("partially_paid");
  // An order awaiting acceptance settles only in "auto_paid" mode: "pending", "auto_paid" and
  // "unpaid" give true, while the same order in another mode gives false.
  if (awaitingAcceptance && !(mode == QLatin1String("auto_paid") && unpaid)) return false;
  return unpaid;
}

QList<OrderFiscalBillLocator> OrderFiscalBillLocator::fromBillFacts(const ordered_json& billFacts) {
  QList<OrderFiscalBillLocator> locators;
  if (!billFacts.is_array()) return locators;
  QHash<qint64, int> idCounts;
  QHash<QString, int> documentCounts;
  // Counts ids and document numbers over the whole list before any filtering, so a voided bill
  // with id 7 also disqualifies a valid bill with id 7.
  for (const ordered_json& fact : billFacts) {
    if (!fact.is_object()) continue;
    const qint64 id = strictId(at(fact, "id"));
    if (id > 0) ++idCounts[id];
    const QString document = textOrEmpty(at(fact, "fiscal_document_no"));
    if (!document.isEmpty()) ++documentCounts[document];
  }
  // Anchored because match() would otherwise find 26 fitting characters inside a longer text. The
  // first character stops at 7, leaving it 3 bits: 3 + 25 * 5 = 128.
  static const QRegularExpression documentPattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-7][0-9A-HJKMNP-TV-Z]{25}")));
  for (const ordered_json& fact : billFacts) {
    if (!fact.is_object()) continue;
    const qint64 id = strictId(at(fact, "id"));
    if (id < 1 || id > kMaxSafeInteger) continue;
    const ordered_json& billNo = at(fact, "bill_no");
    // Trimming serves only to refuse a blank number; the locator keeps the text untrimmed.
    if (!billNo.is_string() || posTrim(textOrEmpty(billNo)).isEmpty()) continue;
    const ordered_json& document = at(fact, "fiscal_document_no");
    if (!document.is_string() || !documentPattern.match(textOrEmpty(document)).hasMatch()) continue;
    if (!isText(fact, "provider_invoice_type", "F2") || !isText(fact, "currency", "EUR") ||
        isText(fact, "status", "voided"))
      continue;
    if (idCounts.value(id) != 1 || documentCounts.value(textOrEmpty(document)) != 1) continue;
    locators.append({id, textOrEmpty(billNo), textOrEmpty(document), QStringLiteral("F2")});
  }
  return locators;
}

QList<OrderCloudFiscalBill> posCloudFiscalBills(const ordered_json& billFacts) {
  QList<OrderCloudFiscalBill> bills;
  if (!billFacts.is_array()) return bills;
  for (const ordered_json& fact : billFacts) {
    if (!fact.is_object()) continue;
    const ordered_json& idValue = at(fact, "id");
    if (!idValue.is_number_integer()) continue;
    const qint64 id = strictId(idValue);
    if (id < 1) continue;
    const ordered_json& billNo = at(fact, "bill_no");
    if (!billNo.is_string() || !isText(fact, "currency", "EUR") || isText(fact, "status", "voided"))
      continue;
    // Compares only with bills already kept, unlike the counting in fromBillFacts. Valid ids 4, 9,
    // 4 give an empty list, but if the second 4 is voided it was skipped above, and 4 and 9
    // remain.
    for (const OrderCloudFiscalBill& kept : bills)
      if (kept.id == id) return {};
    bills.append({id, textOrEmpty(billNo)});
  }
  return bills;
}

}  // namespace pos
