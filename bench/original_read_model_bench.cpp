// Hand-run timings of the original workspace's read model over a real file: one employee with
// 10^4 orders, each with its "order.create" row, in journals of 10^4 and 10^5 rows (the rest,
// before them, are ready steps of another order). Page 1 and page 200 are timed as the selection
// alone (the connection's locator; the plain join over json_extract evaluates the body of every
// creation for every order, 10^8 extractions at this size, and is left to the tests) and as the
// snapshot around its views (cursor, shift, counts and a selection that hides the paid orders;
// the orders here are bare rows without content to verify). The counts read the employee's order
// rows, not the journal.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/support/business_journal_fixture.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kOrders = 10000;
constexpr int kRuns = 20;

QString orderNumber(int n) { return QStringLiteral("O-%1").arg(n, 5, 10, QLatin1Char('0')); }

// The employee's orders: an "order.create" row each, as the writer writes its body, and the
// order row.
void fillOrders(BusinessJournalFixture& f) {
  std::vector<JournalAppend> creates;
  for (int n = 1; n <= kOrders; ++n) {
    creates.emplace_back("order.create", "create-" + std::to_string(n),
                         Json{{"order_no", fiscalUtf8(orderNumber(n))}});
  }
  pos::bench::insertBusinessJournalRows(f, creates);
  const QString scopeKey = f.scope().scopeKey();
  auto work = [scopeKey](PosSqlConnection& c) {
    for (int n = 1; n <= kOrders; ++n) {
      c.execute(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                               "status, version, order_type, rule_snapshot_reference, "
                               "fiscal_draft_json, currency, total_minor, tax_minor, "
                               "created_at_millis) VALUES (?, ?, 'S001', 'paid', 1, 'takeaway', "
                               "'rules', '{}', 'EUR', 1250, 114, 1)"),
                {scopeKey, orderNumber(n)});
    }
  };
  awaitTask(f.world().database->writeTransaction(work));
}

void runJournal(qint64 rows) {
  BusinessJournalFixture f;
  // The creations come last: a head other than a creation is proven against the grant, whose
  // validity a journal of 10^5 one-second steps outlives.
  pos::bench::fillBusinessJournal(f, rows - kOrders);
  fillOrders(f);
  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business = f.business(readers);
  const QString staff = QStringLiteral("S001");
  const OriginalBusinessPageCursor first =
      awaitTask(business.businessRead().originalPageCursor(f.scope(), staff, {}));
  // Page 200 starts after the 9950th newest order.
  const int afterOrder = kOrders - 199 * kOriginalBusinessPageSize + 1;
  const OriginalBusinessPageCursor deep = OriginalBusinessRead::nextOriginalPageCursor(
      first, f.row(QStringLiteral("create-") + QString::number(afterOrder)).operationSequence,
      orderNumber(afterOrder));

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("journal of %lld rows, %d orders of the employee\n", static_cast<long long>(rows),
              kOrders);
  const QString scopeKey = f.scope().scopeKey();
  for (const auto& [name, cursor] : {std::pair{"page 1", first}, std::pair{"page 200", deep}}) {
    const auto inRead = [&f](auto step) {
      std::function<QCoro::Task<void>(PosTransaction&)> body = [step](PosTransaction& t) {
        return t.run([step](PosSqlConnection& c) { step(c); });
      };
      awaitTask(f.world().database->transaction(std::move(body), PosTransactionKind::Read));
    };
    size_t located = 0;
    const std::string locator = std::string(name) + ": selection by the locator";
    pos::bench::timedMedian(locator.c_str(), kRuns, [&] {
      inRead([&](PosSqlConnection& c) {
        located = locateOriginalOrderPage(c, scopeKey, staff, cursor).size();
      });
    });
    // The orders are bare rows without content to verify: the paid ones are hidden, so this
    // times the snapshot's reads around the views.
    OriginalBusinessPageRequest request;
    request.hidePaid = true;
    const std::string page = std::string(name) + ": snapshot hiding the paid orders";
    pos::bench::timedMedian(page.c_str(), kRuns, [&] {
      awaitTask(business.businessRead().readOriginalBusinessSnapshot(f.scope(), true, request));
    });
    std::printf("  (%zu rows selected)\n", located);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  runJournal(kOrders);
  runJournal(10 * kOrders);
  return 0;
}
