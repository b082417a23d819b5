/*
 * Lets the cashier add a voluntary tip to one payment, or decline it, and reports the resulting
 * preview or nothing. Typing and buttons go to a TipSelectionController; its changed signal runs
 * render(), which sets the rows from the controller's state, so the widgets hold no decisions of
 * their own. A preview must exist before the payment can be confirmed. Confirm, cancel, Escape and
 * the header's close button all end in finish(), which lets one answer out and then closes the
 * dialog.
 */
#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_payment_method_name.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

constexpr int kTipDialogWidth = 460;

QLabel* plainLabel(QWidget* parent, const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(posFont(14, 600));
  label->setStyleSheet(QStringLiteral("color: #182436;"));
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// The base class wants the body and the action buttons in its constructor, before this class's
// members exist. They are created here first and carried through the delegating constructor.
struct TipSelectionDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

// Delegates only to create the parts, so that the second constructor can pass the same pointers to
// the base and still reach them in its body.
TipSelectionDialog::TipSelectionDialog(
    QString language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QWidget* parent)
    : TipSelectionDialog(std::move(language), std::move(target), std::move(repository),
                         std::move(context), parent, new Parts) {}

// The title is looked up from `language` before it is moved into `language_`, because the base is
// initialised ahead of the members.
TipSelectionDialog::TipSelectionDialog(
    QString language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QWidget* parent,
    Parts* parts)
    : PosStyledDialog(parent, PosIcon::savings, posT(language, "tipping.title"), parts->body,
                      {parts->cancel, parts->confirm},
                      PosStyledDialogOptions{.maxWidth = kTipDialogWidth}),
      language_(std::move(language)) {
  // Frees only the small struct at the end of the constructor. The widgets it points to have been
  // passed to the base and are not deleted with it.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName(QStringLiteral("tip-selection-dialog"));
  // `target` is passed without a move because the rows below still read it. The dialog is the
  // controller's parent, so it is deleted with the dialog.
  controller_ = new TipSelectionController(target, std::move(repository), std::move(context), this);
  QWidget* body = parts->body;
  body_ = body;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* method = plainLabel(
      body, posPaymentMethodName(language_, target.method.code, target.method.name), "tip-method");
  method->setFont(posFont(16, 800));
  layout->addWidget(method);
  layout->addWidget(plainLabel(body,
                               posT(language_, "tipping.meal") + QStringLiteral(": ") +
                                   formatMoneyMinor(target.mealAmountMinor, target.currency),
                               "tip-meal"));
  busy_ = new PosProgressIndicator(body);
  busy_->setObjectName(QStringLiteral("tip-busy"));
  layout->addWidget(busy_, 0, Qt::AlignHCenter);
  customText_ = new PosTextEditingController({}, this);
  custom_ = new PosVirtualInputField(
      customText_,
      {.keyboardType = PosVirtualKeyboardType::decimal,
       .decoration = {.labelText = posT(language_, "tipping.custom"),
                      .suffixText = normalizeCurrencyCode(target.currency)},
       .maxLength = 18,
       .maxLines = 1},
      body);
  custom_->setObjectName(QStringLiteral("voluntary-tip-input"));
  // Each change of the text goes straight to the controller, which does the parsing; the dialog
  // does not check the input itself.
  connect(custom_, &PosVirtualInputField::textChanged, this,
          [this](const QString& text) { controller_->input(text); });
  layout->addWidget(custom_);
  error_ = plainLabel(body, QString(), "tip-error");
  error_->setStyleSheet(QStringLiteral("color: #B42318;"));
  layout->addWidget(error_);
  tip_ = plainLabel(body, QString(), "tip-amount");
  tip_->setFont(posFont(15, 800));
  layout->addWidget(tip_);
  auto* choices = new QHBoxLayout;
  choices->setSpacing(8);
  none_ = new PosButton(PosButton::Look::outlined, posT(language_, "tipping.none"), body);
  none_->setObjectName(QStringLiteral("tip-none"));
  connect(none_, &QAbstractButton::clicked, this, [this] {
    // QCoro tasks start when called and run on after their handle is destroyed, so dropping
    // `running` at the end of the handler does not cancel the work. The result arrives through the
    // changed signal. The review button works the same way.
    QCoro::Task<> running = controller_->withoutTip();
    Q_UNUSED(running);
  });
  review_ = new PosButton(PosButton::Look::outlined, posT(language_, "tipping.review"), body);
  review_->setObjectName(QStringLiteral("tip-review"));
  connect(review_, &QAbstractButton::clicked, this, [this] {
    QCoro::Task<> running = controller_->review();
    Q_UNUSED(running);
  });
  choices->addWidget(none_);
  choices->addWidget(review_);
  choices->addStretch(1);
  layout->addLayout(choices);

  PosButton* cancel = parts->cancel;
  cancel->setObjectName(QStringLiteral("tip-cancel"));
  cancel->setText(posT(language_, "common.cancel"));
  connect(cancel, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
  confirm_ = parts->confirm;
  confirm_->setObjectName(QStringLiteral("tip-confirm"));
  confirm_->setPosIcon(PosIcon::checkCircle);
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    // The button's enabled state comes from the last render, so the handler tests the state again
    // and confirms only a finished preview.
    if (controller_->state().preview && !controller_->state().busy)
      finish(controller_->state().preview);
  });
  connect(controller_, &TipSelectionController::changed, this, &TipSelectionDialog::render);
  // The first drawing is made by hand, so the rows match the initial state without waiting for a
  // changed signal.
  render();
}

// The controller is a child object and is still alive here, as children are deleted later by the
// QObject destructor. After finish() this is a second dispose, so dispose() must tolerate repeated
// calls.
TipSelectionDialog::~TipSelectionDialog() { controller_->dispose(); }

void TipSelectionDialog::done(int result) {
  // Escape and the header's close button cancel.
  if (!finished_ && result == Rejected) {
    // Redirected so that a cancellation also emits `chosen`. finish() sets `finished_` and calls
    // the base version directly, so this does not loop.
    finish(std::nullopt);
    return;
  }
  PosStyledDialog::done(result);
}

// Can run any number of times: visibility, texts and enabled states are derived anew from the
// state on each call.
void TipSelectionDialog::render() {
  const TipSelectionState& state = controller_->state();
  const TipSelectionTarget& target = controller_->target();
  busy_->setVisible(state.busy);
  custom_->setVisible(state.tipAvailable && !state.busy);
  // True once idle when tips are unavailable or the preview has a tip of 0. The typed text is then
  // cleared, so that an old entry such as "5" does not stand beside a payment without a tip.
  const bool settledWithoutTip =
      !state.busy && (!state.tipAvailable || (state.preview && state.preview->tipAmountMinor == 0));
  if (settledWithoutTip) customText_->setText({});
  error_->setVisible(!state.errorKey.isEmpty());
  error_->setText(state.errorKey.isEmpty() ? QString() : posT(language_, state.errorKey));
  tip_->setVisible(state.preview.has_value());
  if (state.preview)
    tip_->setText(posT(language_, "tipping.tip") + QStringLiteral(": ") +
                  formatMoneyMinor(state.preview->tipAmountMinor, state.preview->currency));
  none_->setEnabled(!state.busy);
  review_->setVisible(state.tipAvailable && !state.busy);
  // Before a preview exists the button names the meal amount alone. With a meal of 1000 it shows
  // 10.00 in a currency with two decimals, and once a preview arrives with 1150 it shows 11.50.
  const qint64 amount = state.preview ? state.preview->amountMinor : target.mealAmountMinor;
  confirm_->setText(posT(language_, "settlement.confirm_payment",
                         {{"amount", formatMoneyMinor(amount, target.currency)}}));
  // An amount on the button is not enough to confirm: it stays disabled until there is a preview
  // and no work is running.
  confirm_->setEnabled(state.preview.has_value() && !state.busy);
  // The card follows the rows just shown or hidden.
  refitCard(body_);
}

// The preview is taken by value, so disposing the controller below cannot affect what is emitted.
void TipSelectionDialog::finish(std::optional<CheckoutPaymentPreview> preview) {
  if (finished_) return;
  // Set before the signal and the close, so that a handler which closes the dialog again returns
  // at the test above instead of emitting twice.
  finished_ = true;
  controller_->dispose();
  Q_EMIT chosen(preview);
  // Calls the base directly, past the override in this class. Accepted means that a preview was
  // handed out, Rejected that there was none.
  PosStyledDialog::done(preview ? Accepted : Rejected);
}

// Returns while the dialog is still open, since open() does not block. The answer comes through
// the `chosen` signal, which the caller should connect to right after this call.
TipSelectionDialog* showTipSelectionDialog(
    QWidget* parent, const QString& language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context) {
  auto* dialog = new TipSelectionDialog(language, std::move(target), std::move(repository),
                                        std::move(context), parent);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_tip_selection_dialog.cpp"
