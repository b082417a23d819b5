// The refund of one cash advance of an open order: the meal amount and tip to return and a
// reason, checked against a quote for exactly those amounts before it can be confirmed.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QProgressBar;

namespace pos {

class CashierDialogButton;
class OriginalBusinessController;
class PosSessionController;
class PosTextEditingController;
class PosVirtualInputField;

using OriginalCashPrepaymentRefundQuoter =
    std::function<QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>>(qint64 mealMinor,
                                                                                qint64 tipMinor)>;

struct OriginalCashPrepaymentRefundDialogSetup {
  QString language;
  OriginalBusinessCashPrepaymentView advance;
  std::function<bool()> isContextCurrent;
  OriginalCashPrepaymentRefundQuoter quote;
};

class OriginalCashPrepaymentRefundInput {
 public:
  OriginalCashPrepaymentRefundInput(OriginalCashPrepaymentRefundQuote quote, QString reason)
      : quote_(std::move(quote)), reason_(std::move(reason)) {}
  const OriginalCashPrepaymentRefundQuote& quote() const { return quote_; }
  const QString& reason() const { return reason_; }

 private:
  OriginalCashPrepaymentRefundQuote quote_;
  QString reason_;
};

class OriginalCashPrepaymentRefundDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalCashPrepaymentRefundDialog(QWidget* parent,
                                     OriginalCashPrepaymentRefundDialogSetup setup);
  ~OriginalCashPrepaymentRefundDialog() override;

  // The session or the controller changed: the actions follow the context check.
  void contextChanged() { refresh(); }
  const std::optional<OriginalCashPrepaymentRefundInput>& result() const { return result_; }

 private:
  struct Parts {
    QWidget* body;
    CashierDialogButton* cancel;
    CashierDialogButton* check;
    CashierDialogButton* confirm;
  };
  static Parts makeParts(const QString& language);
  OriginalCashPrepaymentRefundDialog(QWidget* parent,
                                     OriginalCashPrepaymentRefundDialogSetup&& setup, Parts parts);

  QWidget* buildBody();
  // The meal and tip to return when they are valid for this advance in the current context.
  std::optional<std::pair<qint64, qint64>> amounts() const;
  void amountsEdited();
  void refresh();
  QCoro::Task<> calculate();
  QString text(const char* en) const;

  OriginalCashPrepaymentRefundDialogSetup setup_;
  QWidget* body_;
  CashierDialogButton* cancel_;
  CashierDialogButton* check_;
  CashierDialogButton* confirm_;
  PosTextEditingController* meal_ = nullptr;
  PosTextEditingController* tip_ = nullptr;
  PosTextEditingController* reason_ = nullptr;
  QList<PosVirtualInputField*> fields_;
  QProgressBar* busyBar_ = nullptr;
  QLabel* failedText_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* remaining_ = nullptr;
  std::optional<OriginalCashPrepaymentRefundQuote> quote_;
  bool busy_ = false;
  bool failed_ = false;
  std::optional<OriginalCashPrepaymentRefundInput> result_;
};

QCoro::Task<std::optional<OriginalCashPrepaymentRefundInput>> showOriginalCashPrepaymentRefundInput(
    QWidget* context, OriginalCashPrepaymentRefundDialogSetup setup,
    OriginalBusinessController* controller, PosSessionController* session);

}  // namespace pos
