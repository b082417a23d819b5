// Merging the service's printer configuration into the terminal's profiles, and the run that
// stores the merge and the fiscal receipt routes under a configuration guard.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::kBase;
using test::PrinterHome;
using Profile = NetworkESCPOSPrinterProfile;
using Settings = NetworkESCPOSPrinterSettings;

// The same restaurant, 12, is written into the answers built below, so they pass the restaurant
// check unless a test changes it.
const POSPrinterSettingsScope kCloudScope{kBase, 12, 34};

// The endpoint goes into the one field that belongs to the connection type and the others keep
// their defaults. The port is not set either; its default matches the 9100 of the cloud printers,
// otherwise no network printer here could match by endpoint. The "Local" name shows later whose
// name survived a merge.
Profile local(const char* id, POSPrinterConnectionType type, const char* endpoint) {
  Profile p;
  p.id = QString::fromUtf8(id);
  p.name = QStringLiteral("Local ") + p.id;
  p.connectionType = type;
  p.enabled = true;
  if (type == POSPrinterConnectionType::network) p.host = QString::fromUtf8(endpoint);
  if (type == POSPrinterConnectionType::bluetooth) p.bluetoothAddress = QString::fromUtf8(endpoint);
  if (type == POSPrinterConnectionType::usb) p.usbDeviceId = QString::fromUtf8(endpoint);
  return p;
}

// Settings in memory only, with the profiles normalized and the scope already set, so the merge
// tests need no storage.
Settings scoped(QList<Profile> profiles) {
  Settings s;
  s.profiles = Settings::normalizeProfiles(profiles);
  s.scope = kCloudScope;
  return s;
}

// Takes plain JSON values rather than a printer type, so a test can put a string or a number where
// a printer or a route belongs.
ordered_json cloudAnswer(const std::vector<ordered_json>& items,
                         const std::vector<ordered_json>& routes = {}) {
  ordered_json out = ordered_json::object();
  out["restaurant_id"] = 12;
  // Converting from a vector keeps an empty list as an empty array. The merge therefore sees a
  // list without printers, not a null.
  out["items"] = ordered_json(items);
  out["routes"] = ordered_json(routes);
  return out;
}

// A complete, active network printer that is usable as it stands, so a test spells out only what
// it changes.
ordered_json cloudPrinter(const char* id, const char* host,
                          ordered_json extra = ordered_json::object()) {
  ordered_json p = {{"id", id},
                    {"status", "active"},
                    {"name", std::string("Cloud ") + id},
                    {"connection_type", "network"},
                    {"host", host},
                    {"port", 9100}};
  // Existing keys are replaced and new ones added: {"port", 9101} overrides the 9100 above, while
  // "usb_device_id" is appended.
  for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
  return p;
}

QStringList ids(const Settings& s) { return test::profileIds(s.profiles); }

TEST(CloudPrinterMerge, TheServiceNamesThePrinterAndTheTerminalKeepsItsBinding) {
  Profile kitchen = local("kitchen", POSPrinterConnectionType::network, "192.168.1.20");
  kitchen.purpose = POSPrinterPurpose::kitchen;
  kitchen.paperWidth = POSPrinterPaperWidth::mm58;
  QList<Profile> profiles = Settings::defaultProfiles();
  // Replaces only the first default, so two untouched ones remain to be dropped by the merge.
  profiles[0] = kitchen;
  const Settings merged = scoped(profiles).mergeCloudPrinterConfiguration(cloudAnswer(
      {cloudPrinter("17", "192.168.1.20", {{"name", "Pass"}, {"paper_width_mm", 80}})}));
  // The untouched defaults "bar" and "front" go as soon as the service lists a printer.
  ASSERT_EQ(ids(merged), QStringList({"17"}));
  const Profile& p = merged.profiles[0];
  EXPECT_EQ(p.name, "Pass");
  EXPECT_EQ(p.host, "192.168.1.20");
  EXPECT_EQ(p.purpose, POSPrinterPurpose::kitchen);
  // The service says 80 and the terminal 58; the terminal wins, because paper width belongs to its
  // binding. The name goes the other way and becomes "Pass".
  EXPECT_EQ(p.paperWidth, POSPrinterPaperWidth::mm58);
  EXPECT_TRUE(p.enabled);
  // This is a kitchen printer, which is normally passed over as the default, but it is the only
  // one in the list and so takes the flag.
  EXPECT_TRUE(p.defaultForUnmatched);
  EXPECT_EQ(merged.scope, kCloudScope);
}

// The expected ids show whether a match happened. One id means the cloud printer took over the
// local profile; two mean that it was added in front and the local profile was kept behind it.
TEST(CloudPrinterMerge, EndpointsMatchUsbAndBluetoothWithoutCaseButHostsWithCase) {
  struct Case {
    const char* name;
    Profile local;
    ordered_json cloud;
    QStringList ids;
  };
  const std::vector<Case> cases = {
      {"usb id in another case",
       local("u1", POSPrinterConnectionType::usb, " VID_04B8&PID_0202 "),
       cloudPrinter("21", "", {{"connection_type", "usb"}, {"usb_device_id", "vid_04b8&pid_0202"}}),
       {"21"}},
      {"bluetooth address in another case",
       local("b1", POSPrinterConnectionType::bluetooth, "AA:BB:CC"),
       cloudPrinter("22", "",
                    {{"connection_type", "bluetooth"}, {"bluetooth_device_id", "aa:bb:cc"}}),
       {"22"}},
      {"host in another case",
       local("n1", POSPrinterConnectionType::network, "Printer.Local"),
       cloudPrinter("23", "printer.local"),
       {"23", "n1"}},
      {"another port",
       local("n2", POSPrinterConnectionType::network, "10.0.0.5"),
       cloudPrinter("24", "10.0.0.5", {{"port", 9101}}),
       {"24", "n2"}},
      {"same id, other endpoint",
       local("25", POSPrinterConnectionType::network, "10.0.0.7"),
       cloudPrinter("25", "10.0.0.8"),
       {"25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One local profile against one cloud printer, so the result cannot depend on which of several
    // candidates is tried first.
    const Settings merged =
        scoped({c.local}).mergeCloudPrinterConfiguration(cloudAnswer({c.cloud}));
    EXPECT_EQ(ids(merged), c.ids);
  }
  // A match by id keeps the local binding: the terminal's endpoint wins.
  const Settings byId =
      scoped({local("25", POSPrinterConnectionType::network, "10.0.0.7")})
          .mergeCloudPrinterConfiguration(cloudAnswer({cloudPrinter("25", "10.0.0.8")}));
  EXPECT_EQ(byId.profiles[0].host, "10.0.0.7");
  EXPECT_EQ(byId.profiles[0].name, "Cloud 25");
}

TEST(CloudPrinterMerge, AMatchWithoutAnEndpointTakesTheCloudBindingAndTheLocalRole) {
  Profile unbound = local("31", POSPrinterConnectionType::network, "");
  // An empty host leaves this profile without an endpoint. Only its id can match, and it has no
  // binding of its own to keep.
  unbound.purpose = POSPrinterPurpose::bar;
  unbound.enabled = false;
  Profile other = local("usb", POSPrinterConnectionType::usb, "usb-9");
  // Marks a printer that the service does not list as the default, so the test can see the flag
  // move.
  other.defaultForUnmatched = true;
  const Settings merged =
      scoped({unbound, other})
          .mergeCloudPrinterConfiguration(cloudAnswer({cloudPrinter("31", "10.0.0.31")}));
  // The local USB printer nobody claimed stays, after the service's printers.
  ASSERT_EQ(ids(merged), QStringList({"31", "usb"}));
  EXPECT_EQ(merged.profiles[0].host, "10.0.0.31");
  // Disabled locally, but enabled after the merge: the enabled state comes with the cloud binding,
  // while the purpose stays local.
  EXPECT_TRUE(merged.profiles[0].enabled);
  EXPECT_EQ(merged.profiles[0].purpose, POSPrinterPurpose::bar);
  // The merged list has no printable default, so the cloud rule picks one; the kept local
  // default loses its flag.
  EXPECT_TRUE(merged.profiles[0].defaultForUnmatched);
  EXPECT_FALSE(merged.profiles[1].defaultForUnmatched);
}

// A route that is enabled decides the purpose first; without one, the printer's own name or
// purpose does, and what remains becomes a front receipt printer. A bar printer may be the
// default, so in "bar station first" the flag falls on index 0, while a kitchen in that place
// moves it to index 1.
TEST(CloudPrinterMerge, PurposesComeFromRoutesAndTheFirstNonKitchenPrinterIsTheDefault) {
  struct Case {
    const char* name;
    ordered_json config;
    std::vector<POSPrinterPurpose> purposes;
    // With only kitchens in the list the first one is used, so there is still a default.
    int defaultIndex;
  };
  // The station's name decides between kitchen and bar. A station without a name counts as a
  // kitchen, as the last case shows.
  const ordered_json cocina = {{"printer_id", "41"},
                               {"route_type", "production_station"},
                               {"production_station_name", "Cocina 1"}};
  // The printer id is a number here and a text in the route above; both find printer "41".
  const ordered_json barra = {{"printer_id", 41},
                              {"route_type", "production_station"},
                              {"production_station_name", "Barra 1"}};
  const ordered_json receipt = {
      {"printer_id", "42"}, {"route_type", "ticket_type"}, {"ticket_type", "customer_receipt"}};
  const std::vector<Case> cases = {
      {"kitchen station then receipt",
       cloudAnswer({cloudPrinter("41", "10.0.0.41"), cloudPrinter("42", "10.0.0.42")},
                   {cocina, receipt}),
       {POSPrinterPurpose::kitchen, POSPrinterPurpose::frontReceipt},
       1},
      {"bar station first",
       cloudAnswer({cloudPrinter("41", "10.0.0.41"), cloudPrinter("42", "10.0.0.42")},
                   {barra, receipt}),
       {POSPrinterPurpose::bar, POSPrinterPurpose::frontReceipt},
       0},
      {"a disabled route counts for nothing",
       cloudAnswer(
           {cloudPrinter("41", "10.0.0.41")},
           {ordered_json{
               {"printer_id", "41"}, {"enabled", false}, {"route_type", "production_station"}}}),
       {POSPrinterPurpose::frontReceipt},
       0},
      {"name and purpose of the printer",
       cloudAnswer({cloudPrinter("43", "10.0.0.43", {{"name", "Küche"}}),
                    cloudPrinter("44", "10.0.0.44", {{"purpose", "bar"}}),
                    cloudPrinter("45", "10.0.0.45", {{"name", "Printer"}})}),
       {POSPrinterPurpose::kitchen, POSPrinterPurpose::bar, POSPrinterPurpose::frontReceipt},
       1},
      {"refund ticket type",
       cloudAnswer({cloudPrinter("46", "10.0.0.46")},
                   {ordered_json{{"printer_id", "46"}, {"ticket_type", "Refund_Slip"}}}),
       {POSPrinterPurpose::frontReceipt},
       0},
      {"only kitchens",
       cloudAnswer({cloudPrinter("47", "10.0.0.47")},
                   {ordered_json{{"printer_id", "47"}, {"route_type", "production_station"}}}),
       {POSPrinterPurpose::kitchen},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from untouched defaults, which go once the service lists a printer, so the merged
    // list holds only the cloud printers in the order of the answer.
    const Settings merged =
        scoped(Settings::defaultProfiles()).mergeCloudPrinterConfiguration(c.config);
    ASSERT_EQ(merged.profiles.size(), c.purposes.size());
    for (size_t i = 0; i < c.purposes.size(); ++i) {
      EXPECT_EQ(merged.profiles[i].purpose, c.purposes[i]) << i;
      // Checked for all the printers in the list, so a second default would fail as well as a
      // misplaced one.
      EXPECT_EQ(merged.profiles[i].defaultForUnmatched, int(i) == c.defaultIndex) << i;
    }
  }
}

TEST(CloudPrinterMerge, UnusablePrintersAreSkippedAndNothingElseChanges) {
  const Settings before = scoped(Settings::defaultProfiles());
  // The reasons in turn: an inactive status, an empty id, an empty host, ports above 65535, at
  // zero and below zero, a USB printer without a device id, and two items that are not objects.
  // With none usable the defaults stay, just as when no printer is listed.
  const ordered_json unusable = cloudAnswer(
      {cloudPrinter("51", "10.0.0.51", {{"status", "inactive"}}), cloudPrinter("", "10.0.0.52"),
       cloudPrinter("53", ""), cloudPrinter("54", "10.0.0.54", {{"port", 70000}}),
       cloudPrinter("55", "10.0.0.55", {{"port", 0}}),
       cloudPrinter("56", "10.0.0.56", {{"port", -1}}),
       cloudPrinter("57", "", {{"connection_type", "usb"}}), "not a printer", 7});
  const Settings same = before.mergeCloudPrinterConfiguration(unusable);
  EXPECT_EQ(ids(same), ids(before));
  // When "items" is not a list it counts as no printers, and the merge does not throw.
  EXPECT_EQ(before.mergeCloudPrinterConfiguration({{"restaurant_id", 12}, {"items", "x"}}).profiles,
            before.profiles);
  // Status, id and port are read leniently; a missing status is active.
  ordered_json loose = cloudPrinter("58", "10.0.0.58", {{"port", "9101"}});
  // Removed rather than emptied, because it is the absence of a status that counts as active.
  loose.erase("status");
  loose["id"] = 58;
  ordered_json notRoutes = cloudAnswer({loose});
  // Unreadable routes are passed over, and the printers in the same answer are still merged.
  notRoutes["routes"] = "not routes";
  const Settings read = before.mergeCloudPrinterConfiguration(notRoutes);
  ASSERT_EQ(ids(read), QStringList({"58"}));
  EXPECT_EQ(read.profiles[0].port, 9101);
  // The printer's name also fills the USB and Bluetooth device names, even for a network printer.
  EXPECT_EQ(read.profiles[0].usbDeviceName, "Cloud 58");
  EXPECT_EQ(read.profiles[0].bluetoothDeviceName, "Cloud 58");
}

TEST(CloudPrinterMerge, AnAnswerForAnotherRestaurantIsRefused) {
  // Another number, a missing value and a text that is not a number. The null in the middle is a
  // signal to remove the key, not a value to send.
  for (const ordered_json& id : {ordered_json(13), ordered_json(), ordered_json("x")}) {
    ordered_json a = cloudAnswer({cloudPrinter("61", "10.0.0.61")});
    if (id.is_null())
      a.erase("restaurant_id");
    else
      a["restaurant_id"] = id;
    try {
      scoped({}).mergeCloudPrinterConfiguration(a);
      // Reached only when the merge accepted the answer, so a merge that does not throw fails the
      // test.
      ADD_FAILURE() << id.dump();
    } catch (const POSPrinterSettingsPersistenceException& e) {
      EXPECT_EQ(e.message(), "Printer response belongs to a different restaurant.");
    }
  }
  ordered_json text = cloudAnswer({cloudPrinter("61", "10.0.0.61")});
  // Numeric text with spaces around it is read as 12, so the check compares values and not JSON
  // types.
  text["restaurant_id"] = " 12 ";
  EXPECT_EQ(ids(scoped({}).mergeCloudPrinterConfiguration(text)), QStringList({"61"}));
}

// --- The run under the guard

struct SyncHome : PrinterHome {
  // A run needs a paired terminal and a confirmed installation. Both are set before a guard is
  // taken, since the guard is compared with them during the run.
  SyncHome() {
    pair(kBase, 12, 34);
    identity->unsupported = false;
    identity->identity = NativeFiscalIdentity{test::kGeneration, "confirmed"};
  }
  // Takes a new guard for each run, so it suits tests in which the pairing does not change
  // beforehand.
  Settings sync(const ordered_json& a) {
    return test::awaitTask(Settings::syncCloudPrinterConfiguration(
        prefs, std::make_shared<ordered_json>(a), guard(kCloudScope)));
  }
  // Empty when the run succeeds. The guard is taken at the moment of the call, so a test that
  // changes the identity first has to take its own guard earlier.
  std::optional<QString> syncFailure(const ordered_json& a) {
    return test::failureOf(Settings::syncCloudPrinterConfiguration(
        prefs, std::make_shared<ordered_json>(a), guard(kCloudScope)));
  }
  // Together with the routes key, this lets a test tell from the recorded writes how far a run
  // got.
  QString settingsKey() const { return kCloudScope.key(); }
  QString routesKey() const { return POSFiscalReceiptRoutes::storageKey(kCloudScope); }
};

// Priority and copies differ, so swapping the two when storing would show: the route is expected
// back as {5, "71", 1, 2}.
const ordered_json kReceiptRoute = {{"id", 5},
                                    {"printer_id", "71"},
                                    {"enabled", true},
                                    {"route_type", "ticket_type"},
                                    {"ticket_type", "customer_receipt"},
                                    {"priority", 1},
                                    {"copies", 2}};

TEST(CloudPrinterSync, StoresTheMergedPrintersAndTheReceiptRoutes) {
  SyncHome home;
  const Settings merged =
      home.sync(cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {kReceiptRoute}));
  EXPECT_EQ(ids(merged), QStringList({"71"}));
  // The values are read again after a reopen, so the check is on what was stored and not on what
  // the run returned.
  home.reopen();
  EXPECT_EQ(ids(home.load()), QStringList({"71"}));
  const POSFiscalReceiptRoutes routes = home.routes();
  EXPECT_TRUE(routes.complete);
  EXPECT_FALSE(routes.stale);
  EXPECT_EQ(routes.generation, test::kGeneration);
  EXPECT_EQ(routes.routes, (QList<POSFiscalReceiptRoute>{{5, "71", 1, 2}}));
  // An empty list leaves the profiles as they were, saved again.
  EXPECT_EQ(ids(home.sync(cloudAnswer({}))), QStringList({"71"}));
  // The two lists differ here: an answer without printers keeps the profiles, while one without
  // routes clears the stored routes.
  EXPECT_TRUE(home.routes().routes.isEmpty());
}

TEST(CloudPrinterSync, AFailedRouteStoreMarksTheCacheStaleAndKeepsThePrinters) {
  SyncHome home;
  // Leaves a good route cache behind, so there is something to keep when the next run's routes
  // fail.
  home.sync(cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {kReceiptRoute}));
  // A route that is not an object fails the route store, not the run.
  const Settings merged = home.sync(
      cloudAnswer({cloudPrinter("71", "10.0.0.71"), cloudPrinter("72", "10.0.0.72")}, {7}));
  EXPECT_EQ(ids(merged), QStringList({"71", "72"}));
  EXPECT_EQ(ids(home.load()), QStringList({"71", "72"}));
  const POSFiscalReceiptRoutes routes = home.routes();
  // The earlier route survives and the cache still counts as complete; only the stale mark tells a
  // reader that newer routes were not stored.
  EXPECT_TRUE(routes.stale);
  EXPECT_TRUE(routes.complete);
  EXPECT_EQ(routes.routes.size(), 1);
  // A route write that does not read back is marked stale too.
  home.prefs->alter = [&](const QString& key, const QString& value) {
    return key == home.routesKey() ? value + " " : value;
  };
  EXPECT_FALSE(home.syncFailure(cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {kReceiptRoute})));
  // Lifted before the routes are read, so that the check sees the stored mark through unaltered
  // preferences.
  home.prefs->alter = {};
  EXPECT_TRUE(home.routes().stale);
  // A refused marking is passed on.
  home.prefs->refuse = [&](const QString& key) { return key == home.routesKey(); };
  EXPECT_EQ(home.syncFailure(cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {7})),
            "Fiscal routing status could not be retained");
}

TEST(CloudPrinterSync, AnAnswerForAnotherRestaurantSavesNothing) {
  SyncHome home;
  ordered_json other = cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {kReceiptRoute});
  other["restaurant_id"] = 99;
  EXPECT_EQ(home.syncFailure(other), "Printer response belongs to a different restaurant.");
  // The restaurant is checked before the first write, so neither the printers nor the routes are
  // touched.
  EXPECT_TRUE(home.prefs->written.isEmpty());
}

TEST(CloudPrinterSync, APairingChangeMidRunWritesNothingAfterIt) {
  struct Case {
    const char* name;
    const char* after;  // "start", "settings" or "routes": the change comes at the next
                        // identity read after that point
    const char* error;
    QStringList written;
  };
  // The printers are written first and the routes second, with the pairing checked before, between
  // and after. What was already written stays, so the last case reports a failure although both
  // writes are done.
  const std::vector<Case> cases = {
      {"before anything", "start", "Printer request pairing changed", {}},
      {"after the printers", "settings", "Printer request pairing changed", {"settings"}},
      {"after the routes", "routes", "Printer request pairing changed", {"settings", "routes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHome home;
    // Taken while the terminal is still paired with restaurant 12, and before the hooks exist, so
    // that taking it cannot set off the change.
    auto guard = home.guard(kCloudScope);
    bool armed = QLatin1String(c.after) == QLatin1String("start");
    // Only arms the change. Pairing again right here would let the save notice it and report its
    // own text, as the run at the end of this test does.
    home.prefs->afterWrite = [&](const QString& key) {
      const char* point = key == home.settingsKey() ? "settings" : "routes";
      if (QLatin1String(point) == QLatin1String(c.after)) armed = true;
    };
    // Changes the pairing during the next identity read, so the check that made this read is the
    // one that meets the new restaurant.
    home.identity->onRead = [&] {
      if (armed) home.pair(kBase, 13, 34);
    };
    const auto failure = test::failureOf(Settings::syncCloudPrinterConfiguration(
        home.prefs,
        std::make_shared<ordered_json>(
            cloudAnswer({cloudPrinter("71", "10.0.0.71")}, {kReceiptRoute})),
        guard));
    EXPECT_EQ(failure, QString::fromLatin1(c.error));
    QStringList written;
    for (const QString& key : home.prefs->written)
      written.append(key == home.settingsKey() ? "settings" : "routes");
    // The order is compared too, so routes written before the printers would fail.
    EXPECT_EQ(written, c.written);
  }
  // A change that the save sees itself reports the save's own text.
  SyncHome home;
  // Pairs again inside the write itself, with another terminal of the same restaurant, so the save
  // finds the change before it returns.
  home.prefs->afterWrite = [&](const QString& key) {
    if (key == home.settingsKey()) home.pair(kBase, 12, 35);
  };
  EXPECT_EQ(home.syncFailure(cloudAnswer({cloudPrinter("71", "10.0.0.71")})),
            "Restaurant or terminal changed while saving. Settings were retained only for the "
            "original terminal.");
  // The run ends with the failed save, so no routes are written after it.
  EXPECT_EQ(home.prefs->written, QStringList({home.settingsKey()}));
}

TEST(CloudPrinterSync, AnInstallationChangeStopsTheRun) {
  SyncHome home;
  // Has to come before the generation changes. The helper above would take its guard after the
  // change, and the run would then find nothing different.
  auto guard = home.guard(kCloudScope);
  home.identity->identity->generation = QStringLiteral("2ABCDEFGHJKMNPQRSTVWXYZ012");
  EXPECT_EQ(
      test::failureOf(Settings::syncCloudPrinterConfiguration(
          home.prefs,
          std::make_shared<ordered_json>(cloudAnswer({cloudPrinter("71", "10.0.0.71")})), guard)),
      "Printer request installation changed");
  // The installation is checked before the first write, as the pairing is.
  EXPECT_TRUE(home.prefs->written.isEmpty());
}

}  // namespace
}  // namespace pos
