// The menu of the demo session: five categories and ten dishes with pictures of their own.
// Its catalogue ids are all 0, so demo lines are matched by their text identifiers.
#pragma once

#include "apps/pos/features/cashier/domain/cashier_catalog.h"

namespace pos {

CashierCatalog cashierDemoCatalog();

}  // namespace pos
