// What the refund carrier proves before it carries another employee's reconciled refund to the
// service: the refund, its supervisor-confirmed delivery and the uploads and receipts its command
// and final receipt rest on.
#pragma once

#include <QtGlobal>
#include <optional>

#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

struct OriginalCashRefundCarrierSource {
  POSBusinessOperation entry;
  POSBusinessRefund refund;
  // Confirmed by the supervisor's reconciliation.
  OriginalCashDeliveryAction action;
  // The monotonic elapsed milliseconds of the supervisor's decision.
  qint64 recoveryElapsedMillis = 0;
  // The refund's own correction; none for a refund without a meal part.
  std::optional<LocalFiscalOriginalUpload> upload;
  bool uploadStored = false;
  bool hasRefundPair = false;
  bool advanceRefund = false;
  // The pair's negative F3; none without a pair or without a meal part.
  std::optional<LocalFiscalOriginalUpload> negativeUpload;
  bool negativeUploadStored = false;
  std::optional<OriginalCashRefundSyncCommand> command;
  std::optional<OfflineOriginalCashRefundReceipt> receipt;
};

}  // namespace pos
