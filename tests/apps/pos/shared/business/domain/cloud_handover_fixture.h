// Cloud handover receipts as the service writes them for one business seal: the seal, each
// stage's receipt object in the service's key order, and the envelope of a receipt text.
#pragma once

#include <QCryptographicHash>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"

namespace pos::test {

inline const std::string kHandoverAuthorization = "01JAQZ0000000000000000A7H1";
inline const std::string kHandoverNo = "01JB00000000000000000HAND1";
inline const std::string kEarlierHandoverNo = "01JB00000000000000000HAND0";

// The lower-case hex SHA-256 of some bytes, taken without the product's helpers.
inline std::string handoverSha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The seal of `authorizationNo` over `operations` business operations and `records` records.
inline OfflineBusinessSealCommand handoverSeal(
    const LocalFiscalScope& scope = originalScope(),
    const std::string& authorizationNo = kHandoverAuthorization, qint64 operations = 4,
    qint64 records = 2) {
  Json seal = Json::object();
  seal["final_fiscal_hash"] = records == 0 ? std::string() : repeated("AB", 32);
  seal["final_fiscal_sequence"] = records;
  seal["final_operation_sequence"] = operations;
  seal["installation_generation"] = scope.installationGeneration().toStdString();
  seal["operations_sha256"] = repeated("5e", 32);
  return OfflineBusinessSealCommand::restore(scope, QString::fromStdString(authorizationNo),
                                             QString::fromStdString(seal.dump()));
}

struct HandoverReceiptFacts {
  int version = 3;
  std::string status = "prepared";
  std::string handoverNo = kHandoverNo;
  Json checkpoint = nullptr;  // versions 2 and 3
  std::string preparedAt = "2025-01-02T10:00:00.000Z";
  std::string acknowledgedAt = "2025-01-02T10:00:01.250Z";
  std::string releasedAt = "2025-01-02T10:00:02Z";
};

// The receipt of `facts` answering `seal`, in the service's key order.
inline Json handoverReceipt(const OfflineBusinessSealCommand& seal,
                            const HandoverReceiptFacts& facts = {}) {
  const Json sealed = seal.values();
  Json receipt = Json::object();
  receipt["contract"] = "offline-cloud-handover.v" + std::to_string(facts.version);
  receipt["version"] = facts.version;
  receipt["status"] = facts.status;
  receipt["handover_no"] = facts.handoverNo;
  receipt["authorization_no"] = seal.authorizationNo().toStdString();
  receipt["installation_no"] = seal.scope().installationNo().toStdString();
  receipt["installation_generation"] = seal.scope().installationGeneration().toStdString();
  for (const char* key : {"final_operation_sequence", "operations_sha256", "final_fiscal_sequence",
                          "final_fiscal_hash"}) {
    receipt[key] = sealed.at(key);
  }
  receipt["graph_sha256"] = repeated("6a", 32);
  receipt["participants_sha256"] = repeated("7b", 32);
  receipt["orders"] =
      Json::parse(R"([{"order_id":7,"order_no":"O012345678","expected_epoch":1},)"
                  R"({"order_id":9,"order_no":"01HZY8K3V5Q2M7N9P4R6S8T0VW","expected_epoch":3}])");
  receipt["prepared_at_utc"] = facts.preparedAt;
  if (facts.version > 1) {
    receipt["previous_checkpoint"] = facts.checkpoint;
    receipt["original_prefix_sha256"] = repeated("8c", 32);
  }
  if (facts.status != "prepared") receipt["acknowledged_at_utc"] = facts.acknowledgedAt;
  if (facts.status == "released") receipt["released_at_utc"] = facts.releasedAt;
  return receipt;
}

// {receipt_json, receipt_sha256} of a receipt text exactly as given.
inline Json handoverEnvelopeOf(const std::string& text) {
  Json envelope = Json::object();
  envelope["receipt_json"] = text;
  envelope["receipt_sha256"] = handoverSha256(text);
  return envelope;
}

// The envelope of a receipt written with white space, as a service may send it.
inline Json handoverEnvelope(const Json& receipt) { return handoverEnvelopeOf(receipt.dump(1)); }

inline OfflineCloudHandoverReceipt handoverReceiptOf(const OfflineBusinessSealCommand& seal,
                                                     const HandoverReceiptFacts& facts = {}) {
  return OfflineCloudHandoverReceipt::fromResponse(handoverEnvelope(handoverReceipt(seal, facts)));
}

}  // namespace pos::test
