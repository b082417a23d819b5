// Fiscal setup over the real session controller signed in at the service double's TLS origin:
// the fiscal printer refresh's checks around the session's own refresh, and the desktop build,
// where every step fails at its first identity read and is shown as a retry.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_settings_store.h"
#include "tests/apps/pos/features/fiscal/fiscal_setup_harness.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Route 12 points at printer 902 through printer_id, and restaurant_id 1 matches the restaurant in
// the request paths counted below.
const char kSessionPrinters[] = R"({"restaurant_id":1,"items":[
  {"id":902,"status":"active","name":"Counter","connection_type":"network","host":"127.0.0.1",
   "port":9100}],
 "routes":[{"id":12,"printer_id":902,"enabled":true,"route_type":"ticket_type",
   "ticket_type":"customer_receipt","priority":1,"copies":1}]})";

// This and the next constant have the form sessionOutcome() gives a PosError: type name, colon,
// message.
const QString kRoutesBehind =
    QStringLiteral("PosStateError: Confirmed fiscal printer routes require refresh");
const QString kSetupMoved = QStringLiteral("PosStateError: Current fiscal printer setup changed");
const QString kRecoveryNeeded = QStringLiteral("FiscalIdentityRecoveryRequired");

// Turns a call's result into one comparable string. Handlers are tried in order, so the two
// specific types must stay above PosError to keep their own form; an API error with code
// UNAVAILABLE becomes "api UNAVAILABLE". An exception of a type not listed here escapes and fails
// the test.
QString sessionOutcome(const pos::test::TestFunction<void()>& call) {
  try {
    call();
    return QStringLiteral("ok");
  } catch (const FiscalIdentityRecoveryRequired&) {
    return kRecoveryNeeded;
  } catch (const PosApiException& error) {
    return QStringLiteral("api ") + error.code();
  } catch (const PosError& error) {
    return error.typeName() + QStringLiteral(": ") + error.message();
  }
}

// The printing area's store as the refresh sees it: a guard of a given native generation and
// the routes the store hands back afterwards.
class SessionPrinterSettings : public POSPrinterSettingsStore {
 public:
  struct Guard : POSPrinterConfigurationGuard {
    POSPrinterCurrencyTest current;
    POSPrinterSettingsScope s;
    QString g;
    // Whatever the caller's currency test throws passes through to whoever awaits the check.
    QCoro::Task<> check() override { co_await current(); }
    QString generation() const override { return g; }
    const POSPrinterSettingsScope& scope() const override { return s; }
  };
  QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>> captureGuard(
      POSPrinterCurrencyTest current, POSPrinterSettingsScope scope) override {
    auto guard = std::make_shared<Guard>();
    guard->current = std::move(current);
    guard->s = scope;
    // The guard keeps a copy, so changing the store's generation later does not affect a guard
    // already handed out.
    guard->g = generation;
    // Checked before the guard is returned, so a caller that is no longer current gets the
    // exception from the capture itself.
    co_await guard->check();
    co_return guard;
  }
  // Ignores the configuration it is given and only counts the call. It stamps the guard's scope on
  // the routes, so the routes loaded afterwards match the session unless routesScope says
  // otherwise.
  QCoro::Task<> syncCloudPrinterConfiguration(
      std::shared_ptr<const nlohmann::ordered_json>,
      std::shared_ptr<POSPrinterConfigurationGuard> guard) override {
    ++synced;
    routes.scope = guard->scope();
    co_return;
  }
  // Does nothing, so the stale flag stays as the test set it.
  QCoro::Task<> markReceiptRoutesStale(POSPrinterSettingsScope,
                                       std::shared_ptr<POSPrinterConfigurationGuard>) override {
    co_return;
  }
  QCoro::Task<POSFiscalReceiptRoutes> loadReceiptRoutes() override {
    // Works on a copy, so the scope override changes what the caller sees and leaves the stored
    // routes alone.
    POSFiscalReceiptRoutes loaded = routes;
    if (routesScope) loaded.scope = *routesScope;
    co_return loaded;
  }

  // Goes into each guard captured from now on. Left empty, it plays a terminal without a native
  // identity.
  QString generation;
  POSFiscalReceiptRoutes routes;
  // When set, replaces the scope that the sync stamped, which is how a test produces routes
  // belonging to another pairing.
  std::optional<POSPrinterSettingsScope> routesScope;
  int synced = 0;
};

// Builds a registration whose installation number is fixed, while origin, status and generation
// can each be varied to make one mismatch at a time.
RegisteredFiscalScope sessionRegistration(const QString& origin, const char* status = "active",
                                          const QString& generation = kRootGeneration) {
  return registered(registrationDocument(
      worldScope(generation, kRootInstallationNo, "B12345678", origin), status));
}

// The refresh has two checkpoints. The guard's generation is compared with the registration's
// before the printer request, so a mismatch asks for recovery with nothing synced. The loaded
// routes are judged after the sync, so those failures leave a count of 1.
TEST(FiscalPrinterRefresh, HoldsOnlyForTheConfirmedInstallationAndItsRoutes) {
  struct Case {
    const char* name;
    QString guardGeneration;
    pos::test::TestFunction<void(POSFiscalReceiptRoutes&)> routes;
    bool otherScope;
    QString outcome;
    // Expected number of syncs, and also of printer requests at the service.
    int synced;
  };
  const auto complete = [](QString generation) {
    // Captures the generation by value because the returned function runs long after complete()
    // has returned.
    return [generation](POSFiscalReceiptRoutes& r) {
      r.generation = generation;
      r.complete = true;
    };
  };
  // Each row after the first departs from "in step" in one respect. For example, "routes stale"
  // has the right generation and complete set, so the stale flag alone causes the refusal.
  const Case cases[] = {
      {"in step", kRootGeneration, complete(kRootGeneration), false, "ok", 1},
      {"no native identity", "", complete(kRootGeneration), false, kRecoveryNeeded, 0},
      {"another native identity", ulidEnding("B2"), complete(kRootGeneration), false,
       kRecoveryNeeded, 0},
      {"routes of another generation", kRootGeneration, complete(ulidEnding("B2")), false,
       kRoutesBehind, 1},
      {"routes incomplete", kRootGeneration,
       [](POSFiscalReceiptRoutes& r) { r.generation = kRootGeneration; }, false, kRoutesBehind, 1},
      {"routes stale", kRootGeneration,
       [](POSFiscalReceiptRoutes& r) {
         r.generation = kRootGeneration;
         r.complete = true;
         r.stale = true;
       },
       false, kRoutesBehind, 1},
      {"routes of another scope", kRootGeneration, complete(kRootGeneration), true, kRoutesBehind,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps a share of the store that the factory hands to the terminal, so it can read
    // synced afterwards. A new store and terminal for each case keep the counts from adding up.
    auto printers = std::make_shared<SessionPrinterSettings>();
    printers->generation = c.guardGeneration;
    c.routes(printers->routes);
    if (c.otherScope) printers->routesScope = POSPrinterSettingsScope{"https://other", 1, 7};
    FiscalSetupTerminal t(kHarnessBothPermissions, [printers](auto) { return printers; });
    ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
    t.service.setPrinterConfiguration(PosServiceDouble::kRestaurantId, kSessionPrinters);
    const auto client = t.controller->apiClient();
    // The registration is made from the live base URL, so its origin agrees with the session and
    // the case's own mismatch decides the outcome.
    EXPECT_EQ(sessionOutcome([&] {
                awaitTask(t.controller->refreshFiscalPrinterConfiguration(
                    client, sessionRegistration(t.state().baseUrl)));
              }),
              c.outcome);
    EXPECT_EQ(printers->synced, c.synced);
    // Refused before any request when the installation is not the confirmed one.
    EXPECT_EQ(t.service.requestsTo("/v2/pos/restaurants/1/printers").size(), c.synced);
  }
}

// The first pass has an empty native generation as well as an empty expected one. A plain equality
// check would accept that pair, so the empty expectation has to be refused in its own right. The
// second pass shows that a real native identity does not change the answer.
TEST(FiscalPrinterRefresh, AnEmptyExpectedGenerationAsksForRecoveryBeforeAnyRequest) {
  auto printers = std::make_shared<SessionPrinterSettings>();
  FiscalSetupTerminal t(kHarnessBothPermissions, [printers](auto) { return printers; });
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  for (const QString& guard : {QString(), kRootGeneration}) {
    printers->generation = guard;
    EXPECT_EQ(sessionOutcome([&] {
                awaitTask(t.controller->refreshPrinterConfiguration(
                    t.state().baseUrl, t.state().restaurantId, t.controller->staffSessionToken(),
                    t.state().terminalId, t.controller->terminalToken(), QString()));
              }),
              kRecoveryNeeded);
  }
  // Counted after both passes, so zero covers them both.
  EXPECT_EQ(t.service.requestsTo("/v2/pos/restaurants/1/printers").size(), 0);
}

// Takes the preconditions on the caller's side: the client must be the very object the controller
// holds, and the registration must be active, of the session's origin, and used by staff with the
// upload permission. Every refusal has the same message, so the case name in the trace tells which
// one failed.
TEST(FiscalPrinterRefresh, IsBoundToTheCurrentClientAndAnActiveRegistrationOfItsOrigin) {
  struct Case {
    const char* name;
    QStringList permissions;
    // Client and registration are functions of the terminal because both depend on a session that
    // exists only once the case has signed in.
    pos::test::TestFunction<std::shared_ptr<const PosApiClient>(FiscalSetupTerminal&)> client;
    pos::test::TestFunction<RegisteredFiscalScope(FiscalSetupTerminal&)> registration;
    QString outcome;
  };
  const auto current = [](FiscalSetupTerminal& t) { return t.controller->apiClient(); };
  // The copy has the same contents at another address, so its refusal shows that the object itself
  // is compared and not its settings.
  const auto equalCopy = [](FiscalSetupTerminal& t) {
    return std::make_shared<const PosApiClient>(*t.controller->apiClient());
  };
  const auto active = [](FiscalSetupTerminal& t) { return sessionRegistration(t.state().baseUrl); };
  const Case cases[] = {
      {"the current client", kHarnessBothPermissions, current, active, "ok"},
      {"another client object", kHarnessBothPermissions, equalCopy, active, kSetupMoved},
      {"a suspended registration", kHarnessBothPermissions, current,
       [](FiscalSetupTerminal& t) { return sessionRegistration(t.state().baseUrl, "suspended"); },
       kSetupMoved},
      {"a registration of another origin", kHarnessBothPermissions, current,
       [](FiscalSetupTerminal&) { return sessionRegistration("https://api.example.com"); },
       kSetupMoved},
      {"without upload", {QStringLiteral("bill.checkout")}, current, active, kSetupMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto printers = std::make_shared<SessionPrinterSettings>();
    // Native identity and routes agree with the registration here, so a refusal can come only from
    // the client, the registration or the permissions.
    printers->generation = kRootGeneration;
    printers->routes.generation = kRootGeneration;
    printers->routes.complete = true;
    FiscalSetupTerminal t(c.permissions, [printers](auto) { return printers; });
    ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
    t.service.setPrinterConfiguration(PosServiceDouble::kRestaurantId, kSessionPrinters);
    const auto client = c.client(t);
    const auto registration = c.registration(t);
    EXPECT_EQ(sessionOutcome([&] {
                awaitTask(t.controller->refreshFiscalPrinterConfiguration(client, registration));
              }),
              c.outcome);
  }
}

// The options name no messenger, core or coordinator parts, unlike the whole-course test below.
TEST(FiscalSetupDesktop, EveryStepIsShownAsARetryOverTheDesktopCoreAndStores) {
  FiscalSetupTerminal t;
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  FiscalIdentityWorld ids;
  // Declared before the source, which is given its address, so it is destroyed after it. Table 0
  // and an empty table map leave no area selected.
  FiscalSetupCatalogContextSource catalog({"dine_in", "es", 0, {}});
  FiscalSetupOperationsSource::Options options;
  options.session = harnessSessionPort(t.controller.get());
  options.database = ids.database;
  options.catalog = &catalog;
  options.printerPreferences = t.prefs;
  options.enabled = true;  // forced on here; the product keeps it off
  FiscalSetupOperationsSource source(std::move(options));
  // Passes the controller's changes on to the source. Qt drops the connection when either object
  // is destroyed.
  QObject::connect(t.controller.get(), &PosSessionController::changed, &source,
                   &FiscalSetupOperationsSource::sessionChanged);
  // With the gate forced on this session is admitted, so the failures below come from the steps
  // themselves. The end of the test asks the same question with the gate left alone.
  ASSERT_TRUE(source.read());

  QWidget host;
  host.resize(1024, 768);
  host.show();
  FiscalSetupController controller(&source);
  auto* dialog = new FiscalSetupDialog(&host, &controller, &source, PosLocale::make("en"));
  dialog->open();
  // Waits for the running step to finish before reading the label, since text read while busy
  // could belong to the step before.
  const auto statusText = [&] {
    EXPECT_TRUE(pos::test::waitUntil([&] { return !controller.state().busy; }, 5000));
    return dialog->findChild<QLabel*>("fiscal-setup-status")->text();
  };
  const QString failed = QStringLiteral(
      "The operation could not be confirmed. Retain local records and retry when connected.");
  // Lets the event loop run first, because a wait for "not busy" could end at once if the work
  // begun by opening the dialog had not started. The text checked next appears before any action
  // is called.
  QTest::qWait(20);
  EXPECT_EQ(statusText(), failed);
  using Action = QCoro::Task<> (FiscalSetupController::*)();
  // All actions run on one controller, so each also shows that an earlier failure does not block
  // the next step.
  for (const Action action :
       {&FiscalSetupController::initialize, &FiscalSetupController::checkRegistration,
        &FiscalSetupController::confirmAuthorization, &FiscalSetupController::refreshAuthorization,
        &FiscalSetupController::refreshPrinting}) {
    awaitTask((controller.*action)());
    EXPECT_EQ(controller.state().failure, FiscalSetupFailure::retryRequired);
    EXPECT_EQ(statusText(), failed);
  }
  // Preparation stays available after every failure, so the user can try again.
  EXPECT_TRUE(dialog->findChild<QAbstractButton*>("fiscal-setup-prepare")->isEnabled());
  // The controller is declared after the host and would be destroyed before it. Left to its
  // parent, the dialog would outlive the controller it points to.
  delete dialog;

  // The product's gate keeps every session out.
  FiscalSetupOperationsSource::Options product;
  // Here enabled keeps its default. The session and database are those admitted above, so the gate
  // makes the difference.
  product.session = harnessSessionPort(t.controller.get());
  product.database = ids.database;
  product.catalog = &catalog;
  EXPECT_FALSE(FiscalSetupOperationsSource(std::move(product)).read());
}

// The whole course for a new terminal through the source as the session builds it: the
// identity double prepares the installation, the owner registers it at the service double, the
// core double verifies the grant, and the session's own printer refresh stores the routes for
// the confirmed installation.
// The printing area's settings store keeping the fiscal identity over the identity world's
// channel, as the harness's terminal makes it.
FiscalSetupTerminal::PrinterStoreFactory identityPrinterStores(BinaryMessenger* messenger) {
  // The messenger is held as a bare pointer, so it must outlive the stores made here. The tests
  // declare the identity world before the terminal for that reason.
  return [messenger](std::shared_ptr<POSPreferencesStore> p) {
    return std::make_shared<NetworkESCPOSPrinterSettingsStore>(
        p, std::make_shared<AndroidFiscalIdentityStore>(messenger));
  };
}

// The order of steps matters: initialize() yields the setup code, the registration at the service
// is made for that code, and only then can the check and the authorization succeed.
TEST(FiscalSetupHarness, RunsTheWholeCourseThroughTheSessionOverTheDoubles) {
  FiscalIdentityWorld ids;
  FiscalSetupTerminal t(kHarnessBothPermissions, identityPrinterStores(&ids.messenger));
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  t.service.setPrinterConfiguration(PosServiceDouble::kRestaurantId, kSessionPrinters);
  const auto core = std::make_shared<FiscalCoreDouble>();
  // Selects table 12 and maps table 12 to area 4, which is the area_id expected in the request
  // body further down.
  FiscalSetupCatalogContextSource catalog({"dine_in", "es", 12, {{12, 4}}});
  FiscalSetupOperationsSource::Options options;
  options.session = harnessSessionPort(t.controller.get());
  options.database = ids.database;
  options.catalog = &catalog;
  options.printerPreferences = t.prefs;
  options.enabled = true;
  options.messenger = &ids.messenger;
  // The clock pointer shares ownership of the whole core double while pointing at the clock inside
  // it, so the clock cannot outlive its owner. The same core is also passed as options.core.
  options.coordinatorParts = {core, std::shared_ptr<FiscalClock>(core, &core->clock()), nullptr};
  options.core = core;
  FiscalSetupOperationsSource source(std::move(options));
  FiscalSetupController controller(&source);

  awaitTask(controller.inspect());
  EXPECT_FALSE(controller.state().snapshot.setupCode);
  awaitTask(controller.initialize());
  ASSERT_TRUE(controller.state().snapshot.setupCode);
  const QString code = *controller.state().snapshot.setupCode;
  // Checked before anyone has registered the installation. The answer is a missing enrollment, and
  // the setup code stays the same, so the code already given to the owner remains usable.
  awaitTask(controller.checkRegistration());
  EXPECT_EQ(controller.state().failure, FiscalSetupFailure::enrollmentMissing);
  EXPECT_EQ(controller.state().snapshot.setupCode, code);

  // The setup code is passed as the scope's generation, which ties the registration to the
  // installation just prepared. The number ending in H1 returns in the authorization path below.
  const LocalFiscalScope scope =
      worldScope(code, ulidEnding("H1"), QStringLiteral("B12345678"), t.service.baseUrl());
  ASSERT_TRUE(t.service.registerFiscalInstallation(
      QByteArray::fromStdString(posCompactJson(scope.toJson())), 0, QStringLiteral("active")));
  // The same call now succeeds because the service knows the installation, and the earlier failure
  // is cleared.
  awaitTask(controller.checkRegistration());
  EXPECT_EQ(controller.state().failure, std::nullopt);
  ASSERT_TRUE(controller.state().snapshot.registration);
  EXPECT_EQ(controller.state().snapshot.registration->status(), "active");

  awaitTask(controller.confirmAuthorization());
  const FiscalSetupState& confirmed = controller.state();
  EXPECT_EQ(confirmed.failure, std::nullopt);
  EXPECT_EQ(confirmed.snapshot.authorizedUntilText(),
            std::optional<QString>("2025-01-02T00:00:00.000Z"));
  // refreshPrinting() is never called in this test, so confirming the authorization has also
  // brought the printer routes up to date.
  EXPECT_FALSE(confirmed.snapshot.printingPending);
  // The request carried the cashier's selection, the area of the selected table.
  const auto issued = t.service.requestsTo("/v2/pos/fiscal-installations/" + ulidEnding("H1") +
                                           "/offline-authorizations");
  // An ASSERT, because front() below must not run on an empty list.
  ASSERT_EQ(issued.size(), 1);
  EXPECT_TRUE(issued.front().body.contains(
      R"("catalog":{"order_type":"dine_in","lang_code":"es","area_id":4,"rule_version":2})"))
      << issued.front().body.toStdString();
  // The routes the session stored are those of the confirmed installation.
  const auto routes = awaitTask(POSFiscalReceiptRoutes::load(t.prefs));
  EXPECT_EQ(routes.generation, code);
  EXPECT_TRUE(routes.complete);
}

// Unlike the refresh tests above, this uses the real settings store, so the answers depend on
// routes actually saved in the preferences.
TEST(FiscalSetupPrinting, ConfirmsOnlyCompleteFreshRoutesOfThePairingAndTheInstallation) {
  FiscalIdentityWorld ids;
  // Must come before the refresh, which asks for recovery when the native identity is not the
  // registration's.
  ids.confirmRoot();
  FiscalSetupTerminal t(kHarnessBothPermissions, identityPrinterStores(&ids.messenger));
  ASSERT_EQ(t.state().phase, PosSessionPhase::authenticated);
  t.service.setPrinterConfiguration(PosServiceDouble::kRestaurantId, kSessionPrinters);
  const auto client = t.controller->apiClient();
  const QString origin = t.state().baseUrl;
  // The session's own refresh stores the routes for the confirmed installation.
  EXPECT_EQ(sessionOutcome([&] {
              awaitTask(t.controller->refreshFiscalPrinterConfiguration(
                  client, sessionRegistration(origin)));
            }),
            "ok");
  // Gives "yes" or "no" when the call returns and the exception's text when it throws, so a
  // refusal and a broken session check cannot be confused. The answer stays empty only if the call
  // threw.
  const auto confirmed = [&](FiscalSessionCheck check, qint64 restaurantId,
                             RegisteredFiscalScope registration) {
    std::optional<bool> answer;
    const QString outcome = sessionOutcome([&] {
      answer = awaitTask(fiscalSetupPrintingConfirmed(check, t.prefs, origin, restaurantId,
                                                      PosServiceDouble::kTerminalId, registration));
    });
    return answer ? QString::fromLatin1(*answer ? "yes" : "no") : outcome;
  };
  const auto root = sessionRegistration(origin);
  EXPECT_EQ(confirmed(alwaysCurrent(), 1, root), "yes");
  // The stored routes carry the root generation, so a registration ending in B2 gets a plain "no"
  // without an exception. Restaurant 2 below gets the same, since the routes were saved for
  // restaurant 1.
  EXPECT_EQ(confirmed(alwaysCurrent(), 1, sessionRegistration(origin, "active", ulidEnding("B2"))),
            "no");
  EXPECT_EQ(confirmed(alwaysCurrent(), 2, root), "no");
  // Every argument but the session check matches the "yes" call, so the exception comes from the
  // check no longer holding.
  EXPECT_EQ(confirmed(currentFor(1), 1, root),
            "PosStateError: Current fiscal setup pairing changed");

  // A refresh whose printer request fails leaves the routes complete but stale.
  t.service.scriptFault(
      "GET", "/v2/pos/restaurants/1/printers",
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"down"})"));
  // The outcome carries the code from the error body, not the 503 status.
  EXPECT_EQ(sessionOutcome(
                [&] { awaitTask(t.controller->refreshFiscalPrinterConfiguration(client, root)); }),
            "api UNAVAILABLE");
  const auto routes = awaitTask(POSFiscalReceiptRoutes::load(t.prefs));
  EXPECT_TRUE(routes.complete);
  EXPECT_TRUE(routes.stale);
  EXPECT_EQ(routes.generation, kRootGeneration);
  // The same arguments gave "yes" before. Generation and completeness are unchanged, so the stale
  // flag alone turns the answer to "no".
  EXPECT_EQ(confirmed(alwaysCurrent(), 1, root), "no");
}

}  // namespace
}  // namespace pos::test
