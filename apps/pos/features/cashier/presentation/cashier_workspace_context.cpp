/*
 * Fills a context with the controllers and a lookup of channel availability, and carries out the
 * snack bar and animation requests made through a context. A callback set in the context is used
 * first; otherwise the request goes to the shell found above the given widget, or to the desktop's
 * setting.
 */
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"

#include <QProcess>
#include <QWidget>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"

namespace pos {
namespace {

// Starts at the widget itself and climbs its parents to the nearest shell. A widget outside a
// shell gives null, and the callers then show or close nothing.
PosSnackBarMessenger* shellSnackBars(QWidget* from) {
  for (QWidget* w = from; w; w = w->parentWidget())
    if (auto* shell = qobject_cast<PosShell*>(w)) return shell->snackBars();
  return nullptr;
}

// GNOME's "enable-animations", read once without waiting for it; on until it answers.
bool desktopAnimationsEnabled() {
  // Both live as long as the program. The first call starts the query and returns true; the answer
  // arrives through the event loop and counts for later calls. A failed query is not repeated, so
  // animations stay on.
  static bool enabled = true;
  static bool asked = false;
  if (!asked) {
    asked = true;
    auto* process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, [process](int code) {
      if (code == 0) enabled = !process->readAllStandardOutput().trimmed().startsWith("false");
      process->deleteLater();
    });
    // A process that cannot start emits no finished signal, so it has to be released here. After a
    // crash both handlers run, and a second deleteLater() does no harm.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError) { process->deleteLater(); });
    process->start(QStringLiteral("gsettings"),
                   {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                    QStringLiteral("enable-animations")});
  }
  return enabled;
}

}  // namespace

CashierWorkspaceContext cashierWorkspaceContextFor(CashierController* cashier,
                                                   PosSessionController* session,
                                                   POSFeatureAvailabilityController* features) {
  CashierWorkspaceContext context;
  context.cashier = cashier;
  context.session = session;
  // The function is stored in the context and may be called after a controller is gone; the
  // guarded pointers then turn null and the channel reads as unknown.
  QPointer<PosSessionController> sessionRef(session);
  QPointer<POSFeatureAvailabilityController> featuresRef(features);
  context.channelFeature = [sessionRef, featuresRef](const QString& channel) {
    if (!sessionRef || !featuresRef) return POSFeatureState::unknown;
    // Worked out afresh at each call, so the answer follows the controllers' present state. A name
    // not in the list is unknown, not disabled.
    for (const auto& [name, state] : posChannelFeatures(sessionRef->state(), featuresRef->state()))
      if (name == channel) return state;
    return POSFeatureState::unknown;
  };
  return context;
}

void cashierShowSnackBar(const CashierWorkspaceContext& context, QWidget* from,
                         PosSnackBarMessage message) {
  if (context.showSnackBar) {
    context.showSnackBar(from, std::move(message));
    return;
  }
  if (PosSnackBarMessenger* bars = shellSnackBars(from)) bars->showMessage(std::move(message));
}

void cashierHideSnackBar(const CashierWorkspaceContext& context, QWidget* from) {
  if (context.hideSnackBar) {
    context.hideSnackBar(from);
    return;
  }
  if (PosSnackBarMessenger* bars = shellSnackBars(from)) bars->closeCurrent();
}

bool cashierAnimationsEnabled(const CashierWorkspaceContext& context) {
  return context.animationsEnabled ? context.animationsEnabled() : desktopAnimationsEnabled();
}

}  // namespace pos
