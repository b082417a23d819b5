// The dialog that locks the terminal for a change of staff: accepted only by its confirm
// button; any other way of closing it leaves the session as it is.
#pragma once

#include <QString>

class QWidget;

namespace pos {

class PosStyledDialog;

// Not shown yet; the caller connects `accepted` and opens it.
PosStyledDialog* createPosLockDialog(QWidget* parent, const QString& langCode);

}  // namespace pos
