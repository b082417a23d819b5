/*
 * Turns each edit into a check and each enabled confirming press into an answer. A field's
 * controller reports a change, refresh() lets the subclass set the confirming button, and a press
 * on that button reaches confirm(). Texts and fields go into the one column made by the
 * constructor, in the order they are added. originalDialogRun schedules the dialog's deletion once
 * it has finished, so an answer must be read as it finishes, not later.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_input_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

// Nothing is trimmed here: spaces alone pass unless the caller removed them. 255 code points pass,
// 256 fail.
bool isOriginalMutationReason(const QString& trimmed, bool plain) {
  if (trimmed.isEmpty() || textCodePoints(trimmed) > 255) return false;
  if (!plain) return true;
  // With plain set, a tab (9) or line feed (10) is refused and a space (32) passes. Halves of
  // surrogate pairs lie far above 32.
  for (const QChar c : trimmed)
    if (c.unicode() < 32) return false;
  return true;
}

namespace {

QWidget* originalDialogBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("original-dialog-body"));
  return body;
}

}  // namespace

// The base is built before lang_, so langCode is still whole for posT and is moved only
// afterwards.
OriginalInputDialog::OriginalInputDialog(QWidget* parent, QString langCode, const QString& title,
                                         const QString& confirmText, const QString& confirmName,
                                         int width)
    : PosStyledDialog(parent, PosIcon::receipt, title, originalDialogBody(),
                      {new PosButton(PosButton::Look::outlined, posT(langCode, "common.cancel")),
                       new PosButton(PosButton::Look::filled, confirmText)},
                      PosStyledDialogOptions{.maxWidth = width}),
      lang_(std::move(langCode)) {
  header()->closeButton()->setToolTip(posT(lang_, "common.close"));
  setDismissOnBarrierTap(true);
  // The body was made inside the base's arguments, where no member could keep it, so it is found
  // again by its name.
  auto* body = findChild<QWidget*>(QStringLiteral("original-dialog-body"));
  layout_ = new QVBoxLayout(body);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  const QList<PosButton*> buttons = actionBar()->findChildren<PosButton*>();
  cancel_ = buttons.value(0);
  confirm_ = buttons.value(1);
  cancel_->setObjectName(QStringLiteral("original-dialog-cancel"));
  confirm_->setObjectName(confirmName);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    if (confirm_->isEnabled()) confirm();
  });
}

QLabel* OriginalInputDialog::addText(const QString& text, const QString& name) {
  QLabel* label = posPlainLabel(text, name.toLatin1().constData(), layout_->parentWidget());
  label->setWordWrap(true);
  layout_->addWidget(label);
  return label;
}

PosVirtualInputField* OriginalInputDialog::addField(const QString& name,
                                                    PosVirtualKeyboardType kind, int maxLength,
                                                    const QString& label,
                                                    PosTextEditingController* controller) {
  PosVirtualInputFieldOptions options;
  options.keyboardType = kind;
  options.maxLength = maxLength;
  options.decoration.labelText = label;
  auto* field = new PosVirtualInputField(controller, options, layout_->parentWidget());
  field->setObjectName(name);
  layout_->addWidget(field);
  connect(controller, &PosTextEditingController::changed, this, [this] { refresh(); });
  return field;
}

// The dialog may be destroyed during the wait; the guard then skips the deletion.
QCoro::Task<int> originalDialogRun(QDialog* dialog) {
  QPointer<QDialog> guard(dialog);
  dialog->open();
  const int result = co_await posDialogFinished(dialog);
  if (guard) guard->deleteLater();
  co_return result;
}

}  // namespace pos
