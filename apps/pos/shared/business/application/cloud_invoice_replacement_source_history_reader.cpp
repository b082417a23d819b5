/*
 * Finds which of one employee's source requests governs an original, and asks the service about
 * one exact request. Both operations resolve the scope bound to the pairing, read the local
 * journal under it, then resolve the scope again, because the session, the client or the binding
 * may change during a wait. Journal rows are used only when both scopes have the same key. The
 * lookup also compares the service's own registration with that scope before a coordinator asks
 * for the request. The journal and the coordinator get callbacks into the reader, so it must stay
 * alive until a started task has ended.
 */
#include "apps/pos/shared/business/application/cloud_invoice_replacement_source_history_reader.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_source_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

using SourceState = LocalCloudInvoiceReplacementSourceState;

namespace {

// The employee needs all three at once. They are asked for again on every check, so a permission
// lost during a wait stops the next step.
constexpr const char* kSourceReaderPermissions[] = {"fiscal.update", "bill.checkout",
                                                    "offline_sync.upload"};

[[noreturn]] void sourceReaderRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

}  // namespace

CloudInvoiceReplacementSourceHistoryReader::CloudInvoiceReplacementSourceHistoryReader(
    PosApiClient client, FiscalPairingContext pairing,
    std::function<bool(const QString&)> hasPermission, std::function<bool()> isCurrent,
    std::shared_ptr<LocalFiscalIdentityRepository> identity, QString staffNo)
    : client_(std::move(client)),
      pairing_(std::move(pairing)),
      hasPermission_(std::move(hasPermission)),
      isCurrent_(std::move(isCurrent)),
      identity_(std::move(identity)),
      staffNo_(std::move(staffNo)) {
  // Checks the member, since the parameter has already been moved from.
  validateFiscalReference(staffNo_);
}

CloudInvoiceReplacementSourceHistoryReader::~CloudInvoiceReplacementSourceHistoryReader() = default;

bool CloudInvoiceReplacementSourceHistoryReader::isCurrentReader() const {
  // The callbacks are tested before they are called, as calling an empty std::function throws. A
  // missing part therefore reads as "not current" and not as a failure.
  if (!fiscalCoreVouchesForReader() || !identity_ || !isCurrent_ || !isCurrent_() ||
      !hasPermission_) {
    return false;
  }
  for (const char* permission : kSourceReaderPermissions) {
    if (!hasPermission_(QString::fromLatin1(permission))) return false;
  }
  // The address must parse, share the pairing's origin and have no path beyond "/": a base ending
  // in "/api" fails. The terminal is compared as text, so for pairing terminal 7 the client must
  // say "7"; "07" would not match.
  const std::optional<FiscalHttpsAddress> base = fiscalHttpsAddress(client_.baseUrl());
  return base && (base->path.isEmpty() || base->path == QLatin1String("/")) &&
         base->origin == pairing_.origin() &&
         client_.terminalId() == QString::number(pairing_.terminalId());
}

void CloudInvoiceReplacementSourceHistoryReader::_current() const {
  if (!isCurrentReader()) sourceReaderRefuses("Current original cloud source reader changed");
}

// Yields the scope the pairing is bound to. The reader is checked before the binding is read and
// again after it, so a binding that arrives for a session already left is dropped.
QCoro::Task<LocalFiscalScope> CloudInvoiceReplacementSourceHistoryReader::_boundScope(
    PosTransaction* transaction) {
  _current();
  auto reading = identity_->binding(pairing_, transaction);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  _current();
  // No binding, or one made for another server, ends in FiscalIdentityRecoveryRequired, which
  // callers can tell from the plain refusals here.
  if (!binding || binding->scope().serverOrigin() != pairing_.origin()) {
    throw FiscalIdentityRecoveryRequired();
  }
  if (binding->scope().environment() == QLatin1String("test")) {
    sourceReaderRefuses("TEST fiscal build required");
  }
  LocalFiscalScope scope = binding->scope();
  co_return scope;
}

// Resolves the binding anew and compares scope keys. The scope is taken by value because the
// coroutine uses it after a wait, when a caller's object behind a reference might be gone.
QCoro::Task<void> CloudInvoiceReplacementSourceHistoryReader::_sameScope(
    LocalFiscalScope scope, PosTransaction* transaction) {
  auto bounding = _boundScope(transaction);
  const LocalFiscalScope bound = co_await bounding;
  if (bound.scopeKey() != scope.scopeKey()) throw FiscalIdentityRecoveryRequired();
  _current();
}

// The journal carries a callback that holds a bare pointer to this reader, so neither it nor a
// copy of it may outlive the reader.
LocalCloudInvoiceReplacementSourceJournal CloudInvoiceReplacementSourceHistoryReader::_journal()
    const {
  return LocalCloudInvoiceReplacementSourceJournal(identity_->database(),
                                                   [this] { return isCurrentReader(); });
}

// For the employee's rows A ended, B unfinished, C ended, the answer is B; with only A and C it is
// C. With B and C both unfinished it refuses instead of choosing one.
QCoro::Task<std::optional<SourceState>> CloudInvoiceReplacementSourceHistoryReader::read(
    QString originalDocumentNo) {
  auto bounding = _boundScope();
  const LocalFiscalScope scope = co_await bounding;
  LocalCloudInvoiceReplacementSourceJournal journal = _journal();
  auto reading = journal.readForOriginal(scope, originalDocumentNo);
  const std::vector<SourceState> states = co_await reading;
  auto checking = _sameScope(scope);
  co_await checking;

  std::vector<SourceState> mine;
  std::vector<SourceState> unfinished;
  for (const SourceState& state : states) {
    // Rows of other employees are dropped before the count, so a colleague's unfinished request
    // neither governs here nor causes the refusal below.
    if (state.request().staffNo() != staffNo_) continue;
    mine.push_back(state);
    if (!state.ended()) unfinished.push_back(state);
  }
  if (unfinished.size() >= 2)
    sourceReaderRefuses("Multiple original source requests require review");
  if (unfinished.size() == 1) co_return unfinished.front();
  if (mine.empty()) co_return std::nullopt;
  // The journal reads oldest first: the last is the newest.
  co_return mine.back();
}

// Goes from the journal row to the registration and then to the request itself, with a scope check
// after each stage.
QCoro::Task<SourceState> CloudInvoiceReplacementSourceHistoryReader::lookup(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  auto bounding = _boundScope();
  const LocalFiscalScope scope = co_await bounding;
  LocalCloudInvoiceReplacementSourceJournal journal = _journal();
  auto reading = journal.read(scope, serverCommandKey);
  const std::optional<SourceState> state = co_await reading;
  auto checking = _sameScope(scope);
  co_await checking;
  // One refusal covers a missing row and a difference in employee, original or digest. It comes
  // before the service is asked anything.
  if (!state || state->request().staffNo() != staffNo_ ||
      state->request().originalDocumentNo() != originalDocumentNo ||
      state->request().requestDigest() != requestDigest) {
    sourceReaderRefuses("Exact original cloud source request required");
  }

  // The registration is asked for by the generation of the bound scope, and the answer is parsed
  // against that generation and the client's address.
  const QString generation = scope.installationGeneration();
  PosApiTask asking = client_.getRegisteredAndroidFiscalScope(generation);
  const nlohmann::ordered_json answer = co_await asking;
  const RegisteredFiscalScope registered =
      RegisteredFiscalScope::fromResponse(answer, generation, client_.baseUrl());
  // The local binding may have moved during the service call, so it is confirmed first; only then
  // does comparing the registration with `scope` mean anything.
  auto checkingRegistration = _sameScope(scope);
  co_await checkingRegistration;
  if (registered.scope().scopeKey() != scope.scopeKey()) throw FiscalIdentityRecoveryRequired();

  // The callbacks capture this reader, and the scope by value. `ensureNewSourceAuthority` stays
  // empty: lookup is the only call made on this coordinator.
  CloudInvoiceReplacementSourceParts parts{
      .client = client_,
      .isCurrent = [this] { return isCurrentReader(); },
      .journal = journal,
      .scope = scope,
      .staffNo = staffNo_,
      .terminalId = pairing_.terminalId(),
      // Inside the transaction that keeps the reply its reads must join it.
      .ensureCurrent = [this, scope](PosTransaction* t) { return _sameScope(scope, t); },
      .ensureNewSourceAuthority = {}};
  CloudInvoiceReplacementSourceCoordinator coordinator(std::move(parts));
  auto looking = coordinator.lookup(serverCommandKey);
  SourceState stored = co_await looking;
  // A scope that changed during the lookup makes this throw, so the caller gets no state that
  // belongs to the earlier binding.
  auto checkingAgain = _sameScope(scope);
  co_await checkingAgain;
  co_return stored;
}

}  // namespace pos
