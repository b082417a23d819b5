/*
 * Sends member searches and single-membership reads through the API client and turns its errors
 * into CashierMemberLookupFailure. Both reads pack their arguments into a callable and pass it to
 * request(), which checks the client and restaurant, awaits the call and translates an API error.
 * A 401 also goes to the callback, which forSession() ties to the session controller.
 */
#include "apps/pos/features/cashier/application/cashier_member_lookup_service.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"

namespace pos {

CashierMemberLookupService::CashierMemberLookupService(std::shared_ptr<const PosApiClient> client,
                                                       qint64 restaurantId, bool mayRedeem,
                                                       Unauthorized unauthorized)
    : client_(std::move(client)),
      restaurantId_(restaurantId),
      mayRedeem_(mayRedeem),
      unauthorized_(std::move(unauthorized)) {}

CashierMemberLookupService CashierMemberLookupService::forSession(PosSessionController& session) {
  // The service can outlive the session controller; the guarded pointer then turns null and the
  // callback does nothing.
  QPointer<PosSessionController> owner(&session);
  const PosSessionState& state = session.state();
  return CashierMemberLookupService(session.apiClient(), state.restaurantId,
                                    state.permissions.contains(QStringLiteral("promotion.redeem")),
                                    [owner](const std::optional<QString>& scope) {
                                      if (owner) owner->handleUnauthorized(scope);
                                    });
}

QCoro::Task<nlohmann::ordered_json> CashierMemberLookupService::request(Request call) const {
  // The client and, below, the callback are copied into the coroutine, so nothing after the await
  // reads a member of a service that may be gone by then.
  const std::shared_ptr<const PosApiClient> client = client_;
  if (!client || restaurantId_ <= 0)
    throw CashierMemberLookupFailure(
        QStringLiteral("POS_TERMINAL_UNAVAILABLE"),
        QStringLiteral("Member lookup is unavailable for this terminal."), false);
  const Unauthorized unauthorized = unauthorized_;
  // Filled in the handler and thrown after it. Exceptions other than PosApiException pass through
  // untranslated.
  std::optional<CashierMemberLookupFailure> failure;
  try {
    co_return co_await call(*client);
  } catch (const PosApiException& error) {
    const bool signedOut = error.statusCode() == 401;
    if (signedOut && unauthorized) unauthorized(error.sessionScope());
    failure.emplace(error.code(), error.message(), signedOut);
  }
  throw *failure;
}

QCoro::Task<nlohmann::ordered_json> CashierMemberLookupService::search(QString query) const {
  // Copied so that the callable holds values and no pointer to the service.
  const qint64 restaurantId = restaurantId_;
  Request call = [query, restaurantId](const PosApiClient& client) {
    return client.searchMemberships(query, restaurantId);
  };
  co_return co_await request(std::move(call));
}

QCoro::Task<nlohmann::ordered_json> CashierMemberLookupService::loadMembership(
    qint64 membershipId) const {
  Request call = [membershipId](const PosApiClient& client) {
    return client.getMembership(membershipId);
  };
  co_return co_await request(std::move(call));
}

}  // namespace pos
