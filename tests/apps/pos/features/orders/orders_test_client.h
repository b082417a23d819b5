// A client of the service double for the orders tests: the double's terminal, the given staff
// session, short timeouts and a fresh key for every call.
#pragma once

#include <chrono>
#include <memory>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline std::shared_ptr<const PosApiClient> ordersTestClient(const PosServiceDouble& service,
                                                            const QString& staffToken) {
  PosApiClientOptions options;
  options.connectTimeout = std::chrono::milliseconds(3000);
  options.receiveTimeout = std::chrono::milliseconds(3000);
  options.keyFactory = [](const QString& operation) {
    static int made = 0;
    return QStringLiteral("pos-%1-k%2").arg(operation).arg(++made);
  };
  return std::make_shared<const PosApiClient>(
      PosApiClient::forBaseUrl(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                               PosServiceDouble::kTerminalToken, staffToken, options));
}

}  // namespace pos::test
