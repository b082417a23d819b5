// What the gifts and discounts of a draft need once its order exists: which new order item
// each draft line became, and what a manager is asked to approve when the service wants it.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"

namespace pos {

struct CashierState;

// The names travel in the approval context, so they are part of the wire format.
enum class CashierBenefitOperation { itemDiscount, orderDiscount, gift, billAdjustment };
QString cashierBenefitOperationName(CashierBenefitOperation operation);

struct CashierBenefitApprovalRequest {
  CashierBenefitOperation operation = CashierBenefitOperation::itemDiscount;
  QString approvalType;  // "discount_override", "gift_override", …
  QString targetType;    // "order" or "order_item"
  qint64 targetId = 0;
  qint64 amountMinor = 0;
  QString currency;  // upper case
  QString reason;
  std::optional<CashierDiscountLimitExceeded> limitExceeded;

  // From the details of an "APPROVAL_TOKEN_REQUIRED" refusal, each value falling back to the
  // given one; a `target_id` or `amount_minor` that is not a number throws PosFormatError.
  static CashierBenefitApprovalRequest fromDetails(const nlohmann::ordered_json* details,
                                                   CashierBenefitOperation operation,
                                                   const QString& targetType, qint64 targetId,
                                                   qint64 amountMinor, const QString& currency,
                                                   const QString& reason);
};

// No manager approved: the submission ends with the text of "APPROVAL_TOKEN_REQUIRED".
class CashierBenefitApprovalCancelled : public std::runtime_error {
 public:
  CashierBenefitApprovalCancelled() : std::runtime_error("approval cancelled") {}
};

// Draft line id -> the order item the create or append made of it. Only top-level items the
// ticket does not already hold are candidates; a line takes the first free item of its menu
// item whose quantity and options agree with the line where the order lists them.
QHash<QString, qint64> cashierMatchPendingOrderItemIds(const CashierState& state,
                                                       const nlohmann::ordered_json& order);

// "These benefits were not applied: …" naming the lines whose order item was not found.
QString cashierUnmatchedBenefitsText(QStringView langCode, const QStringList& lineNames);

}  // namespace pos
