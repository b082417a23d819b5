// Waiting on printers within a time limit: an awaited operation that outlives its limit is
// left to finish on its own and the caller goes on with a time-out.
#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// A printer or a network peer could not be reached: refused, unreachable, not answering
// the connection within its time-out, or closing it under a write.
class POSPrinterConnectionError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("POSPrinterConnectionError"); }
};

// An awaited printer operation outlived its time-out.
class POSPrinterTimeoutError : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override { return QStringLiteral("POSPrinterTimeoutError"); }
};

// Tells a waiting coroutine that something it waits for happened.
class POSPrinterWake : public QObject {
  Q_OBJECT

 public:
  void wake() { emit woken(); }

 signals:
  void woken();
};

namespace printer_wait_detail {

template <typename T>
struct Outcome {
  POSPrinterWake wake;
  bool settled = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <typename T>
QCoro::Task<> settleInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      outcome->value = true;
    } else {
      outcome->value = co_await task;
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->settled = true;
  outcome->wake.wake();
}

}  // namespace printer_wait_detail

// The task's result, or POSPrinterTimeoutError(`timeoutText`) once `limit` has passed; the
// task then runs to its end unobserved (whatever it returns is dropped).
template <typename T>
QCoro::Task<T> posAwaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit,
                              QString timeoutText) {
  auto outcome = std::make_shared<printer_wait_detail::Outcome<T>>();
  auto settling = printer_wait_detail::settleInto(std::move(task), outcome);
  if (!outcome->settled) {
    auto waiting = qCoro(&outcome->wake, &POSPrinterWake::woken, limit);
    co_await waiting;
  }
  if (!outcome->settled) throw POSPrinterTimeoutError(timeoutText);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) {
    T value = std::move(*outcome->value);
    co_return value;
  }
}

}  // namespace pos
