// The platform's battery: its level, its state and the changes of its state.
#pragma once

#include <QCoroTask>
#include <QObject>

namespace pos {

enum class PosBatteryState { charging, full, discharging, connectedNotCharging, unknown };

class PosBatteryService : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Percentage as the platform reports it (not clamped); fails when there is no battery.
  virtual QCoro::Task<int> batteryLevel() = 0;
  virtual QCoro::Task<PosBatteryState> batteryState() = 0;
  // Starts the change stream: batteryStateChanged for each change, streamFailed when the
  // stream breaks.
  virtual void listen() = 0;

 signals:
  void batteryStateChanged(pos::PosBatteryState state);
  void streamFailed();
};

}  // namespace pos
