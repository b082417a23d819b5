// What the inspection screens of a test terminal are opened with: its repair actions, its
// journal, and its session's scope key, staff number and state object, as they are now.
#pragma once

#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_inspection_dialog.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"

namespace pos::test {

inline BillAdjustmentInspectionServices inspectionServicesOf(
    AdjustmentTerminal& terminal, std::shared_ptr<BillAdjustmentRepairActionsProvider> repair) {
  BillAdjustmentInspectionServices out;
  out.repair = std::move(repair);
  out.journal = terminal.journal_;
  out.scopeKey = [&terminal]() -> std::optional<QString> {
    const auto now = terminal.context();
    return now ? std::optional<QString>(now->scope()) : std::nullopt;
  };
  out.staffNo = [&terminal] { return terminal.session_ ? terminal.session_->staffNo : QString(); };
  out.sessionToken = [&terminal]() -> const void* { return terminal.session_.get(); };
  out.languageCode = QStringLiteral("en");
  return out;
}

}  // namespace pos::test
