// An applied rounding as its sender leaves it once the service accepted it: the command captured
// for the pairing, the credit note stored and ingested with the record's marker, and the
// service's receipt, every field taken from the command, the intent and the journal row.
#pragma once

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "tests/support/prepayment_rounding_application_fixture.h"

namespace pos::test {

// The hash comes back as 32 raw bytes; toHex turns them into 64 lowercase digits, which Latin-1
// holds without loss.
inline QString roundingSha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The instant text of a row's millisecond.
inline std::string roundingInstantText(qint64 millis) {
  // Built in UTC by name, so the text does not depend on the time zone of the machine running the
  // test. The pattern writes no zone, hence the "Z" added by hand. Milliseconds keep three digits:
  // 0 gives 1970-01-01T00:00:00.000Z.
  return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc())
             .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
             .toStdString() +
         "Z";
}

// The service's answer to the rounding's command for order 801 on shift 501; `change` edits it
// first.
inline Json roundingReceiptAnswer(BusinessJournalFixture& f,
                                  const LocalPrepaymentRoundingIntent& intent,
                                  const OriginalPrepaymentRoundingSyncCommand& command,
                                  const FiscalOriginalIngestedReceipt& ingested,
                                  const TestFunction<void(Json&)>& change = {}) {
  // The answer draws on what is already stored: the journal row has to exist under
  // kRoundingOperationKey, with its facts holding the rounding marker, before this is called.
  const Json built = command.values();
  const POSBusinessOperation row = f.row(kRoundingOperationKey);
  const Json request = intent.request().values();
  const Json facts = readFiscalJson(row.payloadJson).at("facts");
  const Json marker = facts.at("rounded_final_consumption");
  // The projection is JSON kept as text inside the payload's JSON, so it takes a second parse
  // after fiscalText. The completion is a copy, and the edits below leave the row's payload as it
  // was.
  Json completion =
      readFiscalJson(fiscalText(marker.at("projection_json").get<std::string>())).at("completion");
  // Taken out before the erase below, since the hash needs it. The answer carries the digest of
  // the bytes the Base64 text decodes to, not of the text itself, and no longer carries the
  // snapshot.
  const QString basis = QString::fromStdString(completion.at("payment_basis_snapshot"));
  completion.erase("payment_basis_snapshot");
  completion["payment_basis_sha256"] =
      roundingSha256(QByteArray::fromBase64(basis.toLatin1())).toStdString();
  // One row key fills both local_operation_id and operation_key. The amounts are all zero and the
  // payment fields null, while the completion goes in as zero_completion. Acceptance is put 60000
  // ms after the operation: one that occurred at 12:00:00.000Z is accepted at 12:01:00.000Z.
  Json answer{{"contract", "offline-original-prepayment-rounding.v1"},
              {"version", 1},
              {"status", "accepted"},
              {"scope", built.at("scope")},
              {"authorization_no", built.at("authorization_no")},
              {"operation_id", 62},
              {"local_operation_id", row.operationKey.toStdString()},
              {"operation_key", row.operationKey.toStdString()},
              {"operation_type", "prepayment.apply"},
              {"operation_sequence", row.operationSequence},
              {"payload_sha256", built.at("payload_sha256")},
              {"request_fingerprint", row.requestFingerprint.toStdString()},
              {"staff_no", kJournalStaff},
              {"occurred_at_utc", roundingInstantText(row.occurredAtMillis)},
              {"order_id", 801},
              {"shift_id", 501},
              {"currency", "EUR"},
              {"completion_payload_sha256", marker.at("completion_payload_sha256")},
              {"control_payload_sha256", facts.at("control_payload_sha256")},
              {"amount_minor", 0},
              {"payment_id", nullptr},
              {"payment_no", nullptr},
              {"tip_minor", 0},
              {"tendered_minor", 0},
              {"change_minor", 0},
              {"fiscal_receipt", readFiscalJson(ingested.encoded())},
              {"zero_completion", completion},
              {"receipt_reference", "01J000000000000000000RCPT3"},
              {"accepted_at_utc", roundingInstantText(row.occurredAtMillis + 60000)}};
  for (const char* key :
       {"order_no", "bill_no", "shift_no", "source_order_operation_key", "source_content_sha256",
        "source_fingerprint", "completion_operation_key", "quote_fingerprint"}) {
    // These keys have the same names in the intent's request and in the answer. Reading with at()
    // makes a missing key fail here, instead of putting a null in the answer.
    answer[key] = request.at(key);
  }
  // Runs last, so it can replace any field, the copied ones included. No digest is worked out
  // again afterwards: an edited completion keeps the old completion_payload_sha256. An empty
  // function is skipped.
  if (change) change(answer);
  return answer;
}

// The fiscal record's ingestion marker, assembled here.
inline QString roundingMarkerText(const POSFiscalRecord& record, const std::string& reference) {
  // Sequence, hash and installation come from the stored record, so the marker fits that one
  // record. The reference is the caller's and has to be the one the record was ingested under.
  const nlohmann::json marker{{"version", 1},
                              {"installation_no", record.installationNo.toStdString()},
                              {"operation_key", record.operationKey.toStdString()},
                              {"record_sequence", record.recordSequence},
                              {"record_hash", record.recordHash.toStdString()},
                              {"state", "ingested"},
                              {"server_receipt_reference", reference},
                              {"resolves_receipt_reference", nullptr}};
  return QString::fromStdString(marker.dump());
}

// The rounding's command built for restaurant 11 and terminal 22.
inline OriginalPrepaymentRoundingSyncCommand roundingSyncCommand(BusinessJournalFixture& f) {
  // The command is only handed to a callback, so it is kept in an optional that the callback fills
  // and that needs no default command to start from.
  std::optional<OriginalPrepaymentRoundingSyncCommand> built;
  LocalBusinessRepository business = f.business();
  OriginalPrepaymentRoundingSynchronization::RoundingSyncAction keep =
      [&built](const CurrentPrepaymentRoundingSyncRead* read,
               PosTransaction&) -> QCoro::Task<void> {
    // A null read means there was no command to build. Throwing stops the fixture at this point,
    // before the optional is dereferenced.
    if (!read) throw PosStateError(QStringLiteral("Rounding fixture built no command"));
    // Copied out of the read, so the returned command does not lean on the pointer once the
    // callback is over.
    built.emplace(read->command);
    co_return;
  };
  awaitBounded(business.prepaymentRoundingSynchronization().withRoundingSyncRead(
      f.scope(), kRoundingOperationKey, keep, {11, 22, QStringLiteral("1.0.0")}));
  return *built;
}

// The applied rounding `parts` accepted by the service: captured, its credit note ingested under
// `reference` and marked, the receipt kept on the "ingested" row.
inline void acceptTestRounding(BusinessJournalFixture& f, const AppliedRoundingParts& parts,
                               const char* reference = "01JAQZ0000000000000000RC07") {
  // Built once and used twice: its canonical text is captured, and its values fill the answer, so
  // the captured command and the receipt agree on scope, authorization number and payload hash.
  const OriginalPrepaymentRoundingSyncCommand command = roundingSyncCommand(f);
  f.capture(kRoundingOperationKey, command.canonicalJson());
  // The ingestion is given the operation's own instant. The temporary string behind c_str() lives
  // until the end of this whole statement, long enough for the call.
  const FiscalOriginalIngestedReceipt ingested =
      f.ingestOriginal(kRoundingFiscalKey, reference,
                       roundingInstantText(f.row(kRoundingOperationKey).occurredAtMillis).c_str());
  // Read before the update because the marker is made from the record's fields. front() needs the
  // credit note to be stored under kRoundingFiscalKey already.
  const POSFiscalRecord record =
      f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {kRoundingFiscalKey})
          .front();
  // State and marker are set in one statement, so the record is never "ingested" without its
  // marker.
  f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                               "server_receipt_json = ? WHERE operation_key = ?"),
                {roundingMarkerText(record, reference), kRoundingFiscalKey});
  // The answer goes through fromResponse first, and what is stored is the canonical text of the
  // parsed receipt, not the answer as it was assembled.
  f.storeReceipt(kRoundingOperationKey,
                 OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
                     roundingReceiptAnswer(f, parts.intent, command, ingested))
                     .canonicalJson(),
                 QStringLiteral("ingested"));
}

}  // namespace pos::test
