// A cash final prepayment killed with SIGKILL: this test program runs itself as the child that
// commits the final over a real file and stops in the after step, once the record is inserted
// and the head advanced in the open transaction, until it is killed; the parent reopens the file
// and finds neither the record nor the payment, the head and the elapsed floor as they were, and
// the same final can then be committed once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_final_prepayment_world.h"

namespace pos::test {
namespace {

const char* const kFinalKillVariable = "QUORVANE_FISCAL_FINAL_KILL";

TEST(LocalFiscalCashFinalPrepaymentKill, DISABLED_ChildCommitsTheFinalUntilKilled) {
  ASSERT_FALSE(qgetenv(kFinalKillVariable).isEmpty());
  CashFinalWorld w;
  // Read before the commit: a statement beside its open transaction would wait for it.
  const QString file =
      w.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  FinalCall call;
  call.after.during = [file] { awaitFiscalKill(file); };
  const QString outcome = w.commit(call);
  FAIL() << "the final passed its kill point: " << outcome.toStdString();
}

TEST(LocalFiscalCashFinalPrepaymentKill, AKilledFinalLeavesNeitherRecordNorPayment) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("LocalFiscalCashFinalPrepaymentKill.DISABLED_*"), folder.path(),
      {{QString::fromLatin1(kFinalKillVariable), QStringLiteral("1")}});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

  // The same order and advance in a world of this process, then the child's file in its place.
  CashFinalWorld reopened;
  const POSFiscalInstallation before = reopened.world().installationRow();
  reopened.world().adopt(killed.file);
  const POSFiscalInstallation after = reopened.world().installationRow();
  EXPECT_EQ(reopened.advances.records().size(), 1u);
  EXPECT_EQ(reopened.advances.payments(), kAdvancePaymentNo);
  EXPECT_EQ(after.lastRecordSequence, before.lastRecordSequence);
  EXPECT_EQ(after.lastHash.value_or(QString()), before.lastHash.value_or(QString()));
  EXPECT_EQ(after.lastElapsedMillis, before.lastElapsedMillis);

  FinalCall retry;
  POSFiscalRecord record;
  ASSERT_EQ(reopened.commit(retry, nullptr, &record), QStringLiteral("ok"));
  EXPECT_EQ(record.operationKey, kFinalKey);
  EXPECT_EQ(reopened.advances.records().size(), 2u);
  FinalCall again;
  EXPECT_EQ(reopened.commit(again),
            QStringLiteral(
                "PosStateError: Recover original final application or suspended installation"));
}

}  // namespace
}  // namespace pos::test
