// Opens and closes 1,000 settlement dialogs against the service double, each prepared up to its
// method picker, and reports the live QObjects and resident memory before and after.
// The resident set alone also holds freed heap the allocator keeps for reuse: it grows in steps
// (0 to 6 MB over these 1,000 dialogs, as far as the warm-up left it; 9 MB over 4,000, none of it
// after the first 1,500), so it is given once more after the free heap is handed back: that
// figure and the heap in use are what a dialog leaves behind.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/settlement_dialog_bench
#include <malloc.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <vector>

#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "bench/bench_settlement_world.h"
#include "bench/bench_stats.h"
#include "bench/bench_wait.h"

namespace {

// Resident set size in KiB, from /proc.
long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// Bytes the allocator has handed out and not had back: unlike the resident set it goes down
// again when memory is freed.
size_t heapInUse() { return mallinfo2().uordblks; }

// The resident set once the allocator has handed its free heap back to the system.
long residentTrimmedKiB() {
  malloc_trim(0);
  return residentKiB();
}

int liveObjects(const QObject* root) { return 1 + int(root->findChildren<QObject*>().size()); }

}  // namespace

int main(int argc, char** argv) {
  pos::bench::BenchSettlementWorld world(argc, argv);
  if (!world.open()) return 1;
  pos::PosServiceDouble& service = world.service;
  pos::test::SettlementRig& rig = *world.rig;
  service.putOrder(pos::test::settlementOrderJson(7001, 2500, 8801));
  rig.cashier->loadedOrderId = 7001;
  QWidget host;
  host.resize(1024, 768);
  host.show();
  const auto openOnce = [&] {
    pos::SettlementDialogServices services;
    services.controller = rig.options();
    QElapsedTimer toReady;
    toReady.start();
    auto running = pos::showRealSettlementDialog(&host, services, 7001);
    auto* dialog = host.findChild<pos::SettlementDialog*>();
    if (!pos::bench::waitUntil(
            [dialog] { return dialog->controller().state().phase == pos::SettlementPhase::ready; },
            5000))
      std::fprintf(stderr, "a dialog did not get ready\n");
    const double readyMs = double(toReady.nsecsElapsed()) / 1e6;
    dialog->reject();
    if (!pos::bench::waitUntil([&host] { return !host.findChild<pos::SettlementDialog*>(); }, 5000))
      std::fprintf(stderr, "a dialog was not deleted\n");
    // The double keeps every request for the tests' assertions: 5 MB over this run, which is
    // the bench's and not the dialog's.
    service.clearRequests();
    return readyMs;
  };
  constexpr int kWarmUp = 20;
  constexpr int kRounds = 1000;
  for (int i = 0; i < kWarmUp; ++i) openOnce();
  const int objectsBefore = liveObjects(&host) + liveObjects(&world.app);
  const long rssBefore = residentKiB();
  const size_t heapBefore = heapInUse();
  const long trimmedBefore = residentTrimmedKiB();
  QElapsedTimer timer;
  timer.start();
  std::vector<double> toReady;
  for (int i = 0; i < kRounds; ++i) toReady.push_back(openOnce());
  const qint64 elapsed = timer.elapsed();
  const int objectsAfter = liveObjects(&host) + liveObjects(&world.app);
  const long rssAfter = residentKiB();
  const size_t heapAfter = heapInUse();
  const long trimmedAfter = residentTrimmedKiB();
  std::printf("settlement dialogs opened and closed: %d in %lld ms (%.1f ms each)\n", kRounds,
              static_cast<long long>(elapsed), double(elapsed) / kRounds);
  pos::bench::report("open to the method picker", toReady);
  std::printf("live QObjects under the host and the application: %d before, %d after\n",
              objectsBefore, objectsAfter);
  std::printf("resident memory: %ld KiB before, %ld KiB after (growth %ld KiB)\n", rssBefore,
              rssAfter, rssAfter - rssBefore);
  std::printf(
      "resident once free heap is handed back: %ld KiB before, %ld KiB after (%.2f KiB "
      "per dialog)\n",
      trimmedBefore, trimmedAfter, double(trimmedAfter - trimmedBefore) / kRounds);
  std::printf("heap in use: %zu KiB before, %zu KiB after (%.2f KiB per dialog)\n",
              heapBefore / 1024, heapAfter / 1024,
              (double(heapAfter) - double(heapBefore)) / 1024 / kRounds);
  return 0;
}
