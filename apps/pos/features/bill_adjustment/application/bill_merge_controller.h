// Drives one bill merge dialog: lists unpaid orders, checks the bills of the chosen ones and
// merges them into one through a durable command. While the journal holds an unresolved merge
// of the scope, only the retry of that command under its own key is offered.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/application/bill_merge_state.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class BillMergeCommandJournal;
class CheckoutRepository;
class CollectionCommandJournal;
class OrdersRepository;
class PosSupervisedAbandonCheck;
struct PosVerifiedManager;

inline const QString kBillMergePermission = QStringLiteral("bill.checkout");

struct BillMergeControllerSources {
  std::function<std::shared_ptr<CheckoutRepository>()> repository;
  std::function<std::shared_ptr<OrdersRepository>()> orders;
  std::function<std::optional<RefundCommandContext>()> context;
  std::function<std::shared_ptr<const PosSessionState>()> session;
  std::function<std::shared_ptr<BillMergeCommandJournal>()> journal;
  std::function<std::shared_ptr<CollectionCommandJournal>()> collections;
  // The manager check of a supervised abandon; without it nothing can be abandoned.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  PosIdempotencyKeyFactory keyFactory;  // createPosIdempotencyKey when empty
};

class BillMergeController : public QObject {
  Q_OBJECT
 public:
  explicit BillMergeController(BillMergeControllerSources sources, QObject* parent = nullptr);

  const BillMergeState& state() const { return state_; }

  // Called by the owner whenever the repository or the command scope may have changed: a new
  // repository, scope key or shift id resets with "merge.context_changed".
  void sourcesChanged();
  // Work under way drops its results; the journal keeps its command.
  void dispose();

  // None of these throws; outcomes land in the state.
  QCoro::Task<> load(bool more = false);
  void toggle(qint64 orderId);
  QCoro::Task<> prepare();
  void revise();
  QCoro::Task<> submit();
  // Resolves the abandonable command once a manager with the checkout permission signed in.
  QCoro::Task<> abandon(QString managerStaffNo, QString pin);
  // The same for a manager the manager check dialog has verified already.
  QCoro::Task<> abandonVerified(PosVerifiedManager manager);
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck() const { return sources_.managerCheck; }

  struct Op;

 Q_SIGNALS:
  void changed();

 private:
  struct Seen {
    const CheckoutRepository* repository = nullptr;
    std::optional<QString> scope;
    qint64 shiftId = 0;
    bool operator==(const Seen&) const = default;
  };

  Seen seen() const;
  bool current(const Op& op) const;
  bool mayMerge() const;
  Op begin(bool needsPermission);
  QCoro::Task<> restore(BillMergeCommand command, Op op);
  // Records a failure with the phase, unless disposed.
  void fail(std::exception_ptr error, BillMergePhase phase);
  void failWith(CheckoutFailure failure, BillMergePhase phase);
  void publish(BillMergeState state);
  // A copy of the state in the phase, its error cleared.
  void enter(BillMergePhase phase);
  // Throws, inside an operation, once its result no longer applies.
  std::function<void()> staleGuard(const Op& op) const;

  BillMergeControllerSources sources_;
  BillMergeState state_;
  Seen seen_;
  qint64 generation_ = 0;
  bool disposed_ = false;
  QHash<qint64, QString> billCreationKeys_;
};

}  // namespace pos
