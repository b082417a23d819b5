// The service's documents of a change of issuer: the confirmed change, anchored to the source
// installation's registration, and the new installation's registration bound to it; and the
// document the terminal hands the owner to register the new installation.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"

namespace pos {

class NativeFiscalIssuerTarget;

inline constexpr char kFiscalIssuerTransitionProtocol[] = "spain_android_issuer_transition_v1";
inline constexpr char kFiscalIssuerRegistrationTargetProtocol[] =
    "spain_android_issuer_registration_target_v1";
inline constexpr char kFiscalIssuerRegistrationHandoffProtocol[] =
    "spain_android_issuer_registration_handoff_v1";

// The confirmed change of issuer, kept as the canonical text of the accepted document.
class AndroidIssuerTransitionContext {
 public:
  // The eight-key document, for the installation the terminal holds as registered. PosFormatError
  // "Invalid fiscal issuer transition context" for its shape, "Inconsistent fiscal issuer
  // transition context" for its time or digest, "Different original fiscal installation" when
  // its source is not that installation or is retired; the registered scope's failures and the
  // canonical writer's pass through.
  static AndroidIssuerTransitionContext fromResponse(const nlohmann::ordered_json& document,
                                                     const LocalFiscalScope& sourceScope);

  // The accepted document, decoded again from the kept text.
  nlohmann::ordered_json toJson() const;
  const QString& canonicalJson() const { return canonicalJson_; }

  const RegisteredFiscalScope& sourceRegistration() const { return sourceRegistration_; }
  const QString& targetIssuerPeriodNo() const { return targetIssuerPeriodNo_; }
  const QString& targetIssuerTaxIdentifier() const { return targetIssuerTaxIdentifier_; }
  const QString& confirmedTransitionNo() const { return confirmedTransitionNo_; }
  const QString& contextSha256() const { return contextSha256_; }

 private:
  explicit AndroidIssuerTransitionContext(RegisteredFiscalScope sourceRegistration)
      : sourceRegistration_(std::move(sourceRegistration)) {}

  RegisteredFiscalScope sourceRegistration_;
  QString targetIssuerPeriodNo_;
  QString targetIssuerTaxIdentifier_;
  QString confirmedTransitionNo_;
  QString contextSha256_;
  QString canonicalJson_;
};

// The new installation's registration, bound to the change it answers.
class BoundAndroidIssuerRegistration {
 public:
  // The four-key document for the new native issuer generation of the prepared change.
  // FiscalIdentityRecoveryRequired when it does not answer that change; the registered scope's
  // failures pass through.
  static BoundAndroidIssuerRegistration fromResponse(
      const nlohmann::ordered_json& document, const QString& generation,
      const AndroidIssuerTransitionContext& transition);

  const RegisteredFiscalScope& registeredScope() const { return registeredScope_; }
  // The accepted document, decoded again from the kept text.
  nlohmann::ordered_json toJson() const;
  const QString& canonicalJson() const { return canonicalJson_; }
  // The registration digest the native issuer identity is confirmed with.
  QString fingerprint() const;

 private:
  BoundAndroidIssuerRegistration(RegisteredFiscalScope registeredScope, QString canonicalJson)
      : registeredScope_(std::move(registeredScope)), canonicalJson_(std::move(canonicalJson)) {}

  RegisteredFiscalScope registeredScope_;
  QString canonicalJson_;
};

// The owner registration handoff document of a prepared change: compact JSON with its keys in
// their fixed order, not canonical. It leaves the terminal only through the clipboard.
QString fiscalOwnerRegistrationHandoff(const QString& environment, const QString& generation,
                                       const NativeFiscalIssuerTarget& target);

}  // namespace pos
