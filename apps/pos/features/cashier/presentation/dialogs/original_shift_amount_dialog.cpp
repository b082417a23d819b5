/*
 * Asks for one cash amount when a shift opens or closes and answers it in minor units, or with
 * nothing. The text of a single field is parsed afresh each time it is needed, by the button
 * state, the confirm step and the final answer alike, so the three cannot disagree.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_shift_amount_dialog.h"

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

namespace pos {

OriginalShiftAmountDialog::OriginalShiftAmountDialog(QWidget* parent, QString langCode,
                                                     bool closing)
    : OriginalInputDialog(
          parent, langCode, originalBusinessText(langCode, closing ? "close_shift" : "open"),
          posT(langCode, "common.confirm"), QStringLiteral("original-shift-confirm"), 440),
      amount_(new PosTextEditingController(QString(), this)) {
  setObjectName(QStringLiteral("original-shift-amount-dialog"));
  addField(QStringLiteral("original-shift-amount"), PosVirtualKeyboardType::decimal, 200,
           originalBusinessText(language(), closing ? "counted" : "opening"), amount_);
  // Run once by hand after the field exists, so the confirm button matches the starting text
  // before any edit.
  refresh();
}

std::optional<qint64> OriginalShiftAmountDialog::input() const {
  return parseCashTenderMinor(amount_->text());
}

void OriginalShiftAmountDialog::refresh() { confirmButton()->setEnabled(input().has_value()); }

void OriginalShiftAmountDialog::confirm() {
  // Parses again instead of relying on the button being disabled, so text that is not an amount is
  // never accepted.
  if (input()) accept();
}

QCoro::Task<std::optional<qint64>> showOriginalShiftAmount(QWidget* context, bool closing,
                                                           QString langCode) {
  if (!context) co_return std::nullopt;
  // The context is used before the first suspension and not after it, so it may be gone when the
  // answer comes.
  auto* dialog = new OriginalShiftAmountDialog(context->window(), std::move(langCode), closing);
  std::optional<qint64> out =
      co_await originalDialogAnswer(dialog, &OriginalShiftAmountDialog::input);
  co_return out;
}

}  // namespace pos
