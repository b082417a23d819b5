// Containers for values kept with a connection and copied for every write that follows them: a
// copy shares its parts with the original until it writes one, so a copy costs its parts and a
// write the part it touches, not every entry of a year's history.
#pragma once

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace pos {

// A hash split into shards that are shared until written.
template <class Key, class Value>
class FiscalKeptShards {
 public:
  static constexpr size_t kShards = 256;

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
  // Whether `key` was there.
  bool remove(const Key& key) {
    if (!contains(key)) return false;
    own(key).remove(key);
    --size_;
    return true;
  }

 private:
  static size_t shardOf(const Key& key) {
    using ::qHash;
    return qHash(key) % kShards;
  }
  // A shard another copy holds too is copied before it is written.
  QHash<Key, Value>& own(const Key& key) {
    std::shared_ptr<QHash<Key, Value>>& shard = shards_[shardOf(key)];
    if (!shard)
      shard = std::make_shared<QHash<Key, Value>>();
    else if (shard.use_count() != 1)
      shard = std::make_shared<QHash<Key, Value>>(*shard);
    return *shard;
  }

  std::array<std::shared_ptr<QHash<Key, Value>>, kShards> shards_{};
  qsizetype size_ = 0;
};

// Values by key in shards shared until written, with, for each `GroupOf` (a function object
// naming a group of a value), the keys of the values in each group, as shards too: dropping a
// group costs the values it holds, not every value.
template <class Key, class Value, class... GroupOf>
class FiscalKeptGrouped {
  template <size_t I>
  using Of = std::tuple_element_t<I, std::tuple<GroupOf...>>;
  template <class Named>
  using GroupNamed = std::decay_t<std::invoke_result_t<const Named&, const Value&>>;
  template <size_t I>
  using Group = GroupNamed<Of<I>>;
  using Indexes = std::index_sequence_for<GroupOf...>;

 public:
  [[nodiscard]] const Value* find(const Key& key) const { return values_.find(key); }
  [[nodiscard]] bool contains(const Key& key) const { return values_.contains(key); }
  [[nodiscard]] qsizetype size() const { return values_.size(); }
  // The keys of the values group `I` names `group`; none when it names none.
  template <size_t I>
  [[nodiscard]] const QSet<Key>* keysOf(const Group<I>& group) const {
    return std::get<I>(groups_).find(group);
  }

  // `key`'s value from now on: the groups of the one it replaces no longer hold the key.
  void insert(const Key& key, Value value) {
    if (const Value* was = values_.find(key)) leave(key, *was, Indexes{});
    join(key, value, Indexes{});
    values_[key] = std::move(value);
  }
  bool remove(const Key& key) {
    const Value* was = values_.find(key);
    if (!was) return false;
    leave(key, *was, Indexes{});
    return values_.remove(key);
  }
  // Removes the values group `I` names `group`; by value, as it may be one of theirs.
  template <size_t I>
  void drop(const Group<I> group) {
    const QSet<Key>* keys = keysOf<I>(group);
    if (!keys) return;
    for (const Key& key : QSet<Key>(*keys)) remove(key);  // the set goes with its last key
  }

 private:
  template <size_t... I>
  void join(const Key& key, const Value& value, std::index_sequence<I...>) {
    (std::get<I>(groups_)[Of<I>()(value)].insert(key), ...);
  }
  template <size_t... I>
  void leave(const Key& key, const Value& value, std::index_sequence<I...>) {
    (leaveOne<I>(key, value), ...);
  }
  template <size_t I>
  void leaveOne(const Key& key, const Value& value) {
    FiscalKeptShards<Group<I>, QSet<Key>>& groups = std::get<I>(groups_);
    const Group<I>& group = Of<I>()(value);
    QSet<Key>& keys = groups[group];
    keys.remove(key);
    if (keys.isEmpty()) groups.remove(group);
  }

  FiscalKeptShards<Key, Value> values_;
  std::tuple<FiscalKeptShards<GroupNamed<GroupOf>, QSet<Key>>...> groups_;
};

// An ordered set of distinct values in sorted runs that are shared until written. `Before` is a
// strict weak order; equal values are one.
template <class T, class Before>
class FiscalKeptOrdered {
  using Run = std::vector<T>;

 public:
  // A run is split in two past this size.
  static constexpr size_t kRun = 64;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*(*runs_)[run_])[at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == (*runs_)[run_]->size()) {
        ++run_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const {
      return run_ == other.run_ && at_ == other.at_;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    friend class FiscalKeptOrdered;
    const_iterator(const std::vector<std::shared_ptr<Run>>* runs, size_t run, size_t at)
        : runs_(runs), run_(run), at_(at) {}
    const std::vector<std::shared_ptr<Run>>* runs_ = nullptr;
    size_t run_ = 0;
    size_t at_ = 0;
  };

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] const_iterator begin() const { return const_iterator(&runs_, 0, 0); }
  [[nodiscard]] const_iterator end() const { return const_iterator(&runs_, runs_.size(), 0); }
  // The first value `value` comes before.
  [[nodiscard]] const_iterator upper_bound(const T& value) const {
    const size_t run = runAbove(value);
    if (run == runs_.size()) return end();
    const Run& in = *runs_[run];
    const auto at = std::upper_bound(in.begin(), in.end(), value, Before());
    return at == in.end() ? const_iterator(&runs_, run + 1, 0)
                          : const_iterator(&runs_, run, static_cast<size_t>(at - in.begin()));
  }

  void insert(const T& value) {
    if (runs_.empty()) {
      runs_.push_back(std::make_shared<Run>(Run{value}));
      size_ = 1;
      return;
    }
    // Into the run whose last value it does not come after, or the last run.
    size_t run = runAtOrAbove(value);
    if (run == runs_.size()) run = runs_.size() - 1;
    const Run& in = *runs_[run];
    const auto at = std::lower_bound(in.begin(), in.end(), value, Before());
    if (at != in.end() && !Before()(value, *at)) return;
    const auto offset = at - in.begin();
    Run& mine = own(run);
    mine.insert(mine.begin() + offset, value);
    ++size_;
    if (mine.size() <= kRun) return;
    const auto half = mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2);
    auto upper =
        std::make_shared<Run>(std::make_move_iterator(half), std::make_move_iterator(mine.end()));
    mine.erase(half, mine.end());
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1, std::move(upper));
  }

  void erase(const T& value) {
    const size_t run = runAtOrAbove(value);
    if (run == runs_.size()) return;
    const Run& in = *runs_[run];
    const auto at = std::lower_bound(in.begin(), in.end(), value, Before());
    if (at == in.end() || Before()(value, *at)) return;
    const auto offset = at - in.begin();
    Run& mine = own(run);
    mine.erase(mine.begin() + offset);
    --size_;
    if (!mine.empty()) return;
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
  }

 private:
  // The first run whose last value does not come before `value`.
  size_t runAtOrAbove(const T& value) const {
    const auto found = std::partition_point(
        runs_.begin(), runs_.end(),
        [&](const std::shared_ptr<Run>& run) { return Before()(run->back(), value); });
    return static_cast<size_t>(found - runs_.begin());
  }
  // The first run whose last value `value` comes before.
  size_t runAbove(const T& value) const {
    const auto found = std::partition_point(
        runs_.begin(), runs_.end(),
        [&](const std::shared_ptr<Run>& run) { return !Before()(value, run->back()); });
    return static_cast<size_t>(found - runs_.begin());
  }
  // A run another copy holds too is copied before it is written.
  Run& own(size_t run) {
    if (runs_[run].use_count() != 1) runs_[run] = std::make_shared<Run>(*runs_[run]);
    return *runs_[run];
  }

  std::vector<std::shared_ptr<Run>> runs_;
  size_t size_ = 0;
};

}  // namespace pos
