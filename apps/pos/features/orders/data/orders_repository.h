// The orders page's road to the service, also taken by the ticket panel and the open-orders
// dialog: each operation is one call, sent once under a fresh key; nothing is kept or retried.
// Every service error leaves as an OrdersFailure.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace pos {

class PosApiClient;

class OrdersFailure : public std::exception {
 public:
  OrdersFailure(QString sessionScope, QString message, QString code, bool unauthorized);
  const QString& sessionScope() const { return sessionScope_; }
  const QString& message() const { return message_; }
  // The service's code, or "UNKNOWN_ERROR" / "NETWORK_ERROR".
  const QString& code() const { return code_; }
  bool unauthorized() const { return unauthorized_; }  // the status was 401
  // Refused here before anything was sent (a batch number that cannot travel in a path or key).
  bool local() const { return code_ == QLatin1String(kLocalRefusalCode); }
  static constexpr const char* kLocalRefusalCode = "LOCAL_REQUEST_REFUSED";
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString sessionScope_;
  QString message_;
  QString code_;
  bool unauthorized_;
  std::string what_;
};

class OrdersRepository {
 public:
  virtual ~OrdersRepository() = default;
  // GET /v2/pos/orders; the filters and the table session are sent only when given. The answer
  // object as it came.
  virtual QCoro::Task<nlohmann::ordered_json> list(int page, int pageSize, QString status,
                                                   QString paymentStatus,
                                                   qint64 tableSessionId = 0) = 0;
  // One order as the service sent it.
  virtual QCoro::Task<nlohmann::ordered_json> get(qint64 orderId) = 0;
  // The number of print jobs queued ("jobs_queued", 0 when absent).
  virtual QCoro::Task<qint64> printOrderConfirmation(qint64 orderId) = 0;

  // --- The orders page's commands: each one POST under a fresh key. A batch number the client
  // will not put in a path or a header fails as a local OrdersFailure, nothing sent.
  virtual QCoro::Task<> acceptItemBatch(qint64 orderId, QString batchNo) = 0;
  virtual QCoro::Task<> rejectItemBatch(qint64 orderId, QString batchNo, QString reason) = 0;
  // The number of print jobs queued ("jobs_queued", 0 when absent).
  virtual QCoro::Task<qint64> reprintReceipt(qint64 orderId) = 0;
  // The body always carries "customer_left_without_payment", whatever `reason` says.
  virtual QCoro::Task<nlohmann::ordered_json> cancelPendingPayment(qint64 orderId,
                                                                   QString reason) = 0;
  virtual QCoro::Task<> confirmPickup(qint64 orderId) = 0;
  virtual QCoro::Task<> confirmDelivery(qint64 orderId) = 0;
  // --- End of the orders page's commands
  // --- Open-order actions: the answers are not read.
  virtual QCoro::Task<> accept(qint64 orderId) = 0;
  // "reason" is left out when empty.
  virtual QCoro::Task<> reject(qint64 orderId, QString reason) = 0;
};

class ApiOrdersRepository : public OrdersRepository {
 public:
  explicit ApiOrdersRepository(std::shared_ptr<const PosApiClient> client);
  QCoro::Task<nlohmann::ordered_json> list(int page, int pageSize, QString status,
                                           QString paymentStatus,
                                           qint64 tableSessionId = 0) override;
  QCoro::Task<nlohmann::ordered_json> get(qint64 orderId) override;
  QCoro::Task<qint64> printOrderConfirmation(qint64 orderId) override;
  QCoro::Task<> accept(qint64 orderId) override;
  QCoro::Task<> reject(qint64 orderId, QString reason) override;

  // --- The orders page's commands
  QCoro::Task<> acceptItemBatch(qint64 orderId, QString batchNo) override;
  QCoro::Task<> rejectItemBatch(qint64 orderId, QString batchNo, QString reason) override;
  QCoro::Task<qint64> reprintReceipt(qint64 orderId) override;
  QCoro::Task<nlohmann::ordered_json> cancelPendingPayment(qint64 orderId, QString reason) override;
  QCoro::Task<> confirmPickup(qint64 orderId) override;
  QCoro::Task<> confirmDelivery(qint64 orderId) override;
  // --- End of the orders page's commands

 private:
  std::shared_ptr<const PosApiClient> client_;
};

// The repository of the session's client; none without one.
std::shared_ptr<OrdersRepository> posOrdersRepositoryFor(
    std::shared_ptr<const PosApiClient> client);

// The session's repository as one object per client: the same instance while the session keeps
// its client, a new one when the client changes, so a caller that compares instances across an
// await notices a change of session. None while there is no client.
class OrdersRepositorySource {
 public:
  explicit OrdersRepositorySource(std::function<std::shared_ptr<const PosApiClient>()> client);
  std::shared_ptr<OrdersRepository> current();

 private:
  std::function<std::shared_ptr<const PosApiClient>()> client_;
  std::weak_ptr<const PosApiClient> lastClient_;
  std::shared_ptr<OrdersRepository> repository_;
};

}  // namespace pos
