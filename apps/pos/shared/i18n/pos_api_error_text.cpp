/*
 * Turns a service error code and message into one text for the cashier. posApiErrorText normalises
 * the language, then asks two constant maps in turn: the first leads to a key of the shared text
 * tables, the second to texts written here and chosen through posAdhocTextForLang. A code in
 * neither map falls through to the service's message, which is shown where its script suits the
 * language and otherwise gives way to the generic connection text. Both maps are built on first
 * use and stay unchanged afterwards.
 */
#include "apps/pos/shared/i18n/pos_api_error_text.h"

#include <QHash>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// Holds bare pointers to string literals, so copying an entry is cheap and the pointers stay valid
// for the whole run. The bytes are decoded as UTF-8 at lookup.
struct Inline {
  const char* en;
  const char* es;
  const char* zhCN;
  const char* zhTW;
};

// Codes answered by a key of the text tables.
const QHash<QString, QString>& keyedCodes() {
  // Several codes may share a key, as PERMISSION_DENIED and FORBIDDEN do. A key absent from the
  // text tables would reach the cashier as the key itself, because posT falls back to it.
  static const QHash<QString, QString> codes = {
      {"ORDER_SOLD_OUT", "ticket.sold_out"},
      {"ORDER_NOT_ACCEPTED", "error.order_not_accepted"},
      {"ORDER_PAYMENT_REQUIRED", "payment_gate.awaiting_payment"},
      {"ORDER_STATUS_INVALID", "error.order_status"},
      {"BILL_ADJUSTMENT_UNCONFIRMED", "bill_adjustment.unconfirmed"},
      {"BILL_ADJUSTMENT_PENDING_MONEY", "bill_adjustment.unconfirmed"},
      {"BILL_NOT_PAYABLE", "error.bill_not_payable"},
      {"SPLIT_ALLOCATION_INVALID", "split.orderer_allocation_invalid"},
      {"ORDER_CANCELLATION_NOT_ALLOWED", "error.order_cancellation_not_allowed"},
      {"ORDER_CANCELLATION_PAYMENT_IN_PROGRESS", "error.order_cancellation_payment_in_progress"},
      {"PERMISSION_DENIED", "error.permission"},
      {"FORBIDDEN", "error.permission"},
      {"APPROVAL_TOKEN_REQUIRED", "ticket.adjust_manager_required"},
      {"NETWORK_ERROR", "error.network"},
  };
  return codes;
}

// Codes answered by a text of their own in English, Spanish and Chinese.
const QHash<QString, Inline>& inlineCodes() {
  static const Inline printRoute{
      "No printer is configured for this document. Ask a supervisor to select one for this "
      "document in Kelvorn Devices & Printing.",
      "No hay una impresora configurada para este documento. Pide a un supervisor que la "
      "seleccione en Dispositivos e impresión del portal del comercio.",
      "尚未配置这类票据的打印机。请让主管在商户后台「设备与打印」中为这类票据选择打印机。",
      "尚未設定這類票據的印表機。請讓主管在商戶後台「裝置與列印」中為這類票據選擇印表機。"};
  static const Inline billParty{
      "This table has multiple dining groups. Select one group before creating the bill.",
      "Esta mesa tiene varios grupos. Selecciona un grupo antes de crear la cuenta.",
      "该桌有多个就餐组，请先选择要结账的就餐组。", "該桌有多個就餐組，請先選擇要結帳的就餐組。"};
  static const Inline shiftNotOpen{
      "No shift is open. Open a shift before processing orders or payments.",
      "No hay un turno abierto. Abre un turno antes de gestionar pedidos o cobrar.",
      "尚未开班。请先开班，再处理订单或收款。", "尚未開班。請先開班，再處理訂單或收款。"};
  static const Inline priceLocked{
      "This ticket has payment, split, refund, or fiscal facts. Member and benefit changes are "
      "locked.",
      "Esta cuenta tiene pagos, división, reembolso o datos fiscales. El socio y los beneficios "
      "están bloqueados.",
      "该单据已有付款、拆单、退款或开票记录，会员和优惠已锁定。",
      "此單據已有付款、拆單、退款或開票記錄，會員和優惠已鎖定。"};
  static const Inline couponVoid{"Void the current member coupon before changing the member.",
                                 "Anula el cupón actual antes de cambiar el socio.",
                                 "更换会员前必须先撤销当前会员券。",
                                 "更換會員前必須先撤銷目前會員券。"};
  static const Inline couponNotRedeemable{
      "This member coupon is expired, already used, or no longer available. Select another "
      "coupon.",
      "Este cupón de socio ha caducado, ya se utilizó o ya no está disponible. Selecciona otro "
      "cupón.",
      "该会员券已过期、已使用或不再可用，请重新选择会员券。",
      "此會員券已過期、已使用或不再可用，請重新選擇會員券。"};
  // Shared by two codes of the map below, so both show the same wording.
  static const Inline promotion{
      "This promotion code is invalid, expired, or not applicable to the current ticket.",
      "Este código no es válido, ha caducado o no se aplica al ticket actual.",
      "该促销码无效、已过期或不适用于当前票据。", "此促銷碼無效、已過期或不適用於目前票據。"};
  static const Inline redemptionLimit{
      "This promotion has reached its total or per-member redemption limit. Select another "
      "coupon or update the promotion quota.",
      "Esta promoción alcanzó el límite total o por socio. Selecciona otro cupón o actualiza el "
      "límite de la promoción.",
      "该优惠活动的总核销名额或当前会员可用次数已用完，请更换优惠券或调整活动额度。",
      "此優惠活動的總核銷名額或目前會員可用次數已用完，請更換優惠券或調整活動額度。"};
  // A code also listed in keyedCodes would never be answered from here, since posApiErrorText asks
  // that map first.
  static const QHash<QString, Inline> codes = {
      {"PRINT_ROUTE_UNAVAILABLE", printRoute},
      {"BILL_PARTY_REQUIRED", billParty},
      {"SHIFT_NOT_OPEN", shiftNotOpen},
      {"ORDER_PRICE_LOCKED", priceLocked},
      {"MEMBER_COUPON_VOID_REQUIRED", couponVoid},
      {"COUPON_NOT_REDEEMABLE", couponNotRedeemable},
      {"PROMOTION_NOT_APPLICABLE", promotion},
      {"PROMOTION_UNAVAILABLE", promotion},
      {"PROMOTION_REDEMPTION_LIMIT_REACHED", redemptionLimit},
  };
  return codes;
}

// Stops at the first UTF-16 unit from U+3400 to U+9FFF. Kana and Hangul lie outside that range, so
// a text in those scripts alone gives false, as does an empty one.
bool hasHanCharacter(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

}  // namespace

QString posApiErrorText(QStringView langCode, const QString& code, const QString& message) {
  // The comparisons with "zh-CN" and "zh-TW" further down are exact, so they rely on this step:
  // "zh-Hant" becomes "zh-TW" here.
  const QString lang = normalizePOSLocale(langCode);
  if (!code.isEmpty()) {
    const auto keyed = keyedCodes().constFind(code);
    if (keyed != keyedCodes().constEnd()) return posT(lang, *keyed);
    // A French terminal that receives SHIFT_NOT_OPEN shows the English text, because no French one
    // is passed on.
    const auto own = inlineCodes().constFind(code);
    if (own != inlineCodes().constEnd()) {
      // Only English, Spanish and both Chinese scripts are written for these.
      return posAdhocTextForLang(lang, QString::fromUtf8(own->en), QString::fromUtf8(own->es),
                                 QString::fromUtf8(own->zhCN),
                                 {.zhTW = QString::fromUtf8(own->zhTW)});
    }
  }
  if (message.isEmpty()) return posT(lang, "error.network");
  // Reached without a code or with an unknown one. Both Chinese languages take the message as it
  // is, whatever its script.
  if (lang == u"zh-CN" || lang == u"zh-TW") return message;
  // One Han character is enough to drop the whole message: under "es", "订单 12" gives the generic
  // text, while "Order 12" is shown unchanged.
  return hasHanCharacter(message) ? posT(lang, "error.network") : message;
}

}  // namespace pos
