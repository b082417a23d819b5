// The local cash refund of paid original items and of the cash payment's tip. The dialog only
// prepares the refund: it shows the controller's quote for exactly the units and tip on screen
// and returns a quote that was still the same when the cashier confirmed it.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QCheckBox;
class QLabel;
class QProgressBar;

namespace pos {

class CashierDialogButton;
class OriginalBusinessController;
class PosSessionController;
class PosTextEditingController;
class PosVirtualInputField;

// Selections [{line_key, quantity}] and the tip to return; none when the quote could not be made.
using OriginalCashRefundQuoter = std::function<QCoro::Task<std::optional<OriginalCashRefundQuote>>(
    nlohmann::ordered_json selections, qint64 tipMinor)>;
using OriginalRefundContextCheck = std::function<bool()>;

struct OriginalCashRefundDialogSetup {
  QString language;
  QString shiftNo;
  OriginalBusinessOrderView view;
  OriginalCashRefundQuoter quote;
  OriginalRefundContextCheck isContextCurrent;
};

// A reason the refund acts take: one line, trimmed, at most 1000 UTF-8 bytes.
bool isOriginalRefundReasonInput(const QString& text);
// The refund dialogs' parts: a plain wrapping label and a running progress line, each named.
QLabel* originalRefundLabel(const QString& text, const QString& name);
QProgressBar* originalRefundProgress(const QString& name);

class OriginalCashRefundDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalCashRefundDialog(QWidget* parent, OriginalCashRefundDialogSetup setup);
  ~OriginalCashRefundDialog() override;

  // The controller or the session changed: a context no longer current drops what runs.
  void contextChanged();
  const std::optional<OriginalCashRefundInput>& result() const { return result_; }

 private:
  struct Parts {
    QWidget* body;
    CashierDialogButton* cancel;
    CashierDialogButton* refund;
  };
  static Parts makeParts(const QString& language);
  OriginalCashRefundDialog(QWidget* parent, OriginalCashRefundDialogSetup&& setup, Parts parts);

  struct Ask {
    nlohmann::ordered_json selections;
    qint64 tipMinor = 0;
  };
  struct Line {
    OriginalBusinessRefundLineView view;
    PosTextEditingController* quantity = nullptr;
    QCheckBox* check = nullptr;
    PosVirtualInputField* field = nullptr;
    QLabel* quoted = nullptr;
  };

  QWidget* buildBody();
  std::optional<Ask> input() const;
  qint64 refundableTipMinor() const;
  bool current() const;
  bool editable() const;
  void refresh();
  void requestQuote();
  QCoro::Task<> loadQuote();
  QCoro::Task<> confirm();
  QString text(const char* key) const;
  QString money(std::optional<qint64> minor) const;

  OriginalCashRefundDialogSetup setup_;
  CashierDialogButton* cancel_;
  CashierDialogButton* refund_;
  QList<Line> lines_;
  PosTextEditingController* tip_ = nullptr;
  PosTextEditingController* reason_ = nullptr;
  PosVirtualInputField* tipField_ = nullptr;
  PosVirtualInputField* reasonField_ = nullptr;
  QProgressBar* pending_ = nullptr;
  QLabel* pendingText_ = nullptr;
  QLabel* contextLost_ = nullptr;
  QLabel* failed_ = nullptr;
  QLabel* meal_ = nullptr;
  QLabel* tipQuote_ = nullptr;
  QLabel* total_ = nullptr;
  CashierDialogButton* requote_ = nullptr;
  std::optional<OriginalCashRefundQuote> quote_;
  bool quoting_ = false;
  bool quoteFailed_ = false;
  bool submitting_ = false;
  bool closed_ = false;
  qint64 requestGeneration_ = 0;
  std::optional<OriginalCashRefundInput> result_;
};

// Opens the dialog over `context`; it follows the controller's and the session's changes.
// Completes with the confirmed quote and the trimmed reason, or none.
QCoro::Task<std::optional<OriginalCashRefundInput>> showOriginalCashRefundInput(
    QWidget* context, OriginalCashRefundDialogSetup setup, OriginalBusinessController* controller,
    PosSessionController* session);

}  // namespace pos
