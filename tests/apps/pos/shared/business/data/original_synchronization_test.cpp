// Shift openings and order sources as one-operation batches over a real journal file: the rows
// proven, the commands rendered byte for byte as checked in, a captured command that differs by
// a byte refused, the receipts checked against the command and the local sale.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Outcomes are compared as text, for shifts and orders alike: shiftOutcome turns a repository call
// into this string, a refusal's "<type>: <message>" or a waiting signal. The shift tests come
// first, and the order tests build on them, since an order command can only be rendered against a
// shift whose opening was imported. In both halves a row is written, drafted, captured and
// answered in that order, and tests stop in between to see what is refused.
const QString kShiftOk = QStringLiteral("ok");
const QString kShiftCommandChanged =
    QStringLiteral("PosStateError: Original shift network command was changed");

QString shiftGolden(const char* name) {
  QFile file(QStringLiteral(POS_BUSINESS_GOLDEN_DIR "/") + QString::fromLatin1(name));
  // Only the non-fatal form works in a function that returns a value. A file that cannot be opened
  // reads as no bytes, so the comparison in the caller fails as well.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QByteArray bytes = file.readAll();
  // Only one newline is dropped; the rest must match to the byte, a carriage return included.
  if (bytes.endsWith('\n')) bytes.chop(1);  // the checked-in file ends its line
  return QString::fromUtf8(bytes);
}

// "ok", "<type>: <message>" of a PosError, or "pending <kind>" of the sync queue's signal.
QString shiftOutcome(const TestFunction<void()>& call) {
  try {
    // Success and PosError are worded in repositoryOutcome. The dependency signal is not among
    // them and is worded below, which keeps "wait" and "refused" apart in the expectations.
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return QStringLiteral("pending ") + QString::number(static_cast<int>(pending.kind()));
  }
}
// Uses the enumerator's number just as shiftOutcome does, so both sides change together if the
// enum is renumbered.
const QString kShiftClosingPending =
    QStringLiteral("pending ") +
    QString::number(static_cast<int>(
        POSOriginalDependencyPending::Kind::OfflineOriginalShiftDependenciesPending));

// Starts with one opening written to the journal but not yet captured or imported; the tests take
// it further.
struct ShiftJournal {
  BusinessJournalFixture f;
  POSBusinessOperation opening;

  ShiftJournal() { opening = f.openShiftOperation(); }
  // Renders a command from the row and stores nothing. 11 and 22 are the pairing that importShift
  // confirms, so a closing drafted with the defaults fits its opening.
  OriginalShiftSyncCommand draft(const POSBusinessOperation& row, qint64 restaurant = 11,
                                 qint64 terminal = 22) {
    LocalBusinessRepository business = f.business();
    return awaitTask(business.shiftSynchronization().draftOriginalShiftCommand(
        f.scope(), row, restaurant, terminal));
  }
  QString sync(const QString& key) {
    // Made anew for the call, so the result rests on what the journal holds.
    LocalBusinessRepository business = f.business();
    return shiftOutcome(
        [&] { awaitTask(business.shiftSynchronization().readOriginalShiftSync(f.scope(), key)); });
  }
};

// The opening is compared before the import and the closing after it, as only then is there a
// server shift id to put in the command.
TEST(OriginalShiftSynchronization, RendersTheCheckedInCommands) {
  ShiftJournal j;
  const OriginalShiftSyncCommand opening = j.draft(j.opening);
  if (qEnvironmentVariableIsSet("POS_PRINT_SHIFT_COMMANDS")) {
    std::printf("%s\n", opening.canonicalJson().toStdString().c_str());
  }
  EXPECT_EQ(opening.canonicalJson(), shiftGolden("shift_open_command.json"));
  const Json open = opening.values();
  // Without a server shift the top level carries a null while the batch body leaves the key out;
  // the two forms are not interchangeable in a text compared byte for byte.
  EXPECT_TRUE(open.at("shift_id").is_null());
  EXPECT_FALSE(open.at("batch_body").contains("shift_id"));
  EXPECT_EQ(open.at("opened_at_utc"), "2025-01-01T00:00:01.000Z");

  // The closing drafted next reads server shift 501 from the receipt stored here.
  j.f.importShift(j.opening);
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  const OriginalShiftSyncCommand closed = j.draft(closing);
  if (qEnvironmentVariableIsSet("POS_PRINT_SHIFT_COMMANDS")) {
    std::printf("%s\n", closed.canonicalJson().toStdString().c_str());
  }
  EXPECT_EQ(closed.canonicalJson(), shiftGolden("shift_close_command.json"));
  const Json close = closed.values();
  EXPECT_EQ(close.at("shift_id"), 501);
  EXPECT_EQ(close.at("batch_body").at("shift_id"), 501);
  // The journal's own name for the act, while the operation inside the command carries the name
  // used on the wire.
  EXPECT_EQ(closed.operationType(), QStringLiteral("shift.close"));
  EXPECT_EQ(closed.operation().at("operation_type"), "shift_close_original");
}

// A captured command is proven by rendering it again from its row. The cases separate what is
// taken from the capture, the pairing, from what is taken from the journal, such as the cash.
TEST(OriginalShiftSynchronization, ACaptureMustRenderAgainByteForByte) {
  ShiftJournal j;
  EXPECT_EQ(j.sync(j.opening.operationKey), kShiftOk);  // nothing captured: nothing to prove
  const OriginalShiftSyncCommand command = j.draft(j.opening);
  const QString text = command.canonicalJson();
  struct Case {
    const char* name;
    QString capture;
    QString expected;
  };
  QString spaced = text;
  // The space goes in after the opening brace, where JSON allows it: same values, other bytes.
  spaced.insert(1, u' ');
  const Json values = command.values();
  Json reordered = Json::object();
  // Walking backwards reverses the keys, which only shows in the text because Json keeps insertion
  // order.
  for (auto it = values.rbegin(); it != values.rend(); ++it) reordered[it.key()] = it.value();
  // Another pairing renders its own command: the capture's identifiers are taken as they are.
  QString otherTerminal = text;
  // Every occurrence is replaced, so the capture stays consistent with itself and renders again
  // with 23.
  otherTerminal.replace(QStringLiteral("\"terminal_id\":22"), QStringLiteral("\"terminal_id\":23"));
  QString otherFloat = text;
  // The row still holds 5000, so the new rendering cannot produce 5001.
  otherFloat.replace(QStringLiteral("\"opening_cash_minor\":5000"),
                     QStringLiteral("\"opening_cash_minor\":5001"));
  // A pairing that is a string or zero never reaches the comparison; it is refused while being
  // read, with a type error or a range error.
  const std::vector<Case> cases = {
      {"the rendered text", text, kShiftOk},
      {"a space added", spaced, kShiftCommandChanged},
      {"its keys reordered", QString::fromStdString(reordered.dump()), kShiftCommandChanged},
      {"another terminal", otherTerminal, kShiftOk},
      {"another opening cash", otherFloat, kShiftCommandChanged},
      {"a terminal that is no integer",
       QString(text).replace(QStringLiteral("\"terminal_id\":22"),
                             QStringLiteral("\"terminal_id\":\"22\"")),
       QStringLiteral("PosTypeError: ")},
      {"a terminal of zero",
       QString(text).replace(QStringLiteral("\"terminal_id\":22"),
                             QStringLiteral("\"terminal_id\":0")),
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the capture of the case before, so the order of the cases does not matter.
    j.f.capture(j.opening.operationKey, c.capture);
    const QString before = j.f.contents();
    EXPECT_EQ(j.sync(j.opening.operationKey), c.expected);
    EXPECT_EQ(j.f.contents(), before);
  }
}

// Takes a closing through the stages of the one act it still waits for, a discount on an order of
// its shift: not captured, captured without an answer, and accepted. Only the last lets the
// closing render.
TEST(OriginalShiftSynchronization, AClosingWaitsForItsDependencies) {
  BusinessJournalFixture f;
  const Json shift = f.confirmedShift();
  MutationOrder order = f.createOrder();
  // With the order's source accepted, the discount is the only dependency left open.
  f.acceptOrder(order, shift);
  const POSBusinessOperation discount =
      f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  const POSBusinessOperation closing = f.closeShiftOperation();
  LocalBusinessRepository business = f.business();
  // Gives either the rendered text or the outcome's words, so one helper serves the waiting stages
  // and the finished one.
  const auto render = [&] {
    QString text;
    const QString outcome = shiftOutcome([&] {
      text = awaitTask(
                 business.shiftSynchronization().originalShiftCommand(f.scope(), closing, 11, 22))
                 .canonicalJson();
    });
    return outcome == kShiftOk ? text : outcome;
  };
  // The sync queue retries this signal with the same request; the wait changes nothing.
  QString before = f.contents();
  EXPECT_EQ(render(), kShiftClosingPending);
  EXPECT_EQ(f.contents(), before);
  f.acceptMutation(discount, false);  // captured, not yet answered
  // A request that was captured may not have reached the server, so a capture alone does not
  // release the closing; its answer must be stored.
  EXPECT_EQ(render(), kShiftClosingPending);
  f.acceptMutation(discount);
  before = f.contents();
  const QString rendered = render();
  EXPECT_EQ(f.contents(), before);
  // Drafting skips the wait but renders the same bytes. A text drafted early therefore stays valid
  // once the dependencies are accepted.
  EXPECT_EQ(rendered, awaitTask(business.shiftSynchronization().draftOriginalShiftCommand(
                                    f.scope(), closing, 11, 22))
                          .canonicalJson());
  // A captured closing is proven through the same walk.
  f.capture(closing.operationKey, rendered);
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.shiftSynchronization().readOriginalShiftSync(
                  f.scope(), closing.operationKey));
            }),
            kShiftOk);
}

// A sale of the terminal's own acts, every step accepted: the closing renders, and the stored
// final cash receipt is read within its bounds.
TEST(OriginalShiftSynchronization, AClosingProvesTheFinalCashReceipt) {
  BusinessJournalFixture f{replacementSaleGrant};
  // Writes the whole sale, from the order's creation to its payment, into the journal; the rows
  // are then accepted one by one under their operation keys.
  makeReplacementSale(f);
  f.importShift(f.row(QStringLiteral("op-open-S-1")));
  LocalBusinessRepository business = f.business();
  const Json shift =
      awaitTask(business.shiftSynchronization().originalShiftOpeningReference(f.scope(), "S-1"));
  // createOrder was not called here, so the order's description is put together by hand from the
  // rows already in the journal. acceptOrder needs it in that form.
  MutationOrder order;
  order.orderNo = "O-1";
  order.billNo = "B-1";
  order.shiftNo = "S-1";
  order.createKey = "op-create-O-1";
  order.create = f.row(QStringLiteral("op-create-O-1"));
  order.createFacts = readFiscalJson(order.create.payloadJson).at("facts");
  // The order comes before its fulfilment steps, and the payment is left out for now so that it is
  // the only thing the closing waits for.
  f.acceptOrder(order, shift);
  f.acceptFulfillment(f.row(QStringLiteral("op-ready-O-1")));
  f.acceptFulfillment(f.row(QStringLiteral("op-pickup-O-1")));
  // Counted and expected cash are both 5000, so the closing has no difference.
  const POSBusinessOperation closing = f.closeShiftOperation("S-1", 5000, 5000);
  const auto render = [&] {
    return shiftOutcome([&] {
      awaitTask(business.shiftSynchronization().originalShiftCommand(f.scope(), closing, 11, 22));
    });
  };
  // Shows that the payment counts as a dependency of its own, even with the order and both
  // fulfilment steps accepted.
  EXPECT_EQ(render(), kShiftClosingPending);  // the sale is not accepted yet
  f.acceptSale(BusinessJournalFixture::saleBinding());
  EXPECT_EQ(render(), kShiftOk);
  // The receipt that acceptSale stored is the starting point for both damaged forms below.
  const QString stored = *f.row(QStringLiteral("op-pay-P-1")).finalReceiptJson;
  // The padding below needs a positive count. size() counts UTF-16 units, which equal bytes as
  // long as the text is ASCII.
  ASSERT_LT(stored.size(), 4096);
  QString padded = stored;
  // A receipt of 1000 units would get 3096 spaces and end at exactly 4096, still the same JSON. It
  // passes the size bound and fails only because it is not canonical; one more space makes 4097
  // and trips the bound first.
  padded.insert(1, QString(4096 - stored.size(), u' '));
  const QString over = QString(padded).insert(1, u' ');
  struct Case {
    const char* name;
    QString receipt;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"4096 bytes, not canonical", padded,
       QStringLiteral("PosFormatError: Final cash receipt was changed")},
      {"4097 bytes", over, QStringLiteral("PosFormatError: Final cash receipt exceeds bounds")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status stays "ingested", so only the text of the receipt can cause the refusal.
    f.storeReceipt(QStringLiteral("op-pay-P-1"), c.receipt, QStringLiteral("ingested"));
    const QString before = f.contents();
    // The closing is rendered again after each damage: an earlier success is not remembered, and
    // the receipt is read from the journal each time.
    EXPECT_EQ(render(), c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

// The closing walks the journal rows from its shift's opening to itself. Each case puts something
// in that stretch, or at its ends, that cannot be proven; the result must be a refusal and not a
// wait, because trying again would not help.
TEST(OriginalShiftSynchronization, AClosingRefusesWhatItCannotProve) {
  struct Case {
    const char* name;
    // Writes the journal of the shift S-1 and returns its closing.
    TestFunction<POSBusinessOperation(BusinessJournalFixture&)> write;
    QString expected;
  };
  // Shared by the two cases where a row inside the shift is of a kind the closing cannot take in.
  const auto upgraded =
      QStringLiteral("PosStateError: Original shift dependency requires an upgraded protocol");
  const std::vector<Case> cases = {
      {"an opening after the closing",
       [](BusinessJournalFixture& f) {
         // openShift provides the local shift without an opening row, which is what lets the
         // closing be written first and the opening after it.
         f.openShift();
         const POSBusinessOperation closing = f.closeShiftOperation("S-1", 0, 0);
         const POSBusinessOperation opening = f.append(JournalAppend(
             "shift.open", "op-open-S-1",
             Json{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 0}}));
         // The local shift must hold the instant of the late opening; otherwise the opening would
         // be refused as differing from its source before the order of the rows is looked at.
         f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET opened_at_millis = ?"),
                       {opening.occurredAtMillis});
         return closing;
       },
       QStringLiteral("PosStateError: Original shift closing precedes its opening")},
      {"a hole between opening and closing",
       [](BusinessJournalFixture& f) {
         f.confirmedShift();
         // This order takes the place between opening and closing that is emptied below.
         const MutationOrder order = f.createOrder();
         const POSBusinessOperation closing = f.closeShiftOperation();
         // Moving the row to another scope, not deleting it, leaves this scope with a missing
         // entry in its sequence.
         f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET scope_key = 'elsewhere' WHERE "
                            "operation_key = ?"),
             {QString::fromStdString(order.createKey)});
         return closing;
       },
       // The journal frame's own head check sees the hole before the walk counts its prefix.
       QStringLiteral("PosStateError: Original business journal head requires recovery")},
      {"the opening of another shift inside",
       [](BusinessJournalFixture& f) {
         f.confirmedShift();
         // A second shift opened while S-1 is still running. Its row is sound on its own; its
         // place inside S-1 is what is refused.
         f.append(JournalAppend(
             "shift.open", "op-open-S-2",
             Json{{"shift_no", "S-2"}, {"currency", "EUR"}, {"opening_float_minor", 0}}));
         return f.closeShiftOperation();
       },
       upgraded},
      {"a prepaid consumption adjustment inside",
       [](BusinessJournalFixture& f) {
         f.confirmedShift();
         // Appended as a shift opening first, to get a complete row, and then renamed to the
         // adjustment type.
         JournalAppend adjustment(
             "shift.open", "op-adjust-1",
             Json{{"shift_no", "S-9"}, {"currency", "EUR"}, {"opening_float_minor", 0}});
         // The type stands in two places, in the body and in a column. This callback changes the
         // body while the row is written, and the update below changes the column, so that the two
         // agree.
         adjustment.body = [](Json& body) {
           body["operation_type"] = "order.prepaid_consumption_adjustment";
         };
         const POSBusinessOperation row = f.append(adjustment);
         f.world().sql(QStringLiteral("UPDATE pos_business_operations SET operation_type = "
                                      "'order.prepaid_consumption_adjustment' WHERE "
                                      "operation_key = ?"),
                       {row.operationKey});
         return f.closeShiftOperation();
       },
       upgraded},
      {"an opening not imported",
       [](BusinessJournalFixture& f) {
         // The opening is written but never sent, so there is no server shift to close. This is an
         // error and not the waiting signal.
         f.openShiftOperation();
         return f.closeShiftOperation();
       },
       QStringLiteral("PosStateError: Original shift opening is not imported")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessJournalFixture f;
    const POSBusinessOperation closing = c.write(f);
    LocalBusinessRepository business = f.business();
    // Taken after the case has written its journal; a refused closing must leave nothing behind.
    const QString before = f.contents();
    EXPECT_EQ(shiftOutcome([&] {
                awaitTask(business.shiftSynchronization().originalShiftCommand(f.scope(), closing,
                                                                               11, 22));
              }),
              c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

// The sync queue's sender of a shift action, reading the captured command as the sender would.
QCoro::Task<void> sendShiftAction(LocalBusinessRepository* business, LocalFiscalScope scope,
                                  POSLocalQueueTask task) {
  auto reading =
      business->shiftSynchronization().readOriginalShiftSync(std::move(scope), task.entityId);
  co_await reading;
}

// The queue and the journal share one database here, so the test can check both after the waiting
// signal: the item is due again and the captured request is unchanged.
TEST(OriginalShiftSynchronization, TheSyncQueueRetriesAWaitingClosingWithTheSameRequest) {
  ShiftJournal j;
  j.f.importShift(j.opening);
  // This is what the closing waits for. Without an open dependency inside the shift the read would
  // succeed and the item would not go back to waiting.
  j.f.createOrder();  // its source is not accepted yet
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  // Possible while the order is still open, since drafting does not check dependencies.
  const QString captured = j.draft(closing).canonicalJson();
  j.f.capture(closing.operationKey, captured);
  // 2025-01-01 01:00 UTC, given to the queue and the processor alike, so the action is due
  // whenever the test runs.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1735693200000, Qt::UTC);
  SqlPOSLocalQueueRepository queue(*j.f.world().database, [now] { return now; });
  const Json payload{{"action_type", "fiscal.shift.sync"},
                     {"scope", fiscalUtf8(j.f.scope().scopeKey())},
                     {"operation_key", fiscalUtf8(closing.operationKey)}};
  // The operation key goes in as the entity id, the field sendShiftAction reads it from.
  awaitTask(queue.enqueueSyncAction(
      QStringLiteral("fiscal.shift.sync"), closing.operationKey, QStringLiteral("local_shift"),
      QStringLiteral("original-shift:") + j.f.scope().scopeKey() + u':' + closing.operationKey,
      fiscalCanonicalJson(payload), 10));
  POSLocalSyncQueueProcessor processor(
      POSLocalSyncQueueProcessor::Options{&queue, [now] { return now; }, {}, {}, {}});
  // Declared before the processing and kept until after it, as the handler hands out its address.
  LocalBusinessRepository business = j.f.business();
  const LocalFiscalScope scope = j.f.scope();
  // The lambda only starts the coroutine and returns its task, so the coroutine does not depend on
  // the lambda's captures once it is suspended.
  awaitTask(processor.processDueSyncActions(4, [&business, scope](POSLocalQueueTask task) {
    return sendShiftAction(&business, scope, std::move(task));
  }));
  // Columns are read by position further down: status, last error, attempts.
  const auto rows = j.f.world().select(QStringLiteral(
      "SELECT status, last_error, attempts FROM pos_local_queue_items WHERE entity_type = "
      "'local_shift'"));
  ASSERT_EQ(rows.size(), 1u);
  // Back to waiting, with no limit on its tries.
  EXPECT_EQ(std::get<QString>(rows.front().at(0)), QStringLiteral("pending"));
  EXPECT_EQ(std::get<qint64>(rows.front().at(2)), 1);
  EXPECT_EQ(std::get<QString>(rows.front().at(1)),
            QStringLiteral("Original transaction sync pending; retry uses the same request."));
  // Nothing of the journal changed: the same capture waits for the next try.
  EXPECT_EQ(j.f.row(closing.operationKey).networkRequestJson, captured);
}

// One deviation per case in the row or in its local shift. Facts are checked for shape and
// currency, then against the fingerprint, and the messages show which check stopped the row.
TEST(OriginalShiftSynchronization, ProvesShiftRowsAgainstTheirLocalShift) {
  struct Case {
    const char* name;
    TestFunction<QString(BusinessJournalFixture&)> write;  // the key read
    QString expected;
  };
  // Returns a writer that makes a sound opening and then alters one column of the local shift. The
  // journal row still proves itself, so the comparison with the local shift has to find the
  // change.
  const auto localShift = [](const char* assignment, PosSqlValue value) {
    return [assignment, value](BusinessJournalFixture& f) {
      const QString key = f.openShiftOperation().operationKey;
      // SQL takes no parameter for a column name, so the name is part of the text and only the
      // value is bound.
      f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET ") +
                        QString::fromLatin1(assignment) + QStringLiteral(" = ?"),
                    {value});
      return key;
    };
  };
  const std::vector<Case> cases = {
      {"an opening", [](BusinessJournalFixture& f) { return f.openShiftOperation().operationKey; },
       kShiftOk},
      {"a closing",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         return f.closeShiftOperation().operationKey;
       },
       kShiftOk},
      {"a closing whose difference is not counted less expected",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         // The row claims a difference of 100, while 5200 counted less 5000 expected gives 200.
         return f.closeShiftOperation(kJournalShift, 5200, 5000, 100).operationKey;
       },
       "PosStateError: Original local closing source differs"},
      {"a closing of a shift still open",
       [](BusinessJournalFixture& f) {
         f.openShiftOperation();
         const QString key = f.closeShiftOperation().operationKey;
         // Only the local shift is put back to open, which no longer fits a closing in the
         // journal.
         f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET status = 'open'"));
         return key;
       },
       "PosStateError: Original local closing source differs"},
      {"an opening float the local shift does not hold", localShift("opening_float_minor", 1),
       "PosStateError: Original local opening source differs"},
      {"an opening of another employee's shift", localShift("staff_no", QString("S002")),
       "PosStateError: Original local opening source differs"},
      {"an opening at another instant", localShift("opened_at_millis", qint64(1)),
       "PosStateError: Original local opening source differs"},
      {"a shift not kept locally",
       [](BusinessJournalFixture& f) {
         const QString key = f.openShiftOperation().operationKey;
         // The journal row survives without its local shift; the row alone is not accepted as
         // proof.
         f.world().sql(QStringLiteral("DELETE FROM pos_business_shifts"));
         return key;
       },
       "PosStateError: Own local shift is missing or already closed"},
      {"facts with an extra key",
       [](BusinessJournalFixture& f) {
         // An added key is refused even though the known facts are unchanged, so the set of keys
         // is exact.
         return f.openShiftOperation(kJournalShift, 5000, [](Json& b) { b["facts"]["drawer"] = 1; })
             .operationKey;
       },
       "PosStateError: Original shift facts differ"},
      {"facts in another currency",
       [](BusinessJournalFixture& f) {
         return f
             .openShiftOperation(kJournalShift, 5000,
                                 [](Json& b) { b["facts"]["currency"] = "USD"; })
             .operationKey;
       },
       "PosStateError: Original shift facts differ"},
      {"facts the fingerprint does not cover",
       [](BusinessJournalFixture& f) {
         // Only the amount is edited, which passes the checks of shape and currency; the
         // fingerprint still covers the amount before the edit.
         return f
             .openShiftOperation(kJournalShift, 5000,
                                 [](Json& b) { b["facts"]["opening_float_minor"] = 6000; })
             .operationKey;
       },
       "PosStateError: Original shift request fingerprint differs"},
      {"a negative float",
       [](BusinessJournalFixture& f) {
         // Refused by the bounds for amounts, with the same words that a terminal id of zero gets.
         return f.openShiftOperation(kJournalShift, -1).operationKey;
       },
       "PosStateError: Invalid bounded minor-unit amount"},
      {"an order row",
       [](BusinessJournalFixture& f) {
         // An existing key of another type. It shows that the type is checked and not just that
         // the row is there.
         f.openShift();
         return QString::fromStdString(f.createOrder().createKey);
       },
       "PosStateError: Original operation is not a shift command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writers alter or delete local shifts, so no case may inherit the journal of another.
    BusinessJournalFixture f;
    const QString key = c.write(f);
    const QString before = f.contents();
    LocalBusinessRepository business = f.business();
    EXPECT_EQ(
        shiftOutcome([&] {
          awaitTask(business.shiftSynchronization().readOriginalShiftOperation(f.scope(), key));
        }),
        c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

// The server's answer is altered one point at a time. Some messages name the key that differs,
// others say only that the receipt does not fit its local source.
TEST(OriginalShiftSynchronization, ChecksTheReceiptKeyByKey) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
    // Left out by the cases that test the content of the receipt; the last case sets another
    // status on an otherwise sound one.
    QString status = QStringLiteral("shift_imported");
  };
  const std::vector<Case> cases = {
      {"the answer as accepted", {}, kShiftOk},
      {"another payload digest first",
       [](Json& a) {
         // Three values are wrong and the digest is the one reported, so it is compared before the
         // cash.
         a["payload_sha256"] = std::string(64, '0');
         a["opening_cash_minor"] = 1;
         a["expected_cash_minor"] = 1;
       },
       "PosStateError: Original shift receipt payload_sha256 differs"},
      {"another opening cash",
       [](Json& a) {
         // An opening expects exactly the cash it starts with, so both amounts move together and
         // the answer stays consistent.
         a["opening_cash_minor"] = 1;
         a["expected_cash_minor"] = 1;
       },
       "PosStateError: Original shift receipt opening_cash_minor differs"},
      {"another authorization",
       [](Json& a) { a["authorization_no"] = "01JAQZ0000000000000000A7H9"; },
       "PosStateError: Original shift receipt authorization_no differs"},
      {"another shift number", [](Json& a) { a["shift_no"] = "S-9"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"another employee", [](Json& a) { a["staff_no"] = "S002"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"another opening instant",
       [](Json& a) {
         // Both instants move back by one second, from 00:00:01 to 00:00:00, which is enough to be
         // refused.
         a["occurred_at_utc"] = "2025-01-01T00:00:00Z";
         a["opened_at_utc"] = "2025-01-01T00:00:00Z";
       },
       "PosStateError: Original shift final receipt differs from local source"},
      {"the same instants written otherwise",
       [](Json& a) {
         // Written without a fraction and with ".0", both still mean the command's 00:00:01.000.
         // The comparison is one of instants.
         a["occurred_at_utc"] = "2025-01-01T00:00:01Z";
         a["opened_at_utc"] = "2025-01-01T00:00:01.0Z";
       },
       kShiftOk},
      {"a receipt of another scope", [](Json& a) { a["scope"]["terminal_no"] = "T2"; },
       "PosStateError: Original shift final receipt differs from local source"},
      {"an answer kept under another status",
       {},
       "PosStateError: Original shift final status differs",
       "mutation_accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShiftJournal j;
    const OriginalShiftSyncCommand command = j.draft(j.opening);
    j.f.capture(j.opening.operationKey, command.canonicalJson());
    // The altered answer must get through fromResponse, which is not wrapped in shiftOutcome; the
    // check under test is the read that follows.
    j.f.storeReceipt(j.opening.operationKey,
                     OfflineOriginalShiftReceipt::fromResponse(
                         BusinessJournalFixture::shiftAnswerFor(command, 501, c.change))
                         .canonicalJson(),
                     c.status);
    LocalBusinessRepository business = j.f.business();
    EXPECT_EQ(shiftOutcome([&] {
                const auto receipt = awaitTask(
                    business.shiftSynchronization().readOriginalShiftReceipt(j.f.scope(), command));
                EXPECT_TRUE(receipt.has_value());
              }),
              c.expected);
  }
}

// Checks a closing's receipt directly against its command. The journal serves only to make the
// command, and no receipt is stored.
TEST(OriginalShiftSynchronization, AClosingReceiptCarriesTheCountedCashAndTheShift) {
  ShiftJournal j;
  j.f.importShift(j.opening);
  // Drafted after the import, so the command names server shift 501.
  const OriginalShiftSyncCommand closing = j.draft(j.f.closeShiftOperation());
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the closing as accepted", {}, kShiftOk},
      {"other counted cash",
       [](Json& a) {
         // 5300 less the expected 5000 is 300, so the answer is right in itself and can only be
         // caught by comparison with the closing that was sent.
         a["counted_cash_minor"] = 5300;
         a["difference_minor"] = 300;
       },
       "PosStateError: Original shift final receipt differs from local source"},
      {"another server shift", [](Json& a) { a["shift_id"] = 502; },
       "PosStateError: Original shift final receipt differs from local source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OfflineOriginalShiftReceipt receipt = OfflineOriginalShiftReceipt::fromResponse(
        BusinessJournalFixture::shiftAnswerFor(closing, 501, c.change));
    EXPECT_EQ(shiftOutcome([&] {
                // A static check that works on the scope, the command and the receipt it is given,
                // so no repository is needed.
                OriginalShiftSynchronization::verifyOriginalShiftReceipt(j.f.scope(), closing,
                                                                         receipt);
              }),
              c.expected);
  }
}

// The same lookup is repeated as the opening moves from written to captured to imported. The first
// two stages give different refusals, which tells an opening never sent from one still without its
// answer.
TEST(OriginalShiftSynchronization, TheOpeningGivesTheConfirmedShiftReference) {
  ShiftJournal j;
  LocalBusinessRepository business = j.f.business();
  const auto reference = [&]() {
    Json found;
    // If the lookup throws, found keeps its null and the refusal is returned instead.
    const QString outcome = shiftOutcome([&] {
      found = awaitTask(business.shiftSynchronization().originalShiftOpeningReference(
          j.f.scope(), QStringLiteral("S-1")));
    });
    return outcome == kShiftOk ? QString::fromStdString(found.dump()) : outcome;
  };
  EXPECT_EQ(reference(), QStringLiteral("PosStateError: Original shift opening is not imported"));
  j.f.capture(j.opening.operationKey, j.draft(j.opening).canonicalJson());
  EXPECT_EQ(reference(), QStringLiteral("PosStateError: Original shift opening receipt missing"));
  j.f.importShift(j.opening);
  // The key order is part of the expectation: the reference is compared as dumped text.
  EXPECT_EQ(reference(), QStringLiteral(R"({"id":501,"restaurant_id":11,"terminal_id":22,)"
                                        R"("shift_no":"S-1","currency":"EUR",)"
                                        R"("opening_cash_minor":5000})"));

  // A closing of a shift opened under another terminal of the restaurant.
  const POSBusinessOperation closing = j.f.closeShiftOperation();
  // Drafting also compares the pairing asked for, terminal 23, with terminal 22 in the opening's
  // receipt.
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.shiftSynchronization().draftOriginalShiftCommand(j.f.scope(),
                                                                                  closing, 11, 23));
            }),
            QStringLiteral("PosStateError: Original shift belongs to another pairing"));
  // S-9 has no opening at all; zero matches and two matches share one message, as only a single
  // match can be used.
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.shiftSynchronization().originalShiftOpening(
                  j.f.scope(), QStringLiteral("S-9")));
            }),
            QStringLiteral("PosStateError: Original shift opening is missing or ambiguous"));
}

TEST(OriginalShiftSynchronization, TwoOpeningsOfOneShiftAreAmbiguous) {
  BusinessJournalFixture f;
  f.openShiftOperation();
  // Same shift number, other operation key: the journal accepts both rows, and it is the lookup by
  // shift number that refuses to choose.
  f.append(
      JournalAppend("shift.open", "op-open-again",
                    Json{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 5000}}));
  LocalBusinessRepository business = f.business();
  EXPECT_EQ(shiftOutcome([&] {
              awaitTask(business.shiftSynchronization().originalShiftOpening(
                  f.scope(), QStringLiteral("S-1")));
            }),
            QStringLiteral("PosStateError: Original shift opening is missing or ambiguous"));
}

// ---- Order sources ----

const QString kOrderRequestChanged =
    QStringLiteral("PosStateError: Original order network request was changed");
// One message for any disagreement between an accepted source and the local sale; the cases
// further down tell apart by name what was changed.
const QString kOrderSale =
    QStringLiteral("PosStateError: Original accepted order does not match local sale");

// A journal whose shift opening is already imported, with the confirmed reference kept at hand.
// Orders are added by the tests and rendered against that shift.
struct OrderJournal {
  BusinessJournalFixture f;
  Json shift;

  OrderJournal() { shift = f.confirmedShift(); }
  // A null reference stands for the shift confirmed in the constructor. The result is the
  // command's text or the words of the refusal, so a failed comparison with a checked-in file
  // shows why nothing was rendered.
  QString render(const MutationOrder& order, bool withOriginal, Json reference = Json()) {
    LocalBusinessRepository business = f.business();
    QString text;
    const QString outcome = shiftOutcome([&] {
      text = awaitTask(business.orderSynchronization().orderSyncCommand(
                           f.scope(), order.create, reference.is_null() ? shift : reference,
                           withOriginal))
                 .canonicalJson();
    });
    return outcome == kShiftOk ? text : outcome;
  }
  QString sync(const MutationOrder& order) {
    LocalBusinessRepository business = f.business();
    // Proves only what is captured on the order's row; an order without a capture gives "ok".
    return shiftOutcome([&] {
      awaitTask(business.orderSynchronization().readOrderSync(
          f.scope(), QString::fromStdString(order.createKey)));
    });
  }
};

// Three kinds of order are compared: a takeaway without catalogue prices, a catalogue order and a
// delivery. Only the first is rendered without its business original.
TEST(OriginalOrderSynchronization, RendersTheCheckedInCommands) {
  OrderJournal j;
  JournalOrderShape takeaway = JournalOrderShape::numbered("O-1");
  // Leaves out the catalogue pricing, which new shapes have by default.
  takeaway.priced = false;
  const MutationOrder plain = j.f.createOrder(takeaway);
  const MutationOrder catalogue = j.f.createOrder(JournalOrderShape::numbered("O-2"));
  JournalOrderShape delivery = JournalOrderShape::numbered("O-3");
  delivery.orderType = "delivery";
  delivery.deliveryAddress = journalDeliveryAddress();
  const MutationOrder delivered = j.f.createOrder(delivery);
  struct Case {
    const char* golden;
    const MutationOrder* order;
    bool withOriginal;
  };
  // The cases hold pointers to the orders above, all of which outlive the loop.
  for (const Case& c : {Case{"order_takeaway_command.json", &plain, false},
                        Case{"order_catalog_command.json", &catalogue, true},
                        Case{"order_delivery_command.json", &delivered, true}}) {
    SCOPED_TRACE(c.golden);
    const QString text = j.render(*c.order, c.withOriginal);
    if (qEnvironmentVariableIsSet("POS_PRINT_SHIFT_COMMANDS")) {
      std::printf("%s %s\n", c.golden, text.toStdString().c_str());
    }
    EXPECT_EQ(text, shiftGolden(c.golden));
  }
  // The same delivery that rendered just before is refused once its original is left out; there is
  // no shortened form for a delivery.
  EXPECT_EQ(j.render(delivered, false),
            QStringLiteral("PosStateError: Original delivery requires its complete business "
                           "original"));
}

// The rendering is repeated from the capture's own choices, its shift and whether it carries the
// business original, so a valid capture of either form matches.
TEST(OriginalOrderSynchronization, ACaptureMustRenderAgainByteForByte) {
  OrderJournal j;
  const MutationOrder order = j.f.createOrder();
  EXPECT_EQ(j.sync(order), kShiftOk);  // nothing captured
  // The last argument asks for the business original, which one of the cases then takes out again.
  const OriginalOrderSyncCommand command = j.f.captureOrder(order, j.shift, true);
  const QString text = command.canonicalJson();
  QString spaced = text;
  spaced.insert(1, u' ');
  const Json values = command.values();
  Json reordered = Json::object();
  for (auto it = values.rbegin(); it != values.rend(); ++it) reordered[it.key()] = it.value();
  Json withoutOriginal = values;
  // Without this part the capture is the shorter command, which is valid for an order that is no
  // delivery. It is therefore rendered again without the original and matches.
  withoutOriginal["operation"]["payload"].erase("business_original");
  Json otherShift = values;
  // Both places that name the server shift are changed to 502, so the capture agrees with itself
  // and is stopped only by the opening's receipt, which says 501.
  otherShift["shift"]["id"] = 502;
  otherShift["batch_body"]["shift_id"] = 502;
  struct Case {
    const char* name;
    QString capture;
    QString expected;
  };
  // The edited values are written out in canonical form, so their cases differ from the rendered
  // text in content alone and not in spacing.
  const std::vector<Case> cases = {
      {"the rendered text", text, kShiftOk},
      {"a space added", spaced, kOrderRequestChanged},
      {"its keys reordered", QString::fromStdString(reordered.dump()), kOrderRequestChanged},
      {"rendered without the business original", fiscalCanonicalJson(withoutOriginal, 262144),
       kShiftOk},
      {"another confirmed shift", fiscalCanonicalJson(otherShift, 262144),
       "PosStateError: Order mapping differs from its original opening receipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each capture replaces the last one on the same order row.
    j.f.capture(order.create.operationKey, c.capture);
    const QString before = j.f.contents();
    EXPECT_EQ(j.sync(order), c.expected);
    EXPECT_EQ(j.f.contents(), before);
  }
}

// A correct shift reference from the caller is not enough: the order renders only after the
// journal itself holds the opening's receipt. The test goes through the stages of that opening.
TEST(OriginalOrderSynchronization, AnOrderWaitsForItsImportedShiftOpening) {
  BusinessJournalFixture f;
  const POSBusinessOperation opening = f.openShiftOperation();
  const MutationOrder order = f.createOrder();
  // Written by hand with exactly the values the import will confirm, so the early refusals are
  // about the journal and not about the reference.
  const Json reference{{"id", 501},         {"restaurant_id", 11}, {"terminal_id", 22},
                       {"shift_no", "S-1"}, {"currency", "EUR"},   {"opening_cash_minor", 5000}};
  LocalBusinessRepository business = f.business();
  const auto render = [&] {
    return shiftOutcome([&] {
      awaitTask(business.orderSynchronization().orderSyncCommand(f.scope(), order.create, reference,
                                                                 false));
    });
  };
  EXPECT_EQ(render(), QStringLiteral("PosStateError: Original shift opening is not imported"));
  LocalBusinessRepository drafting = f.business();
  // Stores the request without an answer, which moves the refusal from "not imported" to "receipt
  // missing".
  f.capture(opening.operationKey,
            awaitTask(drafting.shiftSynchronization().draftOriginalShiftCommand(f.scope(), opening,
                                                                                11, 22))
                .canonicalJson());
  EXPECT_EQ(render(), QStringLiteral("PosStateError: Original shift opening receipt missing"));
  f.importShift(opening);
  EXPECT_EQ(render(), kShiftOk);
}

// Date, time and weekday come from the snapshot's own text and offset, never from the zone of the
// machine. The instant in milliseconds must agree with the text, or no facts are given.
TEST(OriginalOrderSynchronization, TakesCivilFactsFromTheSnapshotAsWritten) {
  struct Case {
    const char* snapshot;
    qint64 millis;
    const char* date;
    const char* time;
    int weekday;
    // Weekdays run from 1 for Monday to 7 for Sunday, so the day before a Monday is 7 and not 0.
    int previousWeekday;
    const char* previousDate;  // empty: refused
  };
  // 23:30 at +01:00 is 22:30 UTC, or 1704148200000; one millisecond more is refused. So are a
  // fourth fraction digit and a missing offset. For 30 February the milliseconds given are those
  // of 1 March 10:00 UTC, so a parser that rolled the date over would agree with them; the day has
  // to exist as written.
  const std::vector<Case> cases = {
      {"2024-01-01T23:30:00+01:00", 1704148200000, "2024-01-01", "23:30:00", 1, 7, "2023-12-31"},
      // The day after Madrid's 23-hour day: the calendar day before, not the day before that.
      {"2024-04-01T00:30:00+02:00", 1711924200000, "2024-04-01", "00:30:00", 1, 7, "2024-03-31"},
      {"2024-03-01T12:00:00.5Z", 1709294400500, "2024-03-01", "12:00:00", 5, 4, "2024-02-29"},
      {"2024-01-01T23:30:00+01:00", 1704148200001, "", "", 0, 0, ""},
      {"2024-01-01T23:30:00.1234Z", 1704151800123, "", "", 0, 0, ""},
      {"2024-01-01T23:30:00", 1704151800000, "", "", 0, 0, ""},
      {"2024-02-30T10:00:00Z", 1709287200000, "", "", 0, 0, ""},
  };
  // Kept so that the zone can be put back for the tests that follow in the same process.
  const QByteArray zone = qgetenv("TZ");
  for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    // At 22:30 UTC on 1 January it is already 2 January in Kiritimati and still the afternoon of
    // the 1st in Los Angeles. Facts that used the machine's zone would differ between the rounds.
    qputenv("TZ", tz);
    // The C library reads TZ again only when told to, so changing the variable is not enough by
    // itself.
    tzset();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tz) + " " + c.snapshot);
      const std::optional<OriginalOrderCivilFacts> facts =
          originalOrderCivilFacts(QString::fromLatin1(c.snapshot), c.millis);
      // A refused snapshot has no facts to compare, and its other expected fields are
      // placeholders.
      if (*c.previousDate == '\0') {
        EXPECT_FALSE(facts.has_value());
        continue;
      }
      ASSERT_TRUE(facts.has_value());
      EXPECT_EQ(facts->localDate, QString::fromLatin1(c.date));
      EXPECT_EQ(facts->localTime, QString::fromLatin1(c.time));
      EXPECT_EQ(facts->localWeekday, c.weekday);
      EXPECT_EQ(facts->previousLocalWeekday, c.previousWeekday);
      EXPECT_EQ(facts->previousLocalDate, QString::fromLatin1(c.previousDate));
    }
  }
  // The same order renders the same text whatever the terminal's zone.
  OrderJournal j;
  JournalOrderShape takeaway;
  takeaway.priced = false;
  const MutationOrder order = j.f.createOrder(takeaway);
  // The order was written before the zone changes; only the rendering runs under each of them.
  qputenv("TZ", "Pacific/Kiritimati");
  tzset();
  const QString east = j.render(order, false);
  qputenv("TZ", "America/Los_Angeles");
  tzset();
  EXPECT_EQ(j.render(order, false), east);
  // qgetenv gives an empty value for a variable that was not set, so that case is restored by
  // removing it.
  if (zone.isEmpty()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", zone);
  }
  tzset();
}

// The server's answer is altered in one respect and read back against the order kept locally. The
// status, the total, the shift, the batch key and the order type must all agree.
TEST(OriginalOrderSynchronization, ChecksTheAcceptedSourceAgainstTheLocalSale) {
  struct Case {
    const char* name;
    bool priced;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // Amounts are changed by a single minor unit, so there is no tolerance. A catalogue order has
  // its subtotal checked against the menu too, which gives a message of its own.
  const std::vector<Case> cases = {
      {"a takeaway order as accepted", false, {}, kShiftOk},
      {"a catalogue order as accepted", true, {}, kShiftOk},
      {"a cancelled order", false, [](Json& a) { a["order_status"] = "cancelled"; }, kOrderSale},
      {"another total", false,
       [](Json& a) { a["total_minor"] = a["total_minor"].get<qint64>() + 1; }, kOrderSale},
      {"another shift", false, [](Json& a) { a["shift_id"] = 502; }, kOrderSale},
      {"another batch", false, [](Json& a) { a["client_batch_key"] = "order-source-v1:x"; },
       kOrderSale},
      {"another order type", false, [](Json& a) { a["order_type"] = "delivery"; }, kOrderSale},
      {"a source still pending", false,
       [](Json& a) {
         // A pending source has no order yet: its numbers are zero, its texts are blank and its
         // status says so. The answer is well formed but cannot stand as an accepted source.
         for (const char* key : {"shift_id", "order_id", "payment_method_id", "subtotal_minor",
                                 "tax_minor", "total_minor"})
           a[key] = 0;
         for (const char* key :
              {"entity_local_key", "shift_no", "order_no", "order_type", "order_status", "currency",
               "tax_price_mode", "tax_engine_version", "completed_at_utc", "completed_timezone"})
           a[key] = "";
         a["status"] = "source_pending";
       },
       kOrderSale},
      {"a catalogue subtotal that is not the menu's", true,
       [](Json& a) { a["subtotal_minor"] = a["subtotal_minor"].get<qint64>() + 1; },
       "PosStateError: Original menu and packaging amounts differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderJournal j;
    JournalOrderShape shape;
    shape.priced = c.priced;
    const MutationOrder order = j.f.createOrder(shape);
    // The receipt is checked against this command, so the stored answer and the read below must
    // both use the same one.
    const OriginalOrderSyncCommand command = j.f.captureOrder(order, j.shift);
    j.f.storeOrderAnswer(
        order, command,
        BusinessJournalFixture::orderSourceAnswerFor(command, order.createFacts, c.change));
    LocalBusinessRepository business = j.f.business();
    EXPECT_EQ(shiftOutcome([&] {
                const auto receipt = awaitTask(
                    business.orderSynchronization().readOrderSourceReceipt(j.f.scope(), command));
                // Reached only if the read did not throw, so a refused case is judged by its
                // message alone.
                EXPECT_TRUE(receipt.has_value());
              }),
              c.expected);
  }
}

// A catalogue order can be taken in by the server before its priced source is available. The two
// receipts are therefore read separately, and the second may exist without the first.
TEST(OriginalOrderSynchronization, ACatalogueOrderIsAcceptedBeforeItsSourceIsKnown) {
  OrderJournal j;
  const MutationOrder order = j.f.createOrder();
  const OriginalOrderSyncCommand command = j.f.captureOrder(order, j.shift);
  EXPECT_TRUE(command.usesCatalog());
  LocalBusinessRepository business = j.f.business();
  // Nothing has been answered yet: both reads give an empty result and no error.
  EXPECT_FALSE(
      awaitTask(business.orderSynchronization().readOrderSourceReceipt(j.f.scope(), command))
          .has_value());
  EXPECT_FALSE(
      awaitTask(business.orderSynchronization().readOrderIngestionReceipt(j.f.scope(), command))
          .has_value());
  // A null in place of the source stands for an order taken in whose source is still to come.
  j.f.storeOrderAnswer(order, command, Json());
  EXPECT_FALSE(
      awaitTask(business.orderSynchronization().readOrderSourceReceipt(j.f.scope(), command))
          .has_value());
  const auto ingestion =
      awaitTask(business.orderSynchronization().readOrderIngestionReceipt(j.f.scope(), command));
  ASSERT_TRUE(ingestion.has_value());
  // The server's order id is known at this point, before any source amounts are.
  EXPECT_EQ(ingestion->orderId(), 801);
  // A journal kept in another form is refused.
  j.f.storeReceipt(order.create.operationKey,
                   QStringLiteral(R"({"version":1,"source_receipt":null,"ingestion_receipt":{}})"),
                   QStringLiteral("source_accepted"));
  // The stored text parses as JSON, but its ingestion receipt is an empty object. That is refused
  // and not treated as a missing receipt.
  EXPECT_EQ(
      shiftOutcome([&] {
        awaitTask(business.orderSynchronization().readOrderIngestionReceipt(j.f.scope(), command));
      }),
      QStringLiteral("PosStateError: Original catalog acceptance journal requires review"));
}

// The same amounts are read under both tax modes, so the mode is the only thing that can change
// the result.
TEST(OriginalOrderSynchronization, TheNetAmountFollowsTheTaxMode) {
  OrderJournal j;
  JournalOrderShape takeaway;
  takeaway.priced = false;
  const MutationOrder order = j.f.createOrder(takeaway);
  LocalBusinessRepository business = j.f.business();
  const auto net = [&](const char* mode) {
    // Inclusive prices contain the tax, so the net is 2900 - 227 = 2673. With exclusive prices the
    // subtotal of 2900 is already net.
    const Json receipt{{"subtotal_minor", 2900},
                       {"tax_minor", 227},
                       {"total_minor", 2900},
                       {"tax_price_mode", mode}};
    return awaitTask(
        business.orderSynchronization().sourceNetMinor(j.f.scope(), order.createFacts, receipt));
  };
  EXPECT_EQ(net("inclusive"), 2673);
  EXPECT_EQ(net("exclusive"), 2900);
}

// After a discount the accepted amounts must fit the order as it now stands, not as it was
// created. The discount's stored plan tells what that is.
TEST(OriginalOrderSynchronization, AMutatedOrderIsAcceptedAtItsCurrentContent) {
  OrderJournal j;
  MutationOrder order = j.f.createOrder();
  const POSBusinessOperation discount =
      j.f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  // The current content as the head mutation's plan leaves it.
  const Json plan = readFiscalJson(fiscalText(
      readFiscalJson(discount.payloadJson).at("facts").at("plan_json").get<std::string>()));
  const Json& draft = plan.at("state").at("draft");
  qint64 items = 0;
  // The receipt's subtotal has to equal this sum of the items as they stand after the mutation.
  for (const Json& item : draft.at("items")) items += item.at("amount_minor").get<qint64>();
  Json facts = order.createFacts;
  // Naming the last mutation in the facts is what leads sourceNetMinor to the changed content;
  // without this entry the facts describe the order as created.
  facts["original_order_mutation"] =
      Json{{"head_operation_key", fiscalUtf8(discount.operationKey)}};
  LocalBusinessRepository business = j.f.business();
  struct Case {
    const char* name;
    qint64 subtotal;
    qint64 total;
    QString expected;
  };
  const qint64 total = draft.at("total_minor").get<qint64>();
  // Prices include tax here, so a receipt with the items' sum as its subtotal gives the draft's
  // own subtotal as the net. One unit more, or the total from before the discount, is refused.
  const std::vector<Case> cases = {
      {"the current content", items, total,
       QString::number(draft.at("subtotal_minor").get<qint64>())},
      {"a subtotal not its items' sum", items + 1, total,
       "PosStateError: Accepted original current content amounts differ"},
      {"the creation's total", items, order.createFacts.at("facts").at("total_minor").get<qint64>(),
       "PosStateError: Accepted original current content amounts differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json receipt{{"subtotal_minor", c.subtotal},
                       {"tax_minor", draft.at("tax_minor")},
                       {"total_minor", c.total},
                       {"tax_price_mode", "inclusive"}};
    // An amount no order can have; it would show up in the comparison if the call returned without
    // giving a net.
    qint64 net = -1;
    const QString outcome = shiftOutcome([&] {
      net = awaitTask(business.orderSynchronization().sourceNetMinor(j.f.scope(), facts, receipt));
    });
    EXPECT_EQ(outcome == kShiftOk ? QString::number(net) : outcome, c.expected);
  }
}

TEST(OriginalOrderSynchronization, ACatalogueOrderNamesItsGrant) {
  OrderJournal j;
  JournalOrderShape shape;
  // Edits the facts before the order is written, so the row itself carries the wrong grant and the
  // refusal cannot come from a mismatch with its fingerprint.
  shape.facts = [](Json& facts) {
    facts["source_order_snapshot"]["pricing_source"]["authorization_no"] = "grant-1";
  };
  const MutationOrder order = j.f.createOrder(shape);
  // The grant reference is required even when the command is rendered without the business
  // original.
  EXPECT_EQ(j.render(order, false),
            QStringLiteral("PosFormatError: Original catalog grant reference required"));
}

}  // namespace
}  // namespace pos::test
