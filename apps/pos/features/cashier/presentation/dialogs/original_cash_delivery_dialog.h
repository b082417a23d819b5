// The hand-over of one local cash refund's cash and the archive of its delivery decision. The
// dialog writes nothing: every read and step is the workspace controller's, under the generation
// the caller opened it with, and an answer that arrives after the context changed is dropped.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QVBoxLayout;

namespace pos {

class CashierDialogButton;
class OriginalBusinessController;

struct OriginalCashDeliveryDialogSetup {
  QString language;
  // The refund's operation key.
  QString operation;
  // Delivery mode only: the order number and the refund row as the card showed them.
  QString orderNo;
  std::optional<OriginalBusinessRefundView> refund;
  qint64 generation = 0;
  bool archive = false;
};

class OriginalCashDeliveryDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalCashDeliveryDialog(QWidget* parent, OriginalBusinessController* controller,
                             OriginalCashDeliveryDialogSetup setup);
  ~OriginalCashDeliveryDialog() override;

  // The controller or the session changed.
  void contextChanged();
  // Refused while a read or a step runs: the back action and a tap outside too.
  void done(int result) override;

  const std::optional<OriginalCashDeliveryView>& view() const { return view_; }
  bool busy() const { return busy_; }

 private:
  struct Parts {
    QWidget* body;
    CashierDialogButton* close;
    CashierDialogButton* refresh;
    CashierDialogButton* begin;
    CashierDialogButton* confirm;
  };
  static Parts makeParts(const QString& language);
  OriginalCashDeliveryDialog(QWidget* parent, OriginalBusinessController* controller,
                             OriginalCashDeliveryDialogSetup&& setup, Parts parts);

  bool current() const;
  bool commandsCurrent() const;
  bool archiveCurrent() const;
  // Not busy, nothing failed, the workspace idle enough and the command rights held.
  bool deliveryCommandsAllowed() const;
  std::optional<OriginalCashDeliveryState> shownState() const;
  // Whether an answer of request `request` may still be shown.
  bool answerHolds(qint64 request) const;

  QCoro::Task<> load();
  // The start of the delivery, or its confirmation once ticked.
  QCoro::Task<> deliveryStep(bool confirming);
  QCoro::Task<> archive(bool restore);

  void render();
  QWidget* buildPage();
  // The archive status of the operation, its receipt and its two actions, when the archive
  // context holds and the workspace knows a status.
  void addArchiveBlock(QVBoxLayout* column);
  QString text(const char* key) const;

  QPointer<OriginalBusinessController> controller_;
  OriginalCashDeliveryDialogSetup setup_;
  QWidget* body_;
  CashierDialogButton* close_;
  CashierDialogButton* refresh_;
  CashierDialogButton* begin_;
  CashierDialogButton* confirm_;
  QWidget* page_ = nullptr;

  std::optional<OriginalCashDeliveryView> view_;
  bool busy_ = false;
  bool failed_ = false;
  bool startedHere_ = false;
  bool attested_ = false;
  bool archiveFailed_ = false;
  qint64 requestGeneration_ = 0;
};

}  // namespace pos
