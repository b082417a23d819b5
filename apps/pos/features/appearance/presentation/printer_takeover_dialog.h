// The question before a printer bound to another terminal moves here, and the move itself as
// the printers pane runs it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

class QWidget;

namespace pos {

// Titled "Move printing to this POS?"; the body names the printer and its terminal and says
// what moving does to a terminal that is still online. Object name "printer-takeover-dialog".
PosConfirmDialogOptions printerTakeOverDialogOptions(const QString& lang,
                                                     const POSPrinterBindingIssue& issue);

struct PrinterTakeOverOutcome {
  bool confirmed = false;                                // false: nothing was sent
  std::optional<NetworkESCPOSPrinterSettings> settings;  // stored after a move
  QString status;  // the status line; empty when the context went away
  bool isError = false;
};

// Asks first (cancel, Escape or a tap outside send nothing); then marks the printer busy
// through `busy` (0 once done) and moves it. Every failure becomes the outcome's error text.
QCoro::Task<PrinterTakeOverOutcome> runPrinterTakeOver(QWidget* context,
                                                       POSPrinterBindingService service,
                                                       POSPrinterBindingIssue issue, QString lang,
                                                       std::function<void(qint64)> busy);

}  // namespace pos
