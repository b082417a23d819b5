// Hand-run timings of the seal over a real database file, for 10^3 orders (10^4 operations) and
// 10^4 orders (10^5 operations):
// - the reconciliation of every original business source with the journal, each order created
//   and prepaid in nine cash collections, each with its payment row, drawer event and fiscal
//   record (bodies as far as the reconciliation reads them);
// - prepareBusinessSeal and readBusinessSeal over journals as the journal writes them (canonical
//   chained bodies under the installed grant): each order created from the signed menu, taking
//   two paellas, and prepaid in nine cash collections with their numbered fiscal receipts (the
//   chain the seal audits); the core double answering at once and after 2 ms per call.
// The journals' readers hand back the fixture's rows. The core double records its calls without
// their arguments, so the peak is the product's own. The reconciliation decodes each body once,
// a page at a time, and holds of each operation only what its checks read; payments and drawer
// events are read once, as digests.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"

namespace {

using namespace pos;
using namespace pos::test;

// With its creation an order makes ten operations. Each collection takes one minor unit, so this
// is also the bill's paid amount.
constexpr int kCollectionsPerOrder = 9;

// The resident set now and its peak since the last reset, from the kernel's own counters.
long residentField(const char* name) {
  // A line reads like "VmRSS:    20480 kB". The name includes the colon, so atol starts at the
  // blanks, skips them and stops before the unit, giving 20480. The result is in KiB, or -1 when
  // the status cannot be opened or has no such line.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, name, length) == 0) value = std::atol(line + length);
  }
  std::fclose(status);
  return value;
}
long currentResidentKib() { return residentField("VmRSS:"); }
long currentPeakResidentKib() { return residentField("VmHWM:"); }
// Writing 5 to clear_refs starts the peak again from the resident set now.
void resetPeakResident() {
  // Where this cannot be opened the peak is left as it was, and the next reading covers the time
  // before as well.
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (!refs) return;
  std::fputs("5", refs);
  std::fclose(refs);
}

// One open shift, `orders` orders of 10 operations each, written in one transaction.
void fillScope(SourceReconciliationWorld& w, int orders) {
  // The lambda takes its values by copy; the copied readers handle still points at the world's
  // readers, so the payments added through it are found by the reconciliation.
  const QString scopeKey = w.scopeKey();
  auto readers = w.readers;
  auto work = [scopeKey, orders, readers](PosSqlConnection& c) {
    qint64 sequence = 0;
    // Writes one journal row and returns the fingerprint of its facts, which the payment and its
    // fiscal record must repeat. The sequence is raised first and stays at this operation
    // afterwards, so callers read it to date the rows that belong to the operation.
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
    // Takes sequence 1 and so the time 1735689600001, the opening time written in the shift's row
    // below.
    operation(QStringLiteral("shift.open"), QStringLiteral("op-shift-open"),
              Json{{"shift_no", "S-1"}, {"opening_float_minor", 10000}, {"currency", "EUR"}});
    c.execute(QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                             "active_scope, status, opening_float_minor, opened_at_millis) VALUES "
                             "(?, 'S-1', 'S001', ?, 'open', 10000, ?)"),
              {scopeKey, scopeKey, qint64{1735689600001}});
    for (int n = 0; n < orders; ++n) {
      const std::string orderNo = "O-" + std::to_string(n);
      const std::string billNo = "B-" + std::to_string(n);
      // The tax is the part contained in the total at 1000 basis points: 2900 * 1000 / 11000 =
      // 263.6, rounded to 264.
      const Json facts{{"order_no", orderNo},
                       {"bill_no", billNo},
                       {"order_type", "takeaway"},
                       {"rule_snapshot_reference", "rules:1"},
                       {"facts", {{"total_minor", 2900}, {"tax_minor", 264}}},
                       {"tax_summaries", Json::array({{{"rate_basis_points", 1000}}})},
                       {"invoice_snapshot", {{"lines", Json::array({"Paella", "Agua"})}}}};
      // Taken from the operation's own facts, so the draft kept with the order agrees with what
      // the journal says was created.
      const Json draft{{"facts", facts.at("facts")},
                       {"tax_summaries", facts.at("tax_summaries")},
                       {"invoice_snapshot", facts.at("invoice_snapshot")}};
      // Has to come before createdAt is read, since the call moves the sequence on. Order 0 is
      // created at sequence 2 and paid at 3 to 11; order 1 is created at 12.
      operation(QStringLiteral("order.create"), fiscalText("op-create-" + orderNo), facts);
      const qint64 createdAt = 1735689600000 + sequence;
      c.execute(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                               "status, order_type, rule_snapshot_reference, fiscal_draft_json, "
                               "currency, total_minor, tax_minor, created_at_millis) VALUES (?, "
                               "?, 'S001', 'open', 'takeaway', 'rules:1', ?, 'EUR', 2900, 264, "
                               "?)"),
                {scopeKey, fiscalText(orderNo), fiscalCanonicalJson(draft, 98304), createdAt});
      // The paid amount is written ahead of the payments that make it up. Both are in the same
      // transaction, so no reader sees the bill without them.
      c.execute(QStringLiteral("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, "
                               "status, currency, total_minor, paid_minor) VALUES (?, ?, ?, "
                               "'open', 'EUR', 2900, ?)"),
                {scopeKey, fiscalText(billNo), fiscalText(orderNo), qint64{kCollectionsPerOrder}});
      for (int p = 0; p < kCollectionsPerOrder; ++p) {
        // The order and collection numbers together make the payment number, for instance P-3-0,
        // and the operation key, fiscal key and invoice number are built on it. That keeps them
        // distinct over the scope and lets the rows be matched.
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
        // The payment and the fiscal record below carry this same fingerprint; a different one
        // would break their tie to the operation.
        const QString fingerprint = operation(QStringLiteral("payment.cash"), key, payment);
        const qint64 at = 1735689600000 + sequence;
        c.execute(QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, "
                                 "order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
                                 "request_fingerprint, currency, amount_minor, tip_minor, "
                                 "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, "
                                 "?, ?, 'S-1', 'S001', ?, ?, 'EUR', 1, 0, 1, 0, ?)"),
                  {scopeKey, paymentNo, fiscalText(orderNo), fiscalText(billNo), fiscalKey,
                   fingerprint, at});
        // The drawer event takes the payment's number as its own, one event to a payment, with the
        // same amount and time.
        c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                                 "shift_no, payment_no, staff_no, currency, amount_minor, "
                                 "occurred_at_millis) VALUES (?, ?, 'S-1', ?, 'S001', 'EUR', 1, "
                                 "?)"),
                  {scopeKey, paymentNo, paymentNo, at});
        // The record sequence is that of the operation, so it has gaps where orders are created: 3
        // to 11, then 13 to 21. These rows serve to match payments with records; fillSealScope
        // writes the numbered chain that an audit can walk.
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
        // Repeats the columns inserted above. It is filed under the operation key and not the
        // payment number, so a lookup starts from the journal's row.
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
  // Waits for the commit, so the caller can measure and reconcile as soon as this returns.
  awaitTask(w.m.world.database->writeTransaction(work));
}

// The memory baseline is read after the scope is filled, so the rows and the fixture's payments
// count as resident before and not as the reconciliation's own. The peak spans the three runs
// together.
void benchReconciliation(int orders) {
  SourceReconciliationWorld w;
  w.m.world.core->keepCallArguments = false;
  fillScope(w, orders);
  const long before = currentResidentKib();
  resetPeakResident();
  // The added one is the shift's opening: 1000 orders make 1000 * 10 + 1 = 10001 operations.
  const std::string what = "reconcile " + std::to_string(orders) + " orders, " +
                           std::to_string(orders * (kCollectionsPerOrder + 1) + 1) + " operations";
  bench::timedMedian(what.c_str(), 3, [&] {
    // A run that fails is still timed and the bench goes on, so a printed failure means that the
    // median is not that of a whole reconciliation.
    const QString outcome = w.reconcile();
    if (outcome != kReconciled) std::printf("  failed: %s\n", qPrintable(outcome));
  });
  std::printf("  peak of its own %.1f MB (resident before the runs %.1f MB)\n",
              double(currentPeakResidentKib() - before) / 1024, double(before) / 1024);
}

constexpr int kSealPrepaymentsPerOrder = 9;
// Shared by the seal's fiscal records; a record and the one it names as previous therefore carry
// the same issue time.
const QString kSealIssuedAt = QStringLiteral("2025-01-01T01:00:00.000+01:00");

// An open shift and the first order through the journal fixture, then every order created from
// its creation's template and prepaid, in one transaction; the head, the fiscal chain and the
// holds as the journal and the commits left them. Operations lie 10 ms apart, inside the grant.
void fillSealScope(SourceReconciliationWorld& w, int orders) {
  // The fixture journals this as the first operation, and the shift's row takes the time of
  // sequence 1 to match.
  w.put("shift.open", "op-shift-open",
        Json{{"shift_no", "S-1"}, {"opening_float_minor", 10000}, {"currency", "EUR"}});
  w.sql(
      "INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, active_scope, status, "
      "opening_float_minor, opened_at_millis) VALUES (?, 'S-1', 'S001', ?, 'open', 10000, ?)",
      {w.scopeKey(), w.scopeKey(), mutationJournalMillis(1)});
  // The second operation, made by the fixture itself. Its stored body becomes the template for the
  // other orders, which then carry the same menu content and amounts without being built again one
  // by one.
  const SourceReconciliationWorld::PlainOrder first = w.createOrder("O-0");
  const Json createTemplate = readFiscalJson(w.m.row(first.createKey).payloadJson);
  // The query names no order, which works because just one exists at this point. It has to stay
  // ahead of the transaction that inserts the others.
  const QString draftJson =
      w.m.world.text(QStringLiteral("SELECT fiscal_draft_json FROM pos_business_orders"));
  const qint64 total = first.totalMinor;
  // The outer facts are those of the operation; the inner ones hold the order's amounts.
  const qint64 tax = createTemplate.at("facts").at("facts").at("tax_minor").get<qint64>();

  const QString scopeKey = w.scopeKey();
  const LocalFiscalScope scope = w.m.scope();
  auto readers = w.readers;
  const Json paymentTemplate = w.m.body("payment.cash", "", 3);
  // The time of the creation at sequence 2, from which the later operations are counted.
  const qint64 base = mutationJournalMillis(2);
  qint64 sequence = 2;
  QString previous = first.createKey;
  qint64 records = 0;
  QString lastInvoice;
  QString lastHash;
  // Depends on the current sequence, so it is read after the sequence has been raised: 3 gives
  // base + 10 ms, 12 gives base + 100 ms.
  const auto at = [&] { return base + (sequence - 2) * 10; };
  // Appends one operation at the current sequence, which the caller has already raised. The body
  // comes by value because its key, sequence, predecessor, time and fingerprint are overwritten
  // here, so a template can be passed again and again.
  const auto stored = [&](PosSqlConnection& c, Json body, const QString& type, const QString& key,
                          const QString& fingerprint) {
    body["operation_key"] = fiscalUtf8(key);
    body["operation_sequence"] = sequence;
    body["previous_operation_key"] = fiscalUtf8(previous);
    body["occurred_at_utc"] = fiscalUtf8(originalMutationUtc(FiscalInstant::utc(at() * 1000)));
    body["request_fingerprint"] = fiscalUtf8(fingerprint);
    c.execute(
        QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                       "operation_sequence, operation_type, staff_no, request_fingerprint, "
                       "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, 'S001', ?, "
                       "?, ?)"),
        {scopeKey, key, sequence, type, fingerprint, fiscalCanonicalJson(body, 262144), at()});
    // Moved on after the insert, so that the body names the operation before it and not itself.
    // After the loop this is the key of the journal's head.
    previous = key;
  };
  // Captures by reference, as the counters and last values are shared with the lambdas above. They
  // outlive the work because the function waits for the transaction before it returns.
  auto work = [&](PosSqlConnection& c) {
    for (int n = 0; n < orders; ++n) {
      const std::string orderNo = "O-" + std::to_string(n);
      const std::string billNo = "B-" + std::to_string(n);
      // Order 0 has its creation, order row and bill from the fixture, so it gets its prepayments
      // alone, at sequences 3 to 11. Order 1 is then created at 12.
      if (n > 0) {
        ++sequence;
        Json body = createTemplate;
        body["facts"]["order_no"] = orderNo;
        body["facts"]["bill_no"] = billNo;
        // This lies outside the facts, so it follows the operation's time without changing the
        // fingerprint taken below.
        body["issue_time_snapshot"] =
            fiscalUtf8(originalMutationUtc(FiscalInstant::utc(at() * 1000)));
        // Taken after the order and bill numbers are replaced; computed from the template's own
        // facts it would be the same for each order and match none of these bodies.
        const QString fingerprint = originalBusinessRequestFingerprint(
            scopeKey, QStringLiteral("order.create"), body.at("facts"));
        stored(c, body, QStringLiteral("order.create"), fiscalText("op-create-" + orderNo),
               fingerprint);
        // Writing the operation did not move the sequence, so at() still gives the operation's own
        // time for the order's row.
        c.execute(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                                 "status, order_type, rule_snapshot_reference, fiscal_draft_json, "
                                 "currency, total_minor, tax_minor, created_at_millis) VALUES (?, "
                                 "?, 'S001', 'open', 'takeaway', 'rules:1', ?, 'EUR', ?, ?, ?)"),
                  {scopeKey, fiscalText(orderNo), draftJson, total, tax, at()});
        // The paid amount is left out here and set for the bills together after the loop, the
        // fixture's first bill included.
        c.execute(QStringLiteral("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, "
                                 "status, currency, total_minor) VALUES (?, ?, ?, 'open', 'EUR', "
                                 "?)"),
                  {scopeKey, fiscalText(billNo), fiscalText(orderNo), total});
      }
      // Each turn writes an operation, a payment, a drawer event and a fiscal record, and adds the
      // reader's row. They are tied by the payment number, the fiscal key and the fingerprint, so
      // a change to one has to reach the others.
      for (int p = 0; p < kSealPrepaymentsPerOrder; ++p) {
        ++sequence;
        const std::string paymentNo = "P-" + std::to_string(n) + "-" + std::to_string(p);
        const std::string fiscalKey = "sale:" + paymentNo;
        const Json facts{{"payment_no", paymentNo},
                         {"order_no", orderNo},
                         {"bill_no", billNo},
                         {"shift_no", "S-1"},
                         {"fiscal_operation_key", fiscalKey},
                         {"amount_minor", 1},
                         {"collection_kind", "advance_payment"},
                         {"tip_minor", 0},
                         {"tendered_minor", 1},
                         {"change_minor", 0}};
        // Covers the facts and not the whole body, so the sequence, time and predecessor that
        // stored() writes do not affect it.
        const QString fingerprint =
            originalBusinessRequestFingerprint(scopeKey, QStringLiteral("payment.cash"), facts);
        Json body = paymentTemplate;
        body["facts"] = facts;
        const QString key = fiscalText("op-pay-" + paymentNo);
        const QString paymentText = fiscalText(paymentNo);
        // Kept so that the payment, its drawer event and the reader's row bear the time at which
        // the operation is journaled.
        const qint64 when = at();
        stored(c, body, QStringLiteral("payment.cash"), key, fingerprint);
        c.execute(QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, "
                                 "order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
                                 "request_fingerprint, currency, amount_minor, tip_minor, "
                                 "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, "
                                 "?, ?, 'S-1', 'S001', ?, ?, 'EUR', 1, 0, 1, 0, ?)"),
                  {scopeKey, paymentText, fiscalText(orderNo), fiscalText(billNo),
                   fiscalText(fiscalKey), fingerprint, when});
        c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                                 "shift_no, payment_no, staff_no, currency, amount_minor, "
                                 "occurred_at_millis) VALUES (?, ?, 'S-1', ?, 'S001', 'EUR', 1, "
                                 "?)"),
                  {scopeKey, paymentText, paymentText, when});
        // The chain as the commit leaves it: numbered receipts, each naming the one before.
        ++records;
        // Counts on across the orders: order 0 has R/1 to R/9 and order 1 starts at R/10.
        const QString invoice = QStringLiteral("R/") + QString::number(records);
        // Derived from the record's number alone, so a hash is distinct for each record and the
        // same on every run.
        const QString recordHash =
            fiscalSha256Hex(fiscalUtf8(QStringLiteral("record:") + QString::number(records)))
                .toUpper();
        Json document{{"document_type", "receipt"}, {"total_minor", 1}};
        // The first record has no predecessor to name. The others name the invoice kept from the
        // turn before, with the same issuer and issue time.
        if (records > 1) {
          document["previous_document_number_text"] = fiscalUtf8(lastInvoice);
          document["previous_issuer_tax_identifier"] = fiscalUtf8(scope.issuerTaxIdentifier());
          document["previous_issued_at"] = fiscalUtf8(kSealIssuedAt);
          document["previous_issued_date_snapshot"] = "2025-01-01";
        }
        const Json snapshot{{"document", document}, {"operation", "issue"}};
        // The record sequence here counts receipts without gaps, apart from the operation
        // sequence: the payment at operation 13 is record 10. The issued identity joins issuer,
        // environment and invoice number with bars.
        c.execute(
            QStringLiteral(
                "INSERT INTO pos_fiscal_records (installation_no, operation_key, "
                "scope_key, record_sequence, request_fingerprint, "
                "content_fingerprint, source_fact_reference, operation, issued_identity, "
                "invoice_number, issued_date, invoice_issued_at, snapshot_json, "
                "record_xml, record_hash, previous_hash) VALUES (?, ?, ?, ?, ?, ?, ?, "
                "'issue', ?, ?, '2025-01-01', ?, ?, '<FiscalRecord/>', ?, ?)"),
            {scope.installationNo(), fiscalText(fiscalKey), scopeKey, records, fingerprint,
             fingerprint, paymentText,
             scope.issuerTaxIdentifier() + u'|' + scope.environment() + u'|' + invoice, invoice,
             kSealIssuedAt, fiscalCanonicalJson(snapshot, 98304), recordHash, lastHash});
        // Changed after the insert, because the row above still needs the previous hash. After the
        // loop these two describe the chain's end for the installation's row.
        lastInvoice = invoice;
        lastHash = recordHash;
        POSBusinessPayment row;
        row.scopeKey = scopeKey;
        row.paymentNo = paymentText;
        row.orderNo = fiscalText(orderNo);
        row.billNo = fiscalText(billNo);
        row.shiftNo = QStringLiteral("S-1");
        row.staffNo = QStringLiteral("S001");
        row.fiscalOperationKey = fiscalText(fiscalKey);
        row.requestFingerprint = fingerprint;
        row.currency = QStringLiteral("EUR");
        row.amountMinor = 1;
        row.tenderedMinor = 1;
        row.occurredAtMillis = when;
        readers->payments[key] = row;
      }
    }
    // Without a condition, so it reaches the fixture's first bill too. Nine payments of one minor
    // unit make 9.
    c.execute(QStringLiteral("UPDATE pos_business_bills SET paid_minor = ?"),
              {qint64{kSealPrepaymentsPerOrder}});
    // Has to follow the loop, as it records where the journal and the chain ended. For 1000 orders
    // that is operation 2 + 9 + 999 * 10 = 10001 and record 9000. A head behind the rows would not
    // agree with what a walk finds.
    c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET "
                             "last_business_operation_sequence = ?, "
                             "last_business_operation_key = ?, business_head_verified = 1, "
                             "last_record_sequence = ?, last_hash = ?, last_invoice_number = ?, "
                             "last_issued_at = ?, last_issued_date = '2025-01-01'"),
              {sequence, previous, records, lastHash, lastInvoice, kSealIssuedAt});
    // Keeps the receipt series in step with the last invoice: with 9000 records the last one is
    // R/9000.
    c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = ? WHERE "
                             "document_type = 'receipt'"),
              {records});
    // Two units for each order, the first included, so that the holds agree with the created
    // orders: 1000 orders consume 2000.
    c.execute(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = ?"),
              {qint64{2} * orders});
  };
  awaitTask(w.m.world.database->writeTransaction(work));
}

// Calls per operation of the core double since `from`.
std::map<FiscalCoreOp, int> sealCoreCalls(const FiscalCoreDouble& core, size_t from) {
  // A missing operation starts at zero when it is first counted. The caller takes the number of
  // calls before the step it measures and passes it as the start.
  std::map<FiscalCoreOp, int> counted;
  for (size_t i = from; i < core.calls().size(); ++i) ++counted[core.calls()[i].op];
  return counted;
}

// The counts are summed first, so that the total can stand ahead of the figures by operation.
void printSealCalls(const std::map<FiscalCoreOp, int>& calls) {
  int total = 0;
  for (const auto& [op, count] : calls) total += count;
  std::printf("  core calls %d:", total);
  for (const auto& [op, count] : calls) {
    std::printf(" %s %d", qPrintable(fiscalCoreOpName(op)), count);
  }
  std::printf("\n");
}

// The steps build on one another: prepare leaves the seal that read checks, a receipt is then kept
// for it, and the renewal comes last. With paced, prepare and read are repeated against a slower
// core; with cold, the chain walk before the first prepare is left out.
void benchSeal(int orders, int runs, bool paced = true, bool cold = false) {
  // The quantity given to the world is what fillSealScope later marks as consumed, two for each
  // order.
  SourceReconciliationWorld w(qint64{2} * orders, false);
  FiscalCoreDouble& core = *w.m.world.core;
  core.keepCallArguments = false;
  fillSealScope(w, orders);
  const QString authorizationNo = QString::fromStdString(kInstalledAuthorization);
  const std::string size =
      std::to_string(orders) + " orders, " +
      std::to_string(w.integer("SELECT COUNT(*) FROM pos_business_operations")) + " operations";
  // Clears the kept seal and receipt from the authorization rows, so that the next prepare makes a
  // seal instead of finding one.
  const auto unseal = [&] {
    w.sql(
        "UPDATE pos_fiscal_authorization_requests SET business_seal_json = NULL, "
        "business_seal_receipt_json = NULL");
  };
  // Holds the command from the latest successful prepare; the receipt further down is built from
  // it.
  std::optional<OfflineBusinessSealCommand> seal;
  const auto prepare = [&] {
    // A refusal is turned into text and printed, and the bench goes on. The times that follow such
    // a line do not describe a completed seal.
    const QString outcome = repositoryOutcome([&] {
      seal =
          awaitTask(w.repository->businessSeal().prepareBusinessSeal(w.m.scope(), authorizationNo));
    });
    if (outcome != QLatin1String("ok")) std::printf("  failed: %s\n", qPrintable(outcome));
  };
  const auto read = [&] {
    const QString outcome = repositoryOutcome([&] {
      awaitTask(w.repository->businessSeal().readBusinessSeal(w.m.scope(), authorizationNo));
    });
    if (outcome != QLatin1String("ok")) std::printf("  failed: %s\n", qPrintable(outcome));
  };

  size_t from = core.calls().size();
  // Read after the filling, so the fixture's own memory is taken off the prepare's peak.
  const long filled = currentResidentKib();
  if (!cold) {
    // A terminal walks its chain whole once, when the repository opens; the acts after it,
    // the seal among them, walk only what came since.
    const auto walkStart = std::chrono::steady_clock::now();
    w.repository->chain().startChainWalk(w.m.scope());
    awaitTask(w.repository->chain().awaitChainWalk(w.m.scope()));
    std::printf(
        "  first walk of the chain when the repository opens: %.0f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - walkStart)
            .count());
    from = core.calls().size();
  }
  resetPeakResident();
  const std::string prepared = "prepareBusinessSeal " + size +
                               (cold ? ", no walk before it" : ", after the first walk") +
                               ", core at once";
  // The mark is set again in each run, after the clearing, so the counts printed below are those
  // of the last run and not a sum. The clearing itself falls within the measured time.
  const double preparedMs = bench::timedMedian(prepared.c_str(), runs, [&] {
    unseal();
    from = core.calls().size();
    prepare();
  });
  const std::map<FiscalCoreOp, int> prepareCalls = sealCoreCalls(core, from);
  printSealCalls(prepareCalls);
  // Has to be read before the next reset, which would lose the prepare's peak.
  const long preparedPeak = currentPeakResidentKib();
  resetPeakResident();
  const long beforeRead = currentResidentKib();
  from = core.calls().size();
  const std::string readText = "readBusinessSeal " + size + ", core at once";
  // Nothing is cleared between these runs: they read the seal that the last prepare left.
  bench::timedMedian(readText.c_str(), runs, [&] {
    from = core.calls().size();
    read();
  });
  const std::map<FiscalCoreOp, int> readCalls = sealCoreCalls(core, from);
  printSealCalls(readCalls);
  const long readPeak = currentPeakResidentKib();

  // A handover's steps after its prepare: the seal read back, its receipt kept, read again. Each
  // compares with the prefix the prepare walked instead of walking it again.
  unseal();
  // Makes a fresh seal after the repeated reads, so the next measured read is the first one after
  // a prepare.
  prepare();
  from = core.calls().size();
  const double readAfterPrepare =
      bench::timedMedian(("readBusinessSeal right after prepare, " + size).c_str(), 1, read);
  // The lookup gives 0 when the core made no such call, which is the number hoped for here.
  const int readAfterPrepareFolds =
      sealCoreCalls(core, from)[FiscalCoreOp::advanceOfflineBusinessSeal];
  // The receipt starts as a copy of the seal's own values and adds the status, authorization,
  // installation and time, so that it answers for exactly the seal being kept.
  Json receipt = seal->values();
  receipt["version"] = 1;
  receipt["status"] = "sealed";
  receipt["authorization_no"] = fiscalUtf8(authorizationNo);
  receipt["installation_no"] = fiscalUtf8(seal->scope().installationNo());
  receipt["sealed_at_utc"] = "2025-01-02T10:00:00.000Z";
  const QString retained = repositoryOutcome([&] {
    awaitTask(w.repository->businessSeal().retainBusinessSealReceipt(
        *seal, OfflineBusinessSealReceipt::fromResponse(receipt, false), [] { return true; }));
  });
  if (retained != QLatin1String("ok")) std::printf("  failed: %s\n", qPrintable(retained));
  // A new mark, so that folds made while the receipt was kept are not charged to the read after
  // it.
  from = core.calls().size();
  const double readAfterReceipt =
      bench::timedMedian(("readBusinessSeal after its receipt, " + size).c_str(), 1, read);
  const int readAfterReceiptFolds =
      sealCoreCalls(core, from)[FiscalCoreOp::advanceOfflineBusinessSeal];
  std::printf(
      "  after the prepare: read %.1f ms (%d folds), after the receipt %.1f ms (%d folds); goal: "
      "no fold, flat in the journal\n",
      readAfterPrepare, readAfterPrepareFolds, readAfterReceipt, readAfterReceiptFolds);
  unseal();
  std::printf("  resident before prepare %.1f MB, before read %.1f MB\n", double(filled) / 1024,
              double(beforeRead) / 1024);
  // The prepare's peak is set against the resident set from before the first walk, so memory which
  // that walk left in use counts in it. The read's peak is set against the resident set just
  // before the reads.
  std::printf(
      "  seal of %d orders: prepare %.0f ms, peak of its own %.1f MB; read peak of its own %.1f "
      "MB (goal at 10^4 orders: < 5,000 ms and < 200 MB)\n",
      orders, preparedMs, double(preparedPeak - filled) / 1024,
      double(readPeak - beforeRead) / 1024);

  // Last, as it changes the archive: the next authorization archived, as a renewal archives it,
  // is proven alone.
  const auto renewalRead = [&] {
    // Begins with a new seal of its own, then archives the renewal. The mark is taken after both,
    // so the folds counted are those of the read alone.
    unseal();
    prepare();
    journalRetained(w.m.world, renewalOf(w.m.world.facts), std::nullopt);
    from = core.calls().size();
    const double millis =
        bench::timedMedian(("readBusinessSeal after a renewal, " + size).c_str(), 1, read);
    std::printf("  after a renewal: read %.1f ms (%d folds); goal: no fold, flat in the journal\n",
                millis, sealCoreCalls(core, from)[FiscalCoreOp::advanceOfflineBusinessSeal]);
  };
  // Without pacing the renewal is the last step; with it, the renewal waits until the slower runs
  // are done, since it changes the archive they read.
  if (!paced) {
    renewalRead();
    return;
  }
  // Every call of one run again, each answered after 2 ms.
  const auto pacing = [&](const std::map<FiscalCoreOp, int>& calls) {
    // Queues one delayed answer for each call counted earlier: an operation called 3 times gets 3
    // scripts. This relies on the next run making the same calls as the counted one.
    for (const auto& [op, count] : calls) {
      for (int i = 0; i < count; ++i) {
        core.script(op, FiscalCoreScript::generated().after(std::chrono::milliseconds(2)));
      }
    }
  };
  unseal();
  pacing(prepareCalls);
  const std::string slowPrepare = "prepareBusinessSeal " + size + ", 2 ms a core call";
  // A single run, because the queued answers cover just one.
  bench::timedMedian(slowPrepare.c_str(), 1, prepare);
  // Queued after the prepare has finished, so that the prepare does not use up answers meant for
  // the read.
  pacing(readCalls);
  const std::string slowRead = "readBusinessSeal " + size + ", 2 ms a core call";
  bench::timedMedian(slowRead.c_str(), 1, read);
  renewalRead();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Line buffering lets a figure appear when it is ready, even when the output goes to a pipe
  // during a long run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "seal N [cold]": only the seal of N orders, the core at once, for a profiler; "cold" leaves out
  // the first walk before it.
  if (argc > 2 && std::string(argv[1]) == "seal") {
    // "seal 10000 cold" makes one run over 10000 orders with no walk before it; any other third
    // word, or none, keeps the walk.
    benchSeal(std::atoi(argv[2]), 1, false, argc > 3 && std::string(argv[3]) == "cold");
    return 0;
  }
  // Two sizes a factor of ten apart, so that growth beyond linear shows in the figures.
  benchReconciliation(1000);
  benchReconciliation(10000);
  std::printf(
      "Each body is decoded once, a page at a time; what is held for the run is what the checks "
      "read of each operation (no body), a digest per payment and drawer event, the marks, and "
      "the shifts, orders and bills. Goal at 10^4 orders: < 200 MB of its own.\n\n");
  // Three runs at the small size and one at the large size, where filling and sealing take much
  // longer.
  benchSeal(1000, 3);
  benchSeal(10000, 1);
  // The same seal in a process that has not walked its chain yet: the audit walks it whole.
  benchSeal(10000, 1, false, true);
  std::printf(
      "The walk reads 256 operations a page and folds each page in one core call, each archived "
      "grant is verified once, the audit verifies every fiscal record once: time and core calls "
      "grow linearly with the journal, the walk's own memory is bounded by a page.\n"
      "Goal: a seal at 10^4 orders in < 5 s with the core at once, < 200 MB peak of its own.\n");
  return 0;
}
