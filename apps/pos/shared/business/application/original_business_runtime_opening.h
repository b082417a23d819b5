// Opening the original business runtime where the fiscal core is present: everything the runtime
// holds is read from what the terminal already keeps, never from the session's word. The product
// on this build opens through OriginalBusinessRuntime::open, which refuses; the terminals that run
// over a working core open through this.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "apps/pos/shared/business/application/original_business_runtime.h"

namespace pos {

// The runtime of the pairing's active binding: its scope, that scope's consumer implementation,
// the trusted keys its granted requests were verified with, and what the installation's signed
// grant allows. `isCurrent` is asked between every await. PosStateError "Original business
// requires the staged current Android pairing" without a working core, with no active binding
// for the pairing, with an identity repository over another database, or before the
// installation holds a grant; "Original fiscal binding changed" when the binding moves while it
// opens; "Current original employee, pairing or permission changed" once `isCurrent` fails.
QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> openOriginalBusinessRuntimeOverCore(
    FiscalPairingContext pairing, std::shared_ptr<POSLocalDatabase> database,
    OriginalOnlineClear ensureOnlineClear, OriginalPermissionCheck hasPermission,
    std::shared_ptr<LocalFiscalIdentityRepository> identityRepository,
    OriginalCurrentCheck isCurrent, OriginalBusinessOnlineScope onlineScope, QString staffNo,
    OriginalBusinessRuntimeParts parts);

}  // namespace pos
