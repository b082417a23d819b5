/*
 * Keeps a battery state current from three sources: a first reading, a repeating timer and the
 * service's change signals. They all end in publish, which announces only real differences. The
 * coroutines are static and hold a QPointer, since the controller may be destroyed while one of
 * them waits.
 */
#include "apps/pos/features/shell/application/device_status_controller.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "apps/pos/shared/time/pos_scheduler.h"

namespace pos {

namespace {

bool isCharging(PosBatteryState state) {
  return state == PosBatteryState::charging || state == PosBatteryState::full;
}

}  // namespace

DeviceStatusController::DeviceStatusController(std::shared_ptr<PosBatteryService> battery,
                                               std::shared_ptr<PosScheduler> scheduler,
                                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      battery_(std::move(battery)),
      scheduler_(scheduler ? std::move(scheduler) : PosScheduler::system()),
      interval_(interval) {
  QPointer<DeviceStatusController> self(this);
  // Deferred to the event loop, so whoever creates the controller can connect to changed before
  // the first reading is published.
  QTimer::singleShot(0, this, [self] { startMonitoring(self); });
}

// Readings still under way find the controller gone and are dropped.
DeviceStatusController::~DeviceStatusController() = default;

void DeviceStatusController::publish(DeviceStatusState state) {
  if (state == state_) return;
  state_ = state;
  emit changed();
}

QCoro::Task<> DeviceStatusController::startMonitoring(QPointer<DeviceStatusController> self) {
  if (!self || self->started_) co_return;
  self->started_ = true;
  co_await refreshSnapshot(self);
  // The controller may have gone during the reading, so self is tested again before it is used.
  if (!self) co_return;
  if (PosBatteryService* battery = self->battery_.get()) {
    connect(battery, &PosBatteryService::batteryStateChanged, self, [self](PosBatteryState state) {
      if (!self) return;
      self->setBatteryState(state);
      // The signal carries no level, so the new charging state is shown at once and a full reading
      // follows.
      refreshSnapshot(self);
    });
    connect(battery, &PosBatteryService::streamFailed, self, [self] {
      // A failure keeps the last known level and charging flag and only withdraws availability.
      if (self) self->publish({self->state_.batteryLevel, self->state_.batteryCharging, false});
    });
    try {
      battery->listen();
    } catch (...) {
      self->publish({self->state_.batteryLevel, self->state_.batteryCharging, false});
    }
  }
  self->timer_ = self->scheduler_->every(self->interval_, [self] { refreshSnapshot(self); });
}

QCoro::Task<> DeviceStatusController::refreshSnapshot(QPointer<DeviceStatusController> self) {
  if (!self) co_return;
  // This copy keeps the service alive across both awaits even if the controller releases its own.
  const std::shared_ptr<PosBatteryService> battery = self->battery_;
  try {
    if (!battery) throw std::runtime_error("No battery service");
    const int level = co_await battery->batteryLevel();
    const PosBatteryState state = co_await battery->batteryState();
    if (!self) co_return;
    // A reported 104 is published as 100. Success also makes the battery available again after a
    // failure.
    self->publish({std::clamp(level, 0, 100), isCharging(state), true});
  } catch (...) {
    if (self) self->publish({self->state_.batteryLevel, self->state_.batteryCharging, false});
  }
}

void DeviceStatusController::setBatteryState(PosBatteryState state) {
  publish({state_.batteryLevel, isCharging(state), true});
}

}  // namespace pos

#include "moc_device_status_controller.cpp"
#include "moc_pos_battery_service.cpp"
