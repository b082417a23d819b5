/*
 * Checks that a catalog saved for one context comes back after a restart, and that whatever cannot
 * be trusted to be that catalog reads as no entry. Two layers are exercised: the repository turns
 * menus and tables into an entry and its encoded frame, and the file store keeps that frame under
 * the context's key. The fixture's save() and load() go through both, writeRaw() skips the
 * repository, and some tests change the files directly to reach the store's own checks. Damage
 * gives an empty result, while wrongly typed menus and a failing file system throw.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::awaitTask;

// Parsing throws on malformed text, so this serves for valid JSON only; broken input goes in
// through writeRaw().
std::shared_ptr<const Json> shared(const char* text) {
  return std::make_shared<const Json>(Json::parse(text));
}

// Restaurant, language, order type and area, in the order in which they appear in the key.
const POSCatalogCacheContext kContext{12, QStringLiteral("es"), QStringLiteral("dine_in"), 0};

class POSCatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    reopen();
  }
  // A new store and repository over the same folder, as after a restart.
  void reopen() {
    // The folder stays while both objects are replaced, so whatever load() finds afterwards was
    // read from disk and not from an earlier object's memory.
    repository_.reset();
    store_ = std::make_shared<PosFileCatalogCacheStore>(folder_.filePath("cache"));
    repository_ = std::make_shared<POSCatalogCacheRepository>(store_);
  }
  std::optional<POSCatalogCacheEntry> load(const POSCatalogCacheContext& context = kContext) {
    return awaitTask(repository_->load(context));
  }
  // The tables answer is the same for each save, one table with id 1, so tests vary the menus
  // alone.
  void save(const char* menus, const POSCatalogCacheContext& context = kContext) {
    awaitTask(repository_->save(context, shared(menus), shared(R"({"items":[{"id":1}]})")));
  }
  // The store still writes a well-formed file around the text, so a load that finds nothing was
  // turned down by the entry's decoding and not by the file check.
  void writeRaw(const QByteArray& text, const POSCatalogCacheContext& context = kContext) {
    awaitTask(store_->write(context.cacheKey(), text));
  }

  // Declared first and so destroyed last: the folder is removed after the store and the repository
  // are gone.
  QTemporaryDir folder_;
  std::shared_ptr<PosFileCatalogCacheStore> store_;
  std::shared_ptr<POSCatalogCacheRepository> repository_;
};

TEST_F(POSCatalogCacheTest, KeyOfAContext) {
  EXPECT_EQ(kContext.cacheKey(), QStringLiteral("quorvane.pos.catalog.v2.r12.es.dine_in.a0"));
  // Language and order type contain placeholder text on purpose. Filling the key with chained
  // arg() calls would replace the %1 and %2 that came in with the values; the key has to carry
  // them unchanged.
  EXPECT_EQ((POSCatalogCacheContext{3, "%1", "%2", 7}).cacheKey(),
            QStringLiteral("quorvane.pos.catalog.v2.r3.%1.%2.a7"));
}

// Every mapped field that a menus answer can fill, in two menus.
const char* const kFullMenus = R"({"catalog_version":4.7,"context_key":"ctx-1",
  "next_revalidate_at":"2024-05-01T12:00:00.5+02:00","lang_code":"es","items":[
  {"menu_id":1,"sort_order":1,"categories":[{"category_id":7,"name":"Platos","items":[
    {"menu_item_id":11,"name":"Paella","unit_price_minor":1250,"currency":"EUR",
     "search_code":"PA","production_name":"Paella grande","item_type":"single",
     "is_sold_out":true,"sold_out_mode":"manual","sold_out_until":"2024-05-01T22:00:00Z",
     "sales_social_proof":{"mode":"approximate","quantity_threshold":30},
     "images":[{"id":1,"thumbnail_url":"https://cdn.example/1/t.webp"}],
     "tags":[{"name":"Picante","color":"#d33","icon_key":"chili"}],
     "allergens":[{"name":"Gluten","presence_type":"contains","allergen_code":"GLU","note":"n"}],
     "spec_groups":[{"spec_group_id":3,"name":"Size","selection_type":"quantity",
       "is_required":true,"min_select":1,"max_select":2,"max_total_quantity":4,
       "options":[{"spec_option_id":31,"name":"L","price_delta_minor":150,"is_default":true,
                   "max_quantity":2}]}]},
    {"menu_item_id":12,"name":"Menu","unit_price_minor":1500,"item_type":"combo",
     "combo_groups":[{"combo_group_id":5,"name":"Main","description":"d","selection_type":"single",
       "is_required":true,"min_select":1,"max_select":1,
       "options":[{"combo_option_id":51,"component_menu_item_id":11,"name":"Paella",
         "description":"x","price_delta_minor":100,"quantity":"1.5","is_default":true,
         "image_url":"https://cdn.example/c.webp","allergens":[{"name":"Gluten"}],
         "spec_groups":[{"spec_group_id":6,"name":"Side","options":[{"spec_option_id":61}]}]}]}]}
  ]}]},
  {"menu_id":2,"sort_order":2,"categories":[{"category_id":8,"items":[
    {"menu_item_id":13,"name":"Agua","unit_price_minor":200}]}]}]})";

TEST_F(POSCatalogCacheTest, SavedEntryComesBackAcrossARestartWithItsMenusMapped) {
  save(kFullMenus);
  reopen();
  const std::optional<POSCatalogCacheEntry> entry = load();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->context(), kContext);
  // The answer says 4.7; the fraction is dropped, not rounded.
  EXPECT_EQ(entry->catalogVersion, 4);
  EXPECT_EQ(entry->contextKey, QStringLiteral("ctx-1"));
  ASSERT_TRUE(entry->nextRevalidateAt.has_value());
  // 12:00:00.5 at +02:00 is 10:00:00.500 in UTC, so both the offset and the half second have to
  // survive.
  EXPECT_EQ(*entry->nextRevalidateAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 500), Qt::UTC));
  EXPECT_EQ((*entry->tables)["items"][0]["id"], 1);

  // The same answer mapped directly, without the cache, is the yardstick for what was stored. A
  // field lost in encoding shows up as unequal items.
  const CashierCatalog expected =
      buildCatalogFromApi(QStringLiteral("USD"), Json::parse(kFullMenus), *entry->tables);
  ASSERT_TRUE(entry->mappedMenus);
  const CashierCatalog shown =
      cashierCatalogWithTables(*entry->mappedMenus, QStringLiteral("USD"), *entry->tables);
  // These checks keep the comparison meaningful: three items were mapped, the first with a
  // sold-out time and the second with combo groups.
  ASSERT_EQ(expected.items.size(), 3);
  EXPECT_TRUE(expected.items[0].soldOutUntil.has_value());
  EXPECT_FALSE(expected.items[1].comboGroups.isEmpty());
  EXPECT_EQ(shown.items, expected.items);
  EXPECT_EQ(shown.categories, expected.categories);
  // The first item names EUR, which wins over the USD passed in as the fallback.
  EXPECT_EQ(shown.currency, QStringLiteral("EUR"));
  EXPECT_EQ(shown.tables.size(), expected.tables.size());
  // No item names a currency: the caller's fallback.
  save(R"({"catalog_version":1,"context_key":"k","items":[]})");
  EXPECT_EQ(cashierCatalogWithTables(*load()->mappedMenus, "USD", Json::object()).currency,
            QStringLiteral("USD"));

  // An entry saved as it was loaded comes back the same.
  POSCatalogCacheEntry kept = *entry;
  kept.nextRevalidateAt.reset();
  awaitTask(repository_->save(kept));
  const std::optional<POSCatalogCacheEntry> again = load();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->nextRevalidateAt.has_value());
  EXPECT_EQ(again->mappedMenus->items, entry->mappedMenus->items);
  // The order type is part of the key, so the dine-in entry is not found for takeaway.
  EXPECT_FALSE(load({12, "es", "takeaway", 0}).has_value());
  // Menus that do not map are not kept; the older entry stays.
  EXPECT_THROW(save(R"({"catalog_version":9,"context_key":"k","items":[{"categories":5}]})"),
               PosFormatError);
  // Version 4 is that of the entry saved as loaded above, which had replaced the version 1 entry.
  // The failed save left it in place.
  EXPECT_EQ(load()->catalogVersion, 4);
}

TEST_F(POSCatalogCacheTest, NoSaveWithoutAVersionAndAContextKey) {
  // An answer without an items list can be saved too; the version and the context key are what
  // count here.
  save(R"({"catalog_version":1,"context_key":"old"})");
  // A missing, zero or negative version and a missing context key are turned down quietly: save()
  // returns and the old entry stays.
  const char* refused[] = {R"({"context_key":"new"})",
                           R"({"catalog_version":0,"context_key":"new"})",
                           R"({"catalog_version":-3,"context_key":"new"})",
                           R"({"catalog_version":2})", R"({"catalog_version":2,"context_key":""})"};
  for (const char* menus : refused) {
    SCOPED_TRACE(menus);
    save(menus);
    EXPECT_EQ(load()->contextKey, QStringLiteral("old"));
  }
  // A version of the wrong type is an error and not a missing version, so this one throws, again
  // without touching the old entry.
  EXPECT_THROW(save(R"({"catalog_version":"2","context_key":"new"})"), PosFormatError);
  EXPECT_EQ(load()->contextKey, QStringLiteral("old"));
  // The area alone differs, 1 instead of 0, and that already makes it another context.
  EXPECT_FALSE(load({12, "es", "dine_in", 1}).has_value());
}

TEST_F(POSCatalogCacheTest, AnotherContextAnOlderFormOrADamagedEntryReadsAsNone) {
  POSCatalogCacheEntry good;
  good.restaurantId = 12;
  good.langCode = QStringLiteral("es");
  good.orderType = QStringLiteral("dine_in");
  good.catalogVersion = 3;
  good.contextKey = QStringLiteral("k");
  good.mappedMenus = std::make_shared<const CashierCatalog>(
      buildCatalogFromApi(QString(), Json::parse(kFullMenus), Json::object()));
  good.tables = shared(R"({"items":[]})");
  // The unchanged entry has to load first. Otherwise the cases below could read as none for a
  // reason other than their own change.
  ASSERT_NO_THROW(writeRaw(good.encode()));
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(load()->mappedMenus->items.size(), 3);

  // Works on a copy of the good entry, so each case differs from it in one field and the changes
  // do not add up.
  const auto changed = [&good](auto change) {
    POSCatalogCacheEntry entry = good;
    change(entry);
    return entry.encode();
  };
  const QByteArray frame = good.encode();
  QByteArray badCount = frame;
  // The item count sits right before the first item's id (its length, then its UTF-16 units);
  // a huge one must not be believed.
  const QString firstId = QStringLiteral("i1-7-11");
  // The id is seven UTF-16 units, so 14 bytes. Eight bytes of length stand before it and eight
  // bytes of count before those, hence 16 back. If the id is not found, indexOf() gives -1 and the
  // result is -17, which the assertion below catches.
  const qsizetype count =
      frame.indexOf(QByteArray(reinterpret_cast<const char*>(firstId.utf16()), 14)) - 16;
  ASSERT_GT(count, 0);
  // Read as a little-endian signed 64-bit number this is the largest there is, so reserving memory
  // or looping by it would fail long before the data ran out.
  badCount.replace(count, 8, QByteArray::fromHex("ffffffffffffff7f"));
  // Each text is written under the key of kContext. The first four name another context inside the
  // frame, so a matching key is not enough. The next three break the version, the context key and
  // the tables, which have to be an object. The rest are cut short, too long, miscounted or not a
  // frame.
  const QByteArray cases[] = {
      changed([](POSCatalogCacheEntry& e) { e.restaurantId = 13; }),
      changed([](POSCatalogCacheEntry& e) { e.langCode = QStringLiteral("en"); }),
      changed([](POSCatalogCacheEntry& e) { e.orderType = QStringLiteral("takeaway"); }),
      changed([](POSCatalogCacheEntry& e) { e.areaId = 2; }),
      changed([](POSCatalogCacheEntry& e) { e.catalogVersion = 0; }),
      changed([](POSCatalogCacheEntry& e) { e.contextKey.clear(); }),
      changed([](POSCatalogCacheEntry& e) { e.tables = shared("[1]"); }),
      frame.left(frame.size() - 1),
      frame + 'x',
      frame.left(30),
      badCount,
      // The older form: the answers' JSON text.
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,"catalog_version":3,)"
      R"("context_key":"k","next_revalidate_at":null,"menus":{"items":[]},"tables":{}})",
      "not json",
      "",
  };
  for (const QByteArray& text : cases) {
    // The frames are binary, so the trace shows their first 80 bytes as hex.
    SCOPED_TRACE(text.left(80).toHex().toStdString());
    writeRaw(text);
    EXPECT_FALSE(load().has_value());
  }
  // An unreadable time is no time, not a damaged entry.
  save(R"({"catalog_version":3,"context_key":"k","next_revalidate_at":"soon"})");
  ASSERT_TRUE(load().has_value());
  EXPECT_FALSE(load()->nextRevalidateAt.has_value());
}

TEST_F(POSCatalogCacheTest, ADamagedFileReadsAsAbsentAndIsReplacedByTheNextSave) {
  save(R"({"catalog_version":1,"context_key":"k"})");
  const QString path = store_->filePath(kContext.cacheKey());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  QByteArray flipped = good;
  // One bit changes and the size stays the same, so a length check alone would not notice it.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] ^ 0x01;
  const QByteArray damages[] = {
      good.left(good.size() - 1), flipped, good.left(10), "garbage", QByteArray(), good + "x"};
  // The file is rewritten behind the store's back, then a new store is opened on it. The store
  // itself has to answer nothing, before the repository decodes anything.
  for (const QByteArray& damaged : damages) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged);
    out.close();
    reopen();
    EXPECT_EQ(awaitTask(store_->read(kContext.cacheKey())), std::nullopt);
    EXPECT_FALSE(load().has_value());
  }
  // A file moved under another key's name is not that key's value.
  const QString other =
      store_->filePath(QStringLiteral("quorvane.pos.catalog.v2.r1.es.dine_in.a0"));
  // The original goes away and its intact bytes reappear under the name for restaurant 1. The
  // content is undamaged, so it is the key it was written for that gives it away.
  ASSERT_TRUE(QFile(path).remove());
  QFile copy(other);
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  copy.write(good);
  copy.close();
  EXPECT_FALSE(load({1, "es", "dine_in", 0}).has_value());

  save(R"({"catalog_version":2,"context_key":"k2"})");
  EXPECT_EQ(load()->catalogVersion, 2);
  // The new file for restaurant 12 and the misplaced one for restaurant 1. Reading an unusable
  // file does not delete it, and the save leaves no extra file behind.
  EXPECT_EQ(QDir(folder_.filePath("cache")).entryList(QDir::Files).size(), 2);
}

TEST_F(POSCatalogCacheTest, AFailingStoreReachesTheCaller) {
  // A folder now stands where the entry's file belongs, so it can be neither read nor written as a
  // file. Unlike damaged content, this has to throw, or a broken disk would look like an empty
  // cache.
  ASSERT_TRUE(QDir().mkpath(store_->filePath(kContext.cacheKey())));
  EXPECT_THROW(load(), PosStateError);
  EXPECT_THROW(save(R"({"catalog_version":1,"context_key":"k"})"), PosStateError);
  QFile blocker(folder_.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The parent of the wanted folder is a plain file, so the folder cannot be created and the
  // constructor throws.
  EXPECT_THROW(PosFileCatalogCacheStore(folder_.filePath("blocker/cache")), PosStateError);
}

// Version and context key both have to agree. The snapshot's version loses its fraction as in a
// save, so 5.9 matches 5, and a missing field is no match.
TEST(POSCatalogCacheEntryTest, MatchesSnapshot) {
  POSCatalogCacheEntry entry;
  entry.catalogVersion = 5;
  entry.contextKey = QStringLiteral("ctx");
  struct Case {
    const char* snapshot;
    bool matches;
  } cases[] = {
      {R"({"catalog_version":5,"context_key":"ctx"})", true},
      {R"({"catalog_version":5.9,"context_key":"ctx"})", true},
      {R"({"catalog_version":6,"context_key":"ctx"})", false},
      {R"({"catalog_version":5,"context_key":"other"})", false},
      {R"({"context_key":"ctx"})", false},
      {R"({"catalog_version":5})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    EXPECT_EQ(entry.matchesSnapshot(Json::parse(c.snapshot)), c.matches);
  }
  POSCatalogCacheEntry unversioned;
  // An entry that was given no version does not match a snapshot of version 0, so two unversioned
  // sides do not count as equal.
  EXPECT_FALSE(
      unversioned.matchesSnapshot(Json::parse(R"({"catalog_version":0,"context_key":""})")));
  // A version of the wrong type throws instead of answering false.
  EXPECT_THROW(entry.matchesSnapshot(Json::parse(R"({"catalog_version":"5"})")), PosFormatError);
}

}  // namespace
}  // namespace pos
