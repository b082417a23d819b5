// Runs the event loop until a task ends and hands back its value or rethrows its error.
// (QCoro::waitFor never returns when the task throws.)
#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace pos::test {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  bool done = false;
  QEventLoop loop;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        result = true;
      } else {
        result = co_await task;
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

namespace detail {

template <typename T>
struct BoundedWait {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  bool done = false;
  QEventLoop loop;
};

// A free coroutine: GCC 12 destroys a coroutine lambda's by-value parameters twice.
template <typename T>
QCoro::Task<> runBounded(std::shared_ptr<BoundedWait<T>> wait, QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      wait->result = true;
    } else {
      wait->result = co_await task;
    }
  } catch (...) {
    wait->error = std::current_exception();
  }
  wait->done = true;
  wait->loop.quit();
}

}  // namespace detail

// awaitTask that fails instead of hanging: a task still running after `milliseconds` throws
// std::runtime_error "Task did not finish within <n> ms" (a read waiting beside an open
// transaction never ends). The stalled task keeps its own state, so nothing it may still touch
// is gone.
template <typename T>
T awaitTaskWithin(QCoro::Task<T> task, int milliseconds) {
  auto wait = std::make_shared<detail::BoundedWait<T>>();
  auto running = detail::runBounded<T>(wait, std::move(task));
  if (!wait->done) {
    QTimer timer;
    timer.setSingleShot(true);
    QEventLoop* loop = &wait->loop;
    QObject::connect(&timer, &QTimer::timeout, loop, [loop] { loop->quit(); });
    timer.start(milliseconds);
    wait->loop.exec();
  }
  if (!wait->done)
    throw std::runtime_error("Task did not finish within " + std::to_string(milliseconds) + " ms");
  if (wait->error) std::rethrow_exception(wait->error);
  if constexpr (!std::is_void_v<T>) return std::move(*wait->result);
}

// For tests whose checks read the database inside a transaction: far above any one step of a
// test, far below ctest's limit, so a hang fails the test where it happened.
inline constexpr int kBoundedWaitMs = 60000;
template <typename T>
T awaitBounded(QCoro::Task<T> task) {
  return awaitTaskWithin(std::move(task), kBoundedWaitMs);
}

// QTest::qWaitFor that keeps pace with the work: the loop sleeps until an event arrives (a short
// timer wakes it to look again), where qWaitFor sleeps 10 ms between passes and so sets the pace
// of every database or network round trip the awaited chain makes.
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = 5000) {
  const QDeadlineTimer deadline(milliseconds);
  QTimer wake;
  wake.start(5);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace pos::test
