// The journal of manual cash drawer openings: each press of the shell's drawer button is one
// command with one key, written here before it is sent and taken out once the service's answer
// proves it. A command whose answer was lost stays under its key and is sent again, same key
// and same body, before the next opening; a refused one is kept as a record. The rows are
// control rows of the local queue table, which the queue never claims, counts or cleans.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

class POSLocalDatabase;

// The queue type of the rows.
inline constexpr const char* kCashDrawerOpenControl = kPosCashDrawerOpenControl;

struct CashDrawerOpenCommand {
  QString commandKey;  // the idempotency key it is sent under
  QString scopeKey;    // the staff scope that pressed the button
  qint64 shiftId = 0;  // the open shift at the press

  // The body sent (without the approval token, which is never stored).
  static QString requestJson();
  friend bool operator==(const CashDrawerOpenCommand&, const CashDrawerOpenCommand&) = default;
};

class CashDrawerOpenJournal {
 public:
  virtual ~CashDrawerOpenJournal() = default;
  // Stores the command and reads it back; PosStateError when it cannot be read back as stored.
  virtual QCoro::Task<CashDrawerOpenCommand> prepare(CashDrawerOpenCommand command) = 0;
  // The scope's commands whose outcome is open, oldest first; rows that do not read back are
  // left out.
  virtual QCoro::Task<QList<CashDrawerOpenCommand>> unresolved(QString scopeKey) = 0;
  // The service's answer proved the command: its row goes.
  virtual QCoro::Task<> acknowledge(CashDrawerOpenCommand command) = 0;
  // The service refused the command for good: its row stays as a record of the refusal.
  virtual QCoro::Task<> refuse(CashDrawerOpenCommand command, QString code, QString message) = 0;
};

class SqlCashDrawerOpenJournal : public CashDrawerOpenJournal {
 public:
  explicit SqlCashDrawerOpenJournal(std::shared_ptr<POSLocalDatabase> database,
                                    std::function<QDateTime()> clock = {});

  QCoro::Task<CashDrawerOpenCommand> prepare(CashDrawerOpenCommand command) override;
  QCoro::Task<QList<CashDrawerOpenCommand>> unresolved(QString scopeKey) override;
  QCoro::Task<> acknowledge(CashDrawerOpenCommand command) override;
  QCoro::Task<> refuse(CashDrawerOpenCommand command, QString code, QString message) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

}  // namespace pos
