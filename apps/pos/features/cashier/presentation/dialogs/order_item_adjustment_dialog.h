// Voiding or lowering the quantity of a line already submitted with a loaded order: the new
// quantity, a reason, a note, and for a sold-out reason whether the menu item is also marked
// sold out and until when. It decides only: the ticket panel asks for approval and sends. The
// blocked dialog explains why an order with a bill or payment cannot be changed this way.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <functional>
#include <optional>

#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

class PosTextEditingController;
class PosVirtualFormField;

struct OrderItemAdjustmentSettings {
  QString currency;
  QString langCode;
  QString timeZone;                       // the restaurant's, IANA
  QString cutoverTime;                    // the business day's cut-over, "04:00:00"
  QString dateFormat;                     // the session's effective date format
  QString timeFormat;                     // "hour_12" or "hour_24"
  std::function<QDateTime()> clock = {};  // none: the system clock
};

// The first `count` code points of the text; a surrogate pair is never split.
QString cutToCodePoints(const QString& text, qsizetype count);

class OrderItemAdjustmentDialog : public PosModalSurface {
  Q_OBJECT
 public:
  OrderItemAdjustmentDialog(QWidget* parent, TicketLine line, OrderItemAdjustmentAction action,
                            OrderItemAdjustmentSettings settings);
  ~OrderItemAdjustmentDialog() override;

  qint64 remainingQuantity() const { return remaining_; }
  qint64 quantityDelta() const { return line_.quantity - remaining_; }
  // The line's subtotal × the delta ÷ the line's quantity, the fraction dropped.
  qint64 amountDeltaMinor() const;
  OrderItemAdjustmentReason reason() const { return reason_; }
  bool markSoldOut() const { return markSoldOut_; }
  // The next business-day cut-over as shown, computed now.
  QString restoreTimeText() const;

  void setRemainingQuantity(qint64 remaining);
  void chooseReason(OrderItemAdjustmentReason reason);
  void setMarkSoldOut(bool on);
  void setManualMode(bool manual);
  // Validates and closes with the request; stays open when the note is missing.
  void submit();
  void done(int result) override;

 signals:
  void completed(std::optional<pos::OrderItemAdjustmentRequest> request);

 protected:
  CardLimits cardLimits(const QSize& window) const override;

 private:
  void rebuild();
  QWidget* buildPage();
  QString reasonLabel(OrderItemAdjustmentReason reason) const;

  TicketLine line_;
  OrderItemAdjustmentSettings settings_;
  qint64 remaining_;
  OrderItemAdjustmentReason reason_ = OrderItemAdjustmentReason::soldOut;
  bool markSoldOut_ = true;
  bool manualMode_ = false;
  bool noteChecked_ = false;  // the note has been validated once: keep showing its state
  PosTextEditingController* note_;
  PosVirtualFormField* noteField_ = nullptr;
  QWidget* page_ = nullptr;
};

// Completes with the request, or nothing when cancelled or closed; a tap outside does nothing.
QCoro::Task<std::optional<OrderItemAdjustmentRequest>> showOrderItemAdjustmentDialog(
    QWidget* context, OrderItemAdjustmentAction action, TicketLine line,
    OrderItemAdjustmentSettings settings);

// A tap outside closes it, as do its buttons.
class OrderItemAdjustmentBlockedDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OrderItemAdjustmentBlockedDialog(QWidget* parent, const QString& langCode);

 protected:
  void barrierTapped() override { reject(); }
};

QCoro::Task<> showOrderItemAdjustmentBlockedDialog(QWidget* context, QString langCode);

}  // namespace pos
