// A commit killed with SIGKILL: this test program runs itself as the child that commits over a
// real file and stops at a chosen point until it is killed; the parent then reopens the file with
// a fresh core double and finds a whole chain, and the same command again writes once or
// returns the stored record without running its body.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QTimer>

#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"

namespace pos::test {
namespace {

const char* const kKillPointVariable = "QUORVANE_FISCAL_KILL_POINT";

LocalFiscalCommand killedCommand() {
  return chainCommand(QStringLiteral("sale:3"), QStringLiteral("payment:3"));
}

// The SQL function a trigger calls to stop the commit inside one of its statements: the worker
// reports the file and waits there to be killed.
void chainKillPoint(sqlite3_context* context, int, sqlite3_value**) {
  awaitFiscalKill(*static_cast<const QString*>(sqlite3_user_data(context)));
}

// A temporary trigger of this connection that stops the commit right after `event`.
void stopCommitAfter(FiscalChainWorld& chain, const QString& file, const QString& event) {
  auto work = [file, event](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "chain_kill_point", 0, SQLITE_UTF8, new QString(file),
                               chainKillPoint, nullptr, nullptr,
                               [](void* data) { delete static_cast<QString*>(data); });
    c.execute(QStringLiteral("CREATE TEMP TRIGGER chain_kill AFTER ") + event +
              QStringLiteral(" BEGIN SELECT chain_kill_point(); END"));
  };
  awaitTask(posOnQueueWorker(*chain.world.database, work));
}

// The child: two records committed, then the third stopped at the point the parent names.
TEST(LocalFiscalChainKill, DISABLED_ChildCommitsUntilKilled) {
  const QByteArray point = qgetenv(kKillPointVariable);
  ASSERT_FALSE(point.isEmpty());
  FiscalChainWorld chain;
  chain.commitChain(2);
  const QString file =
      chain.world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  ChainBody body;
  body.writes = QStringLiteral("payment:3");
  if (point == "body") body.during = [file] { awaitFiscalKill(file); };
  if (point == "prepared") body.before = [file] { awaitFiscalKill(file); };
  // The core holding prepareRecord: the series counter has moved on inside the transaction.
  QTimer watch;
  if (point == "preparing") {
    chain.world.core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [&chain, file] {
      if (chain.world.core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  // Inside the commit's last statements: the record inserted before the head moves, and the head
  // moved before the transaction ends.
  if (point == "inserted")
    stopCommitAfter(chain, file, QStringLiteral("INSERT ON pos_fiscal_records"));
  if (point == "advanced") {
    stopCommitAfter(chain, file,
                    QStringLiteral("UPDATE OF last_record_sequence ON pos_fiscal_installations"));
  }
  chain.commit(killedCommand(), &body);
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the commit passed its kill point";
}

struct KillCase {
  const char* point;
  qint64 recordsLeft;
  int replayRuns;  // how often the command's body runs when it is sent again
};

TEST(LocalFiscalChainKill, AKilledCommitLeavesAWholeChainAndOneRecordPerCommand) {
  const KillCase cases[] = {
      {"preparing", 2, 1},  // while the core prepares the record, the counter moved on
      {"body", 2, 1},       // in the body, after its fact row was written
      {"prepared", 2, 1},   // after the core prepared the record, before the insert
      {"inserted", 2, 1},   // after the record's insert, before the head update
      {"advanced", 2, 1},   // after the head update, before the transaction ends
      {"committed", 3, 0},  // right after the commit
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed =
        killFiscalChild(QStringLiteral("LocalFiscalChainKill.DISABLED_*"), folder.path(),
                        {{QString::fromLatin1(kKillPointVariable), QString::fromLatin1(c.point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    const QString& file = killed.file;

    FiscalChainWorld reopened(file);
    reopened.world.core->clock().advance(60000);  // past the floor the child's commits left
    EXPECT_EQ(reopened.auditOutcome(), QString::number(c.recordsLeft));
    const std::vector<POSFiscalRecord> records = reopened.records();
    ASSERT_EQ(static_cast<qint64>(records.size()), c.recordsLeft);
    for (qint64 i = 0; i < c.recordsLeft; ++i) {
      EXPECT_EQ(records[static_cast<size_t>(i)].recordSequence, i + 1);
    }
    EXPECT_EQ(reopened.world.installationRow().lastRecordSequence, c.recordsLeft);
    EXPECT_EQ(reopened.factReferences(), c.recordsLeft == 3
                                             ? QStringLiteral("payment:1,payment:2,payment:3")
                                             : QStringLiteral("payment:1,payment:2"));
    EXPECT_EQ(
        std::get<qint64>(
            reopened.world.select(QStringLiteral("SELECT count(*) FROM pos_fiscal_print_intents"))
                .front()
                .at(0)),
        c.recordsLeft);
    ChainBody again;
    again.writes = QStringLiteral("payment:3");
    const POSFiscalRecord record = reopened.commit(killedCommand(), &again);
    EXPECT_EQ(again.runs, c.replayRuns);
    EXPECT_EQ(record.recordSequence, 3);
    EXPECT_EQ(record.invoiceNumber, QStringLiteral("R/3"));
    EXPECT_EQ(reopened.records().size(), 3u);
    EXPECT_EQ(reopened.auditOutcome(), QStringLiteral("3"));
  }
}

}  // namespace
}  // namespace pos::test
