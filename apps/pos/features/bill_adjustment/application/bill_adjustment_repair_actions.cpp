/*
 * Repairs adjustment records by comparing the local evidence store with what the service reports.
 * A query reads the record before and after asking the service and remembers the pair of reference
 * and evidence. Both confirmations accept just that remembered evidence, query once more and write
 * the outcome to the store; a stop also records its intent before it is sent. Authority is tested
 * again after awaits, through a check that the provider ties to one session object and one scope.
 * The provider hands out the same actions while that check holds and otherwise ends them and
 * builds new ones.
 */
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Refusals leave as exceptions, so the code after a guard may rely on the condition it tested,
// such as a non-null result.
[[noreturn]] void repairRefused(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Compares what identifies the adjustment and leaves out the status, which the caller tests on its
// own. A different amount or adjustment id means the operator confirmed something else.
bool sameSucceededProof(const BillAdjustmentReconciliationEvidence& a,
                        const BillAdjustmentReconciliationEvidence& b) {
  return a.billId == b.billId && a.amountMinor == b.amountMinor && a.currency == b.currency &&
         a.originalKeyHash == b.originalKeyHash && a.requestFingerprint == b.requestFingerprint &&
         a.originalShiftId == b.originalShiftId && a.adjustmentId == b.adjustmentId;
}

bool isStoppableStatus(const QString& status) {
  return status == QLatin1String("not_recorded") || status == QLatin1String("requires_action");
}

}  // namespace

// Just the store is required. Without a repository or context, previewing and restoring still
// work, while queries and both confirmations refuse. The methods call `shared_from_this()`, so the
// object has to be owned by a `shared_ptr`.
BillAdjustmentRepairActions::BillAdjustmentRepairActions(
    std::shared_ptr<BillAdjustmentEvidenceStore> store, QString scopeKey, QString staffNo,
    std::function<bool()> stillCurrent, std::shared_ptr<CheckoutRepository> repository,
    std::optional<RefundCommandContext> context)
    : store_(std::move(store)),
      scopeKey_(std::move(scopeKey)),
      staffNo_(std::move(staffNo)),
      stillCurrent_(std::move(stillCurrent)),
      repository_(std::move(repository)),
      context_(std::move(context)) {
  if (!store_) throw PosArgumentError(QStringLiteral("Repair actions need the evidence store"));
}

// A missing check counts as no authority.
bool BillAdjustmentRepairActions::stillCurrent() const { return stillCurrent_ && stillCurrent_(); }

// The check holds a weak reference, so a store that keeps it does not keep the actions alive; once
// they are gone it answers false.
std::function<bool()> BillAdjustmentRepairActions::currentCheck() {
  std::weak_ptr<BillAdjustmentRepairActions> weak = shared_from_this();
  return [weak] {
    const auto actions = weak.lock();
    return actions && actions->stillCurrent();
  };
}

// Returns a copy, which stays valid when a later query removes or replaces the entry.
std::optional<BillAdjustmentRepairActions::QueryResult> BillAdjustmentRepairActions::storedQuery(
    const QString& keyHash) const {
  const auto found = queries_.constFind(keyHash);
  if (found == queries_.constEnd()) return std::nullopt;
  return *found;
}

QCoro::Task<BillAdjustmentRepairPreview> BillAdjustmentRepairActions::preview(QString keyHash) {
  // Keeps the object alive across the awaits, since the provider may release its own reference in
  // the meantime.
  auto self = shared_from_this();
  if (!stillCurrent()) repairRefused("Adjustment repair unavailable");
  QCoro::Task<BillAdjustmentRepairPreview> reading = store_->previewRepair(scopeKey_, keyHash);
  BillAdjustmentRepairPreview preview = co_await reading;
  // What was read is withheld if the session or scope changed during the read.
  if (!stillCurrent()) repairRefused("Adjustment repair no longer authorized");
  co_return preview;
}

QCoro::Task<> BillAdjustmentRepairActions::restore(BillAdjustmentRepairPreview preview) {
  auto self = shared_from_this();
  // The preview is handed in by the caller, so its scope is compared again before anything is
  // written. The store also receives the check, to ask at a time of its own choosing.
  if (preview.snapshot.scopeKey != scopeKey_ || !stillCurrent())
    repairRefused("Adjustment repair no longer authorized");
  const std::function<bool()> check = currentCheck();
  QCoro::Task<> restoring = store_->restoreOriginal(std::move(preview), staffNo_, check);
  co_await restoring;
}

QCoro::Task<BillAdjustmentEvidencePtr> BillAdjustmentRepairActions::query(QString keyHash) {
  auto self = shared_from_this();
  // Dropped before anything can fail, so a failed query leaves no older evidence that could still
  // be confirmed.
  queries_.remove(keyHash);
  if (!stillCurrent() || !repository_ || !context_ || context_->scope() != scopeKey_)
    repairRefused("Adjustment query unavailable");
  QCoro::Task<BillAdjustmentRepairReference> reading =
      store_->readQueryReference(scopeKey_, keyHash);
  const BillAdjustmentRepairReference first = co_await reading;
  if (!stillCurrent()) repairRefused("Adjustment query no longer authorized");
  auto repository = repository_;
  const RefundCommandContext context = *context_;
  auto asking = repository->queryDamagedBillAdjustment(first, context);
  const auto result = co_await asking;
  if (!stillCurrent()) repairRefused("Adjustment query no longer authorized");
  // The record is read again after the service has answered. If it was at revision 3 before and is
  // at 4 now, the answer belongs to an outdated record and is not remembered.
  QCoro::Task<BillAdjustmentRepairReference> rereading =
      store_->readQueryReference(scopeKey_, keyHash);
  const BillAdjustmentRepairReference again = co_await rereading;
  if (!stillCurrent() || again.revision != first.revision ||
      again.idempotencyKey != first.idempotencyKey || again.billId != first.billId)
    repairRefused("Adjustment query record changed");
  if (!result.isSuccess() || !result.value()) repairRefused("Adjustment query unavailable");
  BillAdjustmentEvidencePtr evidence = result.value();
  if (evidence->billId != first.billId) repairRefused("Adjustment query identity changed");
  // The reference and the evidence are kept together, so a confirmation can tell whether the
  // record has moved on since the operator saw this answer.
  queries_.insert(keyHash, QueryResult{first, evidence});
  co_return evidence;
}

QCoro::Task<> BillAdjustmentRepairActions::confirmServerResult(QString keyHash,
                                                               BillAdjustmentEvidencePtr evidence) {
  auto self = shared_from_this();
  const auto stored = storedQuery(keyHash);
  // Compared by pointer: the evidence must be the very object the latest query returned. A copy
  // with equal contents is refused.
  if (!stored || !evidence || stored->evidence != evidence ||
      evidence->status != QLatin1String("succeeded") || !stillCurrent())
    repairRefused("Reconciliation preview unavailable");
  QCoro::Task<BillAdjustmentRepairReference> reading =
      store_->readQueryReference(scopeKey_, keyHash);
  const BillAdjustmentRepairReference reference = co_await reading;
  if (reference.revision != stored->reference.revision || !stillCurrent())
    repairRefused("Reconciliation preview changed");
  // Asks the service again right before closing. This replaces the remembered entry, so if a later
  // step fails, the evidence passed in is no longer accepted and the operator has to start from a
  // new query.
  QCoro::Task<BillAdjustmentEvidencePtr> asking = query(keyHash);
  const BillAdjustmentEvidencePtr fresh = co_await asking;
  if (!stillCurrent() || fresh->status != QLatin1String("succeeded") ||
      !sameSucceededProof(*fresh, *evidence))
    repairRefused("Reconciliation server result changed");
  const std::function<bool()> check = currentCheck();
  QCoro::Task<> closing = store_->completeServerReconciliation(reference, *fresh, staffNo_, check);
  co_await closing;
  // Removed after the store has finished, as the evidence has served its purpose.
  queries_.remove(keyHash);
}

QCoro::Task<> BillAdjustmentRepairActions::confirmUnrecordedStop(
    QString keyHash, BillAdjustmentEvidencePtr evidence) {
  auto self = shared_from_this();
  const auto stored = storedQuery(keyHash);
  // Same pointer rule as in `confirmServerResult`, but for the two statuses that allow a stop.
  // Repository and context are needed here, since a request follows.
  if (!stored || !evidence || stored->evidence != evidence ||
      !isStoppableStatus(evidence->status) || !stillCurrent() || !repository_ || !context_)
    repairRefused("Original stop preview unavailable");
  QCoro::Task<BillAdjustmentRepairReference> reading =
      store_->readQueryReference(scopeKey_, keyHash);
  const BillAdjustmentRepairReference reference = co_await reading;
  if (reference.revision != stored->reference.revision || !stillCurrent())
    repairRefused("Original stop preview changed");
  QCoro::Task<BillAdjustmentEvidencePtr> asking = query(keyHash);
  const BillAdjustmentEvidencePtr fresh = co_await asking;
  // The status must be the one that was shown. A change from "not_recorded" to "requires_action"
  // is refused, although either could be stopped by itself.
  if (!stillCurrent() || fresh->billId != evidence->billId || fresh->status != evidence->status)
    repairRefused("Original stop server state changed");
  const std::function<bool()> check = currentCheck();
  // The intent is committed and read back before anything is sent.
  QCoro::Task<BillAdjustmentRepairReference> recording =
      store_->recordUnrecordedStopIntent(reference, staffNo_, check);
  // From here on this reference replaces the earlier one, both for the request and for closing the
  // record. A refusal further down does not take the recorded intent back.
  const BillAdjustmentRepairReference afterIntent = co_await recording;
  if (!stillCurrent()) repairRefused("Original stop no longer authorized");
  auto repository = repository_;
  const RefundCommandContext context = *context_;
  auto stopping = repository->stopUnrecordedBillAdjustment(afterIntent, context);
  const auto result = co_await stopping;
  if (!stillCurrent()) repairRefused("Original stop no longer authorized");
  if (!result.isSuccess() || !result.value()) repairRefused("Original stop unavailable");
  const auto stop = result.value();
  // The answer has to name this scope, restaurant, terminal and bill as abandoned. An answer for
  // another terminal does not close the record.
  if (stop->status != QLatin1String("abandoned") || stop->scopeKey != scopeKey_ ||
      stop->restaurantId != context.restaurantId() || stop->terminalId != context.terminalId() ||
      stop->billId != afterIntent.billId)
    repairRefused("Original stop not proven");
  QCoro::Task<> closing = store_->completeUnrecordedStop(afterIntent, *stop, staffNo_, check);
  co_await closing;
  queries_.remove(keyHash);
}

// Needs no repository: someone with the permission and a command scope may inspect local evidence
// even when the service cannot be queried.
bool canInspectBillAdjustment(const BillAdjustmentRepairSources& sources) {
  const auto session = sources.session ? sources.session() : nullptr;
  return session && session->phase == PosSessionPhase::authenticated &&
         session->permissions.contains(QStringLiteral("bill.adjust")) && sources.context &&
         sources.context().has_value();
}

BillAdjustmentRepairActionsProvider::BillAdjustmentRepairActionsProvider(
    BillAdjustmentRepairSources sources)
    : sources_(std::move(sources)) {}

// Callers may still hold actions they were given; disposing here makes their check fail from now
// on.
BillAdjustmentRepairActionsProvider::~BillAdjustmentRepairActionsProvider() { dispose(); }

void BillAdjustmentRepairActionsProvider::dispose() {
  // The flag is shared with the check of the actions handed out, so it must be set before the
  // reference to it is dropped. A second call finds nothing left to do.
  if (disposed_) *disposed_ = true;
  disposed_.reset();
  current_.reset();
  repository_.reset();
}

std::shared_ptr<BillAdjustmentRepairActions> BillAdjustmentRepairActionsProvider::actions() {
  auto repository = sources_.repository ? sources_.repository() : nullptr;
  // Another kind of repository counts as none, so the actions can then read and restore but not
  // query or stop.
  if (!std::dynamic_pointer_cast<ApiCheckoutRepository>(repository)) repository.reset();
  // Reuse keeps the remembered query results. A replaced repository ends the actions even if the
  // session is the same, because their evidence came from the old one.
  if (current_ && current_->stillCurrent() && repository == repository_) return current_;
  dispose();
  auto store = std::dynamic_pointer_cast<BillAdjustmentEvidenceStore>(sources_.journal);
  if (!canInspect() || !store) return nullptr;
  const auto session = sources_.session();
  const std::optional<RefundCommandContext> context = sources_.context();
  const QString scopeKey = context->scope();
  // Each set of actions gets its own flag, so ending the old set does not touch the new one.
  auto disposed = std::make_shared<bool>(false);
  // Any new session state object, even for an unrelated field, ends these actions' authority.
  std::function<bool()> check = [disposed, session, scopeKey, sources = sources_] {
    // Compared by pointer. The lambda holds the old session, so its address cannot be reused by a
    // new one and mistaken for it.
    if (*disposed || !sources.session || sources.session() != session) return false;
    const auto now = sources.context ? sources.context() : std::nullopt;
    return now && now->scope() == scopeKey && canInspectBillAdjustment(sources);
  };
  disposed_ = disposed;
  repository_ = repository;
  current_ = std::make_shared<BillAdjustmentRepairActions>(store, scopeKey, session->staffNo, check,
                                                           repository, context);
  return current_;
}

}  // namespace pos
