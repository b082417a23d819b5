// The four parts of the cashier controller that the benefits area supplies: the durable
// benefit commands of a loaded order, its discounts, gifts, member and promotion code, the
// benefit previews of the ticket, and the gifts and discounts applied after an order is
// created. Until that area lands the controller runs without them.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"

namespace pos {

class CashierController;
class PosApiClient;

// The approval a benefit operation asks for (the benefits area's value).
struct CashierBenefitApprovalRequest;
// Yields the approval token, or nothing when the approval was declined.
using CashierBenefitApproval =
    std::function<QCoro::Task<std::optional<QString>>(const CashierBenefitApprovalRequest&)>;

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

// A benefit approval the manager declined.
class CashierBenefitApprovalCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Benefit approval cancelled"; }
};

// The gifts and discounts of the draft, applied to an order just created. Each operation's
// key derives from the order's original key, so a resend after a restart repeats them.
class CashierBenefitSubmissionState {
 public:
  virtual ~CashierBenefitSubmissionState() = default;
  virtual QCoro::Task<> applyGiftLines(std::shared_ptr<const PosApiClient> client, qint64 orderId,
                                       nlohmann::ordered_json order, QString originalKey,
                                       CashierBenefitApproval requestBenefitApproval) = 0;
  virtual QCoro::Task<> applyDiscounts(std::shared_ptr<const PosApiClient> client, qint64 orderId,
                                       nlohmann::ordered_json order, QString originalKey,
                                       CashierBenefitApproval requestBenefitApproval) = 0;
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
