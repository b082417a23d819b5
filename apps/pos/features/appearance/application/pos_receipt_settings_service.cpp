/*
 * Loads and saves a restaurant's receipt settings through PosApiClient and turns the JSON answer
 * into POSReceiptSettings. Both service calls check the sign-in, wrap their request in a function
 * and pass it to one shared coroutine, which awaits it, parses the answer and converts API
 * failures to POSReceiptSettingsFailure. The footer clean-up is a separate function that works on
 * text alone.
 */
#include "apps/pos/features/appearance/application/pos_receipt_settings_service.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// The type is tested before the value is read because get<bool>() throws on another JSON type. The
// string "true" and the number 1 therefore both count as false.
bool strictTrue(const ordered_json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

// A string is read by value since dump() would put JSON quotes around it; a number such as 12
// becomes the text "12".
QString textForm(const ordered_json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

// The coroutine holds `call` by value, which keeps the client captured in it alive until the
// request has ended.
QCoro::Task<POSReceiptSettings> receiptCall(std::shared_ptr<const PosApiClient> client,
                                            std::function<void(QString)> onUnauthorized,
                                            std::function<PosApiTask()> call) {
  try {
    auto request = call();
    const ordered_json answer = co_await request;
    co_return POSReceiptSettings::fromMap(answer);
  } catch (const PosApiException& failure) {
    // The callback runs before the failure is thrown. The scope stored in the failure is
    // preferred, with the client's current one used when the failure has none.
    if (failure.statusCode() == 401 && onUnauthorized)
      onUnauthorized(failure.sessionScope().value_or(client->requestSessionScope()));
    throw POSReceiptSettingsFailure(failure.code(), failure.message());
  }
}

}  // namespace

// Trimming comes before the length test so that outer white space does not use up the limit, and
// again after the cut, which may leave a space at the end. Tabs and line breaks are control
// characters and are dropped as well.
QString posReceiptFooterText(const QString& text, bool trim) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text)
    if (c.category() != QChar::Other_Control) kept.append(c);
  if (trim) kept = posTrim(kept);
  if (kept.size() > kPosReceiptFooterMaxLength) {
    int cut = kPosReceiptFooterMaxLength;
    // Length counts UTF-16 units. With 119 letters followed by an emoji the size is 121 and the
    // unit at index 119 is a high surrogate, so the cut moves to 119 and the whole emoji goes.
    if (kept.at(cut - 1).isHighSurrogate()) --cut;
    kept = kept.left(cut);
    if (trim) kept = posTrim(kept);
  }
  return kept;
}

POSReceiptSettings POSReceiptSettings::fromMap(const ordered_json& map) {
  POSReceiptSettings s;
  if (!map.is_object()) return s;
  s.canUpdate = strictTrue(map, "can_update");
  s.footerEnabled = strictTrue(map, "footer_enabled");
  s.footerText = posTrim(textForm(map, "footer_text"));
  s.customerReceiptRouteReady = strictTrue(map, "customer_receipt_route_ready");
  s.guestCheckRouteReady = strictTrue(map, "guest_check_route_ready");
  s.productionRouteReady = strictTrue(map, "production_route_ready");
  s.refundReceiptRouteReady = strictTrue(map, "refund_receipt_route_ready");
  return s;
}

// The base class is initialized before the members, so the message is converted for what() before
// it is moved from.
POSReceiptSettingsFailure::POSReceiptSettingsFailure(QString code, QString message)
    : std::runtime_error(message.toStdString()),
      code_(std::move(code)),
      message_(std::move(message)) {}

POSReceiptSettingsService::POSReceiptSettingsService(qint64 restaurantId,
                                                     std::shared_ptr<const PosApiClient> apiClient,
                                                     std::function<void(QString)> onUnauthorized)
    : restaurantId_(restaurantId),
      apiClient_(std::move(apiClient)),
      onUnauthorized_(std::move(onUnauthorized)) {}

QCoro::Task<POSReceiptSettings> POSReceiptSettingsService::load() const {
  if (!apiClient_ || restaurantId_ <= 0)
    throw POSReceiptSettingsFailure({}, QString::fromLatin1(kPosReceiptNotSignedIn));
  // The request uses copies of the client, restaurant and callback, so no member is read once it
  // has been started.
  auto client = apiClient_;
  const qint64 restaurant = restaurantId_;
  std::function<PosApiTask()> call = [client, restaurant] {
    return client->getReceiptSettings(restaurant);
  };
  auto loading = receiptCall(client, onUnauthorized_, std::move(call));
  co_return co_await loading;
}

QCoro::Task<POSReceiptSettings> POSReceiptSettingsService::save(
    bool footerEnabled, QString footerText, bool ensureRefundReceiptRoute) const {
  if (!apiClient_ || restaurantId_ <= 0)
    throw POSReceiptSettingsFailure({}, QString::fromLatin1(kPosReceiptNotSignedIn));
  auto client = apiClient_;
  const qint64 restaurant = restaurantId_;
  const QString footer = posTrim(footerText);
  std::function<PosApiTask()> call = [client, restaurant, ensureRefundReceiptRoute, footerEnabled,
                                      footer] {
    return client->saveReceiptSettings(restaurant, ensureRefundReceiptRoute, footerEnabled, footer);
  };
  // The result is parsed from the service's answer to the save, not put together from the
  // arguments.
  auto saving = receiptCall(client, onUnauthorized_, std::move(call));
  co_return co_await saving;
}

}  // namespace pos
