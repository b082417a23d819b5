// The kept containers against the plain ones: copies taken along the way and written apart
// must each answer as their own plain copy does, a write to one never showing in another.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_kept_shards.h"

namespace pos {
namespace {

using Ordered = FiscalKeptOrdered<int, std::greater<int>>;
using PlainOrdered = std::set<int, std::greater<int>>;

void expectSame(const Ordered& kept, const PlainOrdered& plain, int copy) {
  ASSERT_EQ(kept.size(), plain.size()) << "copy " << copy;
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), plain.begin(), plain.end())) << "copy " << copy;
  // Every bound, at each value and between them, past either end included.
  for (int probe = -2; probe <= 2 * 400 + 2; ++probe) {
    const auto at = kept.upper_bound(probe);
    const auto expected = plain.upper_bound(probe);
    if (expected == plain.end()) {
      EXPECT_TRUE(at == kept.end()) << "copy " << copy << " probe " << probe;
    } else {
      ASSERT_FALSE(at == kept.end()) << "copy " << copy << " probe " << probe;
      EXPECT_EQ(*at, *expected) << "copy " << copy << " probe " << probe;
    }
  }
}

// 20,000 writes at random over copies of one value and of its plain twin, each copy taken from
// one at random: `write` erases or inserts a random key in both, and `check` runs now and then.
template <class Kept, class Plain>
void writeCopiesApart(std::vector<Kept>& kept, std::vector<Plain>& plain, unsigned seed,
                      const std::function<void(Kept&, Plain&, bool, std::mt19937&)>& write,
                      const std::function<void()>& check) {
  std::mt19937 random(seed);
  for (int step = 0; step < 20000; ++step) {
    const size_t i = random() % kept.size();
    const unsigned kind = random() % 10;
    if (kind != 0) {
      write(kept[i], plain[i], kind <= 4, random);
    } else if (kept.size() < 8) {
      kept.push_back(kept[i]);
      plain.push_back(plain[i]);
    }
    if (step % 2000 == 1999) check();
  }
}

// Runs split, emptied and shared between copies, in every order.
TEST(FiscalKeptOrdered, CopiesWrittenApartAnswerAsTheirOwnSet) {
  std::vector<Ordered> kept(1);
  std::vector<PlainOrdered> plain(1);
  writeCopiesApart<Ordered, PlainOrdered>(
      kept, plain, 7,
      [](Ordered& k, PlainOrdered& p, bool erase, std::mt19937& random) {
        const int value = static_cast<int>(random() % 400) * 2;  // odd probes fall between
        if (erase) {
          k.erase(value);
          p.erase(value);
        } else {
          k.insert(value);
          p.insert(value);
        }
      },
      [&] {
        for (size_t k = 0; k < kept.size(); ++k)
          ASSERT_NO_FATAL_FAILURE(expectSame(kept[k], plain[k], static_cast<int>(k)));
      });
  // Emptied whole and filled again.
  Ordered emptied = kept.front();
  for (int value : PlainOrdered(plain.front())) emptied.erase(value);
  EXPECT_EQ(emptied.size(), 0u);
  EXPECT_TRUE(emptied.begin() == emptied.end());
  emptied.insert(5);
  ASSERT_NO_FATAL_FAILURE(expectSame(emptied, PlainOrdered{5}, -1));
  ASSERT_NO_FATAL_FAILURE(expectSame(kept.front(), plain.front(), 0));
}

TEST(FiscalKeptShards, CopiesWrittenApartAnswerAsTheirOwnHash) {
  using Shards = FiscalKeptShards<qint64, int>;
  using Plain = QHash<qint64, int>;
  std::vector<Shards> kept(1);
  std::vector<Plain> plain(1);
  writeCopiesApart<Shards, Plain>(
      kept, plain, 11,
      [](Shards& k, Plain& p, bool erase, std::mt19937& random) {
        const qint64 key = random() % 3000;
        if (erase) {
          EXPECT_EQ(k.remove(key), p.remove(key)) << "key " << key;
        } else {
          ++k[key];
          ++p[key];
        }
      },
      [] {});
  for (size_t k = 0; k < kept.size(); ++k) {
    ASSERT_EQ(kept[k].size(), plain[k].size()) << "copy " << k;
    for (qint64 key = 0; key < 3000; ++key) {
      const int* found = kept[k].find(key);
      const auto expected = plain[k].constFind(key);
      if (expected == plain[k].cend()) {
        EXPECT_EQ(found, nullptr) << "copy " << k << " key " << key;
      } else {
        ASSERT_NE(found, nullptr) << "copy " << k << " key " << key;
        EXPECT_EQ(*found, *expected) << "copy " << k << " key " << key;
      }
    }
  }
}

// Values by key with two groups each, replaced with other groups, removed one by one and dropped
// by group, against a map of the same values: each group holds exactly the keys of its values.
TEST(FiscalKeptGrouped, CopiesWrittenApartHoldExactlyTheKeysOfEachGroup) {
  struct Row {
    int order = 0;
    qint64 rowid = 0;
  };
  struct OrderOf {
    const int& operator()(const Row& row) const { return row.order; }
  };
  struct RowidOf {
    qint64 operator()(const Row& row) const { return row.rowid; }
  };
  using Grouped = FiscalKeptGrouped<int, Row, OrderOf, RowidOf>;
  using Plain = std::map<int, Row>;
  constexpr int kKeys = 600;
  constexpr int kOrders = 40;
  constexpr qint64 kRowids = 300;  // fewer than the keys: a rowid is named by several keys
  std::vector<Grouped> kept(1);
  std::vector<Plain> plain(1);
  const auto dropWhere = [](Plain& p, const std::function<bool(const Row&)>& named) {
    std::erase_if(p, [&](const auto& entry) { return named(entry.second); });
  };
  const auto expectSame = [&](const Grouped& k, const Plain& p, int copy) {
    ASSERT_EQ(k.size(), static_cast<qsizetype>(p.size())) << "copy " << copy;
    std::map<int, QSet<int>> byOrder;
    std::map<qint64, QSet<int>> byRowid;
    for (int key = 0; key < kKeys; ++key) {
      const Row* found = k.find(key);
      const auto expected = p.find(key);
      if (expected == p.end()) {
        EXPECT_EQ(found, nullptr) << "copy " << copy << " key " << key;
        continue;
      }
      ASSERT_NE(found, nullptr) << "copy " << copy << " key " << key;
      EXPECT_EQ(found->order, expected->second.order) << "copy " << copy << " key " << key;
      EXPECT_EQ(found->rowid, expected->second.rowid) << "copy " << copy << " key " << key;
      byOrder[expected->second.order].insert(key);
      byRowid[expected->second.rowid].insert(key);
    }
    const auto expectKeys = [copy](const QSet<int>* keys, const auto& byGroup, auto group) {
      const auto expected = byGroup.find(group);
      if (expected == byGroup.end()) {
        EXPECT_EQ(keys, nullptr) << "copy " << copy << " group " << group;
      } else {
        ASSERT_NE(keys, nullptr) << "copy " << copy << " group " << group;
        EXPECT_EQ(*keys, expected->second) << "copy " << copy << " group " << group;
      }
    };
    for (int order = 0; order < kOrders; ++order) expectKeys(k.keysOf<0>(order), byOrder, order);
    for (qint64 rowid = 0; rowid < kRowids; ++rowid) expectKeys(k.keysOf<1>(rowid), byRowid, rowid);
  };
  writeCopiesApart<Grouped, Plain>(
      kept, plain, 13,
      [&](Grouped& k, Plain& p, bool erase, std::mt19937& random) {
        const int key = static_cast<int>(random() % kKeys);
        if (!erase) {
          const Row row{static_cast<int>(random() % kOrders),
                        static_cast<qint64>(random() % kRowids)};
          k.insert(key, row);
          p[key] = row;
        } else if (random() % 16 == 0) {
          const int order = static_cast<int>(random() % kOrders);
          k.drop<0>(order);
          dropWhere(p, [order](const Row& row) { return row.order == order; });
        } else if (random() % 16 == 0) {
          const qint64 rowid = random() % kRowids;
          k.drop<1>(rowid);
          dropWhere(p, [rowid](const Row& row) { return row.rowid == rowid; });
        } else {
          EXPECT_EQ(k.remove(key), p.erase(key) == 1) << "key " << key;
        }
      },
      [&] {
        for (size_t k = 0; k < kept.size(); ++k)
          ASSERT_NO_FATAL_FAILURE(expectSame(kept[k], plain[k], static_cast<int>(k)));
      });
  // Dropped by the group its own value names.
  ASSERT_FALSE(plain.back().empty());
  const int named = plain.back().begin()->first;
  const int order = plain.back().begin()->second.order;
  kept.back().drop<0>(kept.back().find(named)->order);
  dropWhere(plain.back(), [order](const Row& row) { return row.order == order; });
  for (size_t k = 0; k < kept.size(); ++k)
    ASSERT_NO_FATAL_FAILURE(expectSame(kept[k], plain[k], static_cast<int>(k)));
}

}  // namespace
}  // namespace pos
