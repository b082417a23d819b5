#include "apps/pos/main/pos_app_main.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>

#include "apps/pos/main/pos_license_registry.h"
#include "apps/pos/main/pos_wake_lock.h"

namespace pos {

namespace {

QCoro::Task<> inhibitScreenSaver() {
  try {
    co_await enablePOSWakeLock(QDBusConnection::sessionBus());
  } catch (...) {
    // A desktop without a screen saver only loses the wake lock.
  }
}

// Connecting to the session bus waits for the bus, and where none runs libdbus first tries to
// start one: the connection is made on a thread of its own, so no screen waits for it. The
// process keeps that connection, and the request goes out from the GUI thread once it is there.
void keepScreenAwake() {
  QThread* connecting = QThread::create([] { QDBusConnection::sessionBus(); });
  QCoreApplication* app = QCoreApplication::instance();
  QObject::connect(connecting, &QThread::finished, app, [connecting] {
    connecting->deleteLater();
    inhibitScreenSaver();
  });
  // The bus is not left half made when the process ends first.
  QObject::connect(app, &QCoreApplication::aboutToQuit, connecting,
                   [connecting] { connecting->wait(); });
  connecting->start();
}

}  // namespace

void preparePOSProcess(const QString& assetsPath) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  PosLicenseRegistry::instance().addCollector(posBundledLicenseCollector(assetsPath));
  keepScreenAwake();
}

}  // namespace pos
