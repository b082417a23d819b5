// A registered installation whose chain the tests grow through commit: business facts written
// by a body through the transaction's handle into a table of their own, commands of the three
// document types, and readers of what a commit leaves behind.
#pragma once

#include <QSet>
#include <functional>
#include <optional>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/support/test_function.h"

namespace pos::test {

// A business fact is a queue row of a kind of its own: a table the schema knows, so the file
// still opens after a restart.
inline const QString kChainFactReferences = QStringLiteral(
    "SELECT dedupe_key FROM pos_local_queue_items WHERE queue_type = 'chain_test_fact' ORDER BY "
    "dedupe_key");

// What a commit body does: runs `before`, writes its fact row under `writes`, then runs
// `sqlDuring` through the handle and `during`, then throws or returns `returns` (none: `writes`).
struct ChainBody {
  TestFunction<void()> before;
  QString writes = QStringLiteral("payment:0001");
  std::optional<QString> returns;
  QString sqlDuring;
  std::vector<PosSqlValue> sqlDuringArgs;
  TestFunction<void()> during;
  bool throws = false;
  int runs = 0;
  std::optional<LocalBusinessAuthority> seen;
};

// The fact row `reference` of `staffNo`, written through the transaction's handle.
inline QCoro::Task<> writeChainFact(PosTransaction& transaction, QString reference,
                                    QString staffNo) {
  auto writing = transaction.run([reference, staffNo](PosSqlConnection& c) {
    c.execute(
        QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, entity_id, "
                       "available_at, created_at, updated_at) VALUES ('chain_test_fact', ?, "
                       "?, 1, 1, 1)"),
        {reference, staffNo});
  });
  co_await writing;
}

inline QCoro::Task<QString> chainFact(PosTransaction& transaction,
                                      LocalBusinessAuthority& authority, ChainBody* body) {
  body->runs += 1;
  body->seen = authority;
  if (body->before) body->before();
  const QString reference = body->writes;
  const QString staffNo = authority.grant.staffNo();
  auto writing = writeChainFact(transaction, reference, staffNo);
  co_await writing;
  if (!body->sqlDuring.isEmpty()) {
    const QString statement = body->sqlDuring;
    const std::vector<PosSqlValue> args = body->sqlDuringArgs;
    auto extra =
        transaction.run([statement, args](PosSqlConnection& c) { c.execute(statement, args); });
    co_await extra;
  }
  if (body->during) body->during();
  if (body->throws) throw PosStateError(QStringLiteral("Business fact was refused"));
  co_return body->returns.value_or(reference);
}

inline LocalFiscalBusinessTransaction::FiscalCommitBody chainBody(ChainBody* body) {
  return [body](PosTransaction& t, LocalBusinessAuthority& a) { return chainFact(t, a, body); };
}

inline Json chainFacts(const char* documentType = "receipt", qint64 totalMinor = 1250) {
  return Json{{"document_type", documentType}, {"total_minor", totalMinor}};
}

inline LocalFiscalCommand chainCommand(const QString& operationKey, const QString& source,
                                       Json facts = chainFacts(),
                                       Json invoice = Json{{"lines", Json::array()}}) {
  return LocalFiscalCommand(facts, invoice, operationKey, source,
                            Json::array({Json{{"rate_basis_points", 2100}, {"tax_minor", 217}}}));
}

inline QSet<QString> chainParticipants() { return {QStringLiteral("payment.create")}; }

class FiscalChainWorld {
 public:
  explicit FiscalChainWorld(const TestFunction<void(FiscalTestGrant&)>& change = {}) {
    world.facts = registrableGrant(world.facts);
    world.facts.businessCapabilities = Json::array({"order.create", "payment.create"});
    if (change) change(world.facts);
    registerFacts(world, world.facts);
  }
  // The world of a database file another process left behind, with a fresh core double.
  explicit FiscalChainWorld(const QString& adoptedFile) {
    world.facts = registrableGrant(world.facts);
    world.facts.businessCapabilities = Json::array({"order.create", "payment.create"});
    world.database->close();
    world.database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(adoptedFile));
  }

  SqlLocalFiscalRepository& repository() { return world.repository(); }

  // The command committed with a body writing its source fact; the clock moves on after it.
  POSFiscalRecord commit(const LocalFiscalCommand& command, ChainBody* body = nullptr) {
    ChainBody own;
    ChainBody* used = body ? body : &own;
    if (!body) own.writes = command.sourceFactReference();
    POSFiscalRecord record = awaitTask(repository().businessTransaction().commit(
        world.scope, command, chainParticipants(), chainBody(used)));
    world.core->clock().advance(5000);
    return record;
  }
  // Receipts, then an invoice, each its own payment.
  void commitChain(int receipts, int invoices = 0) {
    for (int i = 0; i < receipts + invoices; ++i) {
      const QString n = QString::number(++commits_);
      commit(chainCommand(QStringLiteral("sale:") + n, QStringLiteral("payment:") + n,
                          chainFacts(i < receipts ? "receipt" : "invoice")));
    }
  }

  // The database file.
  QString file() {
    return world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }

  QString auditOutcome() {
    qint64 count = -1;
    const QString outcome = repositoryOutcome([&] {
      count =
          awaitTask(RepositoryAccess::audit(repository(), world.scope, world.installationRow()));
    });
    return outcome == QLatin1String("ok") ? QString::number(count) : outcome;
  }

  std::vector<POSFiscalRecord> records() {
    auto work = [](PosSqlConnection& c) {
      return c.selectRows<POSFiscalRecord>(QStringLiteral("ORDER BY record_sequence"));
    };
    return awaitTask(posOnQueueWorker(*world.database, work));
  }
  // Everything a commit writes, as text: records, print intents, series, the head and the facts.
  // The facts joined by commas, in order.
  QString factReferences() {
    return world.text(QStringLiteral("SELECT group_concat(dedupe_key) FROM (") +
                      kChainFactReferences + u')');
  }
  QString chainState() {
    auto work = [](PosSqlConnection& c) {
      QString rows = fiscalChainRows(c);
      for (const auto& row : c.select(kChainFactReferences)) {
        rows += std::get<QString>(row.at(0)) + u'\n';
      }
      return rows;
    };
    return awaitTask(posOnQueueWorker(*world.database, work));
  }

  FiscalRepositoryWorld world;

 private:
  int commits_ = 0;
};

}  // namespace pos::test
