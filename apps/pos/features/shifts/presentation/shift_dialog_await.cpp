/*
 * Makes a dialog's end awaitable: finishing and destruction both feed one answer object, and the
 * first to arrive wins.
 */
#include "apps/pos/features/shifts/presentation/shift_dialog_await.h"

#include <QCoroSignal>
#include <QDialog>
#include <QPointer>

namespace pos {

QCoro::Task<int> awaitShiftDialog(QDialog* dialog, std::function<void()> afterOpen) {
  if (!dialog) co_return QDialog::Rejected;
  ShiftDialogAnswer answer;
  QObject::connect(dialog, &QDialog::finished, &answer,
                   [&answer](int result) { answer.give(result); });
  QObject::connect(dialog, &QObject::destroyed, &answer,
                   [&answer] { answer.give(QDialog::Rejected); });
  dialog->open();
  if (afterOpen && !answer.answered) afterOpen();
  // The answer may have come during open or afterOpen; awaiting a signal already emitted would not
  // resume.
  if (!answer.answered) co_await qCoro(&answer, &ShiftDialogAnswer::given);
  co_return answer.value;
}

}  // namespace pos

#include "moc_shift_dialog_await.cpp"
