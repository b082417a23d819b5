// The four parts of the cashier controller that the benefits area supplies: the durable
// benefit commands of a loaded order, its discounts, gifts, member and promotion code, the
// benefit previews of the ticket, and the gifts and discounts applied after an order is
// created. Until that area lands the controller runs without them.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefit_submission.h"
#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"

namespace pos {

class CashierController;
class PosApiClient;

class CashierLoadedBenefitRecoveryState {
 public:
  virtual ~CashierLoadedBenefitRecoveryState() = default;
};

class CashierLoadedOrderBenefitsState {
 public:
  virtual ~CashierLoadedOrderBenefitsState() = default;
  // The benefits of an order as the service sent it, read from its adjustments and price
  // lines. Throws PosFormatError for a value of the wrong kind where a list or number is read.
  virtual LoadedOrderBenefitFacts loadedOrderBenefitFactsFromOrder(
      const nlohmann::ordered_json& order) const = 0;
};

class CashierBenefitsState {
 public:
  virtual ~CashierBenefitsState() = default;
  // After every change of the ticket's lines, order type or table: the previews are stale
  // and fetched again after a pause.
  virtual void invalidateCashierBenefits() = 0;
  // Before every rebuild: pending preview work is cancelled and answers in flight dropped.
  virtual void disposeCashierBenefitsState() = 0;
};

// Asks a manager; yields the approval token, or nothing when no manager approved.
using CashierBenefitApprovalCallback =
    std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest)>;
// The order submission's name for the same callback.
using CashierBenefitApproval = CashierBenefitApprovalCallback;

// The inputs of both routines: the order the create or append answered (its `items` are
// read) and the submission's own key, from which every benefit key derives.
struct CashierBenefitSubmission {
  std::shared_ptr<const PosApiClient> client;
  qint64 orderId = 0;
  std::shared_ptr<const nlohmann::ordered_json> order;
  QString baseKey;
  CashierBenefitApprovalCallback approval;  // may be empty
};

class CashierBenefitSubmissionState {
 public:
  virtual ~CashierBenefitSubmissionState() = default;
  // After the order exists: the draft's gift lines, then its line and order discounts, one
  // call at a time. The first failure stops the run (CashierBenefitApprovalCancelled when no
  // manager approved, else the service's error). Each yields the names of the lines whose
  // benefit was not sent because no new order item was found for them.
  virtual QCoro::Task<QStringList> applyGiftLines(CashierBenefitSubmission submission) = 0;
  virtual QCoro::Task<QStringList> applyDiscounts(CashierBenefitSubmission submission) = 0;
};

struct CashierBenefitParts {
  std::unique_ptr<CashierLoadedBenefitRecoveryState> loadedBenefitRecovery;
  std::unique_ptr<CashierLoadedOrderBenefitsState> loadedOrderBenefits;
  std::unique_ptr<CashierBenefitsState> benefits;
  std::unique_ptr<CashierBenefitSubmissionState> benefitSubmission;
};

// Makes the parts for one controller object; they live as long as it does.
using CashierBenefitFactory = std::function<CashierBenefitParts(CashierController&)>;

}  // namespace pos
