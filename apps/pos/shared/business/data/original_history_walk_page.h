// One page of a process's early walk of the history, in a transaction of its own.
#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

// Runs `page` in a write transaction that writes nothing: inside a read one (an older snapshot)
// the proofs it makes are neither kept nor trusted. Whether the page says more is left; false
// too when the page failed, which the act that needs it meets with its own text.
inline QCoro::Task<bool> walkOriginalHistoryPage(
    POSLocalDatabase& database, std::function<QCoro::Task<void>(PosTransaction&, bool*)> page) {
  auto more = std::make_shared<bool>(false);
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [page = std::move(page), more](PosTransaction& joined) { return page(joined, more.get()); };
  try {
    auto walking = database.transaction(std::move(body), PosTransactionKind::Write);
    co_await walking;
  } catch (...) {
    co_return false;
  }
  co_return *more;
}

}  // namespace pos
