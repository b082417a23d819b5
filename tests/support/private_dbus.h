// A message bus of the test's own: a dbus-daemon on a socket in a temporary folder, with
// connections to it under names of the test's choosing.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

class PrivateDBus {
 public:
  PrivateDBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !dir_.isValid()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:path=") + dir_.filePath("bus")});
    if (!process_.waitForStarted(5000)) return;
    if (!pos::test::waitUntil([&] { return process_.canReadLine(); }, 5000)) return;
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateDBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    process_.kill();
    process_.waitForFinished(3000);
  }

  bool running() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString address_;
  QStringList names_;
};

}  // namespace pos::test
