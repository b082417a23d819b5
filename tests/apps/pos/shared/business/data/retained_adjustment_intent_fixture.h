// The retained intent of a prepaid consumption adjustment as the adjustments' reader hands it
// back, over the core double's snapshot and plan of its order fixture (one paella of EUR 29.00
// taken back), for the business tests that script that reader.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"

namespace pos::test {

// The stored intent of a reduction planned by the core double over its own order, with `refunds`
// cash refunds; under `version` 2 several advances are refunded.
inline OriginalPrepaidConsumptionAdjustmentIntent retainedAdjustmentIntent(
    const LocalFiscalScope& scope, int refunds, int version = 1,
    const Json& advances = Json::array({adjustmentFullAdvance()}), qint64 sequenceUpper = 41) {
  AdjustmentFixture fixture;
  Json snapshotRequest = fixture.request(advances);
  Json& voidCommand = snapshotRequest["mutation"]["command"];
  voidCommand["operation_key"] = adjustmentUlid('A', 1);
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(snapshotRequest);
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
  const std::string snapshotJson = fiscalUtf8(snapshot.encode());
  const Json planValues = readFiscalJson(plan.encoded());
  Json commands = Json::array();
  for (int i = 1; i <= refunds; ++i) {
    commands.push_back(Json{{"operation_key", adjustmentUlid('K', i)},
                            {"refund_no", adjustmentUlid('N', i)},
                            {"fiscal_operation_key", adjustmentUlid('F', i)}});
  }
  const Json request{{"version", version},
                     {"adjustment_operation_key", adjustmentUlid('A', 1)},
                     {"source_order_operation_key", kOrdersCreateKey},
                     {"order_no", "O-1"},
                     {"bill_no", "B-1"},
                     {"shift_no", "S-1"},
                     {"source_sequence_upper", sequenceUpper},
                     {"expected_order_version", 1},
                     {"expected_bill_version", 1 + advances.size()},
                     {"expected_content_revision", 1},
                     {"expected_content_sha256", fiscalUtf8(fixture.created)},
                     {"void_lines", voidCommand.at("void_lines")},
                     {"reason", voidCommand.at("reason")},
                     {"refund_commands", commands},
                     {"source_fingerprint", fiscalUtf8(fiscalSha256Hex(snapshotJson))}};
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(scope.toJson()))},
                     {"type", "order.prepaid_consumption_adjustment"},
                     {"request", request}};
  const Json intent{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", "S001"},
      {"occurred_at_utc", voidCommand.at("occurred_at_utc")},
      {"authorization_fingerprint", planValues.at("mutation").at("authorization_fingerprint")},
      {"offline_authorization",
       {{"envelope", fiscalUtf8(fixture.order.envelope())},
        {"nonce", kWorkedNonce},
        {"staff_no", "S001"}}},
      {"request_json", fiscalCanonicalJsonUtf8(request, 8388608)},
      {"request_fingerprint", fiscalUtf8(fiscalSnapshotFingerprint(control))}};
  const Json outer{{"version", 1},
                   {"intent_json", fiscalCanonicalJsonUtf8(intent, 8388608)},
                   {"snapshot_json", snapshotJson},
                   {"plan_json", fiscalUtf8(plan.encoded())}};
  return OriginalPrepaidConsumptionAdjustmentIntent::fromJson(outer, scope);
}

}  // namespace pos::test
