// Fixture states for the original business workspace's tests and bench: a menu item with options
// as a signed menu lists it, and a sale whose refund's cash is not yet handed over.
#pragma once

#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {

// Tea (menu item 8) at EUR 2.00 with an optional choice of oat milk.
inline Json originalWorkspaceTea() {
  Json tea = ordersCatalogItem(8, "Te", 200, 0);
  tea["spec_groups"] = Json::array({{{"spec_group_id", 10},
                                     {"name", "Leche"},
                                     {"is_required", false},
                                     {"selection_type", "single"},
                                     {"min_select", 0},
                                     {"max_select", 1},
                                     {"options", Json::array({{{"spec_option_id", 11},
                                                               {"name", "Avena"},
                                                               {"price_delta_minor", 0},
                                                               {"is_default", false}}})}}});
  return tea;
}

// The sale O-1 refunded in cash, the refund's cash not yet handed over; with `closed` its shift
// closed afterwards.
struct OriginalUndeliveredRefundJournal {
  CashRefundWorld sale{0, originalRuntimeScope()};
  BusinessJournalFixture& f = sale.f;
  explicit OriginalUndeliveredRefundJournal(bool closed = false) {
    const QString key = refundReplacementSaleUnit(f, "1");
    createReplacementSaleDelivery(f, key);
    if (closed) f.closeShiftOperation();
  }
};

}  // namespace pos::test
