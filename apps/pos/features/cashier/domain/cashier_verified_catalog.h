// The catalogue of the local original-business workspace, mapped from a catalogue whose bytes
// the fiscal side has verified. Nothing is defaulted silently: every placement must be
// complete, consistent and in euro.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"

namespace pos {

class FiscalVerifiedCatalog;

// `data` is the verified catalogue's data object, `langCode` the language of its catalogue
// context. Throws PosFormatError at the first broken rule, with that rule's fixed message
// (or a type error of the item readers); nothing is partly returned.
CashierCatalog buildCatalogFromVerified(const nlohmann::ordered_json& data,
                                        const QString& langCode);
// The same from the catalogue itself: its data in the language of its context.
CashierCatalog buildCatalogFromVerified(const FiscalVerifiedCatalog& catalog);

}  // namespace pos
