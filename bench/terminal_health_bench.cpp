// Hand-run timing of one terminal health check against the service double on loopback, with a
// real preferences file and a queue database holding 10^4 and 10^5 waiting rows.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

#include "apps/pos/features/appearance/application/terminal_health_check.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/data/default_pos_update_gateway.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace {

using pos::test::awaitTask;

std::vector<double> runs(int rows, int samples) {
  pos::test::RealtimeTerminal t;
  QList<qint64> ids;
  for (int i = 1; i <= rows; ++i) ids.append(i);
  awaitTask(t.queue->repository().enqueueRealtimeAcks(ids));
  // A desktop terminal: the version check reads the running version and sends nothing.
  pos::PosUpdateControllerOptions options;
  options.gateway = std::make_shared<pos::DefaultPOSUpdateGateway>(
      nullptr, pos::POSUpdateTrust::compiledIn(), nullptr,
      [] { return std::pair<QString, QString>("1.4.2", "7"); });
  options.preferences = t.home.prefs;
  options.platform = pos::POSRuntimePlatform::windows;
  pos::DefaultPosUpdateController update(std::move(options));
  pos::TerminalHealthSources sources;
  pos::PosSessionController* session = t.session.get();
  sources.client = [session] { return session->apiClient(); };
  sources.realtimeConnected = [&t] { return t.state().connected; };
  auto prefs = t.home.prefs;
  sources.printerSettings = [prefs] { return pos::NetworkESCPOSPrinterSettings::load(prefs); };
  pos::POSLocalQueueSummaryProvider* summary = &t.queue->summary();
  sources.queueSummary = [summary] {
    summary->invalidate();  // every run counts the rows again
    return summary->read();
  };
  sources.update = &update;
  std::vector<double> millis;
  for (int i = 0; i < samples; ++i) {
    QElapsedTimer timer;
    timer.start();
    const auto items = awaitTask(pos::runTerminalHealthCheck(sources, QStringLiteral("en")));
    millis.push_back(timer.nsecsElapsed() / 1e6);
    if (i == 0) std::printf("  queue tile with %d rows: %s\n", rows, qPrintable(items[3].value));
  }
  return millis;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<double> medians;
  for (int rows : {10000, 100000}) {
    std::vector<double> millis = runs(rows, 21);
    // The first check after the rows were queued pays for cold pages and the first connection;
    // it is shown on its own so the p95 speaks of checks the cashier repeats.
    std::printf("first health check, %d queue rows   %8.3f ms\n", rows, millis.front());
    millis.erase(millis.begin());
    const QByteArray what = QByteArray("health check, ") + QByteArray::number(rows) + " queue rows";
    pos::bench::report(what.constData(), millis);
    medians.push_back(pos::bench::median(millis));
  }
  std::printf("growth from 10^4 to 10^5 rows at p50: %.2fx\n", medians[1] / medians[0]);
  return 0;
}
