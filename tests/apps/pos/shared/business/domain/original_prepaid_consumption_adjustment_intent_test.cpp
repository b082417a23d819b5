// The stored intent of a prepaid consumption adjustment, built over the fiscal core double's
// snapshots and plans of the order fixture (one paella of EUR 29.00 voided): its checks in their
// order, its agreement with the plan, and its accessors.
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"

#include <algorithm>
#include <functional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Passed to the canonical writer when planRefunds rewrites a plan. It is half the 8388608 that
// storedIntent passes for the request and the intent.
constexpr qint64 kIntentPlanBudget = 4194304;
// Written both into the void command that the core double plans and into the request. The two must
// agree, or the decoder reports that request and plan differ, as the row "another adjustment key"
// shows.
const std::string kIntentOperationKey = adjustmentUlid('A', 1);
const char* const kIntentOccurredAt = "2025-01-01T10:05:00Z";

// The request fingerprint written out: the scope's fingerprint, the journal's operation type
// and the request.
QString intentRequestFingerprint(const Json& request,
                                 const char* type = "order.prepaid_consumption_adjustment",
                                 const LocalFiscalScope& scope = workedScope()) {
  // The scope goes in as its own fingerprint, not as an object, so the result is a digest over a
  // digest. Type and scope are parameters because two rows of RequestAgreesWithThePlan need a
  // well-formed fingerprint taken under another type or another scope.
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(scope.toJson()))},
                     {"type", type},
                     {"request", request}};
  return fiscalSnapshotFingerprint(control);
}

// The three identities of a command use different letters, and the number i tells the commands
// apart, so a list of any length holds no identity twice. The decoder refuses repeats, and tests
// that want one overwrite a field afterwards. Numbering starts at 1, so refund_commands[0] holds
// the identities numbered 1.
Json intentRefundCommands(int count) {
  Json commands = Json::array();
  for (int i = 1; i <= count; ++i) {
    commands.push_back(Json{{"operation_key", adjustmentUlid('K', i)},
                            {"refund_no", adjustmentUlid('N', i)},
                            {"fiscal_operation_key", adjustmentUlid('F', i)}});
  }
  return commands;
}

// What the core double planned for one snapshot, and the request and intent an adjustment of
// that plan writes. The request is written from the order fixture's own facts (created at
// revision 1 as O-1, B-1, S-1 by op-create-1), not read from the plan.
struct IntentParts {
  // Kept as text because the decoder compares bytes: source_fingerprint is taken over exactly this
  // string, and writing it again with other spacing is refused.
  std::string snapshotJson;
  std::string planJson;
  Json plan;
  Json request;
  // storedIntent adds the two remaining fields, since both depend on the request as a row has
  // changed it.
  Json intent;  // without request_json and request_fingerprint
};

// `advances` paid against the order, `refunds` the plan's refunds and `prior` the earlier ones.
IntentParts intentParts(const Json& advances, int version, int refunds, int prior = 0,
                        const TestFunction<void(Json&)>& command = {}) {
  // A new fixture for each call, so a change made to one set of parts cannot reach another.
  AdjustmentFixture fixture;
  Json snapshotRequest = fixture.request(advances);
  // A reference into snapshotRequest, not a copy. What is written through it ends up in the
  // snapshot, and the request below reads void_lines and reason back through it, so both sides see
  // the same command.
  Json& voidCommand = snapshotRequest["mutation"]["command"];
  voidCommand["operation_key"] = kIntentOperationKey;
  // Has to run before the snapshot is taken. A change made later would be missing from the plan,
  // and the decoder would then find request and plan different. An empty function means no change.
  if (command) command(voidCommand);
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(snapshotRequest);
  // Planning is a task, so it is awaited here and the rest of the function works with the finished
  // plan.
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
  // The plan is kept as encoded text for the stored form and is also parsed, so that tests can
  // read single values such as remaining_minor without touching the text.
  IntentParts parts;
  parts.snapshotJson = fiscalUtf8(snapshot.encode());
  parts.planJson = fiscalUtf8(plan.encoded());
  parts.plan = readFiscalJson(parts.planJson);
  // The expected bill version is 1 for the created bill plus one for each advance and each earlier
  // refund. One advance gives 2, five advances give 6, and one advance with one earlier refund
  // gives 3. The source fingerprint is the SHA-256 of the snapshot text.
  parts.request = Json{{"version", version},
                       {"adjustment_operation_key", kIntentOperationKey},
                       {"source_order_operation_key", kOrdersCreateKey},
                       {"order_no", "O-1"},
                       {"bill_no", "B-1"},
                       {"shift_no", "S-1"},
                       {"source_sequence_upper", 41},
                       {"expected_order_version", 1},
                       {"expected_bill_version", 1 + advances.size() + prior},
                       {"expected_content_revision", 1},
                       {"expected_content_sha256", fiscalUtf8(fixture.created)},
                       {"void_lines", voidCommand.at("void_lines")},
                       {"reason", voidCommand.at("reason")},
                       {"refund_commands", intentRefundCommands(refunds)},
                       {"source_fingerprint", fiscalUtf8(fiscalSha256Hex(parts.snapshotJson))}};
  // The authorization fingerprint is copied from the plan because the decoder compares the two.
  // The staff number stands twice, in the intent and in its authorization, and both must agree, so
  // a row that changes the staff member has to change both to get past that check.
  parts.intent =
      Json{{"version", 1},
           {"scope", workedScope().toJson()},
           {"staff_no", "S001"},
           {"occurred_at_utc", voidCommand.at("occurred_at_utc")},
           {"authorization_fingerprint", parts.plan.at("mutation").at("authorization_fingerprint")},
           {"offline_authorization",
            {{"envelope", fiscalUtf8(fixture.order.envelope())},
             {"nonce", kWorkedNonce},
             {"staff_no", "S001"}}}};
  return parts;
}

// A table row: each change runs on its layer before the layer is written canonically, so a
// change to the request is fingerprinted unless the intent's change overrides that.
struct IntentRow {
  const char* name;
  TestFunction<void(Json&)> request;
  // Runs after request_json and request_fingerprint were filled in, so a row can replace either
  // one without its change being overwritten.
  TestFunction<void(Json&)> intent;
  // Runs last, on the finished outer object. Nothing is computed again after it.
  TestFunction<void(Json&)> outer;
  // The error type and message, or "no error" where the decoder has to accept the row.
  const char* expected;
};

// Builds the stored form from the inside out: request, intent, outer object. Each layer becomes
// text inside the next, so a change must be made before its layer is written. The default row
// changes nothing and gives the accepted form. The parts are copied, which lets the tests share
// one constant set.
Json storedIntent(const IntentParts& parts, const IntentRow& row = {}) {
  Json request = parts.request;
  if (row.request) row.request(request);
  Json intent = parts.intent;
  // Text and fingerprint are both taken from the changed request. A row about the request's
  // content therefore reaches the check of that content and does not stop at a stale fingerprint.
  intent["request_json"] = fiscalCanonicalJsonUtf8(request, 8388608);
  intent["request_fingerprint"] = fiscalUtf8(intentRequestFingerprint(request));
  if (row.intent) row.intent(intent);
  // Snapshot and plan are inserted as the text they were encoded to, without being parsed and
  // written again, because the decoder checks their bytes.
  Json outer{{"version", 1},
             {"intent_json", fiscalCanonicalJsonUtf8(intent, 8388608)},
             {"snapshot_json", parts.snapshotJson},
             {"plan_json", parts.planJson}};
  if (row.outer) row.outer(outer);
  return outer;
}

// Decodes the unchanged form, for tests that look at an accepted intent and not at a refusal.
OriginalPrepaidConsumptionAdjustmentIntent decodedIntent(const IntentParts& parts) {
  return OriginalPrepaidConsumptionAdjustmentIntent::fromJson(storedIntent(parts), workedScope());
}

void expectIntentRows(const IntentParts& parts, std::initializer_list<IntentRow> rows) {
  for (const IntentRow& row : rows) {
    // Built outside the lambda given to raised(), so an error thrown while the row is being put
    // together is not taken for a refusal by the decoder.
    const Json stored = storedIntent(parts, row);
    EXPECT_EQ(raised([&] {
                OriginalPrepaidConsumptionAdjustmentIntent::fromJson(stored, workedScope());
              }).toStdString(),
              row.expected)
        << row.name;
  }
}

// A nested text rewritten: parsed, changed, and written in its own key order.
TestFunction<void(Json&)> rewritten(const char* key, TestFunction<void(Json&)> change) {
  // Key and change are captured by value because the returned function runs later, when the
  // parameters of this call are gone.
  return [key, change](Json& layer) {
    Json nested = readFiscalJson(layer.at(key).get<std::string>());
    change(nested);
    // Writes the keys in the order they now have. The canonical writer would put a moved key back,
    // and the row "intent keys reordered" would then test nothing.
    layer[key] = fiscalOrderedJsonUtf8(nested);
  };
}

// A nested text with one part of it written otherwise.
TestFunction<void(Json&)> textReplaced(const char* key, std::string from, std::string to) {
  // Works on the text and not on parsed JSON, so a spelling such as 1.0 for 1 is put in directly
  // without passing through a writer.
  return [key, from, to](Json& layer) {
    std::string text = layer.at(key).get<std::string>();
    const std::size_t at = text.find(from);
    // If the text to replace is missing, the assertion records a failure and leaves the lambda,
    // with the layer unchanged. Without it, replace() would be called with npos as its position
    // and throw std::out_of_range.
    ASSERT_NE(at, std::string::npos) << from;
    // Replaces the first match alone, so the searched text has to be specific. The rows include
    // the key name and the trailing comma for that reason.
    layer[key] = text.replace(at, from.size(), to);
  };
}

// A nested text with a space after its first brace.
TestFunction<void(Json&)> spaced(const char* key) {
  // Drops the first character, the brace, and puts "{ " in its place. The JSON means the same as
  // before, so a refusal must come from comparing bytes.
  return [key](Json& layer) { layer[key] = "{ " + layer.at(key).get<std::string>().substr(1); };
}

// The plan with its refunds changed, written canonically again.
TestFunction<void(Json&)> planRefunds(TestFunction<void(Json&)> change) {
  // The plan is written canonically after the change, so its spacing and key order stay correct
  // and the refusal comes from the refunds themselves. The request is left alone.
  return [change](Json& outer) {
    Json plan = readFiscalJson(outer.at("plan_json").get<std::string>());
    change(plan["financial"]["refunds"]);
    outer["plan_json"] = fiscalCanonicalJsonUtf8(plan, kIntentPlanBudget);
  };
}

// The inner pairs start with a string, so the JSON library turns the list into an object and not
// into an array of arrays.
Json voidLine(const char* lineKey, qint64 quantity) {
  return {
      {"source_operation_key", kOrdersCreateKey}, {"line_key", lineKey}, {"quantity", quantity}};
}

// The refund identities as the canonical request text holds them.
Json canonicalRefundCommands(int count) {
  // The intent returns what it parsed from canonical text. The expected value takes the same way
  // through the writer, so the comparison does not depend on the key order used in
  // intentRefundCommands.
  return readFiscalJson(fiscalCanonicalJsonUtf8(intentRefundCommands(count)));
}

// One advance of the whole order.
const IntentParts& singleParts() {
  // Built on first use and then shared, which avoids planning again for every table. Version 1 is
  // the form for a single advance, here with one refund and bill version 2.
  static const IntentParts parts = intentParts(Json::array({adjustmentFullAdvance()}), 1, 1);
  return parts;
}

// Two advances: the first paella, then the second with the water; only the first is refunded.
const IntentParts& twoAdvanceParts() {
  // The advances pay 1250 and 1250 + 400 = 1650, together the 2900 of the order. Voiding one
  // paella leaves 1650 due, which the second advance covers, so the first is given back. Several
  // advances need version 2, and the bill version is 1 + 2 = 3.
  static const IntentParts parts = intentParts(
      Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1250, 114, "1")})),
                   adjustmentAdvance(2, Json::array({adjustmentPaella(1250, 113, "1"),
                                                     adjustmentWater(400, "1")}))}),
      2, 1);
  return parts;
}

// Five advances, the first three refunded in full.
const IntentParts& fiveAdvanceParts() {
  // The first three advances pay 500 + 500 + 250 = 1250, which is 0.4 + 0.4 + 0.2 of one paella.
  // The other two pay 1250 for the second paella and 400 for the water. Three refunds are the
  // smallest number here that can be reversed and partly swapped in different ways. The bill
  // version is 1 + 5 = 6.
  static const IntentParts parts = intentParts(
      Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(500, 45, "0.4")})),
                   adjustmentAdvance(2, Json::array({adjustmentPaella(500, 45, "0.4")})),
                   adjustmentAdvance(3, Json::array({adjustmentPaella(250, 23, "0.2")})),
                   adjustmentAdvance(4, Json::array({adjustmentPaella(1250, 114, "1")})),
                   adjustmentAdvance(5, Json::array({adjustmentWater(400, "1")}))}),
      2, 3);
  return parts;
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, OuterAndIntentChecksInOrder) {
  // The three functions of a row change the request, the intent and the outer object, in that
  // order; empty braces leave a layer alone. Two rows put in two faults at once to fix which check
  // comes first. The time is compared as an instant in whole milliseconds: 11:05 at +01:00 equals
  // 10:05Z and passes, while one millisecond more is well formed but differs from the plan.
  expectIntentRows(singleParts(),
                   {
                       {"accepted", {}, {}, {}, "no error"},
                       {"fifth outer key before a broken intent",
                        {},
                        {},
                        [](Json& o) {
                          // Broken as well as the key set. If the intent were parsed before the
                          // outer keys were counted, the row would report malformed JSON.
                          o["intent_json"] = "not json";
                          o["request_json"] = "{}";
                        },
                        "PosFormatError: Exact retained adjustment version required"},
                       {"version 2 before a broken intent",
                        {},
                        {},
                        [](Json& o) {
                          o["version"] = 2;
                          // A number where text belongs, which alone would give "Original
                          // canonical adjustment bytes required". The version error has to win
                          // over it.
                          o["intent_json"] = 5;
                        },
                        "PosFormatError: Exact retained adjustment version required"},
                       {"version 1.0",
                        {},
                        {},
                        [](Json& o) { o["version"] = 1.0; },
                        "PosFormatError: Exact retained adjustment version required"},
                       {"missing plan",
                        {},
                        {},
                        [](Json& o) { o.erase("plan_json"); },
                        "PosFormatError: Exact retained adjustment version required"},
                       {"intent not text",
                        {},
                        {},
                        [](Json& o) { o["intent_json"] = Json::object(); },
                        "PosFormatError: Original canonical adjustment bytes required"},
                       {"intent not JSON",
                        {},
                        {},
                        [](Json& o) { o["intent_json"] = "{\"version\":"; },
                        "PosFormatError: Malformed fiscal JSON"},
                       {"intent keys reordered",
                        {},
                        {},
                        rewritten("intent_json",
                                  [](Json& i) {
                                    // Copied before the erase, which destroys the value. Assigning
                                    // the key again puts it at the end of the object, so content
                                    // stays equal and the order alone changes.
                                    const Json fingerprint = i.at("authorization_fingerprint");
                                    i.erase("authorization_fingerprint");
                                    i["authorization_fingerprint"] = fingerprint;
                                  }),
                        "PosFormatError: Original canonical adjustment bytes changed"},
                       {"intent spaced",
                        {},
                        {},
                        spaced("intent_json"),
                        "PosFormatError: Original canonical adjustment bytes changed"},
                       {"ninth intent key",
                        {},
                        [](Json& i) { i["tender"] = nullptr; },
                        {},
                        "PosFormatError: Exact adjustment fields required"},
                       {"request not text",
                        {},
                        [](Json& i) { i["request_json"] = 1; },
                        {},
                        "PosFormatError: Original canonical adjustment bytes required"},
                       {"request spaced",
                        {},
                        spaced("request_json"),
                        {},
                        "PosFormatError: Original canonical adjustment bytes changed"},
                       {"sixteenth request key",
                        [](Json& r) { r["currency"] = "EUR"; },
                        {},
                        {},
                        "PosFormatError: Exact adjustment fields required"},
                       {"authorization with a fourth key",
                        {},
                        [](Json& i) { i["offline_authorization"]["scope"] = "x"; },
                        {},
                        "PosFormatError: Exact adjustment fields required"},
                       {"intent version 2",
                        {},
                        [](Json& i) { i["version"] = 2; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"request version 3",
                        [](Json& r) { r["version"] = 3; },
                        {},
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"request version 1.0",
                        {},
                        textReplaced("request_json", "\"version\":1,", "\"version\":1.0,"),
                        {},
                        "PosStateError: Fiscal snapshot requires integer monetary values"},
                       {"recorded environment staging",
                        {},
                        [](Json& i) { i["scope"]["environment"] = "staging"; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"recorded scope of another terminal",
                        {},
                        [](Json& i) { i["scope"]["terminal_no"] = "T2"; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"occurred without zone",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = "2025-01-01T10:05:00"; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"occurred with microseconds",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = "2025-01-01T10:05:00.000001Z"; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"occurred not text",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = 1735725900000; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"occurred in Madrid",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = "2025-01-01T11:05:00+01:00"; },
                        {},
                        "no error"},
                       {"occurred with six zero digits",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = "2025-01-01T10:05:00.000000Z"; },
                        {},
                        "no error"},
                       {"occurred a millisecond later",
                        {},
                        [](Json& i) { i["occurred_at_utc"] = "2025-01-01T10:05:00.001Z"; },
                        {},
                        "PosFormatError: Retained adjustment request/source plan differs"},
                       {"authorization of another staff member",
                        {},
                        [](Json& i) { i["offline_authorization"]["staff_no"] = "S002"; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"empty envelope",
                        {},
                        [](Json& i) { i["offline_authorization"]["envelope"] = ""; },
                        {},
                        "PosFormatError: Exact recorded adjustment scope required"},
                       {"staff number not text",
                        {},
                        [](Json& i) {
                          // Both copies of the staff number change together. With one changed, the
                          // row would stop at the comparison between them and never reach the
                          // check of the type.
                          i["staff_no"] = 7;
                          i["offline_authorization"]["staff_no"] = 7;
                        },
                        {},
                        "PosTypeError: "},
                       {"staff number with a space",
                        {},
                        [](Json& i) {
                          // Again both copies, so that they agree and the check of the reference
                          // format is the one that refuses the space.
                          i["staff_no"] = "S 1";
                          i["offline_authorization"]["staff_no"] = "S 1";
                        },
                        {},
                        "PosStateError: Invalid local fiscal reference"},
                       {"request fingerprint upper case",
                        {},
                        [](Json& i) { i["request_fingerprint"] = std::string(64, 'A'); },
                        {},
                        "PosFormatError: Exact source digest required"},
                       {"authorization fingerprint short",
                        {},
                        [](Json& i) { i["authorization_fingerprint"] = std::string(63, 'a'); },
                        {},
                        "PosFormatError: Exact source digest required"},
                       {"nonce not text",
                        {},
                        [](Json& i) { i["offline_authorization"]["nonce"] = nullptr; },
                        {},
                        "PosFormatError: Exact source digest required"},
                   });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, RequestChecksInOrder) {
  // A well-formed ULID used as an order number. Identities must be ULIDs before they are compared
  // with each other, so the rows on repeated identities need a value that passes the first check
  // and fails the second.
  const std::string ulidOrder = adjustmentUlid('Q', 9);
  // Some limits are enforced in two places with different messages. For the sequence, 2^53 fails
  // the general integer bound, 2^53-1 passes that and fails the request's own bound, and 2^53-2 is
  // accepted. Quantity 0 likewise fails the integer bound, while 1000001 fails the check of the
  // void line. The reason may not have a space at its start, a control character or more than 1000
  // bytes.
  expectIntentRows(
      singleParts(),
      {
          {"order number not text", [](Json& r) { r["order_no"] = 1; }, {}, {}, "PosTypeError: "},
          {"bill number with a space",
           [](Json& r) { r["bill_no"] = "B 1"; },
           {},
           {},
           "PosStateError: Invalid local fiscal reference"},
          {"sequence 2^53-1",
           [](Json& r) { r["source_sequence_upper"] = 9007199254740991LL; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"sequence 2^53",
           [](Json& r) { r["source_sequence_upper"] = 9007199254740992LL; },
           {},
           {},
           "PosFormatError: Bounded integer required"},
          {"sequence 2^53-2",
           [](Json& r) { r["source_sequence_upper"] = 9007199254740990LL; },
           {},
           {},
           "no error"},
          {"bill version 0",
           [](Json& r) { r["expected_bill_version"] = 0; },
           {},
           {},
           "PosFormatError: Bounded integer required"},
          {"order version real",
           {},
           textReplaced("request_json", "\"expected_order_version\":1,",
                        "\"expected_order_version\":1.0,"),
           {},
           "PosStateError: Fiscal snapshot requires integer monetary values"},
          {"order version apart from the revision",
           [](Json& r) { r["expected_order_version"] = 2; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"revision 2^53-1",
           [](Json& r) {
             // Order version and content revision must be equal, as the row before shows. Both are
             // raised together so that the upper bound refuses them and not the difference.
             r["expected_order_version"] = 9007199254740991LL;
             r["expected_content_revision"] = 9007199254740991LL;
           },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"reason of 1001 bytes",
           [](Json& r) { r["reason"] = std::string(1001, 'r'); },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"reason with a leading space",
           [](Json& r) { r["reason"] = " Guest request"; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"reason with a line feed",
           [](Json& r) { r["reason"] = "Guest\nrequest"; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"reason with an escape",
           [](Json& r) { r["reason"] = "Guest\x1brequest"; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"empty reason",
           [](Json& r) { r["reason"] = ""; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"reason not text",
           [](Json& r) { r["reason"] = 5; },
           {},
           {},
           "PosFormatError: Bounded adjustment request required"},
          {"content digest upper case",
           [](Json& r) { r["expected_content_sha256"] = std::string(64, 'A'); },
           {},
           {},
           "PosFormatError: Exact source digest required"},
          {"source fingerprint not text",
           [](Json& r) { r["source_fingerprint"] = 1; },
           {},
           {},
           "PosFormatError: Exact source digest required"},
          {"adjustment key lower case",
           [](Json& r) { r["adjustment_operation_key"] = "01jaqz000000000000000a0001"; },
           {},
           {},
           "PosFormatError: New actual command ULID required"},
          {"adjustment key is the order number",
           [ulidOrder](Json& r) {
             // The order number takes the same ULID as the adjustment key. Both are valid by
             // themselves, and the refusal is about their being equal.
             r["order_no"] = ulidOrder;
             r["adjustment_operation_key"] = ulidOrder;
           },
           {},
           {},
           "PosFormatError: New adjustment identity required"},
          {"order and bill numbers alike",
           [](Json& r) { r["bill_no"] = "O-1"; },
           {},
           {},
           "PosFormatError: Retained adjustment request/source plan differs"},
          {"version 1 with two refund identities",
           [](Json& r) { r["refund_commands"] = intentRefundCommands(2); },
           {},
           {},
           "PosFormatError: Bounded exact actual refund commands required"},
          {"no refund identity",
           [](Json& r) { r["refund_commands"] = Json::array(); },
           {},
           {},
           "PosFormatError: Bounded exact actual refund commands required"},
          {"refund identities not a list",
           [](Json& r) { r["refund_commands"] = r["refund_commands"][0]; },
           {},
           {},
           "PosFormatError: Bounded exact actual refund commands required"},
          {"refund identity with a fourth key",
           [](Json& r) { r["refund_commands"][0]["amount_minor"] = 1250; },
           {},
           {},
           "PosFormatError: Exact adjustment fields required"},
          {"refund number lower case",
           [](Json& r) { r["refund_commands"][0]["refund_no"] = "01jaqz000000000000000n0001"; },
           {},
           {},
           "PosFormatError: New actual command ULID required"},
          {"refund number is the order number",
           [ulidOrder](Json& r) {
             // The refund number collides with the order number, which shows that refund
             // identities are compared with the identities of the request and not just with one
             // another.
             r["order_no"] = ulidOrder;
             r["refund_commands"][0]["refund_no"] = ulidOrder;
           },
           {},
           {},
           "PosFormatError: Distinct refund identities required"},
          {"refund key is the adjustment key",
           [](Json& r) { r["refund_commands"][0]["operation_key"] = kIntentOperationKey; },
           {},
           {},
           "PosFormatError: Distinct refund identities required"},
          {"fiscal key is the refund number",
           [](Json& r) {
             // Both values are valid ULIDs of the same command, so the comparison also covers the
             // fields within one refund command.
             r["refund_commands"][0]["fiscal_operation_key"] = r["refund_commands"][0]["refund_no"];
           },
           {},
           {},
           "PosFormatError: Distinct refund identities required"},
          {"no void line",
           [](Json& r) { r["void_lines"] = Json::array(); },
           {},
           {},
           "PosFormatError: Bounded real source line selection required"},
          {"101 void lines",
           [](Json& r) {
             // The keys run from L0 to L100, all different, with a valid quantity. The number of
             // lines is then the one thing left to refuse.
             Json lines = Json::array();
             for (int i = 0; i < 101; ++i) {
               // The temporary string lives until the end of this statement, and voidLine copies
               // its text into the JSON before that, so the pointer is not used after the string
               // is gone.
               lines.push_back(voidLine(("L" + std::to_string(i)).c_str(), 1));
             }
             r["void_lines"] = lines;
           },
           {},
           {},
           "PosFormatError: Bounded real source line selection required"},
          {"void line with a fourth key",
           [](Json& r) { r["void_lines"][0]["amount_minor"] = 1; },
           {},
           {},
           "PosFormatError: Exact adjustment fields required"},
          {"void source with a space",
           [](Json& r) { r["void_lines"][0]["source_operation_key"] = "op create"; },
           {},
           {},
           "PosStateError: Invalid local fiscal reference"},
          {"void source not text",
           [](Json& r) { r["void_lines"][0]["source_operation_key"] = 1; },
           {},
           {},
           "PosTypeError: "},
          {"same line twice",
           [](Json& r) {
             // The quantities differ but source and line key are the same. A line is identified by
             // those two, so a second entry is a repeat and is not added to the first.
             r["void_lines"] = Json::array({voidLine("L1", 1), voidLine("L1", 2)});
           },
           {},
           {},
           "PosFormatError: Unique actual void line required"},
          {"quantity 1000001",
           [](Json& r) { r["void_lines"] = Json::array({voidLine("L1", 1000001)}); },
           {},
           {},
           "PosFormatError: Unique actual void line required"},
          {"quantity 0",
           [](Json& r) { r["void_lines"] = Json::array({voidLine("L1", 0)}); },
           {},
           {},
           "PosFormatError: Bounded integer required"},
          {"quantity not a number",
           [](Json& r) { r["void_lines"][0]["quantity"] = "1"; },
           {},
           {},
           "PosTypeError: "},
          {"empty line key",
           [](Json& r) { r["void_lines"] = Json::array({voidLine("", 1)}); },
           {},
           {},
           "PosFormatError: Unique actual void line required"},
          {"line key of 129 bytes",
           [](Json& r) {
             // One byte above the 128 that the line selections of an order change also allow. The
             // temporary string outlives the call, as voidLine copies the text.
             r["void_lines"] = Json::array({voidLine(std::string(129, 'L').c_str(), 1)});
           },
           {},
           {},
           "PosFormatError: Unique actual void line required"},
          {"line key with spaces kept as written",
           [](Json& r) { r["void_lines"] = Json::array({voidLine(" L1 ", 1)}); },
           {},
           {},
           "PosFormatError: Retained adjustment request/source plan differs"},
      });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, SnapshotPlanAndAuthorityChecks) {
  // Not empty and different from the recorded envelope, so it passes the check for an empty one
  // and reaches the comparison with the authority in the snapshot.
  const std::string otherEnvelope = "{\"sig\":\"another\"}";
  // The rows go from the type of the two texts through their parsing and keys to their exact
  // bytes, and then to the recorded authority. The plan of twoAdvanceParts is a valid plan by
  // itself, but it is refused against this snapshot because its refund does not balance with the
  // single advance, before request and plan are compared.
  expectIntentRows(
      singleParts(),
      {
          {"snapshot not text",
           {},
           {},
           [](Json& o) { o["snapshot_json"] = Json::object(); },
           "PosFormatError: Retained planning bytes required"},
          {"plan not text",
           {},
           {},
           [](Json& o) { o["plan_json"] = nullptr; },
           "PosFormatError: Retained planning bytes required"},
          {"snapshot not JSON",
           {},
           {},
           [](Json& o) { o["snapshot_json"] = "{"; },
           "PosFormatError: Malformed fiscal JSON"},
          {"snapshot with a fourth key",
           {},
           {},
           rewritten("snapshot_json", [](Json& s) { s["plan"] = nullptr; }),
           "PosFormatError: Exact adjustment fields required"},
          {"snapshot mutation a list",
           {},
           {},
           rewritten("snapshot_json", [](Json& s) { s["mutation"] = Json::array(); }),
           "PosTypeError: "},
          {"snapshot advance a text",
           {},
           {},
           rewritten("snapshot_json", [](Json& s) { s["advances"][0] = "advance"; }),
           "PosTypeError: "},
          {"snapshot spaced",
           {},
           {},
           spaced("snapshot_json"),
           "PosFormatError: Retained authenticated input changed"},
          {"snapshot version 2",
           {},
           {},
           rewritten("snapshot_json", [](Json& s) { s["version"] = 2; }),
           "PosFormatError: Retained authenticated input changed"},
          {"snapshot rebuild refuses",
           {},
           {},
           rewritten("snapshot_json",
                     [](Json& s) { s["mutation"]["command"]["operation_type"] = "order.gift"; }),
           "PosFormatError: Exact prepaid void source required"},
          {"plan not JSON",
           {},
           {},
           [](Json& o) { o["plan_json"] = "[1,"; },
           "PosFormatError: Malformed fiscal JSON"},
          {"plan of another request",
           {},
           {},
           [](Json& o) { o["plan_json"] = twoAdvanceParts().planJson; },
           "PosFormatError: Native advance refund balance differs"},
          {"plan spaced",
           {},
           {},
           spaced("plan_json"),
           "PosFormatError: Retained adjustment request/source plan differs"},
          {"another envelope",
           {},
           [otherEnvelope](Json& i) { i["offline_authorization"]["envelope"] = otherEnvelope; },
           {},
           "PosFormatError: Retained original T0 authority differs"},
          {"another nonce",
           {},
           [](Json& i) { i["offline_authorization"]["nonce"] = std::string(64, 'e'); },
           {},
           "PosFormatError: Retained original T0 authority differs"},
          {"another staff member in both",
           {},
           [](Json& i) {
             // Changed in both places, so the intent agrees with itself. The refusal comes later,
             // because the authority retained in the snapshot was given for S001.
             i["staff_no"] = "S002";
             i["offline_authorization"]["staff_no"] = "S002";
           },
           {},
           "PosFormatError: Retained original T0 authority differs"},
      });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, RequestAgreesWithThePlan) {
  constexpr const char* differs = "PosFormatError: Retained adjustment request/source plan differs";
  // The request's fingerprint is computed after the change, so these requests are consistent in
  // themselves and fail when held against the plan. The bill version has to be exactly 2 here, and
  // 1 and 3 are both refused. As the message is the same throughout, the row name tells which
  // value was changed.
  expectIntentRows(
      singleParts(),
      {
          {"bill version one short",
           [](Json& r) { r["expected_bill_version"] = 1; },
           {},
           {},
           differs},
          {"bill version one over",
           [](Json& r) { r["expected_bill_version"] = 3; },
           {},
           {},
           differs},
          {"version 2 on one advance", [](Json& r) { r["version"] = 2; }, {}, {}, differs},
          {"another source fingerprint",
           [](Json& r) { r["source_fingerprint"] = std::string(64, 'f'); },
           {},
           {},
           differs},
          {"another adjustment key",
           [](Json& r) { r["adjustment_operation_key"] = adjustmentUlid('A', 2); },
           {},
           {},
           differs},
          {"another source order",
           [](Json& r) { r["source_order_operation_key"] = "op-create-2"; },
           {},
           {},
           differs},
          {"another order", [](Json& r) { r["order_no"] = "O-2"; }, {}, {}, differs},
          {"another shift", [](Json& r) { r["shift_no"] = "S-2"; }, {}, {}, differs},
          {"another revision",
           [](Json& r) {
             // Both move to 2 because they must match each other. Changing one would be refused
             // earlier, as a request out of bounds.
             r["expected_order_version"] = 2;
             r["expected_content_revision"] = 2;
           },
           {},
           {},
           differs},
          {"another content digest",
           [](Json& r) { r["expected_content_sha256"] = std::string(64, 'c'); },
           {},
           {},
           differs},
          {"another authorization fingerprint",
           {},
           [](Json& i) { i["authorization_fingerprint"] = std::string(64, 'b'); },
           {},
           differs},
          {"another quantity",
           [](Json& r) { r["void_lines"][0]["quantity"] = 2; },
           {},
           {},
           differs},
          {"another reason", [](Json& r) { r["reason"] = "Guest left"; }, {}, {}, differs},
          {"fingerprint of another type",
           {},
           [](Json& i) {
             // A digest of the right form over the right request, with a different operation type.
             // It passes the format check, and the refusal shows that the type is part of what the
             // fingerprint covers.
             i["request_fingerprint"] = fiscalUtf8(intentRequestFingerprint(
                 readFiscalJson(i.at("request_json").get<std::string>()), "order.void_item"));
           },
           {},
           differs},
          {"fingerprint under another scope",
           {},
           [](Json& i) {
             // Terminal T2 enters the fingerprint alone. The scope recorded in the intent stays as
             // it was, so the scope check passes and the comparison of fingerprints has to find
             // the difference.
             const LocalFiscalScope other(
                 QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                 QStringLiteral("R1"), QStringLiteral("T2"), QStringLiteral("G1"),
                 QStringLiteral("I1"), QStringLiteral("B12345678"), QStringLiteral("test"));
             // The change receives the intent layer, where the request exists just as text, so it
             // is parsed again to compute the other fingerprint.
             i["request_fingerprint"] = fiscalUtf8(
                 intentRequestFingerprint(readFiscalJson(i.at("request_json").get<std::string>()),
                                          "order.prepaid_consumption_adjustment", other));
           },
           {},
           differs},
      });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, SeveralAdvances) {
  constexpr const char* differs = "PosFormatError: Retained adjustment request/source plan differs";
  // Version 2 with bill version 3 is accepted and bill version 2 is one short. Two identities are
  // within the bounds of version 2, so that row gets as far as the plan, which holds one refund,
  // and is refused because the counts differ.
  expectIntentRows(
      twoAdvanceParts(),
      {
          {"accepted", {}, {}, {}, "no error"},
          {"bill version one short",
           [](Json& r) { r["expected_bill_version"] = 2; },
           {},
           {},
           differs},
          {"version 1 on two advances", [](Json& r) { r["version"] = 1; }, {}, {}, differs},
          {"two identities for one refund",
           [](Json& r) { r["refund_commands"] = intentRefundCommands(2); },
           {},
           {},
           differs},
      });
  // Refunds must follow the order of the advances. Reversing three leaves the middle one in place
  // and swapping two leaves the last, so a check of one position could miss a case that the other
  // finds. Version 1 with three identities fails its own limit of one before the plan is
  // consulted. The bill version is 6 here, so 5 is refused.
  expectIntentRows(
      fiveAdvanceParts(),
      {
          {"accepted", {}, {}, {}, "no error"},
          {"refunds in reverse order",
           {},
           {},
           planRefunds([](Json& refunds) { std::reverse(refunds.begin(), refunds.end()); }),
           "PosFormatError: Exact ordered refund originals required"},
          {"first two refunds swapped",
           {},
           {},
           planRefunds([](Json& refunds) { std::swap(refunds[0], refunds[1]); }),
           "PosFormatError: Exact ordered refund originals required"},
          // The plan's decoder already refuses a second refund of one advance.
          {"two refunds of one advance",
           {},
           {},
           planRefunds([](Json& refunds) { refunds[1] = refunds[0]; }),
           "PosFormatError: Native adjustment refund identity differs"},
          {"version 1 with an identity per plan refund",
           [](Json& r) { r["version"] = 1; },
           {},
           {},
           "PosFormatError: Bounded exact actual refund commands required"},
          {"an identity short",
           [](Json& r) { r["refund_commands"] = intentRefundCommands(2); },
           {},
           {},
           differs},
          {"bill version one short",
           [](Json& r) { r["expected_bill_version"] = 5; },
           {},
           {},
           differs},
      });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, OneAdvanceWithAnEarlierRefund) {
  // The single-advance form allows an earlier refund only when something is left to pay; the
  // double refunds just what the advance holds beyond the order, so nothing is.
  Json advance = adjustmentFullAdvance();
  // An earlier refund recorded on the advance itself. It counts as one step of the bill, which is
  // why the call below passes 1 as prior and the expected bill version becomes 1 + 1 + 1 = 3.
  advance["refunds"] = Json::array({adjustmentTipRefund(1)});
  const IntentParts prior = intentParts(Json::array({advance}), 1, 1, 1);
  // Checks the premise of the row. If the double left something to pay, the form would be allowed
  // and the row below would no longer test this rule, so the test stops here.
  ASSERT_EQ(prior.plan.at("financial").at("final_plan").at("remaining_minor"), 0);
  expectIntentRows(prior, {
                              {"nothing left to pay",
                               {},
                               {},
                               {},
                               "PosFormatError: Retained adjustment request/source plan differs"},
                          });
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, ReasonOfAThousandBytes) {
  // 500 characters of two UTF-8 bytes each.
  std::string reason;
  // The limit counts bytes: 500 characters make 1000 bytes and are accepted, while a limit on
  // characters would let far longer texts through.
  for (int i = 0; i < 500; ++i) reason += "\xc3\xa9";
  // The reason goes in through the void command, so the plan and the request both carry it.
  // Setting it in the request alone would be refused as differing from the plan.
  const IntentParts longReason =
      intentParts(Json::array({adjustmentFullAdvance()}), 1, 1, 0,
                  [reason](Json& command) { command["reason"] = reason; });
  // One more ASCII letter gives 501 characters and 1001 bytes. The request no longer matches the
  // plan either, but the bound is checked first and decides the message.
  expectIntentRows(longReason,
                   {{"1000 bytes", {}, {}, {}, "no error"},
                    {"1001 bytes",
                     [](Json& r) { r["reason"] = r["reason"].get<std::string>() + "x"; },
                     {},
                     {},
                     "PosFormatError: Bounded adjustment request required"}});
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, TipOnOneOfSeveralAdvances) {
  // The lines of this advance come to 1250 + 400 = 1650, which is what the order needs from it.
  Json second = adjustmentAdvance(
      2, Json::array({adjustmentPaella(1250, 113, "1"), adjustmentWater(400, "1")}));
  // 1650 for the lines plus the tip of 100. Amount and tip are changed together so that the
  // payment still adds up and the snapshot can be planned.
  second["payment"]["amount_minor"] = 1750;
  second["payment"]["tip_amount_minor"] = 100;
  const IntentParts tip = intentParts(
      Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1250, 114, "1")})), second}),
      2, 1);
  // The row changes nothing: planning accepts the tip, and the decoder is what refuses it on one
  // of several advances.
  expectIntentRows(tip, {{"version 2 with a tip",
                          {},
                          {},
                          {},
                          "PosFormatError: Distinct original cash advances required"}});
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, Accessors) {
  // The name and the expected text stay empty because storedIntent does not read them. The row is
  // used for its change alone, which writes the time with an offset.
  const Json stored = storedIntent(
      singleParts(),
      {"", {}, [](Json& i) { i["occurred_at_utc"] = "2025-01-01T11:05:00+01:00"; }, {}, ""});
  const auto single = OriginalPrepaidConsumptionAdjustmentIntent::fromJson(stored, workedScope());
  // encode() returns the canonical text of the whole outer object, with the intent, snapshot and
  // plan nested in it as text.
  EXPECT_EQ(single.encode(), fiscalCanonicalJson(stored, 8388608));
  // The payload digest covers the intent's text and not the outer object, so it does not directly
  // include the snapshot or plan text. get_ref reads the string in place without copying it.
  EXPECT_EQ(single.payloadSHA256(),
            fiscalSha256Hex(stored.at("intent_json").get_ref<const std::string&>()));
  // The time comes back as it was written, offset included. It is compared as an instant but not
  // converted to UTC, since rewriting it would change the retained bytes.
  EXPECT_EQ(single.intent().at("occurred_at_utc"), "2025-01-01T11:05:00+01:00");
  EXPECT_EQ(fiscalUtf8(single.intentJson()), stored.at("intent_json").get<std::string>());
  EXPECT_EQ(single.operationKey(), QString::fromStdString(kIntentOperationKey));
  EXPECT_EQ(single.orderNo(), u"O-1");
  EXPECT_EQ(single.billNo(), u"B-1");
  EXPECT_EQ(single.shiftNo(), u"S-1");
  EXPECT_EQ(single.staffNo(), u"S001");
  EXPECT_EQ(single.protocolVersion(), 1);
  EXPECT_EQ(single.sourceSequenceUpper(), 41);
  // 1 for the created bill and 1 for its advance.
  EXPECT_EQ(single.expectedBillVersion(), 2);
  // With a single refund, refundIdentity() and refundIdentityAt(0) give the same command.
  EXPECT_EQ(single.refundIdentity(), canonicalRefundCommands(1)[0]);
  EXPECT_EQ(single.refundIdentityAt(0), canonicalRefundCommands(1)[0]);
  EXPECT_EQ(raised([&] { single.refundIdentityAt(1); }),
            u"PosArgumentError: Adjustment refund index out of range");
  // The index is signed, so a negative one must be refused explicitly and may not be turned into a
  // large unsigned position.
  EXPECT_EQ(raised([&] { single.refundIdentityAt(-1); }),
            u"PosArgumentError: Adjustment refund index out of range");
  // Leads from a refund to the advance it gives back, here the first refund to the payment
  // numbered 1.
  EXPECT_EQ(single.advanceForRefund(0).at("payment").at("payment_no"), adjustmentUlid('P', 1));
  // The kept text decodes again to the same intent.
  EXPECT_EQ(OriginalPrepaidConsumptionAdjustmentIntent::fromJson(readFiscalJson(single.encode()),
                                                                 workedScope())
                .encode(),
            single.encode());

  const auto several = decodedIntent(fiveAdvanceParts());
  EXPECT_EQ(several.protocolVersion(), 2);
  // 1 for the created bill and 5 for the advances; the three refunds being planned do not count
  // yet.
  EXPECT_EQ(several.expectedBillVersion(), 6);
  EXPECT_EQ(several.refundIdentities(), canonicalRefundCommands(3));
  EXPECT_EQ(several.refundIdentityAt(2), canonicalRefundCommands(3)[2]);
  EXPECT_EQ(raised([&] { several.refundIdentityAt(3); }),
            u"PosArgumentError: Adjustment refund index out of range");
  // With three refunds there is no single identity to return, so the call is refused and does not
  // pick the first. Callers that handle version 2 use refundIdentityAt.
  EXPECT_EQ(raised([&] { several.refundIdentity(); }),
            u"PosStateError: Exact single adjustment refund identity required");
  // Refund indexes start at 0 and the fixture's numbers at 1, so refund 0 belongs to payment 1 and
  // document 1. Payment and document are both checked, to show that the whole advance is returned
  // and its parts are not mixed.
  for (int i = 0; i < 3; ++i) {
    const Json advance = several.advanceForRefund(i);
    EXPECT_EQ(advance.at("payment").at("payment_no"), adjustmentUlid('P', i + 1));
    EXPECT_EQ(advance.at("original_document").at("fiscal_document_no"), adjustmentUlid('D', i + 1));
  }
  // The order has five advances, so a fourth one exists, yet index 3 is out of range. The bound is
  // the number of refunds, not of advances.
  EXPECT_EQ(raised([&] { several.advanceForRefund(3); }),
            u"PosArgumentError: Adjustment refund index out of range");
  // The decoded plan writes the same text that was stored, so decoding loses nothing.
  EXPECT_EQ(several.plan().encoded(), QString::fromStdString(fiveAdvanceParts().planJson));
}

TEST(OriginalPrepaidConsumptionAdjustmentIntentTest, CurrentScopeIsValidatedFirst) {
  // The constructor accepts this environment; the refusal comes from fromJson, so a scope object
  // that exists is not yet a valid one.
  const LocalFiscalScope staging(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                                 QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                                 QStringLiteral("I1"), QStringLiteral("B12345678"),
                                 QStringLiteral("staging"));
  // The stored value, an empty array, is wrong as well. Getting the scope error shows that the
  // current scope is checked before the stored value is looked at.
  EXPECT_EQ(
      raised([&] { OriginalPrepaidConsumptionAdjustmentIntent::fromJson(Json::array(), staging); }),
      u"PosStateError: Invalid fiscal installation scope");
  // The same array under a valid scope reaches the check of the outer object, which confirms that
  // the array was faulty in the call above too.
  EXPECT_EQ(raised([&] {
              OriginalPrepaidConsumptionAdjustmentIntent::fromJson(Json::array(), workedScope());
            }),
            u"PosFormatError: Exact retained adjustment version required");
}

}  // namespace
}  // namespace pos::test
