/*
 * Each call builds a business repository and a content object anew over the bound fiscal
 * repository, passes the whole read on to that object and returns what it proves.
 */
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"

#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
LocalPrepaidAdjustmentFinalReader::readPrepaidConsumptionAdjustmentContentForFinal(
    LocalFiscalOrderMutations&, LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
    std::optional<OriginalMutationReadHandle> read) {
  if (!fiscal_) {
    throw PosStateError(QStringLiteral("Original prepaid adjustment reader is not bound"));
  }
  // Both objects live in this coroutine's frame, and the content object works on the repository's
  // frame. The read is therefore awaited here; handing its task back unfinished would leave it
  // running on destroyed objects.
  LocalBusinessRepository business(*fiscal_, fiscal_->database(), readers_);
  OriginalPrepaidAdjustmentContent content(business.frame());
  auto reading = content.readPrepaidConsumptionAdjustmentContentForFinal(
      std::move(scope), std::move(createOperation), throughSequence, verifyProjection, transaction,
      std::move(read));
  std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> held = co_await reading;
  co_return held;
}

}  // namespace pos
