// The one repository of the terminal's original business records: the journal
// pos_business_operations and the tables kept beside it. It is the composition of its operation
// groups, each a class of its own over the shared frame (local_business_frame.h) in the folder of
// its topic; a caller reaches a group through its getter and includes that group's header.
#pragma once

#include <memory>

// The values the groups' operations take and give, for the callers that name them.
#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/data/original_cash_sync_command.h"
#include "apps/pos/shared/business/data/original_invoice_correction_sync_commands.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/original_order_change_sync_commands.h"
#include "apps/pos/shared/business/data/original_order_sync_command.h"
#include "apps/pos/shared/business/data/original_shift_sync_command.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"

namespace pos {

class OriginalOrderSynchronization;
class OriginalOrderMutations;
class OriginalOrderMutationSynchronization;
class OriginalOrderFulfillment;
class OriginalFulfillmentSynchronization;
class CatalogOrderCreation;
class OriginalShiftSynchronization;
class OriginalBusinessRead;
class OriginalCashSourceVerification;
class OriginalCashCollection;
class OriginalCashSynchronization;
class OriginalCashPrepayments;
class OriginalCashPrepaymentRefunds;
class OriginalCashFinalPrepaymentIntents;
class OriginalCashFinalPrepaymentApplications;
class OriginalCashFinalPrepaymentSynchronization;
class OriginalCashFinalPrepaymentSources;
class OriginalPrepaymentRoundingApplications;
class OriginalPrepaymentRoundingSynchronization;
class OriginalPrepaymentRoundingIntents;
class OriginalLocalCashRefund;
class OriginalCashRefundAfterReplacement;
class OriginalCashRefundPairSourceVerification;
class OriginalCashRefundSynchronization;
class OriginalCashRefundCarrierRepository;
class OriginalCashDeliveryRecovery;
class OriginalCashDeliveryArchiveSource;
class CloudInvoiceReplacement;
class CloudInvoiceReplacementSynchronization;
class OriginalInvoiceReplacement;
class OriginalInvoiceReplacementSynchronization;
class OriginalCashInvoiceCancellation;
class OriginalInvoiceCancellationSynchronization;
class OriginalPrepaidConsumptionAdjustmentControls;
class OriginalPrepaidConsumptionAdjustmentRefunds;
class OriginalPrepaidConsumptionAdjustmentApplication;

// Built per use and keeping nothing between calls; it must outlive the tasks it returns, and so
// must the fiscal repository it is built over. Every operation takes the caller's transaction
// handle last (null: none), and every statement and fiscal call it makes joins that handle.
// None of the reads here writes. A copy is a repository over the same fiscal repository,
// database, readers and clock.
class LocalBusinessRepository {
 public:
  // `database` must be the fiscal repository's own, else PosArgumentError "Business repository
  // requires its fiscal repository's database". `readers` none: the product's readers, which
  // hand every read over to this repository's operation groups. `clock` none: the wall clock; it
  // times the cash delivery steps and the age of the refund a carried refund waits for.
  LocalBusinessRepository(SqlLocalFiscalRepository& fiscal,
                          std::shared_ptr<POSLocalDatabase> database,
                          std::shared_ptr<OriginalBusinessReaders> readers = nullptr,
                          PosUtcClock clock = {});
  LocalBusinessRepository(const LocalBusinessRepository& other);
  LocalBusinessRepository(LocalBusinessRepository&& other) noexcept;
  LocalBusinessRepository& operator=(const LocalBusinessRepository&) = delete;
  LocalBusinessRepository& operator=(LocalBusinessRepository&&) = delete;
  ~LocalBusinessRepository();

  SqlLocalFiscalRepository& fiscal() const;
  const std::shared_ptr<POSLocalDatabase>& database() const;
  OriginalBusinessReaders& readers() const;
  // The checks every group shares.
  LocalBusinessFrame& frame() const;

  // ---- Orders ----

  OriginalOrderSynchronization& orderSynchronization() const;
  OriginalOrderMutations& orderMutations() const;
  OriginalOrderMutationSynchronization& orderMutationSynchronization() const;
  OriginalOrderFulfillment& orderFulfillment() const;
  OriginalFulfillmentSynchronization& fulfillmentSynchronization() const;
  CatalogOrderCreation& catalogOrderCreation() const;

  // ---- Shifts and the read model ----

  OriginalShiftSynchronization& shiftSynchronization() const;
  OriginalBusinessRead& businessRead() const;

  // ---- Cash sales and advances ----

  OriginalCashSourceVerification& cashSourceVerification() const;
  OriginalCashCollection& cashCollection() const;
  OriginalCashSynchronization& cashSynchronization() const;
  OriginalCashPrepayments& cashPrepayments() const;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds() const;
  OriginalCashFinalPrepaymentSources& cashFinalPrepaymentSources() const;
  OriginalCashFinalPrepaymentIntents& cashFinalPrepaymentIntents() const;
  OriginalPrepaymentRoundingIntents& prepaymentRoundingIntents() const;
  OriginalCashFinalPrepaymentApplications& cashFinalPrepaymentApplications() const;
  OriginalPrepaymentRoundingApplications& prepaymentRoundingApplications() const;
  OriginalCashFinalPrepaymentSynchronization& cashFinalPrepaymentSynchronization() const;
  OriginalPrepaymentRoundingSynchronization& prepaymentRoundingSynchronization() const;

  // ---- Cash refunds and their delivery ----

  OriginalLocalCashRefund& localCashRefund() const;
  OriginalCashRefundAfterReplacement& cashRefundAfterReplacement() const;
  OriginalCashRefundPairSourceVerification& cashRefundPairSourceVerification() const;
  OriginalCashRefundSynchronization& cashRefundSynchronization() const;
  OriginalCashRefundCarrierRepository& cashRefundCarrier() const;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery() const;
  OriginalCashDeliveryArchiveSource& cashDeliveryArchiveSource() const;

  // ---- Invoice corrections ----

  CloudInvoiceReplacement& cloudInvoiceReplacement() const;
  CloudInvoiceReplacementSynchronization& cloudInvoiceReplacementSynchronization() const;
  OriginalInvoiceReplacement& invoiceReplacement() const;
  OriginalInvoiceReplacementSynchronization& invoiceReplacementSynchronization() const;
  OriginalCashInvoiceCancellation& cashInvoiceCancellation() const;
  OriginalInvoiceCancellationSynchronization& invoiceCancellationSynchronization() const;

  // ---- Prepaid consumption adjustments ----

  OriginalPrepaidConsumptionAdjustmentControls& prepaidAdjustmentControls() const;
  OriginalPrepaidConsumptionAdjustmentRefunds& prepaidAdjustmentRefunds() const;
  OriginalPrepaidConsumptionAdjustmentApplication& prepaidAdjustmentApplication() const;

 private:
  struct Facets;
  std::unique_ptr<Facets> facets_;
};

}  // namespace pos
