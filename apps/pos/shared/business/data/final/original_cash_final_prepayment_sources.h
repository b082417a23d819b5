// The final settlement of a completed prepaid order, read: every local record behind what the
// guest still owes gathered and cross-checked, and the quote the core's projection makes of it.
// May call: OriginalBusinessRead, OriginalCashDeliveryRecovery, OriginalCashPrepaymentRefunds,
//   OriginalCashPrepayments, OriginalFulfillmentSynchronization, OriginalOrderSynchronization,
//   OriginalPrepaidAdjustmentFinalSource.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalBusinessRead;
class OriginalCashDeliveryRecovery;
class OriginalCashPrepaymentRoundingSource;
class OriginalCashPrepaymentRefunds;
class OriginalCashPrepayments;
class OriginalFulfillmentSynchronization;
class OriginalOrderSynchronization;

// The journal row of an applied final-consumption act, as the sources read it back.
class OriginalFinalAppliedSource {
 public:
  explicit OriginalFinalAppliedSource(POSBusinessOperation operation)
      : operation_(std::move(operation)) {}
  virtual ~OriginalFinalAppliedSource() = default;
  const POSBusinessOperation& operation() const { return operation_; }

 private:
  POSBusinessOperation operation_;
};

// An applied cash final settlement: its retained intent and the application request rebuilt from
// it.
class OriginalCashFinalAppliedEvidence final : public OriginalFinalAppliedSource {
 public:
  OriginalCashFinalAppliedEvidence(POSBusinessOperation operation,
                                   LocalCashFinalPrepaymentIntent intent,
                                   OriginalCashFinalPrepaymentIntentRequest request)
      : OriginalFinalAppliedSource(std::move(operation)),
        intent_(std::move(intent)),
        request_(std::move(request)) {}
  const LocalCashFinalPrepaymentIntent& intent() const { return intent_; }
  const OriginalCashFinalPrepaymentIntentRequest& request() const { return request_; }

 private:
  LocalCashFinalPrepaymentIntent intent_;
  OriginalCashFinalPrepaymentIntentRequest request_;
};

// What the ordinary reader gathered: the snapshot the core projects and the facts (without the
// projection's fingerprint) as canonical text of at most 262144 bytes.
class OriginalCashFinalSourceEvidence {
 public:
  OriginalCashFinalSourceEvidence(FiscalCashFinalPrepaymentSnapshot snapshot,
                                  const nlohmann::ordered_json& facts);
  const FiscalCashFinalPrepaymentSnapshot& snapshot() const { return snapshot_; }
  nlohmann::ordered_json facts() const;
  // The consumed total plus the meal refunded less the advances paid.
  qint64 remainingMinor() const;

 private:
  FiscalCashFinalPrepaymentSnapshot snapshot_;
  QString facts_;
};

// An applied evidence, or none for the current sources.
using OriginalFinalApplied = std::shared_ptr<const OriginalFinalAppliedSource>;

class OriginalCashFinalPrepaymentSources : private LocalBusinessFacet {
 public:
  OriginalCashFinalPrepaymentSources(LocalBusinessFrame& frame, OriginalBusinessRead& businessRead,
                                     OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                                     OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
                                     OriginalCashPrepayments& cashPrepayments,
                                     OriginalFulfillmentSynchronization& fulfillmentSynchronization,
                                     OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        cashPrepayments_(cashPrepayments),
        fulfillmentSynchronization_(fulfillmentSynchronization),
        orderSynchronization_(orderSynchronization) {}

  // The current quote of the order of `source` settled on the open shift `shiftNo`: one
  // transaction inside the order's dependency read; nothing is written. Given `read`, the
  // dependency read joins that one, which must be of the same order.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readCashFinalPrepaymentQuote(
      LocalFiscalScope scope, QString shiftNo, QString source,
      PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readCashFinalPrepaymentQuote(
      LocalFiscalScope scope, QString shiftNo, QString source,
      const OriginalMutationReadHandle& read);
  // The quote of the order's records, inside the caller's dependency read: with `applied` read
  // back as the applied act left them, and with `readOnlyClosedShift` on that act's closed shift.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readCashFinalPrepaymentSource(
      LocalFiscalScope scope, QString shiftNo, QString source, OriginalFinalApplied applied,
      bool readOnlyClosedShift, OriginalMutationReadHandle read);
  // The same from the order's content (and its precise content, for an adjusted order).
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readCashFinalPrepaymentSourceFromContent(
      LocalFiscalScope scope, FiscalOriginalOrderContent content, OriginalFinalApplied applied,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise,
      bool readOnlyClosedShift, QString shiftNo, QString source, OriginalMutationReadHandle read);
  // Every local record of an ordinary completed prepaid order gathered and cross-checked, inside
  // the caller's transaction.
  QCoro::Task<OriginalCashFinalSourceEvidence> readOrdinaryCashFinalSourceEvidence(
      LocalFiscalScope scope, FiscalOriginalOrderContent content, OriginalFinalApplied applied,
      QString shiftNo, QString source, PosTransaction& transaction);
  // The rounding source of the order `source` settled on the shift `shiftNo`: one transaction
  // (nested in the caller's) inside the order's dependency read; with `applied` read back as the
  // applied rounding left it. PosStateError "Existing precise corrections require their own
  // rounding history" for an adjusted order, "Exact fully prepaid source without prior correction
  // required" unless the advances pay it exactly without a refund. Writes nothing.
  QCoro::Task<OriginalCashPrepaymentRoundingSource> readCashPrepaymentRoundingSource(
      LocalFiscalScope scope, OriginalFinalApplied applied, QString shiftNo, QString source,
      PosTransaction* transaction = nullptr);
  // The same inside the caller's dependency read of the order.
  QCoro::Task<OriginalCashPrepaymentRoundingSource> readCashPrepaymentRoundingSource(
      LocalFiscalScope scope, OriginalFinalApplied applied, QString shiftNo, QString source,
      const OriginalMutationReadHandle& read);
  // The shift still the executing employee's at the end of a read, then the scope admitted
  // again.
  QCoro::Task<void> requireCashFinalSourceReadEnd(LocalFiscalScope scope, QString shiftNo,
                                                  OriginalFinalApplied applied,
                                                  PosTransaction& transaction,
                                                  bool readOnlyClosedShift = false);

 private:
  // The current sources' read of the quote, as a dependency read runs it.
  using QuoteReadBody = std::function<QCoro::Task<OriginalCashFinalPrepaymentQuote>(
      const OriginalMutationReadHandle&)>;
  QuoteReadBody currentQuoteRead(LocalFiscalScope scope, QString shiftNo, QString source);
  // The scope admitted (only for history with an applied evidence, else for current work), then
  // both references checked: the opening of every source read.
  void admitFinalSourceRead(const LocalFiscalScope& scope, const QString& shiftNo,
                            const QString& source, const OriginalFinalApplied& applied) const;
  // The shift row of a read, and the staff number it must belong to.
  QCoro::Task<POSBusinessShift> executionShift(LocalFiscalScope scope, QString shiftNo,
                                               OriginalFinalApplied applied,
                                               bool readOnlyClosedShift, const char* otherStaff,
                                               PosTransaction& transaction);
  // One refund of an advance's history as the snapshot and the facts take it.
  struct CountedRefund {
    QString operationKey;
    nlohmann::ordered_json map;
  };
  // The rounding source's read, as a dependency read runs it.
  using RoundingSourceBody = std::function<QCoro::Task<OriginalCashPrepaymentRoundingSource>(
      const OriginalMutationReadHandle&)>;
  RoundingSourceBody roundingSourceBody(LocalFiscalScope scope, OriginalFinalApplied applied,
                                        QString shiftNo, QString source);
  QCoro::Task<OriginalCashPrepaymentRoundingSource> roundingSourceIn(
      LocalFiscalScope scope, OriginalFinalApplied applied, QString shiftNo, QString source,
      OriginalMutationReadHandle read);
  QCoro::Task<CountedRefund> countedRefund(LocalFiscalScope scope, POSBusinessRefund refund,
                                           POSBusinessOperation completion,
                                           PosTransaction& transaction);

  OriginalBusinessRead& businessRead_;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalCashPrepayments& cashPrepayments_;
  OriginalFulfillmentSynchronization& fulfillmentSynchronization_;
  OriginalOrderSynchronization& orderSynchronization_;
};

}  // namespace pos
