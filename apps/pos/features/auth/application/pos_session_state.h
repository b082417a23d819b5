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
  // A copy with the terminal, restaurant and regional fields of `access`.
  PosSessionState withAccess(const PosRestaurantAccess& access) const;
  // A copy with no staff member signed in (name, number and permissions cleared).
  PosSessionState withoutStaff() const;
};

struct PosSessionStateChange {
  std::optional<PosSessionPhase> phase = std::nullopt;
  std::optional<QString> baseUrl = std::nullopt;
  std::optional<qint64> terminalId = std::nullopt;
  std::optional<qint64> restaurantId = std::nullopt;
  std::optional<QString> restaurantName = std::nullopt;
  std::optional<QString> terminalName = std::nullopt;
  std::optional<QString> currency = std::nullopt;
  std::optional<QString> timezone = std::nullopt;
  std::optional<QString> businessDayCutoverTime = std::nullopt;
  std::optional<QString> dateFormatPreference = std::nullopt;
  std::optional<QString> timeFormatPreference = std::nullopt;
  std::optional<QString> effectiveDateFormat = std::nullopt;
  std::optional<QString> effectiveTimeFormat = std::nullopt;
  std::optional<QString> staffName = std::nullopt;
  std::optional<QString> staffNo = std::nullopt;
  std::optional<QStringList> permissions = std::nullopt;
  std::optional<QList<PosRestaurantAccess>> pendingRestaurants = std::nullopt;
  std::optional<QList<PosRestaurantAccess>> savedRestaurants = std::nullopt;
  std::optional<QString> savedLoginId = std::nullopt;
  std::optional<QString> savedPassword = std::nullopt;
  std::optional<bool> rememberPassword = std::nullopt;
  std::optional<bool> busy = std::nullopt;
  std::optional<bool> restoreFailed = std::nullopt;
  std::optional<QString> error = std::nullopt;
  std::optional<QString> errorField = std::nullopt;
};

}  // namespace pos
