// The one value that says who is using the terminal, and its coarse phase.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "apps/pos/features/auth/domain/pos_restaurant_access.h"

namespace pos {

// The position is the value's index.
enum class PosSessionPhase { loading, unpaired, locked, selectingRestaurant, authenticated, demo };

// "PosSessionPhase." followed by the value's name.
QString posSessionPhaseText(PosSessionPhase phase);

struct PosSessionStateChange;

// Immutable; the controller publishes each state as a new object and watchers compare by
// identity, so a copy with nothing changed still notifies them.
struct PosSessionState {
  PosSessionPhase phase = PosSessionPhase::loading;
  QString baseUrl;
  qint64 terminalId = 0;
  qint64 restaurantId = 0;
  QString restaurantName;
  QString terminalName;
  QString currency = QStringLiteral("EUR");
  QString timezone = QStringLiteral("UTC");
  QString businessDayCutoverTime = QStringLiteral("00:00:00");
  QString dateFormatPreference = QStringLiteral("auto");
  QString timeFormatPreference = QStringLiteral("auto");
  QString effectiveDateFormat = QStringLiteral("yyyy_mm_dd");
  QString effectiveTimeFormat = QStringLiteral("hour_24");
  QString staffName;
  QString staffNo;
  QStringList permissions;
  QList<PosRestaurantAccess> pendingRestaurants;
  QList<PosRestaurantAccess> savedRestaurants;
  QString savedLoginId;
  QString savedPassword;
  bool rememberPassword = false;
  bool busy = false;
  bool restoreFailed = false;
  QString error;
  QString errorField;

  // The state before any restore: `loading` on the given (normalised) endpoint.
  static PosSessionState initial(const QString& baseUrl);

  // Given fields replace the current ones; to clear one pass its empty value.
  PosSessionState copyWith(const PosSessionStateChange& change) const;
};

struct PosSessionStateChange {
  std::optional<PosSessionPhase> phase;
  std::optional<QString> baseUrl;
  std::optional<qint64> terminalId;
  std::optional<qint64> restaurantId;
  std::optional<QString> restaurantName;
  std::optional<QString> terminalName;
  std::optional<QString> currency;
  std::optional<QString> timezone;
  std::optional<QString> businessDayCutoverTime;
  std::optional<QString> dateFormatPreference;
  std::optional<QString> timeFormatPreference;
  std::optional<QString> effectiveDateFormat;
  std::optional<QString> effectiveTimeFormat;
  std::optional<QString> staffName;
  std::optional<QString> staffNo;
  std::optional<QStringList> permissions;
  std::optional<QList<PosRestaurantAccess>> pendingRestaurants;
  std::optional<QList<PosRestaurantAccess>> savedRestaurants;
  std::optional<QString> savedLoginId;
  std::optional<QString> savedPassword;
  std::optional<bool> rememberPassword;
  std::optional<bool> busy;
  std::optional<bool> restoreFailed;
  std::optional<QString> error;
  std::optional<QString> errorField;
};

}  // namespace pos
