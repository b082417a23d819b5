/*
 * Checks the service's final ingestion receipts and ties each one to the upload it answers. A
 * response goes through fromResponse, which tests keys, forms and ranges and then keeps just the
 * canonical text; an issued receipt can also be read back with fromStored, which ends in the same
 * checks. requireOriginal is a separate later step: it needs the upload and its storage receipt,
 * because a well-formed receipt may still belong to another record. A malformed receipt raises
 * PosFormatError here, and a mismatch raises PosStateError.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/original_cancellation_receipt_utc.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Both receipt kinds share this limit. fromStored measures it in UTF-8 bytes, and the canonical
// reader and writer get the same number, so a text that was accepted once is not refused for its
// size when read back.
constexpr qint64 kIngestedReceiptBudget = 4096;
constexpr qsizetype kInvoiceNumberMaxLength = 120;

const char* const kIngestedReceiptKeys[] = {
    "version",         "status",          "server_receipt_reference",
    "upload_no",       "installation_no", "operation_key",
    "record_sequence", "record_hash",     "content_fingerprint",
    "invoice_number",  "ingested_at_utc"};

// Differs from the issued set by source_kind and the two source fields, and by
// original_invoice_number in place of invoice_number: fourteen keys against eleven.
const char* const kCancellationReceiptKeys[] = {"version",
                                                "status",
                                                "source_kind",
                                                "server_receipt_reference",
                                                "upload_no",
                                                "installation_no",
                                                "operation_key",
                                                "record_sequence",
                                                "record_hash",
                                                "content_fingerprint",
                                                "original_invoice_number",
                                                "ingested_at_utc",
                                                "source_fiscal_operation_key",
                                                "source_record_hash"};

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void failIngested(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// The range 1 to 1 makes the range check an equality check: 1 passes, 2 yields nothing.
bool isOneInteger(const Json& object, const char* key) {
  return fiscalIntegerField(object, key, 1, 1).has_value();
}

// The identity every ingestion receipt shares with the upload it answers.
bool namesUploadedRecord(const Json& receipt, const LocalFiscalOriginalUpload& upload,
                         const FiscalOriginalStoredReceipt& stored) {
  // An absent field reads as an empty optional, which equals no value, so a missing field fails
  // the match just as a different one does. upload_no comes from the storage receipt because the
  // upload itself does not carry the number.
  return fiscalTextField(receipt, "upload_no") == stored.uploadNo() &&
         fiscalTextField(receipt, "installation_no") == upload.installationNo() &&
         fiscalTextField(receipt, "operation_key") == upload.operationKey() &&
         fiscalIntegerField(receipt, "record_sequence", 1, kFiscalMaxSafeInteger) ==
             upload.recordSequence() &&
         fiscalTextField(receipt, "record_hash") == upload.recordHash() &&
         fiscalTextField(receipt, "content_fingerprint") == upload.contentFingerprint();
}

// The ordered writer fails on a real number or a string that is not text, which no valid answer
// holds.
bool answerWithin(const Json& response, qint64 maxBytes) {
  // A writer failure becomes false, so the caller reports its own receipt error instead of the
  // writer's.
  try {
    return static_cast<qint64>(fiscalOrderedJsonUtf8(response).size()) <= maxBytes;
  } catch (const PosError&) {
    return false;
  }
}

}  // namespace

FiscalOriginalIngestedReceipt FiscalOriginalIngestedReceipt::fromResponse(
    const nlohmann::ordered_json& response) {
  const PosAcceptedNote acceptedInput("FiscalOriginalIngestedReceipt.fromResponse", response);
  // The key set is tested first, so an extra or missing key is refused before any value is read.
  if (!hasExactFiscalKeys(response, kIngestedReceiptKeys) || !isOneInteger(response, "version") ||
      fiscalTextField(response, "status") != QStringLiteral("ingested") ||
      !fiscalIntegerField(response, "record_sequence", 1, kFiscalMaxSafeInteger) ||
      !fiscalTextFieldIs(response, "record_hash", isFiscalRecordHash) ||
      !fiscalTextFieldIs(response, "content_fingerprint", isFiscalFingerprint) ||
      !fiscalTextFieldSized(response, "invoice_number", 1, kInvoiceNumberMaxLength)) {
    failIngested("Invalid final original cash receipt");
  }
  for (const char* key : {"server_receipt_reference", "upload_no", "installation_no"}) {
    if (!fiscalTextFieldIs(response, key, isFiscalUlid)) {
      failIngested("Invalid final original cash identity");
    }
  }
  const std::optional<QString> operationKey = fiscalTextField(response, "operation_key");
  if (!operationKey) failIngested("Invalid final original operation key");
  // Throws its own error for a bad reference. The operation key of an issued record may be any
  // fiscal reference, whereas a cancellation's must be a ULID.
  validateFiscalReference(*operationKey);
  const std::optional<QString> ingestedAt = fiscalTextField(response, "ingested_at_utc");
  if (!ingestedAt || !readFiscalReceiptInstant(*ingestedAt)) {
    failIngested("Invalid final original cash UTC calendar");
  }
  // Keeping the canonical text rather than the response as received is what lets fromStored demand
  // canonical form later.
  return FiscalOriginalIngestedReceipt(fiscalCanonicalJson(response, kIngestedReceiptBudget));
}

FiscalOriginalIngestedReceipt FiscalOriginalIngestedReceipt::fromStored(const QString& stored) {
  const PosAcceptedNote acceptedInput("FiscalOriginalIngestedReceipt.fromStored", stored);
  const std::string utf8 = fiscalUtf8(stored);
  // The size is tested before parsing, so an oversized text gets its own message and is never
  // parsed.
  if (static_cast<qint64>(utf8.size()) > kIngestedReceiptBudget) {
    failIngested("Final cash receipt exceeds bounds");
  }
  Json receipt;
  if (!readCanonicalFiscalObject(utf8, kIngestedReceiptBudget, receipt)) {
    failIngested("Final cash receipt was changed");
  }
  // Canonical form alone does not prove a valid receipt, so the stored object passes through every
  // check a fresh response gets.
  return fromResponse(receipt);
}

nlohmann::ordered_json FiscalOriginalIngestedReceipt::values() const {
  // Parses the text on each call; code that reads several fields should hold one copy, as
  // requireOriginal does.
  return readFiscalJson(encoded_);
}

QString FiscalOriginalIngestedReceipt::receiptReference() const {
  // The constructor is private and fromResponse has already checked this field as a ULID, so the
  // empty fallback merely satisfies the optional.
  return fiscalTextField(values(), "server_receipt_reference").value_or(QString());
}

void FiscalOriginalIngestedReceipt::requireOriginal(
    const QString& invoiceNumber, const LocalFiscalOriginalUpload& upload,
    const FiscalOriginalStoredReceipt& stored) const {
  // Must pass first, since namesUploadedRecord takes the upload number from this storage receipt.
  // It is also the one place where original_sha256 is compared, as the ingestion receipt has no
  // such field.
  stored.requireOriginal(upload);
  const Json receipt = values();
  if (!namesUploadedRecord(receipt, upload, stored) ||
      fiscalTextField(receipt, "invoice_number") != invoiceNumber) {
    throw PosStateError(QStringLiteral("Final cash receipt belongs to another original"));
  }
}

FiscalOriginalCancellationIngestedReceipt FiscalOriginalCancellationIngestedReceipt::fromResponse(
    const nlohmann::ordered_json& response) {
  const PosAcceptedNote acceptedInput("FiscalOriginalCancellationIngestedReceipt.fromResponse",
                                      response);
  // The size test follows the key test and precedes the field tests; an answer that cannot be
  // written canonically fails here too.
  if (!hasExactFiscalKeys(response, kCancellationReceiptKeys) ||
      !answerWithin(response, kIngestedReceiptBudget) || !isOneInteger(response, "version") ||
      fiscalTextField(response, "status") != QStringLiteral("ingested") ||
      !isOneInteger(response, "source_kind") ||
      !fiscalIntegerField(response, "record_sequence", 1, kFiscalMaxSafeInteger) ||
      !fiscalTextFieldSized(response, "original_invoice_number", 1, kInvoiceNumberMaxLength)) {
    failIngested("Exact original kind1 cancellation receipt required");
  }
  for (const char* key :
       {"server_receipt_reference", "upload_no", "installation_no", "operation_key"}) {
    if (!fiscalTextFieldIs(response, key, isFiscalUlid)) {
      failIngested("Opaque original cancellation identity required");
    }
  }
  // The source key names the cancelled record and follows the wider reference form, unlike the
  // cancellation's own operation_key above.
  const std::optional<QString> source = fiscalTextField(response, "source_fiscal_operation_key");
  if (!source) failIngested("Original cancellation source required");
  validateFiscalReference(*source);
  if (!fiscalTextFieldIs(response, "record_hash", isFiscalRecordHash) ||
      !fiscalTextFieldIs(response, "source_record_hash", isFiscalRecordHash) ||
      !fiscalTextFieldIs(response, "content_fingerprint", isFiscalFingerprint)) {
    failIngested("Exact cancellation digest required");
  }
  // Called for its check alone; the result is not used. It takes the JSON value itself, not a text
  // already read from it.
  originalCancellationReceiptUTC(response.at("ingested_at_utc"));
  return FiscalOriginalCancellationIngestedReceipt(
      fiscalCanonicalJson(response, kIngestedReceiptBudget));
}

nlohmann::ordered_json FiscalOriginalCancellationIngestedReceipt::values() const {
  return readFiscalJson(encoded_);
}

void FiscalOriginalCancellationIngestedReceipt::requireOriginal(
    const LocalFiscalOriginalUpload& cancellation, const QString& cancelledInvoiceNumber,
    const LocalFiscalOriginalUpload& cancelled, const FiscalOriginalStoredReceipt& stored) const {
  stored.requireOriginal(cancellation);
  const Json receipt = values();
  // Read from the uploaded record, not from the receipt: the receipt's source fields mean nothing
  // unless the record itself is a cancellation.
  const bool cancels = fiscalTextField(readFiscalJson(cancellation.recordJson()), "operation") ==
                       QStringLiteral("cancel");
  // Sequences are compared within one installation, so the installations must agree. The cancelled
  // record must be strictly earlier: sequence 7 cancelled by 9 passes, 9 by 9 fails. Key, hash and
  // invoice number must then all point to that same record.
  if (!cancels || !namesUploadedRecord(receipt, cancellation, stored) ||
      cancelled.installationNo() != cancellation.installationNo() ||
      cancelled.recordSequence() >= cancellation.recordSequence() ||
      fiscalTextField(receipt, "source_fiscal_operation_key") != cancelled.operationKey() ||
      fiscalTextField(receipt, "source_record_hash") != cancelled.recordHash() ||
      fiscalTextField(receipt, "original_invoice_number") != cancelledInvoiceNumber) {
    throw PosStateError(QStringLiteral("Final cancellation identifies another original record"));
  }
}

}  // namespace pos
