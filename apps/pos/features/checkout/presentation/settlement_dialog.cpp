/*
 * Runs the settlement of one order in a dialog whose body follows the controller's state. The
 * constructor draws a first view and queues startPrepare; later changes of the controller or the
 * cashier ticket come back through render, which compares a text "shape" of the state and either
 * updates the live controls or builds a new view. Payment goes from submitPayment through
 * submitSteps and confirmAndSubmit, which collect the invoice recipient and the tip before calling
 * the controller's pay; a bill adjustment is a similar chain that ends in a new prepare. busy_
 * keeps the two chains from overlapping, and closed_ stops renders and new steps. The coroutines
 * hold the dialog through a QPointer and must check it again after a wait.
 */
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/features/checkout/presentation/checkout_payment_method_card.h"
#include "apps/pos/features/checkout/presentation/guest_check_print_button.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

// Upper bound for one wait on a dialog signal. The tip step takes a timeout as "nothing chosen",
// while showRealSettlementDialog simply waits again.
constexpr auto kDialogWait = std::chrono::hours(24);

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the caller has returned and this is still suspended. A vanished screen or an unset
// callback gives nullopt, the same result as an approval that yields no token.
QCoro::Task<std::optional<QString>> askApproval(QPointer<QWidget> screen,
                                                std::function<QString()> lang,
                                                SettlementApprovalAsk ask) {
  if (!screen || !ask) co_return std::nullopt;
  // The language is read when approval is asked for, not when the callback was made, so a switch
  // in between is respected.
  const QString language = lang ? lang() : QString();
  QCoro::Task<std::optional<QString>> asking = ask(screen.data(), language);
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

// The capacity counterpart of askApproval, with the same by-value rule; the optional text it
// returns is the reason given.
QCoro::Task<std::optional<QString>> askCapacity(
    QPointer<QWidget> screen, decltype(SettlementDialogServices::requestCapacityConfirmation) ask) {
  if (!screen || !ask) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking = ask(screen.data());
  std::optional<QString> reason = co_await std::move(asking);
  co_return reason;
}

}  // namespace

// The base class is initialised first and still reads the services parameter for the titles; only
// then is it moved into services_. From there on the code must use services_, and controller_
// relies on services_ being initialised before it.
SettlementDialog::SettlementDialog(QWidget* parent, SettlementDialogServices services,
                                   qint64 orderId, std::optional<QString> recoveryScopeKey)
    : PosStyledDialog(parent, PosIcon::savings,
                      posT(services.cashier ? services.cashier->ticket().langCode
                                            : services.cashierWhenAbsent.langCode,
                           "settlement.title"),
                      settlementDialogBody(), {},
                      PosStyledDialogOptions{
                          .subtitle = posT(services.cashier ? services.cashier->ticket().langCode
                                                            : services.cashierWhenAbsent.langCode,
                                           "settlement.subtitle_preparing"),
                          .maxWidth = 820}),
      services_(std::move(services)),
      orderId_(orderId),
      recoveryScopeKey_(std::move(recoveryScopeKey)),
      controller_(new SettlementController(services_.controller, this)) {
  setObjectName(QStringLiteral("settlement-dialog"));
  // The body is found by object name, so this name must match the one settlementDialogBody gives
  // its widget. Its layout has to exist before the first render, which adds the view to it.
  body_ = findChild<QWidget*>(QStringLiteral("settlement-body"));
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  connect(controller_, &SettlementController::changed, this, &SettlementDialog::render);
  // The ticket supplies the language, the fallback currency and the member and benefit chips, so
  // its changes must redraw the dialog just as the controller's do.
  if (services_.cashier)
    connect(services_.cashier.data(), &SettlementTicketSource::changed, this,
            &SettlementDialog::render);
  render();
  // Preparation starts right after the dialog exists, without waiting for a frame.
  QTimer::singleShot(0, this, [this] { startPrepare(true); });
}

// Covers a dialog deleted without passing through done. After a normal close this is the second
// dispose call, so dispose has to tolerate being repeated.
SettlementDialog::~SettlementDialog() { controller_->dispose(); }

// QDialog's accept and reject both end here. closed_ is set first, so a change signalled while the
// controller is disposed or the dialog closes no longer reaches the view code.
void SettlementDialog::done(int result) {
  closed_ = true;
  controller_->dispose();
  PosStyledDialog::done(result);
}

// Lets the card use at most 94 percent of the window height, or less if the base class says so. A
// window 800 high gives min(base limit, 752).
PosModalSurface::CardLimits SettlementDialog::cardLimits(const QSize& window) const {
  CardLimits limits = PosStyledDialog::cardLimits(window);
  limits.maxHeight = qMin(limits.maxHeight, static_cast<int>(window.height() * 0.94));
  return limits;
}

// Returns a fresh copy on each call: the live ticket while there is a source, else the fixed one
// handed over with the services.
SettlementTicket SettlementDialog::cashierState() const {
  return services_.cashier ? services_.cashier->ticket() : services_.cashierWhenAbsent;
}

QString SettlementDialog::langCode() const { return cashierState().langCode; }

// The controller's state may not name a currency yet; the ticket's currency fills in so that
// amounts can still be formatted.
QString SettlementDialog::displayCurrency(const SettlementState& state) const {
  const QString currency = state.currency();
  return currency.isEmpty() ? cashierState().currency : currency;
}

// Builds callbacks that hold no reference to their arguments: the screen is kept as a QPointer and
// the capacity function is copied, so they may outlive both this call and the screen. Without
// withCapacity the capacity callback stays unset.
SettlementDraftCallbacks settlementDraftCallbacksFor(QWidget* screen,
                                                     const SettlementDialogServices& services,
                                                     std::function<QString()> langCode,
                                                     bool withCapacity) {
  SettlementDraftCallbacks out;
  QPointer<QWidget> on(screen);
  out.requestApproval = [on, langCode](SettlementApprovalAsk ask) {
    return askApproval(on, langCode, std::move(ask));
  };
  if (withCapacity) {
    auto capacity = services.requestCapacityConfirmation;
    out.requestCapacityConfirmation = [on, capacity] { return askCapacity(on, capacity); };
  }
  return out;
}

// The language callback goes through a QPointer because the controller may call it late; once the
// dialog is gone it returns an empty string instead of touching freed memory.
SettlementDraftCallbacks SettlementDialog::callbacks(bool withCapacity) {
  QPointer<SettlementDialog> self(this);
  return settlementDraftCallbacksFor(
      this, services_, [self] { return self ? self->langCode() : QString(); }, withCapacity);
}

// The closed_ check matters because the constructor queues this call, and the dialog can be closed
// before the event loop gets to it.
void SettlementDialog::startPrepare(bool withCapacity) {
  if (closed_) return;
  SettlementPrepareOptions options{recoveryScopeKey_, callbacks(withCapacity)};
  cashierStartDetached(controller_->prepare(orderId_, std::move(options)));
}

// Turns a failure into text for the cashier, with a general message when there is none to explain.
// Insufficient cash is handled apart because its message needs an amount filled in.
QString SettlementDialog::errorText(const std::optional<CheckoutFailure>& failure) const {
  const QString lang = langCode();
  if (!failure) return posT(lang, "settlement.submit_failed");
  if (failure->code() == QLatin1String("CASH_RECEIVED_INSUFFICIENT")) {
    // The tender was checked against the due plus any tip: name that amount.
    const SettlementState& state = controller_->state();
    // With a due of 5000 and a tip of 500 the tender was checked against 5500, so 5500 is named;
    // without a tender the plain due is used.
    const qint64 checked = state.cashTender ? state.cashTender->dueMinor : state.dueMinor();
    return posT(lang, failure->messageKey(),
                {{"amount", formatMoneyMinor(checked, cashierState().currency)}});
  }
  return settlementFailureText(lang, *failure);
}

// Applies only when the dialog was opened to recover a collection. A command in the state must
// match both the recovery scope and this order: recovering order 42 while the state holds a
// command for order 43 blocks. With no command, the phases idle, preparing and failed pass and
// every other phase blocks, since nothing shows that the state belongs to this recovery.
bool SettlementDialog::guardBlocks(const SettlementState& state) const {
  if (!recoveryScopeKey_) return false;
  if (state.collectionCommand)
    return state.collectionCommand->scope != *recoveryScopeKey_ ||
           state.collectionCommand->orderId != orderId_;
  return state.phase != SettlementPhase::idle && state.phase != SettlementPhase::preparing &&
         state.phase != SettlementPhase::failed;
}

// Builds a text key of what requires a new view. Two states with equal keys share the same
// widgets, so anything a view shows must either be part of the key or be updated in render's
// same-shape branch; otherwise it goes stale on screen.
QString SettlementDialog::shapeOf(const SettlementState& state) const {
  if (guardBlocks(state)) return QStringLiteral("guard");
  QStringList parts{settlementPhaseName(state.phase), langCode()};
  switch (state.phase) {
    case SettlementPhase::idle:
    case SettlementPhase::preparing:
    case SettlementPhase::submitting:
      parts << state.stepKey;
      break;
    // The cash tender counts only as present or absent. Received cash going from 1000 to 1500
    // leaves the key unchanged, so the input panel survives while the cashier types.
    case SettlementPhase::ready: {
      for (const CheckoutPaymentMethod& method : state.methods)
        parts << QString::number(method.id) << method.name;
      // Zero stands for no selected method and for no bill. recipientChosen_ and the recipient's
      // name are separate parts, because a confirmed choice may hold no recipient.
      parts << QString::number(state.selectedMethod ? state.selectedMethod->id : 0)
            << QString::number(state.dueMinor()) << QString::number(state.cashTender.has_value())
            << QString::number(recipientChosen_) << (recipient_ ? recipient_->name : QString())
            << QString::number(state.bill ? state.bill->id : 0)
            << QString::number(state.bill ? state.bill->paidMinor : 0);
      const SettlementTicket cashier = cashierState();
      parts << settlementMemberChipText(cashier) << settlementBenefitChipText(cashier);
      break;
    }
    // A new QR payload, expiry or amount replaces the pending view; other changes of the receipt
    // do not.
    case SettlementPhase::awaitingPayment:
      if (state.pendingReceipt)
        parts << state.pendingReceipt->qrPayload << state.pendingReceipt->expiresAt
              << QString::number(state.pendingReceipt->amountMinor);
      break;
    // Here busy_ is part of the key, unlike in the ready phase, so starting or ending a step
    // rebuilds these views.
    default:
      if (state.collectionCommand)
        parts << state.collectionCommand->key << state.collectionCommand->sealedRequest;
      parts << QString::number(state.abandonableKey.has_value()) << QString::number(busy_);
      break;
  }
  // Added for every phase, so that an error appearing, changing or clearing redraws the view.
  if (state.error) parts << state.error->code() << state.error->messageKey();
  // The separator keeps neighbouring parts apart: without it the ids 1 and 23 would read the same
  // as 12 and 3.
  return parts.join(QChar(0x1f));
}

// Brings the dialog in line with the controller's state and may be called at any time, also when
// nothing has changed. It does nothing after closing.
void SettlementDialog::render() {
  if (closed_) return;
  const SettlementState& state = controller_->state();
  const QString lang = langCode();
  // The subtitle sits in the header, outside the rebuilt body, so it is refreshed before the shape
  // check and stays right even when the view is kept.
  if (auto* subtitle = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle")) {
    const QString reference = checkoutOperationalReference(state.bill ? &*state.bill : nullptr,
                                                           state.order ? &*state.order : nullptr);
    subtitle->setText(
        state.hasCollectionSource()
            ? posT(lang, "settlement.subtitle_bill",
                   {{"bill", reference},
                    {"amount", formatMoneyMinor(state.dueMinor(), displayCurrency(state))}})
            : posT(lang, "settlement.subtitle_preparing"));
  }
  const QString shape = shapeOf(state);
  // Same shape: touch the live controls and leave the widgets alone, which keeps focus and typed
  // text.
  if (view_ && shape == shape_) {
    if (tender_ && state.cashTender) {
      tender_->setState(*state.cashTender);
      // An empty function is handed over while the cash falls short, matching buildMethodPicker,
      // which leaves submit unset in that case.
      tender_->setSubmit(state.cashTender->covers()
                             ? std::function<void()>([this] { submitPayment(); })
                             : std::function<void()>());
    }
    if (confirm_) confirm_->setEnabled(confirmEnabled(state));
    // A confirmation or an adjustment running changes buttons only: the picker keeps its
    // layout under the tip and recipient dialogs.
    if (adjust_) adjust_->setEnabled(!busy_ && services_.billAdjustment);
    return;
  }
  shape_ = shape;
  // These point into the view about to be discarded. They are cleared before the new view is
  // built, because buildMethodPicker sets them again only where the control exists, and later
  // renders test them for null.
  tender_ = nullptr;
  confirm_ = nullptr;
  adjust_ = nullptr;
  // This render may have been started by a signal from a widget inside the old view, so that view
  // must not be destroyed on the spot.
  if (view_) cashierDiscardLater(view_);
  // The guard is tested ahead of the phase, so a foreign collection is never shown with its
  // payment controls.
  if (guardBlocks(state)) {
    view_ = buildGuard();
  } else {
    switch (state.phase) {
      case SettlementPhase::idle:
      case SettlementPhase::preparing:
        view_ = buildProgress(state, QString());
        break;
      case SettlementPhase::submitting:
        view_ = buildProgress(state, posT(lang, "settlement.paying"));
        break;
      case SettlementPhase::awaitingPayment:
        view_ = buildPending(state);
        break;
      case SettlementPhase::ready:
        view_ = buildMethodPicker(state);
        break;
      case SettlementPhase::reconciliationRequired:
        view_ = buildReconciliation(state);
        break;
      case SettlementPhase::succeeded:
        view_ = buildDone(state);
        break;
      case SettlementPhase::failed:
        view_ = buildError(state);
        break;
    }
  }
  body_->layout()->addWidget(view_);
  // The first render runs inside the constructor, when the dialog is not yet visible and has no
  // card to place.
  if (isVisible()) placeCard();
  // The new view's parts settle their sizes once shown: measure again then.
  QTimer::singleShot(0, this, [this] {
    if (!closed_ && isVisible()) placeCard();
  });
  // A rebuild drops the widget that had the focus; giving it to the new cash panel lets the
  // cashier type straight away.
  if (tender_) tender_->setFocus(Qt::OtherFocusReason);
}

// Shown in place of a collection that does not belong to this recovery. Closing is the one action
// offered, so nothing can be paid or changed from here.
QWidget* SettlementDialog::buildGuard() {
  const QString lang = langCode();
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-recovery-guard"));
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(settlementCentredText(posT(lang, "settlement.collection_unconfirmed"), view));
  auto* close = new PosButton(PosButton::Look::outlined, posT(lang, "common.close"), view);
  close->setObjectName(QStringLiteral("settlement-guard-close"));
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignCenter);
  return view;
}

// Picks the line in order: the given text, then the state's step key, then the general preparing
// text. While submitting, a text is given, so the step key is not displayed then.
QWidget* SettlementDialog::buildProgress(const SettlementState& state, const QString& text) {
  const QString lang = langCode();
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-progress"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 24, 0, 24);
  layout->setSpacing(14);
  layout->addWidget(new PosProgressIndicator(view), 0, Qt::AlignCenter);
  QString line = text;
  if (line.isEmpty() && !state.stepKey.isEmpty()) line = posT(lang, state.stepKey);
  if (line.isEmpty()) line = posT(lang, "settlement.subtitle_preparing");
  auto* label = settlementCentredText(line, view);
  label->setObjectName(QStringLiteral("settlement-progress-text"));
  layout->addWidget(label);
  return view;
}

// The single test for whether payment may start; the button and submitPayment both use it. Cash
// needs a tender that covers the amount, other methods need no tender, and no blocking reason may
// remain.
bool SettlementDialog::confirmEnabled(const SettlementState& state) const {
  if (!state.selectedMethod) return false;
  if (state.selectedMethod->isCash() && !(state.cashTender && state.cashTender->covers()))
    return false;
  return confirmBlockedReason(state).isEmpty();
}

// Returns the reason why payment cannot start, or an empty string. When invoices are available a
// recipient must have been chosen, and editFiscalRecipient cannot do that without its service, so
// payment stays blocked and the text says why.
QString SettlementDialog::confirmBlockedReason(const SettlementState& state) const {
  const bool invoice = state.fiscalPolicy && state.fiscalPolicy->invoiceAvailable;
  if (invoice && !services_.fiscalRecipient && !recipientChosen_)
    return settlementUnavailableText(langCode(), SettlementNeighbour::fiscalRecipient);
  return {};
}

// Builds the ready view and sets tender_, confirm_ and adjust_ for render to update later. The
// state reference is valid only during this call, so the click handlers copy what they need.
QWidget* SettlementDialog::buildMethodPicker(const SettlementState& state) {
  const QString lang = langCode();
  const QString currency = displayCurrency(state);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  auto* view = new QWidget(body_);
  view->setObjectName(QStringLiteral("settlement-method-picker"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  layout->addWidget(new DialogPreviewAmountCard(posT(lang, "settlement.due_server"),
                                                formatMoneyMinor(state.dueMinor(), currency),
                                                QColor::fromRgb(skin.primaryDeep), view));
  const auto session = services_.controller.session ? services_.controller.session() : nullptr;
  const bool mayAdjust = session && session->permissions.contains(QStringLiteral("bill.adjust"));
  // Adjusting is offered only on a bill with nothing paid yet and to a session with the
  // permission; a missing session counts as no permission. If just the service is missing, the
  // button appears disabled with a tooltip.
  if (state.bill && state.bill->paidMinor == 0 && mayAdjust) {
    auto* adjust =
        new PosButton(PosButton::Look::outlined, posT(lang, "bill_adjustment.title"), view);
    adjust->setObjectName(QStringLiteral("settlement-adjust-bill"));
    adjust->setPosIcon(PosIcon::receipt);
    adjust->setEnabled(!busy_ && services_.billAdjustment);
    adjust_ = adjust;
    if (!services_.billAdjustment)
      adjust->setToolTip(settlementUnavailableText(lang, SettlementNeighbour::billAdjustment));
    // Plain ids are captured, since the bill in the state may be replaced before the click.
    const qint64 orderId = state.order ? state.order->id : 0;
    const qint64 billId = state.bill->id;
    connect(adjust, &QAbstractButton::clicked, this,
            [this, orderId, billId] { openAdjustment(orderId, billId); });
    layout->addWidget(adjust, 0, Qt::AlignLeft);
  }
  const SettlementTicket cashier = cashierState();
  if (settlementShowsBenefitsSummary(cashier))
    layout->addWidget(new SettlementBenefitsSummary(cashier, view));
  if (state.fiscalPolicy && state.fiscalPolicy->invoiceAvailable) {
    QPointer<SettlementDialog> self(this);
    layout->addWidget(settlementFiscalRecipientCard(
        lang, recipientChosen_, recipient_, static_cast<bool>(services_.fiscalRecipient),
        [self, state] {
          if (self) cashierStartDetached(editRecipientSteps(self, state));
        },
        view));
  }
  auto* methods = new QWidget(view);
  methods->setObjectName(QStringLiteral("settlement-methods"));
  auto* flow = new TicketFlowLayout(methods, 10);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const CheckoutPaymentMethod& method : state.methods) {
    const bool selected = state.selectedMethod && state.selectedMethod->id == method.id;
    // The method is captured by value because the card's click comes long after the loop variable
    // is gone.
    flow->addWidget(new CheckoutPaymentMethodCard(
        method, selected, langCode(), [this, method] { controller_->selectMethod(method); },
        methods));
  }
  layout->addWidget(methods);
  if (state.selectedMethod && state.selectedMethod->isCash() && state.cashTender) {
    CashTenderPanelOptions options;
    options.currency = currency;
    options.language = lang;
    // Typed text goes to the controller; the change it signals returns to render, which finds the
    // same shape and updates this panel in place.
    options.changed = [this](const QString& text) { controller_->updateCashReceived(text); };
    if (state.cashTender->covers()) options.submit = [this] { submitPayment(); };
    options.cancel = [this] { reject(); };
    tender_ = new CashTenderPanel(*state.cashTender, std::move(options), view);
    layout->addWidget(tender_);
  }
  if (state.error) {
    auto* error = settlementCentredText(errorText(state.error), view);
    error->setObjectName(QStringLiteral("settlement-error-text"));
    error->setAlignment(Qt::AlignLeft);
    error->setStyleSheet(QStringLiteral("color: #B42318; font-weight: 700;"));
    layout->addWidget(error);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* cancel = new PosButton(
      PosButton::Look::outlined,
      posT(lang, state.settlesLoadedOrder ? "common.cancel" : "settlement.cancel_keep_order"),
      view);
  cancel->setObjectName(QStringLiteral("settlement-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  row->addStretch(1);
  // The guest check is printed for a bill, so there is no button without one. Its callbacks go
  // through a QPointer, as they may arrive after the dialog is gone.
  if (state.bill) {
    GuestCheckPrintButtonOptions options;
    options.billId = state.bill->id;
    options.langCode = lang;
    options.repository = services_.controller.repository;
    options.handleUnauthorized = services_.controller.handleUnauthorized;
    QPointer<SettlementDialog> self(this);
    options.notice = [self](const QString& text) {
      if (self) self->notify(text);
    };
    options.closeScreen = [self] {
      if (self) self->reject();
    };
    row->addWidget(new GuestCheckPrintButton(std::move(options), view));
  }
  // The label contains the due amount, which is also part of the shape, so a new due replaces the
  // button along with its text.
  confirm_ = new PosButton(PosButton::Look::filled,
                           posT(lang, "settlement.confirm_payment",
                                {{"amount", formatMoneyMinor(state.dueMinor(), currency)}}),
                           view);
  confirm_->setObjectName(QStringLiteral("settlement-confirm-payment"));
  confirm_->setPosIcon(PosIcon::checkCircle);
  confirm_->setMinimumHeight(46);
  confirm_->setEnabled(confirmEnabled(state));
  confirm_->setToolTip(confirmBlockedReason(state));
  connect(confirm_, &QAbstractButton::clicked, this, &SettlementDialog::submitPayment);
  row->addWidget(confirm_);
  layout->addLayout(row);
  return view;
}

// Prefers the host's notice function, anchored to the parent widget when there is one, and
// otherwise creates the dialog's own messenger on first use.
void SettlementDialog::notify(const QString& text) {
  if (services_.notice) {
    services_.notice(parentWidget() ? parentWidget() : this, text);
    return;
  }
  // A short message at the bottom of the dialog, which covers the screen.
  if (!snackBars_) snackBars_ = new PosSnackBarMessenger(this);
  snackBars_->showMessage(PosSnackBarMessage::plain(text));
}

// Reached from both the confirm button and the cash panel, so it repeats the phase and tender
// checks itself. busy_ is set before the task starts, which makes a second click do nothing.
void SettlementDialog::submitPayment() {
  if (busy_ || closed_) return;
  // A copy, not a reference: the steps keep it across waits while the controller's own state may
  // move on.
  const SettlementState state = controller_->state();
  if (state.phase != SettlementPhase::ready || !confirmEnabled(state)) return;
  busy_ = true;
  cashierStartDetached(submitSteps(QPointer<SettlementDialog>(this), state));
}

// Wraps the payment steps so that busy_ is released however they end: paid, abandoned at a
// question, or by an exception, which is passed on. Without this a cancelled tip dialog would
// leave the confirm action dead.
QCoro::Task<> SettlementDialog::submitSteps(QPointer<SettlementDialog> self,
                                            SettlementState state) {
  try {
    QCoro::Task<> confirming = confirmAndSubmit(self, std::move(state));
    co_await std::move(confirming);
  } catch (...) {
    if (self) self->busy_ = false;
    throw;
  }
  if (self) {
    self->busy_ = false;
    self->render();
  }
}

// Asks for the invoice recipient and returns true only for a confirmed answer. On cancel, or when
// the dialog closed meanwhile, the earlier choice stays untouched.
QCoro::Task<bool> SettlementDialog::editFiscalRecipient(QPointer<SettlementDialog> self,
                                                        SettlementState state) {
  if (!self || !state.fiscalPolicy || !state.fiscalPolicy->invoiceAvailable) co_return false;
  // The function is copied into the coroutine frame, so it stays alive even if the dialog and its
  // services_ are destroyed during the wait.
  auto ask = self->services_.fiscalRecipient;
  if (!ask) co_return false;
  const QString lang = self->langCode();
  const std::optional<CheckoutFiscalRecipient> initial = self->recipient_;
  QCoro::Task<FiscalRecipientSelection> asking =
      ask(self.data(), lang, *state.fiscalPolicy, initial);
  const FiscalRecipientSelection selection = co_await std::move(asking);
  if (!self || self->closed_) co_return false;
  if (!selection.confirmed) co_return false;
  // Kept apart from recipient_: the cashier may confirm an empty selection, which counts as chosen
  // but leaves no recipient.
  self->recipientChosen_ = true;
  self->recipient_ = selection.recipient;
  self->render();
  co_return true;
}

QCoro::Task<> SettlementDialog::editRecipientSteps(QPointer<SettlementDialog> self,
                                                   SettlementState state) {
  QCoro::Task<bool> editing = editFiscalRecipient(self, std::move(state));
  co_await std::move(editing);
}

// Collects what the payment needs in a fixed order: recipient, identity if required, tip, then
// pay. Leaving any question unanswered returns before pay, so nothing is collected.
QCoro::Task<> SettlementDialog::confirmAndSubmit(QPointer<SettlementDialog> self,
                                                 SettlementState state) {
  if (!self || !state.selectedMethod) co_return;
  // Refers into this frame's state, which is why the calls below pass state as a copy; moving it
  // away would empty the policy still in use.
  const auto& policy = state.fiscalPolicy;
  if (policy && policy->invoiceAvailable && !self->recipientChosen_) {
    QCoro::Task<bool> editing = editFiscalRecipient(self, state);
    co_await std::move(editing);
    if (!self || self->closed_ || !self->recipientChosen_) co_return;
  }
  // Without invoices the recipient cannot be entered here: pay, which names what is missing.
  if (policy && policy->identityRequired && policy->invoiceAvailable && !self->recipient_) {
    QCoro::Task<bool> editing = editFiscalRecipient(self, state);
    co_await std::move(editing);
    if (!self || self->closed_ || !self->recipient_) co_return;
  }
  std::optional<CheckoutPaymentPreview> preview;
  const CheckoutPaymentMethod method = *state.selectedMethod;
  if (method.tippingAvailable && method.supportsTipCollection() &&
      (state.bill || state.usesOrderCollection())) {
    // This reference points into the dialog, so it may be used only before the wait; afterwards
    // the context is fetched again through self.
    const SettlementControllerOptions& options = self->services_.controller;
    const auto before = options.context ? options.context() : nullptr;
    // A tip needs a running shift; with no context or a shift id below 1 the payment ends here.
    if (!before || before->shiftId() < 1) co_return;
    TipSelectionTarget target;
    target.billId = state.bill ? state.bill->id : 0;
    target.orderId = state.collectionOrderId();
    target.method = method;
    target.mealAmountMinor = state.dueMinor();
    target.currency = state.currency();
    target.scopeKey = before->scope();
    target.shiftId = before->shiftId();
    TipSelectionDialog* tip = showTipSelectionDialog(self.data(), self->langCode(), target,
                                                     options.repository, options.context);
    auto waiting = posSignalOrTimeout(tip, &TipSelectionDialog::chosen, kDialogWait);
    const auto chosen = co_await waiting;
    // Stops if the dialog is gone or closed, the wait timed out, or the tip dialog ended without a
    // preview.
    if (!self || self->closed_ || !chosen || !std::get<0>(*chosen)) co_return;
    preview = std::get<0>(*chosen);
    const auto after =
        self->services_.controller.context ? self->services_.controller.context() : nullptr;
    // The preview was made for one scope and shift. If the till moved from shift 7 to shift 8
    // while the tip dialog was open, the payment is dropped instead of being booked to the wrong
    // shift.
    if (!after || after->scope() != before->scope() || after->shiftId() != before->shiftId())
      co_return;
  }
  // Read from the dialog at this point, not earlier, because the questions above may have changed
  // it.
  const std::optional<CheckoutFiscalRecipient> recipient = self->recipient_;
  QCoro::Task<> paying = self->controller_->pay(preview, recipient);
  co_await std::move(paying);
}

// busy_ is set before the render so that the adjust button is drawn disabled while the adjustment
// runs, and submitPayment refuses to start.
void SettlementDialog::openAdjustment(qint64 orderId, qint64 billId) {
  if (busy_ || closed_ || !services_.billAdjustment) return;
  busy_ = true;
  render();
  cashierStartDetached(adjustmentSteps(QPointer<SettlementDialog>(this), orderId, billId));
}

// Runs the adjustment, then prepares the order again so that the picker shows the bill's new due.
QCoro::Task<> SettlementDialog::adjustmentSteps(QPointer<SettlementDialog> self, qint64 orderId,
                                                qint64 billId) {
  try {
    auto adjust = self->services_.billAdjustment;
    QCoro::Task<> adjusting = adjust(self.data(), billId, self->langCode(), orderId);
    co_await std::move(adjusting);
    // The dialog may have been closed during the adjustment; its controller is then disposed and
    // must not be asked to prepare.
    if (!self || self->closed_) co_return;
    // The bill's total may have changed: the recipient is chosen again.
    self->recipientChosen_ = false;
    self->recipient_.reset();
    QCoro::Task<> preparing = self->controller_->prepare(orderId);
    co_await std::move(preparing);
  } catch (...) {
    // Gives the buttons back after a failure and then passes the exception on to whoever started
    // the task.
    if (self && !self->closed_) {
      self->busy_ = false;
      self->render();
    }
    throw;
  }
  if (self && !self->closed_) {
    self->busy_ = false;
    self->render();
  }
}

// Opens the dialog and completes once it has closed, so a caller can await the whole settlement.
QCoro::Task<> showRealSettlementDialog(QWidget* context, SettlementDialogServices services,
                                       qint64 orderId, std::optional<QString> recoveryScopeKey) {
  QPointer<SettlementDialog> dialog =
      new SettlementDialog(context, std::move(services), orderId, std::move(recoveryScopeKey));
  // The dialog deletes itself on close, so the QPointer turns null and has to be tested before
  // each use.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // Loops because a wait can also end by timeout: a dialog still open after 24 hours is simply
  // waited on again.
  while (dialog && dialog->isVisible()) {
    auto waiting = posSignalOrTimeout(dialog.data(), &QDialog::finished, kDialogWait);
    co_await waiting;
  }
}

}  // namespace pos

#include "moc_settlement_dialog.cpp"
