#include "host/linux/thread_pool_executor.h"

#include <QMetaObject>
#include <QTimer>
#include <limits>

namespace pos {

ThreadPoolSpoolerExecutor::ThreadPoolSpoolerExecutor() {
  // One spooler call at a time, in the order they came, as on the GUI thread.
  pool_.setMaxThreadCount(1);
}

ThreadPoolSpoolerExecutor::~ThreadPoolSpoolerExecutor() { pool_.waitForDone(); }

void ThreadPoolSpoolerExecutor::run(std::function<MethodReply()> work,
                                    std::function<void(const MethodReply&)> answer) {
  // The destructor waits for the pool before the context goes, so the context
  // outlives every worker.
  QObject* context = &context_;
  pool_.start([work = std::move(work), answer = std::move(answer), context]() mutable {
    auto reply = std::make_shared<MethodReply>(work());
    QMetaObject::invokeMethod(
        context, [answer = std::move(answer), reply] { answer(*reply); }, Qt::QueuedConnection);
  });
}

void ThreadPoolSpoolerExecutor::after(std::chrono::milliseconds delay,
                                      std::function<void()> callback) {
  const auto ms = std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(delay.count(), 0), std::numeric_limits<int>::max());
  // Precise: a coarse timer may end a call's time up to 5 % early.
  QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &context_, std::move(callback));
}

}  // namespace pos
