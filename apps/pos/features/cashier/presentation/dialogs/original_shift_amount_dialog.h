// The opening cash or the counted cash of a local shift, asked before the workspace runs the
// shift command.
#pragma once

#include "apps/pos/features/cashier/presentation/dialogs/original_input_dialog.h"

namespace pos {

class OriginalShiftAmountDialog : public OriginalInputDialog {
  Q_OBJECT
 public:
  OriginalShiftAmountDialog(QWidget* parent, QString langCode, bool closing);
  // The amount in cents; none while the text is not an amount (0 is one).
  std::optional<qint64> input() const;

 protected:
  void refresh() override;
  void confirm() override;

 private:
  PosTextEditingController* amount_;
};

QCoro::Task<std::optional<qint64>> showOriginalShiftAmount(QWidget* context, bool closing,
                                                           QString langCode);

}  // namespace pos
