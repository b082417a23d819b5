/*
 * Fills an order view's fields from database rows, admits them into a view object and names the
 * lines of an order's mutation state. takeOrderAndBill sets only the columns repeated from the
 * order and bill, so the caller sets the rest before the fields are moved into the view, which
 * then gives read access only. originalOrderMutationLines works from the mutation state alone.
 */
#include "apps/pos/shared/business/data/original_business_order_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

void OriginalBusinessOrderViewFields::takeOrderAndBill(const POSBusinessOrder& order,
                                                       const POSBusinessBill& bill) {
  orderType = order.orderType;
  currency = order.currency;
  status = order.status;
  orderVersion = order.version;
  billVersion = bill.version;
  // The total comes from the order, while the paid and refunded amounts come from the bill.
  totalMinor = order.totalMinor;
  paidMinor = bill.paidMinor;
  refundedMinor = bill.refundedMinor;
}

OriginalBusinessOrderView::OriginalBusinessOrderView(OriginalBusinessOrderViewFields fields,
                                                     const nlohmann::ordered_json& invoiceSnapshot)
    : fields_(std::move(fields)) {
  fiscalCanonicalJsonUtf8(invoiceSnapshot, kOriginalOrderViewInvoiceBudget);
}

bool OriginalBusinessOrderView::cancelled() const {
  return fields_.status == QStringLiteral("cancelled");
}

bool OriginalBusinessOrderView::deliveryPending() const {
  // An order without refunds gives false; one confirmed refund beside one without a recorded
  // delivery gives true.
  return std::any_of(fields_.refunds.cbegin(), fields_.refunds.cend(), [](const auto& refund) {
    return !refund.cashDeliveryAction.has_value() ||
           refund.cashDeliveryAction->state() != OriginalCashDeliveryState::confirmed;
  });
}

QList<OriginalOrderMutationLineView> originalOrderMutationLines(
    const FiscalOriginalOrderMutationState& state) {
  const nlohmann::ordered_json draft = state.draft();
  const nlohmann::ordered_json items = fiscalMemberOrNull(draft, "items");
  QList<OriginalOrderMutationLineView> lines;
  for (const nlohmann::ordered_json& root : state.roots()) {
    const QString source = originalText(originalMember(root, "source_operation_key"));
    const QString line = originalText(originalMember(root, "line_key"));
    QString label = line;
    // Without an item array, each label stays the line key.
    if (items.is_array()) {
      for (const nlohmann::ordered_json& item : items) {
        // An item with both keys but no text name is passed over, so a later match can still
        // supply the label.
        if (isOriginalTextValue(originalMember(item, "source_operation_key"), source) &&
            isOriginalTextValue(originalMember(item, "line_key"), line) &&
            originalMember(item, "name").is_string()) {
          label = originalText(item.at("name"));
          break;
        }
      }
    }
    const std::optional<qint64> quantity =
        fiscalStrictInteger(originalMember(root, "active_quantity"));
    // One unusable quantity discards the whole list, including the lines already appended.
    if (!quantity) throw PosTypeError();
    lines.append(OriginalOrderMutationLineView(source, line, label, *quantity));
  }
  return lines;
}

}  // namespace pos
