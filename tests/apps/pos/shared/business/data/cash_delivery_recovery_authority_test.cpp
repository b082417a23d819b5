// The supervisor's cash recovery authorization on a real database file, with the fiscal core and
// clock doubles and the test envelopes: the stored request checked byte for byte against its
// canonical form, the recovery time from the monotonic clock, and every refusal leaving the file
// as it was.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <initializer_list>
#include <optional>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using RecoveryRow = CashDeliveryRecoveryAuthority::Row;

// Both are milliseconds. FiscalInstant::utc is given microseconds in these tests, hence the factor
// 1000 wherever an instant is built from them.
constexpr qint64 kRecoveryConfirmedAt = 1735689600000;  // the test envelopes' confirmation
constexpr qint64 kRecoveryWindow = 3600000;             // and their hour of validity
const char* const kRecoveryAuthorization = "01JAQZ000000000000000RCVR1";

// Builds a key list that fits the scope: origin and environment are the scope's own, and each
// entry has exactly six members. An id "k2" gets the public key "pk-k2". The tests below spoil one
// thing at a time in such a list.
nlohmann::ordered_json recoveryKeys(const LocalFiscalScope& scope,
                                    std::initializer_list<const char*> ids) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const char* id : ids) {
    list.push_back({{"key_id", id},
                    {"public_key", std::string("pk-") + id},
                    {"server_origin", fiscalUtf8(scope.serverOrigin())},
                    {"environment", fiscalUtf8(scope.environment())},
                    {"not_before_utc", "2024-01-01T00:00:00Z"},
                    {"not_after_utc", "2030-01-01T00:00:00Z"}});
  }
  return list;
}

// Turns a task's end into text, so that two tasks can run at once and one's refusal does not end
// the test. The outcome is written through a pointer, so the string must live until the task has
// been awaited. Exceptions other than PosError pass through.
QCoro::Task<void> recoveryRace(QCoro::Task<RecoveryRow> step, QString* outcome) {
  try {
    co_await step;
    *outcome = QStringLiteral("ok");
  } catch (const PosError& error) {
    *outcome = error.message();
  }
}

// Environment variable by which the parent tells the child process which of the two steps to run.
const char* const kRecoveryKillStep = "QUORVANE_CASH_RECOVERY_KILL_STEP";

// The child's clock, stopped inside prepare's reading.
class RecoveryClockStoppedAtRead final : public FiscalClock {
 public:
  QCoro::Task<FiscalClockReading> read() override {
    // The parent waits for this name in the child's output and then kills it. The empty reading
    // below is there for the return type; the child's test fails if prepare ever comes back.
    auto stopping = stopAtCrashPoint("reading-clock");
    co_await stopping;
    co_return FiscalClockReading{};
  }
};

// The child's core, stopped inside accept's first verification.
class RecoveryCoreStoppedAtVerify final : public FiscalCoreDouble {
 public:
  QCoro::Task<CashDeliveryRecoveryGrant> verifyCashDeliveryRecoveryGrant(
      QString, nlohmann::ordered_json, FiscalGrantExpectation) override {
    auto stopping = stopAtCrashPoint("verifying-reply");
    co_await stopping;
    // Reached only if the stop let go. Throwing keeps the acceptance from going on with a made-up
    // grant.
    throw PosStateError(QStringLiteral("The stopped verification went on"));
  }
};

// Each helper makes a fresh authority over the same file, so whatever one call leaves for the next
// has to be in the database or in the doubles, as after a restart of the application.
class CashRecoveryAuthorityTest : public ::testing::Test {
 protected:
  std::shared_ptr<FiscalClock> clock() {
    // The aliasing constructor: the pointer leads to the clock inside the core double but shares
    // ownership of the core, so the clock cannot be left behind by a core that is already gone.
    return std::shared_ptr<FiscalClock>(world.core, &world.core->clock());
  }
  // A null argument stands for the world's own part, so a test names just the part it replaces.
  // The guard lambda reads the fixture's flag at each check, not at construction.
  CashDeliveryRecoveryAuthority authority(std::shared_ptr<POSLocalDatabase> database = nullptr,
                                          std::shared_ptr<FiscalCoreService> core = nullptr,
                                          std::shared_ptr<FiscalClock> fiscalClock = nullptr) {
    return CashDeliveryRecoveryAuthority(
        database ? database : world.database, world.scope, QStringLiteral("M001"),
        core ? core : world.core, fiscalClock ? fiscalClock : clock(), [this] { return current; },
        FiscalConsumerImplementation::defaultImplementation());
  }
  nlohmann::ordered_json keys() { return recoveryKeys(world.scope, {"cash-recovery-1"}); }
  // The signed reply to the row's request, valid for the test envelopes' hour unless told.
  QString envelope(const RecoveryRow& row, const char* authorizationNo = kRecoveryAuthorization,
                   std::optional<qint64> validForMillis = std::nullopt) {
    // Nonce, boot count and elapsed time are taken from the stored request, so the reply answers
    // exactly this row, including one left by a killed process. A request taken at elapsed 1000
    // ties the confirmation time to the reading 1000.
    const nlohmann::ordered_json request = readFiscalJson(row.requestJson);
    FiscalTestCashRecoveryGrant grant = fiscalTestCashRecoveryGrantFor(
        world.scope.toJson(), "M001", request.at("request_nonce").get<std::string>(),
        request.at("boot_count").get<qint64>(), request.at("elapsed_millis").get<qint64>());
    grant.authorizationNo = authorizationNo;
    // The end of validity is counted from the confirmation, not from now: two days give the
    // confirmation time plus 172800000 milliseconds.
    if (validForMillis) grant.validUntilMillis = grant.confirmedAtMillis + *validForMillis;
    return QString::fromStdString(fiscalTestCashRecoveryEnvelope(grant));
  }
  RecoveryRow prepared() { return awaitTask(authority().prepare(keys())); }
  void accept(const RecoveryRow& row, const char* authorizationNo = kRecoveryAuthorization) {
    awaitTask(authority().accept(row, envelope(row, authorizationNo),
                                 QString::fromLatin1(authorizationNo), keys()));
  }
  RecoveryRow stored(const RecoveryRow& row) {
    auto work = [key = row.commandKey](PosSqlConnection& c) {
      return c.selectRows<RecoveryRow>(QStringLiteral("WHERE command_key = ?"), {key});
    };
    // Reads the row anew on the database's worker, since the copy a test holds does not follow
    // later writes. The row must exist, as the first result is taken without a check.
    return awaitTask(posOnQueueWorker(*world.database, work)).front();
  }
  // status|held or free|last elapsed|authorization|denial.
  QString summary(const RecoveryRow& row) {
    const RecoveryRow now = stored(row);
    // Each arg call fills the lowest numbers still open, so the calls must stay in this order. An
    // accepted row at elapsed 3000 reads "accepted|held|3000|", then its authorization number and
    // "|-".
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(now.status, now.activeSlot ? QStringLiteral("held") : QStringLiteral("free"))
        .arg(now.lastElapsedMillis)
        .arg(now.authorizationNo.value_or(QStringLiteral("-")),
             now.denialCode.value_or(QStringLiteral("-")));
  }
  CashDeliveryRecoveryStatus status() { return awaitTask(authority().status()); }

  FiscalRepositoryWorld world;
  bool current = true;
};

TEST_F(CashRecoveryAuthorityTest, APreparedRequestIsStoredCanonicallyAndReusedWhileOpen) {
  const RecoveryRow row = prepared();
  const nlohmann::ordered_json request = readFiscalJson(row.requestJson);
  const QString nonce = QString::fromStdString(request.at("request_nonce").get<std::string>());
  EXPECT_TRUE(isFiscalFingerprint(nonce)) << nonce.toStdString();
  EXPECT_EQ(row.commandKey, QStringLiteral("cash-recovery-") + nonce);
  // Canonical means sorted names and no blanks. The text is spelled out here, not produced by the
  // function under test, so a change of order or spacing shows. Boot count 1 and elapsed 1000 are
  // the clock double's first reading.
  EXPECT_EQ(row.requestJson,
            QStringLiteral(R"({"boot_count":1,"elapsed_millis":1000,"purpose":)"
                           R"("original_cash_delivery_reconcile_v1","request_nonce":"%1",)"
                           R"("scope":%2,"staff_no":"M001"})")
                .arg(nonce, world.scope.canonicalJson()));
  EXPECT_EQ(row.requestFingerprint, fiscalSha256Hex(row.requestJson.toStdString()));
  EXPECT_EQ(row.trustedKeysJson, fiscalCanonicalJson(keys()));
  // The slot hashes purpose, scope key and staff number, without the nonce. Two requests of the
  // same supervisor on the same terminal thus get the same slot, which lets the database refuse a
  // second active one.
  const QString slot = fiscalSha256Hex(
      QStringLiteral(
          R"({"purpose":"original_cash_delivery_reconcile_v1","scope_key":"%1","staff_no":"M001"})")
          .arg(world.scope.scopeKey())
          .toStdString());
  EXPECT_EQ(row.activeSlot, slot);
  EXPECT_EQ(authority().slot(), slot);
  EXPECT_EQ(summary(row), QStringLiteral("pending|held|1000|-|-"));
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::ofRequest(QStringLiteral("pending")));

  // Reused as it stands: no new nonce, no clock read.
  const int reads = world.core->clock().reads();
  // The clock moves on, so a request built anew would carry 1500. The same command key and an
  // unchanged read count show that the stored one was returned.
  world.core->clock().advance(500);
  EXPECT_EQ(prepared().commandKey, row.commandKey);
  EXPECT_EQ(world.core->clock().reads(), reads);

  // The whole table is compared before and after: a refused call must leave no trace, not merely
  // report an error.
  const QString before = world.rows();
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(authority().releaseKnown(row)); }),
            QStringLiteral("PosStateError: Unknown recovery request must be recovered first"));
  EXPECT_EQ(world.rows(), before);
  // The open request does not help here: prepare checks the authority before it hands out even a
  // stored row.
  current = false;
  EXPECT_EQ(repositoryOutcome([&] { prepared(); }),
            QStringLiteral("PosStateError: Current cash recovery authority changed"));
}

TEST_F(CashRecoveryAuthorityTest, AnAcceptedReplyTimesRecoveryOnTheMonotonicClock) {
  const RecoveryRow row = prepared();
  // The request was taken at 1000 and the reply arrives at 3000. Acceptance stores the later
  // reading as the last observation, while the grant keeps 1000.
  world.core->clock().advance(2000);
  accept(row);
  EXPECT_EQ(summary(row),
            QStringLiteral("accepted|held|3000|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
  const FiscalInstant validUntil =
      FiscalInstant::utc((kRecoveryConfirmedAt + kRecoveryWindow) * 1000);
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::accepted(validUntil, true));

  CashDeliveryRecoveryAuthority recovery = authority();
  const RecoveryRow accepted = stored(row);
  const CashDeliveryRecoveryGrant grant = awaitTask(recovery.verifyRecorded(accepted));
  EXPECT_EQ(grant.authorizationNo(), QLatin1String(kRecoveryAuthorization));
  // The clock now reads 3500, which is 2500 after the grant's reading of 1000, so the recovery
  // time is the confirmation plus 2500 milliseconds. No wall clock enters into it.
  world.core->clock().advance(500);
  EXPECT_EQ(awaitTask(recovery.currentTime(accepted, grant)),
            FiscalInstant::utc((kRecoveryConfirmedAt + 2500) * 1000));
  awaitTask(recovery.observe(accepted));
  EXPECT_EQ(summary(row),
            QStringLiteral("accepted|held|3500|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
  // Observed from a stale read: the row moved on since.
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(recovery.observe(accepted)); }),
            QStringLiteral("PosStateError: Cash recovery authorization changed concurrently"));

  // The same reply again refreshes the elapsed time; another reply or number is refused.
  world.core->clock().advance(100);
  accept(row);
  EXPECT_EQ(summary(row),
            QStringLiteral("accepted|held|3600|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
  const QString before = world.rows();
  const QString differs = QStringLiteral("PosStateError: Original signed recovery reply differs");
  // First another signed reply under its own number, then the original reply under a foreign
  // number. Both parts must match what is stored, so both are refused and the row stays as it was.
  EXPECT_EQ(repositoryOutcome([&] { accept(row, "01JAQZ000000000000000RCVR2"); }), differs);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(authority().accept(row, envelope(row),
                                           QStringLiteral("01JAQZ000000000000000RCVR3"), keys()));
            }),
            differs);
  EXPECT_EQ(world.rows(), before);

  // One millisecond before the end of validity, then at it; after a restart.
  world.core->clock().advance(1000 + kRecoveryWindow - 1 - 3600);
  // The clock stood at 3600 and now reads 3600999. Validity ends at 1000 + 3600000 = 3601000, so
  // one millisecond is left; the next step reaches the end, which already counts as expired.
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::accepted(validUntil, true));
  world.core->clock().advance(1);
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::expired(validUntil));
  // The grant carries the boot count of its request, and the clock's boot is now another. The
  // status still answers with an expiry and the same end of validity, not with an error.
  world.core->clock().reboot(5000);
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::expired(validUntil));

  // The row goes in with its elapsed time still at 3600, although the clock had reached 3601000
  // before the reboot: asking for the status stores no observation. The release keeps the
  // authorization and frees the slot.
  awaitTask(authority().releaseKnown(stored(row)));
  EXPECT_EQ(summary(row),
            QStringLiteral("historical|free|3600|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::absent());
  // A historical row can still be verified: the signed reply and its keys stay readable after the
  // slot is free.
  EXPECT_EQ(awaitTask(authority().verifyRecorded(stored(row))).authorizationNo(),
            QLatin1String(kRecoveryAuthorization));
}

// The list fetched at acceptance is decoded as the prepared one was: a list the core double
// would verify against (it carries the reply's key) but that the service's key rules refuse
// leaves the request pending.
TEST_F(CashRecoveryAuthorityTest, AcceptDecodesTheFetchedKeysAsPrepareDoes) {
  using Keys = nlohmann::ordered_json;
  // Each case starts from a fresh valid list and changes one thing, so the refusal can be laid to
  // that change alone.
  const auto edited = [this](const TestFunction<void(Keys&)>& edit) {
    Keys list = recoveryKeys(world.scope, {"cash-recovery-1"});
    edit(list);
    return list;
  };
  const QString invalid = QStringLiteral("PosFormatError: Independent fiscal key scope invalid");
  const struct {
    const char* name;
    Keys list;
    QString expected;
  } cases[] = {
      {"a key of another origin",
       edited([](Keys& l) { l[0]["server_origin"] = "https://other.example"; }), invalid},
      {"a key of another environment", edited([](Keys& l) { l[0]["environment"] = "production"; }),
       invalid},
      {"the key twice", edited([](Keys& l) { l.push_back(l[0]); }), invalid},
      {"a key with a seventh member", edited([](Keys& l) { l[0]["note"] = "x"; }), invalid},
      {"a key whose dates are no texts", edited([](Keys& l) { l[0]["not_after_utc"] = 1; }),
       invalid},
      {"no key", Keys::array(),
       QStringLiteral("PosFormatError: Independent fiscal public policies out of bounds")},
      {"an object in place of the list", recoveryKeys(world.scope, {"cash-recovery-1"})[0],
       QStringLiteral("PosFormatError: Independent fiscal public policies unavailable")},
      // Last: it accepts the reply.
      {"the list with another key beside", recoveryKeys(world.scope, {"cash-recovery-1", "k2"}),
       QStringLiteral("ok")},
  };
  // One request serves all the cases, which works because a refused list leaves it pending for the
  // next.
  const RecoveryRow row = prepared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString before = world.rows();
    // Taken anew in each case, as the core double keeps counting across the whole loop.
    const std::size_t verified =
        world.core->callsOf(FiscalCoreOp::verifyCashDeliveryRecoveryGrant).size();
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(authority().accept(row, envelope(row),
                                             QString::fromLatin1(kRecoveryAuthorization), c.list));
              }),
              c.expected);
    if (c.expected != QLatin1String("ok")) {
      EXPECT_EQ(world.rows(), before);
      EXPECT_EQ(summary(row), QStringLiteral("pending|held|1000|-|-"));
      // Refused before the core saw the list.
      EXPECT_EQ(world.core->callsOf(FiscalCoreOp::verifyCashDeliveryRecoveryGrant).size(),
                verified + 1);
    }
  }
  // The clock was not moved in this test, so the accepted row still shows the 1000 of the request.
  EXPECT_EQ(summary(row),
            QStringLiteral("accepted|held|1000|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
}

// The recovery time is established from the grant's reading and the row's last observation on,
// for less than a day of monotonic time; the grant here is valid for two days, so the day is
// the bound that decides.
TEST_F(CashRecoveryAuthorityTest, TheRecoveryTimeHoldsFromTheLastObservationForLessThanADay) {
  // A day in milliseconds. A grant of the usual hour would run out long before it, and the day's
  // own limit could not be seen.
  constexpr qint64 kDay = 86400000;
  const RecoveryRow row = prepared();
  world.core->clock().advance(2000);
  awaitTask(authority().accept(row, envelope(row, kRecoveryAuthorization, 2 * kDay),
                               QString::fromLatin1(kRecoveryAuthorization), keys()));
  CashDeliveryRecoveryAuthority recovery = authority();
  const RecoveryRow accepted = stored(row);
  const CashDeliveryRecoveryGrant grant = awaitTask(recovery.verifyRecorded(accepted));
  // The table below is built on these two readings: 1000 for the grant and 3000 for the row, 2000
  // apart.
  ASSERT_EQ(grant.elapsedMillis(), 1000);
  ASSERT_EQ(accepted.lastElapsedMillis, 3000);

  struct Case {
    const char* name;
    qint64 lastElapsed;               // the row's last observation as passed in
    qint64 sinceGrant;                // the clock's elapsed time after the grant's reading
    std::optional<qint64> recovered;  // milliseconds after the confirmation; none: refused
  };
  // The row's observation and the grant's reading are separate lower bounds. With the observation
  // at 3000, a clock at 2999 is refused and 3000 gives 2000 after the confirmation. With it set to
  // 0, the grant's 1000 decides: 999 is refused, 1000 gives 0. At the top, 86399999 still holds
  // and 86400000 does not.
  const Case cases[] = {
      {"before the last observation", 3000, 1999, std::nullopt},
      {"at the last observation", 3000, 2000, 2000},
      {"before the grant's reading", 0, -1, std::nullopt},
      {"at the grant's reading", 0, 0, 0},
      {"a millisecond short of a day", 3000, kDay - 1, kDay - 1},
      {"a day", 3000, kDay, std::nullopt},
      {"a day and a millisecond", 3000, kDay + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the shared clock from wherever the case before left it. The first case wants 1000 +
    // 1999 = 2999 while the clock reads 3000, so the move is -1 and the clock steps back.
    const qint64 move =
        grant.elapsedMillis() + c.sinceGrant - world.core->clock().now().elapsedMillis;
    if (move >= 0) {
      world.core->clock().advance(move);
    } else {
      world.core->clock().stepBack(-move);
    }
    // Only the copy passed in is changed; the stored row keeps 3000. The bound is therefore taken
    // from the row the caller hands over.
    RecoveryRow asked = accepted;
    asked.lastElapsedMillis = c.lastElapsed;
    std::optional<FiscalInstant> at;
    const QString outcome =
        repositoryOutcome([&] { at = awaitTask(recovery.currentTime(asked, grant)); });
    if (c.recovered) {
      EXPECT_EQ(outcome, QStringLiteral("ok"));
      EXPECT_EQ(at, FiscalInstant::utc((kRecoveryConfirmedAt + *c.recovered) * 1000));
    } else {
      EXPECT_EQ(outcome, QStringLiteral("PosStateError: Cash recovery time cannot be established"));
    }
  }
}

// A denial is a known outcome, unlike a pending request, so it can be released. Until then it
// keeps the slot, and the supervisor sees the denial in place of a new request.
TEST_F(CashRecoveryAuthorityTest, ADenialHoldsTheSlotUntilReleased) {
  const RecoveryRow row = prepared();
  awaitTask(authority().deny(row, QStringLiteral("CASH_RECOVERY_DENIED")));
  EXPECT_EQ(summary(row), QStringLiteral("denied|held|1000|-|CASH_RECOVERY_DENIED"));
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::ofRequest(QStringLiteral("denied")));
  EXPECT_EQ(repositoryOutcome([&] { accept(row); }),
            QStringLiteral("PosStateError: Original recovery exchange no longer active"));
  // The copy passed in still says pending, yet the release goes through: what counts is the status
  // stored now. The denial code stays on the row as its history.
  awaitTask(authority().releaseKnown(row));
  EXPECT_EQ(summary(row), QStringLiteral("denied|free|1000|-|CASH_RECOVERY_DENIED"));
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::absent());
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(authority().deny(row, QStringLiteral("X"))); }),
            QStringLiteral("PosStateError: Current recovery request changed"));
  // With the slot free, prepare makes a request with a new nonce and so a new command key; the
  // denied row is not taken up again.
  EXPECT_NE(prepared().commandKey, row.commandKey);
}

// Whether a reply is usable depends on the monotonic time since its request. A late one is still
// stored with its authorization number, but it goes straight to history and gives up the slot.
TEST_F(CashRecoveryAuthorityTest, AReplyAfterTheValidityWindowIsKeptAsHistory) {
  const RecoveryRow late = prepared();
  world.core->clock().advance(kRecoveryWindow);
  accept(late);
  // The clock reads 3601000, exactly the end of validity, which is already too late. The row keeps
  // the 1000 of its request, since no recovery observation begins.
  EXPECT_EQ(summary(late),
            QStringLiteral("historical|free|1000|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
  EXPECT_EQ(status(), CashDeliveryRecoveryStatus::absent());

  const RecoveryRow inTime = prepared();
  EXPECT_NE(inTime.commandKey, late.commandKey);
  // The second request was taken at 3601000, so its last valid millisecond is 7200999, which is
  // 1000 + 2 * 3600000 - 1. The reply arrives then, and the row stores that reading.
  world.core->clock().advance(kRecoveryWindow - 1);
  accept(inTime, "01JAQZ000000000000000RCVR2");
  EXPECT_EQ(summary(inTime), QStringLiteral("accepted|held|%1|01JAQZ000000000000000RCVR2|-")
                                 .arg(1000 + 2 * kRecoveryWindow - 1));
}

// Stored texts are compared with their canonical form byte for byte, so JSON with the same meaning
// in another spelling counts as changed. Refusing matters for prepare above all: replacing the row
// would lose a request whose outcome is still unknown.
TEST_F(CashRecoveryAuthorityTest, ADamagedRowIsRefusedNeverReplaced) {
  const RecoveryRow row = prepared();
  // The same request with its keys out of order.
  nlohmann::ordered_json reordered = nlohmann::ordered_json::object();
  // The values are copied unchanged in reverse order of their names; ordered_json keeps the order
  // of insertion, so the dump differs from the canonical text in order alone.
  const nlohmann::ordered_json request = readFiscalJson(row.requestJson);
  for (const char* key :
       {"staff_no", "scope", "request_nonce", "purpose", "elapsed_millis", "boot_count"}) {
    reordered[key] = request.at(key);
  }
  world.sql(QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET request_json = ?"),
            {QString::fromStdString(reordered.dump())});
  const QString before = world.rows();
  const QString changed = QStringLiteral("PosStateError: Original cash recovery exchange changed");
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(authority().active()); }), changed);
  EXPECT_EQ(repositoryOutcome([&] { status(); }), changed);
  EXPECT_EQ(repositoryOutcome([&] { prepared(); }), changed);
  EXPECT_EQ(world.rows(), before);

  // An accepted row whose kept keys are no longer in canonical form.
  world.sql(QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET request_json = ?"),
            {row.requestJson});
  // The request has its own bytes back, so this acceptance goes through and the next damage is the
  // only one left on the row.
  accept(row);
  // One leading blank still parses to the same list, but the text is no longer the canonical one.
  world.sql(
      QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET "
                     "trusted_keys_json = ' ' || trusted_keys_json"));
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(authority().verifyRecorded(stored(row))); }),
            QStringLiteral("PosStateError: Original recovery trust changed"));
  // The status of an accepted row verifies the recorded grant first, so it meets the same refusal
  // and does not report a validity it could not check.
  EXPECT_EQ(repositoryOutcome([&] { status(); }),
            QStringLiteral("PosStateError: Original recovery trust changed"));
}

// The Android core and clock get no channel here and refuse. The refusal must reach the caller
// under its own type and must not leave a half-made row, turn into a denial or read as an expiry.
TEST_F(CashRecoveryAuthorityTest, OnThisDesktopBuildNothingIsPreparedOrAccepted) {
  const auto desktopCore = std::make_shared<AndroidFiscalCoreService>(nullptr);
  const auto desktopClock = std::make_shared<AndroidFiscalClock>(nullptr);
  const QString empty = world.rows();
  EXPECT_EQ(repositoryOutcome(
                [&] { awaitTask(authority(nullptr, desktopCore, desktopClock).prepare(keys())); }),
            QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."));
  EXPECT_EQ(world.rows(), empty);

  const RecoveryRow row = prepared();
  const QString before = world.rows();
  const QString verification =
      QStringLiteral("PosUnsupportedError: Cash recovery verification requires Android.");
  // Core and clock would both refuse, and the core's message is the one that comes out, so
  // verification precedes any use of the clock in accept. The request was made with the doubles,
  // since the desktop parts cannot make one.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(authority(nullptr, desktopCore, desktopClock)
                            .accept(row, envelope(row), QString::fromLatin1(kRecoveryAuthorization),
                                    keys()));
            }),
            verification);
  EXPECT_EQ(world.rows(), before);
  accept(row);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(authority(nullptr, desktopCore, desktopClock).verifyRecorded(stored(row)));
            }),
            verification);
  // The status asks the clock only after the grant verified: its refusal is no expiry.
  EXPECT_EQ(
      repositoryOutcome([&] { awaitTask(authority(nullptr, nullptr, desktopClock).status()); }),
      QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."));
}

// Both authorities have the same scope and staff number, hence the same slot, but separate
// connections to one file. A check inside one process cannot keep them apart; the database has to.
TEST_F(CashRecoveryAuthorityTest, TwoTerminalsPreparingAtOnceKeepOneActiveRequest) {
  const QString file =
      world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto second = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
  CashDeliveryRecoveryAuthority first = authority();
  CashDeliveryRecoveryAuthority other = authority(second);
  QString firstOutcome;
  QString secondOutcome;
  // QCoro tasks start when they are called, so both are under way before the first is awaited.
  // Awaiting the first before making the second would leave no race to test.
  QCoro::Task<void> a = recoveryRace(first.prepare(keys()), &firstOutcome);
  QCoro::Task<void> b = recoveryRace(other.prepare(keys()), &secondOutcome);
  awaitTask(std::move(a));
  awaitTask(std::move(b));
  second->close();
  EXPECT_EQ(firstOutcome, QStringLiteral("ok"));
  // Two ends are allowed for the second: it finds the first one's request and reuses it, or it
  // tries to insert its own and the unique slot refuses it. The count below must be 1 in either
  // case.
  EXPECT_TRUE(secondOutcome == QLatin1String("ok") || secondOutcome.contains(u"UNIQUE"))
      << secondOutcome.toStdString();
  EXPECT_EQ(world.text(QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM "
                                      "pos_cash_delivery_recovery_authorizations WHERE "
                                      "active_slot IS NOT NULL")),
            QStringLiteral("1"));
}

// The child: tells the parent where its file is, then prepares (its clock stops in the reading) or
// prepares with the clock double and accepts (its core stops in the first verification).
TEST_F(CashRecoveryAuthorityTest, DISABLED_ChildPreparesOrAcceptsUntilKilled) {
  const QString file =
      world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  // Reported before the step begins, because the process is killed inside it and could not tell
  // afterwards.
  reportFiscalKillFile(file);
  if (qgetenv(kRecoveryKillStep) == "prepare") {
    awaitTask(authority(nullptr, nullptr, std::make_shared<RecoveryClockStoppedAtRead>())
                  .prepare(keys()));
  } else {
    // Preparing uses the doubles and completes, so the request is in the file before accept starts
    // and its core stops.
    const RecoveryRow row = prepared();
    awaitTask(authority(nullptr, std::make_shared<RecoveryCoreStoppedAtVerify>())
                  .accept(row, envelope(row), QString::fromLatin1(kRecoveryAuthorization), keys()));
  }
  FAIL() << "the authority passed its kill point";
}

// The kill falls at a point where the step has asked for something outside the database. Prepare
// reads the clock before it inserts, so no row is left; accept verifies before it updates, so the
// pending row is left as it was.
TEST_F(CashRecoveryAuthorityTest, AKilledPrepareLeavesNothingAndAKilledAcceptItsPendingRequest) {
  const struct {
    const char* step;
    QByteArray point;
    QString rowsLeft;
  } cases[] = {
      {"prepare", "reading-clock", QStringLiteral("0")},
      {"accept", "verifying-reply", QStringLiteral("1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CrashChild child;
    ASSERT_TRUE(child.startSelf(
        QStringLiteral("CashRecoveryAuthorityTest.DISABLED_ChildPreparesOrAcceptsUntilKilled"),
        folder.path(), {{QString::fromLatin1(kRecoveryKillStep), QString::fromLatin1(c.step)}}));
    // The child must have reached its stopping point before the kill; killed earlier, it could
    // leave the same number of rows without having tested the step.
    ASSERT_TRUE(child.waitForOutput(c.point)) << child.diagnostics();
    const std::optional<QString> file = child.pointDetail(kFiscalKillPoint);
    ASSERT_TRUE(file.has_value()) << child.diagnostics();
    EXPECT_TRUE(child.kill());

    world.adopt(*file);
    EXPECT_EQ(world.text(QStringLiteral(
                  "SELECT CAST(COUNT(*) AS TEXT) FROM pos_cash_delivery_recovery_authorizations")),
              c.rowsLeft);
    // Nothing was stored, so there is no request to take up and the case ends here.
    if (c.rowsLeft == QLatin1String("0")) continue;
    // The request is found through its slot in the file alone; the process that made it is gone.
    // Its stored nonce and readings are enough to build the matching reply.
    const std::optional<RecoveryRow> pending = awaitTask(authority().active());
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(summary(*pending), QStringLiteral("pending|held|1000|-|-"));
    // Accepted twice on purpose: the second call meets a row that already holds this reply, and
    // must neither fail nor add another row.
    accept(*pending);
    accept(*pending);
    EXPECT_EQ(summary(*pending),
              QStringLiteral("accepted|held|1000|%1|-").arg(QLatin1String(kRecoveryAuthorization)));
    // SQLite allows a plain column beside COUNT; with one row it is that row's value. The expected
    // text is thus "1:" and the exact envelope, which shows at once that there is a single row and
    // that the reply was kept unchanged.
    EXPECT_EQ(world.text(QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) || ':' || envelope FROM "
                                        "pos_cash_delivery_recovery_authorizations")),
              QStringLiteral("1:") + envelope(*pending));
  }
}

}  // namespace
}  // namespace pos::test
