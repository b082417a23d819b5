/*
 * Pins how restaurant access is read from stored JSON and from service answers, and what is
 * written back. fromJson() handles one stored object and yields nothing when its ids are unusable,
 * while parsePOSRestaurantAccesses() reads a whole answer, skips unusable items and fills gaps
 * from fallbacks. toJson() leaves credentials out, so a round trip returns an access without them.
 */
#include "apps/pos/features/auth/domain/pos_restaurant_access.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

TEST(PosRestaurantAccess, StoredFormIsReadLenientlyAndRefusedWithoutIds) {
  // Each value needs converting: the text "12" becomes 12, 3.9 is cut to 3, a blank currency
  // becomes "EUR" and the name loses its outer spaces.
  auto access = PosRestaurantAccess::fromJson(ordered_json::parse(
      R"({"restaurant_id":"12","terminal_id":3.9,"currency":"  ","restaurant_name":"  Bar  "})"));
  ASSERT_TRUE(access);
  EXPECT_EQ(access->restaurantId, 12);
  EXPECT_EQ(access->terminalId, 3);
  EXPECT_EQ(access->currency, "EUR");
  EXPECT_EQ(access->restaurantName, "Bar");

  // Refused in turn: a terminal id of 0, no restaurant id, an array and a bare string. The last
  // two must give an empty result, not an exception.
  for (const char* text :
       {R"({"restaurant_id":1,"terminal_id":0})", R"({"terminal_id":4})", R"([1,2])", R"("x")"}) {
    EXPECT_FALSE(PosRestaurantAccess::fromJson(ordered_json::parse(text))) << text;
  }
}

TEST(PosRestaurantAccess, RoundTripKeepsFieldsAndDropsCredentials) {
  PosRestaurantAccess access;
  access.restaurantId = 5;
  access.restaurantName = "Sol";
  access.terminalId = 9;
  access.terminalName = "Front";
  access.timezone = "Europe/Madrid";
  // The tokens and permissions are set here so that their absence from the text below means
  // something.
  access.terminalToken = "secret-token";
  access.staffSessionToken = "staff-secret";
  access.permissions = {"bill.checkout"};
  const ordered_json json = access.toJson();
  // ordered_json keeps insertion order, so this comparison fixes the order of the keys as well as
  // their values. Fields not set above, such as currency, appear with their defaults.
  EXPECT_EQ(json.dump(),
            R"({"restaurant_id":5,"restaurant_name":"Sol","terminal_id":9,"terminal_name":"Front",)"
            R"("currency":"EUR","timezone":"Europe/Madrid","business_day_cutover_time":"00:00:00",)"
            R"("date_format_preference":"auto","time_format_preference":"auto",)"
            R"("effective_date_format":"yyyy_mm_dd","effective_time_format":"hour_24"})");
  auto back = PosRestaurantAccess::fromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timezone, "Europe/Madrid");
  EXPECT_TRUE(back->terminalToken.isEmpty());
  // Reading is wider than writing: a token present in the JSON is accepted although toJson() does
  // not produce one.
  ordered_json withToken = json;
  withToken["terminal_token"] = "t";
  EXPECT_EQ(PosRestaurantAccess::fromJson(withToken)->terminalToken, "t");
}

TEST(PosRestaurantAccess, DisplayNameFallsBackToTheId) {
  PosRestaurantAccess access;
  access.restaurantId = 42;
  EXPECT_EQ(access.displayName(), "Restaurant #42");
  access.restaurantName = "Mar";
  EXPECT_EQ(access.displayName(), "Mar");
}

TEST(PosRestaurantAccessList, ReadsNestedObjectsFallbacksAndSkipsUnusableItems) {
  // Of the five items, the one with id 0 and the bare 7 are dropped, leaving 5, 6 and 8. "stores"
  // is ignored because "restaurants" is present.
  const ordered_json answer = ordered_json::parse(R"({
    "restaurants": [
      {"restaurant": {"id": 5, "name": "Five"}, "terminal": {"id": 9}},
      {"restaurant_id": 0},
      7,
      {"restaurant_id": 6, "permissions": ["bill.checkout", " ", 3], "timezone": "Asia/Tokyo"},
      {"restaurant_id": 8, "permissions": ["  "], "terminal_token": "tok"}
    ],
    "stores": [{"restaurant_id": 99}]
  })");
  const ordered_json fallbackTerminal = {{"id", 77}, {"name", "Till"}};
  // Fallbacks apply field by field: item 8 keeps its own token "tok" but takes the fallback
  // permissions.
  const auto list = parsePOSRestaurantAccesses(
      answer, {.terminal = &fallbackTerminal, .permissions = {"fallback"}, .terminalToken = "ft"});
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].restaurantId, 5);
  EXPECT_EQ(list[0].restaurantName, "Five");
  EXPECT_EQ(list[0].terminalId, 9);
  // The fallback terminal is used whole or not at all. This item has its own terminal with no
  // name, so the name stays empty instead of becoming "Till".
  EXPECT_EQ(list[0].terminalName, "");
  EXPECT_EQ(list[0].permissions, QStringList{"fallback"});
  // The blank entry and the number 3 are dropped from the item's list.
  EXPECT_EQ(list[1].permissions, QStringList{"bill.checkout"});
  EXPECT_EQ(list[1].timezone, "Asia/Tokyo");
  EXPECT_EQ(list[1].terminalId, 77);
  EXPECT_EQ(list[1].terminalName, "Till");
  EXPECT_EQ(list[1].terminalToken, "ft");
  // A list holding only blanks counts as no permissions, so the fallback applies.
  EXPECT_EQ(list[2].permissions, QStringList{"fallback"});
  EXPECT_EQ(list[2].terminalToken, "tok");
}

TEST(PosRestaurantAccessList, FirstPresentListWinsAndWrongMemberTypesFail) {
  // An object where a list belongs still counts as present, so "stores" is not tried; a null, as
  // in the next check, counts as absent.
  EXPECT_TRUE(parsePOSRestaurantAccesses(
                  ordered_json::parse(R"({"restaurants":{},"stores":[{"restaurant_id":1}]})"))
                  .isEmpty());
  EXPECT_EQ(parsePOSRestaurantAccesses(
                ordered_json::parse(R"({"restaurants":null,"stores":[{"restaurant_id":1}]})"))
                .size(),
            1);
  // A bad item is skipped, as the 7 above was, but a member of the wrong type inside a usable item
  // fails the whole parse.
  EXPECT_THROW(parsePOSRestaurantAccesses(
                   ordered_json::parse(R"({"restaurants":[{"restaurant_id":1,"terminal":3}]})")),
               PosFormatError);
}

}  // namespace
}  // namespace pos
