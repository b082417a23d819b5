// What the session's printer refresh plugs in: capture a configuration guard, apply the
// service's printer configuration under it, and mark the fiscal receipt routes stale.
#pragma once

#include <QCoroTask>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {

class POSPreferencesStore;
class FiscalNativeIdentityStore;

class POSPrinterSettingsStore {
 public:
  virtual ~POSPrinterSettingsStore() = default;
  // Runs the test, reads the fiscal identity, builds the guard and checks it.
  virtual QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> captureGuard(
      POSPrinterCurrencyTest current, POSPrinterSettingsScope scope) = 0;
  // Merges the service's printers into the local profiles and stores the fiscal receipt
  // routes, all under the guard.
  virtual QCoro::Task<> syncCloudPrinterConfiguration(
      std::shared_ptr<const nlohmann::ordered_json> response,
      std::shared_ptr<POSPrinterConfigurationGuard> guard) = 0;
  // Marks the cached fiscal receipt routes of the scope stale.
  virtual QCoro::Task<> markReceiptRoutesStale(
      POSPrinterSettingsScope scope, std::shared_ptr<POSPrinterConfigurationGuard> guard) = 0;
  // The cached fiscal receipt routes of the current scope.
  virtual QCoro::Task<POSFiscalReceiptRoutes> loadReceiptRoutes() = 0;
};

// The terminal's printer settings in its preferences store, scoped by the session values of
// that store and by the native fiscal identity.
class NetworkESCPOSPrinterSettingsStore : public POSPrinterSettingsStore {
 public:
  NetworkESCPOSPrinterSettingsStore(std::shared_ptr<POSPreferencesStore> preferences,
                                    std::shared_ptr<FiscalNativeIdentityStore> identity);

  QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> captureGuard(
      POSPrinterCurrencyTest current, POSPrinterSettingsScope scope) override;
  QCoro::Task<> syncCloudPrinterConfiguration(
      std::shared_ptr<const nlohmann::ordered_json> response,
      std::shared_ptr<POSPrinterConfigurationGuard> guard) override;
  QCoro::Task<> markReceiptRoutesStale(
      POSPrinterSettingsScope scope, std::shared_ptr<POSPrinterConfigurationGuard> guard) override;
  QCoro::Task<POSFiscalReceiptRoutes> loadReceiptRoutes() override;

 private:
  std::shared_ptr<POSPreferencesStore> preferences_;
  std::shared_ptr<FiscalNativeIdentityStore> identity_;
};

}  // namespace pos
