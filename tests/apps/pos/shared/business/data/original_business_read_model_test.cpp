// The read model over a real journal file with the fiscal core double: the bounded lookups by
// one fact, the check of a row's status against its stored evidence, and the verified view of an
// order, each refusal with its text and nothing written.
#include <gtest/gtest.h>

#include <memory>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"

namespace pos::test {
namespace {

// The outcome text for a read that raises nothing. A refusal comes back as the exception's type, a
// colon and its message, so a single string comparison covers both ways a read can end.
const QString kReadOk = QStringLiteral("ok");
const QString kBadSelector =
    QStringLiteral("PosStateError: Invalid bounded original source selector");

// The readers of the journals not built on this branch: no order has a final application.
std::shared_ptr<JournalFixtureReaders> viewReaders() {
  // Answers "no final application" for whichever order number is asked, as an empty optional
  // rather than an error. Tests that view orders pass these readers to the repository, so a view
  // goes on past this question to the checks under test.
  auto readers = std::make_shared<JournalFixtureReaders>();
  readers->finalApplicationForOrder = [](const QString&) {
    return std::optional<POSBusinessOperation>();
  };
  return readers;
}

// Runs one lookup and hands back its outcome text. Found keys are appended to what the caller's
// vector already holds, so a caller that reuses the vector must clear it first. The keys are
// copied after the awaited read has returned, so a refusal leaves the vector as it was.
QString pagedOutcome(BusinessJournalFixture& f, const QStringList& types, const QString& selector,
                     const QString& value, int limit, std::vector<QString>* keys = nullptr) {
  LocalBusinessRepository business = f.business();
  return repositoryOutcome([&] {
    const std::vector<POSBusinessOperation> rows = awaitTask(
        business.businessRead().pagedOriginalOperations(f.scope(), types, selector, value, limit));
    if (keys) {
      for (const POSBusinessOperation& row : rows) keys->push_back(row.operationKey);
    }
  });
}

// Two creations, O-1 and O-2, are journalled, so a lookup for O-1 has a wrong row it could return
// as well as the right one.
TEST(OriginalBusinessRead, PagedLookupsAreBoundedAndFixed) {
  BusinessJournalFixture f;
  f.openShift();
  f.createOrder();
  f.createOrder(JournalOrderShape::numbered("O-2"));
  const QStringList create{QStringLiteral("order.create")};
  struct Case {
    const char* name;
    QStringList types;
    QString selector;
    int limit;
    QString expected;
  };
  // The value asked for is O-1, which exists, so a refusal can come from the type list, the
  // selector or the limit but not from an absent row. Limits 0 and 4 lie just outside the accepted
  // range; 2 and 3 are accepted further down. The selector has to equal a known name as a whole:
  // "order_no.x" and "order_no" with a tail are refused although they begin with a valid one.
  const std::vector<Case> refused = {
      {"a selector outside the five", create, QStringLiteral("bill_no"), 2, kBadSelector},
      {"no type", {}, QStringLiteral("order_no"), 2, kBadSelector},
      {"limit 0", create, QStringLiteral("order_no"), 0, kBadSelector},
      {"limit 4", create, QStringLiteral("order_no"), 4, kBadSelector},
      {"a selector carrying SQL", create,
       QStringLiteral("order_no') END = ? OR 1 = 1; DELETE FROM pos_business_operations; --"), 2,
       kBadSelector},
      {"a selector path", create, QStringLiteral("order_no.x"), 2, kBadSelector},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The stored contents are taken before the call and compared after it, which matters most for
    // the selector that carries a DELETE: a refusal text alone would not show that the statement
    // had not run.
    const QString before = f.contents();
    EXPECT_EQ(pagedOutcome(f, c.types, c.selector, QStringLiteral("O-1"), c.limit), c.expected);
    EXPECT_EQ(f.contents(), before);
  }
  // With limit 2 a second creation of O-1 would show up in the keys, so the single key proves
  // uniqueness as well as the match.
  std::vector<QString> keys;
  EXPECT_EQ(pagedOutcome(f, create, QStringLiteral("order_no"), QStringLiteral("O-1"), 2, &keys),
            kReadOk);
  EXPECT_EQ(keys, std::vector<QString>{QStringLiteral("op-create-O-1")});
  // A value is bound, never written into the statement.
  keys.clear();
  // Unlike a bad selector, a strange value is not refused: the read succeeds and finds no row,
  // because no body holds that whole text as its order number.
  EXPECT_EQ(pagedOutcome(f, create, QStringLiteral("order_no"), QStringLiteral("O-1' OR '1'='1"), 3,
                         &keys),
            kReadOk);
  EXPECT_TRUE(keys.empty());
  // Lowest sequence first, at most the limit.
  keys.clear();
  // The type "x" matches no row here and is not refused either. An empty type list is an invalid
  // request, an unfamiliar name in the list is not.
  EXPECT_EQ(pagedOutcome(f, QStringList{QStringLiteral("order.create"), QStringLiteral("x")},
                         QStringLiteral("shift_no"), QStringLiteral("S-1"), 3, &keys),
            kReadOk);
  EXPECT_TRUE(keys.empty());  // shift_no is no fact of a creation
  // The new body opens two braces and closes one, yet still contains the text "order_no":"O-2". A
  // search by text would find it; the lookup reads the body as JSON and so must pass it over
  // without failing.
  f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                               "'{\"facts\":{\"order_no\":\"O-2\"}' WHERE operation_key = ?"),
                {QStringLiteral("op-create-O-2")});
  keys.clear();
  // A body that is no JSON is never matched.
  EXPECT_EQ(pagedOutcome(f, create, QStringLiteral("order_no"), QStringLiteral("O-2"), 2, &keys),
            kReadOk);
  EXPECT_TRUE(keys.empty());
}

// The world's order O-1 has been made ready and picked up. Both events are found through the key
// of the order's creation, not through its order number.
TEST(OriginalBusinessRead, FulfilmentEventsAreAReadyAndAPickup) {
  CashRefundWorld w;
  LocalBusinessRepository business = w.f.business();
  std::vector<POSBusinessOperation> events;
  EXPECT_EQ(repositoryOutcome([&] {
              events = awaitTask(business.businessRead().pagedFulfillmentEvents(
                  w.f.scope(), QStringLiteral("op-create-O-1")));
            }),
            kReadOk);
  // Fatal on purpose: front() and back() on an empty vector would be undefined behaviour.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.front().operationKey, QStringLiteral("op-ready-O-1"));
  EXPECT_EQ(events.back().operationKey, QStringLiteral("op-pickup-O-1"));
  // A pickup without its ready event first is ambiguous.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_operations SET operation_type = "
                     "'order.complete' WHERE operation_key = 'op-ready-O-1'"));
  // Taken after the row was retyped, so the comparison covers the read alone. At this point the
  // creation has two "order.complete" events and no "order.ready", which still makes two rows; the
  // refusal is about their kinds, not their number.
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.businessRead().pagedFulfillmentEvents(
                  w.f.scope(), QStringLiteral("op-create-O-1")));
            }),
            QStringLiteral("PosStateError: Original fulfillment source is ambiguous"));
  EXPECT_EQ(w.f.contents(), before);
}

// Builds just enough of a row to be classified: the type and a body with the given facts. The kind
// is told by a static function from the row alone, so no journal, scope or key is needed and the
// other fields keep their defaults.
POSBusinessOperation replacementRow(const Json& facts) {
  POSBusinessOperation row;
  row.operationType = QStringLiteral("fiscal.replace");
  row.payloadJson = fiscalCanonicalJson(Json{{"version", 1}, {"facts", facts}});
  return row;
}

TEST(OriginalBusinessRead, TellsTheKindOfAReplacedOriginal) {
  const Json command = Json::object();
  struct Case {
    const char* name;
    POSBusinessOperation row;
    QString expected;
  };
  // This row has a well-formed body, so its refusal comes from the operation type.
  POSBusinessOperation cash = replacementRow(Json::object());
  cash.operationType = QStringLiteral("payment.cash");
  // The kind follows from the exact set of fact names. A cloud original has source_kind, command
  // and source_verification; a local one has no source_kind at all but names its order operation
  // and payment. So writing source_kind "local" is refused, and so is the cloud set with
  // payment_no added. A wrong type or facts that are no object give the "missing" text, an
  // unfamiliar set of names the "unknown" text.
  const std::vector<Case> cases = {
      {"a cloud-accepted original",
       replacementRow({{"source_kind", "cloud_accepted"},
                       {"command", command},
                       {"source_verification", command}}),
       QStringLiteral("cloud")},
      {"a local original",
       replacementRow({{"command", command},
                       {"source_order_operation_key", "op-create-O-1"},
                       {"payment_no", "P-1"},
                       {"source_verification", command}}),
       QStringLiteral("local")},
      {"another source kind",
       replacementRow(
           {{"source_kind", "local"}, {"command", command}, {"source_verification", command}}),
       QStringLiteral("PosStateError: Unknown original fiscal replacement source")},
      {"a key more",
       replacementRow({{"source_kind", "cloud_accepted"},
                       {"command", command},
                       {"source_verification", command},
                       {"payment_no", "P-1"}}),
       QStringLiteral("PosStateError: Unknown original fiscal replacement source")},
      {"facts that are no object", replacementRow(Json::array()),
       QStringLiteral("PosStateError: Original fiscal replacement source is missing")},
      {"another type", cash,
       QStringLiteral("PosStateError: Original fiscal replacement source is missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString kind;
    const QString outcome = repositoryOutcome([&] {
      kind = OriginalBusinessRead::cloudReplacementOriginalKind(c.row) ? QStringLiteral("cloud")
                                                                       : QStringLiteral("local");
    });
    // One expected text serves both ends: the kind when the call returned, the refusal when it
    // raised. The kind is still empty after a refusal and must not be compared then.
    EXPECT_EQ(outcome == kReadOk ? kind : outcome, c.expected);
  }
}

TEST(OriginalBusinessRead, ASyncStateMustAgreeWithItsEvidence) {
  struct Case {
    const char* name;
    const char* key;
    const char* status;
    bool receipt;
    QString expected;
  };
  // A case gives one row a status and either no receipt or the empty object "{}". The first three
  // cases turn on whether a receipt is there at all: a pending row must have none, an accepted one
  // must have one. The others have a receipt and so get past that question to the rule of their
  // type: a creation is held to "source_accepted", cash to "ingested", and beyond the status the
  // evidence itself must exist, which "{}" does not supply.
  const std::vector<Case> cases = {
      {"a pending row", "op-pay-P-1", "pending_final_ingestion", false, kReadOk},
      {"a pending row with a receipt", "op-pay-P-1", "pending_final_ingestion", true,
       QStringLiteral("PosStateError: Pending original operation has a final receipt")},
      {"an accepted row without its receipt", "op-pay-P-1", "ingested", false,
       QStringLiteral("PosStateError: Original final receipt is missing")},
      {"a creation in another status", "op-create-O-1", "mutation_accepted", true,
       QStringLiteral("PosStateError: Original order synchronization status differs")},
      {"a creation without its command", "op-create-O-1", "source_accepted", true,
       QStringLiteral("PosStateError: Original order acceptance evidence is missing")},
      {"a ready event without its command", "op-ready-O-1", "fulfillment_accepted", true,
       QStringLiteral("PosStateError: Original fulfillment acceptance evidence is missing")},
      {"a pickup in another status", "op-pickup-O-1", "ingested", true,
       QStringLiteral("PosStateError: Original fulfillment acceptance evidence is missing")},
      {"cash in another status", "op-pay-P-1", "source_accepted", true,
       QStringLiteral("PosStateError: Original cash synchronization status differs")},
      {"cash without a storage receipt", "op-pay-P-1", "ingested", true,
       QStringLiteral("PosStateError: Original cash storage receipt is missing")},
      {"an imported opening", "op-open-S-1", "shift_imported", true,
       QStringLiteral("PosStateError: Original synchronization type requires an upgraded reader")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, because the case overwrites a journal row that the next one needs
    // intact.
    CashRefundWorld w;
    const QString key = QString::fromLatin1(c.key);
    // Written straight into the table, since the point is a status and a receipt that do not fit
    // together. The monostate value leaves the receipt column without one.
    w.f.world().sql(
        QStringLiteral("UPDATE pos_business_operations SET status = ?, "
                       "final_receipt_json = ? WHERE operation_key = ?"),
        {QString::fromLatin1(c.status),
         c.receipt ? PosSqlValue(QStringLiteral("{}")) : PosSqlValue(std::monostate{}), key});
    LocalBusinessRepository business = w.f.business(viewReaders());
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(business.businessRead().readOriginalOperationSyncState(w.f.scope(),
                                                                                 w.f.row(key)));
              }),
              c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

TEST(OriginalBusinessRead, AnAcceptedSaleHasItsEvidence) {
  CashRefundWorld w;
  w.f.acceptSale(BusinessJournalFixture::saleBinding());
  LocalBusinessRepository business = w.f.business(viewReaders());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.businessRead().readOriginalOperationSyncState(
                  w.f.scope(), w.f.row(QStringLiteral("op-pay-P-1"))));
            }),
            kReadOk);
  // A final receipt of another record is refused by the receipt's own check.
  const QString stored = *w.f.row(QStringLiteral("op-pay-P-1")).finalReceiptJson;
  // Putting a 1 directly after the colon sets a digit in front of the stored number, so 7 would
  // become 17. The receipt stays valid JSON and keeps its other members, and differs in the record
  // it speaks of. The copy is needed because replace() edits its string in place and the stored
  // text is const.
  w.f.storeReceipt(QStringLiteral("op-pay-P-1"),
                   QString(stored).replace(QStringLiteral("\"record_sequence\":"),
                                           QStringLiteral("\"record_sequence\":1")),
                   QStringLiteral("ingested"));
  // Only the fact of a refusal is checked here, not its wording.
  EXPECT_NE(repositoryOutcome([&] {
              awaitTask(business.businessRead().readOriginalOperationSyncState(
                  w.f.scope(), w.f.row(QStringLiteral("op-pay-P-1"))));
            }),
            kReadOk);
}

// ---- Order views ----

QString viewOutcome(BusinessJournalFixture& f, const std::string& orderNo,
                    std::optional<OriginalBusinessOrderView>* view = nullptr,
                    bool mutationContent = false) {
  LocalBusinessRepository business = f.business(viewReaders());
  // The order row is fetched outside the outcome wrapper, and front() needs it to exist: an
  // unknown order number is a mistake in the test, not a refusal to be reported.
  const POSBusinessOrder order = f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = ?"),
                                                            {QString::fromStdString(orderNo)})
                                     .front();
  return repositoryOutcome([&] {
    std::optional<OriginalBusinessOrderView> read =
        awaitTask(business.businessRead().verifyOriginalOrderView(f.scope(), QStringLiteral("S001"),
                                                                  order, false, mutationContent));
    // Assigned only after the read has returned. After a refusal the caller's optional still holds
    // the view of an earlier call, so the outcome has to be checked before the view is used.
    if (view) *view = std::move(read);
  });
}

TEST(OriginalBusinessRead, ViewsAnOrderPaidInCashOnce) {
  CashRefundWorld w;
  const Json line = w.line();
  std::optional<OriginalBusinessOrderView> view;
  QString before = w.f.contents();
  ASSERT_EQ(viewOutcome(w.f, "O-1", &view), kReadOk);
  EXPECT_EQ(w.f.contents(), before);
  ASSERT_TRUE(view);
  const OriginalBusinessOrderViewFields& v = view->fields();
  // Read without a condition, so it relies on the world having a single payment. The totals below
  // are compared with this stored row instead of a number written into the test.
  const POSBusinessPayment payment = w.f.rowsOf<POSBusinessPayment>(QStringLiteral("")).front();
  EXPECT_EQ(v.orderNo, QStringLiteral("O-1"));
  EXPECT_EQ(v.billNo, QStringLiteral("B-1"));
  EXPECT_EQ(v.shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(v.sourceOperationKey, QStringLiteral("op-create-O-1"));
  EXPECT_EQ(v.orderType, QStringLiteral("takeaway"));
  EXPECT_EQ(v.currency, QStringLiteral("EUR"));
  EXPECT_EQ(v.status, QStringLiteral("paid"));
  EXPECT_EQ(v.paidMinor, payment.amountMinor);
  EXPECT_EQ(v.totalMinor, payment.amountMinor);
  EXPECT_EQ(v.refundedMinor, 0);
  EXPECT_EQ(v.readyOperationKey, QStringLiteral("op-ready-O-1"));
  EXPECT_EQ(v.completeOperationKey, QStringLiteral("op-pickup-O-1"));
  EXPECT_EQ(v.cashOperationKey, QStringLiteral("op-pay-P-1"));
  EXPECT_EQ(v.cashExpectedVersion, 1);
  ASSERT_TRUE(v.payment);
  EXPECT_EQ(v.payment->paymentNo, QStringLiteral("P-1"));
  EXPECT_TRUE(v.refunds.isEmpty());
  EXPECT_TRUE(v.cashPrepayments.isEmpty());
  EXPECT_FALSE(v.revision);
  EXPECT_TRUE(v.mutationLines.isEmpty());
  EXPECT_TRUE(v.syncPending);  // nothing of the sale is accepted yet
  // Every invoice line remains whole.
  qint64 remaining = 0;
  // Summed over the lines, what is still refundable equals the amount paid, so before a refund no
  // line has lost anything.
  for (const OriginalBusinessRefundLineView& l : v.refundLines) remaining += l.remainingAmountMinor;
  EXPECT_EQ(remaining, payment.amountMinor);

  // One unit refunded: the line loses a unit and its amount, the refund is pending.
  const Json unit = w.unit();
  w.step();
  w.f.refundCash("P-1", w.refund("1", unit));
  ASSERT_EQ(viewOutcome(w.f, "O-1", &view), kReadOk);
  const OriginalBusinessOrderViewFields& r = view->fields();
  ASSERT_EQ(r.refunds.size(), 1);
  EXPECT_EQ(r.refunds.front().refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(r.refunds.front().refundOperationKey, QStringLiteral("op-refund-R-1"));
  EXPECT_TRUE(r.refunds.front().syncPending);
  EXPECT_EQ(r.refundedMinor, unit.front().at("amount_minor").get<qint64>());
  // The quantity is stored as text, so it is parsed before the subtraction: a quantity of "2"
  // gives 2 units, and 1 must remain after the refund of one unit.
  const qint64 units = static_cast<qint64>(std::stod(line.at("quantity").get<std::string>()));
  // Without this flag the loop would pass silently if no line had the refunded line's key.
  bool found = false;
  for (const OriginalBusinessRefundLineView& l : r.refundLines) {
    if (fiscalUtf8(l.lineKey) != line.at("line_key").get<std::string>()) continue;
    found = true;
    EXPECT_EQ(l.remainingQuantity, units - 1);
    EXPECT_EQ(l.remainingAmountMinor, line.at("amount_minor").get<qint64>() -
                                          unit.front().at("amount_minor").get<qint64>());
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(r.syncPending);

  // Facts that disagree stop the view and write nothing.
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  // The edits upset one relation at a time: the bill's paid amount against the payment, refunded
  // against paid, refunded against the sum of the refunds, the bill's status against the order's,
  // and the number of payments. The case that takes 1 from refunded_minor depends on the refund
  // made above. The last case copies the existing payment under the number P-2, so amounts and
  // references agree and only the count is wrong.
  const std::vector<Case> cases = {
      {"a bill paid less than its payment",
       "UPDATE pos_business_bills SET paid_minor = paid_minor - 1",
       QStringLiteral("PosStateError: Original payment allocation differs")},
      {"a bill refunded more than paid", "UPDATE pos_business_bills SET refunded_minor = 999999",
       QStringLiteral("PosStateError: Original bill and order facts require recovery")},
      {"a bill refunded less than its refunds",
       "UPDATE pos_business_bills SET refunded_minor = refunded_minor - 1",
       QStringLiteral("PosStateError: Original refund view balances differ")},
      {"a bill in another status", "UPDATE pos_business_bills SET status = 'open'",
       QStringLiteral("PosStateError: Original bill and order facts require recovery")},
      {"a second payment row",
       "INSERT INTO pos_business_payments SELECT scope_key, 'P-2', order_no, bill_no, shift_no, "
       "staff_no, fiscal_operation_key, request_fingerprint, currency, amount_minor, tip_minor, "
       "tendered_minor, change_minor, occurred_at_millis FROM pos_business_payments",
       QStringLiteral("PosStateError: Original cash source is ambiguous")},
  };
  // Kept from before the first edit, so that each case can be undone from it and starts from a
  // consistent bill.
  const POSBusinessBill bill = w.f.rowsOf<POSBusinessBill>(QStringLiteral("")).front();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.f.world().sql(QString::fromLatin1(c.statement));
    before = w.f.contents();
    EXPECT_EQ(viewOutcome(w.f, "O-1"), c.expected);
    EXPECT_EQ(w.f.contents(), before);
    w.f.world().sql(QStringLiteral("DELETE FROM pos_business_payments WHERE payment_no = 'P-2'"));
    // There is no WHERE clause, so this restores the bill correctly only while the world holds a
    // single one.
    w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = ?, "
                                   "refunded_minor = ?, status = ?"),
                    {bill.paidMinor, bill.refundedMinor, bill.status});
  }
  // A last successful read shows that the restoring was complete, and so that each refusal came
  // from its own edit and not from one left behind.
  EXPECT_EQ(viewOutcome(w.f, "O-1"), kReadOk);
}

TEST(OriginalBusinessRead, ViewsAnUnpaidOrderByItsRevision) {
  BusinessJournalFixture f;
  f.openShift();
  MutationOrder order = f.createOrder();
  std::optional<OriginalBusinessOrderView> view;
  // The last argument asks for the mutation content as well, which fills the revision and the
  // mutation lines checked below.
  ASSERT_EQ(viewOutcome(f, "O-1", &view, true), kReadOk);
  EXPECT_EQ(view->fields().revision, 1);
  EXPECT_EQ(view->fields().billVersion, 1);
  EXPECT_FALSE(view->fields().cashOperationKey);
  EXPECT_EQ(view->fields().mutationLines.size(),
            order.createFacts.at("invoice_snapshot").at("lines").size());  // one root per line
  EXPECT_TRUE(view->fields().syncPending);
  // A discount moves the content to revision 2; a bill left at version 1 has no payment that
  // explains it.
  const POSBusinessOperation discount =
      f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  ASSERT_EQ(viewOutcome(f, "O-1", &view, true), kReadOk);
  EXPECT_EQ(view->fields().revision, 2);
  EXPECT_EQ(view->fields().headOperationKey, discount.operationKey);
  // The content stays at revision 2 while the bill goes back to version 1. The two no longer fit
  // together, and the order has no payment that could account for the difference.
  f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = 1"));
  const QString before = f.contents();
  EXPECT_EQ(viewOutcome(f, "O-1", nullptr, true),
            QStringLiteral("PosStateError: Original bill has no matching payment"));
  EXPECT_EQ(f.contents(), before);
}

}  // namespace
}  // namespace pos::test
