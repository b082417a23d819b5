// The dialog that locks the terminal for a change of staff: accepted only by its confirm
// button; any other way of closing it leaves the session as it is.
#pragma once

#include <QString>

class QWidget;

namespace pos {

class PosStyledDialog;

// Texts in place of the bar's own; an empty one keeps the bar's text, and an empty
// subtitle with a custom title shows none.
struct PosLockDialogTexts {
  QString title;
  QString subtitle;
  QString body;
  QString confirm;
};

// Not shown yet; the caller connects `accepted` and opens it.
PosStyledDialog* createPosLockDialog(QWidget* parent, const QString& langCode,
                                     const PosLockDialogTexts& texts = {});

}  // namespace pos
