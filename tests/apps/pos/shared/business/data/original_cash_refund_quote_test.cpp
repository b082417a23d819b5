// The quote of a local cash refund over a real file with the fiscal core double: the sale P-1 of
// the terminal's own acts, its earlier refunds as the refund act writes them with their cash
// deliveries, cancel records and replacements as their writers leave them, and the online
// command journals. The source is proven again on every quote, the core's quote ends in a
// fingerprint over the scope, payment, shift, bill version, source fingerprint and plan, and no
// quote writes anything.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/support/fiscal/fiscal_core_double_refunds.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Expected both when the session check fails before the core is asked and when it fails on the
// second check, after the core has answered.
const QString kQuoteMissing =
    QStringLiteral("PosStateError: Current original refund permission is missing");
// Expected when exactly one cancel record exists and its cancellation object agrees with the
// sale's invoice on number, issuer, issue date and issue instant. A disagreement in one of these,
// or a second record, gives kQuoteCancelHistory instead.
const QString kQuoteCancelled = QStringLiteral(
    "PosStateError: Original invoice is cancelled; recover its cancellation or use the "
    "applicable invoice correction workflow before a new refund");
const QString kQuoteCancelHistory =
    QStringLiteral("PosStateError: Original cancellation history requires recovery");
// Expected when a refund of the same payment has a delivery row that the cashier has not
// confirmed. Such a row for another payment does not lead to it.
const QString kQuotePending = QStringLiteral(
    "OriginalCashDeliveryPending: Cash delivery needs reconciliation before another refund, "
    "closure or handover");
// The ending of the key matters: cancel() fills the record's hash with the last character and
// takes the operation number from the last two. CN01 gives sixty-four 1s and op-cancel-01, CN02
// sixty-four 2s and op-cancel-02, so the two records stay distinct in one chain.
const QString kQuoteCancelRecord = QStringLiteral("01JAQZ0000000000000000CN01");
const QString kQuoteCancelRecord2 = QStringLiteral("01JAQZ0000000000000000CN02");

QString stateText(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// What a quote is asked with; every member may be changed by a case.
struct QuoteAsk {
  // Left empty, with tip at 0, this asks for nothing at all. The cases that test only the proof of
  // the source use that, and the quote still goes through when the source holds.
  Json selections = Json::array();
  qint64 tip = 0;
  qint64 expectedVersion = 0;  // 0: the bill's version as stored
  // Needed because expectedVersion already uses 0 for "as stored"; without this flag a case could
  // not send a real 0 and see it refused.
  bool zeroVersion = false;    // ask with 0 itself
  QString paymentNo = QStringLiteral("P-1");
  QString shiftNo = QStringLiteral("S-1");
  QString origin;  // empty: the scope's
  // Left empty, the session counts as current for the whole quote.
  std::function<bool()> isCurrent;
};

// Joins the refund world with the delivery writer and gives the cases three ways in: quote() for
// an outcome text, quoted() for a quote that must succeed, and source() for the proven source
// alone. The remaining methods arrange earlier refunds and cancel records, or read back what the
// core was asked.
struct QuoteWorld {
  CashRefundWorld w;
  // Built from the world inside w, so it must stay declared after w: members are initialised in
  // the order of their declaration.
  CashDeliveryRefunds deliveries{w.f.world()};

  // The tip here is the one paid with the sale, not the one to be refunded. With 300 the payment
  // carries 300 of tip, from which a case may then ask back 100.
  explicit QuoteWorld(qint64 tip = 0) : w(tip) {}

  BusinessJournalFixture& f() { return w.f; }
  // One unit of the widest line as the dialog selects it: key and quantity.
  Json unitAsked() {
    // The world's unit carries the amount that the refund writer needs. A quote takes key and
    // quantity alone and refuses a selection that still has its amount, so the amount is dropped
    // here.
    Json unit = w.unit();
    unit.at(0).erase("amount_minor");
    return unit;
  }
  qint64 billVersion() {
    // Read from the table on each call, so a case that changed the bill beforehand still asks with
    // the version now stored, or with one derived from it, such as billVersion() + 1.
    return f().rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front().version;
  }
  OriginalBusinessOnlineScope online(const QString& origin = {}) {
    // The second text, sixty-four b, is also the scope_key of the command row that the pending
    // online refund case inserts. The two have to stay equal for that row to belong to this scope.
    // An empty origin stands for the scope's own server origin.
    return OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                       origin.isEmpty() ? f().scope().serverOrigin() : origin, 11,
                                       22);
  }
  // The quote, or the failure, which must write nothing.
  QString quote(const QuoteAsk& ask, std::optional<OriginalCashRefundQuote>* out = nullptr) {
    // zeroVersion wins over expectedVersion, and the stored version is the fallback. With
    // expectedVersion 0 and zeroVersion false the bill's own version is sent; with zeroVersion
    // true a real 0 is sent, whatever expectedVersion holds.
    const qint64 version =
        ask.zeroVersion ? 0 : (ask.expectedVersion ? ask.expectedVersion : billVersion());
    // Everything that may refuse runs inside this lambda, the building of the online scope
    // included, so a bad origin is returned as an outcome text just like a refusal from the quote
    // itself.
    return w.refused([&] {
      LocalBusinessRepository frame = f().business();
      std::function<bool()> current = ask.isCurrent ? ask.isCurrent : [] { return true; };
      OriginalCashRefundQuote quoted = awaitTask(frame.localCashRefund().quoteCashRefund(
          f().scope(), version, current, online(ask.origin), ask.paymentNo, ask.selections,
          ask.shiftNo, ask.tip));
      // Reached only when the quote succeeded; after a refusal the caller's optional stays as it
      // was.
      if (out) out->emplace(std::move(quoted));
    });
  }
  OriginalCashRefundQuote quoted(const QuoteAsk& ask) {
    std::optional<OriginalCashRefundQuote> out;
    EXPECT_EQ(quote(ask, &out), kRefundOk);
    return *out;
  }
  // The refund the core was last asked to quote.
  Json lastQuoted() {
    // Needs at least one earlier quotation, since the last call is taken. The core's first
    // argument is a JSON text held in a string, so it is parsed once more before its refund member
    // can be read.
    const std::vector<FiscalCoreCall> calls =
        f().world().core->callsOf(FiscalCoreOp::quoteCashRefund);
    return readFiscalJson(QString::fromStdString(calls.back().arguments.at(0).get<std::string>()))
        .at("refund");
  }
  std::size_t quoteCalls() {
    // Counts all quotations this world's core has received so far. A case that arranges something
    // first must compare the count before and after its own quote.
    return f().world().core->callsOf(FiscalCoreOp::quoteCashRefund).size();
  }

  // ---- Earlier refunds ----

  OriginalCashDeliverySource deliverySource(const QString& key) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f().scope(), f().row(key));
  }
  // The delivery row the refund's transaction writes; with `confirmed` the cashier's hand-over.
  void deliver(const QString& key, bool confirmed = true) {
    // The delivery journal has a session check of its own, fixed to true here, so a case that lets
    // the quote's session lapse does not disturb the arranging of its refunds.
    OriginalCashDeliveryJournal journal(f().world().database, [] { return true; });
    // Times follow from the refund's journal entry: the hand-over starts one second after the
    // refund and is confirmed two seconds after it, which keeps the three steps in order whatever
    // the clock of the world says.
    const qint64 at = f().row(key).occurredAtMillis;
    deliveries.ensureNew(journal, deliverySource(key), "S001", at);
    // Stopping here leaves a delivery row that is still open. That is the state in which a further
    // quote for the same payment is refused as pending.
    if (!confirmed) return;
    // Starting and confirming name the same attempt, and the start has to come first. The source
    // is read from the journal row again for each step.
    awaitTask(
        journal.start(deliverySource(key), "S001", "pos-cash-delivery-attempt1", 1, at + 1000));
    awaitTask(
        journal.confirm(deliverySource(key), "S001", "pos-cash-delivery-attempt1", 2, at + 2000));
  }
  // A delivered one-unit refund of P-1; its journal key.
  QString earlierRefund(const std::string& number, qint64 tip = 0, bool lines = true) {
    w.step();
    // With lines false the refund selects no lines and gives back the tip alone:
    // earlierRefund("2", 100, false) refunds 100 of tip and no meal. Number "1" becomes refund
    // R-1.
    const JournalRefund refund = w.refund(number, lines ? w.unit() : Json::array(), tip);
    w.f.refundCash("P-1", refund);
    const QString key = QString::fromStdString(refund.key);
    // The refund must exist before its delivery, whose source is read from the refund's journal
    // row. Without a confirmed delivery the next quote of P-1 would stop as pending.
    deliver(key);
    return key;
  }

  // ---- Cancel records, as the cancellation's writer leaves them ----

  // A cancel record of the sale's invoice at the head of the chain, its identity columns those of
  // the invoice as the cancellation writes them and the installation's head moved to it; `edit`
  // changes its cancellation object.
  void cancel(const QString& operationKey, const TestFunction<void(Json&)>& edit = {}) {
    const POSFiscalRecord invoice = w.record(kReplacementSaleF2);
    // The head is the record with the highest sequence, not necessarily the invoice. On a second
    // call it is the cancel record of the first, so two cancellations form one chain.
    const POSFiscalRecord head =
        f().rowsOf<POSFiscalRecord>(QStringLiteral("ORDER BY record_sequence DESC LIMIT 1"))
            .front();
    const QString hash = QString(64, operationKey.back());
    const Json document = readFiscalJson(invoice.snapshotJson).at("document");
    // The document and issuer fields describe the invoice being cancelled; the previous_ fields
    // describe the record at the head of the chain, which may be a different one.
    Json cancellation{{"document_number_text", fiscalUtf8(invoice.invoiceNumber)},
                      {"document_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
                      {"document_issued_date_snapshot", fiscalUtf8(invoice.issuedDate)},
                      {"issuer_tax_identifier", document.at("issuer_tax_identifier_snapshot")},
                      {"issuer_legal_name", document.at("issuer_legal_name_snapshot")},
                      {"previous_document_number", fiscalUtf8(head.invoiceNumber)},
                      {"previous_issuer_tax_id", fiscalUtf8(f().scope().issuerTaxIdentifier())},
                      {"previous_document_issued_at", fiscalUtf8(head.invoiceIssuedAt)},
                      {"previous_document_issued_date_snapshot", fiscalUtf8(head.issuedDate)}};
    // The change is made before the object is turned into text, so it reaches only the stored
    // cancellation. The record's columns below still hold the invoice's true number, date and
    // instant, which lets a case show that matching columns alone are not enough.
    if (edit) edit(cancellation);
    insertSaleCancelRecord(
        f(), {invoice.installationNo, operationKey, f().scope().scopeKey(), head.recordSequence + 1,
              QStringLiteral("op-cancel-") + operationKey.right(2), invoice.invoiceNumber,
              invoice.issuedDate, invoice.invoiceIssuedAt,
              fiscalCanonicalJson(Json{{"cancellation", cancellation}}, 1 << 20), hash,
              head.recordHash});
    // Sequence and hash are moved together with the insert. Otherwise the installation would still
    // name the former head while the table already holds a later record.
    f().world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET last_record_sequence = ?, "
                                   "last_hash = ? WHERE installation_no = ?"),
                    {head.recordSequence + 1, hash, invoice.installationNo});
  }
  using Source = OriginalLocalCashRefund::OriginalCashRefundSource;
  using SourceStep =
      std::function<QCoro::Task<void>(LocalBusinessRepository&, PosTransaction&, Source)>;
  // The source of a refund of P-1 read inside a transaction of its own and handed to `then`, or
  // the failure; nothing may be written.
  QString source(std::optional<Source>* out = nullptr, const SourceStep& then = {}) {
    return w.refused([&] {
      LocalBusinessRepository frame = f().business();
      // Scope and version are read before the transaction opens and captured by value, so the body
      // works with fixed inputs. frame and then are captured by reference and stay alive because
      // awaitTask waits here for the transaction to end.
      const LocalFiscalScope scope = f().scope();
      const qint64 version = billVersion();
      std::function<QCoro::Task<void>(PosTransaction&)> body =
          [&frame, &then, out, scope, version](PosTransaction& t) -> QCoro::Task<void> {
        auto sourcing = frame.localCashRefund().cashRefundSource(t, scope, QStringLiteral("P-1"),
                                                                 QStringLiteral("S-1"), version);
        const Source read = co_await sourcing;
        // The caller's copy is taken before the next step runs. That step gets the source by value
        // and may change it, as the relation test does with the payment entry's key, without
        // touching what out holds.
        if (out) out->emplace(read);
        // The step is optional; without it the transaction ends right after the source was proven,
        // which is enough for the tests that look only at the source.
        if (then) {
          auto next = then(frame, t, read);
          co_await next;
        }
      };
      awaitTask(f().world().database->transaction(nullptr, std::move(body)));
    });
  }
};

// ---- The source ----

TEST(OriginalCashRefundQuote, QuotesTheProvenSourceWithTheCoreAndWritesNothing) {
  QuoteWorld q(300);
  // The price of one unit as the refund world states it, kept apart because the selections sent to
  // the quote carry no amount.
  const qint64 unitMinor = q.w.unit().at(0).at("amount_minor").get<qint64>();
  QuoteAsk ask;
  ask.selections = q.unitAsked();
  ask.tip = 100;
  const OriginalCashRefundQuote quote = q.quoted(ask);

  // The core is asked with the nine keys: the payment of meal + tip, the F2's snapshot, no
  // earlier refund, the selections and the tip.
  const POSFiscalRecord sale = q.w.record(kReplacementSaleF2);
  const Json snapshot = readFiscalJson(sale.snapshotJson);
  const POSBusinessPayment payment =
      q.f().rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = 'P-1'")).front();
  const Json asked = q.lastQuoted();
  // The stored payment amount is the meal without its tip, while the core gets the gross sum and
  // the tip within it: a stored 1000 would be sent as 1300 with 300 of tip. The 100 at the end is
  // the tip to give back and is independent of the 300.
  EXPECT_EQ(canon(asked), canon(Json{{"version", 1},
                                     {"currency", "EUR"},
                                     {"payment",
                                      {{"payment_no", "P-1"},
                                       {"currency", "EUR"},
                                       {"amount_minor", payment.amountMinor + 300},
                                       {"tip_amount_minor", 300}}},
                                     {"original_document", snapshot.at("document")},
                                     {"original_invoice", snapshot.at("invoice_snapshot")},
                                     {"original_tax_summaries", snapshot.at("tax_summaries")},
                                     {"previous", Json::array()},
                                     {"selections", ask.selections},
                                     {"tip_amount_minor", 100}}));

  EXPECT_EQ(quote.paymentNo(), QStringLiteral("P-1"));
  EXPECT_EQ(quote.shiftNo(), QStringLiteral("S-1"));
  EXPECT_EQ(quote.expectedVersion(), q.billVersion());
  EXPECT_FALSE(quote.replacementFiscalOperationKey());
  // The total is the unit plus the 100 of tip, while the meal part is the unit alone. A correction
  // is required because the meal part is above zero; a refund of the tip alone would not need one.
  EXPECT_EQ(quote.amountMinor(), unitMinor + 100);
  EXPECT_EQ(quote.mealAmountMinor(), unitMinor);
  EXPECT_EQ(quote.tipAmountMinor(), 100);
  EXPECT_TRUE(quote.requiresCorrection());
  EXPECT_EQ(canon(quote.quantitySelections()), canon(ask.selections));
  // The plan hands back the selected lines in two shapes. quantitySelections() must equal what was
  // asked, key and quantity; selections() adds the amount the core worked out for each line.
  Json withAmount = ask.selections;
  withAmount.at(0)["amount_minor"] = unitMinor;
  EXPECT_EQ(canon(quote.selections()), canon(withAmount));

  // The fingerprint of {version, scope, payment_no, shift_no, expected_version,
  // source_fingerprint, plan}, worked out here from its parts.
  const Json form{{"version", 1},
                  {"scope", fiscalUtf8(q.f().scope().scopeKey())},
                  {"payment_no", "P-1"},
                  {"shift_no", "S-1"},
                  {"expected_version", q.billVersion()},
                  {"source_fingerprint", fiscalUtf8(quote.sourceFingerprint())},
                  {"plan", quote.plan().values()}};
  // The digest covers the UTF-8 bytes of the canonical text, so spelling and key order count. A
  // change to the form, even an added key, changes every fingerprint, and this copy of the form
  // must then follow.
  const QByteArray text = fiscalCanonicalJson(form, 262144).toUtf8();
  EXPECT_EQ(
      quote.quoteFingerprint(),
      QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
  // Shows that the canonical text sorts its keys: version is listed first in the form above, yet
  // expected_version leads the text because e comes before p, s and v.
  EXPECT_TRUE(text.startsWith("{\"expected_version\":"));
}

// The Part's edge list: each case arranges the sale and its refunds and asks once.
TEST(OriginalCashRefundQuote, ProvesThePaymentItsEntryBillAndEveryEarlierRefund) {
  // arrange changes the stored state and ask changes the request; either may be empty. An empty
  // ask sends no lines and no tip, so the outcome then depends on the stored state alone.
  struct Case {
    const char* name;
    TestFunction<void(QuoteWorld&)> arrange;
    TestFunction<void(QuoteWorld&, QuoteAsk&)> ask;
    QString expected;
  };
  const auto unitAsk = [](QuoteWorld& q, QuoteAsk& a) { a.selections = q.unitAsked(); };
  // The returned callable keeps just the pointer to the statement, so it has to be given a string
  // literal, which lives as long as the program.
  const auto sql = [](const char* statement) {
    return [statement](QuoteWorld& q) { q.f().world().sql(QString::fromLatin1(statement)); };
  };
  // A second entry of the scope's cash journal with these facts.
  const auto cashEntry = [](Json facts) {
    // The operation number is fixed, so a case that needs a further entry appends it under a
    // number of its own, as the one with op-pay-other-2 does.
    return [facts](QuoteWorld& q) {
      q.f().append(JournalAppend("payment.cash", "op-pay-other", facts));
    };
  };
  // The cases run from bounds on the request to the bill, the shift, the refund ledger and the
  // cash entry. The tip 9007199254740992 is 2^53, one above the greatest amount accepted, and the
  // tip of 200 lies within the 300 the sale was paid with.
  const std::vector<Case> cases = {
      {"lines only, no tip", {}, unitAsk, kRefundOk},
      {"the tip only", {}, [](QuoteWorld&, QuoteAsk& a) { a.tip = 200; }, kRefundOk},
      {"an earlier refund of this employee, delivered", [](QuoteWorld& q) { q.earlierRefund("1"); },
       unitAsk, kRefundOk},
      {"expected version 0",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.zeroVersion = true; },
       stateText("Invalid bounded minor-unit amount")},
      {"a tip beyond 2^53 - 1",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.tip = 9007199254740992; },
       stateText("Invalid bounded minor-unit amount")},
      {"a negative tip",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.tip = -1; },
       stateText("Invalid bounded minor-unit amount")},
      {"a payment number that is no reference",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.paymentNo = QStringLiteral("P 1"); },
       stateText("Invalid local fiscal reference")},
      {"a shift number that is no reference",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.shiftNo = QString(); },
       stateText("Invalid local fiscal reference")},
      {"an unknown payment",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.paymentNo = QStringLiteral("P-9"); },
       stateText("Exact local business row required")},
      {"the bill's version moved",
       {},
       [](QuoteWorld& q, QuoteAsk& a) { a.expectedVersion = q.billVersion() + 1; },
       stateText("Original paid bill version or allocation differs")},
      {"the bill not paid in full",
       sql("UPDATE pos_business_bills SET paid_minor = paid_minor - 1"),
       {},
       stateText("Original paid bill version or allocation differs")},
      {"the order not paid",
       sql("UPDATE pos_business_orders SET status = 'open'"),
       {},
       stateText("Original paid bill version or allocation differs")},
      {"a closed executing shift",
       [](QuoteWorld& q) { q.f().closeShift(); },
       {},
       stateText("Own local shift is missing or already closed")},
      {"an unknown executing shift",
       {},
       [](QuoteWorld&, QuoteAsk& a) { a.shiftNo = QStringLiteral("S-9"); },
       stateText("Own local shift is missing or already closed")},
      {"a refunded amount without refunds",
       sql("UPDATE pos_business_bills SET refunded_minor = 1"),
       {},
       stateText("Original refund ledger and bill differ")},
      {"an earlier refund the bill does not count",
       [](QuoteWorld& q) {
         // The refund itself is valid and delivered; only the bill's count is set back afterwards.
         // The ledger then holds the meal amount of R-1 against 0 in the bill, and the two must
         // agree.
         q.earlierRefund("1");
         q.f().world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 0"));
       },
       {},
       stateText("Original refund ledger and bill differ")},
      {"an earlier refund's tip counted in the bill",
       [](QuoteWorld& q) {
         // The bill counts refunded meal money and leaves tips out. This refund is 100 of tip with
         // no lines, so the ledger's meal sum is 0 and a refunded_minor of 100 does not match it.
         q.earlierRefund("1", 100, false);
         q.f().world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 100"));
       },
       {},
       stateText("Original refund ledger and bill differ")},
      {"a second cash entry naming the payment",
       cashEntry(Json{{"payment_no", "P-1"}}),
       {},
       stateText("One proven original cash operation required")},
      // Entries that do not name the payment are not counted, whatever else they hold.
      {"cash entries naming it by number or not at all",
       [cashEntry](QuoteWorld& q) {
         // cashEntry(...) only builds the step, and the trailing (q) runs it at once. The payment
         // number is a JSON number here, which does not count as naming P-1, so the sale's own
         // cash entry remains the one that does.
         cashEntry(Json{{"payment_no", 1}})(q);
         q.f().append(JournalAppend("payment.cash", "op-pay-other-2", Json::object(),
                                    QString::fromLatin1(kJournalStaff)));
       },
       {},
       kRefundOk},
      {"the payment no longer its invoice's total",
       sql("UPDATE pos_business_payments SET amount_minor = amount_minor + 1"),
       {},
       stateText("Original cash and fiscal evidence is inconsistent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, since the statements damage stored rows and one case's damage
    // would decide the outcome of the next.
    QuoteWorld q(300);
    if (c.arrange) c.arrange(q);
    QuoteAsk ask;
    // Runs after arrange so that the request can be derived from the arranged state. A case that
    // sets no version gets the one stored at the moment of the quote.
    if (c.ask) c.ask(q, ask);
    EXPECT_EQ(q.quote(ask), c.expected);
  }
}

// An earlier refund is listed with its stored amounts and its plan's allocations as lines, and
// the quote is then made against what is left.
TEST(OriginalCashRefundQuote, ListsEarlierRefundsInJournalOrderAsTheCoreCountsThem) {
  QuoteWorld q(300);
  // The first refund takes one unit and 100 of tip, the second 100 of tip alone. Together they use
  // 200 of the 300 paid, and the quote below asks for one more unit and no tip.
  q.earlierRefund("1", 100);
  q.earlierRefund("2", 100, false);
  QuoteAsk ask;
  ask.selections = q.unitAsked();
  const OriginalCashRefundQuote quote = q.quoted(ask);
  EXPECT_GT(quote.mealAmountMinor(), 0);
  const Json previous = q.lastQuoted().at("previous");
  ASSERT_EQ(previous.size(), 2u);
  // Sorting by refund number gives the journal's order here because R-1 was written before R-2.
  // The comparison below relies on both lists having the same order.
  const std::vector<POSBusinessRefund> rows = q.f().rowsOf<POSBusinessRefund>(
      QStringLiteral("WHERE payment_no = 'P-1' ORDER BY refund_no"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const POSBusinessRefund& row = rows[i];
    EXPECT_EQ(canon(previous.at(i)),
              canon(Json{{"refund_no", fiscalUtf8(row.refundNo)},
                         {"amount_minor", row.amountMinor},
                         {"meal_amount_minor", row.mealAmountMinor},
                         {"tip_amount_minor", row.tipAmountMinor},
                         {"lines", readFiscalJson(row.planJson).at("allocations")}}));
  }
  // A refund of the tip alone still appears in the list, with an empty array for its lines rather
  // than without the key.
  EXPECT_EQ(previous.at(1).at("lines"), Json::array());
}

// The source itself: its earlier refunds must all be the current employee's.
TEST(OriginalCashRefundQuote, BuildsTheSourceOfOnlyTheEmployeesOwnRefunds) {
  QuoteWorld q;
  std::optional<QuoteWorld::Source> fresh;
  EXPECT_EQ(q.source(&fresh), kRefundOk);
  EXPECT_EQ(fresh->previous, Json::array());
  EXPECT_EQ(fresh->refundedMealMinor, 0);
  // The entry found for the payment is the sale's own cash operation; its key is what the
  // replacement proof later compares with the relation.
  EXPECT_EQ(fresh->paymentEntry.operationKey, kReplacementSaleCash);
  EXPECT_FALSE(fresh->authorizationNo.isEmpty());
  // Seven of the nine keys the core is asked with. The other two, selections and tip_amount_minor,
  // come from the request and are no part of the source.
  const Json core = fresh->coreSource();
  EXPECT_EQ(core.size(), 7u);
  EXPECT_EQ(core.at("previous"), Json::array());

  const QString key = q.earlierRefund("1");
  std::optional<QuoteWorld::Source> after;
  EXPECT_EQ(q.source(&after), kRefundOk);
  ASSERT_EQ(after->previous.size(), 1u);
  // With a single earlier refund the sum is that refund's meal amount, the figure the bill's
  // refunded_minor is held against.
  EXPECT_EQ(after->refundedMealMinor,
            q.f()
                .rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'"))
                .front()
                .mealAmountMinor);
  // Recorded by another employee: the refund proof's own staff check refuses it.
  q.f().world().sql(
      QStringLiteral(
          "UPDATE pos_business_operations SET staff_no = 'S002' WHERE operation_key = ?"),
      {key});
  // The refund was proven a moment ago and only the staff number of its journal entry has changed
  // since, so the refusal comes from that difference alone.
  EXPECT_EQ(q.source(), stateText("Own original cash refund required"));
}

// ---- Cancellations of the sale's invoice ----

TEST(OriginalCashRefundQuote, RefusesACancelledInvoiceAndAnyOtherCancelRecordOfIt) {
  struct Case {
    const char* name;
    TestFunction<void(QuoteWorld&)> arrange;
    QString expected;
  };
  // Builds a step that writes one cancel record under the first key. An empty edit leaves the
  // cancellation in full agreement with the invoice.
  const auto one = [](TestFunction<void(Json&)> edit) {
    return [edit](QuoteWorld& q) { q.cancel(kQuoteCancelRecord, edit); };
  };
  const std::vector<Case> cases = {
      {"one matching later cancellation", one({}), kQuoteCancelled},
      {"its instant spelt with an offset", one([](Json& c) {
         // Written with another offset, the text differs but the moment is the same, and the
         // record still counts as the invoice's cancellation. Instants are therefore compared as
         // moments, not as strings.
         c["document_issued_at"] = shiftedInstant(c.at("document_issued_at"), 2);
       }),
       kQuoteCancelled},
      {"another issue instant", one([](Json& c) {
         // The offset stays and the moment itself moves, so this record no longer describes the
         // invoice's issue and is treated as history to recover.
         c["document_issued_at"] = shiftedInstant(c.at("document_issued_at"), 0, 1);
       }),
       kQuoteCancelHistory},
      {"an issue instant that is no instant",
       one([](Json& c) { c["document_issued_at"] = "yesterday"; }), kQuoteCancelHistory},
      {"another issue date",
       one([](Json& c) { c["document_issued_date_snapshot"] = "2024-12-31"; }),
       kQuoteCancelHistory},
      {"another issuer", one([](Json& c) { c["issuer_tax_identifier"] = "B00000000"; }),
       kQuoteCancelHistory},
      {"another document number in its cancellation",
       one([](Json& c) { c["document_number_text"] = "SA/999"; }), kQuoteCancelHistory},
      {"no document number in its cancellation",
       one([](Json& c) { c.erase("document_number_text"); }), kQuoteCancelHistory},
      {"two cancel records",
       [](QuoteWorld& q) {
         // Each of these records alone would give the plain cancelled outcome. Two of them leave
         // no single cancellation to point to, so the quote asks for recovery instead.
         q.cancel(kQuoteCancelRecord);
         q.cancel(kQuoteCancelRecord2);
       },
       kQuoteCancelHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteWorld q;
    c.arrange(q);
    QuoteAsk ask;
    ask.selections = q.unitAsked();
    EXPECT_EQ(q.quote(ask), c.expected);
  }
}

// ---- After a replacement ----

TEST(OriginalCashRefundQuote, CarriesTheIssuedPositiveF3OfAReplacedSale) {
  QuoteWorld q;
  const POSFiscalRecord f3 = q.w.replace();
  QuoteAsk ask;
  ask.selections = q.unitAsked();
  // The replacement changes what the quote carries, not what the core is shown: the request still
  // holds the document of the original F2, as the last check of this test confirms.
  const OriginalCashRefundQuote quote = q.quoted(ask);
  ASSERT_TRUE(quote.replacementFiscalOperationKey());
  EXPECT_EQ(*quote.replacementFiscalOperationKey(), f3.operationKey);
  EXPECT_EQ(*quote.replacementFiscalOperationKey(), kRefundPairF3);
  // The replacement is not in the fingerprint's form: a quote of the same state without it would
  // differ only by its plan and source.
  EXPECT_EQ(q.lastQuoted().at("original_document"),
            readFiscalJson(q.w.record(kReplacementSaleF2).snapshotJson).at("document"));
}

// The replacement proof refuses a changed relation itself; the refund's own check holds the
// relation against the source it is handed, as the refund after a replacement hands its own.
TEST(OriginalCashRefundQuote, RefusesAReplacementRelationThatIsNotTheIssuedF3) {
  // Each statement breaks one link between the sale and its F3 after a proper replacement, and the
  // two expected texts tell which check noticed it.
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the relation names another cash entry",
       "UPDATE pos_fiscal_replacements SET original_cash_operation_key = 'op-pay-P-9'",
       stateText("Original invoice replacement relation changed")},
      {"the F3 record names another source fact",
       "UPDATE pos_fiscal_records SET source_fact_reference = 'replace-P-9' WHERE "
       "operation_key = '01JAQZ0000000000000000F301'",
       stateText("Original issued replacement changed fiscal facts")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteWorld q;
    q.w.replace();
    q.f().world().sql(QString::fromLatin1(c.statement));
    QuoteAsk ask;
    ask.selections = q.unitAsked();
    EXPECT_EQ(q.quote(ask), c.expected);
  }

  // A second world with an intact replacement. The stored rows stay correct here, so that just the
  // source handed to the check can be wrong.
  QuoteWorld q;
  q.w.replace();
  const LocalFiscalScope scope = q.f().scope();
  const auto proveWith = [&q, scope](const QString& entryKey) {
    // The step is a coroutine that reads its captures through the lambda object. That object is a
    // temporary of this call and lives until source() returns, by which time the transaction is
    // over.
    return q.source(nullptr,
                    [scope, entryKey](LocalBusinessRepository& frame, PosTransaction& t,
                                      QuoteWorld::Source source) -> QCoro::Task<void> {
                      // Changes the step's own copy and no stored row. The replacement proof would
                      // still accept the relation, so a refusal can come only from holding it
                      // against this source.
                      source.paymentEntry.operationKey = entryKey;
                      auto proving = frame.localCashRefund().actualCashRefundPositiveReplacement(
                          t, scope, source, kRefundPairF3);
                      const POSFiscalRecord record = co_await proving;
                      EXPECT_EQ(record.operationKey, kRefundPairF3);
                    });
  };
  // The true key goes through first. It shows that the refusal after it is due to the other key
  // and not to the way the step calls the check.
  EXPECT_EQ(proveWith(kReplacementSaleCash), kRefundOk);
  EXPECT_EQ(proveWith(QStringLiteral("op-pay-P-9")),
            stateText("Original cash refund requires its actual active positive F3"));
}

// ---- The guards ----

TEST(OriginalCashRefundQuote, AsksTheSessionBarrierAuthorityAndDeliveriesAroundTheCore) {
  struct Case {
    const char* name;
    TestFunction<void(QuoteWorld&)> arrange;
    // The counter is handed in so that a case can let the session lapse after a chosen number of
    // checks.
    TestFunction<void(QuoteWorld&, QuoteAsk&, int&)> ask;
    QString expected;
    std::size_t coreCalls;  // quotations asked
  };
  const std::vector<Case> cases = {
      {"the session not current at the start",
       {},
       [](QuoteWorld&, QuoteAsk& a, int&) { a.isCurrent = [] { return false; }; },
       kQuoteMissing,
       0},
      {"the session gone while the core was asked",
       {},
       [](QuoteWorld&, QuoteAsk& a, int& asked) { a.isCurrent = [&asked] { return ++asked < 2; }; },
       kQuoteMissing,
       1},
      {"an online origin other than the scope's",
       {},
       [](QuoteWorld&, QuoteAsk& a, int&) { a.origin = QStringLiteral("https://other.example"); },
       stateText("Current refund pairing differs"),
       0},
      {"an invalid online scope",
       {},
       [](QuoteWorld&, QuoteAsk& a, int&) { a.origin = QStringLiteral("ftp://pos"); },
       QStringLiteral("PosFormatError: Invalid original online command scope"),
       0},
      {"a pending online refund command",
       [](QuoteWorld& q) {
         // The row carries the same sixty-four b as the scope built by online(), which ties the
         // command to this quote. It blocks the quote before the core is asked.
         q.f().world().sql(
             QStringLiteral("INSERT INTO pos_refund_commands (command_key, scope_key, "
                            "active_slot, order_id, payment_id, shift_id, amount_minor, currency, "
                            "reason, action, created_at) VALUES ('k-1', ?, 'slot', 42, 88, 9, "
                            "1000, 'EUR', 'cold', 'create', 1700000000)"),
             {QString(64, QLatin1Char('b'))});
       },
       {},
       QStringLiteral("OriginalOnlineCommandPending: Original online refund requires recovery"),
       0},
      {"an undelivered refund of the payment",
       [](QuoteWorld& q) {
         // The refund is written by hand instead of through earlierRefund(), because that one also
         // confirms the delivery. The refund numbered 1 has the journal key kRefundKey.
         q.w.step();
         q.f().refundCash("P-1", q.w.refund("1", q.w.unit()));
         q.deliver(kRefundKey, false);
       },
       {},
       kQuotePending,
       0},
      {"an undelivered refund of another payment",
       [](QuoteWorld& q) {
         q.w.otherSale();
         q.w.step();
         // Created without lines, then given one unit of the other sale's invoice, since the
         // refund belongs to P-2 and has to select from that document. Its open delivery does not
         // hold up a quote of P-1.
         JournalRefund other = q.w.refund("1", Json::array(), 0);
         other.selections = replacementSaleUnit(q.f(), kRefundOtherSaleF2);
         q.f().refundCash("P-2", other);
         q.deliver(kRefundKey, false);
       },
       {},
       kRefundOk,
       1},
      {"the business head needing recovery",
       [](QuoteWorld& q) {
         q.f().world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET "
                            "business_head_verified = 0"));
       },
       {},
       stateText("Historical business journal requires controlled recovery"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteWorld q;
    if (c.arrange) c.arrange(q);
    // Taken after arrange, so that quotations asked while building the state are not counted as
    // those of the quote under test.
    const std::size_t before = q.quoteCalls();
    QuoteAsk ask;
    ask.selections = q.unitAsked();
    // Declared outside the quote so that the session check can refer to it while the quote runs.
    // In the lapsing case the first check makes it 1 and passes, the second makes it 2 and fails.
    // A further session check before the core would make that case end with no quotation at all.
    int asked = 0;
    if (c.ask) c.ask(q, ask, asked);
    EXPECT_EQ(q.quote(ask), c.expected);
    EXPECT_EQ(q.quoteCalls() - before, c.coreCalls);
  }
}

// Runs the quote over the same database with the desktop's fiscal channel in place of the double,
// so the sale is a valid one and only the core is lacking.
TEST(OriginalCashRefundQuote, ThisBuildsCoreStopsTheQuoteBeforeAnyQuotation) {
  QuoteWorld q;
  DesktopFiscalChannel desktop;
  auto repository = q.f().world().make(desktop.options());
  LocalBusinessRepository business(*repository, q.f().world().database);
  const Json selections = q.unitAsked();
  // Taken after the selections are ready and compared at the end, because this test does not go
  // through the helper that checks for writes.
  const QString before = q.f().contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.localCashRefund().quoteCashRefund(
                  q.f().scope(), q.billVersion(), [] { return true; }, q.online(),
                  QStringLiteral("P-1"), selections, QStringLiteral("S-1"), 0));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The refusal comes before a single message reaches the channel; it is not an answer the channel
  // gave.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(q.f().contents(), before);
}

// ---- The fingerprint ----

TEST(OriginalCashRefundQuote, FingerprintsOneStateAlikeAndAnotherShiftOtherwise) {
  QuoteWorld q(300);
  QuoteAsk ask;
  ask.selections = q.unitAsked();
  ask.tip = 50;
  const OriginalCashRefundQuote first = q.quoted(ask);
  // The same request over unchanged rows must give the same fingerprint; otherwise a quote could
  // not be recognised again when it is asked a second time.
  const OriginalCashRefundQuote again = q.quoted(ask);
  EXPECT_EQ(first.quoteFingerprint(), again.quoteFingerprint());
  EXPECT_EQ(first.quoteFingerprint().size(), 64);

  // S-1 is closed and S-2 opened because a quote needs an open shift of the employee; merely
  // naming another number would be refused.
  q.f().closeShift();
  q.f().openShift("S-2");
  ask.shiftNo = QStringLiteral("S-2");
  const OriginalCashRefundQuote shifted = q.quoted(ask);
  // The shift is part of the quote's form but not of the source, so the source fingerprint stays
  // equal while the quote's changes.
  EXPECT_EQ(shifted.sourceFingerprint(), first.sourceFingerprint());
  EXPECT_NE(shifted.quoteFingerprint(), first.quoteFingerprint());

  // Compared with the quote of S-2, not with the first one, so the tip going from 50 to 51 is the
  // one change in the request.
  ask.tip = 51;
  EXPECT_NE(q.quoted(ask).quoteFingerprint(), shifted.quoteFingerprint());
}

// These requests are refused for their shape, ahead of the core. No such request may reach it,
// hence the count of zero quotations at the end of each case.
TEST(OriginalCashRefundQuote, RefusesSelectionsTheQuoteSnapshotRejects) {
  struct Case {
    const char* name;
    TestFunction<Json(QuoteWorld&)> selections;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"201 selections",
       [](QuoteWorld&) {
         // The entries are well formed and their keys, line-0 to line-200, all differ. None of
         // them needs to be a real line of the sale, because the length of the list is refused
         // first.
         Json many = Json::array();
         for (int i = 0; i < 201; ++i) {
           many.push_back({{"line_key", "line-" + std::to_string(i)}, {"quantity", "1"}});
         }
         return many;
       },
       QStringLiteral("PosFormatError: Invalid native cash refund list")},
      {"a repeated line key",
       [](QuoteWorld& q) {
         // Both entries are good on their own; the fault lies in the key appearing twice. More
         // units of a line have to be asked through its quantity.
         Json twice = q.unitAsked();
         twice.push_back(twice.at(0));
         return twice;
       },
       QStringLiteral("PosFormatError: Invalid cash refund quote selection")},
      {"a fractional quantity",
       [](QuoteWorld& q) {
         // The quantity remains a string, as it must be, so the refusal concerns its value and not
         // its type.
         Json half = q.unitAsked();
         half.at(0)["quantity"] = "0.5";
         return half;
       },
       QStringLiteral("PosFormatError: Invalid cash refund quote selection")},
      {"a selection with its amount", [](QuoteWorld& q) { return q.w.unit(); },
       QStringLiteral("PosFormatError: Invalid native cash refund object")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteWorld q;
    QuoteAsk ask;
    ask.selections = c.selections(q);
    EXPECT_EQ(q.quote(ask), c.expected);
    EXPECT_EQ(q.quoteCalls(), 0u);
  }
}

// ---- The quote value ----

TEST(OriginalCashRefundQuote, DecodesItsPlanOnEveryGetterAndRefusesAMistypedOne) {
  // The figures agree with each other: 500 of meal and 50 of tip make 550. The allocation has a
  // tax_minor as well, so that the shortened forms can be seen to leave it out.
  const Json plan{
      {"amount_minor", 550},
      {"meal_amount_minor", 500},
      {"tip_amount_minor", 50},
      {"requires_correction", true},
      {"allocations",
       Json::array(
           {{{"line_key", "L1"}, {"quantity", "2"}, {"amount_minor", 500}, {"tax_minor", 45}}})}};
  // Wraps a plan as the core's answer and builds the quote from it. Building accepts the mistyped
  // plans below as well; a wrong member is noticed when its getter reads it.
  const auto quoteOf = [](const Json& p) {
    const Json answer{{"source_fingerprint", std::string(64, 'f')}, {"plan", p}};
    return OriginalCashRefundQuote(
        QString(64, QLatin1Char('d')), QStringLiteral("P-1"), QStringLiteral("S-1"), 3,
        FiscalCashRefundQuote::fromCore(fiscalCanonicalJson(answer)), std::nullopt);
  };
  const OriginalCashRefundQuote quote = quoteOf(plan);
  EXPECT_EQ(quote.amountMinor(), 550);
  EXPECT_EQ(quote.mealAmountMinor(), 500);
  EXPECT_EQ(quote.tipAmountMinor(), 50);
  EXPECT_TRUE(quote.requiresCorrection());
  // Each allocation is cut down to the keys its user needs: three with the amount here, two
  // without it below. The tax of 45 appears in neither.
  EXPECT_EQ(canon(quote.selections()),
            canon(Json::array({{{"line_key", "L1"}, {"quantity", "2"}, {"amount_minor", 500}}})));
  EXPECT_EQ(canon(quote.quantitySelections()),
            canon(Json::array({{{"line_key", "L1"}, {"quantity", "2"}}})));

  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    TestFunction<void(const OriginalCashRefundQuote&)> read;
  };
  // Covers both missing members and wrong types. Nothing is converted: the text "500" is no
  // amount, the number 1 is no flag and the number 2 is no quantity.
  const std::vector<Case> cases = {
      {"no amount", [](Json& p) { p.erase("amount_minor"); },
       [](const OriginalCashRefundQuote& v) { (void)v.amountMinor(); }},
      {"a text meal", [](Json& p) { p["meal_amount_minor"] = "500"; },
       [](const OriginalCashRefundQuote& v) { (void)v.mealAmountMinor(); }},
      {"no tip", [](Json& p) { p.erase("tip_amount_minor"); },
       [](const OriginalCashRefundQuote& v) { (void)v.tipAmountMinor(); }},
      {"a numeric correction flag", [](Json& p) { p["requires_correction"] = 1; },
       [](const OriginalCashRefundQuote& v) { (void)v.requiresCorrection(); }},
      {"no allocations", [](Json& p) { p.erase("allocations"); },
       [](const OriginalCashRefundQuote& v) { (void)v.selections(); }},
      {"a numeric quantity", [](Json& p) { p["allocations"][0]["quantity"] = 2; },
       [](const OriginalCashRefundQuote& v) { (void)v.quantitySelections(); }},
      {"a text allocation amount", [](Json& p) { p["allocations"][0]["amount_minor"] = "500"; },
       [](const OriginalCashRefundQuote& v) { (void)v.selections(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json edited = plan;
    c.edit(edited);
    // Built outside the checked call, so the expected failure can come only from the getter.
    const OriginalCashRefundQuote broken = quoteOf(edited);
    EXPECT_EQ(repositoryOutcome([&] { c.read(broken); }), QStringLiteral("PosTypeError: "));
  }
}

// The double's quotation holds what the refund relies on, for an F2 and an F1, and is a pure
// function of its request.
TEST(OriginalCashRefundQuote, TheCoreDoublesQuotationHoldsTheRelationsTheRefundReadsFrom) {
  QuoteWorld q(300);
  const Json unit = q.unitAsked();
  const Json source = readFiscalJson(q.w.record(kReplacementSaleF2).snapshotJson);
  struct Case {
    const char* name;
    bool complete;  // an F1
    Json selections;
    qint64 tip;
    // Empty when only the tip goes back, since no correcting invoice is then needed. Refunded
    // lines give R5 for an F2 and R1 for an F1.
    const char* invoiceType;
  };
  const std::vector<Case> cases = {
      {"lines of an F2", false, unit, 0, "R5"},
      {"lines and tip of an F2", false, unit, 120, "R5"},
      {"the tip of an F2", false, Json::array(), 120, ""},
      {"lines of an F1", true, unit, 0, "R1"},
      {"the tip of an F1", true, Json::array(), 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = source.at("document");
    // The F1 is the stored F2 document with its two type fields changed. Lines and totals stay the
    // same, so the differing correction type follows from those fields alone.
    if (c.complete) {
      document["document_type"] = "invoice";
      document["provider_invoice_type_snapshot"] = "F1";
    }
    const Json refund{{"version", 1},
                      {"currency", "EUR"},
                      {"payment",
                       {{"payment_no", "P-1"},
                        {"currency", "EUR"},
                        {"amount_minor", document.at("total_minor").get<qint64>() + 300},
                        {"tip_amount_minor", 300}}},
                      {"original_document", document},
                      {"original_invoice", source.at("invoice_snapshot")},
                      {"original_tax_summaries", source.at("tax_summaries")},
                      {"previous", Json::array()},
                      {"selections", c.selections},
                      {"tip_amount_minor", c.tip}};
    const FiscalCashRefundQuoteSnapshot snapshot(QStringLiteral("test"), refund);
    const QString answer = fiscalDoubleCashRefundQuote(snapshot);
    // Asked twice with one snapshot, the double must return the same text. The equal fingerprints
    // of repeated quotes depend on this.
    EXPECT_EQ(fiscalDoubleCashRefundQuote(snapshot), answer);
    const FiscalCashRefundQuote quoted = FiscalCashRefundQuote::fromCore(answer);
    const FiscalCashRefundPlan& plan = quoted.plan();
    EXPECT_EQ(plan.amountMinor(), plan.mealAmountMinor() + plan.tipAmountMinor());
    EXPECT_EQ(plan.tipAmountMinor(), c.tip);
    // Correction, meal amount and selections go together: lines selected mean a meal amount above
    // zero and a correction, while a tip alone means neither.
    EXPECT_EQ(plan.requiresCorrection(), plan.mealAmountMinor() > 0);
    EXPECT_EQ(plan.mealAmountMinor() > 0, !c.selections.empty());
    const Json values = plan.values();
    EXPECT_EQ(values.at("invoice_type"), c.invoiceType);
    for (const char* key : {"payment_no", "lines", "taxable_amount_minor", "tax_minor",
                            "tax_summaries", "allocations"}) {
      EXPECT_TRUE(values.contains(key)) << key;
    }
    for (const Json& allocation : plan.allocations()) {
      // These are the types that the quote's getters insist on. A numeric quantity or an amount
      // given as text would make selections() fail with a type error.
      EXPECT_TRUE(allocation.at("line_key").is_string());
      EXPECT_TRUE(allocation.at("quantity").is_string());
      EXPECT_TRUE(allocation.at("amount_minor").is_number_integer());
    }
    EXPECT_EQ(quoted.sourceFingerprint().size(), 64);
  }
}

}  // namespace
}  // namespace pos::test
