// An order priced from the signed catalogue: the order row, its bill, its "order.create" operation
// and the source sync action in one business transaction.
// May call: OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalOrderSynchronization;

class CatalogOrderCreation : private LocalBusinessFacet {
 public:
  CatalogOrderCreation(LocalBusinessFrame& frame,
                       OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame), orderSynchronization_(orderSynchronization) {}

  // Prices the selection against the signed catalogue of the context, takes the signed stock it
  // needs and writes the order row, its bill, its "order.create" operation and the order's
  // source sync action in one business transaction, or none of them. The same key with the same
  // request again returns the stored order without asking the core; another request under the
  // key is PosStateError "Original priced order belongs to different facts". A new delivery is
  // refused: it needs its exact address, which this act does not take.
  QCoro::Task<POSBusinessOrder> createOrderFromCatalog(LocalFiscalScope scope, QString appVersion,
                                                       QString billNo, FiscalCatalogContext context,
                                                       QString operationKey, QString orderNo,
                                                       OfflineOrderSelection selection,
                                                       QString shiftNo,
                                                       PosTransaction* transaction = nullptr);

 private:
  struct CatalogOrderRequest {
    QString appVersion;
    QString billNo;
    FiscalCatalogContext context;
    QString operationKey;
    QString orderNo;
    OfflineOrderSelection selection;
    QString shiftNo;
  };
  // What the core's pricing fixed: the pricing source kept in the order's snapshot, the rule
  // snapshot reference and the tax rule's two texts.
  struct CatalogOrderPricing {
    QString sourceJson;  // canonical
    QString ruleSnapshotReference;
    QString engineVersion;
    QString priceTaxMode;
  };
  QCoro::Task<POSBusinessOrder> createOrderFromCatalogIn(PosTransaction& transaction,
                                                         LocalFiscalScope scope,
                                                         CatalogOrderRequest request);
  QCoro::Task<POSBusinessOrder> createOrderFromCatalogBody(PosTransaction& transaction,
                                                           LocalBusinessAuthority& authority,
                                                           LocalFiscalScope scope,
                                                           CatalogOrderRequest request,
                                                           QString commandFingerprint);
  // Proves the priced command against its draft again and, for a new key, saves the order.
  QCoro::Task<POSBusinessOrder> persistOrderSnapshot(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      CatalogOrderRequest request, LocalFiscalCommand command, CatalogOrderPricing pricing);

  OriginalOrderSynchronization& orderSynchronization_;
};

// The stock a catalogue order's draft consumes, under the digest of the catalogue it was priced
// from.
LocalFiscalCatalogInventoryClaim catalogInventoryClaim(const FiscalCatalogOrderDraft& draft);
}  // namespace pos
