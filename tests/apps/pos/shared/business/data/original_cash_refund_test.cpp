// The local cash refund over a real file with the fiscal core double: the sale P-1 of the
// terminal's own acts (F2 SA01) and, for an F1, a second sale P-2 for a guest. The request is
// checked before anything is read, the confirmed quote must be found again, and the refund writes
// its credit note (none for a tip only), refund row, drawer movement, bill change, journal entry,
// delivery row and sync action together or nothing; a refund killed with SIGKILL is whole or
// absent after restart.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/business/data/local_cash_refund_act_world.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Drives the local cash refund through one pattern: a LocalRefundWorld holds a paid bill, quote()
// asks for a confirmed quote, askOf() turns that quote into a request, and a test edits the
// request or the stored rows before sending it. Accepted refunds are compared row by row with the
// quote's plan and with the bill as it stood before. Refused ones are compared by the exact error
// text, which also tells which check stopped them. Two tests leave this path: one calls the commit
// participant directly inside a transaction, and one runs a child process that is killed in the
// middle of the refund.
const QString kRefundActReason =
    QStringLiteral("PosStateError: Explicit refund reason and correction identity required");
const QString kRefundActMissing =
    QStringLiteral("PosStateError: Current original refund permission is missing");
// Fiscal operation key of the guest's F1 sale. It has to differ from the key of the F2 sale,
// because snapshots and sale units are looked up by this key.
const QString kRefundActF1 = QStringLiteral("01JAQZ0000000000000000SA02");

// ---- The request ----

// Each case is refused before the source is read: no core call, nothing written. The reason
// table holds the passing edge too.
TEST(OriginalLocalCashRefund, ChecksTheRequestBeforeAnyRead) {
  // Each edit is applied to a request that would otherwise pass, so the expected message is the
  // answer to that one change.
  struct Case {
    const char* name;
    TestFunction<void(LocalRefundAsk&)> edit;
    QString expected;
  };
  const QString e2 = QString(QChar(0x00E9));  // two UTF-8 bytes
  // The first case is one byte for the letter plus 500 times two bytes, so 1001 bytes in only 501
  // characters. A limit counted in characters would let it through.
  const std::vector<Case> cases = {
      {"a reason of 1001 UTF-8 bytes",
       [e2](LocalRefundAsk& a) { a.reason = QStringLiteral("a") + e2.repeated(500); },
       kRefundActReason},
      {"an empty reason", [](LocalRefundAsk& a) { a.reason.clear(); }, kRefundActReason},
      {"a trailing space", [](LocalRefundAsk& a) { a.reason += u' '; }, kRefundActReason},
      {"a tab inside", [](LocalRefundAsk& a) { a.reason = QStringLiteral("cold\tsoup"); },
       kRefundActReason},
      {"a carriage return", [](LocalRefundAsk& a) { a.reason = QStringLiteral("cold\rsoup"); },
       kRefundActReason},
      {"an escape", [](LocalRefundAsk& a) { a.reason = QStringLiteral("cold\x1b[2Jsoup"); },
       kRefundActReason},
      {"a delete", [](LocalRefundAsk& a) { a.reason = QStringLiteral("cold\x7fsoup"); },
       kRefundActReason},
      {"a next-line control",
       [](LocalRefundAsk& a) {
         // U+0085 lies above the ASCII range, so a rule that looked for codes below 0x20 and for
         // 0x7f would miss it.
         a.reason = QStringLiteral("cold") + QChar(0x85) + QStringLiteral("soup");
       },
       kRefundActReason},
      {"a meal part without its fiscal key", [](LocalRefundAsk& a) { a.fiscalKey.reset(); },
       kRefundActReason},
      {"a tip only with a fiscal key",
       [](LocalRefundAsk& a) {
         // A fiscal key has to be present exactly when there is a meal part. Here the meal is 0
         // and the key stays, the reverse of the case before, and both get the same message.
         a.meal = 0;
         a.tip = 100;
         a.selections = Json::array();
       },
       kRefundActReason},
      {"the refund number of the payment", [](LocalRefundAsk& a) { a.refundNo = a.paymentNo; },
       kRefundActReason},
      {"an upper-case quote fingerprint",
       [](LocalRefundAsk& a) { a.fingerprint = a.fingerprint.toUpper(); },
       refundActState("Explicit original refund quote identity required")},
      {"a short quote fingerprint", [](LocalRefundAsk& a) { a.fingerprint.chop(1); },
       refundActState("Explicit original refund quote identity required")},
      {"a refund number that is no local reference",
       [](LocalRefundAsk& a) { a.refundNo = QStringLiteral("R 1"); },
       refundActState("Invalid local fiscal reference")},
      {"a fiscal key that is no local reference",
       [](LocalRefundAsk& a) { a.fiscalKey = QStringLiteral("key/1"); },
       refundActState("Invalid local fiscal reference")},
      {"version 0", [](LocalRefundAsk& a) { a.version = 0; },
       refundActState("Invalid bounded minor-unit amount")},
      {"nothing refunded",
       [](LocalRefundAsk& a) {
         // The key must go together with the meal, otherwise the rule on reason and key would
         // answer first. The quote carries no tip, so the sum left to refund is 0 and the amount
         // check is reached.
         a.meal = 0;
         a.fiscalKey.reset();
         a.selections = Json::array();
       },
       refundActState("Invalid bounded minor-unit amount")},
      {"another server origin",
       [](LocalRefundAsk& a) { a.origin = QStringLiteral("https://other.example"); },
       refundActState("Current refund pairing differs")},
      {"a session not current", [](LocalRefundAsk& a) { a.isCurrent = [] { return false; }; },
       kRefundActMissing},
      {"a real number among the selections",
       [](LocalRefundAsk& a) { a.selections.at(0)["amount_minor"] = 1.5; },
       refundActState("Fiscal snapshot requires integer monetary values")},
  };
  // One world and one quote serve all the cases. That works because a refused request changes
  // nothing, and the accepted refund at the end relies on it, since it still uses this quote.
  LocalRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new request for each case keeps one edit from leaking into the next.
    LocalRefundAsk ask = LocalRefundWorld::askOf(quote);
    c.edit(ask);
    // The counter is read before and after the refusal, so a core call made ahead of the request
    // check would show up here.
    const std::size_t calls = r.coreCalls();
    EXPECT_EQ(r.refusedWith(ask, true), c.expected);
    EXPECT_EQ(r.coreCalls(), calls);
  }

  // The reason of exactly 1000 UTF-8 bytes refunds.
  LocalRefundAsk edge = LocalRefundWorld::askOf(quote);
  // 500 characters of two bytes each give exactly 1000 bytes, so the limit is inclusive: 1000
  // passes and 1001 is refused.
  edge.reason = e2.repeated(500);
  ASSERT_EQ(textLength(edge.reason, OriginalTextUnit::utf8Bytes), 1000);
  r.w.step();
  EXPECT_EQ(r.refund(edge), kRefundOk);
  // The stored reason is compared in full, which shows that text at the limit is neither cut nor
  // normalised on its way to the row.
  EXPECT_EQ(
      r.f().rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'")).front().reason,
      edge.reason);
}

TEST(OriginalLocalCashRefund, TheReasonRuleIsOneLineOfPrintableText) {
  // An accented letter and a long dash are accepted, so printable text is not limited to ASCII.
  EXPECT_TRUE(isOriginalRefundReason(QStringLiteral("Sopa fr") + QChar(0x00ED) +
                                     QStringLiteral("a ") + QChar(0x2014) +
                                     QStringLiteral(" cambio")));
  EXPECT_TRUE(isOriginalRefundReason(QString(1000, u'x')));
  // The list probes both ends and the middle of the text. U+009F is the last of the C1 control
  // codes, and U+3000 is a space outside ASCII, so trimming has to know Unicode spaces as well.
  for (const QString& bad :
       {QString(), QString(1001, u'x'), QStringLiteral(" lead"), QStringLiteral("line\nbreak"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), QStringLiteral("c1") + QChar(0x9f),
        QStringLiteral("trail") + QChar(0x3000)}) {
    EXPECT_FALSE(isOriginalRefundReason(bad)) << bad.toStdString();
  }
}

// ---- The writes ----

TEST(OriginalLocalCashRefund, AMealRefundOfAnF2IssuesAnR5AndWritesEveryRowOnce) {
  // With a meal of 1000, for example, and the tip of 100 used here, the refund row holds 1100, the
  // credit note -1000, the drawer event -1100, and the bill's refunded amount grows by 1000.
  LocalRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked(), 100);
  const qint64 meal = quote.mealAmountMinor();
  // Without a positive meal part no credit note would be due, and the checks on it below would
  // have nothing to test.
  ASSERT_GT(meal, 0);
  // The bill and the record count are taken before the refund because the checks below are about
  // differences, not fixed totals.
  const POSBusinessBill before = r.bill();
  const qint64 records = r.count(QStringLiteral("pos_fiscal_records"));
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.refund(LocalRefundWorld::askOf(quote), &written), kRefundOk);

  // The refund row as the verification returns it, of meal + tip.
  EXPECT_EQ(written->refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(written->amountMinor, meal + 100);
  EXPECT_EQ(written->mealAmountMinor, meal);
  EXPECT_EQ(written->tipAmountMinor, 100);
  EXPECT_EQ(written->fiscalOperationKey, QStringLiteral("01JAQZ0000000000000000RF01"));
  EXPECT_EQ(written->reason, QStringLiteral("Guest changed the order"));
  // The row keeps the plan in its encoded text form, equal to the quote's encoding character by
  // character.
  EXPECT_EQ(written->planJson, quote.plan().encoded());

  // The credit note: an R5 of minus the meal part only.
  EXPECT_EQ(r.count(QStringLiteral("pos_fiscal_records")), records + 1);
  // The note is found under the fiscal key that the request carried, and the sale under its own
  // key, so the two documents can be compared.
  const Json note = r.w.snapshotOf(QStringLiteral("01JAQZ0000000000000000RF01"));
  const Json plan = quote.plan().values();
  const Json sale = r.w.snapshotOf(kReplacementSaleF2);
  EXPECT_EQ(note.at("document").at("provider_invoice_type_snapshot"), "R5");
  EXPECT_EQ(note.at("document").at("document_type"), "credit_note");
  EXPECT_EQ(note.at("document").at("total_minor"), -meal);
  // The plan states its amounts as positive numbers and the document negates them. The lines are
  // different: they are compared with the plan's lines as they stand, with no change of sign.
  EXPECT_EQ(note.at("document").at("tax_minor"), -plan.at("tax_minor").get<qint64>());
  EXPECT_EQ(note.at("document").at("subtotal_minor"),
            -plan.at("taxable_amount_minor").get<qint64>());
  EXPECT_EQ(note.at("document").at("rectification_reason_code"), "refund_or_price_change");
  EXPECT_EQ(note.at("document").at("rectification_method_snapshot"), "differences");
  EXPECT_EQ(note.at("document").at("original_document_number_text"),
            sale.at("document").at("document_number_text"));
  EXPECT_EQ(canon(note.at("invoice_snapshot").at("lines")), canon(plan.at("lines")));
  // The fiscal record points back to the refund by its number, which ties the credit note to the
  // business row.
  EXPECT_EQ(r.w.record(QStringLiteral("01JAQZ0000000000000000RF01")).sourceFactReference,
            QStringLiteral("R-1"));

  // The drawer gives back meal + tip; the bill counts the meal and moves one version.
  const POSBusinessCashEvent event =
      r.f().rowsOf<POSBusinessCashEvent>(QStringLiteral("WHERE event_no = 'R-1'")).front();
  // Cash leaving the drawer is a negative amount, and the tip counts here because it is handed
  // back too. The event reuses the refund number as its own number.
  EXPECT_EQ(event.amountMinor, -(meal + 100));
  EXPECT_EQ(event.eventType, QStringLiteral("refund.cash"));
  // The tip stays out of the bill's refunded amount, so that amount can be compared with the meal
  // total alone. The version moves by one however many parts the refund has.
  EXPECT_EQ(r.bill().refundedMinor, before.refundedMinor + meal);
  EXPECT_EQ(r.bill().version, before.version + 1);

  // One not-started delivery row and one sync action naming the refund.
  EXPECT_EQ(r.f().world().text(QStringLiteral(
                "SELECT state || '|' || revision FROM pos_cash_delivery_actions WHERE "
                "refund_operation_key = 'op-refund-R-1'")),
            QStringLiteral("not_started|1"));
  const std::vector<POSLocalQueueItem> queued =
      r.f().rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'local_refund'"));
  // Asserting the size first protects the front() calls below, which are undefined on an empty
  // vector.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().dedupeKey, r.refundDedupeKey(kRefundKey));
  EXPECT_EQ(queued.front().entityId, QStringLiteral("op-refund-R-1"));
  EXPECT_EQ(queued.front().priority, 15);
  EXPECT_EQ(queued.front().payloadJson, r.refundPayload(kRefundKey));
}

// The act's rows and bill equal those of the journal fixture's writer of the same refund; the
// fixture forms its own credit note, which is not compared.
TEST(OriginalLocalCashRefund, WritesTheRowsTheFixturesRefundWriterWrites) {
  // Two separate worlds are built the same way, so that the rows written by the act and by the
  // fixture can be equal down to their times.
  LocalRefundWorld act;
  LocalRefundWorld fixture;
  const OriginalCashRefundQuote quote = act.quote(act.unitAsked());
  act.w.step();
  act.w.step();  // the fixture's writer moves the clock once more before its commit
  ASSERT_EQ(act.refund(LocalRefundWorld::askOf(quote)), kRefundOk);
  fixture.w.step();
  // The fixture's call adds its own clock step to the one above, so both writers commit at the
  // same moment. With one step fewer on the act's side the times in the rows would differ.
  fixture.f().refundCash("P-1", fixture.w.refund("1", fixture.w.unit()));

  const QString refunds = QStringLiteral("WHERE refund_no = 'R-1'");
  EXPECT_TRUE(act.f().rowsOf<POSBusinessRefund>(refunds) ==
              fixture.f().rowsOf<POSBusinessRefund>(refunds));
  const QString events = QStringLiteral("WHERE event_type = 'refund.cash'");
  EXPECT_TRUE(act.f().rowsOf<POSBusinessCashEvent>(events) ==
              fixture.f().rowsOf<POSBusinessCashEvent>(events));
  // The bills are compared as whole lists, position by position, so both reads need the same fixed
  // order.
  const QString bills = QStringLiteral("ORDER BY bill_no");
  EXPECT_TRUE(act.f().rowsOf<POSBusinessBill>(bills) == fixture.f().rowsOf<POSBusinessBill>(bills));
  // For the journal entry only the payload, the request fingerprint and the time are compared, not
  // the entire row.
  const POSBusinessOperation acted = act.f().row(QStringLiteral("op-refund-R-1"));
  const POSBusinessOperation written = fixture.f().row(QStringLiteral("op-refund-R-1"));
  EXPECT_EQ(acted.payloadJson, written.payloadJson);
  EXPECT_EQ(acted.requestFingerprint, written.requestFingerprint);
  EXPECT_EQ(acted.occurredAtMillis, written.occurredAtMillis);
}

TEST(OriginalLocalCashRefund, AMealRefundOfAnF1IssuesAnR1WithTheGuestsDetails) {
  LocalRefundWorld r;
  const MutationOrder other = r.f().createOrder(JournalOrderShape::numbered("O-2"));
  collectGuestCash(r.f(), other, kRefundActF1);
  Json asked = replacementSaleUnit(r.f(), kRefundActF1);
  // The amount is removed from the selection so that the quote has to work it out. The request
  // built from the quote then carries the quoted amount.
  asked.at(0).erase("amount_minor");
  const OriginalCashRefundQuote quote =
      r.quote(asked, 0, QStringLiteral("P-2"), QString::fromStdString(other.billNo));
  // Only the payment number is set by hand, as the default request names P-1. askOf() completes
  // the rest from the quote.
  LocalRefundAsk ask;
  ask.paymentNo = QStringLiteral("P-2");
  r.w.step();
  ASSERT_EQ(r.refund(LocalRefundWorld::askOf(quote, ask)), kRefundOk);

  const Json sale = r.w.snapshotOf(kRefundActF1).at("document");
  const Json note = r.w.snapshotOf(QStringLiteral("01JAQZ0000000000000000RF01")).at("document");
  EXPECT_EQ(note.at("provider_invoice_type_snapshot"), "R1");
  EXPECT_EQ(note.at("total_minor"), -quote.mealAmountMinor());
  // at() throws when a member is missing, so a note that lacks one of these fields fails the test
  // instead of comparing as equal.
  for (const char* copied : {"recipient_name", "recipient_identifier_type", "recipient_identifier",
                             "recipient_identifier_country", "recipient_address_snapshot"}) {
    EXPECT_EQ(canon(note.at(copied)), canon(sale.at(copied))) << copied;
  }
}

TEST(OriginalLocalCashRefund, ATipOnlyRefundWritesNoRecordAndMovesOnlyTheVersion) {
  LocalRefundWorld r(300);
  // An empty selection with a tip gives a plan that needs no correction, so the request has to
  // travel without a fiscal key.
  const OriginalCashRefundQuote quote = r.quote(Json::array(), 300);
  ASSERT_FALSE(quote.requiresCorrection());
  const POSBusinessBill before = r.bill();
  const qint64 records = r.count(QStringLiteral("pos_fiscal_records"));
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.refund(LocalRefundWorld::askOf(quote), &written), kRefundOk);
  EXPECT_FALSE(written->fiscalOperationKey);
  EXPECT_EQ(written->amountMinor, 300);
  EXPECT_EQ(r.count(QStringLiteral("pos_fiscal_records")), records);
  // The refunded amount stands still because no meal was refunded. The version moves all the same,
  // so a request that still carries the earlier version is refused.
  EXPECT_EQ(r.bill().refundedMinor, before.refundedMinor);
  EXPECT_EQ(r.bill().version, before.version + 1);
  EXPECT_EQ(r.f()
                .rowsOf<POSBusinessCashEvent>(QStringLiteral("WHERE event_no = 'R-1'"))
                .front()
                .amountMinor,
            -300);
  // The fourth field counts the credit note and is the one that stays 0. The refund row, drawer
  // event, journal entry, delivery row and sync action are each written once.
  EXPECT_EQ(r.written(), QStringLiteral("1|1|1|0|1|1|%1").arg(before.version + 1));
}

// A plan that asks for a correction of a request without its key stops before any write.
TEST(OriginalLocalCashRefund, APlanAskingACorrectionOfATipOnlyRequestWritesNothing) {
  LocalRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(Json::array(), 300);
  // The quote is taken before the core is scripted, so the request is a proper tip refund. Only
  // the plan that the refund itself receives is changed to ask for a correction, and the absent
  // key then fails as a reference.
  Json plan = quote.plan().values();
  plan["requires_correction"] = true;
  r.f().world().core->script(FiscalCoreOp::planCashRefund,
                             FiscalCoreScript::canned(fiscalCanonicalJson(plan, 98304)));
  r.w.step();
  EXPECT_EQ(r.refusedWith(LocalRefundWorld::askOf(quote)),
            refundActState("Invalid local fiscal reference"));
}

// ---- Staleness and replay ----

TEST(OriginalLocalCashRefund, AReplayAnswersTheStoredRefundAndAnOldQuoteIsStale) {
  LocalRefundWorld r;
  // Both quotes are made on the same unrefunded bill. The first is used up, and the second becomes
  // the outdated one further down.
  const OriginalCashRefundQuote first = r.quote(r.unitAsked());
  const OriginalCashRefundQuote second = r.quote(r.unitAsked());
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.refund(LocalRefundWorld::askOf(first), &written), kRefundOk);
  const QString state = r.written();

  // The same key and request: the stored refund, nothing written, still one sync action.
  std::optional<POSBusinessRefund> replayed;
  // The contents are taken after the first refund and compared after the replay, so a replay that
  // wrote or touched a row would be noticed.
  const QString before = r.f().contents();
  EXPECT_EQ(r.refund(LocalRefundWorld::askOf(first), &replayed), kRefundOk);
  EXPECT_EQ(*replayed, *written);
  EXPECT_EQ(r.f().contents(), before);
  EXPECT_EQ(r.written(), state);

  // The same key for another request.
  LocalRefundAsk other = LocalRefundWorld::askOf(first);
  // The reason is part of what the key stands for, so changing it under a key already used is a
  // conflict and not a replay.
  other.reason = QStringLiteral("Another reason");
  EXPECT_EQ(r.refusedWith(other),
            refundActState("Original local command belongs to different facts or employee"));

  // A quote made before the first refund, once the first refund's cash is handed over: against
  // the bill it saw, and against today's bill.
  r.deliver(QStringLiteral("op-refund-R-1"));
  // The late refund needs its own number, operation key and fiscal key. With the first refund's
  // key it would be judged as a replay and the quote would not be reached.
  LocalRefundAsk late;
  late.refundNo = QStringLiteral("R-2");
  late.key = QStringLiteral("op-refund-R-2");
  late.fiscalKey = QStringLiteral("01JAQZ0000000000000000RF02");
  EXPECT_EQ(r.refusedWith(LocalRefundWorld::askOf(second, late)),
            refundActState("Original paid bill version or allocation differs"));
  // If the quotes saw version 3, the first refund left 4. Sending 3 fails on the version, and
  // sending 4 passes that check but fails on the quote, whose plan was made for the earlier bill.
  late.version = r.bill().version;
  EXPECT_EQ(r.refusedWith(LocalRefundWorld::askOf(second, late)),
            refundActState("Original cash refund quote is stale"));
}

// The request under the confirmed quote's fingerprint must refund that quote's meal, tip and
// lines with their amounts; anything else is stale and writes nothing.
TEST(OriginalLocalCashRefund, ARequestOtherThanItsConfirmedQuoteIsStale) {
  struct Case {
    const char* name;
    TestFunction<void(LocalRefundAsk&)> edit;
  };
  // The amount is read and written back as an integer. A real number would be refused by the
  // request check before the quote is compared.
  const auto lineAmount = [](LocalRefundAsk& a, qint64 by) {
    Json& amount = a.selections.at(0).at("amount_minor");
    amount = amount.get<qint64>() + by;
  };
  const std::vector<Case> cases = {
      {"a meal a cent above the quote's", [](LocalRefundAsk& a) { *a.meal += 1; }},
      {"a meal a cent below the quote's", [](LocalRefundAsk& a) { *a.meal -= 1; }},
      {"a line's amount a cent above", [lineAmount](LocalRefundAsk& a) { lineAmount(a, 1); }},
      {"meal and line a cent above together",
       [lineAmount](LocalRefundAsk& a) {
         // Meal and line agree with each other here, so a check that the lines add up to the meal
         // would pass. Only the comparison with the confirmed quote can find the extra cent.
         lineAmount(a, 1);
         *a.meal += 1;
       }},
      {"a line with a member more", [](LocalRefundAsk& a) { a.selections.at(0)["note"] = "x"; }},
      {"a tip a cent above the quote's", [](LocalRefundAsk& a) { a.tip += 1; }},
      {"no line for the meal", [](LocalRefundAsk& a) { a.selections = Json::array(); }},
  };
  LocalRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked(), 100);
  // The meal must be above 1 so that taking a cent away leaves a positive amount. A meal of 0 with
  // a fiscal key would be refused earlier and with another message.
  ASSERT_GT(quote.mealAmountMinor(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalRefundAsk ask = LocalRefundWorld::askOf(quote);
    c.edit(ask);
    EXPECT_EQ(r.refusedWith(ask), refundActState("Original cash refund quote is stale"));
    // Six zeros and the quoted version mean that no row was added and the bill did not move, which
    // lets the next case reuse this world.
    EXPECT_EQ(r.written(), QStringLiteral("0|0|0|0|0|0|%1").arg(quote.expectedVersion()));
  }
  r.w.step();
  // The unedited request passes at the end, so the refusals above came from the edits and not from
  // a quote that was unusable anyway.
  EXPECT_EQ(r.refund(LocalRefundWorld::askOf(quote)), kRefundOk);
}

// The request and the transaction handle are taken by value because a coroutine copies its
// parameters into its own frame, where they outlive the calling lambda. The world is passed as a
// pointer and must stay alive until the task ends. Handing over the transaction makes the refund
// run inside it.
QCoro::Task<void> localRefundInside(LocalRefundWorld* r, LocalRefundAsk ask,
                                    PosTransaction transaction) {
  LocalBusinessRepository frame = r->f().business();
  auto refunding = r->refundAct(frame, ask, &transaction);
  co_await refunding;
}

// The bill changes through the act's own handle while the core plans the refund: a new version
// or another refund's amount written meanwhile each stop it at its compare-and-set.
TEST(OriginalLocalCashRefund, ABillChangedWhileTheRefundIsPlannedIsRefused) {
  for (const char* change : kBillPeerChanges) {
    SCOPED_TRACE(change);
    // The world is rebuilt for each change, since a change made to the bill would spoil the
    // starting point of the next one.
    LocalRefundWorld r;
    const LocalRefundAsk ask = LocalRefundWorld::askOf(r.quote(r.unitAsked()));
    r.w.step();
    EXPECT_EQ(billChangedUnderAct(r.f().world(), FiscalCoreOp::planCashRefund, change,
                                  [&r, &ask](PosTransaction& transaction) {
                                    return localRefundInside(&r, ask, transaction);
                                  }),
              refundActState("Refund bill changed concurrently"));
  }
}

TEST(OriginalLocalCashRefund, ARefundOfAReplacedSaleIsLeftToTheLinkedWorkflow) {
  LocalRefundWorld r;
  // The sale is replaced before the quote is made, and the quote still succeeds. It is the refund
  // that refuses a replaced sale.
  r.w.replace();
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  r.w.step();
  EXPECT_EQ(r.refusedWith(LocalRefundWorld::askOf(quote)),
            refundActState("Invoice replacement requires the complete linked correction "
                           "workflow; new local refunds are not enabled for this source"));
}

// Every check of the session stops the refund, the last one after everything was written.
TEST(OriginalLocalCashRefund, AsksTheSessionBeforeTheSourceTwiceInsideAndAtTheEnd) {
  LocalRefundWorld probe;
  const OriginalCashRefundQuote probed = probe.quote(probe.unitAsked());
  // The second number is how many questions get a yes. 1000 is far more than one refund asks, so
  // this run goes through and simply counts.
  CountedCheck all{0, 1000};
  LocalRefundAsk counted = LocalRefundWorld::askOf(probed);
  counted.isCurrent = all.check();
  probe.w.step();
  ASSERT_EQ(probe.refund(counted), kRefundOk);
  ASSERT_EQ(all.asks, 8);  // start, the guard before the source, twice in the body, the end

  // With passing at 0 the first question is refused, and with 7 the eighth and last one is. The
  // bound has to match the count asserted above: if the act asks more or fewer times, both numbers
  // change.
  for (int passing = 0; passing < 8; ++passing) {
    SCOPED_TRACE(passing);
    LocalRefundWorld r;
    const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
    CountedCheck check{0, passing};
    LocalRefundAsk ask = LocalRefundWorld::askOf(quote);
    ask.isCurrent = check.check();
    r.w.step();
    EXPECT_EQ(r.refusedWith(ask), kRefundActMissing);
  }
}

// ---- The participant ----

TEST(OriginalLocalCashRefund, TheParticipantRefusesAChangedIssuerTimeOrQueueRow) {
  // arrange runs before the quote is made, so the quote already sees the altered rows and the
  // refusal comes from the refund's own checks.
  struct Case {
    const char* name;
    TestFunction<void(LocalRefundWorld&)> arrange;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the sale's issuer name no longer the grant's",
       [](LocalRefundWorld& r) {
         // The stored sale is edited, not the grant, so the two disagree about the issuer. Name
         // and address get a case each because a difference in either one must stop the refund.
         r.w.editSnapshot(kReplacementSaleF2, [](Json& s) {
           s["document"]["issuer_legal_name_snapshot"] = "Otra Casa SL";
         });
       },
       refundActState("Original issuer snapshot changed; controlled correction required")},
      {"the sale's issuer address no longer the grant's",
       [](LocalRefundWorld& r) {
         r.w.editSnapshot(kReplacementSaleF2, [](Json& s) {
           s["invoice_snapshot"]["issuer_address_snapshot"]["city"] = "Toledo";
         });
       },
       refundActState("Original issuer snapshot changed; controlled correction required")},
      {"the authority's time before the shift's opening",
       [](LocalRefundWorld& r) {
         // The opening is moved far into the future, so the time given by the authority falls
         // before it without the clock being touched.
         r.f().world().sql(
             QStringLiteral("UPDATE pos_business_shifts SET opened_at_millis = ? WHERE "
                            "shift_no = 'S-1'"),
             {qint64(4102444800000)});  // 2100
       },
       refundActState("Refund predates cash or shift")},
      {"the sync action's row of the key edited to another refund",
       [](LocalRefundWorld& r) {
         // This row has the right payload but names another refund, and the next case is the
         // reverse. A row already present under the key must match on both.
         r.queueRow(QStringLiteral("op-refund-R-9"), r.refundPayload(kRefundKey));
       },
       refundActState("Original refund queue reference changed")},
      {"the sync action's row of the key holding another payload",
       [](LocalRefundWorld& r) { r.queueRow(kRefundKey, QStringLiteral("{}")); },
       refundActState("Original refund queue reference changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalRefundWorld r;
    c.arrange(r);
    const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
    r.w.step();
    EXPECT_EQ(r.refusedWith(LocalRefundWorld::askOf(quote)), c.expected);
  }
}

// The participant run directly inside a business transaction: another database, other facts and
// a request the plan does not match each stop it before a row is written.
TEST(OriginalLocalCashRefund, TheParticipantWritesOnlyItsOwnDerivedFactsOnItsOwnDatabase) {
  LocalRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  LocalBusinessRepository frame = r.f().business();
  const LocalFiscalScope scope = r.f().scope();
  const LocalRefundAsk ask = LocalRefundWorld::askOf(quote);
  // The request is built once by the act's own builder, so the cases below begin from facts that
  // really belong together.
  const Json request = frame.localCashRefund().buildOriginalCashRefundRequest(
      scope, ask.fingerprint, *ask.version, ask.fiscalKey, *ask.meal, r.online(), ask.key,
      ask.paymentNo, ask.reason, ask.refundNo, ask.selections, ask.shiftNo, ask.tip);
  // Neither the quote's fingerprint nor the operation key is a member of the request. The expected
  // version is, so the same refund sent with another version counts as a different request.
  EXPECT_EQ(canon(request), canon(Json{{"refund_no", "R-1"},
                                       {"payment_no", "P-1"},
                                       {"shift_no", "S-1"},
                                       {"expected_version", *ask.version},
                                       {"meal_amount_minor", *ask.meal},
                                       {"tip_amount_minor", 0},
                                       {"fiscal_operation_key", "01JAQZ0000000000000000RF01"},
                                       {"currency", "EUR"},
                                       {"source", "local_cash"},
                                       {"reason", "Guest changed the order"},
                                       {"selections", quote.selections()}}));
  // The fingerprint covers the scope, the command name and the request. A case that changes the
  // request and wants to pass the fingerprint check has to compute it again in the same way.
  const QString fingerprint =
      LocalBusinessFrame::fingerprint(scope, QStringLiteral("refund.cash"), request);
  // The folder is declared before the database inside it, so it is destroyed after it, once the
  // file is closed.
  QTemporaryDir folder;
  POSLocalDatabase other(PosQueryExecutor::file(folder.filePath(QStringLiteral("other.db"))));

  struct Case {
    const char* name;
    bool otherDatabase;
    TestFunction<void(Json& facts, Json& request, QString& fingerprint)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"another database",
       true,
       {},
       refundActState("Original refund requires its one local database")},
      {"facts with another amount", false,
       [](Json& facts, Json&, QString&) { facts["amount_minor"] = 1; },
       refundActState("Original refund participant has different facts")},
      {"another request fingerprint", false,
       [](Json&, Json&, QString& print) { print = QString(64, u'0'); },
       refundActState("Original refund participant has different facts")},
      {"a request of another tip", false,
       [&scope](Json& facts, Json& request, QString& print) {
         // Request, facts and fingerprint are changed together, so they agree on the tip of 5. The
         // refusal then comes from the comparison with the plan, which was made for a tip of 0.
         request["tip_amount_minor"] = 5;
         facts["tip_amount_minor"] = 5;
         print = LocalBusinessFrame::fingerprint(scope, QStringLiteral("refund.cash"), request);
       },
       refundActState("Original refund participant lost its cash source")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.w.refused([&] {
      // Reading the source and running the participant share one transaction, so the source cannot
      // change between them. The lambdas capture by reference, which holds because awaitTask
      // returns only after the body has finished.
      std::function<QCoro::Task<QString>(PosTransaction&)> body =
          [&](PosTransaction& transaction) -> QCoro::Task<QString> {
        auto sourcing = frame.localCashRefund().cashRefundSource(
            transaction, scope, QStringLiteral("P-1"), QStringLiteral("S-1"), *ask.version);
        const OriginalLocalCashRefund::OriginalCashRefundSource source = co_await sourcing;
        // Request, facts and fingerprint are copied for each case, as the edit changes them in
        // place.
        Json asked = request;
        Json facts =
            OriginalLocalCashRefund::originalCashRefundFacts(request, source, quote.plan());
        QString print = fingerprint;
        // The case with another database has no edit, and calling an empty function object would
        // fail.
        if (c.edit) c.edit(facts, asked, print);
        LocalFiscalBusinessTransaction::FiscalCommitBody participant =
            [&](PosTransaction& joined, LocalBusinessAuthority& authority) {
              // The guard does nothing here, so a refusal can only come from the participant's own
              // checks and not from the session.
              OriginalLocalCashRefund::OriginalCashRefundGuard guard =
                  [](PosTransaction&) -> QCoro::Task<void> { co_return; };
              // In the first case the transaction still belongs to the world's database while
              // another database object is passed in. The participant has to notice that the two
              // do not match.
              return frame.localCashRefund().saveOriginalCashRefundFact(
                  c.otherDatabase ? other : *r.f().world().database, joined, authority, facts,
                  print, guard, ask.key, source, quote.plan(), asked, scope);
            };
        auto writing = r.f().fiscal().businessTransaction().withBusinessTransaction(
            scope, QSet<QString>{QStringLiteral("payment.refund")}, participant, &transaction);
        QString written = co_await writing;
        co_return written;
      };
      awaitTask(r.f().world().database->transaction(nullptr, std::move(body)));
    }),
              c.expected);
  }
}

// Without the native core the refund stops at the first core call it reaches: the source's
// verifications come before the quotation.
TEST(OriginalLocalCashRefund, ThisBuildsCoreStopsTheRefundBeforeAnyWrite) {
  LocalRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  // The quote above is made with the core double, because a plan is needed to form the request at
  // all. Only the refund runs on the desktop core.
  EXPECT_EQ(r.onDesktopCore([&](LocalBusinessRepository& business) {
    return r.refund(LocalRefundWorld::askOf(quote), nullptr, &business);
  }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
}

// ---- A refund killed with SIGKILL ----

const char* const kRefundKillPoint = "QUORVANE_CASH_REFUND_KILL_POINT";

// refund row | drawer event | refund entry | credit note | delivery row | sync action | bill
// version moved.
QString refundKillState(LocalRefundWorld& r, qint64 saleVersion) {
  return r.written().section(u'|', 0, 5) + QLatin1Char('|') +
         QString::number(r.bill().version - saleVersion);
}

// The child: the refund stopped while the core holds the credit note's preparation inside the
// commit, or right after the commit.
TEST(OriginalLocalCashRefundKill, DISABLED_ChildRefundsUntilKilled) {
  const QByteArray point = qgetenv(kRefundKillPoint);
  // qgetenv gives an empty array when the variable is not set, so a run without a kill point stops
  // here instead of refunding.
  ASSERT_TRUE(point == "preparing" || point == "committed");
  LocalRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  const QString file = r.f().world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  FiscalCoreDouble* core = r.f().world().core.get();
  if (point == "preparing") {
    core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    // The refund below does not return while the preparation is held, so the wait for the kill has
    // to start from a timer that fires during it. It looks every 5 ms whether the core has reached
    // the held call.
    QObject::connect(&watch, &QTimer::timeout, [core, file] {
      if (core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  r.w.step();
  ASSERT_EQ(r.refund(LocalRefundWorld::askOf(quote)), kRefundOk);
  // The refund has already reported success here, so its commit is complete when the kill arrives.
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the refund passed its kill point";
}

TEST(OriginalLocalCashRefundKill, AKilledRefundIsWholeOrAbsentAndRefundsOnceAfter) {
  for (const char* point : {"preparing", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalLocalCashRefundKill.DISABLED_ChildRefundsUntilKilled"),
        folder.path(), {{QString::fromLatin1(kRefundKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    LocalRefundWorld r;
    // The version and the selection are read before the child's file is adopted. After a committed
    // refund the file already holds the moved version, and the difference would come out as 0.
    const qint64 saleVersion = r.bill().version;
    const Json asked = r.unitAsked();
    r.f().world().adopt(killed.file);
    r.f().world().core->clock().advance(60000);  // past the floor the child's acts left
    const bool committed = QByteArray(point) == "committed";
    // Killed during preparation, the commit had not happened and all seven fields are 0. Killed
    // after it, all seven are 1. A mixture would mean a refund written in part.
    EXPECT_EQ(refundKillState(r, saleVersion),
              committed ? QStringLiteral("1|1|1|1|1|1|1") : QStringLiteral("0|0|0|0|0|0|0"));

    // The same key again: a new refund where none survived, else the stored one; once.
    LocalRefundAsk ask;
    if (!committed) {
      ask = LocalRefundWorld::askOf(r.quote(asked));
    } else {
      // The request the child sent; a replay is answered before any quote is compared.
      ask.fingerprint = QString(64, u'a');
      // The version from before the refund has to be sent, because it is part of the request.
      // Today's version would make it another request under the same key, which is refused.
      ask.version = saleVersion;
      ask.selections = r.w.unit();
      ask.meal = ask.selections.at(0).at("amount_minor").get<qint64>();
    }
    std::optional<POSBusinessRefund> once;
    ASSERT_EQ(r.refund(ask, &once), kRefundOk);
    std::optional<POSBusinessRefund> again;
    // The second call is a replay in both rounds, also where the first one has just made the
    // refund. The state below must therefore still show one of each.
    ASSERT_EQ(r.refund(ask, &again), kRefundOk);
    EXPECT_EQ(*again, *once);
    EXPECT_EQ(refundKillState(r, saleVersion), QStringLiteral("1|1|1|1|1|1|1"));
  }
}

}  // namespace
}  // namespace pos::test
