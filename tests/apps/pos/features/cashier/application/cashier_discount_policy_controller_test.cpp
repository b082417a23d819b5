/*
 * Runs the discount policy controller on a real signed-in session against the service double.
 * SetUp signs in, and settledController() then builds the controller and lets its first refresh
 * finish, so each test starts from a known state. The tests go on to change, count or hold the
 * double's answers and compare the controller's state with what should remain.
 */
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"

#include <gtest/gtest.h>

#include <QTest>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

const char* const kPolicyPath = "/v2/pos/terminals/discount-policy";

class CashierDiscountPolicyControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.savePairing(true);
    session = std::make_unique<PosSessionController>(home.options());
    session->build();
    ASSERT_TRUE(test::SessionHome::settle(*session));
    ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
  }

  // Built, with its first refresh (started on the next turn) finished.
  CashierDiscountPolicyController& settledController() {
    // The request count is checked as well as loading, because the refresh starts a turn later and
    // loading may still be false before it.
    controller = std::make_unique<CashierDiscountPolicyController>(session.get());
    EXPECT_TRUE(
        pos::test::waitUntil([&] { return requests() == 1 && !controller->state().loading; }));
    return *controller;
  }
  int requests() const { return int(home.service.requestsTo(kPolicyPath).size()); }

  // Members are destroyed in reverse order: the controller goes before the session it points to,
  // and the session before the home.
  test::SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<CashierDiscountPolicyController> controller;
};

TEST_F(CashierDiscountPolicyControllerTest, LoadsThePolicyOfTheSignedInStaffMember) {
  const CashierDiscountPolicyState& state = settledController().state();
  ASSERT_TRUE(state.policy);
  EXPECT_EQ(state.policy->restaurantId, PosServiceDouble::kRestaurantId);
  EXPECT_EQ(state.policy->currency, "EUR");
  EXPECT_FALSE(state.unavailable);
}

TEST_F(CashierDiscountPolicyControllerTest, TwoRefreshesInARowSendOneRequest) {
  CashierDiscountPolicyController& c = settledController();
  // Drops the request of the first refresh, so the count below covers only the two calls that
  // follow.
  home.service.clearRequests();
  auto first = c.refresh();
  auto second = c.refresh();
  EXPECT_TRUE(c.state().loading);
  test::awaitTask(std::move(first));
  test::awaitTask(std::move(second));
  EXPECT_EQ(requests(), 1);
  EXPECT_FALSE(c.state().loading);
}

TEST_F(CashierDiscountPolicyControllerTest, FailuresLeaveNoPolicyAndA404IsNoFault) {
  struct Case {
    const char* name;
    QByteArray answer;
    bool unavailable;
  };
  // A null answer counts as having no policy, so unavailable stays false. A well-formed policy for
  // restaurant 99 or in USD is refused like a malformed one, and sets unavailable.
  const Case cases[] = {
      {"no policy", "null", false},
      {"another restaurant",
       R"({"restaurant_id": 99, "staff_id": 1, "currency": "EUR", "currency_minor_unit": 2,
           "max_discount_rate_basis_points": 1000, "max_discount_amount_minor": 500,
           "max_rounding_amount_minor": 50, "can_discount": true, "can_rounding": true})",
       true},
      {"another currency",
       R"({"restaurant_id": 1, "staff_id": 1, "currency": "USD", "currency_minor_unit": 2,
           "max_discount_rate_basis_points": 1000, "max_discount_amount_minor": 500,
           "max_rounding_amount_minor": 50, "can_discount": true, "can_rounding": true})",
       true},
      {"not a policy", R"({"max_discount_basis_points": 2000})", true},
  };
  CashierDiscountPolicyController& c = settledController();
  // Only the first row starts with a policy loaded, so it is the one that shows a refresh dropping
  // the old policy.
  ASSERT_TRUE(c.state().policy);
  for (const Case& k : cases) {
    home.service.setDiscountPolicy(k.answer);
    test::awaitTask(c.refresh());
    EXPECT_FALSE(c.state().policy) << k.name;
    EXPECT_FALSE(c.state().loading) << k.name;
    EXPECT_EQ(c.state().unavailable, k.unavailable) << k.name;
  }
}

TEST_F(CashierDiscountPolicyControllerTest, AnAnswerAfterASignOutChangesNothing) {
  CashierDiscountPolicyController& c = settledController();
  // Keeps the answer back so that the sign-out happens while the refresh is still waiting.
  home.service.scriptFault("GET", kPolicyPath, PosDoubleFault::hold());
  auto pending = c.refresh();
  ASSERT_TRUE(c.state().loading);
  session->signOut();
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return session->state().phase != PosSessionPhase::authenticated; }));
  // Read once the sign-out has taken effect, so a later change could not be blamed on the sign-out
  // itself.
  const qint64 generation = c.generation();
  home.service.releaseHeld();
  test::awaitTask(std::move(pending));
  EXPECT_EQ(c.generation(), generation);
  EXPECT_EQ(c.state(), CashierDiscountPolicyState{});
}

}  // namespace
}  // namespace pos
