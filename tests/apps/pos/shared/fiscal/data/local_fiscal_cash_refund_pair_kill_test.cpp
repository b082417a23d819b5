// A refund pair killed with SIGKILL: this test program runs itself as the child that commits the
// pair over a real file and stops at a chosen point until it is killed; the parent reopens the
// file with a fresh core double and finds either both records with the refund fact or neither,
// and a whole chain.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"

namespace pos::test {
namespace {

const char* const kPairKillPointVariable = "QUORVANE_FISCAL_PAIR_KILL_POINT";

// The child: the replaced sale, then the pair stopped at the point the parent names.
TEST(LocalFiscalCashRefundPairKill, DISABLED_ChildCommitsThePairUntilKilled) {
  const QByteArray point = qgetenv(kPairKillPointVariable);
  ASSERT_FALSE(point.isEmpty());
  FiscalRefundPairWorld pair;
  const QString file = pair.world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  PairCall call;
  QTimer watch;
  if (point == "written") call.write.during = [file] { awaitFiscalKill(file); };
  // The core holding the verification of the F2 again, after the refund fact was written.
  if (point == "reverifying") {
    FiscalCoreDouble* core = pair.world().core.get();
    call.write.during = [core] {
      core->script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated().held());
    };
    QObject::connect(&watch, &QTimer::timeout, [core, file] {
      if (core->held(FiscalCoreOp::verifyOriginalRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  const QString outcome = pair.commit(call);
  if (point == "committed" && outcome == QLatin1String("ok")) awaitFiscalKill(file);
  FAIL() << "the pair passed its kill point: " << outcome.toStdString();
}

struct PairKillCase {
  const char* point;
  qint64 recordsLeft;
};

TEST(LocalFiscalCashRefundPairKill, AKilledPairLeavesBothRecordsWithTheFactOrNothing) {
  const PairKillCase cases[] = {
      {"written", 2},      // in the write step, after the refund fact was written
      {"reverifying", 2},  // while the core verifies the sources again after it
      {"committed", 4},    // right after the commit
  };
  for (const PairKillCase& c : cases) {
    SCOPED_TRACE(c.point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("LocalFiscalCashRefundPairKill.DISABLED_*"), folder.path(),
        {{QString::fromLatin1(kPairKillPointVariable), QString::fromLatin1(c.point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    const QString& file = killed.file;

    FiscalRefundPairWorld reopened(file);
    reopened.world().core->clock().advance(60000);  // past the floor the child's commits left
    EXPECT_EQ(reopened.chain.auditOutcome(), QString::number(c.recordsLeft));
    const std::vector<POSFiscalRecord> records = reopened.chain.records();
    ASSERT_EQ(static_cast<qint64>(records.size()), c.recordsLeft);
    const POSFiscalInstallation head = reopened.world().installationRow();
    EXPECT_EQ(head.lastRecordSequence, c.recordsLeft);
    EXPECT_EQ(head.lastHash, records.back().recordHash);
    const QString sold = QStringLiteral("01JAQZ0000000000000000PAY1,replace-command-1");
    if (c.recordsLeft == 2) {
      EXPECT_EQ(reopened.chain.factReferences(), sold);
      // Nothing of the pair survived, so the refund can be committed afresh.
      PairCall retry;
      EXPECT_EQ(reopened.commit(retry), QStringLiteral("ok"));
      EXPECT_EQ(reopened.chain.records().size(), 4u);
      EXPECT_EQ(reopened.chain.auditOutcome(), QStringLiteral("4"));
      continue;
    }
    EXPECT_EQ(records[2].operationKey, kPairCorrection);
    EXPECT_EQ(records[3].operationKey, kPairNegative);
    EXPECT_EQ(records[3].recordSequence, records[2].recordSequence + 1);
    EXPECT_EQ(records[3].previousHash, records[2].recordHash);
    EXPECT_EQ(head.lastHash, records[3].recordHash);
    EXPECT_EQ(reopened.chain.factReferences(),
              QStringLiteral("01JAQZ0000000000000000PAY1,refund:1,replace-command-1"));
    PairCall again;
    EXPECT_EQ(reopened.commit(again),
              QStringLiteral("PosStateError: Recover the original complete refund command"));
  }
}

}  // namespace
}  // namespace pos::test
