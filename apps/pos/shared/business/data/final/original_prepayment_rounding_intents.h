// The final-consumption controls of a scope read together: at most one per order, either a final
// cash settlement's or a prepayment rounding's, and the rounding controls a closing or a seal must
// find resolved. Rounding controls are read only here; none is prepared or applied on this
// terminal yet, so every rounding row found fails closed until its exact restore exists.
// May call: OriginalCashFinalPrepaymentIntents.
#pragma once

#include <QString>
#include <optional>

#include "apps/pos/shared/business/data/final/original_final_control_row.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashFinalPrepaymentIntents;

class OriginalPrepaymentRoundingIntents : private LocalBusinessFacet {
 public:
  OriginalPrepaymentRoundingIntents(LocalBusinessFrame& frame,
                                    OriginalCashFinalPrepaymentIntents& cashFinalIntents)
      : LocalBusinessFacet(frame), cashFinalIntents_(cashFinalIntents) {}

  // Passes while no open final cash control and no rounding control of the scope names the order
  // `orderNo` or uses `operationKey` or `fiscalOperationKey` as one of its keys; PosStateError
  // "Recover the one existing final-consumption command" otherwise. Inside the caller's
  // transaction; writes nothing.
  QCoro::Task<void> requireFinalControlSlotAvailable(LocalFiscalScope scope,
                                                     std::optional<QString> fiscalOperationKey,
                                                     QString operationKey, QString orderNo,
                                                     PosTransaction& transaction);
  // The checked intent of a rounding control row. Without the rounding's exact restore every row
  // fails with PosStateError "Original rounding control requires exact recovery".
  LocalPrepaymentRoundingIntent verifiedRoundingControlRow(const LocalFiscalScope& scope,
                                                           const OriginalFinalControlRow& row);
  // Passes while every rounding control of the scope (of the shift `shiftNo`, when given) is
  // resolved. Inside the caller's transaction; writes nothing.
  QCoro::Task<void> requireRoundingIntentsResolved(LocalFiscalScope scope,
                                                   std::optional<QString> shiftNo,
                                                   PosTransaction& transaction);

 private:
  OriginalCashFinalPrepaymentIntents& cashFinalIntents_;
};

}  // namespace pos
