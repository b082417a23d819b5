// The cash delivery of one original cash refund: its state, the append-only history of events
// that explains the state, the one rule set by which a stored row is rebuilt before anyone trusts
// it, and the view in which the cash side hands a refund's delivery to the screens.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// Stored as "not_started" (revision 1), "unknown" (2: started, outcome not confirmed),
// "confirmed" (3) and "legacy_unknown" (1: a row from before the history, never moved).
enum class OriginalCashDeliveryState { notStarted, unknown, confirmed, legacyUnknown };

// The stored value of a state.
QString originalCashDeliveryStateName(OriginalCashDeliveryState state);
// The state whose stored value is exactly `text`, else PosStateError "Unknown original cash
// delivery state".
OriginalCashDeliveryState parseOriginalCashDeliveryState(const QString& text);

// One entry of a delivery's history. Checks nothing: restore checks what it reads, and the journal
// restores every history it writes.
class OriginalCashDeliveryEvent {
 public:
  OriginalCashDeliveryEvent(QString type, QString actorStaffNo, qint64 revision,
                            qint64 occurredAtMillis, std::optional<QString> attemptKey,
                            std::optional<CashDeliveryRecoveryDecision> recovery = std::nullopt);

  // "created", "legacy_observed", "started", "confirmed" or "supervisor_confirmed".
  const QString& type() const { return type_; }
  const QString& actorStaffNo() const { return actorStaffNo_; }
  // The event's position in the history, from 1.
  qint64 revision() const { return revision_; }
  qint64 occurredAtMillis() const { return occurredAtMillis_; }
  // None on the first event.
  const std::optional<QString>& attemptKey() const { return attemptKey_; }
  // Only on a supervisor's confirmation.
  const std::optional<CashDeliveryRecoveryDecision>& recovery() const { return recovery_; }

  // {type, revision, actor_staff_no, attempt_key (null kept), occurred_at_millis}, and recovery
  // only when there is one.
  nlohmann::ordered_json toJson() const;

 private:
  QString type_;
  QString actorStaffNo_;
  qint64 revision_;
  qint64 occurredAtMillis_;
  std::optional<QString> attemptKey_;
  std::optional<CashDeliveryRecoveryDecision> recovery_;
};

// A delivery rebuilt from its row; only restore makes one.
class OriginalCashDeliveryAction {
 public:
  // The row's active_attempt_key, created_at_millis, history_json, revision, the caller's source,
  // state and updated_at_millis. The first failing check decides; every failure is a PosStateError
  // except the fiscal JSON reader's PosFormatError for a history that is not JSON:
  //   the revision (1 to 3) and both times (deliveryInteger), the times in order, the state text,
  //   the history's shape and canonical text, a supervisor's history only on a confirmed row of
  //   revision 3, every event in order, and the row against its history.
  static OriginalCashDeliveryAction restore(const std::optional<QString>& activeAttemptKey,
                                            qint64 createdAtMillis, const QString& historyJson,
                                            qint64 revision,
                                            const OriginalCashDeliverySource& source,
                                            const QString& state, qint64 updatedAtMillis);

  const OriginalCashDeliverySource& source() const { return source_; }
  OriginalCashDeliveryState state() const { return state_; }
  qint64 revision() const { return revision_; }
  qint64 createdAtMillis() const { return createdAtMillis_; }
  // The time of the last event.
  qint64 updatedAtMillis() const { return updatedAtMillis_; }
  const std::optional<QString>& activeAttemptKey() const { return activeAttemptKey_; }
  // In history order.
  const QList<OriginalCashDeliveryEvent>& events() const { return events_; }
  // The history as stored: its canonical text.
  const QString& historyJson() const { return historyJson_; }

 private:
  OriginalCashDeliveryAction(OriginalCashDeliverySource source, OriginalCashDeliveryState state,
                             qint64 revision, qint64 createdAtMillis, qint64 updatedAtMillis,
                             std::optional<QString> activeAttemptKey,
                             QList<OriginalCashDeliveryEvent> events, QString historyJson);

  OriginalCashDeliverySource source_;
  OriginalCashDeliveryState state_;
  qint64 revision_;
  qint64 createdAtMillis_;
  qint64 updatedAtMillis_;
  std::optional<QString> activeAttemptKey_;
  QList<OriginalCashDeliveryEvent> events_;
  QString historyJson_;
};

// What the cash side returns for one refund's delivery.
class OriginalCashDeliveryView {
 public:
  OriginalCashDeliveryView(OriginalCashDeliverySource source, POSBusinessRefund refund,
                           std::optional<OriginalCashDeliveryAction> action, bool started);

  const OriginalCashDeliverySource& source() const { return source_; }
  // The refund's row of pos_business_refunds.
  const POSBusinessRefund& refund() const { return refund_; }
  // None while the refund has no delivery row.
  const std::optional<OriginalCashDeliveryAction>& action() const { return action_; }
  // Only in the answer to a request to begin the delivery, when it had not been started before.
  bool started() const { return started_; }

 private:
  OriginalCashDeliverySource source_;
  POSBusinessRefund refund_;
  std::optional<OriginalCashDeliveryAction> action_;
  bool started_;
};

}  // namespace pos
