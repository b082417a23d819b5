/*
 * Drives the session controller through pairing by code, recovery with an account and activation
 * with an account, against the service double. Each command stores an intent before it sends, and
 * the tests follow that intent: back to prepared when nothing can have happened at the service,
 * uncertain when the outcome is unknown, completed once the terminal is bound. An uncertain intent
 * is repeated under its first idempotency key and blocks different requests. Faults scripted on
 * the double apply to a coming request, so they are set right before the command they are meant
 * for. The last tests cover the logout hooks and the choice of error texts.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "tests/apps/pos/features/auth/pairing/pairing_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::awaitTask;
using test::kActivatePath;
using test::kPairPath;
using test::kRecoverPath;
using test::PairingHome;
using namespace pos_session_keys;

using test::en;

// The controller is built in its member initialiser and needs home, so home must stay declared
// first. That order also destroys the controller before the stores and the service it uses.
class Pairing : public ::testing::Test {
 protected:
  PairingHome home;
  std::unique_ptr<PosSessionController> controller = home.startUnpaired();
  const PosSessionState& state() const { return controller->state(); }

  // Runs to the end of the busy state, so a test can look at state() directly afterwards.
  void pairWith(const QString& code) {
    PairingHome::run(*controller, controller->pair(home.service.baseUrl(), "en", code));
  }
};

TEST_F(Pairing, CodePairsTheTerminalAndLeavesItLockedForStaffLogin) {
  ASSERT_EQ(state().phase, PosSessionPhase::unpaired);
  pairWith("  " + QString::fromLatin1(PosServiceDouble::kPairingCode) + " ");
  EXPECT_EQ(state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(state().error.isEmpty()) << state().error.toStdString();
  // The double's preset terminal has the id kTerminalId; a higher id shows that this pairing made
  // a new terminal.
  EXPECT_GT(state().terminalId, PosServiceDouble::kTerminalId);
  EXPECT_EQ(state().restaurantName, "Quorvane Demo");
  EXPECT_EQ(state().timezone, "Europe/Madrid");
  ASSERT_EQ(state().savedRestaurants.size(), 1);
  EXPECT_EQ(state().savedRestaurants[0].terminalId, state().terminalId);

  // The code went out trimmed under the intent's key; the stored intent keeps only its hash.
  const auto sent = home.service.requestsTo(test::kPairPath);
  ASSERT_EQ(sent.size(), 1);
  // The device label follows the code in the body, so this one search checks the trimmed code, the
  // label and their order.
  EXPECT_TRUE(sent[0].body.contains(R"("pairing_code":"PAIR-2468","device_label":"pos-kestrin")"));
  const auto intent = home.storedPairing();
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->progress, POSActivationProgress::completed);
  // The header has to match the stored key, since a repeat after a restart can take the key from
  // nowhere else.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), intent->key.toUtf8());
  EXPECT_EQ(intent->codeHash, posPairingCodeHash(PosServiceDouble::kPairingCode));
  EXPECT_FALSE(home.allFileBytes().contains("PAIR-2468"));

  // The identity is stored; a restart restores it (the double knows the new terminal).
  EXPECT_EQ(awaitTask(home.prefs->getInt(pref("terminal_id"))), state().terminalId);
  // The token is kept in the secret store, apart from the plain preferences that hold the terminal
  // id.
  EXPECT_TRUE(awaitTask(home.platformSecrets->read(secure("terminal_token"))));
  const qint64 terminalId = state().terminalId;
  // The controller has to go before the stores are reopened, as it works on the old ones. The new
  // controller then knows nothing but what was written to disk.
  controller.reset();
  home.reopenStores();
  auto restarted = home.startUnpaired();
  EXPECT_EQ(restarted->state().phase, PosSessionPhase::locked);
  EXPECT_EQ(restarted->state().terminalId, terminalId);
  EXPECT_TRUE(restarted->state().error.isEmpty());
}

TEST_F(Pairing, LostAnswerThenTheSameCodeResendsTheSameKeyAndEndsPaired) {
  // The double carries out the pairing and then drops the answer. The client sees a network error
  // although the terminal already exists, which is the case the intent is stored for.
  home.service.scriptFault("POST", test::kPairPath, PosDoubleFault::dropAfterActing());
  pairWith(PosServiceDouble::kPairingCode);
  EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  EXPECT_EQ(state().error, en(PosLoginText::network));
  // The service has acted once despite the error shown. A repeat under a new key could therefore
  // use the code a second time.
  EXPECT_EQ(home.service.actedCount(test::kPairPath), 1);
  const auto pending = awaitTask(controller->pendingCodePairing());
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->progress, POSActivationProgress::uncertain);

  // Another code is refused while the first outcome is unknown; nothing is sent.
  pairWith("PAIR-0000");
  EXPECT_EQ(state().error, en(PosLoginText::pairingPending));
  // Still the one request from before: the refusal is decided on the stored intent, without asking
  // the service.
  EXPECT_EQ(home.service.requestsTo(test::kPairPath).size(), 1);

  // A restart in between changes nothing: the intent is durable.
  controller.reset();
  home.reopenStores();
  controller = home.startUnpaired();
  pairWith(PosServiceDouble::kPairingCode);
  EXPECT_EQ(state().phase, PosSessionPhase::locked);
  const auto keys = home.keysSentTo(test::kPairPath);
  ASSERT_EQ(keys.size(), 2);
  // Equal keys let the service recognise the repeat and give the first answer again instead of
  // pairing once more.
  EXPECT_EQ(keys[0], keys[1]);
  // The service acted once: the second answer is the first one again.
  EXPECT_EQ(home.service.actedCount(test::kPairPath), 1);
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::completed);
  // A completed intent stays stored but no longer counts as pending.
  EXPECT_FALSE(awaitTask(controller->pendingCodePairing()));
}

TEST_F(Pairing, ServiceWithoutTheRecoveryContractGetsNothingAndAnotherPairingStaysPossible) {
  // With both contract names empty the service does not offer recovery. The controller must find
  // that out before it sends, because a lost answer could then not be resolved.
  home.service.setRecoveryContracts(QString(), QString());
  pairWith(PosServiceDouble::kPairingCode);
  EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  EXPECT_EQ(state().error,
            "Safe activation recovery is unavailable on this server. Your original request is "
            "saved. Contact platform support before retrying.");
  EXPECT_TRUE(home.service.requestsTo(test::kPairPath).isEmpty());
  // Nothing was sent, so nothing is unresolved: the intent is prepared again.
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::prepared);
  EXPECT_FALSE(awaitTask(controller->pendingCodePairing()));

  // The account activation is possible here because the pairing's intent went back to prepared;
  // had it stayed uncertain, it would have blocked this command.
  PairingHome::run(*controller, controller->activateWithAccount(
                                    home.service.baseUrl(), PosServiceDouble::kAccountEmail, "en",
                                    PosServiceDouble::kAccountPassword, 0, "Front POS 1"));
  EXPECT_EQ(state().error, en(PosLoginText::activationRecoveryUnavailable));
  EXPECT_TRUE(home.service.requestsTo(test::kActivatePath).isEmpty());
  EXPECT_EQ(home.storedActivation()->progress, POSActivationProgress::prepared);

  // A different code afterwards is not blocked.
  home.service.setRecoveryContracts("pos_terminal_pairing_recovery_v1",
                                    "pos_terminal_activation_recovery_v1");
  // The double has to expect the new code, so that this pairing can succeed and not merely get
  // past the stored intent.
  home.service.setPairingCode("PAIR-1357");
  pairWith("PAIR-1357");
  EXPECT_EQ(state().phase, PosSessionPhase::locked);
}

TEST_F(Pairing, ConnectionNeverEstablishedLeavesTheIntentPrepared) {
  // The connection to this listener is never established, so no part of the request can have
  // reached a service.
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  PosSessionControllerOptions o = home.options();
  o.baseUrls = {stalled.baseUrl(), QStringLiteral("https://api.quorvane.com")};
  // Ends the attempt after 300 ms while it is still connecting, and keeps the test short.
  o.apiOptions.connectTimeout = std::chrono::milliseconds(300);
  auto offline = std::make_unique<PosSessionController>(std::move(o));
  offline->build();
  ASSERT_TRUE(PairingHome::settle(*offline));
  PairingHome::run(*offline, offline->pair(stalled.baseUrl(), "en", "PAIR-9999"));
  EXPECT_EQ(offline->state().error, en(PosLoginText::network));
  // The text is the same network error as for a lost answer, but the intent differs. A failure
  // before the connection stands proves that nothing was sent, so the outcome is known.
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::prepared);
}

TEST_F(Pairing, RefusalsMoveOnlyAFreshIntentBack) {
  pairWith("PAIR-WRONG");
  EXPECT_EQ(state().error, en(PosLoginText::activationCodeInvalid));
  EXPECT_TRUE(state().errorField.isEmpty());
  // A fresh intent that the service refuses has a known outcome, so it goes back to prepared and a
  // different code may follow.
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::prepared);

  // A reused unresolved intent stays unresolved after a refusal.
  home.service.scriptFault("POST", test::kPairPath, PosDoubleFault::closeWithoutAnswer());
  // The connection closes without an answer, so the client cannot tell whether the service acted,
  // and the intent becomes uncertain.
  pairWith("PAIR-OTHER");
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::uncertain);
  pairWith("PAIR-OTHER");
  EXPECT_EQ(state().error, en(PosLoginText::activationCodeInvalid));
  // The refusal settles the second attempt and says nothing about the first one. Going back to
  // prepared here would let another code replace a pairing that may exist.
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::uncertain);
}

TEST_F(Pairing, AnswersWithoutCredentialsAndServiceErrorsGetTheirTexts) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString error;
    // The progress expected once the fault has been handled.
    POSActivationProgress after;
  };
  // Of these answers just the 403 is a definite refusal, so it alone moves the intent back to
  // prepared. A 429, a 500 or a 200 without usable credentials leaves open what the service did. A
  // terminal of the wrong type fails later than a missing id or token, and so gets the text for a
  // failed save. An error code with no text of its own is shown in brackets.
  const std::vector<Case> cases = {
      {"token without id",
       PosDoubleFault::errorBody(200, R"({"terminal_token":"t","terminal":{"id":0}})"),
       en(PosLoginText::activationInvalidResponse), POSActivationProgress::uncertain},
      {"id without token", PosDoubleFault::errorBody(200, R"({"terminal":{"id":9}})"),
       en(PosLoginText::activationInvalidResponse), POSActivationProgress::uncertain},
      {"terminal of the wrong type",
       PosDoubleFault::errorBody(200, R"({"terminal_token":"t","terminal":[]})"),
       en(PosLoginText::localSaveFailed), POSActivationProgress::uncertain},
      {"rate limited", PosDoubleFault::errorBody(429, R"({"code":"RATE_LIMITED"})"),
       en(PosLoginText::rateLimited), POSActivationProgress::uncertain},
      {"forbidden", PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN"})"),
       en(PosLoginText::permission), POSActivationProgress::prepared},
      {"server error", PosDoubleFault::errorBody(500, R"({"code":"E42"})"),
       "Activation failed. Try again (E42).", POSActivationProgress::uncertain},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh code each time: the previous one must not be blocked by its own outcome.
    awaitTask(home.platformSecrets->remove(kPosPairingIntentKey));
    home.service.scriptFault("POST", test::kPairPath, c.fault);
    // Counts up before use, giving PAIR-C1 to PAIR-C6, so each case sends a code of its own.
    pairWith(QStringLiteral("PAIR-C%1").arg(++n));
    EXPECT_EQ(state().error, c.error);
    EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
    EXPECT_EQ(home.storedPairing()->progress, c.after);
  }
}

TEST_F(Pairing, ValidationNeedsNoServiceAndNamesTheField) {
  struct Case {
    const char* name;
    // Held as a function, so that a command starts in its own turn of the loop and not while the
    // table is being built.
    pos::test::TestFunction<QCoro::Task<>()> command;
    QString error;
    QString field;
  };
  const QString base = home.service.baseUrl();
  PosSessionController& c = *controller;
  // Built by hand and never stored. The recovery cases therefore have to fail on the missing email
  // or password, before the intent is compared with the stored one.
  POSPairingIntent pending{"k",           base, QString(64, 'a'),
                           "pos-kestrin", "v",  POSActivationProgress::uncertain};
  // A value made of blanks counts as missing for the code, the email and the terminal name. The
  // last row shows that the language es-ES gets the texts of es.
  const std::vector<Case> cases = {
      {"blank code", [&] { return c.pair(base, "en", "   "); },
       en(PosLoginText::activationCodeRequired), "activation_code"},
      {"recovery without email",
       [&] { return c.recoverPairingWithAccount(" ", pending, "en", "pw"); },
       en(PosLoginText::managerCredentialsRequired), "manager_account"},
      {"recovery without password",
       [&] { return c.recoverPairingWithAccount("a@b.c", pending, "en", ""); },
       en(PosLoginText::managerCredentialsRequired), "manager_password"},
      {"activation without email",
       [&] { return c.activateWithAccount(base, "", "en", "pw", 0, "Bar"); },
       en(PosLoginText::managerCredentialsRequired), "manager_account"},
      {"activation without password",
       [&] { return c.activateWithAccount(base, "a@b.c", "en", "", 0, "Bar"); },
       en(PosLoginText::managerCredentialsRequired), "manager_password"},
      {"activation without terminal name",
       [&] { return c.activateWithAccount(base, "a@b.c", "en", "pw", 0, "  "); },
       en(PosLoginText::terminalNameRequired), "terminal_name"},
      {"Spanish texts", [&] { return c.pair(base, "es-ES", ""); },
       posLoginText(u"es", PosLoginText::activationCodeRequired), "activation_code"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    PairingHome::run(c, item.command());
    EXPECT_EQ(state().error, item.error);
    EXPECT_EQ(state().errorField, item.field);
    EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  }
  EXPECT_TRUE(home.service.requests().empty() ||
              home.service.requestsTo(test::kPairPath).isEmpty());
  EXPECT_TRUE(home.service.requestsTo(test::kActivatePath).isEmpty());
  // Refused input leaves no intent behind, so a typing mistake cannot block or replace a request.
  EXPECT_FALSE(home.storedPairing());
  EXPECT_FALSE(home.storedActivation());
}

TEST_F(Pairing, LostPairingIsRecoveredWithAnAdminAccountAsTheSameTerminal) {
  // The terminal now exists at the service, but this device got neither its id nor its token.
  home.service.scriptFault("POST", test::kPairPath, PosDoubleFault::dropAfterActing());
  pairWith(PosServiceDouble::kPairingCode);
  const auto pending = awaitTask(controller->pendingCodePairing());
  ASSERT_TRUE(pending);

  PairingHome::run(*controller, controller->recoverPairingWithAccount(
                                    PosServiceDouble::kAccountEmail, *pending, "en", "wrong"));
  // A wrong password during recovery gives the general manager text and marks no field, unlike the
  // same mistake during an activation.
  EXPECT_EQ(state().error, en(PosLoginText::managerInvalid));
  EXPECT_TRUE(state().errorField.isEmpty());
  // A refused recovery never moves the intent back.
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::uncertain);

  PairingHome::run(*controller,
                   controller->recoverPairingWithAccount(" OWNER@example.test ", *pending, "en",
                                                         PosServiceDouble::kAccountPassword));
  EXPECT_EQ(state().phase, PosSessionPhase::locked) << state().error.toStdString();
  const auto recoveries = home.service.requestsTo(test::kRecoverPath);
  ASSERT_EQ(recoveries.size(), 2);
  // Recovery goes to its own path but carries the key of the lost pairing, and the stored hash
  // instead of the code. The code itself is no longer known here.
  EXPECT_EQ(recoveries[1].header("Idempotency-Key"), pending->key.toUtf8());
  // The email was typed with blanks and capitals; it is sent trimmed and in lower case.
  EXPECT_TRUE(recoveries[1].body.contains(R"("email":"owner@example.test")"));
  EXPECT_TRUE(recoveries[1].body.contains(pending->codeHash.toUtf8()));
  // The terminal the lost pairing made (the double's first new id), not a new one.
  EXPECT_EQ(state().terminalId, 101);
  EXPECT_EQ(home.storedPairing()->progress, POSActivationProgress::completed);

  // An intent that no longer is the stored one is refused as a changed identity.
  PairingHome::run(*controller,
                   controller->recoverPairingWithAccount(PosServiceDouble::kAccountEmail, *pending,
                                                         "en", PosServiceDouble::kAccountPassword));
  // The local copy still says uncertain, while the stored intent has been completed by the
  // recovery above. Using it again would act on an outcome that is already settled.
  EXPECT_EQ(state().error, en(PosLoginText::restoreChanged));
}

// Gives the account tests a suite name of their own on the same fixture.
class Activation : public Pairing {};

TEST_F(Activation, AccountWithSeveralRestaurantsChoosesOneThenBinds) {
  const QString base = home.service.baseUrl();
  // Restaurant 0 stands for no choice yet. An account with several restaurants then gets a list to
  // choose from instead of a terminal.
  PairingHome::run(*controller, controller->activateWithAccount(
                                    base, "  Chain@Example.test ", "en",
                                    PosServiceDouble::kChainAccountPassword, 0, " Front POS 1 "));
  EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  EXPECT_TRUE(state().error.isEmpty()) << state().error.toStdString();
  ASSERT_EQ(state().pendingRestaurants.size(), 2);
  EXPECT_EQ(state().pendingRestaurants[1].restaurantName, "Quorvane Harbour");
  const auto first = home.storedActivation();
  ASSERT_TRUE(first);
  // The intent holds the cleaned values, trimmed and with the email in lower case, so the second
  // call compares equal in these fields however they were typed.
  EXPECT_EQ(first->email, "chain@example.test");
  EXPECT_EQ(first->terminalName, "Front POS 1");
  // A list of restaurants is a complete answer that binds nothing, so the intent goes back to
  // prepared and the next request is free to differ.
  EXPECT_EQ(first->progress, POSActivationProgress::prepared);
  EXPECT_FALSE(awaitTask(controller->pendingAccountActivation()));

  PairingHome::run(*controller,
                   controller->activateWithAccount(
                       base, "chain@example.test", "en", PosServiceDouble::kChainAccountPassword,
                       PosServiceDouble::kSecondRestaurantId, "Front POS 1"));
  EXPECT_EQ(state().phase, PosSessionPhase::locked) << state().error.toStdString();
  EXPECT_EQ(state().restaurantId, PosServiceDouble::kSecondRestaurantId);
  EXPECT_EQ(state().restaurantName, "Quorvane Harbour");
  EXPECT_EQ(state().terminalName, "Front POS 1");
  EXPECT_TRUE(state().pendingRestaurants.isEmpty());
  const auto sent = home.service.requestsTo(test::kActivatePath);
  ASSERT_EQ(sent.size(), 2);
  // The chosen restaurant is part of the request. Going from 0 to 2 makes a different request,
  // which needs a key of its own.
  EXPECT_NE(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  // While no restaurant is chosen the field is left out of the body; it is not sent as 0.
  EXPECT_FALSE(sent[0].body.contains("restaurant_id"));
  EXPECT_TRUE(sent[1].body.contains(R"("restaurant_id":2)"));
  EXPECT_EQ(home.storedActivation()->progress, POSActivationProgress::completed);
  EXPECT_EQ(awaitTask(home.prefs->getInt(pref("restaurant_id"))),
            PosServiceDouble::kSecondRestaurantId);
}

TEST_F(Activation, EmptyRestaurantListAndWrongPasswordReportOnThePage) {
  const QString base = home.service.baseUrl();
  // The blanks around the status are deliberate: it has to be recognised after trimming. An empty
  // list leaves nothing to choose, so the page shows an error and not an empty selection.
  home.service.scriptFault(
      "POST", test::kActivatePath,
      PosDoubleFault::errorBody(
          200, R"({"status":" restaurant_selection_required ","restaurants":[]})"));
  PairingHome::run(*controller,
                   controller->activateWithAccount(base, "a@b.c", "en", "pw", 0, "Bar"));
  EXPECT_EQ(state().phase, PosSessionPhase::unpaired);
  EXPECT_EQ(state().error, en(PosLoginText::restaurantListUnavailable));
  EXPECT_EQ(home.storedActivation()->progress, POSActivationProgress::prepared);

  PairingHome::run(*controller,
                   controller->activateWithAccount(base, PosServiceDouble::kAccountEmail, "en",
                                                   "wrong", 0, "Bar"));
  EXPECT_EQ(state().error, en(PosLoginText::managerInvalid));
  // In an activation the wrong password is tied to its input field, so the page can mark it.
  EXPECT_EQ(state().errorField, "manager_password");
  EXPECT_EQ(home.storedActivation()->progress, POSActivationProgress::prepared);

  // A lost activation answer is reported as pending and blocks another pairing.
  home.service.scriptFault("POST", test::kActivatePath, PosDoubleFault::dropAfterActing());
  PairingHome::run(*controller,
                   controller->activateWithAccount(base, PosServiceDouble::kAccountEmail, "en",
                                                   PosServiceDouble::kAccountPassword, 0, "Bar"));
  // Here the service may have bound the terminal, so the intent is reported as pending, unlike
  // after the two answers before it.
  const auto pending = awaitTask(controller->pendingAccountActivation());
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->terminalName, "Bar");
  pairWith(PosServiceDouble::kPairingCode);
  // The block works across kinds: an uncertain activation stops a pairing by code, and the text
  // names the activation.
  EXPECT_EQ(state().error, en(PosLoginText::activationPending));
  // The same activation again ends it under the same key.
  PairingHome::run(*controller,
                   controller->activateWithAccount(base, PosServiceDouble::kAccountEmail, "en",
                                                   PosServiceDouble::kAccountPassword, 0, "Bar"));
  EXPECT_EQ(state().phase, PosSessionPhase::locked) << state().error.toStdString();
  EXPECT_EQ(state().terminalName, "Bar");
  const auto keys = home.keysSentTo(test::kActivatePath);
  // Compares the last two requests, the lost one and its repeat. The earlier entries belong to the
  // restaurant list and the wrong password.
  EXPECT_EQ(keys[keys.size() - 1], keys[keys.size() - 2]);
  EXPECT_EQ(home.service.actedCount(test::kActivatePath), 2);
}

TEST_F(Activation, ReplacedActivatorIsUsedAndAnswerDefaultsFillGaps) {
  std::optional<PosAccountActivation> seen;
  // Takes the place of the call to the service, so the test sees the cleaned request and can
  // choose the answer freely.
  controller->setTerminalAccountActivator([&seen](PosAccountActivation a) -> PosApiTask {
    seen = a;
    // The token has blanks around it, the id is text, and restaurant, name and currency are
    // absent. The expectations below show how each of these is handled.
    co_return nlohmann::ordered_json{{"terminal_token", " tok "}, {"terminal", {{"id", "41"}}}};
  });
  PairingHome::run(*controller, controller->activateWithAccount(home.service.baseUrl(), "a@b.c",
                                                                "en", "pw", 3, " Till "));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->terminalName, "Till");
  // There is no separate label to enter, so the trimmed terminal name serves as device label too.
  EXPECT_EQ(seen->deviceLabel, "Till");
  EXPECT_EQ(seen->restaurantId, 3);
  EXPECT_EQ(state().phase, PosSessionPhase::locked) << state().error.toStdString();
  // The id given as the text 41 is read as a number. Restaurant 3 and the name Till come from the
  // request, as the answer has neither, and the currency falls back to EUR.
  EXPECT_EQ(state().terminalId, 41);
  EXPECT_EQ(state().restaurantId, 3);
  EXPECT_EQ(state().terminalName, "Till");
  EXPECT_EQ(state().currency, "EUR");
  EXPECT_EQ(controller->terminalToken(), "tok");
}

TEST_F(Activation, NewerIdentityCommandWinsOverAnAnswerInFlight) {
  bool answered = false;
  controller->setTerminalAccountActivator([&answered](PosAccountActivation) -> PosApiTask {
    // Holds the answer back for 300 ms, long enough for the sign-out below to start in between.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    answered = true;
    co_return nlohmann::ordered_json{{"terminal_token", "tok"}, {"terminal", {{"id", 55}}}};
  });
  auto command =
      controller->activateWithAccount(home.service.baseUrl(), "a@b.c", "en", "pw", 0, "Till");
  // Waits until the activation has really begun. A sign-out issued before that would not be the
  // newer command, and the test would show nothing.
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller->state().busy; }, 2000));
  // Another identity command (a sign-out) starts while the service is being asked.
  controller->signOut();
  // The overtaken command still runs to its end, and it has to be awaited because the activator
  // writes to the local variable answered.
  awaitTask(std::move(command));
  // Proves that the answer did arrive. The checks after it are then about an answer that was
  // dropped, not about one that never came.
  EXPECT_TRUE(answered);
  EXPECT_NE(state().terminalId, 55);
  // Neither half of the identity may be stored. An id or a token written after the sign-out would
  // bring the terminal back at the next start.
  EXPECT_FALSE(awaitTask(home.prefs->getInt(pref("terminal_id"))));
  EXPECT_FALSE(awaitTask(home.platformSecrets->read(secure("terminal_token"))));
  // The activator was asked and did answer, so the terminal may exist at the service. The intent
  // keeps that open and can be repeated under the same key.
  EXPECT_EQ(home.storedActivation()->progress, POSActivationProgress::uncertain);
}

TEST(PairingLogout, SignedInStaffIsLoggedOutLocallyBeforeTheServiceIsAsked) {
  PairingHome home;
  QStringList steps;
  PosSessionHooks hooks;
  hooks.requestLocalLogout = [&steps](PosSessionController&) { steps << "request"; };
  hooks.finishLocalLogout = [&steps](PosSessionController& c) -> QCoro::Task<> {
    // The finish hook has to run where the controller may write the identity. The step's text
    // records this, so a call at the wrong point shows up in the comparison below.
    steps << (c.canWriteIdentity() ? "finish" : "finish outside the write chain");
    co_return;
  };
  auto controller = home.startUnpaired(hooks);
  // Drops whatever the start itself recorded, so the first two steps belong to the pairing.
  steps.clear();
  PairingHome::run(*controller,
                   controller->pair(home.service.baseUrl(), "en", PosServiceDouble::kPairingCode));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  // Has to be fatal, because the next lines index into the list.
  ASSERT_GE(steps.size(), 2);
  EXPECT_EQ(steps[0], "request");
  EXPECT_EQ(steps[1], "finish");
}

TEST(ActivationErrorText, FirstMatchingRuleWins) {
  struct Case {
    int status;
    const char* code;
    bool codeMode;
    PosLoginText key;
  };
  // The rows fix which part of an error decides. RATE_LIMITED counts even with status 400, and
  // status 429 counts even with an unknown code. A bare 401 means a wrong code when pairing by
  // code and a wrong manager login otherwise, so codeMode is what separates those two rows.
  const std::vector<Case> cases = {
      {503, "ACTIVATION_RECOVERY_UNAVAILABLE", false, PosLoginText::activationRecoveryUnavailable},
      {0, "PAIR_INVALID_RESPONSE", true, PosLoginText::activationInvalidResponse},
      {0, "NETWORK_ERROR", true, PosLoginText::network},
      {400, "RATE_LIMITED", false, PosLoginText::rateLimited},
      {429, "X", false, PosLoginText::rateLimited},
      {422, "PERMISSION_DENIED", false, PosLoginText::permission},
      {401, "X", true, PosLoginText::activationCodeInvalid},
      {401, "X", false, PosLoginText::managerInvalid},
      {422, "PAIRING_CODE_EXPIRED", true, PosLoginText::activationCodeInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(PosSessionController::activationErrorMessage(PosApiException(c.status, c.code, "m"),
                                                           u"en", c.codeMode),
              en(c.key));
  }
  // Status 409 with an empty code matches none of the rules above, so the general text is used,
  // here in the language asked for and without a code in brackets.
  EXPECT_EQ(PosSessionController::activationErrorMessage(PosApiException(409, "", "m"), u"zh-CN"),
            posLoginText(u"zh-CN", PosLoginText::activationFailed));
}

}  // namespace
}  // namespace pos
