#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {
namespace {

QLabel* plainLabel(QWidget* parent, const QString& text = QString()) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

struct TipSelectionDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* confirm = new PosButton(PosButton::Look::filled, QString());
};

TipSelectionDialog::TipSelectionDialog(
    QString language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QWidget* parent)
    : TipSelectionDialog(std::move(language), std::move(target), std::move(repository),
                         std::move(context), parent, new Parts) {}

TipSelectionDialog::TipSelectionDialog(
    QString language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QWidget* parent,
    Parts* parts)
    : PosStyledDialog(parent, PosIcon::savings, posT(language, "tipping.title"), parts->body,
                      {parts->cancel, parts->confirm}, {.maxWidth = 460}),
      language_(std::move(language)),
      cancel_(parts->cancel),
      confirm_(parts->confirm) {
  const std::unique_ptr<Parts> owned(parts);
  setObjectName(QStringLiteral("tip-selection-dialog"));
  controller_ = new TipSelectionController(target, std::move(repository), std::move(context), this);
  auto* layout = new QVBoxLayout(parts->body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(plainLabel(parts->body, target.method.name));
  layout->addWidget(
      plainLabel(parts->body, posT(language_, "tipping.meal") + QStringLiteral(": ") +
                                  formatMoneyMinor(target.mealAmountMinor, target.currency)));
  busy_ = plainLabel(parts->body, QStringLiteral("…"));
  busy_->setObjectName(QStringLiteral("tip-busy"));
  layout->addWidget(busy_);
  // A touch-only counter types the tip on the on-screen decimal keyboard.
  customText_ = new PosTextEditingController(QString(), this);
  PosVirtualInputFieldOptions field;
  field.keyboardType = PosVirtualKeyboardType::decimal;
  field.decoration.labelText = posT(language_, "tipping.custom");
  field.decoration.suffixText = normalizeCurrencyCode(target.currency);
  field.maxLength = 18;
  field.maxLines = 1;
  custom_ = new PosVirtualInputField(customText_, field, parts->body);
  custom_->setObjectName(QStringLiteral("voluntary-tip-input"));
  connect(custom_, &PosVirtualInputField::textChanged, this,
          [this](const QString& text) { controller_->input(text); });
  layout->addWidget(custom_);
  error_ = plainLabel(parts->body);
  error_->setObjectName(QStringLiteral("tip-error"));
  error_->setStyleSheet(QStringLiteral("color: #B42318;"));
  layout->addWidget(error_);
  tip_ = plainLabel(parts->body);
  tip_->setObjectName(QStringLiteral("tip-amount"));
  layout->addWidget(tip_);
  auto* choices = new QHBoxLayout;
  choices->setSpacing(8);
  none_ = new PosButton(PosButton::Look::outlined, posT(language_, "tipping.none"), parts->body);
  none_->setObjectName(QStringLiteral("tip-none"));
  connect(none_, &QAbstractButton::clicked, this, [this] {
    QCoro::Task<> running = controller_->withoutTip();
    Q_UNUSED(running);
  });
  review_ =
      new PosButton(PosButton::Look::outlined, posT(language_, "tipping.review"), parts->body);
  review_->setObjectName(QStringLiteral("tip-review"));
  connect(review_, &QAbstractButton::clicked, this, [this] {
    QCoro::Task<> running = controller_->review();
    Q_UNUSED(running);
  });
  choices->addWidget(none_);
  choices->addWidget(review_);
  choices->addStretch(1);
  layout->addLayout(choices);
  cancel_->setText(posT(language_, "common.cancel"));
  cancel_->setObjectName(QStringLiteral("tip-cancel"));
  connect(cancel_, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
  confirm_->setObjectName(QStringLiteral("tip-confirm"));
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    if (controller_->state().preview && !controller_->state().busy)
      finish(controller_->state().preview);
  });
  connect(controller_, &TipSelectionController::changed, this, &TipSelectionDialog::render);
  connect(this, &QDialog::rejected, this, [this] { finish(std::nullopt); });
  render();
}

TipSelectionDialog::~TipSelectionDialog() { controller_->dispose(); }

void TipSelectionDialog::render() {
  const TipSelectionState& state = controller_->state();
  const TipSelectionTarget& target = controller_->target();
  busy_->setVisible(state.busy);
  custom_->setVisible(state.tipAvailable && !state.busy);
  const bool settledWithoutTip =
      !state.busy && (!state.tipAvailable || (state.preview && state.preview->tipAmountMinor == 0));
  if (settledWithoutTip) customText_->setText(QString());
  error_->setVisible(!state.errorKey.isEmpty());
  error_->setText(state.errorKey.isEmpty() ? QString() : posT(language_, state.errorKey));
  tip_->setVisible(state.preview.has_value());
  if (state.preview)
    tip_->setText(posT(language_, "tipping.tip") + QStringLiteral(": ") +
                  formatMoneyMinor(state.preview->tipAmountMinor, state.preview->currency));
  none_->setEnabled(!state.busy);
  review_->setVisible(state.tipAvailable && !state.busy);
  const qint64 amount = state.preview ? state.preview->amountMinor : target.mealAmountMinor;
  confirm_->setText(posT(language_, "settlement.confirm_payment",
                         {{"amount", formatMoneyMinor(amount, target.currency)}}));
  confirm_->setEnabled(state.preview.has_value() && !state.busy);
  refitCard(custom_->parentWidget());
}

void TipSelectionDialog::finish(std::optional<CheckoutPaymentPreview> preview) {
  if (finished_) return;
  finished_ = true;
  controller_->dispose();
  Q_EMIT chosen(preview);
  preview ? accept() : reject();
}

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
