// The database tests' name for running a task to its end (see await_task.h).
#pragma once

#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

template <class T>
T wait(QCoro::Task<T>&& task) {
  return awaitTask(std::move(task));
}

template <class T>
T wait(QCoro::Task<T>& task) {
  return awaitTask(std::move(task));
}

}  // namespace pos::test
