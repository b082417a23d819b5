// The refunds a two-advance adjustment stands on: the one shape of an earlier plain refund it
// accepts, and the order's refunds split at its intent, read from journal and refund rows in a
// real file through the product's readers; every refusal with its text and nothing written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using AdjustmentRefunds = OriginalPrepaidConsumptionAdjustmentRefunds;

// ---- The prior shape, from its arguments alone ----

Json shapeTaxLine(const char* key, qint64 rate, qint64 total) {
  // The tax is an integer eleventh of the tax-inclusive total, which fits a rate of 1000 basis
  // points: 1250 gives 113, the remainder dropped. The rate argument does not enter the division,
  // so the 2100 line of the other-rate case has the same 113 and differs from its neighbour in
  // rate and class code.
  return {{"line_key", key},           {"tax_class_code", "vat:" + std::to_string(rate)},
          {"rate_basis_points", rate}, {"treatment", "standard"},
          {"total_minor", total},      {"tax_minor", total / 11}};
}

// The leg takes its payment and document numbers from the advance it is given, so a leg and its
// source agree unless a case swaps them afterwards. The whole amount is meal money with a zero
// tip, which keeps amount_minor equal to meal_amount_minor.
Json shapeLeg(const Json& advance, qint64 meal) {
  return {{"payment_no", advance.at("payment").at("payment_no")},
          {"original_document_no", advance.at("original_document").at("fiscal_document_no")},
          {"plan",
           {{"amount_minor", meal},
            {"meal_amount_minor", meal},
            {"tip_amount_minor", 0},
            {"requires_correction", true}}}};
}

// Two advances of one paella each, the first refunded EUR 3.00 before, the second paella voided:
// the supported shape.
struct PriorShape {
  // Both documents stay open to change: a case edits one of them after construction and before
  // read(), which passes them on as they then stand.
  Json request;
  Json plan;

  // The numbers have to balance for the supported shape. Two lines of 1250 make 2500; 300 went
  // back earlier and 950 is still required, split 450 and 500, so 2500 - 300 - 950 leaves the
  // final total of 1250. Changing one figure here means changing the others with it, or the
  // unedited case stops reading "true".
  PriorShape() {
    // The credit note carries the refunded meal amount with its sign turned, 300 against -300. The
    // case that sets -299 breaks just this pairing.
    const Json prior{
        {"refund_no", "R-1"},
        {"occurred_at_utc", "2025-01-01T10:02:00.000Z"},
        {"meal_amount_minor", 300},
        {"tip_amount_minor", 0},
        {"correction_document", {{"document_type", "credit_note"}, {"total_minor", -300}}},
        {"correction_invoice", Json::object()},
        {"correction_tax_summaries", Json::array()}};
    // The first advance alone holds the earlier refund, and its new leg is the smaller one: 1250 -
    // 300 - 450 leaves 500 there, and 1250 - 500 leaves 750 on the second advance, together the
    // 1250 that the final plan keeps.
    const Json first =
        adjustmentAdvance(1, Json::array({adjustmentPaella(1250, 114, "1")}), Json::array({prior}));
    const Json second = adjustmentAdvance(2, Json::array({adjustmentPaella(1250, 114, "1")}));
    request = {{"advances", Json::array({first, second})}, {"mutation", Json::object()}};
    plan = {{"before",
             {{"tax_lines",
               Json::array({shapeTaxLine("L1", 1000, 1250), shapeTaxLine("L2", 1000, 1250)})}}},
            {"after", {{"tax_lines", Json::array({shapeTaxLine("L1", 1000, 1250)})}}},
            {"financial",
             {{"required_refund_minor", 950},
              {"refunds", Json::array({shapeLeg(first, 450), shapeLeg(second, 500)})},
              {"final_plan",
               {{"total_minor", 1250},
                {"remaining_minor", 1250},
                {"tax_adjustment_required", false}}}}}};
  }
  // Three kinds of answer share one string so that a table can compare them: "true" or "false"
  // when the shape check returns, and the failure text when it throws. "false" means that there is
  // no earlier refund to support; an unsupported one is an exception.
  QString read() const {
    bool shaped = false;
    const QString outcome = repositoryOutcome(
        [&] { shaped = AdjustmentRefunds::prepaidAdjustmentMultiPriorShape(request, plan); });
    return outcome == QLatin1String("ok")
               ? (shaped ? QStringLiteral("true") : QStringLiteral("false"))
               : outcome;
  }
};

// Several different deviations end in this one text, so the case name printed on failure is what
// tells them apart.
const QString kOtherShape = QStringLiteral(
    "PosStateError: Complete same-tax two-advance prior-B06 positive source required");

// Three outcomes are kept apart: no earlier refund is a plain "false", the one supported
// arrangement is "true", and everything else in the table must throw. A new case needs only an
// edit of the good shape and the text it should give.
TEST(PrepaidAdjustmentRefundSets, ThePriorShapeIsNoneTheSupportedOneOrRefused) {
  struct Case {
    const char* name;
    TestFunction<void(PriorShape&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"no retained refund",
       [](PriorShape& s) { s.request["advances"][0]["refunds"] = Json::array(); }, "false"},
      {"the supported shape", [](PriorShape&) {}, "true"},
      {"the retained refund on the second advance",
       [](PriorShape& s) {
         // The same 300 is still refunded on the same order; it only sits on the other advance.
         // The check therefore depends on the position of the refund and not just on its amount.
         std::swap(s.request["advances"][0]["refunds"], s.request["advances"][1]["refunds"]);
       },
       kOtherShape},
      {"a before line of another rate",
       [](PriorShape& s) { s.plan["before"]["tax_lines"][1] = shapeTaxLine("L2", 2100, 1250); },
       kOtherShape},
      {"a tipped advance",
       [](PriorShape& s) { s.request["advances"][1]["payment"]["tip_amount_minor"] = 50; },
       kOtherShape},
      {"a prior refund without its credit note",
       [](PriorShape& s) {
         // One unit off the 300 that was refunded is enough: the credit note total must be the
         // exact negative of the refund.
         s.request["advances"][0]["refunds"][0]["correction_document"]["total_minor"] = -299;
       },
       kOtherShape},
      {"a remainder already paid",
       [](PriorShape& s) { s.plan["financial"]["final_plan"]["remaining_minor"] = 1000; },
       kOtherShape},
      {"a leg plan that is no full correction",
       [](PriorShape& s) {
         // The earlier refund is left in its supported form here, so the prior-shape checks pass
         // and the refusal comes from matching the new legs with their sources.
         s.plan["financial"]["refunds"][1]["plan"]["requires_correction"] = false;
       },
       "PosStateError: Both new refunds must match their complete real original sources"},
      {"a leg of another advance",
       [](PriorShape& s) {
         // The sum of the legs is still 450 + 500 = 950, so conservation holds. What fails is that
         // leg 0 now names the payment and document of advance 1, and the other way round.
         std::swap(s.plan["financial"]["refunds"][0], s.plan["financial"]["refunds"][1]);
       },
       "PosStateError: Both new refunds must match their complete real original sources"},
      {"meals one unit short of the required refund",
       [](PriorShape& s) {
         // Meal and total go down together so that the leg stays consistent in itself; only the
         // sum is wrong, 450 + 499 = 949 against the required 950.
         s.plan["financial"]["refunds"][1]["plan"]["meal_amount_minor"] = 499;
         s.plan["financial"]["refunds"][1]["plan"]["amount_minor"] = 499;
       },
       "PosStateError: Complete exact refund plan conservation differs"},
  };
  // Each case edits a shape built anew, so no change carries over into the next one.
  for (const Case& c : cases) {
    PriorShape shape;
    c.change(shape);
    EXPECT_EQ(shape.read(), c.expected) << c.name;
  }
}

// ---- The refund set of an order, in a real file ----

constexpr const char* kLegKind = "advance_consumption_adjustment";

// Two advances of one order and a plain refund of the first before T0; the intent's legs follow
// as a test writes them.
struct RefundSetWorld {
  // Declared first because the constructor writes its refund through this fixture, and members are
  // initialised in the order of declaration.
  BusinessJournalFixture f;
  // The voided paella is taken back from both: the first's 0.8 and 0.2 of the second's 1.2.
  static Json advances() {
    // Both paella lines are priced at 1250 a portion: 0.8 is 1000 and 1.2 is 1500. The two shares
    // taken back, 0.8 and 0.2, make up one whole portion, and the water line is not touched by the
    // void.
    return Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
                        adjustmentAdvance(2, Json::array({adjustmentPaella(1500, 137, "1.2"),
                                                          adjustmentWater(400, "1")}))});
  }
  // Sequence of the last journal row that counts as before T0. A refund at or below it is judged
  // as an earlier plain refund, and one above it as a leg of the adjustment.
  qint64 upper = 0;
  // Empty only until the constructor knows the bound. Cases that add another early refund replace
  // it with an intent whose bound lies one higher, because an intent keeps the bound it was built
  // with.
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;

  // The refund must be journalled before the intent is built: the sequence it receives becomes the
  // intent's bound. In the other order there would be no bound to hand over, and the refund would
  // not fall into the prefix.
  RefundSetWorld() {
    upper = refund("op-b06-1", "R-B06", paymentNo(0), {}).operationSequence;
    intent = retainedAdjustmentIntent(workedScope(), 2, 2, advances(), upper);
  }
  // Read out of advances() instead of being written again, so that the refund rows and the intent
  // name the same payments.
  static std::string paymentNo(int index) {
    return advances().at(index).at("payment").at("payment_no").get<std::string>();
  }
  // A refund row of the order.
  void fund(const std::string& refundNo, const std::string& key, const std::string& payment) {
    // The row is inserted directly so that a test can create one without its journal operation.
    // The refund number, operation key and payment vary; the order, bill and amounts are fixed,
    // and the amount of 100 is not meant to agree with any plan.
    f.world().sql(
        QStringLiteral(
            "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
            "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, "
            "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
            "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
            "occurred_at_millis) VALUES (?, ?, ?, ?, 'op-advance', 'F-0', 'F-1', 'O-1', 'B-1', "
            "'S-1', 'S-1', 'S001', 'EUR', 100, 100, 0, 'r', '{}', 'x', 1)"),
        {f.scope().scopeKey(), QString::fromStdString(refundNo), QString::fromStdString(key),
         QString::fromStdString(payment)});
  }
  // A refund row and its journal row of the order; `edit` changes the facts.
  POSBusinessOperation refund(const std::string& key, const std::string& refundNo,
                              const std::string& payment, const TestFunction<void(Json&)>& edit,
                              bool withRow = true) {
    // These defaults describe an ordinary refund of an advance, the one kind that may stand before
    // T0.
    Json facts{{"refund_no", refundNo},
               {"payment_no", payment},
               {"order_no", "O-1"},
               {"bill_no", "B-1"},
               {"refund_kind", "advance_payment"}};
    // The edit runs after the defaults, so it can replace any of them. It does not reach the
    // refund row, which is written from the arguments: an edited payment_no or refund_no would
    // differ between the two tables.
    if (edit) edit(facts);
    const POSBusinessOperation row = f.append(JournalAppend("refund.cash", key, facts));
    // Without the row, the journal holds an operation that no refund row answers; a case uses that
    // to upset the match between the two sets.
    if (withRow) fund(refundNo, key, payment);
    return row;
  }
  // Leg `index` as its act records it.
  POSBusinessOperation leg(qint64 index, const TestFunction<void(Json&)>& edit = {}) {
    // The operation key, refund number and fiscal key come from the intent itself, because the
    // reader compares a leg with the identities that the intent fixed beforehand. Invented keys
    // would be refused as no part of the prefix.
    const Json identity = intent->refundIdentityAt(index);
    const Json advance = intent->advanceForRefund(index);
    return refund(identity.at("operation_key").get<std::string>(),
                  identity.at("refund_no").get<std::string>(),
                  advance.at("payment").at("payment_no").get<std::string>(), [&](Json& facts) {
                    // Replaces the plain kind that refund() has just set. The remaining facts bind
                    // the leg to its place and to its intent.
                    facts["refund_kind"] = kLegKind;
                    facts["refund_index"] = index;
                    facts["fiscal_operation_key"] = identity.at("fiscal_operation_key");
                    // The leg names its intent twice, by operation key here and by the hash of the
                    // payload below. The key alone is not enough: a case that changes only the
                    // hash is refused.
                    facts["adjustment_operation_key"] = fiscalUtf8(intent->operationKey());
                    facts["intent_payload_sha256"] =
                        fiscalUtf8(fiscalSnapshotFingerprint(intent->intent(), 8388608));
                    facts["consumption_adjustment_refund"] = Json{{"version", 1}};
                    // Last, so that a case can spoil one fact of a leg that is otherwise complete
                    // and be sure which fact caused the refusal.
                    if (edit) edit(facts);
                  });
  }
  // The set through the product's reader: its current legs, prior refunds and sizes, or the
  // failure; the read writes nothing.
  QString read() {
    // The contents are taken before the reader runs and compared after it, on success as well as
    // on failure, so a refusal that had already written something would be noticed.
    const QString before = f.contents();
    QString text;
    // The text is filled in only when both readers have returned. If one throws, the outcome holds
    // the failure and the text is ignored.
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      // The result divides the order's refunds at the intent's bound: prior lies before it and
      // current after it. The sizes of all and funds are printed as well, because operations and
      // refund rows have to match one to one.
      const OriginalPrepaidAdjustmentRefundSet set =
          awaitTask(business.readers().prepaidAdjustmentMultiRefundSet(business, f.scope(), *intent,
                                                                       nullptr));
      QStringList current;
      for (const POSBusinessOperation& row : set.current) current << row.operationKey;
      QStringList prior;
      for (const POSBusinessOperation& row : set.prior) prior << row.operationKey;
      text = QStringLiteral("current [%1] prior [%2] all %3 funds %4")
                 .arg(current.join(u','), prior.join(u','))
                 .arg(set.all.size())
                 .arg(set.funds.size());
      // The partition reader is asked about the same file and must name the same current legs. The
      // check sits inside the outcome, so it is reached only when the set itself could be read.
      const auto partition =
          awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundPartition(
              f.scope(), *intent));
      EXPECT_EQ(partition, set.current);
    });
    EXPECT_EQ(f.contents(), before);
    return outcome == QLatin1String("ok") ? text : outcome;
  }
};

// Walks through the states in which an adjustment can be found: no leg recorded, the first one,
// then both. The prior refund stays where it is, while all and funds go together from 1 to 2 to 3.
TEST(PrepaidAdjustmentRefundSets, TheSetGrowsByOneLegAtATime) {
  RefundSetWorld w;
  ASSERT_EQ(w.intent->plan().refunds().size(), 2u);
  EXPECT_EQ(w.read(), QStringLiteral("current [] prior [op-b06-1] all 1 funds 1"));
  const POSBusinessOperation first = w.leg(0);
  EXPECT_EQ(w.read(),
            QStringLiteral("current [%1] prior [op-b06-1] all 2 funds 2").arg(first.operationKey));
  const POSBusinessOperation second = w.leg(1);
  EXPECT_EQ(w.read(), QStringLiteral("current [%1,%2] prior [op-b06-1] all 3 funds 3")
                          .arg(first.operationKey, second.operationKey));
}

// Inside a transaction that has appended to the journal, the set is read again from the
// connection's mirror and the rows that transaction wrote, not from the whole journal.
TEST(PrepaidAdjustmentRefundSets, AReadAfterAWriteInTheSameTransactionCostsOnlyItsRows) {
  RefundSetWorld w;
  constexpr qint64 kOtherRefunds = 300;
  // Sorted downwards, the front row has the highest sequence. The constructor has already
  // journalled a refund, so the result is not empty.
  const qint64 last = w.f.rowsOf<POSBusinessOperation>(
                             QStringLiteral("WHERE scope_key = ? ORDER BY operation_sequence DESC"),
                             {w.f.scope().scopeKey()})
                          .front()
                          .operationSequence;
  // One statement adds 300 refunds of another order with the sequences last + 1 to last + 300.
  // They have no refund rows, which does not matter to the set because they belong to order O-9.
  w.f.world().sql(
      QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT "
          "INTO pos_business_operations (scope_key, operation_key, operation_sequence, "
          "operation_type, staff_no, request_fingerprint, payload_json, occurred_at_millis) "
          "SELECT ?, 'op-other-' || i, ? + i, 'refund.cash', 'S001', 'x', "
          "'{\"facts\":{\"order_no\":\"O-9\",\"bill_no\":\"B-9\",\"payment_no\":\"P-9\"}}', 1 "
          "FROM n"),
      {kOtherRefunds, w.f.scope().scopeKey(), last});
  // The bound moves up to the last of the added rows. They then lie before T0, inside the range
  // that the reader has to consider, instead of standing as unexpected rows after it.
  w.intent = retainedAdjustmentIntent(workedScope(), 2, 2, RefundSetWorld::advances(),
                                      last + kOtherRefunds);
  LocalBusinessRepository business = w.f.business();
  const LocalFiscalScope scope = w.f.scope();
  const OriginalPrepaidConsumptionAdjustmentIntent intent = *w.intent;
  // Reads a running counter of the connection. Only the difference between two readings means
  // anything, so the function is run once before the write and once after the last read.
  std::function<qint64(PosSqlConnection&)> rowsRead = [](PosSqlConnection& c) {
    return c.mirrorRowsRead();
  };
  qint64 afterFirst = 0;
  qint64 afterWrite = 0;
  size_t prior = 0;
  // The body captures the locals by reference. That holds because awaitTask waits for the
  // transaction to finish before any of them goes out of scope.
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [&](PosTransaction& transaction) -> QCoro::Task<void> {
    // This first read may cost as much as it needs; it is what brings the mirror up to date.
    // Passing the transaction makes it work on the same connection as the later reads.
    auto first = business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(scope, intent,
                                                                                     &transaction);
    co_await first;
    auto counting = transaction.run(rowsRead);
    afterFirst = co_await counting;
    // The new row has sequence last + 301, past the bound, and belongs to the other order. It
    // changes the journal, and so makes the next read look again, without changing the set that is
    // expected.
    std::function<void(PosSqlConnection&)> append = [&](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, 'op-other-new', ?, 'refund.cash', 'S001', 'x', "
                               "'{\"facts\":{\"order_no\":\"O-9\"}}', 1)"),
                {scope.scopeKey(), last + kOtherRefunds + 1});
    };
    auto writing = transaction.run(append);
    co_await writing;
    // Repeated so that a cost paid on every read shows up three times in the difference, and not
    // just once after the write.
    for (int i = 0; i < 3; ++i) {
      auto again = business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(
          scope, intent, &transaction);
      const OriginalPrepaidAdjustmentRefundSet set = co_await again;
      prior = set.prior.size();
    }
    auto recounting = transaction.run(rowsRead);
    afterWrite = co_await recounting;
    // Ends the body with a failure on purpose. The expected text shows that the body ran to its
    // last line, since an earlier error would give another message, and nothing it wrote remains.
    throw PosStateError(QStringLiteral("rolled back"));
  };
  EXPECT_EQ(repositoryOutcome(
                [&] { awaitTask(w.f.world().database->transaction(nullptr, std::move(body))); }),
            QStringLiteral("PosStateError: rolled back"));
  // The one prior refund is still the constructor's; neither the 300 rows nor the new one have
  // entered the set.
  EXPECT_EQ(prior, 1u);
  // Three reads after the write: the written row and the journal's own, never the 300 others.
  EXPECT_LT(afterWrite - afterFirst, 12) << afterFirst;
}

// Each case starts from a valid world and disturbs one thing. Where the disturbance should count
// as early, the intent is rebuilt with upper + 1, the sequence of the row just added; without
// that, the row would be judged as a leg.
TEST(PrepaidAdjustmentRefundSets, AnyOtherRefundOfTheOrderStopsTheSet) {
  struct Case {
    const char* name;
    TestFunction<void(RefundSetWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a third adjustment-kind refund",
       [](RefundSetWorld& w) {
         // Both real legs come first, so the places that the intent provides are taken and the
         // next refund is one too many.
         w.leg(0);
         w.leg(1);
         w.refund("op-third", "R-3", RefundSetWorld::paymentNo(1),
                  [](Json& facts) { facts["refund_kind"] = kLegKind; });
       },
       "PosStateError: Unexpected refund beyond the original T0 prefix"},
      {"a refund before T0 that is no plain one",
       [](RefundSetWorld& w) {
         // The row lies before the moved bound, but its kind is that of an adjustment leg. Only an
         // advance_payment refund may stand there.
         w.refund("op-early", "R-2", RefundSetWorld::paymentNo(1),
                  [](Json& facts) { facts["refund_kind"] = kLegKind; });
         w.intent =
             retainedAdjustmentIntent(workedScope(), 2, 2, RefundSetWorld::advances(), w.upper + 1);
       },
       "PosStateError: Only original B06 may precede this T0"},
      {"a plain refund before T0 marked as an adjustment's",
       [](RefundSetWorld& w) {
         // The kind stays advance_payment here. The mere presence of the marker object, even an
         // empty one, is enough for a refusal.
         w.refund("op-early", "R-2", RefundSetWorld::paymentNo(1),
                  [](Json& facts) { facts["consumption_adjustment_refund"] = Json::object(); });
         w.intent =
             retainedAdjustmentIntent(workedScope(), 2, 2, RefundSetWorld::advances(), w.upper + 1);
       },
       "PosStateError: Only original B06 may precede this T0"},
      {"the second leg first", [](RefundSetWorld& w) { w.leg(1); },
       "PosStateError: Multi refunds must be the exact ordered T1 prefix"},
      {"a leg with another refund number",
       [](RefundSetWorld& w) {
         // The fact that changes is the fiscal operation key; the refund number and the journal
         // key are still those of the intent.
         w.leg(0, [](Json& facts) { facts["fiscal_operation_key"] = "F"; });
       },
       "PosStateError: Multi refunds must be the exact ordered T1 prefix"},
      {"a leg of another intent",
       [](RefundSetWorld& w) {
         // The replacement has the 64 characters of a SHA-256 in hex, so it differs in value and
         // not in form.
         w.leg(0, [](Json& facts) { facts["intent_payload_sha256"] = std::string(64, 'a'); });
       },
       "PosStateError: Multi refunds must be the exact ordered T1 prefix"},
      {"a leg after a gap",
       [](RefundSetWorld& w) {
         // A refund of another order takes the next sequence.
         w.refund(
             "op-gap", "R-9", "P-X",
             [](Json& facts) {
               // The foreign refund takes upper + 1 and pushes the correct first leg to upper + 2.
               // The legs must follow the bound without a gap, even when the row in between
               // belongs to another order.
               facts["order_no"] = "O-2";
               facts["bill_no"] = "B-2";
             },
             false);
         w.leg(0);
       },
       "PosStateError: Multi refunds must be the exact ordered T1 prefix"},
      {"a refund row without operation",
       [](RefundSetWorld& w) { w.fund("R-X", "op-none", RefundSetWorld::paymentNo(0)); },
       "PosStateError: Complete multi refund operation/funds set differs"},
      {"an operation without its refund row",
       [](RefundSetWorld& w) {
         // The reverse of the case above: the journal has the operation and the refund table has
         // no row for it. Either side left over makes the sets differ.
         w.refund("op-bare", "R-2", RefundSetWorld::paymentNo(0), {}, false);
         w.intent =
             retainedAdjustmentIntent(workedScope(), 2, 2, RefundSetWorld::advances(), w.upper + 1);
       },
       "PosStateError: Complete multi refund operation/funds set differs"},
      {"a refund of the bill paid by another advance",
       [](RefundSetWorld& w) {
         // Order and bill are those of the intent, and only the payment is foreign. A refund on
         // the same bill is thus not passed over but stops the read.
         w.refund("op-other", "R-2", "01JAQZ000000000000000P0009", {});
         w.intent =
             retainedAdjustmentIntent(workedScope(), 2, 2, RefundSetWorld::advances(), w.upper + 1);
       },
       "PosStateError: Actual refund is outside the complete original source set"},
      {"another intent's bounds",
       [](RefundSetWorld& w) { w.intent = retainedAdjustmentIntent(workedScope(), 1, 1); },
       "PosStateError: Multi partition requires its recorded v2 intent"},
  };
  for (const Case& c : cases) {
    RefundSetWorld w;
    c.change(w);
    EXPECT_EQ(w.read(), c.expected) << c.name;
  }
}

// The caller hands over bill, order, payments and bound separately, and with an intent present
// they must agree with it exactly. Without one there is nothing to compare, which is the situation
// before an adjustment has been recorded.
TEST(PrepaidAdjustmentRefundSets, TheOrderIdentitiesMustBeTheIntents) {
  RefundSetWorld w;
  LocalBusinessRepository business = w.f.business();
  AdjustmentRefunds& refunds = business.prepaidAdjustmentRefunds();
  const QString same =
      QStringLiteral("PosStateError: Exact complete multi source identities required");
  const QStringList payments{QString::fromStdString(RefundSetWorld::paymentNo(0)),
                             QString::fromStdString(RefundSetWorld::paymentNo(1))};
  struct Case {
    const char* name;
    QString billNo;
    QStringList paymentNos;
    // The last sequence treated as before T0. It has to equal the intent's own bound: one more is
    // refused even though no row exists at that sequence.
    qint64 through;
    bool withIntent;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the intent's own", "B-1", payments, w.upper, true, "ok"},
      {"without intent, before any leg", "B-1", payments, w.upper, false, "ok"},
      {"one payment twice", "B-1", {payments[0], payments[0]}, w.upper, true, same},
      {"three payments", "B-1", payments + QStringList{"P-3"}, w.upper, true, same},
      {"another bill", "B-2", payments, w.upper, true, same},
      {"another bound", "B-1", payments, w.upper + 1, true, same},
  };
  for (const Case& c : cases) {
    // An empty optional stands for an adjustment that has not been recorded yet.
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent =
        c.withIntent ? w.intent : std::nullopt;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(refunds.prepaidAdjustmentNormalRefundSet(
                    w.f.scope(), c.billNo, QStringLiteral("O-1"), c.paymentNos, c.through, intent));
              }),
              c.expected)
        << c.name;
  }
  // Without an intent a refund after the bound has no place.
  w.leg(0);
  // The row just added is a correct first leg that the set accepts when the intent is given. Its
  // sequence is upper + 1, so without an intent to explain it, it counts as a stray refund.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(refunds.prepaidAdjustmentNormalRefundSet(w.f.scope(), QStringLiteral("B-1"),
                                                                 QStringLiteral("O-1"), payments,
                                                                 w.upper, std::nullopt));
            }),
            QStringLiteral("PosStateError: Unexpected refund beyond the original T0 prefix"));
}

// ---- The earlier plain refunds of one advance, in a real file ----

constexpr const char* kPriorAttempt = "pos-cash-delivery-attempt1";

// An advance on the journal's order refunded once before T0, that refund handed over through
// the delivery steps; T0 a few seconds later unless a test moves it.
struct PriorRefundWorld {
  BusinessJournalFixture f{
      [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); }};
  // Built on the fixture's world, so it must stay declared after the fixture.
  CashDeliveryRefunds deliveries{f.world()};
  // The refund as the act returned it, and below it the journal row of the same act. The delivery
  // source is built from the journal row, while the times come from the refund.
  POSBusinessRefund refund;
  POSBusinessOperation refundRow;
  qint64 upper = 0;
  qint64 t0Millis = 0;

  // The acts run in the order in which each depends on the one before: an open shift, an order, an
  // advance on it, then the refund. The bound is the refund's own sequence, so this refund is the
  // last thing before T0.
  PriorRefundWorld() {
    f.openShift();
    const MutationOrder order = f.createOrder();
    f.collectCashPrepayment(order);
    refund = f.refundCashPrepayment(JournalAdvance{}.paymentNo);
    refundRow = f.row(refund.operationKey);
    upper = refundRow.operationSequence;
    t0Millis = refund.occurredAtMillis + 5000;
  }
  OriginalCashDeliveryJournal journal() {
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  // The refund's delivery started and, unless `confirmAt` is none, confirmed then.
  void deliver(std::optional<qint64> confirmAt) {
    OriginalCashDeliveryJournal j = journal();
    // The delivery is identified by a source derived from the refund's journal row, and all three
    // steps use the same one. It has to be registered before it can be started, and started before
    // it can be confirmed.
    const OriginalCashDeliverySource source =
        OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), refundRow);
    deliveries.ensureNew(j, source, "S001", refund.occurredAtMillis);
    awaitTask(j.start(source, "S001", kPriorAttempt, 1, refund.occurredAtMillis));
    // With no time given, the hand-over remains started; the reader reports that state as pending.
    if (confirmAt) awaitTask(j.confirm(source, "S001", kPriorAttempt, 2, *confirmAt));
  }
  OriginalCashPrepaymentRefundSource source() {
    LocalBusinessRepository business = f.business();
    return awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundSource(
        f.scope(), QString::fromStdString(JournalAdvance{}.paymentNo)));
  }
  // The built facts as canonical text, or the failure (the pending one by its kind); the read
  // writes nothing.
  QString read(const std::optional<Json>& retained = std::nullopt,
               OriginalPrepaidAdjustmentPriorObservations observations = {},
               std::optional<FiscalInstant> t0 = std::nullopt) {
    // The advance is read outside the checked part and before the contents are taken, so the
    // outcome and the comparison concern the prior-refund read alone.
    const OriginalCashPrepaymentRefundSource advance = source();
    const QString before = f.contents();
    QString text;
    const QString outcome = originalRefundOutcome([&] {
      LocalBusinessRepository business = f.business();
      // T0 is kept in milliseconds and passed in microseconds, hence the factor of 1000. A test
      // that needs another precision or another kind of instant gives its own T0.
      const Json built =
          awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentPriorCashRefunds(
              f.scope(), advance, QStringLiteral("op-leg-1"), retained,
              t0.value_or(FiscalInstant::utc(t0Millis * 1000)), upper, std::move(observations)));
      // Canonical text gives equal facts the same string, so two reads can be compared directly
      // and a failure can use the same return type.
      text = fiscalCanonicalJson(built, 1 << 20);
    });
    EXPECT_EQ(f.contents(), before);
    return outcome == QLatin1String("ok") ? text : outcome;
  }
  // For worlds whose read succeeds: a failure text is not JSON and cannot be parsed here.
  Json built() { return readFiscalJson(read()); }
};

// What the reader builds from the file is also what it expects an intent to have retained. Feeding
// its own answer back must give the same answer, and any difference in content or number must be
// refused.
TEST(PrepaidAdjustmentPriorRefunds, AnEarlierRefundIsFoundAgainAsRetained) {
  PriorRefundWorld w;
  // Confirmed 10 ms after the refund, well before T0 at 5000 ms, so the timing plays no part here.
  w.deliver(w.refund.occurredAtMillis + 10);
  const Json built = w.built();
  ASSERT_EQ(built.size(), 1u);
  const Json& fact = built.at(0);
  EXPECT_EQ(fact.at("refund_no"), "R-1");
  // The instant is formatted from the refund's own millisecond, so the fact must carry the time of
  // the refund and not that of the hand-over.
  EXPECT_EQ(
      fact.at("occurred_at_utc"),
      fiscalUtf8(*fiscalRequestInstantText(FiscalInstant::utc(w.refund.occurredAtMillis * 1000))));
  EXPECT_EQ(fact.at("meal_amount_minor"), 300);
  EXPECT_EQ(fact.at("tip_amount_minor"), 0);
  EXPECT_EQ(fact.at("correction_document").at("document_type"), "credit_note");
  EXPECT_EQ(fact.at("correction_document").at("total_minor"), -300);
  // Retained as built, it reads again; retained otherwise, it does not.
  EXPECT_EQ(w.read(built), fiscalCanonicalJson(built, 1 << 20));
  // A copy with one amount lowered from 300 to 299. The number of refunds still agrees, so the
  // comparison of the contents is what refuses it.
  Json changed = built;
  changed[0]["meal_amount_minor"] = 299;
  EXPECT_EQ(w.read(changed),
            QStringLiteral("PosStateError: Actual original B06 snapshots differ from retained T0"));
  // An empty retained list is not the same as none given: it claims that there was no earlier
  // refund, while the file holds one.
  EXPECT_EQ(w.read(Json::array()),
            QStringLiteral("PosStateError: Original B06 set differs from retained T0"));
  // Two entries are refused as too many, with another text than a wrong set, although both are
  // copies of a correct one.
  EXPECT_EQ(w.read(Json::array({fact, fact})),
            QStringLiteral("PosStateError: One bounded original B06 prefix required"));
}

// Both limits include T0 itself. With T0 5000 ms after the refund, a confirmation at 5000 passes
// and one at 5001 is still pending. A refund later than T0 is an error instead, because waiting
// cannot cure it.
TEST(PrepaidAdjustmentPriorRefunds, TheRefundAndItsHandOverMustPrecedeT0) {
  struct Case {
    const char* name;
    qint64 t0FromRefund;                  // T0 less the refund's millisecond
    std::optional<qint64> confirmFromT0;  // the hand-over's confirmation less T0; none: started
    QString expected;
  };
  const QString passes = QStringLiteral("passes");
  const std::vector<Case> cases = {
      {"refund at the T0 millisecond", 0, 0, passes},
      {"refund 1 ms after T0", -1, 1, "PosStateError: Finite original meal refund must precede T0"},
      {"hand-over confirmed at T0", 5000, 0, passes},
      {"hand-over confirmed 1 ms after T0", 5000, 1, kOriginalRefundPending},
      {"hand-over only started", 5000, std::nullopt, kOriginalRefundPending},
  };
  for (const Case& c : cases) {
    PriorRefundWorld w;
    // T0 is moved before the delivery is recorded, because the confirmation time is counted from
    // it. In the case of -1 and 1, T0 is 1 ms before the refund and the confirmation falls on the
    // refund's own millisecond.
    w.t0Millis = w.refund.occurredAtMillis + c.t0FromRefund;
    w.deliver(c.confirmFromT0 ? std::optional<qint64>(w.t0Millis + *c.confirmFromT0)
                              : std::nullopt);
    const QString read = w.read();
    // A successful read is a JSON array and begins with a bracket. It is reduced to one word
    // because the content is not in question here.
    EXPECT_EQ(read.startsWith(u'[') ? passes : read, c.expected) << c.name;
  }
}

TEST(PrepaidAdjustmentPriorRefunds, BoundsObservationsAndTheEmployeeAreChecked) {
  PriorRefundWorld w;
  w.deliver(w.refund.occurredAtMillis + 10);
  const QString bounded = QStringLiteral("PosStateError: One bounded original B06 prefix required");
  // T0 with a microsecond part, and T0 that is no UTC instant.
  EXPECT_EQ(w.read(std::nullopt, {}, FiscalInstant::utc(w.t0Millis * 1000 + 1)), bounded);
  // The number of microseconds is that of the valid T0; only the kind of instant differs.
  EXPECT_EQ(w.read(std::nullopt, {}, FiscalInstant::local(w.t0Millis * 1000)), bounded);
  // One complete observation without the other.
  OriginalPrepaidAdjustmentPriorObservations half;
  // The operations alone are given. The reader does not fetch the missing half itself, since the
  // two lists are meant to be one observation.
  half.completeOperations = std::vector<POSBusinessOperation>{w.refundRow};
  EXPECT_EQ(w.read(std::nullopt, half),
            QStringLiteral("PosStateError: Both complete normal-funds observations are required"));
  // Both given: the same answer as the read of its own.
  OriginalPrepaidAdjustmentPriorObservations both = half;
  // Extends the copy of the half observation with the matching refund, so that both lists describe
  // the same single act.
  both.completeFunds = std::vector<POSBusinessRefund>{w.refund};
  EXPECT_EQ(w.read(std::nullopt, both), w.read());
  // The refund after the bound is no leg of this adjustment.
  --w.upper;
  // With the bound one lower, the refund stands just after it, where only legs of this adjustment
  // may be.
  EXPECT_EQ(w.read(),
            QStringLiteral("PosStateError: Refund outside exact original T0/T1 partition"));
  // Put back before the next check, which would otherwise stop at the same refusal and never get
  // as far as the employee.
  ++w.upper;
  // Another employee signed in once the history is planned again.
  const size_t planned = w.f.world().core->callsOf(FiscalCoreOp::planCashPrepaymentRefund).size();
  // The count is captured by value and stays at the old number, while the world is looked at anew
  // on each call. The employee is S001 until another refund planning has taken place and S002
  // afterwards, so the change happens in the middle of the read. It is noticed only because the
  // employee is compared again after the planning.
  w.f.world().staffReader = [&w, planned] {
    return w.f.world().core->callsOf(FiscalCoreOp::planCashPrepaymentRefund).size() > planned
               ? QStringLiteral("S002")
               : QStringLiteral("S001");
  };
  EXPECT_EQ(w.read(), QStringLiteral("PosStateError: Original adjustment history reader changed"));
}

// The first failing check decides, before any advance is read: the intent's own shape, the
// order content at T0, and on the desktop build the first core call the read reaches.
TEST(PrepaidAdjustmentCashSources, TheSourcesStopAtTheirFirstFailingCheck) {
  struct Case {
    const char* name;
    // The one-advance intent is tried on both builds with the same order. On the desktop build the
    // core call fails before the differing content can be reported, which shows which of the two
    // is reached first.
    bool desktop;
    int version;
    // A negative index asks for the sources of the whole intent; zero or more asks for the source
    // of that one leg. A one-advance intent has only leg 0, so index 1 is refused.
    qint64 refundIndex;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"two advances whose reduction keeps two lines", false, 2, -1,
       "PosStateError: Two complete finite zero-tip multi sources required"},
      {"one advance on an order whose content is another", false, 1, -1,
       "PosStateError: Actual original T0 source prefix changed"},
      {"the second leg of one advance", false, 1, 1,
       "PosStateError: Legacy adjustment is single-only"},
      {"one advance on the desktop build", true, 1, -1,
       "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
       "Android."},
  };
  for (const Case& c : cases) {
    RefundSetWorld w;
    w.f.openShift();
    // The journal's own order under the intent's creation key, with another content.
    w.f.createOrder(JournalOrderShape::numbered("1"));
    // Held outside the checked call because the business repository is built on a reference to it
    // and must not outlive it. It stays null for the cases that use the fixture's own repository.
    std::unique_ptr<SqlLocalFiscalRepository> desktop =
        c.desktop ? w.f.world().make(SqlLocalFiscalRepositoryOptions{}) : nullptr;
    // The world already holds a two-advance intent; the version 1 intent is made here when a case
    // needs it.
    const OriginalPrepaidConsumptionAdjustmentIntent intent =
        c.version == 2 ? *w.intent : retainedAdjustmentIntent(workedScope(), 1);
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] {
                LocalBusinessRepository business =
                    desktop ? LocalBusinessRepository(*desktop, w.f.world().database)
                            : w.f.business();
                // Both readers must stop in the same way, with a text and without having written
                // anything.
                if (c.refundIndex < 0) {
                  awaitTask(business.readers().prepaidAdjustmentOriginalCashSources(
                      business, w.f.scope(), intent, nullptr));
                } else {
                  awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSource(
                      w.f.scope(), intent, c.refundIndex));
                }
              }),
              c.expected)
        << c.name;
    EXPECT_EQ(w.f.contents(), before) << c.name;
  }
}

// One advance reads through the legacy sources, two through the multi ones.
TEST(PrepaidAdjustmentCashSources, TheCollectedAdvancesAreFoundAgainOrRefused) {
  struct Case {
    const char* name;
    // The number of amounts also decides the version of the intent: one advance gives version 1,
    // two give version 2.
    std::vector<qint64> advances;        // their amounts in order
    qint64 lastTip;                      // the last advance's tip
    bool delivery;                       // an order of the delivery menu
    qint64 refundedBefore;               // of the first advance, handed over before the intent
    bool thirdPayment;                   // one more cash payment of the order before T0
    // Changes the copy that the intent will keep and leaves the journal and payment rows alone.
    // Null keeps the advances as they were collected.
    TestFunction<void(Json&)> retained;  // the snapshot's advances as the intent keeps them
    QString expected;
  };
  const QString first = QStringLiteral("01JAQZ0000000000000000PAY1");
  const std::vector<Case> cases = {
      {"both advances as collected",
       {1000, 650},
       0,
       false,
       0,
       false,
       nullptr,
       "01JAQZ0000000000000000PAY1 01JAQZ0000000000000000PAY2"},
      {"a signed document edited",
       {1000, 650},
       0,
       false,
       0,
       false,
       [](Json& a) { a[1]["original_document"]["document_number_text"] = "T1-2025-999"; },
       "PosStateError: Exact multi signed original/source tax facts differ"},
      // The core double plans no reduction over advances short of the order, so the third is a
      // cash payment of the order journalled without the act's checks.
      {"a third payment before the intent",
       {1000, 650},
       0,
       false,
       0,
       true,
       nullptr,
       "PosStateError: Complete multi original advance prefix required"},
      // A two-advance intent keeping the tip is refused by its own decoder; the payment row's tip
      // is what the sources find.
      {"a tipped advance kept without its tip",
       {1000, 650},
       100,
       false,
       0,
       false,
       [](Json& a) { a[1]["payment"]["tip_amount_minor"] = 0; },
       "PosStateError: Exact ordered multi original money identity differs"},
      {"one advance refunded before, retained as found",
       {1650},
       0,
       false,
       300,
       false,
       nullptr,
       first},
      {"one advance of a delivery order", {2050}, 0, true, 0, false, nullptr, first},
      // The preparation refuses this order; an intent retained otherwise stops here.
      {"one advance of a delivery order refunded before",
       {2050},
       0,
       true,
       300,
       false,
       nullptr,
       "PosStateError: Exact original delivery zero-residual source required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is newly collected for each case. The steps that follow add to the file first,
    // then change the snapshot, and build the intent last, because it takes in both the snapshot
    // and the bound.
    AdvanceSourcesWorld w(c.advances, c.lastTip, c.delivery);
    if (c.refundedBefore > 0) w.refundBeforeIntent(c.refundedBefore);
    if (c.thirdPayment) {
      // The bound is moved to this payment's sequence, so the payment counts as made before T0.
      // The intent still lists two advances, and the complete prefix now holds three payments.
      w.upper = w.f.append(JournalAppend("payment.cash", "op-pay-3",
                                         Json{{"payment_no", "01JAQZ0000000000000000PAY3"},
                                              {"order_no", w.order.orderNo},
                                              {"bill_no", w.order.billNo},
                                              {"amount_minor", 100}}))
                    .operationSequence;
    }
    if (c.retained) c.retained(w.snapshot);
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
    const int version = c.advances.size() == 1 ? 1 : 2;
    // Building the intent is checked by itself, so that a refusal expected below comes from
    // reading the sources and not from the intent's decoder. It has to be an ASSERT because the
    // next line dereferences the optional; a failure ends the whole test, later cases included.
    ASSERT_EQ(repositoryOutcome([&] { intent.emplace(w.intent(version)); }), QStringLiteral("ok"));
    // On success the answer lists the payment numbers in the order of collection, so a missing or
    // exchanged advance would show.
    EXPECT_EQ(w.sources(*intent), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pos::test
