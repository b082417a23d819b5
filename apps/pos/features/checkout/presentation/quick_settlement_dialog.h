// The settlement screen of the demonstration session: the ticket's bill, six fixed methods and
// quick cash choices. Nothing is sent, journalled or printed; confirming closes the dialog and
// tells the screen that opened it. A tap outside closes it.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "apps/pos/features/checkout/application/settlement_ticket.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

class PosButton;

struct QuickSettlementMethod {
  QString id;
  QRgb colour;
};
// In the order the dialog shows them.
const QList<QuickSettlementMethod>& quickSettlementMethods();
QString quickSettlementMethodLabel(const QString& langCode, const QString& methodId);

// The method tiles: 3 columns from 360 pixels wide, else 2; 48 high, 10 apart.
class QuickSettlementTileGrid : public QWidget {
  Q_OBJECT
 public:
  explicit QuickSettlementTileGrid(QWidget* parent = nullptr);
  static int columnsFor(int width) { return width >= 360 ? 3 : 2; }
  void addTile(QWidget* tile);
  int columns() const { return columnsFor(width()); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QList<QWidget*> tiles_;
};

class QuickSettlementDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  // `showMessage` replaces the messages of the screen that opened the dialog.
  QuickSettlementDialog(QWidget* parent, SettlementTicket state,
                        std::function<void(const QString&)> showMessage);

  const QString& selectedMethod() const { return method_; }
  qint64 receivedMinor() const { return receivedMinor_; }
  qint64 changeMinor() const;
  bool printReceipt() const { return printReceipt_; }
  void selectMethod(const QString& methodId);
  void setReceived(qint64 amountMinor);
  void finishSettlement();

 protected:
  void barrierTapped() override { reject(); }

 private:
  QWidget* buildBillSummary();
  QWidget* buildPaymentPanel();
  void renderPayment();
  QString text(const char* en, const char* es, const char* zh) const;

  SettlementTicket state_;
  std::function<void(const QString&)> showMessage_;
  QString method_ = QStringLiteral("cash");
  bool printReceipt_ = true;
  qint64 receivedMinor_ = 0;
  QWidget* paymentBody_ = nullptr;
  QWidget* paymentView_ = nullptr;
};

// Shows the dialog and returns at once; it deletes itself once closed.
QuickSettlementDialog* showSettlementDialog(QWidget* context, const SettlementTicket& state,
                                            std::function<void(const QString&)> showMessage);

}  // namespace pos
