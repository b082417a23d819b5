// The reconciliation of every original business source with the journal before a seal: a
// fixture scope holding every kind of source reconciles, and each case breaks it in one place.
// Every run, passing or failing, writes nothing.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Gives the message the form in which reconcile() reports a failure, type first. Tests compare the
// whole text, so a reworded message in the product has to be changed here as well.
QString stateFailure(const char* message) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(message);
}

// With no business rows there is nothing to look up, so the journal's readers must not be called
// even once.
TEST(OriginalBusinessSourceReconciliation, AScopeWithoutBusinessRowsReconciles) {
  SourceReconciliationWorld world;
  EXPECT_EQ(world.reconcile(), kReconciled);
  EXPECT_EQ(world.readers->reads, 0);
}

// Counts work as well as the outcome. Replaying an order is compared with the cost of a single
// read, and the readers are called once for each source that needs them.
TEST(OriginalBusinessSourceReconciliation, EveryKindOfSourceReconcilesWithOneReplayPerOrder) {
  SourceReconciliationWorld world;
  world.build();
  // O-3 is the only mutated order: its creation reads it once and its mutation is covered.
  int replays = world.m.replays();
  // Reading this one journal first measures what a single replay costs. The full run below must
  // cost exactly as much, so the test holds even if the number of steps in one replay changes.
  EXPECT_EQ(world.m.read(world.o3.journal), kReconciled);
  const int oneRead = world.m.replays() - replays;
  replays = world.m.replays();
  EXPECT_EQ(world.reconcile(), kReconciled);
  EXPECT_EQ(world.m.replays() - replays, oneRead);
  // Five payments, one refund, one final application, a cancellation and two replacements.
  EXPECT_EQ(world.readers->reads, 10);
}

TEST(OriginalBusinessSourceReconciliation, WithoutTheJournalsReadersAPaymentCannotReconcile) {
  SourceReconciliationWorld world;
  world.build();
  // A plain repository from the inner world takes the place of the fixture's own, which has the
  // readers. The rows are the same, so only the absence of the readers can cause the failure.
  world.repository = world.m.world.make();
  EXPECT_EQ(world.reconcile(), stateFailure("Original business source readers are not available"));
}

using ScopeBreak = TestFunction<void(SourceReconciliationWorld&)>;

// Adds a key and leaves the existing values alone. The cases below use it to show that any change
// to the facts is noticed, even one that affects no amount and no reference.
void addFact(Json& facts) { facts["note"] = "changed"; }

// Each case makes one break in a complete fixture and names the exact failure. Several cases
// adjust a second row as well, so that an earlier check still passes and the intended one is
// reached.
TEST(OriginalBusinessSourceReconciliation, EachBrokenSourceFailsWithItsText) {
  struct Case {
    const char* name;
    ScopeBreak breakIt;
    const char* failure;
  };
  const Case cases[] = {
      // Cash.
      {"a drawer event of another amount than amount plus tip",
       [](SourceReconciliationWorld& w) {
         // Only the drawer side moves, so the event is 100 below the sum of amount and tip while
         // the payment still agrees with its own facts.
         w.sql(
             "UPDATE pos_business_cash_events SET amount_minor = amount_minor - 100 WHERE "
             "event_no = 'P-1'");
       },
       "Original cash payment and drawer sources differ"},
      {"two operations claiming one payment",
       [](SourceReconciliationWorld& w) {
         // The second operation gets the first one's facts and also a reader entry. It can
         // therefore be read like a real payment, and the failure comes from the double claim and
         // not from an unreadable source.
         const POSBusinessOperation first = w.m.row(QStringLiteral("op-pay-P-1"));
         const Json facts = readFiscalJson(first.payloadJson).at("facts");
         w.put("payment.cash", "op-pay-again", facts);
         w.readers->payments[QStringLiteral("op-pay-again")] =
             w.readers->payments.at(QStringLiteral("op-pay-P-1"));
       },
       "Original cash payment and drawer sources differ"},
      {"a payment row of another staff member",
       [](SourceReconciliationWorld& w) {
         // The journal operation and the reader still name the original employee, so only the
         // payment row disagrees.
         w.sql("UPDATE pos_business_payments SET staff_no = 'S999' WHERE payment_no = 'P-1'");
       },
       "Original cash payment and drawer sources differ"},
      {"a payment whose tip no longer balances what was tendered",
       [](SourceReconciliationWorld& w) {
         // Tendered money must equal amount, tip and change together. For a payment of 100 with
         // 100 tendered, a tip of 1 would need 101.
         w.sql(
             "UPDATE pos_business_payments SET tip_minor = tip_minor + 1 WHERE payment_no = 'P-1'");
         // The drawer event rises by the same 1, so it still equals amount plus tip. Without this
         // the case would fail on the drawer check and prove nothing about the tendered sum.
         w.sql(
             "UPDATE pos_business_cash_events SET amount_minor = amount_minor + 1 WHERE "
             "event_no = 'P-1'");
       },
       "Original cash payment and drawer sources differ"},
      {"a drawer event at another instant than its payment",
       [](SourceReconciliationWorld& w) {
         // One millisecond is enough: the two instants must be equal, not merely close.
         w.sql(
             "UPDATE pos_business_cash_events SET occurred_at_millis = occurred_at_millis + 1 "
             "WHERE event_no = 'P-1'");
       },
       "Original cash payment and drawer sources differ"},
      {"a payment whose fiscal record is a cancellation",
       [](SourceReconciliationWorld& w) {
         // The record is still there under the payment's key. It fails for what it is, with the
         // same text as a record that does not exist, which is the next case.
         w.sql(
             "UPDATE pos_fiscal_records SET operation = 'cancel', issued_identity = NULL WHERE "
             "operation_key = 'sale:P-1'");
       },
       "Original cash fiscal source is missing"},
      {"a payment whose fiscal record is missing",
       [](SourceReconciliationWorld& w) {
         w.sql("DELETE FROM pos_fiscal_records WHERE operation_key = 'sale:P-1'");
       },
       "Original cash fiscal source is missing"},
      {"a payment of the final tender at another instant",
       [](SourceReconciliationWorld& w) {
         // Here the payment row moves and its drawer event stays, the reverse of the earlier case.
         // It covers the payment that settles a final bill, which is also a final consumption.
         w.sql(
             "UPDATE pos_business_payments SET occurred_at_millis = occurred_at_millis - 250 "
             "WHERE payment_no = 'P-4F'");
       },
       "Original cash payment and drawer sources differ"},
      {"a payment row without its operation",
       [](SourceReconciliationWorld& w) {
         // Copies the row of P-1 under a new number, so its order, bill and shift all exist, and 1
         // tendered for an amount of 1 balances. Nothing is wrong with the row itself; it only
         // lacks a journal operation to account for it.
         w.sql(
             "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
             "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
             "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) "
             "SELECT scope_key, 'P-9', order_no, bill_no, shift_no, staff_no, 'sale:P-9', "
             "request_fingerprint, currency, 1, 0, 1, 0, occurred_at_millis FROM "
             "pos_business_payments WHERE payment_no = 'P-1'");
       },
       "Original business source is absent from the complete prefix"},
      {"a refund that differs from its verified row",
       [](SourceReconciliationWorld& w) {
         // Needs no condition, since the fixture holds one refund. The reader still returns the
         // original reason, and the row no longer matches it.
         w.sql("UPDATE pos_business_refunds SET reason = 'Other'");
       },
       "Original refund and drawer sources differ"},
      // Bills.
      {"an ordinary bill paid in two partial payments",
       [](SourceReconciliationWorld& w) {
         // Two payments of 100 add up to the 200 the bill is settled with, so the total is right.
         // What fails is that an ordinary bill was paid in parts.
         w.collect(w.o2, "P-2A", {"cash", 100, 0, 0});
         w.collect(w.o2, "P-2B", {"cash", 100, 0, 0});
         w.settle(w.o2, "paid", 200);
       },
       "Original cash and bill balances require reconciliation"},
      {"a final bill left open",
       [](SourceReconciliationWorld& w) {
         // The payments for the bill are complete and untouched; the status alone contradicts
         // them.
         w.sql("UPDATE pos_business_bills SET status = 'open' WHERE bill_no = 'B-4'");
       },
       "Actual final consumption and complete gross receipts differ"},
      {"an advance bill whose order is marked paid",
       [](SourceReconciliationWorld& w) {
         // An advance leaves its order open until the final consumption, so a paid order has no
         // final source to explain it.
         w.sql("UPDATE pos_business_orders SET status = 'paid' WHERE order_no = 'O-5'");
       },
       "Original advance balances or final-consumption state require recovery"},
      {"a second final application of one bill",
       [](SourceReconciliationWorld& w) {
         // B-6 already has its application, op-apply-O-6. The new one is given a reader entry, so
         // it is readable, and it fails because a bill can have just one final application.
         const POSBusinessOperation again =
             w.put("prepayment.apply", "op-apply-again",
                   Json{{"kind", "zero_balance_final"}, {"bill_no", "B-6"}});
         w.readers->finals[again.operationKey] = {again, true, QStringLiteral("B-6"), false, false};
       },
       "Actual zero final application is absent from the prefix"},
      {"a rounding application of a bill already settled",
       [](SourceReconciliationWorld& w) {
         // The entry makes this application readable too. B-4 was already settled by the final
         // payment P-4F, which leaves nothing for a rounding to complete.
         const POSBusinessOperation rounding =
             w.put("prepayment.apply", "op-rounding-1",
                   Json{{"kind", "prepayment_rounding_adjustment"}, {"bill_no", "B-4"}});
         w.readers->roundings[rounding.operationKey] = {rounding, QStringLiteral("B-4")};
       },
       "Actual rounded final application is absent from the prefix"},
      {"a rounding application the journal cannot read",
       [](SourceReconciliationWorld& w) {
         // No reader entry is added this time, so the journal's answer is missing. The text is the
         // same as in the case before, although the cause is another.
         w.put("prepayment.apply", "op-rounding-1",
               Json{{"kind", "prepayment_rounding_adjustment"}, {"bill_no", "B-2"}});
       },
       "Actual rounded final application is absent from the prefix"},
      // Fulfilment.
      {"a dine-in order with a ready operation",
       [](SourceReconciliationWorld& w) {
         // The order is created properly for its type and then fulfilled. A dine-in order has no
         // ready step, so the extra operation is what breaks the scope.
         const auto order = w.createOrder("O-7", "dine_in");
         w.fulfil(order);
       },
       "Original fulfillment source differs"},
      {"a delivery completed as picked up",
       [](SourceReconciliationWorld& w) {
         // The completion kind belongs to pickup orders. It is checked against a pickup's ready
         // step, which a delivery does not have.
         const auto order = w.createOrder("O-8", "delivery");
         w.fulfil(order, "customer_picked_up");
       },
       "Original pickup ready anchor is missing"},
      {"a fulfilment row naming another employee than its body",
       [](SourceReconciliationWorld& w) {
         // Changes the column and leaves the body alone. The two name the same employee in a row
         // the journal wrote, so either one can expose a change in the other.
         w.sql(
             "UPDATE pos_business_operations SET staff_no = 'S002' WHERE operation_key = "
             "'op-ready-O-2'");
       },
       "Original business operation identity differs"},
      // Shifts.
      {"a closed shift missing one drawer event",
       [](SourceReconciliationWorld& w) {
         // The fixture's closing has to go first, or the shift would have two.
         w.sql("DELETE FROM pos_business_operations WHERE operation_key = 'op-shift-close'");
         // The new closing counts 500 more than the drawer events add up to, as if one event of
         // 500 had been lost from the journal.
         w.closeShift(w.drawer() + 500, 50);
       },
       "Original drawer and shift balances require reconciliation"},
      {"a shift marked closed without its closing",
       [](SourceReconciliationWorld& w) {
         // The shift row keeps its closed state, and no operation in the journal accounts for it
         // any more.
         w.sql("DELETE FROM pos_business_operations WHERE operation_key = 'op-shift-close'");
       },
       "Original business source is absent from the complete prefix"},
      // Requests: one changed fact of each type whose facts allow one.
      {"a changed shift opening",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-shift-open"), addFact); },
       "Original business request source was changed"},
      {"a changed shift closing",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-shift-close"), addFact); },
       "Original business request source was changed"},
      {"a changed order creation",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-create-O-1"), addFact); },
       "Original business request source was changed"},
      {"a changed cash payment",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-pay-P-1"), addFact); },
       "Original business request source was changed"},
      {"a changed final consumption",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-pay-P-4F"), addFact); },
       "Original business request source was changed"},
      {"a changed refund",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-refund-R-1"), addFact); },
       "Original business request source was changed"},
      {"a changed final application",
       [](SourceReconciliationWorld& w) { w.rewrite(QStringLiteral("op-apply-O-6"), addFact); },
       "Original business request source was changed"},
      {"a changed cancellation command",
       [](SourceReconciliationWorld& w) {
         // The change lies inside the nested command, so the check has to cover the whole facts
         // and not only their top level. The two replacement cases below do the same.
         w.rewrite(QStringLiteral("op-cancel-1"), [](Json& f) { f["command"]["reason"] = "x"; });
       },
       "Original business request source was changed"},
      {"a changed replacement command",
       [](SourceReconciliationWorld& w) {
         w.rewrite(QStringLiteral("op-replace-1"), [](Json& f) { f["command"]["reason"] = "x"; });
       },
       "Original business request source was changed"},
      {"a changed cloud replacement command",
       [](SourceReconciliationWorld& w) {
         w.rewrite(QStringLiteral("op-cloud-1"), [](Json& f) { f["command"]["reason"] = "x"; });
       },
       "Original business request source was changed"},
      {"a mutation whose creation is no creation",
       [](SourceReconciliationWorld& w) {
         // The key names an operation that exists, but it is a payment. A source key has to lead
         // to the creation of the order, not just to some row of the journal.
         w.put("order.gift", "op-gift-1",
               Json{{"order_no", "O-1"}, {"source_order_operation_key", "op-pay-P-1"}});
       },
       "Original mutation create source is missing"},
      {"an operation type of a newer client",
       [](SourceReconciliationWorld& w) {
         // An unknown type stops the reconciliation and is not skipped. Skipping it would let a
         // seal cover business that this client cannot check.
         w.put("order.teleport", "op-new-1", Json{{"order_no", "O-1"}});
       },
       "Original business source reconciliation requires an upgraded client"},
      // Replacements.
      {"a cloud replacement command not issued",
       [](SourceReconciliationWorld& w) {
         // The command still exists but has not reached its issued state, so it counts as absent
         // for the journal operation that relies on it.
         w.sql("UPDATE pos_fiscal_cloud_replacement_commands SET state = 'prepared'");
       },
       "Cloud replacement is absent from the original prefix"},
      {"a cloud replacement record of another operation",
       [](SourceReconciliationWorld& w) {
         // Only the reader's answer changes and no table does, so this shows that the record
         // returned is compared with the operation and not accepted merely because it was found.
         w.readers->cloudReplacements[QStringLiteral("cloud:1")].sourceFactReference =
             QStringLiteral("op-other");
       },
       "Cloud replacement fiscal source differs"},
      {"a local replacement without its relation",
       [](SourceReconciliationWorld& w) { w.sql("DELETE FROM pos_fiscal_replacements"); },
       "Original replacement relation is absent from the prefix"},
      {"a local replacement with a fifth key in its facts",
       [](SourceReconciliationWorld& w) {
         // The third argument lets the edited row pass the check for changed requests, so the
         // failure comes from the relation instead. Facts of a replacement must hold exactly their
         // known keys, and one extra is refused.
         w.rewrite(QStringLiteral("op-replace-1"), addFact, true);
       },
       "Original replacement relation is absent from the prefix"},
      {"a local replacement record of another fiscal operation",
       [](SourceReconciliationWorld& w) {
         // The relation in the database still names replace:1, while the reader now returns a
         // record with another key. Being found under the right key is not enough.
         w.readers->localReplacements[QStringLiteral("replace:1")].operationKey =
             QStringLiteral("replace:2");
       },
       "Original replacement fiscal source differs"},
      {"a cancellation record that is no cancellation",
       [](SourceReconciliationWorld& w) {
         // The record keeps its place in the reader and only its kind changes. An issued record
         // cannot stand in for a cancellation.
         w.readers->cancellations[QStringLiteral("op-cancel-1")].operation =
             QStringLiteral("issue");
       },
       "Original cancellation is absent from its prefix"},
  };
  // A fresh world for each case keeps one break from hiding or causing the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReconciliationWorld world;
    world.build();
    // Shows that the fixture is whole before it is broken. Without this a case could pass because
    // of a fault that was there already.
    ASSERT_EQ(world.reconcile(), kReconciled);
    c.breakIt(world);
    EXPECT_EQ(world.reconcile(), stateFailure(c.failure));
  }
}

// A body is read in the form the file holds it: canonical or not, well-formed UTF-8 or not, text
// or bytes (read as the text they hold); each reads as its text would.
TEST(OriginalBusinessSourceReconciliation, ABodyReadsAsItsTextInEveryStoredForm) {
  // Each statement changes how one body is stored and leaves the request fingerprint as it was, so
  // a case that reconciles shows that the fingerprint does not depend on the stored form.
  struct Case {
    const char* name;
    const char* sql;
    QString outcome;
  };
  // The same leading space has two outcomes. A payment body is parsed and compared by its facts,
  // while the body of an order mutation has to match its canonical text exactly.
  const Case cases[] = {
      {"a payment body behind white space",
       "UPDATE pos_business_operations SET payload_json = ' ' || payload_json WHERE "
       "operation_key = 'op-pay-P-1'",
       kReconciled},
      {"a mutation body behind white space",
       "UPDATE pos_business_operations SET payload_json = ' ' || payload_json WHERE "
       "operation_type = 'order.discount'",
       stateFailure("Original business operation identity differs")},
      {"a payment body with a malformed byte in its payment number",
       "UPDATE pos_business_operations SET payload_json = CAST(replace(CAST(payload_json AS "
       "BLOB), CAST('\"P-1\"' AS BLOB), X'22502DFF22') AS TEXT) WHERE operation_key = "
       "'op-pay-P-1'",
       stateFailure("Original cash payment and drawer sources differ")},
      {"a payment body stored as bytes",
       "UPDATE pos_business_operations SET payload_json = CAST(payload_json AS BLOB) WHERE "
       "operation_key = 'op-pay-P-1'",
       kReconciled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReconciliationWorld world;
    world.build();
    // Run directly on the table and not through rewrite(), because the aim is a stored form that
    // encoding the facts again would never produce.
    world.sql(c.sql);
    EXPECT_EQ(world.reconcile(), c.outcome);
  }
}

// A payment, its drawer event and its fiscal record read as the rows map, whatever the form of
// their cells: a text held as bytes, and a text outside ASCII or with a malformed byte, which
// maps as the facts' text does.
TEST(OriginalBusinessSourceReconciliation, APaymentsRowsReadAsTheyMapInEveryStoredForm) {
  // A case uses one of two ways: a statement in sql that changes the form of one cell, or a key
  // given twice, once as JSON text for the facts and once as SQL for the rows.
  struct Case {
    const char* name;
    const char* sql;       // run as it is, or
    std::string factsKey;  // the collection's "fiscal_operation_key", with
    // Kept as an SQL expression because a QString cannot carry a malformed byte: converting it
    // would already have replaced the byte before it reached the database.
    QString rowsKey;       // the SQL of its payment's and record's key
  };
  const Case cases[] = {
      {"a payment's staff number held as bytes",
       "UPDATE pos_business_payments SET staff_no = CAST(staff_no AS BLOB) WHERE payment_no = "
       "'P-1'",
       {},
       {}},
      {"a drawer event's currency held as bytes",
       "UPDATE pos_business_cash_events SET currency = CAST(currency AS BLOB) WHERE event_no = "
       "'P-1'",
       {},
       {}},
      {"a fiscal key outside ASCII", nullptr, "sale:P-1\xC3\xA9",
       QStringLiteral("CAST(X'73616C653A502D31C3A9' AS TEXT)")},
      {"a fiscal key with a malformed byte, which maps as U+FFFD", nullptr, "sale:P-1\xEF\xBF\xBD",
       QStringLiteral("CAST(X'73616C653A502D31FF' AS TEXT)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReconciliationWorld world;
    world.build();
    if (c.sql) {
      world.sql(c.sql);
    } else {
      // The facts take the new key first, with the request brought in line by the third argument.
      // The statements below then carry that same key into the payment row and the record.
      world.rewrite(
          QStringLiteral("op-pay-P-1"),
          [&c](Json& facts) { facts["fiscal_operation_key"] = c.factsKey; }, true);
      // The rewritten request has a new fingerprint, so the payment row copies it from the
      // operation. If it kept the old one, the case would fail on the fingerprint and say nothing
      // about the key.
      world.m.world.sql(QStringLiteral("UPDATE pos_business_payments SET fiscal_operation_key = "
                                       "%1, request_fingerprint = (SELECT request_fingerprint "
                                       "FROM pos_business_operations WHERE operation_key = "
                                       "'op-pay-P-1') WHERE payment_no = 'P-1'")
                            .arg(c.rowsKey));
      // The record moves to the same key. Otherwise the payment would point at a record that is
      // not there.
      world.m.world.sql(QStringLiteral("UPDATE pos_fiscal_records SET operation_key = %1 WHERE "
                                       "operation_key = 'sale:P-1'")
                            .arg(c.rowsKey));
    }
    // All four cases must reconcile, since a different form of a cell is not a different value.
    EXPECT_EQ(world.reconcile(), kReconciled);
  }
}

// An order's draft is its creation's signed facts, summaries and snapshot, with the rule and
// source snapshots only where the facts hold them.
TEST(OriginalBusinessSourceReconciliation, ACreationsDraftHoldsOnlyTheSnapshotsItsFactsHold) {
  // Each case edits the facts of a creation and then stores a draft built by the same rule as the
  // product's, apart from the one case that keeps a null on purpose.
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    bool draftKeepsTheRule;  // a "tax_rule_snapshot" of null in the stored draft
    QString outcome;
  };
  const Case cases[] = {
      {"a rule snapshot of no value, left out of the draft",
       [](Json& f) { f["tax_rule_snapshot"] = nullptr; }, false, kReconciled},
      {"no rule snapshot, left out of the draft", [](Json& f) { f.erase("tax_rule_snapshot"); },
       false, kReconciled},
      {"a rule snapshot of no value, kept in the draft",
       [](Json& f) { f["tax_rule_snapshot"] = nullptr; }, true,
       stateFailure("Original order and bill sources differ")},
      {"facts with an escaped key beside the snapshots", [](Json& f) { f["note\"1"] = "x"; }, false,
       kReconciled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceReconciliationWorld world;
    const SourceReconciliationWorld::PlainOrder order = world.createOrder("O-draft");
    // Shows that the plain order reconciles before its facts are edited, so the outcome below is
    // due to the edit and the draft alone.
    ASSERT_EQ(world.reconcile(), kReconciled);
    world.rewrite(order.createKey, c.edit, true);
    // Read back after the rewrite and not taken from the edit, so the draft is built from the
    // facts as they are stored.
    const Json facts = readFiscalJson(world.m.row(order.createKey).payloadJson).at("facts");
    Json draft{{"facts", facts.at("facts")},
               {"tax_summaries", facts.at("tax_summaries")},
               {"invoice_snapshot", facts.at("invoice_snapshot")},
               {"source_order_snapshot", facts.at("source_order_snapshot")}};
    // A missing key and a key of null both give null here, which is why the first two cases end
    // with the same draft.
    const Json rule = facts.value("tax_rule_snapshot", Json());
    // A rule with a value always goes into the draft. A null goes in only when the case asks for
    // it, and then the draft has one key more than the creation accounts for.
    if (!rule.is_null() || c.draftKeepsTheRule) draft["tax_rule_snapshot"] = rule;
    // No condition is needed, because this world holds a single order.
    world.sql("UPDATE pos_business_orders SET fiscal_draft_json = ?",
              {fiscalCanonicalJson(draft, 98304)});
    EXPECT_EQ(world.reconcile(), c.outcome);
  }
}

// The journal is read a page of 256 operations at a time: a scope of several pages reconciles,
// and a source broken on a later page fails with its text.
TEST(OriginalBusinessSourceReconciliation, ReadsTheJournalPageByPage) {
  // Three pages are needed for the rows that matter: two full ones take 512 operations, and the
  // last payment and the last order are the 521st and 522nd.
  SourceReconciliationWorld world;
  const SourceReconciliationWorld::PlainOrder prepaid = world.createOrder("O-prepaid");
  for (int n = 0; n < 519; ++n)
    world.collect(prepaid, "P-" + std::to_string(n), {"advance_payment", 1});
  world.collect(prepaid, "P-last", {"advance_payment", 1});
  // The bill received 520 payments of 1 and stays open, as a bill of advances does. With any other
  // sum the scope would not reconcile even before a break.
  world.settle(prepaid, "open", 520);
  const SourceReconciliationWorld::PlainOrder last = world.createOrder("O-page-519");
  // One creation, 519 payments, the last payment and the second creation make 522. The assertion
  // protects the paging: with fewer operations the broken rows could slip onto an earlier page and
  // the test would prove less.
  ASSERT_EQ(world.integer("SELECT COUNT(*) FROM pos_business_operations"), 522);
  ASSERT_EQ(world.reconcile(), kReconciled);
  // Kept so that the case which empties the draft can put back the exact text.
  const QString draft = world.m.world.text(
      QStringLiteral("SELECT fiscal_draft_json FROM pos_business_orders WHERE order_no = ?"),
      {last.orderNo});
  // Each case carries the statement that undoes it, because all of them share this one large
  // world.
  struct Case {
    const char* name;
    const char* breaking;
    const char* restoring;
    std::vector<PosSqlValue> restoreArgs;
    const char* failure;
  };
  const Case cases[] = {
      {"a drawer event of another amount",
       "UPDATE pos_business_cash_events SET amount_minor = 2 WHERE event_no = 'P-last'",
       "UPDATE pos_business_cash_events SET amount_minor = 1 WHERE event_no = 'P-last'",
       {},
       "Original cash payment and drawer sources differ"},
      {"a payment's fiscal record naming another payment",
       "UPDATE pos_fiscal_records SET source_fact_reference = 'P-none' WHERE operation_key = "
       "'sale:P-last'",
       "UPDATE pos_fiscal_records SET source_fact_reference = 'P-last' WHERE operation_key = "
       "'sale:P-last'",
       {},
       "Original cash fiscal source is missing"},
      {"an order whose draft is not its creation's",
       "UPDATE pos_business_orders SET fiscal_draft_json = '{}' WHERE order_no = "
       "'O-page-519'",
       "UPDATE pos_business_orders SET fiscal_draft_json = ? WHERE order_no = 'O-page-519'",
       {draft},
       "Original order and bill sources differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.sql(c.breaking);
    EXPECT_EQ(world.reconcile(), stateFailure(c.failure));
    // Undoes the break before the next case starts, and the run after it confirms that nothing of
    // the break is left.
    world.sql(c.restoring, c.restoreArgs);
    EXPECT_EQ(world.reconcile(), kReconciled);
  }
}

// The seal's walk hands its decoded rows to the reconciliation after it; they are taken only as
// exactly the rows the reconciliation would read itself, in a transaction that wrote nothing
// since. A handed row changed here shows which of the two was checked.
TEST(OriginalBusinessSourceReconciliation, TakesTheWalksRowsOnlyWhenTheyAreItsOwn) {
  // One world serves all cases: the handed rows are changed in memory, and what a case writes to
  // the database must not outlast its run.
  SourceReconciliationWorld world;
  world.build();
  using Rows = std::vector<SourceReconciliationWorld::WalkedRow>;
  // Works as a marker. A handed row with this fingerprint cannot reconcile, so a failure means the
  // handed rows were used, and success means the reconciliation read its own.
  const auto changed = [](SourceReconciliationWorld::WalkedRow& row) {
    row.read.row.requestFingerprint = QString(64, QLatin1Char('0'));
  };
  const char* const requestChanged = "Original business request source was changed";
  struct Case {
    const char* name;
    // Has two parts, either of which may be empty: the first edits the rows the walk hands over,
    // and the second writes to the database between the walk and the reconciliation.
    SourceReconciliationWorld::WalkTwist twist;
    const char* failure;  // none: reconciled
  };
  const Case cases[] = {
      {"every row as it lies", {}, nullptr},
      {"a handed row changed: the handed rows are checked",
       {[&](Rows& rows) { changed(rows.front()); }, {}},
       requestChanged},
      {"a changed row at a rowid outside the scope, its own missing",
       {[&](Rows& rows) {
          // The number of rows is still right, and only the rowid tells that one does not belong
          // to the scope. The marker stays unseen, so the rows were refused.
          changed(rows.front());
          rows.front().rowid = 1000000000;
        },
        {}},
       nullptr},
      {"a row missing",
       {[&](Rows& rows) {
          // The first row is dropped and the next one marked, so the list is one short. It must be
          // refused as a whole and not used for the rows it does have.
          rows.erase(rows.begin());
          changed(rows.front());
        },
        {}},
       nullptr},
      {"a changed row twice in place of another",
       {[&](Rows& rows) {
          // The count matches again, but one row appears twice and another not at all. Comparing
          // the number of rows would not be enough to notice this.
          changed(rows.at(1));
          rows.front() = rows.at(1);
        },
        {}},
       nullptr},
      {"a write after the walk that changes no value",
       {[&](Rows& rows) { changed(rows.front()); },
        [](PosSqlConnection& c) {
          // SQLite counts this as a write although each value stays the same. The rows are refused
          // because something was written, without asking what.
          c.execute(QStringLiteral("UPDATE pos_business_shifts SET staff_no = staff_no"));
        }},
       nullptr},
      {"a row changed after the walk",
       {{},
        [](PosSqlConnection& c) {
          // The reverse of the other cases: the handed rows are good and the table is not. Failure
          // is right here, since it shows that the file was read again after the write.
          c.execute(QStringLiteral(
              "UPDATE pos_business_operations SET request_fingerprint = '0' WHERE rowid = "
              "(SELECT MIN(rowid) FROM pos_business_operations)"));
        }},
       requestChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a failure text expects a full reconciliation, either from handed rows that
    // are intact or from rows read afresh.
    EXPECT_EQ(world.reconcileAfterWalk(c.twist), c.failure ? stateFailure(c.failure) : kReconciled);
    // Confirms that the run left the database as it was, including the cases that wrote after the
    // walk. The next case depends on it.
    ASSERT_EQ(world.reconcile(), kReconciled);
  }
}

}  // namespace
}  // namespace pos::test
