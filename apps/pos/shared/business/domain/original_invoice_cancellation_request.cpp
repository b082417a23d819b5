/*
 * Checks a command that cancels an invoice issued by mistake and converts it from and to JSON.
 * Decoding settles the form first: the key set, the version and the type of each value. The
 * constructor then judges the meaning, so fields that reach it by any route meet the same rules.
 * The version is not kept, since only 1 is accepted and 1 is written back.
 */
#include "apps/pos/shared/business/domain/original_invoice_cancellation_request.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Counted in UTF-8 bytes, not characters: a reason of 127 "ñ" takes 254 bytes and fits, while 128
// take 256 and do not.
constexpr qsizetype kCancellationReasonMaxBytes = 255;

// Two failures keep two cases apart: this one for a command of the wrong form, the next for a
// well-formed command that does not describe a mistaken invoice.
constexpr auto kCancellationCommandInvalid =
    OriginalRuleFailure::format(u"Invalid original cancellation command");
constexpr auto kCancellationNotMistaken =
    OriginalRuleFailure::format(u"Explicit mistaken invoice cancellation required");

constexpr std::string_view kCancellationCommandKeys[] = {"version",
                                                         "original_cash_operation_key",
                                                         "original_fiscal_operation_key",
                                                         "cancellation_fiscal_operation_key",
                                                         "purpose",
                                                         "original_delivery_status",
                                                         "rectification_required",
                                                         "reason",
                                                         "source_record_hash",
                                                         "source_content_fingerprint",
                                                         "source_fingerprint"};

// One trimmed line: no NUL, CR or LF anywhere.
bool isCancellationReason(const QString& reason) {
  // Trimming concerns only the ends, so the scan is needed for breaks inside the text: "Wrong
  // table\nsecond line" has clean ends and is still refused.
  return isTrimmedText(reason) && textUtf8Bytes(reason) <= kCancellationReasonMaxBytes &&
         std::none_of(reason.begin(), reason.end(),
                      [](QChar c) { return c == u'\0' || c == u'\r' || c == u'\n'; });
}

// The cancellation needs a key of its own, because reusing either original key would give it the
// identity of an operation it refers to. Either delivery status is accepted and any third value is
// refused. A command that requires rectification is not a plain cancellation and fails here.
bool isMistakenInvoiceCancellation(const OriginalInvoiceCancellationRequest::Fields& fields) {
  const QString& key = fields.cancellationFiscalOperationKey;
  return isFiscalUlid(key) && key != fields.originalCashOperationKey &&
         key != fields.originalFiscalOperationKey &&
         fields.purpose == u"invoice_should_not_have_been_issued" &&
         !fields.rectificationRequired &&
         (fields.originalDeliveryStatus == u"not_delivered" ||
          fields.originalDeliveryStatus == u"delivered") &&
         isCancellationReason(fields.reason) && isFiscalRecordHash(fields.sourceRecordHash) &&
         isFiscalFingerprint(fields.sourceContentFingerprint) &&
         isFiscalFingerprint(fields.sourceFingerprint);
}

// The lookup relies on fromJson having checked the key set first. What is left to fail is a value
// that is not text.
QString cancellationCommandText(const Json& command, const char* key) {
  return requireText(command.at(key), kCancellationCommandInvalid);
}

}  // namespace

OriginalInvoiceCancellationRequest::OriginalInvoiceCancellationRequest(Fields fields)
    : fields_(std::move(fields)) {
  // The checks read fields_ because the parameter has been moved from. A malformed key raises the
  // reference error before the cancellation rule is tried. The cancellation key has to pass both:
  // one that is a valid reference but not a ULID gets past these lines and fails at the last.
  validateFiscalReference(fields_.originalCashOperationKey);
  validateFiscalReference(fields_.originalFiscalOperationKey);
  validateFiscalReference(fields_.cancellationFiscalOperationKey);
  if (!isMistakenInvoiceCancellation(fields_)) kCancellationNotMistaken.raise();
}

OriginalInvoiceCancellationRequest OriginalInvoiceCancellationRequest::fromJson(const Json& value) {
  const PosAcceptedNote acceptedInput("OriginalInvoiceCancellationRequest.fromJson", value);
  // This must stay first. It refuses missing and extra keys alike, so every at() below finds its
  // member.
  requireExactKeySet(value, kCancellationCommandKeys, kCancellationCommandInvalid);
  requireVersionOne(value.at("version"), kCancellationCommandInvalid);
  const Json& rectification = value.at("rectification_required");
  // Only a JSON boolean passes, so 0 or "false" is an invalid command. The value true has the
  // right form and gets through, but the constructor then refuses it with the other error.
  if (!rectification.is_boolean()) kCancellationCommandInvalid.raise();
  return OriginalInvoiceCancellationRequest(Fields{
      .originalCashOperationKey = cancellationCommandText(value, "original_cash_operation_key"),
      .originalFiscalOperationKey = cancellationCommandText(value, "original_fiscal_operation_key"),
      .cancellationFiscalOperationKey =
          cancellationCommandText(value, "cancellation_fiscal_operation_key"),
      .purpose = cancellationCommandText(value, "purpose"),
      .originalDeliveryStatus = cancellationCommandText(value, "original_delivery_status"),
      .rectificationRequired = rectification.get<bool>(),
      .reason = cancellationCommandText(value, "reason"),
      .sourceRecordHash = cancellationCommandText(value, "source_record_hash"),
      .sourceContentFingerprint = cancellationCommandText(value, "source_content_fingerprint"),
      .sourceFingerprint = cancellationCommandText(value, "source_fingerprint"),
  });
}

// The keys must stay the same set as kCancellationCommandKeys. One added only here would make
// fromJson refuse this method's own output.
Json OriginalInvoiceCancellationRequest::values() const {
  Json values = Json::object();
  values["version"] = 1;
  values["original_cash_operation_key"] = fiscalUtf8(fields_.originalCashOperationKey);
  values["original_fiscal_operation_key"] = fiscalUtf8(fields_.originalFiscalOperationKey);
  values["cancellation_fiscal_operation_key"] = fiscalUtf8(fields_.cancellationFiscalOperationKey);
  values["purpose"] = fiscalUtf8(fields_.purpose);
  values["original_delivery_status"] = fiscalUtf8(fields_.originalDeliveryStatus);
  values["rectification_required"] = fields_.rectificationRequired;
  values["reason"] = fiscalUtf8(fields_.reason);
  values["source_record_hash"] = fiscalUtf8(fields_.sourceRecordHash);
  values["source_content_fingerprint"] = fiscalUtf8(fields_.sourceContentFingerprint);
  values["source_fingerprint"] = fiscalUtf8(fields_.sourceFingerprint);
  return values;
}

}  // namespace pos
