#include "apps/pos/features/update/application/pos_update_controller.h"

namespace pos {

bool PosUpdateState::available() const {
  switch (phase) {
    case PosUpdatePhase::available:
    case PosUpdatePhase::downloading:
    case PosUpdatePhase::verifying:
    case PosUpdatePhase::waitingForInstallPermission:
    case PosUpdatePhase::openingInstaller:
      return true;
    default:
      return false;
  }
}

bool PosUpdateState::dismissible() const {
  if (mandatory) return false;
  switch (phase) {
    case PosUpdatePhase::checking:
    case PosUpdatePhase::downloading:
    case PosUpdatePhase::verifying:
    case PosUpdatePhase::openingInstaller:
      return false;
    default:
      return true;
  }
}

}  // namespace pos

#include "moc_pos_update_controller.cpp"
