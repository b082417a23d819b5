// Where a bill merge stands between its prepare and its known outcome. An unresolved command
// holds its order and its target bill in the scope; rows are never deleted.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

class POSLocalDatabase;

// A stored row that does not read back as a valid command, named by its key so that a manager
// can abandon it.
class BillMergeCommandUnreadable : public PosFormatError {
 public:
  explicit BillMergeCommandUnreadable(const QString& commandKey)
      : PosFormatError(QStringLiteral("Invalid local bill merge command")),
        commandKey_(commandKey) {}
  const QString& commandKey() const { return commandKey_; }

 private:
  QString commandKey_;
};

class BillMergeCommandJournal {
 public:
  virtual ~BillMergeCommandJournal() = default;
  // The command that now stands unresolved for this request: the given one, the same one
  // stored earlier, or an earlier one of another key that already covers the order or a bill.
  virtual QCoro::Task<BillMergeCommand> prepare(BillMergeCommand command) = 0;
  // The first unresolved command of the scope for the order or one of the bills; with order 0
  // and no bills, the first of the scope.
  virtual QCoro::Task<std::optional<BillMergeCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) = 0;
  // Unknown keys, keys of another scope and resolved keys change nothing.
  virtual QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) = 0;
  // Resolves an unresolved row that has no way out, without reading it as a command: both
  // slots freed and the time stamped; the reason stays, and the abandon record (both staff
  // numbers, the time, the sources' text as it was) takes the sources' column.
  // PosArgumentError without both staff numbers or with one person as both; PosStateError when
  // the scope holds no unresolved row under the key.
  virtual QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                                QString managerStaffNo) = 0;
};

class SqlBillMergeCommandJournal : public BillMergeCommandJournal {
 public:
  // `clock` stamps new and resolved rows (the system clock when empty).
  explicit SqlBillMergeCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                      std::function<QDateTime()> clock = {});

  QCoro::Task<BillMergeCommand> prepare(BillMergeCommand command) override;
  QCoro::Task<std::optional<BillMergeCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                        QString managerStaffNo) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

// The demo session's journal; its contents end with the session.
class MemoryBillMergeCommandJournal : public BillMergeCommandJournal {
 public:
  QCoro::Task<BillMergeCommand> prepare(BillMergeCommand command) override;
  QCoro::Task<std::optional<BillMergeCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                        QString managerStaffNo) override;

 private:
  std::optional<BillMergeCommand> lookup(qint64 orderId, const QString& scopeKey,
                                         const QList<qint64>& billIds) const;

  std::vector<BillMergeCommand> commands_;  // unique keys, in insertion order
  QSet<QString> acknowledged_;
};

// The abandon record of a merge row: {"version": 1, "abandoned_at", "cashier_staff_no",
// "manager_staff_no", "source_bill_ids_json": the column's earlier text}.
QString billMergeAbandonRecordText(const QString& cashierStaffNo, const QString& managerStaffNo,
                                   const QDateTime& abandonedAt, const QString& sourceBillIdsJson);

// The update install guard's question: does the scope hold an unresolved merge? A journal that
// cannot be read propagates its error (the guard then answers "safety check unavailable").
QCoro::Task<bool> posBillMergeBlocksInstall(std::shared_ptr<BillMergeCommandJournal> journal,
                                            QString scopeKey);

}  // namespace pos
