// The fiscal receipt route cache of a terminal scope over a real preferences file.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::kBase;
using test::kGeneration;
using test::PrinterHome;
using Route = POSFiscalReceiptRoute;

// Nearly every test uses this scope. The mismatch cases below use {kBase, 12, 35} instead, so that
// only the terminal differs and the restaurant check still passes.
const POSPrinterSettingsScope kScope{kBase, 12, 34};

// The defaults describe a printer that a route may point to: active, with a host and a port in
// range. Entries in extra replace defaults of the same key, so a caller can break one property at
// a time.
ordered_json printer(const char* id, ordered_json extra = ordered_json::object()) {
  ordered_json p = {{"id", id}, {"status", "active"}, {"host", "10.0.0.1"}, {"port", 9100}};
  for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
  return p;
}

// The defaults pass the route filter, provided ticketType is a receipt type. As in printer(),
// extra overrides them, for example {{"copies", 0}} replaces the 1 and leaves the other fields
// alone.
ordered_json route(qint64 id, const char* printerId, const char* ticketType, qint64 priority,
                   ordered_json extra = ordered_json::object()) {
  ordered_json r = {{"id", id},
                    {"printer_id", printerId},
                    {"enabled", true},
                    {"route_type", "ticket_type"},
                    {"ticket_type", ticketType},
                    {"priority", priority},
                    {"copies", 1}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// The restaurant id has to equal that of kScope, otherwise saving refuses the answer. Routes may
// name only printers listed in items, which are "5" and "6" unless the caller passes others.
ordered_json answer(const std::vector<ordered_json>& routes,
                    const std::vector<ordered_json>& items = {printer("5"), printer("6")}) {
  ordered_json out = ordered_json::object();
  out["restaurant_id"] = 12;
  out["items"] = ordered_json(items);
  out["routes"] = ordered_json(routes);
  return out;
}

// Pairs the terminal and confirms the installation before a test runs, because each guard is
// captured against the pairing and identity of that moment. Caches saved without further changes
// therefore carry kGeneration.
struct RoutesHome : PrinterHome {
  RoutesHome() {
    pair(kBase, 12, 34);
    identity->unsupported = false;
    identity->identity = NativeFiscalIdentity{kGeneration, "confirmed"};
  }
  // Returns the failure text, or nothing on success, so EXPECT_FALSE(home.save(...)) means the
  // cache was stored. The guard is captured anew for each call and is for kScope even when another
  // scope is passed, which is how a test provokes a disagreement between the two.
  std::optional<QString> save(const ordered_json& a, POSPrinterSettingsScope scope = kScope) {
    return test::failureOf(POSFiscalReceiptRoutes::saveCloudResponse(
        prefs, std::make_shared<ordered_json>(a), scope, guard(kScope)));
  }
  // Without an argument a new guard for kScope is captured, so identity changes made just before
  // the call count. The scope to mark stays kScope even if the guard passed in belongs to another
  // one.
  std::optional<QString> markStale(std::shared_ptr<POSPrinterConfigurationGuard> g = {}) {
    return test::failureOf(POSFiscalReceiptRoutes::markStale(prefs, kScope, g ? g : guard(kScope)));
  }
  QString key() const { return POSFiscalReceiptRoutes::storageKey(kScope); }
};

TEST(FiscalReceiptRoutes, NoCacheReadsEmptyAndIncomplete) {
  RoutesHome home;
  const POSFiscalReceiptRoutes routes = home.routes();
  EXPECT_EQ(routes.scope, kScope);
  EXPECT_TRUE(routes.routes.isEmpty());
  EXPECT_FALSE(routes.complete);
  EXPECT_FALSE(routes.stale);
  EXPECT_EQ(routes.generation, "");
  EXPECT_EQ(home.key(), kScope.key() + ".fiscal_routes.v1");
}

TEST(FiscalReceiptRoutes, StoresTheBestCustomerReceiptRoutePerPrinter) {
  RoutesHome home;
  // Routes 3 to 6 have priority 0 and would win printer 5 if the filter let them through: wrong
  // ticket type, wrong route type, "enabled" as text, and a route type with a leading space. Among
  // the rest the lowest priority number wins, so route 2 beats route 1. Ticket types match in any
  // letter case, as "Bill_Receipt" shows.
  const ordered_json a = answer({
      route(1, "5", "customer_receipt", 2),
      route(2, "5", "Bill_Receipt", 1),  // the better route of printer 5
      route(9, "6", "receipt", 1, {{"copies", 12}}),
      route(8, "6", "settlement_bill_receipt", 1, {{"copies", 0}}),  // same priority, lower id
      route(3, "5", "kitchen_ticket", 0),
      route(4, "5", "customer_receipt", 0, {{"route_type", "production_station"}}),
      route(5, "5", "customer_receipt", 0, {{"enabled", "true"}}),
      route(6, "5", "customer_receipt", 0, {{"route_type", " ticket_type"}}),
  });
  EXPECT_FALSE(home.save(a));
  const POSFiscalReceiptRoutes routes = home.routes();
  // The fields are route id, printer id, priority and copies. Route 8 asked for 0 copies and is
  // stored with 1. It also beats route 9 although it comes later in the answer, so the tie is
  // settled by id and not by position.
  EXPECT_EQ(routes.routes, (QList<Route>{{2, "5", 1, 1}, {8, "6", 1, 1}}));
  EXPECT_TRUE(routes.complete);
  EXPECT_FALSE(routes.stale);
  EXPECT_EQ(routes.generation, kGeneration);
  // The raw text is compared, so a renamed or reordered key fails here even if loading would still
  // accept it.
  EXPECT_EQ(
      home.text(home.key()),
      QString(R"({"version":1,"scope_key":")") + kScope.key() + R"(","generation":")" +
          kGeneration +
          R"(","complete":true,"stale":false,"routes":[{"route_id":2,"printer_id":"5",)"
          R"("priority":1,"copies":1},{"route_id":8,"printer_id":"6","priority":1,"copies":1}]})");
  // Copies above 9 are stored as 9.
  EXPECT_FALSE(home.save(answer({route(9, "6", "receipt", 1, {{"copies", 12}})})));
  // The clamp to 1 through 9 belongs to saving. Loading does not repair numbers: a stored 12 or 0
  // makes it refuse the whole cache, as the strict reading test shows.
  EXPECT_EQ(home.routes().routes[0].copies, 9);
}

TEST(FiscalReceiptRoutes, WithoutAConfirmedInstallationTheGenerationIsEmpty) {
  // In the first round the store is unsupported, in the second it is supported but its identity is
  // only prepared. Both times saving succeeds and just leaves the generation empty.
  for (const bool unsupported : {true, false}) {
    RoutesHome home;
    home.identity->unsupported = unsupported;
    home.identity->identity->phase = "prepared";
    EXPECT_FALSE(home.save(answer({route(1, "5", "receipt", 1)})));
    EXPECT_EQ(home.routes().generation, "");
  }
}

TEST(FiscalReceiptRoutes, AnIncompleteAnswerStoresNothing) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    const char* error;
  };
  // Each case breaks one thing in an answer that would otherwise be stored. The error tells how
  // far the check got: the outer shape and restaurant, then whether each route is an object, then
  // the fields of a route and its printer. Numbers must be JSON integers, so 1.0 copies is refused
  // although its value is whole.
  const std::vector<Case> cases = {
      {"another restaurant", [](ordered_json& a) { a["restaurant_id"] = 13; },
       "Complete current printer route response required"},
      {"no items", [](ordered_json& a) { a.erase("items"); },
       "Complete current printer route response required"},
      {"routes not a list", [](ordered_json& a) { a["routes"] = ordered_json::object(); },
       "Complete current printer route response required"},
      {"a route that is not an object", [](ordered_json& a) { a["routes"].push_back(7); },
       "Incomplete printer route response"},
      {"an inactive printer", [](ordered_json& a) { a["items"][0]["status"] = "inactive"; },
       "Incomplete fiscal receipt route response"},
      {"a printer without endpoint", [](ordered_json& a) { a["items"][0]["host"] = " "; },
       "Incomplete fiscal receipt route response"},
      {"a printer on a port out of range", [](ordered_json& a) { a["items"][0]["port"] = 70000; },
       "Incomplete fiscal receipt route response"},
      {"an unknown printer", [](ordered_json& a) { a["routes"][0]["printer_id"] = "99"; },
       "Incomplete fiscal receipt route response"},
      {"no route id", [](ordered_json& a) { a["routes"][0].erase("id"); },
       "Incomplete fiscal receipt route response"},
      {"priority as text", [](ordered_json& a) { a["routes"][0]["priority"] = "1"; },
       "Incomplete fiscal receipt route response"},
      {"copies as a float", [](ordered_json& a) { a["routes"][0]["copies"] = 1.0; },
       "Incomplete fiscal receipt route response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so the missing cache text below cannot be hidden by what an
    // earlier case stored.
    RoutesHome home;
    ordered_json a = answer({route(1, "5", "receipt", 1)});
    c.change(a);
    EXPECT_EQ(home.save(a), QString::fromLatin1(c.error));
    // Checks that no text exists under the key at all: one bad route keeps the whole answer out,
    // not just itself.
    EXPECT_FALSE(home.text(home.key()));
  }
  // A route with "enabled" missing is skipped, even towards an unknown printer.
  RoutesHome home;
  ordered_json skipped = route(1, "99", "receipt", 1);
  skipped.erase("enabled");
  EXPECT_FALSE(home.save(answer({skipped})));
  EXPECT_TRUE(home.routes().routes.isEmpty());
  // The empty scope never gets a cache, and a guard of another scope stores nothing.
  PrinterHome unpaired;
  // The scope and the guard agree here, both being empty, so the refusal comes from the check of
  // the answer and not from the guard.
  EXPECT_EQ(
      test::failureOf(POSFiscalReceiptRoutes::saveCloudResponse(
          unpaired.prefs, std::make_shared<ordered_json>(answer({})), {}, unpaired.guard({}))),
      "Complete current printer route response required");
  EXPECT_EQ(home.save(answer({}), {kBase, 12, 35}), "Printer request pairing changed");
}

TEST(FiscalReceiptRoutes, RefusedOrUnconfirmedWrites) {
  RoutesHome home;
  // Saving goes through three steps that can fail separately: the write, the comparison of what
  // was stored, and a last look at the pairing. Each hook below makes one of them fail, and is
  // cleared before the next is set.
  home.prefs->refuse = [&](const QString& key) { return key == home.key(); };
  EXPECT_EQ(home.save(answer({route(1, "5", "receipt", 1)})), "Fiscal route cache was not saved");
  home.prefs->refuse = {};
  // The added space leaves the JSON valid and equal in content. Saving still fails, so the text
  // read back has to match exactly.
  home.prefs->alter = [](const QString&, const QString& v) { return v + " "; };
  EXPECT_EQ(home.save(answer({route(1, "5", "receipt", 1)})),
            "Fiscal route cache could not be confirmed");
  home.prefs->alter = {};
  // The write itself succeeds, but the terminal becomes 35 right after it. Without a check after
  // the write, saving would report success for a pairing that is gone.
  home.prefs->afterWrite = [&](const QString&) { home.pair(kBase, 12, 35); };
  EXPECT_EQ(home.save(answer({route(1, "5", "receipt", 1)})),
            "Fiscal route cache could not be confirmed");
}

TEST(FiscalReceiptRoutes, TheStoredCacheIsReadStrictly) {
  const QString key = kScope.key();
  // Supplies a correct version, scope key and generation, so that only the tail can be the reason
  // for a refusal.
  auto cache = [&](const char* tail) {
    return QString(R"({"version":1,"scope_key":")") + key + R"(","generation":"",)" + tail;
  };
  struct Case {
    const char* name;
    QString stored;
  };
  // One bad entry fails the load as a whole; routes are not dropped singly, and numbers are
  // neither converted nor clamped. Two routes for one printer are refused too, because saving
  // keeps only one per printer.
  const std::vector<Case> cases = {
      {"version 2",
       QString(R"({"version":2,"scope_key":")") + key + R"(","generation":"","routes":[]})"},
      {"another scope", QString(R"({"version":1,"scope_key":")") +
                            POSPrinterSettingsScope{kBase, 12, 35}.key() +
                            R"(","generation":"","routes":[]})"},
      {"no generation", QString(R"({"version":1,"scope_key":")") + key + R"(","routes":[]})"},
      {"generation not text",
       QString(R"({"version":1,"scope_key":")") + key + R"(","generation":7,"routes":[]})"},
      {"routes not a list", cache(R"("routes":{}})")},
      {"copies 12",
       cache(R"("routes":[{"route_id":1,"printer_id":"5","priority":1,"copies":12}]})")},
      {"copies 0", cache(R"("routes":[{"route_id":1,"printer_id":"5","priority":1,"copies":0}]})")},
      {"route id 0",
       cache(R"("routes":[{"route_id":0,"printer_id":"5","priority":1,"copies":1}]})")},
      {"route id as text",
       cache(R"("routes":[{"route_id":"1","printer_id":"5","priority":1,"copies":1}]})")},
      {"printer id as number",
       cache(R"("routes":[{"route_id":1,"printer_id":5,"priority":1,"copies":1}]})")},
      {"empty printer id",
       cache(R"("routes":[{"route_id":1,"printer_id":"","priority":1,"copies":1}]})")},
      {"a printer twice",
       cache(R"("routes":[{"route_id":1,"printer_id":"5","priority":1,"copies":1},)"
             R"({"route_id":2,"printer_id":"5","priority":2,"copies":1}]})")},
      {"priority as float",
       cache(R"("routes":[{"route_id":1,"printer_id":"5","priority":1.5,"copies":1}]})")},
      {"a route that is not an object", cache(R"("routes":[7]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutesHome home;
    home.setText(home.key(), c.stored);
    EXPECT_EQ(test::failureOf(POSFiscalReceiptRoutes::load(home.prefs)),
              "Fiscal receipt routing cache requires recovery");
  }
  RoutesHome home;
  home.setText(home.key(), "{");
  // Text that does not parse surfaces as a format error. The cases above are well-formed JSON and
  // are refused for their content.
  EXPECT_THROW(home.routes(), PosFormatError);
  // Flags are true only as literals.
  home.setText(home.key(), cache(R"("complete":"true","stale":1,"routes":[]})"));
  // Unlike the fields above, a flag of the wrong type does not fail the load: the text "true" and
  // the number 1 both read as false.
  EXPECT_FALSE(home.routes().complete);
  EXPECT_FALSE(home.routes().stale);
  // A pairing change during the read.
  home.prefs->afterRead = [&](const QString& key) {
    // Reacts only to the read of the cache itself, so the pairing is still 34 when the load picks
    // its key. Without a second comparison the load would hand the routes of terminal 34 to
    // terminal 35.
    if (key == home.key()) home.pair(kBase, 12, 35);
  };
  EXPECT_EQ(test::failureOf(POSFiscalReceiptRoutes::load(home.prefs)),
            "Fiscal printer pairing changed");
}

TEST(FiscalReceiptRoutes, MarkStaleKeepsTheCacheAsItWasButTheFlag) {
  RoutesHome home;
  // Keys of a newer writer and their order survive.
  const QString stored = QString(R"({"version":1,"extra":{"b":1,"a":2},"scope_key":")") +
                         kScope.key() + R"(","stale":false,"generation":")" + kGeneration +
                         R"(","complete":true,"routes":[]})";
  home.setText(home.key(), stored);
  EXPECT_FALSE(home.markStale());
  // The expectation is a plain text replacement, so everything but the flag must stay as it was.
  // In "extra" the key b stands before a, which a rewrite with sorted keys would turn round.
  QString expected = stored;
  expected.replace(R"("stale":false)", R"("stale":true)");
  EXPECT_EQ(home.text(home.key()), expected);
  EXPECT_TRUE(home.routes().stale);
  // The next complete answer replaces it.
  EXPECT_FALSE(home.save(answer({route(1, "5", "receipt", 1)})));
  EXPECT_FALSE(home.routes().stale);
}

TEST(FiscalReceiptRoutes, MarkStaleLeavesOtherCachesAlone) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(RoutesHome&)> setUp;
  };
  // In each case marking reports no failure and writes nothing. Broken text is left as it is,
  // although loading it would throw.
  const std::vector<Case> cases = {
      {"no cache", [](RoutesHome&) {}},
      {"another generation",
       [](RoutesHome& h) {
         // The cache is saved under kGeneration and the identity moves on afterwards. The guard
         // that markStale captures then carries the new generation, which no longer matches the
         // stored one.
         h.save(answer({}));
         h.identity->identity->generation = "2ABCDEFGHJKMNPQRSTVWXYZ012";
       }},
      {"not JSON", [](RoutesHome& h) { h.setText(h.key(), "{"); }},
      {"another scope key",
       [](RoutesHome& h) {
         // The text lies under the right storage key but names another scope inside, so the
         // content is compared as well as the key.
         h.setText(h.key(), R"({"version":1,"scope_key":"x","generation":"","stale":false})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutesHome home;
    c.setUp(home);
    const auto before = home.text(home.key());
    // Some setups write through the store themselves, so the record is cleared first. An empty
    // list afterwards shows that not even an identical text was written back.
    home.prefs->written.clear();
    EXPECT_FALSE(home.markStale());
    EXPECT_EQ(home.text(home.key()), before);
    EXPECT_TRUE(home.prefs->written.isEmpty());
  }
  // A scope no longer current is not marked either.
  RoutesHome home;
  home.save(answer({}));
  home.pair(kBase, 12, 35);
  // This guard is valid for terminal 35, while markStale is asked to mark terminal 34. The
  // disagreement ends quietly, where save reports it as an error.
  auto other = home.guard({kBase, 12, 35});
  home.prefs->written.clear();
  EXPECT_FALSE(home.markStale(other));
  // Pairs terminal 34 again, because the routes are loaded for the current scope and the check is
  // about the cache of 34.
  home.pair(kBase, 12, 34);
  EXPECT_FALSE(home.routes().stale);
  EXPECT_TRUE(home.prefs->written.isEmpty());
  // A refused mark is reported.
  home.prefs->refuse = [&](const QString& key) { return key == home.key(); };
  EXPECT_EQ(home.markStale(), "Fiscal routing status could not be retained");
}

}  // namespace
}  // namespace pos
