// Waiting in a hand-run timing program for what the event loop brings.
#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

namespace pos::bench {

// Runs the event loop until `done` holds or `timeoutMs` passes; false on the time-out. Unlike
// QTest::qWaitFor it never sleeps between turns: that sleep (10 ms) is paid again by every step
// of a chain of queued steps, and a dialog that opens in a few milliseconds measured 220.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // ends the last wait for events at the deadline
  wake.setSingleShot(true);
  wake.start(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // A coarse timer may fire a little early: wake again at the deadline.
    if (!wake.isActive()) wake.start(std::max<qint64>(1, deadline.remainingTime()));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Runs the event loop until `task` ends; its value.
template <class T>
T runToEnd(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  auto runner = [&]() -> QCoro::Task<> {
    out.emplace(co_await task);
    loop.quit();
  };
  auto running = runner();
  if (!out) loop.exec();
  return std::move(*out);
}

}  // namespace pos::bench
