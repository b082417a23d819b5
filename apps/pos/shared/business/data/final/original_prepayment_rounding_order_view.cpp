// The workspace's view of an order settled by a prepayment rounding: the rounding verified end to
// end, its acceptance by its verified receipt, then the final settlement's view of its source.
#include <functional>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/prepayment/original_refund_proofs.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QCoro::Task<OriginalBusinessOrderView>
OriginalPrepaymentRoundingApplications::roundingAppliedOrderView(LocalFiscalScope scope,
                                                                 QString staffNo,
                                                                 POSBusinessOrder order,
                                                                 POSBusinessOperation row,
                                                                 PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalBusinessOrderView>(PosTransaction&)> body =
      [this, scope, staffNo, order,
       row](PosTransaction& joined) -> QCoro::Task<OriginalBusinessOrderView> {
    // The advances' refunds are reached many times over; each is proven once for the view.
    const OriginalRefundProofScope proofs(*database_, joined);
    auto verifying = verifyIn(joined, scope, row);
    const OriginalPrepaymentRoundingApplication application = co_await verifying;
    const POSBusinessOperation& applied = application.operation();
    if (applied.status == QLatin1String("ingested")) {
      auto receiving =
          readers_->readVerifiedPrepaymentRoundingReceipt(repository(), scope, applied, &joined);
      const std::optional<OfflineOriginalPrepaymentRoundingReceipt> receipt = co_await receiving;
      if (!receipt) {
        throw PosStateError(
            QStringLiteral("Accepted rounding order requires its exact final receipt"));
      }
    }
    auto viewing = cashFinalApplications_.appliedSourceOrderView(
        scope, staffNo, order, application.plan().source(), applied, nullptr, joined);
    OriginalBusinessOrderView view = co_await viewing;
    co_return view;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
