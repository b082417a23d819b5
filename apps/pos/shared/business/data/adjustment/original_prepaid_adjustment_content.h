// The content of an order once its prepaid consumption adjustment was applied: rebuilt from the
// journal, the retained intent and the delivered refund legs, and proven against every one of
// them before the order is read, synchronised or settled as reduced.
// May call: OriginalCashFinalPrepaymentApplications, OriginalCashFinalPrepaymentSources,
//   OriginalPrepaidConsumptionAdjustmentApplication,
//   OriginalPrepaidConsumptionAdjustmentControls.
#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

class OriginalPrepaidAdjustmentContent : private LocalBusinessFacet {
 public:
  explicit OriginalPrepaidAdjustmentContent(LocalBusinessFrame& frame)
      : LocalBusinessFacet(frame) {}

  // The reduced content with its intent and, for two advances, its delivered group.
  // `throughSequence` reads the journal as it stood then and needs `verifyProjection` false;
  // `verifyProjection` also proves the order row (and, once paid, its final application) against
  // the reduced content. Reads only, on `read`'s handle when given, else on `transaction`'s (a
  // savepoint of it) or a transaction of its own; every refusal is a PosStateError of its step,
  // and a leg not yet handed over is the delivered legs' own pending error.
  QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
  readPrepaidConsumptionAdjustmentContentForFinal(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection,
      PosTransaction* transaction = nullptr,
      std::optional<OriginalMutationReadHandle> read = std::nullopt);
  // Its content alone.
  QCoro::Task<FiscalOriginalOrderContent> readPrepaidConsumptionAdjustmentContent(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence = std::nullopt, bool verifyProjection = true,
      PosTransaction* transaction = nullptr,
      std::optional<OriginalMutationReadHandle> read = std::nullopt);

 private:
  QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>> readIn(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection,
      std::optional<OriginalMutationReadHandle> read);
  // The order row against the reduced content (and a paid order's final application).
  QCoro::Task<void> requireAfterProjection(PosTransaction& transaction, LocalFiscalScope scope,
                                           const FiscalOriginalOrderContent& after,
                                           const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                                           const POSBusinessOperation& application);
};

}  // namespace pos
