// The runtime's own cash deliveries: the read of a refund's delivery and the two drawer steps,
// each in one transaction whose binding and session checks read through its handle. The steps
// run no online barrier: a delivery only records that cash left the drawer, and a cashier whose
// online command waits must still be able to hand back what was refunded. The own archive copies
// and restores the cashier's confirmed decisions through the own-history coordinator.
#include <utility>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {
namespace {

// Reading a delivery needs both the order and the shift right, but not the refund right that the
// two drawer steps ask for.
QSet<QString> deliveryReadPermissions() {
  return {QStringLiteral("order.read"), QStringLiteral("cashier.shift.read")};
}
QSet<QString> deliveryStepPermissions() { return {QStringLiteral("payment.refund")}; }

using OriginalDeliveryStep = QCoro::Task<OriginalCashDeliveryView> (
    OriginalCashDeliveryRecovery::*)(LocalFiscalScope, QString, qint64, QString, PosTransaction*);

// The journal's begin or confirm, joining the guarded transaction as a savepoint.
OriginalCashDeliveryBody deliveryStep(OriginalDeliveryStep step, LocalFiscalScope scope,
                                      QString attemptKey, qint64 expectedRevision,
                                      QString refundOperationKey) {
  // The member pointer selects begin or confirm, and both have the same signature, so one body
  // serves the two. Everything is captured by value because the database calls the body after this
  // function has returned.
  return [step, scope, attemptKey, expectedRevision, refundOperationKey](
             LocalBusinessRepository& business, PosTransaction& transaction) {
    return (business.cashDeliveryRecovery().*step)(scope, attemptKey, expectedRevision,
                                                   refundOperationKey, &transaction);
  };
}

}  // namespace

// Not a coroutine itself: it wraps the body and returns the database's task. The step keeps a
// plain pointer to the runtime, so the runtime must outlive that task.
QCoro::Task<OriginalCashDeliveryView> OriginalBusinessRuntime::guardedDeliveryTransaction(
    QSet<QString> permissions, PosTransactionKind kind, OriginalCashDeliveryBody body) const {
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> step =
      [this, permissions, body](PosTransaction& transaction) {
        // The transaction arrives by reference and is passed on, so the checks and the body share
        // one handle.
        return guardedDeliveryIn(transaction, permissions, body);
      };
  return fields_.database->transaction(std::move(step), kind);
}

QCoro::Task<OriginalCashDeliveryView> OriginalBusinessRuntime::guardedDeliveryIn(
    PosTransaction& transaction, QSet<QString> permissions, OriginalCashDeliveryBody body) const {
  // Held in the coroutine's frame until it ends, so it spans both rounds of checks and the body
  // between them.
  const FiscalGrantWalk grants;
  auto before = enter(permissions, &transaction);
  co_await before;
  // Kept in a local for the whole run, since the body works on a reference obtained from it across
  // its suspensions.
  const OriginalBusinessRepositories repositories = repository(permissions);
  auto running = body(repositories.business(), transaction);
  OriginalCashDeliveryView view = co_await running;
  // The body may have suspended, so the same permissions are checked again before the view is
  // handed back. If this check throws, the caller gets the exception and no view.
  auto after = enter(permissions, &transaction);
  co_await after;
  co_return view;
}

// Opens a transaction of the Read kind, unlike begin and confirm, and takes no attempt key or
// revision: the refund's operation key alone selects the delivery.
QCoro::Task<OriginalCashDeliveryView> OriginalBusinessRuntime::readCashDelivery(
    QString refundOperationKey) const {
  const LocalFiscalScope scope = fields_.scope;
  OriginalCashDeliveryBody read = [scope, refundOperationKey](LocalBusinessRepository& business,
                                                              PosTransaction& transaction) {
    return business.cashDeliveryRecovery().readCashDelivery(scope, refundOperationKey,
                                                            &transaction);
  };
  return guardedDeliveryTransaction(deliveryReadPermissions(), PosTransactionKind::Read,
                                    std::move(read));
}

// The caller passes the revision it expects, and it reaches the recovery step unchanged; this
// method does not compare it. Checks before and after come from guardedDeliveryIn.
QCoro::Task<OriginalCashDeliveryView> OriginalBusinessRuntime::beginCashDelivery(
    QString attemptKey, qint64 expectedRevision, QString refundOperationKey) const {
  return guardedDeliveryTransaction(
      deliveryStepPermissions(), PosTransactionKind::Write,
      deliveryStep(&OriginalCashDeliveryRecovery::beginCashDelivery, fields_.scope,
                   std::move(attemptKey), expectedRevision, std::move(refundOperationKey)));
}

// Differs from beginCashDelivery in the member pointer alone. Permission, transaction kind and
// argument order are the same, so a change to the guarding of one step normally belongs in both.
QCoro::Task<OriginalCashDeliveryView> OriginalBusinessRuntime::confirmCashDelivery(
    QString attemptKey, qint64 expectedRevision, QString refundOperationKey) const {
  return guardedDeliveryTransaction(
      deliveryStepPermissions(), PosTransactionKind::Write,
      deliveryStep(&OriginalCashDeliveryRecovery::confirmCashDelivery, fields_.scope,
                   std::move(attemptKey), expectedRevision, std::move(refundOperationKey)));
}

// Takes the ownCashArchive path with the client instead of guardedDeliveryTransaction. The lambda
// holds its own copy of the key, because this function returns the task before the coordinator is
// called.
QCoro::Task<void> OriginalBusinessRuntime::archiveCashDelivery(const PosApiClient& client,
                                                               QString refundOperationKey) const {
  std::function<QCoro::Task<void>(OriginalCashDeliveryArchiveCoordinator&)> archive =
      [refundOperationKey](OriginalCashDeliveryArchiveCoordinator& coordinator) {
        return coordinator.archive(refundOperationKey);
      };
  return ownCashArchive<void>(client, std::move(archive));
}

// The counterpart of archiveCashDelivery, on the same path with the coordinator's restore. The
// task carries no value: completion means the call ended without an exception, and a caller
// wanting the resulting state reads it with readCashDelivery.
QCoro::Task<void> OriginalBusinessRuntime::restoreCashDelivery(const PosApiClient& client,
                                                               QString refundOperationKey) const {
  std::function<QCoro::Task<void>(OriginalCashDeliveryArchiveCoordinator&)> restore =
      [refundOperationKey](OriginalCashDeliveryArchiveCoordinator& coordinator) {
        return coordinator.restore(refundOperationKey);
      };
  return ownCashArchive<void>(client, std::move(restore));
}

}  // namespace pos
