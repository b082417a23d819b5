// Hand-run timings of a local invoice replacement on a busy terminal's history, printed with
// their goals: the prefix walk of a connection's first replacement and of a later one, and one
// preparation and issue, at 10^4 and 10^5 journal rows as the writer writes them, on a running
// terminal and as the first act after a start, with the start's early walk of the history done
// and without it; and the replacement dialog's read of an original's source requests with 10^5
// unrelated queue rows beside them, against an empty queue.
// With two arguments (rows, "warm", "walked" or "cold") it times that one replacement only; with
// "sales"
// it times one preparation beside 2,000 and 20,000 other sales (10^4 and 10^5 journal rows of
// real sales hold about that many), with the source check's lookup indices and without them;
// with "runtime" one preparation and issue through the runtime's guarded writes (the binding,
// session, online barrier and business authority checks inside each write's transaction); with
// "controller" the dialog's read, preparation and issue through the workspace controller over
// that runtime.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/features/cashier/application/replacement_controller_world.h"
#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kReplacementBenchRuns = 20;
constexpr int kSourceReadRuns = 200;

template <typename Call>
double replacementMillis(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// One preparation and issue of the sale's replacement, timed and printed.
double replacementIssueMillis(BusinessJournalFixture& f, LocalBusinessRepository& business,
                              const std::string& at) {
  const QString command = QStringLiteral("replace-P-1");
  f.world().core->clock().advance(1000);
  pos::bench::perfControl("enable");
  const double prepared = replacementMillis([&] {
    awaitTask(business.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, command, replacementSaleRecipient(),
        QStringLiteral("01JAQZ0000000000000000F301")));
  });
  f.world().core->clock().advance(1000);
  const double issued = replacementMillis([&] {
    awaitTask(business.invoiceReplacement().issueInvoiceReplacement(f.scope(), command));
  });
  pos::bench::perfControl("disable");
  std::printf("%-46s %9.3f ms (prepare %.3f, issue %.3f)\n", ("prepare + issue, " + at).c_str(),
              prepared + issued, prepared, issued);
  std::fflush(stdout);
  return prepared + issued;
}

struct ReplacementFigure {
  double historyWalk = 0;
  double firstWalk = 0;
  double keptWalk = 0;
  double prepareAndIssue = 0;
};

enum class ReplacementStart { warm, walked, cold };

// One replacement on a connection that has walked the journal once and read what the orders
// screen and the replacement dialog read before it (`warm`), or on one that has read nothing
// yet: the first act after a start, once the start's walk of the history has ended (`walked`) or
// without it (`cold`). The fill writes through the same connection: the journal's lookups it
// began are read again on first use, as a start reads them whole.
ReplacementFigure replacementAt(qint64 rows, ReplacementStart start) {
  BusinessJournalFixture f(replacementSaleGrant);
  makeReplacementSale(f);
  pos::bench::fillBusinessJournal(f, rows);
  const bool warm = start == ReplacementStart::warm;
  LocalBusinessRepository business = f.business();
  const std::string at = std::to_string(rows) + " rows" +
                         (warm                                ? ""
                          : start == ReplacementStart::walked ? ", first act after the walk"
                                                              : ", first act");
  ReplacementFigure figure;
  if (start == ReplacementStart::walked) {
    figure.historyWalk =
        replacementMillis([&] { awaitTask(walkOriginalBusinessHistory(business, f.scope())); });
    std::printf("%-46s %9.3f ms\n", ("start's history walk, " + at).c_str(), figure.historyWalk);
  }
  if (!warm) {
    figure.prepareAndIssue = replacementIssueMillis(f, business, at);
    return figure;
  }
  const POSBusinessPayment payment = awaitTask(
      business.cashSourceVerification().verifyOriginalCashSource(f.scope(), kReplacementSaleCash));
  figure.firstWalk = replacementMillis([&] {
    awaitTask(business.invoiceReplacement().requireReplacementPrefix(f.scope(), payment));
  });
  std::printf("%-46s %9.3f ms\n", ("first prefix walk, " + at).c_str(), figure.firstWalk);
  figure.keptWalk =
      pos::bench::timedMedian(("kept prefix walk, " + at).c_str(), kReplacementBenchRuns, [&] {
        awaitTask(business.invoiceReplacement().requireReplacementPrefix(f.scope(), payment));
      });
  // What every business write's closing check and the orders screen's lookups read on a running
  // terminal: the connection's mirrors of the journal, read whole on their first use.
  const double warming = replacementMillis([&] {
    awaitTask(f.fiscal().unsealedAuthority().requireUnsealedBusinessAuthority(
        f.scope(), f.world().grant().authorization().authorizationNo(), nullptr));
    awaitTask(business.businessRead().pagedOriginalOperations(
        f.scope(), {QStringLiteral("order.create")}, QStringLiteral("order_no"),
        QStringLiteral("O-1"), 2));
    awaitTask(
        business.businessRead().pagedFulfillmentEvents(f.scope(), QStringLiteral("op-create-O-1")));
    awaitTask(business.invoiceReplacement().readInvoiceReplacementIssuance(f.scope(),
                                                                           kReplacementSaleCash));
  });
  std::printf("%-46s %9.3f ms\n", ("reads before the dialog, " + at).c_str(), warming);
  figure.prepareAndIssue = replacementIssueMillis(f, business, at);
  return figure;
}

// One preparation of the sale's replacement beside `sales` other sales in the tables its source
// check reads (their payments, a refund of every fifth, their F2 records under another
// installation and a cancellation of every hundredth), with the lookups' indices or without
// them as the file stood before they came.
double prepareBesideSales(qint64 sales, bool indexed) {
  BusinessJournalFixture f(replacementSaleGrant);
  makeReplacementSale(f);
  const QString series = QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) ");
  f.world().sql(
      series + QStringLiteral("INSERT INTO pos_business_payments SELECT scope_key, 'P-X' || i, "
                              "'O-X' || i, 'B-X' || i, shift_no, staff_no, 'F-X' || i, "
                              "request_fingerprint, currency, amount_minor, tip_minor, "
                              "tendered_minor, change_minor, occurred_at_millis FROM n, "
                              "pos_business_payments WHERE payment_no = 'P-1'"),
      {sales});
  f.world().sql(
      series + QStringLiteral(
                   "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, "
                   "payment_no, payment_operation_key, original_fiscal_operation_key, "
                   "fiscal_operation_key, order_no, bill_no, original_shift_no, shift_no, "
                   "staff_no, currency, amount_minor, meal_amount_minor, tip_amount_minor, "
                   "reason, plan_json, request_fingerprint, occurred_at_millis) SELECT "
                   "scope_key, 'R-X' || i, 'op-refund-R-X' || i, 'P-X' || i, 'op-pay-P-X' || i, "
                   "'F-X' || i, 'F-RX' || i, 'O-X' || i, 'B-X' || i, shift_no, shift_no, "
                   "staff_no, 'EUR', 1, 1, 0, 'x', '{}', request_fingerprint, "
                   "occurred_at_millis FROM n, pos_business_payments WHERE payment_no = 'P-1' "
                   "AND i % 5 = 0"),
      {sales});
  f.world().sql(
      series + QStringLiteral(
                   "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                   "record_sequence, request_fingerprint, content_fingerprint, "
                   "source_fact_reference, operation, issued_identity, invoice_number, "
                   "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                   "previous_hash) SELECT 'INST-OTHER', 'F-X' || i, scope_key, i, "
                   "request_fingerprint, content_fingerprint, 'P-X' || i, CASE WHEN i % 100 = 0 "
                   "THEN 'cancel' ELSE 'issue' END, CASE WHEN i % 100 = 0 THEN NULL ELSE 'ID-X' "
                   "|| i END, 'INV-X' || i, issued_date, invoice_issued_at, CASE WHEN i % 100 = "
                   "0 THEN json_object('cancellation', json_object('document_number_text', "
                   "'INV-X' || (i - 1))) ELSE snapshot_json END, record_xml, record_hash, "
                   "previous_hash FROM n, pos_fiscal_records WHERE operation_key = ?2"),
      {sales, kReplacementSaleF2});
  if (!indexed) {
    for (const char* index : {"idx_pos_business_payment_bill", "idx_pos_business_refund_original",
                              "idx_pos_fiscal_record_kind"})
      f.world().sql(QStringLiteral("DROP INDEX ") + QLatin1String(index));
  }
  LocalBusinessRepository business = f.business();
  f.world().core->clock().advance(1000);
  const double prepared = replacementMillis([&] {
    awaitTask(business.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, QStringLiteral("replace-P-1"), replacementSaleRecipient(),
        QStringLiteral("01JAQZ0000000000000000F301")));
  });
  std::printf("%-46s %9.3f ms\n",
              ("prepare beside " + std::to_string(sales) + " sales" +
               (indexed ? "" : ", no lookup indices"))
                  .c_str(),
              prepared);
  std::fflush(stdout);
  return prepared;
}

// One preparation and issue of the sale's replacement through the runtime of the journal's
// pairing, at `rows` journal rows of real bodies; its outcome printed with the times.
double runtimeReplacementMillis(qint64 rows) {
  CashRefundWorld sale(0, originalRuntimeScope());
  BusinessJournalFixture& f = sale.f;
  pos::bench::fillBusinessJournal(f, rows);
  OriginalBusinessRuntimeFactory factory(f);
  factory.session.grant(QStringLiteral("fiscal.update"));
  factory.session.grant(QStringLiteral("offline_sync.upload"));
  OriginalRuntimeShape shape;
  shape.enabledOperations.insert(QStringLiteral("fiscal.replace"));
  const std::shared_ptr<OriginalBusinessRuntime> runtime = factory.make(shape);
  const QString command = QStringLiteral("pos-original-invoice-replacement-bench1");
  const QString f3 = originalDocumentReference(command);
  f.world().core->clock().advance(1000);
  const double prepared = replacementMillis([&] {
    awaitTask(runtime->prepareInvoiceReplacement(kReplacementSaleCash, command,
                                                 replacementSaleRecipient(), f3));
  });
  f.world().core->clock().advance(1000);
  const double issued =
      replacementMillis([&] { awaitTask(runtime->issueInvoiceReplacement(command)); });
  const OriginalInvoiceReplacementIssuance after =
      awaitTask(runtime->readInvoiceReplacementIssuance(kReplacementSaleCash));
  std::printf(
      "%-46s %9.3f ms (prepare %.3f, issue %.3f), F3 %s\n",
      ("runtime prepare + issue, " + std::to_string(rows) + " rows").c_str(), prepared + issued,
      prepared, issued,
      after.replacementInvoiceNumber().value_or(QStringLiteral("missing")).toUtf8().constData());
  std::fflush(stdout);
  return prepared + issued;
}

struct ControllerReplacementFigure {
  double read = 0;
  double prepare = 0;
  double issue = 0;
  double total() const { return read + prepare + issue; }
};

// The dialog's read, preparation and issue of the sale's replacement through the workspace
// controller and the runtime of the journal's pairing, at `rows` journal rows of real bodies, on
// a workspace opened over the filled journal: at once, as the first act after a start, or once
// the start's walk of the history has ended (`walked`); its outcome printed with the times.
ControllerReplacementFigure controllerReplacementAt(qint64 rows, bool walked) {
  ReplacementWorld w;
  BusinessJournalFixture& f = w.journal.f;
  // Dated at the journal's first instant: 10^5 rows a second apart would run past the grant's day.
  pos::bench::fillBusinessJournal(f, rows, 0, mutationJournalMillis(1));
  w.reopen();
  if (!w.state().snapshot || w.state().recoveryBlocked || w.state().snapshot->views().isEmpty()) {
    std::fprintf(stderr, "the workspace over %lld rows shows no sale (snapshot %d, blocked %d)\n",
                 rows, w.state().snapshot != nullptr, w.state().recoveryBlocked);
    std::exit(1);
  }
  if (walked) {
    LocalBusinessRepository business = f.business();
    awaitTask(walkOriginalBusinessHistory(business, f.scope()));
  }
  ControllerReplacementFigure figure;
  std::optional<OriginalInvoiceReplacementIssuance> shown;
  figure.read = replacementMillis([&] { shown = w.read(); });
  f.world().core->clock().advance(1000);
  figure.prepare = replacementMillis([&] { shown = w.prepare(*shown); });
  f.world().core->clock().advance(1000);
  figure.issue = replacementMillis([&] { shown = w.issue(*shown); });
  std::printf(
      "%-46s %9.3f ms (read %.3f, prepare %.3f, issue %.3f), F3 %s, command %s\n",
      ("controller, " + std::to_string(rows) + " rows" +
       (walked ? ", after the walk" : ", first act"))
          .c_str(),
      figure.total(), figure.read, figure.prepare, figure.issue,
      shown->replacementInvoiceNumber().value_or(QStringLiteral("missing")).toUtf8().constData(),
      w.commandState(*shown->commandKey()).toUtf8().constData());
  std::fflush(stdout);
  return figure;
}

// The source requests of one original read with `unrelated` other queue rows beside them:
// sync actions and other originals' requests, half each.
double sourceReadWith(qint64 unrelated) {
  CloudSourceWorld w(originalScope());
  awaitTask(w.journal().prepare(
      w.request(QString::fromStdString(kCloudServerKey), cloudText(kCloudDocumentNo)),
      1'700'000'000'123));
  const QString control = QString::fromLatin1(kPosCloudInvoiceReplacementSourceControl);
  w.sql(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT "
            "INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, entity_id, "
            "payload_json, available_at, created_at, updated_at) SELECT CASE i % 2 WHEN 0 THEN "
            "'sync_action' ELSE ? END, CASE i % 2 WHEN 0 THEN 'pending' ELSE 'uncertain' END, "
            "'bench:' || i, 'fiscal_document', 'other-original-' || i, '{}', 1700000000, "
            "1700000000, 1700000000 FROM n"),
        {unrelated, control});
  const std::string what = "readForOriginal beside " + std::to_string(unrelated) + " queue rows";
  return pos::bench::timedMedian(what.c_str(), kSourceReadRuns, [&] {
    awaitTask(w.journal().readForOriginal(w.scope, cloudText(kCloudDocumentNo)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 2 && std::string(argv[1]) == "sales") {
    const double small = prepareBesideSales(2000, true);
    const double large = prepareBesideSales(20000, true);
    const double smallBefore = prepareBesideSales(2000, false);
    const double largeBefore = prepareBesideSales(20000, false);
    std::printf(
        "goal: prepare beside 20000 sales within 1.5x of 2000: %.2fx (without the lookup "
        "indices %.2fx)\n",
        large / small, largeBefore / smallBefore);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "runtime") {
    const double small = runtimeReplacementMillis(10000);
    const double large = runtimeReplacementMillis(100000);
    std::printf(
        "goal: runtime prepare + issue under 1000 ms at both: %.1f ms at 10^4, %.1f ms at 10^5; "
        "goal: within 1.5x: %.2fx\n",
        small, large, large / small);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "controller") {
    const ControllerReplacementFigure small = controllerReplacementAt(10000, true);
    const ControllerReplacementFigure large = controllerReplacementAt(100000, true);
    const ControllerReplacementFigure smallFirst = controllerReplacementAt(10000, false);
    const ControllerReplacementFigure largeFirst = controllerReplacementAt(100000, false);
    std::printf(
        "goal: controller read + prepare + issue under 1000 ms at both: %.1f ms at 10^4, %.1f ms "
        "at 10^5; goal: within 1.5x: %.2fx (read %.2fx, prepare %.2fx, issue %.2fx)\n",
        small.total(), large.total(), large.total() / small.total(), large.read / small.read,
        large.prepare / small.prepare, large.issue / small.issue);
    std::printf(
        "as the first act after a start, the start's walk under way: %.1f ms at 10^4, %.1f ms at "
        "10^5 (%.2fx)\n",
        smallFirst.total(), largeFirst.total(), largeFirst.total() / smallFirst.total());
    return 0;
  }
  if (argc == 3) {
    const std::string start(argv[2]);
    replacementAt(std::atoll(argv[1]), start == "warm"     ? ReplacementStart::warm
                                       : start == "walked" ? ReplacementStart::walked
                                                           : ReplacementStart::cold);
    return 0;
  }
  const ReplacementFigure small = replacementAt(10000, ReplacementStart::warm);
  const ReplacementFigure large = replacementAt(100000, ReplacementStart::warm);
  const ReplacementFigure smallWalked = replacementAt(10000, ReplacementStart::walked);
  const ReplacementFigure largeWalked = replacementAt(100000, ReplacementStart::walked);
  const ReplacementFigure smallCold = replacementAt(10000, ReplacementStart::cold);
  const ReplacementFigure largeCold = replacementAt(100000, ReplacementStart::cold);
  std::printf(
      "goal: prepare + issue under 1000 ms at both (ours and the core double's): "
      "%.1f ms at 10^4, %.1f ms at 10^5\n",
      small.prepareAndIssue, large.prepareAndIssue);
  std::printf("goal: prepare + issue at 10^5 within 1.5x of 10^4: %.2fx\n",
              large.prepareAndIssue / small.prepareAndIssue);
  std::printf(
      "goal: the first act after a start's history walk within 1.5x of 10^4: %.1f ms at 10^4, "
      "%.1f ms at 10^5 (%.2fx); the walk, outside any transaction: %.0f / %.0f ms\n",
      smallWalked.prepareAndIssue, largeWalked.prepareAndIssue,
      largeWalked.prepareAndIssue / smallWalked.prepareAndIssue, smallWalked.historyWalk,
      largeWalked.historyWalk);
  std::printf("as the first act without the walk: %.1f ms at 10^4, %.1f ms at 10^5 (%.2fx)\n",
              smallCold.prepareAndIssue, largeCold.prepareAndIssue,
              largeCold.prepareAndIssue / smallCold.prepareAndIssue);
  std::printf("kept prefix walk at 10^5 against 10^4: %.2fx; first walk %.2fx\n",
              large.keptWalk / small.keptWalk, large.firstWalk / small.firstWalk);
  const double empty = sourceReadWith(0);
  const double full = sourceReadWith(100000);
  std::printf(
      "goal: readForOriginal beside 10^5 unrelated rows within 1.5x of an empty queue: "
      "%.2fx\n",
      full / empty);
  return 0;
}
