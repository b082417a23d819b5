#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

QLabel* plainLabel(QWidget* parent, const QString& text = QString()) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TipSelectionDialog::TipSelectionDialog(
    QString language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QWidget* parent)
    : QDialog(parent), language_(std::move(language)) {
  setObjectName(QStringLiteral("tip-selection-dialog"));
  setWindowTitle(posT(language_, "tipping.title"));
  setModal(true);
  setFixedWidth(460);
  controller_ = new TipSelectionController(target, std::move(repository), std::move(context), this);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  auto* title = plainLabel(this, posT(language_, "tipping.title"));
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
  layout->addWidget(title);
  layout->addWidget(plainLabel(this, target.method.name));
  layout->addWidget(
      plainLabel(this, posT(language_, "tipping.meal") + QStringLiteral(": ") +
                           formatMoneyMinor(target.mealAmountMinor, target.currency)));
  busy_ = plainLabel(this, QStringLiteral("…"));
  busy_->setObjectName(QStringLiteral("tip-busy"));
  layout->addWidget(busy_);
  custom_ = new QLineEdit(this);
  custom_->setObjectName(QStringLiteral("voluntary-tip-input"));
  custom_->setPlaceholderText(posT(language_, "tipping.custom") + QStringLiteral(" (") +
                              normalizeCurrencyCode(target.currency) + QLatin1Char(')'));
  custom_->setMaxLength(18);
  connect(custom_, &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->input(text); });
  layout->addWidget(custom_);
  error_ = plainLabel(this);
  error_->setObjectName(QStringLiteral("tip-error"));
  error_->setStyleSheet(QStringLiteral("color: #B42318;"));
  layout->addWidget(error_);
  tip_ = plainLabel(this);
  tip_->setObjectName(QStringLiteral("tip-amount"));
  layout->addWidget(tip_);
  auto* choices = new QHBoxLayout;
  none_ = new QPushButton(posT(language_, "tipping.none"), this);
  none_->setObjectName(QStringLiteral("tip-none"));
  connect(none_, &QPushButton::clicked, this, [this] {
    QCoro::Task<> running = controller_->withoutTip();
    Q_UNUSED(running);
  });
  review_ = new QPushButton(posT(language_, "tipping.review"), this);
  review_->setObjectName(QStringLiteral("tip-review"));
  connect(review_, &QPushButton::clicked, this, [this] {
    QCoro::Task<> running = controller_->review();
    Q_UNUSED(running);
  });
  choices->addWidget(none_);
  choices->addWidget(review_);
  choices->addStretch(1);
  layout->addLayout(choices);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(posT(language_, "common.cancel"), this);
  cancel->setObjectName(QStringLiteral("tip-cancel"));
  connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("tip-confirm"));
  connect(confirm_, &QPushButton::clicked, this, [this] {
    if (controller_->state().preview && !controller_->state().busy)
      finish(controller_->state().preview);
  });
  actions->addWidget(cancel);
  actions->addWidget(confirm_);
  layout->addLayout(actions);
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
  if (settledWithoutTip) custom_->clear();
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
  adjustSize();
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
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos
