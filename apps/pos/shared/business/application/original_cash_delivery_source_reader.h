// Reads one cash delivery of any employee for a supervisor's reconciliation: the refund proven,
// the delivery read through the journal, both bound to the installation this terminal is paired
// with, the binding read again after the read.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

namespace pos {

class LocalFiscalIdentityRepository;
class PosTransaction;

struct OriginalCashDeliverySourceReaderParts {
  LocalBusinessRepository business;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  FiscalPairingContext pairing;
  QString staffNo;  // the reader; a fiscal reference
  std::function<bool()> isCurrent;
  std::function<bool(const QString&)> hasPermission;
};

// Failures are PosStateErrors with fixed texts; the repositories' pass through.
class OriginalCashDeliverySourceReader {
 public:
  // PosStateError "Cash delivery source stores must share one database" unless both repositories
  // use one database; the staff number must be a fiscal reference.
  explicit OriginalCashDeliverySourceReader(OriginalCashDeliverySourceReaderParts parts);

  // One transaction, a savepoint of `transaction` when given: every read goes through it.
  QCoro::Task<OriginalCashDeliveryView> read(QString refundOperationKey,
                                             PosTransaction* transaction = nullptr);

 private:
  std::shared_ptr<const OriginalCashDeliverySourceReaderParts> parts_;
};

}  // namespace pos
