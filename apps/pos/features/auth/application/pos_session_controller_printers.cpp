// The printer configuration refresh after a login or restore: fetched outside identity
// operations, applied only while the same identity is still the stored, signed-in one.
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

namespace pos {

using nlohmann::ordered_json;
using namespace pos_session_keys;

namespace {

using session_guard::Self;

// Holds the identity one refresh started with, copied by value so it stays fixed while the
// coroutine is suspended. The checks below compare these copies with the controller's generation
// and the stored values, so a login that happens meanwhile shows up as a mismatch.
struct PrinterSession {
  qint64 generation = 0;
  QString baseUrl;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString terminalToken;
  QString staffSessionToken;
};

// True while the refresh's identity is the stored, signed-in identity of this terminal.
QCoro::Task<bool> isPrinterSessionCurrent(Self self, PrinterSession s) {
  // The in-memory generation is tested first, so a superseded refresh ends without any store read.
  if (!self || !self->isCurrentIdentity(s.generation)) co_return false;
  // Empty tokens and non-positive ids are refused before the comparisons; otherwise an empty
  // stored credential could match an empty one in the session.
  if (s.terminalId <= 0 || s.restaurantId <= 0 || s.terminalToken.isEmpty() ||
      s.staffSessionToken.isEmpty())
    co_return false;
  auto& prefs = self->preferences();
  // The controller may be gone when a read resumes, so `self` is tested after each await, before
  // `prefs`, which was reached through it, is used again.
  const auto base = co_await prefs.getString(pref("base_url"));
  if (!self) co_return false;
  const auto terminalId = co_await prefs.getInt(pref("terminal_id"));
  if (!self) co_return false;
  const auto restaurantId = co_await prefs.getInt(pref("restaurant_id"));
  if (!self) co_return false;
  const auto locked = co_await prefs.getBool(pref("staff_locked"));
  if (!self) co_return false;
  // An absent URL or id fails its comparison, but an absent `staff_locked` does not: only a stored
  // true means locked.
  if (base != s.baseUrl || terminalId != s.terminalId || restaurantId != s.restaurantId ||
      locked == std::optional<bool>(true))
    co_return false;
  const auto terminalToken = co_await self->readIdentityCredential(secure("terminal_token"));
  if (!self) co_return false;
  const auto staffToken = co_await self->readIdentityCredential(secure("staff_session_token"));
  if (!self) co_return false;
  // The generation is tested a second time because an identity change may have begun during the
  // reads above, which would make the values read early out of date.
  co_return terminalToken == s.terminalToken&& staffToken == s.staffSessionToken &&
      self->isCurrentIdentity(s.generation);
}

// Turns a negative answer into an exception, so the check can serve as a currency test, which
// reports failure by throwing.
QCoro::Task<> requirePrinterSessionCurrent(Self self, PrinterSession s) {
  if (!co_await isPrinterSessionCurrent(self, s))
    throw PosStateError(QStringLiteral("Printer request session changed"));
}

// The caller's own test around the session's.
QCoro::Task<> requirePrinterRefreshCurrent(Self self, PrinterSession s,
                                           POSPrinterCurrencyTest ensureCurrent) {
  // Each task is named before it is awaited: GCC 12 destroys argument temporaries of an
  // awaited call twice.
  if (ensureCurrent) {
    // The caller's test runs on both sides of the session check. That check suspends on several
    // store reads, so the first result may be out of date when it ends.
    auto before = ensureCurrent();
    co_await before;
  }
  auto session = requirePrinterSessionCurrent(self, s);
  co_await session;
  if (ensureCurrent) {
    auto after = ensureCurrent();
    co_await after;
  }
}

const char kFiscalPrinterSetupChanged[] = "Current fiscal printer setup changed";

// Compares the controller's memory, the client and the registration without reading the store, and
// throws the same message for each mismatch. It has no await, so nothing on this thread can change
// the state between its tests. refreshFiscalPrinterConfiguration runs it before and after the
// refresh, and through fiscalPrinterSetupCheck as the refresh's currency test.
void requireFiscalPrinterSetupCurrent(const Self& self,
                                      const std::shared_ptr<const PosApiClient>& client,
                                      const RegisteredFiscalScope& registration) {
  const auto fail = [] { throw PosStateError(QString::fromLatin1(kFiscalPrinterSetupChanged)); };
  if (!self || !client || !self->isCurrentIdentity(self->identityGeneration())) fail();
  const PosSessionState& state = self->state();
  if (state.phase != PosSessionPhase::authenticated) fail();
  // Compares the objects, not their contents: another client built with identical values is
  // refused.
  if (self->apiClient().get() != client.get()) fail();
  // The client carries its terminal id as text, so the state's number is converted first; 12 must
  // equal "12".
  if (client->baseUrl() != state.baseUrl ||
      client->terminalId() != QString::number(state.terminalId) ||
      client->staffSessionToken() != self->staffSessionToken())
    fail();
  const LocalFiscalScope& scope = registration.scope();
  // The scope's server origin has to equal the state's base URL exactly; nothing is normalised
  // here.
  if (registration.status() != QLatin1String("active") ||
      (scope.environment() != QLatin1String("test") &&
       scope.environment() != QLatin1String("production")) ||
      scope.serverOrigin() != state.baseUrl)
    fail();
  // Both permissions are required; a staff member holding just one of them is refused.
  if (!state.permissions.contains(QStringLiteral("bill.checkout")) ||
      !state.permissions.contains(QStringLiteral("offline_sync.upload")))
    fail();
}

// Gives the synchronous check the awaitable form a currency test needs. The parameters are taken
// by value and so live in the coroutine frame, and a failure surfaces where the task is awaited.
QCoro::Task<> fiscalPrinterSetupCheck(Self self, std::shared_ptr<const PosApiClient> client,
                                      RegisteredFiscalScope registration) {
  requireFiscalPrinterSetupCurrent(self, client, registration);
  co_return;
}

}  // namespace

namespace {

QCoro::Task<ordered_json> fetchPrinters(PosApiClientOptions options, POSPrinterFetch request) {
  // The client is built from the request's own values, so a login that changes the controller's
  // tokens during the fetch cannot alter this call. As a local it lives in the coroutine frame
  // until the answer arrives.
  const PosApiClient client =
      PosApiClient::forBaseUrl(request.baseUrl, QString::number(request.terminalId),
                               request.terminalToken, request.staffSessionToken, options);
  ordered_json answer = co_await client.getPrinters(request.restaurantId);
  co_return answer;
}

}  // namespace

POSPrinterConfigurationFetch posPrinterConfigurationFetch(PosApiClientOptions options) {
  // The options are captured by copy and passed on by value, so neither the returned function nor
  // a running fetch depends on the caller's argument.
  return [options](POSPrinterFetch request) { return fetchPrinters(options, request); };
}

QCoro::Task<> PosSessionController::syncPrinterConfigurationForAccess(
    PosRestaurantAccess access, QString baseUrl, std::optional<QString> terminalToken,
    std::optional<QString> staffSessionToken) {
  // `value_or` replaces an absent token but not an empty one: with no token given the controller's
  // own is used, while an empty string stays empty and ends the call below without a refresh.
  const QString terminal = terminalToken.value_or(terminalToken_);
  const QString staff = staffSessionToken.value_or(staffSessionToken_);
  if (access.restaurantId <= 0 || access.terminalId <= 0 || terminal.isEmpty() || staff.isEmpty())
    co_return;
  try {
    // No expected generation and no extra test are passed, so the fiscal steps of the refresh, the
    // installation match and the final route check, are skipped.
    co_await refreshPrinterConfiguration(baseUrl, access.restaurantId, staff, access.terminalId,
                                         terminal);
  } catch (...) {
    // Best effort: the terminal works with the printers it had.
  }
}

QCoro::Task<> PosSessionController::refreshFiscalPrinterConfiguration(
    std::shared_ptr<const PosApiClient> client, RegisteredFiscalScope registration) {
  Self self(this);
  requireFiscalPrinterSetupCurrent(self, client, registration);
  // Copied before the first suspension, because publishing replaces the state while the refresh is
  // running.
  const QString baseUrl = state_->baseUrl;
  const qint64 restaurantId = state_->restaurantId;
  const qint64 terminalId = state_->terminalId;
  const QString staffToken = staffSessionToken_;
  const QString terminalToken = terminalToken_;
  const std::optional<QString> expected = registration.scope().installationGeneration();
  // Capturing the client's shared pointer keeps that object alive, so its address cannot be reused
  // by a new client that would then pass the pointer comparison.
  const POSPrinterCurrencyTest ensure = [self, client, registration] {
    return fiscalPrinterSetupCheck(self, client, registration);
  };
  auto refreshing = refreshPrinterConfiguration(baseUrl, restaurantId, staffToken, terminalId,
                                                terminalToken, expected, ensure);
  co_await refreshing;
  // The refresh ends with further awaits, so the setup is tested once more before the caller may
  // rely on the routes.
  requireFiscalPrinterSetupCurrent(self, client, registration);
}

QCoro::Task<> PosSessionController::refreshPrinterConfiguration(
    QString baseUrl, qint64 restaurantId, QString staffSessionToken, qint64 terminalId,
    QString terminalToken, std::optional<QString> expectedGeneration,
    POSPrinterCurrencyTest ensureCurrent) {
  Self self(this);
  // Without the printing area's settings store there is nothing to refresh; a fiscal refresh
  // then cannot end with its routes in step.
  const auto settings = login_.printerSettings;
  if (!settings) {
    if (expectedGeneration)
      throw PosStateError(QStringLiteral("Confirmed fiscal printer routes require refresh"));
    co_return;
  }
  // A fetch supplied from outside takes precedence; the default is created on first use and then
  // kept.
  if (!login_.printerFetch) login_.printerFetch = posPrinterConfigurationFetch(options_.apiOptions);
  // The local copy keeps the callable alive during the await even if the controller goes away.
  const auto fetch = login_.printerFetch;
  // The generation is read before the first await, which ties the whole refresh to the login that
  // started it.
  const PrinterSession session{identityGeneration_, baseUrl,       restaurantId,
                               terminalId,          terminalToken, staffSessionToken};
  const POSPrinterSettingsScope scope{baseUrl, restaurantId, terminalId};
  POSPrinterCurrencyTest current = [self, session, ensureCurrent] {
    return requirePrinterRefreshCurrent(self, session, ensureCurrent);
  };
  const auto guard = co_await settings->captureGuard(current, scope);
  // A fiscal refresh is for the confirmed native installation the registration names.
  if (expectedGeneration &&
      (expectedGeneration->isEmpty() || *expectedGeneration != guard->generation()))
    throw FiscalIdentityRecoveryRequired();
  co_await guard->check();
  std::optional<ordered_json> response;
  std::exception_ptr fetchFailure;
  try {
    const POSPrinterFetch request{baseUrl, terminalId, terminalToken, staffSessionToken,
                                  restaurantId};
    response = co_await fetch(request);
  } catch (...) {
    // C++ does not allow `co_await` inside a handler, so the exception is kept and dealt with
    // after the block.
    fetchFailure = std::current_exception();
  }
  if (fetchFailure) {
    // The check precedes the stale mark, so if it throws, the mark is not made and its exception
    // replaces that of the fetch.
    co_await guard->check();
    co_await settings->markReceiptRoutesStale(guard->scope(), guard);
    std::rethrow_exception(fetchFailure);
  }
  co_await guard->check();
  if (!self) throw PosStateError(QStringLiteral("Printer request session changed"));

  // Applying is an identity operation, serialised with every other identity write.
  bool applied = false;
  const auto shared = std::make_shared<const ordered_json>(std::move(*response));
  // If the generation has moved on, the identity operation is not entered; `applied` stays false
  // and the refresh ends with an exception.
  if (isCurrentIdentity(session.generation)) {
    auto apply = [&]() -> QCoro::Task<> {
      // Tested again inside the operation, since another identity write may have run while this
      // one waited its turn.
      if (!co_await isPrinterSessionCurrent(self, session)) co_return;
      std::optional<qint64> answered;
      // The answer must name the restaurant that was asked for. With 7 requested, an answer for 8,
      // one without `restaurant_id` and one that is no object all leave the printers as they were.
      if (shared->is_object()) {
        if (auto it = shared->find("restaurant_id"); it != shared->end())
          answered = posLenientInt(*it);
      }
      if (answered != restaurantId) co_return;
      co_await guard->check();
      co_await settings->syncCloudPrinterConfiguration(shared, guard);
      // The check after the sync comes before `applied` is set, so a change during the sync is not
      // reported as success.
      co_await guard->check();
      applied = true;
    };
    co_await writeIdentity(apply);
  }
  if (!applied) throw PosStateError(QStringLiteral("Original printer response was not applied"));
  co_await guard->check();
  if (!expectedGeneration) co_return;
  const POSFiscalReceiptRoutes routes = co_await settings->loadReceiptRoutes();
  co_await guard->check();
  // A fiscal refresh returns normally only if the routes now stored are complete, not stale, and
  // belong to the guard's scope and the expected installation.
  if (!routes.complete || routes.stale || !(routes.scope == guard->scope()) ||
      routes.generation != *expectedGeneration)
    throw PosStateError(QStringLiteral("Confirmed fiscal printer routes require refresh"));
}

}  // namespace pos
