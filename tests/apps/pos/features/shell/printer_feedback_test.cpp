// Printer health in the shell: one notice per failure episode on the shell's messenger, and the
// printer dialog over a real health controller with printers on 127.0.0.1 that refuse.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/shell/presentation/printer_health_feedback.h"
#include "apps/pos/features/shell/presentation/printer_health_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

// A state with `out` of `printers` unreachable in an episode.
POSPrinterHealthState healthState(int episode, int out, int printers = 2) {
  POSPrinterHealthState state;
  state.loaded = true;
  // The episode is set apart from the number of failures, so healthState(1, 0) describes printers
  // that have recovered while the state still carries episode 1.
  state.failureEpisode = episode;
  for (int i = 0; i < printers; ++i) {
    POSPrinterHealthEntry entry;
    entry.profile.id = QString::number(i + 1);
    entry.profile.name = "Printer " + entry.profile.id;
    // The failed printers come first: healthState(1, 1) makes printer "1" unreachable and leaves
    // "2" healthy, and `out` of 0 leaves all of them healthy.
    entry.status = i < out ? POSPrinterHealthStatus::unreachable : POSPrinterHealthStatus::healthy;
    state.entries.append(entry);
  }
  return state;
}

// Plays a sequence of health states into the snack bars without a shell or a controller. The
// starting state is episode 0 with both printers healthy, and each feed() becomes the previous
// state of the next one.
class PrinterNotices : public ::testing::Test {
 protected:
  PrinterNotices() : messenger(&host) {
    host.resize(800, 600);
    host.show();
  }
  void feed(const POSPrinterHealthState& next) {
    // The old state has to be copied before `current` is overwritten, because update() receives
    // both ends of the change.
    const std::optional<POSPrinterHealthState> previous = current;
    current = next;
    // The last getter reads `current` when it is called, not the state of this feed. A notice that
    // was queued earlier can therefore learn of a recovery that was fed later.
    bars.update([](const POSPrinterHealthState& s) { return posPrinterAlertText(u"en", s); }, next,
                [this] { ++views; }, previous, [this] { return *current; }, "View");
    settle();
  }
  // Runs the event loop in five short waits, about 25 ms together, so that queued events and short
  // timers take effect before the next expectation.
  static void settle() {
    for (int i = 0; i < 5; ++i) QTest::qWait(5);
  }

  // The order of these members matters: the messenger holds the address of `host` and `bars` that
  // of the messenger, so each is built after what it points to and destroyed before it.
  QWidget host;
  PosSnackBarMessenger messenger;
  POSPrinterHealthSnackBars bars{&messenger};
  std::optional<POSPrinterHealthState> current = healthState(0, 0);
  int views = 0;
};

TEST_F(PrinterNotices, OneNoticePerEpisodeAndANewOneAfterRecovery) {
  feed(healthState(1, 1));
  EXPECT_TRUE(messenger.showing());
  EXPECT_EQ(messenger.currentText(), "1 printer issue");
  feed(healthState(1, 2));  // the second printer falls within the same episode
  // A waiting count of 0 shows that the second failure did not queue another notice behind the
  // current one.
  EXPECT_EQ(messenger.waiting(), 0);
  EXPECT_EQ(bars.activeNotices(), 1);
  messenger.actionButton()->click();
  EXPECT_EQ(views, 1);
  settle();
  feed(healthState(1, 0));  // all recovered
  EXPECT_FALSE(messenger.showing());
  feed(healthState(2, 1));
  EXPECT_TRUE(messenger.showing());
  // The count is one and not two, so the notice of episode 1 is no longer counted once episode 2
  // has its own.
  EXPECT_EQ(bars.activeNotices(), 1);
  feed(healthState(2, 0));
  EXPECT_FALSE(messenger.showing());
  EXPECT_EQ(bars.activeNotices(), 0);
}

TEST_F(PrinterNotices, ANoticeQueuedBehindAnotherIsClosedAsItAppearsOnceThePrintersRecover) {
  // Occupies the messenger first, so the printer notice has to wait behind this message.
  messenger.showMessage(PosSnackBarMessage::plain("Order accepted"));
  feed(healthState(1, 1));
  EXPECT_EQ(messenger.currentText(), "Order accepted");
  EXPECT_EQ(messenger.waiting(), 1);
  // The recovery arrives while the notice is still waiting. Closing the first message brings its
  // turn, and settle() gives it time to appear and withdraw.
  feed(healthState(1, 0));
  messenger.closeCurrent();
  settle();
  EXPECT_FALSE(messenger.showing());
  EXPECT_EQ(bars.activeNotices(), 0);
  // After disposal nothing more is shown.
  bars.dispose();
  feed(healthState(2, 1));
  EXPECT_FALSE(messenger.showing());
}

class PrinterDialog : public ::testing::Test {
 protected:
  // Builds the controller on the first call, so a test can save its printers through `home`
  // beforehand. With autoStart off, the test starts the check itself with refresh().
  POSPrinterHealthController& health() {
    if (!controller) {
      POSPrinterHealthController::Options options;
      options.preferences = home.prefs;
      options.probe = std::make_shared<DefaultPOSPrinterHealthProbe>(
          io.printService, io.discovery, std::chrono::milliseconds(300));
      options.testPrintAdapter = [this] {
        NetworkESCPOSPrintAdapter::Options adapter;
        adapter.preferences = home.prefs;
        adapter.printService = io.printService;
        return posMakeUntiedPrintAdapter(adapter);
      };
      options.retryDelay = std::chrono::milliseconds(100);
      options.autoStart = false;
      controller = std::make_unique<POSPrinterHealthController>(options);
    }
    return *controller;
  }
  // The controller is declared last and so destroyed first, while the preferences and printer
  // services handed to it still exist. `io` follows `messenger` because it is made from its
  // address.
  PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  std::unique_ptr<POSPrinterHealthController> controller;
};

TEST_F(PrinterDialog, ARealPrintFailureOnOneOfThreeIsSevereAndSettingsCloseTheDialogFirst) {
  // No port is given to listen(), so the system picks free ones. Printers "11" and "12" thus point
  // at ports that accept connections, and "13" at one meant to refuse.
  QTcpServer a, b;
  ASSERT_TRUE(a.listen(QHostAddress::LocalHost));
  ASSERT_TRUE(b.listen(QHostAddress::LocalHost));
  home.save(settingsOf({networkPrinter("11", a.serverPort()), networkPrinter("12", b.serverPort()),
                        networkPrinter("13", refusedLoopbackPort())}));
  awaitTask(health().refresh());
  ASSERT_EQ(health().state().configured().size(), 3);
  // This marks "11" as failed although its port accepts connections: a failed print counts, not
  // just a failed connection check.
  health().recordPrintFailure("11", std::make_exception_ptr(PosStateError("Paper jam")));
  // The expected number follows what the check made of "13": two when it was found unreachable,
  // otherwise one for the recorded failure alone.
  ASSERT_EQ(health().state().unreachable().size(),
            health().state().entry("13")->status == POSPrinterHealthStatus::unreachable ? 2 : 1);
  EXPECT_TRUE(posPrinterAlertSevere(health().state()));
  EXPECT_EQ(posPrinterAlertText(u"en", health().state()), "Printing unavailable");

  QWidget window;
  applyPOSTheme(&window, buildPOSTheme(QStringLiteral("classic_blue")));
  window.resize(1280, 720);
  window.show();
  // Starts as true so that the last expectation fails if the callback never runs.
  bool dialogOpenWhenSettingsOpened = true;
  int settingsOpened = 0;
  // A QPointer turns null if the dialog is deleted on closing, so the callback can ask for its
  // visibility without touching a dead object.
  QPointer<PosStyledDialog> dialog;
  PosPrinterHealthDialogOptions options;
  options.health = controller.get();
  options.langCode = "en";
  options.terminalLabel = "Counter 7";
  options.openPrinterSettings = [&](QWidget*) {
    ++settingsOpened;
    dialogOpenWhenSettingsOpened = dialog && dialog->isVisible();
  };
  dialog = showPrinterHealthDialog(&window, options);
  QTest::qWait(30);
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "Printer connection issue");
  auto* card = dialog->findChild<QWidget*>("printer-health-card-11");
  ASSERT_TRUE(card);
  // The text of the recorded exception must reach the card of the printer it was recorded for.
  EXPECT_EQ(card->findChild<QLabel*>("printer-health-reason")->text(), "Paper jam");
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "shell-printer-dialog-1280x720"));
  dialog->findChild<QAbstractButton*>("printer-health-settings")->click();
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_FALSE(dialogOpenWhenSettingsOpened);
}

TEST(PrinterEmptyStatus, SaysWhetherItChecksHasNoPrinterOrAllPassed) {
  // A default state is not loaded yet, which reads as checking and not as having no printers.
  POSPrinterHealthState none;
  EXPECT_EQ(POSPrinterHealthEmptyStatus(none, u"en").text(),
            QString::fromUtf8("Checking printer connections…"));
  none.loaded = true;
  EXPECT_EQ(POSPrinterHealthEmptyStatus(none, u"en").text(),
            "No enabled, fully configured printer is available on this terminal.");
  EXPECT_EQ(POSPrinterHealthEmptyStatus(healthState(1, 0), u"en").text(),
            "All enabled printers passed the latest connection check.");
  POSPrinterHealthState probing = healthState(1, 0);
  // One entry that is still being checked is enough to bring the checking text back, although the
  // state is loaded and the other printer is healthy.
  probing.entries[0].status = POSPrinterHealthStatus::checking;
  EXPECT_EQ(POSPrinterHealthEmptyStatus(probing, u"en").text(),
            QString::fromUtf8("Checking printer connections…"));
}

}  // namespace
}  // namespace pos::test
