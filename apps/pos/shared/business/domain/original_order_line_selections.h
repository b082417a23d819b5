// The small checked values in which the original order screens hand a change of a recorded
// order to the journal: lines to void, the line a discount or gift applies to, a discount, and
// the line as offered. A line is named by the operation that added it and its stable key.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// One line of an original order that can still be changed, as offered to the employee.
class OriginalOrderMutationLineView {
 public:
  OriginalOrderMutationLineView(QString sourceOperationKey, QString lineKey, QString label,
                                qint64 activeQuantity);

  const QString& sourceOperationKey() const { return sourceOperationKey_; }
  const QString& lineKey() const { return lineKey_; }
  // The draft item's name, or the line key when the draft has none.
  const QString& label() const { return label_; }
  qint64 activeQuantity() const { return activeQuantity_; }

 private:
  QString sourceOperationKey_;
  QString lineKey_;
  QString label_;
  qint64 activeQuantity_;
};

// A quantity of one line to void. PosStateError "Invalid local fiscal reference" for the source
// key, then PosFormatError "Original stable line bytes required" for the line key and "Whole
// bounded original quantity required" unless the quantity is 1 to 99.
class OriginalOrderVoidSelection {
 public:
  OriginalOrderVoidSelection(QString sourceOperationKey, QString lineKey, qint64 quantity);

  const QString& sourceOperationKey() const { return sourceOperationKey_; }
  const QString& lineKey() const { return lineKey_; }
  qint64 quantity() const { return quantity_; }
  // {source_operation_key, line_key, quantity}
  nlohmann::ordered_json toJson() const;

 private:
  QString sourceOperationKey_;
  QString lineKey_;
  qint64 quantity_;
};

// The line a discount or gift applies to; the line key failure is "Original stable pricing
// target required".
class OriginalOrderPricingTarget {
 public:
  OriginalOrderPricingTarget(QString sourceOperationKey, QString lineKey);

  const QString& sourceOperationKey() const { return sourceOperationKey_; }
  const QString& lineKey() const { return lineKey_; }
  // {source_operation_key, line_key}
  nlohmann::ordered_json toJson() const;

 private:
  QString sourceOperationKey_;
  QString lineKey_;
};

// A discount on the order (no target) or on one line. "percentage" carries a rate of 1 to
// 10000 basis points and no amount, "fixed" and "rounding" an amount and no rate; anything else
// is PosFormatError "Bounded original discount intent required".
class OriginalOrderDiscountSelection {
 public:
  OriginalOrderDiscountSelection(QString discountType, qint64 amountMinor, qint64 rateBasisPoints,
                                 std::optional<OriginalOrderPricingTarget> target);

  const QString& discountType() const { return discountType_; }
  qint64 amountMinor() const { return amountMinor_; }
  qint64 rateBasisPoints() const { return rateBasisPoints_; }
  const std::optional<OriginalOrderPricingTarget>& target() const { return target_; }
  // {discount_type, amount_minor, rate_basis_points} and `target` only when there is one.
  nlohmann::ordered_json toJson() const;

 private:
  QString discountType_;
  qint64 amountMinor_;
  qint64 rateBasisPoints_;
  std::optional<OriginalOrderPricingTarget> target_;
};

// Returned when a mutation was recorded (or found recorded): the order's revision after it and
// whether the order is now cancelled, both as the core's state after the change says.
class OriginalOrderMutationResult {
 public:
  OriginalOrderMutationResult(qint64 revision, bool cancelled)
      : revision_(revision), cancelled_(cancelled) {}

  qint64 revision() const { return revision_; }
  bool cancelled() const { return cancelled_; }

 private:
  qint64 revision_;
  bool cancelled_;
};

}  // namespace pos
