/*
 * Obtains a signed offline fiscal grant from the service and installs it in the local store, in
 * steps that can be resumed after an interruption. A confirmation finds or journals a request,
 * sends it under its journaled command key, verifies the signed answer against two key lists,
 * keeps the envelope, asks for the current issuance status and then registers the grant in the
 * accepting transaction. Session, origin and scope are checked again after the awaits, because the
 * login can change while a coroutine is suspended. Concurrent confirmations on one coordinator
 * share a single run and its outcome. The factory at the end derives what is negotiated from the
 * environment, the permissions and the menu.
 */
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"

#include <openssl/rand.h>

#include <QSet>
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

#include <QUrl>
#include <coroutine>
#include <exception>
#include <vector>

#include "apps/pos/shared/data/api/fiscal_issuance_protocol_response.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_issuance_status.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/fiscal/fiscal_production_release.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

// Upper limits on the key list of one reply: 1 to 8 entries pass, a ninth is refused, and so is a
// list whose whole reply takes more than 8192 bytes when written out compactly.
constexpr std::size_t kCoordinatorMaxTrustedKeys = 8;
constexpr std::size_t kCoordinatorMaxTrustedKeyBytes = 8192;

// Requires the six names and no others: the size test excludes extra members and the loop excludes
// missing or non-text ones. The validity times and the key material are checked here only for
// being text. `seen` carries the key ids across the calls for one list.
bool coordinatorKeyEntryValid(const nlohmann::ordered_json& entry, const LocalFiscalScope& scope,
                              QSet<QString>& seen) {
  static const std::array<const char*, 6> kNames = {
      "key_id", "public_key", "server_origin", "environment", "not_before_utc", "not_after_utc"};
  if (!entry.is_object() || entry.size() != kNames.size()) return false;
  for (const char* name : kNames) {
    const auto it = entry.find(name);
    if (it == entry.end() || !it->is_string()) return false;
  }
  const auto text = [&entry](const char* name) {
    return fiscalText(entry.at(name).get_ref<const std::string&>());
  };
  // An entry for another server or environment is refused rather than skipped, so one foreign key
  // makes the caller reject the whole list.
  if (text("server_origin") != scope.serverOrigin() || text("environment") != scope.environment())
    return false;
  const QString keyId = text("key_id");
  // A repeated key id is refused, so that one id can't stand for two different keys.
  if (seen.contains(keyId)) return false;
  seen.insert(keyId);
  return true;
}

constexpr char kCoordinatorAdjustmentV2[] = "offline-original-prepaid-consumption-adjustment.v2";
constexpr char kCoordinatorRounding[] = "offline-original-prepayment-rounding.v1";
constexpr char kCoordinatorReplacements[] = "original_fiscal_replacements_v1";
constexpr char kCoordinatorCancellations[] = "original_fiscal_cancellations_v1";

// One message for every failed check of session, address or scope; the caller doesn't learn which
// of them failed.
[[noreturn]] void coordinatorScopeUnavailable() {
  throw PosStateError(QStringLiteral("Current fiscal authenticated scope unavailable"));
}

// scheme://host[:port] in lower case, the port left out where it is the scheme's own.
QString coordinatorOriginOf(const QUrl& url) {
  // Lower case and the dropped default port make equal origins compare equal as text: port 443
  // disappears under https but stays under http, and 8443 stays under both.
  const QString scheme = url.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + url.host().toLower();
  const int port = url.port(-1);
  if (port != -1 && !(scheme == QLatin1String("https") && port == 443) &&
      !(scheme == QLatin1String("http") && port == 80)) {
    origin += u':' + QString::number(port);
  }
  return origin;
}

// Exactly authorization_no, envelope and replayed (a boolean), plus catalog_snapshot exactly when
// a catalogue was asked for; every other value text.
bool coordinatorReplyValid(const nlohmann::ordered_json& reply, bool withCatalog) {
  // The exact size rejects unknown extra members: without a catalogue a fourth member fails, even
  // one named catalog_snapshot.
  if (!reply.is_object() || reply.size() != (withCatalog ? 4u : 3u)) return false;
  const auto isText = [&reply](const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string();
  };
  const auto replayed = reply.find("replayed");
  return isText("authorization_no") && isText("envelope") && replayed != reply.end() &&
         replayed->is_boolean() && (!withCatalog || isText("catalog_snapshot"));
}

// Expects a member already known to be present and text; a missing key or another type would throw
// a JSON library exception instead of a PosFormatError.
QString coordinatorText(const nlohmann::ordered_json& reply, const char* key) {
  return fiscalText(reply.at(key).get_ref<const std::string&>());
}

// The grant answers the request: its number, exactly the negotiated pricing and protocols.
bool coordinatorGrantAnswers(const FiscalVerifiedGrant& grant,
                             const FiscalAuthorizationRequest& request,
                             const QString& authorizationNo) {
  if (grant.authorization().authorizationNo() != authorizationNo) return false;
  // Pricing has to agree in both directions. A request without pricing refuses a grant that
  // carries a pricing policy or the discount or gift capability, so unrequested powers aren't
  // accepted.
  if (request.cashierPricing()) {
    if (!request.cashierPricing()->matchesGrant(grant)) return false;
  } else if (grant.cashierPricingPolicy() ||
             grant.businessCapabilities().contains(QStringLiteral("order.discount")) ||
             grant.businessCapabilities().contains(QStringLiteral("order.gift"))) {
    return false;
  }
  // The same rule for offline protocols: asked for, they must match; not asked for, the grant must
  // name none.
  if (request.offlineProtocols())
    return request.offlineProtocols()->matches(grant.offlineProtocols());
  return !grant.offlineProtocols().has_value();
}

// Codes that may close a journaled request as denied. A code not listed here leaves the journal
// row as it was, so the request can be tried again.
bool coordinatorKnownDenial(const QString& code) {
  static const QStringList kCodes = {QStringLiteral("PERMISSION_DENIED"),
                                     QStringLiteral("FORBIDDEN"),
                                     QStringLiteral("FISCAL_SETUP_INCOMPLETE"),
                                     QStringLiteral("FISCAL_MANUAL_REVIEW_REQUIRED"),
                                     QStringLiteral("NOT_FOUND"),
                                     QStringLiteral("POS_TERMINAL_UNAVAILABLE")};
  return kCodes.contains(code);
}

}  // namespace

// Encodes 32 random bytes as 64 lower-case hex digits, high half first: the byte 0xA7 becomes
// "a7". If the random source fails it throws, and no partly filled nonce leaves the function.
QString fiscalRequestNonce() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw PosStateError(QStringLiteral("Secure random source unavailable"));
  static const char kDigits[] = "0123456789abcdef";
  QString nonce;
  nonce.reserve(64);
  for (const unsigned char byte : bytes) {
    nonce.append(QLatin1Char(kDigits[byte >> 4]));
    nonce.append(QLatin1Char(kDigits[byte & 0x0F]));
  }
  return nonce;
}

LocalFiscalAuthorizationExchange::LocalFiscalAuthorizationExchange(
    std::shared_ptr<FiscalClock> clock, std::shared_ptr<SqlLocalFiscalRepository> repository,
    std::function<QString()> staffReader)
    : clock_(std::move(clock)),
      repository_(std::move(repository)),
      staffReader_(std::move(staffReader)) {
  // All three parts are used later without a null test, so a missing one is refused here.
  if (!clock_ || !repository_ || !staffReader_)
    throw PosArgumentError(QStringLiteral("Fiscal authorization exchange incomplete"));
}

// Builds a fresh request bound to this employee, a new nonce and the clock reading of this moment.
// Scope, menu and employee number are checked before the clock is read, so bad input fails without
// a request being formed.
QCoro::Task<FiscalAuthorizationRequest> LocalFiscalAuthorizationExchange::begin(
    LocalFiscalScope scope, std::optional<QString> businessProtocol,
    std::optional<FiscalCashierPricingNegotiation> cashierPricing,
    std::optional<FiscalCatalogContext> catalog,
    std::optional<FiscalOfflineProtocolSupport> offlineProtocols) {
  repository_->consumerImplementation().requireScope(scope);
  if (catalog) catalog->validate();
  const QString staffNo = staffReader_();
  validateFiscalReference(staffNo);
  // The reading is taken before anything is sent, so the time spent waiting for the service later
  // counts against the grant's validity window.
  const FiscalClockReading reading = co_await clock_->read();
  FiscalGrantExpectation expectation(std::move(scope), staffNo, fiscalRequestNonce(),
                                     reading.bootCount, reading.elapsedMillis);
  co_return FiscalAuthorizationRequest::restore(std::move(expectation), std::move(businessProtocol),
                                                std::move(cashierPricing), std::move(catalog),
                                                std::move(offlineProtocols));
}

// Registers the grant through the caller's transaction, after checking that the request still
// belongs to this employee and this run of the device.
QCoro::Task<void> LocalFiscalAuthorizationExchange::accept(FiscalAuthorizationRequest request,
                                                           QString envelope,
                                                           PosTransaction* transaction) {
  const FiscalClockReading reading = co_await clock_->read();
  const FiscalGrantExpectation& expectation = request.expectation();
  // Elapsed time is comparable only within one boot. A different boot count, or a reading lower
  // than the one at the start, means the age of the request can't be known, so the exchange is
  // refused.
  if (staffReader_() != expectation.staffNo() || reading.bootCount != expectation.bootCount() ||
      reading.elapsedMillis < expectation.elapsedMillis()) {
    throw PosStateError(
        QStringLiteral("Original fiscal authorization exchange no longer belongs to this session"));
  }
  co_await repository_->registration().registerGrant(std::move(envelope), expectation, transaction);
}

// Accepts an object whose sole member is the array "keys" and returns that array unchanged once
// every entry has passed; the first bad entry rejects the whole list.
nlohmann::ordered_json FiscalAuthorizationCoordinator::decodeTrustedKeys(
    const nlohmann::ordered_json& reply, const LocalFiscalScope& scope) {
  if (!reply.is_object() || reply.size() != 1 || !reply.contains("keys") ||
      !reply.at("keys").is_array()) {
    throw PosFormatError(QStringLiteral("Independent fiscal public policies unavailable"));
  }
  const nlohmann::ordered_json& keys = reply.at("keys");
  // An empty list is refused too, since nothing could be verified with it. The replace handler
  // keeps invalid UTF-8 from throwing a JSON exception while the size is measured.
  if (keys.empty() || keys.size() > kCoordinatorMaxTrustedKeys ||
      reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size() >
          kCoordinatorMaxTrustedKeyBytes) {
    throw PosFormatError(QStringLiteral("Independent fiscal public policies out of bounds"));
  }
  QSet<QString> seen;
  for (const auto& entry : keys)
    if (!coordinatorKeyEntryValid(entry, scope, seen))
      throw PosFormatError(QStringLiteral("Independent fiscal key scope invalid"));
  return keys;
}

FiscalAuthorizationCoordinator::FiscalAuthorizationCoordinator(
    PosApiClient client, LocalFiscalScope scope, QString staffNo,
    std::shared_ptr<POSLocalDatabase> database, FiscalSessionCheck sessionCheck,
    FiscalAuthorizationNegotiation negotiation, FiscalImplementationResolver resolver,
    FiscalAuthorizationCoordinatorParts parts)
    : client_(std::move(client)),
      scope_(std::move(scope)),
      staffNo_(std::move(staffNo)),
      database_(database),
      journal_(database, parts.handover),
      parts_(std::move(parts)),
      sessionCheck_(std::move(sessionCheck)),
      negotiation_(std::move(negotiation)),
      resolver_(std::move(resolver)),
      implementation_(FiscalConsumerImplementation::defaultImplementation()) {
  // Both callbacks are called later without a test, and an empty std::function would throw
  // std::bad_function_call in the middle of a confirmation.
  if (!sessionCheck_ || !resolver_)
    throw PosArgumentError(QStringLiteral("Fiscal authorization coordinator incomplete"));
  // Core and clock left out by the caller get the platform implementations here, so later steps
  // can use them without null checks.
  if (!parts_.core) parts_.core = std::make_shared<AndroidFiscalCoreService>(nullptr);
  if (!parts_.clock) parts_.clock = std::make_shared<AndroidFiscalClock>(nullptr);
  if (!parts_.handover) parts_.handover = posFiscalHandoverGate(database_);
}

// The guard run before and after awaits. It throws when the session has ended, a token is missing,
// the client points elsewhere than the scope, or the employee number is malformed. With false it
// leaves out the implementation check, which a production scope can't be expected to meet before
// its implementation is resolved.
void FiscalAuthorizationCoordinator::_current(bool requireImplementation) const {
  // Validation errors of scope and menu are turned into the one scope message, so callers see the
  // same failure as for an ended session.
  try {
    scope_.validate();
    if (negotiation_.catalog) negotiation_.catalog->validate();
  } catch (const PosError&) {
    coordinatorScopeUnavailable();
  }
  if (!sessionCheck_() || client_.terminalToken().isEmpty() ||
      client_.staffSessionToken().isEmpty()) {
    coordinatorScopeUnavailable();
  }
  // The base address must be a bare https origin: user info, a query, a fragment or a path other
  // than "/" is refused, as the origin comparison below looks at scheme, host and port alone and
  // would miss them.
  const QUrl base(client_.baseUrl(), QUrl::StrictMode);
  if (!base.isValid() || base.scheme() != QLatin1String("https") || !base.userInfo().isEmpty() ||
      base.hasQuery() || base.hasFragment() ||
      !(base.path().isEmpty() || base.path() == QLatin1String("/"))) {
    coordinatorScopeUnavailable();
  }
  if (coordinatorOriginOf(base) != coordinatorOriginOf(QUrl(scope_.serverOrigin())))
    coordinatorScopeUnavailable();
  if (requireImplementation) implementation_.requireScope(scope_);
  validateFiscalReference(staffNo_);
}

// Replaces the default implementation by the resolved one for a production scope. Once a release
// digest is present the resolver isn't asked again, so repeated calls cost just the checks.
QCoro::Task<void> FiscalAuthorizationCoordinator::_prepareImplementation() {
  _current(false);
  if (scope_.environment() == QLatin1String("production") &&
      !implementation_.reviewedReleaseDigest()) {
    FiscalConsumerImplementation resolved = co_await resolver_(scope_);
    // The resolver may have suspended for long, so the session is checked again before its result
    // is used. The scope is tested before the assignment; a refused result leaves the earlier
    // implementation in place.
    _current(false);
    resolved.requireScope(scope_);
    implementation_ = std::move(resolved);
  }
  _current();
}

// Writes a denial to the journal when the error belongs to the client's present session, carries a
// listed code and has a 4xx status. In the other cases it does nothing, and the caller rethrows
// the error either way.
QCoro::Task<void> FiscalAuthorizationCoordinator::_recordKnownDenial(
    std::optional<POSFiscalAuthorizationRequest> row, PosApiException error) {
  // An error raised under an earlier login says nothing about the present employee's request, so
  // it isn't recorded; the same goes when there is no row to mark.
  if (!row || error.sessionScope() != client_.requestSessionScope()) co_return;
  if (!coordinatorKnownDenial(error.code())) co_return;
  // Only the service's own answer is a denial: a passing fault or an unknown outcome is not.
  const int status = error.statusCode();
  // A 403 with a listed code counts, a 503 with the same code doesn't. 408 is excluded although it
  // is a 4xx, because after a timeout the service may still have handled the request.
  if (status < 400 || status >= 500 || status == 408) co_return;
  co_await journal_.deny(*row, error.code(), sessionCheck_);
}

// The first caller runs the confirmation; callers arriving meanwhile wait for its outcome, success
// or failure, and send nothing of their own.
QCoro::Task<FiscalVerifiedGrant> FiscalAuthorizationCoordinator::confirm() {
  if (inFlight_) {
    // The local copy keeps the outcome alive, since the running call clears inFlight_ before it
    // wakes the waiters.
    const std::shared_ptr<PosSharedOutcome<FiscalVerifiedGrant>> shared = inFlight_;
    co_await shared->wait();
    co_return shared->get();
  }
  const auto flight = std::make_shared<PosSharedOutcome<FiscalVerifiedGrant>>();
  // Set before the first suspension, so a caller entering while this one waits finds the flight
  // and joins it.
  inFlight_ = flight;
  try {
    auto confirming = _confirmation();
    const FiscalVerifiedGrant grant = co_await confirming;
    flight->succeed(grant);
  } catch (...) {
    // The failure is stored instead of leaving the function here; otherwise the steps below would
    // be skipped, inFlight_ would stay set and the waiters would never be woken.
    flight->fail(std::current_exception());
  }
  // Cleared before finish(), so a woken waiter that confirms again starts a new run instead of
  // reading this finished one.
  if (inFlight_ == flight) inFlight_.reset();
  flight->finish();
  co_return flight->get();
}

// Starts over with a new confirmation: it releases what the journal knows for this scope and
// employee, then confirms. Unlike confirm() it refuses to join a running one, whose request it
// would otherwise release underneath it.
QCoro::Task<FiscalVerifiedGrant> FiscalAuthorizationCoordinator::refresh() {
  co_await _prepareImplementation();
  _current();
  if (inFlight_) throw PosStateError(QStringLiteral("Fiscal confirmation already running"));
  // The handover gate is asked before the journal is touched, so a refusal leaves the existing
  // request as it was.
  co_await parts_.handover->requireNewGrant(scope_, std::nullopt, nullptr);
  _current();
  co_await journal_.releaseKnown(scope_, staffNo_, sessionCheck_);
  _current();
  co_return co_await confirm();
}

// One full run. A request found in the journal is resumed with its own nonce, protocols and
// command key; otherwise a new one is negotiated and journaled. An API failure is held in an
// optional and handled after the try block, because C++ doesn't allow co_await inside a catch
// handler.
QCoro::Task<FiscalVerifiedGrant> FiscalAuthorizationCoordinator::_confirmation() {
  // 1-5: the implementation, the active request and what a new one needs.
  co_await _prepareImplementation();
  _current();
  const std::optional<POSFiscalAuthorizationRequest> active =
      co_await journal_.active(scope_, staffNo_);
  // A request that already holds its envelope has been answered, so finishing it isn't subject to
  // the gate for new grants; a request without one is.
  if (!active || !active->envelope)
    co_await parts_.handover->requireNewGrant(scope_, std::nullopt, nullptr);
  // Checked for new requests alone: a resumed one keeps the protocols it was journaled with,
  // whatever this coordinator now negotiates.
  if (!active && negotiation_.offlineProtocols) {
    for (const char* tag : {kCoordinatorAdjustmentV2, kCoordinatorRounding}) {
      if (negotiation_.offlineProtocols->contains(QLatin1String(tag)))
        implementation_.requireOfflineProtocol(scope_, QLatin1String(tag));
    }
  }
  if (active) {
    const FiscalAuthorizationRequest resumed =
        SqlFiscalAuthorizationJournal::restore(*active, scope_, staffNo_);
    // The menu is part of the request that will be sent again. A different selection can't be
    // slipped into it, so the run stops before any network call.
    if (resumed.catalog() != negotiation_.catalog)
      throw PosStateError(
          QStringLiteral("Recover the original fiscal menu selection before changing it"));
  }

  // 6-7: the service's trusted keys now.
  _current();
  nlohmann::ordered_json keyReply;
  std::optional<PosApiException> keyFailure;
  try {
    keyReply = co_await client_.getOfflineFiscalAuthorizationKeys();
  } catch (const PosApiException& error) {
    keyFailure = error;
  }
  if (keyFailure) {
    _current();
    // The journal is read again because there may be no active row at this point; if this finds
    // none either, no denial is recorded.
    const std::optional<POSFiscalAuthorizationRequest> latest =
        co_await journal_.latest(scope_, staffNo_);
    _current();
    // A key list the service cannot find says nothing against the request.
    if (keyFailure->code() != QLatin1String("NOT_FOUND"))
      co_await _recordKnownDenial(latest, *keyFailure);
    throw *keyFailure;
  }
  _current();
  const nlohmann::ordered_json currentKeys = decodeTrustedKeys(keyReply, scope_);

  // 8-9: the repository and exchange of this confirmation.
  SqlLocalFiscalRepositoryOptions options;
  options.consumerImplementation = implementation_;
  options.core = parts_.core;
  options.clock = parts_.clock;
  options.handover = parts_.handover;
  const QString staffNo = staffNo_;
  // Captures the number by value, so the reader handed to the repository doesn't depend on this
  // coroutine's frame.
  const auto staffReader = [staffNo] { return staffNo; };
  auto repository = std::make_shared<SqlLocalFiscalRepository>(database_, staffReader,
                                                               sessionCheck_, currentKeys, options);
  LocalFiscalAuthorizationExchange exchange(parts_.clock, repository, staffReader);
  // A copy, since a new production request may change it below according to the issuance status,
  // while the negotiation itself stays unchanged.
  QString businessProtocol = negotiation_.businessProtocol;

  // 10: a new production request is negotiated against the current issuance status.
  const bool production = scope_.environment() == QLatin1String("production");
  if (!active && production) {
    const auto& offline = negotiation_.offlineProtocols;
    // Production requires complete cash consumers and one of the two business protocols; anything
    // else stops before the status request and before a row is journaled.
    if (!offline || !offline->hasCompleteCashConsumers() ||
        (businessProtocol != QLatin1String(kCoordinatorReplacements) &&
         businessProtocol != QLatin1String(kCoordinatorCancellations))) {
      throw PosStateError(QStringLiteral("Complete production offline negotiation required"));
    }
    const FiscalCashierPricingRef pricing =
        negotiation_.cashierPricing
            ? std::make_shared<FiscalCashierPricingNegotiation>(*negotiation_.cashierPricing)
            : nullptr;
    nlohmann::ordered_json statusRecord;
    const bool adjustment = offline->contains(QLatin1String(kCoordinatorAdjustmentV2));
    if (adjustment) {
      const auto selection = std::make_shared<FiscalOfflineProtocolSupport>(*offline);
      const FiscalIssuanceProtocolResponse response =
          co_await client_.getAndroidFiscalIssuanceProtocolStatus(
              scope_.installationGeneration(), selection, businessProtocol, pricing);
      statusRecord = response.statusRecord;
    } else {
      // The status is asked for with the wider cancellation protocol, so that the reply can show
      // whether cancelling is available; the protocol really requested is chosen from that reply.
      const std::optional<QString> asked = QString::fromLatin1(kCoordinatorCancellations);
      statusRecord = co_await client_.getAndroidFiscalIssuanceStatus(
          scope_.installationGeneration(), asked, pricing);
    }
    _current();
    // Parsed in both branches, so a record that doesn't fit the scope or employee stops the run
    // before a request is journaled, even where the protocol isn't changed afterwards.
    const FiscalIssuanceStatus status =
        FiscalIssuanceStatus::fromResponse(statusRecord, scope_, staffNo_);
    if (!adjustment) {
      // Both capabilities are needed. A status with "cancel" but without "fiscal.cancel" leads to
      // the replacements protocol, also when the negotiation had named cancellations.
      const bool cancels = status.capabilities().contains(QStringLiteral("cancel")) &&
                           status.businessCapabilities().contains(QStringLiteral("fiscal.cancel"));
      businessProtocol =
          QString::fromLatin1(cancels ? kCoordinatorCancellations : kCoordinatorReplacements);
    }
  }

  // 11-12: the journaled request, new or resumed.
  POSFiscalAuthorizationRequest row;
  if (!active) {
    const std::optional<QString> protocol = businessProtocol;
    FiscalAuthorizationRequest begun =
        co_await exchange.begin(scope_, protocol, negotiation_.cashierPricing, negotiation_.catalog,
                                negotiation_.offlineProtocols);
    // Journaled before it is sent: if the app stops after sending, the next run finds the row and
    // repeats the same request under the same command key instead of creating a second one.
    row = co_await journal_.prepare(std::move(begun), currentKeys, sessionCheck_);
  } else {
    row = *active;
  }
  _current();
  // New and resumed requests are both rebuilt from the row, so what is sent and verified below is
  // what the journal holds.
  const FiscalAuthorizationRequest request =
      SqlFiscalAuthorizationJournal::restore(row, scope_, staffNo_);
  const FiscalGrantExpectation& expectation = request.expectation();

  // 13-14: the request sent under its command key.
  PosOfflineFiscalAuthorization sent;
  sent.installationNo = scope_.installationNo();
  sent.installationGeneration = scope_.installationGeneration();
  sent.requestNonce = expectation.requestNonce();
  sent.bootCount = expectation.bootCount();
  sent.elapsedMillis = expectation.elapsedMillis();
  sent.commandKey = row.commandKey;
  if (request.catalog()) sent.catalog = std::make_shared<FiscalCatalogContext>(*request.catalog());
  sent.businessProtocol = request.businessProtocol();
  if (request.offlineProtocols())
    sent.offlineProtocols =
        std::make_shared<FiscalOfflineProtocolSupport>(*request.offlineProtocols());
  if (request.cashierPricing())
    sent.cashierPricing =
        std::make_shared<FiscalCashierPricingNegotiation>(*request.cashierPricing());
  nlohmann::ordered_json reply;
  std::optional<PosApiException> issueFailure;
  try {
    reply = co_await client_.issueOfflineFiscalAuthorization(sent);
  } catch (const PosApiException& error) {
    issueFailure = error;
  }
  if (issueFailure) {
    _current();
    // Recorded against the row just sent; after a timeout or a server fault the row stays open for
    // a later run.
    co_await _recordKnownDenial(row, *issueFailure);
    throw *issueFailure;
  }
  _current();
  if (!coordinatorReplyValid(reply, request.catalog().has_value()))
    throw PosFormatError(QStringLiteral("Invalid bounded fiscal authorization response"));
  const QString envelope = coordinatorText(reply, "envelope");
  const QString authorizationNo = coordinatorText(reply, "authorization_no");
  const std::optional<QString> catalogSnapshot =
      request.catalog() ? std::optional<QString>(coordinatorText(reply, "catalog_snapshot"))
                        : std::nullopt;

  // 15-18: the envelope verified against the kept and the current keys.
  const nlohmann::ordered_json retainedKeys = SqlFiscalAuthorizationJournal::keys(row);
  co_await parts_.core->verifyOfflineGrant(envelope, retainedKeys, expectation);
  _current();
  const FiscalVerifiedGrant grant =
      co_await parts_.core->verifyOfflineGrant(envelope, currentKeys, expectation);
  _current();
  if (!coordinatorGrantAnswers(grant, request, authorizationNo))
    throw PosFormatError(QStringLiteral("Original fiscal authorization number mismatch"));
  // A new request that didn't negotiate cancellations refuses a grant carrying either cancel
  // capability. Resumed requests are exempt from this check.
  if (!active && production &&
      request.businessProtocol() != QLatin1String(kCoordinatorCancellations) &&
      (grant.capabilities().contains(QStringLiteral("cancel")) ||
       grant.businessCapabilities().contains(QStringLiteral("fiscal.cancel")))) {
    throw PosFormatError(
        QStringLiteral("New production cancellation requires explicit negotiation"));
  }
  // The menu has to agree in both directions: without a requested catalogue a signed commitment is
  // refused, and with one the snapshot must verify against both key lists, like the envelope.
  if (!request.catalog()) {
    if (grant.catalogCommitment())
      throw PosFormatError(QStringLiteral("Unexpected signed menu in a legacy fiscal request"));
  } else {
    co_await parts_.core->verifyOfflineCatalog(*catalogSnapshot, envelope, retainedKeys,
                                               expectation, *request.catalog());
    _current();
    co_await parts_.core->verifyOfflineCatalog(*catalogSnapshot, envelope, currentKeys, expectation,
                                               *request.catalog());
    _current();
  }

  // 19-21: fresh on the fiscal clock, else kept for history only.
  const FiscalClockReading reading = co_await parts_.clock->read();
  _current();
  // The window is a length, computed from the grant's own two instants, so the device's wall clock
  // plays no part. Microseconds are divided by 1000: fifteen minutes give 900000 ms.
  const qint64 windowMillis = (grant.authorization().validUntil().microsecondsSinceEpoch() -
                               grant.authorization().confirmedAt().microsecondsSinceEpoch()) /
                              1000;
  // With a window of 900000 ms, an answer 899999 ms after the start is fresh and one at 900000 ms
  // isn't. A restart of the device in between also makes it stale, whatever the elapsed time.
  const bool fresh = reading.bootCount == expectation.bootCount() &&
                     reading.elapsedMillis >= expectation.elapsedMillis() &&
                     reading.elapsedMillis - expectation.elapsedMillis() < windowMillis;
  // The envelope is kept before freshness and status are judged, so a failure in the steps below
  // doesn't lose the signed answer.
  const POSFiscalAuthorizationRequest retained = co_await journal_.retainOriginal(
      row, envelope, authorizationNo, sessionCheck_, catalogSnapshot);
  _current();
  if (!fresh) {
    // The null install means that the journal takes the envelope while no grant is registered; the
    // throw then tells the caller that a new online confirmation is needed.
    co_await journal_.accept(retained, envelope, authorizationNo, nullptr, sessionCheck_);
    throw PosStateError(QStringLiteral(
        "Original authority recovered for history; explicit new online confirmation required"));
  }

  // 22: the service's current issuance status must still cover the grant.
  std::optional<PosApiException> statusFailure;
  std::optional<PosFormatError> statusMalformed;
  bool permitted = false;
  try {
    const FiscalCashierPricingRef pricing = sent.cashierPricing;
    nlohmann::ordered_json statusRecord;
    // The status is asked for with the request's own protocols and pricing, so it is judged on the
    // same terms as the grant.
    if (!request.offlineProtocols()) {
      statusRecord = co_await client_.getAndroidFiscalIssuanceStatus(
          scope_.installationGeneration(), request.businessProtocol(), pricing);
    } else {
      const QString protocol = request.businessProtocol().value_or(QString());
      const FiscalIssuanceProtocolResponse response =
          co_await client_.getAndroidFiscalIssuanceProtocolStatus(
              scope_.installationGeneration(), sent.offlineProtocols, protocol, pricing);
      const FiscalOfflineProtocolSupportRef& confirmed = response.offlineProtocols;
      // The service must confirm the very tags the grant was signed with; a difference is raised
      // as a format error and so ends in the denial for malformed statuses below.
      if (!confirmed || !grant.offlineProtocols() ||
          confirmed->tags() != grant.offlineProtocols()->tags())
        throw PosFormatError(QStringLiteral("Signed offline protocol confirmation differs"));
      statusRecord = response.statusRecord;
    }
    const FiscalIssuanceStatus status =
        FiscalIssuanceStatus::fromResponse(statusRecord, scope_, staffNo_);
    _current();
    permitted = status.permits(grant);
  } catch (const PosApiException& error) {
    statusFailure = error;
  } catch (const PosFormatError& error) {
    statusMalformed = error;
  }
  if (statusFailure) {
    _current();
    co_await _recordKnownDenial(retained, *statusFailure);
    throw *statusFailure;
  }
  // A status that can't be understood isn't treated as a passing fault: the row is denied for
  // manual review and the grant isn't installed.
  if (statusMalformed) {
    _current();
    co_await journal_.deny(retained, QStringLiteral("FISCAL_MANUAL_REVIEW_REQUIRED"),
                           sessionCheck_);
    throw *statusMalformed;
  }
  // A well-formed status that no longer covers the grant closes the row, so a later run won't
  // install this envelope.
  if (!permitted) {
    co_await journal_.deny(retained, QStringLiteral("FISCAL_SETUP_INCOMPLETE"), sessionCheck_);
    throw PosStateError(
        QStringLiteral("Original grant requires a new current fiscal confirmation"));
  }

  // 23: installed inside the accepting transaction.
  _current();
  // The callback holds a plain pointer to the exchange in this coroutine's frame. That holds good
  // because accept() is awaited before the frame ends; the callback must not be kept for later
  // use. Request and envelope are copied into it.
  LocalFiscalAuthorizationExchange* exchanged = &exchange;
  FiscalGrantInstall install = [exchanged, request, envelope](PosTransaction& transaction) {
    return exchanged->accept(request, envelope, &transaction);
  };
  co_await journal_.accept(retained, envelope, authorizationNo, install, sessionCheck_);
  _current();
  co_return grant;
}

// Chooses what to ask for. Pricing needs production, a menu and at least one of the two
// permissions: with "order.gift" alone the purposes are just that one, and with neither no pricing
// is negotiated.
FiscalAuthorizationNegotiation fiscalAuthorizationNegotiationFor(
    std::optional<FiscalCatalogContext> catalog, const QStringList& permissions,
    const QString& environment) {
  const bool production = environment == QLatin1String("production");
  FiscalAuthorizationNegotiation negotiation;
  if (catalog && production) {
    QStringList purposes;
    for (const char* purpose : {"order.discount", "order.gift"})
      if (permissions.contains(QLatin1String(purpose))) purposes.append(QLatin1String(purpose));
    if (!purposes.isEmpty()) negotiation.cashierPricing = FiscalCashierPricingNegotiation(purposes);
  }
  // Outside production no offline protocols are asked for, and a grant that names any is then
  // refused as not answering the request.
  if (production) negotiation.offlineProtocols = FiscalOfflineProtocolSupport::current();
  // In production this is a starting value; where the adjustment protocol isn't negotiated, a new
  // request may move to cancellations once the issuance status has been read.
  negotiation.businessProtocol = production
                                     ? QStringLiteral("original_fiscal_replacements_v1")
                                     : QStringLiteral("original_order_fulfillment_tips_refunds_v1");
  negotiation.catalog = std::move(catalog);
  return negotiation;
}

std::shared_ptr<FiscalAuthorizationCoordinator> createFiscalAuthorizationCoordinator(
    std::optional<FiscalCatalogContext> catalog, PosApiClient client,
    std::shared_ptr<POSLocalDatabase> database, FiscalSessionCheck sessionCheck,
    QStringList permissions, LocalFiscalScope scope, QString staffNo,
    FiscalAuthorizationCoordinatorParts parts) {
  // Refused before anything is built, so a production coordinator doesn't come into being without
  // a reviewed release.
  if (scope.environment() == QLatin1String("production") && !kReviewedProductionFiscalRelease)
    throw PosStateError(QStringLiteral("Production fiscal release required"));
  FiscalAuthorizationNegotiation negotiation =
      fiscalAuthorizationNegotiationFor(std::move(catalog), permissions, scope.environment());
  // Copied out before `parts` is moved into the coordinator; the resolver shares ownership of it.
  // A null core is passed on as it is and replaced when the resolver runs.
  std::shared_ptr<FiscalCoreService> core = parts.core;
  FiscalImplementationResolver resolver = [core](LocalFiscalScope resolved) {
    return resolveFiscalConsumerImplementation(std::move(resolved), core);
  };
  return std::make_shared<FiscalAuthorizationCoordinator>(
      std::move(client), std::move(scope), std::move(staffNo), std::move(database),
      std::move(sessionCheck), std::move(negotiation), std::move(resolver), std::move(parts));
}

// Gives the default implementation for the test environment. For any other it requires the
// reviewed release and builds the implementation from the consumer identity that the core reads.
QCoro::Task<FiscalConsumerImplementation> resolveFiscalConsumerImplementation(
    LocalFiscalScope scope, std::shared_ptr<FiscalCoreService> core) {
  scope.validate();
  if (scope.environment() == QLatin1String("test"))
    co_return FiscalConsumerImplementation::defaultImplementation();
  if (!kReviewedProductionFiscalRelease)
    throw PosStateError(QStringLiteral("Reviewed native fiscal release required"));
  if (!core) core = std::make_shared<AndroidFiscalCoreService>(nullptr);
  const FiscalConsumerIdentity identity = co_await core->readOfflineConsumerIdentity();
  co_return FiscalConsumerImplementation::forProduction(identity);
}

}  // namespace pos
