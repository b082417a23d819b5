// The frame of the original business input dialogs: a body of fields over a Cancel and a
// confirming button that stay in view. The dialogs only collect and check what a command of the
// original business controller needs; they write nothing.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class PosButton;
class PosTextEditingController;
class PosVirtualInputField;

// The reason rule of the order changes: the trimmed text is not empty, has at most 255 code
// points and, when `plain` is set, no code point below 32.
bool isOriginalMutationReason(const QString& trimmed, bool plain = false);

class OriginalInputDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  PosButton* confirmButton() const { return confirm_; }
  PosButton* cancelButton() const { return cancel_; }
  const QString& language() const { return lang_; }

 protected:
  OriginalInputDialog(QWidget* parent, QString langCode, const QString& title,
                      const QString& confirmText, const QString& confirmName, int width);
  QVBoxLayout* bodyLayout() const { return layout_; }
  QLabel* addText(const QString& text, const QString& name);
  // A one-line field on a new controller; every change of its text re-checks the dialog.
  PosVirtualInputField* addField(const QString& name, PosVirtualKeyboardType kind, int maxLength,
                                 const QString& label, PosTextEditingController* controller);
  // Enables the confirming button by the dialog's current input.
  virtual void refresh() = 0;
  // The confirming button was pressed while enabled: keep the answer and accept.
  virtual void confirm() = 0;

 private:
  QString lang_;
  QVBoxLayout* layout_;
  PosButton* cancel_;
  PosButton* confirm_;
};

// Opens `dialog` over its window and completes once it has finished, with what `take` read
// from it as it finished (nothing when it was dismissed or cancelled).
template <typename Dialog, typename Answer>
QCoro::Task<std::optional<Answer>> originalDialogAnswer(Dialog* dialog,
                                                        std::optional<Answer> (Dialog::*take)()
                                                            const);

QCoro::Task<int> originalDialogRun(QDialog* dialog);

template <typename Dialog, typename Answer>
QCoro::Task<std::optional<Answer>> originalDialogAnswer(Dialog* dialog,
                                                        std::optional<Answer> (Dialog::*take)()
                                                            const) {
  auto answer = std::make_shared<std::optional<Answer>>();
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog, take](int result) {
    if (result == QDialog::Accepted) *answer = (dialog->*take)();
  });
  co_await originalDialogRun(dialog);
  std::optional<Answer> out = *answer;
  co_return out;
}

}  // namespace pos
