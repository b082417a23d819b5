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
#include "apps/pos/shared/presentation/pos_recovery_notice.h"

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

class OriginalBillAdjustmentRecoveryNotice : public PosRecoveryNotice {
  Q_OBJECT
 public:
  OriginalBillAdjustmentRecoveryNotice(qint64 orderId, QString languageCode,
                                       BillAdjustmentRecoveryNoticeServices services,
                                       QWidget* parent = nullptr);

 protected:
  // The adjustment dialog for the order's command, over the window.
  std::function<QCoro::Task<>()> recovery(const QString& scope) override;
  // The inspection, for staff who may inspect.
  void addUnavailableActions(QVBoxLayout* column) override;

 private:
  BillAdjustmentRecoveryNoticeServices services_;
};

}  // namespace pos
