// The terminal health check against the double, real printer settings and a real queue file.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/appearance/appearance_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {
namespace {

using Profile = NetworkESCPOSPrinterProfile;

// The id doubles as the name. The port is not set, so it stays at the profile's own default.
Profile printer(const char* id, POSPrinterPurpose purpose, bool enabled, const char* host,
                bool fallback = false) {
  Profile p;
  p.id = id;
  p.name = id;
  p.purpose = purpose;
  p.enabled = enabled;
  p.host = host;
  p.defaultForUnmatched = fallback;
  return p;
}

// Three parallel lists, one entry per tile in the order of the check: 0 service, 1 realtime, 2
// printing, 3 local queue, 4 version.
struct Tiles {
  QStringList values;
  QList<bool> ok;
  QStringList details;
};

// Runs the check without a dialog. The temporary environment lives to the end of the full
// expression, so it outlasts the awaited task.
Tiles run(SettingsTerminal& s) {
  const auto items =
      awaitTask(runTerminalHealthCheck(s.environment().health, QStringLiteral("en")));
  Tiles out;
  for (const auto& item : items) {
    out.values.append(item.value);
    out.ok.append(item.ok);
    out.details.append(item.detail);
  }
  return out;
}

// Replaces the stored settings as a whole: whatever printers were saved before are gone.
void savePrinters(SettingsTerminal& s, QList<Profile> profiles) {
  NetworkESCPOSPrinterSettings settings;
  settings.profiles = std::move(profiles);
  awaitTask(settings.save(s.t.home.prefs));
}

// Queue rows in the given statuses ("pending", "processing", "failed", "uncertain").
void queueRows(SettingsTerminal& s, const QStringList& statuses) {
  // Counted up before use, so the rows of one call get entities 1001, 1002 and so on, and keys
  // such as "test-1001". Distinct keys keep the rows apart.
  qint64 event = 1000;
  for (const QString& status : statuses) {
    // Sync actions: nothing in this terminal drains them while the check runs.
    const QString entity = QString::number(++event);
    const qint64 id = awaitTask(s.t.queue->repository().enqueueSyncAction(
        QStringLiteral("test_action"), entity, QStringLiteral("order"),
        QStringLiteral("test-") + entity, QStringLiteral("{}")));
    // A fresh row already has this status; the others are moved on by SQL.
    if (status == "pending") continue;
    // Captures by value, because the work runs on the queue's worker and not in this loop.
    auto work = [id, status](PosSqlConnection& c) {
      c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = ? WHERE id = ?"),
                {status, id});
    };
    awaitTask(posOnQueueWorker(*s.t.database, work));
  }
}

// The sync tab's health card once its first run has ended with its five tiles; null otherwise.
TerminalHealthCheckCard* checkedCard(AppearanceDialog* dialog) {
  // Showing the tab is what brings up the card and its first run.
  dialog->selectTab(AppearanceSettingsTab::sync);
  auto* card = SettingsTerminal::find<TerminalHealthCheckCard>(dialog, "terminal-health-check");
  // The run gets up to five seconds. Callers assert on the null result, so a run that does not end
  // fails there instead of crashing on the tiles.
  if (!card || !pos::test::waitUntil([&] { return !card->running(); }, 5000)) return nullptr;
  if (card->tiles().size() != 5) return nullptr;
  // Gives the event loop a little longer, so the new tiles can be laid out before a test measures
  // or captures them.
  QTest::qWait(30);
  return card;
}

// Each case builds its own terminal, so printers and queue rows do not carry over. It connects
// first, because tiles 0 and 1 are expected to be good in each case and only printing and queue
// vary.
TEST(TerminalHealth, EachCheckReadsItsOwnSource) {
  const QString kitchenOnly = "Check setup";
  struct Case {
    const char* name;
    QList<Profile> printers;
    QStringList queue;
    QString printing;
    QString queueValue;
    bool queueOk;
  };
  // Printing reads "Configured" only in the first case. A kitchen printer marked as default does
  // not stand in for a receipt printer, two complete printers without a default are not enough,
  // and a kitchen printer with a blank host spoils the tile although the front one is complete.
  // For the queue, "pending, failed, uncertain" gives "1", while "processing, failed" gives
  // "Clear".
  const Case cases[] = {
      {"kitchen and default front receipt",
       {printer("k", POSPrinterPurpose::kitchen, true, "10.0.0.5"),
        printer("f", POSPrinterPurpose::frontReceipt, true, "10.0.0.6", true)},
       {},
       "Configured",
       "Clear",
       true},
      {"only a kitchen printer, the default",
       {printer("k", POSPrinterPurpose::kitchen, true, "10.0.0.5", true)},
       {"pending", "pending", "pending"},
       kitchenOnly,
       "3",
       false},
      {"no default marked, the kitchen printer first",
       {printer("k", POSPrinterPurpose::kitchen, true, "10.0.0.5"),
        printer("f", POSPrinterPurpose::frontReceipt, true, "10.0.0.6")},
       {"processing", "failed"},
       kitchenOnly,
       "Clear",
       true},
      {"a kitchen printer without an address",
       {printer("k", POSPrinterPurpose::kitchen, true, ""),
        printer("f", POSPrinterPurpose::frontReceipt, true, "10.0.0.6", true)},
       {"pending", "failed", "uncertain"},
       kitchenOnly,
       "1",
       false},
  };
  for (const Case& c : cases) {
    SettingsTerminal s;
    s.t.start();
    ASSERT_TRUE(s.t.waitConnected());
    savePrinters(s, c.printers);
    queueRows(s, c.queue);
    const Tiles tiles = run(s);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tiles.values.size(), 5);
    EXPECT_EQ(tiles.values[0], "Healthy");
    EXPECT_EQ(tiles.values[1], "Connected");
    EXPECT_EQ(tiles.values[2], c.printing);
    EXPECT_EQ(tiles.values[3], c.queueValue);
    EXPECT_EQ(tiles.ok[3], c.queueOk);
    // Pending rows only, the figure of the sync page: processing, failed and uncertain rows
    // are that page's attention tile, not a count here.
    EXPECT_EQ(tiles.details[3], c.queueOk ? "No local sync, ack or print tasks are pending."
                                          : "Some local tasks are pending and will continue "
                                            "after recovery.");
    EXPECT_EQ(tiles.values[4], "Up to date");
    EXPECT_EQ(tiles.details[4], "This terminal version can continue operating.");
  }
}

TEST(TerminalHealth, FailuresBecomeTheirOwnTilesAndNameNoAddressOrToken) {
  SettingsTerminal s;  // never connected: realtime is down
  // The service answers but with a 503, which must turn up as the first tile's "Issue" and not end
  // the whole check.
  s.t.service().scriptFault(
      "GET", "/v2/pos/profile",
      PosDoubleFault::errorBody(503, R"({"code":"SERVICE_UNAVAILABLE","message":"Down"})"));
  SettingsTerminal::versionReader = []() -> std::pair<QString, QString> {
    throw PosStateError(QStringLiteral("No package information"));
  };
  // The controller built in the constructor holds the old reader, so a new one is needed to pick
  // up the throwing one.
  s.update = desktopUpdate(SettingsTerminal::versionReader, s.t.home.prefs);
  // Restored at once, since the static outlives this test. The controller above keeps its own copy
  // of the throwing reader.
  SettingsTerminal::versionReader = installedVersion;
  const Tiles tiles = run(s);
  // Four sources fail at the same time and the empty queue still reads "Clear": one failed tile
  // does not affect its neighbours.
  EXPECT_EQ(tiles.values,
            QStringList({"Issue", "Disconnected", "Check setup", "Clear", "Check failed"}));
  EXPECT_EQ(tiles.ok, QList<bool>({false, false, false, true, false}));
  // Any failure but a manifest's own is a failed check, without details.
  EXPECT_EQ(tiles.details[4], "checkFailed");
  // Details are shown on screen, so they must not carry the base URL, the staff session token or a
  // header name from a failed request.
  for (const QString& detail : tiles.details) {
    EXPECT_FALSE(detail.contains(s.t.service().baseUrl()));
    EXPECT_FALSE(detail.contains(PosServiceDouble::kStaffSessionToken));
    EXPECT_FALSE(detail.contains("Authorization", Qt::CaseInsensitive));
  }
}

TEST(TerminalHealth, NotSignedInStillRunsTheOtherChecks) {
  SettingsTerminal s;
  auto environment = s.environment();
  // Only the client source is replaced. The other health sources remain those of the terminal.
  environment.health.client = [] { return std::shared_ptr<const PosApiClient>(); };
  // The language is passed to the check directly, so s.lang plays no part here.
  const auto items = awaitTask(runTerminalHealthCheck(environment.health, QStringLiteral("es")));
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0].value, "Sin sesión");
  EXPECT_FALSE(items[0].ok);
  EXPECT_EQ(items[3].value, "Sin pendientes");
  EXPECT_EQ(items[4].value, "Actualizada");
}

TEST(TerminalHealth, RecheckKeepsTheOldTilesUntilAllFiveAreReady) {
  SettingsTerminal s;
  s.t.start();
  ASSERT_TRUE(s.t.waitConnected());
  auto* dialog = s.open();
  TerminalHealthCheckCard* card = checkedCard(dialog);
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "appearance-sync-health-1280x720"));
  // These are pointers, so comparing the lists later proves that the same tile widgets are still
  // in place, not merely equal texts.
  const QList<TerminalHealthTile*> before = card->tiles();
  EXPECT_EQ(before[0]->value(), "Healthy");
  // A slow profile: while it runs, the previous tiles stay.
  s.t.service().scriptFault("GET", "/v2/pos/profile", PosDoubleFault::delay(400));
  // Queued before the click, so the new run will find one pending row while the old tile still
  // says "Clear".
  queueRows(s, {"pending"});
  click(SettingsTerminal::find<QWidget>(dialog, "terminal-health-recheck"));
  // Checked without returning to the event loop: the run has to start within the click itself, and
  // the button is disabled from then on.
  EXPECT_TRUE(card->running());
  EXPECT_FALSE(SettingsTerminal::find<QWidget>(dialog, "terminal-health-recheck")->isEnabled());
  // 150 ms is well inside the 400 ms delay, so the recheck is still waiting for the profile when
  // the tiles are compared.
  QTest::qWait(150);
  EXPECT_EQ(card->tiles(), before);
  EXPECT_EQ(card->tiles()[3]->value(), "Clear");
  card->run();  // folded into the run under way
  ASSERT_TRUE(pos::test::waitUntil([&] { return !card->running(); }, 5000));
  ASSERT_EQ(card->tiles().size(), 5);
  EXPECT_EQ(card->tiles()[3]->value(), "1");
  // One request from the first run and one from the recheck; the extra run() call added none.
  EXPECT_EQ(s.t.service().requestsTo("/v2/pos/profile").size(), 2);
}

// At 1280 x 720 every tile shows its title, value and detail whole in the three languages of
// its texts, connected and not (the English realtime detail was cut at "Printi…").
TEST(TerminalHealth, NoTileTextIsCutAtTheDefaultWindowSize) {
  for (const bool connected : {true, false}) {
    for (const char* lang : {"en", "es", "zh-CN"}) {
      SCOPED_TRACE(std::string(lang) + (connected ? " connected" : " offline"));
      SettingsTerminal s;
      // Has to be set before open(), which builds the environment from it.
      s.lang = QString::fromLatin1(lang);
      if (connected) {
        s.t.start();
        ASSERT_TRUE(s.t.waitConnected());
      }
      // Makes the queue tile show its pending text, which in English is longer than the clear one.
      queueRows(s, {"pending"});
      auto* dialog = s.open();
      TerminalHealthCheckCard* card = checkedCard(dialog);
      ASSERT_NE(card, nullptr);
      for (const TerminalHealthTile* tile : card->tiles()) {
        EXPECT_FALSE(tile->isCut())
            << tile->value().toStdString() << ": " << tile->detail().toStdString();
      }
      if (connected && s.lang == "en") {
        ASSERT_TRUE(saveWidgetScreenshot(*dialog, "appearance-sync-health-whole-en-1280x720"));
      }
    }
  }
}

TEST(TerminalHealth, ClosingDuringARunChangesNothingAfterwards) {
  SettingsTerminal s;
  // Holds the run open long enough for the dialog to be closed in the middle of it.
  s.t.service().scriptFault("GET", "/v2/pos/profile", PosDoubleFault::delay(300));
  auto* dialog = s.open();
  dialog->selectTab(AppearanceSettingsTab::sync);
  // Turns null when the dialog is deleted, so the wait below proves that reject() leads to its
  // destruction and not just to hiding it.
  QPointer<AppearanceDialog> guard(dialog);
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return guard.isNull(); }, 2000));
  QTest::qWait(600);  // the run ends against a closed dialog without a crash
  SUCCEED();
}

}  // namespace
}  // namespace pos::test
