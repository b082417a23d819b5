#include "apps/pos/features/update/domain/pos_update_install_guard.h"

namespace pos {

QString posUpdateInstallBlockReasonName(POSUpdateInstallBlockReason reason) {
  switch (reason) {
    case POSUpdateInstallBlockReason::none:
      return QStringLiteral("none");
    case POSUpdateInstallBlockReason::highRiskOperation:
      return QStringLiteral("highRiskOperation");
    case POSUpdateInstallBlockReason::localQueueProcessing:
      return QStringLiteral("localQueueProcessing");
    case POSUpdateInstallBlockReason::safetyCheckUnavailable:
      break;
  }
  return QStringLiteral("safetyCheckUnavailable");
}

QCoro::Task<POSUpdateInstallReadiness> CallbackPOSUpdateInstallGuard::checkReadiness() {
  if (!check_) co_return POSUpdateInstallReadiness::ready();
  co_return co_await check_();
}

std::shared_ptr<POSUpdateInstallGuard> CallbackPOSUpdateInstallGuard::alwaysAllowed() {
  return std::make_shared<CallbackPOSUpdateInstallGuard>(
      []() -> QCoro::Task<POSUpdateInstallReadiness> {
        co_return POSUpdateInstallReadiness::ready();
      });
}

QCoro::Task<POSUpdateInstallReadiness> posUpdateInstallReadiness(
    std::shared_ptr<POSUpdateInstallGuard> guard) {
  const auto unavailable =
      POSUpdateInstallReadiness::blocked(POSUpdateInstallBlockReason::safetyCheckUnavailable);
  if (!guard) co_return unavailable;
  try {
    co_return co_await guard->checkReadiness();
  } catch (...) {
    co_return unavailable;
  }
}

}  // namespace pos
