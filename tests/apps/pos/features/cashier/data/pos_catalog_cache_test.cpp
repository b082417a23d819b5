#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::awaitTask;

std::shared_ptr<const Json> shared(const char* text) {
  return std::make_shared<const Json>(Json::parse(text));
}

const POSCatalogCacheContext kContext{12, QStringLiteral("es"), QStringLiteral("dine_in"), 0};

class POSCatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    reopen();
  }
  // A new store and repository over the same folder, as after a restart.
  void reopen() {
    repository_.reset();
    store_ = std::make_shared<PosFileCatalogCacheStore>(folder_.filePath("cache"));
    repository_ = std::make_shared<POSCatalogCacheRepository>(store_);
  }
  std::optional<POSCatalogCacheEntry> load(const POSCatalogCacheContext& context = kContext) {
    return awaitTask(repository_->load(context));
  }
  void save(const char* menus, const POSCatalogCacheContext& context = kContext) {
    awaitTask(repository_->save(context, shared(menus), shared(R"({"items":[{"id":1}]})")));
  }
  void writeRaw(const QByteArray& text, const POSCatalogCacheContext& context = kContext) {
    awaitTask(store_->write(context.cacheKey(), text));
  }

  QTemporaryDir folder_;
  std::shared_ptr<PosFileCatalogCacheStore> store_;
  std::shared_ptr<POSCatalogCacheRepository> repository_;
};

TEST_F(POSCatalogCacheTest, KeyOfAContext) {
  EXPECT_EQ(kContext.cacheKey(), QStringLiteral("quorvane.pos.catalog.v1.r12.es.dine_in.a0"));
  EXPECT_EQ((POSCatalogCacheContext{3, "%1", "%2", 7}).cacheKey(),
            QStringLiteral("quorvane.pos.catalog.v1.r3.%1.%2.a7"));
}

TEST_F(POSCatalogCacheTest, SavedEntryComesBackAcrossARestartInItsStoredForm) {
  save(
      R"({"catalog_version":4.7,"context_key":"ctx-1","next_revalidate_at":"2024-05-01T12:00:00.5+02:00",
           "items":[{"menu_id":1}]})");
  reopen();
  const std::optional<POSCatalogCacheEntry> entry = load();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->context(), kContext);
  EXPECT_EQ(entry->catalogVersion, 4);
  EXPECT_EQ(entry->contextKey, QStringLiteral("ctx-1"));
  ASSERT_TRUE(entry->nextRevalidateAt.has_value());
  EXPECT_EQ(*entry->nextRevalidateAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 500), Qt::UTC));
  EXPECT_EQ((*entry->menus)["items"][0]["menu_id"], 1);
  EXPECT_EQ((*entry->tables)["items"][0]["id"], 1);
  EXPECT_EQ(
      entry->toJson().dump(),
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,)"
      R"("catalog_version":4,"context_key":"ctx-1","next_revalidate_at":"2024-05-01T10:00:00.500Z",)"
      R"("menus":{"catalog_version":4.7,"context_key":"ctx-1","next_revalidate_at":)"
      R"("2024-05-01T12:00:00.5+02:00","items":[{"menu_id":1}]},"tables":{"items":[{"id":1}]}})");

  POSCatalogCacheEntry without = *entry;
  without.nextRevalidateAt.reset();
  EXPECT_TRUE(without.toJson()["next_revalidate_at"].is_null());
  EXPECT_FALSE(load({12, "es", "takeaway", 0}).has_value());
}

TEST_F(POSCatalogCacheTest, NoSaveWithoutAVersionAndAContextKey) {
  save(R"({"catalog_version":1,"context_key":"old"})");
  const char* refused[] = {R"({"context_key":"new"})",
                           R"({"catalog_version":0,"context_key":"new"})",
                           R"({"catalog_version":-3,"context_key":"new"})",
                           R"({"catalog_version":2})", R"({"catalog_version":2,"context_key":""})"};
  for (const char* menus : refused) {
    SCOPED_TRACE(menus);
    save(menus);
    EXPECT_EQ(load()->contextKey, QStringLiteral("old"));
  }
  EXPECT_THROW(save(R"({"catalog_version":"2","context_key":"new"})"), PosFormatError);
  EXPECT_EQ(load()->contextKey, QStringLiteral("old"));
  EXPECT_FALSE(load({12, "es", "dine_in", 1}).has_value());
}

TEST_F(POSCatalogCacheTest, AnotherContextOrADamagedEntryReadsAsNone) {
  const auto entryText = [](const char* restaurant, const char* lang, const char* type,
                            const char* area, const char* version, const char* key) {
    return QByteArray(R"({"restaurant_id":)") + restaurant + R"(,"lang_code":)" + lang +
           R"(,"order_type":)" + type + R"(,"area_id":)" + area + R"(,"catalog_version":)" +
           version + R"(,"context_key":)" + key + R"(,"menus":{},"tables":{}})";
  };
  ASSERT_NO_THROW(writeRaw(entryText("12", "\"es\"", "\"dine_in\"", "0", "3", "\"k\"")));
  EXPECT_TRUE(load().has_value());
  const QByteArray cases[] = {
      entryText("13", "\"es\"", "\"dine_in\"", "0", "3", "\"k\""),
      entryText("12", "\"en\"", "\"dine_in\"", "0", "3", "\"k\""),
      entryText("12", "\"es\"", "\"takeaway\"", "0", "3", "\"k\""),
      entryText("12", "\"es\"", "\"dine_in\"", "2", "3", "\"k\""),
      entryText("12", "\"es\"", "\"dine_in\"", "0", "0", "\"k\""),
      entryText("12", "\"es\"", "\"dine_in\"", "0", "3", "\"\""),
      entryText("\"12\"", "\"es\"", "\"dine_in\"", "0", "3", "\"k\""),
      entryText("12", "1", "\"dine_in\"", "0", "3", "\"k\""),
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,"catalog_version":3,)"
      R"("context_key":"k","menus":[],"tables":{}})",
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,"catalog_version":3,)"
      R"("context_key":"k","menus":{}})",
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,"catalog_version":3,)"
      R"("context_key":"k","next_revalidate_at":5,"menus":{},"tables":{}})",
      "[1,2]",
      "not json",
      "",
  };
  for (const QByteArray& text : cases) {
    SCOPED_TRACE(text.toStdString());
    writeRaw(text);
    EXPECT_FALSE(load().has_value());
  }
  // An unreadable time is no time, not a damaged entry.
  writeRaw(
      R"({"restaurant_id":12,"lang_code":"es","order_type":"dine_in","area_id":0,"catalog_version":3,)"
      R"("context_key":"k","next_revalidate_at":"soon","menus":{},"tables":{}})");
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
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] ^ 0x01;
  const QByteArray damages[] = {
      good.left(good.size() - 1), flipped, good.left(10), "garbage", QByteArray(), good + "x"};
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
      store_->filePath(QStringLiteral("quorvane.pos.catalog.v1.r1.es.dine_in.a0"));
  ASSERT_TRUE(QFile(path).remove());
  QFile copy(other);
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  copy.write(good);
  copy.close();
  EXPECT_FALSE(load({1, "es", "dine_in", 0}).has_value());

  save(R"({"catalog_version":2,"context_key":"k2"})");
  EXPECT_EQ(load()->catalogVersion, 2);
  EXPECT_EQ(QDir(folder_.filePath("cache")).entryList(QDir::Files).size(), 2);
}

TEST_F(POSCatalogCacheTest, AFailingStoreReachesTheCaller) {
  ASSERT_TRUE(QDir().mkpath(store_->filePath(kContext.cacheKey())));
  EXPECT_THROW(load(), PosStateError);
  EXPECT_THROW(save(R"({"catalog_version":1,"context_key":"k"})"), PosStateError);
  QFile blocker(folder_.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(PosFileCatalogCacheStore(folder_.filePath("blocker/cache")), PosStateError);
}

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
  EXPECT_FALSE(
      unversioned.matchesSnapshot(Json::parse(R"({"catalog_version":0,"context_key":""})")));
  EXPECT_THROW(entry.matchesSnapshot(Json::parse(R"({"catalog_version":"5"})")), PosFormatError);
}

}  // namespace
}  // namespace pos
