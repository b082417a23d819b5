// How members and coupons from the service are shown: whole e-mail addresses and phone numbers
// never are, a long member number is shortened, and a coupon is offered only when it can be
// used now. "Character" is a code point throughout.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// The first two characters of the local part, "***@" and the domain; empty without a usable "@".
QString maskCashierMemberEmail(const QString& email);
// "••• ••• " and the last four ASCII digits (all of them when fewer); empty without a digit.
QString maskCashierMemberPhone(const QString& phone);

// A member's tier as the cashier reads it: a stock tier code ("gold") in the language, any
// other tier as the service names it, trimmed.
QString cashierMemberTierName(const QString& langCode, const QString& tierCode);

struct CashierMemberIdentityDisplay {
  QString memberNumber;
  QString displayName;
  QString email;
  QString phone;

  // Each field trimmed; a missing or null value is empty, any other its text.
  static CashierMemberIdentityDisplay fromMap(const nlohmann::ordered_json& member);

  QString maskedEmail() const { return maskCashierMemberEmail(email); }
  QString maskedPhone() const { return maskCashierMemberPhone(phone); }
  // The name, else the masked phone, the masked e-mail, the short member number.
  QString primaryLabel() const;
  // The member number line, then the masked phone and e-mail unless one is the label.
  QStringList secondaryIdentityLines(const QString& langCode) const;
};

struct CashierCouponIdentityDisplay {
  QString couponCode;  // "coupon_code", else "coupon_no"
  QString name;        // "promotion_name", else "default_name"
  QString promotionCode;
  QString expiresAt;

  static CashierCouponIdentityDisplay fromMap(const nlohmann::ordered_json& coupon);

  // "name · promotion code" (each when present, the code when it differs), else the coupon code.
  QString primaryLabel() const;
  // The coupon code line (only beside a name) and the expiry line, each when not empty.
  QStringList secondaryLines(const QString& langCode, const QString& dateFormat,
                             const QString& timeZone) const;
};

// The expiry's date in the restaurant's zone (IANA name) in the session's date format; empty
// when the text is empty or not an ISO 8601 date or date-time.
QString formatCashierCouponExpiry(const QString& expiresAt, const QString& dateFormat,
                                  const QString& timeZone);

// Eligible (the JSON boolean true), "issued" or "claimed", started by `now` and not yet expired;
// a start or expiry that does not parse makes the coupon unusable. Without `now`: the clock.
bool cashierCouponIsUsableNow(const nlohmann::ordered_json& coupon,
                              std::optional<QDateTime> now = std::nullopt);

}  // namespace pos
