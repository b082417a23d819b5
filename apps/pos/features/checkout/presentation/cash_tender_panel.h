// The cash received for one payment: the amount as typed, quick amounts, the status card and a
// numeric keypad that also listens to the keyboard. It owns no amount: every edit goes to the
// owner, which gives back the state to show.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;

namespace pos {

// The icon of a payment method's card, by its visual class.
QIcon checkoutPaymentMethodIcon(const CheckoutPaymentMethod& method, const QColor& colour,
                                int size = 24);

struct CashTenderPanelOptions {
  QString currency;
  QString language;
  std::function<void(const QString&)> changed;  // the new text after every edit
  std::function<void()> submit;  // only while the status is exact or changeDue; may be empty
  std::function<void()> cancel;
};

class CashTenderPanel : public QWidget {
  Q_OBJECT
 public:
  CashTenderPanel(CashTenderState state, CashTenderPanelOptions options, QWidget* parent = nullptr);

  // A text other than the one shown is adopted with the caret at the end, silently.
  void setState(const CashTenderState& state);
  // The submit callback changes with the status.
  void setSubmit(std::function<void()> submit);

  const QString& text() const { return text_; }
  QString decimalSeparator() const { return separator_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void insert(const QString& piece);
  void backspace();
  void clear();
  void chooseQuick(qint64 amountMinor);
  void accept(const QString& text, int caret, int selectionStart = -1, int selectionLength = 0);
  void selectAll();
  void render();
  void rebuildQuickAmounts();

  CashTenderState state_;
  CashTenderPanelOptions options_;
  QString separator_;
  QString text_;
  int caret_ = 0;
  int selectionStart_ = -1;
  int selectionLength_ = 0;
  QList<qint64> quickAmounts_;
  QBoxLayout* layout_ = nullptr;
  QLineEdit* received_ = nullptr;
  QHBoxLayout* quickRow_ = nullptr;
  QList<QPushButton*> quickButtons_;
  QFrame* status_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* statusAmount_ = nullptr;
  QPushButton* decimalKey_ = nullptr;
};

}  // namespace pos
