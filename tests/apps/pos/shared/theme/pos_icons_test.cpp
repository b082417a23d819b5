/*
 * Guards the look of the icons by comparing what paintPosIcon draws with a table of stored
 * fingerprints. Each row ties an icon to its name and its 16-digit hexadecimal fingerprint, and a
 * shared helper gets the whole table together with the painter.
 */
#include <gtest/gtest.h>

#include "apps/pos/shared/theme/pos_icons.h"
#include "tests/apps/pos/shared/icon_fingerprint.h"

namespace pos {
namespace {

// A change to the painters that should not show fails here; one meant to show gets a new
// fingerprint.
TEST(PosIcons, EveryIconDrawsItsPinnedPixels) {
  // The array takes its size from the rows, so a new icon needs a row but no count. The compiler
  // does not compare the quoted name with the enumerator beside it, so keep the two in step by
  // hand. Similar icons such as receipt and receiptFilled have their own fingerprints, so mixing
  // them up shows.
  const test::PinnedIcon<PosIcon> pinned[] = {
      {PosIcon::backspace, "backspace", "f5e9077c19161bcf"},
      {PosIcon::clearAll, "clearAll", "1d692544269c2d04"},
      {PosIcon::capsLock, "capsLock", "ea0b80a1dbb90634"},
      {PosIcon::spaceBar, "spaceBar", "04cb8b77a4cbe11e"},
      {PosIcon::keyboard, "keyboard", "ef64e35d8d9b914d"},
      {PosIcon::dialpad, "dialpad", "b2872b72061f205e"},
      {PosIcon::close, "close", "c0ff16fc6447f0a5"},
      {PosIcon::check, "check", "6d31247b0f3dd73b"},
      {PosIcon::language, "language", "814825525f367074"},
      {PosIcon::translate, "translate", "8da645bfa0bf112e"},
      {PosIcon::paste, "paste", "d9423c5c1c1ffef3"},
      {PosIcon::badge, "badge", "9dc08fd23d27e47e"},
      {PosIcon::lock, "lock", "1b38644a3986de68"},
      {PosIcon::screenLock, "screenLock", "e72f6fd122623655"},
      {PosIcon::systemUpdate, "systemUpdate", "b41b27d27c642f84"},
      {PosIcon::securityWarning, "securityWarning", "ac975810d6d1404a"},
      {PosIcon::receipt, "receipt", "a77d461c92d8f716"},
      {PosIcon::receiptFilled, "receiptFilled", "48efdc70d41c1db8"},
      {PosIcon::storefront, "storefront", "1c76686d2afc9dfe"},
      {PosIcon::table, "table", "027541c35d4caa60"},
      {PosIcon::print, "print", "3bac60b8cf729e2f"},
      {PosIcon::printDisabled, "printDisabled", "3a22589b040ebed0"},
      {PosIcon::hourglassTop, "hourglassTop", "e070725354964aa3"},
      {PosIcon::checkCircle, "checkCircle", "22a7e27fdd2daf51"},
      {PosIcon::warning, "warning", "7e6ada7c3a2aa500"},
      {PosIcon::savings, "savings", "c46b3204db7796f4"},
      {PosIcon::add, "add", "3473f55b907a13f2"},
      {PosIcon::remove, "remove", "7842174a7b93cafd"},
      {PosIcon::assessment, "assessment", "a8169a298bca688f"},
      {PosIcon::playCircle, "playCircle", "5e763b0ae17131c0"},
      {PosIcon::stopCircle, "stopCircle", "343c8ce428e5f4c0"},
      {PosIcon::verified, "verified", "71f695e384536360"},
      {PosIcon::refresh, "refresh", "80b2ae8e1dda66f7"},
      {PosIcon::send, "send", "d794ef181425b789"},
      {PosIcon::route, "route", "49b96c92d1292466"},
      {PosIcon::search, "search", "d3ccfb278588fcca"},
  };
  // PosIcon::search is also the table's last row; when an icon is added after it, look at this
  // argument too.
  test::expectPinnedIcons(pinned, PosIcon::search, paintPosIcon);
}

}  // namespace
}  // namespace pos
