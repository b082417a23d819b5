/*
 * Shows the discount and rounding limits held by a policy controller, or a line saying they are
 * unavailable, and takes up no lines while neither is known. The first show event asks the
 * controller to refresh; its changed signal then leads to render(), which discards the old labels
 * and builds new ones. A change of language takes the same route.
 */
#include "apps/pos/features/cashier/presentation/dialogs/benefits/discount_policy_notice.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

QLabel* policyLine(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

DiscountPolicyNotice::DiscountPolicyNotice(CashierDiscountPolicyController* policy,
                                           const QString& langCode, QWidget* parent)
    : QWidget(parent), policy_(policy), langCode_(langCode) {
  setObjectName(QStringLiteral("discount-policy-notice"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 0, 18, 0);
  column->setSpacing(6);
  if (policy_)
    connect(policy_, &CashierDiscountPolicyController::changed, this,
            &DiscountPolicyNotice::render);
  render();
}

void DiscountPolicyNotice::setLangCode(const QString& langCode) {
  if (langCode == langCode_) return;
  langCode_ = langCode;
  render();
}

void DiscountPolicyNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The flag is set before the timer is queued and not reset, so one widget queues a single
  // request however often it is hidden and shown.
  if (refreshAsked_) return;
  refreshAsked_ = true;
  // Each opening asks for the limits again, on the next turn and only while still shown.
  QPointer<DiscountPolicyNotice> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible() && self->policy_) self->policy_->refresh();
  });
}

void DiscountPolicyNotice::paintEvent(QPaintEvent*) {
  // The rule along the bottom belongs to the content: without labels there is nothing to set
  // apart, and no line is drawn.
  if (!layout() || layout()->isEmpty()) return;
  QPainter painter(this);
  painter.setPen(QPen(QColor(0xEA, 0xEC, 0xF0), 1));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

void DiscountPolicyNotice::render() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // takeAt() hands over the item but does not delete its widget, so both are deleted here.
  // Deletion is immediate, so render() must not be called from a signal of one of these labels.
  // The limit labels go with their parent flowWidget.
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Stands in when there is no controller or it has been destroyed, so the code below needs no
  // null checks.
  const CashierDiscountPolicyState empty;
  const CashierDiscountPolicyState& state = policy_ ? policy_->state() : empty;
  const QColor ink(0x34, 0x40, 0x54);
  const QColor muted(0x66, 0x70, 0x85);
  column->setContentsMargins(18, 0, 18, 0);
  // Known limits take precedence over the unavailable flag, so they stay on screen if both are
  // set.
  if (state.policy) {
    const CashierDiscountPolicy& policy = *state.policy;
    column->setContentsMargins(18, 10, 18, 10);
    column->addWidget(
        policyLine(posT(langCode_, "discount_policy.title"), posFont(14, QFont::Bold), ink, this));
    if (!policy.canDiscount && !policy.canRounding)
      column->addWidget(policyLine(posT(langCode_, "error.permission"), posFont(13), ink, this));
    QStringList lines;
    // The one amount serves twice: as the fixed limit and as the cap beside the percentage.
    // Discount and rounding together give three lines, rounding alone gives one.
    const QString amount = discountPolicyMoney(policy, policy.maxDiscountAmountMinor, langCode_);
    if (policy.canDiscount) {
      lines << posT(langCode_, "discount_policy.fixed", {{"amount", amount}});
      lines << posT(langCode_, "discount_policy.percentage",
                    {{"rate", discountPolicyRate(policy, langCode_)}, {"amount", amount}});
    }
    if (policy.canRounding)
      lines << posT(
          langCode_, "discount_policy.rounding",
          {{"amount", discountPolicyMoney(policy, policy.maxRoundingAmountMinor, langCode_)}});
    if (!lines.isEmpty()) {
      auto* flowWidget = new QWidget(this);
      flowWidget->setObjectName(QStringLiteral("discount-policy-limits"));
      auto* flow = new CashierFlowLayout(16, 4, flowWidget);
      flow->setContentsMargins(0, 0, 0, 0);
      for (const QString& line : lines) {
        QLabel* label = policyLine(line, posFont(13), ink, flowWidget);
        // Undoes the wrapping set by policyLine(), so that each limit stays on one line.
        label->setWordWrap(false);
        flow->addWidget(label);
      }
      column->addWidget(flowWidget);
    }
    column->addWidget(
        policyLine(posT(langCode_, "discount_policy.note"), posFont(12), muted, this));
  } else if (state.unavailable) {
    column->setContentsMargins(18, 10, 18, 10);
    QLabel* line =
        policyLine(posT(langCode_, "discount_policy.unavailable"), posFont(13), muted, this);
    line->setObjectName(QStringLiteral("discount-policy-unavailable"));
    column->addWidget(line);
  }
  // The new content can change the height, and the bottom rule may have to appear or vanish.
  updateGeometry();
  update();
}

}  // namespace pos

#include "moc_discount_policy_notice.cpp"
