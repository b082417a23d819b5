/*
 * API-shaped menu and table JSON goes through buildCatalogFromApi, and the tests check the
 * categories, items, tables and currency that come out. Most item tests pass through onlyItem,
 * which wraps a single item in menu 3 and category 12 and hands back the mapped result. Tables of
 * cases set out the rules for ranking menus, filling in defaults, dropping unusable entries and
 * choosing an image. The last test marks the boundary between input that is tolerated and input
 * that makes the whole mapping throw.
 */
#include "apps/pos/features/cashier/domain/cashier_catalog.h"

#include <gtest/gtest.h>

#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"

namespace pos {
namespace {

using test::json;
using test::Json;

// One menu with one category holding the given items.
Json menusWith(Json items, const char* lang = "en") {
  // The fixed ids 3 and 12 show up in the expected item keys, such as i3-12-345, so changing them
  // here breaks those checks. The language code sits beside the menu list, not inside a menu.
  return Json{
      {"lang_code", lang},
      {"items", Json::array({{{"menu_id", 3},
                              {"categories", Json::array({{{"category_id", 12},
                                                           {"name", "Drinks"},
                                                           {"items", std::move(items)}}})}}})}};
}

// Uses EXPECT because the ASSERT macros need a function returning void. If the mapping yields no
// item, value(0) returns a default one, so the test reports a failure instead of reading past the
// end.
MenuItem onlyItem(const Json& item) {
  const CashierCatalog catalog = buildCatalogFromApi("EUR", menusWith(Json::array({item})), {});
  EXPECT_EQ(catalog.items.size(), 1);
  return catalog.items.value(0);
}

QStringList categoryIds(const CashierCatalog& catalog) {
  QStringList ids;
  for (const MenuCategory& c : catalog.categories) ids << c.id;
  return ids;
}

// The categories appear in the order of their ranked menus, so the expected id list shows both
// which menus survived and how they were sorted.
TEST(CashierCatalogTest, MenusAreFilteredAndRanked) {
  // The expected ids are joined with commas, and an empty text means no categories at all, not
  // even the "__all__" entry that otherwise comes first.
  struct Case {
    const char* name;
    const char* menus;
    // Only the boolean false makes a menu unavailable; the text "no" does not. In the ranking case
    // a menu without a kind stands between "primary" and "addon". The two primary menus lead by
    // sort order (1.9 before 5, c5 then c4), then the default menu gives c3, then -1 gives c6
    // ahead of c2, whose menu has no sort order. The add-on menu comes last although it is marked
    // as default.
    const char* categories;
  } cases[] = {
      {"no items key", R"({})", ""},
      {"empty list", R"({"items":[]})", ""},
      {"unavailable menus are left out; a missing key counts as available",
       R"({"items":[{"menu_id":1,"is_available_now":false,"categories":[{"category_id":1}]},
                    {"menu_id":2,"is_available_now":"no","categories":[{"category_id":2}]},
                    {"menu_id":3,"categories":[{"category_id":3}]}]})",
       "__all__,c2,c3"},
      {"none available: the default menu alone",
       R"({"items":[{"menu_id":1,"is_available_now":false,"categories":[{"category_id":1}]},
                    {"menu_id":2,"is_available_now":false,"is_default":true,"categories":[{"category_id":2}]}]})",
       "__all__,c2"},
      {"none available, no default: the first menu",
       R"({"items":[{"menu_id":1,"is_available_now":false,"categories":[{"category_id":1}]},
                    {"menu_id":2,"is_available_now":false,"categories":[{"category_id":2}]}]})",
       "__all__,c1"},
      {"kind, then default, then sort order, then id",
       R"({"items":[{"menu_id":9,"menu_kind":"addon","is_default":true,"categories":[{"category_id":1}]},
                    {"menu_id":8,"categories":[{"category_id":2}]},
                    {"menu_id":7,"is_default":true,"sort_order":5,"categories":[{"category_id":3}]},
                    {"menu_id":6,"menu_kind":"primary","sort_order":5,"categories":[{"category_id":4}]},
                    {"menu_id":5,"menu_kind":"primary","sort_order":1.9,"categories":[{"category_id":5}]},
                    {"menu_id":4,"sort_order":-1,"categories":[{"category_id":6}]}]})",
       "__all__,c5,c4,c3,c6,c2,c1"},
      {"a category under two menus stays twice",
       R"({"items":[{"menu_id":1,"categories":[{"category_id":4,"items":[{"menu_item_id":1}]}]},
                    {"menu_id":2,"categories":[{"category_id":4,"items":[{"menu_item_id":1}]},"x"]}]})",
       "__all__,c4,c4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CashierCatalog catalog =
        buildCatalogFromApi("EUR", json(c.menus), json(R"({"items":[{"id":1,"name":"T1"}]})"));
    EXPECT_EQ(categoryIds(catalog).join(u','), QString::fromUtf8(c.categories));
    // The table is mapped in every case, including those without menus, so an empty menu list does
    // not cost the cashier the tables.
    EXPECT_EQ(catalog.tables.size(), 1);
  }
}

// Four items name USD, an empty text, GBP and nothing, in that order. The result is GBP: a later
// non-empty currency replaces an earlier one, and empty or missing values leave it alone.
TEST(CashierCatalogTest, CategoriesItemsCurrencyAndTheAllItemsLabel) {
  const CashierCatalog catalog = buildCatalogFromApi("EUR", json(R"({"items":[
    {"menu_id":1,"categories":[
      {"category_id":4,"items":[{"menu_item_id":10,"currency":"USD"},{"menu_item_id":11,"currency":""}]},
      {"items":[{"menu_item_id":12,"currency":"GBP"},{"menu_item_id":13}]}]}]})"),
                                                     json(R"({"items":[{"id":1,
      "active_order_summaries":[{"id":5,"order_no":"A"}]}]})"));
  EXPECT_EQ(catalog.currency, QStringLiteral("GBP"));
  // The "all items" entry plus the two categories sent, the second of which has neither id nor
  // name.
  ASSERT_EQ(catalog.categories.size(), 3);
  // Without a language code the label falls back to Chinese.
  EXPECT_EQ(catalog.categories[0].name, QStringLiteral("全部"));
  // A missing category id counts as 0 and a missing name gets a placeholder. The same 0 runs
  // through the item's id and its category key below, so the item can still be found under its
  // category.
  EXPECT_EQ(catalog.categories[2].id, QStringLiteral("c0"));
  EXPECT_EQ(catalog.categories[2].name, QStringLiteral("分类"));
  ASSERT_EQ(catalog.items.size(), 4);
  EXPECT_EQ(catalog.items[2].id, QStringLiteral("i1-0-12"));
  EXPECT_EQ(catalog.items[2].categoryKey, QStringLiteral("c0"));
  // The tables take the session's currency, not the one the items named.
  EXPECT_EQ(catalog.tables[0].orderSummaries[0].currency, QStringLiteral("EUR"));

  // The code is trimmed but otherwise has to match exactly: " en " gives "All", while "en-GB" is
  // not reduced to "en" and gets the Chinese fallback, as "ja" does.
  struct Label {
    const char* lang;
    const char* label;
  } labels[] = {{"zh", "全部"},    {"zh-CN", "全部"}, {" en ", "All"}, {"es", "Todo"},
                {"fr", "Tout"},    {"de", "Alle"},    {"it", "Tutto"}, {"pt", "Tudo"},
                {"en-GB", "全部"}, {"ja", "全部"}};
  for (const Label& l : labels) {
    SCOPED_TRACE(l.lang);
    const CashierCatalog c =
        buildCatalogFromApi("EUR", menusWith(Json::array({{{"menu_item_id", 1}}}), l.lang), {});
    EXPECT_EQ(c.categories[0].name, QString::fromUtf8(l.label));
  }
}

TEST(CashierCatalogTest, ItemFields) {
  const MenuItem item =
      onlyItem(json(R"({"menu_item_id":345,"name":"Café","unit_price_minor":1250.9,
    "from_price_minor":900,"search_code":"CAF","production_name":"Cafe K","sold_out_mode":"manual",
    "is_sold_out":true,"sold_out_until":"2024-05-01T10:00:00Z","currency":"EUR"})"));
  // The id joins menu, category and menu item, so the same dish offered in two menus keeps two
  // distinct ids.
  EXPECT_EQ(item.id, QStringLiteral("i3-12-345"));
  EXPECT_EQ(item.categoryKey, QStringLiteral("c12"));
  EXPECT_EQ(item.name, QStringLiteral("Café"));
  // Fractions of a minor unit are cut off: 1250.9 becomes 1250.
  EXPECT_EQ(item.priceMinor, 1250);
  EXPECT_EQ(item.fromPriceMinor, 900);
  EXPECT_EQ(item.searchCode, QStringLiteral("CAF"));
  EXPECT_EQ(item.productionName, QStringLiteral("Cafe K"));
  EXPECT_EQ(item.menuId, 3);
  EXPECT_EQ(item.categoryId, 12);
  EXPECT_EQ(item.menuItemId, 345);
  EXPECT_TRUE(item.isSoldOut);
  EXPECT_EQ(item.soldOutMode, QStringLiteral("manual"));
  ASSERT_TRUE(item.soldOutUntil.has_value());
  // The time arrives in UTC and is converted to local time for display. The next check compares
  // moments, not clock readings, so it holds in whatever time zone the test runs.
  EXPECT_EQ(item.soldOutUntil->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(*item.soldOutUntil, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
  EXPECT_TRUE(item.badge.isEmpty());
  EXPECT_TRUE(item.imageAsset.isEmpty());
  EXPECT_FALSE(item.hasConfiguration());

  // An item with no fields is still mapped, with id 0, a placeholder name and price 0. The "from"
  // price stays absent instead of becoming 0, so it cannot be mistaken for a real price.
  const MenuItem bare = onlyItem(json("{}"));
  EXPECT_EQ(bare.id, QStringLiteral("i3-12-0"));
  EXPECT_EQ(bare.name, QStringLiteral("菜品"));
  EXPECT_EQ(bare.priceMinor, 0);
  EXPECT_FALSE(bare.fromPriceMinor.has_value());
  EXPECT_FALSE(bare.isSoldOut);

  // Pairs an item with whether it counts as sold out and whether an end time is kept.
  struct Availability {
    const char* item;
    bool soldOut;
    bool until;
  } availability[] = {
      {R"({"is_orderable":false})", true, false},
      {R"({"is_orderable":"no","is_sold_out":1})", false, false},
      {R"({"is_sold_out":false,"sold_out_until":"2024-05-01T10:00:00Z"})", false, false},
      {R"({"is_sold_out":true,"sold_out_until":"soon"})", true, false},
      {R"({"is_sold_out":true,"sold_out_until":"2024-05-01T10:00:00"})", true, true},
  };
  for (const Availability& a : availability) {
    SCOPED_TRACE(a.item);
    const MenuItem i = onlyItem(json(a.item));
    EXPECT_EQ(i.isSoldOut, a.soldOut);
    EXPECT_EQ(i.soldOutUntil.has_value(), a.until);
  }

  // The last argument clears the end time. It is needed because an absent time means "keep the old
  // one", as the call with two arguments below shows.
  const MenuItem back = item.copyWith(false, QString(), std::nullopt, true);
  EXPECT_FALSE(back.isSoldOut);
  EXPECT_FALSE(back.soldOutUntil.has_value());
  EXPECT_EQ(item.copyWith(true, "business_day").soldOutUntil, item.soldOutUntil);
}

// The approximate mode takes its figure from quantity_threshold, so 50 is shown although 3 were
// sold; the other modes use quantity_sold. Below ten both mode and figure are dropped: 10 stays,
// 9.99 does not. A mode that is not text is turned into text, 7 into "7", and a proof that is no
// object is ignored.
TEST(CashierCatalogTest, SalesFigureFromTenUpward) {
  struct Case {
    const char* proof;
    const char* mode;
    double quantity;
  } cases[] = {
      {R"({"mode":" approximate ","quantity_threshold":50,"quantity_sold":3})", "approximate", 50},
      {R"({"mode":"exact","quantity_sold":10,"quantity_threshold":99})", "exact", 10},
      {R"({"mode":"exact","quantity_sold":9.99})", "", 0},
      {R"({"mode":7,"quantity_sold":12.5})", "7", 12.5},
      {R"({"quantity_sold":11})", "", 11},
      {R"("lots")", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proof);
    const MenuItem item = onlyItem(Json{{"sales_social_proof", json(c.proof)}});
    EXPECT_EQ(item.salesProofMode, QString::fromUtf8(c.mode));
    EXPECT_EQ(item.salesProofQuantity, c.quantity);
  }
}

// Spec options and combo options have different rules. A spec option with id 0 is kept, while a
// combo option needs both its own id and a component item id. A group left without options is
// dropped, as is a combo group without an id.
TEST(CashierCatalogTest, SpecGroupsCombosTagsAndAllergensWithTheirDrops) {
  const MenuItem item = onlyItem(json(R"({
    "spec_groups":[
      {"spec_group_id":1,"name":"Size","selection_type":"quantity","is_required":true,
       "min_select":1,"max_select":0,"max_total_quantity":4,
       "options":[{"spec_option_id":0},{"spec_option_id":5,"name":"L","price_delta_minor":-50,
                   "is_default":true,"max_quantity":2}]},
      {"spec_group_id":2,"options":[]},
      {"spec_group_id":3,"options":[{}]},
      "x"],
    "combo_groups":[
      {"combo_group_id":7,"name":"Side","description":"Pick","min_select":1,"options":[
        {"combo_option_id":70,"component_menu_item_id":700,"quantity":"1.5","is_orderable":false,
         "image_url":"//cdn.example/side.png","spec_groups":[{"spec_group_id":9,"options":[{}]}],
         "allergens":[{"name":"Gluten"}]},
        {"combo_option_id":71,"component_menu_item_id":701,"quantity":2},
        {"combo_option_id":72,"component_menu_item_id":702,"quantity":"lots"},
        {"combo_option_id":73,"component_menu_item_id":703,"quantity":"nan"},
        {"combo_option_id":74,"component_menu_item_id":704,"quantity":"0x10"},
        {"combo_option_id":75,"component_menu_item_id":705,"quantity":true},
        {"combo_option_id":76},
        {"component_menu_item_id":706}]},
      {"combo_group_id":0,"options":[{"combo_option_id":1,"component_menu_item_id":1}]},
      {"combo_group_id":8,"options":[{"combo_option_id":1}]}],
    "tags":[{"name":"Spicy","color":"red","icon_key":"chili"},{"name":""},{}],
    "allergens":[{"name":"Milk","presence_type":"contains","allergen_code":"MLK","note":"n"},{"name":""}]
  })"));
  // Groups 1 and 3 remain; group 2 has no options and "x" is no object.
  ASSERT_EQ(item.specGroups.size(), 2);
  const SpecGroup& size = item.specGroups[0];
  EXPECT_EQ(size.name, QStringLiteral("Size"));
  EXPECT_EQ(size.selectionType, QStringLiteral("quantity"));
  EXPECT_TRUE(size.isRequired);
  EXPECT_EQ(size.minSelect, 1);
  // An explicit 0 is kept, whereas a missing maximum becomes 1, as group 3 shows below. The two
  // must not be merged by a "zero or missing" default.
  EXPECT_EQ(size.maxSelect, 0);
  EXPECT_EQ(size.maxTotalQuantity, 4);
  ASSERT_EQ(size.options.size(), 2);
  EXPECT_EQ(size.options[0].specOptionId, 0);
  EXPECT_EQ(size.options[0].name, QStringLiteral("选项"));
  EXPECT_EQ(size.options[1].priceDeltaMinor, -50);
  EXPECT_TRUE(size.options[1].isDefault);
  EXPECT_EQ(size.options[1].maxQuantity, 2);
  const SpecGroup& defaults = item.specGroups[1];
  EXPECT_EQ(defaults.specGroupId, 3);
  EXPECT_EQ(defaults.name, QStringLiteral("规格"));
  EXPECT_EQ(defaults.selectionType, QStringLiteral("single"));
  EXPECT_EQ(defaults.maxSelect, 1);
  // No total limit was sent, so the value stays absent instead of becoming 0.
  EXPECT_FALSE(defaults.maxTotalQuantity.has_value());

  // Group 0 has no usable id, and the only option of group 8 names no component, which leaves that
  // group empty.
  ASSERT_EQ(item.comboGroups.size(), 1);
  const ComboGroup& side = item.comboGroups[0];
  EXPECT_EQ(side.comboGroupId, 7);
  EXPECT_EQ(side.description, QStringLiteral("Pick"));
  EXPECT_EQ(side.selectionType, QStringLiteral("single"));
  EXPECT_EQ(side.maxSelect, 1);
  // Eight options were sent; the one without a component and the one without its own id are
  // dropped.
  ASSERT_EQ(side.options.size(), 6);
  // Numeric text is read, so "1.5" gives 1.5. Text that is no plain decimal number ("lots", "nan",
  // "0x10") and the boolean true fall back to 1 instead of failing.
  const double quantities[] = {1.5, 2, 1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(side.options[i].quantity, quantities[i]) << i;
  EXPECT_EQ(side.options[0].name, QStringLiteral("菜品"));
  EXPECT_TRUE(side.options[0].isSoldOut);
  EXPECT_EQ(side.options[0].imageUrl, QStringLiteral("https://cdn.example/side.png"));
  EXPECT_EQ(side.options[0].specGroups.size(), 1);
  EXPECT_EQ(side.options[0].allergens.size(), 1);
  EXPECT_TRUE(item.hasConfiguration());

  // Tags and allergens need a non-empty name, so two of the three tags and one of the two
  // allergens disappear.
  ASSERT_EQ(item.tags.size(), 1);
  EXPECT_EQ(item.tags[0].iconKey, QStringLiteral("chili"));
  ASSERT_EQ(item.allergens.size(), 1);
  EXPECT_EQ(item.allergens[0].presenceType, QStringLiteral("contains"));
  EXPECT_EQ(item.allergens[0].allergenCode, QStringLiteral("MLK"));
  EXPECT_EQ(onlyItem(json(R"({"allergens":[{"name":"Egg"}]})")).allergens[0].presenceType,
            QStringLiteral("unknown"));
}

// Candidates are tried in a fixed order, and a refused address moves the search on to the next one
// instead of ending it. The order comes from the mapping, not from the JSON: card_640_square wins
// although detail_1024_square is written first.
TEST(CashierCatalogTest, ImageChoiceKeepsOnlyRemoteAddresses) {
  struct Case {
    const char* name;
    const char* item;
    const char* url;
  } cases[] = {
      {"media thumbnail first",
       R"({"images":[{"thumbnail_url":"https://a/1.png"}],"image_url":"https://a/2.png"})",
       "https://a/1.png"},
      {"an empty thumbnail falls through to the display address",
       R"({"images":[{"thumbnail_url":"","display_url":" https://a/d.png "}]})", "https://a/d.png"},
      {"media size keys in their order",
       R"({"images":[{"urls":{"detail_1024_square":"https://a/l.png","card_640_square":"https://a/m.png"}}]})",
       "https://a/m.png"},
      {"urls that are no object are skipped",
       R"({"images":[{"urls":"https://a/x.png","url":"https://a/u.png"}]})", "https://a/u.png"},
      {"public address before the plain one",
       R"({"images":[{"url":"https://a/u.png","public_url":"https://a/p.png"}]})",
       "https://a/p.png"},
      {"a second image when the first has none", R"({"images":[{},{"url":"https://a/2.png"}]})",
       "https://a/2.png"},
      {"cover media",
       R"({"cover_media":{"display_url":"https://a/c.png"},"image_url":"https://a/i.png"})",
       "https://a/c.png"},
      {"asset address",
       R"({"cover_media_asset_url":"https://a/asset.png","image_url":"https://a/i.png"})",
       "https://a/asset.png"},
      {"cover image last", R"({"cover_image_url":"https://a/last.png"})", "https://a/last.png"},
      {"protocol-relative", R"({"image_url":"//cdn.example/i.png"})", "https://cdn.example/i.png"},
      {"plain http", R"({"image_url":"http://cdn.example/i.png"})", "http://cdn.example/i.png"},
      {"upper-case scheme", R"({"image_url":"HTTPS://cdn.example/i.png"})",
       "HTTPS://cdn.example/i.png"},
      {"local file skipped",
       R"({"image_url":"file:///etc/passwd","cover_image_url":"https://a/ok.png"})",
       "https://a/ok.png"},
      {"resource skipped",
       R"({"images":[{"thumbnail_url":"qrc:/logo.png","url":"https://a/ok.png"}]})",
       "https://a/ok.png"},
      {"inline data skipped", R"({"image_url":"data:image/png;base64,AAAA"})", ""},
      {"relative skipped", R"({"image_url":"/media/i.png"})", ""},
      {"no host skipped", R"({"image_url":"https:///i.png"})", ""},
      {"unparsable skipped", R"({"image_url":"https://exa mple.com/i.png"})", ""},
      {"other scheme skipped", R"({"image_url":"ftp://a/i.png"})", ""},
      {"nothing", R"({})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(onlyItem(json(c.item)).imageUrl, QString::fromUtf8(c.url));
  }
}

// A single bad field makes the whole call throw; the item is not skipped. This covers nested
// option prices and tag names too. Compare "soon" as an end time, which is tolerated because it is
// text, with the number 5 here, which is not.
TEST(CashierCatalogTest, AWrongTypeFailsTheWholeMapping) {
  const char* items[] = {
      R"({"unit_price_minor":"12"})",
      R"({"name":7})",
      R"({"menu_item_id":true})",
      R"({"spec_groups":{}})",
      R"({"spec_groups":[{"options":[{"price_delta_minor":"1"}]}]})",
      R"({"combo_groups":[{"combo_group_id":"7"}]})",
      R"({"tags":[{"name":1}]})",
      R"({"allergens":"milk"})",
      R"({"image_url":5})",
      R"({"images":[{"thumbnail_url":[]}]})",
      R"({"currency":1})",
      R"({"sales_social_proof":{"quantity_sold":"12"}})",
      R"({"is_sold_out":true,"sold_out_until":5})",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    EXPECT_FALSE(test::formatErrorOf([&] {
                   buildCatalogFromApi("EUR", menusWith(Json::array({json(item)})), {});
                 }).isEmpty());
  }
  // The same strictness holds above the items: the menu list, a menu id, the language code and a
  // category name.
  const char* menus[] = {R"({"items":{}})", R"({"items":[{"menu_id":"1"}]})",
                         R"({"lang_code":1,"items":[{"categories":[{}]}]})",
                         R"({"items":[{"categories":[{"name":5}]}]})"};
  for (const char* m : menus) {
    SCOPED_TRACE(m);
    EXPECT_FALSE(test::formatErrorOf([&] { buildCatalogFromApi("EUR", json(m), {}); }).isEmpty());
  }
  // Flags never throw.
  EXPECT_NO_THROW(onlyItem(json(R"({"is_default":"yes","is_orderable":3})")));
}

}  // namespace
}  // namespace pos
