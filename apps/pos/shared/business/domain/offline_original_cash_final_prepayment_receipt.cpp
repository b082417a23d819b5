/*
 * Decodes the final receipts of two related contracts through one shared checker and keeps the
 * accepted answer as canonical JSON text. The checker settles contract, keys, scope, references
 * and amounts first, then lets amount_minor choose the branch: a positive amount must be a cash
 * payment with its fiscal receipt, and zero must be an application without payment. The rounding
 * contract is confined to the zero branch and has stricter rules on time and on the fiscal
 * receipt. Accessors hold no parsed state; they read the canonical text again on each call.
 */
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/business/domain/original_receipt_fields.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Passed both when an answer is turned into canonical text and when stored text is read back, so
// the two paths work with the same limit. Lowering it could make receipts that are already stored
// unreadable.
constexpr qint64 kFinalReceiptBudget = 8192;

constexpr QStringView kCashFinalContract = u"offline-original-cash-final-prepayment.v1";
constexpr QStringView kRoundingContract = u"offline-original-prepayment-rounding.v1";

constexpr auto kFinalContract =
    OriginalRuleFailure::format(u"Known original application contract required");
constexpr auto kFinalExact =
    OriginalRuleFailure::format(u"Exact37 final prepayment receipt required");
constexpr auto kFinalReference =
    OriginalRuleFailure::format(u"Final application reference required");
constexpr auto kFinalOpaque =
    OriginalRuleFailure::format(u"Final application opaque identity required");
constexpr auto kFinalSafeInteger =
    OriginalRuleFailure::format(u"Final receipt safe integer required");
constexpr auto kFinalDigest = OriginalRuleFailure::format(u"Final receipt exact digest required");
constexpr auto kFinalMillisecond =
    OriginalRuleFailure::format(u"Dedicated receipt requires millisecond UTC");
constexpr auto kFinalInstantRequired =
    OriginalRuleFailure::format(u"Final receipt UTC instant required");
constexpr auto kFinalInstantInvalid =
    OriginalRuleFailure::format(u"Final receipt UTC calendar invalid");
constexpr auto kFinalPredates =
    OriginalRuleFailure::format(u"Final acceptance predates application");
constexpr auto kFinalNewMoney =
    OriginalRuleFailure::format(u"Dedicated adjustment cannot contain new money");
constexpr auto kFinalResidual =
    OriginalRuleFailure::format(u"Final residual cash and fiscal branch differ");
constexpr auto kFinalOriginalVersionTime =
    OriginalRuleFailure::format(u"Final original receipt version/time differs");
constexpr auto kFinalZero =
    OriginalRuleFailure::format(u"Final zero application cannot contain money or invoice");
constexpr auto kFinalRoundingOriginal =
    OriginalRuleFailure::format(u"Dedicated adjustment original required");
constexpr auto kFinalRoundingScopeTime =
    OriginalRuleFailure::format(u"Dedicated adjustment original scope/time differs");
constexpr auto kFinalOrdinaryOriginal =
    OriginalRuleFailure::format(u"Ordinary zero application cannot carry a fiscal original");
constexpr auto kFinalZeroNet = OriginalRuleFailure::format(u"Final zero net application differs");

constexpr auto kCashFinalStoredBound =
    OriginalRuleFailure::format(u"Final prepayment receipt exceeds bound");
constexpr auto kCashFinalStoredNotObject =
    OriginalRuleFailure::format(u"Final receipt object required");
constexpr auto kCashFinalStoredNotCanonical =
    OriginalRuleFailure::format(u"Canonical final receipt required");
constexpr auto kRoundingStoredBound =
    OriginalRuleFailure::format(u"Dedicated final receipt exceeds bounds");
constexpr auto kRoundingStoredNotObject =
    OriginalRuleFailure::format(u"Dedicated final receipt object required");
constexpr auto kRoundingStoredNotCanonical =
    OriginalRuleFailure::format(u"Canonical dedicated final receipt required");

// Lists the 23 members particular to this receipt; originalReceiptKeys supplies the other 14 of
// the 37.
constexpr auto kFinalApplicationKeys = originalReceiptKeys({"order_id",
                                                            "order_no",
                                                            "bill_no",
                                                            "shift_id",
                                                            "shift_no",
                                                            "currency",
                                                            "source_order_operation_key",
                                                            "source_content_sha256",
                                                            "source_fingerprint",
                                                            "completion_operation_key",
                                                            "completion_payload_sha256",
                                                            "quote_fingerprint",
                                                            "control_payload_sha256",
                                                            "amount_minor",
                                                            "payment_id",
                                                            "payment_no",
                                                            "tip_minor",
                                                            "tendered_minor",
                                                            "change_minor",
                                                            "fiscal_receipt",
                                                            "zero_completion",
                                                            "receipt_reference",
                                                            "accepted_at_utc"});
// Stops the build when a key is added or dropped here or in the shared part, since the exact key
// set is part of what both contracts accept.
static_assert(kFinalApplicationKeys.size() == 37);

constexpr const char* kFinalReferenceKeys[] = {"local_operation_id",
                                               "staff_no",
                                               "order_no",
                                               "bill_no",
                                               "shift_no",
                                               "source_order_operation_key",
                                               "completion_operation_key"};
constexpr const char* kFinalOpaqueKeys[] = {"authorization_no", "operation_key",
                                            "receipt_reference"};
constexpr const char* kFinalPositiveKeys[] = {"operation_id", "operation_sequence", "order_id",
                                              "shift_id"};
constexpr const char* kFinalDigestKeys[] = {
    "payload_sha256",        "request_fingerprint",       "source_content_sha256",
    "source_fingerprint",    "completion_payload_sha256", "quote_fingerprint",
    "control_payload_sha256"};

constexpr std::string_view kZeroCompletionKeys[] = {
    "version",       "currency",          "source_total_minor",  "source_tax_minor",
    "applied_minor", "applied_tax_minor", "payment_basis_sha256"};

// The money of the answer, each already a non-negative safe integer.
struct FinalApplicationMoney {
  qint64 amount;
  qint64 tip;
  qint64 tendered;
  qint64 change;
};

// Gives a null value when the key is missing, so that a following kind test fails with this
// receipt's own error instead of the library's out-of-range exception. The null is a function
// static and a found member belongs to object, so the reference must not outlive object.
const Json& finalApplicationMember(const Json& object, const char* key) {
  static const Json absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

// When the fiscal original was ingested, read as strictly as the answer's own instants.
FiscalInstant finalOriginalIngestedAt(const Json& fiscalReceipt) {
  return requireStrictUtcInstant(finalApplicationMember(fiscalReceipt, "ingested_at_utc"),
                                 kFinalInstantRequired, kFinalInstantInvalid);
}

// Handles amount_minor above zero. The checks run from the payment itself to its fiscal receipt,
// and the first failure decides the error.
void requireResidualPayment(const Json& answer, const FinalApplicationMoney& money,
                            const FiscalInstant& acceptedAt, bool rounding) {
  // A rounding must not take money, so under that contract a positive amount ends here whatever
  // the other members say.
  if (rounding) kFinalNewMoney.raise();
  requirePositiveSafeInteger(answer.at("payment_id"), kFinalSafeInteger);
  const Json& paymentNo = answer.at("payment_no");
  const Json& fiscalReceipt = answer.at("fiscal_receipt");
  if (answer.at("operation_type") != "payment.cash") kFinalResidual.raise();
  // The payment number must be a ULID and, just below, the same value as local_operation_id. In
  // the zero branch local_operation_id equals operation_key instead.
  requireUlid(paymentNo, kFinalResidual);
  // Each amount is at most 2^53 - 1, so the sum and the differences stay far inside 64 bits.
  const qint64 due = money.amount + money.tip;
  // The sum needs its own upper limit: an amount of 2^53 - 1 and a tip of 1 each pass alone, yet
  // together they leave the safe range.
  if (answer.at("local_operation_id") != paymentNo || !answer.at("zero_completion").is_null() ||
      !fiscalReceipt.is_object() || due > kOriginalSafeIntegerMax || money.tendered < due ||
      money.change != money.tendered - due) {
    kFinalResidual.raise();
  }
  // Tests the kind and not the value: 1.0 is a JSON float and fails here, as does a missing
  // version. It comes before the full decode so that this failure carries the final receipt's own
  // error.
  if (!finalApplicationMember(fiscalReceipt, "version").is_number_integer()) {
    kFinalOriginalVersionTime.raise();
  }
  // The service cannot have accepted the application before the fiscal receipt it contains was
  // ingested. Both instants come from the answer, so the terminal's clock plays no part.
  requireInstantNotBefore(acceptedAt, finalOriginalIngestedAt(fiscalReceipt),
                          kFinalOriginalVersionTime);
  // Called for its checks alone; the decoded object is dropped and fiscalReceipt() builds it anew
  // when asked.
  FiscalOriginalIngestedReceipt::fromResponse(fiscalReceipt);
}

// Handles amount_minor of zero for both contracts. Nothing was paid, so the payment members must
// be null, tip, tendered and change must be zero, and zero_completion carries the figures instead.
void requireZeroApplication(const Json& answer, const FinalApplicationMoney& money,
                            const FiscalInstant& acceptedAt, const LocalFiscalScope& scope,
                            bool rounding) {
  if (answer.at("operation_type") != "prepayment.apply" ||
      answer.at("local_operation_id") != answer.at("operation_key") ||
      !answer.at("payment_id").is_null() || !answer.at("payment_no").is_null() || money.tip != 0 ||
      money.tendered != 0 || money.change != 0) {
    kFinalZero.raise();
  }
  const Json& completion = answer.at("zero_completion");
  requireExactKeySet(completion, kZeroCompletionKeys, kFinalZero);
  // The same value serves as lower and upper bound, which makes the range check an equality: the
  // rounding contract needs version 2 here and the cash final contract version 1.
  const qint64 completionVersion = rounding ? 2 : 1;
  requireSafeInteger(completion.at("version"), completionVersion, completionVersion, kFinalZero);
  requireEuroCurrency(completion.at("currency"), kFinalZero);

  const Json& fiscalReceipt = answer.at("fiscal_receipt");
  // The fiscal receipt is mandatory for a rounding and forbidden for an ordinary zero application,
  // so its mere presence must agree with the contract.
  if (rounding) {
    if (!fiscalReceipt.is_object()) kFinalRoundingOriginal.raise();
    // Here the full decode comes first, unlike in the residual branch. The plain at() reads that
    // follow lean on it for the members being there.
    FiscalOriginalIngestedReceipt::fromResponse(fiscalReceipt);
    // The fiscal receipt has to come from the installation named in the answer's scope; one from
    // another installation is refused even if it is valid by itself.
    if (!fiscalReceipt.at("version").is_number_integer() ||
        originalText(fiscalReceipt.at("installation_no")) != scope.installationNo()) {
      kFinalRoundingScopeTime.raise();
    }
    // Same order in time as for a residual payment, but reported with the rounding's scope and
    // time error.
    requireInstantNotBefore(acceptedAt, finalOriginalIngestedAt(fiscalReceipt),
                            kFinalRoundingScopeTime);
  } else if (!fiscalReceipt.is_null()) {
    kFinalOrdinaryOriginal.raise();
  }

  // Each figure is proved to be a non-negative integer before any are compared, so a malformed
  // figure and a difference between figures give different errors.
  const qint64 totalMinor =
      requireNonNegativeSafeInteger(completion.at("source_total_minor"), kFinalSafeInteger);
  const qint64 taxMinor =
      requireNonNegativeSafeInteger(completion.at("source_tax_minor"), kFinalSafeInteger);
  const qint64 appliedMinor =
      requireNonNegativeSafeInteger(completion.at("applied_minor"), kFinalSafeInteger);
  const qint64 appliedTaxMinor =
      requireNonNegativeSafeInteger(completion.at("applied_tax_minor"), kFinalSafeInteger);
  requireSha256Hex(completion.at("payment_basis_sha256"), kFinalDigest);
  requireTaxWithinTotal(taxMinor, totalMinor, kFinalZeroNet);
  // With nothing left to pay, the applied figures must equal the source figures in full. For a
  // source of 5000 with tax 798, an applied amount of 4999 fails, and so does 5000 with tax 797.
  if (appliedMinor != totalMinor || appliedTaxMinor != taxMinor) kFinalZeroNet.raise();
}

// Checks the answer against one of the two contracts and returns its canonical text.
QString decodeOriginalFinalApplicationReceipt(const Json& answer, QStringView contract) {
  // Refuses a contract name other than the two constants before it can count as "not rounding" on
  // the next line and be checked by the cash rules.
  if (contract != kCashFinalContract && contract != kRoundingContract) kFinalContract.raise();
  const bool rounding = contract == kRoundingContract;

  // Comes before all other reads of the answer: once the 37 keys are known to be present, the at()
  // calls below cannot fail for a missing member.
  requireExactKeySet(answer, kFinalApplicationKeys, kFinalExact);
  requireContractAndVersion(answer, contract, kFinalExact);
  if (answer.at("status") != "accepted") kFinalExact.raise();
  requireEuroCurrency(answer.at("currency"), kFinalExact);
  if (!answer.at("scope").is_object()) kFinalExact.raise();
  // Validates the scope and also keeps it, because the rounding branch compares its installation
  // number with the one in the fiscal receipt.
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(answer.at("scope"));

  requireReceiptReferences(answer, kFinalReferenceKeys, kFinalReference);
  requireReceiptUlids(answer, kFinalOpaqueKeys, kFinalOpaque);
  requireReceiptPositiveIntegers(answer, kFinalPositiveKeys, kFinalSafeInteger);
  requireReceiptDigests(answer, kFinalDigestKeys, kFinalDigest);
  // Read into one struct so that both branches work on checked integers and do not convert the
  // JSON again.
  const FinalApplicationMoney money{
      requireNonNegativeSafeInteger(answer.at("amount_minor"), kFinalSafeInteger),
      requireNonNegativeSafeInteger(answer.at("tip_minor"), kFinalSafeInteger),
      requireNonNegativeSafeInteger(answer.at("tendered_minor"), kFinalSafeInteger),
      requireNonNegativeSafeInteger(answer.at("change_minor"), kFinalSafeInteger)};

  // The stricter millisecond form is tested ahead of the general parsing below. A rounding instant
  // in another form is thus reported as such, even where the parser might accept it.
  if (rounding) {
    for (const char* key : {"occurred_at_utc", "accepted_at_utc"}) {
      if (!matchesMillisecondUtcPattern(answer.at(key))) kFinalMillisecond.raise();
    }
  }
  // Besides checking the two instants, this yields the acceptance time against which the branches
  // measure the ingestion time.
  const FiscalInstant acceptedAt = requireAcceptedAfterOccurred(
      answer, kFinalInstantRequired, kFinalInstantInvalid, kFinalPredates);

  // The amount is already known to be non-negative, so the else branch means exactly zero.
  if (money.amount > 0) {
    requireResidualPayment(answer, money, acceptedAt, rounding);
  } else {
    requireZeroApplication(answer, money, acceptedAt, scope, rounding);
  }
  // The canonical text, not the answer, is what the receipt keeps, so fromStored later compares
  // against the same form.
  return fiscalCanonicalJson(answer, kFinalReceiptBudget);
}

}  // namespace

// Fixes the contract, so a rounding answer handed to this class fails on its contract and the two
// receipt types cannot be mixed up.
OfflineOriginalCashFinalPrepaymentReceipt OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
    const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCashFinalPrepaymentReceipt.fromResponse",
                                      answer);
  return OfflineOriginalCashFinalPrepaymentReceipt(
      decodeOriginalFinalApplicationReceipt(answer, kCashFinalContract));
}

// Stored text has its own errors for size, for not being an object and for not being canonical,
// which separates damaged storage from a bad answer.
OfflineOriginalCashFinalPrepaymentReceipt OfflineOriginalCashFinalPrepaymentReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalCashFinalPrepaymentReceipt.fromStored",
                                      stored);
  return decodeBoundedStoredReceipt<OfflineOriginalCashFinalPrepaymentReceipt>(
      stored, kFinalReceiptBudget, kCashFinalStoredBound, kCashFinalStoredNotObject,
      kCashFinalStoredNotCanonical);
}

// Parses on each call and returns a new tree. Code that needs several members should hold one
// result, as fiscalReceipt() does.
Json OfflineOriginalCashFinalPrepaymentReceipt::values() const {
  return readFiscalJson(canonical_);
}

std::optional<FiscalOriginalIngestedReceipt>
OfflineOriginalCashFinalPrepaymentReceipt::fiscalReceipt() const {
  // The local keeps the parsed tree alive. A reference taken from values().at(...) directly would
  // dangle as soon as that statement ended.
  const Json receipt = values();
  const Json& fiscalReceipt = receipt.at("fiscal_receipt");
  if (fiscalReceipt.is_null()) return std::nullopt;
  return FiscalOriginalIngestedReceipt::fromResponse(fiscalReceipt);
}

bool OfflineOriginalCashFinalPrepaymentReceipt::zeroBalance() const {
  // Bounds of 0 and 0 make this an equality test on the amount, the same value that chose the
  // branch during decoding.
  return isOriginalInteger(values().at("amount_minor"), 0, 0);
}

OfflineOriginalPrepaymentRoundingReceipt OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
    const Json& answer) {
  const PosAcceptedNote acceptedInput("OfflineOriginalPrepaymentRoundingReceipt.fromResponse",
                                      answer);
  return OfflineOriginalPrepaymentRoundingReceipt(
      decodeOriginalFinalApplicationReceipt(answer, kRoundingContract));
}

OfflineOriginalPrepaymentRoundingReceipt OfflineOriginalPrepaymentRoundingReceipt::fromStored(
    const QString& stored) {
  const PosAcceptedNote acceptedInput("OfflineOriginalPrepaymentRoundingReceipt.fromStored",
                                      stored);
  return decodeBoundedStoredReceipt<OfflineOriginalPrepaymentRoundingReceipt>(
      stored, kFinalReceiptBudget, kRoundingStoredBound, kRoundingStoredNotObject,
      kRoundingStoredNotCanonical);
}

Json OfflineOriginalPrepaymentRoundingReceipt::values() const { return readFiscalJson(canonical_); }

// Needs no null case because decoding refuses a rounding whose fiscal_receipt is not an object.
// The temporary from values() lives until the whole call has finished, so the reference into it is
// valid.
FiscalOriginalIngestedReceipt OfflineOriginalPrepaymentRoundingReceipt::fiscalReceipt() const {
  return FiscalOriginalIngestedReceipt::fromResponse(values().at("fiscal_receipt"));
}

}  // namespace pos
