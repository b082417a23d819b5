// The fiscal repository's reader of orders whose pricing ends in a prepaid consumption
// adjustment: each read runs on a business repository over the fiscal repository it is bound to.
#pragma once

#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

namespace pos {

class SqlLocalFiscalRepository;

class LocalPrepaidAdjustmentFinalReader final : public OriginalPrepaidAdjustmentFinalReader {
 public:
  // `readers` none: the product's business readers.
  explicit LocalPrepaidAdjustmentFinalReader(
      std::shared_ptr<OriginalBusinessReaders> readers = nullptr)
      : readers_(std::move(readers)) {}

  // The fiscal repository whose options hold this reader; it outlives every read. Reading before
  // it is bound fails with PosStateError "Original prepaid adjustment reader is not bound".
  void bind(SqlLocalFiscalRepository& fiscal) { fiscal_ = &fiscal; }

  QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
  readPrepaidConsumptionAdjustmentContentForFinal(
      LocalFiscalOrderMutations& repository, LocalFiscalScope scope,
      POSBusinessOperation createOperation, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction* transaction,
      std::optional<OriginalMutationReadHandle> read) override;

 private:
  std::shared_ptr<OriginalBusinessReaders> readers_;
  SqlLocalFiscalRepository* fiscal_ = nullptr;
};

}  // namespace pos
