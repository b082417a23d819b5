/*
 * Takes the cash settlement of a prepaid order from quote to kept intent, confirmed tender,
 * applied settlement and fiscal print, and also completes prepaid pickups and supervised abandons.
 * The operations check the binding and permissions through the shared business runtime and make
 * their changes through its guarded write. An intent is kept under its operation key before it is
 * applied, so a repeated call finds the earlier work instead of starting anew. New intents and new
 * pickups first need the final settlement protocol admitted, by the server in the test environment
 * and by the local signed admission elsewhere.
 */
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"

#include <QUrl>
#include <array>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_supervising_manager.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Every permission set of the road, in one place.
struct FinalPermissionRow {
  OriginalCashFinalBranch branch;
  std::array<const char*, 4> permissions;  // null-terminated when shorter
};
// A remainder takes cash and so needs the payment and checkout permissions on top of the order
// ones; a zero balance needs no more than a read does.
constexpr FinalPermissionRow kFinalPermissionRows[] = {
    {OriginalCashFinalBranch::read, {"order.read", "order.update", nullptr, nullptr}},
    {OriginalCashFinalBranch::zeroBalance, {"order.read", "order.update", nullptr, nullptr}},
    {OriginalCashFinalBranch::remainder,
     {"order.read", "order.update", "payment.create", "bill.checkout"}},
    {OriginalCashFinalBranch::pickup, {"order.update", nullptr, nullptr, nullptr}},
};

// The offline protocol of final settlements, as the service's protocol row names it.
QString finalProtocolTag() {
  return QString::fromLatin1(
      fiscalServerProtocolRow(FiscalServerProtocolOperation::cashFinalPrepayment).expectedTag);
}

// The remainder branch demands more permissions, so the flag must come from the quote or the kept
// request, not from what a caller claims.
OriginalCashFinalBranch finalBranchOf(bool zeroBalance) {
  return zeroBalance ? OriginalCashFinalBranch::zeroBalance : OriginalCashFinalBranch::remainder;
}

// Takes the set from the kept request, so a later call is held to the permissions of what was
// actually prepared.
QSet<QString> finalIntentPermissions(const LocalCashFinalPrepaymentIntent& intent) {
  return originalCashFinalPermissions(finalBranchOf(intent.request().zeroBalance()));
}

// The origin of a URL (scheme, lower-case host, port unless the scheme's default), none when it
// has no scheme or host.
std::optional<QString> finalUrlOrigin(const QUrl& url) {
  // Without a scheme or a host two addresses cannot be compared, so there is no origin rather than
  // a partial one.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + url.host().toLower();
  const int port = url.port();
  const bool defaultPort = (scheme == QLatin1String("https") && port == 443) ||
                           (scheme == QLatin1String("http") && port == 80);
  // QUrl gives -1 when no port is written. Under https, a written 443 is dropped and equals no
  // port at all, while 8443 is kept and makes a different origin.
  if (port != -1 && !defaultPort) origin += u':' + QString::number(port);
  return origin;
}

// Strict mode leaves malformed text invalid instead of repairing it, so it yields no origin.
std::optional<QString> finalTextOrigin(const QString& text) {
  return finalUrlOrigin(QUrl(text, QUrl::StrictMode));
}

[[noreturn]] void failFinal(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// What a supervised abandon of one kind of intent asks of the repository and of the manager.
template <class Intent>
struct SupervisedFinalAbandon {
  // Whether the intent qualifies, before any manager is asked; a read.
  std::function<QCoro::Task<Intent>(LocalBusinessRepository&)> judge;
  // Runs on the intent as judged, because the permission to ask for can depend on its contents.
  std::function<OriginalSupervisionAsk(const Intent&)> ask;
  // The set-aside under the verified manager, inside the guarded write.
  std::function<QCoro::Task<Intent>(LocalBusinessRepository&, PosTransaction&, QString)> abandon;
};

// The road of every abandon here, under the read set: the qualifying read, the manager's sign-in
// (the PIN wiped however it ends), then one guarded write.
template <class Intent>
QCoro::Task<Intent> supervisedFinalAbandon(std::shared_ptr<const OriginalBusinessRuntime> runtime,
                                           std::shared_ptr<PosSupervisedAbandonCheck> check,
                                           SupervisedFinalAbandon<Intent> road, QString pin) {
  const QSet<QString> permissions = originalCashFinalPermissions(OriginalCashFinalBranch::read);
  auto judging = runtime->read(permissions, road.judge);
  // The read is finished before the manager is asked, and the write starts only after the sign-in,
  // so neither stays open while someone types a PIN. An intent that does not qualify throws here,
  // and no manager is troubled.
  const Intent intent = co_await judging;
  OriginalSupervisionAsk ask = road.ask(intent);
  auto supervising = originalSupervisingManager(std::move(check), std::move(ask), std::move(pin));
  const QString manager = co_await supervising;
  // The step and the manager's number are copied into the closure, which the runtime calls from
  // within its write.
  auto body = [abandon = road.abandon, manager](LocalBusinessRepository& business,
                                                PosTransaction& transaction) {
    return abandon(business, transaction, manager);
  };
  auto writing = runtime->write(permissions, body);
  Intent abandoned = co_await writing;
  co_return abandoned;
}

}  // namespace

// A branch without a row gives the empty set, which asks for nothing; a branch added to the enum
// therefore needs a row as well.
QSet<QString> originalCashFinalPermissions(OriginalCashFinalBranch branch) {
  QSet<QString> permissions;
  for (const FinalPermissionRow& row : kFinalPermissionRows) {
    if (row.branch != branch) continue;
    for (const char* permission : row.permissions) {
      if (permission) permissions.insert(QString::fromLatin1(permission));
    }
  }
  return permissions;
}

OriginalCashFinalPrepaymentRuntime::OriginalCashFinalPrepaymentRuntime(
    std::shared_ptr<const OriginalBusinessRuntime> runtime,
    OriginalCashFinalPrepaymentRuntimeOptions options)
    : runtime_(std::move(runtime)), options_(std::move(options)) {
  // Checked before the default print function below takes its share of the runtime, which would
  // otherwise be a null pointer found only at the first print.
  if (!runtime_)
    throw PosArgumentError(QStringLiteral("Original final settlement requires its runtime"));
  if (!options_.automaticFiscalPrint) {
    // The closure shares ownership of the runtime rather than pointing at this object, so a copy
    // of the options stays usable on its own.
    options_.automaticFiscalPrint = [runtime = runtime_](QString key) {
      return runtime->automaticFiscalPrint(std::move(key));
    };
  }
}

// ---- Guards ----

bool originalCanQuoteCashFinalPrepayment(const OriginalBusinessRuntime& r) {
  // The tests run from the composition itself to the addresses, and the first that fails answers
  // false; nothing is thrown for a missing capability, so callers choose their own text.
  if (!r.isCurrent()) return false;
  const QString& environment = r.scope().environment();
  // Production counts as ready only with a reviewed release digest, and an environment of any
  // other name is refused outright.
  const bool environmentReady = environment == QLatin1String("test") ||
                                (environment == QLatin1String("production") &&
                                 r.consumerImplementation().reviewedReleaseDigest().has_value());
  if (!environmentReady) return false;
  if (!r.hasPermission(QStringLiteral("order.update"))) return false;
  if (!r.enabledOperations().contains(QStringLiteral("order.fulfill"))) return false;
  const OriginalBusinessOnlineScope& online = r.onlineScope();
  // The online scope and the pairing must name the same restaurant and terminal; otherwise a
  // settlement could be prepared for one terminal under the identity of another.
  if (online.restaurantId() != r.pairing().restaurantId() ||
      online.terminalId() != r.pairing().terminalId()) {
    return false;
  }
  const std::optional<QString> onlineOrigin = finalTextOrigin(online.serverOrigin());
  // The presence test matters: two empty optionals compare equal, so two unreadable addresses
  // would otherwise pass as the same server.
  return onlineOrigin && onlineOrigin == finalTextOrigin(r.scope().serverOrigin());
}

bool OriginalCashFinalPrepaymentRuntime::canQuoteCashFinalPrepayment() const {
  return originalCanQuoteCashFinalPrepayment(*runtime_);
}

// Permissions are tested first and fail with the runtime's own error. A lost capability and a
// client that is not the paired one share a single text.
void OriginalCashFinalPrepaymentRuntime::requireFinalClient(
    const PosApiClient& client, const QSet<QString>& permissions) const {
  runtime_->current(permissions);
  if (!canQuoteCashFinalPrepayment() || !runtime_->pairedClient(client))
    failFinal(kOriginalFinalPairingText);
}

// Used both before and after an operation's reads: the first call keeps an unpermitted caller out,
// the second discards a result whose binding or permissions changed meanwhile. The set is held by
// reference across the await, so the caller must keep it until the task is done.
QCoro::Task<void> OriginalCashFinalPrepaymentRuntime::enter(
    const QSet<QString>& permissions) const {
  auto checking = runtime_->binding();
  co_await checking;
  // Tested after the await on purpose, so that a permission lost while the binding was being read
  // is noticed.
  runtime_->current(permissions);
}

// Serves applying, which has no client and so cannot ask the server: the test environment writes
// without an offline protocol, any other under the final settlement tag.
std::optional<QString> OriginalCashFinalPrepaymentRuntime::environmentProtocol() const {
  if (runtime_->scope().environment() == QLatin1String("test")) return std::nullopt;
  return finalProtocolTag();
}

// Leaves two facts: the protocol accepted, and the offline protocol to write under, which stays
// empty when a test server answered itself. The accepted tag is not judged here; callers pass the
// result to requireAccepted before they write.
QCoro::Task<OriginalCashFinalPrepaymentRuntime::Admission>
OriginalCashFinalPrepaymentRuntime::admit(PosApiClient client, QSet<QString> permissions) const {
  const OriginalBusinessRuntime& r = *runtime_;
  const QString tag = finalProtocolTag();
  const bool test = r.scope().environment() == QLatin1String("test");
  // Taken before the server is asked and handed to the decision on a network failure. Outside the
  // test environment it stays empty.
  std::optional<POSFiscalAuthorizationRequest> probed;
  if (test) {
    auto probing = r.offlineProtocolProbeOriginal();
    probed = co_await probing;
  }
  Admission admission;
  std::optional<PosApiException> failure;
  try {
    if (test) {
      auto asking =
          client.getOriginalCashFinalPrepaymentServerProtocol(r.scope().installationGeneration());
      // This is the server's answer as it came, which may name another protocol.
      admission.accepted = co_await asking;
    } else {
      // Anything but "test" writes only under the signed admission.
      const OriginalBusinessRepositories repositories = r.repository(permissions);
      auto asking =
          repositories.fiscal().offlineAdmission().hasOfflineProtocolAdmission(r.scope(), tag);
      const bool admitted = co_await asking;
      if (!admitted) failFinal(kOriginalFinalAdmissionText);
      admission.accepted = tag;
      admission.offlineProtocol = tag;
    }
  } catch (const PosApiException& error) {
    // The error is copied out because C++ does not allow co_await inside a catch handler, and the
    // decision below has to await. Errors of other types are not caught and pass straight to the
    // caller.
    failure = error;
  }
  if (failure) {
    auto deciding = r.offlineProtocolOnNetworkFailure(client, *failure, permissions, tag, probed);
    const bool offline = co_await deciding;
    // Without leave to go on offline the caller gets the API error itself, not a fixed text, so
    // the cause of the failed request stays visible.
    if (!offline) throw *failure;
    admission.accepted = tag;
    admission.offlineProtocol = tag;
  }
  co_return admission;
}

// Demands the exact tag, so a server that answers with a different protocol stops the operation
// before anything is written.
void OriginalCashFinalPrepaymentRuntime::requireAccepted(const Admission& admission) const {
  if (admission.accepted != finalProtocolTag()) failFinal(kOriginalFinalServerProtocolText);
}

// The applied settlement is looked up first and answers with the intent it carries; the retained
// intents are asked only when there is none. No value means that neither store knows the key.
QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalCashFinalPrepaymentRuntime::keptIntent(LocalBusinessRepository& business,
                                               QString operationKey) const {
  const LocalFiscalScope scope = runtime_->scope();
  auto applying = business.cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
      scope, operationKey);
  const std::optional<OriginalCashFinalPrepaymentApplication> applied = co_await applying;
  if (applied) co_return applied->intent();
  auto retaining =
      business.cashFinalPrepaymentIntents().readCashFinalPrepaymentIntent(scope, operationKey);
  std::optional<LocalCashFinalPrepaymentIntent> retained = co_await retaining;
  co_return retained;
}

// A settlement without a fiscal record has nothing to print. The application is held by reference
// while the print is awaited, so the caller must keep it until then.
QCoro::Task<void> OriginalCashFinalPrepaymentRuntime::printAfter(
    const OriginalCashFinalPrepaymentApplication& application) const {
  if (!application.fiscalRecord()) co_return;
  const QString key = application.fiscalRecord()->operationKey;
  try {
    // The call itself stands inside the try block too, so a print function that throws before it
    // returns a task is covered as well.
    auto printing = options_.automaticFiscalPrint(key);
    co_await printing;
  } catch (...) {
    // The settlement is committed; a print that failed is the printer's matter, not the act's.
  }
}

// ---- Operations ----

QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentRuntime::quoteCashFinalPrepayment(QString shiftNo,
                                                             QString source) const {
  // A quote writes nothing, so the read set is enough even when the amount turns out to need the
  // cash permissions; preparing asks for those.
  const QSet<QString> permissions = originalCashFinalPermissions(OriginalCashFinalBranch::read);
  auto before = enter(permissions);
  co_await before;
  if (!canQuoteCashFinalPrepayment()) failFinal(kOriginalFinalCapabilityText);
  const OriginalBusinessRepositories repositories = runtime_->repository(permissions);
  auto reading = repositories.business().cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
      runtime_->scope(), shiftNo, source);
  OriginalCashFinalPrepaymentQuote quote = co_await reading;
  // The quote is returned only if the binding and permissions still hold after the read; otherwise
  // this throws and the quote is dropped.
  auto after = enter(permissions);
  co_await after;
  co_return quote;
}

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentRuntime::prepareCashFinalPrepaymentIntent(
    PosApiClient client, std::optional<QString> fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
    std::optional<QString> paymentNo, OriginalCashFinalPrepaymentQuote quote) const {
  // The amount decides the set: a quote of 0 needs order.read and order.update, while one of 1250
  // minor units needs payment.create and bill.checkout as well.
  const QSet<QString> permissions =
      originalCashFinalPermissions(finalBranchOf(quote.amountMinor() == 0));
  auto before = enter(permissions);
  co_await before;
  requireFinalClient(client, permissions);
  {
    const OriginalBusinessRepositories repositories = runtime_->repository(permissions);
    // Looked up before any admission is asked for, so a retry with a key already kept is answered
    // from the local database even when the server cannot be reached.
    auto keeping = keptIntent(repositories.business(), operationKey);
    const std::optional<LocalCashFinalPrepaymentIntent> kept = co_await keeping;
    if (kept) {
      // Arguments that cannot even make a request (a recipient the advances refuse) do not give
      // the kept one either.
      std::optional<OriginalCashFinalPrepaymentIntentRequest> request;
      try {
        request.emplace(
            quote.intentRequest(fiscalOperationKey, invoiceRecipient, operationKey, paymentNo));
      } catch (const PosError&) {
        failFinal(kOriginalFinalRecoverText);
      }
      // The encoded requests are compared whole. The same arguments give back the kept intent,
      // while one changed value, such as another payment number under the same operation key,
      // fails instead of replacing it.
      if (request->encode() != kept->request().encode()) failFinal(kOriginalFinalRecoverText);
      auto after = enter(permissions);
      co_await after;
      co_return *kept;
    }
  }
  // Reached only for a new operation key. Admission may wait on the network, so the client, the
  // permissions and the binding are all checked again after it and before the write.
  auto admitting = admit(client, permissions);
  const Admission admission = co_await admitting;
  requireAccepted(admission);
  requireFinalClient(client, permissions);
  auto again = enter(permissions);
  co_await again;
  // Taken after the last check and copied into the closure, so the write uses the scope that was
  // just confirmed.
  const LocalFiscalScope scope = runtime_->scope();
  const OriginalBusinessOnlineScope online = runtime_->onlineScope();
  auto body = [scope, fiscalOperationKey, invoiceRecipient, online, operationKey, paymentNo, quote](
                  LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
        scope, fiscalOperationKey, invoiceRecipient, online, operationKey, paymentNo, quote,
        &transaction);
  };
  // The offline protocol goes along with the write; it is empty when the server itself accepted
  // the protocol.
  auto writing = runtime_->write(permissions, body, admission.offlineProtocol);
  co_return co_await writing;
}

QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalCashFinalPrepaymentRuntime::readCashFinalPrepaymentIntent(QString operationKey) const {
  const QSet<QString> permissions = originalCashFinalPermissions(OriginalCashFinalBranch::read);
  auto before = enter(permissions);
  co_await before;
  const OriginalBusinessRepositories repositories = runtime_->repository(permissions);
  auto keeping = keptIntent(repositories.business(), operationKey);
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await keeping;
  // Which permissions apply is known only once the intent is read. A kept remainder is therefore
  // withheld from someone who holds just the two order permissions, although the first check let
  // them in.
  if (intent) runtime_->current(finalIntentPermissions(*intent));
  auto after = enter(permissions);
  co_await after;
  co_return intent;
}

QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentRuntime::applyCashFinalPrepaymentIntent(
    QString operationKey, std::optional<qint64> tenderedMinor, std::optional<qint64> tipMinor,
    std::optional<qint64> changeMinor) const {
  // Whether cash is involved is not known yet, so the smaller set opens the reads and the intent's
  // own set is required as soon as it is found.
  const QSet<QString> read = originalCashFinalPermissions(OriginalCashFinalBranch::zeroBalance);
  auto before = runtime_->binding();
  co_await before;
  runtime_->current(read);
  const LocalFiscalScope scope = runtime_->scope();
  const OriginalBusinessRepositories repositories = runtime_->repository(read);
  auto applying =
      repositories.business().cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
          scope, operationKey);
  const std::optional<OriginalCashFinalPrepaymentApplication> applied = co_await applying;
  if (applied) {
    // A repeated call ends here with the settlement already applied: it writes nothing, prints
    // nothing again and does not look at the amounts given. The intent's own permissions are still
    // required.
    runtime_->current(finalIntentPermissions(applied->intent()));
    co_return *applied;
  }
  auto retaining =
      repositories.business().cashFinalPrepaymentIntents().readCashFinalPrepaymentIntent(
          scope, operationKey);
  const std::optional<LocalCashFinalPrepaymentIntent> intent = co_await retaining;
  // Applying never creates an intent; one must have been prepared under this key.
  if (!intent) failFinal(kOriginalFinalRetainedText);
  const QSet<QString> permissions = finalIntentPermissions(*intent);
  runtime_->current(permissions);
  const std::optional<OriginalCashFinalPrepaymentTender> tender = intent->tender();
  const OriginalBusinessOnlineScope online = runtime_->onlineScope();
  const std::optional<QString> offline = environmentProtocol();
  // A zero balance takes no cash, so any amount given is refused, even an explicit 0, and so is an
  // intent that carries a tender.
  if (intent->request().zeroBalance()) {
    if (tenderedMinor || tipMinor || changeMinor || tender) failFinal(kOriginalFinalZeroCashText);
  } else if (!tender) {
    // The first confirmation needs all three amounts, as none is filled in from the others. A tip
    // of 0 has to be given as 0, not left out.
    if (!tenderedMinor || !tipMinor || !changeMinor) failFinal(kOriginalFinalConfirmOnceText);
    const qint64 tendered = *tenderedMinor;
    const qint64 tip = *tipMinor;
    const qint64 change = *changeMinor;
    auto confirm = [scope, change, online, operationKey, tendered, tip](
                       LocalBusinessRepository& business, PosTransaction& transaction) {
      return business.cashFinalPrepaymentIntents().confirmCashFinalPrepaymentTender(
          scope, change, online, operationKey, tendered, tip, &transaction);
    };
    // The tender is confirmed in a write of its own, finished before the settlement's write
    // begins. If applying then fails, a retry finds the tender kept and goes through the branch
    // below instead of confirming cash twice.
    auto confirming = runtime_->write(permissions, confirm, offline);
    co_await confirming;
  } else {
    // Only amounts that are given are compared. With a kept tender of 5000, tip 200 and change
    // 300, a retry passing nothing or the same 5000 goes on, while 6000 is refused.
    const bool differs = (tenderedMinor && *tenderedMinor != tender->tenderedMinor()) ||
                         (tipMinor && *tipMinor != tender->tipMinor()) ||
                         (changeMinor && *changeMinor != tender->changeMinor());
    if (differs) failFinal(kOriginalFinalTenderChangedText);
  }
  // Carries no amounts, since by now the tender, if there is one, is kept with the intent.
  auto apply = [scope, online, operationKey](LocalBusinessRepository& business,
                                             PosTransaction& transaction) {
    return business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
        scope, online, operationKey, &transaction);
  };
  auto writing = runtime_->write(permissions, apply, offline);
  OriginalCashFinalPrepaymentApplication application = co_await writing;
  // Printing starts only after the write has returned, so a settlement that failed to be written
  // is never sent to the printer.
  auto printing = printAfter(application);
  co_await printing;
  co_return application;
}

QCoro::Task<POSBusinessOperation> OriginalCashFinalPrepaymentRuntime::completePrepaidPickup(
    PosApiClient client, QString operationKey, QString readyOperationKey, QString source) const {
  const QSet<QString> permissions = originalCashFinalPermissions(OriginalCashFinalBranch::pickup);
  auto before = runtime_->binding();
  co_await before;
  runtime_->current(permissions);
  requireFinalClient(client, permissions);
  const QString scopeKey = runtime_->scope().scopeKey();
  // Looks for any operation recorded under this scope and key. The query settles only whether
  // admission is needed; completing the pickup is left to the write below.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> lookup =
      [scopeKey, operationKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 1"),
            {scopeKey, operationKey});
      };
  auto looking = runtime_->database()->run(std::move(lookup));
  const std::vector<POSBusinessOperation> recorded = co_await looking;
  std::optional<QString> offline;
  // A key already recorded skips admission and is written with no offline protocol, so a retry
  // needs no answer from the server. A new key must be admitted, and the client is checked again
  // after that wait.
  if (recorded.empty()) {
    auto admitting = admit(client, permissions);
    const Admission admission = co_await admitting;
    requireFinalClient(client, permissions);
    requireAccepted(admission);
    offline = admission.offlineProtocol;
  }
  const LocalFiscalScope scope = runtime_->scope();
  auto body = [scope, operationKey, readyOperationKey, source](LocalBusinessRepository& business,
                                                               PosTransaction& transaction) {
    return business.orderFulfillment().completeOriginalOrderPickup(
        scope, operationKey, readyOperationKey, source, &transaction);
  };
  // The write runs for a recorded key too, so the answer of a repeated call comes from the order
  // fulfillment repository and not from the lookup.
  auto writing = runtime_->write(permissions, body, offline);
  co_return co_await writing;
}

// ---- Supervised abandons ----

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentRuntime::abandonCashFinalPrepaymentIntent(QString operationKey,
                                                                     QString managerStaffNo,
                                                                     QString pin) const {
  const LocalFiscalScope scope = runtime_->scope();
  SupervisedFinalAbandon<LocalCashFinalPrepaymentIntent> road;
  // Scope and key are copied into both closures because they run after this method has returned
  // its task; it is not itself a coroutine.
  road.judge = [scope, operationKey](LocalBusinessRepository& business) {
    return business.cashFinalPrepaymentIntents().abandonableCashFinalIntent(scope, operationKey);
  };
  road.ask = [runtime = runtime_, managerStaffNo](const LocalCashFinalPrepaymentIntent& intent) {
    const bool zero = intent.request().zeroBalance();
    // Follows the intent's kind: a zero balance asks for order.update, a remainder for
    // bill.checkout. The ask names both the signed-in staff member and the one who prepared the
    // intent, who may be different people.
    return OriginalSupervisionAsk{
        managerStaffNo, zero ? QStringLiteral("order.update") : QStringLiteral("bill.checkout"),
        finalIntentPermissions(intent), QStringList{runtime->staffNo(), intent.staffNo()},
        kOriginalFinalAbandonPermissionsText};
  };
  road.abandon = [scope, operationKey](LocalBusinessRepository& business,
                                       PosTransaction& transaction, QString manager) {
    return business.cashFinalPrepaymentIntents().abandonCashFinalPrepaymentIntent(
        scope, operationKey, std::move(manager), &transaction);
  };
  // The runtime and the manager check are passed as shared pointers by value, so they stay alive
  // through the sign-in.
  return supervisedFinalAbandon(runtime_, options_.managerCheck, std::move(road), std::move(pin));
}

QCoro::Task<LocalPrepaymentRoundingIntent>
OriginalCashFinalPrepaymentRuntime::abandonPrepaymentRoundingIntent(QString operationKey,
                                                                    QString managerStaffNo,
                                                                    QString pin) const {
  const LocalFiscalScope scope = runtime_->scope();
  // Takes the same steps as the settlement's abandon, with another repository and a fixed
  // permission set; a change to the order of those steps in supervisedFinalAbandon affects both.
  SupervisedFinalAbandon<LocalPrepaymentRoundingIntent> road;
  road.judge = [scope, operationKey](LocalBusinessRepository& business) {
    return business.prepaymentRoundingIntents().abandonableRoundingIntent(scope, operationKey);
  };
  // A rounding moves no money: the zero balance's set.
  road.ask = [runtime = runtime_, managerStaffNo](const LocalPrepaymentRoundingIntent& intent) {
    return OriginalSupervisionAsk{
        managerStaffNo, QStringLiteral("order.update"),
        originalCashFinalPermissions(OriginalCashFinalBranch::zeroBalance),
        QStringList{runtime->staffNo(), intent.staffNo()}, kOriginalFinalAbandonPermissionsText};
  };
  road.abandon = [scope, operationKey](LocalBusinessRepository& business,
                                       PosTransaction& transaction, QString manager) {
    return business.prepaymentRoundingIntents().abandonPrepaymentRoundingIntent(
        scope, operationKey, std::move(manager), &transaction);
  };
  return supervisedFinalAbandon(runtime_, options_.managerCheck, std::move(road), std::move(pin));
}

}  // namespace pos
