// What a reconciliation's walk of the journal leaves for the next one to amend: the marks its
// checks placed, counted, and what each operation's check placed and read. Kept with the
// connection and copied for every later reconciliation, so every map is split into shards that
// are shared until written: a copy costs the shards, a write the shard it touches.
#pragma once

#include <QHash>
#include <QString>
#include <array>
#include <bitset>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace pos {

template <class Key, class Value>
class SourceShards {
 public:
  static constexpr size_t kShards = 256;

  SourceShards() = default;
  SourceShards(const SourceShards& other) : shards_(other.shards_), size_(other.size_) {}
  SourceShards& operator=(const SourceShards& other) {
    shards_ = other.shards_;
    size_ = other.size_;
    owned_.reset();
    return *this;
  }
  SourceShards(SourceShards&&) noexcept = default;
  SourceShards& operator=(SourceShards&&) noexcept = default;

  [[nodiscard]] const Value* find(const Key& key) const {
    const auto& shard = shards_[shardOf(key)];
    if (!shard) return nullptr;
    const auto found = shard->constFind(key);
    return found == shard->cend() ? nullptr : &*found;
  }
  [[nodiscard]] bool contains(const Key& key) const { return find(key) != nullptr; }
  // Entries, over every shard.
  [[nodiscard]] qsizetype size() const { return size_; }

  // The value of `key`, default-made where absent; its shard is this map's own from then on.
  Value& operator[](const Key& key) {
    QHash<Key, Value>& shard = own(key);
    const qsizetype before = shard.size();
    Value& value = shard[key];
    size_ += shard.size() - before;
    return value;
  }
  void remove(const Key& key) {
    if (!contains(key)) return;
    size_ -= own(key).remove(key) ? 1 : 0;
  }

 private:
  static size_t shardOf(const Key& key) {
    using ::qHash;
    return qHash(key) % kShards;
  }
  QHash<Key, Value>& own(const Key& key) {
    const size_t i = shardOf(key);
    if (!owned_[i]) {
      shards_[i] = shards_[i] ? std::make_shared<QHash<Key, Value>>(*shards_[i])
                              : std::make_shared<QHash<Key, Value>>();
      owned_[i] = true;
    }
    return *shards_[i];
  }

  std::array<std::shared_ptr<QHash<Key, Value>>, kShards> shards_{};
  std::bitset<kShards> owned_;  // the shards no other copy holds
  qsizetype size_ = 0;
};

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
