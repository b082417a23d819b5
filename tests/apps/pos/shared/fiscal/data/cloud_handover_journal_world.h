// A terminal's database with its fiscal installation and the cloud handover journal over it,
// and the steps of a handover as the coordinator takes them, for the journal's tests and its
// benchmark.
#pragma once

#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "tests/apps/pos/shared/business/domain/cloud_handover_fixture.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"

namespace pos::test {

// Sets up a database with one installation row and a handover journal over it, then drives the
// journal synchronously by waiting out its tasks. A handover runs begin, seal, then prepare, ack
// and release receipts; each step returns a new state, which the next step must be given.
// Authorization number and scope together form the dedupe key under which the queue row is read or
// overwritten. The journal reads its time from the world's clock, so a test moves time by
// assigning that member. The function here is the session check that keeps answering yes.
inline std::function<bool()> journalAlways() {
  return [] { return true; };
}

// The times of one handover's three receipts, in the service's text forms.
struct JournalTimes {
  std::string prepared;
  std::string acknowledged;
  std::string released;
};
// The fractions differ on purpose of coverage: three digits, three digits and none here, so the
// time texts cannot be compared or stored as if they had one fixed width.
inline const JournalTimes kFirstTimes{"2025-01-02T10:00:00.000Z", "2025-01-02T10:00:01.250Z",
                                      "2025-01-02T10:00:02Z"};
// A later day than the first set, for a second handover, with a single fraction digit in the last
// time.
inline const JournalTimes kSecondTimes{"2025-01-03T09:00:00Z", "2025-01-03T09:00:01Z",
                                       "2025-01-03T09:00:02.5Z"};

// A terminal's database with its installation row, and the journal over it.
class HandoverJournalWorld {
 public:
  HandoverJournalWorld() {
    // The clock lambda holds this world's address and reads the member at each call, so the world
    // has to stay where it was built for as long as the journal is used.
    journal =
        std::make_shared<LocalCloudHandoverJournal>(repository.database, [this] { return now; });
  }

  const LocalFiscalScope& scope() const { return repository.scope; }

  // The installation of `authorizationNo`, its heads as given; registered for S001.
  void install(const std::string& authorizationNo = kHandoverAuthorization, qint64 records = 0,
               qint64 operations = 0, bool headVerified = true) {
    // With records at 0 the hash, invoice number and issue columns go in as NULL, a head with
    // nothing issued. With any other count they get fixed values, so records = 5 still gives
    // invoice B-0002. The authorization is confirmed at 2025-01-01T00:00Z and valid until
    // 2025-01-02T00:00Z, ten hours before the clock's starting time.
    repository.sql(
        QStringLiteral(
            "INSERT INTO pos_fiscal_installations (installation_no, scope_key, registration_json, "
            "authorization_no, authorization_fingerprint, authorization_server_sequence, "
            "confirmed_at_millis, valid_until_millis, boot_count, authorization_elapsed_millis, "
            "last_elapsed_millis, last_record_sequence, last_hash, last_invoice_number, "
            "last_issued_at, last_issued_date, last_business_operation_sequence, "
            "business_head_verified) VALUES (?, ?, ?, ?, ?, 1, 1735689600000, 1735776000000, 1, "
            "0, 0, ?, ?, ?, ?, ?, ?, ?)"),
        {scope().installationNo(), scope().scopeKey(),
         QStringLiteral(R"({"offline_authorization":{"staff_no":"S001"}})"),
         QString::fromStdString(authorizationNo), QString(64, u'a'), records,
         records ? PosSqlValue(QString::fromStdString(repeated("AB", 32))) : PosSqlValue(),
         records ? PosSqlValue(QStringLiteral("B-0002")) : PosSqlValue(),
         records ? PosSqlValue(QStringLiteral("2025-01-01T01:00:00.000+01:00")) : PosSqlValue(),
         records ? PosSqlValue(QStringLiteral("2025-01-01")) : PosSqlValue(), operations,
         qint64{headVerified ? 1 : 0}});
  }
  // The installation moves on to another authorization.
  void authorize(const std::string& authorizationNo) {
    // Without a WHERE clause this changes each installation row; the sequence heads stay as they
    // were, and queue rows remain under the old authorization's key.
    repository.sql(QStringLiteral("UPDATE pos_fiscal_installations SET authorization_no = ?"),
                   {QString::fromStdString(authorizationNo)});
  }

  // The staff number is the one install writes into the registration document.
  LocalCloudHandoverState begin(int version) {
    return awaitTask(journal->begin(scope(), QStringLiteral("S001"), journalAlways(), version));
  }
  // The counts come in the opposite order to install, which takes records first; both are qint64,
  // so a swap compiles silently. The defaults of 4 and 2 also differ from install's zeros, so pass
  // matching numbers where the seal and the installation heads have to agree.
  LocalCloudHandoverState seal(const LocalCloudHandoverState& state, qint64 operations = 4,
                               qint64 records = 2) {
    return awaitTask(journal->attachSeal(
        state, handoverSeal(scope(), state.authorizationNo().toStdString(), operations, records),
        journalAlways()));
  }
  // The receipt the service gives for the state's stage.
  OfflineCloudHandoverReceipt receipt(const LocalCloudHandoverState& state, const char* status,
                                      const std::string& handoverNo = kHandoverNo,
                                      const JournalTimes& times = kFirstTimes) {
    // All three times are handed over whatever the status is, so one set of times serves the three
    // receipts of a handover.
    HandoverReceiptFacts facts;
    facts.version = state.protocolVersion();
    facts.status = status;
    facts.handoverNo = handoverNo;
    // A state with no earlier checkpoint is given an explicit JSON null.
    facts.checkpoint = state.previousCheckpoint().value_or(Json(nullptr));
    facts.preparedAt = times.prepared;
    facts.acknowledgedAt = times.acknowledged;
    facts.releasedAt = times.released;
    // The seal is dereferenced unchecked, so the state must come from seal or a later step, not
    // straight from begin.
    return handoverReceiptOf(*state.seal(), facts);
  }
  // The stage names the step and the receipt carries the resulting status: "prepare" goes with
  // "prepared", "ack" with "acknowledged", "release" with "released".
  LocalCloudHandoverState retain(const LocalCloudHandoverState& state, const char* stage,
                                 const OfflineCloudHandoverReceipt& receipt) {
    return awaitTask(journal->retain(state, QString::fromLatin1(stage), receipt, journalAlways()));
  }
  // Begun, sealed and taken through all three stages.
  LocalCloudHandoverState handOver(int version, const std::string& handoverNo = kHandoverNo,
                                   const JournalTimes& times = kFirstTimes) {
    // The state is replaced after each step because the next receipt is built from what the
    // journal returned last.
    LocalCloudHandoverState state = seal(begin(version));
    state = retain(state, "prepare", receipt(state, "prepared", handoverNo, times));
    state = retain(state, "ack", receipt(state, "acknowledged", handoverNo, times));
    return retain(state, "release", receipt(state, "released", handoverNo, times));
  }

  // After authorize, the new number must be passed to reach that authorization's row, since the
  // default keeps naming the first one.
  QString payload(const std::string& authorizationNo = kHandoverAuthorization) {
    return repository.text(
        QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE dedupe_key = ?"),
        {LocalCloudHandoverJournal::dedupeKey(scope(), QString::fromStdString(authorizationNo))});
  }
  // Through the journal's own connection, or as another writer of the file would.
  void storePayload(const QString& payload,
                    const std::string& authorizationNo = kHandoverAuthorization,
                    bool elsewhere = false) {
    // An update only: if the key matches no row, nothing is stored and none is created.
    const QString statement =
        QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ? WHERE dedupe_key = ?");
    std::vector<PosSqlValue> args{payload, LocalCloudHandoverJournal::dedupeKey(
                                               scope(), QString::fromStdString(authorizationNo))};
    if (elsewhere) {
      repository.sqlElsewhere(statement, std::move(args));
    } else {
      repository.sql(statement, std::move(args));
    }
  }
  // Counts the whole queue table, whatever the queue type.
  qint64 rows() {
    return std::get<qint64>(
        repository.select(QStringLiteral("SELECT COUNT(*) FROM pos_local_queue_items"))
            .front()
            .at(0));
  }

  QString writeOutcome(const std::string& authorizationNo) {
    return repositoryOutcome([&] {
      awaitTask(journal->requireWrite(scope(), QString::fromStdString(authorizationNo), nullptr));
    });
  }
  QString grantOutcome(std::optional<FiscalInstant> confirmedAt) {
    return repositoryOutcome(
        [&] { awaitTask(journal->requireNewGrant(scope(), confirmedAt, nullptr)); });
  }
  // The digest is written only when the call succeeds; after a refusal the caller's string keeps
  // its former value.
  QString closureOutcome(qint64 lastRecordSequence, QString* digest = nullptr) {
    return repositoryOutcome([&] {
      const QString answer =
          awaitTask(journal->requireIssuerTransitionClosure(scope(), lastRecordSequence, nullptr));
      if (digest) *digest = answer;
    });
  }

  // Declared before the journal, so the database is ready when the journal is built and is
  // released after it.
  FiscalRepositoryWorld repository;
  // This is 2025-01-02T10:00:00Z, the same instant as the first handover's prepared time.
  QDateTime now = QDateTime::fromSecsSinceEpoch(1735812000, Qt::UTC);
  std::shared_ptr<LocalCloudHandoverJournal> journal;
};

}  // namespace pos::test
