// The orders area's road to the service: one call per operation, made once. A failed call
// leaves here only as an OrdersFailure, which carries what a screen and the session's 401
// handling need.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace pos {

class PosApiClient;

class OrdersFailure : public std::exception {
 public:
  OrdersFailure(QString sessionScope, QString message, QString code, bool unauthorized);
  // The scope of the session the failed request belonged to.
  const QString& sessionScope() const { return sessionScope_; }
  const QString& message() const { return message_; }
  // The service's code, or "UNKNOWN_ERROR" / "NETWORK_ERROR".
  const QString& code() const { return code_; }
  // The answer was exactly 401.
  bool unauthorized() const { return unauthorized_; }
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
};

class ApiOrdersRepository : public OrdersRepository {
 public:
  explicit ApiOrdersRepository(std::shared_ptr<const PosApiClient> client);
  QCoro::Task<nlohmann::ordered_json> list(int page, int pageSize, QString status,
                                           QString paymentStatus,
                                           qint64 tableSessionId = 0) override;

 private:
  std::shared_ptr<const PosApiClient> client_;
};

}  // namespace pos
