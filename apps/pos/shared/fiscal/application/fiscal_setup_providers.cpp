/*
 * Builds the setup service for the present staff session and replaces it when the session, client,
 * database or menu selection moves on. sessionChanged(), setDatabase() and the catalog source's
 * signal lead to rebuild(), which builds first and then tells the listeners. Each build clears the
 * shared flag of the value before it, so the callbacks of an old service find their session check
 * false. Those callbacks work on copies taken at build time and can therefore run after the source
 * is gone. A failure while building is kept and thrown by read().
 */
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"

#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

namespace pos {

namespace {

const char kSetupProvidersChanged[] = "Current fiscal setup pairing changed";

// Called before and after the awaits below, because the session can change while a coroutine is
// suspended.
void requireSetupSessionCurrent(const FiscalSessionCheck& current) {
  if (!current()) throw PosStateError(QString::fromLatin1(kSetupProvidersChanged));
}

// The parameters are taken by value because the coroutine can still be suspended when the caller's
// objects are gone. The refresh flag decides here just which menu selection is used; the
// coordinator is built the same way for both.
QCoro::Task<std::shared_ptr<FiscalAuthorizationCoordinator>> setupProvidersCoordinator(
    FiscalSessionCheck current, std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<const PosApiClient> client, FiscalSetupSessionView session,
    FiscalCatalogContext catalog, FiscalAuthorizationCoordinatorParts parts, bool refresh,
    LocalFiscalScope scope) {
  const auto journal = std::make_shared<SqlFiscalAuthorizationJournal>(database);
  // Named before it is awaited: GCC 12 destroys argument temporaries of an awaited call twice.
  auto resolving =
      resolveFiscalSetupCatalogContext(current, journal, refresh, scope, catalog, session.staffNo);
  const std::optional<FiscalCatalogContext> context = co_await resolving;
  const std::shared_ptr<FiscalAuthorizationCoordinator> made = createFiscalAuthorizationCoordinator(
      context, *client, database, current, session.permissions, scope, session.staffNo, parts);
  co_return made;
}

// A refresh that completes after the session has changed still ends in PosStateError, so its
// result is not credited to the new session.
QCoro::Task<void> setupProvidersPrinterRefresh(
    FiscalSessionCheck current,
    std::function<QCoro::Task<void>(std::shared_ptr<const PosApiClient>, RegisteredFiscalScope)>
        refresh,
    std::shared_ptr<const PosApiClient> client, RegisteredFiscalScope registration) {
  requireSetupSessionCurrent(current);
  auto refreshing = refresh(client, registration);
  co_await refreshing;
  requireSetupSessionCurrent(current);
}

}  // namespace

// A dine-in order at table 12, listed with area 3, gives area 3; any other order type gives 0 even
// with table 12 selected. If an id is listed twice, the first entry counts.
FiscalCatalogContext fiscalSetupCatalogContextOf(const FiscalSetupCashierView& cashier) {
  qint64 areaId = 0;
  if (cashier.orderType == QLatin1String("dine_in") && cashier.selectedTableId > 0) {
    for (const FiscalSetupTable& table : cashier.tables) {
      if (table.id == cashier.selectedTableId) {
        areaId = table.areaId;
        break;
      }
    }
  }
  return FiscalCatalogContext(cashier.orderType, cashier.langCode, areaId, 2);
}

FiscalSetupCatalogContextSource::FiscalSetupCatalogContextSource(
    const FiscalSetupCashierView& initial, QObject* parent)
    : QObject(parent), context_(fiscalSetupCatalogContextOf(initial)) {}

// An equal selection must stay silent: the signal makes the operations source rebuild, which ends
// the session check of the service in use.
void FiscalSetupCatalogContextSource::update(const FiscalSetupCashierView& cashier) {
  FiscalCatalogContext next = fiscalSetupCatalogContextOf(cashier);
  if (next == context_) return;
  context_ = std::move(next);
  emit changed();
}

QCoro::Task<std::optional<FiscalCatalogContext>> resolveFiscalSetupCatalogContext(
    FiscalSessionCheck current, std::shared_ptr<SqlFiscalAuthorizationJournal> journal,
    bool refresh, LocalFiscalScope scope, FiscalCatalogContext catalog, QString staffNo) {
  requireSetupSessionCurrent(current);
  // Runs before the journal is read, so an invalid present selection fails even where the stored
  // one would have been returned.
  catalog.validate();
  auto reading = journal->active(scope, staffNo);
  const std::optional<POSFiscalAuthorizationRequest> active = co_await reading;
  requireSetupSessionCurrent(current);
  const std::optional<FiscalCatalogContext> given = catalog;
  if (!active) co_return given;
  // A renewal takes the cashier's present selection unless a request is still open; a
  // confirmation reuses the selection of the request it confirms.
  if (refresh && active->status != QLatin1String("pending")) co_return given;
  // Restoring checks the row against this scope and employee by passing both in; the optional is
  // empty when the request carries no selection.
  const std::optional<FiscalCatalogContext> stored =
      SqlFiscalAuthorizationJournal::restore(*active, scope, staffNo).catalog();
  co_return stored;
}

QCoro::Task<bool> fiscalSetupPrintingConfirmed(FiscalSessionCheck current,
                                               std::shared_ptr<POSPreferencesStore> preferences,
                                               QString baseUrl, qint64 restaurantId,
                                               qint64 terminalId,
                                               RegisteredFiscalScope registration) {
  requireSetupSessionCurrent(current);
  if (!preferences) co_return false;
  auto loading = POSFiscalReceiptRoutes::load(preferences);
  const POSFiscalReceiptRoutes routes = co_await loading;
  requireSetupSessionCurrent(current);
  const POSPrinterSettingsScope scope{baseUrl, restaurantId, terminalId};
  // Routes saved for terminal 4 do not count on terminal 5, even if they are complete and fresh.
  // The generation is compared afterwards, so routes of an earlier installation do not count
  // either.
  if (!routes.complete || routes.stale || !(routes.scope == scope)) co_return false;
  const bool sameGeneration = routes.generation == registration.scope().installationGeneration();
  co_return sameGeneration;
}

bool fiscalSetupPermitted(const QStringList& permissions) {
  return permissions.contains(QStringLiteral("bill.checkout")) &&
         permissions.contains(QStringLiteral("offline_sync.upload"));
}

// What one value was built for.
struct FiscalSetupOperationsSource::Capture {
  // Turns null once the source's QObject part is destroyed, so holds() can be called later than
  // that.
  QPointer<FiscalSetupOperationsSource> source;
  std::shared_ptr<bool> alive;
  // Owning the client keeps its address from being reused, which is what makes the pointer
  // comparison in holds() reliable.
  std::shared_ptr<const PosApiClient> client;
  FiscalSetupSessionView session;
};

FiscalSetupOperationsSource::FiscalSetupOperationsSource(Options options, QObject* parent)
    : FiscalSetupOperationsProvider(parent), options_(std::move(options)) {
  if (!options_.session.read || !options_.session.client || !options_.session.refreshPrinters)
    throw PosArgumentError(QStringLiteral("Fiscal setup source requires the session"));
  if (options_.catalog)
    connect(options_.catalog, &FiscalSetupCatalogContextSource::changed, this,
            &FiscalSetupOperationsSource::rebuild);
  // Recorded before the first build, so a sessionChanged() call for the same state and client does
  // not build the value again.
  seenState_ = options_.session.read().stateObject;
  seenClient_ = options_.session.client();
  build();
}

// Clears the flag before the members go, because the QPointer in a capture turns null only later,
// in the QObject destructor.
FiscalSetupOperationsSource::~FiscalSetupOperationsSource() {
  if (alive_) *alive_ = false;
}

// Null means that setup is not offered. A kept failure is thrown on each call until the next
// rebuild clears it.
std::shared_ptr<FiscalSetupOperations> FiscalSetupOperationsSource::read() const {
  if (failure_) std::rethrow_exception(failure_);
  return value_;
}

// Compares objects, not contents: either a new state object or a new client is enough for a
// rebuild.
void FiscalSetupOperationsSource::sessionChanged() {
  std::shared_ptr<const void> state = options_.session.read().stateObject;
  std::shared_ptr<const PosApiClient> client = options_.session.client();
  if (state == seenState_ && client == seenClient_) return;
  seenState_ = std::move(state);
  seenClient_ = std::move(client);
  rebuild();
}

void FiscalSetupOperationsSource::setDatabase(std::shared_ptr<POSLocalDatabase> database) {
  if (database == options_.database) return;
  options_.database = std::move(database);
  rebuild();
}

// Builds before emitting, so a listener that calls read() from the signal gets the new value. The
// signal is sent even if the value is null before and after.
void FiscalSetupOperationsSource::rebuild() {
  build();
  emit changed();
}

// Only the present view is tested for being signed in; build() has tested the captured one.
// Permissions are left out here because holds() tests them separately.
bool fiscalSetupSameSession(const FiscalSetupSessionView& now, const FiscalSetupSessionView& then) {
  return now.authenticated && now.restaurantId == then.restaurantId &&
         now.terminalId == then.terminalId && now.staffNo == then.staffNo;
}

// Reads the client and the session afresh, so a sign-out or a lost permission counts at once, even
// before sessionChanged() has replaced the value.
bool FiscalSetupOperationsSource::holds(const std::shared_ptr<Capture>& capture) {
  if (!*capture->alive) return false;
  FiscalSetupOperationsSource* source = capture->source.data();
  if (!source || source->alive_ != capture->alive) return false;
  // The very client object, not an equal one: a new login hands out another.
  if (source->options_.session.client().get() != capture->client.get()) return false;
  const FiscalSetupSessionView now = source->options_.session.read();
  const FiscalSetupSessionView& then = capture->session;
  return fiscalSetupSameSession(now, then) && fiscalSetupPermitted(now.permissions);
}

void FiscalSetupOperationsSource::build() {
  // Comes before the early returns below: the old value must end even when no new one takes its
  // place.
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  value_.reset();
  failure_ = nullptr;
  if (!options_.enabled) return;
  const std::shared_ptr<const PosApiClient> client = options_.session.client();
  const FiscalSetupSessionView session = options_.session.read();
  if (!client || !session.authenticated || !fiscalSetupPermitted(session.permissions)) return;
  if (!options_.database || !options_.catalog) return;
  try {
    FiscalPairingContext pairing(client->baseUrl(), session.restaurantId, session.terminalId);
    const auto identities =
        createAndroidFiscalIdentityRepository(options_.database, options_.messenger);
    const auto capture = std::make_shared<Capture>(Capture{this, alive_, client, session});
    const FiscalSessionCheck current = [capture] { return holds(capture); };
    // Copied out of options_ because the [=] callbacks would otherwise capture this, and a
    // reader's shared pointer can keep the service alive longer than the source.
    const auto database = options_.database;
    const FiscalCatalogContext catalog = options_.catalog->context();
    const FiscalAuthorizationCoordinatorParts parts = options_.coordinatorParts;
    // The lambda is no coroutine itself. It passes copies to one, so the started task does not
    // depend on the lambda's captures.
    const FiscalSetupCoordinatorFactory coordinator = [=](LocalFiscalScope scope) {
      return setupProvidersCoordinator(current, database, client, session, catalog, parts, false,
                                       std::move(scope));
    };
    // Differs from the factory above in the refresh flag alone.
    const FiscalSetupCoordinatorFactory renewal = [=](LocalFiscalScope scope) {
      return setupProvidersCoordinator(current, database, client, session, catalog, parts, true,
                                       std::move(scope));
    };
    const auto refreshPrinters = options_.session.refreshPrinters;
    const FiscalSetupPrinterRefresh refresh = [=](RegisteredFiscalScope registration) {
      return setupProvidersPrinterRefresh(current, refreshPrinters, client,
                                          std::move(registration));
    };
    const auto preferences = options_.printerPreferences;
    const FiscalSetupPrintingCheck confirmed = [=](RegisteredFiscalScope registration) {
      return fiscalSetupPrintingConfirmed(current, preferences, client->baseUrl(),
                                          session.restaurantId, session.terminalId,
                                          std::move(registration));
    };
    value_ = std::make_shared<FiscalSetupService>(*client, std::move(pairing), session.staffNo,
                                                  identities, current, coordinator, renewal,
                                                  refresh, confirmed, options_.core);
  } catch (...) {
    // Kept instead of thrown, so rebuild() can still emit and the reader gets the reason from
    // read().
    failure_ = std::current_exception();
  }
}

}  // namespace pos

#include "moc_fiscal_setup_providers.cpp"
