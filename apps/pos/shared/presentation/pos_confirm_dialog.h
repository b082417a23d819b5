// The shared question before an action that cannot be undone: a header with an icon, the
// message in a framed box, and a cancel and a confirm button.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

class QPainter;
class QRectF;
class QWidget;

namespace pos {

class PosStyledDialog;

inline constexpr QRgb kPosDestructiveRed = 0xFFD92D20;

// Paints an icon into a box in a colour (a feature's own icon set in place of PosIcon).
using PosConfirmIconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

struct PosConfirmDialogOptions {
  QString title;
  QString subtitle;
  PosIcon icon = PosIcon::warning;
  QString message;  // plain text
  QString confirmLabel;
  QString cancelLabel;
  std::optional<PosIcon> confirmIcon;  // none: a check mark in a circle
  bool destructive = false;            // red header, icon and confirm button
  QWidget* extraContent = nullptr;     // under the message, 12 below it
  // When given they draw the message's icon and the confirm button's icon instead.
  PosConfirmIconPainter messageIconPainter;
  PosConfirmIconPainter confirmIconPainter;
  // Of the dialog (default "pos-confirm-dialog"); its parts add "-message", "-cancel" and
  // "-confirm".
  QString objectName;
  // A question that must be answered by a button keeps a tap outside from closing it.
  bool dismissOnOutsideTap = true;
};

// A button in one colour: filled (white text) or outlined (coloured text and a 1-point outline).
QPushButton* posToneButton(const QString& text, QColor colour, bool filled,
                           QWidget* parent = nullptr);

// The dialog, not yet shown; it finishes accepted only through its confirm button.
PosStyledDialog* createPosConfirmDialog(QWidget* context, const PosConfirmDialogOptions& options);

// Shows the dialog and completes with true only when it was confirmed; the cancel button, the
// header's close button, a tap outside (unless the options keep it), Escape or the dialog going
// away are false.
QCoro::Task<bool> showPosConfirmDialog(QWidget* context, PosConfirmDialogOptions options);

// Completes with the dialog's result once it has finished (Rejected when it is destroyed first).
QCoro::Task<int> posDialogFinished(QDialog* dialog);

}  // namespace pos
