#include "apps/pos/features/orders/data/orders_repository.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

OrdersFailure::OrdersFailure(QString sessionScope, QString message, QString code, bool unauthorized)
    : sessionScope_(std::move(sessionScope)),
      message_(std::move(message)),
      code_(std::move(code)),
      unauthorized_(unauthorized),
      what_((code_ + QStringLiteral(": ") + message_).toStdString()) {}

ApiOrdersRepository::ApiOrdersRepository(std::shared_ptr<const PosApiClient> client)
    : client_(std::move(client)) {
  if (!client_) throw PosArgumentError(QStringLiteral("An API client is required"));
}

QCoro::Task<nlohmann::ordered_json> ApiOrdersRepository::list(int page, int pageSize,
                                                              QString status, QString paymentStatus,
                                                              qint64 tableSessionId) {
  auto client = client_;
  try {
    PosApiTask listing = client->listOrders(page, pageSize, status, paymentStatus, tableSessionId);
    nlohmann::ordered_json answer = co_await listing;
    co_return answer;
  } catch (const PosApiException& error) {
    throw OrdersFailure(error.sessionScope().value_or(QString()), error.message(), error.code(),
                        error.statusCode() == 401);
  }
}

}  // namespace pos
