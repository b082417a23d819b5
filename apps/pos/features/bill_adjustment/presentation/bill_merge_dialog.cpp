/*
 * Leads staff through merging several orders into one bill: pick orders, prepare, review, send,
 * and recover or abandon when the outcome is unclear. The controller owns the state; the dialog
 * turns clicks into controller calls and redraws everything in render() whenever the state
 * changes. Calls that take time go through runGuarded(), which counts them so that busy() blocks
 * further clicks and closing until they end. Closing reports through completed() once, with
 * `closing_` keeping the button's path and done() from both reporting.
 */
#include "apps/pos/features/bill_adjustment/presentation/bill_merge_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/bill_adjustment/application/bill_merge_controller.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// 724. The constructor adds the same 36 back for the card's `maxWidth` of 760, so the two places
// must change together. render() also measures the action row against this width.
constexpr int kMergeContentWidth = 760 - 36;
using MergeDialogPhase = BillMergePhase;

// Runs a controller call from a slot: nothing may escape it, and the dialog hears of its end
// only while it still exists.
QCoro::Task<> runMergeCall(QPointer<BillMergeDialog> dialog, QCoro::Task<> task,
                           std::function<void(BillMergeDialog*)> finished) {
  // A failure is dropped here, yet `finished` still runs after it. Without that, the count in
  // runGuarded() would never go down and the dialog would stay busy. What staff read about errors
  // comes from the controller's state, through errorText().
  try {
    co_await task;
  } catch (...) {
  }
  if (dialog) finished(dialog.data());
}

QString abandonText(const QString& language) {
  return posAdhocTextForLang(language, QStringLiteral("Abandon with a manager"),
                             QStringLiteral("Abandonar con un gerente"),
                             QStringLiteral("由经理放弃"), {.zhTW = QStringLiteral("由經理放棄")});
}

QString abandonReason(const QString& language) {
  return posAdhocTextForLang(
      language, QStringLiteral("Abandon a merge whose outcome cannot be proven"),
      QStringLiteral("Abandonar una unión cuyo resultado no se puede comprobar"),
      QStringLiteral("放弃一个无法确认结果的合并"),
      {.zhTW = QStringLiteral("放棄一個無法確認結果的合併")});
}

// One compact row: a title at the start and an amount at the end.
QWidget* mergeRow(const QString& title, const QString& amount, const QString& objectName,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(objectName);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  QLabel* name = posPlainLabel(title, "merge-row-title", row);
  name->setFont(posFont(15));
  QLabel* money = posPlainLabel(amount, "merge-row-amount", row);
  money->setFont(posFont(15, 700));
  line->addWidget(name, 1);
  line->addWidget(money);
  return row;
}

QLabel* mergeHeading(const QString& text, const char* objectName, QWidget* parent, int size,
                     int weight) {
  QLabel* label = posPlainLabel(text, objectName, parent);
  label->setFont(posFont(size, weight));
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The widgets that must exist before the base class is built, since PosStyledDialog takes the body
// in its constructor. The public constructor allocates them and delegates, so one set reaches both
// the base and the member initialisers.
struct BillMergeDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* close = new PosButton(PosButton::Look::outlined, QString());
  PosButton* refresh = new PosButton(PosButton::Look::outlined, QString());
  PosButton* revise = new PosButton(PosButton::Look::outlined, QString());
  PosButton* prepare = new PosButton(PosButton::Look::filled, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
  PosButton* retry = new PosButton(PosButton::Look::filled, QString());
  PosButton* abandon = new PosButton(PosButton::Look::outlined, QString());
};

BillMergeDialog::BillMergeDialog(QWidget* parent, BillMergeDialogServices services,
                                 QString languageCode)
    : BillMergeDialog(parent, std::move(services), std::move(languageCode), new Parts) {}

// The base is initialised before the members, so its title and subtitle still read `languageCode`
// before `language_` takes it by move.
BillMergeDialog::BillMergeDialog(QWidget* parent, BillMergeDialogServices services,
                                 QString languageCode, Parts* parts)
    : PosStyledDialog(parent, PosIcon::receipt, posT(languageCode, "merge.title"), parts->body, {},
                      PosStyledDialogOptions{.subtitle = posT(languageCode, "merge.select_hint"),
                                             .maxWidth = kMergeContentWidth + 36}),
      services_(std::move(services)),
      language_(std::move(languageCode)),
      error_(posPlainLabel(QString(), "merge-error", parts->body)),
      progress_(new QProgressBar(parts->body)),
      hint_(posPlainLabel(QString(), "merge-hint", parts->body)),
      phaseBody_(nullptr),
      close_(parts->close),
      refresh_(parts->refresh),
      revise_(parts->revise),
      prepare_(parts->prepare),
      confirm_(parts->confirm),
      retry_(parts->retry),
      abandon_(parts->abandon) {
  // Frees only the struct that carried the pointers when the constructor ends. The widgets live
  // on: the buttons get `actions_` as their parent below, and the members keep pointing at them.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName("bill-merge-dialog");
  QWidget* body = parts->body;
  body->setFixedWidth(kMergeContentWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Can be null if the header has no such label, hence the checks in the loop below and in
  // render().
  subtitle_ = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle");
  // With the subtitle below it the header's title is squeezed to its font's bare height, and
  // glyphs of a fallback font lose their descenders; both lines get room for them.
  for (PosElidedLabel* label : {header()->titleLabel(), subtitle_})
    if (label) label->setMinimumHeight(qRound(label->font().pixelSize() * 1.5));

  error_->setFont(posFont(14, 700));
  error_->setStyleSheet("color: #B3261E;");
  error_->setWordWrap(true);
  hint_->setWordWrap(true);
  hint_->setFont(posFont(14));
  progress_->setObjectName("merge-progress");
  // Equal minimum and maximum make Qt show a running bar without a percentage, as the length of a
  // call is unknown.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  column->addWidget(error_);
  column->addWidget(progress_);
  column->addWidget(hint_);
  // Our own row of actions: it takes only the shown buttons into account when it wraps.
  actions_ = new QWidget(body);
  actions_->setObjectName("merge-actions");
  actionLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, actions_);
  actionLayout_->setContentsMargins(0, 8, 0, 0);
  actionLayout_->setSpacing(8);
  // The leading stretch pushes the buttons to the end of the row.
  actionLayout_->addStretch();
  // The order of this list is the order on screen. All seven are added once, and render() only
  // shows, hides and enables them.
  for (PosButton* button : {parts->abandon, parts->close, parts->refresh, parts->revise,
                            parts->prepare, parts->confirm, parts->retry}) {
    button->setParent(actions_);
    actionLayout_->addWidget(button);
  }
  column->addWidget(actions_);

  close_->setObjectName("merge-close");
  refresh_->setObjectName("merge-refresh");
  revise_->setObjectName("merge-revise");
  prepare_->setObjectName("merge-prepare");
  confirm_->setObjectName("merge-confirm");
  retry_->setObjectName("merge-retry");
  abandon_->setObjectName("merge-abandon");
  close_->setText(posT(language_, "common.close"));
  refresh_->setText(posT(language_, "common.refresh"));
  revise_->setText(posT(language_, "merge.revise"));
  prepare_->setText(posT(language_, "merge.prepare"));
  confirm_->setText(posT(language_, "merge.confirm"));
  retry_->setText(posT(language_, "merge.retry"));
  abandon_->setText(abandonText(language_));

  connect(close_, &QAbstractButton::clicked, this, &BillMergeDialog::closeWithButton);
  connect(refresh_, &QAbstractButton::clicked, this, [this] {
    if (services_.controller && !busy()) runGuarded(services_.controller->load());
  });
  connect(revise_, &QAbstractButton::clicked, this, [this] {
    if (services_.controller && !busy()) services_.controller->revise();
  });
  connect(prepare_, &QAbstractButton::clicked, this, [this] {
    if (services_.controller && !busy()) runGuarded(services_.controller->prepare());
  });
  // First sending and retry share submit(); which of the two buttons is shown depends on the
  // phase, review or recovery.
  for (PosButton* send : {confirm_, retry_})
    connect(send, &QAbstractButton::clicked, this, [this] {
      if (services_.controller && !busy()) runGuarded(services_.controller->submit());
    });
  connect(abandon_, &QAbstractButton::clicked, this, &BillMergeDialog::askAbandon);
  if (services_.controller)
    connect(services_.controller, &BillMergeController::changed, this,
            &BillMergeDialog::stateChanged);
  // Drawn before the first load so that `phaseBody_` exists and the buttons have their proper
  // state when the dialog appears.
  render();
  loadWhenFirstShown([this] {
    if (services_.controller) runGuarded(services_.controller->load());
  });
}

// Disposal is tied to the dialog's destruction, so it happens whichever way the dialog was closed.
BillMergeDialog::~BillMergeDialog() {
  if (services_.controller) services_.controller->dispose();
}

// Two sources count: the controller's own state, and the calls started by runGuarded() that have
// not yet returned. The second keeps the dialog blocked until a call has fully ended, even if the
// state already says idle.
bool BillMergeDialog::busy() const {
  return guardedRuns_ > 0 || (services_.controller && services_.controller->state().busy());
}

// Caps the card at 88 percent of the window's height, rounded down: a window of 768 gives 675. A
// smaller limit from the base class stays in force.
PosModalSurface::CardLimits BillMergeDialog::cardLimits(const QSize& window) const {
  CardLimits limits = PosStyledDialog::cardLimits(window);
  limits.maxHeight = qMin(limits.maxHeight, static_cast<int>(window.height() * 0.88));
  return limits;
}

// An expired sign-in is passed on with the session scope the error belongs to, so the handler can
// tell which session failed. It is called on every change while that error stands in the state, so
// the handler must bear being called repeatedly.
void BillMergeDialog::stateChanged() {
  const BillMergeController* controller = services_.controller;
  if (controller && controller->state().error &&
      controller->state().error->kind() == CheckoutFailureKind::unauthenticated &&
      services_.handleUnauthorized)
    services_.handleUnauthorized(controller->state().error->sessionScope());
  render();
}

// Keys under "merge." and "settlement." are looked up directly as translations; for other messages
// the text is chosen from the error code together with the message. Empty means no error, and
// render() then hides the label.
QString BillMergeDialog::errorText() const {
  const BillMergeController* controller = services_.controller;
  if (!controller || !controller->state().error) return QString();
  const CheckoutFailure& error = *controller->state().error;
  const QString& message = error.messageKey();
  if (message.startsWith(QLatin1String("merge.")) ||
      message.startsWith(QLatin1String("settlement.")))
    return posT(language_, message);
  return posApiErrorText(language_, error.code(), message);
}

// Fills the fresh `phaseBody_`, which render() must have created first because it is the parent of
// every widget made here. Nothing is kept between calls, so whatever must survive a redraw belongs
// in the controller's state.
void BillMergeDialog::renderBody(QVBoxLayout* column) {
  const BillMergeController* controller = services_.controller;
  if (!controller) return;
  const BillMergeState& state = controller->state();
  const bool isBusy = busy();
  QWidget* parent = phaseBody_;
  switch (state.phase) {
    case MergeDialogPhase::done: {
      column->addWidget(mergeHeading(posT(language_, "merge.done"), "merge-done", parent, 22, 800));
      // The phase can be done without a result at hand; the headings then stand without number and
      // total.
      if (state.result) {
        column->addWidget(
            mergeHeading(state.result->billNo, "merge-result-number", parent, 15, 400));
        column->addWidget(
            mergeHeading(formatMoneyMinor(state.result->totalMinor, state.result->currency),
                         "merge-result-total", parent, 26, 800));
      }
      column->addWidget(
          mergeHeading(posT(language_, "merge.done_hint"), "merge-done-hint", parent, 14, 400));
      return;
    }
    // One view serves all three phases, so orders and bills stay in sight while the request is
    // sent and when it has to be recovered. Only the title differs.
    case MergeDialogPhase::review:
    case MergeDialogPhase::submitting:
    case MergeDialogPhase::recovery: {
      const bool recovery = state.phase == MergeDialogPhase::recovery;
      column->addWidget(
          mergeHeading(posT(language_, recovery ? "merge.recovery" : "merge.review_hint"),
                       "merge-review-title", parent, 17, 700));
      column->addWidget(mergeHeading(posT(language_, "merge.original_orders"),
                                     "merge-original-orders", parent, 15, 700));
      for (const CheckoutOrder& order : state.originalOrders)
        column->addWidget(
            mergeRow(order.orderNo,
                     formatMoneyMinor(order.totalMinor,
                                      order.currency.isEmpty() ? state.currency() : order.currency),
                     QStringLiteral("merge-original-order-%1").arg(order.id), parent));
      auto* divider = new QFrame(parent);
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet("color: #CAC4D0;");
      column->addWidget(divider);
      column->addWidget(
          mergeHeading(posT(language_, "merge.bills"), "merge-bills", parent, 15, 700));
      for (const CheckoutBill& bill : state.bills)
        column->addWidget(mergeRow(bill.billNo, formatMoneyMinor(bill.totalMinor, bill.currency),
                                   QStringLiteral("merge-bill-%1").arg(bill.id), parent));
      // The sum is worked out from the state only while there is no command; once there is one,
      // the bills' own amounts stand alone.
      if (!state.command) {
        QLabel* sum = mergeHeading(formatMoneyMinor(state.totalMinor(), state.currency()),
                                   "merge-sum", parent, 22, 800);
        sum->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(sum);
      }
      return;
    }
    case MergeDialogPhase::selecting:
    case MergeDialogPhase::loading:
    case MergeDialogPhase::preparing: {
      // With no orders and nothing running, the empty text appears only in the selecting phase,
      // since a list that is still loading is not known to be empty. While busy, the loop below
      // simply draws no rows.
      if (state.orders.isEmpty() && !isBusy) {
        if (state.phase == MergeDialogPhase::selecting)
          column->addWidget(
              mergeHeading(posT(language_, "merge.empty"), "merge-empty", parent, 15, 400));
        return;
      }
      for (const CheckoutOrder& order : state.orders) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("merge-order-row-%1").arg(order.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("merge-order-%1").arg(order.id));
        // The tick comes from the state, not from the earlier check box, which is discarded at
        // each redraw.
        check->setChecked(state.selected.contains(order.id));
        check->setEnabled(!isBusy);
        line->addWidget(check);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel* title = posPlainLabel(order.orderNo, "merge-order-title", row);
        title->setFont(posFont(15, 700));
        QLabel* total = posPlainLabel(
            formatMoneyMinor(order.totalMinor,
                             order.currency.isEmpty() ? QStringLiteral("EUR") : order.currency),
            "merge-order-total", row);
        total->setFont(posFont(13));
        texts->addWidget(title);
        texts->addWidget(total);
        line->addLayout(texts, 1);
        // Copied, because the handler runs long after the loop's reference to the order has ended.
        const qint64 id = order.id;
        // Qt has already flipped the box when this runs. The redraw sets it back to what the state
        // holds, which matters when busy() kept toggle() from being called.
        connect(check, &QAbstractButton::clicked, this, [this, id] {
          if (services_.controller && !busy()) services_.controller->toggle(id);
          render();
        });
        column->addWidget(row);
      }
      if (state.hasMore && !isBusy) {
        auto* more =
            new PosButton(PosButton::Look::quickChoice, posT(language_, "merge.more"), parent);
        more->setObjectName("merge-more");
        connect(more, &QAbstractButton::clicked, this, [this] {
          if (services_.controller && !busy()) runGuarded(services_.controller->load(true));
        });
        auto* line = new QHBoxLayout;
        line->addWidget(more);
        line->addStretch();
        column->addLayout(line);
      }
      return;
    }
  }
}

// Redraws the whole dialog from one snapshot of the state. It runs on controller changes, at both
// ends of a guarded call and after a tick, so it must give the same picture however often it is
// called. Without a controller it draws from a default state.
void BillMergeDialog::render() {
  const BillMergeController* controller = services_.controller;
  BillMergeState state;
  if (controller) state = controller->state();
  const bool isBusy = busy();
  const bool recovery = state.phase == MergeDialogPhase::recovery;
  const QString hint = posT(language_, recovery ? "merge.recovery_hint" : "merge.select_hint");
  if (subtitle_) subtitle_->setText(hint);
  // Disabled as a whole, so the header's controls cannot be used while a call runs.
  header()->setEnabled(!isBusy);
  const QString error = errorText();
  error_->setText(error);
  error_->setVisible(!error.isEmpty());
  progress_->setVisible(isBusy);
  hint_->setText(hint);

  // The phase's part is built afresh: the lists change with every state.
  auto* column = static_cast<QVBoxLayout*>(error_->parentWidget()->layout());
  // Hidden at once but deleted later: a redraw can start from a click on a check box or the "more"
  // button inside this very body, and deleting it here would destroy the sender in the middle of
  // its signal.
  if (phaseBody_) {
    column->removeWidget(phaseBody_);
    phaseBody_->hide();
    phaseBody_->deleteLater();
  }
  phaseBody_ = new QWidget(error_->parentWidget());
  phaseBody_->setObjectName("merge-phase-body");
  auto* inner = new QVBoxLayout(phaseBody_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(6);
  renderBody(inner);
  // Placed right above the actions, whose index is looked up now because removing the old body
  // shifted it. Error, progress and hint stay on top.
  column->insertWidget(column->indexOf(actions_), phaseBody_);

  const bool done = state.phase == MergeDialogPhase::done;
  // Sending needs at least two bills and the orders they came from. With one bill, confirm or
  // retry is still shown but cannot be pressed.
  const bool canSend = state.bills.size() >= 2 && !state.originalOrders.isEmpty();
  close_->setEnabled(!isBusy);
  refresh_->setVisible(!isBusy && !done);
  revise_->setVisible(state.phase == MergeDialogPhase::review);
  revise_->setEnabled(!isBusy);
  prepare_->setVisible(state.phase == MergeDialogPhase::selecting);
  // A merge takes two orders or more, so a single tick leaves the button disabled.
  prepare_->setEnabled(!isBusy && state.selected.size() >= 2);
  confirm_->setVisible(state.phase == MergeDialogPhase::review);
  confirm_->setEnabled(!isBusy && canSend);
  retry_->setVisible(recovery);
  retry_->setEnabled(!isBusy && canSend);
  // Offered only when the state names a key that may be abandoned and a manager can be checked;
  // askAbandon() tests the same again at the click.
  abandon_->setVisible(!isBusy && !done && state.abandonableKey.has_value() && controller &&
                       controller->managerCheck());
  // isHidden() is used because it tells of buttons hidden on purpose. isVisible() would be false
  // for all of them until the dialog is on screen, and the first drawing would measure nothing.
  int needed = 0;
  int shown = 0;
  for (PosButton* button : {abandon_, close_, refresh_, revise_, prepare_, confirm_, retry_}) {
    if (button->isHidden()) continue;
    needed += button->sizeHint().width();
    ++shown;
  }
  // The 8 must match the layout's spacing. Three buttons of 200 need 600 + 16 = 616 and stay in a
  // row; four of 180 need 720 + 24 = 744, more than 724, and are stacked.
  needed += 8 * qMax(0, shown - 1);
  const bool narrow = needed > kMergeContentWidth;
  actionLayout_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);

  // Last, since the new body and the direction of the buttons both change the height the card has
  // to fit.
  refitCard(error_->parentWidget());
}

// A counter rather than a flag, so the end of one call cannot clear the busy state while another
// still runs. The controller call was already made when its task was passed in; from here the
// dialog counts it until it ends. If the dialog is gone by then, nothing is touched.
void BillMergeDialog::runGuarded(QCoro::Task<> task) {
  ++guardedRuns_;
  render();
  runMergeCall(QPointer<BillMergeDialog>(this), std::move(task), [](BillMergeDialog* dialog) {
    --dialog->guardedRuns_;
    dialog->render();
  });
}

void BillMergeDialog::askAbandon() {
  BillMergeController* controller = services_.controller;
  if (!controller || busy() || !controller->state().abandonableKey || !controller->managerCheck())
    return;
  // The answer arrives later, when dialog or controller may already be destroyed, so both are held
  // by guarded pointers and tested in the callback. No manager means no abandonment, and neither
  // does an answer that comes once closing has begun.
  QPointer<BillMergeDialog> self(this);
  QPointer<BillMergeController> guarded(controller);
  showPosManagerCheckDialog(this, controller->managerCheck(), kBillMergePermission,
                            abandonReason(language_),
                            [self, guarded](std::optional<PosVerifiedManager> manager) {
                              if (!self || !guarded || !manager || self->closing_) return;
                              self->runGuarded(guarded->abandonVerified(*manager));
                            });
}

// Reports true after a finished merge and false otherwise, whereas a dismissal that reaches done()
// directly reports no value.
void BillMergeDialog::closeWithButton() {
  if (busy() || closing_) return;
  const bool merged =
      services_.controller && services_.controller->state().phase == MergeDialogPhase::done;
  // Set before accept() or reject(), which both lead to done(); with it set, done() neither
  // reports a second time nor refuses to close.
  closing_ = true;
  emit completed(merged);
  if (merged)
    accept();
  else
    reject();
}

// Catches the ways out other than the close button, such as the Escape key. While a call runs the
// dialog stays open, so its outcome is still shown to the staff.
void BillMergeDialog::done(int result) {
  if (!closing_) {
    if (busy()) return;
    closing_ = true;
    emit completed(std::nullopt);
  }
  PosStyledDialog::done(result);
}

// Returns at once, as open() does not wait; the outcome comes through completed(). The dialog
// deletes itself on closing, so a caller that keeps the pointer should hold it in a QPointer.
BillMergeDialog* showBillMergeDialog(QWidget* context, BillMergeDialogServices services,
                                     const QString& languageCode) {
  auto* dialog = new BillMergeDialog(context, std::move(services), languageCode);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_bill_merge_dialog.cpp"
