// The cash collection of an original order over a real file with the fiscal core double: the
// invoice, payment, drawer movement, paid bill and order and journal entry written together or
// not at all, replays answered from the stored rows, the order's source resolution queued once,
// and a collection killed with SIGKILL whole or absent after restart.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kCollectOk = QStringLiteral("ok");
const QString kCollectKey = QStringLiteral("op-pay-P-1");

// One collection's arguments; by default O-1 in exact cash without a tip.
struct CollectCall {
  QString billNo = QStringLiteral("B-1");
  qint64 change = 0;
  std::optional<qint64> version;  // none: the order row's
  QString fiscalKey = QStringLiteral("01JAQZ0000000000000000SA01");
  std::optional<Json> recipient;
  QString key = kCollectKey;
  QString orderNo = QStringLiteral("O-1");
  QString paymentNo = QStringLiteral("P-1");
  QString shiftNo = QStringLiteral("S-1");
  std::optional<qint64> tendered;  // none: total + tip
  qint64 tip = 0;
};

// An order without a signed price of that total, its draft carrying the operation date the
// legacy writer kept (by default), and a shift; with `tipPolicy` the grant signs cash tips.
struct CollectWorld {
  BusinessJournalFixture f;
  MutationOrder order;

  explicit CollectWorld(qint64 total = 1400, bool tipPolicy = false,
                        const TestFunction<void(Json&)>& draftFacts = {})
      : f([tipPolicy](FiscalTestGrant& grant) {
          if (tipPolicy) grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
        }) {
    f.openShift();
    JournalOrderShape shape;
    shape.priced = false;
    shape.facts = [total](Json& facts) { facts["facts"]["total_minor"] = total; };
    shape.orderDraft = [draftFacts](Json& draft) {
      Json& facts = draft["facts"];
      facts["operation_at_snapshot"] = "2025-01-01T00:00:00.000+01:00";
      facts["operation_date_snapshot"] = "2025-01-01";
      facts["operation_timezone_snapshot"] = "Europe/Madrid";
      facts["operation_date_rule_version"] = 1;
      if (draftFacts) draftFacts(facts);
    };
    order = f.createOrder(shape);
  }

  POSBusinessOrder orderRow() {
    return f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  }
  POSBusinessPayment collect(const CollectCall& call = {}) {
    const POSBusinessOrder row = orderRow();
    std::optional<FiscalCashInvoiceRecipient> recipient;
    if (call.recipient) recipient = FiscalCashInvoiceRecipient::fromJson(*call.recipient);
    f.world().core->clock().advance(1000);
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.cashCollection().collectCash(
        f.scope(), call.billNo, call.change, call.version.value_or(row.version), call.fiscalKey,
        recipient, call.key, call.orderNo, call.paymentNo, call.shiftNo,
        call.tendered ? *call.tendered : row.totalMinor + call.tip, call.tip));
  }
  QString outcome(const CollectCall& call = {}) {
    return repositoryOutcome([&] { collect(call); });
  }
  // The money rows as one text: payment, drawer, bill and order, each "-" while missing.
  QString money() {
    return f.world().text(QStringLiteral(
        "SELECT coalesce((SELECT amount_minor || '/' || tip_minor FROM pos_business_payments), "
        "'-') || ' ' || coalesce((SELECT amount_minor FROM pos_business_cash_events), '-') || ' ' "
        "|| (SELECT status || '/' || version || '/' || paid_minor FROM pos_business_bills) || ' ' "
        "|| (SELECT status || '/' || version FROM pos_business_orders)"));
  }
  size_t records() { return f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE 1")).size(); }
};

TEST(OriginalCashCollection, WritesTheSaleWithItsMoneyAsTheCounterTookIt) {
  CollectWorld w(1400, true);
  CollectCall call;
  call.tip = 100;
  call.tendered = 2000;
  call.change = 500;
  const POSBusinessPayment payment = w.collect(call);
  EXPECT_EQ(w.money(), QStringLiteral("1400/100 1500 paid/2/1400 paid/2"));
  EXPECT_EQ(payment.amountMinor, 1400);
  EXPECT_EQ(payment.tenderedMinor, 2000);
  EXPECT_EQ(payment.changeMinor, 500);
  EXPECT_EQ(payment.staffNo, QStringLiteral("S001"));
  // The journal facts: the request and the order total.
  const Json facts = readFiscalJson(w.f.row(kCollectKey).payloadJson).at("facts");
  std::vector<std::string> keys;
  for (const auto& [key, value] : facts.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"amount_minor", "bill_no", "change_minor", "currency",
                                            "expected_version", "fiscal_operation_key", "order_no",
                                            "payment_no", "shift_no", "source", "tendered_minor",
                                            "tip_minor"}));
  EXPECT_EQ(facts.at("amount_minor"), 1400);
  EXPECT_EQ(facts.at("source"), "local_cash");
  // The invoice: a simplified one of the sale without the tip, sourced by the payment.
  const POSFiscalRecord record =
      awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), call.fiscalKey));
  EXPECT_EQ(record.sourceFactReference, QStringLiteral("P-1"));
  const Json document = readFiscalJson(record.snapshotJson).at("document");
  EXPECT_EQ(document.at("document_type"), "receipt");
  EXPECT_EQ(document.at("total_minor"), 1400);
  EXPECT_EQ(document.at("operation_at_snapshot"), "2025-01-01T00:00:00.000+01:00");
  // Proven again as every later reader proves it.
  LocalBusinessRepository frame = w.f.business();
  EXPECT_EQ(
      awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(w.f.scope(), kCollectKey)),
      payment);
}

TEST(OriginalCashCollection, RefusesEachCheckAndWritesNothing) {
  const QString balance =
      QStringLiteral("PosStateError: Cash tender, change, sale and tip do not balance");
  const QString unmodified =
      QStringLiteral("PosStateError: Own unmodified local order/bill is required");
  struct Case {
    const char* name;
    qint64 total = 1400;
    bool tipPolicy = false;
    TestFunction<void(CollectCall&)> call;
    TestFunction<void(CollectWorld&)> before;
    TestFunction<void(Json&)> draftFacts;
    QString expected;
  };
  // The order and its bill storing `total`, as no act writes it, paid with the tip under the
  // tip policy.
  const auto storedTotal = [](const char* name, const char* total, qint64 tip, qint64 tendered) {
    return Case{name,
                1400,
                true,
                [tip, tendered](CollectCall& c) {
                  c.tip = tip;
                  c.tendered = tendered;
                },
                [total](CollectWorld& w) {
                  for (const char* table : {"pos_business_orders", "pos_business_bills"}) {
                    w.f.world().sql(QStringLiteral("UPDATE %1 SET total_minor = %2")
                                        .arg(QLatin1String(table), QLatin1String(total)));
                  }
                },
                {},
                QStringLiteral("PosStateError: Invalid bounded minor-unit amount")};
  };
  const std::vector<Case> cases = {
      {"change 400 of 2000 for 1400 and 100",
       1400,
       true,
       [](CollectCall& c) {
         c.tip = 100;
         c.tendered = 2000;
         c.change = 400;
       },
       {},
       {},
       balance},
      {"no tip without a tip policy", 1400, false, {}, {}, {}, kCollectOk},
      {"a cent of tip without a tip policy",
       1400,
       false,
       [](CollectCall& c) { c.tip = 1; },
       {},
       {},
       QStringLiteral("PosStateError: Original signed authorization does not enable cash tips")},
      {"expected version 0",
       1400,
       false,
       [](CollectCall& c) { c.version = 0; },
       {},
       {},
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      {"another version", 1400, false, [](CollectCall& c) { c.version = 2; }, {}, {}, unmodified},
      {"a bill with a cent paid, still open",
       1400,
       false,
       {},
       [](CollectWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 1"));
       },
       {},
       unmodified},
      {"another bill number",
       1400,
       false,
       [](CollectCall& c) { c.billNo = QStringLiteral("B-2"); },
       {},
       {},
       unmodified},
      {"a closed shift",
       1400,
       false,
       {},
       [](CollectWorld& w) { w.f.closeShift(); },
       {},
       QStringLiteral("PosStateError: Own local shift is missing or already closed")},
      {"a payment number with a blank",
       1400,
       false,
       [](CollectCall& c) { c.paymentNo = QStringLiteral("P 1"); },
       {},
       {},
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a negative change",
       1400,
       false,
       [](CollectCall& c) { c.change = -1; },
       {},
       {},
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      // Stored totals no act writes: bounded before the tip is added to them.
      storedTotal("a stored total a tip would carry past 64 bits", "9223372036854775757", 100, 100),
      storedTotal("a negative stored total a tip would make positive", "-100", 200, 100),
      storedTotal("the largest stored total with a cent of tip", "9007199254740991", 1,
                  9007199254740992),
      {"above EUR 3000 without a recipient",
       300001,
       false,
       {},
       {},
       {},
       QStringLiteral("PosStateError: A complete F1 recipient is required above EUR 3000")},
      {"above EUR 3000 with a recipient",
       300001,
       false,
       [](CollectCall& c) { c.recipient = journalCashRecipient(); },
       {},
       {},
       kCollectOk},
      {"facts of another total",
       1400,
       false,
       {},
       {},
       [](Json& facts) { facts["total_minor"] = 1399; },
       QStringLiteral(
           "PosStateError: Local payable no longer matches its original fiscal snapshot")},
      {"facts without their operation date",
       1400,
       false,
       {},
       {},
       [](Json& facts) { facts.erase("operation_date_snapshot"); },
       QStringLiteral(
           "PosStateError: Ordinary cash requires its original fulfilled-source date snapshot")},
      {"an operation instant that is no date",
       1400,
       false,
       {},
       {},
       [](Json& facts) { facts["operation_at_snapshot"] = "today"; },
       QStringLiteral(
           "PosStateError: Ordinary cash requires its original fulfilled-source date snapshot")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectWorld w(c.total, c.tipPolicy, c.draftFacts);
    if (c.before) c.before(w);
    CollectCall call;
    if (c.call) c.call(call);
    // A rolled-back write still moves the change counter: the rows themselves are compared.
    const QString before = w.f.world().rows();
    EXPECT_EQ(w.outcome(call), c.expected);
    if (c.expected != kCollectOk) {
      EXPECT_EQ(w.f.world().rows(), before);
      EXPECT_EQ(w.records(), 0u);
      EXPECT_EQ(w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE 1")).size(), 0u);
    } else if (call.recipient) {
      const POSFiscalRecord record =
          awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), call.fiscalKey));
      const Json document = readFiscalJson(record.snapshotJson).at("document");
      EXPECT_EQ(document.at("document_type"), "invoice");
      EXPECT_EQ(document.at("provider_invoice_type_snapshot"), "F1");
      EXPECT_EQ(document.at("recipient_name"), "Ana García");
    }
  }
}

TEST(OriginalCashCollection, TakesACatalogueOrdersFactsFromItsPickUp) {
  BusinessJournalFixture f;
  f.openShift();
  const MutationOrder order = f.createOrder();
  // Not picked up: the pending signal, nothing written.
  LocalBusinessRepository frame = f.business();
  const QString before = f.world().rows();
  QString pending;
  try {
    awaitTask(frame.cashCollection().collectCash(
        f.scope(), QStringLiteral("B-1"), 0, 1, QStringLiteral("01JAQZ0000000000000000SA01"),
        std::nullopt, kCollectKey, QStringLiteral("O-1"), QStringLiteral("P-1"),
        QStringLiteral("S-1"), 2900, 0));
  } catch (const POSOriginalDependencyPending& waiting) {
    pending = QString::fromUtf8(waiting.what());
  }
  EXPECT_EQ(pending, QStringLiteral("Original order is not picked up yet"));
  EXPECT_EQ(f.world().rows(), before);
  // After its pick-up the invoice carries the pick-up's instant.
  f.collectCash(order);
  const POSBusinessOperation pickup = f.row(QStringLiteral("op-pickup-O-1"));
  const POSFiscalRecord record = awaitTask(
      f.fiscal().records().verifyOriginal(f.scope(), QStringLiteral("01JAQZ0000000000000000SA01")));
  const Json document = readFiscalJson(record.snapshotJson).at("document");
  EXPECT_EQ(
      document.at("operation_at_snapshot").get<std::string>(),
      fiscalUtf8(*fiscalRequestInstantText(FiscalInstant::utc(pickup.occurredAtMillis * 1000))));
  EXPECT_EQ(document.at("operation_timezone_snapshot").get<std::string>(),
            fiscalUtf8(f.issueTimezone()));
}

TEST(OriginalCashCollection, AnswersAReplayFromTheStoredRows) {
  CollectWorld w(1400, true);
  CollectCall call;
  call.tip = 100;
  call.version = 1;
  const POSBusinessPayment payment = w.collect(call);
  const size_t coreCalls = w.f.world().core->calls().size();
  const QString before = w.f.world().rows();
  EXPECT_EQ(w.collect(call), payment);
  EXPECT_EQ(w.f.world().rows(), before);
  // No order read for the replay, no new record: only the proof's own verifications.
  EXPECT_TRUE(w.f.world().core->callsOf(FiscalCoreOp::prepareRecord).size() == 1u);
  EXPECT_GT(w.f.world().core->calls().size(), coreCalls);

  const QString other = QStringLiteral(
      "PosStateError: Original local command belongs to different facts or employee");
  CollectCall tip = call;
  tip.tip = 50;
  tip.tendered = 1450;
  EXPECT_EQ(w.outcome(tip), other);
  CollectCall recipient = call;
  recipient.recipient = journalCashRecipient();
  EXPECT_EQ(w.outcome(recipient), other);
  // A new key for the paid order finds it paid.
  CollectCall again = call;
  again.key = QStringLiteral("op-pay-P-2");
  again.paymentNo = QStringLiteral("P-2");
  again.version = 1;
  EXPECT_EQ(w.outcome(again),
            QStringLiteral("PosStateError: Own unmodified local order/bill is required"));
  EXPECT_EQ(w.f.world().rows(), before);
}

TEST(OriginalCashCollection, QueuesTheSourceResolutionOfAnAcceptedOrderOnce) {
  BusinessJournalFixture f;
  const Json shift = f.confirmedShift();
  const MutationOrder order = f.createOrder();
  f.acceptOrder(order, shift);
  f.collectCash(order);
  const auto resolutions = [&f] {
    return f.rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'local_cash'"));
  };
  ASSERT_EQ(resolutions().size(), 1u);
  EXPECT_EQ(resolutions()[0].entityId, kCollectKey);
  EXPECT_NE(resolutions()[0].payloadJson.indexOf(QStringLiteral("\"fiscal.cash.resolve\"")), -1);
  // A later capture freezes the command and queues its sync beside it.
  LocalBusinessRepository frame = f.business();
  awaitTask(frame.cashSynchronization().prepareCashSync(
      f.scope(), QStringLiteral("1.0.0"),
      OriginalCashSourceBinding::restore(Json{{"restaurant_id", 11},
                                              {"terminal_id", 22},
                                              {"shift_id", 501},
                                              {"payment_method_id", 3},
                                              {"source_local_no", "O-1"},
                                              {"order_id", 801},
                                              {"settlement_bill_id", nullptr}}),
      kCollectKey));
  EXPECT_EQ(resolutions().size(), 2u);
}

// ---- A collection killed with SIGKILL ----

const char* const kCollectKillPoint = "QUORVANE_CASH_COLLECT_KILL_POINT";

// An accepted catalogue order O-1, picked up, ready to be paid.
void collectKillOrder(BusinessJournalFixture& f) {
  const Json shift = f.confirmedShift();
  const MutationOrder order = f.createOrder();
  f.acceptOrder(order, shift);
  f.ready(order, "op-ready-O-1");
  f.pickup(order, "op-pickup-O-1", "op-ready-O-1");
}

POSBusinessPayment collectKillPayment(BusinessJournalFixture& f) {
  MutationOrder order;
  order.orderNo = "O-1";
  order.billNo = "B-1";
  order.shiftNo = "S-1";
  JournalCash cash;
  cash.fulfilled = true;
  cash.expectedVersion = 1;
  return f.collectCash(order, cash);
}

// The child: the collection stopped where the parent says, while the core holds the record's
// preparation inside the commit or right after the commit.
TEST(OriginalCashCollectionKill, DISABLED_ChildCollectsUntilKilled) {
  const QByteArray point = qgetenv(kCollectKillPoint);
  ASSERT_TRUE(point == "preparing" || point == "committed");
  BusinessJournalFixture f;
  collectKillOrder(f);
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  FiscalCoreDouble* core = f.world().core.get();
  if (point == "preparing") {
    core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [core, file] {
      if (core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  collectKillPayment(f);
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the collection passed its kill point";
}

TEST(OriginalCashCollectionKill, AKilledCollectionIsWholeOrAbsentAndCollectsOnceAfter) {
  for (const char* point : {"preparing", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashCollectionKill.DISABLED_ChildCollectsUntilKilled"),
        folder.path(), {{QString::fromLatin1(kCollectKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    BusinessJournalFixture f;
    f.world().adopt(killed.file);
    f.world().core->clock().advance(60000);  // past the floor the child's acts left
    // Record, payment, drawer, journal row, paid bill and order and resolution: all or none.
    const auto state = [&f] {
      return f.world().text(QStringLiteral(
          "SELECT (SELECT count(*) FROM pos_fiscal_records) || (SELECT count(*) FROM "
          "pos_business_payments) || (SELECT count(*) FROM pos_business_cash_events) || (SELECT "
          "count(*) FROM pos_business_operations WHERE operation_type = 'payment.cash') || "
          "(SELECT count(*) FROM pos_business_bills WHERE status = 'paid') || (SELECT count(*) "
          "FROM pos_business_orders WHERE status = 'paid') || (SELECT count(*) FROM "
          "pos_local_queue_items WHERE entity_type = 'local_cash')"));
    };
    const bool committed = QByteArray(point) == "committed";
    EXPECT_EQ(state(), committed ? QStringLiteral("1111111") : QStringLiteral("0000000"));
    const auto sequences = f.world().select(QStringLiteral(
        "SELECT operation_sequence, operation_key FROM pos_business_operations ORDER BY "
        "operation_sequence"));
    for (size_t i = 0; i < sequences.size(); ++i) {
      EXPECT_EQ(std::get<qint64>(sequences[i].at(0)), static_cast<qint64>(i + 1));
    }
    EXPECT_EQ(f.world().installationRow().lastBusinessOperationKey,
              std::get<QString>(sequences.back().at(1)));

    // The same key again collects once, or answers from the stored rows.
    f.orders.adopt(f.row(std::get<QString>(sequences.back().at(1))));
    const POSBusinessPayment payment = collectKillPayment(f);
    EXPECT_EQ(collectKillPayment(f), payment);
    EXPECT_EQ(state(), QStringLiteral("1111111"));
  }
}

}  // namespace
}  // namespace pos::test
