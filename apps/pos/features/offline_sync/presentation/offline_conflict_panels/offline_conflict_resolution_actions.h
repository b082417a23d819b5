// The three ways the detail panel closes a conflict. Marking it reviewed and ignoring it ask the
// operator first; rejecting the queued operation needs another manager's approval, and a
// rejection whose outcome is unknown goes again with that approval and no second one. Nothing
// is sent or shown once the panel is gone. The approval token goes to the controller and is
// never kept, shown or logged here.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {

class OfflineConflictControllerScope;
class PosSessionController;

// What a flow reads after each wait: the panel, the scope's current controller, the session.
struct OfflineConflictActionContext {
  QPointer<QWidget> panel;
  QPointer<OfflineConflictControllerScope> conflicts;
  QPointer<PosSessionController> session;
};

// `markResolved` or `ignore`, once the operator confirmed.
QCoro::Task<> confirmResolution(OfflineConflictActionContext context,
                                OfflineConflictResolutionAction action);
// `shown`: the conflict on screen when the button was made.
QCoro::Task<> rejectOperation(OfflineConflictActionContext context, OfflineConflictDetail shown);
QCoro::Task<> retryRejectOperation(OfflineConflictActionContext context);
// On the nearest snack-bar messenger above `context`.
void showResolvedMessage(QWidget* context);

// Runs a flow from a slot: a failure ends there, logged, and nothing leaves the slot.
void startOfflineConflictAction(QCoro::Task<> flow);

// The approval context of a rejection, in its members' order.
QByteArray offlineConflictRejectContext(const OfflineConflictDetail& detail);

}  // namespace pos
