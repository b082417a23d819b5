// What the cashier asks of a cash act, in the terms a sale's and an advance's forms of the act
// share; each form adds its own.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"

namespace pos {

// Cash taken for a bill.
struct OriginalCashTakingTerms {
  QString billNo;
  qint64 changeMinor = 0;
  qint64 expectedVersion = 0;
  QString fiscalOperationKey;
  std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
  QString operationKey;
  QString orderNo;
  QString paymentNo;
  QString shiftNo;
  qint64 tenderedMinor = 0;
  qint64 tipMinor = 0;
};

// Cash given back for a payment.
struct OriginalCashRefundTerms {
  QString quoteFingerprint;
  qint64 expectedVersion = 0;
  std::optional<QString> fiscalOperationKey;
  std::function<bool()> isCurrent;
  qint64 mealMinor = 0;
  QString operationKey;
  QString paymentNo;
  QString reason;
  QString refundNo;
  QString shiftNo;
  qint64 tipMinor = 0;
};

}  // namespace pos
