// Drives one bill adjustment dialog: loads the bill, builds the command from the cashier's
// input, asks for a manager's approval when the service demands one, and runs the durable
// adjustment. Anything whose outcome is unknown stays unresolved in the journal and comes back
// as recovery, from where it is sent again, looked up or stopped, each proven by the service.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_approval.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_state.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class BillAdjustmentCommandJournal;
class BillMergeCommandJournal;
class CheckoutRepository;
class CollectionCommandJournal;

// Whether another journal holds an unresolved money command of the order or the bill.
using BillAdjustmentPendingMoneyLookup =
    std::function<QCoro::Task<bool>(qint64 orderId, QString scopeKey, qint64 billId)>;

// The collection journal's view for the check.
BillAdjustmentPendingMoneyLookup collectionPendingMoneyLookup(
    std::shared_ptr<CollectionCommandJournal> journal);
// The bill merge journal's view: a merge of the order, or one holding the bill as its target
// or a source.
BillAdjustmentPendingMoneyLookup mergePendingMoneyLookup(
    std::shared_ptr<BillMergeCommandJournal> journal);

struct BillAdjustmentControllerSources {
  std::function<std::shared_ptr<CheckoutRepository>()> repository;
  std::function<std::optional<RefundCommandContext>()> context;
  std::function<std::shared_ptr<const PosSessionState>()> session;
  std::shared_ptr<BillAdjustmentCommandJournal> journal;  // required
  // The collection, bill merge and refund journals; every one must answer. A missing lookup
  // fails the check, so nothing is adjusted while a neighbour cannot be asked.
  BillAdjustmentPendingMoneyLookup collections;
  BillAdjustmentPendingMoneyLookup merges;
  BillAdjustmentPendingMoneyLookup refunds;
  PosIdempotencyKeyFactory keyFactory;  // createPosIdempotencyKey when empty
};

class BillAdjustmentController : public QObject {
  Q_OBJECT
 public:
  explicit BillAdjustmentController(BillAdjustmentControllerSources sources,
                                    QObject* parent = nullptr);

  const BillAdjustmentState& state() const { return state_; }
  qint64 generation() const { return generation_; }
  bool canAdjust() const;
  bool canRetryOriginal() const;

  // Called by the owner whenever the session, the command scope or the repository may have
  // changed: a change sets idle with "BILL_ADJUSTMENT_CONTEXT_CHANGED".
  void sourcesChanged();
  // Work under way drops its results; the journal keeps its command.
  void dispose();

  QCoro::Task<> load(qint64 billId, qint64 orderId,
                     std::optional<BillAdjustmentCommand> recoveryCommand);
  // Errors other than an invalid command pass to the caller.
  QCoro::Task<> confirm(QString adjustmentType, qint64 amountMinor, QString reason,
                        BillAdjustmentApprove approve);
  QCoro::Task<> retryOriginal(BillAdjustmentApprove approve);
  QCoro::Task<> checkOriginal();
  QCoro::Task<> stopOriginal(BillAdjustmentCommand command, qint64 generation);

  struct Snapshot;
  struct Run;

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> send(BillAdjustmentCommand command, BillAdjustmentApprove approve);
  QCoro::Task<> resolveOriginal(BillAdjustmentCommand command, bool stop);
  bool current(qint64 generation, const std::shared_ptr<CheckoutRepository>& repository,
               const RefundCommandContext& context) const;
  void publish(BillAdjustmentState state);
  Snapshot snapshot() const;

  BillAdjustmentControllerSources sources_;
  BillAdjustmentState state_;
  std::shared_ptr<const Snapshot> seen_;
  qint64 generation_ = 0;
  bool disposed_ = false;
};

}  // namespace pos
