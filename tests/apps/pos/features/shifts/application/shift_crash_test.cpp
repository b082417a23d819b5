// A terminal killed while its cash out is on the wire, or once its verified answer arrived but
// before the journal let the command go: after the restart the recovery dialog sends the very
// same request again and the service holds one movement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <csignal>

#include "apps/pos/features/shifts/presentation/cash_management_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::ShiftHome;

const QString kDrawerPath = QStringLiteral("/v2/pos/cash-drawer-events");

TEST(ShiftCrash, ACashOutKilledInFlightIsResentUnderItsKeyAfterTheRestart) {
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;  // none: answered as usual
    // Movements the service already holds when the terminal dies: 0 if the request stalled before
    // taking effect, 1 if the service acted on it, whether or not the answer came back.
    int eventsBeforeRestart;
  };
  const Case cases[] = {
      {"the request stalls", PosDoubleFault::stall(), 0},
      {"the service acts and the answer is lost", PosDoubleFault::dropAfterActing(), 1},
      {"answered, killed before the journal let it go", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    ShiftHome home;
    // The helper sends nothing until it sees an open shift, so one must exist before the child
    // starts.
    home.service.openShiftFor(PosServiceDouble::kTerminalId, 5000);
    if (c.fault) home.service.scriptFault("POST", kDrawerPath, *c.fault);
    QProcess child;
    child.setProgram(QStringLiteral(SHIFT_CRASH_HELPER));
    QStringList arguments{home.databasePath(), home.service.baseUrl()};
    // Only the case without a fault gets an answer, so only there must the child stop between that
    // answer and the journal's acknowledgement.
    if (!c.fault) arguments << "answered";
    child.setArguments(arguments);
    child.start();
    ASSERT_TRUE(child.waitForStarted()) << c.name;
    QByteArray output;
    if (c.fault) {
      // The request having reached the service is the signal to go on here. The child's output
      // cannot serve, because it prints "sending" before the request leaves.
      ASSERT_TRUE(pos::test::waitUntil([&] { return home.posts(kDrawerPath).size() == 1; }, 20000))
          << c.name << child.readAllStandardError().toStdString();
      // Let a lost answer reach the terminal first: it must stay pending there too.
      QTest::qWait(200);
    } else {
      ASSERT_TRUE(pos::test::waitUntil(
          [&] {
            // Each read drains the pipe, so the pieces are collected. The marker may arrive split
            // over two reads, or together with the earlier "sending" line.
            output += child.readAllStandardOutput();
            return output.contains("answered\n");
          },
          20000))
          << c.name << child.readAllStandardError().toStdString();
    }
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000)) << c.name;
    // A process ended by a signal is reported as a crash. A normal exit would mean the helper had
    // stopped by itself, for instance with code 2 for missing arguments.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << c.name;
    // Picks up what was still in the pipe at the kill. A "recorded" line would mean the controller
    // had finished the cash out, leaving nothing to recover.
    output += child.readAllStandardOutput();
    EXPECT_FALSE(output.contains("recorded")) << c.name;
    EXPECT_EQ(home.drawerEvents().size(), size_t(c.eventsBeforeRestart)) << c.name;
    // The resend must meet a service that answers normally, or the stall or the lost answer could
    // hit it as well.
    home.service.clearFaults();

    // Done only after the child has exited, so the file now has the state a restarted terminal
    // would find. The one row expected next is the command the child stored before sending.
    home.reopen();
    ASSERT_EQ(home.rows().size(), 1u) << c.name;
    auto controller = home.settled();
    ASSERT_TRUE(controller->state().pending) << c.name;

    QWidget window;
    window.resize(1280, 720);
    PosI18nScope::install(&window, u"en");
    window.show();
    bool closed = false;
    // The callback is the only sign that the dialog has finished, and it sets a local by
    // reference, so closed must outlive the dialog's work.
    showCashManagementDialog(&window, {controller.get(), nullptr, {}}, [&] { closed = true; });
    ShiftRecoveryDialog* recovery = window.findChild<ShiftRecoveryDialog*>();
    ASSERT_NE(recovery, nullptr) << c.name;
    EXPECT_EQ(recovery->findChild<QLabel*>("pos-shift-recovery-operation")->text(),
              "Original operation: cash out")
        << c.name;
    EXPECT_EQ(recovery->findChild<QLabel*>("pos-shift-recovery-amount")->text(),
              formatMoneyMinor(2000, "EUR"))
        << c.name;
    // Stands for the user choosing to go on with the stored operation. No amount is passed in, so
    // the 2000 has to come from the journal row.
    recovery->continueOriginal();
    ASSERT_TRUE(pos::test::waitUntil([&] { return closed; }, 10000)) << c.name;

    const auto sent = home.posts(kDrawerPath);
    // One post from the killed child and one from the recovery. Equal keys and equal bodies show
    // that the second repeats the first rather than being a new cash out.
    ASSERT_EQ(sent.size(), 2) << c.name;
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key")) << c.name;
    EXPECT_TRUE(sent[0].header("Idempotency-Key").startsWith("pos-shift-cash_out-")) << c.name;
    EXPECT_EQ(sent[0].body, sent[1].body) << c.name;
    const auto events = home.drawerEvents();
    // In the stalled case this event comes from the resend. In the other two it existed before the
    // restart, and the count staying at 1 shows that the repeated key did not book the cash a
    // second time.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0]["event_type"], "cash_out") << c.name;
    EXPECT_EQ(events[0]["amount_minor"], 2000) << c.name;
    // Once the resend is confirmed the journal has let the command go, so another restart would
    // find nothing to recover.
    EXPECT_TRUE(home.rows().empty()) << c.name;
    EXPECT_FALSE(controller->state().pending) << c.name;
  }
}

}  // namespace
}  // namespace pos
