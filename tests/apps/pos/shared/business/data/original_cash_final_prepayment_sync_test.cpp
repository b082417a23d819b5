// The final settlement's synchronisation over a real file with the fiscal core double: the
// pairing checks that stop the build before any dependency is read, the pending signal at the
// first dependency not accepted, the exact command of each branch, the sync read of a row with no
// capture or a capture that is not canonical, the receipts of both branches, the desktop core's
// stop, and the read model, handover, close and closing reading a settlement on the product's
// readers.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <memory>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/business_golden.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/final_sync_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {
namespace {

// Outcomes are compared as whole text, so the message tells which of several PosStateError checks
// refused.
QString syncState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// The world's dependencies are not accepted, so any build that gets past the pairing ends as
// pending. A pairing error in its place proves that the pairing was looked at first.
TEST(OriginalCashFinalPrepaymentSync, PairingIsCheckedBeforeAnyDependencyIsRead) {
  SyncWorld world;
  // The longest version allowed. Together with the 41 characters below it fixes the limit from
  // both sides: 40 goes on to the dependencies, 41 is refused.
  const QString forty(40, QLatin1Char('v'));
  struct Case {
    const char* name;
    qint64 restaurantId;
    qint64 terminalId;
    QString appVersion;
    QString outcome;
  };
  // A bad version is a format error, while a restaurant or terminal id that is zero or negative is
  // a state error about a bounded amount. Blanks at either end are refused and not trimmed.
  const QString format = QStringLiteral("PosFormatError: Original final client version required");
  const std::vector<Case> cases{
      {"restaurant 0", 0, 22, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"negative terminal", 11, -1, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"empty version", 11, 22, QString(), format},
      {"41 characters", 11, 22, QString(41, QLatin1Char('v')), format},
      {"leading blank", 11, 22, QStringLiteral(" 1.0.0"), format},
      {"trailing blank", 11, 22, QStringLiteral("1.0.0 "), format},
      // Past the pairing the order source is the first dependency, not accepted here.
      {"40 characters", 11, 22, forty, QStringLiteral("pending")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world.pendingOutcome(c.restaurantId, c.terminalId, c.appVersion), c.outcome)
        << c.name;
  }
}

// How many statements named `key`, and whether the last of them was followed by anything but
// the transactions' own ends.
struct KeyedReads {
  int count = 0;
  // Statements after the last match, each cut to 120 characters to keep a failure readable. It is
  // also empty when the key was never found, so a caller must check the count before relying on
  // it.
  QStringList after;
};
KeyedReads keyedReads(const std::vector<std::string>& bound, const std::string& key) {
  KeyedReads reads;
  // The quotes on both sides make the match exact: 'op-advance-1' does not count a statement that
  // names a longer key starting the same way.
  const std::string quoted = "'" + key + "'";
  // Starts past the end, so with no match at all the second loop has nothing to visit.
  size_t last = bound.size();
  for (size_t i = 0; i < bound.size(); ++i) {
    if (bound[i].find(quoted) == std::string::npos) continue;
    ++reads.count;
    last = i;
  }
  // Only statements that begin by ending a transaction or savepoint are let through, since
  // unwinding after the signal has to issue them. The word boundary keeps longer words with the
  // same start from passing.
  static const QRegularExpression ending(QStringLiteral("^\\s*(RELEASE|ROLLBACK|COMMIT)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
  for (size_t i = last + 1; i < bound.size(); ++i) {
    const QString statement = QString::fromStdString(bound[i]);
    if (!ending.match(statement).hasMatch()) reads.after << statement.left(120);
  }
  return reads;
}

// Advances, then refunds, in list order, each a keyed read of its own row: the first one not
// accepted stops the build with the pending signal before anything else is read.
TEST(OriginalCashFinalPrepaymentSync, TheFirstDependencyNotAcceptedStopsTheBuildAtOnce) {
  // Two advances and one refund. The world accepts the advances and leaves the refund not
  // accepted, and the two assertions below pin the keys and their order before any case depends on
  // them.
  SyncWorld world(3, true, 0, 1500, 0, 2, true);
  ASSERT_EQ(world.application->quote().advanceOperationKeys(),
            QStringList({QStringLiteral("op-advance-1"), QStringLiteral("op-advance-2")}));
  ASSERT_EQ(world.application->quote().refundOperationKeys(),
            QStringList{QStringLiteral("op-advance-refund-1")});
  struct Case {
    const char* name;
    // Null runs the case on the world as it was built.
    const char* pendingSql;  // the dependency taken back to not accepted first
    std::string pending;
  };
  // The cases share one world and build on each other. In the second the refund is still not
  // accepted, so a stop at the second advance shows that the advances are asked before the
  // refunds.
  const std::vector<Case> cases{
      {"the refund not accepted", nullptr, "op-advance-refund-1"},
      {"the second advance not accepted",
       "UPDATE pos_business_operations SET final_receipt_json = NULL, status = "
       "'pending_final_ingestion' WHERE operation_key = 'op-advance-2'",
       "op-advance-2"},
  };
  std::vector<int> refundReads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pendingSql) world.f.world().sql(QString::fromLatin1(c.pendingSql));
    // Read before the watch is set, and compared only after the bound statements are taken, so the
    // test's own reading of the file is not counted among the build's.
    const QString before = world.f.contents();
    SqlStatementWatch watch(*world.f.world().database);
    EXPECT_EQ(world.pendingOutcome(11, 22, QStringLiteral("1.0.0")), QStringLiteral("pending"));
    // Each dependency is to be found by its key. A scan of the journal would give the same answer
    // here but grow slower with every operation stored.
    for (const PlannedStatement& statement : watch.plansOn("pos_business_operations")) {
      EXPECT_FALSE(statement.scans("pos_business_operations")) << statement.sql.toStdString();
    }
    const std::vector<std::string> bound = watch.bound();
    const KeyedReads pending = keyedReads(bound, c.pending);
    // Guards the next check, which would pass on its own if the key had never been read.
    EXPECT_GT(pending.count, 0);
    EXPECT_EQ(pending.after, QStringList()) << "read after the pending dependency";
    refundReads.push_back(keyedReads(bound, "op-advance-refund-1").count);
    EXPECT_EQ(world.f.contents(), before);
  }
  // The refund's own dependency read is the one the earlier stop leaves out.
  EXPECT_EQ(refundReads.at(0), refundReads.at(1) + 1);
}

// One menu is covered by the advance and settles at zero; three leave a cash payment. In both,
// reading a row without a capture gives nothing, while requiring its acceptance is an error.
TEST(OriginalCashFinalPrepaymentSync, NoCaptureGivesNothingAndNoAcceptance) {
  for (const qint64 menus : {1, 3}) {
    SyncWorld world(menus);
    LocalBusinessRepository business = world.f.business();
    OriginalCashFinalPrepaymentSynchronization& sync =
        business.cashFinalPrepaymentSynchronization();
    // Starts as true so that a callback which is never called fails the test; only a call with a
    // null read makes it false.
    bool given = true;
    // A coroutine lambda reaches its captures through the closure object, so the action is kept in
    // a named variable that lives through the awaited call.
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction note =
        [&given](const CurrentCashFinalPrepaymentSyncRead* read,
                 PosTransaction&) -> QCoro::Task<void> {
      given = read != nullptr;
      co_return;
    };
    awaitBounded(sync.withReadCashFinalPrepaymentSync(world.f.scope(), world.key(), note));
    EXPECT_FALSE(given) << menus;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
    // The product's readers: nothing accepted yet, nothing captured.
    std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
    // An absent receipt is an empty result and not an error, because the row does not claim to be
    // ingested.
    EXPECT_FALSE(awaitBounded(readers->readVerifiedCashFinalPrepaymentReceipt(
        business, world.f.scope(), world.application->operation(), nullptr)))
        << menus;
    EXPECT_FALSE(awaitBounded(
        readers->readCashFinalPrepaymentSync(business, world.f.scope(), world.key(), nullptr)))
        << menus;
    // The product's readers must refuse with the same text as the direct call above.
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(readers->requireAcceptedCashFinalPrepayment(business, world.f.scope(),
                                                                         world.key(), nullptr));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
  }
}

TEST(OriginalCashFinalPrepaymentSync, CaptureMustBeExactCanonical) {
  SyncWorld world;
  // The padded text means the same as a well-formed capture but is not the same bytes, and that is
  // enough to refuse it. All four give one message, so a caller cannot tell bad spacing from a bad
  // type.
  const std::vector<std::pair<const char*, QString>> captures{
      {"padded", QStringLiteral(R"({ "batch_body":{},"restaurant_id":11,"terminal_id":22})")},
      {"not an object", QStringLiteral("[]")},
      {"body not a map", QStringLiteral(R"({"batch_body":1,"restaurant_id":11,"terminal_id":22})")},
      {"id not integer",
       QStringLiteral(R"({"batch_body":{},"restaurant_id":"11","terminal_id":22})")},
  };
  LocalBusinessRepository business = world.f.business();
  OriginalCashFinalPrepaymentSynchronization& sync = business.cashFinalPrepaymentSynchronization();
  for (const auto& [name, text] : captures) {
    // Each capture replaces the one before on the same row, so one world serves all four.
    world.f.capture(world.key(), text);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Exact captured final network request required"))
        << name;
  }
  // A key with no row is told apart from a row whose capture is bad.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(sync.requireAcceptedCashFinalPrepayment(
                  world.f.scope(), QStringLiteral("01JAQZ0000000000000000QPF9")));
            }),
            syncState("Actual final application missing"));
}

// The command as the service expects it, assembled here from the stored rows with a sorted map and
// its compact text (every value here is ASCII, so that text is the canonical one).
std::string expectedFinalCommand(SyncWorld& world, const std::string& at) {
  using Sorted = nlohmann::json;
  const OriginalCashFinalPrepaymentApplication& application = *world.application;
  const POSBusinessOperation& row = application.operation();
  const std::string key = row.operationKey.toStdString();
  // The batch key is a fixed prefix and the digest of a small object holding the operation key,
  // request fingerprint and scope, written by hand with its keys in sorted order. None of the
  // three changes when the command is built again, so neither does the key.
  const std::string batchKey =
      "fiscal-final-prepayment-v1:" +
      syncSha256(QByteArray(R"({"operation_key":")") + key.c_str() +
                 R"(","request_fingerprint":")" + row.requestFingerprint.toUtf8() +
                 R"(","scope":")" + world.f.scope().scopeKey().toUtf8() + R"("})")
          .toStdString();
  // Both branches carry the stored payload as a string inside the command, so its text survives
  // unchanged and still matches payload_sha256.
  Sorted payload{
      {"business_original", {{"version", 1}, {"payload_json", row.payloadJson.toStdString()}}}};
  Sorted operation{{"idempotency_key", key}, {"occurred_at", at}};
  // The scope is dumped and parsed again so that its own keys are sorted too. The batch starts and
  // finishes at the settlement's instant and not at the time of building, which would make each
  // build differ.
  Sorted command{{"version", 1},
                 {"scope", Sorted::parse(world.f.scope().toJson().dump())},
                 {"restaurant_id", 11},
                 {"terminal_id", 22},
                 {"order_id", 801},
                 {"shift_id", 501},
                 {"authorization_no", "01JAQZ0000000000000000A7H1"},
                 {"operation_key", key},
                 {"operation_type", row.operationType.toStdString()},
                 {"operation_sequence", row.operationSequence},
                 {"request_fingerprint", row.requestFingerprint.toStdString()},
                 {"payload_sha256", syncSha256(row.payloadJson.toUtf8()).toStdString()},
                 {"batch_key", batchKey},
                 {"batch_body",
                  {{"client_batch_key", batchKey},
                   {"shift_id", 501},
                   {"operation_count", 1},
                   {"client_started_at", at},
                   {"client_finished_at", at},
                   {"app_version", "1.0.0"}}}};
  // A payment marks the cash branch, and the rest of the command follows from that: its ids, its
  // entity and whether a fiscal original goes with it.
  if (const std::optional<POSBusinessPayment>& payment = application.payment()) {
    const QString fiscalKey = application.fiscalRecord()->operationKey;
    const LocalFiscalOriginalUpload upload =
        awaitTask(world.f.fiscal().records().originalUpload(world.f.scope(), fiscalKey));
    command["fiscal_operation_key"] = fiscalKey.toStdString();
    command["original_sha256"] = upload.originalSha256().toStdString();
    command["payment_method_id"] = 3;
    payload["provider"] = "manual";
    payload["payment_method_id"] = 3;
    // The amount includes the tip: a meal balance of 1000 with a tip of 150 is sent as 1150, with
    // the 150 named again on its own.
    payload["amount_minor"] = payment->amountMinor + payment->tipMinor;
    // Without a tip both fields are left out and not sent as 0 or null; as the texts are compared
    // whole, an extra field would fail.
    if (payment->tipMinor > 0) {
      payload["tip_amount_minor"] = payment->tipMinor;
      payload["money_contract"] = "tips_v1";
    }
    payload["received_amount_minor"] = payment->tenderedMinor;
    payload["currency"] = "EUR";
    payload["order_id"] = 801;
    // A cash settlement goes by its payment number; the zero branch below goes by the operation
    // key and the order number, having no payment.
    operation["local_operation_id"] = payment->paymentNo.toStdString();
    operation["entity_local_key"] = payment->paymentNo.toStdString();
    operation["operation_type"] = "payment_create";
    operation["entity_type"] = "payment_transaction";
  } else {
    // On the zero branch these three are written as null and not left out, which the exact text
    // comparison also holds.
    command["fiscal_operation_key"] = nullptr;
    command["original_sha256"] = nullptr;
    command["payment_method_id"] = nullptr;
    operation["local_operation_id"] = key;
    operation["entity_local_key"] = application.quote().orderNo().toStdString();
    operation["operation_type"] = "prepayment_apply_original";
    operation["entity_type"] = "order";
  }
  operation["payload"] = payload;
  command["operation"] = operation;
  return command.dump();
}

// Each command is checked three ways: against the text assembled above, against the golden file
// and by the few payload fields that set its branch apart. The first two can catch each other, as
// the assembled text is derived from the rows and the golden one is fixed.
TEST(OriginalCashFinalPrepaymentSync, BuildsTheExactCommandOfEachBranch) {
  struct Case {
    const char* name;
    const char* golden;
    // With an advance of 1000, two menus leave 1000; a tip of 150 makes 1150, and 1200 tendered
    // gives 50 back. Three menus leave 2000, paid exactly, and one menu leaves nothing.
    qint64 menus, tip, tendered, change;
    // The settlement's instant: a second after the tender, or after the intent for a zero.
    std::string at;
    // A null stands for a field that must be absent, since the lookup below gives null for a
    // missing key.
    std::vector<std::pair<const char*, Json>> payload;
  };
  const std::vector<Case> cases{
      {"tipped",
       "final_tipped_command.json",
       2,
       150,
       1200,
       50,
       "2025-01-01T00:02:03.000Z",
       {{"amount_minor", 1150}, {"tip_amount_minor", 150}, {"money_contract", "tips_v1"}}},
      {"ordinary",
       "final_ordinary_command.json",
       3,
       0,
       2000,
       0,
       "2025-01-01T00:02:03.000Z",
       {{"amount_minor", 2000}, {"tip_amount_minor", nullptr}}},
      {"zero balance",
       "final_zero_command.json",
       1,
       0,
       0,
       0,
       "2025-01-01T00:02:02.000Z",
       {{"amount_minor", nullptr}, {"provider", nullptr}}},
  };
  for (const Case& c : cases) {
    SyncWorld world(c.menus, true, c.tip, c.tendered, c.change);
    const OriginalCashFinalPrepaymentSyncCommand command = world.build();
    EXPECT_EQ(command.canonicalJson().toStdString(), expectedFinalCommand(world, c.at)) << c.name;
    expectBusinessGolden(command.canonicalJson(), c.golden, "POS_PRINT_FINAL_COMMANDS");
    const Json payload = command.values().at("operation").at("payload");
    for (const auto& [key, value] : c.payload) {
      EXPECT_EQ(payload.value(key, Json()), value) << c.name << " " << key;
    }
    // The single field is business_original: a zero settlement sends no money fields at all.
    if (c.menus == 1) {
      EXPECT_EQ(payload.size(), 1u) << c.name;
    }
    // Built again: the same text and batch key.
    const OriginalCashFinalPrepaymentSyncCommand again = world.build();
    EXPECT_EQ(again.canonicalJson(), command.canonicalJson()) << c.name;
    EXPECT_EQ(again.batchKey(), command.batchKey()) << c.name;
  }
}

// A settlement whose command is captured, as the sender leaves it; `accepted` and `store` read
// and answer it through the product's readers.
struct SettledSync {
  // A reference, so the world must outlive this object.
  SyncWorld& world;
  OriginalCashFinalPrepaymentSyncCommand command;

  // The command is built and captured at once, because the readers refuse a receipt on a row
  // without its captured request.
  explicit SettledSync(SyncWorld& w) : world(w), command(w.build()) {
    world.f.capture(world.key(), command.canonicalJson());
  }
  // The repository and the readers are made anew for each call, so nothing held from an earlier
  // check can stand in for what the file says now.
  QString accepted() {
    return repositoryOutcome([this] {
      LocalBusinessRepository business = world.f.business();
      std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
      awaitBounded(readers->requireAcceptedCashFinalPrepayment(business, world.f.scope(),
                                                               world.key(), nullptr));
    });
  }
  void ingestInvoice() { ingestFinalInvoice(world); }
  // The changed answer goes through the receipt's own decoder before it is stored. A change must
  // therefore still form a valid receipt, or the test would stop here and never reach the
  // comparison with the settlement. An empty change stores the exact receipt.
  void store(const TestFunction<void(Json&)>& change, const char* status = "ingested") {
    world.f.storeReceipt(world.key(),
                         OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
                             finalReceiptAnswer(world, command, change))
                             .canonicalJson(),
                         QString::fromLatin1(status));
  }
};

// The tip one above the payment's, its change one below: a receipt of another payment.
void anotherTip(Json& answer) {
  // Both fields move so that change = tendered - amount - tip still holds. With 1200 tendered for
  // 1000 and a tip of 150, the tip becomes 151 and the change 49, and the receipt decodes but
  // belongs to another payment.
  answer["tip_minor"] = answer.at("tip_minor").get<qint64>() + 1;
  answer["change_minor"] = answer.at("change_minor").get<qint64>() - 1;
}

TEST(OriginalCashFinalPrepaymentSync, AcceptsOnlyTheReceiptOfExactlyThisZeroSettlement) {
  SyncWorld world(1, true);
  SettledSync settled(world);
  const OriginalCashFinalPrepaymentSyncCommand& command = settled.command;
  const auto accepted = [&settled] { return settled.accepted(); };
  const auto store = [&settled](const TestFunction<void(Json&)>& change, const char* status) {
    settled.store(change, status);
  };
  const QString other = syncState("Final37 receipt identifies another original application");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString outcome;
  };
  // Each change moves one fact and leaves a receipt that still decodes. The instant differs by a
  // single millisecond, and the replaced digest keeps the length of 64, so both are refused by
  // comparison and not by form.
  const std::vector<Case> cases{
      {"exact", {}, QStringLiteral("ok")},
      // The decoder already refuses a receipt without an order id.
      {"another order", [](Json& a) { a["order_id"] = 802; }, other},
      {"a millisecond later", [](Json& a) { a["occurred_at_utc"] = "2025-01-01T00:02:02.001Z"; },
       other},
      {"another staff", [](Json& a) { a["staff_no"] = "S002"; }, other},
      {"another basis",
       [](Json& a) { a["zero_completion"]["payment_basis_sha256"] = std::string(64, 'a'); },
       syncState("Final zero receipt differs from actual sole-core basis")},
  };
  for (const Case& c : cases) {
    store(c.change, "ingested");
    EXPECT_EQ(accepted(), c.outcome) << c.name;
  }

  // The row's status against its receipt and capture.
  LocalBusinessRepository business = world.f.business();
  std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  // Turns the three possible results into text: a receipt reads ok, an empty result is thrown here
  // as "none", and a refusal keeps its own message.
  const auto receiptRead = [&] {
    return repositoryOutcome([&] {
      const POSBusinessOperation row = world.f.row(world.key());
      const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = awaitBounded(
          readers->readVerifiedCashFinalPrepaymentReceipt(business, world.f.scope(), row, nullptr));
      if (!receipt) throw PosStateError(QStringLiteral("none"));
    });
  };
  // From here the status and the receipt are paired in every way: both present is ok, a receipt on
  // a pending row is refused, an ingested row without a receipt is refused, and neither gives
  // none. The fourth is the ordinary state of a settlement still waiting.
  store({}, "ingested");
  EXPECT_EQ(receiptRead(), QStringLiteral("ok"));
  store({}, "pending_final_ingestion");
  EXPECT_EQ(receiptRead(), syncState("Final application receipt/status differs"));
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = "
                                     "NULL, status = 'ingested' WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("Final37 application receipt missing"));
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = "
                                     "'pending_final_ingestion' WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("none"));
  // Puts receipt and status back in agreement, so that the missing capture is the only thing left
  // to refuse.
  store({}, "ingested");
  world.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                     "NULL WHERE operation_key = ?"),
                      {world.key()});
  EXPECT_EQ(receiptRead(), syncState("Final37 captured request missing"));
  // The version is the capture's own pairing value: the rebuild follows it. Any other field
  // moved makes the capture another command.
  const auto recapture = [&](const TestFunction<void(Json&)>& change) {
    // A copy, so each recapture starts from the command as built and the changes do not add up.
    // Writing it canonically keeps the refusal from being about the form of the text.
    Json moved = command.values();
    change(moved);
    world.f.capture(world.key(), QString::fromStdString(fiscalCanonicalJsonUtf8(moved, 262144)));
  };
  recapture([](Json& c) { c["batch_body"]["app_version"] = "1.0.1"; });
  EXPECT_EQ(accepted(), QStringLiteral("ok"));
  // A second before the settlement's own instant of 00:02:02. The command rebuilt from the row
  // carries the stored instant, so the capture no longer equals it.
  recapture([](Json& c) { c["operation"]["occurred_at"] = "2025-01-01T00:02:01.000Z"; });
  EXPECT_EQ(accepted(), syncState("Original final network request changed"));
}

// The cash branch: the receipt names the payment's money and the invoice the service ingested,
// and the invoice's record keeps the service's storage receipt and the ingestion marker of it.
TEST(OriginalCashFinalPrepaymentSync, AcceptsOnlyTheReceiptOfExactlyThisCashSettlement) {
  SyncWorld world(3, true);
  SettledSync settled(world);
  // Has to come before the record's columns are read below, as they are the starting values that
  // the cases keep or replace.
  settled.ingestInvoice();
  const QString fiscalKey = world.application->fiscalRecord()->operationKey;
  // The column name is joined into the text because SQL parameters can bind values but not
  // identifiers; the operation key is bound.
  const auto recordColumn = [&](const char* column) {
    return world.f.world().text(QStringLiteral("SELECT ") + QLatin1String(column) +
                                    QStringLiteral(" FROM pos_fiscal_records WHERE "
                                                   "operation_key = ?"),
                                {fiscalKey});
  };
  const QString storage = recordColumn("original_storage_receipt_json");
  const QString marker = recordColumn("server_receipt_json");
  // An empty optional is written as SQL NULL, which is how the missing storage receipt is made.
  const auto setRecord = [&](const std::optional<QString>& stored, const QString& ingested) {
    world.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET "
                                       "original_storage_receipt_json = ?, server_receipt_json = "
                                       "? WHERE operation_key = ?"),
                        {stored ? PosSqlValue(*stored) : PosSqlValue(), ingested, fiscalKey});
  };
  const QString other = syncState("Final37 receipt identifies another original application");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    std::optional<QString> storage;
    QString marker;
    QString outcome;
  };
  QString edited = marker;
  // Only the receipt reference inside the marker changes, so the marker stays readable and is
  // refused because it names another receipt.
  edited.replace(QLatin1String(kFinalSyncReceiptReference),
                 QStringLiteral("01JAQZ0000000000000000RC0G"));
  // The first two refusals alter the receipt on the settlement's row and leave the invoice's
  // record alone; the last two do the reverse. Together they show that both sides are checked.
  const std::vector<Case> cases{
      {"exact", {}, storage, marker, QStringLiteral("ok")},
      // The decoder holds change = tendered - amount - tip: the change moves with the tip.
      {"another tip", anotherTip, storage, marker, other},
      {"another tender",
       [](Json& a) {
         // One more tendered and one more in change keep the receipt's sum true, so it decodes and
         // is refused for its tender.
         a["tendered_minor"] = a.at("tendered_minor").get<qint64>() + 1;
         a["change_minor"] = a.at("change_minor").get<qint64>() + 1;
       },
       storage, marker, other},
      {"no storage receipt",
       {},
       std::nullopt,
       marker,
       syncState("Actual final original storage/receipt missing")},
      {"the marker edited",
       {},
       storage,
       edited,
       syncState("Final application original marker differs from its exact receipt")},
  };
  for (const Case& c : cases) {
    settled.store(c.change);
    // Both columns are written for every case, so a value removed or edited by one case does not
    // carry over to the next.
    setRecord(c.storage, c.marker);
    // Taken once the receipt and the record are in place, so it shows that checking an acceptance
    // writes nothing, whether it succeeds or refuses.
    const QString before = world.f.contents();
    EXPECT_EQ(settled.accepted(), c.outcome) << c.name;
    EXPECT_EQ(world.f.contents(), before) << c.name;
  }
}

// This build has no native core: the build stops at the first core call it reaches, the one the
// double sees first, before anything reaches the channel or is written.
TEST(OriginalCashFinalPrepaymentSync, OnThisDesktopBuildTheBuildStopsAtItsFirstCoreCall) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    SyncWorld world(menus, true);
    FiscalCoreDouble& core = *world.f.world().core;
    // Making the world has already used the core, so the calls of the build are counted from this
    // point.
    const size_t start = core.calls().size();
    // A build that succeeds first shows that the world is complete, and its calls tell which
    // operation comes first. The later stops are then due to the core and not to missing evidence.
    EXPECT_EQ(world.buildOutcome(11, 22, QStringLiteral("1.0.0")), QStringLiteral("ok"));
    ASSERT_GT(core.calls().size(), start);
    EXPECT_EQ(fiscalCoreOpName(core.calls().at(start).op), QStringLiteral("verifyOfflineGrant"));
    // Failing that first operation must stop the build with the scripted text, which proves that
    // its failure is passed on and not replaced by a later one.
    core.script(FiscalCoreOp::verifyOfflineGrant,
                FiscalCoreScript::fail(FiscalFailureKind::unsupported,
                                       QStringLiteral("First core call reached")));
    EXPECT_EQ(world.buildOutcome(11, 22, QStringLiteral("1.0.0")),
              QStringLiteral("PosUnsupportedError: First core call reached"));

    DesktopFiscalChannel desktop;
    // Declared before the business repository, which is made from it and is therefore destroyed
    // first.
    const std::unique_ptr<SqlLocalFiscalRepository> repository =
        world.f.world().make(desktop.options());
    LocalBusinessRepository business(*repository, world.f.world().database);
    const QString before = world.f.contents();
    // The same build over the same file with the desktop channel in place of the double; the
    // message now comes from this build's own core.
    EXPECT_EQ(world.buildOutcome(11, 22, QStringLiteral("1.0.0"), &business),
              QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the "
                             "shared native core of Android."));
    EXPECT_EQ(desktop.received(), 0);
    EXPECT_EQ(world.f.contents(), before);
  }
}

// The business read model, the handover's acceptance check, the shift's close and its closing's
// dependencies read an accepted settlement through the product's readers, each joining the
// transaction it is given. The applied order's view is another journal's, scripted here.
TEST(OriginalCashFinalPrepaymentSync, TheReadModelTheCloseAndTheClosingProveTheSettlement) {
  const QString other = syncState("Final37 receipt identifies another original application");
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    SyncWorld world(menus, true);
    SettledSync settled(world);
    // Decides the branch for the rest of the loop: three menus leave a payment and an invoice to
    // ingest, one menu leaves neither.
    const bool cash = world.application->payment().has_value();
    if (cash) settled.ingestInvoice();
    const LocalFiscalScope scope = world.f.scope();
    auto readers = std::make_shared<JournalFixtureReaders>();
    readers->productCashDeliveries = true;
    readers->finalAppliedView = [scope](const POSBusinessOrder&, const POSBusinessOperation&) {
      return OriginalBusinessOrderView(OriginalBusinessOrderViewFields(scope), Json::object());
    };
    LocalBusinessRepository business = world.f.business(readers);
    // Runs a read inside a transaction opened here, as its real callers do, and compares the file
    // before and after, so every reader below is also held to writing nothing.
    const auto joined = [&](const TestFunction<QCoro::Task<void>(PosTransaction&)>& read) {
      const QString before = world.f.contents();
      const QString outcome = syncOutcome([&] {
        // Only passes the task on; the read it refers to belongs to the caller and lasts until the
        // await is over.
        std::function<QCoro::Task<void>(PosTransaction&)> body = [&read](PosTransaction& t) {
          return read(t);
        };
        awaitBounded(world.f.world().database->transaction(std::move(body)));
      });
      EXPECT_EQ(world.f.contents(), before);
      return outcome;
    };
    const auto readSyncState = [&] {
      // Fetched on every call, because store() changes the receipt and the status between calls
      // and a row kept from before would show the old ones.
      const POSBusinessOperation row = world.f.row(world.key());
      return joined([&](PosTransaction& t) {
        return business.businessRead().readOriginalOperationSyncState(scope, row, &t);
      });
    };
    // A changed receipt (another tip, or another basis on the zero branch) first.
    const TestFunction<void(Json&)> changed =
        cash ? TestFunction<void(Json&)>(anotherTip) : TestFunction<void(Json&)>([](Json& a) {
          a["zero_completion"]["payment_basis_sha256"] = std::string(64, 'a');
        });
    // The cash receipt is refused for naming another payment, the zero receipt for its basis, so
    // the expected text depends on the branch.
    const QString refused =
        cash ? other : syncState("Final zero receipt differs from actual sole-core basis");
    // The altered receipt goes first and the exact one after it. The change from refusal to ok on
    // the same row shows that the answer follows the stored receipt.
    settled.store(changed);
    EXPECT_EQ(readSyncState(), refused);
    settled.store({});
    EXPECT_EQ(readSyncState(), QStringLiteral("ok"));
    // The handover's check of an accepted settlement in its prefix, on its run's transaction.
    std::shared_ptr<OriginalBusinessReaders> product = productOriginalBusinessReaders();
    EXPECT_EQ(joined([&](PosTransaction& t) {
                return product->requireAcceptedCashFinalPrepayment(business, scope, world.key(),
                                                                   &t);
              }),
              QStringLiteral("ok"));

    const auto close = [&] {
      // The clock moves on a second at each attempt, so a close is dated after what came before
      // it.
      world.f.world().core->clock().advance(1000);
      return syncOutcome([&] {
        awaitBounded(business.businessRead().closeShift(scope, 5000, QStringLiteral("close-S-1"),
                                                        QStringLiteral("S-1")));
      });
    };
    // The close's refusal of an altered receipt is held for the cash branch only. The failed close
    // must leave the file unchanged, and the exact receipt is put back so that the real close
    // below can use the same key.
    if (cash) {
      settled.store(changed);
      const QString before = world.f.contents();
      EXPECT_EQ(close(), refused);
      EXPECT_EQ(world.f.contents(), before);
      settled.store({});
    }
    // An assertion that ends the test, since the closing row read next exists only if the close
    // succeeded.
    ASSERT_EQ(close(), QStringLiteral("ok"));

    const POSBusinessOperation closing = world.f.row(QStringLiteral("close-S-1"));
    const auto render = [&] {
      // This body is a coroutine because the command it awaits has a result of its own, while the
      // joined read gives back nothing. Only whether the rendering succeeds matters here.
      return joined([&](PosTransaction& t) -> QCoro::Task<void> {
        auto rendering =
            business.shiftSynchronization().originalShiftCommand(scope, closing, 11, 22, &t);
        co_await rendering;
      });
    };
    EXPECT_EQ(render(), QStringLiteral("ok"));
    // The shift is already closed by now. Altering the receipt afterwards still stops the
    // closing's command, so the settlement is proved again at rendering and the earlier close is
    // not taken as proof.
    settled.store(changed);
    EXPECT_EQ(render(), refused);
  }
}

}  // namespace
}  // namespace pos::test
