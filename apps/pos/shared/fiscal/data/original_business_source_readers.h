// The reads the reconciliation before a seal delegates to the cash, invoice correction and final
// prepayment journals, and the two checks a seal makes of them first. Each returns the verified
// rows of one operation or fails with its own message; all run inside the handle they are given
// and write nothing.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// A verified zero-balance final prepayment application, as far as the reconciliation reads it.
struct OriginalCashFinalPrepaymentApplicationSource {
  POSBusinessOperation operation;
  bool zeroBalance = false;
  QString quoteBillNo;  // the "bill_no" of the quote's facts
  bool hasPayment = false;
  bool hasFiscalRecord = false;
};

// A verified prepayment rounding application, as far as the reconciliation reads it.
struct OriginalPrepaymentRoundingApplicationSource {
  POSBusinessOperation operation;
  QString roundingBillNo;  // the "bill_no" of its rounding source facts
};

class OriginalBusinessSourceReaders {
 public:
  virtual ~OriginalBusinessSourceReaders() = default;
  // True for readers holding nothing of their own, so that what one instance proved another
  // would prove alike: the reconciliation keeps their answers with the connection.
  virtual bool answerAlike() const { return false; }

  // The payment row of the "payment.cash" operation of `operationKey`.
  virtual QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope scope,
                                                                   QString operationKey,
                                                                   PosTransaction* transaction) = 0;
  // The refund row of the "refund.cash" operation of `operationKey`.
  virtual QCoro::Task<POSBusinessRefund> verifyOriginalCashRefundSource(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) = 0;
  // The final prepayment application of a "prepayment.apply" operation, or none: history, proven
  // as the employee who recorded it, never as the signed-in one.
  virtual QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplicationSource>>
  readRecordedCashFinalPrepaymentApplication(LocalFiscalScope scope, QString operationKey,
                                             PosTransaction* transaction) = 0;
  // The rounding application of a "prepayment.apply" operation, or none; history alike.
  virtual QCoro::Task<std::optional<OriginalPrepaymentRoundingApplicationSource>>
  readRecordedPrepaymentRoundingApplication(LocalFiscalScope scope, QString operationKey,
                                            PosTransaction* transaction) = 0;
  // The cancellation record of the "fiscal.cancel" operation of `operationKey`.
  virtual QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) = 0;
  // The replacement record of a local replacement, by its replacement fiscal operation key.
  virtual QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction) = 0;
  // The replacement record of an issued cloud replacement, by its replacement fiscal key.
  virtual QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction) = 0;

  // Passes once every prepayment rounding intent and every final-consumption control of the
  // scope (of that shift only, when given) is resolved.
  virtual QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(
      LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction* transaction) = 0;
  // Passes while the scope's cash deliveries allow a seal.
  virtual QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope scope,
                                                                   PosTransaction* transaction) = 0;
};

}  // namespace pos
