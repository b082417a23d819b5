// One sealed recovery record per terminal scope for an order create or append: written before
// the request goes out, opened at the next start to resend it under the same key.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace pos {

class RecoveryCipher;

struct SubmissionRecoveryRecord {
  QString scopeKey;
  QString commandKey;
  QString ownerScope;
  QString sealedPayload;
  friend bool operator==(const SubmissionRecoveryRecord&,
                         const SubmissionRecoveryRecord&) = default;
};

class SubmissionRecoveryJournal {
 public:
  virtual ~SubmissionRecoveryJournal() = default;
  // Inserts unless the scope has a row, then yields the row the scope now holds.
  virtual QCoro::Task<SubmissionRecoveryRecord> prepare(SubmissionRecoveryRecord record) = 0;
  virtual QCoro::Task<std::optional<SubmissionRecoveryRecord>> read(QString scopeKey) = 0;
  // Deletes the row only when all four columns still match; true when one row went.
  virtual QCoro::Task<bool> acknowledge(SubmissionRecoveryRecord record) = 0;
  // In one transaction: `record` deleted when all four columns still match, `replacement`
  // inserted; true when both happened.
  virtual QCoro::Task<bool> refile(SubmissionRecoveryRecord record,
                                   SubmissionRecoveryRecord replacement) = 0;
  // Rewrites the row's sealed envelope only when all four columns still match `record`; true
  // when one row changed.
  virtual QCoro::Task<bool> reseal(SubmissionRecoveryRecord record, QString sealedPayload) = 0;
};

// An opened record; payload (the request body with its mode) and draft as compact JSON objects.
struct SubmissionRecoveryIntent {
  QString originalKey;
  std::string payloadJson;
  std::string draftJson;
};

// Who was told of a definite refusal, when, and what the service said.
struct SubmissionRecoveryRefusal {
  int status = 0;
  QString code;
  QString cashierStaffNo;
  QDateTime refusedAt;
};

class SubmissionRecoveryStore {
 public:
  SubmissionRecoveryStore(std::shared_ptr<SubmissionRecoveryJournal> journal,
                          std::shared_ptr<RecoveryCipher> cipher);

  // The stored intent when the scope already holds this very submission; the record sealed
  // and stored otherwise.
  QCoro::Task<SubmissionRecoveryIntent> prepare(nlohmann::ordered_json draft, QString originalKey,
                                                QString requestSessionScope, QString ownerHash,
                                                nlohmann::ordered_json body, QString scopeKey);
  QCoro::Task<std::optional<SubmissionRecoveryIntent>> read(QString scopeKey, QString ownerHash,
                                                            QString requestSessionScope);
  QCoro::Task<> complete(QString scopeKey, QString ownerHash, QString originalKey,
                         QString requestSessionScope);
  // The original key of the scope's record, readable or not; none without a record.
  QCoro::Task<std::optional<QString>> recordCommandKey(QString scopeKey);
  // The scope's row as it is stored, readable or not.
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> record(QString scopeKey);
  // Opens the scope's record under the owner it was written for, whoever asks: for showing
  // what another staff member's submission holds. Nothing is resent from it.
  QCoro::Task<std::optional<SubmissionRecoveryIntent>> inspect(QString scopeKey);
  // Seals `body` in place of the record's payload (same key, owner and draft), then forgets
  // the old chunks' keys: what goes on the wire under the key changed before it is sent.
  QCoro::Task<> revise(QString scopeKey, QString ownerHash, QString originalKey,
                       QString requestSessionScope, nlohmann::ordered_json body);
  // The service refused the record's request for good: in one transaction it moves to the
  // scope key hex SHA-256 of ["refused", scope key, original key, sealed envelope], wrapped
  // with the refusal's status and code, the cashier's staff number and the time; the vault
  // keys stay. Only for the owner and the record's own key; nothing without a record; a state
  // error when the row changed meanwhile.
  QCoro::Task<> refuse(QString scopeKey, QString ownerHash, QString originalKey,
                       QString requestSessionScope, SubmissionRecoveryRefusal refusal);
  // Sets the scope's record aside for good: in one transaction it moves to the scope key
  // hex SHA-256 of ["abandoned", scope key, original key], its sealed envelope wrapped with
  // both staff numbers and the time; the vault keys stay. True when the row moved.
  QCoro::Task<bool> abandon(QString scopeKey, QString managerStaffNo, QString cashierStaffNo,
                            QDateTime abandonedAt);

 private:
  QCoro::Task<SubmissionRecoveryIntent> open(SubmissionRecoveryRecord record,
                                             QString acceptedOwner);

  std::shared_ptr<SubmissionRecoveryJournal> journal_;
  std::shared_ptr<RecoveryCipher> cipher_;
};

// The terminal's store: the process's local database and recovery cipher.
std::shared_ptr<SubmissionRecoveryStore> submissionRecoveryStoreProvider();

// The owner a record is accepted under: its own owner hash, or the request session scope.
QString acceptedSubmissionRecoveryOwner(const SubmissionRecoveryRecord& record,
                                        const QString& ownerHash,
                                        const QString& requestSessionScope);

}  // namespace pos

namespace pos {

class POSLocalDatabase;

// The rows of pos_submission_recoveries; the insert and its read-back are one transaction, so
// of two submissions racing for a scope exactly one row wins.
class SqlSubmissionRecoveryJournal : public SubmissionRecoveryJournal {
 public:
  explicit SqlSubmissionRecoveryJournal(std::shared_ptr<POSLocalDatabase> database);

  QCoro::Task<SubmissionRecoveryRecord> prepare(SubmissionRecoveryRecord record) override;
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> read(QString scopeKey) override;
  QCoro::Task<bool> acknowledge(SubmissionRecoveryRecord record) override;
  QCoro::Task<bool> refile(SubmissionRecoveryRecord record,
                           SubmissionRecoveryRecord replacement) override;
  QCoro::Task<bool> reseal(SubmissionRecoveryRecord record, QString sealedPayload) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
};

}  // namespace pos
