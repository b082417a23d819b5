// The templates of the mutation dependency reads of LocalFiscalOrderMutations; included by
// local_fiscal_order_mutations.h, never on its own. The reads themselves are not templates: the
// callback's result waits in a slot until every pin has been checked again.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"

namespace pos {

// Awaits the typed task and leaves its result in the slot instead of returning it. Its own type is
// a task without a value, so reads that are not templates can await it for whatever R the callback
// has.
template <class R>
QCoro::Task<void> LocalFiscalOrderMutations::keptInSlot(
    QCoro::Task<R> running, std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  if constexpr (std::is_void_v<R>) {
    co_await running;
    // A void callback gives nothing to keep, so a plain true marks that it ran to its end.
    out->emplace(true);
  } else {
    // The slot is filled only once the task has finished. If the callback throws, the slot stays
    // as it was and the exception travels on to the awaiting read.
    out->emplace(co_await running);
  }
}

// The callback, the handle and the slot are taken by value so that this coroutine's frame owns
// them. A callback that is itself a coroutine lambda reaches its captures through the lambda
// object, which therefore has to live until the await below ends.
template <class R>
QCoro::Task<void> LocalFiscalOrderMutations::keepMutationReadResult(
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
    OriginalMutationReadHandle read, std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  // The callback receives a reference to the handle in this frame, which stays valid while its
  // task is suspended.
  auto running = callback(read);
  auto keeping = keptInSlot<R>(std::move(running), std::move(out));
  co_await keeping;
}

// The counterpart of keepMutationReadResult for callbacks that also take the order's content. The
// same ownership rule holds: callback and handle live in this frame until the result is in the
// slot.
template <class R>
QCoro::Task<void> LocalFiscalOrderMutations::keepCashFinalReadResult(
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                 std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
        callback,
    OriginalMutationReadHandle read, FiscalOriginalOrderContent content,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise,
    std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  auto running = callback(read, std::move(content), std::move(precise));
  auto keeping = keptInSlot<R>(std::move(running), std::move(out));
  co_await keeping;
}

// Turns the finished read back into the callback's own type. The value leaves the slot only after
// the whole read has completed, so a read that fails in its closing checks throws here and the
// caller never sees the value the callback had produced.
template <class R>
QCoro::Task<R> LocalFiscalOrderMutations::mutationReadResult(
    QCoro::Task<void> reading, std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  co_await reading;
  if constexpr (!std::is_void_v<R>) {
    // The first dereference goes through the shared pointer, the second through the slot. The read
    // must have run its body by now, as that is what fills the slot.
    R value = std::move(**out);
    co_return value;
  }
}

// Hides R behind the one body type that the dependency reads accept. The body holds one share of
// the slot and mutationReadResult the other, so the result outlives the body.
template <class R>
LocalFiscalOrderMutations::OriginalMutationReadBody LocalFiscalOrderMutations::keptMutationRead(
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
    std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  return [callback = std::move(callback), out](const OriginalMutationReadHandle& read) {
    // The callback is copied into the new coroutine, not referenced, so the task does not depend
    // on this lambda object staying alive.
    return keepMutationReadResult<R>(callback, read, out);
  };
}

// Joins two steps into one body: the outer lambda starts the content read, and the inner one
// receives what that read found and keeps the typed callback's result in the slot.
template <class R>
LocalFiscalOrderMutations::OriginalMutationReadBody LocalFiscalOrderMutations::keptCashFinalRead(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                 std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
        callback,
    std::shared_ptr<detail::PosMutationReadSlot<R>> out) {
  OriginalCashFinalBody kept =
      [callback = std::move(callback), out](
          const OriginalMutationReadHandle& read, FiscalOriginalOrderContent content,
          std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise) {
        return keepCashFinalReadResult<R>(callback, read, std::move(content), std::move(precise),
                                          out);
      };
  // The body captures this, so the repository has to outlive the read. Scope, creation and inner
  // body are owned by the lambda and lent to each call.
  return [this, scope = std::move(scope), createOperation = std::move(createOperation),
          kept = std::move(kept)](const OriginalMutationReadHandle& read) {
    return cashFinalContentRead(scope, createOperation, kept, read);
  };
}

// A source read of the creation with the callback kept in a slot.
template <class R>
QCoro::Task<R> LocalFiscalOrderMutations::sourceMutationRead(
    LocalFiscalScope scope, QString sourceKey,
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient,
    std::optional<QString> anchorStaffNo) {
  // One slot is shared by the body that writes it and by mutationReadResult, which empties it.
  auto out = std::make_shared<detail::PosMutationReadSlot<R>>();
  OriginalMutationReadBody body = keptMutationRead<R>(std::move(callback), out);
  return mutationReadResult<R>(
      sourceDependencyRead(std::move(scope), std::move(sourceKey), std::move(body), transaction,
                           std::move(ambient), std::move(anchorStaffNo)),
      out);
}

// A source read of the creation that first reads the order's content, the callback kept in a
// slot.
template <class R>
QCoro::Task<R> LocalFiscalOrderMutations::cashFinalMutationRead(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                 std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
        callback,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient) {
  auto out = std::make_shared<detail::PosMutationReadSlot<R>>();
  // The key is copied out first because the next statement moves the creation away.
  const QString sourceKey = createOperation.operationKey;
  // The scope is passed as a copy here, since it is still needed for the dependency read that
  // follows and is moved only there.
  OriginalMutationReadBody body =
      keptCashFinalRead<R>(scope, std::move(createOperation), std::move(callback), out);
  return mutationReadResult<R>(sourceDependencyRead(std::move(scope), sourceKey, std::move(body),
                                                    transaction, std::move(ambient)),
                               out);
}

// A closing read with the callback kept in a slot.
template <class R>
QCoro::Task<R> LocalFiscalOrderMutations::closingMutationRead(
    LocalFiscalScope scope, POSBusinessOperation closing,
    std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient) {
  // Same slot arrangement as in sourceMutationRead, but the read is tied to a closing operation
  // instead of a source key.
  auto out = std::make_shared<detail::PosMutationReadSlot<R>>();
  OriginalMutationReadBody body = keptMutationRead<R>(std::move(callback), out);
  return mutationReadResult<R>(
      closingDependencyRead(std::move(scope), std::move(closing), std::move(body), transaction,
                            std::move(ambient)),
      out);
}

// Starts without an ambient read; the transaction pointer alone says where the statements run.
template <class Callback>
auto LocalFiscalOrderMutations::withOriginalPrepaidConsumptionDependencyRead(
    LocalFiscalScope scope, QString sourceKey, Callback callback, PosTransaction* transaction)
    -> QCoro::Task<detail::PosMutationReadValue<Callback>> {
  return sourceMutationRead<detail::PosMutationReadValue<Callback>>(
      std::move(scope), std::move(sourceKey), std::move(callback), transaction, std::nullopt);
}

// Runs within a read that is already open. The transaction is null because the handle brings its
// own, and the handle is copied, so the caller's reference need not outlive the call.
template <class Callback>
auto LocalFiscalOrderMutations::withOriginalPrepaidConsumptionDependencyRead(
    LocalFiscalScope scope, QString sourceKey, Callback callback,
    const OriginalMutationReadHandle& read) -> QCoro::Task<detail::PosMutationReadValue<Callback>> {
  return sourceMutationRead<detail::PosMutationReadValue<Callback>>(
      std::move(scope), std::move(sourceKey), std::move(callback), nullptr, read);
}

// Passes the recorded staff number on as the anchor of the read; the other overloads leave that
// argument out.
template <class Callback>
auto LocalFiscalOrderMutations::withOriginalPrepaidConsumptionDependencyReadOf(
    LocalFiscalScope scope, QString sourceKey, QString recordedStaffNo, Callback callback,
    PosTransaction* transaction) -> QCoro::Task<detail::PosMutationReadValue<Callback>> {
  return sourceMutationRead<detail::PosMutationReadValue<Callback>>(
      std::move(scope), std::move(sourceKey), std::move(callback), transaction, std::nullopt,
      std::move(recordedStaffNo));
}

// The result type is deduced from a callback that takes handle, content and the optional precise
// content, hence a value trait different from that of the plain reads.
template <class Callback>
auto LocalFiscalOrderMutations::withOriginalOrderMutationContentForCashFinal(
    LocalFiscalScope scope, POSBusinessOperation createOperation, Callback callback,
    PosTransaction* transaction) -> QCoro::Task<detail::PosCashFinalReadValue<Callback>> {
  return cashFinalMutationRead<detail::PosCashFinalReadValue<Callback>>(
      std::move(scope), std::move(createOperation), std::move(callback), transaction, std::nullopt);
}

template <class Callback>
auto LocalFiscalOrderMutations::withOriginalOrderMutationContentForCashFinal(
    LocalFiscalScope scope, POSBusinessOperation createOperation, Callback callback,
    const OriginalMutationReadHandle& read)
    -> QCoro::Task<detail::PosCashFinalReadValue<Callback>> {
  return cashFinalMutationRead<detail::PosCashFinalReadValue<Callback>>(
      std::move(scope), std::move(createOperation), std::move(callback), nullptr, read);
}

template <class Callback>
auto LocalFiscalOrderMutations::withOriginalOrderMutationDependencyRead(
    LocalFiscalScope scope, POSBusinessOperation closing, Callback callback,
    PosTransaction* transaction) -> QCoro::Task<detail::PosMutationReadValue<Callback>> {
  return closingMutationRead<detail::PosMutationReadValue<Callback>>(
      std::move(scope), std::move(closing), std::move(callback), transaction, std::nullopt);
}

template <class Callback>
auto LocalFiscalOrderMutations::withOriginalOrderMutationDependencyRead(
    LocalFiscalScope scope, POSBusinessOperation closing, Callback callback,
    const OriginalMutationReadHandle& read) -> QCoro::Task<detail::PosMutationReadValue<Callback>> {
  return closingMutationRead<detail::PosMutationReadValue<Callback>>(
      std::move(scope), std::move(closing), std::move(callback), nullptr, read);
}

}  // namespace pos
