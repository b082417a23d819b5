// One-shot timers of the cashier engine on the event loop. The engine arms them through this
// interface so that tests can run them on a clock of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pos {

class CashierTimers {
 public:
  // An armed timer; destroying it cancels the timer if it has not fired.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~CashierTimers() = default;
  // Calls `fire` once after `delay`, on the event loop.
  virtual std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                                       std::function<void()> fire) = 0;

  // Precise event-loop timers (a delay of seconds fires within a millisecond or so, not
  // within the 5 % a coarse timer allows).
  static std::shared_ptr<CashierTimers> precise();
};

}  // namespace pos
