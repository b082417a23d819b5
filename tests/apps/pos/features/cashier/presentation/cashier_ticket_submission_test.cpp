/*
 * Drives the two submission entry points, cashierSubmitWithOpenShiftGuard and
 * cashierResolveOrderContextAndSubmit, over a real controller in a demo session. Each test takes a
 * context from the fixture, scripts the dialog answers, waits for the task and then compares the
 * submission count, the dialog counts and the controller's state. Submitting itself is replaced by
 * a counter, so a count of one means that the flow got as far as sending.
 */
#include "apps/pos/features/cashier/presentation/cashier_ticket_submission.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/features/cashier/presentation/demo_cashier_fixture.h"
#include "tests/apps/pos/features/cashier/presentation/scripted_cashier_dialogs.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;

class CashierTicketSubmissionTest : public test::DemoCashierTest {
 protected:
  void SetUp() override {
    DemoCashierTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the next line would use a cashier that was never created.
    if (HasFatalFailure()) return;
    cashier->addConfiguredItem(cashier->state().items.first(), {});
  }

  CashierSubmissionContext context() {
    CashierSubmissionContext result;
    result.screen = &screen;
    result.controller = cashier.get();
    result.dialogs = dialogs.get();
    result.demoSession = true;
    // The count goes up as soon as the function is called. The coroutine it returns comes from a
    // lambda without captures, so it refers to nothing that could be gone while it is awaited.
    result.submitOrder = [this](CashierBenefitApprove, CashierCapacityConfirm) -> QCoro::Task<> {
      ++submissions;
      return []() -> QCoro::Task<> { co_return; }();
    };
    return result;
  }

  std::shared_ptr<test::ScriptedCashierDialogs> dialogs =
      std::make_shared<test::ScriptedCashierDialogs>();
  QWidget screen;
  int submissions = 0;
};

TEST_F(CashierTicketSubmissionTest, DemoSubmitsWithoutAShiftCheck) {
  awaitTask(cashierSubmitWithOpenShiftGuard(context()));
  EXPECT_EQ(submissions, 1);
  EXPECT_EQ(dialogs->confirms, 0);
}

TEST_F(CashierTicketSubmissionTest, OrderContextAnswerDecidesWhatHappens) {
  struct Case {
    const char* name;
    std::optional<OrderContextResolution> answer;
    int submissions;
    const char* orderType;
    bool selectingTable;
  };
  const Case cases[] = {
      {"dismissed", std::nullopt, 0, "dine_in", false},
      {"take-away", OrderContextResolution::takeaway, 1, "takeaway", false},
      {"table", OrderContextResolution::selectTable, 0, "dine_in", true},
  };
  for (const Case& c : cases) {
    // Each case starts from the same dine-in draft without a table.
    cashier->publish(cashier->state().copyWith(
        {.orderType = QStringLiteral("dine_in"), .selectingTableForNewTicket = false}));
    // The count and the answer belong to the fixture and would carry over from the case before.
    submissions = 0;
    dialogs->resolution = c.answer;
    const qsizetype lines = cashier->state().lines.size();
    awaitTask(cashierResolveOrderContextAndSubmit(context(), true, true));
    EXPECT_EQ(submissions, c.submissions) << c.name;
    EXPECT_EQ(cashier->state().orderType, QString::fromLatin1(c.orderType)) << c.name;
    EXPECT_EQ(cashier->state().selectingTableForNewTicket, c.selectingTable) << c.name;
    // Whatever the answer, the draft keeps its lines, even where the stubbed submission ran.
    EXPECT_EQ(cashier->state().lines.size(), lines) << c.name;
  }
}

TEST_F(CashierTicketSubmissionTest, GoneScreenStopsBeforeAnything) {
  CashierSubmissionContext gone = context();
  gone.screen = nullptr;
  // This answer would lead to a submission, so a count of zero shows that the flow stopped before
  // asking.
  dialogs->resolution = OrderContextResolution::takeaway;
  awaitTask(cashierResolveOrderContextAndSubmit(gone, true, true));
  EXPECT_EQ(dialogs->resolutions, 0);
  EXPECT_EQ(submissions, 0);
}

TEST_F(CashierTicketSubmissionTest, WithoutAnOpenShiftNothingIsSentAndOpeningIsOffered) {
  // The shift comes from the service double, as a signed-in terminal reads it.
  test::ShiftHome shiftHome;
  std::unique_ptr<ShiftController> shifts = shiftHome.settled();
  ASSERT_FALSE(shifts->state().isOpen());
  // Puts an old error in place so that its clearing by the guard can be seen.
  cashier->publish(cashier->state().copyWith({.submitError = QStringLiteral("earlier failure")}));
  const TicketLines lines = cashier->state().lines;

  CashierSubmissionContext signedIn = context();
  signedIn.demoSession = false;
  signedIn.shifts = shifts.get();
  dialogs->confirmAnswer = true;
  awaitTask(cashierSubmitWithOpenShiftGuard(signedIn));
  EXPECT_EQ(submissions, 0);
  EXPECT_TRUE(cashier->state().submitError.isEmpty());
  EXPECT_EQ(dialogs->confirms, 1);
  EXPECT_EQ(dialogs->openShiftDialogs, 1);
  // Asks for the same list and not merely equal lines: the guard must leave the draft untouched.
  EXPECT_TRUE(cashier->state().lines.isSameList(lines));

  // Declining the question opens nothing.
  dialogs->confirmAnswer = false;
  awaitTask(cashierSubmitWithOpenShiftGuard(signedIn));
  // Still the one dialog from the first attempt, as the counters are not reset in between.
  EXPECT_EQ(dialogs->openShiftDialogs, 1);
  EXPECT_EQ(submissions, 0);

  // Once the shift is open the draft goes.
  shiftHome.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  // The shift was opened in the service double, so the controller has to read it again before its
  // state can report it open.
  awaitTask(shifts->refresh());
  ASSERT_TRUE(test::ShiftHome::settle(*shifts));
  ASSERT_TRUE(shifts->state().isOpen());
  awaitTask(cashierSubmitWithOpenShiftGuard(signedIn));
  EXPECT_EQ(submissions, 1);
}

}  // namespace
}  // namespace pos
