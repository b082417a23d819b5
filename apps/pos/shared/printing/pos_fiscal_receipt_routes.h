// The printers the service routes customer receipts to, cached per terminal scope with the
// fiscal installation generation they were fetched under. Fiscal receipts print only while
// the cache is complete, not stale, and of the current scope and generation.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {

class POSPreferencesStore;

struct POSFiscalReceiptRoute {
  qint64 routeId = 0;   // above 0
  QString printerId;    // a profile id
  qint64 priority = 0;  // lower first
  qint64 copies = 1;    // 1 to 9

  nlohmann::ordered_json toJson() const;  // route_id, printer_id, priority, copies
  friend bool operator==(const POSFiscalReceiptRoute&, const POSFiscalReceiptRoute&) = default;
};

struct POSFiscalReceiptRoutes {
  POSPrinterSettingsScope scope;
  QString generation;                   // empty when no installation was confirmed
  QList<POSFiscalReceiptRoute> routes;  // at most one per printer
  bool complete = false;
  bool stale = false;

  // The scope's key followed by ".fiscal_routes.v1".
  static QString storageKey(const POSPrinterSettingsScope& scope);

  // The cache of the current scope; empty and incomplete when none is stored. Throws
  // PosStateError for a cache that is malformed or of another scope, PosFormatError for one
  // that is not JSON.
  static QCoro::Task<POSFiscalReceiptRoutes> load(std::shared_ptr<POSPreferencesStore> store);

  // Stores the enabled customer-receipt routes of a printer configuration answer for `scope`,
  // under the guard's generation, and reads them back. Throws PosStateError.
  static QCoro::Task<> saveCloudResponse(std::shared_ptr<POSPreferencesStore> store,
                                         std::shared_ptr<const nlohmann::ordered_json> answer,
                                         POSPrinterSettingsScope scope,
                                         std::shared_ptr<POSPrinterConfigurationGuard> guard);

  // Marks the scope's cache stale, keeping every other key and their order; does nothing for
  // a cache of another scope or generation, or once the scope is no longer current.
  static QCoro::Task<> markStale(std::shared_ptr<POSPreferencesStore> store,
                                 POSPrinterSettingsScope scope,
                                 std::shared_ptr<POSPrinterConfigurationGuard> guard);
};

}  // namespace pos
