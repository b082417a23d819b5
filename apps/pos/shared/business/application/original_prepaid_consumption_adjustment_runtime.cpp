#include "apps/pos/shared/business/application/original_prepaid_consumption_adjustment_runtime.h"

#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

[[noreturn]] void adjustmentRuntimeRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Whether the runtime's session is current and holds `permission` now, asked at every call.
std::function<bool()> adjustmentGuard(std::shared_ptr<const OriginalBusinessRuntime> runtime,
                                      const char* permission) {
  const QString held = QString::fromLatin1(permission);
  return [runtime, held] { return runtime->isCurrent() && runtime->hasPermission(held); };
}

// The open adjustment's intent and the rows it is judged by, on one handle.
QCoro::Task<OriginalPrepaidAdjustmentStranding> adjustmentStrandingIn(
    OriginalPrepaidConsumptionAdjustmentControls* controls, LocalFiscalScope scope,
    QString operationKey, PosTransaction& transaction) {
  auto finding =
      controls->readPrepaidConsumptionAdjustmentIntent(scope, operationKey, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await finding;
  if (!intent) co_return OriginalPrepaidAdjustmentStranding::none;
  auto judging = controls->prepaidAdjustmentStranding(scope, *intent, &transaction);
  const OriginalPrepaidAdjustmentStranding stranding = co_await judging;
  co_return stranding;
}

}  // namespace

OriginalPrepaidConsumptionAdjustmentRuntime::OriginalPrepaidConsumptionAdjustmentRuntime(
    std::shared_ptr<const OriginalBusinessRuntime> runtime,
    OriginalPrepaidAdjustmentRuntimeOptions options)
    : runtime_(std::move(runtime)), options_(std::move(options)) {
  if (!runtime_) {
    throw PosArgumentError(QStringLiteral("Original prepaid reduction requires its runtime"));
  }
  if (!options_.automaticFiscalPrint) {
    options_.automaticFiscalPrint = [runtime = runtime_](QString key) {
      return runtime->automaticFiscalPrint(std::move(key));
    };
  }
}

QSet<QString> OriginalPrepaidConsumptionAdjustmentRuntime::permissions() {
  return {QStringLiteral("order.read"), QStringLiteral("order.void_item"),
          QStringLiteral("payment.refund")};
}

// ---- Capability ----

bool OriginalPrepaidConsumptionAdjustmentRuntime::canAdjustPrepaidConsumption() const {
  const OriginalBusinessRuntime& r = *runtime_;
  if (!r.isCurrent()) return false;
  if (!r.releasedEnvironment()) return false;
  for (const QString& permission : permissions()) {
    if (!r.hasPermission(permission)) return false;
  }
  if (!r.enabledOperations().contains(QStringLiteral("order.void_item")) ||
      !r.enabledOperations().contains(QStringLiteral("payment.refund"))) {
    return false;
  }
  if (!r.cashRefundEnabled()) return false;
  const OriginalBusinessOnlineScope& online = r.onlineScope();
  return online.restaurantId() == r.pairing().restaurantId() &&
         online.terminalId() == r.pairing().terminalId() &&
         online.serverOrigin() == r.scope().serverOrigin();
}

bool OriginalPrepaidConsumptionAdjustmentRuntime::canAdjustMultiplePrepaidConsumption() const {
  return canAdjustPrepaidConsumption() && runtime_->multiplePrepaidAdjustmentsEnabled();
}

void OriginalPrepaidConsumptionAdjustmentRuntime::requireCapability() const {
  if (!canAdjustPrepaidConsumption()) adjustmentRuntimeRefuses(kPrepaidReductionCapabilityText);
}

QCoro::Task<void> OriginalPrepaidConsumptionAdjustmentRuntime::enter() const {
  auto checking = runtime_->binding();
  co_await checking;
  runtime_->current(permissions());
}

template <class R>
QCoro::Task<R> OriginalPrepaidConsumptionAdjustmentRuntime::capableWrite(
    OriginalBusinessBody<R> body) const {
  auto entering = enter();
  co_await entering;
  requireCapability();
  auto writing = runtime_->write(permissions(), std::move(body));
  R value = co_await writing;
  co_return value;
}

// ---- Pairing of the client ----

void OriginalPrepaidConsumptionAdjustmentRuntime::_prepaidAdjustmentClient(
    const PosApiClient& client) const {
  runtime_->current(permissions());
  const bool paired = canAdjustPrepaidConsumption() && runtime_->pairedClient(client);
  if (!paired) adjustmentRuntimeRefuses(kPrepaidReductionPairingText);
}

// ---- Intent ----

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalPrepaidConsumptionAdjustmentRuntime::readPrepaidConsumptionAdjustmentIntent(
    QString operationKey) const {
  const LocalFiscalScope scope = runtime_->scope();
  OriginalBusinessReadStep<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> reading =
      [scope, operationKey](LocalBusinessRepository& business) {
        return business.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntent(
            scope, operationKey);
      };
  return runtime_->read(permissions(), std::move(reading));
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentRuntime::preparePrepaidConsumptionAdjustmentIntent(
    PosApiClient client, OriginalPrepaidAdjustmentPreparation preparation) const {
  auto entering = enter();
  co_await entering;
  _prepaidAdjustmentClient(client);
  auto retaining = readPrepaidConsumptionAdjustmentIntent(preparation.operationKey);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> retained = co_await retaining;
  const bool multiple = preparation.refundIdentities.has_value();
  const LocalFiscalScope scope = runtime_->scope();
  if (!retained && multiple && !canAdjustMultiplePrepaidConsumption()) {
    adjustmentRuntimeRefuses(kPrepaidReductionMultipleText);
  }
  // Only a new single-advance intent of the test environment asks the service, and outside any
  // transaction: what the answer's wait could have changed is checked again after it.
  if (!retained && !multiple && scope.environment() == QLatin1String("test")) {
    auto probing =
        client.getOfflinePrepaidConsumptionAdjustmentServerProtocol(scope.installationGeneration());
    const std::optional<QString> protocol = co_await probing;
    _prepaidAdjustmentClient(client);
    auto again = enter();
    co_await again;
    if (protocol != QString(kOfflinePrepaidConsumptionAdjustmentV1)) {
      adjustmentRuntimeRefuses(kPrepaidReductionProtocolText);
    }
  }
  const OriginalBusinessOnlineScope online = runtime_->onlineScope();
  const std::function<bool()> refundGuard = adjustmentGuard(runtime_, "payment.refund");
  const std::function<bool()> voidGuard = adjustmentGuard(runtime_, "order.void_item");
  const OriginalPrepaidAdjustmentPreparation p = std::move(preparation);
  auto body = [scope, p, online, refundGuard, voidGuard](LocalBusinessRepository& business,
                                                         PosTransaction& transaction) {
    return business.prepaidAdjustmentControls().preparePrepaidConsumptionAdjustmentIntent(
        scope, p.operationKey, p.fiscalOperationKey, p.expectedBillVersion,
        p.expectedContentRevision, p.contentSha256, refundGuard, voidGuard, online, p.paymentNo,
        p.reason, p.refundIdentities, p.refundNo, p.refundOperationKey, p.voidLines, p.shiftNo,
        p.sourceOrderOperationKey, &transaction);
  };
  auto writing = runtime_->write(permissions(), std::move(body));
  OriginalPrepaidConsumptionAdjustmentIntent intent = co_await writing;
  co_return intent;
}

// ---- Legs and application ----

QCoro::Task<POSBusinessRefund>
OriginalPrepaidConsumptionAdjustmentRuntime::refundPrepaidConsumptionAdjustment(
    QString operationKey, qint64 refundIndex) const {
  const LocalFiscalScope scope = runtime_->scope();
  const OriginalBusinessOnlineScope online = runtime_->onlineScope();
  const std::function<bool()> refundGuard = adjustmentGuard(runtime_, "payment.refund");
  OriginalBusinessBody<POSBusinessRefund> body = [scope, operationKey, refundGuard, online,
                                                  refundIndex](LocalBusinessRepository& business,
                                                               PosTransaction& transaction) {
    return business.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
        scope, operationKey, refundGuard, online, refundIndex, &transaction);
  };
  auto writing = capableWrite<POSBusinessRefund>(std::move(body));
  POSBusinessRefund refund = co_await writing;
  // Printed only once the leg has committed; a print problem never undoes the refund.
  if (refund.fiscalOperationKey) {
    auto printing = options_.automaticFiscalPrint(*refund.fiscalOperationKey);
    co_await printing;
  }
  co_return refund;
}

QCoro::Task<OriginalOrderMutationResult>
OriginalPrepaidConsumptionAdjustmentRuntime::applyPrepaidConsumptionAdjustment(
    QString operationKey, QString applyOperationKey) const {
  const LocalFiscalScope scope = runtime_->scope();
  const OriginalBusinessOnlineScope online = runtime_->onlineScope();
  const std::function<bool()> voidGuard = adjustmentGuard(runtime_, "order.void_item");
  OriginalBusinessBody<OriginalOrderMutationResult> body =
      [scope, operationKey, voidGuard, online, applyOperationKey](LocalBusinessRepository& business,
                                                                  PosTransaction& transaction) {
        return business.prepaidAdjustmentApplication().applyPrepaidConsumptionAdjustment(
            scope, operationKey, voidGuard, online, applyOperationKey, &transaction);
      };
  return capableWrite<OriginalOrderMutationResult>(std::move(body));
}

// ---- Stranded reductions ----

QCoro::Task<OriginalPrepaidAdjustmentStranding>
OriginalPrepaidConsumptionAdjustmentRuntime::readPrepaidConsumptionAdjustmentStranding(
    QString operationKey) const {
  const LocalFiscalScope scope = runtime_->scope();
  const std::shared_ptr<POSLocalDatabase> database = runtime_->database();
  OriginalBusinessReadStep<OriginalPrepaidAdjustmentStranding> reading =
      [scope, operationKey, database](LocalBusinessRepository& business) {
        OriginalPrepaidConsumptionAdjustmentControls* controls =
            &business.prepaidAdjustmentControls();
        std::function<QCoro::Task<OriginalPrepaidAdjustmentStranding>(PosTransaction&)> judge =
            [scope, operationKey, controls](PosTransaction& transaction) {
              return adjustmentStrandingIn(controls, scope, operationKey, transaction);
            };
        return database->transaction(std::move(judge));
      };
  return runtime_->read(permissions(), std::move(reading));
}

QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent>
OriginalPrepaidConsumptionAdjustmentRuntime::abandonPrepaidConsumptionAdjustment(
    QString operationKey, QString managerStaffNo, QString pin) const {
  // The request shares the PIN's buffer: once the check is done with it, the wipe reaches it.
  const PosPinWipe wipe{pin};
  PosManagerCheckRequest request{std::move(managerStaffNo), pin,
                                 QString::fromLatin1(kPrepaidReductionAbandonPermission)};
  // No manager signs in for a reduction that would be refused anyway.
  auto judging = readPrepaidConsumptionAdjustmentStranding(operationKey);
  if (co_await judging != OriginalPrepaidAdjustmentStranding::beforeRefund) {
    adjustmentRuntimeRefuses(kPrepaidReductionAbandonText);
  }
  const std::shared_ptr<PosSupervisedAbandonCheck> check = options_.managerCheck;
  if (!check) adjustmentRuntimeRefuses("Manager approval is unavailable on this terminal");
  // A copy sharing the PIN's text: moved in, the wipe would fill the empty string left behind
  // and the PIN itself would stay in memory. The check's copy goes with its task, before the
  // wipe, which then overwrites the one buffer left.
  auto verifying = check->verify(request);
  const PosManagerCheckResult verified = co_await verifying;
  if (!verified.manager) {
    adjustmentRuntimeRefuses(
        posManagerCheckRefusal(verified.failure, "Manager lacks the item void permission"));
  }
  // The check's own verdict is not taken on trust: the answer's staff number and permissions
  // decide.
  if (verified.manager->staffNo == runtime_->staffNo()) {
    adjustmentRuntimeRefuses(posManagerCheckRefusal(PosManagerCheckFailure::sameStaff, ""));
  }
  if (!verified.manager->permissions.contains(
          QString::fromLatin1(kPrepaidReductionAbandonPermission))) {
    adjustmentRuntimeRefuses("Manager lacks the item void permission");
  }
  const LocalFiscalScope scope = runtime_->scope();
  const QString manager = verified.manager->staffNo;
  auto body = [scope, operationKey, manager](LocalBusinessRepository& business,
                                             PosTransaction& transaction) {
    return business.prepaidAdjustmentControls().abandonPrepaidConsumptionAdjustment(
        scope, operationKey, manager, &transaction);
  };
  auto writing = runtime_->write(permissions(), std::move(body));
  OriginalPrepaidConsumptionAdjustmentIntent abandoned = co_await writing;
  co_return abandoned;
}

}  // namespace pos
