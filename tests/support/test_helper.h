// A program a test starts beside itself (a terminal to kill, a second writer) is compiled into
// its area's test executable, which runs it instead of its tests when it is started under the
// helper's name: `pos_test_helper` in CMake puts a link of that name beside the executable.
#pragma once

namespace pos::test {

using TestHelperMain = int (*)(int argc, char** argv);

// Registers `main` under `name`; returns true, so that it can initialise a static.
bool registerTestHelper(const char* name, TestHelperMain main);

// The helper the file name of `argv0` names, or null.
TestHelperMain testHelperFor(const char* argv0);

}  // namespace pos::test

// The main of the helper NAME: POS_TEST_HELPER(split_crash_helper) { ... argc, argv ... }
#define POS_TEST_HELPER(name)                              \
  static int name##Main(int argc, char** argv);            \
  [[maybe_unused]] static const bool name##Registered =    \
      ::pos::test::registerTestHelper(#name, &name##Main); \
  static int name##Main(int argc, char** argv)
