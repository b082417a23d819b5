// Hand-run timings of the cashier catalogue: parsing a menus answer and mapping it with
// buildCatalogFromApi, reported apart, for menus shaped like a restaurant's (a third of the
// items with spec groups, one in fifty a combo, tags, allergens and images).
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"

namespace {

using Json = nlohmann::ordered_json;

Json image(int id) {
  const std::string base = "https://cdn.quorvane.example/media/" + std::to_string(id);
  return Json{{"id", id},
              {"thumbnail_url", base + "/thumb.webp"},
              {"display_url", base + "/display.webp"},
              {"urls",
               {{"thumb_320_square", base + "/320.webp"},
                {"card_640_square", base + "/640.webp"},
                {"detail_1024_square", base + "/1024.webp"}}}};
}

// Ids are derived from the item's so that they stay unique over the whole menu: item 3 gets groups
// 6 and 7, with options 30 to 32 and 35 to 38. The second group has four options, so the offsets
// end at 8, below the next item's range.
Json specGroups(int id) {
  Json groups = Json::array();
  for (int g = 0; g < 2; ++g) {
    Json options = Json::array();
    for (int o = 0; o < 3 + g; ++o) {
      options.push_back({{"spec_option_id", id * 10 + g * 5 + o},
                         {"name", "Option " + std::to_string(o)},
                         {"price_delta_minor", o * 50},
                         {"is_default", o == 0},
                         {"max_quantity", 0}});
    }
    groups.push_back({{"spec_group_id", id * 2 + g},
                      {"name", g == 0 ? "Size" : "Extras"},
                      {"selection_type", g == 0 ? "single" : "multiple"},
                      {"is_required", g == 0},
                      {"min_select", g == 0 ? 1 : 0},
                      {"max_select", g == 0 ? 1 : 3},
                      {"options", std::move(options)}});
  }
  return groups;
}

// Same id scheme with a step of three: item 50 gets groups 100 and 101, options 500 to 502 and 503
// to 505. The component ids start at 900000, above the highest item id main generates (100000), so
// they match no item in the menus.
Json comboGroups(int id) {
  Json groups = Json::array();
  for (int g = 0; g < 2; ++g) {
    Json options = Json::array();
    for (int o = 0; o < 3; ++o) {
      options.push_back(
          {{"combo_option_id", id * 10 + g * 3 + o},
           {"component_menu_item_id", 900000 + o},
           {"name", "Component " + std::to_string(o)},
           {"price_delta_minor", o * 100},
           {"quantity", "1"},
           {"is_orderable", true},
           {"image_url", "https://cdn.quorvane.example/c/" + std::to_string(o) + ".webp"}});
    }
    groups.push_back({{"combo_group_id", id * 2 + g},
                      {"name", g == 0 ? "Main" : "Drink"},
                      {"selection_type", "single"},
                      {"is_required", true},
                      {"min_select", 1},
                      {"max_select", 1},
                      {"options", std::move(options)}});
  }
  return groups;
}

// The remainders decide which optional parts an item has, and an absent part leaves its key out
// instead of writing null. They overlap: item 600 is a sold-out combo with tags, allergens and
// spec groups. Combos and sold-out items have ids divisible by 5, so none of them carries images.
Json item(int id) {
  Json out = {{"menu_item_id", id},
              {"name", "Dish number " + std::to_string(id)},
              {"unit_price_minor", 500 + id % 2000},
              {"currency", "EUR"},
              {"search_code", "D" + std::to_string(id)},
              {"production_name", "Dish " + std::to_string(id)},
              {"item_type", id % 50 == 0 ? "combo" : "single"},
              {"is_orderable", id % 40 != 0},
              {"is_sold_out", id % 40 == 0},
              {"sold_out_mode", id % 40 == 0 ? "manual" : ""},
              {"sales_social_proof", {{"mode", "approximate"}, {"quantity_threshold", id % 100}}}};
  if (id % 40 == 0) out["sold_out_until"] = "2024-05-01T22:00:00Z";
  if (id % 5 != 0) out["images"] = Json::array({image(id)});
  if (id % 4 == 0)
    out["tags"] = Json::array({{{"name", "Spicy"}, {"color", "#d33"}, {"icon_key", "chili"}}});
  if (id % 6 == 0)
    out["allergens"] = Json::array(
        {{{"name", "Gluten"}, {"presence_type", "contains"}, {"allergen_code", "GLU"}}});
  if (id % 3 == 0) out["spec_groups"] = specGroups(id);
  if (id % 50 == 0) out["combo_groups"] = comboGroups(id);
  return out;
}

// Two menus; categories of 40 items each.
std::string menusText(int count) {
  Json menus = Json::array();
  int next = 1;
  for (int m = 1; m <= 2; ++m) {
    Json categories = Json::array();
    // The second menu gets a fifth and the first the remainder, so the shares add up to `count`
    // even when it does not divide by 5. 10000 items give 8000 and 2000, in 200 and 50 categories.
    const int share = m == 1 ? count - count / 5 : count / 5;
    for (int placed = 0; placed < share; placed += 40) {
      Json items = Json::array();
      // `next` runs on across categories and menus, so item ids are 1 to `count` without repeats;
      // main's check on the mapped number relies on one entry per item. The `min` shortens the
      // last category when the share is no multiple of 40.
      for (int i = placed; i < std::min(share, placed + 40); ++i) items.push_back(item(next++));
      // `next` is already past this category's items, so the first category, holding items 1 to
      // 40, gets id 41. Category ids are unique among themselves but share numbers with items.
      categories.push_back({{"category_id", next},
                            {"name", "Category " + std::to_string(next)},
                            {"items", std::move(items)}});
    }
    menus.push_back({{"menu_id", m},
                     {"menu_kind", m == 1 ? "primary" : "addon"},
                     {"is_available_now", true},
                     {"sort_order", m},
                     {"categories", std::move(categories)}});
  }
  return Json{{"lang_code", "es"},
              {"catalog_version", 7},
              {"context_key", "ctx"},
              {"items", std::move(menus)}}
      .dump();
}

// Sorts its own copy, leaving the caller's runs in order. `values` must not be empty; with main's
// seven runs it takes the fourth smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double millis(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

}  // namespace

int main() {
  // Two tables, parsed once outside the timers, so the map figure grows with the menu items alone.
  const Json tables = Json::parse(R"({"items":[{"id":1,"name":"T1"},{"id":2,"name":"T2"}]})");
  std::printf("%9s %9s %10s %10s %10s %12s\n", "items", "MB", "parse ms", "map ms", "total ms",
              "us per item");
  for (const int count : {10000, 20000, 100000}) {
    const std::string text = menusText(count);
    std::vector<double> parse, map;
    std::size_t mapped = 0;
    for (int run = 0; run < 7; ++run) {
      QElapsedTimer clock;
      clock.start();
      const Json menus = Json::parse(text);
      parse.push_back(millis(clock));
      // Restarted so that mapping is timed without the parse. `menus` and `catalog` are freed at
      // the end of the loop body, after both readings, so neither figure includes freeing them.
      clock.restart();
      const pos::CashierCatalog catalog = pos::buildCatalogFromApi("EUR", menus, tables);
      map.push_back(millis(clock));
      mapped = std::size_t(catalog.items.size());
    }
    // An item lost or doubled in mapping would make the time per item meaningless, so the program
    // ends before printing that size.
    if (mapped != std::size_t(count)) {
      std::fprintf(stderr, "mapped %zu items of %d\n", mapped, count);
      return 1;
    }
    const double p = median(parse), m = median(map);
    // The total is the sum of the two medians, not the median of the summed runs. Milliseconds
    // times 1000 over the items gives microseconds each: 50 ms for 10000 items is 5.00. A figure
    // that stays level from size to size means linear cost.
    std::printf("%9d %9.1f %10.1f %10.1f %10.1f %12.2f\n", count, double(text.size()) / 1e6, p, m,
                p + m, (p + m) * 1000 / count);
  }
  return 0;
}
