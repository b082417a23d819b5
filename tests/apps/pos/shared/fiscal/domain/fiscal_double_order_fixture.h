// An order the fiscal core double prices and changes: a signed catalogue of two items, one of
// them in stock, a selection of both, and the journal's chain of the order created from it.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace pos::test {

// Names the stock allocation that the catalogue grants for item 3.
inline const char* const kOrdersAllocation = "01J0000000000000000000A0C1";
inline const char* const kOrdersCreateKey = "op-create-1";
// Ten hours (36000 s) after the worked grant is confirmed, so inside its one day of validity.
// chain() writes the same instant as text, and the two must be changed together.
inline const FiscalInstant kOrdersAt =
    FiscalInstant::utc(1735725600000000);  // 2025-01-01T10:00:00Z

// Builds a catalogue entry that can be ordered at once: orderable, not sold out and available now.
// Prices are in minor units and rates in basis points, so 1250 and 1000 mean EUR 12.50 and 10 %.
inline Json ordersCatalogItem(qint64 menuItemId, const char* name, qint64 price, qint64 rate) {
  return {{"menu_id", 1},
          {"category_id", 2},
          {"menu_item_id", menuItemId},
          {"name", name},
          {"unit_price_minor", price},
          {"tax_rate_basis_points", rate},
          {"currency", "EUR"},
          {"item_type", "single"},
          {"is_orderable", true},
          {"is_sold_out", false},
          {"is_menu_available_now", true}};
}

// Refers to a catalogue entry by menu, category and item. Menu 1 and category 2 are fixed here and
// in ordersCatalogItem, and have to stay equal for a line to find its item.
inline Json ordersLine(const char* key, qint64 menuItemId, qint64 quantity) {
  return {{"line_key", key},
          {"menu_id", 1},
          {"category_id", 2},
          {"menu_item_id", menuItemId},
          {"quantity", quantity}};
}

// Paella at EUR 12.50 with 10 % tax and five portions in stock; water at EUR 4.00 without tax.
struct OrdersFixture {
  // Both the catalogue and the envelope are made from these facts, so a test that changes them
  // afterwards gets an envelope that no longer belongs to the catalogue built in the constructor.
  FiscalTestGrant facts = workedGrantFacts();
  FiscalCatalogContext context{QStringLiteral("takeaway"), QStringLiteral("es")};
  std::string catalogue;
  // Optional because it can be built only after the catalogue text exists. The constructor fills
  // it, which lets prepare() dereference it without a check.
  std::optional<FiscalVerifiedCatalog> catalog;
  // Two portions of item 3 and one of item 4: 2 × 1250 + 1 × 400 = 2900 minor units at catalogue
  // prices, and within the five portions in stock. Order type and language repeat those of the
  // context.
  Json selection{{"order_type", "takeaway"},
                 {"lang_code", "es"},
                 {"items", Json::array({ordersLine("L1", 3, 2), ordersLine("L2", 4, 1)})}};

  OrdersFixture() {
    // The allocation carries the authorization number from the same facts, which ties the stock to
    // this grant. Item 4 has no allocation.
    const Json data{{"currency", "EUR"},
                    {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                           ordersCatalogItem(4, "Agua", 400, 0)})},
                    {"inventory_allocations",
                     Json::array({Json{{"allocation_no", kOrdersAllocation},
                                       {"authorization_no", facts.authorization.authorizationNo},
                                       {"menu_item_id", 3},
                                       {"granted_quantity", 5}}})}};
    // Has to come before envelope() is called: the grant commits to the catalogue through the
    // facts, and the envelope is made from them.
    catalogue = commitFiscalTestCatalog(facts, context.toJson(), data);
    catalog = FiscalVerifiedCatalog::fromCore(QString::fromStdString(catalogue),
                                              fiscalDoubleGrantOf(envelope()), context);
  }

  QString envelope() const { return envelopeText(facts); }

  // Prices the selection at kOrdersAt and waits for the draft. A test can pass other keys to see
  // how the core answers them; everything else comes from the fixture.
  FiscalCatalogOrderDraft prepare(FiscalCoreDouble& core, const Json& keys = workedKeys()) const {
    return awaitTask(core.prepareOfflineOrder(*catalog, envelope(), keys, workedExpectation(),
                                              selection, kOrdersAt));
  }

  // The journal's replay request of the order created from the selection.
  Json chain() const {
    // The grant goes in as parsed JSON, while the catalogue stays the exact text that was
    // committed. The authority index 1 refers to the single entry of the list, so it counts from
    // one. The history is empty because the order has been created and not changed yet.
    return {{"version", 1},
            {"order_no", "O-1"},
            {"bill_no", "B-1"},
            {"shift_no", "S-1"},
            {"authorities",
             Json::array({Json{{"catalog_json", catalogue},
                               {"grant", readFiscalJson(encodeFiscalGrantVerification(
                                             envelope(), workedKeys(), workedExpectation()))},
                               {"context", context.toJson()}}})},
            {"create",
             {{"operation_key", kOrdersCreateKey},
              {"occurred_at_utc", "2025-01-01T10:00:00Z"},
              {"authority_index", 1},
              {"selection", selection}}},
            {"history", Json::array()}};
  }
};

}  // namespace pos::test
