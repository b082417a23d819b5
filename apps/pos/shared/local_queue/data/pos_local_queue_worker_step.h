// A step of queue work on the database worker.
#pragma once

#include <QCoroTask>
#include <optional>
#include <type_traits>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

// Runs `work` on the database worker. The step handed to the database only
// holds pointers into this frame, which stays alive until the worker is done:
// captures with destructors do not survive the database's awaited temporaries
// on this compiler.
template <class F>
auto posOnQueueWorker(POSLocalDatabase& database, F& work)
    -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>> {
  using R = std::invoke_result_t<F&, PosSqlConnection&>;
  F* step = &work;
  if constexpr (std::is_void_v<R>) {
    auto task = database.run([step](PosSqlConnection& c) { (*step)(c); });
    co_await task;
  } else {
    std::optional<R> out;
    auto* result = &out;
    auto task = database.run([step, result](PosSqlConnection& c) { result->emplace((*step)(c)); });
    co_await task;
    co_return std::move(*out);
  }
}

}  // namespace pos
