// The signed catalogue and catalogue orders: the verified catalogue of the installation's grant,
// read under a business transaction's authority, and the core's draft of an order priced from it.
// May call: LocalFiscalBusinessTransaction.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"

namespace pos {

class LocalFiscalBusinessTransaction;

class LocalFiscalCatalogOrders : private LocalFiscalFacet {
 public:
  LocalFiscalCatalogOrders(LocalFiscalFrame& frame,
                           LocalFiscalBusinessTransaction& businessTransaction)
      : LocalFiscalFacet(frame), businessTransaction_(businessTransaction) {}

  // ---- Signed catalogue and catalogue orders ----

  // The verified catalogue of the installation's grant, read in a business transaction under
  // the one permission; PosStateError "Original fiscal menu not authorized for this order"
  // without one or for another context.
  QCoro::Task<FiscalVerifiedCatalog> catalog(LocalFiscalScope scope, FiscalCatalogContext context,
                                             QString permission,
                                             PosTransaction* transaction = nullptr);
  // The core's draft of an order priced from the authority's catalogue, for a body of a
  // business transaction (its handle as `transaction`); moves the authority's elapsed time on to
  // the clock reading it was priced at. `authority` must outlive the task.
  QCoro::Task<FiscalCatalogOrderDraft> prepareCatalogOrder(LocalBusinessAuthority& authority,
                                                           nlohmann::ordered_json request,
                                                           PosTransaction* transaction);

 private:
  LocalFiscalBusinessTransaction& businessTransaction_;
};

}  // namespace pos
