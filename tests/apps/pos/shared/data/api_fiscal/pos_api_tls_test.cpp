// The double over TLS: a client that trusts its authority talks to it, one that does not fails
// the handshake and sends nothing.
#include <QSslSocket>

#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"

namespace pos::test {
namespace {

using TlsDouble = TlsDoubleFixture;

TEST_F(TlsDouble, AnswersAClientThatTrustsItsAuthority) {
  ASSERT_TRUE(QSslSocket::supportsSsl());
  EXPECT_TRUE(service.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
  const auto methods = run(client().listPaymentMethods());
  EXPECT_FALSE(methods.empty());
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.lastRequest().path, QStringLiteral("/v2/pos/payment-methods"));
}

TEST_F(TlsDouble, FailsTheHandshakeWithoutTheAuthority) {
  PosApiClientOptions options = trusting();
  options.testCaCertificates.clear();
  const PosApiException failure = apiFailure([&] { return client(options).listPaymentMethods(); });
  EXPECT_EQ(failure.statusCode(), 0);
  EXPECT_NE(failure.transportFailure(), PosTransportFailure::none);
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(TlsDouble, EachDoubleMakesItsOwnAuthority) {
  PosServiceDouble other;
  ASSERT_NE(other.listenTls(0), 0);
  EXPECT_NE(other.caCertificate(), service.caCertificate());
  // Trusting this double's authority is no trust in the other's leaf.
  const PosApiClient stranger = PosApiClient::forBaseUrl(
      other.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
      QString::fromLatin1(PosServiceDouble::kTerminalToken), QString(), trusting());
  const PosApiException failure = apiFailure([&] { return stranger.listPaymentMethods(); });
  EXPECT_EQ(failure.statusCode(), 0);
  EXPECT_TRUE(other.requests().isEmpty());
}

}  // namespace
}  // namespace pos::test
