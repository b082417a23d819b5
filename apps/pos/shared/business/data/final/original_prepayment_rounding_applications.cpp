// The recognition of a rounding row and the reads built on the rounding's verification: by key,
// and the fiscal record a print of the rounding uses.
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"

#include <functional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Reads a rounding back by its journal key or by the fiscal record that names it, and returns it
// only after verification. The keyed reads share readApplication and differ in one flag, whether
// the signed-in employee must be the rounding's own. That read and verifyRoundingApplication meet
// in verifyIn, which first proves the row's own evidence and then checks the source inside the
// order's dependency read. The print read goes the other way, from record to rounding, and
// compares the two records. The public reads run their body through database_->transaction, so a
// caller's transaction is handed on.
QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>
OriginalPrepaymentRoundingApplications::readPrepaymentRoundingApplication(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return readApplication(std::move(scope), std::move(operationKey), true, transaction);
}

// Passes false for ownEmployee, so a control check can prove a rounding that another employee
// applied.
QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>
OriginalPrepaymentRoundingApplications::verifiedPrepaymentRoundingApplicationOf(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return readApplication(std::move(scope), std::move(operationKey), false, transaction);
}

QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>
OriginalPrepaymentRoundingApplications::readApplication(LocalFiscalScope scope,
                                                        QString operationKey, bool ownEmployee,
                                                        PosTransaction* transaction) {
  // The closure holds copies because readApplication is not a coroutine: its parameters are gone
  // once it returns the task, while the body may still be suspended.
  std::function<QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>>(PosTransaction&)>
      body = [this, scope, operationKey, ownEmployee](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalPrepaymentRoundingApplication>> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    // The lookup filters on scope and key alone, not on the kind of row, so a row of another kind
    // reaches the verification instead of reading as absent.
    auto finding = originalBusinessRows<POSBusinessOperation>(
        *database_, &joined, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scope.scopeKey(), operationKey});
    const std::vector<POSBusinessOperation> rows = co_await finding;
    // A missing row is an empty answer, not an error; callers that need the rounding raise their
    // own.
    if (rows.empty()) co_return std::nullopt;
    auto verifying = verifyIn(joined, scope, rows.front(), ownEmployee);
    OriginalPrepaymentRoundingApplication application = co_await verifying;
    co_return application;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaymentRoundingApplication>
OriginalPrepaymentRoundingApplications::verifyRoundingApplication(LocalFiscalScope scope,
                                                                  POSBusinessOperation row,
                                                                  PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalPrepaymentRoundingApplication>(PosTransaction&)> body =
      [this, scope, row](PosTransaction& joined) { return verifyIn(joined, scope, row); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalPrepaymentRoundingApplication> OriginalPrepaymentRoundingApplications::verifyIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation row,
    bool ownEmployee) {
  // The evidence has to come first: it yields the source order's key and the staff number that the
  // dependency read below is opened with.
  auto proving = roundingAppliedEvidence(scope, row, transaction, ownEmployee);
  OriginalPrepaymentRoundingAppliedEvidence evidence = co_await proving;
  const OriginalPrepaymentRoundingIntentRequest request = evidence.intent().request();
  std::function<QCoro::Task<OriginalPrepaymentRoundingApplication>(
      const OriginalMutationReadHandle&)>
      body = [this, scope, evidence](const OriginalMutationReadHandle& read) {
        return verifyRoundingSource(scope, evidence, read);
      };
  // The order is read as the rounding's employee recorded it, whoever reads it now.
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyReadOf(
      scope, request.sourceOrderOperationKey(), evidence.intent().staffNo(), std::move(body),
      &transaction);
  OriginalPrepaymentRoundingApplication application = co_await reading;
  co_return application;
}

QCoro::Task<POSFiscalRecord>
OriginalPrepaymentRoundingApplications::readPrepaymentRoundingFiscalPrintSource(
    LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, fiscalOperationKey](PosTransaction& joined) -> QCoro::Task<POSFiscalRecord> {
    historyScope(scope);
    // The record is verified before its sourceFactReference is used as the rounding's operation
    // key.
    auto verifying = fiscal_.records().verifyOriginal(scope, fiscalOperationKey, &joined);
    const POSFiscalRecord record = co_await verifying;
    // This is the read bound to the signed-in employee, so a print is refused to anyone but the
    // rounding's own employee.
    auto reading = readPrepaymentRoundingApplication(scope, record.sourceFactReference, &joined);
    const std::optional<OriginalPrepaymentRoundingApplication> application = co_await reading;
    // Finding a rounding is not enough: key, content fingerprint and record hash must all match,
    // so a rounding that holds a different record fails like a missing one.
    if (!application || application->record().operationKey != record.operationKey ||
        application->record().contentFingerprint != record.contentFingerprint ||
        application->record().recordHash != record.recordHash) {
      throw PosStateError(
          QStringLiteral("Exact committed rounding application required for printing"));
    }
    // The scope is checked again after the awaits, so the record is not returned if the scope
    // stopped passing meanwhile.
    historyScope(scope);
    co_return record;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
