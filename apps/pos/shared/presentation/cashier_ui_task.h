// Awaited work started from a slot or a button: a failure ends there, logged, so no exception
// leaves the slot and nothing is left running with it.
#pragma once

#include <QCoroTask>

class QWidget;

namespace pos {

void cashierStartDetached(QCoro::Task<> task);

// Takes a widget of a redraw out of its parent at once (lookups no longer find it) and frees it
// on the next turn: it may be the sender of the signal that asked for the redraw.
void cashierDiscardLater(QWidget* widget);

}  // namespace pos
