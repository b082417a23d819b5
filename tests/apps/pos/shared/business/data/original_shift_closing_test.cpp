// Closing a shift over a real journal file with the fiscal core double: the expected drawer cash
// from the shift's verified cash events, the whole-journal walk, the order coverage and the
// orphan checks, each refusal with its text and nothing written.
#include <gtest/gtest.h>

#include <memory>

#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_shift_closing_readers.h"
#include "tests/apps/pos/shared/sql_query_plans.h"

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Compared with what repositoryOutcome returns for a call that ends without an error. A case whose
// expected text equals it must succeed, and some tests branch on that comparison to decide whether
// the file may have changed.
const QString kCloseOk = QStringLiteral("ok");
// One text stands for several kinds of damage: reordered keys, a wrong previous key, an unknown
// type and a body that does not parse all end here. A case that expects it must therefore damage
// one thing at a time, or the text no longer shows which check refused.
const QString kPrefixChanged =
    QStringLiteral("PosStateError: Original closing journal prefix was changed");
// Expected both when a payment event has no operation behind it and when the operation is there
// but its body cannot be read.
const QString kCashAmbiguous =
    QStringLiteral("PosStateError: Original closing cash source is ambiguous");

// Reads the shift as it is stored at the moment of the call and returns it by value. A caller may
// edit its copy, as the cash event cases do with the shift number, without touching the file.
POSBusinessShift shiftRow(BusinessJournalFixture& f,
                          const QString& shiftNo = QStringLiteral("S-1")) {
  LocalBusinessRepository business = f.business();
  return awaitTask(business.frame().shift(f.scope(), shiftNo, false));
}

// Runs the cash sum alone, without closing. `shift` is taken as the caller passes it, so it may
// name another shift than the stored row does. `expected` is written after the sum has returned,
// so a refused sum leaves the caller's start value in place.
QString closingCashOutcome(BusinessJournalFixture& f, const POSBusinessShift& shift,
                           qint64* expected = nullptr) {
  LocalBusinessRepository business = f.business(closingReaders());
  return repositoryOutcome([&] {
    const qint64 cash = awaitTask(business.businessRead().verifiedClosingCash(f.scope(), shift));
    if (expected) *expected = cash;
  });
}

// The command's key is built from the shift number, "close-S-1" for S-1, so two calls for one
// shift are the same command: with the same count the second is a replay, with another count a
// conflict. `closed` is written when the close succeeds and keeps its old value on a refusal.
QString closeOutcome(BusinessJournalFixture& f, qint64 counted,
                     std::shared_ptr<JournalFixtureReaders> readers = closingReaders(),
                     const QString& shiftNo = QStringLiteral("S-1"),
                     POSBusinessShift* closed = nullptr) {
  LocalBusinessRepository business = f.business(std::move(readers));
  // A second passes before each attempt, so a replay runs at a later time than the close it
  // repeats. An equal closing time in both answers then shows that the stored row was returned and
  // not a new one.
  f.world().core->clock().advance(1000);
  return repositoryOutcome([&] {
    const POSBusinessShift shift = awaitTask(business.businessRead().closeShift(
        f.scope(), counted, QStringLiteral("close-") + shiftNo, shiftNo));
    if (closed) *closed = shift;
  });
}

// Writes the drawer event alone, with no journal row, payment row or fiscal record behind it.
// Employee S001 and EUR are fixed to match the shift's own, so an added event is refused for the
// reason its case names and not for its actor or currency. It sets no refund number.
void insertCashEvent(BusinessJournalFixture& f, const char* eventNo, const char* shiftNo,
                     const char* paymentNo, const char* type, qint64 amount) {
  f.world().sql(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                               "shift_no, payment_no, staff_no, currency, amount_minor, "
                               "occurred_at_millis, event_type) VALUES (?, ?, ?, ?, 'S001', "
                               "'EUR', ?, 1, ?)"),
                {f.scope().scopeKey(), QString::fromLatin1(eventNo), QString::fromLatin1(shiftNo),
                 QString::fromLatin1(paymentNo), amount, QString::fromLatin1(type)});
}

TEST(OriginalShiftClosing, ExpectedCashIsTheFloatPlusTheVerifiedDrawerEvents) {
  {
    SCOPED_TRACE("no events");
    BusinessJournalFixture f;
    LocalBusinessRepository business = f.business();
    awaitTask(business.shiftSynchronization().openShift(
        f.scope(), 1000, QStringLiteral("op-open-S-1"), QStringLiteral("S-1")));
    // Starts at -1, which no accepted sum can be, so a call that succeeded without setting it
    // would show.
    qint64 expected = -1;
    EXPECT_EQ(closingCashOutcome(f, shiftRow(f), &expected), kCloseOk);
    EXPECT_EQ(expected, 1000);
  }
  // The sale: the float 5000 and the paid order of EUR 29.00.
  CashRefundWorld w;
  qint64 expected = -1;
  EXPECT_EQ(closingCashOutcome(w.f, shiftRow(w.f), &expected), kCloseOk);
  EXPECT_EQ(expected, 7900);
  // One paella back lowers it by EUR 12.50.
  w.f.refundCash("P-1", w.refund("1", w.unit()));
  // The shift row is read again, and the sum follows the drawer events: 5000 + 2900 - 1250 = 6650.
  EXPECT_EQ(closingCashOutcome(w.f, shiftRow(w.f), &expected), kCloseOk);
  EXPECT_EQ(expected, 6650);
}

// The close finds each row's fiscal record by its key in the scope, not among the scope's records.
TEST(OriginalShiftClosing, FindsEachRowsFiscalRecordByItsKeyInTheScope) {
  CashRefundWorld w;
  // Set up after the sale has been made, so that the plans looked at below belong to the close and
  // not to the acts that wrote the sale.
  SqlStatementWatch watch(*w.f.world().database);
  // Asserted, because a close refused early might not have reached the fiscal records, and the
  // plan check below would then say nothing about the lookup.
  ASSERT_EQ(closeOutcome(w.f, 7900), kCloseOk);
  EXPECT_TRUE(lookedUpThrough(watch.plansOn("pos_fiscal_records"), "pos_fiscal_records",
                              "idx_pos_fiscal_record_scope_operation"));
}

TEST(OriginalShiftClosing, ACashEventThatDoesNotProveItselfRefusesTheSum) {
  struct Case {
    const char* name;
    TestFunction<void(BusinessJournalFixture&)> edit;
    QString expected;
    // The shift whose cash is summed. It differs from S-1 in the case that places an event of
    // S-1's payment in another shift.
    QString shiftNo = QStringLiteral("S-1");
  };
  const std::vector<Case> cases = {
      {"a payment event without its operation sorts first",
       [](BusinessJournalFixture& f) {
         // P-0 has an event but no operation and no payment row. It sorts before P-1, so the sum
         // meets it ahead of the events that do prove themselves.
         insertCashEvent(f, "P-0", "S-1", "P-0", "payment.cash", 100);
       },
       kCashAmbiguous},
      {"a payment operation whose body is no JSON",
       [](BusinessJournalFixture& f) {
         // The body is cut off after the colon, so it cannot be parsed. The row and its key stay,
         // which sets this case apart from an event with no operation at all.
         f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                            "'{\"facts\":' WHERE operation_key = 'op-pay-P-1'"));
       },
       kCashAmbiguous},
      {"another employee's event",
       [](BusinessJournalFixture& f) {
         f.world().sql(QStringLiteral(
             "UPDATE pos_business_cash_events SET staff_no = 'S002' WHERE event_no = 'P-1'"));
       },
       QStringLiteral("PosStateError: Original closing drawer actor or currency differs")},
      {"another currency",
       [](BusinessJournalFixture& f) {
         f.world().sql(QStringLiteral(
             "UPDATE pos_business_cash_events SET currency = 'USD' WHERE event_no = 'R-1'"));
       },
       QStringLiteral("PosStateError: Original closing drawer actor or currency differs")},
      {"a second event of the payment",
       [](BusinessJournalFixture& f) {
         // P-1 already has its own event, numbered P-1. X-1 names the same payment in the same
         // shift, and counting both would add 100 to the drawer for cash that was paid once.
         insertCashEvent(f, "X-1", "S-1", "P-1", "payment.cash", 100);
       },
       QStringLiteral("PosStateError: Original closing cash event is extra")},
      {"the payment of another shift",
       [](BusinessJournalFixture& f) {
         // The sum is asked for S-2, where X-1 claims a payment that was taken in S-1. The payment
         // itself exists and is sound, so the refusal rests on the event standing in a shift that
         // is not the payment's.
         insertCashEvent(f, "X-1", "S-2", "P-1", "payment.cash", 100);
       },
       QStringLiteral("PosStateError: Original closing cash event is extra"),
       QStringLiteral("S-2")},
      {"a refund event without its refund number",
       [](BusinessJournalFixture& f) {
         // The event keeps its refund type and loses just the number that leads to its refund. It
         // is answered like an unknown type, since a type counts as supported only together with
         // the reference it needs.
         f.world().sql(QStringLiteral(
             "UPDATE pos_business_cash_events SET refund_no = NULL WHERE event_no = 'R-1'"));
       },
       QStringLiteral("PosStateError: Original closing cash event type is unsupported")},
      {"another kind of event",
       [](BusinessJournalFixture& f) {
         // The payment it names is real and the amount is plain, so the type is what refuses it: a
         // card payment puts no cash in the drawer.
         insertCashEvent(f, "C-1", "S-1", "P-1", "payment.card", 100);
       },
       QStringLiteral("PosStateError: Original closing cash event type is unsupported")},
      {"a refund operation that is missing",
       [](BusinessJournalFixture& f) {
         // The row stays in the journal and its body becomes an empty array. That is valid JSON,
         // unlike the truncated payment body above, but it holds no facts of a refund.
         f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                            "'[]' WHERE operation_key = 'op-refund-R-1'"));
       },
       QStringLiteral("PosStateError: Original closing refund source is ambiguous")},
  };
  // Each case gets its own world with the paid sale P-1 and its refund R-1, made before the edit
  // so that there are events of both kinds to damage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashRefundWorld w;
    w.f.refundCash("P-1", w.refund("1", w.unit()));
    c.edit(w.f);
    POSBusinessShift shift = shiftRow(w.f);
    // Changes the copy alone. The stored shift keeps its number, and the sum is led by the number
    // it is handed.
    shift.shiftNo = c.shiftNo;
    // Taken after the edit, so the comparison below covers what the sum did and not what the case
    // changed.
    const QString before = w.f.contents();
    EXPECT_EQ(closingCashOutcome(w.f, shift), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

TEST(OriginalShiftClosing, ASumBelowZeroIsRefused) {
  // The sale's shift closed bare, a second shift without float refunds from it.
  CashRefundWorld w;
  w.f.closeShift();
  LocalBusinessRepository business = w.f.business();
  w.f.world().core->clock().advance(1000);
  awaitTask(business.shiftSynchronization().openShift(w.f.scope(), 0, QStringLiteral("op-open-S-2"),
                                                      QStringLiteral("S-2")));
  JournalRefund refund = w.refund("1", w.unit());
  // The payment belongs to S-1 but the cash is handed out of S-2's drawer. S-2 then stands at 0 -
  // 1250 = -1250, and the sum is refused instead of being reported as a negative amount.
  refund.shiftNo = "S-2";
  w.f.refundCash("P-1", refund);
  EXPECT_EQ(closingCashOutcome(w.f, shiftRow(w.f, QStringLiteral("S-2"))),
            QStringLiteral("PosStateError: Invalid bounded minor-unit amount"));
}

// Declared ahead of its definition because the next test needs it to leave a kept walk behind
// before it makes its change.
QString closingSourcesOutcome(BusinessJournalFixture& f, const QString& shiftNo);

TEST(OriginalShiftClosing, ARefusedCloseLeavesTheShiftOpenAndNothingWritten) {
  struct Case {
    const char* name;
    TestFunction<void(CashRefundWorld&, JournalFixtureReaders&)> edit;
    QString expected;
    // The drawer's exact content for the sale without a refund, 5000 + 2900, so that the cases
    // which leave it alone are not about a difference in the count.
    qint64 counted = 7900;
    QString shiftNo = QStringLiteral("S-1");
  };
  // The first two counts lie just outside the accepted range, one below 0 and one above 2^53 - 1.
  // The next two separate a number refused for its form, "S 1" with a space, from a well-formed
  // one, S-9, that no shift carries.
  const std::vector<Case> cases = {
      {"a counted cash below 0", [](CashRefundWorld&, JournalFixtureReaders&) {},
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount"), -1},
      {"a counted cash past 2^53 - 1", [](CashRefundWorld&, JournalFixtureReaders&) {},
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount"), 9007199254740992},
      {"a malformed shift number", [](CashRefundWorld&, JournalFixtureReaders&) {}, kReference,
       7900, QStringLiteral("S 1")},
      {"a shift that is missing", [](CashRefundWorld&, JournalFixtureReaders&) {},
       QStringLiteral("PosStateError: Own local shift is missing or already closed"), 7900,
       QStringLiteral("S-9")},
      {"an unresolved cash delivery of the shift",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         // The refund leaves its cash delivery unsettled. The count stays at 7900 although the
         // drawer would now be expected to hold 6650, and the answer still names the delivery: a
         // difference in the count is not a reason to refuse.
         w.f.refundCash("P-1", w.refund("1", w.unit()));
       },
       QStringLiteral("OriginalCashDeliveryPending: Cash delivery needs reconciliation before "
                      "another refund, closure or handover")},
      {"an unresolved final-consumption control",
       [](CashRefundWorld&, JournalFixtureReaders& readers) {
         // The reader stands in for the final-consumption controls. It checks that the close asks
         // about the shift being closed, and its own error must come out of the close with its
         // text unchanged.
         readers.finalIntentsResolved = [](const QString& shiftNo) {
           EXPECT_EQ(shiftNo, QStringLiteral("S-1"));
           throw PosStateError(QStringLiteral(
               "Original final-consumption intent requires recovery before closing"));
         };
       },
       QStringLiteral("PosStateError: Original final-consumption intent requires recovery "
                      "before closing")},
      {"a second open shift in the scope",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         // S-0 is a bare row of the same employee with no journal entry. Its being open is enough:
         // the close must find one active shift in the scope, and it stops here without choosing
         // between two.
         w.f.world().sql(
             QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                            "status, opening_float_minor, opened_at_millis) VALUES (?, 'S-0', "
                            "'S001', 'open', 0, 1)"),
             {w.f.scope().scopeKey()});
       },
       QStringLiteral("PosStateError: Original closing actor or active shift is ambiguous")},
      {"another employee's shift",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
       },
       QStringLiteral("PosStateError: Original closing actor or active shift is ambiguous")},
      {"a payload with its keys reordered",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         // The body is rebuilt with "version" in front. The loop then assigns "version" once more
         // with the same value, which adds no member, so the facts are equal and just the order of
         // the text differs. The walk must compare the stored text and not merely its parsed
         // content.
         const POSBusinessOperation row = w.f.row(QStringLiteral("op-ready-O-1"));
         Json body = readFiscalJson(row.payloadJson);
         Json reordered{{"version", body.at("version")}};
         for (const auto& [key, value] : body.items()) reordered[key] = value;
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? "
                                        "WHERE operation_key = 'op-ready-O-1'"),
                         {fiscalText(reordered.dump())});
       },
       kPrefixChanged},
      {"a broken previous operation key",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         // The new value is the key of a real earlier row, just not of the one directly before. A
         // check that the named key exists would pass it; the walk has to compare it with the row
         // it came from.
         w.f.rewritePayload(QStringLiteral("op-ready-O-1"),
                            QStringLiteral("\"previous_operation_key\":\"op-create-O-1\""),
                            QStringLiteral("\"previous_operation_key\":\"op-open-S-1\""));
       },
       kPrefixChanged},
      {"an unknown type",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         // The type is changed in the body here and in the column below, so the two agree with
         // each other. What is left to refuse the row is that no such type is known.
         w.f.rewritePayload(QStringLiteral("op-ready-O-1"),
                            QStringLiteral("\"operation_type\":\"order.ready\""),
                            QStringLiteral("\"operation_type\":\"order.tasted\""));
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET operation_type = "
                            "'order.tasted' WHERE operation_key = 'op-ready-O-1'"));
       },
       kPrefixChanged},
      {"a body that is no JSON",
       [](CashRefundWorld& w, JournalFixtureReaders&) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                            "'{\"facts\":' WHERE operation_key = 'op-ready-O-1'"));
       },
       kPrefixChanged},
  };
  // On a fresh connection, and after a kept walk with the statements of the change made through
  // a second connection.
  for (const bool kept : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kept ? ", after a kept walk" : ", fresh"));
      CashRefundWorld w;
      // Made anew for each case because one of them replaces a reader, which must not carry over
      // into the next.
      auto readers = closingReaders();
      if (kept) {
        // A first verification over the untouched journal leaves the kept walk. It has to succeed,
        // or the close below would be a first walk again and this half of the loop would test
        // nothing new.
        ASSERT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), kCloseOk);
        // From here the change is written through a second connection, so the walking connection
        // does not see it among its own statements and must learn of it from the file.
        w.f.world().sqlGoesElsewhere = true;
      }
      c.edit(w, *readers);
      // Switched back before the contents are taken and the close runs, so the edit alone goes the
      // other way.
      w.f.world().sqlGoesElsewhere = false;
      const QString before = w.f.contents();
      EXPECT_EQ(closeOutcome(w.f, c.counted, readers, c.shiftNo), c.expected);
      EXPECT_EQ(w.f.contents(), before);
    }
  }
}

// The answer when a payment or refund row of the employee has no journal row that accounts for it.
const QString kProjectionOrphaned =
    QStringLiteral("PosStateError: Original closing source projection is orphaned");

// Rows of an earlier shift for an order the walk never reaches: a payment and a refund that no
// journal row carries.
const char* const kOrphanPayment =
    "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, shift_no, "
    "staff_no, fiscal_operation_key, request_fingerprint, currency, amount_minor, tip_minor, "
    "tendered_minor, change_minor, occurred_at_millis) SELECT scope_key, 'P-9', 'O-9', 'B-9', "
    "'S-0', ?, '01JAQZ0000000000000000SA09', request_fingerprint, 'EUR', 100, 0, 100, 0, "
    "occurred_at_millis FROM pos_business_payments WHERE payment_no = 'P-1'";
// Scope, fingerprint and time are copied from P-1, so the insert adds one row while P-1 exists and
// none without it. The amounts agree with each other, 0 for the meal plus 100 of tip makes 100,
// and the one open parameter is the employee.
const char* const kOrphanRefund =
    "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
    "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
    "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
    "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) SELECT "
    "scope_key, 'R-9', 'op-refund-R-9', 'P-9', 'op-pay-P-9', '01JAQZ0000000000000000SA09', NULL, "
    "'O-9', 'B-9', 'S-0', 'S-0', ?, 'EUR', 100, 0, 100, 'Guest changed the order', '{}', "
    "request_fingerprint, occurred_at_millis FROM pos_business_payments WHERE payment_no = 'P-1'";

// The same row is inserted for the closing employee and for a colleague, so the employee number
// alone decides between a refusal and a close.
TEST(OriginalShiftClosing, AnOwnPaymentOrRefundWithoutItsJournalRowRefusesTheClose) {
  struct Case {
    const char* name;
    const char* statement;
    const char* staffNo;
    QString expected;
  };
  const Case cases[] = {
      {"the employee's payment", kOrphanPayment, "S001", kProjectionOrphaned},
      {"the employee's refund", kOrphanRefund, "S001", kProjectionOrphaned},
      // Another employee's rows are not this close's to prove.
      {"another employee's payment", kOrphanPayment, "S002", kCloseOk},
      {"another employee's refund", kOrphanRefund, "S002", kCloseOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashRefundWorld w;
    w.f.world().sql(QString::fromLatin1(c.statement), {QString::fromLatin1(c.staffNo)});
    const QString before = w.f.contents();
    EXPECT_EQ(closeOutcome(w.f, 7900), c.expected);
    // An accepted close writes its own rows, so the unchanged file is required of the refusals
    // alone.
    if (c.expected != kCloseOk) {
      EXPECT_EQ(w.f.contents(), before);
    }
  }
}

// The close asks for the deliveries of its own shift: a refund of an earlier shift still waiting
// for its cash does not hold this one open.
TEST(OriginalShiftClosing, OnlyAPendingDeliveryOfTheClosingShiftHoldsItOpen) {
  // Both rounds hold one refund of P-1 with an unsettled delivery and close S-2 in the end. They
  // differ in the shift that paid the refund out.
  for (const char* refundShift : {"S-1", "S-2"}) {
    SCOPED_TRACE(refundShift);
    CashRefundWorld w;
    JournalRefund refund = w.refund("1", w.unit());
    refund.shiftNo = refundShift;
    // The refund is made while its own shift is open: for S-1 before that shift is closed, for S-2
    // after it has been opened further down.
    if (refund.shiftNo == "S-1") w.f.refundCash("P-1", refund);
    w.f.closeShift();
    LocalBusinessRepository business = w.f.business();
    w.step();
    awaitTask(business.shiftSynchronization().openShift(
        w.f.scope(), 0, QStringLiteral("op-open-S-2"), QStringLiteral("S-2")));
    // S-2 has no float, so this refund would bring its drawer to -1250, a sum that is refused by
    // itself. The expected text names the delivery, which means the delivery must be checked
    // before the sum is made.
    if (refund.shiftNo == "S-2") w.f.refundCash("P-1", refund);
    const QString before = w.f.contents();
    POSBusinessShift closed;
    const QString outcome = closeOutcome(w.f, 0, closingReaders(), QStringLiteral("S-2"), &closed);
    if (refund.shiftNo == "S-1") {
      EXPECT_EQ(outcome, kCloseOk);
      // S-2 took in and paid out nothing. The refund of 1250 was S-1's, and a sum that counted it
      // here would not come to 0.
      EXPECT_EQ(closed.expectedCashMinor, std::optional<qint64>(0));
      EXPECT_EQ(closed.differenceMinor, std::optional<qint64>(0));
    } else {
      EXPECT_EQ(outcome,
                QStringLiteral("OriginalCashDeliveryPending: Cash delivery needs reconciliation "
                               "before another refund, closure or handover"));
      EXPECT_EQ(w.f.contents(), before);
    }
  }
}

// What the business transaction already refuses at its start, the walk refuses again against the
// rows it walked.
// On a fresh connection, and after a kept walk with the statement made through a second one.
TEST(OriginalShiftClosing, TheWalkRepeatsTheHeadChecksAgainstTheRowsItWalked) {
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  // The first case damages a row, the other two the installation's record of the journal's head:
  // once its number, one past the last row, and once its key, which names a real row that is not
  // the last.
  const Case cases[] = {
      {"a row with sequence 0",
       "UPDATE pos_business_operations SET operation_sequence = 0 WHERE operation_key = "
       "'op-create-O-1'",
       QStringLiteral("PosStateError: Original closing journal sequence is invalid")},
      {"a head beyond the last row",
       "UPDATE pos_fiscal_installations SET last_business_operation_sequence = "
       "last_business_operation_sequence + 1",
       QStringLiteral("PosStateError: Original closing journal prefix is incomplete")},
      {"a head naming another key",
       "UPDATE pos_fiscal_installations SET last_business_operation_key = 'op-ready-O-1'",
       QStringLiteral("PosStateError: Original closing journal prefix is incomplete")},
  };
  for (const bool kept : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kept ? ", after a kept walk" : ", fresh"));
      CashRefundWorld w;
      if (kept) {
        // Leaves a kept walk on this connection first. The statement then comes through another
        // one, so the kept result must not hide that the head or a row has changed.
        ASSERT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), kCloseOk);
        w.f.world().sqlElsewhere(QString::fromLatin1(c.statement));
      } else {
        w.f.world().sql(QString::fromLatin1(c.statement));
      }
      LocalBusinessRepository business = w.f.business(closingReaders());
      const QString before = w.f.contents();
      // The close is stopped at the start of its transaction, and the answer is the same for all
      // three cases.
      EXPECT_EQ(closeOutcome(w.f, 7900),
                QStringLiteral("PosStateError: Original business journal head requires recovery"));
      // Calling the verification directly gets past that first check, so the walk's own answer can
      // be seen, with a text that tells the cases apart.
      EXPECT_EQ(repositoryOutcome([&] {
                  awaitTask(business.businessRead().verifyOriginalClosingSources(w.f.scope(),
                                                                                 shiftRow(w.f)));
                }),
                c.expected);
      EXPECT_EQ(w.f.contents(), before);
    }
  }
}

TEST(OriginalShiftClosing, AClosedShiftSettlesTheDrawerAndReplaysOnlyTheSameCount) {
  BusinessJournalFixture f;
  LocalBusinessRepository opener = f.business();
  awaitTask(opener.shiftSynchronization().openShift(f.scope(), 1000, QStringLiteral("op-open-S-1"),
                                                    QStringLiteral("S-1")));
  POSBusinessShift closed;
  ASSERT_EQ(closeOutcome(f, 0, closingReaders(), QStringLiteral("S-1"), &closed), kCloseOk);
  EXPECT_EQ(closed.status, QStringLiteral("closed"));
  EXPECT_EQ(closed.expectedCashMinor, std::optional<qint64>(1000));
  EXPECT_EQ(closed.countedCashMinor, std::optional<qint64>(0));
  // The difference is counted minus expected, 0 - 1000. A drawer found short is recorded and does
  // not prevent the close.
  EXPECT_EQ(closed.differenceMinor, std::optional<qint64>(-1000));
  EXPECT_FALSE(closed.activeScope.has_value());
  // The same key and count answer the closed row and write nothing; another count is refused.
  const QString before = f.contents();
  POSBusinessShift again;
  EXPECT_EQ(closeOutcome(f, 0, closingReaders(), QStringLiteral("S-1"), &again), kCloseOk);
  // The clock had moved on by a second before the second call, so an equal time means the first
  // close was answered again.
  EXPECT_EQ(again.closedAtMillis, closed.closedAtMillis);
  // The key is "close-S-1" as before, but the count of 5 makes it a different command under a used
  // key.
  EXPECT_EQ(closeOutcome(f, 5, closingReaders()),
            QStringLiteral("PosStateError: Original local command belongs to different facts or "
                           "employee"));
  EXPECT_EQ(f.contents(), before);
}

TEST(OriginalShiftClosing, AnotherEmployeesCreationGetsTheChainChecksAlone) {
  CashRefundWorld w;
  // Another employee's order whose row no longer agrees with its creation.
  JournalOrderShape other = JournalOrderShape::numbered("O-7");
  other.staffNo = QStringLiteral("S002");
  w.f.createOrder(other);
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_orders SET total_minor = 1 WHERE order_no = 'O-7'"));
  // The order row says 1 while its creation says otherwise, and the close still succeeds because
  // the order is S002's. The expected drawer stays at 7900 too, since O-7 was not paid.
  EXPECT_EQ(closeOutcome(w.f, 7900), kCloseOk);
  // The same creation as the employee's own is read as its source and refused.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_orders SET staff_no = 'S001', total_minor "
                     "= total_minor WHERE order_no = 'O-7'"));
  LocalBusinessRepository business = w.f.business(closingReaders());
  // Any refusal will do here. What matters is that the same damage counts once the row belongs to
  // the closing employee.
  EXPECT_NE(
      repositoryOutcome([&] {
        awaitTask(business.businessRead().closingOrderSource(w.f.scope(), QStringLiteral("O-7")));
      }),
      kCloseOk);
}

// Verifies the sources without closing, so a test can call it repeatedly on one world: first to
// leave a kept walk, then to see what it makes of a change. Each call builds a new repository, so
// whatever is kept has to outlive the repository that walked.
QString closingSourcesOutcome(BusinessJournalFixture& f, const QString& shiftNo) {
  LocalBusinessRepository business = f.business(closingReaders());
  const POSBusinessShift shift = shiftRow(f, shiftNo);
  return repositoryOutcome(
      [&] { awaitTask(business.businessRead().verifyOriginalClosingSources(f.scope(), shift)); });
}

// The sale of S001 replaced by an F3, walked by S001 closing S-1 and by S002 closing a later S-2:
// another employee's replacement is read back with the sale it replaces; the state of their
// other rows is theirs to prove.
TEST(OriginalShiftClosing, AnotherEmployeesReplacementIsReadBackAndTheirFulfilmentIsNot) {
  // `own` is the answer when S001 verifies S-1, `other` when S002 later verifies S-2 over the same
  // journal.
  struct Case {
    const char* name;
    const char* statement;
    QString own;
    QString other;
  };
  const QString notIssued =
      QStringLiteral("PosStateError: Original F3 command has not been issued");
  // The replacement reads its sale's payment back.
  const QString inconsistent =
      QStringLiteral("PosStateError: Original cash and fiscal evidence is inconsistent");
  // The changed payment row still balances: 100 more tendered and 100 more in change leave the
  // amount as it was, so only a comparison with the recorded facts reveals it. The ready row is
  // the one case where the two employees get different answers, because no replacement depends on
  // it.
  const Case cases[] = {
      {"as written", nullptr, kCloseOk, kCloseOk},
      {"a replacement command no longer issued",
       "UPDATE pos_fiscal_replacement_commands SET state = 'prepared'", notIssued, notIssued},
      {"a payment row off its facts",
       "UPDATE pos_business_payments SET tendered_minor = tendered_minor + 100, change_minor = "
       "change_minor + 100",
       inconsistent, inconsistent},
      {"a ready row ingested without its final receipt",
       "UPDATE pos_business_operations SET status = 'ingested' WHERE operation_key = "
       "'op-ready-O-1'",
       QStringLiteral("PosStateError: Original final receipt is missing"), kCloseOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashRefundWorld w;
    w.replace();
    if (c.statement) w.f.world().sql(QString::fromLatin1(c.statement));
    // S001's turn has to come first, while S-1 is open and the staff reader still names S001. The
    // lines below close that shift and hand the terminal to S002.
    const QString own = closingSourcesOutcome(w.f, QStringLiteral("S-1"));
    w.f.closeShift();
    w.f.openShift("S-2", QStringLiteral("S002"));
    w.f.world().staffReader = [] { return QStringLiteral("S002"); };
    const QString other = closingSourcesOutcome(w.f, QStringLiteral("S-2"));
    EXPECT_EQ(own, c.own);
    EXPECT_EQ(other, c.other);
  }
}

// A legacy creation of O-5 from the facts of a catalogue order O-4: the facts without a source
// order snapshot (`facts` edits them before their fingerprint), its order row's draft the
// canonical facts, tax rule snapshot, tax summaries and invoice snapshot.
void legacyOrder(BusinessJournalFixture& f, const TestFunction<void(Json&)>& facts) {
  // O-4 is really created and stays in the journal. It serves as the source of facts that agree
  // with each other, from which O-5 is derived by dropping the source order snapshot and changing
  // the identities.
  JournalOrderShape unpriced = JournalOrderShape::numbered("O-4");
  unpriced.priced = false;
  const MutationOrder donor = f.createOrder(unpriced);
  Json created = donor.createFacts;
  created.erase("source_order_snapshot");
  created["order_no"] = "O-5";
  created["bill_no"] = "B-5";
  created["rule_snapshot_reference"] = "legacy-rules-1";
  // The edit comes before the row is appended, so the journal row is consistent in itself and a
  // refusal concerns the content of the facts, not a fingerprint that no longer fits them.
  if (facts) facts(created);
  const POSBusinessOperation row =
      f.append(JournalAppend("order.create", "op-create-O-5", created));
  // Built from the facts after their edit, so the order row and its creation agree. A case that
  // changes a fact is then not refused merely because the two sides differ.
  Json draft{{"facts", created.at("facts")},
             {"tax_summaries", created.at("tax_summaries")},
             {"invoice_snapshot", created.at("invoice_snapshot")}};
  // The member is left out when the facts carry no tax rule snapshot; reading it regardless could
  // add an empty one that the facts do not have.
  if (created.contains("tax_rule_snapshot"))
    draft["tax_rule_snapshot"] = created["tax_rule_snapshot"];
  const Json& amounts = created.at("facts");
  // Totals, tax and time are taken from the appended facts and row, not written as fixed numbers,
  // so the order row matches its creation until a case changes it.
  f.world().sql(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                               "order_type, rule_snapshot_reference, fiscal_draft_json, currency, "
                               "total_minor, tax_minor, created_at_millis) VALUES (?, 'O-5', "
                               "'S001', 'takeaway', 'legacy-rules-1', ?, 'EUR', ?, ?, ?)"),
                {f.scope().scopeKey(), fiscalCanonicalJson(draft, 98304),
                 amounts.at("total_minor").get<qint64>(), amounts.at("tax_minor").get<qint64>(),
                 row.occurredAtMillis});
}

TEST(OriginalShiftClosing, ALegacyCreationIsReadAgainstItsOrderRow) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> facts;
    TestFunction<void(BusinessJournalFixture&)> edit;
    QString expected;
  };
  // The first three refusals come from the facts themselves: an extra member or another mode in
  // the tax rule snapshot, and a shift number that does not belong to the legacy set. The last two
  // leave the facts alone and change the order row afterwards.
  const std::vector<Case> cases = {
      {"as written", {}, {}, kCloseOk},
      {"a tax rule snapshot of three members",
       [](Json& facts) { facts["tax_rule_snapshot"]["extra"] = 1; },
       {},
       QStringLiteral("PosStateError: Original legacy tax rule snapshot differs")},
      {"a tax rule snapshot of another mode",
       [](Json& facts) { facts["tax_rule_snapshot"]["price_tax_mode"] = "gross"; },
       {},
       QStringLiteral("PosStateError: Original legacy tax rule snapshot differs")},
      {"a fact outside the legacy set",
       [](Json& facts) { facts["shift_no"] = "S-1"; },
       {},
       QStringLiteral("PosStateError: Original legacy create facts differ")},
      {"an order row of another total",
       {},
       [](BusinessJournalFixture& f) {
         f.world().sql(QStringLiteral(
             "UPDATE pos_business_orders SET total_minor = 1 WHERE order_no = 'O-5'"));
       },
       QStringLiteral("PosStateError: Original legacy order snapshot was changed")},
      {"an order row of another rule reference",
       {},
       [](BusinessJournalFixture& f) {
         f.world().sql(
             QStringLiteral("UPDATE pos_business_orders SET rule_snapshot_reference = "
                            "'legacy-rules-2' WHERE order_no = 'O-5'"));
       },
       QStringLiteral("PosStateError: Original legacy order snapshot was changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A legacy creation was recorded under a grant committed to no catalogue.
    BusinessJournalFixture f;
    // The installation is removed and made again after the commitment has been cleared, so it is
    // recorded without a catalogue. This must happen before the shift is opened, since the journal
    // starts on that installation.
    f.world().sql(QStringLiteral("DELETE FROM pos_fiscal_installations"));
    f.world().facts.catalogCommitment.reset();
    f.world().install();
    f.world().sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
    f.openShift();
    legacyOrder(f, c.facts);
    // Runs after the order has been written, because its statements update the row of O-5 and
    // would match nothing before that.
    if (c.edit) c.edit(f);
    LocalBusinessRepository business = f.business(closingReaders());
    POSBusinessOperation source;
    const QString before = f.contents();
    EXPECT_EQ(repositoryOutcome([&] {
                source = awaitTask(
                    business.businessRead().closingOrderSource(f.scope(), QStringLiteral("O-5")));
              }),
              c.expected);
    if (c.expected == kCloseOk) {
      EXPECT_EQ(source.operationKey, QStringLiteral("op-create-O-5"));
    }
    EXPECT_EQ(f.contents(), before);
  }
}

// ---- A kept walk ----

// How a change reaches the file after a walk was kept: on a connection that walks for the first
// time, through the walking connection itself, or through another connection.
enum class KeptWay { fresh, ownConnection, otherConnection };

// A statement is held with its arguments and run later, so the same change can be sent through
// either connection.
struct KeptStatement {
  QString sql;
  std::vector<PosSqlValue> args;
};

// `fresh` and `ownConnection` run the statements in the same way. What separates them is whether
// the caller let the connection walk beforehand, which this function does not check.
void applyKept(CashRefundWorld& w, KeptWay way, const std::vector<KeptStatement>& statements) {
  if (way == KeptWay::otherConnection) {
    const QString path =
        awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
    // Opened on the same file and gone when this block ends, so the change is complete before the
    // walking connection looks again.
    PosSqlConnection other(path);
    for (const KeptStatement& statement : statements) other.execute(statement.sql, statement.args);
    return;
  }
  for (const KeptStatement& statement : statements) w.f.world().sql(statement.sql, statement.args);
}

// Takes the body as it stands now, so it must be called after the act that adds the row. Just the
// body is changed and the row's other columns stay. Every occurrence of `from` is replaced; if
// there is none, the statement writes the same text back and the case changes nothing.
KeptStatement keptRewrite(CashRefundWorld& w, const char* operationKey, const char* from,
                          const char* to) {
  QString text = w.f.row(QString::fromLatin1(operationKey)).payloadJson;
  text.replace(QString::fromLatin1(from), QString::fromLatin1(to));
  return {QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                         "operation_key = ?"),
          {text, QString::fromLatin1(operationKey)}};
}

// What the walking connection's own act adds above the kept point before the change: nothing,
// an order, or a refund of the old payment P-1 (with its delivery).
enum class KeptAct { none, order, refund };

// Goes through the fixture's acts, so what is added has proper journal rows above the kept point,
// unlike the bare statements of a change.
void applyKeptAct(CashRefundWorld& w, KeptAct act) {
  if (act == KeptAct::order) w.f.createOrder(JournalOrderShape::numbered("O-8"));
  if (act == KeptAct::refund) w.f.refundCash("P-1", w.refund("1", w.unit()));
}

KeptStatement keptStatement(const char* sql) { return {QString::fromLatin1(sql), {}}; }

// A change made of fixed statements.
TestFunction<std::vector<KeptStatement>(CashRefundWorld&)> keptStatements(
    std::vector<const char*> sqls) {
  return [sqls](CashRefundWorld&) {
    std::vector<KeptStatement> statements;
    for (const char* sql : sqls) statements.push_back(keptStatement(sql));
    return statements;
  };
}

// The close's verification on a connection that walks first, over `history`, the act and the
// change.
QString freshClosingOutcome(
    const TestFunction<void(CashRefundWorld&)>& history, KeptAct act,
    const TestFunction<std::vector<KeptStatement>(CashRefundWorld&)>& change) {
  // Gives the answer that the kept walks are measured against. History, act and change are all in
  // the file before the first verification, so nothing kept can influence it.
  CashRefundWorld w;
  history(w);
  applyKeptAct(w, act);
  applyKept(w, KeptWay::fresh, change(w));
  return closingSourcesOutcome(w.f, QStringLiteral("S-1"));
}

// A change below the kept point or on what an act added above it, and the text a first walk
// gives (null: any refusal).
struct KeptWalkCase {
  const char* name;
  KeptAct added;
  TestFunction<std::vector<KeptStatement>(CashRefundWorld&)> change;
  // Null is tested with isNull(), so a case that leaves the text open must use QString(). An empty
  // literal is not null and would be compared as a text.
  QString expected;
  // Needed by the case that edits op-create-O-7: without that order its statement would match no
  // row, and the journal would stay unchanged.
  bool colleague = false;  // a colleague's order O-7 in the history before the kept walk
};

// A colleague's order, proven as history by the employee's walk.
void createColleagueOrder(CashRefundWorld& w) {
  JournalOrderShape colleague = JournalOrderShape::numbered("O-7");
  colleague.staffNo = QStringLiteral("S002");
  w.f.createOrder(colleague);
}

std::vector<KeptWalkCase> keptWalkCases() {
  const auto none = [](CashRefundWorld&) { return std::vector<KeptStatement>{}; };
  // The swap takes three steps so that no two rows share a number in between. With ready at n and
  // pick-up at n + 1, ready is parked at -1, pick-up moves to n, and ready then takes n + 1. Some
  // changes are expected to pass, such as a queue item's state or the installation's authorization
  // fingerprint: a first walk does not refuse them, so a kept one must not either.
  return {
      {"nothing", KeptAct::none, none, kCloseOk},
      {"an order added", KeptAct::order, none, kCloseOk},
      {"a broken previous key below", KeptAct::none,
       [](CashRefundWorld& w) {
         return std::vector<KeptStatement>{
             keptRewrite(w, "op-ready-O-1", "\"previous_operation_key\":\"op-create-O-1\"",
                         "\"previous_operation_key\":\"op-open-S-1\"")};
       },
       kPrefixChanged},
      {"a body below that is no JSON", KeptAct::none,
       [](CashRefundWorld&) {
         return std::vector<KeptStatement>{
             {QStringLiteral("UPDATE pos_business_operations SET payload_json = '{\"facts\":' "
                             "WHERE operation_key = 'op-ready-O-1'"),
              {}}};
       },
       kPrefixChanged},
      {"a broken previous key above", KeptAct::order,
       [](CashRefundWorld& w) {
         // Puts an x in front of the previous key of the order that the act has just added. The
         // damage lies above the kept point, in the part a kept walk has yet to read.
         return std::vector<KeptStatement>{keptRewrite(w, "op-create-O-8",
                                                       "\"previous_operation_key\":\"",
                                                       "\"previous_operation_key\":\"x")};
       },
       kPrefixChanged},
      {"an earlier order's row changed", KeptAct::none,
       [](CashRefundWorld&) {
         // The journal itself is untouched here. A kept walk that looked for changes among the
         // journal rows alone would miss that the order no longer agrees with its creation.
         return std::vector<KeptStatement>{
             {QStringLiteral("UPDATE pos_business_orders SET total_minor = total_minor + 1 "
                             "WHERE order_no = 'O-1'"),
              {}}};
       },
       QString()},
      {"an earlier order's bill changed", KeptAct::none,
       [](CashRefundWorld&) {
         return std::vector<KeptStatement>{
             {QStringLiteral("UPDATE pos_business_bills SET total_minor = total_minor + 1 "
                             "WHERE order_no = 'O-1'"),
              {}}};
       },
       QString()},
      {"a row below deleted", KeptAct::none,
       keptStatements({"DELETE FROM pos_business_operations WHERE operation_key = 'op-ready-O-1'"}),
       QString()},
      {"two rows below swapped", KeptAct::none,
       keptStatements({"UPDATE pos_business_operations SET operation_sequence = -1 WHERE "
                       "operation_key = 'op-ready-O-1'",
                       "UPDATE pos_business_operations SET operation_sequence = "
                       "operation_sequence - 1 WHERE operation_key = 'op-pickup-O-1'",
                       "UPDATE pos_business_operations SET operation_sequence = (SELECT "
                       "operation_sequence + 1 FROM pos_business_operations WHERE "
                       "operation_key = 'op-pickup-O-1') WHERE operation_key = "
                       "'op-ready-O-1'"}),
       QString()},
      {"a colleague's row below changed", KeptAct::none,
       keptStatements({"UPDATE pos_business_operations SET payload_json = replace(payload_json, "
                       "'\"previous_operation_key\":\"', '\"previous_operation_key\":\"x') WHERE "
                       "operation_key = 'op-create-O-7'"}),
       kPrefixChanged, true},
      {"the sale's fiscal record changed", KeptAct::none,
       keptStatements({"UPDATE pos_fiscal_records SET invoice_number = invoice_number || "
                       "'9' WHERE operation_key = '01JAQZ0000000000000000SA01'"}),
       QStringLiteral("PosStateError: Original fiscal record has another durable identity")},
      {"the sale's cash event changed", KeptAct::none,
       keptStatements({"UPDATE pos_business_cash_events SET amount_minor = amount_minor + 1 WHERE "
                       "event_no = 'P-1'"}),
       QStringLiteral("PosStateError: Original cash and fiscal evidence is inconsistent")},
      {"the installation's authorization changed", KeptAct::none,
       keptStatements({"UPDATE pos_fiscal_installations SET authorization_fingerprint = "
                       "authorization_fingerprint || '0'"}),
       kCloseOk},
      {"a refund added to the old payment", KeptAct::refund, none, kCloseOk},
      {"the added refund's row changed", KeptAct::refund,
       keptStatements(
           {"UPDATE pos_business_refunds SET reason = reason || '.' WHERE refund_no = 'R-1'"}),
       QString()},
      {"the added refund's delivery action changed", KeptAct::refund,
       keptStatements({"UPDATE pos_cash_delivery_actions SET original_payload_sha256 = "
                       "'00' || substr(original_payload_sha256, 3)"}),
       kCloseOk},
      {"a queue item's state changed", KeptAct::refund,
       keptStatements({"UPDATE pos_local_queue_items SET status = 'failed'"}), kCloseOk},
      {"an own payment without its journal row", KeptAct::none,
       [](CashRefundWorld&) {
         return std::vector<KeptStatement>{
             {QString::fromLatin1(kOrphanPayment), {QStringLiteral("S001")}}};
       },
       kProjectionOrphaned},
      {"an own refund without its journal row", KeptAct::refund,
       [](CashRefundWorld&) {
         // R-1 comes from the act with its journal row, R-9 from this statement without one, so
         // the close must tell a proper new refund from an orphan added beside it.
         return std::vector<KeptStatement>{
             {QString::fromLatin1(kOrphanRefund), {QStringLiteral("S001")}}};
       },
       kProjectionOrphaned},
      {"a colleague's payment without its journal row moved to the employee", KeptAct::none,
       [](CashRefundWorld&) {
         // The first statement alone would not hold up the close, since the row is a colleague's.
         // The update then makes it the employee's own, so an existing row that changes hands has
         // to be noticed as well as a new one.
         return std::vector<KeptStatement>{
             {QString::fromLatin1(kOrphanPayment), {QStringLiteral("S002")}},
             {QStringLiteral("UPDATE pos_business_payments SET staff_no = 'S001' WHERE "
                             "payment_no = 'P-9'"),
              {}}};
       },
       kProjectionOrphaned},
      {"the old payment's journal row names another payment", KeptAct::order,
       [](CashRefundWorld& w) {
         // The journal now speaks of P-X while the payment row still says P-1, so neither side has
         // its counterpart any more. Which check meets this first is left open.
         return std::vector<KeptStatement>{
             keptRewrite(w, "op-pay-P-1", "\"payment_no\":\"P-1\"", "\"payment_no\":\"P-X\"")};
       },
       QString()},
  };
}

// Each change, below the kept point or on an order added above it, is found with the text a
// first walk gives, whichever way it came; a kept walk over an unchanged journal asks the core
// less than a first one.
TEST(OriginalShiftClosing, AKeptWalkFindsEachChangeAsAFirstWalkDoes) {
  const std::vector<KeptWalkCase> cases = keptWalkCases();
  // `fresh` must stay first: its round sets the answer that the two others are compared with.
  const std::pair<KeptWay, const char*> ways[] = {{KeptWay::fresh, "fresh"},
                                                  {KeptWay::ownConnection, "own connection"},
                                                  {KeptWay::otherConnection, "other connection"}};
  for (const KeptWalkCase& c : cases) {
    QString first;
    for (const auto& [way, how] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      CashRefundWorld w;
      // Created before the kept walk, so the colleague's row lies below the kept point when its
      // case changes it.
      if (c.colleague) createColleagueOrder(w);
      FiscalCoreDouble& core = *w.f.world().core;
      size_t firstCalls = 0;
      if (way != KeptWay::fresh) {
        const size_t before = core.calls().size();
        ASSERT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), kCloseOk);
        firstCalls = core.calls().size() - before;
      }
      applyKeptAct(w, c.added);
      applyKept(w, way, c.change(w));
      // Counted from after the act and the change, so the calls they make to the core are not
      // charged to the verification.
      const size_t before = core.calls().size();
      const QString outcome = closingSourcesOutcome(w.f, QStringLiteral("S-1"));
      if (way == KeptWay::fresh) {
        first = outcome;
        if (!c.expected.isNull()) {
          EXPECT_EQ(outcome, c.expected);
        } else {
          EXPECT_NE(outcome, kCloseOk);
        }
      } else {
        EXPECT_EQ(outcome, first);
      }
      // Restricted to a journal that got no new rows and still verifies, with the change made on
      // the walking connection. After an act there is more to prove, and for the other connection
      // no saving is promised.
      if (way == KeptWay::ownConnection && c.added == KeptAct::none && c.expected == kCloseOk) {
        EXPECT_LT(core.calls().size() - before, firstCalls);
      }
    }
  }
}

// The start's walk of the close, a page at a time, over a history holding a colleague's order:
// with each change made after it or between its pages, through the walking connection or a
// second one, the close answers as a fresh connection does, with the same text; over an unchanged
// journal it asks the core what a later close asks.
TEST(OriginalShiftClosing, TheStartsWalkLeavesTheCloseWhatAFreshConnectionFinds) {
  const auto historyOfTwo = createColleagueOrder;
  // Walks up to `rows` rows and answers whether more is left. Each page has a repository of its
  // own, so the place reached has to be remembered outside it.
  const auto walkPages = [](CashRefundWorld& w, qint64 rows) {
    LocalBusinessRepository business = w.f.business(closingReaders());
    return awaitTask(business.businessRead().walkClosingJournalPage(w.f.scope(), rows));
  };
  // After the start's whole walk, after its close pages, or between them (the rest walked after).
  enum class When { start, pages, between };
  const std::pair<When, const char*> whens[] = {{When::start, "after the start's walk"},
                                                {When::pages, "after the close's pages"},
                                                {When::between, "between its pages"}};
  const std::pair<KeptWay, const char*> ways[] = {{KeptWay::ownConnection, "own connection"},
                                                  {KeptWay::otherConnection, "other connection"}};
  for (const KeptWalkCase& c : keptWalkCases()) {
    // Worked out once for each case and shared by the six combinations of moment and connection.
    // The history here holds the colleague's order in every case, so the case's own flag is not
    // consulted.
    const QString first = freshClosingOutcome(historyOfTwo, c.added, c.change);
    if (!c.expected.isNull()) {
      EXPECT_EQ(first, c.expected) << c.name;
    } else {
      EXPECT_NE(first, kCloseOk) << c.name;
    }
    for (const auto& [at, when] : whens) {
      for (const auto& [way, how] : ways) {
        SCOPED_TRACE(std::string(c.name) + ", " + when + ", " + how);
        CashRefundWorld w;
        historyOfTwo(w);
        if (at == When::start) {
          LocalBusinessRepository business = w.f.business(closingReaders());
          awaitTask(walkOriginalBusinessHistory(business, w.f.scope()));
        } else if (at == When::between) {
          // More must remain after three rows, or the change would not fall between two pages and
          // this moment would be the same as the one after them.
          ASSERT_TRUE(walkPages(w, 3));
        } else {
          while (walkPages(w, 3)) {
          }
        }
        applyKeptAct(w, c.added);
        applyKept(w, way, c.change(w));
        // The condition stops the other two moments before a page is walked. Nothing catches an
        // error here, so a page that meets the damage must end without throwing; the refusal is
        // left to the close.
        while (at == When::between && walkPages(w, 3)) {
        }
        FiscalCoreDouble& core = *w.f.world().core;
        const size_t before = core.calls().size();
        EXPECT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), first);
        const size_t firstCalls = core.calls().size() - before;
        if (way == KeptWay::ownConnection && c.added == KeptAct::none && first == kCloseOk) {
          const size_t again = core.calls().size();
          EXPECT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), kCloseOk);
          // The first close asks the core exactly as much as the one after it, so the start's walk
          // has left it no extra proving to do.
          EXPECT_EQ(firstCalls, core.calls().size() - again);
        }
      }
    }
  }
}

// After the journal, the start's walk proves the employee's orders as many a page as it walks
// rows, each page in its own transaction: with a change between those pages, through the walking
// connection or a second one, the close answers as a fresh connection does.
TEST(OriginalShiftClosing, TheStartsWalkProvesTheOrdersAPageAtATime) {
  // The employee gets two more orders beside O-1, so there are three to prove and a change can
  // fall between their pages. The colleague's O-7 is in the journal but not among those pages.
  const auto history = [](CashRefundWorld& w) {
    createColleagueOrder(w);
    w.f.createOrder(JournalOrderShape::numbered("O-5"));
    w.f.createOrder(JournalOrderShape::numbered("O-6"));
  };
  const auto walkPage = [](CashRefundWorld& w) {
    LocalBusinessRepository business = w.f.business(closingReaders());
    return awaitTask(business.businessRead().walkClosingJournalPage(w.f.scope(), 1));
  };
  // The pages list O-6, O-5 and O-1; the change comes after O-6's page.
  struct Case {
    const char* name;
    KeptAct added;
    TestFunction<std::vector<KeptStatement>(CashRefundWorld&)> change;
  };
  // O-6 has been proven when the change comes and O-1 has not. The one asks that an earlier proof
  // be given up, the other that a later page does not keep damaged data as proven.
  const std::vector<Case> cases = {
      {"nothing", KeptAct::none, keptStatements({})},
      {"an order added", KeptAct::order, keptStatements({})},
      {"a proven order's row changed", KeptAct::none,
       keptStatements(
           {"UPDATE pos_business_orders SET total_minor = total_minor + 1 WHERE order_no = "
            "'O-6'"})},
      {"an order not yet proven changed", KeptAct::none,
       keptStatements(
           {"UPDATE pos_business_bills SET total_minor = total_minor + 1 WHERE order_no = "
            "'O-1'"})},
  };
  const std::pair<KeptWay, const char*> ways[] = {{KeptWay::ownConnection, "own connection"},
                                                  {KeptWay::otherConnection, "other connection"}};
  for (const Case& c : cases) {
    // The reference is made with the same history, act and change, so the paged walk is compared
    // with a first walk over an identical journal.
    const QString first = freshClosingOutcome(history, c.added, c.change);
    for (const auto& [way, how] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      CashRefundWorld w;
      history(w);
      // Counted before any page is walked and before the act, so it is the number of journal rows
      // the pages have to get through, the colleague's included.
      const qint64 rows = std::get<qint64>(
          w.f.world()
              .select(QStringLiteral("SELECT count(*) FROM pos_business_operations"))
              .front()
              .at(0));
      // One page a journal row, the page that finds its end proves O-6, and one page an order
      // after it.
      for (qint64 page = 0; page <= rows; ++page) ASSERT_TRUE(walkPage(w));
      applyKeptAct(w, c.added);
      applyKept(w, way, c.change(w));
      // Starts at 1 to count the page that ends the loop by answering false.
      qint64 after = 1;
      while (walkPage(w)) ++after;
      if (c.added == KeptAct::none && way == KeptWay::ownConnection && first == kCloseOk) {
        // O-5's page answers that more is left and O-1's that nothing is, which makes two. A
        // higher number would mean that a row or order already dealt with was walked again.
        EXPECT_EQ(after, 2);
      }
      EXPECT_EQ(closingSourcesOutcome(w.f, QStringLiteral("S-1")), first);
    }
  }
}

}  // namespace
}  // namespace pos::test
