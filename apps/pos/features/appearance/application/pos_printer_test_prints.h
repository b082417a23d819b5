// The printers pane's test prints, printed straight from the terminal: the test page on one
// printer and one route ticket on the printer each route would use (kitchen, cashier, bar).
// Both store the forms locally first.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {

class POSPrintAdapter;
class POSPreferencesStore;

// Stores the profiles the forms give (see posPrinterProfilesForSave) with the 8 s time-out
// under the scope the pane loaded; without one (never loaded) it throws
// POSPrinterSettingsPersistenceException and stores nothing. Returns what is stored.
QCoro::Task<NetworkESCPOSPrinterSettings> posSavePrinterFormsLocally(
    std::shared_ptr<POSPreferencesStore> preferences, std::optional<POSPrinterSettingsScope> scope,
    QList<NetworkESCPOSPrinterProfile> formProfiles);

// "192.168.1.50:9100"; a Bluetooth or USB printer's device name and address, trimmed.
QString posPrinterProfileEndpointText(const NetworkESCPOSPrinterProfile& profile);

ESCPOSPrinterDocument posRouteTestTicket(const QString& title, const QString& route,
                                         const NetworkESCPOSPrinterProfile& profile);

// The test page of one printer, labelled with the printer's name ("Quorvane POS" when blank).
// The adapter refuses a profile that cannot print.
QCoro::Task<> posPrintPrinterTestPage(POSPrintAdapter& adapter,
                                      NetworkESCPOSPrinterProfile profile);

// Prints the kitchen, cashier and bar route tickets of the stored settings in that order and
// returns the routes printed. A missing kitchen or cashier printer fails with "Missing printer
// setup" and the missing routes once the others printed; a failed print ends the run there.
QCoro::Task<QStringList> posPrintRouteTests(POSPrintAdapter& adapter,
                                            NetworkESCPOSPrinterSettings settings, QString lang);

// What the pane shows after a test went through.
QString posTestTicketSentStatus(const QString& lang);
QString posTestTicketSentSnack(const QString& lang);
QString posRouteTestsSentText(const QString& lang, const QStringList& sentRoutes);

}  // namespace pos
