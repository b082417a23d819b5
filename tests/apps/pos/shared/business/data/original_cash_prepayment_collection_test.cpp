// Cash advances collected on an open original order over a real file with the fiscal core double:
// the open balance and the order's verified content decide, the bill takes the advance by
// compare-and-set, a replay answers from the stored advance, the journal facts name the earlier
// advances, and an advance killed with SIGKILL is whole or absent after restart.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <set>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The expected outcome of an accepted advance. The tables also branch on it: a case that expects
// anything else must leave the stored rows exactly as they were.
const QString kCollectAdvanceOk = QStringLiteral("ok");
// Expected when the amount exceeds what is left, when the bill is refunded, no longer open or at
// another total, and when the caller's bill or order version is out of date.
const QString kCollectAdvanceBalance =
    QStringLiteral("PosStateError: Unmodified own payable and available advance balance required");
// Expected when the versions agree but the verified content does not: a foreign digest, or an
// order row at a revision its content lacks.
const QString kCollectAdvanceContent =
    QStringLiteral("PosStateError: Advance no longer matches its verified original order");
// The lower limit is inclusive for the order's creation: a trusted time equal to it is accepted,
// one millisecond earlier is refused.
const QString kCollectAdvanceEarly =
    QStringLiteral("PosStateError: Actual advance precedes its original source or payments");

// One advance's arguments; the numbered identities of advance `n`, by default exact cash.
struct CollectAdvanceCall {
  // Goes into the payment number, the fiscal key and the operation key alike. It starts at 2
  // because the tests give number 1 to the earlier advance, and a shared key would turn a new
  // advance into a replay.
  int n = 2;
  qint64 amount = 2000;
  qint64 tip = 0;
  // The default keeps the cash exact, so a case that changes only the amount or the tip still adds
  // up with no change given. With 500 and a tip of 1, it tenders 501.
  std::optional<qint64> tendered;  // none: amount + tip
  qint64 change = 0;
  // Left empty, it is read just before the act and so follows whatever a case did to the bill. A
  // fixed number stands for the bill as the cashier last saw it.
  std::optional<qint64> billVersion;  // none: the bill row's
  std::optional<qint64> version;      // none: the content's revision
  std::optional<QString> digest;      // none: the content's
  std::optional<QString> key;         // none: "op-advance-<n>"
  std::optional<FiscalCashInvoiceRecipient> recipient;
  // Cases that pin the trusted time to the millisecond turn this off, or the extra second would
  // move the clock off the instant under test.
  bool tick = true;  // the clock moves a second first
};

QString collectAdvanceNumber(const char* stem, int n) {
  return QString::fromLatin1(stem) + QString::number(n);
}

// An order of four paellas (EUR 50.00) on an open shift; the grant registers the issuer's address
// and, with `tipPolicy`, signs cash tips.
struct CollectAdvanceWorld {
  BusinessJournalFixture f;
  MutationOrder order;

  // Leaves the bill at 5000 and both the order and the bill at version 1. The shift is opened
  // before the order, and every test builds a world of its own, so the edits one case makes in the
  // database do not reach the next.
  explicit CollectAdvanceWorld(bool tipPolicy = true)
      : f([tipPolicy](FiscalTestGrant& grant) {
          grant.issuerAddressSnapshot = advanceIssuerAddress();
          if (tipPolicy) {
            grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
          } else {
            // Cleared explicitly, so that the case without a tip policy does not depend on what
            // the fixture's grant carries by default.
            grant.cashTipPolicy.reset();
          }
        }) {
    f.openShift();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 3, 4)});
    order = f.createOrder(shape);
  }

  QString createKey() const { return QString::fromStdString(order.createKey); }
  // An earlier advance through the fixture, which collects through the act.
  POSBusinessPayment earlier(int n, qint64 amount) {
    JournalAdvance advance;
    advance.paymentNo = collectAdvanceNumber("01JAQZ0000000000000000PAY", n).toStdString();
    advance.fiscalKey = collectAdvanceNumber("01JAQZ0000000000000000ADV", n).toStdString();
    advance.key = collectAdvanceNumber("op-advance-", n).toStdString();
    advance.amountMinor = amount;
    return f.collectCashPrepayment(order, advance);
  }
  // Fills in what the call leaves open from the stored order and bill, moves the clock, then runs
  // the act. With `through`, another repository performs the act while the reads here still use
  // the world's own; `transaction` is handed to the act alone.
  POSBusinessPayment collect(const CollectAdvanceCall& call = {},
                             LocalBusinessRepository* through = nullptr,
                             PosTransaction* transaction = nullptr) {
    LocalBusinessRepository frame = f.business();
    qint64 version = call.version.value_or(0);
    QString digest = call.digest.value_or(QString());
    // The content is read if either value is missing, and a value the call does give still wins.
    // Giving both skips this read, which matters to a test that counts core calls.
    if (!call.version || !call.digest) {
      const FiscalOriginalOrderContent content =
          awaitTask(frame.orderMutations().readOriginalOrderContent(f.scope(), createKey()));
      version = call.version.value_or(content.state().values().at("revision").get<qint64>());
      digest = call.digest.value_or(content.state().contentDigest());
    }
    const qint64 billVersion = call.billVersion.value_or(bill().version);
    // This also runs for a repeated call, so a replay arrives a second later than the advance it
    // has to find.
    if (call.tick) f.world().core->clock().advance(1000);
    LocalBusinessRepository& acting = through ? *through : frame;
    // The bill version comes before the order version, and tendered before tip. These neighbours
    // are all plain integers, so the compiler would accept them swapped.
    return awaitTask(acting.cashPrepayments().collectCashPrepayment(
        f.scope(), call.amount, QStringLiteral("B-1"), call.change, billVersion, version,
        collectAdvanceNumber("01JAQZ0000000000000000ADV", call.n), call.recipient,
        call.key.value_or(collectAdvanceNumber("op-advance-", call.n)), QStringLiteral("O-1"),
        collectAdvanceNumber("01JAQZ0000000000000000PAY", call.n), QStringLiteral("S-1"), digest,
        createKey(), call.tendered.value_or(call.amount + call.tip), call.tip, transaction));
  }
  QString outcome(const CollectAdvanceCall& call = {}) {
    return repositoryOutcome([&] { collect(call); });
  }
  POSBusinessBill bill() {
    return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  }
  // The order row as one text, every column.
  QString orderRow() {
    // In SQL, joining a null with || makes the whole text null, so this comparison relies on every
    // listed column holding a value.
    return f.world().text(QStringLiteral(
        "SELECT scope_key || staff_no || status || version || order_type || "
        "rule_snapshot_reference || fiscal_draft_json || currency || total_minor || tax_minor || "
        "created_at_millis FROM pos_business_orders WHERE order_no = 'O-1'"));
  }
  // The advance's payment and drawer amounts and the bill, "-" while missing.
  QString money(int n = 2) {
    // The drawer event carries the payment's number, so one bound value finds both. In "1000/200
    // 1200 open/3/4000" the drawer takes amount and tip, 1000 + 200, while the bill's paid sum
    // grows by the amount alone, from 3000 to 4000. The bill is read without a filter, which
    // relies on the world having one bill.
    return f.world().text(
        QStringLiteral(
            "SELECT coalesce((SELECT amount_minor || '/' || tip_minor FROM pos_business_payments "
            "WHERE payment_no = ?1), '-') || ' ' || coalesce((SELECT amount_minor FROM "
            "pos_business_cash_events WHERE event_no = ?1), '-') || ' ' || (SELECT status || '/' "
            "|| version || '/' || paid_minor FROM pos_business_bills)"),
        {collectAdvanceNumber("01JAQZ0000000000000000PAY", n)});
  }
};

TEST(OriginalCashPrepaymentCollection, TheOpenBalanceTakesTheAdvanceAndNoMore) {
  struct Case {
    const char* name;
    TestFunction<void(CollectAdvanceCall&)> call;
    // Runs after the first advance and before the rows are recorded, so the case's own edit does
    // not count as something the refused act wrote.
    TestFunction<void(CollectAdvanceWorld&)> before;
    QString expected;
    QString money;  // after: payment, drawer, bill
  };
  // Total 5000, 3000 paid by the first advance at bill version 2.
  const std::vector<Case> cases = {
      {"the 2000 left", {}, {}, kCollectAdvanceOk, QStringLiteral("2000/0 2000 open/3/5000")},
      {"a cent more",
       [](CollectAdvanceCall& c) { c.amount = 2001; },
       {},
       kCollectAdvanceBalance,
       QStringLiteral("- - open/2/3000")},
      {"1000 with a tip of 200, 1500 tendered, 300 back",
       [](CollectAdvanceCall& c) {
         // 1000 + 200 makes 1200 due; 1500 tendered less 1200 gives the 300 back. The tip does not
         // use up the open balance.
         c.amount = 1000;
         c.tip = 200;
         c.tendered = 1500;
         c.change = 300;
       },
       {},
       kCollectAdvanceOk,
       QStringLiteral("1000/200 1200 open/3/4000")},
      {"a bill with a refund",
       {},
       [](CollectAdvanceWorld& w) {
         // A single refunded cent is enough for a refusal, although 2000 would still fit under the
         // total.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 1"));
       },
       kCollectAdvanceBalance,
       QStringLiteral("- - open/2/3000")},
      {"a bill no longer open",
       {},
       [](CollectAdvanceWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET status = 'paid'"));
       },
       kCollectAdvanceBalance,
       QStringLiteral("- - paid/2/3000")},
      {"another bill total",
       {},
       [](CollectAdvanceWorld& w) {
         // A total of 6000 would leave 3000 open, more than the 2000 asked for. The refusal shows
         // that room on the bill is not enough: its total must also still be the order's own.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET total_minor = 6000"));
       },
       kCollectAdvanceBalance,
       QStringLiteral("- - open/2/3000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectAdvanceWorld w;
    w.earlier(1, 3000);
    if (c.before) c.before(w);
    CollectAdvanceCall call;
    if (c.call) c.call(call);
    const QString order = w.orderRow();
    const QString rows = w.f.world().rows();
    EXPECT_EQ(w.outcome(call), c.expected);
    EXPECT_EQ(w.money(), c.money);
    EXPECT_EQ(w.orderRow(), order);
    // An accepted advance adds rows, so the full comparison applies to refusals; the order row
    // must stay the same in both.
    if (c.expected != kCollectAdvanceOk) {
      EXPECT_EQ(w.f.world().rows(), rows);
    }
  }
}

// Each case asks for 500, which fits the 4000 or 5000 still open, so a refusal comes from the one
// thing the case changes and not from the balance.
TEST(OriginalCashPrepaymentCollection, TheOrderAsTheCashierSawItDecides) {
  struct Case {
    const char* name;
    bool tipPolicy = true;
    bool earlier = true;
    TestFunction<void(CollectAdvanceWorld&, CollectAdvanceCall&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the bill version the first advance raised, the same order version", true, true,
       [](CollectAdvanceWorld&, CollectAdvanceCall& c) {
         // An advance raises the bill's version and leaves the order's alone: after the first one
         // they stand at 2 and 1.
         c.billVersion = 2;
         c.version = 1;
       },
       kCollectAdvanceOk},
      {"the bill version before the first advance", true, true,
       [](CollectAdvanceWorld&, CollectAdvanceCall& c) { c.billVersion = 1; },
       kCollectAdvanceBalance},
      {"another order version", true, true,
       [](CollectAdvanceWorld&, CollectAdvanceCall& c) { c.version = 2; }, kCollectAdvanceBalance},
      {"another content digest", true, true,
       [](CollectAdvanceWorld&, CollectAdvanceCall& c) { c.digest = QString(64, u'a'); },
       kCollectAdvanceContent},
      {"an order row at a revision the content does not have", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall& c) {
         // Row and caller now agree on version 2, so the plain version check passes and the
         // content, still at revision 1, has to refuse. When the caller alone says 2, the balance
         // message comes instead.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET version = 2"));
         c.version = 2;
       },
       kCollectAdvanceContent},
      {"a picked-up order", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall&) {
         // The pickup names the operation key of the ready step, so the order has to be readied
         // first under that same key.
         w.f.ready(w.order, "op-ready-O-1");
         w.f.pickup(w.order, "op-pickup-O-1", "op-ready-O-1");
       },
       QStringLiteral(
           "PosStateError: Completed consumption must use its final collection workflow")},
      {"a ready order", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall&) { w.f.ready(w.order, "op-ready-O-1"); },
       kCollectAdvanceOk},
      {"a bill paid a cent short of its advances", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall&) {
         // The stored first advance is 1000 and the bill now says 999. The act compares the two
         // sums before it takes more money, even though 500 would fit either way.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 999"));
       },
       QStringLiteral("PosStateError: Original advance receipts and bill allocation differ")},
      {"a trusted time a millisecond before the order's creation", true, false,
       [](CollectAdvanceWorld& w, CollectAdvanceCall& c) {
         c.tick = false;
         w.f.trustAt(w.order.create.occurredAtMillis - 1);
       },
       kCollectAdvanceEarly},
      {"a trusted time at the order's creation", true, false,
       [](CollectAdvanceWorld& w, CollectAdvanceCall& c) {
         c.tick = false;
         w.f.trustAt(w.order.create.occurredAtMillis);
       },
       kCollectAdvanceOk},
      {"a trusted time a millisecond before the first advance", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall& c) {
         c.tick = false;
         // With an earlier advance the limit is that advance's own journal time, read back from
         // its row, and not just the order's creation.
         w.f.trustAt(w.f.row(QStringLiteral("op-advance-1")).occurredAtMillis - 1);
       },
       kCollectAdvanceEarly},
      {"a tip without the grant's tip policy", false, true,
       [](CollectAdvanceWorld&, CollectAdvanceCall& c) { c.tip = 1; },
       QStringLiteral("PosStateError: Original signed authorization does not enable cash tips")},
      {"no tip without the grant's tip policy", false, true, {}, kCollectAdvanceOk},
      {"a closed shift", true, true,
       [](CollectAdvanceWorld& w, CollectAdvanceCall&) { w.f.closeShift(); },
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectAdvanceWorld w(c.tipPolicy);
    if (c.earlier) w.earlier(1, 1000);
    CollectAdvanceCall call;
    call.amount = 500;
    if (c.change) c.change(w, call);
    const QString order = w.orderRow();
    const QString rows = w.f.world().rows();
    EXPECT_EQ(w.outcome(call), c.expected);
    EXPECT_EQ(w.orderRow(), order);
    if (c.expected != kCollectAdvanceOk) {
      EXPECT_EQ(w.f.world().rows(), rows);
      // A refusal must not use up an invoice either, so the fiscal records are searched for the
      // key this advance would have taken.
      EXPECT_EQ(w.f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = "
                                                           "'01JAQZ0000000000000000ADV2'"))
                    .size(),
                0u);
    } else {
      // With the first advance of 1000 the bill goes to version 3 and 1500 paid; without it, to
      // version 2 and 500.
      EXPECT_EQ(w.money(), QStringLiteral("500/0 500 open/") + QString::number(c.earlier ? 3 : 2) +
                               u'/' + QString::number(c.earlier ? 1500 : 500));
    }
  }
}

TEST(OriginalCashPrepaymentCollection, AReplayAnswersFromTheStoredAdvance) {
  CollectAdvanceWorld w;
  w.earlier(1, 1000);
  // Every argument given, so that no read of the test's own reaches the core.
  CollectAdvanceCall call;
  // Must stay at 2, the version before this advance. The first collection raises the bill to 3,
  // and reading it again would make the repeat a different request under the same key.
  call.billVersion = 2;
  call.version = 1;
  call.digest = w.order.digest;
  const POSBusinessPayment payment = w.collect(call);
  FiscalCoreDouble& core = *w.f.world().core;
  const QString rows = w.f.world().rows();
  const size_t records = core.callsOf(FiscalCoreOp::prepareRecord).size();

  // Counting starts after the real collection, so the difference holds the replay's calls alone.
  // The verification further down is measured the same way and must cost exactly as many, which
  // shows the replay prepares nothing new.
  const size_t start = core.calls().size();
  EXPECT_EQ(w.collect(call), payment);
  const size_t replayed = core.calls().size() - start;
  EXPECT_EQ(w.f.world().rows(), rows);
  EXPECT_EQ(core.callsOf(FiscalCoreOp::prepareRecord).size(), records);
  // The replay makes only the calls of the stored advance's own proof.
  LocalBusinessRepository frame = w.f.business();
  const size_t proving = core.calls().size();
  EXPECT_EQ(awaitTask(frame.cashPrepayments().verifyOriginalCashPrepayment(
                w.f.scope(), w.f.row(QStringLiteral("op-advance-2")), nullptr)),
            payment);
  EXPECT_EQ(core.calls().size() - proving, replayed);

  // The same operation key with 1999 in place of 2000 is refused. It is neither answered with the
  // stored payment nor collected a second time.
  CollectAdvanceCall other = call;
  other.amount = 1999;
  EXPECT_EQ(w.outcome(other),
            QStringLiteral(
                "PosStateError: Original local command belongs to different facts or employee"));
  EXPECT_EQ(w.f.world().rows(), rows);
}

// Reads the content and collects on the one transaction it is given, so both see the same
// uncommitted state. The repository is a local of the coroutine and so outlives both awaited
// tasks.
QCoro::Task<void> collectAdvanceInside(CollectAdvanceWorld* w, PosTransaction transaction) {
  LocalBusinessRepository frame = w->f.business();
  auto contenting =
      frame.orderMutations().readOriginalOrderContent(w->f.scope(), w->createKey(), &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  // No advance came before, so the bill and the order are both expected at version 1, and 2000 is
  // tendered for 2000 without tip or change.
  auto collecting = frame.cashPrepayments().collectCashPrepayment(
      w->f.scope(), 2000, QStringLiteral("B-1"), 0, 1, 1,
      QStringLiteral("01JAQZ0000000000000000ADV2"), std::nullopt, QStringLiteral("op-advance-2"),
      QStringLiteral("O-1"), QStringLiteral("01JAQZ0000000000000000PAY2"), QStringLiteral("S-1"),
      content.state().contentDigest(), w->createKey(), 2000, 0, &transaction);
  co_await collecting;
}

// The bill changes through the act's own handle while the invoice is prepared.
TEST(OriginalCashPrepaymentCollection, ABillChangedWhileTheInvoiceIsPreparedIsRefused) {
  CollectAdvanceWorld w;
  // Moved by hand, because this path does not go through the world's own collect, which otherwise
  // does it.
  w.f.world().core->clock().advance(1000);
  EXPECT_EQ(
      billChangedUnderAct(
          w.f.world(), FiscalCoreOp::prepareCashPrepaymentInvoice, "paid_minor = paid_minor + 1",
          [&w](PosTransaction& transaction) { return collectAdvanceInside(&w, transaction); }),
      QStringLiteral("PosStateError: Advance bill changed concurrently"));
  // Paid is 0 and not 1: the change slipped in through the act's transaction is rolled back
  // together with the advance.
  EXPECT_EQ(w.money(), QStringLiteral("- - open/1/0"));
  EXPECT_TRUE(w.f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE 1")).empty());
}

// Three advances of 1000, 500 and 300 take the bill from version 1 to 4 and to 1800 paid. The
// third has 350 due, so 400 tendered gives 50 back.
TEST(OriginalCashPrepaymentCollection, TheStoredAdvanceNamesTheEarlierOnesAndVerifies) {
  CollectAdvanceWorld w;
  w.earlier(1, 1000);
  CollectAdvanceCall second;
  second.amount = 500;
  second.recipient = advanceRecipient();
  w.collect(second);
  CollectAdvanceCall third;
  third.n = 3;
  third.amount = 300;
  third.tip = 50;
  third.tendered = 400;
  third.change = 50;
  const POSBusinessPayment payment = w.collect(third);
  EXPECT_EQ(w.money(3), QStringLiteral("300/50 350 open/4/1800"));

  const POSBusinessOperation row = w.f.row(QStringLiteral("op-advance-3"));
  const Json facts = readFiscalJson(row.payloadJson).at("facts");
  std::set<std::string> keys;
  for (const auto& entry : facts.items()) keys.insert(entry.key());
  // The whole key set is compared, so a fact added to or dropped from the journal fails here and
  // not only a wrong value.
  EXPECT_EQ(keys,
            (std::set<std::string>{"amount_minor", "bill_no", "change_minor", "collection_kind",
                                   "currency", "expected_bill_version", "expected_version",
                                   "fiscal_operation_key", "order_no", "payment_no", "prepayment",
                                   "shift_no", "source", "source_content_sha256",
                                   "source_order_operation_key", "tendered_minor", "tip_minor"}));
  // The version the act found, 3 after two advances, and not the 4 it left behind.
  EXPECT_EQ(facts.at("expected_bill_version"), 3);
  EXPECT_EQ(facts.at("expected_version"), 1);
  EXPECT_EQ(facts.at("collection_kind"), "advance_payment");
  const Json& prepayment = facts.at("prepayment");
  EXPECT_EQ(prepayment.size(), 5u);
  EXPECT_EQ(prepayment.at("version"), 1);
  EXPECT_EQ(prepayment.at("source_order_operation_key"), "op-create-O-1");
  EXPECT_EQ(prepayment.at("source_content_sha256"), facts.at("source_content_sha256"));
  // Array comparison depends on order: the earlier advances come oldest first, and the advance
  // does not list itself.
  EXPECT_EQ(prepayment.at("prior_fiscal_operation_keys"),
            Json::array({"01JAQZ0000000000000000ADV1", "01JAQZ0000000000000000ADV2"}));
  // The fingerprint is computed again from the stored facts, so the journal row alone must be
  // enough to rebuild the request it was made from.
  EXPECT_EQ(row.requestFingerprint,
            LocalBusinessFrame::fingerprint(w.f.scope(), QStringLiteral("payment.cash"),
                                            OriginalCashPrepayments::cashPrepaymentRequest(facts)));
  // The second advance was invoiced to its recipient.
  const Json invoice =
      readFiscalJson(awaitTask(w.f.fiscal().records().verifyOriginal(
                                   w.f.scope(), QStringLiteral("01JAQZ0000000000000000ADV2")))
                         .snapshotJson)
          .at("document");
  EXPECT_EQ(invoice.at("provider_invoice_type_snapshot"), "F1");

  LocalBusinessRepository frame = w.f.business();
  EXPECT_EQ(
      awaitTask(frame.cashPrepayments().verifyOriginalCashPrepayment(w.f.scope(), row, nullptr)),
      payment);
  // The general cash verification starts from the operation key, the one above from the journal
  // row. Both must rebuild the same payment that the collection returned.
  EXPECT_EQ(awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(
                w.f.scope(), QStringLiteral("op-advance-3"))),
            payment);
  EXPECT_EQ(payment.amountMinor, 300);
  EXPECT_EQ(payment.tipMinor, 50);
  EXPECT_EQ(payment.tenderedMinor, 400);
  EXPECT_EQ(payment.changeMinor, 50);
  EXPECT_EQ(payment.staffNo, QStringLiteral("S001"));
  EXPECT_EQ(payment.occurredAtMillis, row.occurredAtMillis);
}

// The order is built, and its content and bill are read, with the core double; only the act runs
// on the desktop channel. The refusal therefore belongs to the collection itself and not to the
// setup.
TEST(OriginalCashPrepaymentCollection, ThisBuildStopsAtItsFirstCoreCallAndWritesNothing) {
  CollectAdvanceWorld w;
  DesktopFiscalChannel desktop;
  auto repository = w.f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString rows = w.f.world().rows();
  EXPECT_EQ(repositoryOutcome([&] { w.collect({}, &business); }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The act is refused before anything is sent over the channel.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.world().rows(), rows);
}

// ---- An advance killed with SIGKILL ----

const char* const kCollectAdvanceKillPoint = "QUORVANE_ADVANCE_COLLECT_KILL_POINT";

// The child: the advance stopped where the parent says, while the core holds the advance
// invoice's preparation inside the commit or right after the commit.
TEST(OriginalCashPrepaymentCollectionKill, DISABLED_ChildCollectsUntilKilled) {
  // The DISABLED_ prefix keeps this out of ordinary runs, and the parent starts it by its full
  // name. Without a known kill point in the environment it fails at once instead of collecting.
  const QByteArray point = qgetenv(kCollectAdvanceKillPoint);
  ASSERT_TRUE(point == "preparing" || point == "committed");
  CollectAdvanceWorld w;
  // The path of the real database file is passed on at the kill point, so that the parent can open
  // the same file afterwards.
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  FiscalCoreDouble* core = w.f.world().core.get();
  if (point == "preparing") {
    // The held call keeps the collection from finishing, so the code after it cannot notice the
    // kill point. The timer does that instead, checking every 5 ms while the collection waits.
    core->script(FiscalCoreOp::prepareCashPrepaymentInvoice, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [core, file] {
      if (core->held(FiscalCoreOp::prepareCashPrepaymentInvoice) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  CollectAdvanceCall call;
  call.billVersion = 1;
  w.collect(call);
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the advance passed its kill point";
}

TEST(OriginalCashPrepaymentCollectionKill, AKilledAdvanceIsWholeOrAbsentAndCollectsOnceAfter) {
  for (const char* point : {"preparing", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashPrepaymentCollectionKill.DISABLED_ChildCollectsUntilKilled"),
        folder.path(),
        {{QString::fromLatin1(kCollectAdvanceKillPoint), QString::fromLatin1(point)}});
    // An empty path means the child did not get as far as its kill point, and there is nothing to
    // examine.
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    CollectAdvanceWorld w;
    // The world first builds its own order, then switches to the child's file. Its keys still fit
    // because both build the order with the same fixed identities.
    w.f.world().adopt(killed.file);
    w.f.world().core->clock().advance(60000);  // past the floor the child's acts left
    // Record, payment, drawer, journal row and bill allocation: all or none.
    const auto state = [&w] {
      // One digit for each part, so "11111" is a whole advance and "00000" none. Something like
      // "10000" would be an invoice without its payment. The last digit needs both the raised
      // version and the 2000 paid.
      return w.f.world().text(QStringLiteral(
          "SELECT (SELECT count(*) FROM pos_fiscal_records) || (SELECT count(*) FROM "
          "pos_business_payments) || (SELECT count(*) FROM pos_business_cash_events) || (SELECT "
          "count(*) FROM pos_business_operations WHERE operation_type = 'payment.cash') || "
          "(SELECT count(*) FROM pos_business_bills WHERE version = 2 AND paid_minor = 2000)"));
    };
    const bool committed = QByteArray(point) == "committed";
    EXPECT_EQ(state(), committed ? QStringLiteral("11111") : QStringLiteral("00000"));
    const auto sequences = w.f.world().select(QStringLiteral(
        "SELECT operation_sequence, operation_key FROM pos_business_operations ORDER BY "
        "operation_sequence"));
    // The journal must number its rows 1, 2, 3 and so on without a gap, so the killed act may not
    // have used up a number.
    for (size_t i = 0; i < sequences.size(); ++i) {
      EXPECT_EQ(std::get<qint64>(sequences[i].at(0)), static_cast<qint64>(i + 1));
    }
    // The installation row keeps its own note of the last operation and record. Both must match
    // the surviving rows, or the next act would continue from the wrong place.
    EXPECT_EQ(w.f.world().installationRow().lastBusinessOperationKey,
              std::get<QString>(sequences.back().at(1)));
    EXPECT_EQ(w.f.world().installationRow().lastRecordSequence, committed ? 1 : 0);

    // The same key and request again collects once, or answers from the stored advance.
    CollectAdvanceCall call;
    // Repeats the child's bill version. After the commit the bill stands at 2, and taking it from
    // the row would no longer be the same request.
    call.billVersion = 1;
    // After "preparing" this call really collects; after "committed" it answers from the stored
    // advance. The second call is a replay in both cases, and the counts stay at one.
    const POSBusinessPayment payment = w.collect(call);
    EXPECT_EQ(w.collect(call), payment);
    EXPECT_EQ(state(), QStringLiteral("11111"));
  }
}

}  // namespace
}  // namespace pos::test
