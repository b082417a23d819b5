#include "apps/pos/shared/time/pos_scheduler.h"

#include <QTimer>

namespace pos {

namespace {

// A one-shot run tied to a context object: dropping the timer, also from inside its own
// call, deletes the context and with it the pending run.
class QtSingleShot : public PosScheduledTimer {
 public:
  QtSingleShot(std::chrono::milliseconds delay, std::function<void()> fire)
      : context_(new QObject) {
    QTimer::singleShot(delay, Qt::CoarseTimer, context_, std::move(fire));
  }
  ~QtSingleShot() override { delete context_; }

 private:
  QObject* context_;
};

class QtRepeating : public PosScheduledTimer {
 public:
  QtRepeating(std::chrono::milliseconds interval, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    timer_->start(interval);
  }
  // Dropped from inside its own call, the timer goes once that call has returned.
  ~QtRepeating() override {
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class SystemScheduler : public PosScheduler {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  std::unique_ptr<PosScheduledTimer> after(std::chrono::milliseconds delay,
                                           std::function<void()> fire) override {
    return std::make_unique<QtSingleShot>(delay, std::move(fire));
  }
  std::unique_ptr<PosScheduledTimer> every(std::chrono::milliseconds interval,
                                           std::function<void()> fire) override {
    return std::make_unique<QtRepeating>(interval, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<PosScheduler> PosScheduler::system() {
  static const auto scheduler = std::make_shared<SystemScheduler>();
  return scheduler;
}

}  // namespace pos
