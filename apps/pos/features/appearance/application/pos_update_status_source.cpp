/*
 * Keeps the update status for display and refreshes it by reading the installed version. A check
 * publishes the checking phase first and then the outcome, so listeners of changed() see at least
 * two states per completed check. It contains no suspension point: once started, it runs through
 * to its result.
 */
#include "apps/pos/features/appearance/application/pos_update_status_source.h"

#include <QPointer>
#include <QTimer>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QString PosUpdateStatus::error() const {
  if (errorCode.isEmpty()) return {};
  return errorDetails.isEmpty() ? errorCode : errorDetails;
}

QString posUpdatePhaseText(QStringView lang, const PosUpdateStatus& status) {
  const auto t = [lang](const char* en, const char* es, const char* zh) {
    return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                               QString::fromUtf8(zh));
  };
  switch (status.update.phase) {
    case PosUpdatePhase::idle:
      return t("Not checked yet", "Sin comprobar", "尚未检查");
    case PosUpdatePhase::checking:
      return t("Checking for updates", "Buscando actualizaciones", "正在检查更新");
    case PosUpdatePhase::upToDate:
      return t("Up to date", "Actualizada", "当前最新");
    case PosUpdatePhase::available:
      return t("New version ", "Nueva versión ", "新版本 ") + status.update.latestVersion;
    case PosUpdatePhase::downloading:
      return t("Downloading", "Descargando", "正在下载");
    case PosUpdatePhase::verifying:
      return t("Verifying", "Verificando", "正在校验");
    case PosUpdatePhase::waitingForInstallPermission:
      return t("Waiting for install permission", "Esperando permiso de instalación",
               "等待安装权限");
    case PosUpdatePhase::openingInstaller:
      return t("Opening installer", "Abriendo instalador", "正在打开安装程序");
    case PosUpdatePhase::failed:
      return t("Update check failed", "Error al comprobar", "检查更新失败");
  }
  // Reached only for a value outside the phases listed above.
  return {};
}

PosUpdateStatusSource::PosUpdateStatusSource(PosPackageInfoReader reader, QObject* parent)
    : QObject(parent), reader_(std::move(reader)) {
  // The delay lets the creator connect to changed() before the first check publishes. With `this`
  // as context object, the call is dropped if the source is destroyed before the timer fires.
  QTimer::singleShot(0, this, [this] { checkForUpdates(false); });
}

// The state is replaced before the signal, so a slot that calls state() reads the new value. The
// signal is sent even when nothing differs.
void PosUpdateStatusSource::publish(PosUpdateStatus next) {
  state_ = std::move(next);
  emit changed();
}

// The argument is ignored: automatic and manual checks do the same.
QCoro::Task<> PosUpdateStatusSource::checkForUpdates(bool) {
  // These phases count as work in progress, so a second call returns without publishing. Any other
  // phase, including a failed one, allows a new check.
  switch (state_.update.phase) {
    case PosUpdatePhase::checking:
    case PosUpdatePhase::downloading:
    case PosUpdatePhase::verifying:
    case PosUpdatePhase::openingInstaller:
      co_return;
    default:
      break;
  }
  PosUpdateStatus checking = state_;
  checking.update.phase = PosUpdatePhase::checking;
  checking.errorCode.clear();
  checking.errorDetails.clear();
  publish(checking);
  PosUpdateStatus next = state_;
  try {
    const auto [version, build] = reader_();
    QString shown = version;
    // Version "1.5.0" with build "12" shows as "1.5.0+12"; with no version the build stands alone,
    // without the plus sign.
    if (!build.isEmpty()) shown = shown.isEmpty() ? build : shown + u'+' + build;
    next.update.currentVersion = shown;
    next.update.phase = PosUpdatePhase::upToDate;
  } catch (const std::exception& failure) {
    // The version is assigned only after a successful read, so a failure keeps the one shown
    // before.
    next.update.phase = PosUpdatePhase::failed;
    next.errorCode = QStringLiteral("VERSION_UNREADABLE");
    next.errorDetails = QString::fromUtf8(failure.what());
  } catch (...) {
    // Without a std::exception there is no text to keep, so the details stay empty and error()
    // gives the code.
    next.update.phase = PosUpdatePhase::failed;
    next.errorCode = QStringLiteral("VERSION_UNREADABLE");
  }
  publish(std::move(next));
  co_return;
}

}  // namespace pos

#include "moc_pos_update_status_source.cpp"
