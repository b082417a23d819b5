// The service side of recording the items of earlier refunds: the bill's review, the
// registration of one attribution, and the check that the bill's history holds it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "apps/pos/features/refunds/domain/historical_refund_review.h"

namespace pos {

class PosApiClient;
class RefundCommandContext;

class HistoricalRefundRepository {
 public:
  virtual ~HistoricalRefundRepository() = default;
  // Every failure is thrown: a CheckoutFailure for a service error, a format error otherwise.
  virtual QCoro::Task<HistoricalRefundReview> review(qint64 billId, QString currency) = 0;
  // Sends the attribution unless its scope no longer matches this client; the answer is not
  // read (whether it took effect is for `matches` to tell).
  virtual QCoro::Task<> registerAttribution(RefundCommand command,
                                            RefundCommandContext context) = 0;
  virtual QCoro::Task<bool> matches(RefundCommand command) = 0;
};

class ApiHistoricalRefundRepository : public HistoricalRefundRepository {
 public:
  explicit ApiHistoricalRefundRepository(std::shared_ptr<const PosApiClient> client);

  QCoro::Task<HistoricalRefundReview> review(qint64 billId, QString currency) override;
  QCoro::Task<> registerAttribution(RefundCommand command, RefundCommandContext context) override;
  QCoro::Task<bool> matches(RefundCommand command) override;

  const std::shared_ptr<const PosApiClient>& client() const { return client_; }

 private:
  std::shared_ptr<const PosApiClient> client_;
};

// How many orders of a bill are read at once.
inline constexpr int kHistoricalOrderBatch = 4;

}  // namespace pos
