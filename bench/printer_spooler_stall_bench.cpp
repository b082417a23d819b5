// Hand-run: the GUI thread's longest stall while spooler prints run through the host's
// printer channel over a private CUPS daemon, first 100 prints of 64 KiB, then while the
// daemon is stopped (every print answered at its time limit). Needs root for the daemon.
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"

namespace {

// The longest gap between two turns of a 1 ms timer, less the interval.
class StallMeter {
 public:
  StallMeter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
      worst_ = std::max(worst_, now - last_ - 1.0);
      last_ = now;
    });
  }
  void start() {
    worst_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start(1);
  }
  double stop() {
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ = 0;
  double worst_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pos::testing::PrivateCups cups;
  const QString failure = cups.start();
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "no private CUPS daemon: %s\n", qPrintable(failure));
    return 1;
  }
  pos::test::RecordingPrinter printer;
  QString out;
  const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
  if (!cups.admin("lpadmin", {"-p", "Bench", "-v", uri, "-E"}, &out)) {
    std::fprintf(stderr, "lpadmin failed: %s\n", qPrintable(out));
    return 1;
  }
  pos::BinaryMessenger messenger;
  pos::test::HostPrinterBridge bridge(messenger);
  const pos::POSPrinterIo io = pos::posMakePrinterIo(&messenger);
  const QByteArray ticket(64 * 1024, 'x');
  StallMeter meter;

  meter.start();
  QElapsedTimer clock;
  clock.start();
  int printed = 0;
  for (int i = 0; i < 100; ++i) {
    try {
      pos::test::awaitTask(io.printService->printEscPosUsb(ticket, "cups:Bench", 8000));
      ++printed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "print %d failed: %s\n", i, e.what());
    }
  }
  const double running = meter.stop();
  std::printf("100 prints of 64 KiB: %d printed in %.0f ms, longest GUI stall %.2f ms\n", printed,
              static_cast<double>(clock.elapsed()), running);

  ::kill(static_cast<pid_t>(cups.processId()), SIGSTOP);
  meter.start();
  clock.restart();
  int timedOut = 0;
  for (int i = 0; i < 5; ++i) {
    try {
      pos::test::awaitTask(io.discovery->systemPrinters());
      pos::test::awaitTask(io.printService->printEscPosUsb(ticket, "cups:Bench", 1000));
    } catch (const std::exception&) {
      ++timedOut;
    }
  }
  const double stopped = meter.stop();
  ::kill(static_cast<pid_t>(cups.processId()), SIGCONT);
  std::printf(
      "daemon stopped, 5 listings and prints: %d failed in %.0f ms, longest GUI stall "
      "%.2f ms\n",
      timedOut, static_cast<double>(clock.elapsed()), stopped);
  return running < 5 && stopped < 5 ? 0 : 2;
}
