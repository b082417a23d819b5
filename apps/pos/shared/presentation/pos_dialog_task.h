// Awaited work started by a dialog that may be closed before the work ends.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>

namespace pos {

// Awaits `task` and hands its value to `done` while the dialog still exists; a failure counts
// as `fallback` (nothing may leave a coroutine started from a slot).
template <class T, class Dialog>
QCoro::Task<> posFinishForDialog(QPointer<Dialog> dialog, QCoro::Task<T> task, T fallback,
                                 std::function<void(Dialog*, T)> done) {
  T result = fallback;
  try {
    result = co_await task;
  } catch (...) {
    result = fallback;
  }
  if (dialog) done(dialog.data(), std::move(result));
}

// Whether `task` ended in a failure, which goes no further (nothing may leave a coroutine
// started from a slot).
inline QCoro::Task<bool> posTaskFailed(QCoro::Task<> task) {
  bool failed = false;
  try {
    co_await task;
  } catch (...) {
    failed = true;
  }
  co_return failed;
}

}  // namespace pos
