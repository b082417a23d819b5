// A cashier's offline day through the runtime's own acts over one file: after every step the
// fiscal chain is audited whole and the business journal is gapless and linked; the sync actions
// the acts queued stay queued, since this build sends none of them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_sync_command.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/original_business/original_day_fill.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// The journal as "<sequence> <type>" lines, after proving it gapless and linked: each row's
// payload names the row before it.
std::vector<std::string> dayJournal(BusinessJournalFixture& f) {
  std::vector<std::string> lines;
  std::string previous;
  qint64 expected = 1;
  for (const PosResultRow& row : f.world().select(QStringLiteral(
           "SELECT operation_sequence, operation_type, operation_key, payload_json FROM "
           "pos_business_operations ORDER BY operation_sequence"))) {
    const qint64 sequence = std::get<qint64>(row.at(0));
    EXPECT_EQ(sequence, expected++);
    const Json payload = readFiscalJson(std::get<QString>(row.at(3)));
    EXPECT_EQ(payload.at("previous_operation_key"), previous.empty() ? Json() : Json(previous));
    EXPECT_EQ(payload.at("operation_sequence"), sequence);
    previous = std::get<QString>(row.at(2)).toStdString();
    lines.push_back(std::to_string(sequence) + ' ' + std::get<QString>(row.at(1)).toStdString());
  }
  const POSFiscalInstallation head = f.world().installationRow();
  EXPECT_EQ(head.lastBusinessOperationSequence, expected - 1);
  return lines;
}

// The number of fiscal records, once the whole chain was proven again.
qint64 auditedRecords(BusinessJournalFixture& f) {
  return awaitBounded(f.fiscal().chain().audit(f.scope(), f.world().installationRow(), nullptr));
}

// The stored seal of the installation's authorization fixes the whole journal and the chain's
// head.
void expectSealedHeads(BusinessJournalFixture& f, size_t operations) {
  const Json seal = readFiscalJson(f.world().text(
      QStringLiteral("SELECT business_seal_json FROM pos_fiscal_authorization_requests WHERE "
                     "authorization_no = ?"),
      {f.world().installationRow().authorizationNo}));
  EXPECT_EQ(seal.at("final_operation_sequence"), operations);
  EXPECT_EQ(seal.at("final_fiscal_sequence"), auditedRecords(f));
}

// Orders 1 to `orders` of two units each paid in cash and one unit of each refunded, its cash
// handed out when `handOut`.
void sellAndRefund(OriginalDayFill& day, int orders, bool handOut = true) {
  for (int n = 1; n <= orders; ++n) {
    DayFillSale sale = day.payInCash(day.order(n, 2));
    day.refundOneUnit(sale, handOut);
  }
}

// Each step of a day adds its fiscal records and keeps the chain whole and the journal gapless.
class DaySteps {
 public:
  explicit DaySteps(BusinessJournalFixture& f) : f_(f), records_(auditedRecords(f)) {}
  void operator()(qint64 added) {
    const qint64 now = auditedRecords(f_);
    EXPECT_EQ(now, records_ + added);
    records_ = now;
    dayJournal(f_);
  }

 private:
  BusinessJournalFixture& f_;
  qint64 records_;
};

TEST(OriginalFiscalDay, ADayOfTheRuntimesOwnActsStaysAuditedGaplessAndQueued) {
  OriginalRuntimeJournal journal;
  OriginalDayFill day(journal);
  DaySteps step(journal);

  day.openShift();
  step(0);
  // A catalogue order, its water voided and a discount given, paid in cash with an invoice.
  const OriginalBusinessOrderView first = day.order(1, 2, 1);
  EXPECT_EQ(first.fields().totalMinor, 2900);
  step(0);
  const OriginalBusinessOrderView voided = day.voidLastLine(first);
  EXPECT_EQ(voided.fields().totalMinor, 2500);
  step(0);
  const OriginalBusinessOrderView discounted = day.discount(voided, 200);
  EXPECT_EQ(discounted.fields().totalMinor, 2300);
  step(0);
  const Json address{{"address_line1", "Calle Mayor 1"},
                     {"city", "Madrid"},
                     {"country_code", "ES"},
                     {"postal_code", "28013"}};
  DayFillSale sale = day.payInCash(
      discounted,
      FiscalCashInvoiceRecipient(QStringLiteral("Ana García"), QStringLiteral("nif"),
                                 QStringLiteral("12345678Z"), QStringLiteral("ES"), address));
  step(1);
  const Json invoice = readFiscalJson(awaitTask(journal.fiscal().records().verifyOriginal(
                                                    journal.scope(), sale.fiscalKey))
                                          .snapshotJson)
                           .at("document");
  EXPECT_EQ(invoice.at("provider_invoice_type_snapshot"), "F1");
  EXPECT_EQ(invoice.at("recipient_name"), "Ana García");
  EXPECT_EQ(invoice.at("total_minor"), 2300);
  // The refund's correction record; its cash handed out and confirmed.
  day.refundOneUnit(sale);
  step(1);
  DayFillSale second = day.payInCash(day.order(2));
  step(1);
  day.closeShift();
  step(0);
  // The next working day under its own grant, its stock installed with it.
  day.nextWorkingDay();
  day.openShift();
  day.payInCash(day.order(3));
  day.closeShift();
  step(1);
  // The seal's reconciliation takes the first cashier's days as the acts wrote them.
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");

  // A second cashier's shift and sale on the same terminal, under their own grant.
  day.signIn(QStringLiteral("S002"));
  day.openShift();
  const DayFillSale fourth = day.payInCash(day.order(4));
  day.closeShift();
  step(1);
  EXPECT_EQ(second.paymentNo, QStringLiteral("P-") + second.orderNo);

  const std::vector<std::string> expected = {
      "1 shift.open",      "2 order.create",   "3 order.void_item", "4 order.discount",
      "5 order.ready",     "6 order.complete", "7 payment.cash",    "8 refund.cash",
      "9 order.create",    "10 order.ready",   "11 order.complete", "12 payment.cash",
      "13 shift.close",    "14 shift.open",    "15 order.create",   "16 order.ready",
      "17 order.complete", "18 payment.cash",  "19 shift.close",    "20 shift.open",
      "21 order.create",   "22 order.ready",   "23 order.complete", "24 payment.cash",
      "25 shift.close"};
  EXPECT_EQ(dayJournal(journal), expected);

  // What this build cannot send stays queued: a claim meets the unavailable sender, leaves the
  // journal as it is and sends nothing.
  SqlPOSLocalQueueRepository queue(*journal.world().database);
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  const PosApiClient client = originalDoubleClient(
      service.baseUrl(), QString::number(PosServiceDouble::kTerminalId), service.caCertificate(),
      QString::fromLatin1(PosServiceDouble::kTerminalToken),
      QString::fromLatin1(PosServiceDouble::kStaffSessionToken));
  POSLocalSyncQueueProcessor processor(POSLocalSyncQueueProcessor::Options{&queue, {}, {}, {}, {}});
  const QString before =
      journal.world().text(QStringLiteral("SELECT group_concat(operation_key || status, ',') FROM "
                                          "pos_business_operations"));
  const auto queueRows = [&] {
    std::string rows;
    for (const PosResultRow& row : journal.world().select(QStringLiteral(
             "SELECT dedupe_key, status, attempts, last_error FROM pos_local_queue_items WHERE "
             "queue_type = 'sync_action' ORDER BY id"))) {
      rows += std::get<QString>(row.at(0)).section(QLatin1Char(':'), 1, 1).toStdString() + ' ' +
              std::get<QString>(row.at(1)).toStdString() + ' ' +
              std::to_string(std::get<qint64>(row.at(2))) + ' ' +
              std::get<QString>(row.at(3)).toStdString() + '\n';
    }
    return rows;
  };
  const auto run = [&] {
    awaitTask(processor.processDueSyncActions(
        100, [&](POSLocalQueueTask task) { return processor.sendWithClient(client, task); }));
  };
  // One action for each act but the cash payments, whose sync is queued once their capture is
  // made; each claimed once and parked for review, never sent.
  std::string expectedRows;
  for (const char* type :
       {"shift.sync",        "order.source",      "order.mutation",    "order.mutation",
        "order.fulfillment", "order.fulfillment", "cash.refund",       "order.source",
        "order.fulfillment", "order.fulfillment", "shift.sync",        "shift.sync",
        "order.source",      "order.fulfillment", "order.fulfillment", "shift.sync",
        "shift.sync",        "order.source",      "order.fulfillment", "order.fulfillment",
        "shift.sync"}) {
    expectedRows += std::string("fiscal.") + type +
                    " uncertain 1 Original transaction sync needs review; original order, money "
                    "and invoice are retained.\n";
  }
  run();
  EXPECT_EQ(queueRows(), expectedRows);
  // A later run retries none of them.
  run();
  EXPECT_EQ(queueRows(), expectedRows);
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(journal.world().text(QStringLiteral("SELECT group_concat(operation_key || status, "
                                                "',') FROM pos_business_operations")),
            before);
  // Every order still shows its sync pending.
  EXPECT_TRUE(day.newest().syncPending());

  // A sale's cash has no command until its capture, which waits for the service's binding of
  // the order: the payments carry none and queued nothing of their own.
  const QString cashRows = QStringLiteral(
      "SELECT group_concat(status || ':' || ifnull(network_request_json, 'none'), ',') FROM "
      "pos_business_operations WHERE operation_type = 'payment.cash'");
  const QString uncaptured = QStringLiteral("pending_final_ingestion:none");
  EXPECT_EQ(journal.world().text(cashRows),
            QStringList({uncaptured, uncaptured, uncaptured, uncaptured}).join(QLatin1Char(',')));
  // A capture freezes the signed-in employee's own command and queues its sync once; a
  // colleague's sale waits for its own employee. The claim parks the sync like every other action.
  LocalBusinessRepository business = journal.business(productOriginalBusinessReaders());
  const auto capture = [&](const DayFillSale& of) {
    const Json binding{{"restaurant_id", 11},
                       {"terminal_id", 22},
                       {"shift_id", 33},
                       {"payment_method_id", 4},
                       {"source_local_no", fiscalUtf8(of.orderNo)},
                       {"order_id", 801},
                       {"settlement_bill_id", nullptr}};
    return awaitTask(business.cashSynchronization().prepareCashSync(
        journal.scope(), QStringLiteral("1.0.0"), OriginalCashSourceBinding::restore(binding),
        of.cashKey));
  };
  EXPECT_EQ(repositoryOutcome([&] { capture(sale); }).toStdString(),
            "PosStateError: Own original cash operation required");
  const OriginalCashSyncCommand command = capture(fourth);
  EXPECT_EQ(journal.row(fourth.cashKey).networkRequestJson, command.canonicalJson());
  EXPECT_EQ(capture(fourth), command);
  const std::vector<POSLocalQueueItem> cash =
      journal.rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'local_cash'"));
  ASSERT_EQ(cash.size(), 1u);
  EXPECT_EQ(cash[0].entityId, fourth.cashKey);
  const LocalFiscalOriginalUpload upload =
      awaitTask(journal.fiscal().records().originalUpload(journal.scope(), fourth.fiscalKey));
  const std::string batchKey =
      "fiscal-cash-v1:" + fiscalUtf8(fiscalSnapshotFingerprint(
                              Json{{"scope", fiscalUtf8(journal.scope().scopeKey())},
                                   {"operation_key", fiscalUtf8(fourth.cashKey)},
                                   {"original_sha256", fiscalUtf8(upload.originalSha256())}}));
  EXPECT_EQ(command.values().at("batch_key"), batchKey);
  EXPECT_EQ(cash[0].dedupeKey,
            posSyncActionDedupeKey(QStringLiteral("fiscal.cash.sync"), fiscalText(batchKey)));
  EXPECT_EQ(cash[0].payloadJson,
            fiscalCanonicalJson(Json{{"action_type", "fiscal.cash.sync"},
                                     {"scope_key", fiscalUtf8(journal.scope().scopeKey())},
                                     {"operation_key", fiscalUtf8(fourth.cashKey)}}));
  EXPECT_EQ(cash[0].priority, 20);
  run();
  expectedRows +=
      "fiscal.cash.sync uncertain 1 Original transaction sync needs review; original "
      "order, money and invoice are retained.\n";
  EXPECT_EQ(queueRows(), expectedRows);
  EXPECT_TRUE(service.requests().isEmpty());
}

// An order prepaid with two cash advances, the second refunded in cash and handed out, stays
// open with what was paid and refunded, then is picked up and settled with its final cash; the
// seal's reconciliation takes it as the acts wrote it.
TEST(OriginalFiscalDay, AnOrderPrepaidTwiceOneAdvanceRefundedSettlesFinallyAndReconciles) {
  OriginalRuntimeJournal journal(FiscalOfflineProtocolSupport::current());
  // An advance's invoice names the issuer's address, which the day's grants carry.
  journal.world().facts.issuerAddressSnapshot =
      Json{{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
  OriginalDayFill day(journal);
  DaySteps step(journal);
  day.openShift();
  const OriginalBusinessOrderView order = day.order(1, 2);
  EXPECT_EQ(order.fields().totalMinor, 2500);
  step(0);
  day.payAdvance(order, 1000);
  step(1);
  DayFillSale second = day.payAdvance(day.newest(), 800);
  step(1);
  day.refundAdvance(second, 800);
  step(1);
  const OriginalBusinessOrderViewFields prepaid = day.newest().fields();
  EXPECT_EQ(prepaid.paidMinor, 1800);
  EXPECT_EQ(prepaid.refundedMinor, 800);
  EXPECT_EQ(prepaid.status, QStringLiteral("open"));
  // Made ready, picked up and settled with the remaining cash.
  const OriginalCashFinalPrepaymentQuote quote = day.settleFinally(day.newest());
  EXPECT_EQ(quote.amountMinor(), 1500);
  step(1);
  const OriginalBusinessOrderViewFields settled = day.newest().fields();
  EXPECT_EQ(settled.status, QStringLiteral("paid"));
  day.closeShift();
  step(0);
  const std::vector<std::string> expected = {"1 shift.open",     "2 order.create", "3 payment.cash",
                                             "4 payment.cash",   "5 refund.cash",  "6 order.ready",
                                             "7 order.complete", "8 payment.cash", "9 shift.close"};
  EXPECT_EQ(dayJournal(journal), expected);
  EXPECT_EQ(journal.world().text(QStringLiteral(
                "SELECT group_concat(json_extract(payload_json, '$.facts.collection_kind'), ',') "
                "FROM pos_business_operations WHERE operation_type = 'payment.cash'")),
            QStringLiteral("advance_payment,advance_payment,final_consumption"));
  EXPECT_EQ(
      journal.world().text(QStringLiteral(
          "SELECT payment_no || ':' || meal_amount_minor || ':' || json_extract(payload_json, "
          "'$.facts.refund_kind') FROM pos_business_refunds JOIN pos_business_operations "
          "USING (operation_key)")),
      second.paymentNo + QStringLiteral(":800:advance_payment"));
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");
  // The settled intent and the handed-out refund let the seal take the whole day.
  EXPECT_EQ(originalSealPreparation(journal).toStdString(), "ok");
  expectSealedHeads(journal, expected.size());
}

// A prepaid order's advances, its advance refund, its final settlement and the shift's close
// find each money row by its order, bill or payment, never among the scope's rows, and each final
// control among its scope's.
TEST(OriginalFiscalDay, PrepaidActsAndTheCloseFindMoneyRowsByTheirKeys) {
  OriginalRuntimeJournal journal(FiscalOfflineProtocolSupport::current());
  journal.world().facts.issuerAddressSnapshot =
      Json{{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
  OriginalDayFill day(journal);
  day.openShift();
  // An earlier shift's sale and refund, so that every money table holds rows of other orders.
  DayFillSale sale = day.payInCash(day.order(1, 2));
  day.refundOneUnit(sale);
  day.closeShift();
  day.openShift();
  SqlStatementWatch watch(*journal.world().database);
  day.payAdvance(day.order(2, 2), 1000);
  DayFillSale second = day.payAdvance(day.newest(), 800);
  day.refundAdvance(second, 800);
  EXPECT_EQ(day.settleFinally(day.newest()).amountMinor(), 1500);
  day.closeShift();
  for (const char* table : {"pos_business_payments", "pos_business_refunds"}) {
    EXPECT_TRUE(foundByKeys(watch.plansOn(QString::fromLatin1(table)), QString::fromLatin1(table)));
  }
  // The final controls of the scope, not of every scope on the file.
  const QString queue = QStringLiteral("pos_local_queue_items");
  EXPECT_TRUE(foundByKeys(watch.plansOn(queue), queue, QStringLiteral("(queue_type=?)")));
  // The seal's reconciliation reads every row of the scope as its proof does.
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");
}

// A colleague's finished day is history to the seal: after a second employee signs in, the
// reconciliation proves the first one's sales, mutations and refunds under the grants they were
// recorded with, and the seal of the new authorization is its own employee's to prepare.
TEST(OriginalFiscalDay, TheSealProvesAColleaguesFinishedDayAsHistory) {
  OriginalRuntimeJournal journal;
  OriginalDayFill day(journal);
  day.openShift();
  DayFillSale sale = day.payInCash(day.discount(day.order(1, 2), 100));
  day.refundOneUnit(sale);
  day.closeShift();
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");

  day.signIn(QStringLiteral("S002"));
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");
  day.openShift();
  day.payInCash(day.order(2));
  day.closeShift();
  EXPECT_EQ(originalSealReconciliation(journal).toStdString(), "ok");

  // The first employee back at the terminal cannot seal the second one's authorization.
  FiscalRepositoryWorld& world = journal.world();
  world.staffReader = [] { return QStringLiteral("S001"); };
  EXPECT_EQ(originalSealPreparation(journal).toStdString(),
            "PosStateError: Current fiscal employee or session changed");
  world.staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(originalSealPreparation(journal).toStdString(), "ok");
  expectSealedHeads(journal, dayJournal(journal).size());
}

// A cash sale and a refund cost the same core calls at the second order of a shift as at the
// twelfth, a colleague's shift and sales before them in the journal; a page of the workspace
// proves its orders' common grant once, however many orders it shows.
TEST(OriginalFiscalDay, AnOrdersActsCostWhatTheyTouchNotTheShiftsHistory) {
  OriginalRuntimeJournal journal;
  OriginalDayFill day(journal);
  const std::vector<FiscalCoreCall>& calls = journal.world().core->calls();
  day.openShift();
  sellAndRefund(day, 3);
  day.closeShift();
  day.signIn(QStringLiteral("S002"));
  day.openShift();
  // The act's own core calls, apart from the page reads the fill makes between acts.
  const auto actCalls = [&](const std::function<void()>& act) {
    const size_t from = calls.size();
    const size_t reads = day.pageReadCalls();
    act();
    return calls.size() - from - (day.pageReadCalls() - reads);
  };
  const auto pageGrants = [&] {
    const size_t from = calls.size();
    day.newest();
    return std::count_if(
        calls.begin() + static_cast<long>(from), calls.end(),
        [](const FiscalCoreCall& call) { return call.op == FiscalCoreOp::verifyOfflineGrant; });
  };
  struct Costs {
    size_t sale = 0;
    size_t refund = 0;
    long pageGrants = 0;
  };
  std::vector<Costs> costs;
  for (int n = 4; n <= 15; ++n) {
    Costs c;
    DayFillSale sale;
    c.sale = actCalls([&] { sale = day.payInCash(day.order(n, 2)); });
    c.refund = actCalls([&] { day.refundOneUnit(sale); });
    c.pageGrants = pageGrants();
    costs.push_back(c);
  }
  const Costs& second = costs.at(1);
  const Costs& twelfth = costs.back();
  EXPECT_GT(second.sale, 0u);
  EXPECT_LE(twelfth.sale, second.sale + 2);
  EXPECT_GT(second.refund, 0u);
  EXPECT_LE(twelfth.refund, second.refund + 2);
  EXPECT_GT(second.pageGrants, 0);
  EXPECT_EQ(twelfth.pageGrants, second.pageGrants);
}

// The start's walk ends with the workspace's first page read as the workspace reads it: after
// another connection's commit, which leaves nothing kept trusted, the first page after the walk
// costs the core what a later one does; a walk without it leaves the page its orders to prove.
TEST(OriginalFiscalDay, TheStartsWalkLeavesTheWorkspacesFirstPageProven) {
  OriginalRuntimeJournal journal;
  OriginalDayFill day(journal);
  day.openShift();
  sellAndRefund(day, 3);
  const std::vector<FiscalCoreCall>& calls = journal.world().core->calls();
  const auto pageCalls = [&] {
    const size_t from = calls.size();
    day.newest();
    return calls.size() - from;
  };
  pageCalls();
  const size_t later = pageCalls();
  const auto start = [&](std::optional<bool> page) {
    anotherConnectionCommit(journal);
    LocalBusinessRepository business = journal.business();
    awaitTask(walkOriginalBusinessHistory(business, journal.scope(), page));
  };
  start(day.runtime()->mutationContentEnabled());
  EXPECT_LE(pageCalls(), later);
  start(std::nullopt);
  EXPECT_GT(pageCalls(), later);
}

// The seal's delivery check passes the cashier's own confirmed refunds by reading them in
// chunks; a refund without its cash handed out, last in refund order and so past the first
// chunk, still leaves the decision to the full pending check.
TEST(OriginalFiscalDay, TheSealsDeliveryCheckReadsEveryOwnRefundPastItsFirstChunk) {
  OriginalRuntimeJournal journal;
  OriginalDayFill day(journal);
  day.openShift();
  sellAndRefund(day, 20, false);
  FiscalRepositoryWorld& world = journal.world();
  const QString last = world.text(QStringLiteral(
      "SELECT operation_key FROM pos_business_refunds ORDER BY refund_no DESC LIMIT 1"));
  for (const PosResultRow& row :
       world.select(QStringLiteral("SELECT operation_key FROM pos_business_refunds"))) {
    const QString key = std::get<QString>(row.at(0));
    if (key != last) day.handOut(key);
  }
  // The outcome, and whether the full check proved the refunds' plans again.
  const auto precheck = [&](size_t* plans) {
    const size_t before = world.core->callsOf(FiscalCoreOp::planCashRefund).size();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = journal.business();
      awaitBounded(
          business.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(journal.scope()));
    });
    *plans = world.core->callsOf(FiscalCoreOp::planCashRefund).size() - before;
    return outcome.toStdString();
  };
  size_t plans = 0;
  EXPECT_EQ(precheck(&plans),
            "OriginalCashDeliveryPending: Cash delivery needs reconciliation before another "
            "refund, closure or handover");
  day.handOut(last);
  EXPECT_EQ(precheck(&plans), "ok");
  EXPECT_EQ(plans, 0u);
}

}  // namespace
}  // namespace pos::test
