// The battery readings of the top bar's device status: one reading at the start, then every
// minute and after every change the platform reports.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

#include "apps/pos/features/shell/application/pos_battery_service.h"

namespace pos {

class PosScheduledTimer;
class PosScheduler;

struct DeviceStatusState {
  std::optional<int> batteryLevel;  // 0..100; none until a reading succeeded
  bool batteryCharging = false;     // charging or full
  bool batteryAvailable = true;     // false after a failed reading or a broken change stream

  friend bool operator==(const DeviceStatusState&, const DeviceStatusState&) = default;
};

class DeviceStatusController : public QObject {
  Q_OBJECT
 public:
  // Without a battery service every reading fails: the battery shows as unavailable.
  explicit DeviceStatusController(std::shared_ptr<PosBatteryService> battery,
                                  std::shared_ptr<PosScheduler> scheduler = nullptr,
                                  std::chrono::milliseconds interval = std::chrono::seconds(60),
                                  QObject* parent = nullptr);
  ~DeviceStatusController() override;

  const DeviceStatusState& state() const { return state_; }

 signals:
  void changed();

 private:
  static QCoro::Task<> startMonitoring(QPointer<DeviceStatusController> self);
  static QCoro::Task<> refreshSnapshot(QPointer<DeviceStatusController> self);
  void setBatteryState(PosBatteryState state);
  void publish(DeviceStatusState state);

  std::shared_ptr<PosBatteryService> battery_;
  std::shared_ptr<PosScheduler> scheduler_;
  std::chrono::milliseconds interval_;
  DeviceStatusState state_;
  bool started_ = false;
  std::unique_ptr<PosScheduledTimer> timer_;
};

}  // namespace pos
