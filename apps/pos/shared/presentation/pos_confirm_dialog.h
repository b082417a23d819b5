// The shared question before an action that cannot be undone: a header with an icon, the
// message in a framed box, and a cancel and a confirm button.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPushButton>
#include <QString>
#include <optional>

#include "apps/pos/shared/theme/pos_icons.h"

class QWidget;

namespace pos {

class PosStyledDialog;

inline constexpr QRgb kPosDestructiveRed = 0xFFD92D20;

struct PosConfirmDialogOptions {
  QString title;
  QString subtitle;
  PosIcon icon = PosIcon::warning;
  QString message;  // plain text
  QString confirmLabel;
  QString cancelLabel;
  std::optional<PosIcon> confirmIcon;
  bool destructive = false;  // red header, icon and confirm button
  QWidget* extraContent = nullptr;
};

// A button in one colour: filled (white text) or outlined (coloured text and a 1-point outline).
QPushButton* posToneButton(const QString& text, QColor colour, bool filled,
                           QWidget* parent = nullptr);

// The dialog, not yet shown; it finishes accepted only through its confirm button.
PosStyledDialog* createPosConfirmDialog(QWidget* context, const PosConfirmDialogOptions& options);

// Shows the dialog and completes with true only when it was confirmed; cancelled, closed or
// gone is false.
QCoro::Task<bool> showPosConfirmDialog(QWidget* context, PosConfirmDialogOptions options);

// Completes with the dialog's result once it has finished (Rejected when it is destroyed first).
QCoro::Task<int> posDialogFinished(QDialog* dialog);

}  // namespace pos
