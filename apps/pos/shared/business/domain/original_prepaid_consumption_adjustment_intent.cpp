/*
 * Decodes a stored prepaid consumption adjustment and accepts it only if its intent, request,
 * snapshot and plan agree with one another and with the caller's scope. fromJson works from the
 * outside in: key sets and canonical texts first, then single fields, then the snapshot, the plan
 * decoded against it, and last the comparison of the request with that plan. A failed check
 * throws, so an object returned from it has passed them all. The accessors rely on this: they
 * parse the kept intent or request text again and read members whose presence and kind are already
 * proven.
 */
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kAdjustmentIntentBudget = kOriginalPrepaidAdjustmentIntentBudget;
// Despite its name this is the highest integer accepted here; fields that must stay below it are
// compared with it separately.
constexpr qint64 kAdjustmentIntentUnsafe = kOriginalSafeIntegerMax;
constexpr std::size_t kAdjustmentIntentMaxRefunds = 1000;
constexpr std::size_t kAdjustmentIntentMaxVoidLines = 100;
constexpr std::size_t kAdjustmentIntentMaxAdvances = 1000;
// Line key and reason limits count UTF-8 bytes, so a text with accented letters reaches them with
// fewer characters.
constexpr std::size_t kAdjustmentIntentMaxLineKeyBytes = 128;
constexpr std::size_t kAdjustmentIntentMaxReasonBytes = 1000;
constexpr qint64 kAdjustmentIntentMaxQuantity = 1000000;
constexpr const char* kAdjustmentIntentOperationType = "order.prepaid_consumption_adjustment";

// The last three members are JSON texts, not nested objects; the intent text in turn holds the
// request as a text of its own.
constexpr std::array<std::string_view, 4> kAdjustmentOuterKeys{"version", "intent_json",
                                                               "snapshot_json", "plan_json"};
constexpr std::array<std::string_view, 8> kAdjustmentIntentKeys{"version",
                                                                "scope",
                                                                "staff_no",
                                                                "request_json",
                                                                "request_fingerprint",
                                                                "occurred_at_utc",
                                                                "authorization_fingerprint",
                                                                "offline_authorization"};
constexpr std::array<std::string_view, 15> kAdjustmentRequestKeys{"version",
                                                                  "adjustment_operation_key",
                                                                  "source_order_operation_key",
                                                                  "order_no",
                                                                  "bill_no",
                                                                  "shift_no",
                                                                  "source_sequence_upper",
                                                                  "expected_order_version",
                                                                  "expected_bill_version",
                                                                  "expected_content_revision",
                                                                  "expected_content_sha256",
                                                                  "void_lines",
                                                                  "reason",
                                                                  "refund_commands",
                                                                  "source_fingerprint"};
constexpr std::array<std::string_view, 3> kAdjustmentAuthorizationKeys{"envelope", "nonce",
                                                                       "staff_no"};
constexpr std::array<std::string_view, 3> kAdjustmentRefundIdentityKeys{
    "operation_key", "refund_no", "fiscal_operation_key"};
constexpr std::array<std::string_view, 3> kAdjustmentVoidLineKeys{"source_operation_key",
                                                                  "line_key", "quantity"};
constexpr std::array<std::string_view, 3> kAdjustmentSnapshotKeys{"version", "mutation",
                                                                  "advances"};
// The references an adjustment names besides its own identities.
constexpr std::array<const char*, 4> kAdjustmentReferenceKeys{"source_order_operation_key",
                                                              "order_no", "bill_no", "shift_no"};

constexpr auto kAdjustmentScopeFailure =
    OriginalRuleFailure::format(u"Exact recorded adjustment scope required");
constexpr auto kAdjustmentIntegerFailure = OriginalRuleFailure::format(u"Bounded integer required");
constexpr auto kAdjustmentVoidLineFailure =
    OriginalRuleFailure::format(u"Unique actual void line required");
constexpr auto kAdjustmentAdvancesFailure =
    OriginalRuleFailure::format(u"Distinct original cash advances required");
constexpr auto kAdjustmentOrderFailure =
    OriginalRuleFailure::format(u"Exact ordered refund originals required");
constexpr auto kAdjustmentPlanFailure =
    OriginalRuleFailure::format(u"Retained adjustment request/source plan differs");

// Hands back the reference it was given, so the check can stand inside an initializer; the result
// lives only as long as the argument.
const Json& adjustmentObject(const Json& value, OriginalKeys keys) {
  requireExactKeySet(value, keys, OriginalRuleFailure::format(u"Exact adjustment fields required"));
  return value;
}

// A nested text decoded once and written back once: it must be the canonical form of an object
// of exactly `keys`.
Json adjustmentCanonicalObject(const Json& value, OriginalKeys keys) {
  if (!value.is_string()) {
    OriginalRuleFailure::format(u"Original canonical adjustment bytes required").raise();
  }
  const std::string& text = value.get_ref<const std::string&>();
  Json object = readFiscalJson(std::string_view(text));
  adjustmentObject(object, keys);
  // Parsing alone would accept other spellings of the same object. Encoding it again and comparing
  // bytes leaves one valid text for one content, which is what lets payloadSHA256 hash the stored
  // text directly.
  if (fiscalCanonicalJsonUtf8(object, kAdjustmentIntentBudget) != text) {
    OriginalRuleFailure::format(u"Original canonical adjustment bytes changed").raise();
  }
  return object;
}

void adjustmentHash(const Json& value) {
  requireSha256Hex(value, OriginalRuleFailure::format(u"Exact source digest required"));
}

void adjustmentUlid(const Json& value) {
  requireUlid(value, OriginalRuleFailure::format(u"New actual command ULID required"));
}

// The lower bound is 1 when positive is set and 0 otherwise; a bad value raises the failure shared
// by the integer fields.
qint64 adjustmentInteger(const Json& value, bool positive = false) {
  return requireSafeInteger(value, positive ? 1 : 0, kAdjustmentIntentUnsafe,
                            kAdjustmentIntegerFailure);
}

// A member read where the shape was proven elsewhere: another kind or a missing key is a type
// error.
const Json& adjustmentMember(const Json& object, const char* key) {
  // Tested first because find on something other than an object just returns end, and a
  // dereference of end has no meaning.
  if (!object.is_object()) throw PosTypeError();
  const auto found = object.find(key);
  if (found == object.end()) throw PosTypeError();
  return *found;
}

// The reference points into the JSON value, so it must not outlive that value.
const std::string& adjustmentString(const Json& value) {
  if (!value.is_string()) throw PosTypeError();
  return value.get_ref<const std::string&>();
}

bool adjustmentIsText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The lenient instant with any zone designator, a whole number of milliseconds; nothing for
// anything else.
std::optional<FiscalInstant> adjustmentOccurredAt(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<OriginalIsoInstant> read =
      readWideIsoInstant(fiscalText(value.get_ref<const std::string&>()));
  // An instant with a finer fraction is refused instead of rounded, so a time ending in .123456
  // seconds gives nothing while .123 is accepted.
  if (!read || !read->instant.hasWholeMilliseconds()) return std::nullopt;
  return read->instant;
}

bool adjustmentReasonIsBounded(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& bytes = value.get_ref<const std::string&>();
  // The length 4 is spelled out because the set contains a NUL: built from the bare literal, the
  // view would end after the line feed and miss both NUL and escape.
  if (bytes.size() > kAdjustmentIntentMaxReasonBytes ||
      bytes.find_first_of(std::string_view("\r\n\0\x1b", 4)) != std::string::npos) {
    return false;
  }
  return isTrimmedText(fiscalText(bytes));
}

// Whether a number lies above the bound, whatever its JSON kind; anything but a number is a
// type error, as the comparison converts without checking.
bool adjustmentQuantityAbove(const Json& value, qint64 bound) {
  // Each kind is compared in its own type. An unsigned number beyond the signed 64-bit range would
  // turn negative if read as signed and slip under the bound.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > std::uint64_t(bound);
  if (value.is_number_integer()) return value.get<std::int64_t>() > bound;
  // A fraction such as 2.5 is not above the bound and gives false here; the caller's integer check
  // has to deal with it.
  if (value.is_number_float()) return value.get<double>() > double(bound);
  throw PosTypeError();
}

void checkAdjustmentVoidLines(const Json& voidLines) {
  if (!voidLines.is_array() || voidLines.empty() ||
      voidLines.size() > kAdjustmentIntentMaxVoidLines) {
    OriginalRuleFailure::format(u"Bounded real source line selection required").raise();
  }
  // Holds the encoded source and line key of the lines seen so far.
  std::unordered_set<std::string> pairs;
  for (const Json& line : voidLines) {
    adjustmentObject(line, kAdjustmentVoidLineKeys);
    requireFiscalReference(line.at("source_operation_key"));
    const Json& lineKey = line.at("line_key");
    const Json& quantity = line.at("quantity");
    // The order of the tests matters: the key is known to be a string before its bytes are read,
    // and a quantity over the limit gets the void line failure before the general integer failure
    // can be raised.
    if (!lineKey.is_string() || lineKey.get_ref<const std::string&>().empty() ||
        lineKey.get_ref<const std::string&>().size() > kAdjustmentIntentMaxLineKeyBytes ||
        adjustmentQuantityAbove(quantity, kAdjustmentIntentMaxQuantity)) {
      kAdjustmentVoidLineFailure.raise();
    }
    // Adds what the upper bound test leaves open: the quantity must be an integer of at least 1.
    adjustmentInteger(quantity, true);
    // Encoded as a JSON array, the two texts keep their border: the pair "a", "bc" differs from
    // "ab", "c", which plain joining would make equal. The same line key under another source
    // operation is therefore a different line.
    const Json pair = Json::array({line.at("source_operation_key"), lineKey});
    if (!pairs.insert(fiscalCanonicalJsonUtf8(pair, kAdjustmentIntentBudget)).second) {
      kAdjustmentVoidLineFailure.raise();
    }
  }
}

// The request fingerprint the business journal computes for an operation of this type.
QString adjustmentRequestFingerprint(const LocalFiscalScope& scope, const Json& request) {
  // Each inner pair starts with a string, so the list becomes a JSON object. The scope enters as
  // its own fingerprint and the request as a whole, so a change in either changes the result.
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(scope.toJson()))},
                     {"type", kAdjustmentIntentOperationType},
                     {"request", request}};
  return fiscalSnapshotFingerprint(control);
}

// What the checks of advances, refund order and shape learn of the snapshot's advances.
struct AdjustmentAdvanceFacts {
  // The sum of the payments' amount_minor; for version 2 it must equal the order total.
  qint64 amountSum = 0;
  // Counts the refunds already listed under the advances, not those the plan adds.
  std::size_t priorRefunds = 0;
  // The position of each advance under its payment and original document numbers.
  std::unordered_map<std::string, std::size_t> positions;
};

std::string adjustmentAdvanceKey(const std::string& paymentNo, const std::string& documentNo) {
  std::string key = paymentNo;
  // The NUL keeps the numbers apart: "12" with "3" and "1" with "23" would otherwise give the same
  // key.
  key.push_back('\0');
  key += documentNo;
  return key;
}

// Walks the advances once, in snapshot order. That order matters, because the positions noted here
// are what the plan's refunds are later measured against.
AdjustmentAdvanceFacts adjustmentAdvanceFacts(const Json& advances, int version) {
  AdjustmentAdvanceFacts facts;
  std::unordered_set<std::string> payments;
  std::unordered_set<std::string> documents;
  for (const Json& advance : advances) {
    const Json& payment = adjustmentMember(advance, "payment");
    const qint64 amount = adjustmentInteger(adjustmentMember(payment, "amount_minor"));
    const std::string& paymentNo = adjustmentString(adjustmentMember(payment, "payment_no"));
    const std::string& documentNo = adjustmentString(
        adjustmentMember(adjustmentMember(advance, "original_document"), "fiscal_document_no"));
    // Payment and document numbers must each be unique on their own, which is stricter than a
    // unique pair: two payments under one document are refused.
    if (!payments.insert(paymentNo).second || !documents.insert(documentNo).second) {
      kAdjustmentAdvancesFailure.raise();
    }
    // Version 2 needs an integer tip of exactly zero; for version 1 the member is not even read,
    // so it may be missing.
    if (version == 2 && !isOriginalInteger(adjustmentMember(payment, "tip_amount_minor"), 0, 0)) {
      kAdjustmentAdvancesFailure.raise();
    }
    facts.amountSum += amount;  // both at most 2^53 - 1: no overflow
    // Tested after each addition, so the next one again starts from a sum within the bound.
    if (facts.amountSum > kAdjustmentIntentUnsafe) kAdjustmentIntegerFailure.raise();
    const Json& refunds = adjustmentMember(advance, "refunds");
    if (!refunds.is_array()) throw PosTypeError();
    facts.priorRefunds += refunds.size();
    // The map's size before the insertion is the position: 0 for the first advance, 1 for the
    // second. The uniqueness check above guarantees that the key is new, so no position is skipped
    // or used twice.
    facts.positions.emplace(adjustmentAdvanceKey(paymentNo, documentNo), facts.positions.size());
  }
  return facts;
}

void checkAdjustmentRefundOrder(const FiscalPrepaidConsumptionAdjustmentPlan& plan,
                                const AdjustmentAdvanceFacts& facts) {
  // Empty until the first refund, since 0 is a real position and cannot stand for "none yet".
  std::optional<std::size_t> last;
  for (const FiscalPrepaidAdjustmentRefundOrigin& origin : plan.refundOrigins()) {
    const auto found = facts.positions.find(
        adjustmentAdvanceKey(fiscalUtf8(origin.paymentNo), fiscalUtf8(origin.originalDocumentNo)));
    // Positions must rise strictly, though advances may be left out: 0, 2, 3 passes, while 2, 1 is
    // out of order and 0, 2, 2 refunds one advance twice.
    if (found == facts.positions.end() || (last && found->second <= *last)) {
      kAdjustmentOrderFailure.raise();
    }
    last = found->second;
  }
}

}  // namespace

// Later steps read members without testing them because earlier steps have proven key sets and
// kinds, so moving a check means looking at what follows it. The failure raised also depends on
// the order: the first rule broken decides the error.
OriginalPrepaidConsumptionAdjustmentIntent OriginalPrepaidConsumptionAdjustmentIntent::fromJson(
    const Json& value, const LocalFiscalScope& scope) {
  // A named object, so it lives until the function returns or throws.
  const PosAcceptedNote acceptedInput("OriginalPrepaidConsumptionAdjustmentIntent.fromJson", value,
                                      [&] {
                                        return Json{{"scope", scope.toJson()}};
                                      });
  // The scope, then the outer shape before any nested text is read.
  scope.validate();
  constexpr auto versionFailure =
      OriginalRuleFailure::format(u"Exact retained adjustment version required");
  requireExactKeySet(value, kAdjustmentOuterKeys, versionFailure);
  requireVersionOne(value.at("version"), versionFailure);

  // The intent and its request, each decoded and written back once.
  const Json intent = adjustmentCanonicalObject(value.at("intent_json"), kAdjustmentIntentKeys);
  const Json request = adjustmentCanonicalObject(intent.at("request_json"), kAdjustmentRequestKeys);
  // A reference into intent, like the scope and envelope below, so intent must stay alive and
  // unchanged to the end.
  const Json& authorization =
      adjustmentObject(intent.at("offline_authorization"), kAdjustmentAuthorizationKeys);

  // The recorded scope and time.
  const Json& recordedScope = intent.at("scope");
  const Json& environment = originalMember(recordedScope, "environment");
  const std::optional<FiscalInstant> occurredAt =
      adjustmentOccurredAt(intent.at("occurred_at_utc"));
  const Json& envelope = authorization.at("envelope");
  // Equal bounds ask for exactly that number: the intent has only version 1, the request 1 or 2.
  // The envelope is tested as a string before its text is read, and the staff number must be the
  // same in the intent and its authorization.
  if (!isOriginalInteger(intent.at("version"), 1, 1) ||
      !isOriginalInteger(request.at("version"), 1, 2) ||
      !(adjustmentIsText(environment, "test") || adjustmentIsText(environment, "production")) ||
      !originalScopeMatches(recordedScope, scope) || !occurredAt ||
      authorization.at("staff_no") != intent.at("staff_no") || !envelope.is_string() ||
      envelope.get_ref<const std::string&>().empty()) {
    kAdjustmentScopeFailure.raise();
  }
  // The range test above has left only 1 or 2, so the narrowing loses nothing.
  const int version = static_cast<int>(request.at("version").get<std::int64_t>());

  // The fields one by one.
  requireFiscalReference(intent.at("staff_no"));
  adjustmentHash(intent.at("request_fingerprint"));
  adjustmentHash(intent.at("authorization_fingerprint"));
  adjustmentHash(authorization.at("nonce"));
  for (const char* key : kAdjustmentReferenceKeys) requireFiscalReference(request.at(key));
  const qint64 sequenceUpper = adjustmentInteger(request.at("source_sequence_upper"), true);
  const qint64 orderVersion = adjustmentInteger(request.at("expected_order_version"), true);
  const qint64 billVersion = adjustmentInteger(request.at("expected_bill_version"), true);
  const qint64 contentRevision = adjustmentInteger(request.at("expected_content_revision"), true);
  // The highest integer passes adjustmentInteger but is refused here for the sequence and the
  // revision, which leaves room for one more step. The order version must equal the content
  // revision, so bounding one bounds both.
  if (orderVersion != contentRevision || sequenceUpper == kAdjustmentIntentUnsafe ||
      contentRevision == kAdjustmentIntentUnsafe ||
      !adjustmentReasonIsBounded(request.at("reason"))) {
    OriginalRuleFailure::format(u"Bounded adjustment request required").raise();
  }
  adjustmentHash(request.at("expected_content_sha256"));
  adjustmentHash(request.at("source_fingerprint"));

  // One set of identities; the four references may repeat one another, nothing else may.
  std::unordered_set<std::string> identities;
  // The insert results are ignored on purpose: an order number may equal the bill number, and the
  // set still blocks both for the new identities.
  for (const char* key : kAdjustmentReferenceKeys) {
    identities.insert(request.at(key).get<std::string>());
  }
  const Json& operationKey = request.at("adjustment_operation_key");
  adjustmentUlid(operationKey);
  if (!identities.insert(operationKey.get<std::string>()).second) {
    OriginalRuleFailure::format(u"New adjustment identity required").raise();
  }
  const Json& commands = request.at("refund_commands");
  // The array test comes before the size is used. Version 1 carries exactly one refund, version 2
  // from 1 up to the limit.
  if (!commands.is_array() || commands.empty() || commands.size() > kAdjustmentIntentMaxRefunds ||
      (version == 1 && commands.size() != 1)) {
    OriginalRuleFailure::format(u"Bounded exact actual refund commands required").raise();
  }
  for (const Json& command : commands) {
    adjustmentObject(command, kAdjustmentRefundIdentityKeys);
    // Iterating an object yields its values, here the three identities of one refund. Two refunds
    // thus add six entries, and none may repeat another, the adjustment's own key or a reference.
    for (const Json& identity : command) {
      adjustmentUlid(identity);
      if (!identities.insert(identity.get<std::string>()).second) {
        OriginalRuleFailure::format(u"Distinct refund identities required").raise();
      }
    }
  }

  // The void lines, each pair of source and line once.
  checkAdjustmentVoidLines(request.at("void_lines"));

  // The snapshot rebuilt from its own text, and the plan decoded once against it.
  const Json& snapshotValue = value.at("snapshot_json");
  const Json& planValue = value.at("plan_json");
  if (!snapshotValue.is_string() || !planValue.is_string()) {
    OriginalRuleFailure::format(u"Retained planning bytes required").raise();
  }
  const std::string& snapshotText = snapshotValue.get_ref<const std::string&>();
  const std::string& planUtf8 = planValue.get_ref<const std::string&>();
  // Read without the canonical check used for the intent; the comparison with the rebuilt snapshot
  // below takes its place.
  const Json snapshotJson = readFiscalJson(std::string_view(snapshotText));
  adjustmentObject(snapshotJson, kAdjustmentSnapshotKeys);
  const Json& mutation = snapshotJson.at("mutation");
  const Json& advances = snapshotJson.at("advances");
  if (!mutation.is_object() || !advances.is_array()) throw PosTypeError();
  // Checked before the snapshot is built, so an advance of another kind ends as a type error here.
  for (const Json& advance : advances) {
    if (!advance.is_object()) throw PosTypeError();
  }
  FiscalPrepaidConsumptionAdjustmentSnapshot snapshot(advances, mutation);
  // Equal texts: what was read from the stored text is what the rebuilt snapshot holds.
  if (fiscalUtf8(snapshot.encode()) != snapshotText) {
    OriginalRuleFailure::format(u"Retained authenticated input changed").raise();
  }
  const QString planText = fiscalText(planUtf8);
  // Needs the rebuilt snapshot, so it can run only once the stored snapshot text has been
  // confirmed.
  FiscalPrepaidConsumptionAdjustmentPlan plan =
      FiscalPrepaidConsumptionAdjustmentPlan::fromCore(planText, snapshot);

  // The authority the mutation names is the grant the intent was made under.
  const Json& command = adjustmentMember(mutation, "command");
  const Json& authorities = adjustmentMember(adjustmentMember(mutation, "chain"), "authorities");
  if (!authorities.is_array()) throw PosTypeError();
  const Json& authorityIndex = adjustmentMember(command, "authority_index");
  // The index counts from 1: with two authorities, 1 and 2 pass while 0 and 3 fail. An empty list
  // leaves no valid index.
  if (!isOriginalInteger(authorityIndex, 1, static_cast<qint64>(authorities.size()))) {
    OriginalRuleFailure::format(u"Retained authority index changed").raise();
  }
  // One is taken off for the array position; the range test above keeps this from going below
  // zero.
  const Json& grant =
      adjustmentMember(authorities.at(authorityIndex.get<std::size_t>() - 1), "grant");
  const Json& expected = adjustmentMember(grant, "expected");
  // Envelope, nonce, staff number and scope must all match; a grant for the same employee with
  // another nonce is refused.
  if (envelope != adjustmentMember(grant, "envelope") ||
      authorization.at("nonce") != adjustmentMember(expected, "request_nonce") ||
      intent.at("staff_no") != adjustmentMember(expected, "staff_no") ||
      !originalScopeMatches(adjustmentMember(expected, "scope"), scope)) {
    OriginalRuleFailure::format(u"Retained original T0 authority differs").raise();
  }

  // The advances, and the plan refunding them in their order.
  const AdjustmentAdvanceFacts facts = adjustmentAdvanceFacts(advances, version);
  // Has to follow adjustmentAdvanceFacts, which proves the advances distinct and fills the
  // positions used here.
  checkAdjustmentRefundOrder(plan, facts);
  const std::size_t planRefunds = plan.refundOrigins().size();

  // The shape the request's version promises.
  const Json beforeState = plan.before().state().values();
  const qint64 remaining = plan.remainingMinor();
  const std::size_t advanceCount = advances.size();
  bool shapeHolds = false;
  // Version 1 has one advance and one planned refund, with either no earlier refund and nothing
  // remaining, or one earlier refund and an amount remaining.
  if (version == 1) {
    shapeHolds =
        advanceCount == 1 && planRefunds == 1 &&
        ((facts.priorRefunds == 0 && remaining == 0) || (facts.priorRefunds == 1 && remaining > 0));
  } else {
    // In version 2 the advances must add up to the draft total exactly: 3000 and 2000 need a total
    // of 5000 minor units.
    const Json& beforeTotal = originalMember(originalMember(beforeState, "draft"), "total_minor");
    shapeHolds = advanceCount >= 2 && advanceCount <= kAdjustmentIntentMaxAdvances &&
                 facts.priorRefunds <= kAdjustmentIntentMaxRefunds &&
                 isOriginalInteger(beforeTotal, facts.amountSum, facts.amountSum) &&
                 planRefunds > 0;
  }

  // The request is the plan's, member by member.
  // The mutation's part of the plan, without the refunds that make most of it.
  const Json mutationPlan = readFiscalJson(plan.mutation().planText());
  const Json& mutationCommand = originalMember(mutationPlan, "command");
  const Json& beforeRevision = originalMember(beforeState, "revision");
  const bool beforeIsRevision = isOriginalInteger(beforeRevision, 1, kAdjustmentIntentUnsafe);
  // The 0 is only a placeholder; planDiffers refuses the intent whenever beforeIsRevision is
  // false.
  const qint64 revision = beforeIsRevision ? beforeRevision.get<qint64>() : 0;
  bool referencesHold = true;
  for (const char* key : kAdjustmentReferenceKeys) {
    referencesHold = referencesHold && request.at(key) == originalMember(beforeState, key);
  }
  const std::optional<FiscalInstant> commandAt =
      adjustmentOccurredAt(originalMember(mutationCommand, "occurred_at_utc"));
  // Joined with "or", so the first difference ends the comparison and all of them lead to the same
  // failure. commandAt is tested before it is dereferenced.
  const auto planDiffers = [&] {
    // The bill version must be the revision plus one for each advance and each earlier refund:
    // revision 7 with two advances and one refund needs 10. Times are compared as instants, so
    // 10:00+02:00 equals 08:00Z.
    return plan.encoded() != planText || commands.size() != planRefunds || !shapeHolds ||
           !beforeIsRevision ||
           billVersion != revision + static_cast<qint64>(advanceCount + facts.priorRefunds) ||
           !isOriginalTextValue(request.at("source_fingerprint"), plan.sourceFingerprint()) ||
           operationKey != originalMember(mutationPlan, "operation_key") || !referencesHold ||
           contentRevision != revision ||
           !isOriginalTextValue(request.at("expected_content_sha256"),
                                plan.before().state().contentDigest()) ||
           intent.at("authorization_fingerprint") !=
               originalMember(mutationPlan, "authorization_fingerprint") ||
           !commandAt ||
           commandAt->microsecondsSinceEpoch() != occurredAt->microsecondsSinceEpoch() ||
           fiscalCanonicalJsonUtf8(request.at("void_lines"), kAdjustmentIntentBudget) !=
               fiscalCanonicalJsonUtf8(originalMember(mutationCommand, "void_lines"),
                                       kAdjustmentIntentBudget) ||
           request.at("reason") != originalMember(mutationCommand, "reason");
  };
  // The request fingerprint is computed only when the plan agrees. It uses the caller's scope, so
  // the same request under another scope does not match.
  if (planDiffers() || !isOriginalTextValue(intent.at("request_fingerprint"),
                                            adjustmentRequestFingerprint(scope, request))) {
    kAdjustmentPlanFailure.raise();
  }

  // Only texts and the decoded snapshot and plan are kept.
  return OriginalPrepaidConsumptionAdjustmentIntent(
      fiscalCanonicalJson(value, kAdjustmentIntentBudget),
      fiscalText(value.at("intent_json").get_ref<const std::string&>()),
      fiscalText(intent.at("request_json").get_ref<const std::string&>()), std::move(snapshot),
      std::move(plan));
}

// Parsed anew for each call, so the result belongs to the caller; read it once when several
// members are needed.
Json OriginalPrepaidConsumptionAdjustmentIntent::intent() const {
  return readFiscalJson(intentJson_);
}

Json OriginalPrepaidConsumptionAdjustmentIntent::request() const {
  return readFiscalJson(requestJson_);
}

// The key must be one of the request's text members. fromJson has proven the exact key set, so
// at() finds any of them, but the whole request is parsed for one value.
QString OriginalPrepaidConsumptionAdjustmentIntent::requestText(const char* key) const {
  return originalText(request().at(key));
}

qint64 OriginalPrepaidConsumptionAdjustmentIntent::requestInteger(const char* key) const {
  return request().at(key).get<qint64>();
}

QString OriginalPrepaidConsumptionAdjustmentIntent::orderNo() const {
  return requestText("order_no");
}
QString OriginalPrepaidConsumptionAdjustmentIntent::billNo() const {
  return requestText("bill_no");
}
QString OriginalPrepaidConsumptionAdjustmentIntent::shiftNo() const {
  return requestText("shift_no");
}
QString OriginalPrepaidConsumptionAdjustmentIntent::operationKey() const {
  return requestText("adjustment_operation_key");
}
qint64 OriginalPrepaidConsumptionAdjustmentIntent::sourceSequenceUpper() const {
  return requestInteger("source_sequence_upper");
}
qint64 OriginalPrepaidConsumptionAdjustmentIntent::expectedBillVersion() const {
  return requestInteger("expected_bill_version");
}
// Returns 1 or 2, the request's version; the outer value and the intent have versions of their
// own.
int OriginalPrepaidConsumptionAdjustmentIntent::protocolVersion() const {
  return static_cast<int>(requestInteger("version"));
}
QString OriginalPrepaidConsumptionAdjustmentIntent::staffNo() const {
  return originalText(intent().at("staff_no"));
}

QString OriginalPrepaidConsumptionAdjustmentIntent::payloadSHA256() const {
  // The intent text is canonical, so this is its fingerprint without a second encoding.
  return fiscalSha256Hex(fiscalUtf8(intentJson_));
}

Json OriginalPrepaidConsumptionAdjustmentIntent::refundIdentities() const {
  Json values = request();
  // at() returns a reference, so without the move the array would be copied out of a local that is
  // about to be destroyed.
  return std::move(values.at("refund_commands"));
}

Json OriginalPrepaidConsumptionAdjustmentIntent::refundIdentity() const {
  Json identities = refundIdentities();
  // Holds for a version 1 request, while version 2 may carry several refunds; use refundIdentityAt
  // for those.
  if (identities.size() != 1) {
    throw PosStateError(QStringLiteral("Exact single adjustment refund identity required"));
  }
  return std::move(identities.at(0));
}

Json OriginalPrepaidConsumptionAdjustmentIntent::refundIdentityAt(qint64 index) const {
  Json identities = refundIdentities();
  // The index counts from 0. Negative values are refused before the cast, which would turn -1 into
  // a huge position.
  if (index < 0 || index >= static_cast<qint64>(identities.size())) {
    throw PosArgumentError(QStringLiteral("Adjustment refund index out of range"));
  }
  return std::move(identities.at(static_cast<std::size_t>(index)));
}

// The index runs over the plan's refund origins. fromJson has required as many of them as refund
// commands, so both lists have the same range.
Json OriginalPrepaidConsumptionAdjustmentIntent::advanceForRefund(qint64 index) const {
  const std::vector<FiscalPrepaidAdjustmentRefundOrigin>& origins = plan_.refundOrigins();
  if (index < 0 || index >= static_cast<qint64>(origins.size())) {
    throw PosArgumentError(QStringLiteral("Adjustment refund index out of range"));
  }
  const FiscalPrepaidAdjustmentRefundOrigin& origin = origins.at(static_cast<std::size_t>(index));
  // Not const, so that the matching advance can be moved out at the end.
  Json snapshot = readFiscalJson(snapshot_.encode());
  Json* found = nullptr;
  int matches = 0;
  // Runs on after a match, so that a second one is counted and refused. The pointer stays valid
  // because the array is not changed meanwhile.
  for (Json& advance : snapshot.at("advances")) {
    if (isOriginalTextValue(originalMember(originalMember(advance, "payment"), "payment_no"),
                            origin.paymentNo) &&
        isOriginalTextValue(
            originalMember(originalMember(advance, "original_document"), "fiscal_document_no"),
            origin.originalDocumentNo)) {
      found = &advance;
      ++matches;
    }
  }
  // Covers no match as well as several, so found is never null when it is dereferenced below.
  if (matches != 1) {
    throw PosStateError(QStringLiteral("Exact refunded original advance required"));
  }
  return std::move(*found);
}

}  // namespace pos
