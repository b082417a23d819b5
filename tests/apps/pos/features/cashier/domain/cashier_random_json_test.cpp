// Random damage to realistic answers: every mapping ends in a result or a format error.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"
#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::json;
using test::Json;

// Blank, number-like and real status words are mixed, so that a replaced member can still be a
// string of the expected type and reach the parsing behind the type check.
const char* const kTexts[] = {
    "",          " ",       "12",          "2.5",         "nan",
    "inf",       "0x10",    "#12",         "active",      "ACTIVE",
    "open",      "by_item", "paid",        "quantity",    "single",
    "EUR",       "1.",      "//cdn/x.png", "file:///etc", "2024-05-01T10:00:00Z",
    "completed", "\u00b7",  "🍜",           "voided",      "occupied"};

// Most of these names occur in the fixtures below, so an added member often lands on one that a
// mapping reads.
const char* const kKeys[] = {
    "items",           "id",         "quantity",    "status",       "name",
    "options",         "menu_id",    "spec_groups", "combo_groups", "currency",
    "total_minor",     "paid_minor", "split_mode",  "bill_facts",   "parent_order_item_id",
    "current_session", "parties",    "image_url",   "images",       "urls"};

// Makes random JSON and applies it to a tree. Everything is drawn from one seeded engine, so a
// seed repeats its run as long as the order of draws stays the same; one more pick shifts every
// later input. uniform_int_distribution may give other numbers under another standard library.
class Damage {
 public:
  explicit Damage(unsigned seed) : random_(seed) {}

  // Builds one random value. Draws 0 to 6 give scalars, 7 an array and 8 an object. Below depth 2
  // only the first seven can be drawn, so nesting always ends.
  Json value(int depth = 0) {
    switch (pick(depth > 2 ? 7 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2: {
        // Covers the ends of the signed range and 2^53, the first integer past the strict limit.
        // The count passed to pick is written by hand and must follow the length of the array.
        const std::int64_t ints[] = {0, 1, -1, 999, 1000, INT64_MAX, INT64_MIN, 9007199254740992};
        return ints[pick(8)];
      }
      case 3: {
        // 1e300 lies far outside 64 bits, 2.0 is whole but stored as floating point, and 1e-300
        // truncates to 0.
        const double reals[] = {0.5, -2.5, 1e300, -1e300, 2.0, 1e-300};
        return reals[pick(6)];
      }
      case 4:
        // This is kept as an unsigned number that no signed 64-bit integer can hold.
        return std::numeric_limits<std::uint64_t>::max();
      // Two labels share this branch, which makes text twice as likely as any other kind.
      case 5:
      case 6:
        return kTexts[pick(std::size(kTexts))];
      case 7: {
        Json array = Json::array();
        for (int n = pick(3); n > 0; --n) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        // Draws up to three members; a key drawn twice overwrites the first, so the object may end
        // up smaller.
        for (int n = pick(4); n > 0; --n) object[kKeys[pick(std::size(kKeys))]] = value(depth + 1);
        return object;
      }
    }
  }

  // Changes, removes or adds one member somewhere in the tree.
  void mutate(Json& root) {
    // The list starts with the root, so it is never empty and the whole answer may be replaced
    // too. Its pointers are good for one change only, as a change can move or destroy nodes, and
    // are therefore gathered anew on each call.
    std::vector<Json*> nodes;
    collect(root, nodes);
    Json& node = *nodes[pick(nodes.size())];
    // Removal and insertion need an object. For arrays and scalars all three actions end in
    // replacement, and so does removal drawn for an empty object.
    const int action = pick(3);
    if (node.is_object() && !node.empty() && action == 0) {
      auto it = node.begin();
      std::advance(it, pick(node.size()));
      node.erase(it.key());
    } else if (node.is_object() && action == 1) {
      node[kKeys[pick(std::size(kKeys))]] = value();
    } else {
      node = value();
    }
  }

 private:
  // Returns 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest size_t; mutate
  // checks for an empty object before it picks a member.
  int pick(std::size_t n) {
    return int(std::uniform_int_distribution<std::size_t>(0, n - 1)(random_));
  }
  static void collect(Json& node, std::vector<Json*>& out) {
    out.push_back(&node);
    // The check also ends the recursion: iterating over a non-null scalar in nlohmann::json yields
    // that same scalar, which would call collect on itself without end.
    if (node.is_structured())
      for (Json& child : node) collect(child, out);
  }
  std::mt19937 random_;
};

// Runs one mapping on 1500 damaged copies of a fixture. The mapped result is thrown away, since
// only the way the call ends matters: a normal return or PosFormatError passes, another standard
// exception fails the test.
void survives(const char* name, const Json& fixture,
              const pos::test::TestFunction<void(const Json&)>& map) {
  // Each mapping gets its own generator with the same seed, so adding or reordering the calls
  // below leaves the inputs of the others unchanged.
  Damage damage(20240501);
  int formatErrors = 0;
  for (int i = 0; i < 1500; ++i) {
    Json input = fixture;
    // The number of changes cycles through 1, 2, 3, 4. They pile up on one copy, so a later one
    // may hit a value that an earlier one put in.
    for (int n = 1 + i % 4; n > 0; --n) damage.mutate(input);
    try {
      map(input);
    } catch (const PosFormatError&) {
      ++formatErrors;
    } catch (const std::exception& error) {
      // The damaged input goes into the message so the failure can be replayed by hand; returning
      // keeps one fault from being reported up to 1500 times.
      ADD_FAILURE() << name << ": " << error.what() << " on " << input.dump();
      return;
    }
  }
  // The damage reaches the typed reads, not only the skipped entries.
  EXPECT_GT(formatErrors, 0) << name;
}

// The fixtures fill in nested groups, sessions, bills and price lines, because damage can only
// test a reader whose part of the tree is there.
TEST(CashierRandomJsonTest, EveryMappingEndsInAResultOrAFormatError) {
  const Json tables = json(R"({"items":[{"id":1,"name":"T1","occupancy":"occupied",
    "operational_state":"in_service","current_session":{"id":3,"guest_count":2,
    "opened_at":"2024-05-01T10:00:00Z","parties":[{"open_order_count":1,"open_bill_count":1}]},
    "active_order_summaries":[{"id":5,"display_number":"A5","payment_status":"paid",
    "effective_kds_pending":true,"submitted_at":"2024-05-01T10:00:00Z","total_minor":900}],
    "billing_summary":{"total_minor":900,"paid_minor":900,"currency":"EUR"}}]})");
  const Json menus = json(R"({"lang_code":"es","items":[{"menu_id":1,"menu_kind":"primary",
    "categories":[{"category_id":2,"name":"Main","items":[{"menu_item_id":3,"name":"Ramen",
    "unit_price_minor":1200,"currency":"EUR","is_sold_out":true,"sold_out_until":"2024-05-01T10:00:00Z",
    "sales_social_proof":{"mode":"approximate","quantity_threshold":50},
    "images":[{"thumbnail_url":"https://a/t.png","urls":{"thumb_320_square":"https://a/s.png"}}],
    "tags":[{"name":"Hot"}],"allergens":[{"name":"Egg"}],
    "spec_groups":[{"spec_group_id":4,"options":[{"spec_option_id":5,"name":"L"}]}],
    "combo_groups":[{"combo_group_id":6,"options":[{"combo_option_id":7,"component_menu_item_id":8,
    "quantity":"1.5","spec_groups":[{"spec_group_id":9,"options":[{"spec_option_id":10}]}]}]}]}]}]}]})");
  const Json order =
      json(R"({"id":9,"status":"submitted","payment_status":"unpaid","order_type":"dine_in",
    "display_number":"A9","effective_kds_pending":true,"kds_status":"queued",
    "member":{"membership_id":1,"binding_source":"qr"},"order_confirmation_print":{"state":"printed"},
    "items":[{"id":1,"quantity":"2","name":"Menu","total_minor":100,"options":[{"spec_option_id":2,
    "option_name":"L","quantity":1}]},{"id":2,"parent_order_item_id":1,"quantity":2,
    "combo_selection_quantity":1,"total_minor":50}],
    "bill_facts":[{"id":1,"status":"open","split_mode":"by_item","total_minor":600,"paid_minor":600},
                  {"id":2,"status":"open","split_mode":"by_item","total_minor":400}],
    "payment_facts":[{"status":"failed","refund_count":0}],
    "price_lines":[{"line_type":"service_charge","amount_minor":250,"label":"Service"}]})");
  const Json verified =
      json(R"({"currency":"EUR","items":[{"menu_id":1,"category_id":2,"menu_item_id":3,
    "unit_price_minor":1200,"name":"Paella","currency":"EUR","item_type":"combo","is_orderable":true,
    "is_sold_out":false,"is_menu_available_now":true,"category_name":"Arroces",
    "spec_groups":[{"spec_group_id":10,"name":"Size","is_required":true,"selection_type":"quantity",
      "min_select":1,"max_select":0,"max_total_quantity":3,
      "options":[{"spec_option_id":11,"name":"Big","price_delta_minor":-200}]}],
    "combo_groups":[{"combo_group_id":20,"name":"Drink","is_required":false,"selection_type":"single",
      "min_select":0,"max_select":1,"options":[{"combo_option_id":21,"component_menu_item_id":22,
      "name":"Water","price_delta_minor":0,"currency":"EUR","is_orderable":true,"quantity":"1"}]}]}]})");

  survives("tables", tables, [](const Json& j) { buildTablesFromApi(j, "EUR"); });
  // Only the menu answer is damaged here; the tables go in intact.
  survives("menus", menus, [&](const Json& j) { buildCatalogFromApi("EUR", j, tables); });
  survives("verified", verified, [](const Json& j) { buildCatalogFromVerified(j, "es"); });
  // From here one order fixture feeds five mappings. Its second line hangs from the first by
  // parent_order_item_id, and of its two open bills one is fully paid and one is not, so damage
  // can break those relations as well as single values.
  survives("order lines", order, [](const Json& j) { ticketLinesFromPOSOrder(j); });
  survives("order context", order, [](const Json& j) { loadedOrderContextFromOrder(j, "", 0); });
  survives("order charges", order, [](const Json& j) { loadedOrderChargesFromOrder(j); });
  survives("order lock", order, [](const Json& j) { orderHasAppendFinancialLock(j); });
  survives("order label", order, [](const Json& j) { posDisplayOrderLabel(j, "#1"); });
}

}  // namespace
}  // namespace pos
