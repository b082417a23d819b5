// The durable journal of collection commands (table pos_collection_commands): one row per
// payment key, never deleted; at most one unresolved command per order and per bill of a
// command scope.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

class CheckoutFailure;
class POSLocalDatabase;

// An unresolved row as stored, also when it no longer reads as a valid command, so that a
// damaged row can still be looked up by its key and abandoned.
struct UnresolvedCollectionRow {
  QString key;
  QString scopeKey;
  qint64 orderId = 0;
  qint64 billId = 0;
  std::optional<qint64> payerId;
  QString targetType;  // as stored
  qint64 shiftId = 0;
  QString methodName;
  qint64 amountMinor = 0;
  QString currency;
  bool hasSealedRequest = false;
  // The command when the row reads and validates, else the reason it does not.
  std::optional<CollectionCommand> command;
  QString invalidReason;
};

// A supervised abandon: the cashier who asked and the manager who approved it.
struct CollectionAbandonRecord {
  QString cashierStaffNo;
  QString managerStaffNo;
  QString reason;
};

// A definite refusal of the service: the staff member whose command it was and what the service
// said.
struct CollectionRefusalRecord {
  QString staffNo;
  QString code;
  QString message;
  std::optional<int> httpStatus;
};

// The refusal record of the staff member's command that the service refused with `failure`.
CollectionRefusalRecord collectionRefusalRecordOf(const QString& staffNo,
                                                  const CheckoutFailure& failure);

class CollectionCommandJournal {
 public:
  virtual ~CollectionCommandJournal() = default;
  // Journals the command unless its key, order or bill already stands unresolved; gives the
  // command that now stands for this payment (maybe another key, to be finished first).
  // PosFormatError "Invalid local collection command"; PosStateError "Collection command
  // already resolved" or "Collection command key body conflict".
  virtual QCoro::Task<CollectionCommand> prepare(CollectionCommand command) = 0;
  // The oldest unresolved command of the scope for the order or one of the bills above 0.
  virtual QCoro::Task<std::optional<CollectionCommand>> findUnresolved(qint64 orderId,
                                                                       QString scopeKey,
                                                                       QList<qint64> billIds) = 0;
  // Resolves the unresolved row of scope and key; nothing otherwise.
  virtual QCoro::Task<> acknowledge(QString scopeKey, QString key) = 0;

  // The row findUnresolved would read, without reading it as a command.
  virtual QCoro::Task<std::optional<UnresolvedCollectionRow>> findUnresolvedRow(
      qint64 orderId, QString scopeKey, QList<qint64> billIds) = 0;
  // Resolves an unresolved row that can neither be proven nor sent again, keeping its money
  // figures and replacing its sealed request by an abandon record that wraps the old envelope.
  // PosStateError when the scope holds no unresolved row under the key.
  virtual QCoro::Task<> abandon(QString scopeKey, QString key, CollectionAbandonRecord record) = 0;
  // Resolves the unresolved row of scope and key as refused by the service, keeping its money
  // figures and putting the refusal record in place of its sealed request; nothing otherwise.
  virtual QCoro::Task<> refuse(QString scopeKey, QString key, CollectionRefusalRecord record) = 0;
  // Every unresolved row of the scope made in the shift, oldest first, also rows that no longer
  // read as commands.
  virtual QCoro::Task<QList<UnresolvedCollectionRow>> findUnresolvedOfShift(QString scopeKey,
                                                                            qint64 shiftId) = 0;
};

class SqlCollectionCommandJournal : public CollectionCommandJournal {
 public:
  // `clock` stamps new and resolved rows (the system clock when empty).
  explicit SqlCollectionCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                       std::function<QDateTime()> clock = {});

  QCoro::Task<CollectionCommand> prepare(CollectionCommand command) override;
  QCoro::Task<std::optional<CollectionCommand>> findUnresolved(qint64 orderId, QString scopeKey,
                                                               QList<qint64> billIds) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString key) override;
  QCoro::Task<std::optional<UnresolvedCollectionRow>> findUnresolvedRow(
      qint64 orderId, QString scopeKey, QList<qint64> billIds) override;
  QCoro::Task<> abandon(QString scopeKey, QString key, CollectionAbandonRecord record) override;
  QCoro::Task<> refuse(QString scopeKey, QString key, CollectionRefusalRecord record) override;
  QCoro::Task<QList<UnresolvedCollectionRow>> findUnresolvedOfShift(QString scopeKey,
                                                                    qint64 shiftId) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

// The abandon record as stored in place of the sealed request (compact JSON): version,
// "abandoned_at" (ISO 8601 UTC), both staff numbers, the reason and the old envelope.
QString collectionAbandonRecordText(const CollectionAbandonRecord& record,
                                    const QDateTime& abandonedAt, const QString& oldEnvelope);
// The refusal record as stored in place of the sealed request (compact JSON): version, "outcome"
// "refused", "refused_at" (ISO 8601 UTC), the staff number, the service's code and message, and
// its HTTP status when known.
QString collectionRefusalRecordText(const CollectionRefusalRecord& record,
                                    const QDateTime& refusedAt);

}  // namespace pos
