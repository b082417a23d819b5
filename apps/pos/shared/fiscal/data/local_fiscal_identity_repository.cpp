/*
 * Keeps three records of the terminal's fiscal identity in step: the native store's identity, the
 * single local identity row, and the scope stored for each pairing. Setup prepares a native
 * identity, commits its row, and only then confirms it; scopes are bound after that. Lookups start
 * from the same joint read of native store and row, then follow the pairing's stored scope and,
 * where there is one, the issuer journal. Disagreement between these sources ends in a recovery
 * exception, and no step here rewrites one source to match another.
 */
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_issuer_transition_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using IdentityArgs = std::vector<PosSqlValue>;

// Marked noreturn because callers dereference straight after a failed check would have ended here,
// as `identityCellText` does with its pointer.
[[noreturn]] void requireIdentityRecovery() { throw FiscalIdentityRecoveryRequired(); }

// An empty check counts as an ended session. Setup calls this again after its awaits, since the
// session can end while the coroutine is suspended.
void requireSetupSession(const FiscalSessionCheck& session) {
  if (!session || !session()) {
    throw PosStateError(QString::fromLatin1(kFiscalSetupSessionChangedText));
  }
}

// Both no identity and a "prepared" one give false, so callers that need to tell them apart must
// look at the optional itself.
bool isConfirmedIdentity(const std::optional<NativeFiscalIdentity>& identity) {
  return identity && identity->phase == QLatin1String("confirmed");
}

// The stored text of a cell; a value of another kind is a row this terminal did not write.
QString identityCellText(const PosResultRow& row, int index) {
  // `get_if` gives null for a NULL or integer cell, so neither is turned into text.
  const auto* text = std::get_if<QString>(&row.at(index));
  if (text == nullptr) requireIdentityRecovery();
  return *text;
}

struct LocalIdentityRow {
  qint64 slot = 0;
  QString generation;
};

// The scope key is held beside the JSON although it can be worked out from it; `originalBinding`
// compares the two to notice a row whose halves differ.
struct StoredScopeBinding {
  QString scopeKey;
  QString registrationJson;
};

// The stored form of a registration: the service's own shape, keys in this order.
QString scopeBindingJson(const RegisteredFiscalScope& registered) {
  // `ordered_json` keeps insertion order, so the order of these assignments is the order in the
  // stored text. `originalBinding` hands this document back to `fromResponse`, so the keys must
  // stay those it reads.
  Json document = Json::object();
  document["scope"] = registered.scope().toJson();
  document["status"] = fiscalUtf8(registered.status());
  document["last_record_sequence"] = static_cast<std::int64_t>(registered.lastRecordSequence());
  return QString::fromStdString(posCompactJson(document));
}

}  // namespace

LocalFiscalIdentityRepository::LocalFiscalIdentityRepository(
    std::shared_ptr<POSLocalDatabase> database, BinaryMessenger* messenger,
    std::shared_ptr<LocalFiscalIssuerTransitionRepository> issuerBindings)
    : database_(std::move(database)),
      store_(messenger),
      issuerBindings_(std::move(issuerBindings)) {
  // The checks read the members, because the parameters have already been moved from.
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  // One transaction is passed both to this repository's statements and to the journal's, which
  // only works when both use the same database.
  if (issuerBindings_ && issuerBindings_->database() != database_) {
    throw PosArgumentError(QStringLiteral("Fiscal binding reader must share the owning database"));
  }
}

// Joins the native identity with its row. No row, no history and a native identity that is absent
// or "prepared" gives `hasRow` false; one row in slot 1 with the native generation gives true, in
// either phase. Any other combination throws.
QCoro::Task<LocalFiscalIdentityRepository::LocalIdentityRead>
LocalFiscalIdentityRepository::readWithRow(PosTransaction* transaction) {
  auto asking = store_.read();
  const std::optional<NativeFiscalIdentity> native = co_await asking;
  std::function<std::optional<LocalIdentityRow>(PosSqlConnection&)> step =
      [](PosSqlConnection& c) -> std::optional<LocalIdentityRow> {
    // Selected without a filter or limit, so that a second row is seen and refused instead of
    // being passed over.
    const auto rows =
        c.select(QStringLiteral("SELECT slot, generation FROM pos_fiscal_local_identities"));
    if (rows.empty()) return std::nullopt;
    const auto* slot = std::get_if<qint64>(&rows.front().at(0));
    if (rows.size() != 1 || slot == nullptr) requireIdentityRecovery();
    return LocalIdentityRow{*slot, identityCellText(rows.front(), 1)};
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::optional<LocalIdentityRow> row = co_await reading;
  if (!row) {
    // A database with fiscal history, or a native identity already confirmed, belongs to an
    // installation this database no longer records.
    auto checking = hasHistory(transaction);
    if (co_await checking) requireIdentityRecovery();
    if (isConfirmedIdentity(native)) requireIdentityRecovery();
    co_return LocalIdentityRead{native, false};
  }
  // A row holding g1 beside a native g2, or beside none, stops here. `hasRow` true therefore
  // implies that the identity has a value, which `initializeIn` relies on when it dereferences it.
  if (!native || native->generation != row->generation || row->slot != 1) {
    requireIdentityRecovery();
  }
  co_return LocalIdentityRead{native, true};
}

// Also returns a "prepared" identity that has no row yet, so callers needing a finished
// installation must check the phase.
QCoro::Task<std::optional<NativeFiscalIdentity>> LocalFiscalIdentityRepository::read(
    PosTransaction* transaction) {
  auto reading = readWithRow(transaction);
  const LocalIdentityRead read = co_await reading;
  std::optional<NativeFiscalIdentity> identity = read.identity;
  co_return identity;
}

// Seven probes give one 0 or 1: six tables with any row at all, and the queue only for issuer
// transition controls, as other queued work says nothing about fiscal use.
QCoro::Task<bool> LocalFiscalIdentityRepository::hasHistory(PosTransaction* transaction) {
  std::function<bool(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    const std::optional<PosSqlValue> present = c.scalar(
        QStringLiteral("SELECT (EXISTS (SELECT 1 FROM pos_fiscal_installations) "
                       "OR EXISTS (SELECT 1 FROM pos_fiscal_records) "
                       "OR EXISTS (SELECT 1 FROM pos_fiscal_series) "
                       "OR EXISTS (SELECT 1 FROM pos_fiscal_print_intents) "
                       "OR EXISTS (SELECT 1 FROM pos_fiscal_authorization_requests) "
                       "OR EXISTS (SELECT 1 FROM pos_fiscal_scope_bindings) "
                       "OR EXISTS (SELECT 1 FROM pos_local_queue_items WHERE queue_type = ?)) "
                       "AS present"),
        IdentityArgs{QString::fromLatin1(kPosFiscalIssuerTransitionControl)});
    const auto* value = present ? std::get_if<qint64>(&*present) : nullptr;
    // A missing or non-integer answer counts as history, so doubt blocks a new identity instead of
    // allowing one.
    return value == nullptr || *value != 0;
  };
  auto checking = fiscalDataRun(*database_, transaction, std::move(step));
  co_return co_await checking;
}

// If setup stops between the commit and the confirmation, the row stands beside a "prepared"
// identity. The next call gets that generation back from `initializeIn` and goes on to confirm it,
// without a second insert.
QCoro::Task<NativeFiscalIdentity> LocalFiscalIdentityRepository::initialize(
    FiscalSessionCheck session) {
  requireSetupSession(session);
  std::function<QCoro::Task<NativeFiscalIdentity>(PosTransaction&)> body =
      [this, session](PosTransaction& transaction) { return initializeIn(transaction, session); };
  auto recording = database_->transaction(std::move(body));
  const NativeFiscalIdentity identity = co_await recording;
  // Confirmed only once the row is committed: a confirmed identity without its row is one this
  // database never recorded.
  requireSetupSession(session);
  auto confirming = store_.confirm(identity.generation);
  const NativeFiscalIdentity confirmed = co_await confirming;
  // The row is already committed by now, so a session that ends here fails the call but leaves the
  // row in place.
  requireSetupSession(session);
  if (confirmed.generation != identity.generation || !isConfirmedIdentity(confirmed)) {
    requireIdentityRecovery();
  }
  co_return confirmed;
}

// Runs inside the transaction and never confirms; it returns the recorded identity or the one
// whose row it has just inserted.
QCoro::Task<NativeFiscalIdentity> LocalFiscalIdentityRepository::initializeIn(
    PosTransaction& transaction, FiscalSessionCheck session) {
  requireSetupSession(session);
  auto reading = readWithRow(&transaction);
  const LocalIdentityRead read = co_await reading;
  requireSetupSession(session);
  if (read.hasRow) {
    NativeFiscalIdentity recorded = *read.identity;
    co_return recorded;
  }
  auto checking = hasHistory(&transaction);
  if (co_await checking) requireIdentityRecovery();
  requireSetupSession(session);
  // A prepared identity left by an interrupted setup is taken as it is.
  std::optional<NativeFiscalIdentity> identity = read.identity;
  if (!identity) {
    auto preparing = store_.prepare();
    identity = co_await preparing;
  }
  requireSetupSession(session);
  // `readWithRow` has already refused a confirmed identity without a row, so this chiefly holds
  // the answer of `prepare` to the expected phase.
  if (identity->phase != QLatin1String("prepared")) requireIdentityRecovery();
  const QString generation = identity->generation;
  // Slot 1 is the only slot `readWithRow` accepts, so the two must change together.
  std::function<void(PosSqlConnection&)> step = [generation](PosSqlConnection& c) {
    c.execute(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        IdentityArgs{generation});
  };
  auto inserting = transaction.run(std::move(step));
  co_await inserting;
  // Throwing here leaves the transaction body before it completes, so the new row is not committed
  // for an ended session.
  requireSetupSession(session);
  NativeFiscalIdentity prepared = *identity;
  co_return prepared;
}

// Reads only the root registration and ignores later changes of issuer; `binding` is the one that
// follows those.
QCoro::Task<std::optional<RegisteredFiscalScope>> LocalFiscalIdentityRepository::originalBinding(
    FiscalPairingContext pairing, PosTransaction* transaction) {
  auto reading = read(transaction);
  const std::optional<NativeFiscalIdentity> identity = co_await reading;
  if (!isConfirmedIdentity(identity)) co_return std::nullopt;
  const QString contextKey = pairing.key();
  std::function<std::optional<StoredScopeBinding>(PosSqlConnection&)> step =
      [contextKey](PosSqlConnection& c) -> std::optional<StoredScopeBinding> {
    const auto rows = c.select(QStringLiteral("SELECT scope_key, registration_json FROM "
                                              "pos_fiscal_scope_bindings WHERE context_key = ?"),
                               IdentityArgs{contextKey});
    // At most one row can match: the upsert in `bindIn` names `context_key` as its conflict
    // target, which requires it to be unique.
    if (rows.empty()) return std::nullopt;
    return StoredScopeBinding{identityCellText(rows.front(), 0), identityCellText(rows.front(), 1)};
  };
  auto selecting = fiscalDataRun(*database_, transaction, std::move(step));
  const std::optional<StoredScopeBinding> stored = co_await selecting;
  if (!stored) co_return std::nullopt;
  const Json document = readFiscalJson(stored->registrationJson);
  RegisteredFiscalScope registered =
      RegisteredFiscalScope::fromResponse(document, identity->generation, pairing.origin());
  // The scope is rebuilt from the JSON, the installation's generation and the pairing's origin. If
  // its key differs from the stored column, the row belongs to other values of these and is
  // refused.
  if (registered.scope().scopeKey() != stored->scopeKey) requireIdentityRecovery();
  co_return registered;
}

// Without a control, a repository with no journal answers the stored scope as it is. With a
// journal, a stored scope goes on to `resolve`, and a missing one must first pass
// `requireUnbound`. With a control, scope, journal and confirmed identity are all required.
QCoro::Task<std::optional<RegisteredFiscalScope>> LocalFiscalIdentityRepository::binding(
    FiscalPairingContext pairing, PosTransaction* transaction) {
  auto reading = originalBinding(pairing, transaction);
  const std::optional<RegisteredFiscalScope> stored = co_await reading;
  const QString contextKey = pairing.key();
  std::function<bool(PosSqlConnection&)> step = [contextKey](PosSqlConnection& c) {
    return !c.select(
                 QStringLiteral("SELECT id FROM pos_local_queue_items WHERE queue_type = ? "
                                "AND entity_id = ? LIMIT 1"),
                 IdentityArgs{QString::fromLatin1(kPosFiscalIssuerTransitionControl), contextKey})
                .empty();
  };
  auto looking = fiscalDataRun(*database_, transaction, std::move(step));
  const bool hasControl = co_await looking;
  if (!hasControl) {
    if (!issuerBindings_) co_return stored;
    if (!stored) {
      auto again = read(transaction);
      const std::optional<NativeFiscalIdentity> identity = co_await again;
      if (isConfirmedIdentity(identity)) {
        // Only a failure matters here; the result is not used, and the answer stays none.
        auto unbound = issuerBindings_->requireUnbound(pairing, identity->generation, transaction);
        co_await unbound;
      }
      co_return std::nullopt;
    }
  }
  auto again = read(transaction);
  const std::optional<NativeFiscalIdentity> identity = co_await again;
  // A change of issuer recorded for a pairing without its root registration, or where no
  // journal resolves it, is a history this repository cannot follow.
  if (!stored || !issuerBindings_ || !isConfirmedIdentity(identity)) requireIdentityRecovery();
  auto resolving = issuerBindings_->resolve(pairing, *stored, identity->generation, transaction);
  std::optional<RegisteredFiscalScope> resolved = co_await resolving;
  co_return resolved;
}

// The arguments are captured by value, and `bindIn` works on whichever transaction the database
// hands to the body.
QCoro::Task<void> LocalFiscalIdentityRepository::bind(FiscalPairingContext pairing,
                                                      RegisteredFiscalScope registered,
                                                      FiscalSessionCheck session,
                                                      PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, pairing, registered,
                                                            session](PosTransaction& joined) {
    return bindIn(joined, pairing, registered, session);
  };
  auto storing = database_->transaction(transaction, std::move(body));
  co_await storing;
}

QCoro::Task<void> LocalFiscalIdentityRepository::bindIn(PosTransaction& transaction,
                                                        FiscalPairingContext pairing,
                                                        RegisteredFiscalScope registered,
                                                        FiscalSessionCheck session) {
  requireSetupSession(session);
  auto reading = read(&transaction);
  const std::optional<NativeFiscalIdentity> identity = co_await reading;
  if (!isConfirmedIdentity(identity)) requireIdentityRecovery();
  const LocalFiscalScope& scope = registered.scope();
  if (scope.serverOrigin() != pairing.origin()) requireIdentityRecovery();
  auto resolving = binding(pairing, &transaction);
  const std::optional<RegisteredFiscalScope> current = co_await resolving;
  // Binding again may refresh a scope but not replace it: with key A current, a registration for A
  // passes and one for B throws.
  if (current && current->scope().scopeKey() != scope.scopeKey()) requireIdentityRecovery();
  // With installation g1, a g1 scope is written below. A g2 scope passes only if `binding` already
  // resolves to that same scope through the journal.
  if (scope.installationGeneration() != identity->generation) {
    // A later issuer generation's scope: the issuer journal keeps it, nothing is stored here.
    if (!current || !issuerBindings_) requireIdentityRecovery();
  } else {
    const QString contextKey = pairing.key();
    const QString scopeKey = scope.scopeKey();
    const QString registrationJson = scopeBindingJson(registered);
    std::function<void(PosSqlConnection&)> step = [contextKey, scopeKey,
                                                   registrationJson](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings (context_key, scope_key, "
                               "registration_json) VALUES (?, ?, ?) ON CONFLICT (context_key) "
                               "DO UPDATE SET scope_key = excluded.scope_key, "
                               "registration_json = excluded.registration_json"),
                IdentityArgs{contextKey, scopeKey, registrationJson});
    };
    auto writing = transaction.run(std::move(step));
    co_await writing;
  }
  requireSetupSession(session);
}

// With installation g1 and a binding moved to g2, the answer is g2 as "confirmed". Without a
// binding it is the installation identity as read, which may be "prepared" or none.
QCoro::Task<std::optional<NativeFiscalIdentity>> LocalFiscalIdentityRepository::activeIdentity(
    FiscalPairingContext pairing, PosTransaction* transaction) {
  auto reading = read(transaction);
  const std::optional<NativeFiscalIdentity> identity = co_await reading;
  auto resolving = binding(pairing, transaction);
  const std::optional<RegisteredFiscalScope> current = co_await resolving;
  // The phase can be given as "confirmed" because `binding` returns a scope only when the
  // installation identity is confirmed.
  if (current) {
    // After a change of issuer this is the issuer's generation, not the installation's.
    std::optional<NativeFiscalIdentity> active = NativeFiscalIdentity{
        current->scope().installationGeneration(), QStringLiteral("confirmed")};
    co_return active;
  }
  co_return identity;
}

std::shared_ptr<LocalFiscalIdentityRepository> createAndroidFiscalIdentityRepository(
    std::shared_ptr<POSLocalDatabase> database, BinaryMessenger* messenger,
    std::shared_ptr<FiscalHandoverGate> handover) {
  if (!handover) handover = posFiscalHandoverGate(database);
  // The journal reads through the plain repository, so the two never call each other.
  auto plain = std::make_shared<LocalFiscalIdentityRepository>(database, messenger);
  // Journal and final repository get the same database pointer, as the constructor's check
  // demands.
  auto journal =
      std::make_shared<LocalFiscalIssuerTransitionRepository>(database, plain, messenger, handover);
  return std::make_shared<LocalFiscalIdentityRepository>(database, messenger, journal);
}

FiscalActiveIdentityReader::FiscalActiveIdentityReader(
    std::shared_ptr<LocalFiscalIdentityRepository> repository, FiscalPairingReader pairing)
    : repository_(std::move(repository)), pairing_(std::move(pairing)) {
  if (!repository_ || !pairing_) {
    throw PosArgumentError(QStringLiteral("Fiscal identity reader requires its sources"));
  }
}

// No transaction spans these reads, so the pairing is asked for before and after. If it was A
// first and is B, or none, afterwards, the identity just read is discarded with an exception.
QCoro::Task<std::optional<NativeFiscalIdentity>> FiscalActiveIdentityReader::read() {
  auto asking = pairing_();
  const std::optional<FiscalPairingContext> first = co_await asking;
  std::optional<NativeFiscalIdentity> identity;
  if (first) {
    auto reading = repository_->activeIdentity(*first);
    identity = co_await reading;
  } else {
    auto reading = repository_->read();
    identity = co_await reading;
  }
  auto askingAgain = pairing_();
  const std::optional<FiscalPairingContext> second = co_await askingAgain;
  // The identity belongs to the first pairing only if the pairing stayed.
  const QString firstKey = first ? first->key() : QString();
  const QString secondKey = second ? second->key() : QString();
  // Presence is compared as well as the key, so a missing pairing is never taken for one whose key
  // is empty.
  if (first.has_value() != second.has_value() || firstKey != secondKey) requireIdentityRecovery();
  co_return identity;
}

}  // namespace pos
