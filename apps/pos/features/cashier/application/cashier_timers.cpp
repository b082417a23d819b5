/*
 * Arms single-shot event-loop timers of Qt's precise type and hands each one back as an object
 * whose destruction cancels it. One stateless factory, built on first use, serves every caller of
 * `precise()`.
 */
#include "apps/pos/features/cashier/application/cashier_timers.h"

#include <QTimer>

namespace pos {

namespace {

class PreciseTimer : public CashierTimers::Timer {
 public:
  PreciseTimer(std::chrono::milliseconds delay, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(true);
    // The timer is also the connection's context, so the callback is dropped together with it.
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    timer_->start(delay);
  }
  // A timer may be cancelled from its own callback: it goes once that callback has returned.
  ~PreciseTimer() override {
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class PreciseTimers : public CashierTimers {
 public:
  std::unique_ptr<Timer> start(std::chrono::milliseconds delay,
                               std::function<void()> fire) override {
    return std::make_unique<PreciseTimer>(delay, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<CashierTimers> CashierTimers::precise() {
  static const std::shared_ptr<CashierTimers> timers = std::make_shared<PreciseTimers>();
  return timers;
}

}  // namespace pos
