/*
 * Builds the body of the refund dialog from the state of a RefundController and turns taps and
 * typed amounts into calls on that controller. Showing the dialog starts the load; after that each
 * change of the controller runs stateChanged(), which may pre-fill the amounts and then calls
 * render(). render() throws the old body away and builds a spinner, the form, the reconciliation
 * part or the result, depending on the phase. The typed texts, the refund mode and the items
 * editor belong to the dialog, so they can outlive such a rebuild. Closing goes through finish()
 * or done(), which share closing_ so that completed is emitted once.
 */
#include "apps/pos/features/refunds/presentation/refund_dialog.h"

#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/refunds/application/refund_controller.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/features/refunds/presentation/refund_dialog_parts.h"
#include "apps/pos/features/refunds/presentation/refund_items_editor.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// The body gets this fixed width, 524 pixels. The 560 is the same number as maxWidth in the
// constructor, so change both together.
constexpr int kRefundContentWidth = 560 - 36;
const char kRefundRed[] = "#B3261E";
const char kRefundAmber[] = "#9A5B00";
const char kRefundGreen[] = "#2E7D32";
// Shown in place of an amount that cannot be worked out, and for a refund without a number.
const QString kDash = QString(QChar(0x2014));

// Renders the icon at 48 by 48 and hands the label to the parent, which deletes it. The three
// results share one object name.
QLabel* refundIcon(PosIcon icon, const char* colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("refund-status-icon");
  label->setPixmap(posIcon(icon, QColor(QLatin1String(colour)), 48).pixmap(48, 48));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The reason passed to the manager check in askAbandon(). Its translations stand here instead of
// behind a text key, so a change of wording has to be made in each language here.
QString abandonRefundReason(const QString& language) {
  return posAdhocTextForLang(
      language, QStringLiteral("Abandon a refund whose outcome cannot be proven"),
      QStringLiteral("Abandonar una devolución cuyo resultado no se puede comprobar"),
      QStringLiteral("放弃一个无法确认结果的退款"),
      {.zhTW = QStringLiteral("放棄一個無法確認結果的退款")});
}

// A card of one payment: tapping it selects the payment.
class RefundPaymentCard : public QFrame {
 public:
  // The look is fixed at construction: a card does not follow a later selection, since render()
  // builds new cards with a new selected flag. The card owns a copy of onTap and calls it from its
  // mouse handler.
  RefundPaymentCard(const CheckoutPaymentFact& payment, const QString& methodTitle,
                    const QString& amount, const QString& refundableLabel, bool selected,
                    QRgb accent, std::function<void()> onTap, QWidget* parent)
      : QFrame(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("refund-payment-%1").arg(payment.id));
    setProperty("selected", selected);
    // The selector names this one card because QLabel is itself a QFrame: a plain QFrame rule
    // would draw the border around the texts inside as well. A selected payment 7 gives
    // "QFrame#refund-payment-7" with a border of 2px in the accent colour, an unselected one 1px
    // in grey.
    setStyleSheet(QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: 10px; }")
                      .arg(objectName())
                      .arg(selected ? 2 : 1)
                      .arg(selected ? QColor(accent).name() : QStringLiteral("#CAC4D0")));
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new PosElidedLabel(methodTitle, this);
    title->setObjectName("refund-payment-title");
    title->setFont(posFont(16, QFont::Bold));
    texts->addWidget(title);
    texts->addWidget(refundTextLabel(payment.paymentNo, "refund-payment-number", this, 13));
    texts->addWidget(refundTextLabel(refundableLabel, "refund-payment-refundable", this, 13));
    line->addLayout(texts, 1);
    QLabel* money = refundTextLabel(amount, "refund-payment-amount", this, 17, QFont::Bold);
    // The amount stays on one line; the texts on the left have the stretch and the title there can
    // be elided.
    money->setWordWrap(false);
    line->addWidget(money);
  }

 protected:
  // Counts as a tap when the left button is released inside the card, so dragging off before
  // releasing cancels it. The callback comes last because it rebuilds the dialog body; the card is
  // still alive on return, as render() removes the old body with deleteLater().
  void mouseReleaseEvent(QMouseEvent* event) override {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
      onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

// The base class is built first and reads language for the title, so the move into language_ has
// to stay in the member list after it. The three text controllers are children of the dialog, not
// of the input fields, which keeps the typed text when render() replaces those fields.
RefundDialog::RefundDialog(QWidget* parent, RefundDialogServices services, qint64 orderId,
                           QString language)
    : PosStyledDialog(parent, PosIcon::receipt, posT(language, "refund.title"),
                      refundDialogBody("refund-body", kRefundContentWidth), {},
                      PosStyledDialogOptions{.subtitle = QStringLiteral(" "), .maxWidth = 560}),
      services_(std::move(services)),
      orderId_(orderId),
      language_(std::move(language)),
      amount_(new PosTextEditingController(QString(), this)),
      tip_(new PosTextEditingController(QString(), this)),
      reason_(new PosTextEditingController(QString(), this)) {
  setObjectName("refund-dialog");
  // The subtitle is passed as one space and emptied here; render() finds the same label by name
  // and writes the order number into it. The minimum height of 1.5 times the font size, 21 pixels
  // for a 14 pixel font, keeps the header from jumping when the text arrives.
  if (auto* subtitle = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle")) {
    subtitle->setText(QString());
    subtitle->setMinimumHeight(qRound(subtitle->font().pixelSize() * 1.5));
  }
  header()->titleLabel()->setMinimumHeight(
      qRound(header()->titleLabel()->font().pixelSize() * 1.5));
  // Typing updates the breakdown labels and does not call render(), which would replace the very
  // field that is being typed in.
  for (PosTextEditingController* text : {amount_, tip_})
    connect(text, &PosTextEditingController::changed, this, &RefundDialog::refreshAmounts);
  if (services_.controller)
    connect(services_.controller, &RefundController::changed, this, &RefundDialog::stateChanged);
  render();
}

// This runs before the QWidget destructor deletes the children. Deleting a child takes it out of
// its parent, so the editor is not deleted a second time there.
RefundDialog::~RefundDialog() { delete items_; }

// Gives null without a controller, and each caller has to allow for that. The pointer leads into
// the controller's own state, so read it again after a call that may change the state instead of
// keeping it.
const RefundState* RefundDialog::state() const {
  return services_.controller ? &services_.controller->state() : nullptr;
}

// Picks the currency in this order: that of the running command, that of the order, that of the
// session, then EUR. The command comes first so that a refund already begun keeps showing in the
// currency it was begun with. Amounts are both parsed and formatted with this code.
QString RefundDialog::currency() const {
  const auto session = services_.session ? services_.session() : nullptr;
  const QString fallback = session ? session->currency : QStringLiteral("EUR");
  const RefundState* now = state();
  QString code;
  if (now && now->commandCurrency)
    code = *now->commandCurrency;
  else if (now && now->order)
    code = now->order->currency;
  return normalizeCurrencyCode(code, normalizeCurrencyCode(fallback));
}

// Without a session the answer is no. It decides whether render() offers the button for historical
// refunds.
bool RefundDialog::mayReadBills() const {
  const auto session = services_.session ? services_.session() : nullptr;
  return session && session->permissions.contains(QLatin1String("bill.read"));
}

// Empty when there is no error. Whether the selected payment had a tip matters because an invalid
// amount is worded differently when meal and tip are separate parts.
QString RefundDialog::errorText() const {
  const RefundState* now = state();
  if (!now || !now->error) return QString();
  const bool tipped = now->selectedPayment && now->selectedPayment->tipAmountMinor > 0;
  return refundErrorText(language_, *now->error, tipped);
}

// Tries the most specific text first: the invalid amount with its two wordings, then the fixed
// table, then the message of the failure as a text key, and last the general API text. A code in
// the table therefore wins over any message that came with it.
QString refundErrorText(const QString& language, const CheckoutFailure& error, bool tipped) {
  const QString& code = error.code();
  // Built once, on the first call. A code that is not in the table yields a null pointer from
  // value(), which the lookup below uses as its test.
  static const QHash<QString, const char*> fixed{
      {QStringLiteral("REFUND_REASON_REQUIRED"), "refund.reason_required"},
      {QStringLiteral("REFUND_ITEMS_UNAVAILABLE"), "refund.items_unavailable"},
      {QStringLiteral("REFUND_STATUS_UNKNOWN"), "refund.status_unknown"},
      {QStringLiteral("REFUND_STORAGE_UNAVAILABLE"), "refund.storage_unavailable"},
      {QStringLiteral("REFUND_ORIGINAL_SHIFT_REQUIRED"), "refund.original_shift_required"},
      {QStringLiteral("CLIENT_UPGRADE_REQUIRED"), "refund.upgrade_required"},
      {QStringLiteral("SHIFT_NOT_OPEN"), "settlement.open_shift_required"},
  };
  if (code == QLatin1String("REFUND_AMOUNT_INVALID"))
    return posT(language, tipped ? "refund.components_invalid" : "refund.amount_invalid");
  if (const char* key = fixed.value(code)) return posT(language, key);
  const QString& message = error.messageKey();
  // A key of the text tables is shown as its text; the lookup gives a missing key back.
  if (!message.isEmpty() && posT(language, message) != message) return posT(language, message);
  return posApiErrorText(language, code, message);
}

// Returns the total and the tip contained in it, both in minor units. A total of -1 means that
// there is no payment or that an amount could not be read, so callers test for negative values
// before showing it. Example in EUR: custom mode with 12.50 and 2.00 typed gives {1450, 200}.
std::pair<qint64, qint64> RefundDialog::entry() const {
  const RefundState* now = state();
  if (!now || !now->selectedPayment) return {-1, 0};
  const CheckoutPaymentFact& payment = *now->selectedPayment;
  const QString money = currency();
  const auto parsed = [&](const PosTextEditingController* text) {
    return parseMoneyInput(text->text(), money).value_or(-1);
  };
  // With attribution the meal part comes from the chosen items and amount_ is not read. The tip is
  // the whole refundable tip in full mode, the typed one in custom mode and 0 in meal mode. Items
  // worth 1200 with a refundable tip of 300 give {1500, 300} in full mode and {1200, 0} in meal
  // mode.
  if (now->needsAttribution()) {
    const qint64 meal = now->selectedMealMinor();
    qint64 tip = 0;
    if (payment.tipAmountMinor >= 1) {
      if (mode_ == RefundMode::full) tip = payment.tipRefundableMinor();
      if (mode_ == RefundMode::custom) tip = parsed(tip_);
    }
    return {meal < 0 || tip < 0 ? -1 : meal + tip, tip};
  }
  // Full mode of a tipped payment shows no input fields, so the figures are taken from the payment
  // and not from the texts.
  if (payment.tipAmountMinor > 0 && mode_ == RefundMode::full)
    return {payment.refundableAmountMinor(), payment.tipRefundableMinor()};
  // Without a tip on the payment, amount_ holds the whole refund and the mode plays no part. With
  // a tip it holds the meal part, and tip_ is read in custom mode alone.
  const qint64 amount = parsed(amount_);
  const qint64 tip = payment.tipAmountMinor > 0 && mode_ == RefundMode::custom ? parsed(tip_) : 0;
  return {amount < 0 || tip < 0 ? -1 : amount + tip, tip};
}

// Sets the mode and overwrites both amount fields with the starting values for the payment, so
// anything typed before is lost. An unknown payment id still changes the mode but leaves the
// fields alone. It does not rebuild the form; callers follow it with render().
void RefundDialog::setMode(RefundMode mode, qint64 paymentId) {
  const RefundState* now = state();
  if (!now) return;
  std::optional<CheckoutPaymentFact> payment;
  for (const CheckoutPaymentFact& fact : now->payments)
    if (fact.id == paymentId) payment = fact;
  // The selected payment is also accepted when it is missing from the list.
  if (!payment && now->selectedPayment && now->selectedPayment->id == paymentId)
    payment = now->selectedPayment;
  mode_ = mode;
  if (!payment) return;
  const QString money = currency();
  // A payment without a tip starts with its full refundable amount, a tipped one with the meal
  // part while the tip starts at zero. With 5000 refundable, 500 of it tip, the meal field would
  // start at 4500 if mealRefundableMinor() is the rest.
  amount_->setText(minorToMajorString(payment->tipAmountMinor < 1 ? payment->refundableAmountMinor()
                                                                  : payment->mealRefundableMinor(),
                                      money));
  tip_->setText(minorToMajorString(0, money));
}

// The load waits for the next turn of the event loop, after the show event has been handled.
// loadStarted_ is set in startLoad() and not here, so a dialog hidden before that turn gets
// another chance the next time it is shown.
void RefundDialog::showEvent(QShowEvent* event) {
  PosStyledDialog::showEvent(event);
  if (loadStarted_) return;
  QPointer<RefundDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->startLoad();
  });
}

// The flag is set before the load because stateChanged() and render() read it, and the controller
// may report a change during the call. Forgetting lastSelected_ makes the same payment count as
// new, so it is pre-filled again from the fresh figures.
void RefundDialog::startLoad() {
  loadStarted_ = true;
  lastSelected_.reset();
  if (services_.controller) runRefundDialogCall(services_.controller->load(orderId_));
  render();
}

// Changes that arrive once the dialog is closing are ignored, so no body is built for it any more.
void RefundDialog::stateChanged() {
  const RefundState* now = state();
  if (!now || closing_) return;
  // Pre-fill: a new selected payment of a ready state without a command starts in mode full.
  const std::optional<qint64> selected =
      now->selectedPayment ? std::optional<qint64>(now->selectedPayment->id) : std::nullopt;
  // Comparing with lastSelected_ protects what the cashier has typed. When payment 7 becomes
  // selected the fields are filled; a later change with 7 still selected, such as a new item
  // amount, leaves them; selecting 8 fills them again.
  if (now->phase == RefundPhase::ready && !now->command && selected && selected != lastSelected_)
    setMode(RefundMode::full, *selected);
  lastSelected_ = selected;
  // A replaced repository leaves the controller idle: the order is loaded again.
  if (loadStarted_ && now->phase == RefundPhase::idle) {
    // Loading is put off so that it does not start from inside the controller's own signal. The
    // phase is checked again in the timer because another load may have begun by then.
    QPointer<RefundDialog> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || self->closing_ || !self->services_.controller) return;
      if (self->services_.controller->state().phase == RefundPhase::idle) self->startLoad();
    });
  }
  render();
}

// Adds the meal, tip and total rows, where the meal is total minus tip: 1450 and 200 show 12.50,
// 2.00 and 14.50 in EUR. If either value is negative or the tip exceeds the total, all three rows
// show a dash. Live rows are remembered for refreshAmounts(); the others show fixed figures of a
// command or result.
void RefundDialog::addBreakdown(QVBoxLayout* column, qint64 total, qint64 tip, bool live) {
  const bool shown = total >= 0 && tip >= 0 && total >= tip;
  const QString money = currency();
  const QString values[3] = {shown ? formatMoneyMinor(total - tip, money) : kDash,
                             shown ? formatMoneyMinor(tip, money) : kDash,
                             shown ? formatMoneyMinor(total, money) : kDash};
  const char* keys[3] = {"tipping.meal", "tipping.tip", "refund.amount"};
  const char* names[3] = {"refund-breakdown-meal", "refund-breakdown-tip",
                          "refund-breakdown-total"};
  for (int i = 0; i < 3; ++i) {
    auto* row = new DialogCheckoutRow(posT(language_, keys[i]), values[i], phaseBody_);
    row->setObjectName(names[i]);
    // The second elided label of the row is taken as the one that shows the value. If the row had
    // fewer labels this would be null, which refreshAmounts() checks for. A change to the order of
    // labels in DialogCheckoutRow has to be matched here.
    if (live) breakdown_[i] = row->findChildren<PosElidedLabel*>().value(1);
    column->addWidget(row);
  }
}

// Does nothing while no live breakdown is on screen. The rule for showing a dash has to stay the
// same as in addBreakdown(), or the rows would change their look at the first keystroke.
void RefundDialog::refreshAmounts() {
  if (!breakdown_[0]) return;
  const auto [total, tip] = entry();
  const bool shown = total >= 0 && tip >= 0 && total >= tip;
  const QString money = currency();
  const qint64 values[3] = {total - tip, tip, total};
  for (int i = 0; i < 3; ++i)
    if (breakdown_[i]) breakdown_[i]->setText(shown ? formatMoneyMinor(values[i], money) : kDash);
}

// Called by render() with a state present and a new, empty phaseBody_. The local references point
// into the controller's state, so the click handlers below capture copies or read the state again.
void RefundDialog::renderForm(QVBoxLayout* column) {
  const RefundState& now = *state();
  QWidget* parent = phaseBody_;
  const QString money = currency();
  // With no payment to refund, an error takes the place of the plain message and closing is the
  // one action offered.
  if (now.payments.isEmpty()) {
    const QString text = now.error ? errorText() : posT(language_, "refund.no_payments");
    column->addWidget(refundTextLabel(text, "refund-message", parent, 16));
    auto* close = new PosButton(PosButton::Look::outlined, posT(language_, "common.close"), parent);
    close->setObjectName("refund-close");
    connect(close, &QAbstractButton::clicked, this, [this] { finish(false); });
    column->addWidget(close, 0, Qt::AlignRight);
    return;
  }
  // Order totals.
  qint64 paid = 0;
  qint64 refunded = 0;
  qint64 refundable = 0;
  if (now.order)
    for (const CheckoutPaymentFact& fact : now.order->paymentFacts) {
      paid += fact.amountMinor;
      refunded += fact.refundedAmountMinor;
    }
  // The balance is summed over the payments offered below, while paid and refunded come from the
  // payment facts of the order. Without an order those two stay at zero.
  for (const CheckoutPaymentFact& fact : now.payments) refundable += fact.refundableAmountMinor();
  const std::pair<const char*, qint64> totals[3] = {
      {"refund.order_paid_total", paid},
      {"refund.order_refunded_total", refunded},
      {"refund.order_refundable_balance", refundable}};
  for (const auto& [key, value] : totals)
    column->addWidget(
        new DialogCheckoutRow(posT(language_, key), formatMoneyMinor(value, money), parent));
  column->addWidget(refundTextLabel(posT(language_, "refund.select_payment"),
                                    "refund-select-payment", parent, 16, QFont::Bold));
  const QRgb accent = CashierSkinTheme::of(this).primary;
  for (const CheckoutPaymentFact& payment : now.payments) {
    const bool selected = now.selectedPayment && now.selectedPayment->id == payment.id;
    QPointer<RefundController> controller = services_.controller;
    // A stock method reads in the dialog's language, a restaurant's own name as it is.
    const QString method = posPaymentMethodName(language_, QString(), payment.methodName);
    column->addWidget(new RefundPaymentCard(
        payment, method.isEmpty() ? payment.provider : method,
        formatMoneyMinor(payment.refundableAmountMinor(), money),
        posT(language_, "refund.payment_refundable"), selected, accent,
        [this, controller, payment] {
          // The payment is captured by value, since select() may replace the list it came from.
          // Setting the mode here also covers a tap on the card already selected: its id has not
          // changed, so stateChanged() would not reset the fields.
          if (!controller) return;
          runRefundDialogCall(controller->select(payment));
          setMode(RefundMode::full, payment.id);
          render();
        },
        parent));
  }
  const std::optional<CheckoutPaymentFact>& payment = now.selectedPayment;
  // Goes by the tip the payment was made with, not by what is left of it, so the mode choice stays
  // after the tip has been refunded.
  const bool tipped = payment && payment->tipAmountMinor > 0;
  if (tipped) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    const std::pair<RefundMode, const char*> modes[3] = {
        {RefundMode::full, "full"}, {RefundMode::meal, "meal"}, {RefundMode::custom, "custom"}};
    const char* labels[3] = {"refund.full_remaining", "refund.meal_only",
                             "refund.separate_amounts"};
    for (int i = 0; i < 3; ++i) {
      const RefundMode mode = modes[i].first;
      const qint64 id = payment->id;
      auto* chip = new DialogModePill(
          posT(language_, labels[i]), PosIcon::savings, mode_ == mode,
          [this, mode, id] {
            // Each mode shows different fields, so the form is rebuilt. A tap on the mode already
            // active resets the amounts too.
            setMode(mode, id);
            render();
          },
          parent);
      chip->setObjectName(QStringLiteral("refund-mode-%1").arg(QLatin1String(modes[i].second)));
      chips->addWidget(chip);
    }
    chips->addStretch();
    column->addLayout(chips);
  }
  if (now.needsAttribution()) {
    // Item attribution needs the refund source first: a progress bar while it loads, a retry that
    // loads the whole order again if it is absent, and otherwise the editor.
    if (now.sourceLoading) {
      auto* bar = new PosProgressIndicator(parent);
      bar->setObjectName("refund-items-loading");
      column->addWidget(bar, 0, Qt::AlignHCenter);
    } else if (!now.refundSource) {
      auto* retry =
          new PosButton(PosButton::Look::quickChoice, posT(language_, "common.retry"), parent);
      retry->setObjectName("refund-items-retry");
      connect(retry, &QAbstractButton::clicked, this, [this] {
        if (services_.controller) runRefundDialogCall(services_.controller->load(orderId_));
      });
      column->addWidget(retry, 0, Qt::AlignLeft);
    } else {
      // The editor is kept across renders while the bill is the same, and gets just the new
      // amounts. Another bill needs a new editor, because the source is handed over at
      // construction.
      if (!items_ || items_->source().billId != now.refundSource->billId) {
        delete items_;
        QPointer<RefundController> controller = services_.controller;
        items_ = new RefundItemsEditor(
            *now.refundSource, now.itemAmounts,
            [controller](qint64 item, qint64 amount) {
              // The amount goes to the controller, which holds the chosen amounts; the form reads
              // them back through its state.
              if (controller) controller->setItemAmount(item, amount);
            },
            QStringLiteral("refund-items-%1").arg(payment->id), language_, parent);
      } else {
        items_->setParent(parent);
        items_->setAmounts(now.itemAmounts);
      }
      // Qt hides a widget when its parent changes, so a reused editor would stay invisible without
      // this call.
      items_->show();
      column->addWidget(items_);
    }
  }
  const auto field = [&](PosTextEditingController* text, const QString& label, const char* name) {
    PosVirtualInputFieldOptions options;
    options.keyboardType = PosVirtualKeyboardType::decimal;
    options.decoration.labelText = label;
    options.decoration.suffixText = money;
    auto* input = new PosVirtualInputField(text, options, parent);
    input->setObjectName(name);
    column->addWidget(input);
  };
  // The field is left out when the items give the meal part, and for a tipped payment in full
  // mode, where entry() uses the payment's own figures. These conditions and the branches of
  // entry() have to agree, or a visible field would have no effect.
  if (!now.needsAttribution() && (!tipped || mode_ != RefundMode::full))
    field(amount_, posT(language_, tipped ? "tipping.meal" : "refund.amount_label"),
          "refund-meal-input");
  if (tipped && mode_ == RefundMode::custom)
    field(tip_, posT(language_, "tipping.tip"), "refund-tip-input");
  // A payment with neither tip nor attribution gets no breakdown, as its one field already is the
  // total.
  if (payment && (tipped || now.needsAttribution())) {
    const auto [total, tip] = entry();
    addBreakdown(column, total, tip, true);
  }
  PosVirtualInputFieldOptions reasonOptions;
  reasonOptions.keyboardType = PosVirtualKeyboardType::text;
  reasonOptions.decoration.labelText = posT(language_, "refund.reason_label");
  reasonOptions.decoration.hintText = posT(language_, "refund.reason_hint");
  auto* reason = new PosVirtualInputField(reason_, reasonOptions, parent);
  reason->setObjectName("refund-reason-input");
  column->addWidget(reason);
  if (now.error)
    column->addWidget(
        refundTextLabel(errorText(), "refund-error", parent, 14, QFont::Bold, kRefundRed));

  auto* buttons = new QHBoxLayout;
  auto* cancel = new PosButton(PosButton::Look::outlined, posT(language_, "common.cancel"), parent);
  cancel->setObjectName("refund-cancel");
  connect(cancel, &QAbstractButton::clicked, this, [this] { finish(false); });
  auto* confirm = new PosButton(PosButton::Look::filled, posT(language_, "refund.confirm"), parent);
  confirm->setObjectName("refund-confirm");
  confirm->setPosIcon(PosIcon::receipt);
  confirm->setMinimumHeight(44);
  // Confirming needs a selected payment and, where items must be attributed, a loaded source. The
  // typed amount does not affect the button.
  confirm->setEnabled(payment && !now.sourceLoading &&
                      !(now.needsAttribution() && !now.refundSource));
  // State and amounts are read at the time of the click, because typing does not rebuild the form
  // and values captured here would be out of date.
  connect(confirm, &QAbstractButton::clicked, this, [this] {
    const RefundState* current = state();
    if (!current || !current->selectedPayment) return;
    const auto [total, tip] = entry();
    // A payment without a tip sends no tip at all, while a tipped one sends a number even when it
    // is 0, as in meal mode.
    const std::optional<qint64> sentTip =
        current->selectedPayment->tipAmountMinor > 0 ? std::optional<qint64>(tip) : std::nullopt;
    // A state was found above, so the controller exists. An amount that could not be read is
    // passed on as -1.
    runRefundDialogCall(services_.controller->submit(total, reason_->text(), sentTip));
  });
  buttons->addWidget(cancel);
  buttons->addStretch();
  buttons->addWidget(confirm);
  column->addLayout(buttons);
}

// Shows a command whose outcome is still open; render() also comes here for a remaining phase that
// has no result. A command with the action "attribute" gets the pending text instead of the error,
// and neither breakdown nor retry.
void RefundDialog::renderReconciliation(QVBoxLayout* column) {
  const RefundState& now = *state();
  QWidget* parent = phaseBody_;
  const bool attribute = now.command && now.command->action == QLatin1String("attribute");
  column->addWidget(refundIcon(PosIcon::warning, kRefundAmber, parent));
  QLabel* line = refundTextLabel(attribute ? posT(language_, "history.pending") : errorText(),
                                 "refund-reconciliation-message", parent, 17, QFont::Bold);
  line->setAlignment(Qt::AlignCenter);
  column->addWidget(line);
  if (now.command && now.command->attribution)
    column->addWidget(
        new RefundItemsSummary(*now.command->attribution, currency(), language_, parent));
  // The figures come from the command that was sent, not from the input fields, and are therefore
  // not live. A command without a tip shows a tip of zero.
  if (now.command && !attribute)
    addBreakdown(column, now.command->amountMinor, now.command->tipAmountMinor.value_or(0), false);
  auto* buttons = new QHBoxLayout;
  const RefundController* controller = services_.controller;
  // The button depends on the controller's permission at this moment; askAbandon() asks again when
  // it is clicked.
  if (controller && controller->canAbandon()) {
    auto* abandon = new PosButton(PosButton::Look::outlined, refundAbandonText(language_), parent);
    abandon->setObjectName("refund-abandon");
    connect(abandon, &QAbstractButton::clicked, this, &RefundDialog::askAbandon);
    buttons->addWidget(abandon);
  }
  buttons->addStretch();
  auto* close = new PosButton(PosButton::Look::outlined, posT(language_, "common.close"), parent);
  close->setObjectName("refund-close");
  connect(close, &QAbstractButton::clicked, this, [this] { finish(false); });
  buttons->addWidget(close);
  if (!attribute) {
    auto* retry = new PosButton(PosButton::Look::filled, posT(language_, "common.retry"), parent);
    retry->setObjectName("refund-retry");
    retry->setPosIcon(PosIcon::refresh);
    connect(retry, &QAbstractButton::clicked, this, [this] {
      if (services_.controller) runRefundDialogCall(services_.controller->reconcile());
    });
    buttons->addWidget(retry);
  }
  column->addLayout(buttons);
}

// Needs a result in the state, which render() checks first. The status is compared in lower case,
// and one that is not succeeded, failed or cancelled is treated as still pending.
void RefundDialog::renderDone(QVBoxLayout* column) {
  const RefundState& now = *state();
  QWidget* parent = phaseBody_;
  const CheckoutRefundResult& result = *now.result;
  const QString status = result.status.toLower();
  const bool succeeded = status == QLatin1String("succeeded");
  const bool ended = status == QLatin1String("failed") || status == QLatin1String("cancelled");
  const bool manual = canCompleteManually(result);
  column->addWidget(succeeded ? refundIcon(PosIcon::checkCircle, kRefundGreen, parent)
                    : ended   ? refundIcon(PosIcon::warning, kRefundAmber, parent)
                              : refundIcon(PosIcon::hourglassTop, kRefundAmber, parent));
  // The order of the tests matters: the manual queue is named just for a refund that has neither
  // succeeded nor ended.
  const char* headline = succeeded ? "refund.completed"
                         : ended   ? "refund.not_completed"
                         : manual  ? "refund.manual_queue"
                                   : "refund.provider_pending";
  QLabel* title =
      refundTextLabel(posT(language_, headline), "refund-done-title", parent, 20, QFont::Bold);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  const QString money = currency();
  auto* number = new DialogCheckoutRow(posT(language_, "refund.number"),
                                       result.refundNo.isEmpty() ? kDash : result.refundNo, parent);
  number->setObjectName("refund-done-number");
  column->addWidget(number);
  if (now.command && now.command->attribution)
    column->addWidget(new RefundItemsSummary(*now.command->attribution, money, language_, parent));
  // The split is shown when the result carries both parts; otherwise a single row gives the
  // amount.
  if (result.mealAmountMinor && result.tipAmountMinor) {
    addBreakdown(column, result.amountMinor, *result.tipAmountMinor, false);
  } else {
    auto* amount = new DialogCheckoutRow(posT(language_, "refund.amount"),
                                         formatMoneyMinor(result.amountMinor, money), parent);
    amount->setObjectName("refund-done-amount");
    column->addWidget(amount);
  }
  qint64 refundable = 0;
  for (const CheckoutPaymentFact& fact : now.payments) refundable += fact.refundableAmountMinor();
  // Subtracts this refund from what the listed payments still allow, held between zero and that
  // sum. With 5000 refundable, a refund of 2000 leaves 3000, and one of 6000 leaves 0 instead of a
  // negative figure.
  const qint64 remaining = qBound<qint64>(0, refundable - result.amountMinor, refundable);
  // The hint is left out for a restored result, for one that has not succeeded and when nothing
  // remains.
  if (succeeded && !now.restored && remaining > 0) {
    QLabel* help = refundTextLabel(
        posT(language_, "refund.remaining_help", {{"amount", formatMoneyMinor(remaining, money)}}),
        "refund-remaining", parent, 14, QFont::Normal, kRefundAmber);
    help->setAlignment(Qt::AlignCenter);
    column->addWidget(help);
  }
  if (now.error)
    column->addWidget(
        refundTextLabel(errorText(), "refund-error", parent, 14, QFont::Bold, kRefundRed));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (manual) {
    // Added to the column before the button row, which joins it at the end, so the help stands
    // above the buttons.
    column->addWidget(refundTextLabel(posT(language_, "refund.manual_confirm_help"),
                                      "refund-manual-help", parent, 14));
    auto* later =
        new PosButton(PosButton::Look::outlined, posT(language_, "refund.manual_later"), parent);
    later->setObjectName("refund-manual-later");
    // Putting the manual step off still reports a change, since the refund itself has been
    // recorded in the result.
    connect(later, &QAbstractButton::clicked, this, [this] { finish(true); });
    auto* confirm =
        new PosButton(PosButton::Look::filled, posT(language_, "refund.manual_confirm"), parent);
    confirm->setObjectName("refund-manual-confirm");
    confirm->setPosIcon(PosIcon::assessment);
    connect(confirm, &QAbstractButton::clicked, this, [this] {
      if (services_.controller) runRefundDialogCall(services_.controller->completeManualRefund());
    });
    buttons->addWidget(later);
    buttons->addWidget(confirm);
  } else {
    auto* done = new PosButton(PosButton::Look::filled, posT(language_, "common.done"), parent);
    done->setObjectName("refund-done");
    connect(done, &QAbstractButton::clicked, this, [this] { finish(true); });
    buttons->addWidget(done);
  }
  column->addLayout(buttons);
}

// Rebuilds the whole body from the current state and can be called at any time, also from a click
// handler inside the old body. The steps have an order: save the editor, detach the old body,
// clear the label pointers, build the new part, drop an unused editor, then fit the size.
void RefundDialog::render() {
  const RefundState* now = state();
  if (auto* subtitle = header()->findChild<PosElidedLabel*>("pos-dialog-header-subtitle"))
    subtitle->setText(now && now->order && loadStarted_
                          ? posT(language_, "refund.order", {{"order", now->order->orderNo}})
                          : QString());
  // Taken out of the old body first, so that the editor is not deleted along with it. renderForm()
  // may put it into the new one.
  if (items_) items_->setParent(nullptr);
  if (phaseBody_) {
    // Out of the tree at once, so that no lookup by name finds the old part.
    phaseBody_->hide();
    phaseBody_->setParent(nullptr);
    // Deletion is deferred because the button or card whose handler called render() can be a child
    // of this body.
    phaseBody_->deleteLater();
  }
  // These labels belong to the old body. Left in place, the pointers would lead refreshAmounts()
  // to rows that are gone or about to go.
  for (PosElidedLabel*& label : breakdown_) label = nullptr;
  QWidget* host = findChild<QWidget*>("refund-body");
  phaseBody_ = new QWidget(host);
  phaseBody_->setObjectName("refund-phase-body");
  phaseBody_->setFixedWidth(kRefundContentWidth);
  auto* column = new QVBoxLayout(phaseBody_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const RefundPhase phase = now ? now->phase : RefundPhase::idle;
  bool keepItems = false;
  if (!now || !loadStarted_ || phase == RefundPhase::idle || phase == RefundPhase::loading ||
      phase == RefundPhase::submitting) {
    auto* spinner = new PosProgressIndicator(phaseBody_);
    spinner->setObjectName("refund-spinner");
    column->addWidget(spinner, 0, Qt::AlignCenter);
  } else if (phase == RefundPhase::ready || phase == RefundPhase::failed) {
    renderForm(column);
    // True when renderForm() has taken the editor into the new body. Otherwise it has no parent
    // now and is deleted below.
    keepItems = items_ && items_->parent() == phaseBody_;
  } else if (phase == RefundPhase::reconciliationRequired) {
    renderReconciliation(column);
  } else if (now->result) {
    renderDone(column);
  } else {
    renderReconciliation(column);
  }
  if (!keepItems && items_) {
    delete items_;
    items_ = nullptr;
  }
  // Offered when the order has bills and the session may read them. A command hides the button
  // unless its action is "attribute", and so do the phases in which a call is running.
  const bool historyShown =
      services_.history && now && now->order && loadStarted_ &&
      (!now->order->billIds.isEmpty() || !now->order->activeBillIds.isEmpty()) &&
      (!now->command || now->command->action == QLatin1String("attribute")) &&
      phase != RefundPhase::loading && phase != RefundPhase::submitting && mayReadBills();
  if (historyShown) {
    auto* history =
        new PosButton(PosButton::Look::quickChoice, posT(language_, "history.title"), phaseBody_);
    history->setObjectName("open-historical-refund");
    connect(history, &QAbstractButton::clicked, this, &RefundDialog::openHistory);
    column->addWidget(history, 0, Qt::AlignLeft);
  }
  // The cast is unchecked: the layout of "refund-body" has to be a QVBoxLayout.
  if (host && host->layout()) static_cast<QVBoxLayout*>(host->layout())->addWidget(phaseBody_);
  phaseBody_->show();
  if (host) {
    // The layout is activated first so that adjustSize() measures the new content.
    if (host->layout()) host->layout()->activate();
    host->adjustSize();
  }
  // The card is placed at once and again in the next turn of the event loop, when pending layout
  // work has had a chance to run.
  if (isVisible()) placeCard();
  QPointer<RefundDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->placeCard();
  });
}

// historyOpen_ stops a second click from opening another dialog and is cleared when the first one
// reports back. If a refund was recorded there, this dialog closes too and reports a change;
// otherwise it stays as it was.
void RefundDialog::openHistory() {
  const RefundState* now = state();
  if (!services_.history || !now || !now->order || historyOpen_) return;
  historyOpen_ = true;
  QPointer<RefundDialog> self(this);
  showHistoricalRefundDialog(this, *services_.history, *now->order, language_,
                             [self](bool recorded) {
                               if (!self) return;
                               self->historyOpen_ = false;
                               if (recorded) self->finish(true);
                             });
}

// Abandoning runs after a manager has been verified, and the verified manager is handed to the
// controller.
void RefundDialog::askAbandon() {
  RefundController* controller = services_.controller;
  if (!controller || !controller->canAbandon()) return;
  QPointer<RefundController> guarded(controller);
  QPointer<RefundDialog> self(this);
  showPosManagerCheckDialog(this, controller->managerCheck(),
                            QString::fromLatin1(kRefundPermission), abandonRefundReason(language_),
                            [self, guarded](std::optional<PosVerifiedManager> manager) {
                              // The check ends some time later, when the dialog or the controller
                              // may be gone or the dialog closing. An empty manager means that
                              // nobody was verified, and the refund is left as it is.
                              if (!self || !guarded || !manager || self->closing_) return;
                              runRefundDialogCall(guarded->abandonVerified(*manager));
                            });
}

// The way out for the dialog's own buttons. closing_ is set first because accept() and reject()
// both lead to done(), which would otherwise emit completed(false) as a second report.
void RefundDialog::finish(bool changed) {
  if (closing_) return;
  closing_ = true;
  emit completed(changed);
  if (changed)
    accept();
  else
    reject();
}

// Catches the closings that bypass finish(), such as the Escape key, and reports them as no
// change.
void RefundDialog::done(int result) {
  if (!closing_) {
    closing_ = true;
    emit completed(false);
  }
  PosStyledDialog::done(result);
}

// Returns at once, as open() does not block; the answer comes through onResult. The dialog deletes
// itself when closed, so a caller that keeps the pointer should hold it in a QPointer. The
// callback is connected before opening, and an empty one is skipped.
RefundDialog* showRefundDialog(QWidget* context, RefundDialogServices services, qint64 orderId,
                               const QString& language, std::function<void(bool)> onResult) {
  auto* dialog = new RefundDialog(context, std::move(services), orderId, language);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (onResult) QObject::connect(dialog, &RefundDialog::completed, dialog, onResult);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_refund_dialog.cpp"
