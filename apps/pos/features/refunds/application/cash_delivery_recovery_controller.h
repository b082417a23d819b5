// What a supervisor's reconciliation of a cash refund's delivery works over: the records whose
// delivery outcome is unknown, the dedicated authorization, the confirmation with a reason, the
// upload of the original refund, the archive of the decision and its restore. The controller
// that does the work is rebuilt with the session; every operation and test carries the
// generation it was read under and does nothing once that generation is stale.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/cash_delivery_recovery_status.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"

namespace pos {

struct PosSessionState;

// A confirmation sent and not yet settled; while it stands nothing else may change the record.
struct CashDeliveryPendingConfirmation {
  QString operationKey;  // the refund's
  QString reason;
};

struct CashDeliveryRecoveryState {
  QList<OriginalCashDeliveryView> sources;
  QList<OriginalCashDeliveryView> archiveSources;
  QStringList historyKeys;
  QMap<QString, CashDeliveryArchiveStatus> archiveStatuses;  // by operation key
  std::optional<OriginalCashDeliveryView> selected;
  std::optional<CashDeliveryRecoveryStatus> authorization;
  std::optional<CashDeliveryPendingConfirmation> pendingConfirmation;
  bool loading = false;
  bool busy = false;
  bool failed = false;
  std::optional<QString> refundSyncIssue;  // "refund_sync_failed" or "refund_sync_dependencies"
  // With "refund_sync_dependencies" when the wait names the earlier refund it waits for.
  std::optional<OriginalCashRefundBlocker> refundSyncBlocker;
};

class CashDeliveryRecoveryController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual const CashDeliveryRecoveryState& state() const = 0;
  // Grows with every rebuild.
  virtual qint64 generation() const = 0;
  virtual bool isCurrent(qint64 generation) const = 0;

  // Besides its own rules, refuses a confirmation by the refund's own staff member
  // (cashDeliveryIsOwnRefund).
  virtual bool canConfirm(const OriginalCashDeliveryView& view, qint64 generation) const = 0;
  virtual bool canArchive(const OriginalCashDeliveryView& view, qint64 generation) const = 0;
  virtual bool canRestore(const QString& historyKey, qint64 generation) const = 0;
  virtual bool canSyncOriginalRefund(const OriginalCashDeliveryView& view,
                                     qint64 generation) const = 0;
  virtual bool hasRefundSyncPermission(qint64 generation) const = 0;

  virtual void refresh(qint64 generation) = 0;
  virtual void authorize(qint64 generation) = 0;
  virtual void select(const OriginalCashDeliveryView& view, qint64 generation) = 0;
  // Trims the reason and checks it again (cashDeliveryReasonIsValid).
  virtual void confirm(const OriginalCashDeliveryView& view, const QString& reason,
                       qint64 generation) = 0;
  virtual void archive(const OriginalCashDeliveryView& view, qint64 generation) = 0;
  virtual void syncOriginalRefund(const OriginalCashDeliveryView& view, qint64 generation) = 0;
  virtual void restore(const QString& historyKey, qint64 generation) = 0;

 Q_SIGNALS:
  void changed();
};

// Signed in, restaurant and terminal ids of at least 1, a staff number, and "order.read",
// "cashier.shift.read", "payment.refund" and "pos.approval.approve".
bool cashDeliveryRecoverySessionAvailable(const PosSessionState& session);

// Trimmed: not empty, at most 1000 UTF-8 bytes, no control character (U+0000–U+001F, U+007F).
bool cashDeliveryReasonIsValid(const QString& reason);

// The signed-in staff member made the refund (numbers trimmed, compared without case): they
// may not confirm its delivery themselves.
bool cashDeliveryIsOwnRefund(const QString& sessionStaffNo, const OriginalCashDeliveryView& view);

// The reconciliation texts in simplified or traditional Chinese, Spanish or English (any
// other language), by the code as normalizePOSLocale reads it (so an unsupported code gives
// Spanish); an unknown key is returned as it is.
QString cashDeliveryRecoveryText(const QString& langCode, const QString& key);

// The earlier refund a refund upload waits for: its employee and age, in the same language.
QString cashDeliveryRefundBlockerText(const QString& langCode,
                                      const OriginalCashRefundBlocker& blocker);

}  // namespace pos
