/*
 * Checks how sign-outs are held, journaled, counted and reported, first on the logout controller
 * alone and then through the session controller. A revocation is held in memory until it is sealed
 * into a journal row, and a run then sends the rows to the logout endpoint. The status counts held
 * and journaled entries together, so a failed step must not lose one. The fixture tests start from
 * a signed-in terminal whose first run has ended, then change the stored session, the identity or
 * the scope while a step is under way.
 */
#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::LogoutHome;
using test::SessionHome;
using namespace pos_session_keys;

TEST(LogoutController, HoldsEachKeyOnceAndAFailedSealShowsTheStorageIssueKeepingTheCounts) {
  LogoutHome home;
  home.openLogout();
  POSLogoutController& logout = *home.logout;
  const auto value = home.seededRevocation();
  logout.hold(value);
  logout.hold(value);
  EXPECT_EQ(logout.status(), (POSLogoutStatus{1, 0, false, false}));
  // Too large to seal: it stays held and the run reports a storage problem.
  const auto oversized =
      POSSessionRevocation::create(home.service.baseUrl(), 7, "t", QString(9000, QChar('x')));
  logout.hold(oversized);
  awaitTask(logout.retry([] { return true; }, false, {}));
  // Two are pending: one sealed row and the oversized one still held. The third value is the
  // storage issue, and the run sends nothing, not even the row it could seal.
  EXPECT_EQ(logout.status(), (POSLogoutStatus{2, 0, true, false}));
  EXPECT_EQ(logout.heldCount(), 1);
  EXPECT_EQ(home.rows().size(), 1u);
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
}

TEST(LogoutController, ARunCountsTheJournalAndWhatIsStillHeld) {
  LogoutHome home;
  home.openLogout();
  POSLogoutController& logout = *home.logout;
  awaitTask(logout.repository().prepare(home.seededRevocation()));
  // With the service gone the row cannot be confirmed, so the run ends with it still counted.
  home.service.stopListening();
  awaitTask(logout.retry([] { return true; }, false, {}));
  EXPECT_EQ(logout.status(), (POSLogoutStatus{1, 0, false, false}));
  logout.localStorageIssue(true);
  awaitTask(logout.retry([] { return true; }, true, {}));
  // A run does not clear what the logout flow reported.
  EXPECT_EQ(logout.status(), (POSLogoutStatus{1, 0, true, false}));
}

class LogoutFlowEdges : public ::testing::Test {
 protected:
  // The pairing must be saved before the start, which restores the session from it. Waiting for
  // the idle state keeps the first run out of what the tests count.
  void SetUp() override {
    home.savePairing(true);
    controller = home.startWithLogout();
    ASSERT_TRUE(SessionHome::settle(*controller));
    ASSERT_TRUE(LogoutHome::idle(*home.logout));
  }
  LogoutHome home;
  // Declared after home and so destroyed before it, while the stores it works on still exist.
  std::unique_ptr<PosSessionController> controller;
};

TEST_F(LogoutFlowEdges, ANewerStoredSessionStaysAndTheOlderOneIsJournaled) {
  controller->requestLocalLogout();
  awaitTask(home.platformSecrets->write(secure("staff_session_token"), "newer-session"));
  // Kept in a named variable because a coroutine lambda reads its captures from the closure, which
  // must outlive the awaited task.
  std::function<QCoro::Task<>()> finish = [this]() -> QCoro::Task<> {
    co_await controller->finishLocalLogout(true);
  };
  EXPECT_THROW(awaitTask(controller->writeIdentity(finish)), PosRestoreChanged);
  const auto rows = home.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].commandKey, home.seededRevocation().key());
  EXPECT_EQ(awaitTask(home.platformSecrets->read(secure("staff_session_token"))), "newer-session");
  EXPECT_FALSE(home.logout->status().localStorageIssue);
  EXPECT_EQ(home.logout->heldCount(), 0);
}

TEST_F(LogoutFlowEdges, InspectionRefusesAnAnswerForAnIdentityThatSignedOut) {
  // The task runs up to its first suspension here, so the sign-out falls between its start and its
  // answer.
  auto inspecting = controller->inspectPendingLogout();
  controller->signOut();
  try {
    awaitTask(std::move(inspecting));
    ADD_FAILURE() << "inspected";
  } catch (const PosStateError& e) {
    EXPECT_STREQ(e.what(), "Logout inspection identity changed");
  }
}

TEST_F(LogoutFlowEdges, RecoveryDoesNothingForAStaleScopeOrOutsideTheSignedInPhase) {
  const auto stuck =
      POSSessionRevocation::create(home.service.baseUrl(), 7, "old-credential", "staff-earlier");
  awaitTask(home.logout->repository().prepare(stuck));
  SqlPOSRevocationJournal journal(home.database);
  awaitTask(journal.defer(stuck.key(), true, QDateTime::currentDateTimeUtc()));
  awaitTask(controller->recoverLogoutWithCurrentTerminal("stale-scope"));
  // The scope is current from here on, so the next call can only be stopped by the busy state.
  // Once that is cleared, the same call sends exactly one request.
  const QString scope = controller->apiClient()->requestSessionScope();
  controller->publish(controller->state().copyWith({.busy = true}));
  awaitTask(controller->recoverLogoutWithCurrentTerminal(scope));
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
  controller->publish(controller->state().copyWith({.busy = false}));
  awaitTask(controller->recoverLogoutWithCurrentTerminal(scope));
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").size(), 1);
  EXPECT_EQ(home.logout->status().pending, 0);
}

}  // namespace
}  // namespace pos
