// One share's collection against the service double on loopback, step by step as the split
// dialog takes them: the tip preview and its revalidation, the seal with its secure-store key,
// the journal prepare, the POST, the acknowledgement and the bill read back; with the
// collection journal holding 10,000 and then 100,000 resolved rows of the same scope, beside a
// bare insert into the journal's table (synchronous=FULL).
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/split_collection_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <vector>

#include "apps/pos/features/checkout/application/tip_selection_controller.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_settlement_world.h"
#include "bench/bench_stats.h"
#include "bench/collection_journal_rows.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

using Steps = std::map<std::string, std::vector<double>>;

double since(QElapsedTimer& clock) {
  const double millis = double(clock.nsecsElapsed()) / 1e6;
  clock.restart();
  return millis;
}

// One share of a fresh two-payer bill, paid in cash with a tip of 0 reviewed.
void collectOnce(pos::test::SettlementRig& rig, pos::PosServiceDouble& service, qint64 round,
                 Steps* steps) {
  const qint64 orderId = 90000 + round;
  const qint64 billId = 900000 + round;
  const qint64 payerId = billId * 10 + 1;
  service.putBill(QStringLiteral(R"({"id":%1,"bill_no":"B-%1","currency":"EUR","status":"open",)"
                                 R"("split_mode":"by_payer","total_minor":2500,"paid_minor":0,)"
                                 R"("parent_bill_id":0,"order_ids":[%2],"items":[],"payers":[)"
                                 R"({"id":%3,"payer_label":"P1","payer_amount_minor":1250},)"
                                 R"({"id":%4,"payer_label":"P2","payer_amount_minor":1250}]})")
                      .arg(billId)
                      .arg(orderId)
                      .arg(payerId)
                      .arg(payerId + 1)
                      .toUtf8());
  const auto repository = rig.repository;
  const auto context = rig.options().context();
  pos::CheckoutPaymentMethod cash;
  const auto methods = awaitTask(repository->listPaymentMethods());
  if (methods.isSuccess())
    for (const pos::CheckoutPaymentMethod& method : methods.value())
      if (method.id == pos::PosServiceDouble::kCashMethodId) cash = method;

  QElapsedTimer clock;
  clock.start();
  const auto preview =
      awaitTask(repository->previewPayment(billId, 0, payerId, cash.id, 0)).value();
  awaitTask(pos::revalidatePaymentPreview(repository, preview));
  const double tip = since(clock);

  pos::CollectionCommand command;
  command.key = QStringLiteral("pos-split-payment-%1-1-1250-bench").arg(billId);
  command.scope = context->scope();
  command.orderId = orderId;
  command.billId = billId;
  command.shiftId = context->shiftId();
  command.method = cash;
  command.amountMinor = 1250;
  command.currency = QStringLiteral("EUR");
  command.settlementBillPayerId = payerId;
  command.receivedAmountMinor = 2000;
  command.moneyContract = QStringLiteral("tips_v1");
  const auto request =
      pos::CollectionRequest::original(command, std::nullopt, context->terminalId());
  clock.restart();
  const auto sealed =
      awaitTask(rig.home.cipher->seal(request.text(), pos::collectionCommandBinding(command)));
  const double seal = since(clock);
  awaitTask(rig.home.journal->prepare(command.withSealedRequest(sealed.toJsonText())));
  const double prepare = since(clock);
  const auto receipt = awaitTask(repository->createOriginalPayment(request));
  const double post = since(clock);
  if (!receipt.isSuccess()) std::fprintf(stderr, "a payment failed\n");
  awaitTask(rig.home.journal->acknowledge(command.scope, command.key));
  awaitTask(rig.home.cipher->forget(sealed.keyReference()));
  const double acknowledge = since(clock);
  awaitTask(repository->getBill(billId));
  const double bill = since(clock);
  if (!steps) return;
  (*steps)["1 tip preview and revalidation"].push_back(tip);
  (*steps)["2 seal and secure-store key"].push_back(seal);
  (*steps)["3 journal prepare"].push_back(prepare);
  (*steps)["4 POST payment"].push_back(post);
  (*steps)["5 acknowledge"].push_back(acknowledge);
  (*steps)["6 GET bill"].push_back(bill);
  (*steps)["total"].push_back(tip + seal + prepare + post + acknowledge + bill);
}

std::vector<double> bareInserts(pos::POSLocalDatabase& database, qint64 from) {
  std::vector<double> out;
  for (qint64 i = from; i < from + 200; ++i) {
    QElapsedTimer clock;
    clock.start();
    awaitTask(database.run([i](pos::PosSqlConnection& c) {
      c.execute(
          "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
          "shift_id, method_id, method_code, method_name, method_provider, method_online, "
          "amount_minor, currency, created_at) VALUES (?, 'bare', ?, 0, 9, 1, 'cash', 'Cash', "
          "'manual', 0, 1250, 'EUR', 1700000000)",
          {QStringLiteral("bare-%1").arg(i), i});
    }));
    out.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  pos::bench::BenchSettlementWorld world(argc, argv);
  if (!world.open()) return 1;
  pos::PosServiceDouble& service = world.service;
  pos::test::SettlementRig& rig = *world.rig;

  std::map<int, Steps> results;
  std::map<int, std::vector<double>> inserts;
  qint64 round = 0;
  for (const int rows : {10000, 100000}) {
    pos::bench::fillResolvedCollectionRows(*rig.home.database, rig.scope(),
                                           rows == 10000 ? 0 : 10000, rows, 500000, 5000000);
    for (int i = 0; i < 10; ++i) collectOnce(rig, service, ++round, nullptr);
    for (int i = 0; i < 200; ++i) collectOnce(rig, service, ++round, &results[rows]);
    inserts[rows] = bareInserts(*rig.home.database, rows * 10);
  }
  for (const int rows : {10000, 100000}) {
    std::printf("-- %d resolved journal rows\n", rows);
    for (const auto& [step, millis] : results[rows]) pos::bench::report(step.c_str(), millis);
    pos::bench::report("bare insert (synchronous=FULL)", inserts[rows]);
    std::printf(
        "journal prepare / bare insert at p50: %.2fx\n",
        pos::bench::median(results[rows]["3 journal prepare"]) / pos::bench::median(inserts[rows]));
  }
  std::printf(
      "growth of the total from 10^4 to 10^5 rows at p50: %.2fx\n",
      pos::bench::median(results[100000]["total"]) / pos::bench::median(results[10000]["total"]));
  return 0;
}
