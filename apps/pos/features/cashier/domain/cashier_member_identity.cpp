/*
 * Turns member and coupon JSON into short display texts and decides whether a coupon can be used
 * at a given instant. Values are read leniently through identityText: numbers become text, and
 * missing ones become empty strings that the label methods skip. The fromMap methods keep the
 * trimmed values unmasked; the labels are chosen later, and secondary lines drop a masked phone or
 * email that the primary label already shows.
 */
#include "apps/pos/features/cashier/domain/cashier_member_identity.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_benefits.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

QString identityText(const Json& map, std::string_view key) {
  if (!map.is_object()) return {};
  return posTrim(CashierJson::anyText(map, key).value_or(QString()));
}

// The second key is read only when the first is missing or null.
QString identityTextOr(const Json& map, std::string_view key, std::string_view fallback) {
  if (CashierJson::field(map, key)) return identityText(map, key);
  return identityText(map, fallback);
}

// Works on code points rather than UTF-16 units, so a character outside the basic plane is not cut
// in half.
QString codePointsOf(const QList<uint>& points, qsizetype from, qsizetype count) {
  const QList<uint> part = points.mid(from, count);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
}

std::optional<QDateTime> couponInstant(const Json& coupon, std::string_view key) {
  return posParseIso8601Extended(identityText(coupon, key));
}

}  // namespace

QString cashierMemberTierName(const QString& langCode, const QString& tierCode) {
  const QString code = posTrim(tierCode);
  const QString key = code.toLower();
  // Stock tiers match without regard to case: " Gold " is looked up as "member_tier.gold". Any
  // other code is returned trimmed but in its own case.
  for (const char* stock : {"bronze", "silver", "gold", "platinum", "diamond", "standard"})
    if (key == QLatin1String(stock)) return posT(langCode, QStringLiteral("member_tier.") + key);
  return code;
}

QString maskCashierMemberEmail(const QString& email) {
  const QList<uint> points = posTrim(email).toUcs4();
  // The last "@" separates the domain, since a quoted local part may contain one itself.
  const qsizetype at = points.lastIndexOf(uint('@'));
  // Covers a missing "@" (-1) as well as an empty local part or domain; each gives an empty text.
  if (at <= 0 || at == points.size() - 1) return {};
  // At most two characters of the local part are kept: "anna" becomes "an***@" followed by the
  // full domain.
  return codePointsOf(points, 0, std::min<qsizetype>(at, 2)) + QStringLiteral("***@") +
         codePointsOf(points, at + 1, points.size() - at - 1);
}

QString maskCashierMemberPhone(const QString& phone) {
  QString digits;
  // Only ASCII digits are kept, so spaces, "+" and brackets do not count towards the last four.
  for (const QChar c : posTrim(phone))
    if (c >= u'0' && c <= u'9') digits.append(c);
  if (digits.isEmpty()) return {};
  return QStringLiteral("••• ••• ") + digits.right(4);
}

CashierMemberIdentityDisplay CashierMemberIdentityDisplay::fromMap(const Json& member) {
  // Values are matched by position and share one type, so swapping two would still compile.
  return {identityText(member, "membership_no"), identityText(member, "display_name"),
          identityText(member, "email"), identityText(member, "phone")};
}

// Falls back from the name to the masked phone, then the masked email, then the short member
// number.
QString CashierMemberIdentityDisplay::primaryLabel() const {
  if (!displayName.isEmpty()) return displayName;
  if (const QString phoneMask = maskedPhone(); !phoneMask.isEmpty()) return phoneMask;
  if (const QString emailMask = maskedEmail(); !emailMask.isEmpty()) return emailMask;
  return shortCashierMemberNumber(memberNumber);
}

QStringList CashierMemberIdentityDisplay::secondaryIdentityLines(const QString& langCode) const {
  QStringList lines;
  const QString label = primaryLabel();
  if (const QString number = shortCashierMemberNumber(memberNumber); !number.isEmpty())
    lines.append(posT(langCode, "member.number_label") + u' ' + number);
  if (const QString phoneMask = maskedPhone(); !phoneMask.isEmpty() && phoneMask != label)
    lines.append(phoneMask);
  if (const QString emailMask = maskedEmail(); !emailMask.isEmpty() && emailMask != label)
    lines.append(emailMask);
  return lines;
}

// The expiry stays text here and is parsed only when needed, so an unreadable time does not keep
// the coupon from being shown.
CashierCouponIdentityDisplay CashierCouponIdentityDisplay::fromMap(const Json& coupon) {
  return {identityTextOr(coupon, "coupon_code", "coupon_no"),
          identityTextOr(coupon, "promotion_name", "default_name"),
          identityText(coupon, "promotion_code"), identityText(coupon, "expires_at")};
}

// A name "Lunch" with promotion code "L10" gives "Lunch · L10"; a promotion code equal to the name
// appears once. The coupon code serves only when both are empty.
QString CashierCouponIdentityDisplay::primaryLabel() const {
  QStringList parts;
  if (!name.isEmpty()) parts.append(name);
  if (!promotionCode.isEmpty() && promotionCode != name) parts.append(promotionCode);
  return parts.isEmpty() ? couponCode : parts.join(QStringLiteral(" · "));
}

QStringList CashierCouponIdentityDisplay::secondaryLines(const QString& langCode,
                                                         const QString& dateFormat,
                                                         const QString& timeZone) const {
  QStringList lines;
  if (!name.isEmpty() && !couponCode.isEmpty())
    lines.append(posT(langCode, "member.coupon_code_label") + u' ' + couponCode);
  if (const QString expiry = formatCashierCouponExpiry(expiresAt, dateFormat, timeZone);
      !expiry.isEmpty())
    lines.append(posT(langCode, "member.coupon_expires", {{"date", expiry}}));
  return lines;
}

QString formatCashierCouponExpiry(const QString& expiresAt, const QString& dateFormat,
                                  const QString& timeZone) {
  const std::optional<QDateTime> instant = posParseIso8601Extended(posTrim(expiresAt));
  if (!instant) return {};
  // The time zone goes with the instant because near midnight the calendar date depends on it.
  return PosTimeFormatter::date(*instant, {timeZone, dateFormat, QStringLiteral("hour_24")});
}

// Refuses unless each condition is met: `eligible` must be the literal true, and the status
// exactly "issued" or "claimed". The caller may pass `now` to test a fixed moment; otherwise the
// system clock is used.
bool cashierCouponIsUsableNow(const Json& coupon, std::optional<QDateTime> now) {
  if (!coupon.is_object()) return false;
  const Json* eligible = CashierJson::field(coupon, "eligible");
  if (!eligible || !eligible->is_boolean() || !eligible->get<bool>()) return false;
  const QString status = identityText(coupon, "status");
  if (status != QLatin1String("issued") && status != QLatin1String("claimed")) return false;
  const QDateTime at = (now ? *now : QDateTime::currentDateTimeUtc()).toUTC();
  // No start time means no lower limit, but one that is present and cannot be parsed refuses the
  // coupon. The same holds for the expiry below.
  if (!identityText(coupon, "starts_at").isEmpty()) {
    const std::optional<QDateTime> starts = couponInstant(coupon, "starts_at");
    // The start is inclusive and the expiry exclusive: a coupon valid from 10:00 to 12:00 is
    // usable at exactly 10:00 and no longer at 12:00.
    if (!starts || starts->toUTC() > at) return false;
  }
  if (identityText(coupon, "expires_at").isEmpty()) return true;
  const std::optional<QDateTime> expires = couponInstant(coupon, "expires_at");
  return expires && expires->toUTC() > at;
}

}  // namespace pos
