// A cash advance killed with SIGKILL: this test program runs itself as the child that commits the
// advance over a real file and stops in the write step, once the payment is written, until it is
// killed; the parent reopens the file and finds neither the payment nor the record, and the same
// advance can then be committed once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"

namespace pos::test {
namespace {

const char* const kAdvanceKillVariable = "QUORVANE_FISCAL_ADVANCE_KILL";

TEST(LocalFiscalCashPrepaymentKill, DISABLED_ChildCommitsTheAdvanceUntilKilled) {
  ASSERT_FALSE(qgetenv(kAdvanceKillVariable).isEmpty());
  CashAdvanceWorld w;
  // Read before the commit: a statement beside its open transaction would wait for it.
  const QString file =
      w.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  AdvanceCall call;
  call.write.during = [file] { awaitFiscalKill(file); };
  const QString outcome = w.commit(call);
  FAIL() << "the advance passed its kill point: " << outcome.toStdString();
}

TEST(LocalFiscalCashPrepaymentKill, AKilledAdvanceLeavesNeitherPaymentNorRecord) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const FiscalKilledChild killed =
      killFiscalChild(QStringLiteral("LocalFiscalCashPrepaymentKill.DISABLED_*"), folder.path(),
                      {{QString::fromLatin1(kAdvanceKillVariable), QStringLiteral("written")}});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  const QString& file = killed.file;

  // The same order in a world of this process, then the child's file in its place.
  CashAdvanceWorld reopened;
  reopened.world().adopt(file);
  EXPECT_TRUE(reopened.records().empty());
  EXPECT_EQ(reopened.payments(), QStringLiteral("null"));
  EXPECT_EQ(reopened.world().installationRow().lastRecordSequence, 0);

  AdvanceCall retry;
  POSFiscalRecord record;
  ASSERT_EQ(reopened.commit(retry, nullptr, &record), QStringLiteral("ok"));
  EXPECT_EQ(record.operationKey, kAdvanceKey);
  EXPECT_EQ(record.sourceFactReference, kAdvancePaymentNo);
  EXPECT_EQ(reopened.records().size(), 1u);
  EXPECT_EQ(reopened.payments(), kAdvancePaymentNo);
  AdvanceCall again;
  EXPECT_EQ(reopened.commit(again),
            QStringLiteral("PosStateError: Recover the original complete prepayment command"));
  EXPECT_EQ(reopened.records().size(), 1u);
}

}  // namespace
}  // namespace pos::test
