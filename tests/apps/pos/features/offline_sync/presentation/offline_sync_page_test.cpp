// The offline sync page on Qt's offscreen platform, signed in at the service double with the
// real controllers: the realtime channel over its web socket, the offline conflict review,
// the update over its gateway, and the local queue's summary and print adapter status over a
// real SQLite file and the real network printer settings.
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_list_panel.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/data/default_pos_update_gateway.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"
#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;
using test::RealtimeTerminal;

// The colours expected of a tile's value: the first for a healthy state, the second for one that
// needs a look. They are compared with the palette of the value label, not with grabbed pixels.
const QColor kPositive(0xFF18A058);
const QColor kAttention(0xFFFF8A00);
// Permission lists as the JSON text stored in the preferences. SyncPageHome also searches this
// text for "offline_sync" to decide what the service double grants, so a list naming another
// permission with that word in it would switch the service's grant on too.
const char kWithPermission[] = R"(["offline_sync.resolve","order.create"])";
const char kWithoutPermission[] = R"(["order.create"])";

// What a test may vary before the page exists. The defaults describe a terminal without the
// conflict permission while the service does hold three conflicts, so a page that shows none of
// them is obeying the permission and not an empty list. Designated initializers must follow the
// order of these fields.
struct PageSetup {
  const char* permissions = kWithoutPermission;
  int conflicts = 3;
  bool printer = false;       // a network printer that can print is stored
  bool queueFails = false;    // the page's queue reads a database that cannot be opened
  bool adapterFails = false;  // the page's queue has no print adapter to ask
  QString version = QStringLiteral("2.4.0");
  QString build = QStringLiteral("240");
};

// A tile of the page as it is on screen.
struct Tile {
  QString title;
  QString value;
  QString description;
  QColor colour;  // of the value: the status colour
};

// The page in a host that speaks English, beside another module's page as the shell keeps
// them, over a signed-in terminal.
struct SyncPageHome {
  // Inside the initializers `setup` is the parameter, and the callback captures its own copy.
  // Everything the page reads is prepared here, but the page itself is made later by build(), so a
  // test can add queue rows first.
  explicit SyncPageHome(PageSetup setup = {})
      : setup(setup), t(RealtimeTerminal::Setup{.beforeStart = [setup](test::SessionHome& home) {
          // The permission is set on both sides, in the terminal's stored preferences and at the
          // service double. If only one side had it, the page could offer a view whose requests
          // the service refuses, or the other way round.
          awaitTask(home.prefs->setString(pos_session_keys::pref("staff_permissions"),
                                          QString::fromLatin1(setup.permissions)));
          home.service.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                          QStringLiteral("offline_sync.resolve"),
                                          QByteArray(setup.permissions).contains("offline_sync"));
          home.service.seedOfflineConflicts(setup.conflicts);
        }}) {
    // The default locale belongs to the whole process. It is pinned so that formatted texts do not
    // depend on the machine, and the destructor puts the earlier one back for the tests that
    // follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (setup.printer) savePrinter();
    conflicts = std::make_unique<OfflineConflictControllerScope>(t.session.get());
    makeUpdate();
    POSLocalQueueProviders::Options queue;
    // Only the page's own queue gets the broken database; the terminal keeps its working one.
    queue.database = setup.queueFails ? unopenable() : t.database;
    // With adapterFails the option stays empty, and the page must report a status it could not
    // read. That differs from a terminal with no printer stored, where the adapter can be asked
    // and answers that nothing is configured.
    if (!setup.adapterFails) {
      NetworkESCPOSPrintAdapter::Options adapter;
      adapter.preferences = t.home.prefs;
      adapter.printService = posMakePrinterIo(nullptr).printService;
      // The options are captured by value because the function is called after this block's local
      // has gone.
      queue.printAdapter = [adapter]() -> std::shared_ptr<POSPrintAdapter> {
        return posMakeUntiedPrintAdapter(adapter);
      };
    }
    pageQueue = std::make_unique<POSLocalQueueProviders>(std::move(queue));
  }
  ~SyncPageHome() {
    // The widgets go first, while the controllers and the queue the page points to still exist and
    // the pinned locale is still in force.
    host.reset();
    QLocale::setDefault(localeBefore);
  }

  // Stores one enabled kitchen printer as the only profile. It has to run before the page asks for
  // the adapter status, which is why the constructor calls it ahead of building the queue.
  void savePrinter() {
    NetworkESCPOSPrinterProfile printer;
    printer.id = QStringLiteral("kitchen");
    printer.name = QStringLiteral("Kitchen");
    printer.purpose = POSPrinterPurpose::kitchen;
    printer.enabled = true;
    printer.host = QStringLiteral("127.0.0.1");
    printer.port = 19100;
    NetworkESCPOSPrinterSettings settings;
    settings.profiles = {printer};
    awaitTask(settings.save(t.home.prefs));
  }

  // A database in a folder that is a file: every statement fails.
  std::shared_ptr<POSLocalDatabase> unopenable() {
    QFile blocker(t.home.home.filePath("blocked"));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    broken = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(t.home.home.filePath("blocked/pos_local_queue.sqlite")));
    return broken;
  }

  void makeUpdate() {
    PosUpdateControllerOptions options;
    const std::pair<QString, QString> running{setup.version, setup.build};
    options.gateway = std::make_shared<DefaultPOSUpdateGateway>(
        nullptr, POSUpdateTrust::compiledIn(), std::make_shared<POSUpdateHttpClient>(),
        [running] { return running; });
    options.preferences = t.home.prefs;
    options.platform = POSRuntimePlatform::windows;
    update = std::make_unique<DefaultPosUpdateController>(std::move(options));
  }

  // Builds the page and shows it, without letting its reads answer.
  void build(const char* lang = "en") {
    host = std::make_unique<QWidget>();
    // The terminal's skin, as the root applies it.
    applyPOSTheme(host.get(), buildPOSThemeWithoutFont(QStringLiteral("classic_blue")));
    // The language is installed on the host before the page is made, so the page finds it as soon
    // as it joins this tree.
    PosI18nScope::install(host.get(), QString::fromLatin1(lang));
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(0, 0, 0, 0);
    modules = new QStackedWidget(host.get());
    column->addWidget(modules);
    OfflineSyncPageSources sources;
    sources.realtime = t.controller.get();
    sources.update = update.get();
    sources.conflicts = conflicts.get();
    sources.session = t.session.get();
    sources.queueSummary = &pageQueue->summary();
    sources.printAdapterStatus = &pageQueue->printAdapterStatusProvider();
    // Made without a parent; addWidget then hands it to the stack and so to the host. `page` and
    // `modules` are plain pointers that are valid only as long as `host` lives.
    page = new OfflineSyncPage(std::move(sources));
    modules->addWidget(page);
    // An empty widget at index 1 plays the other module. Switching to it and back to index 0 is
    // how a test leaves the page and returns.
    modules->addWidget(new QWidget);
    host->resize(1280, 860);
    host->show();
  }
  // Once its reads, the update's first check and the first conflict load have answered.
  bool show(const char* lang = "en") {
    build(lang);
    return QTest::qWaitForWindowExposed(host.get()) && settled();
  }
  // Waits until the conflict load is over and the update check has left both idle and checking,
  // and gives false if that takes more than ten seconds. The queue's reads are not part of the
  // condition, so a further 150 ms is allowed for them; the comma expression then yields true.
  bool settled() {
    // Lets work that was just asked for begin. Without this pause a press on the check button
    // could be judged by the state left from the check before it.
    QTest::qWait(20);
    return pos::test::waitUntil(
               [&] {
                 const OfflineConflictState& s = conflicts->controller()->state();
                 return !s.loading && !s.refreshing &&
                        update->state().phase != POSUpdatePhase::idle &&
                        update->state().phase != POSUpdatePhase::checking;
               },
               10000) &&
           (QTest::qWait(150), true);
  }
  // Replaces the language on the living host, so the page has to retranslate itself in place and
  // is not built again.
  void language(const char* lang) {
    PosI18nScope::install(host.get(), QString::fromLatin1(lang));
    QTest::qWait(20);
  }
  // Counted again, as the queue's writers ask after their work.
  void invalidateQueue() {
    pageQueue->summary().invalidate();
    QTest::qWait(150);
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    // Searches below the page at any depth, hidden widgets included, and gives null when nothing
    // has the name. Being found therefore says nothing about being visible; tests ask for that
    // separately.
    return page->findChild<T*>(name);
  }
  // The tiles share the names of their inner labels, so the tile is found first and its parts are
  // looked up inside it. A missing tile is recorded as a failure and gives empty texts, which lets
  // the test go on to its other checks.
  Tile tile(const char* name) const {
    auto* box = find(QString::fromLatin1(name));
    EXPECT_NE(box, nullptr) << name;
    if (!box) return {};
    auto text = [box](const char* part) {
      return box->findChild<QLabel*>(QStringLiteral("sync-status-tile-") + part)->text();
    };
    // The value label is kept apart from the text helper because its colour is needed as well as
    // its text.
    auto* value = box->findChild<QLabel*>(QStringLiteral("sync-status-tile-value"));
    return {text("title"), text("value"), text("description"),
            value->palette().color(QPalette::WindowText)};
  }
  // The metric tile's label and value.
  std::pair<QString, QString> metric(int index) const {
    // The tests use these positions: 1 realtime, 2 the last event or the conflict total depending
    // on the permission, 3 the local queue, 4 open alerts, 5 the current version.
    auto* card = find<MetricCard>(QStringLiteral("offline-sync-metric-%1").arg(index));
    return {card->labelLabel()->text(), card->valueLabel()->text()};
  }
  // Texts of the toolbar's buttons. Hidden buttons would be listed too, so a test that expects
  // only "Sync status" shows that the conflicts chip has left the toolbar and is not merely
  // hidden.
  QStringList chips() const {
    QStringList out;
    for (auto* chip :
         find(QStringLiteral("offline-sync-toolbar"))->findChildren<QAbstractButton*>())
      out << chip->text();
    return out;
  }
  QAbstractButton* chip(const char* name) const {
    return find<QAbstractButton>(QString::fromLatin1(name));
  }
  // A chosen chip is filled with the skin's accent, the other one stays white.
  bool chipSelected(const char* name) const {
    QAbstractButton* c = chip(name);
    // Renders the chip and samples one pixel close to the left edge at half height, to hit the
    // fill and not the caption. The expected accent is taken from the chip's own theme, so another
    // skin would not need another number here.
    const QImage image = c->grab().toImage();
    return image.pixelColor(4, image.height() / 2) ==
           QColor::fromRgba(CashierSkinTheme::of(c).primary);
  }
  // The object name sits on the panel's child and the title on the panel around it, so the panels
  // are searched by what they contain. An empty string means that no panel holds that child.
  QString panelTitle(bool side) const {
    for (auto* panel : page->findChildren<ContentPanel*>())
      if (panel->child()->objectName() == (side ? "offline-sync-side" : "offline-sync-main"))
        return panel->titleLabel()->text();
    return {};
  }
  QString note() const { return find<QLabel>(QStringLiteral("sync-status-note"))->text(); }
  void click(QWidget* widget) const {
    // Presses the centre of the widget, so the widget must be laid out and on screen. The short
    // wait lets queued reactions run before the caller looks at the page.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QTest::qWait(20);
  }

  // Declared first so that it copies the process's default locale before the constructor's body
  // replaces it.
  QLocale localeBefore;
  PageSetup setup;
  // Members are destroyed in reverse order, so the terminal and its session outlive the conflict
  // scope, the update controller and the queue declared below.
  RealtimeTerminal t;
  std::shared_ptr<POSLocalDatabase> broken;
  std::unique_ptr<OfflineConflictControllerScope> conflicts;
  std::unique_ptr<DefaultPosUpdateController> update;
  std::unique_ptr<POSLocalQueueProviders> pageQueue;
  std::unique_ptr<QWidget> host;
  QStackedWidget* modules = nullptr;
  OfflineSyncPage* page = nullptr;
};

TEST(OfflineSyncPage, WithoutThePermissionTheStatusViewIsAllThereIs) {
  SyncPageHome p;
  ASSERT_TRUE(p.show());
  EXPECT_EQ(p.chips(), QStringList{"Sync status"});
  EXPECT_TRUE(p.chipSelected("offline-sync-status-chip"));
  // No event processed yet, and the channel is not up.
  EXPECT_EQ(p.metric(1), std::make_pair(QString("Realtime"), QString("Reconnecting")));
  EXPECT_EQ(p.metric(2), std::make_pair(QString("Last event"), QString("-")));
  EXPECT_EQ(p.tile("sync-status-last-event").value, "-");
  const Tile realtime = p.tile("sync-status-realtime");
  EXPECT_EQ(realtime.value, "Reconnecting");
  EXPECT_EQ(realtime.description,
            "After reconnect, events are replayed by sequence so orders and calls are not missed.");
  // The channel is not started by building the page; only the realtime test calls start(). Until
  // then the tile has to show attention.
  EXPECT_EQ(realtime.colour, kAttention);
  EXPECT_EQ(p.note(),
            "Server-detected conflicts never overwrite business facts automatically. A manager "
            "allowed to resolve offline conflicts must review them on this terminal.");
  EXPECT_EQ(p.panelTitle(false), "Sync status");
  EXPECT_EQ(p.panelTitle(true), "Check updates");
  const Tile rule = p.tile("sync-status-rule");
  EXPECT_EQ(rule.value, "Server confirmed");
  EXPECT_EQ(rule.colour, kPositive);
  // The page asked the service for nothing of the conflicts.
  EXPECT_TRUE(p.t.service().requestsTo(test::kConflictsPath).isEmpty());
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_sync_page_status"));
}

TEST(OfflineSyncPage, WithThePermissionTheConflictTotalIsShownAndItsViewOffered) {
  // Zero is tried as well: the permission decides whether the chip and the total appear, not
  // whether there is anything to resolve. The chip then reads "Offline conflicts 0".
  for (const int conflicts : {0, 3}) {
    SCOPED_TRACE(conflicts);
    SyncPageHome p({.permissions = kWithPermission, .conflicts = conflicts});
    ASSERT_TRUE(p.show());
    const QString total = QString::number(conflicts);
    EXPECT_EQ(p.chips(), (QStringList{"Sync status", "Offline conflicts " + total}));
    EXPECT_EQ(p.metric(2), std::make_pair(QString("Offline conflicts"), total));
    EXPECT_EQ(p.note(), "Server-detected conflicts appear under Offline conflicts. " + total +
                            " item(s) await review; business facts are never overwritten "
                            "automatically.");
    // One request serves the chip, the metric and the note together.
    EXPECT_EQ(p.t.service().requestsTo(test::kConflictsPath).size(), 1);
  }
}

TEST(OfflineSyncPage, TheConflictsViewFallsBackWhenThePermissionGoesOrTheModuleIsLeft) {
  // The view is left in two ways, by switching modules and by losing the permission. Both must end
  // at the status view, with its chip, panel titles and metric in step.
  SyncPageHome p({.permissions = kWithPermission, .conflicts = 3});
  ASSERT_TRUE(p.show());
  p.click(p.chip("offline-sync-conflicts-chip"));
  ASSERT_TRUE(p.page->showsConflicts());
  EXPECT_TRUE(p.chipSelected("offline-sync-conflicts-chip"));
  EXPECT_FALSE(p.chipSelected("offline-sync-status-chip"));
  EXPECT_EQ(p.panelTitle(false), "Open offline conflicts");
  EXPECT_EQ(p.panelTitle(true), "Local and server comparison");
  EXPECT_TRUE(p.find("offline-conflict-list-panel")->isVisible());
  EXPECT_TRUE(p.find("offline-conflict-detail-panel")->isVisible());
  // A tap changes the view and loads nothing.
  EXPECT_EQ(p.t.service().requestsTo(test::kConflictsPath).size(), 1);
  // The rows share one name, and whichever is found first will do, since the test needs only some
  // conflict to open.
  p.click(p.find<ConflictListItem>("offline-conflict-row"));
  // The detail arrives from the service after the click has returned. The screenshot needs it on
  // the panel, hence the wait here and the short one after it.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return p.conflicts->controller()->state().detail.has_value(); }, 5000));
  QTest::qWait(50);
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_sync_page_conflicts"));

  // Another module and back: the status view again.
  p.modules->setCurrentIndex(1);
  p.modules->setCurrentIndex(0);
  EXPECT_EQ(p.page->view(), "status");
  EXPECT_EQ(p.panelTitle(false), "Sync status");

  // The service takes the permission away; the next refresh finds out.
  p.click(p.chip("offline-sync-conflicts-chip"));
  ASSERT_TRUE(p.page->showsConflicts());
  // Only the service's side changes. The terminal still believes it has the permission, so the
  // conflicts view stays until a request is answered, and the refresh button sends one.
  p.t.service().setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                   QStringLiteral("offline_sync.resolve"), false);
  p.click(p.find("offline-conflict-list-refresh"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !p.page->showsConflicts(); }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(p.chips(), QStringList{"Sync status"});
  EXPECT_TRUE(p.chipSelected("offline-sync-status-chip"));
  EXPECT_EQ(p.panelTitle(false), "Sync status");
  EXPECT_TRUE(p.find("sync-status-panel")->isVisible());
  // The second metric goes back from the conflict total to the last event.
  EXPECT_EQ(p.metric(2).first, "Last event");
}

TEST(OfflineSyncPage, TheRealtimeChannelAndItsNotices) {
  SyncPageHome p;
  ASSERT_TRUE(p.show());
  p.t.start();
  ASSERT_TRUE(p.t.waitConnected());
  // Holds the id of the newest event pushed, which is what the page must end up showing.
  qint64 last = 0;
  // Three calls are opened and number 2 is then resolved, so two alerts stay open. That separates
  // the count of open alerts from the count of events, which is four.
  for (int call = 1; call <= 3; ++call)
    last = p.t.push({{"event_type", "waiter_call.created"},
                     {"payload", {{"waiter_call_id", call}, {"table_name", "T1"}}}});
  last = p.t.push({{"event_type", "waiter_call.resolved"}, {"payload", {{"waiter_call_id", 2}}}});
  // Waits for the id of the final push, so the counts are not read while earlier events are still
  // arriving.
  ASSERT_TRUE(p.t.waitFor([&] { return p.t.state().lastEventId == last; }));
  QTest::qWait(20);
  // The metric and the tile word the same state differently: "Online" here, "Connected" below.
  EXPECT_EQ(p.metric(1).second, "Online");
  EXPECT_EQ(p.metric(2), std::make_pair(QString("Last event"), QString::number(last)));
  EXPECT_EQ(p.metric(4), std::make_pair(QString("Open alerts"), QString("2")));
  const Tile realtime = p.tile("sync-status-realtime");
  EXPECT_EQ(realtime.value, "Connected");
  EXPECT_EQ(realtime.description,
            "Orders, added items, service calls, and print alerts arrive in realtime.");
  EXPECT_EQ(realtime.colour, kPositive);
  EXPECT_EQ(p.tile("sync-status-last-event").value, QString::number(last));
}

// Rows of the local queue the page counts: `print` pending print jobs, `sync` pending sync
// actions, `uncertain` sync actions claimed and left with their outcome unknown.
void queueRows(POSLocalQueueRepository& repository, int print, int sync, int uncertain) {
  // The jobs differ in their first argument, 800, 801 and so on.
  for (int i = 0; i < print; ++i) awaitTask(repository.enqueuePrintJob(800 + i, 1, R"({"a":1})"));
  // Both kinds of action start as pending rows. With sync 2 and uncertain 1, note-0 and note-1 are
  // left pending while note-2 goes on to be claimed and marked. The keys start at note-0 on each
  // call, so a repository is filled once.
  for (int i = 0; i < sync + uncertain; ++i) {
    const QString key = "note-" + QString::number(i);
    const qint64 id = awaitTask(
        repository.enqueueSyncAction("order.note", QString::number(i), "order", key, "{}"));
    if (i < sync) continue;
    // The claim names this row's key. A limit of one alone could pick an older row that is meant
    // to stay pending.
    awaitTask(repository.claimDue(1, QDateTime::currentDateTimeUtc(), POSLocalQueueType::syncAction,
                                  QStringList{"sync_action:order.note:" + key}));
    awaitTask(repository.markUncertain(id, QStringLiteral("no answer")));
  }
}

TEST(OfflineSyncPage, TheQueueAndPrintTilesFollowTheirCounts) {
  // Each tile has its own rule. Jobs waiting without an adapter turn only the print tile to
  // attention; with no jobs the missing adapter is described but stays positive. An uncertain
  // action turns the queue tile to attention although it is left out of the number: two pending
  // and one uncertain read "2 pending".
  const struct {
    const char* name;
    bool printer;
    int print, sync, uncertain;
    const char* queueValue;
    bool queueOk;
    const char* printValue;
    const char* printDescription;
    bool printOk;
  } cases[] = {
      {"print jobs without an adapter", false, 2, 0, 0, "2 pending", true, "2 pending",
       "No ESC/POS adapter is configured on this terminal yet. Jobs stay queued and are not "
       "marked as printed.",
       false},
      {"nothing to print without an adapter", false, 0, 1, 0, "1 pending", true, "No pending jobs",
       "No ESC/POS adapter is configured on this terminal yet. Jobs stay queued and are not "
       "marked as printed.",
       true},
      {"print jobs with a printer", true, 1, 0, 0, "1 pending", true, "1 pending",
       "A local printer adapter is connected. Jobs resume when the printer recovers.", true},
      {"an uncertain row is not pending", true, 0, 2, 1, "2 pending", false, "No pending jobs",
       "A local printer adapter is connected. Jobs resume when the printer recovers.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh terminal for each case, so the counts start from an empty queue.
    SyncPageHome p({.printer = c.printer});
    // Written before the page exists, so that its first read already finds them.
    queueRows(p.pageQueue->repository(), c.print, c.sync, c.uncertain);
    // build() and not show(), because show() would wait for the reads and the state before they
    // answer could not be seen.
    p.build();
    // Still reading: nothing pending and no adapter, both positive.
    EXPECT_EQ(p.tile("sync-status-queue").value, "0 pending");
    EXPECT_EQ(p.tile("sync-status-queue").colour, kPositive);
    EXPECT_EQ(p.tile("sync-status-print").value, "No pending jobs");
    EXPECT_EQ(p.tile("sync-status-print").colour, kPositive);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.host.get()) && p.settled());
    const Tile queue = p.tile("sync-status-queue");
    EXPECT_EQ(queue.value, c.queueValue);
    EXPECT_EQ(queue.description,
              "Print jobs, realtime acknowledgements and low-risk sync actions are kept locally "
              "and resumed after recovery.");
    EXPECT_EQ(queue.colour, c.queueOk ? kPositive : kAttention);
    const Tile print = p.tile("sync-status-print");
    EXPECT_EQ(print.value, c.printValue);
    EXPECT_EQ(print.description, c.printDescription);
    EXPECT_EQ(print.colour, c.printOk ? kPositive : kAttention);
    // The metric shows the bare number: section() takes what stands before the first space, so "2
    // pending" gives "2".
    EXPECT_EQ(p.metric(3).second, QString(c.queueValue).section(u' ', 0, 0));
  }
}

TEST(OfflineSyncPage, ANewCountShowsOnceTheQueueIsCountedAgain) {
  SyncPageHome p;
  ASSERT_TRUE(p.show());
  EXPECT_EQ(p.metric(3), std::make_pair(QString("Local queue"), QString("0")));
  // The rows are added behind the page's back, straight through the repository, so a recount has
  // to be asked for.
  queueRows(p.pageQueue->repository(), 1, 2, 0);
  p.invalidateQueue();
  // One print job and two sync actions make three in the queue, while the print tile counts the
  // job alone.
  EXPECT_EQ(p.metric(3).second, "3");
  EXPECT_EQ(p.tile("sync-status-print").value, "1 pending");
  // No printer is stored by default, so a waiting job needs attention.
  EXPECT_EQ(p.tile("sync-status-print").colour, kAttention);
}

TEST(OfflineSyncPage, AReadThatFailsIsShownAndNeverAsHealthy) {
  // Each language goes through both failures. The expected texts are written out in full, so an
  // English text left in the German page would fail here.
  const struct {
    const char* lang;
    const char* queueText;
    const char* adapterText;
    const char* pendingWord;  // of "1 pending" in the language
    const char* checkUpdates;
  } languages[] = {
      {"en", "The local queue could not be read.", "The print adapter status could not be read.",
       "1 pending", "Check updates"},
      {"de", "Die lokale Warteschlange konnte nicht gelesen werden.",
       "Der Status des Druckadapters konnte nicht gelesen werden.", "1 ausstehend",
       "Nach Updates suchen"},
      {"zh-TW", "无法读取本地队列。", "无法读取打印适配器状态。", "待打印 1", "检查更新"},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.lang);
    {
      // The printer is stored and working, so the dash on the print tile can come only from the
      // queue that could not be read.
      SyncPageHome p({.printer = true, .queueFails = true});
      ASSERT_TRUE(p.show(l.lang));
      // A dash and not "0": a zero would look like an empty, healthy queue.
      EXPECT_EQ(p.metric(3).second, "-");
      const Tile queue = p.tile("sync-status-queue");
      EXPECT_EQ(queue.value, "-");
      EXPECT_EQ(queue.description, l.queueText);
      EXPECT_EQ(queue.colour, kAttention);
      const Tile print = p.tile("sync-status-print");
      EXPECT_EQ(print.value, "-");
      EXPECT_EQ(print.colour, kAttention);
      // Counted again, it fails again: still no count.
      p.invalidateQueue();
      EXPECT_EQ(p.tile("sync-status-queue").value, "-");
      // One language is enough for the picture, and the file name is the same for each of them.
      if (QString(l.lang) == "en") {
        ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_sync_page_unread_queue"));
      }
    }
    {
      // The reverse case: the queue can be read and the adapter cannot. One print job is added so
      // that the tile has a count to keep beside the failure text.
      SyncPageHome p({.adapterFails = true});
      queueRows(p.pageQueue->repository(), 1, 0, 0);
      ASSERT_TRUE(p.show(l.lang));
      const Tile print = p.tile("sync-status-print");
      EXPECT_EQ(print.value, l.pendingWord);
      EXPECT_EQ(print.description, l.adapterText);
      EXPECT_EQ(print.colour, kAttention);
      // The queue itself was read.
      EXPECT_EQ(p.tile("sync-status-queue").colour, kPositive);
      EXPECT_EQ(p.metric(3).second, "1");
      // The update controls, made before the page joined its screen, speak its language.
      EXPECT_EQ(p.find<POSUpdateControls>("pos-update-controls")->primaryButton()->text(),
                l.checkUpdates);
    }
  }
}

TEST(OfflineSyncPage, ANarrowTileStacksItsValueUnderTheTitle) {
  SyncPageHome p;
  ASSERT_TRUE(p.show());
  QWidget* tile = p.find("sync-status-queue");
  // The tiles grow with the page; the page is sized so that they have the width asked.
  for (const int width : {300, 359, 360, 480}) {
    SCOPED_TRACE(width);
    // A scroll bar that comes or goes with the tiles' height moves the width once more.
    for (int attempt = 0; attempt < 4 && tile->width() != width; ++attempt) {
      // The window grows or shrinks by what the tile lacks: a tile of 300 that should be 359
      // widens the host by 59. The step is repeated up to four times because the layout may settle
      // on a slightly different width.
      p.host->resize(p.host->width() + width - tile->width(), p.host->height());
      QTest::qWait(30);
    }
    // Fatal, since the positions below mean nothing at another width.
    ASSERT_EQ(tile->width(), width);
    const QRect title = tile->findChild<QLabel*>("sync-status-tile-title")->geometry();
    const QRect value = tile->findChild<QLabel*>("sync-status-tile-value")->geometry();
    // The expected layout follows the page's own constant, so the same loop covers both sides of
    // the limit. At or above it the value shares the title's line, below it the value starts under
    // the title at the same left edge.
    if (width >= OfflineSyncPage::kValueBesideFromWidth) {
      EXPECT_EQ(value.top(), title.top());
      EXPECT_GT(value.left(), title.right());
      // QRect::right() is the last pixel inside, one less than left plus width. With a margin of
      // 14 a tile of 480 puts it at 465.
      EXPECT_EQ(value.right(), width - 14 - 1);
    } else {
      EXPECT_GT(value.top(), title.bottom());
      EXPECT_EQ(value.left(), title.left());
    }
    // The tile must be at least as tall as its text needs at this width, or the stacked lines
    // would be clipped.
    EXPECT_GE(tile->height(), tile->heightForWidth(width));
    if (width == 300) {
      ASSERT_TRUE(test::saveWidgetScreenshot(*p.find("sync-status-panel"),
                                             "offline_sync_page_narrow_tiles"));
    }
  }
}

TEST(OfflineSyncPage, TheDesktopUpdatePanel) {
  SyncPageHome p;
  ASSERT_TRUE(p.show());
  // Run before and after a pressed check, since both must leave the same panel apart from the
  // time. Its ASSERT leaves only the lambda, not the test.
  auto expectUpToDate = [&p] {
    const Tile status = p.tile("sync-update-status");
    EXPECT_EQ(status.title, "Update status");
    EXPECT_EQ(status.value, "Up to date");
    EXPECT_EQ(status.description,
              "Updates download and verify in the app before system installation.");
    EXPECT_EQ(status.colour, kPositive);
    const Tile version = p.tile("sync-update-version");
    EXPECT_EQ(version.value, "2.4.0.240");
    // No download site serves the desktop: "not checked yet" beside "Up to date" contradicted
    // itself. The check's time says when it ran.
    EXPECT_TRUE(version.description.startsWith(
        "This platform is not updated from the download site. · Checked at "))
        << version.description.toStdString();
    EXPECT_EQ(p.metric(5), std::make_pair(QString("Current version"), QString("2.4.0.240")));
    auto* controls = p.find<POSUpdateControls>("pos-update-controls");
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->primaryButton()->isVisible());
    EXPECT_EQ(controls->primaryButton()->text(), "Check updates");
    // Nothing is on offer, so the buttons that belong to a found or running update must be hidden
    // and only the check remains.
    for (QAbstractButton* other : {controls->remindLaterButton(), controls->manualDownloadButton(),
                                   controls->cancelButton(), controls->storeButton()})
      EXPECT_FALSE(other->isVisible()) << other->objectName().toStdString();
    EXPECT_TRUE(controls->noticeTexts().isEmpty());
  };
  expectUpToDate();
  // Contains the time of the check and is the one text expected to change.
  const QString before = p.tile("sync-update-version").description;
  // A pressed check finds the same, and says that it ran a second later.
  QTest::qWait(1100);
  p.click(p.find<POSUpdateControls>("pos-update-controls")->primaryButton());
  ASSERT_TRUE(p.settled());
  expectUpToDate();
  // With the same outcome both times, only this difference proves that the press ran a second
  // check.
  EXPECT_NE(p.tile("sync-update-version").description, before);
}

TEST(OfflineSyncPage, AnEmptyVersionShowsADash) {
  // Both parts are emptied, so there is nothing to join and a dash takes the version's place in
  // the metric and in the tile.
  SyncPageHome p({.version = QString(), .build = QString()});
  ASSERT_TRUE(p.show());
  EXPECT_EQ(p.metric(5).second, "-");
  EXPECT_EQ(p.tile("sync-update-version").value, "-");
}

TEST(OfflineSyncPage, TextsFollowTheLanguage) {
  // The permission is needed here so that the conflicts chip and its panels can be translated too.
  SyncPageHome p({.permissions = kWithPermission, .conflicts = 2});
  ASSERT_TRUE(p.show());
  // The Japanese row expects the English texts, which pins the fallback for a language without its
  // own. The zh-TW row expects simplified characters.
  const struct {
    const char* lang;
    const char* title;
    const char* chip;
    const char* panel;
  } cases[] = {
      {"es", "Sincronización y actualizaciones", "Sincronización", "Estado de sincronización"},
      {"zh-TW", "同步与更新", "同步状态", "同步状态"},
      {"fr", "Synchronisation et mises à jour", "État de synchronisation",
       "État de synchronisation"},
      {"ja", "Sync & updates", "Sync status", "Sync status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    p.language(c.lang);
    EXPECT_EQ(p.page->managementPage()->titleLabel()->text(), c.title);
    EXPECT_EQ(p.chip("offline-sync-status-chip")->text(), c.chip);
    EXPECT_EQ(p.panelTitle(false), c.panel);
  }
  // The conflict panels, made once their view is first chosen, speak the page's language.
  p.language("fr");
  // The first press of this chip on this page, made after the language has changed several times,
  // so panels created late must pick up the current language and not the first one.
  p.click(p.chip("offline-sync-conflicts-chip"));
  ASSERT_TRUE(p.page->showsConflicts());
  EXPECT_EQ(p.find<PosElidedLabel>("offline-conflict-list-caption")->text(),
            "Uniquement les conflits ouverts de ce terminal");
  EXPECT_EQ(p.panelTitle(false), "Conflits hors ligne ouverts");
  // Back to the status view, which is the one the screenshot below is to show.
  p.click(p.chip("offline-sync-status-chip"));
  p.language("zh-CN");
  // The count is kept and only the words around it change. In the queue tile the number moves
  // behind the word, so it cannot be glued on in one fixed order.
  EXPECT_EQ(p.chip("offline-sync-conflicts-chip")->text(), "离线冲突 2");
  EXPECT_EQ(p.tile("sync-status-queue").value, "待处理 0");
  ASSERT_TRUE(test::saveWidgetScreenshot(*p.host, "offline_sync_page_chinese"));
}

}  // namespace
}  // namespace pos

#include "tests/apps/pos/features/realtime/application/moc_realtime_test_support.cpp"
