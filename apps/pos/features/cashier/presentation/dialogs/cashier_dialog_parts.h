// What the cashier's order dialogs share: a styled dialog that a tap outside dismisses, the
// wait for a dialog's choice, the notice panel beside an icon, and a plain yes/no alert.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;

namespace pos {

class CashierDismissibleDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  using PosStyledDialog::PosStyledDialog;

 protected:
  void barrierTapped() override { reject(); }
};

// Opens `dialog` and waits until it finishes; the value the dialog's buttons stored in
// `chosen`, none when it closed any other way. The dialog is deleted afterwards.
template <class T>
QCoro::Task<std::optional<T>> cashierRunChoice(PosStyledDialog* dialog,
                                               std::shared_ptr<std::optional<T>> chosen) {
  QPointer<PosStyledDialog> guard(dialog);
  dialog->open();
  co_await posSignalOrTimeout(dialog, &QDialog::finished, std::chrono::hours(24 * 365));
  std::optional<T> result = *chosen;
  if (guard) guard->deleteLater();
  co_return result;
}

// A bordered panel with an icon (a name of the workspace's icon set) beside a plain-text
// message; `message` is set to the message's label when given.
QWidget* cashierNoticePanel(const QString& iconName, const QColor& iconColour, const QString& text,
                            const QColor& background, const QColor& border,
                            QLabel** message = nullptr);

struct CashierPlainAlert {
  QString title;  // empty: no header
  QString message;
  QString cancelLabel;
  QString confirmLabel;
  QString objectName;  // of the dialog; its buttons add "-cancel" and "-confirm"
};

// True only for the confirm button; a tap outside, Escape or the cancel button answer false.
QCoro::Task<bool> cashierAskPlainAlert(QWidget* context, CashierPlainAlert alert);

}  // namespace pos
