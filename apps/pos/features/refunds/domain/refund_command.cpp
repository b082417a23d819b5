/*
 * Checks refund commands and converts the bill attribution they may carry to and from its stored
 * JSON. makeRefundBillAttribution is the common gate: new attributions and those read back from
 * storage both pass through it, so the same limits hold on either path. The command check relies
 * on that and compares only the attribution's sum with the command's money. sameRefundCommand
 * compares attributions through the stored form, so a change to that form also changes which
 * commands count as equal.
 */
#include "apps/pos/features/refunds/domain/refund_command.h"

#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Serves IDs and amounts alike: both start at 1 and end at the largest integer up to which a
// double is exact.
bool inIdRange(qint64 value) { return value >= 1 && value <= kRefundMaxInteger; }

[[noreturn]] void invalidCommand() {
  throw PosFormatError(QStringLiteral("Invalid local refund command"));
}

bool presentRefundNo(const std::optional<QString>& refundNo) {
  return refundNo && !refundNo->isEmpty() && refundNo->size() <= 255;
}

const Json& requiredMember(const Json& object, const char* key) {
  const Json* value = checkoutMember(object, key);
  if (!value) throw PosFormatError(QStringLiteral("Invalid refund attribution"));
  return *value;
}

// A JSON number such as 5.0 is not an integer here and is refused. Negative values are returned as
// they are; makeRefundBillAttribution then refuses them, as it does the -1 below.
qint64 storedInteger(const Json& object, const char* key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_number_integer())
    throw PosFormatError(QStringLiteral("Invalid refund attribution"));
  // Unsigned values above the signed range are refused by the range checks that follow.
  if (value.is_number_unsigned() && value.get<quint64>() > quint64(kRefundMaxInteger)) return -1;
  return value.get<qint64>();
}

QString storedText(const Json& object, const char* key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_string()) throw PosFormatError(QStringLiteral("Invalid refund attribution"));
  return fromUtf8String(value.get<std::string>());
}

}  // namespace

// The order is not part of the slot, so commands for the same payment under different orders
// compete for it. A valid scope key is a hex digest and holds no colon, which keeps the two parts
// distinct.
QString RefundCommand::activeSlot() const {
  return scopeKey + QLatin1Char(':') + QString::number(paymentId);
}

RefundBillAttribution makeRefundBillAttribution(qint64 billId, const QString& billNo,
                                                QList<RefundAttributionItem> items) {
  if (!inIdRange(billId) || items.isEmpty() || items.size() > 200 || billNo.size() > 255)
    throw PosFormatError(QStringLiteral("Invalid refund attribution"));
  QSet<qint64> seen;
  qint64 total = 0;
  for (const RefundAttributionItem& item : items) {
    // The amount is compared with the room left instead of being added first, so the sum cannot
    // overflow: with 5 left below the limit, an amount of 6 is refused. Zero amounts and repeated
    // items are refused too.
    const bool valid = inIdRange(item.billItemId) && !seen.contains(item.billItemId) &&
                       item.amountMinor >= 1 && item.amountMinor <= kRefundMaxInteger - total &&
                       item.name.size() <= 512 && item.orderLabel.size() <= 255;
    if (!valid) throw PosFormatError(QStringLiteral("Invalid refund attribution item"));
    seen.insert(item.billItemId);
    total += item.amountMinor;
  }
  return RefundBillAttribution{billId, billNo, std::move(items)};
}

// Cannot overflow for an attribution built by makeRefundBillAttribution, which caps the total at
// kRefundMaxInteger.
qint64 refundAttributionAmount(const RefundBillAttribution& attribution) {
  qint64 total = 0;
  for (const RefundAttributionItem& item : attribution.items) total += item.amountMinor;
  return total;
}

// ordered_json keeps the insertion order, and sameRefundCommand compares the resulting text, so
// the order of members and items matters. The names must stay in step with
// refundAttributionFromLocalJson, which accepts version 1 alone.
Json refundAttributionLocalJson(const RefundBillAttribution& attribution) {
  Json items = Json::array();
  for (const RefundAttributionItem& item : attribution.items) {
    Json entry = Json::object();
    entry["bill_item_id"] = item.billItemId;
    entry["amount_minor"] = item.amountMinor;
    entry["name"] = toUtf8String(item.name);
    entry["order_label"] = toUtf8String(item.orderLabel);
    items.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["version"] = 1;
  out["bill_id"] = attribution.billId;
  out["bill_no"] = toUtf8String(attribution.billNo);
  out["items"] = std::move(items);
  return out;
}

RefundBillAttribution refundAttributionFromLocalJson(const Json& stored) {
  // The version is settled before any other member is read, so data in another layout fails as
  // unsupported and not as malformed.
  const Json* version = stored.is_object() ? checkoutMember(stored, "version") : nullptr;
  if (!version || !version->is_number_integer() || version->get<qint64>() != 1)
    throw PosFormatError(QStringLiteral("Unsupported refund attribution"));
  const qint64 billId = storedInteger(stored, "bill_id");
  const QString billNo = storedText(stored, "bill_no");
  const Json& rows = requiredMember(stored, "items");
  if (!rows.is_array()) throw PosFormatError(QStringLiteral("Invalid refund attribution"));
  QList<RefundAttributionItem> items;
  for (const Json& row : rows) {
    if (!row.is_object()) throw PosFormatError(QStringLiteral("Invalid refund attribution item"));
    items.append({storedInteger(row, "bill_item_id"), storedInteger(row, "amount_minor"),
                  storedText(row, "name"), storedText(row, "order_label")});
  }
  // Only types are checked while reading; ranges, lengths, duplicates and the item limit are left
  // to this call.
  return makeRefundBillAttribution(billId, billNo, std::move(items));
}

void validateBrowserRefundCommand(const RefundCommand& c) {
  if (c.key.isEmpty() || c.key.size() > 255) invalidCommand();
  if (!isCheckoutHexDigest(c.scopeKey)) invalidCommand();
  if (!inIdRange(c.orderId) || !inIdRange(c.paymentId) || !inIdRange(c.shiftId) ||
      !inIdRange(c.amountMinor) || (c.refundId && !inIdRange(*c.refundId)))
    invalidCommand();
  if (!isCheckoutCurrencyCode(c.currency) || c.reason.size() > 255 || c.moneyContract.size() > 100)
    invalidCommand();
  const qint64 tip = c.tipAmountMinor.value_or(0);
  // The items cover the part without the tip: an amount of 1200 with a tip of 200 needs items
  // adding up to 1000. A "complete" command may not carry an attribution.
  if (c.attribution) {
    if (c.action != QLatin1String("create") && c.action != QLatin1String("attribute"))
      invalidCommand();
    if (refundAttributionAmount(*c.attribution) != c.amountMinor - tip) invalidCommand();
  }
  if (c.tipAmountMinor && (*c.tipAmountMinor < 0 || *c.tipAmountMinor > c.amountMinor))
    invalidCommand();
  const bool reasonGiven = !posTrim(c.reason).isEmpty();
  if (c.action == QLatin1String("create")) {
    // A new refund has no ID or number yet, so either one being present contradicts the action.
    if (!reasonGiven || c.refundId || c.refundNo) invalidCommand();
  } else if (c.action == QLatin1String("attribute")) {
    // The tip must be given as 0 here; leaving it out is not enough. The refund ID and number name
    // the existing refund that the items are attached to.
    if (c.moneyContract != QLatin1String("historical_attribution_v1") || !c.attribution ||
        !c.tipAmountMinor || *c.tipAmountMinor != 0 || !c.refundId ||
        !presentRefundNo(c.refundNo) || !reasonGiven)
      invalidCommand();
  } else if (c.action == QLatin1String("complete")) {
    // Confirming a refund needs to know which one, but unlike the other two actions it may come
    // without a reason.
    if (!c.refundId || !presentRefundNo(c.refundNo)) invalidCommand();
  } else {
    invalidCommand();
  }
}

// Absent and zero are different: a command without a tip does not equal one with a tip of 0. The
// same items listed in another order also make the commands differ.
bool sameRefundCommand(const RefundCommand& a, const RefundCommand& b) {
  const auto attributionText = [](const RefundCommand& c) -> std::optional<std::string> {
    if (!c.attribution) return std::nullopt;
    return posCompactJson(refundAttributionLocalJson(*c.attribution));
  };
  return a.scopeKey == b.scopeKey && a.orderId == b.orderId && a.paymentId == b.paymentId &&
         a.shiftId == b.shiftId && a.amountMinor == b.amountMinor && a.currency == b.currency &&
         a.reason == b.reason && a.action == b.action && a.refundId == b.refundId &&
         a.refundNo == b.refundNo && a.tipAmountMinor == b.tipAmountMinor &&
         a.moneyContract == b.moneyContract && attributionText(a) == attributionText(b);
}

}  // namespace pos
