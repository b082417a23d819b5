/*
 * Decodes cash refund receipts in four contract forms and compares accepted ones with the caller's
 * own records. The form is guessed from version and contract, sets the expected keys, and is then
 * confirmed by the contract check. Amounts decide the rest: a refund with a meal part needs a
 * fiscal receipt and a tip-only refund must have none, a rule that the pair of a version 2 refund
 * follows for its negative receipt. Decoding comes first; the require methods then hold a decoded
 * receipt against uploads, stored receipts and fingerprints, and raise state failures where
 * decoding raises format failures.
 */
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Given to the form of the whole receipt and also to that of a pair, which is itself embedded in a
// receipt.
constexpr qint64 kRefundReceiptBudget = 8192;
// Inclusive, so indexes run from 0 to 999. Decoding and requireConsumptionAdjustment share the
// limit.
constexpr qint64 kRefundIndexMax = 999;

constexpr QStringView kRefundV1Contract = u"offline-original-cash-refund.v1";
constexpr QStringView kRefundV2Contract = u"offline-original-cash-refund.v2";
constexpr QStringView kRefundAdvanceContract = u"offline-original-cash-prepayment-refund.v1";
constexpr QStringView kRefundPreciseContract =
    u"offline-original-prepaid-consumption-adjustment-refund.v1";

constexpr auto kRefundInvalid =
    OriginalRuleFailure::format(u"Invalid final original cash refund receipt");
constexpr auto kRefundReference =
    OriginalRuleFailure::format(u"Original refund reference required");
constexpr auto kRefundOpaque =
    OriginalRuleFailure::format(u"Original refund opaque reference required");
constexpr auto kRefundSafeInteger =
    OriginalRuleFailure::format(u"Original refund safe integer required");
constexpr auto kRefundUnbalanced =
    OriginalRuleFailure::format(u"Original refund meal and tip do not balance");
constexpr auto kRefundDigest = OriginalRuleFailure::format(u"Original refund digest required");
constexpr auto kRefundMealR5 =
    OriginalRuleFailure::format(u"Original meal refund requires final R5 receipt");
constexpr auto kRefundR5Version =
    OriginalRuleFailure::format(u"Exact original R5 version required");
constexpr auto kRefundTipR5 = OriginalRuleFailure::format(u"Tip-only refund cannot contain R5");
constexpr auto kRefundPairObject =
    OriginalRuleFailure::format(u"Final refund pair object required");
constexpr auto kRefundAdvanceSource =
    OriginalRuleFailure::format(u"Exact advance refund final source required");
constexpr auto kRefundAdvanceFingerprint =
    OriginalRuleFailure::format(u"Exact advance refund final fingerprint required");
constexpr auto kRefundAdvancePayment =
    OriginalRuleFailure::format(u"Exact original advance payment required");
constexpr auto kRefundPreciseMarker =
    OriginalRuleFailure::format(u"Exact precise-refund final marker required");
constexpr auto kRefundPreciseDigest =
    OriginalRuleFailure::format(u"Exact precise-refund final digest required");
constexpr auto kRefundInstantRequired =
    OriginalRuleFailure::format(u"Original refund UTC instant required");
constexpr auto kRefundInstantInvalid =
    OriginalRuleFailure::format(u"Invalid original refund UTC calendar");
constexpr auto kRefundPredates =
    OriginalRuleFailure::format(u"Original refund acceptance predates execution");
constexpr auto kRefundStoredBound =
    OriginalRuleFailure::format(u"Original refund receipt exceeds bound");
constexpr auto kRefundStoredNotObject =
    OriginalRuleFailure::format(u"Original refund receipt is not an object");
constexpr auto kRefundStoredNotCanonical =
    OriginalRuleFailure::format(u"Original refund receipt is not canonical");

constexpr auto kPairInvalid = OriginalRuleFailure::format(u"Invalid final original refund pair");
constexpr auto kPairReceiptVersion =
    OriginalRuleFailure::format(u"Exact original receipt version required");
constexpr auto kPairTipF3 = OriginalRuleFailure::format(u"Tip-only refund pair cannot contain F3");

// From here on the failures are of the state kind: the receipt itself decoded, but it does not
// belong to the records that the caller passed in.
constexpr auto kPairAnotherSource =
    OriginalRuleFailure::state(u"Final refund pair identifies another source");
constexpr auto kPairMealNegative =
    OriginalRuleFailure::state(u"Final meal refund requires its exact negative F3");
constexpr auto kPairTipNegative =
    OriginalRuleFailure::state(u"Tip-only refund cannot contain a negative F3");
constexpr auto kRefundAdvanceDiffers =
    OriginalRuleFailure::state(u"Final advance refund source differs");
constexpr auto kRefundPreciseDiffers =
    OriginalRuleFailure::state(u"Final precise refund identifies another original T0");

// Names the 16 members particular to a refund; originalReceiptKeys adds the other 14. These 30 are
// the whole of a version 1 receipt, and each of the other three forms adds one more key.
constexpr auto kRefundKeys = originalReceiptKeys(
    {"refund_id", "refund_no", "payment_id", "payment_no", "original_fiscal_operation_key",
     "source_fiscal_receipt_reference", "shift_id", "shift_no", "original_shift_no", "currency",
     "amount_minor", "meal_amount_minor", "tip_amount_minor", "fiscal_receipt", "receipt_reference",
     "accepted_at_utc"});
static_assert(kRefundKeys.size() == 30);

constexpr std::string_view kRefundPairKey = "refund_pair";
constexpr std::string_view kRefundAdvanceKey = "prepayment_refund";
constexpr std::string_view kRefundPreciseKey = "consumption_adjustment_refund";

constexpr const char* kRefundReferenceKeys[] = {
    "authorization_no", "local_operation_id", "operation_key",    "staff_no",
    "payment_no",       "shift_no",           "original_shift_no"};
constexpr const char* kRefundOpaqueKeys[] = {"refund_no", "original_fiscal_operation_key",
                                             "source_fiscal_receipt_reference",
                                             "receipt_reference"};
constexpr const char* kRefundPositiveKeys[] = {
    "operation_id", "operation_sequence", "refund_id", "payment_id", "shift_id", "amount_minor"};

constexpr std::string_view kRefundAdvanceSourceKeys[] = {"version", "source_content_sha256",
                                                         "source_fingerprint"};
constexpr std::string_view kRefundPreciseMarkerKeys[] = {"version",
                                                         "adjustment_operation_key",
                                                         "adjustment_source_fingerprint",
                                                         "intent_payload_sha256",
                                                         "source_content_sha256",
                                                         "refund_index"};
constexpr const char* kRefundPreciseDigestKeys[] = {
    "adjustment_source_fingerprint", "intent_payload_sha256", "source_content_sha256"};

constexpr std::string_view kPairKeys[] = {"version", "source_fingerprint",
                                          "replacement_fiscal_receipt",
                                          "negative_replacement_fiscal_receipt"};

// The variant, read from the answer before anything is checked.
struct RefundVariant {
  // The flags come from two separate members, so version2 can be set together with advance or
  // precise. Such an answer is refused later by the version 1 check. Advance and precise exclude
  // each other, as both compare the same contract text.
  bool version2;
  bool advance;
  bool precise;
};

// A value that is not a string compares as different instead of throwing, which lets it run on an
// answer whose members have not been checked yet.
bool refundTextIs(const Json& value, QStringView expected) {
  return value.is_string() && fiscalText(value.get_ref<const std::string&>()) == expected;
}

// Gives null for a missing key and also for a value that is not an object, so lookups can be
// chained on unchecked input. Unless it is that static null, the result refers into object and
// must not outlive it.
const Json& refundMember(const Json& object, std::string_view key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

// Never fails: an answer that is not an object or has an unknown contract leaves all but possibly
// version2 false, and the key set or contract check then refuses it.
RefundVariant refundVariantOf(const Json& answer) {
  const Json& contract = refundMember(answer, "contract");
  return {isOriginalInteger(refundMember(answer, "version"), 2, 2),
          refundTextIs(contract, kRefundAdvanceContract),
          refundTextIs(contract, kRefundPreciseContract)};
}

// The version 2, advance and precise keys are demanded exactly when their form was recognised. A
// version 1 refund that carries refund_pair is therefore refused as having a wrong key set.
std::vector<std::string_view> refundExpectedKeys(const RefundVariant& variant) {
  std::vector<std::string_view> keys(std::begin(kRefundKeys), std::end(kRefundKeys));
  if (variant.version2) keys.push_back(kRefundPairKey);
  if (variant.advance) keys.push_back(kRefundAdvanceKey);
  if (variant.precise) keys.push_back(kRefundPreciseKey);
  return keys;
}

// The named contracts take priority over the version number. For an unknown contract this returns
// the v1 or v2 name, so the comparison in fromResponse fails: version 1 with the v2 contract text,
// for instance, is measured against the v1 name.
QStringView refundExpectedContract(const RefundVariant& variant) {
  if (variant.precise) return kRefundPreciseContract;
  if (variant.advance) return kRefundAdvanceContract;
  return variant.version2 ? kRefundV2Contract : kRefundV1Contract;
}

bool refundHasIntegerVersion(const Json& receipt) {
  return refundMember(receipt, "version").is_number_integer();
}

// An embedded F3 of the pair: an object of version 1, then the ingestion receipt's own checks.
void requirePairOriginalReceipt(const Json& receipt) {
  // Going through refundMember lets a missing version, or a receipt that is null, end in the
  // pair's own version error.
  requireVersionOne(refundMember(receipt, "version"), kPairReceiptVersion);
  FiscalOriginalIngestedReceipt::fromResponse(receipt);
}

// Runs after the general checks. They have already tested payment_no as a reference; an advance
// additionally needs it to be a ULID.
void requireRefundAdvance(const Json& answer) {
  const Json& source = answer.at(kRefundAdvanceKey);
  requireExactKeySet(source, kRefundAdvanceSourceKeys, kRefundAdvanceSource);
  requireVersionOne(source.at("version"), kRefundAdvanceSource);
  requireSha256Hex(source.at("source_content_sha256"), kRefundAdvanceFingerprint);
  requireSha256Hex(source.at("source_fingerprint"), kRefundAdvanceFingerprint);
  requireUlid(answer.at("payment_no"), kRefundAdvancePayment);
}

// Ties the marker to the amounts: a refund of this form returns meal money alone. A meal part of
// 500 with tip 0 passes, while 400 with a tip of 100 does not, although both add up to 500.
void requireRefundPrecise(const Json& answer, qint64 mealMinor, qint64 tipMinor) {
  const Json& marker = answer.at(kRefundPreciseKey);
  requireExactKeySet(marker, kRefundPreciseMarkerKeys, kRefundPreciseMarker);
  requireVersionOne(marker.at("version"), kRefundPreciseMarker);
  requireSafeInteger(marker.at("refund_index"), 0, kRefundIndexMax, kRefundPreciseMarker);
  requireUlid(marker.at("adjustment_operation_key"), kRefundPreciseMarker);
  requireUlid(answer.at("payment_no"), kRefundPreciseMarker);
  if (mealMinor <= 0 || tipMinor != 0 || !answer.at("fiscal_receipt").is_object()) {
    kRefundPreciseMarker.raise();
  }
  requireReceiptDigests(marker, kRefundPreciseDigestKeys, kRefundPreciseDigest);
}

// Shared by decoding, refundPair() and requirePair, so that all three answer the question whether
// there is a meal part from the same member.
qint64 refundMealMinor(const Json& receipt) {
  return requireNonNegativeSafeInteger(receipt.at("meal_amount_minor"), kRefundSafeInteger);
}

}  // namespace

OfflineOriginalCashRefundPairReceipt::OfflineOriginalCashRefundPairReceipt(const Json& accepted)
    : form_(accepted, kRefundReceiptBudget) {}

// The pair contains no amounts, so the caller has to say whether the refund had a meal part. The
// same pair can pass with one value of hasMeal and fail with the other.
OfflineOriginalCashRefundPairReceipt OfflineOriginalCashRefundPairReceipt::fromResponse(
    const Json& pair, bool hasMeal) {
  const PosAcceptedNote acceptedInput(hasMeal
                                          ? "OfflineOriginalCashRefundPairReceipt.fromResponse.meal"
                                          : "OfflineOriginalCashRefundPairReceipt.fromResponse",
                                      pair);
  requireExactKeySet(pair, kPairKeys, kPairInvalid);
  requireSafeInteger(pair.at("version"), 2, 2, kPairInvalid);
  requireSha256Hex(pair.at("source_fingerprint"), kPairInvalid);
  const Json& replacement = pair.at("replacement_fiscal_receipt");
  // Tested separately so that a replacement that is not an object counts as an invalid pair and
  // not as a wrong receipt version.
  if (!replacement.is_object()) kPairInvalid.raise();
  requirePairOriginalReceipt(replacement);
  const Json& negative = pair.at("negative_replacement_fiscal_receipt");
  // The replacement is needed in both cases, the negative receipt just for a meal part. A null
  // negative with hasMeal set fails in the version check of requirePairOriginalReceipt.
  if (hasMeal) {
    requirePairOriginalReceipt(negative);
  } else if (!negative.is_null()) {
    kPairTipF3.raise();
  }
  return OfflineOriginalCashRefundPairReceipt(pair);
}

QString OfflineOriginalCashRefundPairReceipt::sourceFingerprint() const {
  return originalText(values().at("source_fingerprint"));
}

FiscalOriginalIngestedReceipt OfflineOriginalCashRefundPairReceipt::replacementFiscalReceipt()
    const {
  return FiscalOriginalIngestedReceipt::fromResponse(values().at("replacement_fiscal_receipt"));
}

std::optional<FiscalOriginalIngestedReceipt>
OfflineOriginalCashRefundPairReceipt::negativeReplacementFiscalReceipt() const {
  // Held in a local because negative refers into it; the result of values() would otherwise be
  // gone after that statement.
  const Json pair = values();
  const Json& negative = pair.at("negative_replacement_fiscal_receipt");
  if (negative.is_null()) return std::nullopt;
  return FiscalOriginalIngestedReceipt::fromResponse(negative);
}

OfflineOriginalCashRefundReceipt::OfflineOriginalCashRefundReceipt(const Json& accepted)
    : form_(accepted, kRefundReceiptBudget) {}

// The order of the checks decides which error is reported. It goes from the outer form to single
// members, then to rules between amounts and embedded receipts, and ends with the instants.
OfflineOriginalCashRefundReceipt OfflineOriginalCashRefundReceipt::fromResponse(
    const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCashRefundReceipt.fromResponse", answer);
  // Has to come before the key check, since the set of allowed keys depends on the form. Nothing
  // is trusted yet: the contract and version are checked again below.
  const RefundVariant variant = refundVariantOf(answer);
  requireExactKeySet(answer, refundExpectedKeys(variant), kRefundInvalid);
  requireAnswerSizeBound(answer, kRefundReceiptBudget, kRefundInvalid);
  if (!refundTextIs(answer.at("contract"), refundExpectedContract(variant))) {
    kRefundInvalid.raise();
  }
  // Catches the mixed case left open by the flags: an advance or precise contract with version 2
  // and both extra keys gets past the key set and the contract text, and stops here.
  if (variant.advance || variant.precise) requireVersionOne(answer.at("version"), kRefundInvalid);
  requireVersionByContract(answer.at("version"), 2, kRefundInvalid);
  if (answer.at("status") != "accepted" || !answer.at("scope").is_object() ||
      answer.at("operation_type") != "refund.cash") {
    kRefundInvalid.raise();
  }
  requireEuroCurrency(answer.at("currency"), kRefundInvalid);
  // Called for its checks; the scope is decoded again in requirePair when it is needed.
  LocalFiscalScope::fromJson(answer.at("scope"));

  requireReceiptReferences(answer, kRefundReferenceKeys, kRefundReference);
  requireReceiptUlids(answer, kRefundOpaqueKeys, kRefundOpaque);
  // amount_minor is in this list, so a refund of zero is refused. With the balance check below,
  // the meal and tip parts can then not both be zero.
  requireReceiptPositiveIntegers(answer, kRefundPositiveKeys, kRefundSafeInteger);
  // The parts must add up to the total: 2200 for the meal and 300 for the tip need an amount_minor
  // of 2500. Tax or rounding plays no part in this sum.
  const qint64 mealMinor = refundMealMinor(answer);
  const qint64 tipMinor =
      requireNonNegativeSafeInteger(answer.at("tip_amount_minor"), kRefundSafeInteger);
  // Each part is at most 2^53 - 1, so their sum cannot overflow 64 bits.
  if (answer.at("amount_minor").get<qint64>() != mealMinor + tipMinor) kRefundUnbalanced.raise();
  requireReceiptDigests(answer, {"payload_sha256", "request_fingerprint"}, kRefundDigest);

  const bool hasMeal = mealMinor > 0;
  const Json& r5 = answer.at("fiscal_receipt");
  // Shown with numbers: meal 2200 and tip 300 need a fiscal receipt, while meal 0 and tip 300 need
  // fiscal_receipt to be null, not merely empty.
  if (hasMeal) {
    if (!r5.is_object()) kRefundMealR5.raise();
    // The plain version 1 form skips this test on the kind of the version and leaves the matter to
    // the receipt's own decoding, so that form has no separate error for it.
    if ((variant.version2 || variant.advance || variant.precise) && !refundHasIntegerVersion(r5)) {
      kRefundR5Version.raise();
    }
    FiscalOriginalIngestedReceipt::fromResponse(r5);
  } else if (!r5.is_null()) {
    kRefundTipR5.raise();
  }
  // Checked with the same hasMeal as the fiscal receipt above, which keeps the two in step: both
  // the receipt and the negative receipt are present, or neither is.
  if (variant.version2) {
    const Json& pair = answer.at(kRefundPairKey);
    if (!pair.is_object()) kRefundPairObject.raise();
    OfflineOriginalCashRefundPairReceipt::fromResponse(pair, hasMeal);
  }
  if (variant.advance) requireRefundAdvance(answer);
  if (variant.precise) requireRefundPrecise(answer, mealMinor, tipMinor);

  // Standing last, a wrong order in time is reported just for an answer that is otherwise
  // acceptable.
  requireAcceptedAfterOccurred(answer, kRefundInstantRequired, kRefundInstantInvalid,
                               kRefundPredates);
  return OfflineOriginalCashRefundReceipt(answer);
}

// Uses the same 8192 budget as fromResponse, with separate errors for text that is too long, not
// an object or not canonical.
OfflineOriginalCashRefundReceipt OfflineOriginalCashRefundReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCashRefundReceipt.fromStored", stored);
  return decodeBoundedStoredReceipt<OfflineOriginalCashRefundReceipt>(
      stored, kRefundReceiptBudget, kRefundStoredBound, kRefundStoredNotObject,
      kRefundStoredNotCanonical);
}

std::optional<FiscalOriginalIngestedReceipt> OfflineOriginalCashRefundReceipt::fiscalReceipt()
    const {
  // Keeps the tree alive while r5 refers into it. Null stands for a tip-only refund, the one case
  // in which decoding admits it.
  const Json receipt = values();
  const Json& r5 = receipt.at("fiscal_receipt");
  if (r5.is_null()) return std::nullopt;
  return FiscalOriginalIngestedReceipt::fromResponse(r5);
}

bool OfflineOriginalCashRefundReceipt::cashPrepaymentRefund() const {
  return refundTextIs(values().at("contract"), kRefundAdvanceContract);
}

bool OfflineOriginalCashRefundReceipt::consumptionAdjustmentRefund() const {
  return refundTextIs(values().at("contract"), kRefundPreciseContract);
}

// Tells the form by the version, as version 2 is accepted with the pair alone. hasMeal is worked
// out again from the stored amount, so the pair is held to the rule it met on arrival.
std::optional<OfflineOriginalCashRefundPairReceipt> OfflineOriginalCashRefundReceipt::refundPair()
    const {
  const Json receipt = values();
  if (!isOriginalInteger(receipt.at("version"), 2, 2)) return std::nullopt;
  return OfflineOriginalCashRefundPairReceipt::fromResponse(receipt.at(kRefundPairKey),
                                                            refundMealMinor(receipt) > 0);
}

// Checks that the pair belongs to the caller's two uploads. The three negative arguments go
// together: all are given for a refund with a meal part, none for a tip-only one. Returning
// without an exception is the sole sign of success.
void OfflineOriginalCashRefundReceipt::requirePair(
    const std::optional<QString>& negativeInvoiceNumber,
    const std::optional<LocalFiscalOriginalUpload>& negativeUpload,
    const std::optional<FiscalOriginalStoredReceipt>& negativeStored,
    const QString& replacementInvoiceNumber, const LocalFiscalOriginalUpload& replacementUpload,
    const FiscalOriginalStoredReceipt& replacementStored,
    const QString& expectedSourceFingerprint) const {
  const std::optional<OfflineOriginalCashRefundPairReceipt> pair = refundPair();
  const Json receipt = values();
  // Puts the scope into the fingerprint form used by the uploads' scopeKey(), so that scopes
  // compare as plain text.
  const QString scopeKey =
      fiscalSnapshotFingerprint(LocalFiscalScope::fromJson(receipt.at("scope")).toJson());
  // A receipt of another version has no pair. This must come before the pair is used, because
  // reading an empty optional is undefined behaviour.
  if (!pair) kPairAnotherSource.raise();
  // The caller's fingerprint is tested for its form before it is compared, so a malformed
  // expectation also ends in the error about another source.
  requireSha256Hex(Json(fiscalUtf8(expectedSourceFingerprint)), kPairAnotherSource);
  if (expectedSourceFingerprint != pair->sourceFingerprint() ||
      replacementUpload.scopeKey() != scopeKey) {
    kPairAnotherSource.raise();
  }
  // The replacement is compared for every refund with a pair; the amounts matter just for the
  // negative receipt that follows.
  const FiscalOriginalIngestedReceipt replacement = pair->replacementFiscalReceipt();
  replacement.requireOriginal(replacementInvoiceNumber, replacementUpload, replacementStored);

  const std::optional<FiscalOriginalIngestedReceipt> negative =
      pair->negativeReplacementFiscalReceipt();
  if (refundMealMinor(receipt) > 0) {
    // The presence tests come first, so the dereferences after them are valid. Different operation
    // keys are required because one upload may not stand for both the negative and the
    // replacement.
    if (!negative || !negativeInvoiceNumber || !negativeUpload || !negativeStored ||
        negativeUpload->scopeKey() != scopeKey ||
        negativeUpload->operationKey() == replacementUpload.operationKey()) {
      kPairMealNegative.raise();
    }
    negative->requireOriginal(*negativeInvoiceNumber, *negativeUpload, *negativeStored);
  } else if (negative || negativeInvoiceNumber || negativeUpload || negativeStored) {
    // A single stray negative argument is enough to get here. The caller's records then claim a
    // meal part that the receipt does not have.
    kPairTipNegative.raise();
  }
}

// Holds an advance refund against the source it should return. Any other form fails on the
// contract, and its missing member reads as null, so one state failure covers all differences.
void OfflineOriginalCashRefundReceipt::requirePrepayment(const QString& sourceContentSha256,
                                                         const QString& sourceFingerprint) const {
  const Json receipt = values();
  const Json& source = refundMember(receipt, kRefundAdvanceKey);
  if (!refundTextIs(receipt.at("contract"), kRefundAdvanceContract) || !source.is_object() ||
      !refundTextIs(refundMember(source, "source_content_sha256"), sourceContentSha256) ||
      !refundTextIs(refundMember(source, "source_fingerprint"), sourceFingerprint)) {
    kRefundAdvanceDiffers.raise();
  }
}

// All five values must agree with the marker, so a refund for the right adjustment but with
// another index or intent is refused as well.
void OfflineOriginalCashRefundReceipt::requireConsumptionAdjustment(
    const QString& adjustmentOperationKey, const QString& adjustmentSourceFingerprint,
    const QString& intentPayloadSha256, qint64 refundIndex,
    const QString& sourceContentSha256) const {
  const Json receipt = values();
  const Json& marker = refundMember(receipt, kRefundPreciseKey);
  // The last condition uses refundIndex as both bounds and so tests equality: an expected index of
  // 3 matches a marker of 3 and no other. Members are read through refundMember, which keeps a
  // mismatch from turning into a library exception.
  if (!refundTextIs(receipt.at("contract"), kRefundPreciseContract) || !marker.is_object() ||
      !refundTextIs(refundMember(marker, "adjustment_operation_key"), adjustmentOperationKey) ||
      !refundTextIs(refundMember(marker, "adjustment_source_fingerprint"),
                    adjustmentSourceFingerprint) ||
      !refundTextIs(refundMember(marker, "intent_payload_sha256"), intentPayloadSha256) ||
      !refundTextIs(refundMember(marker, "source_content_sha256"), sourceContentSha256) ||
      refundIndex < 0 || refundIndex > kRefundIndexMax ||
      !isOriginalInteger(refundMember(marker, "refund_index"), refundIndex, refundIndex)) {
    kRefundPreciseDiffers.raise();
  }
}

}  // namespace pos
