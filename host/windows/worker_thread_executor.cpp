#include "host/windows/worker_thread_executor.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace pos {

WorkerThreadExecutor::WorkerThreadExecutor(HWND window)
    : window_(window), worker_([this] { work(); }) {}

WorkerThreadExecutor::~WorkerThreadExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    calls_.clear();
  }
  wake_.notify_all();
  worker_.join();
  for (const auto& [id, callback] : timers_) KillTimer(window_, id);
}

void WorkerThreadExecutor::run(std::function<MethodReply()> work,
                               std::function<void(const MethodReply&)> answer) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back([this, work = std::move(work), answer = std::move(answer)]() mutable {
      auto reply = std::make_shared<MethodReply>(work());
      {
        std::lock_guard lock(mutex_);
        answers_.push_back([answer = std::move(answer), reply] { answer(*reply); });
      }
      PostMessageW(window_, kAnswersReadyMessage, 0, 0);
    });
  }
  wake_.notify_one();
}

void WorkerThreadExecutor::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM,
                                                             std::numeric_limits<int32_t>::max());
  const UINT_PTR id = nextTimer_++;
  if (SetTimer(window_, id, static_cast<UINT>(ms), nullptr) != 0) {
    timers_.emplace(id, std::move(callback));
  }
}

bool WorkerThreadExecutor::handleMessage(UINT message, WPARAM wparam) {
  if (message == WM_TIMER) {
    const auto timer = timers_.find(static_cast<UINT_PTR>(wparam));
    if (timer == timers_.end()) return false;
    KillTimer(window_, timer->first);
    auto callback = std::move(timer->second);
    timers_.erase(timer);
    callback();
    return true;
  }
  if (message != kAnswersReadyMessage) return false;
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    ready.swap(answers_);
  }
  for (auto& answer : ready) answer();
  return true;
}

void WorkerThreadExecutor::work() {
  // One spooler call at a time, in the order they came.
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

}  // namespace pos
