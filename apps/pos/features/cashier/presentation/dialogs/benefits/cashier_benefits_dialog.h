// The cashier's one place for manual benefits on the open ticket: a gift or discount on a
// line, a discount or rounding on the order, a promotion code. It decides on every change of
// the ticket, the session and the discount policy what the staff member may do, and routes
// each panel's action to the draft operation (new ticket, append) or the durable loaded-order
// one. No action closes it; the header's close button or a tap outside does.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QTabBar;
class QVBoxLayout;

namespace pos {

class CashierController;
class CashierDiscountPolicyController;
class PosSnackBarMessenger;
struct CashierState;
struct PosSessionState;
struct CashierTicketCommands;

// What the staff member may do now, from the session and the ticket.
struct CashierBenefitsFlags {
  bool demo = false;
  bool hasGiftPermission = false;
  bool hasDiscountPermission = false;
  bool hasPromotionPermission = false;
  bool newTicket = false;
  bool priceMayChange = false;
  bool priceLocked = false;  // also in append mode
  bool loadedOrder = false;  // a loaded order, not in append mode

  static CashierBenefitsFlags of(const PosSessionState& session, const CashierState& ticket);
  friend bool operator==(const CashierBenefitsFlags&, const CashierBenefitsFlags&) = default;
};

struct CashierBenefitsDialogEnvironment {
  QPointer<CashierController> cashier;               // required
  QPointer<CashierDiscountPolicyController> policy;  // none: no limits shown
  ManagerApprovalEnvironment approval;               // the approval requester's session and service
  // The replacement question; none: the shared confirmation dialog.
  std::function<QCoro::Task<bool>(QWidget*, CashierConfirmRequest)> confirm;
};

class CashierBenefitsDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  CashierBenefitsDialog(QWidget* parent, CashierBenefitsDialogEnvironment environment);
  ~CashierBenefitsDialog() override;

  const CashierBenefitsFlags& flags() const { return flags_; }
  int currentTab() const { return tab_; }
  void showTab(int index);  // 0 item, 1 order, 2 promotion code
  QWidget* currentPanel() const { return panel_; }
  QString snackText() const;

 private:
  struct Parts;
  CashierBenefitsDialog(QWidget* parent, CashierBenefitsDialogEnvironment environment,
                        Parts* parts);
  void rebuild();
  void placePanel();
  void showMessage(const QString& text);
  std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest)> approver();

  CashierBenefitsDialogEnvironment environment_;
  std::unique_ptr<Parts> parts_;
  CashierBenefitsFlags flags_;
  int tab_ = 0;
  QPointer<QWidget> panel_;
  PosSnackBarMessenger* snacks_ = nullptr;
};

// Shows the dialog over `context` on its item tab and completes when it closes.
QCoro::Task<> showCashierBenefitsDialog(QWidget* context,
                                        CashierBenefitsDialogEnvironment environment);

// The ticket panel's benefits entry: the dialog over `cashier` with the given policy and
// approval environment.
void installCashierBenefitsDialog(CashierTicketCommands& commands,
                                  CashierBenefitsDialogEnvironment environment);

}  // namespace pos
