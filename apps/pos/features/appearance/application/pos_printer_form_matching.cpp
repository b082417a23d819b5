/*
 * Turns the typed text of the printer forms into search targets and compares found printers with
 * it. Text is trimmed and parsed on each call, and the forms themselves are not changed.
 */
#include "apps/pos/features/appearance/application/pos_printer_form_matching.h"

#include <optional>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// Empty when the trimmed text is not entirely a number that fits, so " 9100 " gives 9100 and "91x"
// gives nothing.
std::optional<qint64> wholeNumber(const QString& text) {
  bool ok = false;
  const qint64 value = posTrim(text).toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

QList<PrinterDiscoveryTarget> posPrinterDiscoveryTargets(
    const QList<POSPrinterFormEndpoint>& forms) {
  QList<PrinterDiscoveryTarget> targets;
  for (const POSPrinterFormEndpoint& form : forms) {
    if (form.connectionType != POSPrinterConnectionType::network) continue;
    targets.append({posTrim(form.host), wholeNumber(form.port).value_or(9100)});
  }
  return targets;
}

bool posDiscoveredPrinterIsBound(const QList<POSPrinterFormEndpoint>& forms,
                                 const DiscoveredESCPOSPrinter& printer) {
  for (const POSPrinterFormEndpoint& form : forms) {
    if (form.connectionType != POSPrinterConnectionType::network) continue;
    const std::optional<qint64> port = wholeNumber(form.port);
    // No default port is assumed here: a form with a blank port is searched at 9100, yet a printer
    // found there does not count as bound.
    if (posTrim(form.host) == printer.host && port && *port == printer.port) return true;
  }
  return false;
}

bool posBluetoothPrinterIsBound(const QList<POSPrinterFormEndpoint>& forms,
                                const PairedBluetoothPrinterEndpoint& device) {
  // Both sides are upper-cased, so "aa:0b" equals "AA:0B".
  const QString address = posTrim(device.address).toUpper();
  for (const POSPrinterFormEndpoint& form : forms)
    if (form.connectionType == POSPrinterConnectionType::bluetooth &&
        posTrim(form.bluetoothAddress).toUpper() == address)
      return true;
  return false;
}

}  // namespace pos
