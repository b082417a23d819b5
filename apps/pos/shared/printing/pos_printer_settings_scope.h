// The terminal scope of printer settings (service endpoint, restaurant, terminal) and the
// guard that keeps a printer configuration fetched for one pairing or fiscal installation
// from being stored for another.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

class POSPreferencesStore;
class FiscalNativeIdentityStore;

// The failure of reading or writing printer settings; its message is a fixed English text.
class POSPrinterSettingsPersistenceException : public PosError {
 public:
  using PosError::PosError;
  QString typeName() const override {
    return QStringLiteral("POSPrinterSettingsPersistenceException");
  }
};

struct POSPrinterSettingsScope {
  QString baseUrl;  // exactly as the session stored it
  qint64 restaurantId = 0;
  qint64 terminalId = 0;

  // No base URL and both ids 0: the device-wide settings.
  bool isEmpty() const { return baseUrl.isEmpty() && restaurantId == 0 && terminalId == 0; }

  // "pos.printer.scoped.v1." and the SHA-256 of the compact JSON [baseUrl, restaurant,
  // terminal] in lower-case hex.
  QString key() const;

  // The scope of the session values stored in `preferences`, read afresh. Throws
  // POSPrinterSettingsPersistenceException for an incomplete terminal selection.
  static QCoro::Task<POSPrinterSettingsScope> current(
      std::shared_ptr<POSPreferencesStore> preferences);

  friend bool operator==(const POSPrinterSettingsScope&, const POSPrinterSettingsScope&) = default;
};

size_t qHash(const POSPrinterSettingsScope& scope, size_t seed = 0);

// Fails when the caller's own context (its session) is no longer current.
using POSPrinterCurrencyTest = std::function<QCoro::Task<>()>;

// A snapshot taken for one configuration request; `check` runs around every await and write
// of that request and throws PosStateError once the pairing or the fiscal installation moved.
class POSPrinterConfigurationGuard {
 public:
  virtual ~POSPrinterConfigurationGuard() = default;
  virtual QCoro::Task<> check() = 0;
  // The captured identity's generation when it was confirmed, else empty.
  virtual QString generation() const = 0;
  virtual const POSPrinterSettingsScope& scope() const = 0;

  // Runs `ensureCurrent`, reads the identity store (an unsupported store counts as no
  // identity), and returns a guard that has passed one check.
  static QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> capture(
      POSPrinterCurrencyTest ensureCurrent,
      std::shared_ptr<FiscalNativeIdentityStore> identityStore, POSPrinterSettingsScope scope,
      std::shared_ptr<POSPreferencesStore> preferences);
};

}  // namespace pos
