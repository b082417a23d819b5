// The recovery grant of a cash delivery, as the core verified it.
#pragma once

#include <QString>
#include <QtGlobal>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// A signed recovery grant as the core verified it; built by the core, checked here only against
// the request it must answer.
class CashDeliveryRecoveryGrant {
 public:
  CashDeliveryRecoveryGrant(LocalFiscalScope scope, QString authorizationNo, QString staffNo,
                            QString nonce, QString fingerprint, qint64 bootCount,
                            qint64 elapsedMillis, FiscalInstant confirmedAtUtc,
                            FiscalInstant validUntilUtc);

  // PosStateError "Current exact cash recovery request changed" unless the scope (by its
  // fingerprint), staff number, nonce, boot count and elapsed milliseconds are the expected.
  void requireExpected(const FiscalGrantExpectation& expectation) const;

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& authorizationNo() const { return authorizationNo_; }
  const QString& staffNo() const { return staffNo_; }
  const QString& nonce() const { return nonce_; }
  const QString& fingerprint() const { return fingerprint_; }
  qint64 bootCount() const { return bootCount_; }
  qint64 elapsedMillis() const { return elapsedMillis_; }
  const FiscalInstant& confirmedAtUtc() const { return confirmedAtUtc_; }
  const FiscalInstant& validUntilUtc() const { return validUntilUtc_; }

 private:
  LocalFiscalScope scope_;
  QString authorizationNo_;
  QString staffNo_;
  QString nonce_;
  QString fingerprint_;
  qint64 bootCount_;
  qint64 elapsedMillis_;
  FiscalInstant confirmedAtUtc_;
  FiscalInstant validUntilUtc_;
};

}  // namespace pos
