/*
 * Turns the final receipt of a fiscal correction into a checked object, for two kinds of
 * replacement and one cancellation, from either a live answer or stored text. The two corrections
 * over a local original share one pass driven by a rule table, while the cloud replacement runs
 * its own sequence. In both, the exact key set is checked first, because the later steps read
 * fields without testing for their presence. Embedded receipts are parsed next, and then instants
 * and, for the cloud replacement and the cancellation, links between the receipts are compared.
 * The first check that fails ends the reading, so no object exists for a rejected receipt. An
 * accepted object keeps the whole answer in form_, and its accessors parse the embedded receipt
 * from there on each call.
 */
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/original_cancellation_receipt_utc.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Each bound limits both a live answer and the stored text of its receipt. One constant feeds both
// paths because two different values could let an answer be accepted and stored that could not be
// read back later.
constexpr qint64 kLocalF3Bound = 12288;
constexpr qint64 kCloudF3Bound = 8192;
constexpr qint64 kCancellationBound = 8192;
constexpr qsizetype kServerCommandKeyMaxBytes = 160;

constexpr auto kLocalF3Invalid = OriginalRuleFailure::format(u"Invalid original F3 final receipt");
constexpr auto kLocalF3Reference = OriginalRuleFailure::format(u"Original F3 reference required");
constexpr auto kLocalF3Opaque =
    OriginalRuleFailure::format(u"Original F3 opaque reference required");
constexpr auto kLocalF3Integer = OriginalRuleFailure::format(u"Original F3 safe integer required");
constexpr auto kLocalF3Digest = OriginalRuleFailure::format(u"Original F3 digest required");
constexpr auto kLocalF3Distinct =
    OriginalRuleFailure::format(u"Original F3 distinct originals required");
constexpr auto kLocalF3Instant = OriginalRuleFailure::format(u"Original F3 UTC instant required");
constexpr auto kLocalF3Calendar = OriginalRuleFailure::format(u"Original F3 UTC calendar invalid");
constexpr auto kLocalF3Predates =
    OriginalRuleFailure::format(u"Original F3 receipt predates the operation");
// Used for stored text. A live answer over the same bound is reported as kLocalF3Invalid instead,
// because requireLocalCorrectionFields hands that failure to its size check.
constexpr auto kLocalF3ExceedsBound =
    OriginalRuleFailure::format(u"Original F3 receipt exceeds bound");
constexpr auto kLocalF3NotObject =
    OriginalRuleFailure::format(u"Original F3 receipt is not an object");
constexpr auto kLocalF3NotCanonical =
    OriginalRuleFailure::format(u"Original F3 receipt is not canonical");

constexpr auto kCloudF3Invalid = OriginalRuleFailure::format(u"Invalid cloud F3 final receipt");
constexpr auto kCloudF3Reference =
    OriginalRuleFailure::format(u"Cloud F3 original reference required");
constexpr auto kCloudF3Opaque = OriginalRuleFailure::format(u"Cloud F3 opaque reference required");
constexpr auto kCloudF3ServerCommand =
    OriginalRuleFailure::format(u"Cloud F3 original server command required");
constexpr auto kCloudF3Integer = OriginalRuleFailure::format(u"Cloud F3 safe integer required");
constexpr auto kCloudF3Digest = OriginalRuleFailure::format(u"Cloud F3 original digest required");
constexpr auto kCloudF3FiscalReceipt =
    OriginalRuleFailure::format(u"Cloud F3 fiscal receipt required");
constexpr auto kCloudF3Instant = OriginalRuleFailure::format(u"Cloud F3 UTC instant required");
constexpr auto kCloudF3Calendar = OriginalRuleFailure::format(u"Cloud F3 UTC calendar invalid");
// Shared by the cloud receipt's comparisons between fields: record key, installation, distinct
// identities and the order of instants. The message therefore does not tell which of them failed.
constexpr auto kCloudF3Identity =
    OriginalRuleFailure::format(u"Cloud F3 original receipt identity differs");
constexpr auto kCloudF3ExceedsBound =
    OriginalRuleFailure::format(u"Cloud F3 final receipt exceeds bounds");
constexpr auto kCloudF3NotObject =
    OriginalRuleFailure::format(u"Cloud F3 final receipt is not an object");
constexpr auto kCloudF3NotCanonical =
    OriginalRuleFailure::format(u"Cloud F3 final receipt is not canonical");

constexpr auto kCancellationInvalid =
    OriginalRuleFailure::format(u"Exact original cancellation final23 required");
constexpr auto kCancellationReference =
    OriginalRuleFailure::format(u"Original cancellation reference required");
constexpr auto kCancellationOpaque =
    OriginalRuleFailure::format(u"Opaque cancellation final identity required");
constexpr auto kCancellationInteger =
    OriginalRuleFailure::format(u"Safe cancellation final integer required");
constexpr auto kCancellationDigest =
    OriginalRuleFailure::format(u"Exact cancellation final digest required");
constexpr auto kCancellationDistinct =
    OriginalRuleFailure::format(u"Distinct cancellation originals required");
// One failure for all the comparisons between the source receipt, the cancellation receipt and the
// answer around them, from installation numbers to instants.
constexpr auto kCancellationSourceTime =
    OriginalRuleFailure::format(u"Cancellation final source/time differs");
constexpr auto kCancellationExceedsBound =
    OriginalRuleFailure::format(u"Cancellation final receipt exceeds bound");
constexpr auto kCancellationNotObject =
    OriginalRuleFailure::format(u"Cancellation final receipt must be an object");
constexpr auto kCancellationNotCanonical =
    OriginalRuleFailure::format(u"Cancellation final receipt is not canonical");

// Every correction receipt has the operation's keys and these; each class adds six of its own.
#define POS_CORRECTION_KEYS "source_fingerprint", "accepted_at_utc", "receipt_reference"
// The list names nine keys, three from the macro and six of this receipt. The operation's own keys
// are added by originalReceiptKeys, which brings the total to 23.
constexpr auto kLocalF3Keys =
    originalReceiptKeys({POS_CORRECTION_KEYS, "payment_no", "original_cash_operation_key",
                         "original_fiscal_operation_key", "replacement_fiscal_operation_key",
                         "source_fiscal_receipt", "fiscal_receipt"});
constexpr auto kCloudF3Keys = originalReceiptKeys(
    {POS_CORRECTION_KEYS, "fiscal_receipt", "claim_no", "original_document_no",
     "server_command_key", "server_request_fingerprint", "source_envelope_fingerprint"});
constexpr auto kCancellationKeys =
    originalReceiptKeys({POS_CORRECTION_KEYS, "payment_no", "original_cash_operation_key",
                         "original_fiscal_operation_key", "cancellation_fiscal_operation_key",
                         "source_fiscal_receipt", "fiscal_cancellation_receipt"});
#undef POS_CORRECTION_KEYS
// 23 is 14 operation keys plus 3 shared correction keys plus 6 specific ones. A key added or
// dropped in one list stops the build here, but a misspelled key keeps the count and passes.
static_assert(kLocalF3Keys.size() == 23 && kCloudF3Keys.size() == 23 &&
              kCancellationKeys.size() == 23);

// The fixed head of every correction receipt; the scope is read only once the head is right.
LocalFiscalScope requireCorrectionHead(const Json& answer, QStringView contract,
                                       const char* operationType,
                                       const OriginalRuleFailure& failure) {
  requireContractAndVersion(answer, contract, failure);
  // Reading with at() throws the JSON library's own exception when a key is absent, not the given
  // failure. The key set must therefore have been confirmed before this function is called.
  if (answer.at("status") != "accepted" || !answer.at("scope").is_object() ||
      answer.at("operation_type") != operationType) {
    failure.raise();
  }
  // The parsed scope is returned so that a caller can compare its installation number with the one
  // inside the embedded receipts without parsing it again.
  return LocalFiscalScope::fromJson(answer.at("scope"));
}

void requireCorrectionIntegers(const Json& answer, const OriginalRuleFailure& failure) {
  requireReceiptPositiveIntegers(answer, {"operation_id", "operation_sequence"}, failure);
}

// Both embedded receipts are objects and the record the answer is about is not its own original.
void requireDistinctCorrection(const Json& answer, const char* receiptKey, const char* recordKey,
                               const OriginalRuleFailure& failure) {
  // With original "A" and correction "B", the answer must carry local_operation_id "B", the field
  // named by recordKey must be "B", and original_fiscal_operation_key must be "A". If the original
  // were also "B", the correction would refer to itself and is refused. The embedded receipts are
  // tested here just for being objects; their contents are left to the caller.
  if (!answer.at("source_fiscal_receipt").is_object() || !answer.at(receiptKey).is_object() ||
      answer.at("local_operation_id") != answer.at(recordKey) ||
      answer.at("original_fiscal_operation_key") == answer.at(recordKey)) {
    failure.raise();
  }
}

// The fields of a correction over a local original, checked in the order both such receipts
// check them: keys and bound, head, references, opaque identities, integers, digests, originals.
struct LocalCorrectionRules {
  OriginalKeys keys;
  qint64 bound;
  QStringView contract;
  const char* operationType;
  // The failures are held by reference, so they must outlive the table. The constexpr tables below
  // compile because the failures they name are namespace constants with static storage.
  const OriginalRuleFailure& invalid;
  OriginalReceiptKeyList referenceKeys;
  const OriginalRuleFailure& reference;
  OriginalReceiptKeyList opaqueKeys;
  const OriginalRuleFailure& opaque;
  const OriginalRuleFailure& integer;
  const OriginalRuleFailure& digest;
  const char* receiptKey;  // the embedded receipt of the correction itself
  const char* recordKey;   // the fiscal operation that receipt records
  const OriginalRuleFailure& distinct;
};

LocalFiscalScope requireLocalCorrectionFields(const Json& answer,
                                              const LocalCorrectionRules& rules) {
  // Has to come first: the steps below read fields by name and count on their presence.
  requireExactKeySet(answer, rules.keys, rules.invalid);
  // Size is checked before any field is interpreted, and an oversized answer gets the general
  // "invalid" failure, not one that speaks of size.
  requireAnswerSizeBound(answer, rules.bound, rules.invalid);
  const LocalFiscalScope scope =
      requireCorrectionHead(answer, rules.contract, rules.operationType, rules.invalid);
  requireReceiptReferences(answer, rules.referenceKeys, rules.reference);
  requireReceiptUlids(answer, rules.opaqueKeys, rules.opaque);
  requireCorrectionIntegers(answer, rules.integer);
  requireReceiptDigests(answer, {"payload_sha256", "request_fingerprint", "source_fingerprint"},
                        rules.digest);
  // Comes after the identity checks, so the keys compared here have already passed their format
  // rules and a malformed key is reported as such, not as a pair of originals that are not
  // distinct.
  requireDistinctCorrection(answer, rules.receiptKey, rules.recordKey, rules.distinct);
  return scope;
}

// The list a key stands in decides its format check: this one leads to requireReceiptReferences,
// the opaque list to requireReceiptUlids. Here operation_key is a plain reference and
// original_fiscal_operation_key an opaque identity.
constexpr const char* kLocalF3ReferenceKeys[] = {"authorization_no", "operation_key", "staff_no",
                                                 "payment_no", "original_cash_operation_key"};
constexpr const char* kLocalF3OpaqueKeys[] = {"local_operation_id", "original_fiscal_operation_key",
                                              "replacement_fiscal_operation_key",
                                              "receipt_reference"};
// recordKey names the operation of the replacement, not of the original. It is the key that must
// equal local_operation_id and differ from original_fiscal_operation_key.
constexpr LocalCorrectionRules kLocalF3Rules{.keys = kLocalF3Keys,
                                             .bound = kLocalF3Bound,
                                             .contract = u"offline-original-fiscal-replacement.v1",
                                             .operationType = "fiscal.replace",
                                             .invalid = kLocalF3Invalid,
                                             .referenceKeys = kLocalF3ReferenceKeys,
                                             .reference = kLocalF3Reference,
                                             .opaqueKeys = kLocalF3OpaqueKeys,
                                             .opaque = kLocalF3Opaque,
                                             .integer = kLocalF3Integer,
                                             .digest = kLocalF3Digest,
                                             .receiptKey = "fiscal_receipt",
                                             .recordKey = "replacement_fiscal_operation_key",
                                             .distinct = kLocalF3Distinct};

// The reverse of the F3 lists for two keys: original_fiscal_operation_key is a plain reference
// here, and operation_key must be an opaque identity. The two pairs of lists can't be merged
// without changing which answers are accepted.
constexpr const char* kCancellationReferenceKeys[] = {"authorization_no", "staff_no", "payment_no",
                                                      "original_cash_operation_key",
                                                      "original_fiscal_operation_key"};
constexpr const char* kCancellationOpaqueKeys[] = {"operation_key", "local_operation_id",
                                                   "cancellation_fiscal_operation_key",
                                                   "receipt_reference"};
constexpr LocalCorrectionRules kCancellationRules{
    .keys = kCancellationKeys,
    .bound = kCancellationBound,
    .contract = u"offline-original-invoice-cancellation.v1",
    .operationType = "fiscal.cancel",
    .invalid = kCancellationInvalid,
    .referenceKeys = kCancellationReferenceKeys,
    .reference = kCancellationReference,
    .opaqueKeys = kCancellationOpaqueKeys,
    .opaque = kCancellationOpaque,
    .integer = kCancellationInteger,
    .digest = kCancellationDigest,
    .receiptKey = "fiscal_cancellation_receipt",
    .recordKey = "cancellation_fiscal_operation_key",
    .distinct = kCancellationDistinct};

// The limit counts UTF-8 bytes, not characters: 81 characters of two bytes each make 162 bytes and
// exceed the 160 allowed. Length is tested first, then surrounding space and the permitted
// characters, and all three report the same failure.
void requireServerCommandKey(const Json& value, const OriginalRuleFailure& failure) {
  const QString key =
      requireBoundedText(value, kServerCommandKeyMaxBytes, OriginalTextUnit::utf8Bytes, failure);
  if (!isTrimmedText(key) || !hasServerCommandKeyCharacters(key)) {
    failure.raise();
  }
}

// Lets a run of comparisons read as a list of rules. Later lines rely on earlier ones having held,
// so raise() must not return.
void requireCorrectionCheck(bool holds, const OriginalRuleFailure& failure) {
  if (!holds) failure.raise();
}

// Compares as UTF-8 because JSON strings hold that encoding while QString holds UTF-16. A JSON
// value that is not a string compares unequal and does not throw.
bool sameJsonText(const Json& value, const QString& text) { return value == fiscalUtf8(text); }

}  // namespace

OfflineOriginalFiscalReplacementReceipt::OfflineOriginalFiscalReplacementReceipt(
    const Json& accepted)
    : form_(accepted, kLocalF3Bound) {}

OfflineOriginalFiscalReplacementReceipt OfflineOriginalFiscalReplacementReceipt::fromResponse(
    const Json& answer) {
  // Created before the first check and held in a named local, so it is still alive when one of the
  // checks below throws. An unnamed temporary would be gone at the end of this statement.
  const PosAcceptedNote acceptedInput("OfflineOriginalFiscalReplacementReceipt.fromResponse",
                                      answer);
  requireLocalCorrectionFields(answer, kLocalF3Rules);
  // Both calls are made for their checks alone and the parsed objects are dropped. The receipt
  // stores the original answer, and fiscalReceipt() parses the embedded part again when asked.
  FiscalOriginalIngestedReceipt::fromResponse(answer.at("source_fiscal_receipt"));
  FiscalOriginalIngestedReceipt::fromResponse(answer.at("fiscal_receipt"));
  // Three failures are passed so that text that is no UTC instant, an impossible calendar date and
  // an acceptance earlier than the operation can be told apart.
  requireAcceptedAfterOccurred(answer, kLocalF3Instant, kLocalF3Calendar, kLocalF3Predates);
  return OfflineOriginalFiscalReplacementReceipt(answer);
}

OfflineOriginalFiscalReplacementReceipt OfflineOriginalFiscalReplacementReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalFiscalReplacementReceipt.fromStored", stored);
  // Stored text has its own failures for being too large, not being an object and not being
  // canonical, conditions that are reported separately from a malformed live answer.
  return decodeBoundedStoredReceipt<OfflineOriginalFiscalReplacementReceipt>(
      stored, kLocalF3Bound, kLocalF3ExceedsBound, kLocalF3NotObject, kLocalF3NotCanonical);
}

Json OfflineOriginalFiscalReplacementReceipt::values() const { return form_.values(); }

FiscalOriginalIngestedReceipt OfflineOriginalFiscalReplacementReceipt::fiscalReceipt() const {
  // values() returns a temporary, and at() yields a reference into it that is valid until the end
  // of this statement. Keeping that reference in a local variable would leave it dangling.
  return FiscalOriginalIngestedReceipt::fromResponse(values().at("fiscal_receipt"));
}

OfflineOriginalCloudFiscalReplacementReceipt::OfflineOriginalCloudFiscalReplacementReceipt(
    const Json& accepted)
    : form_(accepted, kCloudF3Bound) {}

OfflineOriginalCloudFiscalReplacementReceipt
OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCloudFiscalReplacementReceipt.fromResponse",
                                      answer);
  // No size check follows here, unlike in requireLocalCorrectionFields; the bound is applied when
  // the object is constructed at the end.
  requireExactKeySet(answer, kCloudF3Keys, kCloudF3Invalid);
  const LocalFiscalScope scope =
      requireCorrectionHead(answer, u"offline-cloud-fiscal-replacement.v1",
                            "fiscal_replace_cloud_original", kCloudF3Invalid);
  // local_operation_id is checked as a plain reference here, while both corrections over a local
  // original demand an opaque identity for it. Just claim_no and receipt_reference are held to the
  // ULID form in this receipt.
  requireReceiptReferences(answer,
                           {"authorization_no", "local_operation_id", "operation_key", "staff_no",
                            "original_document_no"},
                           kCloudF3Reference);
  requireReceiptUlids(answer, {"claim_no", "receipt_reference"}, kCloudF3Opaque);
  requireServerCommandKey(answer.at("server_command_key"), kCloudF3ServerCommand);
  requireCorrectionIntegers(answer, kCloudF3Integer);
  // Two digests more than the local corrections carry: server_request_fingerprint and
  // source_envelope_fingerprint.
  requireReceiptDigests(answer,
                        {"payload_sha256", "request_fingerprint", "server_request_fingerprint",
                         "source_fingerprint", "source_envelope_fingerprint"},
                        kCloudF3Digest);
  const Json& fiscal = answer.at("fiscal_receipt");
  // Tested before parsing so that null or a plain value is reported as a missing fiscal receipt.
  // The parse that follows must stay ahead of the fiscal.at() reads further down, which expect its
  // fields to be present.
  requireCorrectionCheck(fiscal.is_object(), kCloudF3FiscalReceipt);
  FiscalOriginalIngestedReceipt::fromResponse(fiscal);
  const FiscalInstant accepted =
      requireStrictUtcInstant(answer.at("accepted_at_utc"), kCloudF3Instant, kCloudF3Calendar);

  const Json& localOperationId = answer.at("local_operation_id");
  // Ties the embedded record to this operation. If local_operation_id is "B", the record must be
  // "B" too, while the two checks further down refuse "B" as the answer's operation_key or as the
  // original document number.
  requireCorrectionCheck(fiscal.at("operation_key") == localOperationId, kCloudF3Identity);
  // Keeps a record made by another installation from being accepted under this answer's scope.
  requireCorrectionCheck(sameJsonText(fiscal.at("installation_no"), scope.installationNo()),
                         kCloudF3Identity);
  requireCorrectionCheck(answer.at("operation_key") != localOperationId, kCloudF3Identity);
  requireCorrectionCheck(answer.at("original_document_no") != localOperationId, kCloudF3Identity);
  // Acceptance and the record's ingestion must be the same instant here. If the record was
  // ingested at 10:00:05, an accepted time of 10:00:06 is refused, whereas the cancellation
  // receipt allows acceptance to come later.
  requireSameInstant(
      accepted,
      requireStrictUtcInstant(fiscal.at("ingested_at_utc"), kCloudF3Instant, kCloudF3Calendar),
      kCloudF3Identity);
  // Equality is allowed: an operation that occurred at 10:00:05 may be accepted at 10:00:05, but
  // not at 10:00:04.
  requireInstantNotBefore(
      accepted,
      requireStrictUtcInstant(answer.at("occurred_at_utc"), kCloudF3Instant, kCloudF3Calendar),
      kCloudF3Identity);
  // Bounded by its canonical budget alone: an oversized answer fails here.
  return OfflineOriginalCloudFiscalReplacementReceipt(answer);
}

OfflineOriginalCloudFiscalReplacementReceipt
OfflineOriginalCloudFiscalReplacementReceipt::fromStored(const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCloudFiscalReplacementReceipt.fromStored",
                                      stored);
  return decodeBoundedStoredReceipt<OfflineOriginalCloudFiscalReplacementReceipt>(
      stored, kCloudF3Bound, kCloudF3ExceedsBound, kCloudF3NotObject, kCloudF3NotCanonical);
}

Json OfflineOriginalCloudFiscalReplacementReceipt::values() const { return form_.values(); }

FiscalOriginalIngestedReceipt OfflineOriginalCloudFiscalReplacementReceipt::fiscalReceipt() const {
  return FiscalOriginalIngestedReceipt::fromResponse(values().at("fiscal_receipt"));
}

OfflineOriginalFiscalCancellationReceipt::OfflineOriginalFiscalCancellationReceipt(
    const Json& accepted)
    : form_(accepted, kCancellationBound) {}

OfflineOriginalFiscalCancellationReceipt OfflineOriginalFiscalCancellationReceipt::fromResponse(
    const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalFiscalCancellationReceipt.fromResponse",
                                      answer);
  // The shared pass has already shown that the cancellation's key equals local_operation_id and
  // differs from the original's key, so the comparisons below need not repeat that.
  const LocalFiscalScope scope = requireLocalCorrectionFields(answer, kCancellationRules);
  const Json& source = answer.at("source_fiscal_receipt");
  const Json& cancellation = answer.at("fiscal_cancellation_receipt");
  // Both receipts are parsed before their fields are compared, since the reads below assume that
  // the fields exist and have the right types.
  FiscalOriginalIngestedReceipt::fromResponse(source);
  FiscalOriginalCancellationIngestedReceipt::fromResponse(cancellation);

  const auto check = [](bool holds) { requireCorrectionCheck(holds, kCancellationSourceTime); };
  check(sameJsonText(source.at("installation_no"), scope.installationNo()) &&
        sameJsonText(cancellation.at("installation_no"), scope.installationNo()));
  // With original "A" and cancellation "B", the source record must be "A", the cancellation record
  // "B", and the cancellation must name "A" as its source. These three lines together stop two
  // valid receipts of different invoices from being paired.
  check(source.at("operation_key") == answer.at("original_fiscal_operation_key"));
  check(cancellation.at("operation_key") == answer.at("cancellation_fiscal_operation_key"));
  check(cancellation.at("source_fiscal_operation_key") == source.at("operation_key"));
  // The key alone would not show that the cancellation refers to the same content, so the record
  // hash and, next, the invoice number must match as well.
  check(cancellation.at("source_record_hash") == source.at("record_hash"));
  check(cancellation.at("original_invoice_number") == source.at("invoice_number"));
  // Strictly greater, but not necessarily the next number: after source record 41, a cancellation
  // numbered 42 or 57 passes and 41 fails. Both values are read as qint64 so that they compare as
  // integers.
  check(cancellation.at("record_sequence").get<qint64>() >
        source.at("record_sequence").get<qint64>());
  // Each record must come from its own upload; one upload number for both would mean the same
  // upload was given twice.
  check(cancellation.at("upload_no") != source.at("upload_no"));
  // originalCancellationReceiptUTC takes no failure argument, so text it can't read is reported in
  // its own way and not as kCancellationSourceTime.
  const FiscalInstant cancelledAt =
      originalCancellationReceiptUTC(cancellation.at("ingested_at_utc"));
  requireInstantNotBefore(cancelledAt, originalCancellationReceiptUTC(source.at("ingested_at_utc")),
                          kCancellationSourceTime);
  const FiscalInstant accepted = originalCancellationReceiptUTC(answer.at("accepted_at_utc"));
  // Together with the check before it, this gives the order source ingested, cancellation
  // ingested, answer accepted. Times of 10:00, 10:05 and 10:05 pass, since equal instants are
  // allowed; an acceptance at 10:04 fails.
  requireInstantNotBefore(accepted, cancelledAt, kCancellationSourceTime);
  // The time of the operation is compared with acceptance alone, not with either ingestion time.
  requireInstantNotBefore(accepted, originalCancellationReceiptUTC(answer.at("occurred_at_utc")),
                          kCancellationSourceTime);
  return OfflineOriginalFiscalCancellationReceipt(answer);
}

OfflineOriginalFiscalCancellationReceipt OfflineOriginalFiscalCancellationReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalFiscalCancellationReceipt.fromStored",
                                      stored);
  return decodeBoundedStoredReceipt<OfflineOriginalFiscalCancellationReceipt>(
      stored, kCancellationBound, kCancellationExceedsBound, kCancellationNotObject,
      kCancellationNotCanonical);
}

Json OfflineOriginalFiscalCancellationReceipt::values() const { return form_.values(); }

FiscalOriginalCancellationIngestedReceipt
OfflineOriginalFiscalCancellationReceipt::fiscalCancellationReceipt() const {
  // The reference from at() points into the temporary returned by values(), so parsing has to
  // finish within this one statement.
  return FiscalOriginalCancellationIngestedReceipt::fromResponse(
      values().at("fiscal_cancellation_receipt"));
}

}  // namespace pos
