// The offline conflicts over the service API of one session's client, held for the
// repository's whole life.
#pragma once

#include <memory>

#include "apps/pos/features/offline_sync/data/offline_conflict_repository.h"

namespace pos {

class PosApiClient;

class ApiOfflineConflictRepository : public OfflineConflictRepository {
 public:
  explicit ApiOfflineConflictRepository(std::shared_ptr<const PosApiClient> client);

  QCoro::Task<OfflineConflictPage> listOpen(qint64 page, int pageSize) override;
  QCoro::Task<OfflineConflictDetail> getDetail(qint64 conflictId) override;
  QCoro::Task<OfflineConflictDetail> resolve(OfflineConflictResolutionAction action,
                                             QString approvalToken, qint64 conflictId,
                                             QString idempotencyKey) override;

 private:
  std::shared_ptr<const PosApiClient> client_;
};

}  // namespace pos
