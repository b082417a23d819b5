// The texts the printers pane shows for printer operations: a failure's own text, the
// printer-operation error line, the save statuses, the take-over confirmation and the source
// of a printer found on the network.
#pragma once

#include <QString>
#include <exception>

#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

struct POSPrinterBindingIssue;
struct POSPrinterBindingSaveResult;

// A failure as shown to staff: a service error as its code and message (never the request's
// address, headers or tokens), the terminal's own errors by their message.
QString posPrinterFailureText(std::exception_ptr error);

// "Printer operation failed", a network profile's endpoint, the full-width colon and either
// the network hint or the detail; permission and storage failures get their own texts.
QString posPrinterOperationErrorMessage(const QString& lang, const QString& detail,
                                        const NetworkESCPOSPrinterProfile* profile = nullptr);
QString posPrinterOperationErrorMessage(const QString& lang, std::exception_ptr error,
                                        const NetworkESCPOSPrinterProfile* profile = nullptr);

struct POSPrinterBindingSaveStatusPresentation {
  QString message;
  bool isError = false;
  quint32 color = 0;  // ARGB of the snack bar
};
POSPrinterBindingSaveStatusPresentation posPrinterBindingSaveStatusMessage(
    const QString& lang, const POSPrinterBindingSaveResult& result);

inline constexpr quint32 kPosPrinterFailureColor = 0xFFB91C1C;

// The take-over confirmation and its outcome.
QString posPrinterTakeOverTitle(const QString& lang);
QString posPrinterTakeOverBody(const QString& lang, const POSPrinterBindingIssue& issue);
QString posPrinterTakeOverConfirmLabel(const QString& lang);
QString posPrinterTakeOverDoneText(const QString& lang, const QString& printerName);
QString posPrinterTakeOverFailedText(const QString& lang, const QString& failureText);

// The label of a discovered printer's comma-separated source tags.
QString posPrinterDiscoverySourceLabel(const QString& lang, const QString& source);

}  // namespace pos
