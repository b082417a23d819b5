/*
 * Builds the label-and-value rows of the shift reports and the indented meal and tip block from a
 * JSON object. Two helpers serve dialogs that change while on screen: new rows go in through
 * shiftAddShown(), then shiftRemeasure() runs before the card is placed.
 */
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

ShiftReportRow::ShiftReportRow(const QString& label, const QString& value, int valueWeight,
                               QWidget* parent, int indent)
    : QWidget(parent),
      label_(posPlainLabel(label, "shift-report-row-label", this)),
      value_(posPlainLabel(value, "shift-report-row-value", this)) {
  auto* row = new QHBoxLayout(this);
  // The indent moves the left edge only, so values of indented rows still line up with the others
  // on the right.
  row->setContentsMargins(indent, 2, 0, 2);
  row->setSpacing(12);
  label_->setFont(posFont(14));
  label_->setStyleSheet("color: #64748B;");
  value_->setFont(posFont(14, valueWeight));
  value_->setWordWrap(false);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(label_, 1);
  row->addWidget(value_, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void shiftAddShown(QBoxLayout* layout, QWidget* widget) {
  layout->addWidget(widget);
  // A widget never shown also reports itself hidden; the attribute tells it apart from one hidden
  // by a call. A fresh row is shown, a tip block that hid itself stays hidden.
  if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide) || !widget->isHidden()) widget->show();
}

void shiftRemeasure(QWidget* changed, QWidget* top) {
  // Stops below `top`: the update of its direct child already reaches its layout.
  for (QWidget* widget = changed; widget && widget != top; widget = widget->parentWidget())
    widget->updateGeometry();
}

bool ShiftTipBreakdown::hasTips(const nlohmann::ordered_json& object) {
  // Tests paid and refunded, not net: a tip of 500 refunded in full nets to 0 and still gets its
  // rows.
  return shiftJsonInteger(object, "tip_amount_minor") != 0 ||
         shiftJsonInteger(object, "tip_refund_amount_minor") != 0;
}

ShiftTipBreakdown::ShiftTipBreakdown(const nlohmann::ordered_json& object, const QString& currency,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName("shift-tip-breakdown");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(0);
  if (!hasTips(object)) {
    setVisible(false);
    return;
  }
  // Table order is screen order. The field name serves both to read the amount and to name its
  // label.
  static const struct {
    const char* key;
    const char* field;
  } kRows[] = {
      {"shift.meal_paid", "meal_amount_minor"},
      {"shift.tip_paid", "tip_amount_minor"},
      {"shift.meal_refunded", "meal_refund_amount_minor"},
      {"shift.tip_refunded", "tip_refund_amount_minor"},
      {"shift.meal_net", "meal_net_amount_minor"},
      {"shift.tip_net", "tip_net_amount_minor"},
  };
  for (const auto& r : kRows) {
    auto* row = new ShiftReportRow(posText(this, r.key),
                                   formatMoneyMinor(shiftJsonInteger(object, r.field), currency),
                                   QFont::Bold, this, 16);
    // Replaces the size 14 set by the row's constructor.
    row->labelPart()->setFont(posFont(13));
    row->labelPart()->setWordWrap(false);
    row->valuePart()->setFont(posFont(13, QFont::Bold));
    row->valuePart()->setObjectName(QString::fromLatin1(r.field));
    column->addWidget(row);
  }
  // Shown once its rows are in: rows added to a widget on screen would only show later.
  setVisible(true);
}

}  // namespace pos

#include "moc_shift_tip_breakdown.cpp"
