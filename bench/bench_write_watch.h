// The write transactions of a benchmark's connection, watched through SQLite's statement trace:
// how long each held the write lock (from BEGIN IMMEDIATE to the end of its COMMIT or ROLLBACK) and
// how many core calls it awaited; while asked, the time of each statement text as well, to trace
// what a write spends, and the virtual machine steps each ran (what a statement reads: a scan
// grows them with the table where a lookup stays). The trace runs on the database's worker; the
// core's list of calls is read there only at a transaction's first and last statement, when the act
// waits for the worker.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/business_journal_fill.h"

namespace pos::bench {

struct WrittenFigure {
  double millis = 0;
  size_t calls = 0;
};

class WriteWatch {
 public:
  explicit WriteWatch(pos::test::BusinessJournalFixture& f) : f_(f) { install(this); }
  ~WriteWatch() { install(nullptr); }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // The writes since the last take, in their order.
  std::vector<WrittenFigure> take() {
    const std::lock_guard<std::mutex> held(lock_);
    std::vector<WrittenFigure> taken;
    taken.swap(writes_);
    return taken;
  }
  // The longest of `writes`, none when there is none.
  static WrittenFigure longest(const std::vector<WrittenFigure>& writes) {
    WrittenFigure most;
    for (const WrittenFigure& write : writes) {
      if (write.millis > most.millis) most = write;
    }
    return most;
  }

  // Statement times are kept while profiling, by statement text.
  void profile(bool on) {
    const std::lock_guard<std::mutex> held(lock_);
    profiling_ = on;
  }
  // The `top` statement texts by time since the last print, with their runs.
  void printProfile(const char* title, int top) {
    const std::lock_guard<std::mutex> held(lock_);
    std::vector<std::pair<std::string, Cost>> sorted(costs_.begin(), costs_.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.nanos > b.second.nanos; });
    long long total = 0;
    for (const auto& entry : sorted) total += entry.second.nanos;
    std::printf("  SQL of %s: %.1f ms; by statement (ms, runs):\n", title, total / 1e6);
    for (int i = 0; i < top && i < static_cast<int>(sorted.size()); ++i) {
      std::printf("    %8.2f %6lld  %.150s\n", sorted[i].second.nanos / 1e6, sorted[i].second.runs,
                  sorted[i].first.c_str());
    }
    costs_.clear();
  }
  // "N statements, M ms; P page misses of H reads; most: ms runs steps text | ..." of
  // the `top` statement texts by their own time (SQLite's profile clock counts milliseconds)
  // since the last print or take, which it clears.
  std::string takeBusiest(int top) {
    long long misses = 0;
    long long hits = 0;
    auto pages = [&](PosSqlConnection& c) {
      int current = 0;
      int highest = 0;
      sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      misses = current;
      sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_HIT, &current, &highest, 1);
      hits = current;
    };
    pos::test::awaitTask(posOnQueueWorker(*f_.world().database, pages));
    const std::lock_guard<std::mutex> held(lock_);
    std::vector<std::pair<std::string, Cost>> sorted(costs_.begin(), costs_.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.ownNanos > b.second.ownNanos; });
    Cost total;
    for (const auto& entry : sorted) {
      total.runs += entry.second.runs;
      total.ownNanos += entry.second.ownNanos;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%lld statements, %.2f ms; %lld page misses of %lld reads; most:", total.runs,
                  total.ownNanos / 1e6, misses, misses + hits);
    std::string text = line;
    for (int i = 0; i < top && i < static_cast<int>(sorted.size()); ++i) {
      std::snprintf(line, sizeof line, "\n      %7.2f ms %4lld runs %9lld steps  %.120s",
                    sorted[i].second.ownNanos / 1e6, sorted[i].second.runs, sorted[i].second.steps,
                    sorted[i].first.c_str());
      text += line;
    }
    costs_.clear();
    running_.clear();
    return text;
  }

 private:
  struct Cost {
    long long runs = 0;
    long long nanos = 0;
    long long steps = 0;
    long long ownNanos = 0;
  };

  void install(WriteWatch* watch) {
    auto tracing = [watch](PosSqlConnection& c) {
      sqlite3_trace_v2(c.handle(), watch ? SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE : 0,
                       watch ? traced : nullptr, watch);
    };
    pos::test::awaitTask(posOnQueueWorker(*f_.world().database, tracing));
  }

  static int traced(unsigned type, void* context, void* statement, void* elapsed) {
    auto* watch = static_cast<WriteWatch*>(context);
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    const std::string sql = text ? text : "";
    const std::lock_guard<std::mutex> held(watch->lock_);
    if (type == SQLITE_TRACE_STMT && sql == "BEGIN IMMEDIATE") {
      watch->open_ = true;
      watch->start_ = std::chrono::steady_clock::now();
      watch->callsAtStart_ = watch->f_.world().core->calls().size();
    }
    if (type == SQLITE_TRACE_STMT && watch->profiling_)
      watch->running_.emplace(statement, std::chrono::steady_clock::now());
    if (type != SQLITE_TRACE_PROFILE) return 0;
    if (watch->open_ && (sql == "COMMIT" || sql == "ROLLBACK")) {
      watch->open_ = false;
      const auto end = std::chrono::steady_clock::now();
      watch->writes_.push_back(
          {std::chrono::duration<double, std::milli>(end - watch->start_).count(),
           watch->f_.world().core->calls().size() - watch->callsAtStart_});
    }
    if (watch->profiling_) {
      Cost& cost = watch->costs_[sql];
      ++cost.runs;
      cost.nanos += *static_cast<sqlite3_int64*>(elapsed);
      cost.steps +=
          sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
      const auto began = watch->running_.find(statement);
      if (began != watch->running_.end()) {
        cost.ownNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - began->second)
                             .count();
        watch->running_.erase(began);
      }
    }
    return 0;
  }

  pos::test::BusinessJournalFixture& f_;
  std::mutex lock_;
  bool open_ = false;
  std::chrono::steady_clock::time_point start_;
  size_t callsAtStart_ = 0;
  std::vector<WrittenFigure> writes_;
  bool profiling_ = false;
  std::map<std::string, Cost> costs_;
  // When each statement profiled began to run.
  std::map<void*, std::chrono::steady_clock::time_point> running_;
};

// An act's time and core calls, and its longest write's.
struct ActFigure {
  double millis = 0;
  size_t calls = 0;
  WrittenFigure write;
};

inline ActFigure timedAct(pos::test::FiscalCoreDouble& core, WriteWatch& writes,
                          const std::function<void()>& act) {
  writes.take();
  const CoreFigure timed = timedCoreCall(core, {}, act);
  return ActFigure{timed.millis, timed.calls, WriteWatch::longest(writes.take())};
}

}  // namespace pos::bench
