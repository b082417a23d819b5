// The original business source authority: the grant a stored business operation was performed
// under, proven from its canonical body, the archived grant it names and what that grant allowed
// at the instant it claims.
// May call: the frame only.
#pragma once

#include <QCoroTask>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority : private LocalFiscalFacet {
 public:
  explicit LocalFiscalBusinessSourceAuthority(LocalFiscalFrame& frame) : LocalFiscalFacet(frame) {}

  // ---- Original business source authority ----
  // Read only, inside the caller's handle: the grant a stored business operation was performed
  // under, once its body is exactly the canonical form of its row and scope, its signed grant is
  // the archived one it names (or the installation's) and that grant allowed its type at the
  // instant it claims. The current employee is checked before and after.

  // An operation of any employee, while the employee signed in now stays current.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessSourceAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);
  // An operation of the employee signed in now, its grant proven as the current actor's.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessOperationAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);

  // ---- For the facets that prove stored operations ----

  // What else a creation may be proven under: with either set the capability table is left
  // aside and an "order.create" needs "order.create".
  struct OriginalBusinessSourceOptions {
    bool catalogOrderCreate = false;
    bool legacyOrderCreate = false;
  };
  // The shared proof; `actor` proves the grant as the current employee's.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessSource(
      LocalFiscalScope scope, POSBusinessOperation operation, bool actor,
      OriginalBusinessSourceOptions options, PosTransaction* transaction);
  // The grant of an archived request, proven with the trust keys archived beside it.
  QCoro::Task<FiscalVerifiedGrant> verifyClosureSource(LocalFiscalScope scope,
                                                       POSFiscalAuthorizationRequest request);
  // The grant of an archived request, proven as the current actor's with the present keys.
  QCoro::Task<FiscalVerifiedGrant> verifyClosureActor(LocalFiscalScope scope,
                                                      POSFiscalAuthorizationRequest request);
};

}  // namespace pos
