// The journal's private steps for its tests and the crash child: one act in its own business
// transaction (the operation appended, then its queue row when given), and the replay lookup.
#pragma once

#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/support/test_function.h"

namespace pos {

class LocalBusinessJournalAccess {
 public:
  static QCoro::Task<void> act(LocalBusinessRepository& business, LocalFiscalScope scope,
                               QString operationKey, QString operationType,
                               QString requestFingerprint, nlohmann::ordered_json facts,
                               std::optional<POSLocalQueueSyncAction> action = std::nullopt) {
    std::function<QCoro::Task<void>(PosTransaction&, LocalBusinessAuthority&)> body =
        [&business, scope, operationKey, operationType, requestFingerprint, facts, action](
            PosTransaction& transaction, LocalBusinessAuthority& authority) {
          return actIn(business, transaction, authority, scope, operationKey, operationType,
                       requestFingerprint, facts, action);
        };
    return business.fiscal().businessTransaction().withBusinessTransaction(
        scope, QSet<QString>{QStringLiteral("cashier.shift.open")}, std::move(body));
  }
  static QCoro::Task<std::optional<POSBusinessOperation>> recover(LocalBusinessRepository& business,
                                                                  LocalFiscalScope scope,
                                                                  QString operationKey,
                                                                  QString operationType,
                                                                  QString requestFingerprint) {
    return business.frame().recover(std::move(scope), std::move(operationKey),
                                    std::move(operationType), std::move(requestFingerprint),
                                    nullptr);
  }

  // The journal's append on a business transaction's handle, for writers of other acts.
  static QCoro::Task<void> append(LocalBusinessRepository& business, PosTransaction& transaction,
                                  LocalBusinessAuthority& authority, LocalFiscalScope scope,
                                  QString operationKey, QString operationType,
                                  QString requestFingerprint, nlohmann::ordered_json facts) {
    return business.frame().append(std::move(scope), std::move(operationKey),
                                   std::move(operationType), std::move(requestFingerprint),
                                   authority, std::move(facts), transaction);
  }

  // An order change through the shared mutation step, its change members set by `change` (the
  // public acts set exactly their own).
  using MutationIntent = OriginalOrderMutations::OriginalMutationIntent;
  static QCoro::Task<OriginalOrderMutationResult> mutate(
      LocalBusinessRepository& business, LocalFiscalScope scope, QString operationType,
      QString billNo, qint64 expectedRevision, QString expectedContentSha256,
      OriginalOrderMutations::OriginalMutationPermission permission,
      OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
      QString shiftNo, QString sourceOrderOperationKey,
      const test::TestFunction<void(MutationIntent&)>& change) {
    MutationIntent intent = OriginalOrderMutations::originalMutationIntent(
        std::move(operationType), std::move(billNo), expectedRevision,
        std::move(expectedContentSha256), std::move(permission), std::move(online),
        std::move(operationKey), std::move(orderNo), std::move(reason), std::move(shiftNo),
        std::move(sourceOrderOperationKey));
    if (change) change(intent);
    return business.orderMutations().mutateOriginalOrder(std::move(scope), std::move(intent),
                                                         nullptr);
  }

 private:
  static QCoro::Task<void> actIn(LocalBusinessRepository& business, PosTransaction& transaction,
                                 LocalBusinessAuthority& authority, LocalFiscalScope scope,
                                 QString operationKey, QString operationType,
                                 QString requestFingerprint, nlohmann::ordered_json facts,
                                 std::optional<POSLocalQueueSyncAction> action) {
    auto appending = business.frame().append(scope, operationKey, operationType, requestFingerprint,
                                             authority, facts, transaction);
    co_await appending;
    if (!action) co_return;
    SqlPOSLocalQueueRepository queue(*business.database());
    auto queuing = queue.enqueueSyncAction(transaction, *action);
    co_await queuing;
  }
};

}  // namespace pos
