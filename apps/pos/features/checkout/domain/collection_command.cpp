/*
 * Turns a payment command into its stored JSON and binding text, checks that its fields agree, and
 * decides whether a receipt belongs to it. The target type steers much of this: an order target
 * uses the order id and carries neither bill nor payer, while a settlement bill target uses the
 * bill id but still needs its order. The binding is the encoded command with the sealed request
 * emptied, so it is the same before and after sealing.
 */
#include "apps/pos/features/checkout/domain/collection_command.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// Starts at 1, so the 0 that stands for an absent id or amount fails as well as negative values.
bool collectionInSafeRange(qint64 value) { return value >= 1 && value <= kCheckoutSafeInteger; }

}  // namespace

qint64 CollectionCommand::allocationId() const {
  return targetType == CollectionTargetType::order ? orderId : billId;
}

QString CollectionCommand::allocationType() const {
  return targetType == CollectionTargetType::order ? QStringLiteral("order")
                                                   : QStringLiteral("settlement_bill");
}

// Looks only at how the ids fit the target type. Upper limits, amounts and texts are left to
// validateCollectionCommand.
bool CollectionCommand::hasValidTarget() const {
  if (orderId < 1) return false;
  if (targetType == CollectionTargetType::order) return billId == 0 && !settlementBillPayerId;
  return billId >= 1;
}

// The scope prefix keeps equal order ids from different scopes apart.
QString CollectionCommand::activeOrder() const {
  return scope + QLatin1Char(':') + QString::number(orderId);
}

std::optional<QString> CollectionCommand::activeBill() const {
  if (targetType == CollectionTargetType::order) return std::nullopt;
  return scope + QLatin1Char(':') + QString::number(billId);
}

CollectionCommand CollectionCommand::withSealedRequest(const QString& envelope) const {
  CollectionCommand copy = *this;
  copy.sealedRequest = envelope;
  return copy;
}

bool CollectionCommand::matches(const CheckoutPaymentReceipt& receipt) const {
  if (!receipt.matchesCollection(amountMinor, currency, method.id)) return false;
  // The receipt must split the total as the command does: an amount of 1200 with a tip of 200
  // needs a meal amount of 1000.
  if (receipt.tipAmountMinor != tipAmountMinor ||
      receipt.mealAmountMinor != amountMinor - tipAmountMinor)
    return false;
  // Without a received amount the command has nothing to compare cash figures with, so those of
  // the receipt are ignored.
  if (!receivedAmountMinor) return true;
  // A receipt without cash figures (zeros stand for absent) contradicts nothing; the change
  // then comes from the tender.
  if (receipt.receivedAmountMinor == 0 && receipt.changeDueMinor == 0) return true;
  // With 1500 received for 1200, the receipt must say 1500 and 300. A receipt with only one of the
  // two figures at 0 also comes here and has to match in full.
  return receipt.receivedAmountMinor == *receivedAmountMinor &&
         receipt.changeDueMinor == *receivedAmountMinor - amountMinor;
}

nlohmann::ordered_json encodeCollectionCommand(const CollectionCommand& command) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = toUtf8String(command.key);
  out["scope"] = toUtf8String(command.scope);
  out["order"] = command.orderId;
  out["bill"] = command.targetType == CollectionTargetType::order ? 0 : command.billId;
  // Written for order targets only, so a record without this key is one for a settlement bill.
  // Adding it for bills too would change the binding text of those commands.
  if (command.targetType == CollectionTargetType::order) out["target_type"] = "order";
  // An absent payer is written as null, not dropped, so the key is present in each record; the
  // received amount is handled alike.
  out["payer"] = command.settlementBillPayerId
                     ? nlohmann::ordered_json(*command.settlementBillPayerId)
                     : nlohmann::ordered_json(nullptr);
  out["shift"] = command.shiftId;
  out["method"] = command.method.id;
  out["code"] = toUtf8String(command.method.code);
  out["name"] = toUtf8String(command.method.name);
  out["provider"] = toUtf8String(command.method.provider);
  out["online"] = command.method.online;
  out["amount"] = command.amountMinor;
  out["currency"] = toUtf8String(command.currency);
  out["received"] = command.receivedAmountMinor
                        ? nlohmann::ordered_json(*command.receivedAmountMinor)
                        : nlohmann::ordered_json(nullptr);
  out["tip"] = command.tipAmountMinor;
  out["money_contract"] = toUtf8String(command.moneyContract);
  // Left out when empty, which is what lets collectionCommandBinding remove the envelope by
  // passing an empty one.
  if (!command.sealedRequest.isEmpty()) out["sealed_request"] = toUtf8String(command.sealedRequest);
  return out;
}

QString collectionCommandBinding(const CollectionCommand& command) {
  return fromUtf8String(posCompactJson(encodeCollectionCommand(command.withSealedRequest({}))));
}

// The envelopes themselves are not compared: two commands sealed into different texts still have
// the same intent if their bindings agree.
bool sameCollectionIntent(const CollectionCommand& a, const CollectionCommand& b) {
  return collectionCommandBinding(a) == collectionCommandBinding(b) &&
         a.sealedRequest.isEmpty() == b.sealedRequest.isEmpty();
}

// Joins all rules into one condition and one error, so the caller does not learn which rule
// failed. The sealed request is not looked at.
void validateCollectionCommand(const CollectionCommand& c) {
  const bool manual = c.method.provider == QLatin1String("manual");
  // The tip stays below the amount, so the meal part is at least 1. A tip above 0 also needs
  // "tips_v1", a method that supports tips, and a received amount exactly when the provider is
  // "manual". A received amount, where present, covers the full amount, so the change is never
  // negative: 1200 received for 1200 passes, 1199 does not.
  const bool valid =
      !c.key.isEmpty() && c.key.size() <= 255 && isCheckoutHexDigest(c.scope) &&
      collectionInSafeRange(c.orderId) &&
      (c.targetType == CollectionTargetType::order || collectionInSafeRange(c.billId)) &&
      collectionInSafeRange(c.shiftId) && collectionInSafeRange(c.method.id) &&
      collectionInSafeRange(c.amountMinor) &&
      (!c.settlementBillPayerId || collectionInSafeRange(*c.settlementBillPayerId)) &&
      (c.targetType != CollectionTargetType::order ||
       (c.billId == 0 && !c.settlementBillPayerId)) &&
      isCheckoutCurrencyCode(c.currency) && c.tipAmountMinor >= 0 &&
      c.tipAmountMinor < c.amountMinor &&
      (c.moneyContract.isEmpty() || c.moneyContract == QLatin1String("tips_v1")) &&
      (c.tipAmountMinor == 0 ||
       (c.moneyContract == QLatin1String("tips_v1") && c.method.supportsTipCollection() &&
        (manual ? c.receivedAmountMinor.has_value() : !c.receivedAmountMinor.has_value()))) &&
      (!c.receivedAmountMinor || (*c.receivedAmountMinor >= c.amountMinor &&
                                  *c.receivedAmountMinor <= kCheckoutSafeInteger)) &&
      c.method.code.size() <= 100 && c.method.provider.size() <= 100 && c.method.name.size() <= 255;
  if (!valid) throw PosFormatError(QStringLiteral("Invalid local collection command"));
}

}  // namespace pos
