/*
 * Maps the service's payment, refund and bill JSON into checked values and decides which refund
 * amounts, commands and results fit together. Numbers and currencies go through refundMoneyInteger
 * and refundMoneyCurrency, which throw instead of falling back to a default. mapRefundBillSource
 * works out what is left on each bill item, and refundSourceSelection turns chosen amounts into an
 * attribution within those balances. The predicates for commands and results do not throw; they
 * answer false when something does not fit. StrictRefundMapping offers the three mappings as
 * methods.
 */
#include "apps/pos/features/refunds/domain/refund_money.h"

#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const char* text) { throw PosFormatError(QString::fromLatin1(text)); }

// A member that must be text when present; missing or null gives the empty text.
QString optionalText(const Json& object, std::string_view key) {
  const Json* value = checkoutMember(object, key);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return fromUtf8String(value->get<std::string>());
  // An integer is accepted as text as well, in decimal form: 42 becomes "42". Other types, such as
  // booleans or fractions, are refused.
  if (value->is_number_integer()) return QString::number(value->get<qint64>());
  throw PosFormatError(QStringLiteral("Invalid refund text: ") + fromUtf8String(std::string(key)));
}

bool hasKey(const Json& object, std::string_view key) {
  return checkoutMember(object, key) != nullptr;
}

// Rows of objects; missing or null is no rows.
const Json& refundRows(const Json& object, std::string_view key) {
  // Static, because the function returns a reference: a local array would be gone by the time the
  // caller reads it.
  static const Json empty = Json::array();
  const Json* rows = checkoutMember(object, key);
  if (!rows || rows->is_null()) return empty;
  if (!rows->is_array()) refuse("Invalid refund rows");
  for (const Json& row : *rows)
    if (!row.is_object()) refuse("Invalid refund rows");
  return *rows;
}

// Trimmed and lowered, so " Paid " reads as "paid". A missing status gives the empty text, which
// none of the status lists here accept.
QString lowerStatus(const Json& object) {
  return posTrim(optionalText(object, "status")).toLower();
}

bool isOneOf(const QString& value, std::initializer_list<const char*> options) {
  for (const char* option : options)
    if (value == QLatin1String(option)) return true;
  return false;
}

}  // namespace

// The range starts at 0, so callers that need a real ID or a positive amount must check for 1
// themselves. The error text names the member that failed.
qint64 refundMoneyInteger(const Json& object, std::string_view key) {
  const std::optional<qint64> value =
      object.is_object() ? checkoutStrictInteger(object, key, 0, kRefundMaxInteger) : std::nullopt;
  if (!value)
    throw PosFormatError(QStringLiteral("Invalid refund money: ") +
                         fromUtf8String(std::string(key)));
  return *value;
}

QString refundMoneyCurrency(const Json& object) {
  const std::optional<QString> text =
      object.is_object() ? checkoutStrictText(object, "currency") : std::nullopt;
  if (!text || !isCheckoutCurrencyCode(*text)) refuse("Invalid refund currency");
  return *text;
}

CheckoutPaymentFact mapRefundPaymentFact(const Json& object, const QString& currency) {
  if (!object.is_object()) refuse("Invalid refund money: id");
  // A single one of these six members is enough to make the whole split, and the object's own
  // currency, mandatory. Without any of them the tip parts stay 0 and the caller's currency is
  // used.
  const bool components =
      hasKey(object, "meal_amount_minor") || hasKey(object, "tip_amount_minor") ||
      hasKey(object, "meal_refunded_minor") || hasKey(object, "tip_refunded_minor") ||
      hasKey(object, "meal_reserved_refund_minor") || hasKey(object, "tip_reserved_refund_minor");
  const qint64 a = refundMoneyInteger(object, "amount_minor");
  const qint64 r = refundMoneyInteger(object, "refunded_amount_minor");
  const qint64 s = refundMoneyInteger(object, "reserved_refund_amount_minor");
  qint64 t = 0, tr = 0, ts = 0;
  QString factCurrency = currency;
  if (components) {
    t = refundMoneyInteger(object, "tip_amount_minor");
    tr = refundMoneyInteger(object, "tip_refunded_minor");
    ts = refundMoneyInteger(object, "tip_reserved_refund_minor");
    factCurrency = refundMoneyCurrency(object);
  }
  // Reserved amounts include what is already refunded, so refunded <= reserved <= paid must hold
  // for the total, the tip and the rest. With a=1200, s=700, r=500 and t=200, ts=100, tr=100, the
  // rest gives 400 <= 600 <= 1000. Without a split this shrinks to r <= s <= a.
  bool consistent = factCurrency == currency && r <= s && s <= a && tr <= ts && ts <= t && t <= a &&
                    tr <= r && ts <= s && r - tr <= s - ts && s - ts <= a - t;
  if (consistent && components) {
    // The meal members must equal the differences, 1000, 400 and 600 in the example above. They
    // are read only once the inequalities hold, when no difference can be negative.
    consistent = refundMoneyInteger(object, "meal_amount_minor") == a - t &&
                 refundMoneyInteger(object, "meal_refunded_minor") == r - tr &&
                 refundMoneyInteger(object, "meal_reserved_refund_minor") == s - ts;
  }
  if (!consistent) refuse("Inconsistent refund payment components");

  // 0 stands for no attribution bill; the partial form below may fill it in.
  qint64 billId = hasKey(object, "refund_attribution_bill_id")
                      ? refundMoneyInteger(object, "refund_attribution_bill_id")
                      : 0;
  QString contract = optionalText(object, "refund_attribution_contract");
  const Json* partial = checkoutMember(object, "partial_refund_attribution");
  if (partial && !partial->is_null()) {
    // The attribution can be announced by the two plain members or by the partial object, but not
    // by both, since it would be unclear which bill and contract apply. A null partial object
    // counts as absent.
    if (!partial->is_object() || billId != 0 || !contract.isEmpty())
      refuse("Conflicting partial refund capability");
    billId = refundMoneyInteger(*partial, "bill_id");
    contract = optionalText(*partial, "contract");
    if (billId < 1 || contract != QLatin1String("bill_items_partial_v1"))
      refuse("Unsupported partial refund capability");
  }

  CheckoutPaymentFact fact;
  fact.id = refundMoneyInteger(object, "id");
  fact.paymentNo = posTrim(optionalText(object, "payment_no"));
  fact.provider = posTrim(optionalText(object, "provider"));
  const Json* methodName = checkoutMember(object, "payment_method_name");
  // optionalText would turn an integer into text, so a name that is not a string has to be refused
  // before it is called.
  if (methodName && !methodName->is_null() && !methodName->is_string())
    refuse("Invalid refund text: payment_method_name");
  fact.methodName = posTrim(optionalText(object, "payment_method_name"));
  fact.status = lowerStatus(object);
  fact.amountMinor = a;
  fact.refundedAmountMinor = r;
  fact.reservedRefundAmountMinor = s;
  fact.tipAmountMinor = t;
  fact.tipReservedRefundMinor = ts;
  fact.currency = factCurrency;
  fact.hasComponents = components;
  fact.refundAttributionBillId = billId;
  fact.refundAttributionContract = contract;
  return fact;
}

// A result with a meal or tip amount must be complete and consistent. One without them leaves both
// parts, the payment ID and the currency unset, which matchesRefundMoney takes as having nothing
// to compare.
CheckoutRefundResult mapRefundMoneyResult(const Json& object) {
  if (!object.is_object()) refuse("Invalid refund money: amount_minor");
  const bool componentised =
      hasKey(object, "meal_amount_minor") || hasKey(object, "tip_amount_minor");
  CheckoutRefundResult out;
  out.amountMinor = refundMoneyInteger(object, "amount_minor");
  out.refundMethod = optionalText(object, "refund_method");
  const Json* manual = checkoutMember(object, "manual_action_required");
  // A missing or non-boolean flag reads as false for a plain result; a result with parts is
  // refused for it below.
  out.manualActionRequired = manual && manual->is_boolean() && manual->get<bool>();
  if (componentised) {
    const qint64 meal = refundMoneyInteger(object, "meal_amount_minor");
    const qint64 tip = refundMoneyInteger(object, "tip_amount_minor");
    out.currency = refundMoneyCurrency(object);
    out.paymentTransactionId = refundMoneyInteger(object, "payment_transaction_id");
    // The parts must add up exactly, as in 1200 = 1000 + 200, and the method must be one of the
    // two known ones.
    const bool consistent = out.amountMinor >= 1 && meal <= out.amountMinor &&
                            tip == out.amountMinor - meal && out.paymentTransactionId >= 1 &&
                            isOneOf(out.refundMethod, {"provider", "manual_task"}) && manual &&
                            manual->is_boolean();
    if (!consistent) refuse("Inconsistent refund components");
    out.mealAmountMinor = meal;
    out.tipAmountMinor = tip;
  }
  out.id = refundMoneyInteger(object, "id");
  out.refundNo = posTrim(optionalText(object, "refund_no"));
  out.status = posTrim(optionalText(object, "status"));
  return out;
}

bool canCompleteManually(const CheckoutRefundResult& result) {
  if (!result.manualActionRequired) return false;
  // A refund that includes a tip needs more proof: the method must be named as a manual task and
  // both parts must add up to the amount. Without a tip an empty method is enough, as the next
  // check shows.
  if (result.tipAmountMinor && *result.tipAmountMinor != 0) {
    const qint64 tip = *result.tipAmountMinor;
    if (!result.mealAmountMinor || result.refundMethod != QLatin1String("manual_task") || tip < 1 ||
        *result.mealAmountMinor < 0 || *result.mealAmountMinor + tip != result.amountMinor)
      return false;
  }
  if (!result.refundMethod.isEmpty() && result.refundMethod != QLatin1String("manual_task"))
    return false;
  // The mapping keeps the status in its original case, so it is lowered here. A refund that has
  // succeeded, failed or been cancelled cannot be completed any more.
  return isOneOf(result.status.toLower(), {"pending", "requested", "approved"});
}

bool validRefundSelection(const CheckoutPaymentFact& payment, qint64 amountMinor,
                          const QString& currency, std::optional<qint64> tipAmountMinor) {
  if (!payment.canRefund() || amountMinor <= 0 || amountMinor > payment.refundableAmountMinor())
    return false;
  // A payment without a tip needs no split, so a missing tip and a tip of 0 are both accepted; any
  // other tip is refused.
  if (payment.tipAmountMinor == 0) return tipAmountMinor.value_or(0) == 0;
  if (!payment.hasComponents || currency != payment.currency || !tipAmountMinor) return false;
  const qint64 tip = *tipAmountMinor;
  // Each part has to fit its own remainder, not just the total. With 400 of meal and 100 of tip
  // refundable, 450 with a tip of 50 passes, while 450 with a tip of 0 fails because it needs 450
  // of meal.
  return tip >= 0 && tip <= amountMinor && tip <= payment.tipRefundableMinor() &&
         amountMinor - tip <= payment.mealRefundableMinor();
}

bool supportedRefundCommand(const RefundCommand& command) {
  const bool createOrComplete =
      command.action == QLatin1String("create") || command.action == QLatin1String("complete");
  // An attribution is supported on "create" alone, and its items must add up to the amount without
  // the tip.
  if (command.attribution && (command.action != QLatin1String("create") ||
                              refundAttributionAmount(*command.attribution) !=
                                  command.amountMinor - command.tipAmountMinor.value_or(0)))
    return false;
  // There are two accepted forms: no contract and no tip, or "tips_v1" with a tip between 0 and
  // the amount. Mixed forms fail, and so does the action "attribute" in either form.
  if (command.moneyContract.isEmpty() && !command.tipAmountMinor) return createOrComplete;
  return createOrComplete && command.moneyContract == QLatin1String("tips_v1") &&
         command.tipAmountMinor && *command.tipAmountMinor >= 0 &&
         *command.tipAmountMinor <= command.amountMinor;
}

bool matchesRefundMoney(const RefundCommand& command, const CheckoutRefundResult& result,
                        const std::optional<QString>& provider) {
  const bool parts = result.mealAmountMinor && result.tipAmountMinor;
  if (command.moneyContract != QLatin1String("tips_v1")) {
    // Outside "tips_v1" a result without parts carries no payment ID or currency to compare, so it
    // is accepted, except when the command has an attribution, which requires the parts. If the
    // parts are there, the tip must be 0 and the meal part the full amount.
    if (command.attribution && !parts) return false;
    if (!result.mealAmountMinor || !result.tipAmountMinor) return true;
    return result.paymentTransactionId == command.paymentId &&
           result.currency == command.currency && *result.tipAmountMinor == 0 &&
           *result.mealAmountMinor == command.amountMinor;
  }
  const qint64 tip = command.tipAmountMinor.value_or(0);
  // Both parts must agree with the command one by one: for 1200 with a tip of 200, a result split
  // into 1100 and 100 fails although its total is right.
  if (!parts || result.paymentTransactionId != command.paymentId ||
      result.currency != command.currency || *result.tipAmountMinor != tip ||
      *result.mealAmountMinor != command.amountMinor - tip)
    return false;
  // An unknown provider counts as not manual, so it can match a provider refund but never a manual
  // task.
  const bool manualProvider = provider && *provider == QLatin1String("manual");
  const bool create = command.action == QLatin1String("create");
  if (result.refundMethod == QLatin1String("provider"))
    return !manualProvider && create && !result.manualActionRequired;
  if (result.refundMethod == QLatin1String("manual_task")) {
    if (!manualProvider) return false;
    const QString status = result.status.toLower();
    // A manual task is either still waiting for staff, which fits a "create" command only, or
    // already done with no action left, which fits "create" and "complete".
    return (status == QLatin1String("pending") && result.manualActionRequired && create) ||
           (status == QLatin1String("succeeded") && !result.manualActionRequired);
  }
  return false;
}

qint64 refundSourceRemaining(const RefundBillSource& source) {
  qint64 total = 0;
  for (const RefundAttributionItem& item : source.items) total += item.amountMinor;
  return total;
}

// All-zero or empty amounts mean that nothing was selected and give no attribution. With 300 open
// on item 11 and 200 on item 12, choosing 11:300 and 12:0 gives an attribution with item 11 alone.
std::optional<RefundBillAttribution> refundSourceSelection(const RefundBillSource& source,
                                                           const QMap<qint64, qint64>& amounts) {
  bool any = false;
  for (qint64 amount : amounts) any |= amount != 0;
  if (!any) return std::nullopt;
  // IDs are checked even where the amount is 0, so a selection made against another bill is
  // refused instead of being partly dropped by the loop below, which visits the source's items
  // only.
  for (auto it = amounts.begin(); it != amounts.end(); ++it) {
    bool known = false;
    for (const RefundAttributionItem& item : source.items) known |= item.billItemId == it.key();
    if (!known) refuse("Unknown refund item");
  }
  QList<RefundAttributionItem> chosen;
  for (const RefundAttributionItem& item : source.items) {
    const qint64 amount = amounts.value(item.billItemId, 0);
    // Negative amounts count as a selection above and are refused here. Zero amounts are left out,
    // because makeRefundBillAttribution does not accept them.
    if (amount < 0 || amount > item.amountMinor) refuse("Refund item exceeds remaining");
    if (amount == 0) continue;
    chosen.append({item.billItemId, amount, item.name, item.orderLabel});
  }
  return makeRefundBillAttribution(source.billId, source.billNo, std::move(chosen));
}

RefundBillSource mapRefundBillSource(const Json& bill, qint64 billId, const QString& currency,
                                     const QHash<qint64, QString>& orderLabels) {
  if (!bill.is_object()) refuse("Refund bill is not eligible");
  const qint64 total = refundMoneyInteger(bill, "total_minor");
  const qint64 paid = refundMoneyInteger(bill, "paid_minor");
  const qint64 refunded = refundMoneyInteger(bill, "refunded_minor");
  const QString status = lowerStatus(bill);
  // A bill marked paid must be covered in full; an open or locked one must be paid in part. With a
  // total of 5000, "open" needs between 1 and 4999 paid.
  const bool eligible = (status == QLatin1String("paid") && paid >= total) ||
                        ((status == QLatin1String("open") || status == QLatin1String("locked")) &&
                         paid > 0 && paid < total);
  const qint64 id = refundMoneyInteger(bill, "id");
  const QString billCurrency = refundMoneyCurrency(bill);
  const std::optional<QString> billNo = checkoutStrictText(bill, "bill_no");
  if (id != billId || billCurrency != currency || !eligible || total <= 0 || refunded > paid ||
      !billNo || billNo->isEmpty())
    refuse("Refund bill is not eligible");

  // A missing refund list means no refunds yet, while missing or empty items refuse the bill,
  // since there would be nothing to spread a refund over.
  const Json& itemRows = refundRows(bill, "items");
  const Json& refundRowsList = refundRows(bill, "refunds");
  if (itemRows.empty()) refuse("Refund items require review");

  RefundBillSource source{billId, *billNo, currency, {}};
  // Maps an item ID to its position in source.items, whose amounts are lowered in place further
  // down. The positions stay valid because no item is added or removed after this loop.
  QHash<qint64, qsizetype> indexOf;
  for (const Json& row : itemRows) {
    const qint64 itemId = refundMoneyInteger(row, "id");
    const qint64 orderId = refundMoneyInteger(row, "order_id");
    const QString label = orderLabels.value(orderId);
    const std::optional<QString> name = checkoutStrictText(row, "name_snapshot");
    if (itemId < 1 || indexOf.contains(itemId) || refundMoneyCurrency(row) != currency ||
        label.isEmpty() || !name)
      refuse("Invalid original refund item");
    const qint64 amount = refundMoneyInteger(row, "amount_minor");
    indexOf.insert(itemId, source.items.size());
    source.items.append({itemId, amount, *name, label});
  }

  QSet<qint64> refundIds;
  qint64 succeeded = 0;
  for (const Json& refund : refundRowsList) {
    const qint64 refundId = refundMoneyInteger(refund, "id");
    if (refundIds.contains(refundId)) refuse("Invalid refund history");
    refundIds.insert(refundId);
    if (refundMoneyInteger(refund, "bill_id") != billId) refuse("Invalid refund history");
    if (refundMoneyCurrency(refund) != currency) refuse("Invalid refund history");
    const QString refundStatus = lowerStatus(refund);
    // Skipped after the checks of ID, bill and currency, so a failed row from another bill still
    // refuses the whole bill.
    if (isOneOf(refundStatus, {"failed", "cancelled"})) continue;
    if (!isOneOf(refundStatus, {"pending", "requested", "approved", "succeeded"}))
      refuse("Unknown refund history status");
    QSet<qint64> seenItems;
    qint64 itemsTotal = 0;
    for (const Json& item : refundRows(refund, "items")) {
      const qint64 billItemId = refundMoneyInteger(item, "bill_item_id");
      const qint64 amount = refundMoneyInteger(item, "amount_minor");
      const auto at = indexOf.find(billItemId);
      // The lookup result is tested before it is dereferenced in the last condition, so that order
      // must stay. The amount is compared with what earlier refunds have left, not with the item's
      // original price.
      if (seenItems.contains(billItemId) || at == indexOf.end() || amount < 1 ||
          refundMoneyCurrency(item) != currency || amount > source.items[*at].amountMinor)
        refuse("Inconsistent refund item history");
      if (refundMoneyInteger(item, "bill_refund_id") != refundId)
        refuse("Inconsistent refund item history");
      seenItems.insert(billItemId);
      // Refunds not yet finished are deducted as well, so their money cannot be chosen again: 1000
      // with a pending refund of 300 leaves 700.
      source.items[*at].amountMinor -= amount;
      itemsTotal += amount;
    }
    const qint64 refundAmount = refundMoneyInteger(refund, "amount_minor");
    // A live refund without item rows sums to 0, so any positive amount on it is refused here,
    // because it cannot be said which items it used up.
    if (refundAmount != itemsTotal) refuse("Unattributed refund history");
    if (refundStatus == QLatin1String("succeeded")) succeeded += refundAmount;
  }
  // The bill's refunded amount covers finished refunds only: with 500 succeeded and 300 pending it
  // must be 500, although the items were lowered by 800.
  if (refunded != succeeded) refuse("Refund history requires reconciliation");
  return source;
}

// Adds no checks of its own; like the two methods below it forwards to the free function and lets
// its exceptions through.
CheckoutPaymentFact StrictRefundMapping::paymentFact(const Json& payment,
                                                     const QString& currency) const {
  return mapRefundPaymentFact(payment, currency);
}

CheckoutRefundResult StrictRefundMapping::refundResult(const Json& refund) const {
  return mapRefundMoneyResult(refund);
}

RefundBillSource StrictRefundMapping::billSource(const Json& bill, qint64 billId,
                                                 const QString& currency,
                                                 const QHash<qint64, QString>& orderNumbers) const {
  return mapRefundBillSource(bill, billId, currency, orderNumbers);
}

}  // namespace pos
