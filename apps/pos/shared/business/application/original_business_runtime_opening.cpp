/*
 * Builds the runtime from locally kept state in a fixed order: argument checks, the active
 * binding, the consumer implementation for its scope, the stored trusted keys, the installed
 * grant, then a second reading of the binding. The session check runs again after each awaited
 * step, so a session that ends during a suspension stops the opening before that step's result is
 * used. The scope from the first reading feeds all later steps and the finished runtime; the
 * second reading only confirms it.
 */
#include "apps/pos/shared/business/application/original_business_runtime_opening.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

[[noreturn]] void openingFails(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

void openingCurrent(const OriginalCurrentCheck& isCurrent) {
  if (!isCurrent()) openingFails(kOriginalCurrentChangedText);
}

// The scope the pairing is bound to now; none unless the binding is active.
QCoro::Task<std::optional<LocalFiscalScope>> openingBinding(
    std::shared_ptr<LocalFiscalIdentityRepository> identities, FiscalPairingContext pairing) {
  auto reading = identities->binding(pairing, nullptr);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  // A missing binding and one in another status both come back as none, so the caller refuses them
  // with the same text.
  if (!binding || binding->status() != QLatin1String("active")) co_return std::nullopt;
  LocalFiscalScope scope = binding->scope();
  scope.validate();
  co_return scope;
}

// The keys the scope's latest granted request was verified with, as kept beside it.
QCoro::Task<std::optional<QString>> openingTrustedKeys(std::shared_ptr<POSLocalDatabase> database,
                                                       QString scopeKey) {
  std::function<std::optional<QString>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) -> std::optional<QString> {
    // Requests without an envelope are passed over, so a newer one still waiting does not hide the
    // keys of an earlier grant: with id 5 granted and id 6 without an envelope, the keys of id 5
    // are taken.
    const auto found = c.scalar(
        QStringLiteral("SELECT trusted_keys_json FROM pos_fiscal_authorization_requests WHERE "
                       "scope_key = ? AND envelope IS NOT NULL ORDER BY id DESC LIMIT 1"),
        {scopeKey});
    // No row and a value that is not text both end as none; get_if yields a null pointer where
    // std::get would throw.
    const QString* text = found ? std::get_if<QString>(&*found) : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
  };
  auto reading = fiscalDataRun(*database, nullptr, std::move(step));
  const std::optional<QString> keys = co_await reading;
  co_return keys;
}

}  // namespace

QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> openOriginalBusinessRuntimeOverCore(
    FiscalPairingContext pairing, std::shared_ptr<POSLocalDatabase> database,
    OriginalOnlineClear ensureOnlineClear, OriginalPermissionCheck hasPermission,
    std::shared_ptr<LocalFiscalIdentityRepository> identityRepository,
    OriginalCurrentCheck isCurrent, OriginalBusinessOnlineScope onlineScope, QString staffNo,
    OriginalBusinessRuntimeParts parts) {
  // The pointer tests must stay ahead of the calls made through them. The identity repository has
  // to share this very database object, because the binding is read through the one and the
  // trusted keys through the other.
  if (!parts.core || !parts.core->available() || !database || !identityRepository ||
      identityRepository->database() != database || !isCurrent || !hasPermission ||
      !ensureOnlineClear || staffNo.isEmpty()) {
    openingFails(kOriginalBusinessDesktopText);
  }
  openingCurrent(isCurrent);
  auto binding = openingBinding(identityRepository, pairing);
  const std::optional<LocalFiscalScope> bound = co_await binding;
  openingCurrent(isCurrent);
  if (!bound) openingFails(kOriginalBusinessDesktopText);
  const LocalFiscalScope scope = *bound;

  auto resolving = resolveFiscalConsumerImplementation(scope, parts.core);
  const FiscalConsumerImplementation implementation = co_await resolving;
  openingCurrent(isCurrent);
  implementation.requireScope(scope);

  auto trusting = openingTrustedKeys(database, scope.scopeKey());
  const std::optional<QString> keysText = co_await trusting;
  openingCurrent(isCurrent);
  // No granted request yet: the installation has nothing signed to work under.
  if (!keysText) openingFails(kOriginalBusinessDesktopText);
  // Used twice below: parsed for the fiscal repository, and in canonical form for the runtime's
  // fields.
  const nlohmann::ordered_json keys = readFiscalJson(*keysText);

  // What the installation's signed grant allows, proven by the core over the kept anchor.
  SqlLocalFiscalRepositoryOptions options;
  options.consumerImplementation = implementation;
  options.core = parts.core;
  options.clock = parts.clock;
  options.handover = parts.handover;
  const OriginalCurrentCheck current = isCurrent;
  SqlLocalFiscalRepository fiscal(
      database, [staffNo] { return staffNo; }, [current] { return current(); }, keys, options);
  auto granting = fiscal.registration().installedGrant(scope);
  const FiscalVerifiedGrant grant = co_await granting;
  openingCurrent(isCurrent);

  // Other work can run during the awaits above. If the pairing was bound to scope A at the first
  // reading and is bound to B now, the implementation, keys and grant all belong to A, so the
  // opening stops. A binding that is gone or no longer active counts as changed too.
  auto again = openingBinding(identityRepository, pairing);
  const std::optional<LocalFiscalScope> still = co_await again;
  openingCurrent(isCurrent);
  if (!still || still->scopeKey() != scope.scopeKey()) openingFails(kOriginalBindingChangedText);

  const std::optional<FiscalOfflineProtocolSupport>& protocols = grant.offlineProtocols();
  // A grant without a protocol set admits nothing: the empty optional gives false and is not read.
  const auto admits = [&protocols](QLatin1String tag) {
    return protocols && protocols->contains(QString(tag));
  };
  // The values go in by position, and the refund flag sits right before the prepaid adjustment
  // flag, so swapping the two would still compile. The print adapter has to be made here, while
  // `parts` is still whole, because the return below moves it away.
  OriginalBusinessRuntimeFields fields{
      database, identityRepository, pairing, scope, staffNo, isCurrent, hasPermission,
      std::move(ensureOnlineClear), std::move(onlineScope), grant.businessCapabilities(),
      // A refund asks the service for its protocol, offline only where the grant admits it.
      grant.businessCapabilities().contains(QStringLiteral("payment.refund")),
      admits(kOfflinePrepaidConsumptionAdjustmentV2), grant.cashierPricingPolicy(), implementation,
      fiscalCanonicalJson(keys), parts.printAdapter ? parts.printAdapter() : nullptr};
  co_return std::make_shared<OriginalBusinessRuntime>(std::move(fields), std::move(parts));
}

}  // namespace pos
