// The verified views of one original order that the original workspace and the closing checks
// show. A view is only built from rows that passed every check; its lists are fixed copies.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// One cash refund of an order.
struct OriginalBusinessRefundView {
  QString refundNo;
  QString refundOperationKey;
  QString shiftNo;
  qint64 mealAmountMinor = 0;
  qint64 tipAmountMinor = 0;
  // The refund's journal row has no final receipt yet.
  bool syncPending = false;
  // Absent when no delivery was recorded.
  std::optional<OriginalCashDeliveryAction> cashDeliveryAction;
};

// What remains refundable of one invoice line of an ordinary cash payment.
struct OriginalBusinessRefundLineView {
  QString lineKey;
  QString description;
  qint64 remainingQuantity = 0;
  qint64 remainingAmountMinor = 0;
};

// One advance payment of an order paid in advance.
struct OriginalBusinessCashPrepaymentView {
  QString paymentNo;
  QString shiftNo;
  qint64 occurredAtMillis = 0;
  qint64 amountMinor = 0;
  qint64 tipMinor = 0;
  qint64 refundedMealMinor = 0;
  qint64 refundedTipMinor = 0;
};

// The fields of an order view, in the order the view lists them.
struct OriginalBusinessOrderViewFields {
  explicit OriginalBusinessOrderViewFields(LocalFiscalScope fiscalScope)
      : scope(std::move(fiscalScope)) {}

  // The columns of the order and its bill that the view repeats.
  void takeOrderAndBill(const POSBusinessOrder& order, const POSBusinessBill& bill);

  LocalFiscalScope scope;
  QString orderNo;
  QString billNo;
  QString shiftNo;
  QString sourceOperationKey;
  QString orderType;
  QString currency;
  QString status;
  qint64 orderVersion = 0;
  qint64 billVersion = 0;
  qint64 totalMinor = 0;
  qint64 paidMinor = 0;
  qint64 refundedMinor = 0;
  std::optional<QString> readyOperationKey;
  std::optional<QString> completeOperationKey;
  // The "payment.cash" row of an ordinary cash payment and its facts' expected_version.
  std::optional<QString> cashOperationKey;
  std::optional<qint64> cashExpectedVersion;
  std::optional<POSBusinessPayment> payment;
  qint64 refundedTipMinor = 0;
  QList<OriginalBusinessRefundLineView> refundLines;
  QList<OriginalBusinessRefundView> refunds;
  QList<OriginalBusinessCashPrepaymentView> cashPrepayments;
  // Present when the order's mutation content was read.
  std::optional<qint64> revision;
  std::optional<QString> contentSha256;
  // The order's last mutation; absent without mutations.
  std::optional<QString> headOperationKey;
  QList<OriginalOrderMutationLineView> mutationLines;
  // Any journal row behind the view has no final receipt yet.
  bool syncPending = false;
};

// One verified original order.
class OriginalBusinessOrderView {
 public:
  // The invoice snapshot is only proven to have a canonical form within 98304 bytes (the fiscal
  // writer's PosStateError otherwise); it is not kept.
  OriginalBusinessOrderView(OriginalBusinessOrderViewFields fields,
                            const nlohmann::ordered_json& invoiceSnapshot);

  const OriginalBusinessOrderViewFields& fields() const { return fields_; }
  const LocalFiscalScope& scope() const { return fields_.scope; }
  const QString& orderNo() const { return fields_.orderNo; }
  const QString& billNo() const { return fields_.billNo; }
  const QString& shiftNo() const { return fields_.shiftNo; }
  const QString& status() const { return fields_.status; }
  const QList<OriginalBusinessRefundView>& refunds() const { return fields_.refunds; }
  const QList<OriginalBusinessCashPrepaymentView>& cashPrepayments() const {
    return fields_.cashPrepayments;
  }
  bool syncPending() const { return fields_.syncPending; }

  bool cancelled() const;
  // Any refund whose cash delivery is not confirmed; a refund without a recorded delivery counts
  // as a legacy unknown one.
  bool deliveryPending() const;

 private:
  OriginalBusinessOrderViewFields fields_;
};

// One line per root line of the state: its keys, the name of the draft item with the same keys
// (else the line key) and its active quantity, a whole number (PosTypeError otherwise).
QList<OriginalOrderMutationLineView> originalOrderMutationLines(
    const FiscalOriginalOrderMutationState& state);

// The canonical budget of an order's invoice snapshot in a view.
inline constexpr qint64 kOriginalOrderViewInvoiceBudget = 98304;

}  // namespace pos
