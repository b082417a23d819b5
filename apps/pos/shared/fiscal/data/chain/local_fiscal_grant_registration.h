// Registration: a verified grant installed as the installation of its scope, with its invoice
// series and the holds of its signed stock, once every seal of the scope is resolved.
// May call: LocalFiscalInventory, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalInventory;
class LocalFiscalUnsealedAuthority;

class LocalFiscalGrantRegistration : private LocalFiscalFacet {
 public:
  LocalFiscalGrantRegistration(LocalFiscalFrame& frame, LocalFiscalUnsealedAuthority& unsealed,
                               LocalFiscalInventory& inventory)
      : LocalFiscalFacet(frame), unsealed_(unsealed), inventory_(inventory) {}

  // ---- Registration ----

  // Installs a verified grant as the installation of its scope, the only way one is created or
  // renewed: a new installation with its series, the installed authorization again (which
  // writes nothing), or a later authorization. The grant and its archived catalogue are
  // verified first; then every check and write runs in one transaction, so a failure leaves
  // installation, series and inventory holds as they were.
  QCoro::Task<void> registerGrant(QString envelope, FiscalGrantExpectation expectation,
                                  PosTransaction* transaction = nullptr);

  // The grant the scope's installation is registered under, verified again from its anchor as
  // history: whichever employee it was granted to, a later denial aside. What it allows is read
  // by the act that uses it, which proves it again as its own.
  QCoro::Task<FiscalVerifiedGrant> installedGrant(LocalFiscalScope scope);

 private:
  QCoro::Task<void> registerIn(PosTransaction& transaction, FiscalVerifiedGrant grant,
                               std::optional<FiscalVerifiedCatalog> catalog, QString registration,
                               QString staffNo);
  // The trusted time of an authorization at a fresh clock reading, from its own elapsed time.
  QCoro::Task<void> requireAuthorizationTime(LocalFiscalAuthorization authorization);

  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalInventory& inventory_;
};

}  // namespace pos
