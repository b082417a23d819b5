// The fiscal identity that scopes the terminal's printer settings: the identity under which the
// pairing of the current printer-settings scope issues, read through the local fiscal identity
// repository.
#pragma once

#include <memory>

#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"

namespace pos {

class FiscalNativeIdentityStore;
class POSLocalDatabase;
class POSPreferencesStore;

// The pairing of the printer-settings scope stored in `preferences`, read afresh: none unless
// both ids are above 0. A base URL that is not a pairing origin can have no fiscal binding, so
// it gives none as well and the installation identity is read.
FiscalPairingReader posPrinterSettingsPairingReader(
    std::shared_ptr<POSPreferencesStore> preferences);

// The active identity reader over the fiscal identity repository of `database`, with the
// pairing of `preferences`, through the identity channel `messenger` (none: the platform's).
// Without the native core, as on this build, every read fails as unsupported.
std::shared_ptr<FiscalNativeIdentityStore> posFiscalPrinterIdentityProvider(
    std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<POSPreferencesStore> preferences,
    BinaryMessenger* messenger = nullptr);

}  // namespace pos
