// Hand-run timings of the seal's read side over a real database file: the reconciliation of every
// original business source with the journal, for 10^3 orders (10^4 operations) and 10^4 orders
// (10^5 operations). Each order is created and prepaid in nine cash collections, each with its
// payment row, drawer event and fiscal record; the journals' readers hand back the fixture's rows.
// Every source table is held in memory for the run, so the peak grows with the scope.
#include <sys/resource.h>

#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kCollectionsPerOrder = 9;

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One open shift, `orders` orders of 10 operations each, written in one transaction.
void fillScope(SourceReconciliationWorld& w, int orders) {
  const QString scopeKey = w.scopeKey();
  auto readers = w.readers;
  auto work = [scopeKey, orders, readers](PosSqlConnection& c) {
    qint64 sequence = 0;
    const auto operation = [&](const QString& type, const QString& key, const Json& facts) {
      ++sequence;
      const Json body{{"operation_key", fiscalUtf8(key)}, {"facts", facts}};
      const QString fingerprint = originalBusinessRequestFingerprint(scopeKey, type, facts);
      c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                               "operation_sequence, operation_type, staff_no, "
                               "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                               "(?, ?, ?, ?, 'S001', ?, ?, ?)"),
                {scopeKey, key, sequence, type, fingerprint, fiscalCanonicalJson(body, 1048576),
                 1735689600000 + sequence});
      return fingerprint;
    };
    operation(QStringLiteral("shift.open"), QStringLiteral("op-shift-open"),
              Json{{"shift_no", "S-1"}, {"opening_float_minor", 10000}, {"currency", "EUR"}});
    c.execute(QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                             "active_scope, status, opening_float_minor, opened_at_millis) VALUES "
                             "(?, 'S-1', 'S001', ?, 'open', 10000, ?)"),
              {scopeKey, scopeKey, qint64{1735689600001}});
    for (int n = 0; n < orders; ++n) {
      const std::string orderNo = "O-" + std::to_string(n);
      const std::string billNo = "B-" + std::to_string(n);
      const Json facts{{"order_no", orderNo},
                       {"bill_no", billNo},
                       {"order_type", "takeaway"},
                       {"rule_snapshot_reference", "rules:1"},
                       {"facts", {{"total_minor", 2900}, {"tax_minor", 264}}},
                       {"tax_summaries", Json::array({{{"rate_basis_points", 1000}}})},
                       {"invoice_snapshot", {{"lines", Json::array({"Paella", "Agua"})}}}};
      const Json draft{{"facts", facts.at("facts")},
                       {"tax_summaries", facts.at("tax_summaries")},
                       {"invoice_snapshot", facts.at("invoice_snapshot")}};
      operation(QStringLiteral("order.create"), fiscalText("op-create-" + orderNo), facts);
      const qint64 createdAt = 1735689600000 + sequence;
      c.execute(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                               "status, order_type, rule_snapshot_reference, fiscal_draft_json, "
                               "currency, total_minor, tax_minor, created_at_millis) VALUES (?, "
                               "?, 'S001', 'open', 'takeaway', 'rules:1', ?, 'EUR', 2900, 264, "
                               "?)"),
                {scopeKey, fiscalText(orderNo), fiscalCanonicalJson(draft, 98304), createdAt});
      c.execute(QStringLiteral("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, "
                               "status, currency, total_minor, paid_minor) VALUES (?, ?, ?, "
                               "'open', 'EUR', 2900, ?)"),
                {scopeKey, fiscalText(billNo), fiscalText(orderNo), qint64{kCollectionsPerOrder}});
      for (int p = 0; p < kCollectionsPerOrder; ++p) {
        const QString paymentNo = fiscalText("P-" + std::to_string(n) + "-" + std::to_string(p));
        const QString fiscalKey = QStringLiteral("sale:") + paymentNo;
        const QString key = QStringLiteral("op-pay-") + paymentNo;
        const Json payment{{"payment_no", fiscalUtf8(paymentNo)},
                           {"order_no", orderNo},
                           {"bill_no", billNo},
                           {"shift_no", "S-1"},
                           {"fiscal_operation_key", fiscalUtf8(fiscalKey)},
                           {"amount_minor", 1},
                           {"collection_kind", "advance_payment"},
                           {"tip_minor", 0},
                           {"tendered_minor", 1},
                           {"change_minor", 0}};
        const QString fingerprint = operation(QStringLiteral("payment.cash"), key, payment);
        const qint64 at = 1735689600000 + sequence;
        c.execute(QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, "
                                 "order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
                                 "request_fingerprint, currency, amount_minor, tip_minor, "
                                 "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, "
                                 "?, ?, 'S-1', 'S001', ?, ?, 'EUR', 1, 0, 1, 0, ?)"),
                  {scopeKey, paymentNo, fiscalText(orderNo), fiscalText(billNo), fiscalKey,
                   fingerprint, at});
        c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                                 "shift_no, payment_no, staff_no, currency, amount_minor, "
                                 "occurred_at_millis) VALUES (?, ?, 'S-1', ?, 'S001', 'EUR', 1, "
                                 "?)"),
                  {scopeKey, paymentNo, paymentNo, at});
        c.execute(QStringLiteral(
                      "INSERT INTO pos_fiscal_records (installation_no, operation_key, "
                      "scope_key, record_sequence, request_fingerprint, "
                      "content_fingerprint, source_fact_reference, operation, issued_identity, "
                      "invoice_number, issued_date, invoice_issued_at, snapshot_json, "
                      "record_xml, record_hash, previous_hash) VALUES ('I-1', ?, ?, "
                      "?, ?, ?, ?, 'issue', ?, ?, '2025-01-01', "
                      "'2025-01-01T01:00:00.000+01:00', '{}', '<FiscalRecord/>', ?, "
                      "'')"),
                  {fiscalKey, scopeKey, sequence, fingerprint, fingerprint, paymentNo, fiscalKey,
                   QString(QStringLiteral("T/") + paymentNo), fingerprint});
        POSBusinessPayment row;
        row.scopeKey = scopeKey;
        row.paymentNo = paymentNo;
        row.orderNo = fiscalText(orderNo);
        row.billNo = fiscalText(billNo);
        row.shiftNo = QStringLiteral("S-1");
        row.staffNo = QStringLiteral("S001");
        row.fiscalOperationKey = fiscalKey;
        row.requestFingerprint = fingerprint;
        row.currency = QStringLiteral("EUR");
        row.amountMinor = 1;
        row.tenderedMinor = 1;
        row.occurredAtMillis = at;
        readers->payments[key] = row;
      }
    }
  };
  awaitTask(w.m.world.database->writeTransaction(work));
}

void benchReconciliation(int orders) {
  SourceReconciliationWorld w;
  fillScope(w, orders);
  const long before = peakResidentKib();
  const std::string what = "reconcile " + std::to_string(orders) + " orders, " +
                           std::to_string(orders * (kCollectionsPerOrder + 1) + 1) + " operations";
  bench::timedMedian(what.c_str(), 3, [&] {
    const QString outcome = w.reconcile();
    if (outcome != kReconciled) std::printf("  failed: %s\n", qPrintable(outcome));
  });
  std::printf("  peak resident %ld KiB (before the runs %ld KiB)\n", peakResidentKib(), before);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchReconciliation(1000);
  benchReconciliation(10000);
  std::printf(
      "Every source table and every operation's facts are held in memory for the run and searched "
      "by key: time and peak memory grow linearly with the scope.\n");
  return 0;
}
