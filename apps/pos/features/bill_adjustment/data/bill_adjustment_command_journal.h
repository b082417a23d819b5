// Where a bill adjustment stands between its prepare and its proven outcome. While a command
// is unresolved it holds its order and bill: no other adjustment starts there and the
// checkout guard refuses money-moving writes. Rows are never deleted.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_repair.h"

namespace pos {

class POSLocalDatabase;

// One unresolved command as an inspection shows it: never its key, only the key's hash.
struct BillAdjustmentInspectionRecord {
  QString originalKeyHash;
  QString localBodySha256;
  qint64 localBodyBytes = 0;
  bool validLocal = false;
  std::optional<qint64> orderHint;
  std::optional<qint64> billHint;

  nlohmann::ordered_json toJson() const;
};

BillAdjustmentInspectionRecord adjustmentInspectionRecord(qint64 billId, const QString& commandJson,
                                                          const QString& idempotencyKey,
                                                          qint64 orderId, bool decodes);

struct BillAdjustmentInspection {
  static constexpr int kMaxRecords = 100;

  QString scopeHash;
  QString storage;  // "sqlite-utf8-v1" or "memory-json-v1"
  QList<BillAdjustmentInspectionRecord> records;
  bool hasMore = false;

  // {"contract","scope_hash","storage","server_outcome","records","has_more"}.
  nlohmann::ordered_json toJson() const;
};

// PosFormatError "Invalid inspection scope" unless 64 lower-case hex characters.
void validateAdjustmentInspectionScope(const QString& scopeHash);

class BillAdjustmentInspector {
 public:
  virtual ~BillAdjustmentInspector() = default;
  virtual QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) = 0;
};

class BillAdjustmentCommandJournal : public BillAdjustmentInspector {
 public:
  // The command that now stands unresolved for this request: the given one, the same one
  // stored earlier, or an earlier one that already holds the order or the bill.
  virtual QCoro::Task<BillAdjustmentCommand> prepare(BillAdjustmentCommand command) = 0;
  // The first unresolved command of the scope for the order or one of the bills; with order 0
  // and no bills, the first of the scope.
  virtual QCoro::Task<std::optional<BillAdjustmentCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) = 0;
  // Unknown keys, keys of another scope and resolved keys change nothing.
  virtual QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) = 0;
};

class SqlBillAdjustmentCommandJournal : public BillAdjustmentCommandJournal {
 public:
  explicit SqlBillAdjustmentCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                           std::function<QDateTime()> clock = {});

  QCoro::Task<BillAdjustmentCommand> prepare(BillAdjustmentCommand command) override;
  QCoro::Task<std::optional<BillAdjustmentCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) override;
  // The sealed recovery of the unresolved row (empty for NULL), or nothing without one.
  QCoro::Task<std::optional<QString>> readSealedRecovery(QString scopeKey, QString commandKey);
  // acknowledge() giving back, from the same transaction, the sealed recovery the row held
  // (empty for NULL), or nothing when no unresolved row was acknowledged.
  QCoro::Task<std::optional<QString>> acknowledgeTakingRecovery(QString scopeKey,
                                                                QString commandKey);

  // Repair of damaged rows. Each write is one transaction that re-reads the row, compares its
  // revision with the snapshot's and asks `stillCurrent` before and after writing.
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> readRepairSnapshot(QString scopeKey,
                                                                              QString keyHash);
  // Writes the command back into the row and appends the repair audit.
  QCoro::Task<> restoreOriginal(nlohmann::ordered_json entry, BillAdjustmentRepairSnapshot snapshot,
                                std::function<bool()> stillCurrent, BillAdjustmentCommand command);
  // Appends a closing audit and acknowledges the row, keeping its record and its backup.
  QCoro::Task<> completeVerifiedReconciliation(nlohmann::ordered_json entry,
                                               BillAdjustmentRepairSnapshot snapshot,
                                               std::function<bool()> stillCurrent);
  // Appends a stop intent, keeping a place free for the closing audit.
  QCoro::Task<> appendVerifiedStopIntent(nlohmann::ordered_json entry,
                                         BillAdjustmentRepairSnapshot snapshot,
                                         std::function<bool()> stillCurrent);

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

// The demo session's journal; its contents end with the session.
class MemoryBillAdjustmentCommandJournal : public BillAdjustmentCommandJournal {
 public:
  QCoro::Task<BillAdjustmentCommand> prepare(BillAdjustmentCommand command) override;
  QCoro::Task<std::optional<BillAdjustmentCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) override;

 private:
  std::optional<BillAdjustmentCommand> lookup(qint64 orderId, const QString& scopeKey,
                                              const QList<qint64>& billIds) const;

  std::vector<BillAdjustmentCommand> commands_;  // unique keys, in insertion order
  QSet<QString> acknowledged_;
};

// Whether a command of the scope matches the order or one of the bills.
bool billAdjustmentMatches(const BillAdjustmentCommand& command, qint64 orderId,
                           const QList<qint64>& targetBillIds);

}  // namespace pos
