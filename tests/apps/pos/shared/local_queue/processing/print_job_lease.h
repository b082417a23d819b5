// The service double leases a print job to the terminal over HTTP, as the
// print dispatcher's claim does.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Tests copy claimToken and claimGeneration into a completion report as claim_token and
// claim_generation. The payload comes from the claim's answer, not from the JSON the test passed
// in.
struct LeasedPrintJob {
  qint64 id = 0;
  qint64 claimGeneration = 0;
  QString claimToken;
  nlohmann::ordered_json payload;  // the job's task payload
};

// Adds one job and claims it in the same call, so on return the double holds it as claimed by
// executorInstanceId. Each call adds a new job with its own id, path and idempotency key.
inline LeasedPrintJob leasePrintJob(PosServiceDouble& service, const QByteArray& payloadJson,
                                    const QByteArray& executorInstanceId) {
  const qint64 id = service.addPrintJob(payloadJson);
  PosHttpRequest claim;
  claim.method = "POST";
  claim.path = QStringLiteral("/v2/pos/print-jobs/claim");
  claim.headers = {{"X-Terminal-Id", QByteArray::number(PosServiceDouble::kTerminalId)},
                   {"X-Terminal-Token", PosServiceDouble::kTerminalToken},
                   {"X-POS-Staff-Session-Token", PosServiceDouble::kStaffSessionToken},
                   {"Idempotency-Key", "print-claim-" + QByteArray::number(id)}};
  claim.jsonBody =
      R"({"executor_instance_id":")" + executorInstanceId + R"(","ready_printer_ids":[]})";
  const auto answer =
      awaitTask(PosHttpClient::create(service.baseUrl())->send(claim)).decodedJson().value();
  const nlohmann::ordered_json& item = answer["item"];
  // The claim request names no job, so this checks that the double handed out the one just added
  // and not another still waiting.
  EXPECT_EQ(item["id"], id);
  return {id, item["claim_generation"].get<qint64>(),
          QString::fromStdString(answer["claim_token"].get<std::string>()), item["payload"]};
}

}  // namespace pos::test
