#include "apps/pos/shared/business/data/local_business_source_readers.h"

#include <type_traits>
#include <utility>

#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
SqlLocalFiscalRepository& LocalBusinessSourceReaders::fiscal() const {
  if (!fiscal_) {
    throw PosStateError(QStringLiteral("Original business source readers are not bound"));
  }
  return *fiscal_;
}

template <class T, class Read>
QCoro::Task<T> LocalBusinessSourceReaders::overBusiness(const LocalBusinessSourceReaders* self,
                                                        Read read) {
  SqlLocalFiscalRepository& repository = self->fiscal();
  LocalBusinessRepository business(repository, repository.database(), self->readers_);
  auto reading = read(business);
  if constexpr (std::is_void_v<T>) {
    co_await reading;
  } else {
    T value = co_await reading;
    co_return value;
  }
}

QCoro::Task<POSBusinessPayment> LocalBusinessSourceReaders::verifyOriginalCashSource(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return overBusiness<POSBusinessPayment>(this, [&](LocalBusinessRepository& business) {
    return business.cashSourceVerification().verifyOriginalCashSource(
        std::move(scope), std::move(operationKey), transaction);
  });
}

QCoro::Task<POSBusinessRefund> LocalBusinessSourceReaders::verifyOriginalCashRefundSource(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return overBusiness<POSBusinessRefund>(this, [&](LocalBusinessRepository& business) {
    return business.localCashRefund().verifyOriginalCashRefundSource(
        std::move(scope), std::move(operationKey), transaction);
  });
}

QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplicationSource>>
LocalBusinessSourceReaders::readRecordedCashFinalPrepaymentApplication(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  SqlLocalFiscalRepository& repository = fiscal();
  LocalBusinessRepository business(repository, repository.database(), readers_);
  auto reading = business.cashFinalPrepaymentApplications().verifiedCashFinalApplicationOf(
      std::move(scope), std::move(operationKey), transaction);
  const std::optional<OriginalCashFinalPrepaymentApplication> application = co_await reading;
  if (!application) co_return std::nullopt;
  std::optional<OriginalCashFinalPrepaymentApplicationSource> source(
      OriginalCashFinalPrepaymentApplicationSource{
          application->operation(), application->intent().request().zeroBalance(),
          application->quote().billNo(), application->payment().has_value(),
          application->fiscalRecord().has_value()});
  co_return source;
}

QCoro::Task<std::optional<OriginalPrepaymentRoundingApplicationSource>>
LocalBusinessSourceReaders::readRecordedPrepaymentRoundingApplication(LocalFiscalScope scope,
                                                                      QString operationKey,
                                                                      PosTransaction* transaction) {
  SqlLocalFiscalRepository& repository = fiscal();
  LocalBusinessRepository business(repository, repository.database(), readers_);
  auto reading = business.prepaymentRoundingApplications().verifiedPrepaymentRoundingApplicationOf(
      std::move(scope), std::move(operationKey), transaction);
  const std::optional<OriginalPrepaymentRoundingApplication> application = co_await reading;
  if (!application) co_return std::nullopt;
  std::optional<OriginalPrepaymentRoundingApplicationSource> source(
      OriginalPrepaymentRoundingApplicationSource{application->operation(),
                                                  application->plan().source().billNo()});
  co_return source;
}

QCoro::Task<POSFiscalRecord> LocalBusinessSourceReaders::readOriginalCashInvoiceCancellation(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return overBusiness<POSFiscalRecord>(this, [&](LocalBusinessRepository& business) {
    return business.cashInvoiceCancellation().readOriginalCashInvoiceCancellation(
        std::move(scope), std::move(operationKey), transaction);
  });
}

QCoro::Task<POSFiscalRecord> LocalBusinessSourceReaders::readInvoiceReplacementFiscalPrintSource(
    LocalFiscalScope scope, QString replacementFiscalOperationKey, PosTransaction* transaction) {
  return overBusiness<POSFiscalRecord>(this, [&](LocalBusinessRepository& business) {
    return business.invoiceReplacement().readInvoiceReplacementFiscalPrintSource(
        std::move(scope), std::move(replacementFiscalOperationKey), transaction);
  });
}

QCoro::Task<POSFiscalRecord>
LocalBusinessSourceReaders::readCloudInvoiceReplacementFiscalPrintSource(
    LocalFiscalScope scope, QString replacementFiscalOperationKey, PosTransaction* transaction) {
  return overBusiness<POSFiscalRecord>(this, [&](LocalBusinessRepository& business) {
    return business.cloudInvoiceReplacement().readCloudInvoiceReplacementFiscalPrintSource(
        std::move(scope), std::move(replacementFiscalOperationKey), transaction);
  });
}

QCoro::Task<void> LocalBusinessSourceReaders::requireCashFinalPrepaymentIntentsResolved(
    LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction* transaction) {
  return overBusiness<void>(this, [&](LocalBusinessRepository& business) {
    return business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        std::move(scope), std::move(shiftNo), transaction);
  });
}

QCoro::Task<void> LocalBusinessSourceReaders::precheckBusinessSealCashDeliveryStatus(
    LocalFiscalScope scope, PosTransaction* transaction) {
  return overBusiness<void>(this, [&](LocalBusinessRepository& business) {
    return business.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(std::move(scope),
                                                                                  transaction);
  });
}

}  // namespace pos
