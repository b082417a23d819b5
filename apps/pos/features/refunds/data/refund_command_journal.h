// The durable journal of refund commands (table pos_refund_commands): one row per key, never
// deleted; at most one unresolved command per scope and payment (the unique active slot).
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/refunds/domain/refund_command.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

class POSLocalDatabase;

// A stored row that does not read back as a valid command; names the row by its key so that
// it can be abandoned.
class RefundCommandUnreadable : public PosStateError {
 public:
  RefundCommandUnreadable(const QString& commandKey, const QString& message)
      : PosStateError(message), commandKey_(commandKey) {}
  const QString& commandKey() const { return commandKey_; }

 private:
  QString commandKey_;
};

class RefundCommandJournal {
 public:
  virtual ~RefundCommandJournal() = default;
  // Stores the command unless its payment already has an unresolved one; gives the command
  // that now holds the payment (this one, or another key to be finished first).
  virtual QCoro::Task<RefundCommand> prepare(RefundCommand command) = 0;
  // The oldest unresolved command of the scope for the order or one of the payments.
  virtual QCoro::Task<std::optional<RefundCommand>> findUnresolved(qint64 orderId, QString scopeKey,
                                                                   QList<qint64> paymentIds) = 0;
  // Resolves the unresolved row of scope and key; nothing when there is none.
  virtual QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) = 0;
  // Resolves an unresolved row that has no way out, without reading it as a command: the slot
  // is freed and the time stamped; the reason stays, and the abandon record (both staff
  // numbers, the time, what the attribution column held) takes the attribution column.
  // PosArgumentError without both staff numbers or with one person as both; PosStateError when
  // the scope holds no unresolved row under the key.
  virtual QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                                QString managerStaffNo) = 0;
};

class SqlRefundCommandJournal : public RefundCommandJournal {
 public:
  // `clock` stamps new and resolved rows (the system clock when empty).
  explicit SqlRefundCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                   std::function<QDateTime()> clock = {});

  QCoro::Task<RefundCommand> prepare(RefundCommand command) override;
  QCoro::Task<std::optional<RefundCommand>> findUnresolved(qint64 orderId, QString scopeKey,
                                                           QList<qint64> paymentIds) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                        QString managerStaffNo) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

// The abandon record of a refund row: {"version": 1, "abandoned_at", "cashier_staff_no",
// "manager_staff_no", "bill_attribution_json": the column's earlier text or null}.
QString refundAbandonRecordText(const QString& cashierStaffNo, const QString& managerStaffNo,
                                const QDateTime& abandonedAt,
                                const std::optional<QString>& billAttributionJson);

// The money contract as stored: "bill_items_v1/" in front when an attribution is carried.
QString refundStoredMoneyContract(const RefundCommand& command);

}  // namespace pos
