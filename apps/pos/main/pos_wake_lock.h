// Keeps the screen on while the terminal runs: the desktop's screen-saver inhibit on the
// session bus. It lasts as long as the application's bus connection.
#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <optional>

namespace pos {

// Asks the screen saver of `bus` not to start; the inhibit cookie, or none when nobody
// answered. Never fails: a desktop without a screen saver only loses the wake lock.
QCoro::Task<std::optional<uint>> enablePOSWakeLock(QDBusConnection bus);

}  // namespace pos
