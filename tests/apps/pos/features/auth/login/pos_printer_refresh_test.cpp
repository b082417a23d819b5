// The session's printer refresh with the printing area's settings store, against the service
// double: a sign-in leaves the restaurant's printers and receipt routes in the terminal's
// scoped settings.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_settings_store.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::LockedTerminal;

// Signs in on a paired terminal whose service double holds a printer configuration, then reads the
// result back from the terminal's preferences with the same loaders the printing code offers. The
// fixture joins the two sides: the settings store and the tests share one preferences object, and
// entries are found by a scope of base address, restaurant and terminal. The sign-in itself
// triggers the refresh, so nothing has to call it before the stored printers and routes can be
// checked. A second refresh that fails, and an answer for a different restaurant, show what must
// be left alone.
const char kPrinters[] = R"({"restaurant_id":1,"items":[
  {"id":901,"status":"active","name":"Cocina","connection_type":"network","host":"127.0.0.1",
   "port":9100,"paper_width_mm":80},
  {"id":902,"status":"active","name":"Counter","connection_type":"usb","usb_device_id":"USB-7",
   "paper_width":"58mm"},
  {"id":903,"status":"active","name":"Terrace","connection_type":"bluetooth",
   "bluetooth_device_id":"AA:BB:CC:DD:EE:FF"},
  {"id":904,"status":"inactive","name":"Old","connection_type":"network","host":"10.0.0.4"},
  {"id":905,"status":"active","name":"Wide","connection_type":"network","host":"10.0.0.5",
   "port":70000}],
 "routes":[
  {"id":11,"printer_id":901,"enabled":true,"route_type":"production_station",
   "production_station_type":"kitchen","production_station_key":"hot",
   "production_station_name":"Cocina 1","priority":1,"copies":1},
  {"id":12,"printer_id":902,"enabled":true,"route_type":"ticket_type",
   "ticket_type":"customer_receipt","priority":1,"copies":2},
  {"id":13,"printer_id":903,"enabled":true,"route_type":"ticket_type","ticket_type":"bill_receipt",
   "priority":2,"copies":1},
  {"id":14,"printer_id":904,"enabled":false,"route_type":"ticket_type",
   "ticket_type":"customer_receipt","priority":0,"copies":1}]})";

struct PrintingTerminal {
  // The first lambda builds the settings store from prefs, and the second is what sets prefs and
  // gives the double its printers. The second therefore has to run first, or the store would be
  // built on a null pointer.
  explicit PrintingTerminal(const char* printers)
      : t(
            [this](PosStaffLoginOptions& o) {
              o.printerSettings = std::make_shared<NetworkESCPOSPrinterSettingsStore>(
                  prefs, std::make_shared<AndroidFiscalIdentityStore>(nullptr));
            },
            [this, printers](test::SessionHome& home) {
              prefs = home.prefs;
              home.service.setPrinterConfiguration(PosServiceDouble::kRestaurantId, printers);
            }) {}

  // Takes the base address from the session's state and not from the double, so it matches the key
  // under which the session stored its settings.
  POSPrinterSettingsScope scope() const {
    return {t.state().baseUrl, PosServiceDouble::kRestaurantId, PosServiceDouble::kTerminalId};
  }

  // Must stay declared before t. The constructor of t runs the lambda that assigns this member; if
  // it were declared later, its own initialization would come afterwards and reset it to null.
  std::shared_ptr<POSPreferencesStore> prefs;
  LockedTerminal t;
};

TEST(PrinterRefreshFlow, ASignInStoresTheRestaurantsPrintersAndRoutes) {
  PrintingTerminal p(kPrinters);
  p.t.login(PosServiceDouble::kStaffNo, PosLoginMethod::pin, PosServiceDouble::kStaffPin);
  ASSERT_EQ(p.t.state().phase, PosSessionPhase::authenticated);
  // The scope is the pairing exactly as the session stored it.
  EXPECT_EQ(p.t.pref("base_url"), p.scope().baseUrl);
  EXPECT_TRUE(test::awaitTask(p.prefs->getString(p.scope().key())));

  const auto settings = test::awaitTask(NetworkESCPOSPrinterSettings::load(p.prefs));
  EXPECT_EQ(settings.scope, p.scope());
  QStringList ids;
  for (const auto& profile : settings.profiles) ids.append(profile.id);
  EXPECT_EQ(ids, QStringList({"901", "902", "903"}));  // not the inactive one, nor port 70000
  // The printer entry says nothing about a purpose. It follows from route 11, which sends the
  // kitchen station to printer 901.
  EXPECT_EQ(settings.profiles[0].purpose, POSPrinterPurpose::kitchen);
  EXPECT_EQ(settings.profiles[1].connectionType, POSPrinterConnectionType::usb);
  EXPECT_EQ(settings.profiles[1].paperWidth, POSPrinterPaperWidth::mm58);
  EXPECT_EQ(settings.profiles[2].bluetoothAddress, "AA:BB:CC:DD:EE:FF");
  // Printer 902 is the target of route 12, the enabled route for customer receipts. Being first in
  // the list does not make 901 the default, and route 14 with its lower priority number is
  // disabled.
  EXPECT_EQ(settings.defaultProfile()->id, "902");
  EXPECT_EQ(settings.resolveProfileForPayload({{"ticket_title", "Kitchen ticket"}})->id, "901");

  const auto routes = test::awaitTask(POSFiscalReceiptRoutes::load(p.prefs));
  EXPECT_TRUE(routes.complete);
  EXPECT_FALSE(routes.stale);
  EXPECT_EQ(routes.generation, "");  // no native fiscal core on this build
  // The values are route id, printer id as text, priority and copies, so route 12 becomes {12,
  // "902", 1, 2}. Route 11 is missing because it serves a kitchen station and prints no receipt,
  // and route 14 because it is disabled.
  EXPECT_EQ(routes.routes, (QList<POSFiscalReceiptRoute>{{12, "902", 1, 2}, {13, "903", 2, 1}}));
  EXPECT_TRUE(test::awaitTask(p.prefs->getString(POSFiscalReceiptRoutes::storageKey(p.scope()))));

  // A later refresh whose printers request is refused keeps the printers, marks the routes.
  p.t.home.service.scriptFault(
      "GET", "/v2/pos/restaurants/1/printers",
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"down"})"));
  // The failure is passed on to the caller as well as recorded, so a direct call has to expect an
  // exception.
  EXPECT_ANY_THROW(test::awaitTask(p.t.controller->refreshPrinterConfiguration(
      p.t.state().baseUrl, PosServiceDouble::kRestaurantId, p.t.controller->staffSessionToken(),
      PosServiceDouble::kTerminalId, p.t.controller->terminalToken())));
  const auto stale = test::awaitTask(POSFiscalReceiptRoutes::load(p.prefs));
  EXPECT_TRUE(stale.stale);
  // Marking the routes stale leaves the list itself intact, so receipts still have a known target
  // while the service is down.
  EXPECT_EQ(stale.routes, routes.routes);
  EXPECT_EQ(test::awaitTask(NetworkESCPOSPrinterSettings::load(p.prefs)).profiles,
            settings.profiles);
}

TEST(PrinterRefreshFlow, AnAnswerForAnotherRestaurantLeavesNothing) {
  // The sign-in is for restaurant 1 and the answer names restaurant 2. The sign-in still succeeds,
  // since a rejected printer answer does not undo it.
  PrintingTerminal p(R"({"restaurant_id":2,"items":[{"id":1,"host":"10.0.0.1"}],"routes":[]})");
  p.t.login(PosServiceDouble::kStaffNo, PosLoginMethod::pin, PosServiceDouble::kStaffPin);
  ASSERT_EQ(p.t.state().phase, PosSessionPhase::authenticated);
  // Shows that the answer was really fetched. Without this check the empty preferences below could
  // also mean that no refresh took place.
  EXPECT_EQ(p.t.home.service.requestsTo("/v2/pos/restaurants/1/printers").size(), 1);
  EXPECT_FALSE(test::awaitTask(p.prefs->getString(p.scope().key())));
  EXPECT_FALSE(test::awaitTask(p.prefs->getString(POSFiscalReceiptRoutes::storageKey(p.scope()))));
}

}  // namespace
}  // namespace pos
