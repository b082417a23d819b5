// The cloud handover journal over a real database file: the control row it writes, byte for
// byte; every restore rule; the compare-and-set of its changes and the session asked around
// them; and the three guards the fiscal side asks before it writes, grants or changes issuer.
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"

#include <QCryptographicHash>

#include "tests/apps/pos/shared/fiscal/data/cloud_handover_journal_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// These constants are compared with the whole outcome text, error type included, so a changed
// wording in the journal fails the cases that use it. This one is the write guard's answer: for
// whatever authority asks while the handover is unreleased, and after the release still for the
// authority that handed over.
const QString kJournalFrozen =
    QStringLiteral("PosStateError: Original installation is frozen for cloud handover");
// The grant guard's answer while a handover is unreleased, and after the release for a
// confirmation instant that is not later than the release.
const QString kJournalForbidden =
    QStringLiteral("PosStateError: Original installation handover forbids a new authority");
// Expected when the stored row itself cannot be taken at its word: text out of canonical order, a
// wrong set of keys, another scope, or a changed status, entity type or dedupe key.
const QString kJournalRecovery =
    QStringLiteral("PosStateError: Persistent original handover requires recovery");
// What the losing writer of a compare-and-set gets: the state it holds is no longer the one in the
// row.
const QString kJournalRevision =
    QStringLiteral("PosStateError: Original handover revision changed");
// Expected when a handover and its parent do not fit together: prepared before the parent's
// release, sealed behind the parent's seal, or following a parent whose release receipt is gone.
const QString kJournalLineage =
    QStringLiteral("PosStateError: Retained released checkpoint lineage requires recovery");
// The closure's answer before a handover is begun, while it is unreleased, and when the
// installation's business head is not verified.
const QString kJournalIncomplete =
    QStringLiteral("PosStateError: Original fiscal installation has not completed handover");
// Serves two purposes: an authority that merely asks the guards, and, after `authorize`, the
// authority under which the next handover begins.
const std::string kSecondAuthorization = "01JAQZ0000000000000000A7H2";
const std::string kThirdAuthorization = "01JAQZ0000000000000000A7H3";
const std::string kSecondHandoverNo = "01JB00000000000000000HAND2";

// As a JSON writer escapes a text inside a string: quotation marks and backslashes.
std::string journalEscaped(const std::string& text) {
  // Only the two characters below are escaped; a control character would pass through unchanged,
  // so the helper suits texts without any. Nested use escapes again: a quotation mark becomes `\"`
  // after one pass and `\\\"` after two, which is what the version 2 prepare key needs.
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Follows one handover from begin to release. The expected texts are put together by hand instead
// of through the journal's own encoder, so a change in key order, null handling or escaping shows
// up here as a difference.
TEST(CloudHandoverJournal, BeginWritesOneControlRowAndEachStageItsExactKeyAndBody) {
  HandoverJournalWorld world;
  world.install();
  const LocalCloudHandoverState begun = world.begin(2);
  // Beginning again under the same authorization gives back the stored state and adds no second
  // row, so a caller may repeat it after an interruption.
  EXPECT_EQ(world.begin(2).payload(), begun.payload());
  EXPECT_EQ(world.rows(), 1);

  const std::string scopeKey = world.scope().scopeKey().toStdString();
  // The scope appears in two forms: this object, with its keys in alphabetical order, is embedded
  // in the payload, while `scopeKey` is the text used in the dedupe key and in each command key's
  // digest.
  const std::string scopeText =
      R"({"environment":"test","installation_generation":"01J0000000000000000000GEN1",)"
      R"("installation_no":"01J00000000000000000000N57","issuer_tax_identifier":"B12345678",)"
      R"("merchant_no":"M1","restaurant_no":"R1","server_origin":"https://api.example.test",)"
      R"("terminal_no":"T1"})";
  // A stage not yet reached is written as null and not left out. The same holds for
  // `previous_checkpoint`: version 2 carries the key even when there is no parent, and a row
  // without it does not restore.
  const std::string empty =
      R"({"ack_body":null,"ack_key":null,"ack_receipt":null,"authorization_no":")" +
      kHandoverAuthorization +
      R"(","prepare_body":null,"prepare_key":null,"prepare_receipt":null,)"
      R"("previous_checkpoint":null,"release_body":null,"release_key":null,)"
      R"("release_receipt":null,"scope":)" +
      scopeText + R"(,"seal_json":null,"staff_no":"S001","version":2})";
  EXPECT_EQ(begun.payload().toStdString(), empty);
  const auto columns = world.repository.select(QStringLiteral(
      "SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, priority, "
      "attempts, last_error, available_at, created_at, updated_at FROM pos_local_queue_items"));
  // An assertion that ends the test, because `front()` below is undefined on an empty result.
  ASSERT_EQ(columns.size(), 1u);
  // The dedupe key joins the scope key and the authorization, so each authorization has a row of
  // its own. Its `v1` prefix is independent of the state's version, which is 2 here. The three
  // times are whole seconds: 1735812000 is 2025-01-02T10:00:00Z.
  const std::vector<PosSqlValue> expected{
      QStringLiteral("original_cloud_handover_control_v1"),
      QStringLiteral("uncertain"),
      QString::fromStdString("cloud-handover-v1:" + scopeKey + ":" + kHandoverAuthorization),
      QStringLiteral("fiscal_installation"),
      world.scope().installationNo(),
      qint64{0},
      qint64{-100},
      qint64{0},
      QString(),
      qint64{1735812000},
      qint64{1735812000},
      qint64{1735812000}};
  EXPECT_EQ(columns.front().values, expected);

  // The seal: the prepare key over the seal text and the chosen parent, and the seal's body.
  world.now = world.now.addSecs(60);
  // The clock was moved on by a minute just before this, so that the later check of `updated_at`
  // can tell an untouched column from one rewritten with the same time.
  const LocalCloudHandoverState sealed = world.seal(begun);
  const std::string sealText = sealed.seal()->sealText().toStdString();
  // In version 2 the evidence is itself a JSON text that binds the seal to the chosen parent;
  // changing either one gives another prepare key. The seal text is escaped once here and a second
  // time when the evidence becomes a string in the hashed text.
  const std::string evidence =
      R"({"previous_checkpoint":null,"seal_json":")" + journalEscaped(sealText) + R"("})";
  const std::string prepareKey =
      "handover-prepare-v2:" + handoverSha256(R"({"evidence":")" + journalEscaped(evidence) +
                                              R"(","scope":")" + scopeKey + R"("})");
  const Json values = sealed.values();
  EXPECT_EQ(values.at("prepare_key"), prepareKey);
  // Compared as dumped text, so the order of the keys counts too. The seal's last record, 2, and
  // last operation, 4, appear as plain integers; a row holding 2.0 in their place is refused on
  // restore.
  EXPECT_EQ(values.at("prepare_body").dump(),
            R"({"final_fiscal_hash":")" + repeated("AB", 32) +
                R"(","final_fiscal_sequence":2,"final_operation_sequence":4,)"
                R"("installation_generation":"01J0000000000000000000GEN1","operations_sha256":")" +
                repeated("5e", 32) + R"(","protocol_version":2})");

  // The prepare receipt is kept as sent, and names the acknowledgement's key and body.
  const OfflineCloudHandoverReceipt prepared = world.receipt(sealed, "prepared");
  const LocalCloudHandoverState kept = world.retain(sealed, "prepare", prepared);
  // The digest of the receipt's exact text links the stages: it is the evidence in the
  // acknowledgement's key and also stands in its body. Being hexadecimal, it needs no escaping
  // below.
  const std::string digest = prepared.receiptSha256().toStdString();
  const Json stored = kept.values();
  EXPECT_EQ(stored.at("prepare_receipt").at("receipt_json"), prepared.receiptJson().toStdString());
  // The digest is computed again from the stored text, which proves that the text was not encoded
  // anew on its way into the row.
  EXPECT_EQ(stored.at("prepare_receipt").at("receipt_sha256"),
            handoverSha256(prepared.receiptJson().toStdString()));
  EXPECT_EQ(stored.at("ack_key"),
            "handover-ack-v2:" + handoverSha256(R"({"evidence":")" + digest + R"(","scope":")" +
                                                scopeKey + R"("})"));
  EXPECT_EQ(
      stored.at("ack_body").dump(),
      R"({"installation_generation":"01J0000000000000000000GEN1","prepare_receipt_sha256":")" +
          digest + R"("})");
  // Reading the receipt back from the state must give the envelope that was put in, and a kept
  // prepare receipt alone does not count as a release.
  EXPECT_EQ(kept.receipt(QStringLiteral("prepare"))->envelope(), prepared.envelope());
  EXPECT_FALSE(kept.released());
  // Updates change the payload only.
  EXPECT_EQ(world.repository.text(QStringLiteral("SELECT updated_at || ':' || status FROM "
                                                 "pos_local_queue_items")),
            QStringLiteral("1735812000:uncertain"));

  // Each step starts from the state the previous one returned. An older state would fail the
  // compare-and-set, so the steps cannot share one state or change places.
  const LocalCloudHandoverState acknowledged =
      world.retain(kept, "ack", world.receipt(kept, "acknowledged"));
  const LocalCloudHandoverState released =
      world.retain(acknowledged, "release", world.receipt(acknowledged, "released"));
  EXPECT_TRUE(released.released());
  // The same rule one stage on: the release key takes the digest of the acknowledgement receipt as
  // its evidence, so the three commands form a chain from the seal to the release.
  EXPECT_EQ(released.values().at("release_key"),
            "handover-release-v2:" +
                handoverSha256(
                    R"({"evidence":")" +
                    acknowledged.receipt(QStringLiteral("ack"))->receiptSha256().toStdString() +
                    R"(","scope":")" + scopeKey + R"("})"));
  // A version 1 prepare key is taken over the seal text itself.
  HandoverJournalWorld first;
  // A second world, so that version 1 begins without an earlier handover. The seal text of the
  // first world is used in the expected key below, which works because both worlds produce the
  // same seal whatever the state's version.
  first.install();
  const LocalCloudHandoverState v1 = first.seal(first.begin(1));
  // Absent, not null: in version 1 the mere presence of this key makes the row unrestorable.
  EXPECT_FALSE(v1.values().contains("previous_checkpoint"));
  EXPECT_EQ(v1.values().at("prepare_key"),
            "handover-prepare-v1:" + handoverSha256(R"({"evidence":")" + journalEscaped(sealText) +
                                                    R"(","scope":")" + scopeKey + R"("})"));
  EXPECT_FALSE(v1.values().at("prepare_body").contains("protocol_version"));
}

// Each case runs in a fresh world, and the rows are compared as a whole before and after, so a
// refusal that left a half-finished insert behind would fail even with the right message.
TEST(CloudHandoverJournal, BeginRefusesWhatItMayNotStartAndWritesNothing) {
  struct Case {
    const char* name;
    TestFunction<void(HandoverJournalWorld&)> setup;
    TestFunction<QString(HandoverJournalWorld&)> call;
    QString outcome;
  };
  // Builds the call for a case with its arguments captured by value, because the lambda outlives
  // this function's parameters. The defaults describe a begin that would succeed; a case replaces
  // just the argument it is about.
  const auto beginning = [](int version, std::function<bool()> current = journalAlways(),
                            QString staff = QStringLiteral("S001")) {
    return [=](HandoverJournalWorld& w) {
      return repositoryOutcome(
          [&] { awaitTask(w.journal->begin(w.scope(), staff, current, version)); });
    };
  };
  const auto installed = [](HandoverJournalWorld& w) { w.install(); };
  // A session check that says yes `trueFor` times and no from then on. The counter sits behind a
  // shared pointer because the callable is copied into the case and on into the journal; separate
  // counters would each start again and the session would seem to last.
  const auto counted = [](int trueFor) {
    auto check = std::make_shared<CountedCheck>();
    check->trueFor = trueFor;
    return [check] { return check->check()(); };
  };
  // Versions 0 and 4 lie just outside 1 to 3, which the tests begin successfully. The session case
  // with a count of 1 passes the question at the start and fails the one asked before the commit.
  const Case cases[] = {
      {"a session that is not current", installed, beginning(2, [] { return false; }),
       QStringLiteral("PosStateError: Current original handover unavailable")},
      {"version 0", installed, beginning(0),
       QStringLiteral("PosStateError: Current original handover unavailable")},
      {"version 4", installed, beginning(4),
       QStringLiteral("PosStateError: Current original handover unavailable")},
      {"a staff number of the wrong form", installed,
       beginning(2, journalAlways(), QStringLiteral("S 001")),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"no installation", [](HandoverJournalWorld&) {}, beginning(2),
       QStringLiteral("PosStateError: Fiscal installation is missing or belongs to another scope")},
      {"another employee's installation", installed,
       beginning(2, journalAlways(), QStringLiteral("S002")),
       QStringLiteral("PosStateError: Handover installed employee differs")},
      {"an open shift",
       [](HandoverJournalWorld& w) {
         w.install();
         w.repository.sql(
             QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                            "opening_float_minor, opened_at_millis) VALUES (?, 'SH1', 'S001', "
                            "0, 1735689600000)"),
             {w.scope().scopeKey()});
       },
       beginning(2),
       QStringLiteral("PosStateError: Close the original shift before cloud handover")},
      {"another handover not released",
       [](HandoverJournalWorld& w) {
         // The unreleased handover belongs to the first authorization and the installation then
         // moves to a second, so `begin` cannot simply return the existing state and has to
         // refuse.
         w.install();
         w.begin(2);
         w.authorize(kSecondAuthorization);
       },
       beginning(2), QStringLiteral("PosStateError: Another original handover is unresolved")},
      {"version 1 after a release",
       [](HandoverJournalWorld& w) {
         // Version 1 has no `previous_checkpoint` and so could not name the released handover as
         // its parent; a second handover therefore needs version 2 or 3.
         w.install();
         w.handOver(1);
         w.authorize(kSecondAuthorization);
       },
       beginning(1),
       QStringLiteral("PosStateError: New repeated handover requires checkpoint protocol")},
      {"the session ends before the commit", installed, beginning(2, counted(1)),
       QStringLiteral("PosStateError: Handover session changed before commit")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandoverJournalWorld world;
    c.setup(world);
    // Taken after the setup, so the setup's own rows are not mistaken for something the refused
    // call wrote.
    const QString before = world.repository.rows();
    EXPECT_EQ(c.call(world), c.outcome);
    EXPECT_EQ(world.repository.rows(), before);
  }

  // An existing state: returned while the session lasts, refused to another employee.
  HandoverJournalWorld world;
  world.install();
  const LocalCloudHandoverState begun = world.begin(3);
  // Nothing is written when the state already exists, yet the session is asked a second time
  // before the state is handed out.
  EXPECT_EQ(beginning(3, counted(1))(world),
            QStringLiteral("PosStateError: Handover current session changed"));
  // The installation now names S002, so that employee passes the check against the installation.
  // The refusal that follows comes from the staff number kept in the state, which is still S001.
  world.repository.sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET registration_json = "
                     "'{\"offline_authorization\":{\"staff_no\":\"S002\"}}'"));
  EXPECT_EQ(beginning(3, journalAlways(), QStringLiteral("S002"))(world),
            QStringLiteral("PosStateError: Original handover employee differs"));
  EXPECT_EQ(world.rows(), 1);
  EXPECT_EQ(world.payload(), begun.payload());
}

// Stores altered copies of one genuine payload in fresh worlds. That works because the worlds
// share scope, authorization and seal, so the unaltered copy restores, and a refusal is due to the
// alteration alone.
TEST(CloudHandoverJournal, AStoredRowThatNoLongerRestoresStopsEveryOperation) {
  HandoverJournalWorld base;
  base.install();
  // Stops after the prepare receipt, because such a state holds something of each kind to damage:
  // a seal, a command already answered, a receipt, and an acknowledgement command still waiting
  // for its answer.
  const LocalCloudHandoverState prepared = [&] {
    const LocalCloudHandoverState sealed = base.seal(base.begin(2));
    return base.retain(sealed, "prepare", base.receipt(sealed, "prepared"));
  }();
  const Json good = prepared.values();
  // Canonical again after the change, so a case fails for its changed value and not for the order
  // of its keys.
  const auto encoded = [](Json values) { return fiscalCanonicalJson(values, 230000); };
  const auto with = [&](const char* key, Json value) {
    Json values = good;
    values[key] = std::move(value);
    return encoded(values);
  };
  // A well-formed acknowledgement, needed for the case that stores it without the prepare receipt
  // before it: the missing predecessor has to be the reason, not a bad receipt.
  const Json ackEnvelope = base.receipt(prepared, "acknowledged").envelope();
  struct Case {
    const char* name;
    QString payload;
    QString outcome;
  };
  // The first case is the control and restores. The last payload is 8388609 spaces, one more than
  // 8 × 1024 × 1024, and is refused for its size although it is no JSON either, so the size is
  // checked before the text is parsed.
  const Case cases[] = {
      {"the row as written", prepared.payload(), QStringLiteral("ok")},
      {"the same content out of canonical order",
       [&] {
         Json reordered = Json::object();
         // `version` goes in first and keeps that place when the loop assigns it again, so the
         // text opens with the key that canonical order puts last. It is dumped directly, since
         // `encoded` would sort the keys back.
         reordered["version"] = good.at("version");
         for (auto it = good.begin(); it != good.end(); ++it) reordered[it.key()] = it.value();
         return QString::fromStdString(reordered.dump());
       }(),
       kJournalRecovery},
      {"version 1 with a checkpoint key", with("version", 1), kJournalRecovery},
      {"version 2 without its checkpoint key",
       [&] {
         Json values = good;
         // Removed, not set to null: null is a valid value that means no parent.
         values.erase("previous_checkpoint");
         return encoded(values);
       }(),
       kJournalRecovery},
      {"a key of its own", with("note", "x"), kJournalRecovery},
      {"a real number in a body",
       QString(prepared.payload())
           .replace(QStringLiteral("\"final_fiscal_sequence\":2,"),
                    QStringLiteral("\"final_fiscal_sequence\":2.0,")),
       kJournalRecovery},
      {"version 2 over its budget",
       [&] {
         Json values = good;
         // The filler alone has 230000 characters, so the keys and quotation marks around it take
         // the text over that limit. `dump` applies no limit, unlike `encoded`.
         values["ack_body"] = std::string(230000, 'x');
         return QString::fromStdString(values.dump());
       }(),
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"no JSON", QStringLiteral("{\"version\":"), kJournalRecovery},
      {"another scope",
       [&] {
         Json values = good;
         values["scope"]["terminal_no"] = "T2";
         return encoded(values);
       }(),
       kJournalRecovery},
      {"an authorization of the wrong form", with("authorization_no", "A7H1"), kJournalRecovery},
      {"a staff number that is no text", with("staff_no", 1), kJournalRecovery},
      {"a staff number of the wrong form", with("staff_no", "S 001"),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a checkpoint that is no object", with("previous_checkpoint", "x"),
       QStringLiteral("PosStateError: Original handover parent is malformed")},
      {"a checkpoint with a digest of the wrong form",
       with("previous_checkpoint",
            Json{{"handover_no", kEarlierHandoverNo}, {"release_receipt_sha256", "9D"}}),
       QStringLiteral("PosStateError: Original handover parent checkpoint changed")},
      {"commands without a seal", with("seal_json", nullptr),
       QStringLiteral("PosStateError: Handover commands exist without original seal")},
      {"a changed prepare key", with("prepare_key", "handover-prepare-v2:x"),
       QStringLiteral("PosStateError: Original handover command was changed")},
      {"a changed prepare body", with("prepare_body", Json::object()),
       QStringLiteral("PosStateError: Original handover command was changed")},
      {"a changed acknowledgement key", with("ack_key", "handover-ack-v2:x"),
       QStringLiteral("PosStateError: Original handover command was changed")},
      {"an acknowledgement without the prepare receipt",
       [&] {
         Json values = good;
         values["prepare_receipt"] = nullptr;
         values["ack_receipt"] = ackEnvelope;
         return encoded(values);
       }(),
       QStringLiteral("PosStateError: Handover acknowledgement lacks prepare receipt")},
      {"a release key without the acknowledgement", with("release_key", "handover-release-v2:x"),
       QStringLiteral("PosStateError: Handover release lacks acknowledgement")},
      {"a prepare receipt whose bytes changed",
       [&] {
         Json values = good;
         std::string text = values["prepare_receipt"]["receipt_json"].get<std::string>();
         // One trailing space leaves the JSON's meaning as it was but not its digest. The receipt
         // is bound by its bytes, so this must be refused.
         text += " ";
         values["prepare_receipt"]["receipt_json"] = text;
         return encoded(values);
       }(),
       QStringLiteral("PosFormatError: Original handover receipt bytes differ")},
      {"a prepare receipt naming a parent the state did not choose",
       [&] {
         HandoverReceiptFacts facts;
         facts.version = 2;
         // The receipt is consistent in itself and names a parent, while the state's
         // `previous_checkpoint` is null. The two must agree, or the server and the till would
         // continue from different releases.
         facts.checkpoint = Json{{"handover_no", kEarlierHandoverNo},
                                 {"release_receipt_sha256", repeated("9d", 32)}};
         Json values = good;
         values["prepare_receipt"] = handoverReceiptOf(*prepared.seal(), facts).envelope();
         return encoded(values);
       }(),
       QStringLiteral(
           "PosStateError: Server handover checkpoint differs from retained local parent")},
      {"a parent that is not kept",
       with("previous_checkpoint", Json{{"handover_no", kEarlierHandoverNo},
                                        {"release_receipt_sha256", repeated("9d", 32)}}),
       QStringLiteral("PosStateError: Original handover command was changed")},
      {"over the control budget", QString(8388609, u' '),
       QStringLiteral("PosStateError: Persistent original handover exceeds control budget")},
  };
  // The row changed by the journal's own connection after its states were kept (only that row
  // restored again), and by another connection (every row restored again).
  for (const bool elsewhere : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (elsewhere ? ", another connection" : ", own connection"));
      HandoverJournalWorld world;
      world.install();
      world.seal(world.begin(2));
      // Asked once before the damage so that the journal already keeps the good state. Without
      // this the next call would be a first read, and the case could not show that a changed row
      // is noticed behind a kept state.
      EXPECT_EQ(world.writeOutcome(kSecondAuthorization), kJournalFrozen);
      world.storePayload(c.payload, kHandoverAuthorization, elsewhere);
      const QString rowsBefore = world.repository.rows();
      // Every operation restores the row first: the write guard of another authority too.
      EXPECT_EQ(world.writeOutcome(kSecondAuthorization),
                c.outcome == QLatin1String("ok") ? kJournalFrozen : c.outcome);
      EXPECT_EQ(world.grantOutcome(std::nullopt),
                c.outcome == QLatin1String("ok") ? kJournalForbidden : c.outcome);
      EXPECT_EQ(repositoryOutcome([&] {
                  awaitTask(world.journal->read(world.scope(), QStringLiteral("S001"),
                                                QString::fromStdString(kHandoverAuthorization)));
                }),
                c.outcome);
      // A row that does not restore is left exactly as found: no operation repairs, replaces or
      // deletes it.
      EXPECT_EQ(world.repository.rows(), rowsBefore);
    }
  }

  // The row's own columns are checked too.
  for (const bool elsewhere : {false, true}) {
    // The payload stays valid in these cases, so the refusal comes from the columns alone. The
    // changed entity type matters most: if the row were passed over as something else's, the guard
    // would answer "ok" and let the write through.
    for (const char* column : {"status = 'pending'", "entity_type = 'fiscal_pairing'",
                               "dedupe_key = 'cloud-handover-v1:x'"}) {
      SCOPED_TRACE(std::string(column) + (elsewhere ? ", another connection" : ""));
      HandoverJournalWorld world;
      world.install();
      world.begin(2);
      EXPECT_EQ(world.writeOutcome(kSecondAuthorization), kJournalFrozen);
      const QString statement =
          QStringLiteral("UPDATE pos_local_queue_items SET ") + QString::fromLatin1(column);
      if (elsewhere) {
        world.repository.sqlElsewhere(statement);
      } else {
        world.repository.sql(statement);
      }
      EXPECT_EQ(world.writeOutcome(kSecondAuthorization), kJournalRecovery);
    }
  }
}

// `begun` is kept on purpose after the row has moved on, to play the writer that holds an old
// state. The refusals at the end are each followed by a look at the payload, so none may leave a
// trace.
TEST(CloudHandoverJournal, AChangeIsACompareAndSetAndTheSessionIsAskedAroundTheWrite) {
  HandoverJournalWorld world;
  world.install();
  const LocalCloudHandoverState begun = world.begin(3);
  const OfflineBusinessSealCommand seal = handoverSeal(world.scope(), kHandoverAuthorization, 4, 2);

  // The session ends between the write and its read-back: the write is rolled back.
  CountedCheck once;
  // The first question, before the write, is answered yes and the second, at the read-back, no.
  // The count of two asks shows that the second was really put, and the unchanged payload shows
  // that the write did not survive it.
  once.trueFor = 1;
  EXPECT_EQ(
      repositoryOutcome([&] { awaitTask(world.journal->attachSeal(begun, seal, once.check())); }),
      QStringLiteral("PosStateError: Original handover durable readback failed"));
  EXPECT_EQ(once.asks, 2);
  EXPECT_EQ(world.payload(), begun.payload());
  EXPECT_EQ(repositoryOutcome(
                [&] { awaitTask(world.journal->attachSeal(begun, seal, [] { return false; })); }),
            QStringLiteral("PosStateError: Current handover session changed"));

  // Two writers from the same state: the second finds it changed.
  const LocalCloudHandoverState sealed = world.seal(begun);
  // The seal offered has the same sequences as the stored one, yet it is refused: what counts is
  // the state the writer started from, not whether the result would be alike.
  EXPECT_EQ(repositoryOutcome(
                [&] { awaitTask(world.journal->attachSeal(begun, seal, journalAlways())); }),
            kJournalRevision);
  const OfflineCloudHandoverReceipt prepared = world.receipt(sealed, "prepared");
  const LocalCloudHandoverState kept = world.retain(sealed, "prepare", prepared);
  // Even the receipt already stored is refused from the old state. From the current state, a few
  // lines below, the same receipt is accepted as no change, so a retry has to read the state again
  // first.
  EXPECT_EQ(repositoryOutcome([&] { world.retain(sealed, "prepare", prepared); }),
            kJournalRevision);
  EXPECT_EQ(world.payload(), kept.payload());

  // The same receipt again is no change; the seal and a stored receipt are immutable.
  EXPECT_EQ(world.retain(kept, "prepare", prepared).payload(), kept.payload());
  EXPECT_EQ(world.seal(kept).payload(), kept.payload());
  struct Refusal {
    const char* name;
    TestFunction<void()> call;
    QString outcome;
  };
  HandoverReceiptFacts later;
  // Differs from the kept prepare receipt in its time alone, which is enough to make it another
  // receipt.
  later.preparedAt = "2025-01-02T10:00:00.001Z";
  // Some answers show the order of the checks. A seal of another authorization is refused for its
  // scope although a seal is already stored, and a prepare receipt offered as an acknowledgement
  // is refused for not matching its stage, not for being already kept.
  const Refusal refusals[] = {
      {"a seal of another authorization",
       [&] {
         awaitTask(world.journal->attachSeal(
             kept, handoverSeal(world.scope(), kSecondAuthorization), journalAlways()));
       },
       QStringLiteral("PosStateError: Handover seal scope differs")},
      {"another seal", [&] { world.seal(kept, 5); },
       QStringLiteral("PosStateError: Handover seal is immutable")},
      {"another prepare receipt",
       [&] { world.retain(kept, "prepare", handoverReceiptOf(*kept.seal(), later)); },
       QStringLiteral("PosStateError: Original handover receipt is immutable")},
      {"an unknown stage", [&] { world.retain(kept, "confirm", prepared); },
       QStringLiteral("PosStateError: Invalid original handover stage")},
      {"a receipt of the wrong stage", [&] { world.retain(kept, "ack", prepared); },
       QStringLiteral("PosStateError: Handover belongs to another original frozen prefix")},
      {"a receipt of another version",
       [&] {
         // The state was begun as version 3. This receipt has the right status for the stage, so
         // its version is what does not fit.
         HandoverReceiptFacts facts;
         facts.version = 2;
         facts.status = "acknowledged";
         world.retain(kept, "ack", handoverReceiptOf(*kept.seal(), facts));
       },
       QStringLiteral("PosStateError: Handover scope or original receipt changed")},
      {"a release without the acknowledgement",
       [&] { world.retain(kept, "release", world.receipt(kept, "released")); },
       QStringLiteral("PosStateError: Original prior handover receipt missing")},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(repositoryOutcome(r.call), r.outcome);
    EXPECT_EQ(world.payload(), kept.payload());
  }
  // Before the seal there is no stage to keep.
  HandoverJournalWorld unsealed;
  // The receipt comes from the other world, but that is not what is refused: without a seal there
  // is no prepare command it could answer, so the stage itself is invalid.
  unsealed.install();
  const LocalCloudHandoverState fresh = unsealed.begin(3);
  EXPECT_EQ(repositoryOutcome([&] { unsealed.retain(fresh, "prepare", prepared); }),
            QStringLiteral("PosStateError: Invalid original handover stage"));
}

// Covers how a second handover takes its parent, and the conditions between the two: the later one
// is prepared no earlier than the parent's release, its seal is not behind the parent's, and the
// parent stays released.
TEST(CloudHandoverJournal, AReleasedHandoverIsTheParentOfTheNextOne) {
  HandoverJournalWorld world;
  world.install();
  const LocalCloudHandoverState first = world.handOver(2);
  // The first handover has no parent, which is an empty result and not an error.
  EXPECT_FALSE(awaitTask(world.journal->parentRelease(first)).has_value());
  world.authorize(kSecondAuthorization);
  const LocalCloudHandoverState second = world.begin(3);
  const OfflineCloudHandoverReceipt firstRelease = *first.receipt(QStringLiteral("release"));
  // The parent is named by its handover number together with the digest of its release receipt, so
  // a different receipt under the same number would not pass for it.
  EXPECT_EQ(second.previousCheckpoint(),
            Json({{"handover_no", kHandoverNo},
                  {"release_receipt_sha256", firstRelease.receiptSha256().toStdString()}}));
  EXPECT_EQ(awaitTask(world.journal->parentRelease(second))->envelope(), firstRelease.envelope());
  // Six operations and three records, ahead of the parent's four and two, so the seal is accepted
  // and the times are left as the one thing under test.
  const LocalCloudHandoverState sealed = world.seal(second, 6, 3);
  // Prepared before the parent's release: the chain no longer holds, for every operation.
  JournalTimes earlyTimes = kSecondTimes;
  // The parent was released at 10:00:02, so this is one millisecond too early. The same handover
  // with `kSecondTimes` is accepted further down, which shows that the time was the reason.
  earlyTimes.prepared = "2025-01-02T10:00:01.999Z";
  const OfflineCloudHandoverReceipt early =
      world.receipt(sealed, "prepared", kSecondHandoverNo, earlyTimes);
  EXPECT_EQ(repositoryOutcome([&] { world.retain(sealed, "prepare", early); }), kJournalLineage);
  EXPECT_EQ(world.payload(kSecondAuthorization), sealed.payload());
  world.retain(sealed, "prepare",
               world.receipt(sealed, "prepared", kSecondHandoverNo, kSecondTimes));

  // A seal behind its parent's is refused; a parent that is no longer released breaks the chain
  // for every operation.
  HandoverJournalWorld behind;
  behind.install();
  behind.handOver(2);
  behind.authorize(kSecondAuthorization);
  const LocalCloudHandoverState next = behind.begin(2);
  // Three operations against the parent's four, with the record count equal at two: falling behind
  // in one of the two numbers is enough.
  EXPECT_EQ(repositoryOutcome([&] { behind.seal(next, 3, 2); }), kJournalLineage);
  EXPECT_EQ(behind.payload(kSecondAuthorization), next.payload());
  Json parent = readFiscalJson(behind.payload());
  // Without its release receipt the parent is still a well-formed state at the acknowledged stage,
  // and it is encoded canonically again. So it restores, and the refusal comes from the link
  // between the two handovers, whichever authority asks.
  parent["release_receipt"] = nullptr;
  behind.storePayload(fiscalCanonicalJson(parent, 230000));
  EXPECT_EQ(behind.grantOutcome(std::nullopt), kJournalLineage);
  EXPECT_EQ(behind.writeOutcome(kThirdAuthorization), kJournalLineage);
}

// The guard of every local fiscal write finds the installation's handovers through the queue's
// entity index, not by reading the whole queue; while its connection keeps them, not at all.
TEST(CloudHandoverJournal, TheWriteGuardFindsTheHandoversThroughTheEntityIndex) {
  HandoverJournalWorld world;
  world.install();
  world.handOver(2);
  {
    // The handover above was written through this same connection, so its states are already kept
    // and the guard is expected to run no statement on the queue table. The block ends this watch
    // before the second one begins.
    SqlStatementWatch watch(*world.repository.database);
    EXPECT_EQ(world.writeOutcome(kSecondAuthorization), QStringLiteral("ok"));
    EXPECT_TRUE(watch.plansOn("pos_local_queue_items").empty());
  }
  // Another writer of the file: every row read again.
  world.repository.sqlElsewhere(
      QStringLiteral("UPDATE pos_local_queue_items SET updated_at = updated_at + 1"));
  SqlStatementWatch watch(*world.repository.database);
  EXPECT_EQ(world.writeOutcome(kSecondAuthorization), QStringLiteral("ok"));
  EXPECT_TRUE(lookedUpThrough(watch.plansOn("pos_local_queue_items"), "pos_local_queue_items",
                              "idx_pos_local_queue_entity"));
}

// The next handover's parent is the newest release, so two releases at one instant leave no newest
// one. `begin` then refuses and writes nothing instead of picking one.
TEST(CloudHandoverJournal, TheNewestOfTwoReleasesAtOneInstantIsAmbiguous) {
  struct Case {
    const char* name;
    std::string secondReleased;
    QString outcome;
  };
  // The first release is at 2025-01-02T10:00:02Z; the second handover is prepared, acknowledged
  // and released at the instant it is given.
  const Case cases[] = {
      {"the same instant with a fraction", "2025-01-02T10:00:02.000Z",
       QStringLiteral("PosStateError: Released checkpoint order is ambiguous")},
      {"the same text", "2025-01-02T10:00:02Z",
       QStringLiteral("PosStateError: Released checkpoint order is ambiguous")},
      {"one millisecond later", "2025-01-02T10:00:02.001Z", QStringLiteral("ok")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandoverJournalWorld world;
    world.install();
    world.handOver(2);
    world.authorize(kSecondAuthorization);
    // Being prepared at the very instant of the parent's release is allowed; only an earlier time
    // breaks the lineage. That is why the second handover itself succeeds in the first two cases
    // and the refusal comes with the third.
    const JournalTimes same{c.secondReleased, c.secondReleased, c.secondReleased};
    const LocalCloudHandoverState second = world.handOver(2, kSecondHandoverNo, same);
    world.authorize(kThirdAuthorization);
    const QString before = world.repository.rows();
    // Stays empty when `begin` refuses, which tells the two kinds of outcome apart below.
    std::optional<LocalCloudHandoverState> third;
    EXPECT_EQ(repositoryOutcome([&] { third = world.begin(3); }), c.outcome);
    if (third) {
      // The parent is the newest release by its instant.
      EXPECT_EQ(third->previousCheckpoint()->at("handover_no"), kSecondHandoverNo);
      EXPECT_EQ(third->previousCheckpoint()->at("release_receipt_sha256"),
                second.receipt(QStringLiteral("release"))->receiptSha256().toStdString());
    } else {
      EXPECT_EQ(world.repository.rows(), before);
    }
  }
}

// Compares the guards in three situations: no handover, one begun, and one released. The write
// guard depends on which authority asks, the grant guard on when the new authority was confirmed.
TEST(CloudHandoverJournal, WritesAndNewAuthoritiesWaitForTheRelease) {
  HandoverJournalWorld world;
  world.install();
  // In microseconds: 1735812002000000 is 2025-01-02T10:00:02Z. With no handover stored, this
  // instant is accepted; after the release it is the boundary.
  const FiscalInstant confirmed = FiscalInstant::utc(1735812002000000);  // the first release
  EXPECT_EQ(world.writeOutcome(kHandoverAuthorization), QStringLiteral("ok"));
  EXPECT_EQ(world.grantOutcome(confirmed), QStringLiteral("ok"));

  const LocalCloudHandoverState begun = world.begin(2);
  EXPECT_EQ(world.writeOutcome(kHandoverAuthorization), kJournalFrozen);
  EXPECT_EQ(world.writeOutcome(kSecondAuthorization), kJournalFrozen);
  EXPECT_EQ(world.grantOutcome(std::nullopt), kJournalForbidden);

  HandoverJournalWorld released;
  released.install();
  released.handOver(2);
  // The release does not give the old authority its writes back: it stays frozen for good, while
  // another authority may write.
  EXPECT_EQ(released.writeOutcome(kHandoverAuthorization), kJournalFrozen);
  EXPECT_EQ(released.writeOutcome(kSecondAuthorization), QStringLiteral("ok"));
  EXPECT_EQ(released.grantOutcome(std::nullopt), QStringLiteral("ok"));
  // A new authority must be confirmed strictly after the release. At 1735812002000000 it is
  // refused, one microsecond later it is granted, and one microsecond earlier it is refused. With
  // no instant given, the release alone is enough.
  EXPECT_EQ(released.grantOutcome(confirmed), kJournalForbidden);
  EXPECT_EQ(released.grantOutcome(FiscalInstant::utc(1735812002000001)), QStringLiteral("ok"));
  EXPECT_EQ(released.grantOutcome(FiscalInstant::utc(1735812001999999)), kJournalForbidden);

  // Inside the caller's transaction the guards read through its handle.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
    // Passing the transaction makes the guard read what the caller's own transaction sees, so the
    // answer and the write that depends on it belong together.
    return released.journal->requireWrite(released.scope(),
                                          QString::fromStdString(kSecondAuthorization), &t);
  };
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(released.repository.database->transaction(body)); }),
            QStringLiteral("ok"));
  (void)begun;

  // Rows of another installation or of another control are no handover of this one.
  HandoverJournalWorld others;
  // Both rows resemble a handover of this installation, but one has another entity and the other
  // another control type. If either were counted, an installation that never began a handover
  // would be frozen.
  others.install();
  others.repository.insertHandoverControl(QStringLiteral("01J0OTHER"));
  others.repository.insertHandoverControl(others.scope().installationNo(),
                                          kPosCloudFiscalCreateControl);
  EXPECT_EQ(others.writeOutcome(kHandoverAuthorization), QStringLiteral("ok"));
  EXPECT_EQ(others.grantOutcome(confirmed), QStringLiteral("ok"));
  // The gate of this build is the journal.
  others.repository.insertHandoverControl(others.scope().installationNo());
  const std::shared_ptr<FiscalHandoverGate> gate =
      posFiscalHandoverGate(others.repository.database);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(gate->requireWrite(
                  others.scope(), QString::fromStdString(kHandoverAuthorization), nullptr));
            }),
            kJournalFrozen);
  EXPECT_EQ(repositoryOutcome([&] { posFiscalHandoverGate(nullptr); }),
            QStringLiteral("PosArgumentError: A local database is required"));
}

// The closure is asked before the issuer changes. It answers with a digest only if nothing local
// is left open, and otherwise names what is missing, so both the digest and the order of the
// refusals matter.
TEST(CloudHandoverJournal, TheIssuerTransitionClosureProvesAClosedAndHandedOverScope) {
  // A scope that never held anything: the tagged digest for last record 0, else recovery.
  {
    HandoverJournalWorld world;
    QString digest;
    EXPECT_EQ(world.closureOutcome(0, &digest), QStringLiteral("ok"));
    // The digest is taken over a text with a tag of its own, so the proof of a scope that was
    // never used cannot be confused with the digest of a release receipt.
    EXPECT_EQ(digest.toStdString(),
              handoverSha256(R"({"never_authorized_scope":")" +
                             world.scope().scopeKey().toStdString() + R"("})"));
    // Without an installation, both a last record above 0 and a leftover operation show that
    // something was once there. The scope then counts as lost and not as unused.
    EXPECT_EQ(world.closureOutcome(1),
              QStringLiteral("PosStateError: Missing original local installation requires "
                             "recovery"));
    world.repository.insertOperation(1, QStringLiteral("op-1"));
    EXPECT_EQ(world.closureOutcome(0),
              QStringLiteral("PosStateError: Missing original local installation requires "
                             "recovery"));
  }

  // A handed-over installation of four operations and two ingested records.
  const auto closedWorld = [](HandoverJournalWorld& w, std::vector<qint64> operations,
                              qint64 head) {
    // The installation starts with a head of two records and with `head` operations. The
    // operations inserted may deliberately disagree with that number, which is what the gap cases
    // rely on.
    w.install(kHandoverAuthorization, 2, head);
    for (const qint64 sequence : operations) {
      w.repository.insertOperation(sequence, QStringLiteral("op-") + QString::number(sequence));
    }
    w.repository.sql(QStringLiteral("UPDATE pos_business_operations SET status = 'ingested'"));
    RepositoryRecord record;
    w.repository.insertRecord(record);
    // The same object is used for the second row, so its key, sequence, source, invoice number and
    // identity all change; the remaining values stay those of the first record.
    record.operationKey = QStringLiteral("sale:0002");
    record.recordSequence = 2;
    record.sourceFactReference = QStringLiteral("payment:0002");
    record.invoiceNumber = QStringLiteral("B-0002");
    record.issuedIdentity = QStringLiteral("B12345678|test|B-0002");
    w.repository.insertRecord(record);
    w.repository.sql(
        QStringLiteral("UPDATE pos_fiscal_records SET sync_state = 'ingested', "
                       "server_receipt_json = '{}'"));
  };
  {
    HandoverJournalWorld world;
    closedWorld(world, {1, 2, 3, 4}, 4);
    // Everything local is accepted here, but that alone does not close the scope: the answer is
    // the same before a handover is begun and while one is unreleased.
    EXPECT_EQ(world.closureOutcome(2), kJournalIncomplete);
    world.begin(2);
    EXPECT_EQ(world.closureOutcome(2), kJournalIncomplete);
  }
  struct Case {
    const char* name;
    std::vector<qint64> operations;
    qint64 head;
    TestFunction<void(HandoverJournalWorld&)> after;
    qint64 lastRecord;
    QString outcome;
  };
  const auto nothing = [](HandoverJournalWorld&) {};
  const auto sql = [](const char* statement) {
    return
        [statement](HandoverJournalWorld& w) { w.repository.sql(QString::fromLatin1(statement)); };
  };
  const QString reconcile =
      QStringLiteral("PosStateError: Original local facts need final reconciliation");
  const QString gap = QStringLiteral("PosStateError: Original local sequence has a gap");
  const QString tail = QStringLiteral("PosStateError: Original handover tail changed");
  // `after` runs once the handover is released, so these cases change the facts behind a finished
  // handover. The seal names four operations and two records. With operations 1, 2, 4 and the head
  // set to 3, the count fits the head but the head differs from the seal, and that is reported
  // before the gap.
  const Case cases[] = {
      {"closed", {1, 2, 3, 4}, 4, nothing, 2, QStringLiteral("ok")},
      {"another last record", {1, 2, 3, 4}, 4, nothing, 1, tail},
      {"a head the seal does not name",
       {1, 2, 3, 4},
       4,
       sql("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 5"),
       2,
       tail},
      {"operations 1, 2, 4 counted as the head",
       {1, 2, 4},
       4,
       sql("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 3"),
       2,
       tail},
      {"an unverified head",
       {1, 2, 3, 4},
       4,
       sql("UPDATE pos_fiscal_installations SET business_head_verified = 0"),
       2,
       kJournalIncomplete},
      {"an operation not accepted",
       {1, 2, 3, 4},
       4,
       sql("UPDATE pos_business_operations SET status = 'pending_final_ingestion' WHERE "
           "operation_sequence = 3"),
       2,
       reconcile},
      {"a record not ingested",
       {1, 2, 3, 4},
       4,
       sql("UPDATE pos_fiscal_records SET sync_state = 'requires_action' WHERE record_sequence "
           "= 2"),
       2,
       reconcile},
      {"an open shift",
       {1, 2, 3, 4},
       4,
       [](HandoverJournalWorld& w) {
         // Inserted after the release because `begin` refuses an open shift; the closure must look
         // for itself and not rely on that earlier check.
         w.repository.sql(
             QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                            "opening_float_minor, opened_at_millis) VALUES (?, 'SH1', 'S001', "
                            "0, 1735689600000)"),
             {w.scope().scopeKey()});
       },
       2,
       reconcile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandoverJournalWorld world;
    closedWorld(world, c.operations, c.head);
    const LocalCloudHandoverState released = world.handOver(2);
    c.after(world);
    QString digest;
    EXPECT_EQ(world.closureOutcome(c.lastRecord, &digest), c.outcome);
    if (c.outcome == QLatin1String("ok")) {
      // For a closed scope the proof is the digest of the release receipt itself.
      EXPECT_EQ(digest, released.receipt(QStringLiteral("release"))->receiptSha256());
    }
  }

  // Operations 1, 2 and 4 under a seal of four: a gap only while the counts still match.
  const struct {
    const char* name;
    qint64 sealedOperations;
    std::vector<qint64> operations;
    QString outcome;
  } gaps[] = {{"three rows under a head of three", 3, {1, 2, 4}, gap},
              {"three rows under a head of four", 4, {1, 2, 4}, reconcile},
              {"rows 2 to 4 under a head of three", 3, {2, 3, 4}, gap}};
  for (const auto& g : gaps) {
    SCOPED_TRACE(g.name);
    HandoverJournalWorld world;
    closedWorld(world, g.operations, g.sealedOperations);
    // Sealed step by step here because the seal has to carry the case's own operation count. It
    // must equal the installation's head, or the closure would stop at the changed tail before it
    // looked at the rows.
    LocalCloudHandoverState state = world.seal(world.begin(2), g.sealedOperations, 2);
    state = world.retain(state, "prepare", world.receipt(state, "prepared"));
    state = world.retain(state, "ack", world.receipt(state, "acknowledged"));
    world.retain(state, "release", world.receipt(state, "released"));
    EXPECT_EQ(world.closureOutcome(2), g.outcome);
  }

  // Two handovers of the installation's authority, or none of it.
  HandoverJournalWorld other;
  closedWorld(other, {1, 2, 3, 4}, 4);
  other.handOver(2);
  // The released handover belongs to the earlier authority and the installation now has one
  // without a handover. A release by a predecessor does not close the scope for the current
  // authority.
  other.authorize(kSecondAuthorization);
  EXPECT_EQ(other.closureOutcome(2),
            QStringLiteral("PosStateError: Original authority lacks its exact handover"));
}

}  // namespace
}  // namespace pos::test
