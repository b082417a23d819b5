// The service's receipt of a local cash refund, built as the service builds it: from the frozen
// command and the terminal's rows, in the contract of the refund's kind (plain, after an invoice
// replacement, of an advance), each correction record named by its ingestion receipt.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/domain/original_final_receipt_fixtures.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_data_sql.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {

// An expectation compares against this text alone, since originalRefundOutcome drops the
// exception's own message for this kind.
inline const QString kOriginalRefundPending = QStringLiteral("pending: refund dependencies");

// "ok", "<type>: <message>", or the refund's pending signal.
inline QString originalRefundOutcome(const TestFunction<void()>& call) {
  // Only a POSOriginalDependencyPending that leaves repositoryOutcome becomes text here; any other
  // exception it lets out passes on to the caller.
  try {
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    // A pending signal of another kind gets its own text, so a refund held back for a different
    // reason cannot match kOriginalRefundPending.
    return pending.kind() ==
                   POSOriginalDependencyPending::Kind::OriginalCashRefundDependenciesPending
               ? kOriginalRefundPending
               : QStringLiteral("another pending kind");
  }
}

// Where the service stored the refund's records, and the replacement act the pair refund follows.
struct OriginalCashRefundUploads {
  // The correction's upload number is used when the refund has a meal part, the negative record's
  // number and key only when it is also paired, and the replacement key for every paired refund.
  // The two upload numbers differ, so a receipt with the records swapped does not compare equal.
  std::string correctionUploadNo = "01J000000000000000000AP3D0";
  std::string negativeUploadNo = "01J000000000000000000AP4D0";
  QString negativeKey = QStringLiteral("01JAQZ0000000000000000NF01");
  QString replacementCommandKey = QStringLiteral("replace-P-1");
};

// The service's ingestion receipt of a record stored under `uploadNo`.
inline Json originalCashRefundIngested(SqlLocalFiscalRepository& fiscal,
                                       const LocalFiscalScope& scope, const QString& fiscalKey,
                                       const std::string& uploadNo, const char* reference) {
  // The upload and the record below are read with the same scope and key, so the receipt describes
  // one record; that record must already be stored under `fiscalKey`.
  const LocalFiscalOriginalUpload upload =
      awaitTask(fiscal.records().originalUpload(scope, fiscalKey));
  const POSFiscalRecord record = awaitTask(fiscal.records().verifyOriginal(scope, fiscalKey));
  // The UTF-8 bytes of the invoice number are a temporary that lives until this statement ends.
  // Keeping its constData() pointer in a variable before the call would leave it dangling.
  return finalIngestedAnswer(upload, uploadNo.c_str(), record.invoiceNumber.toUtf8().constData(),
                             reference);
}
inline Json originalCashRefundIngested(BusinessJournalFixture& f, const QString& fiscalKey,
                                       const std::string& uploadNo, const char* reference) {
  return originalCashRefundIngested(f.fiscal(), f.scope(), fiscalKey, uploadNo, reference);
}
// The service's acceptance of the command, in the contract of the refund's kind.
// `row` reads a journal row by its key; `staffNo` the employee the service names.
inline Json originalCashRefundAnswer(SqlLocalFiscalRepository& fiscal,
                                     const LocalFiscalScope& scope,
                                     const TestFunction<POSBusinessOperation(const QString&)>& row,
                                     const char* staffNo,
                                     const OriginalCashRefundSyncCommand& command,
                                     const QString& key,
                                     const OriginalCashRefundUploads& uploads = {}) {
  const Json c = command.values();
  // The operation sequence and the request fingerprint come from this row, while the
  // authorization, the payload digest and the shift id come from the command.
  const POSBusinessOperation stored = row(key);
  const Json body = readFiscalJson(stored.payloadJson);
  // A reference into `body`, which therefore has to stay a named local; taking it straight from
  // the result of readFiscalJson would leave it dangling.
  const Json& facts = body.at("facts");
  const bool paired = facts.contains("refund_pair");
  // The null default makes a row without refund_kind count as no advance, where at() would throw.
  const bool advance = facts.value("refund_kind", Json()) == "advance_payment";
  // With a meal amount of 0 no correction record is looked up and the fiscal receipts are null;
  // from 1 minor unit on, the record must exist under the key in the facts.
  const bool meal = facts.at("meal_amount_minor").get<qint64>() > 0;
  // A plain refund is answered with the v1 contract and version 1, a paired one with v2 and
  // version 2, an advance with the prepayment contract and version 1. The facts are read with
  // at(), so a row lacking one of them throws instead of giving a partial receipt.
  Json answer{
      {"contract", advance  ? "offline-original-cash-prepayment-refund.v1"
                   : paired ? "offline-original-cash-refund.v2"
                            : "offline-original-cash-refund.v1"},
      {"version", paired ? 2 : 1},
      {"status", "accepted"},
      {"scope", scope.toJson()},
      {"authorization_no", c.at("authorization_no")},
      {"operation_id", 61},
      {"local_operation_id", facts.at("refund_no")},
      {"operation_key", fiscalUtf8(key)},
      {"operation_type", "refund.cash"},
      {"operation_sequence", stored.operationSequence},
      {"payload_sha256", c.at("payload_sha256")},
      {"request_fingerprint", fiscalUtf8(stored.requestFingerprint)},
      {"staff_no", staffNo},
      {"occurred_at_utc", body.at("occurred_at_utc")},
      {"refund_id", 71},
      {"refund_no", "01JAQZ0000000000000000SRF1"},
      {"payment_id", 81},
      {"payment_no", facts.at("payment_no")},
      {"original_fiscal_operation_key", facts.at("original_fiscal_operation_key")},
      {"source_fiscal_receipt_reference", c.at("source_fiscal_receipt_reference")},
      {"shift_id", c.at("batch_body").at("shift_id")},
      {"shift_no", facts.at("shift_no")},
      {"original_shift_no", facts.at("original_shift_no")},
      {"currency", "EUR"},
      {"amount_minor", facts.at("amount_minor")},
      {"meal_amount_minor", facts.at("meal_amount_minor")},
      {"tip_amount_minor", facts.at("tip_amount_minor")},
      {"fiscal_receipt", meal ? originalCashRefundIngested(
                                    fiscal, scope, originalText(facts.at("fiscal_operation_key")),
                                    uploads.correctionUploadNo, "01JAQZ0000000000000000RC05")
                              : Json()},
      {"receipt_reference", "01JAQZ0000000000000000SRC2"},
      {"accepted_at_utc", "2025-03-01T10:10:00Z"}};
  if (paired) {
    // The replacement must have its final receipt on its row before this call, because its invoice
    // receipt is copied from there and not built again.
    const POSBusinessOperation replacement = row(uploads.replacementCommandKey);
    // The pair names two records: the replacement invoice, present in either case, and the
    // negative one that reverses it, which is null when the refund has no meal part.
    answer["refund_pair"] = Json{
        {"version", 2},
        {"source_fingerprint", facts.at("refund_pair").at("source_fingerprint")},
        {"replacement_fiscal_receipt",
         readFiscalJson(*replacement.finalReceiptJson).at("fiscal_receipt")},
        {"negative_replacement_fiscal_receipt",
         meal ? originalCashRefundIngested(fiscal, scope, uploads.negativeKey,
                                           uploads.negativeUploadNo, "01JAQZ0000000000000000RC06")
              : Json()}};
  }
  // Like refund_pair, this key is absent from refunds of the other kinds, whereas fiscal_receipt
  // stays present as null.
  if (advance) {
    // The content digest lies directly in the facts, the source fingerprint one level deeper in
    // their prepayment_refund.
    answer["prepayment_refund"] =
        Json{{"version", 1},
             {"source_content_sha256", facts.at("source_content_sha256")},
             {"source_fingerprint", facts.at("prepayment_refund").at("source_fingerprint")}};
  }
  return answer;
}

// Takes the scope, the repository and the journal rows from the fixture, and names kJournalStaff
// as the employee.
inline Json originalCashRefundAnswer(BusinessJournalFixture& f,
                                     const OriginalCashRefundSyncCommand& command,
                                     const QString& key,
                                     const OriginalCashRefundUploads& uploads = {}) {
  return originalCashRefundAnswer(
      f.fiscal(), f.scope(), [&f](const QString& k) { return f.row(k); }, kJournalStaff, command,
      key, uploads);
}

// The service's archive of the refund's confirmed delivery, kept on its row as the archive's
// sender keeps it.
inline void storeCashDeliveryArchive(POSLocalDatabase& database, const LocalFiscalScope& scope,
                                     const QString& refundKey,
                                     const QString& refundReceiptReference) {
  // The order of the columns matters: the code below reads them by position as payload digest 0,
  // history 1 and update time 2.
  const auto rows = fiscalDataSelect(
      database,
      QStringLiteral("SELECT original_payload_sha256, history_json, updated_at_millis FROM "
                     "pos_cash_delivery_actions WHERE scope_key = ? AND refund_operation_key = ?"),
      {scope.scopeKey(), refundKey});
  // The refund's delivery action must already be written under this scope, since this helper only
  // updates a row and does not insert one.
  const PosResultRow& row = rows.at(0);
  const qint64 updated = std::get<qint64>(row.at(2));
  // The history digest is computed from the stored history itself, so it follows whatever the test
  // put there. The receipt time is one second after the row's last update, turned from
  // milliseconds into microseconds: 1740823800000 becomes 1740823801000000.
  const Json answer{
      {"contract", "cash-delivery-archive.v1"},
      {"version", 1},
      {"status", "stored_original"},
      {"scope", scope.toJson()},
      {"archive_no", "01HZY8K3V5Q2M7N9P4R6S8T0VW"},
      {"installation_no", fiscalUtf8(scope.installationNo())},
      {"installation_generation", fiscalUtf8(scope.installationGeneration())},
      {"refund_operation_key", fiscalUtf8(refundKey)},
      {"original_payload_sha256", fiscalUtf8(std::get<QString>(row.at(0)))},
      {"history_sha256",
       fiscalUtf8(fiscalSnapshotFingerprint(readFiscalJson(std::get<QString>(row.at(1))), 8192))},
      {"refund_receipt_reference", fiscalUtf8(refundReceiptReference)},
      {"received_at_utc",
       fiscalUtf8(fiscalRequestInstantText(FiscalInstant::utc((updated + 1000) * 1000))
                      .value_or(QString()))}};
  // The answer is decoded as a receipt first and stored in its canonical form, not as the raw JSON
  // built above. The statement leaves updated_at_millis alone, so a second call derives the same
  // receipt time.
  fiscalDataSql(database,
                QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = ? "
                               "WHERE scope_key = ? AND refund_operation_key = ?"),
                {CashDeliveryArchiveReceipt::fromResponse(answer).canonicalJson(), scope.scopeKey(),
                 refundKey});
}
inline void storeCashDeliveryArchive(BusinessJournalFixture& f, const QString& refundKey,
                                     const QString& refundReceiptReference) {
  storeCashDeliveryArchive(*f.world().database, f.scope(), refundKey, refundReceiptReference);
}

}  // namespace pos::test
