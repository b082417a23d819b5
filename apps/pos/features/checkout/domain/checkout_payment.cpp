/*
 * Classifies payment methods, works out what can still be refunded, and checks that receipts and
 * previews describe the payment that was asked for. The matching methods compare each figure
 * exactly and answer only yes or no, so a caller learns that something differs but not what.
 * Refund figures are clamped, so inconsistent reservations cannot raise them above the amount
 * paid.
 */
#include "apps/pos/features/checkout/domain/checkout_payment.h"

#include "apps/pos/features/checkout/domain/checkout_bill.h"

namespace pos {
namespace {

// `value` within lo and hi; lo when the range is empty.
qint64 clampPaymentFigure(qint64 value, qint64 lo, qint64 hi) {
  if (hi < lo) return lo;
  return value < lo ? lo : (value > hi ? hi : value);
}

bool isManual(const QString& provider) { return provider == QLatin1String("manual"); }

}  // namespace

bool CheckoutPaymentMethod::isCash() const {
  const QString lowerCode = code.toLower();
  if (lowerCode.contains(QLatin1String("cash"))) return true;
  return provider.toLower() == QLatin1String("manual") &&
         lowerCode.contains(QLatin1String("efectivo"));
}

// Stricter than isCash: the counter method must have exactly the code "cash" and the provider
// "manual", while other methods qualify by being online.
bool CheckoutPaymentMethod::supportsTipCollection() const {
  if (isManual(provider) && code == QLatin1String("cash")) return true;
  return online && !isManual(provider);
}

CheckoutPaymentVisual CheckoutPaymentMethod::visual() const {
  const QString lowerCode = code.toLower();
  // The order of these tests matters, since a method can fit several: an online method with the
  // code "bizum" shows as qr because that test comes before the online one.
  if (isCash()) return CheckoutPaymentVisual::cash;
  if (lowerCode.contains(QLatin1String("bizum")) || lowerCode.contains(QLatin1String("qr")) ||
      lowerCode.contains(QLatin1String("scan")))
    return CheckoutPaymentVisual::qr;
  if (online || lowerCode.contains(QLatin1String("stripe")))
    return CheckoutPaymentVisual::onlineCard;
  if (lowerCode.contains(QLatin1String("card")) || lowerCode.contains(QLatin1String("terminal")) ||
      lowerCode.contains(QLatin1String("redsys")))
    return CheckoutPaymentVisual::card;
  return CheckoutPaymentVisual::wallet;
}

qint64 CheckoutPaymentFact::refundableAmountMinor() const {
  // With 1000 paid, 300 reserved leaves 700 and 1200 reserved leaves 0; a negative reservation
  // counts as 0.
  return amountMinor - clampPaymentFigure(reservedRefundAmountMinor, 0, amountMinor);
}

qint64 CheckoutPaymentFact::tipRefundableMinor() const {
  return clampPaymentFigure(tipAmountMinor - tipReservedRefundMinor, 0, tipAmountMinor);
}

qint64 CheckoutPaymentFact::mealRefundableMinor() const {
  const qint64 meal = amountMinor - tipAmountMinor;
  // The meal's share of the reservations is what remains after the tip's share. With 1100 paid
  // including a tip of 100, and 500 reserved including 100 of tip, the meal keeps 1000 - 400 =
  // 600. A tip above the whole amount makes the meal negative, and the clamp then gives 0.
  return clampPaymentFigure(meal - (reservedRefundAmountMinor - tipReservedRefundMinor), 0, meal);
}

bool CheckoutPaymentFact::canRefund() const {
  return (status == QLatin1String("succeeded") || status == QLatin1String("captured")) &&
         refundableAmountMinor() > 0;
}

bool CheckoutPaymentReceipt::isConfirmed() const {
  // Receipts keep the case the service sent, so it is folded before comparing.
  const QString lower = status.toLower();
  return lower == QLatin1String("succeeded") || lower == QLatin1String("captured");
}

bool CheckoutPaymentReceipt::isPending() const {
  const QString lower = status.toLower();
  return lower == QLatin1String("pending") || lower == QLatin1String("authorized") ||
         lower == QLatin1String("processing");
}

bool CheckoutPaymentReceipt::matchesCollection(qint64 amount, const QString& currencyCode,
                                               qint64 methodId) const {
  // Meal and tip must add up to the amount exactly, and a receipt with any refund on it no longer
  // matches.
  return id > 0 && paymentMethodId == methodId && amountMinor == amount &&
         currency == currencyCode && mealAmountMinor >= 0 && tipAmountMinor >= 0 &&
         __int128(mealAmountMinor) + tipAmountMinor == amountMinor && refundedMinor == 0;
}

bool CheckoutPaymentPreview::matchesTarget(qint64 targetBillId, const QString& targetCurrency,
                                           qint64 mealMinor, const CheckoutPaymentMethod& method,
                                           qint64 order, std::optional<qint64> payer) const {
  if (billId != targetBillId || orderId != order) return false;
  // Equal answers mean that both or neither are set: bill 5 with order 0 passes, while 5 with 7 or
  // 0 with 0 fails.
  if ((billId > 0) == (orderId > 0)) return false;
  // A payer belongs to a split bill, so an order preview may not carry one.
  if (orderId > 0 && settlementBillPayerId) return false;
  if (settlementBillPayerId != payer) return false;
  if (paymentMethodId != method.id || mealAmountMinor != mealMinor) return false;
  if (currency != targetCurrency || !method.supportsTipCollection()) return false;
  if (mealMinor <= 0 || tipAmountMinor < 0) return false;
  // Added in 128 bits so that a huge tip cannot wrap round to a matching amount.
  const __int128 total = __int128(mealMinor) + tipAmountMinor;
  if (total != amountMinor || amountMinor > kCheckoutSafeInteger) return false;
  return tipAmountMinor == 0 || tipAvailable;
}

bool CheckoutPaymentPreview::sameMoney(const CheckoutPaymentPreview& other) const {
  // With a tip present, tipAvailable is read from the other preview only, so swapping the two can
  // change the answer.
  return billId == other.billId && orderId == other.orderId &&
         settlementBillPayerId == other.settlementBillPayerId &&
         paymentMethodId == other.paymentMethodId && currency == other.currency &&
         mealAmountMinor == other.mealAmountMinor && tipAmountMinor == other.tipAmountMinor &&
         amountMinor == other.amountMinor && (tipAmountMinor == 0 || other.tipAvailable);
}

}  // namespace pos
