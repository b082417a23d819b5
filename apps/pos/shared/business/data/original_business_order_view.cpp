#include "apps/pos/shared/business/data/original_business_order_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace pos {

OriginalBusinessOrderView::OriginalBusinessOrderView(OriginalBusinessOrderViewFields fields,
                                                     const nlohmann::ordered_json& invoiceSnapshot)
    : fields_(std::move(fields)) {
  fiscalCanonicalJsonUtf8(invoiceSnapshot, kOriginalOrderViewInvoiceBudget);
}

bool OriginalBusinessOrderView::cancelled() const {
  return fields_.status == QStringLiteral("cancelled");
}

bool OriginalBusinessOrderView::deliveryPending() const {
  return std::any_of(fields_.refunds.cbegin(), fields_.refunds.cend(), [](const auto& refund) {
    return !refund.cashDeliveryAction.has_value() ||
           refund.cashDeliveryAction->state() != OriginalCashDeliveryState::confirmed;
  });
}

}  // namespace pos
