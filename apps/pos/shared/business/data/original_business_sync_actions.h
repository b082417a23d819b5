// The sync actions the original business acts queue beside their journal operation: for each
// action type its entity, dedupe key, priority and payload, from one table. Entity types and
// priorities are the queue's own (posSyncActionEntityType, posSyncActionPriority).
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

// The action of `actionType` for the scope. `values` is an object of the texts the type's key
// and payload name: "operation_key" always, then by type "operation_type" (a shift),
// "request_fingerprint", "original_sha256", "source" (an object) and "app_version",
// "command_key", "claim_no", "original_document_no", "original_fiscal_operation_key",
// "replacement_fiscal_operation_key". PosArgumentError "Unknown original business sync action"
// for another type, "Original business sync action value missing" for a value it lacks.
POSLocalQueueSyncAction originalBusinessSyncAction(const QString& actionType,
                                                   const LocalFiscalScope& scope,
                                                   const nlohmann::ordered_json& values);

}  // namespace pos
