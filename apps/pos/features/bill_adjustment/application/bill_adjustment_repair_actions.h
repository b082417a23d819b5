// What an authorised staff member may do with a damaged bill adjustment row: preview and
// restore the sealed original, query the service about it, confirm a proven result or stop an
// unrecorded request. The actions belong to one session state and one command scope; any
// change ends their authority, and previews or query results of older actions are ignored.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_repair.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"

namespace pos {

class BillAdjustmentCommandJournal;
class BillAdjustmentEvidenceStore;
class CheckoutRepository;
struct PosSessionState;

using BillAdjustmentEvidencePtr = std::shared_ptr<const BillAdjustmentReconciliationEvidence>;

class BillAdjustmentRepairActions
    : public std::enable_shared_from_this<BillAdjustmentRepairActions> {
 public:
  BillAdjustmentRepairActions(std::shared_ptr<BillAdjustmentEvidenceStore> store, QString scopeKey,
                              QString staffNo, std::function<bool()> stillCurrent,
                              std::shared_ptr<CheckoutRepository> repository,
                              std::optional<RefundCommandContext> context);

  const QString& scopeKey() const { return scopeKey_; }
  const QString& staffNo() const { return staffNo_; }
  bool hasRepository() const { return repository_ != nullptr; }
  bool hasContext() const { return context_.has_value(); }
  // Asked afresh on every call.
  bool stillCurrent() const;

  QCoro::Task<BillAdjustmentRepairPreview> preview(QString keyHash);
  QCoro::Task<> restore(BillAdjustmentRepairPreview preview);
  QCoro::Task<BillAdjustmentEvidencePtr> query(QString keyHash);
  // Only the very evidence object of the last query of this hash is accepted.
  QCoro::Task<> confirmServerResult(QString keyHash, BillAdjustmentEvidencePtr evidence);
  QCoro::Task<> confirmUnrecordedStop(QString keyHash, BillAdjustmentEvidencePtr evidence);

 private:
  struct QueryResult {
    BillAdjustmentRepairReference reference;
    BillAdjustmentEvidencePtr evidence;
  };
  std::optional<QueryResult> storedQuery(const QString& keyHash) const;
  // The check the store and journal ask, without keeping these actions alive.
  std::function<bool()> currentCheck();

  std::shared_ptr<BillAdjustmentEvidenceStore> store_;
  QString scopeKey_;
  QString staffNo_;
  std::function<bool()> stillCurrent_;
  std::shared_ptr<CheckoutRepository> repository_;
  std::optional<RefundCommandContext> context_;
  QHash<QString, QueryResult> queries_;
};

// Where the actions come from.
struct BillAdjustmentRepairSources {
  std::function<std::shared_ptr<const PosSessionState>()> session;
  std::function<std::optional<RefundCommandContext>()> context;
  // The session's checkout repository; kept only when it is the service-backed one.
  std::function<std::shared_ptr<CheckoutRepository>()> repository;
  std::shared_ptr<BillAdjustmentCommandJournal> journal;
};

// An authenticated session whose staff holds "bill.adjust", with a command scope.
bool canInspectBillAdjustment(const BillAdjustmentRepairSources& sources);

class BillAdjustmentRepairActionsProvider {
 public:
  explicit BillAdjustmentRepairActionsProvider(BillAdjustmentRepairSources sources);
  ~BillAdjustmentRepairActionsProvider();

  bool canInspect() const { return canInspectBillAdjustment(sources_); }
  // The current actions, made again (the old ones disposed) once they stopped being current
  // or the repository changed; none without the right, a scope or the sealed journal.
  std::shared_ptr<BillAdjustmentRepairActions> actions();
  // Ends the authority of the actions given so far.
  void dispose();

 private:
  BillAdjustmentRepairSources sources_;
  std::shared_ptr<BillAdjustmentRepairActions> current_;
  std::shared_ptr<bool> disposed_;
  std::shared_ptr<CheckoutRepository> repository_;
};

}  // namespace pos
