// Printer profiles and the settings of one terminal scope: decoding, normalisation, the
// lookups, and storing them under the scope's key or the device-wide keys of a real
// preferences file.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::kBase;
using test::PrinterHome;
using test::profileIds;
using Profile = NetworkESCPOSPrinterProfile;
using Settings = NetworkESCPOSPrinterSettings;

// The defaults give a network profile that can print as soon as the host is not blank. The port is
// a qint64 so that a case can pass 70000 without it being cut on the way in. Purpose, connection
// type and paper width keep Profile's own defaults and are changed on the returned copy.
Profile network(const char* id, const char* host, qint64 port = 9100, bool enabled = true) {
  Profile p;
  p.id = QString::fromUtf8(id);
  p.name = QStringLiteral("Printer ") + p.id;
  p.host = QString::fromUtf8(host);
  p.port = port;
  p.enabled = enabled;
  return p;
}

Profile fromJson(const char* json) { return Profile::fromJson(ordered_json::parse(json)); }

// These readers do not fail on a value they don't know but fall back: "printer" becomes backup,
// "serial" becomes network. Case and surrounding spaces are ignored, so " Front_Receipt " still
// matches.
TEST(PrinterProfile, EnumerationsReadTheirWireValuesLeniently) {
  EXPECT_EQ(posPrinterPurposeFromValue(" Front_Receipt "), POSPrinterPurpose::frontReceipt);
  EXPECT_EQ(posPrinterPurposeFromValue("KITCHEN"), POSPrinterPurpose::kitchen);
  EXPECT_EQ(posPrinterPurposeFromValue("printer"), POSPrinterPurpose::backup);
  EXPECT_EQ(posPrinterConnectionTypeFromValue("USB"), POSPrinterConnectionType::usb);
  EXPECT_EQ(posPrinterConnectionTypeFromValue(" bluetooth"), POSPrinterConnectionType::bluetooth);
  EXPECT_EQ(posPrinterConnectionTypeFromValue("serial"), POSPrinterConnectionType::network);
  struct Width {
    const char* json;
    POSPrinterPaperWidth width;
  };
  // A fraction is dropped, so 58.9 still reads as 58 mm, while 72 matches neither width and falls
  // to 80 mm, as null does. Text may carry spaces and an "mm" suffix in either case.
  for (const Width& c :
       {Width{"58", POSPrinterPaperWidth::mm58}, Width{"58.9", POSPrinterPaperWidth::mm58},
        Width{"80", POSPrinterPaperWidth::mm80}, Width{"72", POSPrinterPaperWidth::mm80},
        Width{"\"58\"", POSPrinterPaperWidth::mm58},
        Width{"\" 58MM \"", POSPrinterPaperWidth::mm58},
        Width{"\"80mm\"", POSPrinterPaperWidth::mm80}, Width{"null", POSPrinterPaperWidth::mm80}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(posPrinterPaperWidthFromValue(ordered_json::parse(c.json)), c.width);
  }
  // Two keys can hold the width. A null paper_width_mm counts as absent, so paper_width decides
  // and gives 58 mm; when both have a value paper_width_mm wins, so 80 beats 58.
  EXPECT_EQ(posPrinterPaperWidthOf(ordered_json::object()), POSPrinterPaperWidth::mm80);
  EXPECT_EQ(posPrinterPaperWidthOf(
                ordered_json::parse(R"({"paper_width_mm":null,"paper_width":"58mm"})")),
            POSPrinterPaperWidth::mm58);
  EXPECT_EQ(
      posPrinterPaperWidthOf(ordered_json::parse(R"({"paper_width_mm":80,"paper_width":58})")),
      POSPrinterPaperWidth::mm80);
}

TEST(PrinterProfile, JsonFormReadsLenientlyAndWritesThirteenKeysInOrder) {
  // Nearly every field here has an odd type or padding: the number 12 becomes the id "12", a blank
  // name becomes "Printer", and the port is parsed from text. The width arrives under the
  // alternative key paper_width.
  const Profile p = fromJson(R"({"id":12,"name":"  ","purpose":"bar","enabled":"true",
      "connection_type":" USB ","host":" 10.0.0.5 ","port":"9101","usb_device_id":" VID:1 ",
      "default_for_unmatched":true,"paper_width":58,"bluetooth_address":null})");
  EXPECT_EQ(p.id, "12");
  EXPECT_EQ(p.name, "Printer");
  EXPECT_EQ(p.purpose, POSPrinterPurpose::bar);
  EXPECT_FALSE(p.enabled);  // only the literal true
  EXPECT_EQ(p.connectionType, POSPrinterConnectionType::usb);
  EXPECT_EQ(p.host, "10.0.0.5");
  EXPECT_EQ(p.port, 9101);
  EXPECT_EQ(p.usbDeviceId, "VID:1");
  EXPECT_TRUE(p.defaultForUnmatched);
  EXPECT_EQ(p.paperWidth, POSPrinterPaperWidth::mm58);
  // Text that is no number falls back to 9100, and a fractional port is not rounded up to 9101.
  EXPECT_EQ(fromJson(R"({"port":"abc"})").port, 9100);
  EXPECT_EQ(fromJson(R"({"port":9100.7})").port, 9100);
  EXPECT_EQ(fromJson(R"({})").id, "");  // normalising the list gives it an id

  // ordered_json keeps the order in which toJson() inserted the keys, so walking it shows the
  // written order. The default nlohmann::json would sort the keys by name.
  const ordered_json json = p.toJson();
  QStringList keys;
  for (auto it = json.begin(); it != json.end(); ++it)
    keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys,
            QStringList({"id", "name", "purpose", "enabled", "connection_type", "host", "port",
                         "bluetooth_address", "bluetooth_device_name", "usb_device_id",
                         "usb_device_name", "default_for_unmatched", "paper_width_mm"}));
  // The width was read from paper_width but is written back as paper_width_mm, so the round trip
  // below also passes from one spelling to the other.
  EXPECT_EQ(json["paper_width_mm"], 58);
  EXPECT_EQ(json["connection_type"], "usb");
  EXPECT_EQ(Profile::fromJson(json), p);
}

// hasEndpoint() asks just for the address that fits the connection type. canPrint() also needs the
// profile to be enabled and, for a network printer, a port from 1 to 65535. Disabled profiles and
// bad ports therefore have an endpoint but cannot print.
TEST(PrinterProfile, CanPrintNeedsTheWholeEndpoint) {
  struct Case {
    const char* name;
    Profile profile;
    bool canPrint;
    bool hasEndpoint;
  };
  // The profile is taken by value, so a change made for one case does not reach base or the cases
  // after it.
  auto with = [](Profile p, auto change) {
    change(p);
    return p;
  };
  const Profile base = network("a", "10.0.0.5");
  const std::vector<Case> cases = {
      {"network", base, true, true},
      {"disabled", network("a", "10.0.0.5", 9100, false), false, true},
      {"blank host", network("a", "  "), false, false},
      {"port 0", network("a", "10.0.0.5", 0), false, true},
      {"port 65535", network("a", "10.0.0.5", 65535), true, true},
      {"port 70000", network("a", "10.0.0.5", 70000), false, true},
      {"bluetooth",
       with(base,
            [](Profile& p) {
              p.connectionType = POSPrinterConnectionType::bluetooth;
              p.bluetoothAddress = "AA:BB";
            }),
       true, true},
      {"bluetooth without address",
       with(base, [](Profile& p) { p.connectionType = POSPrinterConnectionType::bluetooth; }),
       false, false},
      {"usb ignores the port",
       with(base,
            [](Profile& p) {
              p.connectionType = POSPrinterConnectionType::usb;
              p.usbDeviceId = "usb-1";
              // The same port stops the network profile above; for usb it has no bearing.
              p.port = 70000;
            }),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.profile.canPrint(), c.canPrint);
    EXPECT_EQ(c.profile.hasEndpoint(), c.hasEndpoint);
  }
  // A port is never cut to 16 bits on its way through the stored form.
  const Profile wide = Profile::fromJson(network("a", "10.0.0.5", 70000).toJson());
  // Cut to 16 bits, 70000 would become 4464, which is a valid port, and the profile would turn
  // printable with the wrong endpoint.
  EXPECT_EQ(wide.port, 70000);
  EXPECT_EQ(wide.endpointKey(), "network:10.0.0.5:70000");
  // Normalising turns port 0 into 9100 but does not rescue a port that is too high, so this
  // profile stays unprintable.
  EXPECT_FALSE(Settings::normalizeProfiles({wide})[0].canPrint());
}

TEST(PrinterSettings, NormalisingKeepsOneDefaultAndTheFirstOfEachId) {
  // The padded id is trimmed to "kitchen" before ids are compared, which makes the third profile
  // below a duplicate although the raw strings differ.
  Profile kitchen = network(" kitchen ", "10.0.0.1");
  kitchen.name = "  ";
  kitchen.port = 0;
  Profile bar = network("bar", "10.0.0.2", 9100, false);
  bar.defaultForUnmatched = true;
  Profile again = network("kitchen", "10.0.0.9");
  // Two profiles are now marked as default. This one is dropped as a duplicate and its mark goes
  // with it, so bar's mark is the one that remains.
  again.defaultForUnmatched = true;
  const QList<Profile> normal = Settings::normalizeProfiles({kitchen, bar, again});
  ASSERT_EQ(profileIds(normal), QStringList({"kitchen", "bar"}));
  EXPECT_EQ(normal[0].name, "Printer");
  EXPECT_EQ(normal[0].port, 9100);
  EXPECT_FALSE(normal[0].defaultForUnmatched);
  EXPECT_TRUE(normal[1].defaultForUnmatched);  // kept though it cannot print
  // The lookup takes the first printable profile instead.
  const Settings settings = test::settingsOf(normal);
  // bar holds the mark but is disabled, so it is passed over. kitchen qualifies because
  // normalising has already replaced its port 0 with 9100.
  EXPECT_EQ(settings.defaultProfile()->id, "kitchen");
  EXPECT_TRUE(settings.enabled());

  // Without a marked default the first printable profile gets it, else the first profile.
  EXPECT_EQ(profileIds(Settings::normalizeProfiles({network("x", ""), network("y", "10.0.0.3")})),
            QStringList({"x", "y"}));
  // x comes first but has no host, so the mark goes to y. In the next check neither profile can
  // print and the mark falls to x at index 0.
  EXPECT_TRUE(Settings::normalizeProfiles({network("x", ""), network("y", "10.0.0.3")})[1]
                  .defaultForUnmatched);
  EXPECT_TRUE(Settings::normalizeProfiles({network("x", "", 9100, false), network("y", "")})[0]
                  .defaultForUnmatched);
  EXPECT_TRUE(Settings::normalizeProfiles({}).isEmpty());
  // x gets the mark as the last resort, yet the lookup still returns nothing, because a marked
  // profile must also be able to print.
  EXPECT_FALSE(test::settingsOf(Settings::normalizeProfiles({network("x", "")})).defaultProfile());
}

TEST(PrinterSettings, AProfileWithoutAnIdGetsAStableDistinctOne) {
  // The pattern is anchored so that the whole id has to match; "printer_12x" would otherwise pass
  // on its first part.
  const QRegularExpression generated(QRegularExpression::anchoredPattern("printer_[0-9]+"));
  Profile first = network("", "10.0.0.5");
  // An id derived from the endpoint alone would come out the same for both, so a clash has to be
  // resolved. The set of four distinct ids below proves that it is.
  Profile twin = network("", "10.0.0.5");  // the same endpoint, also without an id
  Profile loose = network("  ", "");
  // This id has the form of a generated one, so generated ids must also keep clear of the ids the
  // list already contains.
  Profile named = network("printer_1", "10.0.0.6");
  const QList<Profile> once = Settings::normalizeProfiles({first, twin, loose, named});
  ASSERT_EQ(once.size(), 4);
  // The last profile is left out because it brought its own id.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(generated.match(once[i].id).hasMatch()) << once[i].id.toStdString();
  const QStringList onceIds = profileIds(once);
  EXPECT_EQ(QSet<QString>(onceIds.begin(), onceIds.end()).size(), 4);
  // The same list gives the same ids, so routing and health keep their keys.
  EXPECT_EQ(profileIds(Settings::normalizeProfiles({first, twin, loose, named})), profileIds(once));
  // The endpoint decides, not the place or the name; without one the place and name do.
  Profile renamed = first;
  renamed.name = "Renamed";
  // The renamed profile sits at index 1 instead of 0 and still gets the same id, since its
  // endpoint is unchanged. The loose one has no endpoint, so moving it from index 2 to index 1
  // changes its id.
  EXPECT_EQ(Settings::normalizeProfiles({loose, renamed})[1].id, once[0].id);
  EXPECT_NE(Settings::normalizeProfiles({first, loose})[1].id, once[2].id);
}

TEST(PrinterSettings, LookupsByPurposeAndId) {
  Profile kitchen = network("kitchen", "10.0.0.1");
  kitchen.purpose = POSPrinterPurpose::kitchen;
  Profile off = network("12", "10.0.0.2", 9100, false);
  off.purpose = POSPrinterPurpose::bar;
  const Settings settings = test::settingsOf(Settings::normalizeProfiles({kitchen, off}));
  EXPECT_EQ(settings.profileForPurpose(POSPrinterPurpose::kitchen)->id, "kitchen");
  // The one bar printer is disabled, so the lookup is empty; it does not fall back to the kitchen
  // printer, although that one can print.
  EXPECT_FALSE(settings.profileForPurpose(POSPrinterPurpose::bar));
  EXPECT_EQ(settings.profileById(" 12 ")->id, "12");  // found though it cannot print
  EXPECT_FALSE(settings.profileById("  "));
  // The id has to match as a whole: "1" does not find "12".
  EXPECT_FALSE(settings.profileById("1"));
}

// The host of p1 tells one save from another, while p2 is the same throughout. The scope is left
// unset, so saving files the settings under whatever pairing is current at that moment, unlike
// settings that came from load().
Settings twoPrinters(const char* host) {
  Settings s;
  s.profiles = {network("p1", host), network("p2", "10.1.1.1")};
  return s;
}

TEST(PrinterSettingsStorage, EachPairingKeepsItsOwnSettingsAcrossARestart) {
  PrinterHome home;
  home.pair(kBase, 12, 34);
  Settings first = twoPrinters("10.0.0.12");
  // Zero is no usable timeout. It is replaced before writing, so both the reloaded value and the
  // stored text below show 8000.
  first.timeoutMs = 0;
  home.save(first);
  home.pair(kBase, 12, 35);
  // Terminal 35 has nothing stored yet, so it gets the default profiles and not those just saved
  // for terminal 34.
  EXPECT_EQ(profileIds(home.load().profiles), profileIds(Settings::defaultProfiles()));
  home.save(twoPrinters("10.0.0.35"));
  // A base URL with a trailing slash is another pairing.
  home.pair(kBase + "/", 12, 34);
  EXPECT_EQ(profileIds(home.load().profiles), profileIds(Settings::defaultProfiles()));

  // Reopening stands for the restart: what is read from here on has to come from the preferences
  // file.
  home.reopen();
  home.pair(kBase, 12, 34);
  const Settings again = home.load();
  EXPECT_EQ(again.profiles[0].host, "10.0.0.12");
  EXPECT_EQ(again.timeoutMs, 8000);
  EXPECT_EQ(again.scope, (POSPrinterSettingsScope{kBase, 12, 34}));
  EXPECT_FALSE(again.unassignedLegacy);
  home.pair(kBase, 12, 35);
  EXPECT_EQ(home.load().profiles[0].host, "10.0.0.35");
  // Stored as the versioned document, keys in order; nothing device-wide.
  const auto stored = home.text(POSPrinterSettingsScope{kBase, 12, 34}.key());
  // This has to be an ASSERT, because the next lines dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->startsWith(R"({"version":1,"profiles":[{"id":"p1",)"));
  EXPECT_TRUE(stored->endsWith(R"(],"timeout_ms":8000,"unassigned_legacy":false})"));
  // A scoped save must leave the device-wide list unset; a stored one would make paired terminals
  // report unassigned legacy settings.
  EXPECT_FALSE(home.text("pos.printer.network.profiles_json"));
}

TEST(PrinterSettingsStorage, TheFirstSaveStoresGeneratedIds) {
  PrinterHome home;
  home.pair(kBase, 12, 34);
  const QString key = POSPrinterSettingsScope{kBase, 12, 34}.key();
  // Neither profile has an id, and the timeout is text, which is read as 5000.
  home.setText(key, R"({"version":1,"profiles":[{"name":"A","host":"10.0.0.5","enabled":true},
      {"name":"B","host":"10.0.0.6","enabled":true}],"timeout_ms":"5000"})");
  const Settings loaded = home.load();
  EXPECT_EQ(loaded.timeoutMs, 5000);
  // Nothing has been saved yet, so equal ids on a second load show that they are worked out the
  // same way on each read.
  EXPECT_EQ(profileIds(home.load().profiles), profileIds(loaded.profiles));
  home.save(loaded);
  home.reopen();
  EXPECT_EQ(profileIds(home.load().profiles), profileIds(loaded.profiles));
  // Looking for the id in the raw text proves that it was written, since a reload alone would
  // generate the same one again.
  EXPECT_TRUE(home.text(key)->contains(loaded.profiles[1].id));
}

// No pairing is made at first, so loads and saves run under the empty scope and use the
// pos.printer.network.* keys.
TEST(PrinterSettingsStorage, TheEmptyScopeUsesTheDeviceWideKeys) {
  PrinterHome home;
  EXPECT_EQ(profileIds(home.load().profiles), profileIds(Settings::defaultProfiles()));
  // The legacy single printer: enabled, a host and maybe a port.
  test::awaitTask(home.file->setBool("pos.printer.network.enabled", true));
  // The list and the port are both missing. load() then builds a single profile "front" from these
  // two keys, trims the host and takes 9100 for the port.
  home.setText("pos.printer.network.host", "  10.0.0.9 ");
  Settings legacy = home.load();
  ASSERT_EQ(legacy.profiles.size(), 1);
  EXPECT_EQ(legacy.profiles[0].id, "front");
  EXPECT_EQ(legacy.profiles[0].name, "Front receipt");
  EXPECT_EQ(legacy.profiles[0].host, "10.0.0.9");
  EXPECT_EQ(legacy.profiles[0].port, 9100);
  EXPECT_TRUE(legacy.profiles[0].canPrint());
  EXPECT_TRUE(legacy.profiles[0].defaultForUnmatched);
  EXPECT_EQ(legacy.scope, POSPrinterSettingsScope{});

  Settings saved = twoPrinters("10.0.0.7");
  saved.timeoutMs = 3000;
  // An unusual port makes the mirroring visible: besides the list, a save copies the default
  // printer's host and port into the legacy single-printer keys, so 9200 must turn up there.
  saved.profiles[0].port = 9200;
  home.save(saved);
  EXPECT_EQ(test::awaitTask(home.file->getInt("pos.printer.network.timeout_ms")), 3000);
  EXPECT_EQ(test::awaitTask(home.file->getBool("pos.printer.network.enabled")), true);
  EXPECT_EQ(home.text("pos.printer.network.host"), "10.0.0.7");
  EXPECT_EQ(test::awaitTask(home.file->getInt("pos.printer.network.port")), 9200);
  home.reopen();
  // The list and the legacy keys now exist side by side. Getting p1 and p2 back, not "front",
  // shows that the list takes precedence.
  const Settings again = home.load();
  EXPECT_EQ(profileIds(again.profiles), QStringList({"p1", "p2"}));
  EXPECT_EQ(again.timeoutMs, 3000);

  // Nothing printable: the default goes off, with an empty host and port 9100.
  home.save(test::settingsOf({network("x", "", 9100, false)}));
  EXPECT_EQ(test::awaitTask(home.file->getBool("pos.printer.network.enabled")), false);
  EXPECT_EQ(home.text("pos.printer.network.host"), "");
  EXPECT_EQ(test::awaitTask(home.file->getInt("pos.printer.network.port")), 9100);

  // A paired terminal sees that device-wide settings exist, and copies nothing.
  home.pair(kBase, 12, 34);
  const Settings scoped = home.load();
  EXPECT_TRUE(scoped.unassignedLegacy);
  EXPECT_EQ(profileIds(scoped.profiles), profileIds(Settings::defaultProfiles()));
  // Saving under the pairing does not clear the flag, because the device-wide settings are still
  // there.
  home.save(scoped);
  EXPECT_TRUE(home.load().unassignedLegacy);
}

TEST(PrinterSettingsStorage, AStoredValueThatIsNotOursIsNeverOverwritten) {
  struct Case {
    const char* stored;
    const char* error;
  };
  // The rows before the last are valid JSON of the wrong shape: the version must be the integer 1,
  // so 2 and 1.0 are both refused, and profiles must be present and an array. The last row is cut
  // off and gets the parse error instead.
  const Case cases[] = {
      {R"({"version":2,"profiles":[]})", "Printer settings cannot be read safely."},
      {R"({"version":1.0,"profiles":[]})", "Printer settings cannot be read safely."},
      {R"({"version":1,"profiles":{}})", "Printer settings cannot be read safely."},
      {R"({"version":1})", "Printer settings cannot be read safely."},
      {R"([{"id":"a"}])", "Printer settings cannot be read safely."},
      {R"("text")", "Printer settings cannot be read safely."},
      {R"({"version":1,"profiles":[)", "Stored printer settings are not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    PrinterHome home;
    home.pair(kBase, 12, 34);
    const QString key = POSPrinterSettingsScope{kBase, 12, 34}.key();
    home.setText(key, c.stored);
    EXPECT_EQ(test::failureOf(NetworkESCPOSPrinterSettings::load(home.prefs)), c.error);
    // The failed load must leave the text exactly as it was, with no repair and no reset to
    // defaults.
    EXPECT_EQ(home.text(key), c.stored);
  }
  // Elements that are not objects are skipped.
  PrinterHome home;
  home.pair(kBase, 12, 34);
  // 7 and null are skipped without failing the load, so the one object between them survives.
  home.setText(POSPrinterSettingsScope{kBase, 12, 34}.key(),
               R"({"version":1,"profiles":[7,{"id":"a"},null]})");
  EXPECT_EQ(profileIds(home.load().profiles), QStringList({"a"}));
}

TEST(PrinterSettingsStorage, RefusedOrAlteredWritesAreReported) {
  struct Case {
    const char* name;
    bool paired;
    // True makes the write itself fail. False lets it succeed but changes the stored value, so the
    // fault can be found only by reading back.
    bool refuse;
    const char* key;  // the write that fails
    const char* error;
  };
  const std::vector<Case> cases = {
      {"scoped refused", true, true, nullptr, "Printer settings could not be saved and verified."},
      {"scoped altered", true, false, nullptr, "Printer settings could not be saved and verified."},
      {"device list refused", false, true, "pos.printer.network.profiles_json",
       "The device rejected the local printer settings write."},
      {"device port refused", false, true, "pos.printer.network.port",
       "The device rejected the local printer settings write."},
      {"device list altered", false, false, "pos.printer.network.profiles_json",
       "Printer settings could not be read back after saving."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterHome home;
    if (c.paired) home.pair(kBase, 12, 34);
    // A null key in the table stands for the scope's own key, which has to be computed from the
    // pairing.
    const QString key =
        c.key ? QString::fromLatin1(c.key) : POSPrinterSettingsScope{kBase, 12, 34}.key();
    if (c.refuse) {
      home.prefs->refuse = [key](const QString& k) { return k == key; };
    } else {
      // A trailing space leaves the JSON valid and its meaning unchanged, so the save has to
      // compare the text it reads back exactly.
      home.prefs->alter = [key](const QString& k, const QString& v) {
        return k == key ? v + " " : v;
      };
    }
    EXPECT_EQ(test::failureOf(twoPrinters("10.0.0.1").save(home.prefs)), c.error);
    // Every device-wide write is attempted.
    if (!c.paired) {
      // A device-wide save makes five writes: list, timeout, enabled, host and port. A refused one
      // is not logged, which leaves 4; an altered one did go through and counts, giving 5.
      // Stopping at the first failure would give fewer.
      EXPECT_EQ(home.prefs->written.size(), c.refuse ? 4 : 5);
    }
  }
}

TEST(PrinterSettingsStorage, APairingChangeStopsLoadAndSave) {
  const POSPrinterSettingsScope scope{kBase, 12, 34};
  {
    PrinterHome home;
    home.pair(kBase, 12, 34);
    // The terminal changes right after its settings were read, so load() has to compare the
    // pairing again before it returns them. The key test keeps the hook from reacting to other
    // reads.
    home.prefs->afterRead = [&](const QString& key) {
      if (key == scope.key()) home.pair(kBase, 12, 35);
    };
    EXPECT_EQ(test::failureOf(NetworkESCPOSPrinterSettings::load(home.prefs)),
              "Restaurant or terminal changed while loading printer settings. Try again.");
  }
  {
    PrinterHome home;
    home.pair(kBase, 12, 34);
    // Loaded settings remember the scope they came from. Saving them under terminal 35 is refused
    // before a write, which is why the old scope's key is still empty afterwards.
    Settings loaded = home.load();
    home.pair(kBase, 12, 35);
    EXPECT_EQ(test::failureOf(loaded.save(home.prefs)),
              "Restaurant or terminal changed. Reopen printer settings before saving.");
    EXPECT_FALSE(home.text(scope.key()));
  }
  {
    PrinterHome home;
    home.pair(kBase, 12, 34);
    // Here the change comes after the write has gone through. The save reports a failure, yet the
    // data stay under terminal 34 and nothing is written for terminal 35.
    home.prefs->afterWrite = [&](const QString& key) {
      if (key == scope.key()) home.pair(kBase, 12, 35);
    };
    EXPECT_EQ(test::failureOf(twoPrinters("10.0.0.1").save(home.prefs)),
              "Restaurant or terminal changed while saving. Settings were retained only for the "
              "original terminal.");
    EXPECT_TRUE(home.text(scope.key()));
    EXPECT_FALSE(home.text(POSPrinterSettingsScope{kBase, 12, 35}.key()));
  }
  {
    // The caller's check runs before and after the scoped write.
    PrinterHome home;
    home.pair(kBase, 12, 34);
    QStringList seen;
    // The coroutine reaches seen and home through the lambda's captures, so check must stay alive
    // until the awaited save has finished.
    POSPrinterCurrencyTest check = [&]() -> QCoro::Task<> {
      seen.append(home.prefs->written.join(","));
      co_return;
    };
    test::awaitTask(twoPrinters("10.0.0.1").save(home.prefs, check));
    // Each entry is the write log at the time of one check. The two empty ones show two checks
    // before the write, and the third, holding the scope's key, shows one after it.
    EXPECT_EQ(seen, QStringList({"", "", scope.key()}));
  }
}

}  // namespace
}  // namespace pos
