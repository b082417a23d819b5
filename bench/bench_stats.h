// Percentiles and the one-line figure of the hand-run timing programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pos::bench {

// With QUORVANE_PERF_CONTROL naming perf's control fifo (perf record -D -1
// --control=fifo:CTL,ACK), perf samples only what a bench encloses in "enable" and "disable",
// not the fill before it.
inline void perfControl(const char* command) {
  const char* fifo = std::getenv("QUORVANE_PERF_CONTROL");
  if (!fifo || !*fifo) return;
  std::FILE* control = std::fopen(fifo, "w");
  if (!control) return;
  std::fputs(command, control);
  std::fputc('\n', control);
  std::fclose(control);
}

// The sample at fraction `p` of the sorted samples; 0.5 is the median.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())))];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// "what  p50 … ms  p95 … ms  (n=…)", aligned for a column of such lines.
inline void report(const char* what, const std::vector<double>& millis) {
  std::printf("%-46s p50 %7.3f ms  p95 %7.3f ms  (n=%zu)\n", what, percentile(millis, 0.5),
              percentile(millis, 0.95), millis.size());
}

// Times `look(orderId)` `runs` times, over order ids spread through `rows` by a prime stride so
// that one look does not find the pages of the last; the milliseconds of each.
template <typename Look>
std::vector<double> timeLookups(int runs, long long rows, Look look) {
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    const long long orderId = 1 + (i * 7919LL) % rows;
    const auto start = std::chrono::steady_clock::now();
    look(orderId);
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return millis;
}

// Times `call` `runs` times, reports the figures under `what` and returns the median.
template <typename Call>
double timedMedian(const char* what, int runs, Call call) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    call();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  report(what, millis);
  return median(millis);
}

}  // namespace pos::bench
