// Accepted refunds of S001 with their deliveries confirmed, for the hand-run timing programs of
// the cash delivery archive and the recovery runtime.
#pragma once

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/business_journal_fill.h"

#include "bench/cash_refund_bench_sales.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"

namespace pos::bench {

// `refunds` accepted refunds of S001 with their deliveries confirmed, two per accepted sale, the
// sales numbered from `first` (the world's own sale is the first); the refunds' journal keys,
// oldest first. Every refund is made by the terminal's own acts, its correction stored and its
// final receipt kept as the refund upload leaves them. Not `settled`: only the correction stored,
// for settleBenchRefund to finish later.
inline QStringList acceptedBenchRefunds(pos::test::ArchiveWorld& w, int refunds, int first = 2,
                                        bool settled = true) {
  using namespace pos::test;
  BusinessJournalFixture& f = w.f;
  QStringList keys;
  refundCashSalesTwice(
      f, refunds, first,
      [&](const MutationOrder& order, const JournalCash& cash) {
        Json binding = BusinessJournalFixture::saleBinding(false, order.orderNo, order.billNo);
        binding["terminal_id"] = kArchiveTerminal;
        f.acceptSale(binding, cash);
      },
      [&](const JournalRefund& refund, int number) {
        const QString key = QString::fromStdString(refund.key);
        const QString correction = QString::fromStdString(refund.correctionKey);
        const std::string uploadNo = benchFiscalKey("01J0AP", number);
        f.storeOriginal(correction, uploadNo);
        if (settled) {
          w.acceptedAs(key, correction, uploadNo);
          w.confirmed(key);
        }
        keys.append(key);
      });
  return keys;
}

// The service double listening over TLS, or the program ends.
inline void listenOrEnd(pos::PosServiceDouble& service) {
  if (service.listenTls(0) != 0) return;
  std::printf("the service double does not listen\n");
  std::exit(1);
}

// The refund numbered `number` made unsettled by acceptedBenchRefunds: accepted by the service and
// its delivery confirmed by S001.
inline void settleBenchRefund(pos::test::ArchiveWorld& w, const QString& key, int number) {
  const std::string uploadNo = benchFiscalKey("01J0AP", number);
  w.acceptedAs(key, QString::fromStdString(benchFiscalKey("01JAQY", number)), uploadNo);
  w.confirmed(key);
}

// A filled archive world: its refunds' keys and the journal's rows.
struct FilledArchiveWorld {
  QStringList refunds;
  QStringList unsettled;  // numbered on from the last of `refunds`
  qint64 journalRows = 0;
};

// `refunds` refunds as acceptedBenchRefunds makes them, `unsettled` more left unsettled, and the
// journal filled with ready steps up to `rows` rows, every filled row at one instant after the
// last act; the core double keeps no call arguments.
inline FilledArchiveWorld fillArchiveWorld(pos::test::ArchiveWorld& w, int refunds, qint64 rows,
                                           int unsettled = 0) {
  w.f.world().core->keepCallArguments = false;
  const auto filling = std::chrono::steady_clock::now();
  FilledArchiveWorld filled;
  filled.refunds = acceptedBenchRefunds(w, refunds);
  if (unsettled > 0) filled.unsettled = acceptedBenchRefunds(w, unsettled, refunds + 2, false);
  pos::test::FiscalClockDouble& clock = w.f.world().core->clock();
  clock.advance(1000);
  fillBusinessJournal(w.f, rows, 0, clock.wallNow().microsecondsSinceEpoch() / 1000);
  clock.advance(1000);
  filled.journalRows =
      w.f.world()
          .text(QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_business_operations"))
          .toLongLong();
  std::printf("%d refunds, %lld journal rows: filled in %.0f s\n", refunds,
              static_cast<long long>(filled.journalRows),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
  return filled;
}

}  // namespace pos::bench
