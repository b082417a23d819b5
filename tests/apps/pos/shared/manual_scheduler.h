// A clock and timers the test moves by hand: `advance` fires every timer that falls due, in
// time order, and then lets the event loop run what they started.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <map>
#include <memory>

#include "apps/pos/shared/time/pos_scheduler.h"

namespace pos::test {

// Needs a shared_ptr owner before a timer is added: handles keep weak_from_this(), which is empty
// without one, and destroying a handle would then cancel nothing.
class ManualScheduler : public PosScheduler, public std::enable_shared_from_this<ManualScheduler> {
 public:
  explicit ManualScheduler(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(12, 0)))
      : now_(std::move(start)) {}

  QDateTime now() const override { return now_; }

  std::unique_ptr<PosScheduledTimer> after(std::chrono::milliseconds delay,
                                           std::function<void()> fire) override {
    return add(delay, std::chrono::milliseconds(0), std::move(fire));
  }
  std::unique_ptr<PosScheduledTimer> every(std::chrono::milliseconds interval,
                                           std::function<void()> fire) override {
    return add(interval, interval, std::move(fire));
  }

  // Searches afresh on each pass, since a callback may add or cancel timers. With a 10 ms
  // repeating timer, advancing 25 ms fires it at 10 and 20 and leaves it due at 30.
  void advance(std::chrono::milliseconds by) {
    const QDateTime end = now_.addMSecs(by.count());
    for (;;) {
      auto next = timers_.end();
      // The strict comparison keeps the lowest id on a tie, so timers due together fire in the
      // order they were added.
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) break;
      // A callback reads its own due time from now(), and timers it adds count from there.
      now_ = next->second.due;
      // Copied because the entry may be erased below, or by the callback itself, while the
      // function runs.
      std::function<void()> fire = next->second.fire;
      if (next->second.interval.count() > 0)
        next->second.due = now_.addMSecs(next->second.interval.count());
      else
        timers_.erase(next);
      fire();
      QCoreApplication::processEvents();
    }
    now_ = end;
    QCoreApplication::processEvents();
  }

  int pending() const { return static_cast<int>(timers_.size()); }

 private:
  struct Entry {
    QDateTime due;
    // Zero marks a one-shot timer, erased just before it fires.
    std::chrono::milliseconds interval;
    std::function<void()> fire;
  };
  // Destroying the handle cancels the timer; it may outlive both the scheduler and a fired
  // one-shot.
  class Handle : public PosScheduledTimer {
   public:
    Handle(std::weak_ptr<ManualScheduler> owner, int id) : owner_(std::move(owner)), id_(id) {}
    ~Handle() override {
      if (auto owner = owner_.lock()) owner->timers_.erase(id_);
    }

   private:
    std::weak_ptr<ManualScheduler> owner_;
    int id_;
  };

  std::unique_ptr<PosScheduledTimer> add(std::chrono::milliseconds delay,
                                         std::chrono::milliseconds interval,
                                         std::function<void()> fire) {
    // Ids are not reused, so an old handle cannot erase a later timer.
    const int id = ++nextId_;
    timers_[id] = {now_.addMSecs(delay.count()), interval, std::move(fire)};
    return std::make_unique<Handle>(weak_from_this(), id);
  }

  QDateTime now_;
  std::map<int, Entry> timers_;
  int nextId_ = 0;
};

}  // namespace pos::test
