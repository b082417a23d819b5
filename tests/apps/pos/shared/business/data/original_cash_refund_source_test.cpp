// Local cash refunds read back over a real file with the fiscal core double: a cash sale the
// terminal's own acts made is refunded as the refund act writes it, and every reader proves the
// operation, refund row, drawer movement, payment, invoice and correction again and has the core
// plan the refund again from the invoice and the earlier refunds of that payment in journal
// order. Each refusal has its text and writes nothing.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

TEST(OriginalLocalCashRefund, ProvesAMealRefundAndPlansItAgainFromItsInvoice) {
  CashRefundWorld w;
  const Json unit = w.unit();
  w.step();
  const POSBusinessRefund refund = w.f.refundCash("P-1", w.refund("1", unit));
  const qint64 meal = unit.at(0).at("amount_minor").get<qint64>();
  EXPECT_EQ(refund.mealAmountMinor, meal);
  EXPECT_EQ(refund.amountMinor, meal);
  const std::size_t before = w.plans().size();
  LocalBusinessRepository frame = w.f.business();
  const POSBusinessRefund proven =
      awaitTask(frame.localCashRefund().verifyOriginalCashRefundSource(w.f.scope(), kRefundKey));
  EXPECT_EQ(proven, refund);
  ASSERT_EQ(w.plans().size(), before + 1);
  // The core is asked with the payment (meal + tip), the F2's snapshot, no earlier refund and the
  // selected unit.
  const Json asked = w.lastPlanned();
  const POSFiscalRecord sale =
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), kReplacementSaleF2));
  const Json snapshot = readFiscalJson(sale.snapshotJson);
  EXPECT_EQ(asked.at("version"), 1);
  EXPECT_EQ(asked.at("currency"), "EUR");
  EXPECT_EQ(canon(asked.at("payment")),
            canon(Json{{"payment_no", "P-1"},
                       {"currency", "EUR"},
                       {"amount_minor", snapshot.at("document").at("total_minor")},
                       {"tip_amount_minor", 0}}));
  EXPECT_EQ(asked.at("original_document"), snapshot.at("document"));
  EXPECT_EQ(asked.at("original_invoice"), snapshot.at("invoice_snapshot"));
  EXPECT_EQ(asked.at("original_tax_summaries"), snapshot.at("tax_summaries"));
  EXPECT_EQ(asked.at("previous"), Json::array());
  EXPECT_EQ(canon(asked.at("selections")), canon(unit));
  EXPECT_EQ(asked.at("meal_amount_minor"), meal);
  EXPECT_EQ(asked.at("tip_amount_minor"), 0);
  EXPECT_EQ(asked.size(), 10u);
  // Its R5 corrects the F2 by the refunded meal.
  const POSFiscalRecord note = awaitTask(w.f.fiscal().records().verifyOriginal(
      w.f.scope(), QStringLiteral("01JAQZ0000000000000000RF01")));
  EXPECT_EQ(readFiscalJson(note.snapshotJson).at("document").at("total_minor"), -meal);
  EXPECT_EQ(readFiscalJson(refund.planJson).at("invoice_type"), "R5");
}

TEST(OriginalLocalCashRefund, RefusesEachStoredDifferenceWithItsText) {
  struct Case {
    const char* name;
    qint64 tip;  // the sale's tip; a refund of it alone when `tipOnly`
    bool tipOnly;
    TestFunction<void(JournalRefund&)> refund;
    TestFunction<void(CashRefundWorld&)> after;
    QString expected;
    bool viaPlan = true;
  };
  const auto sql = [](const char* statement) {
    return [statement](CashRefundWorld& w) { w.f.world().sql(QString::fromLatin1(statement)); };
  };
  const Json pair{{"version", 2},
                  {"replacement_fiscal_operation_key", "01JAQZ0000000000000000F301"},
                  {"negative_replacement_fiscal_operation_key", nullptr},
                  {"source_fingerprint", std::string(64, 'a')}};
  const std::vector<Case> cases = {
      {"a meal refund as written", 0, false, {}, {}, kRefundOk},
      {"a tip-only refund: no correction, no invoice type", 200, true, {}, {}, kRefundOk},
      // The table keeps a tip-only row without a correction key, so the facts alone can name it.
      {"a tip-only refund naming a correction",
       200,
       true,
       [](JournalRefund& r) {
         r.correctionKey = kReplacementSaleF2.toStdString();
         r.keyForTip = true;
       },
       {},
       kRefundRows},
      {"a tip-only refund whose plan asks a correction",
       200,
       true,
       [](JournalRefund& r) {
         r.facts = [](Json& facts) { facts["plan"]["invoice_type"] = "R5"; };
       },
       {},
       kRefundPairing},
      {"a positive drawer movement",
       0,
       false,
       {},
       sql("UPDATE pos_business_cash_events SET amount_minor = -amount_minor WHERE event_type = "
           "'refund.cash'"),
       kRefundRows},
      {"a refund row of another reason",
       0,
       false,
       {},
       sql("UPDATE pos_business_refunds SET reason = 'Other'"),
       kRefundRows},
      {"facts with an extra key",
       0,
       false,
       [](JournalRefund& r) { r.facts = [](Json& facts) { facts["extra"] = 1; }; },
       {},
       kRefundFacts},
      {"facts without their plan",
       0,
       false,
       [](JournalRefund& r) { r.facts = [](Json& facts) { facts.erase("plan"); }; },
       {},
       kRefundFacts},
      // Read as a refund after a replacement, it goes on to prove its F3, which is unknown.
      {"a pair as the nineteenth key",
       0,
       false,
       [pair](JournalRefund& r) { r.facts = [pair](Json& facts) { facts["refund_pair"] = pair; }; },
       {},
       QStringLiteral("PosStateError: Exact local business row required")},
      {"a pair beside an extra key",
       0,
       false,
       [pair](JournalRefund& r) {
         r.facts = [pair](Json& facts) {
           facts["refund_pair"] = pair;
           facts["extra"] = 1;
         };
       },
       {},
       kRefundFacts},
      {"a pair of version 1",
       0,
       false,
       [pair](JournalRefund& r) {
         r.facts = [pair](Json& facts) {
           facts["refund_pair"] = pair;
           facts["refund_pair"]["version"] = 1;
         };
       },
       {},
       QStringLiteral("PosStateError: Explicit finite original refund pair facts required")},
      {"a pair whose two F3 are one",
       0,
       false,
       [pair](JournalRefund& r) {
         r.facts = [pair](Json& facts) {
           facts["refund_pair"] = pair;
           facts["refund_pair"]["negative_replacement_fiscal_operation_key"] =
               pair.at("replacement_fiscal_operation_key");
         };
       },
       {},
       QStringLiteral("PosStateError: Accurate original refund pair fiscal references required")},
      {"a payment of another shift",
       0,
       false,
       {},
       sql("UPDATE pos_business_refunds SET original_shift_no = 'S-9'"),
       kRefundRows},
      {"an operation whose stored body changed",
       0,
       false,
       {},
       sql("UPDATE pos_business_operations SET occurred_at_millis = occurred_at_millis + 1 WHERE "
           "operation_key = 'op-refund-R-1'"),
       QStringLiteral("PosStateError: Original refund operation changed")},
      {"a plan the core does not plan so",
       0,
       false,
       [](JournalRefund& r) { r.facts = [](Json& facts) { facts["plan"]["tax_minor"] = 1; }; },
       {},
       QStringLiteral("PosStateError: Original correction differs from refund")},
      {"a plan whose allocations differ",
       0,
       false,
       [](JournalRefund& r) {
         r.facts = [](Json& facts) { facts["plan"]["allocations"] = Json::array(); };
       },
       {},
       kRefundReplanned},
      {"the core refusing on the desktop",
       0,
       false,
       {},
       [](CashRefundWorld& w) {
         w.f.world().core->script(
             FiscalCoreOp::planCashRefund,
             FiscalCoreScript::fail(FiscalFailureKind::unsupported,
                                    QStringLiteral("Cash refund calculation requires Android.")));
       },
       QStringLiteral("PosUnsupportedError: Cash refund calculation requires Android.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashRefundWorld w(c.tip);
    JournalRefund r = w.refund("1", c.tipOnly ? Json::array() : w.unit(), c.tipOnly ? c.tip : 0);
    if (c.refund) c.refund(r);
    w.step();
    w.f.refundCash("P-1", r);
    if (c.after) c.after(w);
    EXPECT_EQ(w.verify(), c.expected);
    if (c.tipOnly && c.expected == kRefundOk) {
      const POSBusinessRefund stored =
          w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'")).front();
      const Json plan = readFiscalJson(stored.planJson);
      EXPECT_FALSE(stored.fiscalOperationKey);
      EXPECT_EQ(plan.at("invoice_type"), "");
      EXPECT_EQ(plan.at("requires_correction"), false);
      EXPECT_EQ(stored.amountMinor, c.tip);
    }
  }
}

TEST(OriginalLocalCashRefund, ComparesTheOriginalInstantAsAnInstant) {
  struct Case {
    const char* name;
    int hours;      // the clock the stored reference is written on
    int offByHour;  // and how far its instant is from the F2's
    QString expected;
  };
  // The reference passes its own check either way and so reaches the plan, which the core writes
  // in the F2's own notation.
  const std::vector<Case> cases = {
      {"the same instant in UTC", 0, 0, kRefundReplanned},
      {"the same instant at -05:00", -5, 0, kRefundReplanned},
      {"an hour later in UTC", 0, 1, kRefundPairing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashRefundWorld w;
    w.step();
    w.f.refundCash("P-1", w.refund("1", w.unit()));
    w.editPlan(kRefundKey, [&](Json& plan) {
      Json& reference = plan["original_reference"];
      reference["issued_at_utc"] =
          shiftedInstant(reference.at("issued_at_utc"), c.hours, c.offByHour * 3600);
    });
    // Its R5 still names the F2's instant in the F2's notation, which the reference must match
    // as an instant too.
    EXPECT_EQ(w.verify(), c.expected);
  }
}

TEST(OriginalLocalCashRefund, PlansAgainFromThisPaymentsEarlierRefundsInJournalOrderOnly) {
  CashRefundWorld w(300);
  // Another sale, P-2, refunded between them.
  const MutationOrder other = w.f.createOrder(JournalOrderShape::numbered("O-2"));
  JournalCash cash;
  cash.paymentNo = "P-2";
  cash.fiscalKey = "01JAQZ0000000000000000SA02";
  cash.key = "op-pay-P-2";
  w.f.collectCash(other, cash);
  const Json unit = w.unit();
  w.step();
  w.f.refundCash("P-1", w.refund("1", unit));
  w.step();
  const POSFiscalRecord p2 = awaitTask(w.f.fiscal().records().verifyOriginal(
      w.f.scope(), QStringLiteral("01JAQZ0000000000000000SA02")));
  const Json p2Line = readFiscalJson(p2.snapshotJson).at("invoice_snapshot").at("lines").at(0);
  JournalRefund foreign = w.refund("2", Json::array(), 0);
  foreign.selections = Json::array({{{"line_key", p2Line.at("line_key")},
                                     {"quantity", p2Line.at("quantity")},
                                     {"amount_minor", p2Line.at("amount_minor")}}});
  w.f.refundCash("P-2", foreign);
  w.step();
  w.f.refundCash("P-1", w.refund("3", Json::array(), 100));
  w.step();
  w.f.refundCash("P-1", w.refund("4", unit, 100));
  w.step();
  w.f.refundCash("P-1", w.refund("5", Json::array(), 100));

  // The fourth: the first and the third of P-1 before it, in journal order; the foreign refund and
  // the later fifth stay out. Only its own plan is computed again.
  const std::size_t before = w.plans().size();
  EXPECT_EQ(w.verify(QStringLiteral("op-refund-R-4")), kRefundOk);
  ASSERT_EQ(w.plans().size(), before + 1);
  const Json previous = w.lastPlanned().at("previous");
  ASSERT_EQ(previous.size(), 2u);
  const Json first = readFiscalJson(
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'")).front().planJson);
  EXPECT_EQ(canon(previous.at(0)), canon(Json{{"refund_no", "R-1"},
                                              {"amount_minor", unit.at(0).at("amount_minor")},
                                              {"meal_amount_minor", unit.at(0).at("amount_minor")},
                                              {"tip_amount_minor", 0},
                                              {"lines", first.at("allocations")}}));
  EXPECT_EQ(canon(previous.at(1)), canon(Json{{"refund_no", "R-3"},
                                              {"amount_minor", 100},
                                              {"meal_amount_minor", 0},
                                              {"tip_amount_minor", 100},
                                              {"lines", Json::array()}}));
  // An earlier refund whose own plan no longer follows is taken as stored; a row of it that
  // differs is not.
  w.editPlan(QStringLiteral("op-refund-R-3"), [](Json& plan) { plan["taxable_amount_minor"] = 5; });
  EXPECT_EQ(w.verify(QStringLiteral("op-refund-R-3")), kRefundReplanned);
  EXPECT_EQ(w.verify(QStringLiteral("op-refund-R-4")), kRefundOk);
  w.f.world().sql(QStringLiteral(
      "UPDATE pos_business_cash_events SET amount_minor = 100 WHERE event_no = 'R-1'"));
  EXPECT_EQ(w.verify(QStringLiteral("op-refund-R-4")), kRefundRows);
}

// The payment's earlier refunds are found from its refund rows, whatever the journal holds
// besides: the search never leads with the journal's operations.
TEST(OriginalLocalCashRefund, FindsThePaymentsEarlierRefundsFromItsRefundRows) {
  CashRefundWorld w;
  const Json unit = w.unit();
  w.step();
  w.f.refundCash("P-1", w.refund("1", unit));
  w.step();
  w.f.refundCash("P-1", w.refund("2", unit));
  SqlStatementWatch watch(*w.f.world().database);
  EXPECT_EQ(w.verify(QStringLiteral("op-refund-R-2")), kRefundOk);
  int earlier = 0;
  for (const PlannedStatement& statement : watch.plansOn(QStringLiteral("pos_business_refunds"))) {
    if (!statement.sql.contains(QLatin1String("operation_sequence < ?"))) continue;
    ++earlier;
    const QString plan = statement.plan.join(QStringLiteral("; "));
    EXPECT_TRUE(statement.usesIndex(QStringLiteral("idx_pos_business_refund_payment")))
        << plan.toStdString();
    EXPECT_FALSE(statement.usesIndex(QStringLiteral("idx_pos_business_operation_sequence")))
        << plan.toStdString();
    EXPECT_FALSE(statement.scans(QStringLiteral("pos_business_operations"))) << plan.toStdString();
  }
  EXPECT_EQ(earlier, 1);
}

TEST(OriginalLocalCashRefund, ProvesAnotherEmployeesRefundOnlyAsAHistoricalSource) {
  CashRefundWorld w;
  w.step();
  w.f.refundCash("P-1", w.refund("1", w.unit()));
  EXPECT_EQ(w.verifyOwn(), kRefundOk);
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(w.verifySource(), kRefundOk);
  EXPECT_EQ(w.verifySource(kRefundKey, false), kRefundOk);
  const QString own = QStringLiteral("PosStateError: Own original cash refund required");
  EXPECT_EQ(w.verifyOwn(), own);
  // The seal's reconciliation reads every refund by key as history.
  EXPECT_EQ(w.verify(), kRefundOk);
  // A journal row of another type is no refund.
  EXPECT_EQ(w.verifySource(kReplacementSaleCash),
            QStringLiteral("PosStateError: Original cash refund source required"));
}

TEST(OriginalLocalCashRefund, HandsAdvanceAndAdjustmentRefundsToTheirOwnProofs) {
  CashRefundWorld w;
  w.step();
  w.f.refundCash("P-1", w.refund("1", w.unit()));
  // The marker of a refund inside a prepaid consumption adjustment, written as its act would.
  Json body = readFiscalJson(w.f.row(kRefundKey).payloadJson);
  body["facts"]["refund_kind"] = "advance_consumption_adjustment";
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(body, 98304), kRefundKey});
  // The product's proof of a leg reads the row as one and finds no leg's facts.
  EXPECT_EQ(w.verify(),
            QStringLiteral("PosStateError: Exact signed24 consumption reduction refund required"));
  auto readers = std::make_shared<JournalFixtureReaders>();
  std::vector<QString> asked;
  const POSBusinessRefund stored =
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'")).front();
  readers->adjustmentRefund = [&asked, stored](const POSBusinessOperation& row) {
    asked.push_back(row.operationKey);
    return stored;
  };
  LocalBusinessRepository scripted = w.f.business(readers);
  EXPECT_EQ(
      awaitTask(scripted.localCashRefund().verifyOriginalCashRefundSource(w.f.scope(), kRefundKey))
          .refundNo,
      QStringLiteral("R-1"));
  EXPECT_EQ(asked, std::vector<QString>{kRefundKey});
}

TEST(OriginalLocalCashRefund, ProvesAnAdvanceRefundAgainstItsAdvance) {
  BusinessJournalFixture f(replacementSaleGrant);
  f.openShift();
  const MutationOrder order = f.createOrder();
  f.collectCashPrepayment(order);
  f.refundCashPrepayment("01JAQZ0000000000000000PAY1");
  LocalBusinessRepository frame = f.business(std::make_shared<JournalFixtureReaders>());
  const POSBusinessRefund refund = awaitTask(frame.localCashRefund().verifyOriginalCashRefundSource(
      f.scope(), QStringLiteral("op-advance-refund-1")));
  EXPECT_EQ(refund.refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(refund.mealAmountMinor, 300);
}

// A leg the product recorded for an intent it prepared: the refund proof and the advance's
// refunds for the order view both reach the leg's own verification and give its stored row.
TEST(OriginalLocalCashRefund, ProvesARecordedAdjustmentLegThroughTheProductsReaders) {
  LegWorld w;
  ASSERT_EQ(w.leg(), kRecorded);
  const POSBusinessRefund stored =
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {kLegKey}).front();
  LocalBusinessRepository business = w.f.business();
  EXPECT_EQ(
      awaitBounded(business.localCashRefund().verifyOriginalCashRefundSource(w.f.scope(), kLegKey)),
      stored);
  const OriginalCashPrepaymentRefundSource advance = awaitBounded(
      business.cashPrepaymentRefunds().cashPrepaymentRefundSource(w.f.scope(), kFirstAdvance));
  EXPECT_EQ(
      awaitBounded(business.businessRead().cashPrepaymentRefundsForView(w.f.scope(), advance)),
      std::vector<POSBusinessRefund>{stored});
  // The leg's stored refund changed: its own check refuses.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_refunds SET reason = 'Other' WHERE operation_key = ?"),
      {kLegKey});
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(
                  business.localCashRefund().verifyOriginalCashRefundSource(w.f.scope(), kLegKey));
            }),
            QStringLiteral("PosStateError: Actual exact cash refund/drawer/shift source differs"));
}

}  // namespace
}  // namespace pos::test
