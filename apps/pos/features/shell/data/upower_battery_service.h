// The battery on Linux: the UPower daemon's display device on the system bus. A machine
// without UPower or without a battery reads as having none.
#pragma once

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include "apps/pos/features/shell/application/pos_battery_service.h"

class QDBusServiceWatcher;

namespace pos {

class UPowerBatteryService : public PosBatteryService {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.UPower";
  static constexpr const char* kDisplayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
  static constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";

  explicit UPowerBatteryService(QDBusConnection bus, QObject* parent = nullptr);
  // On the system bus, when there is one.
  static std::shared_ptr<PosBatteryService> onSystemBus();

  QCoro::Task<int> batteryLevel() override;
  QCoro::Task<PosBatteryState> batteryState() override;
  void listen() override;

  // UPower's device states: 1 charging, 2 discharging, 3 empty, 4 fully charged, 5 pending
  // charge, 6 pending discharge; anything else unknown.
  static PosBatteryState stateFromUPower(uint state);

 private slots:
  void propertiesChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated);

 private:
  QCoro::Task<QVariant> property(QString name);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool listening_ = false;
};

}  // namespace pos
