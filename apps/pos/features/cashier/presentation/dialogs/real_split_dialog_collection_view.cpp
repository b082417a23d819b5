// The views of the phases after configuration, and the view of each phase.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/features/checkout/presentation/checkout_payment_method_card.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {
namespace {

// Builds a centred, wrapping label, so long translations break onto new lines instead of widening
// the dialog. A null style leaves the label without a style sheet of its own. Styles are read as
// Latin-1, so they must stay plain ASCII text.
QLabel* splitViewText(const QString& text, const char* name, QWidget* parent,
                      const char* style = nullptr) {
  QLabel* label = posPlainLabel(text, name, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  if (style) label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

// Constructing the layout with the view installs it there, so widgets added later become children
// of the view and are deleted with it. The margins are zero, and callers may still change the
// spacing, as buildCollecting does.
QVBoxLayout* splitViewLayout(QWidget* view) {
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return layout;
}

// Buttons at the end of a row.
QWidget* splitActionRow(QList<QAbstractButton*> buttons, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The stretch comes before the buttons and takes up all spare width, which pushes them to the
  // trailing edge in list order.
  layout->addStretch(1);
  for (QAbstractButton* button : buttons) {
    // Most buttons arrive here without a parent. The row becomes their owner, so they are deleted
    // together with the view they belong to.
    button->setParent(row);
    layout->addWidget(button);
  }
  return row;
}

}  // namespace

// Makes a button that leaves through closeWithoutResult, whatever its caption says; the Done
// button of buildDone uses it too. The button has no parent yet, so the caller has to place it in
// a row, normally with splitActionRow.
QAbstractButton* RealSplitDialog::closingButton(PosButton::Look look, const QString& label,
                                                const char* name) {
  auto* button = new PosButton(look, label);
  button->setObjectName(QString::fromLatin1(name));
  QPointer<RealSplitDialog> self(this);
  connect(button, &QAbstractButton::clicked, this, [self] {
    if (self) self->closeWithoutResult();
  });
  return button;
}

// Builds a new widget for the current phase, without a parent, so the caller has to take
// ownership. Texts, visibility and enabled flags are read from state_ once, during the build; a
// later change of state_ shows only after the view is built again. Clicks do not alter the view
// here but call back into the dialog's own methods.
QWidget* RealSplitDialog::buildView() {
  switch (state_.phase) {
    case RealSplitPhase::preparing:
      return buildPreparing();
    case RealSplitPhase::configure:
      return buildConfigure();
    case RealSplitPhase::resumeUnsplit:
      return buildUnsplitContinuation();
    case RealSplitPhase::collecting:
      return buildCollecting();
    case RealSplitPhase::paymentComplete:
      return buildPaymentComplete();
    case RealSplitPhase::done:
      return buildDone();
    case RealSplitPhase::error:
      return buildError();
    case RealSplitPhase::recovery:
      return buildRecovery();
  }
  // The switch has no default, so a compiler can warn when a new phase is not handled. A value
  // outside the listed phases ends up in the error view instead of returning nothing.
  return buildError();
}

// Has two forms. If the preparation was abandoned it shows a notice with a Close button and
// returns early; otherwise it shows a spinner with the current progress text and no buttons.
QWidget* RealSplitDialog::buildPreparing() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-preparing"));
  QVBoxLayout* layout = splitViewLayout(view);
  if (state_.preparationAbandoned) {
    // The session or the command scope changed while a request was out: nothing more is
    // read for this opening, and the cashier leaves with Close.
    layout->addWidget(splitViewText(
        posAdhocTextForLang(
            langCode(),
            QStringLiteral("The session changed while this bill was being "
                           "prepared. Close and open the split again."),
            QStringLiteral("La sesión cambió mientras se preparaba esta cuenta. "
                           "Cierra y vuelve a abrir la división."),
            QStringLiteral("准备账单时会话已变更。请关闭后重新打开拆分。"),
            PosAdhocTexts{.zhTW = QStringLiteral("準備帳單時會話已變更。請關閉後重新開啟拆分。")}),
        "split-preparation-stopped", view));
    QAbstractButton* close =
        closingButton(PosButton::Look::filled, text("common.close"), "split-close");
    layout->addWidget(splitActionRow({close}, view));
    return view;
  }
  auto* spinner = new PosProgressIndicator(view);
  layout->addWidget(spinner, 0, Qt::AlignHCenter);
  layout->addWidget(splitViewText(state_.progressText, "split-progress", view));
  return view;
}

// Shows state_.errorText unchanged and offers Close as its single action. It also serves as the
// fallback of buildView, so it must not depend on bill, order or share data being present.
QWidget* RealSplitDialog::buildError() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-error-view"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->addWidget(
      splitViewText(state_.errorText, "split-error-text", view, "color:#c62828;font-weight:700;"));
  QAbstractButton* close =
      closingButton(PosButton::Look::filled, text("common.close"), "split-close");
  layout->addWidget(splitActionRow({close}, view));
  return view;
}

// Two facts decide what is offered: whether a paid method was found, and whether a collection
// command is held. Found paid leaves only Close. Unconfirmed with a command adds refresh, and also
// the retry if that command carries a sealed request. Unconfirmed without a command has neither of
// them.
QWidget* RealSplitDialog::buildRecovery() {
  // Never starts a new payment: the saved attempt is asked about, resent under its own key,
  // handed to the customer's device, or left for later.
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-recovery"));
  QVBoxLayout* layout = splitViewLayout(view);
  // The method name doubles as the flag: a non-empty name means the saved attempt was found paid,
  // an empty one means it is still unconfirmed.
  const bool foundPaid = !state_.savedPaidMethodName.isEmpty();
  // This reference points into state_ and holds only while the view is being built. Callbacks that
  // run later must not capture it; the handoff below takes a copy.
  const std::optional<CollectionCommand>& command = state_.collectionCommand;
  layout->addWidget(
      foundPaid
          ? splitViewText(text("settlement.paid_with",
                               {{"method", posPaymentMethodName(langCode(), QString(),
                                                                state_.savedPaidMethodName)}}),
                          "split-recovery-paid", view, "color:#2e7d32;font-weight:700;")
          : splitViewText(text("settlement.collection_unconfirmed"), "split-recovery-unconfirmed",
                          view, "color:#8a4b00;font-weight:600;"));
  // The amount is formatted with the command's own currency, not with currency(), so the line
  // shows what the saved attempt was made for.
  if (command)
    layout->addWidget(splitViewText(
        posPaymentMethodName(langCode(), command->method.code, command->method.name) +
            QStringLiteral(" · ") + formatMoneyMinor(command->amountMinor, command->currency),
        "split-recovery-command", view));
  if (foundPaid) {
    if (QWidget* tip = buildMealAndTip(view)) layout->addWidget(tip);
  }
  QPointer<RealSplitDialog> self(this);
  if (!foundPaid && command && command->method.online) {
    auto* handoff = new PosButton(PosButton::Look::outlined, text("handoff.show_qr"), view);
    handoff->setObjectName(QStringLiteral("split-recovery-handoff"));
    // Without a handoff service the button stays visible but disabled. Compare the abandon block
    // below, which is left out entirely when its manager check is not available.
    handoff->setEnabled(!state_.paying && services_.settlement.paymentHandoff);
    // Copied by value so that a later click hands off the command that was on screen, even if
    // state_.collectionCommand has been replaced or cleared by then.
    const CollectionCommand held = *command;
    connect(handoff, &QAbstractButton::clicked, this, [self, held] {
      // The enabled flag dates from the build, so paying is tested again at the click before the
      // detached task starts.
      if (self && !self->state_.paying) cashierStartDetached(handoffSteps(self, held));
    });
    layout->addWidget(handoff, 0, Qt::AlignHCenter);
  }
  const bool sealed = command && !command->sealedRequest.isEmpty();
  if (sealed)
    layout->addWidget(splitViewText(text("settlement.retry_original_hint"), "split-recovery-hint",
                                    view, "color:#667085;"));
  // Neither proven nor to be sent again: a manager may close it without collecting.
  if (!foundPaid && state_.abandonableKey && services_.settlement.controller.managerCheck) {
    layout->addWidget(
        splitViewText(settlementAbandonText(langCode(), SettlementAbandonText::explanation),
                      "split-abandon-explanation", view, "color:#667085;"));
    // Shows why an earlier attempt to abandon failed, directly above the button that tries again.
    if (!state_.abandonFailureText.isEmpty())
      layout->addWidget(splitViewText(state_.abandonFailureText, "split-abandon-error", view,
                                      "color:#c62828;font-weight:700;"));
    auto* abandon = new PosButton(PosButton::Look::outlined,
                                  settlementAbandonText(langCode(), SettlementAbandonText::action));
    abandon->setObjectName(QStringLiteral("split-abandon-collection"));
    abandon->setEnabled(!state_.paying);
    connect(abandon, &QAbstractButton::clicked, this, [self] {
      if (self) self->askAbandon();
    });
    layout->addWidget(splitActionRow({abandon}, view));
  }
  QList<QAbstractButton*> buttons;
  QAbstractButton* close =
      closingButton(PosButton::Look::outlined, text("common.close"), "split-close");
  // Leaving is blocked while a request is running. The other views that use closingButton keep it
  // enabled.
  close->setEnabled(!state_.paying);
  buttons.append(close);
  // The foundPaid test keeps a payment already known to have gone through from being sent again
  // from this view. The sealed test matters as well, because the retry repeats the original
  // request and needs its stored content.
  if (!foundPaid && sealed) {
    auto* retry = new PosButton(PosButton::Look::outlined, text("settlement.retry_original"));
    retry->setObjectName(QStringLiteral("split-recovery-retry"));
    retry->setEnabled(!state_.paying);
    connect(retry, &QAbstractButton::clicked, this, [self] {
      if (self) self->retryCurrentOriginal();
    });
    buttons.append(retry);
  }
  // Appended last, so refresh sits at the end of the row, and it is the only filled button there:
  // asking for the result is the preferred step before resending.
  if (!foundPaid && command) {
    auto* refresh = new PosButton(PosButton::Look::filled, text("settlement.refresh_ticket"));
    refresh->setObjectName(QStringLiteral("split-recovery-refresh"));
    refresh->setEnabled(!state_.paying);
    connect(refresh, &QAbstractButton::clicked, this, [self] {
      if (self) self->checkSavedCollection();
    });
    buttons.append(refresh);
  }
  layout->addWidget(splitActionRow(buttons, view));
  return view;
}

// Ends the split in one of two forms: one row per share with its own bill number when the split
// uses a bill family, or else a single reference with paid and total amounts. buildCollecting also
// returns this view when no current share exists.
QWidget* RealSplitDialog::buildDone() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-done"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->addWidget(
      splitViewText(text("split.done"), "split-done-text", view, "color:#2e7d32;font-weight:700;"));
  const QString money = currency();
  if (state_.usesBillFamily()) {
    for (const SplitPayerShare& share : state_.shares)
      layout->addWidget(new DialogCheckoutRow(
          share.label + QLatin1Char(' ') + share.billNo,
          formatMoneyMinor(share.amountMinor, money) + QStringLiteral(" ✓"), view));
  } else {
    // Bill and order are both optional, so each is passed as a pointer into state_ or as null. The
    // pointers are used only for this call.
    QString reference = checkoutOperationalReference(state_.bill ? &*state_.bill : nullptr,
                                                     state_.order ? &*state_.order : nullptr);
    // An empty reference becomes a dash, so the row never shows a label with nothing beside it.
    if (reference.isEmpty()) reference = QStringLiteral("—");
    layout->addWidget(new DialogCheckoutRow(text("split.bill"), reference, view));
    layout->addWidget(new DialogCheckoutRow(text("split.paid_total"),
                                            formatMoneyMinor(state_.paidMinor(), money) +
                                                QStringLiteral(" / ") +
                                                formatMoneyMinor(state_.totalMinor(), money),
                                            view));
  }
  QAbstractButton* done =
      closingButton(PosButton::Look::filled, text("common.done"), "split-done-close");
  layout->addWidget(splitActionRow({done}, view));
  return view;
}

// Offers to settle the rest of a bill as a whole instead of by shares. Paid and due come from the
// bill itself, not from state_.shares, and both count as zero when no bill is loaded. Cancel
// closes the dialog; the filled button passes control to continueUnsplit.
QWidget* RealSplitDialog::buildUnsplitContinuation() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-resume-unsplit"));
  QVBoxLayout* layout = splitViewLayout(view);
  const QString money = currency();
  const qint64 paid = state_.bill ? splitBillPaidMinor(*state_.bill) : 0;
  const qint64 due = state_.bill ? state_.bill->dueMinor() : 0;
  layout->addWidget(splitViewText(
      text("split.partial_collected",
           {{"paid", formatMoneyMinor(paid, money)}, {"remaining", formatMoneyMinor(due, money)}}),
      "split-partial-collected", view, "font-weight:700;"));
  layout->addWidget(new DialogPreviewAmountCard(
      text("settlement.due_server"), formatMoneyMinor(due, money), QColor(0xFF6681F1), view));
  QPointer<RealSplitDialog> self(this);
  QAbstractButton* cancel =
      closingButton(PosButton::Look::outlined, text("split.cancel_keep_bill"), "split-cancel");
  auto* settle = new PosButton(PosButton::Look::filled, text("cashier.settlement"));
  settle->setObjectName(QStringLiteral("split-continue-settlement"));
  settle->setPosIcon(PosIcon::savings);
  connect(settle, &QAbstractButton::clicked, this, [self] {
    if (self) self->continueUnsplit();
  });
  layout->addWidget(splitActionRow({cancel, settle}, view));
  return view;
}

QWidget* RealSplitDialog::buildCollecting() {
  // Everything below indexes shares with currentIndex, so this check must stay first. An empty
  // list is caught too: with index 0 and size 0, 0 >= 0 holds and the done view is returned.
  if (state_.currentIndex < 0 || state_.currentIndex >= state_.shares.size()) return buildDone();
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-collecting"));
  QVBoxLayout* layout = splitViewLayout(view);
  layout->setSpacing(8);  // the tender's keypad needs the room
  const QString money = currency();
  const SplitPayerShare& current = state_.shares[state_.currentIndex];
  // A pending share changes much of the view: chips lose their tap, the cash panel disappears, the
  // recipient cannot be edited, and the main button asks for a refresh instead of collecting.
  const bool pending = currentSharePending();
  const bool idle = !state_.paying && !pending;
  // Several callbacks below are handed to child widgets as plain functions, without the context
  // object that connect uses to drop them. The QPointer turns null when the dialog is destroyed,
  // so each callback tests it first.
  QPointer<RealSplitDialog> self(this);

  auto* chips = new QWidget(view);
  chips->setObjectName(QStringLiteral("split-payer-chips"));
  auto* flow = new TicketFlowLayout(chips, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < state_.shares.size(); ++i) {
    const SplitPayerShare& share = state_.shares[i];
    const QString label = share.label + QLatin1Char(' ') +
                          formatMoneyMinor(share.amountMinor, money) +
                          (share.paid ? QStringLiteral(" ✓") : QString());
    // The tap stays empty for paid shares, and for every share while a payment runs or is pending.
    // With three shares of which the first is paid, an idle dialog gives a tap to indexes 1 and 2
    // only. The index is captured by value because the loop variable is gone when the tap runs.
    std::function<void()> tap;
    if (idle && !share.paid)
      tap = [self, i] {
        if (self) self->selectShare(i);
      };
    auto* chip = new DialogModePill(label, share.paid ? PosIcon::checkCircle : PosIcon::savings,
                                    i == state_.currentIndex, std::move(tap), chips);
    chip->setObjectName(QStringLiteral("split-payer-%1").arg(i));
    if (share.paid) chip->setStyleSheet(QStringLiteral("color:#2e7d32;"));
    flow->addWidget(chip);
  }
  layout->addWidget(chips);

  const qint64 paid = state_.paidMinor();
  // Overpayment must not show as a negative rest. With a total of 10000 and 4000 paid, 6000
  // remains; with 10500 paid, the difference of -500 is raised to 0 and the line below is left
  // out. std::clamp requires the upper bound not to be below the lower one, so the total must not
  // be negative.
  const qint64 remaining = std::clamp<qint64>(state_.totalMinor() - paid, 0, state_.totalMinor());
  if (paid > 0 && remaining > 0)
    layout->addWidget(splitViewText(
        text("split.partial_collected", {{"paid", formatMoneyMinor(paid, money)},
                                         {"remaining", formatMoneyMinor(remaining, money)}}),
        "split-partial-collected", view, "color:#b45309;"));
  layout->addWidget(new DialogPreviewAmountCard(text("split.share_due", {{"payer", current.label}}),
                                                formatMoneyMinor(current.amountMinor, money),
                                                QColor(0xFF6681F1), view));
  // The panel is null when no fiscal policy is loaded or invoices are not available, and then the
  // view has no recipient row.
  if (QWidget* recipient = buildRecipientPanel(view, pending)) layout->addWidget(recipient);

  auto* methods = new QWidget(view);
  methods->setObjectName(QStringLiteral("split-methods"));
  auto* methodFlow = new TicketFlowLayout(methods, 10);
  methodFlow->setContentsMargins(0, 0, 0, 0);
  for (const CheckoutPaymentMethod& method : state_.methods) {
    // Compared by id, because state_.method holds its own copy rather than a pointer into the
    // list.
    const bool selected = state_.method && state_.method->id == method.id;
    methodFlow->addWidget(new CheckoutPaymentMethodCard(
        method, selected, langCode(),
        [self, method] {
          if (self) self->selectMethod(method);
        },
        methods));
  }
  layout->addWidget(methods);

  const bool cash = state_.method && state_.method->isCash();
  // Without a tender this is false, which keeps the confirm button disabled for cash. Other
  // methods ignore the value.
  const bool covered = state_.tender && state_.tender->covers();
  if (cash && !pending) {
    // The exact amount is only a starting value for the panel and is not written to state_. What
    // may be collected is decided by state_.tender, which updateCashInput is called for as the
    // cashier types.
    const CashTenderState tender =
        state_.tender.value_or(CashTenderState::exact(current.amountMinor, money));
    CashTenderPanelOptions options;
    options.currency = money;
    options.language = langCode();
    options.changed = [self](const QString& typed) {
      if (self) self->updateCashInput(typed);
    };
    // The panel can submit without the confirm button, so that button's disabled state does not
    // protect this path. Cover and paying are therefore read from the live state at the moment of
    // submission.
    options.submit = [self] {
      if (self && self->state_.tender && self->state_.tender->covers() && !self->state_.paying)
        self->collectCurrent();
    };
    options.cancel = [self] {
      if (self) self->closeWithoutResult();
    };
    auto* panel = new CashTenderPanel(tender, std::move(options), view);
    panel->setObjectName(QStringLiteral("split-cash-tender"));
    layout->addWidget(panel);
  }
  if (state_.finalChangeMinor > 0)
    layout->addWidget(splitViewText(
        text("split.last_change", {{"amount", formatMoneyMinor(state_.finalChangeMinor, money)}}),
        "split-last-change", view, "color:#2e7d32;"));
  if (!state_.errorText.isEmpty())
    layout->addWidget(
        splitViewText(state_.errorText, "split-error", view, "color:#c62828;font-weight:700;"));

  QList<QAbstractButton*> buttons;
  auto* pause = new PosButton(PosButton::Look::outlined, text("split.pause"));
  pause->setObjectName(QStringLiteral("split-pause"));
  pause->setEnabled(!state_.paying);
  connect(pause, &QAbstractButton::clicked, this, [self] {
    if (self) self->closeWithoutResult();
  });
  buttons.append(pause);
  // Paying takes precedence over pending, so a running request shows the collecting text even if
  // the share is pending as well. Only an idle share gets the caption with payer and amount.
  const QString confirmText =
      state_.paying ? text("split.collecting")
      : pending
          ? text("settlement.refresh_ticket")
          : text("split.collect_share", {{"payer", current.label},
                                         {"amount", formatMoneyMinor(current.amountMinor, money)}});
  auto* confirm = new PosButton(PosButton::Look::filled, confirmText);
  confirm->setObjectName(QStringLiteral("split-confirm-payment"));
  confirm->setPosIcon(PosIcon::check);
  // Needs a chosen method, no running payment and an empty returnEditKey. Cash also needs a tender
  // that covers the share, so for a share of 2500 a tender of 2000 leaves the button disabled.
  confirm->setEnabled(state_.method && !state_.paying && state_.returnEditKey.isEmpty() &&
                      (!cash || covered));
  // The same handler serves both the collect and the refresh caption, so collectCurrent has to
  // tell a new collection from a pending one by state, not by the button.
  connect(confirm, &QAbstractButton::clicked, this, [self] {
    if (self) self->collectCurrent();
  });
  buttons.append(confirm);
  // Going back to editing is offered only for a bill family and only while nothing has been paid.
  // A single minor unit collected removes it.
  if (state_.usesBillFamily() && state_.paidMinor() < 1) layout->addWidget(buildReturnToEdit());
  layout->addWidget(splitActionRow(buttons, view));
  // Resending needs both a pending share and a sealed request to repeat. It gets a row of its own,
  // apart from the main actions.
  if (pending && state_.collectionCommand && !state_.collectionCommand->sealedRequest.isEmpty()) {
    auto* retry = new PosButton(PosButton::Look::outlined, text("settlement.retry_original"));
    retry->setObjectName(QStringLiteral("split-retry-original"));
    retry->setEnabled(!state_.paying);
    connect(retry, &QAbstractButton::clicked, this, [self] {
      if (self) self->retryCurrentOriginal();
    });
    layout->addWidget(splitActionRow({retry}, view));
  }
  return view;
}

// Returns null when there is nothing to show, so callers must test the result before adding it to
// a layout.
QWidget* RealSplitDialog::buildRecipientPanel(QWidget* parent, bool pending) {
  if (!state_.fiscalPolicy || !state_.fiscalPolicy->invoiceAvailable) return nullptr;
  QPointer<RealSplitDialog> self(this);
  auto* card = new FiscalRecipientCard(
      *state_.fiscalPolicy, langCode(), state_.fiscalRecipientConfirmed, state_.fiscalRecipient,
      [self] {
        if (self) self->editFiscalRecipient();
      },
      parent);
  // The recipient cannot be changed from here while a payment is running or its result is still
  // open.
  card->setEditEnabled(!state_.paying && !pending);
  return card;
}

// Shared by the recovery and payment complete views. Returns null without a receipt or with a tip
// of zero or less, so callers test it. With a meal of 5000 and a tip of 500 both amounts appear in
// one line, formatted in the receipt's currency.
QWidget* RealSplitDialog::buildMealAndTip(QWidget* parent) {
  if (!state_.receipt || state_.receipt->tipAmountMinor <= 0) return nullptr;
  const CheckoutPaymentReceipt& receipt = *state_.receipt;
  return splitViewText(text("tipping.meal") + QStringLiteral(": ") +
                           formatMoneyMinor(receipt.mealAmountMinor, receipt.currency) +
                           QStringLiteral(" · ") + text("tipping.tip") + QStringLiteral(": ") +
                           formatMoneyMinor(receipt.tipAmountMinor, receipt.currency),
                       "split-meal-tip", parent);
}

// Confirms a single payment, which need not be the last of the split; splitFinished decides
// whether the closing line appears too. The view stays until the cashier acknowledges it, so
// change to be handed back is not passed over.
QWidget* RealSplitDialog::buildPaymentComplete() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("split-payment-complete"));
  QVBoxLayout* layout = splitViewLayout(view);
  auto* icon = new QLabel(view);
  icon->setPixmap(posIcon(PosIcon::checkCircle, QColor(0xFF2E7D32), 48).pixmap(48, 48));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  // Only the method's name is known here, so the code argument is passed as an empty string.
  layout->addWidget(splitViewText(
      text("settlement.paid_with",
           {{"method", posPaymentMethodName(langCode(), QString(), state_.paidMethodName)}}),
      "split-paid-with", view, "font-weight:700;"));
  if (QWidget* tip = buildMealAndTip(view)) layout->addWidget(tip);
  if (state_.splitFinished)
    layout->addWidget(splitViewText(text("split.done"), "split-done-text", view,
                                    "color:#667085;font-weight:700;"));
  if (!state_.completionText.isEmpty())
    layout->addWidget(splitViewText(state_.completionText, "split-table-completion-notice", view,
                                    "color:#8a4b00;"));
  const QString money = currency();
  if (state_.finalChangeMinor > 0) {
    auto* change = new QWidget(view);
    change->setObjectName(QStringLiteral("split-final-change"));
    change->setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name set above, which keeps border and background off the
    // labels inside. If one name is changed, the other must follow.
    change->setStyleSheet(QStringLiteral(
        "#split-final-change{background:#FFF7ED;border:1px solid #F59E0B;border-radius:10px;}"));
    auto* row = new QHBoxLayout(change);
    row->setContentsMargins(14, 10, 14, 10);
    auto* money_icon = new QLabel(change);
    money_icon->setPixmap(posIcon(PosIcon::savings, QColor(0xFFB45309), 28).pixmap(28, 28));
    row->addWidget(money_icon);
    // The stretch factor of 1 gives the label the spare width and moves the amount to the far end.
    row->addWidget(posPlainLabel(text("settlement.change"), "split-final-change-label", change), 1);
    QLabel* amount = posPlainLabel(formatMoneyMinor(state_.finalChangeMinor, money),
                                   "split-final-change-amount", change);
    amount->setStyleSheet(QStringLiteral("font-size:24px;font-weight:800;"));
    row->addWidget(amount);
    layout->addWidget(change);
  }
  // With change due, the caption asks the cashier to confirm that it was handed over; without it,
  // a plain Done is enough.
  auto* acknowledge = new PosButton(
      PosButton::Look::filled,
      text(state_.finalChangeMinor > 0 ? "settlement.change_completed" : "common.done"));
  acknowledge->setObjectName(QStringLiteral("split-acknowledge-payment"));
  QPointer<RealSplitDialog> self(this);
  // Unlike the buttons from closingButton, this one does not simply close the dialog:
  // acknowledgeCurrentPayment decides what comes next.
  connect(acknowledge, &QAbstractButton::clicked, this, [self] {
    if (self) self->acknowledgeCurrentPayment();
  });
  layout->addWidget(splitActionRow({acknowledge}, view));
  return view;
}

}  // namespace pos
