#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QCoro::Task<std::optional<NativeFiscalIdentity>> UnsupportedFiscalNativeIdentityStore::read() {
  throw PosUnsupportedError(
      QStringLiteral("The native fiscal identity is not available on this platform"));
  co_return std::nullopt;
}

std::shared_ptr<FiscalNativeIdentityStore> posFiscalPrinterIdentityProvider() {
  static const std::shared_ptr<FiscalNativeIdentityStore> store =
      std::make_shared<UnsupportedFiscalNativeIdentityStore>();
  return store;
}

}  // namespace pos
