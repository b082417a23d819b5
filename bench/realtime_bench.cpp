// Hand-run timings of the realtime engine over loopback against the service double, with a
// real preferences file and database: the replay of a missed backlog, a frame's way to its
// notice, a start that rebuilds the notices of orders with pending add-on batches, and the
// acknowledgement drain over a large queue.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace {

using nlohmann::ordered_json;
using pos::test::RealtimeSetup;
using pos::test::RealtimeTerminal;

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

RealtimeSetup quiet() {
  RealtimeSetup setup;
  setup.recoveryInterval = std::chrono::milliseconds(3600000);
  return setup;
}

// Events 1..count waiting in the service's log; every one asks for an acknowledgement.
double replayMs(int count) {
  RealtimeTerminal t(quiet());
  for (int i = 0; i < count; ++i) {
    t.service().pushRealtimeEvent(pos::test::jsonText({{"event_type", "order.kitchen_changed"},
                                                       {"requires_ack", true},
                                                       {"payload", {{"order_id", i + 1}}}}),
                                  false);
  }
  QElapsedTimer timer;
  timer.start();
  t.start();
  t.waitFor([&] { return t.state().lastEventId == count && t.state().connected; }, 600000);
  return timer.elapsed();
}

// From the push on the double to the notice published by the controller.
double frameToNoticeMs() {
  RealtimeTerminal t(quiet());
  t.start();
  t.waitConnected();
  std::vector<double> samples;
  for (int i = 1; i <= 50; ++i) {
    QElapsedTimer timer;
    timer.start();
    const qint64 id = t.push({{"event_type", "waiter_call.created"},
                              {"payload", {{"waiter_call_id", i}, {"table_name", "T1"}}}});
    double at = -1;
    QMetaObject::Connection watch =
        QObject::connect(t.controller.get(), &pos::PosRealtimeController::changed, [&] {
          if (at < 0 && t.noticeOf(id)) at = timer.nsecsElapsed() / 1e6;
        });
    t.waitFor([&] { return at >= 0 && t.state().lastEventId == id; });
    QObject::disconnect(watch);
    samples.push_back(at);
  }
  return medianOf(samples);
}

// One recovery pass over `orders` orders, each with one submitted add-on batch: the token, an
// empty replay, the drain, the print recovery, then the paged list and one fetch per order.
double recoveryPassMs(int orders) {
  RealtimeSetup setup = quiet();
  setup.manualTimers = true;
  RealtimeTerminal t(setup);
  for (int id = 1; id <= orders; ++id) {
    t.service().putOrder(
        pos::test::jsonText({{"id", id},
                             {"status", "accepted"},
                             {"order_no", "A" + std::to_string(id)},
                             {"item_batches", {{{"batch_no", "B1"}, {"status", "submitted"}}}},
                             {"items",
                              {{{"id", id * 10},
                                {"add_batch_no", "B1"},
                                {"status", "active"},
                                {"total_minor", 500}}}}}));
  }
  t.start();
  t.waitConnected(600000);
  std::vector<double> samples;
  for (int run = 0; run < 5; ++run) {
    t.service().clearRequests();
    qsizetype seen = 0;
    int fetches = 0;
    double at = -1;
    QElapsedTimer timer;
    // The answer to the last order fetch makes the pass's last notice.
    QMetaObject::Connection watch =
        QObject::connect(t.controller.get(), &pos::PosRealtimeController::changed, [&] {
          const auto& requests = t.service().requests();
          for (; seen < requests.size(); ++seen)
            if (requests[seen].method == "GET" &&
                requests[seen].path.startsWith(QLatin1String("/v2/pos/orders/")))
              ++fetches;
          if (at < 0 && fetches == orders) at = timer.nsecsElapsed() / 1e6;
        });
    timer.start();
    t.timers.fireRepeating();
    t.waitFor([&] { return at >= 0; }, 600000);
    QObject::disconnect(watch);
    samples.push_back(at);
  }
  return medianOf(samples);
}

struct DrainFigures {
  double enqueueMs;
  double drainMs;  // one drain of 25 rows, median
};

// `rows` due acknowledgements; each drain sends 25 to an instant sender, so the figure is the
// queue's own cost (claim and marks).
DrainFigures drain(int rows) {
  RealtimeTerminal t(quiet());
  QElapsedTimer timer;
  timer.start();
  for (int first = 1; first <= rows; first += 1000) {
    QList<qint64> ids;
    for (int id = first; id < first + 1000 && id <= rows; ++id) ids.append(id);
    pos::test::awaitTask(t.queue->repository().enqueueRealtimeAcks(ids));
  }
  const double enqueue = timer.elapsed();
  pos::PosRealtimeQueueProcessor::Sender sender = [](qint64, QString) {
    return pos::test::finished();
  };
  std::vector<double> drains;
  for (int i = 0; i < 20; ++i) {
    timer.restart();
    pos::test::awaitTask(t.acks->processRealtimeAcks(sender));
    drains.push_back(timer.nsecsElapsed() / 1e6);
  }
  return {enqueue, medianOf(drains)};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_LOGGING_RULES", "qt.*=false");
  QApplication app(argc, argv);
  // One section by name ("replay", "frame", "recovery", "drain"), or all of them.
  const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const auto wanted = [&](const char* name) { return only.isEmpty() || only == name; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (wanted("replay")) std::printf("realtime replay (every event asks for an acknowledgement)\n");
  for (int count : {10000, 100000}) {
    if (!wanted("replay")) break;
    const double ms = replayMs(count);
    std::printf("  %6d events: %8.0f ms  (%.3f ms per event)\n", count, ms, ms / count);
  }
  if (wanted("frame")) std::printf("frame to notice, median of 50: %.2f ms\n", frameToNoticeMs());
  if (wanted("recovery")) std::printf("recovery pass with pending add-on batches, median of 5\n");
  for (int orders : {100, 1000}) {
    if (!wanted("recovery")) break;
    const double ms = recoveryPassMs(orders);
    std::printf("  %6d orders: %8.0f ms  (%.2f ms per order)\n", orders, ms, ms / orders);
  }
  if (wanted("drain")) std::printf("acknowledgement drain (claims of 25, instant sender)\n");
  for (int rows : {10000, 100000}) {
    if (!wanted("drain")) break;
    const DrainFigures f = drain(rows);
    std::printf("  %6d rows: queued in %6.0f ms, one drain %6.1f ms\n", rows, f.enqueueMs,
                f.drainMs);
  }
  return 0;
}
