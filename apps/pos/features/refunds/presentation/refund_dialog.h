// Gives money of one paid order back: the order's totals, its refundable payments, how much of
// one to return and why; then what became of the refund command. While an outcome is unknown
// only that same command can be checked again. All decisions are the controller's.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/refunds/presentation/historical_refund_dialog.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class CheckoutFailure;
class PosElidedLabel;
class PosTextEditingController;
class RefundController;
class RefundItemsEditor;
struct PosSessionState;
struct RefundState;

enum class RefundMode { full, meal, custom };

struct RefundDialogServices {
  QPointer<RefundController> controller;
  // The session: permissions and the fallback currency.
  std::function<std::shared_ptr<const PosSessionState>()> session;
  // The historical refund dialog's sources; without them its button never shows.
  std::optional<HistoricalRefundDialogServices> history;
};

class RefundDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  RefundDialog(QWidget* parent, RefundDialogServices services, qint64 orderId, QString language);
  ~RefundDialog() override;

  RefundMode mode() const { return mode_; }
  PosTextEditingController* amountText() const { return amount_; }
  PosTextEditingController* tipText() const { return tip_; }
  PosTextEditingController* reasonText() const { return reason_; }
  // The entry as the controller would get it: total and tip, total -1 when not valid.
  std::pair<qint64, qint64> entry() const;
  // Closes with the result; the back action and the header close with false.
  void finish(bool changed);
  void done(int result) override;

 signals:
  void completed(bool changed);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const RefundState* state() const;
  QString currency() const;
  QString errorText() const;
  bool mayReadBills() const;
  void stateChanged();
  void render();
  void refreshAmounts();
  void setMode(RefundMode mode, qint64 paymentId);
  void renderForm(QVBoxLayout* column);
  void renderReconciliation(QVBoxLayout* column);
  void renderDone(QVBoxLayout* column);
  void addBreakdown(QVBoxLayout* column, qint64 total, qint64 tip, bool live);
  void openHistory();
  void askAbandon();
  void startLoad();

  RefundDialogServices services_;
  qint64 orderId_;
  QString language_;
  RefundMode mode_ = RefundMode::full;
  PosTextEditingController* amount_;
  PosTextEditingController* tip_;
  PosTextEditingController* reason_;
  QWidget* phaseBody_ = nullptr;
  RefundItemsEditor* items_ = nullptr;
  PosElidedLabel* breakdown_[3] = {nullptr, nullptr, nullptr};
  std::optional<qint64> lastSelected_;
  bool loadStarted_ = false;
  bool closing_ = false;
  bool historyOpen_ = false;
};

// The text of a failure: fixed keys for the refund codes, a text key the message names, else
// the service's message as the error texts show it. `tipped`: the payment has a tip part.
QString refundErrorText(const QString& language, const CheckoutFailure& error, bool tipped);

// Opens the dialog modally; `onResult` hears true when something changed.
RefundDialog* showRefundDialog(QWidget* context, RefundDialogServices services, qint64 orderId,
                               const QString& language,
                               std::function<void(bool changed)> onResult = {});

}  // namespace pos
