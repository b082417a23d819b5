// Text lookup: the first use that builds the tables, and single lookups.
// Allocations are counted per lookup: a lookup may allocate its result, nothing more.
#include <benchmark/benchmark.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace {
// Constant-initialized, so it is usable by allocations that run before main. Relaxed increments
// are enough, since no other data is ordered by this total.
std::atomic<long> allocations{0};
}

// Qt allocates text storage with malloc, so count at that level (glibc lets the
// program interpose these).
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
// Nothing in here may allocate, or the call would recurse into itself. The block comes from
// glibc's own heap, so the normal free can release it. Frees are not counted: the total is calls
// made, not blocks still held.
void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// Counts one per call, even when the block grows in place.
void* realloc(void* p, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {

void BM_BuildTables(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pos::detail::posBuildTextIndexCopy());
}
BENCHMARK(BM_BuildTables)->Unit(benchmark::kMicrosecond);

// Spreads the calls since `before` over the iterations: 2,000 calls in 1,000 iterations give 2.
// The right side of the assignment is evaluated first, so what the counter's map entry allocates
// stays out of the figure.
void countAllocations(benchmark::State& state, long before) {
  state.counters["allocs/lookup"] =
      benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}

void BM_LookupPlain(benchmark::State& state) {
  const QString lang = QStringLiteral("de");
  const QString key = QStringLiteral("common.cancel");
  // One lookup ahead of the reading of `before` keeps first-use work out of both the time and the
  // count.
  pos::posT(lang, key);
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(pos::posT(lang, key));
  countAllocations(state, before);
}
BENCHMARK(BM_LookupPlain);

void BM_LookupTwoPlaceholders(benchmark::State& state) {
  const QString lang = QStringLiteral("fr");
  const QString key = QStringLiteral("discount_policy.percentage");
  const QString rate = QStringLiteral("10 %");
  const QString amount = QStringLiteral("5,00 €");
  pos::posT(lang, key);
  const long before = allocations.load();
  for (auto _ : state) {
    // The placeholder list is built anew in each iteration, so its cost belongs to the figures;
    // the two value strings are made once, outside the loop.
    benchmark::DoNotOptimize(pos::posT(lang, key, {{"rate", rate}, {"amount", amount}}));
  }
  countAllocations(state, before);
}
BENCHMARK(BM_LookupTwoPlaceholders);

void BM_LookupLiteralKeyWithFallback(benchmark::State& state) {
  pos::posT("fr", "fiscal_setup.issuer_title");
  const long before = allocations.load();
  // The literals go in as they are, so any conversion the parameters need is measured too.
  for (auto _ : state) benchmark::DoNotOptimize(pos::posT("fr", "fiscal_setup.issuer_title"));
  countAllocations(state, before);
}
BENCHMARK(BM_LookupLiteralKeyWithFallback);

}  // namespace

int main(int argc, char** argv) {
  // The very first lookup of the process builds the tables.
  const auto start = std::chrono::steady_clock::now();
  // Has to stay ahead of the benchmarks, whose own lookups would otherwise build the tables first.
  const QString first = pos::posT("es", "common.cancel");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("first lookup (builds the tables): %.1f us\n",
              std::chrono::duration<double, std::micro>(elapsed).count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return first.isEmpty() ? 1 : 0;
}
