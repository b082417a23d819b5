/*
 * Checks what the cashier sees of a member and a coupon: masked contact data, labels, secondary
 * lines, expiry dates, tier names and whether a coupon can be used now. The display types are
 * built from a JSON map with fromMap, then asked for one primary label and the lines below it.
 * Usability takes the present instant as an argument, so its limits can be tested to the
 * millisecond.
 */
#include "apps/pos/features/cashier/domain/cashier_member_identity.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <nlohmann/json.hpp>

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

QString u8(const char* text) { return QString::fromUtf8(text); }

TEST(CashierMemberIdentityTest, MasksEmailsAndPhonesByCodePoint) {
  const struct {
    const char* email;
    const char* masked;
  } emails[] = {
      {"ana.garcia@example.com", "an***@example.com"},
      {"  a@example.com ", "a***@example.com"},
      {"ab@x", "ab***@x"},
      {"a@b@example.com", "a@***@example.com"},
      {"😀😁😂@example.com", "😀😁***@example.com"},
      {"李小@例子.中国", "李小***@例子.中国"},
      {"@example.com", ""},
      {"ana@", ""},
      {"ana.example.com", ""},
      {"", ""},
  };
  for (const auto& c : emails)
    EXPECT_EQ(maskCashierMemberEmail(u8(c.email)), u8(c.masked)) << c.email;

  // Separators are dropped before the last four ASCII digits are taken: "+34 612-345-678" ends in
  // 5678. Shorter numbers show what they have, as with 42, and text without such digits gives an
  // empty string, not bare dots.
  const struct {
    const char* phone;
    const char* masked;
  } phones[] = {
      {"+34 612-345-678", "••• ••• 5678"},
      {"13800138000", "••• ••• 8000"},
      {"42", "••• ••• 42"},
      {"ext. 1234", "••• ••• 1234"},
      {"٠١٢٣٤٥ 7", "••• ••• 7"},  // other scripts' digits do not count
      {"no digits", ""},
      {"   ", ""},
  };
  for (const auto& c : phones)
    EXPECT_EQ(maskCashierMemberPhone(u8(c.phone)), u8(c.masked)) << c.phone;
}

// A member number of 12 characters is shown whole; a longer one keeps its last 8 after an
// ellipsis, again by code point. A phone or email used as the label is not repeated below it, but
// a member number is. Values that mask to nothing, such as the phone "none" or the email "@x",
// count as absent, and a numeric membership_no is read as text.
TEST(CashierMemberIdentityTest, MemberLabelsAndLinesFollowTheFirstPresentIdentity) {
  const struct {
    const char* map;
    const char* label;
    std::vector<const char*> lines;
  } cases[] = {
      {R"({"membership_no":"M0000123456789"})", "…23456789", {"Member no. …23456789"}},
      {R"({"membership_no":"M00001234567"})", "M00001234567", {"Member no. M00001234567"}},
      {R"({"membership_no":"M😀😀😀😀😀😀😀😀😀😀😀😀"})", "…😀😀😀😀😀😀😀😀", {"Member no. …😀😀😀😀😀😀😀😀"}},
      {R"({"display_name":"  ","phone":"612 345 678","email":"ana@example.com"})",
       "••• ••• 5678",
       {"an***@example.com"}},
      {R"({"display_name":"Ana","phone":"612345678","email":"ana@example.com","membership_no":7})",
       "Ana",
       {"Member no. 7", "••• ••• 5678", "an***@example.com"}},
      {R"({"phone":"none","email":"ana@example.com"})", "an***@example.com", {}},
      {R"({"display_name":null,"phone":null,"email":"@x"})", "", {}},
      {R"({})", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const auto display = CashierMemberIdentityDisplay::fromMap(Json::parse(c.map));
    EXPECT_EQ(display.primaryLabel(), u8(c.label));
    QStringList lines;
    for (const char* line : c.lines) lines.append(u8(line));
    EXPECT_EQ(display.secondaryIdentityLines(QStringLiteral("en")), lines);
  }
}

// An empty coupon_code is present, so coupon_no is not tried and no code line appears. Name and
// promotion code are joined in the label unless they are equal. When the coupon code itself has
// become the label, it gets no line of its own, and an expiry that cannot be read leaves out its
// line.
TEST(CashierMemberIdentityTest, CouponLabelsTakeTheFallbackKeyOnlyForAMissingOrNullFirst) {
  const struct {
    const char* map;
    const char* label;
    std::vector<const char*> lines;
  } cases[] = {
      {R"({"coupon_code":null,"coupon_no":"C-9","promotion_name":"Lunch"})",
       "Lunch",
       {"Coupon code C-9"}},
      {R"({"coupon_code":"","coupon_no":"C-9","promotion_name":"Lunch"})", "Lunch", {}},
      {R"({"coupon_code":"C-1","default_name":"Gift","promotion_code":"GIFT10"})",
       "Gift · GIFT10",
       {"Coupon code C-1"}},
      {R"({"coupon_code":"C-1","promotion_name":"SAME","promotion_code":"SAME"})",
       "SAME",
       {"Coupon code C-1"}},
      {R"({"coupon_code":"C-1"})", "C-1", {}},
      {R"({"promotion_code":"P5","expires_at":"2026-03-01T10:00:00Z"})",
       "P5",
       {"Expires 01/03/2026"}},
      {R"({"promotion_name":"Lunch","expires_at":"next week"})", "Lunch", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const auto display = CashierCouponIdentityDisplay::fromMap(Json::parse(c.map));
    EXPECT_EQ(display.primaryLabel(), u8(c.label));
    QStringList lines;
    for (const char* line : c.lines) lines.append(u8(line));
    EXPECT_EQ(display.secondaryLines(QStringLiteral("en"), QStringLiteral("dd_mm_yyyy"),
                                     QStringLiteral("Europe/Madrid")),
              lines);
  }
}

// The instant is moved into the zone before its day is taken: 23:30 UTC is 00:30 the next day in
// Madrid but still 18:30 on 1 March in New York. An unknown format falls back to year first, a
// bare date works without a zone, and unreadable text gives an empty string.
TEST(CashierMemberIdentityTest, ExpiryDatesAreTheRestaurantsDayInItsFormat) {
  const struct {
    const char* text;
    const char* format;
    const char* zone;
    const char* shown;
  } cases[] = {
      {"2026-03-01T23:30:00Z", "dd_mm_yyyy", "Europe/Madrid", "02/03/2026"},
      {"2026-03-01T23:30:00Z", "mm_dd_yyyy", "America/New_York", "03/01/2026"},
      {"2026-03-02T01:00:00+05:00", "yyyy_mm_dd", "UTC", "2026-03-01"},
      {" 2026-03-01T10:00:00Z ", "other", "UTC", "2026-03-01"},
      {"2026-03-01", "", "", "2026-03-01"},
      {"2026/03/01", "dd_mm_yyyy", "UTC", ""},
      {"", "dd_mm_yyyy", "UTC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatCashierCouponExpiry(u8(c.text), u8(c.format), u8(c.zone)), u8(c.shown));
  }
}

// The start is inclusive and the end exclusive: at exactly 12:00:00 a coupon starting then is
// usable and one expiring then is not. The flag must be the JSON boolean true, so "true" and 1
// fail. Status is trimmed but case-sensitive. A blank or null limit does not restrict, whereas an
// unreadable one makes the coupon unusable, even the compact form of a later day.
TEST(CashierMemberIdentityTest, ACouponIsUsableOnlyWhileAllItsRulesHold) {
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  const struct {
    const char* map;
    bool usable;
  } cases[] = {
      {R"({"eligible":true,"status":"issued"})", true},
      {R"({"eligible":true,"status":" claimed "})", true},
      {R"({"eligible":true,"status":"Issued"})", false},
      {R"({"eligible":true,"status":"redeemed"})", false},
      {R"({"eligible":"true","status":"issued"})", false},
      {R"({"eligible":1,"status":"issued"})", false},
      {R"({"status":"issued"})", false},
      {R"({"eligible":false,"status":"issued"})", false},
      {R"({"eligible":true,"status":"issued","starts_at":"2026-03-01T12:00:00Z"})", true},
      {R"({"eligible":true,"status":"issued","starts_at":"2026-03-01T12:00:00.001Z"})", false},
      {R"({"eligible":true,"status":"issued","starts_at":"2026-03-01T13:00:00+01:00"})", true},
      {R"({"eligible":true,"status":"issued","starts_at":"soon"})", false},
      {R"({"eligible":true,"status":"issued","starts_at":"  "})", true},
      {R"({"eligible":true,"status":"issued","expires_at":"2026-03-01T12:00:00Z"})", false},
      {R"({"eligible":true,"status":"issued","expires_at":"2026-03-01T12:00:00.001Z"})", true},
      {R"({"eligible":true,"status":"issued","expires_at":"2026-03-01T11:59:59Z"})", false},
      {R"({"eligible":true,"status":"issued","expires_at":"20260302T000000Z"})", false},
      {R"({"eligible":true,"status":"issued","expires_at":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    EXPECT_EQ(cashierCouponIsUsableNow(Json::parse(c.map), now), c.usable);
  }
  // An answer that is not an object gives false instead of throwing.
  EXPECT_FALSE(cashierCouponIsUsableNow(Json::array()));
  // Without an instant the clock decides.
  EXPECT_TRUE(cashierCouponIsUsableNow(
      Json::parse(R"({"eligible":true,"status":"issued","expires_at":"2999-01-01"})")));
  // The two dates lie centuries and decades away from each other's side of the clock, so neither
  // result hangs on the day or zone of the run.
  EXPECT_FALSE(cashierCouponIsUsableNow(
      Json::parse(R"({"eligible":true,"status":"issued","expires_at":"2000-01-01"})")));
}

// A stock tier code is never shown raw: it reads in the cashier's language, in any case and
// with blanks around it; a restaurant's own tier keeps its name.
TEST(CashierMemberTier, StockTiersReadInTheLanguage) {
  struct Case {
    const char* lang;
    const char* code;
    const char* shown;
  };
  // Only known codes are translated: "tier_x" looks like a code but comes back unchanged in
  // Chinese too. A blank code gives an empty name.
  const Case cases[] = {{"en", "gold", "Gold"},        {"zh-CN", " GOLD ", "金卡"},
                        {"es", "silver", "Plata"},     {"zh-TW", "platinum", "白金卡"},
                        {"fr", "bronze", "Bronze"},    {"en", "Amigos VIP", "Amigos VIP"},
                        {"zh-CN", "tier_x", "tier_x"}, {"en", "  ", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(cashierMemberTierName(QString::fromLatin1(c.lang), QString::fromUtf8(c.code)),
              QString::fromUtf8(c.shown))
        << c.lang << " " << c.code;
}

}  // namespace
}  // namespace pos
