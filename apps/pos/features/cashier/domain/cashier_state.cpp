/*
 * Builds changed copies of the cashier's state and answers what the ticket shows, costs and
 * permits. A change passes through copyWith in a fixed sequence: given values are copied in, then
 * the clear flags and implicit rules run, so resets mostly win. The money methods choose between a
 * valid server-side style preview, the loaded order's own figures and a sum over the lines, with
 * saturating arithmetic. The predicates build on a few basic ones, chiefly whether an order is
 * loaded, whether append mode is on and whether a draft line exists. Nothing is cached, so each
 * answer follows the fields as they are at the call.
 */
#include "apps/pos/features/cashier/domain/cashier_state.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

// Serves both the promotion and the append preview status. Any status other than valid means that
// the figures of that preview must not be used.
bool isValidPreview(CashierPromotionPreviewStatus status) {
  return status == CashierPromotionPreviewStatus::valid;
}

// The comparison is exact and case-sensitive. The lists passed in this code hold no empty text, so
// an unknown (empty) status matches none of them.
bool isOneOf(const QString& value, std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates)
    if (value == QLatin1String(candidate)) return true;
  return false;
}

// Overflow is clamped by the sign of b: subtracting a negative can only overflow upwards and
// subtracting a positive only downwards. The maximum minus -1 therefore stays the maximum instead
// of wrapping to a negative amount.
qint64 subtractSaturating(qint64 a, qint64 b) {
  qint64 difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  return difference;
}

// Only the text is lowered here; the caller must pass a query already in lower case, or a capital
// letter in it would never match.
bool lowerContains(const QString& text, const QString& loweredQuery) {
  return text.toLower().contains(loweredQuery);
}

}  // namespace

CashierState CashierState::initial(const QString& langCode, const QString& currency) {
  CashierState state;
  state.langCode = langCode;
  state.currency = currency;
  // The text is translated once, here. A later copyWith with another langCode keeps this wording
  // unless tableName is given as well.
  state.tableName = posT(langCode, "ticket.no_table");
  return state;
}

// Comparisons with the previous state use this object's fields, not those of `next`, which already
// hold the given values. Reading `next` there would hide every change of table, order type or
// order.
CashierState CashierState::copyWith(const CashierStateChange& change) const {
  CashierState next = *this;
// An absent optional means "keep", so a change cannot empty selectedLineId, billAdjustmentReason
// or a preview by leaving it out; the clear flags exist for that. A field added to both structs
// also needs a line below, otherwise a given value is silently ignored.
#define POS_CASHIER_TAKE(field) \
  if (change.field) next.field = *change.field;
  POS_CASHIER_TAKE(ticketNo)
  POS_CASHIER_TAKE(tableName)
  POS_CASHIER_TAKE(currency)
  POS_CASHIER_TAKE(lines)
  POS_CASHIER_TAKE(categories)
  POS_CASHIER_TAKE(items)
  POS_CASHIER_TAKE(tables)
  POS_CASHIER_TAKE(selectedLineId)
  POS_CASHIER_TAKE(selectedCategoryId)
  POS_CASHIER_TAKE(rightMode)
  POS_CASHIER_TAKE(langCode)
  POS_CASHIER_TAKE(billAdjustmentMinor)
  POS_CASHIER_TAKE(billAdjustmentType)
  POS_CASHIER_TAKE(billAdjustmentRateBasisPoints)
  POS_CASHIER_TAKE(billAdjustmentReason)
  POS_CASHIER_TAKE(catalogStatus)
  POS_CASHIER_TAKE(catalogError)
  POS_CASHIER_TAKE(tableRefreshError)
  POS_CASHIER_TAKE(orderType)
  POS_CASHIER_TAKE(selectedTableId)
  POS_CASHIER_TAKE(selectedTableSessionId)
  POS_CASHIER_TAKE(selectedTableSessionPartyId)
  POS_CASHIER_TAKE(guestCount)
  POS_CASHIER_TAKE(menuSearchQuery)
  POS_CASHIER_TAKE(tableSearchQuery)
  POS_CASHIER_TAKE(tableAreaFilter)
  POS_CASHIER_TAKE(submitting)
  POS_CASHIER_TAKE(submissionRecoveryPending)
  POS_CASHIER_TAKE(loadedOrderFactsPending)
  POS_CASHIER_TAKE(loadedCouponVoidRecoveryPending)
  POS_CASHIER_TAKE(loadedCouponRedeemRecoveryPending)
  POS_CASHIER_TAKE(loadedPromotionCodeRecoveryPending)
  POS_CASHIER_TAKE(loadedMembershipRecoveryPending)
  POS_CASHIER_TAKE(loadedManualBenefitRecoveryPending)
  POS_CASHIER_TAKE(lastOrderNo)
  POS_CASHIER_TAKE(submitError)
  POS_CASHIER_TAKE(appendOrderId)
  POS_CASHIER_TAKE(appendOrderLabel)
  POS_CASHIER_TAKE(appendModeActive)
  POS_CASHIER_TAKE(loadedTableSessionPartyId)
  POS_CASHIER_TAKE(loadedOrderStatus)
  POS_CASHIER_TAKE(loadedOrderPaymentStatus)
  POS_CASHIER_TAKE(loadedOrderAppendLocked)
  POS_CASHIER_TAKE(loadedOrderKdsStatus)
  POS_CASHIER_TAKE(loadedOrderConfirmationPrint)
  POS_CASHIER_TAKE(loadedOrderTotalMinor)
  POS_CASHIER_TAKE(loadedOrderCharges)
  POS_CASHIER_TAKE(loadedBillId)
  POS_CASHIER_TAKE(loadedBillSplitMode)
  POS_CASHIER_TAKE(loadedBillTotalMinor)
  POS_CASHIER_TAKE(loadedBillPaidMinor)
  POS_CASHIER_TAKE(memberId)
  POS_CASHIER_TAKE(memberNo)
  POS_CASHIER_TAKE(memberName)
  POS_CASHIER_TAKE(memberTierCode)
  POS_CASHIER_TAKE(memberPointsBalance)
  POS_CASHIER_TAKE(memberBindingSource)
  POS_CASHIER_TAKE(memberCouponId)
  POS_CASHIER_TAKE(memberCouponName)
  POS_CASHIER_TAKE(memberCouponCode)
  POS_CASHIER_TAKE(promotionCode)
  POS_CASHIER_TAKE(promotionPreviewStatus)
  POS_CASHIER_TAKE(promotionPreviewDiscountMinor)
  POS_CASHIER_TAKE(promotionPreviewLabel)
  POS_CASHIER_TAKE(promotionPreviewError)
  POS_CASHIER_TAKE(promotionPreviewCount)
  POS_CASHIER_TAKE(previewCharges)
  POS_CASHIER_TAKE(appendPreview)
  POS_CASHIER_TAKE(appendPreviewStatus)
  POS_CASHIER_TAKE(appendPreviewError)
  POS_CASHIER_TAKE(taxPriceMode)
  POS_CASHIER_TAKE(taxMinor)
  POS_CASHIER_TAKE(taxDisclaimer)
  POS_CASHIER_TAKE(loadedOrderAdjustmentIds)
  POS_CASHIER_TAKE(loadedCouponPriceLineIds)
  POS_CASHIER_TAKE(selectingTableForNewTicket)
  POS_CASHIER_TAKE(pendingMenuItemIntent)
#undef POS_CASHIER_TAKE
  // `newOrderPreview` follows rule 3 below.

  // Rule 1.
  if (!change.selectedTableSessionPartyId &&
      (change.clearAppendTarget ||
       (change.selectedTableId && *change.selectedTableId != selectedTableId) ||
       (change.orderType && *change.orderType != orderType)))
    next.selectedTableSessionPartyId = 0;

  // The clears run after the copying above, so a flag beats a value given in the same change.
  if (change.clearSelectedLineId) next.selectedLineId.reset();
  if (change.clearBillAdjustmentReason) next.billAdjustmentReason.reset();

  // Leaving the loaded order implies these two clears, so they are folded into one flag each and
  // the blocks below need no second test for it.
  const bool clearMember = change.clearMember || change.clearAppendTarget;
  const bool clearPromotionPreview = change.clearPromotionPreview || change.clearAppendTarget;
  // The coupon goes whenever the member goes, but clearing the coupon alone keeps the member
  // linked.
  if (change.clearMemberCoupon || clearMember) {
    next.memberCouponId = 0;
    next.memberCouponName.clear();
    next.memberCouponCode.clear();
  }
  if (clearMember) {
    next.memberId = 0;
    next.memberNo.clear();
    next.memberName.clear();
    next.memberTierCode.clear();
    next.memberPointsBalance = 0;
    next.memberBindingSource.clear();
  }
  if (change.clearPromotionCode || change.clearAppendTarget) next.promotionCode.clear();
  // The tax fields and charges are reset together with the status. Otherwise dueMinor would still
  // add an exclusive tax that belonged to the dropped preview.
  if (clearPromotionPreview) {
    next.promotionPreviewStatus = CashierPromotionPreviewStatus::idle;
    next.promotionPreviewDiscountMinor = 0;
    next.promotionPreviewLabel.clear();
    next.promotionPreviewError.clear();
    next.promotionPreviewCount = 0;
    next.previewCharges.clear();
    next.taxPriceMode.clear();
    next.taxDisclaimer.clear();
    next.taxMinor = 0;
  }
  // Rule 2 and the flags that reset the append preview.
  if (change.clearAppendPreview || change.clearAppendTarget ||
      (change.appendModeActive && !*change.appendModeActive) ||
      (change.appendOrderId && *change.appendOrderId != appendOrderId) ||
      (change.lines && !change.lines->isSameList(lines))) {
    // This also discards an append preview given in the same change. New lines and the preview
    // calculated for them therefore need two copyWith calls, first the lines, then the preview
    // with its status.
    next.appendPreview.reset();
    next.appendPreviewStatus = CashierPromotionPreviewStatus::idle;
    next.appendPreviewError.clear();
  }
  if (change.clearOrderContextIntent) {
    // Here a given value has already been copied and is kept, so one change can drop the old
    // intent and set a new one.
    if (!change.selectingTableForNewTicket) next.selectingTableForNewTicket = false;
    if (!change.pendingMenuItemIntent) next.pendingMenuItemIntent.reset();
  }
  if (change.clearAppendTarget) {
    // With the id back at 0, isLoaded turns false and the ticket counts as a new one. The lines,
    // the chosen table and the bill adjustment are not touched here; the caller changes them
    // through their own fields.
    next.appendOrderId = 0;
    next.appendOrderLabel.clear();
    next.appendModeActive = false;
    next.loadedTableSessionPartyId = 0;
    next.loadedOrderStatus.clear();
    next.loadedOrderPaymentStatus.clear();
    next.loadedOrderAppendLocked = false;
    next.loadedOrderKdsStatus.clear();
    next.loadedOrderConfirmationPrint = {};
    // Zero would be read by dueMinor as a known total of nothing to pay, so the unknown value is
    // -1.
    next.loadedOrderTotalMinor = -1;
    next.loadedOrderCharges.clear();
    next.loadedBillId = 0;
    next.loadedBillSplitMode.clear();
    next.loadedBillTotalMinor = 0;
    next.loadedBillPaidMinor = 0;
    next.loadedOrderAdjustmentIds.clear();
    next.loadedCouponPriceLineIds.clear();
    // Left set, this flag would keep ticketEditLocked true and canSubmit false for the next
    // ticket.
    next.loadedOrderFactsPending = false;
    // Unlike under clearOrderContextIntent, a value given in the same change is overridden.
    next.selectingTableForNewTicket = false;
    next.pendingMenuItemIntent.reset();
  }
  // Rule 3.
  if (clearPromotionPreview ||
      (change.promotionPreviewStatus && !isValidPreview(*change.promotionPreviewStatus)))
    next.newOrderPreview.reset();
  else if (change.newOrderPreview)
    next.newOrderPreview = change.newOrderPreview;
  else if (change.lines)
    next.newOrderPreview.reset();
  return next;
}

// --- Lists and selection

QList<TicketLine> CashierState::pendingLines() const {
  QList<TicketLine> out;
  for (const TicketLine& line : lines)
    if (!line.isSubmittedSnapshot) out.push_back(line);
  return out;
}

QList<TicketLine> CashierState::submittedLines() const {
  QList<TicketLine> out;
  for (const TicketLine& line : lines)
    if (line.isSubmittedSnapshot) out.push_back(line);
  return out;
}

// An id that no longer matches a line falls back to the first line, just like no selection. The
// pointer is only good while this state lives and its lines stay unchanged.
const TicketLine* CashierState::selectedLine() const {
  if (lines.isEmpty()) return nullptr;
  if (selectedLineId) {
    for (const TicketLine& line : lines)
      if (line.id == *selectedLineId) return &line;
  }
  return &lines[0];
}

// The category and the search both have to match, so a search inside one category does not find
// items of another. A blank query filters nothing.
QList<MenuItem> CashierState::visibleItems() const {
  const QString query = posTrim(menuSearchQuery).toLower();
  const bool all = selectedCategoryId == QLatin1String("__all__");
  QList<MenuItem> out;
  for (const MenuItem& item : items) {
    if (!all && item.categoryKey != selectedCategoryId) continue;
    if (!query.isEmpty() && !lowerContains(item.name, query) &&
        !lowerContains(item.searchCode, query) && !lowerContains(item.productionName, query))
      continue;
    out.push_back(item);
  }
  return out;
}

// The area must equal the trimmed filter exactly, case included, while the search is
// case-insensitive and also looks in the area name.
QList<DiningTable> CashierState::visibleTables() const {
  const QString area = posTrim(tableAreaFilter);
  const QString query = posTrim(tableSearchQuery).toLower();
  QList<DiningTable> out;
  for (const DiningTable& table : tables) {
    if (!area.isEmpty() && table.areaName != area) continue;
    if (!query.isEmpty() && !lowerContains(table.name, query) && !lowerContains(table.key, query) &&
        !lowerContains(table.areaName, query))
      continue;
    out.push_back(table);
  }
  return out;
}

// --- Money

qint64 CashierState::subtotalMinor() const {
  qint64 sum = 0;
  for (const TicketLine& line : lines) sum = saturatingAdd(sum, line.subtotalMinor());
  return sum;
}

qint64 CashierState::giftMinor() const {
  qint64 sum = 0;
  for (const TicketLine& line : lines)
    if (line.isGift) sum = saturatingAdd(sum, line.subtotalMinor());
  return sum;
}

// A gift's own discount is left out because giftMinor already counts the gift's whole subtotal;
// adding both would count it twice.
qint64 CashierState::lineDiscountMinor() const {
  qint64 sum = 0;
  for (const TicketLine& line : lines)
    if (!line.isGift) sum = saturatingAdd(sum, line.discountMinor);
  return sum;
}

// Gifts are not included. The promotion's amount joins only while its status is valid, so a
// leftover amount from a failed preview has no effect.
qint64 CashierState::discountMinor() const {
  qint64 sum = saturatingAdd(lineDiscountMinor(), billAdjustmentMinor);
  if (isValidPreview(promotionPreviewStatus))
    sum = saturatingAdd(sum, promotionPreviewDiscountMinor);
  return sum;
}

// Needs a draft on a loaded order, a valid status and the stored preview itself. The money methods
// ask this first, because such a preview covers the ticket as a whole and replaces the local sums.
const CashierBenefitsPreview* CashierState::validAppendPreview() const {
  if (!hasAppendDraft() || !isValidPreview(appendPreviewStatus) || !appendPreview) return nullptr;
  return &*appendPreview;
}

const CashierBenefitsPreview* CashierState::validNewOrderPreview() const {
  if (isLoaded() || !isValidPreview(promotionPreviewStatus) || !newOrderPreview) return nullptr;
  // A line discount, gift or bill adjustment makes a preview without the "manual-v1" mark
  // unusable, since its total cannot be taken to include them. The callers then fall back to the
  // local sums.
  const bool manualBenefits = lineDiscountMinor() > 0 || giftMinor() > 0 || billAdjustmentMinor > 0;
  if (manualBenefits && newOrderPreview->manualQuoteVersion != QLatin1String("manual-v1"))
    return nullptr;
  return &*newOrderPreview;
}

// The sources exclude each other in this order, so a loaded order without a valid append preview
// keeps its own charges even if previewCharges is filled.
QList<LoadedOrderCharge> CashierState::ticketCharges() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->charges;
  if (isLoaded()) return loadedOrderCharges;
  if (isValidPreview(promotionPreviewStatus)) return previewCharges;
  return {};
}

// The sum of what the lines cost plus the charges, before the bill adjustment, the promotion
// discount and exclusive tax, which dueMinor applies.
qint64 CashierState::billableMinor() const {
  qint64 sum = 0;
  for (const TicketLine& line : lines) sum = saturatingAdd(sum, line.dueMinor());
  for (const LoadedOrderCharge& charge : ticketCharges())
    sum = saturatingAdd(sum, charge.amountMinor);
  return sum;
}

qint64 CashierState::ticketSubtotalMinor() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->subtotalMinor;
  return subtotalMinor();
}

// Without a preview, gifts are added to the discounts. A gift of 800, a discount of 150 on another
// line and a bill adjustment of 50 give 200 + 800 = 1000.
qint64 CashierState::ticketDiscountMinor() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->discountMinor;
  if (const CashierBenefitsPreview* preview = validNewOrderPreview()) return preview->discountMinor;
  return saturatingAdd(discountMinor(), giftMinor());
}

QString CashierState::ticketTaxPriceMode() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->taxPriceMode;
  return taxPriceMode;
}

qint64 CashierState::ticketTaxMinor() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->taxMinor;
  return taxMinor;
}

// The first source that applies wins: a valid preview, the open bill, the loaded order's payment
// state and total, and last the local sum. The order matters, as an append draft must show its
// preview rather than the old order's total.
qint64 CashierState::dueMinor() const {
  if (const CashierBenefitsPreview* preview = validAppendPreview()) return preview->totalMinor;
  if (const CashierBenefitsPreview* preview = validNewOrderPreview()) return preview->totalMinor;
  // A bill of 5000 with 2000 paid leaves 3000; an overpaid bill gives 0, not a negative amount.
  if (hasLoadedBill())
    return std::max<qint64>(0, subtractSaturating(loadedBillTotalMinor, loadedBillPaidMinor));
  // Reached only without a usable bill. It must precede the total, or a paid order would show its
  // full amount as still due.
  if (isViewingExistingOrder() && loadedOrderIsPaid()) return 0;
  if (isViewingExistingOrder() && loadedOrderTotalMinor >= 0) return loadedOrderTotalMinor;
  // With 2000 billable, a bill adjustment of 300, a valid promotion of 200 and an exclusive tax of
  // 150, the result is 2000 - 300 - 200 + 150 = 1650. In any other tax mode nothing is added.
  qint64 due = subtractSaturating(billableMinor(), billAdjustmentMinor);
  if (isValidPreview(promotionPreviewStatus))
    due = subtractSaturating(due, promotionPreviewDiscountMinor);
  if (taxPriceMode == QLatin1String("exclusive")) due = saturatingAdd(due, taxMinor);
  // The clamp comes last, so tax can still offset a discount larger than the billable amount
  // before the result is cut at 0.
  return std::max<qint64>(0, due);
}

// --- Predicates

bool CashierState::loadedBenefitRecoveryPending() const {
  return loadedCouponVoidRecoveryPending || loadedCouponRedeemRecoveryPending ||
         loadedPromotionCodeRecoveryPending || loadedMembershipRecoveryPending ||
         loadedManualBenefitRecoveryPending;
}

// Guards editing and settling. canSubmit deliberately tests the parts separately, because a
// pending submission recovery must lock edits yet still allow the submission to be sent again.
bool CashierState::ticketEditLocked() const {
  return submitting || submissionRecoveryPending || loadedOrderFactsPending ||
         loadedBenefitRecoveryPending();
}

bool CashierState::isViewingExistingOrder() const { return isLoaded() && !appendModeActive; }

bool CashierState::hasPendingLine() const {
  return std::any_of(lines.begin(), lines.end(),
                     [](const TicketLine& line) { return !line.isSubmittedSnapshot; });
}

bool CashierState::hasAppendDraft() const {
  return appendModeActive && isLoaded() && hasPendingLine();
}

bool CashierState::hasDraftOnlyTicket() const { return !isLoaded() && hasPendingLine(); }

// Adding to a loaded order never asks for a table. Otherwise a dine-in ticket without a table id
// of at least 1 does.
bool CashierState::needsTable() const {
  return (!appendModeActive || !isLoaded()) && orderType == QLatin1String("dine_in") &&
         selectedTableId < 1;
}

bool CashierState::hasPromotionCode() const { return !promotionCode.isEmpty(); }

bool CashierState::hasValidatedPromotionCode() const {
  return hasPromotionCode() && isValidPreview(promotionPreviewStatus);
}

// A line counts once even if it is both a gift and discounted. One gift line, a bill adjustment
// and a chosen coupon with an idle preview that counts 0 give 3.
qint64 CashierState::benefitCount() const {
  qint64 count = 0;
  for (const TicketLine& line : lines)
    if (line.isGift || line.discountMinor > 0) ++count;
  if (billAdjustmentMinor > 0) ++count;
  count = saturatingAdd(count, promotionPreviewCount);
  // Under a valid status only promotionPreviewCount speaks for the coupon, so it is not counted a
  // second time.
  if (memberCouponId >= 1 && !isValidPreview(promotionPreviewStatus)) ++count;
  return count;
}

bool CashierState::hasBenefits() const { return benefitCount() >= 1 || hasPromotionCode(); }

bool CashierState::awaitingNewOrderPreview() const {
  return hasDraftOnlyTicket() && !isValidPreview(promotionPreviewStatus);
}

bool CashierState::awaitingAppendPreview() const {
  return hasAppendDraft() && !validAppendPreview();
}

bool CashierState::canSubmit() const {
  if (!hasPendingLine() || submitting || loadedOrderFactsPending || loadedBenefitRecoveryPending())
    return false;
  // A pending recovery skips this check and the promotion code check below, so that a submission
  // already under way can be finished without a ready catalogue or a fresh preview.
  if (!submissionRecoveryPending && catalogStatus != CatalogStatus::ready) return false;
  // In append mode the loaded order must still accept more lines; if it was paid or its bill split
  // in the meantime, submission is refused.
  if (appendModeActive && isLoaded() && orderContinuation() != OrderContinuation::append)
    return false;
  // With a code entered, the valid preview is the last condition; a code still being checked or
  // rejected blocks the order.
  if (!submissionRecoveryPending && hasPromotionCode()) return hasValidatedPromotionCode();
  return true;
}

bool CashierState::loadedBillIsSplit() const {
  return isOneOf(loadedBillSplitMode, {"by_payer", "by_amount", "by_item", "by_orderer"});
}

bool CashierState::loadedOrderIsPaid() const {
  return isOneOf(loadedOrderPaymentStatus, {"paid", "partially_refunded", "refunded"});
}

bool CashierState::loadedOrderIsClosed() const {
  return isOneOf(loadedOrderStatus, {"voided", "cancelled", "rejected", "completed"});
}

// An empty payment status counts as unpaid, while a status outside the list blocks settlement.
bool CashierState::loadedOrderCanSettle() const {
  return !loadedOrderIsClosed() &&
         (loadedOrderPaymentStatus.isEmpty() ||
          isOneOf(loadedOrderPaymentStatus, {"unpaid", "partial", "partially_paid"}));
}

// Any other non-empty kitchen status, an unfamiliar one included, counts as waiting, which holds
// back canCompleteAndClearLoadedOrder.
bool CashierState::loadedOrderWaitingKds() const {
  return loadedOrderIsPaid() && !loadedOrderKdsStatus.isEmpty() &&
         !isOneOf(loadedOrderKdsStatus, {"not_sent", "ready", "served", "cancelled"});
}

// A bill with a total of 0 is not used, so dueMinor moves on to the order's payment status and
// total.
bool CashierState::hasLoadedBill() const {
  return isViewingExistingOrder() && loadedBillId > 0 && loadedBillTotalMinor > 0;
}

bool CashierState::loadedBillPartiallyPaid() const {
  return hasLoadedBill() && loadedBillPaidMinor > 0 && loadedBillPaidMinor < loadedBillTotalMinor;
}

bool CashierState::shouldPromptSplitSettlement() const {
  return loadedBillPartiallyPaid() && loadedBillIsSplit();
}

// False in append mode and without a loaded order, so false alone does not mean the price may
// change; canMutateLoadedOrderPrice adds that condition.
bool CashierState::loadedOrderPriceLocked() const {
  if (!isViewingExistingOrder()) return false;
  return (!loadedOrderPaymentStatus.isEmpty() &&
          loadedOrderPaymentStatus != QLatin1String("unpaid")) ||
         loadedBillPaidMinor >= 1 || loadedBillIsSplit() || loadedOrderAppendLocked;
}

bool CashierState::canMutateLoadedOrderPrice() const {
  return isViewingExistingOrder() && !ticketEditLocked() && !hasPendingLine() &&
         !loadedOrderPriceLocked();
}

// The block is worked out here without asking for the viewing mode, unlike loadedOrderPriceLocked,
// because canSubmit needs the answer in append mode too.
OrderContinuation CashierState::orderContinuation() const {
  if (!isLoaded()) return OrderContinuation::blocked;
  const bool appendBlocked = loadedOrderAppendLocked ||
                             (!loadedOrderPaymentStatus.isEmpty() &&
                              loadedOrderPaymentStatus != QLatin1String("unpaid")) ||
                             loadedBillPaidMinor > 0 || loadedBillIsSplit();
  // The party is the one recorded with the loaded order, not the one selected for the ticket, and
  // all three ids must be above 0.
  const bool partyOpen = orderType == QLatin1String("dine_in") && selectedTableId > 0 &&
                         selectedTableSessionId > 0 && loadedTableSessionPartyId > 0;
  return resolveOrderContinuation(appendBlocked, partyOpen, loadedOrderStatus);
}

bool CashierState::canAppendLoadedOrder() const {
  return canMutateLoadedOrderPrice() && orderContinuation() == OrderContinuation::append;
}

bool CashierState::shouldSettleExistingOrder() const {
  return isLoaded() && !appendModeActive && !hasPendingLine() && loadedOrderCanSettle();
}

// Only drafts that are not dine-in can be paid at once; mustSubmitDineInBeforeCheckout covers the
// dine-in ones that already have a table.
bool CashierState::canQuickSettleDraft() const {
  return hasDraftOnlyTicket() && orderType != QLatin1String("dine_in") && !needsTable();
}

bool CashierState::mustSubmitDineInBeforeCheckout() const {
  return hasDraftOnlyTicket() && orderType == QLatin1String("dine_in") && !needsTable();
}

bool CashierState::canSettleFromTicket() const {
  return !ticketEditLocked() && !(appendModeActive && isLoaded()) &&
         (shouldSettleExistingOrder() || canQuickSettleDraft());
}

// Narrower than canSettleFromTicket: a draft can be settled directly, but a split needs an
// existing order.
bool CashierState::canSplitFromTicket() const {
  return !ticketEditLocked() && !(appendModeActive && isLoaded()) && shouldSettleExistingOrder();
}

// Payment alone is not enough: the order must belong to a table party, hold no draft line and have
// nothing waiting in the kitchen.
bool CashierState::canCompleteAndClearLoadedOrder() const {
  return isViewingExistingOrder() && loadedTableSessionPartyId > 0 && !hasPendingLine() &&
         !loadedOrderWaitingKds() && loadedOrderIsPaid();
}

// --- Labels

QString CashierState::memberDisplayLabel() const {
  const QString name = posTrim(memberName);
  if (!name.isEmpty()) return name;
  return shortCashierMemberNumber(memberNo);
}

// "Lunch" with code "L10" reads "Lunch · L10". When name and code are equal the text appears once,
// and with only one of them present that one is shown.
QString CashierState::memberCouponDisplayLabel() const {
  const QString name = posTrim(memberCouponName);
  const QString code = posTrim(memberCouponCode);
  if (!name.isEmpty() && !code.isEmpty() && name != code)
    return name + QStringLiteral(" · ") + code;
  return name.isEmpty() ? code : name;
}

}  // namespace pos
