// Where the offline conflicts come from and where they are closed. Every failed service call
// reaches the caller as OfflineConflictFailure.
#pragma once

#include <QCoroTask>
#include <QString>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {

class OfflineConflictRepository {
 public:
  virtual ~OfflineConflictRepository() = default;

  virtual QCoro::Task<OfflineConflictPage> listOpen(qint64 page, int pageSize) = 0;
  virtual QCoro::Task<OfflineConflictDetail> getDetail(qint64 conflictId) = 0;
  // The conflict as resolved. The token goes only when it is not empty.
  virtual QCoro::Task<OfflineConflictDetail> resolve(OfflineConflictResolutionAction action,
                                                     QString approvalToken, qint64 conflictId,
                                                     QString idempotencyKey) = 0;
};

}  // namespace pos
