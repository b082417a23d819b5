// The cash delivery archive's sources: the service's receipt of a refund of any employee once its
// stored command renders again byte for byte, and the accepted opening of a shift of any
// employee with its captured command rendered again. Nothing here writes.
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_archive_source.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RefundSyncJson = nlohmann::ordered_json;

}  // namespace

// Proves the receipt instead of trusting the stored text: the refund row, its final state, the
// captured command, the dependencies and a fresh rendering must agree before the receipt is
// parsed. An empty result has one meaning, no final receipt yet; a mismatch ends in an error.
QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
OriginalCashDeliveryArchiveSource::readCashDeliveryRefundReceipt(
    LocalFiscalScope scope, QString refundOperationKey, std::function<bool()> isCurrent,
    std::function<void(const QString&)> sourceStaff, qint64 restaurantId, qint64 terminalId,
    PosTransaction* transaction) {
  const QString reader = fiscal_.currentStaffNo();
  // Captures are by value because this function hands back the task without awaiting it, so its
  // parameters may be gone while the body still runs.
  std::function<QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>(PosTransaction&)>
      body = [this, scope, refundOperationKey, isCurrent, sourceStaff, restaurantId, terminalId,
              reader](PosTransaction& joined)
      -> QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> {
    // Shared, because the guard below is copied when handed on: each copy sees the staff number
    // set later. It is empty until the operation row has been read, so the first check reports
    // nobody.
    auto known = std::make_shared<std::optional<QString>>();
    const OriginalCashRefundSynchronization::OriginalRefundGuard archiveCheck =
        [this, scope, reader, isCurrent, sourceStaff, known] {
          this->scope(scope);
          // An empty `isCurrent` counts as no longer current; testing it first also avoids calling
          // an empty function.
          if (fiscal_.currentStaffNo() != reader || !isCurrent || !isCurrent()) {
            failRefundSync("Current cash archive source reader changed");
          }
          // Runs on each check, so `sourceStaff` can receive the same number several times and
          // must tolerate repeats.
          if (*known && sourceStaff) sourceStaff(**known);
        };
    archiveCheck();
    money(RefundSyncJson(restaurantId), true);
    money(RefundSyncJson(terminalId), true);
    validateFiscalReference(refundOperationKey);

    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), refundOperationKey);
    const POSBusinessOperation operation = co_await reading;
    *known = operation.staffNo;
    archiveCheck();
    // The source form of the proof is used, as for a colleague's refund in the pending walk, since
    // the reader need not be the employee who made it.
    auto verifying = localCashRefund_.verifiedRefundSource(scope, operation, true, &joined);
    const POSBusinessRefund refund = co_await verifying;
    *known = refund.staffNo;
    archiveCheck();

    requireRefundFinalState(operation);
    if (!operation.finalReceiptJson) {
      archiveCheck();
      co_return std::nullopt;
    }
    // With a receipt but no captured command there is nothing to compare, so this is an error and
    // not the empty answer above.
    if (!operation.networkRequestJson) failRefundSync("Original accepted refund command missing");
    const std::optional<RefundSyncJson> capture =
        canonicalOriginalObject(*operation.networkRequestJson, kOriginalCashRefundCommandBudget);
    // The rendering below reads both members with at(), which relies on this test having found
    // them.
    if (!capture || !originalMember(*capture, "batch_body").is_object() ||
        !originalMember(capture->at("batch_body"), "app_version").is_string()) {
      failRefundSync("Original captured refund command changed");
    }

    auto depending = cashRefundSynchronization_.readOriginalRefundDependencies(
        scope, operation, restaurantId, terminalId,
        OriginalCashRefundSynchronization::OriginalRefundAccess::historical, archiveCheck, &joined);
    const OriginalCashRefundSynchronization::OriginalRefundDependencies dependencies =
        co_await depending;
    // A refund without a correction passes. One with a correction waits until that is stored and
    // ingested, which is reported as pending, not as a changed record.
    if (dependencies.correction &&
        (!dependencies.correctionStored ||
         dependencies.correction->syncState != QLatin1String("ingested"))) {
      refundDependenciesPending();
    }
    // The app version comes from the capture, not from the running program: a command captured
    // under one version and rendered under the next would differ in that member alone and fail the
    // comparison.
    const OriginalCashRefundSyncCommand rendered =
        cashRefundSynchronization_.renderOriginalRefundDependencies(
            scope, operation, dependencies, restaurantId, terminalId,
            originalText(capture->at("batch_body").at("app_version")));
    // Compared as text, so a different member order counts as a change even when the values are
    // equal.
    if (rendered.canonicalJson() != *operation.networkRequestJson) {
      failRefundSync("Original accepted refund captured bytes changed");
    }
    const OfflineOriginalCashRefundReceipt receipt =
        OfflineOriginalCashRefundReceipt::fromStored(*operation.finalReceiptJson);
    auto checking = cashRefundSynchronization_.verifyCashRefundReceipt(scope, rendered, operation,
                                                                       receipt, &joined);
    co_await checking;
    // The sign-in may have changed while the receipt check was suspended; without this last check
    // the result could reach another reader.
    archiveCheck();
    std::optional<OfflineOriginalCashRefundReceipt> verified = receipt;
    co_return verified;
  };
  return database_->transaction(transaction, std::move(body));
}

// Finds the opening by the shift number in its payload, then renders its command from the shift
// row and the opening's grant and checks the receipt against that. It opens no transaction itself,
// so a caller who needs all reads in one view passes its own.
QCoro::Task<OriginalCashDeliveryArchiveSource::OriginalCashArchiveOpening>
OriginalCashDeliveryArchiveSource::cashArchiveOpeningSource(LocalFiscalScope scope, QString shiftNo,
                                                            qint64 restaurantId, qint64 terminalId,
                                                            PosTransaction* transaction) {
  this->scope(scope);
  validateFiscalReference(shiftNo);
  const QString scopeKey = scope.scopeKey();
  auto listing = originalBusinessRows<POSBusinessOperation>(
      *database_, transaction,
      QStringLiteral("WHERE scope_key = ? AND operation_type = 'shift.open' ORDER BY "
                     "operation_sequence"),
      {scopeKey});
  const std::vector<POSBusinessOperation> openings = co_await listing;
  std::vector<QString> matching;
  for (const POSBusinessOperation& row : openings) {
    std::optional<RefundSyncJson> body;
    // An unreadable payload is skipped so that it cannot block the search for another shift; if it
    // belonged to the wanted shift, the count below fails.
    try {
      body = readFiscalJson(row.payloadJson);
    } catch (const PosError&) {
      body = std::nullopt;
    }
    if (body &&
        isOriginalTextValue(originalMember(originalMember(*body, "facts"), "shift_no"), shiftNo)) {
      matching.push_back(row.operationKey);
    }
  }
  // Exactly one match is accepted: with 0 there is no source, and with 2 any choice would be
  // arbitrary.
  if (matching.size() != 1) failRefundSync("Original execution opening is missing or ambiguous");

  auto reading =
      shiftSynchronization_.readOriginalShiftSourceOperation(scope, matching.front(), transaction);
  const POSBusinessOperation opening = co_await reading;
  // The last two tests also protect the dereferences of the request and the receipt below.
  if (opening.operationType != QLatin1String("shift.open") ||
      opening.status != QLatin1String("shift_imported") || !opening.finalReceiptJson ||
      !opening.networkRequestJson) {
    refundDependenciesPending();
  }
  // The false flag does not demand an open shift, so the opening stays provable after closing.
  auto shifting = shift(scope, shiftNo, false, transaction);
  const POSBusinessShift local = co_await shifting;
  auto authorizing =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, opening, transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  OriginalShiftSyncCommand command = shiftSynchronization_.renderOriginalShiftCommand(
      scope, opening, local, restaurantId, terminalId, grant.authorization().authorizationNo(),
      std::nullopt);
  if (command.canonicalJson() != *opening.networkRequestJson) {
    failRefundSync("Original execution opening captured bytes changed");
  }
  auto receipt = std::make_shared<const OfflineOriginalShiftReceipt>(
      OfflineOriginalShiftReceipt::fromStored(*opening.finalReceiptJson));
  OriginalShiftSynchronization::verifyOriginalShiftReceipt(scope, command, *receipt);
  this->scope(scope);
  // The command is moved only here, after the comparison and the receipt check have used it.
  OriginalCashArchiveOpening found{std::move(command), std::move(receipt)};
  co_return found;
}

}  // namespace pos
