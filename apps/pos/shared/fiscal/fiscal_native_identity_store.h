// The native fiscal installation identity, which scopes fiscal printing to one installation
// generation. Platforms without a native fiscal core raise PosUnsupportedError from `read`.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace pos {

struct NativeFiscalIdentity {
  QString generation;  // a digit 0-7 and 25 upper-case Crockford base-32 characters
  QString phase;       // "prepared" or "confirmed"
  friend bool operator==(const NativeFiscalIdentity&, const NativeFiscalIdentity&) = default;
};

class FiscalNativeIdentityStore {
 public:
  virtual ~FiscalNativeIdentityStore() = default;
  // The installation identity, or none. Throws PosUnsupportedError where the platform has no
  // native fiscal core.
  virtual QCoro::Task<std::optional<NativeFiscalIdentity>> read() = 0;
};

// This build has no native fiscal core (its channel answers "not implemented"): every read
// raises PosUnsupportedError.
class UnsupportedFiscalNativeIdentityStore : public FiscalNativeIdentityStore {
 public:
  QCoro::Task<std::optional<NativeFiscalIdentity>> read() override;
};

// The identity store that scopes the terminal's printer settings; made on first use.
std::shared_ptr<FiscalNativeIdentityStore> posFiscalPrinterIdentityProvider();

}  // namespace pos
