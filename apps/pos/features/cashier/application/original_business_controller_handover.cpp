// The workspace's hand-over of its closed business to the service. Only a released handover
// counts: anything else leaves the workspace blocked, showing the status its stored stage
// receipts give, so that the cashier sees how far it got.
#include <memory>
#include <optional>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

inline constexpr const char* kCloudHandoverNotFinalText = "Cloud handover is not final";

// A snapshot without any shift is not ready either: the shift must be present and closed, with no
// cash delivery pending.
bool handoverReady(const OriginalBusinessState& state) {
  if (state.busy || state.loading || state.pageLoading || state.pageFailure) return false;
  const std::shared_ptr<const OriginalBusinessSnapshot>& snapshot = state.snapshot;
  return snapshot && snapshot->shift() && snapshot->shift()->status == QLatin1String("closed") &&
         snapshot->pendingCashDeliveries() < 1;
}

// The status the stored receipts give, none when there is no runtime or the read fails.
QCoro::Task<std::optional<QString>> handoverStatusOf(
    std::shared_ptr<OriginalBusinessRuntime> runtime) {
  if (!runtime) co_return std::nullopt;
  std::optional<QString> status;
  try {
    auto reading = runtime->readCloudHandoverStatus();
    status = co_await reading;
  } catch (...) {
    // A failed read must not escape, because the caller still has to publish its blocked state
    // afterwards.
    status.reset();
  }
  co_return status;
}

}  // namespace

QCoro::Task<bool> OriginalBusinessController::handOverToCloud() {
  if (!handoverReady(state_)) co_return false;
  const std::shared_ptr<const PosApiClient> client = options_.client ? options_.client() : nullptr;
  if (!client) co_return false;
  const qint64 generation = revision_;
  const QPointer<OriginalBusinessController> self(this);
  // Tested after each await. Once the controller is gone or its revision has changed, the
  // coroutine must leave without touching members or publishing.
  const auto gone = [&] { return !self || !current(generation); };
  publish(state_.copy({.busy = true}));

  // Declared outside the try block so that the failure path can read the stored status from it. It
  // stays null if getting the runtime throws, and the status is then none.
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  bool onlinePending = false;
  try {
    const RuntimeNow now = runtimeNow();
    if (!now.settled) co_return false;
    runtime = now.runtime;
    auto handing = runtime->handOverToCloud(*client);
    const OfflineCloudHandoverReceipt receipt = co_await handing;
    if (gone()) co_return false;
    // Lands in the catch-all below, so a receipt with another status ends like any other failure,
    // as needsReview.
    if (receipt.status() != QLatin1String("released"))
      throw PosStateError(QString::fromLatin1(kCloudHandoverNotFinalText));
    auto reading = runtime->readSnapshot();
    OriginalBusinessSnapshot read = co_await reading;
    if (gone()) co_return false;
    const auto snapshot = std::make_shared<const OriginalBusinessSnapshot>(std::move(read));
    resetOrderPages(*snapshot);
    // Built from an empty state and not copied from the old one, so ticket lines and earlier
    // failures do not survive the handover. The held selection key goes with the lines it belonged
    // to.
    OriginalBusinessState fresh;
    fresh.loading = false;
    fresh.snapshot = snapshot;
    fresh.handoverStatus = QStringLiteral("released");
    fresh.orderPageNumber = 1;
    selectionKey_.reset();
    publish(std::move(fresh));
    co_return true;
  } catch (const OriginalOnlineCommandPending&) {
    // A catch handler cannot contain co_await, so it only notes the cause; the status is read
    // after the block.
    onlinePending = true;
  } catch (...) {
  }
  if (gone()) co_return false;
  auto reading = handoverStatusOf(runtime);
  const std::optional<QString> status = co_await reading;
  if (gone()) co_return false;
  // recoveryBlocked is set whatever the status read gave, even when it gave none.
  publish(state_.copy({.busy = false,
                       .failure = onlinePending ? OriginalBusinessFailure::pendingOnline
                                                : OriginalBusinessFailure::needsReview,
                       .handoverStatus = status,
                       .recoveryBlocked = true}));
  co_return false;
}

}  // namespace pos
