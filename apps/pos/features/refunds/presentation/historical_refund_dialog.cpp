/*
 * Draws the state of a HistoricalRefundController as a dialog and turns clicks into controller
 * calls. The controller's changed signal, accessChanged() and the constructor lead to render(),
 * which throws away the old phase body and builds a new one, with renderContent() filling the part
 * above the buttons. Nothing the user enters lives in the rebuilt widgets: amounts sit in the
 * controller state and the reason text in reason_. The items editor alone is carried from one body
 * to the next. While the controller is busy, the dialog refuses to close.
 */
#include "apps/pos/features/refunds/presentation/historical_refund_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/presentation/refund_dialog_parts.h"
#include "apps/pos/features/refunds/presentation/refund_items_editor.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Gives 524. The 560 repeats the maxWidth passed in the constructor, so the two must change
// together.
constexpr int kHistoryContentWidth = 560 - 36;

QString historyAbandonReason(const QString& language) {
  return posAdhocTextForLang(
      language, QStringLiteral("Abandon an item record that can be neither checked nor sent"),
      QStringLiteral("Abandonar un registro de artículos que no se puede comprobar ni enviar"),
      QStringLiteral("放弃一个既无法核对也无法发送的明细记录"),
      {.zhTW = QStringLiteral("放棄一個既無法核對也無法發送的明細記錄")});
}

}  // namespace

// The title is read from language while the base is built, before language_ takes the string by
// move; after that only language_ may be used.
HistoricalRefundDialog::HistoricalRefundDialog(QWidget* parent,
                                               HistoricalRefundDialogServices services,
                                               CheckoutOrder order, QString language)
    : PosStyledDialog(parent, PosIcon::receipt, posT(language, "history.title"),
                      refundDialogBody("historical-refund-body", kHistoryContentWidth), {},
                      PosStyledDialogOptions{.maxWidth = 560}),
      services_(std::move(services)),
      order_(std::move(order)),
      language_(std::move(language)),
      controller_(nullptr),
      reason_(new PosTextEditingController(QString(), this)) {
  setObjectName("historical-refund-dialog");
  HistoricalRefundControllerOptions options;
  options.access = services_.access;
  options.journal = services_.journal;
  options.handleUnauthorized = services_.handleUnauthorized;
  options.phaseObserver = services_.phaseObserver;
  controller_ = new HistoricalRefundController(std::move(options), this);
  // Must be taken before the first render(), because hasAccess() compares against it and would
  // otherwise show the no-access view.
  openingAccess_ = controller_->access();
  // Merges both lists in order of first appearance, without duplicates or ids below 1: {7, 0, 9}
  // and {9, 12} give 7, 9, 12. The position in bills_ is also the index in the bill picker.
  for (const QList<qint64>& ids : {order_.billIds, order_.activeBillIds})
    for (qint64 id : ids)
      if (id > 0 && !bills_.contains(id)) bills_.append(id);
  connect(controller_, &HistoricalRefundController::changed, this, &HistoricalRefundDialog::render);
  render();
}

// The controller is a child of the dialog, so it is still alive here and can be disposed before
// the QObject base deletes it.
HistoricalRefundDialog::~HistoricalRefundDialog() {
  delete items_;
  controller_->dispose();
}

// Compares the pointers, not the contents: a new access object counts as lost access even if it
// holds equal values. A dialog opened without access never gains it.
bool HistoricalRefundDialog::hasAccess() const {
  return openingAccess_ && controller_->access() == openingAccess_;
}

// Renders explicitly, since the view and the submit button depend on the current access even if
// the controller reports no change.
void HistoricalRefundDialog::accessChanged() {
  controller_->accessChanged();
  render();
}

void HistoricalRefundDialog::showEvent(QShowEvent* event) {
  PosStyledDialog::showEvent(event);
  // Only the first show loads. The flag is never reset, so hiding and showing the dialog again
  // keeps the controller's state.
  if (loadQueued_) return;
  loadQueued_ = true;
  QPointer<HistoricalRefundDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->load();
  });
}

// Used for the first show, a change of bill and the reload button. It passes the ids of all the
// order's payments, not just those of the selected bill.
void HistoricalRefundDialog::load() {
  if (closing_ || bills_.isEmpty() || !hasAccess()) return;
  QList<qint64> payments;
  for (const CheckoutPaymentFact& fact : order_.paymentFacts) payments.append(fact.id);
  runRefundDialogCall(
      controller_->load(bills_.value(selectedBill_), order_.currency, order_.id, payments));
}

void HistoricalRefundDialog::renderContent(QVBoxLayout* column) {
  QWidget* parent = phaseBody_;
  const HistoricalRefundState& state = controller_->state();
  const bool busy = controller_->busy();
  column->addWidget(
      refundTextLabel(posT(language_, "history.help"), "historical-help", parent, 14));
  column->addWidget(refundTextLabel(order_.orderNo, "historical-order", parent, 16, QFont::Bold));
  // The picker goes away once a command exists, so the bill cannot change underneath it. Its
  // entries are positions, such as "2 / 3".
  if (bills_.size() > 1 && !state.command) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName("historical-bill");
    for (qsizetype i = 0; i < bills_.size(); ++i)
      picker->addItem(QStringLiteral("%1 / %2").arg(i + 1).arg(bills_.size()));
    picker->setCurrentIndex(selectedBill_);
    picker->setEnabled(!busy);
    // activated fires only on a user's choice, so the setCurrentIndex above cannot start a load
    // during a rebuild.
    connect(picker, &QComboBox::activated, this, [this](int index) {
      if (controller_->busy() || index == selectedBill_) return;
      selectedBill_ = index;
      load();
    });
    column->addWidget(picker);
  }
  if (busy) {
    auto* spinner = new PosProgressIndicator(parent);
    spinner->setObjectName("historical-spinner");
    column->addWidget(spinner, 0, Qt::AlignCenter);
  }
  if (state.phase == HistoricalRefundPhase::done)
    column->addWidget(refundTextLabel(posT(language_, "history.done"), "historical-done", parent,
                                      16, QFont::Bold));
  if (!state.message.isEmpty())
    column->addWidget(
        refundTextLabel(posT(language_, state.message), "historical-message", parent, 15));
  bool editorShown = false;
  // The review is hidden while busy, which also removes the editor below. It is built again from
  // state.amounts when the work ends.
  if (state.review && !busy) {
    const HistoricalRefundReview& review = *state.review;
    column->addWidget(refundTextLabel(review.billNo, "historical-bill-number", parent, 15));
    if (review.status == QLatin1String("not_needed"))
      column->addWidget(
          refundTextLabel(posT(language_, "history.none"), "historical-none", parent, 15));
    if (review.status == QLatin1String("blocked"))
      column->addWidget(refundTextLabel(posT(language_, "history.unavailable"),
                                        "historical-blocked", parent, 15));
    for (const HistoricalRefundCandidate& candidate : review.candidates) {
      const bool selected = state.candidate && state.candidate->id == candidate.id;
      auto* line = new PosButton(PosButton::Look::outlined, QString(), parent);
      line->setMinimumHeight(44);
      auto* parts = new QHBoxLayout(line);
      parts->setContentsMargins(14, 0, 14, 0);
      // A filled circle marks the selected refund and an empty one the others. The button's own
      // text is empty; these two labels stand in for it.
      QLabel* number =
          refundTextLabel(QStringLiteral("%1  %2").arg(selected ? QChar(0x25CF) : QChar(0x25CB),
                                                       candidate.refundNo),
                          "historical-refund-number", line, 15, QFont::DemiBold);
      QLabel* amount = refundTextLabel(formatMoneyMinor(candidate.mealAmountMinor, review.currency),
                                       "historical-refund-amount", line, 15, QFont::Bold);
      amount->setWordWrap(false);
      // Lets clicks on the labels fall through to the button beneath them.
      for (QLabel* part : {number, amount}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
      parts->addWidget(number, 1);
      parts->addWidget(amount);
      line->setObjectName(QStringLiteral("historical-refund-%1").arg(candidate.id));
      line->setProperty("selected", selected);
      // The candidate is captured by value, since select() may replace the state that holds the
      // review. The reason is cleared first, so text typed for one refund is not carried to
      // another.
      connect(line, &QAbstractButton::clicked, this, [this, candidate] {
        reason_->setText(QString());
        controller_->select(candidate);
      });
      column->addWidget(line);
    }
    if (state.candidate) {
      const qint64 id = state.candidate->id;
      // The editor is kept while the same refund stays selected, so a render set off by its own
      // amount callback does not delete it in the middle of that call. Going from refund 5 to
      // refund 8 builds a new one.
      if (!items_ || itemsFor_ != id) {
        delete items_;
        QPointer<HistoricalRefundController> controller(controller_);
        items_ = new RefundItemsEditor(
            review.sourceFor(*state.candidate), state.amounts,
            [controller](qint64 item, qint64 amount) {
              if (controller) controller->setAmount(item, amount);
            },
            QStringLiteral("historical-items-%1").arg(id), language_, parent);
        itemsFor_ = id;
      } else {
        items_->setParent(parent);
        items_->setAmounts(state.amounts);
      }
      // setParent() hides a widget, so a reused editor has to be shown again.
      items_->show();
      column->addWidget(items_);
      editorShown = true;
      PosVirtualInputFieldOptions options;
      options.keyboardType = PosVirtualKeyboardType::text;
      options.decoration.labelText = posT(language_, "refund.reason_label");
      // The field is new on each render, but reason_ belongs to the dialog and keeps the typed
      // text.
      auto* reason = new PosVirtualInputField(reason_, options, parent);
      reason->setObjectName("historical-refund-reason");
      column->addWidget(reason);
    }
  }
  // render() has already detached the editor, so one that was not placed in this pass has no
  // parent to own it and must be deleted here.
  if (!editorShown && items_) {
    delete items_;
    items_ = nullptr;
    itemsFor_.reset();
  }
  if (state.command) {
    column->addWidget(refundTextLabel(state.command->refundNo.value_or(QString()),
                                      "historical-command-number", parent, 15, QFont::Bold));
    if (state.command->attribution)
      column->addWidget(new RefundItemsSummary(*state.command->attribution, state.command->currency,
                                               language_, parent));
    column->addWidget(
        refundTextLabel(state.command->reason, "historical-command-reason", parent, 14));
  }
}

void HistoricalRefundDialog::render() {
  // Detached first, so that the editor is not destroyed along with the old phase body.
  if (items_) items_->setParent(nullptr);
  if (phaseBody_) {
    // Out of the tree at once, so that no lookup by name finds the old part.
    phaseBody_->hide();
    phaseBody_->setParent(nullptr);
    // Deletion is deferred because the render may have been started by a click on a button inside
    // this body, whose signal is still being delivered.
    phaseBody_->deleteLater();
  }
  QWidget* host = findChild<QWidget*>("historical-refund-body");
  phaseBody_ = new QWidget(host);
  phaseBody_->setObjectName("historical-phase-body");
  phaseBody_->setFixedWidth(kHistoryContentWidth);
  auto* column = new QVBoxLayout(phaseBody_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // Appends to the row after the stretch, so the buttons stand at the right in the order of the
  // calls.
  const auto button = [&](PosButton::Look look, const QString& text, const char* name) {
    auto* made = new PosButton(look, text, phaseBody_);
    made->setObjectName(name);
    buttons->addWidget(made);
    return made;
  };
  const bool busy = controller_->busy();
  header()->closeButton()->setEnabled(!busy);
  if (!hasAccess()) {
    // renderContent() does not run in this branch, so nothing else would take back or delete the
    // detached editor.
    if (items_) {
      delete items_;
      items_ = nullptr;
      itemsFor_.reset();
    }
    column->addWidget(refundTextLabel(posT(language_, "history.unavailable"), "historical-message",
                                      phaseBody_, 15));
    connect(button(PosButton::Look::outlined, posT(language_, "common.close"), "historical-close"),
            &QAbstractButton::clicked, this, &HistoricalRefundDialog::finish);
  } else {
    renderContent(column);
    const HistoricalRefundState& state = controller_->state();
    const bool done = state.phase == HistoricalRefundPhase::done;
    // Offered only when the state names a key to abandon and a manager check was supplied;
    // askAbandon() tests the same conditions again on the click.
    if (state.abandonableKey && services_.managerCheck && !busy) {
      PosButton* abandon =
          button(PosButton::Look::outlined, refundAbandonText(language_), "historical-abandon");
      connect(abandon, &QAbstractButton::clicked, this, &HistoricalRefundDialog::askAbandon);
    }
    PosButton* close =
        button(PosButton::Look::outlined, posT(language_, "common.close"), "historical-close");
    close->setEnabled(!busy);
    connect(close, &QAbstractButton::clicked, this, &HistoricalRefundDialog::finish);
    // An unfinished command can be checked at any time it is not busy, but sent again only when
    // the controller sets retry.
    if (!done && state.command) {
      PosButton* check = button(PosButton::Look::outlined, posT(language_, "history.check"),
                                "historical-refund-check");
      check->setEnabled(!busy);
      connect(check, &QAbstractButton::clicked, this,
              [this] { runRefundDialogCall(controller_->check()); });
      if (state.retry) {
        PosButton* retry = button(PosButton::Look::filled, posT(language_, "common.retry"),
                                  "historical-refund-retry");
        retry->setEnabled(!busy);
        connect(retry, &QAbstractButton::clicked, this,
                [this] { runRefundDialogCall(controller_->retry()); });
      }
    }
    if (state.phase == HistoricalRefundPhase::ready && state.candidate) {
      const auto access = controller_->access();
      PosButton* submit = button(PosButton::Look::filled, posT(language_, "history.submit"),
                                 "historical-refund-submit");
      // Submitting needs the permission and an open context with a shift id of at least 1; a shift
      // id of 0 leaves the button visible but disabled.
      submit->setEnabled(access && access->mayRegister && access->context &&
                         access->context->shiftId() >= 1);
      connect(submit, &QAbstractButton::clicked, this,
              [this] { runRefundDialogCall(controller_->submit(reason_->text())); });
    }
    // Reloading is for a blocked state without a command; with one, the check button above is the
    // way on.
    if (state.phase == HistoricalRefundPhase::blocked && !busy && !state.command) {
      PosButton* reload = button(PosButton::Look::quickChoice, posT(language_, "common.retry"),
                                 "historical-reload");
      connect(reload, &QAbstractButton::clicked, this, &HistoricalRefundDialog::load);
    }
  }
  column->addLayout(buttons);
  if (host && host->layout()) host->layout()->addWidget(phaseBody_);
  phaseBody_->show();
  if (host) {
    // Forces the new layout to be computed now, so that adjustSize() and the placing of the card
    // use the new content's size.
    if (host->layout()) host->layout()->activate();
    host->adjustSize();
  }
  if (isVisible()) placeCard();
  QPointer<HistoricalRefundDialog> self(this);
  // Places the card once more after control returns to the event loop, when late size changes can
  // be taken in. Visibility is tested again because the dialog may have been hidden by then.
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->placeCard();
  });
}

void HistoricalRefundDialog::askAbandon() {
  if (!services_.managerCheck || !controller_->state().abandonableKey || controller_->busy())
    return;
  QPointer<HistoricalRefundDialog> self(this);
  showPosManagerCheckDialog(
      this, services_.managerCheck, QString::fromLatin1(kHistoricalRegisterPermission),
      historyAbandonReason(language_), [self](std::optional<PosVerifiedManager> manager) {
        // The answer comes later: the dialog may be gone or closing, and an empty manager means
        // that nobody was verified. In each case nothing is abandoned.
        if (!self || !manager || self->closing_) return;
        runRefundDialogCall(self->controller_->abandonVerified(*manager));
      });
}

void HistoricalRefundDialog::finish() {
  if (controller_->busy() || closing_) return;
  // A finished record counts only while the opening access still holds; otherwise the dialog
  // reports false and is rejected.
  const bool recorded = hasAccess() && controller_->state().phase == HistoricalRefundPhase::done;
  // Set before accept() or reject(), which end in done(): there the flag prevents a second
  // completed signal.
  closing_ = true;
  emit completed(recorded);
  if (recorded)
    accept();
  else
    reject();
}

// A close that did not come through finish() is reported here as completed(false), once, and
// refused while busy.
void HistoricalRefundDialog::done(int result) {
  if (!closing_) {
    if (controller_->busy()) return;
    closing_ = true;
    emit completed(false);
  }
  PosStyledDialog::done(result);
}

// Ignoring the event keeps the window open while the controller works. Once closing_ is set, the
// base class handles it.
void HistoricalRefundDialog::closeEvent(QCloseEvent* event) {
  if (!closing_ && controller_->busy()) {
    event->ignore();
    return;
  }
  PosStyledDialog::closeEvent(event);
}

// The dialog deletes itself on close, so the caller does not own the returned pointer and must not
// use it after that. open() returns at once and the outcome arrives through onResult; an empty
// onResult is not connected, since calling it would throw.
HistoricalRefundDialog* showHistoricalRefundDialog(QWidget* context,
                                                   HistoricalRefundDialogServices services,
                                                   const CheckoutOrder& order,
                                                   const QString& language,
                                                   std::function<void(bool)> onResult) {
  auto* dialog = new HistoricalRefundDialog(context, std::move(services), order, language);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (onResult) QObject::connect(dialog, &HistoricalRefundDialog::completed, dialog, onResult);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_historical_refund_dialog.cpp"
