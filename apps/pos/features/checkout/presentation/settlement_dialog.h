// The screen on which the cashier collects the money of one order: one settlement controller
// per dialog, created with it and disposed when it closes, shown phase by phase. Opened with
// open(); callers await showRealSettlementDialog, which completes once the dialog has closed.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/application/settlement_controller.h"
#include "apps/pos/features/checkout/application/settlement_ticket.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

class CashTenderPanel;
class PosButton;
class PosSnackBarMessenger;

// What the fiscal recipient dialog answered: confirmed with a recipient, confirmed for the final
// consumer (no recipient), or dismissed.
struct FiscalRecipientSelection {
  bool confirmed = false;
  std::optional<CheckoutFiscalRecipient> recipient;
};

// The neighbours the dialog reaches. Each dialog left empty disables the command that needs it,
// which then says why.
struct SettlementDialogServices {
  SettlementControllerOptions controller;  // one controller per dialog is built from these
  // The ticket's member, benefits, language and currency; without it `cashierWhenAbsent`.
  QPointer<SettlementTicketSource> cashier;
  SettlementTicket cashierWhenAbsent;
  std::function<QCoro::Task<FiscalRecipientSelection>(
      QWidget* context, QString langCode, CheckoutFiscalPolicy policy,
      std::optional<CheckoutFiscalRecipient> initial)>
      fiscalRecipient;
  // Completes when the bill adjustment dialog has closed.
  std::function<QCoro::Task<>(QWidget* context, qint64 billId, QString langCode, qint64 orderId)>
      billAdjustment;
  std::function<QCoro::Task<>(QWidget* context)> openShift;
  // The reason typed to go over the order capacity, or none.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> requestCapacityConfirmation;
  // The hand-off of an unproven online payment; true when the customer has paid.
  std::function<QCoro::Task<bool>(QWidget* context, CollectionCommand command, QString langCode)>
      paymentHandoff;
  // A short message at the bottom of the screen; none: at the bottom of the dialog.
  std::function<void(QWidget* context, QString text)> notice;
};

class SettlementDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  SettlementDialog(QWidget* parent, SettlementDialogServices services, qint64 orderId,
                   std::optional<QString> recoveryScopeKey = std::nullopt);
  ~SettlementDialog() override;

  SettlementController& controller() const { return *controller_; }
  bool isBusy() const { return busy_; }
  QString langCode() const;
  // The text of a settlement failure, or of `settlement.submit_failed` without one.
  QString errorText(const std::optional<CheckoutFailure>& failure) const;
  // The confirmation path; ignored while one or a bill adjustment runs.
  void submitPayment();
  // The bill adjustment round trip, then a fresh preparation.
  void openAdjustment(qint64 orderId, qint64 billId);
  void done(int result) override;

 protected:
  CardLimits cardLimits(const QSize& window) const override;

 private:
  void render();
  QString shapeOf(const SettlementState& state) const;
  bool guardBlocks(const SettlementState& state) const;
  SettlementTicket cashierState() const;
  QString displayCurrency(const SettlementState& state) const;
  QWidget* buildGuard();
  QWidget* buildProgress(const SettlementState& state, const QString& text);
  QWidget* buildMethodPicker(const SettlementState& state);
  QWidget* buildPending(const SettlementState& state);
  QWidget* buildReconciliation(const SettlementState& state);
  QWidget* buildDone(const SettlementState& state);
  QWidget* buildError(const SettlementState& state);
  QWidget* abandonAction(const SettlementState& state, QWidget* parent);
  bool confirmEnabled(const SettlementState& state) const;
  QString confirmBlockedReason(const SettlementState& state) const;
  void startPrepare(bool withCapacity);
  void abandon();
  void notify(const QString& text);
  SettlementDraftCallbacks callbacks(bool withCapacity);

  static QCoro::Task<> confirmAndSubmit(QPointer<SettlementDialog> self, SettlementState state);
  static QCoro::Task<> submitSteps(QPointer<SettlementDialog> self, SettlementState state);
  static QCoro::Task<bool> editFiscalRecipient(QPointer<SettlementDialog> self,
                                               SettlementState state);
  static QCoro::Task<> editRecipientSteps(QPointer<SettlementDialog> self, SettlementState state);
  static QCoro::Task<> adjustmentSteps(QPointer<SettlementDialog> self, qint64 orderId,
                                       qint64 billId);
  static QCoro::Task<> handoffSteps(QPointer<SettlementDialog> self, CollectionCommand command);

  SettlementDialogServices services_;
  qint64 orderId_;
  std::optional<QString> recoveryScopeKey_;
  SettlementController* controller_;
  QWidget* body_;
  QWidget* view_ = nullptr;
  CashTenderPanel* tender_ = nullptr;
  PosButton* confirm_ = nullptr;
  PosButton* adjust_ = nullptr;
  QString shape_;
  bool busy_ = false;
  PosSnackBarMessenger* snackBars_ = nullptr;  // made for the first message
  bool recipientChosen_ = false;
  std::optional<CheckoutFiscalRecipient> recipient_;
  bool closed_ = false;
};

// The draft submission's approval and capacity questions, asked over `screen` while it lives
// through the dialogs of `services`, in the language `langCode` reads at the time.
SettlementDraftCallbacks settlementDraftCallbacksFor(QWidget* screen,
                                                     const SettlementDialogServices& services,
                                                     std::function<QString()> langCode,
                                                     bool withCapacity = true);

// Shows the dialog modally (a tap outside does not close it) for the order (0: the ticket's
// draft), or to recover the command journalled under `recoveryScopeKey`; completes once it has
// closed. The dialog hands nothing back.
QCoro::Task<> showRealSettlementDialog(QWidget* context, SettlementDialogServices services,
                                       qint64 orderId,
                                       std::optional<QString> recoveryScopeKey = std::nullopt);

}  // namespace pos
