// Hand-run timings of the local fiscal chain over a real database file and the fiscal core
// double: the audit and a commit with 10^4 and 10^5 records (the double answering at once, and
// after 2 ms per call at 10^4), the core calls a commit makes, the unsealed-authority check with
// 10^4 and 10^5 journal operations, how long an unrelated queue statement waits while a commit
// is open, and a commit's own writes against a bare insert. Every record is verified again by
// every write: the figures show that cost as it is.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "bench/bench_stats.h"
#include "bench/bench_wait.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos {

// The repository's private steps, for this program; the product never defines this class.
class SqlLocalFiscalRepositoryAccess {
 public:
  static QCoro::Task<qint64> audit(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                   POSFiscalInstallation installation) {
    return repository.audit(std::move(scope), std::move(installation), nullptr);
  }
  static QCoro::Task<POSFiscalInstallation> installation(SqlLocalFiscalRepository& repository,
                                                         LocalFiscalScope scope) {
    return repository.installation(std::move(scope), nullptr);
  }
  // The record, intent and head writes of one commit, in a transaction of their own.
  static QCoro::Task<void> ownWrites(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     LocalFiscalCommand command, qint64 sequence) {
    SqlLocalFiscalRepository::PreparedLocalFiscalRecord prepared{
        command,
        sequence,
        QString(64, u'e'),
        QStringLiteral(R"({"document":{"document_type":"receipt"},"operation":"issue"})"),
        QString(64, u'c'),
        QStringLiteral("W/") + QString::number(sequence),
        QStringLiteral("2025-01-01T01:00:00.000+01:00"),
        QStringLiteral("2025-01-01"),
        QStringLiteral("<FiscalRecord/>"),
        QString(64, u'A'),
        QString(64, u'B')};
    SqlLocalFiscalRepository* used = &repository;
    std::function<QCoro::Task<void>(PosTransaction&)> body =
        [used, scope, prepared](PosTransaction& t) { return writesIn(*used, t, scope, prepared); };
    return repository.database()->transaction(std::move(body));
  }

 private:
  static QCoro::Task<void> writesIn(SqlLocalFiscalRepository& repository, PosTransaction& t,
                                    LocalFiscalScope scope,
                                    SqlLocalFiscalRepository::PreparedLocalFiscalRecord prepared) {
    auto inserting = repository.insertPreparedOriginalFiscalRecord(t, scope, prepared);
    co_await inserting;
    auto advancing = repository.advancePreparedFiscalHead(t, scope, prepared, 1000);
    co_await advancing;
  }
};

}  // namespace pos

namespace {

using namespace pos;
using namespace pos::test;
using Json = nlohmann::ordered_json;
using Args = std::vector<PosSqlValue>;

const std::string kBenchNonce = [] {
  std::string nonce;
  for (int i = 0; i < 32; ++i) nonce += "0f";
  return nonce;
}();

LocalFiscalScope benchScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"),
                          QStringLiteral("01J0000000000000000000GEN1"),
                          QStringLiteral("01J00000000000000000000N57"), QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

// A registered installation over a file; a repository made afresh with its own core double
// (the double records every call) over one shared clock.
class ChainBench {
 public:
  ChainBench() {
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath(QStringLiteral("pos_local_queue.sqlite"))));
    facts = fiscalTestGrantFor(scope.toJson(), "S001", kBenchNonce, 1, 1000);
    facts.seriesByDocumentType = Json{{"credit_note", "C"}, {"invoice", "F"}, {"receipt", "R"}};
    facts.systemIdentity = Json{{"system_id", "QV"}, {"version", "1"}};
    facts.businessCapabilities = Json::array({"payment.create"});
    fresh();
    awaitTask(repository->registerGrant(
        QString::fromStdString(fiscalTestGrantEnvelope(facts)),
        FiscalGrantExpectation(scope, QStringLiteral("S001"), QString::fromStdString(kBenchNonce),
                               1, 1000)));
  }
  ~ChainBench() { database->close(); }

  void fresh() {
    core = std::make_shared<FiscalCoreDouble>();
    SqlLocalFiscalRepositoryOptions options;
    options.core = core;
    options.clock = clock;
    repository = std::make_unique<SqlLocalFiscalRepository>(
        database, [] { return QStringLiteral("S001"); }, [] { return true; },
        fiscalTestTrustedKeys({"fiscal-authorization-1"}), options);
  }

  // Receipts up to `total`, written as commit writes them, and the head and counter after them.
  void growChain(qint64 total) {
    const LocalFiscalScope s = scope;
    const qint64 from = next_;
    std::function<void(PosSqlConnection&)> step = [s, from, total](PosSqlConnection& c) {
      const auto headText = [&c](const char* column) {
        const std::optional<PosSqlValue> value = c.scalar(
            QStringLiteral("SELECT %1 FROM pos_fiscal_installations").arg(QLatin1String(column)));
        const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
        return text ? *text : QString();
      };
      QString previousHash = headText("last_hash");
      QString previousIssuedAt = headText("last_issued_at");
      QString previousIssuedDate = headText("last_issued_date");
      for (qint64 i = from; i <= total; ++i) {
        const QString number = QStringLiteral("R/") + QString::number(i);
        Json document{{"document_type", "receipt"}, {"total_minor", 1250}};
        if (i > 1) {
          document["previous_document_number_text"] =
              fiscalUtf8(QStringLiteral("R/") + QString::number(i - 1));
          document["previous_issuer_tax_identifier"] = "B12345678";
          document["previous_issued_at"] = fiscalUtf8(previousIssuedAt);
          document["previous_issued_date_snapshot"] = fiscalUtf8(previousIssuedDate);
        }
        const QString snapshot =
            fiscalCanonicalJson(Json{{"document", document}, {"operation", "issue"}});
        const QString hash = fiscalSha256Hex(fiscalUtf8(number)).toUpper();
        c.execute(
            QStringLiteral(
                "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                "record_sequence, request_fingerprint, content_fingerprint, "
                "source_fact_reference, operation, issued_identity, invoice_number, "
                "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                "previous_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 'issue', ?, ?, '2025-01-01', "
                "'2025-01-01T01:00:00.000+01:00', ?, '<FiscalRecord/>', ?, ?)"),
            Args{s.installationNo(), QStringLiteral("sale:") + QString::number(i), s.scopeKey(), i,
                 QString(64, u'e'), QString(64, u'c'),
                 QStringLiteral("payment:") + QString::number(i),
                 QStringLiteral("B12345678|test|") + number, number, snapshot, hash, previousHash});
        previousHash = hash;
        previousIssuedAt = QStringLiteral("2025-01-01T01:00:00.000+01:00");
        previousIssuedDate = QStringLiteral("2025-01-01");
      }
      c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = ? WHERE "
                               "document_type = 'receipt'"),
                Args{total});
      c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET last_record_sequence = ?, "
                               "last_hash = ?, last_invoice_number = ?, last_issued_at = "
                               "'2025-01-01T01:00:00.000+01:00', last_issued_date = '2025-01-01'"),
                Args{total, previousHash, QStringLiteral("R/") + QString::number(total)});
    };
    awaitTask(database->writeTransaction(step));
    next_ = total + 1;
  }

  qint64 audit() {
    const POSFiscalInstallation row =
        awaitTask(SqlLocalFiscalRepositoryAccess::installation(*repository, scope));
    return awaitTask(SqlLocalFiscalRepositoryAccess::audit(*repository, scope, row));
  }

  QCoro::Task<POSFiscalRecord> startCommit() {
    const QString n = QString::number(next_++);
    LocalFiscalCommand command(Json{{"document_type", "receipt"}, {"total_minor", 1250}},
                               Json::object(), QStringLiteral("sale:") + n,
                               QStringLiteral("payment:") + n, Json::array());
    const QString source = command.sourceFactReference();
    clock->advance(10);
    return repository->commit(
        scope, command, {QStringLiteral("payment.create")},
        [source](PosTransaction&, LocalBusinessAuthority&) -> QCoro::Task<QString> {
          return benchFact(source);
        });
  }
  void commit() { awaitTask(startCommit()); }

  void delayVerification(int calls, std::chrono::milliseconds delay) {
    for (int i = 0; i < calls; ++i) {
      core->script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated().after(delay));
    }
  }

  static QCoro::Task<QString> benchFact(QString source) { co_return source; }

  LocalFiscalScope scope = benchScope();
  FiscalTestGrant facts;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<FiscalClockDouble> clock = std::make_shared<FiscalClockDouble>();
  std::shared_ptr<FiscalCoreDouble> core;
  std::unique_ptr<SqlLocalFiscalRepository> repository;

 private:
  QTemporaryDir dir_;
  qint64 next_ = 1;
};

double timeOnce(const std::function<void()>& call) {
  QElapsedTimer timer;
  timer.start();
  call();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The journal of the scope at `operations` operations, its head recorded.
void growJournal(ChainBench& bench, qint64 operations) {
  const QString scopeKey = bench.scope.scopeKey();
  std::function<void(PosSqlConnection&)> step = [scopeKey, operations](PosSqlConnection& c) {
    const qint64 from =
        std::get<qint64>(*c.scalar(QStringLiteral("SELECT count(*) FROM pos_business_operations")));
    for (qint64 i = from + 1; i <= operations; ++i) {
      c.execute(
          QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                         "operation_sequence, operation_type, staff_no, "
                         "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                         "(?, ?, ?, 'order.create', 'S001', ?, '{}', 1735689600000)"),
          Args{scopeKey, QStringLiteral("order:") + QString::number(i), i, QString(64, u'e')});
    }
    c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET "
                             "last_business_operation_sequence = ?, last_business_operation_key "
                             "= ?"),
              Args{operations, QStringLiteral("order:") + QString::number(operations)});
  };
  awaitTask(bench.database->writeTransaction(step));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ChainBench bench;
  std::printf("The chain: every commit verifies every record again (N core calls).\n");
  std::vector<double> auditMedians;
  std::vector<double> commitMedians;
  for (qint64 records : {qint64(10000), qint64(100000)}) {
    bench.growChain(records);
    bench.fresh();
    std::vector<double> audits;
    for (int run = 0; run < 3; ++run) {
      audits.push_back(timeOnce([&] { bench.audit(); }));
    }
    char what[96];
    std::snprintf(what, sizeof what, "audit, %lld records, 0 ms/call", (long long)records);
    bench::report(what, audits);
    auditMedians.push_back(bench::median(audits));
    std::vector<double> commits;
    size_t calls = 0;
    for (int run = 0; run < 3; ++run) {
      bench.fresh();
      commits.push_back(timeOnce([&] { bench.commit(); }));
      calls = bench.core->calls().size();
    }
    std::snprintf(what, sizeof what, "commit, %lld records, 0 ms/call", (long long)records);
    bench::report(what, commits);
    commitMedians.push_back(bench::median(commits));
    std::printf("  core calls of the last commit: %zu (N = %lld before it)\n", calls,
                (long long)(records + 2));
  }

  std::printf("  growth 10^4 -> 10^5 records: audit x%.1f, commit x%.1f (linear in N)\n",
              auditMedians[1] / auditMedians[0], commitMedians[1] / commitMedians[0]);

  // 2 ms per verification at 10^4 records: the audit's time is N times the core's answer.
  {
    ChainBench slow;
    slow.growChain(10000);
    slow.fresh();
    slow.delayVerification(10002, std::chrono::milliseconds(2));
    const double audit = timeOnce([&] { slow.audit(); });
    std::printf("%-46s %9.1f ms\n", "audit, 10000 records, 2 ms/call", audit);
    slow.fresh();
    slow.delayVerification(10002, std::chrono::milliseconds(2));
    const double commit = timeOnce([&] { slow.commit(); });
    std::printf("%-46s %9.1f ms  (core calls %zu)\n", "commit, 10000 records, 2 ms/call", commit,
                slow.core->calls().size());
  }

  // The unsealed-authority check over the scope's journal.
  std::vector<double> checkMedians;
  for (qint64 operations : {qint64(10000), qint64(100000)}) {
    growJournal(bench, operations);
    const QString authorizationNo =
        QString::fromStdString(bench.facts.authorization.authorizationNo);
    std::vector<double> checks;
    for (int run = 0; run < 20; ++run) {
      checks.push_back(timeOnce([&] {
        awaitTask(bench.repository->requireUnsealedBusinessAuthority(bench.scope, authorizationNo,
                                                                     nullptr));
      }));
    }
    char what[96];
    std::snprintf(what, sizeof what, "unsealed authority, %lld operations", (long long)operations);
    bench::report(what, checks);
    checkMedians.push_back(bench::median(checks));
  }
  std::printf("  growth 10^4 -> 10^5 operations: x%.1f\n", checkMedians[1] / checkMedians[0]);

  // An unrelated queue statement while a commit over 10^4 records is open: the one connection
  // is held by the commit's transaction across its awaited core calls.
  {
    ChainBench held;
    held.growChain(10000);
    held.fresh();
    SqlPOSLocalQueueRepository queue(*held.database);
    QElapsedTimer timer;
    timer.start();
    auto committing = held.startCommit();
    bool committed = false;
    double commitDone = 0;
    auto watchCommit = [&]() -> QCoro::Task<void> {
      co_await committing;
      commitDone = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      committed = true;
    };
    auto watching = watchCommit();
    bench::waitUntil(
        [&] { return !held.core->callsOf(FiscalCoreOp::verifyOriginalRecord).empty(); }, 60000);
    const double asked = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    bool summarized = false;
    double summaryDone = 0;
    auto summarize = [&]() -> QCoro::Task<void> {
      auto reading = queue.summary();
      co_await reading;
      summaryDone = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      summarized = true;
    };
    auto summarizing = summarize();
    bench::waitUntil([&] { return summarized && committed; }, 600000);
    std::printf(
        "queue summary() asked %.1f ms into a commit over 10000 records: answered after "
        "%.1f ms, the commit ended at %.1f ms\n",
        asked, summaryDone - asked, commitDone);
  }

  // A commit's own writes (record, intent, head) against a bare insert, synchronous=FULL.
  {
    std::vector<double> own;
    for (int run = 0; run < 100; ++run) {
      const QString n = QString::number(900000 + run);
      LocalFiscalCommand command(Json{{"document_type", "receipt"}}, Json::object(),
                                 QStringLiteral("own:") + n, QStringLiteral("own-fact:") + n,
                                 Json::array());
      own.push_back(timeOnce([&] {
        awaitTask(SqlLocalFiscalRepositoryAccess::ownWrites(*bench.repository, bench.scope, command,
                                                            900000 + run));
      }));
    }
    bench::report("commit's own writes (record, intent, head)", own);
    std::vector<double> bare;
    for (int run = 0; run < 100; ++run) {
      const QString key = QStringLiteral("bare:") + QString::number(run);
      bare.push_back(timeOnce([&] {
        awaitTask(bench.database->writeTransaction([key](PosSqlConnection& c) {
          c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                                   "available_at, created_at, updated_at) VALUES ('bench', ?, 1, "
                                   "1, 1)"),
                    Args{key});
        }));
      }));
    }
    bench::report("bare insert", bare);
  }
  return 0;
}
