// The checkout page and access token checks of the payment hand-off, and reading its grant.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "apps/pos/features/checkout/domain/payment_handoff.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

const QString kDomain = QStringLiteral("quorvane.com");
// 43 base64url characters carry 258 bits, two more than 32 bytes need, so the last character must
// end in two zero bits. E is value 4, binary 000100, and fits.
const QString kToken = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE");  // 43, ends E

// Each refused row breaks one part of the address: scheme, user, port, host, path, query or
// fragment. An empty query or fragment counts as present, so a bare ? or # is refused too. Port
// 443 passes because it is the https default.
TEST(PaymentHandoffPageTest, OnlyOneLabelSubDomainPagesOfTheWebDomain) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"https://pay.quorvane.com/payment-checkout", true},
      {"https://PAY.Quorvane.com/payment-checkout", true},  // hosts are read in lower case
      {"https://pay.quorvane.com:443/payment-checkout", true},
      {"https://abc.quorvane.com/payment-checkout", true},
      {"https://pay.quorvane.com.evil.com/payment-checkout", false},
      {"https://payquorvane.com/payment-checkout", false},
      {"http://pay.quorvane.com/payment-checkout", false},
      {"https://pay.quorvane.com:8443/payment-checkout", false},
      {"https://pay.quorvane.com/payment-checkout?", false},
      {"https://pay.quorvane.com/payment-checkout?a=1", false},
      {"https://pay.quorvane.com/payment-checkout#", false},
      {"https://user@pay.quorvane.com/payment-checkout", false},
      {"https://pay.quorvane.com/payment-checkout/", false},
      {"https://a.pay.quorvane.com/payment-checkout", false},
      {"https://ab.quorvane.com/payment-checkout", false},
      {"https://-ab.quorvane.com/payment-checkout", false},
      {"https://xn--bcher-kva.quorvane.com/payment-checkout", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validCheckoutPage(QUrl(QString::fromLatin1(c.address)), kDomain), c.accepted)
        << c.address;
  // The sub-domain label may have 3 to 63 characters: abc passes and ab fails above, 63 letters
  // pass here and 64 fail.
  const QString longest = QString(63, QLatin1Char('a'));
  EXPECT_TRUE(
      validCheckoutPage(QUrl("https://" + longest + ".quorvane.com/payment-checkout"), kDomain));
  EXPECT_FALSE(
      validCheckoutPage(QUrl("https://" + longest + "a.quorvane.com/payment-checkout"), kDomain));
  // A domain without a dot, or with a bad label, accepts nothing.
  for (const char* domain : {"com", "quorvane..com", "-q.com", ""})
    EXPECT_FALSE(validCheckoutPage(QUrl("https://pay.quorvane.com/payment-checkout"),
                                   QString::fromLatin1(domain)))
        << domain;
}

TEST(PaymentHandoffTokenTest, ExactlyTheUnpaddedFormOf32Bytes) {
  EXPECT_TRUE(validCheckoutToken(kToken));
  // B is value 1, binary 000001. A lenient decoder would drop the set bit and read the same bytes
  // as for A, so one token would have several spellings.
  EXPECT_FALSE(validCheckoutToken(kToken.chopped(1) + "B"));  // low bits left set
  EXPECT_FALSE(validCheckoutToken(kToken.chopped(1)));
  EXPECT_FALSE(validCheckoutToken(kToken + "A"));
  // Still 43 characters long, so the padding sign is refused here and not the length.
  EXPECT_FALSE(validCheckoutToken(kToken.chopped(1) + "="));
}

TEST(PaymentHandoffGrantTest, ReadsTheGrantOrRefusesIt) {
  const QString page = QStringLiteral("https://pay.quorvane.com/payment-checkout");
  const PaymentHandoffGrant grant =
      PaymentHandoffGrant::fromFields(kToken, page, "2030-01-01T10:00:00+02:00", kDomain);
  // The token goes into the fragment, which browsers do not send with the request.
  EXPECT_EQ(grant.checkoutPage.toString(), page + "#" + kToken);
  // 10:00 at +02:00 is 08:00 UTC; the row below writes the same moment with Z.
  EXPECT_EQ(grant.expiresAt, QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC));
  EXPECT_EQ(
      PaymentHandoffGrant::fromFields(kToken, page, "2030-01-01T08:00:00Z", kDomain).expiresAt,
      grant.expiresAt);
  // Gives the message of the refusal, or an empty text when the grant is accepted. Another type of
  // exception is not caught and fails the test.
  const auto message = [&](const QString& token, const QString& address, const QString& expiry) {
    try {
      PaymentHandoffGrant::fromFields(token, address, expiry, kDomain);
    } catch (const PosFormatError& error) {
      return QString::fromUtf8(error.what());
    }
    return QString();
  };
  EXPECT_EQ(message("short", page, "2030-01-01T08:00:00Z"), "Invalid checkout grant");
  EXPECT_EQ(message(kToken, "https://pay.evil.com/payment-checkout", "2030-01-01T08:00:00Z"),
            "Invalid checkout destination");
  // Without an offset the moment would depend on the local time zone, so the expiry is refused.
  EXPECT_EQ(message(kToken, page, "2030-01-01T08:00:00"), "Invalid checkout destination");
  EXPECT_EQ(message(kToken, page, "2030-01-01T08:00:00Z\n"), "Invalid checkout destination");
}

}  // namespace
}  // namespace pos
