// The signed inventory: the stock the grant's catalogue signed, held per allocation once the
// grant is installed and consumed by catalogue orders and order mutations inside the
// transaction of their write.
// May call: the frame only.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory_claims.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalInventory : private LocalFiscalFacet {
 public:
  explicit LocalFiscalInventory(LocalFiscalFrame& frame) : LocalFiscalFacet(frame) {}

  // ---- Signed inventory ----
  // Each runs in one transaction: the consumptions, then `write` with the transaction's handle,
  // then the grant's employee required again; a failure anywhere undoes the consumptions with
  // the callback's writes. `write`: (PosTransaction&) -> QCoro::Task<R>; its result is returned.

  // A catalogue order's consumptions, under the verified catalogue the grant commits to.
  template <class Write>
  auto withCatalogInventoryConsumption(LocalBusinessAuthority authority,
                                       LocalFiscalCatalogInventoryClaim claim, Write write,
                                       PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Write>>;
  // An order mutation's consumptions, under the grant the plan was prepared for.
  template <class Write>
  auto withOrderMutationInventoryConsumption(LocalBusinessAuthority authority,
                                             LocalFiscalMutationInventoryClaim claim, Write write,
                                             PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Write>>;

  // ---- For the registration ----

  // The holds of a registered grant checked against its allocations; the missing ones inserted
  // only when `insertAllowed`.
  QCoro::Task<void> installInventoryAllocations(FiscalVerifiedGrant grant,
                                                std::optional<FiscalVerifiedCatalog> catalog,
                                                bool insertAllowed, PosTransaction& transaction);

 private:
  using InventoryStep = std::function<QCoro::Task<void>(PosTransaction&)>;
  // The failure texts of one kind of consumption.
  struct InventoryConsumptionTexts {
    const char* unknownAllocation;
    const char* missingHold;
    const char* exhausted;
  };
  // Each consumption in order through the guarded update, against the allocations the grant's
  // catalogue signed.
  static QCoro::Task<void> consumeSignedInventory(
      PosTransaction& transaction, FiscalVerifiedGrant grant,
      std::optional<FiscalVerifiedCatalog> catalog,
      std::vector<LocalFiscalInventoryConsumption> consumptions, InventoryConsumptionTexts texts);
  QCoro::Task<void> consumeCatalogInventory(PosTransaction& transaction,
                                            LocalBusinessAuthority authority,
                                            LocalFiscalCatalogInventoryClaim claim);
  QCoro::Task<void> consumeMutationInventory(PosTransaction& transaction,
                                             LocalBusinessAuthority authority,
                                             LocalFiscalMutationInventoryClaim claim);
  template <class R>
  QCoro::Task<R> inventoryPaidWrite(InventoryStep consume,
                                    std::function<QCoro::Task<R>(PosTransaction&)> write,
                                    QString staffNo, PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> consumedThenWritten(PosTransaction& transaction, InventoryStep consume,
                                     std::function<QCoro::Task<R>(PosTransaction&)> write,
                                     QString staffNo);
};

template <class Write>
auto LocalFiscalInventory::withCatalogInventoryConsumption(LocalBusinessAuthority authority,
                                                           LocalFiscalCatalogInventoryClaim claim,
                                                           Write write, PosTransaction* transaction)
    -> QCoro::Task<detail::PosBodyValue<Write>> {
  using R = detail::PosBodyValue<Write>;
  const QString staffNo = authority.grant.staffNo();
  InventoryStep consume = [this, authority = std::move(authority),
                           claim = std::move(claim)](PosTransaction& joined) {
    return consumeCatalogInventory(joined, authority, claim);
  };
  return inventoryPaidWrite<R>(std::move(consume),
                               std::function<QCoro::Task<R>(PosTransaction&)>(std::move(write)),
                               staffNo, transaction);
}

template <class Write>
auto LocalFiscalInventory::withOrderMutationInventoryConsumption(
    LocalBusinessAuthority authority, LocalFiscalMutationInventoryClaim claim, Write write,
    PosTransaction* transaction) -> QCoro::Task<detail::PosBodyValue<Write>> {
  using R = detail::PosBodyValue<Write>;
  const QString staffNo = authority.grant.staffNo();
  InventoryStep consume = [this, authority = std::move(authority),
                           claim = std::move(claim)](PosTransaction& joined) {
    return consumeMutationInventory(joined, authority, claim);
  };
  return inventoryPaidWrite<R>(std::move(consume),
                               std::function<QCoro::Task<R>(PosTransaction&)>(std::move(write)),
                               staffNo, transaction);
}

template <class R>
QCoro::Task<R> LocalFiscalInventory::inventoryPaidWrite(
    InventoryStep consume, std::function<QCoro::Task<R>(PosTransaction&)> write, QString staffNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<R>(PosTransaction&)> body = [this, consume, write,
                                                         staffNo](PosTransaction& joined) {
    return consumedThenWritten<R>(joined, consume, write, staffNo);
  };
  return database_->transaction(transaction, std::move(body));
}

template <class R>
QCoro::Task<R> LocalFiscalInventory::consumedThenWritten(
    PosTransaction& transaction, InventoryStep consume,
    std::function<QCoro::Task<R>(PosTransaction&)> write, QString staffNo) {
  auto consuming = consume(transaction);
  co_await consuming;
  auto writing = write(transaction);
  if constexpr (std::is_void_v<R>) {
    co_await writing;
    requireCurrentStaff(staffNo);
  } else {
    R result = co_await writing;
    requireCurrentStaff(staffNo);
    co_return result;
  }
}

}  // namespace pos
