// Original orders in the business journal for the replay and dependency read tests: an installed
// grant committed to the takeaway menu in Spanish (paella at EUR 12.50 with 10 % tax, five in
// stock, and water at EUR 4.00), "order.create" and mutation rows written as the journal writes
// them (canonical bodies naming the grant, plans from the core double's planner), the order's
// projection row and the journal head of the installation.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/test_function.h"

namespace pos {

// The repository's private steps of the order mutation reads, for these tests; the product never
// defines this class.
class SqlLocalFiscalOrderMutationAccess {
 public:
  // The content read with its precise part (true when one came back).
  static QCoro::Task<bool> readsPrecise(SqlLocalFiscalRepository& repository,
                                        LocalFiscalScope scope, POSBusinessOperation create,
                                        OriginalMutationReadHandle read) {
    auto reading = repository.orderMutations().readOriginalOrderMutationContentIn(
        std::move(scope), std::move(create), std::nullopt, true, nullptr, read);
    auto done = co_await reading;
    co_return done.precise != nullptr;
  }
  // The guard of a dependency read, run on the handle's own context.
  static QCoro::Task<void> guard(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                 OriginalMutationReadHandle read) {
    return repository.orderMutations().requirePrepaidConsumptionRead(std::move(scope), read.context,
                                                                     read);
  }
};

namespace test {

inline const QString kMutationStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");

// Milliseconds of the journal's n-th operation: one second apart from the grant's confirmation.
inline qint64 mutationJournalMillis(qint64 sequence) { return 1735689600000 + sequence * 1000; }
inline std::string mutationJournalUtc(qint64 sequence) {
  return fiscalUtf8(
      originalMutationUtc(FiscalInstant::utc(mutationJournalMillis(sequence) * 1000)));
}

// What the test knows of one order while it writes it: its numbers, the chain as replayed so
// far and the state it leads to.
struct MutationOrder {
  std::string orderNo;
  std::string billNo;
  std::string shiftNo;
  std::string createKey;
  Json createFacts;
  Json chain;
  Json state;
  QString digest;
  qint64 revision = 1;
  POSBusinessOperation create;
  std::vector<POSBusinessOperation> mutations;
};

// Changes a test makes to a body before it is written (after its request fingerprint).
using MutationBodyEdit = TestFunction<void(Json&)>;

class OrderMutationWorld {
 public:
  // `change` changes the grant before it is registered; `stock` paellas are signed, and with
  // `spareStock` a second allocation that no menu item draws on; `scope` in place of the
  // original one; `menu` the context the grant signs its catalogue for, and `menuData` that
  // catalogue's data in place of the paella and water; `implementation` the fiscal one the
  // world's repositories consume (none: the shipped one); `acceptedProtocols` the offline
  // protocols the grant lists, installed through the journal's accept of the request that asked
  // for them (none: no protocols, registered directly).
  explicit OrderMutationWorld(
      const TestFunction<void(FiscalTestGrant&)>& change = {}, qint64 stock = 5,
      bool spareStock = false, const std::optional<LocalFiscalScope>& scope = std::nullopt,
      const FiscalCatalogContext& menu = stockContext(),
      const std::optional<Json>& menuData = std::nullopt,
      const std::optional<FiscalConsumerImplementation>& implementation = std::nullopt,
      const std::optional<FiscalOfflineProtocolSupport>& acceptedProtocols = std::nullopt)
      : world(scope.value_or(originalScope()), implementation), menu(menu) {
    world.facts = registrableGrant(world.facts);
    world.facts.businessCapabilities =
        Json::array({"order.create", "order.add_items", "order.void_item", "order.cancel_unpaid",
                     "order.discount", "order.gift", "cashier.shift.close"});
    if (change) change(world.facts);
    Json paellas = stockEntry(world.facts, kStockA, stock);
    paellas["menu_item_id"] = 3;
    Json allocations = Json::array({paellas});
    if (spareStock) {
      Json spare = stockEntry(world.facts, kStockB, 3);
      spare["menu_item_id"] = 99;
      allocations.push_back(spare);
    }
    const Json data{{"currency", "EUR"},
                    {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                           ordersCatalogItem(4, "Agua", 400, 0)})},
                    {"inventory_allocations", allocations}};
    if (acceptedProtocols) {
      catalogue =
          acceptStockCatalog(world, world.facts, menuData.value_or(data), menu, *acceptedProtocols);
    } else {
      catalogue = archiveStockCatalog(world, world.facts, menuData.value_or(data), menu);
      registerFacts(world, world.facts);
    }
    planner = world.core->orderMutationPlanner;
  }

  SqlLocalFiscalRepository& repository() { return world.repository(); }
  const LocalFiscalScope& scope() const { return world.scope; }

  // The authority material of the installed grant as the chain carries it: the archived
  // catalogue, the grant request over the repository's keys, the context of the request.
  Json material() const {
    return readFiscalJson(encodeFiscalCatalogVerification(QString::fromStdString(catalogue),
                                                          world.envelope(), world.keys,
                                                          expectationOf(world.facts), menu));
  }
  Json offlineAuthorization() const {
    return Json{{"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(world.envelope()))},
                {"nonce", world.facts.nonce},
                {"staff_no", world.facts.staffNo}};
  }
  static Json selection() {
    return Json{{"order_type", "takeaway"},
                {"lang_code", "es"},
                {"items", Json::array({ordersLine("L1", 3, 2), ordersLine("L2", 4, 1)})}};
  }

  // A journal row written as the journal writes it, read back.
  POSBusinessOperation store(const Json& body, const QString& staffNo = QStringLiteral("S001")) {
    const QString key = fiscalText(body.at("operation_key").get<std::string>());
    const qint64 sequence = body.at("operation_sequence").get<qint64>();
    write(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                         "operation_sequence, operation_type, staff_no, request_fingerprint, "
                         "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
          {world.scope.scopeKey(), key, sequence,
           fiscalText(body.at("operation_type").get<std::string>()), staffNo,
           fiscalText(body.at("request_fingerprint").get<std::string>()),
           fiscalCanonicalJson(body, 16777216), mutationJournalMillis(sequence)});
    lastKey_ = key;
    sequence_ = std::max(sequence_, sequence);
    if (deferred) {
      // Not written yet: the bulk writer reads the row back once it is.
      POSBusinessOperation pending;
      pending.operationKey = key;
      pending.operationSequence = sequence;
      pending.occurredAtMillis = mutationJournalMillis(sequence);
      return pending;
    }
    return row(key);
  }
  // A write of the journal writers, kept in `deferred` while a bulk writer gathers its
  // transaction.
  void write(const QString& statement, std::vector<PosSqlValue> args) {
    if (deferred) {
      deferred->push_back({statement, std::move(args)});
      return;
    }
    world.sql(statement, std::move(args));
  }
  struct DeferredWrite {
    QString statement;
    std::vector<PosSqlValue> args;
  };
  std::vector<DeferredWrite>* deferred = nullptr;
  POSBusinessOperation row(const QString& key) {
    // By the world's scope first: the key alone reads the whole journal.
    auto work = [key, scopeKey = world.scope.scopeKey()](PosSqlConnection& c) {
      std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
          QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), {scopeKey, key});
      if (rows.empty()) {
        rows = c.selectRows<POSBusinessOperation>(QStringLiteral("WHERE operation_key = ?"), {key});
      }
      return rows;
    };
    return awaitTask(posOnQueueWorker(*world.database, work)).front();
  }

  Json body(const std::string& type, const std::string& key, qint64 sequence) const {
    return Json{{"version", 1},
                {"scope", world.scope.toJson()},
                {"operation_key", key},
                {"operation_sequence", sequence},
                // The journal chains each row to the one written before it.
                {"previous_operation_key",
                 sequence > 1 && sequence == sequence_ + 1 ? Json(fiscalUtf8(lastKey_)) : Json()},
                {"operation_type", type},
                {"staff_no", "S001"},
                {"occurred_at_utc", mutationJournalUtc(sequence)},
                {"authorization_fingerprint", world.facts.authorization.fingerprint},
                {"offline_authorization", offlineAuthorization()},
                {"request_fingerprint", ""},
                {"facts", Json::object()}};
  }

  // An order created from `orderSelection` at the next journal sequence, its draft priced from
  // `pricedSelection` (none: the same).
  MutationOrder create(const std::string& orderNo = "O-1", const MutationBodyEdit& edit = {},
                       const std::optional<Json>& pricedSelection = std::nullopt) {
    MutationOrder order;
    order.orderNo = orderNo;
    order.billNo = "B" + orderNo.substr(1);
    order.shiftNo = "S-1";
    order.createKey = "op-create-" + orderNo;
    const std::string draftText =
        fiscalCanonicalJsonUtf8(fiscalDoubleOrderDraft(QString::fromStdString(catalogue),
                                                       pricedSelection.value_or(orderSelection)),
                                262144);
    const QString sha = fiscalSha256Hex(catalogue);
    const FiscalCatalogOrderDraft draft =
        FiscalCatalogOrderDraft::fromCore(fiscalText(draftText), sha);
    order.createFacts = Json{{"order_no", orderNo},
                             {"bill_no", order.billNo},
                             {"source_order_snapshot",
                              {{"shift_no", order.shiftNo},
                               {"selection", orderSelection},
                               {"pricing_source",
                                {{"authorization_no", world.facts.authorization.authorizationNo},
                                 {"context", menu.toJson()},
                                 {"draft_json", draftText},
                                 {"catalog_sha256", fiscalUtf8(sha)}}}}},
                             {"invoice_snapshot", draft.invoiceSnapshot()},
                             {"facts", draft.facts()},
                             {"tax_summaries", draft.taxSummaries()},
                             {"tax_rule_snapshot", draft.taxRuleSnapshot()}};
    const qint64 sequence = sequence_ + 1;
    Json b = body("order.create", order.createKey, sequence);
    b["issue_time_snapshot"] = mutationJournalUtc(sequence);
    b["facts"] = order.createFacts;
    b["request_fingerprint"] =
        fiscalUtf8(fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(world.scope.scopeKey())},
                                                  {"type", "order.create"},
                                                  {"request", order.createFacts}}));
    if (edit) edit(b);
    order.create = store(b);
    order.chain = Json{{"version", 1},
                       {"order_no", orderNo},
                       {"bill_no", order.billNo},
                       {"shift_no", order.shiftNo},
                       {"authorities", Json::array({material()})},
                       {"create",
                        {{"operation_key", order.createKey},
                         {"occurred_at_utc", mutationJournalUtc(sequence)},
                         {"authority_index", 1},
                         {"selection", orderSelection}}},
                       {"history", Json::array()}};
    order.state = fiscalDoubleCreationState(order.chain);
    order.digest = fiscalDoubleStateDigest(order.state);
    return order;
  }

  // The request facts a mutation's fingerprint covers, by the journal's rule.
  static Json requestFacts(const Json& facts) {
    const Json& command = facts.at("command");
    Json request{{"order_no", facts.at("order_no")},
                 {"bill_no", facts.at("bill_no")},
                 {"shift_no", facts.at("shift_no")},
                 {"source_order_operation_key", facts.at("source_order_operation_key")},
                 {"expected_revision", command.value("expected_revision", Json())},
                 {"expected_content_sha256", command.value("expected_content_sha256", Json())}};
    for (const char* key : {"add_selection", "void_lines", "reason", "discount", "gift"}) {
      if (command.contains(key)) request[key] = command.at(key);
    }
    return request;
  }

  // The next mutation of the order, planned by the double against its state; `edit` changes
  // the body after its fingerprint.
  POSBusinessOperation mutate(MutationOrder& order, const std::string& type, const Json& members,
                              const MutationBodyEdit& edit = {},
                              const QString& staffNo = QStringLiteral("S001")) {
    const qint64 sequence = sequence_ + 1;
    const std::string key = "op-" + order.orderNo + "-" + std::to_string(sequence);
    Json command{{"version", 1},
                 {"operation_key", key},
                 {"operation_type", type},
                 {"authority_index", 1},
                 {"occurred_at_utc", mutationJournalUtc(sequence)},
                 {"expected_revision", order.revision},
                 {"expected_content_sha256", fiscalUtf8(order.digest)},
                 {"reason", "Guest request"}};
    for (const auto& [name, value] : members.items()) command[name] = value;
    const Json plan = planner(order.chain, command, order.state, order.digest);
    Json b = body(type, key, sequence);
    b["facts"] = Json{{"order_no", order.orderNo},
                      {"bill_no", order.billNo},
                      {"shift_no", order.shiftNo},
                      {"source_order_operation_key", order.createKey},
                      {"command", command},
                      {"plan_json", fiscalCanonicalJsonUtf8(plan, kFiscalOrderMutationBudget)}};
    b["request_fingerprint"] =
        fiscalUtf8(fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(world.scope.scopeKey())},
                                                  {"type", type},
                                                  {"request", requestFacts(b.at("facts"))}},
                                             262144));
    if (edit) edit(b);
    POSBusinessOperation stored = store(b, staffNo);
    order.chain["history"].push_back(command);
    order.state = plan.at("state");
    order.digest = fiscalText(plan.at("after_content_sha256").get<std::string>());
    ++order.revision;
    order.mutations.push_back(stored);
    return stored;
  }
  static Json discount(qint64 cents) {
    return Json{{"discount",
                 {{"discount_type", "fixed"}, {"amount_minor", cents}, {"rate_basis_points", 0}}}};
  }

  // The projection row the journal keeps for the order as it stands; `edit` changes it first.
  struct ProjectionRow {
    QString status = QStringLiteral("open");
    QString fiscalDraftJson;
    qint64 totalMinor = 0;
    qint64 taxMinor = 0;
    QString currency;
  };
  ProjectionRow projection(const MutationOrder& order) const {
    const FiscalOriginalOrderMutationState state =
        FiscalOriginalOrderMutationState::fromCore(replayText(order));
    const Json draft = state.draft();
    Json head =
        order.mutations.empty() ? Json() : Json(fiscalUtf8(order.mutations.back().operationKey));
    const Json snapshot{{"facts", state.facts()},
                        {"tax_rule_snapshot", state.taxRuleSnapshot()},
                        {"source_order_snapshot", order.createFacts.at("source_order_snapshot")},
                        {"tax_summaries", draft.at("tax_summaries")},
                        {"invoice_snapshot", state.invoiceSnapshot()},
                        {"original_order_mutation",
                         {{"version", 1},
                          {"revision", order.revision},
                          {"content_sha256", fiscalUtf8(state.contentDigest())},
                          {"head_operation_key", head}}}};
    ProjectionRow row;
    row.status = state.values().at("status") == "cancelled" ? QStringLiteral("cancelled")
                                                            : QStringLiteral("open");
    row.fiscalDraftJson = fiscalCanonicalJson(snapshot, 4194304);
    row.totalMinor = draft.at("total_minor").get<qint64>();
    row.taxMinor = draft.at("tax_minor").get<qint64>();
    row.currency = fiscalText(draft.at("currency").get<std::string>());
    return row;
  }
  void writeProjection(const MutationOrder& order,
                       const TestFunction<void(ProjectionRow&)>& edit = {}) {
    ProjectionRow row = projection(order);
    if (edit) edit(row);
    world.sql(QStringLiteral("INSERT OR REPLACE INTO pos_business_orders (scope_key, order_no, "
                             "staff_no, status, version, order_type, rule_snapshot_reference, "
                             "fiscal_draft_json, currency, total_minor, tax_minor, "
                             "created_at_millis) VALUES (?, ?, 'S001', ?, ?, 'takeaway', "
                             "'rules:1', ?, ?, ?, ?, ?)"),
              {world.scope.scopeKey(), QString::fromStdString(order.orderNo), row.status,
               order.revision, row.fiscalDraftJson, row.currency, row.totalMinor, row.taxMinor,
               order.create.occurredAtMillis});
  }
  // The core's answer for the order's chain as the test wrote it.
  QString replayText(const MutationOrder& order) const {
    return replayFiscalDoubleOrderChain(order.chain, planner).resultText();
  }

  // The installation's journal head at the last row written.
  // Takes a row another writer appended (and moved the head to) as the journal's last.
  void adopt(const POSBusinessOperation& row) {
    lastKey_ = row.operationKey;
    sequence_ = std::max(sequence_, row.operationSequence);
  }
  void settleHead() {
    write(QStringLiteral("UPDATE pos_fiscal_installations SET "
                         "last_business_operation_sequence = ?, "
                         "last_business_operation_key = ?, business_head_verified = 1"),
          {sequence_, lastKey_});
  }
  // A "shift.close" of the employee at the next sequence.
  POSBusinessOperation close() {
    Json b = body("shift.close", "op-close-" + std::to_string(sequence_ + 1), sequence_ + 1);
    b["request_fingerprint"] = std::string(64, 'e');
    b["facts"] = Json{{"shift_no", "S-1"}};
    return store(b);
  }

  // The sequence of the last row written.
  qint64 sequence() const { return sequence_; }

  int replays() const {
    return static_cast<int>(
        world.core->callsOf(FiscalCoreOp::rebuildOfflineOrderMutationState).size());
  }
  QString read(const MutationOrder& order, std::optional<qint64> through = std::nullopt,
               bool verify = true) {
    return repositoryOutcome([&] {
      awaitTask(repository().orderMutations().readOriginalOrderMutationContent(
          scope(), order.create, through, verify));
    });
  }

  FiscalRepositoryWorld world;
  FiscalCatalogContext menu;
  std::string catalogue;
  FiscalDoubleOrderPlanner planner;
  // What the next creation selects.
  Json orderSelection = selection();

 private:
  qint64 sequence_ = 0;
  QString lastKey_;
};

}  // namespace test
}  // namespace pos
