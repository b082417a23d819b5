// What a reconciliation's walk of the journal leaves for the next one to amend: the marks its
// checks placed, counted, and what each operation's check placed and read. Kept with the
// connection and copied for every later reconciliation, so every map is split into shards that
// are shared until written: a copy costs the shards, a write the shard it touches.
#pragma once

#include <QHash>
#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_kept_shards.h"

namespace pos {

template <class Key, class Value>
using SourceShards = FiscalKeptShards<Key, Value>;

// The kinds of marks the checks place while they walk the operations.
enum class SourceMark : unsigned char {
  openedShifts,
  closedShifts,
  createdOrders,
  createdBills,
  seenPayments,
  seenRefunds,
  localReplacements,
  cloudReplacements,
  coveredMutations,
  cancelledOrders,
  advanceBills,
  ordinaryBills,
  finalBills,
  completedOrders,
};
constexpr size_t kSourceMarks = 14;

// One operation's share of a walk: each mark it placed, and the keys of what it read (a kind's
// letter before the key) that a later change makes it check again.
struct SourceTrace {
  std::vector<std::pair<SourceMark, QString>> marks;
  std::vector<QString> reads;
};

// The marks, each element counted by the checks that placed it. `trace`, when set, is told of
// every mark placed.
class OriginalSourceMarks {
 public:
  [[nodiscard]] bool contains(SourceMark mark, const QString& element) const {
    return sets_[index(mark)].contains(element);
  }
  // Elements placed at least once.
  [[nodiscard]] qsizetype size(SourceMark mark) const { return sets_[index(mark)].size(); }
  void add(SourceMark mark, const QString& element) {
    ++sets_[index(mark)][element];
    if (trace) trace->marks.emplace_back(mark, element);
  }
  // Adds a mark not yet placed; false when it was.
  bool addOnce(SourceMark mark, const QString& element) {
    if (contains(mark, element)) return false;
    add(mark, element);
    return true;
  }
  // Takes out what one operation's check placed.
  void takeOut(const SourceTrace& placed) {
    for (const auto& [mark, element] : placed.marks) {
      SourceShards<QString, int>& set = sets_[index(mark)];
      const int* count = set.find(element);
      if (!count) continue;
      if (*count <= 1) {
        set.remove(element);
      } else {
        --set[element];
      }
    }
  }

  SourceTrace* trace = nullptr;

 private:
  static size_t index(SourceMark mark) { return static_cast<size_t>(mark); }
  std::array<SourceShards<QString, int>, kSourceMarks> sets_;
};

}  // namespace pos
