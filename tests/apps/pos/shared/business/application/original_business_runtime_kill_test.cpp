// A guarded write killed with SIGKILL: this test program runs itself as the child that opens a
// shift through the runtime over a real file and stops either inside the write's transaction,
// right after the act's queue row (its journal row appended, nothing committed), or just after
// the write committed. The parent reopens the file: the journal has no gap, and the opening sent
// again through a new runtime is appended once.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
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

// ---- A cash delivery start killed ----

const char* const kDeliveryKillPoint = "QUORVANE_DELIVERY_KILL_POINT";
const QString kKilledAttempt = QStringLiteral("pos-cash-delivery-killed1");
const QString kKilledRefund = QStringLiteral("op-refund-R-1");

// The sale O-1 refunded by S001 in cash, its delivery row created, in the runtime's scope.
struct DeliveryKillWorld {
  DeliveryKillWorld() {
    refundReplacementSaleUnit(sale.f, "1");
    createReplacementSaleDelivery(sale.f, kKilledRefund);
  }
  QString file() {
    return sale.f.world().text(
        QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }
  // The delivery row: state, revision and attempt key.
  QString row() {
    return sale.f.world().text(QStringLiteral(
        "SELECT group_concat(state || ' ' || revision || ' ' || coalesce(active_attempt_key, "
        "'none'), '|') FROM pos_cash_delivery_actions"));
  }
  // The outcome of a step through a runtime over the file as it is now.
  std::string step(bool begin, const QString& attempt, qint64 revision) {
    OriginalBusinessRuntimeFactory factory(sale.f, false);
    const auto runtime = factory.make();
    return originalActOutcome([&] {
      awaitBounded(begin ? runtime->beginCashDelivery(attempt, revision, kKilledRefund)
                         : runtime->confirmCashDelivery(attempt, revision, kKilledRefund));
    });
  }

  CashRefundWorld sale{0, originalRuntimeScope()};
};

// The child: the start through the runtime, killed while the core holds a check inside the start's
// transaction ("held"), or once the start committed ("committed").
TEST(OriginalRuntimeDeliveryKill, DISABLED_ChildStartsUntilKilled) {
  const QByteArray point = qgetenv(kDeliveryKillPoint);
  ASSERT_TRUE(point == "held" || point == "committed");
  DeliveryKillWorld w;
  const QString file = w.file();
  OriginalBusinessRuntimeFactory factory(w.sale.f);
  const auto runtime = factory.make();
  FiscalCoreDouble& core = *w.sale.f.world().core;
  if (point == "held") {
    core.script(FiscalCoreOp::verifyOfflineGrant, FiscalCoreScript::generated().held());
    auto starting = runtime->beginCashDelivery(kKilledAttempt, 1, kKilledRefund);
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return core.held(FiscalCoreOp::verifyOfflineGrant) == 1; }, kBoundedWaitMs));
    awaitFiscalKill(file);
  }
  awaitBounded(runtime->beginCashDelivery(kKilledAttempt, 1, kKilledRefund));
  awaitFiscalKill(file);
}

// Killed inside the start, the row is still not started and the next start completes it once;
// killed after the start committed, the row holds that attempt and its confirmation completes it
// once.
TEST(OriginalRuntimeDeliveryKill, AKilledStartLeavesARowTheNextStepCompletesOnce) {
  for (const char* point : {"held", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalRuntimeDeliveryKill.DISABLED_ChildStartsUntilKilled"),
        folder.path(), {{QString::fromLatin1(kDeliveryKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    DeliveryKillWorld w;
    w.sale.f.world().adopt(killed.file);
    w.sale.f.world().core->clock().advance(60000);
    if (std::string(point) == "held") {
      EXPECT_EQ(w.row(), QStringLiteral("not_started 1 none"));
      const QString again = QStringLiteral("pos-cash-delivery-again1");
      EXPECT_EQ(w.step(true, again, 1), "ok");
      EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + again);
      // Sent again, it changes nothing.
      w.step(true, again, 1);
      EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + again);
    } else {
      EXPECT_EQ(w.row(), QStringLiteral("unknown 2 ") + kKilledAttempt);
      EXPECT_EQ(w.step(false, kKilledAttempt, 2), "ok");
      EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + kKilledAttempt);
      w.step(false, kKilledAttempt, 2);
      EXPECT_EQ(w.row(), QStringLiteral("confirmed 3 ") + kKilledAttempt);
    }
  }
}

}  // namespace
}  // namespace pos::test
