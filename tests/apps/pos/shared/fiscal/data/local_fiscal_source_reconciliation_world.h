// A fiscal scope with every kind of original business source for the reconciliation before a
// seal: a shift opened and closed, orders created plain, mutated, fulfilled, paid in cash,
// prepaid and settled, a refund, a cancellation and a local and a cloud replacement, each row
// written beside the journal operation that made it. The later journals' readers are stood in
// for by one that hands back the rows this fixture verified when it wrote them.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/original_source_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"
#include "tests/support/test_function.h"

namespace pos {

// The reconciliation, for these tests and the benchmark; the product never defines this class.
class SqlLocalFiscalSourceReconciliationAccess {
 public:
  // No journal is handed over on this path, so the reconciliation gets just the scope and the
  // transaction. The scope is moved on, while the repository is passed by reference and must
  // outlive the returned task.
  static QCoro::Task<void> reconcile(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     PosTransaction* transaction) {
    return repository.businessClosure().requireOriginalBusinessSources(std::move(scope),
                                                                       transaction);
  }
  static QCoro::Task<void> reconcile(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     PosTransaction* transaction, OriginalSourceJournal* walked) {
    // The caller has already filled `walked` from rows read in the same transaction. It goes on as
    // a bare pointer, so the journal must live until the returned task has finished.
    return repository.businessClosure().requireOriginalBusinessSources(std::move(scope),
                                                                       transaction, walked);
  }
};

namespace test {

// The verified rows of the fixture, by operation key (the two print sources by replacement
// fiscal operation key); an unknown key fails as a reader would.
class FixtureSourceReaders : public OriginalBusinessSourceReaders {
 public:
  // Keyed by the cash operation, such as "op-pay-P-1", not by the fiscal key "sale:P-1" that the
  // same payment also carries.
  std::map<QString, POSBusinessPayment> payments;
  std::map<QString, POSBusinessRefund> refunds;
  // This map and `roundings` are the exception to the failing lookup: a key that is not in them
  // answers nullopt. A payment's key such as "op-pay-P-4F" gets that answer, because build()
  // enters just "op-apply-O-6" here.
  std::map<QString, OriginalCashFinalPrepaymentApplicationSource> finals;
  // build() leaves this empty, so the rounding reader answers nullopt until a test adds an entry.
  std::map<QString, OriginalPrepaymentRoundingApplicationSource> roundings;
  std::map<QString, POSFiscalRecord> cancellations;
  std::map<QString, POSFiscalRecord> localReplacements;
  std::map<QString, POSFiscalRecord> cloudReplacements;
  // What the two checks before a seal fail with; none: they pass.
  std::optional<QString> unresolvedFinals;
  std::optional<QString> unresolvedDeliveries;
  // Looked at by the cash payment reader alone, and it has an effect there only when a transaction
  // is passed.
  bool writeOnRead = false;
  // Kept with the connection as the product's readers are, when set.
  bool alike = false;
  // Goes up once per call of the seven source readers, before the lookup, so a call that then
  // throws or answers nullopt is counted too. Nothing here sets it back, so a test that runs twice
  // should compare differences.
  int reads = 0;
  // Kept apart from `reads`, so a test can tell the two checks before a seal from the reading of
  // sources. A check that throws has been counted already.
  int sealChecks = 0;

  bool answerAlike() const override { return alike; }

  QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope, QString key,
                                                           PosTransaction* transaction) override {
    ++reads;
    if (writeOnRead && transaction) {
      // A reader that touches a row: a write, though it changes no value.
      std::function<void(PosSqlConnection&)> touch = [](PosSqlConnection& c) {
        // SQLite counts a row that an UPDATE matches even if its value stays the same. The
        // statement therefore raises total_changes() by the number of shift rows while the data
        // stays equal; with no shift in the table it would raise nothing.
        c.execute(QStringLiteral("UPDATE pos_business_shifts SET staff_no = staff_no"), {});
      };
      auto touching = transaction->run(std::move(touch));
      co_await touching;
    }
    co_return held(payments, key);
  }
  QCoro::Task<POSBusinessRefund> verifyOriginalCashRefundSource(LocalFiscalScope, QString key,
                                                                PosTransaction*) override {
    ++reads;
    co_return held(refunds, key);
  }
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplicationSource>>
  readRecordedCashFinalPrepaymentApplication(LocalFiscalScope, QString key,
                                             PosTransaction*) override {
    ++reads;
    const auto found = finals.find(key);
    if (found == finals.end()) co_return std::nullopt;
    // A copy: returned by name, the member itself would be moved from.
    std::optional<std::decay_t<decltype(found->second)>> copy = found->second;
    co_return copy;
  }
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplicationSource>>
  readRecordedPrepaymentRoundingApplication(LocalFiscalScope, QString key,
                                            PosTransaction*) override {
    ++reads;
    const auto found = roundings.find(key);
    if (found == roundings.end()) co_return std::nullopt;
    // A copy: returned by name, the member itself would be moved from.
    std::optional<std::decay_t<decltype(found->second)>> copy = found->second;
    co_return copy;
  }
  QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(LocalFiscalScope, QString key,
                                                                   PosTransaction*) override {
    ++reads;
    co_return held(cancellations, key);
  }
  QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(LocalFiscalScope,
                                                                       QString key,
                                                                       PosTransaction*) override {
    ++reads;
    co_return held(localReplacements, key);
  }
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope, QString key, PosTransaction*) override {
    ++reads;
    co_return held(cloudReplacements, key);
  }
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(LocalFiscalScope,
                                                              std::optional<QString>,
                                                              PosTransaction*) override {
    ++sealChecks;
    // The message set by the test becomes the text of the error, so the test can look for exactly
    // that text in the outcome. The key that the caller passes plays no part.
    if (unresolvedFinals) throw PosStateError(*unresolvedFinals);
    co_return;
  }
  QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope,
                                                           PosTransaction*) override {
    ++sealChecks;
    if (unresolvedDeliveries) throw PosStateError(*unresolvedDeliveries);
    co_return;
  }

 private:
  // Gives back a copy, so the row stays in the map and the same key can be read again. It throws
  // on an unknown key and never answers with a default row, which could pass for a real one.
  template <class Row>
  static Row held(const std::map<QString, Row>& rows, const QString& key) {
    const auto found = rows.find(key);
    if (found == rows.end()) throw PosStateError(QStringLiteral("Fixture source is unknown"));
    return found->second;
  }
};

// The outcome text of a run that did not fail; tests compare the results of reconcile() and
// reconcileAfterWalk() with it.
inline const QString kReconciled = QStringLiteral("ok");

// A coroutine of its own, so the scope taken by value lives in its frame until the reconciliation
// is done. The repository and the transaction are only pointed at and must outlive the await.
inline QCoro::Task<void> reconcileSourcesJoined(SqlLocalFiscalRepository* repository,
                                                LocalFiscalScope scope,
                                                PosTransaction* transaction) {
  auto reconciling =
      SqlLocalFiscalSourceReconciliationAccess::reconcile(*repository, scope, transaction);
  co_await reconciling;
}

// Starts without orders of its own. build() writes the full valid scope, or a test calls the
// single helpers for a smaller one. A test can then change the journal with rewrite(), a table
// with sql() or a reader's row through `readers`, and see what the reconciliation answers.
class SourceReconciliationWorld {
 public:
  // `stock`, `spareStock` and `scope` as the order world takes them.
  explicit SourceReconciliationWorld(qint64 stock = 5, bool spareStock = false,
                                     const std::optional<LocalFiscalScope>& scope = std::nullopt)
      : m([](FiscalTestGrant& grant) { grant.businessCapabilities.push_back("order.fulfill"); },
          stock, spareStock, scope) {
    // The member and the repository's options share this one object, so the rows that the helpers
    // add after the repository is made are still found by it.
    readers = std::make_shared<FixtureSourceReaders>();
    SqlLocalFiscalRepositoryOptions options;
    options.core = m.world.core;
    // The aliasing constructor: the pointer leads to the clock inside the core but shares
    // ownership of the core itself. The clock is thus never deleted on its own, and the core stays
    // alive as long as the pointer does.
    options.clock = std::shared_ptr<FiscalClock>(m.world.core, &m.world.core->clock());
    options.handover = m.world.handover;
    options.businessSources = readers;
    repository = m.world.make(options);
    timezone = fiscalUtf8(m.world.grant().registration().issueTimezone());
  }

  QString scopeKey() const { return m.scope().scopeKey(); }

  // ---- Journal rows ----

  // An operation of `type` at the next sequence with its journal fingerprint.
  POSBusinessOperation put(const std::string& type, const std::string& key, const Json& facts,
                           const QString& staffNo = QStringLiteral("S001")) {
    Json b = m.body(type, key, m.sequence() + 1);
    b["staff_no"] = fiscalUtf8(staffNo);
    b["facts"] = facts;
    // The fingerprint is taken over the scope, the type and the facts, so it must be computed from
    // the same facts that were just put into the body. The staff number has no part in it.
    b["request_fingerprint"] =
        fiscalUtf8(originalBusinessRequestFingerprint(scopeKey(), fiscalText(type), facts));
    return m.store(b, staffNo);
  }
  // Rewrites the facts of a stored operation; `refingerprint` keeps its fingerprint in step.
  void rewrite(const QString& key, const TestFunction<void(Json&)>& edit,
               bool refingerprint = false) {
    // Starts from the stored row and edits nothing but the facts. The row is updated in place, so
    // its key and its sequence stay as they were.
    POSBusinessOperation row = m.row(key);
    Json body = readFiscalJson(row.payloadJson);
    edit(body["facts"]);
    QString fingerprint = row.requestFingerprint;
    // Without this step the old fingerprint stays in both the body and the column, and the changed
    // facts no longer match it. With it, body, column and facts agree again, and a test reaches
    // the checks that lie beyond the fingerprint.
    if (refingerprint) {
      fingerprint =
          originalBusinessRequestFingerprint(scopeKey(), row.operationType, body.at("facts"));
      body["request_fingerprint"] = fiscalUtf8(fingerprint);
    }
    const QString payload = fiscalCanonicalJson(body, 16777216);
    sql("UPDATE pos_business_operations SET payload_json = ?, request_fingerprint = ? WHERE "
        "operation_key = ?",
        {payload, fingerprint, key});
    // An entry in `finals` carries its own copy of the operation. It is loaded again after the
    // update, or the reader would go on handing out the old facts beside the new journal row.
    for (auto& [name, application] : readers->finals) {
      if (name == key) application.operation = m.row(key);
    }
  }

  // ---- Source rows ----

  void sql(const char* statement, std::vector<PosSqlValue> args = {}) {
    m.world.sql(QString::fromLatin1(statement), std::move(args));
  }
  qint64 integer(const char* statement, std::vector<PosSqlValue> args = {}) {
    // The query must give at least one row, and its first column must hold an integer. std::get
    // throws on a NULL, so a sum that may cover no rows needs a COALESCE.
    return std::get<qint64>(
        m.world.select(QString::fromLatin1(statement), std::move(args)).front().at(0));
  }
  // SQLite counts from the opening of the connection, so a single value says little; take one
  // before and one after and compare them.
  qint64 totalChanges() { return integer("SELECT total_changes()"); }

  // An order created at the next sequence, its order row as the journal wrote it and its bill.
  struct PlainOrder {
    QString orderNo;
    QString billNo;
    QString createKey;
    // The total of the created facts, or for the discounted O-3 the total after its mutation. It
    // is always the amount that the bill row was given.
    qint64 totalMinor = 0;
    MutationOrder journal;
  };
  PlainOrder createOrder(const std::string& orderNo, const std::string& orderType = "takeaway") {
    const auto edit = [&](Json& b) {
      b["facts"]["order_type"] = orderType;
      b["facts"]["rule_snapshot_reference"] = "rules:1";
      // The two facts set above change what the fingerprint covers, so it is computed again before
      // the operation is stored.
      b["request_fingerprint"] = fiscalUtf8(originalBusinessRequestFingerprint(
          scopeKey(), QStringLiteral("order.create"), b.at("facts")));
    };
    PlainOrder order;
    order.journal = m.create(orderNo, edit);
    // The kept facts get the same two values as the stored body, because the draft below and later
    // mutations work from this copy.
    order.journal.createFacts["order_type"] = orderType;
    order.journal.createFacts["rule_snapshot_reference"] = "rules:1";
    order.orderNo = QString::fromStdString(orderNo);
    order.billNo = QString::fromStdString(order.journal.billNo);
    order.createKey = QString::fromStdString(order.journal.createKey);
    const Json& facts = order.journal.createFacts;
    const Json draft{{"facts", facts.at("facts")},
                     {"tax_summaries", facts.at("tax_summaries")},
                     {"invoice_snapshot", facts.at("invoice_snapshot")},
                     {"tax_rule_snapshot", facts.at("tax_rule_snapshot")},
                     {"source_order_snapshot", facts.at("source_order_snapshot")}};
    // The operation's facts hold a member that is itself called "facts", and the amounts lie in
    // that inner one.
    order.totalMinor = facts.at("facts").at("total_minor").get<qint64>();
    // Total, tax, type and draft are copied from the facts, and the time from the stored
    // operation, so row and journal agree. A test that wants a mismatch changes one side
    // afterwards.
    sql("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, status, order_type, "
        "rule_snapshot_reference, fiscal_draft_json, currency, total_minor, tax_minor, "
        "created_at_millis) VALUES (?, ?, 'S001', 'open', ?, 'rules:1', ?, 'EUR', ?, ?, ?)",
        {scopeKey(), order.orderNo, QString::fromStdString(orderType),
         fiscalCanonicalJson(draft, 98304), order.totalMinor,
         facts.at("facts").at("tax_minor").get<qint64>(), order.journal.create.occurredAtMillis});
    insertBill(order.billNo, order.orderNo, order.totalMinor);
    return order;
  }
  // Separate from createOrder() because O-3 needs its bill only after the discount, with the lower
  // total. The bill starts open; settle() brings in the paid and refunded amounts.
  void insertBill(const QString& billNo, const QString& orderNo, qint64 total) {
    sql("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, status, currency, "
        "total_minor) VALUES (?, ?, ?, 'open', 'EUR', ?)",
        {scopeKey(), billNo, orderNo, total});
  }
  // Bill and order as the last payment or refund left them.
  void settle(const PlainOrder& order, const char* status, qint64 paid, qint64 refunded = 0) {
    // `paid` is the bill's share without tips: O-1 is given its total here, though 100 of tip was
    // collected on top. A partial refund leaves the status at "paid" and shows only in
    // refunded_minor.
    sql("UPDATE pos_business_bills SET status = ?, paid_minor = ?, refunded_minor = ? WHERE "
        "bill_no = ?",
        {QString::fromLatin1(status), paid, refunded, order.billNo});
    sql("UPDATE pos_business_orders SET status = ? WHERE order_no = ?",
        {QString::fromLatin1(status), order.orderNo});
  }

  // A cash collection: its operation, payment row, drawer event and fiscal record.
  struct Collection {
    std::string kind = "cash";
    // The part that goes towards the bill, without tip or change. The tendered sum is derived from
    // all three: O-5 with amount 800, tip 0 and change 200 has 1000 tendered.
    qint64 amount = 0;
    qint64 tip = 0;
    qint64 change = 0;
  };
  POSBusinessOperation collect(const PlainOrder& order, const std::string& paymentNo,
                               const Collection& c) {
    // One payment number gives two keys: "P-1" becomes "op-pay-P-1" for the journal operation and
    // "sale:P-1" for the fiscal record. The refund and the replacement in build() spell these keys
    // out, so the pattern must not change alone.
    const std::string key = "op-pay-" + paymentNo;
    const std::string fiscalKey = "sale:" + paymentNo;
    const bool final = c.kind == "final_consumption";
    // Taken before put() stores the operation, which will use this same number. The instant
    // derived from it is therefore the operation's own; after put() the sum would point one
    // operation too far.
    const qint64 sequence = m.sequence() + 1;
    Json facts{{"payment_no", paymentNo},
               {"order_no", fiscalUtf8(order.orderNo)},
               {"bill_no", fiscalUtf8(order.billNo)},
               {"shift_no", "S-1"},
               {"fiscal_operation_key", fiscalKey},
               {"amount_minor", c.amount},
               {"collection_kind", c.kind}};
    const Json tender{{"tip_minor", c.tip},
                      {"tendered_minor", c.amount + c.tip + c.change},
                      {"change_minor", c.change}};
    // A final's tender was confirmed 250.5 ms after the operation's instant.
    qint64 at = mutationJournalMillis(sequence);
    if (final) {
      Json confirmed = tender;
      // The confirmation keeps its microseconds: "....250500Z".
      QString text = *fiscalRequestInstantText(FiscalInstant::utc((at + 250) * 1000));
      // The closing "Z" is cut off so that three more digits can follow the milliseconds before it
      // is put back.
      text.chop(1);
      confirmed["confirmed_at_utc"] = fiscalUtf8(text + QStringLiteral("500Z"));
      facts["cash_tender"] = confirmed;
      // The payment row and the drawer event hold whole milliseconds, so they take the confirmed
      // instant without its last half millisecond: 250 after the operation, not 250.5. The journal
      // row keeps the earlier instant.
      at += 250;
    } else {
      // Other kinds carry tip, tendered and change directly among the facts, where a final keeps
      // them together under "cash_tender".
      for (const auto& [name, value] : tender.items()) facts[name] = value;
    }
    // Must come before the inserts, since the payment row takes over the fingerprint that put()
    // computed.
    const POSBusinessOperation row = put("payment.cash", key, facts);
    const QString paymentText = QString::fromStdString(paymentNo);
    sql("INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, shift_no, "
        "staff_no, fiscal_operation_key, request_fingerprint, currency, amount_minor, tip_minor, "
        "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, ?, ?, 'S-1', 'S001', ?, "
        "?, 'EUR', ?, ?, ?, ?, ?)",
        {scopeKey(), paymentText, order.orderNo, order.billNo, QString::fromStdString(fiscalKey),
         row.requestFingerprint, c.amount, c.tip, c.amount + c.tip + c.change, c.change, at});
    // The drawer keeps what was tendered less the change, which is amount plus tip. For a payment
    // of 800 with 200 change, 1000 goes in, 200 comes out and the event says 800. The event number
    // is the payment number again.
    sql("INSERT INTO pos_business_cash_events (scope_key, event_no, shift_no, payment_no, "
        "staff_no, currency, amount_minor, occurred_at_millis) VALUES (?, ?, 'S-1', ?, 'S001', "
        "'EUR', ?, ?)",
        {scopeKey(), paymentText, paymentText, c.amount + c.tip, at});
    RepositoryRecord record;
    record.operationKey = QString::fromStdString(fiscalKey);
    // Counts the inserted fiscal records from 1, so in build() P-1 gets 1 and P-6A gets 5. The
    // records made by fiscalRecord() are not inserted and use up no number.
    record.recordSequence = ++records_;
    record.sourceFactReference = paymentText;
    record.operation = QStringLiteral("issue");
    record.issuedIdentity = QStringLiteral("identity-") + paymentText;
    record.invoiceNumber = QStringLiteral("T/") + paymentText;
    m.world.insertRecord(record);
    // Read back from the table after the insert, so the reader's row also has the columns that the
    // insert left to their defaults.
    readers->payments[QString::fromStdString(key)] = paymentRow(paymentText);
    return row;
  }
  // Waits for the database worker and returns the first match, so the payment must already be
  // stored.
  POSBusinessPayment paymentRow(const QString& paymentNo) {
    auto work = [paymentNo](PosSqlConnection& c) {
      return c.selectRows<POSBusinessPayment>(QStringLiteral("WHERE payment_no = ?"), {paymentNo});
    };
    return awaitTask(posOnQueueWorker(*m.world.database, work)).front();
  }

  // Ready and completion of a fulfilled order; `confirmation` of the completion.
  void fulfil(const PlainOrder& order, const std::string& confirmation = "customer_picked_up") {
    // The key is needed twice: as the key of the ready operation and as the reference in the
    // completion, for O-2 "op-ready-O-2".
    const std::string readyKey = "op-ready-" + fiscalUtf8(order.orderNo);
    Json facts{{"order_no", fiscalUtf8(order.orderNo)},
               {"bill_no", fiscalUtf8(order.billNo)},
               {"shift_no", "S-1"},
               {"source_order_operation_key", fiscalUtf8(order.createKey)},
               {"ready_operation_key", nullptr},
               {"fulfillment_confirmation", "kitchen_ready"},
               {"completion_timezone", timezone}};
    put("order.ready", readyKey, facts);
    // The ready operation is already stored with its own copy of the facts, so the same object can
    // be changed for the completion. That one names the ready operation, where the first had null.
    facts["ready_operation_key"] = readyKey;
    facts["fulfillment_confirmation"] = confirmation;
    put("order.complete", "op-complete-" + fiscalUtf8(order.orderNo), facts);
  }

  // The whole valid scope.
  void build() {
    // The shift.
    put("shift.open", "op-shift-open",
        Json{{"shift_no", "S-1"}, {"opening_float_minor", 10000}, {"currency", "EUR"}});
    // The opening time is that of the operation just stored, since m.sequence() now points to it.
    // The scope key in active_scope marks the open shift until closeShift() clears it.
    sql("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, active_scope, status, "
        "opening_float_minor, opened_at_millis) VALUES (?, 'S-1', 'S001', ?, 'open', 10000, ?)",
        {scopeKey(), scopeKey(), mutationJournalMillis(m.sequence())});

    // O-1 paid in cash with a tip and change, then partly refunded.
    o1 = createOrder("O-1");
    // With a tip of 100 and change of 400, the customer hands over the total plus 500, and the
    // drawer keeps the total plus 100.
    collect(o1, "P-1", {"cash", o1.totalMinor, 100, 400});
    const Json refund{{"refund_no", "R-1"},
                      {"refund_kind", "cash"},
                      {"amount_minor", 500},
                      {"payment_operation_key", "op-pay-P-1"},
                      {"original_fiscal_operation_key", "sale:P-1"},
                      {"order_no", "O-1"},
                      {"bill_no", "B-1"},
                      {"original_shift_no", "S-1"},
                      {"plan", {{"lines", Json::array()}}},
                      {"shift_no", "S-1"},
                      {"reason", "Cold"}};
    const POSBusinessOperation refunded = put("refund.cash", "op-refund-R-1", refund);
    // The 500 are all meal and no tip, so meal and tip add up to the amount. Fingerprint and time
    // are taken from the stored operation, which is why put() comes first.
    sql("INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
        "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
        "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
        "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
        "occurred_at_millis) VALUES (?, 'R-1', 'op-refund-R-1', 'P-1', 'op-pay-P-1', 'sale:P-1', "
        "'refund:R-1', 'O-1', 'B-1', 'S-1', 'S-1', 'S001', 'EUR', 500, 500, 0, 'Cold', '{}', ?, "
        "?)",
        {scopeKey(), refunded.requestFingerprint, refunded.occurredAtMillis});
    // Negative, because the money leaves the drawer; the sum used at the closing of the shift then
    // falls by 500.
    sql("INSERT INTO pos_business_cash_events (scope_key, event_no, shift_no, payment_no, "
        "staff_no, currency, amount_minor, occurred_at_millis, event_type, refund_no) VALUES (?, "
        "'R-1', 'S-1', 'P-1', 'S001', 'EUR', -500, ?, 'refund.cash', 'R-1')",
        {scopeKey(), refunded.occurredAtMillis});
    readers->refunds[QStringLiteral("op-refund-R-1")] = refundRow();
    settle(o1, "paid", o1.totalMinor, 500);

    // O-2 fulfilled and still unpaid.
    o2 = createOrder("O-2");
    // No payment and no settle() follow, so bill and order stay open although the journal says the
    // order is complete.
    fulfil(o2);

    // O-3 mutated: its content is replayed once.
    o3.journal = m.create("O-3", [&](Json& b) {
      b["facts"]["order_type"] = "takeaway";
      b["facts"]["rule_snapshot_reference"] = "rules:1";
      b["request_fingerprint"] = fiscalUtf8(originalBusinessRequestFingerprint(
          scopeKey(), QStringLiteral("order.create"), b.at("facts")));
    });
    o3.journal.createFacts["order_type"] = "takeaway";
    o3.journal.createFacts["rule_snapshot_reference"] = "rules:1";
    m.mutate(o3.journal, "order.discount", OrderMutationWorld::discount(150));
    m.writeProjection(o3.journal);
    o3.orderNo = QStringLiteral("O-3");
    o3.billNo = QStringLiteral("B-3");
    o3.createKey = QString::fromStdString(o3.journal.createKey);
    // Read after the discount, so the bill below gets the total that replaying the journal gives
    // and not the one at creation.
    o3.totalMinor = m.projection(o3.journal).totalMinor;
    insertBill(o3.billNo, o3.orderNo, o3.totalMinor);

    // O-4 prepaid, fulfilled and settled by a final consumption.
    o4 = createOrder("O-4");
    collect(o4, "P-4A", {"advance_payment", 1000, 0, 0});
    fulfil(o4);
    // The advance of 1000 and this remainder add up to the order's total. The tip of 50 comes on
    // top, so the drawer gains the remainder plus 50 and the customer tenders the remainder plus
    // 150.
    collect(o4, "P-4F", {"final_consumption", o4.totalMinor - 1000, 50, 100});
    settle(o4, "paid", o4.totalMinor);

    // O-5 prepaid in part and still open.
    o5 = createOrder("O-5");
    collect(o5, "P-5A", {"advance_payment", 800, 0, 200});
    // 800 is paid, but the order stays open because the rest is still owed.
    settle(o5, "open", 800);

    // O-6 prepaid in full and closed by a zero final application.
    o6 = createOrder("O-6");
    collect(o6, "P-6A", {"advance_payment", o6.totalMinor, 0, 0});
    fulfil(o6);
    // The advance already covered the whole total, so nothing is collected here. This final has no
    // payment row, drawer event or fiscal record, just the journal operation and the entry in
    // `finals`.
    const POSBusinessOperation apply =
        put("prepayment.apply", "op-apply-O-6",
            Json{{"kind", "zero_balance_final"},
                 {"bill_no", "B-6"},
                 {"final_consumption", {{"quote", {{"bill_no", "B-6"}}}}}});
    readers->finals[apply.operationKey] = {apply, true, QStringLiteral("B-6"), false, false};
    settle(o6, "paid", o6.totalMinor);

    // A cancellation, a local and a cloud replacement.
    const POSBusinessOperation cancel =
        put("fiscal.cancel", "op-cancel-1", Json{{"command", {{"reason", "Wrong customer"}}}});
    // Found by the key of the cancelling operation, while the two replacements below are found by
    // the fiscal key of the new document.
    readers->cancellations[cancel.operationKey] =
        fiscalRecord("cancel:1", cancel.operationKey, QStringLiteral("cancel"));
    put("fiscal.replace", "op-replace-1",
        Json{{"command", {{"reason", "Customer tax number"}}},
             {"source_order_operation_key", "op-create-O-1"},
             {"payment_no", "P-1"},
             {"source_verification", {{"version", 1}}}});
    // This row ties the command "op-replace-1" to the fiscal key "replace:1", the key under which
    // the reader holds the record. It also names the sale and the cash operation of P-1 being
    // replaced.
    sql("INSERT INTO pos_fiscal_replacements (scope_key, original_fiscal_operation_key, "
        "command_key, replacement_fiscal_operation_key, original_cash_operation_key, "
        "source_fingerprint, request_fingerprint) VALUES (?, 'sale:P-1', 'op-replace-1', "
        "'replace:1', 'op-pay-P-1', ?, ?)",
        {scopeKey(), QString(64, u'a'), QString(64, u'b')});
    readers->localReplacements[QStringLiteral("replace:1")] =
        fiscalRecord("replace:1", QStringLiteral("op-replace-1"), QStringLiteral("issue"));
    put("fiscal.replace", "op-cloud-1",
        Json{{"source_kind", "cloud_accepted"},
             {"command", {{"reason", "Cloud invoice"}}},
             {"source_verification", {{"version", 1}}}});
    // The cloud counterpart: it leads from "op-cloud-1" to "cloud:1". It names an original
    // document number and no cash operation of this scope.
    sql("INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, command_key, "
        "server_command_key, request_fingerprint, server_request_fingerprint, staff_no, "
        "claim_no, original_document_no, replacement_fiscal_operation_key, request_json, state, "
        "created_at_millis) VALUES (?, 'op-cloud-1', 'server-1', ?, ?, 'S001', "
        "'01111111111111111111111111', 'F-1', 'cloud:1', '{}', 'issued', 1)",
        {scopeKey(), QString(64, u'c'), QString(64, u'd')});
    readers->cloudReplacements[QStringLiteral("cloud:1")] =
        fiscalRecord("cloud:1", QStringLiteral("op-cloud-1"), QStringLiteral("issue"));

    // The shift closed with its drawer counted 50 over.
    closeShift(drawer(), 50);
    m.settleHead();
  }

  qint64 drawer() {
    // Refunds count as negative, and COALESCE gives 0 when there are no events. After build() the
    // sum is the totals of O-1, O-4 and O-6 plus 450: tips of 100 and 50, the 800 of O-5, less the
    // refund of 500.
    return integer("SELECT COALESCE(SUM(amount_minor), 0) FROM pos_business_cash_events");
  }
  void closeShift(qint64 drawerSum, qint64 difference) {
    // 10000 is the opening float that build() gave the shift, and the two must stay equal. With a
    // drawer sum of 0 and a difference of 50, expected is 10000 and counted is 10050; a negative
    // difference means money is short.
    const qint64 expected = 10000 + drawerSum;
    put("shift.close", "op-shift-close",
        Json{{"shift_no", "S-1"},
             {"counted_cash_minor", expected + difference},
             {"expected_cash_minor", expected},
             {"difference_minor", difference},
             {"currency", "EUR"}});
    // build() opens a single shift, so the update names none. It repeats the amounts of the
    // operation just stored and takes the closing time from its sequence.
    sql("UPDATE pos_business_shifts SET status = 'closed', active_scope = NULL, "
        "closed_at_millis = ?, expected_cash_minor = ?, counted_cash_minor = ?, "
        "difference_minor = ?",
        {mutationJournalMillis(m.sequence()), expected, expected + difference, difference});
  }

  // Builds the record in memory and writes nothing to the database. Fields other than these four
  // keep their defaults.
  POSFiscalRecord fiscalRecord(const char* operationKey, const QString& source,
                               const QString& operation) {
    POSFiscalRecord record;
    record.operationKey = QString::fromLatin1(operationKey);
    record.scopeKey = scopeKey();
    record.sourceFactReference = source;
    record.operation = operation;
    return record;
  }
  // Takes the first refund without a filter, which is right while R-1 is the only one in the
  // table.
  POSBusinessRefund refundRow() {
    auto work = [](PosSqlConnection& c) { return c.selectRows<POSBusinessRefund>(); };
    return awaitTask(posOnQueueWorker(*m.world.database, work)).front();
  }

  // A row of the journal as the seal's walk hands it over.
  struct WalkedRow {
    qint64 rowid = 0;
    FiscalRowWithBytes<POSBusinessOperation> read;
  };
  // What reaches the journal of the walk: `take` hands over the rows (all of them as they lie
  // when it is null); `after` runs in the transaction between the walk and the reconciliation.
  struct WalkTwist {
    // May drop, repeat, reorder or change rows before the journal sees them, while the table
    // itself stays as it is.
    TestFunction<void(std::vector<WalkedRow>&)> take;
    // The opposite case: the journal has seen the rows as they were, and the table changes
    // afterwards. Left empty, nothing runs.
    std::function<void(PosSqlConnection&)> after;
  };
  // "ok" or the failure of the reconciliation after a walk that read every row of the scope in
  // sequence order, as the seal's does, in the same transaction.
  QString reconcileAfterWalk(const WalkTwist& twist) {
    // `twist` is captured by reference, which holds because awaitTask() returns only when the
    // transaction has ended.
    std::function<QCoro::Task<void>(PosTransaction&)> body = [this, &twist](PosTransaction& t) {
      return reconcileAfterWalkIn(t, twist);
    };
    return repositoryOutcome([&] { awaitTask(m.world.database->transaction(body)); });
  }
  QCoro::Task<void> reconcileAfterWalkIn(PosTransaction& t, const WalkTwist& twist) {
    OriginalSourceJournal journal(scopeKey());
    TestFunction<std::vector<WalkedRow>(PosSqlConnection&)> walk = [this,
                                                                    &journal](PosSqlConnection& c) {
      // Called before the rows are read, so whatever `after` writes comes later than this point.
      journal.noteRead(c);
      // Both queries below share this condition and order, and run in one transaction. Row n of
      // the first is therefore row n of the second, and the rowids can be matched by position.
      const QString tail = QStringLiteral("WHERE scope_key = ? ORDER BY operation_sequence");
      std::vector<WalkedRow> rows;
      for (auto& read : selectFiscalRowsWithBytes<POSBusinessOperation>(c, {"payload_json"}, tail,
                                                                        {scopeKey()})) {
        rows.push_back({0, std::move(read)});
      }
      size_t at = 0;
      c.selectEach(
          QStringLiteral("SELECT rowid FROM pos_business_operations ") + tail, {scopeKey()},
          [&](const PosResultRow& row) { rows.at(at++).rowid = std::get<qint64>(row.at(0)); });
      return rows;
    };
    auto walking = t.run(std::move(walk));
    std::vector<WalkedRow> rows = co_await walking;
    if (twist.take) twist.take(rows);
    for (const WalkedRow& row : rows) {
      // Index 0 is payload_json, the one column whose bytes were asked for above. The pointer can
      // be null, so it is checked before use.
      const QByteArray* payload = row.read.bytesOf(0);
      std::vector<FiscalCanonicalMember> members;
      const bool shown =
          payload &&
          isFiscalCanonicalJsonUtf8(std::string_view(payload->constData(), size_t(payload->size())),
                                    std::numeric_limits<qint64>::max(), &members);
      // The members go along only if the payload was found to be canonical JSON. Otherwise the
      // journal gets a null pointer in their place, but still gets the row.
      journal.take(row.rowid, row.read.row, payload, shown ? &members : nullptr);
    }
    if (twist.after) {
      std::function<void(PosSqlConnection&)> after = twist.after;
      auto running = t.run(std::move(after));
      co_await running;
    }
    // The same transaction as the walk, and the journal is a local of this coroutine, so it lives
    // until the await below is over.
    auto reconciling =
        SqlLocalFiscalSourceReconciliationAccess::reconcile(*repository, m.scope(), &t, &journal);
    co_await reconciling;
  }

  // "ok" or the failure; run inside one transaction, which must write nothing.
  QString reconcile() {
    const qint64 before = totalChanges();
    std::function<QCoro::Task<void>(PosTransaction&)> body = [this](PosTransaction& t) {
      return reconcileSourcesJoined(repository.get(), m.scope(), &t);
    };
    const QString outcome =
        repositoryOutcome([&] { awaitTask(m.world.database->transaction(body)); });
    // Checked after failures as well: SQLite does not lower total_changes() on a rollback, so a
    // write in a run that failed still shows. reconcileAfterWalk() has no such check, since its
    // `after` may write.
    EXPECT_EQ(totalChanges(), before) << outcome.toStdString();
    return outcome;
  }

  // Declared first, so it is destroyed last: the repository below is made from this world's core
  // and database and must go before them.
  OrderMutationWorld m;
  std::shared_ptr<FixtureSourceReaders> readers;
  std::unique_ptr<SqlLocalFiscalRepository> repository;
  std::string timezone;
  // Filled by build() and empty until then. A test that sets up its own orders with createOrder()
  // keeps the returned value itself.
  PlainOrder o1, o2, o3, o4, o5, o6;

 private:
  qint64 records_ = 0;
};

}  // namespace test
}  // namespace pos
