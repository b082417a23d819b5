// The restaurant's receipt settings as the service holds them (footer note and the state of
// the print routes), loaded and saved for the signed-in restaurant.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

namespace pos {

class PosApiClient;

inline constexpr int kPosReceiptFooterMaxLength = 120;
inline constexpr char kPosReceiptReprintPreference[] = "pos.receipt.reprint_enabled";

// Control characters dropped, at most 120 characters (never half a surrogate pair), and
// white space trimmed at both ends unless the text is still being typed.
QString posReceiptFooterText(const QString& text, bool trim = true);

struct POSReceiptSettings {
  bool canUpdate = false;
  bool footerEnabled = false;
  QString footerText;
  bool customerReceiptRouteReady = false;
  bool guestCheckRouteReady = false;
  bool productionRouteReady = false;
  bool refundReceiptRouteReady = false;

  // A flag holds only for the JSON value true; anything that is not an object reads as empty.
  static POSReceiptSettings fromMap(const nlohmann::ordered_json& map);
  bool operator==(const POSReceiptSettings&) const = default;
};

// The failure shown to staff: the service's code (empty for the terminal's own) and message.
class POSReceiptSettingsFailure : public std::runtime_error {
 public:
  POSReceiptSettingsFailure(QString code, QString message);
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString code_;
  QString message_;
};

inline constexpr char kPosReceiptNotSignedIn[] = "This terminal is not signed into a restaurant.";

class POSReceiptSettingsService {
 public:
  POSReceiptSettingsService() = default;
  POSReceiptSettingsService(qint64 restaurantId, std::shared_ptr<const PosApiClient> apiClient,
                            std::function<void(QString)> onUnauthorized);

  qint64 restaurantId() const { return restaurantId_; }
  bool hasClient() const { return apiClient_ != nullptr; }

  // Throw POSReceiptSettingsFailure: without a client or restaurant, and for every failed
  // call (a 401 first goes to `onUnauthorized` with the request's session scope).
  QCoro::Task<POSReceiptSettings> load() const;
  // A new idempotency key for every call; the footer is sent trimmed.
  QCoro::Task<POSReceiptSettings> save(bool footerEnabled, QString footerText,
                                       bool ensureRefundReceiptRoute = false) const;

 private:
  qint64 restaurantId_ = 0;
  std::shared_ptr<const PosApiClient> apiClient_;
  std::function<void(QString)> onUnauthorized_;
};

}  // namespace pos
