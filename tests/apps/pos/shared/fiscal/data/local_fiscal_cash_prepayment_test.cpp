// A cash advance: what its commit takes from the source step and hands to the write step, the
// order's prepayment tax source, and the commit storing the advance's own record with the payment
// or nothing.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test::cash_advance_source_test {
namespace {

const QString kSource = QStringLiteral("PosFormatError: One original advance source required");
// Expected when the invoice snapshot itself is too large: the last case below carries a note of
// 262144 characters, and it is this error, not the one for its empty key, that comes back.
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

// The digest has to be 64 lower-case hexadecimal digits. The letter c is itself such a digit, so
// the refused variants differ from this value in a single property, either its case or its length.
const QString kDigest = QString(64, u'c');
const QString kOrderKey = QStringLiteral("op-create-1");

FiscalCashInvoiceRecipient recipient() { return advanceRecipient(); }

// The constructor keeps its arguments as given and refuses bad ones in a fixed order: invoice size
// first, then the order key, then the digest. The two "before" cases pin that order by breaking
// two arguments at once and expecting the earlier error.
TEST(LocalFiscalCashPrepaymentSource, KeepsTheAdvanceItsCallerMeans) {
  const LocalFiscalCashPrepaymentSource source(recipient(), cashAdvancePlanRequest(), kDigest,
                                               cashAdvanceSourceInvoice(), kOrderKey);
  EXPECT_EQ(source.sourceOrderOperationKey(), kOrderKey);
  EXPECT_EQ(source.sourceContentDigest(), kDigest);
  EXPECT_EQ(source.prepayment().amountMinor(), 1500);
  ASSERT_TRUE(source.invoiceRecipient().has_value());
  EXPECT_EQ(source.invoiceRecipient()->name(), QStringLiteral("Ana García"));
  // The snapshots are compared as canonical text, so a difference in layout does not count while a
  // changed value does.
  EXPECT_EQ(fiscalCanonicalJson(source.sourceInvoiceSnapshot()),
            fiscalCanonicalJson(cashAdvanceSourceInvoice()));

  struct Case {
    const char* label;
    QString digest;
    Json invoice;
    QString key;
    QString expected;
  };
  Json large = cashAdvanceSourceInvoice();
  // The note alone fills the 262144 bytes; its quotes and the other fields then push the whole
  // invoice over the limit.
  large["issuer_address_snapshot"]["note"] = std::string(262144, 'n');
  const Case cases[] = {
      {"a simplified invoice's advance", kDigest, cashAdvanceSourceInvoice(), kOrderKey,
       kFiscalNoError},
      {"an upper-case digest", QString(64, u'C'), cashAdvanceSourceInvoice(), kOrderKey, kSource},
      {"a digest of 63 digits", QString(63, u'c'), cashAdvanceSourceInvoice(), kOrderKey, kSource},
      {"a key with a blank", kDigest, cashAdvanceSourceInvoice(), QStringLiteral("op create"),
       kReference},
      {"an empty key", kDigest, cashAdvanceSourceInvoice(), QString(), kReference},
      {"a bad key before a bad digest", QString(), cashAdvanceSourceInvoice(), QString(),
       kReference},
      {"an invoice past 262144 bytes before a bad key", kDigest, large, QString(), kBudget},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] {
                LocalFiscalCashPrepaymentSource(std::nullopt, cashAdvancePlanRequest(), c.digest,
                                                c.invoice, c.key);
              }),
              c.expected)
        << c.label;
  }
}

// The minimal answer is enough for fromCore and prepared, because the fingerprint is read from the
// answer when it is asked for and nothing else is needed here.
TEST(LocalFiscalCashPrepaymentPrepared, ReadsTheFingerprintOfItsProjection) {
  Json answer{{"source_fingerprint", std::string(64, 'd')}, {"plan", Json::object()}};
  EXPECT_EQ(LocalFiscalCashPrepaymentAccess::prepared(
                FiscalCashPrepaymentProjection::fromCore(QString::fromStdString(answer.dump())))
                .sourceFingerprint(),
            QString(64, u'd'));
  // A number where text is expected passes through fromCore and prepared without complaint. The
  // type error comes from sourceFingerprint itself, which is why the object is built outside the
  // lambda.
  answer["source_fingerprint"] = 7;
  const LocalFiscalCashPrepaymentPrepared numeric = LocalFiscalCashPrepaymentAccess::prepared(
      FiscalCashPrepaymentProjection::fromCore(QString::fromStdString(answer.dump())));
  EXPECT_EQ(raised([&] { numeric.sourceFingerprint(); }), QStringLiteral("PosTypeError: "));
}

}  // namespace
}  // namespace pos::test::cash_advance_source_test

namespace pos::test::cash_advance_commit_test {
namespace {

const QString kAdvanceOk = QStringLiteral("ok");
const QString kAdvanceRecover =
    QStringLiteral("PosStateError: Recover the original complete prepayment command");
// Several different mismatches share this text: environment, content digest, invoice, tax lines,
// issuer address and a changed order. A failing case is therefore told apart by its name, not by
// its message.
const QString kAdvanceReview =
    QStringLiteral("PosStateError: Original advance source or issuer requires review");
const QString kAdvanceNoCreate =
    QStringLiteral("PosStateError: Exact original advance order create required");
const QString kAdvanceOtherState =
    QStringLiteral("PosStateError: Original advance tax source has different state");
const QString kAdvanceBefore =
    QStringLiteral("PosStateError: Original advance occurs before its order source");
const QString kAdvanceIssuer =
    QStringLiteral("PosStateError: Advance invoice issuer differs from authority");
// Raised after the write step has run, unlike the review message above, which belongs to the
// comparison made before it.
const QString kAdvanceChanged =
    QStringLiteral("PosStateError: Original advance source changed inside its money transaction");
const QString kAdvanceDesktop = QStringLiteral(
    "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
    "Android.");

Json advanceSnapshotOf(const POSFiscalRecord& record) {
  return readFiscalJson(record.snapshotJson);
}

// The order's prepayment source as the core would derive it from `chain`, `edit` changing it.
QString advanceSourceText(CashAdvanceWorld& w, const Json& chain,
                          const TestFunction<void(Json&)>& edit = {}) {
  // Starting from the answer the double gives for this chain keeps the rest of the source
  // consistent, so an edit introduces one known difference and the resulting error can be traced
  // to it.
  Json answer = readFiscalJson(fiscalDoubleOrderPrepaymentSource(chain, w.orders.planner));
  if (edit) edit(answer);
  return fiscalCanonicalJson(answer, 4194304);
}

// A discount of the order written as the journal writes it, then taken out again: the row, to be
// put back by a step inside the commit.
POSBusinessOperation advanceLaterDiscount(CashAdvanceWorld& w, MutationOrder* changed = nullptr) {
  // The mutation runs on a copy so that w.order still describes the stored order after the row is
  // deleted. Working on w.order itself would leave the world one operation ahead of its database.
  MutationOrder copy = w.order;
  const POSBusinessOperation row =
      w.orders.mutate(copy, "order.discount", OrderMutationWorld::discount(100));
  w.world().sql(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = ?"),
                {row.operationKey});
  // The caller receives the discounted state, whose chain can feed advanceSourceText although the
  // database no longer holds that discount.
  if (changed) *changed = copy;
  return row;
}

// The same discount put back with the order's projection row as the journal leaves it.
std::function<void(PosSqlConnection&)> advanceDiscountWithProjection(CashAdvanceWorld& w) {
  MutationOrder discounted;
  const POSBusinessOperation row = advanceLaterDiscount(w, &discounted);
  // The projection is computed now from the discounted copy, while the row it belongs to is out of
  // the database. The returned step later writes both together.
  const OrderMutationWorld::ProjectionRow projection = w.orders.projection(discounted);
  const std::function<void(PosSqlConnection&)> insert = advanceInsertRow(row);
  const QString orderNo = QString::fromStdString(discounted.orderNo);
  const qint64 revision = discounted.revision;
  // Everything is captured by value, since the step runs inside a later commit when these locals
  // are gone. It uses the connection it is given, so its two statements belong to that commit's
  // transaction and vanish if it rolls back.
  return [insert, projection, orderNo, revision](PosSqlConnection& c) {
    insert(c);
    c.execute(QStringLiteral("UPDATE pos_business_orders SET fiscal_draft_json = ?, total_minor = "
                             "?, tax_minor = ?, version = ? WHERE order_no = ?"),
              {projection.fiscalDraftJson, projection.totalMinor, projection.taxMinor, revision,
               orderNo});
  };
}

TEST(LocalFiscalCashPrepayment, TheOrderSourceIsItsCurrentContent) {
  CashAdvanceWorld w;
  const FiscalOriginalOrderPrepaymentSource derived = w.derivedSource();
  EXPECT_EQ(derived.state().contentDigest(), w.order.digest);
  EXPECT_EQ(fiscalCanonicalJson(derived.invoiceSnapshot().at("issuer_address_snapshot")),
            fiscalCanonicalJson(advanceIssuerAddress()));
  ASSERT_EQ(derived.sourceLines().size(), 2u);
  EXPECT_EQ(derived.sourceLines()[0].lineKey(), QStringLiteral("L1"));
  EXPECT_EQ(derived.sourceLines()[0].totalMinor(), 2500);
  // A single derivation costs a single core call; this has to be counted before the reads below
  // add their own.
  EXPECT_EQ(w.world().core->callsOf(FiscalCoreOp::prepareOriginalOrderPrepaymentSource).size(), 1u);

  const auto read = [&w](const QString& key) {
    return repositoryOutcome([&] {
      awaitTask(w.repository().cashPrepayments().readOriginalOrderPrepaymentSource(w.scope(), key));
    });
  };
  // A shift closing is a real journal operation with a valid key, so it shows that finding the key
  // is not enough: the operation must be an order's create. It gives the same error as the key
  // that is not stored at all.
  const QString closing = w.orders.close().operationKey;
  w.orders.settleHead();
  EXPECT_EQ(read(QStringLiteral("op create")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  EXPECT_EQ(read(QStringLiteral("op-create-O-9")), kAdvanceNoCreate);
  EXPECT_EQ(read(closing), kAdvanceNoCreate);

  // The core answering for another state of the order.
  MutationOrder discounted;
  // The discount is gone from the database again, yet the core is scripted to answer with the
  // discounted chain. The stored order and the answer then disagree on the state, and the read
  // must refuse it.
  advanceLaterDiscount(w, &discounted);
  w.world().core->script(FiscalCoreOp::prepareOriginalOrderPrepaymentSource,
                         FiscalCoreScript::canned(advanceSourceText(w, discounted.chain)));
  EXPECT_EQ(read(w.createKey()), kAdvanceOtherState);
}

// The successful commit is followed from the core's request through the verified text to the
// stored record, the payment and the installation head, since these have to agree with one
// another.
TEST(LocalFiscalCashPrepayment, TheAdvanceIsItsOwnReceiptWithThePayment) {
  CashAdvanceWorld w;
  AdvanceCall call;
  POSFiscalRecord record;
  ASSERT_EQ(w.commit(call, nullptr, &record), kAdvanceOk);

  EXPECT_EQ(record.operationKey, kAdvanceKey);
  EXPECT_EQ(record.sourceFactReference, kAdvancePaymentNo);
  EXPECT_EQ(record.recordSequence, 1);
  EXPECT_EQ(record.invoiceNumber, QStringLiteral("R/1"));
  const Json document = advanceSnapshotOf(record).at("document");
  EXPECT_EQ(document.at("document_type"), "receipt");
  EXPECT_EQ(document.at("provider_invoice_type_snapshot"), "F2");
  EXPECT_EQ(document.at("total_minor"), 1500);
  // Both dates come from the one transaction time. A receipt whose operation date differs is
  // refused in the failure table further down.
  EXPECT_EQ(document.at("operation_date_snapshot"), document.at("issued_date_snapshot"));
  EXPECT_EQ(document.at("fiscal_document_no"), fiscalUtf8(kAdvanceKey));
  EXPECT_EQ(fiscalCanonicalJson(
                advanceSnapshotOf(record).at("invoice_snapshot").at("issuer_address_snapshot")),
            fiscalCanonicalJson(advanceIssuerAddress()));

  // The core documented the advance paid at the trusted instant, five seconds after the order.
  const auto requests = w.world().core->callsOf(FiscalCoreOp::prepareCashPrepaymentInvoice);
  ASSERT_EQ(requests.size(), 1u);
  const Json request = readFiscalJson(requests.front().arguments.at(0).get<std::string>());
  // The order was created five seconds earlier, at 00:00:01, so 00:00:06.000Z shows that the
  // payment time is taken from the clock at commit and not from the order.
  EXPECT_EQ(request.at("paid_at_utc"), "2025-01-01T00:00:06.000Z");
  EXPECT_EQ(request.at("payment_no"), fiscalUtf8(kAdvancePaymentNo));
  EXPECT_EQ(request.at("issue_timezone"), "Europe/Madrid");
  EXPECT_EQ(request.at("amount_minor"), 1500);
  EXPECT_EQ(fiscalCanonicalJson(request.at("source_invoice")),
            fiscalCanonicalJson(w.derivedSource().invoiceSnapshot()));

  // The core verified the very text that was stored, before the payment was written.
  const auto verified = w.world().core->callsOf(FiscalCoreOp::verifyOriginalRecord);
  // The list must not be empty before back() is used on it. The last verification is the one
  // compared with the stored record.
  ASSERT_FALSE(verified.empty());
  EXPECT_EQ(fiscalText(verified.back().arguments.at(0).get<std::string>()),
            RepositoryAccess::originalRecordJson(record));
  // The write step's payment row carries the source fingerprint as its payload. Finding it in the
  // table proves that the step got the prepared advance and that its row was committed with the
  // record.
  ASSERT_TRUE(call.write.prepared);
  EXPECT_EQ(w.world().text(QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE "
                                          "queue_type = 'advance_test_payment'")),
            call.write.prepared->sourceFingerprint());

  // The head moves with the record: sequence, hash and invoice number must all name this advance,
  // because the next record is chained from them. The audit then checks the stored chain against
  // this head and answers 1.
  const POSFiscalInstallation head = w.world().installationRow();
  EXPECT_EQ(head.lastRecordSequence, 1);
  EXPECT_EQ(head.lastHash, record.recordHash);
  EXPECT_EQ(head.lastInvoiceNumber, QStringLiteral("R/1"));
  EXPECT_EQ(w.payments(), kAdvancePaymentNo);
  EXPECT_EQ(awaitTask(RepositoryAccess::audit(w.repository(), w.scope(), head)), 1);

  // The same advance again, by either identity, is recovered, not taken twice.
  AdvanceCall again;
  // A fresh call uses the same default identities. The run count of 0 shows that the refusal comes
  // before the write step, so no second payment is attempted.
  EXPECT_EQ(w.commit(again), kAdvanceRecover);
  EXPECT_EQ(again.write.runs, 0);
}

TEST(LocalFiscalCashPrepayment, TheIdentitiesAreCheckedBeforeTheTransaction) {
  CashAdvanceWorld w;
  struct Case {
    const char* name;
    QString fiscalKey;
    QString paymentNo;
    QString expected;
  };
  const QString notUlid =
      QStringLiteral("PosFormatError: Original advance requires stable ULID identity");
  // A ULID has 26 characters of an upper-case base 32 alphabet without I, L, O and U. It holds 128
  // bits while 26 digits could hold 130, so the first digit may be at most 7 and a leading 8 is
  // out of range. The line feed case matters because a pattern ending in a dollar sign can match
  // before a final line feed.
  const Case cases[] = {
      {"a lower-case key", kAdvanceKey.toLower(), kAdvancePaymentNo, notUlid},
      {"a payment of 25 characters", kAdvanceKey, kAdvancePaymentNo.left(25), notUlid},
      {"a payment with an I", kAdvanceKey, QStringLiteral("01JAQZ0000000000000000PAYI"), notUlid},
      {"a key above the ULID range", QStringLiteral("81JAQZ0000000000000000ADV1"),
       kAdvancePaymentNo, notUlid},
      {"a payment with a final line feed", kAdvanceKey, kAdvancePaymentNo + u'\n', notUlid},
      {"one identity for both", kAdvanceKey, kAdvanceKey,
       QStringLiteral("PosFormatError: Advance payment and fiscal identity must differ")},
  };
  AdvanceCall prepared;
  // The source is built before the calls are counted and the state is read, so that whatever this
  // needs from the core is not mistaken for work done by the refused commits.
  prepared.source.source = w.source();
  const size_t calls = w.world().core->calls().size();
  const QString before = w.state();
  for (const Case& c : cases) {
    // Each case starts from a copy, so its run counter begins at zero and the previous case's bad
    // identity does not carry over.
    AdvanceCall call = prepared;
    call.fiscalKey = c.fiscalKey;
    call.paymentNo = c.paymentNo;
    EXPECT_EQ(w.commit(call), c.expected) << c.name;
    EXPECT_EQ(call.source.runs, 0) << c.name;
  }
  EXPECT_EQ(w.world().core->calls().size(), calls);
  EXPECT_EQ(w.state(), before);
}

TEST(LocalFiscalCashPrepayment, AStoredIdentityIsRecoveredBeforeAnyCoreCall) {
  // In each case one of the two identities matches and the other does not. Either match alone must
  // lead to recovery; a lookup by operation key alone would miss the second case and take the
  // money again.
  const struct {
    const char* name;
    QString operationKey;
    QString source;
  } cases[] = {
      {"the fiscal operation key, for another payment", kAdvanceKey,
       QStringLiteral("01JAQZ0000000000000000PAY8")},
      {"the payment number, under another key", QStringLiteral("01JAQZ0000000000000000ADV2"),
       kAdvancePaymentNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CashAdvanceWorld w;
    RepositoryRecord stored;
    stored.operationKey = c.operationKey;
    stored.sourceFactReference = c.source;
    // The record is put into the table directly, without a payment, so the refusal rests on the
    // stored record alone.
    w.world().insertRecord(stored);
    AdvanceCall call;
    call.source.source = w.source();
    const size_t calls = w.world().core->calls().size();
    EXPECT_EQ(w.commit(call), kAdvanceRecover);
    EXPECT_EQ(w.world().core->calls().size(), calls);
    EXPECT_EQ(call.source.runs, 0);
    EXPECT_EQ(call.write.runs, 0);
  }
}

// The limit is the time of the order's latest operation, and equality is allowed. With the
// discount one second after the creation, an advance at 1000 ms passes and one at 999 ms is
// refused, although it is later than the creation.
TEST(LocalFiscalCashPrepayment, TheAdvanceMayNotPrecedeTheOrder) {
  const struct {
    const char* name;
    qint64 offset;
    bool laterDiscount;
    QString expected;
  } cases[] = {
      {"at the creation's millisecond", 0, false, kAdvanceOk},
      {"one millisecond before it", -1, false, kAdvanceBefore},
      {"after its discount", 1000, true, kAdvanceOk},
      {"between the creation and its discount", 999, true, kAdvanceBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CashAdvanceWorld w;
    if (c.laterDiscount) {
      // Here the discount stays: w.order itself is changed and its projection and head follow, so
      // the commit meets a consistent order whose last operation is later.
      w.orders.mutate(w.order, "order.discount", OrderMutationWorld::discount(100));
      w.orders.writeProjection(w.order);
      w.orders.settleHead();
    }
    w.alignClock(c.offset);
    AdvanceCall call;
    const QString before = w.state();
    EXPECT_EQ(w.commit(call), c.expected);
    if (c.expected != kAdvanceOk) {
      EXPECT_EQ(w.state(), before);
    }
  }
}

TEST(LocalFiscalCashPrepayment, AboveEur3000TheAdvanceNeedsItsRecipient) {
  // Two paellas and 792 waters, at most 99 a line: EUR 3193.00.
  Json items = Json::array({ordersLine("L1", 3, 2)});
  // Eight lines of 99 make the 792 waters. The order total must exceed 300001 cents, the largest
  // advance in the table, or the recipient rule could not be tested on its own.
  for (const char* key : {"L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"}) {
    items.push_back(ordersLine(key, 4, 99));
  }
  const Json selection{{"order_type", "takeaway"}, {"lang_code", "es"}, {"items", items}};
  const struct {
    const char* name;
    qint64 amount;
    bool recipient;
    QString expected;
    const char* type;
    const char* number;
  } cases[] = {
      {"EUR 3000 without a recipient", 300000, false, kAdvanceOk, "F2", "R/1"},
      {"a cent more without a recipient", 300001, false,
       QStringLiteral("PosStateError: A complete F1 recipient is required above EUR 3000"), "", ""},
      {"a cent more for Ana García", 300001, true, kAdvanceOk, "F1", "F/1"},
      {"a small advance for Ana García", 1500, true, kAdvanceOk, "F1", "F/1"},
  };
  // The limit is strict: 300000 cents still gives an F2 receipt, 300001 needs a recipient. A
  // recipient makes the advance an F1 invoice at any amount tried here, even 1500, and F1 numbers
  // run in their own series, hence F/1 and not R/1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CashAdvanceWorld w(selection);
    AdvanceCall call;
    call.facts.amountMinor = c.amount;
    if (c.recipient) call.facts.recipient = advanceRecipient();
    const QString before = w.state();
    POSFiscalRecord record;
    ASSERT_EQ(w.commit(call, nullptr, &record), c.expected);
    if (c.expected != kAdvanceOk) {
      EXPECT_EQ(w.state(), before);
      continue;
    }
    const Json document = advanceSnapshotOf(record).at("document");
    EXPECT_EQ(document.at("provider_invoice_type_snapshot"), c.type);
    EXPECT_EQ(document.at("document_type"), c.recipient ? "invoice" : "receipt");
    // The default turns a missing identifier into null, so a receipt passes whether the field is
    // absent or explicitly null.
    EXPECT_EQ(document.value("recipient_identifier", Json()),
              c.recipient ? Json("12345678Z") : Json());
    EXPECT_EQ(document.at("total_minor"), c.amount);
    EXPECT_EQ(record.invoiceNumber, QString::fromLatin1(c.number));
  }
}

TEST(LocalFiscalCashPrepayment, EveryFailureInsideLeavesNoRecordAndNoPayment) {
  struct Case {
    const char* name;
    TestFunction<void(CashAdvanceWorld&, AdvanceCall&)> change;
    QString expected;
  };
  // Builds the source from edited facts before the commit starts, so the caller's claim is wrong
  // while the stored order is untouched.
  const auto sourceWith = [](TestFunction<void(AdvanceSourceFacts&)> edit) {
    return [edit](CashAdvanceWorld& w, AdvanceCall& c) {
      edit(c.facts);
      c.source.source = w.source(c.facts);
    };
  };
  // The core's advance invoice of the caller's source, `edit` changing it.
  const auto projected = [](TestFunction<void(Json&)> edit) {
    // The caller's source stays correct and only the core's answer is altered. The projection is
    // made from that same source, so the edited field is its one difference and the checks before
    // it still pass.
    return [edit](CashAdvanceWorld& w, AdvanceCall& c) {
      c.source.source = w.source(c.facts);
      Json answer = w.projectionOf(*c.source.source);
      edit(answer);
      w.world().core->script(FiscalCoreOp::prepareCashPrepaymentInvoice,
                             FiscalCoreScript::canned(fiscalCanonicalJson(answer, 524288)));
    };
  };
  const std::vector<Case> cases = {
      {"a suspended installation",
       [](CashAdvanceWorld& w, AdvanceCall&) {
         w.world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
       },
       QStringLiteral("PosStateError: Fiscal installation is suspended")},
      {"a source of no order",
       sourceWith([](AdvanceSourceFacts& f) { f.orderKey = QStringLiteral("op-create-O-9"); }),
       kAdvanceNoCreate},
      {"a source naming a shift closing",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         c.facts.orderKey = w.orders.close().operationKey;
         w.orders.settleHead();
         c.source.source = w.source(c.facts);
       },
       kAdvanceNoCreate},
      {"a core source of another order state",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         // The caller's source must be taken before the core is scripted; afterwards the
         // derivation would return the discounted state and the caller would no longer hold the
         // true one.
         c.source.source = w.source();
         MutationOrder discounted;
         advanceLaterDiscount(w, &discounted);
         w.world().core->script(FiscalCoreOp::prepareOriginalOrderPrepaymentSource,
                                FiscalCoreScript::canned(advanceSourceText(w, discounted.chain)));
       },
       kAdvanceOtherState},
      {"an advance for production",
       sourceWith([](AdvanceSourceFacts& f) { f.environment = QStringLiteral("production"); }),
       kAdvanceReview},
      {"another content digest",
       sourceWith([](AdvanceSourceFacts& f) { f.digest = QString(64, u'e'); }), kAdvanceReview},
      {"another source invoice", sourceWith([](AdvanceSourceFacts& f) {
         f.editInvoice = [](Json& invoice) { invoice["lines"][0]["description"] = "Arroz"; };
       }),
       kAdvanceReview},
      {"other tax lines", sourceWith([](AdvanceSourceFacts& f) {
         f.editLines = [](std::vector<FiscalPrepaymentTaxLine>& lines) {
           const FiscalPrepaymentTaxLine& l = lines[0];
           // The new line is built completely from the old one before the assignment replaces it,
           // so reading through the reference is still valid here. Amounts stay equal and only the
           // tax code changes.
           lines[0] = FiscalPrepaymentTaxLine(l.lineKey(), QStringLiteral("vat:reduced"),
                                              l.rateBasisPoints(), l.treatment(), l.totalMinor(),
                                              l.taxMinor());
         };
       }),
       kAdvanceReview},
      // The core and the caller agree on an address the grant never registered.
      {"another issuer address on both sides",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         const QString text = advanceSourceText(w, w.order.chain, [](Json& answer) {
           answer["invoice"]["issuer_address_snapshot"] = {{"city", "Cádiz"}};
         });
         c.source.source = advanceSourceOf(FiscalOriginalOrderPrepaymentSource::fromCore(text),
                                           w.createKey(), c.facts);
         w.world().core->script(FiscalCoreOp::prepareOriginalOrderPrepaymentSource,
                                FiscalCoreScript::canned(text));
       },
       kAdvanceReview},
      {"the order changed before it was derived again",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         // The helper writes and removes the discount before the source is read, so the caller
         // holds the undiscounted order. The source step then puts the discount back, and the
         // derivation that follows no longer matches.
         c.source.sqlDuring = advanceDiscountWithProjection(w);
         c.source.source = w.source();
       },
       kAdvanceReview},
      {"a receipt of another date",
       projected([](Json& a) { a["document_facts"]["operation_date_snapshot"] = "2024-12-31"; }),
       QStringLiteral("PosStateError: Advance receipt date is not its one transaction time")},
      {"a receipt of another issuer address", projected([](Json& a) {
         a["invoice_snapshot"]["issuer_address_snapshot"]["city"] = "Cádiz";
       }),
       kAdvanceIssuer},
      {"a receipt without an issuer address",
       projected([](Json& a) { a["invoice_snapshot"].erase("issuer_address_snapshot"); }),
       kAdvanceIssuer},
      {"a receipt the core will not verify",
       [](CashAdvanceWorld& w, AdvanceCall&) {
         w.world().core->script(
             FiscalCoreOp::verifyOriginalRecord,
             FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("Record rejected")));
       },
       QStringLiteral("PosStateError: Record rejected")},
      {"a write step returning another payment",
       [](CashAdvanceWorld&, AdvanceCall& c) {
         // The number returned by the write step must be the payment number of the call; any other
         // means that the expected payment cannot be assumed to exist.
         c.write.returns = QStringLiteral("01JAQZ0000000000000000PAY8");
       },
       QStringLiteral("PosStateError: The original advance cash fact was not committed")},
      {"a write step failing", [](CashAdvanceWorld&, AdvanceCall& c) { c.write.throws = true; },
       QStringLiteral("PosStateError: Advance payment was refused")},
      {"an employee change in the write step",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         // The employee changes after the commit has begun, so a check made only at the start
         // would not notice it.
         c.write.during = [&w] { w.world().staffReader = [] { return QStringLiteral("S002"); }; };
       },
       kMutationStaffChanged},
      {"the order discounted by the write step",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         // The discount arrives after the source has been compared, so this case fails only if the
         // order is examined again once the payment is written.
         c.write.sqlDuring = advanceInsertRow(advanceLaterDiscount(w));
       },
       kAdvanceChanged},
      // A trigger, gone with the rollback, changes the record as it is inserted.
      {"a stored record that is not the prepared one",
       [](CashAdvanceWorld&, AdvanceCall& c) {
         c.write.sqlDuring = [](PosSqlConnection& sql) {
           // The trigger can act because the record is inserted after the write step. It appends
           // one blank to the stored XML, and reading the row back reveals the difference from the
           // prepared record.
           sql.execute(QStringLiteral(
               "CREATE TRIGGER advance_record_changed AFTER INSERT ON pos_fiscal_records BEGIN "
               "UPDATE pos_fiscal_records SET record_xml = record_xml || ' ' WHERE rowid = "
               "NEW.rowid; END"));
         };
       },
       QStringLiteral("PosStateError: Stored advance original differs from prepared content")},
      {"the clock stepped back in the write step",
       [](CashAdvanceWorld& w, AdvanceCall& c) {
         c.write.during = [&w] { w.world().core->clock().stepBack(1); };
       },
       QStringLiteral("PosStateError: Original authorization time cannot be established")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashAdvanceWorld w;
    AdvanceCall call;
    c.change(w, call);
    // Taken after the change, because some cases write to the database while setting up, such as
    // the suspension or the shift closing. The comparison then covers only what the commit leaves
    // behind.
    const QString before = w.state();
    EXPECT_EQ(w.commit(call), c.expected);
    EXPECT_EQ(w.state(), before);
    EXPECT_EQ(w.payments(), QStringLiteral("null"));
    EXPECT_EQ(w.world().installationRow().lastRecordSequence, 0);
  }
}

// The desktop repository works on the same database but has no native core to prove the grant, so
// both the commit and the read stop there, before the source step runs and without a message on
// the channel.
TEST(LocalFiscalCashPrepayment, DesktopStopsAtTheFirstGrantProof) {
  CashAdvanceWorld w;
  DesktopFiscalChannel channel;
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = w.world().make(channel.options());
  const QString before = w.state();
  AdvanceCall call;
  EXPECT_EQ(w.commit(call, desktop.get()), kAdvanceDesktop);
  EXPECT_EQ(call.source.runs, 0);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(desktop->cashPrepayments().readOriginalOrderPrepaymentSource(
                  w.scope(), w.createKey()));
            }),
            kAdvanceDesktop);
  // The identities are still checked first.
  AdvanceCall same;
  // The identity error instead of the desktop one shows that this check needs neither the core nor
  // the grant.
  same.paymentNo = kAdvanceKey;
  EXPECT_EQ(w.commit(same, desktop.get()),
            QStringLiteral("PosFormatError: Advance payment and fiscal identity must differ"));
  EXPECT_EQ(channel.received(), 0);
  EXPECT_EQ(w.state(), before);
}

}  // namespace
}  // namespace pos::test::cash_advance_commit_test
