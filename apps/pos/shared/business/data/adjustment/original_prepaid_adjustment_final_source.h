// The final cash settlement source of an order reduced by a prepaid consumption adjustment: the
// whole money ledger of the reduced, completed order checked against the core's precise final
// projection, and the quote built from it.
// May call: OriginalBusinessRead, OriginalCashFinalPrepaymentSources,
//   OriginalFulfillmentSynchronization, OriginalOrderFulfillment,
//   OriginalPrepaidConsumptionAdjustmentApplication.
#pragma once

#include <QString>
#include <memory>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

class OriginalPrepaidAdjustmentFinalSource : private LocalBusinessFacet {
 public:
  explicit OriginalPrepaidAdjustmentFinalSource(LocalBusinessFrame& frame)
      : LocalBusinessFacet(frame) {}

  // The precise quote of the reduced content `after`, settled on `shiftNo`: with `applied` read
  // back as the applied act left the rows; `final` the reduced content's read when the caller
  // holds it. One transaction (a savepoint of `transaction`'s); writes nothing. An order not yet
  // complete is OfflineOrderSourcePending; every other refusal a PosStateError of its step.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readPreciseCashFinalPrepaymentSource(
      LocalFiscalScope scope, FiscalOriginalOrderContent after, OriginalFinalApplied applied,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final, bool readOnlyClosedShift,
      QString shiftNo, PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<OriginalCashFinalPrepaymentQuote> readIn(
      PosTransaction& transaction, LocalFiscalScope scope, FiscalOriginalOrderContent after,
      OriginalFinalApplied applied,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final, bool readOnlyClosedShift,
      QString shiftNo);
};

}  // namespace pos
