// Repair of damaged bill adjustment rows on a real file, with the real cipher and secure store
// and the service double: restore from the sealed backup, close with the service's proof, or
// stop an unrecorded request. Every test damages its own row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::errorMessageOf;
using test::run;

const QString kKey = QStringLiteral("pos-bill-adjust-repair-1");

// The fixture adds an open bill of 5000 and a repair provider to the world, and helpers that read
// and write the row by plain SQL, so a test sees what is stored and not what the journal makes of
// it. They are public because the case lambdas call them through a reference to this class, which
// protected access from a derived test class doesn't allow.
class BillAdjustmentRepairTest : public test::AdjustmentWorld {
 public:
  void SetUp() override {
    AdjustmentWorld::SetUp();
    billId_ = openBill(42, 5000);
    provider_ = makeRepairProvider();
  }

  // The command is built from fixed values and stored nowhere. Two calls with the same key
  // describe the same adjustment, which lets the journal and the service be given matching copies.
  BillAdjustmentCommand command(const QString& key = kKey) const {
    return BillAdjustmentCommand({key, scope(), 42, billId_, shiftId_, 5000, 500,
                                  QStringLiteral("EUR"), QStringLiteral("discount"),
                                  QStringLiteral("Guest complaint")});
  }
  BillAdjustmentCommand prepare(const QString& key = kKey) {
    return awaitTask(journal_->prepare(command(key)));
  }
  void exec(const QString& sql, std::vector<PosSqlValue> args = {}) {
    std::function<void(PosSqlConnection&)> step = [sql, args](PosSqlConnection& c) {
      c.execute(sql, args);
    };
    awaitTask(home_->database->run(std::move(step)));
  }
  // The column name is joined into the statement, since SQL can't bind an identifier, while the
  // key is bound. A missing row gives a default value, not an error.
  PosSqlValue cell(const QString& name, const QString& key = kKey) {
    std::function<PosSqlValue(PosSqlConnection&)> step = [name, key](PosSqlConnection& c) {
      return c
          .scalar(QStringLiteral("SELECT ") + name +
                      QStringLiteral(" FROM pos_bill_adjustment_commands WHERE command_key = ?"),
                  {key})
          .value_or(PosSqlValue());
    };
    return awaitTask(home_->database->run(std::move(step)));
  }
  // NULL, a number and a missing row all come back as an empty string. A test that must see NULL
  // itself uses cell().
  QString text(const QString& name, const QString& key = kKey) {
    const PosSqlValue value = cell(name, key);
    const QString* found = std::get_if<QString>(&value);
    return found ? *found : QString();
  }
  // A row without history reads as an empty array, so size() is 0 before the first repair. The
  // text must be valid JSON; tests that store a broken history compare text() instead.
  ordered_json history(const QString& key = kKey) {
    const QString stored = text(QStringLiteral("repair_history"), key);
    return stored.isEmpty() ? ordered_json::array() : *posParseJson(stored.toUtf8());
  }
  // Restore entries carry no kind and are listed as "repair"; the reconciliation and stop entries
  // carry their own.
  QStringList historyKinds(const QString& key = kKey) {
    QStringList kinds;
    for (const auto& entry : history(key))
      kinds << fromUtf8String(entry.value("kind", std::string("repair")));
    return kinds;
  }
  // The filler entries hold a version and a revision and nothing else, which is enough for a
  // preview to accept them, as the bounds test shows.
  void setHistory(int entries, const QString& key = kKey) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < entries; ++i) list.push_back({{"version", 1}, {"revision", "earlier"}});
    exec("UPDATE pos_bill_adjustment_commands SET repair_history = ? WHERE command_key = ?",
         {fromUtf8String(posCompactJson(list)), key});
  }
  // Only command_json is overwritten. The sealed backup, the slots and the history keep their
  // values, so a test has to break those itself.
  void damage(const QString& replacement = QStringLiteral("{not json"), const QString& key = kKey) {
    exec("UPDATE pos_bill_adjustment_commands SET command_json = ? WHERE command_key = ?",
         {replacement, key});
  }
  bool acknowledged(const QString& key = kKey) {
    return !std::holds_alternative<std::monostate>(cell(QStringLiteral("acknowledged_at"), key));
  }
  static QString hashOf(const QString& key = kKey) { return billAdjustmentOriginalKeyHash(key); }
  std::shared_ptr<BillAdjustmentRepairActions> actions() { return provider_->actions(); }
  // A new session state object: the same staff member, as after a lock and sign-in.
  void republishSession(PosSessionPhase phase = PosSessionPhase::authenticated,
                        const QStringList& permissions = {QStringLiteral("bill.adjust")}) {
    // The state is copied and the pointer replaced, because repair actions are bound to the
    // session object: a new object ends the old actions even when the phase and the staff member
    // are the same.
    auto next = std::make_shared<PosSessionState>(*session_);
    next->phase = phase;
    next->permissions = permissions;
    session_ = next;
  }
  int requestsTo(const QString& suffix) const {
    int count = 0;
    for (const auto& request : service.requests())
      if (request.path.endsWith(suffix)) ++count;
    return count;
  }
  QStringList keysSentTo(const QString& suffix) const {
    QStringList keys;
    for (const auto& request : service.requests())
      if (request.path.endsWith(suffix))
        keys << QString::fromUtf8(request.header("Idempotency-Key"));
    return keys;
  }
  // The double records the original under its key, as if its answer had been lost.
  void recordAtService() {
    // The call goes to the repository and not through the journal, so the service has the
    // adjustment while the local row stays unresolved.
    ASSERT_TRUE(run(repository_->adjustBill(command(), QString())).isSuccess());
  }

  qint64 billId_ = 0;
  std::shared_ptr<BillAdjustmentRepairActionsProvider> provider_;
};

// --- Snapshot and restore

TEST_F(BillAdjustmentRepairTest, ARowThatIsNotJsonIsRestoredFromItsBackup) {
  const BillAdjustmentCommand stored = prepare();
  damage();
  // A damaged row makes the lookup fail. Were it skipped, the bill would look as if it had no open
  // adjustment.
  EXPECT_NE(errorMessageOf([&] { unresolved(42); }), "");

  const auto repair = actions();
  ASSERT_TRUE(repair);
  const BillAdjustmentRepairPreview preview = awaitTask(repair->preview(hashOf()));
  EXPECT_EQ(preview.command.billId(), billId_);
  EXPECT_EQ(preview.command.amountMinor(), 500);
  EXPECT_EQ(history(), ordered_json::array());  // a preview writes nothing

  awaitTask(repair->restore(preview));
  EXPECT_EQ(text("command_json"), fromUtf8String(stored.toCompactJson()));
  EXPECT_EQ(text("active_bill"), stored.activeBillSlot());
  EXPECT_EQ(text("sealed_recovery"), stored.sealedRecovery());
  const ordered_json entries = history();
  ASSERT_EQ(entries.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries[0].items()) keys.push_back(key);
  // ordered_json keeps the stored order, so this pins the order of the fields as well as their
  // names. A small audit is sealed into a single key, nonce and ciphertext.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "revision", "key", "nonce", "ciphertext"}));
  EXPECT_EQ(entries[0]["revision"], toUtf8String(preview.snapshot.revision));
  const auto found = unresolved(42);
  ASSERT_TRUE(found);
  EXPECT_TRUE(sameBillAdjustmentIntent(*found, stored));

  // The row changed since that preview: a second restore of it writes nothing.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->restore(preview)); }),
            "Adjustment repair preview changed");
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(BillAdjustmentRepairTest, RowsThatCannotBeRepairedAreRefusedWithoutWriting) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(BillAdjustmentRepairTest&)> damageRow;
    QString hash;
    std::string error;
  };
  // Each case pairs a damage with the error that a preview must give. The hash is passed apart
  // from the damage, because in two cases the row is damaged as usual and the reference is what is
  // wrong.
  const std::vector<Case> cases{
      {"version 2", [](auto& t) { t.damage(QStringLiteral(R"({"version":2,"key":"x"})")); },
       hashOf(), "Newer adjustment record requires review"},
      {"no backup",
       [](auto& t) {
         t.damage();
         t.exec("UPDATE pos_bill_adjustment_commands SET sealed_recovery = NULL");
       },
       hashOf(), "Authenticated original unavailable"},
      {"vault key removed",
       [](auto& t) {
         t.damage();
         // The envelope stays in place and readable; without its vault key the command inside
         // can't be opened.
         const QString envelope = t.text(QStringLiteral("sealed_recovery"));
         const auto reference = readBillAdjustmentEnvelope(envelope).keyReference();
         awaitTask(t.home_->vault->remove(reference));
       },
       hashOf(), "Original recovery key unavailable"},
      {"upper-case hash", [](auto& t) { t.damage(); }, hashOf().toUpper(),
       "Invalid adjustment repair reference"},
      {"history of 20",
       [](auto& t) {
         t.damage();
         t.setHistory(20);
       },
       hashOf(), "Adjustment repair history needs review"},
      {"history with a number",
       [](auto& t) {
         t.damage();
         t.exec("UPDATE pos_bill_adjustment_commands SET repair_history = '[7]'");
       },
       hashOf(), "Adjustment repair history needs review"},
      {"history that is not JSON",
       [](auto& t) {
         t.damage();
         t.exec("UPDATE pos_bill_adjustment_commands SET repair_history = '[{\"version\":'");
       },
       hashOf(), "Adjustment repair history needs review"},
      {"another key's hash", [](auto& t) { t.damage(); }, hashOf(QStringLiteral("other")),
       "Original adjustment no longer available"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new row; otherwise the broken history or the missing backup of one
    // case would decide the next.
    exec("DELETE FROM pos_bill_adjustment_commands");
    prepare();
    c.damageRow(*this);
    const QString before = text("command_json") + text("repair_history");
    EXPECT_EQ(errorMessageOf([&] { awaitTask(actions()->preview(c.hash)); }), c.error) << c.name;
    EXPECT_EQ(text("command_json") + text("repair_history"), before) << c.name;
  }
}

TEST_F(BillAdjustmentRepairTest, TheHistoryBoundsEveryRestore) {
  struct Case {
    int entries;
    std::string error;
  };
  // A restore adds one entry: 18 becomes 19 and is accepted, while 19 would become 20, the length
  // at which a preview is already refused. So a restore doesn't shut its own row out of the next
  // preview.
  const std::vector<Case> cases{{18, ""}, {19, "Adjustment audit capacity exhausted"}};
  for (const Case& c : cases) {
    exec("DELETE FROM pos_bill_adjustment_commands");
    prepare();
    damage();
    setHistory(c.entries);
    const auto preview = awaitTask(actions()->preview(hashOf()));
    EXPECT_EQ(errorMessageOf([&] { awaitTask(actions()->restore(preview)); }), c.error)
        << c.entries;
    EXPECT_EQ(history().size(), static_cast<size_t>(c.error.empty() ? 19 : c.entries));
  }
}

TEST_F(BillAdjustmentRepairTest, OnlyAPlainActorWithAuthorityRestores) {
  prepare();
  damage();
  const auto preview = awaitTask(actions()->preview(hashOf()));
  // The authority callback says yes here, so the refusal comes from the actor alone: 129
  // characters are too long, and blanks and tabs don't name anybody.
  for (const QString& actor : {QString(129, QLatin1Char('7')), QStringLiteral(" \t ")})
    EXPECT_EQ(errorMessageOf([&] {
                awaitTask(journal_->restoreOriginal(preview, actor, [] { return true; }));
              }),
              "Adjustment repair unavailable")
        << actor.size();

  // Locked between preview and restore, then signed in again: new actions, the old ones end.
  const auto repair = actions();
  republishSession(PosSessionPhase::locked);
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->restore(preview)); }),
            "Adjustment repair no longer authorized");
  republishSession();
  // `repair` still holds the old object, so the new one can't reuse its address and the comparison
  // is meaningful.
  EXPECT_NE(actions(), repair);
  // Signing in again doesn't bring the earlier actions back to life, though the staff member is
  // the same.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->restore(preview)); }),
            "Adjustment repair no longer authorized");
  EXPECT_EQ(history().size(), 0u);
}

TEST_F(BillAdjustmentRepairTest, NoActionsWithoutTheRight) {
  struct Case {
    PosSessionPhase phase;
    QStringList permissions;
  };
  for (const Case& c : std::vector<Case>{{PosSessionPhase::demo, {"bill.adjust"}},
                                         {PosSessionPhase::locked, {"bill.adjust"}},
                                         {PosSessionPhase::authenticated, {"bill.checkout"}}}) {
    republishSession(c.phase, c.permissions);
    EXPECT_FALSE(actions());
    EXPECT_FALSE(provider_->canInspect());
  }
}

TEST_F(BillAdjustmentRepairTest, ALargeDamagedRecordIsAuditedInChunks) {
  struct Case {
    int bytes;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{38000, ""}, {140 * 1024, "Invalid recovery request size"}}) {
    exec("DELETE FROM pos_bill_adjustment_commands");
    prepare();
    damage(QString(c.bytes, QLatin1Char('x')));
    // Counted after prepare, which has its own key in the vault; the difference later is the
    // audit's keys alone.
    const int keysBefore = home_->vault->held().size();
    const auto preview = awaitTask(actions()->preview(hashOf()));
    EXPECT_EQ(errorMessageOf([&] { awaitTask(actions()->restore(preview)); }), c.error) << c.bytes;
    if (!c.error.empty()) {
      // A refused audit must leave neither an entry nor keys behind. The row is still damaged
      // here, so the checks after `continue` don't apply to it.
      EXPECT_EQ(history().size(), 0u);
      EXPECT_EQ(home_->vault->held().size(), keysBefore);
      continue;
    }
    const ordered_json entry = history().at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "revision", "chunks"}));
    EXPECT_EQ(entry["chunks"].size(), 7u);  // about 39 KB of audit in 6000-byte pieces
    // Each piece is sealed under its own vault key. Six pieces hold 36000 bytes, less than the
    // 38000 of the record alone, and seven hold 42000.
    EXPECT_EQ(home_->vault->held().size(), keysBefore + 7);
    EXPECT_TRUE(unresolved(42));
  }
}

// --- Server reconciliation

TEST_F(BillAdjustmentRepairTest, AProvenServerResultClosesTheRow) {
  const BillAdjustmentCommand stored = prepare();
  recordAtService();
  damage();
  // The key of the backup is gone too: the query and the confirmation never open it.
  awaitTask(
      home_->vault->remove(readBillAdjustmentEnvelope(stored.sealedRecovery()).keyReference()));

  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  ASSERT_EQ(evidence->status, "succeeded");
  EXPECT_EQ(evidence->amountMinor, 500);
  EXPECT_EQ(evidence->billId, billId_);

  // Evidence of an earlier query is not the current one.
  const auto newer = awaitTask(repair->query(hashOf()));
  // Nothing changed at the service between the two queries, yet only the latest evidence object
  // can be confirmed.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmServerResult(hashOf(), evidence)); }),
            "Reconciliation preview unavailable");
  EXPECT_FALSE(acknowledged());

  awaitTask(repair->confirmServerResult(hashOf(), newer));
  EXPECT_TRUE(acknowledged());
  // cell() is used because text() would not tell NULL from an empty string. NULL in both slots
  // means that the row no longer occupies its bill and its order.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(cell(QStringLiteral("active_bill"))));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(cell(QStringLiteral("active_order"))));
  // The damaged text and the backup stay as they were. The row is closed on the service's word,
  // not repaired.
  EXPECT_EQ(text("command_json"), QStringLiteral("{not json"));
  EXPECT_EQ(text("sealed_recovery"), stored.sealedRecovery());
  EXPECT_EQ(historyKinds(), QStringList{"server_succeeded_reconciliation_v1"});
  EXPECT_FALSE(unresolved(42));
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST_F(BillAdjustmentRepairTest, AConfirmationNeedsTheSameAnswerAndRoom) {
  prepare();
  recordAtService();
  damage();
  const auto repair = actions();
  auto evidence = awaitTask(repair->query(hashOf()));
  // The confirmation asks the service again and compares: the answer was "succeeded" at the query
  // and is "requires_action" now, so the row stays open and no audit is written.
  service.requireAdjustmentAction(kKey);  // the second answer differs
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmServerResult(hashOf(), evidence)); }),
            "Reconciliation server result changed");
  EXPECT_FALSE(acknowledged());
  EXPECT_TRUE(history().empty());
}

TEST_F(BillAdjustmentRepairTest, AFullHistoryKeepsTheRowUnresolved) {
  prepare();
  recordAtService();
  damage();
  // The query needs no room and succeeds; closing would need a 20th entry. A row is not
  // acknowledged without its audit, so it stays unresolved.
  setHistory(19);
  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmServerResult(hashOf(), evidence)); }),
            "Adjustment audit capacity exhausted");
  EXPECT_FALSE(acknowledged());
  EXPECT_EQ(history().size(), 19u);
}

// --- Unrecorded stop

TEST_F(BillAdjustmentRepairTest, AnUnrecordedRequestIsStoppedAndClosed) {
  prepare();
  damage();
  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  ASSERT_EQ(evidence->status, "not_recorded");
  EXPECT_FALSE(evidence->amountMinor);
  awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence));
  EXPECT_TRUE(acknowledged());
  // The intent is written before the stop is sent and the second entry after its answer, so a
  // crash between them leaves a trace.
  EXPECT_EQ(historyKinds(),
            (QStringList{"unrecorded_stop_intent_v1", "unrecorded_server_stop_v1"}));
  const ordered_json entries = history();
  EXPECT_NE(entries[0]["revision"], entries[1]["revision"]);  // the row after the intent
  EXPECT_EQ(service.unrecordedAdjustmentStops(kKey), 1);
  EXPECT_EQ(keysSentTo("/abandon-unrecorded"), QStringList{kKey});
  EXPECT_FALSE(unresolved(42));
}

TEST_F(BillAdjustmentRepairTest, AStopNeedsTheSameServerState) {
  prepare();
  damage();
  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  // The stop repeats the query before it writes anything. "not_recorded" has become "succeeded",
  // so neither an intent nor a stop request follows: the adjustment is real and must not be
  // stopped.
  recordAtService();  // the fresh query now says "succeeded"
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
            "Original stop server state changed");
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(requestsTo("/abandon-unrecorded"), 0);
}

TEST_F(BillAdjustmentRepairTest, ARequiresActionAnswerIsShownAndItsStopKeepsTheIntent) {
  prepare();
  damage();
  service.requireAdjustmentAction(kKey);
  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  ASSERT_EQ(evidence->status, "requires_action");
  const QString path =
      QStringLiteral("/v2/pos/settlement-bills/%1/adjustment-commands/abandon-unrecorded")
          .arg(billId_);
  // The identifying fields match the request; the status alone is not "abandoned". Such an answer
  // is read and understood, hence "not proven" and not "unavailable" as for a lost or foreign
  // answer.
  const ordered_json answer = {{"contract", "bill_adjustment_unrecorded_stop_v1"},
                               {"status", "requires_action"},
                               {"restaurant_id", PosServiceDouble::kRestaurantId},
                               {"terminal_id", PosServiceDouble::kTerminalId},
                               {"bill_id", billId_},
                               {"original_key_hash", toUtf8String(hashOf())},
                               {"fence_fingerprint", std::string(64, 'a')}};
  service.scriptFault(
      "POST", path,
      PosDoubleFault::answer(200, "application/json", QByteArray::fromStdString(answer.dump())));
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
            "Original stop not proven");
  EXPECT_FALSE(acknowledged());
  // The intent was stored before the request went out and stays, as a record that a stop was
  // tried. The closing entry is missing because nothing was proven.
  EXPECT_EQ(historyKinds(), QStringList{"unrecorded_stop_intent_v1"});
}

TEST_F(BillAdjustmentRepairTest, StopAnswersForAnotherPlaceAreNotBelieved) {
  const QString path =
      QStringLiteral("/v2/pos/settlement-bills/%1/adjustment-commands/abandon-unrecorded")
          .arg(billId_);
  struct Case {
    const char* name;
    const char* key;
    ordered_json value;
  };
  const std::vector<Case> cases{{"another bill", "bill_id", billId_ + 1},
                                {"another restaurant", "restaurant_id", 99},
                                {"another terminal", "terminal_id", 99},
                                {"zero fence", "fence_fingerprint", std::string(64, '0')}};
  // The row is prepared once, outside the loop, so the intents of all four attempts gather in one
  // history.
  prepare();
  damage();
  for (const Case& c : cases) {
    ordered_json answer = {{"contract", "bill_adjustment_unrecorded_stop_v1"},
                           {"status", "abandoned"},
                           {"restaurant_id", PosServiceDouble::kRestaurantId},
                           {"terminal_id", PosServiceDouble::kTerminalId},
                           {"bill_id", billId_},
                           {"original_key_hash", toUtf8String(hashOf())},
                           {"fence_fingerprint", std::string(64, 'b')}};
    answer[c.key] = c.value;
    service.scriptFault(
        "POST", path,
        PosDoubleFault::answer(200, "application/json", QByteArray::fromStdString(answer.dump())));
    const auto repair = actions();
    const auto evidence = awaitTask(repair->query(hashOf()));
    EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
              "Original stop unavailable")
        << c.name;
    EXPECT_FALSE(acknowledged()) << c.name;
  }
  EXPECT_EQ(history().size(), cases.size());  // one intent per attempt
}

TEST_F(BillAdjustmentRepairTest, ALostStopAnswerIsAskedAgainUnderTheSameKey) {
  prepare();
  damage();
  const QString path =
      QStringLiteral("/v2/pos/settlement-bills/%1/adjustment-commands/abandon-unrecorded")
          .arg(billId_);
  // The service performs the stop and the connection drops, so the terminal can't know whether it
  // happened.
  service.scriptFault("POST", path, PosDoubleFault::dropAfterActing());
  const auto repair = actions();
  auto evidence = awaitTask(repair->query(hashOf()));
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
            "Original stop unavailable");
  EXPECT_FALSE(acknowledged());
  EXPECT_EQ(historyKinds(), QStringList{"unrecorded_stop_intent_v1"});

  // A new query and a new intent precede the second try, so the history ends with two intents and
  // one closing entry, while the service still counts one stop.
  evidence = awaitTask(repair->query(hashOf()));
  awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence));
  EXPECT_TRUE(acknowledged());
  EXPECT_EQ(historyKinds(), (QStringList{"unrecorded_stop_intent_v1", "unrecorded_stop_intent_v1",
                                         "unrecorded_server_stop_v1"}));
  EXPECT_EQ(keysSentTo("/abandon-unrecorded"), (QStringList{kKey, kKey}));
  EXPECT_EQ(service.unrecordedAdjustmentStops(kKey), 1);
}

TEST_F(BillAdjustmentRepairTest, TheStopKeepsAPlaceForItsClosingAudit) {
  struct Case {
    int entries;
    std::string error;
  };
  // A stop needs two entries, the intent and the closing audit. 17 + 2 = 19 fits; 18 + 2 = 20
  // doesn't, and this is found before the intent is written, so that no stop is sent whose result
  // could not be recorded.
  for (const Case& c : std::vector<Case>{{17, ""}, {18, "Adjustment audit capacity exhausted"}}) {
    exec("DELETE FROM pos_bill_adjustment_commands");
    prepare();
    damage();
    setHistory(c.entries);
    const int sent = requestsTo("/abandon-unrecorded");
    const auto repair = actions();
    const auto evidence = awaitTask(repair->query(hashOf()));
    EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
              c.error)
        << c.entries;
    EXPECT_EQ(history().size(), static_cast<size_t>(c.error.empty() ? 19 : 18));
    EXPECT_EQ(requestsTo("/abandon-unrecorded"), sent + (c.error.empty() ? 1 : 0));
  }
}

TEST_F(BillAdjustmentRepairTest, ASessionChangeAfterTheIntentSendsNothing) {
  prepare();
  damage();
  const auto repair = actions();
  const auto evidence = awaitTask(repair->query(hashOf()));
  bool changed = false;
  // The handler is connected after the query, so the first change it sees in this table is the
  // stored intent. It replaces the session exactly between the intent and the request; `changed`
  // keeps it from acting twice.
  QObject::connect(home_->database.get(), &POSLocalDatabase::tablesChanged, home_->database.get(),
                   [&](const QStringList& tables) {
                     if (changed || !tables.contains("pos_bill_adjustment_commands")) return;
                     changed = true;
                     republishSession();
                   });
  EXPECT_EQ(errorMessageOf([&] { awaitTask(repair->confirmUnrecordedStop(hashOf(), evidence)); }),
            "Original stop no longer authorized");
  // Authority is checked again after the intent is stored. The intent remains, but the stop isn't
  // sent.
  EXPECT_EQ(historyKinds(), QStringList{"unrecorded_stop_intent_v1"});
  EXPECT_EQ(requestsTo("/abandon-unrecorded"), 0);
  EXPECT_FALSE(acknowledged());
}

}  // namespace
}  // namespace pos
