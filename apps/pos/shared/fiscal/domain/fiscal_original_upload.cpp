/*
 * Turns a locally issued record into its upload form and checks the service's receipt for storing
 * it. The upload's constructor validates the record text against the scope, then derives the
 * digest and the idempotency key from it. The storage receipt is built from a response or from
 * kept text, both through fromResponse, and holds canonical text without the replay flag.
 * requireOriginal then compares that receipt with the upload, field by field.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kStoredReceiptMaxBytes = 2048;

// The fields that are kept. A response carries these nine and replayed; a stored text carries
// exactly these.
const char* const kStoredReceiptKeys[] = {
    "upload_no",           "installation_no", "record_sequence", "operation_key", "record_hash",
    "content_fingerprint", "original_sha256", "received_at_utc", "status"};

[[noreturn]] void failStorage(const char* text) { throw PosFormatError(QString::fromLatin1(text)); }

}  // namespace

// The parameter is moved from in the initialiser, so the body reads recordJson_ only. Any failed
// check throws, so no partly filled upload exists.
LocalFiscalOriginalUpload::LocalFiscalOriginalUpload(const LocalFiscalScope& scope,
                                                     QString recordJson)
    : recordJson_(std::move(recordJson)) {
  scope.validate();
  const std::string utf8 = fiscalUtf8(recordJson_);
  // Counts UTF-8 bytes, not QString units: an "é" is one unit but two bytes. Exactly 262144 bytes
  // still pass.
  if (utf8.empty() || static_cast<qint64>(utf8.size()) > kFiscalOriginalRecordMaxBytes) {
    throw PosFormatError(QStringLiteral("Original fiscal record exceeds bounds"));
  }
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Invalid original fiscal transport identity"));
  };
  Json record;
  if (!readCanonicalFiscalObject(utf8, kFiscalOriginalRecordMaxBytes, record)) throw invalid();
  const std::optional<QString> installationNo = fiscalTextField(record, "installation_no");
  const std::optional<qint64> sequence =
      fiscalIntegerField(record, "record_sequence", 1, kFiscalMaxSafeInteger);
  const std::optional<QString> operationKey = fiscalTextField(record, "operation_key");
  const std::optional<QString> recordHash = fiscalTextField(record, "record_hash");
  const std::optional<QString> fingerprint = fiscalTextField(record, "content_fingerprint");
  // The optionals may be dereferenced only after this test. A missing installation_no is an empty
  // optional, which differs from the scope's number and so fails as well.
  if (installationNo != scope.installationNo() || !sequence || !operationKey ||
      !isFiscalReference(*operationKey) || !recordHash || !isFiscalRecordHash(*recordHash) ||
      !fingerprint || !isFiscalFingerprint(*fingerprint)) {
    throw invalid();
  }
  scopeKey_ = scope.scopeKey();
  installationNo_ = *installationNo;
  recordSequence_ = *sequence;
  operationKey_ = *operationKey;
  recordHash_ = *recordHash;
  contentFingerprint_ = *fingerprint;
  // Hashes the very bytes that were checked, so the digest stands for the exact text to be
  // uploaded.
  originalSha256_ = fiscalSha256Hex(utf8);
  // Needs the scope key, operation key and digest assigned above. The same record in the same
  // scope gives the same key on every retry, while a changed record text changes the digest and
  // with it the key.
  idempotencyKey_ =
      QStringLiteral("fiscal-original-v1:") +
      fiscalSnapshotFingerprint(Json{{"scope_key", fiscalUtf8(scopeKey_)},
                                     {"operation_key", fiscalUtf8(operationKey_)},
                                     {"original_sha256", fiscalUtf8(originalSha256_)}});
}

FiscalOriginalStoredReceipt FiscalOriginalStoredReceipt::fromResponse(
    const nlohmann::ordered_json& response) {
  const PosAcceptedNote acceptedInput("FiscalOriginalStoredReceipt.fromResponse", response);
  // Ten entries in all: with the size fixed, finding replayed and each of the nine keys leaves no
  // room for an unknown one.
  if (!response.is_object() || response.size() != std::size(kStoredReceiptKeys) + 1) {
    failStorage("Invalid original storage response");
  }
  const auto replayed = response.find("replayed");
  if (replayed == response.end() || !replayed->is_boolean()) {
    failStorage("Invalid original storage response");
  }
  // Copies the kept fields only. A first answer with replayed false and a repeat with true
  // therefore encode to the same text when the other nine values agree.
  Json receipt = Json::object();
  for (const char* key : kStoredReceiptKeys) {
    const auto found = response.find(key);
    if (found == response.end()) failStorage("Invalid original storage response");
    receipt[key] = *found;
  }
  if (!fiscalTextFieldIs(receipt, "upload_no", isFiscalUlid) ||
      !fiscalTextFieldIs(receipt, "installation_no", isFiscalUlid)) {
    failStorage("Invalid original storage reference");
  }
  if (fiscalTextField(receipt, "status") != QStringLiteral("stored_original") ||
      !fiscalIntegerField(receipt, "record_sequence", 1, kFiscalMaxSafeInteger) ||
      !fiscalTextFieldIs(receipt, "operation_key", isFiscalReference)) {
    failStorage("Invalid original storage state or sequence");
  }
  if (!fiscalTextFieldIs(receipt, "record_hash", isFiscalRecordHash) ||
      !fiscalTextFieldIs(receipt, "content_fingerprint", isFiscalFingerprint) ||
      !fiscalTextFieldIs(receipt, "original_sha256", isFiscalFingerprint)) {
    failStorage("Invalid original storage digest");
  }
  // The form is tested apart from the calendar to give each its own message: an offset such as
  // +01:00 fails here, while February 30 with a Z has the right form and is left to
  // readFiscalReceiptInstant.
  static const FiscalPattern instantForm(kFiscalReceiptInstantPattern);
  const std::optional<QString> received = fiscalTextField(receipt, "received_at_utc");
  if (!received || !instantForm.matches(*received)) {
    failStorage("Original storage receipt requires UTC");
  }
  if (!readFiscalReceiptInstant(*received)) failStorage("Invalid original storage UTC calendar");
  return FiscalOriginalStoredReceipt(fiscalCanonicalJson(receipt));
}

FiscalOriginalStoredReceipt FiscalOriginalStoredReceipt::fromStored(const QString& stored) {
  const PosAcceptedNote acceptedInput("FiscalOriginalStoredReceipt.fromStored", stored);
  const std::string utf8 = fiscalUtf8(stored);
  if (static_cast<qint64>(utf8.size()) > kStoredReceiptMaxBytes) {
    failStorage("Original storage receipt exceeds bounds");
  }
  Json receipt;
  // The exact key check also refuses a stored text that still contains replayed.
  if (!readCanonicalFiscalObject(utf8, kFiscalDefaultBudget, receipt) ||
      !hasExactFiscalKeys(receipt, kStoredReceiptKeys)) {
    failStorage("Original storage fact was changed");
  }
  // fromResponse requires the flag, so a placeholder is added; it is dropped again there and its
  // value has no effect on the result.
  receipt["replayed"] = false;
  return fromResponse(receipt);
}

nlohmann::ordered_json FiscalOriginalStoredReceipt::values() const {
  return readFiscalJson(encoded_);
}

QString FiscalOriginalStoredReceipt::uploadNo() const {
  return fiscalTextField(values(), "upload_no").value_or(QString());
}

void FiscalOriginalStoredReceipt::requireOriginal(const LocalFiscalOriginalUpload& upload) const {
  const Json receipt = values();
  // upload_no, received_at_utc and status are not compared, as the upload has no counterpart for
  // them. The digest ties the receipt to the exact record text.
  if (fiscalTextField(receipt, "installation_no") != upload.installationNo() ||
      fiscalTextField(receipt, "operation_key") != upload.operationKey() ||
      fiscalIntegerField(receipt, "record_sequence", 1, kFiscalMaxSafeInteger) !=
          upload.recordSequence() ||
      fiscalTextField(receipt, "record_hash") != upload.recordHash() ||
      fiscalTextField(receipt, "content_fingerprint") != upload.contentFingerprint() ||
      fiscalTextField(receipt, "original_sha256") != upload.originalSha256()) {
    throw PosStateError(QStringLiteral("Storage receipt identifies another original record"));
  }
}

}  // namespace pos
