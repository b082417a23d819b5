#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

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
  for (const char* permission :
       {"order.read", "cashier.shift.read", "payment.refund", "pos.approval.approve"}) {
    if (!permissions.contains(QString::fromLatin1(permission))) return false;
  }
  return true;
}

}  // namespace

CashDeliveryRecoveryRuntimeSource::CashDeliveryRecoveryRuntimeSource(Options options,
                                                                     QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.session.read || !options_.session.client || !options_.appVersion)
    throw PosArgumentError(QStringLiteral("Cash recovery source requires the session"));
  if (options_.bindingRevision)
    connect(options_.bindingRevision, &FiscalIssuerBindingRevision::changed, this,
            &CashDeliveryRecoveryRuntimeSource::rebuild);
  seenState_ = options_.session.read().stateObject;
  seenClient_ = options_.session.client();
  build();
}

CashDeliveryRecoveryRuntimeSource::~CashDeliveryRecoveryRuntimeSource() {
  if (alive_) *alive_ = false;
}

std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> CashDeliveryRecoveryRuntimeSource::read()
    const {
  if (failure_) std::rethrow_exception(failure_);
  return value_;
}

void CashDeliveryRecoveryRuntimeSource::sessionChanged() {
  std::shared_ptr<const void> state = options_.session.read().stateObject;
  std::shared_ptr<const PosApiClient> client = options_.session.client();
  if (state == seenState_ && client == seenClient_) return;
  seenState_ = std::move(state);
  seenClient_ = std::move(client);
  rebuild();
}

void CashDeliveryRecoveryRuntimeSource::setDatabase(std::shared_ptr<POSLocalDatabase> database) {
  if (database == options_.database) return;
  options_.database = std::move(database);
  rebuild();
}

void CashDeliveryRecoveryRuntimeSource::rebuild() {
  build();
  emit changed();
}

bool CashDeliveryRecoveryRuntimeSource::holds(const std::shared_ptr<Capture>& capture) {
  if (!*capture->alive) return false;
  CashDeliveryRecoveryRuntimeSource* source = capture->source.data();
  if (!source || source->alive_ != capture->alive || !source->options_.enabled) return false;
  const std::shared_ptr<const PosApiClient> client = source->options_.session.client();
  // The very client object, not an equal one: a new login hands out another.
  if (client.get() != capture->client.get() ||
      client->requestSessionScope() != capture->sessionScope) {
    return false;
  }
  const FiscalSetupSessionView now = source->options_.session.read();
  return fiscalSetupSameSession(now, capture->session) && recoverySessionPermitted(now.permissions);
}

// Started from a slot: nothing escapes it; a composition for a replaced value is dropped.
QCoro::Task<> CashDeliveryRecoveryRuntimeSource::compose(
    QPointer<CashDeliveryRecoveryRuntimeSource> self, std::shared_ptr<Capture> capture) {
  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> value;
  std::exception_ptr failure;
  try {
    auto versioning = self->options_.appVersion();
    const QString version = co_await versioning;
    if (self && holds(capture)) {
      const Options& o = self->options_;
      const std::function<bool()> current = [capture] { return holds(capture); };
      const std::function<bool(const QString&)> hasPermission =
          [capture](const QString& permission) {
            return holds(capture) &&
                   capture->source->options_.session.read().permissions.contains(permission);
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
  if (!self || self->alive_ != capture->alive || !*capture->alive) co_return;
  self->value_ = std::move(value);
  self->failure_ = failure;
  self->composing_ = false;
  emit self->changed();
}

void CashDeliveryRecoveryRuntimeSource::build() {
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  value_.reset();
  failure_ = nullptr;
  composing_ = false;
  ++builds_;
  if (!options_.enabled || !options_.database) return;
  const std::shared_ptr<const PosApiClient> client = options_.session.client();
  const FiscalSetupSessionView session = options_.session.read();
  if (!client || !session.authenticated || session.restaurantId <= 0 || session.terminalId <= 0 ||
      session.staffNo.isEmpty() || !recoverySessionPermitted(session.permissions)) {
    return;
  }
  const auto capture = std::make_shared<Capture>(
      Capture{this, alive_, client, client->requestSessionScope(), session});
  composing_ = true;
  compose(QPointer<CashDeliveryRecoveryRuntimeSource>(this), capture);
}

}  // namespace pos

#include "moc_cash_delivery_recovery_runtime_source.cpp"
