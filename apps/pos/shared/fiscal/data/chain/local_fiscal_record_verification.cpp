// Original fiscal records trusted again only once verified: their identity against the scope,
// their exact text by the core, a kept storage receipt against the record; and the receipts the
// service gives for an uploaded record.
#include <QByteArray>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using RecordArgs = std::vector<PosSqlValue>;

// The longest rounding evidence text, in UTF-16 code units.
constexpr qsizetype kRecordRoundingEvidenceMaxLength = 349528;
// Counts receipts already in the history before one is added: a record with 31 takes one more and
// reaches 32, a record with 32 is refused.
constexpr size_t kRecordUploadHistoryLimit = 32;

// Shared by the base64 step and the UTF-8 and JSON step, so both report the same failure.
constexpr const char* kRecordUndecodableEvidenceText =
    "Zero-gross credit note rounding evidence does not decode";
constexpr const char* kRecordUploadScopeChangedText = "Original upload scope changed";

// Messages are read as Latin-1, so a literal passed here must stay within that range. Since it
// never returns, callers may use a value right after the check that guards it.
[[noreturn]] void failRecord(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Takes the full UTF-16 unit, so a character outside Latin-1 is refused here, before toLatin1
// could replace it with something else.
bool isRecordBase64Character(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'/';
}

// Strict base64: the standard alphabet in whole groups of four, padding only at the end, and the
// one spelling of its bytes (no stray bits in the last group).
std::optional<QByteArray> strictRecordBase64(const QString& text) {
  // An empty text passes this and every later step and yields empty bytes, not nullopt; a caller
  // that needs content has to refuse the empty text itself.
  if (text.size() % 4 != 0) return std::nullopt;
  // Strips at most two padding signs. "QQ==" leaves two data characters; "Q===" also stops at two,
  // and the second of them is '=', which the loop below refuses.
  qsizetype data = text.size();
  while (data > 0 && text.size() - data < 2 && text.at(data - 1) == u'=') --data;
  for (qsizetype i = 0; i < data; ++i) {
    if (!isRecordBase64Character(text.at(i).unicode())) return std::nullopt;
  }
  // fromBase64 by default skips characters outside the alphabet instead of failing, so it may run
  // only after the loop has checked them.
  const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
  // Encoding the bytes again exposes stray bits: "QR==" decodes to the single byte 0x41, which
  // encodes as "QQ==", so "QR==" is refused.
  if (QString::fromLatin1(bytes.toBase64()) != text) return std::nullopt;
  return bytes;
}

// The rounding evidence as base64, then UTF-8, then JSON; a text that does not decode is one
// format failure, whatever the step.
Json decodedRecordRoundingEvidence(const QString& text) {
  const std::optional<QByteArray> bytes = strictRecordBase64(text);
  if (!bytes) throw PosFormatError(QString::fromLatin1(kRecordUndecodableEvidenceText));
  // Only a format error is reworded here; any other exception passes through unchanged.
  try {
    return readFiscalJson(*bytes);  // refuses bytes that are not UTF-8
  } catch (const PosFormatError&) {
    throw PosFormatError(QString::fromLatin1(kRecordUndecodableEvidenceText));
  }
}

// The expected value of an issued record's identity column, parts in fixed order: tax identifier
// "T1", environment "test" and invoice "A-7" give "T1|test|A-7". Changing order or separator would
// make verification refuse the records already stored.
QString recordIssuedIdentity(const LocalFiscalScope& scope, const QString& invoiceNumber) {
  return scope.issuerTaxIdentifier() + u'|' + scope.environment() + u'|' + invoiceNumber;
}

// A stored ingestion receipt whose reference is explicitly null; anything unreadable is not.
bool isRecordReceiptWithoutReference(const QString& stored) {
  try {
    const Json receipt = readFiscalJson(stored);
    // A receipt that is not an object and one that lacks the member both end at end() and give
    // false; only a member that is present and null counts.
    const auto found =
        receipt.is_object() ? receipt.find("server_receipt_reference") : receipt.end();
    return found != receipt.end() && found->is_null();
  } catch (const PosFormatError&) {
    return false;
  }
}

// An unset check refuses just as one that answers false, so a caller cannot skip the question by
// passing an empty one.
void requireRecordGuard(const FiscalCurrentCheck& guard) {
  if (!guard || !guard()) failRecord(kRecordUploadScopeChangedText);
}

}  // namespace

// The canonical text of the record written straight from its columns: the members in the
// canonical order (keys sorted by UTF-16 code units), each text escaped as the canonical writer
// escapes it. The buffer keeps its capacity between records of one thread.
QString originalRecordJson(const POSFiscalRecord& record, const FiscalRecordTexts* texts) {
  // The buffer belongs to the thread, not to the call. That holds because this function is no
  // coroutine: nothing can suspend between the clear and the copy into the result and let another
  // record write into it.
  thread_local std::string out;
  // Cleared on entry because the budget failure below leaves by exception with the refused text
  // still in the buffer.
  out.clear();
  const auto text = [](const char* member, const QString& value) {
    out += member;
    appendFiscalCanonicalString(out, value);
  };
  // Uses UTF-8 bytes already at hand for the two long columns and otherwise falls back to the
  // QString. The bytes must spell the same column of the same record, since they replace it in the
  // text the core verifies.
  const auto longText = [texts, &text](const char* member, const QString& value,
                                       const QByteArray* FiscalRecordTexts::*bytes) {
    const QByteArray* utf8 = texts ? texts->*bytes : nullptr;
    if (!utf8) return text(member, value);
    out += member;
    appendFiscalCanonicalUtf8(out, std::string_view(utf8->constData(), size_t(utf8->size())));
  };
  // The opening brace and the commas are part of the member literals, so a new member has to be
  // inserted at its sorted place with its own comma. The upload state, the receipts and the issued
  // identity are left out, so storing a receipt later does not alter this text.
  text("{\"content_fingerprint\":", record.contentFingerprint);
  text(",\"installation_no\":", record.installationNo);
  text(",\"invoice_issued_at\":", record.invoiceIssuedAt);
  text(",\"invoice_number\":", record.invoiceNumber);
  text(",\"issued_date\":", record.issuedDate);
  text(",\"operation\":", record.operation);
  text(",\"operation_key\":", record.operationKey);
  text(",\"previous_hash\":", record.previousHash);
  text(",\"record_hash\":", record.recordHash);
  // Written as a bare JSON number, without quotes, unlike the text columns around it.
  out += ",\"record_sequence\":";
  out += std::to_string(record.recordSequence);
  longText(",\"record_xml\":", record.recordXml, &FiscalRecordTexts::recordXml);
  text(",\"request_fingerprint\":", record.requestFingerprint);
  text(",\"scope_key\":", record.scopeKey);
  longText(",\"snapshot_json\":", record.snapshotJson, &FiscalRecordTexts::snapshotJson);
  text(",\"source_fact_reference\":", record.sourceFactReference);
  out += ",\"version\":1}";
  // Measured in UTF-8 bytes of the whole text, member names and escapes included, not in
  // characters; a text of exactly the limit still passes.
  if (static_cast<qint64>(out.size()) > kFiscalOriginalRecordMaxBytes) {
    throw PosStateError(QStringLiteral("Fiscal snapshot exceeds budget"));
  }
  QString written = QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
  constexpr size_t kKeptCapacity = 1024 * 1024;
  // Swapping with an empty string really releases the memory, which clear() would not. After a 3
  // MiB record the buffer is given back; one of 200 KiB stays for the next record. The result was
  // copied out beforehand.
  if (out.capacity() > kKeptCapacity) std::string().swap(out);
  return written;
}

// Has three outcomes: false for an ordinary record, true for the rounding kind, and an exception
// for an issued credit note with a zero total that does not prove to be that kind. Such a note
// therefore never falls back to the ordinary verification.
bool isPrepaymentRoundingSnapshot(const nlohmann::ordered_json& snapshot) {
  const Json& document = fiscalMemberRefOrNull(snapshot, "document");
  // A credit note with total_minor 500 stops here as ordinary; with total_minor 0 it goes on and
  // must bring its evidence.
  if (!isFiscalTextMember(snapshot, "operation", "issue") || !document.is_object() ||
      !isFiscalTextMember(document, "document_type", "credit_note") ||
      !isFiscalIntegerWithin(fiscalMemberRefOrNull(document, "total_minor"), 0, 0)) {
    return false;
  }
  const Json& basis = fiscalMemberRefOrNull(document, "payment_basis_snapshot");
  const QString evidence =
      basis.is_string() ? fiscalText(basis.get_ref<const std::string&>()) : QString();
  // A basis that is not text has become the empty string above and is refused here with a missing
  // one. The length is bounded before decoding: the longest text allowed, 87382 groups of four,
  // yields at most 262146 bytes.
  if (evidence.isEmpty() || evidence.size() > kRecordRoundingEvidenceMaxLength) {
    failRecord("Zero-gross credit note has no exact rounding evidence");
  }
  const Json decoded = decodedRecordRoundingEvidence(evidence);
  // Evidence that decodes but has another version or kind is a state failure, while evidence that
  // cannot be decoded is a format failure from the line above.
  if (!isFiscalIntegerWithin(fiscalMemberRefOrNull(decoded, "version"), 1, 1) ||
      !isFiscalTextMember(decoded, "kind", "prepayment_rounding_adjustment")) {
    failRecord("Zero-gross credit note is not the dedicated rounding kind");
  }
  return true;
}

QCoro::Task<void> LocalFiscalRecordVerification::verifyRecord(LocalFiscalScope scope,
                                                              POSFiscalRecord record) {
  // Decoded before the record is moved away. The overload takes the snapshot by reference, so it
  // has to be awaited here, while this frame keeps the object alive.
  const Json snapshot = readFiscalJson(record.snapshotJson);
  auto verifying = verifyRecord(std::move(scope), std::move(record), snapshot);
  co_await verifying;
}

// A record without a kept receipt passes. A kept one must name the upload built from the given
// text, so pass the same text the core verified.
void requireStoredReceiptOf(const LocalFiscalScope& scope, const POSFiscalRecord& record,
                            const QString& originalText) {
  if (record.originalStorageReceiptJson) {
    FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson)
        .requireOriginal(LocalFiscalOriginalUpload(scope, originalText));
  }
}

QCoro::Task<void> LocalFiscalRecordVerification::verifyRecord(LocalFiscalScope scope,
                                                              POSFiscalRecord record,
                                                              const Json& snapshot) {
  // Worked out while the scope is still whole; the next line moves it.
  RecordVerification shared = recordVerification(scope);
  auto verifying = verifyRecord(std::move(scope), std::move(record), snapshot, std::move(shared));
  co_await verifying;
}

LocalFiscalRecordVerification::RecordVerification LocalFiscalRecordVerification::recordVerification(
    const LocalFiscalScope& scope) const {
  // The keys sit behind a shared pointer, so passing this value to each verification of a walk
  // copies a pointer and not the JSON.
  return {scope.scopeKey(), std::make_shared<const Json>(trustedKeys())};
}

QCoro::Task<bool> LocalFiscalRecordVerification::verifyRecord(LocalFiscalScope scope,
                                                              POSFiscalRecord record,
                                                              const Json& snapshot,
                                                              RecordVerification shared,
                                                              const FiscalRecordTexts* texts) {
  // An issued record must carry the identity rebuilt from the scope and its invoice number, and an
  // empty column fails that comparison. Any other operation must have no identity at all. This is
  // settled before the core is called.
  const bool identical =
      record.scopeKey == shared.scopeKey &&
      (record.operation == QLatin1String("issue")
           ? record.issuedIdentity == recordIssuedIdentity(scope, record.invoiceNumber)
           : !record.issuedIdentity.has_value());
  if (!identical) failRecord("Original fiscal record has another durable identity");
  // One text serves both the core and the receipt check below, so both judge the same bytes.
  const QString text = originalRecordJson(record, texts);
  const bool rounding = isPrepaymentRoundingSnapshot(snapshot);
  if (rounding) {
    auto verifying = core_->verifyPrepaymentRoundingOriginal(text, scope, *shared.trustedKeys);
    co_await verifying;
  } else {
    auto verifying = fiscalWalkVerifiedRecord(*core_, text, scope, *shared.trustedKeys);
    co_await verifying;
  }
  requireStoredReceiptOf(scope, record, text);
  co_return rounding;
}

// Finds by either owner, but verification always compares the scope key: a record found by
// installation number whose scope key differs is still refused.
QCoro::Task<POSFiscalRecord> LocalFiscalRecordVerification::verifiedRecord(
    LocalFiscalScope scope, QString operationKey, RecordLookup lookup,
    PosTransaction& transaction) {
  const bool byScope = lookup == RecordLookup::byScopeKey;
  const QString owner = byScope ? scope.scopeKey() : scope.installationNo();
  std::function<std::vector<POSFiscalRecord>(PosSqlConnection&)> step =
      [byScope, owner, operationKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalRecord>(
            byScope ? QStringLiteral("WHERE scope_key = ? AND operation_key = ?")
                    : QStringLiteral("WHERE installation_no = ? AND operation_key = ?"),
            RecordArgs{owner, operationKey});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSFiscalRecord> rows = co_await reading;
  // The query sets no limit, so duplicates show up: no row and two rows both fail, and no row is
  // picked among several.
  if (rows.size() != 1) failRecord("Exactly one original fiscal record required");
  POSFiscalRecord record = rows.front();
  auto verifying = verifyRecord(scope, record);
  co_await verifying;
  co_return record;
}

QCoro::Task<POSFiscalRecord> LocalFiscalRecordVerification::verifyOriginal(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // The lambda only starts the member coroutine, whose parameters are taken by value. The
  // arguments therefore live in that coroutine's frame and not in the lambda's captures.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) {
        return verifyOriginalIn(joined, scope, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSFiscalRecord> LocalFiscalRecordVerification::verifyOriginalIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey) {
  // Awaited for its checks alone, before the operation key is looked at; the result is not used.
  auto finding = installation(scope, &transaction, true);
  co_await finding;
  validateFiscalReference(operationKey);
  auto reading = verifiedRecord(scope, operationKey, RecordLookup::byScopeKey, transaction);
  POSFiscalRecord record = co_await reading;
  co_return record;
}

QCoro::Task<LocalFiscalOriginalUpload> LocalFiscalRecordVerification::originalUpload(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<LocalFiscalOriginalUpload>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) {
        return originalUploadIn(joined, scope, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalFiscalOriginalUpload> LocalFiscalRecordVerification::originalUploadIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey) {
  auto verifying = verifyOriginalIn(transaction, scope, operationKey);
  const POSFiscalRecord record = co_await verifying;
  // Built from the record just verified in this transaction, so no upload form exists for a record
  // that failed.
  LocalFiscalOriginalUpload upload(scope, originalRecordJson(record));
  co_return upload;
}

QCoro::Task<void> LocalFiscalRecordVerification::applyUploadReceipt(
    LocalFiscalScope scope, QString operationKey, QString recordHash, qint64 recordSequence,
    QString serverReceiptReference, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, operationKey, recordHash, recordSequence,
       serverReceiptReference](PosTransaction& joined) {
        return applyUploadReceiptIn(joined, scope, operationKey, recordHash, recordSequence,
                                    serverReceiptReference);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> LocalFiscalRecordVerification::applyUploadReceiptIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString recordHash,
    qint64 recordSequence, QString serverReceiptReference) {
  auto finding = installation(scope, &transaction);
  co_await finding;
  validateFiscalReference(serverReceiptReference);
  auto reading = verifiedRecord(scope, operationKey, RecordLookup::byInstallationNo, transaction);
  const POSFiscalRecord record = co_await reading;
  // Sequence and hash come with the receipt and must both match the stored record; a matching
  // operation key alone is not enough.
  if (record.recordSequence != recordSequence || record.recordHash != recordHash) {
    failRecord("Receipt does not identify the original fiscal record");
  }
  // Holds no time or counter, so the same answer from the service gives the same text again, and
  // the comparison below can be plain string equality.
  const Json receipt{{"version", 1},
                     {"installation_no", fiscalUtf8(scope.installationNo())},
                     {"operation_key", fiscalUtf8(operationKey)},
                     {"record_sequence", recordSequence},
                     {"record_hash", fiscalUtf8(recordHash)},
                     {"state", "ingested"},
                     {"server_receipt_reference", fiscalUtf8(serverReceiptReference)},
                     {"resolves_receipt_reference", nullptr}};
  const QString receiptText = fiscalCanonicalJson(receipt);
  if (record.serverReceiptJson) {
    // A repeat ends here before the history is read, so it uses up none of the 32 places.
    if (*record.serverReceiptJson == receiptText) co_return;
    // A different receipt needs both conditions. Once the update below has set 'ingested', the
    // state test refuses any other receipt.
    if (record.syncState != QLatin1String("requires_action") ||
        !isRecordReceiptWithoutReference(*record.serverReceiptJson)) {
      failRecord("Original upload receipt cannot be overwritten");
    }
  }
  Json history = readFiscalJson(record.uploadReceiptHistoryJson);
  // Checked before the append, so a history that is full or not an array leaves the record
  // unwritten.
  if (!history.is_array() || history.size() >= kRecordUploadHistoryLimit) {
    failRecord("Upload requires controlled recovery");
  }
  history.push_back(receipt);
  const QString historyText = fiscalCanonicalJson(history);
  const QString installationNo = record.installationNo;
  std::function<void(PosSqlConnection&)> step = [receiptText, historyText, installationNo,
                                                 operationKey](PosSqlConnection& c) {
    // State, current receipt and history change in one statement, so the newest history entry and
    // the current receipt agree.
    c.execute(QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                             "server_receipt_json = ?, upload_receipt_history_json = ? "
                             "WHERE installation_no = ? AND operation_key = ?"),
              RecordArgs{receiptText, historyText, installationNo, operationKey});
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
}

QCoro::Task<void> LocalFiscalRecordVerification::retainOriginalStorageReceipt(
    LocalFiscalScope scope, LocalFiscalOriginalUpload upload, FiscalOriginalStoredReceipt receipt,
    FiscalCurrentCheck guard, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, scope, upload, receipt,
                                                            guard](PosTransaction& joined) {
    return retainOriginalStorageReceiptIn(joined, scope, upload, receipt, guard);
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> LocalFiscalRecordVerification::retainOriginalStorageReceiptIn(
    PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalOriginalUpload upload,
    FiscalOriginalStoredReceipt receipt, FiscalCurrentCheck guard) {
  // The receipt came from a service call outside this transaction: the caller's context is
  // asked again at every step that could keep it.
  requireRecordGuard(guard);
  // Compared before any read, so an upload of another scope cannot select a record here.
  if (upload.scopeKey() != scope.scopeKey()) failRecord(kRecordUploadScopeChangedText);
  auto finding = installation(scope, &transaction);
  co_await finding;
  auto reading =
      verifiedRecord(scope, upload.operationKey(), RecordLookup::byInstallationNo, transaction);
  const POSFiscalRecord record = co_await reading;
  // The receipt is checked against an upload rebuilt from the stored record, not against the one
  // passed in, which serves only for its scope key and operation key.
  receipt.requireOriginal(LocalFiscalOriginalUpload(scope, originalRecordJson(record)));
  // Asked again because the reads above suspend and the context may have changed meanwhile. It
  // stands before the early return, so a stale caller fails even when there is nothing left to
  // write.
  requireRecordGuard(guard);
  // The same receipt again writes nothing; a different one is refused and the first stays.
  if (record.originalStorageReceiptJson) {
    if (*record.originalStorageReceiptJson != receipt.encoded()) {
      failRecord("Original storage receipt cannot be overwritten");
    }
    co_return;
  }
  const QString kept = receipt.encoded();
  const QString installationNo = record.installationNo;
  const QString operationKey = record.operationKey;
  std::function<void(PosSqlConnection&)> step = [kept, installationNo,
                                                 operationKey](PosSqlConnection& c) {
    // The NULL condition keeps the write-once rule in the statement itself: a receipt already in
    // the column is not replaced.
    c.execute(QStringLiteral("UPDATE pos_fiscal_records SET original_storage_receipt_json = ? "
                             "WHERE installation_no = ? AND operation_key = ? "
                             "AND original_storage_receipt_json IS NULL"),
              RecordArgs{kept, installationNo, operationKey});
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
  requireRecordGuard(guard);  // a throw here rolls the write back with the transaction
}

}  // namespace pos
