// Hand-run timing of the write guard the local fiscal repository asks before every local fiscal
// write (requireWrite), over a real database file whose installation holds 1, 10 and 100
// released cloud handovers, each the parent of the next (version 3, with its three receipts);
// the write of an authority none of them names passes. The rows are restored once and kept with
// the connection, so a call pays for the chain check only: the goal is flat in the handovers and
// under 2 ms at 100. The median of 200 calls and its growth per tenfold are printed.
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/data/cloud_handover_journal_world.h"

namespace {

using namespace pos;
using namespace pos::test;

// The i-th of a series of numbers in the ULID alphabet.
std::string benchUlid(const char* prefix, int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", i);
  std::string text = prefix;
  text.append(26 - text.size() - 5, '0');
  return text + digits;
}

// 2025-01-02T10:mm:ss.000Z, `i` minutes after the first handover.
std::string benchInstant(int i, int second) {
  char text[48];
  std::snprintf(text, sizeof text, "2025-01-%02dT%02d:%02d:%02d.000Z", 2 + i / 1440, (i / 60) % 24,
                i % 60, second);
  return text;
}

double benchRequireWrite(int handovers) {
  HandoverJournalWorld world;
  world.install(benchUlid("01JAQZ", 0));
  for (int i = 0; i < handovers; ++i) {
    world.authorize(benchUlid("01JAQZ", i));
    const JournalTimes times{benchInstant(i, 0), benchInstant(i, 1), benchInstant(i, 2)};
    world.handOver(3, benchUlid("01JB", i), times);
  }
  const QString other = QString::fromStdString(benchUlid("01JAQZ", handovers));
  const std::string what = "requireWrite, " + std::to_string(handovers) + " handovers";
  return pos::bench::timedMedian(what.c_str(), 200, [&] {
    awaitTask(world.journal->requireWrite(world.scope(), other, nullptr));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double one = benchRequireWrite(1);
  const double ten = benchRequireWrite(10);
  const double hundred = benchRequireWrite(100);
  std::printf("growth: x%.1f from 1 to 10, x%.1f from 10 to 100 handovers\n", ten / one,
              hundred / ten);
  std::printf("goal: flat, under 2 ms at 100 handovers: %s\n",
              hundred < 2.0 ? "met" : "not met");
  return 0;
}
