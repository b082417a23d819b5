// The two acts that reach the service directly: replacing a simplified invoice the service
// issued, through the runtime's one workflow, and handing the local business back to the cloud.
#include <memory>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/business/application/offline_cloud_handover_coordinator.h"
#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// Builds the set afresh from the shared constant. The capability test, the workflow's checks and
// its repositories all take their permissions from here, so one change to the constant reaches all
// three.
QSet<QString> cloudReplacementPermissions() {
  QSet<QString> permissions;
  for (const char* permission : kCloudSourceRequestPermissions)
    permissions.insert(QString::fromLatin1(permission));
  return permissions;
}

QSet<QString> cloudHandoverPermissions() {
  return {QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload")};
}

// The workflow outlives neither its repositories nor the runtime's fields its checks read: a
// dialog may still hold it after the runtime was rebuilt, when every check then fails.
struct OriginalBusinessRuntime::CloudWorkflowCache {
  // Declared before the workflow, so it is released after it when the cache goes: members are
  // destroyed in reverse order.
  std::shared_ptr<const OriginalBusinessRepositories> repositories;
  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow;
  // Compared by address on the next request. Holding the pointer keeps that address from being
  // reused by another client, so equal pointers do mean the same client.
  std::shared_ptr<const PosApiClient> client;
  QString appVersion;
};

namespace {

using RuntimeFields = std::shared_ptr<const OriginalBusinessRuntimeFields>;

// The form that answers instead of throwing, for callers that need a yes or no. Every permission
// in the set is required; the first missing one ends the loop with false.
bool cloudHolds(const OriginalBusinessRuntimeFields& fields) {
  if (!fields.isCurrent()) return false;
  for (const QString& permission : cloudReplacementPermissions()) {
    if (!fields.hasPermission(permission)) return false;
  }
  return true;
}

void cloudCurrent(const OriginalBusinessRuntimeFields& fields) {
  if (!cloudHolds(fields)) throw PosStateError(QString::fromLatin1(kOriginalCurrentChangedText));
}

// The binding, then the session with the cloud replacement set; the identity is read through
// `transaction` when given.
QCoro::Task<void> cloudEnsureCurrent(RuntimeFields fields, PosTransaction* transaction) {
  // A runtime that is already stale fails before any read of the identity. Permissions are left to
  // the last step.
  if (!fields->isCurrent()) throw PosStateError(QString::fromLatin1(kOriginalCurrentChangedText));
  auto reading = fields->identityRepository->binding(fields->pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await reading;
  // No binding, a binding that is not active and a binding to another scope all end in the same
  // error.
  if (!bound || bound->status() != QLatin1String("active") ||
      bound->scope().scopeKey() != fields->scope.scopeKey()) {
    throw PosStateError(QString::fromLatin1(kOriginalBindingChangedText));
  }
  // The session may have changed while the binding was being read, so it is tested after the wait
  // and not only before it.
  cloudCurrent(*fields);
}

// Both pointers are taken by value: the coroutine frame then keeps the fields and the repositories
// alive while the chain is being read.
QCoro::Task<void> cloudNewSourceAuthority(
    RuntimeFields fields, std::shared_ptr<const OriginalBusinessRepositories> kept) {
  auto before = cloudEnsureCurrent(fields, nullptr);
  co_await before;
  auto checking = kept->fiscal().chain().checkCurrentBusinessAuthority(
      fields->scope, QSet<QString>{QStringLiteral("fiscal.replace")});
  co_await checking;
  // Repeats the whole check, so an authority answer obtained while the binding or session changed
  // is not accepted.
  auto after = cloudEnsureCurrent(fields, nullptr);
  co_await after;
}

}  // namespace

// Needs the session and the enabled operation together: a session with every permission still gets
// false when "fiscal.replace" is not enabled.
bool OriginalBusinessRuntime::canReplaceCloudSimplifiedInvoice() const {
  return cloudHolds(fields_) &&
         fields_.enabledOperations.contains(QStringLiteral("fiscal.replace"));
}

std::shared_ptr<CloudInvoiceReplacementWorkflow>
OriginalBusinessRuntime::cloudInvoiceReplacementWorkflow(std::shared_ptr<const PosApiClient> client,
                                                         QString appVersion) const {
  current(cloudReplacementPermissions());
  // The null test must stay ahead of the building below, which dereferences the client.
  if (!canReplaceCloudSimplifiedInvoice() || !client)
    throw PosStateError(QString::fromLatin1(kCloudReplacementCapabilityText));
  // One runtime keeps one workflow. The same client and version get it back; the same client with
  // version "2" after a first call with "1" throws instead of replacing a workflow that may be in
  // use.
  if (cloudWorkflow_) {
    if (cloudWorkflow_->client != client || cloudWorkflow_->appVersion != appVersion)
      throw PosStateError(QString::fromLatin1(kCloudReplacementContextText));
    return cloudWorkflow_->workflow;
  }

  // The closures share this copy and do not capture `this`, so calling them never touches the
  // runtime object.
  const RuntimeFields fields = std::make_shared<const OriginalBusinessRuntimeFields>(fields_);
  auto repositories = std::make_shared<const OriginalBusinessRepositories>(
      repository(cloudReplacementPermissions()));
  const std::function<bool()> isCurrent = [fields] { return cloudHolds(*fields); };
  // Unlike `isCurrent`, which answers at once from the fields, this check also awaits the binding
  // and can read it through the caller's transaction.
  CloudReplacementCheck ensureCurrent = [fields](PosTransaction* transaction) {
    return cloudEnsureCurrent(fields, transaction);
  };
  LocalCloudInvoiceReplacementSourceJournal journal(fields_.database, isCurrent);

  // The coordinator's lookups are not given an ensure-current check of their own.
  CloudInvoiceReplacementSourceParts source{.client = *client,
                                            .isCurrent = isCurrent,
                                            .journal = journal,
                                            .scope = fields_.scope,
                                            .staffNo = fields_.staffNo,
                                            .terminalId = fields_.pairing.terminalId(),
                                            .ensureCurrent = {},
                                            .ensureNewSourceAuthority = {}};
  // Captures the repositories by shared pointer because the check runs later, after this method
  // has returned.
  source.ensureNewSourceAuthority = [fields, repositories] {
    return cloudNewSourceAuthority(fields, repositories);
  };
  InvoiceReplacementSyncParts sync{*client,
                                   fields_.scope,
                                   repositories->business(),
                                   fields_.pairing.restaurantId(),
                                   fields_.pairing.terminalId(),
                                   appVersion,
                                   isCurrent};
  // Copied out so that the lambda below holds the callback itself and not the runtime.
  const OriginalOnlineClear clear = fields_.ensureOnlineClear;
  CloudInvoiceReplacementWorkflowParts parts{
      fields_.scope,
      fields_.staffNo,
      repositories->business(),
      journal,
      std::make_shared<CloudInvoiceReplacementSourceCoordinator>(std::move(source)),
      std::make_shared<CloudInvoiceReplacementSyncCoordinator>(std::move(sync)),
      std::move(ensureCurrent),
      [clear](PosTransaction* transaction) { return clear(transaction); },
      nullptr};

  // The cache is filled only after everything that reads `client`, `appVersion` and `repositories`
  // has been built, since they are moved from here. The member is assigned last: if a constructor
  // throws, it stays empty and the next call starts again.
  auto cache = std::make_shared<CloudWorkflowCache>();
  cache->repositories = std::move(repositories);
  cache->workflow = std::make_shared<CloudInvoiceReplacementWorkflow>(std::move(parts));
  cache->client = std::move(client);
  cache->appVersion = std::move(appVersion);
  cloudWorkflow_ = std::move(cache);
  return cloudWorkflow_->workflow;
}

QCoro::Task<OfflineCloudHandoverReceipt> OriginalBusinessRuntime::handOverToCloud(
    PosApiClient client) const {
  // The binding is awaited first and the session tested after it, so a change during the wait is
  // noticed before any repository is made.
  auto binding1 = binding();
  co_await binding1;
  current(cloudHandoverPermissions());
  // The fiscal repository shares the pair's life, so the readers bound to it live as long.
  auto repositories =
      std::make_shared<const OriginalBusinessRepositories>(repository(cloudHandoverPermissions()));
  // The aliasing constructor: the pointer leads to the fiscal repository but counts references to
  // the pair, and so never deletes the inner object by itself.
  std::shared_ptr<SqlLocalFiscalRepository> fiscal(repositories, &repositories->fiscal());
  const OriginalOnlineClear clear = fields_.ensureOnlineClear;
  OfflineCloudHandoverRuntime runtime{
      fields_.isCurrent, fields_.hasPermission,
      [clear](PosTransaction* transaction) { return clear(transaction); }};
  OfflineCloudHandoverCoordinator coordinator(
      std::move(client), fields_.identityRepository, fields_.pairing, fields_.scope,
      fields_.staffNo, std::move(fiscal), std::move(runtime), parts_.readers);
  auto handing = coordinator.handOver();
  // The coordinator is local to this coroutine, so its task has to be awaited here; returning the
  // task unawaited would leave it running on a destroyed object.
  OfflineCloudHandoverReceipt receipt = co_await handing;
  co_return receipt;
}

}  // namespace pos
