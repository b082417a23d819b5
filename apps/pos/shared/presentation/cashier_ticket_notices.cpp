/*
 * Turns the state of an unconfirmed ticket operation into the wording and the identifiers that go
 * with it. The texts are built in English, Spanish, Simplified and Traditional Chinese, and the
 * language code picks among them in the shared i18n helper. Three of the functions switch on the
 * same recovery kind, one for the notice text, one for the notice's key and one for the retry key,
 * so a kind must be handled alike in all three. Nothing here keeps state or depends on call order.
 */
#include "apps/pos/shared/presentation/cashier_ticket_notices.h"

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// Takes no recovery kind, so the wording names order and benefit together and suits either one
// being unconfirmed.
QString cashierSubmissionRecoveryNotice(QStringView langCode) {
  // The first three texts go by position: English, Spanish, Simplified Chinese. Swapping two would
  // still compile and show the wrong language; only Traditional Chinese is passed by name.
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The original order or benefit is not confirmed. Retry the original "
                     "operation before changing this ticket."),
      QStringLiteral("El pedido o beneficio original no está confirmado. Reintente la operación "
                     "original antes de cambiar este ticket."),
      QStringLiteral("原订单或优惠尚未确认。请先重试原操作，再修改此单。"),
      {.zhTW = QStringLiteral("原訂單或優惠尚未確認。請先重試原操作，再修改此單。")});
}

// Unlike the recovery notices, this one asks for the amounts to be confirmed, not for an operation
// to be retried.
QString cashierLoadedOrderFactsNotice(QStringView langCode) {
  return posAdhocTextForLang(
      langCode, QStringLiteral("Benefits changed. Confirm current amounts before continuing."),
      QStringLiteral("Los beneficios cambiaron. Confirme los importes actuales antes de seguir."),
      QStringLiteral("优惠已变更。请先确认当前金额再继续。"),
      {.zhTW = QStringLiteral("優惠已變更。請先確認目前金額再繼續。")});
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later without a case.
QString cashierLoadedRecoveryNotice(CashierLoadedRecoveryKind kind, QStringView langCode) {
  switch (kind) {
    case CashierLoadedRecoveryKind::manualBenefit:
      // One kind covers a discount, a gift and a reversal, so the text has to name all three.
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original discount, gift or reversal is not confirmed. Keep this "
                         "ticket and retry the original change before continuing."),
          QStringLiteral("El descuento, regalo o anulación original no está confirmado. Conserve "
                         "este ticket y reintente el cambio original antes de seguir."),
          QStringLiteral("原折扣、赠送或撤销尚未确认。请保留此单，先重试原更改再继续。"),
          {.zhTW = QStringLiteral("原折扣、贈送或撤銷尚未確認。請保留此單，先重試原變更再繼續。")});
    case CashierLoadedRecoveryKind::membership:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original member change is not confirmed. Keep this ticket and "
                         "retry the original change before continuing."),
          QStringLiteral("El cambio de socio original no está confirmado. Conserve este ticket y "
                         "reintente el cambio original antes de seguir."),
          QStringLiteral("原会员变更尚未确认。请保留此单，先重试原更改再继续。"),
          {.zhTW = QStringLiteral("原會員變更尚未確認。請保留此單，先重試原變更再繼續。")});
    case CashierLoadedRecoveryKind::promotionCode:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original promotion code change is not confirmed. Keep this ticket "
                         "and retry the original change before continuing."),
          QStringLiteral("El cambio de código promocional original no está confirmado. Conserve "
                         "este ticket y reintente el cambio original antes de seguir."),
          QStringLiteral("原优惠码变更尚未确认。请保留此单，先重试原更改再继续。"),
          {.zhTW = QStringLiteral("原優惠碼變更尚未確認。請保留此單，先重試原變更再繼續。")});
    case CashierLoadedRecoveryKind::couponRedeem:
      return posAdhocTextForLang(
          langCode,
          QStringLiteral("The original coupon use is not confirmed. Keep this ticket and retry "
                         "the original use before continuing."),
          QStringLiteral("El uso de cupón original no está confirmado. Conserve este ticket y "
                         "reintente el uso original antes de seguir."),
          QStringLiteral("原优惠券使用尚未确认。请保留此单，先重试原使用再继续。"),
          {.zhTW = QStringLiteral("原優惠券使用尚未確認。請保留此單，先重試原使用再繼續。")});
    // Leaves the switch for the return below it, which gives every path a result. A value outside
    // the enum would also end there and read as a coupon void.
    case CashierLoadedRecoveryKind::couponVoid:
      break;
  }
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The original coupon void is not confirmed. Keep this ticket and retry the "
                     "original void before continuing."),
      QStringLiteral("La anulación de cupón original no está confirmada. Conserve este ticket y "
                     "reintente la anulación original antes de seguir."),
      QStringLiteral("原优惠券作废尚未确认。请保留此单，先重试原作废再继续。"),
      {.zhTW = QStringLiteral("原優惠券作廢尚未確認。請保留此單，先重試原作廢再繼續。")});
}

// Returns a string literal, which lives as long as the program: callers may keep the pointer but
// must not free it. The key does not vary with the language.
const char* cashierLoadedRecoveryNoticeKey(CashierLoadedRecoveryKind kind) {
  switch (kind) {
    case CashierLoadedRecoveryKind::manualBenefit:
      return "ticket-manual-benefit-recovery-notice";
    case CashierLoadedRecoveryKind::membership:
      return "ticket-membership-recovery-notice";
    case CashierLoadedRecoveryKind::promotionCode:
      return "ticket-promotion-code-recovery-notice";
    case CashierLoadedRecoveryKind::couponRedeem:
      return "ticket-coupon-redeem-recovery-notice";
    case CashierLoadedRecoveryKind::couponVoid:
      break;
  }
  // Reached by couponVoid through its break, and by a new kind without a case, which would then
  // share this key.
  return "ticket-coupon-void-recovery-notice";
}

// Pairs with the notice key of the same kind: membership gives "ticket-retry-membership" here and
// "ticket-membership-recovery-notice" there.
const char* cashierLoadedRecoveryRetryKey(CashierLoadedRecoveryKind kind) {
  switch (kind) {
    case CashierLoadedRecoveryKind::manualBenefit:
      return "ticket-retry-manual-benefit";
    case CashierLoadedRecoveryKind::membership:
      return "ticket-retry-membership";
    case CashierLoadedRecoveryKind::promotionCode:
      return "ticket-retry-promotion-code";
    case CashierLoadedRecoveryKind::couponRedeem:
      return "ticket-retry-coupon-redeem";
    case CashierLoadedRecoveryKind::couponVoid:
      break;
  }
  return "ticket-retry-coupon-void";
}

}  // namespace pos
