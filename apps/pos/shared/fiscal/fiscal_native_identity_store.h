// The native fiscal identity stores: the installation identity, which scopes fiscal printing and
// roots every fiscal scope, and the issuer identities of each pairing. They hold only their
// channel (the native core's); without one, as on this build, every call fails with
// PosUnsupportedError before anything is sent.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/fiscal_core_channel.h"

namespace pos {

class BinaryMessenger;

class FiscalNativeIdentityStore {
 public:
  virtual ~FiscalNativeIdentityStore() = default;
  // The installation identity, or none. Throws PosUnsupportedError where the platform has no
  // native fiscal core.
  virtual QCoro::Task<std::optional<NativeFiscalIdentity>> read() = 0;
};

class FiscalNativeIssuerIdentityStore {
 public:
  virtual ~FiscalNativeIssuerIdentityStore() = default;
  // The current issuer identity of a pairing's context key, or none.
  virtual QCoro::Task<std::optional<NativeFiscalIssuerIdentity>> read(QString contextKey,
                                                                      QString rootGeneration) = 0;
  // The confirmed identity of one generation of the chain, or none.
  virtual QCoro::Task<std::optional<NativeFiscalIssuerIdentity>> readHistory(
      QString contextKey, QString generation, QString rootGeneration) = 0;
  virtual QCoro::Task<NativeFiscalIssuerIdentity> prepare(NativeFiscalIssuerTarget target) = 0;
  virtual QCoro::Task<NativeFiscalIssuerIdentity> confirm(NativeFiscalIssuerIdentity identity,
                                                          QString installationNo,
                                                          QString registrationSha256) = 0;
};

// Every reply is decoded strictly and nothing is kept: a reply of the wrong shape, protocol or
// version, or one that contradicts the request, is FiscalIdentityRecoveryRequired. A failure of
// the channel itself is PosChannelError.
class AndroidFiscalIdentityStore final : public FiscalNativeIdentityStore {
 public:
  // Without a messenger every call fails with "Android fiscal installation identity required".
  explicit AndroidFiscalIdentityStore(BinaryMessenger* messenger) : messenger_(messenger) {}

  QCoro::Task<std::optional<NativeFiscalIdentity>> read() override;
  // A new identity, "prepared"; only while there is none.
  QCoro::Task<NativeFiscalIdentity> prepare();
  // The generation's identity, "confirmed"; repeatable.
  QCoro::Task<NativeFiscalIdentity> confirm(QString generation);

  const char* channel() const { return kPosFiscalCoreChannel; }

 private:
  QCoro::Task<EncodableValue> invoke(std::string method, EncodableValue arguments) const;

  BinaryMessenger* messenger_;
};

// The arguments are checked before anything is sent (FiscalIdentityRecoveryRequired), so a
// malformed one fails so even where no store answers.
class AndroidFiscalIssuerIdentityStore final : public FiscalNativeIssuerIdentityStore {
 public:
  // Without a messenger every call fails with "Android fiscal issuer identity required".
  explicit AndroidFiscalIssuerIdentityStore(BinaryMessenger* messenger) : messenger_(messenger) {}

  // The root generation is not sent; the reply must belong to it.
  QCoro::Task<std::optional<NativeFiscalIssuerIdentity>> read(QString contextKey,
                                                              QString rootGeneration) override;
  QCoro::Task<std::optional<NativeFiscalIssuerIdentity>> readHistory(
      QString contextKey, QString generation, QString rootGeneration) override;
  // An identity for exactly this target, in either phase.
  QCoro::Task<NativeFiscalIssuerIdentity> prepare(NativeFiscalIssuerTarget target) override;
  // The identity confirmed with the new registration's installation number and digest; an
  // identity already confirmed is confirmed again only with its own values.
  QCoro::Task<NativeFiscalIssuerIdentity> confirm(NativeFiscalIssuerIdentity identity,
                                                  QString installationNo,
                                                  QString registrationSha256) override;

  const char* channel() const { return kPosFiscalCoreChannel; }

 private:
  QCoro::Task<EncodableValue> invoke(std::string method, EncodableValue arguments) const;

  BinaryMessenger* messenger_;
};

}  // namespace pos
