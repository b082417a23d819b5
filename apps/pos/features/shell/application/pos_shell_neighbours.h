// What the shell reads and asks of the areas around it. Each area fills its part when it
// lands; until then the part is absent and so is what needs it (no shift badge, no drawer
// button, no transfer entry, no settings button).
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/shell/application/pos_shell_notices.h"

class QWidget;

namespace pos {

// The current shift as the shift controller holds it.
struct PosShellShiftState {
  bool hasShift = false;          // a current shift record exists
  std::optional<QString> status;  // the record's `status`; none when it has none
  QString shiftNo;
  qint64 shiftId = 0;
  bool loading = false;
  bool busy = false;
  QString error;
  bool pending = false;
  bool recoveryBlocked = false;
  bool statusVerified = false;

  // A record whose status is absent or "open".
  bool isOpen() const { return hasShift && (!status || *status == QLatin1String("open")); }
  // Not loading, not blocked, no error, and the status confirmed by the service.
  bool verified() const {
    return !loading && !recoveryBlocked && error.isEmpty() && statusVerified;
  }
  // What `refreshIfUnverified` would refresh: idle, and blocked, failed or not confirmed.
  bool needsRefresh() const {
    return !loading && !busy && (recoveryBlocked || !error.isEmpty() || !statusVerified);
  }
};

class PosShellShift : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual PosShellShiftState state() const = 0;
  virtual QCoro::Task<> refreshIfUnverified() = 0;
  // Nothing on success, else the text to show.
  virtual QCoro::Task<std::optional<QString>> openCashDrawer(QString approvalToken) = 0;
  // Each completes when its dialog has closed.
  virtual QCoro::Task<> showOpenShiftDialog(QWidget* context) = 0;
  virtual QCoro::Task<> showXReportDialog(QWidget* context) = 0;
  virtual QCoro::Task<> showCashManagementDialog(QWidget* context) = 0;
  virtual QCoro::Task<> showCloseShiftDialog(QWidget* context) = 0;

 signals:
  void changed();
};

// The realtime channel as the shell's bar shows it.
struct PosShellRealtimeState {
  bool connected = false;
  bool popupEnabled = true;
  int activeNoticeCount = 0;
  qint64 refreshTick = 0;  // raised when the service announces changes
};

class PosShellRealtime : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual PosShellRealtimeState state() const = 0;

 signals:
  void changed();
};

// The manual-transfer summary.
struct PosShellTransferSummaryState {
  bool loaded = false;  // confirmed once, or not applicable to this session
  bool availabilityUnconfirmed = false;
  bool enabled = false;
  bool navigationVisible = false;
  int pendingReviewCount = 0;
};

class PosShellTransferSummary : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual PosShellTransferSummaryState state() const = 0;
  virtual void refresh() = 0;
  // The notice panel's entry for `count` transfers waiting for review, opening the transfer
  // module on `onTap`; none: no entry.
  virtual QWidget* pendingEntry(qint64 count, const QString& langCode, std::function<void()> onTap,
                                QWidget* parent) {
    Q_UNUSED(count);
    Q_UNUSED(langCode);
    Q_UNUSED(onTap);
    Q_UNUSED(parent);
    return nullptr;
  }

 signals:
  void changed();
};

// The cashier's language, which is the frame's.
class PosShellLanguage : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual QString langCode() const = 0;
  // Completes once the language is applied (and, where it can be, kept).
  virtual QCoro::Task<> setLanguage(QString langCode) = 0;

 signals:
  void changed();
};

struct PosManagerApprovalRequest {
  QString approvalType;
  QString targetType;
  QString targetId;
  QString title;
  QString reason;
};

// The manager approval dialog: the approval token once a manager approved, none when cancelled.
using PosManagerApproval = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, PosManagerApprovalRequest request)>;

struct PosShellNeighbours {
  QPointer<PosShellShift> shift;
  QPointer<PosShellRealtime> realtime;
  QPointer<PosShellTransferSummary> transferSummary;
  PosManagerApproval managerApproval;
  std::function<void()> refreshDiscountPolicy;
  std::function<void()> refreshPrinterHealth;
  // The terminal settings dialog, on its printing tab when asked.
  std::function<void(QWidget* context, bool printingTab)> openSettings;
  // The notices' shelf, side panel and actions.
  QPointer<PosShellNotices> notices;
  // The settlement dialog of an order (a payment notice's "Collect payment").
  std::function<void(QWidget* context, qint64 orderId)> openSettlement;
  // The review dialog of a manual transfer request; completes when it has closed.
  std::function<QCoro::Task<>(QWidget* context, qint64 requestId)> openTransferReview;
};

}  // namespace pos
