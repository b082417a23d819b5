/*
 * Turns the JSON answers about changes of an original order into checked state and plan objects,
 * throwing on the first rule broken. A state is parsed, its digest's form checked, its canonical
 * text hashed against that digest, and its contents then walked from top-level members down to
 * draft, roots and stock. A plan first has its own form checked, then builds its state through the
 * same constructor, then compares the two. Later checks read members whose presence and kind
 * earlier ones established, so their order matters beyond which error the caller sees. The
 * finished objects keep text, not parsed trees, so reading a member parses again.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"

#include <QSet>
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cashier_pricing.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using MutationKeys = std::span<const char* const>;

// The pricing history must be shorter than the revision, so a full history of 256 events fits at
// revision 257 and at no lower one.
constexpr qint64 kMutationMaxRevision = 257;
constexpr size_t kMutationMaxRoots = 25700;
constexpr size_t kMutationMaxCumulative = 65792;
constexpr size_t kMutationMaxActive = 25700;
constexpr size_t kMutationMaxItems = 100;
constexpr size_t kMutationMaxPackaging = 200;
constexpr size_t kMutationMaxInvoiceLines = 200;
constexpr size_t kMutationMaxTaxSummaries = 12;
constexpr size_t kMutationMaxHistory = 256;
// Bounds a root's original quantity; the active quantity is held below it indirectly, because it
// may not exceed the original.
constexpr qint64 kMutationMaxRootQuantity = 99;
constexpr qint64 kMutationMaxLineKeyBytes = 128;
// In basis points, so 10000 is 100 percent.
constexpr qint64 kMutationMaxRate = 10000;
// Marks the invoice line that carries the delivery fee. A draft with a delivery must have exactly
// one line with this key.
constexpr std::string_view kMutationDeliveryFeeLine = "fee:order:delivery";

const char* const kMutationResultKeys[] = {"version", "content_sha256", "state",
                                           "history_plan_digests"};
const char* const kMutationStateKeys[] = {
    "version",         "order_no", "bill_no", "shift_no", "source_order_operation_key",
    "revision",        "status",   "roots",   "draft",    "inventory_cumulative",
    "inventory_active"};
const char* const kMutationStateReferenceKeys[] = {"order_no", "bill_no", "shift_no",
                                                   "source_order_operation_key"};
const char* const kMutationDraftKeys[] = {"version",        "currency",        "tax_engine_version",
                                          "tax_price_mode", "tax_policy_hash", "items",
                                          "packaging",      "invoice_lines",   "tax_summaries",
                                          "subtotal_minor", "tax_minor",       "total_minor"};
// These join the required keys when the draft holds them, so an optional member is accepted while
// an unknown one still breaks the exact key match.
const char* const kMutationDraftOptionalKeys[] = {
    "delivery", "discount_minor", "pricing_adjustments", "pricing_basis_content_sha256"};
// The order counts: the draft check reads these by index as subtotal, tax and total.
const char* const kMutationDraftAmountKeys[] = {"subtotal_minor", "tax_minor", "total_minor"};
const char* const kMutationDeliveryKeys[] = {"source_operation_key", "fulfillment_type", "fee_mode",
                                             "amount_minor", "currency"};
const char* const kMutationRootKeys[] = {"source_operation_key", "line_key",
                                         "catalog_sha256",       "authorization_fingerprint",
                                         "original_selection",   "active_quantity"};
const char* const kMutationReservationKeys[] = {"source_operation_key", "allocation_no",
                                                "quantity"};
const char* const kMutationDigestKeys[] = {"operation_key", "plan_sha256"};
const char* const kPricingEventKeys[] = {"operation_key", "operation_type",
                                         "authorization_fingerprint", "policy_source",
                                         "amount_minor"};
const char* const kPricingEventOptionalKeys[] = {"target", "discount_type", "rate_basis_points"};
const char* const kPricingTargetKeys[] = {"source_operation_key", "line_key"};
// Both the plan check and the payload limit read this list, so a kind added here is accepted in
// plans and also gets the 8 MiB limit. Pricing events do not use it; they name their two kinds
// themselves.
const char* const kMutationKinds[] = {"order.add_items", "order.void_item", "order.cancel_unpaid",
                                      "order.discount", "order.gift"};
const char* const kMutationPlanKeys[] = {"version",
                                         "operation_key",
                                         "operation_type",
                                         "authorization_fingerprint",
                                         "command",
                                         "before_revision",
                                         "before_content_sha256",
                                         "after_revision",
                                         "after_content_sha256",
                                         "state",
                                         "inventory_consumptions",
                                         "inventory_releases"};

[[noreturn]] void failMutation(const char* message) {
  throw PosFormatError(QString::fromLatin1(message));
}

// The pattern memos of one decode: a state repeats its few operation keys, digests and
// allocations across thousands of entries.
struct MutationMemos {
  FiscalPatternMemo references{isFiscalReference};
  FiscalPatternMemo hashes{isFiscalFingerprint};
  FiscalPatternMemo allocations{isFiscalUlid};
};

// The private checks the mutation values share. Each refuses a value of the wrong kind with the
// text of a value out of range. They hand back the checked value itself: the decoders hold
// their own decoded copy, so copying a 4 MiB state once more would buy nothing.

const Json& mutationObject(const Json& value, MutationKeys keys) {
  // The result refers to the argument, so the caller must keep that JSON alive and must not pass a
  // temporary whose reference outlives the statement.
  if (!hasExactFiscalKeys(value, keys)) failMutation("Invalid native original mutation shape");
  return value;
}

void mutationHash(const Json& value, MutationMemos& memos) {
  // The kind is tested first because get_ref throws the JSON library's own error on a value that
  // is no string, and callers expect the format error instead.
  if (!value.is_string() || !memos.hashes.passes(value.get_ref<const std::string&>())) {
    failMutation("Native original mutation hash required");
  }
}

// Accepts minimum to kFiscalMaxSafeInteger, both included. With the default minimum a zero passes;
// callers that need a real amount or a first revision pass 1.
qint64 mutationInteger(const Json& value, qint64 minimum = 0) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number || *number < minimum || *number > kFiscalMaxSafeInteger) {
    failMutation("Invalid bounded original mutation number");
  }
  return *number;
}

// A fiscal reference; a value that is no text is of the wrong kind.
void mutationReference(const Json& value, MutationMemos& memos) {
  if (!value.is_string()) throw PosTypeError();
  const std::string& utf8 = value.get_ref<const std::string&>();
  // On a memo miss the full validator runs, so a bad reference is reported with that validator's
  // own error rather than the mutation format error.
  if (!memos.references.passes(utf8)) validateFiscalReference(fiscalText(utf8));
}

const Json& mutationReservation(const Json& value, MutationMemos& memos) {
  mutationObject(value, kMutationReservationKeys);
  mutationReference(value.at("source_operation_key"), memos);
  // The stock check takes an allocation and a quantity without the source key, so a two-member
  // object is built for it. The decoded consumption is dropped; the call is made for the errors it
  // throws.
  FiscalInventoryConsumption::fromCore(
      Json{{"allocation_no", value.at("allocation_no")}, {"quantity", value.at("quantity")}},
      &memos.allocations);
  return value;
}

// The line key of a root or a pricing target: a text, not empty, without surrounding white
// space or characters below U+0020, within 128 bytes of UTF-8.
bool isMutationLineKey(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& utf8 = value.get_ref<const std::string&>();
  // The limit counts bytes, not characters: 64 two-byte letters make 128 bytes and pass, 65 make
  // 130 and fail.
  if (utf8.empty() || static_cast<qint64>(utf8.size()) > kMutationMaxLineKeyBytes) return false;
  for (const char c : utf8) {
    // Without the cast, bytes of multi-byte characters would be negative where char is signed, and
    // every non-ASCII key would count as holding control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  const QString text = fiscalText(utf8);
  return posTrim(text) == text;
}

// An empty list passes and a null does not. Callers for which empty is wrong test that separately.
bool isMutationArrayWithin(const Json& value, size_t maxEntries) {
  return value.is_array() && value.size() <= maxEntries;
}

// The keys an object must have: the fixed ones and those of the optional ones it holds.
std::vector<const char*> mutationKeysPresent(const Json& object, MutationKeys fixed,
                                             MutationKeys optional) {
  std::vector<const char*> keys(fixed.begin(), fixed.end());
  // For a value that is no object the fixed keys alone are returned, and the exact key check that
  // follows refuses it with the usual shape error. A draft holding just a delivery yields 12 fixed
  // keys plus 1.
  if (!object.is_object()) return keys;
  for (const char* key : optional) {
    if (object.contains(key)) keys.push_back(key);
  }
  return keys;
}

// Checks one entry of the pricing history. The key set is shared by the entries of one history and
// grows with each accepted one, which is how a repeated operation key is found.
void validateMutationPricingEvent(const Json& event, QSet<QString>& operationKeys,
                                  MutationMemos& memos) {
  mutationObject(event, mutationKeysPresent(event, kPricingEventKeys, kPricingEventOptionalKeys));
  const Json& operationKey = event.at("operation_key");
  mutationReference(operationKey, memos);
  mutationHash(event.at("authorization_fingerprint"), memos);
  validateFiscalCashierPolicySource(event.at("policy_source"));
  mutationInteger(event.at("amount_minor"), 1);

  const QString key = fiscalText(operationKey.get_ref<const std::string&>());
  const Json& type = event.at("operation_type");
  // Comparing JSON with a text is simply false for other kinds, so a number or null as the type
  // falls through to the refusal below instead of throwing here.
  const bool discount = type == "order.discount";
  const bool gift = type == "order.gift";
  const auto discountType = event.find("discount_type");
  const bool hasDiscountType = discountType != event.end();
  const bool knownDiscountType =
      hasDiscountType &&
      (*discountType == "fixed" || *discountType == "percentage" || *discountType == "rounding");
  const bool hasTarget = event.contains("target");
  const bool hasRate = event.contains("rate_basis_points");
  // A discount needs one of the three known discount types and may carry a target and a rate. A
  // gift needs a target and may carry neither a discount type nor a rate.
  if (operationKeys.contains(key) || (!discount && !gift) || (discount && !knownDiscountType) ||
      (gift && (!hasTarget || hasDiscountType || hasRate))) {
    failMutation("Invalid original pricing event");
  }
  operationKeys.insert(key);

  // The rate runs from 1 to 10000, so 1250, which is 12.5 percent, passes while 0 and 10001 are
  // refused.
  if (hasRate && mutationInteger(event.at("rate_basis_points"), 1) > kMutationMaxRate) {
    failMutation("Invalid original discount rate");
  }
  if (hasTarget) {
    const Json& target = mutationObject(event.at("target"), kPricingTargetKeys);
    mutationReference(target.at("source_operation_key"), memos);
    if (!isMutationLineKey(target.at("line_key"))) {
      failMutation("Exact original pricing line required");
    }
  }
}

// The pricing fields of a state's draft against its revision (already 1 to 257).
void validateMutationPricingDraft(const Json& draft, qint64 revision, MutationMemos& memos) {
  const auto discount = draft.find("discount_minor");
  const auto basis = draft.find("pricing_basis_content_sha256");
  // A member that is present but null is not treated as absent: it reaches the number check and is
  // refused there.
  if (discount != draft.end()) mutationInteger(*discount, 1);
  if (basis != draft.end()) mutationHash(*basis, memos);
  const auto history = draft.find("pricing_adjustments");
  if (history == draft.end()) {
    // A discount total or a basis digest needs a history to explain it, so either one alone is
    // refused. The reverse is allowed: a history may stand without them.
    if (discount != draft.end() || basis != draft.end()) {
      failMutation("Original pricing provenance missing");
    }
    return;
  }
  // A null history counts as present.
  if (!history->is_array() || history->empty() || history->size() > kMutationMaxHistory ||
      static_cast<qint64>(history->size()) >= revision) {
    failMutation("Bounded original pricing history required");
  }
  // The set lives for one history, so operation keys are unique within a draft and not across
  // separately decoded states.
  QSet<QString> operationKeys;
  for (const Json& event : *history) validateMutationPricingEvent(event, operationKeys, memos);
}

// Ties the delivery to the order and to the invoice. It relies on the caller having checked that
// invoice_lines is a list and that the total is a valid amount.
void checkMutationDelivery(const Json& draft, const Json& sourceOrderKey, qint64 totalMinor,
                           MutationMemos& memos) {
  const Json& delivery = mutationObject(draft.at("delivery"), kMutationDeliveryKeys);
  mutationReference(delivery.at("source_operation_key"), memos);
  // The delivery must come from the operation that created the order, so its source key has to
  // equal the state's source_order_operation_key.
  if (!isSameFiscalOrderValue(delivery.at("source_operation_key"), sourceOrderKey) ||
      delivery.at("fulfillment_type") != "merchant_delivery" ||
      delivery.at("fee_mode") != "fixed" || delivery.at("currency") != "EUR") {
    failMutation("Exact original order delivery required");
  }
  const Json& amount = delivery.at("amount_minor");
  const qint64 amountMinor = mutationInteger(amount);
  int feeLines = 0;
  bool feeMatches = true;
  // The whole list is walked, without stopping at the first fee line, so that a second one is
  // counted too. With a total of 2450 and a fee of 350, one fee line of 350 passes; a fee line of
  // 300, or two lines of 350, is refused.
  for (const Json& line : draft.at("invoice_lines")) {
    if (!isFiscalTextMember(line, "line_key", kMutationDeliveryFeeLine)) continue;
    ++feeLines;
    feeMatches =
        feeMatches && isSameFiscalOrderValue(fiscalMemberOrNull(line, "amount_minor"), amount);
  }
  // The fee is part of the total, hence the upper bound. A fee of 0 is allowed but still needs its
  // line.
  if (amountMinor > totalMinor || feeLines != 1 || !feeMatches) {
    failMutation("Exact original order delivery required");
  }
}

// The draft of a state: its form, pricing, lines, payable and delivery.
void checkMutationDraft(const Json& state, qint64 revision, MutationMemos& memos) {
  // The optional keys are read from the draft before its kind is known; a draft that is no object
  // is then refused by the key check.
  const Json& draft = mutationObject(
      state.at("draft"),
      mutationKeysPresent(state.at("draft"), kMutationDraftKeys, kMutationDraftOptionalKeys));
  if (!isFiscalIntegerWithin(draft.at("version"), 1, 1) || draft.at("currency") != "EUR" ||
      draft.at("tax_engine_version") != "tax-v1" ||
      (draft.at("tax_price_mode") != "inclusive" && draft.at("tax_price_mode") != "exclusive")) {
    failMutation("Invalid native mutation fiscal draft");
  }
  mutationHash(draft.at("tax_policy_hash"), memos);
  validateMutationPricingDraft(draft, revision, memos);
  // Form and length are settled here, before the delivery and status checks iterate over these
  // lists or ask whether they are empty.
  if (!isMutationArrayWithin(draft.at("items"), kMutationMaxItems) ||
      !isMutationArrayWithin(draft.at("packaging"), kMutationMaxPackaging) ||
      !isMutationArrayWithin(draft.at("invoice_lines"), kMutationMaxInvoiceLines) ||
      !isMutationArrayWithin(draft.at("tax_summaries"), kMutationMaxTaxSummaries)) {
    failMutation("Invalid native mutation draft lines");
  }
  qint64 amounts[std::size(kMutationDraftAmountKeys)] = {};
  for (size_t i = 0; i < std::size(kMutationDraftAmountKeys); ++i) {
    amounts[i] = mutationInteger(draft.at(kMutationDraftAmountKeys[i]));
  }
  // Each is below 2^53, so the sum cannot overflow.
  if (amounts[0] + amounts[1] != amounts[2]) {
    failMutation("Native mutation payable exceeds fiscal bounds");
  }
  if (draft.contains("delivery")) {
    checkMutationDelivery(draft, state.at("source_order_operation_key"), amounts[2], memos);
  }
}

// A cancelled state issues nothing and holds no stock; an active one issues income.
void checkMutationStatus(const Json& state, bool cancelled) {
  // Runs after the draft check, which has already made the amounts non-negative integers and the
  // four line members lists. Otherwise the comparisons with 0 and the empty tests could pass for
  // values of another kind.
  const Json& draft = state.at("draft");
  bool holds = true;
  if (cancelled) {
    for (const char* key : kMutationDraftAmountKeys) holds = holds && draft.at(key) == 0;
    for (const char* key : {"invoice_lines", "tax_summaries", "items", "packaging"}) {
      holds = holds && draft.at(key).empty();
    }
    // The cumulative stock list and the roots may stay filled in a cancelled state. The stock
    // still held must be gone, and the root check requires every active quantity to be 0.
    holds = holds && !draft.contains("delivery") && state.at("inventory_active").empty();
  } else {
    // Amounts cannot be negative here, so a total other than 0 means at least 1. An active order
    // with nothing to pay is therefore refused.
    holds = draft.at("total_minor") != 0 && !draft.at("invoice_lines").empty() &&
            !draft.at("tax_summaries").empty();
  }
  if (!holds) failMutation("Cancelled content must not issue income");
}

void checkMutationRoots(const Json& roots, bool cancelled, MutationMemos& memos) {
  // Holds the source key and line key pairs seen so far. The same line key may recur under another
  // source operation, but a pair may occur once.
  std::unordered_set<std::string> pairs;
  pairs.reserve(roots.size());
  for (const Json& root : roots) {
    mutationObject(root, kMutationRootKeys);
    const Json& source = root.at("source_operation_key");
    mutationReference(source, memos);
    const Json& lineKey = root.at("line_key");
    // The pair is stored as a canonical JSON array, so the border between its texts stays visible:
    // "ab" with "c" and "a" with "bc" give different entries, where plain joining would give "abc"
    // for both. The insertion is part of the condition and happens after the line key has passed.
    if (!isMutationLineKey(lineKey) ||
        !pairs.insert(fiscalCanonicalJsonUtf8(Json::array({source, lineKey}))).second) {
      failMutation("Invalid original mutation root");
    }
    const Json& selection = root.at("original_selection");
    // The selection repeats the root's line key, and the two must agree, so that the quantity read
    // from it below belongs to this root.
    if (!selection.is_object() ||
        !isSameFiscalOrderValue(fiscalMemberOrNull(selection, "line_key"), lineKey)) {
      failMutation("Invalid original mutation root");
    }
    mutationHash(root.at("catalog_sha256"), memos);
    mutationHash(root.at("authorization_fingerprint"), memos);
    const qint64 active = mutationInteger(root.at("active_quantity"));
    const qint64 original = mutationInteger(fiscalMemberOrNull(selection, "quantity"), 1);
    // With an original quantity of 5, an active quantity of 0 to 5 passes and 6 is refused. In a
    // cancelled state just 0 passes.
    if (original > kMutationMaxRootQuantity || active > original || (cancelled && active != 0)) {
      failMutation("Original root quantities differ");
    }
  }
}

// Runs the checks of a whole state in a fixed order. The exact key check comes first, so the later
// lookups with at find their members, and one set of memos serves the entire walk.
void checkMutationState(const Json& state) {
  MutationMemos memos;
  mutationObject(state, kMutationStateKeys);
  const Json& status = state.at("status");
  if (!isFiscalIntegerWithin(state.at("version"), 1, 1) ||
      (status != "active" && status != "cancelled")) {
    failMutation("Invalid original content state");
  }
  for (const char* key : kMutationStateReferenceKeys) mutationReference(state.at(key), memos);
  const qint64 revision = mutationInteger(state.at("revision"), 1);
  if (revision > kMutationMaxRevision) {
    failMutation("Original mutation revision exceeds history bounds");
  }
  // The list lengths are bounded before any entry is visited, so an oversized list is refused
  // without being walked.
  if (!isMutationArrayWithin(state.at("roots"), kMutationMaxRoots) ||
      !isMutationArrayWithin(state.at("inventory_cumulative"), kMutationMaxCumulative) ||
      !isMutationArrayWithin(state.at("inventory_active"), kMutationMaxActive)) {
    failMutation("Original mutation state exceeds bounds");
  }
  // The draft goes before the status, since the status rules depend on amounts and lists that the
  // draft check has proved.
  checkMutationDraft(state, revision, memos);
  const bool cancelled = status == "cancelled";
  checkMutationStatus(state, cancelled);
  checkMutationRoots(state.at("roots"), cancelled, memos);
  // Cumulative entries are plain consumptions, while the active ones below also name the operation
  // that reserved them and so go through the reservation check.
  for (const Json& consumption : state.at("inventory_cumulative")) {
    FiscalInventoryConsumption::fromCore(consumption, &memos.allocations);
  }
  for (const Json& reservation : state.at("inventory_active")) {
    mutationReservation(reservation, memos);
  }
}

bool isMutationKind(const Json& value) {
  for (const char* kind : kMutationKinds) {
    if (value == kind) return true;
  }
  return false;
}

// A decoded plan's form before its state is built: its keys, version and kind, revisions and
// stock lists, references, digests, the command's echo, then the stock it moves.
void checkMutationPlanForm(const Json& plan) {
  MutationMemos memos;
  mutationObject(plan, kMutationPlanKeys);
  if (!isFiscalIntegerWithin(plan.at("version"), 1, 1) ||
      !isMutationKind(plan.at("operation_type"))) {
    failMutation("Invalid original mutation plan");
  }
  // The later revision is read first, so when both are bad its error is the one reported. The
  // smallest valid pair is 1 to 2, as a change starts from an existing revision.
  const qint64 after = mutationInteger(plan.at("after_revision"), 2);
  const qint64 before = mutationInteger(plan.at("before_revision"), 1);
  const Json& consumptions = plan.at("inventory_consumptions");
  const Json& releases = plan.at("inventory_releases");
  if (after != before + 1 || !consumptions.is_array() || !releases.is_array()) {
    failMutation("Invalid original mutation plan");
  }
  mutationReference(plan.at("operation_key"), memos);
  mutationHash(plan.at("authorization_fingerprint"), memos);
  const Json& command = plan.at("command");
  // The command must name the same operation and kind as the plan around it, so a plan cannot be
  // paired with another command. The kind test comes first, ahead of the member lookups.
  if (!command.is_object() ||
      !isSameFiscalOrderValue(fiscalMemberOrNull(command, "operation_key"),
                              plan.at("operation_key")) ||
      !isSameFiscalOrderValue(fiscalMemberOrNull(command, "operation_type"),
                              plan.at("operation_type"))) {
    failMutation("Original mutation command differs");
  }
  // The earlier digest has just its form checked, as the state it describes is not in the plan.
  // The later digest is compared with the hash of the planned state when that state is built.
  mutationHash(plan.at("before_content_sha256"), memos);
  mutationHash(plan.at("after_content_sha256"), memos);
  for (const Json& consumption : consumptions) {
    FiscalInventoryConsumption::fromCore(consumption, &memos.allocations);
  }
  for (const Json& reservation : releases) mutationReservation(reservation, memos);
}

// A core answer in UTF-8 within the budget. Each UTF-16 unit takes at least one byte of UTF-8:
// a longer text is refused unconverted.
std::string mutationBudgetedUtf8(const QString& text, const char* beyondBudget) {
  if (text.size() > kFiscalOrderMutationBudget) failMutation(beyondBudget);
  std::string utf8 = fiscalUtf8(text);
  // The second test is needed because a character can take more bytes than units: 2000000 euro
  // signs pass the first test but need 6000000 bytes, above the 4194304 allowed.
  if (static_cast<qint64>(utf8.size()) > kFiscalOrderMutationBudget) failMutation(beyondBudget);
  return utf8;
}

// Parses the whole state and moves one member out of the local tree, which spares copying a large
// list. The key must be one the state check requires; the subscript would create a null for an
// unknown key.
Json mutationStateMember(const std::string& stateText, const char* key) {
  Json state = readFiscalJson(std::string_view(stateText));
  return std::move(state[key]);
}

}  // namespace

qint64 originalBusinessPayloadLimit(const QString& operationType) {
  const std::string type = fiscalUtf8(operationType);
  // The match is exact and case-sensitive. A type that is not recognised ends at the smallest
  // limit, 96 KiB.
  for (const char* kind : kMutationKinds) {
    if (type == kind) return 8388608;
  }
  if (type == "fiscal.replace") return 524288;
  if (type == "prepayment.apply") return 262144;
  return 98304;
}

qint64 originalBusinessPayloadLimit(const QString& operationType, const Json& facts) {
  // A cash payment whose facts lack this marker falls through to the limit of its type, 98304
  // bytes instead of 262144.
  if (operationType == QLatin1String("payment.cash") &&
      isFiscalTextMember(facts, "collection_kind", "final_consumption")) {
    return 262144;
  }
  return originalBusinessPayloadLimit(operationType);
}

QString originalMutationUtc(const FiscalInstant& instant) {
  // The text is requested just for a UTC instant in whole milliseconds. The formatter can also
  // return nothing, and either case ends in the same error below.
  const std::optional<QString> text = instant.isUtc() && instant.hasWholeMilliseconds()
                                          ? fiscalRequestInstantText(instant)
                                          : std::nullopt;
  if (!text) failMutation("Original mutation requires UTC milliseconds");
  // The request form is YYYY-MM-DDTHH:MM:SS.mmmZ.
  QString fraction = text->mid(20, 3);
  while (fraction.endsWith(u'0')) fraction.chop(1);
  QString out = text->left(19);
  if (!fraction.isEmpty()) out += u'.' + fraction;
  out += u'Z';
  return out;
}

FiscalOriginalOrderMutationState FiscalOriginalOrderMutationState::fromCore(
    const QString& resultText) {
  const PosAcceptedNote acceptedInput("FiscalOriginalOrderMutationState.fromCore", resultText);
  const std::string utf8 =
      mutationBudgetedUtf8(resultText, "Native mutation result exceeds bounds");
  const Json result = readFiscalJson(std::string_view(utf8));
  mutationObject(result, kMutationResultKeys);
  if (!isFiscalIntegerWithin(result.at("version"), 1, 1)) {
    failMutation("Native mutation version differs");
  }
  MutationMemos memos;
  const Json& digest = result.at("content_sha256");
  mutationHash(digest, memos);
  const Json& state = result.at("state");
  // The digest covers the canonical form, so spacing in the received text does not affect it. The
  // received text is kept unchanged beside it because the history digests are read from there.
  std::string stateText = fiscalCanonicalJsonUtf8(state, kFiscalOrderMutationBudget);
  // The reader gave `state` and the writer accepted it, so it is exactly what its canonical text
  // decodes to: no second parse of up to 4 MiB.
  return FiscalOriginalOrderMutationState(
      resultText, fiscalText(digest.get_ref<const std::string&>()), std::move(stateText), state);
}

FiscalOriginalOrderMutationState FiscalOriginalOrderMutationState::fromPlan(const Json& plan) {
  if (!plan.is_object()) throw PosTypeError();
  MutationMemos memos;
  // An absent digest is read as null and refused by the hash check.
  const Json digest = fiscalMemberOrNull(plan, "after_content_sha256");
  mutationHash(digest, memos);
  // An absent state is treated as null and meets the same digest and shape checks as a present
  // one. Being a named constant of the same type, it lets the conditional below refer to the
  // plan's state without copying it.
  static const Json kNoState;
  const auto planned = plan.find("state");
  std::string stateText = fiscalCanonicalJsonUtf8(planned == plan.end() ? kNoState : *planned,
                                                  kFiscalOrderMutationBudget);
  // A plan's object may have been built by hand: its state is what its text decodes to.
  const Json state = readFiscalJson(std::string_view(stateText));
  // The empty first argument marks a state that came from a plan; historyPlanDigests tests for it
  // and returns an empty list.
  return FiscalOriginalOrderMutationState(
      QString(), fiscalText(digest.get_ref<const std::string&>()), std::move(stateText), state);
}

FiscalOriginalOrderMutationPlan FiscalOriginalOrderMutationPlan::fromCore(const QString& planText) {
  const PosAcceptedNote acceptedInput("FiscalOriginalOrderMutationPlan.fromCore", planText);
  const std::string utf8 = mutationBudgetedUtf8(planText, "Native mutation plan exceeds bounds");
  const Json plan = readFiscalJson(std::string_view(utf8));
  // Must precede building the state and the lookups below, which count on the plan having its
  // exact keys and its stock members being lists.
  checkMutationPlanForm(plan);
  FiscalOriginalOrderMutationState state = FiscalOriginalOrderMutationState::fromPlan(plan);
  // The state was built from this very member and passed its checks, so its revision is an
  // integer and reading it here spares decoding the state text once more.
  const bool consumes = !plan.at("inventory_consumptions").empty();
  // The digest proves the state matches its hash but says nothing about which revision the plan
  // claims, so a plan with after_revision 4 around a state of revision 3 is caught here. Adding
  // items is the one kind that may consume stock; releases are not limited by kind.
  if (plan.at("state").at("revision") != plan.at("after_revision") ||
      (consumes && plan.at("operation_type") != "order.add_items")) {
    failMutation("Native mutation state or stock delta differs");
  }
  return FiscalOriginalOrderMutationPlan(planText, std::move(state));
}

std::vector<FiscalInventoryConsumption> FiscalOriginalOrderMutationPlan::inventoryConsumptions()
    const {
  // The text passed these same checks when the plan was built and has not changed since, so the
  // list is known to be there.
  const Json plan = readFiscalJson(planText_);
  std::vector<FiscalInventoryConsumption> consumptions;
  const Json& entries = plan.at("inventory_consumptions");
  consumptions.reserve(entries.size());
  for (const Json& entry : entries) {
    consumptions.push_back(FiscalInventoryConsumption::fromCore(entry));
  }
  return consumptions;
}

// The parameters are moved into the members first, so the hash has to read stateText_, not the
// emptied parameter. The digest is compared before the contents, so a state that fails both
// reports the digest. A throw in either step leaves no object behind.
FiscalOriginalOrderMutationState::FiscalOriginalOrderMutationState(QString resultText,
                                                                   QString contentDigest,
                                                                   std::string stateText,
                                                                   const Json& state)
    : resultText_(std::move(resultText)),
      contentDigest_(std::move(contentDigest)),
      stateText_(std::move(stateText)) {
  // The text is the canonical form of the value it decodes to, so its bytes are what the
  // fingerprint of that value hashes.
  if (fiscalSha256Hex(stateText_) != contentDigest_) {
    failMutation("Native original mutation state digest differs");
  }
  checkMutationState(state);
}

QString FiscalOriginalOrderMutationState::stateText() const {
  return QString::fromUtf8(stateText_.data(), static_cast<qsizetype>(stateText_.size()));
}

// Returns a fresh tree on every call, so a caller may change or move from it without touching this
// state.
Json FiscalOriginalOrderMutationState::values() const {
  return readFiscalJson(std::string_view(stateText_));
}

Json FiscalOriginalOrderMutationState::draft() const {
  return mutationStateMember(stateText_, "draft");
}

// Goes through draft, so it costs a parse of the whole state; the invoice and tax rule snapshots
// do too.
Json FiscalOriginalOrderMutationState::facts() const { return fiscalOrderPayableFacts(draft()); }

Json FiscalOriginalOrderMutationState::invoiceSnapshot() const {
  Json own = draft();
  // The draft here is a local copy, so its lines can be moved into the snapshot.
  return fiscalOrderInvoiceSnapshot(std::move(own["invoice_lines"]));
}

Json FiscalOriginalOrderMutationState::taxRuleSnapshot() const {
  const Json own = draft();
  return fiscalOrderTaxRuleSnapshot(own.at("tax_price_mode"), own.at("tax_engine_version"));
}

Json FiscalOriginalOrderMutationState::roots() const {
  return mutationStateMember(stateText_, "roots");
}

Json FiscalOriginalOrderMutationState::inventoryCumulative() const {
  return mutationStateMember(stateText_, "inventory_cumulative");
}

Json FiscalOriginalOrderMutationState::inventoryActive() const {
  return mutationStateMember(stateText_, "inventory_active");
}

Json FiscalOriginalOrderMutationState::historyPlanDigests() const {
  if (resultText_.isEmpty()) return Json::array();
  Json result = readFiscalJson(resultText_);
  Json& digests = result["history_plan_digests"];
  // Unlike the other getters, this one can refuse its data, since construction checked the
  // presence of this member and not its contents.
  if (!isMutationArrayWithin(digests, kMutationMaxHistory)) {
    failMutation("Invalid original mutation digest coverage");
  }
  MutationMemos memos;
  for (const Json& entry : digests) {
    mutationObject(entry, kMutationDigestKeys);
    mutationReference(entry.at("operation_key"), memos);
    mutationHash(entry.at("plan_sha256"), memos);
  }
  // The name is a reference into the local tree, so without the move the list would be copied on
  // return.
  return std::move(digests);
}

}  // namespace pos
