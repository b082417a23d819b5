// The fiscal core double's changes of an original order: each kind planned against the state
// its chain rebuilds, decoded by the terminal's plan and met again when the chain is replayed.
#include "tests/support/fiscal/fiscal_core_double_mutations.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"

namespace pos::test {
namespace {

// The order as created: two paellas (EUR 25.00, 10 % inside) and a water (EUR 4.00, untaxed).
struct MutationsFixture {
  // Supplies the chain of the created order and the catalogue and authorization facts behind it.
  // Tests change copies of the chain, so the order stays as created.
  OrdersFixture order;
  FiscalCoreDouble core;
  QString created;

  MutationsFixture() {
    // Rebuilding the chain before any change gives the content digest of revision 1. The first
    // command on the order has to name it, or planning refuses the command.
    created = awaitTask(core.rebuildOfflineOrderMutationState(order.chain())).contentDigest();
  }

  // A command on revision `revision` of content `digest`, with its kind's members merged in.
  static Json command(const char* key, const char* type, qint64 revision, const QString& digest,
                      const Json& members) {
    // The envelope shared by the kinds of change. Revision and digest together name the state the
    // command was written against, and planning refuses it if either differs from what the chain
    // rebuilds.
    Json command{{"version", 1},
                 {"operation_key", key},
                 {"operation_type", type},
                 {"authority_index", 1},
                 {"occurred_at_utc", "2025-01-01T10:05:00Z"},
                 {"expected_revision", revision},
                 {"expected_content_sha256", fiscalUtf8(digest)},
                 {"reason", "Guest request"}};
    // Merged last, so a member with the name of one above would replace it.
    for (const auto& [name, value] : members.items()) command[name] = value;
    return command;
  }

  // Fits only the first change after creation. Once the history holds a command, the next one
  // needs revision 2 or later and the digest of the state rebuilt by then.
  Json onCreated(const char* key, const char* type, const Json& members) const {
    return command(key, type, 1, created, members);
  }

  // Planning does not record the command: a caller that wants to build on it appends it to the
  // chain's history itself. A refusal surfaces as an exception from awaitTask.
  FiscalOriginalOrderMutationPlan plan(const Json& chain, const Json& command) {
    return awaitTask(
        core.prepareOfflineOrderMutation(Json{{"chain", chain}, {"command", command}}));
  }
};

// A release names the operation that took the stock, the allocation it came from and the portions
// handed back.
Json mutationsRelease(qint64 quantity) {
  return {{"source_operation_key", kOrdersCreateKey},
          {"allocation_no", kOrdersAllocation},
          {"quantity", quantity}};
}

// The payable, its tax and the discount, one summary per rate, and the stock moved.
struct MutationsKindCase {
  const char* type;
  Json members;
  // Exact JSON text. The money members stand in the order in which the test assembles them, while
  // the summaries are canonical text with sorted names; a reordered literal would fail with the
  // same figures.
  const char* money;
  const char* summaries;
  Json consumptions;
  Json releases;
};

// Plans a kind on the created order and checks its figures, then appends the command to a copy of
// the chain and replays it. The replay must reach the planned state byte for byte, since later
// changes are planned on what the chain rebuilds and not on a stored plan.
TEST(FiscalCoreDoubleMutations, PlansEachKindAsItsReplayRebuildsIt) {
  MutationsFixture fixture;
  // Prices include tax, so at 10 % the tax is the gross divided by 11, rounded. Three paellas:
  // 3750 gives 341 of tax and 3409 taxable; with the untaxed 400 the subtotal is 3809. One paella:
  // 1250 gives 114 and 1136, subtotal 1536. Discounted by 290, the paellas bear 290 * 2500 / 2900
  // = 250 and the water 40: 2250 gives 205 and 2045, and with 360 the subtotal is 2405. The gift
  // takes the whole 2500 off and leaves a zero summary for its rate.
  const MutationsKindCase cases[] = {
      // A third paella: EUR 12.50 of which 11.36 taxable, one more portion consumed.
      {"order.add_items",
       {{"add_selection",
         {{"order_type", "takeaway"},
          {"lang_code", "es"},
          {"items", Json::array({ordersLine("L3", 3, 1)})}}}},
       R"({"subtotal_minor":3809,"tax_minor":341,"total_minor":4150,"discount_minor":null})",
       R"([{"currency":"EUR","tax_minor":0,"tax_rate_basis_points":0,"taxable_amount_minor":400},)"
       R"({"currency":"EUR","tax_minor":341,"tax_rate_basis_points":1000,)"
       R"("taxable_amount_minor":3409}])",
       Json::array({Json{{"allocation_no", kOrdersAllocation}, {"quantity", 1}}}),
       Json::array()},
      // One paella taken back: its portion released.
      {"order.void_item",
       {{"void_lines",
         Json::array({Json{
             {"source_operation_key", kOrdersCreateKey}, {"line_key", "L1"}, {"quantity", 1}}})}},
       R"({"subtotal_minor":1536,"tax_minor":114,"total_minor":1650,"discount_minor":null})",
       R"([{"currency":"EUR","tax_minor":0,"tax_rate_basis_points":0,"taxable_amount_minor":400},)"
       R"({"currency":"EUR","tax_minor":114,"tax_rate_basis_points":1000,)"
       R"("taxable_amount_minor":1136}])",
       Json::array(),
       Json::array({mutationsRelease(1)})},
      // Nothing left to pay and every portion back.
      {"order.cancel_unpaid", Json::object(),
       R"({"subtotal_minor":0,"tax_minor":0,"total_minor":0,"discount_minor":null})", "[]",
       Json::array(), Json::array({mutationsRelease(2)})},
      // EUR 2.90 off the whole order, shared 2.50 and 0.40 as the lines cost 25.00 and 4.00.
      {"order.discount",
       {{"discount",
         {{"discount_type", "fixed"}, {"amount_minor", 290}, {"rate_basis_points", 0}}}},
       R"({"subtotal_minor":2405,"tax_minor":205,"total_minor":2610,"discount_minor":290})",
       R"([{"currency":"EUR","tax_minor":0,"tax_rate_basis_points":0,"taxable_amount_minor":360},)"
       R"({"currency":"EUR","tax_minor":205,"tax_rate_basis_points":1000,)"
       R"("taxable_amount_minor":2045}])",
       Json::array(),
       Json::array()},
      // The paellas given away: only the water is paid.
      {"order.gift",
       {{"gift", {{"source_operation_key", kOrdersCreateKey}, {"line_key", "L1"}}}},
       R"({"subtotal_minor":400,"tax_minor":0,"total_minor":400,"discount_minor":2500})",
       R"([{"currency":"EUR","tax_minor":0,"tax_rate_basis_points":0,"taxable_amount_minor":400},)"
       R"({"currency":"EUR","tax_minor":0,"tax_rate_basis_points":1000,)"
       R"("taxable_amount_minor":0}])",
       Json::array(),
       Json::array()},
  };
  for (const MutationsKindCase& c : cases) {
    SCOPED_TRACE(c.type);
    // The same key can serve every case, because each one starts from the chain as created and no
    // earlier case's command is in it.
    const Json command = fixture.onCreated("op-change-2", c.type, c.members);
    const FiscalOriginalOrderMutationPlan plan = fixture.plan(fixture.order.chain(), command);
    const Json decoded = readFiscalJson(plan.planText());
    const Json state = plan.state().values();
    // A reference into state, which must therefore stay a named local for as long as draft is
    // read.
    const Json& draft = state["draft"];
    // The plan is canonical text: compared as such.
    EXPECT_EQ(fiscalCanonicalJsonUtf8(decoded["command"]), fiscalCanonicalJsonUtf8(command));
    EXPECT_EQ(decoded["before_content_sha256"], fiscalUtf8(fixture.created));
    EXPECT_EQ(state["revision"], 2);
    // An order without a discount may lack the member altogether; it is read as null so that both
    // forms give the same text.
    EXPECT_EQ(fiscalOrderedJsonUtf8(
                  Json{{"subtotal_minor", draft["subtotal_minor"]},
                       {"tax_minor", draft["tax_minor"]},
                       {"total_minor", draft["total_minor"]},
                       {"discount_minor", fiscalMemberOrNull(draft, "discount_minor")}}),
              c.money);
    EXPECT_EQ(fiscalCanonicalJsonUtf8(draft["tax_summaries"]), c.summaries);
    EXPECT_EQ(fiscalCanonicalJsonUtf8(decoded["inventory_consumptions"]),
              fiscalCanonicalJsonUtf8(c.consumptions));
    EXPECT_EQ(fiscalCanonicalJsonUtf8(decoded["inventory_releases"]),
              fiscalCanonicalJsonUtf8(c.releases));
    // Present when a discount or gift changed the prices. The adjustment then names the content it
    // was worked out on, here the order as created.
    if (draft.contains("pricing_adjustments")) {
      EXPECT_EQ(draft["pricing_basis_content_sha256"], fiscalUtf8(fixture.created));
    }

    Json chain = fixture.order.chain();
    // The history takes the command and not its plan; the replay has to work the change out again.
    chain["history"].push_back(command);
    const FiscalOriginalOrderMutationState rebuilt =
        awaitTask(fixture.core.rebuildOfflineOrderMutationState(chain));
    EXPECT_EQ(rebuilt.stateTextUtf8(), plan.state().stateTextUtf8());
    EXPECT_EQ(rebuilt.contentDigest(), plan.state().contentDigest());
    // The rebuilt state keeps a digest of each past plan's text. Any change in how a plan is
    // written out, even with equal figures, would break this match.
    EXPECT_EQ(rebuilt.historyPlanDigests()[0]["plan_sha256"],
              fiscalUtf8(fiscalSha256Hex(fiscalUtf8(plan.planText()))));

    // Another double over the same chain plans the same text.
    FiscalCoreDouble other(7);
    EXPECT_EQ(awaitTask(other.prepareOfflineOrderMutation(
                            Json{{"chain", fixture.order.chain()}, {"command", command}}))
                  .planText(),
              plan.planText());
  }
}

TEST(FiscalCoreDoubleMutations, AddedItemsCarryTheirCatalogueAndAuthorization) {
  MutationsFixture fixture;
  // Two waters are added, with a line key the created order does not use.
  const FiscalOriginalOrderMutationPlan plan =
      fixture.plan(fixture.order.chain(),
                   fixture.onCreated("op-add-2", "order.add_items",
                                     {{"add_selection",
                                       {{"order_type", "takeaway"},
                                        {"lang_code", "es"},
                                        {"items", Json::array({ordersLine("L3", 4, 2)})}}}}));
  const Json roots = plan.state().roots();
  // The created order's two lines and the added one. It is an ASSERT because roots[2] is read
  // next.
  ASSERT_EQ(roots.size(), 3u);
  // The new root comes last and names the adding command as its source, so later changes address
  // the line by that key together with L3. It also keeps the selection as ordered, apart from the
  // active quantity, which a void can lower.
  EXPECT_EQ(fiscalCanonicalJsonUtf8(roots[2]),
            fiscalCanonicalJsonUtf8(
                Json{{"active_quantity", 2},
                     {"authorization_fingerprint", fixture.order.facts.authorization.fingerprint},
                     {"catalog_sha256", fiscalUtf8(fiscalSha256Hex(fixture.order.catalogue))},
                     {"line_key", "L3"},
                     {"original_selection", ordersLine("L3", 4, 2)},
                     {"source_operation_key", "op-add-2"}}));
  // Water holds no stock: nothing consumed.
  EXPECT_TRUE(plan.inventoryConsumptions().empty());
  // The created 2900 plus two waters at 400 each.
  EXPECT_EQ(plan.state().draft()["total_minor"], 3700);
}

// Each change planned on the chain so far and appended to it, as the journal records them.
TEST(FiscalCoreDoubleMutations, ChangesFollowEachOtherOnTheChain) {
  MutationsFixture fixture;
  // The percentage is turned into an amount once and then kept: 10 % of 2900 is 290. After the
  // second water the total is 3300 - 290 = 3010, where a fresh 10 % would give 2970. The gift
  // removes 400, so 3300 - 400 - 290 = 2610. The void removes 1250, so 1650 - 290 = 1360.
  // Cancelling leaves 0.
  const struct {
    // Also the source key for lines the step adds. Line keys are unique only within their
    // operation: the gift's L1 under op-add-3 is the new water, while the void's L1 under the
    // creating key is the paella.
    const char* key;
    const char* type;
    Json members;
    qint64 total;
  } steps[] = {
      // 10 % off EUR 29.00.
      {"op-discount-2",
       "order.discount",
       {{"discount",
         {{"discount_type", "percentage"}, {"amount_minor", 0}, {"rate_basis_points", 1000}}}},
       2610},
      // Another water: the discount shared again over EUR 33.00.
      {"op-add-3",
       "order.add_items",
       {{"add_selection",
         {{"order_type", "takeaway"},
          {"lang_code", "es"},
          {"items", Json::array({ordersLine("L1", 4, 1)})}}}},
       3010},
      // The new water given away at its EUR 4.00: the discount goes back onto the rest.
      {"op-gift-4",
       "order.gift",
       {{"gift", {{"source_operation_key", "op-add-3"}, {"line_key", "L1"}}}},
       2610},
      // A paella taken back: the discount shared over EUR 16.50, the gift untouched.
      {"op-void-5",
       "order.void_item",
       {{"void_lines",
         Json::array({Json{
             {"source_operation_key", kOrdersCreateKey}, {"line_key", "L1"}, {"quantity", 1}}})}},
       1360},
      {"op-cancel-6", "order.cancel_unpaid", Json::object(), 0},
  };
  // The chain, the digest and the revision advance together after each step. If one lagged behind,
  // the next command would name a state the chain does not rebuild and would be refused.
  Json chain = fixture.order.chain();
  QString digest = fixture.created;
  qint64 revision = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    const Json command =
        MutationsFixture::command(step.key, step.type, revision, digest, step.members);
    // Planned before the command is appended, because the plan is made against the state the
    // command expects. Appended first, the command would already be part of that state.
    const FiscalOriginalOrderMutationPlan plan = fixture.plan(chain, command);
    EXPECT_EQ(plan.state().draft()["total_minor"], step.total);
    chain["history"].push_back(command);
    const FiscalOriginalOrderMutationState rebuilt =
        awaitTask(fixture.core.rebuildOfflineOrderMutationState(chain));
    EXPECT_EQ(rebuilt.stateTextUtf8(), plan.state().stateTextUtf8());
    // Taken from the replayed state, so the next command is tied to what the chain yields.
    digest = rebuilt.contentDigest();
    revision += 1;
  }
  // Revision 1 plus the five steps.
  EXPECT_EQ(revision, 6);
}

TEST(FiscalCoreDoubleMutations, RefusesWhatACoreWouldRefuse) {
  MutationsFixture fixture;
  const Json cancel = fixture.onCreated("op-cancel-2", "order.cancel_unpaid", Json::object());
  Json cancelled = fixture.order.chain();
  cancelled["history"].push_back(cancel);
  // The digest of the cancelled order at revision 2. Commands that name it pass the revision and
  // content check, so their refusal can only come from the cancellation.
  const QString afterCancel = fixture.plan(fixture.order.chain(), cancel).state().contentDigest();
  // Asks for three portions of a line that has two active.
  const Json voidTwo = Json{
      {"void_lines",
       Json::array({Json{
           {"source_operation_key", kOrdersCreateKey}, {"line_key", "L1"}, {"quantity", 3}}})}};
  const Json voidOne = Json{
      {"void_lines",
       Json::array({Json{
           {"source_operation_key", kOrdersCreateKey}, {"line_key", "L1"}, {"quantity", 1}}})}};
  Json voided = fixture.order.chain();
  // Leaves one active paella and brings the chain to revision 2, the starting point for the two
  // cases that use it.
  voided["history"].push_back(fixture.onCreated("op-void-2", "order.void_item", voidOne));
  // The expected text is the part after the prefix common to the double's own refusals. The second
  // void plans the first one again to get its digest; with a stale digest it would be refused for
  // its content before its quantity, 2 against the 1 left, was looked at.
  const struct {
    const char* name;
    Json chain;
    Json command;
    const char* expected;
  } cases[] = {
      {"a void above the active quantity", fixture.order.chain(),
       fixture.onCreated("op-void-2", "order.void_item", voidTwo),
       "a void exceeds the line's active quantity"},
      {"a command on an earlier revision", voided,
       MutationsFixture::command("op-void-3", "order.void_item", 1, fixture.created, voidOne),
       "the command names another revision or content of the order"},
      {"a second void above what the first left", voided,
       MutationsFixture::command(
           "op-void-3", "order.void_item", 2,
           fixture.plan(fixture.order.chain(), voided["history"][0]).state().contentDigest(),
           {{"void_lines", Json::array({Json{{"source_operation_key", kOrdersCreateKey},
                                             {"line_key", "L1"},
                                             {"quantity", 2}}})}}),
       "a void exceeds the line's active quantity"},
      {"a command on a later revision", fixture.order.chain(),
       MutationsFixture::command("op-cancel-2", "order.cancel_unpaid", 2, fixture.created,
                                 Json::object()),
       "the command names another revision or content of the order"},
      {"a command on another content", fixture.order.chain(),
       MutationsFixture::command("op-cancel-2", "order.cancel_unpaid", 1, QString(64, u'0'),
                                 Json::object()),
       "the command names another revision or content of the order"},
      {"a discount after the cancellation", cancelled,
       MutationsFixture::command(
           "op-discount-3", "order.discount", 2, afterCancel,
           {{"discount",
             {{"discount_type", "fixed"}, {"amount_minor", 100}, {"rate_basis_points", 0}}}}),
       "a cancelled order takes no further change"},
      {"a second cancellation", cancelled,
       MutationsFixture::command("op-cancel-3", "order.cancel_unpaid", 2, afterCancel,
                                 Json::object()),
       "a cancelled order takes no further change"},
  };
  for (const auto& c : cases) {
    // The replay of the chain and the check of the command happen in the same call, so a chain
    // that itself failed to rebuild would show up here with a different message.
    EXPECT_EQ(raised([&] { fixture.plan(c.chain, c.command); }),
              QStringLiteral("PosStateError: Fiscal core double: ") + QLatin1String(c.expected))
        << c.name;
  }
}

TEST(FiscalCoreDoubleMutations, ACannedPlanGoesThroughTheDecoder) {
  FiscalCoreDouble core;
  // An array is valid JSON but not the shape of a plan, so the error comes from the terminal's
  // decoder.
  core.script(FiscalCoreOp::prepareOfflineOrderMutation,
              FiscalCoreScript::canned(QStringLiteral("[]")));
  // The request can be empty because the canned answer takes the place of planning.
  EXPECT_EQ(raised([&] { awaitTask(core.prepareOfflineOrderMutation(Json::object())); }),
            QStringLiteral("PosFormatError: Invalid native original mutation shape"));
  // The script above was used up by the one call, so the next request reaches the planner. With
  // none set, the double reports that by name instead of calling an empty function.
  core.orderMutationPlanner = nullptr;
  EXPECT_EQ(raised([&] { awaitTask(core.prepareOfflineOrderMutation(Json::object())); }),
            QStringLiteral("PosStateError: Fiscal core double: has no order mutation planner"));
}

}  // namespace
}  // namespace pos::test
