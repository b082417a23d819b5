// The cashier's language as the shell's frame reads and sets it.
#pragma once

#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

namespace pos {

class CashierController;

// One per controller, living as long as it. None without a controller.
PosShellLanguage* cashierShellLanguage(CashierController* controller);

}  // namespace pos
