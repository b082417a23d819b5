// Everything the cashier screen shows and the cashier engine decides on, as one immutable
// value: the ticket's lines, the catalogue and tables, the order context, the loaded order and
// its bill, the member and benefits, the previews and the flags of work in progress. Derived
// values are computed on demand, never stored.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefits.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/dining_table.h"
#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/features/cashier/domain/order_continuation.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"

namespace pos {

// The positions are the values' indexes.
enum class CatalogStatus { none, loading, ready, error };
enum class CashierRightMode { menu, tables };

// The item to add once a table has been chosen for a new ticket.
struct PendingMenuItemIntent {
  QString itemId;
  ItemConfiguration configuration;
};

struct CashierStateChange;

struct CashierState {
  QString ticketNo;
  QString tableName = QStringLiteral("未选桌");
  QString currency = QStringLiteral("EUR");
  TicketLines lines;
  QList<MenuCategory> categories;
  QList<MenuItem> items;
  QList<DiningTable> tables;
  std::optional<QString> selectedLineId;
  QString selectedCategoryId;  // "__all__" selects every item
  CashierRightMode rightMode = CashierRightMode::menu;
  QString langCode;
  qint64 billAdjustmentMinor = 0;                        // within 0..the billable amount
  QString billAdjustmentType = QStringLiteral("fixed");  // "fixed", "percentage", "rounding"
  qint64 billAdjustmentRateBasisPoints = 0;
  std::optional<QString> billAdjustmentReason;
  CatalogStatus catalogStatus = CatalogStatus::none;
  QString catalogError;
  QString tableRefreshError;
  QString orderType = QStringLiteral("dine_in");  // or "takeaway"
  qint64 selectedTableId = 0;
  qint64 selectedTableSessionId = 0;
  qint64 selectedTableSessionPartyId = 0;
  qint64 guestCount = 1;
  QString menuSearchQuery;
  QString tableSearchQuery;
  QString tableAreaFilter;  // empty: all areas
  bool submitting = false;
  bool submissionRecoveryPending = false;
  bool loadedOrderFactsPending = false;
  bool loadedCouponVoidRecoveryPending = false;
  bool loadedCouponRedeemRecoveryPending = false;
  bool loadedPromotionCodeRecoveryPending = false;
  bool loadedMembershipRecoveryPending = false;
  bool loadedManualBenefitRecoveryPending = false;
  QString lastOrderNo;
  QString submitError;
  qint64 appendOrderId = 0;  // 0: no order loaded
  QString appendOrderLabel;
  bool appendModeActive = false;
  qint64 loadedTableSessionPartyId = 0;
  QString loadedOrderStatus;
  QString loadedOrderPaymentStatus;
  bool loadedOrderAppendLocked = false;
  QString loadedOrderKdsStatus;
  OrderConfirmationPrintSummary loadedOrderConfirmationPrint;
  qint64 loadedOrderTotalMinor = -1;  // -1: not known
  QList<LoadedOrderCharge> loadedOrderCharges;
  qint64 loadedBillId = 0;
  QString loadedBillSplitMode;
  qint64 loadedBillTotalMinor = 0;
  qint64 loadedBillPaidMinor = 0;
  qint64 memberId = 0;
  QString memberNo;
  QString memberName;
  QString memberTierCode;
  qint64 memberPointsBalance = 0;
  QString memberBindingSource;  // "pos_staff" when linked at the terminal
  qint64 memberCouponId = 0;
  QString memberCouponName;
  QString memberCouponCode;
  QString promotionCode;
  CashierPromotionPreviewStatus promotionPreviewStatus = CashierPromotionPreviewStatus::idle;
  qint64 promotionPreviewDiscountMinor = 0;
  QString promotionPreviewLabel;
  QString promotionPreviewError;
  qint64 promotionPreviewCount = 0;
  QList<LoadedOrderCharge> previewCharges;
  std::optional<CashierBenefitsPreview> newOrderPreview;
  std::optional<CashierBenefitsPreview> appendPreview;
  CashierPromotionPreviewStatus appendPreviewStatus = CashierPromotionPreviewStatus::idle;
  QString appendPreviewError;
  QString taxPriceMode;  // "exclusive": tax on top of prices
  qint64 taxMinor = 0;
  QString taxDisclaimer;
  QList<qint64> loadedOrderAdjustmentIds;
  QHash<qint64, qint64> loadedCouponPriceLineIds;
  bool selectingTableForNewTicket = false;
  std::optional<PendingMenuItemIntent> pendingMenuItemIntent;

  static CashierState initial(const QString& langCode,
                              const QString& currency = QStringLiteral("EUR"));

  // Given fields replace the current ones; the clear flags and three implicit rules of the
  // change apply (see CashierStateChange).
  CashierState copyWith(const CashierStateChange& change) const;

  // --- Lists and selection
  QList<TicketLine> pendingLines() const;    // draft lines, in order
  QList<TicketLine> submittedLines() const;  // snapshots of the loaded order, in order
  // The line with `selectedLineId`, else the first line; null without lines. Points into
  // this state's lines.
  const TicketLine* selectedLine() const;
  QList<MenuItem> visibleItems() const;
  QList<DiningTable> visibleTables() const;

  // --- Money, in minor units of `currency`
  qint64 subtotalMinor() const;
  qint64 giftMinor() const;
  qint64 lineDiscountMinor() const;
  qint64 discountMinor() const;
  // Null when there is none; points into this state.
  const CashierBenefitsPreview* validAppendPreview() const;
  const CashierBenefitsPreview* validNewOrderPreview() const;
  QList<LoadedOrderCharge> ticketCharges() const;
  qint64 billableMinor() const;
  qint64 ticketSubtotalMinor() const;
  qint64 ticketDiscountMinor() const;
  QString ticketTaxPriceMode() const;
  qint64 ticketTaxMinor() const;
  qint64 dueMinor() const;

  // --- Predicates
  bool isLoaded() const { return appendOrderId >= 1; }
  bool loadedBenefitRecoveryPending() const;
  bool ticketEditLocked() const;
  bool isViewingExistingOrder() const;
  bool hasPendingLine() const;
  bool hasAppendDraft() const;
  bool hasDraftOnlyTicket() const;
  bool needsTable() const;
  bool hasPromotionCode() const;
  bool hasValidatedPromotionCode() const;
  qint64 benefitCount() const;
  bool hasBenefits() const;
  bool awaitingNewOrderPreview() const;
  bool awaitingAppendPreview() const;
  bool canSubmit() const;
  bool loadedBillIsSplit() const;
  bool loadedOrderIsPaid() const;
  bool loadedOrderIsClosed() const;
  bool loadedOrderCanSettle() const;
  bool loadedOrderWaitingKds() const;
  bool hasLoadedBill() const;
  bool loadedBillPartiallyPaid() const;
  bool shouldPromptSplitSettlement() const;
  bool loadedOrderPriceLocked() const;
  bool canMutateLoadedOrderPrice() const;
  OrderContinuation orderContinuation() const;
  bool canAppendLoadedOrder() const;
  bool shouldSettleExistingOrder() const;
  bool canQuickSettleDraft() const;
  bool mustSubmitDineInBeforeCheckout() const;
  bool canSettleFromTicket() const;
  bool canSplitFromTicket() const;
  bool canCompleteAndClearLoadedOrder() const;

  // --- Labels
  QString memberDisplayLabel() const;
  QString memberCouponDisplayLabel() const;
};

// One optional per field of the state, plus the clear flags. Implicit rules:
// 1. `selectedTableSessionPartyId` not given becomes 0 on `clearAppendTarget`, on a new
//    `selectedTableId` or on a new `orderType`.
// 2. The append preview is reset (over given values) when `appendModeActive` is given false,
//    `appendOrderId` is given with a new value, or `lines` is given as another list object.
// 3. `newOrderPreview` is dropped on `clearAppendTarget`, `clearPromotionPreview` or a given
//    `promotionPreviewStatus` other than valid; else a given one is taken; else it is dropped
//    whenever `lines` is given.
struct CashierStateChange {
  std::optional<QString> ticketNo = std::nullopt;
  std::optional<QString> tableName = std::nullopt;
  std::optional<QString> currency = std::nullopt;
  std::optional<TicketLines> lines = std::nullopt;
  std::optional<QList<MenuCategory>> categories = std::nullopt;
  std::optional<QList<MenuItem>> items = std::nullopt;
  std::optional<QList<DiningTable>> tables = std::nullopt;
  std::optional<QString> selectedLineId = std::nullopt;
  std::optional<QString> selectedCategoryId = std::nullopt;
  std::optional<CashierRightMode> rightMode = std::nullopt;
  std::optional<QString> langCode = std::nullopt;
  std::optional<qint64> billAdjustmentMinor = std::nullopt;
  std::optional<QString> billAdjustmentType = std::nullopt;
  std::optional<qint64> billAdjustmentRateBasisPoints = std::nullopt;
  std::optional<QString> billAdjustmentReason = std::nullopt;
  std::optional<CatalogStatus> catalogStatus = std::nullopt;
  std::optional<QString> catalogError = std::nullopt;
  std::optional<QString> tableRefreshError = std::nullopt;
  std::optional<QString> orderType = std::nullopt;
  std::optional<qint64> selectedTableId = std::nullopt;
  std::optional<qint64> selectedTableSessionId = std::nullopt;
  std::optional<qint64> selectedTableSessionPartyId = std::nullopt;
  std::optional<qint64> guestCount = std::nullopt;
  std::optional<QString> menuSearchQuery = std::nullopt;
  std::optional<QString> tableSearchQuery = std::nullopt;
  std::optional<QString> tableAreaFilter = std::nullopt;
  std::optional<bool> submitting = std::nullopt;
  std::optional<bool> submissionRecoveryPending = std::nullopt;
  std::optional<bool> loadedOrderFactsPending = std::nullopt;
  std::optional<bool> loadedCouponVoidRecoveryPending = std::nullopt;
  std::optional<bool> loadedCouponRedeemRecoveryPending = std::nullopt;
  std::optional<bool> loadedPromotionCodeRecoveryPending = std::nullopt;
  std::optional<bool> loadedMembershipRecoveryPending = std::nullopt;
  std::optional<bool> loadedManualBenefitRecoveryPending = std::nullopt;
  std::optional<QString> lastOrderNo = std::nullopt;
  std::optional<QString> submitError = std::nullopt;
  std::optional<qint64> appendOrderId = std::nullopt;
  std::optional<QString> appendOrderLabel = std::nullopt;
  std::optional<bool> appendModeActive = std::nullopt;
  std::optional<qint64> loadedTableSessionPartyId = std::nullopt;
  std::optional<QString> loadedOrderStatus = std::nullopt;
  std::optional<QString> loadedOrderPaymentStatus = std::nullopt;
  std::optional<bool> loadedOrderAppendLocked = std::nullopt;
  std::optional<QString> loadedOrderKdsStatus = std::nullopt;
  std::optional<OrderConfirmationPrintSummary> loadedOrderConfirmationPrint = std::nullopt;
  std::optional<qint64> loadedOrderTotalMinor = std::nullopt;
  std::optional<QList<LoadedOrderCharge>> loadedOrderCharges = std::nullopt;
  std::optional<qint64> loadedBillId = std::nullopt;
  std::optional<QString> loadedBillSplitMode = std::nullopt;
  std::optional<qint64> loadedBillTotalMinor = std::nullopt;
  std::optional<qint64> loadedBillPaidMinor = std::nullopt;
  std::optional<qint64> memberId = std::nullopt;
  std::optional<QString> memberNo = std::nullopt;
  std::optional<QString> memberName = std::nullopt;
  std::optional<QString> memberTierCode = std::nullopt;
  std::optional<qint64> memberPointsBalance = std::nullopt;
  std::optional<QString> memberBindingSource = std::nullopt;
  std::optional<qint64> memberCouponId = std::nullopt;
  std::optional<QString> memberCouponName = std::nullopt;
  std::optional<QString> memberCouponCode = std::nullopt;
  std::optional<QString> promotionCode = std::nullopt;
  std::optional<CashierPromotionPreviewStatus> promotionPreviewStatus = std::nullopt;
  std::optional<qint64> promotionPreviewDiscountMinor = std::nullopt;
  std::optional<QString> promotionPreviewLabel = std::nullopt;
  std::optional<QString> promotionPreviewError = std::nullopt;
  std::optional<qint64> promotionPreviewCount = std::nullopt;
  std::optional<QList<LoadedOrderCharge>> previewCharges = std::nullopt;
  std::optional<CashierBenefitsPreview> newOrderPreview = std::nullopt;
  std::optional<CashierBenefitsPreview> appendPreview = std::nullopt;
  std::optional<CashierPromotionPreviewStatus> appendPreviewStatus = std::nullopt;
  std::optional<QString> appendPreviewError = std::nullopt;
  std::optional<QString> taxPriceMode = std::nullopt;
  std::optional<qint64> taxMinor = std::nullopt;
  std::optional<QString> taxDisclaimer = std::nullopt;
  std::optional<QList<qint64>> loadedOrderAdjustmentIds = std::nullopt;
  std::optional<QHash<qint64, qint64>> loadedCouponPriceLineIds = std::nullopt;
  std::optional<bool> selectingTableForNewTicket = std::nullopt;
  std::optional<PendingMenuItemIntent> pendingMenuItemIntent = std::nullopt;

  // Each wins over a value given for its fields, except where noted.
  bool clearSelectedLineId = false;
  bool clearBillAdjustmentReason = false;
  bool clearMemberCoupon = false;  // coupon id, name and code
  bool clearMember = false;        // the member's fields and the coupon
  bool clearPromotionCode = false;
  bool clearPromotionPreview = false;  // preview status to charges, the preview, tax fields
  bool clearAppendPreview = false;
  // Given values of the two intent fields are used instead.
  bool clearOrderContextIntent = false;
  // Leaves the loaded order: its facts and bill, the member, promotion code and previews, and
  // the order-context intent (even over given values).
  bool clearAppendTarget = false;
};

}  // namespace pos
