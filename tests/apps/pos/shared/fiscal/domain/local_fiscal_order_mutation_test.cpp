// An original order's mutation state: built from the core's answer or a plan through one
// constructor and its checks in order, the pricing history inside its draft, the digests read
// only on demand, and the journal's payload limits and mutation times.
#include <QDateTime>
#include <QTimeZone>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// Digests are accepted only as 64 lower-case hexadecimal digits, so these two have the right shape
// without being the digest of anything. Using two different letters keeps a catalogue digest from
// being taken for an authorization fingerprint in a failure message.
const std::string kStateHashA(64, 'a');
const std::string kStateHashB(64, 'b');
const char* const kStateAllocation = "01J0000000000000000000A0C1";
// One key in three roles: it names the order's creating operation, the source of the first root
// and the source of the delivery. The delivery must carry the same key as the order; with
// kStateAddKey in its place it is refused.
const char* const kStateCreateKey = "op-create-1";
const char* const kStateAddKey = "op-add-2";

// The expected texts hold the error class, a colon and the message, so a row fails if the right
// rule raises the wrong class. Rows that share a text cannot tell which check refused, which is
// why many of them change several values to leave just one rule broken.
const QString kMutationShape =
    QStringLiteral("PosFormatError: Invalid native original mutation shape");
const QString kHash = QStringLiteral("PosFormatError: Native original mutation hash required");
// Covers a value of the wrong JSON type as well as one out of range: a revision given as text, an
// amount of -1, a zero where at least 1 is needed, and a payable above 9007199254740991.
const QString kNumber = QStringLiteral("PosFormatError: Invalid bounded original mutation number");
// The message after the class is empty. This is what comes back when a reference such as an order
// number or operation key is not a string; a string that breaks the reference rules gives
// kReference instead.
const QString kMutationType = QStringLiteral("PosTypeError: ");
// A stock quantity of 0 gives this text, for consumed and held stock alike, and not kNumber as a
// selected quantity of 0 does.
const QString kConsumption = QStringLiteral("PosFormatError: Invalid native inventory consumption");
const QString kContentState = QStringLiteral("PosFormatError: Invalid original content state");
// Only for revisions above 257. Revision 0 and a revision that is not a number stop earlier, with
// kNumber.
const QString kRevision =
    QStringLiteral("PosFormatError: Original mutation revision exceeds history bounds");
const QString kStateBounds =
    QStringLiteral("PosFormatError: Original mutation state exceeds bounds");
const QString kFiscalDraft = QStringLiteral("PosFormatError: Invalid native mutation fiscal draft");
const QString kDraftLines = QStringLiteral("PosFormatError: Invalid native mutation draft lines");
const QString kPayable =
    QStringLiteral("PosFormatError: Native mutation payable exceeds fiscal bounds");
const QString kDelivery = QStringLiteral("PosFormatError: Exact original order delivery required");
const QString kIncome = QStringLiteral("PosFormatError: Cancelled content must not issue income");
const QString kRoot = QStringLiteral("PosFormatError: Invalid original mutation root");
const QString kQuantities = QStringLiteral("PosFormatError: Original root quantities differ");
const QString kMutationDigest =
    QStringLiteral("PosFormatError: Native original mutation state digest differs");
const QString kCoverage =
    QStringLiteral("PosFormatError: Invalid original mutation digest coverage");
// Separate from kHistory: this one is for a discount total or a pricing basis that has no history
// beside it, while kHistory is for a history that is present but empty, null or too long for the
// revision.
const QString kProvenance = QStringLiteral("PosFormatError: Original pricing provenance missing");
const QString kHistory =
    QStringLiteral("PosFormatError: Bounded original pricing history required");
const QString kEvent = QStringLiteral("PosFormatError: Invalid original pricing event");
const QString kMutationRate = QStringLiteral("PosFormatError: Invalid original discount rate");
// Raised while the canonical text is written, before any rule looks at the state, and of class
// PosStateError, the class that resultOf catches.
const QString kMutationReal =
    QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
const QString kPricingLine = QStringLiteral("PosFormatError: Exact original pricing line required");

// The core's answer for an order of a created and an added unit, both held on one allocation
// that no consumption listed before names.
constexpr std::string_view kStateAnswerHoldingOneAllocationTwice = R"({
  "version": 1,
  "content_sha256": "bc803511f92374a3406cdcb89dfa2a1dab382b74d9c43641a80103d36eaea641",
  "state": {
    "version": 1, "order_no": "O-1", "bill_no": "B-1", "shift_no": "S-1",
    "source_order_operation_key": "op-create-1", "revision": 2, "status": "active",
    "roots": [
      {
        "source_operation_key": "op-create-1", "line_key": "L1",
        "catalog_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "authorization_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "original_selection": {"line_key": "L1", "quantity": 1}, "active_quantity": 1
      },
      {
        "source_operation_key": "op-add-2", "line_key": "L1",
        "catalog_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "authorization_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        "original_selection": {"line_key": "L1", "quantity": 1}, "active_quantity": 1
      }
    ],
    "draft": {
      "version": 1, "currency": "EUR", "tax_engine_version": "tax-v1",
      "tax_price_mode": "inclusive",
      "tax_policy_hash": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
      "items": [{"line_key": "L1", "quantity": 2}], "packaging": [],
      "invoice_lines": [{"line_key": "L1", "amount_minor": 2500}],
      "tax_summaries": [{"tax_rate_basis_points": 1000}], "subtotal_minor": 2273,
      "tax_minor": 227, "total_minor": 2500
    },
    "inventory_cumulative": [],
    "inventory_active": [
      {
        "source_operation_key": "op-create-1", "allocation_no": "01J0000000000000000000A0C1",
        "quantity": 1
      },
      {
        "source_operation_key": "op-add-2", "allocation_no": "01J0000000000000000000A0C1",
        "quantity": 1
      }
    ]
  },
  "history_plan_digests": [
    {
      "operation_key": "op-add-2",
      "plan_sha256": "1111111111111111111111111111111111111111111111111111111111111111"
    }
  ]
})";

// Builds one root that passes the checks as long as active lies between 0 and quantity and
// quantity between 1 and 99. The line key is written twice, on the root and in its selection,
// because the two must agree; a test that changes one must change the other or it gets kRoot for
// the mismatch.
Json stateRoot(const char* source, const std::string& lineKey, qint64 quantity, qint64 active) {
  return {
      {"source_operation_key", source},
      {"line_key", lineKey},
      {"catalog_sha256", kStateHashA},
      {"authorization_fingerprint", kStateHashB},
      {"original_selection", {{"line_key", lineKey}, {"menu_item_id", 3}, {"quantity", quantity}}},
      {"active_quantity", active}};
}

// The delivery check finds the fee through the key "fee:order:delivery", so the same helper makes
// both ordinary lines and the fee line.
Json stateInvoiceLine(const char* key, qint64 amount) {
  return {{"line_key", key}, {"amount_minor", amount}, {"currency", "EUR"}};
}

// Makes an event that is valid for the two pricing types used here: a discount gets its required
// type, a gift its required target. The extra fields cannot be shared, since a gift with a
// discount type is refused. Any other type comes back with the common five fields only.
Json pricingEvent(const char* key, const char* type) {
  Json event{{"operation_key", key},
             {"operation_type", type},
             {"authorization_fingerprint", kStateHashB},
             {"policy_source", {{"subject_type", "system_default"}, {"policy_version", "absent"}}},
             {"amount_minor", 100}};
  // The view makes this a comparison of characters; == on the two pointers would compare
  // addresses.
  if (std::string_view(type) == "order.discount") event["discount_type"] = "fixed";
  if (std::string_view(type) == "order.gift") {
    // The target needs the source as well as the line key, because the order in activeState has
    // two roots called L1 and only the source tells them apart.
    event["target"] = {{"source_operation_key", kStateCreateKey}, {"line_key", "L1"}};
  }
  return event;
}

// An active order at revision 3: created with L1, given a second L1 by another operation, then
// discounted; delivered for EUR 3.00 of its EUR 11.00; stock still held for both operations.
Json activeState() {
  // The figures depend on each other, so change them together. Subtotal 1000 plus tax 100 gives
  // the payable 1100; the fee line of 300 equals the delivery amount and stays below the payable;
  // the roots have 2 and 1 active, matching the 2 and 1 held and the 3 consumed. One pricing entry
  // fits revision 3, which allows two.
  return {
      {"version", 1},
      {"order_no", "O-1"},
      {"bill_no", "B-1"},
      {"shift_no", "S-1"},
      {"source_order_operation_key", kStateCreateKey},
      {"revision", 3},
      {"status", "active"},
      {"roots",
       Json::array({stateRoot(kStateCreateKey, "L1", 2, 2), stateRoot(kStateAddKey, "L1", 1, 1)})},
      {"draft",
       {{"version", 1},
        {"currency", "EUR"},
        {"tax_engine_version", "tax-v1"},
        {"tax_price_mode", "inclusive"},
        {"tax_policy_hash", std::string(64, 'e')},
        {"items", Json::array({Json{{"line_key", "L1"}}})},
        {"packaging", Json::array()},
        {"invoice_lines",
         Json::array({stateInvoiceLine("L1", 800), stateInvoiceLine("fee:order:delivery", 300)})},
        {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000}}})},
        {"subtotal_minor", 1000},
        {"tax_minor", 100},
        {"total_minor", 1100},
        {"delivery",
         {{"source_operation_key", kStateCreateKey},
          {"fulfillment_type", "merchant_delivery"},
          {"fee_mode", "fixed"},
          {"amount_minor", 300},
          {"currency", "EUR"}}},
        {"discount_minor", 100},
        {"pricing_basis_content_sha256", std::string(64, 'f')},
        {"pricing_adjustments", Json::array({pricingEvent("op-discount-3", "order.discount")})}}},
      {"inventory_cumulative",
       Json::array({Json{{"allocation_no", kStateAllocation}, {"quantity", 3}}})},
      {"inventory_active", Json::array({Json{{"source_operation_key", kStateCreateKey},
                                             {"allocation_no", kStateAllocation},
                                             {"quantity", 2}},
                                        Json{{"source_operation_key", kStateAddKey},
                                             {"allocation_no", kStateAllocation},
                                             {"quantity", 1}}})}};
}

// The same order cancelled before payment: nothing issued, no stock held.
Json cancelledState() {
  // Starts from the active order so that the identity, the roots' original selections and the
  // consumed stock stay as they were; only what a cancelled order may no longer carry is cleared
  // below.
  Json state = activeState();
  state["status"] = "cancelled";
  state["revision"] = 4;
  // Only the active quantity goes to 0. The selected quantities stay at 2 and 1, since a selection
  // of 0 is refused even on a cancelled order.
  for (Json& root : state["roots"]) root["active_quantity"] = 0;
  Json& draft = state["draft"];
  for (const char* key :
       {"delivery", "discount_minor", "pricing_basis_content_sha256", "pricing_adjustments"}) {
    // These keys are optional, so they are removed and not set to null: a pricing history that is
    // present but null is refused.
    draft.erase(key);
  }
  // These keys must stay in the draft. A draft without packaging, for example, fails on its shape,
  // so the lists are emptied and not erased.
  for (const char* key : {"items", "packaging", "invoice_lines", "tax_summaries"}) {
    draft[key] = Json::array();
  }
  // Zero for all three keeps the sum right: 0 plus 0 is 0.
  for (const char* key : {"subtotal_minor", "tax_minor", "total_minor"}) draft[key] = 0;
  state["inventory_active"] = Json::array();
  return state;
}

// One entry for each operation after the creating one: the added unit and the discount, which take
// the order from revision 1 to 3. The creating operation has no entry.
Json stateDigests() {
  return Json::array(
      {Json{{"operation_key", kStateAddKey}, {"plan_sha256", std::string(64, '1')}},
       Json{{"operation_key", "op-discount-3"}, {"plan_sha256", std::string(64, '2')}}});
}

// The core's answer for a state, digest included (a state the canonical writer refuses has
// none).
Json resultOf(const Json& state, const Json& digests = stateDigests()) {
  // Has the length and alphabet of a digest, so an answer for a state without canonical text still
  // passes the digest's shape check and the test reaches the error it is after.
  std::string digest(64, '0');
  try {
    // The digest is taken from the state as passed in, so a changed state still matches it and the
    // rules get their turn. With the digest of the unchanged state, the row would end in
    // kMutationDigest. The limit of 4194304 is the one used for canonical texts throughout these
    // tests.
    digest = fiscalUtf8(fiscalSnapshotFingerprint(state, 4194304));
  } catch (const PosStateError&) {
  }
  return {{"version", 1},
          {"content_sha256", digest},
          {"state", state},
          {"history_plan_digests", digests}};
}

// Written as it stands, reals included.
FiscalOriginalOrderMutationState stateFromCore(const Json& result) {
  // The plain dump keeps 1000.0 a real number in the text, so it is the class under test that
  // refuses it and not the helper that writes the answer.
  return FiscalOriginalOrderMutationState::fromCore(QString::fromStdString(result.dump()));
}

// Objects compare by their canonical text: a decoded state has its keys sorted.
std::string canonicalOf(const Json& value) { return fiscalCanonicalJsonUtf8(value, 4194304); }

// Runs each row on the state, its digest made after the change.
void expectStateCases(const Json& fixture, std::span<const FiscalChangeCase> cases) {
  // The answer is built inside the callback, after the row's changes, which is what gives each
  // changed state its own digest. Tests that need a digest that no longer fits call
  // expectFiscalChangeCases directly on the whole answer or plan.
  expectFiscalChangeCases(fixture, cases,
                          [](const Json& state) { stateFromCore(resultOf(state)); });
}

// The copies are identical, so a list made from an acceptable entry goes over a limit by its
// length alone.
Json entries(const Json& entry, size_t count) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(entry);
  return list;
}

// Sets the three amounts together because subtotal plus tax must equal the total. A row that
// changed one of them would fail on the sum before or instead of showing the limit it is about.
std::vector<FiscalJsonChange> draftAmounts(const Json& subtotal, const Json& tax,
                                           const Json& total) {
  return {{"/draft/subtotal_minor", subtotal},
          {"/draft/tax_minor", tax},
          {"/draft/total_minor", total}};
}

// Each row starts again from the active order and breaks one rule, with nearby values adjusted
// where a second rule would otherwise answer first. The state has eleven keys, none of them
// optional in the rows here, and the draft's own shape is checked apart from the state's.
TEST(FiscalOriginalOrderMutationState, ChecksTheStateInOrder) {
  // Some rows are balanced on purpose. A tax of -1 goes with a subtotal of 1101, so the sum is
  // still 1100 and only the sign is wrong. The largest payable is 9007199254740891 + 100 =
  // 9007199254740991, or 2^53 - 1; one more is refused. That row also passes with invoice lines
  // adding up to 1100: the payable is held against subtotal plus tax, not against the lines.
  const FiscalChangeCase cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"a twelfth key", {{"/note", 1}}, kMutationShape},
      {"no roots", {{"/roots", kFiscalJsonRemoved}}, kMutationShape},
      {"version 2", {{"/version", 2}}, kContentState},
      {"status open", {{"/status", "open"}}, kContentState},
      {"an order number with a space", {{"/order_no", "O 1"}}, kReference},
      {"a bill number of 101 characters", {{"/bill_no", std::string(101, 'b')}}, kReference},
      {"a shift number that is a number", {{"/shift_no", 7}}, kMutationType},
      {"revision 0", {{"/revision", 0}}, kNumber},
      {"revision as text", {{"/revision", "3"}}, kNumber},
      {"revision 257", {{"/revision", 257}}, kFiscalNoError},
      {"revision 258", {{"/revision", 258}}, kRevision},
      {"roots as an object", {{"/roots", Json::object()}}, kStateBounds},
      {"25701 active reservations",
       {{"/inventory_active", entries(activeState()["inventory_active"][0], 25701)}},
       kStateBounds},
      {"a draft that is a list", {{"/draft", Json::array()}}, kMutationShape},
      {"a draft with another key", {{"/draft/note", 1}}, kMutationShape},
      {"a draft without packaging", {{"/draft/packaging", kFiscalJsonRemoved}}, kMutationShape},
      {"a draft in dollars", {{"/draft/currency", "USD"}}, kFiscalDraft},
      {"gross prices", {{"/draft/tax_price_mode", "gross"}}, kFiscalDraft},
      {"exclusive prices", {{"/draft/tax_price_mode", "exclusive"}}, kFiscalNoError},
      {"an upper-case tax policy", {{"/draft/tax_policy_hash", std::string(64, 'E')}}, kHash},
      {"a tax policy of 63 digits", {{"/draft/tax_policy_hash", std::string(63, 'e')}}, kHash},
      {"a tax policy of 65 digits", {{"/draft/tax_policy_hash", std::string(65, 'e')}}, kHash},
      {"a tax policy that is a number", {{"/draft/tax_policy_hash", 1}}, kHash},
      {"101 items", {{"/draft/items", entries(Json::object(), 101)}}, kDraftLines},
      {"13 tax summaries", {{"/draft/tax_summaries", entries(Json::object(), 13)}}, kDraftLines},
      {"201 packaging lines", {{"/draft/packaging", entries(Json::object(), 201)}}, kDraftLines},
      {"the largest payable", draftAmounts(9007199254740891, 100, 9007199254740991),
       kFiscalNoError},
      {"a payable of 2^53", draftAmounts(9007199254740892, 100, 9007199254740992), kNumber},
      {"a tax of -1", draftAmounts(1101, -1, 1100), kNumber},
      // A real number never reaches the rules: the state's canonical text refuses it first.
      {"a subtotal as a real", draftAmounts(1000.0, 100, 1100), kMutationReal},
      {"a payable that does not add up", draftAmounts(999, 100, 1100), kPayable},
      {"a delivery with a sixth key", {{"/draft/delivery/note", 1}}, kMutationShape},
      {"a delivery of another order",
       {{"/draft/delivery/source_operation_key", kStateAddKey}},
       kDelivery},
      {"a delivery source that is a number",
       {{"/draft/delivery/source_operation_key", 5}},
       kMutationType},
      {"a delivery source with a space",
       {{"/draft/delivery/source_operation_key", "op 1"}},
       kReference},
      {"a delivery by courier", {{"/draft/delivery/fulfillment_type", "courier"}}, kDelivery},
      {"a fee by distance", {{"/draft/delivery/fee_mode", "distance"}}, kDelivery},
      {"a fee of -1", {{"/draft/delivery/amount_minor", -1}}, kNumber},
      {"a fee above the payable",
       {{"/draft/delivery/amount_minor", 1101}, {"/draft/invoice_lines/1/amount_minor", 1101}},
       kDelivery},
      {"a fee line of another amount", {{"/draft/invoice_lines/1/amount_minor", 301}}, kDelivery},
      {"two delivery fee lines",
       {{"/draft/invoice_lines/2", stateInvoiceLine("fee:order:delivery", 300)}},
       kDelivery},
      {"no delivery fee line", {{"/draft/invoice_lines/1/line_key", "L2"}}, kDelivery},
      {"an active state with nothing to pay",
       {{"/draft/delivery", kFiscalJsonRemoved},
        {"/draft/subtotal_minor", 0},
        {"/draft/tax_minor", 0},
        {"/draft/total_minor", 0}},
       kIncome},
      {"an active state without tax summaries", {{"/draft/tax_summaries", Json::array()}}, kIncome},
  };
  // In the last rows the order of the checks matters. With nothing to pay, the delivery is removed
  // first, because its fee of 300 would exceed a payable of 0 and give kDelivery before the income
  // rule is reached. The fee of 1101 is likewise set on both the delivery and its line, so that
  // only the comparison with 1100 can fail.
  expectStateCases(activeState(), cases);
}

// A root is identified by its source operation and line key together. The fixture has L1 under two
// sources and passes; giving the second root the first one's source makes the pair repeat and is
// refused.
TEST(FiscalOriginalOrderMutationState, ChecksEachRootAndTheStock) {
  // One byte per character, so this sits exactly on the limit and one more k goes over it.
  const std::string ascii128(128, 'k');
  // Shows that the limit counts UTF-8 bytes and not characters: 64 letters of two bytes make 128
  // bytes and pass, while 65 make 130 and are refused although 65 characters are far below 128.
  const std::string accented64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "\xC3\xA9";  // é, two bytes
    return text;
  }();
  // Changes the root and its selection together. If only the root's key changed, the mismatch
  // would give the same kRoot and the row would say nothing about the key itself.
  const auto lineKey = [](const std::string& key) {
    return std::vector<FiscalJsonChange>{{"/roots/0/line_key", key},
                                         {"/roots/0/original_selection/line_key", key}};
  };
  // Quantities run from 1 to 99 for what was selected and from 0 up to that for what is active.
  // Selecting 100 with 1 active breaks only the upper limit; 3 active of 2 selected breaks only
  // the comparison. Both give kQuantities, while 0 selected and -1 active are refused earlier as
  // numbers.
  const FiscalChangeCase cases[] = {
      {"one line key under two sources", {}, kFiscalNoError},
      {"a root repeated", {{"/roots/1/source_operation_key", kStateCreateKey}}, kRoot},
      {"a root with a seventh key", {{"/roots/0/note", 1}}, kMutationShape},
      {"a source of 101 characters",
       {{"/roots/0/source_operation_key", std::string(101, 's')}},
       kReference},
      {"a source that is a number", {{"/roots/0/source_operation_key", 1}}, kMutationType},
      {"a line key of 128 characters", lineKey(ascii128), kFiscalNoError},
      {"a line key of 129 characters", lineKey(ascii128 + "k"), kRoot},
      {"a line key of 128 bytes in 64 characters", lineKey(accented64), kFiscalNoError},
      {"a line key of 130 bytes in 65 characters", lineKey(accented64 + "\xC3\xA9"), kRoot},
      {"a line key with a tab", lineKey("L\t1"), kRoot},
      {"a line key with a trailing space", lineKey("L1 "), kRoot},
      {"a line key with a leading no-break space", lineKey("\xC2\xA0L1"), kRoot},
      {"an empty line key", lineKey(""), kRoot},
      {"a line key that is a number", {{"/roots/0/line_key", 1}}, kRoot},
      {"a selection of another line", {{"/roots/0/original_selection/line_key", "L2"}}, kRoot},
      {"a selection that is a list", {{"/roots/0/original_selection", Json::array()}}, kRoot},
      {"an upper-case catalogue digest",
       {{"/roots/0/catalog_sha256", std::string(64, 'A')}},
       kHash},
      {"no authorization fingerprint", {{"/roots/0/authorization_fingerprint", nullptr}}, kHash},
      {"an active quantity of -1", {{"/roots/0/active_quantity", -1}}, kNumber},
      {"a selected quantity of 0", {{"/roots/0/original_selection/quantity", 0}}, kNumber},
      {"a selected quantity of 99",
       {{"/roots/0/original_selection/quantity", 99}, {"/roots/0/active_quantity", 99}},
       kFiscalNoError},
      {"a selected quantity of 100",
       {{"/roots/0/original_selection/quantity", 100}, {"/roots/0/active_quantity", 1}},
       kQuantities},
      {"more active than selected", {{"/roots/0/active_quantity", 3}}, kQuantities},
      {"consumed stock of quantity 0", {{"/inventory_cumulative/0/quantity", 0}}, kConsumption},
      {"held stock of quantity 0", {{"/inventory_active/0/quantity", 0}}, kConsumption},
      {"held stock under a source of 101 characters",
       {{"/inventory_active/0/source_operation_key", std::string(101, 's')}},
       kReference},
      {"held stock without its allocation",
       {{"/inventory_active/0/allocation_no", kFiscalJsonRemoved}},
       kMutationShape},
  };
  // Run on the active order, since a cancelled one needs all its roots at 0 and could not show the
  // limits on active quantities.
  expectStateCases(activeState(), cases);
}

// The fixture itself is the first row, so the later ones each put back a single thing that an
// active order may have and a cancelled one may not.
TEST(FiscalOriginalOrderMutationState, ACancelledStateIssuesNothing) {
  // The tax summary and the packaging line are empty objects: their presence is enough to be
  // refused. The delivery row sets both the fee and its line to 0, so the delivery checks pass
  // against the payable of 0 and the refusal comes from the income rule. A root with 1 of 2 active
  // would be fine on an active order and gives kQuantities here.
  const FiscalChangeCase cases[] = {
      {"cancelled with every root at 0", {}, kFiscalNoError},
      {"one root still active", {{"/roots/0/active_quantity", 1}}, kQuantities},
      {"a tax summary left", {{"/draft/tax_summaries", Json::array({Json::object()})}}, kIncome},
      {"a packaging line left", {{"/draft/packaging", Json::array({Json::object()})}}, kIncome},
      {"stock still held", {{"/inventory_active", activeState()["inventory_active"]}}, kIncome},
      {"a delivery left",
       {{"/draft/delivery", activeState()["draft"]["delivery"]},
        {"/draft/invoice_lines", Json::array({stateInvoiceLine("fee:order:delivery", 0)})},
        {"/draft/delivery/amount_minor", 0}},
       kIncome},
  };
  expectStateCases(cancelledState(), cases);
}

// A history may hold at most one entry fewer than the revision, as the creating operation is not a
// pricing event: two entries pass at revision 3, three do not, and at revision 1 even one is too
// many. When the key is present the list must not be empty.
TEST(FiscalOriginalOrderMutationState, ChecksThePricingHistoryAgainstTheRevision) {
  // Points at the rate inside the first entry. The fixture's fixed discount has no such field, so
  // rows put in the percentage event, or a gift, before using it.
  const std::string rates = "/draft/pricing_adjustments/0/rate_basis_points";
  // A percentage needs a rate, in basis points from 1 to 10000. The event sits on the upper limit,
  // 100 percent, so the row with 10001 is one step past it and gets kMutationRate, whereas 0 and
  // null fail as numbers.
  const Json percentage = [] {
    Json event = pricingEvent("op-discount-3", "order.discount");
    event["discount_type"] = "percentage";
    event["rate_basis_points"] = 10000;
    return event;
  }();
  // A rounding discount passes with neither a rate nor a target, unlike a percentage, which needs
  // the rate, and a gift, which needs the target.
  const Json rounding = [] {
    Json event = pricingEvent("op-discount-3", "order.discount");
    event["discount_type"] = "rounding";
    return event;
  }();
  // Changes within a row apply in order: gift rows first replace entry 0 by a valid gift and then
  // spoil it, and a third entry can only follow the second. Absent and null are not the same for a
  // target: without the key the event is refused as kEvent, with null the target is read and fails
  // on its shape. For a discount type both give kEvent.
  const FiscalChangeCase cases[] = {
      {"a discount with its provenance", {}, kFiscalNoError},
      {"no pricing fields",
       {{"/draft/discount_minor", kFiscalJsonRemoved},
        {"/draft/pricing_basis_content_sha256", kFiscalJsonRemoved},
        {"/draft/pricing_adjustments", kFiscalJsonRemoved}},
       kFiscalNoError},
      {"a discount total alone",
       {{"/draft/pricing_basis_content_sha256", kFiscalJsonRemoved},
        {"/draft/pricing_adjustments", kFiscalJsonRemoved}},
       kProvenance},
      {"a pricing basis alone",
       {{"/draft/discount_minor", kFiscalJsonRemoved},
        {"/draft/pricing_adjustments", kFiscalJsonRemoved}},
       kProvenance},
      {"a history alone",
       {{"/draft/discount_minor", kFiscalJsonRemoved},
        {"/draft/pricing_basis_content_sha256", kFiscalJsonRemoved}},
       kFiscalNoError},
      {"a discount total of 0", {{"/draft/discount_minor", 0}}, kNumber},
      {"an upper-case pricing basis",
       {{"/draft/pricing_basis_content_sha256", std::string(64, 'F')}},
       kHash},
      {"two entries at revision 3",
       {{"/draft/pricing_adjustments/1", pricingEvent("op-gift-4", "order.gift")}},
       kFiscalNoError},
      {"three entries at revision 3",
       {{"/draft/pricing_adjustments/1", pricingEvent("op-gift-4", "order.gift")},
        {"/draft/pricing_adjustments/2", pricingEvent("op-gift-5", "order.gift")}},
       kHistory},
      {"one entry at revision 1", {{"/revision", 1}}, kHistory},
      {"an empty history", {{"/draft/pricing_adjustments", Json::array()}}, kHistory},
      {"a null history", {{"/draft/pricing_adjustments", nullptr}}, kHistory},
      {"an entry that is a list",
       {{"/draft/pricing_adjustments/0", Json::array()}},
       kMutationShape},
      {"an entry with another key", {{"/draft/pricing_adjustments/0/note", 1}}, kMutationShape},
      {"an entry without its policy",
       {{"/draft/pricing_adjustments/0/policy_source", kFiscalJsonRemoved}},
       kMutationShape},
      {"an operation key that is a number",
       {{"/draft/pricing_adjustments/0/operation_key", 3}},
       kMutationType},
      {"an operation key of 101 characters",
       {{"/draft/pricing_adjustments/0/operation_key", std::string(101, 'o')}},
       kReference},
      {"an upper-case authorization",
       {{"/draft/pricing_adjustments/0/authorization_fingerprint", std::string(64, 'B')}},
       kHash},
      {"a policy of another shape",
       {{"/draft/pricing_adjustments/0/policy_source", Json::object()}},
       QStringLiteral("PosFormatError: Invalid original cashier policy shape")},
      {"a staff policy without its version",
       {{"/draft/pricing_adjustments/0/policy_source/subject_type", "staff"}},
       QStringLiteral("PosFormatError: Exact original cashier policy source required")},
      {"an amount of 0", {{"/draft/pricing_adjustments/0/amount_minor", 0}}, kNumber},
      {"one operation key twice",
       {{"/draft/pricing_adjustments/1", pricingEvent("op-discount-3", "order.gift")}},
       kEvent},
      {"a void among the pricing",
       {{"/draft/pricing_adjustments/0/operation_type", "order.void_item"}},
       kEvent},
      {"a discount without type",
       {{"/draft/pricing_adjustments/0/discount_type", kFiscalJsonRemoved}},
       kEvent},
      {"a discount of a null type",
       {{"/draft/pricing_adjustments/0/discount_type", nullptr}},
       kEvent},
      {"a discount of another type",
       {{"/draft/pricing_adjustments/0/discount_type", "coupon"}},
       kEvent},
      {"a rounding discount without target",
       {{"/draft/pricing_adjustments/0", rounding}},
       kFiscalNoError},
      {"a percentage of 10000", {{"/draft/pricing_adjustments/0", percentage}}, kFiscalNoError},
      {"a percentage of 10001",
       {{"/draft/pricing_adjustments/0", percentage}, {rates, 10001}},
       kMutationRate},
      {"a percentage of 0", {{"/draft/pricing_adjustments/0", percentage}, {rates, 0}}, kNumber},
      {"a null rate", {{"/draft/pricing_adjustments/0", percentage}, {rates, nullptr}}, kNumber},
      {"a gift with its target",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")}},
       kFiscalNoError},
      {"a gift with a rate",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")}, {rates, 100}},
       kEvent},
      {"a gift with a discount type",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/discount_type", "fixed"}},
       kEvent},
      {"a gift without target",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target", kFiscalJsonRemoved}},
       kEvent},
      {"a gift with a null target",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target", nullptr}},
       kMutationShape},
      {"a target with a third key",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target/quantity", 1}},
       kMutationShape},
      {"a target source with a space",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target/source_operation_key", "op 1"}},
       kReference},
      {"a target line with a trailing space",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target/line_key", "L1 "}},
       kPricingLine},
      {"a target line that is a number",
       {{"/draft/pricing_adjustments/0", pricingEvent("op-gift-3", "order.gift")},
        {"/draft/pricing_adjustments/0/target/line_key", 1}},
       kPricingLine},
  };
  // The fixture's discount_minor and pricing basis stay in place for the rows about single
  // entries, so these get past the provenance check and fail on the entry itself.
  expectStateCases(activeState(), cases);
}

// Covers the envelope around the state: its size, its four keys, its version and the agreement
// between the state and its digest.
TEST(FiscalOriginalOrderMutationState, DecodesTheCoreAnswerAndItsDigest) {
  const Json result = resultOf(activeState());
  const std::string text = fiscalOrderedJsonUtf8(result);
  // Trailing spaces are legal after a JSON value, so the padding changes the size and nothing
  // else. The subtraction is unsigned: bytes must not be smaller than the text.
  const auto padded = [&](size_t bytes) {
    return QString::fromStdString(text + std::string(bytes - text.size(), ' '));
  };
  // Exactly 4 MiB is still accepted, and decoded in full; the next check adds a single byte.
  EXPECT_EQ(raised([&] { FiscalOriginalOrderMutationState::fromCore(padded(4194304)); }),
            kFiscalNoError);
  // The size is judged before the text is parsed. The string of accented letters that follows is
  // not JSON at all, yet it is refused for its 4194306 bytes and not as malformed.
  EXPECT_EQ(raised([&] { FiscalOriginalOrderMutationState::fromCore(padded(4194305)); }),
            QStringLiteral("PosFormatError: Native mutation result exceeds bounds"));
  // Counted in UTF-8: two bytes for each of 2,097,153 characters.
  EXPECT_EQ(
      raised([&] { FiscalOriginalOrderMutationState::fromCore(QString(2097153, u'\u00e9')); }),
      QStringLiteral("PosFormatError: Native mutation result exceeds bounds"));

  // These rows do not renew the digest, so a changed order number no longer fits it. The real
  // number is reported ahead of the digest, because the canonical text has to exist before it can
  // be hashed. The last row replaces the whole answer through the empty pointer and brings a
  // digest written out in advance, so it also pins the canonical text itself.
  const FiscalChangeCase cases[] = {
      {"the answer", {}, kFiscalNoError},
      {"a fifth key", {{"/note", 1}}, kMutationShape},
      {"no digests", {{"/history_plan_digests", kFiscalJsonRemoved}}, kMutationShape},
      {"version 2",
       {{"/version", 2}},
       QStringLiteral("PosFormatError: Native mutation version differs")},
      {"an upper-case digest", {{"/content_sha256", std::string(64, 'A')}}, kHash},
      // The digest is still the one of O-1.
      {"a state one character off its digest", {{"/state/order_no", "O-2"}}, kMutationDigest},
      {"a digest of another state", {{"/content_sha256", std::string(64, 'a')}}, kMutationDigest},
      {"a state with a real number",
       {{"/state/revision", 3.5}},
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"stock of one allocation held under two operations",
       {{"", readFiscalJson(kStateAnswerHoldingOneAllocationTwice)}},
       kFiscalNoError},
  };
  // Uses the general helper, not expectStateCases, since that one would wrap the whole answer as
  // if it were a state and give it a fresh digest.
  expectFiscalChangeCases(result, cases, [](const Json& value) { stateFromCore(value); });
  // An incomplete text comes back as a fiscal format error, not as an exception of the JSON
  // library.
  EXPECT_EQ(raised([&] { FiscalOriginalOrderMutationState::fromCore(QStringLiteral("{")); }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
}

// Two texts are kept: the answer as received and the state in canonical form. The getters read
// from these, so what a caller does with a returned value has no effect on the state.
TEST(FiscalOriginalOrderMutationState, KeepsItsTextsAndDecodesEachGetterAnew) {
  const QString resultText = fiscalOrderedJson(resultOf(activeState()));
  const FiscalOriginalOrderMutationState state =
      FiscalOriginalOrderMutationState::fromCore(resultText);
  // Returned character for character, in the key order of the answer and not in the sorted one.
  EXPECT_EQ(state.resultText(), resultText);
  EXPECT_EQ(state.stateText(), fiscalCanonicalJson(activeState(), 4194304));
  // Shows the sorting: activeState begins with version, but the canonical text begins with
  // bill_no, followed by draft.
  EXPECT_TRUE(state.stateText().startsWith(QStringLiteral(R"({"bill_no":"B-1","draft":{)")));
  // Ties the digest to the bytes of the stored text. Anyone holding the text can recompute it
  // without decoding the state.
  EXPECT_EQ(state.contentDigest(), fiscalSha256Hex(state.stateTextUtf8()));
  EXPECT_EQ(canonicalOf(state.values()), canonicalOf(activeState()));
  // Spoils the returned copy; the next call must still give the total of 1100.
  Json draft = state.draft();
  draft["total_minor"] = 1;
  EXPECT_EQ(canonicalOf(state.draft()), canonicalOf(activeState()["draft"]));
  // Compared as ordered text, so the order of the keys is fixed as well. The document type is not
  // in the draft but added by the getter; the amounts and the currency come from it.
  EXPECT_EQ(fiscalOrderedJsonUtf8(state.facts()),
            R"({"document_type":"receipt","currency":"EUR","subtotal_minor":1000,)"
            R"("tax_minor":100,"total_minor":1100})");
  // The keys are renamed on the way out: tax_price_mode becomes price_tax_mode and
  // tax_engine_version becomes engine_version.
  EXPECT_EQ(fiscalOrderedJsonUtf8(state.taxRuleSnapshot()),
            R"({"price_tax_mode":"inclusive","engine_version":"tax-v1"})");
  // The invoice lines go out unchanged inside an envelope with a version of its own.
  EXPECT_EQ(canonicalOf(state.invoiceSnapshot()),
            canonicalOf(Json{{"version", 1}, {"lines", activeState()["draft"]["invoice_lines"]}}));
  EXPECT_EQ(canonicalOf(state.roots()), canonicalOf(activeState()["roots"]));
  EXPECT_EQ(canonicalOf(state.inventoryCumulative()),
            canonicalOf(activeState()["inventory_cumulative"]));
  EXPECT_EQ(canonicalOf(state.inventoryActive()), canonicalOf(activeState()["inventory_active"]));
  // The digests come from the answer, beside the state and outside the hashed text. They can be
  // compared without canonicalOf, as their two keys are already in sorted order.
  EXPECT_EQ(state.historyPlanDigests(), stateDigests());
}

// Reading the digests is what checks them. An error in them therefore surfaces at
// historyPlanDigests and not at fromCore, so callers must expect that getter to throw.
TEST(FiscalOriginalOrderMutationState, ChecksTheDigestsOnlyWhenRead) {
  const Json digest = stateDigests()[0];
  // The count is limited to 256, which goes with the highest revision of 257: one creating
  // operation and 256 after it. An empty list passes at revision 3 too, so the number is bounded
  // here but not matched to the revision. Null is no list and gets the same error as a list that
  // is too long.
  const FiscalChangeCase cases[] = {
      {"one per mutation", {}, kFiscalNoError},
      {"none", {{"", Json::array()}}, kFiscalNoError},
      {"256", {{"", entries(digest, 256)}}, kFiscalNoError},
      {"257", {{"", entries(digest, 257)}}, kCoverage},
      {"null", {{"", nullptr}}, kCoverage},
      {"an entry with a third key", {{"/0/note", 1}}, kMutationShape},
      {"an operation key with a space", {{"/0/operation_key", "op 2"}}, kReference},
      {"an operation key that is a number", {{"/0/operation_key", 2}}, kMutationType},
      {"an upper-case plan digest", {{"/0/plan_sha256", std::string(64, 'A')}}, kHash},
  };
  for (const FiscalChangeCase& c : cases) {
    Json digests = stateDigests();
    for (const FiscalJsonChange& change : c.changes) {
      // An empty pointer stands for the whole list, which lets rows swap it for null or for a list
      // of another length; other pointers change one value inside it.
      digests = change.pointer.empty() ? change.value : fiscalJsonChanged(digests, change);
    }
    // Built without error whatever the digests hold.
    const FiscalOriginalOrderMutationState state = stateFromCore(resultOf(activeState(), digests));
    // Only the getter runs inside raised. An error thrown while building would escape and fail the
    // test, which is how the rule about reading late is held.
    EXPECT_EQ(raised([&] { state.historyPlanDigests(); }), c.expected) << c.label;
  }
}

// A plan goes through the same digest comparison and state rules as an answer, but brings no
// answer text and no digests.
TEST(FiscalOriginalOrderMutationState, BuildsFromAPlanWithoutDigests) {
  // The digest belongs to the state beside it, taken from the same canonical text that the class
  // will write, so the plan is consistent before the rows below change it.
  const Json plan{
      {"version", 1},
      {"after_revision", 3},
      {"after_content_sha256", fiscalUtf8(fiscalSnapshotFingerprint(activeState(), 4194304))},
      {"state", activeState()}};
  const FiscalOriginalOrderMutationState state = FiscalOriginalOrderMutationState::fromPlan(plan);
  // There is no answer to hand back, so the text is empty; the digests likewise read as an empty
  // list and do not throw.
  EXPECT_TRUE(state.resultText().isEmpty());
  EXPECT_EQ(state.historyPlanDigests(), Json::array());
  EXPECT_EQ(state.stateText(), fiscalCanonicalJson(activeState(), 4194304));
  // The same state from the core has the same text and digest.
  const FiscalOriginalOrderMutationState core = stateFromCore(resultOf(activeState()));
  // Text and digest depend on the state alone. A state planned locally can therefore be compared
  // with the one the core returns by digest.
  EXPECT_EQ(state.contentDigest(), core.contentDigest());
  EXPECT_EQ(state.stateTextUtf8(), core.stateTextUtf8());

  // The checks run in a fixed order: the digest's shape, then its agreement with the state, then
  // the rules. The row with revision 258 renews the digest to get as far as the rules. Without a
  // state, the digest no longer fits and kMutationDigest comes before any complaint about the
  // shape.
  const FiscalChangeCase cases[] = {
      {"the plan", {}, kFiscalNoError},
      {"no digest", {{"/after_content_sha256", kFiscalJsonRemoved}}, kHash},
      {"a digest of another state",
       {{"/after_content_sha256", std::string(64, 'a')}},
       kMutationDigest},
      {"a state that breaks a rule",
       {{"/state/revision", 258},
        {"/after_content_sha256", fiscalUtf8(fiscalSnapshotFingerprint(
                                      fiscalJsonChanged(activeState(), {"/revision", 258})))}},
       kRevision},
      {"no state", {{"/state", kFiscalJsonRemoved}}, kMutationDigest},
  };
  expectFiscalChangeCases(
      plan, cases, [](const Json& value) { FiscalOriginalOrderMutationState::fromPlan(value); });
  // A plan that is not an object is a type error and does not reach the digest checks.
  EXPECT_EQ(raised([] { FiscalOriginalOrderMutationState::fromPlan(Json::array()); }),
            kMutationType);
}

// Limits are in bytes: 8 MiB for the operations that change an existing order's content or
// pricing, 512 KiB for a fiscal replacement, 256 KiB for applying a prepayment and 96 KiB for the
// rest.
TEST(OriginalOrderMutationHelpers, PayloadLimitsByOperationType) {
  // The last two rows show that the type is matched exactly, case included, and that an unknown or
  // empty type is not refused but gets the smallest limit. A new operation with larger payloads
  // needs an entry of its own.
  const std::pair<const char*, qint64> cases[] = {
      {"order.add_items", 8388608},
      {"order.void_item", 8388608},
      {"order.cancel_unpaid", 8388608},
      {"order.discount", 8388608},
      {"order.gift", 8388608},
      {"fiscal.replace", 524288},
      {"prepayment.apply", 262144},
      {"order.create", 98304},
      {"ORDER.GIFT", 98304},
      {"", 98304},
  };
  for (const auto& [type, bytes] : cases) {
    EXPECT_EQ(originalBusinessPayloadLimit(QString::fromLatin1(type)), bytes) << type;
  }
}

// The time is written without trailing zeros in the fraction, and without a fraction for whole
// seconds. What cannot be written exactly in this form is refused, not rounded.
TEST(OriginalOrderMutationHelpers, WritesAMutationTimeInWholeMilliseconds) {
  // QDateTime stops at milliseconds, so single microseconds are passed separately and added after
  // the conversion.
  const auto utcAt = [](int hour, int minute, int second, int millisecond, qint64 micros = 0) {
    const QDateTime at(QDate(2025, 3, 1), QTime(hour, minute, second, millisecond),
                       QTimeZone::utc());
    // Milliseconds since the epoch times 1000 gives the microseconds that the instant is built
    // from.
    return FiscalInstant::utc(at.toMSecsSinceEpoch() * 1000 + micros);
  };
  const QString refused =
      QStringLiteral("PosFormatError: Original mutation requires UTC milliseconds");
  // One expected column serves both outcomes, the written time or the error. 120 ms becomes .12
  // and 100 ms becomes .1, but 5 ms keeps its leading zeros as .005. The local instant holds the
  // same number of microseconds as an accepted UTC one, so only its kind is refused. The last
  // value is midnight on 1 January 10000, the first moment whose year needs five digits.
  const struct {
    const char* name;
    FiscalInstant instant;
    QString expected;
  } cases[] = {
      {"whole seconds", utcAt(10, 20, 30, 0), QStringLiteral("2025-03-01T10:20:30Z")},
      {"120 ms", utcAt(10, 20, 30, 120), QStringLiteral("2025-03-01T10:20:30.12Z")},
      {"5 ms", utcAt(10, 20, 30, 5), QStringLiteral("2025-03-01T10:20:30.005Z")},
      {"100 ms", utcAt(12, 0, 0, 100), QStringLiteral("2025-03-01T12:00:00.1Z")},
      {"999 ms", utcAt(23, 59, 59, 999), QStringLiteral("2025-03-01T23:59:59.999Z")},
      {"one microsecond past", utcAt(10, 20, 30, 120, 1), refused},
      {"a local instant", FiscalInstant::local(utcAt(10, 20, 30, 120).microsecondsSinceEpoch()),
       refused},
      {"the year 10000", FiscalInstant::utc(253402300800000000), refused},
  };
  for (const auto& c : cases) {
    QString written;
    const QString error = raised([&] { written = originalMutationUtc(c.instant); });
    // When the call throws, written is still empty, so the error is compared in its place; a row
    // that expects a time then shows the error text on failure.
    EXPECT_EQ(error == kFiscalNoError ? written : error, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pos::test
