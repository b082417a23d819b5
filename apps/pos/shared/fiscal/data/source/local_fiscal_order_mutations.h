// Order mutation content and dependency reads: an order's content rebuilt by replaying its
// creation and mutation rows through the core, the evidence of the grant and catalogue a row was
// recorded under, and reads pinned to their anchor, the journal head and the connection's writes.
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <type_traits>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

namespace pos {

namespace detail {
// The value type of a dependency read's callback.
template <class Callback>
using PosMutationReadValue =
    typename PosTaskValue<std::invoke_result_t<Callback&, const OriginalMutationReadHandle&>>::type;
template <class Callback>
using PosCashFinalReadValue = typename PosTaskValue<
    std::invoke_result_t<Callback&, const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                         std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>>::type;
// A slot for a callback's result; `bool` stands for none.
template <class R>
using PosMutationReadSlot = std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
}  // namespace detail

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalUnsealedAuthority;

class LocalFiscalOrderMutations : private LocalFiscalFacet {
 public:
  LocalFiscalOrderMutations(LocalFiscalFrame& frame,
                            LocalFiscalBusinessSourceAuthority& sourceAuthority,
                            LocalFiscalUnsealedAuthority& unsealed)
      : LocalFiscalFacet(frame), sourceAuthority_(sourceAuthority), unsealed_(unsealed) {}

  // ---- Original order mutation content and authority ----
  // Read only, inside the caller's handle: nothing is written, and a failure leaves the caller's
  // transaction to the caller. The current employee is required before and after.

  // The order's content, rebuilt by replaying its creation and mutation rows through the core
  // and checked against the signed draft, the recorded plans and, with `verifyProjection`, the
  // order's projection row. `throughSequence` bounds the replay to a historical prefix and
  // needs `verifyProjection` false.
  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderMutationContent(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence = std::nullopt, bool verifyProjection = true,
      PosTransaction* transaction = nullptr);
  // The same read inside a dependency read: a content the read retained comes back without a
  // replay, and a replayed one is retained.
  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderMutationContent(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection,
      OriginalMutationReadHandle read);
  // The evidence handed to the core that the grant (and, for creations and added items, the
  // signed catalogue) a journal row was recorded under is genuine.
  QCoro::Task<nlohmann::ordered_json> originalOrderMutationAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation, FiscalCatalogContext context,
      PosTransaction* transaction = nullptr);
  // The same evidence of the grant in force, for a body of a business transaction.
  QCoro::Task<nlohmann::ordered_json> currentOrderMutationCatalog(LocalBusinessAuthority authority,
                                                                  FiscalCatalogContext context,
                                                                  PosTransaction* transaction);

  // ---- Mutation dependency reads ----
  // A callback that only reads, run in one transaction with a context that pins its anchor, the
  // journal head and the connection's write counter; order contents replayed inside it are
  // retained with a fingerprint of what they rest on. Before its result is handed back every pin
  // is checked again: a changed anchor, head, retained order or archived authority, or any write
  // on the connection meanwhile, fails the read instead. The callback is handed the read handle
  // and passes it on to every read it reaches; given a handle whose read is still active, a read
  // joins it (a nested read).

  // Anchored on the "order.create" row of `sourceKey`. `callback`: (const
  // OriginalMutationReadHandle&) -> QCoro::Task<R>; R is returned.
  template <class Callback>
  auto withOriginalPrepaidConsumptionDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                                    Callback callback,
                                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  template <class Callback>
  auto withOriginalPrepaidConsumptionDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                                    Callback callback,
                                                    const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  // The same read of history: anchored on the "order.create" row of `sourceKey` as recorded by
  // `recordedStaffNo` (the employee of the operation being proven), whoever is signed in now;
  // the reader must still not change during it.
  template <class Callback>
  auto withOriginalPrepaidConsumptionDependencyReadOf(LocalFiscalScope scope, QString sourceKey,
                                                      QString recordedStaffNo, Callback callback,
                                                      PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  // A source read of the creation that first reads the order's content. `callback`: (const
  // OriginalMutationReadHandle&, FiscalOriginalOrderContent, precise or null) -> QCoro::Task<R>.
  template <class Callback>
  auto withOriginalOrderMutationContentForCashFinal(LocalFiscalScope scope,
                                                    POSBusinessOperation createOperation,
                                                    Callback callback,
                                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCashFinalReadValue<Callback>>;
  template <class Callback>
  auto withOriginalOrderMutationContentForCashFinal(LocalFiscalScope scope,
                                                    POSBusinessOperation createOperation,
                                                    Callback callback,
                                                    const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosCashFinalReadValue<Callback>>;
  // Anchored on a "shift.close" row of the employee signed in now; every order content read
  // inside it is retained. `callback` as for a source read.
  template <class Callback>
  auto withOriginalOrderMutationDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                               Callback callback,
                                               PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  template <class Callback>
  auto withOriginalOrderMutationDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                               Callback callback,
                                               const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  // The rows inserted, updated or deleted on the database connection since it opened.
  QCoro::Task<qint64> originalMutationReadChanges(PosTransaction& transaction);

 private:
  friend class SqlLocalFiscalOrderMutationAccess;  // tests only

  using OriginalMutationReadBody =
      std::function<QCoro::Task<void>(const OriginalMutationReadHandle&)>;
  using OriginalCashFinalBody = std::function<QCoro::Task<void>(
      const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>;
  // A read's content and, where the order ends in a prepaid adjustment and was replayed, what
  // the adjustments' reader handed back.
  struct OriginalOrderMutationRead {
    FiscalOriginalOrderContent content;
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise;
  };
  QCoro::Task<OriginalOrderMutationRead> readOriginalOrderMutationContentIn(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
      std::optional<OriginalMutationReadHandle> read);
  QCoro::Task<nlohmann::ordered_json> orderMutationCatalogMaterial(FiscalVerifiedGrant grant,
                                                                   FiscalCatalogContext context,
                                                                   PosTransaction* transaction);
  // The handle's context when it is active, this repository's, of the scope and of `staffNo`.
  std::shared_ptr<OriginalMutationDependencyRead> countedMutationRead(
      const std::optional<OriginalMutationReadHandle>& read, const QString& scopeKey,
      const QString& staffNo) const;
  // The guard: the context still the ambient one, nothing written, anchor and head unchanged.
  QCoro::Task<void> requirePrepaidConsumptionRead(
      LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
      OriginalMutationReadHandle ambient);
  QCoro::Task<void> retainMutationDependencySource(
      LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
      FiscalOriginalOrderContent content, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction& transaction);
  QCoro::Task<QString> mutationDependencySourceFingerprint(LocalFiscalScope scope,
                                                           FiscalOriginalOrderContent content,
                                                           PosTransaction& transaction);
  // The head digest of the installation once its business head is known.
  QCoro::Task<QString> mutationDependencyHead(LocalFiscalScope scope, PosTransaction& transaction);
  // `anchorStaffNo`: the employee the creation must have been recorded by; none: the reader.
  QCoro::Task<void> sourceDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                         OriginalMutationReadBody body, PosTransaction* transaction,
                                         std::optional<OriginalMutationReadHandle> ambient,
                                         std::optional<QString> anchorStaffNo = std::nullopt);
  QCoro::Task<void> sourceDependencyReadIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString sourceKey, OriginalMutationReadBody body,
                                           std::optional<QString> anchorStaffNo);
  QCoro::Task<void> nestedSourceDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                               OriginalMutationReadBody body,
                                               OriginalMutationReadHandle ambient);
  QCoro::Task<void> closingDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                          OriginalMutationReadBody body,
                                          PosTransaction* transaction,
                                          std::optional<OriginalMutationReadHandle> ambient);
  QCoro::Task<void> closingDependencyReadIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            POSBusinessOperation closing,
                                            OriginalMutationReadBody body,
                                            std::optional<OriginalMutationReadHandle> ambient);
  // A fresh context of an outermost read of the scope (its key) by `staffNo`, over that head and
  // write count.
  std::shared_ptr<OriginalMutationDependencyRead> dependencyReadContext(QString scopeKey,
                                                                        QString staffNo,
                                                                        QString head,
                                                                        qint64 writeCount) const;
  // The body run on the handle between two guards.
  QCoro::Task<void> guardedDependencyBody(LocalFiscalScope scope,
                                          std::shared_ptr<OriginalMutationDependencyRead> context,
                                          OriginalMutationReadHandle handle,
                                          const OriginalMutationReadBody& body);
  // PosStateError `changed` unless each content the read retained still has its fingerprint.
  QCoro::Task<void> requireRetainedDependencySources(
      LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
      PosTransaction& transaction, const char* changed);
  // The content read of a cash final, then the caller's callback with both parts.
  QCoro::Task<void> cashFinalContentRead(LocalFiscalScope scope,
                                         POSBusinessOperation createOperation,
                                         OriginalCashFinalBody callback,
                                         OriginalMutationReadHandle read);
  // The task's result kept in the slot (`true` for none).
  template <class R>
  static QCoro::Task<void> keptInSlot(QCoro::Task<R> running,
                                      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static QCoro::Task<void> keepMutationReadResult(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      OriginalMutationReadHandle read, std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static QCoro::Task<void> keepCashFinalReadResult(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          callback,
      OriginalMutationReadHandle read, FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static QCoro::Task<R> mutationReadResult(QCoro::Task<void> reading,
                                           std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static OriginalMutationReadBody keptMutationRead(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  OriginalMutationReadBody keptCashFinalRead(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          callback,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  // The three reads with a callback kept in a slot; `ambient` when it was handed a read.
  template <class R>
  QCoro::Task<R> sourceMutationRead(
      LocalFiscalScope scope, QString sourceKey,
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient,
      std::optional<QString> anchorStaffNo = std::nullopt);
  template <class R>
  QCoro::Task<R> cashFinalMutationRead(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          callback,
      PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient);
  template <class R>
  QCoro::Task<R> closingMutationRead(
      LocalFiscalScope scope, POSBusinessOperation closing,
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient);

  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalUnsealedAuthority& unsealed_;
};

}  // namespace pos

#include "apps/pos/shared/fiscal/data/source/local_fiscal_mutation_dependency_read.h"
