// Unsealed business authority: the guards that keep business writes out of a sealed or frozen
// authority (the scope not frozen for handover, its business head proven against the journal,
// no seal over the authorization, every seal of the scope resolved by both receipts).
// May call: the frame only.
#pragma once

#include <QCoroTask>
#include <QString>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalUnsealedAuthority : private LocalFiscalFacet {
 public:
  explicit LocalFiscalUnsealedAuthority(LocalFiscalFrame& frame) : LocalFiscalFacet(frame) {}

  // ---- Unsealed business authority ----
  // Opens no transaction and writes nothing; makes no core call.

  // Passes when the scope is not frozen for handover, its business head is proven, no seal
  // covers `authorizationNo` and every seal of the scope is resolved by both receipts.
  QCoro::Task<void> requireUnsealedBusinessAuthority(LocalFiscalScope scope,
                                                     QString authorizationNo,
                                                     PosTransaction* transaction);

  // ---- For the facets that read the business head and the seals ----

  // The installation row, once its business head agrees with the business journal.
  QCoro::Task<POSFiscalInstallation> knownBusinessHead(LocalFiscalScope scope,
                                                       PosTransaction* transaction);
  // Every seal of the scope holds its seal receipt and its inventory return receipt.
  QCoro::Task<void> requireResolvedBusinessSeals(LocalFiscalScope scope,
                                                 PosTransaction* transaction);
};

// Counts the scope's journal rows once, as every business write's closing check does: for an
// early walk, outside a write transaction.
void warmUnsealedBusinessJournal(PosSqlConnection& c, const QString& scopeKey);

}  // namespace pos
