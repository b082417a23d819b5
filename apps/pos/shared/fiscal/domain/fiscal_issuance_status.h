// The service's answer to whether an installation may issue fiscal records now, read strictly for
// one scope and staff member, and whether that answer covers a verified offline grant.
#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class FiscalVerifiedGrant;

// The largest answer, written with the fiscal escaping in the order its keys came.
inline constexpr qint64 kFiscalIssuanceStatusMaxBytes = 8192;

class FiscalIssuanceStatus {
 public:
  // The scope's and the staff number's own PosStateError texts first. Then PosFormatError:
  // "Invalid current fiscal issuance check" (the key set, the size, another scope or staff, the
  // credential, declaration, system identity or capability list's form), "Invalid current fiscal
  // capabilities", "Current fiscal time must be UTC milliseconds", "Invalid current fiscal
  // calendar time", "Current fiscal authority expired" (the authority ends at or before the
  // check), "Invalid signed offline business authority".
  static FiscalIssuanceStatus fromResponse(const nlohmann::ordered_json& response,
                                           const LocalFiscalScope& scope, const QString& staffNo);

  // Whether the check covers the grant: the same installation and staff member, checked within
  // the grant's validity by an authority lasting at least as long, the same credential,
  // declaration and system identity, and at least the grant's capabilities. Never throws.
  bool permits(const FiscalVerifiedGrant& grant) const;

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& staffNo() const { return staffNo_; }
  const FiscalInstant& checkedAt() const { return checkedAt_; }
  const FiscalInstant& authorityValidUntil() const { return authorityValidUntil_; }
  // "merchant_certificate" or "platform_delegate".
  const QString& credentialPath() const { return credentialPath_; }
  qint64 credentialRevision() const { return credentialRevision_; }
  const QString& declarationVersion() const { return declarationVersion_; }
  // The canonical text of the system identity, and a fresh copy of it.
  const std::string& systemIdentityJson() const { return systemIdentity_; }
  nlohmann::ordered_json systemIdentity() const;
  // "issue", and "cancel" where the service allows it.
  const QSet<QString>& capabilities() const { return capabilities_; }
  // Empty when the answer names none.
  const QSet<QString>& businessCapabilities() const { return businessCapabilities_; }

 private:
  FiscalIssuanceStatus(LocalFiscalScope scope, QString staffNo);

  // An instant of the answer: PosFormatError "Current fiscal time must be UTC milliseconds" for
  // another form, "Invalid current fiscal calendar time" for a date or time that rolls over.
  static FiscalInstant utc(const nlohmann::ordered_json& value);

  LocalFiscalScope scope_;
  QString staffNo_;
  FiscalInstant checkedAt_ = FiscalInstant::utc(0);
  FiscalInstant authorityValidUntil_ = FiscalInstant::utc(0);
  QString credentialPath_;
  qint64 credentialRevision_ = 0;
  QString declarationVersion_;
  std::string systemIdentity_;  // canonical
  QSet<QString> capabilities_;
  QSet<QString> businessCapabilities_;
};

}  // namespace pos
