// The fills and timings of the hand-run prepaid benches: cash rows of other payments in the
// journal, the money tables grown by copies of the rows the terminal's own acts wrote, and a call
// timed with its core calls at a given pace.
#pragma once

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"

namespace pos::bench {

inline qint64 fiscalWallMillis(pos::test::BusinessJournalFixture& f) {
  return f.world().core->clock().wallNow().microsecondsSinceEpoch() / 1000;
}

// Rows of other payments and another order until the journal holds `rows`, all at the clock's
// instant (10^5 rows a second apart would run past the grant's day); the clock moves on after.
inline void fillOtherCashRows(pos::test::BusinessJournalFixture& f, qint64 rows) {
  using pos::test::Json;
  const qint64 at = fiscalWallMillis(f);
  const qint64 from = f.orders.sequence();
  const qint64 third = (rows - from) / 3;
  fillBusinessJournalRows(
      f, from + third, "payment.cash",
      [](qint64 sequence) {
        return Json{{"payment_no", "P-F" + std::to_string(sequence)}, {"order_no", "O-F"}};
      },
      at);
  fillBusinessJournalRows(
      f, from + 2 * third, "refund.cash",
      [](qint64 sequence) {
        return Json{{"refund_no", "R-F" + std::to_string(sequence)},
                    {"payment_no", "P-F" + std::to_string(sequence)},
                    {"order_no", "O-F"}};
      },
      at);
  fillBusinessJournal(f, rows, 0, at);
  f.world().core->clock().advance(1000);
}

// The columns of the money tables that name a row, an order, a shift or a record: a copy takes
// them with its own suffix, so that no lookup of the copied order or its records meets it.
inline bool moneyKeyColumn(const QString& column) {
  static const QStringList keys = {QStringLiteral("payment_no"),
                                   QStringLiteral("refund_no"),
                                   QStringLiteral("operation_key"),
                                   QStringLiteral("payment_operation_key"),
                                   QStringLiteral("fiscal_operation_key"),
                                   QStringLiteral("original_fiscal_operation_key"),
                                   QStringLiteral("order_no"),
                                   QStringLiteral("bill_no"),
                                   QStringLiteral("shift_no"),
                                   QStringLiteral("original_shift_no"),
                                   QStringLiteral("refund_operation_key"),
                                   QStringLiteral("active_attempt_key"),
                                   QStringLiteral("dedupe_key"),
                                   QStringLiteral("entity_id"),
                                   QStringLiteral("command_key"),
                                   QStringLiteral("issued_identity"),
                                   QStringLiteral("source_fact_reference"),
                                   QStringLiteral("invoice_number"),
                                   QStringLiteral("installation_no"),
                                   QStringLiteral("order_id"),
                                   QStringLiteral("payment_id"),
                                   QStringLiteral("shift_id"),
                                   QStringLiteral("refund_id")};
  return keys.contains(column);
}

// `copies` copies of every row the acts wrote so far into the payments, the refunds, their cash
// deliveries, the fiscal records (each copy its own installation, outside this one's chain) and
// the final settlements' controls, payloads as written; the rows counted after. With `source`,
// the rows of that world's file, taken into this world's scope.
inline std::map<QString, qint64> copyMoneyRows(
    pos::test::BusinessJournalFixture& f, int copies,
    pos::test::BusinessJournalFixture* source = nullptr) {
  const QString from = source ? pos::test::awaitTask(source->world().database->run(
                                    [](PosSqlConnection& c) { return c.path(); }))
                              : QString();
  const QString scopeKey = f.scope().scopeKey();
  const QString controls = QString::fromLatin1(kPosCashFinalPrepaymentControl);
  const std::vector<std::pair<QString, QString>> tables = {
      {QStringLiteral("pos_business_payments"), QString()},
      {QStringLiteral("pos_business_refunds"), QString()},
      {QStringLiteral("pos_cash_delivery_actions"), QString()},
      {QStringLiteral("pos_fiscal_records"), QString()},
      {QStringLiteral("pos_local_queue_items"),
       QStringLiteral(" WHERE queue_type = '") + controls + QStringLiteral("'")}};
  std::map<QString, qint64> counts;
  auto work = [&](PosSqlConnection& c) {
    const QString origin = from.isEmpty() ? QString() : QStringLiteral("bench_source.");
    c.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS bench_copies (k INTEGER)"));
    c.execute(QStringLiteral("DELETE FROM bench_copies"));
    for (int k = 1; k <= copies; ++k) {
      c.execute(QStringLiteral("INSERT INTO bench_copies VALUES (?)"), {qint64(k)});
    }
    for (const auto& [table, where] : tables) {
      QStringList columns;
      QStringList values;
      for (const PosResultRow& row :
           c.select(QStringLiteral("SELECT name FROM pragma_table_info('") + table +
                    QStringLiteral("')"))) {
        const QString column = std::get<QString>(row.at(0));
        columns << column;
        if (column == QLatin1String("scope_key") && !from.isEmpty()) {
          values << QStringLiteral("'") + scopeKey + QStringLiteral("'");
        } else if (column == QLatin1String("id")) {
          values << QStringLiteral("id + k * 1000000");
        } else if (moneyKeyColumn(column)) {
          values << QStringLiteral("CASE WHEN %1 IS NULL THEN NULL ELSE %1 || '-F' || k END")
                        .arg(column);
        } else {
          values << column;
        }
      }
      c.execute(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                columns.join(QLatin1Char(',')) + QStringLiteral(") SELECT ") +
                values.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + origin + table +
                QStringLiteral(", bench_copies") + where);
      counts[table] = std::get<qint64>(
          c.select(QStringLiteral("SELECT count(*) FROM ") + table + where).front().at(0));
    }
  };
  const auto detach = [&from](PosSqlConnection& c) {
    if (!from.isEmpty()) c.execute(QStringLiteral("DETACH DATABASE bench_source"));
  };
  if (!from.isEmpty()) {
    // ATTACH waits for no transaction; the copy then runs in one.
    pos::test::awaitTask(f.world().database->run([&from](PosSqlConnection& c) {
      c.execute(QStringLiteral("ATTACH DATABASE ? AS bench_source"), {from});
    }));
  }
  pos::test::awaitTask(f.world().database->writeTransaction(work));
  pos::test::awaitTask(f.world().database->run(detach));
  return counts;
}

inline void printMoneyRows(const std::map<QString, qint64>& counts) {
  std::printf("  money tables:");
  for (const auto& [table, count] : counts) {
    std::printf(" %s %lld", qPrintable(table), static_cast<long long>(count));
  }
  std::printf("\n");
}

// One run of `call` to find the core calls it makes, then `call` timed `runs` times with each of
// those calls answered after `delayMillis`: the median and the core calls of one run. At no delay
// the calls are also printed by kind.
inline CoreFigure timedCoreRuns(pos::test::FiscalCoreDouble& core, const std::string& what,
                                const char* unit, int delayMillis, int runs,
                                const std::function<void()>& call) {
  using pos::test::FiscalCoreOp;
  const size_t first = core.calls().size();
  call();
  std::vector<FiscalCoreOp> ops;
  for (size_t i = first; i < core.calls().size(); ++i) ops.push_back(core.calls()[i].op);
  CoreFigure figure{0, ops.size()};
  if (delayMillis == 0) {
    std::map<QString, int> kinds;
    for (FiscalCoreOp op : ops) ++kinds[pos::test::fiscalCoreOpName(op)];
    std::printf("  core calls of one %s by kind:", unit);
    for (const auto& [name, count] : kinds) std::printf(" %s %d", qPrintable(name), count);
    std::printf("\n");
  }
  const std::string line = what + ", core " + std::to_string(delayMillis) + " ms per call";
  figure.millis = timedMedian(line.c_str(), runs, [&] {
    if (delayMillis > 0) {
      for (FiscalCoreOp op : ops) {
        core.script(op, pos::test::FiscalCoreScript::generated().after(
                            std::chrono::milliseconds(delayMillis)));
      }
    }
    const size_t before = core.calls().size();
    call();
    figure.calls = core.calls().size() - before;
  });
  std::printf("  %zu core calls per %s\n", figure.calls, unit);
  return figure;
}

}  // namespace pos::bench
