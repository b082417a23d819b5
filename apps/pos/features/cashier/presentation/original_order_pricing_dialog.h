// An order or item discount, or the gift of a whole line, asked within the limits of the
// terminal's pricing policy. The limits are shown for guidance only: the controller's command
// decides whether the change stays within them.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/presentation/dialogs/original_input_dialog.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"

class QComboBox;
class QLabel;

namespace pos {

struct OriginalOrderPricingInput {
  std::optional<OriginalOrderDiscountSelection> discount;  // discount only
  std::optional<OriginalOrderPricingTarget> target;        // gift only
  QString reason;                                          // trimmed
};

// The guidance under the hint: the policy's section for gifts or discounts in words, empty when
// the policy has no such section.
QString originalPricingLimitsText(const QString& langCode, bool gift,
                                  const FiscalCashierPricingPolicy& policy);

class OriginalOrderPricingDialog : public OriginalInputDialog {
  Q_OBJECT
 public:
  OriginalOrderPricingDialog(QWidget* parent, QString langCode, bool gift,
                             QList<OriginalOrderMutationLineView> lines,
                             const FiscalCashierPricingPolicy& policy);
  const QString& mode() const { return mode_; }
  // One of "fixed", "percentage", "rounding", "item_fixed"; the amount starts again.
  void chooseMode(const QString& mode);
  void chooseLine(int index);
  // None without the policy's section, or while the input is not complete and in bounds.
  std::optional<OriginalOrderPricingInput> input() const;

 protected:
  void refresh() override;
  void confirm() override;

 private:
  bool gift_;
  QList<OriginalOrderMutationLineView> lines_;
  bool hasSection_;
  QString mode_ = QStringLiteral("fixed");
  std::optional<int> line_;
  PosTextEditingController* amount_ = nullptr;
  PosTextEditingController* reason_ = nullptr;
  PosVirtualInputField* amountField_ = nullptr;
  QComboBox* modes_ = nullptr;
  QComboBox* targets_ = nullptr;
  QLabel* targetLabel_ = nullptr;
};

QCoro::Task<std::optional<OriginalOrderPricingInput>> showOriginalOrderPricingInput(
    QWidget* context, bool gift, QString langCode, QList<OriginalOrderMutationLineView> lines,
    FiscalCashierPricingPolicy policy);

}  // namespace pos
