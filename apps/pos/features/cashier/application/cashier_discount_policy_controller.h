// Keeps the signed-in staff member's discount policy for the benefits dialog: rebuilt on every
// session change, refreshed on demand, one fetch at a time.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"

namespace pos {

class PosApiClient;
class PosSessionController;

class CashierDiscountPolicyRepository {
 public:
  virtual ~CashierDiscountPolicyRepository() = default;
  virtual QCoro::Task<CashierDiscountPolicy> fetch() = 0;
};

// Over the session's API client; an answer that is not a policy is a format error.
class ApiCashierDiscountPolicyRepository : public CashierDiscountPolicyRepository {
 public:
  explicit ApiCashierDiscountPolicyRepository(std::shared_ptr<const PosApiClient> client)
      : client_(std::move(client)) {}
  QCoro::Task<CashierDiscountPolicy> fetch() override;

 private:
  std::shared_ptr<const PosApiClient> client_;
};

struct CashierDiscountPolicyState {
  std::optional<CashierDiscountPolicy> policy;
  bool loading = false;
  bool unavailable = false;

  friend bool operator==(const CashierDiscountPolicyState&,
                         const CashierDiscountPolicyState&) = default;
};

class CashierDiscountPolicyController : public QObject {
  Q_OBJECT
 public:
  // `repositoryFor` yields the repository for the session's current client (none without
  // one); by default the API repository.
  using RepositoryFactory = std::function<std::shared_ptr<CashierDiscountPolicyRepository>(
      std::shared_ptr<const PosApiClient>)>;

  explicit CashierDiscountPolicyController(PosSessionController* session,
                                           RepositoryFactory repositoryFor = {},
                                           QObject* parent = nullptr);
  ~CashierDiscountPolicyController() override;

  const CashierDiscountPolicyState& state() const { return state_; }
  qint64 generation() const { return generation_; }

  // Nothing happens unless signed in, a repository exists and no refresh runs. Never throws.
  QCoro::Task<> refresh();

 signals:
  void changed();

 private:
  void sessionChanged();
  void build();
  void publish(CashierDiscountPolicyState state);
  static QCoro::Task<> run(QPointer<CashierDiscountPolicyController> self);

  QPointer<PosSessionController> session_;
  RepositoryFactory repositoryFor_;
  std::shared_ptr<CashierDiscountPolicyRepository> repository_;
  PosSessionIdentity identity_;
  CashierDiscountPolicyState state_;
  qint64 generation_ = 0;
};

}  // namespace pos
