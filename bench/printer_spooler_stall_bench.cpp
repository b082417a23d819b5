// Hand-run: the GUI thread's longest stall while spooler prints run through the host's
// printer channel over a private CUPS daemon, first 100 prints of 64 KiB, then while the
// daemon is stopped (every call answered at its time limit). Needs root for the daemon.
// An idle phase first gives the machine's own stalls (a loaded machine preempts the GUI
// thread too); the printer the daemon writes to runs on a thread of its own, as a real
// printer is not on the terminal's GUI thread.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "bench/bench_stats.h"
#include "host/common/printer_channel.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"

namespace {

double threadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The gaps between turns of a 1 ms timer, less the interval, and how much of each gap the
// GUI thread itself ran: a long gap it did not run through is the machine preempting it,
// not work of ours.
class StallMeter {
 public:
  StallMeter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
      const double cpu = threadCpuMs();
      gaps_.push_back(now - last_ - 1.0);
      busy_.push_back(cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    timer_.setTimerType(Qt::PreciseTimer);
  }
  void start() {
    gaps_.clear();
    busy_.clear();
    clock_.start();
    last_ = 0;
    lastCpu_ = threadCpuMs();
    startCpu_ = lastCpu_;
    timer_.start(1);
  }
  void stop() {
    timer_.stop();
    totalCpu_ = threadCpuMs() - startCpu_;
  }
  double worst() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
  double worstBusy() const {
    return busy_.empty() ? 0 : *std::max_element(busy_.begin(), busy_.end());
  }
  double totalCpu() const { return totalCpu_; }
  void report(const char* phase) const {
    const auto over = std::count_if(gaps_.begin(), gaps_.end(), [](double g) { return g >= 5; });
    std::printf(
        "  %-22s longest %6.2f ms (p99 %5.2f, %ld of %zu >= 5 ms); longest run %5.2f ms; "
        "GUI CPU %.0f ms\n",
        phase, worst(), pos::bench::percentile(gaps_, 0.99), static_cast<long>(over), gaps_.size(),
        worstBusy(), totalCpu_);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ = 0;
  double lastCpu_ = 0;
  double startCpu_ = 0;
  double totalCpu_ = 0;
  std::vector<double> gaps_;
  std::vector<double> busy_;
};

// A printer on 127.0.0.1 that takes every byte, on a thread of its own.
class SinkPrinter {
 public:
  SinkPrinter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(local);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
      return;
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        ssize_t n = 0;
        while ((n = ::read(peer, buffer, sizeof(buffer))) > 0) bytes_ += n;
        ::close(peer);
        ++jobs_;
      }
    });
  }
  ~SinkPrinter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  quint16 port() const { return port_; }
  int jobs() const { return jobs_; }
  long long bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
  std::atomic<int> jobs_{0};
  std::atomic<long long> bytes_{0};
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pos::test::PrivateCups cups;
  const QString failure = cups.start();
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "no private CUPS daemon: %s\n", qPrintable(failure));
    return 1;
  }
  SinkPrinter printer;
  QString out;
  const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
  if (printer.port() == 0 || !cups.admin("lpadmin", {"-p", "Bench", "-v", uri, "-E"}, &out)) {
    std::fprintf(stderr, "no bench printer: %s\n", qPrintable(out));
    return 1;
  }
  pos::BinaryMessenger messenger;
  pos::test::HostPrinterBridge bridge(messenger);
  const pos::POSPrinterIo io = pos::posMakePrinterIo(&messenger);
  const QByteArray ticket(64 * 1024, 'x');
  StallMeter meter;

  meter.start();
  {
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
  }
  meter.stop();
  std::printf("GUI thread stalls (gaps of a 1 ms timer):\n");
  meter.report("idle, 3 s");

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
  meter.stop();
  const double running = meter.worst();
  meter.report("100 prints of 64 KiB");
  std::printf("    %d printed in %.0f ms\n", printed, static_cast<double>(clock.elapsed()));

  ::kill(static_cast<pid_t>(cups.processId()), SIGSTOP);
  meter.start();
  clock.restart();
  int failed = 0;
  constexpr double kPrintLimitMs = 1000;
  const double listLimitMs = static_cast<double>(pos::kSpoolerListTimeLimit.count());
  std::vector<double> listings, prints;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer one;
    one.start();
    try {
      pos::test::awaitTask(io.discovery->systemPrinters());
    } catch (const std::exception&) {
    }
    listings.push_back(static_cast<double>(one.restart()));
    try {
      pos::test::awaitTask(io.printService->printEscPosUsb(ticket, "cups:Bench", kPrintLimitMs));
    } catch (const std::exception&) {
      ++failed;
    }
    prints.push_back(static_cast<double>(one.elapsed()));
  }
  meter.stop();
  ::kill(static_cast<pid_t>(cups.processId()), SIGCONT);
  const double stopped = meter.worst();
  meter.report("daemon stopped");
  const double longestListing = *std::max_element(listings.begin(), listings.end());
  const double longestPrint = *std::max_element(prints.begin(), prints.end());
  // A call may end a little after its limit: the answer waits for its turn of the event loop.
  const bool kept = longestListing <= listLimitMs * 1.05 && longestPrint <= kPrintLimitMs * 1.05;
  std::printf("    3 listings and 3 prints: %d prints failed, in %.0f ms\n", failed,
              static_cast<double>(clock.elapsed()));
  std::printf(
      "    longest listing %.0f ms of its %.0f ms limit (%.2fx); longest print %.0f ms of "
      "its %.0f ms limit (%.2fx): %s\n",
      longestListing, listLimitMs, longestListing / listLimitMs, longestPrint, kPrintLimitMs,
      longestPrint / kPrintLimitMs,
      kept ? "every call kept to its limit" : "a call OUTLASTED its limit");
  // The daemon works again: the next print goes out.
  const int before = printer.jobs();
  try {
    pos::test::awaitTask(io.printService->printEscPosUsb(ticket, "cups:Bench", 8000));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print after the daemon resumed failed: %s\n", e.what());
  }
  const bool arrived = pos::test::waitUntil([&] { return printer.jobs() > before; }, 20000);
  std::printf("    after the daemon resumed: %s, %lld bytes in all\n",
              arrived ? "the next print arrived" : "the next print did NOT arrive",
              printer.bytes());
  if (!kept) return 3;
  return running < 5 && stopped < 5 ? 0 : 2;
}
