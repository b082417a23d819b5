// The item tab of the benefits dialog: a gift or a fixed discount on the ticket's selected
// line. It gathers and checks what the cashier enters and hands it to the dialog's callbacks;
// the outcome comes back through the state it is given again.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefits_panel_state.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_parts.h"

namespace pos {

class PosTextEditingController;
class PosVirtualInputField;

struct CashierBenefitsItemPanelInputs {
  std::shared_ptr<const CashierState> state;
  bool giftEnabled = false;
  bool discountEnabled = false;
  bool hasGiftPermission = false;
  bool hasDiscountPermission = false;
  bool priceLocked = false;
  std::function<QCoro::Task<bool>(QString reason, QString reasonCode)> applyGift;
  std::function<QCoro::Task<>()> clearGift;
  std::function<QCoro::Task<>(qint64 amountMinor, QString reason)> applyDiscount;
  std::function<QCoro::Task<>()> clearDiscount;
  std::optional<CashierDiscountPolicy> policy;  // none while not loaded
  // The replacement question; none: the shared confirmation dialog.
  std::function<QCoro::Task<bool>(QWidget*, CashierConfirmRequest)> confirm;
  // A short message at the bottom of the screen, replacing the one shown.
  std::function<void(const QString&)> showMessage;
};

class CashierBenefitsItemPanel : public CashierBenefitsPanelBase {
  Q_OBJECT
 public:
  CashierBenefitsItemPanel(CashierBenefitsItemPanelInputs inputs, QWidget* parent = nullptr);
  ~CashierBenefitsItemPanel() override;
  // A newer state or flags: drawn again; mode, texts and flags stay.
  void setInputs(CashierBenefitsItemPanelInputs inputs);
  const CashierBenefitsItemPanelState& panelState() const { return panel_; }

  // The gift reason codes in display order, and the label a code is sent with.
  static QStringList giftReasonCodes();
  QString giftReasonLabel(const QString& code) const;

 private:
  void render() override;
  void renderDiscountForm(const TicketLine& line);
  void renderGiftForm(const TicketLine& line);
  qint64 enteredAmount(const TicketLine& line) const;
  bool blocked() const;
  static QCoro::Task<> runApplyDiscount(QPointer<CashierBenefitsItemPanel> self);
  static QCoro::Task<> runApplyGift(QPointer<CashierBenefitsItemPanel> self);
  static QCoro::Task<> runClear(QPointer<CashierBenefitsItemPanel> self, bool gift);
  static QCoro::Task<bool> confirmReplacement(QPointer<CashierBenefitsItemPanel> self,
                                              QString message);

  CashierBenefitsItemPanelInputs inputs_;
  CashierBenefitsItemPanelState panel_;
  PosTextEditingController* amount_;
  PosTextEditingController* customReason_;
  PosTextEditingController* discountReason_;
  PosVirtualInputField* amountField_;
  PosVirtualInputField* customReasonField_;
  PosVirtualInputField* discountReasonField_;
  QString feedbackAnnounced_;
  QString errorAnnounced_;
};

}  // namespace pos
