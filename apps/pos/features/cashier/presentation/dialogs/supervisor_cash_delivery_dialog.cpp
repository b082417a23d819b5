/*
 * Builds a supervisor's page for refunds whose cash delivery is to be recovered, and hands the
 * buttons' commands to the recovery controller. The page is thrown away and rebuilt from the
 * controller's state whenever the controller signals a change, so what must outlive a rebuild (the
 * typed reason, the attestation tick, the chosen history key) is kept in members. A page captures
 * the controller's generation when it is built and passes it back with its commands, tying a click
 * to the state the page was showing. Typing and ticking cause no rebuild; they go through
 * updateConfirmation, which asks the controller again and switches the confirm button in place.
 */
#include "apps/pos/features/cashier/presentation/dialogs/supervisor_cash_delivery_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

// Counted in code points, not UTF-16 units: a reason made wholly of surrogate pairs can take 510
// QChars.
constexpr int kReasonCodePoints = 255;

// Steps through the text by code point and adds up the UTF-16 units: two for a high surrogate
// followed by a low one, otherwise one. With count 2, the text "a", emoji, "b" gives 1 + 2 = 3
// units, so the cut falls just after the emoji. A lone surrogate counts as one point, and shorter
// text comes back whole.
QString firstCodePoints(const QString& text, qsizetype count) {
  qsizetype units = 0;
  for (qsizetype points = 0; points < count && units < text.size(); ++points)
    units +=
        units + 1 < text.size() && text[units].isHighSurrogate() && text[units + 1].isLowSurrogate()
            ? 2
            : 1;
  return text.left(units);
}

// Usability is tested before the status text, so a usable authorization reads as usable whatever
// its status says. An authorization that is neither usable nor in one of the four listed states
// gets the same line as none at all, which keeps unexpected status strings out of the text lookup.
QString authorizationKey(const std::optional<CashDeliveryRecoveryStatus>& authorization) {
  if (authorization && authorization->usable()) return QStringLiteral("authorization_usable");
  const QString status = authorization ? authorization->status() : QString();
  for (const char* known : {"pending", "expired", "denied", "historical"})
    if (status == QLatin1String(known)) return QStringLiteral("authorization_") + status;
  return QStringLiteral("authorization_absent");
}

// A view without an action and one in the legacyUnknown state share the legacy line. The switch
// has no default, which lets a compiler warn when a new state is added.
QString deliveryLineKey(const OriginalCashDeliveryView& view) {
  if (!view.action()) return QStringLiteral("delivery_legacy");
  switch (view.action()->state()) {
    case OriginalCashDeliveryState::notStarted:
      return QStringLiteral("delivery_not_started");
    case OriginalCashDeliveryState::unknown:
      return QStringLiteral("delivery_unknown");
    case OriginalCashDeliveryState::confirmed:
      return QStringLiteral("delivery_confirmed");
    case OriginalCashDeliveryState::legacyUnknown:
      break;
  }
  return QStringLiteral("delivery_legacy");
}

// All conditions must hold, and the revision must match exactly: an unknown delivery at revision 3
// gets the read-only notice in buildSelected, not the form.
bool offersConfirmation(const OriginalCashDeliveryView& view) {
  const std::optional<OriginalCashDeliveryAction>& action = view.action();
  return action && action->state() == OriginalCashDeliveryState::unknown &&
         action->revision() == 2 && action->activeAttemptKey();
}

// False for a view without an action, which therefore ends up with the read-only notice.
bool isConfirmed(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed;
}

// The label is created without a parent; it gets an owner when its layout belongs to a widget, so
// a caller has to add it to one.
QLabel* recoveryLabel(const QString& text, const QString& name, bool bold = false) {
  QLabel* label = posPlainLabel(text, "", nullptr);
  label->setObjectName(name);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QFrame* recoveryDivider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color: #E3E7F1;"));
  return line;
}

// The enabled flag is a snapshot from the time the page is built. Buttons whose conditions can
// change between rebuilds, restore and confirm, are switched again by their own handlers.
CashierDialogButton* recoveryButton(
    const QString& label, const QString& name, bool enabled,
    CashierDialogButton::Look look = CashierDialogButton::Look::outlined) {
  auto* button = new CashierDialogButton(look, label);
  button->setObjectName(name);
  button->setEnabled(enabled);
  return button;
}

}  // namespace

// body_ is assigned inside the base class's arguments, before the members are initialised, so a
// default initialiser on its declaration would overwrite the pointer. For the same reason the
// title asks posLangCodeOf for the language: lang_ has no value yet at that point.
SupervisorCashDeliveryDialog::SupervisorCashDeliveryDialog(
    QWidget* parent, CashDeliveryRecoveryController* controller, PosSessionController* session,
    bool fiscalSetupEnabled)
    : PosStyledDialog(parent, PosIcon::securityWarning,
                      cashDeliveryRecoveryText(posLangCodeOf(parent), "entry"), body_ = new QWidget,
                      {}, {.maxWidth = 820, .maxHeight = 800}),
      controller_(controller),
      session_(session),
      fiscalSetupEnabled_(fiscalSetupEnabled),
      // One of the terminal's codes ("zh-TW" for traditional Han), so that every text of the
      // dialog falls back by the same rule.
      lang_(posLangCodeOf(parent)) {
  setObjectName("supervisor-cash-delivery-dialog");
  header()->closeButton()->setObjectName("supervisor-cash-delivery-close");
  header()->closeButton()->setToolTip(posT(lang_, "common.close"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  if (controller_)
    connect(controller_, &CashDeliveryRecoveryController::changed, this,
            &SupervisorCashDeliveryDialog::render);
  if (session_)
    connect(session_, &PosSessionController::changed, this,
            &SupervisorCashDeliveryDialog::sessionChanged);
  // The first page has to be built here, since later ones come only from the two signals. Without
  // a controller or session it is the "unavailable" page.
  render();
}

SupervisorCashDeliveryDialog::~SupervisorCashDeliveryDialog() = default;

QString SupervisorCashDeliveryDialog::text(const char* key) const {
  return cashDeliveryRecoveryText(lang_, QString::fromLatin1(key));
}

// QDialog's accept() and reject() both end in done(), so this one check keeps the dialog open
// while a command is running, whichever way it is closed. Plain loading does not block it.
void SupervisorCashDeliveryDialog::done(int result) {
  if (controller_ && controller_->state().busy) return;  // the system back action too
  PosStyledDialog::done(result);
}

void SupervisorCashDeliveryDialog::sessionChanged() {
  // Every new session state starts the form afresh; the controller is rebuilt with it.
  reason_.clear();
  attested_ = false;
  // Clearing these markers sends the next buildPage through its reset branch, which refills the
  // reason if a confirmation is still pending.
  seenAnything_ = false;
  seenKey_.reset();
  chosenHistory_.reset();
  seenGeneration_.reset();
  render();
}

void SupervisorCashDeliveryDialog::render() {
  QWidget* page = buildPage();
  // A click on the old page can make the controller signal and lead here while that button's
  // handler is still running, so the page is handed over for later disposal and not deleted on the
  // spot.
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  body_->layout()->addWidget(page_);
  refitCard(body_);
}

QWidget* SupervisorCashDeliveryDialog::buildPage() {
  // These point into the page being replaced. They stay null unless buildSelected creates the form
  // again, and updateConfirmation relies on that to do nothing when there is no form.
  reasonField_ = nullptr;
  reasonError_ = nullptr;
  attestation_ = nullptr;
  confirm_ = nullptr;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // Stands in for the state when there is no controller, so the reads below need no null check.
  const CashDeliveryRecoveryState empty;
  const CashDeliveryRecoveryState& state = controller_ ? controller_->state() : empty;
  const bool available = fiscalSetupEnabled_ && controller_ && session_ &&
                         cashDeliveryRecoverySessionAvailable(session_->state());
  const qint64 generation = controller_ ? controller_->generation() : 0;
  // While recovery is unavailable the selection counts as none. Losing the session thus changes
  // the selected key and drops a typed reason, even if the controller still holds the selection.
  const std::optional<OriginalCashDeliveryView> selected =
      available ? state.selected : std::nullopt;
  const std::optional<QString> selectedKey =
      selected ? std::optional<QString>(selected->source().operationKey()) : std::nullopt;
  // Form input belongs to one generation and one selected operation. A rebuild with the same pair,
  // such as when loading starts or ends, keeps the reason and the tick; going from operation A to
  // B, or from A to none, resets both. An empty seenGeneration_ differs from any generation.
  if (!seenAnything_ || seenGeneration_ != generation || seenKey_ != selectedKey) {
    // A history choice lasts through a change of selection, but not into another generation.
    if (seenGeneration_ != generation) chosenHistory_.reset();
    seenAnything_ = true;
    seenGeneration_ = generation;
    seenKey_ = selectedKey;
    // A pending confirmation puts its own reason back into the field, which is disabled while it
    // is pending. The tick is not brought back and must be given again.
    reason_ = state.pendingConfirmation ? state.pendingConfirmation->reason : QString();
    attested_ = false;
    // Selecting a record that is in the history also moves the history box to it.
    if (selectedKey && state.historyKeys.contains(*selectedKey)) chosenHistory_ = selectedKey;
  }
  // The history can change within one generation. Dropping a key that is gone keeps the restore
  // button from acting on an entry the box no longer lists.
  if (chosenHistory_ && !state.historyKeys.contains(*chosenHistory_)) chosenHistory_.reset();
  const bool working = state.loading || state.busy;
  // The controller is dereferenced without its own check because `available` already requires it.
  const bool ready = available && !working && controller_->isCurrent(generation);
  const bool pending = state.pendingConfirmation.has_value();

  header()->closeButton()->setEnabled(!state.busy);
  if (working) {
    auto* progress = new QProgressBar;
    progress->setObjectName("supervisor-recovery-progress");
    // An equal minimum and maximum makes QProgressBar show a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(4);
    column->addWidget(progress);
  }
  column->addWidget(recoveryLabel(text("test_only"), "supervisor-recovery-test-only"));
  column->addWidget(recoveryLabel(text("warning"), "supervisor-recovery-warning", true));
  // Everything after this return may assume a controller and a session; buildSelected depends on
  // it.
  if (!available) {
    column->addWidget(recoveryLabel(text("unavailable"), "supervisor-recovery-unavailable"));
    column->addStretch();
    return page;
  }

  QString authority = cashDeliveryRecoveryText(lang_, authorizationKey(state.authorization));
  if (state.authorization && state.authorization->validUntilUtc())
    authority += u'\n' + text("expires") + u' ' +
                 posFormatIso8601(state.authorization->validUntilUtc()->toDateTime().toLocalTime());
  column->addWidget(recoveryLabel(authority, "supervisor-recovery-authority"));
  if (state.failed)
    column->addWidget(recoveryLabel(text("failed"), "supervisor-recovery-failure", true));

  auto* actions = new QHBoxLayout;
  auto* refresh = recoveryButton(text("refresh"), "supervisor-recovery-refresh", ready);
  // There is nothing to ask for while an authorization is usable, and a pending confirmation
  // blocks it too. Refresh stays available while one is pending.
  auto* authorize =
      recoveryButton(text("authorize"), "supervisor-recovery-authorize",
                     ready && !pending && !(state.authorization && state.authorization->usable()));
  // The generation is captured by value: if the controller has gone from 4 to 5 since this page
  // was built, the click still carries 4 and can be told from a current one. The tick is cleared
  // first because the call may rebuild the page at once, and the new checkbox takes its state from
  // attested_.
  connect(refresh, &QAbstractButton::clicked, this, [this, generation] {
    clearAttestation();
    if (controller_) controller_->refresh(generation);
  });
  connect(authorize, &QAbstractButton::clicked, this, [this, generation] {
    clearAttestation();
    if (controller_) controller_->authorize(generation);
  });
  actions->addWidget(refresh);
  actions->addWidget(authorize);
  actions->addStretch();
  column->addLayout(actions);

  // Held back during work, when an empty list may only mean that the sources are not there yet.
  if (!working && state.sources.isEmpty())
    column->addWidget(recoveryLabel(text("empty"), "supervisor-recovery-empty"));
  const auto readButton = [&](const OriginalCashDeliveryView& view, const QString& name) {
    auto* read = recoveryButton(text("read"), name, ready && !pending);
    // The view is copied into the handler, because the list it comes from belongs to the
    // controller's state and may be replaced before the click.
    connect(read, &QAbstractButton::clicked, this, [this, view, generation] {
      if (controller_) controller_->select(view, generation);
    });
    return read;
  };
  for (const OriginalCashDeliveryView& view : state.sources) {
    auto* card = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(
        recoveryLabel(view.refund().refundNo,
                      "supervisor-recovery-source-title-" + view.source().operationKey(), true));
    texts->addWidget(
        recoveryLabel(view.refund().orderNo + u'\n' + text("original_staff") + u' ' +
                          view.refund().staffNo + QStringLiteral(" · ") +
                          formatMoneyMinor(view.refund().amountMinor, view.refund().currency),
                      "supervisor-recovery-source-line-" + view.source().operationKey()));
    card->addLayout(texts, 1);
    card->addWidget(readButton(view, "supervisor-recovery-source-" + view.source().operationKey()));
    column->addLayout(card);
  }
  if (!state.archiveSources.isEmpty()) {
    column->addWidget(recoveryDivider());
    column->addWidget(recoveryLabel(text("archive_pending"), "supervisor-archive-pending", true));
    for (const OriginalCashDeliveryView& view : state.archiveSources) {
      const auto status = state.archiveStatuses.constFind(view.source().operationKey());
      // A source with no status yet counts as waiting, as does one whose refund is accepted; only
      // a known status without acceptance shows the source as pending.
      const bool waiting = status == state.archiveStatuses.constEnd() || status->refundAccepted();
      auto* card = new QHBoxLayout;
      auto* texts = new QVBoxLayout;
      texts->addWidget(recoveryLabel(view.refund().refundNo, "", true));
      texts->addWidget(
          recoveryLabel(text(waiting ? "archive_waiting" : "archive_source_pending"), ""));
      card->addLayout(texts, 1);
      card->addWidget(
          readButton(view, "supervisor-archive-source-" + view.source().operationKey()));
      column->addLayout(card);
    }
  }
  if (!state.historyKeys.isEmpty()) {
    column->addWidget(recoveryDivider());
    column->addWidget(recoveryLabel(text("history"), "supervisor-archive-history", true));
    column->addWidget(recoveryLabel(text("restore_hint"), "supervisor-archive-restore-hint"));
    auto* choice = new QComboBox;
    // Generation 3 with key "k1" gives "supervisor-archive-history-3-k1", and no choice leaves the
    // name ending in a hyphen. Picking another entry does not rename the box until the next build.
    choice->setObjectName(QStringLiteral("supervisor-archive-history-%1-%2")
                              .arg(generation)
                              .arg(chosenHistory_.value_or(QString())));
    choice->setPlaceholderText(text("history_source"));
    // Only the visible text is shortened; the full key travels as item data, which the handler
    // below reads.
    for (const QString& key : state.historyKeys)
      choice->addItem(choice->fontMetrics().elidedText(key, Qt::ElideMiddle, 360), key);
    // Index -1 leaves nothing chosen, so the placeholder is shown.
    choice->setCurrentIndex(chosenHistory_ ? int(state.historyKeys.indexOf(*chosenHistory_)) : -1);
    choice->setEnabled(ready);
    column->addWidget(choice);
    if (chosenHistory_) {
      const auto status = state.archiveStatuses.constFind(*chosenHistory_);
      if (status != state.archiveStatuses.constEnd() && !status->refundAccepted())
        column->addWidget(recoveryLabel(text("archive_source_pending"), ""));
    }
    auto* restore = recoveryButton(
        text("restore"), "supervisor-archive-restore",
        chosenHistory_ && controller_->canRestore(*chosenHistory_, generation) && !pending);
    // Reads chosenHistory_ at the time of the click and does not capture it, because picking
    // another key changes the member without rebuilding this button.
    connect(restore, &QAbstractButton::clicked, this, [this, generation] {
      if (controller_ && chosenHistory_) controller_->restore(*chosenHistory_, generation);
    });
    // Choosing a key only records it; the restore button follows on the next build.
    connect(choice, &QComboBox::activated, this, [this, choice, restore, generation](int index) {
      // Recording the key causes no rebuild, so the restore button is switched right here, under
      // the same conditions as when it was built.
      chosenHistory_ = choice->itemData(index).toString();
      restore->setEnabled(controller_ && controller_->canRestore(*chosenHistory_, generation) &&
                          !controller_->state().pendingConfirmation);
    });
    column->addWidget(restore, 0, Qt::AlignLeft);
  }
  if (selected) {
    column->addWidget(recoveryDivider());
    column->addWidget(buildSelected(*selected, ready, pending));
  }
  column->addStretch();
  return page;
}

// Call only with a controller present. The handlers below copy the view, as it may be replaced in
// the controller's state while the page is still up.
QWidget* SupervisorCashDeliveryDialog::buildSelected(const OriginalCashDeliveryView& view,
                                                     bool ready, bool pending) {
  const CashDeliveryRecoveryState& state = controller_->state();
  const qint64 generation = controller_->generation();
  const POSBusinessRefund& refund = view.refund();
  auto* box = new QWidget;
  box->setObjectName("supervisor-recovery-selected");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  QLabel* number = recoveryLabel(refund.refundNo, "supervisor-recovery-refund", true);
  number->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(number);
  QLabel* order = recoveryLabel(refund.orderNo, "supervisor-recovery-order");
  order->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(order);
  column->addWidget(recoveryLabel(text("original_staff") + u' ' + refund.staffNo, ""));
  column->addWidget(recoveryLabel(text("shift") + u' ' + refund.shiftNo, ""));
  column->addWidget(recoveryLabel(text("meal") + u' ' +
                                      formatMoneyMinor(refund.mealAmountMinor, refund.currency) +
                                      QStringLiteral(" · ") + text("tip") + u' ' +
                                      formatMoneyMinor(refund.tipAmountMinor, refund.currency),
                                  ""));
  column->addWidget(
      recoveryLabel(text("total") + u' ' + formatMoneyMinor(refund.amountMinor, refund.currency),
                    "supervisor-recovery-amount", true));
  column->addWidget(recoveryLabel(originalBusinessText(lang_, deliveryLineKey(view)),
                                  "supervisor-recovery-source-state"));
  // last() needs a non-empty list, so this counts on an action holding at least one event. The
  // reviewer and reason appear only if the latest event carries recovery data.
  if (view.action() && view.action()->events().last().recovery()) {
    const OriginalCashDeliveryEvent& last = view.action()->events().last();
    column->addWidget(recoveryLabel(text("reviewed_by") + u' ' + last.actorStaffNo(),
                                    "supervisor-recovery-confirmed-by"));
    column->addWidget(recoveryLabel(text("recorded_reason") + u' ' + last.recovery()->reason(),
                                    "supervisor-recovery-recorded-reason"));
  }
  const auto status = state.archiveStatuses.constFind(view.source().operationKey());
  // The archive section needs both a confirmed delivery and a known status; without a status
  // nothing is said about archiving.
  if (isConfirmed(view) && status != state.archiveStatuses.constEnd()) {
    // Acceptance of the refund is tested first, so an unaccepted one reads as pending at the
    // source whatever the archived flag says.
    const char* key = !status->refundAccepted() ? "archive_source_pending"
                      : status->archived()      ? "archive_done"
                                                : "archive_waiting";
    column->addWidget(recoveryLabel(text(key), "supervisor-archive-status"));
    if (!status->refundAccepted()) {
      if (!controller_->hasRefundSyncPermission(generation))
        column->addWidget(
            recoveryLabel(text("refund_sync_permission"), "supervisor-refund-sync-permission"));
      // The issue is itself a text key. The dependencies issue can add a second line naming the
      // refund that blocks this one.
      if (state.refundSyncIssue)
        column->addWidget(recoveryLabel(cashDeliveryRecoveryText(lang_, *state.refundSyncIssue),
                                        "supervisor-refund-sync-issue"));
      // The refund waited for, from its own values: the wait's English text is never shown.
      if (state.refundSyncIssue == QLatin1String("refund_sync_dependencies") &&
          state.refundSyncBlocker)
        column->addWidget(
            recoveryLabel(cashDeliveryRefundBlockerText(lang_, *state.refundSyncBlocker),
                          "supervisor-refund-sync-blocker"));
      auto* sync = recoveryButton(text("refund_sync"), "supervisor-refund-sync",
                                  controller_->canSyncOriginalRefund(view, generation));
      connect(sync, &QAbstractButton::clicked, this, [this, view, generation] {
        if (controller_) controller_->syncOriginalRefund(view, generation);
      });
      column->addWidget(sync, 0, Qt::AlignLeft);
    }
    if (status->archived() && status->archiveNo() && !status->archiveNo()->isEmpty()) {
      QLabel* receipt = recoveryLabel(*status->archiveNo(), "supervisor-archive-receipt");
      receipt->setTextInteractionFlags(Qt::TextSelectableByMouse);
      column->addWidget(receipt);
    }
    // The upload button is shown until the record is archived, even before the refund is accepted;
    // canArchive decides whether it can be pressed.
    if (!status->archived()) {
      auto* upload = recoveryButton(text("archive"), "supervisor-archive-upload",
                                    controller_->canArchive(view, generation) && !pending);
      connect(upload, &QAbstractButton::clicked, this, [this, view, generation] {
        if (controller_) controller_->archive(view, generation);
      });
      column->addWidget(upload, 0, Qt::AlignLeft);
    }
  }
  // Three outcomes: the form when confirmation is possible, nothing more when the delivery is
  // already confirmed, and the read-only notice for the rest.
  if (offersConfirmation(view)) {
    column->addWidget(recoveryLabel(text("reason"), "supervisor-recovery-reason-label"));
    reasonField_ = new QLineEdit(reason_);
    reasonField_->setObjectName("supervisor-recovery-reason");
    reasonField_->setEnabled(ready && !pending);
    // textEdited fires for the user's typing but not for setText, so the shortening in
    // reasonEdited does not call itself again.
    connect(reasonField_, &QLineEdit::textEdited, this,
            &SupervisorCashDeliveryDialog::reasonEdited);
    column->addWidget(reasonField_);
    reasonError_ = recoveryLabel(text("reason_invalid"), "supervisor-recovery-reason-error");
    reasonError_->setStyleSheet(QStringLiteral("color: #B42318;"));
    // Being in the layout gives the label a parent, so making it visible in updateConfirmation
    // cannot open it as a separate window.
    column->addWidget(reasonError_);
    const bool own =
        cashDeliveryIsOwnRefund(session_ ? session_->state().staffNo : QString(), view);
    if (own)
      column->addWidget(recoveryLabel(text("own_refund"), "supervisor-recovery-own-refund", true));
    attestation_ = new QCheckBox(text("attestation"));
    attestation_->setObjectName("supervisor-recovery-attestation");
    // Set before the connection below, so that restoring the tick does not run the handler while
    // the confirm button does not exist yet.
    attestation_->setChecked(attested_);
    connect(attestation_, &QCheckBox::toggled, this, [this](bool on) {
      attested_ = on;
      updateConfirmation();
    });
    column->addWidget(attestation_);
    auto* confirm = recoveryButton(text("confirm"), "supervisor-recovery-confirm", false,
                                   CashierDialogButton::Look::filled);
    connect(confirm, &QAbstractButton::clicked, this, [this, view, generation] {
      // Taking the tick away also disables the button through the toggled signal, so each
      // confirmation needs a fresh attestation. The reason stays and is what gets sent.
      clearAttestation();
      if (controller_) controller_->confirm(view, reason_, generation);
    });
    confirm_ = confirm;
    column->addWidget(confirm, 0, Qt::AlignLeft);
    // Comes last because it needs the checkbox and the button in place; until then the button
    // stays disabled.
    updateConfirmation();
  } else if (!isConfirmed(view)) {
    column->addWidget(recoveryLabel(text("readonly"), "supervisor-recovery-readonly"));
  }
  return box;
}

// The member is reset directly because there may be no checkbox on the page. If there is a ticked
// one, unticking it also runs updateConfirmation.
void SupervisorCashDeliveryDialog::clearAttestation() {
  attested_ = false;
  if (attestation_) attestation_->setChecked(false);
}

void SupervisorCashDeliveryDialog::reasonEdited(const QString& typed) {
  // The field holds at most 255 code points; a pair is never split.
  const QString cut = firstCodePoints(typed, kReasonCodePoints);
  // With 256 plain letters typed, the field is rewritten with the first 255. It is left alone when
  // nothing was cut, since setText would move the cursor to the end.
  if (cut != typed && reasonField_) reasonField_->setText(cut);
  reason_ = cut;
  updateConfirmation();
}

// The single place that enables the confirm button. It reads the controller's present state, not
// values captured with the page, so the answer also holds between rebuilds.
void SupervisorCashDeliveryDialog::updateConfirmation() {
  if (!controller_ || !confirm_ || !attestation_) return;
  const std::optional<OriginalCashDeliveryView>& selected = controller_->state().selected;
  const qint64 generation = controller_->generation();
  // The supervisor's own refund is refused here on top of the controller's check, and that
  // disables the checkbox as well as the button.
  const bool may =
      selected && controller_->canConfirm(*selected, generation) &&
      !cashDeliveryIsOwnRefund(session_ ? session_->state().staffNo : QString(), *selected);
  const bool valid = cashDeliveryReasonIsValid(reason_);
  attestation_->setEnabled(may);
  // A blank reason shows no error, so an untouched form does not open with a complaint.
  if (reasonError_) reasonError_->setVisible(!posTrim(reason_).isEmpty() && !valid);
  confirm_->setEnabled(may && attested_ && valid);
}

}  // namespace pos

#include "moc_supervisor_cash_delivery_dialog.cpp"
