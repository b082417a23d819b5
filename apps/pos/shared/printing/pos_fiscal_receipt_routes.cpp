/*
 * Turns a printer configuration answer into a cached list of customer-receipt routes and reads
 * that cache back for the current terminal scope. Saving filters and orders the routes, then
 * writes them as JSON under a key made from the scope; loading validates that JSON strictly and
 * throws rather than return part of it. Preference reads and writes suspend, so the pairing can
 * change between steps, and the scope is therefore compared again after them. Marking stale edits
 * the stored JSON without rebuilding it.
 */
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_lenient_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/printing/pos_cloud_printer_profiles.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

const QString kFiscalPairingChanged = QStringLiteral("Fiscal printer pairing changed");

[[noreturn]] void requiresRecovery() {
  throw PosStateError(QStringLiteral("Fiscal receipt routing cache requires recovery"));
}

// A missing key, null, 1 and "true" all count as false, so a cache without a "complete" flag loads
// as incomplete.
bool isLiteralTrue(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A JSON integer (not 2.0, not "2"), saturated to 64 bits.
std::optional<qint64> strictInt(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return posLenientInt(*it);
}

std::optional<QString> strictText(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return fromUtf8String(it->get<std::string>());
}

// The match is exact and the names are lower case, so the caller lower-cases the ticket type
// first.
bool isCustomerReceipt(const QString& ticketType) {
  static const QSet<QString> types{QStringLiteral("customer_receipt"), QStringLiteral("receipt"),
                                   QStringLiteral("bill_receipt"),
                                   QStringLiteral("settlement_bill_receipt")};
  return types.contains(ticketType);
}

// The caller passes the same `printers` set for every route of one cache, which is how a second
// route for a printer is detected. Copies outside 1 to 9 are refused here, whereas saving clamps
// them, so what saving writes passes this test.
POSFiscalReceiptRoute readStoredRoute(const ordered_json& value, QSet<QString>& printers) {
  if (!value.is_object()) requiresRecovery();
  const auto routeId = strictInt(value, "route_id");
  const auto printerId = strictText(value, "printer_id");
  const auto priority = strictInt(value, "priority");
  const auto copies = strictInt(value, "copies");
  if (!routeId || *routeId <= 0 || !printerId || printerId->isEmpty() ||
      printers.contains(*printerId) || !priority || !copies || *copies < 1 || *copies > 9)
    requiresRecovery();
  printers.insert(*printerId);
  return {*routeId, *printerId, *priority, *copies};
}

POSFiscalReceiptRoutes readCache(const QString& text, const POSPrinterSettingsScope& scope) {
  const auto parsed = posParseJson(text.toUtf8());
  if (!parsed)
    throw PosFormatError(QStringLiteral("Stored fiscal receipt routes are not valid JSON"));
  const ordered_json& cache = *parsed;
  // An empty optional compares unequal to a value, so a missing or wrongly typed version or scope
  // key fails just as a different one does. The contains test must precede the indexing, because
  // operator[] on a const JSON object requires the key to exist.
  if (!cache.is_object() || strictInt(cache, "version") != 1 ||
      strictText(cache, "scope_key") != scope.key() || !cache.contains("routes") ||
      !cache["routes"].is_array())
    requiresRecovery();
  // The generation must be present but may be empty: saving writes an empty one when the guard
  // holds no confirmed identity.
  const auto generation = strictText(cache, "generation");
  if (!generation) requiresRecovery();
  POSFiscalReceiptRoutes routes;
  routes.scope = scope;
  routes.generation = *generation;
  QSet<QString> printers;
  for (const ordered_json& route : cache["routes"])
    routes.routes.append(readStoredRoute(route, printers));
  routes.complete = isLiteralTrue(cache, "complete");
  routes.stale = isLiteralTrue(cache, "stale");
  return routes;
}

// The enabled customer-receipt routes of the answer, best first, one per printer.
QList<POSFiscalReceiptRoute> receiptRoutesOf(const ordered_json& answer) {
  // Ids of the printers that the shared profile reading accepts; a receipt route may point only to
  // one of these.
  QSet<QString> known;
  for (const auto& profile : posCloudProfilesFromPrinterList(answer)) known.insert(profile.id);
  QList<POSFiscalReceiptRoute> routes;
  for (const ordered_json& route : answer["routes"]) {
    if (!route.is_object())
      throw PosStateError(QStringLiteral("Incomplete printer route response"));
    // Disabled routes and routes for other tickets are skipped before their remaining fields are
    // read, so a gap in one of them does not reject the answer.
    if (!isLiteralTrue(route, "enabled") ||
        strictText(route, "route_type") != QLatin1String("ticket_type") ||
        !isCustomerReceipt(posPrinterText(route, "ticket_type").toLower()))
      continue;
    const qint64 routeId = posPrinterInt(route, "id", 0);
    const QString printerId = posPrinterText(route, "printer_id");
    const auto priority = strictInt(route, "priority");
    const auto copies = strictInt(route, "copies");
    // One unusable receipt route rejects the whole answer instead of being dropped, so a cache
    // marked complete never lacks a route the service had enabled for receipts without this error.
    if (routeId <= 0 || !known.contains(printerId) || !priority || !copies)
      throw PosStateError(QStringLiteral("Incomplete fiscal receipt route response"));
    // Copies are brought into the range the cache reader demands: 0 is stored as 1 and 12 as 9.
    routes.append({routeId, printerId, *priority, std::clamp<qint64>(*copies, 1, 9)});
  }
  // Equal priorities are settled by the lower route id. Routes 7, 9 and 3 with priorities 5, 1 and
  // 1 come out as 3, 9, 7.
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.routeId < b.routeId;
  });
  QSet<QString> printers;
  QList<POSFiscalReceiptRoute> out;
  for (const auto& route : routes) {
    // After the sort, the first route seen for a printer is its best one. If routes 3 and 7 name
    // the same printer, 3 stays and 7 is dropped; the cache reader would refuse both together.
    if (printers.contains(route.printerId)) continue;
    printers.insert(route.printerId);
    out.append(route);
  }
  return out;
}

// The restaurant id must be above 0 because the id read from the answer falls back to 0, and an
// answer without one would otherwise match a scope whose id is 0. The array tests are what allow
// the later steps to index "routes" directly.
bool isCompleteAnswerFor(const ordered_json& answer, const POSPrinterSettingsScope& scope) {
  if (scope.isEmpty() || scope.restaurantId <= 0 || !answer.is_object()) return false;
  if (posPrinterInt(answer, "restaurant_id", 0) != scope.restaurantId) return false;
  const auto items = answer.find("items");
  const auto routes = answer.find("routes");
  return items != answer.end() && items->is_array() && routes != answer.end() && routes->is_array();
}

}  // namespace

// readStoredRoute looks up these same key names, so both must change together.
ordered_json POSFiscalReceiptRoute::toJson() const {
  ordered_json out = ordered_json::object();
  out["route_id"] = static_cast<std::int64_t>(routeId);
  out["printer_id"] = toUtf8String(printerId);
  out["priority"] = static_cast<std::int64_t>(priority);
  out["copies"] = static_cast<std::int64_t>(copies);
  return out;
}

QString POSFiscalReceiptRoutes::storageKey(const POSPrinterSettingsScope& scope) {
  return scope.key() + QStringLiteral(".fiscal_routes.v1");
}

QCoro::Task<POSFiscalReceiptRoutes> POSFiscalReceiptRoutes::load(
    std::shared_ptr<POSPreferencesStore> store) {
  const POSPrinterSettingsScope scope = co_await POSPrinterSettingsScope::current(store);
  const std::optional<QString> stored = co_await store->getString(storageKey(scope));
  // If the pairing changed while the read was suspended, the stored text belongs to the earlier
  // scope and must not be returned as current.
  if (co_await POSPrinterSettingsScope::current(store) != scope)
    throw PosStateError(kFiscalPairingChanged);
  if (!stored) {
    POSFiscalReceiptRoutes empty;
    empty.scope = scope;
    co_return empty;
  }
  co_return readCache(*stored, scope);
}

QCoro::Task<> POSFiscalReceiptRoutes::saveCloudResponse(
    std::shared_ptr<POSPreferencesStore> store, std::shared_ptr<const ordered_json> answer,
    POSPrinterSettingsScope scope, std::shared_ptr<POSPrinterConfigurationGuard> guard) {
  co_await guard->check();
  // The generation stored below comes from the guard, so a guard captured for another scope must
  // not label these routes.
  if (guard->scope() != scope)
    throw PosStateError(QStringLiteral("Printer request pairing changed"));
  bool complete = isCompleteAnswerFor(*answer, scope);
  if (complete) complete = co_await POSPrinterSettingsScope::current(store) == scope;
  if (!complete)
    throw PosStateError(QStringLiteral("Complete current printer route response required"));

  ordered_json routes = ordered_json::array();
  // The routes are extracted before anything is written, so an answer rejected here leaves the
  // earlier cache untouched.
  for (const auto& route : receiptRoutesOf(*answer)) routes.push_back(route.toJson());
  ordered_json cache = ordered_json::object();
  cache["version"] = 1;
  cache["scope_key"] = toUtf8String(scope.key());
  cache["generation"] = toUtf8String(guard->generation());
  cache["complete"] = true;
  cache["stale"] = false;
  cache["routes"] = std::move(routes);
  const QString text = fromUtf8String(posCompactJson(cache));

  if (co_await POSPrinterSettingsScope::current(store) != scope)
    throw PosStateError(kFiscalPairingChanged);
  co_await guard->check();
  const QString key = storageKey(scope);
  if (!co_await posPrinterWriteText(store, key, text))
    throw PosStateError(QStringLiteral("Fiscal route cache was not saved"));
  // A failure from here on throws after the write, which is not rolled back; callers must not take
  // an exception to mean that the earlier cache is still stored.
  const bool confirmed = co_await posPrinterReadsBack(store, key, text) &&
                         co_await POSPrinterSettingsScope::current(store) == scope;
  if (!confirmed) throw PosStateError(QStringLiteral("Fiscal route cache could not be confirmed"));
  co_await guard->check();
}

// A missing cache, or one of another scope or generation, ends this quietly, while a failed guard
// check or a refused write throws.
QCoro::Task<> POSFiscalReceiptRoutes::markStale(
    std::shared_ptr<POSPreferencesStore> store, POSPrinterSettingsScope scope,
    std::shared_ptr<POSPrinterConfigurationGuard> guard) {
  co_await guard->check();
  if (co_await POSPrinterSettingsScope::current(store) != scope) co_return;
  const QString key = storageKey(scope);
  const std::optional<QString> stored = co_await store->getString(key);
  if (!stored) co_return;
  // Text that does not parse is left as stored, so load still reports it.
  auto cache = posParseJson(stored->toUtf8());
  // Only a cache of this scope and generation is marked; others stay as they are.
  if (!cache || !cache->is_object() || strictText(*cache, "scope_key") != scope.key() ||
      guard->scope() != scope || strictText(*cache, "generation") != guard->generation())
    co_return;
  (*cache)["stale"] = true;  // in place: the other keys keep their order
  const QString text = fromUtf8String(posCompactJson(*cache));
  if (co_await POSPrinterSettingsScope::current(store) != scope) co_return;
  co_await guard->check();
  if (!co_await posPrinterWriteText(store, key, text))
    throw PosStateError(QStringLiteral("Fiscal routing status could not be retained"));
  co_await guard->check();
}

}  // namespace pos
