// What the root gives the shell for its drawer button: the manager approval dialog over the
// session's approval service, in the cashier's language.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

namespace pos {

class PosSessionController;

PosManagerApproval posShellManagerApproval(QPointer<PosSessionController> session,
                                           std::function<QString()> langCode);

}  // namespace pos
