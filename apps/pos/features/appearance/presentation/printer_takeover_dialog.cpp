/*
 * Asks whether a printer bound to another terminal should move here and, after a yes, runs the
 * move through the binding service. One function only fills in the texts of the question; the
 * coroutine shows it, reports the printer as busy, awaits the move and turns success or an
 * exception into one outcome. The context widget can be destroyed during either await, so a guard
 * is checked after both.
 */
#include "apps/pos/features/appearance/presentation/printer_takeover_dialog.h"

#include <QPointer>
#include <QWidget>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

PosConfirmDialogOptions printerTakeOverDialogOptions(const QString& lang,
                                                     const POSPrinterBindingIssue& issue) {
  PosConfirmDialogOptions options;
  options.title = posPrinterTakeOverTitle(lang);
  options.icon = PosIcon::print;
  options.message = posPrinterTakeOverBody(lang, issue);
  options.confirmLabel = posPrinterTakeOverConfirmLabel(lang);
  options.cancelLabel = posT(lang, "common.cancel");
  options.objectName = QStringLiteral("printer-takeover-dialog");
  return options;
}

QCoro::Task<PrinterTakeOverOutcome> runPrinterTakeOver(QWidget* context,
                                                       POSPrinterBindingService service,
                                                       POSPrinterBindingIssue issue, QString lang,
                                                       std::function<void(qint64)> busy) {
  PrinterTakeOverOutcome outcome;
  QPointer<QWidget> guard(context);
  if (!context) co_return outcome;
  const PosConfirmDialogOptions options = printerTakeOverDialogOptions(lang, issue);
  QWidget* window = context->window();
  const bool yes = co_await showPosConfirmDialog(window, options);
  // A yes counts only while the context still exists; if it went during the question, the outcome
  // stays unconfirmed and nothing is moved.
  if (!yes || !guard) co_return outcome;
  outcome.confirmed = true;
  if (busy) busy(issue.printerId);
  try {
    NetworkESCPOSPrinterSettings moved = co_await service.takeOver(issue);
    outcome.settings = std::move(moved);
    outcome.status = posPrinterTakeOverDoneText(lang, issue.printerName);
  } catch (...) {
    outcome.status =
        posPrinterTakeOverFailedText(lang, posPrinterFailureText(std::current_exception()));
    outcome.isError = true;
  }
  // A context lost during the move costs only the text; confirmed, settings and isError still tell
  // how the move ended.
  if (!guard) outcome.status.clear();
  if (busy && guard) busy(0);
  co_return outcome;
}

}  // namespace pos
