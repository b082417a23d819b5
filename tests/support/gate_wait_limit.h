// Test programs bound every wait at the database gate (the product never does): a call that
// waits longer than any step of a test takes is a hang the gate could not see, and fails there.
#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace pos::test {

inline constexpr std::chrono::milliseconds kTestGateWaitLimit{20000};

// Sets the test programs' bound (every test program linking the areas starts with it): a call
// past it is refused and its text logged as critical.
void limitTestGateWaits();

// Another bound for a scope (zero: none), told to `exceeded`; the test programs' bound after it.
class ScopedGateWaitLimit {
 public:
  explicit ScopedGateWaitLimit(std::chrono::milliseconds limit,
                               std::function<void(const QString&)> exceeded = {});
  ~ScopedGateWaitLimit();
  ScopedGateWaitLimit(const ScopedGateWaitLimit&) = delete;
  ScopedGateWaitLimit& operator=(const ScopedGateWaitLimit&) = delete;
};

}  // namespace pos::test
