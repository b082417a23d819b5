// Awaited work started from a slot or a button: a failure ends there, logged, so no exception
// leaves the slot and nothing is left running with it.
#pragma once

#include <QCoroTask>

namespace pos {

void cashierStartDetached(QCoro::Task<> task);

}  // namespace pos
