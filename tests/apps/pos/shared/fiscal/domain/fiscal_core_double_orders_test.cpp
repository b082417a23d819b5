// The fiscal core double's original orders: a selection priced from a signed catalogue and an
// order's state rebuilt from its chain, both through the terminal's own decoders.
#include "tests/support/fiscal/fiscal_core_double_orders.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test {
namespace {

// A cancellation of the unpaid order, planned as the core would: nothing issued, stock released.
Json ordersCancelPlan(const Json&, const Json& command, const Json& before,
                      const QString& beforeDigest) {
  // The plan starts from a copy of the state before it, so whatever isn't reset below, such as the
  // roots with their line keys and fingerprints, carries over unchanged.
  Json after = before;
  // A plan moves the order on by exactly one revision: the creation state at 1 becomes 2, which
  // the replay test reads back.
  after["revision"] = before.at("revision").get<qint64>() + 1;
  after["status"] = "cancelled";
  // The loop takes references, so the zero lands in the copied state. The roots stay in the array
  // with nothing active rather than being removed.
  for (Json& root : after["roots"]) root["active_quantity"] = 0;
  for (const char* key : {"items", "packaging", "invoice_lines", "tax_summaries"}) {
    after["draft"][key] = Json::array();
  }
  // The totals have to fall to zero together with the lines and summaries emptied above, or the
  // draft would carry amounts with no line behind them.
  for (const char* key : {"subtotal_minor", "tax_minor", "total_minor"}) after["draft"][key] = 0;
  // Stock leaves the active list here and appears as the plan's releases below, which are read
  // from the untouched earlier state. For the fixture's order that is one entry of quantity 2.
  after["inventory_active"] = Json::array();
  // The digest of the new state is computed in this expression, so every change to it must come
  // earlier. The authorization fingerprint is taken from the first root, so the state passed in
  // must have at least one.
  return {{"version", 1},
          {"operation_key", command.at("operation_key")},
          {"operation_type", command.at("operation_type")},
          {"authorization_fingerprint", before.at("roots").at(0).at("authorization_fingerprint")},
          {"command", command},
          {"before_revision", before.at("revision")},
          {"before_content_sha256", fiscalUtf8(beforeDigest)},
          {"after_revision", after.at("revision")},
          {"after_content_sha256", fiscalUtf8(fiscalDoubleStateDigest(after))},
          {"state", after},
          {"inventory_consumptions", Json::array()},
          {"inventory_releases", before.at("inventory_active")}};
}

TEST(FiscalCoreDoubleOrders, PricesTheSelectionFromTheCatalogue) {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  // This one draft feeds all the checks below, so they describe a single answer of the double
  // after decoding.
  const FiscalCatalogOrderDraft draft = fixture.prepare(core);
  // The draft must accept the very selection it was priced from; the helper gives back the
  // no-error value when nothing was thrown.
  EXPECT_EQ(raised([&] { draft.verifySelection(fixture.selection); }), kFiscalNoError);
  // 2 x 12.50 with 10 % inside: 25.00 of which 22.73 taxable; the water untaxed.
  EXPECT_EQ(fiscalOrderedJsonUtf8(draft.facts()),
            R"({"document_type":"receipt","currency":"EUR","subtotal_minor":2673,)"
            R"("tax_minor":227,"total_minor":2900})");
  // Summaries come in ascending order of rate, the untaxed water first although it is the second
  // line. Their taxable amounts, 400 + 2273, make the subtotal of 2673 above, and adding the 227
  // of tax gives 2900.
  EXPECT_EQ(fiscalCanonicalJsonUtf8(draft.taxSummaries()),
            R"([{"currency":"EUR","tax_minor":0,"tax_rate_basis_points":0,)"
            R"("taxable_amount_minor":400},{"currency":"EUR","tax_minor":227,)"
            R"("tax_rate_basis_points":1000,"taxable_amount_minor":2273}])");
  EXPECT_EQ(fiscalOrderedJsonUtf8(draft.invoiceSnapshot()["lines"][0]),
            R"({"line_key":"L1","description":"Paella","quantity":"2","amount_minor":2500,)"
            R"("taxable_amount_minor":2273,"tax_minor":227,"tax_rate_basis_points":1000,)"
            R"("tax_treatment_code":"standard","currency":"EUR"})");
  // Two lines were ordered but one consumption comes back: the two paellas draw on the allocation
  // and the water adds no entry. The size is asserted first because the next check indexes the
  // list.
  ASSERT_EQ(draft.inventoryConsumptions().size(), 1u);
  EXPECT_EQ(draft.inventoryConsumptions()[0].toJson(),
            (Json{{"allocation_no", kOrdersAllocation}, {"quantity", 2}}));
  // The quote carries the SHA-256 of the catalogue text, which ties the prices to that exact text.
  // The canned draft with another digest is refused for breaking this link.
  EXPECT_EQ(draft.quote()["catalog_sha256"], fiscalUtf8(fiscalSha256Hex(fixture.catalogue)));
  ASSERT_EQ(core.callsOf(FiscalCoreOp::prepareOfflineOrder).size(), 1u);
  // The double records the arguments of its calls; the selection sits at index 4 and must arrive
  // unchanged.
  EXPECT_EQ(core.callsOf(FiscalCoreOp::prepareOfflineOrder)[0].arguments[4], fixture.selection);
}

TEST(FiscalCoreDoubleOrders, RefusesWhatItCannotPriceAndDecodesCannedDrafts) {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  // The selection and catalogue are the good ones here. The key set just lacks the one the grant
  // needs, so the refusal concerns the grant and not the pricing.
  EXPECT_EQ(raised([&] { fixture.prepare(core, fiscalTestTrustedKeys({"another-key"})); }),
            QStringLiteral("PosStateError: Offline fiscal grant rejected"));
  // Each bad selection gets a fixture of its own, because the first one is used again below for
  // the canned drafts and must keep its good selection.
  OrdersFixture unknown;
  unknown.selection["items"][1]["menu_item_id"] = 9;
  EXPECT_EQ(raised([&] { unknown.prepare(core); }),
            QStringLiteral("PosStateError: Fiscal core double: the selection names no catalogue "
                           "item"));
  OrdersFixture greedy;
  // The extra line asks for four more of item 3, which L1 already orders twice. Quantities count
  // together across lines, so 2 + 4 = 6 is held against the allocation, not 4.
  greedy.selection["items"].push_back(ordersLine("L3", 3, 4));
  EXPECT_EQ(raised([&] { greedy.prepare(core); }),
            QStringLiteral("PosStateError: Fiscal core double: the order exceeds its inventory "
                           "allocation"));

  // A canned answer meets the catalogue's digest like any other.
  const Json priced =
      fiscalDoubleOrderDraft(QString::fromStdString(fixture.catalogue), fixture.selection);
  // The scripted text replaces the double's own answer, yet it still passes through the decoder.
  // The draft must keep that text exactly, key order included.
  core.script(FiscalCoreOp::prepareOfflineOrder,
              FiscalCoreScript::canned(fiscalOrderedJson(priced)));
  EXPECT_EQ(fixture.prepare(core).draftText(), fiscalOrderedJson(priced));
  Json otherCatalogue = priced;
  // The replacement is still 64 hexadecimal digits, so it has the form of a SHA-256 digest and
  // fails for not matching the catalogue rather than for its shape.
  otherCatalogue["quote"]["catalog_sha256"] = std::string(64, 'd');
  core.script(FiscalCoreOp::prepareOfflineOrder,
              FiscalCoreScript::canned(fiscalOrderedJson(otherCatalogue)));
  // The kind of error tells who refused: the double's own refusals above are state errors naming
  // it, while this format error comes from decoding its answer.
  EXPECT_EQ(raised([&] { fixture.prepare(core); }),
            QStringLiteral("PosFormatError: Invalid native original order draft"));
}

TEST(FiscalCoreDoubleOrders, RebuildsTheCreationStateTheDraftPriced) {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  // The draft is priced separately from the chain, so it can serve below as the yardstick for the
  // state rebuilt from that chain.
  const FiscalCatalogOrderDraft draft = fixture.prepare(core);
  const FiscalOriginalOrderMutationState state =
      awaitTask(core.rebuildOfflineOrderMutationState(fixture.chain()));
  const Json values = state.values();
  EXPECT_EQ(values["revision"], 1);
  EXPECT_EQ(values["status"], "active");
  EXPECT_EQ(values["source_order_operation_key"], kOrdersCreateKey);
  // There is one root for each line of the selection, in the same order, so index 0 is L1.
  ASSERT_EQ(values["roots"].size(), 2u);
  // Both sides are put into canonical form, so the order in which the keys are written here
  // doesn't matter. A root keeps the original selection beside the active quantity, so a later
  // change can lower the second and leave the first as it was.
  EXPECT_EQ(fiscalCanonicalJsonUtf8(values["roots"][0]),
            fiscalCanonicalJsonUtf8(
                Json{{"active_quantity", 2},
                     {"authorization_fingerprint", fixture.facts.authorization.fingerprint},
                     {"catalog_sha256", fiscalUtf8(fiscalSha256Hex(fixture.catalogue))},
                     {"line_key", "L1"},
                     {"original_selection", ordersLine("L1", 3, 2)},
                     {"source_operation_key", kOrdersCreateKey}}));
  // The stored order's snapshots, as the creation took them from the draft, are the state's.
  EXPECT_EQ(raised([&] {
              draft.verifySnapshot(state.invoiceSnapshot(), state.facts(),
                                   state.draft()["tax_summaries"], state.taxRuleSnapshot());
            }),
            kFiscalNoError);
  // The cumulative list holds an allocation and its quantity, while the active list below also
  // names the operation that took the stock. Straight after creation both hold the same quantity
  // of 2.
  EXPECT_EQ(state.inventoryCumulative(),
            Json::array({Json{{"allocation_no", kOrdersAllocation}, {"quantity", 2}}}));
  EXPECT_EQ(state.inventoryActive(),
            Json::array({Json{{"allocation_no", kOrdersAllocation},
                              {"quantity", 2},
                              {"source_operation_key", kOrdersCreateKey}}}));
  // The creation itself adds no plan digest; entries appear once the chain has a history.
  EXPECT_EQ(state.historyPlanDigests(), Json::array());
  // The content digest can be worked out again from the state's values alone, which is what lets a
  // later command name the state it expects.
  EXPECT_EQ(state.contentDigest(), fiscalSnapshotFingerprint(values, 4194304));

  // The same chain gives the same state, on this double and on another.
  FiscalCoreDouble other(7);
  const FiscalOriginalOrderMutationState again =
      awaitTask(other.rebuildOfflineOrderMutationState(fixture.chain()));
  EXPECT_EQ(again.contentDigest(), state.contentDigest());
  EXPECT_EQ(again.resultText(), state.resultText());
}

TEST(FiscalCoreDoubleOrders, ReplaysTheHistoryThroughItsPlanner) {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  // The cancellation must name the digest of the state it acts on, so the chain is rebuilt once
  // without history to obtain it.
  const QString created =
      awaitTask(core.rebuildOfflineOrderMutationState(fixture.chain())).contentDigest();
  Json chain = fixture.chain();
  // The expected revision and digest describe the creation state. This entry holds the command and
  // not its result, which the planner has to supply during the rebuild.
  chain["history"].push_back(Json{{"operation_key", "op-cancel-2"},
                                  {"operation_type", "order.cancel_unpaid"},
                                  {"authority_index", 1},
                                  {"occurred_at_utc", "2025-01-01T10:05:00Z"},
                                  {"expected_revision", 1},
                                  {"expected_content_sha256", fiscalUtf8(created)}});
  // With the planner cleared the rebuild fails outright instead of skipping the history and
  // returning the creation state.
  core.orderMutationPlanner = nullptr;
  EXPECT_EQ(raised([&] { awaitTask(core.rebuildOfflineOrderMutationState(chain)); }),
            QStringLiteral("PosStateError: Fiscal core double: has no order mutation planner "
                           "for the chain's history"));

  // The list is declared before the planner that captures it by reference, and it keeps each plan
  // so the test can hash precisely what the rebuild was given.
  std::vector<Json> plans;
  core.orderMutationPlanner = [&plans](const Json& c, const Json& command, const Json& before,
                                       const QString& digest) {
    plans.push_back(ordersCancelPlan(c, command, before, digest));
    return plans.back();
  };
  const FiscalOriginalOrderMutationState state =
      awaitTask(core.rebuildOfflineOrderMutationState(chain));
  ASSERT_EQ(plans.size(), 1u);
  // The planner was handed the digest obtained earlier, so the replay started from the same
  // creation state.
  EXPECT_EQ(plans[0]["before_content_sha256"], fiscalUtf8(created));
  EXPECT_EQ(state.values()["status"], "cancelled");
  EXPECT_EQ(state.values()["revision"], 2);
  // The recorded digest covers the canonical text of the whole plan, with its command and
  // releases, and so differs from the content digest, which covers the state.
  EXPECT_EQ(state.historyPlanDigests(),
            Json::array({Json{{"operation_key", "op-cancel-2"},
                              {"plan_sha256", fiscalUtf8(fiscalSha256Hex(
                                                  fiscalCanonicalJsonUtf8(plans[0], 4194304)))}}}));
  // The plan's own state is the rebuilt one.
  const FiscalOriginalOrderMutationState fromPlan =
      FiscalOriginalOrderMutationState::fromPlan(plans[0]);
  EXPECT_EQ(fromPlan.contentDigest(), state.contentDigest());
  EXPECT_EQ(fromPlan.stateTextUtf8(), state.stateTextUtf8());
}

TEST(FiscalCoreDoubleOrders, ACannedStateGoesThroughTheDecoder) {
  FiscalCoreDouble core;
  core.script(FiscalCoreOp::rebuildOfflineOrderMutationState,
              FiscalCoreScript::canned(QStringLiteral("{}")));
  // The chain passed in is an empty object, yet the error concerns the answer's shape: the
  // scripted text is what gets judged here.
  EXPECT_EQ(raised([&] { awaitTask(core.rebuildOfflineOrderMutationState(Json::object())); }),
            QStringLiteral("PosFormatError: Invalid native original mutation shape"));
}

}  // namespace
}  // namespace pos::test
