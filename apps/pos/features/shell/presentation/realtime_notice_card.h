// One realtime notice as the shelf and the side panel draw it: icon and accent by kind,
// title, time, message, fact chips and the action area of its kind, with the actions
// themselves (accept, reject, prints, payment, cancel unpaid, batch review, transfer review,
// waiter call). The busy flag is the controller's, so every card of an order turns busy at once.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <functional>

#include "apps/pos/features/realtime/domain/pos_realtime_notice.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"

class QAbstractButton;

namespace pos {

class PosSessionController;

// What the notice surfaces share: the controller, the session (time conventions,
// permissions), the language, the clock and where messages and dialogs go.
struct PosNoticeSurfaceContext {
  QPointer<PosShellNotices> notices;
  QPointer<PosSessionController> session;
  std::function<QString()> langCode;
  std::function<QDateTime()> now;            // default the wall clock
  std::function<void(QString)> showMessage;  // a transient message bar
  QWidget* dialogParent = nullptr;           // where dialogs open; default the card's window
  std::function<void(QWidget*, qint64)> openSettlement;
  std::function<QCoro::Task<>(QWidget*, qint64)> openTransferReview;
  QPointer<PosShellTransferSummary> transferSummary;
  std::function<void()> showTransferModule;  // the side panel's pending-review entry

  QString lang() const;
  QDateTime currentTime() const;
  void message(const QString& text) const;
};

struct PosNoticeChip {
  QString text;
  bool emphasised = false;
  bool operator==(const PosNoticeChip&) const = default;
};

// Whole minutes since `createdAt`, never below 0.
qint64 posAcceptanceWaitMinutes(const QDateTime& createdAt, const QDateTime& now);
QString posAcceptanceWaitText(QStringView langCode, qint64 minutes);
// The fact chips of a notice (without the print status chip of a new order).
QList<PosNoticeChip> posRealtimeNoticeChips(const PosRealtimeNotice& notice, QStringView langCode,
                                            const QDateTime& now);

class PosRealtimeNoticeCard : public QFrame {
  Q_OBJECT
 public:
  PosRealtimeNoticeCard(const PosNoticeSurfaceContext& context, const PosRealtimeNotice& notice,
                        QWidget* parent = nullptr);

  const PosRealtimeNotice& notice() const { return notice_; }
  bool busy() const { return busy_; }
  // Follows a changed notice or busy flag, and the clock.
  void update(const PosRealtimeNotice& notice, bool busy);
  QList<PosNoticeChip> chips() const { return chips_; }
  // A button of the action area by its name, or nullptr.
  QAbstractButton* button(const QString& name) const;

  // "Later" and "Got it": snoozes a notice that waits for a decision, else dismisses it.
  void dismiss();
  void accept();
  void reject();
  void printOrderConfirmation();
  void printPaymentConfirmation();
  void collectPayment();
  void cancelUnpaid();
  void reviewBatch();
  void reviewTransfer();
  void resolveWaiterCall();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  QWidget* actionArea();
  QWidget* dialogParent();
  QAbstractButton* addButton(QList<QAbstractButton*>& into, const QString& name,
                             QAbstractButton* button);

  static QCoro::Task<> runOrderAction(QPointer<PosRealtimeNoticeCard> self, int action);
  static QCoro::Task<> runPrint(QPointer<PosRealtimeNoticeCard> self, bool payment);
  static QCoro::Task<> runTransferReview(QPointer<PosRealtimeNoticeCard> self);

  PosNoticeSurfaceContext context_;
  PosRealtimeNotice notice_;
  bool busy_ = false;
  QList<PosNoticeChip> chips_;
  QColor accent_;
  QWidget* content_ = nullptr;
};

}  // namespace pos
