/*
 * Fetches and resolves offline conflicts through the service client and returns them as the
 * feature's models. Each method starts a client call, waits for its JSON through runCall(), which
 * rewrites client failures, and hands the answer to a model's fromJson().
 */
#include "apps/pos/features/offline_sync/data/api_offline_conflict_repository.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// The client's failure as the feature's; any other error passes unchanged.
QCoro::Task<ordered_json> runCall(PosApiTask call) {
  try {
    ordered_json answer = co_await call;
    co_return answer;
  } catch (const PosApiException& error) {
    // Status 0 and 503 are retryable, 401 is unauthorized and not retryable, 409 is neither.
    const int status = error.statusCode();
    throw OfflineConflictFailure(error.sessionScope(), error.message(), error.code(), status == 401,
                                 status == 0 || status >= 500);
  }
}

}  // namespace

ApiOfflineConflictRepository::ApiOfflineConflictRepository(
    std::shared_ptr<const PosApiClient> client)
    : client_(std::move(client)) {}

QCoro::Task<OfflineConflictPage> ApiOfflineConflictRepository::listOpen(qint64 page, int pageSize) {
  // The copy lives in the coroutine's frame, so the client outlasts the wait even if the
  // repository is destroyed meanwhile.
  const auto client = client_;
  auto running = runCall(client->listOfflineConflicts(page, pageSize));
  const ordered_json answer = co_await running;
  co_return OfflineConflictPage::fromJson(answer);
}

QCoro::Task<OfflineConflictDetail> ApiOfflineConflictRepository::getDetail(qint64 conflictId) {
  const auto client = client_;
  auto running = runCall(client->getOfflineConflict(conflictId));
  const ordered_json answer = co_await running;
  co_return OfflineConflictDetail::fromJson(answer);
}

QCoro::Task<OfflineConflictDetail> ApiOfflineConflictRepository::resolve(
    OfflineConflictResolutionAction action, QString approvalToken, qint64 conflictId,
    QString idempotencyKey) {
  // The client, the key and the wire text are locals of the coroutine, so they stay alive until
  // the answer is there.
  const auto client = client_;
  const PosOptionalKey key = idempotencyKey;
  const QString wire = offlineConflictWireValue(action);
  auto running = runCall(client->resolveOfflineConflict(approvalToken, conflictId, key, wire));
  const ordered_json answer = co_await running;
  co_return OfflineConflictDetail::fromJson(answer);
}

}  // namespace pos
