// Offline protocol admission over a real database file: a grant installed through the journal's
// accept of the request that asked for its protocols, admitted in production under a reviewed
// implementation built here; the command run between two identical admissions, its writes undone
// when they differ; the probe answering false only for refusals; the desktop build stopping at
// its first core call.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Each test builds an installation whose grant was registered while the journal accepted its
// request, then asks for one protocol tag and compares the outcome text, either "ok" or the
// error's type and message. The command under admission inserts a queue row and raises a counter
// in memory. A rollback removes the row but not the count, so the two together tell a command that
// never ran from one that ran and was undone. Texts expected by several tests are kept as
// constants here.
const QString kNoGraph =
    QStringLiteral("PosStateError: Original grant has no exact finite offline graph");
const QString kConfirmationRequired =
    QStringLiteral("PosStateError: Current accepted original protocol confirmation required");
const QString kChangedDuringCommand =
    QStringLiteral("PosStateError: Original offline protocol authority changed during command");
const QString kKnownRejection =
    QStringLiteral("PosStateError: Known server rejection blocks new offline fiscal issuance");
// This tag belongs to the current protocol set and needs "payment.refund", so the default setup
// admits it and a test has to change something to have it refused.
const QString kCashRefund = QString(kOfflineCashRefundV2);

// The caller's consistency check of a composite.
QCoro::Task<void> admissionCheckHolds(bool holds) {
  // Inside a coroutine the exception is stored in the task and comes out where the task is
  // awaited, so a failing check surfaces at the await and not at the call that made the task.
  if (!holds) throw PosStateError(QStringLiteral("Caller state changed"));
  co_return;
}

// The employee's active request denied inside the caller's transaction.
QCoro::Task<void> denyActiveRequest(SqlFiscalAuthorizationJournal& journal, LocalFiscalScope scope,
                                    PosTransaction& transaction) {
  // Both journal calls get the caller's transaction. The denial is therefore visible to later
  // reads on that handle and disappears if the caller's transaction is rolled back.
  auto reading = journal.active(scope, QStringLiteral("S001"), &transaction);
  const std::optional<POSFiscalAuthorizationRequest> row = co_await reading;
  // The row is dereferenced without a test, so S001 must have an active request when this is
  // called. A freshly built AdmissionWorld leaves an accepted one.
  auto denying =
      journal.deny(*row, QStringLiteral("FISCAL_DENIED"), journalSessionHolds(), &transaction);
  co_await denying;
}

// How the world's grant and journal are made.
struct AdmissionSetup {
  // Only the text "production" makes the constructor attach a consumer implementation; with "test"
  // the option stays unset and admission has to work without it.
  const char* environment = "production";
  // The grant's protocols and those its request asked for.
  std::optional<FiscalOfflineProtocolSupport> protocols = FiscalOfflineProtocolSupport::current();
  // The request's, when it asked for others than the grant carries.
  std::optional<FiscalOfflineProtocolSupport> requested;
  // Emptying this list leaves the protocols in place but refuses the rounding tag, which needs
  // issuance authority as well as its business permission.
  std::vector<std::string> capabilities = {"issue"};
  // The protocols the reviewed native release declares.
  FiscalOfflineProtocolSupport implementation = FiscalOfflineProtocolSupport::current();
  // The keys kept with the request; none: the world's.
  std::optional<Json> requestKeys;
  // These cover the permissions of all six tags in the permission test. "order.create" is required
  // by none of them, so that test can keep it as a constant entry.
  Json businessCapabilities = Json::array(
      {"order.create", "order.fulfill", "order.void_item", "payment.create", "payment.refund"});
};

// The installation of a grant with offline protocols, installed inside the journal's accept of
// its request: the road of the authorization coordinator.
class AdmissionWorld {
 public:
  // The order matters: scope and grant facts are settled first, because the repository, the
  // request, the envelope and the registration are all built from them. The request then goes
  // through prepare, retainOriginal and accept, each step using the row the previous one returned.
  // Afterwards S001 has an accepted request and the grant is registered in the same database.
  explicit AdmissionWorld(const AdmissionSetup& setup = {}) {
    // The scope goes through JSON so that only its environment changes. The grant below is made
    // from the same JSON, which keeps the installation and the grant in agreement.
    Json scope = world.scope.toJson();
    scope["environment"] = setup.environment;
    world.scope = LocalFiscalScope::fromJson(scope);
    world.facts = registrableGrant(fiscalTestGrantFor(scope, "S001", kRepositoryNonce, 1, 1000));
    world.facts.businessCapabilities = setup.businessCapabilities;
    world.facts.capabilities = setup.capabilities;
    if (setup.protocols) world.facts.offlineProtocols = setup.protocols->toJson();

    SqlLocalFiscalRepositoryOptions options;
    options.core = world.core;
    // This shared_ptr points at the clock but shares ownership of the core that contains it. The
    // core stays alive as long as the clock is used, and the clock is never deleted on its own.
    options.clock = std::shared_ptr<FiscalClock>(world.core, &world.core->clock());
    options.handover = world.handover;
    // Wrapping both sides in QLatin1String compares the characters; comparing the bare pointers
    // would compare addresses.
    if (QLatin1String(setup.environment) == QLatin1String("production")) {
      // The same version and the same release digest go into the identity and into the build
      // settings, so the two descriptions of the release match.
      const QString version = QString(kFiscalImplementationVersions[0]);
      options.consumerImplementation = FiscalConsumerImplementation::forProduction(
          FiscalConsumerIdentity(version, setup.implementation, fiscalDoubleReleaseDigest(), true,
                                 false, QStringLiteral("release")),
          FiscalConsumerBuildSettings{fiscalDoubleReleaseDigest(), version});
    }
    repository = world.make(options);

    JournalRequestParts parts;
    // The request asks for what the grant carries unless the setup names something else. With the
    // current set in the grant and all six in the request, construction still succeeds and
    // admission later reports that request and signed protocols differ.
    parts.offlineProtocols = setup.requested ? setup.requested : setup.protocols;
    // The business protocol goes with offline protocols: a setup without them leaves both fields
    // of the request empty.
    if (parts.offlineProtocols) parts.businessProtocol = QString(kOriginalFiscalReplacementsV1);
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    // The keys given here stay with the request. A set without the signing key does not stop the
    // construction; the grant is rejected only when admission is asked for.
    const POSFiscalAuthorizationRequest prepared =
        awaitTask(journal.prepare(journalRequestOf(world.facts, parts),
                                  setup.requestKeys.value_or(world.keys), journalSessionHolds()));
    const POSFiscalAuthorizationRequest retained = awaitTask(journal.retainOriginal(
        prepared, world.envelope(), authorizationNo(), journalSessionHolds(), std::nullopt));
    // The raw pointer is enough because the repository member owns the object and the accept below
    // is awaited before the constructor returns. The facts are copied into the closure.
    SqlLocalFiscalRepository* installer = repository.get();
    const FiscalTestGrant facts = world.facts;
    // Registering through the transaction handed in by accept ties the grant and the acceptance
    // together: they are committed as one or not at all.
    FiscalGrantInstall install = [installer, facts](PosTransaction& transaction) {
      return installer->registration().registerGrant(
          QString::fromStdString(fiscalTestGrantEnvelope(facts)), expectationOf(facts),
          &transaction);
    };
    awaitTask(journal.accept(retained, world.envelope(), authorizationNo(), install,
                             journalSessionHolds()));
  }

  QString authorizationNo() const {
    return QString::fromStdString(world.facts.authorization.authorizationNo);
  }
  // value() throws std::bad_optional_access when the journal has no active row, so call this only
  // while S001 has one. A denied request still counts as active for this read.
  POSFiscalAuthorizationRequest activeRow() {
    SqlFiscalAuthorizationJournal journal = journalOf(world);
    return awaitTask(journal.active(world.scope, QStringLiteral("S001"))).value();
  }

  // A command that writes one row through its handle and answers 42.
  std::function<QCoro::Task<int>(PosTransaction&)> writingCommand(
      std::function<QCoro::Task<void>(PosTransaction&)> during = {}) {
    // The closure keeps a pointer to this world and its own copy of the extra step, so the world
    // must outlive the command.
    return
        [this, during](PosTransaction& transaction) { return admittedWrite(transaction, during); };
  }
  // The extra step is taken by value because a coroutine copies its parameters into its frame; a
  // reference could dangle once the task is suspended. The transaction is a reference and must
  // stay open until the task ends.
  QCoro::Task<int> admittedWrite(PosTransaction& transaction,
                                 std::function<QCoro::Task<void>(PosTransaction&)> during) {
    // Counted before the write and kept outside the database, so a command that was undone still
    // shows here.
    ++commands;
    std::function<void(PosSqlConnection&)> writing = [](PosSqlConnection& c) {
      // The key takes its number from the count of all queue rows: in an empty table the first
      // write gets admitted-write-0 and the second admitted-write-1. Repeated writes thus do not
      // share a key.
      c.execute(QStringLiteral(
          "INSERT INTO pos_local_queue_items (queue_type, dedupe_key, available_at, created_at, "
          "updated_at) VALUES ('admitted_write', 'admitted-write-' || (SELECT COUNT(*) FROM "
          "pos_local_queue_items), 1, 1, 1)"));
    };
    auto inserting = transaction.run(std::move(writing));
    co_await inserting;
    // The step runs after the insert and in the same transaction, which places its changes between
    // the admission before the command and the one after it. An empty function is skipped.
    if (during) {
      auto acting = during(transaction);
      co_await acting;
    }
    co_return 42;
  }
  QString writes() {
    return world.text(QStringLiteral(
        "SELECT COUNT(*) || '' FROM pos_local_queue_items WHERE queue_type = 'admitted_write'"));
  }

  // The inner check on 42 is reached only when admission succeeds, and it shows that the command's
  // own result is passed through. A refusal leaves the lambda as an exception and becomes the
  // returned text.
  QString admit(const QString& tag) {
    return repositoryOutcome([&] {
      EXPECT_EQ(awaitTask(repository->offlineAdmission().withOfflineProtocolAdmission(
                    world.scope, tag, writingCommand())),
                42);
    });
  }
  bool has(const QString& tag) {
    return awaitTask(repository->offlineAdmission().hasOfflineProtocolAdmission(world.scope, tag));
  }

  FiscalRepositoryWorld world;
  // Declared after the world so that it is destroyed before it: members go in reverse order, and
  // the repository works on the world's database.
  std::unique_ptr<SqlLocalFiscalRepository> repository;
  int commands = 0;
};

TEST(LocalFiscalOfflineProtocolAdmission, AdmitsTheProductionRoadAndRunsTheCommandOnce) {
  AdmissionWorld admitted;
  // The rest of the test means something only if the request really was accepted, so a failure
  // here ends it.
  ASSERT_EQ(admitted.activeRow().status, QStringLiteral("accepted"));
  EXPECT_EQ(admitted.admit(kCashRefund), QStringLiteral("ok"));
  EXPECT_EQ(admitted.commands, 1);
  EXPECT_EQ(admitted.writes(), QStringLiteral("1"));
  for (const QLatin1String tag : kFiscalCurrentOfflineProtocols) {
    SCOPED_TRACE(tag.data());
    EXPECT_TRUE(admitted.has(QString(tag)));
  }
  // Protocols the grant does not list.
  EXPECT_EQ(admitted.admit(QString(kOfflinePrepaidConsumptionAdjustmentV2)),
            QStringLiteral("PosStateError: Native fiscal implementation lacks the exact purpose"));
  // Still the one row of the first admission: the refused tag added nothing, and neither did the
  // probes in the loop.
  EXPECT_EQ(admitted.writes(), QStringLiteral("1"));
}

TEST(LocalFiscalOfflineProtocolAdmission, RequiresThePermissionsOfEachProtocol) {
  struct Case {
    QLatin1String tag;
    std::vector<const char*> permissions;
  };
  const Case cases[] = {
      {kOfflineCashPrepaymentV1, {"payment.create"}},
      {kOfflineCashPrepaymentRefundV1, {"payment.refund"}},
      {kOfflineCashRefundV2, {"payment.refund"}},
      {kOfflineCashFinalPrepaymentV1, {"order.fulfill"}},
      {kOfflinePrepaymentRoundingV1, {"order.fulfill"}},
      {kOfflinePrepaidConsumptionAdjustmentV2, {"order.void_item", "payment.refund"}},
  };
  for (const Case& c : cases) {
    // The grant carries exactly the tag's permissions, then each of them missing.
    for (std::size_t missing = 0; missing <= c.permissions.size(); ++missing) {
      SCOPED_TRACE(std::string(c.tag.data()) + " without permission " + std::to_string(missing));
      AdmissionSetup setup;
      // Grant and implementation both list all six protocols, which leaves the business permission
      // as the only thing that can refuse.
      setup.protocols = FiscalOfflineProtocolSupport::withPrepaymentRounding();
      setup.implementation = FiscalOfflineProtocolSupport::withPrepaymentRounding();
      setup.businessCapabilities = Json::array({"order.create"});
      // The index "missing" runs one past the end, and that last round leaves nothing out. For the
      // adjustment tag, round 0 carries only "payment.refund", round 1 only "order.void_item", and
      // round 2 both, which is the round that must be admitted.
      for (std::size_t i = 0; i < c.permissions.size(); ++i) {
        if (i != missing) setup.businessCapabilities.push_back(c.permissions[i]);
      }
      AdmissionWorld admitted(setup);
      EXPECT_EQ(
          admitted.admit(QString(c.tag)),
          missing == c.permissions.size()
              ? QStringLiteral("ok")
              : QStringLiteral("PosStateError: Signed offline business permission is missing"));
    }
  }
}

TEST(LocalFiscalOfflineProtocolAdmission, RefusesAnUnknownTagBeforeAnythingIsRead) {
  AdmissionWorld admitted;
  // Both baselines are taken after construction, so that whatever the installation used is not
  // counted. Unchanged numbers at the end show that the tag is refused before the core is called
  // or the clock is read.
  const std::size_t calls = admitted.world.core->calls().size();
  const int reads = admitted.world.core->clock().reads();
  const QString unknown = QStringLiteral("offline-original-cash-refund.v3");
  EXPECT_EQ(admitted.admit(unknown),
            QStringLiteral("PosFormatError: Unknown finite offline protocol"));
  // The probe answers false to this format error too, where the admission throws it.
  EXPECT_FALSE(admitted.has(unknown));
  EXPECT_EQ(admitted.world.core->calls().size(), calls);
  EXPECT_EQ(admitted.world.core->clock().reads(), reads);
  EXPECT_EQ(admitted.commands, 0);
}

TEST(LocalFiscalOfflineProtocolAdmission, RefusesEveryTagUnderATestGrantWithoutProtocols) {
  AdmissionSetup setup;
  setup.environment = "test";
  // Clears the protocols of the grant and, since no others are requested, those of the request.
  setup.protocols.reset();
  AdmissionWorld admitted(setup);
  for (const QLatin1String tag : kFiscalAllOfflineProtocols) {
    SCOPED_TRACE(tag.data());
    EXPECT_EQ(admitted.admit(QString(tag)), kNoGraph);
    EXPECT_FALSE(admitted.has(QString(tag)));
  }
  EXPECT_EQ(admitted.commands, 0);

  // The composite without the adjustment flag runs its command directly there, with the
  // caller's handle (none) and without its check.
  int checks = 0;
  // A non-null marker that is never dereferenced. Finding nullptr afterwards proves that the
  // command was handed a null handle, and not merely that the variable was never touched.
  PosTransaction* handed = reinterpret_cast<PosTransaction*>(1);
  AdmissionWorld* world = &admitted;
  // This lambda is itself a coroutine, and its captures live in the closure object, not in the
  // coroutine frame. It is therefore a named local that outlives both awaits below.
  auto command = [&handed, world](PosTransaction* transaction) -> QCoro::Task<int> {
    handed = transaction;
    ++world->commands;
    co_return 7;
  };
  LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck check = [&checks](PosTransaction&) {
    ++checks;
    return admissionCheckHolds(true);
  };
  EXPECT_EQ(awaitTask(admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentRefund(
                admitted.world.scope, command, false, check)),
            7);
  EXPECT_EQ(handed, nullptr);
  EXPECT_EQ(checks, 0);
  // With the flag it is admitted, and refused for want of the protocol graph.
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentRefund(
            admitted.world.scope, command, true, check));
      }),
      kNoGraph);
  // The caller's check ran once before the refusal. The command did not run again: its count of 1
  // comes from the direct run above.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(admitted.commands, 1);
}

// Each case builds its world, applies one change to it and then asks for admission. The probe must
// agree with the admission in every case, and a write may remain only where the outcome is "ok".
TEST(LocalFiscalOfflineProtocolAdmission, RefusesWhatTheJournalOrTheGrantNoLongerConfirm) {
  struct Case {
    const char* name;
    AdmissionSetup setup;
    TestFunction<void(AdmissionWorld&)> before;
    QString tag;
    QString outcome;
  };
  const auto none = [](AdmissionWorld&) {};
  AdmissionSetup testSetup;
  testSetup.environment = "test";
  AdmissionSetup allSix;
  allSix.protocols = FiscalOfflineProtocolSupport::withPrepaymentRounding();
  allSix.implementation = FiscalOfflineProtocolSupport::withPrepaymentRounding();
  AdmissionSetup allSixWithoutIssue = allSix;
  allSixWithoutIssue.capabilities = {};
  AdmissionSetup otherRequest;
  otherRequest.requested = FiscalOfflineProtocolSupport::withPrepaymentRounding();
  AdmissionSetup unsignedKeys;
  unsignedKeys.requestKeys = fiscalTestTrustedKeys({"fiscal-authorization-9"});
  // This grant lists the very tag that is asked for and is still refused: in production one
  // protocol out of the set does not form the graph that admission looks for.
  AdmissionSetup incompleteGraph;
  incompleteGraph.protocols = FiscalOfflineProtocolSupport::fromJson(
      Json{{"version", 1}, {"protocols", {kCashRefund.toStdString()}}});
  const Case cases[] = {
      {"the test environment with protocols", testSetup, none, kCashRefund, QStringLiteral("ok")},
      {"all six protocols, rounding", allSix, none, QString(kOfflinePrepaymentRoundingV1),
       QStringLiteral("ok")},
      {"rounding without issuance", allSixWithoutIssue, none, QString(kOfflinePrepaymentRoundingV1),
       QStringLiteral("PosStateError: Tax-only rounding requires actual issuance authority")},
      {"an incomplete graph in production", incompleteGraph, none, kCashRefund, kNoGraph},
      {"a request that asked for other protocols", otherRequest, none, kCashRefund,
       QStringLiteral("PosStateError: Original request and signed protocols differ")},
      {"keys kept without the signing key", unsignedKeys, none, kCashRefund,
       QStringLiteral("PosStateError: Offline fiscal grant rejected")},
      {"a pending request after the accepted one",
       {},
       [](AdmissionWorld& w) {
         SqlFiscalAuthorizationJournal journal = journalOf(w.world);
         // The accepted request is released first, then a new one is prepared with another nonce
         // and never accepted. The grant from the first request is still stored, but the newest
         // request does not confirm it.
         awaitTask(
             journal.releaseKnown(w.world.scope, QStringLiteral("S001"), journalSessionHolds()));
         FiscalTestGrant next = w.world.facts;
         next.nonce = repeated("3c", 32);
         JournalRequestParts parts{std::nullopt, QString(kOriginalFiscalReplacementsV1),
                                   FiscalOfflineProtocolSupport::current(), std::nullopt};
         awaitTask(
             journal.prepare(journalRequestOf(next, parts), w.world.keys, journalSessionHolds()));
       },
       kCashRefund,
       kConfirmationRequired},
      {"a released request",
       {},
       [](AdmissionWorld& w) {
         awaitTask(journalOf(w.world).releaseKnown(w.world.scope, QStringLiteral("S001"),
                                                   journalSessionHolds()));
       },
       kCashRefund,
       kConfirmationRequired},
      {"an accepted request kept for history since",
       {},
       [](AdmissionWorld& w) {
         // Accepting the active row again with an empty install registers nothing. The stored
         // grant is untouched, yet admission no longer finds a current confirmation for it.
         awaitTask(journalOf(w.world).accept(w.activeRow(), w.world.envelope(), w.authorizationNo(),
                                             {}, journalSessionHolds()));
       },
       kCashRefund,
       kConfirmationRequired},
      // The stored grant's own check refuses a denied newest request first.
      {"a denied request",
       {},
       [](AdmissionWorld& w) {
         awaitTask(journalOf(w.world).deny(w.activeRow(), QStringLiteral("FISCAL_DENIED"),
                                           journalSessionHolds()));
       },
       kCashRefund,
       kKnownRejection},
      {"a request row altered in the file",
       {},
       [](AdmissionWorld& w) {
         // A trailing blank leaves the JSON value the same, so the refusal shows that the stored
         // text itself is compared.
         w.world.sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET request_json "
                            "= request_json || ' '"));
       },
       kCashRefund,
       QStringLiteral("PosStateError: Original fiscal request evidence changed")},
      {"another employee signed in",
       {},
       [](AdmissionWorld& w) { w.world.staffReader = [] { return QStringLiteral("S002"); }; },
       kCashRefund,
       QStringLiteral("PosStateError: Current fiscal employee or session changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionWorld admitted(c.setup);
    c.before(admitted);
    EXPECT_EQ(admitted.admit(c.tag), c.outcome);
    // Asked after the admission on the same world; the probe must not add a row, or the count
    // checked next would be wrong.
    EXPECT_EQ(admitted.has(c.tag), c.outcome == QLatin1String("ok"));
    EXPECT_EQ(admitted.writes(),
              c.outcome == QLatin1String("ok") ? QStringLiteral("1") : QStringLiteral("0"));
  }
}

TEST(LocalFiscalOfflineProtocolAdmission, UndoesTheCommandWhenTheAuthorityChangesWhileItRuns) {
  // Lets accept run its install step without registering anything, so the stored grant stays as it
  // was.
  const auto installNothing = [](PosTransaction&) -> QCoro::Task<void> { co_return; };
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(AdmissionWorld&, PosTransaction&)> during;
    QString outcome;
  };
  const Case cases[] = {
      {"nothing changes", [](AdmissionWorld&, PosTransaction&) -> QCoro::Task<void> { co_return; },
       QStringLiteral("ok")},
      {"a deny and the same grant accepted again",
       [installNothing](AdmissionWorld& w, PosTransaction& t) -> QCoro::Task<void> {
         SqlFiscalAuthorizationJournal journal = journalOf(w.world);
         auto denying = denyActiveRequest(journal, w.world.scope, t);
         co_await denying;
         // The denial changed the row, so it is read again on the same handle, and accept gets the
         // request as it now stands.
         auto rereading = journal.active(w.world.scope, QStringLiteral("S001"), &t);
         const std::optional<POSFiscalAuthorizationRequest> denied = co_await rereading;
         // The request ends as accepted with the same envelope, just as it began. Admission must
         // still refuse, so comparing the status alone before and after the command would not be
         // enough.
         auto accepting = journal.accept(*denied, w.world.envelope(), w.authorizationNo(),
                                         installNothing, journalSessionHolds(), &t);
         co_await accepting;
       },
       kChangedDuringCommand},
      {"a deny",
       [](AdmissionWorld& w, PosTransaction& t) -> QCoro::Task<void> {
         SqlFiscalAuthorizationJournal journal = journalOf(w.world);
         auto denying = denyActiveRequest(journal, w.world.scope, t);
         co_await denying;
       },
       kKnownRejection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionWorld admitted;
    // Taken before the command, to compare the journal row afterwards with its earlier status and
    // revision.
    const QString revision = admitted.world.text(QStringLiteral(
        "SELECT status || ' ' || decision_revision FROM pos_fiscal_authorization_requests"));
    AdmissionWorld* world = &admitted;
    // This closure only forwards the call. The coroutine lambdas, with their captures, live in the
    // cases array, which outlasts the await.
    std::function<QCoro::Task<void>(PosTransaction&)> during = [world, &c](PosTransaction& t) {
      return c.during(*world, t);
    };
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(admitted.repository->offlineAdmission().withOfflineProtocolAdmission(
                    admitted.world.scope, kCashRefund, admitted.writingCommand(during)));
              }),
              c.outcome);
    // The command ran once in the refused cases too: the change is noticed only after it, by the
    // second admission.
    EXPECT_EQ(admitted.commands, 1);
    // Nothing of the command stays, its journal writes included.
    const bool ok = c.outcome == QLatin1String("ok");
    EXPECT_EQ(admitted.writes(), ok ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_EQ(admitted.world.text(QStringLiteral("SELECT status || ' ' || decision_revision FROM "
                                                 "pos_fiscal_authorization_requests")),
              revision);
  }
}

TEST(LocalFiscalOfflineProtocolAdmission, RunsTheProductionCompositesBetweenTheirChecks) {
  int checks = 0;
  LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck check = [&checks](PosTransaction&) {
    ++checks;
    return admissionCheckHolds(true);
  };
  AdmissionWorld admitted;
  AdmissionWorld* world = &admitted;
  // The handle can be dereferenced because a production grant runs the command in a transaction
  // even when the adjustment flag is false. Under the test grant without protocols the same call
  // hands over null.
  auto command = [world](PosTransaction* transaction) {
    return world->admittedWrite(*transaction, {});
  };
  EXPECT_EQ(awaitTask(admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentRefund(
                admitted.world.scope, command, false, check)),
            42);
  // One check comes before the command and one after it.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(admitted.writes(), QStringLiteral("1"));
  // The application needs "order.void_item", which this grant carries; with the adjustment
  // protocol flag the native release must declare it.
  EXPECT_EQ(
      awaitTask(admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentApplication(
          admitted.world.scope, command, false, check)),
      42);
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(
            admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentPreparation(
                admitted.world.scope, command, true, check));
      }),
      QStringLiteral("PosStateError: Native fiscal implementation lacks the exact purpose"));
  // Two rows, one from the refund and one from the application; the refused preparation wrote
  // none.
  EXPECT_EQ(admitted.writes(), QStringLiteral("2"));

  // The caller's check failing after the command undoes it.
  int asks = 0;
  LocalFiscalOfflineProtocolAdmission::FiscalCompositeCheck failingLater =
      [&asks](PosTransaction&) {
        // The first call makes asks 1 and holds; the second makes it 2 and fails. The failure thus
        // falls after the command has written its row.
        const bool holds = ++asks < 2;
        return admissionCheckHolds(holds);
      };
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(admitted.repository->offlineAdmission().withProductionPrepaidAdjustmentRefund(
            admitted.world.scope, command, false, failingLater));
      }),
      QStringLiteral("PosStateError: Caller state changed"));
  // The third row was written and then rolled back, so the count stays at the two from before.
  EXPECT_EQ(admitted.writes(), QStringLiteral("2"));
}

TEST(LocalFiscalOfflineProtocolAdmission, AProbeInsideTheCallersTransactionUndoesOnlyItself) {
  AdmissionSetup setup;
  setup.environment = "test";
  setup.protocols.reset();
  AdmissionWorld admitted(setup);
  // Starts as true so that false can only come from the probe.
  bool answer = true;
  auto caller = [&](PosTransaction& transaction) -> QCoro::Task<void> {
    // The caller's row is written before the probe, in the same transaction. If the refused probe
    // rolled back more than its own part, this row would be gone and the count would be 0.
    auto writing = admitted.admittedWrite(transaction, {});
    co_await writing;
    auto probing = admitted.repository->offlineAdmission().hasOfflineProtocolAdmission(
        admitted.world.scope, kCashRefund, &transaction);
    answer = co_await probing;
  };
  awaitTask(admitted.world.database->transaction(caller));
  EXPECT_FALSE(answer);
  EXPECT_EQ(admitted.writes(), QStringLiteral("1"));
}

TEST(LocalFiscalOfflineProtocolAdmissionDesktop, StopsAtTheGrantVerificationAndPassesItOn) {
  FiscalRepositoryWorld world;
  world.install();
  // The repository is made from the desktop channel's options, so verification of the installed
  // grant meets a core that cannot do it.
  DesktopFiscalChannel desktop;
  std::unique_ptr<SqlLocalFiscalRepository> repository = world.make(desktop.options());
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  int commands = 0;
  auto command = [&commands](PosTransaction&) -> QCoro::Task<void> {
    ++commands;
    co_return;
  };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->offlineAdmission().withOfflineProtocolAdmission(
                  world.scope, kCashRefund, command));
            }),
            unsupported);
  // An unsupported platform is not a refusal of the protocol. The probe therefore passes the error
  // on, because false would read as a decision that was never made.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->offlineAdmission().hasOfflineProtocolAdmission(world.scope,
                                                                                   kCashRefund));
            }),
            unsupported);
  // Neither the admission nor the probe got as far as the command, and nothing was sent over the
  // desktop channel.
  EXPECT_EQ(commands, 0);
  EXPECT_EQ(desktop.received(), 0);
}

}  // namespace
}  // namespace pos::test
