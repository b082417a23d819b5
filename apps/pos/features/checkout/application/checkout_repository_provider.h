// Hands out the checkout repository of the signed-in session. The session controller gives a
// new API client object on every published state; the repository (and the guard made with it)
// is rebuilt only when who is signed in, where, or the currency changes.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"

namespace pos {

class BillAdjustmentReceiptVerifier;
class BillAdjustmentUnresolvedLookup;
class CheckoutRefundMapping;
class CheckoutRepository;
class PosApiClient;

// What the repository is built for: the session's identity and its currency. This comparison
// is the one place that decides a rebuild.
struct CheckoutRepositoryIdentity {
  PosSessionIdentity session;
  QString currency;

  static CheckoutRepositoryIdentity of(const PosSessionState& session, const PosApiClient& client);
  bool operator==(const CheckoutRepositoryIdentity&) const = default;
};

class CheckoutRepositoryProvider {
 public:
  struct Sources {
    CommandScopeContextProvider::SessionReader session;
    // The session's API client; none while it is not authenticated.
    std::function<std::shared_ptr<const PosApiClient>()> client;
    std::shared_ptr<const CommandScopeContextProvider> commandScope;
    std::shared_ptr<BillAdjustmentUnresolvedLookup> adjustmentJournal;
    std::shared_ptr<const CheckoutRefundMapping> refunds;
    std::shared_ptr<const BillAdjustmentReceiptVerifier> adjustmentReceipts;
  };

  explicit CheckoutRepositoryProvider(Sources sources);

  // Nothing without an API client; otherwise the repository of the current identity.
  std::shared_ptr<CheckoutRepository> repository();

 private:
  std::shared_ptr<const Sources> sources_;
  std::optional<CheckoutRepositoryIdentity> builtFor_;
  std::shared_ptr<CheckoutRepository> repository_;
};

}  // namespace pos
