// The order tab of the benefits dialog: one benefit on the whole order, a fixed amount, a
// percentage or rounding down to a unit, previewed before it is handed to the dialog's
// callback. The amount sent is always the one previewed.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>

#include "apps/pos/features/cashier/domain/cashier_benefits_panel_state.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_parts.h"

namespace pos {

class PosTextEditingController;
class PosVirtualInputField;

struct CashierBenefitsOrderPanelInputs {
  std::shared_ptr<const CashierState> state;
  bool enabled = false;
  bool hasDiscountPermission = false;
  bool priceLocked = false;
  std::function<QCoro::Task<>(qint64 amountMinor, QString discountType, qint64 rateBasisPoints,
                              QString reason)>
      apply;
  std::function<QCoro::Task<>()> clear;
};

class CashierBenefitsOrderPanel : public CashierBenefitsPanelBase {
  Q_OBJECT
 public:
  CashierBenefitsOrderPanel(CashierBenefitsOrderPanelInputs inputs, QWidget* parent = nullptr);
  ~CashierBenefitsOrderPanel() override;
  void setInputs(CashierBenefitsOrderPanelInputs inputs);
  const CashierBenefitsOrderPanelState& panelState() const { return panel_; }

  // The billable amount less a valid promotion preview, not below 0.
  qint64 baseMinor() const;
  qint64 rateBasisPoints() const;
  // What the current mode takes off the base, within 0..the base.
  qint64 previewMinor() const;

 private:
  void render() override;
  void setMode(CashierOrderBenefitMode mode);
  bool blocked() const;
  bool active() const;
  QString defaultReason() const;
  QString savedBenefitMessage(bool newTicket) const;
  static QCoro::Task<> runApply(QPointer<CashierBenefitsOrderPanel> self);
  static QCoro::Task<> runClear(QPointer<CashierBenefitsOrderPanel> self);

  CashierBenefitsOrderPanelInputs inputs_;
  CashierBenefitsOrderPanelState panel_;
  PosTextEditingController* amount_;
  PosTextEditingController* percentage_;
  PosTextEditingController* reason_;
  PosVirtualInputField* amountField_;
  PosVirtualInputField* percentageField_;
  PosVirtualInputField* reasonField_;
  QString feedbackAnnounced_;
  QString errorAnnounced_;
};

}  // namespace pos
