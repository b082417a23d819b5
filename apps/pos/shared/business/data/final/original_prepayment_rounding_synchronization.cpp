// A rounding counts as accepted only when the command rebuilt today from the verified rounding and
// its order's accepted dependencies is byte for byte the one captured before sending, and the
// service's receipt names exactly this rounding, its rounded completion and its credit note.
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_synchronization.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RoundingSyncJson = nlohmann::ordered_json;

constexpr qint64 kRoundingSyncValueBudget = 262144;

// Declared noreturn, so code after a failed check may dereference an optional or use the first row
// without a further branch.
[[noreturn]] void failRoundingSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Both sides go through the canonical encoder under one budget and their texts are compared. The
// own equality of ordered_json would depend on the order in which members were inserted.
bool sameRoundingSyncValue(const RoundingSyncJson& one, const RoundingSyncJson& other) {
  return fiscalCanonicalJson(one, kRoundingSyncValueBudget) ==
         fiscalCanonicalJson(other, kRoundingSyncValueBudget);
}

// The pairing of a captured request: exact, and equal to every value the caller gave.
OriginalRoundingSyncPairing capturedRoundingPairing(const QString& captured,
                                                    const OriginalRoundingSyncPairing& given) {
  const std::optional<RoundingSyncJson> capture = originalFinalCapturedRequest(captured);
  // Without a capture the version stays null, which is no string, so the single test below refuses
  // both a missing capture and one whose app_version is not text.
  const RoundingSyncJson version =
      capture ? fiscalMemberOrNull(capture->at("batch_body"), "app_version") : RoundingSyncJson();
  if (!capture || !version.is_string())
    failRoundingSync("Exact captured rounding request required");
  const OriginalRoundingSyncPairing found{*fiscalStrictInteger(capture->at("restaurant_id")),
                                          *fiscalStrictInteger(capture->at("terminal_id")),
                                          originalText(version)};
  // A value the caller left out agrees with whatever was captured. Given restaurant 7 alone, a
  // capture for restaurant 7 and terminal 2 passes, and one for restaurant 8 is refused.
  if ((given.restaurantId && given.restaurantId != found.restaurantId) ||
      (given.terminalId && given.terminalId != found.terminalId) ||
      (given.appVersion && given.appVersion != found.appVersion)) {
    failRoundingSync("Exact captured rounding request required");
  }
  // The captured values are returned rather than the given ones, so all three are set from here
  // on.
  return found;
}

}  // namespace

// The key is derived from the scope and the row's stored identity, with nothing drawn per attempt.
// A rebuild has to reach the same key, or its text could not equal the captured request.
QString OriginalPrepaymentRoundingSynchronization::roundingSyncBatchKey(
    const LocalFiscalScope& scope, const QString& operationKey, const QString& requestFingerprint) {
  return originalFinalSyncBatchKey("fiscal-prepayment-rounding-v1:", scope, operationKey,
                                   requestFingerprint);
}

void OriginalPrepaymentRoundingSynchronization::requireRoundingReader(
    const LocalFiscalScope& scope, const QString& staffNo) const {
  historyScope(scope);
  if (fiscal_.currentStaffNo() != staffNo) failRoundingSync("Rounding dependency reader changed");
}

// ---- The sync read

QCoro::Task<void> OriginalPrepaymentRoundingSynchronization::withRoundingSyncRead(
    LocalFiscalScope scope, QString operationKey, RoundingSyncAction action,
    OriginalRoundingSyncPairing pairing, PosTransaction* transaction) {
  // This function is no coroutine, so its parameters end when it returns the task. The body
  // therefore captures by value, and the closure holding those captures is moved into the
  // transaction call.
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, operationKey, action, pairing](PosTransaction& joined) -> QCoro::Task<void> {
    historyScope(scope);
    // Noted before the first suspension, so a change of employee during any later wait shows up
    // when the two are compared.
    const QString reader = fiscal_.currentStaffNo();
    validateFiscalReference(operationKey);
    auto reading = originalBusinessRows<POSBusinessOperation>(
        *database_, &joined, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scope.scopeKey(), operationKey});
    const std::vector<POSBusinessOperation> rows = co_await reading;
    // Both a missing row and a duplicate are refused. The size is tested first, so front() is not
    // reached on an empty result.
    if (rows.size() != 1 ||
        !OriginalPrepaymentRoundingApplications::isRoundingApplication(rows.front())) {
      failRoundingSync("Actual rounding application required");
    }
    const POSBusinessOperation row = rows.front();
    const std::optional<QString> captured = row.networkRequestJson;
    // The restaurant id alone decides whether a pairing counts as given. With no capture, a
    // pairing holding just a terminal id still takes this branch and builds no command.
    if (!captured && !pairing.restaurantId) {
      auto verifying = roundingApplications_.verifyRoundingApplication(scope, row, &joined);
      co_await verifying;
      historyScope(scope);
      // The action runs in the joined transaction, outside the order's dependency read. A null
      // read tells it that there is no command to hold anything against.
      auto acting = action(nullptr, joined);
      co_await acting;
      co_return;
    }
    // A capture outranks the caller's pairing: the pairing may confirm it but cannot replace any
    // of its values.
    const OriginalRoundingSyncPairing paired =
        captured ? capturedRoundingPairing(*captured, pairing) : pairing;
    // A captured pairing is complete, so this refusal concerns a first send with a partial
    // pairing, such as restaurant 7 without a terminal.
    if (!paired.restaurantId || !paired.terminalId || !paired.appVersion) {
      failRoundingSync("Rounding pairing required");
    }

    // The evidence has to come before the dependency read, because that read is opened with the
    // order key from its intent and the employee from its row.
    auto proving = roundingApplications_.roundingAppliedEvidence(scope, row, joined);
    const OriginalPrepaymentRoundingAppliedEvidence evidence = co_await proving;
    auto within = [this, scope, row = evidence.operation(), paired, captured, action,
                   reader](const OriginalMutationReadHandle& read) -> QCoro::Task<bool> {
      PosTransaction inner = read.transaction;
      // The evidence was gathered before the order's read was opened, so the rounding is verified
      // in full once more inside it. The command is built from this second result.
      auto verifying = roundingApplications_.verifyRoundingApplication(scope, row, &inner);
      const OriginalPrepaymentRoundingApplication application = co_await verifying;
      auto building = roundingSyncCommand(scope, application, *paired.restaurantId,
                                          *paired.terminalId, *paired.appVersion, inner);
      const OriginalPrepaymentRoundingSyncCommand command = co_await building;
      // Two comparisons guard the capture: the rebuilt text must equal it, and the row verified
      // just now must still carry the same text as the row loaded at the start. On a first send
      // there is no capture and neither applies.
      if (captured && (command.canonicalJson() != *captured ||
                       application.operation().networkRequestJson != captured)) {
        failRoundingSync("Captured rounding request changed");
      }
      // The employee is checked right before the action, since the waits above may have let
      // another one sign in, and again after it, since the action may wait too. A failure of the
      // second check surfaces as an exception even though the action has already run.
      requireRoundingReader(scope, reader);
      // This value lives in the coroutine's frame and the action receives its address, so an
      // action must copy out what it needs and not keep the pointer.
      const CurrentPrepaymentRoundingSyncRead current{command, application};
      auto acting = action(&current, inner);
      co_await acting;
      requireRoundingReader(scope, reader);
      co_return true;
    };
    // Whoever syncs or hands it over, the order is read as the rounding's employee recorded it.
    auto holding = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyReadOf(
        scope, evidence.intent().request().sourceOrderOperationKey(), evidence.operation().staffNo,
        std::move(within), &joined);
    co_await holding;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- The command

QCoro::Task<OriginalPrepaymentRoundingSyncCommand>
OriginalPrepaymentRoundingSynchronization::roundingSyncCommand(
    LocalFiscalScope scope, OriginalPrepaymentRoundingApplication application, qint64 restaurantId,
    qint64 terminalId, QString appVersion, PosTransaction& transaction) {
  // The pairing is checked before anything is read for the command, so a wrong restaurant,
  // terminal or version ends the build here.
  finalSynchronization_.requireFinalSyncPairing(scope, restaurantId, terminalId, appVersion,
                                                u"Original rounding client version required");
  const POSBusinessOperation& row = application.operation();
  const OriginalCashPrepaymentRoundingSource& source = application.plan().source();
  const RoundingSyncJson facts = source.facts();

  // A rounding source has no refunds: only its advances must be accepted first.
  const OriginalFinalSyncSource keys{
      source.sourceOrderOperationKey(),
      source.completionOperationKey(),
      source.orderNo(),
      source.shiftNo(),
      source.advanceOperationKeys(),
      fiscalMemberOrNull(facts, "completion_payload_sha256"),
      "Actual rounding source, completion or execution shift differs",
      row.staffNo};
  // This comes before the grant and the upload are read, so a dependency still pending stops the
  // build with nothing assembled.
  auto depending = finalSynchronization_.finalSyncDependencies(scope, keys, restaurantId,
                                                               terminalId, transaction);
  const OriginalFinalSyncDependencies found = co_await depending;

  auto granting =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  const QString fiscalKey = application.record().operationKey;
  auto uploading = fiscal_.records().originalUpload(scope, fiscalKey, &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;

  // One instant is derived from the row and used twice below, for the document and for the
  // operation inside it, so the two cannot disagree.
  const std::optional<std::string> at = originalFinalSyncInstant(row);
  if (!at) failRoundingSync("Exact original tax-only application required");
  const QString batchKey = roundingSyncBatchKey(scope, row.operationKey, row.requestFingerprint);
  const QString authorizationNo = grant.authorization().authorizationNo();
  // The authorization number comes from the grant verified above, and the batch key from the row's
  // operation key and fingerprint. Everything placed here must come out the same on a later
  // rebuild.
  RoundingSyncJson command = originalFinalSyncDocument(
      {scope, restaurantId, terminalId, found, authorizationNo, row, batchKey, appVersion, *at,
       originalZeroApplicationOperation(row, source.orderNo(), *at)});
  // These three members make the common document a rounding's. The contract name is the same one
  // the verification demands among the grant's offline protocols, and the digest ties the command
  // to the exact fiscal original.
  command["contract"] = fiscalUtf8(QString(kOfflinePrepaymentRoundingV1));
  command["fiscal_operation_key"] = fiscalUtf8(fiscalKey);
  command["original_sha256"] = fiscalUtf8(upload.originalSha256());
  // The command is kept as canonical text, the form in which it is compared with the capture.
  co_return OriginalPrepaymentRoundingSyncCommand(
      fiscalCanonicalJson(command, kOriginalFinalSyncCommandBudget));
}

// ---- The receipt

QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
OriginalPrepaymentRoundingSynchronization::readVerifiedPrepaymentRoundingReceipt(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  using Found = std::optional<OfflineOriginalPrepaymentRoundingReceipt>;
  // The action is held in a std::function that gets copied on its way into the read. A shared
  // pointer lets whichever copy runs write the result that is returned at the end.
  auto found = std::make_shared<Found>();
  RoundingSyncAction reading = [this, scope, operation, found](
                                   const CurrentPrepaymentRoundingSyncRead* read,
                                   PosTransaction& inner) -> QCoro::Task<void> {
    if (!read) {
      // With no capture, a receipt or the status ingested contradicts the row and is refused;
      // otherwise the answer is simply none. This test looks at the row the caller passed in,
      // while the path below uses the row verified inside the read.
      if (operation.finalReceiptJson || operation.status == QLatin1String("ingested")) {
        failRoundingSync("Rounding captured request missing");
      }
      co_return;
    }
    auto receiving = roundingReceiptFromCurrent(scope, *read, inner);
    *found = co_await receiving;
  };
  // The empty pairing means a command is rebuilt from a capture or not at all, so reading a
  // receipt cannot start a first send.
  auto syncing =
      withRoundingSyncRead(scope, operation.operationKey, std::move(reading), {}, transaction);
  co_await syncing;
  co_return *found;
}

// Receipt and status must agree. With neither a receipt nor the status ingested the result is
// none, one without the other raises, and with both the receipt goes through every check below
// before it is returned.
QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
OriginalPrepaymentRoundingSynchronization::roundingReceiptFromCurrent(
    LocalFiscalScope scope, CurrentPrepaymentRoundingSyncRead read, PosTransaction& transaction) {
  const POSBusinessOperation& row = read.application.operation();
  const bool ingested = row.status == QLatin1String("ingested");
  if (!row.finalReceiptJson) {
    if (ingested) failRoundingSync("Rounding receipt missing");
    co_return std::nullopt;
  }
  if (!ingested) failRoundingSync("Rounding receipt/status differs");
  const OfflineOriginalPrepaymentRoundingReceipt receipt =
      OfflineOriginalPrepaymentRoundingReceipt::fromStored(*row.finalReceiptJson);
  // The receipt is matched against the command first, because the marker below is derived from its
  // reference and would prove little for a receipt of another rounding.
  auto requiring = requireRoundingSyncReceipt(scope, read, receipt, transaction);
  co_await requiring;
  const POSFiscalRecord& record = read.application.record();
  // The marker is derived again from the record and the receipt's reference, then compared with
  // the text stored on the record. That way the business row and the fiscal record must point to
  // the same acceptance.
  const QString marker = originalFinalIngestionMarker(
      scope, record, std::optional<QString>(receipt.fiscalReceipt().receiptReference()));
  if (record.syncState != QLatin1String("ingested") || record.serverReceiptJson != marker) {
    failRoundingSync("Original rounding marker differs from exact final receipt");
  }
  historyScope(scope);
  std::optional<OfflineOriginalPrepaymentRoundingReceipt> accepted(receipt);
  co_return accepted;
}

QCoro::Task<void> OriginalPrepaymentRoundingSynchronization::requireRoundingSyncReceipt(
    LocalFiscalScope scope, CurrentPrepaymentRoundingSyncRead read,
    OfflineOriginalPrepaymentRoundingReceipt receipt, PosTransaction& transaction) {
  const RoundingSyncJson values = receipt.values();
  const POSBusinessOperation& row = read.application.operation();
  // The expected entries come from the rebuilt command, the row and the intent's request. The
  // receipt is held against them and contributes nothing to its own expectation.
  const RoundingSyncJson expected = originalFinalReceiptEntries(
      scope, read.command.values(), row, read.application.intent().request().values(),
      "rounded_final_consumption");
  if (!originalFinalReceiptMatches(values, expected, row)) {
    failRoundingSync("Rounding receipt identifies another original application");
  }
  // The digest is computed from the verified completion, not taken from the receipt. No digest
  // means there is no basis to compare with, which is an error rather than a pass.
  const std::optional<RoundingSyncJson> completion =
      originalZeroCompletionDigest(read.application.completion().completion());
  if (!completion) failRoundingSync("Actual rounded completion basis required");
  if (!sameRoundingSyncValue(fiscalMemberOrNull(values, "zero_completion"), *completion)) {
    failRoundingSync("Rounded completion receipt differs from original Go basis");
  }
  const POSFiscalRecord& record = read.application.record();
  if (!record.originalStorageReceiptJson) {
    failRoundingSync("Original rounding storage receipt missing");
  }
  // The upload is read again from the records here, so the receipt is compared with the present
  // original and not just with the digest inside the command.
  auto uploading = fiscal_.records().originalUpload(scope, record.operationKey, &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  // The fiscal part must fit three things at once: the invoice number, the upload and the receipt
  // kept when the original was stored.
  receipt.fiscalReceipt().requireOriginal(
      record.invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
}

QCoro::Task<void> OriginalPrepaymentRoundingSynchronization::requireAcceptedPrepaymentRounding(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // A missing capture and a row without a receipt end in the same error, so a caller sees one
  // condition for a rounding not yet accepted. Contradictory or mismatching data keeps the more
  // specific errors raised further down.
  RoundingSyncAction accepted = [this, scope](const CurrentPrepaymentRoundingSyncRead* read,
                                              PosTransaction& inner) -> QCoro::Task<void> {
    if (!read) failRoundingSync("Rounding application receipt requires recovery");
    auto receiving = roundingReceiptFromCurrent(scope, *read, inner);
    const std::optional<OfflineOriginalPrepaymentRoundingReceipt> receipt = co_await receiving;
    if (!receipt) failRoundingSync("Rounding application receipt requires recovery");
  };
  return withRoundingSyncRead(std::move(scope), std::move(operationKey), std::move(accepted), {},
                              transaction);
}

}  // namespace pos
