// What a rounding row is, read from the row alone, and the request its facts must carry: the
// readers that only dispatch on a row's kind use these and read nothing else.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"

namespace pos {

bool OriginalPrepaymentRoundingApplications::isRoundingApplication(
    const POSBusinessOperation& row) {
  const nlohmann::ordered_json payload = readFiscalJson(row.payloadJson);
  if (row.operationType != QLatin1String("prepayment.apply") || !payload.is_object()) return false;
  const nlohmann::ordered_json facts = fiscalMemberOrNull(payload, "facts");
  return facts.is_object() && isFiscalTextMember(facts, "kind", "prepayment_rounding_adjustment");
}

nlohmann::ordered_json OriginalPrepaymentRoundingApplications::roundingApplicationRequest(
    const LocalPrepaymentRoundingIntent& intent) {
  nlohmann::ordered_json request = intent.request().values();
  request["control_payload_sha256"] = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(intent.encode())));
  return request;
}

}  // namespace pos
