// The runtime's order and shift acts over a real database file and the fiscal core double: each
// act under its one permission, an order change refused on an online scope that is not the
// pairing's, a change retried on the same state answered from its row, a permission withdrawn
// while the core plans, and a change whose barrier and binding read through its transaction
// while the core answers late.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

const std::string kOrdersOk = "ok";
// Each expected refusal is the error's type name, a colon and its message, compared whole, so a
// reworded message fails these tests even when the act is still refused.
const std::string kOrdersCurrent =
    "PosStateError: Current original employee, pairing or permission changed";
const std::string kOrdersPairing = "PosStateError: Actual original mutation pairing scope required";

// Only a PosError becomes text to compare. Another kind of exception passes through and fails the
// test, so it cannot be taken for an expected refusal.
std::string ordersOutcome(const std::function<void()>& step) {
  try {
    step();
    return kOrdersOk;
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  }
}

// The table name is joined into the SQL text, not bound, so callers pass a literal name. COUNT(*)
// gives one row even for an empty table, which keeps front() valid.
qint64 ordersCount(BusinessJournalFixture& journal, const char* table) {
  const auto rows =
      journal.world().select(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
  return std::get<qint64>(rows.front().at(0));
}

// The employee's open shift S-1 with the open take-away order O-1 (L1: two paellas, L2: water).
struct OrdersWorld {
  // The shift has to be open before the order is created in it. The clock moves on last, so that
  // the acts under test come later than both.
  OrdersWorld() {
    journal.openShiftOperation();
    order = journal.createOrder();
    journal.world().core->clock().advance(60000);
  }

  QString source() const { return QString::fromStdString(order.createKey); }
  QCoro::Task<OriginalOrderMutationResult> voidWater(const OriginalBusinessRuntime& runtime,
                                                     const QString& key) const {
    // The revision and digest are those kept when the order was created and are not refreshed
    // after a change. A second call with the same key therefore sends the same request, which the
    // retry test relies on.
    return runtime.voidItems(QString::fromStdString(order.billNo), order.revision, order.digest,
                             key, QString::fromStdString(order.orderNo),
                             QStringLiteral("Guest left"),
                             {OriginalOrderVoidSelection(source(), QStringLiteral("L2"), 1)},
                             QString::fromStdString(order.shiftNo), source());
  }
  // Counts the planning calls the core double has recorded, so a test can tell a change that
  // reached the core from one refused or answered before it.
  size_t plans() {
    return journal.world().core->callsOf(FiscalCoreOp::prepareOfflineOrderMutation).size();
  }

  OriginalRuntimeJournal journal;
  // Members are initialised in the order they are declared, and the factory is built from the
  // journal, so the journal has to stay above it.
  OriginalBusinessRuntimeFactory factory{journal};
  MutationOrder order;
};

TEST(OriginalRuntimeOrders, EachActNeedsItsOwnPermissionAndWritesNothingWithout) {
  struct Case {
    const char* permission;
    std::function<void(OrdersWorld&, const OriginalBusinessRuntime&)> act;
  };
  // Each case names the permission withdrawn and the act that needs it. The two names can differ:
  // cancelling an unpaid order goes under order.reject, and marking it ready under order.update.
  const Case cases[] = {
      {"order.void_item",
       [](OrdersWorld& w, const OriginalBusinessRuntime& r) {
         awaitBounded(w.voidWater(r, QStringLiteral("op-void")));
       }},
      {"order.reject",
       [](OrdersWorld& w, const OriginalBusinessRuntime& r) {
         awaitBounded(r.cancelUnpaid(QString::fromStdString(w.order.billNo), w.order.revision,
                                     w.order.digest, QStringLiteral("op-cancel"),
                                     QString::fromStdString(w.order.orderNo),
                                     QStringLiteral("Left"), QStringLiteral("S-1"), w.source()));
       }},
      {"order.update",
       [](OrdersWorld& w, const OriginalBusinessRuntime& r) {
         awaitBounded(r.markReady(QStringLiteral("op-ready"), w.source()));
       }},
      {"cashier.shift.close",
       [](OrdersWorld&, const OriginalBusinessRuntime& r) {
         awaitBounded(r.closeShift(5000, QStringLiteral("op-close"), QStringLiteral("S-1")));
       }},
      {"cashier.shift.open",
       [](OrdersWorld&, const OriginalBusinessRuntime& r) {
         // Shift S-1 is still open here, and the case expects the permission's refusal all the
         // same.
         awaitBounded(r.openShift(0, QStringLiteral("op-open"), QStringLiteral("S-2")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    OrdersWorld w;
    const auto runtime = w.factory.make();
    // Withdrawn after the runtime was made, so the refusal shows that the permission is asked when
    // the act runs and not fixed when the runtime is built.
    w.factory.session.revoke(QString::fromLatin1(c.permission));
    const QString untouched = w.journal.contents();
    EXPECT_EQ(ordersOutcome([&] { c.act(w, *runtime); }), kOrdersCurrent);
    EXPECT_EQ(w.journal.contents(), untouched);
  }
}

TEST(OriginalRuntimeOrders, AChangeOnAnOnlineScopeNotThePairingsIsRefusedBeforeAnyRead) {
  struct Case {
    const char* name;
    QString origin;
    qint64 restaurantId;
    qint64 terminalId;
    std::string outcome;
  };
  const QString origin = QStringLiteral("https://api.example.test");
  // The first row is the control: the same construction with the pairing's own values goes
  // through. Each other row changes one value, so its refusal comes from that value alone.
  const Case cases[] = {
      {"the pairing's", origin, kRuntimeRestaurantId, kRuntimeTerminalId, kOrdersOk},
      {"another terminal", origin, kRuntimeRestaurantId, kRuntimeTerminalId + 1, kOrdersPairing},
      {"another restaurant", origin, kRuntimeRestaurantId + 1, kRuntimeTerminalId, kOrdersPairing},
      {"another server", QStringLiteral("https://other.example.test"), kRuntimeRestaurantId,
       kRuntimeTerminalId, kOrdersPairing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrdersWorld w;
    ScriptedOriginalSession& session = w.factory.session;
    OriginalBusinessRuntimeFields fields = w.factory.fields(
        session.currentCheck(), session.permissionCheck(),
        originalOnlineClear(
            std::make_shared<SqlOriginalOnlineCommandBarrier>(w.journal.world().database),
            w.factory.onlineScope(), session.currentCheck()),
        session.staffNo());
    // Only the runtime's own scope is replaced. The online clear above keeps the factory's scope,
    // so a refusal comes from this field and not from the barrier.
    fields.onlineScope = OriginalBusinessOnlineScope(
        OriginalBusinessRuntimeFactory::kSubmissionScope,
        OriginalBusinessRuntimeFactory::kCommandScope, c.origin, c.restaurantId, c.terminalId);
    const auto runtime = std::make_shared<OriginalBusinessRuntime>(fields, w.factory.parts());
    const QString untouched = w.journal.contents();
    EXPECT_EQ(ordersOutcome([&] { awaitBounded(w.voidWater(*runtime, QStringLiteral("op-v"))); }),
              c.outcome);
    // No plan for a refused change shows that it stopped before the core was asked. The world is
    // new in each case, so the control counts exactly one.
    EXPECT_EQ(w.plans(), c.outcome == kOrdersOk ? 1u : 0u);
    if (c.outcome != kOrdersOk) {
      EXPECT_EQ(w.journal.contents(), untouched);
    }
  }
}

TEST(OriginalRuntimeOrders, AChangeRetriedOnTheSameStateIsAnsweredFromItsRow) {
  OrdersWorld w;
  const auto runtime = w.factory.make();
  const OriginalOrderMutationResult first =
      awaitBounded(w.voidWater(*runtime, QStringLiteral("op-void")));
  EXPECT_EQ(first.revision(), w.order.revision + 1);
  const size_t plans = w.plans();
  // The same key and intent on the state it was made for: the stored answer, nothing again.
  const OriginalOrderMutationResult again =
      awaitBounded(w.voidWater(*runtime, QStringLiteral("op-void")));
  // The retry still carries the revision from before the change. With the order at revision n,
  // both answers are n + 1; n + 2 would mean the void was applied twice.
  EXPECT_EQ(again.revision(), first.revision());
  EXPECT_FALSE(again.cancelled());
  EXPECT_EQ(w.plans(), plans);
  // The opening, the creation and the one change.
  EXPECT_EQ(ordersCount(w.journal, "pos_business_operations"), 3);
  // The total does not say which operation is the third, so the void is also counted by its type.
  EXPECT_EQ(
      w.journal
          .rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_type = 'order.void_item'"))
          .size(),
      1u);
}

TEST(OriginalRuntimeOrders, APermissionWithdrawnWhileTheCorePlansWritesNothing) {
  OrdersWorld w;
  const auto runtime = w.factory.make();
  // The core keeps its answer back until it is released, which leaves a moment inside the act in
  // which to withdraw the permission.
  w.journal.world().core->script(FiscalCoreOp::prepareOfflineOrderMutation,
                                 FiscalCoreScript::generated().held());
  const QString untouched = w.journal.contents();
  std::string outcome = "running";
  // The coroutine reaches its captures through this lambda object, so the lambda has to be a named
  // variable that outlives the task. Called as a temporary, it would leave the references dangling
  // after the first suspension.
  auto voiding = [&]() -> QCoro::Task<void> {
    try {
      auto running = w.voidWater(*runtime, QStringLiteral("op-void"));
      co_await running;
      outcome = kOrdersOk;
    } catch (const PosError& error) {
      outcome = (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
    }
  };
  auto started = voiding();
  // The permission may be withdrawn only once the core holds the call. Earlier, the act would be
  // refused at its start, which is the case the first test covers.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return w.journal.world().core->held(FiscalCoreOp::prepareOfflineOrderMutation) == 1; },
      30000));
  w.factory.session.revoke(QStringLiteral("order.void_item"));
  // Released after the withdrawal, so the plan comes back to an employee who no longer holds the
  // permission.
  w.journal.world().core->release(FiscalCoreOp::prepareOfflineOrderMutation);
  ASSERT_TRUE(pos::test::waitUntil([&] { return outcome != "running"; }, 30000));
  // The repositories' own authority holds the act's permission too, and is asked first.
  EXPECT_EQ(outcome, "PosStateError: Current fiscal employee or session changed");
  EXPECT_EQ(w.journal.contents(), untouched);
}

TEST(OriginalRuntimeOrders, AChangeReadsThroughItsTransactionWhileTheCoreAnswersLate) {
  OrdersWorld w;
  const auto runtime = w.factory.make();
  // The late answer keeps the act's transaction open for 300 ms, so a read that had to wait for it
  // would show up here instead of slipping through on a quick answer.
  w.journal.world().core->script(
      FiscalCoreOp::prepareOfflineOrderMutation,
      FiscalCoreScript::generated().after(std::chrono::milliseconds(300)));
  // The barrier, the binding and the act's reads all join the one transaction; a read outside
  // it would wait for the transaction, and the transaction for the read.
  const OriginalOrderMutationResult result =
      awaitBounded(w.voidWater(*runtime, QStringLiteral("op-void")));
  EXPECT_EQ(result.revision(), w.order.revision + 1);
  EXPECT_EQ(
      w.journal
          .rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_type = 'order.void_item'"))
          .size(),
      1u);
}

}  // namespace
}  // namespace pos::test
