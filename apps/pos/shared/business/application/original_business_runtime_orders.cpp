// The runtime's order and shift acts: a new catalogue order, the changes of an open order, its
// ready and pick-up steps and the employee's shift, each one guarded transaction handed to the
// business repository. The order changes take their own transaction: the repository runs the
// online barrier itself, through that transaction, and asks the act's permission where it needs
// it.
#include <utility>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

QSet<QString> orderActPermission(const char* permission) {
  return {QString::fromLatin1(permission)};
}

// What every order change passes on to the order mutations besides its own values.
struct OriginalMutationAt {
  // Refers to the scope copy held by the lambda of `orderChange`, so it is valid only while that
  // lambda lives. `mutationCommandIn` keeps the body as its own parameter until the change has
  // been awaited.
  const LocalFiscalScope& scope;
  std::function<bool()> authorized;
  OriginalBusinessOnlineScope online;
  // Borrowed from the surrounding database transaction; a change must not keep it after its task
  // ends.
  PosTransaction* transaction;
};

// An order change of the runtime's scope as the guarded transaction's body.
template <class Change>
auto orderChange(LocalFiscalScope scope, Change change) {
  // The online scope and the authorization arrive by value and can be moved on, while `scope` and
  // `change` stay in the lambda. The `change` callable must accept being called as const, since
  // this lambda is not mutable.
  return [scope, change](LocalBusinessRepository& business, PosTransaction& transaction,
                         OriginalBusinessOnlineScope online, std::function<bool()> authorized) {
    return change(business.orderMutations(), OriginalMutationAt{scope, std::move(authorized),
                                                                std::move(online), &transaction});
  };
}

}  // namespace

QCoro::Task<POSBusinessOrder> OriginalBusinessRuntime::createOrder(
    QString appVersion, QString billKey, FiscalCatalogContext context, QString selectionKey,
    QString orderKey, OfflineOrderSelection selection, QString shiftNo) const {
  const LocalFiscalScope scope = fields_.scope;
  // This method is not a coroutine: it returns the task made by `write`, and its own parameters
  // are gone by then. The body therefore copies every value it needs; a capture by reference would
  // dangle once the task suspends.
  auto body = [scope, appVersion, billKey, context, selectionKey, orderKey, selection, shiftNo](
                  LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.catalogOrderCreation().createOrderFromCatalog(scope, appVersion, billKey,
                                                                  context, selectionKey, orderKey,
                                                                  selection, shiftNo, &transaction);
  };
  // Bodies given to `write` take only the repository and the transaction. The changes that also
  // need the online scope and an authorization callback go through `mutationCommand` instead.
  return write(orderActPermission("order.create"), std::move(body));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::mutationCommand(
    QString permission, OriginalMutationBody body) const {
  // The step holds `this`, so the runtime must outlive the returned task. The permission and the
  // body are copied into the step and again into the parameters of `mutationCommandIn`, which keep
  // them alive across its awaits.
  std::function<QCoro::Task<OriginalOrderMutationResult>(PosTransaction&)> step =
      [this, permission, body](PosTransaction& transaction) {
        return mutationCommandIn(transaction, permission, body);
      };
  return fields_.database->transaction(std::move(step));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::mutationCommandIn(
    PosTransaction& transaction, QString permission, OriginalMutationBody body) const {
  const QSet<QString> permissions = {permission};
  const FiscalGrantWalk grants;
  // The permissions are asked inside the open transaction, before the repositories are made or the
  // body runs.
  auto before = enter(permissions, &transaction);
  co_await before;
  const OriginalBusinessOnlineScope& online = fields_.onlineScope;
  // The online scope is compared with the runtime's own identity before any change starts: the
  // origin against the fiscal scope, the restaurant and terminal against the pairing. One
  // difference is enough to refuse, so an online scope for terminal 2 under a pairing for terminal
  // 1 throws here and the body never runs.
  if (online.serverOrigin() != fields_.scope.serverOrigin() ||
      online.restaurantId() != fields_.pairing.restaurantId() ||
      online.terminalId() != fields_.pairing.terminalId()) {
    throw PosStateError(QStringLiteral("Actual original mutation pairing scope required"));
  }
  // Has to stay a local of this coroutine until the body's task is done, because the body works
  // through the business repository obtained from it.
  const OriginalBusinessRepositories repositories = repository(permissions);
  const OriginalCurrentCheck isCurrent = fields_.isCurrent;
  const OriginalPermissionCheck hasPermission = fields_.hasPermission;
  // Lets the order mutations ask again at any point of their work. It asks the session first, then
  // the same permission that the entry checks use, and it holds copies, so it does not depend on
  // the runtime object.
  std::function<bool()> authorized = [isCurrent, hasPermission, permission] {
    return isCurrent() && hasPermission(permission);
  };
  auto running = body(repositories.business(), transaction, online, std::move(authorized));
  OriginalOrderMutationResult result = co_await running;
  // Asked a second time after the change and still inside the transaction. If this throws, the
  // result is not returned and the transaction's step ends with the exception.
  auto after = enter(permissions, &transaction);
  co_await after;
  co_return result;
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::addItems(
    QString billNo, FiscalCatalogContext context, qint64 revision, QString contentSha256,
    QString mutationKey, QString orderNo, OfflineOrderSelection selection, QString shiftNo,
    QString sourceKey) const {
  // The default capture copies the arguments, which the task needs after this method has returned.
  // The scope comes in through `at`; naming a member such as `fields_` in here would silently
  // capture `this` as well.
  auto change = [=](OriginalOrderMutations& orders, OriginalMutationAt at) {
    // Each part of `at` is used once in this call, so the unspecified order in which arguments are
    // evaluated cannot read a value that was already moved.
    return orders.addOriginalOrderItems(at.scope, billNo, context, revision, contentSha256,
                                        std::move(at.authorized), std::move(at.online), mutationKey,
                                        orderNo, selection, shiftNo, sourceKey, at.transaction);
  };
  // The permission comes from `addItemsPermission()`, unlike the other order changes here, which
  // name theirs as a literal.
  return mutationCommand(addItemsPermission(), orderChange(fields_.scope, change));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::voidItems(
    QString billNo, qint64 revision, QString contentSha256, QString mutationKey, QString orderNo,
    QString reason, std::vector<OriginalOrderVoidSelection> selections, QString shiftNo,
    QString sourceKey) const {
  auto change = [=](OriginalOrderMutations& orders, OriginalMutationAt at) {
    // The keys, the order number, the reason and the shift number are all plain strings handed
    // over by position. Two of them swapped would still compile, so a changed signature has to be
    // followed here by hand.
    return orders.voidOriginalOrderItems(
        at.scope, billNo, revision, contentSha256, std::move(at.authorized), std::move(at.online),
        mutationKey, orderNo, reason, selections, shiftNo, sourceKey, at.transaction);
  };
  return mutationCommand(QStringLiteral("order.void_item"), orderChange(fields_.scope, change));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::cancelUnpaid(
    QString billNo, qint64 revision, QString contentSha256, QString mutationKey, QString orderNo,
    QString reason, QString shiftNo, QString sourceKey) const {
  auto change = [=](OriginalOrderMutations& orders, OriginalMutationAt at) {
    return orders.cancelOriginalUnpaidOrder(
        at.scope, billNo, revision, contentSha256, std::move(at.authorized), std::move(at.online),
        mutationKey, orderNo, reason, shiftNo, sourceKey, at.transaction);
  };
  // The act runs under "order.reject". That one string reaches both entry checks and the
  // authorization callback, so changing it here changes all three.
  return mutationCommand(QStringLiteral("order.reject"), orderChange(fields_.scope, change));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::discountOrder(
    QString billNo, OriginalOrderDiscountSelection discount, qint64 revision, QString contentSha256,
    QString mutationKey, QString orderNo, QString reason, QString shiftNo,
    QString sourceKey) const {
  auto change = [=](OriginalOrderMutations& orders, OriginalMutationAt at) {
    // The discount goes ahead of the revision and content hash, whereas the gift's target below
    // follows them; the argument lists of these changes are not interchangeable.
    return orders.discountOriginalOrder(at.scope, billNo, discount, revision, contentSha256,
                                        std::move(at.authorized), std::move(at.online), mutationKey,
                                        orderNo, reason, shiftNo, sourceKey, at.transaction);
  };
  return mutationCommand(QStringLiteral("order.discount"), orderChange(fields_.scope, change));
}

QCoro::Task<OriginalOrderMutationResult> OriginalBusinessRuntime::giftItem(
    QString billNo, qint64 revision, QString contentSha256, OriginalOrderPricingTarget target,
    QString mutationKey, QString orderNo, QString reason, QString shiftNo,
    QString sourceKey) const {
  auto change = [=](OriginalOrderMutations& orders, OriginalMutationAt at) {
    return orders.giftOriginalOrderItem(at.scope, billNo, revision, contentSha256, target,
                                        std::move(at.authorized), std::move(at.online), mutationKey,
                                        orderNo, reason, shiftNo, sourceKey, at.transaction);
  };
  // The same path as the other order changes: one transaction, the permission asked before and
  // after, and the online scope compared with the pairing.
  return mutationCommand(QStringLiteral("order.gift"), orderChange(fields_.scope, change));
}

QCoro::Task<POSBusinessOperation> OriginalBusinessRuntime::markReady(QString readyKey,
                                                                     QString sourceKey) const {
  const LocalFiscalScope scope = fields_.scope;
  auto body = [scope, readyKey, sourceKey](LocalBusinessRepository& business,
                                           PosTransaction& transaction) {
    return business.orderFulfillment().markOriginalOrderReady(scope, readyKey, sourceKey,
                                                              &transaction);
  };
  // Marking ready and completing the pick-up both run under "order.update", so this permission
  // cannot separate the two steps.
  return write(orderActPermission("order.update"), std::move(body));
}

QCoro::Task<POSBusinessOperation> OriginalBusinessRuntime::completePickup(QString pickupKey,
                                                                          QString readyOperationKey,
                                                                          QString sourceKey) const {
  const LocalFiscalScope scope = fields_.scope;
  // Carries two operation keys: the pick-up's own and that of the ready step it follows. Both are
  // strings, as is the source key, so their order in the call matters.
  auto body = [scope, pickupKey, readyOperationKey, sourceKey](LocalBusinessRepository& business,
                                                               PosTransaction& transaction) {
    return business.orderFulfillment().completeOriginalOrderPickup(
        scope, pickupKey, readyOperationKey, sourceKey, &transaction);
  };
  return write(orderActPermission("order.update"), std::move(body));
}

QCoro::Task<POSBusinessShift> OriginalBusinessRuntime::openShift(qint64 openingCashMinor,
                                                                 QString openingKey,
                                                                 QString shiftKey) const {
  const LocalFiscalScope scope = fields_.scope;
  // The opening amount is passed on unchanged as an integer, with no conversion or rounding on the
  // way. The opening and the shift each have a key of their own.
  auto body = [scope, openingCashMinor, openingKey, shiftKey](LocalBusinessRepository& business,
                                                              PosTransaction& transaction) {
    return business.shiftSynchronization().openShift(scope, openingCashMinor, openingKey, shiftKey,
                                                     &transaction);
  };
  return write(orderActPermission("cashier.shift.open"), std::move(body));
}

QCoro::Task<POSBusinessShift> OriginalBusinessRuntime::closeShift(qint64 countedCashMinor,
                                                                  QString closingKey,
                                                                  QString shiftNo) const {
  const LocalFiscalScope scope = fields_.scope;
  // Closing is reached through `businessRead()`, while opening goes through
  // `shiftSynchronization()`. It still runs in the transaction of `write`, under its own
  // permission, and names the shift by number where opening passes a shift key.
  auto body = [scope, countedCashMinor, closingKey, shiftNo](LocalBusinessRepository& business,
                                                             PosTransaction& transaction) {
    return business.businessRead().closeShift(scope, countedCashMinor, closingKey, shiftNo,
                                              &transaction);
  };
  return write(orderActPermission("cashier.shift.close"), std::move(body));
}

}  // namespace pos
