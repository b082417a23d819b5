// The reconciliation controller over the supervisor's recovery runtime. It is rebuilt, with a new
// generation, whenever the runtime source builds anew (a session publish, a new client, the
// binding or the database) or `rebuild` is called; a rebuild drops the pending confirmation and,
// while the session may reconcile, schedules a refresh of the new generation on the next turn.
// No member throws: every failure ends in a flag of the state.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/refunds/application/cash_delivery_recovery_controller.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"

namespace pos {

class CashDeliveryRecoveryRuntimeSource;
class OriginalCashDeliveryRecoveryRuntime;
class PosApiClient;

class RuntimeCashDeliveryRecoveryController final : public CashDeliveryRecoveryController {
  Q_OBJECT
 public:
  struct Options {
    // Its `changed` with a new build rebuilds the controller; gone: nothing is current.
    QPointer<CashDeliveryRecoveryRuntimeSource> source;
    // The published session state, read afresh at every check.
    std::function<std::shared_ptr<const PosSessionState>()> session;
    // The client of the present state; none: not checked. A rebuild watches the object it
    // returns, and a check fails once it returns another.
    std::function<std::shared_ptr<const PosApiClient>()> client;
    bool enabled = kFiscalSetupEnabled;
  };

  RuntimeCashDeliveryRecoveryController(Options options, QObject* parent = nullptr);
  ~RuntimeCashDeliveryRecoveryController() override;

  const CashDeliveryRecoveryState& state() const override { return state_; }
  qint64 generation() const override { return generation_; }
  bool isCurrent(qint64 generation) const override;

  bool canConfirm(const OriginalCashDeliveryView& view, qint64 generation) const override;
  bool canArchive(const OriginalCashDeliveryView& view, qint64 generation) const override;
  bool canRestore(const QString& historyKey, qint64 generation) const override;
  bool canSyncOriginalRefund(const OriginalCashDeliveryView& view,
                             qint64 generation) const override;
  bool hasRefundSyncPermission(qint64 generation) const override;

  void refresh(qint64 generation) override;
  void authorize(qint64 generation) override;
  void select(const OriginalCashDeliveryView& view, qint64 generation) override;
  void confirm(const OriginalCashDeliveryView& view, const QString& reason,
               qint64 generation) override;
  void archive(const OriginalCashDeliveryView& view, qint64 generation) override;
  void syncOriginalRefund(const OriginalCashDeliveryView& view, qint64 generation) override;
  void restore(const QString& historyKey, qint64 generation) override;

  // A new generation over what is watched now.
  void rebuild();

  // The confirmation in progress or last attempted.
  struct PendingConfirmation {
    OriginalCashDeliveryView view;
    QString commandKey;
    QString reason;
  };
  const std::optional<PendingConfirmation>& pendingConfirmation() const { return pending_; }

  struct Watched;

 private:
  friend struct RecoveryControllerWork;

  void sourceChanged();
  void setState(CashDeliveryRecoveryState state);
  void setPending(std::optional<PendingConfirmation> pending);

  Options options_;
  CashDeliveryRecoveryState state_;
  std::optional<PendingConfirmation> pending_;
  qint64 generation_ = 0;
  int sourceBuilds_ = -1;
  std::shared_ptr<Watched> watched_;
};

}  // namespace pos
