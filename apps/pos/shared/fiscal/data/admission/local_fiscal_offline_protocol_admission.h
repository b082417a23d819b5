// The templates of the offline protocol admission of SqlLocalFiscalRepository; included by
// local_fiscal_repository.h, never on its own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"

namespace pos {

template <class Command>
auto SqlLocalFiscalRepository::withOfflineProtocolAdmission(LocalFiscalScope scope,
                                                            QString protocolTag, Command command,
                                                            PosTransaction* transaction)
    -> QCoro::Task<detail::PosBodyValue<Command>> {
  using R = detail::PosBodyValue<Command>;
  return offlineProtocolAdmitted<R>(
      std::move(scope), std::move(protocolTag),
      std::function<QCoro::Task<R>(PosTransaction&)>(std::move(command)), transaction);
}

// The tag's permissions are looked up first inside the transaction: an unknown tag reads nothing.
template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::offlineProtocolAdmitted(
    LocalFiscalScope scope, QString tag, std::function<QCoro::Task<R>(PosTransaction&)> command,
    PosTransaction* transaction) {
  std::function<QCoro::Task<R>(PosTransaction&)> body = [this, scope, tag,
                                                         command](PosTransaction& joined) {
    return offlineProtocolAdmittedIn<R>(joined, scope, tag, command);
  };
  return database_->transaction(transaction, std::move(body));
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::offlineProtocolAdmittedIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString tag,
    std::function<QCoro::Task<R>(PosTransaction&)> command) {
  auto before = offlineProtocolAdmission(transaction, scope, tag);
  const OfflineProtocolAdmission first = co_await before;
  auto running = command(transaction);
  if constexpr (std::is_void_v<R>) {
    co_await running;
    auto closing = sameOfflineProtocolAdmission(transaction, scope, tag, first);
    co_await closing;
  } else {
    R result = co_await running;
    auto closing = sameOfflineProtocolAdmission(transaction, scope, tag, first);
    co_await closing;
    co_return result;
  }
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::withProductionCompositeAdmission(
    LocalFiscalScope scope, QSet<QString> permissions,
    std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
    FiscalCompositeCheck check, PosTransaction* transaction) {
  // No transaction, admission or check: the command runs as the caller called it.
  if (scope.environment() == QLatin1String("test") && !adjustmentProtocol) {
    return command(transaction);
  }
  std::function<QCoro::Task<R>(PosTransaction&)> body =
      [this, scope, permissions, command, adjustmentProtocol, check](PosTransaction& joined) {
        return productionCompositeAdmittedIn<R>(joined, scope, permissions, command,
                                                adjustmentProtocol, check);
      };
  return database_->transaction(transaction, std::move(body));
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::productionCompositeAdmittedIn(
    PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
    std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
    FiscalCompositeCheck check) {
  auto checking = check(transaction);
  co_await checking;
  std::optional<QString> tag;
  if (adjustmentProtocol)
    tag = QStringLiteral("offline-original-prepaid-consumption-adjustment.v2");
  const bool production = scope.environment() == QLatin1String("production");
  auto before = acceptedOfflineProtocolAdmission(transaction, scope, permissions, production, tag);
  const OfflineProtocolAdmission first = co_await before;
  auto running = command(&transaction);
  if constexpr (std::is_void_v<R>) {
    co_await running;
    auto closing =
        sameCompositeAdmission(transaction, scope, permissions, production, tag, first, check);
    co_await closing;
  } else {
    R result = co_await running;
    auto closing =
        sameCompositeAdmission(transaction, scope, permissions, production, tag, first, check);
    co_await closing;
    co_return result;
  }
}

template <class Command>
auto SqlLocalFiscalRepository::withProductionPrepaidAdjustmentApplication(
    LocalFiscalScope scope, Command command, bool adjustmentProtocol, FiscalCompositeCheck check,
    PosTransaction* transaction) -> QCoro::Task<detail::PosCompositeValue<Command>> {
  using R = detail::PosCompositeValue<Command>;
  return withProductionCompositeAdmission<R>(
      std::move(scope), QSet<QString>{QStringLiteral("order.void_item")},
      std::function<QCoro::Task<R>(PosTransaction*)>(std::move(command)), adjustmentProtocol,
      std::move(check), transaction);
}

template <class Command>
auto SqlLocalFiscalRepository::withProductionPrepaidAdjustmentRefund(LocalFiscalScope scope,
                                                                     Command command,
                                                                     bool adjustmentProtocol,
                                                                     FiscalCompositeCheck check,
                                                                     PosTransaction* transaction)
    -> QCoro::Task<detail::PosCompositeValue<Command>> {
  using R = detail::PosCompositeValue<Command>;
  return withProductionCompositeAdmission<R>(
      std::move(scope), QSet<QString>{QStringLiteral("payment.refund")},
      std::function<QCoro::Task<R>(PosTransaction*)>(std::move(command)), adjustmentProtocol,
      std::move(check), transaction);
}

template <class Command>
auto SqlLocalFiscalRepository::withProductionPrepaidAdjustmentPreparation(
    LocalFiscalScope scope, Command command, bool adjustmentProtocol, FiscalCompositeCheck check,
    PosTransaction* transaction) -> QCoro::Task<detail::PosCompositeValue<Command>> {
  using R = detail::PosCompositeValue<Command>;
  return withProductionCompositeAdmission<R>(
      std::move(scope),
      QSet<QString>{QStringLiteral("order.void_item"), QStringLiteral("payment.refund")},
      std::function<QCoro::Task<R>(PosTransaction*)>(std::move(command)), adjustmentProtocol,
      std::move(check), transaction);
}

}  // namespace pos
