// The composition of the recovery runtime: the supervisor's session, the active binding of the
// pairing, the consumer implementation and the trusted keys, read and checked in turn, then the
// repositories and coordinators built over them.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_coordinator.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using CompositionJson = nlohmann::ordered_json;

[[noreturn]] void compositionFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

constexpr const char* kCompositionChanged = "Current supervisor composition changed";

// What the composition test reads: the client as captured, its request scope at capture.
struct CompositionCapture {
  // The runtime's currency function keeps this capture alive, so later tests read the client,
  // pairing and permission function it was composed with, not ones passed in afterwards.
  OriginalCashDeliveryRecoveryComposition c;
  QString sessionScope;
};

// Answers with a bool instead of failing, so one test serves both compositionCurrent during
// composition and the runtime's own isCurrent function afterwards.
bool compositionHolds(const CompositionCapture& k) {
  const OriginalCashDeliveryRecoveryComposition& c = k.c;
  // Each function is tested for being set before it is called, because calling an empty
  // std::function throws std::bad_function_call and would replace the fixed error text.
  if (!c.sessionCurrent || !c.sessionCurrent() || !c.core || !c.core->available()) return false;
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(c.client.baseUrl());
  // The terminal is compared as decimal text: a pairing for terminal 12 matches "12" but not
  // "012". The address is tested for presence before its origin is read, since an unreadable base
  // URL gives none.
  if (c.client.requestSessionScope() != k.sessionScope ||
      c.client.terminalId() != QString::number(c.pairing.terminalId()) ||
      c.client.terminalToken().isEmpty() || c.client.staffSessionToken().isEmpty() || !address ||
      address->origin != c.pairing.origin() || !c.hasPermission) {
    return false;
  }
  // The permissions are asked for anew on every call, so losing a single one of the four ends the
  // currency of a runtime already built.
  for (const char* permission :
       {"order.read", "cashier.shift.read", "payment.refund", "pos.approval.approve"}) {
    if (!c.hasPermission(QString::fromLatin1(permission))) return false;
  }
  return true;
}

// Repeated after awaits, because the session, tokens or permissions may change while a coroutine
// is suspended. What was read before such a change must not go into the runtime.
void compositionCurrent(const CompositionCapture& k) {
  if (!compositionHolds(k)) compositionFails(kCompositionChanged);
}

// The first stored list of the query, if any.
QCoro::Task<std::optional<QString>> compositionStoredKeys(
    std::shared_ptr<POSLocalDatabase> database, QString sql, std::vector<PosSqlValue> args) {
  // A missing row, a NULL and a value that is not text all count as no list, which sends the
  // caller on to its next source. The arguments are copied into the closure, so it does not lean
  // on the caller's variables.
  std::function<std::optional<QString>(PosSqlConnection&)> step = [sql, args](PosSqlConnection& c) {
    const auto found = c.scalar(sql, args);
    const QString* text = found ? std::get_if<QString>(&*found) : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
  };
  auto reading = fiscalDataRun(*database, nullptr, std::move(step));
  const std::optional<QString> keys = co_await reading;
  co_return keys;
}

// Step 5: the keys another grant of the scope was verified with, else those of a recovery
// request of this supervisor, else the list the service hands out now.
QCoro::Task<CompositionJson> compositionTrustedKeys(std::shared_ptr<CompositionCapture> k,
                                                    LocalFiscalScope scope) {
  // The reference stays valid across the awaits below because this coroutine's frame holds the
  // shared capture by value.
  const OriginalCashDeliveryRecoveryComposition& c = k->c;
  auto granted = compositionStoredKeys(
      c.database,
      QStringLiteral("SELECT trusted_keys_json FROM pos_fiscal_authorization_requests WHERE "
                     "scope_key = ? AND envelope IS NOT NULL LIMIT 1"),
      {scope.scopeKey()});
  std::optional<QString> stored = co_await granted;
  compositionCurrent(*k);
  if (!stored) {
    // Reached only when the first query gave no text. This one is narrowed by staff number as well
    // as by scope, so keys kept for another supervisor's request are not picked up.
    auto recovered = compositionStoredKeys(
        c.database,
        QStringLiteral("SELECT trusted_keys_json FROM pos_cash_delivery_recovery_authorizations "
                       "WHERE scope_key = ? AND staff_no = ? LIMIT 1"),
        {scope.scopeKey(), c.staffNo});
    stored = co_await recovered;
    compositionCurrent(*k);
  }
  CompositionJson reply;
  if (stored) {
    // The stored text is the bare list; wrapping it under "keys" gives it the shape of the
    // service's reply, so both sources pass through the same decoder.
    reply = CompositionJson{{"keys", readFiscalJson(*stored)}};
  } else {
    // Fetched keys are kept as written: they only seed the repository's verification, and every
    // grant they verify is checked again against the row's own kept keys.
    auto fetching = c.client.getCashDeliveryRecoveryAuthorizationKeys();
    reply = co_await fetching;
    compositionCurrent(*k);
  }
  // Stored keys are decoded against the scope just as fetched ones are; having been kept before
  // does not exempt them.
  CompositionJson keys = FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
  compositionCurrent(*k);
  co_return keys;
}

// Called twice by create, with a different text each time, so the error tells a binding that was
// unusable from the start from one lost during composition. The text is held as a plain pointer
// across an await, so pass a literal.
QCoro::Task<LocalFiscalScope> compositionBinding(std::shared_ptr<CompositionCapture> k,
                                                 const char* missing) {
  auto reading = k->c.identity->binding(k->c.pairing, nullptr);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  compositionCurrent(*k);
  // A binding that exists with any status other than "active" is refused like an absent one.
  if (!binding || binding->status() != QLatin1String("active")) compositionFails(missing);
  LocalFiscalScope scope = binding->scope();
  scope.validate();
  co_return scope;
}

// The repositories and coordinators of one runtime, torn down in the reverse order of building.
struct CompositionHeld {
  // Members are initialised in the order they are declared, not in the order of this list, so the
  // declarations below must keep each part after those it is built from.
  CompositionHeld(const OriginalCashDeliveryRecoveryComposition& c, const LocalFiscalScope& scope,
                  const std::function<bool()>& isCurrent, const CompositionJson& keys,
                  SqlLocalFiscalRepositoryOptions options)
      : fiscal(std::make_unique<SqlLocalFiscalRepository>(
            c.database, [staffNo = c.staffNo] { return staffNo; }, isCurrent, keys,
            std::move(options))),
        business(*fiscal, c.database),
        archive(OriginalCashDeliveryArchiveParts{c.client, c.pairing, c.hasPermission, c.identity,
                                                 isCurrent, c.core, business, c.staffNo, false}),
        carrier(OriginalCashRefundCarrierParts{
            c.appVersion, c.client, c.pairing, c.hasPermission, c.identity, isCurrent, c.core,
            business, c.pairing.restaurantId(), c.pairing.terminalId(), scope}) {}

  // Declared first because the business repository is built on it, and the archive and carrier on
  // that repository in turn. Moving it down would use it before it exists.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal;
  LocalBusinessRepository business;
  OriginalCashDeliveryArchiveCoordinator archive;
  OriginalCashRefundCarrierCoordinator carrier;
};

}  // namespace

// Each stage rests on the one before: the binding gives the scope, the scope selects the
// implementation and the keys, and the binding is read once more before anything is built. Nothing
// is handed out if a stage throws.
QCoro::Task<std::shared_ptr<OriginalCashDeliveryRecoveryRuntime>>
OriginalCashDeliveryRecoveryRuntime::create(OriginalCashDeliveryRecoveryComposition composition) {
  // Read before the composition is moved into the capture, as the moved-from client could no
  // longer be relied on for it.
  const QString sessionScope = composition.client.requestSessionScope();
  const auto k = std::make_shared<CompositionCapture>(
      CompositionCapture{std::move(composition), sessionScope});
  const OriginalCashDeliveryRecoveryComposition& c = k->c;
  compositionCurrent(*k);
  // The same database object is required, not merely an equal path: the two pointers are compared.
  if (!c.identity || !c.database || c.identity->database() != c.database) {
    compositionFails("Current supervisor installation unavailable");
  }
  auto binding = compositionBinding(k, "Current recovery installation must be confirmed");
  const LocalFiscalScope scope = co_await binding;
  auto resolving = resolveFiscalConsumerImplementation(scope, c.core);
  const FiscalConsumerImplementation implementation = co_await resolving;
  compositionCurrent(*k);
  // The implementation is held against the scope before any keys are read, so a mismatch ends the
  // composition without a request to the service.
  implementation.requireScope(scope);
  auto trusting = compositionTrustedKeys(k, scope);
  const CompositionJson keys = co_await trusting;
  // Resolving the implementation and obtaining the keys can suspend for long, even for a network
  // reply, and the terminal may be bound anew meanwhile. Without this second read the runtime
  // could be built on a scope that is no longer active.
  auto again = compositionBinding(k, "Recovery installation changed during composition");
  const LocalFiscalScope still = co_await again;
  // An active binding is not enough here: it must also carry the scope key for which the
  // implementation and keys were obtained.
  if (still.scopeKey() != scope.scopeKey()) {
    compositionFails("Recovery installation changed during composition");
  }

  const std::function<bool()> isCurrent = [k] { return compositionHolds(*k); };
  SqlLocalFiscalRepositoryOptions options;
  options.consumerImplementation = implementation;
  options.core = c.core;
  options.clock = c.clock;
  // All four parts live in one shared object, and the pointers handed out below alias its members.
  // A holder of just the archive therefore keeps the repositories beneath it alive too.
  const auto held = std::make_shared<CompositionHeld>(c, scope, isCurrent, keys, options);
  // Filled by position, so the values must follow the field order of
  // OriginalCashDeliveryRecoveryParts; several fields share a type, and a swap among those would
  // still compile.
  OriginalCashDeliveryRecoveryParts parts{
      c.client,
      c.pairing,
      c.identity,
      c.database,
      c.staffNo,
      c.core,
      c.clock,
      isCurrent,
      implementation,
      c.hasPermission,
      std::shared_ptr<LocalBusinessRepository>(held, &held->business),
      std::shared_ptr<OriginalCashDeliveryArchiveCoordinator>(held, &held->archive),
      std::shared_ptr<OriginalCashRefundCarrierCoordinator>(held, &held->carrier),
      held};
  co_return std::make_shared<OriginalCashDeliveryRecoveryRuntime>(std::move(parts));
}

}  // namespace pos
