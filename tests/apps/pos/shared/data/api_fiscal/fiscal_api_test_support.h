// Shared by the fiscal API tests: the double over TLS on 127.0.0.1 and clients that trust its
// authority through their test options.
#pragma once

#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"

namespace pos::test {

class TlsDoubleFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }

  PosApiClientOptions trusting() const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    options.testCaCertificates = {service.caCertificate()};
    return options;
  }

  PosApiClient client(PosApiClientOptions options) const {
    return PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), std::move(options));
  }
  PosApiClient client() const { return client(trusting()); }

  PosServiceDouble service;
};

}  // namespace pos::test
