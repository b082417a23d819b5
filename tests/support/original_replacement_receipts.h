// The service's acceptance of an issued local invoice replacement's sync command, built as the
// service builds it: from the frozen command, the terminal's journal row and its F3 record.
#pragma once

#include <string>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::test {

// `row` is the command's journal row; the F3 it issued is stored under `uploadNo`. The sale,
// its invoice and the employee are the row's own, as the service books them.
inline Json originalReplacementAnswer(SqlLocalFiscalRepository& fiscal,
                                      const LocalFiscalScope& scope,
                                      const POSBusinessOperation& row,
                                      const OriginalInvoiceReplacementSyncCommand& command,
                                      const std::string& uploadNo) {
  const Json values = command.values();
  const Json body = readFiscalJson(row.payloadJson);
  const Json& facts = body.at("facts");
  const Json& request = facts.at("command");
  const QString f3Key = command.fiscalOperationKey();
  const POSFiscalRecord f3 = awaitTask(fiscal.records().verifyOriginal(scope, f3Key));
  return Json{{"contract", "offline-original-fiscal-replacement.v1"},
              {"version", 1},
              {"status", "accepted"},
              {"scope", scope.toJson()},
              {"authorization_no", values.at("authorization_no")},
              {"operation_id", 41},
              {"local_operation_id", fiscalUtf8(f3Key)},
              {"operation_key", fiscalUtf8(row.operationKey)},
              {"operation_type", "fiscal.replace"},
              {"operation_sequence", row.operationSequence},
              {"payload_sha256", values.at("payload_sha256")},
              {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
              {"staff_no", fiscalUtf8(row.staffNo)},
              {"occurred_at_utc", body.at("occurred_at_utc")},
              {"payment_no", facts.at("payment_no")},
              {"original_cash_operation_key", request.at("original_cash_operation_key")},
              {"original_fiscal_operation_key", request.at("original_fiscal_operation_key")},
              {"replacement_fiscal_operation_key", fiscalUtf8(f3Key)},
              {"source_fingerprint", request.at("source_fingerprint")},
              {"source_fiscal_receipt", values.at("source_receipt")},
              {"fiscal_receipt",
               {{"version", 1},
                {"status", "ingested"},
                {"server_receipt_reference", "01JAQZ0000000000000000RC03"},
                {"upload_no", uploadNo},
                {"installation_no", fiscalUtf8(f3.installationNo)},
                {"operation_key", fiscalUtf8(f3Key)},
                {"record_sequence", f3.recordSequence},
                {"record_hash", fiscalUtf8(f3.recordHash)},
                {"content_fingerprint", fiscalUtf8(f3.contentFingerprint)},
                {"invoice_number", fiscalUtf8(f3.invoiceNumber)},
                {"ingested_at_utc", "2025-03-01T10:05:01.250Z"}}},
              {"receipt_reference", "01JAQZ0000000000000000RC04"},
              {"accepted_at_utc", "2025-03-01T10:05:02Z"}};
}

}  // namespace pos::test
