/*
 * Builds and sends the terminal's printer bindings, and decides what is stored locally and when.
 * The public methods hand the shared, read-only Data to coroutines that hold their own reference
 * to it. Saving writes the local store first, then passes the sign-in, printable and permission
 * gates, posts one payload per printable profile and merges the answer only after every sent
 * binding is found in it. Taking over runs the other way round: the request goes first and the
 * local store is written only after the service has answered. Settings scoped to another
 * restaurant are refused on both paths before any write or request.
 */
#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/realtime/domain/pos_realtime_event.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;

// Filled once in the constructor and then reached only through a pointer to const, so a running
// coroutine sees the same restaurant, permission and client across its suspensions, even if the
// service object that started it is gone.
struct POSPrinterBindingService::Data {
  qint64 restaurantId = 0;
  bool canUpdate = false;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<POSPreferencesStore> preferences;
  QString langCode;
};

namespace {

using Profile = NetworkESCPOSPrinterProfile;
using ServiceData = std::shared_ptr<const POSPrinterBindingService::Data>;

qint64 bindingInteger(const ordered_json& map, const char* key) {
  return posRealtimeFirstInt(map, {key});
}

QString bindingText(const ordered_json& map, const char* key) { return posPrinterText(map, key); }

// The text form of a value, trimmed and lower-cased; an absent one reads as "null".
QString comparable(const ordered_json& map, const char* key) {
  const auto it = map.is_object() ? map.find(key) : map.end();
  if (!map.is_object() || it == map.end() || it->is_null()) return QStringLiteral("null");
  // Non-string values are compared by their JSON text, so the number 12 and the string " 12 " both
  // become "12".
  const QString text =
      it->is_string() ? fromUtf8String(it->get<std::string>()) : fromUtf8String(it->dump());
  return posTrim(text).toLower();
}

// Ids of these forms name a profile of this terminal and are not sent as a "printer_id". "front"
// must match exactly; the others match by prefix, as in "custom_3".
bool isLocalProfileId(const QString& id) {
  return id == QLatin1String("front") || id.startsWith(QLatin1String("custom_")) ||
         id.startsWith(QLatin1String("usb_")) || id.startsWith(QLatin1String("bluetooth_")) ||
         id.startsWith(QLatin1String("discovered_"));
}

// The ids of the printers the service lists now; empty on any failure.
QCoro::Task<QSet<qint64>> currentCloudPrinterIds(ServiceData d) {
  QSet<qint64> ids;
  // Without a restaurant or client no request is made, and the empty set simply means that no
  // payload gets a "printer_id".
  if (d->restaurantId < 1 || !d->client) co_return ids;
  try {
    const ordered_json answer = co_await d->client->getPrinters(d->restaurantId);
    const auto items = answer.is_object() ? answer.find("items") : answer.end();
    if (!answer.is_object() || items == answer.end() || !items->is_array()) co_return ids;
    for (const ordered_json& item : *items) {
      const qint64 id = bindingInteger(item, "id");
      // Ids below 1 are dropped, so a profile id of "0" cannot match a listed printer.
      if (id > 0) ids.insert(id);
    }
  } catch (...) {
    // Ids gathered before the exception are discarded, so the caller works with the full list or
    // none. The error itself is swallowed because the save that follows can go on without ids and
    // reports its own failure.
    ids.clear();
  }
  co_return ids;
}

// Settings with no scope or an empty one pass. Otherwise the restaurant must be the one this
// service was built for: settings scoped to restaurant 7 throw in a service for restaurant 9.
void requireRestaurantScope(const ServiceData& d, const NetworkESCPOSPrinterSettings& settings) {
  if (!settings.scope || settings.scope->isEmpty()) return;
  if (settings.scope->restaurantId == d->restaurantId) return;
  throw POSPrinterSettingsPersistenceException(
      QStringLiteral("Restaurant changed. Reopen printer settings before changing bindings."));
}

QString permissionRefusal(const QString& lang) {
  return posAdhocTextForLang(
      lang, QStringLiteral("This staff account cannot update restaurant printers."),
      QStringLiteral("Este empleado no puede modificar impresoras."),
      QStringLiteral("当前员工没有打印机设置权限。"));
}

// Everything up to the first save may throw to the caller. After it, the outcome is told through
// the status: each early return leaves the local copy stored, and the remote part runs inside a
// try block.
QCoro::Task<POSPrinterBindingSaveResult> runSave(ServiceData d,
                                                 NetworkESCPOSPrinterSettings settings) {
  const std::shared_ptr<POSPreferencesStore> prefs = d->preferences;
  const POSPrinterCurrencyTest noCheck;
  NetworkESCPOSPrinterSettings copy = std::move(settings);
  // Settings without a scope take the current one from the preferences. This has to come before
  // the check below, which lets a missing scope through.
  if (!copy.scope) copy.scope = co_await POSPrinterSettingsScope::current(prefs);
  requireRestaurantScope(d, copy);
  co_await copy.save(prefs, noCheck);
  // The printable filter, the payloads and the returned settings all work on the normalized
  // profiles from here on.
  copy.profiles = NetworkESCPOSPrinterSettings::normalizeProfiles(copy.profiles);

  POSPrinterBindingSaveResult result;
  result.settings = copy;
  // This status stands for both early returns below, signed out and nothing printable. Both are
  // tested before the permission, so a signed-out user without the right still gets this one.
  result.status = POSPrinterBindingSaveStatus::localOnlyUnauthenticated;
  if (d->restaurantId <= 0 || !d->client) co_return result;
  QList<Profile> printable;
  for (const Profile& profile : copy.profiles)
    if (profile.canPrint()) printable.append(profile);
  if (printable.isEmpty()) co_return result;
  // Without the right to change the restaurant's printers nothing is sent at all.
  if (!d->canUpdate) {
    result.status = POSPrinterBindingSaveStatus::localOnlyPermissionDenied;
    co_return result;
  }

  // Read right before the payloads are built, so that a numeric profile id is sent only if the
  // service still lists that printer. A failed read does not stop the save.
  const QSet<qint64> listed = co_await currentCloudPrinterIds(d);
  // The same payloads are kept twice: the array is the request body, the list is what the answer
  // is checked against.
  QList<ordered_json> items;
  ordered_json sent = ordered_json::array();
  for (const Profile& profile : printable) {
    items.append(posPrinterBindingPayload(profile, listed));
    sent.push_back(items.back());
  }
  try {
    const ordered_json answer = co_await d->client->savePrinterBindings(d->restaurantId, sent);
    // An answer that came back without an exception is not enough. If one sent binding is missing
    // from it, the throw leads to the catch below and nothing from the answer is merged.
    if (!posCloudContainsEveryBinding(answer, items))
      throw PosStateError(
          QStringLiteral("The server response did not contain every saved printer binding."));
    // The merge yields a separate object and leaves the copy as it was, which the failure path
    // still needs to return.
    NetworkESCPOSPrinterSettings merged = copy.mergeCloudPrinterConfiguration(answer);
    // This second local write is inside the try block, so its failure also ends as
    // localOnlyRemoteFailed with the error's text instead of reaching the caller.
    co_await merged.save(prefs, noCheck);
    merged.profiles = NetworkESCPOSPrinterSettings::normalizeProfiles(merged.profiles);
    result.settings = std::move(merged);
    result.status = POSPrinterBindingSaveStatus::synced;
    co_return result;
  } catch (...) {
    // The text is taken inside the handler because current_exception refers to the failure only
    // while it is being handled.
    result.message = posPrinterFailureText(std::current_exception());
  }
  result.settings = copy;
  result.status = POSPrinterBindingSaveStatus::localOnlyRemoteFailed;
  co_return result;
}

// Unlike the id lookup above, a failed request is passed on to the caller, so an empty list means
// signed out or nothing usable to report, not an error.
QCoro::Task<QList<POSPrinterBindingIssue>> runLoadIssues(ServiceData d) {
  QList<POSPrinterBindingIssue> issues;
  if (d->restaurantId <= 0 || !d->client) co_return issues;
  const ordered_json answer = co_await d->client->getPrinters(d->restaurantId);
  const auto listed = answer.is_object() ? answer.find("binding_issues") : answer.end();
  if (!answer.is_object() || listed == answer.end() || !listed->is_array()) co_return issues;
  for (const ordered_json& item : *listed) {
    if (!item.is_object()) continue;
    POSPrinterBindingIssue issue = POSPrinterBindingIssue::fromMap(item);
    // Both ids are needed later as arguments of the take-over request. An issue for printer 5 with
    // owner terminal 0 is therefore dropped.
    if (issue.printerId >= 1 && issue.ownerTerminalId >= 1) issues.append(issue);
  }
  co_return issues;
}

// Sign-in, permission and scope are checked in that order before the request. Nothing is written
// locally until the answer has arrived, so a refused or failed request leaves the stored settings
// as they were.
QCoro::Task<NetworkESCPOSPrinterSettings> runTakeOver(ServiceData d, POSPrinterBindingIssue issue) {
  if (d->restaurantId <= 0 || !d->client)
    throw PosStateError(QStringLiteral("Printer takeover is unavailable while signed out."));
  if (!d->canUpdate) throw PosStateError(permissionRefusal(d->langCode));
  const std::shared_ptr<POSPreferencesStore> prefs = d->preferences;
  const POSPrinterCurrencyTest noCheck;
  // The merge starts from what is stored, not from values a caller may still be editing.
  NetworkESCPOSPrinterSettings stored = co_await NetworkESCPOSPrinterSettings::load(prefs);
  // Must stay ahead of the request: once the service has moved the printer, a scope error would
  // come too late to prevent it.
  requireRestaurantScope(d, stored);
  const ordered_json answer = co_await d->client->takeOverPrinterBinding(
      d->restaurantId, issue.printerId, issue.ownerTerminalId);
  NetworkESCPOSPrinterSettings merged = stored.mergeCloudPrinterConfiguration(answer);
  co_await merged.save(prefs, noCheck);
  merged.profiles = NetworkESCPOSPrinterSettings::normalizeProfiles(merged.profiles);
  co_return merged;
}

}  // namespace

POSPrinterBindingIssue POSPrinterBindingIssue::fromMap(const ordered_json& map) {
  POSPrinterBindingIssue issue;
  if (!map.is_object()) return issue;
  issue.printerId = bindingInteger(map, "printer_id");
  issue.printerName = bindingText(map, "printer_name");
  issue.connectionType = bindingText(map, "connection_type");
  issue.host = bindingText(map, "host");
  issue.port = bindingInteger(map, "port");
  issue.bluetoothDeviceId = bindingText(map, "bluetooth_device_id");
  issue.usbDeviceId = bindingText(map, "usb_device_id");
  issue.ownerTerminalId = bindingInteger(map, "owner_terminal_id");
  issue.ownerTerminalName = bindingText(map, "owner_terminal_name");
  const auto online = map.find("owner_terminal_online");
  // Only a JSON true counts as online; a missing key, the number 1 or the string "true" reads as
  // offline. The flag picks the wording of the take-over confirmation.
  issue.ownerTerminalOnline = online != map.end() && online->is_boolean() && online->get<bool>();
  issue.pendingPrintJobCount = bindingInteger(map, "pending_print_job_count");
  return issue;
}

ordered_json posPrinterBindingPayload(const Profile& profile,
                                      const QSet<qint64>& listedPrinterIds) {
  ordered_json item = ordered_json::object();
  const QString id = posTrim(profile.id);
  bool numeric = false;
  // The flag stays false unless the whole id is a number, so "12a" gives no printer id. With 42 in
  // the listed set, the id "42" is sent as 42; with an empty set the same profile goes out without
  // the key.
  const qint64 printerId = id.toLongLong(&numeric);
  if (!isLocalProfileId(id) && numeric && listedPrinterIds.contains(printerId))
    item["printer_id"] = printerId;
  item["name"] = toUtf8String(posTrim(profile.name));
  item["purpose"] = toUtf8String(posPrinterPurposeValue(profile.purpose));
  item["default_for_unmatched"] = profile.defaultForUnmatched;
  item["connection_type"] = toUtf8String(posPrinterConnectionTypeValue(profile.connectionType));
  item["paper_width_mm"] = posPrinterPaperWidthMm(profile.paperWidth);
  // Only the endpoint of the chosen connection type is sent, so a host left in a USB profile stays
  // out of the payload. These are also the keys posSamePrinterBinding compares, and the two must
  // change together.
  switch (profile.connectionType) {
    case POSPrinterConnectionType::network:
      item["host"] = toUtf8String(posTrim(profile.host));
      item["port"] = profile.port;
      break;
    case POSPrinterConnectionType::bluetooth:
      item["bluetooth_device_id"] = toUtf8String(posTrim(profile.bluetoothAddress));
      break;
    case POSPrinterConnectionType::usb:
      item["usb_device_id"] = toUtf8String(posTrim(profile.usbDeviceId));
      break;
  }
  return item;
}

// Names, purposes and ids play no part. Hosts "Printer-A " and "printer-a" with port 9100 on both
// sides match; ports 9100 and 9101 do not.
bool posSamePrinterBinding(const ordered_json& a, const ordered_json& b) {
  const QString type = comparable(b, "connection_type");
  if (comparable(a, "connection_type") != type) return false;
  if (type == QLatin1String("network"))
    return comparable(a, "host") == comparable(b, "host") &&
           bindingInteger(a, "port") == bindingInteger(b, "port");
  if (type == QLatin1String("bluetooth"))
    return comparable(a, "bluetooth_device_id") == comparable(b, "bluetooth_device_id");
  if (type == QLatin1String("usb"))
    return comparable(a, "usb_device_id") == comparable(b, "usb_device_id");
  // A type other than these three matches nothing, not even an identical item, so a new connection
  // type needs its own branch here before a save can count as synced.
  return false;
}

// Extra printers in the answer are ignored, and an empty list of sent items passes as long as
// "items" is an array. Two sent bindings with the same endpoint may both be met by one listed
// printer.
bool posCloudContainsEveryBinding(const ordered_json& answer, const QList<ordered_json>& items) {
  const auto listed = answer.is_object() ? answer.find("items") : answer.end();
  if (!answer.is_object() || listed == answer.end() || !listed->is_array()) return false;
  for (const ordered_json& sent : items) {
    const bool found = std::any_of(
        listed->begin(), listed->end(),
        [&sent](const ordered_json& item) { return posSamePrinterBinding(item, sent); });
    if (!found) return false;
  }
  return true;
}

QList<Profile> posPrinterProfilesForSave(const QList<Profile>& formProfiles) {
  QList<Profile> kept;
  for (const Profile& profile : formProfiles)
    if (profile.hasEndpoint() || profile.enabled) kept.append(profile);
  if (kept.isEmpty()) kept = formProfiles;
  const auto printableNonKitchen = [](const Profile& p) {
    return p.canPrint() && p.purpose != POSPrinterPurpose::kitchen;
  };
  // If a kept profile already qualifies as the default, the flags are returned untouched. A
  // default on a kitchen or non-printing profile does not count here.
  for (const Profile& profile : kept)
    if (printableNonKitchen(profile) && profile.defaultForUnmatched) return kept;
  auto chosen = std::find_if(kept.begin(), kept.end(), printableNonKitchen);
  // A kitchen printer becomes the default only if no other printable profile exists; with nothing
  // printable at all the flags stay as they are.
  if (chosen == kept.end())
    chosen = std::find_if(kept.begin(), kept.end(), [](const Profile& p) { return p.canPrint(); });
  if (chosen == kept.end()) return kept;
  const qsizetype index = chosen - kept.begin();
  // Sets the chosen flag and clears the rest in one pass. For a kitchen profile holding the
  // default followed by two printable receipt profiles, the index is 1 and the flags become false,
  // true, false.
  for (qsizetype i = 0; i < kept.size(); ++i) kept[i].defaultForUnmatched = i == index;
  return kept;
}

POSPrinterBindingService::POSPrinterBindingService(qint64 restaurantId,
                                                   bool canUpdatePrinterSettings,
                                                   std::shared_ptr<const PosApiClient> client,
                                                   std::shared_ptr<POSPreferencesStore> preferences,
                                                   QString langCode) {
  auto d = std::make_shared<Data>();
  d->restaurantId = restaurantId;
  d->canUpdate = canUpdatePrinterSettings;
  d->client = std::move(client);
  d->preferences = std::move(preferences);
  d->langCode = std::move(langCode);
  d_ = std::move(d);
}

// The restaurant, permission and client are taken once, at the call. A later sign-in or permission
// change is not seen by this service, so a new one has to be made.
POSPrinterBindingService POSPrinterBindingService::forSession(
    PosSessionController& session, std::shared_ptr<POSPreferencesStore> preferences,
    QString langCode) {
  const PosSessionState& state = session.state();
  return POSPrinterBindingService(
      state.restaurantId,
      state.permissions.contains(QLatin1String(kPosPrinterSettingsUpdatePermission)),
      session.apiClient(), std::move(preferences), std::move(langCode));
}

qint64 POSPrinterBindingService::restaurantId() const { return d_->restaurantId; }
bool POSPrinterBindingService::canUpdatePrinterSettings() const { return d_->canUpdate; }
// The same condition the coroutines test before they send anything.
bool POSPrinterBindingService::signedIn() const { return d_->restaurantId > 0 && d_->client; }

QCoro::Task<QList<POSPrinterBindingIssue>> POSPrinterBindingService::loadIssues() const {
  return runLoadIssues(d_);
}

QCoro::Task<POSPrinterBindingSaveResult> POSPrinterBindingService::save(
    NetworkESCPOSPrinterSettings settings) const {
  return runSave(d_, std::move(settings));
}

QCoro::Task<NetworkESCPOSPrinterSettings> POSPrinterBindingService::takeOver(
    POSPrinterBindingIssue issue) const {
  return runTakeOver(d_, std::move(issue));
}

}  // namespace pos
