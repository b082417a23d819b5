/*
 * Pairs or activates a terminal against the service double, then takes the binding away again and
 * checks the controller's state together with what is left in the preferences and the secret
 * store. The fixture's home holds both stores and the service, and the controller starts on it
 * unpaired. Each test first brings the terminal to the locked phase. Terminal ids, intents and the
 * saved registry are read before the removal, because the state has moved on afterwards and the
 * keys to check are built from those ids.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "tests/apps/pos/features/auth/pairing/pairing_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::awaitTask;
using test::PairingHome;
using namespace pos_session_keys;

class Unpair : public ::testing::Test {
 protected:
  // Must stay above the controller: its initializer uses home, and members are destroyed in
  // reverse order, so the controller goes before the stores it works on.
  PairingHome home;
  std::unique_ptr<PosSessionController> controller = home.startUnpaired();
  const PosSessionState& state() const { return controller->state(); }

  // Each call adds one more terminal and makes it the current one. A failed ASSERT leaves this
  // helper alone, not the calling test.
  void activate(const QString& terminalName) {
    PairingHome::run(*controller, controller->activateWithAccount(
                                      home.service.baseUrl(), PosServiceDouble::kAccountEmail, "en",
                                      PosServiceDouble::kAccountPassword, 0, terminalName));
    ASSERT_EQ(state().phase, PosSessionPhase::locked) << state().error.toStdString();
  }
  // The scope comes from a client built at this moment, so it matches the current selection and
  // the controller accepts it.
  void unpair() {
    PairingHome::run(*controller,
                     controller->unpair(controller->buildClient().requestSessionScope(), "en"));
  }
  // Reads the platform store directly instead of asking the controller, so a check sees what was
  // really persisted.
  std::optional<QString> secureValue(const QString& key) {
    return awaitTask(home.platformSecrets->read(key));
  }
};

TEST_F(Unpair, OnlyTerminalReturnsToActivationAndKeepsSignInDetailsAndIntents) {
  // Pairing takes a code and no account, so the login id that has to survive is written by hand.
  awaitTask(home.prefs->setString(pref("login_id"), "ana@example.test"));
  PairingHome::run(*controller,
                   controller->pair(home.service.baseUrl(), "en", PosServiceDouble::kPairingCode));
  ASSERT_EQ(state().phase, PosSessionPhase::locked);
  // Read now because unpairing sets the id back to 0, and the name of the token's key is built
  // from it.
  const qint64 terminalId = state().terminalId;
  const auto pairingIntent = secureValue(kPosPairingIntentKey);
  // Without this the later check that the token is gone could pass for a token that was never
  // stored.
  ASSERT_TRUE(secureValue(secureRestaurantToken(terminalId)));

  unpair();
  EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  EXPECT_FALSE(state().busy);
  EXPECT_TRUE(state().error.isEmpty());
  EXPECT_EQ(state().terminalId, 0);
  EXPECT_EQ(state().baseUrl, home.service.baseUrl());
  EXPECT_TRUE(state().savedRestaurants.isEmpty());
  EXPECT_TRUE(controller->terminalToken().isEmpty());

  EXPECT_FALSE(secureValue(secureRestaurantToken(terminalId)));
  EXPECT_FALSE(secureValue(secure("terminal_token")));
  for (const char* name : {"terminal_id", "restaurant_id"})
    EXPECT_FALSE(awaitTask(home.prefs->getInt(pref(name)))) << name;
  for (const char* name : {"restaurant_name", "terminal_name", "currency", "timezone",
                           "date_format_preference", "effective_time_format"})
    EXPECT_FALSE(awaitTask(home.prefs->getString(pref(name)))) << name;
  // The registry is kept as an empty JSON array; its key is not removed.
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("saved_restaurants_v1"))), "[]");
  // Kept: the cut-over, the base URL, the sign-in details and both intents.
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("business_day_cutover_time"))), "04:00:00");
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("base_url"))), home.service.baseUrl());
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("login_id"))), "ana@example.test");
  EXPECT_EQ(secureValue(kPosPairingIntentKey), pairingIntent);
  const auto marker = secureValue(secure("identity_choice_v1"));
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->startsWith("pos-identity-choice-"));
  // The marker has a fixed length: 20 characters of prefix and 22 more, 42 in all.
  EXPECT_EQ(marker->size(), QString("pos-identity-choice-").size() + 22);

  // A restart shows the activation page again.
  controller.reset();
  // The old controller is already destroyed, so the new one can learn of the unpairing from the
  // stores alone.
  home.reopenStores();
  auto restarted = home.startUnpaired();
  EXPECT_EQ(restarted->state().phase, PosSessionPhase::unpaired);
}

TEST_F(Unpair, WithSeveralTerminalsTheNextSavedOneBecomesCurrent) {
  activate("Bar");
  const qint64 bar = state().terminalId;
  activate("Patio");
  const qint64 patio = state().terminalId;
  activate("Front");
  const qint64 front = state().terminalId;
  // The saved list runs from the newest activation to the oldest: Front, Patio, Bar. Unpairing
  // Front therefore makes Patio current, and unpairing Patio leaves Bar.
  ASSERT_EQ(state().savedRestaurants.size(), 3);

  unpair();
  // Kept for the comparison at the end: the second unpairing has to write a different marker.
  const QString firstMarker = *secureValue(secure("identity_choice_v1"));
  EXPECT_EQ(state().phase, PosSessionPhase::locked);
  EXPECT_EQ(state().terminalId, patio);
  EXPECT_EQ(state().terminalName, "Patio");
  ASSERT_EQ(state().savedRestaurants.size(), 2);
  EXPECT_EQ(state().savedRestaurants[0].terminalId, patio);
  EXPECT_EQ(state().savedRestaurants[1].terminalId, bar);
  EXPECT_FALSE(secureValue(secureRestaurantToken(front)));
  EXPECT_TRUE(secureValue(secureRestaurantToken(bar)));
  // The stored selection must move along with the state, both the id and the token, or a restart
  // would come up with the removed terminal.
  EXPECT_EQ(awaitTask(home.prefs->getInt(pref("terminal_id"))), patio);
  EXPECT_EQ(secureValue(secure("terminal_token")), controller->terminalToken());

  unpair();
  EXPECT_EQ(state().terminalId, bar);
  EXPECT_NE(*secureValue(secure("identity_choice_v1")), firstMarker);
}

TEST_F(Unpair, ChangedSelectionRemovesNothing) {
  activate("Bar");
  const qint64 bar = state().terminalId;
  // Compared later as raw text, so even a rewrite that changes just the order or one field is
  // noticed.
  const QString registry = *awaitTask(home.prefs->getString(pref("saved_restaurants_v1")));
  struct Case {
    const char* name;
    pos::test::TestFunction<void()> arrange;
    std::optional<QString> scope;
  };
  // The last case's scope is taken while this list is built, before its arrange step writes the
  // foreign token. The scope is thus the controller's own, and the refusal comes from the changed
  // store. That token stays behind, as the cases share one fixture, so the case belongs at the
  // end.
  const std::vector<Case> cases = {
      {"scope of another identity", [] {}, QStringLiteral("0123")},
      {"no scope", [] {}, std::nullopt},
      {"another window signed staff in",
       [&] {
         awaitTask(home.platformSecrets->write(secure("staff_session_token"), "foreign-token"));
       },
       controller->buildClient().requestSessionScope()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    PairingHome::run(*controller, controller->unpair(c.scope, "en"));
    EXPECT_EQ(state().error, posLoginText(u"en", PosLoginText::selectionChanged));
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().terminalId, bar);
    EXPECT_EQ(awaitTask(home.prefs->getString(pref("saved_restaurants_v1"))), registry);
    EXPECT_TRUE(secureValue(secureRestaurantToken(bar)));
    // The marker is written by a completed unpairing, so a refused one must leave none.
    EXPECT_FALSE(secureValue(secure("identity_choice_v1")));
  }
}

TEST_F(Unpair, ClearingTheActivationRemovesEveryBindingButNotTheIntents) {
  activate("Bar");
  const qint64 bar = state().terminalId;
  activate("Patio");
  const qint64 patio = state().terminalId;
  const auto intent = secureValue(kPosActivationIntentKey);
  // The lambda is a coroutine that captures by reference; awaiting it within this statement keeps
  // the closure alive until it has finished.
  awaitTask(controller->writeIdentity(
      [&]() -> QCoro::Task<> { co_await controller->clearTerminalActivation(); }));
  EXPECT_TRUE(controller->terminalToken().isEmpty());
  EXPECT_FALSE(secureValue(secureRestaurantToken(bar)));
  EXPECT_FALSE(secureValue(secureRestaurantToken(patio)));
  EXPECT_FALSE(secureValue(secure("terminal_token")));
  // Unlike unpairing, which keeps the cut-over, clearing the activation drops it.
  EXPECT_FALSE(awaitTask(home.prefs->getString(pref("business_day_cutover_time"))));
  EXPECT_EQ(awaitTask(home.prefs->getBool(pref("staff_locked"))), true);
  EXPECT_EQ(secureValue(kPosActivationIntentKey), intent);
}

}  // namespace
}  // namespace pos
