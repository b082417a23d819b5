// Orders created offline from the signed catalogue and then readied and picked up, over a real
// file with the fiscal core double: the order, bill, journal and queue rows as written, replays
// under the same key, every refusal leaving the database as it was, and the fulfilled-time
// invoice facts.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The text repositoryOutcome yields for an act that finishes without an exception. The refusal
// table also branches on it: a case with this outcome must have left one order row, and a case
// with another outcome must have left the database unchanged.
const QString kCatalogOk = QStringLiteral("ok");
// Expected when the operation key is already stored and a replay changes its selection, context,
// shift, application version or order number. The stored order is neither updated nor returned in
// that case.
const QString kCatalogOtherFacts =
    QStringLiteral("PosStateError: Original priced order belongs to different facts");
// Expected when the arguments do not fit together or an application version has a bad form: 41
// characters, a trailing space, or a selection whose order type or language is not that of the
// context.
const QString kCatalogPrerequisites =
    QStringLiteral("PosStateError: Original priced order prerequisites differ");

// The arguments of one creation; by default the takeaway order O-1 in shift S-1.
struct CatalogCall {
  QString appVersion = QStringLiteral("1.0.0");
  QString billNo = QStringLiteral("B-1");
  FiscalCatalogContext context = stockContext();
  QString operationKey = QStringLiteral("op-create-O-1");
  QString orderNo = QStringLiteral("O-1");
  Json selection = catalogSelection();
  QString shiftNo = QStringLiteral("S-1");

  // Starts from the shared selection and replaces only its version and items, so the language and
  // order type stay those of the default takeaway context. The items are copied into the result,
  // so the argument need not outlive the call.
  static Json catalogSelection(const Json& items = OrderMutationWorld::selection().at("items")) {
    Json chosen = OrderMutationWorld::selection();
    chosen["version"] = 1;
    chosen["items"] = items;
    return chosen;
  }
};

// Water only, `count` lines of one bottle each.
Json catalogWaterLines(int count) {
  // Line keys run W1, W2 and so on, so no two lines share a key. One line of water gives a total
  // of 400 with no tax, which the refusal table uses to show that zero tax is accepted as long as
  // the payable is positive.
  Json items = Json::array();
  for (int i = 1; i <= count; ++i) {
    items.push_back(ordersLine(("W" + std::to_string(i)).c_str(), 4, 1));
  }
  return items;
}

// One real database with its fiscal core double, and short calls for the acts under test. Each act
// builds a new repository over the same fixture, so a later step finds an earlier one only through
// what was stored. The clock lives in the fixture's world and moves on with every create, ready
// and pickup, which is why the expected instants depend on how many calls a test made before.
struct CatalogWorld {
  BusinessJournalFixture f;

  // `plainShift` false: no shift yet (a test opens one through its journal row). `menu`: the
  // context the grant signs its menu for.
  explicit CatalogWorld(bool plainShift = true, const FiscalCatalogContext& menu = stockContext())
      : f({}, std::nullopt, menu) {
    // The plain shift takes no journal sequence, so the first order created after it gets sequence
    // 1. A test that needs the shift itself confirmed passes false and calls confirmedShift
    // instead.
    if (plainShift) f.openShift();
  }

  POSBusinessOrder create(const CatalogCall& call = {}) {
    // The clock moves before the act, also for a replay or a call that ends in a refusal. The
    // first creation is therefore dated one second after the start, at 00:00:01, and a refused
    // call still uses up a second.
    f.world().core->clock().advance(1000);
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.catalogOrderCreation().createOrderFromCatalog(
        f.scope(), call.appVersion, call.billNo, call.context, call.operationKey, call.orderNo,
        OfflineOrderSelection(call.selection), call.shiftNo));
  }
  // Runs the creation for its outcome alone and drops the returned order. An exception becomes its
  // type and message as one text, which lets the tables compare refusals as strings.
  QString outcome(const CatalogCall& call = {}) {
    return repositoryOutcome([&] { create(call); });
  }
  // Counts how often the core was asked to price an order. A test takes the count before and after
  // a call; an equal count shows that the call was answered or refused without the core.
  size_t pricings() { return f.world().core->callsOf(FiscalCoreOp::prepareOfflineOrder).size(); }
  // The holds on the signed stock as text. The first entry ends in the consumed and the allocated
  // quantity, so it reads "2/5" after two of five paellas were sold.
  std::vector<std::string> stock() { return holdsOf(f.world()); }

  // The source is the operation key of the creation, not the order number. The defaults fit the
  // default creation, so a test names keys only when it wants a second step or another order.
  POSBusinessOperation ready(const QString& key = QStringLiteral("op-ready-O-1"),
                             const QString& source = QStringLiteral("op-create-O-1")) {
    f.world().core->clock().advance(1000);
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.orderFulfillment().markOriginalOrderReady(f.scope(), key, source));
  }
  // Needs both the key of the ready step and that of the creation, because the act checks that the
  // ready step belongs to this very order. Passing the ready key of another order is one of the
  // refused cases.
  POSBusinessOperation pickup(const QString& key = QStringLiteral("op-pickup-O-1"),
                              const QString& readyKey = QStringLiteral("op-ready-O-1"),
                              const QString& source = QStringLiteral("op-create-O-1")) {
    f.world().core->clock().advance(1000);
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.orderFulfillment().completeOriginalOrderPickup(f.scope(), key, readyKey, source));
  }
  // Only reads, so it leaves the clock alone and does not shift the instants of later steps.
  // Before the pick-up is recorded it ends in a POSOriginalDependencyPending exception, which
  // catalogPendingOutcome catches.
  Json invoiceFacts(const QString& orderNo = QStringLiteral("O-1")) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.orderFulfillment().originalFulfilledInvoiceFacts(f.scope(), orderNo));
  }
  // The test's view of an order the act created, for the fixture's senders.
  MutationOrder created(const QString& orderNo = QStringLiteral("O-1")) {
    // Rebuilt from the journal row instead of being kept from the creation, so the senders work on
    // what was stored. It relies on the naming used here: "O-1" gives bill "B-1" by swapping the
    // first letter, and the key "op-create-O-1". An order created under other names is not found
    // this way. Only the fields set here are filled.
    MutationOrder order;
    order.orderNo = fiscalUtf8(orderNo);
    order.billNo = "B" + order.orderNo.substr(1);
    order.shiftNo = kJournalShift;
    order.createKey = "op-create-" + order.orderNo;
    order.create = f.row(fiscalText(order.createKey));
    order.createFacts = readFiscalJson(order.create.payloadJson).at("facts");
    return order;
  }
};

// The core's draft of the default selection with `edit` applied, as the core's answer.
FiscalCoreScript catalogCannedDraft(CatalogWorld& w, const TestFunction<void(Json&)>& edit) {
  // The draft comes from the double itself, over this world's own catalogue, so apart from the
  // edit it is what the core would have answered. A refusal can then be put down to the edited
  // part. The script has to be set on the same world whose catalogue was used.
  Json draft =
      fiscalDoubleOrderDraft(QString::fromStdString(w.f.orders.catalogue), CatalogCall().selection);
  edit(draft);
  return FiscalCoreScript::canned(fiscalCanonicalJson(draft, 1 << 20));
}

// `count` invoice lines, each small enough for 200 to fit the journal's budgets; the amounts stay
// the draft's.
TestFunction<void(Json&)> catalogRepeatedLines(size_t count) {
  // Captures the count by value because the returned function runs after this one has ended. Only
  // the invoice lines are replaced; totals and tax stay, so 200 and 201 lines differ in nothing
  // but their number.
  return [count](Json& draft) {
    Json lines = Json::array();
    for (size_t i = 0; i < count; ++i) lines.push_back(Json{{"n", i}});
    draft["invoice_lines"] = lines;
  };
}

// A draft that asks nothing: every amount of it and of its quote's tax block zero.
void catalogZeroPayable(Json& draft) {
  // The draft and the tax block of its quote are zeroed together so that they still agree with
  // each other. The refusal then comes from the payable itself and not from a mismatch between the
  // two.
  for (const char* key : {"total_minor", "subtotal_minor", "tax_minor"}) draft[key] = 0;
  for (const char* key : {"total_minor", "taxable_minor", "tax_minor"}) {
    draft["quote"]["tax"][key] = 0;
  }
}

// The command fingerprint as the order's pricing source must carry it.
QString catalogCommandFingerprint(const CatalogWorld& w, const CatalogCall& call) {
  // Covers the scope and every argument of the call. A change in any one of them gives another
  // fingerprint, so a stored order can be told from a request that reuses its key for something
  // else. The selection and the context go in whole, not as digests.
  return fiscalSnapshotFingerprint(Json{{"scope", w.f.scope().toJson()},
                                        {"operation_key", fiscalUtf8(call.operationKey)},
                                        {"order_no", fiscalUtf8(call.orderNo)},
                                        {"bill_no", fiscalUtf8(call.billNo)},
                                        {"selection", call.selection},
                                        {"context", call.context.toJson()},
                                        {"shift_no", fiscalUtf8(call.shiftNo)},
                                        {"app_version", fiscalUtf8(call.appVersion)}});
}

// Sorted, so the comparison does not depend on the order in which the object keeps its members.
// Comparing the full list also catches an extra member, which reading single members with at()
// would miss.
std::vector<std::string> catalogKeys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Follows one creation through everything it must leave behind: the journal row and its facts, the
// returned order, the bill, the queue item and the stock. The amounts and fingerprints are worked
// out here independently where possible, so a change of the stored form shows up as a failure.
TEST(CatalogOrderCreation, WritesTheOrderBillOperationSyncActionAndStock) {
  CatalogWorld w;
  const std::vector<std::string> stockBefore = w.stock();
  const CatalogCall call;
  const POSBusinessOrder order = w.create(call);

  const POSBusinessOperation row = w.f.row(call.operationKey);
  const Json body = readFiscalJson(row.payloadJson);
  const Json& facts = body.at("facts");
  EXPECT_EQ(row.operationType, QStringLiteral("order.create"));
  EXPECT_EQ(row.operationSequence, 1);
  EXPECT_EQ(row.status, QStringLiteral("pending_final_ingestion"));
  EXPECT_EQ(
      catalogKeys(facts),
      (std::vector<std::string>{"bill_no", "facts", "invoice_snapshot", "order_no", "order_type",
                                "rule_snapshot_reference", "source_order_snapshot",
                                "tax_rule_snapshot", "tax_summaries"}));
  // The fingerprint is taken over the scope, the operation type and the facts. The instant and the
  // issue time stand beside the facts in the body and do not enter it.
  EXPECT_EQ(row.requestFingerprint,
            LocalBusinessFrame::fingerprint(w.f.scope(), QStringLiteral("order.create"), facts));
  // The creation carries the issue time of its instant.
  EXPECT_TRUE(body.at("issue_time_snapshot").is_string());
  EXPECT_EQ(body.at("occurred_at_utc"), "2025-01-01T00:00:01.000Z");

  // Paella twice at EUR 12.50 with 10 % tax included, water at EUR 4.00 without tax.
  const Json& amounts = facts.at("facts");
  // The paellas come to 2 x 1250 = 2500 with tax inside: 2500 x 10 / 110 = 227.27, kept as 227,
  // which leaves 2273 net. Water adds 400 without tax, so the subtotal is 2273 + 400 = 2673 and
  // the total 2673 + 227 = 2900.
  EXPECT_EQ(amounts.at("document_type"), "receipt");
  EXPECT_EQ(amounts.at("currency"), "EUR");
  EXPECT_EQ(amounts.at("total_minor"), 2900);
  EXPECT_EQ(amounts.at("tax_minor"), 227);
  EXPECT_EQ(amounts.at("subtotal_minor"), 2673);
  EXPECT_EQ(facts.at("invoice_snapshot").at("version"), 1);
  EXPECT_EQ(facts.at("invoice_snapshot").at("lines").size(), 2u);

  const Json& snapshot = facts.at("source_order_snapshot");
  EXPECT_EQ(catalogKeys(snapshot),
            (std::vector<std::string>{"app_version", "pricing_source", "selection", "shift_no"}));
  // The expected selection takes the same way through canonical text and back as the stored one,
  // so the two are compared as read values and not as the test happened to build them.
  EXPECT_EQ(snapshot.at("selection"), readFiscalJson(fiscalCanonicalJson(call.selection)));
  EXPECT_EQ(snapshot.at("shift_no"), "S-1");
  EXPECT_EQ(snapshot.at("app_version"), "1.0.0");
  const Json& pricing = snapshot.at("pricing_source");
  // The digest of the signed catalogue ties the parts together: it stands in the pricing source,
  // it is needed to decode the stored draft, and it forms the rule reference of both the facts and
  // the order row.
  const QString sha = fiscalSha256Hex(w.f.orders.catalogue);
  EXPECT_EQ(catalogKeys(pricing),
            (std::vector<std::string>{"authorization_no", "catalog_sha256", "catalog_version",
                                      "command_fingerprint", "context", "draft_json", "version"}));
  EXPECT_EQ(pricing.at("version"), 1);
  EXPECT_EQ(pricing.at("command_fingerprint"), fiscalUtf8(catalogCommandFingerprint(w, call)));
  EXPECT_EQ(pricing.at("authorization_no"), w.f.world().facts.authorization.authorizationNo);
  EXPECT_EQ(pricing.at("catalog_sha256"), fiscalUtf8(sha));
  EXPECT_EQ(pricing.at("context"), Json({{"lang_code", "es"}, {"order_type", "takeaway"}}));
  // The draft is stored as text inside the pricing source. Decoding it again with the catalogue's
  // digest shows that the kept text is still a complete core answer, and gives the values the
  // catalogue version and tax rules are checked against.
  const FiscalCatalogOrderDraft draft = FiscalCatalogOrderDraft::fromCore(
      fiscalText(pricing.at("draft_json").get<std::string>()), sha);
  EXPECT_EQ(pricing.at("catalog_version"), draft.quote().at("catalog_version"));
  EXPECT_EQ(facts.at("rule_snapshot_reference"), "catalog-v1:" + fiscalUtf8(sha));
  EXPECT_EQ(fiscalCanonicalJson(facts.at("tax_rule_snapshot")),
            fiscalCanonicalJson(draft.taxRuleSnapshot()));

  EXPECT_EQ(order.scopeKey, w.f.scope().scopeKey());
  EXPECT_EQ(order.orderNo, QStringLiteral("O-1"));
  EXPECT_EQ(order.staffNo, QStringLiteral("S001"));
  EXPECT_EQ(order.status, QStringLiteral("open"));
  EXPECT_EQ(order.version, 1);
  EXPECT_EQ(order.orderType, QStringLiteral("takeaway"));
  EXPECT_EQ(order.ruleSnapshotReference, QStringLiteral("catalog-v1:") + sha);
  EXPECT_EQ(order.currency, QStringLiteral("EUR"));
  EXPECT_EQ(order.totalMinor, 2900);
  EXPECT_EQ(order.taxMinor, 227);
  EXPECT_EQ(order.createdAtMillis, row.occurredAtMillis);
  // The order row keeps five parts of the journal facts in canonical form, so the comparison is
  // one of exact text. Order number, bill number, order type and rule reference are not among
  // them; the order type and rule reference are checked as fields of their own above.
  EXPECT_EQ(order.fiscalDraftJson,
            fiscalCanonicalJson(Json{{"facts", amounts},
                                     {"tax_rule_snapshot", facts.at("tax_rule_snapshot")},
                                     {"source_order_snapshot", snapshot},
                                     {"tax_summaries", facts.at("tax_summaries")},
                                     {"invoice_snapshot", facts.at("invoice_snapshot")}}));
  // One text for the whole row: the bill opens at version 1 with the full total asked, and nothing
  // paid or refunded yet.
  EXPECT_EQ(w.f.world().text(QStringLiteral(
                "SELECT bill_no || ' ' || order_no || ' ' || status || ' ' || version || ' ' || "
                "currency || ' ' || total_minor || ' ' || paid_minor || ' ' || refunded_minor "
                "FROM pos_business_bills")),
            QStringLiteral("B-1 O-1 open 1 EUR 2900 0 0"));

  const auto queued = w.f.world().select(
      QStringLiteral("SELECT dedupe_key, entity_type, entity_id, payload_json, priority FROM "
                     "pos_local_queue_items"));
  // Stops the test when the count is wrong, since front() on an empty result would be undefined
  // behaviour.
  ASSERT_EQ(queued.size(), 1u);
  const auto cell = [&](int i) { return std::get<QString>(queued.front().at(i)); };
  // The key that keeps the queue item unique is made from the scope key, the operation key and the
  // request fingerprint. The payload below carries the scope as an object instead, and no facts:
  // the item names the journal row by its operation key.
  EXPECT_EQ(cell(0), QStringLiteral("sync_action:fiscal.order.source:original-order-v1:") +
                         fiscalSnapshotFingerprint(
                             Json{{"scope", fiscalUtf8(w.f.scope().scopeKey())},
                                  {"operation_key", "op-create-O-1"},
                                  {"request_fingerprint", fiscalUtf8(row.requestFingerprint)}}));
  EXPECT_EQ(cell(1), QStringLiteral("local_order"));
  EXPECT_EQ(cell(2), QStringLiteral("op-create-O-1"));
  EXPECT_EQ(cell(3), fiscalCanonicalJson(Json{{"action_type", "fiscal.order.source"},
                                              {"scope", w.f.scope().toJson()},
                                              {"operation_key", "op-create-O-1"}}));
  EXPECT_EQ(std::get<qint64>(queued.front().at(4)), 20);

  // Two paellas of the five signed came off the stock.
  EXPECT_NE(w.stock(), stockBefore);
  // Compares the last three characters only, the consumed and allocated quantities. The order's
  // two paellas turn them into "2/5"; the water is not what this entry counts.
  EXPECT_EQ(w.stock().front().substr(w.stock().front().size() - 3), "2/5");

  // The landed reader proves the row the act wrote.
  LocalBusinessRepository frame = w.f.business();
  EXPECT_EQ(
      awaitTask(frame.orderSynchronization().sourceOrderOperation(w.f.scope(), call.operationKey))
          .operationKey,
      call.operationKey);
}

// Sends the stored request once more, then the same key with one argument changed at a time. The
// first gives back the stored order, the others are refused, and in no case may the database
// change or the core be asked for a price.
TEST(CatalogOrderCreation, AReplayAnswersFromTheStoredOrderWithoutTheCore) {
  CatalogWorld w;
  const POSBusinessOrder created = w.create();
  // Taken after the first creation, so it includes that order. Everything below is measured
  // against this state, including the changed calls.
  const QString before = w.f.contents();
  const size_t pricings = w.pricings();
  const POSBusinessOrder again = w.create();
  EXPECT_EQ(again.fiscalDraftJson, created.fiscalDraftJson);
  // The replay ran a second later by the clock, so an equal creation time shows that the answer
  // comes from the stored row and was not dated anew.
  EXPECT_EQ(again.createdAtMillis, created.createdAtMillis);
  EXPECT_EQ(w.f.contents(), before);
  EXPECT_EQ(w.pricings(), pricings);

  // Each change starts from the default call, which on its own would be an accepted replay. The
  // refusal is therefore caused by the one argument that was changed.
  struct Case {
    const char* name;
    TestFunction<void(CatalogCall&)> change;
    QString outcome;
  };
  const Case cases[] = {
      {"another selection",
       [](CatalogCall& c) {
         c.selection = CatalogCall::catalogSelection(Json::array({ordersLine("L1", 3, 1)}));
       },
       kCatalogOtherFacts},
      {"another context",
       [](CatalogCall& c) {
         // Order type and language stay those of the selection, so the call passes the check that
         // the two fit together and is refused only when compared with the stored order.
         c.context = FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"), 0, 2);
       },
       kCatalogOtherFacts},
      {"another shift", [](CatalogCall& c) { c.shiftNo = QStringLiteral("S-2"); },
       kCatalogOtherFacts},
      {"another application version",
       [](CatalogCall& c) { c.appVersion = QStringLiteral("1.0.1"); }, kCatalogOtherFacts},
      {"another order number", [](CatalogCall& c) { c.orderNo = QStringLiteral("O-2"); },
       kCatalogOtherFacts},
      // Refused before the key is looked up.
      {"a selection in another language", [](CatalogCall& c) { c.selection["lang_code"] = "en"; },
       kCatalogPrerequisites},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogCall call;
    c.change(call);
    // Compared as std::string so that a failing case prints both messages as readable text.
    EXPECT_EQ(w.outcome(call).toStdString(), c.outcome.toStdString());
    EXPECT_EQ(w.f.contents(), before);
    EXPECT_EQ(w.pricings(), pricings);
  }
}

// Bounds are tested from both sides where the table can do so: 40 and 41 characters, 200 and 201
// invoice lines, no tax and no payable. Each case gets its own database, so a accepted one cannot
// use up stock or keys for the next.
TEST(CatalogOrderCreation, RefusesWhatItCannotCreateAndWritesNothing) {
  // A case can change the call, the world, or neither. An empty function is skipped by the loop,
  // which tests it before calling.
  struct Case {
    const char* name;
    TestFunction<void(CatalogCall&)> change;
    TestFunction<void(CatalogWorld&)> arrange;
    QString outcome;
  };
  const Case cases[] = {
      {"an application version of 40 characters",
       [](CatalogCall& c) { c.appVersion = QString(40, u'9'); },
       {},
       kCatalogOk},
      {"an application version of 41 characters",
       [](CatalogCall& c) { c.appVersion = QString(41, u'9'); },
       {},
       kCatalogPrerequisites},
      {"an application version with a trailing space",
       [](CatalogCall& c) { c.appVersion = QStringLiteral("1.0.0 "); },
       {},
       kCatalogPrerequisites},
      {"a selection of another order type",
       [](CatalogCall& c) { c.selection["order_type"] = "dine_in"; },
       {},
       kCatalogPrerequisites},
      {"a malformed order number",
       [](CatalogCall& c) { c.orderNo = QStringLiteral("O 1"); },
       {},
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an invalid context",
       [](CatalogCall& c) {
         // The upper-case language also differs from the selection's "es", yet the answer is the
         // context's own format error. The form of the context is judged before it is compared
         // with the selection.
         c.context = FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("ES"));
       },
       {},
       QStringLiteral("PosFormatError: Invalid original fiscal menu selection")},
      {"a new delivery",
       [](CatalogCall& c) {
         // Context and selection both move to delivery, so they agree and the missing address is
         // what remains to refuse. This answer also comes ahead of the one about a menu that was
         // not signed, although the grant here covers takeaway only.
         c.context = FiscalCatalogContext(QStringLiteral("delivery"), QStringLiteral("es"));
         c.selection["order_type"] = "delivery";
       },
       {},
       QStringLiteral("PosStateError: A new delivery requires its exact original address")},
      {"a context the grant signed no menu for",
       [](CatalogCall& c) {
         // Both sides change together here too; with the context alone changed, the call would
         // stop at the check that selection and context fit.
         c.context = FiscalCatalogContext(QStringLiteral("dine_in"), QStringLiteral("es"));
         c.selection["order_type"] = "dine_in";
       },
       {},
       QStringLiteral("PosStateError: Original signed menu context is unavailable")},
      {"a closed shift",
       {},
       [](CatalogWorld& w) { w.f.closeShift(); },
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
      {"an unknown shift",
       [](CatalogCall& c) { c.shiftNo = QStringLiteral("S-9"); },
       {},
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
      {"200 invoice lines",
       {},
       [](CatalogWorld& w) {
         // The scripted answer replaces the double's own pricing, so it has to be in place before
         // the creation runs. 200 lines is the last accepted number.
         w.f.world().core->script(FiscalCoreOp::prepareOfflineOrder,
                                  catalogCannedDraft(w, catalogRepeatedLines(200)));
       },
       kCatalogOk},
      // The core's draft decoder holds the line bound and the positive payable before the act's
      // own checks.
      {"201 invoice lines",
       {},
       [](CatalogWorld& w) {
         w.f.world().core->script(FiscalCoreOp::prepareOfflineOrder,
                                  catalogCannedDraft(w, catalogRepeatedLines(201)));
       },
       QStringLiteral("PosFormatError: Invalid native original order draft")},
      {"a payable of zero",
       {},
       [](CatalogWorld& w) {
         w.f.world().core->script(FiscalCoreOp::prepareOfflineOrder,
                                  catalogCannedDraft(w, catalogZeroPayable));
       },
       QStringLiteral("PosFormatError: Native original payable must be positive")},
      {"no tax at all",
       [](CatalogCall& c) { c.selection = CatalogCall::catalogSelection(catalogWaterLines(1)); },
       {},
       kCatalogOk},
      {"more paellas than the signed stock left",
       {},
       [](CatalogWorld& w) {
         // Four of five are marked as sold, which leaves one while the order asks for two. This
         // happens before the snapshots are taken, so the comparison afterwards sees only what the
         // refused call did.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_offline_inventory_allocations SET "
                            "consumed_quantity = 4"));
       },
       QStringLiteral("PosStateError: Original terminal inventory allocation is exhausted")},
      {"a malformed draft",
       {},
       [](CatalogWorld& w) {
         // Valid JSON with the version and nothing else. It gets the same answer as a draft with
         // too many lines, so the message does not tell which part was wrong.
         w.f.world().core->script(FiscalCoreOp::prepareOfflineOrder,
                                  FiscalCoreScript::canned(QStringLiteral("{\"version\":1}")));
       },
       QStringLiteral("PosFormatError: Invalid native original order draft")},
      {"a core that refuses",
       {},
       [](CatalogWorld& w) {
         // A failure of the core passes through with its message unchanged, and its kind decides
         // the error type: unsupported becomes PosUnsupportedError.
         w.f.world().core->script(
             FiscalCoreOp::prepareOfflineOrder,
             FiscalCoreScript::fail(
                 FiscalFailureKind::unsupported,
                 QStringLiteral("Original order preparation requires Android.")));
       },
       QStringLiteral("PosUnsupportedError: Original order preparation requires Android.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w;
    if (c.arrange) c.arrange(w);
    CatalogCall call;
    if (c.change) c.change(call);
    // Both snapshots are taken after the case has arranged its world and before the act. Taken
    // earlier, they would count the arranged changes, such as the closed shift, as writes of the
    // refused call.
    const QString before = w.f.contents();
    const std::vector<std::string> stock = w.stock();
    EXPECT_EQ(w.outcome(call).toStdString(), c.outcome.toStdString());
    // An accepted case has changed the database by design, so it is checked for exactly one order
    // row and skips the comparison with the earlier state.
    if (c.outcome == kCatalogOk) {
      EXPECT_EQ(w.f.world().select(QStringLiteral("SELECT 1 FROM pos_business_orders")).size(), 1u);
      continue;
    }
    EXPECT_EQ(w.f.contents(), before);
    EXPECT_EQ(w.stock(), stock);
  }
}

// ---- Fulfilment ----

QString catalogPendingOutcome(CatalogWorld& w) {
  // Tells the awaited kind of pending apart from another kind and from no exception at all. An
  // exception of another type is not caught here and fails the calling test, so a real refusal
  // cannot pass for a pending invoice.
  try {
    w.invoiceFacts();
  } catch (const POSOriginalDependencyPending& pending) {
    return pending.kind() == POSOriginalDependencyPending::Kind::OfflineOrderSourcePending
               ? QStringLiteral("pending")
               : QStringLiteral("another pending kind");
  }
  return QStringLiteral("not pending");
}

// Takes the default order from creation through ready to pick-up and checks after each step what
// was written and what the invoice may say. The refused and repeated ready steps in between belong
// to the timeline: the pick-up's instant counts their seconds too.
TEST(OriginalOrderFulfillment, ReadiesPicksUpAndDatesTheInvoiceAtThePickup) {
  CatalogWorld w;
  const POSBusinessOrder order = w.create();
  const POSBusinessOperation ready = w.ready();
  const Json zone = fiscalUtf8(w.f.issueTimezone());
  EXPECT_EQ(ready.operationType, QStringLiteral("order.ready"));
  // A ready step carries the member ready_operation_key with null instead of leaving it out, so
  // both steps have facts of the same shape. The expected value is passed through canonical text
  // to compare it as it would be read back.
  EXPECT_EQ(readFiscalJson(ready.payloadJson).at("facts"),
            readFiscalJson(fiscalCanonicalJson(Json{{"order_no", "O-1"},
                                                    {"bill_no", "B-1"},
                                                    {"shift_no", "S-1"},
                                                    {"source_order_operation_key", "op-create-O-1"},
                                                    {"ready_operation_key", nullptr},
                                                    {"fulfillment_confirmation", "kitchen_ready"},
                                                    {"completion_timezone", zone}})));
  // Filtered by the ready step's key because the creation has already put an item of its own into
  // the queue.
  const auto queued = w.f.world().select(
      QStringLiteral("SELECT dedupe_key, entity_type, entity_id, payload_json, priority FROM "
                     "pos_local_queue_items WHERE entity_id = 'op-ready-O-1'"));
  ASSERT_EQ(queued.size(), 1u);
  // Unlike the key of the order's own item, this one has no request fingerprint: scope and
  // operation key alone decide it.
  EXPECT_EQ(std::get<QString>(queued.front().at(0)),
            QStringLiteral("sync_action:fiscal.order.fulfillment:original-fulfillment-v1:") +
                fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(w.f.scope().scopeKey())},
                                               {"operation_key", "op-ready-O-1"}}));
  EXPECT_EQ(std::get<QString>(queued.front().at(1)), QStringLiteral("local_fulfillment"));
  EXPECT_EQ(std::get<QString>(queued.front().at(3)),
            fiscalCanonicalJson(Json{{"action_type", "fiscal.order.fulfillment"},
                                     {"scope", w.f.scope().toJson()},
                                     {"operation_key", "op-ready-O-1"}}));
  EXPECT_EQ(std::get<qint64>(queued.front().at(4)), 20);

  // Ready only: the invoice waits for the pick-up.
  EXPECT_EQ(catalogPendingOutcome(w), QStringLiteral("pending"));
  // The same ready key answers with its row and writes nothing; a second ready step is refused.
  const QString before = w.f.contents();
  // The payload holds the instant of the step, so an equal payload, asked for a second later,
  // shows that the first row was returned and no new one was made.
  EXPECT_EQ(w.ready().payloadJson, ready.payloadJson);
  EXPECT_EQ(w.f.contents(), before);
  // The order is already ready, and a new key does not make a second ready step possible. The
  // message is the same one a pick-up without a ready step gets.
  EXPECT_EQ(repositoryOutcome([&] { w.ready(QStringLiteral("op-ready-again")); }),
            QStringLiteral("PosStateError: Original pickup must follow one actual ready event"));
  EXPECT_EQ(w.f.contents(), before);

  const POSBusinessOperation pickup = w.pickup();
  const Json pickupFacts = readFiscalJson(pickup.payloadJson).at("facts");
  EXPECT_EQ(pickupFacts.at("ready_operation_key"), "op-ready-O-1");
  EXPECT_EQ(pickupFacts.at("fulfillment_confirmation"), "customer_picked_up");
  EXPECT_EQ(
      pickup.requestFingerprint,
      LocalBusinessFrame::fingerprint(w.f.scope(), QStringLiteral("order.complete"), pickupFacts));

  // The draft's facts and the pick-up's instant, issued date, zone and date rule.
  Json expected = readFiscalJson(order.fiscalDraftJson).at("facts");
  // The row keeps milliseconds and this constructor takes microseconds, hence the factor of 1000.
  const FiscalInstant pickedUpAt = FiscalInstant::utc(pickup.occurredAtMillis * 1000);
  // Created at the first second, ready at the second; the replay and the refused step each took
  // one more.
  EXPECT_EQ(pickup.occurredAtMillis, 1735689605000);
  expected["operation_at_snapshot"] = "2025-01-01T00:00:05.000Z";
  // The issued date is worked out from the instant in the registration's time zone and not read
  // off the UTC text above, since the two can fall on different days near midnight.
  expected["operation_date_snapshot"] = fiscalUtf8(
      FiscalCoreDouble::generatedIssueTime(pickedUpAt, w.f.issueTimezone()).issuedDateSnapshot);
  expected["operation_timezone_snapshot"] = zone;
  expected["operation_date_rule_version"] = 1;
  EXPECT_EQ(fiscalCanonicalJson(w.invoiceFacts()).toStdString(),
            fiscalCanonicalJson(expected).toStdString());
  // The order row itself stays as created.
  EXPECT_EQ(w.f.world().text(QStringLiteral("SELECT fiscal_draft_json FROM pos_business_orders")),
            order.fiscalDraftJson);
}

// Each case starts from the created default order and tries one step that must be refused. The
// arrangements are full acts or direct edits of the database; the step alone is measured against
// the snapshot.
TEST(OriginalOrderFulfillment, RefusesStepsItCannotRecordAndWritesNothing) {
  const QString mustFollow =
      QStringLiteral("PosStateError: Original pickup must follow one actual ready event");
  struct Case {
    const char* name;
    TestFunction<void(CatalogWorld&)> arrange;
    TestFunction<void(CatalogWorld&)> step;
    QString outcome;
    bool fixtureOrderFirst = false;  // the arranged order takes the journal's first sequence
  };
  const Case cases[] = {
      {"a pick-up without a ready step", {}, [](CatalogWorld& w) { w.pickup(); }, mustFollow},
      {"a pick-up naming another order's ready step",
       [](CatalogWorld& w) {
         // The second order is really created and made ready, so the key the pick-up names exists
         // and is a ready step. Only its source is wrong. The stock allows for it: two paellas for
         // each order make four of the five.
         CatalogCall other;
         other.operationKey = QStringLiteral("op-create-O-2");
         other.orderNo = QStringLiteral("O-2");
         other.billNo = QStringLiteral("B-2");
         w.create(other);
         w.ready(QStringLiteral("op-ready-O-2"), QStringLiteral("op-create-O-2"));
       },
       [](CatalogWorld& w) {
         w.pickup(QStringLiteral("op-pickup-O-1"), QStringLiteral("op-ready-O-2"));
       },
       mustFollow},
      {"a ready step once the creating shift closed", [](CatalogWorld& w) { w.f.closeShift(); },
       [](CatalogWorld& w) { w.ready(); },
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
      {"a pick-up once the creating shift closed",
       [](CatalogWorld& w) {
         // The ready step is recorded while the shift is open. The refusal afterwards thus
         // concerns the pick-up itself: each step needs the creating shift open, not just the
         // first.
         w.ready();
         w.f.closeShift();
       },
       [](CatalogWorld& w) { w.pickup(); },
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
      {"a cancelled order",
       [](CatalogWorld& w) {
         // Only the status column changes and the journal keeps its creation row, so the refusal
         // has to come from the state of the order.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET status = 'cancelled'"));
       },
       [](CatalogWorld& w) { w.ready(); },
       QStringLiteral("PosStateError: Cancelled original content cannot be fulfilled")},
      {"a pick-up under the ready step's key", [](CatalogWorld& w) { w.ready(); },
       [](CatalogWorld& w) { w.pickup(QStringLiteral("op-ready-O-1")); },
       QStringLiteral("PosStateError: Original fulfillment command belongs to other facts")},
      {"a malformed key",
       {},
       [](CatalogWorld& w) { w.ready(QStringLiteral("op ready")); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an order priced without the signed menu",
       [](CatalogWorld& w) {
         // The fixture writes this order without pricing it from the signed menu, which the
         // creation act could not produce. It exists and has a creation row, but lacks the
         // catalogue source a pick-up needs.
         JournalOrderShape legacy = JournalOrderShape::numbered("O-7");
         legacy.priced = false;
         w.f.createOrder(legacy);
       },
       [](CatalogWorld& w) {
         w.ready(QStringLiteral("op-ready-O-7"), QStringLiteral("op-create-O-7"));
       },
       QStringLiteral("PosStateError: Original pickup requires its signed catalog order"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w;
    // The fixture's order needs the first journal sequence, so it goes in before the default order
    // takes one. The other arrangements act on the default order or on its shift and therefore run
    // after it is created.
    if (c.fixtureOrderFirst) c.arrange(w);
    w.create();
    if (c.arrange && !c.fixtureOrderFirst) c.arrange(w);
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] { c.step(w); }).toStdString(), c.outcome.toStdString());
    EXPECT_EQ(w.f.contents(), before);
  }
}

// Steps whose instant or time zone no longer fits what came before; nothing is written.
TEST(OriginalOrderFulfillment, RefusesStepsOutOfTimeOrZone) {
  // Here the arrangement also creates the order, because in two of the cases the fixture has to
  // date it ahead of the clock.
  struct Case {
    const char* name;
    TestFunction<void(CatalogWorld&)> arrange;
    TestFunction<void(CatalogWorld&)> step;
    QString outcome;
  };
  const QString precedes =
      QStringLiteral("PosStateError: Original fulfillment precedes its source");
  // The clock stands at the grant's confirmation; the fixture dates its n-th row n seconds later.
  const auto readyNow = [](CatalogWorld& w) {
    // Leaves out the clock step that CatalogWorld::ready makes. The fixture dates its order at
    // second 1 while the clock still stands at second 0, so the ready step falls before its
    // source; one second more would make the two equal. For the pick-up case the ready row lies at
    // second 2, and w.pickup() moves the clock only to second 1.
    LocalBusinessRepository frame = w.f.business();
    awaitTask(frame.orderFulfillment().markOriginalOrderReady(
        w.f.scope(), QStringLiteral("op-ready-O-1"), QStringLiteral("op-create-O-1")));
  };
  const Case cases[] = {
      {"a ready step before its order was created", [](CatalogWorld& w) { w.f.createOrder(); },
       readyNow, precedes},
      {"a pick-up before its ready step",
       [](CatalogWorld& w) { w.f.ready(w.f.createOrder(), "op-ready-O-1"); },
       [](CatalogWorld& w) { w.pickup(); }, precedes},
      {"a pick-up after the registration moved to another time zone",
       [](CatalogWorld& w) {
         w.create();
         w.ready();
         // Renews the registration with another time zone between the two steps. Creation and
         // ready step lie at seconds 1 and 2, the clock then moves on by 60, and the pick-up comes
         // at second 63. It is late enough in time, so only the zone recorded by the ready step
         // stands against it.
         FiscalTestGrant renewed = renewalOf(w.f.world().facts);
         renewed.issueTimezone = "Atlantic/Canary";
         w.f.world().core->clock().advance(60000);
         registerFacts(w.f.world(), renewed);
       },
       [](CatalogWorld& w) { w.pickup(); },
       QStringLiteral("PosStateError: Original fulfillment timezone changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w;
    c.arrange(w);
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] { c.step(w); }).toStdString(), c.outcome.toStdString());
    EXPECT_EQ(w.f.contents(), before);
  }
}

// A dine-in order priced from a signed dine-in menu is served at its table: neither step is
// recorded for it.
TEST(OriginalOrderFulfillment, NeverFulfilsADineInOrder) {
  // The menu is signed for dine-in and the call asks for dine-in, so the creation succeeds and the
  // refusals below concern the fulfilment alone.
  const FiscalCatalogContext dineIn(QStringLiteral("dine_in"), QStringLiteral("es"));
  CatalogWorld w(true, dineIn);
  CatalogCall call;
  call.context = dineIn;
  call.selection["order_type"] = "dine_in";
  EXPECT_EQ(w.create(call).orderType, QStringLiteral("dine_in"));
  const QString before = w.f.contents();
  const QString refused =
      QStringLiteral("PosStateError: Original pickup requires its signed catalog order");
  EXPECT_EQ(repositoryOutcome([&] { w.ready(); }), refused);
  // No ready step exists here, which for a takeaway order would give the message about a missing
  // ready event. The refusal names the signed order instead, so the kind of order is judged first.
  EXPECT_EQ(repositoryOutcome([&] { w.pickup(); }), refused);
  EXPECT_EQ(w.f.contents(), before);
}

// ---- Delivery ----

// A delivery menu in Spanish: two single portions at EUR 12.50 and a fixed fee of EUR 4.00, all
// with 10 % tax included, nothing in stock.
Json catalogDeliveryMenu() {
  // Prices are in cents and the rate in basis points: 1250 is EUR 12.50 and 1000 is 10 %. The
  // numbers 3 and 5 are what the order lines of DeliveryWorld refer to.
  return Json{{"currency", "EUR"},
              {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                     ordersCatalogItem(5, "Fideua", 1250, 1000)})},
              {"delivery", {{"amount_minor", 400}, {"tax_rate_basis_points", 1000}}}};
}

// The order's state once its second portion was taken back.
Json catalogReducedDelivery(Json state) {
  // Works on its own copy, so the order keeps the state it was created with. The taken-back
  // portion stays among the roots with an active quantity of zero, while its item and invoice line
  // leave the draft.
  state["revision"] = 2;
  state["roots"][1]["active_quantity"] = 0;
  Json& draft = state["draft"];
  draft["items"].erase(1);
  // Index 1 is the second portion. The delivery fee, the third line until now, moves up into its
  // place and stays charged. What remains is 1250 + 400 = 1650, which is the original 2900 less
  // the refund of 1250.
  draft["invoice_lines"].erase(1);
  qint64 taxable = 0;
  qint64 tax = 0;
  for (const Json& line : draft.at("invoice_lines")) {
    taxable += line.at("taxable_amount_minor").get<qint64>();
    tax += line.at("tax_minor").get<qint64>();
  }
  draft["subtotal_minor"] = taxable;
  draft["tax_minor"] = tax;
  draft["total_minor"] = taxable + tax;
  // One summary is enough because every line left, the fee included, is taxed at the same 10 %.
  draft["tax_summaries"] = Json::array({Json{{"tax_rate_basis_points", 1000},
                                             {"taxable_amount_minor", taxable},
                                             {"tax_minor", tax},
                                             {"currency", "EUR"}}});
  return state;
}

// A delivery order of both portions priced from the signed delivery menu, paid in advance, its
// second portion then taken back: the reduction's journal row, the content the adjustments'
// reader hands back, the retained intent, and the order and bill as the adjustment leaves them
// (EUR 29.00 paid, the refund of the plan made). `reduced` false: no reduction yet.
struct DeliveryWorld {
  BusinessJournalFixture f{{},
                           std::nullopt,
                           FiscalCatalogContext(QStringLiteral("delivery"), QStringLiteral("es")),
                           catalogDeliveryMenu()};
  OriginalPrepaidConsumptionAdjustmentIntent intent = retainedAdjustmentIntent(workedScope(), 1);
  // Shared with the repositories, so the content can be set after the fiscal repository has been
  // built with this reader, and a test can still replace what the readers answer once the world
  // stands.
  std::shared_ptr<JournalAdjustedContentReader> adjusted =
      std::make_shared<JournalAdjustedContentReader>();
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  // Repositories made by business() refer to this object, so it has to outlive them. It is
  // declared after the fixture and the reader and is therefore destroyed before them.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal;
  MutationOrder order;
  QStringList asked;  // the adjustment keys the intent was read for

  explicit DeliveryWorld(bool reduced = true) {
    f.openShift();
    JournalOrderShape shape;
    shape.orderType = "delivery";
    shape.deliveryAddress = journalDeliveryAddress();
    shape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 5, 1)});
    order = f.createOrder(shape);
    fiscal = f.fiscalWith(adjusted);
    // Captures this to record each key it is asked for, so the world must stay where it was
    // constructed for as long as the readers are used.
    readers->prepaidAdjustmentIntent = [this](const QString& key) {
      asked.push_back(key);
      return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(intent);
    };
    // Leaves the order and bill as the fixture created them: no reduction row, no payment and no
    // refund. The fulfilment must refuse this state.
    if (!reduced) return;
    const POSBusinessOperation reduction = f.reduction(order, "op-reduction", "op-adjustment");
    const Json state = catalogReducedDelivery(order.state);
    const QString chain = fiscalCanonicalJson(order.chain, 4194304);
    // The digest is taken from the state after the edit, so it covers the reduced content and not
    // the order as created.
    const QString answer =
        fiscalCanonicalJson(Json{{"version", 1},
                                 {"content_sha256", fiscalUtf8(fiscalDoubleStateDigest(state))},
                                 {"state", state},
                                 {"history_plan_digests", Json::array()}},
                            4194304);
    // Captures by value because the reader calls it long after this constructor has returned and
    // its locals are gone. The creation row comes from the caller; the single reduction, the chain
    // and the state are fixed.
    adjusted->content = [reduction, chain, answer](const POSBusinessOperation& create) {
      return FiscalOriginalOrderContent(create, {reduction}, chain,
                                        FiscalOriginalOrderMutationState::fromCore(answer));
    };
    const qint64 total = state.at("draft").at("total_minor").get<qint64>();
    f.world().sql(QStringLiteral("UPDATE pos_business_orders SET version = 2, total_minor = ?, "
                                 "tax_minor = ?"),
                  {total, state.at("draft").at("tax_minor").get<qint64>()});
    // The four figures have to fit each other for the hand-over: 2900 paid less 1250 refunded is
    // 1650, the reduced total. The version is the one the intent expected, 2, plus 2, so 4. No
    // condition is needed on the updates, since this world holds one order and one bill.
    f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = ?, total_minor = ?, "
                                 "paid_minor = 2900, refunded_minor = ?"),
                  {intent.expectedBillVersion() + 2, total, intent.plan().requiredRefundMinor()});
  }

  // Uses the fiscal repository built with the adjusted content reader and passes the intent
  // readers along. A repository from the fixture's own business() would not be given these
  // readers.
  LocalBusinessRepository business() {
    return LocalBusinessRepository(*fiscal, f.world().database, readers);
  }
  // Each step ten seconds after the last row the fixture wrote.
  POSBusinessOperation ready() {
    f.world().core->clock().advance(10000);
    LocalBusinessRepository frame = business();
    return awaitTask(frame.orderFulfillment().markOriginalOrderReady(
        f.scope(), QStringLiteral("op-ready-O-1"), QStringLiteral("op-create-O-1")));
  }
  POSBusinessOperation pickup() {
    f.world().core->clock().advance(10000);
    LocalBusinessRepository frame = business();
    return awaitTask(frame.orderFulfillment().completeOriginalOrderPickup(
        f.scope(), QStringLiteral("op-pickup-O-1"), QStringLiteral("op-ready-O-1"),
        QStringLiteral("op-create-O-1")));
  }
};

// The one accepted delivery: prepaid, reduced once, refunded in full, then made ready and handed
// over. The figures asserted first are those the constructor relies on, so a change in the intent
// fixture shows here and not as a puzzling refusal.
TEST(OriginalOrderFulfillment, HandsOverADeliveryAfterItsOneReduction) {
  DeliveryWorld w;
  // The menu's fee is the order's third line, and the creation paid it.
  const Json& lines = w.order.createFacts.at("invoice_snapshot").at("lines");
  // Stops the test on a wrong count, because the next line reads index 2. The three lines add up
  // to 1250 + 1250 + 400 = 2900.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].at("line_key"), "fee:order:delivery");
  EXPECT_EQ(w.order.createFacts.at("facts").at("total_minor"), 2900);
  EXPECT_EQ(w.intent.plan().requiredRefundMinor(), 1250);
  EXPECT_EQ(w.intent.plan().before().state().draft().at("total_minor"), 2900);
  EXPECT_EQ(w.intent.expectedBillVersion(), 2);

  const POSBusinessOperation ready = w.ready();
  const POSBusinessOperation pickup = w.pickup();
  const Json zone = fiscalUtf8(w.f.issueTimezone());
  EXPECT_EQ(
      readFiscalJson(pickup.payloadJson).at("facts"),
      readFiscalJson(fiscalCanonicalJson(Json{{"order_no", "O-1"},
                                              {"bill_no", "B-1"},
                                              {"shift_no", "S-1"},
                                              {"source_order_operation_key", "op-create-O-1"},
                                              {"ready_operation_key", "op-ready-O-1"},
                                              {"fulfillment_confirmation", "merchant_delivered"},
                                              {"completion_timezone", zone}})));
  EXPECT_EQ(readFiscalJson(ready.payloadJson).at("facts").at("fulfillment_confirmation"),
            "kitchen_ready");
  // Each step asked for the reduction's intent by its adjustment key.
  EXPECT_EQ(w.asked,
            QStringList({QStringLiteral("op-adjustment"), QStringLiteral("op-adjustment")}));
  EXPECT_EQ(w.f.world()
                .select(QStringLiteral("SELECT entity_id FROM pos_local_queue_items WHERE "
                                       "entity_type = 'local_fulfillment' ORDER BY id"))
                .size(),
            2u);
  // Creation, reduction, ready step and hand-over take sequences 1 to 4, so neither step wrote a
  // further journal row.
  EXPECT_EQ(pickup.operationSequence, 4);
}

// The first two cases lack the reduction or its intent. The other three keep both and change one
// figure of the bill or order by one, which shows that these are matched exactly. Only the ready
// step is tried, so a delivery is stopped before the kitchen reports it and not at the door.
TEST(OriginalOrderFulfillment, RefusesADeliveryWithoutItsExactReduction) {
  struct Case {
    const char* name;
    bool reduced;
    TestFunction<void(DeliveryWorld&)> arrange;
    QString outcome;
  };
  const QString net =
      QStringLiteral("PosStateError: Actual delivered content and net prepayment required");
  const Case cases[] = {
      {"no reduction yet",
       false,
       {},
       QStringLiteral("PosStateError: Delivery requires its actual precise reduction")},
      {"a reduction whose intent is gone", true,
       [](DeliveryWorld& w) {
         // Replaces the reader after the world is built; the next repository is given the same
         // readers object and sees the change. The reduction row still names its adjustment key,
         // but no intent is found under it.
         w.readers->prepaidAdjustmentIntent = [](const QString&) {
           return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>();
         };
       },
       QStringLiteral("PosStateError: Original delivery lost its exact reduction")},
      {"a refund not made in full", true,
       [](DeliveryWorld& w) {
         // With 1249 refunded the net payment is 2900 - 1249 = 1651, one cent more than the
         // delivered content costs.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_bills SET refunded_minor = refunded_minor - 1"));
       },
       net},
      {"a bill one version behind", true,
       [](DeliveryWorld& w) {
         // Makes the bill version 3 where the intent leads to 2 + 2 = 4. The amounts still fit, so
         // matching sums alone do not let a delivery through.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = version - 1"));
       },
       net},
      {"an order of another revision", true,
       [](DeliveryWorld& w) {
         // The content read back has revision 2, so an order row at version 3 speaks of a state
         // that this content does not describe.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET version = 3"));
       },
       net},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryWorld w(c.reduced);
    if (c.arrange) c.arrange(w);
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] { w.ready(); }).toStdString(), c.outcome.toStdString());
    EXPECT_EQ(w.f.contents(), before);
  }
}

// Sends the rows written by the acts through the senders in the order they depend on each other:
// shift, order, ready step, pick-up. Each is accepted before the next is sent, and the rows come
// from the acts and not from the fixture, so both sides must agree on the stored form.
TEST(OriginalOrderFulfillment, TheLandedSendersRenderWhatTheActsWrote) {
  CatalogWorld w(false);
  // The shift is opened through its journal row and confirmed, since the order's command needs a
  // reference to a confirmed shift. This is why the world was built without the plain one.
  const Json reference = w.f.confirmedShift();
  w.create();
  const MutationOrder order = w.created();
  LocalBusinessRepository frame = w.f.business();
  const OriginalOrderSyncCommand command = w.f.acceptOrder(order, reference);
  EXPECT_TRUE(command.usesCatalog());
  EXPECT_TRUE(awaitTask(
      frame.orderSynchronization().readOrderSync(w.f.scope(), fiscalText(order.createKey))));
  const POSBusinessOperation ready = w.ready();
  w.f.acceptFulfillment(ready);
  const POSBusinessOperation pickup = w.pickup();
  const OriginalFulfillmentSyncCommand sent = w.f.acceptFulfillment(pickup);
  EXPECT_TRUE(awaitTask(frame.fulfillmentSynchronization().readOriginalFulfillmentSync(
      w.f.scope(), pickup.operationKey)));
  // The stored network request must be the exact text of the command that was sent, so that
  // reading it back later yields the same request.
  EXPECT_EQ(sent.canonicalJson(), w.f.row(pickup.operationKey).networkRequestJson);
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// Guards the other tests that start from the fixture's order instead of the act. The known
// differences are levelled one by one and the rest must match as text, so a new difference between
// the two fails here.
TEST(CatalogOrderCreation, TheFixturesCreationDiffersFromTheWritersOnlyWhereItIsOlder) {
  // The same order at the journal's first second: written by the act, and by the fixture.
  CatalogWorld writer;
  writer.create();
  BusinessJournalFixture fixture;
  const MutationOrder order = fixture.createOrder();
  Json written = readFiscalJson(writer.f.row(QStringLiteral("op-create-O-1")).payloadJson);
  const Json kept = readFiscalJson(order.create.payloadJson);
  // The fixture keeps its chain's instant form for the instant and the issue time, a stand-in
  // command fingerprint, no rule snapshot reference among the facts, and so another request
  // fingerprint; everything else is the writer's byte for byte.
  EXPECT_EQ(written.at("occurred_at_utc"), "2025-01-01T00:00:01.000Z");
  EXPECT_NE(written.at("occurred_at_utc"), kept.at("occurred_at_utc"));
  // Takes these three from the fixture's row. The request fingerprint has to be among them because
  // it covers the facts, two of which differ between the rows.
  for (const char* key : {"occurred_at_utc", "issue_time_snapshot", "request_fingerprint"}) {
    written[key] = kept.at(key);
  }
  Json& facts = written.at("facts");
  // The value is checked before it is erased; otherwise the final comparison would pass whatever
  // the writer had put there.
  EXPECT_EQ(facts.at("rule_snapshot_reference"),
            "catalog-v1:" + fiscalUtf8(fiscalSha256Hex(writer.f.orders.catalogue)));
  facts.erase("rule_snapshot_reference");
  facts["source_order_snapshot"]["pricing_source"]["command_fingerprint"] =
      kept.at("facts").at("source_order_snapshot").at("pricing_source").at("command_fingerprint");
  EXPECT_EQ(fiscalCanonicalJson(written).toStdString(), fiscalCanonicalJson(kept).toStdString());
}

}  // namespace
}  // namespace pos::test
