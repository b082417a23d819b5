// An original order's content rebuilt by replay over a real database file: the creation body
// anchored on its row, every operation's authority proven again, the chain handed to the core
// double and its answer checked against the signed draft, the recorded plans and the projection
// row; each refusal with its text, and nothing written by a read.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Each test writes a journal through OrderMutationWorld, the fixture that plans every mutation
// with the core double, and then reads the order back through orderMutations(). MutatedOrder
// supplies the usual order, and tests depart from it either by editing a body before it is stored
// or by changing rows afterwards. Outcomes are mostly compared as text: kReadOk for success, or
// the error type and message built by mutationFailure. Journal sequence, order revision,
// projection row and chain advance together in the fixture, so a test that adds a mutation must
// write the projection again before a verifying read. Replay counts cover only calls made through
// the core service, not those the fixture makes to the double directly.
const QString kReadOk = QStringLiteral("ok");
// Adds the error type that repositoryOutcome puts before the message. A test that catches
// PosStateError itself compares the bare message instead.
QString mutationFailure(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(text);
}

// Replaces the first occurrence of `from` in the stored body of the row.
void rewriteMutationPayload(OrderMutationWorld& w, const POSBusinessOperation& row,
                            const QString& from, const QString& to) {
  // Works from the text in the row it is handed, so a second rewrite from the same copy would drop
  // the first. The caller's row keeps the old text after the update. The assertion fails the test
  // when the pattern is absent, since an unchanged body would prove nothing, but it returns from
  // this helper alone.
  QString text = row.payloadJson;
  ASSERT_TRUE(text.contains(from));
  text.replace(text.indexOf(from), from.size(), to);
  w.world.sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                             "operation_key = ?"),
              {text, row.operationKey});
}

// An order with a discount and a gift, its projection and the journal head in place.
struct MutatedOrder {
  // Sequences and revisions run side by side here: creation is sequence 1 and revision 1, the
  // discount 2 and 2, the gift 3 and 3. The projection therefore stands at revision 3 with the
  // gift as its head.
  OrderMutationWorld w;
  MutationOrder order;

  // The edits reach the stored bodies only. The chain, state and facts kept in `order` stay those
  // of the unedited order, so the projection written below is the right one for an order nobody
  // altered.
  explicit MutatedOrder(const MutationBodyEdit& createEdit = {},
                        const MutationBodyEdit& discountEdit = {},
                        const MutationBodyEdit& giftEdit = {},
                        const Json& pricedSelection = OrderMutationWorld::selection()) {
    // With a different `pricedSelection` the recorded draft is priced from that selection, while
    // the creation facts and the chain still name the world's own one.
    order = w.create("O-1", createEdit, pricedSelection);
    w.mutate(order, "order.discount", OrderMutationWorld::discount(100), discountEdit);
    w.mutate(order, "order.gift",
             Json{{"gift", {{"source_operation_key", order.createKey}, {"line_key", "L2"}}}},
             giftEdit);
    // Must follow the last mutation, because the row carries the order's revision, digest and head
    // operation key as they stand at this moment.
    w.writeProjection(order);
    w.settleHead();
  }
};

// The creation row as the journal now holds it: the read is handed the row, not its key.
void rereadCreation(MutatedOrder& m) { m.order.create = m.w.row(m.order.create.operationKey); }

TEST(LocalFiscalOrderMutationContent, RefusesEveryDepartureFromTheSignedChain) {
  // One departure from the valid order. A case uses `change` for rows already written, or the
  // edits and the priced selection for what goes into the journal in the first place; the expected
  // text tells which check caught it.
  struct Case {
    const char* name;
    // Empty for cases that differ only in how the order is written; the loop tests it before
    // calling.
    TestFunction<void(MutatedOrder&)> change;  // after the valid order is written
    QString expected;
    // Runs after the request fingerprint has been taken, so an edit of the facts leaves a stale
    // fingerprint unless the edit computes it again.
    MutationBodyEdit createEdit{};
    // Also applied after the fingerprint. That fingerprint leaves out the command's authority
    // index and time, so those two cases keep a matching one and must be caught by comparing the
    // command itself. Another bill number does make it stale, yet the identity text is expected,
    // which fixes the order of the two checks.
    MutationBodyEdit discountEdit{};
    Json pricedSelection = OrderMutationWorld::selection();
  };
  // The draft is priced for one unit of the first line while the stored selection keeps its own
  // quantity, so replaying the selection cannot arrive at the recorded draft.
  Json fewerPaellas = OrderMutationWorld::selection();
  fewerPaellas["items"][0]["quantity"] = 1;
  const std::vector<Case> cases = {
      {"the valid order", {}, kReadOk},
      {"a creation body with other spacing",
       [](MutatedOrder& m) {
         // The added space leaves the parsed body equal and changes only its bytes, so this case
         // holds the read to the stored text and not just to its meaning.
         rewriteMutationPayload(m.w, m.order.create,
                                QStringLiteral("{\"authorization_fingerprint\""),
                                QStringLiteral("{ \"authorization_fingerprint\""));
         // Without this the row handed in would differ from the stored one, and the refusal could
         // come from that mismatch instead of from the spacing.
         rereadCreation(m);
       },
       mutationFailure("Original create anchor requires recovery")},
      {"a creation issued at another millisecond",
       [](MutatedOrder& m) {
         // Moves the column from 1735689601000 to 1735689601001 while the body still names the
         // original instant, so column and body no longer agree.
         m.w.world.sql(QStringLiteral("UPDATE pos_business_operations SET occurred_at_millis = "
                                      "occurred_at_millis + 1 WHERE operation_key = ?"),
                       {m.order.create.operationKey});
         rereadCreation(m);
       },
       mutationFailure("Original create anchor requires recovery")},
      {"creation facts changed after their fingerprint",
       {},
       mutationFailure("Signed immutable create source required"),
       [](Json& b) { b["facts"]["bill_no"] = "B-9"; }},
      {"a creation without pricing source",
       {},
       mutationFailure("Signed immutable create source required"),
       [](Json& b) {
         b["facts"]["source_order_snapshot"].erase("pricing_source");
         // Takes the fingerprint again over the shortened facts, by the same rule as the fixture.
         // Otherwise the stale fingerprint could cause the refusal, as in the case before, and the
         // missing pricing source would go untested.
         b["request_fingerprint"] = fiscalUtf8(
             fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(originalScope().scopeKey())},
                                            {"type", "order.create"},
                                            {"request", b["facts"]}}));
       }},
      {"a mutation body that is no JSON",
       [](MutatedOrder& m) {
         // The body breaks off after its first key, so nothing tells which order the row belongs
         // to. The read must refuse all the same, because it cannot rule out that the row changes
         // this order.
         m.w.world.sql(QStringLiteral("INSERT INTO pos_business_operations (scope_key, "
                                      "operation_key, operation_sequence, operation_type, "
                                      "staff_no, request_fingerprint, payload_json, "
                                      "occurred_at_millis) VALUES (?, 'op-broken', 99, "
                                      "'order.gift', 'S001', ?, '{\"facts\":', 1)"),
                       {m.w.scope().scopeKey(), QString(64, u'e')});
       },
       mutationFailure("Mutation journal contains invalid original JSON")},
      {"a mutation fact the journal never writes",
       {},
       mutationFailure("Original mutation source identity differs"),
       {},
       [](Json& b) { b["facts"]["note"] = "x"; }},
      {"a mutation of another bill",
       {},
       mutationFailure("Original mutation source identity differs"),
       {},
       [](Json& b) { b["facts"]["bill_no"] = "B-9"; }},
      {"a mutation by another employee",
       [](MutatedOrder& m) {
         // Only the column changes; the body of the gift, the second mutation, still says S001.
         // The two must name the same employee.
         m.w.world.sql(QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S002' "
                                      "WHERE operation_key = ?"),
                       {m.order.mutations.at(1).operationKey});
       },
       mutationFailure("Original mutation source identity differs")},
      {"a command naming another authority",
       {},
       mutationFailure("Original mutation request or authority index differs"),
       {},
       [](Json& b) { b["facts"]["command"]["authority_index"] = 2; }},
      {"a command at another time than its body",
       {},
       mutationFailure("Original mutation request or authority index differs"),
       {},
       [](Json& b) { b["facts"]["command"]["occurred_at_utc"] = "2025-01-01T00:59:00Z"; }},
      {"a request fingerprint of other facts",
       {},
       mutationFailure("Original mutation request or authority index differs"),
       {},
       [](Json& b) { b["request_fingerprint"] = std::string(64, 'a'); }},
      {"a creation priced for another selection",
       {},
       mutationFailure("Immutable create draft differs from its recorded signed source"),
       {},
       {},
       fewerPaellas},
      {"a core answer that stops short",
       [](MutatedOrder& m) {
         // The chain without its last change: one revision and one plan short.
         Json chain = m.order.chain;
         // The shortened chain is replayed properly, so the scripted answer is consistent in
         // itself: revision 2 with one plan, against two mutations in the journal. Only a count
         // against the journal's rows can reveal it.
         chain["history"].erase(chain["history"].size() - 1);
         m.w.world.core->script(FiscalCoreOp::rebuildOfflineOrderMutationState,
                                FiscalCoreScript::canned(
                                    replayFiscalDoubleOrderChain(chain, m.w.planner).resultText()));
       },
       mutationFailure("Original content replay coverage differs")},
      {"a plan stored in another key order",
       {},
       mutationFailure("Original mutation plan or native digest differs"),
       {},
       [](Json& b) {
         // Parses the plan and writes it out again with line breaks and indents. Its value is kept
         // but its text is no longer the canonical one that mutate stored, so the comparison has
         // to be on the text.
         b["facts"]["plan_json"] =
             readFiscalJson(b["facts"]["plan_json"].get<std::string>()).dump(1);
       }},
      {"a command beyond its budget",
       {},
       mutationFailure("Fiscal snapshot exceeds budget"),
       {},
       [](Json& b) { b["facts"]["command"]["reason"] = std::string(270000, 'r'); }},
      {"a projection row of another total",
       [](MutatedOrder& m) {
         // Replaces the row with a freshly built one whose total is a single minor unit too high;
         // the draft JSON inside it still holds the right total.
         m.w.writeProjection(m.order, [](OrderMutationWorld::ProjectionRow& r) { ++r.totalMinor; });
       },
       mutationFailure("Original active content projection differs")},
      {"a projection row of another draft",
       [](MutatedOrder& m) {
         // Alters the draft text alone. The row's version column keeps 3, so checking the columns
         // would not be enough to find this.
         m.w.writeProjection(m.order, [](OrderMutationWorld::ProjectionRow& r) {
           r.fiscalDraftJson.replace(QStringLiteral("\"revision\":3"),
                                     QStringLiteral("\"revision\":2"));
         });
       },
       mutationFailure("Original active content projection differs")},
      {"a projection row marked cancelled",
       [](MutatedOrder& m) {
         m.w.writeProjection(m.order, [](OrderMutationWorld::ProjectionRow& r) {
           // The draft inside the row still describes an active order; only the status column
           // contradicts it.
           r.status = QStringLiteral("cancelled");
         });
       },
       mutationFailure("Original active content projection differs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so no row or scripted core answer carries over to the next one.
    MutatedOrder m(c.createEdit, c.discountEdit, {}, c.pricedSelection);
    if (c.change) c.change(m);
    // Taken after the change, so the comparison below measures the read alone and not what the
    // case itself wrote.
    const QString before = m.w.world.text(QStringLiteral(
        "SELECT group_concat(operation_key || payload_json) FROM pos_business_operations"));
    EXPECT_EQ(m.w.read(m.order), c.expected);
    // Holds for the valid order as well as for refused ones: keys and bodies in the journal are
    // the same after the read.
    EXPECT_EQ(
        m.w.world.text(QStringLiteral("SELECT group_concat(operation_key || payload_json) FROM "
                                      "pos_business_operations")),
        before);
  }
}

// The creation names the installed grant and the discount a later one, both under the same
// fingerprint. A reader that looked authorities up by fingerprint alone would take the second for
// the first, so the material behind a repeated fingerprint has to be compared too.
TEST(LocalFiscalOrderMutationContent, OneFingerprintStandsForOneAuthority) {
  OrderMutationWorld w;
  // A later grant of the employee claiming the installed grant's fingerprint, archived beside it.
  FiscalTestGrant later = renewalOf(w.world.facts, 1000);
  // Gives two different grants one fingerprint, which is the collision under test.
  later.authorization.fingerprint = w.world.facts.authorization.fingerprint;
  journalRetained(w.world, later, std::nullopt);
  // Same three members as the fixture's own offline authorization, so the body keeps its usual
  // shape and differs only in the grant it carries.
  const Json laterAuthorization{
      {"envelope", fiscalCanonicalJsonUtf8(
                       readFiscalJson(QString::fromStdString(fiscalTestGrantEnvelope(later))))},
      {"nonce", later.nonce},
      {"staff_no", later.staffNo}};
  MutationOrder order = w.create();
  // The edit leaves the body's authorization_fingerprint alone; only the envelope, nonce and
  // employee beside it now belong to the later grant.
  w.mutate(order, "order.discount", OrderMutationWorld::discount(100),
           [&](Json& b) { b["offline_authorization"] = laterAuthorization; });
  w.writeProjection(order);
  EXPECT_EQ(w.read(order), mutationFailure("Repeated original mutation authority differs"));
  // The conflict is found while authorities are gathered, before a chain is handed to the core.
  EXPECT_EQ(w.replays(), 0);
}

// Inside the caller's transaction: a write, a refused read the caller catches, and the text.
QCoro::Task<QString> writesThenReads(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     POSBusinessOperation create, PosTransaction& transaction) {
  auto writing = transaction.run([](PosSqlConnection& c) {
    // A value the test can look for after the commit; it tells whether the write made before the
    // refused read was kept.
    c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = 7"));
  });
  co_await writing;
  QString refusal;
  try {
    // Passing the transaction makes the read join it, so it also sees what the caller has written
    // and not yet committed.
    auto reading = repository.orderMutations().readOriginalOrderMutationContent(
        std::move(scope), std::move(create), std::nullopt, true, &transaction);
    co_await reading;
  } catch (const PosStateError& failure) {
    // Catching here keeps the failure from reaching the code that runs the transaction, which
    // would otherwise roll back. The message is taken without the type prefix.
    refusal = failure.message();
  }
  co_return refusal;
}

TEST(LocalFiscalOrderMutationContent, AFailedReadLeavesTheCallersTransactionToTheCaller) {
  MutatedOrder m;
  // One minor unit of tax too much makes the read fail at the projection comparison, a late step,
  // after the chain has been replayed.
  m.w.writeProjection(m.order, [](OrderMutationWorld::ProjectionRow& r) { ++r.taxMinor; });
  SqlLocalFiscalRepository& repository = m.w.repository();
  const QString refusal =
      awaitTask(m.w.world.database->transaction([&](PosTransaction& transaction) {
        return writesThenReads(repository, m.w.scope(), m.order.create, transaction);
      }));
  EXPECT_EQ(refusal, QStringLiteral("Original active content projection differs"));
  // The update set every series to 7, so the smallest number is 7 only if the caller's write was
  // committed in spite of the refused read.
  EXPECT_EQ(m.w.world.text(
                QStringLiteral("SELECT CAST(MIN(last_number) AS TEXT) FROM pos_fiscal_series")),
            QStringLiteral("7"));
}

// Takes the scope key and a filler fingerprint as its two arguments. The operation key is fixed,
// so a test that inserts the row again first has the earlier one rolled back or deleted.
const char* const kBrokenMutationRow =
    "INSERT INTO pos_business_operations (scope_key, operation_key, operation_sequence, "
    "operation_type, staff_no, request_fingerprint, payload_json, occurred_at_millis) VALUES (?, "
    "'op-broken', 99, 'order.gift', 'S001', ?, '{\"facts\":', 1)";

// Inside the caller's transaction: a mutation row that is no JSON, then the read, whose refusal
// rolls the transaction back.
QCoro::Task<void> breaksThenReads(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                  POSBusinessOperation create, PosTransaction& transaction) {
  // Read before `scope` is moved into the call further down, and captured by value because the
  // work runs later on the connection.
  const QString scopeKey = scope.scopeKey();
  auto writing = transaction.run([scopeKey](PosSqlConnection& c) {
    c.execute(QString::fromLatin1(kBrokenMutationRow), {scopeKey, QString(64, u'e')});
  });
  co_await writing;
  auto reading = repository.orderMutations().readOriginalOrderMutationContent(
      std::move(scope), std::move(create), std::nullopt, true, &transaction);
  // The refusal is not caught here. It leaves the transaction's body, which is what undoes the
  // broken row.
  co_await reading;
}

// The scope's mutation rows are kept with the connection from one read to the next: a write of
// ours, one inside the reading transaction, one rolled back, another connection's and a file
// opened again each show in the next read.
TEST(LocalFiscalOrderMutationContent, ReadsTheJournalAsEveryWriterLeftIt) {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  w.mutate(order, "order.discount", OrderMutationWorld::discount(1));
  w.writeProjection(order);
  // Each call is a complete verifying read. A refusal is thrown rather than counted, so the
  // projection has to match the journal whenever this is used.
  const auto mutations = [&] {
    return awaitTask(w.repository().orderMutations().readOriginalOrderMutationContent(w.scope(),
                                                                                      order.create))
        .mutations()
        .size();
  };
  EXPECT_EQ(mutations(), 1u);
  w.mutate(order, "order.discount", OrderMutationWorld::discount(1));
  // The second discount moves the order from revision 2 to 3; with the old projection row the next
  // read would refuse for that reason and say nothing about the kept rows.
  w.writeProjection(order);
  EXPECT_EQ(mutations(), 2u) << "a write of ours";

  const QString broken = mutationFailure("Mutation journal contains invalid original JSON");
  SqlLocalFiscalRepository& repository = w.repository();
  const QString inside = repositoryOutcome([&] {
    awaitTask(w.world.database->transaction([&](PosTransaction& transaction) {
      return breaksThenReads(repository, w.scope(), order.create, transaction);
    }));
  });
  EXPECT_EQ(inside, broken) << "a write inside the reading transaction";
  // The read inside the transaction saw the broken row. Had it left its rows behind for later
  // reads, this one would fail although the journal no longer holds that row.
  EXPECT_EQ(mutations(), 2u) << "the same write rolled back";

  const QString file =
      awaitTask(w.world.database->run([](PosSqlConnection& c) { return c.path(); }));
  // A second connection to the same file writes without the repository's connection taking part,
  // so the repository can learn of the change only from the database.
  PosSqlConnection other(file);
  other.execute(QString::fromLatin1(kBrokenMutationRow), {w.scope().scopeKey(), QString(64, u'e')});
  EXPECT_EQ(w.read(order), broken) << "another connection's insert";
  // Removes the broken row and the second discount together, leaving the creation and one
  // mutation.
  other.execute(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key IN "
                               "('op-broken', ?)"),
                {order.mutations.back().operationKey});
  // Read without the projection check, because the projection row still stands at revision 3 and
  // names the deleted discount as its head.
  EXPECT_EQ(awaitTask(w.repository().orderMutations().readOriginalOrderMutationContent(
                          w.scope(), order.create, std::nullopt, false))
                .mutations()
                .size(),
            1u)
      << "another connection's deletes";

  w.world.sql(QString::fromLatin1(kBrokenMutationRow), {w.scope().scopeKey(), QString(64, u'e')});
  // Opening again gives the world a new connection, so nothing kept with the old one can answer
  // the next read.
  w.world.reopen();
  EXPECT_EQ(w.read(order, std::nullopt, false), broken) << "a file opened again";
}

TEST(LocalFiscalOrderMutationContent, RefusesReadsItCannotBound) {
  MutatedOrder m;
  const qint64 first = m.order.create.operationSequence;
  const QString f1 =
      mutationFailure("Historical original prefix requires a bounded read-only projection");
  // The projection row describes the whole order, so it cannot confirm a prefix; a bounded read
  // that also asks for verification is refused even where the sequence itself is valid.
  EXPECT_EQ(m.w.read(m.order, first, true), f1);
  // Sequence 0 lies before the creation at 1, so the prefix would not contain the order at all.
  EXPECT_EQ(m.w.read(m.order, first - 1, false), f1);
  EXPECT_EQ(m.w.read(m.order, 9007199254740992, false), f1);
  // The upper bound is inclusive: this number is accepted and the next one, tried above, is not.
  // It lies far beyond the last row at 3, so the prefix takes in the whole order.
  EXPECT_EQ(m.w.read(m.order, 9007199254740991, false), kReadOk);

  POSBusinessOperation notCreation = m.order.create;
  // Changes the copy in memory alone; the journal still holds a creation under this key. The type
  // of the row handed in is checked.
  notCreation.operationType = QStringLiteral("order.discount");
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(m.w.repository().orderMutations().readOriginalOrderMutationContent(
                  m.w.scope(), notCreation));
            }),
            mutationFailure("Shared original mutation replay required"));
  EXPECT_EQ(m.w.replays(), 2);  // only the bounded read replayed

  // Comes last because from here on the session no longer counts as current, and an order that
  // read well a moment ago is refused.
  m.w.world.authority = [] { return false; };
  EXPECT_EQ(m.w.read(m.order), kMutationStaffChanged);
}

TEST(LocalFiscalOrderMutationContent, AnOrderWithoutMutationsIsItsCreation) {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  w.settleHead();  // no projection row: none is looked at
  const FiscalOriginalOrderContent content = awaitTask(
      w.repository().orderMutations().readOriginalOrderMutationContent(w.scope(), order.create));
  // The chain already consists of the creation alone, so the separate replay of the creation that
  // follows a chain with mutations is not needed.
  EXPECT_EQ(w.replays(), 1);
  EXPECT_FALSE(content.headOperationKey());
  EXPECT_TRUE(content.mutations().empty());
  EXPECT_EQ(content.state().values().at("revision"), 1);
  EXPECT_EQ(content.state().values().at("status"), "active");
  // The chain the core was handed is the journal's replay request, byte for byte.
  EXPECT_EQ(content.chainText(), fiscalCanonicalJson(order.chain, 4194304));
  EXPECT_EQ(
      fiscalCanonicalJson(w.world.core->callsOf(FiscalCoreOp::rebuildOfflineOrderMutationState)
                              .front()
                              .arguments.at(0),
                          4194304),
      fiscalCanonicalJson(order.chain, 4194304));
  // The catalogue travels inside the chain as the archived text itself, compared here as a string
  // and not as parsed JSON.
  EXPECT_EQ(content.chain().at("authorities").at(0).at("catalog_json"), w.catalogue);
}

TEST(LocalFiscalOrderMutationContent, ReplaysTheWholeBoundedChainUnderOneAuthority) {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  // With the creation at sequence 1 these fill sequences 2 to 257, which gives 256 mutations and a
  // final revision of 257. That is the longest chain the read accepts.
  for (int i = 0; i < 256; ++i) w.mutate(order, "order.discount", OrderMutationWorld::discount(1));
  w.writeProjection(order);
  const FiscalOriginalOrderContent content = awaitTask(
      w.repository().orderMutations().readOriginalOrderMutationContent(w.scope(), order.create));
  EXPECT_EQ(content.mutations().size(), 256u);
  EXPECT_EQ(content.state().values().at("revision"), 257);
  EXPECT_EQ(content.headOperationKey(), order.mutations.back().operationKey);
  // Every operation proven under the one grant: one authority, named by every command.
  const Json chain = content.chain();
  // Without merging, the chain would carry the same grant material once for each of its 257
  // operations.
  ASSERT_EQ(chain.at("authorities").size(), 1u);
  EXPECT_EQ(fiscalCanonicalJson(chain.at("authorities").at(0), 4194304),
            fiscalCanonicalJson(w.material(), 4194304));
  for (const Json& command : chain.at("history")) EXPECT_EQ(command.at("authority_index"), 1);
  EXPECT_EQ(w.replays(), 2);  // the chain, then its creation alone
  EXPECT_EQ(w.world.core->callsOf(FiscalCoreOp::rebuildOfflineOrderMutationState)
                .at(1)
                .arguments.at(0)
                .at("history"),
            Json::array());

  // A 257th change is refused before the core hears of the order at all (no core plans one, so
  // the row is written by hand).
  w.world.sql(
      QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                     "operation_sequence, operation_type, staff_no, request_fingerprint, "
                     "payload_json, occurred_at_millis) VALUES (?, 'op-257', 1000, "
                     "'order.discount', 'S001', ?, '{\"facts\":{\"order_no\":\"O-1\"}}', 1)"),
      {w.scope().scopeKey(), QString(64, u'e')});
  // Counts every call to the core, not just replays, so an unchanged number shows that no other
  // core operation ran for the refused order either.
  const size_t calls = w.world.core->calls().size();
  // The extra row holds nothing but an order number, yet the expected text is the chain limit:
  // rows are counted before their bodies are checked.
  EXPECT_EQ(w.read(order), mutationFailure("Original mutation chain exceeds bounded protocol"));
  EXPECT_EQ(w.world.core->calls().size(), calls);
}

TEST(LocalFiscalOrderMutationContent, AHistoricalReadStopsAtItsPrefix) {
  MutatedOrder m;
  // With the projection gone, success shows that a bounded read without verification does not
  // depend on it.
  m.w.world.sql(QStringLiteral("DELETE FROM pos_business_orders"));
  const FiscalOriginalOrderContent content =
      awaitTask(m.w.repository().orderMutations().readOriginalOrderMutationContent(
          m.w.scope(), m.order.create, m.order.mutations.front().operationSequence, false));
  ASSERT_EQ(content.mutations().size(), 1u);
  EXPECT_EQ(content.headOperationKey(), m.order.mutations.front().operationKey);
  EXPECT_EQ(content.state().values().at("revision"), 2);
  // The full read needs the projection row the historical one never touched.
  EXPECT_EQ(m.w.read(m.order), mutationFailure("Original order projection row is missing"));
}

TEST(LocalFiscalOrderMutationContent, ACancelledOrderNeedsACancelledRow) {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  w.mutate(order, "order.cancel_unpaid", Json::object());
  w.writeProjection(order);
  EXPECT_EQ(w.read(order), kReadOk);
  // The opposite of the earlier cancelled case: the draft inside the row says cancelled and the
  // column says open. The status has to follow the replayed state in both directions.
  w.writeProjection(
      order, [](OrderMutationWorld::ProjectionRow& r) { r.status = QStringLiteral("open"); });
  EXPECT_EQ(w.read(order), mutationFailure("Original active content projection differs"));
}

TEST(LocalFiscalOrderMutationContent, GivesTheProjectionTheJournalKeeps) {
  MutatedOrder m;
  const FiscalOriginalOrderContent content =
      awaitTask(m.w.repository().orderMutations().readOriginalOrderMutationContent(m.w.scope(),
                                                                                   m.order.create));
  // The fixture builds its row from the creation facts and its own replay, the content from the
  // journal. Equal canonical text means a projection can be rebuilt from the journal exactly.
  EXPECT_EQ(fiscalCanonicalJson(content.projectionSnapshot(m.order.createFacts), 4194304),
            m.w.projection(m.order).fiscalDraftJson);
  const Json mark = content.projectionSnapshot(m.order.createFacts).at("original_order_mutation");
  EXPECT_EQ(mark.at("revision"), 3);
  EXPECT_EQ(mark.at("head_operation_key"), fiscalUtf8(m.order.mutations.back().operationKey));
  // One digest for each mutation; the creation has no plan and adds none, so revision 3 goes with
  // two digests.
  EXPECT_EQ(content.state().historyPlanDigests().size(), 2u);
}

TEST(LocalFiscalOrderMutationContent, AnAdjustedOrderWaitsForItsOwnReader) {
  MutatedOrder m;
  // An adjustment row: the journal would write it through the prepaid consumption adjustments.
  Json b = m.w.body("order.void_item", "op-adjust", 4);
  // The command and the plan are left empty on purpose: the presence of the adjustment member
  // decides the refusal before either is looked at.
  b["facts"] = Json{{"order_no", "O-1"},
                    {"bill_no", "B-1"},
                    {"shift_no", "S-1"},
                    {"source_order_operation_key", m.order.createKey},
                    {"command", Json::object()},
                    {"plan_json", "{}"},
                    {"prepaid_consumption_adjustment", Json::object()}};
  b["request_fingerprint"] = std::string(64, 'e');
  m.w.store(b);
  EXPECT_EQ(m.w.read(m.order),
            mutationFailure("Original prepaid consumption adjustment reader unavailable"));
  // Refused while the journal rows are being sorted out, so the core is never asked to replay a
  // chain it would get without the adjustment.
  EXPECT_EQ(m.w.replays(), 0);
}

TEST(LocalFiscalOrderMutationContent, NamesThePrepaidAdjustmentOnlyAfterAPricingPrefix) {
  // Builds a row in memory with only what the choice depends on: its type and whether the facts
  // have the adjustment member. An empty object is enough, since presence counts and not content.
  const auto adjustmentRow = [](const std::string& type, bool adjusted) {
    POSBusinessOperation row;
    row.operationType = QString::fromStdString(type);
    Json facts{{"order_no", "O-1"}};
    if (adjusted) facts["prepaid_consumption_adjustment"] = Json::object();
    row.payloadJson = fiscalCanonicalJson(Json{{"facts", facts}});
    row.operationKey = QString::fromStdString(type);
    return row;
  };
  OrderMutationWorld w;
  const MutationOrder order = w.create();
  // Replayed from the creation alone and shared by all cases, so that the rows are the only thing
  // that varies between them.
  const FiscalOriginalOrderMutationState state =
      FiscalOriginalOrderMutationState::fromCore(w.replayText(order));
  struct Case {
    const char* name;
    std::vector<POSBusinessOperation> rows;
    bool named;
  };
  // The adjustment is named when it is the last row and only discounts or gifts, or nothing, stand
  // before it. Added items before it or a discount after it break that rule.
  const std::vector<Case> cases = {
      {"a discount, a gift and the adjustment",
       {adjustmentRow("order.discount", false), adjustmentRow("order.gift", false),
        adjustmentRow("order.void_item", true)},
       true},
      {"the adjustment alone", {adjustmentRow("order.void_item", true)}, true},
      {"no mutation", {}, false},
      {"a void without adjustment", {adjustmentRow("order.void_item", false)}, false},
      {"added items before it",
       {adjustmentRow("order.add_items", false), adjustmentRow("order.void_item", true)},
       false},
      {"a change after it",
       {adjustmentRow("order.void_item", true), adjustmentRow("order.discount", false)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Constructed directly, without a journal read, because a read would refuse an order with an
    // adjustment before giving any content.
    const FiscalOriginalOrderContent content(order.create, c.rows, QStringLiteral("{}"), state);
    const QString outcome = repositoryOutcome([&] { content.prepaidAdjustmentOperation(); });
    EXPECT_EQ(outcome,
              c.named ? kReadOk
                      : mutationFailure("Complete initial pricing prefix and unique T2 required"));
  }
}

TEST(LocalFiscalOrderMutationAuthority, AVoidUnderACatalogueGrantCarriesTheArchivedCatalogue) {
  MutatedOrder m;
  const POSBusinessOperation voided =
      m.w.mutate(m.order, "order.void_item",
                 Json{{"void_lines", Json::array({Json{{"source_operation_key", m.order.createKey},
                                                       {"line_key", "L1"},
                                                       {"quantity", 1}}})}});
  // Differs from the grant's own context in both parts, so the result shows which one was used:
  // the material must carry the context archived with the grant, not the caller's.
  const FiscalCatalogContext elsewhere(QStringLiteral("delivery"), QStringLiteral("en"));
  const Json material = awaitTask(m.w.repository().orderMutations().originalOrderMutationAuthority(
      m.w.scope(), voided, elsewhere));
  EXPECT_EQ(fiscalCanonicalJson(material, 4194304), fiscalCanonicalJson(m.w.material(), 4194304));
  EXPECT_EQ(material.at("context"), stockContext().toJson());

  // A shift closing is a valid journal row but belongs to no order's content, so no mutation
  // authority is given for it.
  POSBusinessOperation shift = m.w.close();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(m.w.repository().orderMutations().originalOrderMutationAuthority(
                  m.w.scope(), shift, stockContext()));
            }),
            mutationFailure("Original content source operation required"));
}

TEST(LocalFiscalOrderMutationAuthority, TheCurrentGrantsMaterialIsTheArchivedOne) {
  OrderMutationWorld w;
  const FiscalVerifiedGrant grant = w.world.grant();
  // Carries no catalogue of its own, so the material compared below has to come from the archive
  // of the grant's request.
  const LocalBusinessAuthority authority{.grant = grant,
                                         .occurredAt = FiscalInstant::utc(1735689601000000),
                                         .issueTime = {},
                                         .catalog = std::nullopt,
                                         .elapsedMillis = 0};
  EXPECT_EQ(awaitTask(w.repository().orderMutations().currentOrderMutationCatalog(
                authority, stockContext(), nullptr)),
            w.material());
  // A grant without a catalogue: its request and the caller's context.
  const FiscalTestGrant later = renewalOf(w.world.facts);
  journalRetained(w.world, later, std::nullopt);
  const QString laterEnvelope = QString::fromStdString(fiscalTestGrantEnvelope(later));
  LocalBusinessAuthority uncatalogued = authority;
  uncatalogued.grant = fiscalDoubleGrantOf(laterEnvelope);
  const FiscalCatalogContext delivery(QStringLiteral("delivery"), QStringLiteral("en"));
  // Without a signed catalogue the material has just these two members, and the context is the
  // caller's because no archived catalogue fixes one.
  const Json expected{{"grant", readFiscalJson(encodeFiscalGrantVerification(
                                    laterEnvelope, w.world.keys, expectationOf(later)))},
                      {"context", delivery.toJson()}};
  EXPECT_EQ(
      fiscalCanonicalJson(awaitTask(w.repository().orderMutations().currentOrderMutationCatalog(
                              uncatalogued, delivery, nullptr)),
                          4194304),
      fiscalCanonicalJson(expected, 4194304));

  // Clears the archived catalogue of every request. The installed grant did commit to one, so the
  // read must refuse and not fall back to the shorter form accepted above for a grant without a
  // catalogue.
  w.world.sql(
      QStringLiteral("UPDATE pos_fiscal_authorization_requests SET catalog_snapshot = "
                     "NULL"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(w.repository().orderMutations().currentOrderMutationCatalog(
                  authority, stockContext(), nullptr));
            }),
            mutationFailure("Original mutation catalog archive is missing"));
  // The archive is still empty at this point, yet the employee's text is expected: the session is
  // checked before the catalogue is looked for.
  w.world.staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(w.repository().orderMutations().currentOrderMutationCatalog(
                  authority, stockContext(), nullptr));
            }),
            kMutationStaffChanged);
}

TEST(LocalFiscalOrderMutationRequestFacts, KeepsExpectationsAndOnlyTheChangesACommandHas) {
  const Json facts{
      {"order_no", "O-1"},
      {"bill_no", "B-1"},
      {"source_order_operation_key", "op-create-O-1"},
      {"command", {{"expected_content_sha256", "ab"}, {"gift", {{"line_key", "L1"}}}}}};
  // Members that are always part of the request, here the expected revision and the shift number,
  // appear as null when absent. Optional changes the command lacks, such as a discount or a
  // reason, are left out, so the two kinds must not be mixed up or the fingerprint changes.
  EXPECT_EQ(fiscalCanonicalJson(originalOrderMutationRequestFacts(facts)),
            QStringLiteral(R"({"bill_no":"B-1","expected_content_sha256":"ab",)"
                           R"("expected_revision":null,"gift":{"line_key":"L1"},"order_no":"O-1",)"
                           R"("shift_no":null,"source_order_operation_key":"op-create-O-1"})"));
}

TEST(LocalFiscalOrderMutationContent, StopsAtTheGrantProofOnThisBuild) {
  OrderMutationWorld w;
  MutationOrder order = w.create();
  DesktopFiscalChannel desktop;
  // A second repository over the same journal, with the desktop channel in place of the core
  // double, so the order is valid and only the means of proving its grant is lacking.
  auto repository = w.world.make(desktop.options());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->orderMutations().readOriginalOrderMutationContent(
                  w.scope(), order.create));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The read stops before anything is sent over the channel, so the unsupported platform is
  // reported by the shared code itself.
  EXPECT_EQ(desktop.received(), 0);
}

}  // namespace
}  // namespace pos::test
