// Printer health over real printer settings and real TCP printers on 127.0.0.1, with a clock
// and pauses the test sets.
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos::health_test {
namespace {

using test::awaitTask;
using Profile = NetworkESCPOSPrinterProfile;
using Status = POSPrinterHealthStatus;

// The controller under test works on saved settings and real sockets, while time stands still
// unless a test moves it.
class PrinterHealthTest : public ::testing::Test {
 protected:
  void save(QList<Profile> profiles) { home.save(test::settingsOf(std::move(profiles))); }
  POSPrinterHealthController& health(bool autoStart = false,
                                     std::chrono::milliseconds interval = std::chrono::minutes(1)) {
    // The controller is built at the first call, so the arguments count only then. A test that
    // wants other values has to reset the controller first.
    if (!controller) {
      POSPrinterHealthController::Options options;
      options.preferences = home.prefs;
      options.probe = std::make_shared<DefaultPOSPrinterHealthProbe>(
          io.printService, io.discovery, std::chrono::milliseconds(300));
      options.testPrintAdapter = [this] { return posMakeUntiedPrintAdapter(adapterOptions()); };
      // The pause between a failed probe and the second one. It is long enough for a test to see
      // the first failure and bring the printer back.
      options.retryDelay = std::chrono::milliseconds(300);
      options.refreshInterval = interval;
      options.autoStart = autoStart;
      // The clock reads the member at every call, so assigning to now moves the controller's time.
      options.clock = [this] { return now; };
      controller = std::make_unique<POSPrinterHealthController>(options);
      QObject::connect(controller.get(), &POSPrinterHealthController::changed,
                       [this] { ++changes; });
    }
    return *controller;
  }
  NetworkESCPOSPrintAdapter::Options adapterOptions() {
    NetworkESCPOSPrintAdapter::Options options;
    options.preferences = home.prefs;
    options.printService = io.printService;
    return options;
  }
  const POSPrinterHealthEntry& entry(const char* id) {
    // A missing entry fails the test, and this empty one is returned so that the checks after it
    // still have something to read.
    static const POSPrinterHealthEntry none;
    const POSPrinterHealthEntry* found = health().state().entry(QString::fromLatin1(id));
    EXPECT_TRUE(found) << id;
    return found ? *found : none;
  }

  test::PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // Declared after the settings, the messenger and the printer services, the controller is
  // destroyed before them.
  std::unique_ptr<POSPrinterHealthController> controller;
  int changes = 0;
};

TEST_F(PrinterHealthTest, AFirstFailureIsProbedAgainAndAGoodAnswerKeepsThePrinterHealthy) {
  QTcpServer flaky;
  const quint16 port = test::refusedLoopbackPort();
  save({test::networkPrinter("11", port)});
  // With no entries at all, allUnavailable is false: an empty list does not count as every printer
  // being down.
  EXPECT_TRUE(health().state().entries.isEmpty());
  EXPECT_FALSE(health().state().allUnavailable());
  bool done = false;
  // The lambda needs a name that lives until the end of the test, because the coroutine still uses
  // its captures after it has been suspended.
  auto refresh = [&]() -> QCoro::Task<> {
    co_await health().refresh();
    done = true;
  };
  auto refreshing = refresh();
  // Waiting runs the event loop until the first probe has failed. The refresh is then in its
  // pause, and the entry is still checking, not unreachable.
  ASSERT_TRUE(pos::test::waitUntil([&] { return entry("11").failureCount == 1; }, 5000));
  EXPECT_TRUE(health().state().loaded);
  EXPECT_TRUE(health().state().checking);
  EXPECT_EQ(entry("11").status, Status::checking);
  EXPECT_TRUE(entry("11").reason.startsWith("Connection refused"))
      << entry("11").reason.toStdString();
  // The listener takes over the held socket during the 300 ms pause, so the second probe of the
  // same refresh gets through.
  ASSERT_TRUE(test::listenOnRefusedPort(flaky, port));  // back before the second probe
  ASSERT_TRUE(pos::test::waitUntil([&] { return done; }, 5000));
  EXPECT_EQ(entry("11").status, Status::healthy);
  EXPECT_EQ(entry("11").failureCount, 0);
  EXPECT_EQ(entry("11").reason, "");
  EXPECT_EQ(entry("11").lastSuccessAt, now);
  EXPECT_FALSE(health().state().checking);
  // One failure followed by a good answer raises no alert, so no episode is counted.
  EXPECT_EQ(health().state().failureEpisode, 0);
  EXPECT_EQ(awaitTask(health().readyPrinterIds()), std::set<qint64>{11});
}

TEST_F(PrinterHealthTest, ProbesDecideUnreachableAfterTwoFailuresAndReadyPrintersAreHealthyOnes) {
  test::RecordingPrinter up;
  save({test::networkPrinter("11", test::refusedLoopbackPort()),
        test::networkPrinter("12", up.port()), test::networkPrinter("kitchen", up.port()),
        test::bluetoothPrinter("14")});
  // No refresh was called before, so asking for the ready printers does the probing itself. The
  // printer "kitchen" is healthy too, but its id is not a number and cannot be in a set of
  // numbers.
  EXPECT_EQ(awaitTask(health().readyPrinterIds()), std::set<qint64>{12});
  EXPECT_EQ(entry("11").status, Status::unreachable);
  EXPECT_EQ(entry("11").failureCount, 2);
  EXPECT_FALSE(entry("11").actualPrintFailure);
  EXPECT_EQ(entry("kitchen").status, Status::healthy);
  EXPECT_EQ(entry("14").status, Status::unreachable);
  EXPECT_EQ(entry("14").reason, "Printer connection is not supported.");
  // Two printers became unreachable in one refresh, which still makes a single episode.
  EXPECT_EQ(health().state().failureEpisode, 1);
  EXPECT_TRUE(health().state().hasAlert());
  EXPECT_FALSE(health().state().allUnavailable());
  EXPECT_EQ(health().state().unreachable().size(), 2);
  // Probes never write: the up printer saw connections and no bytes.
  EXPECT_TRUE(up.jobs().isEmpty());
  // One connection each for "12" and "kitchen", which share this port; a healthy printer is not
  // probed a second time.
  EXPECT_EQ(up.connections().size(), 2u);

  // A Bluetooth printer is probed at every manual refresh, by the timer at most every 120 s.
  const QDateTime checked = entry("14").lastCheckedAt.value();
  // 60 s after the first check the timer's refresh, marked by true, leaves the entry alone, while
  // the manual one checks it. The next step of 121 s counts from that manual check and passes the
  // limit of 120 s.
  now = now.addSecs(60);
  awaitTask(health().refresh(true));
  EXPECT_EQ(entry("14").lastCheckedAt, checked);
  awaitTask(health().refresh());
  EXPECT_EQ(entry("14").lastCheckedAt, now);
  now = now.addSecs(121);
  awaitTask(health().refresh(true));
  EXPECT_EQ(entry("14").lastCheckedAt, now);

  // A printer disabled or removed leaves the entries at the next refresh.
  Profile disabled = test::networkPrinter("12", up.port());
  disabled.enabled = false;
  save({disabled, test::networkPrinter("kitchen", up.port())});
  awaitTask(health().refresh());
  EXPECT_EQ(health().state().entries.size(), 1);
  EXPECT_EQ(health().state().entries[0].profile.id, "kitchen");
  EXPECT_FALSE(health().state().hasAlert());
  // Only "kitchen" is left, and its id is not a number, so the set is empty although the printer
  // works.
  EXPECT_TRUE(awaitTask(health().readyPrinterIds()).empty());
}

TEST_F(PrinterHealthTest, EpisodesCountTheTurnsFromNoAlertToAnAlert) {
  test::RecordingPrinter up;
  save({test::networkPrinter("1", up.port()), test::networkPrinter("2", up.port())});
  awaitTask(health().refresh());
  const auto failure = std::make_exception_ptr(PosStateError("Exception: paper jam"));
  // A failed print does not wait for a second failure: the count goes from 0 straight to 2, where
  // two failed probes would have put it.
  health().recordPrintFailure("1", failure);
  EXPECT_EQ(health().state().failureEpisode, 1);
  EXPECT_EQ(entry("1").status, Status::unreachable);
  EXPECT_EQ(entry("1").failureCount, 2);
  EXPECT_EQ(entry("1").reason, "paper jam");
  EXPECT_TRUE(health().state().hasActualPrintFailure());
  // The alert is already on because of printer "1", so the episode stays at 1.
  health().recordPrintFailure("2", failure);
  EXPECT_EQ(health().state().failureEpisode, 1);
  EXPECT_TRUE(health().state().allUnavailable());
  // Both printers have to recover before the alert is gone; only then does the next failure start
  // episode 2.
  health().recordSuccess("1");
  health().recordSuccess("2");
  EXPECT_FALSE(health().state().hasActualPrintFailure());
  health().recordPrintFailure("2", failure);
  EXPECT_EQ(health().state().failureEpisode, 2);
  // Unknown printers change nothing.
  const int before = changes;
  health().recordPrintFailure("9", failure);
  health().recordSuccess("9");
  EXPECT_EQ(changes, before);
}

TEST_F(PrinterHealthTest, APrintFailureMarksThePrinterAtOnceAndASuccessClearsIt) {
  auto printer = std::make_unique<test::RecordingPrinter>();
  const quint16 port = printer->port();
  save({test::networkPrinter("11", port)});
  awaitTask(health().refresh());
  ASSERT_EQ(entry("11").status, Status::healthy);
  auto adapter = posPrintAdapterProvider(&health(), adapterOptions())();
  // Destroying the printer closes its port, so the print below is refused while the controller
  // still holds the printer for healthy.
  printer.reset();
  POSLocalQueueTask task;
  task.entityType = "print_job";
  task.entityId = "1";
  task.payloadJson = R"({"title":"Soup"})";
  EXPECT_THROW(awaitTask(adapter->printJob(task)), POSPrintPreflightException);
  EXPECT_EQ(entry("11").status, Status::unreachable);
  EXPECT_TRUE(entry("11").actualPrintFailure);
  EXPECT_TRUE(health().state().hasActualPrintFailure());
  EXPECT_TRUE(awaitTask(adapter->readyPrinterIds()).empty());
  test::RecordingPrinter back(QHostAddress::LocalHost, port);
  // Between the printer's return and the check only this print runs, so its success is what clears
  // the failure.
  awaitTask(adapter->printJob(task));
  EXPECT_EQ(entry("11").status, Status::healthy);
  EXPECT_FALSE(health().state().hasActualPrintFailure());
  EXPECT_EQ(awaitTask(adapter->readyPrinterIds()), std::set<qint64>{11});
}

TEST_F(PrinterHealthTest, ATestPagePrintsThroughAnAdapterOfItsOwnAndIsRecorded) {
  test::RecordingPrinter up;
  const quint16 dead = test::refusedLoopbackPort();
  save({test::networkPrinter("11", up.port()), test::networkPrinter("12", dead)});
  awaitTask(health().refresh());
  // An id that is not in the settings is refused with a message of its own.
  EXPECT_EQ(test::failureOf(health().printTestPage("13", "Counter")),
            "Printer configuration is no longer available.");
  awaitTask(health().printTestPage("11", "Counter"));
  // The refresh left a connection without bytes and the test page added another. Waiting for all
  // of them to close makes sure the page has arrived in full before the jobs are counted.
  ASSERT_TRUE(up.waitForClosed(static_cast<int>(up.connections().size())));
  EXPECT_EQ(up.jobs().size(), 1);
  EXPECT_EQ(entry("11").status, Status::healthy);
  EXPECT_TRUE(
      test::failureOf(health().printTestPage("12", "Counter"))->startsWith("Connection refused"));
  // A failed probe alone leaves this flag false; the failed test page sets it.
  EXPECT_TRUE(entry("12").actualPrintFailure);
}

TEST_F(PrinterHealthTest, ARefreshDuringARefreshBecomesOneMorePassAndTheTimerRefreshes) {
  test::RecordingPrinter up;
  save({test::networkPrinter("11", up.port())});
  bool done = false;
  auto refresh = [&]() -> QCoro::Task<> {
    co_await health().refresh();
    done = true;
  };
  // The first refresh starts here and is suspended at its probe. The two calls below find it
  // running, return, and together ask for one more pass.
  auto first = refresh();
  awaitTask(health().refresh());  // returns at once
  awaitTask(health().refresh());
  EXPECT_FALSE(done);
  ASSERT_TRUE(pos::test::waitUntil([&] { return done; }, 5000));
  EXPECT_EQ(up.connections().size(), 2u);  // two passes, not three

  // Without this reset, health() would return the existing controller and ignore autoStart and the
  // 50 ms interval.
  controller.reset();
  test::RecordingPrinter timed;
  save({test::networkPrinter("11", timed.port())});
  health(true, std::chrono::milliseconds(50));
  // Nothing calls refresh here, so the connections come from the controller's own start and its
  // timer.
  ASSERT_TRUE(pos::test::waitUntil([&] { return timed.connections().size() >= 3; }, 5000));
  EXPECT_TRUE(health().state().loaded);
  health().dispose();
  // A probe already under way may still arrive after dispose, so it gets time to land before the
  // count is taken. The 300 ms that follow would hold about six more timer rounds.
  QTest::qWait(200);
  const size_t afterDispose = timed.connections().size();
  QTest::qWait(300);
  EXPECT_EQ(timed.connections().size(), afterDispose);
}

TEST(PrinterHealthReason, LabelsAreDroppedAndLongTextsCut) {
  // The labels "Exception:" and "StateError:" are dropped with the blanks around the text, but
  // "Error:" stays. Blank text gives the standard sentence, and 300 characters are cut to 240.
  for (const auto& [text, reason] :
       {std::pair{QStringLiteral("Exception:   boom"), QStringLiteral("boom")},
        std::pair{QStringLiteral("StateError: USB gone "), QStringLiteral("USB gone")},
        std::pair{QStringLiteral("Error: kept"), QStringLiteral("Error: kept")},
        std::pair{QStringLiteral("  "), QStringLiteral("Printer is not reachable.")},
        std::pair{QString(300, u'x'), QString(240, u'x')}}) {
    EXPECT_EQ(posCleanPrinterHealthReason(text), reason);
  }
}

}  // namespace
}  // namespace pos::health_test
