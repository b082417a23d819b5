// Shared by the fiscal API tests: the double over TLS on 127.0.0.1 and clients that trust its
// authority through their test options.
#pragma once

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"
#include "apps/pos/shared/format/pos_json.h"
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

// The accepted answer of a cloud fiscal create call as a record, for the tests that treat every
// route's answer alike.
inline PosApiTask cloudFiscalRecord(PosCloudFiscalCreateTask task) {
  const POSCloudFiscalCreateResult result = co_await std::move(task);
  co_return readFiscalJson(result.encoded());
}

// The signed-in cashier of the double's terminal, at this origin.
inline POSCloudFiscalCreateScope cloudFiscalScope(const QString& origin) {
  return POSCloudFiscalCreateScope(origin, PosServiceDouble::kRestaurantId,
                                   PosServiceDouble::kTerminalId,
                                   QString::fromLatin1(PosServiceDouble::kStaffNo));
}

// The least replacement receipt the routes answer for an operation uploaded bare (no business
// payload the service could build its receipt from).
inline QByteArray bareReplacementReceipt(const QString& localOperationId) {
  return QByteArray::fromStdString(posCompactJson(nlohmann::ordered_json{
      {"status", "accepted"}, {"local_operation_id", localOperationId.toStdString()}}));
}

}  // namespace pos::test
