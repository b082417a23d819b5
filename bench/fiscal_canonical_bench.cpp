// Hand-run timings of canonical fiscal JSON: a 4 MiB value canonicalised and fingerprinted, as
// 10^4 and as 10^5 entries of an object (every key sorted), and the same as a list of objects.
// The figure that matters is the median against 50 ms, and how it grows with the entry count
// at the same size.
#include <QElapsedTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "bench/bench_stats.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kBudget = 8 * 1024 * 1024;
constexpr size_t kTargetBytes = 4 * 1024 * 1024;

std::string keyOf(int i) {
  std::string digits = std::to_string(i);
  return "k" + std::string(7 - digits.size(), '0') + digits;
}

// An object of `entries` keys written in reverse order, each holding a small record padded so
// that the canonical text is about 4 MiB.
Json objectOf(int entries) {
  const size_t perEntry = kTargetBytes / static_cast<size_t>(entries);
  // "k0000001":{"n":N,"s":"..."},
  const size_t overhead = 11 + 20;
  const std::string padding(perEntry > overhead ? perEntry - overhead : 1, 'x');
  Json value = Json::object();
  for (int i = entries; i > 0; --i) {
    value[keyOf(i)] = Json{{"s", padding}, {"n", i}};
  }
  return value;
}

// A list of `entries` such records.
Json listOf(int entries) {
  const size_t perEntry = kTargetBytes / static_cast<size_t>(entries);
  const size_t overhead = 20;  // {"n":N,"s":"..."},
  const std::string padding(perEntry > overhead ? perEntry - overhead : 1, 'x');
  Json value = Json::array();
  for (int i = 0; i < entries; ++i) {
    value.push_back(Json{{"s", padding}, {"n", i}});
  }
  return value;
}

double measure(const char* what, const Json& value) {
  const size_t bytes = pos::fiscalCanonicalJsonUtf8(value, kBudget).size();
  std::vector<double> millis;
  for (int run = 0; run < 15; ++run) {
    QElapsedTimer timer;
    timer.start();
    const QString fingerprint = pos::fiscalSnapshotFingerprint(value, kBudget);
    millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (fingerprint.size() != 64) std::printf("bad fingerprint\n");
  }
  char label[96];
  std::snprintf(label, sizeof label, "%s (%.2f MiB)", what, static_cast<double>(bytes) / (1 << 20));
  pos::bench::report(label, millis);
  return pos::bench::median(millis);
}

}  // namespace

int main() {
  std::printf("canonical JSON and fingerprint, budget 8 MiB, target under 50 ms\n");
  double object[2] = {};
  double list[2] = {};
  int at = 0;
  for (const int entries : {10000, 100000}) {
    const std::string objectLabel = "object of " + std::to_string(entries) + " keys";
    const std::string listLabel = "list of " + std::to_string(entries) + " objects";
    object[at] = measure(objectLabel.c_str(), objectOf(entries));
    list[at] = measure(listLabel.c_str(), listOf(entries));
    ++at;
  }
  // Ten times the entries at the same size: the sort of the keys is what grows.
  std::printf("growth from 10^4 to 10^5 entries: object x%.2f, list x%.2f\n", object[1] / object[0],
              list[1] / list[0]);
  return 0;
}
