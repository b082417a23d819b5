/*
 * Reads the service's price preview of a draft, checks it, and carries its prices back onto the
 * ticket lines. The request side filters the pending lines to those that can be previewed and
 * describes gifts, line discounts and the bill adjustment by position in that filtered list. The
 * answer side checks the raw JSON for required fields, parses it, and compares the quotes with the
 * lines by the same positions. A mismatch throws instead of giving a partly repriced ticket. The
 * remaining functions prepare promotion names and member numbers for display.
 */
#include "apps/pos/features/cashier/domain/cashier_benefits.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

QString benefitText(const Json& answer, std::string_view key) {
  return posTrim(CashierJson::anyText(answer, key).value_or(QString()));
}

// Strict reader for quote fields: a missing value, a text or a fractional number such as 3.0 is
// refused. The dereference after the check relies on wrongType not returning.
qint64 requiredQuoteInteger(const Json& value, std::string_view key) {
  const Json* field = CashierJson::field(value, key);
  if (!field || !field->is_number_integer()) CashierJson::wrongType(key);
  // nlohmann keeps signed and unsigned integers apart. An unsigned value above INT64_MAX is
  // clamped to it, since a plain cast would turn it negative and make a huge price look like a
  // negative one.
  return field->is_number_unsigned() ? qint64(std::min<quint64>(field->get<quint64>(), INT64_MAX))
                                     : field->get<qint64>();
}

[[noreturn]] void failQuote(const char* message) {
  throw PosFormatError(QString::fromUtf8(message));
}

// Lines lacking one of the three ids are left out of the preview request's line list, which shifts
// the index of the lines after them.
bool hasPreviewIds(const TicketLine& line) {
  return line.menuId >= 1 && line.categoryId >= 1 && line.menuItemId >= 1;
}

bool isJsonInteger(const Json& answer, const char* key) {
  const Json* field = CashierJson::field(answer, key);
  return field && field->is_number_integer();
}

}  // namespace

// The values are given by position, so their order here must follow the order in which
// CashierItemQuote declares its fields.
CashierItemQuote CashierItemQuote::fromJson(const Json& value) {
  if (!value.is_object()) CashierJson::wrongType("item_quotes");
  return {
      requiredQuoteInteger(value, "input_index"),   requiredQuoteInteger(value, "menu_id"),
      requiredQuoteInteger(value, "category_id"),   requiredQuoteInteger(value, "menu_item_id"),
      requiredQuoteInteger(value, "quantity"),      requiredQuoteInteger(value, "unit_price_minor"),
      requiredQuoteInteger(value, "subtotal_minor")};
}

CashierBenefitsPreview CashierBenefitsPreview::fromJson(const Json& answer) {
  CashierBenefitsPreview preview;
  preview.currency = benefitText(answer, "currency").toUpper();
  preview.promotionCode = benefitText(answer, "promotion_code").toUpper();
  preview.subtotalMinor = CashierJson::integer(answer, "subtotal_minor");
  preview.discountMinor = CashierJson::integer(answer, "discount_minor");
  preview.memberCouponDiscountMinor = CashierJson::integer(answer, "member_coupon_discount_minor");
  preview.taxPriceMode = benefitText(answer, "tax_price_mode");
  preview.taxMinor = CashierJson::integer(answer, "tax_minor");
  preview.taxDisclaimer = benefitText(answer, "tax_disclaimer");
  preview.totalMinor = CashierJson::integer(answer, "total_minor");

  if (const Json* results = CashierJson::field(answer, "promotion_results")) {
    if (!results->is_array()) CashierJson::wrongType("promotion_results");
    // Counts the raw entries, including nameless and repeated ones, so it can be larger than the
    // number of names collected below.
    preview.promotionCount = qint64(results->size());
    for (const Json& entry : *results) {
      if (!entry.is_object()) continue;
      const QString type = benefitText(entry, "promotion_type");
      // Noted before the name filter, so a code result without a name, or with one already listed,
      // is still recorded.
      if (type == QLatin1String("code")) preview.codeResultListed = true;
      const QString name = benefitText(entry, "default_name");
      // Names and types are parallel lists, read by the same index in the summary. Skipping before
      // both appends keeps them aligned; a repeated name keeps the type of its first entry.
      if (name.isEmpty() || preview.promotionNames.contains(name)) continue;
      preview.promotionNames.append(name);
      preview.promotionTypes.append(type);
    }
  }
  preview.requiresCouponVoid = CashierJson::isTrue(answer, "requires_coupon_void");
  preview.charges = loadedOrderChargesFromOrder(answer);
  if (const Json* quotes = CashierJson::field(answer, "item_quotes")) {
    if (!quotes->is_array()) CashierJson::wrongType("item_quotes");
    QList<CashierItemQuote> list;
    for (const Json& quote : *quotes) list.append(CashierItemQuote::fromJson(quote));
    // Set only when the answer has a quote list. repriceDraftLines treats an unset list as "no new
    // prices", but an empty one as a list whose size must match the lines.
    preview.itemQuotes = std::move(list);
  }
  if (const Json* manual = CashierJson::field(answer, "manual_discount_minor")) {
    if (!manual->is_number_integer()) CashierJson::wrongType("manual_discount_minor");
    preview.manualDiscountMinor = CashierJson::truncate(*manual);
  }
  preview.manualApprovalRequired = CashierJson::isTrue(answer, "manual_approval_required");
  if (const Json* version = CashierJson::field(answer, "manual_quote_version")) {
    if (!version->is_string()) CashierJson::wrongType("manual_quote_version");
    preview.manualQuoteVersion = fromUtf8String(version->get<std::string>());
  }
  return preview;
}

// With manual intents sent, the answer must speak "manual-v1" and its manual part must lie within
// the whole discount: 200 of 500 passes, 600 of 500 throws. With none sent, a manual discount or
// an approval demand contradicts the request and throws as well.
void CashierBenefitsPreview::validateManualIntentQuote(bool manualIntentsSent) const {
  const bool consistent =
      manualIntentsSent ? manualQuoteVersion == QLatin1String("manual-v1") &&
                              manualDiscountMinor >= 0 && manualDiscountMinor <= discountMinor
                        : manualDiscountMinor == 0 && !manualApprovalRequired && discountMinor >= 0;
  if (!consistent) failQuote("Unsupported or inconsistent manual benefit quote");
}

// Returns new copies and leaves the draft lines as they are, so a throw halfway changes nothing.
// The lines must be the ones that were previewed, in the same order, because quotes are paired by
// index.
QList<TicketLine> CashierBenefitsPreview::repriceDraftLines(
    const QList<TicketLine>& draftLines) const {
  if (!itemQuotes) {
    // Without quotes the old prices stand, but only if they still add up to the previewed
    // subtotal: lines of 300 and 450 need a subtotal of 750. Any other sum means a price changed
    // and there is nothing to correct it from.
    qint64 sum = 0;
    for (const TicketLine& line : draftLines) sum = saturatingAdd(sum, line.subtotalMinor());
    if (sum != subtotalMinor) failQuote("Order preview lacks current item prices");
    return draftLines;
  }
  if (itemQuotes->size() != draftLines.size()) failQuote("Order preview item count mismatch");
  QList<TicketLine> repriced;
  repriced.reserve(draftLines.size());
  qint64 sum = 0;
  for (qsizetype i = 0; i < draftLines.size(); ++i) {
    const TicketLine& line = draftLines[i];
    const CashierItemQuote& quote = (*itemQuotes)[i];
    // The ids and quantity are compared besides the index, so a price is never put on a different
    // dish or amount. Lines already submitted are refused, as only draft lines may be repriced.
    if (line.isSubmittedSnapshot || quote.inputIndex != i || quote.menuId != line.menuId ||
        quote.categoryId != line.categoryId || quote.menuItemId != line.menuItemId ||
        quote.quantity != line.quantity || quote.unitPriceMinor < 0 || quote.subtotalMinor < 0)
      failQuote("Order preview item mismatch");
    TicketLine next = line;
    next.unitPriceMinor = quote.unitPriceMinor;
    // The quoted subtotal is stored next to the unit price rather than derived from it, and it is
    // this figure that goes into the sum check.
    next.previewSubtotalMinor = quote.subtotalMinor;
    repriced.append(std::move(next));
    sum = saturatingAdd(sum, quote.subtotalMinor);
  }
  if (sum != subtotalMinor) failQuote("Order preview subtotal mismatch");
  return repriced;
}

// Keeps the ticket order of the pending lines. Requests, intents and repricing need this same
// filtered list for their indexes to agree.
QList<TicketLine> cashierPreviewableLines(const CashierState& state) {
  QList<TicketLine> lines;
  for (const TicketLine& line : state.pendingLines())
    if (hasPreviewIds(line)) lines.append(line);
  return lines;
}

Json cashierManualBenefitIntents(const CashierState& state) {
  // `input_index` counts in the filtered list, not among all pending lines: if the first pending
  // line lacks a menu id, a gift on the second is sent with index 0.
  const QList<TicketLine> lines = cashierPreviewableLines(state);
  Json intents = Json::array();
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].isGift) intents.push_back({{"type", "gift"}, {"input_index", i}});
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // A gift line sends just its gift intent, even if it also has a discount amount. Intents
    // therefore come as gifts, then line discounts, then the bill adjustment.
    if (lines[i].isGift || lines[i].discountMinor <= 0) continue;
    intents.push_back(
        {{"type", "item_discount"}, {"input_index", i}, {"amount_minor", lines[i].discountMinor}});
  }
  // The amount decides whether an adjustment is sent at all, also for a percentage, so a rate
  // whose amount is 0 sends nothing.
  if (state.billAdjustmentMinor > 0) {
    Json order = {{"type", toUtf8String(state.billAdjustmentType)}};
    // A percentage sends its rate and not the amount worked out here, which leaves the calculation
    // to the service.
    if (state.billAdjustmentType == QLatin1String("percentage"))
      order["rate_basis_points"] = state.billAdjustmentRateBasisPoints;
    else
      order["amount_minor"] = state.billAdjustmentMinor;
    intents.push_back(std::move(order));
  }
  return intents;
}

// Works on the raw answer because CashierBenefitsPreview::fromJson skips absent manual fields and
// quotes without complaint, so a parsed preview does not show which of them were missing.
void cashierCheckManualPreviewAnswer(const Json& answer) {
  const Json* version = CashierJson::field(answer, "manual_quote_version");
  const Json* approval = CashierJson::field(answer, "manual_approval_required");
  const Json* quotes = CashierJson::field(answer, "item_quotes");
  const bool complete =
      version && version->is_string() && version->get<std::string>() == "manual-v1" &&
      isJsonInteger(answer, "manual_discount_minor") && isJsonInteger(answer, "total_minor") &&
      isJsonInteger(answer, "tax_minor") && isJsonInteger(answer, "discount_minor") && approval &&
      approval->is_boolean() && quotes && quotes->is_array();
  if (!complete) failQuote("Incomplete manual benefit preview");
}

// Also ties the answer to the order being appended to: an otherwise complete preview for another
// order id is refused.
void cashierCheckAppendPreviewAnswer(const Json& answer, qint64 orderId) {
  const Json* order = CashierJson::field(answer, "order_id");
  const Json* priceLines = CashierJson::field(answer, "price_lines");
  const QString mode = benefitText(answer, "tax_price_mode");
  // The raw field is kept besides the trimmed text so that the mode must be a JSON string as well
  // as one of the two known words.
  const Json* modeField = CashierJson::field(answer, "tax_price_mode");
  const bool complete =
      order && order->is_number_integer() && CashierJson::truncate(*order) == orderId &&
      isJsonInteger(answer, "total_minor") && isJsonInteger(answer, "subtotal_minor") &&
      isJsonInteger(answer, "discount_minor") && isJsonInteger(answer, "tax_minor") && priceLines &&
      priceLines->is_array() && modeField && modeField->is_string() &&
      (mode == QLatin1String("inclusive") || mode == QLatin1String("exclusive"));
  if (!complete) failQuote("Incomplete append preview");
}

QString cashierPromotionPreviewSummary(const CashierBenefitsPreview& preview,
                                       QStringView langCode) {
  QStringList pieces;
  for (qsizetype i = 0; i < preview.promotionNames.size(); ++i) {
    // value() yields an empty text when the index is out of range, so a missing type merely drops
    // the label.
    const QString type = preview.promotionTypes.value(i);
    QString label;
    if (type == QLatin1String("auto")) {
      label = posAdhocTextForLang(langCode, QStringLiteral("Automatic promotion"),
                                  QStringLiteral("Promoción automática"),
                                  QStringLiteral("自动促销"), {.zhTW = QStringLiteral("自動促銷")});
    } else if (type == QLatin1String("member_price")) {
      label = posAdhocTextForLang(langCode, QStringLiteral("Member price"),
                                  QStringLiteral("Precio de socio"), QStringLiteral("会员价"),
                                  {.zhTW = QStringLiteral("會員價")});
    } else if (type == QLatin1String("member_day")) {
      label = posAdhocTextForLang(langCode, QStringLiteral("Member day"),
                                  QStringLiteral("Día del socio"), QStringLiteral("会员日"),
                                  {.zhTW = QStringLiteral("會員日")});
    } else if (type == QLatin1String("code")) {
      label =
          preview.memberCouponDiscountMinor < 1 || !preview.promotionCode.isEmpty()
              ? posAdhocTextForLang(langCode, QStringLiteral("Promotion code"),
                                    QStringLiteral("Código promocional"), QStringLiteral("优惠码"),
                                    {.zhTW = QStringLiteral("優惠碼")})
              : posAdhocTextForLang(langCode, QStringLiteral("Member coupon"),
                                    QStringLiteral("Cupón de socio"), QStringLiteral("会员券"),
                                    {.zhTW = QStringLiteral("會員券")});
    }
    const QString& name = preview.promotionNames[i];
    // An unknown type shows the bare name. Two promotions read like "Automatic promotion · Lunch +
    // Member price · Tea".
    pieces.append(label.isEmpty() ? name : label + QStringLiteral(" · ") + name);
  }
  return pieces.join(QStringLiteral(" + "));
}

QString shortCashierMemberNumber(const QString& memberNo) {
  const QString trimmed = posTrim(memberNo);
  // Counted and cut in code points, so a character outside the basic plane is not split into half
  // a surrogate pair.
  const QList<uint> codePoints = trimmed.toUcs4();
  // Up to 12 characters stay whole; from 13 on, the last 8 remain after an ellipsis, so
  // "M202400012345" becomes "…00012345".
  if (codePoints.size() < 13) return trimmed;
  const QList<uint> tail = codePoints.mid(codePoints.size() - 8);
  return QStringLiteral("…") +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

}  // namespace pos
