// The replacement of a cloud-accepted simplified invoice the service claims: the command verified
// by the core and stored, then its F3 issued with its "fiscal.replace" act.
// May call: the frame only.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class CloudInvoiceReplacement : private LocalBusinessFacet {
 public:
  explicit CloudInvoiceReplacement(LocalBusinessFrame& frame) : LocalBusinessFacet(frame) {}

  // The service's qualified claim on one of its simplified invoices, as the workflow hands it in.
  struct CloudInvoiceReplacementClaim {
    QString claimNo;
    QString commandKey;
    QString envelope;
    nlohmann::ordered_json expected;
    QString originalDocumentNo;
    nlohmann::ordered_json portableRequest;
    QString replacementFiscalOperationKey;
    QString serverCommandKey;
    QString serverRequestFingerprint;
  };
  // The stored command of the key, "prepared" or already "issued". A new key is verified by the
  // core inside a business transaction and stored; a known one is compared with what is stored
  // (under its own staff number) and opens no business transaction.
  QCoro::Task<LocalCloudInvoiceReplacementCommand> prepareCloudInvoiceReplacement(
      LocalFiscalScope scope, CloudInvoiceReplacementClaim claim,
      PosTransaction* transaction = nullptr);
  // The F3 of a prepared command with its "fiscal.replace" act, sync action and the command's
  // move to "issued", in one transaction; an issued command is only verified. The F3 record.
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacement(LocalFiscalScope scope,
                                                            QString commandKey,
                                                            PosTransaction* transaction = nullptr);
  // The command, an issued one fully verified; none when the key is unknown.
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
  readCloudInvoiceReplacementCommand(LocalFiscalScope scope, QString commandKey,
                                     PosTransaction* transaction = nullptr);
  // The verified F3 of the issued command that owns the F3 key; PosStateError "A committed cloud
  // replacement is required" for any other key.
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);

  // ---- What its synchronisation reads ----

  // The scope and employee admitted for history, then the fiscal repository's authority check.
  void cloudReplacementHistoryReader(const LocalFiscalScope& scope) const;
  // The F3 of an issued command once its act, its recorded source and its plan agree.
  QCoro::Task<POSFiscalRecord> verifiedCloudInvoiceReplacement(
      LocalFiscalScope scope, LocalCloudInvoiceReplacementCommand command,
      PosTransaction* transaction);

 private:
  // cloudReplacementHistoryReader for current work: the consumer implementation must support
  // the scope first.
  void cloudReplacementReader(const LocalFiscalScope& scope) const;
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyPendingCloudReplacement(
      LocalFiscalScope scope, LocalCloudInvoiceReplacementCommand command,
      LocalBusinessAuthority& authority, PosTransaction& transaction);
  QCoro::Task<LocalCloudInvoiceReplacementCommand> prepareCloudInvoiceReplacementIn(
      PosTransaction& transaction, LocalFiscalScope scope, CloudInvoiceReplacementClaim claim);
  QCoro::Task<LocalCloudInvoiceReplacementCommand> storeCloudInvoiceReplacement(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      LocalCloudInvoiceReplacementCommand candidate);
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacementIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              QString commandKey);
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacementBody(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      LocalCloudInvoiceReplacementCommand command);
  QCoro::Task<QString> writeCloudInvoiceReplacement(PosTransaction& transaction,
                                                    LocalBusinessAuthority& authority,
                                                    LocalFiscalScope scope,
                                                    LocalCloudInvoiceReplacementCommand command,
                                                    QString sourceText);
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
  readCloudInvoiceReplacementCommandIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       QString commandKey);
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString replacementFiscalOperationKey);
};
}  // namespace pos
