// The clock and the timers of the controllers that poll, behind one small interface so that
// their tests can move time by hand.
#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace pos {

// A pending timer; dropping it cancels it.
class PosScheduledTimer {
 public:
  virtual ~PosScheduledTimer() = default;
};

class PosScheduler {
 public:
  virtual ~PosScheduler() = default;
  // Local time.
  virtual QDateTime now() const = 0;
  // Runs `fire` once, on the event loop, `delay` from now.
  virtual std::unique_ptr<PosScheduledTimer> after(std::chrono::milliseconds delay,
                                                   std::function<void()> fire) = 0;
  // Runs `fire` every `interval`, the first time one interval from now.
  virtual std::unique_ptr<PosScheduledTimer> every(std::chrono::milliseconds interval,
                                                   std::function<void()> fire) = 0;

  // The wall clock and Qt's timers.
  static std::shared_ptr<PosScheduler> system();
};

}  // namespace pos
