// An applied prepayment rounding, proven end to end before anything relies on it: the journal
// row's exact business original against its retained control and intent, the order still the same
// fully prepaid source, the core's rounding facts and rounded completion asked again, and the one
// zero-total fiscal record that belongs to it; and the workspace's view of a rounded order. Nothing
// here writes.
// May call: OriginalCashFinalPrepaymentApplications, OriginalCashFinalPrepaymentSources,
//   OriginalPrepaymentRoundingIntents.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_source.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class OriginalCashFinalPrepaymentApplications;
class OriginalCashFinalPrepaymentSources;

// A rounding as its verification found it; only the verification makes one.
class OriginalPrepaymentRoundingApplication {
 public:
  const POSBusinessOperation& operation() const { return operation_; }
  const LocalPrepaymentRoundingIntent& intent() const { return intent_; }
  const OriginalCashPrepaymentRoundingPlan& plan() const { return plan_; }
  const POSFiscalRecord& record() const { return record_; }
  const FiscalPrepaymentRoundedCompletion& completion() const { return completion_; }

 private:
  friend class OriginalPrepaymentRoundingApplications;
  OriginalPrepaymentRoundingApplication(POSBusinessOperation operation,
                                        LocalPrepaymentRoundingIntent intent,
                                        OriginalCashPrepaymentRoundingPlan plan,
                                        POSFiscalRecord record,
                                        FiscalPrepaymentRoundedCompletion completion)
      : operation_(std::move(operation)),
        intent_(std::move(intent)),
        plan_(std::move(plan)),
        record_(std::move(record)),
        completion_(std::move(completion)) {}

  POSBusinessOperation operation_;
  LocalPrepaymentRoundingIntent intent_;
  OriginalCashPrepaymentRoundingPlan plan_;
  POSFiscalRecord record_;
  FiscalPrepaymentRoundedCompletion completion_;
};

class OriginalPrepaymentRoundingApplications : private LocalBusinessFacet {
 public:
  OriginalPrepaymentRoundingApplications(
      LocalBusinessFrame& frame, OriginalCashFinalPrepaymentApplications& cashFinalApplications,
      OriginalCashFinalPrepaymentSources& cashFinalSources)
      : LocalBusinessFacet(frame),
        cashFinalApplications_(cashFinalApplications),
        cashFinalSources_(cashFinalSources) {}

  // Whether a journal row is a rounding: a "prepayment.apply" row whose payload's facts are an
  // object of kind "prepayment_rounding_adjustment". Reads nothing else; a payload that is not
  // JSON raises the reader's error.
  static bool isRoundingApplication(const POSBusinessOperation& row);
  // The intent's request with "control_payload_sha256" (of the intent's canonical text): the
  // facts of the rounding's journal row without its rounded completion marker.
  static nlohmann::ordered_json roundingApplicationRequest(
      const LocalPrepaymentRoundingIntent& intent);

  // The verified rounding of the key, or none without a journal row: one transaction (a
  // savepoint of the caller's). A row of the key that is no rounding fails the verification.
  // The employee signed in must be the rounding's (PosStateError "Recover the exact rounding
  // application as its original employee").
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>
  readPrepaymentRoundingApplication(LocalFiscalScope scope, QString operationKey,
                                    PosTransaction* transaction = nullptr);
  // The same read of history, for whoever reads the scope: the rounding proven as bound to the
  // employee whose row it is.
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>
  verifiedPrepaymentRoundingApplicationOf(LocalFiscalScope scope, QString operationKey,
                                          PosTransaction* transaction = nullptr);
  // The rounding of a journal row proven end to end as history (bound to the row's employee):
  // one transaction (a savepoint of the caller's), everything after the row's own evidence
  // inside the order's dependency read, anchored on the row's employee.
  QCoro::Task<OriginalPrepaymentRoundingApplication> verifyRoundingApplication(
      LocalFiscalScope scope, POSBusinessOperation row, PosTransaction* transaction = nullptr);
  // The row's exact original, 19 facts, retained intent, marker and signed purpose, on the
  // caller's handle; with `ownEmployee` the employee signed in must be the row's.
  QCoro::Task<OriginalPrepaymentRoundingAppliedEvidence> roundingAppliedEvidence(
      LocalFiscalScope scope, POSBusinessOperation row, PosTransaction& transaction,
      bool ownEmployee = false);
  // The rounding's fiscal record, once the rounding that names it verifies and holds this very
  // record (else PosStateError "Exact committed rounding application required for printing"):
  // one transaction, through the caller's when one is given.
  QCoro::Task<POSFiscalRecord> readPrepaymentRoundingFiscalPrintSource(
      LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction = nullptr);
  // The view of an order settled by the rounding of `row`, built from its verification (and, once
  // the row is "ingested", its verified receipt: PosStateError "Accepted rounding order requires
  // its exact final receipt" without one) by the final settlement's view. `staffNo` is the order's
  // as the caller gives it. Joins the caller's transaction; writes nothing.
  QCoro::Task<OriginalBusinessOrderView> roundingAppliedOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order, POSBusinessOperation row,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<OriginalPrepaymentRoundingApplication> verifyIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              POSBusinessOperation row,
                                                              bool ownEmployee = false);
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>> readApplication(
      LocalFiscalScope scope, QString operationKey, bool ownEmployee, PosTransaction* transaction);
  // The evidence against the order's source, the core and the fiscal record, inside the caller's
  // dependency read of the source order.
  QCoro::Task<OriginalPrepaymentRoundingApplication> verifyRoundingSource(
      LocalFiscalScope scope, OriginalPrepaymentRoundingAppliedEvidence evidence,
      OriginalMutationReadHandle read);

  OriginalCashFinalPrepaymentApplications& cashFinalApplications_;
  OriginalCashFinalPrepaymentSources& cashFinalSources_;
};

}  // namespace pos
