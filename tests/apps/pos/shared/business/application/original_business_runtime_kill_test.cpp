// A guarded write killed with SIGKILL: this test program runs itself as the child that opens a
// shift through the runtime over a real file and stops either inside the write's transaction,
// right after the act's queue row (its journal row appended, nothing committed), or just after
// the write committed. The parent reopens the file: the journal has no gap, and the opening sent
// again through a new runtime is appended once.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>

#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

const char* const kRuntimeKillPoint = "QUORVANE_RUNTIME_KILL_POINT";

void runtimeKillOpen(OriginalBusinessRuntime& runtime) {
  const LocalFiscalScope scope = runtime.scope();
  auto body = [scope](LocalBusinessRepository& business, PosTransaction& transaction) {
    return originalRuntimeOpenShift(business, transaction, scope);
  };
  awaitBounded(runtime.write({QStringLiteral("cashier.shift.open")}, body));
}

// The child: one journal row of its own first, then the opening, stopped where the parent says.
TEST(OriginalRuntimeKill, DISABLED_ChildWritesUntilKilled) {
  const QByteArray point = qgetenv(kRuntimeKillPoint);
  ASSERT_TRUE(point == "held" || point == "committed");
  OriginalRuntimeJournal journal;
  journal.openShiftOperation("S-0");
  journal.closeShiftOperation("S-0");
  OriginalBusinessRuntimeFactory factory(journal);
  const auto runtime = factory.make();
  const QString file = journal.world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  if (point == "held") {
    armBusinessKillTrigger(*journal.world().database, &file,
                           QStringLiteral("AFTER INSERT ON pos_local_queue_items"));
  }
  runtimeKillOpen(*runtime);
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the write passed its kill point";
}

TEST(OriginalRuntimeKill, AKilledWriteLeavesNoGapAndIsAppendedOnceWhenSentAgain) {
  for (const char* point : {"held", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalRuntimeKill.DISABLED_ChildWritesUntilKilled"), folder.path(),
        {{QString::fromLatin1(kRuntimeKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    OriginalRuntimeJournal journal;
    journal.world().adopt(killed.file);
    journal.world().core->clock().advance(60000);
    const auto sequences = [&journal] {
      QString seen;
      for (const PosResultRow& row : journal.world().select(QStringLiteral(
               "SELECT operation_sequence, operation_type FROM pos_business_operations ORDER BY "
               "operation_sequence"))) {
        seen += QString::number(std::get<qint64>(row.at(0))) + u' ' + std::get<QString>(row.at(1)) +
                u';';
      }
      return seen.toStdString();
    };
    const bool committed = std::string(point) == "committed";
    EXPECT_EQ(sequences(), committed ? "1 shift.open;2 shift.close;3 shift.open;"
                                     : "1 shift.open;2 shift.close;");
    EXPECT_EQ(journal.world().text(QStringLiteral(
                  "SELECT COUNT(*) || '' FROM pos_business_shifts WHERE shift_no = 'S-1'")),
              committed ? QStringLiteral("1") : QStringLiteral("0"));

    OriginalBusinessRuntimeFactory factory(journal, false);
    const auto runtime = factory.make();
    runtimeKillOpen(*runtime);
    runtimeKillOpen(*runtime);
    EXPECT_EQ(sequences(), "1 shift.open;2 shift.close;3 shift.open;");
    EXPECT_EQ(journal.world().installationRow().lastBusinessOperationSequence, 3);
    EXPECT_EQ(journal.world().text(QStringLiteral(
                  "SELECT COUNT(*) || '' FROM pos_local_queue_items WHERE entity_id = "
                  "'op-open-S-1'")),
              QStringLiteral("1"));
  }
}

}  // namespace
}  // namespace pos::test
