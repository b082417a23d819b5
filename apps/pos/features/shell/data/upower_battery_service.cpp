/*
 * Reads the battery over D-Bus in coroutines and turns the daemon's change signals into Qt
 * signals. Level and state reads share one property getter, which throws when the bus or the
 * daemon gives no usable answer, so whoever awaits them must expect exceptions. listen() is a
 * separate path: it subscribes once, and later State changes arrive in propertiesChanged and go
 * out through the same number-to-state mapping as the reads.
 */
#include "apps/pos/features/shell/data/upower_battery_service.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <cmath>
#include <stdexcept>

namespace pos {

namespace {

class BatteryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

UPowerBatteryService::UPowerBatteryService(QDBusConnection bus, QObject* parent)
    : PosBatteryService(parent), bus_(std::move(bus)) {}

std::shared_ptr<PosBatteryService> UPowerBatteryService::onSystemBus() {
  return std::make_shared<UPowerBatteryService>(QDBusConnection::systemBus());
}

PosBatteryState UPowerBatteryService::stateFromUPower(uint state) {
  switch (state) {
    case 1:
      return PosBatteryState::charging;
    // Empty (3) and pending discharge (6) are folded into discharging.
    case 2:
    case 3:
    case 6:
      return PosBatteryState::discharging;
    case 4:
      return PosBatteryState::full;
    case 5:
      return PosBatteryState::connectedNotCharging;
    default:
      return PosBatteryState::unknown;
  }
}

QCoro::Task<QVariant> UPowerBatteryService::property(QString name) {
  if (!bus_.isConnected()) throw BatteryUnavailable("No system bus");
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kService), QLatin1String(kDisplayDevicePath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QLatin1String(kDeviceInterface) << name;
  // The 5000 is a timeout in milliseconds: a daemon that hangs becomes an error reply, so the wait
  // ends.
  const QDBusPendingCall pending = bus_.asyncCall(call, 5000);
  const QDBusMessage reply = co_await pending;
  // Errors and timeouts arrive as a reply of another type; the empty check keeps first() valid.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    throw BatteryUnavailable("UPower did not answer");
  // Properties.Get wraps its result in a D-Bus variant, which is unwrapped here to the plain
  // value.
  co_return reply.arguments().first().value<QDBusVariant>().variant();
}

QCoro::Task<int> UPowerBatteryService::batteryLevel() {
  // The display device of a machine without a battery is there but not present.
  const QVariant present = co_await property(QStringLiteral("IsPresent"));
  if (!present.toBool()) throw BatteryUnavailable("No battery");
  const QVariant percentage = co_await property(QStringLiteral("Percentage"));
  bool ok = false;
  const double value = percentage.toDouble(&ok);
  if (!ok || !std::isfinite(value)) throw BatteryUnavailable("Unreadable battery level");
  // Clamping first keeps the rounded value well inside int. The range is wider than a percentage
  // on purpose of the cast alone: 57.5 gives 58, and 104.2 gives 104.
  co_return static_cast<int>(std::lround(std::clamp(value, -1000.0, 1000.0)));
}

QCoro::Task<PosBatteryState> UPowerBatteryService::batteryState() {
  const QVariant state = co_await property(QStringLiteral("State"));
  bool ok = false;
  const uint value = state.toUInt(&ok);
  // A value that is no number reads as unknown, but a failed call still throws from property().
  co_return ok ? stateFromUPower(value) : PosBatteryState::unknown;
}

void UPowerBatteryService::listen() {
  // Set before the outcome is known, so a second call neither subscribes twice nor tries again.
  if (listening_) return;
  listening_ = true;
  const bool connected = bus_.isConnected() &&
                         bus_.connect(QLatin1String(kService), QLatin1String(kDisplayDevicePath),
                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                      QStringLiteral("PropertiesChanged"), this,
                                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
  if (!connected) {
    emit streamFailed();
    return;
  }
  // UPower going away ends the stream; its return brings events again.
  watcher_ = new QDBusServiceWatcher(QLatin1String(kService), bus_,
                                     QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
          &UPowerBatteryService::streamFailed);
}

void UPowerBatteryService::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList&) {
  if (interface != QLatin1String(kDeviceInterface)) return;
  const auto state = changed.find(QStringLiteral("State"));
  // A signal that carries only other properties, such as Percentage, emits nothing.
  if (state == changed.end()) return;
  bool ok = false;
  const uint value = state->toUInt(&ok);
  emit batteryStateChanged(ok ? stateFromUPower(value) : PosBatteryState::unknown);
}

}  // namespace pos

#include "moc_upower_battery_service.cpp"
