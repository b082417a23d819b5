// The SIGKILL children's stop inside an open transaction: a temporary trigger whose statement
// reports the file and waits to be killed, right after the write it follows.
#pragma once

#include <sqlite3.h>

#include <QString>
#include <atomic>
#include <memory>
#include <utility>

#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/test_helper.h"

namespace pos::test {

inline void businessKillHere(sqlite3_context* context, int, sqlite3_value**) {
  awaitFiscalKill(*static_cast<const QString*>(sqlite3_user_data(context)));
}

// `file` must outlive the child; `when` is the trigger's timing and event, such as "AFTER UPDATE
// ON pos_cash_delivery_actions".
inline void armBusinessKillTrigger(POSLocalDatabase& database, const QString* file,
                                   const QString& when) {
  auto arm = [file, when](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "business_kill_here", 0, SQLITE_UTF8,
                               const_cast<QString*>(file), businessKillHere, nullptr, nullptr,
                               nullptr);
    c.execute(QStringLiteral("CREATE TEMP TRIGGER business_kill ") + when +
              QStringLiteral(" BEGIN SELECT business_kill_here(); END"));
  };
  awaitTask(posOnQueueWorker(database, arm));
}

// The fiscal clock of a child: the double's, until an armed read, which reports the file and
// waits to be killed.
class BusinessKillClock final : public FiscalClock {
 public:
  BusinessKillClock(std::shared_ptr<FiscalCoreDouble> core, QString file)
      : core_(std::move(core)), file_(std::move(file)) {}
  QCoro::Task<FiscalClockReading> read() override {
    if (armed.load()) awaitFiscalKill(file_);
    auto reading = core_->clock().read();
    FiscalClockReading now = co_await reading;
    co_return now;
  }
  std::atomic<bool> armed{false};
  std::atomic<int> written{0};
  int armAt = 0;  // the write that arms the next read
  // Killed at that write itself, for an act that reads no clock after it.
  bool killAtRow = false;
  const QString& file() const { return file_; }

 private:
  std::shared_ptr<FiscalCoreDouble> core_;
  QString file_;
};

inline void businessKillArm(sqlite3_context* context, int, sqlite3_value**) {
  auto* clock = static_cast<BusinessKillClock*>(sqlite3_user_data(context));
  if (++clock->written != clock->armAt) return;
  if (clock->killAtRow) awaitFiscalKill(clock->file());
  clock->armed = true;
}

// Counts the writes `when` names (such as "AFTER INSERT ON pos_local_queue_items"): the act that
// made the armed one has nothing left to write, so the next clock read is its business
// transaction's last.
inline void armBusinessKillClock(POSLocalDatabase& database, BusinessKillClock* clock,
                                 const QString& when) {
  auto work = [clock, when](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "business_kill_arm", 0, SQLITE_UTF8, clock,
                               businessKillArm, nullptr, nullptr, nullptr);
    c.execute(QStringLiteral("CREATE TEMP TRIGGER business_kill_clock ") + when +
              QStringLiteral(" BEGIN SELECT business_kill_arm(); END"));
  };
  awaitTask(posOnQueueWorker(database, work));
}

}  // namespace pos::test
