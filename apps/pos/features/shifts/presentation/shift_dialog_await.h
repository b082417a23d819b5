// Awaiting a dialog of the shift screens without a nested event loop.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>

class QDialog;

namespace pos {

// The first result given; later ones are ignored.
class ShiftDialogAnswer : public QObject {
  Q_OBJECT
 public:
  void give(int result) {
    if (answered) return;
    answered = true;
    value = result;
    Q_EMIT given();
  }
  bool answered = false;
  int value = 0;

 Q_SIGNALS:
  void given();
};

// Opens `dialog`, runs `afterOpen` (a dialog that may hand its place to another one decides
// that once it is open), and completes with its result once it has finished; a dialog
// destroyed without finishing counts as rejected.
QCoro::Task<int> awaitShiftDialog(QDialog* dialog, std::function<void()> afterOpen = {});

}  // namespace pos
