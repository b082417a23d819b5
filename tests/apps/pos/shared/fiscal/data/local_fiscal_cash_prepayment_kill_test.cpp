// A cash advance killed with SIGKILL: this test program runs itself as the child that commits the
// advance over a real file and stops in the write step, once the payment is written, until it is
// killed; the parent reopens the file and finds neither the payment nor the record, and the same
// advance can then be committed once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"

namespace pos::test {
namespace {

const char* const kAdvanceKillVariable = "QUORVANE_FISCAL_ADVANCE_KILL";

// Tells the parent where the file is, then waits to be killed.
[[noreturn]] void awaitAdvanceKill(const QString& file) {
  std::printf("killpoint %s\n", file.toUtf8().constData());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(LocalFiscalCashPrepaymentKill, DISABLED_ChildCommitsTheAdvanceUntilKilled) {
  ASSERT_FALSE(qgetenv(kAdvanceKillVariable).isEmpty());
  CashAdvanceWorld w;
  // Read before the commit: a statement beside its open transaction would wait for it.
  const QString file =
      w.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  AdvanceCall call;
  call.write.during = [file] { awaitAdvanceKill(file); };
  const QString outcome = w.commit(call);
  FAIL() << "the advance passed its kill point: " << outcome.toStdString();
}

TEST(LocalFiscalCashPrepaymentKill, AKilledAdvanceLeavesNeitherPaymentNorRecord) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kAdvanceKillVariable), QStringLiteral("written"));
  environment.insert(QStringLiteral("TMPDIR"), folder.path());
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=LocalFiscalCashPrepaymentKill.DISABLED_*")});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray output;
  QElapsedTimer waited;
  waited.start();
  while (
      (!output.contains("killpoint ") || output.indexOf('\n', output.indexOf("killpoint ")) < 0) &&
      waited.elapsed() < 60000 && child.state() == QProcess::Running) {
    child.waitForReadyRead(100);
    output += child.readAllStandardOutput();
  }
  ASSERT_TRUE(output.contains("killpoint ")) << output.toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  child.waitForFinished();
  const qsizetype start = output.indexOf("killpoint ") + 10;
  const QString file = QString::fromUtf8(output.mid(start, output.indexOf('\n', start) - start));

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
