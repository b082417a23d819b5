// Cash sources over a real file with the fiscal core double: a paid order's four stored things
// proven against each other and the order, the binding of a payment to the service's
// identifiers, the captured synchronisation command and the queued source resolutions.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The text `repositoryOutcome` gives for a call that returns normally. The case tables use it as
// the expected value of their accepted rows, so one column holds both success and the exact text
// of a refusal.
const QString kCashOk = QStringLiteral("ok");
// The operation key that `collect` leaves on payment P-1 with default cash facts. The readers and
// edits below find the payment by this key, so a test that collects under another key has to pass
// it along.
const QString kCashKey = QStringLiteral("op-pay-P-1");

// A terminal with an open shift and one unpaid order. Collecting is a separate call, so that a
// test can change the order between creation and payment, as the discount test does. A test that
// proves or edits the payment must call `collect` first, because `editFacts` starts from the
// stored payment row.
struct CashWorld {
  BusinessJournalFixture f;
  MutationOrder order;

  explicit CashWorld(const JournalOrderShape& shape = {},
                     const TestFunction<void(FiscalTestGrant&)>& grant = {})
      : f(grant) {
    // The shift comes first because the order and its cash are recorded in an open one. `order` is
    // therefore assigned here in the body and not in the initialiser list.
    f.openShift();
    order = f.createOrder(shape);
  }

  POSBusinessPayment collect(const JournalCash& cash = {}) { return f.collectCash(order, cash); }
  // Runs the proof over the rows as they are stored now, with a repository built for this call, so
  // edits made by SQL since the last call are seen. A refusal leaves as an exception; `outcome`
  // turns it into comparable text.
  POSBusinessPayment verify(const QString& key = kCashKey) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(f.scope(), key));
  }
  QString outcome(const QString& key = kCashKey) {
    return repositoryOutcome([&] { verify(key); });
  }
  // Edits the stored facts of the payment and, with `refingerprint`, writes the request
  // fingerprint they give into body and row, so only the edited rule can refuse them.
  void editFacts(const TestFunction<void(Json&)>& edit, bool refingerprint = true,
                 const QString& key = kCashKey) {
    // Read before the edit, because with `refingerprint` off the row's old fingerprint is written
    // back unchanged. That is how a test gets facts that no longer agree with the fingerprint
    // beside them.
    const POSBusinessOperation row = f.row(key);
    Json body = readFiscalJson(row.payloadJson);
    edit(body["facts"]);
    QString fingerprint = row.requestFingerprint;
    if (refingerprint) {
      // The fingerprint is taken over the request derived from the edited facts, not over the
      // whole body. The body's own `request_fingerprint` stands outside `facts`, so writing it
      // afterwards does not change the value just computed.
      fingerprint = LocalBusinessFrame::fingerprint(
          f.scope(), QStringLiteral("payment.cash"),
          OriginalCashSourceVerification::originalCashRequest(body.at("facts")));
      body["request_fingerprint"] = fiscalUtf8(fingerprint);
    }
    // The body goes back in canonical form because the proof also compares its text: the same
    // content in another key order is refused as changed, which would hide the rule the edit is
    // meant to reach.
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ?, "
                                 "request_fingerprint = ? WHERE scope_key = ? AND "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(body, 1 << 20), fingerprint, f.scope().scopeKey(), key});
    if (refingerprint) {
      // The payment row keeps a third copy of the fingerprint, next to those in the body and the
      // operation row, and all three have to agree. The statement has no WHERE clause, so it fits
      // a world with a single payment; a second one would get this fingerprint too.
      f.world().sql(QStringLiteral("UPDATE pos_business_payments SET request_fingerprint = ?"),
                    {fingerprint});
    }
  }
};

// An order of that total, its tax kept.
JournalOrderShape cashOrderOf(qint64 totalMinor) {
  JournalOrderShape shape;
  shape.priced = false;  // a total the signed menu does not price
  // The total is captured by value because the shape, with this function in it, is returned and
  // called after the parameter is gone.
  shape.facts = [totalMinor](Json& facts) { facts["facts"]["total_minor"] = totalMinor; };
  return shape;
}

// The undisturbed case: what the cash act returned must equal what the proof rebuilds from the
// stored rows. The same payment is then asked for through the other readers, so that they cannot
// drift from the proof called directly.
TEST(OriginalCashSource, ProvesACollectedPaymentAndItsRows) {
  CashWorld w;
  const POSBusinessPayment collected = w.collect();
  EXPECT_EQ(w.verify(), collected);
  // The rows as the cash act leaves them: meal and tip apart, the drawer taking both.
  const qint64 total = w.f.orders.projection(w.order).totalMinor;
  // With default cash there is no tip and no change, so the order total, the amount and the
  // tendered sum are one number. A tip would raise what the drawer takes but not `amountMinor`.
  EXPECT_EQ(collected.amountMinor, total);
  EXPECT_EQ(collected.tenderedMinor, total);
  EXPECT_EQ(collected.fiscalOperationKey, QStringLiteral("01JAQZ0000000000000000SA01"));
  const POSBusinessOperation row = w.f.row(kCashKey);
  EXPECT_EQ(row.operationType, QStringLiteral("payment.cash"));
  EXPECT_EQ(row.occurredAtMillis, collected.occurredAtMillis);
  const Json facts = readFiscalJson(row.payloadJson).at("facts");
  EXPECT_EQ(facts.at("amount_minor"), total);
  // The fingerprint is computed over this request. A key added to it or dropped from it would
  // change the fingerprint of the same facts, and payments already stored would stop matching, so
  // the count is pinned here.
  EXPECT_EQ(OriginalCashSourceVerification::originalCashRequest(facts).size(), 11u);

  // The product's readers reach the same proof, and the seal's readers too.
  LocalBusinessRepository product = w.f.business(productOriginalBusinessReaders());
  const POSBusinessOperation entry =
      awaitTask(product.readers().cashOperation(product, w.f.scope(), kCashKey, nullptr));
  EXPECT_EQ(awaitTask(product.readers().verifiedCash(product, w.f.scope(), entry, nullptr)),
            collected);
  // These readers are constructed without a fiscal repository and refuse to work until `bind`
  // gives them one. The call before binding pins that refusal; the one after it must return the
  // same payment as the proof.
  LocalBusinessSourceReaders sources;
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(sources.verifyOriginalCashSource(w.f.scope(), kCashKey, nullptr));
            }),
            QStringLiteral("PosStateError: Original business source readers are not bound"));
  sources.bind(w.f.fiscal());
  EXPECT_EQ(awaitTask(sources.verifyOriginalCashSource(w.f.scope(), kCashKey, nullptr)), collected);
  // The key exists but belongs to a payment. The refund reader has to refuse it by what it is, and
  // not hand back a payment as the source of a refund.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(sources.verifyOriginalCashRefundSource(w.f.scope(), kCashKey, nullptr));
            }),
            QStringLiteral("PosStateError: Original cash refund source required"));
}

// Each case spoils one stored thing and expects the text of the rule that guards it. The texts
// matter as much as the refusals: they show which check saw the edit, so a case that starts to
// fail with another text means the order or scope of the checks has moved.
TEST(OriginalCashSource, RefusesEveryStoredDisagreementWithItsText) {
  const QString changed =
      QStringLiteral("PosStateError: Original local cash operation was changed");
  const QString bounded = QStringLiteral("PosStateError: Invalid bounded minor-unit amount");
  const QString fingerprint =
      QStringLiteral("PosStateError: Original cash request fingerprint differs");
  const QString evidence =
      QStringLiteral("PosStateError: Original cash and fiscal evidence is inconsistent");
  struct Case {
    const char* name;
    TestFunction<void(CashWorld&)> edit;
    QString expected;
  };
  // Turns a fixed statement into an edit of the world. Only the pointer is captured, which holds
  // because the callers pass string literals, and those live as long as the program.
  const auto sql = [](const char* statement) {
    return [statement](CashWorld& w) { w.f.world().sql(QString::fromLatin1(statement)); };
  };
  // The edits through `editFacts` carry a matching fingerprint unless they pass false. Even so,
  // another currency or source is refused with the fingerprint's text: facts that agree with their
  // own fingerprint are not enough when these two values differ from an ordinary cash payment's.
  // The tip case works the other way round and leaves the old fingerprint in place, so the changed
  // fact itself causes the mismatch.
  const std::vector<Case> cases = {
      {"as collected", [](CashWorld&) {}, kCashOk},
      {"the same body in another key order",
       [](CashWorld& w) {
         // Parsing this text gives exactly the stored body; only its first key has moved. The
         // refusal shows that the proof holds the stored text itself to its canonical form and
         // does not settle for equal content.
         const Json body = readFiscalJson(w.f.row(kCashKey).payloadJson);
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? "
                                        "WHERE operation_key = ?"),
                         {textWithKeyFirst(body, "staff_no"), kCashKey});
       },
       changed},
      {"an instant below a millisecond apart",
       [](CashWorld& w) {
         const POSBusinessOperation row = w.f.row(kCashKey);
         Json body = readFiscalJson(row.payloadJson);
         std::string at = body.at("occurred_at_utc").get<std::string>();
         // The digits go in just before the one-character zone mark, behind the fraction: `.250Z`,
         // for example, becomes `.250999Z`. That is still millisecond 250, so the instant in the
         // body agrees with the row's `occurred_at_millis`. The next case moves the row by a whole
         // millisecond and is refused.
         at.insert(at.size() - 1, "999");
         body["occurred_at_utc"] = at;
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? "
                                        "WHERE operation_key = ?"),
                         {fiscalCanonicalJson(body, 1 << 20), kCashKey});
       },
       kCashOk},
      {"an instant a whole millisecond apart",
       sql("UPDATE pos_business_operations SET occurred_at_millis = occurred_at_millis + 1 "
           "WHERE operation_type = 'payment.cash'"),
       changed},
      {"another type",
       sql("UPDATE pos_business_operations SET operation_type = 'refund.cash' "
           "WHERE operation_type = 'payment.cash'"),
       changed},
      {"a negative change",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["change_minor"] = -1; }); }, bounded},
      {"expected version 0",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["expected_version"] = 0; }); },
       bounded},
      {"a payment number with a blank",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["payment_no"] = "P 1"; }); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"another currency under its own fingerprint",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["currency"] = "USD"; }); },
       fingerprint},
      {"another source under its own fingerprint",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["source"] = "card"; }); },
       fingerprint},
      {"a tip the fingerprint does not name",
       [](CashWorld& w) { w.editFacts([](Json& facts) { facts["tip_minor"] = 1; }, false); },
       fingerprint},
      {"a drawer movement of a refund",
       sql("UPDATE pos_business_cash_events SET refund_no = 'R-1'"), evidence},
      {"a drawer movement one cent more",
       sql("UPDATE pos_business_cash_events SET amount_minor = amount_minor + 1"), evidence},
      {"a payment row of another shift", sql("UPDATE pos_business_payments SET shift_no = 'S-2'"),
       evidence},
      {"a payment row one millisecond later",
       sql("UPDATE pos_business_payments SET occurred_at_millis = occurred_at_millis + 1"),
       evidence},
      {"an order row of other money",
       sql("UPDATE pos_business_orders SET tax_minor = tax_minor + 1"),
       QStringLiteral("PosStateError: Original cash invoice no longer matches its order money")},
      {"no drawer movement", sql("DELETE FROM pos_business_cash_events"),
       QStringLiteral("PosStateError: Exact local business row required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, since the edits are not undone and a second one would be judged
    // together with the first.
    CashWorld w;
    w.collect();
    c.edit(w);
    // Taken after the edit, so the comparison covers the proof alone: it must leave the stored
    // rows untouched whether it accepts or refuses them.
    const QString before = w.f.contents();
    EXPECT_EQ(w.outcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// The limit and the invoice choice are separate rules. An F2 may reach 300000 minor units, which
// is 3000.00 euros, while naming a recipient gives an F1 at any total shown here.
TEST(OriginalCashSource, HoldsTheSimplifiedInvoiceLimitAndTheRecipientChoice) {
  struct Case {
    const char* name;
    qint64 total;
    bool recipient;
    bool dropRecipient;
    QString expected;
  };
  // The last case sells for 12.50 euros and still gets an F1, so the kind follows the recipient
  // and not the amount. The third case has no recipient left in its facts, which reads as the
  // choice of an F2, while the fiscal record is an F1; the proof refuses that disagreement.
  const std::vector<Case> cases = {
      {"an F2 at the limit", 300000, false, false, kCashOk},
      {"an F1 above it", 300001, true, false, kCashOk},
      {"an F1 whose request lost its recipient", 300001, true, true,
       QStringLiteral("PosStateError: Original cash choice differs from its F2 record")},
      {"an F1 of a small sale", 1250, true, false, kCashOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashWorld w(cashOrderOf(c.total));
    JournalCash cash;
    if (c.recipient) cash.recipient = journalCashRecipient();
    w.collect(cash);
    // `editFacts` refreshes the fingerprint here, so the lost recipient is not caught as a
    // fingerprint mismatch and has to be found by comparing the facts with the fiscal record.
    if (c.dropRecipient) w.editFacts([](Json& facts) { facts.erase("invoice_recipient"); });
    EXPECT_EQ(w.outcome(), c.expected);
  }
}

// For an order changed after its creation the proof must follow the journal to the content that
// was current at payment. Each case disturbs that path from a different side: the order's content,
// its version, or the entry that created it.
TEST(OriginalCashSource, ProvesAMutatedOrderAgainstItsCurrentContent) {
  const QString current =
      QStringLiteral("PosStateError: Original cash differs from its verified current content");
  struct Case {
    const char* name;
    TestFunction<void(CashWorld&)> after;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as paid", [](CashWorld&) {}, kCashOk},
      // The order's own content proof sees the cancellation first.
      {"cancelled behind the order row",
       [](CashWorld& w) { w.f.mutate(w.order, "order.cancel_unpaid", Json::object(), {}, false); },
       QStringLiteral("PosStateError: Original active content projection differs")},
      {"an order row a version ahead",
       [](CashWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET version = version + 1"));
       },
       current},
      {"a second creation of the order number",
       [](CashWorld& w) {
         // A second `order.create` entry under another operation key but with the same order
         // number. The proof finds the creation by that number, so it has two candidates and
         // refuses instead of taking one of them.
         w.f.append(
             JournalAppend("order.create", "op-create-again", Json{{"order_no", w.order.orderNo}}));
       },
       QStringLiteral("PosStateError: Original cash create source is ambiguous")},
      {"a creation that is no JSON is not counted",
       [](CashWorld& w) {
         // The text names order O-1 but lacks its last closing brace, so it cannot be parsed. Were
         // such an entry counted by searching its text, this sound payment would be refused as
         // ambiguous; it has to be passed over instead.
         w.f.world().sql(
             QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                            "operation_sequence, operation_type, staff_no, request_fingerprint, "
                            "payload_json, occurred_at_millis) VALUES (?, 'op-broken', 999, "
                            "'order.create', 'S001', ?, ?, 1)"),
             {w.f.scope().scopeKey(), QString(64, u'e'),
              QStringLiteral("{\"facts\":{\"order_no\":\"O-1\"}")});
       },
       kCashOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashWorld w;
    // The discount comes before the payment, so the money to be proven is no longer that of the
    // creation and the proof cannot rely on the first entry alone.
    w.f.mutate(w.order, "order.discount", OrderMutationWorld::discount(100));
    w.collect();
    c.after(w);
    EXPECT_EQ(w.outcome(), c.expected);
  }
}

// A payment whose facts carry a `collection_kind` is handed to the readers' final application
// proof instead of the ordinary one. The fixture's readers stand in for that proof first, then the
// product's own readers take over.
TEST(OriginalCashSource, SendsAFinalSettlementToItsOwnProof) {
  CashWorld w;
  JournalCash settlement;
  // The facts are altered into something an ordinary sale does not produce, so the collection is
  // written with the fixture's checks switched off.
  settlement.unchecked = true;
  settlement.facts = [](Json& facts) { facts["collection_kind"] = "final_consumption"; };
  w.collect(settlement);
  auto readers = std::make_shared<JournalFixtureReaders>();
  std::optional<POSBusinessPayment> settled;
  // `settled` is captured by reference. It is empty for the first call, which the verification
  // refuses as a zero application, and filled before the second, so the same frame then returns
  // the payment without being built again.
  readers->cashFinalApplication = [&](const POSBusinessOperation&) { return settled; };
  LocalBusinessRepository frame = w.f.business(readers);
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(w.f.scope(), kCashKey));
      }),
      QStringLiteral("PosStateError: Final cash source cannot be a zero application"));
  settled = w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = 'P-1'")).front();
  EXPECT_EQ(
      awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(w.f.scope(), kCashKey)),
      *settled);
  // The product's readers prove it as a final settlement, which an ordinary sale's facts are not.
  LocalBusinessRepository product = w.f.business();
  // The collection kind only selects the proof. The remaining facts are still those of an ordinary
  // sale, so the product's settlement proof refuses them, and the label alone cannot turn a sale
  // into a settlement.
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(product.cashSourceVerification().verifyOriginalCashSource(w.f.scope(), kCashKey));
      }),
      QStringLiteral("PosStateError: Exact23 final application facts required"));
}

// A binding carries exactly seven keys, and exactly one of `order_id` and `settlement_bill_id` has
// a value. The other must be present as null: leaving a key out is refused just like adding one.
TEST(OriginalCashSourceBinding, RestoresOnlyTheSevenKeysWithOneSource) {
  const Json order{{"restaurant_id", 11},          {"terminal_id", 22},        {"shift_id", 33},
                   {"payment_method_id", 4},       {"source_local_no", "O-1"}, {"order_id", 801},
                   {"settlement_bill_id", nullptr}};
  const QString keys = QStringLiteral("PosFormatError: Explicit cash source dependencies required");
  const QString invalid = QStringLiteral("PosFormatError: Invalid cash source dependency");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // The texts show two stages. A wrong set of keys, two ids or none, and a `source_local_no` that
  // is not text fail as missing dependencies; an id that is zero, text or too large fails as an
  // invalid one. The largest id allowed is 9007199254740991, the last integer below which a double
  // still represents every whole number, so the value one above it is refused.
  const std::vector<Case> cases = {
      {"an order", [](Json&) {}, kCashOk},
      {"a settlement bill",
       [](Json& b) {
         b["order_id"] = nullptr;
         b["settlement_bill_id"] = 9;
       },
       kCashOk},
      {"both ids", [](Json& b) { b["settlement_bill_id"] = 9; }, keys},
      {"no id", [](Json& b) { b["order_id"] = nullptr; }, keys},
      {"an eighth key", [](Json& b) { b["currency"] = "EUR"; }, keys},
      {"a missing key", [](Json& b) { b.erase("terminal_id"); }, keys},
      {"a number that is no text", [](Json& b) { b["source_local_no"] = 1; }, keys},
      {"shift 0", [](Json& b) { b["shift_id"] = 0; }, invalid},
      {"a text id", [](Json& b) { b["shift_id"] = "33"; }, invalid},
      {"an id past 2^53 - 1", [](Json& b) { b["order_id"] = 9007199254740992; }, invalid},
      {"a number with a blank", [](Json& b) { b["source_local_no"] = "O 1"; },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json values = order;
    c.edit(values);
    // The inner comparison runs only when `restore` accepts the values. It requires them back
    // unchanged, including the null id, while the outer one checks the refusal text or its
    // absence.
    EXPECT_EQ(repositoryOutcome(
                  [&] { EXPECT_EQ(OriginalCashSourceBinding::restore(values).values(), values); }),
              c.expected);
  }
}

// The document type and the invoice type have to agree: a receipt goes with F2 and is corrected by
// R5, an invoice goes with F1 and is corrected by R1. A receipt may leave the invoice type out or
// null and counts as F2. A receipt marked F1 is refused, and so is an F3, which is not an ordinary
// cash invoice.
TEST(OriginalCashSourceBinding, NamesTheInvoiceAndCorrectionTypesOfACashInvoice) {
  struct Case {
    Json document;
    QString expected;  // document, invoice and correction type, or the failure
  };
  const std::vector<Case> cases = {
      {{{"document_type", "receipt"}}, QStringLiteral("receipt F2 R5")},
      {{{"document_type", "receipt"}, {"provider_invoice_type_snapshot", nullptr}},
       QStringLiteral("receipt F2 R5")},
      {{{"document_type", "receipt"}, {"provider_invoice_type_snapshot", ""}},
       QStringLiteral("receipt F2 R5")},
      {{{"document_type", "invoice"}, {"provider_invoice_type_snapshot", "F1"}},
       QStringLiteral("invoice F1 R1")},
      {{{"document_type", "receipt"}, {"provider_invoice_type_snapshot", "F1"}},
       QStringLiteral("PosFormatError: Exact ordinary cash F1 or F2 required")},
      {{{"document_type", "invoice"}, {"provider_invoice_type_snapshot", "F3"}},
       QStringLiteral("PosFormatError: Exact ordinary cash F1 or F2 required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.dump());
    QString got;
    const QString failure = repositoryOutcome([&] {
      const FiscalCashRefundOriginalTypes types =
          FiscalCashRefundOriginalTypes::fromDocument(c.document);
      got = types.documentType() + u' ' + types.invoiceType() + u' ' + types.correctionType();
    });
    // On success the three types are compared, otherwise the failure text. `got` stays empty when
    // `fromDocument` throws, so it must not be compared in that case.
    EXPECT_EQ(failure == kCashOk ? got : failure, c.expected);
  }
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

const QString kCashVersion = QStringLiteral("1.0.0");

// The service's ids for the order of the world. `source_local_no` has to name that order, O-1,
// because `order_id` is the id that is set.
Json cashOrderBinding() {
  return Json{{"restaurant_id", 11},          {"terminal_id", 22},        {"shift_id", 33},
              {"payment_method_id", 4},       {"source_local_no", "O-1"}, {"order_id", 801},
              {"settlement_bill_id", nullptr}};
}
// The same payment bound through its bill: the local number becomes B-1 and the value moves from
// `order_id` to `settlement_bill_id`. The three changes belong together, since a binding with both
// ids or neither is refused, and so is an order id under a bill number.
Json cashBillBinding() {
  Json binding = cashOrderBinding();
  binding["source_local_no"] = "B-1";
  binding["order_id"] = nullptr;
  binding["settlement_bill_id"] = 901;
  return binding;
}

// A paid order O-1 (with the grant's tip policy when `tipPolicy`) ready for its cash command.
struct CashSyncWorld : CashWorld {
  // The constructor stops at the created order, so a test calls `collect` before `prepare`. The
  // tip policy is put into the grant before the fixture is built and cannot be switched on later;
  // a tip is only supported by a world made with `true`.
  explicit CashSyncWorld(bool tipPolicy = false)
      : CashWorld({}, [tipPolicy](FiscalTestGrant& grant) {
          if (tipPolicy) grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
        }) {}

  OriginalCashSyncCommand prepare(const Json& binding = cashOrderBinding(),
                                  const QString& version = kCashVersion) {
    LocalBusinessRepository frame = f.business();
    // The binding is restored from JSON before the preparation starts, so a malformed one fails
    // there and the repository is not asked to prepare anything.
    return awaitTask(frame.cashSynchronization().prepareCashSync(
        f.scope(), version, OriginalCashSourceBinding::restore(binding), kCashKey));
  }
  QString prepareOutcome(const Json& binding = cashOrderBinding(),
                         const QString& version = kCashVersion) {
    return repositoryOutcome([&] { prepare(binding, version); });
  }
  // Reads the command back from the payment's row instead of building it from a binding and
  // version. It is refused while nothing has been captured.
  OriginalCashSyncCommand restore() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.cashSynchronization().restoreCashSync(f.scope(), kCashKey));
  }
  // The queued cash rows of the payment.
  std::vector<POSLocalQueueItem> queue() {
    return f.rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'local_cash'"));
  }
};

// The command as the service must receive it, rebuilt here from the stored rows.
Json expectedCashCommand(CashSyncWorld& w, const Json& binding, const QString& version,
                         bool withOriginal = true) {
  // Everything below is derived from stored rows and the given binding, not from the command under
  // test, so a mistake in the preparation cannot repeat itself in the expectation.
  const POSBusinessOperation row = w.f.row(kCashKey);
  const POSBusinessPayment payment =
      w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = 'P-1'")).front();
  const LocalFiscalOriginalUpload upload =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), payment.fiscalOperationKey));
  // Stored instants are milliseconds and `FiscalInstant::utc` takes microseconds, hence the factor
  // of 1000: 1500 becomes 1500000.
  const std::string at =
      fiscalUtf8(*fiscalRequestInstantText(FiscalInstant::utc(payment.occurredAtMillis * 1000)));
  // The batch key depends only on the scope, the operation key and the hash of the fiscal
  // original. Preparing the same payment again gives the same key, whatever the binding or
  // version, so a repeat can be recognised.
  const std::string batchKey =
      "fiscal-cash-v1:" + fiscalUtf8(fiscalSnapshotFingerprint(
                              Json{{"scope", fiscalUtf8(w.f.scope().scopeKey())},
                                   {"operation_key", "op-pay-P-1"},
                                   {"original_sha256", fiscalUtf8(upload.originalSha256())}}));
  Json payload = Json::object();
  if (withOriginal) {
    payload["business_original"] = {{"version", 1}, {"payload_json", fiscalUtf8(row.payloadJson)}};
  }
  payload["provider"] = "manual";
  payload["payment_method_id"] = binding.at("payment_method_id");
  // Here the amount includes the tip, unlike `amountMinor` in the payment row. A meal of 1250 with
  // a tip of 1 is sent as 1251, with `tip_amount_minor` 1 and the `tips_v1` contract. Without a
  // tip both of those keys are left out instead of being sent as zero.
  payload["amount_minor"] = payment.amountMinor + payment.tipMinor;
  if (payment.tipMinor > 0) {
    payload["tip_amount_minor"] = payment.tipMinor;
    payload["money_contract"] = "tips_v1";
  }
  payload["received_amount_minor"] = payment.tenderedMinor;
  payload["currency"] = "EUR";
  // The payload leaves out the id that is null, while the `binding` member of the command keeps it
  // as an explicit null. The two forms must not be swapped, because the command is compared as
  // text.
  if (!binding.at("order_id").is_null()) payload["order_id"] = binding.at("order_id");
  if (!binding.at("settlement_bill_id").is_null()) {
    payload["settlement_bill_id"] = binding.at("settlement_bill_id");
  }
  // The batch starts and finishes at the instant of the payment, not at the time of preparation. A
  // clock reading here would give different text on a second preparation and break the comparison
  // with the command already captured.
  return Json{{"version", 1},
              {"scope", w.f.scope().toJson()},
              {"operation_key", "op-pay-P-1"},
              {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
              {"local_payload_fingerprint",
               fiscalUtf8(fiscalSnapshotFingerprint(readFiscalJson(row.payloadJson), 98304))},
              {"fiscal_operation_key", "01JAQZ0000000000000000SA01"},
              {"original_sha256", fiscalUtf8(upload.originalSha256())},
              {"binding", binding},
              {"batch_key", batchKey},
              {"batch_body",
               {{"client_batch_key", batchKey},
                {"shift_id", binding.at("shift_id")},
                {"operation_count", 1},
                {"client_started_at", at},
                {"client_finished_at", at},
                {"app_version", fiscalUtf8(version)}}},
              {"operation",
               {{"local_operation_id", "P-1"},
                {"operation_type", "payment_create"},
                {"entity_type", "payment_transaction"},
                {"entity_local_key", "P-1"},
                {"idempotency_key", "op-pay-P-1"},
                {"occurred_at", at},
                {"payload", payload}}}};
}

// One text for every way a capture can be contradicted: other values after it, a row changed
// during the write, or a command another writer stored first.
const QString kCashRebound =
    QStringLiteral("PosStateError: Original cash network command cannot be rebound");

// The command is frozen in the payment's row at the first preparation. Later calls may only find
// the same command again; they neither replace it nor add a second queue row.
TEST(OriginalCashSynchronization, CapturesTheCommandOnceAndQueuesItsSyncOnce) {
  CashSyncWorld w;
  w.collect();
  const OriginalCashSyncCommand command = w.prepare();
  const Json expected = expectedCashCommand(w, cashOrderBinding(), kCashVersion);
  // Compared as canonical text and not as JSON values, because the stored text is what later calls
  // restore and compare.
  EXPECT_EQ(command.canonicalJson(), fiscalCanonicalJson(expected, 262144));
  EXPECT_EQ(command.binding().values(), cashOrderBinding());
  EXPECT_EQ(w.f.row(kCashKey).networkRequestJson, command.canonicalJson());
  const std::vector<POSLocalQueueItem> queued = w.queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].entityType, QStringLiteral("local_cash"));
  EXPECT_EQ(queued[0].entityId, kCashKey);
  EXPECT_EQ(queued[0].dedupeKey,
            posSyncActionDedupeKey(QStringLiteral("fiscal.cash.sync"),
                                   fiscalText(expected.at("batch_key").get<std::string>())));
  // The queue row names the payment and carries no copy of the command, so the row's captured text
  // remains the single source of what is sent. The batch key goes into the dedupe key instead,
  // which ties the queue row to this one command.
  EXPECT_EQ(queued[0].payloadJson,
            fiscalCanonicalJson(Json{{"action_type", "fiscal.cash.sync"},
                                     {"scope_key", fiscalUtf8(w.f.scope().scopeKey())},
                                     {"operation_key", "op-pay-P-1"}}));
  EXPECT_EQ(queued[0].priority, 20);

  // The same values again: the same command, nothing written; the capture restores, also
  // through the product's readers.
  const QString before = w.f.contents();
  EXPECT_EQ(w.prepare(), command);
  EXPECT_EQ(w.restore(), command);
  LocalBusinessRepository product = w.f.business(productOriginalBusinessReaders());
  EXPECT_EQ(awaitTask(product.readers().restoreCashSync(product, w.f.scope(), kCashKey, nullptr)),
            command.values());
  EXPECT_EQ(w.f.contents(), before);
  // Another version or binding after the capture is refused, nothing written.
  EXPECT_EQ(w.prepareOutcome(cashOrderBinding(), QStringLiteral("1.0.1")), kCashRebound);
  Json method = cashOrderBinding();
  method["payment_method_id"] = 5;
  EXPECT_EQ(w.prepareOutcome(method), kCashRebound);
  EXPECT_EQ(w.f.contents(), before);

  // Rows changed after the capture fail the restore inside the preparation.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = 1"));
  EXPECT_EQ(repositoryOutcome([&] { w.restore(); }),
            QStringLiteral("PosStateError: Original cash and fiscal evidence is inconsistent"));
}

TEST(OriginalCashSynchronization, ACaptureRacedByAnotherWriterIsRefused) {
  CashSyncWorld w;
  w.collect();
  // Another writer takes the row between the proof and the write: the capture's statement finds
  // it no longer as proven and changes nothing.
  auto racing = [](PosSqlConnection& c) {
    // `RAISE(IGNORE)` makes SQLite skip the row without an error, so the update succeeds and
    // changes nothing. The preparation can notice this only by checking how many rows it changed.
    // A TEMP trigger exists only on the connection that made it, which is why it is created
    // through the queue worker.
    c.execute(QStringLiteral(
        "CREATE TEMP TRIGGER cash_capture_race BEFORE UPDATE OF network_request_json ON "
        "pos_business_operations WHEN OLD.network_request_json IS NULL BEGIN SELECT "
        "RAISE(IGNORE); END"));
  };
  awaitTask(posOnQueueWorker(*w.f.world().database, racing));
  const QString before = w.f.contents();
  EXPECT_EQ(w.prepareOutcome(), kCashRebound);
  // The refusal must leave no queue row either; one without its captured command would ask for a
  // synchronisation that has nothing to send.
  EXPECT_EQ(w.f.contents(), before);

  // A capture another writer kept first stays; other values cannot replace it.
  auto dropping = [](PosSqlConnection& c) {
    c.execute(QStringLiteral("DROP TRIGGER cash_capture_race"));
  };
  // The trigger has to go before `capture`, as it would silently skip that write too while the
  // column is still null.
  awaitTask(posOnQueueWorker(*w.f.world().database, dropping));
  w.f.capture(kCashKey, QStringLiteral("{\"version\":1}"));
  EXPECT_EQ(w.prepareOutcome(), kCashRebound);
  EXPECT_EQ(w.f.row(kCashKey).networkRequestJson, QStringLiteral("{\"version\":1}"));
  EXPECT_TRUE(w.queue().empty());
}

TEST(OriginalCashSynchronization, RendersTheBindingTipAndVersionAsGiven) {
  const QString unsupported = QStringLiteral(
      "PosStateError: Original cash dependency or invoice type needs supported ingestion");
  const QString version = QStringLiteral("PosFormatError: Original client version required");
  struct Case {
    const char* name;
    Json binding;
    qint64 tip;
    bool tipPolicy;
    QString version;
    QString expected;
  };
  // An order id under the number of a bill. Each value is well formed, so the binding itself
  // restores; the contradiction is found only when the preparation compares it with the payment's
  // source.
  Json billAsOrder = cashOrderBinding();
  billAsOrder["source_local_no"] = "B-1";
  // One code point outside the BMP, four bytes in UTF-8 and two units in a `QString`. Forty of
  // them have a `size()` of 80, so a check on `size()` would wrongly refuse them.
  const QString cashAstral = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600
  const std::vector<Case> cases = {
      {"an order", cashOrderBinding(), 0, false, kCashVersion, kCashOk},
      {"a settlement bill", cashBillBinding(), 0, false, kCashVersion, kCashOk},
      {"an order under its bill number", billAsOrder, 0, false, kCashVersion, unsupported},
      {"a cent of tip", cashOrderBinding(), 1, true, kCashVersion, kCashOk},
      {"a tip without the signed policy", cashOrderBinding(), 1, false, kCashVersion,
       QStringLiteral("PosStateError: Original cash tip requires its signed policy; keep the "
                      "original for controlled recovery")},
      {"a version of 40 characters", cashOrderBinding(), 0, false, QString(40, u'v'), kCashOk},
      {"a version of 41", cashOrderBinding(), 0, false, QString(41, u'v'), version},
      // Counted in code points: 40 of them in 80 UTF-16 units pass, 41 do not.
      {"a version of 40 code points beyond the BMP", cashOrderBinding(), 0, false,
       cashAstral.repeated(40), kCashOk},
      {"a version of 41 code points beyond the BMP", cashOrderBinding(), 0, false,
       cashAstral.repeated(41), version},
      {"no version", cashOrderBinding(), 0, false, QString(), version},
      {"a padded version", cashOrderBinding(), 0, false, QStringLiteral(" 1.0.0"), version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashSyncWorld w(c.tipPolicy);
    JournalCash cash;
    cash.tipMinor = c.tip;
    // The cash act itself refuses a tip without the policy; the command is the second guard.
    cash.unchecked = c.tip > 0 && !c.tipPolicy;
    w.collect(cash);
    const QString before = w.f.contents();
    EXPECT_EQ(w.prepareOutcome(c.binding, c.version), c.expected);
    // A refused preparation must leave neither a captured command nor a queue row, so that the
    // payment can still be prepared with proper values.
    if (c.expected != kCashOk) {
      EXPECT_EQ(w.f.contents(), before);
      continue;
    }
    EXPECT_EQ(w.f.row(kCashKey).networkRequestJson,
              fiscalCanonicalJson(expectedCashCommand(w, c.binding, c.version), 262144));
  }
}

// The status and the final receipt have to agree: `ingested` without a receipt is refused, and so
// is a pending row that has one. The row must also belong to the employee of the scope and be a
// cash payment. All of these give the same text.
TEST(OriginalCashSynchronization, ReadsOnlyAnOwnCashRowInAConsistentState) {
  const QString own = QStringLiteral("PosStateError: Own original cash operation required");
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"pending", "", kCashOk},
      {"ingested without its receipt",
       "UPDATE pos_business_operations SET status = 'ingested' WHERE operation_key = "
       "'op-pay-P-1'",
       own},
      {"pending with a receipt",
       "UPDATE pos_business_operations SET final_receipt_json = '{}' WHERE operation_key = "
       "'op-pay-P-1'",
       own},
      {"of another employee",
       "UPDATE pos_business_operations SET staff_no = 'S002' WHERE operation_key = 'op-pay-P-1'",
       own},
      {"another type",
       "UPDATE pos_business_operations SET operation_type = 'refund.cash' WHERE operation_key = "
       "'op-pay-P-1'",
       own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashSyncWorld w;
    w.collect();
    // An empty statement marks the case that is left as collected.
    if (*c.statement) w.f.world().sql(QString::fromLatin1(c.statement));
    LocalBusinessRepository frame = w.f.business();
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(frame.cashSynchronization().cashOperation(w.f.scope(), kCashKey));
              }),
              c.expected);
  }
  // An accepted payment is prepared and restored without queueing anything.
  CashSyncWorld w;
  w.collect();
  w.f.acceptCash();
  const OriginalCashSyncCommand command = w.prepare();
  EXPECT_EQ(w.restore(), command);
  EXPECT_TRUE(w.queue().empty());
}

TEST(OriginalCashSynchronization, RestoresOnlyACanonicalCaptureAsItWasFrozen) {
  CashSyncWorld w;
  w.collect();
  EXPECT_EQ(repositoryOutcome([&] { w.restore(); }),
            QStringLiteral("PosStateError: Original cash command not prepared"));
  const OriginalCashSyncCommand command = w.prepare();
  // Overwrites the captured text and restores from it, so each call below tests one text on an
  // otherwise valid payment.
  const auto stored = [&](const QString& text) {
    w.f.capture(kCashKey, text);
    return repositoryOutcome([&] { w.restore(); });
  };
  const QString invalid = QStringLiteral("PosStateError: Original cash network command is invalid");
  EXPECT_EQ(stored(textWithKeyFirst(command.values(), "version")), invalid);
  EXPECT_EQ(stored(QStringLiteral("{")), invalid);
  Json noBody = command.values();
  // This text is canonical JSON with the right keys, but its batch body is a string. It shows that
  // a capture is also checked for its structure and not only for its form.
  noBody["batch_body"] = "1.0.0";
  EXPECT_EQ(stored(fiscalCanonicalJson(noBody, 262144)), invalid);

  // A capture without the journal body stays without it on every later rendering.
  Json bare = command.values();
  // A command captured without `business_original` must be restored exactly so. Adding the member
  // on a later reading would change the text of a command that was already frozen.
  bare["operation"]["payload"].erase("business_original");
  const QString bareText = fiscalCanonicalJson(bare, 262144);
  w.f.capture(kCashKey, bareText);
  EXPECT_EQ(w.restore().canonicalJson(), bareText);
  EXPECT_EQ(bareText, fiscalCanonicalJson(
                          expectedCashCommand(w, cashOrderBinding(), kCashVersion, false), 262144));
}

// An order O-1 of the confirmed shift, paid in cash and, with `accepted`, its source accepted by
// the service (batch 9001).
struct CashSourceWorld {
  BusinessJournalFixture f;
  MutationOrder order;
  std::optional<OriginalOrderSyncCommand> command;

  // The order of the steps matters. The source is accepted before the cash is collected, so the
  // collection itself already queues the resolution. With `accepted` false, `command` stays empty
  // and there is no accepted source to resolve against.
  explicit CashSourceWorld(bool accepted = true, const JournalOrderShape& shape = {}) {
    const Json shift = f.confirmedShift();
    order = f.createOrder(shape);
    if (accepted) command = f.acceptOrder(order, shift);
    f.collectCash(order);
  }
  void enqueue(const QString& orderNo = QStringLiteral("O-1")) {
    LocalBusinessRepository frame = f.business();
    awaitTask(frame.cashSynchronization().enqueueCashOrderSource(f.scope(), orderNo));
  }
  qint64 resolve(qint64 batchId = 9001, const QString& version = kCashVersion) {
    LocalBusinessRepository frame = f.business();
    // The selector names the accepted creation by its batch and keys. Here the local operation id
    // and the operation key are the same text. The result is the id of the queue row, new or
    // already there.
    return awaitTask(frame.cashSynchronization().enqueueCashSourceResolution(
        f.scope(), kCashKey, version,
        OfflineOrderSourceSelector(batchId, QStringLiteral("op-create-O-1"),
                                   QStringLiteral("op-create-O-1"))));
  }
  std::vector<POSLocalQueueItem> resolutions() {
    return f.rowsOf<POSLocalQueueItem>(
        QStringLiteral("WHERE entity_type = 'local_cash' ORDER BY id"));
  }
};

TEST(OriginalCashSourceResolution, QueuesEachUningestedPaymentOfAnAcceptedSourceOnce) {
  CashSourceWorld w;
  // The collection has already queued the resolution, so this call is the repeat, and the single
  // row found next shows that it added none.
  w.enqueue();
  const std::vector<POSLocalQueueItem> queued = w.resolutions();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].entityId, kCashKey);
  EXPECT_EQ(queued[0].priority, 20);
  // The dedupe key covers the scope and the payment, but neither the batch nor the version. A call
  // with another selector therefore meets the existing row and can be refused as a rebinding; with
  // those values in the key it would queue a second resolution for the same payment.
  EXPECT_EQ(queued[0].dedupeKey,
            posSyncActionDedupeKey(
                QStringLiteral("fiscal.cash.resolve"),
                QStringLiteral("fiscal-cash-source-v1:") +
                    fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(w.f.scope().scopeKey())},
                                                   {"operation_key", "op-pay-P-1"}})));
  EXPECT_EQ(queued[0].payloadJson,
            fiscalCanonicalJson(Json{{"action_type", "fiscal.cash.resolve"},
                                     {"scope", w.f.scope().toJson()},
                                     {"operation_key", "op-pay-P-1"},
                                     {"source",
                                      {{"batch_id", 9001},
                                       {"local_operation_id", "op-create-O-1"},
                                       {"operation_key", "op-create-O-1"}}},
                                     {"app_version", "1.0.0"}}));

  // The same resolution again: the same row; another selector or version cannot rebind it.
  const QString before = w.f.contents();
  w.enqueue();
  EXPECT_EQ(w.resolve(), queued[0].id);
  EXPECT_EQ(w.f.contents(), before);
  const QString rebound =
      QStringLiteral("PosStateError: Original cash source selector cannot be rebound");
  EXPECT_EQ(repositoryOutcome([&] { w.resolve(9002); }), rebound);
  EXPECT_EQ(repositoryOutcome([&] { w.resolve(9001, QStringLiteral("1.0.1")); }), rebound);
  // The trailing blank is refused as a malformed version, before the value is compared with the
  // queued one; otherwise the text would be that of a rebinding.
  EXPECT_EQ(repositoryOutcome([&] { w.resolve(9001, QStringLiteral("1.0.1 ")); }),
            QStringLiteral("PosFormatError: Original client version required"));
  EXPECT_EQ(w.f.contents(), before);
}

// Having nothing to queue is a normal result and raises no error, so callers may ask at any time.
// Only an ambiguous order number is refused, because either creation could be the source.
TEST(OriginalCashSourceResolution, QueuesNothingWithoutAnAcceptedSourceOrForAnIngestedPayment) {
  {
    SCOPED_TRACE("a source without its final receipt");
    CashSourceWorld w(false);
    w.enqueue();
    EXPECT_TRUE(w.resolutions().empty());
  }
  {
    SCOPED_TRACE("a legacy order");
    JournalOrderShape legacy;
    // The source is accepted here, but its draft has no `source_order_snapshot`. Acceptance alone
    // is therefore not enough to queue a resolution.
    legacy.orderDraft = [](Json& draft) { draft.erase("source_order_snapshot"); };
    CashSourceWorld w(true, legacy);
    w.enqueue();
    EXPECT_TRUE(w.resolutions().empty());
  }
  {
    SCOPED_TRACE("a source the service does not know yet");
    CashSourceWorld w(false);
    LocalBusinessRepository frame = w.f.business();
    const OriginalOrderSyncCommand command = w.f.captureOrder(
        w.order, awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(
                     w.f.scope(), QStringLiteral("S-1"))));
    // The command was captured and an answer stored, but the answer is null. It must count as no
    // acceptance, not as a receipt.
    w.f.storeOrderAnswer(w.order, command, Json());
    w.enqueue();
    EXPECT_TRUE(w.resolutions().empty());
  }
  {
    SCOPED_TRACE("an ingested payment");
    CashSourceWorld w;
    ASSERT_EQ(w.resolutions().size(), 1u);  // queued by the collection itself
    // Removes the row the collection queued. Without this the old row would still be found at the
    // end and say nothing about whether `enqueue` adds one for an ingested payment.
    w.f.world().sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
    w.f.acceptCash();
    w.enqueue();
    EXPECT_TRUE(w.resolutions().empty());
  }
  {
    SCOPED_TRACE("two creations of the order number");
    CashSourceWorld w;
    w.f.append(JournalAppend("order.create", "op-create-again", Json{{"order_no", "O-1"}}));
    EXPECT_EQ(repositoryOutcome([&] { w.enqueue(); }),
              QStringLiteral("PosStateError: Original local order reference is ambiguous"));
  }
}

// The seal's reconciliation over the product's source readers: a paid order reconciles, and a
// drawer movement that no longer matches its payment stops it with the cash proof's text.
TEST(OriginalCashSource, ASealReconcilesAPaymentThroughTheProductsReaders) {
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as paid", "", kCashOk},
      {"a drawer movement of a refund", "UPDATE pos_business_cash_events SET refund_no = 'R-1'",
       QStringLiteral("PosStateError: Original cash and fiscal evidence is inconsistent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessJournalFixture f;
    // The terminal's own acts: the shift, the catalogue order, its ready and pick-up steps.
    LocalBusinessRepository acts = f.business();
    // Moves the core's clock on before each act, so that the acts do not share one instant and
    // their order in time matches their order in the journal.
    const auto step = [&f] { f.world().core->clock().advance(1000); };
    step();
    awaitTask(acts.shiftSynchronization().openShift(f.scope(), 5000, QStringLiteral("op-open-S-1"),
                                                    QStringLiteral("S-1")));
    Json chosen = OrderMutationWorld::selection();
    chosen["version"] = 1;
    step();
    awaitTask(acts.catalogOrderCreation().createOrderFromCatalog(
        f.scope(), QStringLiteral("1.0.0"), QStringLiteral("B-1"), stockContext(),
        QStringLiteral("op-create-O-1"), QStringLiteral("O-1"), OfflineOrderSelection(chosen),
        QStringLiteral("S-1")));
    step();
    // Each act names the keys of those before it: ready names the creation, and the pick-up names
    // both ready and creation. The sequence cannot be rearranged without breaking these
    // references.
    awaitTask(acts.orderFulfillment().markOriginalOrderReady(
        f.scope(), QStringLiteral("op-ready-O-1"), QStringLiteral("op-create-O-1")));
    step();
    awaitTask(acts.orderFulfillment().completeOriginalOrderPickup(
        f.scope(), QStringLiteral("op-pickup-O-1"), QStringLiteral("op-ready-O-1"),
        QStringLiteral("op-create-O-1")));
    // The order was made by the acts and not by the fixture, so its description is filled in by
    // hand. The three numbers must repeat those given to the acts above, or the payment would
    // refer to another order, bill or shift.
    MutationOrder order;
    order.orderNo = "O-1";
    order.billNo = "B-1";
    order.shiftNo = "S-1";
    JournalCash cash;
    cash.fulfilled = true;
    f.collectCash(order, cash);
    if (*c.statement) f.world().sql(QString::fromLatin1(c.statement));
    std::unique_ptr<SqlLocalFiscalRepository> sealing = f.sealingRepository();
    const QString before = f.contents();
    // The reconciliation reaches the cash proof through the source readers, so the expected text
    // is the same one the proof gives when called directly. It must write nothing, even when the
    // payment reconciles.
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(SqlLocalFiscalSourceReconciliationAccess::reconcile(*sealing, f.scope(),
                                                                              nullptr));
              }),
              c.expected);
    EXPECT_EQ(f.contents(), before);
  }
}

}  // namespace
}  // namespace pos::test
