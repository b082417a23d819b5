// One rebuild of the offline conflict detail panel showing a conflict whose three records are
// about 1 MB each: every rebuild looks for both markers in each record and writes each once, up
// to the display limit. Real widgets on the offscreen platform over the conflict controller at
// the service double on loopback.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/offline_conflict_detail_bench
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_detail_panel.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"

namespace {

using nlohmann::ordered_json;

// About `bytes` of nested lines with texts, numbers and a few non-ASCII characters.
ordered_json bigRecord(size_t bytes, const char* tag) {
  ordered_json lines = ordered_json::array();
  size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    ordered_json line{{"line", i},
                      {"name", std::string(tag) + " plato número " + std::to_string(i)},
                      {"options", ordered_json::array({"sin sal", "extra €", i % 7})},
                      {"amount_minor", 1000 + i}};
    size += line.dump().size() + 6;
    lines.push_back(std::move(line));
  }
  return ordered_json{{"source", tag}, {"lines", std::move(lines)}};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pos::test::ConflictHome h(1);
  ordered_json conflict = ordered_json::parse(h.home.service.offlineConflictJson(1).toStdString());
  conflict["local_snapshot"] = bigRecord(1 << 20, "local");
  conflict["server_snapshot"] = bigRecord(1 << 20, "server");
  conflict["operation"]["payload_summary"] = bigRecord(1 << 20, "payload");
  h.home.service.setOfflineConflicts(QByteArray::fromStdString("[" + conflict.dump() + "]"));
  if (!h.start() || !h.settle()) return 1;
  h.controller().start(h.controller().select(1));
  if (!h.settle() || !h.state().detail) {
    std::fprintf(stderr, "the conflict did not load\n");
    return 1;
  }

  QWidget host;
  pos::PosI18nScope::install(&host, u"en");
  auto* panel = new pos::OfflineConflictDetailPanel(h.scope.get(), h.session.get(), &host);
  panel->resize(460, 900);
  host.resize(460, 900);
  host.show();
  QTest::qWait(50);

  std::vector<double> millis;
  for (int i = 0; i < 25; ++i) {
    QElapsedTimer timer;
    timer.start();
    emit h.controller().changed();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (i >= 5) millis.push_back(ms);
    QCoreApplication::processEvents();
  }
  pos::bench::report("detail rebuild, three records of 1 MB", millis);
  return 0;
}
