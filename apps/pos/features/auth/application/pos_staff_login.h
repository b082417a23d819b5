// What the staff login, the restaurant choice and the printer refresh of the session
// controller plug in: the service call, the retry wait, the revocation of sessions the
// terminal must not keep, and the printing area's printer settings.
#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/printing/pos_printer_settings_store.h"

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
  // Unset: the refresh is skipped.
  std::shared_ptr<POSPrinterSettingsStore> printerSettings;
  POSPrinterConfigurationFetch printerFetch;  // defaults to the service's printers
};

}  // namespace pos
