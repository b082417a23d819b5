/*
 * Serves the business reads and offline decisions of one employee session on the installation's
 * database, behind checks that the session, the pairing's binding and the permissions still hold.
 * The usual path is enter, build repositories for just the permissions needed, await the work,
 * then enter again, because any of the three can change while a coroutine is suspended. The checks
 * call the supplied functions anew each time and cache no answer. Construction validates the parts
 * and starts the background walks, whose repositories own copies of what they need and so can
 * outlive the runtime.
 */
#include "apps/pos/shared/business/application/original_business_runtime.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_catalog_orders.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// One text serves both a session that is no longer current and a missing permission, so the caller
// cannot tell them apart by the message.
[[noreturn]] void failRuntimeCurrent() {
  throw PosStateError(QString::fromLatin1(kOriginalCurrentChangedText));
}

// The check runs on both sides of the barrier because the await can suspend: a barrier found clear
// for a session that has since changed must not count. A null transaction is handed on as it is.
QCoro::Task<void> runtimeOnlineClear(std::shared_ptr<SqlOriginalOnlineCommandBarrier> barrier,
                                     OriginalBusinessOnlineScope scope,
                                     OriginalCurrentCheck isCurrent, PosTransaction* transaction) {
  if (!isCurrent()) throw PosStateError(QString::fromLatin1(kOriginalPairingChangedText));
  auto clearing = barrier->ensureClear(scope, transaction);
  co_await clearing;
  if (!isCurrent()) throw PosStateError(QString::fromLatin1(kOriginalPairingChangedText));
}

// The keys as the fiscal repository takes them: a list of objects.
nlohmann::ordered_json runtimeTrustedKeys(const QString& text) {
  nlohmann::ordered_json keys = readFiscalJson(text.toUtf8());
  // An empty list passes, as does [{}]; a lone object {} or a list such as [{}, 1] is refused.
  bool objects = keys.is_array();
  if (objects) {
    for (const auto& key : keys) objects = objects && key.is_object();
  }
  if (!objects) throw PosFormatError(QStringLiteral("Invalid original trusted keys"));
  return keys;
}

// The denial codes a service answer of this session may record on the probed request.
bool runtimeListedDenial(const QString& code) {
  static const QSet<QString> listed = {QStringLiteral("UNAUTHORIZED"),
                                       QStringLiteral("PERMISSION_DENIED"),
                                       QStringLiteral("FORBIDDEN"),
                                       QStringLiteral("FISCAL_SETUP_INCOMPLETE"),
                                       QStringLiteral("FISCAL_MANUAL_REVIEW_REQUIRED"),
                                       QStringLiteral("NOT_FOUND"),
                                       QStringLiteral("POS_TERMINAL_UNAVAILABLE")};
  // Codes are compared exactly, case included. One outside the set leaves the stored request
  // untouched.
  return listed.contains(code);
}

// True only if the stored request is still accepted and is the very one that was probed. If the
// probe saw decision revision 3 and the journal now holds 4, this is false, and an answer about
// the old decision cannot deny the new one.
bool runtimeSameRequest(const POSFiscalAuthorizationRequest& now,
                        const POSFiscalAuthorizationRequest& probed) {
  return now.status == QLatin1String("accepted") && now.id == probed.id &&
         now.decisionRevision == probed.decisionRevision &&
         now.requestFingerprint == probed.requestFingerprint &&
         now.authorizationNo == probed.authorizationNo && now.envelope == probed.envelope;
}

bool runtimeAcceptedWithEnvelope(const std::optional<POSFiscalAuthorizationRequest>& request) {
  return request && request->status == QLatin1String("accepted") && request->envelope.has_value();
}

}  // namespace

// Refuses a missing barrier or check when the function is built, not when a command first needs
// it.
OriginalOnlineClear originalOnlineClear(std::shared_ptr<SqlOriginalOnlineCommandBarrier> barrier,
                                        OriginalBusinessOnlineScope scope,
                                        OriginalCurrentCheck isCurrent) {
  if (!barrier || !isCurrent)
    throw PosArgumentError(QStringLiteral("Original online clear requires its barrier"));
  // Captures copies, including a share of the barrier. The coroutine takes its own copies in turn,
  // so a task already running does not depend on this function object staying alive.
  return [barrier, scope, isCurrent](PosTransaction* transaction) {
    return runtimeOnlineClear(barrier, scope, isCurrent, transaction);
  };
}

QSet<QString> originalSnapshotPermissions() {
  return {QStringLiteral("order.read"), QStringLiteral("cashier.shift.read")};
}
// The snapshot permissions plus the refund one. ownCashArchive asks for all three before and after
// its action.
QSet<QString> originalOwnArchivePermissions() {
  return {QStringLiteral("order.read"), QStringLiteral("cashier.shift.read"),
          QStringLiteral("payment.refund")};
}
QSet<QString> originalHandoverStatusPermissions() { return originalSnapshotPermissions(); }

// Leaves prepaidAdjustments unassigned; where that is null, repository() makes its own reader over
// `readers`. The print adapter is kept as a function and is not called here.
OriginalBusinessRuntimeParts originalBusinessProductParts(
    std::shared_ptr<FiscalCoreService> core, std::shared_ptr<FiscalClock> clock,
    const std::shared_ptr<POSLocalDatabase>& database,
    std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter,
    std::function<void(const QString&)> chainNotice) {
  OriginalBusinessRuntimeParts parts;
  parts.core = std::move(core);
  parts.clock = std::move(clock);
  parts.handover = posFiscalHandoverGate(database);
  parts.readers = productOriginalBusinessReaders();
  parts.chainNotice = std::move(chainNotice);
  parts.printAdapter = std::move(printAdapter);
  return parts;
}

// ---- Repositories ----

OriginalBusinessRepositories::OriginalBusinessRepositories(
    std::unique_ptr<SqlLocalFiscalRepository> fiscal,
    std::unique_ptr<LocalBusinessRepository> business, std::shared_ptr<void> keep)
    : keep_(std::move(keep)), fiscal_(std::move(fiscal)), business_(std::move(business)) {}
// Moving leaves null pointers behind, so the destructor of the moved-from object has nothing to
// release.
OriginalBusinessRepositories::OriginalBusinessRepositories(
    OriginalBusinessRepositories&&) noexcept = default;
// The business repository goes before the fiscal one it works over.
OriginalBusinessRepositories::~OriginalBusinessRepositories() { business_.reset(); }

// ---- Opening ----

QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> OriginalBusinessRuntime::open(
    FiscalPairingContext, std::shared_ptr<POSLocalDatabase>, OriginalOnlineClear,
    OriginalPermissionCheck, std::shared_ptr<LocalFiscalIdentityRepository>, OriginalCurrentCheck,
    OriginalBusinessOnlineScope, QString, OriginalBusinessRuntimeParts) {
  // There is no co_await or co_return in this body, so it is a plain function: the exception
  // leaves the call itself instead of waiting in a task to be awaited.
  throw PosStateError(QString::fromLatin1(kOriginalBusinessDesktopText));
}

OriginalBusinessRuntime::OriginalBusinessRuntime(OriginalBusinessRuntimeFields fields,
                                                 OriginalBusinessRuntimeParts parts)
    : fields_(std::move(fields)), parts_(std::move(parts)) {
  if (!fields_.database || !fields_.identityRepository || !fields_.isCurrent ||
      !fields_.hasPermission || !fields_.ensureOnlineClear) {
    throw PosArgumentError(QStringLiteral("Original business runtime requires its parts"));
  }
  // Compares the database objects themselves. binding() passes a transaction of this database to
  // the identity repository, which therefore has to work on the same one.
  if (fields_.identityRepository->database() != fields_.database) {
    throw PosArgumentError(
        QStringLiteral("Original business runtime requires one installation database"));
  }
  // The parsed keys are dropped; the call is made so that malformed ones throw before a repository
  // is built or a walk started.
  runtimeTrustedKeys(fields_.trustedKeysJson);
  // The chain's first walk starts now, so that the first act waits for what is left of it; the
  // history the first acts would walk inside their transactions follows it.
  auto repositories = std::make_shared<const OriginalBusinessRepositories>(repository({}));
  // Runs before the history walk is started, since the first step of that walk waits for the
  // chain. With the empty permission set, these repositories ask only whether the session is
  // current.
  repositories->fiscal().chain().startChainWalk(fields_.scope);
  // The walk takes over the last share of the repositories held here. The flag is read once, now,
  // and always arrives as a present value, so the workspace's first page is read even when it is
  // false.
  startOriginalBusinessHistoryWalk(std::move(repositories), fields_.scope,
                                   mutationContentEnabled());
}

OriginalBusinessRuntime::~OriginalBusinessRuntime() = default;

QCoro::Task<void> OriginalBusinessRuntime::ensureOnlineClear(PosTransaction* transaction) const {
  return fields_.ensureOnlineClear(transaction);
}

// ---- Guards ----

bool OriginalBusinessRuntime::holdsAll(const QSet<QString>& permissions) const {
  // Asked first, so a session that has ended is never asked about permissions. For an empty set
  // this is the whole check.
  if (!fields_.isCurrent()) return false;
  for (const QString& permission : permissions) {
    if (!fields_.hasPermission(permission)) return false;
  }
  return true;
}

void OriginalBusinessRuntime::current(const QSet<QString>& permissions) const {
  if (!holdsAll(permissions)) failRuntimeCurrent();
}

// Reads the registered scope afresh and demands that it is active and has the scope key the
// runtime was built with. The session is checked before the read and again after it, since it may
// change while the read is suspended. With a transaction, the read goes through it.
QCoro::Task<void> OriginalBusinessRuntime::binding(PosTransaction* transaction) const {
  current();
  auto reading = fields_.identityRepository->binding(fields_.pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await reading;
  // A missing binding, one that is not active and one for another scope are refused with the same
  // text.
  if (!bound || bound->status() != QLatin1String("active") ||
      bound->scope().scopeKey() != fields_.scope.scopeKey()) {
    throw PosStateError(QString::fromLatin1(kOriginalBindingChangedText));
  }
  current();
}

// Builds a fresh fiscal and business repository pair on each call, limited to the given
// permissions. The fiscal repository needs its readers at construction and the readers need the
// repository, so the readers are made first, passed in unbound, and bound once it exists.
OriginalBusinessRepositories OriginalBusinessRuntime::repository(QSet<QString> permissions) const {
  SqlLocalFiscalRepositoryOptions options;
  options.consumerImplementation = fields_.consumerImplementation;
  options.core = parts_.core;
  options.clock = parts_.clock;
  options.handover = parts_.handover;
  options.chainNotice = parts_.chainNotice;
  auto sources = std::make_shared<LocalBusinessSourceReaders>(parts_.readers);
  options.businessSources = sources;
  // Without a reader of its own the fiscal repository reads adjusted orders through the
  // business readers, bound to it like the sources.
  std::shared_ptr<LocalPrepaidAdjustmentFinalReader> adjusted;
  if (parts_.prepaidAdjustments) {
    options.prepaidAdjustments = parts_.prepaidAdjustments;
  } else {
    adjusted = std::make_shared<LocalPrepaidAdjustmentFinalReader>(parts_.readers);
    options.prepaidAdjustments = adjusted;
  }
  // These copies, not `this`, go into the lambdas below, so the repositories stay usable after the
  // runtime is gone, as the background walk requires.
  const QString staffNo = fields_.staffNo;
  const OriginalCurrentCheck isCurrent = fields_.isCurrent;
  const OriginalPermissionCheck hasPermission = fields_.hasPermission;
  // Evaluated whenever the fiscal repository asks, so a permission withdrawn after construction
  // counts from the next question on.
  FiscalCurrentCheck authority = [isCurrent, hasPermission, permissions] {
    if (!isCurrent()) return false;
    for (const QString& permission : permissions) {
      if (!hasPermission(permission)) return false;
    }
    return true;
  };
  auto fiscal = std::make_unique<SqlLocalFiscalRepository>(
      fields_.database, [staffNo] { return staffNo; }, std::move(authority),
      runtimeTrustedKeys(fields_.trustedKeysJson), std::move(options));
  // Binding has to come before the repositories are used. The reference stays valid when the
  // unique_ptr is moved into the result, because the repository itself stays where it is on the
  // heap.
  sources->bind(*fiscal);
  if (adjusted) adjusted->bind(*fiscal);
  auto business =
      std::make_unique<LocalBusinessRepository>(*fiscal, fields_.database, parts_.readers);
  // Ties the readers' lifetime to the repositories that use them. Held as shared_ptr<void>, the
  // pair is still destroyed by its own deleter; its second half is null when the parts brought
  // their own reader.
  auto kept = std::make_shared<std::pair<std::shared_ptr<LocalBusinessSourceReaders>,
                                         std::shared_ptr<LocalPrepaidAdjustmentFinalReader>>>(
      std::move(sources), std::move(adjusted));
  return OriginalBusinessRepositories(std::move(fiscal), std::move(business), std::move(kept));
}

// The binding comes first, so when both the binding and a permission have gone, the caller gets
// the binding's text.
QCoro::Task<void> OriginalBusinessRuntime::enter(const QSet<QString>& permissions,
                                                 PosTransaction* transaction) const {
  auto checking = binding(transaction);
  co_await checking;
  current(permissions);
}

// ---- Reads ----

QCoro::Task<OriginalBusinessSnapshot> OriginalBusinessRuntime::readSnapshot() const {
  return readSnapshotPage(OriginalBusinessPageRequest{});
}

// The step carries copies of the scope, flag and page request. Whether mutation content is
// included is settled at the call, before the read begins, so it cannot change midway.
QCoro::Task<OriginalBusinessSnapshot> OriginalBusinessRuntime::readSnapshotPage(
    OriginalBusinessPageRequest request) const {
  const LocalFiscalScope scope = fields_.scope;
  const bool mutationContent = mutationContentEnabled();
  OriginalBusinessReadStep<OriginalBusinessSnapshot> snapshot =
      [scope, mutationContent, request](LocalBusinessRepository& business) {
        return business.businessRead().readOriginalBusinessSnapshot(scope, mutationContent,
                                                                    request);
      };
  return readWith<OriginalBusinessSnapshot>(originalSnapshotPermissions(), std::move(snapshot));
}

// ---- Offline protocol decisions ----

QCoro::Task<std::optional<POSFiscalAuthorizationRequest>>
OriginalBusinessRuntime::offlineProtocolProbeOriginal() const {
  // The binding is proven on both sides of the journal read, so the request returned belongs to a
  // session and scope that still held once it was read.
  auto before = binding();
  co_await before;
  SqlFiscalAuthorizationJournal journal(fields_.database, parts_.handover);
  auto reading = journal.active(fields_.scope, fields_.staffNo);
  std::optional<POSFiscalAuthorizationRequest> request = co_await reading;
  auto after = binding();
  co_await after;
  // A request that is not accepted, or is accepted without an envelope, is answered as none,
  // exactly like an empty journal. The caller then has nothing to record a denial on.
  if (!runtimeAcceptedWithEnvelope(request)) request.reset();
  co_return request;
}

// Marks the probed request denied, if it is still the active one. The journal is read again inside
// the transaction because time has passed since the probe: a request decided anew meanwhile is
// left alone and the answer is false. Both binding checks use the same transaction.
QCoro::Task<bool> OriginalBusinessRuntime::recordDenial(
    PosTransaction& transaction, QString code, POSFiscalAuthorizationRequest probed) const {
  auto before = binding(&transaction);
  co_await before;
  SqlFiscalAuthorizationJournal journal(fields_.database, parts_.handover);
  auto reading = journal.active(fields_.scope, fields_.staffNo, &transaction);
  const std::optional<POSFiscalAuthorizationRequest> now = co_await reading;
  const bool same = now && runtimeSameRequest(*now, probed);
  if (same) {
    // Denies the row just read, not the caller's older copy.
    auto denying = journal.deny(*now, code, fields_.isCurrent, &transaction);
    co_await denying;
  }
  auto after = binding(&transaction);
  co_await after;
  co_return same;
}

QCoro::Task<bool> OriginalBusinessRuntime::offlineProtocolOnNetworkFailure(
    PosApiClient client, PosApiException failure, QSet<QString> permissions, QString protocolTag,
    std::optional<POSFiscalAuthorizationRequest> probed) const {
  // Only a failure of this very session's requests says anything about this session.
  const bool ownSession =
      failure.sessionScope() && *failure.sessionScope() == client.requestSessionScope();
  const int status = failure.statusCode();
  const QString code = failure.code();
  // A client error other than 429 with a listed code counts as a refusal by the service. So 403
  // with PERMISSION_DENIED enters here, while 429, a 500 or an unlisted code falls through to the
  // next test and ends there as false.
  if (ownSession && status >= 400 && status <= 499 && status != 429 && runtimeListedDenial(code)) {
    if (probed) {
      const POSFiscalAuthorizationRequest request = *probed;
      // Captures `this`, which holds because the transaction is awaited below; the runtime must be
      // kept alive until this task ends.
      std::function<QCoro::Task<bool>(PosTransaction&)> deny =
          [this, code, request](PosTransaction& transaction) {
            return recordDenial(transaction, code, request);
          };
      auto denying = fields_.database->transaction(std::move(deny));
      co_await denying;
    }
    // A refusal by the service never leads to offline work, whether or not there was a probed
    // request to record it on.
    co_return false;
  }
  // Status 0 with NETWORK_ERROR means that no answer came. Both are required, and only then is the
  // offline admission looked up.
  if (!ownSession || code != QLatin1String("NETWORK_ERROR") || status != 0) co_return false;
  auto before = enter(permissions, nullptr);
  co_await before;
  // Lives in this frame across the await, since the admission is asked through a reference into
  // it.
  const OriginalBusinessRepositories repositories = repository(permissions);
  auto asking = repositories.fiscal().offlineAdmission().hasOfflineProtocolAdmission(fields_.scope,
                                                                                     protocolTag);
  const bool admitted = co_await asking;
  // An admission is passed on only if binding, session and permissions still hold after it was
  // read; otherwise this throws and the answer is lost.
  auto after = enter(permissions, nullptr);
  co_await after;
  co_return admitted;
}

// ---- Workspace reads ----

bool OriginalBusinessRuntime::canAddItems() const {
  if (!fields_.isCurrent()) return false;
  // Either permission is enough, but the operation enabled must be order.add_items itself. An
  // employee with only order.update can therefore add items, and addItemsPermission() then names
  // order.update.
  if (!fields_.hasPermission(QStringLiteral("order.add_items")) &&
      !fields_.hasPermission(QStringLiteral("order.update"))) {
    return false;
  }
  return fields_.enabledOperations.contains(QStringLiteral("order.add_items"));
}

namespace {

// Needs all three: a current session, the employee's permission and the operation enabled.
// Permission and operation are separate names and may differ.
bool runtimeGetter(const OriginalBusinessRuntimeFields& fields, const char* permission,
                   const char* operation) {
  return fields.isCurrent() && fields.hasPermission(QString::fromLatin1(permission)) &&
         fields.enabledOperations.contains(QString::fromLatin1(operation));
}

}  // namespace

bool OriginalBusinessRuntime::canVoidItems() const {
  return runtimeGetter(fields_, "order.void_item", "order.void_item");
}
bool OriginalBusinessRuntime::canCancelUnpaid() const {
  // The permission is order.reject although the operation is order.cancel_unpaid.
  return runtimeGetter(fields_, "order.reject", "order.cancel_unpaid");
}
bool OriginalBusinessRuntime::canDiscountOrder() const {
  return runtimeGetter(fields_, "order.discount", "order.discount");
}
bool OriginalBusinessRuntime::canGiftItem() const {
  return runtimeGetter(fields_, "order.gift", "order.gift");
}
bool OriginalBusinessRuntime::canRefundCash() const {
  // Governed by its own flag, not by the enabled operations.
  return fields_.isCurrent() && fields_.hasPermission(QStringLiteral("payment.refund")) &&
         fields_.cashRefundEnabled;
}

// Does not check that order.update is held; it is merely the fallback. loadCatalog calls this
// after canAddItems() has established that one of the two is.
QString OriginalBusinessRuntime::addItemsPermission() const {
  return fields_.hasPermission(QStringLiteral("order.add_items"))
             ? QStringLiteral("order.add_items")
             : QStringLiteral("order.update");
}

bool OriginalBusinessRuntime::mutationContentEnabled() const {
  // Looks at the enabled operations alone, not at the employee's permissions; one of the five is
  // enough.
  for (const char* operation : {"order.add_items", "order.void_item", "order.cancel_unpaid",
                                "order.discount", "order.gift"}) {
    if (fields_.enabledOperations.contains(QString::fromLatin1(operation))) return true;
  }
  // An advance or a final settlement states the revision and content it stands on.
  if (canCollectCashPrepayment()) return true;
  return originalCanQuoteCashFinalPrepayment(*this);
}

QCoro::Task<FiscalVerifiedCatalog> OriginalBusinessRuntime::loadCatalog(
    FiscalCatalogContext context) const {
  auto first = binding();
  co_await first;
  // Decided once, after the binding is proven, so that permission and operation come from the same
  // answer. If items cannot be added, the catalog is read for order.create, and the check below
  // throws if that permission is missing too.
  const bool adding = canAddItems();
  const QSet<QString> permissions = {adding ? addItemsPermission()
                                            : QStringLiteral("order.create")};
  const QString operation =
      adding ? QStringLiteral("order.add_items") : QStringLiteral("order.create");
  current(permissions);
  const OriginalBusinessRepositories repositories = repository(permissions);
  auto reading = repositories.fiscal().catalogOrders().catalog(fields_.scope, context, operation);
  FiscalVerifiedCatalog catalog = co_await reading;
  auto after = enter(permissions, nullptr);
  co_await after;
  co_return catalog;
}

// The coordinator works on the given repositories, so the caller must keep them for as long as it
// uses the result. The session and permission checks are passed as functions, which lets it ask
// again during a long exchange.
std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> OriginalBusinessRuntime::archiveCoordinator(
    const PosApiClient& client, const OriginalBusinessRepositories& repositories) const {
  OriginalCashDeliveryArchiveParts archive{client,
                                           fields_.pairing,
                                           fields_.hasPermission,
                                           fields_.identityRepository,
                                           fields_.isCurrent,
                                           parts_.core,
                                           repositories.business(),
                                           fields_.staffNo,
                                           true};
  return std::make_unique<OriginalCashDeliveryArchiveCoordinator>(std::move(archive));
}

// Runs one archive action between two full checks, on repositories and a coordinator that live in
// this frame until the action has ended. An action that throws skips the second check and its
// exception goes to the caller.
template <class R>
QCoro::Task<R> OriginalBusinessRuntime::ownCashArchive(
    PosApiClient client,
    std::function<QCoro::Task<R>(OriginalCashDeliveryArchiveCoordinator&)> action) const {
  const QSet<QString> permissions = originalOwnArchivePermissions();
  auto before = enter(permissions, nullptr);
  co_await before;
  const OriginalBusinessRepositories repositories = repository(permissions);
  // Declared after the repositories and therefore destroyed before them, which its use of the
  // business repository needs.
  const std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> coordinator =
      archiveCoordinator(client, repositories);
  auto acting = action(*coordinator);
  // A void action has no value to keep, so the two forms are split at compile time.
  if constexpr (std::is_void_v<R>) {
    co_await acting;
    auto after = enter(permissions, nullptr);
    co_await after;
  } else {
    // Held back until the second check has passed: if the session changed during the action, the
    // caller gets the exception and not the value.
    R value = co_await acting;
    auto after = enter(permissions, nullptr);
    co_await after;
    co_return value;
  }
}

// The template's body is in this source file, so other units can link only against the result
// types instantiated here. A further type needs a line of its own.
template QCoro::Task<QStringList> OriginalBusinessRuntime::ownCashArchive<QStringList>(
    PosApiClient,
    std::function<QCoro::Task<QStringList>(OriginalCashDeliveryArchiveCoordinator&)>) const;
template QCoro::Task<void> OriginalBusinessRuntime::ownCashArchive<void>(
    PosApiClient, std::function<QCoro::Task<void>(OriginalCashDeliveryArchiveCoordinator&)>) const;
template QCoro::Task<CashDeliveryArchiveStatus> OriginalBusinessRuntime::ownCashArchive<
    CashDeliveryArchiveStatus>(
    PosApiClient,
    std::function<QCoro::Task<CashDeliveryArchiveStatus>(OriginalCashDeliveryArchiveCoordinator&)>)
    const;

QCoro::Task<QStringList> OriginalBusinessRuntime::cashDeliveryArchiveHistory(
    const PosApiClient& client) const {
  // Returns the coordinator's task without awaiting it; ownCashArchive does that while the
  // coordinator is still alive.
  std::function<QCoro::Task<QStringList>(OriginalCashDeliveryArchiveCoordinator&)> history =
      [](OriginalCashDeliveryArchiveCoordinator& coordinator) { return coordinator.historyKeys(); };
  return ownCashArchive<QStringList>(client, std::move(history));
}

QCoro::Task<CashDeliveryArchiveStatus> OriginalBusinessRuntime::cashDeliveryArchiveStatus(
    const PosApiClient& client, QString refundOperationKey) const {
  // The key is captured by value, as the action runs only after the first check has been awaited.
  std::function<QCoro::Task<CashDeliveryArchiveStatus>(OriginalCashDeliveryArchiveCoordinator&)>
      status = [refundOperationKey](OriginalCashDeliveryArchiveCoordinator& coordinator) {
        return coordinator.status(refundOperationKey);
      };
  return ownCashArchive<CashDeliveryArchiveStatus>(client, std::move(status));
}

// Answers nothing when no handover was begun, "pending" when one has no receipt yet, and otherwise
// the status of the furthest receipt kept.
QCoro::Task<std::optional<QString>> OriginalBusinessRuntime::readCloudHandoverStatus() const {
  const QSet<QString> permissions = originalHandoverStatusPermissions();
  auto before = enter(permissions, nullptr);
  co_await before;
  const QString scopeKey = fields_.scope.scopeKey();
  std::function<std::vector<POSFiscalInstallation>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        // Two rows are enough to see that the scope has more than one installation.
        return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE scope_key = ? LIMIT 2"),
                                                   {scopeKey});
      };
  auto selecting = fields_.database->run(std::move(step));
  const std::vector<POSFiscalInstallation> installations = co_await selecting;
  // The bound scope without exactly one installation is not the binding the runtime opened on.
  if (installations.size() != 1)
    throw PosStateError(QString::fromLatin1(kOriginalBindingChangedText));
  LocalCloudHandoverJournal journal(fields_.database);
  // The handover is looked up under the authorization number of the installation just read, so one
  // begun under another number is not what gets reported.
  auto reading =
      journal.read(fields_.scope, fields_.staffNo, installations.front().authorizationNo);
  const std::optional<LocalCloudHandoverState> state = co_await reading;
  auto after = enter(permissions, nullptr);
  co_await after;
  std::optional<QString> status;
  if (state) {
    status = QStringLiteral("pending");
    // Goes from the last stage back to the first and stops at the first receipt found. With
    // receipts for prepare and ack but none for release, the ack receipt's status is returned.
    for (const char* stage : {"release", "ack", "prepare"}) {
      const auto receipt = state->receipt(QString::fromLatin1(stage));
      if (receipt) {
        status = receipt->status();
        break;
      }
    }
  }
  co_return status;
}

}  // namespace pos
