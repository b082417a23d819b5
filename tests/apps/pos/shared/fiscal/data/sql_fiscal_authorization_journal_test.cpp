// The authorization journal over a real database file: the row a request is stored in, byte for
// byte; its decisions guarded by the decision revision; the active slot; the evidence a row is
// read back from refused once altered; every failed write leaving the table as it was.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The failure texts are compared whole, exception type and message together, in the form
// repositoryOutcome gives them; a reworded message fails here. This one comes from restore and
// from the reads, active and latest.
const QString kEvidenceChanged =
    QStringLiteral("PosStateError: Original fiscal request evidence changed");
// Raised by keys(), which looks at the trusted key list by itself. The same bad list met through
// active or latest is reported as kEvidenceChanged instead.
const QString kTrustChanged =
    QStringLiteral("PosStateError: Original independent trust evidence changed");
// The answer to a reply that carries a row read before the last decision: the row in hand says r0,
// the table already says r1.
const QString kSuperseded =
    QStringLiteral("PosStateError: Later fiscal decision supersedes this response");
const QString kReplyFixed = QStringLiteral("PosStateError: Original fiscal reply cannot change");

// Canonical form: keys in alphabetical order at each level, no spaces. The scope key is the
// SHA-256 of exactly these bytes and the request embeds them too, so they must stay equal to what
// world.scope serialises to.
const std::string kJournalScopeText =
    R"({"environment":"test","installation_generation":"01J0000000000000000000GEN1",)"
    R"("installation_no":"01J00000000000000000000N57","issuer_tax_identifier":"B12345678",)"
    R"("merchant_no":"M1","restaurant_no":"R1","server_origin":"https://api.example.test",)"
    R"("terminal_no":"T1"})";
// The canonical text of world.keys. It goes into the request fingerprint, so a different key in
// the world changes both the stored column and the hash expected below.
const std::string kJournalKeysText = R"([{"algorithm":"Ed25519","key_id":"fiscal-authorization-1",)"
                                     R"("public_key":"double-public-fiscal-authorization-1"}])";

// The same facts have to give the same text on every call: journalStartedIn and the state test
// each build their own envelope, and a retained row accepts a second one only when it is identical
// to the first.
QString journalEnvelope(const FiscalTestGrant& facts) {
  return QString::fromStdString(fiscalTestGrantEnvelope(facts));
}
QString journalAuthorization(const FiscalTestGrant& facts) {
  return QString::fromStdString(facts.authorization.authorizationNo);
}

// An install callback that leaves a mark through the transaction it is given.
FiscalGrantInstall markingInstall(int* calls, bool fails = false) {
  // The counter is captured by pointer and must outlive the awaited accept. The captures live in
  // the closure and not in the coroutine frame, so the callback object has to stay alive until its
  // task has finished; fails is still read after the first suspension.
  return [calls, fails](PosTransaction& transaction) -> QCoro::Task<void> {
    // Counted before the write, so a call that is later rolled back still counts here while its
    // row disappears. The counter tells whether the callback ran, installMarks whether its work
    // was kept.
    ++*calls;
    std::function<void(PosSqlConnection&)> marking = [](PosSqlConnection& c) {
      // The key ends in the number of rows already in the queue: the first mark in an empty queue
      // is journal-install-mark-0, the next one journal-install-mark-1. Two marks in one database
      // therefore get different keys as long as no row is deleted between them.
      c.execute(QStringLiteral(
          "INSERT INTO pos_local_queue_items (queue_type, dedupe_key, available_at, "
          "created_at, updated_at) VALUES ('journal_install_mark', 'journal-install-mark-' || "
          "(SELECT COUNT(*) FROM pos_local_queue_items), 1, 1, 1)"));
    };
    auto writing = transaction.run(std::move(marking));
    co_await writing;
    // Thrown after the insert has completed, so a count of 0 afterwards means the row was undone
    // with the transaction, not that it was never written.
    if (fails) throw PosStateError(QStringLiteral("Install refused"));
  };
}

QString installMarks(FiscalRepositoryWorld& world) {
  // Appending '' makes SQLite return the count as text, which is why the tests compare with "0"
  // and not with a number.
  return world.text(
      QStringLiteral("SELECT COUNT(*) || '' FROM pos_local_queue_items WHERE queue_type = "
                     "'journal_install_mark'"));
}

// A row's decision columns and slot as one text.
QString decisionOf(const POSFiscalAuthorizationRequest& row) {
  // The parts stand in a fixed order: status, revision, denial code or "-", slot, then "held" when
  // an envelope is stored. A row denied twice after its grant was kept would read "denied r2
  // LATER_DENIAL active held". The slot and the envelope show only as present or absent, never by
  // value.
  return row.status + QStringLiteral(" r") + QString::number(row.decisionRevision) + u' ' +
         row.denialCode.value_or(QStringLiteral("-")) +
         (row.activeSlot ? QStringLiteral(" active") : QStringLiteral(" released")) +
         (row.envelope ? QStringLiteral(" held") : QString());
}

// Every row of the journal, as text.
QString journalRows(FiscalRepositoryWorld& world) {
  auto work = [](PosSqlConnection& c) {
    QString rows;
    // Ordering by id keeps the text stable, so two snapshots are equal exactly when their rows
    // print the same. With no rows the loop adds nothing and the result equals QString(), which is
    // how the tests check for an empty table.
    for (const auto& row :
         c.selectRows<POSFiscalAuthorizationRequest>(QStringLiteral("ORDER BY id"))) {
      rows += row.toString() + u'\n';
    }
    return rows;
  };
  return awaitTask(posOnQueueWorker(*world.database, work));
}

POSFiscalAuthorizationRequest latestRow(FiscalRepositoryWorld& world) {
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  // latest also finds a row whose slot was released, where active finds none; the released cases
  // of the state table depend on that.
  const std::optional<POSFiscalAuthorizationRequest> row =
      awaitTask(journal.latest(world.scope, QStringLiteral("S001")));
  // An ASSERT would need a function returning void. The expectation records the failure and
  // value_or then hands back a default row, so the caller goes on comparing instead of reading an
  // empty optional.
  EXPECT_TRUE(row.has_value());
  return row.value_or(POSFiscalAuthorizationRequest{});
}

// The expected texts are spelled out by hand instead of being produced by fiscalCanonicalJson, so
// a change in key order, spacing or number format is caught here even if writer and reader change
// together.
TEST(SqlFiscalAuthorizationJournal, StoresTheRequestWithItsEvidenceBeforeItLeaves) {
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  // The fourth part, cashier pricing, is left out. An absent part drops its key from the request
  // altogether; it is not stored as null.
  const POSFiscalAuthorizationRequest row = awaitTask(journal.prepare(
      journalRequestOf(world.facts, {FiscalCatalogContext("takeaway", "es"),
                                     QString(kOriginalFiscalReplacementsV1),
                                     FiscalOfflineProtocolSupport::current(), std::nullopt}),
      world.keys, journalSessionHolds()));

  // Two characters 32 times, 64 in all. With the 13 characters of "fiscal-grant-" in front, the
  // command key comes to 77.
  const std::string nonce = repeated("0f", 32);
  // Nested objects are sorted as well: lang_code before order_type, protocols before version. The
  // nonce and the scope are spliced in as they stand, so this is the exact content of the
  // request_json column.
  const std::string request =
      R"({"boot_count":1,"business_protocol":"original_fiscal_replacements_v1",)"
      R"("catalog":{"lang_code":"es","order_type":"takeaway"},"elapsed_millis":1000,)"
      R"("offline_protocols":{"protocols":["offline-original-cash-final-prepayment.v1",)"
      R"("offline-original-cash-prepayment-refund.v1","offline-original-cash-prepayment.v1",)"
      R"("offline-original-cash-refund.v2"],"version":1},"request_nonce":")" +
      nonce + R"(","scope":)" + kJournalScopeText + R"(,"staff_no":"S001"})";
  EXPECT_EQ(row.commandKey.toStdString(), "fiscal-grant-" + nonce);
  EXPECT_EQ(row.commandKey.size(), 77);
  EXPECT_EQ(row.scopeKey, fiscalSha256Hex(kJournalScopeText));
  EXPECT_EQ(row.staffNo, QStringLiteral("S001"));
  // The slot is a hash over scope key and employee together. Changing either gives another slot,
  // while the nonce has no part in it; that is how two requests of one employee meet in the same
  // slot.
  EXPECT_EQ(row.activeSlot, fiscalSha256Hex(R"({"scope_key":")" + row.scopeKey.toStdString() +
                                            R"(","staff_no":"S001"})"));
  EXPECT_EQ(row.requestJson.toStdString(), request);
  EXPECT_EQ(row.trustedKeysJson.toStdString(), kJournalKeysText);
  // The fingerprint covers command key, request and trusted keys at once. An edit to any one of
  // the three columns leaves it unmatched, which restore then refuses.
  EXPECT_EQ(row.requestFingerprint,
            fiscalSha256Hex(R"({"command_key":"fiscal-grant-)" + nonce + R"(","request":)" +
                            request + R"(,"trusted_keys":)" + kJournalKeysText + "}"));
  EXPECT_EQ(decisionOf(row), QStringLiteral("pending r0 - active"));
  // The menu text is handed over with the reply, through retainOriginal; a row that has just been
  // prepared has none.
  EXPECT_FALSE(row.catalogSnapshot.has_value());

  // What restore rebuilds is the request that was stored.
  const FiscalAuthorizationRequest restored =
      SqlFiscalAuthorizationJournal::restore(row, world.scope, QStringLiteral("S001"));
  EXPECT_EQ(fiscalCanonicalJson(restored.requestContext()).toStdString(), request);
  EXPECT_EQ(fiscalCanonicalJson(SqlFiscalAuthorizationJournal::keys(row)).toStdString(),
            kJournalKeysText);
}

TEST(SqlFiscalAuthorizationJournal, KeepsOneActiveRowPerScopeAndEmployee) {
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  // Differs from the world's facts in the nonce alone. The nonce is not part of the selection that
  // is compared on resuming, so this request can take up the row of the first.
  FiscalTestGrant other = world.facts;
  other.nonce = repeated("1e", 32);
  // Two preparations under way at once: the second resumes the first, with its own nonce.
  auto first = journal.prepare(journalRequestOf(world.facts), world.keys, journalSessionHolds());
  auto second = journal.prepare(journalRequestOf(other), world.keys, journalSessionHolds());
  const POSFiscalAuthorizationRequest a = awaitTask(std::move(first));
  const POSFiscalAuthorizationRequest b = awaitTask(std::move(second));
  // The whole row is compared: the second caller gets back the command key built on 0f and its own
  // nonce 1e is stored nowhere.
  EXPECT_EQ(a, b);
  EXPECT_EQ(
      world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_authorization_requests")),
      QStringLiteral("1"));

  // A denied row stays the active one until it is released.
  awaitTask(journal.deny(a, QStringLiteral("FISCAL_DENIED"), journalSessionHolds()));
  const POSFiscalAuthorizationRequest again =
      awaitTask(journal.prepare(journalRequestOf(other), world.keys, journalSessionHolds()));
  EXPECT_EQ(again.id, a.id);
  EXPECT_EQ(decisionOf(again), QStringLiteral("denied r1 FISCAL_DENIED active"));
  // Release clears the slot and leaves the row in place. The next prepare then finds no active row
  // and inserts a new one with a higher id, this time under the nonce it was given.
  awaitTask(journal.releaseKnown(world.scope, QStringLiteral("S001"), journalSessionHolds()));
  EXPECT_FALSE(awaitTask(journal.active(world.scope, QStringLiteral("S001"))).has_value());
  // Without an active row a release does nothing.
  const QString released = journalRows(world);
  awaitTask(journal.releaseKnown(world.scope, QStringLiteral("S001"), journalSessionHolds()));
  EXPECT_EQ(journalRows(world), released);
  const POSFiscalAuthorizationRequest fresh =
      awaitTask(journal.prepare(journalRequestOf(other), world.keys, journalSessionHolds()));
  EXPECT_GT(fresh.id, a.id);
  EXPECT_EQ(fresh.commandKey.toStdString(), "fiscal-grant-" + other.nonce);
  EXPECT_EQ(decisionOf(fresh), QStringLiteral("pending r0 - active"));
  EXPECT_EQ(awaitTask(journal.latest(world.scope, QStringLiteral("S001")))->id, fresh.id);
  // Another employee has a slot of its own, under a nonce of its own: a command key is never
  // written twice.
  FiscalTestGrant colleague = world.facts;
  // The nonce is still 0f, already used by the first row. That row has been released, but its
  // command key stays taken, so the insert fails in the database with a PosSqliteError and not
  // with one of the journal's own state errors.
  colleague.staffNo = "S002";
  const QString rows = journalRows(world);
  EXPECT_THROW(
      awaitTask(journal.prepare(journalRequestOf(colleague), world.keys, journalSessionHolds())),
      PosSqliteError);
  EXPECT_EQ(journalRows(world), rows);
  colleague.nonce = repeated("2d", 32);
  const POSFiscalAuthorizationRequest theirs =
      awaitTask(journal.prepare(journalRequestOf(colleague), world.keys, journalSessionHolds()));
  EXPECT_NE(theirs.activeSlot, fresh.activeSlot);
}

// The state a row starts in, reached through the journal itself.
enum class JournalStart { pending, historical, accepted, denied };

// Going through the journal's own calls gives each start the revision that belongs to it: pending
// and historical are at r0, accepted and denied at r1. An install made on the way is counted in
// the local counter, not in the caller's.
POSFiscalAuthorizationRequest journalStartedIn(FiscalRepositoryWorld& world, JournalStart start) {
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  int installs = 0;
  POSFiscalAuthorizationRequest row =
      awaitTask(journal.prepare(journalRequestOf(world.facts), world.keys, journalSessionHolds()));
  if (start == JournalStart::historical || start == JournalStart::accepted) {
    // Retaining keeps the envelope and turns pending into historical without a new revision, so
    // the accept that may follow still makes r1.
    row = awaitTask(journal.retainOriginal(row, journalEnvelope(world.facts),
                                           journalAuthorization(world.facts), journalSessionHolds(),
                                           std::nullopt));
  }
  if (start == JournalStart::accepted) {
    awaitTask(journal.accept(row, journalEnvelope(world.facts), journalAuthorization(world.facts),
                             markingInstall(&installs), journalSessionHolds()));
  }
  if (start == JournalStart::denied) {
    awaitTask(journal.deny(row, QStringLiteral("FISCAL_DENIED"), journalSessionHolds()));
  }
  // Read again because the results of accept and deny are not kept above. The row returned must
  // carry the current revision, or the next event on it would be refused as superseded.
  return latestRow(world);
}

TEST(SqlFiscalAuthorizationJournal, MovesBetweenItsStatesAsTheTableSays) {
  // Accept comes in two forms. With an install callback the row becomes accepted; with an empty
  // one the reply is only kept, so the row becomes historical, or stays denied if it was denied.
  enum class Event { retain, acceptInstalled, acceptKept, deny, release };
  struct Case {
    const char* name;
    JournalStart start;
    Event event;
    QString outcome;   // "ok" or the failure
    QString decision;  // the row afterwards
  };
  const QString ok = QStringLiteral("ok");
  // The revision counts decisions, not writes. Retain and release never move it. Deny adds one
  // each time, even on a denied row (r1 to r2). Accept adds one except where it repeats the state:
  // accepted again stays r1, historical kept again stays r0. An envelope once held survives a
  // later deny, and the denial code goes only when an install is accepted.
  const Case cases[] = {
      {"pending, retained", JournalStart::pending, Event::retain, ok,
       QStringLiteral("historical r0 - active held")},
      {"historical, retained again", JournalStart::historical, Event::retain, ok,
       QStringLiteral("historical r0 - active held")},
      {"accepted, retained again", JournalStart::accepted, Event::retain, ok,
       QStringLiteral("accepted r1 - active held")},
      {"denied, retained", JournalStart::denied, Event::retain, ok,
       QStringLiteral("denied r1 FISCAL_DENIED active held")},
      {"pending, accepted", JournalStart::pending, Event::acceptInstalled, ok,
       QStringLiteral("accepted r1 - active held")},
      {"historical, accepted", JournalStart::historical, Event::acceptInstalled, ok,
       QStringLiteral("accepted r1 - active held")},
      {"accepted, accepted again", JournalStart::accepted, Event::acceptInstalled, ok,
       QStringLiteral("accepted r1 - active held")},
      {"denied, accepted", JournalStart::denied, Event::acceptInstalled, ok,
       QStringLiteral("accepted r2 - active held")},
      {"pending, kept for history", JournalStart::pending, Event::acceptKept, ok,
       QStringLiteral("historical r1 - active held")},
      {"historical, kept for history again", JournalStart::historical, Event::acceptKept, ok,
       QStringLiteral("historical r0 - active held")},
      {"accepted, kept for history", JournalStart::accepted, Event::acceptKept, ok,
       QStringLiteral("historical r2 - active held")},
      {"denied, kept for history", JournalStart::denied, Event::acceptKept, ok,
       QStringLiteral("denied r2 FISCAL_DENIED active held")},
      {"pending, denied", JournalStart::pending, Event::deny, ok,
       QStringLiteral("denied r1 LATER_DENIAL active")},
      {"accepted, denied", JournalStart::accepted, Event::deny, ok,
       QStringLiteral("denied r2 LATER_DENIAL active held")},
      {"denied, denied again", JournalStart::denied, Event::deny, ok,
       QStringLiteral("denied r2 LATER_DENIAL active")},
      {"accepted, released", JournalStart::accepted, Event::release, ok,
       QStringLiteral("accepted r1 - released held")},
      {"denied, released", JournalStart::denied, Event::release, ok,
       QStringLiteral("denied r1 FISCAL_DENIED released")},
      {"historical, released", JournalStart::historical, Event::release, ok,
       QStringLiteral("historical r0 - released held")},
      {"pending, released", JournalStart::pending, Event::release,
       QStringLiteral("PosStateError: Original fiscal reply still unknown"),
       QStringLiteral("pending r0 - active")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case: every start is prepared under the same nonce, and a command
    // key can be inserted only once.
    FiscalRepositoryWorld world;
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    const POSFiscalAuthorizationRequest row = journalStartedIn(world, c.start);
    const QString envelope = journalEnvelope(world.facts);
    const QString authorizationNo = journalAuthorization(world.facts);
    int installs = 0;
    const QString outcome = repositoryOutcome([&] {
      switch (c.event) {
        case Event::retain:
          awaitTask(journal.retainOriginal(row, envelope, authorizationNo, journalSessionHolds(),
                                           std::nullopt));
          break;
        case Event::acceptInstalled:
          awaitTask(journal.accept(row, envelope, authorizationNo, markingInstall(&installs),
                                   journalSessionHolds()));
          break;
        case Event::acceptKept:
          // The empty braces are a callback with no target: keep the reply without installing it.
          awaitTask(journal.accept(row, envelope, authorizationNo, {}, journalSessionHolds()));
          break;
        case Event::deny:
          awaitTask(journal.deny(row, QStringLiteral("LATER_DENIAL"), journalSessionHolds()));
          break;
        case Event::release:
          // Release is not given the row; it finds the active one by scope and employee. A pending
          // row refuses it, since its reply may still arrive and would then have no active request
          // to answer.
          awaitTask(
              journal.releaseKnown(world.scope, QStringLiteral("S001"), journalSessionHolds()));
          break;
      }
    });
    EXPECT_EQ(outcome, c.outcome);
    // Read back from the table, so the case checks what was stored and not what the call returned.
    EXPECT_EQ(decisionOf(latestRow(world)), c.decision);
    // Also 1 for "accepted, accepted again": the callback runs once more although the revision
    // stands still. An install callback must therefore bear being repeated for the same grant.
    EXPECT_EQ(installs, c.event == Event::acceptInstalled ? 1 : 0);
  }
}

TEST(SqlFiscalAuthorizationJournal, RefusesAStaleOrChangedReply) {
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  // Kept as it was at r0 while the deny below moves the stored row to r1; the gap between the two
  // is what the next two calls are refused for.
  const POSFiscalAuthorizationRequest read =
      awaitTask(journal.prepare(journalRequestOf(world.facts), world.keys, journalSessionHolds()));
  const QString envelope = journalEnvelope(world.facts);
  const QString authorizationNo = journalAuthorization(world.facts);
  int installs = 0;

  // A deny recorded after the row was read wins over the grant that answers it.
  awaitTask(journal.deny(read, QStringLiteral("FISCAL_DENIED"), journalSessionHolds()));
  const QString denied = journalRows(world);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.accept(read, envelope, authorizationNo, markingInstall(&installs),
                                       journalSessionHolds()));
            }),
            kSuperseded);
  // Retaining never raises the revision, yet it is held to the same guard as accept: a late reply
  // cannot even leave its envelope on a row decided since.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.retainOriginal(read, envelope, authorizationNo,
                                               journalSessionHolds(), std::nullopt));
            }),
            kSuperseded);
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(journalRows(world), denied);

  // Evidence once held never changes.
  const POSFiscalAuthorizationRequest held =
      awaitTask(journal.retainOriginal(latestRow(world), envelope, authorizationNo,
                                       journalSessionHolds(), QStringLiteral("{\"menu\":1}")));
  const QString kept = journalRows(world);
  FiscalTestGrant otherGrant = world.facts;
  // Changes the envelope text but not the authorization number, so the first case differs from the
  // held evidence in the envelope alone.
  otherGrant.authorization.fingerprint = std::string(64, 'b');
  const QString otherEnvelope = journalEnvelope(otherGrant);
  // One piece differs in each case. Leaving the menu out counts as a change as well: nullopt does
  // not mean "keep what is there".
  const struct {
    const char* name;
    QString envelope;
    QString authorizationNo;
    std::optional<QString> catalog;
  } changes[] = {
      {"another envelope", otherEnvelope, authorizationNo, QStringLiteral("{\"menu\":1}")},
      {"another authorization", envelope, QString::fromStdString(kOlderAuthorization),
       QStringLiteral("{\"menu\":1}")},
      {"another menu", envelope, authorizationNo, QStringLiteral("{\"menu\":2}")},
      {"no menu", envelope, authorizationNo, std::nullopt},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(journal.retainOriginal(held, change.envelope, change.authorizationNo,
                                                 journalSessionHolds(), change.catalog));
              }),
              kReplyFixed);
    // Accept takes no menu, so in the two menu cases it would see nothing but matching evidence.
    // An empty optional compares unequal to the text, which leaves the "no menu" case out too.
    if (change.catalog == QStringLiteral("{\"menu\":1}")) {
      EXPECT_EQ(repositoryOutcome([&] {
                  awaitTask(journal.accept(held, change.envelope, change.authorizationNo,
                                           markingInstall(&installs), journalSessionHolds()));
                }),
                kReplyFixed);
    }
  }
  // The callback counts before it does anything else, so 0 means that each refusal came before the
  // install was started.
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(journalRows(world), kept);

  // A row whose identity changed since it was read is another request.
  POSFiscalAuthorizationRequest replaced = held;
  // Id and revision are still the current ones; the fingerprint alone differs, so the refusal
  // comes from the identity check and not from the revision guard.
  replaced.requestFingerprint = QString(64, u'0');
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.deny(replaced, QStringLiteral("X"), journalSessionHolds()));
            }),
            QStringLiteral("PosStateError: Original fiscal request was replaced"));
  EXPECT_EQ(journalRows(world), kept);
}

TEST(SqlFiscalAuthorizationJournal, LeavesNothingWhenTheSessionEndsOrTheInstallFails) {
  struct Case {
    const char* name;
    // How many times the session check says yes before it says no. With 0 the first check fails;
    // with 1 the first passes and the one before the commit fails, after the write; 100 is more
    // than the call uses, so that the install is what fails.
    int sessionTrueFor;
    bool installFails;
    QString outcome;
  };
  const Case cases[] = {
      {"session gone before", 0, false,
       QStringLiteral("PosStateError: Current fiscal session changed")},
      {"session gone after the write", 1, false,
       QStringLiteral("PosStateError: Current fiscal session changed before commit")},
      {"install refused", 100, true, QStringLiteral("PosStateError: Install refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    // Historical is a state from which accept, deny and release are all allowed. A pending row
    // would refuse the release for its unknown reply and hide the session failure.
    const POSFiscalAuthorizationRequest row = journalStartedIn(world, JournalStart::historical);
    const QString before = journalRows(world);
    int installs = 0;
    // Each call gets a counter of its own, because the answers are used up: with one shared
    // counter set to 1, the second call would already fail at its first check.
    CountedCheck accepting{.trueFor = c.sessionTrueFor};
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(journal.accept(
                    row, journalEnvelope(world.facts), journalAuthorization(world.facts),
                    markingInstall(&installs, c.installFails), accepting.check()));
              }),
              c.outcome);
    CountedCheck denying{.trueFor = c.sessionTrueFor};
    // Deny and release take no install callback, so the third case has nothing to test on them.
    if (!c.installFails) {
      EXPECT_EQ(repositoryOutcome(
                    [&] { awaitTask(journal.deny(row, QStringLiteral("X"), denying.check())); }),
                c.outcome);
      CountedCheck releasing{.trueFor = c.sessionTrueFor};
      EXPECT_EQ(
          repositoryOutcome([&] {
            awaitTask(journal.releaseKnown(world.scope, QStringLiteral("S001"), releasing.check()));
          }),
          c.outcome);
    }
    EXPECT_EQ(journalRows(world), before);
    // In the "install refused" case the mark had been inserted before the throw; finding none
    // shows that the callback's writes share the transaction of the decision.
    EXPECT_EQ(installMarks(world), QStringLiteral("0"));
  }

  // A preparation whose session ends at the insert keeps no row.
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  // The first check passes and the second fails. Prepare words this failure differently from
  // accept, deny and release: "before persistence", not "before commit".
  CountedCheck preparing{.trueFor = 1};
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(journal.prepare(journalRequestOf(world.facts), world.keys, preparing.check()));
      }),
      QStringLiteral("PosStateError: Current fiscal session changed before persistence"));
  EXPECT_EQ(journalRows(world), QString());
  // Nor one under a handover state, or with no trusted key to check its reply against.
  world.insertHandoverControl(world.scope.installationNo());
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(
            journal.prepare(journalRequestOf(world.facts), world.keys, journalSessionHolds()));
      }),
      QStringLiteral("PosStateError: Original installation handover forbids a new authority"));
  EXPECT_EQ(
      repositoryOutcome([&] {
        // The handover state still stands, yet the answer is about the keys: prepare looks at the
        // key list before it looks at the handover.
        awaitTask(
            journal.prepare(journalRequestOf(world.facts), Json::array(), journalSessionHolds()));
      }),
      QStringLiteral("PosStateError: Fiscal grant or independent trust configuration unavailable"));
  EXPECT_EQ(journalRows(world), QString());
}

TEST(SqlFiscalAuthorizationJournal, JoinsTheCallersTransaction) {
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  auto failingCaller = [&](PosTransaction& transaction) -> QCoro::Task<void> {
    // Given a transaction, prepare writes inside it instead of committing on its own, so whether
    // the row stays is up to the caller.
    auto preparing = journal.prepare(journalRequestOf(world.facts), world.keys,
                                     journalSessionHolds(), &transaction);
    co_await preparing;
    // Prepare has already finished without an error here. The empty table afterwards is therefore
    // the rollback of a row that had been written, not a failed insert.
    throw PosStateError(QStringLiteral("Caller failed later"));
  };
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(world.database->transaction(failingCaller)); }),
            QStringLiteral("PosStateError: Caller failed later"));
  EXPECT_EQ(journalRows(world), QString());
}

TEST(SqlFiscalAuthorizationJournal, ResumesAnActiveRowOnlyForTheSameSelection) {
  struct Case {
    const char* name;
    JournalRequestParts parts;
    QString outcome;
  };
  // All four parts are filled in, so that each case can change or remove exactly one of them.
  const JournalRequestParts stored{
      FiscalCatalogContext("takeaway", "es"), QString(kOriginalFiscalReplacementsV1),
      FiscalOfflineProtocolSupport::current(), FiscalCashierPricingNegotiation({"order.discount"})};
  const QString recovery =
      QStringLiteral("PosStateError: Original fiscal menu selection still needs recovery");
  // Works on a copy: stored stays as it is and the changes of one case do not reach the next.
  const auto with = [&](const TestFunction<void(JournalRequestParts&)>& change) {
    JournalRequestParts parts = stored;
    change(parts);
    return parts;
  };
  const Case cases[] = {
      {"the same selection", stored, QStringLiteral("ok")},
      {"another catalogue context",
       with([](JournalRequestParts& p) { p.catalog = FiscalCatalogContext("delivery", "es"); }),
       recovery},
      {"another catalogue language",
       with([](JournalRequestParts& p) { p.catalog = FiscalCatalogContext("takeaway", "en"); }),
       recovery},
      {"another business protocol", with([](JournalRequestParts& p) {
         p.businessProtocol = QString(kOriginalFiscalCancellationsV1);
       }),
       recovery},
      {"other offline protocols", with([](JournalRequestParts& p) {
         // A wider or narrower offer is not matched by what the two have in common; it has to be
         // the same set, as with the pricing purposes below.
         p.offlineProtocols = FiscalOfflineProtocolSupport::withPrepaymentRounding();
       }),
       recovery},
      {"no offline protocols", with([](JournalRequestParts& p) { p.offlineProtocols.reset(); }),
       recovery},
      {"other pricing purposes", with([](JournalRequestParts& p) {
         // Adding order.gift to order.discount is already another selection, although the stored
         // purpose is still among those asked for.
         p.cashierPricing = FiscalCashierPricingNegotiation({"order.discount", "order.gift"});
       }),
       recovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalRepositoryWorld world;
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    awaitTask(
        journal.prepare(journalRequestOf(world.facts, stored), world.keys, journalSessionHolds()));
    const QString before = journalRows(world);
    EXPECT_EQ(repositoryOutcome([&] {
                // Same nonce as the first call, and still no clash of command keys: resuming
                // returns the stored row and inserts nothing.
                awaitTask(journal.prepare(journalRequestOf(world.facts, c.parts), world.keys,
                                          journalSessionHolds()));
              }),
              c.outcome);
    // Holds for the "ok" case too: resuming an active row leaves the table untouched.
    EXPECT_EQ(journalRows(world), before);
  }
}

TEST(SqlFiscalAuthorizationJournal, RefusesEvidenceThatWasAlteredReencodedOrRekeyed) {
  FiscalRepositoryWorld world;
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  const POSFiscalAuthorizationRequest row = awaitTask(journal.prepare(
      journalRequestOf(world.facts, {std::nullopt, QString(kOriginalFiscalReplacementsV1),
                                     std::nullopt, std::nullopt}),
      world.keys, journalSessionHolds()));
  // A replace that finds nothing leaves the text as it was, and the case would then pass or fail
  // for the wrong reason; the inequality check catches a search text that no longer occurs. The
  // fingerprint column keeps its stored value.
  const auto edited = [&](const char* from, const char* to) {
    POSFiscalAuthorizationRequest changed = row;
    changed.requestJson.replace(QString::fromLatin1(from), QString::fromLatin1(to));
    EXPECT_NE(changed.requestJson, row.requestJson);
    return changed;
  };
  const auto keyed = [&](const QString& keys) {
    POSFiscalAuthorizationRequest changed = row;
    changed.trustedKeysJson = keys;
    return changed;
  };
  struct Case {
    const char* name;
    POSFiscalAuthorizationRequest row;
    LocalFiscalScope scope;
    QString staffNo;
    QString outcome;
  };
  LocalFiscalScope otherTerminal = world.scope;
  // The scope is rebuilt from its JSON with another terminal. The row itself stays untouched in
  // that case: what restore refuses is a caller asking for evidence that belongs to a different
  // scope.
  otherTerminal = LocalFiscalScope::fromJson([&] {
    Json scope = world.scope.toJson();
    scope["terminal_no"] = "T2";
    return scope;
  }());
  const QString s001 = QStringLiteral("S001");
  // The request must match byte for byte, not just in meaning: reordered keys, or 1.0 in place of
  // 1, hold the same values and are refused all the same.
  const Case cases[] = {
      {"as written", row, world.scope, s001, QStringLiteral("ok")},
      {"an extra key", edited("{\"boot_count\"", "{\"a\":1,\"boot_count\""), world.scope, s001,
       kEvidenceChanged},
      {"a missing key", edited(",\"staff_no\":\"S001\"", ""), world.scope, s001, kEvidenceChanged},
      {"another key order",
       edited("\"boot_count\":1,\"business_protocol\":\"original_fiscal_replacements_v1\"",
              "\"business_protocol\":\"original_fiscal_replacements_v1\",\"boot_count\":1"),
       world.scope, s001, kEvidenceChanged},
      {"an unknown business protocol",
       edited("original_fiscal_replacements_v1", "original_fiscal_refunds_v1"), world.scope, s001,
       kEvidenceChanged},
      {"a counter written as a real", edited("\"boot_count\":1,", "\"boot_count\":1.0,"),
       world.scope, s001, kEvidenceChanged},
      {"text that is no JSON", edited("{\"boot_count\"", "{{\"boot_count\""), world.scope, s001,
       kEvidenceChanged},
      {"re-keyed", keyed(fiscalCanonicalJson(fiscalTestTrustedKeys({"fiscal-authorization-2"}))),
       world.scope, s001, kEvidenceChanged},
      {"another fingerprint",
       [&] {
         POSFiscalAuthorizationRequest changed = row;
         // The right length and alphabet for a SHA-256 in hex, so the value is refused for not
         // matching, not for its shape.
         changed.requestFingerprint = QString(64, u'a');
         return changed;
       }(),
       world.scope, s001, kEvidenceChanged},
      {"another scope", row, otherTerminal, s001, kEvidenceChanged},
      {"another employee", row, world.scope, QStringLiteral("S002"), kEvidenceChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repositoryOutcome(
                  [&] { SqlFiscalAuthorizationJournal::restore(c.row, c.scope, c.staffNo); }),
              c.outcome);
  }

  // The key list itself: 1 to 8 objects, stored canonical.
  const QString nine = fiscalCanonicalJson(
      fiscalTestTrustedKeys({"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}));
  // Eight is the last length allowed and nine the first refused, so the pair pins the upper limit;
  // the empty list below pins the lower one.
  const QString eight =
      fiscalCanonicalJson(fiscalTestTrustedKeys({"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"}));
  const struct {
    const char* name;
    QString keys;
    QString outcome;
  } lists[] = {
      {"eight keys", eight, QStringLiteral("ok")},
      {"nine keys", nine, kTrustChanged},
      {"none", QStringLiteral("[]"), kTrustChanged},
      {"not a list", QStringLiteral("{}"), kTrustChanged},
      {"a key that is no object", QStringLiteral("[\"k1\"]"), kTrustChanged},
      {"spaced out", QString::fromStdString(world.keys.dump(1)), kTrustChanged},
      {"no JSON", QStringLiteral("[{"), kTrustChanged},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    // keys() does not compare the fingerprint: the eight keys pass although the row's fingerprint
    // was made over a single one. Tying the list to the request is left to restore, which refuses
    // the "re-keyed" row above. The "spaced out" list holds the right keys, only indented, and
    // fails for not being canonical.
    EXPECT_EQ(repositoryOutcome([&] { SqlFiscalAuthorizationJournal::keys(keyed(list.keys)); }),
              list.outcome);
  }

  // An altered row in the file is refused by the reads too, never handed out.
  world.sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET trusted_keys_json = ?"),
            {nine});
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(journal.active(world.scope, s001)); }),
            kEvidenceChanged);
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(journal.latest(world.scope, s001)); }),
            kEvidenceChanged);
}

TEST(FiscalAuthorizationRequest, RestoresOnlyARequestTheServiceCanBeAskedFor) {
  FiscalRepositoryWorld world;
  struct Case {
    const char* name;
    // Edits the facts and the parts before the request is built. Parts start out empty, and the
    // "plain" case shows that none of them is required.
    TestFunction<void(FiscalTestGrant&, JournalRequestParts&)> change;
    QString outcome;
  };
  const Case cases[] = {
      {"plain", [](FiscalTestGrant&, JournalRequestParts&) {}, QStringLiteral("ok")},
      {"a nonce in upper case",
       [](FiscalTestGrant& f, JournalRequestParts&) { f.nonce = repeated("0F", 32); },
       QStringLiteral("PosFormatError: Invalid original fiscal request")},
      {"a negative boot count",
       [](FiscalTestGrant& f, JournalRequestParts&) { f.authorization.bootCount = -1; },
       QStringLiteral("PosFormatError: Invalid original fiscal request")},
      {"an elapsed time past 2^53 - 1",
       [](FiscalTestGrant& f, JournalRequestParts&) {
         // 2^53 itself, one above the largest accepted value 9007199254740991. Beyond that a
         // double can no longer hold every integer, so JSON readers that use doubles could change
         // the number.
         f.authorization.elapsedMillis = 9007199254740992;
       },
       QStringLiteral("PosFormatError: Invalid original fiscal request")},
      {"a staff number with a space",
       [](FiscalTestGrant& f, JournalRequestParts&) { f.staffNo = "S 1"; },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an unknown business protocol",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         p.businessProtocol = QStringLiteral("original_fiscal_refunds_v1");
       },
       QStringLiteral("PosFormatError: Unsupported original business protocol")},
      {"offline protocols under fulfilment",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         // The fulfilment protocol is a known one and the offline set is used without complaint in
         // the tests above; it is the pairing that is refused.
         p.businessProtocol = QString(kOriginalOrderFulfillmentV1);
         p.offlineProtocols = FiscalOfflineProtocolSupport::current();
       },
       QStringLiteral("PosFormatError: Finite offline protocols require explicit replacement or "
                      "cancellation negotiation")},
      {"pricing without a catalogue",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         // Cashier pricing needs both a mutation protocol and a catalogue. The protocol is given
         // here, so the missing catalogue alone causes the failure.
         p.businessProtocol = QString(kOriginalOrderMutationsV1);
         p.cashierPricing = FiscalCashierPricingNegotiation({"order.gift"});
       },
       QStringLiteral(
           "PosFormatError: Cashier pricing requires original mutation and menu negotiation")},
      {"an invalid catalogue",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         // The same order type and language pass without a third argument, as in the tests above,
         // so the refusal is due to that argument.
         p.catalog = FiscalCatalogContext("takeaway", "es", 3);
       },
       QStringLiteral("PosFormatError: Invalid original fiscal menu selection")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that a broken nonce or boot count does not carry over into the
    // cases after it.
    FiscalTestGrant facts = world.facts;
    JournalRequestParts parts;
    c.change(facts, parts);
    // Building the request is the whole test: the refusal comes before any journal is involved,
    // and nothing is written, so one world serves all the cases.
    EXPECT_EQ(repositoryOutcome([&] { journalRequestOf(facts, parts); }), c.outcome);
  }
}

}  // namespace
}  // namespace pos::test
