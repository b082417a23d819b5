// The bodies of the settlement dialog that show how a settlement ended or what it waits for.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/checkout/presentation/deuna_pending_payment_panel.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// These tones carry no alpha bits. That works because QColor::fromRgb ignores alpha and yields an
// opaque colour; a conversion that honours alpha would make the icons invisible.
constexpr QRgb kWarningTone = 0xF79009;
constexpr QRgb kSuccessTone = 0x12B76A;
constexpr QRgb kErrorTone = 0xD92D20;

// The icon is requested and rendered at the same 48 pixel size, so the two numbers should change
// together.
QLabel* iconLabel(PosIcon icon, QRgb tone, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(posIcon(icon, QColor::fromRgb(tone), 48).pixmap(48, 48));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* boldText(const QString& text, QWidget* parent) {
  auto* label = settlementCentredText(text, parent);
  label->setFont(posFont(16, QFont::Bold));
  return label;
}

// A centred row of buttons that starts with the one closing the dialog.
QHBoxLayout* closingRow(QDialog* dialog, const QString& lang, QWidget* view) {
  // The row has no parent yet; the caller must add it to the view's layout, which then owns it.
  // Only the leading stretch is added here: callers append their own buttons and then a second
  // stretch, without which the buttons would sit at the right edge instead of the centre.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new PosButton(PosButton::Look::outlined, posT(lang, "common.close"), view);
  close->setObjectName(QStringLiteral("settlement-close"));
  // Goes through QDialog::reject, so closing from here ends in the dialog's own done() override
  // like any other rejection.
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close);
  return row;
}

// The layout is installed on `view` at once, so a view can be passed here only while it has no
// layout.
QVBoxLayout* centredColumn(QWidget* view) {
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(12);
  return layout;
}

// The manager check of the supervised abandon, run by the controller itself: the dialog's
// staff number and PIN go to it once, and the answer tells whether the command was set aside.
class SettlementAbandonRelay : public PosSupervisedAbandonCheck {
 public:
  explicit SettlementAbandonRelay(SettlementController* controller) : controller_(controller) {}
  // Hands over to a static coroutine instead of being one itself. A member coroutine would keep
  // using `this` across the wait, whereas run() holds its own guarded controller pointer and its
  // own request, so it does not need the relay to stay alive.
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    return run(controller_, std::move(request));
  }

 private:
  static QCoro::Task<PosManagerCheckResult> run(QPointer<SettlementController> controller,
                                                PosManagerCheckRequest request) {
    PosManagerCheckResult result;
    // The failure starts as unavailable, so each early return below reports that without setting
    // it again.
    result.failure = PosManagerCheckFailure::unavailable;
    if (!controller || !controller->state().abandonableKey) co_return result;
    // Copied, not referenced: the controller's state can change during the wait, and the old key
    // is needed afterwards for the comparison.
    const QString key = *controller->state().abandonableKey;
    QCoro::Task<> abandoning = controller->abandonUnrecoverable(request.staffNo, request.pin);
    // The request stays in this coroutine's frame until it ends, so the PIN is overwritten before
    // the wait, not after it. The call above has to come first because it needs the real digits.
    request.pin.fill(QLatin1Char('0'));
    co_await std::move(abandoning);
    // The controller may have been destroyed during the wait. Its state can then no longer be
    // read, so the answer stays unavailable.
    if (!controller) co_return result;
    // The outcome is read from the state, as the task itself returns nothing. If the key was "k1"
    // and is still "k1", the command was not set aside and the check counts as rejected. An empty
    // or different key means it is gone, which counts as success.
    if (controller->state().abandonableKey == key) {
      result.failure = PosManagerCheckFailure::rejected;
      co_return result;
    }
    result.failure = PosManagerCheckFailure::none;
    // Only the staff number is known at this point, so the second member of the verified manager
    // is left empty.
    result.manager = PosVerifiedManager{request.staffNo, {}};
    co_return result;
  }
  // Guarded, because the check dialog shares ownership of the relay and may keep it longer than
  // the controller lives.
  QPointer<SettlementController> controller_;
};

}  // namespace

// Both actions capture a guarded controller pointer instead of the dialog, so an action invoked
// after the controller is gone does nothing. The tasks are started detached: the panel does not
// wait for them.
QWidget* SettlementDialog::buildPending(const SettlementState& state) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  DeunaPendingPaymentActions actions;
  QPointer<SettlementController> controller(controller_);
  actions.print = [controller] {
    if (controller) cashierStartDetached(controller->printPendingPaymentConfirmation());
  };
  actions.check = [controller] {
    if (controller) cashierStartDetached(controller->checkPendingPayment());
  };
  return new DeunaPendingPaymentPanel(state.pendingReceipt, displayCurrency(state),
                                      QColor::fromRgb(skin.primary), std::move(actions), langCode(),
                                      body_);
}

// Returns null unless there is a key to abandon and a manager check is configured, so callers must
// test the result before adding it to a layout. The reconciliation and error views both use it.
QWidget* SettlementDialog::abandonAction(const SettlementState& state, QWidget* parent) {
  if (!state.abandonableKey || !services_.controller.managerCheck) return nullptr;
  const QString lang = langCode();
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* note =
      settlementCentredText(settlementAbandonText(lang, SettlementAbandonText::explanation), box);
  note->setStyleSheet(QStringLiteral("color: #667085;"));
  layout->addWidget(note);
  auto* button = new PosButton(PosButton::Look::outlined,
                               settlementAbandonText(lang, SettlementAbandonText::action), box);
  button->setObjectName(QStringLiteral("settlement-abandon-collection"));
  // Reflects `busy_` only at the moment the view is built; abandon() tests it again on the click.
  button->setEnabled(!busy_);
  connect(button, &QAbstractButton::clicked, this, &SettlementDialog::abandon);
  layout->addWidget(button, 0, Qt::AlignCenter);
  return box;
}

// The conditions that made the button appear are tested again, because the state may have moved
// on, or the dialog closed, between building the view and the click. The relay does the abandoning
// inside the manager check, so there is nothing to do here after the check dialog is shown.
void SettlementDialog::abandon() {
  const SettlementState& state = controller_->state();
  if (closed_ || busy_ || !state.abandonableKey || !services_.controller.managerCheck) return;
  showPosManagerCheckDialog(this, std::make_shared<SettlementAbandonRelay>(controller_),
                            QString::fromLatin1(kCollectionAbandonPermission),
                            settlementAbandonText(langCode(), SettlementAbandonText::explanation));
}

// Shown while it is not known whether the collection went through. The view offers ways to find
// out or repeat the original request, and deliberately no plain way to start a new payment. The
// command's line, the hand-off and the retry appear only when the state holds a command.
QWidget* SettlementDialog::buildReconciliation(const SettlementState& state) {
  const QString lang = langCode();
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-reconciliation"));
  auto* layout = centredColumn(view);
  layout->addWidget(iconLabel(PosIcon::warning, kWarningTone, view));
  auto* error = boldText(errorText(state.error), view);
  error->setObjectName(QStringLiteral("settlement-error-text"));
  layout->addWidget(error);
  auto* unconfirmed = settlementCentredText(posT(lang, "settlement.collection_unconfirmed"), view);
  unconfirmed->setStyleSheet(QStringLiteral("color: #667085;"));
  layout->addWidget(unconfirmed);
  const auto& command = state.collectionCommand;
  if (command) {
    auto* line = settlementCentredText(
        posPaymentMethodName(lang, command->method.code, command->method.name) +
            QStringLiteral(" · ") + formatMoneyMinor(command->amountMinor, command->currency),
        view);
    line->setObjectName(QStringLiteral("settlement-reconciliation-command"));
    layout->addWidget(line);
    // Only online methods have a checkout page to show again. Without the hand-off service the
    // button stays visible but disabled, with the reason as its tooltip.
    if (command->method.online) {
      auto* handoff = new PosButton(PosButton::Look::outlined, posT(lang, "handoff.show_qr"), view);
      handoff->setObjectName(QStringLiteral("settlement-payment-handoff"));
      handoff->setEnabled(static_cast<bool>(services_.paymentHandoff));
      if (!services_.paymentHandoff)
        handoff->setToolTip(settlementUnavailableText(lang, SettlementNeighbour::paymentHandoff));
      // `command` refers into the state, which may have changed by the time of the click, so the
      // handler keeps its own copy of the command that was on screen.
      const CollectionCommand shown = *command;
      QPointer<SettlementDialog> self(this);
      connect(handoff, &QAbstractButton::clicked, this, [self, shown] {
        if (self) cashierStartDetached(handoffSteps(self, shown));
      });
      layout->addWidget(handoff, 0, Qt::AlignCenter);
    }
    // Retrying needs the stored request itself. The hint here and the retry button further down
    // test the same condition and must be kept in step, or one would appear without the other.
    if (!command->sealedRequest.isEmpty()) {
      auto* hint = settlementCentredText(posT(lang, "settlement.retry_original_hint"), view);
      hint->setObjectName(QStringLiteral("settlement-retry-original-hint"));
      layout->addWidget(hint);
    }
  }
  if (QWidget* abandonBox = abandonAction(state, view)) layout->addWidget(abandonBox);
  QHBoxLayout* row = closingRow(this, lang, view);
  auto* refresh =
      new PosButton(PosButton::Look::filled, posT(lang, "settlement.refresh_ticket"), view);
  refresh->setObjectName(QStringLiteral("settlement-refresh"));
  refresh->setPosIcon(PosIcon::refresh);
  QPointer<SettlementController> controller(controller_);
  // Refreshing asks the controller to reconcile, whereas the retry button below has it repeat the
  // original request. Both handlers tolerate a controller that has already gone.
  connect(refresh, &QAbstractButton::clicked, this, [controller] {
    if (controller) cashierStartDetached(controller->reconcile());
  });
  row->addWidget(refresh);
  if (command && !command->sealedRequest.isEmpty()) {
    auto* retry =
        new PosButton(PosButton::Look::outlined, posT(lang, "settlement.retry_original"), view);
    retry->setObjectName(QStringLiteral("settlement-retry-original"));
    connect(retry, &QAbstractButton::clicked, this, [controller] {
      if (controller) cashierStartDetached(controller->retryOriginal());
    });
    row->addWidget(retry);
  }
  // Closes the row opened by closingRow(), which centres the buttons between two stretches.
  row->addStretch(1);
  layout->addLayout(row);
  return view;
}

// Static with a guarded pointer, because the dialog can be closed or destroyed while the customer
// is paying. Each use of `self` after a wait needs a new test.
QCoro::Task<> SettlementDialog::handoffSteps(QPointer<SettlementDialog> self,
                                             CollectionCommand command) {
  if (!self || !self->services_.paymentHandoff) co_return;
  // The function is copied into the coroutine frame so that it and whatever it captured outlive
  // the dialog's `services_` during the wait.
  auto handoff = self->services_.paymentHandoff;
  QCoro::Task<bool> showing = handoff(self.data(), command, self->langCode());
  const bool paid = co_await std::move(showing);
  // An answer of false leaves the view as it was. An answer of true is not taken as settlement: it
  // only triggers a reconcile, and the controller's state decides what is shown next.
  if (!paid || !self || self->closed_) co_return;
  QCoro::Task<> reconciling = self->controller_->reconcile();
  co_await std::move(reconciling);
}

// Shows the result of a finished settlement. The tip split and the change box are left out when
// their amounts are zero, so a plain card payment shows just the method and the button.
QWidget* SettlementDialog::buildDone(const SettlementState& state) {
  const QString lang = langCode();
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-done"));
  auto* layout = centredColumn(view);
  layout->addWidget(iconLabel(PosIcon::checkCircle, kSuccessTone, view));
  auto* paid = boldText(posT(lang, "settlement.paid_with",
                             {{"method", posPaymentMethodName(lang, QString(), state.paidWith)}}),
                        view);
  paid->setObjectName(QStringLiteral("settlement-paid-with"));
  layout->addWidget(paid);
  const auto& command = state.collectionCommand;
  // The command's amount includes the tip, so the meal is the difference: an amount of 1150 with a
  // tip of 150 shows 10.00 for the meal and 1.50 for the tip in a currency with two decimals.
  if (command && command->tipAmountMinor > 0) {
    const qint64 tip = command->tipAmountMinor;
    auto* split =
        settlementCentredText(posT(lang, "tipping.meal") + QStringLiteral(": ") +
                                  formatMoneyMinor(command->amountMinor - tip, command->currency) +
                                  QStringLiteral(" · ") + posT(lang, "tipping.tip") +
                                  QStringLiteral(": ") + formatMoneyMinor(tip, command->currency),
                              view);
    split->setObjectName(QStringLiteral("settlement-meal-and-tip"));
    layout->addWidget(split);
  }
  if (state.changeMinor > 0) {
    auto* box = new QFrame(view);
    box->setObjectName(QStringLiteral("settlement-final-change"));
    // The frame rule is bound to the object name, so renaming the box would lose its background
    // and border. The QLabel rule removes borders from the labels inside.
    box->setStyleSheet(
        QStringLiteral("#settlement-final-change { background: #FFFAEB; border: 1px solid #FEC84B;"
                       " border-radius: 12px; } QLabel { color: #93370D; border: none; }"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 12, 16, 12);
    auto* glyph = new QLabel(box);
    glyph->setPixmap(posIcon(PosIcon::savings, QColor(0x93, 0x37, 0x0D), 28).pixmap(28, 28));
    row->addWidget(glyph);
    auto* caption = new QLabel(posT(lang, "settlement.change"), box);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(posFont(16, QFont::DemiBold));
    row->addWidget(caption);
    row->addStretch(1);
    auto* amount = new QLabel(formatMoneyMinor(state.changeMinor, displayCurrency(state)), box);
    amount->setObjectName(QStringLiteral("settlement-final-change-amount"));
    amount->setTextFormat(Qt::PlainText);
    amount->setFont(posFont(30, QFont::Black));
    row->addWidget(amount);
    layout->addWidget(box);
  }
  // The caption follows the same test as the box above: with change of 0 it says done, and with
  // change of 250 it asks the cashier to confirm that the change was handed over.
  auto* acknowledge = new PosButton(
      PosButton::Look::filled,
      posT(lang, state.changeMinor < 1 ? "common.done" : "settlement.change_completed"), view);
  acknowledge->setObjectName(QStringLiteral("settlement-acknowledge-payment"));
  acknowledge->setMinimumHeight(46);
  acknowledge->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Accepting only closes the dialog; the settlement is already complete in the controller's
  // state.
  connect(acknowledge, &QAbstractButton::clicked, this, &QDialog::accept);
  layout->addWidget(acknowledge);
  return view;
}

// One recovery action is offered beside the close button, chosen in a fixed order: an unfinished
// bill adjustment first, then a missing shift, otherwise a general retry.
QWidget* SettlementDialog::buildError(const SettlementState& state) {
  const QString lang = langCode();
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-error"));
  auto* layout = centredColumn(view);
  layout->addWidget(iconLabel(PosIcon::warning, kErrorTone, view));
  auto* error = boldText(errorText(state.error), view);
  error->setObjectName(QStringLiteral("settlement-error-text"));
  error->setStyleSheet(QStringLiteral("color: #D92D20;"));
  layout->addWidget(error);
  if (QWidget* abandonBox = abandonAction(state, view)) layout->addWidget(abandonBox);
  QHBoxLayout* row = closingRow(this, lang, view);
  PosButton* action = nullptr;
  // A missing shift is recognised by either the failure kind or its code, so one of them is
  // enough. When the dialog recovers a journalled command the shift branch is not taken, and the
  // view falls back to the retry unless an adjustment is pending.
  const bool shiftRequired = !recoveryScopeKey_ && state.error &&
                             (state.error->kind() == CheckoutFailureKind::shiftRequired ||
                              state.error->code() == QLatin1String("SHIFT_REQUIRED"));
  if (state.pendingBillAdjustment) {
    action = new PosButton(PosButton::Look::filled, posT(lang, "bill_adjustment.retry"), view);
    action->setObjectName(QStringLiteral("settlement-recover-adjustment"));
    action->setPosIcon(PosIcon::receipt);
    // Needs both an idle dialog and the service, but the tooltip below appears only for the
    // missing service, since being busy passes by itself.
    action->setEnabled(!busy_ && services_.billAdjustment);
    if (!services_.billAdjustment)
      action->setToolTip(settlementUnavailableText(lang, SettlementNeighbour::billAdjustment));
    // The ids are read out now because the state behind the reference may be different when the
    // button is clicked.
    const qint64 orderId = state.pendingBillAdjustment->orderId();
    const qint64 billId = state.pendingBillAdjustment->billId();
    connect(action, &QAbstractButton::clicked, this,
            [this, orderId, billId] { openAdjustment(orderId, billId); });
  } else if (shiftRequired) {
    action = new PosButton(PosButton::Look::filled, posT(lang, "settlement.go_open_shift"), view);
    action->setObjectName(QStringLiteral("settlement-go-open-shift"));
    action->setPosIcon(PosIcon::hourglassTop);
    action->setEnabled(static_cast<bool>(services_.openShift));
    if (!services_.openShift)
      action->setToolTip(settlementUnavailableText(lang, SettlementNeighbour::openShift));
    connect(action, &QAbstractButton::clicked, this, [this] {
      // Both the function and the parent are taken before reject(), since closing may lead to the
      // dialog's destruction and its members must not be read afterwards. The shift dialog then
      // opens over the parent, not over the closing dialog. If the parent is gone, nothing opens.
      auto open = services_.openShift;
      QPointer<QWidget> context(parentWidget());
      reject();
      if (open && context) cashierStartDetached(open(context.data()));
    });
  } else {
    action = new PosButton(PosButton::Look::filled, posT(lang, "common.retry"), view);
    action->setObjectName(QStringLiteral("settlement-retry"));
    action->setPosIcon(PosIcon::refresh);
    // Prepares the order again with `withCapacity` false.
    connect(action, &QAbstractButton::clicked, this, [this] { startPrepare(false); });
  }
  row->addWidget(action);
  row->addStretch(1);
  layout->addLayout(row);
  return view;
}

}  // namespace pos
