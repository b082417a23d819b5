// The identities the native fiscal core holds for the terminal, as its identity stores report
// them over the core's channel: the installation identity (one per device, the root of every
// fiscal scope) and the members of an issuer chain (one per change of issuer of a pairing).
// Every reply is decoded strictly; any disagreement is FiscalIdentityRecoveryRequired.
#pragma once

#include <QString>
#include <exception>
#include <optional>

#include "embedding/channels/encodable_value.h"

namespace pos {

class AndroidIssuerTransitionContext;
class FiscalPairingContext;

// The native identity, the local binding and the recorded history disagree. Nothing is repaired:
// the terminal keeps every record and goes through a supervised recovery, so no caller retries
// it. It carries nothing; its text is never shown.
class FiscalIdentityRecoveryRequired : public std::exception {
 public:
  const char* what() const noexcept override { return "Fiscal identity recovery required"; }
};

inline constexpr char kNativeFiscalIssuerIdentityProtocol[] =
    "spain_android_local_issuer_identity_v1";

// The installation identity.
struct NativeFiscalIdentity {
  QString generation;  // a digit 0-7 and 25 upper-case Crockford base-32 characters
  QString phase;       // "prepared" or "confirmed"

  // The store's map {"version": 1, "generation", "phase"}, nothing more.
  static NativeFiscalIdentity decode(const EncodableValue& value);

  friend bool operator==(const NativeFiscalIdentity&, const NativeFiscalIdentity&) = default;
};

// The change of issuer an issuer identity is made for. Made only by its decoder, so every field
// has its form.
class NativeFiscalIssuerTarget {
 public:
  // A map of exactly the seven keys, each a text: two digests, five ULIDs.
  static NativeFiscalIssuerTarget decode(const EncodableValue& value);
  // The target of a change from the pairing, the installation's generation and the service's
  // transition context; the context's source must belong to the pairing's origin.
  static NativeFiscalIssuerTarget fromContext(const FiscalPairingContext& pairing,
                                              const QString& rootGeneration,
                                              const AndroidIssuerTransitionContext& transition);

  // The channel form: the seven keys in their order, all texts.
  EncodableValue toJson() const;
  bool matches(const NativeFiscalIssuerTarget& other) const;

  const QString& contextKey() const { return contextKey_; }
  const QString& rootGeneration() const { return rootGeneration_; }
  const QString& sourceGeneration() const { return sourceGeneration_; }
  const QString& sourceInstallationNo() const { return sourceInstallationNo_; }
  const QString& targetIssuerPeriodNo() const { return targetIssuerPeriodNo_; }
  const QString& confirmedTransitionNo() const { return confirmedTransitionNo_; }
  const QString& contextSha256() const { return contextSha256_; }

 private:
  NativeFiscalIssuerTarget() = default;

  QString contextKey_;
  QString rootGeneration_;
  QString sourceGeneration_;
  QString sourceInstallationNo_;
  QString targetIssuerPeriodNo_;
  QString confirmedTransitionNo_;
  QString contextSha256_;
};

// One member of an issuer chain.
class NativeFiscalIssuerIdentity {
 public:
  // The store's six-key map, for the pairing's context key and the installation's generation.
  static NativeFiscalIssuerIdentity decode(const EncodableValue& value,
                                           const QString& expectedContextKey,
                                           const QString& expectedRootGeneration);

  const NativeFiscalIssuerTarget& target() const { return target_; }
  const QString& generation() const { return generation_; }
  const QString& phase() const { return phase_; }
  bool isConfirmed() const { return phase_ == QLatin1String("confirmed"); }
  // Present exactly when confirmed: the new registration's installation number and digest.
  const std::optional<QString>& installationNo() const { return installationNo_; }
  const std::optional<QString>& registrationSha256() const { return registrationSha256_; }

 private:
  explicit NativeFiscalIssuerIdentity(NativeFiscalIssuerTarget target)
      : target_(std::move(target)) {}

  NativeFiscalIssuerTarget target_;
  QString generation_;
  QString phase_;
  std::optional<QString> installationNo_;
  std::optional<QString> registrationSha256_;
};

}  // namespace pos
