// A prepayment rounding's retained intent and its control row, written as a preparing operation
// would leave them (nothing in the product writes either): the request from a real rounding plan
// or from stated figures, the stored intent over it, and the row in the local queue table.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"

namespace pos::test {

inline const QString kRoundingOperationKey = QStringLiteral("01JAQZ0000000000000000RAP1");
inline const QString kRoundingFiscalKey = QStringLiteral("01JAQZ0000000000000000RFX1");

// A request of stated figures for the order `orderNo`: every identity a valid reference, every
// digest 64 hexadecimal digits. A restore reads it; only a verification rebuilds it.
inline nlohmann::ordered_json statedRoundingRequest(
    const std::string& orderNo = "O-1", const QString& operationKey = kRoundingOperationKey,
    const QString& fiscalKey = kRoundingFiscalKey) {
  return nlohmann::ordered_json{
      {"version", 1},
      {"operation_key", fiscalUtf8(operationKey)},
      {"fiscal_operation_key", fiscalUtf8(fiscalKey)},
      {"source_order_operation_key", "op-create-" + orderNo},
      {"source_content_sha256", std::string(64, 'a')},
      {"completion_operation_key", "op-complete-" + orderNo},
      {"order_no", orderNo},
      {"bill_no", "B" + orderNo.substr(1)},
      {"shift_no", "S-1"},
      {"expected_version", 1},
      {"expected_bill_version", 2},
      {"source_fingerprint", std::string(64, 'b')},
      {"quote_fingerprint", std::string(64, 'c')},
      {"advance_operation_keys", nlohmann::ordered_json::array({"op-adv-1"})},
      {"reason_code", "other"},
      {"currency", "EUR"},
      {"kind", "prepayment_rounding_adjustment"}};
}

// The stored intent over a request, prepared by the grant's employee under its authorization.
inline nlohmann::ordered_json roundingIntentJson(const LocalFiscalScope& scope,
                                                 const FiscalTestGrant& grant,
                                                 const nlohmann::ordered_json& request,
                                                 const std::string& preparedAt) {
  const OriginalPrepaymentRoundingIntentRequest decoded =
      OriginalPrepaymentRoundingIntentRequest::fromJson(request);
  return nlohmann::ordered_json{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", grant.staffNo},
      {"request_json", fiscalUtf8(decoded.encode())},
      {"request_fingerprint", fiscalUtf8(decoded.controlFingerprint(scope))},
      {"prepared_at_utc", preparedAt},
      {"authorization_no", grant.authorization.authorizationNo},
      {"authorization_fingerprint", grant.authorization.fingerprint}};
}

// The whole seconds of a UTC text.
inline qint64 roundingSecond(const std::string& instant) {
  const std::optional<FiscalInstant> at = readFiscalReceiptInstant(fiscalText(instant));
  return at->microsecondsSinceEpoch() / 1000000;
}

// The control row of an intent, every column as the row must hold it; `appliedSecond` for a
// "succeeded" row.
inline OriginalFinalControlRow roundingControlRow(const LocalFiscalScope& scope,
                                                  const LocalPrepaymentRoundingIntent& intent,
                                                  std::optional<qint64> appliedSecond = {}) {
  const OriginalPrepaymentRoundingIntentRequest request = intent.request();
  const qint64 prepared = roundingSecond(intent.values().at("prepared_at_utc").get<std::string>());
  OriginalFinalControlRow row;
  row.queueType = QString::fromLatin1(kPosPrepaymentRoundingControl);
  row.status = appliedSecond ? QStringLiteral("succeeded") : QStringLiteral("uncertain");
  row.dedupeKey =
      OriginalPrepaymentRoundingIntents::roundingIntentDedupe(scope, request.operationKey());
  row.entityType = QStringLiteral("local_order");
  row.entityId =
      OriginalCashFinalPrepaymentIntents::cashFinalIntentEntity(scope, request.orderNo());
  row.eventId = qint64{0};
  row.payloadJson = intent.encode();
  row.priority = qint64{0};
  row.attempts = qint64{0};
  row.lastError = QString();
  row.availableAt = prepared;
  row.createdAt = prepared;
  row.updatedAt = appliedSecond.value_or(prepared);
  return row;
}

// The row written into the world's queue table.
inline void insertRoundingControl(FiscalRepositoryWorld& world,
                                  const OriginalFinalControlRow& row) {
  world.sql(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                           "entity_type, entity_id, event_id, payload_json, priority, attempts, "
                           "last_error, available_at, created_at, updated_at) VALUES (?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {row.queueType, row.status, row.dedupeKey, row.entityType, row.entityId, row.eventId,
             row.payloadJson, row.priority, row.attempts, row.lastError, row.availableAt,
             row.createdAt, row.updatedAt});
}

}  // namespace pos::test
