// The four steps of a change of issuer over a real database file and the identity double: what
// each records, what it refuses, and how an interrupted step resumes.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Progress = IssuerProgress;
using Method = FiscalIdentityMethod;

// Built once and shared by reference, so each case starts from the same documents. Its generation
// is the fixture's own value. Once the double has prepared the change, compare against
// preparedLink() instead.
const IssuerLink& stepsFirstChange() {
  static const IssuerLink link = issuerLink(rootRegistration(), issuerStep(1));
  return link;
}

// The first change as the double prepared it: its documents for the generation it made.
IssuerLink preparedLink(const LocalFiscalIssuerTransitionState& state) {
  // The generation is chosen by the native side during preparation, so documents built from
  // issuerStep(1) alone would differ from the recorded ones. Here the step takes the generation
  // out of the state before the link is derived from it. A state without a generation gives an
  // empty one, not a failure, so check generation() first where that matters.
  IssuerStep step = issuerStep(1);
  step.generation = state.generation().value_or(QString());
  return issuerLink(rootRegistration(), step);
}

// A terminal whose installation is confirmed and whose pairing is bound to the root.
struct StepsWorld : FiscalIdentityWorld {
  StepsWorld() {
    confirmRoot();
    bindRoot();
  }
  // Counts from the construction of the world, including calls the constructor causes.
  int callsOf(Method method) const { return static_cast<int>(native.callsOf(method).size()); }
  // Counts the whole queue table, not just transitions. The cases that expect 0 rows rely on the
  // constructor leaving this table empty.
  qint64 rows() { return count("pos_local_queue_items"); }
  LocalFiscalIssuerTransitionState prepareFirst() {
    return awaitTask(
        journal->prepare(worldPairing(), stepsFirstChange().transition(), alwaysCurrent()));
  }
  // The change recorded in `progress`, with the native identity in the phase that goes with it.
  LocalFiscalIssuerTransitionState keepFirst(Progress progress) {
    // Puts the row in place directly instead of running the journal's steps. That is why cases
    // starting here expect 0 prepares even though their change is already prepared.
    const IssuerLink& link = stepsFirstChange();
    record(link, progress);
    // A registered change still has a native identity that is only prepared, because confirm() is
    // the step that moves the native side on. For a merely recorded change the native side is left
    // as it was.
    if (progress == Progress::prepared || progress == Progress::registered) {
      keepNative(link, "prepared");
    } else if (progress == Progress::confirmed) {
      keepNative(link, "confirmed");
    }
    return onlyState();
  }
  // Returns text in both cases, so a lost binding shows up as a failed comparison with "none"
  // instead of a read of an empty optional.
  QString boundTo() {
    const std::optional<RegisteredFiscalScope> bound =
        awaitTask(identities->binding(worldPairing()));
    return bound ? bound->scope().scopeKey() : QStringLiteral("none");
  }
};

TEST(IssuerTransitionSteps, EachStepRecordsOnlyWhatTheChainAllows) {
  const IssuerLink& first = stepsFirstChange();
  const QString ok = QStringLiteral("no error");
  // Outcomes are compared as whole strings, exception type included, so the right text under
  // another exception type fails the case.
  const QString incomplete = QStringLiteral("PosStateError: ") + kFiscalHandoverIncompleteText;
  struct Case {
    const char* name;
    TestFunction<void(StepsWorld&)> run;
    QString outcome;
    // Expected state after the run: `rows` and `confirms` are totals for the case's world, while
    // `prepares` counts only calls made after construction.
    qint64 rows;
    int prepares;
    int confirms;
  };
  const Case cases[] = {
      {"prepare records the change and prepares it natively",
       [](StepsWorld& w) { w.prepareFirst(); }, ok, 1, 1, 0},
      {"prepare twice with the same context resumes the same row",
       [](StepsWorld& w) {
         // The second call must find the row of the first: same id, same payload, and still one
         // native prepare in total. A difference is thrown so that it reaches the outcome string
         // and fails the comparison with "no error".
         const auto once = w.prepareFirst();
         const auto again = w.prepareFirst();
         if (once.rowId() != again.rowId() || once.payload() != again.payload()) {
           throw PosStateError(QStringLiteral("another row"));
         }
       },
       ok, 1, 1, 0},
      {"another context for the same source",
       [](StepsWorld& w) {
         w.prepareFirst();
         // Steps 1 and 3 both start from the root registration, so they compete for the same
         // source. The one row and one prepare expected here belong to the first call; the second
         // adds neither.
         const IssuerLink other = issuerLink(rootRegistration(), issuerStep(3));
         awaitTask(w.journal->prepare(worldPairing(), other.transition(), alwaysCurrent()));
       },
       kIdentityRecovery, 1, 1, 0},
      {"prepare while another change is unconfirmed",
       [&](StepsWorld& w) {
         w.keepFirst(Progress::prepared);
         // The next change starts from the registration that the first one would lead to, but the
         // first is only prepared. The refusal comes before a second row or any native call.
         const IssuerLink next = issuerLink(first.registeredBound(), issuerStep(2));
         awaitTask(w.journal->prepare(worldPairing(), next.transition(), alwaysCurrent()));
       },
       kIdentityRecovery, 1, 0, 0},
      {"prepare from a registration that is not the head",
       [&](StepsWorld& w) {
         // Same follow-up change, now with nothing recorded: the head is still the root, so the
         // source of this change is not in the chain.
         const IssuerLink next = issuerLink(first.registeredBound(), issuerStep(2));
         awaitTask(w.journal->prepare(worldPairing(), next.transition(), alwaysCurrent()));
       },
       kIdentityRecovery, 0, 0, 0},
      {"prepare before the source handed over",
       [](StepsWorld& w) {
         // With the gate refusing, 0 rows and 0 prepares show that the handover is checked before
         // anything is written or asked natively.
         w.gate->refusal = QString::fromLatin1(kFiscalHandoverIncompleteText);
         w.prepareFirst();
       },
       incomplete, 0, 0, 0},
      {"prepare with an ended session",
       [&](StepsWorld& w) {
         // The session check has to fail before the first write, hence 0 rows as well as 0
         // prepares.
         awaitTask(w.journal->prepare(worldPairing(), first.transition(), currentFor(0)));
       },
       QStringLiteral("PosStateError: Fiscal issuer transition session changed"), 0, 0, 0},
      {"resume with a generation asks nothing natively",
       [](StepsWorld& w) {
         awaitTask(w.journal->resumePreparation(w.keepFirst(Progress::prepared), alwaysCurrent()));
       },
       ok, 1, 0, 0},
      {"retain without a generation",
       [&](StepsWorld& w) {
         awaitTask(w.journal->retainRegistration(w.keepFirst(Progress::recorded), first.bound,
                                                 alwaysCurrent()));
       },
       kIdentityRecovery, 1, 0, 0},
      {"retain an equal registration again, status and sequence changed",
       [&](StepsWorld& w) {
         const auto kept = w.keepFirst(Progress::registered);
         // Status and last record sequence may move on while the registration stays the same one.
         // Retaining it again succeeds and keeps the first payload, so the changed values are not
         // written.
         Json again = first.bound;
         again["status"] = "suspended";
         again["last_record_sequence"] = 12;
         const auto retained =
             awaitTask(w.journal->retainRegistration(kept, again, alwaysCurrent()));
         if (retained.payload() != kept.payload()) throw PosStateError(QStringLiteral("changed"));
       },
       ok, 1, 0, 0},
      {"retain a registration of another installation",
       [&](StepsWorld& w) {
         const auto kept = w.keepFirst(Progress::registered);
         Json other = first.bound;
         // Unlike status or sequence, the installation number identifies the registration, so
         // changing this one field is enough for a refusal.
         other["scope"]["installation_no"] = fiscalUtf8(ulidEnding("N9"));
         awaitTask(w.journal->retainRegistration(kept, other, alwaysCurrent()));
       },
       kIdentityRecovery, 1, 0, 0},
      {"confirm a confirmed change asks nothing natively",
       [](StepsWorld& w) {
         awaitTask(w.journal->confirm(w.keepFirst(Progress::confirmed), alwaysCurrent()));
       },
       ok, 1, 0, 0},
      {"confirm without a registration",
       [](StepsWorld& w) {
         awaitTask(w.journal->confirm(w.keepFirst(Progress::prepared), alwaysCurrent()));
       },
       kIdentityRecovery, 1, 0, 0},
      {"confirm whose chain then fails to resolve",
       [](StepsWorld& w) {
         // The native confirm call does go through, hence 1 confirm, but the history read answers
         // with an empty value. The row must then stay unconfirmed, which the loop below checks.
         const auto kept = w.keepFirst(Progress::registered);
         // The confirmed identity never reaches the native history.
         w.native.script(Method::readIssuerIdentityHistory,
                         FiscalIdentityScript::reply(EncodableValue()));
         awaitTask(w.journal->confirm(kept, alwaysCurrent()));
       },
       kIdentityRecovery, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case keeps rows, scripts and call counts from leaking into the next
    // one.
    StepsWorld world;
    // Taken after construction so that only prepares made by the case itself are counted.
    const int preparesBefore = world.callsOf(Method::prepareIssuerIdentity);
    // Exceptions become text here, so the row and call counts below are checked after refusals
    // too.
    EXPECT_EQ(identityOutcome([&] { c.run(world); }), c.outcome);
    EXPECT_EQ(world.rows(), c.rows);
    EXPECT_EQ(world.callsOf(Method::prepareIssuerIdentity) - preparesBefore, c.prepares);
    EXPECT_EQ(world.callsOf(Method::confirmIssuerIdentity), c.confirms);
    if (c.rows == 1) {
      // A failed step keeps the row at its last committed payload.
      const auto states = awaitTask(world.journal->history(worldPairing()));
      // Stops the whole test, later cases included, because front() on an empty history would be
      // undefined.
      ASSERT_EQ(states.size(), 1u);
      // Holds because no failing case starts from a confirmed change. A new refusal case that
      // begins with Progress::confirmed would need a different check.
      if (c.outcome != ok) {
        EXPECT_FALSE(states.front().confirmed());
      }
    }
  }
}

TEST(IssuerTransitionSteps, PrepareWritesTheControlRowOfTheJournalsForm) {
  StepsWorld world;
  const LocalFiscalIssuerTransitionState state = world.prepareFirst();
  // Without this, a missing generation would only appear as a confusing payload difference, since
  // preparedLink() falls back to an empty string.
  ASSERT_TRUE(state.generation());
  const IssuerLink link = preparedLink(state);
  EXPECT_EQ(state.payload(),
            controlRow(link, transitionPayload(link, Progress::prepared)).payloadJson);
  const auto rows = world.select(
      QStringLiteral("SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, "
                     "attempts, priority, last_error, available_at, created_at FROM "
                     "pos_local_queue_items WHERE id = ?"),
      {state.rowId()});
  ASSERT_EQ(rows.size(), 1u);
  // Values follow the column order of the SELECT, and the integers are qint64 so that the variant
  // alternatives match as well. The dedupe key joins the pairing key and the generation of the
  // source, here the root's, so two changes from one source get the same key.
  const std::vector<PosSqlValue> expected = {
      QStringLiteral("fiscal_issuer_transition_control_v1"),
      QStringLiteral("uncertain"),
      QStringLiteral("issuer-transition-v1:") + worldPairing().key() + u':' + kRootGeneration,
      QStringLiteral("fiscal_pairing"),
      worldPairing().key(),
      qint64{0},
      qint64{0},
      qint64{0},
      QString(),
      qint64{1'800'000'000},
      qint64{1'800'000'000}};
  EXPECT_EQ(rows.front().values, expected);
  // The closure was asked for the head's scope and the context's last record sequence.
  ASSERT_FALSE(world.gate->asked.empty());
  EXPECT_EQ(world.gate->asked.front(), std::make_pair(scopeKeyOf(rootRegistration()), qint64{0}));
  // The native identity was prepared for exactly the change's target.
  const auto prepares = world.native.callsOf(Method::prepareIssuerIdentity);
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_EQ(*prepares.front().arguments.find("target"), link.target);
}

TEST(IssuerTransitionSteps, AWholeChangeLeadsTheBindingToTheNewRegistration) {
  StepsWorld world;
  const LocalFiscalIssuerTransitionState prepared = world.prepareFirst();
  const IssuerLink link = preparedLink(prepared);
  EXPECT_EQ(world.boundTo(), scopeKeyOf(rootRegistration()));
  const LocalFiscalIssuerTransitionState registered =
      awaitTask(world.journal->retainRegistration(prepared, link.bound, alwaysCurrent()));
  EXPECT_EQ(registered.receipt()->fingerprint(), link.registrationSha256);
  // Retaining the registration does not move the binding; it stays on the root until confirm() has
  // succeeded.
  EXPECT_EQ(world.boundTo(), scopeKeyOf(rootRegistration()));
  const LocalFiscalIssuerTransitionState confirmed =
      awaitTask(world.journal->confirm(registered, alwaysCurrent()));
  EXPECT_TRUE(confirmed.confirmed());
  EXPECT_EQ(confirmed.payload(),
            controlRow(link, transitionPayload(link, Progress::confirmed)).payloadJson);
  EXPECT_EQ(world.boundTo(), scopeKeyOf(link.bound));
  const auto confirms = world.native.callsOf(Method::confirmIssuerIdentity);
  ASSERT_EQ(confirms.size(), 1u);
  // The native confirmation names the registration by installation number and hash, the same hash
  // the receipt carried as its fingerprint.
  EXPECT_EQ(*confirms.front().arguments.find("installation_no"), codecText(link.installationNo));
  EXPECT_EQ(*confirms.front().arguments.find("registration_sha256"),
            codecText(link.registrationSha256));
}

TEST(IssuerTransitionSteps, AStepInterruptedAfterTheNativeCallResumes) {
  {
    SCOPED_TRACE("the native preparation took effect, its answer was lost");
    StepsWorld world;
    // The double carries out the preparation and then reports an error, so it holds a generation
    // that the journal never received.
    world.native.script(Method::prepareIssuerIdentity,
                        FiscalIdentityScript::actedThenError("LOST"));
    EXPECT_NE(identityOutcome([&] { world.prepareFirst(); }), QStringLiteral("no error"));
    const LocalFiscalIssuerTransitionState recorded = world.onlyState();
    // The row exists because it is written before the native call. Its missing generation is what
    // tells resumePreparation() that the native side must be asked again.
    EXPECT_FALSE(recorded.generation());
    const std::string made = world.native.issuers.at(worldPairing().key().toStdString()).generation;
    const LocalFiscalIssuerTransitionState resumed =
        awaitTask(world.journal->resumePreparation(recorded, alwaysCurrent()));
    // Equal generations show that resuming adopts the identity already made and does not create a
    // second one.
    EXPECT_EQ(resumed.generation(), QString::fromStdString(made));
  }
  {
    SCOPED_TRACE("the native confirmation took effect, its answer was lost");
    StepsWorld world;
    const LocalFiscalIssuerTransitionState prepared = world.prepareFirst();
    const IssuerLink link = preparedLink(prepared);
    const LocalFiscalIssuerTransitionState registered =
        awaitTask(world.journal->retainRegistration(prepared, link.bound, alwaysCurrent()));
    // Scripted only now, so that the loss hits the confirmation after both earlier steps have
    // completed normally.
    world.native.script(Method::confirmIssuerIdentity,
                        FiscalIdentityScript::actedThenError("LOST"));
    EXPECT_NE(
        identityOutcome([&] { awaitTask(world.journal->confirm(registered, alwaysCurrent())); }),
        QStringLiteral("no error"));
    // The two sides now disagree: the row is unconfirmed while the native phase is already
    // "confirmed".
    EXPECT_FALSE(world.onlyState().confirmed());
    EXPECT_EQ(world.native.issuers.at(worldPairing().key().toStdString()).phase, "confirmed");
    // Starts from the row as stored, not from the `registered` object in memory, as a restarted
    // terminal would. confirm() has to accept a native identity that is already confirmed and
    // still bring the row and the binding forward.
    const LocalFiscalIssuerTransitionState confirmed =
        awaitTask(world.journal->confirm(world.onlyState(), alwaysCurrent()));
    EXPECT_TRUE(confirmed.confirmed());
    EXPECT_EQ(world.boundTo(), scopeKeyOf(link.bound));
  }
}

}  // namespace
}  // namespace pos::test
