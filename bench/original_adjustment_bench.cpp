// Hand-run timings of the reads a two-advance adjustment makes in the journal, over a real file
// of 10^4 and 10^5 rows: the order's refund set (an earlier plain refund and both legs), the
// order's advance selectors and one advance's refunds, each through the connection's locator.
// Then the delivered group of an adjustment after an earlier refund, whose two legs were recorded
// and handed over, read twice in its one transaction (the completion history built twice), after
// the journal was filled behind the legs: as recorded, and with the earlier refund's journal row
// padded until the document nears 1 MiB and then its 32 MiB bound; time, peak memory and how
// many builds of the document one group read costs. Then the history alone over copies of the
// earlier refund's rows near both sizes, for the cost of many small rows.
// Then the recording of one leg: a one-advance leg recorded by the product after the journal was
// filled behind its advance, and the two-advance leg's budget and bill after its first leg.
// Then a two-advance leg 0 recorded with its budget, over a small plan and one whose after
// invoice is near its bound: its time, its core calls and the canonical bytes its budget built.
// Each line prints the median time of one read; the growth from the smaller journal to the
// larger is printed last and should stay within 1.5x, as the reads cost what they return.
#include <malloc.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kAdjustmentBenchRuns = 40;
// The kept water's invoiced name of the large intent: the after invoice, which the plan carries
// three times, close to its 256 KiB bound.
constexpr int kLargeWaterName = 258000;

Json benchAdvances() {
  return Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
                      adjustmentAdvance(2, Json::array({adjustmentPaella(1500, 137, "1.2"),
                                                        adjustmentWater(400, "1")}))});
}

std::string benchPayment(int index) {
  return benchAdvances().at(index).at("payment").at("payment_no").get<std::string>();
}

// A refund of the order and its refund row.
POSBusinessOperation benchRefund(BusinessJournalFixture& f, const std::string& key,
                                 const std::string& refundNo, const std::string& payment,
                                 Json facts) {
  facts["refund_no"] = refundNo;
  facts["payment_no"] = payment;
  facts["order_no"] = "O-1";
  facts["bill_no"] = "B-1";
  const POSBusinessOperation row = f.append(JournalAppend("refund.cash", key, facts));
  f.world().sql(
      QStringLiteral(
          "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
          "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
          "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
          "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
          "occurred_at_millis) VALUES (?, ?, ?, ?, 'op-advance', 'F-0', 'F-1', 'O-1', 'B-1', "
          "'S-1', 'S-1', 'S001', 'EUR', 100, 100, 0, 'r', '{}', 'x', 1)"),
      {f.scope().scopeKey(), QString::fromStdString(refundNo), QString::fromStdString(key),
       QString::fromStdString(payment)});
  return row;
}

struct AdjustmentFigures {
  double refundSet = 0;
  double selectors = 0;
  double priorRefunds = 0;
};

AdjustmentFigures measure(qint64 rows) {
  BusinessJournalFixture f;
  pos::bench::fillBusinessJournal(f, rows);
  const qint64 upper =
      benchRefund(f, "op-b06-1", "R-B06", benchPayment(0), {{"refund_kind", "advance_payment"}})
          .operationSequence;
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 2, 2, benchAdvances(), upper);
  const QString digest = fiscalSnapshotFingerprint(intent.intent(), 8388608);
  for (qint64 index = 0; index < 2; ++index) {
    const Json identity = intent.refundIdentityAt(index);
    Json facts{{"refund_kind", "advance_consumption_adjustment"},
               {"refund_index", index},
               {"fiscal_operation_key", identity.at("fiscal_operation_key")},
               {"adjustment_operation_key", fiscalUtf8(intent.operationKey())},
               {"intent_payload_sha256", fiscalUtf8(digest)}};
    benchRefund(f, identity.at("operation_key").get<std::string>(),
                identity.at("refund_no").get<std::string>(),
                intent.advanceForRefund(index).at("payment").at("payment_no").get<std::string>(),
                facts);
  }
  LocalBusinessRepository business = f.business();
  const QString scopeKey = f.scope().scopeKey();
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  AdjustmentFigures figures;
  figures.refundSet =
      pos::bench::timedMedian(("refund set, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        const OriginalPrepaidAdjustmentRefundSet set =
            awaitTask(business.readers().prepaidAdjustmentMultiRefundSet(business, f.scope(),
                                                                         intent, nullptr));
        if (set.current.size() != 2 || set.prior.size() != 1) std::printf("  unexpected set\n");
      });
  figures.selectors =
      pos::bench::timedMedian(("advance selectors, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        awaitTask(locatedOriginalOperationKeys(
            *f.world().database, nullptr, scopeKey,
            OriginalOperationLookup{{QStringLiteral("payment.cash")},
                                    QStringLiteral("order_no"),
                                    QStringLiteral("O-1"),
                                    kOriginalLookupBound,
                                    QStringLiteral("operation_sequence <= ?"),
                                    {upper}}));
      });
  figures.priorRefunds = pos::bench::timedMedian(
      ("one advance's refunds, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        const auto rows = awaitTask(locatedOriginalOperations(
            *f.world().database, nullptr, scopeKey,
            OriginalOperationLookup{{QStringLiteral("refund.cash")},
                                    QStringLiteral("payment_no"),
                                    QString::fromStdString(benchPayment(0)),
                                    3,
                                    {},
                                    {}}));
        if (rows.size() != 2) std::printf("  unexpected refunds\n");
      });
  return figures;
}

// The process's peak resident memory since the last reset, in bytes; the reset starts a new peak
// from what is resident now.
void resetPeakMemory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}
qint64 residentMemory(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  qint64 kib = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) kib = std::atoll(line + length);
  }
  std::fclose(status);
  return kib * 1024;
}

// One size of the completion history: the delivered group read over it (which builds it twice)
// and one build of it alone, each with the peak memory it added.
struct HistoryFigures {
  size_t bytes = 0;
  double group = 0;
  qint64 groupPeak = 0;
  double build = 0;
  qint64 buildPeak = 0;
};

struct GroupFigures {
  HistoryFigures own;          // the earlier refund as recorded
  HistoryFigures padded;       // its journal row padded until the document nears 1 MiB
  HistoryFigures paddedBound;  // ... and then its 32 MiB bound
  HistoryFigures rows;         // the history alone over copies of its rows, near 1 MiB
  HistoryFigures rowsBound;    // ... and near its bound
};

// Times `call` like timedMedian and keeps the largest peak one run added; the memory is
// settled outside the timing.
template <typename Call>
double timedWithPeak(const std::string& what, int runs, qint64& peak, Call call) {
  peak = 0;
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    malloc_trim(0);  // what earlier runs freed would otherwise hide this one's allocations
    const qint64 before = residentMemory("VmRSS:");
    resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    call();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    peak = std::max(peak, residentMemory("VmHWM:") - before);
  }
  pos::bench::report(what.c_str(), millis);
  return pos::bench::median(millis);
}

// The earlier refund's journal row with a network request text of about `bytes` (none: as
// recorded), so that the document grows by as much while the group reads as before. Every row
// of the document is one the group reads for its own checks too; this one it reads with its
// refund set and the history, each time whole.
void padEarlierRefund(BusinessJournalFixture& f, qint64 bytes) {
  const QString padding(static_cast<qsizetype>(std::max<qint64>(bytes, 0)), QLatin1Char('p'));
  f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ? "
                               "WHERE operation_key = 'op-advance-refund-0'"),
                {bytes > 0 ? PosSqlValue(QStringLiteral("{\"bench_padding\":\"") + padding +
                                         QStringLiteral("\"}"))
                           : PosSqlValue()});
}

// Copies of the earlier refund's rows (journal row, refund row, credit note, drawer event,
// delivery row) under new keys, numbered from `from`: refunds of the same advance for the
// document to hold, written as rows only.
void copyEarlierRefund(BusinessJournalFixture& f, int from, int count) {
  auto work = [from, count, scopeKey = f.scope().scopeKey()](PosSqlConnection& c) {
    // Each source row found by the scope's key, not by a scan of the filled journal.
    const auto copy = [&c, &scopeKey](const char* table, const char* where, const QString& set,
                                      const std::vector<PosSqlValue>& args) {
      c.execute(QStringLiteral("CREATE TEMP TABLE bench_copy AS SELECT * FROM ") +
                    QLatin1String(table) + QStringLiteral(" WHERE scope_key = ? AND ") +
                    QLatin1String(where),
                {scopeKey});
      c.execute(QStringLiteral("UPDATE bench_copy SET ") + set, args);
      c.execute(QStringLiteral("INSERT INTO ") + QLatin1String(table) +
                QStringLiteral(" SELECT * FROM bench_copy"));
      c.execute(QStringLiteral("DROP TABLE bench_copy"));
    };
    for (int i = from; i < from + count; ++i) {
      const QString key = QStringLiteral("bench-refund-%1").arg(i, 5, 10, QLatin1Char('0'));
      const QString refundNo = QStringLiteral("BR-%1").arg(i, 5, 10, QLatin1Char('0'));
      const QString note = QStringLiteral("bench-note-%1").arg(i, 5, 10, QLatin1Char('0'));
      copy("pos_business_operations", "operation_key = 'op-advance-refund-0'",
           QStringLiteral("operation_key = ?, operation_sequence = ?"), {key, 10000000 + i});
      copy("pos_business_refunds", "operation_key = 'op-advance-refund-0'",
           QStringLiteral("operation_key = ?, refund_no = ?, fiscal_operation_key = ?"),
           {key, refundNo, note});
      copy("pos_fiscal_records",
           "operation_key = (SELECT fiscal_operation_key FROM pos_business_refunds WHERE "
           "operation_key = 'op-advance-refund-0')",
           QStringLiteral("operation_key = ?, record_sequence = ?, issued_identity = ?, "
                          "source_fact_reference = ?"),
           {note, 10000000 + i, note, refundNo});
      copy("pos_business_cash_events",
           "event_no = (SELECT refund_no FROM pos_business_refunds WHERE operation_key = "
           "'op-advance-refund-0')",
           QStringLiteral("event_no = ?, refund_no = ?"), {refundNo, refundNo});
      copy("pos_cash_delivery_actions", "refund_operation_key = 'op-advance-refund-0'",
           QStringLiteral("refund_operation_key = ?"), {key});
    }
  };
  awaitTask(f.world().database->writeTransaction(work));
}

// An adjustment of two advances after an earlier refund of the first, both legs recorded by the
// product and handed over, the journal filled behind them.
struct GroupBench {
  std::unique_ptr<LegWorld> made;
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  OriginalPrepaidAdjustmentRefundSet set;

  explicit GroupBench(qint64 rows) : made(LegWorld::twoAdvancesRefundedBefore(300, 500)) {
    LegWorld& w = *made;
    if (w.leg() != kRecorded) std::printf("  first leg refused\n");
    const qint64 first = w.f.row(kLegKey).occurredAtMillis + 1000;
    w.deliver(kLegKey, first);
    w.f.trustAt(first);
    LegAsk second;
    second.index = 1;
    if (w.leg(second) != prepareState("refund ") + kSecondLegRefund) {
      std::printf("  second leg refused\n");
    }
    w.deliver(kSecondLegKey, w.f.row(kSecondLegKey).occurredAtMillis + 1000);
    w.f.orders.adopt(w.f.row(kSecondLegKey));  // the product wrote the legs
    pos::bench::fillBusinessJournal(w.f, rows, 0, kPrepareMillis + 60000);
    LocalBusinessRepository business = w.f.business();
    sources = awaitTask(
        business.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSources(scope(), *w.t0));
    set = awaitTask(
        business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(scope(), *w.t0));
    takeCopies();
  }
  BusinessJournalFixture& f() { return made->f; }
  LocalFiscalScope scope() { return made->f.scope(); }

  // The group read, which must hold both legs and the earlier refund.
  void group() {
    LocalBusinessRepository business = f().business();
    try {
      const OriginalPrepaidAdjustmentDeliveredGroup read =
          awaitTask(business.readers().prepaidAdjustmentDeliveredRefundGroup(business, scope(),
                                                                             *made->t0, nullptr));
      if (read.delivered.size() != 2 || read.prior.size() != 1) std::printf("  unexpected group\n");
    } catch (const PosStateError& error) {
      std::printf("  %s\n", error.message().toStdString().c_str());
    }
  }

  // The refund set with the copies made so far, as the history is given them.
  std::vector<POSBusinessOperation> all;
  std::vector<POSBusinessRefund> funds;
  void takeCopies() {
    all = set.all;
    funds = set.funds;
    for (const POSBusinessOperation& row : f().rowsOf<POSBusinessOperation>(QStringLiteral(
             "WHERE operation_key LIKE 'bench-refund-%' ORDER BY operation_sequence"))) {
      all.push_back(row);
    }
    for (const POSBusinessRefund& row : f().rowsOf<POSBusinessRefund>(
             QStringLiteral("WHERE operation_key LIKE 'bench-refund-%' ORDER BY operation_key"))) {
      funds.push_back(row);
    }
  }

  // One build of the history over the refund set and its copies (empty when refused).
  QString build() {
    LocalBusinessRepository business = f().business();
    try {
      return awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentCompleteHistoryRows(
          scope(), *made->t0, sources, all, funds));
    } catch (const PosStateError& error) {
      std::printf("  %s\n", error.message().toStdString().c_str());
      return {};
    }
  }
  size_t history() { return static_cast<size_t>(build().toUtf8().size()); }

  // The history's size, and the time and peak of one build; with `grouped`, of the group too.
  HistoryFigures measure(const std::string& what, int runs, bool grouped) {
    HistoryFigures figures;
    figures.bytes = history();
    const std::string size = " (" + std::to_string(figures.bytes >> 10) + " KiB), " +
                             std::to_string(f().orders.sequence()) + " rows";
    if (grouped) {
      figures.group =
          timedWithPeak("group, " + what + size, runs, figures.groupPeak, [&] { group(); });
    }
    figures.build =
        timedWithPeak("history, " + what + size, runs, figures.buildPeak, [&] { build(); });
    return figures;
  }

  // The padding that brings the document to `target` bytes, measured once and corrected.
  void padTo(size_t target, size_t recordedBytes) {
    qint64 padding = static_cast<qint64>(target) - static_cast<qint64>(recordedBytes);
    padEarlierRefund(f(), padding);
    padding += static_cast<qint64>(target) - static_cast<qint64>(history());
    padEarlierRefund(f(), padding);
  }
};

// A little below each size, as the document must stay within its bound.
constexpr size_t kNearOneMiB = (1 << 20) - 4096;
constexpr size_t kNearBound = 33554432 - 4096;

// The group and its history as recorded, then with the earlier refund padded to near 1 MiB
// and near the bound; then the history alone over copies of the earlier refund's rows (which
// the group would refuse as refunds beyond its intent) near both sizes.
GroupFigures measureGroup(qint64 rows) {
  GroupBench b(rows);
  GroupFigures figures;
  figures.own = b.measure("earlier refund", kAdjustmentBenchRuns / 4, true);
  b.padTo(kNearOneMiB, figures.own.bytes);
  figures.padded = b.measure("padded", kAdjustmentBenchRuns / 4, true);
  b.padTo(kNearBound, figures.own.bytes);
  figures.paddedBound = b.measure("padded", 3, true);
  padEarlierRefund(b.f(), 0);

  // Each copy adds about as much as the earlier refund's rows take in the document; the first
  // batch gives the exact share.
  const int firstCopies = static_cast<int>(kNearOneMiB / (figures.own.bytes / 5)) / 2;
  copyEarlierRefund(b.f(), 0, firstCopies);
  b.takeCopies();
  const size_t perCopy = (b.history() - figures.own.bytes) / static_cast<size_t>(firstCopies);
  const int nearOneMiB = static_cast<int>((kNearOneMiB - figures.own.bytes) / perCopy);
  copyEarlierRefund(b.f(), firstCopies, nearOneMiB - firstCopies);
  b.takeCopies();
  figures.rows = b.measure(std::to_string(nearOneMiB) + " copies", kAdjustmentBenchRuns / 4, false);
  const int nearBound = static_cast<int>((kNearBound - figures.own.bytes) / perCopy);
  copyEarlierRefund(b.f(), nearOneMiB, nearBound - nearOneMiB);
  b.takeCopies();
  figures.rowsBound = b.measure(std::to_string(nearBound) + " copies", 3, false);
  return figures;
}

struct LegFigures {
  double leg = 0;
  double replay = 0;
  double budget = 0;
  double bill = 0;
  size_t legCalls = 0;
  size_t budgetCalls = 0;
};

// A one-advance order paid, the journal filled to `rows` rows, its adjustment prepared and its leg
// recorded once (then replayed); a two-advance adjustment's budget and next bill after `rows`.
LegFigures measureLeg(qint64 rows) {
  LegFigures figures;
  BusinessJournalFixture f(
      [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); });
  f.openShift();
  JournalOrderShape shape;
  shape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
  const MutationOrder order = f.createOrder(shape);
  JournalAdvance advance;
  advance.paymentNo = "01JAQZ0000000000000000PAY1";
  advance.fiscalKey = "01JAQZ0000000000000000ADV1";
  advance.key = "op-advance-1";
  advance.amountMinor = 1650;
  f.collectCashPrepayment(order, advance);
  pos::bench::fillBusinessJournal(f, rows, 0, kPrepareMillis - 30000);
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  PrepareWorld prepared(f);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  if (prepared.prepare(PrepareAsk{}, &intent) != QLatin1String("ok")) std::printf("  no intent\n");
  f.trustAt(kPrepareMillis + 1000);
  LegWorld w(f);
  const std::size_t before = f.world().core->calls().size();
  figures.leg = pos::bench::timedMedian(("one-advance leg, " + size).c_str(), 1, [&] {
    if (w.leg() != kRecorded) std::printf("  leg refused\n");
  });
  figures.legCalls = f.world().core->calls().size() - before;
  figures.replay = pos::bench::timedMedian(("one-advance leg replayed, " + size).c_str(), 5, [&] {
    if (w.leg() != kRecorded) std::printf("  replay refused\n");
  });

  AdjustmentLegsWorld two;
  const POSBusinessOperation first = two.leg(0);
  two.deliver(first);
  pos::bench::fillBusinessJournal(two.f, rows, 0, kDeliveredT0Millis + 60000);
  LocalBusinessRepository business = two.business();
  const std::size_t asked = two.f.world().core->calls().size();
  figures.budget = pos::bench::timedMedian(
      ("two-advance budget, " + size).c_str(), kAdjustmentBenchRuns / 4, [&] {
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(two.f.scope(),
                                                                                   two.t0));
      });
  figures.budgetCalls = (two.f.world().core->calls().size() - asked) / (kAdjustmentBenchRuns / 4);
  figures.bill = pos::bench::timedMedian(
      ("two-advance bill of leg 1, " + size).c_str(), kAdjustmentBenchRuns / 4, [&] {
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundBill(
            two.f.scope(), two.t0, 1));
      });
  return figures;
}

// The document's figures of one journal size: per size the peak memory of a group read and of
// one build in multiples of the document, and how many builds' worth of the document's time a
// group read spends (the time above the recorded size's, against one build's).
void reportGroup(const char* journal, const GroupFigures& g) {
  const auto peak = [](qint64 bytes, size_t document) {
    return double(bytes) / double(std::max<size_t>(document, 1));
  };
  const auto builds = [&g](const HistoryFigures& h) {
    return (h.group - g.own.group) / std::max(h.build - g.own.build, 1e-9);
  };
  for (const HistoryFigures* h : {&g.padded, &g.paddedBound}) {
    std::printf(
        "%s, %zu bytes: group +%.1f MiB peak (%.1fx), %.2f builds' worth; one build +%.1f MiB "
        "(%.1fx), %.0f MiB/s\n",
        journal, h->bytes, double(h->groupPeak) / (1 << 20), peak(h->groupPeak, h->bytes),
        builds(*h), double(h->buildPeak) / (1 << 20), peak(h->buildPeak, h->bytes),
        double(h->bytes) / (1 << 20) / (h->build / 1000));
  }
  for (const HistoryFigures* h : {&g.rows, &g.rowsBound}) {
    std::printf("%s, %zu bytes of copied rows: one build +%.1f MiB (%.1fx), %.0f MiB/s\n", journal,
                h->bytes, double(h->buildPeak) / (1 << 20), peak(h->buildPeak, h->bytes),
                double(h->bytes) / (1 << 20) / (h->build / 1000));
  }
}

void measureGroups() {
  const GroupFigures small = measureGroup(10000);
  const GroupFigures large = measureGroup(100000);
  reportGroup("10^4", small);
  reportGroup("10^5", large);
  std::printf(
      "10^4 -> 10^5 rows: group %.2fx, near 1 MiB %.2fx, near bound %.2fx; history %.2fx, near 1 "
      "MiB %.2fx, near bound %.2fx; copied rows near 1 MiB %.2fx, near bound %.2fx\n",
      large.own.group / small.own.group, large.padded.group / small.padded.group,
      large.paddedBound.group / small.paddedBound.group, large.own.build / small.own.build,
      large.padded.build / small.padded.build, large.paddedBound.build / small.paddedBound.build,
      large.rows.build / small.rows.build, large.rowsBound.build / small.rowsBound.build);
}

// Every text `from` in `value` replaced by `to`.
void replaceBenchText(Json& value, const std::string& from, const std::string& to) {
  if (value.is_string() && value.get_ref<const std::string&>() == from) value = to;
  if (value.is_structured()) {
    for (Json& member : value) replaceBenchText(member, from, to);
  }
}

// The double's planner, with the water the void keeps named by `nameBytes` more letters in the
// state after (only its invoice line names it): a plan as large as the core may give, which the
// leg and its budget carry as they stand.
FiscalDoubleOrderPlanner paddedBenchPlanner(int nameBytes) {
  return [nameBytes](const Json& chain, const Json& command, const Json& stateBefore,
                     const QString& beforeContentSha256) {
    Json plan = plannedFiscalDoubleOrderMutation(chain, command, stateBefore, beforeContentSha256);
    replaceBenchText(plan["state"], "Agua",
                     "Agua " + std::string(static_cast<size_t>(nameBytes), 'a'));
    plan["after_content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(plan.at("state")));
    return plan;
  };
}

struct TwoAdvanceLegFigures {
  double leg = 0;
  double budget = 0;
  size_t legCalls = 0;
  size_t budgetCalls = 0;
  qint64 budgetBytes = 0;
  size_t planBytes = 0;
};

// Two advances of 10.00 and 6.50 paying the order, the journal filled to `rows` rows, the
// adjustment prepared by the product (the kept water's name `nameBytes` letters longer in the
// plan) and its first leg recorded by the product (its budget inside); then the budget alone, as
// the next leg asks it.
TwoAdvanceLegFigures measureTwoAdvanceLeg(qint64 rows, int nameBytes) {
  TwoAdvanceLegFigures figures;
  PrepareWorld prepared(PrepareWorld::journal(PrepareGrant::admittingAdjustments), {1000, 650});
  BusinessJournalFixture& f = prepared.f;
  if (nameBytes > 0) f.world().core->orderMutationPlanner = paddedBenchPlanner(nameBytes);
  pos::bench::fillBusinessJournal(f, rows, 0, kPrepareMillis - 30000);
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  const QString made = prepared.prepare(PrepareAsk::twoAdvances(), &intent);
  if (made != QLatin1String("ok")) {
    std::printf("  no intent: %s\n", qPrintable(made));
    return figures;
  }
  figures.planBytes = fiscalUtf8(intent->plan().encoded()).size();
  LegWorld w(f);
  const std::string what =
      "two-advance leg 0 (plan " + std::to_string(figures.planBytes) + " bytes), " + size;
  const std::size_t before = f.world().core->calls().size();
  figures.leg = pos::bench::timedMedian(what.c_str(), 1, [&] {
    const QString recorded = w.leg();
    if (recorded != kRecorded) std::printf("  leg refused: %s\n", qPrintable(recorded));
  });
  figures.legCalls = f.world().core->calls().size() - before;
  LocalBusinessRepository business = f.business();
  const int runs = kAdjustmentBenchRuns / 8;
  const std::size_t asked = f.world().core->calls().size();
  figures.budget = pos::bench::timedMedian(("  its budget again, " + size).c_str(), runs, [&] {
    try {
      figures.budgetBytes = awaitTask(
          business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(f.scope(), *w.t0));
    } catch (const PosError& error) {
      std::printf("  budget refused: %s\n", qPrintable(error.message()));
    }
  });
  figures.budgetCalls = (f.world().core->calls().size() - asked) / runs;
  return figures;
}

void reportTwoAdvanceLeg(const char* name, int nameBytes) {
  const TwoAdvanceLegFigures small = measureTwoAdvanceLeg(10000, nameBytes);
  const TwoAdvanceLegFigures large = measureTwoAdvanceLeg(100000, nameBytes);
  std::printf(
      "%s: plan %zu bytes; core calls: leg %zu, budget %zu (10^5: %zu, %zu); budget sized %lld "
      "canonical bytes (10^5: %lld)\n",
      name, small.planBytes, small.legCalls, small.budgetCalls, large.legCalls, large.budgetCalls,
      static_cast<long long>(small.budgetBytes), static_cast<long long>(large.budgetBytes));
  std::printf("%s, 10^4 -> 10^5 rows: leg %.2fx, budget %.2fx\n", name, large.leg / small.leg,
              large.budget / small.budget);
}

void measureReads() {
  const AdjustmentFigures small = measure(10000);
  const AdjustmentFigures large = measure(100000);
  std::printf("10^4 -> 10^5 rows: refund set %.2fx, advance selectors %.2fx, refunds %.2fx\n",
              large.refundSet / small.refundSet, large.selectors / small.selectors,
              large.priorRefunds / small.priorRefunds);
  measureGroups();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // "legs": only the recording of the legs; "two": only the two-advance legs; "group": only the
  // delivered group and its history.
  const std::string only = argc < 2 ? std::string() : std::string(argv[1]);
  if (only == "group") {
    measureGroups();
    return 0;
  }
  if (only.empty()) measureReads();
  reportTwoAdvanceLeg("small two-advance intent", 0);
  reportTwoAdvanceLeg("large two-advance intent", kLargeWaterName);
  if (only == "two") return 0;
  const LegFigures smallLeg = measureLeg(10000);
  const LegFigures largeLeg = measureLeg(100000);
  std::printf("core calls: one-advance leg %zu, two-advance budget %zu (both sizes: %zu, %zu)\n",
              smallLeg.legCalls, smallLeg.budgetCalls, largeLeg.legCalls, largeLeg.budgetCalls);
  std::printf("10^4 -> 10^5 rows: leg %.2fx, replay %.2fx, budget %.2fx, bill %.2fx\n",
              largeLeg.leg / smallLeg.leg, largeLeg.replay / smallLeg.replay,
              largeLeg.budget / smallLeg.budget, largeLeg.bill / smallLeg.bill);
  return 0;
}
