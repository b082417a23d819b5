// Whether an update may be installed now. The update controller asks the guard right before
// it installs; the application's root supplies the guard that looks for work in flight.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace pos {

enum class POSUpdateInstallBlockReason {
  none,
  highRiskOperation,
  localQueueProcessing,
  safetyCheckUnavailable
};

// The value's name, as the update state keeps it in its error details ("highRiskOperation").
QString posUpdateInstallBlockReasonName(POSUpdateInstallBlockReason reason);

struct POSUpdateInstallReadiness {
  bool allowed = false;
  POSUpdateInstallBlockReason reason = POSUpdateInstallBlockReason::safetyCheckUnavailable;

  static POSUpdateInstallReadiness ready() { return {true, POSUpdateInstallBlockReason::none}; }
  static POSUpdateInstallReadiness blocked(POSUpdateInstallBlockReason reason) {
    return {false, reason};
  }
  friend bool operator==(const POSUpdateInstallReadiness&,
                         const POSUpdateInstallReadiness&) = default;
};

class POSUpdateInstallGuard {
 public:
  virtual ~POSUpdateInstallGuard() = default;
  // May fail; see posUpdateInstallReadiness.
  virtual QCoro::Task<POSUpdateInstallReadiness> checkReadiness() = 0;
};

using POSUpdateInstallCheck = std::function<QCoro::Task<POSUpdateInstallReadiness>()>;

// A guard whose one check is a callback given at construction.
class CallbackPOSUpdateInstallGuard : public POSUpdateInstallGuard {
 public:
  explicit CallbackPOSUpdateInstallGuard(POSUpdateInstallCheck check) : check_(std::move(check)) {}
  QCoro::Task<POSUpdateInstallReadiness> checkReadiness() override;

  // The guard of a terminal that has nothing to protect: always allowed.
  static std::shared_ptr<POSUpdateInstallGuard> alwaysAllowed();

 private:
  POSUpdateInstallCheck check_;
};

// What the update controller acts on: the guard's answer, or `safetyCheckUnavailable` when
// there is no guard or it failed. Never fails.
QCoro::Task<POSUpdateInstallReadiness> posUpdateInstallReadiness(
    std::shared_ptr<POSUpdateInstallGuard> guard);

}  // namespace pos
