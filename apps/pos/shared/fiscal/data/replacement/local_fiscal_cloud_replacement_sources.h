// Cloud invoice replacement sources: the core's verification of the service's signed claim on a
// cloud-issued F2 together with the terminal's own current authority, once the claim, the saved
// command, the issuer and the authority agree with the chain.
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalChain, LocalFiscalRecordVerification,
// LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalChain;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalCloudReplacementSources : private LocalFiscalFacet {
 public:
  LocalFiscalCloudReplacementSources(LocalFiscalFrame& frame,
                                     LocalFiscalUnsealedAuthority& unsealed,
                                     LocalFiscalBusinessSourceAuthority& sourceAuthority,
                                     LocalFiscalChain& chain,
                                     LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        unsealed_(unsealed),
        sourceAuthority_(sourceAuthority),
        chain_(chain),
        records_(records) {}

  // ---- Cloud invoice replacement sources ----
  // Read only. The core verifies the service's signed claim on a cloud-issued F2 together with
  // the terminal's own current authority, once the claim, the saved command, the issuer and the
  // authority agree with the chain.

  // For the body of the business transaction that issues the replacement: `transaction` is that
  // body's handle and must be open inside its write transaction, checked before anything is
  // read, after the stored grant is verified, after the core answered and before returning;
  // `authority` is that transaction's, and its elapsed time moves on to the last clock reading
  // (it must outlive the task).
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyCloudInvoiceReplacementSource(
      LocalFiscalScope scope, LocalBusinessAuthority& authority, QString claimNo, QString envelope,
      nlohmann::ordered_json expected, QString originalDocumentNo,
      nlohmann::ordered_json replacement, QString requestFingerprint, QString commandKey,
      QString staffNo, PosTransaction* transaction);
  // The same proof of an issued replacement, under the grant its "fiscal.replace" operation was
  // recorded under and at the instant its F3 record was issued.
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyRecordedCloudInvoiceReplacementSource(
      LocalFiscalScope scope, QString envelope, nlohmann::ordered_json expected,
      nlohmann::ordered_json replacement, POSBusinessOperation operation, POSFiscalRecord record,
      PosTransaction* transaction = nullptr);

 private:
  friend class SqlLocalFiscalRepositoryAccess;  // tests only

  // PosStateError "Cloud original issuer differs from current registration" unless the
  // replacement's original document and invoice name the grant's registered issuer.
  static void requireCloudReplacementIssuer(const nlohmann::ordered_json& replacement,
                                            const FiscalVerifiedGrant& grant);
  // The same signed authority for a cloud replacement: all but the capabilities and the server
  // sequence equal.
  static bool sameCloudReplacementAuthority(const FiscalVerifiedGrant& one,
                                            const FiscalVerifiedGrant& other);
  // PosStateError "Cloud replacement requires its current business transaction" unless the
  // handle is open, its connection inside a transaction and the authority check holds; then the
  // employee.
  QCoro::Task<void> requireCloudReplacementTransaction(QString staffNo,
                                                       PosTransaction* transaction);

  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalChain& chain_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
