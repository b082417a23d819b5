// The product's readers behind a seal's reconciliation: each read runs on a business repository
// over the fiscal repository the readers are bound to.
#pragma once

#include <memory>

#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"

namespace pos {

class SqlLocalFiscalRepository;

class LocalBusinessSourceReaders final : public OriginalBusinessSourceReaders {
 public:
  // `readers` none: the product's business readers.
  explicit LocalBusinessSourceReaders(std::shared_ptr<OriginalBusinessReaders> readers = nullptr)
      : readers_(std::move(readers)) {}

  // The fiscal repository whose options hold these readers; it outlives every read. Reading
  // before it is bound fails with PosStateError "Original business source readers are not
  // bound".
  void bind(SqlLocalFiscalRepository& fiscal) { fiscal_ = &fiscal; }

  // The product's readers, or business readers that answer alike.
  bool answerAlike() const override { return !readers_ || readers_->answerAlike(); }

  QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           PosTransaction* transaction) override;
  QCoro::Task<POSBusinessRefund> verifyOriginalCashRefundSource(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) override;
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplicationSource>>
  readRecordedCashFinalPrepaymentApplication(LocalFiscalScope scope, QString operationKey,
                                             PosTransaction* transaction) override;
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplicationSource>>
  readRecordedPrepaymentRoundingApplication(LocalFiscalScope scope, QString operationKey,
                                            PosTransaction* transaction) override;
  QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) override;
  QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction) override;
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction) override;
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(LocalFiscalScope scope,
                                                              std::optional<QString> shiftNo,
                                                              PosTransaction* transaction) override;
  QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope scope,
                                                           PosTransaction* transaction) override;

 private:
  SqlLocalFiscalRepository& fiscal() const;
  // `read` over a business repository on the bound fiscal repository, which lives as long as
  // the read; unbound, the task fails. `read` is called before the first suspension, so it may
  // take the caller's arguments by reference.
  template <class T, class Read>
  static QCoro::Task<T> overBusiness(const LocalBusinessSourceReaders* self, Read read);

  std::shared_ptr<OriginalBusinessReaders> readers_;
  SqlLocalFiscalRepository* fiscal_ = nullptr;
};

}  // namespace pos
