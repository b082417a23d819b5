// What the shell shows, derived anew from the session, the selection and its neighbours on
// every change: the modules offered, the module shown, the counts and the bar's titles.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/application/shell_module_controller.h"

namespace pos {

struct PosSessionState;

struct PosShellFrameInputs {
  const PosSessionState* session = nullptr;  // required
  QString langCode;
  POSDeviceClass deviceClass = POSDeviceClass::desktop;
  ShellModule selected = ShellModule::cashier;
  PosShellRealtimeState realtime;
  std::optional<PosShellTransferSummaryState> transferSummary;  // none: no summary yet
};

struct PosShellFrame {
  bool phone = false;
  bool demo = false;
  bool authenticated = false;
  bool transferSummaryKnown = false;
  bool transferNavigationVisible = false;
  bool transfersReachable = false;
  int pendingReviewCount = 0;
  QList<ShellModule> visibleModules;
  ShellModule effectiveModule = ShellModule::cashier;
  // Active notices, plus one for the reviews waiting while new transfers are closed.
  int messageCount = 0;
  QString title;
  QString subtitle;
};

PosShellFrame derivePosShellFrame(const PosShellFrameInputs& inputs);

// A count as the badges show it: digits below 100, otherwise "99+".
QString posShellCountText(int count);
// The bell's tooltip.
QString posShellBellTooltip(int messageCount);

}  // namespace pos
