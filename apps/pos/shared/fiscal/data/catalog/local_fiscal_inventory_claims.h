// What a catalogue order or an order mutation takes from the signed stock: the values the
// inventory's consumptions are made from.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace pos {

// One consumption of signed stock: the allocation it takes from and how many units. Catalogue
// order drafts and order mutation plans produce them from their "inventory_consumptions"; a
// consumption those decoders would refuse (a number that is no ULID, a quantity outside
// 1..2147483647) fails with their PosFormatError "Invalid native inventory consumption".
struct LocalFiscalInventoryConsumption {
  QString allocationNo;
  qint64 quantity = 0;
};

// What a catalogue order draft takes from the signed stock: the "catalog_sha256" of the quote it
// was priced under and its consumptions in the draft's order. The order draft produces it.
struct LocalFiscalCatalogInventoryClaim {
  QString catalogSha256;
  std::vector<LocalFiscalInventoryConsumption> consumptions;
};

// What an order mutation plan takes from the signed stock: the plan's
// "authorization_fingerprint" and "operation_type" and its consumptions in order. The mutation
// plan produces it.
struct LocalFiscalMutationInventoryClaim {
  QString authorizationFingerprint;
  QString operationType;
  std::vector<LocalFiscalInventoryConsumption> consumptions;
};

}  // namespace pos
