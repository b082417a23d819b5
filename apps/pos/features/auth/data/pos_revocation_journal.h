// The durable journal of staff-session revocations: one row per revocation key in
// pos_session_revocations, never deleted; a confirmed row marks the key as done.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/domain/pos_session_revocation.h"

namespace pos {

class POSLocalDatabase;

class POSRevocationJournal {
 public:
  virtual ~POSRevocationJournal() = default;
  // Stores the record unless its key has a row, and returns the row stored afterwards.
  virtual QCoro::Task<POSRevocationRecord> prepare(POSRevocationRecord record) = 0;
  virtual QCoro::Task<std::optional<POSRevocationRecord>> read(QString commandKey) = 0;
  // Every unconfirmed row, oldest first, then by key.
  virtual QCoro::Task<QList<POSRevocationRecord>> pending() = 0;
  // Marks the row confirmed and erases its sealed snapshot; a confirmed row stays as it is.
  virtual QCoro::Task<> confirm(QString commandKey) = 0;
  // Records a failed send of an unconfirmed row.
  virtual QCoro::Task<> defer(QString commandKey, bool needsAction, QDateTime retryAt) = 0;
};

class SqlPOSRevocationJournal : public POSRevocationJournal {
 public:
  // `clock` gives the creation time of new rows (the system clock when empty).
  explicit SqlPOSRevocationJournal(std::shared_ptr<POSLocalDatabase> database,
                                   std::function<QDateTime()> clock = {});

  QCoro::Task<POSRevocationRecord> prepare(POSRevocationRecord record) override;
  QCoro::Task<std::optional<POSRevocationRecord>> read(QString commandKey) override;
  QCoro::Task<QList<POSRevocationRecord>> pending() override;
  QCoro::Task<> confirm(QString commandKey) override;
  QCoro::Task<> defer(QString commandKey, bool needsAction, QDateTime retryAt) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

}  // namespace pos
