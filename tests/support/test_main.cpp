// Every test executable runs inside one QApplication, so widgets, timers and
// sockets behave as in the terminal. Started under a helper's name, it runs that helper.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <map>
#include <optional>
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
  // A home of the test's own: nothing a test saves reaches the user's folders, and no test reads
  // what an earlier run (or the terminal itself) left there. A test program a test starts as its
  // child keeps its parent's, so the two still share their files.
  std::optional<QTemporaryDir> home;
  if (!qEnvironmentVariableIsSet("QUORVANE_TEST_HOME")) {
    home.emplace();
    if (!home->isValid()) return 2;
    qputenv("QUORVANE_TEST_HOME", home->path().toUtf8());
    qputenv("HOME", home->path().toUtf8());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) qunsetenv(name);
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
