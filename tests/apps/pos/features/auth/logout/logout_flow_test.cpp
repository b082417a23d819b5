/*
 * Follows a sign-out from the session controller through the journal to the service and across
 * restarts. The terminal locks at once, the revocation is sealed into a row, and runs send it
 * until the service confirms. The tests break this path at different points: no network, a login
 * answer that comes too late, a killed process, an intent without a row, and an intent of another
 * version. They then compare the journal, the preferences, the secrets and the service's own
 * sessions. Most of them wait on finished runs, because sending goes on after the session has
 * settled.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <csignal>

#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::LogoutHome;
using test::SessionHome;
using namespace pos_session_keys;

// Counts finished send runs of a logout controller.
struct RunCounter {
  // Counts a run when retrying goes from true back to false. Changes outside a run do not count,
  // and neither does a run that began and ended before the counter was connected; create it right
  // after the start.
  explicit RunCounter(POSLogoutController& logout) {
    QObject::connect(&logout, &POSLogoutController::changed, &context, [this, &logout] {
      if (logout.status().retrying) running = true;
      if (running && !logout.status().retrying) {
        running = false;
        ++finished;
      }
    });
  }
  // The total counts from the counter's creation, so a run that ended before this call is
  // included: waitFor(2) means the second run overall, not two more.
  bool waitFor(int runs) {
    return pos::test::waitUntil([&] { return finished >= runs; }, 15000);
  }
  // Receiver of the connection, which ends with it, so the lambda is not called on a destroyed
  // counter.
  QObject context;
  bool running = false;
  int finished = 0;
};

const QString kWaiting =
    "The previous session is locked on this device. Server sign-out is pending and will retry "
    "when connected.";

TEST(LogoutFlow, SignOutOfflineKeepsASealedRowUntilTheServiceConfirmsAndARestartStaysLocked) {
  LogoutHome home;
  home.savePairing(true);
  auto controller = home.startWithLogout();
  RunCounter runs(*home.logout);
  ASSERT_TRUE(SessionHome::settle(*controller));
  ASSERT_EQ(controller->state().phase, PosSessionPhase::authenticated);
  ASSERT_TRUE(runs.waitFor(1));  // the run after the start
  // The port is part of the base URL, and the revocation key is made from that URL. The service
  // must come back on the same port for the row to reach it.
  const quint16 port = home.service.port();
  home.service.stopListening();

  controller->signOut();
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_EQ(home.logout->status().pending, 1);  // held at once, before anything is written
  ASSERT_TRUE(runs.waitFor(2));

  // The key follows from base URL, terminal id and staff token alone, so the expected value can be
  // worked out without reading the journal.
  const QString key = POSSessionRevocation::keyFor(
      home.service.baseUrl(), PosServiceDouble::kTerminalId, PosServiceDouble::kStaffSessionToken);
  auto rows = home.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].commandKey, key);
  EXPECT_FALSE(rows[0].confirmed);
  EXPECT_TRUE(home.vaultHas(rows[0].sealedRequest));
  // No answer is a timed retry, not a row for staff.
  EXPECT_EQ(rows[0].attempts, 1);
  EXPECT_FALSE(rows[0].needsAction);
  EXPECT_TRUE(rows[0].retryAt);
  EXPECT_EQ(home.logout->status(), (POSLogoutStatus{1, 0, false, false}));
  // The intent is removed once the row exists; from then on the row carries the logout. The lock
  // flag stays and the staff token is gone.
  EXPECT_FALSE(awaitTask(home.prefs->getString(pref("logout_requested"))));
  EXPECT_EQ(awaitTask(home.prefs->getBool(pref("staff_locked"))), true);
  EXPECT_FALSE(awaitTask(home.platformSecrets->read(secure("staff_session_token"))));
  // Searches the raw bytes of the home's files, so a token left in plain text in any of them would
  // show up.
  const QByteArray files = home.allFileBytes();
  EXPECT_FALSE(files.contains(QByteArray(PosServiceDouble::kStaffSessionToken)));
  EXPECT_FALSE(files.contains(QByteArray(PosServiceDouble::kTerminalToken)));

  POSLogoutStatusBanner banner(controller.get(), "en");
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(banner.findChild<QLabel*>("pos-logout-status-message")->text(), kWaiting);

  // The service answers again: the next manual retry confirms.
  ASSERT_EQ(home.service.listen(port), port);
  // Asks for the retry directly, without waiting for the time in retryAt.
  awaitTask(controller->retryPendingLogout(true));
  rows = home.rows();
  EXPECT_TRUE(rows[0].confirmed);
  // A confirmed row stays as a record but gives up its sealed request, which held what was needed
  // to send it.
  EXPECT_TRUE(rows[0].sealedRequest.isEmpty());
  EXPECT_FALSE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
  // The row's key is also the idempotency key, so a repeated send of one logout carries the same
  // value.
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").at(0).header("Idempotency-Key"),
            key.toUtf8());
  EXPECT_TRUE(banner.isHidden());
  EXPECT_EQ(home.logout->status().pending, 0);

  // A restart over the same files finds no staff session to resume.
  home.abandon(controller);
  controller = home.startWithLogout();
  // The restart brings a new logout controller, so the earlier counter no longer sees its runs.
  RunCounter again(*home.logout);
  ASSERT_TRUE(SessionHome::settle(*controller));
  ASSERT_TRUE(again.waitFor(1));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(controller->state().staffName.isEmpty());
  SessionGate gate(
      controller.get(), [] { return QString("en"); }, [](QString) {}, {});
  EXPECT_EQ(gate.currentPage()->objectName(), "session-gate-login-slot");
}

// The application's wiring of the staff login to the journal: a session the service issued
// after staff had signed out is sealed into the journal and revoked, never used.
TEST(LogoutFlow, ALoginAnswerAfterASignOutIsJournalledAndRevoked) {
  LogoutHome home;
  // Paired but with no staff session, so the terminal starts locked and the only session in play
  // is the one issued below.
  home.savePairing(false);
  auto controller = home.startWithLogout();
  ASSERT_TRUE(SessionHome::settle(*controller));
  ASSERT_EQ(controller->state().phase, PosSessionPhase::locked);
  QString issued;
  PosStaffLoginOptions options;
  PosApiClientOptions api;
  api.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
  auto real = posStaffAuthenticator(api);
  // Lets the real login reach the service, then signs out before the controller gets the answer.
  // The service has a live session by then, which the terminal must no longer accept.
  options.authenticator = [&, real](PosStaffAuthentication request) {
    return test::callThen(real, request, [&](const nlohmann::ordered_json& answer) {
      issued = QString::fromStdString(answer["staff_session_token"].get<std::string>());
      controller->signOut();  // the session moves on while the answer is on its way
    });
  };
  // The journal wraps the options after the authenticator is set, so it sees the late answer that
  // the authenticator passes on.
  controller->setStaffLoginOptions(PosSessionController::withLogoutJournal(options));

  awaitTask(controller->login("en", PosServiceDouble::kStaffNo, PosLoginMethod::pin,
                              PosServiceDouble::kStaffPin, false));
  // Without an issued token the checks below would look for an empty session and prove nothing.
  ASSERT_FALSE(issued.isEmpty()) << controller->state().error.toStdString();
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_TRUE(controller->staffSessionToken().isEmpty());
  ASSERT_TRUE(LogoutHome::idle(*home.logout));
  const QString key =
      POSSessionRevocation::keyFor(home.service.baseUrl(), PosServiceDouble::kTerminalId, issued);
  const auto rows = home.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].commandKey, key);
  // Polled, because the revocation is sent in its own time after the login call has returned.
  EXPECT_TRUE(pos::test::waitUntil([&] { return !home.service.hasStaffSession(issued); }, 10000));
  EXPECT_FALSE(home.allFileBytes().contains(issued.toUtf8()));
}

TEST(LogoutFlow, ACrashBetweenPrepareAndSendIsRecoveredAtTheNextStart) {
  LogoutHome home;
  home.savePairing(true);
  QProcess child;
  child.setProgram(QStringLiteral(LOGOUT_CRASH_HELPER));
  // The child works on the same directory and service, so its row is there for this process after
  // the kill.
  child.setArguments({home.home.path(), home.service.baseUrl()});
  child.start();
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  const bool sending = pos::test::waitUntil(
      [&] {
        // Output is collected across reads because the marker may arrive in pieces.
        out += child.readAllStandardOutput();
        return out.contains("sending");
      },
      20000);
  ASSERT_TRUE(sending) << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(5000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  // The child's sender only waits, so the service has heard nothing and the staff session is still
  // valid: the state between prepare and send.
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
  EXPECT_TRUE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));

  // The stores are opened again to pick up what the child wrote.
  home.reopenStores();
  auto controller = home.startWithLogout();
  RunCounter runs(*home.logout);
  ASSERT_TRUE(SessionHome::settle(*controller));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  ASSERT_TRUE(runs.waitFor(1));
  const auto rows = home.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].confirmed);
  // One request in all: the restart sends the row it found and does not add a second one for the
  // same session.
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").size(), 1);
  EXPECT_FALSE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
  EXPECT_EQ(home.logout->status(), (POSLogoutStatus{0, 0, false, false}));
}

TEST(LogoutFlow, AnInterruptedLogoutIsFinishedFromItsIntentAtTheNextStart) {
  LogoutHome home;
  home.savePairing(true);
  // Made from the seeded session, so its key is the one the start must arrive at again. The intent
  // names key, address and terminal but no credential; that still has to come from the secret
  // store.
  const auto revocation = home.seededRevocation();
  // Stopped after the intent was written: no row yet, the staff session still stored.
  awaitTask(
      home.prefs->setString(pref("logout_requested"),
                            QString(R"({"version":1,"key":"%1","base_url":"%2","terminal_id":7})")
                                .arg(revocation.key(), home.service.baseUrl())));
  auto controller = home.startWithLogout();
  RunCounter runs(*home.logout);
  ASSERT_TRUE(SessionHome::settle(*controller));
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  EXPECT_FALSE(awaitTask(home.prefs->getString(pref("logout_requested"))));
  ASSERT_TRUE(runs.waitFor(1));
  const auto rows = home.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].commandKey, revocation.key());
  EXPECT_TRUE(rows[0].confirmed);
  EXPECT_FALSE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
}

TEST(LogoutFlow, AnUnsupportedIntentHoldsTheRestoreAndClearsNothing) {
  LogoutHome home;
  home.savePairing(true);
  // Version 2, where the intent finished in the test before has version 1.
  const QString intent = R"({"version":2,"key":"logout-x","base_url":"x","terminal_id":7})";
  awaitTask(home.prefs->setString(pref("logout_requested"), intent));
  auto controller = home.startWithLogout();
  // Waits for the failed restore, as the session does not reach a normal phase here.
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller->state().restoreFailed; }, 10000));
  EXPECT_TRUE(home.logout->status().localStorageIssue);
  EXPECT_EQ(awaitTask(home.prefs->getString(pref("logout_requested"))), intent);
  // The staff token has to survive: without it the logout could not be sent later, and no row has
  // been written to take its place.
  EXPECT_EQ(awaitTask(home.platformSecrets->read(secure("staff_session_token"))),
            PosServiceDouble::kStaffSessionToken);
  EXPECT_TRUE(home.rows().empty());
}

TEST(LogoutFlow, InspectionListsTheWaitingRowAndProtectsTheSignedInSession) {
  LogoutHome home;
  home.savePairing(true);
  auto controller = home.startWithLogout();
  ASSERT_TRUE(SessionHome::settle(*controller));
  // A row of the session signed in now, recorded by a detached login, is never sent.
  awaitTask(home.logout->repository().prepare(home.seededRevocation()));
  // Even a retry asked for by hand skips this row, since sending it would end the session in use.
  awaitTask(controller->retryPendingLogout(true));
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
  const auto inspection = awaitTask(controller->inspectPendingLogout());
  ASSERT_EQ(inspection.records.size(), 1);
  // The inspection gives the reason the row is waiting, and counts it as journaled, not held.
  EXPECT_EQ(inspection.records[0].reason, POSLogoutRecoveryReason::currentStaffProtected);
  EXPECT_EQ(inspection.heldCount, 0);
}

}  // namespace
}  // namespace pos
