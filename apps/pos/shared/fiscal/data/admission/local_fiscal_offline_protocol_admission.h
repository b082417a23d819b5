// Offline protocol admission: a command under a finite offline protocol runs only while the
// installed grant, the accepted request of the journal that produced it and the current employee
// admit the protocol, and only if that admission is the same before and after the command, in
// one transaction; the production composite admissions of the prepaid consumption adjustments
// likewise.
// May call: LocalFiscalChain.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

namespace detail {
// The value type of a command that is handed the handle it runs in, or none.
template <class Command>
using PosCompositeValue =
    typename PosTaskValue<std::invoke_result_t<Command&, PosTransaction*>>::type;
}  // namespace detail

class LocalFiscalChain;

class LocalFiscalOfflineProtocolAdmission : private LocalFiscalFacet {
 public:
  LocalFiscalOfflineProtocolAdmission(LocalFiscalFrame& frame, LocalFiscalChain& chain)
      : LocalFiscalFacet(frame), chain_(chain) {}

  // ---- Offline protocol admission ----
  // A command under a finite offline protocol runs only while the installed grant, the accepted
  // request of the journal that produced it and the current employee admit the protocol, and
  // only if that admission is the same before and after the command, in one transaction.
  // PosFormatError "Unknown finite offline protocol" for a tag outside the six, before anything
  // is read.

  // `command`: (PosTransaction&) -> QCoro::Task<R>; R is returned. PosStateError "Original
  // offline protocol authority changed during command" when the second admission differs; the
  // command's writes are then undone.
  template <class Command>
  auto withOfflineProtocolAdmission(LocalFiscalScope scope, QString protocolTag, Command command,
                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Command>>;
  // Whether the tag is admitted now: false for an admission refused with a PosStateError or a
  // PosFormatError, any other failure passed on. Joined as a savepoint: its refusal undoes only
  // itself.
  QCoro::Task<bool> hasOfflineProtocolAdmission(LocalFiscalScope scope, QString protocolTag,
                                                PosTransaction* transaction = nullptr);

  // The caller's own consistency check, failing by itself once the caller's state no longer
  // holds.
  using FiscalCompositeCheck = std::function<QCoro::Task<void>(PosTransaction&)>;
  // The production composite admissions of the prepaid consumption adjustments: in the test
  // environment without `adjustmentProtocol` the command runs directly with the caller's handle
  // (no transaction, admission or check); otherwise, in one transaction, the check, an admission,
  // the command, the same admission again and the check again; PosStateError "Original composite
  // authority changed during command" when the admissions differ. `adjustmentProtocol`: the
  // command belongs to the adjustment protocol v2. `command`: (PosTransaction*) ->
  // QCoro::Task<R>, given the handle it runs in.
  template <class Command>
  auto withProductionPrepaidAdjustmentApplication(LocalFiscalScope scope, Command command,
                                                  bool adjustmentProtocol,
                                                  FiscalCompositeCheck check,
                                                  PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;
  template <class Command>
  auto withProductionPrepaidAdjustmentRefund(LocalFiscalScope scope, Command command,
                                             bool adjustmentProtocol, FiscalCompositeCheck check,
                                             PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;
  template <class Command>
  auto withProductionPrepaidAdjustmentPreparation(LocalFiscalScope scope, Command command,
                                                  bool adjustmentProtocol,
                                                  FiscalCompositeCheck check,
                                                  PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;

 private:
  // What an admission rested on: the accepted request and the installed grant.
  struct OfflineProtocolAdmission {
    qint64 requestId = 0;
    qint64 decisionRevision = 0;
    QString requestFingerprint;
    QString authorizationNo;
    QString authorizationFingerprint;
    bool same(const OfflineProtocolAdmission& other) const;
  };
  // The permissions a finite offline protocol requires; PosFormatError "Unknown finite offline
  // protocol" for any other tag.
  static QSet<QString> offlineProtocolPermissions(const QString& tag);
  // The admission check: the implementation, the current business authority, the stored grant's
  // protocols, the journal's accepted active request and the grant verified again from it;
  // production also needs a complete protocol graph and a trusted time.
  QCoro::Task<OfflineProtocolAdmission> acceptedOfflineProtocolAdmission(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      bool production, std::optional<QString> tag);
  // The admission of a tag with its own permissions, in production for a production scope.
  QCoro::Task<OfflineProtocolAdmission> offlineProtocolAdmission(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 QString tag);
  // PosStateError "Original offline protocol authority changed during command" unless the
  // admission taken again is `first`.
  QCoro::Task<void> sameOfflineProtocolAdmission(PosTransaction& transaction,
                                                 LocalFiscalScope scope, QString tag,
                                                 OfflineProtocolAdmission first);
  // PosStateError "Original composite authority changed during command" unless the admission
  // taken again is `first`; then the caller's check again.
  QCoro::Task<void> sameCompositeAdmission(PosTransaction& transaction, LocalFiscalScope scope,
                                           QSet<QString> permissions, bool production,
                                           std::optional<QString> tag,
                                           OfflineProtocolAdmission first,
                                           FiscalCompositeCheck check);
  template <class R>
  QCoro::Task<R> offlineProtocolAdmitted(LocalFiscalScope scope, QString tag,
                                         std::function<QCoro::Task<R>(PosTransaction&)> command,
                                         PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> offlineProtocolAdmittedIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString tag,
                                           std::function<QCoro::Task<R>(PosTransaction&)> command);
  template <class R>
  QCoro::Task<R> withProductionCompositeAdmission(
      LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
      FiscalCompositeCheck check, PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> productionCompositeAdmittedIn(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
      FiscalCompositeCheck check);

  LocalFiscalChain& chain_;
};

template <class Command>
auto LocalFiscalOfflineProtocolAdmission::withOfflineProtocolAdmission(LocalFiscalScope scope,
                                                                       QString protocolTag,
                                                                       Command command,
                                                                       PosTransaction* transaction)
    -> QCoro::Task<detail::PosBodyValue<Command>> {
  using R = detail::PosBodyValue<Command>;
  return offlineProtocolAdmitted<R>(
      std::move(scope), std::move(protocolTag),
      std::function<QCoro::Task<R>(PosTransaction&)>(std::move(command)), transaction);
}

// The tag's permissions are looked up first inside the transaction: an unknown tag reads nothing.
template <class R>
QCoro::Task<R> LocalFiscalOfflineProtocolAdmission::offlineProtocolAdmitted(
    LocalFiscalScope scope, QString tag, std::function<QCoro::Task<R>(PosTransaction&)> command,
    PosTransaction* transaction) {
  std::function<QCoro::Task<R>(PosTransaction&)> body = [this, scope, tag,
                                                         command](PosTransaction& joined) {
    return offlineProtocolAdmittedIn<R>(joined, scope, tag, command);
  };
  return database_->transaction(transaction, std::move(body));
}

template <class R>
QCoro::Task<R> LocalFiscalOfflineProtocolAdmission::offlineProtocolAdmittedIn(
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
QCoro::Task<R> LocalFiscalOfflineProtocolAdmission::withProductionCompositeAdmission(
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
QCoro::Task<R> LocalFiscalOfflineProtocolAdmission::productionCompositeAdmittedIn(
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
auto LocalFiscalOfflineProtocolAdmission::withProductionPrepaidAdjustmentApplication(
    LocalFiscalScope scope, Command command, bool adjustmentProtocol, FiscalCompositeCheck check,
    PosTransaction* transaction) -> QCoro::Task<detail::PosCompositeValue<Command>> {
  using R = detail::PosCompositeValue<Command>;
  return withProductionCompositeAdmission<R>(
      std::move(scope), QSet<QString>{QStringLiteral("order.void_item")},
      std::function<QCoro::Task<R>(PosTransaction*)>(std::move(command)), adjustmentProtocol,
      std::move(check), transaction);
}

template <class Command>
auto LocalFiscalOfflineProtocolAdmission::withProductionPrepaidAdjustmentRefund(
    LocalFiscalScope scope, Command command, bool adjustmentProtocol, FiscalCompositeCheck check,
    PosTransaction* transaction) -> QCoro::Task<detail::PosCompositeValue<Command>> {
  using R = detail::PosCompositeValue<Command>;
  return withProductionCompositeAdmission<R>(
      std::move(scope), QSet<QString>{QStringLiteral("payment.refund")},
      std::function<QCoro::Task<R>(PosTransaction*)>(std::move(command)), adjustmentProtocol,
      std::move(check), transaction);
}

template <class Command>
auto LocalFiscalOfflineProtocolAdmission::withProductionPrepaidAdjustmentPreparation(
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
