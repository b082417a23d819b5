/*
 * Keeps one checkout repository per session identity and currency, with a guard whose scope is
 * read live. A request reads the session and client afresh, then returns the kept repository,
 * builds another or drops it. The guard's reader repeats the identity check later, so a repository
 * still held by a caller gets no scope once the session differs.
 */
#include "apps/pos/features/checkout/application/checkout_repository_provider.h"

#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ProviderSources = CheckoutRepositoryProvider::Sources;

struct CurrentSession {
  std::shared_ptr<const PosSessionState> session;
  std::shared_ptr<const PosApiClient> client;
};

// An unset reader counts the same as one that returns null, and a session without a client counts
// as no session.
std::optional<CurrentSession> currentSession(const ProviderSources& sources) {
  CurrentSession now{sources.session ? sources.session() : nullptr,
                     sources.client ? sources.client() : nullptr};
  if (!now.session || !now.client) return std::nullopt;
  return now;
}

}  // namespace

CheckoutRepositoryIdentity CheckoutRepositoryIdentity::of(const PosSessionState& session,
                                                          const PosApiClient& client) {
  return {PosSessionIdentity::of(session, &client), session.currency};
}

CheckoutRepositoryProvider::CheckoutRepositoryProvider(Sources sources)
    : sources_(std::make_shared<const Sources>(std::move(sources))) {
  // The session and client readers may be unset, which makes repository() return null; these four
  // are handed on or dereferenced later without another check.
  if (!sources_->commandScope || !sources_->adjustmentJournal || !sources_->refunds ||
      !sources_->adjustmentReceipts)
    throw PosArgumentError(QStringLiteral("The checkout repository provider lacks a source"));
}

std::shared_ptr<CheckoutRepository> CheckoutRepositoryProvider::repository() {
  const auto now = currentSession(*sources_);
  if (!now) {
    builtFor_.reset();
    repository_.reset();
    return nullptr;
  }
  const CheckoutRepositoryIdentity identity =
      CheckoutRepositoryIdentity::of(*now->session, *now->client);
  if (repository_ && builtFor_ == identity) return repository_;

  // The guard answers a scope only while the session is still the one it was built for.
  auto sources = sources_;
  // Captures the shared sources and a copy of the identity, not the provider, so the reader still
  // works after the provider is gone.
  BillAdjustmentRecoveryGuard::ScopeReader scope = [sources, identity]() -> std::optional<QString> {
    const auto current = currentSession(*sources);
    if (!current || CheckoutRepositoryIdentity::of(*current->session, *current->client) != identity)
      return std::nullopt;
    const auto context = sources->commandScope->current();
    if (!context) return std::nullopt;
    return context->scope();
  };
  ApiCheckoutRepositoryParts parts;
  parts.client = now->client;
  parts.currency = now->session->currency;
  parts.guard =
      std::make_shared<const BillAdjustmentRecoveryGuard>(sources_->adjustmentJournal, scope);
  parts.refunds = sources_->refunds;
  parts.adjustmentReceipts = sources_->adjustmentReceipts;
  repository_ = std::make_shared<ApiCheckoutRepository>(std::move(parts));
  // Set after the build: if that throws, the previous repository and its identity still belong
  // together.
  builtFor_ = identity;
  return repository_;
}

}  // namespace pos
