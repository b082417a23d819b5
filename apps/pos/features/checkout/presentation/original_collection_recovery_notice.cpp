/*
 * Supplies the looks, the data source and the recovery action that PosRecoveryNotice needs to show
 * an order's unresolved collection. The constructor hands the look and the provider to the base
 * and then calls start(), while recovery() decides whether there is anything to open for a given
 * scope. Both work from the same provider, held in services_.
 */
#include "apps/pos/features/checkout/presentation/original_collection_recovery_notice.h"

#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Loading, unreadable or nothing unresolved: no notice, and no room taken.
PosRecoveryNoticeLook collectionNoticeLook(qint64 orderId) {
  PosRecoveryNoticeLook look;
  // The order id is part of the name, so notices of several orders can be told apart: order 42
  // gives "original-collection-recovery-notice-42".
  look.name = QStringLiteral("original-collection-recovery-notice-%1").arg(orderId);
  look.unresolved = {"settlement.collection_unconfirmed",
                     QStringLiteral("original-collection-recovery-text")};
  look.recover = {"settlement.refresh_ticket",
                  QStringLiteral("original-collection-recovery-%1").arg(orderId)};
  look.recoverIcon = PosIcon::search;
  look.recoverSpans = true;
  return look;
}

}  // namespace

OriginalCollectionRecoveryNotice::OriginalCollectionRecoveryNotice(
    qint64 orderId, QString languageCode, OriginalCollectionRecoveryNoticeServices services,
    QWidget* parent)
    : PosRecoveryNotice(orderId, std::move(languageCode), services.collections,
                        collectionNoticeLook(orderId), parent),
      services_(std::move(services)) {
  // The base has already been given the provider, copied before services was moved. start() must
  // stay after this check and in this body, where services_ is filled and virtual calls reach
  // recovery() here.
  if (!services_.collections)
    throw PosArgumentError(QStringLiteral("The collection notice lacks its reads"));
  start();
}

std::function<QCoro::Task<>()> OriginalCollectionRecoveryNotice::recovery(const QString& scope) {
  // An empty function means no action: either no opener was supplied or the order has nothing
  // unresolved in this scope.
  if (!services_.recover || !services_.collections->unresolvedIn(orderId(), scope)) return {};
  // Captures copies, so the returned function does not depend on the notice staying alive.
  return [recover = services_.recover, scope] { return recover(scope); };
}

}  // namespace pos

#include "moc_original_collection_recovery_notice.cpp"
