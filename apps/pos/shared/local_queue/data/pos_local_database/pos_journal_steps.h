// The two ways the durable command journals reach their table: a synchronous step in one write
// transaction, and a lookup of the first unresolved command of a scope. Each task is named
// before it is awaited (GCC 12 destroys a temporary inside a co_await expression twice).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

// Runs `step` on the database's worker inside one write transaction (BEGIN IMMEDIATE): committed
// when it returns, rolled back when it throws, the error passed on. The whole transaction is one
// request to the worker.
template <class T>
QCoro::Task<T> posJournalWriteStep(std::shared_ptr<POSLocalDatabase> database,
                                   std::function<T(PosSqlConnection&)> step) {
  QCoro::Task<T> transaction = database->writeTransaction(std::move(step));
  if constexpr (std::is_void_v<T>) {
    co_await transaction;
  } else {
    T stored = co_await transaction;
    co_return stored;
  }
}

// A journal's reader of its unresolved rows: the first command of the scope for the order or
// one of the ids, or none; a malformed row throws.
template <class Command>
using PosUnresolvedCommandReader = std::optional<Command> (*)(PosSqlConnection& c, qint64 orderId,
                                                              const QString& scopeKey,
                                                              const QList<qint64>& ids);

template <class Command>
QCoro::Task<std::optional<Command>> posJournalFindUnresolved(
    std::shared_ptr<POSLocalDatabase> database, PosUnresolvedCommandReader<Command> reader,
    qint64 orderId, QString scopeKey, QList<qint64> ids) {
  std::function<std::optional<Command>(PosSqlConnection&)> step = [reader, orderId, scopeKey,
                                                                   ids](PosSqlConnection& c) {
    return reader(c, orderId, scopeKey, ids);
  };
  QCoro::Task<std::optional<Command>> running = database->run(std::move(step));
  std::optional<Command> found = co_await running;
  co_return found;
}

}  // namespace pos
