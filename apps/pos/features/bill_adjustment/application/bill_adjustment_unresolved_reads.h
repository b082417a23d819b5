// The unresolved bill adjustment of each order as the recovery notices show it, read from the
// adjustment journal (the shared unresolved-command reads over this family's journal).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/shared/recovery/pos_unresolved_command_reads.h"

namespace pos {

class BillAdjustmentCommandJournal;

using BillAdjustmentUnresolvedRead = PosUnresolvedRead<BillAdjustmentCommand>;

class BillAdjustmentUnresolvedReads : public PosUnresolvedCommandReads<BillAdjustmentCommand> {
 public:
  BillAdjustmentUnresolvedReads(std::shared_ptr<BillAdjustmentCommandJournal> journal,
                                std::function<std::optional<QString>()> scopeKey,
                                QObject* parent = nullptr);
};

}  // namespace pos
