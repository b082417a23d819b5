// The grant expectation the terminal hands to the core, the grant the core verified, its
// authorization, and the business capabilities a grant may carry.
#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class FiscalVerifiedGrant;

// The largest grant envelope, and the budget of the whole grant verification request.
inline constexpr qint64 kFiscalGrantRequestBudget = 16384;
inline constexpr int kFiscalMaxTrustedKeys = 8;

// What the terminal expects a grant to confirm. Built by its users without checks.
class FiscalGrantExpectation {
 public:
  FiscalGrantExpectation(LocalFiscalScope scope, QString staffNo, QString requestNonce,
                         qint64 bootCount, qint64 elapsedMillis);
  // The expectation a verified grant answers: its scope, staff number and nonce, and the boot
  // count and elapsed milliseconds recorded in its authorization.
  static FiscalGrantExpectation fromGrant(const FiscalVerifiedGrant& grant);

  // scope (its eight keys), staff_no, request_nonce, boot_count, elapsed_millis.
  nlohmann::ordered_json toJson() const;

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& staffNo() const { return staffNo_; }
  const QString& requestNonce() const { return requestNonce_; }
  qint64 bootCount() const { return bootCount_; }
  qint64 elapsedMillis() const { return elapsedMillis_; }

 private:
  LocalFiscalScope scope_;
  QString staffNo_;
  QString requestNonce_;
  qint64 bootCount_;
  qint64 elapsedMillis_;
};

// The offline authorization inside a verified grant.
class LocalFiscalAuthorization {
 public:
  LocalFiscalAuthorization(QString authorizationNo, QString fingerprint, FiscalInstant confirmedAt,
                           FiscalInstant validUntil, qint64 bootCount, qint64 elapsedMillis,
                           qint64 serverSequence);

  const QString& authorizationNo() const { return authorizationNo_; }
  // Written into the records made under the authorization.
  const QString& fingerprint() const { return fingerprint_; }
  const FiscalInstant& confirmedAt() const { return confirmedAt_; }
  const FiscalInstant& validUntil() const { return validUntil_; }
  // The fiscal clock when the authorization was asked for.
  qint64 bootCount() const { return bootCount_; }
  qint64 elapsedMillis() const { return elapsedMillis_; }
  // The installation's last record the service held when it granted; 0 when none.
  qint64 serverSequence() const { return serverSequence_; }

 private:
  QString authorizationNo_;
  QString fingerprint_;
  FiscalInstant confirmedAt_;
  FiscalInstant validUntil_;
  qint64 bootCount_;
  qint64 elapsedMillis_;
  qint64 serverSequence_;
};

// The signed limits of cashier discounts and gifts, kept as the policy's canonical text.
class FiscalCashierPricingPolicy {
 public:
  // The policy object; anything else is a PosTypeError.
  explicit FiscalCashierPricingPolicy(const nlohmann::ordered_json& policy);
  // A fresh copy of the policy object.
  nlohmann::ordered_json toJson() const;

 private:
  std::string json_;
};

// A signed offline grant as the core verified it. The terminal has no decoder for it: the core
// builds it, and nothing here checks what the core vouched for.
class FiscalVerifiedGrant {
 public:
  FiscalVerifiedGrant(LocalFiscalRegistration registration, LocalFiscalAuthorization authorization,
                      QString staffNo, QString nonce, QSet<QString> capabilities,
                      QSet<QString> businessCapabilities, QString serverRecordHash,
                      QString credentialPath, qint64 credentialRevision,
                      QString declarationVersion);

  // The optional parts; each returns a copy. The tip policy and the catalogue commitment must be
  // objects, else PosTypeError.
  FiscalVerifiedGrant withCashTipPolicy(const nlohmann::ordered_json& policy) const;
  FiscalVerifiedGrant withCashierPricingPolicy(FiscalCashierPricingPolicy policy) const;
  FiscalVerifiedGrant withOfflineProtocols(FiscalOfflineProtocolSupport protocols) const;
  FiscalVerifiedGrant withCatalogCommitment(const nlohmann::ordered_json& commitment) const;

  const LocalFiscalRegistration& registration() const { return registration_; }
  const LocalFiscalAuthorization& authorization() const { return authorization_; }
  const QString& staffNo() const { return staffNo_; }
  const QString& nonce() const { return nonce_; }
  // Record capabilities: "issue", and "cancel" where granted.
  const QSet<QString>& capabilities() const { return capabilities_; }
  const QSet<QString>& businessCapabilities() const { return businessCapabilities_; }
  // Tips in cash are refused without a policy.
  std::optional<nlohmann::ordered_json> cashTipPolicy() const;
  const std::optional<FiscalCashierPricingPolicy>& cashierPricingPolicy() const {
    return cashierPricingPolicy_;
  }
  const std::optional<FiscalOfflineProtocolSupport>& offlineProtocols() const {
    return offlineProtocols_;
  }
  // The service's hash of the installation's record at the authorization's server sequence.
  const QString& serverRecordHash() const { return serverRecordHash_; }
  // "merchant_certificate" or "platform_delegate".
  const QString& credentialPath() const { return credentialPath_; }
  qint64 credentialRevision() const { return credentialRevision_; }
  const QString& declarationVersion() const { return declarationVersion_; }
  // The commitment to the granted catalogue: version, byte_length and sha256 at least.
  std::optional<nlohmann::ordered_json> catalogCommitment() const;

 private:
  LocalFiscalRegistration registration_;
  LocalFiscalAuthorization authorization_;
  QString staffNo_;
  QString nonce_;
  QSet<QString> capabilities_;
  QSet<QString> businessCapabilities_;
  std::optional<std::string> cashTipPolicy_;  // canonical
  std::optional<FiscalCashierPricingPolicy> cashierPricingPolicy_;
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols_;
  QString serverRecordHash_;
  QString credentialPath_;
  qint64 credentialRevision_;
  QString declarationVersion_;
  std::optional<std::string> catalogCommitment_;  // canonical
};

// The business capabilities the terminal knows.
inline constexpr std::array<const char*, 13> kFiscalBusinessCapabilities{
    "order.create",        "order.fulfill",       "payment.create",  "payment.refund",
    "cashier.shift.open",  "cashier.shift.close", "order.add_items", "order.void_item",
    "order.cancel_unpaid", "order.discount",      "order.gift",      "fiscal.replace",
    "fiscal.cancel"};

// Null gives the empty set; a list of at most 13 known capabilities, none twice, gives them.
// Anything else: PosFormatError "Invalid signed offline business authority".
QSet<QString> decodeFiscalBusinessCapabilities(const nlohmann::ordered_json& value);

// The grant verification request: the envelope within 16384 UTF-8 bytes and 1 to 8 trusted keys
// (else PosStateError "Fiscal grant or independent trust configuration unavailable"), then the
// canonical {envelope, trusted_keys, expected} within 16384 bytes.
QString encodeFiscalGrantVerification(const QString& envelope,
                                      const nlohmann::ordered_json& trustedKeys,
                                      const FiscalGrantExpectation& expectation);

}  // namespace pos
