// The refund legs of a prepaid adjustment recorded by the product over a real file: an intent
// prepared by the preparation act over advances collected by the advance act, each leg's credit
// note signed by the fiscal commit with its refund row, drawer movement, bill change, journal
// entry, delivery row and sync action in one transaction; every refusal leaves every row as it
// was. The two-advance bill and the worst-case budget are read over legs the journal fixture
// writes as the act writes them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {
namespace {

const QString kT0Changed =
    prepareState("Original T0 prefix, unfulfilled cash or refund history changed");
const QString kT1Required = prepareState("Exact refund sequence and actual T1 time required");
const QString kPermissionMissing = prepareState("Current original refund permission is missing");

TEST(PrepaidAdjustmentRefundLegs, ALegIsRecordedWholeAtItsReservedPositionAndOnlyOnce) {
  LegWorld w;
  const POSBusinessBill before =
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  const std::size_t commits = w.f.world().core->calls().size();
  EXPECT_EQ(w.leg(), kRecorded);
  EXPECT_GT(w.f.world().core->calls().size(), commits);

  ASSERT_EQ(
      w.f.rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_key = ?"), {kLegKey}).size(),
      1U);
  const POSBusinessOperation entry = w.f.row(kLegKey);
  EXPECT_EQ(entry.operationType, QStringLiteral("refund.cash"));
  EXPECT_EQ(entry.operationSequence, w.upper() + 1);
  const Json facts = readFiscalJson(entry.payloadJson).at("facts");
  EXPECT_EQ(facts.size(), 24U);
  EXPECT_EQ(facts.at("refund_kind"), "advance_consumption_adjustment");
  EXPECT_EQ(facts.at("refund_index"), 0);
  EXPECT_EQ(facts.at("expected_version"), before.version);
  const qint64 meal = facts.at("meal_amount_minor").get<qint64>();
  EXPECT_EQ(meal, 1250);

  // The credit note of -meal against the advance's invoice, as the data model writes it.
  const POSFiscalRecord advance = awaitTask(w.f.fiscal().records().verifyOriginal(
      w.f.scope(), QStringLiteral("01JAQZ0000000000000000ADV1")));
  const Json original = readFiscalJson(advance.snapshotJson);
  const POSFiscalRecord credit =
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), kLegFiscal));
  const Json note = readFiscalJson(credit.snapshotJson);
  const Json& document = note.at("document");
  EXPECT_EQ(document.at("document_type"), "credit_note");
  EXPECT_EQ(document.at("currency"), "EUR");
  EXPECT_EQ(document.at("total_minor"), -meal);
  EXPECT_EQ(document.at("subtotal_minor").get<qint64>() + document.at("tax_minor").get<qint64>(),
            -meal);
  EXPECT_EQ(document.at("original_document_number_text"),
            original.at("document").at("document_number_text"));
  EXPECT_EQ(document.at("original_issued_at"), original.at("document").at("issued_at"));
  EXPECT_EQ(document.at("rectification_reason_code"), "refund_or_price_change");
  EXPECT_EQ(document.at("rectification_method_snapshot"), "differences");
  EXPECT_EQ(document.at("operation_at_snapshot"),
            original.at("document").at("operation_at_snapshot"));
  EXPECT_EQ(note.at("invoice_snapshot").at("lines"), facts.at("plan").at("lines"));
  EXPECT_EQ(note.at("tax_summaries"), facts.at("plan").at("tax_summaries"));

  // The refund row, the drawer movement, the bill, the delivery row and one sync action.
  const POSBusinessRefund refund =
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = ?"), {kLegRefund}).front();
  EXPECT_EQ(refund.operationKey, kLegKey);
  EXPECT_EQ(refund.mealAmountMinor, meal);
  EXPECT_EQ(refund.tipAmountMinor, 0);
  EXPECT_EQ(w.text(QStringLiteral("SELECT '' || amount_minor FROM pos_business_cash_events WHERE "
                                  "event_no = ?"),
                   {kLegRefund}),
            QString::number(-meal));
  const POSBusinessBill after =
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(after.refundedMinor, before.refundedMinor + meal);
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_EQ(w.text(QStringLiteral("SELECT state || ' ' || revision FROM "
                                  "pos_cash_delivery_actions WHERE refund_operation_key = ?"),
                   {kLegKey}),
            QStringLiteral("not_started 1"));
  const QString queued = QStringLiteral(
      "SELECT count(*) || ' ' || group_concat(entity_id || ' ' || dedupe_key) FROM "
      "pos_local_queue_items WHERE entity_type = 'local_refund'");
  const QString sync = w.text(queued);
  EXPECT_TRUE(sync.startsWith(QStringLiteral("1 ") + kLegKey + u' ')) << sync.toStdString();
  EXPECT_TRUE(sync.contains(QStringLiteral("original-refund:"))) << sync.toStdString();

  // Asked again: the same refund, nothing new, the same sync row.
  const QString rows = w.f.world().rows();
  EXPECT_EQ(w.leg(), kRecorded);
  EXPECT_EQ(w.f.world().rows(), rows);
  EXPECT_EQ(w.text(queued), sync);
}

LegAsk secondLeg() {
  LegAsk ask;
  ask.index = 1;
  return ask;
}

TEST(PrepaidAdjustmentRefundLegs, ALegStandsOnlyDirectlyAfterItsIntent) {
  struct Case {
    const char* name;
    std::function<void(LegWorld&)> before;
    LegAsk ask;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"another order's sale after T0", [](LegWorld& w) { w.anotherSale(); }, {}, kT0Changed},
      {"the order marked ready",
       [](LegWorld& w) { w.f.ready(w.order, "op-ready-O-1"); },
       {},
       kT0Changed},
      {"a single advance asked for its second leg",
       {},
       secondLeg(),
       prepareState("Legacy adjustment is single-only")},
      {"the authority one millisecond before T0",
       [](LegWorld& w) { w.f.trustAt(kPrepareMillis - 1); },
       {},
       kT1Required},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegWorld w;
    if (c.before) c.before(w);
    EXPECT_EQ(w.legRefused(c.ask), c.expected);
  }
  LegWorld same;
  same.f.trustAt(kPrepareMillis);
  EXPECT_EQ(same.leg(), kRecorded) << "T1 at T0's instant";
}

TEST(PrepaidAdjustmentRefundLegs, EveryGuardStopsTheLegBeforeAnythingStays) {
  // How often a leg that passes asks the permission: the last ask follows the commit.
  int asks = 0;
  {
    LegWorld counted;
    LegAsk ask;
    ask.current = [&asks] {
      ++asks;
      return true;
    };
    EXPECT_EQ(counted.leg(ask), kRecorded);
  }
  ASSERT_GT(asks, 2);
  const auto failingAt = [](int at) {
    return [at, n = std::make_shared<int>(0)] { return ++*n != at; };
  };
  struct Case {
    const char* name;
    std::function<void(LegWorld&)> before;
    LegAsk ask;
    QString expected;
  };
  LegAsk first;
  first.current = failingAt(1);
  LegAsk last;
  last.current = failingAt(asks);
  LegAsk elsewhere;
  elsewhere.origin = QStringLiteral("https://other.example.test");
  LegAsk unknown;
  unknown.key = kOtherAdjustKey;
  const std::vector<Case> cases = {
      {"the permission gone at the start", {}, first, kPermissionMissing},
      {"the permission gone after the commit", {}, last, kPermissionMissing},
      {"an online scope of another server",
       {},
       elsewhere,
       prepareState("Current paired refund scope required")},
      {"no retained intent",
       {},
       unknown,
       prepareState("Retained original reduction required before cash refund")},
      {"a pending online command",
       [](LegWorld& w) {
         w.f.world().sql(QStringLiteral("INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', "
                                        "'owner', 'sealed')"),
                         {QString(64, QLatin1Char('a'))});
       },
       {},
       QStringLiteral(
           "OriginalOnlineCommandPending: Original online submission requires recovery")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegWorld w;
    if (c.before) c.before(w);
    EXPECT_EQ(w.legRefused(c.ask), c.expected);
  }
}

QCoro::Task<void> legInside(LegWorld* w, PosTransaction transaction) {
  LocalBusinessRepository business = w->f.business();
  const std::function<bool()> current = [] { return true; };
  auto recording = business.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
      w->f.scope(), kAdjustKey, current, w->online(), 0, &transaction);
  co_await recording;
}

// An online command journalled through the leg's own handle while the core holds the credit
// note inside the commit, after every check before it passed: the commit's barrier finds it and
// nothing of the leg stays. Once the command is gone the leg is recorded.
TEST(PrepaidAdjustmentRefundLegs, AnOnlineCommandPendingInsideTheCommitStopsTheLeg) {
  LegWorld w;
  EXPECT_EQ(
      peerWroteUnderAct(
          w.f.world(), FiscalCoreOp::prepareRecord,
          QStringLiteral(
              "INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', 'owner', 'sealed')"),
          {w.online().submissionScope()},
          [&w](PosTransaction& transaction) { return legInside(&w, transaction); }),
      QStringLiteral("OriginalOnlineCommandPending: Original online submission requires recovery"));
  EXPECT_EQ(w.text(QStringLiteral("SELECT count(*) || '' FROM pos_submission_recoveries")),
            QStringLiteral("0"));
  EXPECT_EQ(w.leg(), kRecorded);
}

// Without the native core the leg stops at its first core call, the advance's proof; nothing is
// written.
TEST(PrepaidAdjustmentRefundLegs, TheDesktopBuildStopsAtItsFirstCoreCall) {
  LegWorld w;
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  const QString before = w.f.world().rows();
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository business(*desktop, w.f.world().database);
              awaitTask(business.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
                  w.f.scope(), kAdjustKey, [] { return true; }, w.online(), 0));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  EXPECT_EQ(w.f.world().rows(), before);
}

// ---- Two advances under the admitted protocol, both legs recorded by the product ----

// The leg's journal entry and the credit note it signed, against its advance's invoice.
void expectLegAt(LegWorld& w, const QString& legKey, const QString& fiscalKey, qint64 index,
                 const QString& advanceKey) {
  SCOPED_TRACE(legKey.toStdString());
  const POSBusinessOperation entry = w.f.row(legKey);
  EXPECT_EQ(entry.operationSequence, w.upper() + index + 1);
  const Json facts = readFiscalJson(entry.payloadJson).at("facts");
  EXPECT_EQ(facts.at("refund_index"), index);
  const Json original = readFiscalJson(
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), advanceKey)).snapshotJson);
  const Json note = readFiscalJson(
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), fiscalKey)).snapshotJson);
  EXPECT_EQ(note.at("document").at("document_type"), "credit_note");
  EXPECT_EQ(note.at("document").at("total_minor"), -facts.at("meal_amount_minor").get<qint64>());
  EXPECT_EQ(note.at("document").at("original_document_number_text"),
            original.at("document").at("document_number_text"));
}

TEST(PrepaidAdjustmentRefundLegs, BothTwoAdvanceLegsAreRecordedEachAtItsPosition) {
  const std::unique_ptr<LegWorld> made = LegWorld::twoAdvances();
  LegWorld& w = *made;
  ASSERT_EQ(w.t0->protocolVersion(), 2);
  const POSBusinessBill before =
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(w.legRefused(secondLeg()),
            prepareState("The next exact multi refund must follow its actual prefix"));

  EXPECT_EQ(w.leg(), kRecorded);
  expectLegAt(w, kLegKey, kLegFiscal, 0, QStringLiteral("01JAQZ0000000000000000ADV1"));
  EXPECT_EQ(w.legRefused(secondLeg()), kOriginalRefundPending) << "leg 0's cash not handed over";

  const qint64 confirmed = w.f.row(kLegKey).occurredAtMillis + 2345;
  w.deliver(kLegKey, confirmed);
  w.f.trustAt(confirmed);
  EXPECT_EQ(w.leg(secondLeg()), prepareState("refund ") + kSecondLegRefund);
  expectLegAt(w, kSecondLegKey, kSecondLegFiscal, 1, QStringLiteral("01JAQZ0000000000000000ADV2"));

  // Together the two legs give the reduction back: the bill once per leg, one sync row each.
  const POSBusinessBill after =
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(after.refundedMinor, before.refundedMinor + w.t0->plan().requiredRefundMinor());
  EXPECT_EQ(after.version, before.version + 2);
  EXPECT_EQ(w.text(QStringLiteral("SELECT count(*) || '' FROM pos_local_queue_items WHERE "
                                  "entity_type = 'local_refund'")),
            QStringLiteral("2"));
  EXPECT_EQ(w.text(QStringLiteral("SELECT group_concat(state || ' ' || revision, ',') FROM "
                                  "pos_cash_delivery_actions WHERE refund_operation_key = ?"),
                   {kSecondLegKey}),
            QStringLiteral("not_started 1"));

  // Asked again: the same refund, nothing new.
  const QString rows = w.f.world().rows();
  EXPECT_EQ(w.leg(secondLeg()), prepareState("refund ") + kSecondLegRefund);
  EXPECT_EQ(w.f.world().rows(), rows);
}

// The second leg's fiscal time against the wall-clock millisecond leg 0's delivery was confirmed
// in: the same millisecond passes, one earlier refuses and leaves every row.
TEST(PrepaidAdjustmentRefundLegs, TheSecondLegFollowsTheConfirmedDeliveryToTheMillisecond) {
  const std::unique_ptr<LegWorld> made = LegWorld::twoAdvances();
  LegWorld& w = *made;
  ASSERT_EQ(w.leg(), kRecorded);
  const qint64 confirmed = w.f.row(kLegKey).occurredAtMillis + 2345;
  w.deliver(kLegKey, confirmed);
  w.f.trustAt(confirmed - 1);
  EXPECT_EQ(w.legRefused(secondLeg()),
            prepareState("New multi refund precedes confirmed previous cash delivery"));
  w.f.trustAt(confirmed);
  EXPECT_EQ(w.leg(secondLeg()), prepareState("refund ") + kSecondLegRefund);
  EXPECT_EQ(w.f.row(kSecondLegKey).occurredAtMillis, confirmed);
}

// Once the service denied the request the grant came from, a two-advance leg is refused before
// its admission and nothing of it stays.
TEST(PrepaidAdjustmentRefundLegs, ATwoAdvanceLegIsRefusedOnceTheGrantsRequestWasDenied) {
  const std::unique_ptr<LegWorld> made = LegWorld::twoAdvances();
  LegWorld& w = *made;
  SqlFiscalAuthorizationJournal journal = journalOf(w.f.world());
  const POSFiscalAuthorizationRequest active =
      awaitTask(journal.active(w.f.scope(), QStringLiteral("S001"))).value();
  awaitTask(journal.deny(active, QStringLiteral("FISCAL_DENIED"), journalSessionHolds()));
  EXPECT_EQ(w.legRefused(),
            prepareState("Known server rejection blocks new offline fiscal issuance"));
}

// ---- Two advances: the bill of the next leg and the budget, over fixture legs ----

struct MultiLegWorld : AdjustmentLegsWorld {
  using AdjustmentLegsWorld::AdjustmentLegsWorld;
  QString bill(qint64 index) {
    return originalRefundOutcome([&] {
      LocalBusinessRepository repository = business();
      const OriginalCashPrepaymentRefundBill read =
          awaitBounded(repository.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundBill(
              f.scope(), t0, index));
      throw PosStateError(
          QStringLiteral("bill %1 refunded %2").arg(read.bill.version).arg(read.refundedMealMinor));
    });
  }
  QString budget(const OriginalPrepaidConsumptionAdjustmentIntent& of) {
    return originalRefundOutcome([&] {
      LocalBusinessRepository repository = business();
      awaitBounded(
          repository.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(f.scope(), of));
    });
  }
};

TEST(PrepaidAdjustmentRefundLegs, TheNextTwoAdvanceLegStartsFromItsExactPrefix) {
  MultiLegWorld w;
  const qint64 expected = w.t0.expectedBillVersion();
  EXPECT_EQ(w.bill(0), prepareState("bill %1 refunded 0").arg(expected));
  EXPECT_EQ(w.bill(1), prepareState("The next exact multi refund must follow its actual prefix"))
      << "leg 1 before leg 0";
  const POSBusinessOperation first = w.leg(0);
  EXPECT_EQ(w.bill(0), prepareState("The next exact multi refund must follow its actual prefix"))
      << "leg 0 again";
  EXPECT_EQ(w.bill(1), kOriginalRefundPending) << "leg 0 not handed over";
  w.deliver(first);
  const qint64 meal =
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {first.operationKey})
          .front()
          .mealAmountMinor;
  EXPECT_EQ(w.bill(1), prepareState("bill %1 refunded %2").arg(expected + 1).arg(meal));
  w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = version + 1"));
  EXPECT_EQ(w.bill(1), prepareState("Actual complete multi bill/funds/version changed"));
}

TEST(PrepaidAdjustmentRefundLegs, TheBudgetRefusesAnAdjustmentWhoseLaterDocumentsCouldNotFit) {
  MultiLegWorld w;
  EXPECT_EQ(w.budget(w.t0), QStringLiteral("ok"));
  const std::size_t plans =
      w.f.world().core->callsOf(FiscalCoreOp::preparePrepaidConsumptionAdjustment).size();
  EXPECT_EQ(w.budget(w.t0), QStringLiteral("ok"));
  EXPECT_EQ(w.f.world().core->callsOf(FiscalCoreOp::preparePrepaidConsumptionAdjustment).size(),
            plans + 2)
      << "the core asked again for each leg";

  // The worst-case sequence beyond the safe integers.
  const OriginalPrepaidConsumptionAdjustmentIntent high =
      retainedAdjustmentIntent(w.order, w.f.scope(), 2, 2, w.snapshot, 9007199254740989);
  EXPECT_EQ(w.budget(high), prepareState("Invalid bounded minor-unit amount"));
  const OriginalPrepaidConsumptionAdjustmentIntent edge =
      retainedAdjustmentIntent(w.order, w.f.scope(), 2, 2, w.snapshot, 9007199254740988);
  EXPECT_NE(w.budget(edge), prepareState("Invalid bounded minor-unit amount"));

  // A leg's journal entry that could not fit once its operation keys and times are at their
  // longest: the installation's offline authorization padded close to the entry's limit.
  w.f.world().sql(QStringLiteral(
      "UPDATE pos_fiscal_installations SET registration_json = json_set(registration_json, "
      "'$.offline_authorization.padding', printf('%.*c', 97000, 'p'))"));
  EXPECT_EQ(w.budget(w.t0), prepareState("Fiscal snapshot exceeds budget"));

  // One advance: nothing to prove, no core call.
  MultiLegWorld one(1);
  const std::size_t calls = one.f.world().core->calls().size();
  EXPECT_EQ(one.budget(one.t0), QStringLiteral("ok"));
  EXPECT_EQ(one.f.world().core->calls().size(), calls);
}

// The first advance refunded in part before: the core plans both advances' cash back and a rest
// for the final. The budget then also sizes that final's documents, and each leg is recorded in
// turn, the bill's refunds growing from the earlier refund.
TEST(PrepaidAdjustmentRefundLegs, AnAdjustmentAfterAnEarlierRefundIsBudgetedAndPaidBack) {
  const std::unique_ptr<LegWorld> made = LegWorld::twoAdvancesRefundedBefore(300, 500);
  LegWorld& w = *made;
  ASSERT_TRUE(w.t0.has_value());
  // 25.00 of paellas less one, 22.00 held: 9.50 needed back, 14.50 given, 5.00 left to pay.
  const Json plan = readFiscalJson(w.t0->plan().encoded());
  const Json& financial = plan.at("financial");
  EXPECT_EQ(financial.at("required_refund_minor"), 1450);
  ASSERT_EQ(financial.at("refunds").size(), 2U);
  EXPECT_EQ(financial.at("refunds").at(0).at("plan").at("meal_amount_minor"), 1200);
  EXPECT_EQ(financial.at("refunds").at(1).at("plan").at("meal_amount_minor"), 250);
  EXPECT_EQ(financial.at("final_plan").at("remaining_minor"), 500);

  const auto budget = [&w] {
    return originalRefundOutcome([&w] {
      LocalBusinessRepository business = w.f.business();
      awaitBounded(
          business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(w.f.scope(), *w.t0));
    });
  };
  EXPECT_EQ(budget(), QStringLiteral("ok"));

  EXPECT_EQ(w.leg(), kRecorded);
  const qint64 confirmed = w.f.row(kLegKey).occurredAtMillis + 1000;
  w.deliver(kLegKey, confirmed);
  w.f.trustAt(confirmed);
  EXPECT_EQ(w.leg(secondLeg()), prepareState("refund ") + kSecondLegRefund);
  const POSBusinessBill bill =
      w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(bill.refundedMinor, 300 + 1450);
  EXPECT_EQ(bill.version, w.t0->expectedBillVersion() + 2);
}

}  // namespace
}  // namespace pos::test
