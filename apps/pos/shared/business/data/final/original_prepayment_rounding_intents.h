// The final-consumption controls of a scope read together: at most one per order, either a final
// cash settlement's or a prepayment rounding's, and the rounding controls a closing or a seal must
// find resolved. Nothing on this terminal prepares or applies a rounding: a rounding control is
// read (its exact restore, the request a rounding plan yields, an applied row matched against its
// verified application) and written only when a manager sets an unapplied one aside.
// May call: OriginalCashFinalPrepaymentIntents, OriginalPrepaymentRoundingApplications.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/final/original_final_control_row.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashFinalPrepaymentIntents;
class OriginalCashPrepaymentRoundingPlan;
class OriginalPrepaymentRoundingApplications;

class OriginalPrepaymentRoundingIntents : private LocalBusinessFacet {
 public:
  OriginalPrepaymentRoundingIntents(LocalBusinessFrame& frame,
                                    OriginalCashFinalPrepaymentIntents& cashFinalIntents,
                                    OriginalPrepaymentRoundingApplications& roundingApplications)
      : LocalBusinessFacet(frame),
        cashFinalIntents_(cashFinalIntents),
        roundingApplications_(roundingApplications) {}

  // ---- The control row ----

  // "prepayment-rounding-v1:" + scope fingerprint + ":" + the fingerprint of {operation_key}.
  static QString roundingIntentDedupe(const LocalFiscalScope& scope, const QString& operationKey);
  // The intent a rounding control row holds once every column is what the row must be: "uncertain"
  // in its preparation second, or, with `appliedAtUtc`, "succeeded" in that instant's second.
  // PosStateError "Original rounding control exceeds bounds" for a payload over 262144 UTF-8
  // bytes, the codec's errors next, then "Original rounding control requires exact recovery".
  static LocalPrepaymentRoundingIntent restoreRoundingIntent(
      const LocalFiscalScope& scope, const OriginalFinalControlRow& row,
      std::optional<FiscalInstant> appliedAtUtc = std::nullopt);
  // The intent of an exact row set aside under supervision: "failed" with the abandon's mark
  // (original_final_control_row.h) naming a manager other than the intent's employee,
  // `updated_at` the abandon's second and every other column as an open row holds it; else
  // PosStateError "Original rounding control requires exact recovery".
  static LocalPrepaymentRoundingIntent restoreAbandonedRoundingIntent(
      const LocalFiscalScope& scope, const OriginalFinalControlRow& row);
  // The request a plan yields under these keys, decoded strictly (its codec's errors).
  static OriginalPrepaymentRoundingIntentRequest roundingIntentRequest(
      const OriginalCashPrepaymentRoundingPlan& plan, const QString& fiscalOperationKey,
      const QString& operationKey);

  // ---- The checks ----

  // Passes while no open final cash control and no rounding control of the scope names the order
  // `orderNo` (a rounding set aside under supervision no longer holds its order) or uses
  // `operationKey` or `fiscalOperationKey` as one of its keys; PosStateError
  // "Recover the one existing final-consumption command" otherwise. Inside the caller's
  // transaction; writes nothing. With `ids`, only those control rows are read; `keptConflict`
  // names a row already proven to conflict, raised where the rows' order meets it.
  QCoro::Task<void> requireFinalControlSlotAvailable(
      LocalFiscalScope scope, std::optional<QString> fiscalOperationKey, QString operationKey,
      QString orderNo, PosTransaction& transaction,
      std::optional<std::vector<qint64>> ids = std::nullopt,
      std::optional<qint64> keptConflict = std::nullopt);
  // The checked intent of a rounding control row: an open or set-aside row's exact restore; an
  // applied one's
  // intent once its application verifies (PosStateError "Terminal rounding control has no actual
  // application" without one, "Terminal rounding control differs from its actual application"
  // when the row is not that intent's). Inside the caller's transaction.
  QCoro::Task<LocalPrepaymentRoundingIntent> verifiedRoundingControlRow(
      LocalFiscalScope scope, OriginalFinalControlRow row, PosTransaction& transaction);
  // Passes while every rounding control of the scope (of the shift `shiftNo`, when given) is
  // resolved: applied, or set aside under supervision; with `ids`, only the controls of those keys
  // are checked (the others were and are unchanged). The control rows it read. Inside the caller's
  // transaction; writes nothing.
  QCoro::Task<std::vector<OriginalFinalControlRow>> requireRoundingIntentsResolved(
      LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction& transaction,
      std::optional<std::vector<qint64>> ids = std::nullopt);

  // ---- The supervised abandon ----

  // The open rounding intent of `operationKey`, whoever prepared it. PosStateError "Only an
  // unapplied prepayment rounding intent may be abandoned" without a row or for an applied one;
  // OriginalFinalIntentAbandoned for one already set aside; the restore's errors. One
  // transaction; writes nothing.
  QCoro::Task<LocalPrepaymentRoundingIntent> abandonableRoundingIntent(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // Sets that intent aside under the supervision of `managerStaffNo` (verified by the caller):
  // its row becomes "failed" with the mark of the current employee and the manager and the time
  // in `updated_at`; nothing else changes. PosArgumentError "Supervising manager must not be the
  // requester" for the current employee or the intent's own. One transaction.
  QCoro::Task<LocalPrepaymentRoundingIntent> abandonPrepaymentRoundingIntent(
      LocalFiscalScope scope, QString operationKey, QString managerStaffNo,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<LocalPrepaymentRoundingIntent> abandonableIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           QString operationKey);
  QCoro::Task<LocalPrepaymentRoundingIntent> abandonIn(PosTransaction& transaction,
                                                       LocalFiscalScope scope, QString operationKey,
                                                       QString managerStaffNo);

  OriginalCashFinalPrepaymentIntents& cashFinalIntents_;
  OriginalPrepaymentRoundingApplications& roundingApplications_;
};

}  // namespace pos
