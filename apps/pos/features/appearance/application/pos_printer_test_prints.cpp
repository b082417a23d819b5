/*
 * Stores the printer forms and sends test prints from the terminal through POSPrintAdapter. A
 * route run picks a profile for kitchen, cashier and bar out of the settings, builds a plain text
 * ticket per route, encodes it to bytes for the profile's paper width and awaits the adapter
 * before going on to the next. Absent printers are collected during the loop and reported by one
 * PosStateError at its end. The remaining functions turn the outcome into text in the staff
 * member's language.
 */
#include "apps/pos/features/appearance/application/pos_printer_test_prints.h"

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"

namespace pos {

namespace {

using Profile = NetworkESCPOSPrinterProfile;

QString testText(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// One planned ticket. `title` heads the paper, while `route` is both its subtitle and the text
// handed back to the caller once the ticket was sent.
struct RouteTest {
  std::optional<Profile> profile;
  QString missingLabel;  // empty: a missing printer is skipped
  QString title;
  QString route;
};

}  // namespace

QCoro::Task<NetworkESCPOSPrinterSettings> posSavePrinterFormsLocally(
    std::shared_ptr<POSPreferencesStore> preferences, std::optional<POSPrinterSettingsScope> scope,
    QList<Profile> formProfiles) {
  if (!scope)
    throw POSPrinterSettingsPersistenceException(
        QStringLiteral("Reopen printer settings after verifying the restaurant."));
  NetworkESCPOSPrinterSettings settings;
  settings.profiles = posPrinterProfilesForSave(formProfiles);
  settings.timeoutMs = 8000;
  settings.scope = scope;
  settings.unassignedLegacy = false;
  const POSPrinterCurrencyTest noCheck;
  co_await settings.save(preferences, noCheck);
  // Reached only after the save succeeded, since an exception from it leaves the coroutine first.
  // The local list still holds the profiles as prepared from the forms, so it is normalized before
  // it goes back to the caller.
  settings.profiles = NetworkESCPOSPrinterSettings::normalizeProfiles(settings.profiles);
  co_return settings;
}

QString posPrinterProfileEndpointText(const Profile& profile) {
  switch (profile.connectionType) {
    case POSPrinterConnectionType::network:
      return profile.host + QStringLiteral(":") + QString::number(profile.port);
    case POSPrinterConnectionType::bluetooth:
      // The trim removes the joining space when one half is blank: a device named "Bar BT" without
      // an address gives "Bar BT".
      return posTrim(profile.bluetoothDeviceName + QStringLiteral(" ") + profile.bluetoothAddress);
    // USB leaves the switch for the return below it, which also gives the function a result on
    // every path.
    case POSPrinterConnectionType::usb:
      break;
  }
  return posTrim(profile.usbDeviceName + QStringLiteral(" ") + profile.usbDeviceId);
}

ESCPOSPrinterDocument posRouteTestTicket(const QString& title, const QString& route,
                                         const Profile& profile) {
  ESCPOSPrinterDocument document;
  document.title = title;
  document.subtitle = route;
  document.lines = {
      QStringLiteral("Quorvane print route test"), QStringLiteral("Printer: ") + profile.name,
      QStringLiteral("Endpoint: ") + posPrinterProfileEndpointText(profile),
      QStringLiteral("Paper: ") + QString::number(posPrinterPaperWidthMm(profile.paperWidth)) +
          QStringLiteral("mm"),
      QStringLiteral("Use this ticket to verify routing.")};
  document.titleAlign = ESCPOSAlign::center;
  document.fontSize = ESCPOSFontSize::normal;
  return document;
}

// The profile is a copy held by the coroutine, but the adapter is a reference, so the caller must
// keep the adapter alive until the task has finished.
QCoro::Task<> posPrintPrinterTestPage(POSPrintAdapter& adapter, Profile profile) {
  QString label = posTrim(profile.name);
  if (label.isEmpty()) label = QStringLiteral("Quorvane POS");
  co_await adapter.printTestPage(profile, label);
}

QCoro::Task<QStringList> posPrintRouteTests(POSPrintAdapter& adapter,
                                            NetworkESCPOSPrinterSettings settings, QString lang) {
  const std::optional<Profile> kitchen = settings.profileForPurpose(POSPrinterPurpose::kitchen);
  // The default printer takes the cashier tickets unless it cannot print or is a kitchen printer;
  // then the front receipt printer is asked for, and the bar printer if there is none. With a
  // kitchen default, no front receipt printer and bar printer B, the cashier route uses B and no
  // separate bar ticket is added.
  std::optional<Profile> cashier = settings.defaultProfile();
  if (!cashier || !cashier->canPrint() || cashier->purpose == POSPrinterPurpose::kitchen)
    cashier = settings.profileForPurpose(POSPrinterPurpose::frontReceipt);
  if (!cashier) cashier = settings.profileForPurpose(POSPrinterPurpose::bar);
  const std::optional<Profile> bar = settings.profileForPurpose(POSPrinterPurpose::bar);

  // These two routes carry a label, so their absence is reported. The bar route is added with an
  // empty label and only when its printer can print.
  QList<RouteTest> routes{
      {kitchen,
       testText(lang, "Production station: kitchen", "partida de producción: cocina",
                "出品档口：厨房"),
       QStringLiteral("ROUTE TEST - KITCHEN"), QStringLiteral("Production station: kitchen")},
      {cashier,
       testText(lang, "customer receipts and cashier tickets", "tickets de cliente y caja",
                "顾客小票与收银票据"),
       QStringLiteral("ROUTE TEST - CASHIER"),
       QStringLiteral("Customer receipt / cashier tickets")}};
  // A bar printer that also prints the cashier tickets gets one ticket only.
  if (bar && bar->canPrint() && cashier && bar->id != cashier->id)
    routes.append({bar, QString(), QStringLiteral("ROUTE TEST - BAR"),
                   QStringLiteral("Production station: bar")});

  const ESCPOSPrintJobEncoder encoder;
  QStringList missing;
  QStringList sent;
  for (const RouteTest& test : routes) {
    // Skipping instead of throwing here lets the remaining routes print before the missing ones
    // are reported.
    if (!test.profile || !test.profile->canPrint()) {
      if (!test.missingLabel.isEmpty()) missing.append(test.missingLabel);
      continue;
    }
    const Profile profile = *test.profile;
    const QByteArray bytes =
        encoder.encodeDocument(posRouteTestTicket(test.title, test.route, profile),
                               posPrinterPaperWidthMm(profile.paperWidth));
    // Awaited inside the loop to keep the tickets in list order. An exception from the adapter
    // leaves the function at once, so later routes are not tried and the missing list is not
    // reported.
    co_await adapter.printBytes(bytes, profile, settings.timeoutMs);
    sent.append(test.route);
  }
  // With no kitchen printer but a working cashier one, the cashier ticket is already on its way
  // when this throws; the error names the kitchen route, and the caller gets no list of sent
  // routes.
  if (!missing.isEmpty())
    throw PosStateError(testText(lang, "Missing printer setup", "Falta configuración de impresora",
                                 "缺少打印机配置") +
                        QStringLiteral(": ") + missing.join(QStringLiteral(", ")));
  co_return sent;
}

QString posTestTicketSentStatus(const QString& lang) {
  return testText(lang, "Test ticket sent. Confirm the printer produced paper.",
                  "Ticket de prueba enviado. Confirma que la impresora imprimió.",
                  "测试小票已发送。请确认打印机已出纸。");
}

QString posTestTicketSentSnack(const QString& lang) {
  return testText(lang, "Test ticket sent to the printer", "Ticket de prueba enviado",
                  "测试小票已发送到打印机");
}

// U+FF1A is the full-width colon, used here for all languages. The cashier route has " / " in its
// own text, so the joined string is for display and cannot be split back into routes.
QString posRouteTestsSentText(const QString& lang, const QStringList& sentRoutes) {
  return testText(lang, "Route test tickets sent", "Pruebas de ruta enviadas", "路由测试单已发送") +
         QStringLiteral("\uFF1A") + sentRoutes.join(QStringLiteral(" / "));
}

}  // namespace pos
