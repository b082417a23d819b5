// Merging the service's printer configuration into the terminal's profiles, and the run that
// stores the merge and the fiscal receipt routes under one configuration guard.
#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_cloud_printer_profiles.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;

namespace {

bool containsAny(const QString& text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) return true;
  }
  return false;
}

// Looks for the word anywhere in the text, so "main bar 2" counts. The caller has to lower-case
// the text first.
bool namesBar(const QString& lowered) { return containsAny(lowered, {u"bar", u"barra", u"吧台"}); }

// Enabled routes (anything but a literal false) by their printer id, in answer order.
QHash<QString, QList<const ordered_json*>> routesByPrinter(const ordered_json& answer) {
  // The lists hold pointers into `answer`, which must outlive the result and stay unmodified.
  QHash<QString, QList<const ordered_json*>> out;
  const auto routes = answer.find("routes");
  if (routes == answer.end() || !routes->is_array()) return out;
  for (const ordered_json& route : *routes) {
    if (!route.is_object()) continue;
    const auto enabled = route.find("enabled");
    if (enabled != route.end() && enabled->is_boolean() && !enabled->get<bool>()) continue;
    const QString printerId = posPrinterText(route, "printer_id");
    if (!printerId.isEmpty()) out[printerId].append(&route);
  }
  return out;
}

POSPrinterPurpose cloudPrinterPurpose(const ordered_json& printer,
                                      const QList<const ordered_json*>& routes) {
  // The first production route settles the purpose, before any ticket type is looked at: a printer
  // with a receipt route and a kitchen station route becomes a kitchen printer.
  for (const ordered_json* route : routes) {
    if (posPrinterText(*route, "route_type") != QLatin1String("production_station")) continue;
    // Any of the three texts may name the bar: key "st1" with name "Barra" gives `bar`, while
    // "grill" alone gives `kitchen`. The spaces keep a match from forming across two fields.
    const QString station = (posPrinterText(*route, "production_station_type") + u' ' +
                             posPrinterText(*route, "production_station_key") + u' ' +
                             posPrinterText(*route, "production_station_name"))
                                .toLower();
    return namesBar(station) ? POSPrinterPurpose::bar : POSPrinterPurpose::kitchen;
  }
  for (const ordered_json* route : routes) {
    if (containsAny(posPrinterText(*route, "ticket_type").toLower(),
                    {u"receipt", u"refund", u"cashier"}))
      return POSPrinterPurpose::frontReceipt;
  }
  // Without a deciding route, the printer's own name and purpose are wrapped as a payload, so that
  // purposeFromPayload applies the same recognition as for print tasks.
  ordered_json named = ordered_json::object();
  if (const auto name = printer.find("name"); name != printer.end()) named["printer_name"] = *name;
  if (const auto purpose = printer.find("purpose"); purpose != printer.end())
    named["printer_purpose"] = *purpose;
  return purposeFromPayload(named).value_or(POSPrinterPurpose::frontReceipt);
}

// Tells a placeholder of defaultProfiles that was never given an address. The merge lets these go,
// but one with an endpoint is kept like any other local printer.
bool isEmptyDefaultProfile(const Profile& profile) {
  static const QSet<QString> ids{QStringLiteral("kitchen"), QStringLiteral("bar"),
                                 QStringLiteral("front")};
  return ids.contains(profile.id) && !profile.hasEndpoint();
}

// The service names the printer; the terminal keeps how it reaches it.
QList<Profile> mergeWithLocalBindings(const QList<Profile>& cloud, const QList<Profile>& local) {
  QList<Profile> out;
  for (const Profile& remote : cloud) {
    const QString id = posTrim(remote.id);
    const QString endpoint = remote.endpointKey();
    const Profile* match = nullptr;
    for (const Profile& candidate : local) {
      // The first local profile that matches either way wins. One sharing the endpoint is taken
      // even if a later one has the same id.
      if (posTrim(candidate.id) == id ||
          (!endpoint.isEmpty() && candidate.endpointKey() == endpoint)) {
        match = &candidate;
        break;
      }
    }
    Profile merged = remote;
    if (!match) {
      // normalizeProfiles has already marked one cloud printer as default. The mark is removed
      // from a printer new to this terminal so that it cannot displace the default chosen here.
      merged.defaultForUnmatched = false;
    } else if (!match->hasEndpoint()) {
      // The local entry has no address, so the service's address is used, while the purpose and
      // default mark set on the terminal are kept.
      merged.purpose = match->purpose;
      merged.defaultForUnmatched = match->defaultForUnmatched;
    } else {
      // A working local binding stays whole, including its enabled flag and paper width: a printer
      // disabled on the terminal is not switched on again by the service.
      merged = *match;
      merged.id = remote.id;
      merged.name = remote.name;
    }
    out.append(std::move(merged));
  }
  return out;
}

// Keeps a marked printer that can print. Otherwise the first printable one that is not for the
// kitchen takes the mark: with kitchen, bar and front all printable, the bar. If there is none,
// index 0 takes it, even a kitchen printer.
void markCloudDefaultPrinter(QList<Profile>& profiles) {
  if (profiles.isEmpty()) return;
  if (std::any_of(profiles.begin(), profiles.end(),
                  [](const Profile& p) { return p.defaultForUnmatched && p.canPrint(); }))
    return;
  qsizetype chosen = 0;
  for (qsizetype i = 0; i < profiles.size(); ++i) {
    if (profiles[i].canPrint() && profiles[i].purpose != POSPrinterPurpose::kitchen) {
      chosen = i;
      break;
    }
  }
  for (qsizetype i = 0; i < profiles.size(); ++i) profiles[i].defaultForUnmatched = i == chosen;
}

}  // namespace

QList<Profile> posCloudProfilesFromPrinterList(const ordered_json& answer) {
  if (!answer.is_object()) return {};
  const auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return {};
  const auto routes = routesByPrinter(answer);
  QList<Profile> out;
  for (const ordered_json& printer : *items) {
    if (!printer.is_object()) continue;
    if (posPrinterText(printer, "status", QStringLiteral("active")) != QLatin1String("active"))
      continue;
    Profile profile;
    profile.id = posPrinterText(printer, "id");
    profile.connectionType = posPrinterConnectionTypeFromValue(
        posPrinterText(printer, "connection_type", QStringLiteral("network")));
    profile.host = posPrinterText(printer, "host");
    profile.bluetoothAddress = posPrinterText(printer, "bluetooth_device_id");
    profile.usbDeviceId = posPrinterText(printer, "usb_device_id");
    profile.port = posPrinterInt(printer, "port", 9100);
    // A port outside 1..65535 is no endpoint: it would reach another port if cut to 16 bits.
    const bool reachable =
        profile.hasEndpoint() && (profile.connectionType != POSPrinterConnectionType::network ||
                                  posPrinterPortIsValid(profile.port));
    // Skipped before the purpose is worked out, because both the routes and the local bindings are
    // looked up by id.
    if (profile.id.isEmpty() || !reachable) continue;
    profile.name = posPrinterText(printer, "name", QStringLiteral("Printer"));
    profile.bluetoothDeviceName = profile.usbDeviceName = posPrinterText(printer, "name");
    profile.paperWidth = posPrinterPaperWidthOf(printer);
    profile.purpose = cloudPrinterPurpose(printer, routes.value(profile.id));
    profile.enabled = true;
    profile.defaultForUnmatched = false;
    out.append(std::move(profile));
  }
  return NetworkESCPOSPrinterSettings::normalizeProfiles(out);
}

NetworkESCPOSPrinterSettings NetworkESCPOSPrinterSettings::mergeCloudPrinterConfiguration(
    const ordered_json& answer) const {
  // The check applies only to settings bound to a non-empty scope. An answer without a restaurant
  // id reads as 0 and is refused for any other restaurant.
  if (scope && !scope->isEmpty() &&
      posPrinterInt(answer, "restaurant_id", 0) != scope->restaurantId)
    throw POSPrinterSettingsPersistenceException(
        QStringLiteral("Printer response belongs to a different restaurant."));
  QList<Profile> merged = mergeWithLocalBindings(posCloudProfilesFromPrinterList(answer), profiles);
  // An answer whose printers were all filtered out must not wipe the terminal's list.
  if (merged.isEmpty()) return *this;
  QSet<QString> ids;
  QSet<QString> endpoints;
  // Collected from the merged profiles, not the cloud ones, since a local binding may have
  // replaced the address. If cloud printer "7" matched local "front" by endpoint, the merged entry
  // has id "7", and "front" is recognised below only by its endpoint.
  for (const Profile& p : merged) {
    if (const QString id = posTrim(p.id); !id.isEmpty()) ids.insert(id);
    if (const QString endpoint = p.endpointKey(); !endpoint.isEmpty()) endpoints.insert(endpoint);
  }
  // Has to run before the remaining local printers are appended: normalizeProfiles keeps the first
  // mark, so a default among the merged printers takes precedence over a mark on a leftover.
  markCloudDefaultPrinter(merged);
  // A local printer that neither the service nor a merge claimed stays.
  for (const Profile& p : profiles) {
    const QString endpoint = p.endpointKey();
    if (ids.contains(posTrim(p.id)) || isEmptyDefaultProfile(p)) continue;
    if (!endpoint.isEmpty() && endpoints.contains(endpoint)) continue;
    merged.append(p);
  }
  NetworkESCPOSPrinterSettings out = *this;
  out.profiles = normalizeProfiles(merged);
  return out;
}

QCoro::Task<NetworkESCPOSPrinterSettings>
NetworkESCPOSPrinterSettings::syncCloudPrinterConfiguration(
    std::shared_ptr<POSPreferencesStore> store, std::shared_ptr<const ordered_json> answer,
    std::shared_ptr<POSPrinterConfigurationGuard> guard) {
  co_await guard->check();
  const NetworkESCPOSPrinterSettings loaded = co_await load(store);
  // load fills in the scope on every path, so once this comparison passes `*loaded.scope` can be
  // dereferenced below.
  if (loaded.scope != guard->scope())
    throw PosStateError(QStringLiteral("Printer request pairing changed"));
  const NetworkESCPOSPrinterSettings merged = loaded.mergeCloudPrinterConfiguration(*answer);
  // The lambda holds its own reference to the guard, which keeps it alive for as long as the test
  // is in use.
  POSPrinterCurrencyTest check = [guard] { return guard->check(); };
  co_await merged.save(store, check);
  co_await guard->check();
  // C++ does not allow co_await inside a catch handler, so the failure is carried out in a flag
  // and dealt with after the block.
  bool routesStored = true;
  try {
    co_await POSFiscalReceiptRoutes::saveCloudResponse(store, answer, *loaded.scope, guard);
  } catch (...) {
    routesStored = false;
  }
  if (!routesStored) {
    // The printers stay saved; fiscal printing waits for a refresh that stores its routes.
    co_await guard->check();
    co_await POSFiscalReceiptRoutes::markStale(store, *loaded.scope, guard);
  }
  co_await guard->check();
  co_return merged;
}

}  // namespace pos
