// Handing an issued cloud-original replacement to the service: the one request built from the
// local records and the pairing, captured in the act's row once by a compare-and-set, proven
// again on every read, and the service's final receipt recorded on the F3, the row and its queue
// row in one transaction.
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"

#include <QDateTime>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/domain/offline_original_cloud_fiscal_replacement_transport.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using SyncJson = nlohmann::ordered_json;

// The limit is handed to both canonicalisations of one compared value, so the two sides are
// rendered under the same bound. It applies to one receipt member at a time, not to the receipt as
// a whole.
constexpr qint64 kCloudReceiptValueBudget = 65536;

// The session text can come from three points of the accept. The queue text covers both a wrong
// number of rows and a row with wrong contents, so the message alone does not tell which of the
// two happened.
const char* const kCloudSessionChanged = "Current cloud F3 synchronization session changed";
const char* const kCloudQueueDiffers = "Cloud F3 exact original queue differs";

// Being noreturn, it lets callers dereference an optional right after the check that calls it. The
// texts are read as Latin-1, so a message must stay within that character set.
[[noreturn]] void failCloudSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

QString cloudSyncText(const SyncJson& object, const char* key) {
  return originalText(originalMember(object, key));
}

// The stored capture must be the command's, byte for byte; none counts as another.
void requireCloudCapture(const std::optional<CloudInvoiceReplacementSyncCommand>& stored,
                         const CloudInvoiceReplacementSyncCommand& command) {
  if (!stored || stored->captureJson() != command.captureJson()) {
    failCloudSync("Cloud F3 captured original command differs");
  }
}

// The callback is asked anew on each call and its answer is never kept. The accept calls this on
// entry, just before its first write and after its last readback, because the session may change
// while a task is suspended.
void requireCloudSession(const std::function<bool()>& isCurrent) {
  if (!isCurrent()) failCloudSync(kCloudSessionChanged);
}

// Receipt values are compared as canonical text, the occurrence as the instant it names.
bool sameCloudReceiptValue(const char* key, const SyncJson& actual, const SyncJson& expected) {
  // The string_view makes this a comparison of characters; two const char pointers compared
  // directly would compare addresses.
  if (std::string_view(key) == "occurred_at_utc") {
    if (!actual.is_string() || !expected.is_string()) return false;
    const std::optional<FiscalInstant> a = readFiscalZonedInstant(originalText(actual));
    const std::optional<FiscalInstant> b = readFiscalZonedInstant(originalText(expected));
    // A text that cannot be read as an instant equals nothing, so two identical but unreadable
    // occurrences still count as different facts.
    return a && b && *a == *b;
  }
  // Canonical text keeps the JSON type apart, so the number 5 does not match the text "5".
  return fiscalCanonicalJson(actual, kCloudReceiptValueBudget) ==
         fiscalCanonicalJson(expected, kCloudReceiptValueBudget);
}

// The queue row of the act's sync action, by its dedupe key.
std::vector<POSLocalQueueItem> cloudQueueRows(PosSqlConnection& c, const QString& column,
                                              const PosSqlValue& value) {
  // LIMIT 2 is enough to tell one row from several, and both callers insist on exactly one. The
  // column name is joined into the SQL text and must therefore be a literal of this code, as
  // "dedupe_key" and "id" are; only the value is bound.
  return c.selectRows<POSLocalQueueItem>(
      QStringLiteral("WHERE ") + column + QStringLiteral(" = ? LIMIT 2"), {value});
}

}  // namespace

// ---- The command

SyncJson ReplacementBatchSyncCommand::values() const { return readFiscalJson(captureJson_); }

// Each accessor parses the whole capture again, since values() reads the stored text on each call.
// Code that needs several members should take values() once and read from that, as lookupBody
// does.
QString ReplacementBatchSyncCommand::operationKey() const {
  return cloudSyncText(values(), "operation_key");
}

// A capture carries two keys that must not be mixed up: operation_key names the journal command
// and its business row, while this one names the F3 record.
QString ReplacementBatchSyncCommand::fiscalOperationKey() const {
  return cloudSyncText(values(), "replacement_fiscal_operation_key");
}

QString ReplacementBatchSyncCommand::batchKey() const {
  return cloudSyncText(values(), "batch_key");
}

// The result has to stay a value. The parsed object it is taken from is a temporary that ends with
// this call, so a returned reference would dangle.
SyncJson ReplacementBatchSyncCommand::batchBody() const {
  return originalMember(values(), "batch_body");
}

SyncJson ReplacementBatchSyncCommand::operation() const {
  return originalMember(values(), "operation");
}

// The service's names differ from the local ones: local_operation_id is the F3's key, not
// operation_key, and client_batch_key is the batch_key. verifyCloudReplacementReceipt expects the
// same meaning of local_operation_id in the answer.
SyncJson ReplacementBatchSyncCommand::lookupBody() const {
  const SyncJson request = values();
  return {{"client_batch_key", originalMember(request, "batch_key")},
          {"local_operation_id", originalMember(request, "replacement_fiscal_operation_key")},
          {"request_fingerprint", originalMember(request, "request_fingerprint")},
          {"payload_sha256", originalMember(request, "payload_sha256")}};
}

// ---- Reading the row and its capture

QCoro::Task<POSBusinessOperation>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementOperation(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  // The lambda is no coroutine itself; it only returns the member's task. The member takes scope
  // and key by value, so the task holds its own copies and does not depend on the lambda's
  // captures after the first suspension. The other public methods here wrap their inner method the
  // same way.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, commandKey](PosTransaction& joined) {
        return readCloudInvoiceReplacementOperationIn(joined, scope, commandKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Gives the act's row only when the journal command, the row's state and the F3 agree. The command
// key serves as the row's operation key too, so one key finds both. Reading the capture, preparing
// it and reading the receipt all begin from this check.
QCoro::Task<POSBusinessOperation>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementOperationIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString commandKey) {
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  auto reading =
      cloudInvoiceReplacement_.readCloudInvoiceReplacementCommand(scope, commandKey, &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  // An unknown key and a command that is still only prepared end the same way, because the act
  // handed over here comes into being when the command is issued.
  if (!command || !command->issued()) failCloudSync("Cloud F3 original command has not issued");
  auto finding =
      originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(), commandKey);
  const POSBusinessOperation row = co_await finding;
  if (!isOriginalCorrectionFinalState(row, "fiscal.replace")) {
    failCloudSync("Cloud F3 original business state differs");
  }
  // The returned record is not needed here; the call is awaited for its checks, which throw when
  // the F3 and the command disagree.
  auto verifying =
      cloudInvoiceReplacement_.verifiedCloudInvoiceReplacement(scope, *command, &transaction);
  co_await verifying;
  // Admission is asked a second time because the scope or the employee may have changed during the
  // awaits above. The methods below repeat the check before they return for the same reason.
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  co_return row;
}

QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementSync(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>>(PosTransaction&)>
      body = [this, scope, commandKey](PosTransaction& joined) {
        return readCloudInvoiceReplacementSyncIn(joined, scope, commandKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Proves the stored capture by building it again from the local records and comparing the texts.
// What it returns is the rebuilt command, which at that point equals the stored bytes.
QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementSyncIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString commandKey) {
  auto reading = readCloudInvoiceReplacementOperationIn(transaction, scope, commandKey);
  const POSBusinessOperation row = co_await reading;
  // Null and empty text both mean that nothing was captured yet, which is an ordinary answer and
  // no failure. prepareCloudInvoiceReplacementSyncIn uses the same test.
  if (!row.networkRequestJson || row.networkRequestJson->isEmpty()) co_return std::nullopt;
  const QString& stored = *row.networkRequestJson;
  // The size is measured in UTF-8 bytes before parsing, so an oversized text never reaches the
  // JSON reader. The same constant limits the capture when it is built.
  if (textUtf8Bytes(stored) > kCloudReplacementCaptureBudget) {
    throw PosFormatError(QStringLiteral("Cloud F3 original capture exceeds bounds"));
  }
  const SyncJson capture = readFiscalJson(stored);
  // This must come before the at("batch_body") below, which would throw the JSON library's own
  // exception on a missing member instead of a PosFormatError.
  if (!capture.is_object() || !originalMember(capture, "batch_body").is_object()) {
    throw PosFormatError(QStringLiteral("Cloud F3 original capture is not an object"));
  }
  // The two ids and the app version are the inputs the original caller supplied, so the rebuild
  // takes them from the capture. The other members that vary are derived again from the scope, the
  // row, the journal, the F3 and the grant.
  const qint64 restaurantId = money(originalMember(capture, "restaurant_id"), true);
  const qint64 terminalId = money(originalMember(capture, "terminal_id"), true);
  const SyncJson& appVersion = originalMember(capture.at("batch_body"), "app_version");
  // A version that is no text is as absent as an empty one.
  const QString version = appVersion.is_string() ? originalText(appVersion) : QString();
  auto building =
      cloudReplacementSyncCommand(scope, row, restaurantId, terminalId, version, &transaction);
  CloudInvoiceReplacementSyncCommand rebuilt = co_await building;
  // The comparison is byte for byte, so a capture that means the same but is spelled differently
  // is refused as well.
  if (rebuilt.captureJson() != stored) {
    failCloudSync("Cloud F3 original captured bytes cannot be rebound");
  }
  co_return rebuilt;
}

// ---- Building the request

QCoro::Task<CloudInvoiceReplacementSyncCommand>
CloudInvoiceReplacementSynchronization::cloudReplacementSyncCommand(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    QString appVersion, PosTransaction* transaction) {
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  requireOriginalCorrectionClient(restaurantId, terminalId, appVersion,
                                  "Cloud F3 original app version is required");
  LocalCloudInvoiceReplacementJournal journal(database_);
  // The journal is read directly here, which is enough because the full verification of the same
  // command follows in the next step.
  auto reading = journal.read(scope, operation.operationKey, transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  if (!command || !command->issued()) failCloudSync("Cloud F3 issued journal is missing");

  auto verifying =
      cloudInvoiceReplacement_.verifiedCloudInvoiceReplacement(scope, *command, transaction);
  const POSFiscalRecord record = co_await verifying;
  // "ingested" has to pass along with "pending": the capture is rebuilt on later reads too,
  // including the accept's own readback, when the F3 has already reached that state.
  if (!record.originalStorageReceiptJson || (record.syncState != QLatin1String("pending") &&
                                             record.syncState != QLatin1String("ingested"))) {
    failCloudSync("Cloud F3 requires its original private storage receipt");
  }
  auto uploading = fiscal_.records().originalUpload(scope, record.operationKey, transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  const FiscalOriginalStoredReceipt storage =
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson);
  // The stored receipt is matched with the upload before the transport is prepared from both, so
  // the request's hashes and operation describe the original that was put into storage.
  storage.requireOriginal(upload);
  const OfflineOriginalCloudFiscalReplacementTransport transport =
      OfflineOriginalCloudFiscalReplacementTransport::prepare(
          operation.toJson(), command->requestFingerprint(), command->issued(),
          command->requestJson(), record.toJson(), upload, scope, storage);

  // The authorization number in the request comes from the grant proven for this act, not from
  // whatever authorization happens to be current when the request is built.
  auto proving = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, operation,
                                                                                 transaction);
  const FiscalVerifiedGrant grant = co_await proving;

  const SyncJson body = originalOperationBody(operation);
  // The occurrence serves as both start and finish of the batch of one operation. A clock reading
  // here would make each rebuild differ from the stored capture.
  const SyncJson& occurredAt = originalMember(body, "occurred_at_utc");
  // The key depends only on the scope, the operation key and the request fingerprint, so a retry
  // or a rebuild arrives at the same batch key. Restaurant, terminal and app version do not enter
  // it: two builds that differ only in version share the key but not the capture text.
  const QString batchKey = QStringLiteral("original-cloud-f3-v1:") +
                           fiscalSnapshotFingerprint(SyncJson{
                               {"scope", fiscalUtf8(scope.scopeKey())},
                               {"operation_key", fiscalUtf8(operation.operationKey)},
                               {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)}});
  // The members and their values are part of a persisted format. Adding, renaming or dropping one
  // changes the canonical text, and captures already stored would then fail the byte comparison in
  // readCloudInvoiceReplacementSyncIn.
  const SyncJson request{
      {"version", 1},
      {"protocol", "cloud_invoice_replacements_v1"},
      {"scope", scope.toJson()},
      {"restaurant_id", restaurantId},
      {"terminal_id", terminalId},
      {"authorization_no", fiscalUtf8(grant.authorization().authorizationNo())},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_sequence", operation.operationSequence},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"payload_sha256", fiscalUtf8(transport.payloadSha256())},
      {"claim_no", fiscalUtf8(command->claimNo())},
      {"original_document_no", fiscalUtf8(command->originalDocumentNo())},
      {"server_command_key", fiscalUtf8(command->serverCommandKey())},
      {"server_request_fingerprint", fiscalUtf8(command->serverRequestFingerprint())},
      {"replacement_fiscal_operation_key", fiscalUtf8(record.operationKey)},
      {"original_sha256", fiscalUtf8(transport.originalSha256())},
      {"batch_key", fiscalUtf8(batchKey)},
      {"batch_body",
       {{"client_batch_key", fiscalUtf8(batchKey)},
        {"shift_id", nullptr},
        {"operation_count", 1},
        {"client_started_at", occurredAt},
        {"client_finished_at", occurredAt},
        {"app_version", fiscalUtf8(appVersion)}}},
      {"operation", transport.operation()}};
  QString capture = fiscalCanonicalJson(request, kCloudReplacementCaptureBudget);
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  // The flag is false because building stores nothing. prepareCloudInvoiceReplacementSyncIn sets
  // it to true on its own result when that call wrote the capture.
  co_return CloudInvoiceReplacementSyncCommand(std::move(capture), false);
}

// ---- Capturing the request

QCoro::Task<CloudInvoiceReplacementSyncCommand>
CloudInvoiceReplacementSynchronization::prepareCloudInvoiceReplacementSync(
    LocalFiscalScope scope, QString commandKey, qint64 restaurantId, qint64 terminalId,
    QString appVersion, PosTransaction* transaction) {
  std::function<QCoro::Task<CloudInvoiceReplacementSyncCommand>(PosTransaction&)> body =
      [this, scope, commandKey, restaurantId, terminalId, appVersion](PosTransaction& joined) {
        return prepareCloudInvoiceReplacementSyncIn(joined, scope, commandKey, restaurantId,
                                                    terminalId, appVersion);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<CloudInvoiceReplacementSyncCommand>
CloudInvoiceReplacementSynchronization::prepareCloudInvoiceReplacementSyncIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString commandKey, qint64 restaurantId,
    qint64 terminalId, QString appVersion) {
  auto reading = readCloudInvoiceReplacementOperationIn(transaction, scope, commandKey);
  const POSBusinessOperation row = co_await reading;
  // Reading is open to anyone admitted for history, but preparing is tied to the employee on the
  // row, even when the capture already exists. The check runs before the build, before the write
  // and before the return, since the current employee may change during an await.
  const auto requireOwnRow = [this, &scope, &row] {
    cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
    if (row.staffNo != fiscal_.currentStaffNo()) {
      failCloudSync("New cloud F3 capture belongs to its original employee");
    }
  };
  requireOwnRow();
  auto building =
      cloudReplacementSyncCommand(scope, row, restaurantId, terminalId, appVersion, &transaction);
  const CloudInvoiceReplacementSyncCommand built = co_await building;
  requireOwnRow();
  const bool captured = row.networkRequestJson && !row.networkRequestJson->isEmpty();
  if (captured) {
    // An existing capture is accepted only when the new build is identical, and then nothing is
    // written. For example, a row captured with app version "1.4" and prepared again with "1.5"
    // yields another batch_body, so the call fails and the stored request stays as it was.
    if (*row.networkRequestJson != built.captureJson()) {
      failCloudSync("Cloud F3 original capture cannot be replaced");
    }
  } else {
    // The WHERE clause repeats the state this build was based on: no capture, still pending, same
    // payload and fingerprint. If any of these has changed, the row no longer matches and the
    // capture is not written over it.
    auto capturing = updateOneOriginalRow(
        transaction,
        QStringLiteral("UPDATE pos_business_operations SET network_request_json=? WHERE "
                       "scope_key=? AND operation_key=? AND network_request_json IS NULL AND "
                       "status='pending_final_ingestion' AND payload_json=? AND "
                       "request_fingerprint=?"),
        {built.captureJson(), scope.scopeKey(), commandKey, row.payloadJson,
         row.requestFingerprint},
        QStringLiteral("Cloud F3 original business changed before capture"));
    co_await capturing;
  }
  // The readback goes through the full rebuild, so a capture is returned only after it has been
  // shown to be reproducible from the records inside this transaction.
  auto readingBack = readCloudInvoiceReplacementSyncIn(transaction, scope, commandKey);
  const std::optional<CloudInvoiceReplacementSyncCommand> stored = co_await readingBack;
  if (!stored || stored->captureJson() != built.captureJson()) {
    failCloudSync("Cloud F3 captured original readback differs");
  }
  requireOwnRow();
  // True tells the caller that this call stored the capture, false that an identical one was
  // already there.
  co_return CloudInvoiceReplacementSyncCommand(built.captureJson(), !captured);
}

// ---- The final receipt

QCoro::Task<void> CloudInvoiceReplacementSynchronization::verifyCloudReplacementReceipt(
    LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
    POSBusinessOperation operation, OfflineOriginalCloudFiscalReplacementReceipt receipt,
    PosTransaction* transaction) {
  // Checks a receipt against the local facts and writes nothing. The accept runs it before its
  // first write, and the receipt reader runs it again on what was stored.
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  const SyncJson values = command.values();
  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, cloudSyncText(values, "operation_key"), transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> cloud = co_await reading;
  if (!cloud || !cloud->issued()) failCloudSync("Cloud F3 issued original command missing");

  const SyncJson body = originalOperationBody(operation);
  // The bytes need a name of their own because the string_view below only points at them. The hash
  // covers the envelope text as the journal holds it, encoded in UTF-8, not a reparsed form.
  const QByteArray envelope = cloud->envelope().toUtf8();
  // Most facts are taken afresh from the row and the journal; the authorization, the F3 key and
  // the payload hash come from the capture, which is what was sent. The operation type is the
  // service's name for the act, while the local row calls it "fiscal.replace".
  const std::pair<const char*, SyncJson> expected[] = {
      {"scope", scope.toJson()},
      {"authorization_no", originalMember(values, "authorization_no")},
      {"local_operation_id", originalMember(values, "replacement_fiscal_operation_key")},
      {"operation_key", fiscalUtf8(operation.operationKey)},
      {"operation_type", "fiscal_replace_cloud_original"},
      {"operation_sequence", operation.operationSequence},
      {"payload_sha256", originalMember(values, "payload_sha256")},
      {"request_fingerprint", fiscalUtf8(operation.requestFingerprint)},
      {"staff_no", fiscalUtf8(operation.staffNo)},
      {"occurred_at_utc", originalMember(body, "occurred_at_utc")},
      {"claim_no", fiscalUtf8(cloud->claimNo())},
      {"original_document_no", fiscalUtf8(cloud->originalDocumentNo())},
      {"server_command_key", fiscalUtf8(cloud->serverCommandKey())},
      {"server_request_fingerprint", fiscalUtf8(cloud->serverRequestFingerprint())},
      {"source_fingerprint", originalMember(cloud->expected(), "source_fingerprint")},
      {"source_envelope_fingerprint",
       fiscalUtf8(fiscalSha256Hex(std::string_view(envelope.constData(), envelope.size())))}};
  const SyncJson answered = receipt.values();
  // The first differing member ends the check, and the message does not say which one it was.
  for (const auto& [key, value] : expected) {
    if (!sameCloudReceiptValue(key, originalMember(answered, key), value)) {
      failCloudSync("Cloud F3 final receipt belongs to different facts");
    }
  }

  auto verifying =
      cloudInvoiceReplacement_.verifiedCloudInvoiceReplacement(scope, *cloud, transaction);
  const POSFiscalRecord record = co_await verifying;
  auto uploading = fiscal_.records().originalUpload(scope, record.operationKey, transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  // The hash in the capture must still be that of the upload read now. Otherwise the receipt would
  // answer for an original other than the one held locally.
  if (!record.originalStorageReceiptJson ||
      !isOriginalTextValue(originalMember(values, "original_sha256"), upload.originalSha256())) {
    failCloudSync("Cloud F3 final original changed");
  }
  // The comparison above covers the act; this step binds the fiscal part of the receipt to the
  // F3's invoice number, its original and its storage receipt.
  receipt.fiscalReceipt().requireOriginal(
      record.invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
}

QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementReceipt(
    LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
    PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>(
      PosTransaction&)>
      body = [this, scope, command](PosTransaction& joined) {
        return readCloudInvoiceReplacementReceiptIn(joined, scope, command);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
CloudInvoiceReplacementSynchronization::readCloudInvoiceReplacementReceiptIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    CloudInvoiceReplacementSyncCommand command) {
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  const QString operationKey = command.operationKey();
  auto capturing = readCloudInvoiceReplacementSyncIn(transaction, scope, operationKey);
  const std::optional<CloudInvoiceReplacementSyncCommand> stored = co_await capturing;
  // The caller's command must be the stored capture itself, so a receipt is not given out for a
  // request built with other inputs.
  requireCloudCapture(stored, command);
  auto reading = readCloudInvoiceReplacementOperationIn(transaction, scope, operationKey);
  const POSBusinessOperation row = co_await reading;
  // No receipt on the row means that none has been accepted yet, and the caller gets an empty
  // result, not an error.
  if (!row.finalReceiptJson) co_return std::nullopt;
  const OfflineOriginalCloudFiscalReplacementReceipt receipt =
      OfflineOriginalCloudFiscalReplacementReceipt::fromStored(*row.finalReceiptJson);
  auto verifying = verifyCloudReplacementReceipt(scope, command, row, receipt, &transaction);
  co_await verifying;

  auto proving =
      fiscal_.records().verifyOriginal(scope, command.fiscalOperationKey(), &transaction);
  const POSFiscalRecord record = co_await proving;
  // An F3 without a server receipt yields a JSON null, which the is_object test below turns into
  // the same failure as a wrong state or another reference.
  const SyncJson server =
      record.serverReceiptJson ? readFiscalJson(*record.serverReceiptJson) : SyncJson();
  if (record.syncState != QLatin1String("ingested") || !server.is_object() ||
      !isOriginalTextValue(originalMember(server, "server_receipt_reference"),
                           receipt.fiscalReceipt().receiptReference())) {
    failCloudSync("Cloud F3 final fiscal state differs");
  }
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  co_return receipt;
}

// ---- Accepting the final receipt

QCoro::Task<void> CloudInvoiceReplacementSynchronization::acceptCloudInvoiceReplacementSync(
    LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
    OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
    PosTransaction* transaction) {
  // The session callback is copied into the task and called during the transaction, so whatever it
  // refers to must live until the task has finished.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, scope, command, receipt,
                                                            isCurrent](PosTransaction& joined) {
    return acceptCloudInvoiceReplacementSyncIn(joined, scope, command, receipt, isCurrent);
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> CloudInvoiceReplacementSynchronization::acceptCloudInvoiceReplacementSyncIn(
    PosTransaction& transaction, LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
    OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent) {
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  requireCloudSession(isCurrent);
  const QString operationKey = command.operationKey();
  auto capturing = readCloudInvoiceReplacementSyncIn(transaction, scope, operationKey);
  const std::optional<CloudInvoiceReplacementSyncCommand> stored = co_await capturing;
  requireCloudCapture(stored, command);

  const QString scopeKey = scope.scopeKey();
  auto finding = originalBusinessOperationRow(*database_, &transaction, scopeKey, operationKey);
  const POSBusinessOperation row = co_await finding;
  auto verifying = verifyCloudReplacementReceipt(scope, command, row, receipt, &transaction);
  co_await verifying;
  const bool hadReceipt = row.finalReceiptJson.has_value();
  // Accepting the same receipt twice is allowed, a different one is not. On a repeat after success
  // the row update and the queue update are both skipped, while the checks, applyUploadReceipt and
  // the readbacks still run.
  if (hadReceipt && *row.finalReceiptJson != receipt.canonicalJson()) {
    failCloudSync("Cloud F3 final receipt cannot be replaced");
  }

  LocalCloudInvoiceReplacementJournal journal(database_);
  auto reading = journal.read(scope, operationKey, &transaction);
  const std::optional<LocalCloudInvoiceReplacementCommand> cloud = co_await reading;
  if (!cloud || !cloud->issued()) failCloudSync("Cloud F3 original journal disappeared");

  // The queue row the issue wrote, in a state the accept may finish: "failed" too, since the
  // queue's processor parks any failure of this action and only this accept ends it.
  const QString f3Key = command.fiscalOperationKey();
  // For an operation key "op-7" this gives "sync_action:cloud_fiscal_replacement:op-7". The prefix
  // has to match the key under which the issue queued the action, or the row is not found.
  const QString dedupeKey = QStringLiteral("sync_action:cloud_fiscal_replacement:") + operationKey;
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> byKey =
      [dedupeKey](PosSqlConnection& c) {
        return cloudQueueRows(c, QStringLiteral("dedupe_key"), dedupeKey);
      };
  auto queueReading = transaction.run(std::move(byKey));
  const std::vector<POSLocalQueueItem> queued = co_await queueReading;
  // The action is built again from the journal only to have a payload to compare with; it is not
  // queued. Its operation_key and command_key carry the same value.
  const POSLocalQueueSyncAction action = originalBusinessSyncAction(
      QStringLiteral("cloud_fiscal_replacement"), scope,
      SyncJson{{"operation_key", fiscalUtf8(operationKey)},
               {"command_key", fiscalUtf8(operationKey)},
               {"claim_no", fiscalUtf8(cloud->claimNo())},
               {"original_document_no", fiscalUtf8(cloud->originalDocumentNo())},
               {"replacement_fiscal_operation_key", fiscalUtf8(f3Key)}});
  // The payloads are compared after parsing, so spacing does not matter. An unreadable stored
  // payload counts as different, which makes it end in the queue message and not in a format
  // error.
  const auto samePayload = [&action](const QString& payloadJson) {
    SyncJson payload;
    try {
      payload = readFiscalJson(payloadJson);
    } catch (const PosFormatError&) {
      return false;
    }
    return fiscalCanonicalJson(payload) == fiscalCanonicalJson(readFiscalJson(action.payloadJson));
  };
  // None and two are both refused, and the test must precede front(), which is undefined on an
  // empty list.
  if (queued.size() != 1) failCloudSync(kCloudQueueDiffers);
  const POSLocalQueueItem queue = queued.front();
  const QString& status = queue.status;
  // "succeeded" is among the states so that a repeated accept can pass; a status outside this list
  // stops it.
  const bool finishable = status == u"pending" || status == u"processing" ||
                          status == u"uncertain" || status == u"succeeded" || status == u"failed";
  if (queue.queueType != u"sync_action" || queue.entityType != u"fiscal_document" ||
      queue.entityId != f3Key || !finishable || !samePayload(queue.payloadJson)) {
    failCloudSync(kCloudQueueDiffers);
  }

  // The record is verified right before use because its hash and sequence go into
  // applyUploadReceipt, tying the receipt to the F3 exactly as it was just proven.
  auto proving = fiscal_.records().verifyOriginal(scope, f3Key, &transaction);
  const POSFiscalRecord record = co_await proving;
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  // This is the last check before the first write, made after the long run of awaits above.
  requireCloudSession(isCurrent);
  auto applying = fiscal_.records().applyUploadReceipt(
      scope, f3Key, record.recordHash, record.recordSequence,
      receipt.fiscalReceipt().receiptReference(), &transaction);
  co_await applying;

  // Status and receipt change together, and only while the row still carries the capture that was
  // sent, the same payload and the same fingerprint. A receipt already on the row was found
  // identical above and needs no second write.
  if (!hadReceipt) {
    auto finishing = updateOneOriginalRow(
        transaction,
        QStringLiteral("UPDATE pos_business_operations SET status='ingested',final_receipt_json=? "
                       "WHERE scope_key=? AND operation_key=? AND "
                       "status='pending_final_ingestion' AND final_receipt_json IS NULL AND "
                       "network_request_json=? AND payload_json=? AND request_fingerprint=?"),
        {receipt.canonicalJson(), scopeKey, operationKey, command.captureJson(), row.payloadJson,
         row.requestFingerprint},
        QStringLiteral("Cloud F3 original changed before final acceptance"));
    co_await finishing;
  }
  // A row that has already succeeded keeps its updated_at. For the others the old error text is
  // cleared with the status, so a formerly failed row does not keep its message.
  if (status != u"succeeded") {
    const std::vector<PosSqlValue> marked{QDateTime::currentSecsSinceEpoch(), queue.id};
    std::function<void(PosSqlConnection&)> marking = [marked](PosSqlConnection& c) {
      c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status='succeeded', "
                               "last_error='', updated_at=? WHERE id=?"),
                marked);
    };
    auto queueWriting = transaction.run(std::move(marking));
    co_await queueWriting;
  }

  // This has to follow both writes above, since the reader demands a stored receipt and an F3 that
  // is "ingested" with the same receipt reference. It also rebuilds the capture and verifies the
  // receipt once more.
  auto readingBack = readCloudInvoiceReplacementReceiptIn(transaction, scope, command);
  const std::optional<OfflineOriginalCloudFiscalReplacementReceipt> kept = co_await readingBack;
  if (!kept || kept->canonicalJson() != receipt.canonicalJson()) {
    failCloudSync("Cloud F3 final receipt readback differs");
  }
  // The second look goes by id, so it examines the very row that was checked and marked.
  std::function<std::vector<POSLocalQueueItem>(PosSqlConnection&)> byId =
      [id = queue.id](PosSqlConnection& c) { return cloudQueueRows(c, QStringLiteral("id"), id); };
  auto queueAgain = transaction.run(std::move(byId));
  const std::vector<POSLocalQueueItem> after = co_await queueAgain;
  // Here the payload is compared as raw text, stricter than samePayload, because finishing the row
  // must leave it untouched.
  if (after.size() != 1 || after.front().status != u"succeeded" ||
      after.front().payloadJson != queue.payloadJson) {
    failCloudSync("Cloud F3 final queue readback differs");
  }
  cloudInvoiceReplacement_.cloudReplacementHistoryReader(scope);
  // A session that ended during the writes still makes the accept throw from within the
  // transaction's body, so the caller is not told of success.
  requireCloudSession(isCurrent);
}

}  // namespace pos
