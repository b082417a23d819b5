// One restaurant this terminal can work in, with its terminal and regional settings. The
// credentials and permissions stay in memory; the JSON form never carries them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/format/pos_lenient_json.h"

namespace pos {

struct PosRestaurantAccess {
  qint64 restaurantId = 0;
  QString restaurantName;
  qint64 terminalId = 0;
  QString terminalName;
  QString currency = QStringLiteral("EUR");
  QString timezone = QStringLiteral("UTC");
  QString businessDayCutoverTime = QStringLiteral("00:00:00");
  QString dateFormatPreference = QStringLiteral("auto");
  QString timeFormatPreference = QStringLiteral("auto");
  QString effectiveDateFormat = QStringLiteral("yyyy_mm_dd");
  QString effectiveTimeFormat = QStringLiteral("hour_24");
  QString terminalToken;
  QString staffSessionToken;
  QStringList permissions;

  // The eleven-key stored form, in this order; no token, no permissions.
  nlohmann::ordered_json toJson() const;
  // Nothing unless `value` is an object with restaurant and terminal ids above 0.
  static std::optional<PosRestaurantAccess> fromJson(const nlohmann::ordered_json& value);

  QString displayName() const;

  PosRestaurantAccess withTerminalToken(QString token) const;
};

struct PosRestaurantAccessFallbacks {
  const nlohmann::ordered_json* terminal = nullptr;  // an object, or none
  QStringList permissions = {};
  QString terminalToken = {};
  QString staffSessionToken = {};
};

// The restaurants of a service answer ("restaurants", "restaurant_accesses" or "stores").
// Throws PosFormatError when an item's "restaurant" or "terminal" is present but not an object.
QList<PosRestaurantAccess> parsePOSRestaurantAccesses(
    const nlohmann::ordered_json& answer, const PosRestaurantAccessFallbacks& fallbacks = {});

}  // namespace pos
