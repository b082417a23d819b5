/*
 * Keeps one cash delivery recovery runtime composed for the current session, client and database,
 * and replaces it when one of them moves. Each build renews the slot's token, clears the old value
 * and, if the session qualifies, starts an asynchronous composition holding a capture of what it
 * began with. That capture is checked again after waiting and on each later permission question,
 * so a runtime made for an earlier session stops being permitted. Listeners hear changed() when a
 * rebuild starts and again when its composition settles.
 */
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// What a composition started with. The source is a guarded pointer, so callbacks that hold the
// capture do not keep the source alive, while the client is shared and stays usable until they are
// gone.
struct CashDeliveryRecoveryRuntimeSource::Capture {
  QPointer<CashDeliveryRecoveryRuntimeSource> source;
  std::shared_ptr<bool> alive;
  std::shared_ptr<const PosApiClient> client;
  QString sessionScope;
  FiscalSetupSessionView session;
};

namespace {

// What a reconciliation needs the session to hold throughout.
bool recoverySessionPermitted(const QStringList& permissions) {
  // All four are required; lacking one, no runtime is built, and holds() turns false for one
  // already composed.
  for (const char* permission :
       {"order.read", "cashier.shift.read", "payment.refund", "pos.approval.approve"}) {
    if (!permissions.contains(QString::fromLatin1(permission))) return false;
  }
  return true;
}

}  // namespace

// slot_ is initialised from options_, so options_ has to be declared before it in the class.
CashDeliveryRecoveryRuntimeSource::CashDeliveryRecoveryRuntimeSource(Options options,
                                                                     QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      slot_(options_.session.read, options_.session.client) {
  if (!options_.session.read || !options_.session.client || !options_.appVersion)
    throw PosArgumentError(QStringLiteral("Cash recovery source requires the session"));
  if (options_.bindingRevision)
    connect(options_.bindingRevision, &FiscalIssuerBindingRevision::changed, this,
            &CashDeliveryRecoveryRuntimeSource::rebuild);
  // Uses build() rather than rebuild(), since nobody can be connected to changed() yet.
  build();
}

CashDeliveryRecoveryRuntimeSource::~CashDeliveryRecoveryRuntimeSource() = default;

void CashDeliveryRecoveryRuntimeSource::sessionChanged() {
  if (slot_.moved()) rebuild();
}

void CashDeliveryRecoveryRuntimeSource::setDatabase(std::shared_ptr<POSLocalDatabase> database) {
  // Setting the same database again must not discard a working runtime. A null database is
  // accepted and leaves the source without a value.
  if (database == options_.database) return;
  options_.database = std::move(database);
  rebuild();
}

void CashDeliveryRecoveryRuntimeSource::rebuild() {
  build();
  emit changed();
}

bool CashDeliveryRecoveryRuntimeSource::holds(const std::shared_ptr<Capture>& capture) {
  CashDeliveryRecoveryRuntimeSource* source = capture->source.data();
  if (!source || !source->options_.enabled ||
      !source->slot_.holds(capture->alive, capture->client.get(), capture->session) ||
      capture->client->requestSessionScope() != capture->sessionScope) {
    return false;
  }
  // Reads the permissions of the slot's session as it is now, not the captured copy.
  return recoverySessionPermitted(source->slot_.session().permissions);
}

// Started from a slot: nothing escapes it; a composition for a replaced value is dropped.
QCoro::Task<> CashDeliveryRecoveryRuntimeSource::compose(
    QPointer<CashDeliveryRecoveryRuntimeSource> self, std::shared_ptr<Capture> capture) {
  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> value;
  std::exception_ptr failure;
  try {
    auto versioning = self->options_.appVersion();
    const QString version = co_await versioning;
    // The wait for the version may outlast the source or the session. In that case nothing is
    // composed and value stays null without a failure.
    if (self && holds(capture)) {
      const Options& o = self->options_;
      const std::function<bool()> current = [capture] { return holds(capture); };
      const std::function<bool(const QString&)> hasPermission = [capture](
                                                                    const QString& permission) {
        // holds() comes first because it proves the source still exists before the slot is read
        // through it.
        return holds(capture) && capture->source->slot_.session().permissions.contains(permission);
      };
      FiscalPairingContext pairing(originalPairingOrigin(capture->client->baseUrl()),
                                   capture->session.restaurantId, capture->session.terminalId);
      OriginalCashDeliveryRecoveryComposition composition{
          version,
          *capture->client,
          std::move(pairing),
          o.database,
          hasPermission,
          createAndroidFiscalIdentityRepository(o.database, o.messenger),
          current,
          capture->session.staffNo,
          o.core,
          o.clock};
      auto creating = OriginalCashDeliveryRecoveryRuntime::create(std::move(composition));
      value = co_await creating;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A cleared flag means another build owns value_ by now; writing here would overwrite its state
  // and end its building mark early.
  if (!self || !*capture->alive) co_return;
  self->value_.value = std::move(value);
  self->value_.failure = failure;
  self->value_.building = false;
  emit self->changed();
}

void CashDeliveryRecoveryRuntimeSource::build() {
  // Renewed ahead of the early returns, so that a composition still running is cut off even when
  // this build starts none, for example after a sign-out.
  const std::shared_ptr<bool> token = slot_.renew();
  value_.clear();
  ++builds_;
  if (!options_.enabled || !options_.database) return;
  const std::shared_ptr<const PosApiClient> client = slot_.client();
  const FiscalSetupSessionView session = slot_.session();
  // Identifiers must be positive: a restaurant or terminal id of 0 counts as not set and leaves
  // the value empty, with no failure recorded.
  if (!client || !session.authenticated || session.restaurantId <= 0 || session.terminalId <= 0 ||
      session.staffNo.isEmpty() || !recoverySessionPermitted(session.permissions)) {
    return;
  }
  const auto capture = std::make_shared<Capture>(
      Capture{this, token, client, client->requestSessionScope(), session});
  // Set before the call because the coroutine runs at once up to its first real wait and may
  // finish inside it; set afterwards, it could leave a settled value marked as building.
  value_.building = true;
  compose(QPointer<CashDeliveryRecoveryRuntimeSource>(this), capture);
}

}  // namespace pos

#include "moc_cash_delivery_recovery_runtime_source.cpp"
