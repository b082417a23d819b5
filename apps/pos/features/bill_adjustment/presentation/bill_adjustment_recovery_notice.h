// Where an order's unresolved bill adjustment meets the staff outside the adjustment dialog:
// the notice under the order's total leads back to the adjustment dialog, or, when the local
// record cannot be read, offers a reload and, to staff who may inspect, the inspection.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_inspection_dialog.h"
#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/shared/presentation/pos_button.h"

class QVBoxLayout;

namespace pos {

class BillAdjustmentUnresolvedReads;

// Opens the adjustment dialog for the command over `context`; completes once it closed.
using BillAdjustmentRecovery =
    std::function<QCoro::Task<>(QWidget* context, BillAdjustmentCommand command)>;

struct BillAdjustmentRecoveryNoticeServices {
  std::shared_ptr<BillAdjustmentUnresolvedReads> reads;  // required
  // What the inspection button opens; without a repair provider there is no button.
  BillAdjustmentInspectionServices inspection;
  BillAdjustmentRecovery recover;
};

// Opens the inspection dialog for the scope and staff member it noted, while they are current
// and the staff member may inspect; shows nothing to others.
class BillAdjustmentInspectionButton : public PosButton {
  Q_OBJECT
 public:
  BillAdjustmentInspectionButton(std::shared_ptr<BillAdjustmentUnresolvedReads> reads,
                                 BillAdjustmentInspectionServices services, QWidget* parent);
  // The dialog it opened, or the one already open over the window; none when refused.
  BillAdjustmentInspectionDialog* inspect();

 private:
  void note();

  std::shared_ptr<BillAdjustmentUnresolvedReads> reads_;
  BillAdjustmentInspectionServices services_;
  std::optional<QString> notedScope_;
  QString notedStaff_;
};

class OriginalBillAdjustmentRecoveryNotice : public QWidget {
  Q_OBJECT
 public:
  OriginalBillAdjustmentRecoveryNotice(qint64 orderId, QString languageCode,
                                       BillAdjustmentRecoveryNoticeServices services,
                                       QWidget* parent = nullptr);
  ~OriginalBillAdjustmentRecoveryNotice() override;

  qint64 orderId() const { return orderId_; }
  // The reload button: the order's record is read again, when scope and order are still those
  // the notice was built for.
  void reloadRecord();
  // The recovery button: the adjustment dialog for the order's command, once at a time.
  void recover();

 private:
  void render();
  void setShown(bool shown);

  qint64 orderId_;
  QString languageCode_;
  BillAdjustmentRecoveryNoticeServices services_;
  QVBoxLayout* column_;
  std::optional<QString> builtScope_;
};

}  // namespace pos
