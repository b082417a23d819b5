// Test programs bound every wait at the database gate (the product never does): a call that
// waits longer than any step of a test takes is a hang the gate could not see, and fails there.
#pragma once

#include <chrono>

namespace pos::test {

inline constexpr std::chrono::milliseconds kTestGateWaitLimit{20000};

// Sets the test programs' bound (every test program linking the areas starts with it): a call
// past it is refused and its text logged as critical.
void limitTestGateWaits();

}  // namespace pos::test
