/*
 * Compares what paintShellIcon draws with stored fingerprints, one for each icon in a single
 * table. The table and the painter go to the shared expectPinnedIcons helper, so this test holds
 * only the expected values and no drawing or hashing of its own.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "tests/apps/pos/shared/icon_fingerprint.h"

namespace pos {
namespace {

// A change to the painters that should not show fails here; one meant to show gets a new
// fingerprint.
TEST(ShellIcons, EveryIconDrawsItsPinnedPixels) {
  // Each row gives the enumerator, the same name as text and the fingerprint. C++ does not tie the
  // text to the enumerator, so a rename has to change both by hand.
  const test::PinnedIcon<ShellIcon> pinned[] = {
      {ShellIcon::cashier, "cashier", "ddb33bd738ad4838"},
      {ShellIcon::update, "update", "d9d78f12f7cb7f72"},
      {ShellIcon::orders, "orders", "66fb099bbc85916e"},
      {ShellIcon::transfer, "transfer", "beee1cd235751658"},
      {ShellIcon::profile, "profile", "9dc08fd23d27e47e"},
      {ShellIcon::drawer, "drawer", "bcfd58229655888a"},
      {ShellIcon::settings, "settings", "1ca0b874cc4d6764"},
      {ShellIcon::lock, "lock", "1b38644a3986de68"},
      {ShellIcon::bell, "bell", "20f1d5b046179860"},
      {ShellIcon::bellActive, "bellActive", "53610b1d85cddb76"},
      {ShellIcon::report, "report", "b7ce54f23aea4a8b"},
      {ShellIcon::savings, "savings", "60a55e527fb3f416"},
      {ShellIcon::logout, "logout", "29cec442be1b8d27"},
      {ShellIcon::account, "account", "32c4bdc9278833fc"},
      {ShellIcon::clock, "clock", "311c4383f2d2404b"},
      {ShellIcon::hourglass, "hourglass", "e070725354964aa3"},
      {ShellIcon::warning, "warning", "7e6ada7c3a2aa500"},
      {ShellIcon::securityWarning, "securityWarning", "ac975810d6d1404a"},
      {ShellIcon::bolt, "bolt", "8e5070cd6a88878c"},
      {ShellIcon::filter, "filter", "f83994a58efd6f39"},
      {ShellIcon::arrowDropDown, "arrowDropDown", "13b6b92d742a3395"},
      {ShellIcon::screenLock, "screenLock", "e72f6fd122623655"},
  };
  // The second argument is the icon of the table's last row, so look at both when an icon is added
  // after screenLock.
  test::expectPinnedIcons(pinned, ShellIcon::screenLock, paintShellIcon);
}

}  // namespace
}  // namespace pos
