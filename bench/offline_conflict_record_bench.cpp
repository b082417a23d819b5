// The display text of one conflict record from an answer of 8 MB nested 62 levels deep, whose
// whole indented text would be over 500 MB: the peak resident memory (getrusage) before and
// after the three sections of a rebuild are written, against the answer's size, and the time
// of one record's text.
// Run by hand: build/bench/offline_conflict_record_bench
#include <sys/resource.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"
#include "bench/bench_stats.h"

namespace {

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// {"level":{"level":…[7,7,…]…}}: `depth` objects around `count` small numbers.
std::string deepAnswer(int depth, size_t count) {
  std::string text;
  text.reserve(size_t(depth) * 12 + count * 2 + 2);
  for (int i = 0; i < depth; ++i) text += R"({"level":)";
  text += '[';
  for (size_t i = 0; i < count; ++i) text += i ? ",7" : "7";
  text += ']';
  text.append(size_t(depth), '}');
  return text;
}

}  // namespace

int main() {
  const std::string answer = deepAnswer(62, 4'000'000);
  const pos::OfflineConflictRecord record =
      pos::OfflineConflictRecord::fromJson(nlohmann::ordered_json::parse(answer));
  const long before = peakResidentKib();

  // A rebuild writes each of its three sections once.
  qsizetype shown = 0;
  for (int section = 0; section < 3; ++section) shown += pos::formatRecord(record).text.size();
  const long after = peakResidentKib();

  const long answerKib = long(answer.size() / 1024);
  std::printf("answer %ld KiB; peak resident before %ld KiB, after a rebuild %ld KiB\n", answerKib,
              before, after);
  std::printf("growth %ld KiB (%s: at most the answer's size), %lld units shown\n", after - before,
              after - before <= answerKib ? "ok" : "over", static_cast<long long>(shown));
  pos::bench::timedMedian("one record of 8 MB, 62 levels deep", 50,
                          [&] { shown += pos::formatRecord(record).text.size(); });
  return after - before <= answerKib ? 0 : 1;
}
