#include "apps/pos/features/cashier/presentation/cashier_ticket_submission.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;

// Answers as scripted and counts what was asked.
struct ScriptedDialogs : CashierDialogs {
  std::optional<OrderContextResolution> resolution;
  bool confirmAnswer = false;
  int confirms = 0;
  int resolutions = 0;
  int openShiftDialogs = 0;

  QCoro::Task<bool> confirm(QWidget*, CashierConfirmRequest) override {
    ++confirms;
    co_return confirmAnswer;
  }
  QCoro::Task<std::optional<OrderContextResolution>> resolveOrderContext(QWidget*, bool, bool,
                                                                         QString) override {
    ++resolutions;
    co_return resolution;
  }
  QCoro::Task<> showOpenShiftDialog(QWidget*) override {
    ++openShiftDialogs;
    co_return;
  }
  QCoro::Task<std::optional<QString>> requestBenefitApproval(QWidget*,
                                                             CashierBenefitApprovalRequest,
                                                             QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget*) override {
    co_return std::nullopt;
  }
  QCoro::Task<bool> continueCurrentTicket(QWidget*) override { co_return false; }
  QCoro::Task<> cancelCurrentAppend(QWidget*) override { co_return; }
};

class CashierTicketSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = home.start();
    ASSERT_TRUE(SessionHome::settle(*session));
    session->publish(session->state().copyWith({.phase = PosSessionPhase::demo}));
    CashierControllerOptions options;
    options.session = session.get();
    options.preferences = home.prefs;
    options.catalogCache = std::make_shared<POSCatalogCacheRepository>(
        std::make_shared<PosFileCatalogCacheStore>(home.home.filePath("catalog_cache")));
    cashier = std::make_unique<CashierController>(std::move(options));
    cashier->addConfiguredItem(cashier->state().items.first(), {});
  }

  CashierSubmissionContext context() {
    CashierSubmissionContext result;
    result.screen = &screen;
    result.controller = cashier.get();
    result.dialogs = dialogs.get();
    result.demoSession = true;
    result.submitOrder = [this](CashierBenefitApprove, CashierCapacityConfirm) -> QCoro::Task<> {
      ++submissions;
      return []() -> QCoro::Task<> { co_return; }();
    };
    return result;
  }

  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<CashierController> cashier;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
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
    submissions = 0;
    dialogs->resolution = c.answer;
    const qsizetype lines = cashier->state().lines.size();
    awaitTask(cashierResolveOrderContextAndSubmit(context(), true, true));
    EXPECT_EQ(submissions, c.submissions) << c.name;
    EXPECT_EQ(cashier->state().orderType, QString::fromLatin1(c.orderType)) << c.name;
    EXPECT_EQ(cashier->state().selectingTableForNewTicket, c.selectingTable) << c.name;
    EXPECT_EQ(cashier->state().lines.size(), lines) << c.name;
  }
}

TEST_F(CashierTicketSubmissionTest, GoneScreenStopsBeforeAnything) {
  CashierSubmissionContext gone = context();
  gone.screen = nullptr;
  dialogs->resolution = OrderContextResolution::takeaway;
  awaitTask(cashierResolveOrderContextAndSubmit(gone, true, true));
  EXPECT_EQ(dialogs->resolutions, 0);
  EXPECT_EQ(submissions, 0);
}

}  // namespace
}  // namespace pos
