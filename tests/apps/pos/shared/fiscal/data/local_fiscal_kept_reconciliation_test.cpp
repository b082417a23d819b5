// The seal's reconciliation keeps the product readers' proofs with the connection: after any
// change, through the same connection or another, it answers exactly as a fresh connection does.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_history_walk_page.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_data_sql.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/original_business/original_day_fill.h"

namespace pos::test {
namespace {

// Adapts the closure's page walk to the body that walkOriginalHistoryPage expects: a coroutine
// returning void, whose answer leaves through `more`. The pointer and both references are used
// after the first suspension, so what they name must live until the task has been awaited; the
// scope is taken by value and moved on.
QCoro::Task<void> walkedPage(LocalFiscalBusinessClosure& closure, LocalFiscalScope scope,
                             qint64 rows, PosTransaction& transaction, bool* more) {
  auto walking = closure.walkOriginalBusinessSourcesPage(std::move(scope), &transaction, rows);
  *more = co_await walking;
}

// Same shape as walkedPage, but without a row limit, since the pass goes over what the pages kept.
// The flag also changes meaning: true here says the pass passed, where true from walkedPage says
// rows are left.
QCoro::Task<void> walkedPass(LocalFiscalBusinessClosure& closure, LocalFiscalScope scope,
                             PosTransaction& transaction, bool* passed) {
  auto walking = closure.walkOriginalBusinessSourcesPass(std::move(scope), &transaction);
  *passed = co_await walking;
}

// A reconciliation over `database` through the product's readers.
class ProductReconciliation {
 public:
  // Builds a repository with product readers of its own, while the core, the keys and the consumer
  // implementation come from the fixture's world. Two of these objects over one file therefore
  // share no readers, but their core calls land in the same list, which is why coreCalls is read
  // as a difference.
  ProductReconciliation(BusinessJournalFixture& f, std::shared_ptr<POSLocalDatabase> database)
      : f_(f), readers_(std::make_shared<LocalBusinessSourceReaders>()) {
    FiscalRepositoryWorld& world = f.world();
    SqlLocalFiscalRepositoryOptions options;
    options.core = world.core;
    // The aliasing constructor points at the core's clock but shares ownership of the core, so the
    // clock cannot be destroyed while these options, or a copy of them, hold the pointer.
    options.clock = std::shared_ptr<FiscalClock>(world.core, &world.core->clock());
    options.businessSources = readers_;
    options.consumerImplementation = world.implementation;
    // Both callables answer constants, so the later sign-in of S002 in KeptHistory changes nothing
    // that this repository is told through them.
    repository_ = std::make_unique<SqlLocalFiscalRepository>(
        std::move(database), [] { return QStringLiteral("S001"); }, [] { return true; }, world.keys,
        options);
    // The repository is constructed with the readers and the readers are then given the
    // repository, so the binding can only come second. Any reconciliation must wait until this
    // line has run.
    readers_->bind(*repository_);
  }
  SqlLocalFiscalRepository& repository() { return *repository_; }

  // "ok" or the refusal.
  QString operator()() {
    // Passing nullptr as the transaction means the reconciliation joins none of the caller's.
    // reconciledAndUndone is the counterpart that hands in its own transaction. awaitTask blocks
    // until the task is done, so the answer is complete when this returns.
    return repositoryOutcome([&] {
      awaitTask(
          SqlLocalFiscalSourceReconciliationAccess::reconcile(*repository_, f_.scope(), nullptr));
    });
  }

  // One page of the start's walk of the reconciliation's proofs, `rows` journal rows, in a
  // transaction of its own as the start walks it: whether more is left.
  bool walkPage(qint64 rows) {
    // Goes through the repository's own database, so the proofs are kept by the very connection
    // that operator() asks afterwards. Each call is one transaction: a change made between two
    // calls falls between two pages.
    return awaitTask(walkOriginalHistoryPage(
        *repository_->database(), [this, rows](PosTransaction& joined, bool* more) {
          return walkedPage(repository_->businessClosure(), f_.scope(), rows, joined, more);
        }));
  }
  // The whole walk; the pages it took.
  int walk(qint64 rows) {
    // Counting starts at 1 because the call that answers false is a page too. Answers of true,
    // true, false give 3; a walk with nothing left to prove answers false at once and gives 1.
    int pages = 1;
    while (walkPage(rows)) ++pages;
    return pages;
  }
  // The walk's last step, the reconciliation's pass over what the pages kept: whether it passed.
  bool walkPass() {
    // Uses the same page runner as walkPage, so the pass also has a transaction of its own. It is
    // not part of walk(): a test that wants the pass kept before the first reconciliation has to
    // call it after the pages.
    return awaitTask(walkOriginalHistoryPage(
        *repository_->database(), [this](PosTransaction& joined, bool* passed) {
          return walkedPass(repository_->businessClosure(), f_.scope(), joined, passed);
        }));
  }
  // The operations the kept pass checked; none when no pass is kept.
  std::optional<qsizetype> passChecked() {
    // The kept pass belongs to a connection, a set of readers and a scope, so the probe is run on
    // the repository's own database with this object's readers. An empty optional means no pass is
    // kept, which is different from a kept pass that checked zero operations.
    std::function<std::optional<qsizetype>(PosSqlConnection&)> probe = [this](PosSqlConnection& c) {
      return originalSourcePassChecked(c, *readers_, f_.scope().scopeKey());
    };
    return awaitTask(repository_->database()->run(std::move(probe)));
  }
  // Asks whether there is a value and not how large it is, so a kept pass that checked nothing
  // still counts as kept.
  bool passKept() { return passChecked().has_value(); }

 private:
  // Held by reference: the fixture must outlive this object, because the scope is asked of it
  // again on each reconciliation, page and probe.
  BusinessJournalFixture& f_;
  // Declared before the repository, so it is destroyed after it. The shared pointer is also held
  // by the options the repository was built from.
  std::shared_ptr<LocalBusinessSourceReaders> readers_;
  std::unique_ptr<SqlLocalFiscalRepository> repository_;
};

// Each call makes a new executor and so a new connection, even for a file that is already open.
// The tests rely on this both for a connection that kept nothing and for a change made behind the
// keeping connection's back.
std::shared_ptr<POSLocalDatabase> openFile(const QString& file) {
  return std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
}

// What a connection that kept nothing says of the file.
QString freshReconciliation(BusinessJournalFixture& f, const QString& file) {
  const std::shared_ptr<POSLocalDatabase> fresh = openFile(file);
  // The temporary reconciliation is destroyed at the end of this statement, before the database
  // under it is closed on the next line. The answer is an ordinary string and outlives both.
  const QString answer = ProductReconciliation(f, fresh)();
  fresh->close();
  return answer;
}

// The core is shared by every reconciliation built over one fixture and by the fixture's world, so
// the total alone says nothing about one of them. Take it just before and just after the step to
// measure, with no fresh reconciliation in between.
size_t coreCalls(BusinessJournalFixture& f) { return f.world().core->calls().size(); }

// A reconciliation's answer and the core calls it made.
struct CountedAnswer {
  std::string answer;
  // The measure of how much was proven again: an answer replayed from kept proofs costs fewer core
  // calls than one worked out from nothing.
  size_t calls = 0;
};

// Reads the total, reconciles, then reads it again. If the core had 120 calls before and has 150
// after, this reconciliation made 30. Calls made by the acts that came before are left out,
// because `before` is taken after them.
CountedAnswer counted(BusinessJournalFixture& f, ProductReconciliation& reconciliation) {
  const size_t before = coreCalls(f);
  std::string answer = reconciliation().toStdString();
  return {std::move(answer), coreCalls(f) - before};
}

// The same of a connection that kept nothing: the runtime's own connection holds what its start
// walked.
CountedAnswer freshCounted(BusinessJournalFixture& f) {
  // Opens the world's live file and not a copy, so the count belongs to the history as it stands
  // at the moment of the call. Tests use it as the cost of proving everything, and compare the
  // kept reconciliation's cost with it.
  const std::shared_ptr<POSLocalDatabase> fresh = openFile(f.world().file());
  ProductReconciliation first(f, fresh);
  const CountedAnswer answer = counted(f, first);
  fresh->close();
  return answer;
}

// Two cashiers' days through the runtime's acts: a catalogue order with a line voided and a
// discount paid with an invoice and refunded with its cash handed out, plain sales, a second
// cashier's sale refunded.
struct KeptHistory {
  OriginalRuntimeJournal journal;
  // Initialised from `journal`, so it has to stay declared after it: members are built in
  // declaration order.
  OriginalDayFill day{journal};
  std::vector<DayFillSale> sales;

  // The order of the acts fixes the indexes other code relies on. sales[0] is the discounted and
  // refunded order, sales[1] to sales[3] are orders 2 to 4 with no refund, and sales[4] is the
  // second cashier's refunded sale. The first shift ends closed and the second stays open, so
  // changes that look for a 'closed' or an 'open' shift each find one.
  KeptHistory() {
    day.openShift();
    const OriginalBusinessOrderView first = day.order(1, 2, 1);
    sales.push_back(day.payInCash(day.discount(day.voidLastLine(first), 200)));
    day.refundOneUnit(sales.back());
    for (int n = 2; n <= 4; ++n) sales.push_back(day.payInCash(day.order(n, 2)));
    day.closeShift();
    day.signIn(QStringLiteral("S002"));
    day.openShift();
    sales.push_back(day.payInCash(day.order(5, 2)));
    day.refundOneUnit(sales.back());
  }

  // The file as it stands, copied beside it under `suffix`: a copy no runtime walks meanwhile.
  QString copy(const char* suffix) {
    // VACUUM INTO writes a complete, consistent database even while the source is in use, but
    // refuses a target that already holds data. A second copy of one history therefore needs
    // another suffix.
    const QString file = journal.world().file() + QLatin1String(suffix);
    fiscalDataSql(*journal.world().database, QStringLiteral("VACUUM INTO ?"), {file});
    return file;
  }
  // The keys a file change binds: ?1 a sale's cash operation key, ?2 another's, ?3 the first
  // sale's refund operation key.
  std::vector<PosSqlValue> changeKeys() const {
    // The position in this list is the number in the SQL: index 0 is ?1, index 2 is ?3. The refund
    // key is dereferenced without a check, which holds because the constructor refunded sales[0].
    return {sales[1].cashKey, sales[2].cashKey, *sales[0].refundKey};
  }
};

// A change of the file: its statements with ?1 and ?2 bound to the keys of its case.
struct FileChange {
  // Shown in the test's trace and also used to pick a change: the test of the walk's last pass
  // looks up "a refund's reason" by this text, so renaming an entry means changing that test too.
  const char* name;
  // Run in order through one connection, one at a time. Entries that build a temp table depend on
  // this, since a temp table is visible only to the connection that created it.
  std::vector<const char*> statements;
};

// ?1 a sale's cash operation key, ?2 another's; ?3 the first sale's refund operation key.
const std::vector<FileChange>& fileChanges() {
  // Many entries alter bytes and not meaning: the substr form turns {"a":1} into { "a":1}, the
  // same JSON with another text. One rewrites a draft with an empty suffix, so the row is written
  // but its value stays equal. An entry need not cause a refusal; the test asks only that the kept
  // answer matches a fresh one. Rows are found by key, status or lowest and highest rowid, so the
  // statements need no fixed ids.
  static const std::vector<FileChange> changes{
      {"a byte added to a payment's body",
       {"UPDATE pos_business_operations SET payload_json = substr(payload_json, 1, 1) || ' ' || "
        "substr(payload_json, 2) WHERE operation_key = ?1"}},
      {"a byte of a refund's body",
       {"UPDATE pos_business_operations SET payload_json = substr(payload_json, 1, 1) || ' ' || "
        "substr(payload_json, 2) WHERE operation_key = ?3"}},
      {"a mutation's body",
       {"UPDATE pos_business_operations SET payload_json = substr(payload_json, 1, 1) || ' ' || "
        "substr(payload_json, 2) WHERE rowid = (SELECT min(rowid) FROM pos_business_operations "
        "WHERE operation_type NOT IN ('order.create', 'payment.cash', 'refund.cash', "
        "'shift.open', 'shift.close'))"}},
      {"a payment's request fingerprint",
       {"UPDATE pos_business_operations SET request_fingerprint = request_fingerprint || '0' "
        "WHERE operation_key = ?1"}},
      {"a creation's staff number",
       {"UPDATE pos_business_operations SET staff_no = 'S009' WHERE rowid = (SELECT min(rowid) "
        "FROM pos_business_operations WHERE operation_type = 'order.create')"}},
      {"a refund's instant",
       {"UPDATE pos_business_operations SET occurred_at_millis = occurred_at_millis + 1 WHERE "
        "operation_key = ?3"}},
      {"a payment's final receipt",
       {"UPDATE pos_business_operations SET final_receipt_json = '{}' WHERE operation_key = ?1"}},
      {"a journal row deleted",
       {"DELETE FROM pos_business_operations WHERE rowid = (SELECT max(rowid) FROM "
        "pos_business_operations WHERE operation_type = 'order.ready')"}},
      {"a byte added to a ready operation's body",
       {"UPDATE pos_business_operations SET payload_json = substr(payload_json, 1, 1) || ' ' || "
        "substr(payload_json, 2) WHERE rowid = (SELECT min(rowid) FROM pos_business_operations "
        "WHERE operation_type = 'order.ready')"}},
      {"a ready operation's final receipt",
       {"UPDATE pos_business_operations SET final_receipt_json = '{}' WHERE rowid = (SELECT "
        "max(rowid) FROM pos_business_operations WHERE operation_type = 'order.ready')"}},
      {"a byte added to an order's draft",
       {"UPDATE pos_business_orders SET fiscal_draft_json = fiscal_draft_json || ' ' WHERE rowid "
        "= (SELECT max(rowid) FROM pos_business_orders)"}},
      {"an order's draft rewritten alike",
       {"UPDATE pos_business_orders SET fiscal_draft_json = fiscal_draft_json || '' WHERE rowid "
        "= (SELECT min(rowid) FROM pos_business_orders)"}},
      {"two orders' drafts swapped",
       {"UPDATE pos_business_orders SET fiscal_draft_json = CASE WHEN rowid = (SELECT min(rowid) "
        "FROM pos_business_orders) THEN (SELECT fiscal_draft_json FROM pos_business_orders WHERE "
        "rowid = (SELECT max(rowid) FROM pos_business_orders)) ELSE (SELECT fiscal_draft_json "
        "FROM pos_business_orders WHERE rowid = (SELECT min(rowid) FROM pos_business_orders)) "
        "END WHERE rowid IN ((SELECT min(rowid) FROM pos_business_orders), (SELECT max(rowid) "
        "FROM pos_business_orders))"}},
      {"an order's draft stored as bytes",
       {"UPDATE pos_business_orders SET fiscal_draft_json = CAST(fiscal_draft_json AS BLOB) "
        "WHERE rowid = (SELECT max(rowid) FROM pos_business_orders)"}},
      {"an order's number stored as bytes",
       {"UPDATE pos_business_orders SET order_no = CAST(order_no AS BLOB) WHERE rowid = (SELECT "
        "max(rowid) FROM pos_business_orders)"}},
      {"an order row deleted",
       {"DELETE FROM pos_business_orders WHERE rowid = (SELECT max(rowid) FROM "
        "pos_business_orders)"}},
      {"a copy of a payment added",
       {"INSERT INTO pos_business_operations (scope_key, operation_key, operation_sequence, "
        "operation_type, staff_no, payload_json, request_fingerprint, status, occurred_at_millis) "
        "SELECT scope_key, operation_key || '-again', (SELECT max(operation_sequence) + 1 FROM "
        "pos_business_operations), operation_type, staff_no, payload_json, request_fingerprint, "
        "status, occurred_at_millis FROM pos_business_operations WHERE operation_key = ?1"}},
      {"a payment's cash event deleted",
       {"DELETE FROM pos_business_cash_events WHERE payment_no = (SELECT payment_no FROM "
        "pos_business_payments WHERE fiscal_operation_key = (SELECT json_extract(payload_json, "
        "'$.facts.fiscal_operation_key') FROM pos_business_operations WHERE operation_key = ?2))"}},
      {"two payments' fiscal operations swapped",
       {"UPDATE pos_business_payments SET fiscal_operation_key = CASE WHEN rowid = (SELECT "
        "min(rowid) FROM pos_business_payments) THEN (SELECT fiscal_operation_key FROM "
        "pos_business_payments WHERE rowid = (SELECT max(rowid) FROM pos_business_payments)) "
        "ELSE (SELECT fiscal_operation_key FROM pos_business_payments WHERE rowid = (SELECT "
        "min(rowid) FROM pos_business_payments)) END WHERE rowid IN ((SELECT min(rowid) FROM "
        "pos_business_payments), (SELECT max(rowid) FROM pos_business_payments))"}},
      {"a refund's reason",
       {"UPDATE pos_business_refunds SET reason = reason || '.' WHERE "
        "operation_key = ?3"}},
      {"a payment's fiscal record",
       {"UPDATE pos_fiscal_records SET invoice_issued_at = invoice_issued_at || ' ' WHERE "
        "operation_key = (SELECT fiscal_operation_key FROM pos_business_payments WHERE "
        "payment_no = (SELECT json_extract(payload_json, '$.facts.payment_no') FROM "
        "pos_business_operations WHERE operation_key = ?2))"}},
      {"a refund row deleted", {"DELETE FROM pos_business_refunds WHERE operation_key = ?3"}},
      {"a second archive row for the grant's envelope",
       {"CREATE TEMP TABLE archived AS SELECT * FROM pos_fiscal_authorization_requests WHERE "
        "envelope = (SELECT envelope FROM pos_fiscal_authorization_requests WHERE envelope IS "
        "NOT NULL ORDER BY id DESC LIMIT 1) LIMIT 1",
        "UPDATE temp.archived SET id = (SELECT max(id) + 1 FROM "
        "pos_fiscal_authorization_requests), command_key = command_key || '-again', active_slot "
        "= NULL",
        "INSERT INTO pos_fiscal_authorization_requests SELECT * FROM temp.archived",
        "DROP TABLE temp.archived"}},
      {"a delivery action's state",
       {"UPDATE pos_cash_delivery_actions SET state = 'unknown', revision = 2 WHERE "
        "refund_operation_key = ?3"}},
      {"a queue item's state",
       {"UPDATE pos_local_queue_items SET status = 'failed' WHERE entity_id = ?1"}},
      {"a replacement command",
       {"INSERT INTO pos_fiscal_replacement_commands (scope_key, command_key, staff_no, "
        "original_cash_operation_key, original_fiscal_operation_key, "
        "replacement_fiscal_operation_key, request_fingerprint, request_json, "
        "source_fingerprint, source_record_hash, source_content_fingerprint, state, "
        "created_at_millis) SELECT scope_key, 'replacement-again', staff_no, operation_key, "
        "json_extract(payload_json, '$.facts.fiscal_operation_key'), 'replacement-fiscal-again', "
        "request_fingerprint, '{}', request_fingerprint, request_fingerprint, "
        "request_fingerprint, 'prepared', occurred_at_millis FROM pos_business_operations WHERE "
        "operation_key = ?1"}},
      {"a replacement of a sale's invoice",
       {"INSERT INTO pos_fiscal_replacements (scope_key, original_fiscal_operation_key, "
        "command_key, replacement_fiscal_operation_key, original_cash_operation_key, "
        "source_fingerprint, request_fingerprint) SELECT scope_key, json_extract(payload_json, "
        "'$.facts.fiscal_operation_key'), 'replacement-again', 'replacement-fiscal-again', "
        "operation_key, request_fingerprint, request_fingerprint FROM pos_business_operations "
        "WHERE operation_key = ?1"}},
      {"a cloud replacement command",
       {"INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, command_key, "
        "server_command_key, request_fingerprint, server_request_fingerprint, staff_no, claim_no, "
        "original_document_no, replacement_fiscal_operation_key, request_json, state, "
        "created_at_millis) SELECT scope_key, 'cloud-1', 'server-1', scope_key, scope_key, "
        "'S001', '01J0000000000000000000000A', 'DOC-1', 'F3-cloud-1', '{}', 'issued', 1 FROM "
        "pos_fiscal_installations"}},
      {"the installation row", {"UPDATE pos_fiscal_installations SET suspended = 1"}},
      {"a shift row's opening time moved",
       {"UPDATE pos_business_shifts SET opened_at_millis = opened_at_millis - 1 WHERE rowid = "
        "(SELECT min(rowid) FROM pos_business_shifts)"}},
      {"a closed shift's closing amount changed",
       {"UPDATE pos_business_shifts SET counted_cash_minor = counted_cash_minor + 1 WHERE status "
        "= 'closed'"}},
      {"the open shift's opening float changed",
       {"UPDATE pos_business_shifts SET opening_float_minor = opening_float_minor + 1 WHERE "
        "status = 'open'"}},
      {"a shift's number changed",
       {"UPDATE pos_business_shifts SET shift_no = shift_no || '-again' WHERE status = 'closed'"}},
      {"a shift row deleted", {"DELETE FROM pos_business_shifts WHERE status = 'closed'"}},
  };
  return changes;
}

// Applies a change through whichever connection it is given, and that choice is what the tests
// vary: the connection that keeps the proofs, or another one on the same file.
void runChange(POSLocalDatabase& database, const FileChange& change,
               const std::vector<PosSqlValue>& keys) {
  for (const char* statement : change.statements) {
    const QString text = QString::fromLatin1(statement);
    // The keys up to the highest one the statement names.
    std::vector<PosSqlValue> bound;
    // SQLite counts parameters up to the highest number named, so a statement that mentions only
    // ?3 still takes three values, and one that mentions none takes none. The loop tries ?3, ?2,
    // ?1 and stops at the first found: text with ?2 binds two keys. The plain text search suits
    // fewer than ten keys, as "?1" is also the start of "?10".
    for (size_t i = keys.size(); i > 0 && bound.empty(); --i) {
      if (text.contains(QStringLiteral("?%1").arg(i))) bound.assign(keys.begin(), keys.begin() + i);
    }
    fiscalDataSql(database, text, bound);
  }
}

// How the answers a change meets were kept: by a reconciliation, by the start's walk of its
// proofs, or the change made between two pages of that walk (the rest walked after it).
enum class KeptBy { reconciliation, walk, walkPages };

// Crosses each file change with the three ways of keeping and with the two places a change can
// come from, each case on its own copy of one base file. The expected answer is never written
// down; it is what a fresh connection says of the same changed file. The second half repeats the
// question with a real act, closing a shift, and also bounds the cost.
TEST(KeptSourceReconciliation, AnswersAsAFreshConnectionAfterEveryChange) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  const QString base = h.copy(".base");
  // The unchanged copy has to reconcile first; otherwise a later refusal could come from the base
  // and not from the change under test.
  ASSERT_EQ(freshReconciliation(f, base).toStdString(), "ok");
  const std::vector<PosSqlValue> keys = h.changeKeys();
  const std::pair<KeptBy, const char*> ways[] = {
      {KeptBy::reconciliation, "kept by a reconciliation"},
      {KeptBy::walk, "kept by the start's walk"},
      {KeptBy::walkPages, "between the walk's pages"}};

  int copies = 0;
  for (const FileChange& change : fileChanges()) {
    for (const auto& [by, how] : ways) {
      for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(std::string(change.name) + ", " + how +
                     (elsewhere ? ", another connection" : ", its own"));
        // The running number gives each case a file of its own. QFile::copy does not overwrite, so
        // a reused name would fail the assertion below and not silently test an already changed
        // file.
        const QString file = base + QString::number(++copies);
        ASSERT_TRUE(QFile::copy(base, file));
        const std::shared_ptr<POSLocalDatabase> database = openFile(file);
        ProductReconciliation kept(f, database);
        // What is kept at the moment of the change differs by branch: a full reconciliation's
        // answers, the proofs of all the pages, or the proofs of the first 16 rows alone.
        if (by == KeptBy::reconciliation) {
          EXPECT_EQ(kept().toStdString(), "ok");
        } else if (by == KeptBy::walk) {
          kept.walk(16);
        } else {
          // Rows must be left after this page. If the first page covered the whole journal, the
          // change would come after the walk and this case would repeat the one before it.
          ASSERT_TRUE(kept.walkPage(16));
        }
        if (elsewhere) {
          // Committed and closed before the keeping connection is asked again. That connection did
          // not make the write itself, so it has to notice it from the file.
          const std::shared_ptr<POSLocalDatabase> other = openFile(file);
          runChange(*other, change, keys);
          other->close();
        } else {
          runChange(*database, change, keys);
        }
        // The remaining pages read the changed file while the first page's proofs were made on the
        // unchanged one. The reconciliation below must not mix the two into an answer that a fresh
        // connection would not give.
        if (by == KeptBy::walkPages) kept.walk(16);
        const QString answer = kept();
        // Compares the whole text, so a refusal for another reason than the fresh one fails as
        // well. The fresh connection reads the same file while the keeping one is still open.
        EXPECT_EQ(answer.toStdString(), freshReconciliation(f, file).toStdString());
        // Kept again after the change, it still answers alike.
        EXPECT_EQ(kept().toStdString(), answer.toStdString());
        database->close();
        QFile::remove(file);
      }
    }
  }

  // The open shift closed by the act, through the connection that kept the answers and through
  // another: after its close through the same one only that shift's orders are proven again.
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "a shift closed through another connection" : "a shift closed");
    // The first round closed the shift that KeptHistory left open, so the second has to open
    // another before it can close one. This new shift has no sales, and only the answers are
    // compared in that round.
    if (elsewhere) h.day.openShift();
    // The act always writes through the world's own database. Keeping the proofs on that same
    // connection or on a newly opened one is what makes the close its own or another's.
    const std::shared_ptr<POSLocalDatabase> database =
        elsewhere ? openFile(f.world().file()) : f.world().database;
    ProductReconciliation kept(f, database);
    // Measured while the shift is still open, before the kept reconciliation makes its calls. It
    // is the cost of proving the whole history once.
    const CountedAnswer first = freshCounted(f);
    EXPECT_EQ(first.answer, "ok");
    EXPECT_EQ(kept().toStdString(), "ok");
    // The second kept run, with nothing written since the first, is the lowest cost to expect; the
    // run after the close is held between this and the fresh cost.
    const CountedAnswer unchanged = counted(f, kept);
    EXPECT_EQ(unchanged.answer, "ok");
    h.day.closeShift();
    // Taken straight after the close, before the fresh reconciliation on the next line adds its
    // own calls to the shared core.
    const CountedAnswer closed = counted(f, kept);
    EXPECT_EQ(closed.answer, freshReconciliation(f, f.world().file()).toStdString());
    EXPECT_EQ(kept().toStdString(), closed.answer);
    if (elsewhere) {
      // Only the connection opened for this round is closed here; in the other round `database` is
      // the world's own and stays in use.
      database->close();
    } else {
      // The closed shift's sale and refund are proven again, the first shift's orders kept.
      EXPECT_GT(closed.calls, unchanged.calls);
      // Less than a third of the fresh cost, written as a product to avoid integer division: with
      // 90 fresh calls the closing run may make at most 29.
      EXPECT_LT(closed.calls * 3, first.calls);
    }
  }
}

// Keeps one reconciliation on the runtime's own connection through a series of acts. After each
// act the answer has to match a fresh connection's and the kept pass has to have checked less than
// half the journal. Call counts are bounded as well for the unchanged file and for the refund.
TEST(KeptSourceReconciliation, ProvesAgainOnlyWhatTheActsChangedSinceAndAnswersAsAFreshConnection) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  ProductReconciliation kept(f, f.world().database);

  const size_t first = freshCounted(f).calls;
  ASSERT_EQ(kept().toStdString(), "ok");
  // Counted anew at each call, because the acts between the checks add rows and the bound below
  // grows with them.
  const auto journalRows = [&f] {
    return std::get<qint64>(
        fiscalDataSelect(*f.world().database,
                         QStringLiteral("SELECT COUNT(*) FROM pos_business_operations"))
            .front()
            .at(0));
  };
  // Each walk after one that passed checks only what the acts since touched: the open shift's
  // orders, not the closed one's.
  const auto checkedFew = [&] {
    // Reads the pass kept by the latest reconciliation on this object, so it belongs after kept()
    // and before the next act. Fresh reconciliations in between do not disturb it, as they use
    // another connection and other readers. With 40 journal rows at most 19 may have been checked.
    // The assertion leaves only this lambda when no pass is kept, which is enough to guard the
    // dereference.
    const std::optional<qsizetype> checked = kept.passChecked();
    ASSERT_TRUE(checked);
    EXPECT_LT(*checked * 2, journalRows());
  };
  size_t before = coreCalls(f);
  ASSERT_EQ(kept().toStdString(), "ok");
  // The floor for the refund further down: a run after an act must cost more than this, or the
  // changed orders were not proven again.
  const size_t unchanged = coreCalls(f) - before;
  EXPECT_LT(unchanged * 4, first);
  checkedFew();

  // A second refund of a kept payment, its delivery started and then confirmed: each time the
  // orders it names are proven again, the rest taken as kept.
  DayFillSale& last = h.sales.back();
  // The second argument leaves the delivery to the two acts below, so the states in between can be
  // reconciled too. `last` refers into h.sales, and the push_back further down may move the
  // elements; confirmDelivery is therefore its last use.
  h.day.refundOneUnit(last, false);
  before = coreCalls(f);
  // Run and counted before the fresh reconciliation, whose calls to the same core would otherwise
  // be taken for this one's.
  const QString afterRefund = kept();
  const size_t refunded = coreCalls(f) - before;
  EXPECT_EQ(afterRefund.toStdString(), freshReconciliation(f, f.world().file()).toStdString());
  EXPECT_GT(refunded, unchanged);
  // Two-sided with the line above: more than an unchanged run, so the refunded order was really
  // proven, and less than half of a fresh run, so the others were not.
  EXPECT_LT(refunded * 2, first);
  checkedFew();
  // The view returned here is needed again, since confirmDelivery takes it together with the
  // refund key. Reconciling between the two covers a delivery that is begun but not confirmed.
  const OriginalCashDeliveryView started = h.day.beginDelivery(*last.refundKey);
  EXPECT_EQ(kept().toStdString(), freshReconciliation(f, f.world().file()).toStdString());
  checkedFew();
  h.day.confirmDelivery(*last.refundKey, started);
  EXPECT_EQ(kept().toStdString(), freshReconciliation(f, f.world().file()).toStdString());
  checkedFew();
  // A new sale is proven with its order.
  h.sales.push_back(h.day.payInCash(h.day.order(6)));
  EXPECT_EQ(kept().toStdString(), "ok");
  EXPECT_EQ(freshReconciliation(f, f.world().file()).toStdString(), "ok");
  checkedFew();
  // The shift closed: its orders' fulfilments and payments are checked again, the first shift's
  // stand.
  h.day.closeShift();
  EXPECT_EQ(kept().toStdString(), freshReconciliation(f, f.world().file()).toStdString());
  checkedFew();
}

// The start's walk, a few rows a page, on a connection that kept nothing: the first
// reconciliation after it proves what a later one does, and answers as a fresh connection; once
// a reconciliation's answers are kept, a walk leaves them as they are.
TEST(KeptSourceReconciliation, TheStartsWalkLeavesTheFirstReconciliationWhatALaterOneProves) {
  // Uses two connections on one copied file: `other` gives the cost without any walk, and
  // `database` is walked first. Neither is the runtime's connection, so what its start kept cannot
  // lower either count.
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  const QString file = h.copy(".walked");
  const std::shared_ptr<POSLocalDatabase> database = openFile(file);
  const std::shared_ptr<POSLocalDatabase> other = openFile(file);
  ProductReconciliation first(f, other);
  const CountedAnswer alone = counted(f, first);
  ASSERT_EQ(alone.answer, "ok");

  ProductReconciliation kept(f, database);
  // At least three pages of eight rows, so the kept proofs come from several transactions and not
  // from a single one that covered everything.
  EXPECT_GT(kept.walk(8), 2);
  const CountedAnswer walked = counted(f, kept);
  EXPECT_EQ(walked.answer, "ok");
  // The walk's own calls are not in this count, because counted() starts after it. What is bounded
  // is the work left to the first reconciliation.
  EXPECT_LT(walked.calls * 3, alone.calls);

  // Kept by that reconciliation now: a walk asks nothing and the next one replays its answers.
  const CountedAnswer unchanged = counted(f, kept);
  const size_t before = coreCalls(f);
  // One page that finds nothing left, and the equal total on the next line shows that it asked the
  // core nothing. A walk that discarded the kept answers would show up in one of these checks or
  // in the next count.
  EXPECT_EQ(kept.walk(8), 1);
  EXPECT_EQ(coreCalls(f), before);
  EXPECT_EQ(counted(f, kept).calls, unchanged.calls);
  other->close();
  database->close();
  QFile::remove(file);
}

// The walk ends with the reconciliation's own pass over its pages' proofs: the first
// reconciliation after it takes that pass as a later one takes its own. A pass that refuses keeps
// the pages' proofs and leaves the refusal, with its own text, to the act.
TEST(KeptSourceReconciliation, TheStartsWalkEndsWithThePassALaterReconciliationTakes) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  const QString base = h.copy(".passed");
  const std::vector<PosSqlValue> keys = h.changeKeys();
  // Measured in a block of its own so that the connection to the base file is closed before the
  // loop copies that file byte for byte.
  const CountedAnswer alone = [&] {
    const std::shared_ptr<POSLocalDatabase> other = openFile(base);
    ProductReconciliation first(f, other);
    const CountedAnswer answer = counted(f, first);
    other->close();
    return answer;
  }();
  ASSERT_EQ(alone.answer, "ok");
  // (a change made before the start, whether the pass passes)
  const std::pair<const char*, bool> cases[] = {{"", true}, {"a refund's reason", false}};
  int copies = 0;
  for (const auto& [changed, passes] : cases) {
    SCOPED_TRACE(*changed ? changed : "nothing changed");
    const QString file = base + QString::number(++copies);
    ASSERT_TRUE(QFile::copy(base, file));
    const std::shared_ptr<POSLocalDatabase> database = openFile(file);
    // The change is made before any proof exists, so the walk itself reads the changed file. The
    // comparison is by text: if no entry had the requested name nothing would be changed, and the
    // case that expects a refusal would fail.
    for (const FileChange& change : fileChanges()) {
      if (change.name == std::string(changed)) runChange(*database, change, keys);
    }
    ProductReconciliation kept(f, database);
    kept.walk(8);
    // Pages alone keep proofs but no pass. This makes the later passKept() a statement about
    // walkPass and not about the pages before it.
    EXPECT_FALSE(kept.passKept());
    EXPECT_EQ(kept.walkPass(), passes);
    // A refused pass must not be kept, or the reconciliation below could take it as passed and
    // lose the refusal that a fresh connection gives.
    EXPECT_EQ(kept.passKept(), passes);
    const CountedAnswer walked = counted(f, kept);
    EXPECT_EQ(walked.answer, freshReconciliation(f, file).toStdString());
    // A refused pass left the pages' proofs: only the changed refund's order is proven again.
    EXPECT_LT(walked.calls * 3, alone.calls);
    if (passes) {
      // After a kept pass the first reconciliation already costs what the next one does. The
      // refused case is left out, as it has no pass to take over.
      EXPECT_EQ(counted(f, kept).calls, walked.calls);
    }
    database->close();
    QFile::remove(file);
  }
}

// A core that answers late holds the walk's page, and the page its transaction, no longer: its
// reads go through that transaction, so it ends once the core answers, and an act that came
// meanwhile runs before the next page, not after the whole walk.
TEST(KeptSourceReconciliation, ALateCoreHoldsTheWalkOnePageAndTheActWaitsForThatPageAlone) {
  // Stops the walk inside one page by holding a core answer, queues an act on the same database,
  // then releases the core and checks where the act ran. The page counter gives the order: the act
  // notes how many pages had begun when its turn came.
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  const QString file = h.copy(".late");
  const std::shared_ptr<POSLocalDatabase> database = openFile(file);
  ProductReconciliation kept(f, database);
  FiscalCoreDouble& core = *f.world().core;
  // Scripted only once the history is built, so the acts that made it were not held. From here on
  // a grant verification waits until release() is called.
  core.script(FiscalCoreOp::verifyOfflineGrant, FiscalCoreScript::generated().held());

  // Pages counted as each begins inside its transaction: the act runs on the database's worker.
  std::atomic<int> begun{0};
  // Stays empty until the act runs. That is how the test tells an act still waiting from one that
  // ran while the page was held.
  std::optional<int> begunBeforeTheAct;
  // A coroutine lambda reaches its captures through the lambda object, so `walk` has to be a named
  // local that outlives the task. Calling a temporary here would leave the captures dangling after
  // the first suspension.
  const auto walk = [&]() -> QCoro::Task<void> {
    for (bool more = true; more;) {
      // Each turn opens a new transaction for at most four rows and ends it before the next turn
      // begins. That gap is where a waiting act can run.
      auto walking = walkOriginalHistoryPage(*database, [&](PosTransaction& joined, bool* left) {
        ++begun;
        return walkedPage(kept.repository().businessClosure(), f.scope(), 4, joined, left);
      });
      more = co_await walking;
    }
  };
  auto walking = walk();
  // Waits for the walk to reach the held call and does not assume which page meets it first.
  ASSERT_TRUE(waitUntil([&] { return core.held(FiscalCoreOp::verifyOfflineGrant) == 1; }, 10000));
  // Stable while the core is held, since the walk cannot begin another page. If the third page is
  // the one waiting, the act must later find exactly 3.
  const int heldPage = begun;
  const QString rowsSql = QStringLiteral("SELECT COUNT(*) FROM pos_business_operations");
  // The counter is read before the select, at the moment the act gets its turn on the worker.
  std::function<qint64(PosSqlConnection&)> count = [&](PosSqlConnection& c) {
    begunBeforeTheAct = begun.load();
    return std::get<qint64>(c.select(rowsSql, {}).front().at(0));
  };
  auto acting = database->run(std::move(count));
  // The condition is never true, so this simply lets 200 milliseconds pass: enough room for the
  // act to run, if the held page did not keep it out.
  waitUntil([] { return false; }, 200);
  EXPECT_FALSE(begunBeforeTheAct) << "the act ran inside the held page's transaction";
  core.release(FiscalCoreOp::verifyOfflineGrant);
  const qint64 rows = awaitTaskWithin(std::move(acting), 10000);
  // The act reads the copy and is compared with the file it was copied from, so it must have seen
  // the whole journal while the walk was only part way.
  EXPECT_EQ(rows, std::get<qint64>(fiscalDataSelect(*f.world().database, rowsSql).front().at(0)));
  // Makes sure the case means something: nine rows at four a page already need a third page, so
  // the walk is longer than the page being held.
  EXPECT_GT(rows, 8);
  // After the held page, before the next one.
  EXPECT_EQ(begunBeforeTheAct, heldPage);
  // The walk is finished before the database is closed, since its coroutine still refers to both
  // and to the counters above.
  awaitTaskWithin(std::move(walking), 30000);
  // At least two more pages began after the held one, so the act really went ahead of remaining
  // work and did not just follow the walk's end.
  EXPECT_GT(begun.load(), heldPage + 1);
  EXPECT_EQ(counted(f, kept).answer, "ok");
  database->close();
  QFile::remove(file);
}

// The source tables a connection keeps, amended as the next reconciliation takes them, against a
// whole read of the file: empty when equal, else the member that differs.
struct TablesCompared {
  std::string difference;
  // Set by the comparison: true when the kept tables were brought up to date from the written
  // rows, false when they were read whole. Correct contents alone would not tell the two apart.
  bool amended = false;
};

// Runs on the database's worker, because the kept tables belong to that connection. The work
// captures locals by reference, which holds since awaitTask blocks until it has finished.
TablesCompared keptTablesCompared(POSLocalDatabase& database, const QString& scopeKey) {
  TablesCompared compared;
  auto work = [&](PosSqlConnection& c) {
    compared.difference =
        originalSourceTablesDifference(c, scopeKey, &compared.amended).toStdString();
  };
  awaitTask(posOnQueueWorker(database, work));
  return compared;
}

// Changes of the source tables alone. `amends`: through the connection that kept the tables,
// only the rows written are read again (a cell of another type reads them whole).
struct TableChange {
  FileChange change;
  // True unless an entry says otherwise. The two entries that store a staff number as bytes set it
  // to false, while the order number stored as bytes keeps true.
  bool amends = true;
};

// ?1 a sale's cash operation key, ?2 another's; ?3 the first sale's refund operation key.
const std::vector<TableChange>& tableChanges() {
  // Added rows are copied into a temp table, given another key or scope there and only then
  // inserted, so they differ from their source. The swap of payment numbers goes through a suffix:
  // P1 and P2 become P1- and P2-, then P2 and P1, so no number is held by two rows at any step.
  // The cloud command is inserted as prepared and then updated, which covers a new row written
  // twice.
  static const std::vector<TableChange> changes{
      {{"a payment's amount",
        {"UPDATE pos_business_payments SET amount_minor = amount_minor + 1 WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_payments)"}}},
      {{"a payment's staff number",
        {"UPDATE pos_business_payments SET staff_no = 'S009' WHERE rowid = (SELECT max(rowid) "
         "FROM pos_business_payments)"}}},
      {{"a payment deleted",
        {"DELETE FROM pos_business_payments WHERE rowid = (SELECT max(rowid) FROM "
         "pos_business_payments)"}}},
      {{"a payment's number",
        {"UPDATE pos_business_payments SET payment_no = payment_no || '-again' WHERE rowid = "
         "(SELECT min(rowid) FROM pos_business_payments)"}}},
      {{"two payments' numbers swapped",
        {"CREATE TEMP TABLE swapped AS SELECT rowid AS id, payment_no FROM pos_business_payments "
         "WHERE rowid IN ((SELECT min(rowid) FROM pos_business_payments), (SELECT max(rowid) FROM "
         "pos_business_payments))",
         "UPDATE pos_business_payments SET payment_no = payment_no || '-' WHERE rowid IN (SELECT "
         "id FROM temp.swapped)",
         "UPDATE pos_business_payments SET payment_no = (SELECT s.payment_no FROM temp.swapped s "
         "WHERE s.id != pos_business_payments.rowid) WHERE rowid IN (SELECT id FROM "
         "temp.swapped)",
         "DROP TABLE temp.swapped"}}},
      {{"a payment moved to another bill",
        {"UPDATE pos_business_payments SET bill_no = (SELECT bill_no FROM pos_business_payments "
         "WHERE rowid = (SELECT max(rowid) FROM pos_business_payments)) WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_payments)"}}},
      {{"a payment moved to another scope",
        {"UPDATE pos_business_payments SET scope_key = scope_key || '-elsewhere' WHERE rowid = "
         "(SELECT max(rowid) FROM pos_business_payments)"}}},
      {{"a payment of another scope added",
        {"CREATE TEMP TABLE copied AS SELECT * FROM pos_business_payments WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_payments)",
         "UPDATE temp.copied SET scope_key = scope_key || '-elsewhere'",
         "INSERT INTO pos_business_payments SELECT * FROM temp.copied", "DROP TABLE temp.copied"}}},
      {{"a payment's staff stored as bytes",
        {"UPDATE pos_business_payments SET staff_no = CAST(staff_no AS BLOB) WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_payments)"}},
       false},
      {{"a bill's total",
        {"UPDATE pos_business_bills SET total_minor = total_minor + 1 WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_bills)"}}},
      {{"a bill's number",
        {"UPDATE pos_business_bills SET bill_no = bill_no || '-again' WHERE rowid = (SELECT "
         "max(rowid) FROM pos_business_bills)"}}},
      {{"a bill row deleted",
        {"DELETE FROM pos_business_bills WHERE rowid = (SELECT min(rowid) FROM "
         "pos_business_bills)"}}},
      {{"an order's status",
        {"UPDATE pos_business_orders SET status = status || '.' WHERE rowid = (SELECT min(rowid) "
         "FROM pos_business_orders)"}}},
      {{"a byte added to an order's draft",
        {"UPDATE pos_business_orders SET fiscal_draft_json = fiscal_draft_json || ' ' WHERE "
         "rowid = (SELECT min(rowid) FROM pos_business_orders)"}}},
      {{"an order's number",
        {"UPDATE pos_business_orders SET order_no = order_no || '-again' WHERE rowid = (SELECT "
         "max(rowid) FROM pos_business_orders)"}}},
      {{"an order's number stored as bytes",
        {"UPDATE pos_business_orders SET order_no = CAST(order_no AS BLOB) WHERE rowid = (SELECT "
         "max(rowid) FROM pos_business_orders)"}}},
      {{"an order of another scope added",
        {"CREATE TEMP TABLE copied AS SELECT * FROM pos_business_orders WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_orders)",
         "UPDATE temp.copied SET scope_key = scope_key || '-elsewhere', fiscal_draft_json = '{}'",
         "INSERT INTO pos_business_orders SELECT * FROM temp.copied", "DROP TABLE temp.copied"}}},
      {{"a cash event added",
        {"CREATE TEMP TABLE copied AS SELECT * FROM pos_business_cash_events WHERE rowid = "
         "(SELECT min(rowid) FROM pos_business_cash_events)",
         "UPDATE temp.copied SET event_no = event_no || '-again'",
         "INSERT INTO pos_business_cash_events SELECT * FROM temp.copied",
         "DROP TABLE temp.copied"}}},
      {{"a cash event's amount",
        {"UPDATE pos_business_cash_events SET amount_minor = amount_minor + 1 WHERE rowid = "
         "(SELECT max(rowid) FROM pos_business_cash_events)"}}},
      {{"a cash event moved to another shift",
        {"UPDATE pos_business_cash_events SET shift_no = (SELECT shift_no FROM "
         "pos_business_cash_events WHERE rowid = (SELECT max(rowid) FROM "
         "pos_business_cash_events)) WHERE rowid = (SELECT min(rowid) FROM "
         "pos_business_cash_events)"}}},
      {{"a cash event's number",
        {"UPDATE pos_business_cash_events SET event_no = event_no || '-again' WHERE rowid = "
         "(SELECT min(rowid) FROM pos_business_cash_events)"}}},
      {{"a cash event deleted",
        {"DELETE FROM pos_business_cash_events WHERE rowid = (SELECT min(rowid) FROM "
         "pos_business_cash_events)"}}},
      {{"a cash event's staff stored as bytes",
        {"UPDATE pos_business_cash_events SET staff_no = CAST(staff_no AS BLOB) WHERE rowid = "
         "(SELECT min(rowid) FROM pos_business_cash_events)"}},
       false},
      {{"a refund of an old payment added",
        {"CREATE TEMP TABLE copied AS SELECT * FROM pos_business_refunds WHERE operation_key = ?3",
         "UPDATE temp.copied SET refund_no = refund_no || '-again', operation_key = operation_key "
         "|| '-again', meal_amount_minor = meal_amount_minor + 7, amount_minor = amount_minor + 7",
         "INSERT INTO pos_business_refunds SELECT * FROM temp.copied", "DROP TABLE temp.copied"}}},
      {{"a refund's meal amount",
        {"UPDATE pos_business_refunds SET meal_amount_minor = meal_amount_minor + 1, amount_minor "
         "= "
         "amount_minor + 1 WHERE "
         "operation_key = ?3"}}},
      {{"a refund moved to another bill",
        {"UPDATE pos_business_refunds SET bill_no = bill_no || '-again' WHERE operation_key = "
         "?3"}}},
      {{"a refund deleted", {"DELETE FROM pos_business_refunds WHERE operation_key = ?3"}}},
      {{"a shift's counted cash",
        {"UPDATE pos_business_shifts SET counted_cash_minor = counted_cash_minor + 1 WHERE status "
         "= 'closed'"}}},
      {{"the open shift's number",
        {"UPDATE pos_business_shifts SET shift_no = shift_no || '-again' WHERE status = "
         "'open'"}}},
      {{"a shift row deleted", {"DELETE FROM pos_business_shifts WHERE status = 'closed'"}}},
      {{"a fiscal record's operation key",
        {"UPDATE pos_fiscal_records SET operation_key = operation_key || '-again' WHERE "
         "operation_key = (SELECT fiscal_operation_key FROM pos_business_payments WHERE rowid = "
         "(SELECT min(rowid) FROM pos_business_payments))"}}},
      {{"a fiscal record no longer an issue",
        {"UPDATE pos_fiscal_records SET operation = 'cancel', issued_identity = NULL WHERE "
         "operation_key = (SELECT "
         "fiscal_operation_key FROM pos_business_payments WHERE rowid = (SELECT max(rowid) FROM "
         "pos_business_payments))"}}},
      {{"a fiscal record naming another payment",
        {"UPDATE pos_fiscal_records SET source_fact_reference = source_fact_reference || "
         "'-again' WHERE operation_key = (SELECT fiscal_operation_key FROM pos_business_payments "
         "WHERE rowid = (SELECT max(rowid) FROM pos_business_payments))"}}},
      {{"two payments' fiscal operations swapped",
        {"UPDATE pos_business_payments SET fiscal_operation_key = CASE WHEN rowid = (SELECT "
         "min(rowid) FROM pos_business_payments) THEN (SELECT fiscal_operation_key FROM "
         "pos_business_payments WHERE rowid = (SELECT max(rowid) FROM pos_business_payments)) "
         "ELSE (SELECT fiscal_operation_key FROM pos_business_payments WHERE rowid = (SELECT "
         "min(rowid) FROM pos_business_payments)) END WHERE rowid IN ((SELECT min(rowid) FROM "
         "pos_business_payments), (SELECT max(rowid) FROM pos_business_payments))"}}},
      {{"a replacement row",
        {"INSERT INTO pos_fiscal_replacements (scope_key, original_fiscal_operation_key, "
         "command_key, replacement_fiscal_operation_key, original_cash_operation_key, "
         "source_fingerprint, request_fingerprint) SELECT scope_key, fiscal_operation_key, "
         "'replacement-again', 'replacement-fiscal-again', ?1, request_fingerprint, "
         "request_fingerprint FROM pos_business_payments WHERE rowid = (SELECT min(rowid) FROM "
         "pos_business_payments)"}}},
      {{"a cloud command issued",
        {"INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, command_key, "
         "server_command_key, request_fingerprint, server_request_fingerprint, staff_no, claim_no, "
         "original_document_no, replacement_fiscal_operation_key, request_json, state, "
         "created_at_millis) SELECT scope_key, 'cloud-again', 'server-again', "
         "request_fingerprint, request_fingerprint, staff_no, '00000000000000000000000000', "
         "'document-again', "
         "'cloud-fiscal-again', '{}', 'prepared', occurred_at_millis FROM pos_business_payments "
         "WHERE rowid = (SELECT min(rowid) FROM pos_business_payments)",
         "UPDATE pos_fiscal_cloud_replacement_commands SET state = 'issued' WHERE command_key = "
         "'cloud-again'"}}},
  };
  return changes;
}

// Checks the kept tables themselves and not only the answer drawn from them. For each change the
// amended tables must equal a whole read, and the way they got there must be the expected one.
TEST(KeptSourceReconciliation, AmendsTheKeptTablesAsAWholeReadOfTheFileAfterEveryChange) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  const QString base = h.copy(".tables");
  const std::vector<PosSqlValue> keys = h.changeKeys();
  const QString scopeKey = f.scope().scopeKey();

  int copies = 0;
  for (const TableChange& table : tableChanges()) {
    for (const bool elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(table.change.name) +
                   (elsewhere ? ", another connection" : ", its own"));
      const QString file = base + QString::number(++copies);
      ASSERT_TRUE(QFile::copy(base, file));
      const std::shared_ptr<POSLocalDatabase> database = openFile(file);
      ProductReconciliation kept(f, database);
      // Fills the tables this connection keeps and proves the copy is in order; the comparison
      // below has nothing to amend without it.
      EXPECT_EQ(kept().toStdString(), "ok");
      if (elsewhere) {
        const std::shared_ptr<POSLocalDatabase> other = openFile(file);
        runChange(*other, table.change, keys);
        other->close();
      } else {
        runChange(*database, table.change, keys);
      }
      // Has to come before the next reconciliation, which would take up the change itself and
      // leave nothing to compare.
      const TablesCompared compared = keptTablesCompared(*database, scopeKey);
      EXPECT_EQ(compared.difference, "");
      // A payment's amount changed through the keeping connection expects true; the same change
      // through another connection expects false, since the written rows are then not known to
      // this one and the tables are read whole.
      EXPECT_EQ(compared.amended, table.amends && !elsewhere);
      const QString answer = kept();
      EXPECT_EQ(answer.toStdString(), freshReconciliation(f, file).toStdString());
      // Asked again after the reconciliation, to show that it left the tables equal to the file.
      // How they were brought up to date no longer matters here.
      EXPECT_EQ(keptTablesCompared(*database, scopeKey).difference, "");
      EXPECT_EQ(kept().toStdString(), answer.toStdString());
      database->close();
      QFile::remove(file);
    }
  }
}

// The same comparison after real acts, which write several tables at once, where the list of
// changes mostly touches one table at a time.
TEST(KeptSourceReconciliation, AmendsTheKeptTablesByTheActsWrittenSince) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  ProductReconciliation kept(f, f.world().database);
  const QString scopeKey = f.scope().scopeKey();
  ASSERT_EQ(kept().toStdString(), "ok");
  // The reconciliation at the end also sets the starting point for the next call, so each
  // comparison covers just the acts written since the previous one.
  const auto amendedAsRead = [&] {
    const TablesCompared compared = keptTablesCompared(*f.world().database, scopeKey);
    EXPECT_EQ(compared.difference, "");
    EXPECT_TRUE(compared.amended);
    EXPECT_EQ(kept().toStdString(), freshReconciliation(f, f.world().file()).toStdString());
  };
  // A second refund of an old payment, a new sale, the open shift closed and another opened.
  h.day.refundOneUnit(h.sales[4]);
  amendedAsRead();
  h.sales.push_back(h.day.payInCash(h.day.order(6)));
  amendedAsRead();
  h.day.closeShift();
  amendedAsRead();
  // No comparison between the opening and the sale, so this amendment has to take up two acts
  // together.
  h.day.openShift();
  h.sales.push_back(h.day.payInCash(h.day.order(7, 2)));
  amendedAsRead();
  EXPECT_EQ(kept().toStdString(), "ok");
}

// In one write transaction: `change` then the reconciliation (`reconcileFirst`: the other way
// round); then undone, as a refused seal's transaction is.
QCoro::Task<void> reconciledAndUndone(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                      QString change, bool reconcileFirst,
                                      PosTransaction* transaction) {
  // The statement is captured by copy because it is run later on the transaction's worker. The
  // repository and the transaction come as pointers and must outlive the awaited task; the scope
  // and the text are the coroutine's own.
  std::function<void(PosSqlConnection&)> write = [change](PosSqlConnection& c) {
    c.execute(change, {});
  };
  if (reconcileFirst) {
    // Given the caller's transaction, so with `reconcileFirst` the proofs are made inside a
    // transaction that later also holds the change and is then rolled back.
    auto reconciling =
        SqlLocalFiscalSourceReconciliationAccess::reconcile(*repository, scope, transaction);
    co_await reconciling;
  }
  auto writing = transaction->run(std::move(write));
  co_await writing;
  if (!reconcileFirst) {
    // Joined to the same transaction, so it reads the change before anything is committed. It may
    // refuse by throwing, in which case the line below is not reached; the transaction is undone
    // either way.
    auto reconciling =
        SqlLocalFiscalSourceReconciliationAccess::reconcile(*repository, scope, transaction);
    co_await reconciling;
  }
  // Thrown even when both steps succeeded, so this coroutine has no path that lets the transaction
  // commit.
  throw PosStateError(QStringLiteral("undone"));
}

// `change` made and reconciled in the seal's transaction, which is undone: the kept
// reconciliation still answers as before it.
void expectUndoneLeavesItOk(BusinessJournalFixture& f, ProductReconciliation& kept,
                            const QString& change, bool reconcileFirst) {
  // Captures by reference, which is enough because the transaction is awaited before this function
  // returns.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
    return reconciledAndUndone(&kept.repository(), f.scope(), change, reconcileFirst, &t);
  };
  const QString refused =
      repositoryOutcome([&] { awaitTask(f.world().database->transaction(body)); });
  // Accepts either the deliberate "undone" or a refusal by the reconciliation, since both end the
  // transaction without a commit. It would fail only if the body had completed normally.
  EXPECT_NE(refused.toStdString(), "ok");
  // The same object on the same connection is asked. Had it kept a proof or a refusal drawn from
  // the undone change, the answer or its cost would rest on rows that are no longer there.
  EXPECT_EQ(kept().toStdString(), "ok");
}

TEST(KeptSourceReconciliation, AnUndoneSealLeavesNoKeptAnswerBehind) {
  KeptHistory h;
  BusinessJournalFixture& f = h.journal;
  ProductReconciliation kept(f, f.world().database);
  ASSERT_EQ(kept().toStdString(), "ok");
  // The refund row of the first sale is changed where only its proof reads it.
  const QString change = QStringLiteral(
                             "UPDATE pos_business_refunds SET reason = reason || '.' WHERE "
                             "operation_key = '") +
                         *h.sales[0].refundKey + u'\'';
  // The order matters: the round with `reconcileFirst` is last because it ends by making the
  // change for good, after which the file no longer reconciles.
  for (const bool reconcileFirst : {false, true}) {
    SCOPED_TRACE(reconcileFirst ? "reconciled before the change" : "reconciled after it");
    expectUndoneLeavesItOk(f, kept, change, reconcileFirst);
    // Shows that the rollback restored the file itself, so the kept answer of "ok" is right and
    // not merely unchanged.
    EXPECT_EQ(freshReconciliation(f, f.world().file()).toStdString(), "ok");
    // The change made for good is seen as a fresh connection sees it.
    if (reconcileFirst) {
      fiscalDataSql(*f.world().database, change);
      EXPECT_EQ(kept().toStdString(), freshReconciliation(f, f.world().file()).toStdString());
      // Confirms that the change does cause a refusal when it stays. With a harmless change the
      // undone rounds above would pass without showing anything.
      EXPECT_NE(kept().toStdString(), "ok");
    }
  }
}

// Changes a seal may undo of rows whose kept values the reconciliation takes without reading
// them again: each refuses once made for good.
TEST(KeptSourceReconciliation, AnUndoneChangeOfADraftOrAFulfilmentLeavesNoKeptValueBehind) {
  // The first and the third add only a blank, so the stored text differs while the JSON still says
  // the same; the second removes a row altogether.
  const char* const changes[] = {
      "UPDATE pos_business_orders SET fiscal_draft_json = fiscal_draft_json || ' ' WHERE rowid = "
      "(SELECT max(rowid) FROM pos_business_orders)",
      "DELETE FROM pos_business_orders WHERE rowid = (SELECT max(rowid) FROM pos_business_orders)",
      "UPDATE pos_business_operations SET payload_json = substr(payload_json, 1, 1) || ' ' || "
      "substr(payload_json, 2) WHERE rowid = (SELECT max(rowid) FROM pos_business_operations "
      "WHERE operation_type = 'order.ready')",
  };
  for (const char* statement : changes) {
    const QString change = QString::fromLatin1(statement);
    for (const bool reconcileFirst : {false, true}) {
      SCOPED_TRACE(std::string(statement) +
                   (reconcileFirst ? ", reconciled before the change" : ", reconciled after it"));
      // A new history for each round, because every round ends with the change made for good and
      // leaves a file that refuses.
      KeptHistory h;
      BusinessJournalFixture& f = h.journal;
      ProductReconciliation kept(f, f.world().database);
      ASSERT_EQ(kept().toStdString(), "ok");
      expectUndoneLeavesItOk(f, kept, change, reconcileFirst);
      fiscalDataSql(*f.world().database, change);
      const std::string fresh = freshReconciliation(f, f.world().file()).toStdString();
      // The fresh refusal is required first, so the equality on the next line cannot be satisfied
      // by two answers of "ok".
      EXPECT_NE(fresh, "ok");
      EXPECT_EQ(kept().toStdString(), fresh);
    }
  }
}

// A change only a reader that proves again every time sees (no row the kept values rest on is
// written): a kept walk asks those readers again and answers as a walk that keeps nothing.
TEST(KeptSourceReconciliation, AKeptWalkAsksAgainTheReadersThatProveEveryTime) {
  // Unlike the changes above, these edit the fixture readers' answers in memory. No row is
  // written, so nothing in the file can tell the kept walk that something is different.
  struct ReaderChange {
    const char* name;
    TestFunction<void(FixtureSourceReaders&)> edit;
  };
  const ReaderChange changes[] = {
      {"nothing", [](FixtureSourceReaders&) {}},
      {"the final application's quote on another bill",
       [](FixtureSourceReaders& r) {
         r.finals.begin()->second.quoteBillNo = QStringLiteral("B-5");
       }},
      {"the final application with a balance left",
       [](FixtureSourceReaders& r) { r.finals.begin()->second.zeroBalance = false; }},
      {"the final application gone", [](FixtureSourceReaders& r) { r.finals.clear(); }},
      {"the cancellation's record of another operation",
       [](FixtureSourceReaders& r) {
         r.cancellations.begin()->second.operation = QStringLiteral("issue");
       }},
      {"the cancellation's record gone", [](FixtureSourceReaders& r) { r.cancellations.clear(); }},
      {"the local replacement's record of another source",
       [](FixtureSourceReaders& r) {
         r.localReplacements.begin()->second.sourceFactReference = QStringLiteral("op-other");
       }},
      {"the cloud replacement's record of another source",
       [](FixtureSourceReaders& r) {
         r.cloudReplacements.begin()->second.sourceFactReference = QStringLiteral("op-other");
       }},
  };
  for (const ReaderChange& change : changes) {
    SCOPED_TRACE(change.name);
    SourceReconciliationWorld world;
    world.build();
    // Left on while the walk may keep its values, and turned off further down to get the answer of
    // a walk that keeps nothing.
    world.readers->alike = true;
    ASSERT_EQ(world.reconcile(), kReconciled);
    // Nothing written since: the final application, the cancellation and the two replacements
    // are read again, no other source.
    int reads = world.readers->reads;
    // Repeated without any edit so that the rise in `reads` belongs to one kept walk: if the
    // counter stood at 30 it must now stand at 34.
    ASSERT_EQ(world.reconcile(), kReconciled);
    EXPECT_EQ(world.readers->reads - reads, 4);
    change.edit(*world.readers);
    const std::string kept = world.reconcile().toStdString();
    // The second run shows that the answer after the edit holds when asked again and is not given
    // just once.
    EXPECT_EQ(world.reconcile().toStdString(), kept);
    // Switched only after both kept answers were taken; the same edited world is then reconciled
    // without kept values to give the expected text.
    world.readers->alike = false;
    EXPECT_EQ(kept, world.reconcile().toStdString());
    // The entry without an edit is the control: it must agree with the unkept walk like the rest,
    // but it has no reason to refuse.
    if (std::string(change.name) != "nothing") {
      EXPECT_NE(kept, kReconciled.toStdString());
    }
  }
}

}  // namespace
}  // namespace pos::test
