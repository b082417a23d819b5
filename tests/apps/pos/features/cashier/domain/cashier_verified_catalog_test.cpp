/*
 * Checks how buildCatalogFromVerified turns verified menu JSON into a CashierCatalog, and which
 * message it raises when a rule is broken. The entry cases start from placement(), a complete
 * valid entry, change it in place through small reference accessors, and wrap it with catalogOf.
 * errorOf then reduces the outcome to a string that is empty on acceptance, so accepted and
 * rejected inputs share one comparison. The last test puts two faults into one entry, so the
 * message that comes back shows which check runs first.
 */
#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::json;
using test::Json;

// Parses a new entry on each call, so edits in one case cannot leak into the next. Several rules
// rest on its values: the spec group is required, has max_select 0 and a total bound of 3, while
// the combo group is optional with min_select 0. The combo option carries no is_sold_out, which is
// accepted, although an explicit null there is not. Changing a value here can make a case fail for
// a different reason than its name says.
Json placement() {
  return json(R"({
    "menu_id":1,"category_id":2,"menu_item_id":3,"unit_price_minor":1200,"name":"Paella",
    "currency":"EUR","item_type":"combo","is_orderable":true,"is_sold_out":false,
    "is_menu_available_now":true,"category_name":"Arroces","search_code":"PAE",
    "image_url":"https://cdn.example/paella.png","tags":[{"name":"Chef"}],
    "spec_groups":[{"spec_group_id":10,"name":"Size","is_required":true,"selection_type":"quantity",
      "min_select":1,"max_select":0,"max_total_quantity":3,
      "options":[{"spec_option_id":11,"name":"Big","price_delta_minor":-200,"max_quantity":2,"is_default":true}]}],
    "combo_groups":[{"combo_group_id":20,"name":"Drink","is_required":false,"selection_type":"single",
      "min_select":0,"max_select":1,
      "options":[{"combo_option_id":21,"component_menu_item_id":22,"name":"Water","price_delta_minor":0,
        "currency":"EUR","is_orderable":true,"quantity":"1",
        "spec_groups":[{"spec_group_id":30,"name":"Temp","is_required":false,"selection_type":"single",
          "min_select":0,"max_select":1}]}]}]})");
}

// Wraps the entries in a catalogue whose currency is EUR. That has to agree with the currency of
// the entry and of its combo option, which is why the currency cases change only the inner values.
Json catalogOf(const std::vector<Json>& placements) {
  // Starting from array() matters for an empty list: a default Json would stay null when nothing
  // is pushed, and the empty catalogue case would no longer send a list.
  Json items = Json::array();
  for (const Json& p : placements) items.push_back(p);
  return Json{{"currency", "EUR"}, {"items", std::move(items)}};
}

// Runs the mapping for its error alone and drops the catalogue. Only PosFormatError becomes text,
// so an exception of another type escapes and fails the test instead of passing as a message.
QString errorOf(const Json& data) {
  return test::formatErrorOf([&] { buildCatalogFromVerified(data, QStringLiteral("es")); });
}

// These accessors return references into the caller's entry, so an assignment through them edits
// that entry. They need the group lists to be intact: once spec_groups or combo_groups has been
// replaced by a number, indexing into it throws, so a case must not call the accessor after such
// an edit.
Json& spec(Json& p) { return p["spec_groups"][0]; }
Json& firstSpecOption(Json& p) { return p["spec_groups"][0]["options"][0]; }
Json& combo(Json& p) { return p["combo_groups"][0]; }
Json& comboOption(Json& p) { return p["combo_groups"][0]["options"][0]; }

// Three entries cover the category rules: the first two share category 2 and the third opens
// category 5. The rest of the test covers the language of the first category's label and the empty
// catalogue.
TEST(CashierVerifiedCatalogTest, MapsAValidCatalogue) {
  Json second = placement();
  // A new item id under the same menu and category gives a distinct placement, i1-2-4, without
  // adding a category.
  second["menu_item_id"] = 4;
  // Unavailability of the menu shows up as isSoldOut on the mapped item, even though is_sold_out
  // itself stays false.
  second["is_menu_available_now"] = false;
  // The null goes unused because the first entry has already named category 2.
  second["category_name"] = nullptr;
  Json third = placement();
  third["category_id"] = 5;
  // With no name to read, category 5 is labelled with its own id, "5".
  third.erase("category_name");
  // The outer spaces must survive the mapping: a name of blanks alone is rejected, but a name with
  // text in it is not trimmed.
  third["name"] = " Fideuà ";
  const CashierCatalog catalog =
      buildCatalogFromVerified(catalogOf({placement(), second, third}), QStringLiteral("es"));
  EXPECT_EQ(catalog.currency, QStringLiteral("EUR"));
  EXPECT_TRUE(catalog.tables.isEmpty());
  // Three categories come from two real ones plus the leading "__all__". The assertion stops the
  // test here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(catalog.categories.size(), 3);
  EXPECT_EQ(catalog.categories[0].id, QStringLiteral("__all__"));
  EXPECT_EQ(catalog.categories[0].name, QStringLiteral("Todos"));
  // The key joins the menu id and category id, so menu 1 with category 2 gives c1-2.
  EXPECT_EQ(catalog.categories[1].id, QStringLiteral("c1-2"));
  EXPECT_EQ(catalog.categories[1].name, QStringLiteral("Arroces"));
  EXPECT_EQ(catalog.categories[2].id, QStringLiteral("c1-5"));
  EXPECT_EQ(catalog.categories[2].name, QStringLiteral("5"));
  ASSERT_EQ(catalog.items.size(), 3);
  const MenuItem& item = catalog.items[0];
  // Item ids add the menu item id to that pair: 1, 2 and 3 give i1-2-3. The same dish in two
  // categories therefore has two ids.
  EXPECT_EQ(item.id, QStringLiteral("i1-2-3"));
  EXPECT_EQ(item.categoryKey, QStringLiteral("c1-2"));
  EXPECT_EQ(item.priceMinor, 1200);
  EXPECT_EQ(item.searchCode, QStringLiteral("PAE"));
  EXPECT_EQ(item.imageUrl, QStringLiteral("https://cdn.example/paella.png"));
  EXPECT_FALSE(item.isSoldOut);
  EXPECT_TRUE(item.salesProofMode.isEmpty());
  EXPECT_EQ(item.tags.size(), 1);
  ASSERT_EQ(item.specGroups.size(), 1);
  EXPECT_EQ(item.specGroups[0].maxTotalQuantity, 3);
  ASSERT_EQ(item.comboGroups.size(), 1);
  // The quantity arrives as the text "1" and is stored as a number.
  EXPECT_EQ(item.comboGroups[0].options[0].quantity, 1.0);
  EXPECT_TRUE(catalog.items[1].isSoldOut);
  EXPECT_EQ(catalog.items[2].name, QStringLiteral(" Fideuà "));

  // Both Chinese codes share one label, and German, which has no label of its own, gets the
  // English one.
  struct Label {
    const char* lang;
    const char* label;
  } labels[] = {
      {"es", "Todos"}, {"zh-CN", "全部"}, {"zh-TW", "全部"}, {"en", "All"}, {"de", "All"}};
  for (const Label& l : labels) {
    EXPECT_EQ(buildCatalogFromVerified(catalogOf({placement()}), QString::fromUtf8(l.lang))
                  .categories[0]
                  .name,
              QString::fromUtf8(l.label));
  }
  // Without items even the "__all__" category is left out, so callers cannot count on
  // categories[0] existing.
  const CashierCatalog empty = buildCatalogFromVerified(catalogOf({}), "es");
  EXPECT_TRUE(empty.categories.isEmpty());
  EXPECT_TRUE(empty.items.isEmpty());
}

// One edit per rule. Ids run from 1 to 9007199254740991 and must be JSON integers, so 2.0 and "1"
// both fail, while a price may be 0. Null and absent are not interchangeable: max_quantity may be
// missing but not null, whereas spec_groups and from_price_minor may be null.
TEST(CashierVerifiedCatalogTest, EachRuleHasItsMessage) {
  using Edit = pos::test::TestFunction<void(Json&)>;
  // The combo quantity cases fix a text format: ASCII digits, at most four decimals, and a value
  // above zero. So "2.2500" passes, while "1.23456", "1.", "0.0000" and the number 1 fail.
  struct Case {
    const char* name;
    // Changes the entry in place and may replace it altogether, as the first case does by turning
    // it into the number 5.
    Edit edit;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"entry not an object", [](Json& p) { p = 5; }, "Invalid original menu object"},
      {"menu id 0", [](Json& p) { p["menu_id"] = 0; }, "Invalid original menu integer"},
      {"menu id 2.0", [](Json& p) { p["menu_id"] = 2.0; }, "Invalid original menu integer"},
      {"menu id text", [](Json& p) { p["menu_id"] = "1"; }, "Invalid original menu integer"},
      {"menu id above 2^53-1", [](Json& p) { p["menu_id"] = 9007199254740992; },
       "Invalid original menu integer"},
      {"menu id at 2^53-1", [](Json& p) { p["menu_id"] = 9007199254740991; }, nullptr},
      {"category id missing", [](Json& p) { p.erase("category_id"); },
       "Invalid original menu integer"},
      {"price 0", [](Json& p) { p["unit_price_minor"] = 0; }, nullptr},
      {"price negative", [](Json& p) { p["unit_price_minor"] = -1; },
       "Invalid original menu integer"},
      {"blank name", [](Json& p) { p["name"] = " \t"; }, "Invalid original menu text"},
      {"item currency", [](Json& p) { p["currency"] = "USD"; },
       "Invalid original item currency or type"},
      {"item type", [](Json& p) { p["item_type"] = "bundle"; },
       "Invalid original item currency or type"},
      {"single item", [](Json& p) { p["item_type"] = "single"; }, nullptr},
      {"orderable missing", [](Json& p) { p.erase("is_orderable"); },
       "Invalid original menu availability"},
      {"sold out as text", [](Json& p) { p["is_sold_out"] = "false"; },
       "Invalid original menu availability"},
      {"spec groups not a list", [](Json& p) { p["spec_groups"] = Json::object(); },
       "Invalid original menu selections"},
      {"spec groups null", [](Json& p) { p["spec_groups"] = nullptr; }, nullptr},
      {"spec group not an object", [](Json& p) { p["spec_groups"] = Json::array({1}); },
       "Invalid original menu object"},
      {"spec group id", [](Json& p) { spec(p)["spec_group_id"] = 0; },
       "Invalid original menu integer"},
      {"spec group name", [](Json& p) { spec(p)["name"] = 3; }, "Invalid original menu text"},
      {"spec group required", [](Json& p) { spec(p).erase("is_required"); },
       "Invalid original menu availability"},
      {"selection type", [](Json& p) { spec(p)["selection_type"] = "many"; },
       "Invalid original selection type"},
      {"min select fraction", [](Json& p) { spec(p)["min_select"] = 1.5; },
       "Invalid original menu integer"},
      {"max 0 under min 3",
       [](Json& p) {
         // A max_select of 0 sets no upper limit, so a minimum of 3 is accepted beside it.
         spec(p)["min_select"] = 3;
         // The total bound has to reach the minimum: 3 against 3 passes, while the later case with
         // a minimum of 4 against the same bound fails.
         spec(p)["max_total_quantity"] = 3;
       },
       nullptr},
      {"max 2 under min 3",
       [](Json& p) {
         // The fixture's total bound of 3 still covers this minimum, which leaves max_select as
         // the only broken limit.
         spec(p)["min_select"] = 3;
         spec(p)["max_select"] = 2;
       },
       "Invalid original selection bounds"},
      {"spec options not a list", [](Json& p) { spec(p)["options"] = "x"; },
       "Invalid original menu selections"},
      {"required group without options", [](Json& p) { spec(p).erase("options"); },
       "Invalid original selection bounds"},
      {"optional group without options",
       [](Json& p) {
         // For a spec group it is is_required that decides whether options may be empty:
         // min_select is still 1 here, and the group passes once it is optional.
         spec(p)["options"] = Json::array();
         spec(p)["is_required"] = false;
       },
       nullptr},
      {"total bound on a multiple group", [](Json& p) { spec(p)["selection_type"] = "multiple"; },
       "Invalid original total quantity bound"},
      {"total bound 0", [](Json& p) { spec(p)["max_total_quantity"] = 0; },
       "Invalid original menu integer"},
      {"total bound 2^31", [](Json& p) { spec(p)["max_total_quantity"] = 2147483648; },
       "Invalid original total quantity bound"},
      {"total bound below min", [](Json& p) { spec(p)["min_select"] = 4; },
       "Invalid original total quantity bound"},
      {"total bound null",
       [](Json& p) {
         // A null bound counts as no bound, so it does not clash with the selection type, unlike
         // the numeric bound on a multiple group above.
         spec(p)["max_total_quantity"] = nullptr;
         spec(p)["selection_type"] = "single";
       },
       nullptr},
      {"spec option not an object", [](Json& p) { spec(p)["options"] = Json::array({"x"}); },
       "Invalid original menu object"},
      {"spec option id", [](Json& p) { firstSpecOption(p)["spec_option_id"] = -1; },
       "Invalid original menu integer"},
      {"spec option name", [](Json& p) { firstSpecOption(p)["name"] = ""; },
       "Invalid original menu text"},
      {"spec option delta below the range",
       [](Json& p) { firstSpecOption(p)["price_delta_minor"] = -9007199254740992; },
       "Invalid original menu integer"},
      {"spec option max quantity null",
       [](Json& p) { firstSpecOption(p)["max_quantity"] = nullptr; },
       "Invalid original menu integer"},
      {"spec option without max quantity",
       [](Json& p) { firstSpecOption(p).erase("max_quantity"); }, nullptr},
      {"spec option default as text", [](Json& p) { firstSpecOption(p)["is_default"] = "yes"; },
       "Invalid original menu availability"},
      {"combo groups not a list", [](Json& p) { p["combo_groups"] = 1; },
       "Invalid original menu selections"},
      {"combo group id", [](Json& p) { combo(p)["combo_group_id"] = "20"; },
       "Invalid original menu integer"},
      {"combo group required", [](Json& p) { combo(p)["is_required"] = 1; },
       "Invalid original menu availability"},
      {"combo group min 1 without options",
       [](Json& p) {
         // Combo groups differ from spec groups here: is_required is already false, yet a minimum
         // of 1 with nothing to choose from is rejected.
         combo(p)["options"] = Json::array();
         combo(p)["min_select"] = 1;
       },
       "Invalid original selection bounds"},
      {"combo group min 0 without options", [](Json& p) { combo(p)["options"] = nullptr; },
       nullptr},
      {"combo component id", [](Json& p) { comboOption(p)["component_menu_item_id"] = 0; },
       "Invalid original menu integer"},
      {"combo option currency", [](Json& p) { comboOption(p).erase("currency"); },
       "Invalid original combo currency"},
      {"combo option orderable", [](Json& p) { comboOption(p).erase("is_orderable"); },
       "Invalid original menu availability"},
      {"combo option sold out null", [](Json& p) { comboOption(p)["is_sold_out"] = nullptr; },
       "Invalid original menu availability"},
      {"combo quantity 0.5", [](Json& p) { comboOption(p)["quantity"] = "0.5"; }, nullptr},
      {"combo quantity 2.2500", [](Json& p) { comboOption(p)["quantity"] = "2.2500"; }, nullptr},
      {"combo quantity 0", [](Json& p) { comboOption(p)["quantity"] = "0"; },
       "Invalid original combo quantity"},
      {"combo quantity 0.0000", [](Json& p) { comboOption(p)["quantity"] = "0.0000"; },
       "Invalid original combo quantity"},
      {"combo quantity 1.23456", [](Json& p) { comboOption(p)["quantity"] = "1.23456"; },
       "Invalid original combo quantity"},
      {"combo quantity 1.", [](Json& p) { comboOption(p)["quantity"] = "1."; },
       "Invalid original combo quantity"},
      {"combo quantity number", [](Json& p) { comboOption(p)["quantity"] = 1; },
       "Invalid original combo quantity"},
      {"combo quantity Arabic digits", [](Json& p) { comboOption(p)["quantity"] = "١"; },
       "Invalid original combo quantity"},
      {"combo option spec group",
       [](Json& p) { comboOption(p)["spec_groups"][0]["selection_type"] = 1; },
       "Invalid original selection type"},
      {"category name blank", [](Json& p) { p["category_name"] = " "; },
       "Invalid original menu text"},
      {"from price negative", [](Json& p) { p["from_price_minor"] = -5; },
       "Invalid original menu integer"},
      {"from price null", [](Json& p) { p["from_price_minor"] = nullptr; }, nullptr},
      {"search code number", [](Json& p) { p["search_code"] = 5; }, "Invalid original menu text"},
      {"image of another type", [](Json& p) { p["image_url"] = 5; },
       "Unexpected JSON type for \"image_url\""},
      {"sold out mode number", [](Json& p) { p["sold_out_mode"] = 1; },
       "Invalid original menu text"},
      {"tags not a list", [](Json& p) { p["tags"] = "x"; }, "Unexpected JSON type for \"tags\""},
  };
  // The untouched entry has to pass first; otherwise an error below could come from the fixture
  // and not from the edit.
  EXPECT_EQ(errorOf(catalogOf({placement()})), QString());
  for (const Case& c : cases) {
    // Adds the case name to a failure message, since all cases share the same assertion.
    SCOPED_TRACE(c.name);
    Json p = placement();
    c.edit(p);
    // A null message means acceptance, compared as an empty string because that is what errorOf
    // gives when nothing is thrown.
    EXPECT_EQ(errorOf(catalogOf({p})), c.message ? QString::fromUtf8(c.message) : QString());
  }
}

// Covers the rules for the document as a whole, then the order of the checks inside one entry.
// Reordering checks in the mapper changes which message is reported and fails this test, even if
// the same inputs are still rejected.
TEST(CashierVerifiedCatalogTest, CatalogueRulesAndTheFirstBrokenRuleWins) {
  // A wrong or missing currency, items that are absent or not a list, and a root that is not an
  // object all share one message.
  const char* wholes[] = {R"({"currency":"USD","items":[]})", R"({"currency":"EUR","items":{}})",
                          R"({"currency":"EUR"})", R"([])", R"({"items":[]})"};
  for (const char* w : wholes) {
    SCOPED_TRACE(w);
    EXPECT_EQ(errorOf(json(w)), QStringLiteral("Invalid verified cashier catalog"));
  }
  // Two entries with the same menu, category and item ids are a duplicate, which fails the whole
  // catalogue; the second is not silently dropped.
  EXPECT_EQ(errorOf(catalogOf({placement(), placement()})),
            QStringLiteral("Duplicate original menu placement"));
  Json other = placement();
  // Item 3 may stand under both category 2 and category 9, since uniqueness applies to the
  // placement and not to the item id.
  other["category_id"] = 9;
  EXPECT_EQ(buildCatalogFromVerified(catalogOf({placement(), other}), "es").items.size(), 2);

  using Edit = pos::test::TestFunction<void(Json&)>;
  // The edits write the fault that should lose first and the one that should be reported second,
  // so the order of the edits cannot be what decides the message.
  struct Case {
    const char* name;
    Edit edit;
    const char* message;
  } cases[] = {
      {"integer before text",
       [](Json& p) {
         p["name"] = "";
         p["menu_item_id"] = 0;
       },
       "Invalid original menu integer"},
      {"text before currency",
       [](Json& p) {
         p["currency"] = "USD";
         p["name"] = 1;
       },
       "Invalid original menu text"},
      {"type before availability",
       [](Json& p) {
         p["is_orderable"] = 1;
         p["item_type"] = "x";
       },
       "Invalid original item currency or type"},
      {"availability before the spec groups",
       [](Json& p) {
         p["spec_groups"] = 1;
         p["is_sold_out"] = 1;
       },
       "Invalid original menu availability"},
      {"spec groups before combo groups",
       [](Json& p) {
         // On its own this gives the selections message. Getting the text message instead shows
         // that the spec groups are read down to their names before the type of combo_groups is
         // checked.
         p["combo_groups"] = 1;
         spec(p)["name"] = "";
       },
       "Invalid original menu text"},
      {"combo groups before the category name",
       [](Json& p) {
         // In the fixture category_name stands before combo_groups, yet the combo fault is
         // reported, so the mapper's own order counts and not the order of the keys.
         p["category_name"] = 1;
         combo(p)["combo_group_id"] = 0;
       },
       "Invalid original menu integer"},
      {"combo currency before the category name",
       [](Json& p) {
         p["category_name"] = 1;
         comboOption(p)["currency"] = "USD";
       },
       "Invalid original combo currency"},
      {"from price before the search code",
       [](Json& p) {
         // The two faults have different messages, text for the search code and integer for the
         // price, which is what makes the order visible.
         p["search_code"] = 1;
         p["from_price_minor"] = "1";
       },
       "Invalid original menu integer"},
      {"image before the sold-out mode",
       [](Json& p) {
         p["sold_out_mode"] = 1;
         p["image_url"] = 1;
       },
       "Unexpected JSON type for \"image_url\""},
      {"selection type before the bounds",
       [](Json& p) {
         spec(p)["max_select"] = -1;
         spec(p)["selection_type"] = "x";
       },
       "Invalid original selection type"},
      {"bounds before the total bound",
       [](Json& p) {
         // A minimum of 4 breaks both this limit of 1 and the total bound of 3. With max_select
         // left at 0, the same minimum gives the total quantity message instead.
         spec(p)["max_select"] = 1;
         spec(p)["min_select"] = 4;
       },
       "Invalid original selection bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json p = placement();
    c.edit(p);
    EXPECT_EQ(errorOf(catalogOf({p})), QString::fromUtf8(c.message));
  }
  // The category name is read only at the first placement of its category.
  Json later = placement();
  // A new item id keeps the pair from being rejected as a duplicate placement, so only the
  // category name is in question.
  later["menu_item_id"] = 8;
  later["category_name"] = 5;
  EXPECT_EQ(errorOf(catalogOf({placement(), later})), QString());
}

}  // namespace
}  // namespace pos
