// The promotion code tab of the benefits dialog: the cashier types a code, the dialog's
// callback has it validated and applied by the service, and the panel shows what the state
// then says about it. Member coupons and automatic promotions are not entered here.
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

struct CashierBenefitsPromotionPanelInputs {
  std::shared_ptr<const CashierState> state;
  bool enabled = false;
  bool hasPromotionPermission = false;
  bool priceLocked = false;
  std::function<QCoro::Task<bool>(QString code)> validate;
  std::function<QCoro::Task<>()> clear;
};

class CashierBenefitsPromotionPanel : public CashierBenefitsPanelBase {
  Q_OBJECT
 public:
  CashierBenefitsPromotionPanel(CashierBenefitsPromotionPanelInputs inputs,
                                QWidget* parent = nullptr);
  ~CashierBenefitsPromotionPanel() override;
  void setInputs(CashierBenefitsPromotionPanelInputs inputs);
  const CashierBenefitsPromotionPanelState& panelState() const { return panel_; }
  PosVirtualInputField* codeField() const { return codeField_; }

 private:
  void render() override;
  bool loading() const;
  bool active() const;
  static QCoro::Task<> runValidate(QPointer<CashierBenefitsPromotionPanel> self);
  static QCoro::Task<> runClear(QPointer<CashierBenefitsPromotionPanel> self);

  CashierBenefitsPromotionPanelInputs inputs_;
  CashierBenefitsPromotionPanelState panel_;
  PosTextEditingController* code_;
  PosVirtualInputField* codeField_;
  bool replacing_ = false;
  QString errorAnnounced_;
};

}  // namespace pos
