// How the guest confirmation print of an order is named for the cashier: a status text,
// the label of the print action, a status chip, and the guard before a reprint whose last
// result is uncertain.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"

namespace pos {

// In the language of `context` (English, Spanish, simplified or traditional Chinese;
// English for the others).
QString orderConfirmationPrintStatusText(const QWidget* context,
                                         const OrderConfirmationPrintSummary& summary);
QString orderConfirmationPrintActionText(const QWidget* context,
                                         const OrderConfirmationPrintSummary& summary);

// A pill with the state's icon and status text in the state's colours.
class OrderConfirmationPrintStatusChip : public QWidget {
  Q_OBJECT
 public:
  explicit OrderConfirmationPrintStatusChip(const OrderConfirmationPrintSummary& summary,
                                            QWidget* parent = nullptr);
  void setSummary(const OrderConfirmationPrintSummary& summary);
  const OrderConfirmationPrintSummary& summary() const { return summary_; }
  QString text() const;
  // The text as drawn at the current width.
  QString shownText() const;
  QColor background() const;
  QColor foreground() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  OrderConfirmationPrintSummary summary_;
};

// Yes at once unless the summary is uncertain; then a modal dialog asks whether paper
// came out, and only its reprint button answers yes (any other way of closing is no).
QCoro::Task<bool> confirmOrderConfirmationPrintIfUncertain(QWidget* context,
                                                           OrderConfirmationPrintSummary summary);

}  // namespace pos
