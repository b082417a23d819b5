/*
 * Runs the revocation repository end to end over a real database and key vault, with a service
 * double as the server. Preparing seals a revocation under a vault key and stores one row; a retry
 * run opens the rows, sends them and then confirms or defers each one it sent. Whether a row is
 * due depends on the fixture's movable clock. The summaries compared here hold the number of
 * pending rows, how many of those need action, and whether a local failure occurred.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::LogoutHome;

class RevocationRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    home.openLogout([this] { return now; });
  }
  POSSessionRevocationRepository& repository() { return home.logout->repository(); }
  // The callback tells the repository that its caller is still current; here it stays true. A
  // protected token names a staff session that must not be signed out.
  POSRevocationSummary run(bool manual, QString protectedToken = {}) {
    return awaitTask(repository().retry([] { return true; }, manual, protectedToken));
  }
  // The staff token is what usually varies between rows, because it is part of the key. Changing
  // only the terminal token would give the same key, and so the same row.
  POSSessionRevocation revocation(const QString& staffToken, qint64 terminalId = 7,
                                  QString terminalToken = PosServiceDouble::kTerminalToken,
                                  QString baseUrl = {}) {
    return POSSessionRevocation::create(baseUrl.isEmpty() ? home.service.baseUrl() : baseUrl,
                                        terminalId, terminalToken, staffToken);
  }
  // Reads the table directly, past the repository. An unknown key records a test failure and
  // returns a blank row, so the test goes on.
  POSSessionRevocationRow row(const QString& key) {
    for (const auto& r : home.rows())
      if (r.commandKey == key) return r;
    ADD_FAILURE() << "no row " << key.toStdString();
    return {};
  }
  // Works on the same database, letting tests set attempts, flags and retry times without sending
  // anything.
  SqlPOSRevocationJournal journal() { return SqlPOSRevocationJournal(home.database); }

  LogoutHome home;
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), QTimeZone::utc());
};

TEST_F(RevocationRepository, PreparedRowIsSealedUnderItsKeyAndPreparingAgainChangesNothing) {
  const auto value = home.seededRevocation();
  awaitTask(repository().prepare(value));
  const auto stored = row(value.key());
  EXPECT_FALSE(stored.confirmed);
  EXPECT_TRUE(home.vaultHas(stored.sealedRequest));
  EXPECT_FALSE(stored.sealedRequest.contains(PosServiceDouble::kStaffSessionToken));
  // Sealing again would produce another envelope; the equality check below shows that the first
  // one is kept, with its reference to the vault key.
  awaitTask(repository().prepare(value));
  ASSERT_EQ(home.rows().size(), 1u);
  EXPECT_EQ(home.rows().front(), stored);
  EXPECT_TRUE(awaitTask(repository().hasPrepared(value.key())));
  EXPECT_FALSE(awaitTask(repository().hasPrepared("logout-unknown")));
}

TEST_F(RevocationRepository, TwoWritersOfOneKeyLeaveOneRowThatOpens) {
  const auto value = home.seededRevocation();
  // The terminal's own connection made the file first, as it does at every start.
  awaitTask(repository().summary());
  // This writer gets the path and the cipher, not the open connection, and so competes with the
  // repository for the same key.
  auto detached =
      persistDetachedPOSSession(value, {[this] { return home.databasePath(); }, home.cipher});
  auto mine = repository().prepare(value);
  awaitTask(std::move(detached));
  awaitTask(std::move(mine));
  ASSERT_EQ(home.rows().size(), 1u);
  // One row is not enough: if the losing writer's cleanup removed the winner's vault key, the row
  // would remain but could not be opened. The hasPrepared() call below does open it.
  EXPECT_TRUE(home.vaultHas(home.rows().front().sealedRequest));
  EXPECT_TRUE(awaitTask(repository().hasPrepared(value.key())));
}

TEST_F(RevocationRepository, ConfirmedSendErasesTheSealedTextAndTheVaultKey) {
  const auto value = home.seededRevocation();
  awaitTask(repository().prepare(value));
  // Copied before the run, because confirming empties the column and the vault lookup needs the
  // key reference inside this text.
  const QString sealed = row(value.key()).sealedRequest;
  const auto summary = run(false);
  EXPECT_EQ(summary, (POSRevocationSummary{0, 0, false}));
  const auto stored = row(value.key());
  EXPECT_TRUE(stored.confirmed);
  EXPECT_TRUE(stored.sealedRequest.isEmpty());
  EXPECT_FALSE(home.vaultHas(sealed));
  EXPECT_FALSE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
  const auto sent = home.service.requestsTo("/v2/pos/logout");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), value.key().toUtf8());
  EXPECT_EQ(sent[0].header("X-POS-Staff-Session-Token"), PosServiceDouble::kStaffSessionToken);
  run(true);  // a confirmed row is never sent again
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").size(), 1);
}

TEST_F(RevocationRepository, FailedSendsFollowTheBackOffRules) {
  struct Case {
    const char* name;
    int priorAttempts;
    std::optional<PosDoubleFault> fault;  // none: the service refuses connections
    bool needsAction;
    qint64 delay;
  };
  // The delay is 30 s doubled for each earlier attempt and capped at 300 s: 0 gives 30, 1 gives
  // 60, 2 gives 120, 3 gives 240, and 5 would give 960 but gets 300. A 401, a 409 or an answer of
  // revoked false needs staff; a 500, a 503 or no answer just waits. The case without a fault has
  // to stay last, since the service is not started again.
  const Case cases[] = {
      {"503 on a fresh row", 0, PosDoubleFault::errorBody(503, R"({"code":"DOWN"})"), false, 30},
      {"500 after three", 3, PosDoubleFault::errorBody(500, R"({"code":"X"})"), false, 240},
      {"409 after five", 5, PosDoubleFault::errorBody(409, R"({"code":"CONFLICT"})"), true, 300},
      {"revoked false", 1, PosDoubleFault::answer(200, "application/json", R"({"revoked":false})"),
       true, 60},
      {"401", 2, PosDoubleFault::errorBody(401, R"({"code":"NO"})"), true, 120},
      {"no answer (status 0)", 0, std::nullopt, false, 30},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = revocation(QStringLiteral("staff-%1").arg(++index));
    awaitTask(repository().prepare(value));
    auto j = journal();
    // Earlier failures are simulated by defers, which raise the count without using up the
    // scripted fault.
    for (int i = 0; i < c.priorAttempts; ++i)
      awaitTask(j.defer(value.key(), false, now.addSecs(-1)));
    if (c.fault) {
      home.service.scriptFault("POST", "/v2/pos/logout", *c.fault);
    } else {
      home.service.stopListening();
    }
    const auto summary = run(true);
    EXPECT_FALSE(summary.localFailure);
    const auto stored = row(value.key());
    EXPECT_FALSE(stored.confirmed);
    EXPECT_EQ(stored.attempts, c.priorAttempts + 1);
    EXPECT_EQ(stored.needsAction, c.needsAction);
    ASSERT_TRUE(stored.retryAt);
    EXPECT_EQ(stored.retryAt->toSecsSinceEpoch(), now.toSecsSinceEpoch() + c.delay);
    // A failed send must leave the vault key in place, otherwise the row could not be opened for
    // the next try.
    EXPECT_TRUE(home.vaultHas(stored.sealedRequest));
    awaitTask(j.confirm(value.key()));  // out of the way of the next case
  }
}

TEST_F(RevocationRepository, AutomaticRunsSendOnlyDueRowsManualRunsSendAll) {
  const auto waiting = revocation("staff-waiting");
  const auto stuck = revocation("staff-stuck");
  awaitTask(repository().prepare(waiting));
  awaitTask(repository().prepare(stuck));
  auto j = journal();
  // One row is a second short of being due; the other is past its time but needs action, which
  // alone keeps it out of automatic runs.
  awaitTask(j.defer(waiting.key(), false, now.addSecs(1)));
  awaitTask(j.defer(stuck.key(), true, now.addSecs(-60)));

  EXPECT_EQ(run(false), (POSRevocationSummary{2, 1, false}));
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
  // A retry time equal to the current time already counts as due, so one second is enough to
  // release the waiting row.
  now = now.addSecs(1);
  EXPECT_EQ(run(false), (POSRevocationSummary{1, 1, false}));
  EXPECT_TRUE(row(waiting.key()).confirmed);
  // A manual run ignores both the retry time and the action flag.
  EXPECT_EQ(run(true), (POSRevocationSummary{0, 0, false}));
  EXPECT_TRUE(row(stuck.key()).confirmed);
}

TEST_F(RevocationRepository, UnopenableRowIsKeptNeedsActionAndReportsALocalFailure) {
  const auto value = home.seededRevocation();
  awaitTask(repository().prepare(value));
  const auto sealed = SealedRecoveryPayload::fromJsonText(row(value.key()).sealedRequest);
  ASSERT_TRUE(sealed);
  // Removing the vault key leaves a well-formed envelope in the row that can no longer be
  // decrypted.
  awaitTask(
      home.platformSecrets->remove(PlatformRecoveryKeyVault::entryName(sealed->keyReference())));

  // Throws instead of answering false, so an unopenable row cannot be mistaken for one that was
  // never prepared.
  EXPECT_THROW(awaitTask(repository().hasPrepared(value.key())), std::exception);
  const auto summary = run(false);
  EXPECT_EQ(summary, (POSRevocationSummary{1, 1, true}));
  const auto stored = row(value.key());
  EXPECT_TRUE(stored.needsAction);
  // A local failure counts as an attempt but gets no back-off: the retry time is the current time.
  EXPECT_EQ(stored.retryAt->toSecsSinceEpoch(), now.toSecsSinceEpoch());
  EXPECT_FALSE(stored.sealedRequest.isEmpty());
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());

  const auto listed = awaitTask(repository().inspect(home.service.baseUrl(), {}, 7, "t"));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].reason, POSLogoutRecoveryReason::decryptionUnavailable);
  EXPECT_EQ(listed[0].attempts, 1);
  // The service and the terminal id are known only from the sealed text, so they stay empty here,
  // while the attempt count comes from the row's own column.
  EXPECT_FALSE(listed[0].serviceOrigin);
  EXPECT_FALSE(listed[0].terminalId);
}

TEST_F(RevocationRepository, InspectionNamesEveryReasonInJournalOrder) {
  const QString oldToken = PosServiceDouble::kTerminalToken;
  const auto current = revocation("staff-current");
  const auto elsewhere = revocation("staff-elsewhere", 7, oldToken, "https://other.example.test");
  const auto otherTerminal = revocation("staff-terminal", 8);
  const auto same = revocation("staff-same");
  const auto older = revocation("staff-older");
  const auto waiting = revocation("staff-waiting");
  auto j = journal();
  for (const auto* v : {&current, &elsewhere, &otherTerminal, &same, &older, &waiting}) {
    awaitTask(repository().prepare(*v));
    now = now.addSecs(1);  // journal order is creation order
  }
  // The current and the waiting rows are left out, so they are listed without needing action.
  for (const auto* v : {&elsewhere, &otherTerminal, &same, &older})
    awaitTask(j.defer(v->key(), true, now));
  // Inserted past the repository to get a row whose text is no envelope at all; its large creation
  // time sorts it last.
  awaitTask(home.database->run([](PosSqlConnection& c) {
    c.execute(
        "INSERT INTO pos_session_revocations (command_key, sealed_request, created_at) "
        "VALUES ('logout-zz', 'not json', 99999999999)");
  }));
  const QString newToken = home.service.renewTerminalToken(7);
  // `same` was recorded with the credential held now.
  const auto listed =
      awaitTask(repository().inspect(home.service.baseUrl(), "staff-current", 7, oldToken));
  using R = POSLogoutRecoveryReason;
  // Inspection is given the old token as the current one, so `same` and `older` both match the
  // credential they were recorded with.
  const R expected[] = {R::currentStaffProtected, R::differentService,   R::differentTerminal,
                        R::originalCredential,    R::originalCredential, R::awaitingOriginalRetry,
                        R::unreadableEnvelope};
  ASSERT_EQ(listed.size(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].number, i + 1);
    EXPECT_EQ(listed[i].reason, expected[i]);
  }
  EXPECT_EQ(listed[1].serviceOrigin, "https://other.example.test");
  EXPECT_EQ(listed[2].terminalId, 8);
  EXPECT_EQ(listed[0].serviceOrigin, home.service.baseUrl());
  // With the renewed token, index 3 (`same`) now differs from the credential in use, and its
  // reason changes to the one that can be verified with this terminal.
  const auto renewed = awaitTask(repository().inspect(home.service.baseUrl(), "", 7, newToken));
  EXPECT_EQ(renewed[3].reason, R::currentTerminalCredential);
}

TEST_F(RevocationRepository, CurrentStaffSessionIsNeverSent) {
  const auto value = home.seededRevocation();
  awaitTask(repository().prepare(value));
  // The protected row is skipped even by a manual run; it remains pending and its attempt count is
  // not raised.
  EXPECT_EQ(run(true, PosServiceDouble::kStaffSessionToken), (POSRevocationSummary{1, 0, false}));
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());
  EXPECT_EQ(row(value.key()).attempts, 0);
}

TEST_F(RevocationRepository, RecoveryReSignsOnlyRowsOfAnOlderCredentialOfThisTerminal) {
  const QString oldToken = PosServiceDouble::kTerminalToken;
  const auto older = revocation("staff-older");
  const auto otherTerminal = revocation("staff-terminal", 8);
  const auto notStuck = revocation("staff-waiting");
  for (const auto* v : {&older, &otherTerminal, &notStuck}) awaitTask(repository().prepare(*v));
  // Renewed after the rows were prepared, so their envelopes still hold the old token.
  const QString newToken = home.service.renewTerminalToken(7);
  // The old credential is refused now: the rows that were sent need staff.
  run(true);
  EXPECT_TRUE(row(older.key()).needsAction);
  auto j = journal();
  // Clears the action flag the refused send had set, which takes this row out of the recovery.
  awaitTask(j.defer(notStuck.key(), false, now));
  // Drops the refused sends from the log, so the count below covers the recovery alone.
  home.service.clearRequests();

  const auto summary = awaitTask(repository().retryWithCurrentTerminal(
      home.service.baseUrl(), [] { return true; }, {}, 7, newToken));
  EXPECT_FALSE(summary.localFailure);
  EXPECT_TRUE(row(older.key()).confirmed);
  EXPECT_FALSE(row(otherTerminal.key()).confirmed);
  EXPECT_FALSE(row(notStuck.key()).confirmed);
  const auto sent = home.service.requestsTo("/v2/pos/logout");
  ASSERT_EQ(sent.size(), 1);
  // Signed with the new credential but under the old key, since the key leaves the terminal token
  // out.
  EXPECT_EQ(sent[0].header("X-Terminal-Token"), newToken.toUtf8());
  EXPECT_EQ(sent[0].header("Idempotency-Key"), older.key().toUtf8());

  // A terminal id of 0 is rejected as an argument error and not reported through the summary.
  EXPECT_THROW(awaitTask(repository().retryWithCurrentTerminal(
                   home.service.baseUrl(), [] { return true; }, {}, 0, newToken)),
               PosArgumentError);
  // A caller that moved on gets the count and sends nothing.
  const auto stale = awaitTask(repository().retryWithCurrentTerminal(
      home.service.baseUrl(), [] { return false; }, {}, 7, newToken));
  // The two are the other terminal's row and the one that no longer needs action.
  EXPECT_EQ(stale.pending, 2);
}

TEST_F(RevocationRepository, ARunJoinsTheRunInFlightAndSendsAtMostOneHundredRows) {
  for (int i = 0; i < 150; ++i)
    awaitTask(
        repository().prepare(revocation(QStringLiteral("staff-%1").arg(i, 3, 10, QChar('0')))));
  auto first = repository().retry([] { return true; }, false, {});
  // Called while the first run is unfinished, it shares that run's result. A run of its own would
  // have sent the remaining 50 rows, and the log would show 150 requests instead of 100.
  auto second = repository().retry([] { return true; }, false, {});
  const auto a = awaitTask(std::move(first));
  const auto b = awaitTask(std::move(second));
  EXPECT_EQ(a, (POSRevocationSummary{50, 0, false}));
  EXPECT_EQ(b, a);
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").size(), 100);
  // The limit applies per run, so the next one picks up the 50 rows left over.
  EXPECT_EQ(run(false), (POSRevocationSummary{0, 0, false}));
  EXPECT_EQ(home.service.requestsTo("/v2/pos/logout").size(), 150);
}

}  // namespace
}  // namespace pos
