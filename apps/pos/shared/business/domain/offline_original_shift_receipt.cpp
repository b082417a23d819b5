/*
 * Accepts the service's answer about opening or closing a shift when its fields agree with each
 * other, and keeps its canonical text. Fields common to both operations are checked first, and
 * their parsed amounts and instants are handed to the opening or the closing rules, whichever
 * operation_type selects. An opening must leave the closing fields null, while a closing must fill
 * them and its cash difference must add up. Saved text is decoded and run through the same checks.
 */
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kShiftShape = OriginalRuleFailure::format(u"Invalid original shift receipt");
constexpr auto kShiftReference = OriginalRuleFailure::format(u"Invalid original shift reference");
constexpr auto kShiftReceiptReference =
    OriginalRuleFailure::format(u"Original shift opaque receipt reference required");
constexpr auto kShiftIdentity =
    OriginalRuleFailure::format(u"Original shift command identity differs");
constexpr auto kShiftInteger = OriginalRuleFailure::format(u"Invalid original shift integer");
constexpr auto kShiftDigest = OriginalRuleFailure::format(u"Invalid original shift digest");
constexpr auto kShiftInstantRequired =
    OriginalRuleFailure::format(u"Original shift UTC instant required");
constexpr auto kShiftInstantInvalid =
    OriginalRuleFailure::format(u"Invalid original shift UTC instant");
constexpr auto kShiftAcceptanceOrder =
    OriginalRuleFailure::format(u"Original shift acceptance precedes operation");
constexpr auto kShiftOpening = OriginalRuleFailure::format(u"Invalid original opening receipt");
constexpr auto kShiftClosing = OriginalRuleFailure::format(u"Invalid original closing receipt");
constexpr auto kShiftSavedShape =
    OriginalRuleFailure::format(u"Invalid saved original shift receipt");
constexpr auto kShiftNotCanonical =
    OriginalRuleFailure::format(u"Original shift receipt is not canonical");

// One key set serves both operations, so an opening must still carry the closing keys, with null
// as their value.
constexpr auto kShiftKeys =
    originalReceiptKeys({"shift_id", "shift_no", "shift_status", "currency", "opening_cash_minor",
                         "expected_cash_minor", "counted_cash_minor", "difference_minor",
                         "opened_at_utc", "closed_at_utc", "receipt_reference", "accepted_at_utc"});

constexpr qint64 kShiftAnswerMaxBytes = 8192;

// Shared by the opening and closing paths so that each instant fails with the same pair of errors.
FiscalInstant shiftInstant(const Json& answer, const char* key) {
  return requireStrictUtcInstant(answer.at(key), kShiftInstantRequired, kShiftInstantInvalid);
}

// No sale has happened yet, so the expected cash must equal the opening cash: 5000 and 5000 pass,
// 5000 and 5200 fail. The shift must also have opened at the very instant of the operation.
void requireShiftOpening(const Json& answer, const FiscalInstant& occurred,
                         const FiscalInstant& opened, qint64 opening, qint64 expected) {
  if (answer.at("shift_status") != "open" || !answer.at("counted_cash_minor").is_null() ||
      !answer.at("difference_minor").is_null() || !answer.at("closed_at_utc").is_null() ||
      expected != opening) {
    kShiftOpening.raise();
  }
  requireSameInstant(occurred, opened, kShiftOpening);
}

// Reads the three fields that are null on an opening, which is why they cannot be checked in the
// common part. The opening cash is not passed in: on a closing it is checked for its range but not
// compared with the expected cash.
void requireShiftClosing(const Json& answer, const FiscalInstant& occurred,
                         const FiscalInstant& opened, qint64 expected) {
  const qint64 counted =
      requireNonNegativeSafeInteger(answer.at("counted_cash_minor"), kShiftInteger);
  // Signed, because a shortage is negative: counted 11950 against expected 12000 requires a
  // difference of -50, and +50 is rejected.
  const qint64 difference = requireSignedSafeInteger(answer.at("difference_minor"), kShiftInteger);
  const FiscalInstant closed = shiftInstant(answer, "closed_at_utc");
  if (answer.at("shift_status") != "closed") kShiftClosing.raise();
  // The closing instant must equal that of the operation. It may equal the opening instant as
  // well, so a shift of zero length passes.
  requireSameInstant(closed, occurred, kShiftClosing);
  requireInstantNotBefore(closed, opened, kShiftClosing);
  // Both amounts are within 2^53, so the difference cannot overflow.
  if (difference != counted - expected) kShiftClosing.raise();
}

}  // namespace

OfflineOriginalShiftReceipt::OfflineOriginalShiftReceipt(const Json& accepted)
    : form_(accepted, kFiscalDefaultBudget) {}

// Each check raises its own error and the first one wins, so the sequence is part of what callers
// observe.
OfflineOriginalShiftReceipt OfflineOriginalShiftReceipt::fromResponse(const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalShiftReceipt.fromResponse", answer);
  // Guarantees the keys for the at() calls that follow, which would otherwise throw the JSON
  // library's exception.
  requireExactKeySet(answer, kShiftKeys, kShiftShape);
  requireAnswerSizeBound(answer, kShiftAnswerMaxBytes, kShiftShape);
  requireContractAndVersion(answer, u"offline-original-shift.v1", kShiftShape);
  const Json& operationType = answer.at("operation_type");
  if (answer.at("status") != "accepted" || !answer.at("scope").is_object() ||
      answer.at("currency") != "EUR" ||
      (operationType != "shift.open" && operationType != "shift.close")) {
    kShiftShape.raise();
  }

  // The result is dropped; the call serves to reject a scope object with bad content.
  LocalFiscalScope::fromJson(answer.at("scope"));

  requireReceiptReferences(answer,
                           {"authorization_no", "local_operation_id", "operation_key", "staff_no",
                            "shift_no", "receipt_reference"},
                           kShiftReference);
  // The reference list above already covers this field; the ULID form is a further demand with its
  // own message.
  requireUlid(answer.at("receipt_reference"), kShiftReceiptReference);
  requireRequestEcho(answer.at("local_operation_id"), answer.at("operation_key"), kShiftIdentity);

  requireReceiptPositiveIntegers(answer, {"operation_id", "operation_sequence", "shift_id"},
                                 kShiftInteger);
  // Zero is valid for both amounts, since a drawer may start empty. Both are kept as integers for
  // the branch below.
  const qint64 opening =
      requireNonNegativeSafeInteger(answer.at("opening_cash_minor"), kShiftInteger);
  const qint64 expected =
      requireNonNegativeSafeInteger(answer.at("expected_cash_minor"), kShiftInteger);

  requireReceiptDigests(answer, {"payload_sha256", "request_fingerprint"}, kShiftDigest);

  const FiscalInstant occurred = shiftInstant(answer, "occurred_at_utc");
  const FiscalInstant opened = shiftInstant(answer, "opened_at_utc");
  const FiscalInstant accepted = shiftInstant(answer, "accepted_at_utc");
  // Compares only acceptance and operation. How the opening instant relates to them depends on the
  // operation and is left to the branch.
  requireInstantNotBefore(accepted, occurred, kShiftAcceptanceOrder);

  // The shape check admits just these two operation types, so the else branch is shift.close.
  if (operationType == "shift.open") {
    requireShiftOpening(answer, occurred, opened, opening, expected);
  } else {
    requireShiftClosing(answer, occurred, opened, expected);
  }
  return OfflineOriginalShiftReceipt(answer);
}

OfflineOriginalShiftReceipt OfflineOriginalShiftReceipt::fromStored(const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalShiftReceipt.fromStored", stored);
  // Two failures are passed: one for a saved text of the wrong shape, one for a text that differs
  // from the canonical form of what it decodes to.
  return decodeStoredPairing<OfflineOriginalShiftReceipt>(
      stored, kShiftSavedShape, [](const Json& object) { return fromResponse(object); },
      kShiftNotCanonical);
}

Json OfflineOriginalShiftReceipt::values() const { return form_.values(); }

}  // namespace pos
