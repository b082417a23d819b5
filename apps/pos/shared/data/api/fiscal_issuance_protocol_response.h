// The issuance status of an installation together with the offline protocols the service
// confirmed for it.
#pragma once

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"

namespace pos {

struct FiscalIssuanceProtocolResponse {
  // The status body as a record.
  nlohmann::ordered_json statusRecord;
  // The selection that was asked for, every tag of it confirmed.
  FiscalOfflineProtocolSupportRef offlineProtocols;
};

}  // namespace pos
