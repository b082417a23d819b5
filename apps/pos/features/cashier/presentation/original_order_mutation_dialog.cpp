/*
 * Asks what an order change needs, units to remove or a reason, and returns the answer through
 * coroutines. Each dialog builds its fields in its constructor, and its input() turns the typed
 * texts into a value or nothing. refresh() enables the confirm button from input(), confirm()
 * tests it again before accepting, and the show functions hand the same method to
 * originalDialogAnswer. One rule therefore decides both what can be confirmed and what the caller
 * gets.
 */
#include "apps/pos/features/cashier/presentation/original_order_mutation_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

namespace {

constexpr int kMutationWidth = 480;

// 0 to 99 without a leading zero.
const FiscalPattern& voidUnitsPattern() {
  // Built once, on first use. "7" and "42" fit, while "07" and "100" do not.
  static const FiscalPattern pattern(u"0|[1-9][0-9]?");
  return pattern;
}

}  // namespace

// langCode is copied into the base, not moved, because other arguments of the same call still read
// it and their evaluation order is not fixed.
OriginalOrderVoidDialog::OriginalOrderVoidDialog(QWidget* parent, QString langCode,
                                                 QList<OriginalOrderMutationLineView> lines,
                                                 bool prepaidReduction)
    : OriginalInputDialog(
          parent, langCode,
          originalBusinessText(langCode, prepaidReduction ? "prepaid_reduce" : "void_items"),
          posT(langCode, "common.confirm"), QStringLiteral("original-void-confirm"),
          kMutationWidth),
      lines_(std::move(lines)) {
  setObjectName(QStringLiteral("original-void-dialog"));
  addText(originalBusinessText(language(),
                               prepaidReduction ? "prepaid_reduce_hint" : "void_unpaid_hint"),
          QStringLiteral("original-void-hint"));
  for (const OriginalOrderMutationLineView& line : lines_) {
    // Both keys go into the object names, so lines that share a line key under different source
    // operations stay distinct.
    const QString id = line.sourceOperationKey() + QLatin1Char('-') + line.lineKey();
    QLabel* name =
        addText(line.label() + QStringLiteral(" · ") + QString::number(line.activeQuantity()),
                QStringLiteral("original-void-line-") + id);
    name->setStyleSheet(QStringLiteral("font-weight:700;"));
    // One controller per line, appended in the order of lines_, because input() pairs the two
    // lists by index. Starting at 0 means an untouched line is not removed.
    auto* units = new PosTextEditingController(QStringLiteral("0"), this);
    quantities_.append(units);
    addField(QStringLiteral("original-void-qty-") + id, PosVirtualKeyboardType::integer, 200,
             originalBusinessText(language(), "void_quantity"), units);
  }
  reason_ = new PosTextEditingController(QString(), this);
  addField(QStringLiteral("original-void-reason"), PosVirtualKeyboardType::text, 255,
           originalBusinessText(language(), "mutation_reason"), reason_);
  // Has to follow the creation of reason_, which has no initial value and is dereferenced by
  // input(). With every quantity still 0, confirm starts disabled.
  refresh();
}

std::optional<OriginalOrderVoidInput> OriginalOrderVoidDialog::input() const {
  const QString reason = posTrim(reason_->text());
  if (!isOriginalMutationReason(reason)) return std::nullopt;
  OriginalOrderVoidInput out{{}, reason};
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    const QString text = quantities_.at(i)->text();
    // Tested before the conversion because toLongLong gives 0 for text it can't read, which would
    // pass as "remove nothing" instead of as a bad entry.
    if (!voidUnitsPattern().matches(text)) return std::nullopt;
    const qint64 units = text.toLongLong();
    // Too many units void the whole input, they are not cut down: with 3 active, 3 removes the
    // line entirely and 4 yields no input.
    if (units > lines_.at(i).activeQuantity()) return std::nullopt;
    // Quantities of 0, 2 and 0 give a single selection of 2 units.
    if (units == 0) continue;
    try {
      out.selections.append(OriginalOrderVoidSelection(lines_.at(i).sourceOperationKey(),
                                                       lines_.at(i).lineKey(), units));
    } catch (const std::exception&) {
      // A line the journal would refuse is never offered as removable.
      return std::nullopt;
    }
  }
  // A valid reason alone is not enough; at least one unit has to go.
  if (out.selections.isEmpty()) return std::nullopt;
  return out;
}

void OriginalOrderVoidDialog::refresh() { confirmButton()->setEnabled(input().has_value()); }

void OriginalOrderVoidDialog::confirm() {
  if (input()) accept();
}

OriginalOrderMutationReasonDialog::OriginalOrderMutationReasonDialog(QWidget* parent,
                                                                     QString langCode, bool cancel)
    : OriginalInputDialog(parent, langCode,
                          originalBusinessText(langCode, cancel ? "cancel_unpaid" : "add_items"),
                          posT(langCode, "common.confirm"),
                          cancel ? QStringLiteral("original-cancel-confirm")
                                 : QStringLiteral("original-add-confirm"),
                          kMutationWidth),
      cancel_(cancel) {
  setObjectName(cancel ? QStringLiteral("original-cancel-dialog")
                       : QStringLiteral("original-add-dialog"));
  addText(originalBusinessText(language(), cancel ? "cancel_unpaid_hint" : "add_items_hint"),
          QStringLiteral("original-mutation-hint"));
  // Only a cancellation has a reason field. When adding, reason_ stays null.
  if (cancel) {
    reason_ = new PosTextEditingController(QString(), this);
    addField(QStringLiteral("original-cancel-reason"), PosVirtualKeyboardType::text, 255,
             originalBusinessText(language(), "mutation_reason"), reason_);
  }
  refresh();
}

std::optional<QString> OriginalOrderMutationReasonDialog::input() const {
  // Comes before any use of reason_, which is null here. The empty text is a real answer, unlike
  // nullopt, so adding can be confirmed at once.
  if (!cancel_) return QString();
  const QString reason = posTrim(reason_->text());
  if (!isOriginalMutationReason(reason)) return std::nullopt;
  return reason;
}

void OriginalOrderMutationReasonDialog::refresh() {
  confirmButton()->setEnabled(input().has_value());
}

void OriginalOrderMutationReasonDialog::confirm() {
  if (input()) accept();
}

QCoro::Task<std::optional<OriginalOrderVoidInput>> showOriginalOrderVoidInput(
    QWidget* context, QString langCode, QList<OriginalOrderMutationLineView> lines,
    bool prepaidReduction) {
  // Without a widget to open over, the caller gets no input. context is used only before the
  // co_await, so it isn't touched after the wait.
  if (!context) co_return std::nullopt;
  auto* dialog = new OriginalOrderVoidDialog(context->window(), std::move(langCode),
                                             std::move(lines), prepaidReduction);
  std::optional<OriginalOrderVoidInput> out =
      co_await originalDialogAnswer(dialog, &OriginalOrderVoidDialog::input);
  co_return out;
}

QCoro::Task<std::optional<QString>> showOriginalOrderMutationReason(QWidget* context, bool cancel,
                                                                    QString langCode) {
  if (!context) co_return std::nullopt;
  auto* dialog =
      new OriginalOrderMutationReasonDialog(context->window(), std::move(langCode), cancel);
  std::optional<QString> out =
      co_await originalDialogAnswer(dialog, &OriginalOrderMutationReasonDialog::input);
  co_return out;
}

}  // namespace pos
