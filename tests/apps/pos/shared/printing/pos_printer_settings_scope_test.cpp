// The terminal scope of printer settings and the configuration guard, over a real
// preferences file.
#include <gtest/gtest.h>

#include "apps/pos/shared/printing/pos_printer_values.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::kBase;
using test::PrinterHome;

// A scope key is this prefix followed by the digest in hexadecimal.
const char kScopedPrefix[] = "pos.printer.scoped.v1.";

TEST(PrinterSettingsScope, KeyHashesTheCompactArrayOfTheStoredFields) {
  struct Case {
    POSPrinterSettingsScope scope;
    const char* digest;
  };
  // The digests are written out to pin the key format. If the hashed text changed in any way,
  // settings stored under the earlier keys would no longer be found. The empty scope has a key of
  // its own too.
  const Case cases[] = {
      {{"https://api.example.com", 12, 34},
       "29f2d35ccb4aba3f27866dda0ddb814d614c8f256f01bd33702e17e382f1d0db"},
      // A trailing slash is kept: another scope.
      {{"https://api.example.com/", 12, 34},
       "09f8a4a69845564c9da2bd9b0032b9b0e4a20fb734383c2200f6cd68420e97ca"},
      {{}, "de16d7de5ea23129e02d8d2b7ce7116d3f6439782046f615c0d062c12985afbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope.baseUrl.toStdString());
    EXPECT_EQ(c.scope.key(), QString::fromLatin1(kScopedPrefix) + QString::fromLatin1(c.digest));
  }
  // Quotes and backslashes are escaped, a slash and non-ASCII text are not.
  const POSPrinterSettingsScope odd{QStringLiteral("https://café.example/\"a\\b"), 1, 2};
  // The expected text shows the exact form that is hashed: an array without spaces, the two ids as
  // bare numbers. In the address only the quote and the backslash gain a backslash.
  EXPECT_EQ(odd.key(),
            kScopedPrefix +
                QString::fromLatin1(
                    posPrinterSha256(QStringLiteral("[\"https://café.example/\\\"a\\\\b\",1,2]"))
                        .toHex()));
  // Unequal scopes may share a hash in principle, so this only shows that the terminal id takes
  // part in it.
  EXPECT_NE(qHash(POSPrinterSettingsScope{kBase, 12, 34}),
            qHash(POSPrinterSettingsScope{kBase, 12, 35}));
}

TEST(PrinterSettingsScope, CurrentReadsTheSessionValuesAfresh) {
  struct Case {
    const char* name;
    std::optional<QString> base;
    std::optional<qint64> restaurant;
    std::optional<qint64> terminal;
    std::optional<POSPrinterSettingsScope> scope;  // none: incomplete selection
  };
  // Three states are valid: nothing stored, an address alone, and an address with both ids.
  // Anything between them throws instead of being read as unpaired. A stored terminal id of 0
  // counts as missing, and a negative id is refused.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, POSPrinterSettingsScope{}},
      {"base url only", kBase, std::nullopt, std::nullopt, POSPrinterSettingsScope{kBase, 0, 0}},
      {"paired", kBase, 12, 34, POSPrinterSettingsScope{kBase, 12, 34}},
      {"restaurant without terminal", kBase, 12, 0, std::nullopt},
      {"terminal without restaurant", kBase, std::nullopt, 34, std::nullopt},
      {"ids without base url", std::nullopt, 12, 34, std::nullopt},
      {"negative id", kBase, -1, 34, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterHome home;
    // Only values that are present get written, so an absent key and a stored 0 stay different
    // inputs.
    if (c.base) home.setText(test::sessionKey("base_url"), *c.base);
    if (c.restaurant)
      test::awaitTask(home.file->setInt(test::sessionKey("restaurant_id"), *c.restaurant));
    if (c.terminal)
      test::awaitTask(home.file->setInt(test::sessionKey("terminal_id"), *c.terminal));
    if (c.scope) {
      EXPECT_EQ(test::awaitTask(POSPrinterSettingsScope::current(home.prefs)), *c.scope);
    } else {
      // The task is run twice, first for the type of the exception and then for its message.
      EXPECT_THROW(test::awaitTask(POSPrinterSettingsScope::current(home.prefs)),
                   POSPrinterSettingsPersistenceException);
      EXPECT_EQ(test::failureOf(POSPrinterSettingsScope::current(home.prefs)),
                "Terminal selection is incomplete. Reopen printer settings after selecting the "
                "restaurant.");
    }
  }
  // A value another store object wrote is seen at once.
  PrinterHome home;
  home.pair(kBase, 12, 34);
  SharedPreferencesPOSStore other(home.dir.filePath("pos_preferences.json"));
  test::awaitTask(other.setInt(test::sessionKey("terminal_id"), 35));
  // The value paired above was 34, so a copy kept in memory by home.prefs would show up here.
  EXPECT_EQ(test::awaitTask(POSPrinterSettingsScope::current(home.prefs)).terminalId, 35);
}

NativeFiscalIdentity identity(const char* generation, const char* phase) {
  return {QString::fromLatin1(generation), QString::fromLatin1(phase)};
}

TEST(PrinterConfigurationGuard, CaptureReadsTheIdentityOnce) {
  struct Case {
    const char* name;
    bool unsupported;
    std::optional<NativeFiscalIdentity> identity;
    QString generation;
  };
  const QString g = test::kGeneration;
  // Only a supported store with a confirmed identity yields a generation. The prepared identity
  // carries the same text g, yet the guard reports an empty one.
  const std::vector<Case> cases = {
      {"no fiscal core", true, std::nullopt, ""},
      {"no identity", false, std::nullopt, ""},
      {"prepared", false, NativeFiscalIdentity{g, "prepared"}, ""},
      {"confirmed", false, NativeFiscalIdentity{g, "confirmed"}, g},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterHome home;
    home.pair(kBase, 12, 34);
    home.identity->unsupported = c.unsupported;
    home.identity->identity = c.identity;
    // Counts how often the guard asks its caller whether the request is still current.
    int currencyTests = 0;
    auto guard = home.guard({kBase, 12, 34}, [&]() -> QCoro::Task<> {
      ++currencyTests;
      co_return;
    });
    EXPECT_EQ(guard->generation(), c.generation);
    EXPECT_EQ(guard->scope(), (POSPrinterSettingsScope{kBase, 12, 34}));
    // Capture tests once, then checks once (twice more).
    EXPECT_EQ(currencyTests, 3);
    // One read belongs to the capture and one to the check that ends it. The counts are compared
    // before the explicit check below, which would raise them.
    EXPECT_EQ(home.identity->reads, 2);
    EXPECT_FALSE(test::failureOf(guard->check()));
  }
}

TEST(PrinterConfigurationGuard, CheckFailsOnceThePairingOrInstallationMoved) {
  const QString g = test::kGeneration;
  struct Case {
    const char* name;
    std::optional<NativeFiscalIdentity> before;  // none: unsupported
    pos::test::TestFunction<void(PrinterHome&)> change;
    const char* error;
  };
  // The message depends on what moved. A different scope is a pairing change, compared exactly, so
  // a trailing slash is enough. If support for the identity appears or goes, the generation is
  // empty before and after, so support has to be compared by itself. The last three cases change
  // the effective generation: from g to another, from empty to g on confirmation, and from g to
  // empty.
  const std::vector<Case> cases = {
      {"another terminal", std::nullopt, [](PrinterHome& h) { h.pair(kBase, 12, 35); },
       "Printer request pairing changed"},
      {"a trailing slash", std::nullopt, [](PrinterHome& h) { h.pair(kBase + "/", 12, 34); },
       "Printer request pairing changed"},
      {"unpaired", std::nullopt, [](PrinterHome& h) { h.unpair(); },
       "Printer request pairing changed"},
      {"half a selection", std::nullopt,
       [](PrinterHome& h) { test::awaitTask(h.file->setInt(test::sessionKey("terminal_id"), 0)); },
       "Terminal selection is incomplete. Reopen printer settings after selecting the "
       "restaurant."},
      {"core appears", std::nullopt, [](PrinterHome& h) { h.identity->unsupported = false; },
       "Printer installation changed"},
      {"core goes", identity("", "prepared"),
       [](PrinterHome& h) { h.identity->unsupported = true; }, "Printer installation changed"},
      {"generation changes", NativeFiscalIdentity{g, "confirmed"},
       [](PrinterHome& h) { h.identity->identity->generation[0] = u'2'; },
       "Printer request installation changed"},
      {"prepared becomes confirmed", NativeFiscalIdentity{g, "prepared"},
       [](PrinterHome& h) { h.identity->identity->phase = "confirmed"; },
       "Printer request installation changed"},
      {"identity withdrawn", NativeFiscalIdentity{g, "confirmed"},
       [](PrinterHome& h) { h.identity->identity.reset(); },
       "Printer request installation changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterHome home;
    home.pair(kBase, 12, 34);
    // One field sets up both: no identity before the change means the store is unsupported.
    home.identity->unsupported = !c.before;
    home.identity->identity = c.before;
    // The guard must be captured before the change. Captured afterwards, it would take the changed
    // state as its reference and the check would pass.
    auto guard = home.guard({kBase, 12, 34});
    c.change(home);
    EXPECT_EQ(test::failureOf(guard->check()), QString::fromLatin1(c.error));
  }
}

TEST(PrinterConfigurationGuard, ThePairingIsComparedAgainAfterTheIdentityRead) {
  PrinterHome home;
  home.pair(kBase, 12, 34);
  auto guard = home.guard({kBase, 12, 34});
  // Set after the capture, so it first fires inside the check. The comparison before the identity
  // read still sees restaurant 12; only the one after it can notice 13. Without that second look
  // the check would pass for a pairing already replaced.
  home.identity->onRead = [&] { home.pair(kBase, 13, 34); };
  EXPECT_EQ(test::failureOf(guard->check()), "Printer request pairing changed");
}

TEST(PrinterConfigurationGuard, TheCallersOwnFailurePassesUnchanged) {
  PrinterHome home;
  home.pair(kBase, 12, 34);
  // Has to be true during the capture, which runs the callback as well and would fail before there
  // was a guard to test.
  bool current = true;
  auto guard = home.guard({kBase, 12, 34}, [&]() -> QCoro::Task<> {
    if (!current) throw PosStateError(QStringLiteral("Printer request session changed"));
    co_return;
  });
  current = false;
  EXPECT_EQ(test::failureOf(guard->check()), "Printer request session changed");
  // Another error of the identity store is no support change.
  home.identity->onRead = [] { throw PosStateError(QStringLiteral("Identity unreadable")); };
  // The callback passes again, so the failure can only come from the identity store.
  current = true;
  EXPECT_EQ(test::failureOf(guard->check()), "Identity unreadable");
  // Capturing passes the error on too. Taking it for an unsupported store would yield a guard with
  // an empty generation.
  EXPECT_EQ(test::failureOf(POSPrinterConfigurationGuard::capture({}, home.identity,
                                                                  {kBase, 12, 34}, home.prefs)),
            "Identity unreadable");
}

}  // namespace
}  // namespace pos
