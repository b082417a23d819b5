// Encode and decode cost of the channel codec for the two shapes that matter:
// a print job's bytes and a large map.
#include <benchmark/benchmark.h>

#include "embedding/channels/standard_codec.h"

namespace {

pos::EncodableValue printJob() {
  // Multiplying by 31, which is odd, and keeping the low byte runs through all 256 byte values
  // before the pattern repeats: index 9 gives 279, stored as 23.
  std::vector<uint8_t> bytes(64 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  return pos::EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", std::move(bytes)}};
}

pos::EncodableValue bigMap() {
  pos::EncodableMap map;
  for (int i = 0; i < 1000; ++i) {
    map.emplace_back("key-" + std::to_string(i),
                     pos::EncodableMap{{"id", i}, {"name", "Printer " + std::to_string(i)},
                                       {"isAvailable", i % 2 == 0}});
  }
  return map;
}

void run(benchmark::State& state, const pos::EncodableValue& value, bool decode) {
  // Encoded once ahead of the timed loop, so a decode run pays for decoding alone; an encode run
  // needs this copy only for its length below.
  const auto bytes = pos::standard_codec::encodeMessage(value);
  for (auto _ : state) {
    if (decode) {
      benchmark::DoNotOptimize(pos::standard_codec::decodeMessage(bytes));
    } else {
      benchmark::DoNotOptimize(pos::standard_codec::encodeMessage(value));
    }
  }
  // The rate counts encoded bytes, framing included, so the encode and decode figures for one
  // shape share the same basis and can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The value is built as an argument, before `run` enters its loop, so building it is never timed.
void BM_EncodeByteList64KiB(benchmark::State& s) { run(s, printJob(), false); }
void BM_DecodeByteList64KiB(benchmark::State& s) { run(s, printJob(), true); }
void BM_EncodeMap1000(benchmark::State& s) { run(s, bigMap(), false); }
void BM_DecodeMap1000(benchmark::State& s) { run(s, bigMap(), true); }

BENCHMARK(BM_EncodeByteList64KiB);
BENCHMARK(BM_DecodeByteList64KiB);
BENCHMARK(BM_EncodeMap1000);
BENCHMARK(BM_DecodeMap1000);

}  // namespace

BENCHMARK_MAIN();
