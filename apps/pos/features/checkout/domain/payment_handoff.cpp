/*
 * Checks the access token, page address and expiry of a hand-off and builds a grant only when all
 * of them pass. The page is checked while it is still bare, because the token is then added as its
 * fragment and the page check refuses any fragment.
 */
#include "apps/pos/features/checkout/domain/payment_handoff.h"

#include <QRegularExpression>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

// 43 characters of 6 bits hold 258 bits, two more than 32 bytes need, so the last character is
// limited to the 16 whose low two bits are zero.
const QRegularExpression& tokenPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]")));
  return pattern;
}

const QRegularExpression& domainLabel() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?")));
  return pattern;
}

// Narrower than a domain label: at least 3 characters, at most 63, with no hyphen at either end.
const QRegularExpression& pageLabel() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]")));
  return pattern;
}

// Whether the text carries a zone: "Z" or an offset after the time.
bool hasZone(const QString& text) {
  static const QRegularExpression zone(QStringLiteral("(?:[Zz]|[+-][0-9]{2}:?[0-9]{2})\\z"));
  // The search starts at the "T", so hyphens of the date cannot pass for an offset, and text
  // without a time has no zone.
  const qsizetype time = text.indexOf(QLatin1Char('T'));
  return time > 0 && zone.match(text.mid(time)).hasMatch();
}

}  // namespace

bool validCheckoutToken(const QString& text) { return tokenPattern().match(text).hasMatch(); }

bool validCheckoutPage(const QUrl& address, const QString& webDomain) {
  // A single name such as "localhost" is refused here; empty labels, as in "a..b", fail the
  // pattern below.
  if (!webDomain.contains(QLatin1Char('.'))) return false;
  for (const QString& label : webDomain.split(QLatin1Char('.')))
    if (!domainLabel().match(label).hasMatch()) return false;
  if (!address.isValid() || address.scheme() != QLatin1String("https")) return false;
  // port(443) returns 443 when the address names no port, so a missing port and an explicit 443
  // both pass.
  if (address.port(443) != 443 || !address.userInfo().isEmpty() || address.hasQuery() ||
      address.hasFragment())
    return false;
  if (address.path(QUrl::FullyEncoded) != QLatin1String("/payment-checkout")) return false;
  // The host as parsed: lower case, and in its ASCII (punycode) form.
  const QString host = QString::fromLatin1(QUrl::toAce(address.host()));
  // The leading dot forces a label boundary: "myshop.test" does not count as lying under
  // "shop.test".
  const QString suffix = QLatin1Char('.') + webDomain;
  if (!host.endsWith(suffix)) return false;
  // The pattern has no dot, so what stands before the suffix is exactly one label and deeper
  // sub-domains fail.
  return pageLabel().match(host.left(host.size() - suffix.size())).hasMatch();
}

PaymentHandoffGrant PaymentHandoffGrant::fromFields(const QString& accessToken,
                                                    const QString& pageAddress,
                                                    const QString& expiresAt,
                                                    const QString& webDomain) {
  if (!validCheckoutToken(accessToken))
    throw PosFormatError(QStringLiteral("Invalid checkout grant"));
  const QUrl page(pageAddress, QUrl::StrictMode);
  const std::optional<QDateTime> expiry = posParseIso8601(expiresAt);
  if (!validCheckoutPage(page, webDomain) || !expiry || !hasZone(expiresAt))
    throw PosFormatError(QStringLiteral("Invalid checkout destination"));
  PaymentHandoffGrant grant;
  grant.checkoutPage = page;
  // A fragment is not part of an HTTP request, so loading the page does not send the token in the
  // address.
  grant.checkoutPage.setFragment(accessToken);
  grant.expiresAt = expiry->toUTC();
  return grant;
}

}  // namespace pos
