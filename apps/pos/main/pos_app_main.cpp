#include "apps/pos/main/pos_app_main.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QThread>
#include <thread>
#include <vector>

#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "apps/pos/main/pos_license_registry.h"
#include "apps/pos/main/pos_wake_lock.h"
#include "apps/pos/shared/i18n/pos_language_selector.h"
#include "apps/pos/shared/theme/pos_theme.h"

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

// Never destroyed: a process that ends without its application object must not stop on a
// thread that was not joined.
std::vector<std::thread>& preparations() {
  static auto* threads = new std::vector<std::thread>;
  return *threads;
}

void finishPreparations() {
  for (std::thread& thread : preparations())
    if (thread.joinable()) thread.join();
  preparations().clear();
}

// Work done meanwhile on a thread of its own, finished before the application object goes.
void prepareMeanwhile(void (*work)()) {
  if (preparations().empty()) qAddPostRoutine(finishPreparations);
  preparations().emplace_back(work);
}

}  // namespace

void preparePOSProcess(const QString& assetsPath) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // The font database, read for the terminal's font while the first frame, which has no text,
  // is built; the font is applied right after that frame.
  prepareMeanwhile([] { posTerminalFont(); });
  PosLicenseRegistry::instance().addCollector(posBundledLicenseCollector(assetsPath));
  keepScreenAwake();
}

void preparePOSFirstPage() {
  static bool started = false;
  if (started) return;
  started = true;
  prepareMeanwhile([] { posMeasureLanguageSelectorNames(QGuiApplication::font()); });
  prepareMeanwhile([] { posDecodeAuthPicture(); });
}

}  // namespace pos
