/*
 * Builds the handover gate as a LocalCloudHandoverJournal over the given database, so callers need
 * only the interface.
 */
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"

#include <utility>

#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"

namespace pos {

std::shared_ptr<FiscalHandoverGate> posFiscalHandoverGate(
    std::shared_ptr<POSLocalDatabase> database) {
  return std::make_shared<LocalCloudHandoverJournal>(std::move(database));
}

}  // namespace pos
