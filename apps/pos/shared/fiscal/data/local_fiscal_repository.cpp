// The repository built from its frame and its facets, each facet over the peers it names.
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"

#include <utility>

#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_catalog_orders.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_intents.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pairs.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cloud_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"

namespace pos {

// Builds the frame first from the caller's arguments, then hands it to each facet along with the
// already built peers that facet needs. Members are initialised in the order the header declares
// them, not in the order of this list, so a facet must be declared after every peer it
// dereferences here; otherwise it would read a pointer that does not exist yet. For example,
// chain_ needs records_ and unsealedAuthority_, businessTransaction_ needs chain_,
// cashFinalPrepayments_ needs cashPrepayments_, and prepaymentRounding_ needs
// cashFinalPrepayments_. The peers therefore form a graph without cycles. If one constructor
// throws, the members already built are destroyed in reverse order and no repository exists.
SqlLocalFiscalRepository::SqlLocalFiscalRepository(std::shared_ptr<POSLocalDatabase> database,
                                                   FiscalStaffNumberReader staffNumber,
                                                   FiscalCurrentCheck authority,
                                                   const nlohmann::ordered_json& trustedKeys,
                                                   SqlLocalFiscalRepositoryOptions options)
    : frame_(std::move(database), std::move(staffNumber), std::move(authority), trustedKeys,
             std::move(options)),
      records_(std::make_unique<LocalFiscalRecordVerification>(frame_)),
      unsealedAuthority_(std::make_unique<LocalFiscalUnsealedAuthority>(frame_)),
      sourceAuthority_(std::make_unique<LocalFiscalBusinessSourceAuthority>(frame_)),
      inventory_(std::make_unique<LocalFiscalInventory>(frame_)),
      chain_(std::make_unique<LocalFiscalChain>(frame_, *records_, *unsealedAuthority_)),
      registration_(
          std::make_unique<LocalFiscalGrantRegistration>(frame_, *unsealedAuthority_, *inventory_)),
      businessTransaction_(std::make_unique<LocalFiscalBusinessTransaction>(
          frame_, *chain_, *unsealedAuthority_, *records_)),
      catalogOrders_(std::make_unique<LocalFiscalCatalogOrders>(frame_, *businessTransaction_)),
      printIntents_(std::make_unique<LocalFiscalPrintIntents>(frame_, *records_)),
      orderMutations_(std::make_unique<LocalFiscalOrderMutations>(frame_, *sourceAuthority_,
                                                                  *unsealedAuthority_)),
      businessClosure_(std::make_unique<LocalFiscalBusinessClosure>(frame_, *sourceAuthority_,
                                                                    *orderMutations_)),
      businessSeal_(std::make_unique<LocalFiscalBusinessSeal>(
          frame_, *unsealedAuthority_, *businessClosure_, *sourceAuthority_, *chain_,
          *orderMutations_, *records_)),
      cashReplacementSources_(std::make_unique<LocalFiscalCashReplacementSources>(
          frame_, *unsealedAuthority_, *sourceAuthority_, *chain_, *records_)),
      cloudReplacementSources_(std::make_unique<LocalFiscalCloudReplacementSources>(
          frame_, *unsealedAuthority_, *sourceAuthority_, *chain_, *records_)),
      cashRefundPairs_(std::make_unique<LocalFiscalCashRefundPairs>(
          frame_, *businessTransaction_, *unsealedAuthority_, *records_)),
      cashPrepayments_(std::make_unique<LocalFiscalCashPrepayments>(
          frame_, *businessTransaction_, *unsealedAuthority_, *orderMutations_)),
      cashFinalPrepayments_(std::make_unique<LocalFiscalCashFinalPrepayments>(
          frame_, *businessTransaction_, *unsealedAuthority_, *sourceAuthority_, *cashPrepayments_,
          *records_)),
      prepaymentRounding_(std::make_unique<LocalFiscalPrepaymentRounding>(
          frame_, *sourceAuthority_, *cashFinalPrepayments_, *records_)),
      offlineAdmission_(std::make_unique<LocalFiscalOfflineProtocolAdmission>(frame_, *chain_)) {}

// Defaulted here and not in the header because std::unique_ptr must see the complete type it
// deletes: the header only forward declares the facets, while this source includes the header of
// each one. A new facet therefore needs its include here as well, for the constructor's
// make_unique and for this destructor. Members are destroyed in reverse order of declaration:
// offlineAdmission_ goes first, prepaymentRounding_ goes before cashFinalPrepayments_, and frame_
// goes last. A facet is thus gone before the peers and the frame it was built over, so moving a
// member in the header changes both the construction and the teardown order.
SqlLocalFiscalRepository::~SqlLocalFiscalRepository() = default;

}  // namespace pos
