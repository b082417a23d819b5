// The readers a seal asks in the cash delivery tests, over the product's own.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"

namespace pos::test {

// The product's readers behind a seal; the deliveries' check the product's own with
// `deliveries`, else passing.
class DeliverySealSources final : public OriginalBusinessSourceReaders {
 public:
  // `fiscal` comes in by reference, so the caller keeps ownership of it. `deliveries` changes a
  // single override, the cash delivery status precheck; the other overrides forward whatever it
  // holds.
  DeliverySealSources(SqlLocalFiscalRepository& fiscal, bool deliveries) : deliveries_(deliveries) {
    // Binding happens while constructing, so no override can reach `built_` before it has a
    // repository to read from.
    built_.bind(fiscal);
  }

  // A plain forwarder, not a coroutine: it hands back the task `built_` made, so a failure reaches
  // the awaiting caller unchanged. `scope` and `key` are moved on, while `t` is passed as it came,
  // which keeps the read in the caller's transaction. The forwarders below work the same way.
  QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope scope, QString key,
                                                           PosTransaction* t) override {
    return built_.verifyOriginalCashSource(std::move(scope), std::move(key), t);
  }
  QCoro::Task<POSBusinessRefund> verifyOriginalCashRefundSource(LocalFiscalScope scope, QString key,
                                                                PosTransaction* t) override {
    return built_.verifyOriginalCashRefundSource(std::move(scope), std::move(key), t);
  }
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplicationSource>>
  readRecordedCashFinalPrepaymentApplication(LocalFiscalScope scope, QString key,
                                             PosTransaction* t) override {
    return built_.readRecordedCashFinalPrepaymentApplication(std::move(scope), std::move(key), t);
  }
  QCoro::Task<std::optional<OriginalPrepaymentRoundingApplicationSource>>
  readRecordedPrepaymentRoundingApplication(LocalFiscalScope scope, QString key,
                                            PosTransaction* t) override {
    return built_.readRecordedPrepaymentRoundingApplication(std::move(scope), std::move(key), t);
  }
  QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(LocalFiscalScope scope,
                                                                   QString key,
                                                                   PosTransaction* t) override {
    return built_.readOriginalCashInvoiceCancellation(std::move(scope), std::move(key), t);
  }
  QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(LocalFiscalScope scope,
                                                                       QString key,
                                                                       PosTransaction* t) override {
    return built_.readInvoiceReplacementFiscalPrintSource(std::move(scope), std::move(key), t);
  }
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString key, PosTransaction* t) override {
    return built_.readCloudInvoiceReplacementFiscalPrintSource(std::move(scope), std::move(key), t);
  }
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(LocalFiscalScope scope,
                                                              std::optional<QString> shiftNo,
                                                              PosTransaction* t) override {
    // An absent `shiftNo` is passed on as absent; nothing is substituted for it here.
    return built_.requireCashFinalPrepaymentIntentsResolved(std::move(scope), std::move(shiftNo),
                                                            t);
  }
  // Unlike the forwarders this is a coroutine, because it has to finish normally when nothing is
  // checked. With `deliveries_` false it never touches `built_` or `t`.
  QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope scope,
                                                           PosTransaction* t) override {
    if (deliveries_) {
      auto checking = built_.precheckBusinessSealCashDeliveryStatus(std::move(scope), t);
      // Awaited rather than dropped, so an exception from the product's check leaves through this
      // task and reaches the seal.
      co_await checking;
    }
  }

 private:
  LocalBusinessSourceReaders built_;
  bool deliveries_;
};

// A fiscal repository over `world` with the core double whose seal asks the product's readers
// over `fiscal` (the deliveries' check with `deliveries`), reduced orders read by `adjustments`.
inline std::unique_ptr<SqlLocalFiscalRepository> deliverySealRepository(
    FiscalRepositoryWorld& world, SqlLocalFiscalRepository& fiscal, bool deliveries,
    std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> adjustments = nullptr) {
  SqlLocalFiscalRepositoryOptions options;
  // Left at its default, `adjustments` is null and the option is set to null.
  options.prepaidAdjustments = std::move(adjustments);
  options.core = world.core;
  // The aliasing constructor: the pointer addresses the clock inside the core but shares ownership
  // of the core, so the clock lives as long as any holder keeps it.
  options.clock = std::shared_ptr<FiscalClock>(world.core, &world.core->clock());
  // The readers are bound to `fiscal`, not to the repository made below, so two repositories take
  // part in a seal.
  options.businessSources = std::make_shared<DeliverySealSources>(fiscal, deliveries);
  return world.make(options);
}

}  // namespace pos::test
