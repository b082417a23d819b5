// The checkout page a pending online payment is handed to: the address checks that keep it on
// the service's own web domain, and the short-lived grant the service gives for it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

namespace pos {

// 43 base64url characters whose last one leaves the unused bits zero: 32 bytes unpadded.
bool validCheckoutToken(const QString& text);
// An https page "/payment-checkout" on port 443 of a one-label sub-domain of `webDomain`, with
// no user, query or fragment. A domain that is not a dotted list of valid labels accepts none.
bool validCheckoutPage(const QUrl& address, const QString& webDomain);

// One hand-off's keys, kept for every retry until its grant expires.
struct PaymentHandoffAttempt {
  QString idempotencyKey;
  QString exchangeKey;  // never kept beyond the attempt
};

struct PaymentHandoffGrant {
  QUrl checkoutPage;    // the page with the access token as its fragment
  QDateTime expiresAt;  // UTC

  // Throws PosFormatError "Invalid checkout grant" or "Invalid checkout destination".
  static PaymentHandoffGrant fromFields(const QString& accessToken, const QString& pageAddress,
                                        const QString& expiresAt, const QString& webDomain);
  bool operator==(const PaymentHandoffGrant&) const = default;
};

// The web domain compiled into this build.
QString posCompiledWebDomain();

}  // namespace pos
