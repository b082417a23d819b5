// Drives the refund of one order's payments for the refund dialog: loads the order, restores a
// command still unresolved in the journal, checks the entry, journals a command before sending
// it under its key, and accepts an answer only when it matches. A lost or doubtful answer
// leads to reconciliation under the same key, never to a second refund.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/refunds/application/refund_state.h"

namespace pos {

class CheckoutRepository;
class PosSupervisedAbandonCheck;
class RefundCommandContext;
class RefundCommandJournal;
struct PosSessionState;
struct PosVerifiedManager;

inline constexpr char kRefundPermission[] = "payment.refund";

struct RefundControllerOptions {
  // The session's checkout repository; none while nobody is signed in.
  std::function<std::shared_ptr<CheckoutRepository>()> repository;
  std::function<std::shared_ptr<const RefundCommandContext>()> context;
  std::shared_ptr<RefundCommandJournal> journal;
  // The session state, for the staff member's permissions.
  std::function<std::shared_ptr<const PosSessionState>()> session;
  // The session controller's sign-out on a 401 of the current session.
  std::function<bool(const std::optional<QString>&)> handleUnauthorized;
  // The manager check of a supervised abandon; without it nothing can be abandoned.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  // Told every phase the controller publishes (the update-install guard listens).
  std::function<void(RefundPhase)> phaseObserver;
};

class RefundController : public QObject {
  Q_OBJECT
 public:
  explicit RefundController(RefundControllerOptions options, QObject* parent = nullptr);
  ~RefundController() override;

  const RefundState& state() const { return state_; }

  // Work under way stops changing the state; answers that prove an outcome still settle the
  // journal.
  void dispose();
  // Call when the checkout repository may have changed: another object resets the controller.
  void repositoryChanged();

  // None of these throws.
  QCoro::Task<> load(qint64 orderId);
  QCoro::Task<> select(CheckoutPaymentFact payment);
  void setItemAmount(qint64 billItemId, qint64 amountMinor);
  QCoro::Task<> submit(qint64 amountMinor, QString reason, std::optional<qint64> tipAmountMinor);
  QCoro::Task<> reconcile();
  QCoro::Task<> completeManualRefund();
  // Abandons the command named by `abandonableKey` once a manager with the refund permission
  // has signed in (staff number and PIN); the order is then loaded again.
  QCoro::Task<> abandon(QString managerStaffNo, QString pin);
  // The same, for a manager the manager check dialog has verified already.
  QCoro::Task<> abandonVerified(PosVerifiedManager manager);
  bool canAbandon() const { return state_.abandonableKey.has_value() && options_.managerCheck; }
  const std::shared_ptr<PosSupervisedAbandonCheck>& managerCheck() const {
    return options_.managerCheck;
  }

 Q_SIGNALS:
  void changed();

 private:
  struct Run;

  QCoro::Task<> loadSource(CheckoutPaymentFact payment);
  QCoro::Task<> prepareAndDispatch(RefundCommand command);
  QCoro::Task<> dispatch(Run run, RefundCommand command, bool replay);
  QCoro::Task<bool> lookup(Run run, RefundCommand command, bool retryOnMiss);
  // Static: an answer that proves the outcome settles the journal even after the controller
  // is gone.
  static QCoro::Task<> accept(Run run, RefundCommand command, CheckoutRefundResult result,
                              bool fromLookup);
  QCoro::Task<> reloadShowing(Run run, CheckoutFailure failure);

  Run currentRun();
  // The controller still lives, nothing newer started, and the repository is the same.
  static bool isCurrent(const Run& run);
  bool mayRefund() const;
  std::shared_ptr<const RefundCommandContext> currentContext() const;
  std::shared_ptr<CheckoutRepository> currentRepository() const;
  void showSubmitting();
  void publish(RefundState state);
  void fail(const CheckoutFailure& failure, RefundPhase phase = RefundPhase::ready);
  void handleFailure(const CheckoutFailure& failure, RefundPhase fallback = RefundPhase::failed);
  void requireReconciliation(const CheckoutFailure& failure);
  void storageFailure(const std::optional<QString>& unreadableKey = std::nullopt);
  void restore(const RefundCommand& command);

  RefundControllerOptions options_;
  std::shared_ptr<CheckoutRepository> repository_;
  RefundState state_;
  std::optional<RefundCommand> pending_;
  std::optional<RefundCommand> lastAccepted_;
  qint64 orderId_ = 0;
  qint64 generation_ = 0;
  qint64 sourceRequest_ = 0;
  bool disposed_ = false;
};

}  // namespace pos
