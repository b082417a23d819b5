// Cash advances and their refunds over a real file with the fiscal core double: the advance
// request's rules, the ordered history of an order's advances rebuilt by the core, one stored
// advance proven as a cash source, and the refunds of an advance with their credit notes, each
// planned again with every earlier refund.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The text repositoryOutcome gives for a callback that throws nothing. Accepted and refused cases
// can then share one expected column, where a refusal reads as the error type, a colon and its
// message.
const QString kAdvanceOk = QStringLiteral("ok");

// The number n goes into the payment number, the fiscal key and the operation key, so a test can
// name a stored advance by its number alone. Keep n to one digit: a ULID has 26 characters and the
// two prefixes already fill 25 of them, so 10 would make both identifiers too long for the request
// check.
JournalAdvance advanceNumbered(int n, qint64 amountMinor = 1000) {
  JournalAdvance advance;
  advance.paymentNo = "01JAQZ0000000000000000PAY" + std::to_string(n);
  advance.fiscalKey = "01JAQZ0000000000000000ADV" + std::to_string(n);
  advance.key = "op-advance-" + std::to_string(n);
  advance.amountMinor = amountMinor;
  return advance;
}

// One open shift and one order on which the tests collect advances. The readers are held by shared
// pointer and passed to the repositories made in frame(), so a test can set or change a hook after
// a repository exists. The order is kept because collecting, reducing and reading the history all
// start from it.
struct AdvanceWorld {
  BusinessJournalFixture f;
  MutationOrder order;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();

  // The grant registers the issuer's address, which an advance invoice and its refunds carry.
  explicit AdvanceWorld(const TestFunction<void(FiscalTestGrant&)>& grant = {})
      : f([&grant](FiscalTestGrant& facts) {
          // Set before the test's own callback runs, so a test can still replace the address or
          // any other fact of the grant.
          facts.issuerAddressSnapshot = advanceIssuerAddress();
          if (grant) grant(facts);
        }) {
    // The shift comes first and the order second; the advances collected later name both in their
    // facts.
    f.openShift();
    order = f.createOrder();
  }

  // Collects advance n on the world's order and returns the stored payment, which the tests later
  // compare with what the readers rebuild. The change callback runs after the numbered defaults
  // are filled in, so it can override them, for example with a tip, a tender or a recipient.
  POSBusinessPayment collect(int n, qint64 amountMinor = 1000,
                             const TestFunction<void(JournalAdvance&)>& change = {}) {
    JournalAdvance advance = advanceNumbered(n, amountMinor);
    if (change) change(advance);
    return f.collectCashPrepayment(order, advance);
  }
  LocalBusinessRepository frame() { return f.business(readers); }
  // Proves advance n as a cash source, starting from nothing but its operation key. A refusal
  // leaves as an exception, so tests that expect one wrap this call in repositoryOutcome.
  POSBusinessPayment verify(int n) {
    LocalBusinessRepository business = frame();
    return awaitTask(business.cashSourceVerification().verifyOriginalCashSource(
        f.scope(), QStringLiteral("op-advance-") + QString::number(n)));
  }
  // Runs the three reads in the order their results depend on each other: the order's content from
  // its creation operation, the advance source derived from that content, then the history checked
  // against both. The bound is an operation sequence and is inclusive; without it the whole
  // history of the order is read.
  OriginalCashPrepaymentHistory history(std::optional<qint64> through = std::nullopt) {
    LocalBusinessRepository business = frame();
    const FiscalOriginalOrderContent content =
        awaitTask(business.orderMutations().readOriginalOrderContent(f.scope(), createKey()));
    const FiscalOriginalOrderPrepaymentSource source =
        awaitTask(business.cashPrepayments().cashPrepaymentOrderSource(f.scope(), content));
    return awaitTask(
        business.cashPrepayments().cashPrepaymentHistory(f.scope(), content, source, through));
  }
  // Drops the rebuilt history and keeps the outcome text, for tests in which the refusal is what
  // matters.
  QString historyOutcome(std::optional<qint64> through = std::nullopt) {
    return repositoryOutcome([&] { history(through); });
  }
  QString createKey() const { return QString::fromStdString(order.createKey); }
  qint64 sequenceOf(const QString& key) { return f.row(key).operationSequence; }
  // Writes the facts of a stored operation again with their request fingerprint in body, row and
  // payment, so that only the edited rule can refuse them.
  void editFacts(const QString& key, const TestFunction<void(Json&)>& edit) {
    // The row is read before anything is written, so the edit starts from the facts as they are
    // stored now and repeated edits of one operation build on each other.
    const POSBusinessOperation row = f.row(key);
    Json body = readFiscalJson(row.payloadJson);
    edit(body["facts"]);
    // Facts the request refuses keep their fingerprint: the request check decides first.
    QString fingerprint = row.requestFingerprint;
    // The fingerprint is computed from the edited facts, so an accepted edit gets past the
    // fingerprint comparison and meets the rule under test. If the request check throws, as it
    // does for a final consumption, the old fingerprint stays and the history read refuses the
    // facts with that same request error.
    try {
      fingerprint = LocalBusinessFrame::fingerprint(
          f.scope(), QStringLiteral("payment.cash"),
          OriginalCashPrepayments::cashPrepaymentRequest(body.at("facts")));
    } catch (const PosStateError&) {
    }
    // The same fingerprint has to go into the body, the operation row and the payment row. If one
    // of them kept the old value, a mismatch between them could be reported in place of the rule
    // the case is about.
    body["request_fingerprint"] = fiscalUtf8(fingerprint);
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ?, "
                                 "request_fingerprint = ? WHERE operation_key = ?"),
                  {fiscalCanonicalJson(body, 1 << 20), fingerprint, key});
    // The payment row is looked up by the number in the edited facts. An edit that changed
    // payment_no would therefore match no row here and leave the payment with its old fingerprint.
    f.world().sql(QStringLiteral("UPDATE pos_business_payments SET request_fingerprint = ? WHERE "
                                 "payment_no = ?"),
                  {fingerprint, fiscalText(body.at("facts").at("payment_no").get<std::string>())});
  }
};

// The request of the advance of 1000 with a tip of 200, tendered 1500 and 300 change.
Json advanceRequestFacts() {
  // A request of 16 keys that passes as it stands, so a case needs to break one thing only. The
  // cash balances as 1500 tendered less 300 change = 1200, which is the amount of 1000 plus the
  // tip of 200.
  return Json{{"payment_no", "01JAQZ0000000000000000PAY1"},
              {"fiscal_operation_key", "01JAQZ0000000000000000ADV1"},
              {"source_order_operation_key", "op-create-O-1"},
              {"source_content_sha256", std::string(64, 'a')},
              {"order_no", "O-1"},
              {"bill_no", "B-1"},
              {"shift_no", "S-1"},
              {"expected_version", 1},
              {"expected_bill_version", 1},
              {"amount_minor", 1000},
              {"tip_minor", 200},
              {"tendered_minor", 1500},
              {"change_minor", 300},
              {"currency", "EUR"},
              {"source", "local_cash"},
              {"collection_kind", "advance_payment"}};
}

// The expected texts are part of the rules: they show which check speaks for a given fault. A
// missing key and an extra key get the same refusal because the set of keys is closed, while a
// wrong value in a known key is named by the check of that value.
TEST(OriginalCashPrepayment, RequestRulesDecideInTheirOrder) {
  const QString balance =
      QStringLiteral("PosStateError: Advance amount, tip, tender and change do not balance");
  const QString identity =
      QStringLiteral("PosStateError: Original advance identity, source and currency required");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // The second case keeps all amounts valid by themselves and breaks just their sum: 1500 less 200
  // change is 1300, not 1200. Setting the fiscal key equal to the payment number leaves a
  // well-formed ULID, so that case is refused for the two identities being alike and not for their
  // form.
  const std::vector<Case> cases = {
      {"1000 + 200 tip, 1500 tendered, 300 change", [](Json&) {}, kAdvanceOk},
      {"200 change", [](Json& f) { f["change_minor"] = 200; }, balance},
      {"a payment number that is no ULID", [](Json& f) { f["payment_no"] = "P-1"; }, identity},
      {"payment and fiscal key alike",
       [](Json& f) { f["fiscal_operation_key"] = f.at("payment_no"); }, identity},
      {"a final consumption", [](Json& f) { f["collection_kind"] = "final_consumption"; },
       identity},
      {"another currency", [](Json& f) { f["currency"] = "USD"; }, identity},
      {"a missing key", [](Json& f) { f.erase("tip_minor"); },
       QStringLiteral("PosStateError: Finite original cash advance request required")},
      {"an extra key", [](Json& f) { f["note"] = "x"; },
       QStringLiteral("PosStateError: Finite original cash advance request required")},
      {"a reference of no text", [](Json& f) { f["bill_no"] = 7; },
       QStringLiteral("PosStateError: Original advance reference required")},
      {"a malformed reference", [](Json& f) { f["shift_no"] = "S 1"; },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"no amount", [](Json& f) { f["amount_minor"] = 0; },
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the edits do not add up and a refusal belongs to the one edit
    // made.
    Json facts = advanceRequestFacts();
    c.edit(facts);
    EXPECT_EQ(repositoryOutcome([&] { OriginalCashPrepayments::cashPrepaymentRequest(facts); }),
              c.expected)
        << c.name;
  }
  // The prepayment block and the recipient are not request keys; the recipient is kept in its
  // stored form.
  Json facts = advanceRequestFacts();
  // Both keys are added to the 16 of the plain request, but only one of them may survive. An empty
  // block is enough here, since the request leaves it out without judging its content.
  facts["prepayment"] = Json::object();
  facts["invoice_recipient"] = advanceRecipient().fields();
  const Json request = OriginalCashPrepayments::cashPrepaymentRequest(facts);
  // 16 request keys plus the recipient make 17. A count of 18 would mean that the prepayment block
  // had slipped into the request and so into its fingerprint.
  EXPECT_EQ(request.size(), 17u);
  EXPECT_FALSE(request.contains("prepayment"));
  // The request keeps its own key order. Sorted by name it would begin with amount_minor, so this
  // catches a change to a sorting JSON type, which would alter text built from the request.
  EXPECT_EQ(request.begin().key(), "payment_no");
}

// Three advances of one order differ in amount and in whether they carry a recipient, so a swapped
// or repeated entry in the rebuilt history shows up in the comparisons below.
TEST(OriginalCashPrepayment, HistoryRebuildsEveryAdvanceInJournalOrder) {
  AdvanceWorld w;
  // An order without advances has an empty history.
  EXPECT_TRUE(w.history().payments.empty());
  const POSBusinessPayment first = w.collect(1, 1000);
  const POSBusinessPayment second =
      w.collect(2, 500, [](JournalAdvance& a) { a.recipient = advanceRecipient(); });
  const POSBusinessPayment third = w.collect(3, 300);

  // The third advance (k = 2) was taken at the bill version revision + 2, after the first two.
  const Json facts =
      readFiscalJson(w.f.row(QStringLiteral("op-advance-3")).payloadJson).at("facts");
  // Each advance already taken raises the bill version by one while the order's version stays.
  // With k counted from 0, advance k expects version + k on the bill, which is + 2 for the third.
  EXPECT_EQ(facts.at("expected_bill_version").get<qint64>(),
            facts.at("expected_version").get<qint64>() + 2);
  // The earlier invoices are listed by fiscal key in the order they were taken. The history read
  // compares this list as well, so the order of the entries matters and not just their presence.
  EXPECT_EQ(facts.at("prepayment").at("prior_fiscal_operation_keys"),
            Json::array({"01JAQZ0000000000000000ADV1", "01JAQZ0000000000000000ADV2"}));

  const OriginalCashPrepaymentHistory history = w.history();
  ASSERT_EQ(history.payments.size(), 3u);
  // The payments are compared as whole values with what collecting returned, which covers amounts,
  // identities and fingerprints at once.
  EXPECT_EQ(history.payments.at(0), first);
  EXPECT_EQ(history.payments.at(1), second);
  EXPECT_EQ(history.payments.at(2), third);
  ASSERT_EQ(history.priorInvoices.size(), 3u);
  EXPECT_EQ(history.priorInvoices.at(0).documentNo(), QStringLiteral("01JAQZ0000000000000000ADV1"));
  // The invoice type follows the recipient: the first and third advance have none and give F2, the
  // second names one and gives F1.
  EXPECT_EQ(history.priorInvoices.at(0).invoiceType(), QStringLiteral("F2"));
  EXPECT_EQ(history.priorInvoices.at(1).invoiceType(), QStringLiteral("F1"));
  EXPECT_EQ(history.priorInvoices.at(2).invoiceType(), QStringLiteral("F2"));

  // Each stored advance is a cash source proven in its history.
  EXPECT_EQ(w.verify(1), first);
  EXPECT_EQ(w.verify(2), second);
  EXPECT_EQ(w.verify(3), third);

  // A row handed in that is no longer the stored one.
  POSBusinessOperation changed = w.f.row(QStringLiteral("op-advance-1"));
  // Still a value of fingerprint length, but not the stored one. Only the copy in memory is
  // changed, so the refusal has to come from comparing the row handed in with the row in the
  // database.
  changed.requestFingerprint = QString(64, u'0');
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository business = w.frame();
              awaitTask(business.cashPrepayments().verifyOriginalCashPrepayment(w.f.scope(),
                                                                                changed, nullptr));
            }),
            QStringLiteral("PosStateError: Original cash advance operation changed"));

  // Through the second advance the third is neither read nor checked, nor is any stored payment.
  const qint64 through = w.sequenceOf(QStringLiteral("op-advance-2"));
  // The drawer movement of an advance carries the payment's number as its event number, which is
  // how this statement reaches the third advance alone.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = 1 WHERE "
                     "event_no = '01JAQZ0000000000000000PAY3'"));
  // Copies an existing payment row to fill the required columns and gives it a new number and
  // fiscal key. No operation stands behind P-X, so no rebuilt advance can account for it.
  w.f.world().sql(QStringLiteral(
      "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, shift_no, "
      "staff_no, fiscal_operation_key, request_fingerprint, currency, amount_minor, tip_minor, "
      "tendered_minor, change_minor, occurred_at_millis) SELECT scope_key, 'P-X', order_no, "
      "bill_no, shift_no, staff_no, 'K-X', request_fingerprint, currency, 1, 0, 1, 0, "
      "occurred_at_millis FROM pos_business_payments LIMIT 1"));
  // Both faults are now in the file, and the bounded read still returns its two advances. The full
  // read reports the drawer difference and not the extra payment, which shows that the advances
  // are checked one by one before the stored payments are compared with them.
  EXPECT_EQ(w.history(through).payments.size(), 2u);
  EXPECT_EQ(w.historyOutcome(),
            QStringLiteral("PosStateError: Original advance payment, drawer and fiscal facts "
                           "differ"));
}

// Each case damages one stored fact of an order with two advances, the first with a tip. The
// expected text tells which comparison finds it: the request check, the ordered source and prior
// invoices, the payment and drawer rows, the core's projection, or the final count of stored
// payments.
TEST(OriginalCashPrepayment, HistoryRefusesWhatItDoesNotRebuild) {
  const QString ordered = QStringLiteral(
      "PosStateError: Original advance source, request or ordered prior invoices differ");
  const QString evidence =
      QStringLiteral("PosStateError: Original advance payment, drawer and fiscal facts differ");
  struct Case {
    const char* name;
    TestFunction<void(AdvanceWorld&)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as collected", [](AdvanceWorld&) {}, kAdvanceOk},
      {"a payment row outside the history",
       [](AdvanceWorld& w) {
         // The row itself balances, 1 tendered for 1 with no change, so nothing but its absence
         // from the rebuilt history can refuse it.
         w.f.world().sql(QStringLiteral(
             "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
             "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
             "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) SELECT "
             "scope_key, 'P-X', order_no, bill_no, shift_no, staff_no, 'K-X', "
             "request_fingerprint, currency, 1, 0, 1, 0, occurred_at_millis FROM "
             "pos_business_payments LIMIT 1"));
       },
       QStringLiteral("PosStateError: Original advance history omits a stored payment")},
      {"the second advance claims the first bill version",
       [](AdvanceWorld& w) {
         // The second advance must expect the order's version + 1 on the bill. Setting it to the
         // version itself claims the place of the first advance, as if nothing had been taken
         // before it.
         w.editFacts(QStringLiteral("op-advance-2"),
                     [](Json& f) { f["expected_bill_version"] = f.at("expected_version"); });
       },
       ordered},
      {"the second advance lists no prior invoice",
       [](AdvanceWorld& w) {
         // The second advance has to name the invoice of the first. An empty list is right for the
         // first advance alone.
         w.editFacts(QStringLiteral("op-advance-2"), [](Json& f) {
           f["prepayment"]["prior_fiscal_operation_keys"] = Json::array();
         });
       },
       ordered},
      {"a prepayment block of another version",
       [](AdvanceWorld& w) {
         w.editFacts(QStringLiteral("op-advance-1"),
                     [](Json& f) { f["prepayment"]["version"] = 2; });
       },
       ordered},
      {"a drawer movement without the tip",
       [](AdvanceWorld& w) {
         // The advance put 1000 plus a tip of 200 into the drawer, so its movement must be 1200. A
         // movement of 1000 matches the advance amount but loses the tip.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = 1000 "
                            "WHERE event_no = '01JAQZ0000000000000000PAY1'"));
       },
       evidence},
      {"another source fingerprint",
       [](AdvanceWorld& w) {
         // The value has the form of a fingerprint, so it passes as text; the refusal comes when
         // the stored invoice is compared with the projection the core makes from the order.
         w.editFacts(QStringLiteral("op-advance-1"),
                     [](Json& f) { f["prepayment"]["source_fingerprint"] = std::string(64, 'f'); });
       },
       QStringLiteral(
           "PosStateError: Original advance invoice does not match its exact core projection")},
      {"a final consumption among the advances",
       [](AdvanceWorld& w) {
         // The request check refuses these facts, so editFacts leaves the old fingerprint in
         // place. The expected text is therefore the request's own and not one about a
         // fingerprint.
         w.editFacts(QStringLiteral("op-advance-2"),
                     [](Json& f) { f["collection_kind"] = "final_consumption"; });
       },
       QStringLiteral("PosStateError: Original advance identity, source and currency required")},
  };
  for (const Case& c : cases) {
    // The first advance carries a tip of 200, and collecting it needs a grant with a cash tip
    // policy. Here the policy allows up to 500.
    AdvanceWorld w([](FiscalTestGrant& grant) {
      grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
    });
    w.collect(1, 1000, [](JournalAdvance& a) {
      a.tipMinor = 200;
      a.tenderedMinor = 1500;
      a.changeMinor = 300;
    });
    w.collect(2, 500);
    // The damage is done after both advances are stored, because the collecting act would not
    // write such facts itself.
    c.edit(w);
    EXPECT_EQ(w.historyOutcome(), c.expected) << c.name;
  }
}

TEST(OriginalCashPrepayment, ATipNeedsTheGrantsCashTipPolicy) {
  // Clears the policy the test grant may bring along, so the signed authorization says nothing
  // about cash tips.
  AdvanceWorld w([](FiscalTestGrant& grant) { grant.cashTipPolicy.reset(); });
  // The advance act refuses the tip, so no stored advance carries one.
  EXPECT_EQ(
      repositoryOutcome([&] { w.collect(1, 1000, [](JournalAdvance& a) { a.tipMinor = 200; }); }),
      QStringLiteral("PosStateError: Original signed authorization does not enable cash "
                     "tips"));
  // The refused act leaves no advance behind; a partly written one would show up here or make the
  // history read fail.
  EXPECT_TRUE(w.history().payments.empty());
}

// The bound on the number of rows has to act before the rows are examined. The extra rows could
// not pass any check of their content, so the bound's own message proves that they were counted
// first.
TEST(OriginalCashPrepayment, SelectorsStopPastTheirBound) {
  AdvanceWorld w;
  w.collect(1);
  // 1001 "payment.cash" rows of the order, only the first a real advance.
  const QString scopeKey = w.f.scope().scopeKey();
  // The inserts run together as one job on the database's queue worker. The scope key is captured
  // by value, so the job does not depend on the test's local variable.
  auto work = [scopeKey](PosSqlConnection& c) {
    for (int n = 0; n < 1000; ++n) {
      // The type and the order number in the payload are what make a row count as an advance of
      // this order. The sequences run from 100000 to 100999, above the real advance, which lets
      // the reads below choose a cut before, or after, all of them.
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, 'payment.cash', 'S001', 'x', "
                               "'{\"facts\":{\"order_no\":\"O-1\"}}', 1)"),
                {scopeKey, QStringLiteral("extra-") + QString::number(n), 100000 + n});
    }
  };
  awaitTask(posOnQueueWorker(*w.f.world().database, work));
  EXPECT_EQ(w.historyOutcome(),
            QStringLiteral("PosStateError: Original advance history exceeds the supported bound"));
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository business = w.frame();
              const FiscalOriginalOrderContent content = awaitTask(
                  business.orderMutations().readOriginalOrderContent(w.f.scope(), w.createKey()));
              const FiscalOriginalOrderPrepaymentSource source = awaitTask(
                  business.cashPrepayments().cashPrepaymentOrderSource(w.f.scope(), content));
              // 200000 lies above the last extra row, so this prefix holds all 1001 rows and goes
              // over the bound. It has a message of its own, apart from that of the full history.
              awaitTask(business.cashPrepayments().cashPrepaymentHistoryBeforeCompletion(
                  w.f.scope(), content, source, 200000));
            }),
            QStringLiteral("PosStateError: Original advance prefix exceeds the supported bound"));
  // Before the first extra row, only the advance is read.
  LocalBusinessRepository business = w.frame();
  const FiscalOriginalOrderContent content =
      awaitTask(business.orderMutations().readOriginalOrderContent(w.f.scope(), w.createKey()));
  const FiscalOriginalOrderPrepaymentSource source =
      awaitTask(business.cashPrepayments().cashPrepaymentOrderSource(w.f.scope(), content));
  // Here the bound is exclusive: the first extra row has exactly the sequence 100000 and is left
  // out. With an inclusive bound, as in cashPrepaymentHistory, that row would be read and refused.
  EXPECT_EQ(awaitTask(business.cashPrepayments().cashPrepaymentHistoryBeforeCompletion(
                          w.f.scope(), content, source, 100000))
                .payments.size(),
            1u);
}

// An unsupported core must stop the read with a plain error and write nothing. The contents of the
// file are compared after both refusals.
TEST(OriginalCashPrepayment, WithTheDesktopCoreTheFirstHistoryReadStops) {
  AdvanceWorld w;
  w.collect(1);
  // This build's own core and clock: the read stops at its first core call, the order's
  // creation grant, before the advance source is asked for.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  // The same database and readers as the world's own repository, so the core behind the fiscal
  // repository is what differs.
  LocalBusinessRepository business(*desktop, w.f.world().database, w.readers);
  const QString before = w.f.contents();
  // Takes the repository as an argument because the same read runs twice, once over this build's
  // core and once over the double.
  const auto verify = [&](LocalBusinessRepository& on) {
    return repositoryOutcome([&] {
      awaitTask(on.cashSourceVerification().verifyOriginalCashSource(
          w.f.scope(), QStringLiteral("op-advance-1")));
    });
  };
  EXPECT_EQ(verify(business), QStringLiteral("PosUnsupportedError: Offline fiscal verification "
                                             "requires the shared native core of Android."));
  EXPECT_EQ(w.f.contents(), before);
  // A core that cannot derive the advance source stops the read with its own text.
  w.f.world().core->script(
      FiscalCoreOp::prepareOriginalOrderPrepaymentSource,
      FiscalCoreScript::fail(FiscalFailureKind::unsupported,
                             QStringLiteral("Original advance source requires Android.")));
  LocalBusinessRepository doubled = w.frame();
  // The double answers the creation grant and fails one step later, at the advance source. The
  // scripted failure kind decides the error type and the scripted text arrives unchanged.
  EXPECT_EQ(verify(doubled),
            QStringLiteral("PosUnsupportedError: Original advance source requires Android."));
  EXPECT_EQ(w.f.contents(), before);
}

// An advance is read through the adjustment that followed it. With two adjustments of the order
// there is no single lineage to follow, and the read refuses instead of choosing one of them.
TEST(OriginalCashPrepayment, TwoAdjustmentsLeaveTheLineageAmbiguous) {
  AdvanceWorld w;
  w.collect(1);
  w.f.reduction(w.order, "op-reduce-1", "op-adjust-1");
  w.f.reduction(w.order, "op-reduce-2", "op-adjust-2");
  EXPECT_EQ(repositoryOutcome([&] { w.verify(1); }),
            QStringLiteral("PosStateError: Original advance has ambiguous adjustment lineage"));
}

// The advance as the adjustments' reader hands it back among an adjustment's advance sources.
OriginalCashPrepaymentRefundSource adjustmentSourceOf(AdvanceWorld& w, const QString& key) {
  // Builds the source from stored rows: the operation gives the payment number, the payment gives
  // the fiscal key, and the record under that key is verified before its snapshot is used. The
  // payment must exist, since front() on an empty result is undefined.
  const POSBusinessOperation operation = w.f.row(key);
  const Json facts = readFiscalJson(operation.payloadJson).at("facts");
  const POSBusinessPayment payment =
      w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = ?"),
                                     {fiscalText(facts.at("payment_no").get<std::string>())})
          .front();
  const POSFiscalRecord record =
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), payment.fiscalOperationKey));
  return OriginalCashPrepaymentRefundSource(
      payment, operation, record, readFiscalJson(record.snapshotJson),
      fiscalText(facts.at("source_content_sha256").get<std::string>()), QStringLiteral("A-1"));
}

// Walks the read after an adjustment through its conditions one at a time: first the adjustment
// has no intent, then the intent is there but the sources lack the advance, then they hold it
// once, and last they hold it twice.
TEST(OriginalCashPrepayment, AfterAnAdjustmentTheAdvanceIsReadThroughItsLineage) {
  AdvanceWorld w;
  const POSBusinessPayment first = w.collect(1);
  w.collect(2, 500);
  const POSBusinessOperation reduction = w.f.reduction(w.order, "op-reduce-1", "op-adjust-1");
  auto adjusted = w.f.adjustedContent(w.order, {reduction});
  // The business repository is built on this fiscal repository by reference, so fiscal is declared
  // first and is destroyed after it.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(adjusted);
  LocalBusinessRepository business(*fiscal, w.f.world().database, w.readers);
  const POSBusinessOperation advance = w.f.row(QStringLiteral("op-advance-1"));
  const auto inside = [&] {
    return repositoryOutcome([&] {
      awaitTask(business.cashSourceVerification().verifyOriginalCashSource(w.f.scope(),
                                                                           advance.operationKey));
    });
  };

  std::vector<QString> asked;
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  // Recording the keys shows which adjustment the read asks for. Returning no intent makes the
  // read stop there, so exactly one key is expected, that of the adjustment and not that of the
  // reduction.
  w.readers->prepaidAdjustmentIntent = [&](const QString& key) {
    asked.push_back(key);
    return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>();
  };
  EXPECT_EQ(inside(),
            QStringLiteral("PosStateError: Actual original adjustment control is missing"));
  EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("op-adjust-1")});

  // The intent is only handed on to the adjustments' reader here.
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 1);
  w.readers->prepaidAdjustmentIntent = [&](const QString&) {
    return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(intent);
  };
  // The sources are captured by reference, so the changes to the vector below reach the reader
  // without setting the hook again.
  w.readers->adjustmentCashSources = [&](const OriginalPrepaidConsumptionAdjustmentIntent&) {
    return sources;
  };
  const QString foreign = QStringLiteral(
      "PosStateError: Actual original advance does not belong to this after lineage");
  // With no sources at all the advance is not part of the lineage; with only the second advance in
  // the list, next, the answer is the same. A list that is not empty is not enough: it must hold
  // the advance asked for.
  EXPECT_EQ(inside(), foreign);
  sources = {adjustmentSourceOf(w, QStringLiteral("op-advance-2"))};
  EXPECT_EQ(inside(), foreign);
  // Now the advance is in the list exactly once, next to the other one, and the read returns the
  // payment as it was collected.
  sources.push_back(adjustmentSourceOf(w, QStringLiteral("op-advance-1")));
  EXPECT_EQ(awaitTask(business.cashSourceVerification().verifyOriginalCashSource(
                w.f.scope(), advance.operationKey)),
            first);
  // Outside a transaction the plain content read serves, without the final content.
  EXPECT_EQ(awaitTask(business.cashPrepayments().verifyOriginalCashPrepayment(w.f.scope(), advance,
                                                                              nullptr)),
            first);
  // The same advance twice in the lineage is not one.
  sources.push_back(adjustmentSourceOf(w, QStringLiteral("op-advance-1")));
  // The list holds the second advance once and the first twice. A match has to be unique, so two
  // equal entries are refused just like none.
  EXPECT_EQ(inside(), foreign);
  // The product's reader finds no control row of the adjustment.
  LocalBusinessRepository product(*fiscal, w.f.world().database);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(product.cashSourceVerification().verifyOriginalCashSource(
                  w.f.scope(), advance.operationKey));
            }),
            QStringLiteral("PosStateError: Actual original adjustment control is missing"));
}

// After the product reduced the order (intent prepared, legs recorded and handed over, reduction
// written), each advance is found again through that reduction by the product's readers: inside
// the caller's transaction through the reduced content and outside it through the adjustment's
// cash sources. Sources without the advance (no stored row gives them: scripted) and a lost
// control row are refused.
TEST(OriginalCashPrepayment, AfterARealReductionTheAdvanceIsReadThroughItsLineage) {
  // Runs with one advance and with two, so that the lineage is also searched when it holds an
  // advance other than the one asked for.
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two ? "two advances" : "one advance");
    std::unique_ptr<ApplyWorld> a =
        two ? ApplyWorld::twoAdvances() : std::make_unique<ApplyWorld>();
    // The rest has meaning only if the reduction was written, so a failed apply ends the test
    // here.
    ASSERT_EQ(a->apply(), applied(a->afterRevision()));
    BusinessJournalFixture& f = a->w.f;
    // Passes no final content, which takes the route outside the caller's transaction. The
    // operation row is read again on each call, so it equals the stored one and cannot cause the
    // refusal itself.
    const auto outside = [&](const QString& key) {
      return repositoryOutcome([&] {
        LocalBusinessRepository business = a->business();
        awaitBounded(business.cashPrepayments().verifyOriginalCashPrepayment(f.scope(), f.row(key),
                                                                             nullptr));
      });
    };
    for (int n = 1; n <= (two ? 2 : 1); ++n) {
      const QString key = QStringLiteral("op-advance-") + QString::number(n);
      const POSBusinessPayment stored =
          f.rowsOf<POSBusinessPayment>(
               QStringLiteral("WHERE payment_no = ?"),
               {QStringLiteral("01JAQZ0000000000000000PAY") + QString::number(n)})
              .front();
      LocalBusinessRepository business = a->business();
      // The expected payment comes straight from its table, and both routes must return that same
      // row: the verification by operation key here and the one without a final content next.
      EXPECT_EQ(
          awaitBounded(business.cashSourceVerification().verifyOriginalCashSource(f.scope(), key)),
          stored);
      EXPECT_EQ(awaitBounded(business.cashPrepayments().verifyOriginalCashPrepayment(
                    f.scope(), f.row(key), nullptr)),
                stored);
      EXPECT_EQ(outside(key), QStringLiteral("ok"));
    }
    // The hook replaces the product's reader of the cash sources with an empty list, while the
    // stored reduction stays complete.
    a->readers->adjustmentCashSources = [](const OriginalPrepaidConsumptionAdjustmentIntent&) {
      return std::vector<OriginalCashPrepaymentRefundSource>{};
    };
    EXPECT_EQ(outside(QStringLiteral("op-advance-1")),
              QStringLiteral(
                  "PosStateError: Actual original advance does not belong to this after lineage"));
    // Clearing the hook puts the product's own reader back, so the next refusal is caused by the
    // deleted control row and not by the scripted empty list.
    a->readers->adjustmentCashSources = nullptr;
    f.world().sql(
        QStringLiteral("DELETE FROM pos_local_queue_items WHERE queue_type = "
                       "'prepaid-consumption-adjustment.v1'"));
    // The reduced content's own read of the intent is the first to miss it.
    EXPECT_EQ(outside(QStringLiteral("op-advance-1")),
              QStringLiteral("PosStateError: Actual T2 lost its original T0 intent"));
  }
}

// ---- Refunds ----

Json refundRequestInput() {
  // A request of 12 keys that is accepted as written: 300 of the meal part, no tip, and a
  // correction key because a meal part needs a credit note.
  return Json{{"refund_no", "R-1"},
              {"payment_no", "01JAQZ0000000000000000PAY1"},
              {"shift_no", "S-1"},
              {"expected_version", 1},
              {"meal_amount_minor", 300},
              {"tip_amount_minor", 0},
              {"fiscal_operation_key", "01JAQZ0000000000000000CRN1"},
              {"currency", "EUR"},
              {"source", "local_cash"},
              {"reason", "Guest changed the order"},
              {"refund_kind", "advance_payment"},
              {"source_content_sha256", std::string(64, 'a')}};
}

// The reason text and the correction key are judged together and share one message. The key is
// tied to the meal part: it must be there when a meal amount is returned and must be null when
// only a tip is.
TEST(OriginalCashPrepaymentRefund, RequestAndFactsRules) {
  const QString reason =
      QStringLiteral("PosStateError: Advance refund reason and correction identity required");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // The length of the reason is counted in UTF-8 bytes: 998 letters plus one letter of two bytes
  // make exactly 1000 and pass, although they are 999 characters. The tip cases return 100 with no
  // meal part and differ only in the key, so the key alone decides between refusal and acceptance.
  const std::vector<Case> cases = {
      {"as written", [](Json&) {}, kAdvanceOk},
      {"a reason of exactly 1000 UTF-8 bytes",
       [](Json& r) { r["reason"] = std::string(998, 'a') + "\xc3\xa9"; }, kAdvanceOk},
      {"a reason of 1001 bytes", [](Json& r) { r["reason"] = std::string(1001, 'a'); }, reason},
      {"a leading blank", [](Json& r) { r["reason"] = " Guest"; }, reason},
      {"a line feed", [](Json& r) { r["reason"] = "Guest\nleft"; }, reason},
      {"an empty reason", [](Json& r) { r["reason"] = ""; }, reason},
      {"a tip only with a correction key",
       [](Json& r) {
         r["meal_amount_minor"] = 0;
         r["tip_amount_minor"] = 100;
       },
       reason},
      {"a tip only without one",
       [](Json& r) {
         r["meal_amount_minor"] = 0;
         r["tip_amount_minor"] = 100;
         r["fiscal_operation_key"] = nullptr;
       },
       kAdvanceOk},
      {"a meal part without a key", [](Json& r) { r["fiscal_operation_key"] = nullptr; }, reason},
      {"the payment's own number", [](Json& r) { r["refund_no"] = r.at("payment_no"); }, reason},
      {"a correction key that is no ULID", [](Json& r) { r["fiscal_operation_key"] = "K-1"; },
       QStringLiteral("PosStateError: Actual advance correction ULID required")},
      {"a payment that is no ULID", [](Json& r) { r["payment_no"] = "P-1"; },
       QStringLiteral("PosStateError: Actual advance payment ULID required")},
      {"nothing returned", [](Json& r) { r["meal_amount_minor"] = 0; },
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      {"another kind", [](Json& r) { r["refund_kind"] = "cash"; },
       QStringLiteral("PosStateError: Exact original advance refund request required")},
  };
  for (const Case& c : cases) {
    Json input = refundRequestInput();
    c.edit(input);
    EXPECT_EQ(repositoryOutcome(
                  [&] { OriginalCashPrepaymentRefunds::cashPrepaymentRefundRequest(input); }),
              c.expected)
        << c.name;
  }

  Json facts = refundRequestInput();
  // These seven keys are added to the request's own, each with the same dummy text. That is enough
  // because this check looks at the set of keys and at the derived block, not at these values.
  for (const char* key : {"amount_minor", "payment_operation_key", "original_fiscal_operation_key",
                          "order_no", "bill_no", "original_shift_no", "plan"}) {
    facts[key] = "x";
  }
  facts["prepayment_refund"] = Json{{"version", 1}, {"source_fingerprint", std::string(64, 'b')}};
  // 12 request keys, the 7 added in the loop and the derived block make 20.
  EXPECT_EQ(OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(facts).size(), 20u);
  Json shorter = facts;
  shorter.erase("plan");
  Json longer = facts;
  longer["note"] = "x";
  // This copy keeps its 20 outer keys and gets a third key inside the derived block, so it passes
  // the outer count and is refused by the block's own closed set of two.
  Json derived = facts;
  derived["prepayment_refund"]["third"] = 1;
  for (const Json& wrong : {shorter, longer}) {
    EXPECT_EQ(
        repositoryOutcome([&] { OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(wrong); }),
        QStringLiteral("PosStateError: Exact20 advance refund facts required"));
  }
  EXPECT_EQ(
      repositoryOutcome([&] { OriginalCashPrepaymentRefunds::cashPrepaymentRefundFacts(derived); }),
      QStringLiteral("PosStateError: Exact advance refund derived source required"));
}

// An order with one advance of 1000 already collected. With the flag set the advance names a
// recipient, which makes its invoice an F1 instead of an F2 and so changes the type of its credit
// notes.
struct RefundWorld : AdvanceWorld {
  explicit RefundWorld(bool invoice = false) {
    collect(1, 1000, [invoice](JournalAdvance& a) {
      if (invoice) a.recipient = advanceRecipient();
    });
  }
  // Finds the advance by its payment number and proves it again from the stored rows, so damage
  // done to the advance after collecting shows up here.
  OriginalCashPrepaymentRefundSource source() {
    LocalBusinessRepository business = frame();
    return awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundSource(
        f.scope(), QStringLiteral("01JAQZ0000000000000000PAY1")));
  }
  QString sourceOutcome() {
    return repositoryOutcome([&] { source(); });
  }
  // Proves the source anew on each call before it reads the refunds, so no earlier result is
  // reused after a test has changed the tables. No bound is given, so all stored refunds of the
  // advance are read.
  OriginalCashPrepaymentRefundHistory refunds() {
    LocalBusinessRepository business = frame();
    return awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundHistory(
        f.scope(), source(), std::nullopt));
  }
};

TEST(OriginalCashPrepaymentRefund, EachRefundIsPlannedWithTheOnesBefore) {
  RefundWorld w;
  const POSBusinessRefund first = w.f.refundCashPrepayment("01JAQZ0000000000000000PAY1");
  // The second refund needs its own refund number, operation key and credit note key. It returns
  // 200 of the meal part, which with the 300 of the first makes 500 of the 1000.
  JournalAdvanceRefund tip;
  tip.refundNo = "R-2";
  tip.key = "op-advance-refund-2";
  tip.correctionKey = "01JAQZ0000000000000000CRN2";
  tip.mealMinor = 200;
  const POSBusinessRefund second = w.f.refundCashPrepayment("01JAQZ0000000000000000PAY1", tip);

  // A simplified advance invoice is corrected by an R5.
  const POSFiscalRecord note = awaitTask(w.f.fiscal().records().verifyOriginal(
      w.f.scope(), QStringLiteral("01JAQZ0000000000000000CRN1")));
  EXPECT_EQ(readFiscalJson(note.snapshotJson).at("document").at("provider_invoice_type_snapshot"),
            "R5");

  const OriginalCashPrepaymentRefundHistory history = w.refunds();
  ASSERT_EQ(history.refunds.size(), 2u);
  EXPECT_EQ(history.refunds.at(0), first);
  EXPECT_EQ(history.refunds.at(1), second);
  // The previous entries are what later plans are given: the refund's identity and its split, in
  // the order the refunds were made.
  EXPECT_EQ(history.previous.at(0).at("refund_no"), "R-1");
  EXPECT_EQ(history.previous.at(0).at("meal_amount_minor"), 300);

  // The second refund is planned with the first as its only earlier one.
  LocalBusinessRepository business = w.frame();
  // The core double keeps all calls since the world was built, and collecting refunds has already
  // planned some. The count taken here separates those from the calls of the verification below.
  const int before =
      static_cast<int>(w.f.world().core->callsOf(FiscalCoreOp::planCashPrepaymentRefund).size());
  EXPECT_EQ(awaitTask(business.cashPrepaymentRefunds().verifyOriginalCashPrepaymentRefundFromSource(
                w.f.scope(), w.f.row(QStringLiteral("op-advance-refund-2")), w.source())),
            second);
  const auto plans = w.f.world().core->callsOf(FiscalCoreOp::planCashPrepaymentRefund);
  // Verifying the second refund plans twice: the first refund with nothing before it, then the
  // second with the first as its earlier one. The last call is therefore the plan of the refund
  // asked for.
  ASSERT_EQ(static_cast<int>(plans.size()), before + 2);
  const Json last = readFiscalJson(fiscalText(plans.back().arguments.at(0).get<std::string>()));
  ASSERT_EQ(last.at("refund").at("previous").size(), 1u);
  EXPECT_EQ(last.at("refund").at("previous").at(0).at("refund_no"), "R-1");

  // A refund row of the advance without its operation.
  w.f.world().sql(QStringLiteral(
      "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
      "payment_operation_key, original_fiscal_operation_key, order_no, bill_no, "
      "original_shift_no, shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
      "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) SELECT "
      "scope_key, 'R-X', 'op-none', payment_no, payment_operation_key, "
      "original_fiscal_operation_key, order_no, bill_no, original_shift_no, shift_no, staff_no, "
      "currency, 1, 0, 1, reason, plan_json, request_fingerprint, occurred_at_millis FROM "
      "pos_business_refunds LIMIT 1"));
  EXPECT_EQ(repositoryOutcome([&] { w.refunds(); }),
            QStringLiteral("PosStateError: Advance refund history omits stored funds"));
}

// Each case changes one stored trace of a single refund: its row, its drawer movement, its
// operation body or its credit note. The message tells which comparison notices it.
TEST(OriginalCashPrepaymentRefund, AStoredRefundMustStayAsWritten) {
  const QString rows =
      QStringLiteral("PosStateError: Original advance refund, drawer or shift differs");
  const QString note =
      QStringLiteral("PosStateError: Original advance correction differs from cash");
  struct Case {
    const char* name;
    TestFunction<void(RefundWorld&)> edit;
    QString expected;
  };
  // Rewrites the refund's stored facts, keeping its body canonical and its fingerprint.
  const auto facts = [](const TestFunction<void(Json&)>& edit) {
    // The edit is captured by value because the returned function runs later, inside the case
    // loop, when the parameter it came from no longer exists.
    return [edit](RefundWorld& w) {
      Json body = readFiscalJson(w.f.row(QStringLiteral("op-advance-refund-1")).payloadJson);
      edit(body["facts"]);
      w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                     "operation_key = 'op-advance-refund-1'"),
                      {fiscalCanonicalJson(body, 98304)});
    };
  };
  const std::vector<Case> cases = {
      {"as written", [](RefundWorld&) {}, kAdvanceOk},
      {"a refund row of another reason",
       [](RefundWorld& w) {
         // Without a condition the statement touches all refund rows, which is one row in this
         // world.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET reason = 'Other'"));
       },
       rows},
      {"a drawer movement of the refund's amount paid in",
       [](RefundWorld& w) {
         // The amount has the right size and the wrong direction: a refund takes cash out of the
         // drawer, so its movement is not a positive 300.
         w.f.world().sql(QStringLiteral(
             "UPDATE pos_business_cash_events SET amount_minor = 300 WHERE event_no = 'R-1'"));
       },
       rows},
      {"facts naming another advance operation",
       facts([](Json& f) { f["payment_operation_key"] = "op-advance-9"; }),
       QStringLiteral("PosStateError: Advance refund request or original payment differs")},
      {"a stored body in another form",
       [](RefundWorld& w) {
         // The content stays equal and just the position of one key changes. The stored text must
         // be the canonical form itself, so an equal JSON value in another order is refused.
         const Json body =
             readFiscalJson(w.f.row(QStringLiteral("op-advance-refund-1")).payloadJson);
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? "
                                        "WHERE operation_key = 'op-advance-refund-1'"),
                         {textWithKeyFirst(body, "staff_no")});
       },
       QStringLiteral("PosStateError: Original advance refund operation changed")},
      {"a plan the core does not make",
       [](RefundWorld& w) {
         // The plan is changed in the operation body and in the refund row alike, so the two still
         // agree with each other. Only planning the refund again with the core shows that the
         // stored plan is not its result.
         Json body = readFiscalJson(w.f.row(QStringLiteral("op-advance-refund-1")).payloadJson);
         body["facts"]["plan"]["remaining_tip_minor"] = 7;
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? "
                                        "WHERE operation_key = 'op-advance-refund-1'"),
                         {fiscalCanonicalJson(body, 98304)});
         w.f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET plan_json = ?"),
                         {fiscalCanonicalJson(body.at("facts").at("plan"), 98304)});
       },
       QStringLiteral("PosStateError: Historical advance refund core source or plan differs")},
      {"a credit note of another total",
       [](RefundWorld& w) {
         // The credit note must carry the refunded meal part as a negative total, here -300. At
         // -299 it is one minor unit away from the cash that was returned.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
                            "'$.document.total_minor', -299) WHERE operation_key = "
                            "'01JAQZ0000000000000000CRN1'"));
       },
       note},
      {"a credit note of another basis",
       [](RefundWorld& w) {
         // The total still fits the cash in this case. The note must also keep the payment basis
         // of the advance invoice, and this has a message of its own.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = json_set(snapshot_json, "
                            "'$.document.payment_basis_snapshot', 'final') WHERE operation_key = "
                            "'01JAQZ0000000000000000CRN1'"));
       },
       QStringLiteral("PosStateError: Original advance correction changed its original basis")},
  };
  for (const Case& c : cases) {
    RefundWorld w;
    // The refund is written properly first and changed afterwards, in a new world for each case,
    // so the cases cannot influence each other.
    w.f.refundCashPrepayment("01JAQZ0000000000000000PAY1");
    c.edit(w);
    EXPECT_EQ(repositoryOutcome([&] { w.refunds(); }), c.expected) << c.name;
  }
}

// A tip is not part of the invoice, so returning only tip money moves cash and leaves the fiscal
// document uncorrected.
TEST(OriginalCashPrepaymentRefund, ATipOnlyRefundHasNoCreditNote) {
  AdvanceWorld tipped([](FiscalTestGrant& grant) {
    grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
  });
  tipped.collect(1, 1000, [](JournalAdvance& a) { a.tipMinor = 200; });
  JournalAdvanceRefund tip;
  // The meal part is set to 0 explicitly, as the default refund returns 300 of it. The 150 is part
  // of the tip of 200, which leaves 50.
  tip.mealMinor = 0;
  tip.tipMinor = 150;
  const POSBusinessRefund refund = tipped.f.refundCashPrepayment("01JAQZ0000000000000000PAY1", tip);
  EXPECT_FALSE(refund.fiscalOperationKey.has_value());
  EXPECT_EQ(refund.amountMinor, 150);
  LocalBusinessRepository business = tipped.frame();
  const OriginalCashPrepaymentRefundSource source =
      awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundSource(
          tipped.f.scope(), QStringLiteral("01JAQZ0000000000000000PAY1")));
  // The core's source counts the payment with its tip, 1000 + 200 = 1200, and names the tip
  // separately. The journal's amount for the same advance is 1000 without the tip.
  EXPECT_EQ(source.coreSource().at("payment").at("amount_minor"), 1200);
  EXPECT_EQ(source.coreSource().at("payment").at("tip_amount_minor"), 200);
  const OriginalCashPrepaymentRefundHistory history =
      awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundHistory(tipped.f.scope(),
                                                                             source, std::nullopt));
  ASSERT_EQ(history.refunds.size(), 1u);
  EXPECT_EQ(history.refunds.front(), refund);
  // A refund without a credit note has no corrected lines, and the entry says so with an empty
  // array instead of leaving the key out.
  EXPECT_EQ(history.previous.front().at("lines"), Json::array());
  // A quote of the rest of the tip splits it as the plan does.
  Json rest = source.coreSource();
  // The earlier refund has to be part of the plan's input. It used 150 of the tip of 200, so the
  // 50 asked for below is exactly what is left, while the 400 comes from a meal part still
  // untouched.
  rest["previous"] = history.previous;
  rest["meal_amount_minor"] = 400;
  rest["tip_amount_minor"] = 50;
  const FiscalCashPrepaymentRefundSnapshot quoted(QStringLiteral("test"), 98304, rest);
  const QString scopeKey = tipped.f.scope().scopeKey();
  // The quote takes its amounts from the core's projection, so the two getters below check the
  // split the core made and not numbers passed in here.
  const OriginalCashPrepaymentRefundQuote quote(
      scopeKey, QStringLiteral("01JAQZ0000000000000000PAY1"), QStringLiteral("S-1"),
      source.sourceContentSha256(), 2,
      awaitTask(tipped.f.world().core->planCashPrepaymentRefund(quoted)));
  EXPECT_EQ(quote.mealAmountMinor(), 400);
  EXPECT_EQ(quote.tipAmountMinor(), 50);
  EXPECT_TRUE(isFiscalFingerprint(quote.quoteFingerprint()));
  // Both quotes are built from the same values except for 2 here and 3 there. The different
  // fingerprints show that this number is covered, so a quote made for one cannot pass as a quote
  // for the other.
  EXPECT_NE(quote.quoteFingerprint(),
            OriginalCashPrepaymentRefundQuote(scopeKey, quote.paymentNo(), quote.shiftNo(),
                                              quote.sourceContentSha256(), 3, quote.projection())
                .quoteFingerprint());
  // The paged selector is the repository's own: the product's readers find the same advance.
  LocalBusinessRepository product = tipped.f.business(productOriginalBusinessReaders());
  EXPECT_EQ(awaitTask(product.cashPrepaymentRefunds().cashPrepaymentRefundSource(
                          tipped.f.scope(), QStringLiteral("01JAQZ0000000000000000PAY1")))
                .payment()
                .paymentNo,
            QStringLiteral("01JAQZ0000000000000000PAY1"));
}

TEST(OriginalCashPrepaymentRefund, AnF1AdvanceIsCorrectedByAnR1AndATipNeedsNoNote) {
  RefundWorld w(true);
  w.f.refundCashPrepayment("01JAQZ0000000000000000PAY1");
  const POSFiscalRecord note = awaitTask(w.f.fiscal().records().verifyOriginal(
      w.f.scope(), QStringLiteral("01JAQZ0000000000000000CRN1")));
  // The type of the credit note follows the advance invoice: an F1 is corrected by an R1, whereas
  // the F2 in the earlier test gives an R5.
  EXPECT_EQ(readFiscalJson(note.snapshotJson).at("document").at("provider_invoice_type_snapshot"),
            "R1");
  EXPECT_EQ(w.refunds().refunds.size(), 1u);
}

// A refund starts from one advance that is found once, is really an advance and still has its
// original invoice in force. Each case breaks one of these three conditions.
TEST(OriginalCashPrepaymentRefund, TheSourceMustBeTheOneUnchangedAdvance) {
  const QString unchanged =
      QStringLiteral("PosStateError: Advance requires its unchanged original F1/F2");
  struct Case {
    const char* name;
    TestFunction<void(RefundWorld&)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as collected", [](RefundWorld&) {}, kAdvanceOk},
      {"a second operation of the payment",
       [](RefundWorld& w) {
         // The copy has the same payload and therefore the same payment number under another
         // operation key. The search by payment then finds two operations, and the read refuses
         // instead of taking the first.
         w.f.world().sql(QStringLiteral(
             "INSERT INTO pos_business_operations (scope_key, operation_key, operation_sequence, "
             "operation_type, staff_no, request_fingerprint, payload_json, occurred_at_millis) "
             "SELECT scope_key, 'op-twin', 90000, operation_type, staff_no, request_fingerprint, "
             "payload_json, occurred_at_millis FROM pos_business_operations WHERE operation_key = "
             "'op-advance-1'"));
       },
       QStringLiteral("PosStateError: Original advance payment is ambiguous")},
      {"a final consumption",
       [](RefundWorld& w) {
         // The history read answers the same edit with the request's identity message. Here the
         // collection kind is looked at first, so the refusal speaks about the refund's source.
         w.editFacts(QStringLiteral("op-advance-1"),
                     [](Json& f) { f["collection_kind"] = "final_consumption"; });
       },
       QStringLiteral("PosStateError: This refund requires its actual advance source")},
      {"a replaced advance invoice",
       [](RefundWorld& w) {
         // The advance and its invoice stay as stored; the mere existence of a replacement for
         // that fiscal key is enough. A credit note against the old invoice would correct a
         // document that has been replaced.
         w.f.world().sql(
             QStringLiteral("INSERT INTO pos_fiscal_replacements (scope_key, "
                            "original_fiscal_operation_key, command_key, "
                            "replacement_fiscal_operation_key, original_cash_operation_key, "
                            "source_fingerprint, request_fingerprint) VALUES (?, "
                            "'01JAQZ0000000000000000ADV1', 'c', 'r', 'op-advance-1', ?, ?)"),
             {w.f.scope().scopeKey(), QString(64, u's'), QString(64, u'q')});
       },
       unchanged},
  };
  for (const Case& c : cases) {
    RefundWorld w;
    c.edit(w);
    // Only the source is read here, as no refund has been made in these worlds and the faults all
    // lie in the advance.
    EXPECT_EQ(w.sourceOutcome(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pos::test
