/*
 * Reads a settlement bill into a list of refunds that lack item detail, together with the balance
 * each bill item can still take, and later tests whether such an attribution has reached the
 * bill's history. The mapping checks the capability block, opens a balance per item, lowers it by
 * the refunds already itemised, then reconciles the candidates with the bill's totals, so each
 * step needs the sums gathered before it. The resulting review feeds sourceFor, which narrows the
 * items to one candidate. Those two throw on bad data, while the receipt test answers false.
 */
#include "apps/pos/features/refunds/domain/historical_refund_review.h"

#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using HistoryJson = nlohmann::ordered_json;

[[noreturn]] void historyRefuse(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// The condition is evaluated before the call, so a reader used inside it may throw its own text
// first; `text` appears only when the reads succeed and the rule itself is broken.
void historyRequire(bool holds, const char* text) {
  if (!holds) historyRefuse(text);
}

// refundMoneyInteger accepts 0, which is no valid ID here, so the lower bound is raised to 1. A
// missing or out-of-range member fails earlier with that reader's "Invalid refund money" text.
qint64 historyId(const HistoryJson& object, std::string_view key) {
  const qint64 value = refundMoneyInteger(object, key);
  historyRequire(value >= 1, "Invalid history ID");
  return value;
}

// Blank text is refused, but the trimming serves the test alone: the text is returned with its
// spaces as sent.
QString historyText(const HistoryJson& object, std::string_view key) {
  const HistoryJson* value = checkoutMember(object, key);
  if (!value || !value->is_string()) historyRefuse("Missing history identity");
  const QString text = fromUtf8String(value->get<std::string>());
  if (posTrim(text).isEmpty()) historyRefuse("Missing history identity");
  return text;
}

// Gives a reference into `object`, so the bill must outlive its use. An absent list is refused,
// unlike in refundRows of the money mapping, while an empty array passes and is left to the caller
// to judge.
const HistoryJson& historyList(const HistoryJson& object, std::string_view key) {
  const HistoryJson* rows = checkoutMember(object, key);
  if (!rows || !rows->is_array()) historyRefuse("Missing history list");
  for (const HistoryJson& row : *rows)
    if (!row.is_object()) historyRefuse("Invalid history row");
  return *rows;
}

// A member that must be a string; none when absent or not a string.
std::optional<QString> historyString(const HistoryJson& object, std::string_view key) {
  const HistoryJson* value = checkoutMember(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return fromUtf8String(value->get<std::string>());
}

// Working balance of one bill item: `open` starts at the item's amount and falls with each
// itemised refund that has not failed or been cancelled.
struct OpenItem {
  qint64 orderId = 0;
  qint64 open = 0;
  QString name;
  QString orderLabel;
};

}  // namespace

// Compares all fields, not just the ID, so a candidate kept from an earlier review is no longer
// listed once its amount, payment or order has changed.
bool HistoricalRefundReview::lists(const HistoricalRefundCandidate& candidate) const {
  for (const HistoricalRefundCandidate& listed : candidates)
    if (listed == candidate) return true;
  return false;
}

RefundBillSource HistoricalRefundReview::sourceFor(
    const HistoricalRefundCandidate& candidate) const {
  if (!isReady() || !lists(candidate)) historyRefuse("Unverified historical refund selection");
  RefundBillSource source{billId, billNo, currency, {}};
  // A candidate without an original order (0) gets all items. Otherwise an item counts only if its
  // order matches; an item missing from itemOrders yields 0, which cannot equal a real order ID.
  // Items with nothing left open are included too.
  for (const RefundAttributionItem& item : items)
    if (candidate.originalOrderId == 0 ||
        itemOrders.value(item.billItemId) == candidate.originalOrderId)
      source.items.append(item);
  return source;
}

HistoricalRefundReview mapHistoricalRefundReview(const HistoryJson& bill, qint64 billId,
                                                 const QString& currency,
                                                 const QHash<qint64, QString>& orderNumbers) {
  if (!bill.is_object()) historyRefuse("Wrong bill");
  if (historyId(bill, "id") != billId || refundMoneyCurrency(bill) != currency)
    historyRefuse("Wrong bill");
  HistoricalRefundReview review;
  review.billId = billId;
  review.currency = currency;
  review.billNo = historyText(bill, "bill_no");

  const HistoryJson* found = checkoutMember(bill, "refund_attribution_review");
  historyRequire(found && found->is_object(), "Missing history capability");
  const HistoryJson& capability = *found;
  // An absent or non-text contract reads as no value, which compares unequal to the text, so it is
  // refused just like a different contract.
  historyRequire(
      historyString(capability, "contract") == QStringLiteral("refund_attribution_review_v1"),
      "Missing history capability");
  historyRequire(refundMoneyCurrency(capability) == currency, "Missing history capability");

  const std::optional<QString> status = historyString(capability, "status");
  historyRequire(
      status && (*status == QLatin1String("ready") || *status == QLatin1String("blocked") ||
                 *status == QLatin1String("not_needed")),
      "Unknown history status");
  review.status = *status;

  QString reason;
  if (const HistoryJson* given = checkoutMember(capability, "reason"); given && !given->is_null()) {
    historyRequire(given->is_string(), "Invalid review reason");
    reason = fromUtf8String(given->get<std::string>());
  }
  // Both members are read before the status is looked at, so the list and the amount must be
  // present even for a review that is blocked or not needed.
  const HistoryJson& refunds = historyList(capability, "refunds");
  const qint64 unattributed = refundMoneyInteger(capability, "unattributed_minor");

  if (!review.isReady()) {
    const bool notNeeded = review.status == QLatin1String("not_needed");
    // Outside "ready" there may be no money and no rows. The reason must be empty for "not_needed"
    // and given for "blocked"; the equality of the two flags expresses both rules at once.
    historyRequire(unattributed == 0 && refunds.empty() && reason.isEmpty() == notNeeded,
                   "Contradictory history review");
    // Returned without candidates or items; sourceFor refuses such a review because it is not
    // ready.
    return review;
  }

  const qint64 total = refundMoneyInteger(bill, "total_minor");
  const qint64 paid = refundMoneyInteger(bill, "paid_minor");
  const std::optional<QString> billStatus = historyString(bill, "status");
  // A ready review carries no reason, needs a bill paid at least in full, and lists 1 to 50
  // refunds.
  historyRequire(
      reason.isEmpty() &&
          (billStatus == QStringLiteral("paid") || billStatus == QStringLiteral("refunded")) &&
          total > 0 && paid >= total && !refunds.empty() && refunds.size() <= 50,
      "Unverified payable history");

  QHash<qint64, OpenItem> open;
  // QHash has no stable order, so the bill's own item order is kept separately and used to build
  // the result.
  QList<qint64> itemOrder;
  for (const HistoryJson& item : historyList(bill, "items")) {
    const qint64 id = historyId(item, "id");
    const qint64 orderId = historyId(item, "order_id");
    historyRequire(!open.contains(id), "Unknown original item");
    historyRequire(refundMoneyCurrency(item) == currency, "Unknown original item");
    // An order missing from the map yields an empty number, so an item of an unknown order refuses
    // the bill.
    const QString orderNo = orderNumbers.value(orderId);
    historyRequire(!orderNo.isEmpty(), "Unknown original item");
    const std::optional<QString> name = historyString(item, "name_snapshot");
    historyRequire(name && !posTrim(*name).isEmpty(), "Missing history identity");
    open.insert(id, {orderId, refundMoneyInteger(item, "amount_minor"), *name, orderNo});
    itemOrder.append(id);
  }
  historyRequire(!itemOrder.isEmpty(), "Missing original items");

  qint64 attributedRefunded = 0;
  QSet<qint64> rowIds;
  for (const HistoryJson& row : historyList(bill, "refunds")) {
    const qint64 rowId = historyId(row, "id");
    historyRequire(!rowIds.contains(rowId), "Wrong refund history");
    rowIds.insert(rowId);
    historyRequire(historyId(row, "bill_id") == billId && refundMoneyCurrency(row) == currency,
                   "Wrong refund history");
    const std::optional<QString> rowStatus = historyString(row, "status");
    // Failed and cancelled rows took no money from the items, so they are skipped, but only after
    // their ID, bill and currency were checked.
    if (rowStatus == QStringLiteral("failed") || rowStatus == QStringLiteral("cancelled")) continue;
    historyRequire(
        rowStatus == QStringLiteral("pending") || rowStatus == QStringLiteral("requested") ||
            rowStatus == QStringLiteral("approved") || rowStatus == QStringLiteral("succeeded"),
        "Unknown group status");
    // Kept per row: an item may appear in several refunds, but not twice in the same one.
    QSet<qint64> seen;
    qint64 sum = 0;
    for (const HistoryJson& entry : historyList(row, "items")) {
      const qint64 itemId = historyId(entry, "bill_item_id");
      const qint64 amount = refundMoneyInteger(entry, "amount_minor");
      // The order of the tests matters: open.contains must come before open[itemId], which would
      // insert an empty entry for an unknown item. With 1000 on an item, refunds of 300 and 500
      // leave 200, so a further entry of 201 is refused.
      const bool valid = !seen.contains(itemId) && open.contains(itemId) &&
                         historyId(entry, "bill_refund_id") == rowId &&
                         refundMoneyCurrency(entry) == currency && amount > 0 &&
                         amount <= open[itemId].open;
      historyRequire(valid, "Invalid historic item balance");
      seen.insert(itemId);
      open[itemId].open -= amount;
      sum += amount;
    }
    // The row's amount must equal its entries exactly. A live row with an empty item list sums to
    // 0 and refuses the bill.
    historyRequire(refundMoneyInteger(row, "amount_minor") == sum && sum >= 1,
                   "Incomplete historic item allocation");
    // Pending, requested and approved rows lower the item balances above but are left out here,
    // because this sum is compared with the bill's refunded amount.
    if (rowStatus == QStringLiteral("succeeded")) attributedRefunded += sum;
  }

  QSet<qint64> orderIds;
  for (const OpenItem& item : open) orderIds.insert(item.orderId);
  QSet<qint64> candidateIds;
  qint64 mealSum = 0;
  qint64 mealWithoutOrder = 0;
  for (const HistoryJson& refund : refunds) {
    HistoricalRefundCandidate candidate;
    candidate.id = historyId(refund, "id");
    candidate.mealAmountMinor = refundMoneyInteger(refund, "meal_amount_minor");
    // An absent member leaves 0, meaning no order named; a present one goes through historyId and
    // so can never bring in a 0 of its own.
    if (checkoutMember(refund, "original_order_id"))
      candidate.originalOrderId = historyId(refund, "original_order_id");
    historyRequire(!candidateIds.contains(candidate.id), "Invalid original money");
    candidateIds.insert(candidate.id);
    // The running sum is checked against `unattributed` on each pass, so it stays far below the
    // qint64 limit whatever the number of rows.
    mealSum += candidate.mealAmountMinor;
    historyRequire(refundMoneyCurrency(refund) == currency && candidate.mealAmountMinor >= 1 &&
                       mealSum <= unattributed,
                   "Invalid original money");
    // A named order must own at least one item of this bill, otherwise sourceFor would give an
    // empty list for the candidate.
    historyRequire(candidate.originalOrderId == 0 || orderIds.contains(candidate.originalOrderId),
                   "Invalid original money");
    candidate.refundNo = historyText(refund, "refund_no");
    candidate.paymentId = historyId(refund, "payment_transaction_id");
    if (candidate.originalOrderId == 0) mealWithoutOrder += candidate.mealAmountMinor;
    review.candidates.append(candidate);
  }

  const qint64 refunded = refundMoneyInteger(bill, "refunded_minor");
  // Candidates naming an order are not part of the bill's refunded amount, the others are. With
  // 1200 itemised and succeeded, a candidate of 800 without an order and one of 500 with an order,
  // unattributed_minor must be 1300 and refunded_minor 2000, and 1200 + 1300 may not exceed what
  // was paid.
  historyRequire(mealSum == unattributed && refunded == attributedRefunded + mealWithoutOrder &&
                     attributedRefunded + mealSum <= paid,
                 "Historic money does not reconcile");

  for (qint64 id : itemOrder) {
    const OpenItem& item = open[id];
    review.items.append({id, item.open, item.name, item.orderLabel});
    review.itemOrders.insert(id, item.orderId);
  }
  return review;
}

bool matchesHistoricalRefundReceipt(const HistoryJson& bill, const RefundCommand& command) {
  // Settles what the bill need not be read for; the tests for an attribution and a refund ID also
  // guard the dereferences below.
  if (command.action != QLatin1String("attribute") ||
      command.moneyContract != QLatin1String("historical_attribution_v1") || !command.attribution ||
      command.tipAmountMinor.value_or(0) != 0 || !command.refundId)
    return false;
  const RefundBillAttribution& attribution = *command.attribution;
  if (refundAttributionAmount(attribution) != command.amountMinor) return false;
  // The readers throw on malformed data; the catch at the end turns that into false, so a bill
  // that cannot be read counts as not holding the attribution.
  try {
    if (refundMoneyInteger(bill, "id") != attribution.billId ||
        refundMoneyCurrency(bill) != command.currency)
      return false;
    const HistoryJson* linked = nullptr;
    for (const HistoryJson& row : historyList(bill, "refunds")) {
      // Rows without payment links are passed over, since historyList would throw on them and end
      // the whole search.
      if (!checkoutMember(row, "payment_refunds")) continue;
      bool links = false;
      for (const HistoryJson& entry : historyList(row, "payment_refunds"))
        links |= refundMoneyInteger(entry, "payment_refund_id") == *command.refundId;
      if (!links) continue;
      // Two rows linked to the same payment refund are ambiguous, so neither is accepted.
      if (linked) return false;
      linked = &row;
    }
    if (!linked) return false;
    const HistoryJson& row = *linked;
    if (historyString(row, "status") != QStringLiteral("succeeded") ||
        refundMoneyInteger(row, "bill_id") != attribution.billId ||
        refundMoneyCurrency(row) != command.currency ||
        refundMoneyInteger(row, "amount_minor") != command.amountMinor)
      return false;
    const HistoryJson& payments = historyList(row, "payment_refunds");
    // With a single payment refund behind the row, the row's whole amount belongs to the command's
    // refund.
    if (payments.size() != 1) return false;
    const HistoryJson& payment = payments.front();
    if (refundMoneyInteger(payment, "payment_refund_id") != *command.refundId ||
        refundMoneyInteger(payment, "payment_transaction_id") != command.paymentId ||
        historyString(payment, "refund_no") != command.refundNo ||
        refundMoneyInteger(payment, "amount_minor") != command.amountMinor ||
        refundMoneyCurrency(payment) != command.currency)
      return false;
    const HistoryJson& items = historyList(row, "items");
    // Equal counts, no repeated item and a partner for each entry together make the two lists the
    // same set, in any order. For 11:300 and 12:200, a history of 12:200 and 11:300 matches, while
    // a single 11:500 fails on the count.
    if (static_cast<qsizetype>(items.size()) != attribution.items.size()) return false;
    const qint64 rowId = refundMoneyInteger(row, "id");
    QSet<qint64> matched;
    for (const HistoryJson& entry : items) {
      const qint64 itemId = refundMoneyInteger(entry, "bill_item_id");
      if (refundMoneyInteger(entry, "bill_refund_id") != rowId ||
          refundMoneyCurrency(entry) != command.currency || matched.contains(itemId))
        return false;
      bool found = false;
      for (const RefundAttributionItem& item : attribution.items)
        found |= item.billItemId == itemId &&
                 item.amountMinor == refundMoneyInteger(entry, "amount_minor");
      if (!found) return false;
      matched.insert(itemId);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pos
