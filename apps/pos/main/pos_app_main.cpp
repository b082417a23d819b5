#include "apps/pos/main/pos_app_main.h"

#include <QDBusConnection>

#include "apps/pos/main/pos_license_registry.h"
#include "apps/pos/main/pos_wake_lock.h"

namespace pos {

namespace {

QCoro::Task<> keepScreenAwake() {
  try {
    co_await enablePOSWakeLock(QDBusConnection::sessionBus());
  } catch (...) {
    // A desktop without a screen saver only loses the wake lock.
  }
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
