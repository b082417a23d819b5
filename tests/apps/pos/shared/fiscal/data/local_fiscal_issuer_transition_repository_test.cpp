// The issuer transition journal over a real database file: its control rows, how they are
// restored and rewritten, and the chain check against the identity double.
#include <gtest/gtest.h>
#include <QCryptographicHash>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Access = LocalFiscalIssuerTransitionAccess;
using Progress = IssuerProgress;

const QString kChangedSession =
    QStringLiteral("PosStateError: Fiscal issuer transition session changed");

// Built on the first call and then shared by reference, so tests copy or rebuild a payload before
// editing it.
const IssuerLink& firstChange() {
  static const IssuerLink link = issuerLink(rootRegistration(), issuerStep(1));
  return link;
}
// Its source is the registration that the first change produced, which makes root, first and
// second one chain. Without the first change it has nothing to attach to.
const IssuerLink& secondChange() {
  static const IssuerLink link = issuerLink(firstChange().registeredBound(), issuerStep(2));
  return link;
}

// Every column of a queue row, as text.
QStringList journalRowColumns(FiscalIdentityWorld& world, qint64 id) {
  // Tests address the columns by position: 1 is the status, 2 the dedupe key, 6 the payload, 8 the
  // attempts and 12 the time of the last update.
  const auto rows = world.select(
      QStringLiteral("SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, "
                     "payload_json, priority, attempts, last_error, available_at, created_at, "
                     "updated_at FROM pos_local_queue_items WHERE id = ?"),
      {id});
  QStringList columns;
  // A missing row gives an empty list, which cannot be mistaken for a row of 13 columns.
  if (rows.empty()) return columns;
  for (const PosSqlValue& value : rows.front().values) {
    // A value that is neither text nor an integer, such as NULL, adds nothing and would shift the
    // positions after it. The positions hold only for a row that yields all 13 values.
    if (const auto* text = std::get_if<QString>(&value)) columns << *text;
    if (const auto* number = std::get_if<qint64>(&value)) columns << QString::number(*number);
  }
  return columns;
}

// The states are dropped; what counts is whether the read succeeds, given as "no error", or which
// failure it ends in.
QString historyOutcome(FiscalIdentityWorld& world) {
  return identityOutcome([&] { awaitTask(world.journal->history(worldPairing())); });
}

// Each case inserts one row directly, past the journal's own writing, and reads it back through
// history. The four stages of progress are accepted; each other row departs from the accepted form
// in the way its name tells.
TEST(IssuerTransitionJournal, RestoresOnlyRowsOfTheJournalsOwnForm) {
  FiscalIdentityWorld world;
  const IssuerLink& first = firstChange();
  const auto prepared = [&] {
    return controlRow(first, transitionPayload(first, Progress::prepared));
  };
  // The edit comes before the row is made, so the row's text is written from the changed values
  // and what is tested is a rule about their meaning.
  const auto edited = [&](Progress progress, TestFunction<void(Json&)> edit) {
    Json payload = transitionPayload(first, progress);
    edit(payload);
    return controlRow(first, payload);
  };
  // The edit is applied to the finished row, so it can spoil a column or the payload's text
  // itself.
  const auto column = [&](TestFunction<void(ControlRow&)> edit) {
    ControlRow row = prepared();
    edit(row);
    return row;
  };
  const QString accepted = QStringLiteral("no error");
  struct Case {
    const char* name;
    TestFunction<ControlRow()> row;
    QString outcome;
  };
  const Case cases[] = {
      {"recorded", [&] { return controlRow(first, transitionPayload(first, Progress::recorded)); },
       accepted},
      {"prepared", prepared, accepted},
      {"registered",
       [&] { return controlRow(first, transitionPayload(first, Progress::registered)); }, accepted},
      {"confirmed",
       [&] { return controlRow(first, transitionPayload(first, Progress::confirmed)); }, accepted},
      {"status pending", [&] { return column([](ControlRow& r) { r.status = "pending"; }); },
       kIdentityRecovery},
      {"status failed", [&] { return column([](ControlRow& r) { r.status = "failed"; }); },
       kIdentityRecovery},
      {"attempts 1", [&] { return column([](ControlRow& r) { r.attempts = 1; }); },
       kIdentityRecovery},
      {"an event id", [&] { return column([](ControlRow& r) { r.eventId = 9; }); },
       kIdentityRecovery},
      {"another entity type",
       [&] { return column([](ControlRow& r) { r.entityType = "pairing"; }); }, kIdentityRecovery},
      {"the dedupe key of another source",
       [&] {
         // The key names the generation a change starts from; here it disagrees with the source in
         // the payload.
         return column(
             [](ControlRow& r) { r.dedupeKey.replace(kRootGeneration, ulidEnding("Z9")); });
       },
       kIdentityRecovery},
      {"a payload of 32769 bytes",
       [&] { return column([](ControlRow& r) { r.payloadJson = QString(32769, u'x'); }); },
       kIdentityRecovery},
      {"not JSON", [&] { return column([](ControlRow& r) { r.payloadJson = "{\"version\":"; }); },
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"keys in the written order",
       [&] {
         // The values are the right ones and only the order of the keys differs from the canonical
         // text. A payload must match that text exactly, not just parse to the same values.
         return column([&](ControlRow& r) {
           r.payloadJson =
               QString::fromStdString(posCompactJson(transitionPayload(first, Progress::prepared)));
         });
       },
       kIdentityRecovery},
      {"a space", [&] { return column([](ControlRow& r) { r.payloadJson.insert(1, u' '); }); },
       kIdentityRecovery},
      {"version 1.0",
       [&] {
         // As a number 1.0 equals 1, so only a check of the spelling can tell them apart.
         return column(
             [](ControlRow& r) { r.payloadJson.replace("\"version\":1", "\"version\":1.0"); });
       },
       kIdentityRecovery},
      {"version 2", [&] { return edited(Progress::prepared, [](Json& p) { p["version"] = 2; }); },
       kIdentityRecovery},
      {"a ninth key", [&] { return edited(Progress::prepared, [](Json& p) { p["note"] = "x"; }); },
       kIdentityRecovery},
      {"no confirmed key",
       [&] { return edited(Progress::prepared, [](Json& p) { p.erase("confirmed"); }); },
       kIdentityRecovery},
      {"another context key",
       [&] {
         // The replacement has the length and alphabet of a digest, so it is refused for naming
         // another pairing and not for its form.
         return edited(Progress::prepared,
                       [](Json& p) { p["context_key"] = std::string(64, 'f'); });
       },
       kIdentityRecovery},
      {"a closure digest in capitals",
       [&] {
         return edited(Progress::prepared,
                       [](Json& p) { p["closure_sha256"] = std::string(64, 'A'); });
       },
       kIdentityRecovery},
      {"a lower-case generation",
       [&] {
         return edited(Progress::prepared,
                       [&](Json& p) { p["generation"] = fiscalUtf8(first.generation.toLower()); });
       },
       kIdentityRecovery},
      {"confirmed as a number",
       [&] { return edited(Progress::prepared, [](Json& p) { p["confirmed"] = 0; }); },
       kIdentityRecovery},
      {"generation null with confirmed",
       [&] { return edited(Progress::confirmed, [](Json& p) { p["generation"] = nullptr; }); },
       kIdentityRecovery},
      {"generation null with a receipt",
       [&] { return edited(Progress::registered, [](Json& p) { p["generation"] = nullptr; }); },
       kIdentityRecovery},
      {"confirmed without a receipt",
       [&] { return edited(Progress::prepared, [](Json& p) { p["confirmed"] = true; }); },
       kIdentityRecovery},
      {"the generation of the root",
       [&] {
         // A change has to lead to a new generation; going back to the root would close the chain
         // into a loop.
         return edited(Progress::prepared,
                       [](Json& p) { p["generation"] = fiscalUtf8(kRootGeneration); });
       },
       kIdentityRecovery},
      {"the generation of the source",
       [&] {
         // The second change is used because the first one starts at the root, where source and
         // root generation are the same and the previous case would already cover it.
         const IssuerLink& second = secondChange();
         Json payload = transitionPayload(second, Progress::prepared);
         payload["generation"] = fiscalUtf8(second.sourceGeneration);
         return controlRow(second, payload);
       },
       kIdentityRecovery},
      {"a context of another service",
       [&] {
         // The context is built afresh for the other service address and so agrees with itself.
         // What is wrong is that its service is not the pairing's.
         return edited(Progress::prepared, [](Json& p) {
           p["transition_context"] = transitionContextDocument(
               registrationDocument(worldScope(kRootGeneration, kRootInstallationNo,
                                               QStringLiteral("B12345678"),
                                               QStringLiteral("https://pos.example.com"))),
               issuerStep(1));
         });
       },
       kIdentityRecovery},
      {"a context changed after its digest",
       [&] {
         // One member is changed while the digest stays, so the context contradicts itself and
         // fails with its own format error.
         return edited(Progress::prepared, [](Json& p) {
           p["transition_context"]["target_issuer_tax_identifier"] = "E11111111";
         });
       },
       QStringLiteral("PosFormatError: Inconsistent fiscal issuer transition context")},
      {"a receipt for another change",
       [&] {
         // The receipt is altered to name a transition other than the one in the context beside
         // it.
         return edited(Progress::registered, [](Json& p) {
           p["registration_receipt"]["issuer_transition"]["confirmed_transition_no"] =
               fiscalUtf8(ulidEnding("X9"));
         });
       },
       kIdentityRecovery},
      {"a receipt of another generation",
       [&] {
         // Here the receipt is untouched and the payload's generation is moved away from it.
         return edited(Progress::registered,
                       [](Json& p) { p["generation"] = fiscalUtf8(ulidEnding("G9")); });
       },
       QStringLiteral("PosFormatError: Invalid current registered fiscal scope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.insertControl(c.row());
    EXPECT_EQ(historyOutcome(world), c.outcome);
    // The world is shared by the cases. A row left over would fail the next read, and its dedupe
    // key would clash with the next row made for the same source.
    world.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
  }

  // One bad row fails the whole read; rows of another pairing are not read.
  world.record(first, Progress::prepared);
  EXPECT_EQ(historyOutcome(world), QStringLiteral("no error"));
  EXPECT_TRUE(awaitTask(world.journal->history(FiscalPairingContext(kWorldOrigin, 7, 4))).empty());
  // The second change has another source and so another dedupe key, which lets it stand beside the
  // first. Its attempts value is the only thing wrong with it.
  ControlRow bad =
      controlRow(secondChange(), transitionPayload(secondChange(), Progress::prepared));
  bad.attempts = 1;
  world.insertControl(bad);
  EXPECT_EQ(historyOutcome(world), kIdentityRecovery);
}

// A pairing's history is found through the queue's entity index, not by reading the whole queue.
TEST(IssuerTransitionJournal, HistoryFindsThePairingsRowsThroughTheEntityIndex) {
  FiscalIdentityWorld world;
  // A row must exist so that the lookup below has something to find.
  world.record(firstChange(), Progress::prepared);
  // The watch starts after the row is written, so the plans it reports come from the read.
  SqlStatementWatch watch(*world.database);
  ASSERT_EQ(awaitTask(world.journal->history(worldPairing())).size(), 1u);
  EXPECT_TRUE(lookedUpThrough(watch.plansOn("pos_local_queue_items"), "pos_local_queue_items",
                              "idx_pos_local_queue_entity"));
}

// A change gathers its facts step by step: a recorded one has only its target and closure, a
// registered one also a generation, a receipt and the owner's registration.
TEST(IssuerTransitionJournal, AStateDecodesItsPayloadAndItsKeyNamesTheSource) {
  FiscalIdentityWorld world;
  const IssuerLink& first = firstChange();
  const qint64 id = world.record(first, Progress::recorded);
  const LocalFiscalIssuerTransitionState recorded = world.onlyState();
  EXPECT_EQ(recorded.rowId(), id);
  EXPECT_TRUE(recorded.target().matches(NativeFiscalIssuerTarget::decode(first.target)));
  EXPECT_EQ(recorded.generation(), std::nullopt);
  EXPECT_EQ(recorded.receipt().has_value(), false);
  EXPECT_EQ(recorded.ownerRegistration(), std::nullopt);
  EXPECT_EQ(recorded.closureSHA256(), kClosureDigest);
  EXPECT_EQ(recorded.transition().canonicalJson(), fiscalCanonicalJson(first.context));

  // Both rows start from the same source and would share a dedupe key, so the first has to go
  // before the second is recorded.
  world.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
  world.record(first, Progress::registered);
  const LocalFiscalIssuerTransitionState registeredState = world.onlyState();
  EXPECT_EQ(registeredState.receipt()->fingerprint(), first.registrationSha256);
  // Holding a receipt is not yet confirmation; that is a separate, later step.
  EXPECT_FALSE(registeredState.confirmed());
  // The text is compared character by character, key order included. It joins the new generation
  // with the installation number of the source, here the root's.
  EXPECT_EQ(registeredState.ownerRegistration(),
            QStringLiteral("{\"protocol\":\"spain_android_issuer_registration_handoff_v1\","
                           "\"environment\":\"test\",\"installation_generation\":\"%1\","
                           "\"issuer_transition\":{\"protocol\":\"spain_android_issuer_"
                           "registration_target_v1\",\"source_installation_no\":\"%2\","
                           "\"target_issuer_period_no\":\"%3\",\"confirmed_transition_no\":"
                           "\"%4\"}}")
                .arg(first.generation, kRootInstallationNo, issuerStep(1).targetPeriodNo,
                     issuerStep(1).transitionNo));

  const QStringList row = journalRowColumns(world, registeredState.rowId());
  // Stops the test if a value is missing, since the positions used next would then be wrong.
  ASSERT_EQ(row.size(), 13);
  EXPECT_EQ(row[2], QStringLiteral("issuer-transition-v1:") + worldPairing().key() + u':' +
                        kRootGeneration);
  // Pins the constant first, so the literal in the following expectation is known to be the same
  // generation.
  ASSERT_EQ(kSourceGeneration, QStringLiteral("01J000000000000000000000B2"));
  EXPECT_EQ(Access::key(kContextKey, kSourceGeneration),
            QStringLiteral("issuer-transition-v1:") + QString(64, u'c') +
                QStringLiteral(":01J000000000000000000000B2"));
}

// Resolution starts at the root and moves on only over confirmed changes. A recorded, prepared or
// registered change leaves the head where it was, and a journal that disagrees with the native
// store is refused instead of being guessed at.
TEST(IssuerTransitionChain, ResolvesTheRegistrationAtTheHeadOfTheConfirmedChain) {
  const IssuerLink& first = firstChange();
  const IssuerLink& second = secondChange();
  const QString root = scopeKeyOf(rootRegistration());
  const QString afterFirst = scopeKeyOf(first.bound);
  struct Case {
    const char* name;
    TestFunction<void(FiscalIdentityWorld&)> arrange;
    QString outcome;  // the resolved scope key, or the failure
  };
  // The native store may be one step ahead of the journal, as after an interruption: recorded with
  // natively prepared, or registered with natively confirmed. Two steps ahead is refused, as is a
  // journal ahead of the native store.
  const Case cases[] = {
      {"no change and no native issuer", [](FiscalIdentityWorld&) {}, root},
      {"no change but a native issuer",
       [&](FiscalIdentityWorld& w) { w.keepNative(first, "prepared"); }, kIdentityRecovery},
      {"one confirmed change", [&](FiscalIdentityWorld& w) { w.confirmChange(first); }, afterFirst},
      {"a confirmed change then a recorded one",
       [&](FiscalIdentityWorld& w) {
         w.confirmChange(first);
         w.record(second, Progress::recorded);
       },
       afterFirst},
      {"a recorded change the native store has prepared",
       [&](FiscalIdentityWorld& w) {
         w.confirmChange(first);
         w.record(second, Progress::recorded);
         w.keepNative(second, "prepared");
       },
       afterFirst},
      {"a recorded change the native store has confirmed",
       [&](FiscalIdentityWorld& w) {
         // The journal has not even noted the new generation, yet the native store calls it
         // confirmed; no single interrupted step explains that.
         w.confirmChange(first);
         w.record(second, Progress::recorded);
         w.keepNative(second, "confirmed");
       },
       kIdentityRecovery},
      {"a recorded first change",
       [&](FiscalIdentityWorld& w) { w.record(first, Progress::recorded); }, root},
      {"a prepared change, natively prepared",
       [&](FiscalIdentityWorld& w) {
         w.record(first, Progress::prepared);
         w.keepNative(first, "prepared");
       },
       root},
      {"a prepared change without its native identity",
       [&](FiscalIdentityWorld& w) { w.record(first, Progress::prepared); }, kIdentityRecovery},
      {"a registered change whose confirmation was interrupted",
       [&](FiscalIdentityWorld& w) {
         // The native side is done but the journal has not marked the change confirmed, so the
         // root is still the answer.
         w.record(first, Progress::registered);
         w.keepNative(first, "confirmed");
       },
       root},
      {"a change confirmed in the journal only",
       [&](FiscalIdentityWorld& w) { w.record(first, Progress::confirmed); }, kIdentityRecovery},
      {"a native identity confirmed with another registration",
       [&](FiscalIdentityWorld& w) {
         // Target, generation, installation number and status all fit the change. Only the
         // registration digest differs from the receipt's, and that is enough to refuse it.
         w.record(first, Progress::confirmed);
         w.native.keep(worldPairing().key().toStdString(),
                       {first.target, first.generation.toStdString(), "confirmed",
                        first.installationNo.toStdString(), std::string(64, 'e')});
       },
       kIdentityRecovery},
      {"two changes from one source",
       [&](FiscalIdentityWorld& w) {
         // Only a file that lost its unique index can hold them.
         w.sql(QStringLiteral("DROP INDEX idx_pos_local_queue_dedupe_key"));
         w.record(first, Progress::recorded);
         w.record(issuerLink(rootRegistration(), issuerStep(3)), Progress::recorded);
       },
       kIdentityRecovery},
      {"a change that cannot be reached",
       [&](FiscalIdentityWorld& w) { w.record(second, Progress::recorded); }, kIdentityRecovery},
      {"a change from another scope of the reached generation",
       [&](FiscalIdentityWorld& w) {
         // The generation is the one the first change reached, but the installation number is
         // another. Matching generations alone must not link two changes.
         w.confirmChange(first);
         const Json otherSource = registrationDocument(
             worldScope(first.generation, ulidEnding("N8"), issuerStep(1).taxIdentifier));
         w.record(issuerLink(otherSource, issuerStep(2)), Progress::recorded);
       },
       kIdentityRecovery},
      {"a change under another root",
       [&](FiscalIdentityWorld& w) {
         // The change itself is in order; the payload names a root generation that is not this
         // pairing's.
         w.insertControl(
             controlRow(first, transitionPayload(first, Progress::recorded, ulidEnding("Z7"))));
       },
       kIdentityRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalIdentityWorld world;
    // The root is confirmed and bound before each arrangement, so a refusal stems from what the
    // case adds.
    world.confirmRoot();
    world.bindRoot();
    c.arrange(world);
    EXPECT_EQ(
        identityResult([&] {
          return awaitTask(world.journal->resolve(worldPairing(), registered(rootRegistration()),
                                                  kRootGeneration))
              .scope()
              .scopeKey();
        }),
        c.outcome);
    // Every reader of the binding sees the same.
    EXPECT_EQ(identityResult([&] {
                // The binding can be dereferenced because the root was bound above; a failure in
                // the chain arrives as an exception and not as an empty result.
                return awaitTask(world.identities->binding(worldPairing()))->scope().scopeKey();
              }),
              c.outcome);
  }
}

// The root document, the generation passed in and the native installation must all agree, and the
// installation must be confirmed. No changes are recorded, so only the root can be at fault.
TEST(IssuerTransitionChain, ResolvesOnlyFromTheConfirmedRootOfThePairing) {
  FiscalIdentityWorld world;
  world.confirmRoot();
  const FiscalPairingContext pairing = worldPairing();
  struct Case {
    const char* name;
    Json root;
    QString generation;
  };
  // In the last case document and argument agree on Z9 with each other. That isolates the
  // comparison with the installation's own generation.
  const Case cases[] = {
      {"a root of another generation",
       registrationDocument(worldScope(ulidEnding("Z9"), kRootInstallationNo)), kRootGeneration},
      {"a root of another service",
       registrationDocument(worldScope(kRootGeneration, kRootInstallationNo,
                                       QStringLiteral("B12345678"),
                                       QStringLiteral("https://pos.example.com"))),
       kRootGeneration},
      {"another root generation than the installation's",
       registrationDocument(worldScope(ulidEnding("Z9"), kRootInstallationNo)), ulidEnding("Z9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome([&] {
                awaitTask(world.journal->resolve(pairing, registered(c.root), c.generation));
              }),
              kIdentityRecovery);
  }
  // Now the document and the generation are right and only the installation's state is stepped
  // back, which shows that its confirmation is checked too.
  world.native.installation->second = "prepared";
  EXPECT_EQ(
      identityOutcome([&] {
        awaitTask(world.journal->resolve(pairing, registered(rootRegistration()), kRootGeneration));
      }),
      kIdentityRecovery);
}

TEST(IssuerTransitionChain, AStateIsCheckedAgainstItsRootAndItsClosure) {
  FiscalIdentityWorld world;
  world.confirmRoot();
  const IssuerLink& first = firstChange();
  world.confirmChange(first);
  // The state is read once, before any binding exists, and used again after it is stored. The
  // differing results therefore come from the binding and not from the state.
  const LocalFiscalIssuerTransitionState state = world.onlyState();
  // No root registration bound yet.
  EXPECT_EQ(identityOutcome([&] { awaitTask(Access::verifyChain(*world.journal, state)); }),
            kIdentityRecovery);
  world.storeBinding();
  EXPECT_EQ(awaitTask(Access::verifyChain(*world.journal, state)).scope().scopeKey(),
            scopeKeyOf(first.bound));

  // The closure of the source installation, asked with its last record sequence.
  FiscalIdentityWorld closing;
  // The registration is given a last record of 42 so that the number can be recognised in what the
  // gate is asked.
  const IssuerLink fromSequence = issuerLink(
      registrationDocument(worldScope(kRootGeneration, kRootInstallationNo), "active", 42),
      issuerStep(1));
  closing.record(fromSequence, Progress::recorded);
  const LocalFiscalIssuerTransitionState recorded = closing.onlyState();
  // Passes because the gate's digest equals the closure digest kept in the row; an exception here
  // would fail the test.
  awaitTask(Access::closure(*closing.journal, recorded));
  // Asserted before front() is read, which needs at least one entry.
  ASSERT_EQ(closing.gate->asked.size(), 1u);
  EXPECT_EQ(closing.gate->asked.front(),
            std::make_pair(scopeKeyOf(rootRegistration()), qint64{42}));
  // The gate now answers with a digest other than the recorded one, and the mismatch asks for
  // recovery.
  closing.gate->digest = QString(64, u'b');
  EXPECT_EQ(identityOutcome([&] { awaitTask(Access::closure(*closing.journal, recorded)); }),
            kIdentityRecovery);
  // The digest is still the wrong one, yet the gate's own message is expected: a refusal reaches
  // the caller unchanged and is not turned into a mismatch.
  closing.gate->refusal = QStringLiteral("Original handover tail changed");
  EXPECT_EQ(identityOutcome([&] { awaitTask(Access::closure(*closing.journal, recorded)); }),
            QStringLiteral("PosStateError: Original handover tail changed"));

  // Through the cloud handover journal: a source that never held a local fact has no closure
  // for a last record of 42 ...
  LocalFiscalIssuerTransitionRepository handedOver(
      closing.database, closing.plain, &closing.messenger, posFiscalHandoverGate(closing.database));
  EXPECT_EQ(identityOutcome([&] { awaitTask(Access::closure(handedOver, recorded)); }),
            QStringLiteral("PosStateError: Missing original local installation requires "
                           "recovery"));
  // ... and for a last record of 0 the digest of a never-authorized scope, which the change
  // recorded.
  FiscalIdentityWorld untouched;
  const IssuerLink fromNothing = issuerLink(rootRegistration(), issuerStep(1));
  // The expected digest is the SHA-256 of a small JSON text holding the scope key, in lower-case
  // hex. It is worked out here independently of the journal.
  const QString neverAuthorized = QString::fromLatin1(
      QCryptographicHash::hash(QStringLiteral(R"({"never_authorized_scope":"%1"})")
                                   .arg(scopeKeyOf(rootRegistration()))
                                   .toUtf8(),
                               QCryptographicHash::Sha256)
          .toHex());
  // The first digest must be accepted and the second refused. Without the second, a closure that
  // never compared the digests would pass as well.
  for (const QString& kept : {neverAuthorized, kClosureDigest}) {
    SCOPED_TRACE(kept.toStdString());
    untouched.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
    Json payload = transitionPayload(fromNothing, Progress::recorded);
    // Set before the row is made, so the row is well formed and readable and only the closure
    // check can object to it.
    payload["closure_sha256"] = fiscalUtf8(kept);
    untouched.insertControl(controlRow(fromNothing, payload));
    LocalFiscalIssuerTransitionRepository journal(untouched.database, untouched.plain,
                                                  &untouched.messenger,
                                                  posFiscalHandoverGate(untouched.database));
    EXPECT_EQ(identityOutcome([&] { awaitTask(Access::closure(journal, untouched.onlyState())); }),
              kept == neverAuthorized ? QStringLiteral("no error") : kIdentityRecovery);
  }
}

// A save needs three things: a session that is current before and after the write, a row that
// still holds the payload the state was read with, and values that move the change forward.
TEST(IssuerTransitionJournal, ASaveRewritesOnlyThePayloadItReadAndOnlyForward) {
  FiscalIdentityWorld world;
  const IssuerLink& first = firstChange();
  const qint64 id = world.record(first, Progress::recorded);
  const LocalFiscalIssuerTransitionState recorded = world.onlyState();
  const QStringList before = journalRowColumns(world, id);
  // Starts from the state's own values and adds only the generation, which is exactly the step
  // from recorded to prepared.
  Json prepared = recorded.values();
  prepared["generation"] = fiscalUtf8(first.generation);

  struct Refusal {
    const char* name;
    Json values;
    // currentFor(0) has ended by the first check; currentFor(1) passes one check and fails the
    // next, which falls after the write.
    FiscalSessionCheck session;
    QString outcome;
  };
  // A generation of 40000 letters also has the wrong form. The budget error is expected, so size
  // is judged before form.
  Json huge = prepared;
  huge["generation"] = std::string(40000, 'G');
  const Refusal refusals[] = {
      {"a session ended before", prepared, currentFor(0), kChangedSession},
      {"a session ended after the write", prepared, currentFor(1), kChangedSession},
      {"a payload over its budget", huge, alwaysCurrent(),
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"a generation of the wrong form",
       [&] {
         Json values = prepared;
         values["generation"] = "g1";
         return values;
       }(),
       alwaysCurrent(), kIdentityRecovery},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identityOutcome(
                  [&] { awaitTask(Access::save(*world.journal, recorded, c.values, c.session)); }),
              c.outcome);
    // This matters most for the session that ends after the write: the row had been changed by
    // then and must be back as it was.
    EXPECT_EQ(journalRowColumns(world, id), before);
  }

  // Moves the clock on by 90 seconds, so a rewritten update time can be told from the old one.
  world.now = world.now.addSecs(90);
  const LocalFiscalIssuerTransitionState saved =
      awaitTask(Access::save(*world.journal, recorded, prepared, alwaysCurrent()));
  EXPECT_EQ(saved.generation(), first.generation);
  // The payload must be the canonical text of a prepared change, and the update time is stored in
  // whole seconds.
  const QStringList after = journalRowColumns(world, id);
  EXPECT_EQ(after[6], fiscalCanonicalJson(transitionPayload(first, Progress::prepared)));
  EXPECT_EQ(after[12], QString::number(world.now.toSecsSinceEpoch()));
  // Everything else as it was: status, attempts, keys, creation time.
  for (int column : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) {
    EXPECT_EQ(after[column], before[column]) << column;
  }

  // A save over the payload read before the rewrite finds it changed and writes nothing.
  Json registeredValues = prepared;
  // A valid next step by itself: the same values are accepted further down when saved from the
  // current state. Here they fail only because the state they start from is out of date.
  registeredValues["registration_receipt"] = first.bound;
  EXPECT_EQ(identityOutcome([&] {
              awaitTask(Access::save(*world.journal, recorded, registeredValues, alwaysCurrent()));
            }),
            kIdentityRecovery);
  EXPECT_EQ(journalRowColumns(world, id), after);

  // Backwards: the generation given up again.
  EXPECT_EQ(identityOutcome([&] {
              // This time the state is current and the values are well formed, so the refusal is
              // for the direction alone.
              awaitTask(Access::save(*world.journal, saved, recorded.values(), alwaysCurrent()));
            }),
            kIdentityRecovery);
  EXPECT_EQ(journalRowColumns(world, id), after);

  const LocalFiscalIssuerTransitionState registeredState =
      awaitTask(Access::save(*world.journal, saved, registeredValues, alwaysCurrent()));
  EXPECT_EQ(registeredState.receipt()->fingerprint(), first.registrationSha256);
  // Loading reads the row again and must give the same text that the save returned.
  EXPECT_EQ(awaitTask(Access::load(*world.journal, registeredState)).payload(),
            registeredState.payload());
  // A state whose row has vanished is an error on loading, not an empty result.
  world.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
  EXPECT_EQ(identityOutcome([&] { awaitTask(Access::load(*world.journal, registeredState)); }),
            kIdentityRecovery);
}

// Either trace is enough to refuse: a journal row at any of the four stages, or a native issuer
// without a row.
TEST(IssuerTransitionJournal, AnUnboundPairingHasNoRowAndNoNativeIssuer) {
  const IssuerLink& first = firstChange();
  for (const Progress progress :
       {Progress::recorded, Progress::prepared, Progress::registered, Progress::confirmed}) {
    SCOPED_TRACE(static_cast<int>(progress));
    FiscalIdentityWorld world;
    world.record(first, progress);
    EXPECT_EQ(identityOutcome([&] {
                awaitTask(world.journal->requireUnbound(worldPairing(), kRootGeneration));
              }),
              kIdentityRecovery);
    // The row settles the matter first, so the native store is not asked at all.
    EXPECT_TRUE(world.native.calls().empty());
  }
  FiscalIdentityWorld world;
  // With neither a row nor a native issuer the call returns without an exception, which is the
  // accepted case; the native identity added next is then the only difference.
  awaitTask(world.journal->requireUnbound(worldPairing(), kRootGeneration));
  world.keepNative(first, "prepared");
  EXPECT_EQ(identityOutcome(
                [&] { awaitTask(world.journal->requireUnbound(worldPairing(), kRootGeneration)); }),
            kIdentityRecovery);
}

// Control rows share the queue table; the queue's claims, counts, recovery, retry and cleanup
// pass them by.
TEST(IssuerTransitionControlRows, TheLocalQueueNeverTouchesThem) {
  FiscalIdentityWorld world;
  const qint64 control = world.record(firstChange(), Progress::prepared);
  const QStringList before = journalRowColumns(world, control);
  // Ordinary queue work can be marked uncertain too, so the status alone does not set a control
  // row apart.
  EXPECT_EQ(before[1], QStringLiteral("uncertain"));
  const QDateTime now = world.now;
  SqlPOSLocalQueueRepository queue(*world.database, [now] { return now; });
  // An ordinary item beside the control row shows that the queue is working; otherwise the test
  // would also pass with a queue that did nothing.
  const qint64 work =
      awaitTask(queue.enqueueSyncAction("fiscal.cash.sync", "c-1", "local_cash", "k1", "{}"));
  // Up to 10 items could be claimed and just the ordinary one is.
  ASSERT_EQ(awaitTask(queue.claimDue(10, now, POSLocalQueueType::syncAction)).size(), 1);
  // Recovery below uses a limit of 120 seconds. Setting the claimed item back by 121 puts it one
  // second past that limit.
  world.sql(QStringLiteral("UPDATE pos_local_queue_items SET updated_at = ? WHERE id = ?"),
            {now.toSecsSinceEpoch() - 121, work});

  // Each type is claimed before its stale items are recovered. The work item is still in progress
  // when syncAction is claimed, so nothing is due, and the recovery that follows releases it.
  for (const POSLocalQueueType type : {POSLocalQueueType::printJob, POSLocalQueueType::realtimeAck,
                                       POSLocalQueueType::syncAction}) {
    EXPECT_TRUE(awaitTask(queue.claimDue(10, now, type)).isEmpty());
    awaitTask(queue.recoverStaleProcessing(type, now.addSecs(-120)));
  }
  // The table holds two rows but the summary counts one: the recovered work item.
  EXPECT_EQ(awaitTask(queue.summary()), (POSLocalQueueSummary{0, 0, 1, 0, 0}));
  awaitTask(queue.discardInactiveRemotePrintJobs({}, now));

  const POSLocalQueueSyncAction report{"fiscal.report", "c-1", "local_cash", "r1", "{}"};
  // Wrapped in functions so that each task is created inside the check that expects it to fail.
  const std::vector<std::function<QCoro::Task<void>()>> marks{
      [&] { return queue.markFailed(control, "retry", now); },
      [&] { return queue.markSucceeded(control); },
      [&] { return queue.markUncertain(control, "x"); },
      [&] { return queue.markWithReport(control, POSLocalQueueMark{}, report); },
  };
  for (const auto& mark : marks) {
    EXPECT_EQ(raised([&] { awaitTask(mark()); }),
              QStringLiteral("PosStateError: Original control cannot be retried or cleared by "
                             "the queue"));
  }
  EXPECT_EQ(journalRowColumns(world, control), before);
  // The work item went from claimed back to pending, so recovery did act and passed over the
  // control row alone.
  EXPECT_EQ(journalRowColumns(world, work)[1], QStringLiteral("pending"));
  // Still the two original rows: nothing was cleaned away, and the refused markWithReport did not
  // leave its report in the queue.
  EXPECT_EQ(world.count("pos_local_queue_items"), 2);
  EXPECT_EQ(world.onlyState().rowId(), control);
}

}  // namespace
}  // namespace pos::test
