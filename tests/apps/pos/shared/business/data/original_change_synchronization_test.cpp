// An original order's changes and its ready and pickup events as one-operation batches over a
// real journal file: each command rendered byte for byte as checked in, held back with the right
// pending signal until what it depends on is accepted, and the stored answers checked against it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/apps/pos/shared/business/domain/original_final_receipt_fixtures.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Success text that render, renderFulfillment and the other wrappers compare against. An outcome
// with other text is a refusal or a pending signal and is handed back in place of the command.
const QString kChangeOk = QStringLiteral("ok");

// The path is joined by literal concatenation, so POS_BUSINESS_GOLDEN_DIR must be defined as a
// string literal. A file that cannot be opened is recorded as a failure but does not stop the
// test: the empty text returned then fails the comparison as well.
QString changeGolden(const char* name) {
  QFile file(QStringLiteral(POS_BUSINESS_GOLDEN_DIR "/") + QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QByteArray bytes = file.readAll();
  // Checked-in files end in a newline that the rendered command does not have. Just one is
  // dropped, so a second trailing newline, or a carriage return before it, still shows up as a
  // difference.
  if (bytes.endsWith('\n')) bytes.chop(1);
  return QString::fromUtf8(bytes);
}

// Flattens a call to one comparable text. The dependency signal is caught here and becomes
// "pending " plus the number of its kind, while other results keep the text repositoryOutcome
// gives them. This relies on repositoryOutcome letting the signal pass through.
QString changeOutcome(const TestFunction<void()>& call) {
  try {
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return QStringLiteral("pending ") + QString::number(static_cast<int>(pending.kind()));
  }
}
// Builds the expected text in the same format as changeOutcome. Both sides use the enum's own
// number, so renumbering the kinds does not break the tests, but changing the format in one place
// only does.
QString changePending(POSOriginalDependencyPending::Kind kind) {
  return QStringLiteral("pending ") + QString::number(static_cast<int>(kind));
}
// The two waits are kept apart because they are cleared differently: this one by acceptance of the
// order or of an earlier operation, the next by the receipts and cash deliveries of a reduction's
// refunds.
const QString kSourcePending =
    changePending(POSOriginalDependencyPending::Kind::OfflineOrderSourcePending);
const QString kRefundsPending =
    changePending(POSOriginalDependencyPending::Kind::OriginalCashRefundDependenciesPending);

// The added line uses key L3, so it stays distinct from L1 and L2, which the void and the gift
// below refer to.
Json changeAddition() {
  return Json{{"add_selection",
               {{"order_type", "takeaway"},
                {"lang_code", "es"},
                {"items", Json::array({ordersLine("L3", 4, 1)})}}}};
}
// A line is named by two values, the key of the operation that created it and its line key. That
// is why the void and gift builders need the created order while the addition does not.
Json changeVoid(const MutationOrder& order) {
  return Json{{"void_lines", Json::array({Json{{"source_operation_key", order.createKey},
                                               {"line_key", "L1"},
                                               {"quantity", 1}}})}};
}
// Unlike the void, a gift names a single line as an object, not an array, and carries no quantity.
Json changeGift(const MutationOrder& order) {
  return Json{{"gift", {{"source_operation_key", order.createKey}, {"line_key", "L2"}}}};
}

// Another chain on the same handle: `trips` empty round trips to the database, then one row
// written, so the write lands while a read started before it is still running.
QCoro::Task<void> changeWriteAfter(PosTransaction& transaction, int trips, QString billNo) {
  // Each trip is awaited before the next one starts, so the delay is counted in database round
  // trips and not in time. This keeps the point where the write lands tied to the progress of the
  // read.
  for (int i = 0; i < trips; ++i) {
    auto idle = transaction.run([](PosSqlConnection&) {});
    co_await idle;
  }
  // The update assigns total_minor to itself, so no amount changes and the read can only be
  // reacting to the write itself. The bill number is captured by value because the closure is run
  // by the transaction, outside this statement.
  auto writing = transaction.run([billNo](PosSqlConnection& c) {
    c.execute(QStringLiteral("UPDATE pos_business_bills SET total_minor = total_minor WHERE "
                             "bill_no = ?"),
              {billNo});
  });
  co_await writing;
}

// Runs a receipt read and a write over one transaction and reports how the read ended. A negative
// trip count leaves the write out, which gives the undisturbed result to compare with.
QCoro::Task<QString> changeReadWhileWriting(LocalBusinessRepository& business,
                                            LocalFiscalScope scope,
                                            OriginalOrderMutationSyncCommand command,
                                            PosTransaction& transaction, int trips) {
  // A QCoro task starts when it is created, so the read is already under way before the write
  // chain begins. Awaiting it here instead of below would finish the read first and remove the
  // overlap.
  auto reading = business.orderMutationSynchronization().readOriginalOrderMutationReceipt(
      scope, command, &transaction);
  if (trips >= 0) {
    auto writing = changeWriteAfter(transaction, trips, QStringLiteral("B-1"));
    // The write chain is awaited to its end before the read's result is collected, so both chains
    // are finished when this coroutine returns and neither outlives the transaction.
    co_await writing;
  }
  try {
    co_await reading;
  } catch (const PosError& error) {
    // Returns the bare message, without the "PosStateError: " prefix that the outcomes of
    // changeOutcome carry. Expectations for this helper are therefore written without it.
    co_return error.message();
  }
  co_return QStringLiteral("ok");
}

// The service's receipt of the reduction's `index`-th cash refund, bound to the intent.
OfflineOriginalCashRefundReceipt changeRefundReceipt(
    const OriginalPrepaidConsumptionAdjustmentIntent& intent, qint64 index) {
  // The index must lie within the intent's refund identities, since at() throws beyond the end.
  // Two receipts of one intent differ in their operation keys and refund_index; the other values,
  // such as the refund number and receipt reference, are the same for both.
  const Json request = intent.request();
  const std::string key = intent.refundIdentities().at(index).at("operation_key");
  const LocalFiscalOriginalUpload upload = uploadOf(finalOriginalRecord("r5:0001", 7, "AB", "cd"));
  // The amounts have to agree with each other: 1000 refunded is 1000 for the meal plus 0 of tip.
  // The adjustment block at the end ties the receipt to this intent through its operation key,
  // fingerprints and content digest.
  Json answer{
      {"contract", "offline-original-prepaid-consumption-adjustment-refund.v1"},
      {"version", 1},
      {"status", "accepted"},
      {"scope", originalScope().toJson()},
      {"authorization_no", "AUTH-1"},
      {"operation_id", 11},
      {"local_operation_id", key},
      {"operation_key", key},
      {"operation_type", "refund.cash"},
      {"operation_sequence", 5},
      {"payload_sha256", repeated("11", 32)},
      {"request_fingerprint", repeated("22", 32)},
      {"staff_no", "S001"},
      {"occurred_at_utc", "2025-03-01T10:00:00Z"},
      {"refund_id", 31},
      {"refund_no", "01J000000000000000000RFND1"},
      {"payment_id", 41},
      {"payment_no", "01J000000000000000000PAY01"},
      {"original_fiscal_operation_key", "01J000000000000000000FSK01"},
      {"source_fiscal_receipt_reference", "01J000000000000000000SRC01"},
      {"shift_id", 51},
      {"shift_no", "SH-1"},
      {"original_shift_no", "SH-0"},
      {"currency", "EUR"},
      {"amount_minor", 1000},
      {"meal_amount_minor", 1000},
      {"tip_amount_minor", 0},
      {"fiscal_receipt", finalIngestedAnswer(upload, kOriginalUploadNo.c_str(), "R5-1",
                                             "01J0000000000000000000REC1")},
      {"receipt_reference", "01J000000000000000000RCPT1"},
      {"accepted_at_utc", "2025-03-01T10:00:05Z"},
      {"consumption_adjustment_refund",
       {{"version", 1},
        {"adjustment_operation_key", request.at("adjustment_operation_key")},
        {"adjustment_source_fingerprint", fiscalUtf8(intent.plan().sourceFingerprint())},
        {"intent_payload_sha256", fiscalUtf8(fiscalSnapshotFingerprint(intent.intent(), 8388608))},
        {"source_content_sha256", request.at("expected_content_sha256")},
        {"refund_index", index}}}};
  return OfflineOriginalCashRefundReceipt::fromResponse(answer);
}

// The shift imported and confirmed for restaurant 11 and terminal 22, one order created.
struct ChangeJournal {
  BusinessJournalFixture f;
  Json shift;
  MutationOrder order;

  // The shift is confirmed before the order is created, and the order is left unaccepted on
  // purpose. Tests that need an accepted source call acceptOrder themselves, so others can start
  // from the waiting state.
  ChangeJournal() {
    shift = f.confirmedShift();
    order = f.createOrder();
  }
  // Acceptance needs the confirmed shift as well as the order, which is why the shift is kept as a
  // member after construction.
  void acceptOrder() { f.acceptOrder(order, shift); }
  // Returns either the canonical command or the outcome text, so a caller can tell success by a
  // leading brace. A new repository is opened per call and reads the journal as it stands then.
  // Restaurant 11 and terminal 22 are the confirmed pairing; other values provoke a pairing or
  // range error.
  QString render(const POSBusinessOperation& row, qint64 restaurant = 11, qint64 terminal = 22) {
    LocalBusinessRepository business = f.business();
    QString text;
    const QString outcome = changeOutcome([&] {
      text = awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                           f.scope(), row, restaurant, terminal))
                 .canonicalJson();
    });
    return outcome == kChangeOk ? text : outcome;
  }
  // Same contract as render, for ready and pickup rows. Only the restaurant can be varied here;
  // the terminal stays at 22.
  QString renderFulfillment(const POSBusinessOperation& row, qint64 restaurant = 11) {
    LocalBusinessRepository business = f.business();
    QString text;
    const QString outcome = changeOutcome([&] {
      text = awaitTask(business.fulfillmentSynchronization().fulfillmentSyncCommand(f.scope(), row,
                                                                                    restaurant, 22))
                 .canonicalJson();
    });
    return outcome == kChangeOk ? text : outcome;
  }
  // Reports only whether the read succeeds; the receipt itself is dropped. A row that is captured
  // but not yet answered also gives "ok", so "ok" alone does not prove that a receipt was stored.
  QString receipt(const OriginalOrderMutationSyncCommand& command) {
    LocalBusinessRepository business = f.business();
    return changeOutcome([&] {
      awaitTask(business.orderMutationSynchronization().readOriginalOrderMutationReceipt(f.scope(),
                                                                                         command));
    });
  }
  // The fulfillment counterpart of receipt, with the same meaning: an unanswered capture reads as
  // "ok" too.
  QString fulfillmentReceipt(const OriginalFulfillmentSyncCommand& command) {
    LocalBusinessRepository business = f.business();
    return changeOutcome([&] {
      awaitTask(
          business.fulfillmentSynchronization().readOriginalFulfillmentReceipt(f.scope(), command));
    });
  }
};

// Setting POS_PRINT_CHANGE_COMMANDS, even to an empty value, prints the name and the rendered text
// so that a golden can be compared or renewed by hand. The comparison still runs, so printing does
// not make a mismatch pass.
void expectGolden(const QString& rendered, const char* name) {
  if (qEnvironmentVariableIsSet("POS_PRINT_CHANGE_COMMANDS")) {
    std::printf("%s %s\n", name, rendered.toStdString().c_str());
  }
  EXPECT_EQ(rendered, changeGolden(name)) << name;
}

// A discount of the journal's order and a reduction bound to the retained adjustment, read
// through a repository whose content replays both. The reduction carries the plan the core made
// for the discount, so that only missing evidence holds it back.
struct AdjustedReduction {
  // Journals the discount first and then the reduction, which copies plan_json out of the
  // discount's stored facts. The reduction is appended directly with an empty command and plan of
  // its own, so what ties it to the retained adjustment is the intent's operation key.
  AdjustedReduction(ChangeJournal& j, const OriginalPrepaidConsumptionAdjustmentIntent& intent)
      : discount(j.f.mutate(j.order, "order.discount", OrderMutationWorld::discount(100))),
        reduction(j.f.append(JournalAppend(
            "order.void_item", "op-reduction",
            Json{{"order_no", j.order.orderNo},
                 {"bill_no", j.order.billNo},
                 {"shift_no", j.order.shiftNo},
                 {"source_order_operation_key", j.order.createKey},
                 {"command", Json::object()},
                 {"plan_json", "{}"},
                 {"prepaid_consumption_adjustment",
                  {{"mutation_plan_json",
                    readFiscalJson(discount.payloadJson).at("facts").at("plan_json")}}},
                 {"adjustment_operation_key", fiscalUtf8(intent.operationKey())}}))),
        chain(fiscalCanonicalJson(j.order.chain, 4194304)),
        replayed(j.f.orders.replayText(j.order)),
        fiscal(j.f.fiscalWith(adjusted)),
        business(*fiscal, j.f.world().database, readers) {
    // Gives the readers the same replay function that the fiscal repository was built with. If the
    // two replayed different content, a render could fail over that difference and not over the
    // missing refund evidence under test.
    readers->prepaidAdjustmentContent = adjusted->content;
  }
  // The replay function stored in adjusted holds a pointer to this object. A copy would carry a
  // function that still reads the members of the first object, so copying is ruled out, and moving
  // with it.
  AdjustedReduction(const AdjustedReduction&) = delete;
  AdjustedReduction& operator=(const AdjustedReduction&) = delete;

  // Members are initialised in the order declared here, whatever the constructor's list says. The
  // reduction reads the discount's payload, fiscal needs adjusted, and business needs fiscal and
  // readers, so moving a declaration can make one of them use a member that does not exist yet.
  const POSBusinessOperation discount;
  const POSBusinessOperation reduction;
  const QString chain;
  const QString replayed;
  // Initialised by a member function while the object is still being built. That works because
  // replaying only stores the pointer to this object and reads no other member until the content
  // is asked for.
  std::shared_ptr<JournalAdjustedContentReader> adjusted = replaying();
  std::unique_ptr<SqlLocalFiscalRepository> fiscal;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business;

 private:
  std::shared_ptr<JournalAdjustedContentReader> replaying() {
    auto content = std::make_shared<JournalAdjustedContentReader>();
    // Whichever create row is passed in, the same two changes, chain and replayed state are
    // returned, so this reader fits a journal in which only this one order is replayed. The
    // members are read at call time, not when the function is made.
    content->content = [this](const POSBusinessOperation& create) {
      return FiscalOriginalOrderContent(create, {discount, reduction}, chain,
                                        FiscalOriginalOrderMutationState::fromCore(replayed));
    };
    return content;
  }
};

// Every change type is rendered on a journal of its own. In a shared journal each change would be
// a later change of the same order and would wait until the one before it was accepted.
TEST(OriginalOrderMutationSynchronization, RendersTheCheckedInCommands) {
  struct Case {
    const char* golden;
    const char* type;
    // Builds the command members from the order, because the void and the gift must name the key
    // under which the order was created. Cases that need nothing from the order ignore the
    // argument.
    TestFunction<Json(const MutationOrder&)> members;
  };
  const std::vector<Case> cases = {
      {"mutation_add_items_command.json", "order.add_items",
       [](const MutationOrder&) { return changeAddition(); }},
      {"mutation_void_command.json", "order.void_item", changeVoid},
      {"mutation_cancel_command.json", "order.cancel_unpaid",
       [](const MutationOrder&) { return Json::object(); }},
      {"mutation_discount_command.json", "order.discount",
       [](const MutationOrder&) { return OrderMutationWorld::discount(100); }},
      {"mutation_gift_command.json", "order.gift", changeGift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ChangeJournal j;
    j.acceptOrder();
    const POSBusinessOperation row = j.f.mutate(j.order, c.type, c.members(j.order));
    const QString rendered = j.render(row);
    expectGolden(rendered, c.golden);
    // The capture proves itself; a reordered one does not.
    j.f.capture(row.operationKey, rendered);
    // Reads the row back after the capture. This is a different path from rendering: it takes the
    // operation key alone and has to prove the captured text from what the journal holds.
    LocalBusinessRepository business = j.f.business();
    EXPECT_EQ(changeOutcome([&] {
                awaitTask(business.orderMutationSynchronization().readOriginalOrderMutationSync(
                    j.f.scope(), row.operationKey));
              }),
              kChangeOk);
    const Json values = readFiscalJson(rendered);
    Json reordered = Json::object();
    // Rebuilds the object with its top-level members reversed, so {"a":1,"b":2} becomes
    // {"b":2,"a":1}. Nested objects are copied as they are. The values are equal, so the refusal
    // shows that the captured text itself has to match.
    for (auto it = values.rbegin(); it != values.rend(); ++it) reordered[it.key()] = it.value();
    j.f.capture(row.operationKey, QString::fromStdString(reordered.dump()));
    EXPECT_EQ(changeOutcome([&] {
                awaitTask(business.orderMutationSynchronization().readOriginalOrderMutationSync(
                    j.f.scope(), row.operationKey));
              }),
              QStringLiteral("PosStateError: Original mutation transport was changed"));
  }
}

// One journal is moved forward step by step, and each expectation depends on the state left by the
// steps above it. Steps cannot be reordered or taken out alone: the later refusals need the
// discount accepted and its stored receipt restored.
TEST(OriginalOrderMutationSynchronization, WaitsForWhatItDependsOn) {
  ChangeJournal j;
  const POSBusinessOperation discount =
      j.f.mutate(j.order, "order.discount", OrderMutationWorld::discount(100));
  // Both changes are journalled before the source is accepted, with the gift second. The gift
  // therefore depends on the order and on the discount, while the discount depends on the order
  // only.
  const POSBusinessOperation gift = j.f.mutate(j.order, "order.gift", changeGift(j.order));
  // Source not captured.
  EXPECT_EQ(j.render(discount), kSourcePending);
  // Source captured without an answer.
  const OriginalOrderSyncCommand source = j.f.captureOrder(j.order, j.shift);
  // Sending is not enough: with the source captured but unanswered the change still waits, under
  // the same kind of signal as before the capture.
  EXPECT_EQ(j.render(discount), kSourcePending);
  j.f.storeOrderAnswer(j.order, source,
                       BusinessJournalFixture::orderSourceAnswerFor(source, j.order.createFacts));
  // "pending" has seven letters, so this only shows that the wait is over. The full text of a
  // discount command is compared with its golden in the test above.
  EXPECT_NE(j.render(discount).left(7), QStringLiteral("pending"));
  // An earlier change not yet accepted holds the later one back, captured or not.
  EXPECT_EQ(j.render(gift), kSourcePending);
  // With false the discount is captured but gets no accepted answer, so the gift stays held back.
  // The call without the argument two lines on stores the acceptance and releases it.
  j.f.acceptMutation(discount, false);
  EXPECT_EQ(j.render(gift), kSourcePending);
  j.f.acceptMutation(discount);
  // Taken before a render that succeeds, to show that building a command only reads the journal.
  // Capturing the text is a separate step for the caller.
  const QString before = j.f.contents();
  EXPECT_EQ(j.render(gift).left(1), QStringLiteral("{"));
  EXPECT_EQ(j.f.contents(), before);
  // Another terminal's source answer is another pairing.
  EXPECT_EQ(j.render(gift, 11, 23),
            QStringLiteral("PosStateError: Original mutation source belongs to another pairing"));
  // A restaurant of 0 is refused by the range check with its own message, not as another pairing.
  // An invalid identity is thus told apart from a valid one that does not belong to this journal.
  EXPECT_EQ(j.render(gift, 0, 22),
            QStringLiteral("PosStateError: Invalid bounded minor-unit amount"));
  // An earlier answer stored in another form is a changed receipt, not a wait.
  const QString stored = *j.f.row(discount.operationKey).finalReceiptJson;
  // A space after the opening brace turns {"a":1} into { "a":1}: the same JSON in other bytes. The
  // insertion works on a copy, so stored keeps the text needed to restore the row below.
  j.f.storeReceipt(discount.operationKey, QString(stored).insert(1, u' '),
                   QStringLiteral("mutation_accepted"));
  EXPECT_EQ(j.render(gift).toStdString(),
            "PosStateError: Original mutation stored receipt changed");
  // The valid receipt goes back first, so that the next refusal can only come from the altered
  // capture and not from the receipt.
  j.f.storeReceipt(discount.operationKey, stored, QStringLiteral("mutation_accepted"));
  // An earlier capture that no longer renders is a changed command, not a wait.
  j.f.capture(discount.operationKey,
              j.f.row(discount.operationKey)
                  .networkRequestJson->replace(QStringLiteral("\"terminal_id\":22"),
                                               QStringLiteral("\"terminal_id\":23")));
  // The capture now names terminal 23 while the earlier change still renders with 22. The two
  // texts differ for good, so waiting could not settle it and an error is reported instead of the
  // pending signal.
  EXPECT_EQ(j.render(gift),
            QStringLiteral("PosStateError: Earlier original mutation command changed"));
}

// Renders one discount command, then checks that command against a row whose capture, receipt and
// status are varied. The command object stays the same throughout, so each change of outcome comes
// from the stored row.
TEST(OriginalOrderMutationSynchronization, ChecksTheStoredReceipt) {
  ChangeJournal j;
  j.acceptOrder();
  const POSBusinessOperation discount =
      j.f.mutate(j.order, "order.discount", OrderMutationWorld::discount(100));
  LocalBusinessRepository business = j.f.business();
  const OriginalOrderMutationSyncCommand command =
      awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
          j.f.scope(), discount, 11, 22));
  // A row without capture cannot prove the command it was handed.
  EXPECT_EQ(j.receipt(command),
            QStringLiteral("PosStateError: Original mutation receipt command changed"));
  j.f.capture(discount.operationKey, command.canonicalJson());
  EXPECT_EQ(j.receipt(command), kChangeOk);  // pending: none
  // A well-formed command for terminal 23 that was never captured. It is refused even though the
  // row holds a valid capture, because the command handed in has to be the one that was captured.
  const OriginalOrderMutationSyncCommand other(
      QString(command.canonicalJson())
          .replace(QStringLiteral("\"terminal_id\":22"), QStringLiteral("\"terminal_id\":23")));
  EXPECT_EQ(j.receipt(other),
            QStringLiteral("PosStateError: Original mutation receipt command changed"));

  struct Case {
    const char* name;
    // Edits the answer before it is stored; an empty function leaves it as built for the command.
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // The accepted time may be any later instant, while the bill, the totals and the line mapping
  // are facts of the command and have to be repeated exactly.
  const std::vector<Case> cases = {
      {"as accepted", {}, kChangeOk},
      {"accepted later", [](Json& a) { a["accepted_at_utc"] = "2030-01-01T00:00:00Z"; }, kChangeOk},
      {"another bill", [](Json& a) { a["bill_no"] = "B-2"; },
       QStringLiteral("PosStateError: Original mutation receipt does not match bill_no")},
      {"another total", [](Json& a) { a["total_minor"] = a.at("total_minor").get<qint64>() + 1; },
       QStringLiteral("PosStateError: Original mutation receipt does not match total_minor")},
      {"another root mapping",
       [](Json& a) {
         // Exchanges the keys of the first two lines, so a mapping of A to L1 and B to L2 becomes
         // A to L2 and B to L1. Both keys are still present, so only a check of each pair can
         // notice it. The answer needs at least two line sources.
         std::swap(a["line_sources"][0]["line_key"], a["line_sources"][1]["line_key"]);
       },
       QStringLiteral("PosStateError: Original mutation receipt time or root mapping differs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the receipt of the one before on the same row. The altered answer still
    // passes through the receipt decoder, so the refusals expected here come from comparing a
    // readable receipt with the command.
    j.f.storeReceipt(
        discount.operationKey,
        OfflineOriginalOrderMutationReceipt::fromResponse(
            BusinessJournalFixture::mutationAnswerFor(command, c.change), discount.operationKey)
            .canonicalJson(),
        QStringLiteral("mutation_accepted"));
    const QString before = j.f.contents();
    EXPECT_EQ(j.receipt(command), c.expected);
    // A refused receipt is left as stored, and the row keeps its status: the read reports the
    // difference without repairing or rewriting anything.
    EXPECT_EQ(j.f.contents(), before);
  }
  // A stored answer on a pending row, and an accepted row without one.
  j.f.storeReceipt(discount.operationKey,
                   OfflineOriginalOrderMutationReceipt::fromResponse(
                       BusinessJournalFixture::mutationAnswerFor(command), discount.operationKey)
                       .canonicalJson(),
                   QStringLiteral("pending_final_ingestion"));
  // The receipt itself is valid here. It is refused because the row's status still says pending,
  // so receipt and status have to agree before an acceptance counts.
  EXPECT_EQ(j.receipt(command).toStdString(),
            "PosStateError: Original mutation synchronization state requires review");
}

// The same accepted row is read three times, with no write, with a write in the middle and with a
// write after the end. Only the overlap may fail, which shows that the failure comes from the
// timing and not from the data.
TEST(OriginalOrderMutationSynchronization, AWriteDuringTheReceiptReadFailsIt) {
  ChangeJournal j;
  j.acceptOrder();
  const POSBusinessOperation discount =
      j.f.mutate(j.order, "order.discount", OrderMutationWorld::discount(100));
  const OriginalOrderMutationSyncCommand command = j.f.acceptMutation(discount);
  LocalBusinessRepository business = j.f.business();
  const auto run = [&](int trips) {
    // The body refers to locals of run, including trips, by reference. That holds because
    // awaitTask finishes the whole transaction before run returns.
    std::function<QCoro::Task<QString>(PosTransaction&)> body = [&](PosTransaction& t) {
      return changeReadWhileWriting(business, j.f.scope(), command, t, trips);
    };
    return awaitTask(j.f.world().database->transaction(std::move(body))).toStdString();
  };
  EXPECT_EQ(run(-1), "ok");  // nothing else writes
  // Three round trips place the write between the first and last database steps of the read. The
  // number depends on how many trips the read makes: if the read becomes much shorter, the write
  // lands after it and this outcome turns into "ok".
  EXPECT_EQ(run(3), "Original mutation receipt changed during its read");
  // The count only has to be far larger than the number of trips the read needs. A write that
  // lands once the read is complete no longer affects its result.
  EXPECT_EQ(run(20000), "ok");  // the write lands after the read
}

// Goes from missing to complete evidence for a reduction with one refund. The refund is first
// journalled locally without the service's receipt, then the readers are given a receipt and a
// cash delivery and the same row renders.
TEST(OriginalOrderMutationSynchronization, AReductionWaitsForItsCashRefunds) {
  ChangeJournal j;
  j.acceptOrder();
  // The adjustment of the journal's order, retained in its control row as the preparation
  // writes it.
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(j.order, j.f.scope(), 1);
  writeAdjustmentControl(j.f, j.f.scope(), intent);
  AdjustedReduction r(j, intent);
  // References into r, which owns the rows, readers and repository. Changing a function on readers
  // later in the test therefore affects the repository that is already built.
  const POSBusinessOperation& reduction = r.reduction;
  const std::shared_ptr<JournalFixtureReaders>& readers = r.readers;
  LocalBusinessRepository& business = r.business;
  // The reduction's refund journalled as the refund act writes it (here a refund of another
  // sale), read by the cash delivery archive source itself: the service has not accepted it.
  const MutationOrder sale = j.f.createOrder(JournalOrderShape::numbered("O-2"));
  JournalCash cash;
  cash.paymentNo = "P-2";
  cash.fiscalKey = "01JAQZ0000000000000000SA02";
  cash.key = "op-pay-P-2";
  j.f.collectCash(sale, cash);
  // The refund has to name a line as the sale's fiscal record holds it, so the line key, quantity
  // and amount are taken from the verified invoice snapshot and not from the order.
  const POSFiscalRecord invoice = awaitTask(
      j.f.fiscal().records().verifyOriginal(j.f.scope(), QString::fromStdString(cash.fiscalKey)));
  const Json line = readFiscalJson(invoice.snapshotJson).at("invoice_snapshot").at("lines").at(0);
  JournalRefund refund;
  // Uses the key under which the intent expects its first refund, so the lookup for the reduction
  // finds this journalled refund although it belongs to another sale.
  refund.key = adjustmentUlid('K', 1);
  // Refunds one unit at its share of the line: an amount of 2000 with quantity "2" gives 1000. The
  // quantity is cut to a whole number before dividing, so the sale's first line must have a
  // quantity of at least 1; "0.5" would become a division by zero.
  refund.selections =
      Json::array({{{"line_key", line.at("line_key")},
                    {"quantity", "1"},
                    {"amount_minor",
                     line.at("amount_minor").get<qint64>() /
                         static_cast<qint64>(std::stod(line.at("quantity").get<std::string>()))}}});
  j.f.refundCash(cash.paymentNo, refund);
  const QString before = j.f.contents();
  EXPECT_EQ(changeOutcome([&] {
              awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                  j.f.scope(), reduction, 11, 22));
            }),
            kRefundsPending);
  // Exactly one receipt was asked for, under the intent's refund key. This shows that the wait
  // came from looking for that refund and not from some earlier dependency.
  EXPECT_EQ(readers->refundReceiptKeys,
            QStringList{QString::fromStdString(adjustmentUlid('K', 1))});
  // Without the walk there is no evidence of the refunds: the reduction waits all the same.
  EXPECT_EQ(changeOutcome([&] {
              awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                  j.f.scope(), reduction, 11, 22, false));
            }),
            kRefundsPending);
  // Neither of the two waiting renders, with the walk or without it, has written to the journal.
  EXPECT_EQ(j.f.contents(), before);

  // With its receipt and its cash delivery the reduction binds both.
  readers->refundReceipt = [&](const QString&) {
    return std::optional<OfflineOriginalCashRefundReceipt>(changeRefundReceipt(intent, 0));
  };
  // history_json is a text that contains JSON, not a nested array. The action echoes the key it is
  // asked for, so it names the refund being read.
  readers->cashDeliveryAction = [](const QString& key) {
    return fiscalCanonicalJson(Json{{"refund_operation_key", fiscalUtf8(key)},
                                    {"state", "delivered"},
                                    {"history_json", R"([{"state":"delivered"}])"}});
  };
  QString rendered;
  EXPECT_EQ(
      changeOutcome([&] {
        rendered =
            awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                          j.f.scope(), reduction, 11, 22))
                .canonicalJson();
      }),
      kChangeOk);
  expectGolden(rendered, "mutation_adjustment_command.json");
  EXPECT_EQ(j.f.contents(), before);
}

// Two advances refunded for one reduction: every refund read in order, the intent read once per
// refund and required to stay the same, the digests taken over both cash deliveries.
TEST(OriginalOrderMutationSynchronization, AReductionOfTwoAdvancesBindsBothRefunds) {
  // The first two advances split one paella: 1000 at quantity 0.8 and 250 at 0.2 add up to the
  // 1250 at quantity 1 of the third advance. The reduction then has to give back two advances,
  // which makes two refunds.
  const Json advances = Json::array(
      {adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
       adjustmentAdvance(2, Json::array({adjustmentPaella(250, 23, "0.2")})),
       adjustmentAdvance(
           3, Json::array({adjustmentPaella(1250, 114, "1"), adjustmentWater(400, "1")}))});
  ChangeJournal j;
  j.acceptOrder();
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(j.order, j.f.scope(), 2, 2, advances);
  // Stops the test here if the plan does not give two refunds, because the receipts below are
  // built for index 0 and index 1 and would throw on a shorter list.
  ASSERT_EQ(intent.refundIdentities().size(), 2u);
  // The same adjustment retained again with another source bound.
  const OriginalPrepaidConsumptionAdjustmentIntent later =
      retainedAdjustmentIntent(j.order, j.f.scope(), 2, 2, advances, 42);
  AdjustedReduction r(j, intent);
  const POSBusinessOperation& reduction = r.reduction;
  const std::shared_ptr<JournalFixtureReaders>& readers = r.readers;
  LocalBusinessRepository& business = r.business;
  writeAdjustmentControl(j.f, j.f.scope(), intent);
  // Puts the refund key into each history, so the two deliveries have different texts. Leaving one
  // out, repeating one or swapping them changes the digests and so the golden comparison.
  readers->cashDeliveryAction = [](const QString& key) {
    return fiscalCanonicalJson(Json{{"refund_operation_key", fiscalUtf8(key)},
                                    {"state", "delivered"},
                                    {"history_json", "[\"" + fiscalUtf8(key) + "\"]"}});
  };
  QStringList asked;
  // Answers by the order of the questions: the first key asked gets the receipt of index 0, the
  // second gets none. This only suits a single render, since asked keeps growing; the replacement
  // below goes by key.
  readers->refundReceipt = [&](const QString& key) {
    asked.append(key);
    const qint64 index = asked.size() - 1;
    return index == 0
               ? std::optional<OfflineOriginalCashRefundReceipt>(changeRefundReceipt(intent, 0))
               : std::optional<OfflineOriginalCashRefundReceipt>();
  };
  // Renders through the repository of AdjustedReduction, because ChangeJournal::render opens one
  // without the replayed content and the readers set up here.
  const auto render = [&] {
    QString text;
    const QString outcome = changeOutcome([&] {
      text = awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                           j.f.scope(), reduction, 11, 22))
                 .canonicalJson();
    });
    return outcome == kChangeOk ? text : outcome;
  };
  // The second refund without its receipt holds the reduction back.
  EXPECT_EQ(render(), kRefundsPending);
  // Both refunds were looked up, so the wait was caused by the missing second receipt and the
  // search did not end at the first.
  EXPECT_EQ(asked.size(), 2);
  // Picks the index from the key, with the first refund key giving 0 and the other giving 1. The
  // result no longer depends on how often or in which order receipts are read.
  readers->refundReceipt = [&](const QString& key) {
    const qint64 index = key == QString::fromStdString(adjustmentUlid('K', 1)) ? 0 : 1;
    return std::optional<OfflineOriginalCashRefundReceipt>(changeRefundReceipt(intent, index));
  };
  const QString rendered = render();
  expectGolden(rendered, "mutation_two_advance_adjustment_command.json");
  // An intent whose stored text changes between the two refunds' reads: the dependency list and
  // the first refund read the retained intent, the second another.
  int intentReads = 0;
  // Reads 1 and 2 return the retained intent, read 3 and later ones the other. The limit of 2
  // follows the number of reads made before the second refund, so an added or removed read of the
  // intent moves the change to another place.
  readers->prepaidAdjustmentIntent = [&](const QString&) {
    ++intentReads;
    return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(intentReads > 2 ? later
                                                                                     : intent);
  };
  EXPECT_EQ(render(), QStringLiteral("PosStateError: Exact T2 refund dependency changed"));
}

// The hex SHA-256 of a text's UTF-8 bytes, taken apart from the product's own digests.
std::string changeSha256(const std::string& text) {
  // toHex gives 64 lowercase digits, and the digests are compared as text, so letter case matters.
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The order of a real reduction accepted by the service: its shift opening journalled, imported
// and its source captured and answered as the sender leaves them.
void changeAcceptRealOrder(ApplyWorld& a) {
  BusinessJournalFixture& f = a.w.f;
  f.orders.adopt(f.row(kApplyKey));
  // The world made by the apply holds the order but still needs a shift opening that can be
  // synchronized. It is journalled here afterwards, in the same currency and with a float of 0.
  const POSBusinessOperation opening = f.append(JournalAppend(
      "shift.open", std::string("op-open-") + kJournalShift,
      Json{{"shift_no", kJournalShift}, {"currency", "EUR"}, {"opening_float_minor", 0}}));
  // The local shift opened at the opening's own instant, as the opening act leaves it.
  f.world().sql(
      QStringLiteral("UPDATE pos_business_shifts SET opened_at_millis = ? WHERE "
                     "scope_key = ? AND shift_no = ?"),
      {opening.occurredAtMillis, f.scope().scopeKey(), QString::fromLatin1(kJournalShift)});
  // The import comes after the opening time has been aligned above, and the reference read next
  // depends on the import. That reference does the job here that the confirmed shift does in
  // ChangeJournal.
  f.importShift(opening);
  LocalBusinessRepository frame = f.business();
  const Json reference = awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(
      f.scope(), QString::fromLatin1(kJournalShift)));
  f.acceptOrder(a.w.order, reference);
}

// The service's acceptance of every leg of the reduction, bound to its retained intent.
void changeAcceptRealLegs(ApplyWorld& a) {
  // The intent is copied into the reader function, which stays in use after this helper has
  // returned.
  const OriginalPrepaidConsumptionAdjustmentIntent intent = *a.w.t0;
  a.readers->refundReceipt = [intent](const QString& key) {
    const Json identities = intent.refundIdentities();
    // Finds the leg by its operation key and gives back the receipt with that leg's own index,
    // whatever the order of reading. A key that is not part of the intent gets no receipt, which a
    // render treats as a refund not yet accepted.
    for (std::size_t i = 0; i < identities.size(); ++i) {
      if (identities.at(i).at("operation_key") == fiscalUtf8(key)) {
        return std::optional<OfflineOriginalCashRefundReceipt>(
            changeRefundReceipt(intent, static_cast<qint64>(i)));
      }
    }
    return std::optional<OfflineOriginalCashRefundReceipt>();
  };
}

// The counterpart of ChangeJournal::render for the row written by the real apply. The repository
// comes from the world, so the readers set on it, such as refundReceipt, take effect on the next
// call.
QString changeRenderReal(ApplyWorld& a) {
  LocalBusinessRepository business = a.business();
  QString text;
  const QString outcome = changeOutcome([&] {
    text = awaitTask(business.orderMutationSynchronization().originalOrderMutationSyncCommand(
                         a.w.f.scope(), a.w.f.row(kApplyKey), 11, 22))
               .canonicalJson();
  });
  return outcome == kChangeOk ? text : outcome;
}

// The reduction the product wrote after its real legs and hand-overs: its void rendered through
// the product's readers of each leg's cash delivery, the evidence matching digests taken here
// over what the reduction stored, then its acceptance stored as a sender keeps it and read back.
TEST(OriginalOrderMutationSynchronization, ARealReductionBindsItsDeliveredLegs) {
  struct Case {
    const char* golden;
    // A factory instead of a ready world, so that each world is built only when its case runs and
    // no journal is shared between cases.
    std::function<std::unique_ptr<ApplyWorld>()> world;
  };
  const std::vector<Case> cases = {
      {"mutation_real_adjustment_command.json", [] { return std::make_unique<ApplyWorld>(); }},
      {"mutation_real_two_advance_adjustment_command.json", ApplyWorld::twoAdvances},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::unique_ptr<ApplyWorld> a = c.world();
    // The rest of the test reads the row this apply writes, so a failed apply ends the case here
    // instead of causing a string of later errors.
    ASSERT_EQ(a->apply(), applied(a->afterRevision()));
    changeAcceptRealOrder(*a);
    // No leg accepted by the service yet: the reduction waits for them.
    a->readers->refundReceipt = [](const QString&) {
      return std::optional<OfflineOriginalCashRefundReceipt>();
    };
    // The legs are already delivered locally at this point, yet the reduction still waits. Handing
    // over the cash does not replace the service's receipt for the refund.
    EXPECT_EQ(changeRenderReal(*a), kRefundsPending);
    changeAcceptRealLegs(*a);
    const QString before = a->w.f.contents();
    const QString rendered = changeRenderReal(*a);
    // An assertion, because the text is parsed as JSON below and an outcome text would fail there
    // with a less useful message.
    ASSERT_TRUE(rendered.startsWith(u'{')) << rendered.toStdString();
    expectGolden(rendered, c.golden);
    EXPECT_EQ(a->w.f.contents(), before);

    const OriginalPrepaidConsumptionAdjustmentIntent& intent = *a->w.t0;
    const qint64 legs = static_cast<qint64>(intent.refundIdentities().size());
    const Json command = readFiscalJson(rendered);
    EXPECT_EQ(command.at("operation").at("operation_type"), "order_void_item_original");
    EXPECT_EQ(command.at("total_minor"), intent.plan().after().state().draft().at("total_minor"));
    // Reads the facts from the stored row and not from the rendered command, so the digests below
    // are checked against an independent source.
    const Json t2 = readFiscalJson(a->w.f.row(kApplyKey).payloadJson).at("facts");
    const Json& marker = t2.at("prepaid_consumption_adjustment");
    const std::string actions = marker.at("cash_delivery_action_json");
    Json histories = Json::array();
    // With one leg the stored text is the action itself; with several it is a JSON array of action
    // texts. The single text is wrapped in an array so that one loop serves both, and histories
    // keeps the order of the legs.
    for (const Json& action : legs == 1 ? Json::array({Json(actions)}) : readFiscalJson(actions)) {
      histories.push_back(readFiscalJson(action.get<std::string>()).at("history_json"));
    }
    const Json& evidence = command.at("prepaid_consumption_adjustment");
    EXPECT_EQ(evidence.at("adjustment_operation_key"), fiscalUtf8(kAdjustKey));
    // The evidence has room for one refund key and carries that of the last leg: for two legs this
    // is legKey(1). The other legs are covered by the digests over all actions and histories.
    EXPECT_EQ(evidence.at("refund_operation_key"), fiscalUtf8(a->legKey(legs - 1)));
    EXPECT_EQ(evidence.at("refund_receipt_reference"), "01J000000000000000000RCPT1");
    EXPECT_EQ(evidence.at("intent_payload_sha256"),
              changeSha256(marker.at("intent_json").get<std::string>()));
    EXPECT_EQ(evidence.at("cash_delivery_action_sha256"), changeSha256(actions));
    // For one leg the digest covers the history text itself. For two it covers the dumped array of
    // both texts, as in ["h1","h2"], so a single leg must not be wrapped in an array before
    // hashing.
    EXPECT_EQ(evidence.at("cash_delivery_history_sha256"),
              changeSha256(legs == 1 ? histories.at(0).get<std::string>() : histories.dump()));

    // The service's acceptance stored as the sender keeps it, read back whole; one bound to
    // another hand-over is refused and leaves the file as it was.
    const OriginalOrderMutationSyncCommand sent(rendered);
    a->w.f.capture(kApplyKey, rendered);
    // Builds an answer to the sent command, applies the change and stores it as accepted,
    // replacing the receipt stored before. An empty change gives the matching answer.
    const auto store = [&](const TestFunction<void(Json&)>& change) {
      a->w.f.storeReceipt(kApplyKey,
                          OfflineOriginalOrderMutationReceipt::fromResponse(
                              BusinessJournalFixture::mutationAnswerFor(sent, change), kApplyKey)
                              .canonicalJson(),
                          QStringLiteral("mutation_accepted"));
    };
    LocalBusinessRepository business = a->business();
    std::optional<OfflineOriginalOrderMutationReceipt> receipt;
    store({});
    EXPECT_EQ(changeOutcome([&] {
                receipt = awaitTask(
                    business.orderMutationSynchronization().readOriginalOrderMutationReceipt(
                        a->w.f.scope(), sent));
              }),
              kChangeOk);
    // The value is filled inside the lambda, so it stays empty when the read throws. The assertion
    // keeps the lines below from using an empty optional.
    ASSERT_TRUE(receipt.has_value());
    EXPECT_TRUE(receipt->consumptionAdjustment());
    EXPECT_EQ(receipt->values().at("prepaid_consumption_adjustment"), evidence);
    EXPECT_EQ(receipt->values().at("operation_key"), fiscalUtf8(kApplyKey));
    // The replacement has the length and form of a digest, 64 hex digits, so it can be decoded and
    // is refused only for not matching the delivery that was sent.
    store([](Json& answer) {
      answer["prepaid_consumption_adjustment"]["cash_delivery_action_sha256"] = repeated("33", 32);
    });
    // Taken after the altered receipt is stored, so the comparison at the end covers the refused
    // read alone.
    const QString stored = a->w.f.contents();
    EXPECT_EQ(
        changeOutcome([&] {
          awaitTask(business.orderMutationSynchronization().readOriginalOrderMutationReceipt(
              a->w.f.scope(), sent));
        }),
        QStringLiteral("PosStateError: Final T2 receipt does not bind actual T0/refund/delivery"));
    EXPECT_EQ(a->w.f.contents(), stored);
  }
}

// Follows a ready event and the pickup that names it through capture and acceptance. The pickup
// depends on the ready event just as a later change depends on an earlier one.
TEST(OriginalFulfillmentSynchronization, RendersTheCheckedInCommands) {
  ChangeJournal j;
  j.acceptOrder();
  const POSBusinessOperation ready = j.f.ready(j.order, "op-ready");
  const POSBusinessOperation pickup = j.f.pickup(j.order, "op-pickup", "op-ready");
  // A pickup waits for its ready event: not captured, then captured but not accepted.
  EXPECT_EQ(j.renderFulfillment(pickup), kSourcePending);
  // The ready event needs only the accepted order, so it renders while the pickup that follows it
  // is still waiting.
  expectGolden(j.renderFulfillment(ready), "fulfillment_ready_command.json");
  j.f.acceptFulfillment(ready, false);
  EXPECT_EQ(j.renderFulfillment(pickup), kSourcePending);
  // Stores the acceptance and keeps the command, whose canonical text is needed below to put the
  // capture back after it has been altered.
  const OriginalFulfillmentSyncCommand readyCommand = j.f.acceptFulfillment(ready);
  expectGolden(j.renderFulfillment(pickup), "fulfillment_pickup_command.json");
  // A capture differing only in key order is a changed capture.
  const Json values = readyCommand.values();
  Json reordered = Json::object();
  // Only the top-level members are reversed, so the capture holds equal values in another order
  // and is still refused.
  for (auto it = values.rbegin(); it != values.rend(); ++it) reordered[it.key()] = it.value();
  j.f.capture(ready.operationKey, QString::fromStdString(reordered.dump()));
  LocalBusinessRepository business = j.f.business();
  EXPECT_EQ(changeOutcome([&] {
              awaitTask(business.fulfillmentSynchronization().readOriginalFulfillmentSync(
                  j.f.scope(), ready.operationKey));
            }).toStdString(),
            "PosStateError: Captured original fulfillment changed");
  // Restores the true capture before the pickup is rendered again. Otherwise the refusals below
  // could come from the changed ready event and not from the restaurant number.
  j.f.capture(ready.operationKey, readyCommand.canonicalJson());
  EXPECT_EQ(j.renderFulfillment(pickup, 0),
            QStringLiteral("PosStateError: Invalid bounded minor-unit amount"));
  // 12 is a valid number, but the order was accepted for restaurant 11, so it gets past the range
  // check and fails on the pairing.
  EXPECT_EQ(
      j.renderFulfillment(pickup, 12),
      QStringLiteral("PosStateError: Original fulfillment source belongs to another pairing"));
}

// Uses two journals with the same kind of order. The first has no changes and takes its amounts
// from the order as created; the second has two, and its ready event has to take them from the
// last.
TEST(OriginalFulfillmentSynchronization, TakesTheAmountsOfTheLastChange) {
  ChangeJournal j;
  const POSBusinessOperation ready = j.f.ready(j.order, "op-ready");
  EXPECT_EQ(j.renderFulfillment(ready), kSourcePending);  // the order is not accepted
  j.acceptOrder();
  const Json fromSource = readFiscalJson(j.renderFulfillment(ready));
  EXPECT_EQ(fromSource.at("total_minor"), j.order.createFacts.at("facts").at("total_minor"));
  EXPECT_EQ(fromSource.at("tax_minor"), j.order.createFacts.at("facts").at("tax_minor"));

  ChangeJournal m;
  m.acceptOrder();
  const POSBusinessOperation discount =
      m.f.mutate(m.order, "order.discount", OrderMutationWorld::discount(100));
  const POSBusinessOperation gift = m.f.mutate(m.order, "order.gift", changeGift(m.order));
  // Journalled after both changes, so both have to be accepted before it can be rendered.
  // Accepting only the discount leaves it waiting.
  const POSBusinessOperation later = m.f.ready(m.order, "op-ready");
  m.f.acceptMutation(discount);
  EXPECT_EQ(m.renderFulfillment(later), kSourcePending);  // the second change is not accepted
  // The gift's command carries the totals after both changes, so it supplies the expected amounts
  // for the ready event.
  const Json second = m.f.acceptMutation(gift).values();
  const Json fromChange = readFiscalJson(m.renderFulfillment(later));
  EXPECT_EQ(fromChange.at("total_minor"), second.at("total_minor"));
  EXPECT_EQ(fromChange.at("tax_minor"), second.at("tax_minor"));
  // Guards the two checks above: if the changes left the total as it was, taking the amounts from
  // the created order would pass as well.
  EXPECT_NE(fromChange.at("total_minor"), fromSource.at("total_minor"));
}

TEST(OriginalFulfillmentSynchronization, ChecksTheStoredReceipt) {
  ChangeJournal j;
  j.acceptOrder();
  const POSBusinessOperation ready = j.f.ready(j.order, "op-ready");
  // Captured without an answer, so the first read below shows that an unanswered event is no
  // error. The same command is then used for every stored answer.
  const OriginalFulfillmentSyncCommand command = j.f.acceptFulfillment(ready, false);
  EXPECT_EQ(j.fulfillmentReceipt(command), kChangeOk);
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    // The status stored with the receipt is part of each case, because a valid receipt on a row
    // that is still pending has to be refused too.
    QString status;
    QString expected;
  };
  const QString accepted = QStringLiteral("fulfillment_accepted");
  const QString differ =
      QStringLiteral("PosStateError: Original fulfillment receipt identity or facts differ");
  const std::vector<Case> cases = {
      {"as accepted", {}, accepted, kChangeOk},
      {"ready at the same instant with more fraction digits",
       [](Json& a) {
         // Lengthens the fraction without moving the instant: 10:00:00Z becomes 10:00:00.000000Z,
         // and 10:00:00.123Z becomes 10:00:00.123000000Z. The receipt passes, so the times are
         // compared as instants and not as text.
         QString at = QString::fromStdString(a.at("ready_at_utc").get<std::string>());
         at.chop(1);
         if (!at.contains(u'.')) at += u'.';
         a["ready_at_utc"] = fiscalUtf8(at + QStringLiteral("000000Z"));
       },
       accepted, kChangeOk},
      // The decoder already refuses a ready event's receipt that says "completed".
      {"completed for a ready event", [](Json& a) { a["order_status"] = "completed"; }, accepted,
       QStringLiteral("refused by the decoder: Invalid original ready receipt")},
      {"another order number", [](Json& a) { a["order_no"] = "O-2"; }, accepted, differ},
      {"stored on a pending row",
       {},
       QStringLiteral("pending_final_ingestion"),
       QStringLiteral("PosStateError: Original fulfillment acceptance state differs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString before;
    QString outcome;
    // The try block is for the decoder, which runs before anything is stored. Errors of the read
    // itself are already turned into text by fulfillmentReceipt, so the prefix added below marks a
    // refusal by the decoder.
    try {
      j.f.storeReceipt(ready.operationKey,
                       OfflineOriginalFulfillmentReceipt::fromResponse(
                           j.f.fulfillmentAnswerFor(command, c.change))
                           .canonicalJson(),
                       c.status);
      before = j.f.contents();
      outcome = j.fulfillmentReceipt(command);
    } catch (const PosError& error) {
      outcome = QStringLiteral("refused by the decoder: ") + error.message();
    }
    EXPECT_EQ(outcome.toStdString(), c.expected.toStdString());
    // Stays empty when the decoder refused the answer, since the snapshot was not reached. There
    // was then no read whose effect on the file could be checked.
    if (!before.isEmpty()) {
      EXPECT_EQ(j.f.contents(), before);
    }
  }
  // Written with SQL because storeReceipt is given a receipt text to store, and this state has
  // none: the row says accepted but its receipt is NULL.
  j.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = NULL, "
                                 "status = 'fulfillment_accepted' WHERE operation_key = ?"),
                  {ready.operationKey});
  EXPECT_EQ(j.fulfillmentReceipt(command),
            QStringLiteral("PosStateError: Original fulfillment receipt missing"));
}

// The cancellation is journalled before the ready event and first has to be accepted like any
// other change. Until then its effect is open and the event waits.
TEST(OriginalFulfillmentSynchronization, ACancelledOrderIsNeverFulfilled) {
  ChangeJournal j;
  j.acceptOrder();
  const POSBusinessOperation cancel = j.f.mutate(j.order, "order.cancel_unpaid", Json::object());
  const POSBusinessOperation ready = j.f.ready(j.order, "op-ready");
  EXPECT_EQ(j.renderFulfillment(ready), kSourcePending);
  j.f.acceptMutation(cancel);
  // Once the cancellation is accepted the answer changes from a wait to an error. No later
  // acceptance could release the event, so a pending signal would keep it waiting for ever.
  EXPECT_EQ(j.renderFulfillment(ready).toStdString(),
            "PosStateError: Cancelled original order cannot synchronize fulfillment");
}

}  // namespace
}  // namespace pos::test
