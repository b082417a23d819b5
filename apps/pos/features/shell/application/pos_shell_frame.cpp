/*
 * Computes the shell's whole frame from its inputs and words the message count for badge and
 * tooltip. The steps build on one another: the transfer flags decide the visible modules, and
 * these decide the module shown.
 */
#include "apps/pos/features/shell/application/pos_shell_frame.h"

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

PosShellFrame derivePosShellFrame(const PosShellFrameInputs& inputs) {
  const PosSessionState& session = *inputs.session;
  const QString& lang = inputs.langCode;
  PosShellFrame frame;
  frame.phone = inputs.deviceClass == POSDeviceClass::phone;
  frame.demo = session.phase == PosSessionPhase::demo;
  frame.authenticated = session.phase == PosSessionPhase::authenticated;
  if (inputs.transferSummary) {
    const PosShellTransferSummaryState& summary = *inputs.transferSummary;
    frame.pendingReviewCount = qMax(0, summary.pendingReviewCount);
    frame.transferSummaryKnown = summary.loaded;
    frame.transferNavigationVisible = summary.loaded && summary.navigationVisible;
    // Waiting reviews keep the transfers reachable when new ones are disabled: enabled false with
    // 2 pending still gives true. Navigation visibility plays no part here.
    frame.transfersReachable = summary.loaded && (summary.enabled || frame.pendingReviewCount >= 1);
  }
  frame.visibleModules =
      visibleShellModulesFor(inputs.deviceClass, frame.transferNavigationVisible);
  frame.effectiveModule =
      effectiveShellModule(inputs.selected, frame.visibleModules, frame.transfersReachable);
  frame.messageCount = qMax(0, inputs.realtime.activeNoticeCount);
  // transferSummaryKnown is true only when a summary was given, which makes the dereference valid.
  // However many reviews wait, they add one message: 3 notices and 5 reviews give 4.
  if (frame.transferSummaryKnown && !inputs.transferSummary->enabled &&
      frame.pendingReviewCount >= 1)
    frame.messageCount += 1;
  if (frame.demo) {
    frame.title = posT(lang, "top.demo_mode");
    frame.subtitle = posT(lang, "top.demo_staff");
  } else {
    frame.title = session.restaurantName.isEmpty()
                      ? posT(lang, "top.restaurant_number", {{"id", session.restaurantId}})
                      : session.restaurantName;
    const QString terminal = session.terminalName.isEmpty()
                                 ? posT(lang, "top.terminal_id", {{"id", session.terminalId}})
                                 : session.terminalName;
    frame.subtitle =
        posT(lang, "top.terminal", {{"staff", session.staffName}, {"terminal", terminal}});
  }
  return frame;
}

QString posShellCountText(int count) {
  // 99 stays "99"; 100 becomes "99+".
  return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

QString posShellBellTooltip(int messageCount) {
  const QString title = QStringLiteral("消息提醒");
  if (messageCount <= 0) return title;
  // The tooltip gives the exact number, so 120 reads 120 here while the badge shows "99+".
  return title + QStringLiteral(" · ") + QString::number(messageCount) +
         QStringLiteral(" 条待处理");
}

}  // namespace pos

#include "moc_pos_shell_neighbours.cpp"
#include "moc_pos_shell_notices.cpp"
