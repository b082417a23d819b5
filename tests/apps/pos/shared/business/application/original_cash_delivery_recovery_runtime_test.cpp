// The recovery runtime's authorization exchange against the service double over TLS and a real
// database file: the requests the service sees, and the authorization rows left behind.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <set>

#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/archive_recovery_source.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"

namespace pos::test {
namespace {

// Tests use this path three ways: to script a fault for the POST, to count exchanges, and to read
// back the headers and bodies that were sent.
const QString kRecoveryPath = QStringLiteral("/v2/pos/cash-delivery-recovery-authorizations");
// Fetched with GET before a request row is prepared, so a failure here leaves the authorization
// table empty.
const QString kRecoveryKeysPath =
    QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys");
// A killed child's world talks to the parent's double: its base URL and certificate authority.
const char kRecoveryKillBase[] = "QUORVANE_CASH_RECOVERY_KILL_BASE";
// Holds PEM text rather than a file name. SetUp parses it straight from the environment and
// expects exactly one certificate in it.
const char kRecoveryKillAuthority[] = "QUORVANE_CASH_RECOVERY_KILL_AUTHORITY";

// Flattens the two failure kinds into one comparable string. A local refusal reads "Type:
// message", for example "PosStateError: ...", and a failed call reads "api CODE STATUS", with
// status 0 when no reply came, as in "api NETWORK_ERROR 0". Another exception type is not caught
// here and reaches the awaiting test.
QCoro::Task<QString> authorizeOutcome(OriginalCashDeliveryRecoveryRuntime& runtime) {
  QString outcome = QStringLiteral("ok");
  try {
    auto running = runtime.authorize();
    co_await running;
  } catch (const PosError& error) {
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  } catch (const PosApiException& error) {
    outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
  }
  co_return outcome;
}

// Both started before either ends.
QCoro::Task<QStringList> authorizeTogether(OriginalCashDeliveryRecoveryRuntime& runtime) {
  // A QCoro task runs as soon as it is called, up to its first suspension. Both authorize calls
  // are therefore under way before the first co_await, which is what makes the overlap real.
  auto first = authorizeOutcome(runtime);
  auto second = authorizeOutcome(runtime);
  const QString a = co_await first;
  const QString b = co_await second;
  co_return QStringList{a, b};
}

// Builds the service's JSON error body by plain concatenation without escaping, so the code must
// be a bare identifier such as FORBIDDEN. The status and the code are set independently, which
// lets a case pair a known code with an unusual status.
PosDoubleFault refusal(int status, const char* code) {
  return PosDoubleFault::errorBody(
      status, QByteArray("{\"code\":\"") + code + "\",\"message\":\"Refused.\"}");
}

// The world, its database and the service double are new for each test, while `current` and
// `permissions` act as switches. The runtime's callbacks read these members at call time, so a
// test can end the session or withdraw a permission under a runtime that already exists.
class OriginalCashDeliveryRecoveryRuntimeTest : public ::testing::Test {
 protected:
  // In an ordinary run `at` stays empty and the world's endpoint is this fixture's own double. In
  // a killed child both variables are set and the endpoint becomes the parent's double, so the
  // parent can count the child's requests. A fatal failure here keeps the test body from running
  // with a null world.
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    std::optional<ArchiveEndpoint> at;
    if (qEnvironmentVariableIsSet(kRecoveryKillBase)) {
      const QList<QSslCertificate> authority =
          QSslCertificate::fromData(qgetenv(kRecoveryKillAuthority), QSsl::Pem);
      // Text that is not valid PEM parses to an empty list, so the size has to be checked before
      // `front()` is taken.
      ASSERT_EQ(authority.size(), 1);
      at = ArchiveEndpoint{qEnvironmentVariable(kRecoveryKillBase), authority.front()};
    }
    w = std::make_unique<ArchiveWorld>(service, at);
  }

  // The supervisor is a staff member signed in at the double, as the service signs for them:
  // the refunding cashier S001 by default, the manager M001 for a colleague's refunds. The
  // business repository reads as that staff member.
  std::unique_ptr<OriginalCashDeliveryRecoveryRuntime> runtime(bool manager = false) {
    // The core double plays two parts below: it is the fiscal core, and it owns the clock that the
    // runtime reads. Moving that clock from a test therefore moves the runtime's time.
    FiscalCoreDouble& core = *w->f.world().core;
    const QString staffNo = QString::fromLatin1(manager ? PosServiceDouble::kManagerStaffNo
                                                        : PosServiceDouble::kStaffNo);
    // This changes the shared world and not just the new runtime: after a second call with another
    // `manager` value, the world's reader answers with the later staff member.
    w->f.world().staffReader = [staffNo] { return staffNo; };
    // The staff number, the session token and the coordinator must all name the same person. The
    // clock pointer shares ownership with the core while pointing at a member of it, so the core
    // lives as long as the clock is held. The two lambdas capture the fixture, which must outlive
    // the runtime.
    OriginalCashDeliveryRecoveryParts parts{
        pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority,
                        manager ? PosServiceDouble::kManagerSessionToken
                                : PosServiceDouble::kStaffSessionToken),
        w->pairing,
        w->identity,
        w->f.world().database,
        staffNo,
        std::shared_ptr<FiscalCoreService>(w->f.world().core),
        std::shared_ptr<FiscalClock>(w->f.world().core, &core.clock()),
        [this] { return current; },
        FiscalConsumerImplementation::defaultImplementation(),
        [this](const QString& permission) { return permissions.count(permission) > 0; },
        std::make_shared<LocalBusinessRepository>(w->f.business()),
        std::shared_ptr<OriginalCashDeliveryArchiveCoordinator>(w->coordinator(staffNo)),
        nullptr,
        nullptr};
    return std::make_unique<OriginalCashDeliveryRecoveryRuntime>(std::move(parts));
  }

  // Returns a std::string so that expectations can compare it with plain literals and print it
  // readably on failure.
  std::string authorize(OriginalCashDeliveryRecoveryRuntime& r) {
    return awaitBounded(authorizeOutcome(r)).toStdString();
  }
  // The suffix separates a row that is merely accepted from one that can still be used now, so
  // "accepted" alone would fail a test expecting "accepted usable".
  QString status(OriginalCashDeliveryRecoveryRuntime& r) {
    const CashDeliveryRecoveryStatus found = awaitBounded(r.authorizationStatus());
    return found.status() + (found.usable() ? QStringLiteral(" usable") : QString());
  }
  // Every row in the order written: "status[:denial]".
  std::string rows() {
    // Concatenating with a null denial code gives null, so the inner COALESCE drops the colon as
    // well. The outer one turns the null that group_concat gives for an empty table into "". A
    // refused request followed by a granted one reads "denied:FORBIDDEN,accepted".
    return w->f.world()
        .text(QStringLiteral(
            "SELECT COALESCE(group_concat(status || COALESCE(':' || denial_code, ''), ','), '') "
            "FROM "
            "(SELECT status, denial_code FROM pos_cash_delivery_recovery_authorizations "
            "ORDER BY rowid)"))
        .toStdString();
  }
  // The keys come in the order the double lists its requests, so index 0 is the first attempt and
  // index 1 the one after it. Equal neighbours mean that a kept request was sent again.
  QList<QByteArray> sentKeys() {
    QList<QByteArray> keys;
    for (const PosDoubleRequest& r : service.requestsTo(kRecoveryPath))
      keys.append(r.header("Idempotency-Key"));
    return keys;
  }
  // The nonce comes from the request body, where the key comes from a header. Checking both shows
  // that a resend repeats the stored request and does not put a new one under the old key.
  QList<QByteArray> sentNonces() {
    QList<QByteArray> nonces;
    for (const PosDoubleRequest& r : service.requestsTo(kRecoveryPath))
      nonces.append(
          QByteArray::fromStdString(posParseJson(r.body)->at("request_nonce").get<std::string>()));
    return nonces;
  }

  // Declared before the world, which is constructed with a reference to it. Members are destroyed
  // in reverse order, so the world goes first and the double is still there while it does.
  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
  // Read through the runtime's callback at each check. Setting it to false stands for a session
  // that has ended, and it affects the runtimes of this fixture together because they share the
  // one flag.
  bool current = true;
  // Starts with what both staff members need for the successful paths. Tests erase a single entry
  // to see which check notices its absence.
  std::set<QString> permissions{QStringLiteral("order.read"), QStringLiteral("cashier.shift.read"),
                                QStringLiteral("payment.refund"),
                                QStringLiteral("pos.approval.approve")};
};

// Two overlapping calls must both succeed on one key fetch and one POST. Counting requests at the
// double proves the sharing, since two separate exchanges could also end with two "ok" results.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, TwoCallersShareOneExchange) {
  const auto r = runtime();
  EXPECT_EQ(status(*r), QStringLiteral("absent"));
  EXPECT_EQ(awaitBounded(authorizeTogether(*r)), (QStringList{"ok", "ok"}));
  EXPECT_EQ(service.requestsTo(kRecoveryKeysPath).size(), 1);
  // A fatal check, because `front()` is called on this list further down.
  ASSERT_EQ(service.requestsTo(kRecoveryPath).size(), 1);
  EXPECT_EQ(rows(), "accepted");
  EXPECT_EQ(status(*r), QStringLiteral("accepted usable"));
  // The body the service saw carries the row's request.
  const Json sent = *posParseJson(service.requestsTo(kRecoveryPath).front().body);
  // The row nests the installation number under `scope`, while the body carries it at the top
  // level. The fields are compared one by one for that reason, not as whole documents.
  const Json request = readFiscalJson(w->f.world().text(
      QStringLiteral("SELECT request_json FROM pos_cash_delivery_recovery_authorizations")));
  EXPECT_EQ(sent.at("installation_no"), request.at("scope").at("installation_no"));
  EXPECT_EQ(sent.at("request_nonce"), request.at("request_nonce"));
  EXPECT_EQ(sent.at("boot_count"), request.at("boot_count"));
  EXPECT_EQ(sent.at("elapsed_millis"), request.at("elapsed_millis"));
  // Held and usable: a second call asks again and keeps the one row.
  EXPECT_EQ(authorize(*r), "ok");
  EXPECT_EQ(rows(), "accepted");
}

// A lost reply, a passing fault or a reply not read leaves the request pending and the next call
// sends it again under its key; a refusal of this session is recorded, and the next call starts
// a new request.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, KeepsOrDeniesTheRequestByItsFailure) {
  // One failed exchange and its aftermath: the first call meets `fault`, the second meets a
  // working service. `rowsAfter` is read between the two calls and `rowsAtEnd` after the second.
  struct Case {
    const char* name;
    PosDoubleFault fault;
    const char* outcome;
    const char* rowsAfter;
    bool sameKeyNext;  // the next call resends the same request, else prepares a new one
    const char* rowsAtEnd;
  };
  // The error code decides, not the status: 503 with DEPENDENCY_UNAVAILABLE stays pending, yet 503
  // with FORBIDDEN is recorded as denied, and 409 with the unlisted CONFLICT stays pending. The
  // last two cases answer 200, but with a fourth member or a string where a boolean belongs. Such
  // a reply is refused as a whole and settles nothing about the request.
  const Case cases[] = {
      {"lost after acting", PosDoubleFault::dropAfterActing(), "api NETWORK_ERROR 0", "pending",
       true, "accepted"},
      {"5xx", refusal(503, "DEPENDENCY_UNAVAILABLE"), "api DEPENDENCY_UNAVAILABLE 503", "pending",
       true, "accepted"},
      {"forbidden", refusal(403, "FORBIDDEN"), "api FORBIDDEN 403", "denied:FORBIDDEN", false,
       "denied:FORBIDDEN,accepted"},
      {"a known code on 503", refusal(503, "FORBIDDEN"), "api FORBIDDEN 503", "denied:FORBIDDEN",
       false, "denied:FORBIDDEN,accepted"},
      {"an unknown code", refusal(409, "CONFLICT"), "api CONFLICT 409", "pending", true,
       "accepted"},
      {"an extra key",
       PosDoubleFault::answer(200, "application/json",
                              R"({"authorization_no":"A","envelope":"e","replayed":false,"x":1})"),
       "PosFormatError: Invalid original signed recovery reply", "pending", true, "accepted"},
      {"replayed not a boolean",
       PosDoubleFault::answer(200, "application/json",
                              R"({"authorization_no":"A","envelope":"e","replayed":"no"})"),
       "PosFormatError: Invalid original signed recovery reply", "pending", true, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted row left by the previous case would otherwise show up in `rows()` and be there
    // for the new runtime to find, so each case starts from an empty table.
    w->f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_recovery_authorizations"));
    service.clearRequests();
    const auto r = runtime();
    // The fault meets the first POST only, which is why the second `authorize` below can succeed
    // without any reset.
    service.scriptFault("POST", kRecoveryPath, c.fault);
    EXPECT_EQ(authorize(*r), c.outcome);
    EXPECT_EQ(rows(), c.rowsAfter);
    // The same runtime is asked again, so this also shows that a failed exchange does not leave it
    // stuck. A pending row turns into "accepted" in place, while a denied row stays and a second
    // row joins it.
    EXPECT_EQ(authorize(*r), "ok");
    EXPECT_EQ(rows(), c.rowsAtEnd);
    const QList<QByteArray> keys = sentKeys();
    const QList<QByteArray> nonces = sentNonces();
    // Both lists are built from the same requests, so this one size check also covers the indexing
    // of `nonces`.
    ASSERT_EQ(keys.size(), 2);
    // For "lost after acting" both comparisons are true: one key, one nonce, two sends. For
    // "forbidden" both must be false, because a refused request may not be sent again under its
    // old identity.
    EXPECT_EQ(keys[0] == keys[1], c.sameKeyNext);
    EXPECT_EQ(nonces[0] == nonces[1], c.sameKeyNext);
    EXPECT_EQ(status(*r), QStringLiteral("accepted usable"));
  }
}

// The refusal reaches a runtime whose session has ended meanwhile: not that session's to record.
// The row stays pending, and the next session's runtime sends the same request again.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, ARefusalAfterTheSessionEndedLeavesTheRequest) {
  const auto r = runtime();
  // Two scripts work together here: the hold stops the POST at the double, and the scripted answer
  // decides what it gets once released. That leaves a gap in which the session can end while the
  // reply is outstanding.
  service.scriptFault("POST", kRecoveryPath, PosDoubleFault::hold());
  PosDoubleAnswerScript forbidden;
  forbidden.status = 403;
  forbidden.body = QByteArray(R"({"code":"FORBIDDEN","message":"Refused."})");
  // Limited to one use so that the next runtime's resend gets the double's normal answer.
  forbidden.times = 1;
  service.scriptAnswer("POST", kRecoveryPath, forbidden);
  auto running = authorizeOutcome(*r);
  // Waiting for the held request fixes the order: the row is already written as pending before the
  // session ends. Without the wait, `current` could turn false before anything was sent, and a
  // different path would be tested.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, kBoundedWaitMs));
  EXPECT_EQ(rows(), "pending");
  current = false;
  service.releaseHeld();
  // The caller sees the local state error and not "api FORBIDDEN 403", so the session check comes
  // before the refusal is taken into account.
  EXPECT_EQ(awaitBounded(std::move(running)),
            QStringLiteral("PosStateError: Current supervisor or recovery permission changed"));
  EXPECT_EQ(rows(), "pending");

  // The flag is shared with the first runtime, whose call has finished by now, so turning it back
  // on affects just the new runtime's work.
  current = true;
  const auto next = runtime();
  EXPECT_EQ(authorize(*next), "ok");
  EXPECT_EQ(rows(), "accepted");
  const QList<QByteArray> keys = sentKeys();
  const QList<QByteArray> nonces = sentNonces();
  ASSERT_EQ(keys.size(), 2);
  // The resend comes from another runtime object, so the key and the nonce must have been read
  // from the stored row and not from memory.
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(nonces[0], nonces[1]);
}

// A signed reply that can no longer be used once it arrives: kept for history, never active, and
// the next call prepares a new request.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, AReplyNoLongerUsableIsSavedForHistory) {
  // Serves as both the granted validity and the clock advance. Moving on by exactly 60000 ms of a
  // 60000 ms window is already enough to make the reply unusable.
  const qint64 window = 60000;
  // `meanwhile` runs while the POST is held, after the request was stamped with its boot count and
  // elapsed time and before the reply is read.
  struct Case {
    const char* name;
    std::function<void(FiscalClockDouble&)> meanwhile;
  };
  const Case cases[] = {
      {"its window passed on the way", [&](FiscalClockDouble& clock) { clock.advance(window); }},
      {"the terminal restarted on the way", [](FiscalClockDouble& clock) { clock.reboot(5000); }},
  };
  service.setCashRecoveryValidityMillis(window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_recovery_authorizations"));
    service.clearRequests();
    const auto r = runtime();
    service.scriptFault("POST", kRecoveryPath, PosDoubleFault::hold());
    auto running = authorizeOutcome(*r);
    ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, kBoundedWaitMs));
    c.meanwhile(w->f.world().core->clock());
    service.releaseHeld();
    // The call fails although the service granted the request: saving a reply for history does not
    // count as being authorized, and the caller is told to ask again.
    EXPECT_EQ(awaitBounded(std::move(running)),
              QStringLiteral("PosStateError: Original recovery saved for history; explicit new "
                             "online authorization required"));
    EXPECT_EQ(rows(), "historical");
    // "none 1" says two things at once: the row does not occupy the active slot, and the signed
    // envelope was still stored.
    EXPECT_EQ(w->f.world().text(QStringLiteral(
                  "SELECT COALESCE(active_slot, 'none') || ' ' || (envelope IS NOT NULL) FROM "
                  "pos_cash_delivery_recovery_authorizations")),
              QStringLiteral("none 1"));
    // A historical row exists at this point, yet the status reads "absent", the same as for an
    // empty table.
    EXPECT_EQ(status(*r), QStringLiteral("absent"));

    EXPECT_EQ(authorize(*r), "ok");
    EXPECT_EQ(rows(), "historical,accepted");
    const QList<QByteArray> keys = sentKeys();
    ASSERT_EQ(keys.size(), 2);
    // A historical request is finished, so the next one needs its own key. This differs from a
    // pending request, which is repeated under the key it has.
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(status(*r), QStringLiteral("accepted usable"));
  }
}

// The key list and the session are checked before a request is prepared. A failure at that stage
// must leave no row and send no POST, or a later call would find a request that was never properly
// founded.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, PreparesNothingWithoutAUsableKeyListOrSession) {
  // `change` is applied after the runtime has been built, so the outcome belongs to `authorize`
  // and not to construction.
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* outcome;
  };
  const Case cases[] = {
      {"keys forbidden",
       [this] { service.scriptFault("GET", kRecoveryKeysPath, refusal(403, "FORBIDDEN")); },
       "api FORBIDDEN 403"},
      {"nine keys", [this] { service.setFiscalAuthorizationKeyCount(9); },
       "PosFormatError: Independent fiscal public policies out of bounds"},
      {"keys of another environment",
       [this] { service.setFiscalAuthorizationKeyEnvironment(QStringLiteral("production")); },
       "PosFormatError: Independent fiscal key scope invalid"},
      {"composition no longer current", [this] { current = false; },
       "PosStateError: Current supervisor or recovery permission changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    // The key count and the environment are settings that last until changed, so they are put back
    // before each case. Otherwise the nine keys of one case would hide the wrong environment of
    // the next.
    service.setFiscalAuthorizationKeyCount(1);
    service.setFiscalAuthorizationKeyEnvironment(QStringLiteral("test"));
    current = true;
    const auto r = runtime();
    c.change();
    EXPECT_EQ(authorize(*r), c.outcome);
    // The table is not cleared between cases, so an empty result also confirms that no earlier
    // case left a row.
    EXPECT_EQ(rows(), "");
    EXPECT_TRUE(service.requestsTo(kRecoveryPath).isEmpty());
  }
}

// The database handle and the business repository have to lead to the same file. If they did not,
// a confirmation and the records it rests on could not share one transaction.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, RefusesAnotherDatabase) {
  BusinessJournalFixture other;
  // The identity's database with a business repository over another, and the other way round.
  for (const bool otherBusiness : {true, false}) {
    SCOPED_TRACE(otherBusiness);
    // With `otherBusiness` true the repository is the stranger, and with false the database handle
    // is. The identity repository stays the world's in both passes, so each pass has exactly one
    // part out of place.
    OriginalCashDeliveryRecoveryParts parts{
        pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority),
        w->pairing,
        w->identity,
        otherBusiness ? w->f.world().database : other.world().database,
        QStringLiteral("S001"),
        std::shared_ptr<FiscalCoreService>(w->f.world().core),
        nullptr,
        [] { return true; },
        FiscalConsumerImplementation::defaultImplementation(),
        nullptr,
        std::make_shared<LocalBusinessRepository>(otherBusiness ? other.business()
                                                                : w->f.business()),
        nullptr,
        nullptr,
        nullptr};
    // The constructor itself refuses, before anything is awaited. The clock and the permission
    // test are null here and the database message still comes out, so this check is reached in
    // spite of them.
    EXPECT_EQ(
        originalRefundOutcome([&] { OriginalCashDeliveryRecoveryRuntime r(parts); }),
        QStringLiteral("PosStateError: Cash recovery must use the same installation database"));
  }
}

// "key:state" of each listed view, "key:none" without a delivery row; or the failure.
std::string pendingOf(OriginalCashDeliveryRecoveryRuntime& r) {
  // A failure replaces the whole listing, so entries gathered before it are not reported. An empty
  // listing gives "", which cannot be mistaken for a failure because failures carry their type and
  // message.
  QStringList listed;
  const QString outcome = archiveOutcomeOf([&] {
    for (const OriginalCashDeliveryView& view : awaitBounded(r.pending())) {
      listed.append(view.source().operationKey() + u':' +
                    (view.action() ? originalCashDeliveryStateName(view.action()->state())
                                   : QStringLiteral("none")));
    }
  });
  return (outcome == QLatin1String("ok") ? listed.join(u',') : outcome).toStdString();
}

// The manager's review over a refund of a prepaid order's adjustment: S001's one leg, recorded by
// the product's registration with its delivery row, listed until its cash is confirmed.
TEST(CashDeliveryRecoveryAdjustmentLeg, PendingListsAColleaguesLegUntilItsCashIsConfirmed) {
  // This test builds its world by hand instead of using the fixture: the adjustment world brings
  // its own scope, so identity, binding and runtime parts must all be derived from that scope
  // below.
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  // Business numbers a registered scope takes.
  AdjustmentLegsWorld w(1, archiveWorldScope(QStringLiteral("https://api.example.test")));
  BusinessJournalFixture& f = w.f;
  const POSBusinessOperation leg = w.leg(0);
  const std::string key = leg.operationKey.toStdString();
  // The pairing bound to the scope over the confirmed installation, as the archive world binds.
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  const QString generation = f.scope().installationGeneration();
  // The generation has to agree in three places: the native installation, the local identity row
  // and the scope. The status must be "confirmed" for the same installation to be accepted.
  native.installation.emplace(generation.toStdString(), "confirmed");
  f.world().sql(
      QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
      {generation});
  // The pairing uses the origin and terminal of the scope, and its key becomes the first column of
  // the binding row, through which the binding is tied to this pairing.
  const FiscalPairingContext pairing(f.scope().serverOrigin(), 11, kArchiveTerminal);
  const Json document{
      {"scope", f.scope().toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
  // No column list is given, so the values must follow the table's own order: pairing key, scope
  // key, registration document.
  f.world().sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
                {pairing.key(), f.scope().scopeKey(), QString::fromStdString(document.dump())});
  const QString manager = QString::fromLatin1(PosServiceDouble::kManagerStaffNo);
  f.world().staffReader = [manager] { return manager; };
  FiscalCoreDouble& core = *f.world().core;
  // The session token, the staff number and the reader set above all belong to the manager, while
  // the leg is S001's. No archive coordinator is supplied, as this test stops at listing and
  // confirming.
  OriginalCashDeliveryRecoveryParts parts{
      pairedTlsClient(f.scope().serverOrigin(), service.caCertificate(),
                      PosServiceDouble::kManagerSessionToken),
      pairing,
      std::make_shared<LocalFiscalIdentityRepository>(f.world().database, &messenger),
      f.world().database,
      manager,
      std::shared_ptr<FiscalCoreService>(f.world().core),
      std::shared_ptr<FiscalClock>(f.world().core, &core.clock()),
      [] { return true; },
      FiscalConsumerImplementation::defaultImplementation(),
      [](const QString&) { return true; },
      std::make_shared<LocalBusinessRepository>(w.business()),
      nullptr,
      nullptr,
      nullptr};
  OriginalCashDeliveryRecoveryRuntime r(std::move(parts));

  // The three listings follow one delivery row through its states. Registration alone already
  // lists it as "not_started", the delivery makes it "unknown", and the confirmation takes it off
  // the list.
  EXPECT_EQ(pendingOf(r), key + ":not_started");
  w.deliver(leg, true);
  EXPECT_EQ(pendingOf(r), key + ":unknown");
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  // The confirmation goes straight through the journal in S001's name, without a recovery
  // authorization. The manager's listing must drop the leg all the same, because it follows the
  // stored state and not the way it was reached.
  awaitBounded(journal.confirm(OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), leg),
                               QStringLiteral("S001"), kDeliveredAttempt, 2,
                               leg.occurredAtMillis + 2000));
  EXPECT_EQ(pendingOf(r), "");
}

// S001's refunds, read and confirmed by the manager M001.
class CashDeliveryRecoveryTwoEmployeesTest : public OriginalCashDeliveryRecoveryRuntimeTest {
 protected:
  // Leaves two different starting points: the first refund has a delivery in state "unknown", and
  // the second has no delivery row at all. That is why listings in these tests begin with one
  // ":unknown" and one ":none".
  void SetUp() override {
    OriginalCashDeliveryRecoveryRuntimeTest::SetUp();
    first = w->refund("1");
    second = w->refund("2");
    w->begun(first);
  }
  // The command key is the same on each call, so a second call counts as a retry and not as a new
  // decision. When the call fails, `confirmed` keeps its previous value, so a test must reset it
  // before relying on it again.
  std::string confirm(OriginalCashDeliveryRecoveryRuntime& r, const OriginalCashDeliveryView& view,
                      const QString& reason = QStringLiteral("Cash handed over at the counter")) {
    return archiveOutcomeOf(
               [&] { confirmed.emplace(awaitBounded(r.confirm(view, kCommand, reason))); })
        .toStdString();
  }
  // The service's grant dates from its own confirmation: the clock runs on past the drawer's
  // opening, so that a recovery comes after it.
  void pastTheOpening() {
    // Stands for the time the service's grant counts from, and the advance is measured against it.
    // If the double's starting time changes, this value has to follow.
    const qint64 grantedAt = 1735689600000;
    const qint64 opened = w->f.row(first).occurredAtMillis + 1000;
    // Example: a refund at grantedAt + 5000 opens the drawer at grantedAt + 6000, so the clock
    // moves 6000 + 3000 = 9000 ms. For a refund before the grant the difference is negative, max()
    // makes it 0, and the clock moves 3000 ms. Tests that call this grant a long validity first,
    // so that the jump does not use it up.
    w->f.world().core->clock().advance(std::max<qint64>(opened - grantedAt, 0) + 3000);
  }
  QString lastActor(const QString& key) {
    // In SQLite's JSON paths `[#-1]` is the last array element, so this reads who caused the
    // newest event in the delivery's history.
    return w->f.world().text(
        QStringLiteral("SELECT json_extract(history_json, '$.events[#-1].actor_staff_no') FROM "
                       "pos_cash_delivery_actions WHERE refund_operation_key = ?"),
        {key});
  }

  const QString kCommand = QStringLiteral("pos-cash-recovery-confirm-a1");
  QString first;
  QString second;
  // The keys as the listing names them.
  std::string one() const { return first.toStdString(); }
  std::string two() const { return second.toStdString(); }
  // The view returned by the last successful `confirm`. Archiving takes this one, because the view
  // read before the confirmation is out of date.
  std::optional<OriginalCashDeliveryView> confirmed;
};

TEST_F(CashDeliveryRecoveryTwoEmployeesTest,
       PendingListsAColleaguesDeliveriesAndRefundsWithoutRow) {
  const auto r = runtime(true);
  EXPECT_EQ(pendingOf(*r), one() + ":unknown," + two() + ":none");
  // Confirming the second delivery removes it from the list, while the first stays with its state
  // unchanged.
  w->confirmed(second);
  EXPECT_EQ(pendingOf(*r), one() + ":unknown");
  // Each read checks the composition.
  current = false;
  EXPECT_EQ(pendingOf(*r), "PosStateError: Current supervisor or recovery permission changed");
  // Restored before the permission is erased, so that the next failure can only come from the
  // missing "order.read". The two checks give different messages, and this order keeps them apart.
  current = true;
  permissions.erase(QStringLiteral("order.read"));
  EXPECT_EQ(pendingOf(*r), "PosStateError: Current cash delivery reader or permission changed");
}

// A confirmation proven once stays kept with the connection, and so does its read; a row written
// since (the delivery, the refund or its operation), by this connection or another, is proven
// again and refused as a fresh read refuses it.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, PendingProvesAConfirmationAgainOnceItsRowIsWritten) {
  // The confirmed refund is not listed, but its proof still takes part in each listing. Tampering
  // with it must therefore make the listing fail even though the first refund is untouched.
  w->confirmed(second);
  const auto r = runtime(true);
  // `untamper` is the exact inverse of `tamper`, so a single database serves all six passes, three
  // rows by two connections.
  struct Tamper {
    const char* row;
    const char* tamper;
    const char* untamper;
  };
  // The changes are as small as they can be: one millisecond, one letter, one trailing space. The
  // added space leaves the JSON value equal, so refusing it shows that the stored text counts and
  // not just its parsed meaning.
  const Tamper tampers[] = {
      {"delivery",
       "UPDATE pos_cash_delivery_actions SET updated_at_millis = updated_at_millis + 1 WHERE "
       "refund_operation_key = ?",
       "UPDATE pos_cash_delivery_actions SET updated_at_millis = updated_at_millis - 1 WHERE "
       "refund_operation_key = ?"},
      {"refund", "UPDATE pos_business_refunds SET reason = reason || 'x' WHERE operation_key = ?",
       "UPDATE pos_business_refunds SET reason = substr(reason, 1, length(reason) - 1) WHERE "
       "operation_key = ?"},
      {"operation",
       "UPDATE pos_business_operations SET payload_json = payload_json || ' ' WHERE "
       "operation_key = ?",
       "UPDATE pos_business_operations SET payload_json = rtrim(payload_json) WHERE "
       "operation_key = ?"},
  };
  for (const Tamper& t : tampers) {
    for (const bool elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(t.row) + (elsewhere ? " elsewhere" : ""));
      EXPECT_EQ(pendingOf(*r), one() + ":unknown");
      // The listing is repeated on purpose: the second one can rely on the proof kept by the
      // first, and it has to give the same answer.
      EXPECT_EQ(pendingOf(*r), one() + ":unknown");
      const QString fresh = archiveOutcomeOf([&] { awaitBounded(r->read(second)); });
      EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(r->read(second)); }), fresh);
      // Routes the following statements over another connection in the second pass. A kept proof
      // that noticed only its own connection's writes would pass the first half and fail this one.
      w->f.world().sqlGoesElsewhere = elsewhere;
      w->f.world().sql(QString::fromLatin1(t.tamper), {second});
      const QString refused = archiveOutcomeOf([&] { awaitBounded(r->read(second)); });
      EXPECT_EQ(fresh, QStringLiteral("ok"));
      EXPECT_NE(refused, QStringLiteral("ok"));
      // One unprovable confirmation refuses the entire listing, with the same message as a direct
      // read, instead of quietly leaving out the bad row.
      EXPECT_EQ(pendingOf(*r), refused.toStdString());
      // Undone before the routing is reset, so the repair takes the same way as the tampering and
      // has to be noticed just as well.
      w->f.world().sql(QString::fromLatin1(t.untamper), {second});
      w->f.world().sqlGoesElsewhere = false;
      // With the text back as it was, the read succeeds again, so a refusal is not remembered
      // beyond the next write.
      EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(r->read(second)); }), fresh);
    }
  }
}

// The bound counts the refunds whose delivery is not confirmed, and only those.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, PendingBoundsTheUnconfirmedDeliveries) {
  w->confirmed(second);
  // Replaces the copies of an earlier call with `count` new ones of the first refund. The
  // recursive query starts at 1 and adds a row while i < count, so it yields 1 to `count`. Copy 7
  // becomes refund "C-7" under "op-copy-7", which keeps both identifiers distinct.
  const auto copies = [this](int count) {
    w->f.world().sql(
        QStringLiteral("DELETE FROM pos_business_refunds WHERE operation_key GLOB "
                       "'op-copy-*'"));
    w->f.world().sql(QStringLiteral("DROP TABLE IF EXISTS temp.copies"));
    w->f.world().sql(
        QStringLiteral("CREATE TEMP TABLE copies AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                       "SELECT i + 1 FROM n WHERE i < ?) SELECT r.*, n.i AS copy FROM "
                       "pos_business_refunds r, n WHERE r.operation_key = ?"),
        {qint64(count), first});
    w->f.world().sql(QStringLiteral(
        "UPDATE temp.copies SET refund_no = 'C-' || copy, operation_key = 'op-copy-' || copy"));
    // The helper column must go before the insert, because `SELECT *` has to match the columns of
    // the refund table one for one.
    w->f.world().sql(QStringLiteral("ALTER TABLE temp.copies DROP COLUMN copy"));
    w->f.world().sql(QStringLiteral("INSERT INTO pos_business_refunds SELECT * FROM temp.copies"));
  };
  const auto r = runtime(true);
  // 4096 unconfirmed with the first, the confirmed one beside them: read, and a copy refused.
  copies(4095);
  // With 4095 copies and the first refund there are exactly 4096 unconfirmed, so the bound lets
  // them through. The result is still a failure, since the copies have no operation of their own.
  // The two expectations therefore rule out both the bound's message and a normal listing.
  const std::string read = pendingOf(*r);
  EXPECT_NE(read, "PosStateError: Recovery history requires bounded review");
  EXPECT_NE(read, one() + ":unknown");
  // One more makes 4097 and the bound refuses. Had the confirmed refund been counted, the earlier
  // call would already have held 4097.
  copies(4096);
  EXPECT_EQ(pendingOf(*r), "PosStateError: Recovery history requires bounded review");
}

TEST_F(CashDeliveryRecoveryTwoEmployeesTest, SupervisorConfirmsAColleaguesUnknownDeliveryOnce) {
  // 23 hours come to 82,800,000 ms, enough for the grant to stay valid after the clock has been
  // moved past the drawer's opening.
  service.setCashRecoveryValidityMillis(23 * 3600000LL);
  const auto r = runtime(true);
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  // No authorization yet: nothing written.
  EXPECT_EQ(confirm(*r, shown), "PosStateError: Independent signed recovery authority required");
  EXPECT_EQ(w->column("state", first), QStringLiteral("unknown"));
  EXPECT_EQ(authorize(*r), "ok");
  // The time last observed under the authorization, taken before the clock moves. A confirmation
  // has to raise it, and this is the value it is compared with.
  const qint64 observedBefore =
      w->f.world()
          .text(QStringLiteral("SELECT CAST(last_elapsed_millis AS TEXT) FROM "
                               "pos_cash_delivery_recovery_authorizations"))
          .toLongLong();
  pastTheOpening();
  // Fatal on failure, because the next line reads through `confirmed`, which would be empty.
  ASSERT_EQ(confirm(*r, shown), "ok");
  EXPECT_EQ(confirmed->action()->state(), OriginalCashDeliveryState::confirmed);
  EXPECT_EQ(w->column("state", first), QStringLiteral("confirmed"));
  EXPECT_EQ(lastActor(first), QStringLiteral("M001"));
  // The event in the delivery's history must name the authorization it was made under, so the
  // number is read from both tables and compared.
  const QString authorizationNo = w->f.world().text(
      QStringLiteral("SELECT authorization_no FROM pos_cash_delivery_recovery_authorizations"));
  EXPECT_EQ(w->f.world().text(QStringLiteral("SELECT json_extract(history_json, "
                                             "'$.events[#-1].recovery.authorization_no') FROM "
                                             "pos_cash_delivery_actions WHERE "
                                             "refund_operation_key = ?"),
                              {first}),
            authorizationNo);
  EXPECT_GT(w->f.world()
                .text(QStringLiteral("SELECT CAST(last_elapsed_millis AS TEXT) FROM "
                                     "pos_cash_delivery_recovery_authorizations"))
                .toLongLong(),
            observedBefore);
  const QString history = w->column("history_json", first);

  // Retried after success: the same command answers the confirmed view; another reason differs.
  confirmed.reset();
  // The view passed in still shows the state before the confirmation. The retry is accepted anyway
  // because its command matches the stored one, and the unchanged history shows that no second
  // event was added.
  EXPECT_EQ(confirm(*r, shown), "ok");
  EXPECT_EQ(confirmed->action()->historyJson(), history);
  EXPECT_EQ(confirm(*r, shown, QStringLiteral("Another reason")),
            "PosStateError: Original confirmed supervisor command differs");
  EXPECT_EQ(w->column("history_json", first), history);
  EXPECT_EQ(pendingOf(*r), two() + ":none");
}

// S001 obtains an authorization like the manager does and may read the delivery, but it is S001's
// own refund. Holding a valid authorization does not replace the rule that someone else has to
// confirm.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, TheRefundingCashierCannotConfirm) {
  const auto r = runtime(false);
  EXPECT_EQ(authorize(*r), "ok");
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  EXPECT_EQ(confirm(*r, shown),
            "PosStateError: Exact independent original recovery source required");
  EXPECT_EQ(w->column("state", first), QStringLiteral("unknown"));
}

// Filters on nothing, so it is meant for a table that holds a single authorization row, as in the
// tests that call it.
qint64 observedMillis(ArchiveWorld& world) {
  return world.f.world()
      .text(QStringLiteral("SELECT CAST(last_elapsed_millis AS TEXT) FROM "
                           "pos_cash_delivery_recovery_authorizations"))
      .toLongLong();
}

// The binding suspended by a write inside the confirmation's own transaction, after the journal
// wrote: the confirmation's last binding read sees it through that transaction, and the journal's
// write and the authorization's observed time go with the refusal.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, ABindingChangedInsideTheConfirmationWritesNothing) {
  service.setCashRecoveryValidityMillis(23 * 3600000LL);
  const auto r = runtime(true);
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  ASSERT_EQ(authorize(*r), "ok");
  pastTheOpening();
  const qint64 observed = observedMillis(*w);
  const QString history = w->column("history_json", first);
  // Reads the status again at call time, so the same lambda can show after the refusal what was
  // really committed.
  const auto bindingStatus = [this] {
    return w->f.world().text(
        QStringLiteral("SELECT json_extract(registration_json, '$.status') FROM "
                       "pos_fiscal_scope_bindings"));
  };
  // The trigger fires on the journal's update and runs in that same transaction, which no timing
  // from outside could arrange so exactly. A temporary trigger belongs to one connection, here the
  // one the runtime writes through.
  w->f.world().sql(
      QStringLiteral("CREATE TEMP TRIGGER suspend_binding AFTER UPDATE ON "
                     "pos_cash_delivery_actions BEGIN UPDATE pos_fiscal_scope_bindings SET "
                     "registration_json = json_set(registration_json, '$.status', "
                     "'suspended'); END"));
  EXPECT_EQ(confirm(*r, shown), "PosStateError: Current original recovery installation changed");
  EXPECT_EQ(w->column("state", first), QStringLiteral("unknown"));
  EXPECT_EQ(w->column("history_json", first), history);
  EXPECT_EQ(observedMillis(*w), observed);
  // Still "active" because the suspension was written inside the refused transaction and was
  // rolled back along with the journal's write.
  EXPECT_EQ(bindingStatus(), QStringLiteral("active"));

  w->f.world().sql(QStringLiteral("DROP TRIGGER temp.suspend_binding"));
  // The same view works again, which confirms that the refused attempt left the delivery exactly
  // as it had been read. The success also shows that it was the trigger alone that stopped the
  // first attempt.
  ASSERT_EQ(confirm(*r, shown), "ok");
  EXPECT_EQ(w->column("state", first), QStringLiteral("confirmed"));
  EXPECT_GT(observedMillis(*w), observed);
}

// The child: the manager authorizes at the parent's double, then confirms the colleague's
// unknown delivery while the core holds the grant's verification inside the transaction.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, DISABLED_ChildConfirmsUntilKilled) {
  // GoogleTest skips tests with the DISABLED_ prefix in a normal run. The restart test below
  // starts this one by name in a process of its own.
  const auto r = runtime(true);
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  ASSERT_EQ(authorize(*r), "ok");
  pastTheOpening();
  const QString file = w->file();
  FiscalCoreDouble& core = *w->f.world().core;
  // Scripted after `authorize` and right before the confirmation, so that the hold is meant for
  // the confirmation's own verification.
  core.script(FiscalCoreOp::verifyCashDeliveryRecoveryGrant, FiscalCoreScript::generated().held());
  // The task is kept in a local variable so that the confirmation stays suspended at the held
  // verification until the process ends.
  auto confirming = r->confirm(shown, kCommand, QStringLiteral("Cash handed over at the counter"));
  // Without this wait the kill could come before the transaction had begun, and the parent would
  // prove nothing about an interrupted one.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return core.held(FiscalCoreOp::verifyCashDeliveryRecoveryGrant) == 1; },
      kBoundedWaitMs));
  awaitFiscalKill(file);
}

// Killed inside the confirmation's transaction: nothing of it is left, and the same command
// then confirms once under the kept authorization, its observed time raised once.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, AKilledConfirmationCompletesOnceAfterTheRestart) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  service.setCashRecoveryValidityMillis(23 * 3600000LL);
  // The two variables carry the parent's address and certificate to the child, whose SetUp picks
  // them up. The validity set above applies to the child's grant too, since it is this double that
  // issues it.
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("CashDeliveryRecoveryTwoEmployeesTest.DISABLED_ChildConfirmsUntilKilled"),
      folder.path(),
      {{QString::fromLatin1(kRecoveryKillBase), service.baseUrl()},
       {QString::fromLatin1(kRecoveryKillAuthority),
        QString::fromLatin1(service.caCertificate().toPem())}});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  // The child's single request is counted and then cleared, so the empty list expected at the end
  // speaks for the parent's runtime alone.
  ASSERT_EQ(service.requestsTo(kRecoveryPath).size(), 1);
  service.clearRequests();
  // From here on the world works on the file the child left. `first` still names the right refund,
  // because parent and child ran the same SetUp and got the same keys.
  w->adopt(killed.file);
  EXPECT_EQ(w->column("state", first), QStringLiteral("unknown"));
  // The authorization was committed before the confirmation began, so it survives the kill, while
  // the open transaction does not.
  EXPECT_EQ(rows(), "accepted");
  const qint64 observed = observedMillis(*w);

  const auto r = runtime(true);
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  // Called after the file was adopted, because the advance is worked out from the refund row in
  // that file.
  pastTheOpening();
  ASSERT_EQ(confirm(*r, shown), "ok");
  EXPECT_EQ(w->column("state", first), QStringLiteral("confirmed"));
  EXPECT_EQ(lastActor(first), QStringLiteral("M001"));
  EXPECT_EQ(
      w->f.world().text(
          QStringLiteral("SELECT json_extract(history_json, '$.events[#-1].recovery.command_key') "
                         "FROM pos_cash_delivery_actions WHERE refund_operation_key = ?"),
          {first}),
      kCommand);
  const qint64 raised = observedMillis(*w);
  EXPECT_GT(raised, observed);
  // The retry must succeed without raising the observed time again: answering from the stored
  // decision uses the authorization no further.
  ASSERT_EQ(confirm(*r, shown), "ok");
  EXPECT_EQ(observedMillis(*w), raised);
  // The authorization the child accepted, no new request.
  EXPECT_EQ(rows(), "accepted");
  EXPECT_TRUE(service.requestsTo(kRecoveryPath).isEmpty());
  EXPECT_EQ(pendingOf(*r), two() + ":none");
}

// The supervisor's decision reaches the archive through the runtime; each step reads the
// delivery again and refuses a view that is not the stored decision.
TEST_F(CashDeliveryRecoveryTwoEmployeesTest, ArchivesTheSupervisorsDecision) {
  w->accepted(first);
  // The world keeps a permission set of its own, separate from the fixture's set that the
  // runtime's callback reads. It is extended before `runtime` asks the world for its coordinator.
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  service.setCashRecoveryValidityMillis(23 * 3600000LL);
  const auto r = runtime(true);
  const OriginalCashDeliveryView shown = awaitBounded(r->read(first));
  EXPECT_EQ(authorize(*r), "ok");
  pastTheOpening();
  ASSERT_EQ(confirm(*r, shown), "ok");

  // The history names both refunds, including the second one without a delivery row, whereas the
  // archive candidates below hold only the decided one.
  EXPECT_EQ(awaitBounded(r->readHistory()), (QStringList{first, second}));
  EXPECT_EQ(awaitBounded(r->archiveStatus(first)).status(), QStringLiteral("pending_archive"));
  QStringList candidates;
  for (const OriginalCashDeliveryView& view : awaitBounded(r->archivePending()))
    candidates.append(view.source().operationKey());
  EXPECT_EQ(candidates, QStringList{first});
  // `shown` was read before the confirmation and no longer matches the stored decision. The
  // refusal has to come before anything is sent, so the double's archive count is still 0
  // afterwards.
  EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(r->archive(shown)); }),
            QStringLiteral("PosStateError: Exact original decision is required for archive"));
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 0);
  // The view returned by the confirmation does match the stored decision, so the same step now
  // goes through and the count rises to 1.
  EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(r->archive(*confirmed)); }), QStringLiteral("ok"));
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(awaitBounded(r->archiveStatus(first)).status(), QStringLiteral("stored_original"));
  EXPECT_NE(w->column("archive_receipt_json", first), QStringLiteral("NULL"));
}

// The composition over the world's pairing, with the manager signed in; "ok" or the failure.
class CashDeliveryRecoveryCompositionTest : public OriginalCashDeliveryRecoveryRuntimeTest {
 protected:
  // No grant of the scope keeps keys here: the list comes from the service.
  void keysFromTheService() {
    // Without a WHERE clause this moves every request row to a scope key of 64 letters "e", away
    // from the pairing's scope. Tests that count or hold the key request rely on it, because keys
    // found locally would make that request unnecessary.
    w->f.world().sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET scope_key = ?"),
                     {QString(64, u'e')});
  }
  // Null arguments mean the world's own identity and core, so a case can swap one of them and
  // leave the rest valid. The permission callback also requires `current`, so ending the session
  // takes away the permissions as well.
  QCoro::Task<std::shared_ptr<OriginalCashDeliveryRecoveryRuntime>> create(
      std::shared_ptr<LocalFiscalIdentityRepository> identity = nullptr,
      std::shared_ptr<FiscalCoreService> desktop = nullptr) {
    FiscalCoreDouble& core = *w->f.world().core;
    w->f.world().staffReader = [] {
      return QString::fromLatin1(PosServiceDouble::kManagerStaffNo);
    };
    OriginalCashDeliveryRecoveryComposition c{
        QStringLiteral("1.0.0"),
        pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority,
                        PosServiceDouble::kManagerSessionToken),
        w->pairing,
        w->f.world().database,
        [this](const QString& permission) { return current && permissions.count(permission) > 0; },
        identity ? identity : w->identity,
        [this] { return current; },
        QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
        desktop ? desktop : std::shared_ptr<FiscalCoreService>(w->f.world().core),
        std::shared_ptr<FiscalClock>(w->f.world().core, &core.clock())};
    return OriginalCashDeliveryRecoveryRuntime::create(std::move(c));
  }
  // Replaces just the status inside the stored document, so a refusal that follows can be put down
  // to the status and not to a damaged registration.
  void bindingStatus(const char* status) {
    w->f.world().sql(QStringLiteral("UPDATE pos_fiscal_scope_bindings SET registration_json = "
                                    "json_set(registration_json, '$.status', ?)"),
                     {QString::fromLatin1(status)});
  }
};

TEST_F(CashDeliveryRecoveryCompositionTest, ComposesOverTheActiveBindingOnly) {
  const QString key = w->refund("1");
  w->begun(key);
  keysFromTheService();
  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> made;
  // Kept outside the lambda so that the runtime can be used after composition, when its
  // permissions change.
  ASSERT_EQ(archiveOutcomeOf([&] { made = awaitBounded(create()); }), QStringLiteral("ok"));
  EXPECT_EQ(pendingOf(*made), key.toStdString() + ":unknown");
  EXPECT_EQ(status(*made), QStringLiteral("absent"));
  // Composition fetches the key list once, and neither the listing nor the status asks for it
  // again.
  EXPECT_EQ(service.requestsTo(kRecoveryKeysPath).size(), 1);
  // The runtime's test is the composition's.
  permissions.erase(QStringLiteral("pos.approval.approve"));
  // The permission is withdrawn after composition and still stops the runtime, so the check is
  // made on use and not just once when it is built.
  EXPECT_EQ(pendingOf(*made), "PosStateError: Current supervisor or recovery permission changed");
  permissions.insert(QStringLiteral("pos.approval.approve"));

  BusinessJournalFixture other;
  BinaryMessenger messenger;
  auto elsewhere =
      std::make_shared<LocalFiscalIdentityRepository>(other.world().database, &messenger);
  // `identity` and `core` are handed to `create`, where null picks the world's own. `change`
  // covers the cases that alter state instead of swapping a part.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::shared_ptr<LocalFiscalIdentityRepository> identity;
    const char* outcome;
    std::shared_ptr<FiscalCoreService> core;
  };
  const Case cases[] = {
      {"no longer current", [this] { current = false; }, nullptr,
       "PosStateError: Current supervisor composition changed", nullptr},
      {"without approval", [this] { permissions.erase(QStringLiteral("pos.approval.approve")); },
       nullptr, "PosStateError: Current supervisor composition changed", nullptr},
      {"another database", [] {}, elsewhere,
       "PosStateError: Current supervisor installation unavailable", nullptr},
      {"binding suspended", [this] { bindingStatus("suspended"); }, nullptr,
       "PosStateError: Current recovery installation must be confirmed", nullptr},
      // This build's core: no reconciliation runs here.
      {"the desktop core", [] {}, nullptr, "PosStateError: Current supervisor composition changed",
       std::make_shared<AndroidFiscalCoreService>(&w->messenger)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(create(c.identity, c.core)); }),
              QString::fromLatin1(c.outcome));
    // Restores everything a case may have changed, including what this one left alone, so the
    // order of the cases does not matter.
    current = true;
    permissions.insert(QStringLiteral("pos.approval.approve"));
    bindingStatus("active");
  }
}

// The binding suspended while the key list is on its way.
TEST_F(CashDeliveryRecoveryCompositionTest, RefusesABindingChangedDuringComposition) {
  keysFromTheService();
  // Holding the key request stops composition between its first look at the binding and its last
  // one. This works because the keys have to come from the service in this test.
  service.scriptFault("GET", kRecoveryKeysPath, PosDoubleFault::hold());
  auto creating = create();
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, kBoundedWaitMs));
  bindingStatus("suspended");
  service.releaseHeld();
  // The message differs from the one for a binding that was suspended beforehand, which shows that
  // the first check had passed and a later one caught the change.
  EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(std::move(creating)); }),
            QStringLiteral("PosStateError: Recovery installation changed during composition"));
}

// The provider over a scripted session of the manager: none behind the gate or without the
// approval permission, a runtime otherwise, rebuilt on a new session state and its predecessor
// no longer current.
TEST_F(CashDeliveryRecoveryCompositionTest, TheProviderComposesOnlyBehindAnOpenGate) {
  const QString key = w->refund("1");
  w->begun(key);
  keysFromTheService();
  w->f.world().staffReader = [] { return QString::fromLatin1(PosServiceDouble::kManagerStaffNo); };
  // One client serves both session states below, so the rebuild cannot be due to a new client.
  auto client = std::make_shared<const PosApiClient>(pairedTlsClient(
      w->endpoint.baseUrl, w->endpoint.authority, PosServiceDouble::kManagerSessionToken));
  // The sources capture this view by reference. Editing it changes the session they read next,
  // without building a new source.
  FiscalSetupSessionView view{std::make_shared<int>(0),
                              true,
                              w->endpoint.baseUrl,
                              11,
                              kArchiveTerminal,
                              QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                              QStringList(permissions.begin(), permissions.end())};
  const auto source = [&](bool enabled) {
    CashDeliveryRecoveryRuntimeSource::Options o = test::archiveRecoveryOptions(*w, enabled);
    o.session.read = [&view] { return view; };
    o.session.client = [&client] { return client; };
    return std::make_unique<CashDeliveryRecoveryRuntimeSource>(std::move(o));
  };
  // Composition is asynchronous, so `read` is asked once `composing` has turned false. Asking
  // earlier could give null just because the work was unfinished.
  const auto settled = [](CashDeliveryRecoveryRuntimeSource& s) {
    EXPECT_TRUE(pos::test::waitUntil([&] { return !s.composing(); }, kBoundedWaitMs));
    return s.read();
  };

  // The temporary source lives until the end of the full expression, long enough for `settled` to
  // wait on it.
  EXPECT_EQ(settled(*source(false)), nullptr);
  view.permissions.removeAll(QStringLiteral("pos.approval.approve"));
  // The gate is open here and the permission is missing, so the two reasons for having no runtime
  // are tested separately.
  EXPECT_EQ(settled(*source(true)), nullptr);
  view.permissions.append(QStringLiteral("pos.approval.approve"));

  const auto live = source(true);
  const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> first = settled(*live);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pendingOf(*first), key.toStdString() + ":unknown");
  // The number inside is irrelevant to the test's point: the new object marks a new session state,
  // while staff member, terminal and permissions stay the same.
  view.stateObject = std::make_shared<int>(1);
  live->sessionChanged();
  const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> second = settled(*live);
  ASSERT_NE(second, nullptr);
  // One build for each session state, so the reads in between did not compose again.
  EXPECT_EQ(live->builds(), 2);
  // The test still holds the first runtime, so it exists, but it must refuse to work for a session
  // state that has been replaced.
  EXPECT_EQ(pendingOf(*first), "PosStateError: Current supervisor or recovery permission changed");
  EXPECT_EQ(pendingOf(*second), key.toStdString() + ":unknown");
}

}  // namespace
}  // namespace pos::test
