// The closing summary of a shift, built from the service's answer to the close: the cash rows
// and every payment summary with its tip breakdown. It fetches nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/shifts/presentation/shift_recovery_dialog.h"

namespace pos {

class ZReportDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  ZReportDialog(QWidget* parent, const nlohmann::ordered_json& closeAnswer,
                const QString& fallbackCurrency);
  // The shift's currency normalised, else the fallback normalised, else "EUR".
  const QString& currency() const { return currency_; }

 private:
  struct Parts;
  ZReportDialog(QWidget* parent, const nlohmann::ordered_json& closeAnswer,
                const QString& fallbackCurrency, Parts* parts);
  QString currency_;
};

// What the recovery dialog opens after it has completed an unconfirmed close.
ShiftZReportDialogFactory shiftZReportDialogFactory();

}  // namespace pos
