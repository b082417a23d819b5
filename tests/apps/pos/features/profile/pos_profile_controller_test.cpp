/*
 * Drives the profile controller against a service double and a hand-moved clock, and checks when
 * it fetches, what it keeps after a failure and when it drops its data. The fixture signs a
 * session in; a test then calls start(), which builds the controller over that session, the
 * feature controller and the clock. Requests finish on the Qt event loop while time passes only
 * through advance(), so tests settle the network before they move the clock. Fetch counts come
 * from the double's request log.
 */
#include "apps/pos/features/profile/application/pos_profile_controller.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/features/profile/data/pos_preferences_feature_cache_store.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/features/pos_feature_cache_repository.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/manual_scheduler.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::awaitTask;
using test::SessionHome;

const QString kProfilePath = QStringLiteral("/v2/pos/profile");

class ProfileControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.savePairing(true);
    session = home.start();
    ASSERT_TRUE(SessionHome::settle(*session));
    ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
    store = std::make_unique<PosPreferencesFeatureCacheStore>(home.prefs);
    features = std::make_unique<POSFeatureAvailabilityController>(
        std::make_shared<POSFeatureCacheRepository>(*store));
  }

  // Kept out of SetUp() so that a test can look at the state straight after construction, before
  // the event loop has delivered an answer.
  POSProfileController& start() {
    POSProfileControllerOptions options;
    options.session = session.get();
    options.features = features.get();
    options.scheduler = clock;
    profile = std::make_unique<POSProfileController>(std::move(options));
    return *profile;
  }

  int fetches() const { return static_cast<int>(home.service.requestsTo(kProfilePath).size()); }
  // Lets queued work start, then waits for the fetch under way.
  bool settled() {
    // A refresh may be queued and not yet in flight; without this pause the wait below could
    // succeed before the fetch had begun.
    QTest::qWait(20);
    return pos::test::waitUntil([&] { return !profile->fetchInFlight(); }, 5000);
  }
  void press() { profile->refresh(false); }

  // Members are destroyed in reverse order: the controller goes first, while the session and
  // features it was given as raw pointers still exist.
  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<PosPreferencesFeatureCacheStore> store;
  std::unique_ptr<POSFeatureAvailabilityController> features;
  std::shared_ptr<test::ManualScheduler> clock = std::make_shared<test::ManualScheduler>();
  std::unique_ptr<POSProfileController> profile;
};

TEST_F(ProfileControllerTest, FetchesOnceSignedInAndFeedsTheFeatures) {
  POSProfileController& p = start();
  // Loading is reported at once, without a turn of the event loop.
  EXPECT_TRUE(p.state().loading);
  ASSERT_TRUE(pos::test::waitUntil([&] { return p.state().profile != nullptr; }, 5000));
  const QList<PosDoubleRequest> requests = home.service.requestsTo(kProfilePath);
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].queryValue("feature_version"), "1");
  EXPECT_FALSE(p.state().loading);
  // Exact equality holds because nothing advances the manual clock in this test.
  EXPECT_EQ(p.state().loadedAt, clock->now());
  EXPECT_EQ(p.state().staff()["staff_no"], PosServiceDouble::kStaffNo);
  EXPECT_EQ(p.state().staff()["display_name"], "Ana Cashier");
  EXPECT_FALSE(p.state().shift().has_value());  // no shift open at the double
  EXPECT_EQ(posMembershipFeature(session->state(), features->state()), POSFeatureState::enabled);
  const auto channels = posChannelFeatures(session->state(), features->state());
  ASSERT_EQ(channels.size(), 3);
  EXPECT_EQ(channels[0], qMakePair(QStringLiteral("dine_in"), POSFeatureState::enabled));
  EXPECT_EQ(channels[2], qMakePair(QStringLiteral("delivery"), POSFeatureState::disabled));
  EXPECT_FALSE(posFeaturesCached(session->state(), features->state()));
}

// Timeline in clock seconds: first fetch at 0, press at 40, periodic tick at 60, deferred fetch at
// 70. The tick comes 20 s after the press, so it is put off until 30 s have passed since that
// press, not dropped.
TEST_F(ProfileControllerTest, ATickSoonAfterAManualRefreshWaitsForTheThirtySecondMark) {
  POSProfileController& p = start();
  ASSERT_TRUE(settled());
  ASSERT_EQ(fetches(), 1);
  clock->advance(40s);
  press();  // t = 40 s
  ASSERT_TRUE(settled());
  ASSERT_EQ(fetches(), 2);
  clock->advance(20s);  // the periodic tick at t + 20 s
  ASSERT_TRUE(settled());
  EXPECT_EQ(fetches(), 2);
  EXPECT_TRUE(p.deferredRefreshPending());
  // Now at 69 s, one second short of the mark.
  clock->advance(9s);
  EXPECT_EQ(fetches(), 2);
  clock->advance(1s);  // t + 30 s
  ASSERT_TRUE(settled());
  EXPECT_EQ(fetches(), 3);
  EXPECT_FALSE(p.deferredRefreshPending());
}

TEST_F(ProfileControllerTest, QuickPressesFetchOnceAndDeferOne) {
  POSProfileController& p = start();
  ASSERT_TRUE(settled());
  // Holding the answer keeps the second fetch in flight, so the presses that follow meet a running
  // fetch. The clock has not moved since the first load, yet this press still fetches: the 30 s
  // wait does not hold back a press made while nothing is running.
  home.service.scriptFault("GET", kProfilePath, PosDoubleFault::hold());
  press();
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.service.heldCount() == 1; }, 5000));
  EXPECT_TRUE(p.state().refreshing);
  press();
  press();
  EXPECT_TRUE(p.deferredRefreshPending());
  home.service.releaseHeld();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(p.state().refreshing);
  EXPECT_EQ(fetches(), 2);
  // Both extra presses collapse into one deferred fetch: one first load, one held fetch and one
  // deferred make 3, not 4.
  clock->advance(30s);
  ASSERT_TRUE(settled());
  EXPECT_EQ(fetches(), 3);
}

TEST_F(ProfileControllerTest, FailuresKeepTheProfileAndSayWhatTheFeaturesAre) {
  POSProfileController& p = start();
  ASSERT_TRUE(settled());
  // Copies the shared pointer, so the later comparisons check that the very same object is kept,
  // not one with equal content.
  const auto held = p.state().profile;
  ASSERT_NE(held, nullptr);

  // No answer at all: the features stay and count as cached.
  // Every attempt: the network layer resends a GET once on a closed connection.
  PosDoubleFault closed = PosDoubleFault::closeWithoutAnswer();
  closed.times = -1;
  home.service.scriptFault("GET", kProfilePath, closed);
  press();
  ASSERT_TRUE(settled());
  // The fault has no limit on its uses, so it must be removed before the next press can get an
  // answer.
  home.service.clearFaults();
  EXPECT_EQ(p.state().profile, held);
  EXPECT_FALSE(p.state().error.isEmpty());
  EXPECT_FALSE(p.state().refreshing);
  EXPECT_TRUE(posFeaturesCached(session->state(), features->state()));
  EXPECT_EQ(posMembershipFeature(session->state(), features->state()), POSFeatureState::enabled);

  // A service error: the profile stays with the message; the features become unknown.
  home.service.scriptFault(
      "GET", kProfilePath,
      PosDoubleFault::answer(500, "application/json",
                             R"({"code":"INTERNAL","message":"Profile store down"})"));
  press();
  ASSERT_TRUE(settled());
  EXPECT_EQ(p.state().profile, held);
  EXPECT_EQ(p.state().error, "Profile store down");
  EXPECT_FALSE(p.state().loading);
  EXPECT_FALSE(p.state().refreshing);
  EXPECT_EQ(posMembershipFeature(session->state(), features->state()), POSFeatureState::unknown);

  // A malformed channel payload: the channels read unknown, the profile is taken.
  home.service.setProfilePart("channel_availability", R"({"state":"unknown"})");
  // The value false is not the same as no shift: shift() then holds a value, but an empty one.
  home.service.setProfilePart("shift", "false");
  press();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(p.state().error.isEmpty());
  ASSERT_TRUE(p.state().shift().has_value());
  EXPECT_TRUE(p.state().shift()->empty());
  for (const auto& channel : posChannelFeatures(session->state(), features->state()))
    EXPECT_EQ(channel.second, POSFeatureState::unknown) << channel.first.toStdString();
}

TEST_F(ProfileControllerTest, OnlyANewSessionIdentityDropsTheProfile) {
  POSProfileController& p = start();
  ASSERT_TRUE(settled());
  const auto held = p.state().profile;
  // Busy, error and permission publishes are the same session.
  session->publish(session->state().copyWith({.busy = true, .error = QStringLiteral("x")}));
  // The denial carries the scope of the current session, so it is handled as belonging to it and
  // still leaves the profile in place.
  session->handlePermissionDenied(session->apiClient()->requestSessionScope());
  session->publish(session->state().copyWith({.busy = false}));
  QTest::qWait(10);
  EXPECT_EQ(p.state().profile, held);
  EXPECT_EQ(fetches(), 1);

  // Signed out with a fetch under way: its late answer is dropped.
  home.service.scriptFault("GET", kProfilePath, PosDoubleFault::hold());
  press();
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.service.heldCount() == 1; }, 5000));
  session->signOut();
  QTest::qWait(10);
  EXPECT_EQ(p.state().profile, nullptr);
  EXPECT_FALSE(p.state().loading);
  home.service.releaseHeld();
  QTest::qWait(50);
  EXPECT_EQ(p.state().profile, nullptr);
  EXPECT_FALSE(p.state().loading);
  EXPECT_FALSE(p.state().refreshing);
  const int before = fetches();
  // Two minutes would cover two periodic ticks and any deferred refresh; after sign-out neither
  // may send a request.
  clock->advance(120s);
  EXPECT_EQ(fetches(), before);
}

}  // namespace
}  // namespace pos
