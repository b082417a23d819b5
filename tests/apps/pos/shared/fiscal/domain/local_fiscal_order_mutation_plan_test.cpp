// The core's plan of one change of an original order: its checks in order from the size to the
// revision and stock rule, its text kept verbatim, its state built once and its consumptions
// decoded anew.
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test {
namespace {

// The two allocations differ in the last digit alone, so their sorted order is known: the other
// one comes second.
const char* const kPlanAllocation = "01J0000000000000000000A0C1";
const char* const kPlanOtherAllocation = "01J0000000000000000000A0C2";
const char* const kPlanCreateKey = "op-create-1";
// The same key names the plan, its command and the pricing adjustment inside the state, so the
// three places have to change together.
const char* const kPlanKey = "op-discount-3";
// Serves as the digest before the change, the digest the command expects and the pricing basis in
// the draft. It is merely well-formed: 64 lower-case hex digits, not computed from any state.
const std::string kPlanBefore(64, 'c');

// Several rules share one of these messages, so a row of the table below shows which group of
// checks refused the plan, not always which single one. References are the exception in type: they
// raise a PosStateError where the plan's own checks raise a PosFormatError.
const QString kPlanInvalid = QStringLiteral("PosFormatError: Invalid original mutation plan");
const QString kPlanNumber =
    QStringLiteral("PosFormatError: Invalid bounded original mutation number");
const QString kPlanShape = QStringLiteral("PosFormatError: Invalid native original mutation shape");
const QString kPlanHash = QStringLiteral("PosFormatError: Native original mutation hash required");
const QString kPlanCommand = QStringLiteral("PosFormatError: Original mutation command differs");
const QString kPlanDelta =
    QStringLiteral("PosFormatError: Native mutation state or stock delta differs");
const QString kPlanBounds = QStringLiteral("PosFormatError: Native mutation plan exceeds bounds");
const QString kPlanReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kPlanConsumption =
    QStringLiteral("PosFormatError: Invalid native inventory consumption");

// The unpaid order of a created and an added unit cancelled: both units go back to the one
// allocation they were taken from, an allocation nothing earlier in the plan names.
constexpr std::string_view kPlanCancellationReleasingOneAllocationTwice = R"({
  "version": 1, "operation_key": "op-cancel-3", "operation_type": "order.cancel_unpaid",
  "authorization_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
  "command": {
    "version": 1, "operation_key": "op-cancel-3", "operation_type": "order.cancel_unpaid",
    "expected_revision": 2,
    "expected_content_sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
    "reason": "Guest left"
  },
  "before_revision": 2,
  "before_content_sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
  "after_revision": 3,
  "after_content_sha256": "9484059091e994f7575152e4b14fa3556a96eb47e5ef412604a3134e163eb31a",
  "state": {
    "version": 1, "order_no": "O-1", "bill_no": "B-1", "shift_no": "S-1",
    "source_order_operation_key": "op-create-1", "revision": 3, "status": "cancelled",
    "roots": [
      {
        "source_operation_key": "op-create-1", "line_key": "L1",
        "catalog_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "authorization_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "original_selection": {"line_key": "L1", "quantity": 1}, "active_quantity": 0
      },
      {
        "source_operation_key": "op-add-2", "line_key": "L1",
        "catalog_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "authorization_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "original_selection": {"line_key": "L1", "quantity": 1}, "active_quantity": 0
      }
    ],
    "draft": {
      "version": 1, "currency": "EUR", "tax_engine_version": "tax-v1",
      "tax_price_mode": "inclusive",
      "tax_policy_hash": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
      "items": [], "packaging": [], "invoice_lines": [], "tax_summaries": [], "subtotal_minor": 0,
      "tax_minor": 0, "total_minor": 0
    },
    "inventory_cumulative": [{"allocation_no": "01J0000000000000000000A0C1", "quantity": 2}],
    "inventory_active": []
  },
  "inventory_consumptions": [],
  "inventory_releases": [
    {
      "source_operation_key": "op-create-1", "allocation_no": "01J0000000000000000000A0C1",
      "quantity": 1
    },
    {
      "source_operation_key": "op-add-2", "allocation_no": "01J0000000000000000000A0C1",
      "quantity": 1
    }
  ]
})";

// Makes entries of the plan's consumptions and of the state's cumulative inventory, which have the
// same two members. The quantity is not checked here, so that a row can ask for the refused 0.
Json planConsumption(const char* allocation, qint64 quantity) {
  return {{"allocation_no", allocation}, {"quantity", quantity}};
}

// A release and an active holding share this shape: a consumption plus the operation that took the
// units. The source is fixed to the creating operation; a row that needs another one overwrites it
// afterwards.
Json planReservation(const char* allocation, qint64 quantity) {
  return {{"source_operation_key", kPlanCreateKey},
          {"allocation_no", allocation},
          {"quantity", quantity}};
}

// Two paellas at EUR 12.50 with 10 % tax inside, EUR 1.00 off: revision 3 of the order.
Json planState() {
  // The amounts have to agree with one another: 2 x 1250 is 2500, less 100 is 2400. The tax inside
  // is 2400 x 10 / 110 = 218.18, so 218, which leaves 2182 as the subtotal. A total changed to
  // 2401 no longer matches and is refused as a state of its own. The two units are both taken and
  // still held, so the cumulative and the active inventory each show 2.
  return {{"version", 1},
          {"order_no", "O-1"},
          {"bill_no", "B-1"},
          {"shift_no", "S-1"},
          {"source_order_operation_key", kPlanCreateKey},
          {"revision", 3},
          {"status", "active"},
          {"roots", Json::array({Json{{"source_operation_key", kPlanCreateKey},
                                      {"line_key", "L1"},
                                      {"catalog_sha256", std::string(64, 'a')},
                                      {"authorization_fingerprint", std::string(64, 'b')},
                                      {"original_selection", {{"line_key", "L1"}, {"quantity", 2}}},
                                      {"active_quantity", 2}}})},
          {"draft",
           {{"version", 1},
            {"currency", "EUR"},
            {"tax_engine_version", "tax-v1"},
            {"tax_price_mode", "inclusive"},
            {"tax_policy_hash", std::string(64, 'e')},
            {"items", Json::array({Json{{"line_key", "L1"}, {"quantity", 2}}})},
            {"packaging", Json::array()},
            {"invoice_lines", Json::array({Json{{"line_key", "L1"}, {"amount_minor", 2400}}})},
            {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000}}})},
            {"subtotal_minor", 2182},
            {"tax_minor", 218},
            {"total_minor", 2400},
            {"discount_minor", 100},
            {"pricing_basis_content_sha256", kPlanBefore},
            {"pricing_adjustments",
             Json::array({Json{{"operation_key", kPlanKey},
                               {"operation_type", "order.discount"},
                               {"authorization_fingerprint", std::string(64, 'b')},
                               {"policy_source",
                                {{"subject_type", "system_default"}, {"policy_version", "absent"}}},
                               {"amount_minor", 100},
                               {"discount_type", "fixed"}}})}}},
          {"inventory_cumulative", Json::array({planConsumption(kPlanAllocation, 2)})},
          {"inventory_active", Json::array({planReservation(kPlanAllocation, 2)})}};
}

// The discount that led from revision 2 to that state.
Json discountPlan() {
  // The state is built first because the digest after the change is computed from it. Editing
  // planState therefore needs no new digest here, whereas the revision, 3 in both places, has to
  // be kept in step by hand.
  const Json state = planState();
  // Several values appear twice on purpose: the command repeats the plan's key and type, and its
  // expected revision and digest are the plan's before revision and digest. The plan has twelve
  // members, and one more or one less is a wrong shape. The digest is taken with a budget of
  // 4194304 bytes, the same bound the plan text has.
  return {{"version", 1},
          {"operation_key", kPlanKey},
          {"operation_type", "order.discount"},
          {"authorization_fingerprint", std::string(64, 'b')},
          {"command",
           {{"version", 1},
            {"operation_key", kPlanKey},
            {"operation_type", "order.discount"},
            {"authority_index", 1},
            {"occurred_at_utc", "2025-01-01T10:05:00Z"},
            {"expected_revision", 2},
            {"expected_content_sha256", kPlanBefore},
            {"reason", "Regular guest"},
            {"discount",
             {{"discount_type", "fixed"}, {"amount_minor", 100}, {"rate_basis_points", 0}}}}},
          {"before_revision", 2},
          {"before_content_sha256", kPlanBefore},
          {"after_revision", 3},
          {"after_content_sha256", fiscalUtf8(fiscalSnapshotFingerprint(state, 4194304))},
          {"state", state},
          {"inventory_consumptions", Json::array()},
          {"inventory_releases", Json::array()}};
}

// Changes the type in the plan and in its command together. Changing just one of them would stop
// at the comparison of the two and not reach the rule that a row wants to test.
std::vector<FiscalJsonChange> planKind(const char* kind) {
  return {{"/operation_type", kind}, {"/command/operation_type", kind}};
}

// Joins two lists of changes, the first list in front. The first is taken by value, so the result
// of planKind can be passed in directly and extended.
std::vector<FiscalJsonChange> planWithChanges(std::vector<FiscalJsonChange> changes,
                                              const std::vector<FiscalJsonChange>& more) {
  changes.insert(changes.end(), more.begin(), more.end());
  return changes;
}

// Written as it stands, reals included; the after digest follows a changed state unless the
// row changed the digest itself.
void planFromChanged(Json plan) {
  // A fresh copy of the fixture shows what the row has changed, since the plan arrives with the
  // changes already made.
  const Json original = discountPlan();
  // The test for an object comes first because a row replaces the whole plan by a list, which
  // cannot be indexed by name. Indexing a non-const object adds a missing member as null, so rows
  // that go through here keep both the state and its digest in place.
  if (plan.is_object() && plan["after_content_sha256"] == original["after_content_sha256"] &&
      plan["state"] != original["state"]) {
    // Without the new digest, a changed state would be refused for its digest before its own rules
    // were looked at. With it, a state of revision 4 gets as far as the comparison with the after
    // revision. A row that sets the digest itself keeps it, and so does the cancellation plan,
    // which brings its own.
    plan["after_content_sha256"] = fiscalUtf8(fiscalSnapshotFingerprint(plan["state"], 4194304));
  }
  // Uses the plain JSON dump because the canonical writer refuses real numbers, and a before
  // revision of 2.0 has to reach the decoder as written. The decoded plan is dropped: the rows
  // look at the error, or at its absence.
  FiscalOriginalOrderMutationPlan::fromCore(QString::fromStdString(plan.dump()));
}

TEST(FiscalOriginalOrderMutationPlan, ChecksThePlanInOrder) {
  // Each row changes the valid discount plan and names the first check that objects. Revisions
  // have to stay below 2^53 and go up by one, so 5 after 3 is refused although both numbers are in
  // range. The last rows fix the stock rule: added items may consume but need not, while a void or
  // a cancellation may release and not consume. One allocation may be released twice when two
  // operations hold it.
  const FiscalChangeCase cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"a thirteenth key", {{"/note", 1}}, kPlanShape},
      {"no releases", {{"/inventory_releases", kFiscalJsonRemoved}}, kPlanShape},
      {"a list", {{"", Json::array()}}, kPlanShape},
      {"version 2", {{"/version", 2}}, kPlanInvalid},
      {"version as text", {{"/version", "1"}}, kPlanInvalid},
      {"an order creation", planKind("order.create"), kPlanInvalid},
      {"a type that is a number", {{"/operation_type", 5}}, kPlanInvalid},
      {"after 1 from 0", {{"/after_revision", 1}, {"/before_revision", 0}}, kPlanNumber},
      {"a real before revision", {{"/before_revision", 2.0}}, kPlanNumber},
      {"a before revision as text", {{"/before_revision", "2"}}, kPlanNumber},
      {"an after revision of 2^53", {{"/after_revision", 9007199254740992}}, kPlanNumber},
      // Checked before the before revision: both wrong, the after one is named.
      {"after 2^53 from 0",
       {{"/after_revision", 9007199254740992}, {"/before_revision", 0}},
       kPlanNumber},
      {"after 5 from 3", {{"/after_revision", 5}, {"/before_revision", 3}}, kPlanInvalid},
      {"null releases", {{"/inventory_releases", nullptr}}, kPlanInvalid},
      {"consumptions as an object", {{"/inventory_consumptions", Json::object()}}, kPlanInvalid},
      {"an operation key with a space",
       {{"/operation_key", "op 3"}, {"/command/operation_key", "op 3"}},
       kPlanReference},
      {"an operation key that is a number",
       {{"/operation_key", 3}, {"/command/operation_key", 3}},
       QStringLiteral("PosTypeError: ")},
      {"an upper-case authorization",
       {{"/authorization_fingerprint", std::string(64, 'B')}},
       kPlanHash},
      {"a gift command in a discount plan",
       {{"/command/operation_type", "order.gift"}},
       kPlanCommand},
      {"a command of another key", {{"/command/operation_key", "op-discount-4"}}, kPlanCommand},
      {"a command without its key", {{"/command/operation_key", kFiscalJsonRemoved}}, kPlanCommand},
      {"a command that is a text", {{"/command", "order.discount"}}, kPlanCommand},
      {"a before digest of 63 digits",
       {{"/before_content_sha256", std::string(63, 'c')}},
       kPlanHash},
      {"an upper-case after digest", {{"/after_content_sha256", std::string(64, 'A')}}, kPlanHash},
      {"a consumption of 0",
       planWithChanges(planKind("order.add_items"),
                       {{"/inventory_consumptions/0", planConsumption(kPlanAllocation, 0)}}),
       kPlanConsumption},
      {"a release under a key of 101 characters",
       {{"/inventory_releases/0", planReservation(kPlanAllocation, 1)},
        {"/inventory_releases/0/source_operation_key", std::string(101, 'o')}},
       kPlanReference},
      {"a release of 0",
       {{"/inventory_releases/0", planReservation(kPlanAllocation, 0)}},
       kPlanConsumption},
      {"a release with a fourth key",
       {{"/inventory_releases/0", planReservation(kPlanAllocation, 1)},
        {"/inventory_releases/0/note", 1}},
       kPlanShape},
      {"a digest of another state",
       {{"/after_content_sha256", std::string(64, 'a')}},
       QStringLiteral("PosFormatError: Native original mutation state digest differs")},
      {"a state that breaks its own rule",
       {{"/state/draft/total_minor", 2401}},
       QStringLiteral("PosFormatError: Native mutation payable exceeds fiscal bounds")},
      {"a state of revision 4 with its digest", {{"/state/revision", 4}}, kPlanDelta},
      {"a void that consumes",
       planWithChanges(planKind("order.void_item"),
                       {{"/inventory_consumptions/0", planConsumption(kPlanAllocation, 1)}}),
       kPlanDelta},
      {"a void that releases",
       planWithChanges(planKind("order.void_item"),
                       {{"/inventory_releases/0", planReservation(kPlanAllocation, 1)}}),
       kFiscalNoError},
      {"a cancellation that consumes",
       planWithChanges(planKind("order.cancel_unpaid"),
                       {{"/inventory_consumptions/0", planConsumption(kPlanAllocation, 1)}}),
       kPlanDelta},
      {"added items without consumptions", planKind("order.add_items"), kFiscalNoError},
      {"added items that consume",
       planWithChanges(planKind("order.add_items"),
                       {{"/inventory_consumptions/0", planConsumption(kPlanAllocation, 1)}}),
       kFiscalNoError},
      {"a cancellation releasing one allocation under both operations that hold it",
       {{"", readFiscalJson(kPlanCancellationReleasingOneAllocationTwice)}},
       kFiscalNoError},
  };
  // Hands the unchanged plan, the rows and the decoding step to the shared driver. The first row
  // has no changes and proves that the fixture itself is accepted, without which the refusals
  // below it would mean little.
  expectFiscalChangeCases(discountPlan(), cases, planFromChanged);
}

TEST(FiscalOriginalOrderMutationPlan, RefusesATextBeyondItsBudgetBeforeReadingIt) {
  const std::string text = fiscalOrderedJsonUtf8(discountPlan());
  // White space after a JSON value is allowed, so padding changes the size of the plan and nothing
  // else. The wanted size must not be below the length of the text, because the unsigned
  // subtraction would wrap around.
  const auto padded = [&](size_t bytes) {
    return QString::fromStdString(text + std::string(bytes - text.size(), ' '));
  };
  // The limit is inclusive: 4194304 bytes pass and one more does not. The accented letters make 2
  // x 2097153 = 4194306 bytes, though their number is about half the limit, so a count of
  // characters would let them through. The braces are refused for their size and the single brace
  // for its syntax, which shows that the size is looked at before the text is parsed.
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"4194304 bytes", padded(4194304), kFiscalNoError},
      {"4194305 bytes", padded(4194305), kPlanBounds},
      // Counted in UTF-8: two bytes for each of 2,097,153 characters, none of it JSON.
      {"4194306 bytes in 2097153 characters", QString(2097153, u'\u00e9'), kPlanBounds},
      {"4194305 bytes that are not JSON", QString(4194305, u'{'), kPlanBounds},
      {"a text that is not JSON", QStringLiteral("{"),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
  };
  for (const auto& c : cases) {
    // The row's name is attached to the message, since the texts of several megabytes say little
    // about which case failed.
    EXPECT_EQ(raised([&] { FiscalOriginalOrderMutationPlan::fromCore(c.text); }), c.expected)
        << c.name;
  }
}

TEST(FiscalOriginalOrderMutationPlan, KeepsItsTextAndBuildsItsStateOnce) {
  Json plan = discountPlan();
  // The type is switched because a discount may not carry consumptions. Plan and command change
  // together, and the state stays as it was, so the digest in the fixture still fits.
  plan["operation_type"] = "order.add_items";
  plan["command"]["operation_type"] = "order.add_items";
  // The allocation that sorts second is put first. If the decoder sorted the entries, the
  // comparisons by index below would fail.
  plan["inventory_consumptions"] =
      Json::array({planConsumption(kPlanOtherAllocation, 3), planConsumption(kPlanAllocation, 1)});
  // Indented and in the writer's order, not the canonical one: kept as it came.
  const QString text = QString::fromStdString(plan.dump(2));
  const FiscalOriginalOrderMutationPlan decoded = FiscalOriginalOrderMutationPlan::fromCore(text);
  // Compares the whole text, indentation and member order included. Writing the decoded plan out
  // again would lose both.
  EXPECT_EQ(decoded.planText(), text);
  EXPECT_EQ(decoded.state().contentDigest(),
            fiscalText(plan["after_content_sha256"].get<std::string>()));
  // The state is treated differently from the plan: its text is the canonical one, whatever form
  // it had inside the plan. That is also the text the digest above is taken from.
  EXPECT_EQ(decoded.state().stateTextUtf8(), fiscalCanonicalJsonUtf8(planState(), 4194304));
  // A state that comes out of a plan carries no result text and an empty list of earlier plan
  // digests; the plan has no members for either.
  EXPECT_TRUE(decoded.state().resultText().isEmpty());
  EXPECT_EQ(decoded.state().historyPlanDigests(), Json::array());
  const std::vector<FiscalInventoryConsumption> consumptions = decoded.inventoryConsumptions();
  // Stops the test here if the number is wrong, because the lines below index into the list.
  ASSERT_EQ(consumptions.size(), 2u);
  EXPECT_EQ(consumptions[0].toJson(), planConsumption(kPlanOtherAllocation, 3));
  EXPECT_EQ(consumptions[1].toJson(), planConsumption(kPlanAllocation, 1));
  // A copy answers alike.
  const FiscalOriginalOrderMutationPlan copy = decoded;
  // The copy has to give equal consumptions and an equal state text, whether or not the original
  // has been asked for them before, as it has been here.
  EXPECT_EQ(copy.inventoryConsumptions(), consumptions);
  EXPECT_EQ(copy.state().stateTextUtf8(), decoded.state().stateTextUtf8());
}

}  // namespace
}  // namespace pos::test
