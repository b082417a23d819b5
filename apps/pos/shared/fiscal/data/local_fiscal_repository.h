// The only writer of the terminal's local fiscal chain: one installation per fiscal scope (the
// anchor of its signed offline grant), its invoice series and its hash-chained original records.
// Every original business act reaches the chain, proves its records and checks its authority
// through this class: the composition of one facet per group of operations, each built over the
// one frame of the repository (local_fiscal_frame.h). A caller takes the facet it uses
// (`repository.chain()`) and includes that facet's header; the values the operations take and
// return come with this one.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory_claims.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain_proof.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pair.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class LocalFiscalBusinessClosure;
class LocalFiscalBusinessSeal;
class LocalFiscalBusinessSourceAuthority;
class LocalFiscalBusinessTransaction;
class LocalFiscalCashFinalPrepayments;
class LocalFiscalCashPrepayments;
class LocalFiscalCashRefundPairs;
class LocalFiscalCashReplacementSources;
class LocalFiscalCatalogOrders;
class LocalFiscalChain;
class LocalFiscalCloudReplacementSources;
class LocalFiscalGrantRegistration;
class LocalFiscalInventory;
class LocalFiscalOfflineProtocolAdmission;
class LocalFiscalOrderMutations;
class LocalFiscalPrepaymentRounding;
class LocalFiscalPrintIntents;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

// The installation, the chain, the journals and the seals live in the database; a repository is
// built for each use and keeps nothing between operations; it must outlive the tasks its
// operations return.
//
// Joining the caller's transaction. Every operation takes the caller's transaction handle as its
// last argument; null when the caller has none.
// - An operation that runs in one transaction runs its body through
//   POSLocalDatabase::transaction(handle, body): with a handle as a savepoint of the caller's
//   transaction, else in a write transaction of its own. A failure undoes the operation's own
//   writes only; a caller that catches it keeps its earlier writes, and a caller that fails
//   later undoes the operation's writes with its own.
// - An operation that opens none (the guards) sends every statement through the handle, so its
//   reads and the caller's writes belong to one transaction. A statement sent beside the handle
//   would wait for the very transaction that is awaiting it. Without a handle each statement
//   runs on its own.
// - There is no flag or state of "being inside a transaction": the handle is the only link, and
//   the private steps below pass it on. Groups added to this class follow the same rule.
class SqlLocalFiscalRepository {
 public:
  // ---- Construction ----

  // `trustedKeys`, the list of trusted service key objects, is kept as its canonical text
  // (PosStateError "Fiscal snapshot exceeds budget" above 65536 bytes; PosTypeError for anything
  // but a list) and decoded afresh for every use. PosArgumentError without a database, staff
  // number reader or authority check.
  SqlLocalFiscalRepository(std::shared_ptr<POSLocalDatabase> database,
                           FiscalStaffNumberReader staffNumber, FiscalCurrentCheck authority,
                           const nlohmann::ordered_json& trustedKeys,
                           SqlLocalFiscalRepositoryOptions options = {});
  ~SqlLocalFiscalRepository();
  SqlLocalFiscalRepository(const SqlLocalFiscalRepository&) = delete;
  SqlLocalFiscalRepository& operator=(const SqlLocalFiscalRepository&) = delete;

  const std::shared_ptr<POSLocalDatabase>& database() const { return frame_.database(); }
  const FiscalConsumerImplementation& consumerImplementation() const {
    return frame_.consumerImplementation();
  }
  // The core this repository proves its records with.
  const std::shared_ptr<FiscalCoreService>& core() const { return frame_.core(); }
  // The fiscal monotonic clock it reads trusted time from.
  const std::shared_ptr<FiscalClock>& clock() const { return frame_.clock(); }
  // The staff number of the employee signed in now, as the builder reads it.
  QString currentStaffNo() const { return frame_.currentStaffNo(); }
  // The builder's check: the signed-in employee is still current and holds what it required.
  bool isCurrentAuthority() const { return frame_.isCurrentAuthority(); }

  // ---- Facets, one per group of operations ----

  // Record verification, upload and storage receipts.
  LocalFiscalRecordVerification& records() const { return *records_; }
  // The guards of unsealed business authority.
  LocalFiscalUnsealedAuthority& unsealedAuthority() const { return *unsealedAuthority_; }
  // The authority of stored business operations.
  LocalFiscalBusinessSourceAuthority& sourceAuthority() const { return *sourceAuthority_; }
  // The signed inventory.
  LocalFiscalInventory& inventory() const { return *inventory_; }
  // The chain audit, its first walk and the current business authority.
  LocalFiscalChain& chain() const { return *chain_; }
  // Registration of a verified grant.
  LocalFiscalGrantRegistration& registration() const { return *registration_; }
  // The business transaction and original records.
  LocalFiscalBusinessTransaction& businessTransaction() const { return *businessTransaction_; }
  // The signed catalogue and catalogue orders.
  LocalFiscalCatalogOrders& catalogOrders() const { return *catalogOrders_; }
  // Print intents.
  LocalFiscalPrintIntents& printIntents() const { return *printIntents_; }
  // Order mutation content and dependency reads.
  LocalFiscalOrderMutations& orderMutations() const { return *orderMutations_; }
  // The reconciliation of the business journal before a seal.
  LocalFiscalBusinessClosure& businessClosure() const { return *businessClosure_; }
  // The business seal and its receipts.
  LocalFiscalBusinessSeal& businessSeal() const { return *businessSeal_; }
  // Cash invoice replacement sources and the legacy order source.
  LocalFiscalCashReplacementSources& cashReplacementSources() const {
    return *cashReplacementSources_;
  }
  // Cloud invoice replacement sources.
  LocalFiscalCloudReplacementSources& cloudReplacementSources() const {
    return *cloudReplacementSources_;
  }
  // The cash refund correction pair.
  LocalFiscalCashRefundPairs& cashRefundPairs() const { return *cashRefundPairs_; }
  // Cash prepayment.
  LocalFiscalCashPrepayments& cashPrepayments() const { return *cashPrepayments_; }
  // Cash final prepayment.
  LocalFiscalCashFinalPrepayments& cashFinalPrepayments() const { return *cashFinalPrepayments_; }
  // Prepayment rounding facts.
  LocalFiscalPrepaymentRounding& prepaymentRounding() const { return *prepaymentRounding_; }
  // Offline protocol admission.
  LocalFiscalOfflineProtocolAdmission& offlineAdmission() const { return *offlineAdmission_; }

 private:
  friend class SqlLocalFiscalRepositoryAccess;  // tests and benchmarks only: the frame's steps

  LocalFiscalFrame frame_;
  std::unique_ptr<LocalFiscalRecordVerification> records_;
  std::unique_ptr<LocalFiscalUnsealedAuthority> unsealedAuthority_;
  std::unique_ptr<LocalFiscalBusinessSourceAuthority> sourceAuthority_;
  std::unique_ptr<LocalFiscalInventory> inventory_;
  std::unique_ptr<LocalFiscalChain> chain_;
  std::unique_ptr<LocalFiscalGrantRegistration> registration_;
  std::unique_ptr<LocalFiscalBusinessTransaction> businessTransaction_;
  std::unique_ptr<LocalFiscalCatalogOrders> catalogOrders_;
  std::unique_ptr<LocalFiscalPrintIntents> printIntents_;
  std::unique_ptr<LocalFiscalOrderMutations> orderMutations_;
  std::unique_ptr<LocalFiscalBusinessClosure> businessClosure_;
  std::unique_ptr<LocalFiscalBusinessSeal> businessSeal_;
  std::unique_ptr<LocalFiscalCashReplacementSources> cashReplacementSources_;
  std::unique_ptr<LocalFiscalCloudReplacementSources> cloudReplacementSources_;
  std::unique_ptr<LocalFiscalCashRefundPairs> cashRefundPairs_;
  std::unique_ptr<LocalFiscalCashPrepayments> cashPrepayments_;
  std::unique_ptr<LocalFiscalCashFinalPrepayments> cashFinalPrepayments_;
  std::unique_ptr<LocalFiscalPrepaymentRounding> prepaymentRounding_;
  std::unique_ptr<LocalFiscalOfflineProtocolAdmission> offlineAdmission_;
};

}  // namespace pos
