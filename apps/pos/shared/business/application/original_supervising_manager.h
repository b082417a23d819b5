// The manager sign-in of a supervised abandon the original business offers: asked only once the
// command qualifies, its answer judged on the staff number and permissions it names, never on
// what was typed.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

namespace pos {

struct OriginalSupervisionAsk {
  QString managerStaffNo;  // as typed
  QString permission;      // what the check itself asks of the manager
  QSet<QString> required;  // every permission the answer must name
  QStringList excluded;    // who may not approve: the signed-in employee, the command's own
  const char* missing;     // the refusal when the answer lacks one of `required`
};

// The verified manager's staff number. PosStateError "Manager approval is unavailable on this
// terminal" without a check, the check's refusal text (posManagerCheckRefusal) when it fails,
// "Another staff member must approve this abandon" for an excluded staff number, `missing` for a
// permission the answer lacks. `pin` is wiped however the call ends.
QCoro::Task<QString> originalSupervisingManager(std::shared_ptr<PosSupervisedAbandonCheck> check,
                                                OriginalSupervisionAsk ask, QString pin);

}  // namespace pos
