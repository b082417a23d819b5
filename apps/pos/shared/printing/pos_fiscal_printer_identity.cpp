/*
 * Supplies the fiscal identity reader for printer settings with a pairing taken from the stored
 * terminal scope. The pairing is not a snapshot: each call of the returned reader loads the scope
 * again, so a terminal selected later is seen without rebuilding the provider.
 */
#include "apps/pos/shared/printing/pos_fiscal_printer_identity.h"

#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {
namespace {

QCoro::Task<std::optional<FiscalPairingContext>> readPrinterSettingsPairing(
    std::shared_ptr<POSPreferencesStore> preferences) {
  auto reading = POSPrinterSettingsScope::current(preferences);
  const POSPrinterSettingsScope scope = co_await reading;
  if (scope.restaurantId <= 0 || scope.terminalId <= 0) co_return std::nullopt;
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(scope.baseUrl);
  // The parsed origin must equal the stored text exactly; a URL that parses but differs from its
  // own origin gives no pairing.
  if (!address || address->origin != scope.baseUrl) co_return std::nullopt;
  std::optional<FiscalPairingContext> pairing(
      FiscalPairingContext(scope.baseUrl, scope.restaurantId, scope.terminalId));
  co_return pairing;
}

}  // namespace

FiscalPairingReader posPrinterSettingsPairingReader(
    std::shared_ptr<POSPreferencesStore> preferences) {
  // The lambda holds its own share of the store, so the reader may outlive the caller.
  return [preferences] { return readPrinterSettingsPairing(preferences); };
}

std::shared_ptr<FiscalNativeIdentityStore> posFiscalPrinterIdentityProvider(
    std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<POSPreferencesStore> preferences,
    BinaryMessenger* messenger) {
  return std::make_shared<FiscalActiveIdentityReader>(
      createAndroidFiscalIdentityRepository(std::move(database), messenger),
      posPrinterSettingsPairingReader(std::move(preferences)));
}

}  // namespace pos
