/*
 * Supplies the cashier engine and its screens with callbacks that reach the session, the feature
 * controller, the print dispatcher and the cashier. The public functions return or install small
 * lambdas, which look up their targets when called and pass the work to the coroutines above them.
 * Those coroutines take guarded pointers by value and test them before use, so a call made after
 * an owner is gone ends early with a default answer.
 */
#include "apps/pos/main/pos_cashier_hooks_wiring.h"

#include <QVariant>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"
#include "apps/pos/features/cashier/application/cashier_item_adjustment_state.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

namespace pos {
namespace {

// True means attention is needed, so a missing dispatcher or client also reports true: queued jobs
// were left unclaimed. The client is passed by value because the dispatch works on a reference to
// it, and this coroutine's copy keeps it alive until the await ends.
QCoro::Task<bool> dispatchQueued(QPointer<POSServerPrintDispatcher> dispatcher,
                                 std::shared_ptr<const PosApiClient> client) {
  if (!dispatcher || !client) co_return true;
  QCoro::Task<POSServerPrintDispatchResult> dispatching = dispatcher->dispatchQueuedJobs(*client);
  const POSServerPrintDispatchResult result = co_await std::move(dispatching);
  co_return result.requiresAttention();
}

// The ask's context as the JSON object the approval request carries; the ticket panel puts
// whole numbers, texts and flags in it.
QByteArray approvalContextOf(const QVariantMap& context) {
  // The map iterates in key order and the ordered object keeps that order, so equal contexts give
  // equal bytes: qty 2 and paid true become {"paid":true,"qty":2}.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = context.cbegin(); it != context.cend(); ++it) {
    const std::string key = toUtf8String(it.key());
    const QVariant& value = it.value();
    switch (value.typeId()) {
      case QMetaType::Bool:
        out[key] = value.toBool();
        break;
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        out[key] = value.toLongLong();
        break;
      // Other types go out as their text, so a double 1.5 becomes the string "1.5" and an invalid
      // value an empty string. A new numeric type needs its own case to stay a JSON number.
      default:
        out[key] = toUtf8String(value.toString());
        break;
    }
  }
  return QByteArray::fromStdString(out.dump());
}

// Nullopt stands for no approval, and is also the answer when the session or screen is missing,
// before a dialog is opened. The ask's action travels as the approval type and its title as the
// label.
QCoro::Task<std::optional<QString>> askManager(QPointer<PosSessionController> session,
                                               QPointer<CashierController> cashier, QWidget* screen,
                                               CashierManagerApprovalAsk ask) {
  if (!session || !screen) co_return std::nullopt;
  // A cashier that is already gone does not stop the approval; its dialog then falls back to
  // English.
  const QString lang = cashier ? cashier->state().langCode : QStringLiteral("en");
  ManagerApprovalInputs inputs;
  inputs.approvalType = ask.action;
  inputs.targetType = ask.targetType;
  inputs.targetId = ask.targetId;
  inputs.actionLabel = ask.title;
  inputs.reasonText = ask.reasonText;
  inputs.approvalContext = approvalContextOf(ask.context);
  ManagerApprovalEnvironment environment{session, ManagerApprovalService::sourceFor(session), lang};
  QCoro::Task<std::optional<QString>> asking =
      requestManagerApproval(screen, std::move(environment), std::move(inputs));
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

// Both retries report through the ticket's state; a failure that escapes them changes nothing.
QCoro::Task<> retryLoadedBenefit(QPointer<CashierController> cashier) {
  // The await is inside the try, so a failure during the retry is caught as well as one on
  // starting it, and the task completes normally. The retry's bool is dropped here.
  try {
    CashierLoadedBenefitRecoveryState* engine =
        cashier ? cashier->benefitParts().loadedBenefitRecovery.get() : nullptr;
    if (!engine) co_return;
    QCoro::Task<bool> retrying = engine->retryLoadedCouponOperation();
    co_await std::move(retrying);
  } catch (...) {
  }
}

// Works like the benefit retry, but through the loaded order's price state; without a cashier or
// that state it ends at once.
QCoro::Task<> refreshLoadedFacts(QPointer<CashierController> cashier) {
  try {
    CashierLoadedOrderPriceState* prices = cashier ? cashierLoadedOrderPrices(*cashier) : nullptr;
    if (!prices) co_return;
    QCoro::Task<bool> refreshing = prices->refreshLoadedOrderBenefitFacts();
    co_await std::move(refreshing);
  } catch (...) {
  }
}

// There is no catch here, unlike in the two retries, so a failed restore reaches the caller that
// awaits the task.
QCoro::Task<> restoreThroughEngine(QPointer<CashierController> cashier, MenuItem item) {
  if (!cashier) co_return;
  QCoro::Task<> restoring = cashier->itemAdjustments().restoreMenuItem(std::move(item));
  co_await std::move(restoring);
}

}  // namespace

CashierMembershipFeature posCashierMembershipFeature(
    QPointer<PosSessionController> session,
    std::function<POSFeatureAvailabilityController*()> features) {
  // The controller is fetched at each call, so this callback can be handed out before the
  // controller exists and answers unknown until then.
  return [session, features]() -> POSFeatureState {
    POSFeatureAvailabilityController* availability = features ? features() : nullptr;
    if (!session || !availability) return POSFeatureState::unknown;
    return posMembershipFeature(session->state(), availability->state());
  };
}

CashierPrintDispatch posCashierPrintDispatch(
    std::function<POSServerPrintDispatcher*()> dispatcher) {
  // The dispatcher is looked up per call and guarded from there on, so one created or replaced
  // after wiring is picked up.
  return [dispatcher](std::shared_ptr<const PosApiClient> client) {
    return dispatchQueued(QPointer<POSServerPrintDispatcher>(dispatcher ? dispatcher() : nullptr),
                          std::move(client));
  };
}

// Sets three commands and leaves the rest of the struct as it was, so it can be combined with
// other code that fills the remaining ones. An earlier value of these three is replaced.
void posInstallCashierRootCommands(CashierTicketCommands& commands,
                                   QPointer<PosSessionController> session,
                                   QPointer<CashierController> cashier) {
  commands.managerApproval = [session, cashier](QWidget* screen, CashierManagerApprovalAsk ask) {
    return askManager(session, cashier, screen, std::move(ask));
  };
  commands.retryLoadedBenefit = [cashier] { return retryLoadedBenefit(cashier); };
  commands.refreshLoadedOrderBenefitFacts = [cashier] { return refreshLoadedFacts(cashier); };
}

std::function<QCoro::Task<>(MenuItem item)> posCashierRestoreMenuItem(
    QPointer<CashierController> cashier) {
  return [cashier](MenuItem item) { return restoreThroughEngine(cashier, std::move(item)); };
}

}  // namespace pos
