/*
 * Fetches the discount policy and republishes it whenever the session's identity changes or a
 * refresh is asked for. `build` notes the identity, picks a repository for the session's client,
 * empties the state and leaves the first `run` to the next event-loop turn; `refresh` enters the
 * same `run`. The raised `generation_` and the noted identity decide after the wait whether an
 * answer still counts, so one begun under an earlier build is dropped without a publish.
 */
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"

#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QCoro::Task<CashierDiscountPolicy> ApiCashierDiscountPolicyRepository::fetch() {
  // Held in the coroutine's frame, so the client outlives the wait even if this repository does
  // not.
  const std::shared_ptr<const PosApiClient> client = client_;
  const nlohmann::ordered_json answer = co_await client->getDiscountPolicy();
  std::optional<CashierDiscountPolicy> policy = CashierDiscountPolicy::tryParse(answer);
  if (!policy) throw PosFormatError(QStringLiteral("Invalid discount policy"));
  co_return std::move(*policy);
}

CashierDiscountPolicyController::CashierDiscountPolicyController(PosSessionController* session,
                                                                 RepositoryFactory repositoryFor,
                                                                 QObject* parent)
    : QObject(parent), session_(session), repositoryFor_(std::move(repositoryFor)) {
  if (!session_) throw PosArgumentError(QStringLiteral("The discount policy needs a session"));
  if (!repositoryFor_) {
    repositoryFor_ = [](std::shared_ptr<const PosApiClient> client) {
      return std::make_shared<ApiCashierDiscountPolicyRepository>(std::move(client));
    };
  }
  connect(session_, &PosSessionController::changed, this,
          &CashierDiscountPolicyController::sessionChanged);
  build();
}

CashierDiscountPolicyController::~CashierDiscountPolicyController() = default;

void CashierDiscountPolicyController::publish(CashierDiscountPolicyState state) {
  state_ = std::move(state);
  emit changed();
}

void CashierDiscountPolicyController::sessionChanged() {
  // A change that leaves the identity as it was keeps the policy and any running fetch.
  if (session_ && PosSessionIdentity::current(*session_) != identity_) build();
}

void CashierDiscountPolicyController::build() {
  identity_ = PosSessionIdentity::current(*session_);
  const std::shared_ptr<const PosApiClient> client = session_->apiClient();
  repository_ = client ? repositoryFor_(client) : nullptr;
  // Raised before the publish, so a fetch of the former build fails its check; the empty state
  // also ends `loading`, which would otherwise make the new `run` return at once.
  const qint64 generation = ++generation_;
  publish({});
  if (identity_.phase != PosSessionPhase::authenticated) return;
  // On the next turn, unless another rebuild came first.
  QPointer<CashierDiscountPolicyController> self(this);
  // If the count is 1 here, a `refresh` before the next turn raises it to 2 and this start is
  // skipped.
  QTimer::singleShot(0, this, [self, generation] {
    if (self && self->generation_ == generation) run(self);
  });
}

QCoro::Task<> CashierDiscountPolicyController::refresh() {
  return run(QPointer<CashierDiscountPolicyController>(this));
}

QCoro::Task<> CashierDiscountPolicyController::run(QPointer<CashierDiscountPolicyController> self) {
  if (!self || !self->session_ || !self->repository_ || self->state_.loading) co_return;
  const PosSessionIdentity identity = PosSessionIdentity::current(*self->session_);
  // When the session has moved on but `build` has not run yet, the repository still belongs to the
  // former identity, so nothing is fetched.
  if (identity.phase != PosSessionPhase::authenticated || identity != self->identity_) co_return;
  const qint64 restaurantId = self->session_->state().restaurantId;
  const QString currency = self->session_->state().currency;
  const std::shared_ptr<CashierDiscountPolicyRepository> repository = self->repository_;
  const qint64 generation = ++self->generation_;
  self->publish({self->state_.policy, true, false});
  const auto current = [&] {
    return self && self->session_ && self->generation_ == generation &&
           PosSessionIdentity::current(*self->session_) == identity;
  };
  bool notFound = false;
  try {
    CashierDiscountPolicy policy = co_await repository->fetch();
    if (!current()) co_return;
    // The answer must match the restaurant and currency noted before the call; otherwise the throw
    // lands in the catch-all below and no policy is kept.
    if (policy.restaurantId != restaurantId || policy.currency != currency)
      throw PosFormatError(QStringLiteral("Discount policy scope changed"));
    self->publish({std::move(policy), false, false});
    co_return;
  } catch (const PosApiException& error) {
    if (!current()) co_return;
    if (error.statusCode() == 401) {
      self->publish({});
      self->session_->handleUnauthorized(error.sessionScope());
      co_return;
    }
    notFound = error.statusCode() == 404;
  } catch (...) {
    // Network, format and scope failures alike leave no policy and say so.
    if (!current()) co_return;
  }
  // A 404 ends with no policy and `unavailable` false; the other failures that get here set it
  // true.
  self->publish({std::nullopt, false, !notFound});
}

}  // namespace pos

#include "moc_cashier_discount_policy_controller.cpp"
