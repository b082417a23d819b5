/*
 * Paints the icons of the sync page and of the conflict panels and compares each with a pinned
 * fingerprint. Each table row ties an enumerator to its readable name and its expected
 * fingerprint, and the shared helper receives the table, an enumerator and the paint function of
 * that icon set. The two sets have separate enums and painters, so each gets its own test.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_icons.h"
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page_icons.h"
#include "tests/apps/pos/shared/icon_fingerprint.h"

namespace pos {
namespace {

// The sync page's icons keep their pixels.
TEST(OfflineSyncIcons, EveryIconDrawsItsPinnedPixels) {
  // Changing how an icon is drawn means changing its row here. cloudDone and compareArrows carry
  // the same fingerprints as their namesakes in the conflict table below, so a change to either
  // picture has to be made in both sets or the rows drift apart.
  const test::PinnedIcon<OfflineSyncIcon> pinned[] = {
      {OfflineSyncIcon::cloudDone, "cloudDone", "fa49cfaa8bab7a47"},
      {OfflineSyncIcon::cloudOff, "cloudOff", "1cd4c47931c45e13"},
      {OfflineSyncIcon::compareArrows, "compareArrows", "7a52c038e637c336"},
      {OfflineSyncIcon::confirmationNumber, "confirmationNumber", "040f7be53b521dfc"},
      {OfflineSyncIcon::storage, "storage", "d55285e877f7f07f"},
      {OfflineSyncIcon::notificationsActive, "notificationsActive", "53610b1d85cddb76"},
      {OfflineSyncIcon::appSettings, "appSettings", "8ae531bc48220168"},
      {OfflineSyncIcon::print, "print", "3bac60b8cf729e2f"},
      {OfflineSyncIcon::numbers, "numbers", "751d660efa7fb927"},
      {OfflineSyncIcon::warningAmber, "warningAmber", "7e6ada7c3a2aa500"},
      {OfflineSyncIcon::newReleases, "newReleases", "dd77b5a881c7401b"},
      {OfflineSyncIcon::verified, "verified", "71f695e384536360"},
  };
  // The enumerator handed over is the one in the table's last row.
  test::expectPinnedIcons(pinned, OfflineSyncIcon::verified, paintOfflineSyncIcon);
}

// The conflict panels' icons keep their pixels.
TEST(OfflineConflictIcons, EveryIconDrawsItsPinnedPixels) {
  const test::PinnedIcon<OfflineConflictIcon> pinned[] = {
      {OfflineConflictIcon::lock, "lock", "1b38644a3986de68"},
      {OfflineConflictIcon::refresh, "refresh", "80b2ae8e1dda66f7"},
      {OfflineConflictIcon::cloudDone, "cloudDone", "fa49cfaa8bab7a47"},
      {OfflineConflictIcon::error, "error", "15cc8ba47c29b074"},
      {OfflineConflictIcon::chevronLeft, "chevronLeft", "6fd8240008a10145"},
      {OfflineConflictIcon::chevronRight, "chevronRight", "62164d37cbab540c"},
      {OfflineConflictIcon::tap, "tap", "74c40a75e4b3e895"},
      {OfflineConflictIcon::compareArrows, "compareArrows", "7a52c038e637c336"},
      {OfflineConflictIcon::taskDone, "taskDone", "37e0ebb36d71f36e"},
      {OfflineConflictIcon::eyeOff, "eyeOff", "3aa5b973c352ece6"},
      {OfflineConflictIcon::block, "block", "09774334e6b9e643"},
      {OfflineConflictIcon::shield, "shield", "8d70fbb00b4d3be0"},
  };
  // As above, the enumerator is that of the last row, here shield.
  test::expectPinnedIcons(pinned, OfflineConflictIcon::shield, paintOfflineConflictIcon);
}

}  // namespace
}  // namespace pos
