/*
 * Tests ManualTransferSummaryController against the service double: which answers it accepts, how
 * it polls, and what it keeps after a failure or a change of session. The fixture's built() starts
 * a controller with a 60 second interval, so the timer stays out of the way unless a test passes a
 * shorter one. The state separates two things that the tests check together: whether a summary was
 * ever loaded, and whether the latest attempt failed to confirm it.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/features/manual_transfer/transfer_rig.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using std::chrono::milliseconds;
using test::awaitTask;
using test::TransferRig;

const QString kSummary = QStringLiteral("/v2/pos/terminals/manual-transfer-summary");

class TransferSummaryTest : public ::testing::Test {
 protected:
  // The double must be listening before its base URL is read, which the comma expression ensures.
  TransferSummaryTest() : rig(dir.path(), (service.listen(), service.baseUrl())) {}

  std::unique_ptr<ManualTransferSummaryController> built(
      milliseconds interval = milliseconds(60000)) {
    auto controller =
        std::make_unique<ManualTransferSummaryController>(rig.summaryOptions(interval));
    controller->build();
    return controller;
  }
  int calls() const { return service.requestsTo(kSummary).size(); }

  PosServiceDouble service;
  QTemporaryDir dir;
  TransferRig rig;
};

// An answer counts as a whole or not at all: one missing or badly typed field leaves the
// controller unconfirmed, with every value at its default.
TEST_F(TransferSummaryTest, ReadsOnlyAWellTypedAnswer) {
  struct Case {
    const char* body;
    bool unconfirmed;
    bool enabled;
    qint64 pending;
    bool visible;
  };
  // In the second case -3 is raised to 0, and the entry is hidden although navigation_visible is
  // true, because the feature is disabled. In the third, 2.0 is refused since the count must be a
  // JSON integer.
  const Case cases[] = {
      {R"({"enabled":true,"navigation_visible":true,"pending_review_count":2})", false, true, 2,
       true},
      {R"({"enabled":false,"navigation_visible":true,"pending_review_count":-3})", false, false, 0,
       false},
      {R"({"enabled":true,"navigation_visible":true,"pending_review_count":2.0})", true, false, 0,
       false},
      {R"({"enabled":"true","navigation_visible":true,"pending_review_count":2})", true, false, 0,
       false},
      {R"({"enabled":true,"pending_review_count":2})", true, false, 0, false},
      {R"([true])", true, false, 0, false},
  };
  for (const Case& c : cases) {
    service.setManualTransferSummary(c.body);
    auto controller = built();
    // A refused answer never sets loaded, so the wait has to end on either flag.
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return controller->state().loaded || controller->state().unconfirmed; }, 10000))
        << c.body;
    const auto& s = controller->state();
    EXPECT_EQ(s.unconfirmed, c.unconfirmed) << c.body;
    EXPECT_EQ(s.loaded, !c.unconfirmed) << c.body;
    EXPECT_EQ(s.enabled, c.enabled) << c.body;
    EXPECT_EQ(s.pendingReviewCount, c.pending) << c.body;
    EXPECT_EQ(s.navigationVisible, c.visible) << c.body;
  }
}

TEST_F(TransferSummaryTest, RefreshesOnItsTimerAndKeepsWhatItKnewThroughAFailure) {
  service.setManualTransferSummary(
      R"({"enabled":false,"navigation_visible":true,"pending_review_count":4})");
  auto controller = built(milliseconds(150));
  // The first call comes from build() and the others from the 150 ms timer. The count of 4 is kept
  // although the feature is disabled.
  ASSERT_TRUE(pos::test::waitUntil([&] { return calls() >= 3; }, 10000));
  EXPECT_EQ(controller->state().pendingReviewCount, 4);

  service.scriptFault("GET", kSummary, PosDoubleFault::errorBody(503, R"({"code":"DOWN"})"));
  awaitTask(controller->refresh());
  // A failed refresh only marks the summary as unconfirmed; loaded and the count keep their
  // earlier values, and the next good answer clears the mark.
  EXPECT_TRUE(controller->state().unconfirmed);
  EXPECT_TRUE(controller->state().loaded);
  EXPECT_EQ(controller->state().pendingReviewCount, 4);
  awaitTask(controller->refresh());
  EXPECT_FALSE(controller->state().unconfirmed);

  // A 401 goes to the unauthorized callback and does not mark the summary as unconfirmed, unlike
  // the 503 above.
  service.scriptFault("GET", kSummary, PosDoubleFault::errorBody(401, R"({"code":"X"})"));
  awaitTask(controller->refresh());
  EXPECT_EQ(rig.unauthorized, 1);
  EXPECT_FALSE(controller->state().unconfirmed);
}

TEST_F(TransferSummaryTest, ASessionChangeDropsTheAnswerUnderWay) {
  auto controller = built();
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller->state().loaded; }, 10000));
  service.setAnswerDelay("GET", kSummary, 400);
  service.setManualTransferSummary(
      R"({"enabled":true,"navigation_visible":true,"pending_review_count":9})");
  auto slow = controller->refresh();
  // Lets the request leave under the old session before the session is replaced.
  QTest::qWait(100);
  // The controller is not told of the change yet, so it has to notice by itself, when the answer
  // arrives, that the session is no longer the one it asked under.
  rig.signIn({QStringLiteral("payment.read")});  // another state object
  service.setAnswerDelay("GET", kSummary, 0);
  awaitTask(std::move(slow));
  EXPECT_EQ(controller->state().pendingReviewCount, 0);  // the first answer, not the late 9
  // Now it is told: the old summary is cleared at once, and a fresh request brings the 9 that was
  // dropped before.
  controller->sessionChanged();
  EXPECT_FALSE(controller->state().loaded);
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller->state().loaded; }, 10000));
  EXPECT_EQ(controller->state().pendingReviewCount, 9);
}

TEST_F(TransferSummaryTest, DoesNotApplyWithoutPaymentRead) {
  rig.signIn({QStringLiteral("payment.create")});
  auto controller = built(milliseconds(50));
  EXPECT_EQ(controller->state(), ManualTransferSummaryState::notApplicable());
  // Time for several ticks of the 50 ms timer, none of which may send a request without
  // payment.read.
  QTest::qWait(250);
  awaitTask(controller->refresh());
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(controller->state(), ManualTransferSummaryState::notApplicable());
  rig.signOut();
  controller->sessionChanged();
  EXPECT_EQ(controller->state(), ManualTransferSummaryState::notApplicable());
}

}  // namespace
}  // namespace pos
