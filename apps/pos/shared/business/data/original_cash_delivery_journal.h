// The journal of the cash handed back for each original cash refund: one row per refund, its
// history appended one event at a time (created with the refund, started and confirmed by the
// refunding cashier, or confirmed by a supervisor under a signed recovery decision). Before every
// step the refund is verified to be exactly the one the row was made for.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"

namespace pos {

class POSLocalDatabase;
class PosTransaction;

// Cheap: build one per operation. Every failure is a PosStateError with a fixed text (the
// canonical writer's and the restore checks' own errors pass through); a failing step writes
// nothing. `read`, `start`, `confirm` and `confirmBySupervisor` each run in a transaction of their
// own, a savepoint of the caller's when a handle is given; `ensureNew` only inside the caller's.
class OriginalCashDeliveryJournal {
 public:
  // `isCurrent` is asked before the source is read, after it was verified, after each write and
  // before each result; anything but true stops the step ("Current original cash delivery
  // authority is invalid"), an error of its own passes through.
  OriginalCashDeliveryJournal(std::shared_ptr<POSLocalDatabase> database,
                              std::function<bool()> isCurrent);

  // None when the refund has no delivery row.
  QCoro::Task<std::optional<OriginalCashDeliveryAction>> read(
      OriginalCashDeliverySource source, PosTransaction* transaction = nullptr);
  // The refund's row in state not started, written inside the refund's own transaction; the same
  // staff number and time again return it unchanged.
  QCoro::Task<OriginalCashDeliveryAction> ensureNew(OriginalCashDeliverySource source,
                                                    QString staffNo, qint64 occurredAtMillis,
                                                    PosTransaction* transaction);
  // The refunding cashier's two steps, from the revision the caller last saw (1, then 2); the
  // same actor and attempt again return the stored action without writing.
  QCoro::Task<OriginalCashDeliveryAction> start(OriginalCashDeliverySource source,
                                                QString actorStaffNo, QString attemptKey,
                                                qint64 expectedRevision, qint64 occurredAtMillis,
                                                PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalCashDeliveryAction> confirm(OriginalCashDeliverySource source,
                                                  QString actorStaffNo, QString attemptKey,
                                                  qint64 expectedRevision, qint64 occurredAtMillis,
                                                  PosTransaction* transaction = nullptr);
  // Another staff member closes an unknown delivery under a verified recovery decision.
  QCoro::Task<OriginalCashDeliveryAction> confirmBySupervisor(
      OriginalCashDeliverySource source, QString supervisorStaffNo, QString attemptKey,
      CashDeliveryRecoveryDecision decision, qint64 occurredAtMillis,
      PosTransaction* transaction = nullptr);

 private:
  struct Verified;
  struct Stored;
  struct VerifiedRow;

  void current() const;
  QCoro::Task<Verified> verifiedSource(PosTransaction& transaction,
                                       const OriginalCashDeliverySource& source) const;
  QCoro::Task<std::optional<Stored>> stored(PosTransaction& transaction,
                                            const OriginalCashDeliverySource& source) const;
  // The verified source and its row, which must exist.
  QCoro::Task<VerifiedRow> verifiedWithRow(PosTransaction& transaction,
                                           const OriginalCashDeliverySource& source) const;
  QCoro::Task<OriginalCashDeliveryAction> readBack(PosTransaction& transaction,
                                                   const OriginalCashDeliverySource& source) const;

  QCoro::Task<std::optional<OriginalCashDeliveryAction>> readIn(PosTransaction& transaction,
                                                                OriginalCashDeliverySource source);
  QCoro::Task<OriginalCashDeliveryAction> ensureNewIn(PosTransaction& transaction,
                                                      OriginalCashDeliverySource source,
                                                      QString staffNo, qint64 occurredAtMillis);
  QCoro::Task<OriginalCashDeliveryAction> transitionIn(PosTransaction& transaction,
                                                       OriginalCashDeliverySource source,
                                                       QString actorStaffNo, QString attemptKey,
                                                       qint64 expectedRevision,
                                                       qint64 occurredAtMillis, qint64 target);
  QCoro::Task<OriginalCashDeliveryAction> supervisorIn(
      PosTransaction& transaction, OriginalCashDeliverySource source, QString supervisorStaffNo,
      QString attemptKey, CashDeliveryRecoveryDecision decision, qint64 occurredAtMillis);
  QCoro::Task<OriginalCashDeliveryAction> transition(OriginalCashDeliverySource source,
                                                     QString actorStaffNo, QString attemptKey,
                                                     qint64 expectedRevision,
                                                     qint64 occurredAtMillis, qint64 target,
                                                     PosTransaction* transaction);

  std::shared_ptr<POSLocalDatabase> database_;
  std::function<bool()> isCurrent_;
};

}  // namespace pos
