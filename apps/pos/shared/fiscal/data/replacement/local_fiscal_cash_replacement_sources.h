// Cash invoice replacement sources and the legacy order source: the core's proof that an F2
// record, its cash payment and the stored grant that allows the replacement are the ones the
// chain holds.
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalChain, LocalFiscalRecordVerification,
// LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalChain;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalCashReplacementSources : private LocalFiscalFacet {
 public:
  LocalFiscalCashReplacementSources(LocalFiscalFrame& frame, LocalFiscalUnsealedAuthority& unsealed,
                                    LocalFiscalBusinessSourceAuthority& sourceAuthority,
                                    LocalFiscalChain& chain, LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        unsealed_(unsealed),
        sourceAuthority_(sourceAuthority),
        chain_(chain),
        records_(records) {}

  // ---- Cash invoice replacement sources and the legacy order source ----
  // Read only, inside the caller's handle; the current employee is checked before and after.

  // The core's proof that the F2 record, its cash payment and the stored grant that allows the
  // replacement are the ones the chain holds, for the body of the business transaction that
  // issues the replacement (`authority` is that transaction's).
  QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyOriginalCashInvoiceReplacementSource(
      LocalFiscalScope scope, LocalBusinessAuthority authority, nlohmann::ordered_json cash,
      QString fiscalOperationKey, QString operationKey, POSFiscalRecord record,
      nlohmann::ordered_json recipient, PosTransaction* transaction);
  // The same proof of a recorded replacement, under the grant its "fiscal.replace" operation was
  // recorded under.
  QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyRecordedCashInvoiceReplacementSource(LocalFiscalScope scope, nlohmann::ordered_json cash,
                                             QString fiscalOperationKey, POSFiscalRecord record,
                                             nlohmann::ordered_json recipient,
                                             POSBusinessOperation operation,
                                             PosTransaction* transaction = nullptr);
  // The grant an "order.create" of the older form (no source order snapshot) was recorded under;
  // the operation is the current employee's.
  QCoro::Task<FiscalVerifiedGrant> verifyLegacyOriginalOrderCreateSourceAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);

 private:
  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalChain& chain_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
