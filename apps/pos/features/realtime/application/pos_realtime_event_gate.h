// Lets one realtime event be handled at a time, in the order they asked: frames, replay pages
// and recovery passes all pass through it, so the last event id only ever rises.
#pragma once

#include <QTimer>
#include <coroutine>
#include <deque>
#include <memory>

namespace pos {

class PosRealtimeEventGate : public std::enable_shared_from_this<PosRealtimeEventGate> {
 public:
  // Trivially destructible on purpose: it lives inside a co_await expression.
  struct Entry {
    PosRealtimeEventGate* gate;
    bool await_ready() const noexcept {
      if (gate->busy_) return false;
      gate->busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiting) { gate->waiting_.push_back(waiting); }
    void await_resume() const noexcept {}
  };

  // co_await gate->enter(); ... gate->leave();  The turn passes to the next in line on a
  // later turn of the event loop, never inside leave().
  Entry enter() { return Entry{this}; }
  void leave() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    auto self = shared_from_this();
    QTimer::singleShot(0, [self, next] { next.resume(); });
  }

 private:
  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace pos
