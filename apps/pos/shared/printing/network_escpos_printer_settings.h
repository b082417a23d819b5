// The printer settings of one terminal scope: the ordered profile list and the print
// time-out, stored under the scope's preference key (or the device-wide keys of the empty
// scope), merged with the service's printer configuration and used to route print tasks.
#pragma once

#include <QCoroTask>
#include <QList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/printing/network_escpos_printer_profile.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {

class POSPreferencesStore;

struct NetworkESCPOSPrinterSettings {
  using Profile = NetworkESCPOSPrinterProfile;

  QList<Profile> profiles;  // first match wins in every lookup
  qint64 timeoutMs = 8000;
  std::optional<POSPrinterSettingsScope> scope;  // absent: the current scope when saving
  // The scope's settings were made from defaults while device-wide settings existed.
  bool unassignedLegacy = false;

  // Kitchen, bar / cashier (the default) and front receipt: disabled network printers
  // without a host.
  static QList<Profile> defaultProfiles();

  // Trimmed fields, port 9100 for one of 0 or below, the first of each id kept, and exactly
  // one profile marked as the default of a non-empty list. A profile without an id gets
  // "printer_" and digits derived from its endpoint (or its connection type, name and
  // position), distinct within the list and the same on every load.
  static QList<Profile> normalizeProfiles(const QList<Profile>& profiles);

  // Among the profiles that can print: the marked default, else the first.
  std::optional<Profile> defaultProfile() const;
  bool enabled() const;  // some profile can print
  std::optional<Profile> profileForPurpose(POSPrinterPurpose purpose) const;
  // The trimmed id matched exactly, whether or not that profile can print.
  std::optional<Profile> profileById(const QString& id) const;

  // The settings of the current scope, read afresh. Throws
  // POSPrinterSettingsPersistenceException (and PosFormatError for a stored value that is not
  // JSON).
  static QCoro::Task<NetworkESCPOSPrinterSettings> load(std::shared_ptr<POSPreferencesStore> store);

  // Stores the normalised settings and reads them back; `ensureCurrent` runs before and
  // after the scoped write. Throws POSPrinterSettingsPersistenceException. The object must
  // outlive the call.
  QCoro::Task<> save(std::shared_ptr<POSPreferencesStore> store,
                     POSPrinterCurrencyTest ensureCurrent = {}) const;

  // The service's printers merged into these profiles: the service names the printers, the
  // terminal keeps its local bindings. Unchanged when the answer lists no usable printer.
  // Throws POSPrinterSettingsPersistenceException for an answer of another restaurant.
  NetworkESCPOSPrinterSettings mergeCloudPrinterConfiguration(
      const nlohmann::ordered_json& answer) const;

  // Loads, merges, saves and stores the fiscal receipt routes of the answer, with the
  // guard's check around every step. A failure to store the routes marks the route cache
  // stale and does not fail the run.
  static QCoro::Task<NetworkESCPOSPrinterSettings> syncCloudPrinterConfiguration(
      std::shared_ptr<POSPreferencesStore> store,
      std::shared_ptr<const nlohmann::ordered_json> answer,
      std::shared_ptr<POSPrinterConfigurationGuard> guard);

  // The profile that prints a task payload (a JSON object), or none: a printer named by the
  // payload, else one of the payload's purpose, else the default; a payload naming a printer
  // by id or number never falls back.
  std::optional<Profile> resolveProfileForPayload(const nlohmann::ordered_json& payload) const;
};

// The purpose a payload's routing texts name, or none.
std::optional<POSPrinterPurpose> purposeFromPayload(const nlohmann::ordered_json& payload);

}  // namespace pos
