#include "apps/pos/shared/platform/pos_signal_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>
#include <QThread>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/platform/signal_wait/signal_wait_emitter.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::awaitTask;
using test::Emitter;

QCoro::Task<std::optional<std::tuple<int, QString>>> waitFor(Emitter* emitter,
                                                             std::chrono::milliseconds timeout) {
  co_return co_await posSignalOrTimeout(emitter, &Emitter::fired, timeout);
}

TEST(PosSignalWait, TheFirstOutcomeWins) {
  Emitter emitter;
  // The signal before the time-out hands over its arguments.
  QTimer::singleShot(0, &emitter, [&] { emitter.fire(7, QStringLiteral("seven")); });
  auto signalled = awaitTask(waitFor(&emitter, 5s));
  ASSERT_TRUE(signalled.has_value());
  EXPECT_EQ(std::get<0>(*signalled), 7);
  EXPECT_EQ(std::get<1>(*signalled), "seven");

  // Nothing emitted: the time-out.
  EXPECT_FALSE(awaitTask(waitFor(&emitter, 10ms)).has_value());

  // A sender that goes away ends the wait at once.
  auto* doomed = new Emitter;
  QTimer::singleShot(0, doomed, [doomed] { delete doomed; });
  EXPECT_FALSE(awaitTask(waitFor(doomed, 5s)).has_value());
  EXPECT_FALSE(awaitTask(waitFor(nullptr, 5s)).has_value());
}

TEST(PosSignalWait, ASignalJustAsTheTimeRunsOutReachesNoFinishedWait) {
  // The signal comes from another thread, so its call is queued, and the time-out of 0 ms runs
  // out in the same turn; whatever wins, the loser must not touch the finished wait.
  QThread thread;
  Emitter emitter;
  emitter.moveToThread(&thread);
  thread.start();
  for (int round = 0; round < 200; ++round) {
    QMetaObject::invokeMethod(
        &emitter, [&] { emitter.fire(round, {}); }, Qt::QueuedConnection);
    const auto outcome = awaitTask(waitFor(&emitter, 0ms));
    if (outcome) {
      EXPECT_EQ(std::get<0>(*outcome), round);
    }
    QCoreApplication::processEvents();
  }
  thread.quit();
  thread.wait();
  QCoreApplication::processEvents();
}

TEST(PosSignalWait, ResumesOutsideTheEmit) {
  // The sender may go on using itself after emitting: the waiting coroutine runs later.
  auto emitter = std::make_unique<Emitter>();
  bool resumed = false;
  // The lambda outlives its coroutine.
  auto wait = [&]() -> QCoro::Task<> {
    co_await posSignalOrTimeout(emitter.get(), &Emitter::fired, 5s);
    resumed = true;
  };
  auto waiting = wait();
  emitter->fire(1, {});
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(pos::test::waitUntil([&] { return resumed; }, 2000));
}

}  // namespace
}  // namespace pos

#include "moc_signal_wait_emitter.cpp"
