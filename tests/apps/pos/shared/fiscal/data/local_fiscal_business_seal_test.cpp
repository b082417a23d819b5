// The business seal over a real database file: the prefix walk over fixture journals (each broken
// in one place), the seal's lifecycle from preparation through both receipts, its re-derivation,
// and the desktop build, where every seal stops at its first core call.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/test_function.h"

namespace pos {

// The prefix walk, for these tests; the product never defines this class.
class SqlLocalFiscalBusinessSealAccess {
 public:
  // Hands on the walk's own task, which holds the transaction by reference until it ends. An
  // absent final sequence means the complete journal, a given one the prefix up to it.
  static QCoro::Task<OfflineBusinessSealCursor> prefix(SqlLocalFiscalRepository& repository,
                                                       LocalFiscalScope scope,
                                                       std::optional<qint64> finalSequence,
                                                       PosTransaction& transaction) {
    return repository.businessSeal().businessSealPrefix(std::move(scope), finalSequence,
                                                        transaction);
  }
};

namespace test {
namespace {

// The stock a SealWorld gets by default. returnReceipt uses the same constant as the granted
// quantity, so its receipts fit worlds built with the default and not those given a stock of their
// own.
constexpr qint64 kSealStock = 50;
const QString kSealDesktopGrant = QStringLiteral(
    "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
    "Android.");
const QString kSealPrefixChanged =
    QStringLiteral("PosStateError: Original business operation prefix was changed");
// One text for two causes, an authority that does not count and an instant outside its time, so a
// case that expects it should break just one of them to mean anything.
const QString kSealAuthorityDiffers =
    QStringLiteral("PosStateError: Original business authority or operation instant differs");

// The cursor is written once the walk has finished, and a walk that throws leaves the caller's
// earlier value in place. Tests that compare two cursors copy or clear it between the walks for
// that reason.
QCoro::Task<void> sealWalkJoined(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                 std::optional<qint64> finalSequence, PosTransaction* transaction,
                                 OfflineBusinessSealCursor* out) {
  auto walking =
      SqlLocalFiscalBusinessSealAccess::prefix(*repository, scope, finalSequence, *transaction);
  *out = co_await walking;
}

QCoro::Task<void> sealPageJoined(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                 qint64 rows, PosTransaction* transaction, bool* more) {
  auto walking =
      repository->businessSeal().walkBusinessSealPage(std::move(scope), *transaction, rows);
  *more = co_await walking;
}

// A scope ready to be sealed: the reconciliation's fixture with 50 paellas in stock and a spare
// allocation nobody draws on, the holds as the journal's consumption left them.
class SealWorld : public SourceReconciliationWorld {
 public:
  explicit SealWorld(qint64 stock = kSealStock) : SourceReconciliationWorld(stock, true) {}

  FiscalCoreDouble& core() { return *m.world.core; }
  qint64 head() { return m.sequence(); }
  // Counts from the building of the world, its setup included, so tests take the figure before a
  // step and subtract.
  size_t calls(FiscalCoreOp op) { return core().callsOf(op).size(); }

  // An open shift and one order created and fulfilled, still unpaid: no fiscal record.
  void buildUnpaid() {
    put("shift.open", "op-shift-open",
        Json{{"shift_no", "S-1"}, {"opening_float_minor", 10000}, {"currency", "EUR"}});
    // The shift's row repeats the number and the float of the operation above, since operations
    // are held against their source rows. Its opening instant is derived from the sequence that
    // operation has just taken, so the insert must come before the next operation.
    sql("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, active_scope, status, "
        "opening_float_minor, opened_at_millis) VALUES (?, 'S-1', 'S001', ?, 'open', 10000, ?)",
        {scopeKey(), scopeKey(), mutationJournalMillis(m.sequence())});
    o2 = createOrder("O-2");
    fulfil(o2);
    // These two come last: the head has to follow the last operation, and the consumption is
    // counted from the creations. Whoever adds orders afterwards must do both again, as
    // appendOrders does.
    m.settleHead();
    consumeAsJournaled();
  }
  void buildAll() {
    build();
    consumeAsJournaled();
  }
  // Every creation took two paellas.
  void consumeAsJournaled() {
    // Sets the quantity outright from the journal instead of adding to it, so a repeated call does
    // no harm: one creation gives 2, and 150 give 300. The spare allocation is not touched.
    sql("UPDATE pos_offline_inventory_allocations SET consumed_quantity = ? WHERE "
        "allocation_no = ?",
        {2 * integer("SELECT COUNT(*) FROM pos_business_operations WHERE operation_type = "
                     "'order.create'"),
         QString::fromStdString(kStockA)});
  }
  // A verified head of 0 without a key is the state of a journal known to be empty. With a key
  // left on it, a head of 0 would be refused.
  void emptyHead() {
    sql("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 0, "
        "last_business_operation_key = NULL, business_head_verified = 1");
  }

  // Rewrites a stored body as a whole and keeps it canonical.
  void rewriteBody(const QString& key, const TestFunction<void(Json&)>& edit) {
    // Writing the body back in canonical form satisfies the check of the stored bytes, so the walk
    // judges the edited value itself. The row's other columns stay as they were, and an edit of a
    // value that is stored twice must update them too.
    Json body = readFiscalJson(m.row(key).payloadJson);
    edit(body);
    sql("UPDATE pos_business_operations SET payload_json = ? WHERE operation_key = ?",
        {fiscalCanonicalJson(body, 16777216), key});
  }
  // The instant stands twice, as text in the body and as milliseconds in its column. Both must
  // move together, or a case would test their disagreement instead of the authority's time.
  // FiscalInstant::utc is given millis * 1000, the column plain milliseconds.
  void retime(const QString& key, qint64 millis) {
    rewriteBody(key, [millis](Json& b) {
      b["occurred_at_utc"] = fiscalUtf8(originalMutationUtc(FiscalInstant::utc(millis * 1000)));
    });
    sql("UPDATE pos_business_operations SET occurred_at_millis = ? WHERE operation_key = ?",
        {millis, key});
  }

  // "ok" or the failure of the walk in a transaction of its own.
  QString walk(std::optional<qint64> finalSequence, SqlLocalFiscalRepository* used = nullptr) {
    // A repository passed in must outlive the call and work over m.world.database, because the
    // transaction it is handed is opened there.
    SqlLocalFiscalRepository* walker = used ? used : repository.get();
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
      return sealWalkJoined(walker, m.scope(), finalSequence, &t, &cursor);
    };
    return repositoryOutcome([&] { awaitTask(m.world.database->transaction(body)); });
  }
  // The seal member is replaced on success alone. After a refused prepare or read, receipts are
  // still built from the seal of an earlier step.
  QString prepare(SqlLocalFiscalRepository* used = nullptr) {
    SqlLocalFiscalRepository* sealer = used ? used : repository.get();
    return repositoryOutcome([&] {
      seal = awaitTask(sealer->businessSeal().prepareBusinessSeal(m.scope(), authorizationNo()));
    });
  }
  QString read(SqlLocalFiscalRepository* used = nullptr) {
    SqlLocalFiscalRepository* reader = used ? used : repository.get();
    return repositoryOutcome([&] {
      seal = awaitTask(reader->businessSeal().readBusinessSeal(m.scope(), authorizationNo()));
    });
  }
  QString retain(const Json& receipt, bool returned, bool current = true) {
    return retainChecked(receipt, returned, [current] { return current; });
  }
  QString retainChecked(const Json& receipt, bool returned, FiscalCurrentCheck check) {
    return repositoryOutcome([&] {
      awaitTask(repository->businessSeal().retainBusinessSealReceipt(
          *seal, OfflineBusinessSealReceipt::fromResponse(receipt, returned), check));
    });
  }
  QString unsealed(const std::string& authorization) {
    return repositoryOutcome([&] {
      awaitTask(repository->unsealedAuthority().requireUnsealedBusinessAuthority(
          m.scope(), QString::fromStdString(authorization), nullptr));
    });
  }

  // The name is joined into the SQL because a column cannot be bound as a parameter. A NULL column
  // comes back as the text "null", which the tests compare with.
  QString column(const char* name) {
    return m.world.text(QStringLiteral("SELECT ") + QLatin1String(name) +
                            QStringLiteral(" FROM pos_fiscal_authorization_requests WHERE "
                                           "authorization_no = ?"),
                        {authorizationNo()});
  }
  static QString authorizationNo() { return QString::fromStdString(kInstalledAuthorization); }

  // The service's receipts of the stored seal.
  Json sealReceipt(const char* sealedAt = "2025-01-02T10:00:00.000Z") const {
    // The receipt repeats the seal's values, so it answers this seal. The instant is a parameter
    // so that a test can make a second receipt of the same seal that differs in nothing else.
    Json receipt = seal->values();
    receipt["version"] = 1;
    receipt["status"] = "sealed";
    receipt["authorization_no"] = kInstalledAuthorization;
    receipt["installation_no"] = fiscalUtf8(seal->scope().installationNo());
    receipt["sealed_at_utc"] = sealedAt;
    return receipt;
  }
  // For 2 consumed of 50 it returns 48 from kStockA, and the spare kStockB goes back whole, 3 of
  // 3. The quantities add up whatever figure is passed: 3 consumed gives 47, still 50 in all, so a
  // wrong figure has to be caught against the stored holds and not by its sum. The sealing instant
  // must be that of the kept seal receipt.
  Json returnReceipt(qint64 consumed, const char* sealedAt = "2025-01-02T10:00:00.000Z") const {
    Json receipt = sealReceipt(sealedAt);
    receipt["status"] = "returned";
    receipt["returned_at_utc"] = "2025-01-02T10:05:00.000Z";
    receipt["allocations"] = Json::array({{{"allocation_no", kStockA},
                                           {"granted_quantity", kSealStock},
                                           {"consumed_quantity", consumed},
                                           {"returned_quantity", kSealStock - consumed}},
                                          {{"allocation_no", kStockB},
                                           {"granted_quantity", 3},
                                           {"consumed_quantity", 0},
                                           {"returned_quantity", 3}}});
    return receipt;
  }

  // Two commits of another connection that leave the rows as they were: nothing kept stands.
  void otherCommit() {
    // A shift row must exist, or the updates have nothing to change. The float ends as it began,
    // so a later read walks again because another connection committed and not because the data
    // differ.
    PosSqlConnection other(
        awaitTask(m.world.database->run([](PosSqlConnection& db) { return db.path(); })));
    other.execute(QStringLiteral(
        "UPDATE pos_business_shifts SET opening_float_minor = opening_float_minor + 1"));
    other.execute(QStringLiteral(
        "UPDATE pos_business_shifts SET opening_float_minor = opening_float_minor - 1"));
  }

  // A walk by a repository over a connection of its own to the file, which has kept nothing.
  QString freshWalk(std::optional<qint64> finalSequence) {
    const QString path =
        awaitTask(m.world.database->run([](PosSqlConnection& db) { return db.path(); }));
    // The world's database is swapped while the walk runs, since the transaction is opened on it
    // and the new repository has to work over the same one. This pointer keeps the first
    // connection open, with what it has kept, for the walks that follow. A refusal comes back as
    // text, so the swap back below is reached after one too.
    const std::shared_ptr<POSLocalDatabase> own = m.world.database;
    m.world.database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(path));
    const QString outcome = otherWalk(finalSequence);
    m.world.database->close();
    m.world.database = own;
    return outcome;
  }
  // A walk by another repository over the world's database.
  QString otherWalk(std::optional<qint64> finalSequence) {
    SqlLocalFiscalRepositoryOptions options;
    options.core = m.world.core;
    // Shares ownership of the core and points at the clock inside it, so the clock lives as long
    // as a repository holds this pointer.
    options.clock = std::shared_ptr<FiscalClock>(m.world.core, &m.world.core->clock());
    options.handover = m.world.handover;
    options.businessSources = readers;
    // The repository made here is a temporary that lives to the end of the full expression, which
    // covers the whole walk.
    return walk(finalSequence, m.world.make(options).get());
  }
  // The rows the core folded since `calls` folds.
  qint64 foldedSince(size_t calls) {
    // The parameter is a count of earlier folds, not of core calls in general, and serves as the
    // index to start from. The first argument of a fold is its batch, so folds of 256 and 44 rows
    // give 300.
    const std::vector<FiscalCoreCall> folds =
        core().callsOf(FiscalCoreOp::advanceOfflineBusinessSeal);
    qint64 rows = 0;
    for (size_t at = calls; at < folds.size(); ++at) {
      rows += static_cast<qint64>(folds[at].arguments.at(0).size());
    }
    return rows;
  }
  // Orders created and fulfilled above the journal until it holds `rows`, their stock drawn.
  // "more", "end" or the failure of one page of the early walk, in a transaction of its own.
  QString walkPage(qint64 rows) {
    bool more = false;
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
      return sealPageJoined(repository.get(), m.scope(), rows, &t, &more);
    };
    const QString outcome =
        repositoryOutcome([&] { awaitTask(m.world.database->transaction(body)); });
    // A failed page leaves the flag at false, which would read as the end of the journal, so the
    // failure is looked at first.
    if (outcome != QLatin1String("ok")) return outcome;
    return more ? QStringLiteral("more") : QStringLiteral("end");
  }
  // The head is looked at before each order and an order adds more than its creation, so the
  // journal can end past the number asked for; tests read head() afterwards instead of relying on
  // it. Order numbers come from the growing head plus 100, which keeps them apart from one another
  // and from the fixture's O-2. The world's stock must cover two paellas for each order.
  void appendOrders(qint64 rows) {
    while (head() < rows) fulfil(createOrder("O-" + std::to_string(head() + 100)));
    m.settleHead();
    consumeAsJournaled();
  }

  OfflineBusinessSealCursor cursor;
  // Empty until a prepare or a read succeeds. retain and the receipt builders dereference it
  // without asking, so one of those has to come first.
  std::optional<OfflineBusinessSealCommand> seal;
};

// A walk made inside a transaction that is then rolled back.
QCoro::Task<void> sealWalkUndone(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                 std::optional<qint64> finalSequence,
                                 OfflineBusinessSealCursor* out, PosTransaction* transaction) {
  // The walk runs to its end before the throw, so what it kept for later walks was kept inside the
  // transaction that is now undone.
  auto walking = sealWalkJoined(repository, std::move(scope), finalSequence, transaction, out);
  co_await walking;
  throw PosStateError(QStringLiteral("undo"));
}

// A case changes one thing in a complete fixture and walks once. Apart from the case whose reader
// writes, the connection's count of changes must stand still whether the walk passes or refuses,
// and a walk that passes is also compared with what the core was given to fold.
TEST(LocalFiscalBusinessSealPrefix, ProvesEveryOperationAndItsStockAndWritesNothing) {
  struct Case {
    const char* name;
    TestFunction<void(SealWorld&)> change;
    // none: the complete journal; -1: through the head; else through that sequence.
    std::optional<qint64> through;
    QString outcome;
  };
  const QString ok = QStringLiteral("ok");
  const Case cases[] = {
      {"the complete journal", {}, std::nullopt, ok},
      {"re-derived through the head", {}, -1, ok},
      {"a body stored with its keys reordered",
       [](SealWorld& w) {
         // Same values, other bytes: the stored text has to be the canonical one, so reordered
         // keys here, or a single space in the next case, refuse the row.
         const POSBusinessOperation row = w.m.row(QStringLiteral("op-pay-P-1"));
         w.sql("UPDATE pos_business_operations SET payload_json = ? WHERE operation_key = ?",
               {textWithKeyFirst(readFiscalJson(row.payloadJson), "version"), row.operationKey});
       },
       std::nullopt, kSealPrefixChanged},
      {"a body stored with an extra space",
       [](SealWorld& w) {
         w.sql(
             "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
             "'\"version\":1', '\"version\": 1') WHERE operation_key = 'op-create-O-2'");
       },
       std::nullopt, kSealPrefixChanged},
      {"a body chained to another predecessor",
       [](SealWorld& w) {
         // The body is canonical again after the edit, so it is the predecessor it names that
         // refuses the walk.
         w.rewriteBody(QStringLiteral("op-create-O-2"),
                       [](Json& b) { b["previous_operation_key"] = "op-shift-open"; });
       },
       -1, kSealPrefixChanged},
      {"an operation at the confirmation instant",
       [](SealWorld& w) {
         // The confirmation instant itself lies inside the authority's time, and the expiry
         // instant in the next case lies outside it: confirmed <= occurred < valid until.
         w.retime(QStringLiteral("op-shift-open"), w.m.world.facts.authorization.confirmedAtMillis);
       },
       -1, ok},
      {"an operation at the expiry instant",
       [](SealWorld& w) {
         w.retime(QStringLiteral("op-shift-open"), w.m.world.facts.authorization.validUntilMillis);
       },
       -1, kSealAuthorityDiffers},
      {"an operation naming a pending request",
       [](SealWorld& w) {
         // A renewed grant goes into the requests table under a status that gives no authority,
         // and the opening operation is then made to name it. Envelope and nonce change together,
         // since both belong to the one grant.
         const FiscalTestGrant renewed = renewalOf(w.m.world.facts);
         RepositoryRequest pending;
         pending.status = QStringLiteral("pending");
         pending.envelope = QString::fromStdString(fiscalTestGrantEnvelope(renewed));
         pending.authorizationNo = QString::fromStdString(renewed.authorization.authorizationNo);
         w.m.world.insertRequest(pending);
         w.rewriteBody(QStringLiteral("op-shift-open"), [&](Json& b) {
           b["offline_authorization"]["envelope"] =
               fiscalCanonicalJsonUtf8(readFiscalJson(*pending.envelope));
           b["offline_authorization"]["nonce"] = renewed.nonce;
         });
       },
       -1, kSealAuthorityDiffers},
      {"an operation naming a denied request",
       [](SealWorld& w) {
         // Built like the pending request, with another status. A row in the table that carries
         // the envelope is not yet an authority for an operation.
         const FiscalTestGrant renewed = renewalOf(w.m.world.facts);
         RepositoryRequest denied;
         denied.status = QStringLiteral("denied");
         denied.envelope = QString::fromStdString(fiscalTestGrantEnvelope(renewed));
         denied.authorizationNo = QString::fromStdString(renewed.authorization.authorizationNo);
         w.m.world.insertRequest(denied);
         w.rewriteBody(QStringLiteral("op-shift-open"), [&](Json& b) {
           b["offline_authorization"]["envelope"] =
               fiscalCanonicalJsonUtf8(readFiscalJson(*denied.envelope));
           b["offline_authorization"]["nonce"] = renewed.nonce;
         });
       },
       -1, kSealAuthorityDiffers},
      {"re-derived through 0 beside broken stock and sources",
       [](SealWorld& w) {
         // Through 0 there is no operation to check, so neither the missing holds nor the missing
         // payments may matter.
         w.sql("DELETE FROM pos_offline_inventory_allocations");
         w.sql("DELETE FROM pos_business_payments");
       },
       0, ok},
      {"re-derived beyond the head",
       {},
       -2,
       QStringLiteral("PosStateError: Sealed business prefix exceeds its original durable head")},
      {"an unused allocation without its row",
       [](SealWorld& w) {
         // No operation leads to the spare hold, so its loss has to be noticed without a
         // consumption that points at it. The consumed hold in the next case has a text of its
         // own.
         w.sql("DELETE FROM pos_offline_inventory_allocations WHERE allocation_no = ?",
               {QString::fromStdString(kStockB)});
       },
       std::nullopt, QStringLiteral("PosStateError: Original unused inventory pool is missing")},
      {"a consumed allocation without its row",
       [](SealWorld& w) {
         w.sql("DELETE FROM pos_offline_inventory_allocations WHERE allocation_no = ?",
               {QString::fromStdString(kStockA)});
       },
       std::nullopt, QStringLiteral("PosStateError: Original consumed inventory pool is missing")},
      {"a consumed quantity other than the journal's",
       [](SealWorld& w) {
         w.sql(
             "UPDATE pos_offline_inventory_allocations SET consumed_quantity = "
             "consumed_quantity - 1 WHERE allocation_no = ?",
             {QString::fromStdString(kStockA)});
       },
       std::nullopt,
       QStringLiteral("PosStateError: Original inventory consumption prefix is incomplete")},
      {"a hold no archived grant signed",
       [](SealWorld& w) {
         // The reverse of a missing row: a hold that stands in the table without a grant behind it
         // is refused too, though no operation drew on it.
         w.sql(
             "INSERT INTO pos_offline_inventory_allocations (allocation_no, scope_key, "
             "authorization_no, allocation_json, granted_quantity) VALUES (?, ?, ?, '{}', 1)",
             {QString::fromStdString(kStockC), w.scopeKey(),
              QString::fromStdString(kInstalledAuthorization)});
       },
       std::nullopt,
       QStringLiteral("PosStateError: Unknown original inventory hold requires recovery")},
      {"an adjustment listing an inventory consumption",
       [](SealWorld& w) {
         const Json add{{"add_selection",
                         {{"order_type", "takeaway"},
                          {"lang_code", "es"},
                          {"items", Json::array({ordersLine("L9", 3, 1)})}}}};
         // The plan moves out of plan_json, which leaves the adjustment as the one place that
         // lists the consumption. The added operation lengthened the journal, so the head is
         // settled again afterwards.
         const POSBusinessOperation added = w.m.mutate(w.o3.journal, "order.add_items", add);
         w.rewrite(added.operationKey, [](Json& facts) {
           facts["prepaid_consumption_adjustment"] = {{"mutation_plan_json", facts["plan_json"]}};
           facts.erase("plan_json");
         });
         w.m.settleHead();
       },
       std::nullopt, QStringLiteral("PosStateError: True T2 prefix source or quota differs")},
      {"a fold that stops short of its page",
       [](SealWorld& w) {
         // The core answers with sequence 1 for a batch that runs to the head, so the walk must
         // compare the sequence that comes back with the one it asked for.
         w.core().script(FiscalCoreOp::advanceOfflineBusinessSeal,
                         FiscalCoreScript::canned(OfflineBusinessSealCursor{1, QString(64, u'0')}));
       },
       -1, QStringLiteral("PosStateError: Original business operation prefix is incomplete")},
      {"a source reader that writes", [](SealWorld& w) { w.readers->writeOnRead = true; },
       std::nullopt,
       QStringLiteral("PosStateError: Original business seal prefix read performed a write")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealWorld w;
    w.buildAll();
    if (c.change) c.change(w);
    const qint64 head = w.head();
    std::optional<qint64> through = c.through;
    // The markers are resolved here because the head is known only once the world is built: -1
    // becomes the head, and -2 the sequence after it, which is one too many.
    if (through == -1) through = head;
    if (through == -2) through = head + 1;
    // Taken after the case's own edits, so that a difference is the walk's doing.
    const qint64 before = w.totalChanges();
    EXPECT_EQ(w.walk(through), c.outcome);
    // A reader's own write is counted even though the walk's failure undid it.
    if (!w.readers->writeOnRead) {
      EXPECT_EQ(w.totalChanges(), before);
    }
    if (c.outcome != ok) continue;

    // The journal fits one page: one fold of every operation in order, or of none.
    const std::vector<FiscalCoreCall> folds =
        w.core().callsOf(FiscalCoreOp::advanceOfflineBusinessSeal);
    ASSERT_EQ(folds.size(), 1u);
    const Json& batch = folds.front().arguments.at(0);
    const qint64 folded = through ? *through : head;
    ASSERT_EQ(static_cast<qint64>(batch.size()), folded);
    EXPECT_EQ(w.cursor.finalOperationSequence, folded);
    // The double seals the same batch from an empty start in one go, so equality shows that the
    // walk began from nothing and folded these rows alone.
    EXPECT_EQ(w.cursor, FiscalCoreDouble::generatedSeal(batch, {}, w.scopeKey()));
    // An empty batch has no front or back to look at.
    if (folded == 0) continue;
    const POSBusinessOperation first = w.m.row(QStringLiteral("op-shift-open"));
    // The digest is taken over the body's text as it is stored, so the fold vouches for the bytes
    // in the row.
    EXPECT_EQ(
        batch.front(),
        Json({{"operation_sequence", 1},
              {"operation_key", "op-shift-open"},
              {"operation_type", "shift.open"},
              {"authorization_no", kInstalledAuthorization},
              {"payload_sha256", fiscalUtf8(fiscalSha256Hex(fiscalUtf8(first.payloadJson)))}}));
    EXPECT_EQ(batch.back().at("operation_sequence"), folded);
  }
}

// A walk after another walk of the same connection goes on from where that one stood: it folds
// only the rows above it, and ends with the cursor and the refusal of a walk over a connection
// that kept nothing; a change at or below that point, by this connection or another, a torn row
// above it and an undone walk leave it to walk from sequence 1.
TEST(LocalFiscalBusinessSealPrefix, GoesOnFromTheKeptWalkAsAFreshConnectionWalksFromOne) {
  struct Case {
    const char* name;
    TestFunction<void(SealWorld&)> change;
    bool walksAbove;      // only the rows above the first walk are folded again
    bool undone = false;  // the first walk is rolled back
  };
  // The first walk ends past a whole page of the core's fold (256 rows), which the next one goes
  // on from once rows are added.
  constexpr qint64 kWalked = 300;
  // A first walk over 300 rows has one whole page of 256 behind it and 44 rows beyond. Once the
  // journal has grown to 320, the next walk starts from the whole page at 256, not from 300.
  constexpr qint64 kAppended = 320;
  constexpr qint64 kPage = 256;
  // Raises the float in the journal from 10000 to 10001 and leaves the shift's own row alone. The
  // body stays canonical, so its text is not what would be refused. With elsewhere set, the same
  // statement runs on a second connection, and the repository's own connection makes no change.
  const auto rewriteOpening = [](SealWorld& w, bool elsewhere) {
    Json body = readFiscalJson(w.m.row(QStringLiteral("op-shift-open")).payloadJson);
    body["facts"]["opening_float_minor"] = 10001;
    const QString sql = QStringLiteral(
        "UPDATE pos_business_operations SET payload_json = ? WHERE operation_key = ?");
    const std::vector<PosSqlValue> args{fiscalCanonicalJson(body, 16777216),
                                        QStringLiteral("op-shift-open")};
    if (!elsewhere) {
      w.m.world.sql(sql, args);
      return;
    }
    PosSqlConnection other(
        awaitTask(w.m.world.database->run([](PosSqlConnection& db) { return db.path(); })));
    other.execute(sql, args);
  };
  const Case cases[] = {
      {"nothing changed", {}, true},
      {"rows appended since", [=](SealWorld& w) { w.appendOrders(kAppended); }, true},
      {"rows appended, their delivery state written below",
       [=](SealWorld& w) {
         w.appendOrders(kAppended);
         // The delivery status is no part of what the walk proves, so writing it below the kept
         // point does not send the walk back to the start.
         w.sql(
             "UPDATE pos_business_operations SET status = 'ingested' WHERE operation_key = "
             "'op-shift-open'");
       },
       true},
      {"a row below rewritten by this connection", [=](SealWorld& w) { rewriteOpening(w, false); },
       false},
      {"a row below rewritten by another connection",
       [=](SealWorld& w) { rewriteOpening(w, true); }, false},
      {"a row below rewritten as it was",
       [](SealWorld& w) {
         // Nothing differs afterwards, yet the payload of a row below was written, and that is
         // enough to give up the kept walk. The write counts, not the value.
         w.sql(
             "UPDATE pos_business_operations SET payload_json = payload_json WHERE "
             "operation_key = 'op-shift-open'");
       },
       false},
      {"a torn row above",
       [=](SealWorld& w) {
         // Row 316 lies above the first walk's end, in the page that the second one starts with
         // after 256. It is refused before the core is asked to fold that page, so no row is
         // folded.
         w.appendOrders(kAppended);
         w.sql(
             "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
             "'\"version\":1', '\"version\": 1') WHERE operation_sequence = ?",
             {kAppended - 4});
       },
       true},
      {"the first walk rolled back", [](SealWorld& w) { w.appendOrders(w.head() + 6); }, false,
       true},
  };
  // Here -1 merely marks the runs that name the head as their end. The number is filled in from
  // the journal separately for the first and the second walk, since rows may be added in between.
  for (const std::optional<qint64> through : {std::optional<qint64>(), std::optional<qint64>(-1)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (through ? ", through the head" : ", whole"));
      // An order takes two paellas and adds at least its creation to the journal, so 320 rows
      // cannot need more than 640.
      SealWorld w(kAppended * 2);
      w.buildUnpaid();
      // A walk from sequence 1 is seen on a journal of any length.
      if (c.walksAbove) w.appendOrders(kWalked);
      // The first walk's end, read from the journal because appendOrders may have gone past the
      // number asked for.
      const qint64 kept = w.head();
      if (c.undone) {
        std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
          return sealWalkUndone(w.repository.get(), w.m.scope(),
                                through ? std::optional(kept) : through, &w.cursor, &t);
        };
        EXPECT_EQ(repositoryOutcome([&] { awaitTask(w.m.world.database->transaction(body)); }),
                  QStringLiteral("PosStateError: undo"));
      } else {
        ASSERT_EQ(w.walk(through ? std::optional(kept) : through), QStringLiteral("ok"));
      }
      if (c.change) c.change(w);
      const std::optional<qint64> now = through ? std::optional(w.head()) : through;
      const size_t calls = w.calls(FiscalCoreOp::advanceOfflineBusinessSeal);
      const QString outcome = w.walk(now);
      // Copied because freshWalk writes to the same member, which is then cleared so that the
      // comparison cannot be with a leftover.
      const OfflineBusinessSealCursor walked = w.cursor;
      const qint64 folded = w.foldedSince(calls);
      w.cursor = {};
      // The fresh walk sets the standard: whatever was kept, the outcome must be the same refusal
      // or the same success.
      EXPECT_EQ(w.freshWalk(now), outcome);
      if (outcome == QLatin1String("ok")) {
        EXPECT_EQ(walked, w.cursor);
        EXPECT_EQ(walked.finalOperationSequence, w.head());
      }
      if (c.walksAbove) {
        // From the first walk's end, or from its last whole page once rows were added; a refusal
        // stops the fold at the torn row's page.
        const qint64 from = w.head() == kept ? kept : kPage;
        // With nothing added, the kept end is the head and 0 rows are left to fold. With a head of
        // 320 after rows were added, 320 - 256 = 64 rows are.
        EXPECT_EQ(folded, outcome == QLatin1String("ok") ? w.head() - from : 0);
      } else {
        // Checked whatever the outcome, so a walk that has lost its kept start must fold from
        // sequence 1 up to the head even if it then refuses.
        EXPECT_EQ(folded, w.head());
      }
    }
  }
}

// The early walk folds the journal's whole pages a few at a time, each in a transaction of its
// own, checking each row as the seal's walk does, and leaves that walk to fold only the rows after
// the last, with the cursor of a walk from sequence 1; a row below rewritten since leaves it
// to walk from 1, and a torn row stops the early walk with the walk's own refusal. The archive is
// proven by the first page, and again by a later page or the seal only where its requests were
// written since.
TEST(LocalFiscalBusinessSealPrefix, TheEarlyWalksPagesLeaveTheSealOnlyTheRowsAfterThem) {
  constexpr qint64 kPage = 256;
  struct Case {
    const char* name;
    TestFunction<void(SealWorld&)> change;  // after the early walk
    // The limit given to one page of the early walk, of which it uses whole folds: 2 * 256 + 7 =
    // 519 folds 512 rows and leaves the other 7 alone.
    qint64 pageRows;
    QStringList pages;
    bool fromOne = false;
    TestFunction<void(SealWorld&)> between = {};  // after its first page
  };
  // The journal holds about 2 * 256 + 40 = 552 rows. At 256 a page, two pages fold and answer
  // "more"; the third finds some 40 rows, less than a whole fold, and answers "end" without
  // folding.
  const Case cases[] = {
      {"rows appended since, a fold a page", {}, kPage, {"more", "more", "end"}},
      {"two folds a page", {}, 2 * kPage + 7, {"more", "end"}},
      {"the archive's requests written between pages",
       {},
       kPage,
       {"more", "more", "end"},
       false,
       [](SealWorld& w) {
         // Touches the archive's rows between two pages, so the second page must prove the archive
         // anew.
         w.sql(
             "UPDATE pos_fiscal_authorization_requests SET decision_revision = "
             "decision_revision + 1");
       }},
      {"a row below rewritten since, as it was",
       [](SealWorld& w) {
         w.sql(
             "UPDATE pos_business_operations SET payload_json = payload_json WHERE "
             "operation_key = 'op-shift-open'");
       },
       kPage,
       {"more", "more", "end"},
       true},
      {"a torn row in the second page",
       [](SealWorld& w) {
         // Row 266, the tenth of the second page: the first page passes, and the second stops with
         // the refusal the seal's walk would give.
         w.sql(
             "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
             "'\"version\":1', '\"version\": 1') WHERE operation_sequence = ?",
             {kPage + 10});
       },
       kPage,
       {"more", "PosStateError: Original business operation prefix was changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealWorld w(kPage * 4);
    w.buildUnpaid();
    w.appendOrders(2 * kPage + 40);
    // Recognized by the last outcome the case expects. This edit has to be made before the early
    // walk, while the other cases make theirs after it.
    const bool torn = c.pages.back().startsWith(QLatin1String("PosStateError"));
    if (torn) c.change(w);
    size_t calls = w.calls(FiscalCoreOp::advanceOfflineBusinessSeal);
    // Grants and catalogs are counted together as the measure of the archive's proofs.
    const auto proofs = [&w] {
      return w.calls(FiscalCoreOp::verifyOfflineGrant) +
             w.calls(FiscalCoreOp::verifyOfflineCatalog);
    };
    QStringList pages;
    std::vector<size_t> proven;  // the archive's proofs of each page
    // The bound ends the loop if a walk keeps answering "more"; the expected lists have at most
    // three entries.
    while (pages.size() < 5) {
      const size_t before = proofs();
      pages << w.walkPage(c.pageRows);
      proven.push_back(proofs() - before);
      if (pages.size() == 1 && c.between) c.between(w);
      if (pages.back() != QLatin1String("more")) break;
    }
    EXPECT_EQ(pages, c.pages);
    if (torn) continue;
    // If the first page proved nothing, the zeros expected below would say nothing either.
    ASSERT_GT(proven.front(), 0u);
    // For three pages, with n proofs in the first, this becomes n, 0, 0, or n, n, 0 where the
    // requests were written after the first page.
    std::vector<size_t> expected(proven.size(), 0);
    expected.front() = proven.front();
    if (c.between) expected.at(1) = proven.front();
    EXPECT_EQ(proven, expected);
    // Whole pages only: the rows after the last grow until the seal.
    EXPECT_EQ(w.foldedSince(calls), 2 * kPage);
    // These rows arrive between the early walk and the seal, so the seal's walk has to fold them
    // itself.
    w.appendOrders(w.head() + 30);
    if (c.change) c.change(w);
    calls = w.calls(FiscalCoreOp::advanceOfflineBusinessSeal);
    // The seal's walk through another repository over the same connection, as a handover's is.
    size_t before = proofs();
    ASSERT_EQ(w.otherWalk(std::nullopt), QStringLiteral("ok"));
    const size_t sealProofs = proofs() - before;
    const OfflineBusinessSealCursor walked = w.cursor;
    // With a head of 582, for example, 582 - 512 = 70 rows are folded, or 582 where the walk has
    // to start from 1. The walk came from another repository, so the kept pages belong to the
    // connection and not to the repository that walked them.
    EXPECT_EQ(w.foldedSince(calls), c.fromOne ? w.head() : w.head() - 2 * kPage);
    w.cursor = {};
    before = proofs();
    ASSERT_EQ(w.freshWalk(std::nullopt), QStringLiteral("ok"));
    EXPECT_EQ(walked, w.cursor);
    // A fresh connection proves the archive again, as the reconciliation's readers do; the seal's
    // walk after the pages proves only what the readers do.
    EXPECT_EQ(proofs() - before, sealProofs + proven.front());
  }
}

// Even without operations the core is asked once, with an empty batch, because the digest of an
// empty prefix is taken from it too and not made up on this side.
TEST(LocalFiscalBusinessSeal, AnEmptyJournalSealsFromOneFoldOfAnEmptyBatch) {
  SealWorld w;
  w.emptyHead();
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  const std::vector<FiscalCoreCall> folds =
      w.core().callsOf(FiscalCoreOp::advanceOfflineBusinessSeal);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds.front().arguments.at(0), Json::array());
  const Json values = w.seal->values();
  EXPECT_EQ(values.at("final_operation_sequence"), 0);
  EXPECT_EQ(values.at("final_fiscal_sequence"), 0);
  EXPECT_EQ(values.at("final_fiscal_hash"), "");
  EXPECT_EQ(w.seal->digest(),
            FiscalCoreDouble::generatedSeal(Json::array(), {}, w.scopeKey()).operationsDigest);
  EXPECT_EQ(w.column("business_seal_json"), w.seal->sealText());
  EXPECT_EQ(w.readers->sealChecks, 2);
}

// The steps share one world and run in order, each resting on the rows that earlier ones left. A
// step added or moved can change what the later ones should expect.
TEST(LocalFiscalBusinessSeal, IsStoredOnceAndItsReceiptsKeptOnce) {
  SealWorld w;
  w.buildUnpaid();
  // buildUnpaid creates one order, and a creation takes two paellas.
  const qint64 consumed = 2;
  struct Step {
    const char* name;
    TestFunction<QString(SealWorld&)> act;
    QString outcome;
    // Measured by the connection's count of changes, which does not go back on a rollback. A step
    // whose write is undone is therefore marked as writing too.
    bool writes = false;  // the step (its own setup included) writes
  };
  const QString ok = QStringLiteral("ok");
  const QString notReplaced =
      QStringLiteral("PosStateError: Original closure receipt cannot be replaced");
  const QString sealedText =
      QStringLiteral("PosStateError: Original business authority is durably sealed");
  // Signs another employee in for one action and S001 back in after it, so the steps that follow
  // are not affected. The action is captured by value, since the returned function runs after
  // staffAs has ended.
  const auto staffAs = [](const char* staffNo, const TestFunction<QString(SealWorld&)>& act) {
    return [staffNo, act](SealWorld& w) {
      w.m.world.staffReader = [staffNo] { return QString::fromLatin1(staffNo); };
      const QString outcome = act(w);
      w.m.world.staffReader = [] { return QStringLiteral("S001"); };
      return outcome;
    };
  };
  const Step steps[] = {
      {"a renewal before any seal", [](SealWorld& w) { return w.unsealed(kRenewedAuthorization); },
       ok},
      {"prepared while another employee is signed in",
       staffAs("S002", [](SealWorld& w) { return w.prepare(); }), kEmployeeChangedText},
      {"prepared beside an unresolved final consumption",
       [](SealWorld& w) {
         // The reader reports the open matter for this one prepare and is reset before the step
         // returns, or the prepare that should succeed further down would meet it as well.
         w.readers->unresolvedFinals =
             QStringLiteral("Original final-consumption intent requires recovery before closing");
         const QString outcome = w.prepare();
         w.readers->unresolvedFinals.reset();
         return outcome;
       },
       QStringLiteral(
           "PosStateError: Original final-consumption intent requires recovery before closing")},
      {"prepared beside an unresolved cash delivery",
       [](SealWorld& w) {
         w.readers->unresolvedDeliveries = QStringLiteral("Cash delivery is unresolved");
         const QString outcome = w.prepare();
         w.readers->unresolvedDeliveries.reset();
         return outcome;
       },
       QStringLiteral("PosStateError: Cash delivery is unresolved")},
      {"read before it is prepared", [](SealWorld& w) { return w.read(); },
       QStringLiteral("PosStateError: Original business seal is missing")},
      {"prepared", [](SealWorld& w) { return w.prepare(); }, ok, true},
      {"stored as prepared",
       [](SealWorld& w) {
         // On a difference the column's own text becomes the outcome, so the failure message shows
         // what was stored.
         return w.column("business_seal_json") == w.seal->sealText()
                    ? QStringLiteral("ok")
                    : w.column("business_seal_json");
       },
       ok},
      {"prepared again", [](SealWorld& w) { return w.prepare(); }, ok},
      {"read", [](SealWorld& w) { return w.read(); }, ok},
      {"read while another employee is signed in",
       staffAs("S002", [](SealWorld& w) { return w.read(); }), kEmployeeChangedText},
      {"a write under the sealed authorization",
       [](SealWorld& w) { return w.unsealed(kInstalledAuthorization); }, sealedText},
      {"a renewal beside the unresolved seal",
       [](SealWorld& w) { return w.unsealed(kRenewedAuthorization); }, sealedText},
      {"an inventory return before the seal receipt",
       [=](SealWorld& w) { return w.retain(w.returnReceipt(consumed), true); },
       QStringLiteral("PosStateError: Inventory return requires original seal receipt")},
      {"a seal receipt once the closure session changed",
       [](SealWorld& w) { return w.retain(w.sealReceipt(), false, false); },
       QStringLiteral("PosStateError: Current closure session changed")},
      {"no seal receipt kept yet",
       [](SealWorld& w) {
         // An absent receipt is no failure: the call gives no value. An absent seal, by contrast,
         // is refused when it is read.
         const auto kept = awaitTask(w.repository->businessSeal().businessSealReceipt(*w.seal));
         return kept ? kept->receiptText() : QStringLiteral("none");
       },
       QStringLiteral("none")},
      {"a seal receipt whose closure session ends while it is written",
       [](SealWorld& w) {
         // The check agrees on the first ask and fails on the second, and two asks are made in
         // all. The change count shows that the receipt was written, and the column is null at the
         // end, so the second ask comes after the write and its refusal undoes it.
         CountedCheck session{0, 1};
         const QString outcome = w.retainChecked(w.sealReceipt(), false, session.check());
         // Written, then undone with the transaction.
         return session.asks == 2 && w.column("business_seal_receipt_json") == "null"
                    ? outcome
                    : QStringLiteral("kept");
       },
       QStringLiteral("PosStateError: Current closure session changed"), true},
      {"the seal receipt", [](SealWorld& w) { return w.retain(w.sealReceipt(), false); }, ok, true},
      {"the same seal receipt again", [](SealWorld& w) { return w.retain(w.sealReceipt(), false); },
       ok},
      {"another seal receipt",
       [](SealWorld& w) { return w.retain(w.sealReceipt("2025-01-02T11:00:00.000Z"), false); },
       notReplaced},
      {"a return of another seal",
       [=](SealWorld& w) {
         // The kept seal receipt names 10:00 as the sealing instant and this return names 09:00.
         // Its quantities are right, so the instant alone makes it the answer to another seal.
         return w.retain(w.returnReceipt(consumed, "2025-01-02T09:00:00.000Z"), true);
       },
       QStringLiteral("PosStateError: Inventory return belongs to another original seal")},
      {"a return of one allocation",
       [=](SealWorld& w) {
         // Drops the spare allocation. Nothing was consumed from it, and it still has to be part
         // of the return.
         Json receipt = w.returnReceipt(consumed);
         receipt["allocations"].erase(1);
         return w.retain(receipt, true);
       },
       QStringLiteral("PosStateError: Returned original inventory scope differs")},
      {"a return of other quantities",
       [=](SealWorld& w) { return w.retain(w.returnReceipt(consumed + 1), true); },
       QStringLiteral("PosStateError: Returned original inventory quantities differ")},
      {"a seal receipt stored out of canonical form",
       [](SealWorld& w) {
         // Stores the kept receipt with its keys reordered, reads it, and puts the kept text back
         // because the following steps build on it. These two updates are the writes this step is
         // marked with.
         const QString kept = w.column("business_seal_receipt_json");
         w.sql(
             "UPDATE pos_fiscal_authorization_requests SET business_seal_receipt_json = ? "
             "WHERE authorization_no = ?",
             {textWithKeyFirst(readFiscalJson(kept), "version"), SealWorld::authorizationNo()});
         const QString outcome = repositoryOutcome(
             [&] { awaitTask(w.repository->businessSeal().businessSealReceipt(*w.seal)); });
         w.sql(
             "UPDATE pos_fiscal_authorization_requests SET business_seal_receipt_json = ? "
             "WHERE authorization_no = ?",
             {kept, SealWorld::authorizationNo()});
         return outcome;
       },
       QStringLiteral("PosFormatError: Original closure receipt was changed"), true},
      {"the inventory return",
       [=](SealWorld& w) { return w.retain(w.returnReceipt(consumed), true); }, ok, true},
      {"the same return again",
       [=](SealWorld& w) { return w.retain(w.returnReceipt(consumed), true); }, ok},
      {"the return read back",
       [=](SealWorld& w) {
         // The flag asks for the return receipt instead of the seal receipt; the two are kept in
         // columns of their own.
         const auto kept =
             awaitTask(w.repository->businessSeal().businessSealReceipt(*w.seal, true));
         const QString expected =
             OfflineBusinessSealReceipt::fromResponse(w.returnReceipt(consumed), true)
                 .receiptText();
         return kept && kept->receiptText() == expected ? QStringLiteral("ok")
                                                        : QStringLiteral("differs");
       },
       ok},
      {"a write under the resolved authorization",
       [](SealWorld& w) { return w.unsealed(kInstalledAuthorization); }, sealedText},
      {"a renewal beside the resolved seal",
       [](SealWorld& w) { return w.unsealed(kRenewedAuthorization); }, ok},
      {"prepared once resolved", [](SealWorld& w) { return w.prepare(); }, ok},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const qint64 before = w.totalChanges();
    EXPECT_EQ(step.act(w), step.outcome);
    // Holds in both directions: a step marked as writing must change something, and a repeat, such
    // as preparing again or keeping the same receipt twice, must not touch a row.
    EXPECT_EQ(w.totalChanges() != before, step.writes);
  }
  // The steps added no operation, so the seal prepared early on still ends at the head.
  EXPECT_EQ(w.seal->values().at("final_operation_sequence"), w.head());
}

// The seals are written straight into the column, past prepare. create gives them a valid form, so
// what refuses a read is the comparison of their claims with the journal and the fiscal chain.
TEST(LocalFiscalBusinessSeal, ReadRederivesTheStoredPrefixAndFiscalHead) {
  struct Case {
    const char* name;
    qint64 finalOperation;          // -1: the head
    std::optional<QString> digest;  // none: the walk's
    qint64 finalFiscal;
    std::string fiscalHash;
    QString outcome;
  };
  const std::string hash = repeated("AB", 32);
  // The world holds one fiscal record in these cases. A seal that claims sequence 0 is accepted
  // beside it, one that claims 1 must carry that record's hash, and one that claims 2 goes beyond
  // the chain.
  const Case cases[] = {
      {"the walk and the head record", -1, std::nullopt, 1, hash, QStringLiteral("ok")},
      {"no fiscal record", -1, std::nullopt, 0, "", QStringLiteral("ok")},
      {"another prefix digest", -1, QString(64, u'0'), 1, hash,
       QStringLiteral("PosStateError: Original sealed prefix requires recovery")},
      {"a shorter prefix", 1, std::nullopt, 1, hash,
       QStringLiteral("PosStateError: Original sealed prefix requires recovery")},
      {"another record hash", -1, std::nullopt, 1, repeated("CD", 32),
       QStringLiteral("PosStateError: Original sealed fiscal head requires recovery")},
      {"a record beyond the chain", -1, std::nullopt, 2, hash,
       QStringLiteral("PosStateError: Original sealed fiscal head requires recovery")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealWorld w;
    w.buildUnpaid();
    RepositoryRecord record;
    record.recordHash = QString::fromStdString(hash);
    w.m.world.insertRecord(record);
    // Gives the true end and digest of the journal, from which a case then departs.
    ASSERT_EQ(w.walk(w.head()), QStringLiteral("ok"));
    OfflineBusinessSealCursor cursor = w.cursor;
    // The digest stays that of the whole journal, so a final sequence of 1 stands beside a digest
    // that a walk through 1 does not yield.
    if (c.finalOperation >= 0) cursor.finalOperationSequence = c.finalOperation;
    if (c.digest) cursor.operationsDigest = *c.digest;
    const OfflineBusinessSealCommand stored = OfflineBusinessSealCommand::create(
        SealWorld::authorizationNo(), cursor, QString::fromStdString(c.fiscalHash), c.finalFiscal,
        w.m.scope());
    w.sql(
        "UPDATE pos_fiscal_authorization_requests SET business_seal_json = ? WHERE "
        "authorization_no = ?",
        {stored.sealText(), SealWorld::authorizationNo()});
    const qint64 before = w.totalChanges();
    EXPECT_EQ(w.read(), c.outcome);
    EXPECT_EQ(w.totalChanges(), before);
    if (c.outcome == QLatin1String("ok")) {
      EXPECT_EQ(w.seal->sealText(), stored.sealText());
    }
  }
}

// A read after another kept the walked prefix: a change of a prefix row, through the reading
// connection or another one, is refused as a first read refuses it; an unchanged prefix is not
// walked again.
TEST(LocalFiscalBusinessSeal, AKeptPrefixIsReadAgainAfterAnyChangeOfIt) {
  // A fresh run reads for the first time after the change. The other two read once before it, so
  // they go into the change with a prefix that has already served a read.
  enum class Way { fresh, ownConnection, otherConnection };
  struct Case {
    const char* name;
    const char* key;  // the row rewritten; none: nothing changes
  };
  const Case cases[] = {{"nothing", nullptr}, {"the shift's opening", "op-shift-open"}};
  const std::pair<Way, const char*> ways[] = {{Way::fresh, "fresh"},
                                              {Way::ownConnection, "own connection"},
                                              {Way::otherConnection, "other connection"}};
  for (const Case& c : cases) {
    // Holds the outcome of the fresh run, which must stay first in the list of ways because the
    // others are compared with it.
    QString first;
    for (const auto& [way, how] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      SealWorld w;
      w.buildUnpaid();
      ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
      size_t walked = 0;
      if (way != Way::fresh) {
        // The grants verified by a read of the unchanged prefix become the upper limit for the
        // read after it.
        const size_t before = w.calls(FiscalCoreOp::verifyOfflineGrant);
        ASSERT_EQ(w.read(), QStringLiteral("ok"));
        walked = w.calls(FiscalCoreOp::verifyOfflineGrant) - before;
      }
      if (c.key) {
        // The journal now says 10001 where the shift's row still says 10000. The body is stored in
        // canonical form, so its content is at odds and not its text.
        Json body = readFiscalJson(w.m.row(QString::fromLatin1(c.key)).payloadJson);
        body["facts"]["opening_float_minor"] = 10001;
        const std::vector<PosSqlValue> args{fiscalCanonicalJson(body, 16777216),
                                            QString::fromLatin1(c.key)};
        const QString sql = QStringLiteral(
            "UPDATE pos_business_operations SET payload_json = ? WHERE operation_key = ?");
        if (way == Way::otherConnection) {
          PosSqlConnection other(
              awaitTask(w.m.world.database->run([](PosSqlConnection& db) { return db.path(); })));
          other.execute(sql, args);
        } else {
          w.m.world.sql(sql, args);
        }
      }
      const size_t before = w.calls(FiscalCoreOp::verifyOfflineGrant);
      const size_t folds = w.calls(FiscalCoreOp::advanceOfflineBusinessSeal);
      const QString outcome = w.read();
      if (way == Way::fresh) {
        first = outcome;
        EXPECT_EQ(outcome == QLatin1String("ok"), c.key == nullptr) << outcome.toStdString();
      } else {
        EXPECT_EQ(outcome, first);
      }
      // Where nothing changed, the second read may verify no more grants than the first did and
      // must not fold at all.
      if (way == Way::ownConnection && !c.key) {
        EXPECT_LE(w.calls(FiscalCoreOp::verifyOfflineGrant) - before, walked);
        EXPECT_EQ(w.calls(FiscalCoreOp::advanceOfflineBusinessSeal), folds);
      }
    }
  }
}

QCoro::Task<void> sealReadUndone(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                 POSLocalDatabase* database, PosTransaction* transaction) {
  // Joined to the transaction passed in, this body runs in a savepoint, and what the read keeps is
  // kept inside it. The lambda captures by value because it is moved away below and run from
  // there.
  std::function<QCoro::Task<void>(PosTransaction&)> undone =
      [repository, scope](PosTransaction& savepoint) -> QCoro::Task<void> {
    auto reading = repository->businessSeal().readBusinessSeal(scope, SealWorld::authorizationNo(),
                                                               &savepoint);
    co_await reading;
    throw PosStateError(QStringLiteral("undo"));
  };
  auto joining = database->transaction(transaction, std::move(undone));
  try {
    co_await joining;
  } catch (const PosStateError&) {
    // The savepoint is rolled back; the transaction goes on and commits.
  }
}

// The prefix a prepare walked is kept for the seal's later reads, through its receipts (columns
// no walk reads) and a request archived since (proven alone); another connection's commit, a
// savepoint that kept a walk and was rolled back, and an archived request that no longer proves
// the same grant leave the next read to walk again (the last from where the walk before it ended,
// as no row it rested on changed).
TEST(LocalFiscalBusinessSeal, APreparedPrefixIsKeptForItsReadsUntilAnyDoubt) {
  SealWorld w;
  w.buildUnpaid();
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  const auto folds = [&w] { return w.calls(FiscalCoreOp::advanceOfflineBusinessSeal); };
  const auto otherCommit = [&w] { w.otherCommit(); };
  struct Step {
    const char* name;
    TestFunction<QString(SealWorld&)> act;
    // Judged by the number of folds. A walk that resumes at the end of an earlier one and finds no
    // rows left does not count as walking here.
    bool walks;
  };
  const auto read = [](SealWorld& w) { return w.read(); };
  // The order matters, as a step starts from what the one before it kept or lost.
  const Step steps[] = {
      {"the first read after the prepare", read, false},
      {"the seal receipt", [](SealWorld& w) { return w.retain(w.sealReceipt(), false); }, false},
      {"a read after the receipt", read, false},
      {"the receipt read back",
       [](SealWorld& w) {
         return repositoryOutcome(
             [&] { awaitTask(w.repository->businessSeal().businessSealReceipt(*w.seal)); });
       },
       false},
      {"a read after another connection's commit",
       [=](SealWorld& w) {
         otherCommit();
         return w.read();
       },
       true},
      {"the next read", read, false},
      {"a savepoint that walked and kept, rolled back",
       [=](SealWorld& w) {
         // The other connection's commit comes first, so the read in the savepoint cannot use what
         // was kept and has to walk. What it keeps in turn goes with the savepoint, and the next
         // step must walk once more.
         otherCommit();
         std::function<QCoro::Task<void>(PosTransaction&)> body = [&w](PosTransaction& t) {
           return sealReadUndone(w.repository.get(), w.m.scope(), w.m.world.database.get(), &t);
         };
         return repositoryOutcome([&] { awaitTask(w.m.world.database->transaction(body)); });
       },
       true},
      {"a read after it", read, true},
      {"the read after that", read, false},
      {"a renewal archived since, proven alone",
       [](SealWorld& w) {
         // A request archived later changes nothing in the prefix, so it is proven by itself and
         // no operation is folded again.
         journalRetained(w.m.world, renewalOf(w.m.world.facts), std::nullopt);
         return w.read();
       },
       false},
      {"an archived request written again as it was",
       [](SealWorld& w) {
         // The row is touched but still proves the same grant, so the kept prefix stands. An
         // operation's payload written as it was is treated more strictly and gives up the kept
         // walk.
         w.sql(
             "UPDATE pos_fiscal_authorization_requests SET decision_revision = "
             "decision_revision WHERE authorization_no = ?",
             {QString::fromStdString(kRenewedAuthorization)});
         return w.read();
       },
       false},
      // The prefix is walked again, from the end of the last walk, which never rested on that
      // request: nothing is left to fold.
      {"an archived request that left the archive",
       [](SealWorld& w) {
         w.sql(
             "UPDATE pos_fiscal_authorization_requests SET status = 'pending' WHERE "
             "authorization_no = ?",
             {QString::fromStdString(kRenewedAuthorization)});
         return w.read();
       },
       false},
      {"the read after the walk", read, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = folds();
    EXPECT_EQ(step.act(w), QStringLiteral("ok"));
    EXPECT_EQ(folds() != before, step.walks);
  }
}

// A request archived after the kept prefix that a walk refuses is refused as a first read
// refuses it: the kept archive only admits what proves as the walk proves it.
TEST(LocalFiscalBusinessSeal, ARequestArchivedSinceAKeptPrefixIsRefusedAsByAWalk) {
  const TestFunction<void(SealWorld&)> archived[] = {
      [](SealWorld& w) {
        RepositoryRequest unreadable;  // its request text restores to no request
        unreadable.authorizationNo = QString::fromStdString(kRenewedAuthorization);
        w.m.world.insertRequest(unreadable);
      },
      [](SealWorld& w) {
        RepositoryRequest copy;  // the installed grant archived twice
        // The copy takes the first row's request text and the installed authorization number, so
        // the archive holds one grant twice.
        copy.requestJson = w.m.world.text(QStringLiteral(
            "SELECT request_json FROM pos_fiscal_authorization_requests ORDER BY id LIMIT 1"));
        copy.authorizationNo = SealWorld::authorizationNo();
        w.m.world.insertRequest(copy);
      },
  };
  for (size_t at = 0; at < std::size(archived); ++at) {
    SCOPED_TRACE(at);
    QString first;
    // The run without a kept prefix comes first and gives the refusal that the other run must
    // repeat.
    for (const bool kept : {false, true}) {
      SealWorld w;
      w.buildUnpaid();
      ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
      if (!kept) {
        // Gives up what the prepare kept without changing the data, so the read below has to walk.
        w.otherCommit();
      }
      archived[at](w);
      const QString outcome = w.read();
      // Without this, two equal successes would pass for agreement.
      EXPECT_NE(outcome, QStringLiteral("ok"));
      if (!kept) {
        first = outcome;
      } else {
        EXPECT_EQ(outcome, first);
      }
    }
  }
}

// The last staff check of a prepare follows its write of the seal: an employee change seen there
// rolls the write back with everything else.
TEST(LocalFiscalBusinessSeal, APrepareFailingAfterItsWriteLeavesEveryRowAsBefore) {
  // The number of staff checks in a prepare is measured on a world of its own and not written
  // down, so the test still aims at the last check if that number changes.
  int checks = 0;
  {
    SealWorld counted;
    counted.buildUnpaid();
    counted.m.world.staffReader = [&checks] {
      ++checks;
      return QStringLiteral("S001");
    };
    ASSERT_EQ(counted.prepare(), QStringLiteral("ok"));
    // Confirms that the counted run went as far as storing the seal, so its last check belongs to
    // a complete prepare.
    ASSERT_NE(counted.column("business_seal_json"), QStringLiteral("null"));
  }
  SealWorld w;
  w.buildUnpaid();
  const QString before = w.m.world.rows();
  int seen = 0;
  // If three checks were counted, the first two answers are S001 and the third is S002. The count
  // is taken by value and stays fixed, while seen goes on rising with each ask.
  w.m.world.staffReader = [&seen, checks] {
    return ++seen < checks ? QStringLiteral("S001") : QStringLiteral("S002");
  };
  EXPECT_EQ(w.prepare(), kEmployeeChangedText);
  // The change was met at the last check and no further one followed, so the earlier checks had
  // passed and prepare had done its work up to there.
  EXPECT_EQ(seen, checks);
  EXPECT_EQ(w.column("business_seal_json"), QStringLiteral("null"));
  EXPECT_EQ(w.m.world.rows(), before);
  // Signed in again, the same prepare stores the seal.
  w.m.world.staffReader = [] { return QStringLiteral("S001"); };
  EXPECT_EQ(w.prepare(), QStringLiteral("ok"));
  EXPECT_EQ(w.column("business_seal_json"), w.seal->sealText());
}

// The outcomes show how far a walk gets. With an archived authorization it stops at the
// verification of the grant; with operations but no archive it refuses without needing the core;
// with neither it reaches the fold, which has a text of its own.
TEST(LocalFiscalBusinessSealDesktop, StopsAtTheFirstCoreCallAndStoresNothing) {
  struct Case {
    const char* name;
    bool archived;
    bool operations;
    TestFunction<QString(SealWorld&, SqlLocalFiscalRepository*)> act;
    QString outcome;
  };
  const auto walk = [](SealWorld& w, SqlLocalFiscalRepository* r) {
    return w.walk(std::nullopt, r);
  };
  const Case cases[] = {
      {"prepared", true, true,
       [](SealWorld& w, SqlLocalFiscalRepository* r) { return w.prepare(r); }, kSealDesktopGrant},
      {"read", true, true, [](SealWorld& w, SqlLocalFiscalRepository* r) { return w.read(r); },
       kSealDesktopGrant},
      {"walked with an archived authorization", true, true, walk, kSealDesktopGrant},
      {"walked without one", false, true, walk, kSealAuthorityDiffers},
      {"an empty journal walked without one", false, false, walk,
       QStringLiteral("PosUnsupportedError: Original business closure requires Android.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealWorld w;
    if (c.operations) {
      w.buildUnpaid();
    } else {
      w.emptyHead();
    }
    // The archive is emptied after the world is built, so the journal still names an authorization
    // that is no longer there.
    if (!c.archived) w.sql("DELETE FROM pos_fiscal_authorization_requests");
    DesktopFiscalChannel desktop;
    std::unique_ptr<SqlLocalFiscalRepository> repository = w.m.world.make(desktop.options());
    // Both figures are taken after the setup, so they cover the desktop repository's call alone.
    // The world's core is not the one behind that repository, and its count must not move.
    const size_t calls = w.core().calls().size();
    const qint64 before = w.totalChanges();
    EXPECT_EQ(c.act(w, repository.get()), c.outcome);
    EXPECT_EQ(w.totalChanges(), before);
    // Counts over the whole table, since in some cases the authorization's row is gone and its
    // column could not be read.
    EXPECT_EQ(w.integer("SELECT COUNT(*) FROM pos_fiscal_authorization_requests WHERE "
                        "business_seal_json IS NOT NULL"),
              0);
    EXPECT_EQ(desktop.received(), 0);
    EXPECT_EQ(w.core().calls().size(), calls);
  }
}

}  // namespace
}  // namespace test
}  // namespace pos
