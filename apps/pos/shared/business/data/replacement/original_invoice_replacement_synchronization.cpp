// Handing an issued local F3 to the service: the one request rebuilt entirely from the local
// records and the pairing, a stored capture proven to rebuild byte for byte, the service's final
// receipt proven against exactly these facts, and its acceptance recorded on the F3, the row and
// the queue row in one transaction. Nothing here writes the capture: a sender stores the text
// the builder returns.
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"

#include <QDateTime>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/original_correction_receipt_read.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using F3SyncJson = nlohmann::ordered_json;

// These bounds go with the request built below: the payload digest, the operation payload and the
// cash sale's stored capture each get their own, apart from the bound on the finished F3 capture.
constexpr qint64 kF3PayloadDigestBudget = 524288;
constexpr qint64 kF3OperationPayloadBudget = 1048576;
constexpr qint64 kF3CashCaptureBudget = 262144;
constexpr qsizetype kCorrectionAppVersionMax = 40;

const char* const kF3SessionChanged = "Current F3 sync session changed";
const char* const kF3QueueDiffers = "Original F3 queue identity differs";

// The text is read as Latin-1, so messages must stay within it. Because this does not return,
// callers may dereference an optional straight after the check that ends here.
[[noreturn]] void failF3Sync(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Thrown as its own error type, not as PosStateError, so a caller can tell "the cash sale or a
// stored receipt is not there yet" from records that contradict each other.
[[noreturn]] void f3SourcePending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OriginalInvoiceReplacementPending,
      QStringLiteral("Original F3 source is not finally accepted yet"));
}

// The callback is asked anew at each call, since the session can change while the accept is
// suspended. The accept asks at its start, just before its first write and after its readback.
void requireF3Session(const std::function<bool()>& isCurrent) {
  if (!isCurrent()) failF3Sync(kF3SessionChanged);
}

// LIMIT 2 is enough to tell one match from none or several without reading them all; the caller
// must test for exactly one. The column name is joined into the SQL, so pass a fixed name and
// leave variable data to the bound value.
std::vector<POSLocalQueueItem> f3QueueRows(PosSqlConnection& c, const QString& column,
                                           const PosSqlValue& value) {
  return c.selectRows<POSLocalQueueItem>(
      QStringLiteral("WHERE ") + column + QStringLiteral(" = ? LIMIT 2"), {value});
}

// The statement's WHERE must name the state the caller read earlier. If the row has changed since,
// the count is 0 instead of 1 and this throws, which is how a stale write is noticed. The
// statement and its values are copied into the step, so it does not depend on the caller's
// variables.
QCoro::Task<void> updateOneF3Row(PosTransaction& transaction, QString statement,
                                 std::vector<PosSqlValue> args, const char* failure) {
  std::function<int(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    return c.execute(statement, args);
  };
  auto updating = transaction.run(std::move(step));
  if (co_await updating != 1) failF3Sync(failure);
}

}  // namespace

// ---- Reading the row and its capture

QCoro::Task<POSBusinessOperation>
OriginalInvoiceReplacementSynchronization::readOriginalInvoiceReplacementOperation(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  // The reader guard runs first and again before the row is returned, because authority may have
  // changed during the awaits between them. Each nested read gets &joined, so the command, the row
  // and the F3 are seen within one transaction.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, commandKey](PosTransaction& joined) -> QCoro::Task<POSBusinessOperation> {
    invoiceReplacement_.replacementHistoryReader(scope);
    auto reading = invoiceReplacement_.readInvoiceReplacementCommand(scope, commandKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> command = co_await reading;
    // An unknown key and a command that is merely prepared end in the same error: neither has an
    // F3 to send.
    if (!command || !command->issued()) failF3Sync("Original F3 command has not been issued");
    auto finding = originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), commandKey);
    const POSBusinessOperation row = co_await finding;
    if (!isOriginalCorrectionFinalState(row, "fiscal.replace")) {
      failF3Sync("Original F3 business final state differs");
    }
    // The F3 itself is not needed here. It is awaited for its proof, which throws when the issued
    // record no longer verifies.
    auto printing = invoiceReplacement_.readInvoiceReplacementFiscalPrintSource(
        scope, command->replacementFiscalOperationKey(), &joined);
    co_await printing;
    invoiceReplacement_.replacementHistoryReader(scope);
    co_return row;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::optional<OriginalInvoiceReplacementSyncCommand>>
OriginalInvoiceReplacementSynchronization::readOriginalInvoiceReplacementSync(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  // Just three values are taken from the stored capture: restaurant id, terminal id and app
  // version. Everything else is built again from local records, and the result must equal the
  // stored text, so a capture altered in any other member cannot pass as this command.
  std::function<QCoro::Task<std::optional<OriginalInvoiceReplacementSyncCommand>>(PosTransaction&)>
      body = [this, scope, commandKey](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalInvoiceReplacementSyncCommand>> {
    auto reading = readOriginalInvoiceReplacementOperation(scope, commandKey, &joined);
    const POSBusinessOperation row = co_await reading;
    // No text and empty text both mean that no request has been captured yet. That is an ordinary
    // answer, not an error; the accept, which needs a capture, refuses it itself.
    if (!row.networkRequestJson || row.networkRequestJson->isEmpty()) co_return std::nullopt;
    const QString& stored = *row.networkRequestJson;
    // Measured in UTF-8 bytes, not QString units, and before parsing, so an oversized text does
    // not reach the JSON reader.
    if (textUtf8Bytes(stored) > kOriginalReplacementCaptureBudget) {
      throw PosFormatError(QStringLiteral("Original F3 captured request exceeds bound"));
    }
    F3SyncJson capture;
    // Unreadable text becomes null so that it meets the same "not an object" error as readable
    // JSON of the wrong shape.
    try {
      capture = readFiscalJson(stored);
    } catch (const PosFormatError&) {
      capture = nullptr;
    }
    if (!capture.is_object() || !originalMember(capture, "batch_body").is_object()) {
      throw PosFormatError(QStringLiteral("Original F3 capture is not an object"));
    }
    // These ids are not taken on the capture's word: the rebuild compares them with the binding of
    // the cash sale and fails if they name another pairing.
    const qint64 restaurantId = money(originalMember(capture, "restaurant_id"), true);
    const qint64 terminalId = money(originalMember(capture, "terminal_id"), true);
    const F3SyncJson& appVersion = originalMember(capture.at("batch_body"), "app_version");
    // A version that is no text is as absent as an empty one.
    const QString version = appVersion.is_string() ? originalText(appVersion) : QString();
    auto building = replacementSyncCommand(scope, row, restaurantId, terminalId, version, &joined);
    const OriginalInvoiceReplacementSyncCommand rebuilt = co_await building;
    // This compares text, not JSON values. A capture that means the same but has different spacing
    // fails too, so a sender must store captureJson() unchanged.
    if (rebuilt.captureJson() != stored) failF3Sync("Original F3 captured bytes cannot be rebound");
    std::optional<OriginalInvoiceReplacementSyncCommand> command = rebuilt;
    co_return command;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- Building the request

QCoro::Task<OriginalInvoiceReplacementSyncCommand>
OriginalInvoiceReplacementSynchronization::replacementSyncCommand(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    QString appVersion, PosTransaction* transaction) {
  // The build goes from the issued command to its cash sale, from there to the F2 and F3 with
  // their stored receipts, and last to the grant. Each stage is proven before its values enter the
  // request. It writes nothing, so it can be repeated for a first send, for checking a stored
  // capture and for the accept's readback.
  std::function<QCoro::Task<OriginalInvoiceReplacementSyncCommand>(PosTransaction&)> body =
      [this, scope, operation, restaurantId, terminalId,
       appVersion](PosTransaction& joined) -> QCoro::Task<OriginalInvoiceReplacementSyncCommand> {
    invoiceReplacement_.replacementHistoryReader(scope);
    // Bad client values are refused before any record is read.
    requireOriginalCorrectionClient(restaurantId, terminalId, appVersion,
                                    "Original F3 app version required");
    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, operation.operationKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> command = co_await reading;
    if (!command || !command->issued()) failF3Sync("Original F3 journal missing");

    const QString scopeKey = scope.scopeKey();
    auto cashing = originalBusinessOperationRow(*database_, &joined, scopeKey,
                                                command->originalCashOperationKey());
    const POSBusinessOperation cash = co_await cashing;
    auto paying = cashSourceVerification_.verifiedCashSourceIn(joined, scope, cash);
    const POSBusinessPayment payment = co_await paying;
    // The cash sale must have been accepted first: its final receipt supplies the F2's source
    // receipt, and its captured request supplies the binding with the shift. Until then the F3
    // waits instead of failing.
    if (cash.status != QLatin1String("ingested") || !cash.finalReceiptJson ||
        !cash.networkRequestJson) {
      f3SourcePending();
    }
    const std::optional<F3SyncJson> cashCapture =
        canonicalOriginalObject(*cash.networkRequestJson, kF3CashCaptureBudget);
    if (!cashCapture || !originalMember(*cashCapture, "binding").is_object()) {
      failF3Sync("Original accepted cash capture changed");
    }
    const OriginalCashSourceBinding binding =
        OriginalCashSourceBinding::restore(cashCapture->at("binding"));
    // A binding with an order id is matched by the payment's order number, one without by its bill
    // number. For example, a sale bound to an order fails if sourceLocalNo() holds the bill number
    // and the two numbers differ.
    const QString& localNo = binding.orderId() ? payment.orderNo : payment.billNo;
    if (binding.restaurantId() != restaurantId || binding.terminalId() != terminalId ||
        binding.sourceLocalNo() != localNo) {
      failF3Sync("Original F3 source belongs to another pairing");
    }

    auto sourcing =
        fiscal_.records().verifyOriginal(scope, command->originalFiscalOperationKey(), &joined);
    const POSFiscalRecord source = co_await sourcing;
    auto replacing =
        fiscal_.records().verifyOriginal(scope, command->replacementFiscalOperationKey(), &joined);
    const POSFiscalRecord f3 = co_await replacing;
    // The F2 must already be ingested, while the F3 may be pending or ingested. Allowing
    // "ingested" matters: the accept marks the F3 first and then rebuilds this same request in its
    // readback, which would otherwise end as pending. Both records need a storage receipt, as the
    // request quotes both upload numbers.
    if (source.syncState != QLatin1String("ingested") || !source.originalStorageReceiptJson ||
        !f3.originalStorageReceiptJson ||
        (f3.syncState != QLatin1String("pending") && f3.syncState != QLatin1String("ingested"))) {
      f3SourcePending();
    }
    auto uploadingSource = fiscal_.records().originalUpload(scope, source.operationKey, &joined);
    const LocalFiscalOriginalUpload sourceUpload = co_await uploadingSource;
    auto uploadingF3 = fiscal_.records().originalUpload(scope, f3.operationKey, &joined);
    const LocalFiscalOriginalUpload f3Upload = co_await uploadingF3;
    const FiscalOriginalStoredReceipt sourceStored =
        FiscalOriginalStoredReceipt::fromStored(*source.originalStorageReceiptJson);
    const FiscalOriginalStoredReceipt f3Stored =
        FiscalOriginalStoredReceipt::fromStored(*f3.originalStorageReceiptJson);
    // Each stored receipt is matched with the upload rebuilt from its own record before its upload
    // number is used, so a receipt kept on the wrong record cannot lend its number to the request.
    sourceStored.requireOriginal(sourceUpload);
    f3Stored.requireOriginal(f3Upload);
    // The cash sale's final receipt is read here as the F2's ingested receipt, then checked
    // against the F2's invoice number, upload and storage receipt.
    const FiscalOriginalIngestedReceipt sourceReceipt =
        FiscalOriginalIngestedReceipt::fromStored(*cash.finalReceiptJson);
    sourceReceipt.requireOriginal(source.invoiceNumber, sourceUpload, sourceStored);
    F3SyncJson server;
    // A missing or unreadable server receipt leaves null for the comparison below instead of
    // raising an error of its own. The reference on the F2 must equal the one in the cash sale's
    // receipt, since both record the same acceptance.
    try {
      if (source.serverReceiptJson) server = readFiscalJson(*source.serverReceiptJson);
    } catch (const PosFormatError&) {
      server = nullptr;
    }
    if (!isOriginalTextValue(originalMember(server, "server_receipt_reference"),
                             sourceReceipt.receiptReference())) {
      failF3Sync("Original F3 source final fiscal receipt differs");
    }

    auto authorizing =
        fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, operation, &joined);
    const FiscalVerifiedGrant grant = co_await authorizing;

    // The F2 is the source and the F3 the target throughout; swapping a pair would still give
    // well-formed JSON. The shift comes from the cash sale's binding, not from whichever shift is
    // open now, so a later rebuild gives the same value.
    const F3SyncJson request =
        originalCorrectionRequest(scope, operation,
                                  {.batchPrefix = "original-f3-v1:",
                                   .targetKeyName = "replacement_fiscal_operation_key",
                                   .operationType = "fiscal_replace_original",
                                   .payloadDigestBudget = kF3PayloadDigestBudget,
                                   .operationPayloadBudget = kF3OperationPayloadBudget,
                                   .sourceKey = source.operationKey,
                                   .targetKey = f3.operationKey,
                                   .sourceUploadNo = sourceStored.uploadNo(),
                                   .targetUploadNo = f3Stored.uploadNo(),
                                   .sourceOriginalSha256 = sourceUpload.originalSha256(),
                                   .targetOriginalSha256 = f3Upload.originalSha256(),
                                   .sourceReceipt = sourceReceipt.values(),
                                   .authorizationNo = grant.authorization().authorizationNo(),
                                   .restaurantId = restaurantId,
                                   .terminalId = terminalId,
                                   .shiftId = binding.shiftId(),
                                   .appVersion = appVersion});
    QString capture = fiscalCanonicalJson(request, kOriginalReplacementCaptureBudget);
    // Authority is checked once more after the last await, so a request is not handed out on the
    // strength of the check made at the start.
    invoiceReplacement_.replacementHistoryReader(scope);
    co_return OriginalInvoiceReplacementSyncCommand(std::move(capture), false);
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- The one upload request of a correction

void requireOriginalCorrectionClient(qint64 restaurantId, qint64 terminalId,
                                     const QString& appVersion, const char* versionRequired) {
  // The converted values are dropped; both calls are made for the check they carry out on the ids.
  LocalBusinessFrame::money(F3SyncJson(restaurantId), true);
  LocalBusinessFrame::money(F3SyncJson(terminalId), true);
  // The length counts UTF-16 units: 40 pass, 41 are refused. Outer blanks are refused, not
  // trimmed, so " 1.2" throws while "1.2" passes and the version enters the request exactly as
  // given.
  if (appVersion.isEmpty() || appVersion.size() > kCorrectionAppVersionMax ||
      posTrim(appVersion) != appVersion) {
    throw PosFormatError(QString::fromLatin1(versionRequired));
  }
}

bool isOriginalCorrectionFinalState(const POSBusinessOperation& row, const char* operationType) {
  // Status and receipt must agree: "ingested" with a receipt and "pending_final_ingestion" without
  // one hold. "ingested" without a receipt, or pending with one, gives false, as does any other
  // status.
  const bool ingested = row.status == QLatin1String("ingested");
  return row.operationType == QLatin1String(operationType) &&
         (ingested || row.status == QLatin1String("pending_final_ingestion")) &&
         ingested == row.finalReceiptJson.has_value();
}

F3SyncJson originalCorrectionRequest(const LocalFiscalScope& scope,
                                     const POSBusinessOperation& operation,
                                     const OriginalCorrectionRequestParts& parts) {
  // The request depends on the arguments alone, with no clock or random value. That is what lets a
  // stored capture be rebuilt byte for byte, so anything added here must come from recorded facts
  // as well.
  const F3SyncJson payload = originalOperationBody(operation);
  const F3SyncJson& occurredAt = originalMember(payload, "occurred_at_utc");
  // The batch key is a prefix plus a digest of scope, operation key and request fingerprint.
  // Sending the same operation again therefore carries the same batch key, while a different
  // fingerprint gives a different one.
  const QString batchKey = QLatin1String(parts.batchPrefix) +
                           fiscalSnapshotFingerprint(F3SyncJson{
                               {"scope", fiscalUtf8(scope.scopeKey())},
                               {"operation_key", fiscalUtf8(operation.operationKey)},
                               {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)}});
  const F3SyncJson installation{
      {"installation_no", fiscalUtf8(scope.installationNo())},
      {"installation_generation", fiscalUtf8(scope.installationGeneration())}};
  // Both originals start from a copy of the same installation and differ only in the upload
  // number, so the F2 and F3 are named as uploads of one installation and generation.
  F3SyncJson sourceOriginal = installation;
  sourceOriginal["upload_no"] = fiscalUtf8(parts.sourceUploadNo);
  F3SyncJson targetOriginal = installation;
  targetOriginal["upload_no"] = fiscalUtf8(parts.targetUploadNo);
  // The business payload travels as its stored text inside a string, so its exact characters are
  // kept. The payload_sha256 below is taken from the parsed payload instead.
  const F3SyncJson operationPayload{
      {"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(operation.payloadJson)}}},
      {"source_fiscal_original", sourceOriginal},
      {"fiscal_original", targetOriginal}};
  // The encoded text is dropped; the call serves to enforce the bound. A budget of 0 or less skips
  // this check.
  if (parts.operationPayloadBudget > 0) {
    fiscalCanonicalJson(operationPayload, parts.operationPayloadBudget);
  }
  const std::string targetKey = fiscalUtf8(parts.targetKey);
  // The target's key appears three times: under the member name the caller chose, as
  // local_operation_id and as entity_local_key. The idempotency key is the business operation's
  // key instead. With no other time recorded here, occurred_at also serves as the start and finish
  // of the one-operation batch.
  return F3SyncJson{
      {"version", 1},
      {"scope", scope.toJson()},
      {"restaurant_id", parts.restaurantId},
      {"terminal_id", parts.terminalId},
      {"authorization_no", fiscalUtf8(parts.authorizationNo)},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_sequence", operation.operationSequence},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"payload_sha256", fiscalUtf8(fiscalSnapshotFingerprint(payload, parts.payloadDigestBudget))},
      {"original_fiscal_operation_key", fiscalUtf8(parts.sourceKey)},
      {parts.targetKeyName, targetKey},
      {"source_receipt", parts.sourceReceipt},
      {"source_original_sha256", fiscalUtf8(parts.sourceOriginalSha256)},
      {"original_sha256", fiscalUtf8(parts.targetOriginalSha256)},
      {"batch_key", fiscalUtf8(batchKey)},
      {"batch_body",
       {{"client_batch_key", fiscalUtf8(batchKey)},
        {"shift_id", parts.shiftId},
        {"operation_count", 1},
        {"client_started_at", occurredAt},
        {"client_finished_at", occurredAt},
        {"app_version", fiscalUtf8(parts.appVersion)}}},
      {"operation",
       {{"local_operation_id", targetKey},
        {"operation_type", parts.operationType},
        {"entity_type", "fiscal_document"},
        {"entity_local_key", targetKey},
        {"idempotency_key", fiscalUtf8(operation.operationKey)},
        {"occurred_at", occurredAt},
        {"payload", operationPayload}}}};
}

// ---- The final receipt

QCoro::Task<void> OriginalInvoiceReplacementSynchronization::verifyReplacementReceipt(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalInvoiceReplacementSyncCommand command, POSBusinessOperation operation,
    OfflineOriginalFiscalReplacementReceipt receipt) {
  // The receipt is proven in two stages: first it must repeat the facts of the command and the
  // business row, then its fiscal part must fit the F3 as it verifies now. Nothing is written, so
  // the accept runs this before its first write and the receipt reader can use it too.
  invoiceReplacement_.replacementHistoryReader(scope);
  const F3SyncJson values = command.values();
  const F3SyncJson request =
      originalMember(originalMember(originalOperationBody(operation), "facts"), "command");
  // The two key members come from different places: local_operation_id from the captured request,
  // the replacement key from the command inside the business payload. A receipt can match both
  // only if those sources agree. The operation type expected is the row's own, "fiscal.replace",
  // not the request's "fiscal_replace_original".
  const bool repeats = originalCorrectionReceiptRepeats(
      receipt.values(), scope, values, operation,
      {{"local_operation_id", originalMember(values, "replacement_fiscal_operation_key")},
       {"operation_type", fiscalUtf8(operation.operationType)},
       {"replacement_fiscal_operation_key",
        originalMember(request, "replacement_fiscal_operation_key")}});
  if (!repeats) failF3Sync("Original F3 final receipt belongs to different facts");

  const QString f3Key = command.fiscalOperationKey();
  auto verifying = fiscal_.records().verifyOriginal(scope, f3Key, &transaction);
  const POSFiscalRecord record = co_await verifying;
  auto uploading = fiscal_.records().originalUpload(scope, f3Key, &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  // The digest in the request is compared with the F3's upload rebuilt now, so a receipt is not
  // accepted for an F3 whose original no longer matches what was sent.
  if (!record.originalStorageReceiptJson ||
      !isOriginalTextValue(originalMember(values, "original_sha256"), upload.originalSha256())) {
    failF3Sync("Original F3 final source changed");
  }
  receipt.fiscalReceipt().requireOriginal(
      record.invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
  invoiceReplacement_.replacementHistoryReader(scope);
}

QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
OriginalInvoiceReplacementSynchronization::readOriginalInvoiceReplacementReceipt(
    LocalFiscalScope scope, OriginalInvoiceReplacementSyncCommand command,
    PosTransaction* transaction) {
  const QString operationKey = command.operationKey();
  // The shared reader gets three steps: the stored capture, the row and the proof. The lambdas
  // hold their own copies of scope, key and command because they run after this function has
  // returned its task.
  OriginalCorrectionReceiptRead<OriginalInvoiceReplacementSyncCommand,
                                OfflineOriginalFiscalReplacementReceipt>
      read{.command = command,
           .captureDiffers = "Original F3 captured command differs",
           .capture =
               [this, scope, operationKey](PosTransaction& joined) {
                 invoiceReplacement_.replacementHistoryReader(scope);
                 return readOriginalInvoiceReplacementSync(scope, operationKey, &joined);
               },
           .row =
               [this, scope, operationKey](PosTransaction& joined) {
                 return readOriginalInvoiceReplacementOperation(scope, operationKey, &joined);
               },
           .prove =
               [this, scope, command](PosTransaction& joined, POSBusinessOperation row,
                                      OfflineOriginalFiscalReplacementReceipt receipt) {
                 return verifyReplacementReceipt(joined, scope, command, std::move(row),
                                                 std::move(receipt));
               }};
  return readOriginalCorrectionReceipt(*database_, transaction, std::move(read));
}

// ---- Accepting the final receipt

QCoro::Task<void> OriginalInvoiceReplacementSynchronization::acceptOriginalInvoiceReplacementSync(
    LocalFiscalScope scope, OriginalInvoiceReplacementSyncCommand command,
    OfflineOriginalFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
    PosTransaction* transaction) {
  // Proofs come first, then up to three writes, then a readback, all in one transaction. Repeating
  // the accept with the same receipt is allowed: a row that already has it and a queue row already
  // "succeeded" are left alone, while the fiscal record is still given the receipt again.
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, command, receipt, isCurrent](PosTransaction& joined) -> QCoro::Task<void> {
    invoiceReplacement_.replacementHistoryReader(scope);
    requireF3Session(isCurrent);
    const QString operationKey = command.operationKey();
    auto capturing = readOriginalInvoiceReplacementSync(scope, operationKey, &joined);
    const std::optional<OriginalInvoiceReplacementSyncCommand> stored = co_await capturing;
    // The capture must be stored before its receipt can be accepted. No capture fails here just
    // like a different one, so a receipt cannot be recorded for a request the row does not hold.
    if (!stored || stored->captureJson() != command.captureJson()) {
      failF3Sync("Original F3 capture differs");
    }

    const QString scopeKey = scope.scopeKey();
    auto finding = originalBusinessOperationRow(*database_, &joined, scopeKey, operationKey);
    const POSBusinessOperation row = co_await finding;
    auto verifying = verifyReplacementReceipt(joined, scope, command, row, receipt);
    co_await verifying;
    const bool hadReceipt = row.finalReceiptJson.has_value();
    // The same receipt may come twice, but a different one does not overwrite the first. Canonical
    // text is compared, the form in which the row stores it.
    if (hadReceipt && *row.finalReceiptJson != receipt.canonicalJson()) {
      failF3Sync("Original F3 final receipt cannot be replaced");
    }

    const QString dedupeKey =
        QStringLiteral("sync_action:original_fiscal_replacement:") + operationKey;
    std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> byKey =
        [dedupeKey](PosSqlConnection& c) {
          return f3QueueRows(c, QStringLiteral("dedupe_key"), dedupeKey);
        };
    auto queueReading = joined.run(std::move(byKey));
    const std::vector<POSLocalQueueItem> queued = co_await queueReading;
    // No row and two rows fail alike: with either it would be unclear which queue entry this
    // acceptance finishes.
    if (queued.size() != 1) failF3Sync(kF3QueueDiffers);
    const POSLocalQueueItem queue = queued.front();

    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, operationKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> local = co_await reading;
    if (!local || !local->issued()) failF3Sync("Original F3 journal missing");
    const QString f3Key = command.fiscalOperationKey();
    // The action is built again from the journal to see what the queue row should hold. The
    // operation key and command key carry the same value here.
    const POSLocalQueueSyncAction action = originalBusinessSyncAction(
        QStringLiteral("original_fiscal_replacement"), scope,
        F3SyncJson{
            {"operation_key", fiscalUtf8(operationKey)},
            {"command_key", fiscalUtf8(operationKey)},
            {"original_fiscal_operation_key", fiscalUtf8(local->originalFiscalOperationKey())},
            {"replacement_fiscal_operation_key", fiscalUtf8(f3Key)}});
    // An unreadable payload becomes no value, so it ends in the queue identity error below instead
    // of a format error.
    const std::optional<F3SyncJson> payload = [&queue]() -> std::optional<F3SyncJson> {
      try {
        return readFiscalJson(queue.payloadJson);
      } catch (const PosFormatError&) {
        return std::nullopt;
      }
    }();
    // "failed" too: the processor's wait for this action, which only this accept ends.
    const QString& status = queue.status;
    const bool finishable = status == u"pending" || status == u"processing" ||
                            status == u"uncertain" || status == u"succeeded" || status == u"failed";
    // Payloads are compared in canonical form, not as stored text. "succeeded" counts as
    // finishable so that a repeated accept gets through; a status outside the list is refused
    // before anything is written.
    if (queue.queueType != u"sync_action" || queue.entityType != u"fiscal_document" ||
        queue.entityId != f3Key || !finishable || !payload ||
        fiscalCanonicalJson(*payload) != fiscalCanonicalJson(readFiscalJson(action.payloadJson))) {
      failF3Sync(kF3QueueDiffers);
    }

    // The F3 is verified again to obtain the hash and sequence that tie the receipt to this exact
    // record. The guard and session check follow with no await before the first write is started,
    // so keep them next to it.
    auto proving = fiscal_.records().verifyOriginal(scope, f3Key, &joined);
    const POSFiscalRecord record = co_await proving;
    invoiceReplacement_.replacementHistoryReader(scope);
    requireF3Session(isCurrent);
    auto applying =
        fiscal_.records().applyUploadReceipt(scope, f3Key, record.recordHash, record.recordSequence,
                                             receipt.fiscalReceipt().receiptReference(), &joined);
    co_await applying;

    // The WHERE clause repeats the capture, payload and fingerprint that were proven, and requires
    // that no receipt is stored. If any of them changed in between, no row matches and the accept
    // fails instead of attaching the receipt to other facts.
    if (!hadReceipt) {
      auto finishing = updateOneF3Row(
          joined,
          QStringLiteral("UPDATE pos_business_operations SET status='ingested',"
                         "final_receipt_json=? WHERE scope_key=? AND operation_key=? AND "
                         "status='pending_final_ingestion' AND final_receipt_json IS NULL AND "
                         "network_request_json=? AND payload_json=? AND request_fingerprint=?"),
          {receipt.canonicalJson(), scopeKey, operationKey, command.captureJson(), row.payloadJson,
           row.requestFingerprint},
          "Original F3 business changed before final acceptance");
      co_await finishing;
    }
    // The update matches the status read earlier, so a queue row moved on meanwhile gives 0 rows
    // and an error. The time is written in whole seconds since the epoch.
    if (status != u"succeeded") {
      auto marking = updateOneF3Row(
          joined,
          QStringLiteral("UPDATE pos_local_queue_items SET status='succeeded', last_error='', "
                         "updated_at=? WHERE id=? AND status=?"),
          {QDateTime::currentSecsSinceEpoch(), queue.id, status}, kF3QueueDiffers);
      co_await marking;
    }

    // The readback must follow the writes: it takes the ordinary reading path, rebuilding the
    // request from the records as they now stand and returning the stored receipt. It shows that
    // the accepted state can be read again before the transaction ends.
    auto readingBack = readOriginalInvoiceReplacementReceipt(scope, command, &joined);
    const std::optional<OfflineOriginalFiscalReplacementReceipt> kept = co_await readingBack;
    if (!kept || kept->canonicalJson() != receipt.canonicalJson()) {
      failF3Sync("Original F3 final readback differs");
    }
    // These last checks still run inside the transaction body, so a session or authority lost
    // during the writes or the readback makes the accept fail instead of returning normally.
    invoiceReplacement_.replacementHistoryReader(scope);
    requireF3Session(isCurrent);
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
