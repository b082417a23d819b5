// The core double answering a step's calls late, so that a check which reads the database beside
// the step's open transaction, instead of through it, waits at the gate and fails the test.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>

#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// The next `calls` calls of each of `ops` answered as generated, each `delay` after it came.
inline void answerLate(FiscalCoreDouble& core, std::initializer_list<FiscalCoreOp> ops,
                       int calls = 12,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(100)) {
  for (FiscalCoreOp op : ops) {
    for (int i = 0; i < calls; ++i) core.script(op, FiscalCoreScript::generated().after(delay));
  }
}

// Whether the core was called for `op` since its `since`-th recorded call.
inline bool calledSince(const FiscalCoreDouble& core, std::size_t since, FiscalCoreOp op) {
  for (std::size_t i = since; i < core.calls().size(); ++i) {
    if (core.calls()[i].op == op) return true;
  }
  return false;
}

}  // namespace pos::test
