// The workspace's views of prepaid orders at their final settlement over a real file with the
// fiscal core double: the awaiting and applied views through the read model and the product's
// readers, a page of every kind of order, the refusals that fail a view whole, and the rounding
// view's first check.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "tests/apps/pos/shared/business/data/final_settlement.h"
#include "tests/apps/pos/shared/business/data/final_sync_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/support/prepayment_rounding_application_fixture.h"

namespace pos::test {
namespace {

const QString kViewOk = QStringLiteral("ok");
const QString kViewStaff = QString::fromLatin1(kJournalStaff);

QString viewState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// The view of the fixture's order O-1 as the read model builds it with the product's readers.
OriginalBusinessOrderView readModelView(BusinessJournalFixture& f) {
  LocalBusinessRepository business = f.business();
  const POSBusinessOrder order =
      f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const std::optional<OriginalBusinessOrderView> view =
      awaitBounded(business.businessRead().verifyOriginalOrderView(f.scope(), kViewStaff, order));
  if (!view) throw PosStateError(QStringLiteral("no view"));
  return *view;
}

// A completed prepaid order that can be settled through the terminal's own acts.
struct ViewWorld : FinalWorld {
  using FinalWorld::FinalWorld;

  POSBusinessOrder orderRow() {
    return f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  }
  POSBusinessBill billRow() {
    return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  }
  POSBusinessOperation settle() { return settleFinal(*this); }
  OriginalBusinessOrderView view() { return readModelView(f); }
  QString viewOutcome() {
    return repositoryOutcome([&] { view(); });
  }
  void deleteRow(const QString& key) {
    f.world().sql(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = ?"),
                  {key});
  }
};

// What a view takes from the order's and the bill's rows.
void expectOrderAndBillRows(const OriginalBusinessOrderViewFields& v, const POSBusinessOrder& order,
                            const POSBusinessBill& bill) {
  EXPECT_EQ(v.orderType, order.orderType);
  EXPECT_EQ(v.currency, order.currency);
  EXPECT_EQ(v.status, order.status);
  EXPECT_EQ(v.orderVersion, order.version);
  EXPECT_EQ(v.totalMinor, order.totalMinor);
  EXPECT_EQ(v.billVersion, bill.version);
  EXPECT_EQ(v.paidMinor, bill.paidMinor);
}

// What every view of the world's order shows alike: the order's rows, the source's keys and
// the advances of 1000 and of 1500 with its meal refund of 300.
void expectTwoAdvanceView(ViewWorld& w, const OriginalBusinessOrderView& view) {
  const OriginalBusinessOrderViewFields& v = view.fields();
  const POSBusinessOrder order = w.orderRow();
  const POSBusinessBill bill = w.billRow();
  EXPECT_EQ(v.orderNo, QStringLiteral("O-1"));
  EXPECT_EQ(v.billNo, QStringLiteral("B-1"));
  EXPECT_EQ(v.shiftNo, QStringLiteral("S-1"));
  expectOrderAndBillRows(v, order, bill);
  EXPECT_EQ(v.refundedMinor, 300);
  EXPECT_EQ(v.sourceOperationKey, w.createKey());
  EXPECT_EQ(v.readyOperationKey, QStringLiteral("op-ready"));
  EXPECT_EQ(v.completeOperationKey, QStringLiteral("op-complete"));
  EXPECT_TRUE(v.mutationLines.isEmpty());
  EXPECT_FALSE(v.payment.has_value());
  EXPECT_TRUE(v.revision.has_value());
  EXPECT_TRUE(v.contentSha256.has_value());
  ASSERT_EQ(v.cashPrepayments.size(), 2);
  EXPECT_EQ(v.cashPrepayments.at(0).paymentNo, QString::fromStdString(FinalWorld::paymentNo(1)));
  EXPECT_EQ(v.cashPrepayments.at(0).amountMinor, 1000);
  EXPECT_EQ(v.cashPrepayments.at(0).refundedMealMinor, 0);
  EXPECT_EQ(v.cashPrepayments.at(1).amountMinor, 1500);
  EXPECT_EQ(v.cashPrepayments.at(1).shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(v.cashPrepayments.at(1).refundedMealMinor, 300);
  EXPECT_EQ(v.cashPrepayments.at(1).refundedTipMinor, 0);
  ASSERT_EQ(v.refunds.size(), 1);
  EXPECT_EQ(v.refunds.front().refundNo, QStringLiteral("R-1"));
  EXPECT_EQ(v.refunds.front().refundOperationKey, QStringLiteral("op-advance-refund-1"));
  EXPECT_EQ(v.refunds.front().mealAmountMinor, 300);
  EXPECT_TRUE(v.refunds.front().syncPending);
  EXPECT_TRUE(v.refunds.front().cashDeliveryAction.has_value());
  EXPECT_EQ(v.refundedTipMinor, 0);
  // Nothing was sent: every row behind the view is pending.
  EXPECT_TRUE(v.syncPending);
}

const std::vector<FinalAdvance> kTwoAdvances{{.amount = 1000}, {.amount = 1500, .refundMeal = 300}};

TEST(OriginalFinalOrderViews, AnAwaitingOrderIsShownFromItsCurrentSources) {
  ViewWorld w(finalMenus(3), kTwoAdvances);
  const std::size_t before = w.projections();
  const OriginalBusinessOrderView view = w.view();
  expectTwoAdvanceView(w, view);
  EXPECT_EQ(view.fields().status, QStringLiteral("open"));
  // The view's own quote asked the core once.
  EXPECT_EQ(w.projections(), before + 1);
}

TEST(OriginalFinalOrderViews, AnOrderWithoutRefundsShowsNone) {
  ViewWorld w(finalMenus(2), {{.amount = 1000, .tip = 100}});
  const OriginalBusinessOrderViewFields v = w.view().fields();
  EXPECT_TRUE(v.refunds.isEmpty());
  EXPECT_EQ(v.refundedTipMinor, 0);
  ASSERT_EQ(v.cashPrepayments.size(), 1);
  EXPECT_EQ(v.cashPrepayments.front().tipMinor, 100);
  EXPECT_EQ(v.cashPrepayments.front().refundedTipMinor, 0);
  EXPECT_TRUE(v.syncPending);
}

// Four refunds of the second advance, every later one planned against those before it: a view
// reaches each refund through the quote's history, its delivery's check and its plan, and asks
// the core to plan each once, whether it awaits its settlement or is settled. Nothing proven is
// kept past the view: a refund row changed between two views fails the second.
TEST(OriginalFinalOrderViews, AViewPlansEachRefundOnce) {
  ViewWorld many(finalMenus(3), {{.amount = 1000}, {.amount = 1500, .tip = 100}}, false);
  for (const qint64 meal : {100, 200, 0, 150}) {
    many.refund(FinalWorld::paymentNo(2), meal, meal == 0 ? 50 : 0);
  }
  many.complete();
  FiscalCoreDouble& core = *many.f.world().core;
  const auto plans = [&core] {
    return core.callsOf(FiscalCoreOp::planCashPrepaymentRefund).size();
  };
  const auto planned = [&](const TestFunction<void()>& view) {
    const std::size_t before = plans();
    view();
    return plans() - before;
  };
  EXPECT_EQ(planned([&] { EXPECT_EQ(many.view().fields().refunds.size(), 4); }), 4u);
  many.settle();
  EXPECT_EQ(planned([&] { EXPECT_EQ(many.view().fields().refunds.size(), 4); }), 4u);
  EXPECT_EQ(planned([&] { many.view(); }), 4u);
  many.f.world().sql(QStringLiteral(
      "UPDATE pos_business_refunds SET reason = 'Guest left' WHERE refund_no = 'R-3'"));
  EXPECT_EQ(many.viewOutcome(), viewState("Original advance refund, drawer or shift differs"));
}

// Each unfit source fails the view whole: through the product's awaiting reader as the read
// model calls it, or through the shared builder on sources read before the file changed.
TEST(OriginalFinalOrderViews, AnUnfitSourceFailsTheWholeView) {
  const QString differs = viewState("Actual final order reader or source differs");
  struct Case {
    const char* name;
    QString staffNo;
    std::size_t events;
    const char* deleted;  // a journal row removed after the sources were read
    QString outcome;
  };
  const std::vector<Case> cases{
      {"the reader's own order", kViewStaff, 2, nullptr, kViewOk},
      {"another employee reads", QStringLiteral("S002"), 2, nullptr, differs},
      {"only the ready event", kViewStaff, 1, nullptr, differs},
      {"a refund's row gone", kViewStaff, 2, "op-advance-refund-1",
       viewState("Actual returned cash original vanished")},
      {"an advance's row gone", kViewStaff, 2, "op-advance-1",
       viewState("Actual advance source vanished")},
  };
  for (const Case& c : cases) {
    ViewWorld w(finalMenus(3), kTwoAdvances);
    LocalBusinessRepository business = w.f.business();
    const FiscalOriginalOrderContent content = awaitBounded(
        business.orderMutations().readOriginalOrderContent(w.f.scope(), w.createKey()));
    std::vector<POSBusinessOperation> events =
        awaitBounded(business.businessRead().pagedFulfillmentEvents(w.f.scope(), w.createKey()));
    events.resize(c.events);
    const QString outcome = repositoryOutcome([&] {
      if (!c.deleted) {
        awaitBounded(business.readers().cashFinalAwaitingApplicationOrderView(
            business, w.f.scope(), c.staffNo, w.orderRow(), content.createOperation(), content,
            events, nullptr));
        return;
      }
      const OriginalCashFinalPrepaymentQuote quote = w.quote();
      const POSBusinessOrder order = w.orderRow();
      w.deleteRow(QString::fromLatin1(c.deleted));
      std::function<QCoro::Task<OriginalBusinessOrderView>(PosTransaction&)> body =
          [&](PosTransaction& transaction) {
            return business.cashFinalPrepaymentApplications().cashFinalPrepaymentOrderView(
                w.f.scope(), c.staffNo, order, quote, content, events, std::nullopt, nullptr,
                transaction);
          };
      awaitBounded(w.f.world().database->transaction(nullptr, std::move(body)));
    });
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(OriginalFinalOrderViews, AnAppliedSettlementIsShownFromItsVerification) {
  struct Case {
    const char* name;
    std::vector<FinalAdvance> advances;
    const char* type;
    qsizetype refunds;
  };
  const std::vector<Case> cases{
      {"a remainder after a refund", kTwoAdvances, "payment.cash", 1},
      {"a zero balance", {{.amount = 1000}, {.amount = 2000}}, "prepayment.apply", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewWorld w(finalMenus(3), c.advances);
    const POSBusinessOperation row = w.settle();
    EXPECT_EQ(row.operationType, QString::fromLatin1(c.type));
    const OriginalBusinessOrderView view = w.view();
    EXPECT_EQ(view.fields().status, QStringLiteral("paid"));
    EXPECT_EQ(view.fields().billVersion, w.billRow().version);
    EXPECT_EQ(view.fields().paidMinor, w.billRow().paidMinor);
    EXPECT_EQ(view.fields().refunds.size(), c.refunds);
    EXPECT_TRUE(view.fields().syncPending);
    // Shown again from the file, the same view.
    EXPECT_EQ(w.view().fields().billVersion, view.fields().billVersion);
  }
  ViewWorld w(finalMenus(3), kTwoAdvances);
  const POSBusinessOperation row = w.settle();
  expectTwoAdvanceView(w, w.view());
  // Accepted with its receipt and capture, the view stands on the current sync read, which
  // holds the capture to the exact request first; without the capture the plain verification
  // holds the accepted row to its receipt.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = 'ingested', "
                                 "final_receipt_json = '{}', network_request_json = '{\"a\":1}' "
                                 "WHERE operation_key = ?"),
                  {row.operationKey});
  EXPECT_EQ(w.viewOutcome(), viewState("Exact captured final network request required"));
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = NULL "
                                 "WHERE operation_key = ?"),
                  {row.operationKey});
  EXPECT_EQ(w.viewOutcome(), viewState("Final37 captured request missing"));
}

// A zero balance, and a remainder paid in cash whose invoice the service ingested, with order,
// advance, fulfilment and settlement accepted: the remainder's view stands on the current sync
// read, and nothing behind either view is pending; the receipt of another settlement fails the
// view.
TEST(OriginalFinalOrderViews, AnAcceptedSettlementHasNothingPending) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    SyncWorld world(menus, true);
    const OriginalCashFinalPrepaymentSyncCommand command = world.build();
    world.f.capture(world.key(), command.canonicalJson());
    const bool cash = world.application->payment().has_value();
    EXPECT_EQ(cash, menus == 3);
    if (cash) ingestFinalInvoice(world);
    const auto store = [&](const TestFunction<void(Json&)>& change) {
      world.f.storeReceipt(world.key(),
                           OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
                               finalReceiptAnswer(world, command, change))
                               .canonicalJson(),
                           QStringLiteral("ingested"));
    };
    store({});
    const POSBusinessOperation row = world.f.row(world.key());
    EXPECT_EQ(row.operationType, QLatin1String(cash ? "payment.cash" : "prepayment.apply"));
    EXPECT_TRUE(row.networkRequestJson.has_value());
    const OriginalBusinessOrderView view = readModelView(world.f);
    const POSBusinessBill bill =
        world.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE order_no = 'O-1'")).front();
    EXPECT_EQ(view.fields().status, QStringLiteral("paid"));
    EXPECT_EQ(view.fields().paidMinor, bill.paidMinor);
    EXPECT_EQ(view.fields().billVersion, bill.version);
    EXPECT_EQ(view.fields().completeOperationKey, QStringLiteral("op-complete"));
    EXPECT_FALSE(view.fields().payment.has_value());
    EXPECT_TRUE(view.fields().refunds.isEmpty());
    ASSERT_EQ(view.fields().cashPrepayments.size(), 1);
    EXPECT_FALSE(view.fields().syncPending);
    store([](Json& answer) { answer["order_id"] = 802; });
    EXPECT_EQ(repositoryOutcome([&] { readModelView(world.f); }),
              viewState("Final37 receipt identifies another original application"));
  }
}

// What the page shows of a prepaid order at its final settlement, against the file's rows: the
// order and bill rows, the source's keys, its one advance of EUR 10.00 and nothing sent yet.
void expectFinalPageView(BusinessJournalFixture& f, const OriginalBusinessOrderViewFields& v,
                         const QString& source, int n) {
  const QString orderNo = QStringLiteral("O-%1").arg(n);
  SCOPED_TRACE(orderNo.toStdString());
  const POSBusinessOrder order =
      f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = ?"), {orderNo}).front();
  const POSBusinessBill bill =
      f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE order_no = ?"), {orderNo}).front();
  LocalBusinessRepository business = f.business();
  const FiscalOriginalOrderContent content =
      awaitBounded(business.orderMutations().readOriginalOrderContent(f.scope(), source));
  EXPECT_EQ(v.orderNo, orderNo);
  EXPECT_EQ(v.billNo, bill.billNo);
  EXPECT_EQ(v.shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(v.sourceOperationKey, source);
  expectOrderAndBillRows(v, order, bill);
  EXPECT_EQ(v.refundedMinor, 0);
  EXPECT_EQ(v.readyOperationKey, QStringLiteral("op-ready-%1").arg(n));
  EXPECT_EQ(v.completeOperationKey, QStringLiteral("op-complete-%1").arg(n));
  EXPECT_EQ(v.headOperationKey, content.headOperationKey());
  EXPECT_EQ(v.contentSha256, content.state().contentDigest());
  EXPECT_TRUE(v.revision.has_value());
  EXPECT_FALSE(v.payment.has_value());
  EXPECT_FALSE(v.cashOperationKey.has_value());
  EXPECT_TRUE(v.mutationLines.isEmpty());
  EXPECT_TRUE(v.refunds.isEmpty());
  EXPECT_EQ(v.refundedTipMinor, 0);
  ASSERT_EQ(v.cashPrepayments.size(), 1);
  const OriginalBusinessCashPrepaymentView& advance = v.cashPrepayments.front();
  EXPECT_EQ(advance.paymentNo, QStringLiteral("01JAQZ0000000000000000PAY%1").arg(n));
  EXPECT_EQ(advance.shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(advance.occurredAtMillis,
            f.row(QStringLiteral("op-advance-%1").arg(n)).occurredAtMillis);
  EXPECT_EQ(advance.amountMinor, 1000);
  EXPECT_EQ(advance.tipMinor, 0);
  EXPECT_EQ(advance.refundedMealMinor, 0);
  EXPECT_EQ(advance.refundedTipMinor, 0);
  EXPECT_TRUE(v.syncPending);
}

// One page of the workspace read with the product's readers alone: an order rounded at its
// final settlement, one settled, one picked up and awaiting its settlement, and a plain one.
TEST(OriginalFinalOrderViews, ASnapshotPageShowsPlainAwaitingSettledAndRoundedOrders) {
  FinalIntentWorld w(0, true, BusinessJournalFixture::roundingProtocols());
  // The page shows the employee's shift from its journalled opening.
  w.f.openShiftOperation();
  FiscalClockDouble& clock = w.f.world().core->clock();
  clock.advance(60000);
  const auto now = [&clock](JournalAppend& event) {
    event.occurredAtMillis = clock.wallNow().microsecondsSinceEpoch() / 1000;
  };
  const auto order = [&](int n) {
    JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
    shape.items = Json::array({ordersLine("L1", 5, 1)});
    return w.f.createOrder(shape);
  };
  // Paid in advance, readied and picked up: the order's source key.
  const auto pickedUp = [&](int n) {
    const MutationOrder created = order(n);
    JournalAdvance advance;
    advance.paymentNo = "01JAQZ0000000000000000PAY" + std::to_string(n);
    advance.fiscalKey = "01JAQZ0000000000000000ADV" + std::to_string(n);
    advance.key = "op-advance-" + std::to_string(n);
    w.f.collectCashPrepayment(created, advance);
    const std::string ready = "op-ready-" + std::to_string(n);
    clock.advance(1000);
    w.f.ready(created, ready, now);
    clock.advance(1000);
    w.f.pickup(created, "op-complete-" + std::to_string(n), ready, now);
    clock.advance(60000);
    return QString::fromStdString(created.createKey);
  };
  const QString roundedSource = pickedUp(1);
  const QString settledSource = pickedUp(2);
  LocalBusinessRepository business = w.f.business();
  const QString key = QStringLiteral("01JAQZ0000000000000000QPS1");
  w.prepareWith(business,
                awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
                    w.f.scope(), QStringLiteral("S-1"), settledSource)),
                key);
  clock.advance(1000);
  awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      w.f.scope(), w.online, key));
  w.f.orders.adopt(w.f.row(key));
  const QString awaitingSource = pickedUp(3);
  const QString plainSource = QString::fromStdString(order(4).createKey);
  // The rounding's credit note comes last in the fiscal chain, after every other record.
  RoundingApplicationShape last;
  last.afterCompletionMillis = clock.wallNow().microsecondsSinceEpoch() / 1000 -
                               w.f.row(QStringLiteral("op-complete-1")).occurredAtMillis + 1500;
  applyTestRounding(w.f, roundedSource, QStringLiteral("op-complete-1"), last);

  std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
  LocalBusinessRepository reading = w.f.business(readers);
  const OriginalBusinessSnapshot snapshot =
      awaitBounded(reading.businessRead().readOriginalBusinessSnapshot(w.f.scope(), false));
  std::map<QString, OriginalBusinessOrderViewFields> shown;
  for (const OriginalBusinessOrderView& view : snapshot.views())
    shown.emplace(view.orderNo(), view.fields());
  ASSERT_EQ(shown.size(), 4u);
  const OriginalBusinessOrderViewFields& rounded = shown.at(QStringLiteral("O-1"));
  const OriginalBusinessOrderViewFields& settled = shown.at(QStringLiteral("O-2"));
  const OriginalBusinessOrderViewFields& awaiting = shown.at(QStringLiteral("O-3"));
  const OriginalBusinessOrderViewFields& plain = shown.at(QStringLiteral("O-4"));
  expectFinalPageView(w.f, rounded, roundedSource, 1);
  expectFinalPageView(w.f, settled, settledSource, 2);
  expectFinalPageView(w.f, awaiting, awaitingSource, 3);
  EXPECT_EQ(rounded.status, QStringLiteral("paid"));
  EXPECT_EQ(settled.status, QStringLiteral("paid"));
  EXPECT_EQ(awaiting.status, QStringLiteral("open"));
  // Both applications took the bill one version on; the awaiting bill is as its advance left it.
  EXPECT_EQ(rounded.billVersion, awaiting.billVersion + 1);
  EXPECT_EQ(settled.billVersion, awaiting.billVersion + 1);

  EXPECT_EQ(plain.orderNo, QStringLiteral("O-4"));
  EXPECT_EQ(plain.sourceOperationKey, plainSource);
  EXPECT_EQ(plain.status, QStringLiteral("open"));
  EXPECT_EQ(plain.totalMinor, 1000);
  EXPECT_EQ(plain.paidMinor, 0);
  EXPECT_FALSE(plain.readyOperationKey.has_value());
  EXPECT_FALSE(plain.completeOperationKey.has_value());
  EXPECT_TRUE(plain.cashPrepayments.isEmpty());
  EXPECT_TRUE(plain.refunds.isEmpty());
  EXPECT_TRUE(plain.syncPending);
}

// Without an applied rounding the rounding view stops at the verification of the row it is
// given, before any view is built: the row is read again first, then its facts must be a
// rounding's.
TEST(OriginalFinalOrderViews, TheRoundingViewBeginsWithTheRoundingsVerification) {
  ViewWorld w(finalMenus(1), {{.amount = 1000}});
  const POSBusinessOperation settled = w.settle();
  POSBusinessOperation moved = settled;
  moved.requestFingerprint = QString(64, QLatin1Char('0'));
  struct Case {
    const char* name;
    POSBusinessOperation row;
    QString outcome;
  };
  const std::vector<Case> cases{
      {"a zero settlement's row", settled,
       viewState("Exact original tax-only application required")},
      {"a row that is not the stored one", moved,
       viewState("Actual final application original changed")},
  };
  LocalBusinessRepository business = w.f.business();
  const POSBusinessOrder order = w.orderRow();
  const POSBusinessOperation source = w.f.row(w.createKey());
  for (const Case& c : cases) {
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(business.readers().roundingAppliedOrderView(
                    business, w.f.scope(), kViewStaff, order, source, c.row, nullptr));
              }),
              c.outcome)
        << c.name;
  }
}

}  // namespace
}  // namespace pos::test
