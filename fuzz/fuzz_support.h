// What every fuzz target shares: the product's input limits, the refusals that count as clean,
// and the selector byte that lets one target drive several decoders.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos::fuzz {

// The largest answer body the API client reads.
inline constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct FuzzInput {
  uint8_t selector = 0;
  std::string_view bytes;

  QByteArray body() const { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }
};

// The first byte picks the decoder, the rest is its input; nothing for an empty or oversized one.
inline bool splitInput(const uint8_t* data, size_t size, FuzzInput& input) {
  if (size == 0 || size > kMaxBodyBytes) return false;
  input.selector = data[0];
  input.bytes = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

// A decoder refuses with one of the product's errors; anything else that leaves it (a JSON
// library exception, std::out_of_range) escapes to libFuzzer and is a finding.
// QUORVANE_FUZZ_TRACE=1 with file arguments tells, for each, whether its decoder accepted it
// or why it stopped where it did (fuzz/make_seeds.py keeps a vector under the selectors that
// accept it).
inline bool tracing() {
  static const bool trace = std::getenv("QUORVANE_FUZZ_TRACE") != nullptr;
  return trace;
}

template <typename Call>
void refusalIsClean(Call&& call) {
  try {
    call();
    if (tracing()) std::fprintf(stderr, "accepted\n");
  } catch (const PosError& error) {
    if (tracing()) std::fprintf(stderr, "refused: %s\n", error.what());
  }
}

// A property that failed: libFuzzer keeps the input.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

// What a record keeps must read back: `read` rebuilds the record from the kept text and returns
// the text it keeps then, which must be the same.
template <typename Read>
void keptTextReadsBack(const QString& kept, Read&& read) {
  QString again;
  try {
    again = read(kept);
  } catch (const PosError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    finding("a kept record does not read back");
  }
  if (again != kept) finding("a kept record reads back as another text");
}

}  // namespace pos::fuzz
