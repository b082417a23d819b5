// A peer on the act's own transaction handle: while the fiscal core holds one of the act's calls,
// the peer writes through the handle the act holds and then lets the core answer, so the act's
// later checks meet what changed under it: a bill its compare-and-set reads again, or an online
// command its barrier asks for again.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// The changes a peer makes to a bill the act has read: a new version, and another refund.
inline constexpr const char* kBillPeerChanges[] = {"version = version + 1",
                                                   "refunded_minor = refunded_minor + 1"};

inline QCoro::Task<void> peerWritesThrough(PosTransaction handle, FiscalCoreDouble* core,
                                           FiscalCoreOp op, QString statement,
                                           std::vector<PosSqlValue> args) {
  auto writing = handle.run([statement, args](PosSqlConnection& c) { c.execute(statement, args); });
  co_await writing;
  core->release(op);
}

// The outcome of `act`, run inside a transaction opened here, when the next call of `op` is held
// until a peer has run `statement` with `args` through the act's handle. The peer must have
// written, and the act must leave every row as it was.
inline QString peerWroteUnderAct(FiscalRepositoryWorld& world, FiscalCoreOp op,
                                 const QString& statement, const std::vector<PosSqlValue>& args,
                                 const std::function<QCoro::Task<void>(PosTransaction&)>& act) {
  FiscalCoreDouble& core = *world.core;
  core.script(op, FiscalCoreScript::generated().held());
  std::optional<PosTransaction> handle;
  std::optional<QCoro::Task<void>> peer;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (core.held(op) != 1 || !handle) return;
    poll.stop();
    peer.emplace(peerWritesThrough(*handle, &core, op, statement, args));
  });
  poll.start();
  const QString rows = world.rows();
  const QString outcome = repositoryOutcome([&] {
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&handle,
                                                              &act](PosTransaction& transaction) {
      handle = transaction;
      return act(transaction);
    };
    awaitTask(world.database->transaction(std::move(body)));
  });
  EXPECT_TRUE(peer.has_value()) << outcome.toStdString();
  EXPECT_EQ(world.rows(), rows) << outcome.toStdString();
  return outcome;
}

// The same with `change` (an SQL assignment) set on the bill B-1.
inline QString billChangedUnderAct(FiscalRepositoryWorld& world, FiscalCoreOp op,
                                   const char* change,
                                   const std::function<QCoro::Task<void>(PosTransaction&)>& act) {
  return peerWroteUnderAct(world, op,
                           QStringLiteral("UPDATE pos_business_bills SET %1 WHERE bill_no = 'B-1'")
                               .arg(QLatin1String(change)),
                           {}, act);
}

}  // namespace pos::test
