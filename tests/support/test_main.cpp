// Every test executable runs inside one QApplication, so widgets, timers and
// sockets behave as in the terminal. Started under a helper's name, it runs that helper.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/test_helper.h"

namespace pos::test {
namespace {

std::map<std::string, TestHelperMain, std::less<>>& testHelpers() {
  static std::map<std::string, TestHelperMain, std::less<>> helpers;
  return helpers;
}

}  // namespace

bool registerTestHelper(const char* name, TestHelperMain main) {
  testHelpers()[name] = main;
  return true;
}

TestHelperMain testHelperFor(const char* argv0) {
  std::string_view name(argv0 ? argv0 : "");
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const auto found = testHelpers().find(name);
  return found == testHelpers().end() ? nullptr : found->second;
}

}  // namespace pos::test

int main(int argc, char** argv) {
  if (const auto helper = pos::test::testHelperFor(argc > 0 ? argv[0] : nullptr))
    return helper(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
