// What the cash delivery archive rests on: the service's receipt of a refund of any employee and
// the accepted opening of a shift.
// May call: OriginalCashRefundSynchronization, OriginalLocalCashRefund,
//   OriginalShiftSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_shift_sync_command.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashRefundSynchronization;
class OriginalLocalCashRefund;
class OriginalShiftSynchronization;

class OriginalCashDeliveryArchiveSource : private LocalBusinessFacet {
 public:
  OriginalCashDeliveryArchiveSource(LocalBusinessFrame& frame,
                                    OriginalCashRefundSynchronization& cashRefundSynchronization,
                                    OriginalLocalCashRefund& localCashRefund,
                                    OriginalShiftSynchronization& shiftSynchronization)
      : LocalBusinessFacet(frame),
        cashRefundSynchronization_(cashRefundSynchronization),
        localCashRefund_(localCashRefund),
        shiftSynchronization_(shiftSynchronization) {}

  // The service's receipt of a refund of any employee once its stored command renders again
  // byte for byte; none while the service has not accepted it. One transaction of its own (a
  // savepoint of the caller's). Before the first read and after each the reader must still be
  // signed in and `isCurrent` true (PosStateError "Current cash archive source reader
  // changed"); each staff number the refund turns out to belong to is handed to `sourceStaff`.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readCashDeliveryRefundReceipt(
      LocalFiscalScope scope, QString refundOperationKey, std::function<bool()> isCurrent,
      std::function<void(const QString&)> sourceStaff, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  // The opening of a shift of any employee and the service's receipt of it, its captured
  // command rendered again; pending while the service has not accepted the opening.
  struct OriginalCashArchiveOpening {
    OriginalShiftSyncCommand command;
    std::shared_ptr<const OfflineOriginalShiftReceipt> receipt;
  };
  QCoro::Task<OriginalCashArchiveOpening> cashArchiveOpeningSource(
      LocalFiscalScope scope, QString shiftNo, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);

  OriginalCashRefundSynchronization& cashRefundSynchronization_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalShiftSynchronization& shiftSynchronization_;
};
}  // namespace pos
