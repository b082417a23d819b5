// A client of the service double's terminal and staff session for the queue processors, each
// call keyed "fresh-<operation>".
#pragma once

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

inline PosApiClient freshKeyClient(const PosServiceDouble& service) {
  PosApiClientOptions options;
  options.keyFactory = [](const QString& op) { return QStringLiteral("fresh-") + op; };
  return PosApiClient::forBaseUrl(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                                  PosServiceDouble::kTerminalToken,
                                  PosServiceDouble::kStaffSessionToken, options);
}

}  // namespace pos::test
