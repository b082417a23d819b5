// The replacement of a local cash sale's F2 by an F3: the command frozen, then issued with its
// relation, act and sync action, and the proof of an issued one.
// May call: OriginalCashSourceVerification.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashSourceVerification;

class OriginalInvoiceReplacement : private LocalBusinessFacet {
 public:
  OriginalInvoiceReplacement(LocalBusinessFrame& frame,
                             OriginalCashSourceVerification& cashSourceVerification)
      : LocalBusinessFacet(frame), cashSourceVerification_(cashSourceVerification) {}

  // Freezes the replacement of the cash payment's F2 as a prepared command once the F2 may be
  // replaced; no fiscal record is written. The same key and inputs again give the stored
  // command. One transaction.
  QCoro::Task<LocalInvoiceReplacementCommand> prepareInvoiceReplacement(
      LocalFiscalScope scope, QString originalCashOperationKey, QString commandKey,
      nlohmann::ordered_json recipient, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);
  // Issues the prepared command's F3 with its relation, its "fiscal.replace" operation, its sync
  // action and the command's move to "issued", in one transaction; the verified F3. An issued
  // command gives its verified F3 and writes nothing.
  QCoro::Task<POSFiscalRecord> issueInvoiceReplacement(LocalFiscalScope scope, QString commandKey,
                                                       PosTransaction* transaction = nullptr);
  // Where the cash payment's replacement stands: none, prepared or issued. Writes nothing.
  QCoro::Task<OriginalInvoiceReplacementIssuance> readInvoiceReplacementIssuance(
      LocalFiscalScope scope, QString cashOperationKey, PosTransaction* transaction = nullptr);
  // The command of the key, proven when issued; none for an unknown key.
  QCoro::Task<std::optional<LocalInvoiceReplacementCommand>> readInvoiceReplacementCommand(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The issued F3 once its proof holds and the core verifies its recorded source again.
  QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);
  // The whole journal of the scope intact and without a refund of the payment, each body within
  // 8 MiB. The connection keeps how far it has walked, so a later check walks only the rows
  // added since while nothing else can have changed the file.
  QCoro::Task<void> requireReplacementPrefix(LocalFiscalScope scope, POSBusinessPayment payment,
                                             PosTransaction* transaction = nullptr);
  // Walks up to `rows` more rows of that journal outside any transaction and keeps how far it
  // got, so that a process's first replacement walks only what is left; whether rows may be
  // left. Refuses nothing: a row that does not hold is left to the act.
  QCoro::Task<bool> walkReplacementPrefixPage(LocalFiscalScope scope, qint64 rows);
  // The replacement readers' guards: historyScope (scope for the other) and the authority check
  // asked once more (PosStateError "Current invoice replacement reader is unavailable").
  void replacementHistoryReader(const LocalFiscalScope& scope) const;
  void replacementReader(const LocalFiscalScope& scope) const;

 private:
  // What one replacement source check found.
  struct OriginalReplacementSource {
    POSBusinessPayment payment;
    POSFiscalRecord original;
    POSBusinessOperation cash;
    POSBusinessOperation create;
    std::shared_ptr<const FiscalOriginalCashInvoiceReplacementSource> verified;
  };
  QCoro::Task<OriginalReplacementSource> invoiceReplacementSource(
      PosTransaction& transaction, LocalFiscalScope scope, QString cashOperationKey,
      QString commandKey, QString replacementFiscalOperationKey, nlohmann::ordered_json recipient,
      LocalBusinessAuthority authority);
  QCoro::Task<LocalInvoiceReplacementCommand> prepareInvoiceReplacementBody(
      PosTransaction& transaction, LocalBusinessAuthority authority, LocalFiscalScope scope,
      QString cashOperationKey, QString commandKey, nlohmann::ordered_json recipient,
      QString replacementFiscalOperationKey);
  QCoro::Task<POSFiscalRecord> issueInvoiceReplacementBody(PosTransaction& transaction,
                                                           LocalBusinessAuthority authority,
                                                           LocalFiscalScope scope,
                                                           LocalInvoiceReplacementCommand command);
  QCoro::Task<QString> issueInvoiceReplacementWrite(PosTransaction& transaction,
                                                    LocalBusinessAuthority authority,
                                                    LocalFiscalScope scope,
                                                    LocalInvoiceReplacementCommand command,
                                                    QString planText);
  QCoro::Task<POSFiscalRecord> verifiedInvoiceReplacement(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          LocalInvoiceReplacementCommand command);

  OriginalCashSourceVerification& cashSourceVerification_;
};
}  // namespace pos
