// The restaurant's printers as the service binds them to terminals: saving this terminal's
// printable profiles as its bindings (stored locally first, whatever the service answers),
// the printers still bound to another terminal, and moving such a printer here.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/appearance/domain/pos_printer_binding_issue.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {

class PosApiClient;
class PosSessionController;
class POSPreferencesStore;

inline constexpr char kPosPrinterSettingsUpdatePermission[] = "restaurant.settings.update";

enum class POSPrinterBindingSaveStatus {
  synced,                     // stored here and on the service, the answer merged
  localOnlyUnauthenticated,   // stored here; nothing sent (signed out or nothing printable)
  localOnlyPermissionDenied,  // stored here; the staff member may not change the printers
  localOnlyRemoteFailed,      // stored here; the service's save failed
};

struct POSPrinterBindingSaveResult {
  NetworkESCPOSPrinterSettings settings;  // what is stored now
  POSPrinterBindingSaveStatus status = POSPrinterBindingSaveStatus::localOnlyUnauthenticated;
  QString message;  // the failure's text for a failed service save
};

// One binding item of a printable profile, its keys in the wire order. "printer_id" only for a
// numeric id the service just listed.
nlohmann::ordered_json posPrinterBindingPayload(const NetworkESCPOSPrinterProfile& profile,
                                                const QSet<qint64>& listedPrinterIds);
// The same physical printer: connection types equal, then the endpoint of b's type; values
// compared as trimmed lower-case text, ports as integers.
bool posSamePrinterBinding(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
// The answer's "items" is a list holding every sent binding.
bool posCloudContainsEveryBinding(const nlohmann::ordered_json& answer,
                                  const QList<nlohmann::ordered_json>& items);

// The profiles the forms store, in the forms' order: those with an endpoint or enabled (each
// as its form shows it, a switched-off form stays disabled), all of them when none is left;
// then exactly one default for unmatched tickets unless a printable non-kitchen profile
// already holds it: the first printable non-kitchen profile, else the first printable one.
QList<NetworkESCPOSPrinterProfile> posPrinterProfilesForSave(
    const QList<NetworkESCPOSPrinterProfile>& formProfiles);

class POSPrinterBindingService {
 public:
  using ApiCall = std::function<QCoro::Task<nlohmann::ordered_json>()>;

  // Signed out: no client. `langCode` picks the language of the refusal texts.
  POSPrinterBindingService(qint64 restaurantId, bool canUpdatePrinterSettings,
                           std::shared_ptr<const PosApiClient> client,
                           std::shared_ptr<POSPreferencesStore> preferences,
                           QString langCode = QStringLiteral("en"));
  // The current session's restaurant, permission and client.
  static POSPrinterBindingService forSession(PosSessionController& session,
                                             std::shared_ptr<POSPreferencesStore> preferences,
                                             QString langCode);

  qint64 restaurantId() const;
  bool canUpdatePrinterSettings() const;
  bool signedIn() const;

  // The issues with a printer and an owner terminal; the read's failure is thrown.
  QCoro::Task<QList<POSPrinterBindingIssue>> loadIssues() const;
  // Throws before anything is stored (another restaurant's settings, a failed local write);
  // every later failure becomes the result.
  QCoro::Task<POSPrinterBindingSaveResult> save(NetworkESCPOSPrinterSettings settings) const;
  // The stored settings merged with the service's answer, stored again. Throws PosStateError
  // signed out or without the permission, and every failure of the request and the write.
  QCoro::Task<NetworkESCPOSPrinterSettings> takeOver(POSPrinterBindingIssue issue) const;

  struct Data;

 private:
  std::shared_ptr<const Data> d_;
};

}  // namespace pos
