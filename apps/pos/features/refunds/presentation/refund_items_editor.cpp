/*
 * Takes refund amounts per bill item, one row each, and lists an attribution read-only. A tick or
 * a keystroke in a row travels up through the callback together with the item's id. The owner's
 * amounts come back through setAmounts, and each row then brings its text and its error into line.
 * While a row rewrites its own text, updating_ keeps that change from going up as a new entry.
 */
#include "apps/pos/features/refunds/presentation/refund_items_editor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/refunds/presentation/refund_dialog_parts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Text that does not parse becomes -1, the same mark setAmount and showState take for an entry
// that is not an amount.
qint64 typedAmount(const QString& text, const QString& currency) {
  return parseMoneyInput(text, currency).value_or(-1);
}

}  // namespace

// An amount of -1 also starts the row ticked, so that the field with its error is visible. The
// text is made from the member currency_, as the parameter has already been moved from by then.
RefundItemRow::RefundItemRow(RefundAttributionItem item, qint64 amountMinor, QString currency,
                             QString language, std::function<void(qint64)> onChanged,
                             QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      amount_(amountMinor),
      currency_(std::move(currency)),
      language_(std::move(language)),
      onChanged_(std::move(onChanged)),
      checked_(amountMinor != 0),
      check_(new QCheckBox(this)),
      text_(new PosTextEditingController(minorToMajorString(amountMinor, currency_), this)),
      field_(nullptr) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  check_->setObjectName("refund-item-check");
  check_->setChecked(checked_);
  // An item with nothing left to refund cannot be ticked; setChecked refuses it as well.
  check_->setEnabled(item_.amountMinor > 0);
  line->addWidget(check_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(refundTextLabel(item_.name, "refund-item-name", this, 15, QFont::DemiBold));
  texts->addWidget(refundTextLabel(item_.orderLabel + QStringLiteral(" \u00b7 ") +
                                       formatMoneyMinor(item_.amountMinor, currency_),
                                   "refund-item-remaining", this, 13));
  line->addLayout(texts, 1);
  column->addLayout(line);

  PosVirtualInputFieldOptions options;
  options.keyboardType = PosVirtualKeyboardType::decimal;
  options.decoration.labelText = posT(language_, "refund.amount");
  options.decoration.suffixText = currency_;
  field_ = new PosVirtualInputField(text_, options, this);
  field_->setObjectName(QStringLiteral("refund-item-amount-%1").arg(item_.billItemId));
  column->addWidget(field_);

  // Connected only after the initial tick and text are set, so building a row reports nothing to
  // the owner.
  connect(check_, &QAbstractButton::toggled, this, &RefundItemRow::setChecked);
  connect(text_, &PosTextEditingController::changed, this, &RefundItemRow::typed);
  showState();
}

// Ticking proposes the whole remaining amount: with 1250 left the owner hears 1250, and 0 when the
// tick goes. The text is not written here; it changes when the owner's setAmount arrives.
void RefundItemRow::setChecked(bool checked) {
  if (updating_ || item_.amountMinor <= 0) return;
  checked_ = checked;
  showState();
  if (onChanged_) onChanged_(checked ? item_.amountMinor : 0);
}

void RefundItemRow::typed() {
  if (updating_ || !checked_) return;
  if (onChanged_) onChanged_(typedAmount(text_->text(), currency_));
}

// The tick is left alone, so typing 0 does not hide the field under the cashier's hands. A
// negative amount keeps the unreadable text in place to be corrected.
void RefundItemRow::setAmount(qint64 amountMinor) {
  amount_ = amountMinor;
  // Comparing values rather than strings spares half-typed text: where "5" reads as 500, an answer
  // of 500 does not reformat it.
  if (amountMinor >= 0 && amountMinor != typedAmount(text_->text(), currency_)) {
    // setText can raise changed, which would run typed and report the owner's own amount back to
    // it.
    updating_ = true;
    text_->setText(minorToMajorString(amountMinor, currency_));
    updating_ = false;
  }
  showState();
}

void RefundItemRow::showState() {
  field_->setVisible(checked_);
  PosInputDecoration decoration;
  decoration.labelText = posT(language_, "refund.amount");
  decoration.suffixText = currency_;
  // Both ends are allowed: with 1250 remaining, 0 and 1250 pass, while -1 and 1251 show the error.
  // The decoration is built anew each time, so an earlier error disappears once the amount fits.
  if (amount_ < 0 || amount_ > item_.amountMinor)
    decoration.errorText = posT(language_, "refund.amount_invalid");
  field_->setDecoration(decoration);
}

RefundItemsEditor::RefundItemsEditor(RefundBillSource source, const QMap<qint64, qint64>& amounts,
                                     std::function<void(qint64, qint64)> onChanged,
                                     const QString& objectName, const QString& language,
                                     QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  setObjectName(objectName);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(refundTextLabel(posT(language, "refund.items_title"), "refund-items-title",
                                    this, 16, QFont::Bold));
  column->addWidget(refundTextLabel(source_.billNo, "refund-items-bill", this, 13));
  column->addWidget(
      refundTextLabel(posT(language, "refund.items_help"), "refund-items-help", this, 13));
  // Rows are appended in the order of source_.items; setAmounts and row pair the two lists by
  // index, so neither may be reordered or shortened alone.
  for (const RefundAttributionItem& item : source_.items) {
    const qint64 id = item.billItemId;
    auto* row = new RefundItemRow(
        item, amounts.value(id, 0), source_.currency, language,
        [onChanged, id](qint64 amount) {
          if (onChanged) onChanged(id, amount);
        },
        this);
    row->setObjectName(QStringLiteral("refund-item-%1-%2").arg(source_.billId).arg(id));
    rows_.append(row);
    column->addWidget(row);
  }
}

void RefundItemsEditor::setAmounts(const QMap<qint64, qint64>& amounts) {
  for (qsizetype i = 0; i < rows_.size(); ++i)
    rows_[i]->setAmount(amounts.value(source_.items[i].billItemId, 0));
}

RefundItemRow* RefundItemsEditor::row(qint64 billItemId) const {
  // The first match wins; an unknown id gives null.
  for (qsizetype i = 0; i < rows_.size(); ++i)
    if (source_.items[i].billItemId == billItemId) return rows_[i];
  return nullptr;
}

// Reads the attribution only while building the labels and keeps no reference to it, so a changed
// attribution needs a new summary.
RefundItemsSummary::RefundItemsSummary(const RefundBillAttribution& attribution,
                                       const QString& currency, const QString& language,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("refund-items-summary");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(refundTextLabel(posT(language, "refund.items_title"), "refund-items-title",
                                    this, 16, QFont::Bold));
  column->addWidget(refundTextLabel(attribution.billNo, "refund-items-bill", this, 13));
  for (const RefundAttributionItem& item : attribution.items) {
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(refundTextLabel(item.name, "refund-summary-name", this, 15));
    texts->addWidget(refundTextLabel(item.orderLabel, "refund-summary-order", this, 13));
    line->addLayout(texts, 1);
    QLabel* amount = refundTextLabel(formatMoneyMinor(item.amountMinor, currency),
                                     "refund-summary-amount", this, 15, QFont::DemiBold);
    // refundTextLabel turns wrapping on; an amount must not break across lines beside a long name.
    amount->setWordWrap(false);
    line->addWidget(amount, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(line);
  }
}

}  // namespace pos

#include "moc_refund_items_editor.cpp"
