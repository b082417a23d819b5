// Saving printers as this terminal's bindings and taking a printer over, against the service
// double and a real preferences file: what is sent, what is stored and what each outcome reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "tests/apps/pos/features/appearance/printer_binding_test_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;

// The list of printers, which the save reads to learn the known ids. The path below takes the
// bindings themselves. Both are for restaurant 1, the one the services here are built for.
const QString kBindingPrintersPath = QStringLiteral("/v2/pos/restaurants/1/printers");
const QString kBindingsPath = QStringLiteral("/v2/pos/restaurants/1/printers/bindings");

using test::printerProfile;

// The host is left empty: for USB the device id is the endpoint. Name and purpose are fixed, so
// only id and device tell two such printers apart.
Profile bindingUsbPrinter(const char* id, const char* device) {
  Profile p = printerProfile(id, "Counter USB", POSPrinterPurpose::frontReceipt, "");
  p.connectionType = POSPrinterConnectionType::usb;
  p.usbDeviceId = QString::fromUtf8(device);
  return p;
}

// Keeps the order of the profiles, so comparing two results also checks order.
QStringList bindingIds(const QList<Profile>& profiles) {
  QStringList ids;
  for (const Profile& p : profiles) ids.append(p.id);
  return ids;
}

// A body that is not JSON throws here and fails the test. ordered_json keeps the keys as they were
// sent.
ordered_json bindingBody(const PosDoubleRequest& request) {
  return ordered_json::parse(request.body.toStdString());
}

// The id is trimmed before it is looked up: " 15 " is in the listed set and goes out as the number
// 15. "16" is a number but not listed, and "custom_15" is not a number, so both are sent without
// printer_id.
TEST(PrinterBindingPayload, KeysInOrderAndThePrinterIdOnlyForAListedNumber) {
  const QSet<qint64> listed{15, 901};
  Profile bluetooth = printerProfile("bluetooth_ab", " Bar BT ", POSPrinterPurpose::bar, "");
  // For Bluetooth the address travels as bluetooth_device_id, trimmed from " AA:BB " to "AA:BB",
  // and the payload has neither host nor port.
  bluetooth.connectionType = POSPrinterConnectionType::bluetooth;
  bluetooth.bluetoothAddress = QStringLiteral(" AA:BB ");
  bluetooth.paperWidth = POSPrinterPaperWidth::mm58;
  struct Case {
    const char* name;
    Profile profile;
    const char* json;
  } cases[] = {
      {"listed id",
       printerProfile(" 15 ", " Kitchen ", POSPrinterPurpose::kitchen, " 10.0.0.5 ", 9100),
       R"({"printer_id":15,"name":"Kitchen","purpose":"kitchen","default_for_unmatched":false,
           "connection_type":"network","paper_width_mm":80,"host":"10.0.0.5","port":9100})"},
      {"number not listed", printerProfile("16", "K", POSPrinterPurpose::kitchen, "h", 9101),
       R"({"name":"K","purpose":"kitchen","default_for_unmatched":false,
           "connection_type":"network","paper_width_mm":80,"host":"h","port":9101})"},
      {"local id",
       printerProfile("custom_15", "F", POSPrinterPurpose::frontReceipt, "h", 9100, true, true),
       R"({"name":"F","purpose":"front_receipt","default_for_unmatched":true,
           "connection_type":"network","paper_width_mm":80,"host":"h","port":9100})"},
      {"bluetooth", bluetooth,
       R"({"name":"Bar BT","purpose":"bar","default_for_unmatched":false,
           "connection_type":"bluetooth","paper_width_mm":58,"bluetooth_device_id":"AA:BB"})"},
      {"usb", bindingUsbPrinter("usb_1", " usb://counter "),
       R"({"name":"Counter USB","purpose":"front_receipt","default_for_unmatched":false,
           "connection_type":"usb","paper_width_mm":80,"usb_device_id":"usb://counter"})"},
  };
  // Comparing the dumped text makes key order count, and also that ids and ports are numbers and
  // not strings.
  for (const Case& c : cases)
    EXPECT_EQ(posPrinterBindingPayload(c.profile, listed).dump(),
              ordered_json::parse(c.json).dump())
        << c.name;
}

// Only type and endpoint decide. The first answer has no name at all and still matches, because "
// NETWORK ", " printer.local " and the text "9100" are normalised before the comparison.
TEST(PrinterBindingPayload, AnAnswerMatchesASentBindingByTypeAndEndpoint) {
  const auto sent = ordered_json::parse(
      R"({"name":"K","connection_type":"network","host":"Printer.Local","port":9100})");
  struct Case {
    const char* name;
    const char* answer;
    bool same;
  } cases[] = {
      {"case, blanks and port as text",
       R"({"connection_type":" NETWORK ","host":" printer.local ","port":"9100"})", true},
      {"other port", R"({"connection_type":"network","host":"printer.local","port":9101})", false},
      {"other type", R"({"connection_type":"usb","host":"printer.local","port":9100})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posSamePrinterBinding(ordered_json::parse(c.answer), sent), c.same) << c.name;
  // An unknown connection type matches nothing, not even an identical object, so such an entry can
  // never confirm a sent binding.
  const auto odd = ordered_json::parse(R"({"connection_type":"serial","host":"a"})");
  EXPECT_FALSE(posSamePrinterBinding(odd, odd));
  // Device ids are compared like hosts, without regard to case or outer blanks: " AA " matches
  // "aa".
  const auto bt =
      ordered_json::parse(R"({"connection_type":"bluetooth","bluetooth_device_id":"aa"})");
  EXPECT_TRUE(posSamePrinterBinding(
      ordered_json::parse(R"({"connection_type":"bluetooth","bluetooth_device_id":" AA "})"), bt));

  // The answer counts as complete when each sent binding has a match in its "items" list.
  EXPECT_TRUE(posCloudContainsEveryBinding(
      ordered_json::parse(
          R"({"items":[{"connection_type":"network","host":"printer.local","port":9100}]})"),
      {sent}));
  EXPECT_FALSE(posCloudContainsEveryBinding(ordered_json::parse(R"({"items":"no"})"), {sent}));
  EXPECT_FALSE(posCloudContainsEveryBinding(ordered_json::parse(R"({"items":[]})"), {sent}));
  // A bare array is refused even when no binding is asked for: the answer must be an object with a
  // list of items.
  EXPECT_FALSE(posCloudContainsEveryBinding(ordered_json::parse(R"([])"), {}));
}

// The forms go through two steps: blank disabled ones are dropped, then the default mark is
// settled. The order of the remaining printers is not changed.
TEST(PrinterProfilesForSave, KeepsPrintersWithAnEndpointAndMarksOneDefault) {
  using P = POSPrinterPurpose;
  const Profile kitchen = printerProfile("k", "K", P::kitchen, "10.0.0.1");
  const Profile kitchenDefault = printerProfile("k", "K", P::kitchen, "10.0.0.1", 9100, true, true);
  const Profile bar = printerProfile("b", "B", P::bar, "10.0.0.2");
  const Profile front = printerProfile("f", "F", P::frontReceipt, "10.0.0.3");
  const Profile frontDefault =
      printerProfile("f", "F", P::frontReceipt, "10.0.0.3", 9100, true, true);
  const Profile barDefault = printerProfile("b", "B", P::bar, "10.0.0.2", 9100, true, true);
  // Disabled but with a host, unlike blankOff below, which has neither. That difference decides
  // which of them is kept.
  const Profile switchedOff = printerProfile("off", "Off", P::bar, "10.0.0.4", 9100, false);
  const Profile blankOff = printerProfile("blank", "Blank", P::bar, "", 9100, false);
  // ids are the profiles expected back, in order; defaults are those marked afterwards. With a
  // marked kitchen, then bar and front, the kitchen loses its mark and the bar, as the first
  // non-kitchen printer, gets it. With a switched-off bar and a kitchen, the bar is passed over
  // and the kitchen becomes the default. A lone blank form stays, but unmarked.
  struct Case {
    const char* name;
    QList<Profile> forms;
    QStringList ids;
    QStringList defaults;
  } cases[] = {
      {"a marked kitchen printer does not count",
       {kitchenDefault, bar, front},
       {"k", "b", "f"},
       {"b"}},
      {"two marked non-kitchen printers stay", {frontDefault, barDefault}, {"f", "b"}, {"f", "b"}},
      {"only kitchen printers: the first", {kitchen}, {"k"}, {"k"}},
      {"a blank disabled form is dropped", {blankOff, front}, {"f"}, {"f"}},
      {"a lone blank disabled form stays", {blankOff}, {"blank"}, {}},
      {"a switched-off form with an endpoint is kept", {switchedOff, kitchen}, {"off", "k"}, {"k"}},
  };
  for (const Case& c : cases) {
    const QList<Profile> saved = posPrinterProfilesForSave(c.forms);
    EXPECT_EQ(bindingIds(saved), c.ids) << c.name;
    QStringList defaults;
    for (const Profile& p : saved)
      if (p.defaultForUnmatched) defaults.append(p.id);
    EXPECT_EQ(defaults, c.defaults) << c.name;
  }
  // Switched off stays off: it is stored disabled and never sent.
  const QList<Profile> saved = posPrinterProfilesForSave({switchedOff});
  ASSERT_EQ(saved.size(), 1);
  EXPECT_FALSE(saved[0].enabled);
}

// Follows one save from end to end: which printers are sent and under which ids, what the service
// holds afterwards, and that the merged answer is what the terminal stores.
TEST(PrinterBindingSave, ASaveEndsSyncedWithTheAnswerMergedAndOnlyListedIdsSent) {
  BindingTerminal t;
  t.allowPrinterUpdates();
  // Printer 15 is known under an old name and belongs to terminal 7, so a successful save must
  // both rename it and change its owner.
  t.home.service.setPrinters(1, R"([{"id":15,"status":"active","name":"Old kitchen",
      "connection_type":"network","host":"10.0.0.5","port":9100,"owner_terminal_id":7}])");
  // One profile for each way an id can go: a local id, a listed number, a number that is not
  // listed, and a disabled printer.
  const auto settings = t.settingsOf({
      printerProfile("custom_2", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.6", 9100, true,
                     true),
      printerProfile("15", "Kitchen", POSPrinterPurpose::kitchen, "10.0.0.5"),
      printerProfile("16", "Bar", POSPrinterPurpose::bar, "10.0.0.7"),
      printerProfile("custom_3", "Spare", POSPrinterPurpose::bar, "10.0.0.8", 9100, false),
  });
  // Drops whatever the setup sent, so the requests seen below come from the saves.
  t.home.service.clearRequests();
  const POSPrinterBindingSaveResult result = awaitTask(t.service().save(settings));
  EXPECT_EQ(result.status, POSPrinterBindingSaveStatus::synced) << result.message.toStdString();
  EXPECT_TRUE(result.message.isEmpty());

  const auto puts = t.home.service.requestsTo(kBindingsPath);
  ASSERT_EQ(puts.size(), 1);
  // The prefix names the operation. The rest of the key differs for each request, as the second
  // save below shows.
  EXPECT_TRUE(puts[0].header("Idempotency-Key").startsWith("pos-printer-bindings-save-"));
  const ordered_json items = bindingBody(puts[0])["items"];
  ASSERT_EQ(items.size(), 3u);  // the switched-off printer is not sent
  // The items follow the order of the settings: custom_2, then 15, then 16.
  EXPECT_FALSE(items[0].contains("printer_id"));
  EXPECT_EQ(items[1]["printer_id"], 15);
  EXPECT_FALSE(items[2].contains("printer_id"));  // 16 was not listed

  // The double moved every sent printer to this terminal; the terminal stored the merge.
  const ordered_json printers = ordered_json::parse(t.home.service.printersJson(1).toStdString());
  // Three and not four: the binding for 15 updated the existing printer, and the other two were
  // added.
  EXPECT_EQ(printers.size(), 3u);
  for (const auto& p : printers) EXPECT_EQ(p["owner_terminal_id"], PosServiceDouble::kTerminalId);
  EXPECT_EQ(printers[0]["name"], "Kitchen");
  const NetworkESCPOSPrinterSettings stored = t.stored();
  // The result carries the same profiles that were written, so a caller can show them without
  // loading again.
  EXPECT_EQ(stored.profiles, result.settings.profiles);
  ASSERT_TRUE(stored.profileById("15").has_value());
  EXPECT_EQ(stored.profileById("15")->name, "Kitchen");

  // Each press is a new request with a new key; the double takes the same bindings again.
  const POSPrinterBindingSaveResult again =
      awaitTask(t.service().save(t.settingsOf(stored.profiles)));
  EXPECT_EQ(again.status, POSPrinterBindingSaveStatus::synced);
  const auto both = t.home.service.requestsTo(kBindingsPath);
  // The request list was not cleared in between, so it holds both saves, the first one at index 0.
  ASSERT_EQ(both.size(), 2);
  EXPECT_NE(both[0].header("Idempotency-Key"), both[1].header("Idempotency-Key"));
}

// No failure here costs the user the printers just entered: they are stored locally first, and the
// status says why the service does not have them.
TEST(PrinterBindingSave, EachFailureKeepsTheLocalProfilesAndReadsAsItsStatus) {
  using S = POSPrinterBindingSaveStatus;
  using Setup = pos::test::TestFunction<void(BindingTerminal&)>;
  // Used for two cases: an answer that leaves out a sent binding and one whose items are not a
  // list both read as unconfirmed.
  const QString missing =
      QStringLiteral("The server response did not contain every saved printer binding.");
  const Setup allowed = [](BindingTerminal& t) { t.allowPrinterUpdates(); };
  // Returns a setup that allows the update but has the double distort its answer, so the request
  // goes out and only the check of the response can fail.
  const auto spoiled = [](PosDoubleBindingFault fault) -> Setup {
    return [fault](BindingTerminal& t) {
      t.allowPrinterUpdates();
      t.home.service.scriptPrinterBindingFault(fault);
    };
  };
  // Only the read of the printer list fails. The save is expected to go on and end synced, since
  // the list serves just to decide which ids may be sent.
  const Setup readFails = [](BindingTerminal& t) {
    t.allowPrinterUpdates();
    t.home.service.scriptFault("GET", kBindingPrintersPath,
                               PosDoubleFault::answer(500, "text/plain", "x"));
  };
  const QList<Profile> front = {
      printerProfile("custom_1", "F", POSPrinterPurpose::frontReceipt, "10.0.0.6")};
  // With its one printer disabled there is nothing to send, and the save ends with the same status
  // as when signed out.
  const QList<Profile> frontOff = {
      printerProfile("custom_1", "F", POSPrinterPurpose::frontReceipt, "10.0.0.6", 9100, false)};
  // The id is a number, but this profile is used where the list cannot be read. No number is known
  // to be listed then, so it must be sent without printer_id.
  const QList<Profile> listedKitchen = {
      printerProfile("901", "K", POSPrinterPurpose::kitchen, "127.0.0.1")};
  // canUpdate is the permission the terminal knows of, while setup decides what the service
  // allows. The two differ on purpose: with canUpdate false nothing is sent, whereas an empty
  // setup lets the request go out and be refused. puts is the expected number of requests to the
  // bindings path.
  struct Case {
    const char* name;
    Setup setup;
    bool canUpdate;
    bool signedIn;
    QList<Profile> profiles;
    S status;
    QString message;
    int puts;
  } cases[] = {
      {"signed out", {}, true, false, front, S::localOnlyUnauthenticated, "", 0},
      {"nothing printable", allowed, true, true, frontOff, S::localOnlyUnauthenticated, "", 0},
      {"no permission on the terminal", allowed, false, true, front, S::localOnlyPermissionDenied,
       "", 0},
      {"the service refuses",
       {},
       true,
       true,
       front,
       S::localOnlyRemoteFailed,
       "PERMISSION_DENIED: This staff role is missing the required permission. Ask the manager "
       "to adjust the role.",
       1},
      {"a sent binding missing", spoiled(PosDoubleBindingFault::dropSentBinding), true, true, front,
       S::localOnlyRemoteFailed, missing, 1},
      {"items not a list", spoiled(PosDoubleBindingFault::itemsNotList), true, true, front,
       S::localOnlyRemoteFailed, missing, 1},
      {"another restaurant", spoiled(PosDoubleBindingFault::otherRestaurant), true, true, front,
       S::localOnlyRemoteFailed, "Printer response belongs to a different restaurant.", 1},
      {"the printers read fails, the save goes on without ids", readFails, true, true,
       listedKitchen, S::synced, "", 1},
  };
  for (const Case& c : cases) {
    BindingTerminal t;
    // An empty Setup cannot be called, hence the test before it.
    if (c.setup) c.setup(t);
    const auto settings = t.settingsOf(c.profiles);
    t.home.service.clearRequests();
    // Being signed out is modelled by a null client; restaurant and preferences stay the same.
    POSPrinterBindingService service =
        c.signedIn ? t.service(c.canUpdate)
                   : POSPrinterBindingService(1, c.canUpdate, nullptr, t.home.prefs);
    const POSPrinterBindingSaveResult result = awaitTask(service.save(settings));
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.message.toStdString(), c.message.toStdString()) << c.name;
    const auto puts = t.home.service.requestsTo(kBindingsPath);
    EXPECT_EQ(puts.size(), c.puts) << c.name;
    if (!puts.isEmpty()) {
      // Holds for each case that sends: the ids are either local ones or a number that could not
      // be looked up.
      EXPECT_FALSE(bindingBody(puts[0])["items"][0].contains("printer_id")) << c.name;
    }
    // A save that is stopped on the terminal must not even read the printer list.
    if (c.puts == 0) {
      EXPECT_TRUE(t.home.service.requests().isEmpty()) << c.name;
    }
    if (c.status != S::synced) {
      EXPECT_EQ(bindingIds(t.stored().profiles), bindingIds(c.profiles)) << c.name;
    }
    // Also holds for the synced case: whatever the outcome, the returned settings are the stored
    // ones.
    EXPECT_EQ(t.stored().profiles, result.settings.profiles) << c.name;
  }
}

// Unlike the failures above, a mismatch of restaurant throws and stores nothing, since writing
// these printers would put them under the wrong restaurant.
TEST(PrinterBindingSave, SettingsOfAnotherRestaurantOrARefusedWriteStoreNothing) {
  BindingTerminal t;
  t.allowPrinterUpdates();
  auto settings =
      t.settingsOf({printerProfile("custom_1", "F", POSPrinterPurpose::frontReceipt, "h")});
  // The settings now claim restaurant 2, while the service works for restaurant 1.
  settings.scope->restaurantId = 2;
  t.home.service.clearRequests();
  try {
    awaitTask(t.service().save(settings));
    // Reached only if save() returned normally; without it the test would pass when no exception
    // comes.
    ADD_FAILURE() << "another restaurant's settings were saved";
  } catch (const POSPrinterSettingsPersistenceException& e) {
    EXPECT_EQ(e.message(), "Restaurant changed. Reopen printer settings before changing bindings.");
  }
  // The mismatch is found before the first request, so the service never hears of it.
  EXPECT_TRUE(t.home.service.requests().isEmpty());
  EXPECT_NE(bindingIds(t.stored().profiles), QStringList{"custom_1"});
}

// Of the five entries two remain. Printer id 0, an entry without an owner and a plain string are
// skipped one by one, without failing the whole list.
TEST(PrinterBindingIssues, OnlyIssuesWithAPrinterAndAnOwnerAreListed) {
  BindingTerminal t;
  t.home.service.setPrinterBindingIssues(1, R"([
      {"printer_id":"31","printer_name":" Bar ","connection_type":" Network ","host":"10.0.0.9",
       "port":"9100","owner_terminal_id":8,"owner_terminal_name":" Terrace ",
       "owner_terminal_online":"true","pending_print_job_count":2.7},
      {"printer_id":0,"owner_terminal_id":8},
      {"printer_id":32},
      "not an object",
      {"printer_id":33,"owner_terminal_id":9,"owner_terminal_online":true}])");
  const QList<POSPrinterBindingIssue> issues = awaitTask(t.service().loadIssues());
  ASSERT_EQ(issues.size(), 2);
  // Ids and ports may arrive as text: "31" and "9100" are read as numbers.
  EXPECT_EQ(issues[0].printerId, 31);
  EXPECT_EQ(issues[0].printerName, "Bar");
  // Trimmed, but the case stays as it came.
  EXPECT_EQ(issues[0].connectionType, "Network");
  EXPECT_EQ(issues[0].port, 9100);
  EXPECT_EQ(issues[0].ownerTerminalName, "Terrace");
  EXPECT_FALSE(issues[0].ownerTerminalOnline);  // the text "true" is not true
  // The count 2.7 is cut to 2, not rounded.
  EXPECT_EQ(issues[0].pendingPrintJobCount, 2);
  EXPECT_TRUE(issues[1].ownerTerminalOnline);
  // With restaurant 0 and no client the answer is an empty list and not an exception, so
  // signed-out callers need no special case.
  EXPECT_TRUE(
      awaitTask(POSPrinterBindingService(0, true, nullptr, t.home.prefs).loadIssues()).isEmpty());
}

// The issue is loaded from the service and passed on as it is, so its owner id, 8, is the one the
// takeover then states as expected.
TEST(PrinterTakeOver, MovesThePrinterHereAndMergesTheAnswer) {
  BindingTerminal t;
  t.allowPrinterUpdates();
  t.home.service.setPrinterBindingIssues(1, R"([{"printer_id":31,"printer_name":"Bar",
      "connection_type":"network","host":"10.0.0.9","port":9100,"owner_terminal_id":8,
      "owner_terminal_name":"Terrace","owner_terminal_online":false}])");
  // Stores a local printer first, so that the merge has something to work on besides the printer
  // taken over.
  awaitTask(
      t.settingsOf({printerProfile("custom_1", "F", POSPrinterPurpose::frontReceipt, "10.0.0.6")})
          .save(t.home.prefs));
  const QList<POSPrinterBindingIssue> issues = awaitTask(t.service().loadIssues());
  ASSERT_EQ(issues.size(), 1);
  t.home.service.clearRequests();
  const NetworkESCPOSPrinterSettings merged = awaitTask(t.service().takeOver(issues[0]));
  const auto posts =
      t.home.service.requestsTo("/v2/pos/restaurants/1/printers/31/binding-takeovers");
  ASSERT_EQ(posts.size(), 1);
  // The body names the owner the user saw. The service can then refuse when the printer has moved
  // on since, as the next test shows.
  EXPECT_EQ(bindingBody(posts[0]), ordered_json::parse(R"({"expected_owner_terminal_id":8})"));
  // The key's prefix contains the printer id, so takeovers of different printers never share a
  // key.
  EXPECT_TRUE(posts[0].header("Idempotency-Key").startsWith("pos-printer-binding-takeover-31-"));
  ASSERT_TRUE(merged.profileById("31").has_value());
  // takeOver() writes the merged settings itself; the caller does not have to save them.
  EXPECT_EQ(t.stored().profiles, merged.profiles);
  // After the move the printer is no longer bound elsewhere, so its issue is gone from a fresh
  // load.
  EXPECT_TRUE(awaitTask(t.service().loadIssues()).isEmpty());
  const ordered_json printers = ordered_json::parse(t.home.service.printersJson(1).toStdString());
  EXPECT_EQ(printers.back()["id"], 31);
  EXPECT_EQ(printers.back()["owner_terminal_id"], PosServiceDouble::kTerminalId);
}

// Two refusals come from the terminal itself, in the language of the service object, and one from
// the service. In none of them may the stored printers change.
TEST(PrinterTakeOver, RefusalsNameTheirReasonAndStoreNothingNew) {
  POSPrinterBindingIssue issue;
  issue.printerId = 31;
  issue.printerName = QStringLiteral("Bar");
  issue.ownerTerminalId = 9;  // the double says 8
  // posts is the number of requests in all. It is 0 where the terminal refuses by itself and 1
  // where only the service can know that the owner is another one.
  struct Case {
    const char* name;
    bool signedIn;
    bool canUpdate;
    QString lang;
    QString text;
    int posts;
  } cases[] = {
      {"signed out", false, true, "en", "Printer takeover is unavailable while signed out.", 0},
      {"no permission", true, false, "es", "Este empleado no puede modificar impresoras.", 0},
      {"no permission, Chinese", true, false, "zh", "当前员工没有打印机设置权限。", 0},
      {"owner changed", true, true, "en",
       "PRINTER_BINDING_OWNER_CHANGED: The printer is bound to another terminal now. Refresh and "
       "retry.",
       1},
  };
  for (const Case& c : cases) {
    BindingTerminal t;
    t.allowPrinterUpdates();
    t.home.service.setPrinterBindingIssues(
        1, R"([{"printer_id":31,"printer_name":"Bar","owner_terminal_id":8}])");
    const auto before =
        t.settingsOf({printerProfile("custom_1", "F", POSPrinterPurpose::bar, "h")});
    // Written before the attempt, so that the check at the end has a known state to compare with.
    awaitTask(before.save(t.home.prefs));
    t.home.service.clearRequests();
    // Signed out means both restaurant 0 and a null client here.
    const POSPrinterBindingService service(c.signedIn ? 1 : 0, c.canUpdate,
                                           c.signedIn ? t.client() : nullptr, t.home.prefs, c.lang);
    QString text;
    try {
      awaitTask(service.takeOver(issue));
    } catch (...) {
      // The exception type is left open: the text is made from whatever was thrown. If nothing is
      // thrown, text stays empty and the comparison below fails.
      text = posPrinterFailureText(std::current_exception());
    }
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(t.home.service.requests().size(), c.posts) << c.name;
    EXPECT_EQ(bindingIds(t.stored().profiles), QStringList{"custom_1"}) << c.name;
  }
}

// The message is chosen by phrases found in the detail, whatever its case. Connection failures get
// the network hint, permission and storage phrases get their own text, and anything else is shown
// trimmed behind a general prefix.
TEST(PrinterOperationText, FailuresReadAsTheirPhraseDecides) {
  const Profile lan = printerProfile("p", "P", POSPrinterPurpose::bar, " 192.168.1.50 ", 0);
  // A USB profile has no network address, so its message names no endpoint although a profile is
  // passed.
  const Profile usb = bindingUsbPrinter("u", "dev");
  const QString hint = QStringLiteral(
      "Check that the tablet and printer are on the same LAN, the printer IP and port are correct, "
      "port 9100 is common; disable router AP isolation and confirm the printer supports raw "
      "ESC/POS over network.");
  // profile may be null, as in a search where no printer is chosen yet; the message then leaves
  // out the endpoint. "timed out" and "timeout" lead to the same hint.
  struct Case {
    const char* name;
    QString lang;
    QString detail;
    const Profile* profile;
    QString text;
  } cases[] = {
      {"time-out with an endpoint", "en", "Connection timed out", &lan,
       "Printer operation failed 192.168.1.50:9100\uFF1A" + hint},
      {"time-out in a search", "en", "connect timeout", nullptr,
       "Printer operation failed\uFF1A" + hint},
      {"refused, usb profile", "en", "Connection refused", &usb,
       "Printer operation failed\uFF1A" + hint},
      {"nearby devices, any case", "en", "Allow NEARBY DEVICES", &lan,
       posT(u"en", u"printer.bluetooth_permission_required")},
      {"local network", "es", "local_network_permission denied", nullptr,
       "Se necesita permiso de dispositivos cercanos o red local para buscar y conectar "
       "impresoras. Permítelo y vuelve a buscar."},
      {"storage", "zh", "The device rejected the local printer settings write.", nullptr,
       "本机未能持久保存打印机设置，请检查设备存储空间后重试。"},
      {"anything else, trimmed", "zh", "  USB_PRINT_FAILED Paper Out ", nullptr,
       "打印机操作失败\uFF1AUSB_PRINT_FAILED Paper Out"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posPrinterOperationErrorMessage(c.lang, c.detail, c.profile), c.text) << c.name;
}

TEST(PrinterOperationText, SaveStatusesAndSourceLabels) {
  // The blanks around the message check that it is trimmed before it is put behind the prefix.
  POSPrinterBindingSaveResult failed;
  failed.status = POSPrinterBindingSaveStatus::localOnlyRemoteFailed;
  failed.message = QStringLiteral(" VALIDATION_ERROR: bad ");
  const auto en = posPrinterBindingSaveStatusMessage("en", failed);
  EXPECT_EQ(en.message, "Saved locally, but cloud printer sync failed: VALIDATION_ERROR: bad");
  EXPECT_TRUE(en.isError);
  EXPECT_EQ(en.color, 0xFFB91C1Cu);
  EXPECT_EQ(posPrinterBindingSaveStatusMessage("zh", failed).message,
            "已保存在本机，但门店打印机记录同步失败\uFF1AVALIDATION_ERROR: bad");
  // Without a reason the sentence ends after the status, with no colon left hanging.
  failed.message.clear();
  EXPECT_EQ(posPrinterBindingSaveStatusMessage("es", failed).message,
            "Guardada localmente, pero falló la sincronización");
  // A refused permission is an error too, but has a different colour from a failed sync, so the
  // two can be told apart on screen.
  POSPrinterBindingSaveResult denied;
  denied.status = POSPrinterBindingSaveStatus::localOnlyPermissionDenied;
  const auto amber = posPrinterBindingSaveStatusMessage("en", denied);
  EXPECT_TRUE(amber.isError);
  EXPECT_EQ(amber.color, 0xFFB45309u);

  // A source is a comma-separated list of marks, and the label depends on which of them occur
  // together. Blanks, repeats and empty parts do not count: " saved_config ,saved_config," reads
  // like a single saved_config. Next to service_discovery, tcp_scan is enough for the port to be
  // called reachable.
  struct Case {
    const char* source;
    const char* label;
  } cases[] = {
      {"saved_config, tcp_9100", "Saved address, confirmed reachable by LAN scan"},
      {" saved_config ,saved_config,", "Saved address is reachable"},
      {"service_discovery,tcp_scan", "Service discovery + port 9100 reachable"},
      {"service_discovery", "Found by local service discovery"},
      {"tcp_9100", "Port 9100 reachable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posPrinterDiscoverySourceLabel("en", c.source), c.label) << c.source;
}

}  // namespace
}  // namespace pos::test
