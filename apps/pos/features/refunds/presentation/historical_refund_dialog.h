// Records which bill items an earlier refund covered, for refunds the service reports without
// item detail; the money is not moved again. Shows the durable record until the bill's history
// confirms it. All decisions are the controller's, which lives as long as the dialog.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/refunds/application/historical_refund_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QVBoxLayout;

namespace pos {

class PosSupervisedAbandonCheck;
class PosTextEditingController;
class RefundItemsEditor;

struct HistoricalRefundDialogServices {
  std::shared_ptr<const HistoricalRefundAccessProvider> access;
  std::shared_ptr<RefundCommandJournal> journal;
  std::function<bool(const std::optional<QString>&)> handleUnauthorized;
  // The supervised abandon of a row with no way out; none: nothing is offered.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  // Told every phase (the update-install guard listens).
  std::function<void(HistoricalRefundPhase)> phaseObserver;
};

class HistoricalRefundDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  HistoricalRefundDialog(QWidget* parent, HistoricalRefundDialogServices services,
                         CheckoutOrder order, QString language);
  ~HistoricalRefundDialog() override;

  HistoricalRefundController* controller() const { return controller_; }
  PosTextEditingController* reasonText() const { return reason_; }
  const QList<qint64>& bills() const { return bills_; }
  // Call when the session, the shift or the permissions may have changed.
  void accessChanged();
  // Closes unless busy: true once the record is confirmed.
  void finish();
  // The back action and the header's close are refused while busy.
  void done(int result) override;

 signals:
  void completed(bool recorded);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool hasAccess() const;
  void load();
  void render();
  void renderContent(QVBoxLayout* column);
  void askAbandon();

  HistoricalRefundDialogServices services_;
  CheckoutOrder order_;
  QString language_;
  HistoricalRefundController* controller_;
  std::shared_ptr<const HistoricalRefundAccess> openingAccess_;
  QList<qint64> bills_;
  int selectedBill_ = 0;
  PosTextEditingController* reason_;
  QWidget* phaseBody_ = nullptr;
  RefundItemsEditor* items_ = nullptr;
  std::optional<qint64> itemsFor_;
  bool loadQueued_ = false;
  bool closing_ = false;
};

HistoricalRefundDialog* showHistoricalRefundDialog(
    QWidget* context, HistoricalRefundDialogServices services, const CheckoutOrder& order,
    const QString& language, std::function<void(bool recorded)> onResult = {});

}  // namespace pos
