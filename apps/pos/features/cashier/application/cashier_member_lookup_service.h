// Member search and one membership with its coupons, for the member lookup dialog.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

namespace pos {

class PosApiClient;
class PosSessionController;

class CashierMemberLookupFailure : public std::runtime_error {
 public:
  CashierMemberLookupFailure(QString code, QString message, bool unauthorized)
      : std::runtime_error(message.toStdString()),
        code(std::move(code)),
        message(std::move(message)),
        unauthorized(unauthorized) {}
  QString code;
  QString message;
  bool unauthorized = false;  // the service answered 401; the session was already told
};

class CashierMemberLookupService {
 public:
  using Unauthorized = std::function<void(const std::optional<QString>& sessionScope)>;

  CashierMemberLookupService(std::shared_ptr<const PosApiClient> client, qint64 restaurantId,
                             bool mayRedeem, Unauthorized unauthorized);
  // Over the session's current client, restaurant and permissions.
  static CashierMemberLookupService forSession(PosSessionController& session);

  bool mayRedeem() const { return mayRedeem_; }
  // An API client and a restaurant: requests can be sent.
  bool available() const { return client_ != nullptr && restaurantId_ > 0; }
  // The active members matching the trimmed query, first page of 20. Throws
  // CashierMemberLookupFailure.
  QCoro::Task<nlohmann::ordered_json> search(QString query) const;
  QCoro::Task<nlohmann::ordered_json> loadMembership(qint64 membershipId) const;

 private:
  using Request = std::function<QCoro::Task<nlohmann::ordered_json>(const PosApiClient&)>;
  QCoro::Task<nlohmann::ordered_json> request(Request call) const;

  std::shared_ptr<const PosApiClient> client_;
  qint64 restaurantId_ = 0;
  bool mayRedeem_ = false;
  Unauthorized unauthorized_;
};

}  // namespace pos
