/*
 * Runs one manager check for a supervised abandon, then judges the returned staff number and
 * permissions itself, so a refusal leaves as an exception before a staff number can be returned.
 */
#include "apps/pos/shared/business/application/original_supervising_manager.h"

#include <utility>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

[[noreturn]] void supervisionRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

}  // namespace

QCoro::Task<QString> originalSupervisingManager(std::shared_ptr<PosSupervisedAbandonCheck> check,
                                                OriginalSupervisionAsk ask, QString pin) {
  // Stands ahead of the first refusal, so its destructor also runs when the call throws for want
  // of a check.
  const PosPinWipe wipe{pin};
  if (!check) supervisionRefuses("Manager approval is unavailable on this terminal");
  QString manager;
  {
    PosManagerCheckRequest request{ask.managerStaffNo, pin, ask.permission};
    auto verifying = check->verify(std::move(request));
    const PosManagerCheckResult verified = co_await verifying;
    if (!verified.manager) {
      supervisionRefuses(posManagerCheckRefusal(verified.failure, ask.missing));
    }
    // The check's own verdict is not taken on trust: the answer's staff number and permissions
    // decide.
    if (ask.excluded.contains(verified.manager->staffNo)) {
      supervisionRefuses(posManagerCheckRefusal(PosManagerCheckFailure::sameStaff, ""));
    }
    // An empty `required` set passes this loop, which leaves the check's own verdict and the
    // exclusion list to decide.
    for (const QString& permission : ask.required) {
      if (!verified.manager->permissions.contains(permission)) supervisionRefuses(ask.missing);
    }
    manager = verified.manager->staffNo;
  }
  co_return manager;
}

}  // namespace pos
