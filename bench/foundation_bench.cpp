// Foundation costs per call: money parsing and formatting, a preferences write, and an 8 KiB
// recovery seal and open including the secure-store write and read-back on disk.
// Run by hand: build/bench/foundation_bench (prints the median of 9 repetitions).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

// The function-local static creates the directory on the first call. Every benchmark after that
// shares it, and it is deleted with its contents when static objects are destroyed after main
// returns.
QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}

void BM_TryParseMajorToMinor(benchmark::State& state) {
  const QString text = QStringLiteral(" 1 234,56 ");
  const QString currency = QStringLiteral("EUR");
  // DoNotOptimize makes the result count as used, so the compiler cannot drop a call whose value
  // nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(pos::tryParseMajorToMinor(text, currency));
}
BENCHMARK(BM_TryParseMajorToMinor)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FormatMoneyMinor(benchmark::State& state) {
  // This default is process-wide and is not restored, so benchmarks that run later see it too.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString currency = QStringLiteral("EUR");
  qint64 amount = 123456;
  for (auto _ : state) benchmark::DoNotOptimize(pos::formatMoneyMinor(amount++, currency));
}
BENCHMARK(BM_FormatMoneyMinor)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_PreferencesWriteOneKey(benchmark::State& state) {
  pos::SharedPreferencesPOSStore store(home().filePath("bench_preferences.json"));
  qint64 value = 0;
  // The value rises with each write, so within one run no write repeats the one before it.
  for (auto _ : state) awaitTask(store.setInt(QStringLiteral("pos.receipt.copies"), value++));
}
BENCHMARK(BM_PreferencesWriteOneKey)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_RecoverySealAndOpen8KiB(benchmark::State& state) {
  pos::PosFileSecureStore::Options options;
  options.storePath = home().filePath("bench_secure_store.bin");
  options.keyPath = home().filePath("bench_secure_store.key");
  auto store = std::make_shared<pos::PosFileSecureStore>(options);
  auto cipher = pos::openRecoveryCipher(store);
  // 8192 ASCII characters are 8 KiB as UTF-8, but 16 KiB as the UTF-16 that QString holds.
  const QString request(8192, QLatin1Char('r'));
  const QString associated = QStringLiteral("collect-1");
  for (auto _ : state) {
    // The payload carries the key reference that forget() needs below, and open() gets the same
    // associated string as seal().
    const auto payload = awaitTask(cipher->seal(request, associated));
    benchmark::DoNotOptimize(awaitTask(cipher->open(payload, associated)));
    // Pausing keeps the cost of forget() out of the reported seal and open time.
    state.PauseTiming();
    awaitTask(cipher->forget(payload.keyReference()));  // keeps the store at one entry
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecoverySealAndOpen8KiB)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(false);
  // Initialize takes the flags it recognises out of argv, so it must come before the run for
  // options such as a filter to apply.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
