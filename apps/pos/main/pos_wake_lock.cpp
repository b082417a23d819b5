/*
 * Sends one inhibit call over D-Bus and waits for the answer without blocking the event loop. A
 * missing connection, an error reply, an empty or non-numeric answer and an exception all end as
 * no cookie.
 */
#include "apps/pos/main/pos_wake_lock.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>

namespace pos {

QCoro::Task<std::optional<uint>> enablePOSWakeLock(QDBusConnection bus) {
  try {
    if (!bus.isConnected()) co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QStringLiteral("Quorvane POS") << QStringLiteral("Point of sale in use");
    // After 5000 ms without an answer the call completes with an error message, which the type
    // check below turns into none.
    const QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      co_return std::nullopt;
    bool ok = false;
    const uint cookie = reply.arguments().first().toUInt(&ok);
    // The conversion flag decides, not the number, so a cookie of 0 still counts as granted.
    co_return ok ? std::optional<uint>(cookie) : std::nullopt;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace pos
