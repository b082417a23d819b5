// The service's receipt of a final settlement, built as the service builds it: every field from
// the command, the intent, the journal row and the payment; on the cash branch its invoice named
// by the ingestion answer.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {

// Gives 64 lowercase hexadecimal digits for any input, empty input included.
inline QString syncSha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline constexpr const char* kFinalSyncReceiptReference = "01JAQZ0000000000000000RC0F";

// The service's answer to a settlement's command, naming its order `orderId`, shift `shiftId` and
// employee `staffNo`; `change` edits it first.
inline Json originalFinalPrepaymentAnswer(SqlLocalFiscalRepository& fiscal,
                                          const LocalFiscalScope& scope,
                                          const OriginalCashFinalPrepaymentApplication& application,
                                          const OriginalCashFinalPrepaymentSyncCommand& command,
                                          qint64 orderId, qint64 shiftId, const char* staffNo,
                                          const TestFunction<void(Json&)>& change = {}) {
  const Json built = command.values();
  // The request supplies the order and payment identities, the command the envelope it was sent
  // with, and the facts the digests of the completion and the control.
  const Json request = application.intent().request().values();
  // This is a copy, unlike a reference, which would point into the parsed JSON after it is gone.
  const Json facts = readFiscalJson(application.operation().payloadJson).at("facts");
  // The money fields start as those of a settlement without payment: null ids and receipts, zero
  // amounts. Just one of fiscal_receipt and zero_completion is replaced below.
  Json answer{
      {"contract", "offline-original-cash-final-prepayment.v1"},
      {"version", 1},
      {"status", "accepted"},
      {"scope", built.at("scope")},
      {"authorization_no", built.at("authorization_no")},
      {"operation_id", 61},
      {"local_operation_id", built.at("operation").at("local_operation_id")},
      {"operation_key", built.at("operation_key")},
      {"operation_type", built.at("operation_type")},
      {"operation_sequence", built.at("operation_sequence")},
      {"payload_sha256", built.at("payload_sha256")},
      {"request_fingerprint", built.at("request_fingerprint")},
      {"staff_no", staffNo},
      {"occurred_at_utc", built.at("batch_body").at("client_started_at")},
      {"order_id", orderId},
      {"shift_id", shiftId},
      {"currency", "EUR"},
      {"completion_payload_sha256", facts.at("final_consumption").at("completion_payload_sha256")},
      {"control_payload_sha256", facts.at("control_payload_sha256")},
      {"payment_id", nullptr},
      {"tip_minor", 0},
      {"tendered_minor", 0},
      {"change_minor", 0},
      {"fiscal_receipt", nullptr},
      {"zero_completion", nullptr},
      {"receipt_reference", "01J000000000000000000RCPT2"},
      {"accepted_at_utc", "2025-03-01T10:00:05Z"}};
  // These ten fields keep the request's names and values on both branches; at() throws if the
  // request lacks one.
  for (const char* key : {"order_no", "bill_no", "shift_no", "source_order_operation_key",
                          "source_content_sha256", "source_fingerprint", "completion_operation_key",
                          "quote_fingerprint", "amount_minor", "payment_no"}) {
    answer[key] = request.at(key);
  }
  // The presence of a payment alone selects the branch, not the amount in the request.
  if (const std::optional<POSBusinessPayment>& payment = application.payment()) {
    answer["payment_id"] = 81;
    answer["tip_minor"] = payment->tipMinor;
    answer["tendered_minor"] = payment->tenderedMinor;
    answer["change_minor"] = payment->changeMinor;
    // A settlement with a payment must also have its fiscal record, whose key finds the stored
    // original.
    answer["fiscal_receipt"] =
        originalCashRefundIngested(fiscal, scope, application.fiscalRecord()->operationKey,
                                   kOriginalUploadNo, kFinalSyncReceiptReference);
  } else {
    // Copied because the receipt's form of the completion differs from the one in the facts: the
    // basis snapshot is replaced by its digest.
    Json completion = facts.at("final_consumption").at("completion");
    // The snapshot has to be read before the erase below removes it.
    const QString basis = QString::fromStdString(completion.at("payment_basis_snapshot"));
    completion.erase("payment_basis_snapshot");
    // The digest covers the decoded bytes, not the Base64 text: for "e30=" it is taken over the
    // two bytes "{}".
    completion["payment_basis_sha256"] =
        syncSha256(QByteArray::fromBase64(basis.toLatin1())).toStdString();
    answer["zero_completion"] = completion;
  }
  // Runs after every field is set, so nothing overwrites an edit; the default, an empty function,
  // tests false and is skipped.
  if (change) change(answer);
  return answer;
}

}  // namespace pos::test
