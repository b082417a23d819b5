// Restaurant choice after a login, switching to a saved terminal, and the proven two-phase
// selection record.
#include <gtest/gtest.h>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::kNo;
using test::kPin;
using test::LockedTerminal;
using test::loginAnswer;

// Restaurant part of a login answer with two entries. The first has no terminal_token or currency
// of its own; the second brings both, so a test that picks it can see terminal 31, USD and
// "terminal-token-second" reach the state and the stores.
ordered_json twoRestaurants() {
  return {{"restaurants",
           ordered_json::array(
               {{{"restaurant_id", PosServiceDouble::kRestaurantId},
                 {"restaurant_name", "Quorvane Demo"},
                 {"terminal", {{"id", PosServiceDouble::kTerminalId}, {"name", "Counter 7"}}}},
                {{"restaurant_id", 2},
                 {"restaurant_name", "Second House"},
                 {"terminal_token", "terminal-token-second"},
                 {"currency", "USD"},
                 {"terminal", {{"id", 31}, {"name", "Patio"}}}}})}};
}

TEST(RestaurantChoice, SeveralRestaurantsWaitForAChoiceThenCommitIt) {
  LockedTerminal t;
  t.home.service.scriptFault(
      "POST", "/v2/pos/login",
      PosDoubleFault::answer(200, "application/json", loginAnswer(twoRestaurants())));
  t.login(kNo, PosLoginMethod::pin, kPin);
  ASSERT_EQ(t.state().phase, PosSessionPhase::selectingRestaurant);
  ASSERT_EQ(t.state().pendingRestaurants.size(), 2);
  EXPECT_FALSE(t.secret("staff_session_token"));  // nothing committed yet

  // An equal copy is not one of the offered objects.
  const PosRestaurantAccess copy = t.state().pendingRestaurants[1];
  test::awaitTask(t.controller->selectLoginRestaurant(&copy));
  EXPECT_EQ(t.state().phase, PosSessionPhase::selectingRestaurant);

  // The choice is matched by address, so the pointer has to lead into the controller's own state
  // object. The copy above held the same values and left the phase at selectingRestaurant.
  auto state = t.controller->stateObject();
  test::awaitTask(t.controller->selectLoginRestaurant(&state->pendingRestaurants[1]));
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated) << t.state().error.toStdString();
  EXPECT_EQ(t.state().restaurantId, 2);
  EXPECT_EQ(t.state().terminalId, 31);
  EXPECT_EQ(t.state().currency, "USD");
  EXPECT_EQ(t.controller->terminalToken(), "terminal-token-second");
  EXPECT_EQ(t.secret("terminal_token"), "terminal-token-second");
  EXPECT_EQ(t.secret("staff_session_token"), "staff-session-scripted");
  EXPECT_EQ(t.prefBool("staff_locked"), false);
  // The chosen terminal moves to the front of the saved list: 31 at index 0, the double's own
  // terminal at index 1. The size is asserted first because both entries are indexed.
  ASSERT_GE(t.state().savedRestaurants.size(), 2);
  EXPECT_EQ(t.state().savedRestaurants[0].terminalId, 31);
  EXPECT_EQ(t.state().savedRestaurants[1].terminalId, PosServiceDouble::kTerminalId);
  // The pending record must be gone once the choice is committed, because a record left behind
  // would be taken up again by the next identity operation.
  EXPECT_FALSE(t.pref("terminal_selection_pending_v1"));
}

// Tries the switch twice on one terminal: first with an access that lacks its credential, which
// must change nothing, then with a complete one. Switching terminals is not a staff login, so the
// phase stays locked after it.
TEST(RestaurantChoice, SwitchingToASavedTerminalKeepsTheTerminalLocked) {
  LockedTerminal t;
  // Only the restaurant id is set. With no terminal token there is nothing to switch to, so the
  // controller shows the missing-credentials text and keeps its terminal.
  PosRestaurantAccess missing;
  missing.restaurantId = 2;
  test::awaitTask(t.controller->selectSavedRestaurant(missing));
  EXPECT_EQ(t.state().error,
            posLoginText(t.controller->language(), PosLoginText::restaurantCredentialsMissing));
  EXPECT_EQ(t.state().terminalId, PosServiceDouble::kTerminalId);

  PosRestaurantAccess other;
  other.restaurantId = 2;
  other.restaurantName = "Second House";
  other.terminalId = 31;
  other.terminalToken = "terminal-token-second";
  test::awaitTask(t.controller->selectSavedRestaurant(other));
  EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
  EXPECT_FALSE(t.state().busy);
  EXPECT_TRUE(t.state().error.isEmpty());
  EXPECT_EQ(t.state().terminalId, 31);
  // The token is stored twice: in the slot of the active terminal and in a slot that carries the
  // terminal id, 31.
  EXPECT_EQ(t.secret("terminal_token"), "terminal-token-second");
  EXPECT_EQ(t.secret("restaurant.31.terminal_token"), "terminal-token-second");
  EXPECT_TRUE(t.secret("identity_choice_v1"));
  EXPECT_EQ(test::awaitTask(t.home.prefs->getInt(pos_session_keys::pref("terminal_id"))), 31);
}

// Writes a selection record as an earlier run could have left it.
struct PendingRecord {
  // The record without its proof; text() adds that when the record is written out.
  ordered_json record;
  // Credential the proof is made with. It has to be the token behind terminal_hash for the proof
  // to hold.
  QString proofKey;
  // When set, the proof covers the same members in another order than the one written out.
  bool reorder = false;

  // Builds a record that holds only in a matching home: "token-31" stored for terminal 31, no
  // staff session token, and no staff_locked preference, which the record states as null. The
  // credentials enter it as digests, not as plain text.
  static PendingRecord valid(const QString& baseUrl) {
    PosRestaurantAccess access;
    access.restaurantId = 2;
    access.restaurantName = "Second House";
    access.terminalId = 31;
    PendingRecord r;
    // ordered_json keeps the order of insertion, and the proof depends on that order, so moving a
    // member here changes the signed text.
    r.record = {{"version", 1},
                {"base_url", baseUrl.toStdString()},
                {"access", access.toJson()},
                {"terminal_hash",
                 PosSessionController::credentialDigest(QString("token-31")).toStdString()},
                {"staff_hash", PosSessionController::credentialDigest(std::nullopt).toStdString()},
                {"staff_locked", nullptr}};
    r.proofKey = "token-31";
    return r;
  }
  // Signs the record as it stands now, so a change made beforehand is covered by the proof. Such a
  // record is refused for the changed value itself and not for a proof that no longer fits.
  QString text() const {
    ordered_json signedPart = record;
    if (reorder) {
      // Puts base_url first and copies the rest behind it: version, base_url, access becomes
      // base_url, version, access. The values are equal, so only the order can make the proof
      // fail.
      ordered_json swapped = ordered_json::object();
      swapped["base_url"] = record["base_url"];
      for (auto it = record.begin(); it != record.end(); ++it)
        if (it.key() != "base_url") swapped[it.key()] = it.value();
      signedPart = swapped;
    }
    // The proof goes into a copy after signing; it does not cover itself, and the record can be
    // turned into text again.
    ordered_json out = record;
    out["proof"] = PosSessionController::selectionProof(proofKey, signedPart).toStdString();
    return QString::fromStdString(posCompactJson(out));
  }
};

// Runs a table of altered records through finishPendingTerminalSelection. The messages tell three
// kinds of refusal apart: a malformed record (intent), an access that is not in its normal form
// (metadata), and a well-formed record that does not match its proof or the stores (evidence).
TEST(TerminalSelection, APendingRecordIsAppliedOnlyWhenItsEvidenceHolds) {
  struct Case {
    const char* name;
    // Alters a valid record before it is signed and stored.
    pos::test::TestFunction<void(PendingRecord&)> change;
    const char* error;  // none: applied
  };
  const std::vector<Case> cases = {
      {"valid with an unset staff flag", [](PendingRecord&) {}, nullptr},
      {"staff flag missing", [](PendingRecord& r) { r.record.erase("staff_locked"); },
       "Invalid terminal selection intent"},
      {"staff flag a text", [](PendingRecord& r) { r.record["staff_locked"] = "no"; },
       "Invalid terminal selection intent"},
      {"wrong version", [](PendingRecord& r) { r.record["version"] = 2; },
       "Invalid terminal selection intent"},
      {"base url not normalised",
       [](PendingRecord& r) {
         // One trailing slash is enough for a refusal: the address is compared in its normal form
         // and not repaired.
         r.record["base_url"] = r.record["base_url"].get<std::string>() + "/";
       },
       "Invalid terminal selection intent"},
      {"name with blanks",
       [](PendingRecord& r) { r.record["access"]["restaurant_name"] = " Second House "; },
       "Invalid terminal selection metadata"},
      {"proof by another credential", [](PendingRecord& r) { r.proofKey = "token-other"; },
       "Terminal selection evidence changed"},
      {"proof over another order", [](PendingRecord& r) { r.reorder = true; },
       "Terminal selection evidence changed"},
      {"staff flag differs", [](PendingRecord& r) { r.record["staff_locked"] = true; },
       "Terminal selection evidence changed"},
  };
  // Each case gets its own terminal, since an applied record rewrites the active token, the
  // terminal id and the saved list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockedTerminal t;
    // The record's null stands for a preference that is not set, so any stored value has to go
    // first. The last case then claims true against this missing value.
    test::awaitTask(t.home.prefs->remove(pos_session_keys::pref("staff_locked")));
    // The record carries just a digest of the token, so the token itself must already be in the
    // slot of terminal 31. Applying the record makes it the active terminal_token.
    test::awaitTask(
        t.home.platformSecrets->write(pos_session_keys::secureRestaurantToken(31), "token-31"));
    PendingRecord record = PendingRecord::valid(t.state().baseUrl);
    c.change(record);
    const QString text = record.text();
    test::awaitTask(
        t.home.prefs->setString(pos_session_keys::pref("terminal_selection_pending_v1"), text));
    // Stays empty when nothing is thrown. An empty optional is unequal to any text, so a refusal
    // that fails to come also fails the comparison below.
    std::optional<QString> error;
    try {
      test::awaitTask(t.controller->finishPendingTerminalSelection());
    } catch (const PosError& e) {
      error = e.message();
    }
    if (!c.error) {
      EXPECT_FALSE(error) << error->toStdString();
      EXPECT_FALSE(t.pref("terminal_selection_pending_v1"));
      EXPECT_EQ(t.secret("terminal_token"), "token-31");
      EXPECT_EQ(test::awaitTask(t.home.prefs->getInt(pos_session_keys::pref("terminal_id"))), 31);
      EXPECT_EQ(t.pref("restaurant_name"), "Second House");
      const auto registry = posParseJson(t.pref("saved_restaurants_v1")->toUtf8());
      ASSERT_TRUE(registry && registry->is_array());
      EXPECT_EQ((*registry)[0]["terminal_id"], 31);
    } else {
      EXPECT_EQ(error, QString::fromUtf8(c.error));
      EXPECT_EQ(t.pref("terminal_selection_pending_v1"), text);  // stays pending
      // A refused record leaves the active credential as it was.
      EXPECT_EQ(t.secret("terminal_token"), PosServiceDouble::kTerminalToken);
    }
  }
}

// Goes through login instead of calling the finishing step directly. The failure then arrives as a
// text in the state, not as an exception, and the login stops before its request is sent.
TEST(TerminalSelection, APendingRecordBlocksEveryIdentityOperationUntilProven) {
  LockedTerminal t;
  PendingRecord record = PendingRecord::valid(t.state().baseUrl);
  // terminal_hash still fits the token stored below, but the proof is made with another key.
  record.proofKey = "forged";
  test::awaitTask(
      t.home.platformSecrets->write(pos_session_keys::secureRestaurantToken(31), "token-31"));
  test::awaitTask(t.home.prefs->setString(pos_session_keys::pref("terminal_selection_pending_v1"),
                                          record.text()));
  t.login(kNo, PosLoginMethod::pin, kPin);
  EXPECT_EQ(t.state().phase, PosSessionPhase::locked);
  EXPECT_EQ(t.state().error, posLoginText(u"en", PosLoginText::localSaveFailed));
  EXPECT_TRUE(t.home.service.requestsTo("/v2/pos/login").isEmpty());
}

// An empty bootstrap answer gives nothing to update from, so the restaurant name and terminal
// token come from the saved access. The terminal id must be 7 to reach the scripted path.
TEST(TerminalSelection, BootstrapWithoutTerminalKeepsTheSavedAccess) {
  PosServiceDouble service;
  service.listen();
  service.scriptFault("GET", "/v2/pos/terminals/7/bootstrap",
                      PosDoubleFault::answer(200, "application/json", "{}"));
  PosRestaurantAccess access;
  access.restaurantId = 1;
  access.restaurantName = "Saved";
  access.terminalId = 7;
  access.terminalToken = PosServiceDouble::kTerminalToken;
  // Staff values are filled in so that their removal can be seen: the checked access speaks for
  // the terminal, not for a staff member.
  access.staffSessionToken = "staff";
  access.permissions = {"x"};
  PosApiClientOptions options;
  options.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
  const PosRestaurantAccess checked =
      test::awaitTask(validateTerminalBootstrap(service.baseUrl(), access, options));
  EXPECT_EQ(checked.restaurantName, "Saved");
  EXPECT_EQ(checked.terminalToken, PosServiceDouble::kTerminalToken);
  EXPECT_TRUE(checked.staffSessionToken.isEmpty());
  EXPECT_TRUE(checked.permissions.isEmpty());
}

}  // namespace
}  // namespace pos
