// Refunds of cash advances over a real file with the fiscal core double: an open order of two
// paellas and a water with one or two advances collected through the advance act. The quote and
// the refund prove the order's whole bill history first; the refund writes its credit note (none
// for a tip only), refund row, drawer movement, bill change, journal entry, delivery row and sync
// action together or nothing; a replay answers the stored refund; a refund killed with SIGKILL is
// whole or absent after restart.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/business/data/refund_act_rows.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// What repositoryOutcome yields when the call goes through; a thrown failure yields its type name
// and message instead, so one string comparison covers both success and the exact refusal.
const QString kAdvanceRefundOk = QStringLiteral("ok");
// The payment numbers, spelled as the world's constructor builds them: its prefix plus the number
// of the advance. A change here has to be made there too.
const QString kAdvanceOne = QStringLiteral("01JAQZ0000000000000000PAY1");
const QString kAdvanceTwo = QStringLiteral("01JAQZ0000000000000000PAY2");
// The key the credit note is stored under; an ask for a tip only drops it, see askOf.
const QString kAdvanceNote = QStringLiteral("01JAQZ0000000000000000CRN1");

// Both sides of a comparison go through the same canonical form, so two documents are compared as
// text and a mismatch prints readably.
std::string advanceRefundCanon(const Json& value) {
  return fiscalUtf8(fiscalCanonicalJson(value, 1 << 20));
}

// Prefixes the error type as repositoryOutcome reports it, so a case spells out the message alone
// and still fails if another type of error is thrown.
QString advanceRefundState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// One message answers many different broken conditions, so a case that expects it must break a
// single condition; otherwise the test could not show which check refused.
const QString kAdvanceRefundHistory =
    advanceRefundState("Advance refund requires its unconsumed complete bill history");
// Answers a malformed reason, before the core is called.
const QString kAdvanceRefundReason =
    advanceRefundState("Advance refund reason and correction identity required");
// Answers a session check that returns false, wherever in the quote or the refund it is asked.
const QString kAdvanceRefundMissing =
    advanceRefundState("Current original refund permission is missing");

// What a quote or refund is asked with; a case changes any member. Empty fingerprint, digest and
// version: the quote's.
struct AdvanceRefundAsk {
  // Three numbers identify a refund: its own number, the operation key a replay is recognised by,
  // and the credit note's key. Two refunds in one world need different values for them, as
  // secondAdvanceRefund gives.
  QString refundNo = QStringLiteral("R-1");
  QString key = QStringLiteral("op-advance-refund-1");
  // Present for a refund with a meal part, which issues a credit note; askOf resets it when the
  // quoted meal part is zero.
  std::optional<QString> fiscalKey = kAdvanceNote;
  QString reason = QStringLiteral("Guest changed the order");
  QString paymentNo = kAdvanceOne;
  QString shiftNo = QStringLiteral("S-1");
  QString fingerprint;
  std::optional<qint64> version;
  QString digest;
  // Amounts are in cents: 300 is EUR 3.00 of an advance of EUR 10.00, which leaves room for a
  // second refund on the same advance.
  qint64 meal = 300;
  qint64 tip = 0;
  QString origin;  // empty: the scope's
  // Empty stands for a session that stays current. Cases put a CountedCheck here to end the
  // session at a chosen question.
  std::function<bool()> isCurrent;
};

// An open order (EUR 29.00) on the open shift S-1 with `advances` advances of EUR 10.00, the
// first with `tip`; the grant registers the issuer's address and signs cash tips.
struct AdvanceRefundWorld {
  BusinessJournalFixture f;
  MutationOrder order;

  // The order of steps matters: the grant is shaped before the fixture exists, the shift is open
  // before the order, and the order exists before cash is collected on it. AdvanceRefundWorld(2,
  // 200) gives PAY1 with a tip of 200 and PAY2 without one, under the keys op-advance-1 and
  // op-advance-2.
  explicit AdvanceRefundWorld(int advances = 1, qint64 tip = 0)
      : f([](FiscalTestGrant& grant) {
          grant.issuerAddressSnapshot = advanceIssuerAddress();
          grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
        }) {
    f.openShift();
    order = f.createOrder();
    for (int n = 1; n <= advances; ++n) {
      JournalAdvance advance;
      advance.paymentNo = "01JAQZ0000000000000000PAY" + std::to_string(n);
      advance.fiscalKey = "01JAQZ0000000000000000ADV" + std::to_string(n);
      advance.key = "op-advance-" + std::to_string(n);
      // The tip goes to the first advance alone, so a test that refunds a tip has to refund PAY1.
      if (n == 1) advance.tipMinor = tip;
      f.collectCashPrepayment(order, advance);
    }
  }

  // An empty origin takes the scope's own, which is the pairing the act accepts; another origin is
  // how a case provokes the pairing refusal.
  OriginalBusinessOnlineScope online(const QString& origin = {}) {
    return OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                       origin.isEmpty() ? f.scope().serverOrigin() : origin, 11,
                                       22);
  }
  // Read from the database on each call, so a test that compares before and after must keep its
  // own copy from before the act. The row has to exist, as front() needs a non-empty result.
  POSBusinessBill bill() {
    return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  }
  // The content digest of the stored advance, which quote and refund must both be given unchanged.
  QString digest(const QString& paymentNo = kAdvanceOne) {
    return finalAdvanceDigest(f, paymentNo);
  }
  // Moves the core double's clock on, so that a refund falls later than the quote and the advance
  // before it.
  void step() { f.world().core->clock().advance(1000); }
  // Missing version and digest are filled from the database as it stands now, so an untouched ask
  // is a valid one. `through` runs the quote on another repository while these readings still come
  // from the world's own; the local frame stays alive until awaitTask has returned.
  OriginalCashPrepaymentRefundQuote quote(const AdvanceRefundAsk& ask = {},
                                          LocalBusinessRepository* through = nullptr) {
    LocalBusinessRepository frame = f.business();
    LocalBusinessRepository& acting = through ? *through : frame;
    std::function<bool()> current = ask.isCurrent ? ask.isCurrent : [] { return true; };
    return awaitTask(acting.cashPrepaymentRefunds().quoteCashPrepaymentRefund(
        f.scope(), ask.version.value_or(bill().version), current, ask.meal, online(ask.origin),
        ask.paymentNo, ask.shiftNo, ask.digest.isEmpty() ? digest(ask.paymentNo) : ask.digest,
        ask.tip));
  }
  QString quoteOutcome(const AdvanceRefundAsk& ask = {},
                       LocalBusinessRepository* through = nullptr) {
    // The same quote reduced to its outcome text, for cases that expect a refusal.
    return repositoryOutcome([&] { quote(ask, through); });
  }
  // The ask of a confirmed quote, its parts and identities.
  static AdvanceRefundAsk askOf(const OriginalCashPrepaymentRefundQuote& quote,
                                AdvanceRefundAsk ask = {}) {
    // Fingerprint, version and digest are filled only where the ask left them empty, so a case can
    // keep a stale one on purpose. Meal and tip are overwritten with the quoted parts, so a case
    // that wants other amounts must set them after this call.
    if (ask.fingerprint.isEmpty()) ask.fingerprint = quote.quoteFingerprint();
    if (!ask.version) ask.version = quote.expectedVersion();
    if (ask.digest.isEmpty()) ask.digest = quote.sourceContentSha256();
    ask.meal = quote.mealAmountMinor();
    ask.tip = quote.tipAmountMinor();
    // A refund without a meal part issues no credit note, so it must not carry a key for one.
    if (ask.meal == 0) ask.fiscalKey.reset();
    return ask;
  }
  // The refund act of `ask` on `acting`, inside `transaction` when one is given; an ask without
  // version or digest reads the stored ones first, so inside a transaction the ask carries both.
  QCoro::Task<POSBusinessRefund> refundAct(LocalBusinessRepository& acting,
                                           const AdvanceRefundAsk& ask,
                                           PosTransaction* transaction = nullptr) {
    // A plain function that hands back the act's task: the readings of bill and digest are
    // finished before the act begins. The caller keeps `acting` and the world alive until the task
    // is done.
    std::function<bool()> current = ask.isCurrent ? ask.isCurrent : [] { return true; };
    return acting.cashPrepaymentRefunds().refundCashPrepayment(
        f.scope(), ask.fingerprint, ask.version ? *ask.version : bill().version, ask.fiscalKey,
        current, ask.meal, online(ask.origin), ask.key, ask.paymentNo, ask.reason, ask.refundNo,
        ask.shiftNo, ask.digest.isEmpty() ? digest(ask.paymentNo) : ask.digest, ask.tip,
        transaction);
  }
  // `out` is filled only after the act has succeeded. On a refusal it stays empty, so a test has
  // to assert the outcome before it dereferences the refund.
  QString refund(const AdvanceRefundAsk& ask, std::optional<POSBusinessRefund>* out = nullptr,
                 LocalBusinessRepository* through = nullptr) {
    return repositoryOutcome([&] {
      LocalBusinessRepository frame = f.business();
      POSBusinessRefund written = awaitTask(refundAct(through ? *through : frame, ask));
      if (out) out->emplace(std::move(written));
    });
  }
  // The quote and the refund of `ask` in one go, the clock moved between them.
  QString quoteAndRefund(const AdvanceRefundAsk& ask = {},
                         std::optional<POSBusinessRefund>* out = nullptr) {
    // The confirmation carries what was quoted, so the bill and the advance must not change
    // between the two calls or the refund is refused.
    const OriginalCashPrepaymentRefundQuote quoted = quote(ask);
    step();
    return refund(askOf(quoted, ask), out);
  }
  // The refund's failure, after which no row differs; `untouched`: nor was any row written and
  // rolled back.
  QString refusedWith(const AdvanceRefundAsk& ask, bool untouched = false) {
    // By default only the rows are compared, because a late refusal may have written rows and
    // rolled them back. The stricter comparison of contents is for refusals that have to come
    // before the first write.
    const QString before = untouched ? f.contents() : f.world().rows();
    const QString outcome = refund(ask);
    EXPECT_EQ(untouched ? f.contents() : f.world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  // Confirms that the refunded cash was handed over. Without it the next quote ends in the pending
  // delivery error, whatever else the test meant to show.
  void deliver(const QString& key) { f.confirmCashDelivery(key); }
  // Calls of every operation so far; tests take the difference around an act to see how much of
  // the core it used.
  std::size_t coreCalls() { return f.world().core->calls().size(); }
  // Counts the plans alone, to tell a fresh plan or a repeated proof from the other calls.
  std::size_t plans() {
    return f.world().core->callsOf(FiscalCoreOp::planCashPrepaymentRefund).size();
  }
  qint64 count(const QString& table, const QString& where = QStringLiteral("1")) {
    return journalCount(f, table, where);
  }
  // The refund act's rows | bill version / refunded.
  QString written() {
    // Yields text such as 1|1|1|1|1|1|v/300: six counts from refundActRows, then the bill's
    // version v and its refunded amount. The fourth count is the credit note's and is 0 after a
    // refund of a tip only. One comparison so shows both missing rows and doubled ones.
    const POSBusinessBill b = bill();
    return refundActRows(f) + QStringLiteral("|%1/%2").arg(b.version).arg(b.refundedMinor);
  }
  // Goes through the record's verification instead of reading the column, so a record that does
  // not prove itself fails here and is not compared.
  Json snapshotOf(const QString& fiscalKey) {
    return readFiscalJson(
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), fiscalKey)).snapshotJson);
  }
  // Reads the verified snapshot, lets the case change it and writes it back in canonical form by
  // plain SQL, past the repository. The other columns of the record keep their values.
  void editSnapshot(const QString& fiscalKey, const TestFunction<void(Json&)>& edit) {
    Json snapshot = snapshotOf(fiscalKey);
    edit(snapshot);
    f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = ? WHERE "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(snapshot, 1 << 20), fiscalKey});
  }
};

// The second refund of the first advance: its own numbers.
AdvanceRefundAsk secondAdvanceRefund(qint64 meal = 200) {
  // Fresh refund number, operation key and credit note key keep this from being taken for a replay
  // of the first. The payment is still PAY1: 300 and then 200 make 500 of its 1000. A test that
  // means the second advance sets paymentNo itself.
  AdvanceRefundAsk ask;
  ask.refundNo = QStringLiteral("R-2");
  ask.key = QStringLiteral("op-advance-refund-2");
  ask.fiscalKey = QStringLiteral("01JAQZ0000000000000000CRN2");
  ask.meal = meal;
  return ask;
}

// ---- The quote ----

// Each refusal leaves every row as it was.
TEST(OriginalCashAdvanceRefund, TheQuoteNeedsTheOwnAdvanceOfAnUnconsumedCompleteBill) {
  // Each case starts from a fresh world and breaks one condition by a real act or by plain SQL;
  // the first case breaks none and proves that the untouched world can be quoted, without which
  // the refusals would show nothing.
  struct Case {
    const char* name;
    TestFunction<void(AdvanceRefundWorld&, AdvanceRefundAsk&)> arrange;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as collected", [](AdvanceRefundWorld&, AdvanceRefundAsk&) {}, kAdvanceRefundOk},
      // The one grant here is S001's: another employee's session stops at its authority.
      {"another employee's session",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         // Changed after the advance was collected, so the history stays S001's and only the
         // person asking differs.
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       advanceRefundState("Current fiscal employee or session changed")},
      {"an order picked up",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         // Pickup refers to the ready step by its key, so that one has to come first.
         w.f.ready(w.order, "op-ready-1");
         w.f.pickup(w.order, "op-pickup-1", "op-ready-1");
       },
       kAdvanceRefundHistory},
      {"an order no longer open",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         // Only the status changes; amounts, versions and history still agree, so the refusal
         // rests on the status alone.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET status = 'paid'"));
       },
       kAdvanceRefundHistory},
      {"a bill no longer open",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET status = 'paid'"));
       },
       kAdvanceRefundHistory},
      {"a refund row on the bill outside every advance's history",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         // The row names a payment P-X that no advance has, so looking up refunds advance by
         // advance would miss it. Its meal part is 0 and its tip 1, so the bill's refunded amount,
         // which counts meals, still adds up to 0: the row itself has to be noticed. The remaining
         // columns are copied from the stored advance.
         w.f.world().sql(
             QStringLiteral(
                 "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, "
                 "payment_no, "
                 "payment_operation_key, original_fiscal_operation_key, order_no, bill_no, "
                 "original_shift_no, shift_no, staff_no, currency, amount_minor, "
                 "meal_amount_minor, "
                 "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) "
                 "SELECT scope_key, 'R-X', 'op-none', 'P-X', 'op-none', fiscal_operation_key, "
                 "order_no, bill_no, shift_no, shift_no, staff_no, 'EUR', 1, 0, 1, 'x', '{}', ?, "
                 "occurred_at_millis FROM pos_business_payments LIMIT 1"),
             {QString(64, u'0')});
       },
       kAdvanceRefundHistory},
      {"a bill version other than the dialog's",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk& a) { a.version = w.bill().version + 1; },
       kAdvanceRefundHistory},
      {"a bill version one past its advances, revisions and refunds",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk& a) {
         // The ask is moved along with the bill, so both agree with each other. What no longer
         // fits is the version that follows from the bill's history.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = version + 1"));
         a.version = w.bill().version;
       },
       kAdvanceRefundHistory},
      {"a bill paid amount other than its advances'",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) {
         // The one advance paid 1000 to the bill, so 900 contradicts the sum of the advances.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 900"));
       },
       kAdvanceRefundHistory},
      {"a content digest other than the advance's",
       [](AdvanceRefundWorld&, AdvanceRefundAsk& a) { a.digest = QString(64, u'c'); },
       kAdvanceRefundHistory},
      {"an online origin of another server",
       [](AdvanceRefundWorld&, AdvanceRefundAsk& a) {
         a.origin = QStringLiteral("https://other.example");
       },
       advanceRefundState("Current advance refund pairing differs")},
      {"a closed executing shift",
       [](AdvanceRefundWorld& w, AdvanceRefundAsk&) { w.f.closeShift(); },
       advanceRefundState("Own local shift is missing or already closed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdvanceRefundWorld w;
    AdvanceRefundAsk ask;
    c.arrange(w, ask);
    // Taken after the case's own edits, so the comparison below concerns the quote alone.
    const QString before = w.f.contents();
    EXPECT_EQ(w.quoteOutcome(ask), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }

  // The session is asked again once the core has planned.
  AdvanceRefundWorld w;
  // Counts from 0 and lets one question pass: the first is answered yes and the second no. Two
  // questions and one more plan together show that the second is asked after planning, so a
  // session that ends meanwhile gets no quote.
  CountedCheck check{0, 1};
  AdvanceRefundAsk ask;
  ask.isCurrent = check.check();
  const std::size_t plans = w.plans();
  EXPECT_EQ(w.quoteOutcome(ask), kAdvanceRefundMissing);
  EXPECT_EQ(check.asks, 2);
  EXPECT_EQ(w.plans(), plans + 1);
}

// The refund asks for less than the advance's tip of 200, so the quoted parts can be told from the
// collected ones: 300 meal and 150 tip make 450.
TEST(OriginalCashAdvanceRefund, TheQuoteCarriesThePlansPartsAndAFingerprintOfItsIdentity) {
  AdvanceRefundWorld w(1, 200);
  AdvanceRefundAsk ask;
  ask.tip = 150;
  const OriginalCashPrepaymentRefundQuote quote = w.quote(ask);
  EXPECT_EQ(quote.paymentNo(), kAdvanceOne);
  EXPECT_EQ(quote.shiftNo(), QStringLiteral("S-1"));
  EXPECT_EQ(quote.expectedVersion(), w.bill().version);
  EXPECT_EQ(quote.sourceContentSha256(), w.digest());
  EXPECT_EQ(quote.mealAmountMinor(), 300);
  EXPECT_EQ(quote.tipAmountMinor(), 150);
  EXPECT_EQ(quote.amountMinor(), 450);
  EXPECT_TRUE(quote.requiresCorrection());
  // Rebuilt here from the public parts, so a change to what the fingerprint covers fails this
  // test. Because version, source and plan are in it, a quote confirmed after another refund no
  // longer matches.
  const Json expected{{"version", 1},
                      {"scope", fiscalUtf8(w.f.scope().scopeKey())},
                      {"payment_no", fiscalUtf8(kAdvanceOne)},
                      {"shift_no", "S-1"},
                      {"source_content_sha256", fiscalUtf8(w.digest())},
                      {"expected_version", w.bill().version},
                      {"source_fingerprint", fiscalUtf8(quote.projection().sourceFingerprint())},
                      {"plan", quote.projection().plan()}};
  EXPECT_EQ(quote.quoteFingerprint(), fiscalSnapshotFingerprint(expected, 98304));
}

// ---- The refund ----

TEST(OriginalCashAdvanceRefund, AMealRefundIssuesItsCreditNoteAndWritesEveryRowOnce) {
  // Meal 300 and tip 100 are deliberately different, so that each row below shows whether it
  // counts the meal, the tip or both.
  AdvanceRefundWorld w(1, 200);
  AdvanceRefundAsk ask;
  ask.tip = 100;
  const OriginalCashPrepaymentRefundQuote quote = w.quote(ask);
  // Kept from before the act: the journal must name this version, while the bill afterwards stands
  // one higher.
  const POSBusinessBill before = w.bill();
  w.step();
  std::optional<POSBusinessRefund> written;
  // Asserted, not expected, since the lines below dereference a refund that exists only on
  // success.
  ASSERT_EQ(w.refund(AdvanceRefundWorld::askOf(quote, ask), &written), kAdvanceRefundOk);

  EXPECT_EQ(written->refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(written->paymentNo, kAdvanceOne);
  EXPECT_EQ(written->paymentOperationKey, QStringLiteral("op-advance-1"));
  EXPECT_EQ(written->originalFiscalOperationKey, QStringLiteral("01JAQZ0000000000000000ADV1"));
  EXPECT_EQ(written->orderNo, QStringLiteral("O-1"));
  EXPECT_EQ(written->billNo, QStringLiteral("B-1"));
  EXPECT_EQ(written->amountMinor, 400);
  EXPECT_EQ(written->mealAmountMinor, 300);
  EXPECT_EQ(written->tipAmountMinor, 100);
  EXPECT_EQ(written->fiscalOperationKey, kAdvanceNote);
  EXPECT_EQ(written->staffNo, QStringLiteral("S001"));
  // The refund plans anew; equality with the quote's plan shows that what the guest was told is
  // what is stored.
  EXPECT_EQ(written->planJson, fiscalCanonicalJson(quote.projection().plan(), 98304));

  // The credit note: minus the meal part against the advance's F2, its basis copied.
  const Json plan = quote.projection().plan();
  const Json advance = w.snapshotOf(QStringLiteral("01JAQZ0000000000000000ADV1")).at("document");
  const Json note = w.snapshotOf(kAdvanceNote);
  // A reference into `note`, which therefore has to stay alive as long as `document` is read.
  const Json& document = note.at("document");
  EXPECT_EQ(document.at("document_type"), "credit_note");
  EXPECT_EQ(document.at("currency"), "EUR");
  // The tip of 100 does not appear in the document: the credit note takes back the meal's 300,
  // while the drawer below gives 400.
  EXPECT_EQ(document.at("total_minor"), -300);
  EXPECT_EQ(document.at("subtotal_minor"), -plan.at("taxable_amount_minor").get<qint64>());
  EXPECT_EQ(document.at("tax_minor"), -plan.at("tax_minor").get<qint64>());
  // Checked against the literal and against the plan, so neither the plan nor the note can change
  // the type unnoticed.
  EXPECT_EQ(document.at("provider_invoice_type_snapshot"), "R5");
  EXPECT_EQ(document.at("provider_invoice_type_snapshot"), plan.at("invoice_type"));
  EXPECT_EQ(document.at("rectification_reason_code"), "refund_or_price_change");
  EXPECT_EQ(document.at("rectification_method_snapshot"), "differences");
  EXPECT_EQ(document.at("original_document_type"), advance.at("document_type"));
  EXPECT_EQ(document.at("original_document_number_text"), advance.at("document_number_text"));
  EXPECT_EQ(document.at("original_issued_date_snapshot"), advance.at("issued_date_snapshot"));
  // The clock has moved since the advance, yet these values must be those of the advance: the note
  // corrects that operation and does not describe a new one.
  for (const char* copied :
       {"operation_at_snapshot", "operation_date_snapshot", "operation_timezone_snapshot",
        "operation_date_rule_version", "payment_basis_snapshot"}) {
    EXPECT_EQ(advanceRefundCanon(document.at(copied)), advanceRefundCanon(advance.at(copied)))
        << copied;
  }
  EXPECT_EQ(advanceRefundCanon(note.at("invoice_snapshot").at("lines")),
            advanceRefundCanon(plan.at("lines")));
  EXPECT_EQ(advanceRefundCanon(note.at("tax_summaries")),
            advanceRefundCanon(plan.at("tax_summaries")));
  const POSFiscalRecord record =
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), kAdvanceNote));
  // The way back from the record to the refund is the refund number, not its operation key.
  EXPECT_EQ(record.sourceFactReference, QStringLiteral("R-1"));

  // The journal's twenty facts, in their order.
  const Json facts =
      readFiscalJson(w.f.row(QStringLiteral("op-advance-refund-1")).payloadJson).at("facts");
  // Twelve of these are the request as asked; the other eight, from amount_minor on, are derived
  // from the stored advance, the bill and the plan. expected_version is the version the quote saw,
  // before the act moved it.
  Json expected{{"refund_no", "R-1"},
                {"payment_no", fiscalUtf8(kAdvanceOne)},
                {"shift_no", "S-1"},
                {"expected_version", before.version},
                {"meal_amount_minor", 300},
                {"tip_amount_minor", 100},
                {"fiscal_operation_key", fiscalUtf8(kAdvanceNote)},
                {"currency", "EUR"},
                {"source", "local_cash"},
                {"reason", "Guest changed the order"},
                {"refund_kind", "advance_payment"},
                {"source_content_sha256", fiscalUtf8(w.digest())},
                {"amount_minor", 400},
                {"payment_operation_key", "op-advance-1"},
                {"original_fiscal_operation_key", "01JAQZ0000000000000000ADV1"},
                {"order_no", "O-1"},
                {"bill_no", "B-1"},
                {"original_shift_no", "S-1"},
                {"plan", plan},
                {"prepayment_refund",
                 {{"version", 1},
                  {"source_fingerprint", fiscalUtf8(quote.projection().sourceFingerprint())}}}};
  EXPECT_EQ(advanceRefundCanon(facts), advanceRefundCanon(expected));
  EXPECT_EQ(facts.size(), 20u);

  // The drawer gives back meal + tip; the bill counts the meal and moves one version.
  const POSBusinessCashEvent event =
      w.f.rowsOf<POSBusinessCashEvent>(QStringLiteral("WHERE event_no = 'R-1'")).front();
  // Negative because cash leaves the drawer: 300 + 100. The bill's refunded amount stays at 300,
  // as the tip was not part of what the bill is owed.
  EXPECT_EQ(event.amountMinor, -400);
  EXPECT_EQ(event.eventType, QStringLiteral("refund.cash"));
  EXPECT_EQ(event.paymentNo, kAdvanceOne);
  EXPECT_EQ(w.bill().refundedMinor, 300);
  EXPECT_EQ(w.bill().version, before.version + 1);
  EXPECT_EQ(w.written(), QStringLiteral("1|1|1|1|1|1|%1/300").arg(before.version + 1));
  // Writing the refund does not claim that the guest has the cash: the delivery begins as not
  // started and is confirmed by a separate act.
  EXPECT_EQ(w.f.world().text(QStringLiteral(
                "SELECT state || '|' || revision FROM pos_cash_delivery_actions WHERE "
                "refund_operation_key = 'op-advance-refund-1'")),
            QStringLiteral("not_started|1"));
  // The queued action points at the refund by its operation key, the same key that finds the
  // journal entry.
  EXPECT_EQ(w.f.world().text(QStringLiteral(
                "SELECT entity_id FROM pos_local_queue_items WHERE entity_type = 'local_refund'")),
            QStringLiteral("op-advance-refund-1"));

  // The stored refund proves itself as an advance refund and as the employee's own refund.
  LocalBusinessRepository frame = w.f.business();
  // From the journal entry alone both ways of proving must arrive at the refund the act returned,
  // which is what a replay relies on.
  const POSBusinessOperation entry = w.f.row(QStringLiteral("op-advance-refund-1"));
  EXPECT_EQ(awaitTask(frame.localCashRefund().verifyOriginalCashPrepaymentRefund(w.f.scope(), entry,
                                                                                 nullptr)),
            *written);
  EXPECT_EQ(awaitTask(frame.localCashRefund().verifiedRefund(w.f.scope(), entry)), *written);
}

// Mirrors the meal refund with the parts reversed: meal 0 and the whole tip of 200.
TEST(OriginalCashAdvanceRefund, ATipOnlyRefundWritesNoRecordAndMovesOnlyTheVersion) {
  AdvanceRefundWorld w(1, 200);
  AdvanceRefundAsk ask;
  ask.meal = 0;
  ask.tip = 200;
  const OriginalCashPrepaymentRefundQuote quote = w.quote(ask);
  ASSERT_FALSE(quote.requiresCorrection());
  const POSBusinessBill before = w.bill();
  // Counted beforehand, because the advance already has records of its own.
  const qint64 records = w.count(QStringLiteral("pos_fiscal_records"));
  w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(w.refund(AdvanceRefundWorld::askOf(quote, ask), &written), kAdvanceRefundOk);
  EXPECT_FALSE(written->fiscalOperationKey);
  EXPECT_EQ(written->amountMinor, 200);
  EXPECT_EQ(w.count(QStringLiteral("pos_fiscal_records")), records);
  // The fourth count is 0 as no credit note exists, and the refunded amount is 0 as a tip is not
  // the bill's. The version still moves by one, so an older quote on this bill goes stale.
  EXPECT_EQ(w.written(), QStringLiteral("1|1|1|0|1|1|%1/0").arg(before.version + 1));
}

// The act's rows, entry and bill equal those of the journal fixture's writer of the same refund,
// a meal part and a tip only; the fixture forms its own credit note, which is not compared.
TEST(OriginalCashAdvanceRefund, WritesTheRowsTheFixturesRefundWriterWrites) {
  // Two worlds are built alike and refunded by different writers: first 300 meal with no tip, then
  // no meal with a tip of 200. Whole rows are compared, including times, so both worlds need equal
  // identities and equal clocks.
  for (const qint64 meal : {300, 0}) {
    SCOPED_TRACE(meal);
    AdvanceRefundWorld act(1, 200);
    AdvanceRefundWorld fixture(1, 200);
    AdvanceRefundAsk ask;
    ask.meal = meal;
    ask.tip = meal > 0 ? 0 : 200;
    ASSERT_EQ(act.quoteAndRefund(ask), kAdvanceRefundOk);
    // Only the amounts are set; the writer's defaults for refund number, key and reason have to
    // equal those of AdvanceRefundAsk, or the comparison below fails.
    JournalAdvanceRefund written;
    written.mealMinor = ask.meal;
    written.tipMinor = ask.tip;
    fixture.f.refundCashPrepayment(kAdvanceOne.toStdString(), written);

    const QString refunds = QStringLiteral("WHERE refund_no = 'R-1'");
    EXPECT_TRUE(act.f.rowsOf<POSBusinessRefund>(refunds) ==
                fixture.f.rowsOf<POSBusinessRefund>(refunds));
    const QString events = QStringLiteral("WHERE event_type = 'refund.cash'");
    EXPECT_TRUE(act.f.rowsOf<POSBusinessCashEvent>(events) ==
                fixture.f.rowsOf<POSBusinessCashEvent>(events));
    EXPECT_TRUE(act.bill() == fixture.bill());
    const POSBusinessOperation acted = act.f.row(QStringLiteral("op-advance-refund-1"));
    const POSBusinessOperation stored = fixture.f.row(QStringLiteral("op-advance-refund-1"));
    // The payload is compared as stored text, so the form of the JSON counts as well as its
    // values.
    EXPECT_EQ(acted.payloadJson, stored.payloadJson);
    EXPECT_EQ(acted.requestFingerprint, stored.requestFingerprint);
    EXPECT_EQ(acted.occurredAtMillis, stored.occurredAtMillis);
  }
}

// Every refund and advance of the order counts: the second advance's refund finds the first's.
TEST(OriginalCashAdvanceRefund, TheBillCountsTheRefundsOfEveryAdvanceOfTheOrder) {
  // The bill's version after both advances is the base that the two refunds are counted from.
  AdvanceRefundWorld w(2);
  const qint64 collected = w.bill().version;
  ASSERT_EQ(w.quoteAndRefund(), kAdvanceRefundOk);
  // Without the confirmed delivery the second quote would stop at the pending cash of the first.
  w.deliver(QStringLiteral("op-advance-refund-1"));
  AdvanceRefundAsk second = secondAdvanceRefund();
  second.paymentNo = kAdvanceTwo;
  ASSERT_EQ(w.quoteAndRefund(second), kAdvanceRefundOk);
  // Two refunds move the version by two, and 300 on the first advance plus 200 on the second make
  // 500 on the shared bill.
  EXPECT_EQ(w.written(), QStringLiteral("2|2|2|2|2|2|%1/500").arg(collected + 2));

  // A bill whose refunded amount is no longer the sum of its advances' refunds is refused.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 300"));
  // Delivered first, so that the refusal below comes from the bill's history and not from pending
  // cash.
  w.deliver(QStringLiteral("op-advance-refund-2"));
  AdvanceRefundAsk third = secondAdvanceRefund(100);
  third.refundNo = QStringLiteral("R-3");
  third.key = QStringLiteral("op-advance-refund-3");
  third.fiscalKey = QStringLiteral("01JAQZ0000000000000000CRN3");
  EXPECT_EQ(w.quoteOutcome(third), kAdvanceRefundHistory);
}

// ---- Staleness and replay ----

QCoro::Task<void> advanceRefundInside(AdvanceRefundWorld* w, AdvanceRefundAsk ask,
                                      PosTransaction transaction) {
  // Ask and transaction handle are taken by value, so they live in the coroutine's frame across
  // suspensions, as does this repository. The world is passed by pointer and has to outlive the
  // task.
  LocalBusinessRepository frame = w->f.business();
  auto refunding = w->refundAct(frame, ask, &transaction);
  co_await refunding;
}

// The bill changes through the act's own handle while the core plans the refund: a new version
// or another refund's amount written meanwhile each stop it at its compare-and-set.
TEST(OriginalCashAdvanceRefund, ABillChangedWhileTheRefundIsPlannedIsRefused) {
  for (const char* change : kBillPeerChanges) {
    SCOPED_TRACE(change);
    AdvanceRefundWorld w;
    // Quoted before the change is set up, so the planning call that triggers the change is the
    // refund's own. The ask also carries version and digest, which spares refundAct a reading
    // inside the open transaction.
    const AdvanceRefundAsk ask = AdvanceRefundWorld::askOf(w.quote());
    w.step();
    EXPECT_EQ(billChangedUnderAct(w.f.world(), FiscalCoreOp::planCashPrepaymentRefund, change,
                                  [&w, &ask](PosTransaction& transaction) {
                                    return advanceRefundInside(&w, ask, transaction);
                                  }),
              advanceRefundState("Advance refund bill changed concurrently"));
  }
}

// Goes through the life of one quote: used once, repeated, repeated with other facts, and used
// again under new numbers.
TEST(OriginalCashAdvanceRefund, ASecondRefundNeedsANewQuoteAndAReplayAnswersTheStoredOne) {
  AdvanceRefundWorld w;
  const OriginalCashPrepaymentRefundQuote first = w.quote();
  w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(w.refund(AdvanceRefundWorld::askOf(first), &written), kAdvanceRefundOk);
  const QString state = w.written();

  // The same key and request: the stored refund, proven again without the bill's history or a
  // new plan: exactly the core calls of proving the stored refund.
  LocalBusinessRepository frame = w.f.business();
  // Measures what it costs to prove the stored refund. The replay further down has to cost exactly
  // this, so an extra plan or a look at the history would show.
  const std::size_t proving = w.coreCalls();
  awaitTask(frame.localCashRefund().verifiedRefund(w.f.scope(),
                                                   w.f.row(QStringLiteral("op-advance-refund-1"))));
  const std::size_t proof = w.coreCalls() - proving;
  const std::size_t plans = w.plans();
  const QString before = w.f.contents();
  std::optional<POSBusinessRefund> replayed;
  const std::size_t replaying = w.coreCalls();
  EXPECT_EQ(w.refund(AdvanceRefundWorld::askOf(first), &replayed), kAdvanceRefundOk);
  EXPECT_EQ(w.coreCalls() - replaying, proof);
  EXPECT_EQ(w.plans(), plans + 1);  // the stored refund's own plan, once
  EXPECT_EQ(*replayed, *written);
  // The contents match, so the replay did not even write something and roll it back.
  EXPECT_EQ(w.f.contents(), before);
  EXPECT_EQ(w.written(), state);

  // The same key for another meal part.
  AdvanceRefundAsk other = AdvanceRefundWorld::askOf(first);
  // Set after askOf, which would have put the quoted 300 back. The key is known but the request
  // differs, so it is neither replayed nor refunded anew.
  other.meal = 200;
  EXPECT_EQ(w.refusedWith(other),
            advanceRefundState("Original local command belongs to different facts or employee"));

  // The first quote once more under new numbers, after the cash was handed over: against the bill
  // it saw, and against today's bill.
  w.deliver(QStringLiteral("op-advance-refund-1"));
  // New numbers but the first quote's fingerprint and version. The bill has moved on by one since,
  // so the version check refuses before the fingerprint is compared.
  AdvanceRefundAsk late = AdvanceRefundWorld::askOf(first, secondAdvanceRefund());
  late.meal = first.mealAmountMinor();
  EXPECT_EQ(w.refusedWith(late), kAdvanceRefundHistory);
  // With today's version that check passes, and the fingerprint, formed over the older version and
  // source, is what refuses.
  late.version = w.bill().version;
  EXPECT_EQ(w.refusedWith(late),
            advanceRefundState("Advance refund quote changed; confirm the current amount"));
  // A new quote refunds it.
  EXPECT_EQ(w.quoteAndRefund(secondAdvanceRefund()), kAdvanceRefundOk);
}

// The undelivered cash of a refund stops the next one, quote and refund alike.
TEST(OriginalCashAdvanceRefund, AnUndeliveredRefundStopsTheNext) {
  AdvanceRefundWorld w;
  ASSERT_EQ(w.quoteAndRefund(), kAdvanceRefundOk);
  // Spelled out in full because this failure has a type of its own and not the one
  // advanceRefundState puts in front.
  const QString pending = QStringLiteral(
      "OriginalCashDeliveryPending: Cash delivery needs reconciliation before another refund, "
      "closure or handover");
  // The second refund has its own numbers and would fit the advance, so the open delivery is the
  // one thing in its way.
  EXPECT_EQ(w.quoteOutcome(secondAdvanceRefund()), pending);
}

// ---- The reason ----

TEST(OriginalCashAdvanceRefund, TheReasonIsOneLineOfPrintableText) {
  // The cases differ from a good reason in length, padding or one control character, and each is
  // tried on the same quote, which stays usable because nothing is written.
  struct Case {
    const char* name;
    QString reason;
  };
  const QString e2 = QString(QChar(0x00E9));  // two UTF-8 bytes
  // The limit counts bytes, not characters: one a and 500 two-byte letters are 501 characters but
  // 1001 bytes. The last case is a control character outside ASCII, which a check of the ASCII
  // range alone would let through.
  const std::vector<Case> cases = {
      {"1001 UTF-8 bytes", QStringLiteral("a") + e2.repeated(500)},
      {"padded", QStringLiteral(" cold soup")},
      {"a line feed", QStringLiteral("cold\nsoup")},
      {"a tab", QStringLiteral("cold\tsoup")},
      {"a delete", QStringLiteral("cold\x7fsoup")},
      {"a next-line control", QStringLiteral("cold") + QChar(0x85) + QStringLiteral("soup")},
  };
  AdvanceRefundWorld w;
  const OriginalCashPrepaymentRefundQuote quote = w.quote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdvanceRefundAsk ask = AdvanceRefundWorld::askOf(quote);
    ask.reason = c.reason;
    // The count must stand still and the contents must match: the reason is judged before the core
    // is called and before a write is tried.
    const std::size_t calls = w.coreCalls();
    EXPECT_EQ(w.refusedWith(ask, true), kAdvanceRefundReason);
    EXPECT_EQ(w.coreCalls(), calls);
  }
  AdvanceRefundAsk edge = AdvanceRefundWorld::askOf(quote);
  // 500 letters of two bytes are exactly 1000, the longest reason that is accepted; it must also
  // come back unshortened.
  edge.reason = e2.repeated(500);
  ASSERT_EQ(textLength(edge.reason, OriginalTextUnit::utf8Bytes), 1000);
  w.step();
  std::optional<POSBusinessRefund> written;
  EXPECT_EQ(w.refund(edge, &written), kAdvanceRefundOk);
  EXPECT_EQ(written->reason, edge.reason);
}

// ---- The participant ----

TEST(OriginalCashAdvanceRefund, TheParticipantRefusesAChangedIssuerOrAnEarlyTime) {
  // A change made before the quote shows that the quote still succeeds and the refund refuses; one
  // made after it shows that a valid quote does not carry the refund past a later change.
  struct Case {
    const char* name;
    TestFunction<void(AdvanceRefundWorld&)> beforeQuote;
    TestFunction<void(AdvanceRefundWorld&)> afterQuote;
    QString expected;
  };
  const QString early = advanceRefundState("Advance refund precedes cash or execution shift");
  const std::vector<Case> cases = {
      {"the advance's issuer name no longer the grant's",
       [](AdvanceRefundWorld& w) {
         w.editSnapshot(QStringLiteral("01JAQZ0000000000000000ADV1"), [](Json& s) {
           s["document"]["issuer_legal_name_snapshot"] = "Otra Casa SL";
         });
       },
       {},
       advanceRefundState("Advance issuer changed; controlled correction required")},
      {"the authority's time before the shift's opening",
       {},
       [](AdvanceRefundWorld& w) {
         // The shift is moved instead of the clock: with its opening in the far future, the
         // present time counts as too early.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET opened_at_millis = ?"),
                         {qint64(4102444800000)});  // 2100
       },
       early},
      {"the authority's time before the advance",
       {},
       [](AdvanceRefundWorld& w) {
         const POSBusinessPayment advance =
             w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = ?"), {kAdvanceOne})
                 .front();
         // Half a second before the advance was collected, so the refund would precede the cash it
         // gives back.
         w.f.trustAt(advance.occurredAtMillis - 500);
       },
       early},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdvanceRefundWorld w;
    if (c.beforeQuote) c.beforeQuote(w);
    // Not wrapped in an outcome, so a refusal at this point would fail the test instead of passing
    // for the refund's.
    const OriginalCashPrepaymentRefundQuote quote = w.quote();
    w.step();
    if (c.afterQuote) c.afterQuote(w);
    EXPECT_EQ(w.refusedWith(AdvanceRefundWorld::askOf(quote)), c.expected);
  }
}

// The participant run directly inside a business transaction with the act's own source, bill
// and plan: facts of another payment, another request or another database stop it first.
TEST(OriginalCashAdvanceRefund, TheParticipantWritesOnlyItsOwnFactsOnItsOwnDatabase) {
  // Two advances, so that the facts of another payment in the first case name one that really
  // exists.
  AdvanceRefundWorld w(2);
  const OriginalCashPrepaymentRefundQuote quote = w.quote();
  const AdvanceRefundAsk ask = AdvanceRefundWorld::askOf(quote);
  const LocalFiscalScope scope = w.f.scope();
  // The twelve facts a caller asks with. The fingerprint below is formed over these alone; the
  // derived facts are added later, inside the transaction.
  const Json request{{"refund_no", "R-1"},
                     {"payment_no", fiscalUtf8(kAdvanceOne)},
                     {"shift_no", "S-1"},
                     {"expected_version", *ask.version},
                     {"meal_amount_minor", 300},
                     {"tip_amount_minor", 0},
                     {"fiscal_operation_key", fiscalUtf8(kAdvanceNote)},
                     {"currency", "EUR"},
                     {"source", "local_cash"},
                     {"reason", "Guest changed the order"},
                     {"refund_kind", "advance_payment"},
                     {"source_content_sha256", fiscalUtf8(ask.digest)}};
  const QString fingerprint =
      LocalBusinessFrame::fingerprint(scope, QStringLiteral("refund.cash"), request);
  QTemporaryDir folder;
  // A real second database in a temporary folder. The folder is declared first, so it is removed
  // after the database is gone.
  POSLocalDatabase other(PosQueryExecutor::file(folder.filePath(QStringLiteral("other.db"))));
  const QString exact = advanceRefundState("Exact original source/request and sole plan required");

  struct Case {
    const char* name;
    bool otherDatabase;
    TestFunction<void(Json& facts, Json& request, QString& fingerprint)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"facts of another payment", false,
       [](Json& facts, Json&, QString&) {
         // Only the derived keys move to the second advance; payment_no and the request still name
         // the first, so facts and source disagree.
         facts["payment_operation_key"] = "op-advance-2";
         facts["original_fiscal_operation_key"] = "01JAQZ0000000000000000ADV2";
       },
       exact},
      {"facts of another plan", false,
       [](Json& facts, Json&, QString&) { facts["plan"]["tax_minor"] = 1; }, exact},
      {"another request fingerprint", false,
       [](Json&, Json&, QString& print) { print = QString(64, u'0'); }, exact},
      {"a request of another tip", false,
       [&scope](Json& facts, Json& request, QString& print) {
         // Request, facts and fingerprint are changed together and agree with each other. The plan
         // was made for a tip of 0, and that is the remaining contradiction.
         request["tip_amount_minor"] = 5;
         facts["tip_amount_minor"] = 5;
         print = LocalBusinessFrame::fingerprint(scope, QStringLiteral("refund.cash"), request);
       },
       exact},
      {"another database",
       true,
       {},
       advanceRefundState("Advance refund requires its one SQLite transaction")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString before = w.f.world().rows();
    EXPECT_EQ(
        repositoryOutcome([&] {
          LocalBusinessRepository frame = w.f.business();
          std::function<QCoro::Task<QString>(PosTransaction&)> body =
              [&](PosTransaction& transaction) -> QCoro::Task<QString> {
            // The act's own order: the source is proven first, the bill is then proven against
            // that source, and both go to the participant on the same transaction.
            auto sourcing = frame.cashPrepaymentRefunds().cashPrepaymentRefundSource(
                scope, kAdvanceOne, &transaction);
            const OriginalCashPrepaymentRefundSource source = co_await sourcing;
            auto billing = frame.cashPrepaymentRefunds().cashPrepaymentRefundBill(
                scope, source, ask.digest, *ask.version, &transaction);
            const OriginalCashPrepaymentRefundBill bill = co_await billing;
            EXPECT_EQ(bill.refundedMealMinor, 0);
            const FiscalCashPrepaymentRefundProjection& projection = quote.projection();
            // Fresh copies for each case, so one case's edits do not reach the next.
            Json asked = request;
            Json facts = request;
            facts["amount_minor"] = 300;
            facts["payment_operation_key"] = "op-advance-1";
            facts["original_fiscal_operation_key"] = "01JAQZ0000000000000000ADV1";
            facts["order_no"] = "O-1";
            facts["bill_no"] = "B-1";
            facts["original_shift_no"] = "S-1";
            facts["plan"] = projection.plan();
            facts["prepayment_refund"] = Json{
                {"version", 1}, {"source_fingerprint", fiscalUtf8(projection.sourceFingerprint())}};
            QString print = fingerprint;
            if (c.edit) c.edit(facts, asked, print);
            LocalFiscalBusinessTransaction::FiscalCommitBody participant =
                [&](PosTransaction& joined, LocalBusinessAuthority& authority) {
                  // A guard that lets everything pass, so a refusal can come only from the
                  // participant's own comparison.
                  OriginalLocalCashRefund::OriginalCashRefundGuard guard =
                      [](PosTransaction&) -> QCoro::Task<void> { co_return; };
                  // For the last case the database argument is swapped while the transaction
                  // remains that of the world's database, so the two no longer belong together.
                  return frame.cashPrepaymentRefunds().saveOriginalCashPrepaymentRefundFact(
                      c.otherDatabase ? other : *w.f.world().database, joined, authority, bill,
                      facts, print, guard, QStringLiteral("op-advance-refund-1"), projection, asked,
                      scope, source);
                };
            // Supplies the authority for payment.refund and joins the transaction already open
            // here, so the participant's failure undoes the outer one as well.
            auto writing = w.f.fiscal().businessTransaction().withBusinessTransaction(
                scope, QSet<QString>{QStringLiteral("payment.refund")}, participant, &transaction);
            QString written = co_await writing;
            co_return written;
          };
          awaitTask(w.f.world().database->transaction(nullptr, std::move(body)));
        }),
        c.expected);
    EXPECT_EQ(w.f.world().rows(), before);
  }
}

// Every check of the session stops the refund, the last one after everything was written.
TEST(OriginalCashAdvanceRefund, AsksTheSessionAtTheStartInTheGuardInTheBodyAndAtTheEnd) {
  // A first run with ample passes counts the questions; each later run ends the session one
  // question further on. The number is taken from the act, so the loop reaches them all.
  AdvanceRefundWorld probe;
  const OriginalCashPrepaymentRefundQuote probed = probe.quote();
  CountedCheck all{0, 1000};
  AdvanceRefundAsk counted = AdvanceRefundWorld::askOf(probed);
  counted.isCurrent = all.check();
  probe.step();
  ASSERT_EQ(probe.refund(counted), kAdvanceRefundOk);
  // The start, the guard before the source (twice), the participant's own check, the guard
  // before the rows and after the entry (twice each), the end.
  const int asks = all.asks;
  // 1 + 2 + 1 + 2 + 2 + 1 = 9. A check added or removed in the act changes this sum and has to be
  // entered here.
  ASSERT_EQ(asks, 9);
  // With 0 passing the refund stops at the start; with 8 it stops at the last question, when the
  // rows are already written and have to be rolled back. The quote is made with the default
  // session and uses up none of the passes.
  for (int passing = 0; passing < asks; ++passing) {
    SCOPED_TRACE(passing);
    AdvanceRefundWorld w;
    const OriginalCashPrepaymentRefundQuote quote = w.quote();
    CountedCheck check{0, passing};
    AdvanceRefundAsk ask = AdvanceRefundWorld::askOf(quote);
    ask.isCurrent = check.check();
    w.step();
    EXPECT_EQ(w.refusedWith(ask), kAdvanceRefundMissing);
  }
}

// Without the native core the quote and the refund stop at the first core call they reach.
TEST(OriginalCashAdvanceRefund, ThisBuildsCoreStopsQuoteAndRefundBeforeAnyWrite) {
  // Quoted on the working core, so that the refund below is complete and stops for want of a core,
  // not for want of a quote.
  AdvanceRefundWorld w;
  const OriginalCashPrepaymentRefundQuote quote = w.quote();
  DesktopFiscalChannel desktop;
  auto repository = w.f.world().make(desktop.options());
  // Same database, different core: what the ask leaves open is still read through the world, and
  // just the act itself meets the desktop channel.
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString before = w.f.contents();
  const QString stop = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  EXPECT_EQ(w.quoteOutcome({}, &business), stop);
  EXPECT_EQ(w.refund(AdvanceRefundWorld::askOf(quote), nullptr, &business), stop);
  // The channel received nothing, so the stop comes before a request is sent.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.contents(), before);
}

// ---- A refund killed with SIGKILL ----

const char* const kAdvanceRefundKillPoint = "QUORVANE_ADVANCE_REFUND_KILL_POINT";

// The child: the refund stopped while the core holds the credit note's preparation inside the
// commit, or right after the commit.
TEST(OriginalCashAdvanceRefundKill, DISABLED_ChildRefundsUntilKilled) {
  // The DISABLED_ prefix keeps GoogleTest from running this in an ordinary run; the parent test
  // starts it by name and says through the environment where to stop.
  const QByteArray point = qgetenv(kAdvanceRefundKillPoint);
  ASSERT_TRUE(point == "preparing" || point == "committed");
  AdvanceRefundWorld w;
  const OriginalCashPrepaymentRefundQuote quote = w.quote();
  // The path of the open SQLite file, which the parent needs in order to continue on what the kill
  // left behind.
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  FiscalCoreDouble* core = w.f.world().core.get();
  if (point == "preparing") {
    // Scripted after the quote. The held answer leaves the refund waiting inside its open
    // transaction, so the kill meets it with nothing committed.
    core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [core, file] {
      // Looks every 5 ms whether the core is holding the call, and waits for the kill from there,
      // while the refund itself is still suspended.
      if (core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  w.step();
  // At the preparing point this does not return, as the process ends first; at the committed point
  // it returns with the transaction closed.
  ASSERT_EQ(w.refund(AdvanceRefundWorld::askOf(quote)), kAdvanceRefundOk);
  if (point == "committed") awaitFiscalKill(file);
  // Reached only if the kill did not come, so the child cannot end as if it had passed.
  FAIL() << "the refund passed its kill point";
}

TEST(OriginalCashAdvanceRefundKill, AKilledRefundIsWholeOrAbsentAndRefundsOnceAfter) {
  for (const char* point : {"preparing", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashAdvanceRefundKill.DISABLED_ChildRefundsUntilKilled"),
        folder.path(),
        {{QString::fromLatin1(kAdvanceRefundKillPoint), QString::fromLatin1(point)}});
    // An empty path means the child did not get to its kill point; its output then tells why.
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    // Built like the child's world, so its identities and its bill version before the refund are
    // the same; the version is read before the child's file takes the place of this world's own.
    AdvanceRefundWorld w;
    const qint64 collected = w.bill().version;
    w.f.world().adopt(killed.file);
    w.f.world().core->clock().advance(60000);  // past the floor the child's acts left
    const bool committed = QByteArray(point) == "committed";
    // Killed before the commit, the file shows no row of the refund and an unmoved bill; killed
    // after it, the full set. A mixture would mean that the rows were not written in one
    // transaction.
    EXPECT_EQ(w.written(), committed ? QStringLiteral("1|1|1|1|1|1|%1/300").arg(collected + 1)
                                     : QStringLiteral("0|0|0|0|0|0|%1/0").arg(collected));

    // The same key again: a new refund where none survived, else the stored one; once.
    AdvanceRefundAsk ask;
    if (committed) {
      // The request the child sent; a replay is answered before any quote is compared.
      ask.fingerprint = QString(64, u'a');
      // The version is part of the request the key is tied to, so it must be the one the child
      // sent. Today's, one higher, would make this a different request.
      ask.version = collected;
    } else {
      // Nothing survived, so the key is free and the refund needs a real quote on the adopted
      // file.
      ask = AdvanceRefundWorld::askOf(w.quote());
    }
    std::optional<POSBusinessRefund> once;
    ASSERT_EQ(w.refund(ask, &once), kAdvanceRefundOk);
    // The second call repeats the same ask: it has to return the same refund, and the counts below
    // must still show one of each row.
    std::optional<POSBusinessRefund> again;
    ASSERT_EQ(w.refund(ask, &again), kAdvanceRefundOk);
    EXPECT_EQ(*again, *once);
    EXPECT_EQ(w.written(), QStringLiteral("1|1|1|1|1|1|%1/300").arg(collected + 1));
  }
}

}  // namespace
}  // namespace pos::test
