// What the staff login, the restaurant choice and the printer refresh of the session
// controller plug in: the service call, the retry wait, the revocation of sessions the
// terminal must not keep, and the printer settings the printing area provides.
#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class PosSessionController;
struct PosSessionCredentials;
struct PosRestaurantAccess;

enum class PosLoginMethod { password, pin };

struct PosStaffAuthentication {
  QString baseUrl;
  qint64 terminalId = 0;
  QString terminalToken;
  PosLoginMethod method = PosLoginMethod::pin;
  QString loginId;
  QString secret;
  QString appVersion;
};

// Signs in at the service and returns its answer object.
using PosStaffAuthenticator =
    std::function<QCoro::Task<nlohmann::ordered_json>(PosStaffAuthentication request)>;

// The service's login through a one-off client of the terminal (no staff session yet).
PosStaffAuthenticator posStaffAuthenticator(PosApiClientOptions options);

// --- Printer settings (the printing area implements these)

struct POSPrinterSettingsScope {
  QString baseUrl;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  friend bool operator==(const POSPrinterSettingsScope&, const POSPrinterSettingsScope&) = default;
};

// Fails when the refresh's context is no longer current.
using POSPrinterCurrencyTest = std::function<QCoro::Task<>()>;

// Captured for one scope: `check` runs the currency test, compares the scope with the
// terminal's current printer-settings scope and re-reads the fiscal identity.
class POSPrinterConfigurationGuard {
 public:
  virtual ~POSPrinterConfigurationGuard() = default;
  virtual QCoro::Task<> check() = 0;
  // The confirmed fiscal identity's generation, else empty.
  virtual QString generation() const = 0;
  virtual const POSPrinterSettingsScope& scope() const = 0;
};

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
};

struct POSPrinterFetch {
  QString baseUrl;
  qint64 terminalId = 0;
  QString terminalToken;
  QString staffSessionToken;
  qint64 restaurantId = 0;
};
using POSPrinterConfigurationFetch =
    std::function<QCoro::Task<nlohmann::ordered_json>(POSPrinterFetch request)>;

// GET of the restaurant's printers with a one-off client of that identity.
POSPrinterConfigurationFetch posPrinterConfigurationFetch(PosApiClientOptions options);

struct PosStaffLoginOptions {
  PosStaffAuthenticator authenticator;  // defaults to the service's login
  std::chrono::milliseconds retryDelay{250};
  // A staff session the terminal must not keep (an answer that came too late, a login the
  // stored identity no longer matches): the logout controller holds and journals it.
  std::function<QCoro::Task<>(PosSessionController&, PosSessionCredentials)> holdSession;
  // The same once the controller is gone.
  std::function<QCoro::Task<>(PosSessionCredentials)> recordDetachedSession;
  // The logout controller's local storage issue flag.
  std::function<void(PosSessionController&)> localStorageIssue;
  // Unset until the printing area provides one; the refresh is then skipped.
  std::shared_ptr<POSPrinterSettingsStore> printerSettings;
  POSPrinterConfigurationFetch printerFetch;  // defaults to the service's printers
};

}  // namespace pos
