/*
 * Binds the shared unresolved-command reads to the adjustment journal: the constructor hands the
 * base a finder made from the journal, a function giving a command's scope, the caller's scope
 * source and the text for a missing source.
 */
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"

namespace pos {
namespace {

QString adjustmentScope(const BillAdjustmentCommand& command) { return command.scopeKey(); }

}  // namespace

BillAdjustmentUnresolvedReads::BillAdjustmentUnresolvedReads(
    std::shared_ptr<BillAdjustmentCommandJournal> journal,
    std::function<std::optional<QString>()> scopeKey, QObject* parent)
    : PosUnresolvedCommandReads(findIn(std::move(journal)), &adjustmentScope, std::move(scopeKey),
                                QStringLiteral("The adjustment reads lack a source"), parent) {}

}  // namespace pos
