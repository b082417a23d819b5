// What fiscal setup reads of the signed-in session, for the running root and the test harness.
#pragma once

#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"

namespace pos {

class PosSessionController;

// The port over `session`, held weakly: once the controller is gone the view is empty, there is
// no client and a printer refresh fails with "Current fiscal printer setup changed".
FiscalSetupSessionPort fiscalSetupSessionPort(PosSessionController* session);

}  // namespace pos
