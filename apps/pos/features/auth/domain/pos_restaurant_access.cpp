/*
 * Builds restaurant accesses from two sources: a stored JSON object and the list in a service
 * answer. `fromJson` refuses a stored object without positive ids, while
 * `parsePOSRestaurantAccesses` looks for each value in several places of an item and falls back to
 * what the caller supplies. Both use the same lookup helpers, in which a missing key and a null
 * read alike. One table of regional keys serves `toJson` and both readers, so a setting added
 * there is written and read everywhere.
 */
#include "apps/pos/features/auth/domain/pos_restaurant_access.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The result points into `object`, so it is valid only while that object lives unchanged.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The regional settings, each with its stored key, read in the table's order.
struct TextField {
  const char* key;
  QString PosRestaurantAccess::*field;
};
constexpr TextField kRegionalFields[] = {
    {"currency", &PosRestaurantAccess::currency},
    {"timezone", &PosRestaurantAccess::timezone},
    {"business_day_cutover_time", &PosRestaurantAccess::businessDayCutoverTime},
    {"date_format_preference", &PosRestaurantAccess::dateFormatPreference},
    {"time_format_preference", &PosRestaurantAccess::timeFormatPreference},
    {"effective_date_format", &PosRestaurantAccess::effectiveDateFormat},
    {"effective_time_format", &PosRestaurantAccess::effectiveTimeFormat},
};

std::optional<QString> textAt(const ordered_json* object, const char* key) {
  if (!object) return std::nullopt;
  const ordered_json* value = member(*object, key);
  // A value that posLenientText cannot read counts as missing, which lets firstText go on to the
  // next place.
  return value ? posLenientText(*value) : std::nullopt;
}

std::optional<qint64> intAt(const ordered_json* object, const char* key) {
  if (!object) return std::nullopt;
  const ordered_json* value = member(*object, key);
  return value ? posLenientInt(*value) : std::nullopt;
}

using Place = std::pair<const ordered_json*, const char*>;

// The first readable number wins, not the first positive one: a 0 read from an early place ends
// the search even if a later place holds 7.
std::optional<qint64> firstInt(std::initializer_list<Place> places) {
  for (const auto& [object, key] : places) {
    if (auto value = intAt(object, key)) return value;
  }
  return std::nullopt;
}

std::optional<QString> firstText(std::initializer_list<Place> places) {
  for (const auto& [object, key] : places) {
    if (auto value = textAt(object, key)) return value;
  }
  return std::nullopt;
}

// Anything but an array gives an empty list, and items that are not strings or are blank are
// dropped: [" sales ", 5, ""] becomes ["sales"].
QStringList textList(const ordered_json* value) {
  QStringList out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (!item.is_string()) continue;
    const QString text = posTrim(fromUtf8(item.get<std::string>()));
    if (!text.isEmpty()) out.append(text);
  }
  return out;
}

}  // namespace

ordered_json PosRestaurantAccess::toJson() const {
  ordered_json out = ordered_json::object();
  out["restaurant_id"] = restaurantId;
  out["restaurant_name"] = restaurantName.toStdString();
  out["terminal_id"] = terminalId;
  out["terminal_name"] = terminalName.toStdString();
  for (const auto& field : kRegionalFields) out[field.key] = (this->*field.field).toStdString();
  return out;
}

std::optional<PosRestaurantAccess> PosRestaurantAccess::fromJson(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  PosRestaurantAccess access;
  // A missing or unreadable id becomes 0 and so fails the same test as a stored 0 or a negative
  // id.
  access.restaurantId = intAt(&value, "restaurant_id").value_or(0);
  access.terminalId = intAt(&value, "terminal_id").value_or(0);
  if (access.restaurantId <= 0 || access.terminalId <= 0) return std::nullopt;
  access.restaurantName = textAt(&value, "restaurant_name").value_or(QString());
  access.terminalName = textAt(&value, "terminal_name").value_or(QString());
  for (const auto& field : kRegionalFields) {
    // A setting that is absent keeps the default from the struct, such as "EUR" for the currency.
    if (auto text = textAt(&value, field.key)) access.*field.field = *text;
  }
  access.terminalToken = textAt(&value, "terminal_token").value_or(QString());
  // Noted after the id check, so a refused object is not reported as accepted.
  posNoteAccepted("PosRestaurantAccess.fromJson", value);
  return access;
}

QString PosRestaurantAccess::displayName() const {
  if (!restaurantName.isEmpty()) return restaurantName;
  // With no name and id 12 this gives "Restaurant #12".
  return QStringLiteral("Restaurant #") + QString::number(restaurantId);
}

PosRestaurantAccess PosRestaurantAccess::withTerminalToken(QString token) const {
  PosRestaurantAccess copy = *this;
  copy.terminalToken = std::move(token);
  return copy;
}

QList<PosRestaurantAccess> parsePOSRestaurantAccesses(
    const ordered_json& answer, const PosRestaurantAccessFallbacks& fallbacks) {
  QList<PosRestaurantAccess> out;
  const ordered_json* list = nullptr;
  // The first key with a value other than null decides, even if that value is not an array: an
  // object under "restaurants" gives an empty result although "stores" may hold a list.
  for (const char* key : {"restaurants", "restaurant_accesses", "stores"}) {
    if ((list = member(answer, key))) break;
  }
  if (!list || !list->is_array()) return out;
  // Static, so that `terminal` can point at it in any round and the lookups below need no null
  // case.
  static const ordered_json kEmpty = ordered_json::object();
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    const ordered_json* restaurant = member(item, "restaurant");
    if (restaurant && !restaurant->is_object())
      throw PosFormatError(QStringLiteral("Invalid restaurant access restaurant"));
    // A flat item stands for its own restaurant: {"id": 7, "name": "Bar"} then gives restaurant 7
    // named "Bar".
    if (!restaurant) restaurant = &item;
    const ordered_json* terminal = member(item, "terminal");
    if (terminal && !terminal->is_object())
      throw PosFormatError(QStringLiteral("Invalid restaurant access terminal"));
    // The item itself is not used as the terminal here, because its "id" would be read as a
    // terminal id when it names the restaurant.
    if (!terminal)
      terminal =
          fallbacks.terminal && fallbacks.terminal->is_object() ? fallbacks.terminal : &kEmpty;

    PosRestaurantAccess access;
    access.restaurantId =
        firstInt({{&item, "restaurant_id"}, {restaurant, "restaurant_id"}, {restaurant, "id"}})
            .value_or(0);
    // Skips this item and keeps the rest, unlike a "restaurant" or "terminal" of the wrong type,
    // which throws and gives up the whole list.
    if (access.restaurantId < 1) continue;
    access.permissions = textList(member(item, "permissions"));
    if (access.permissions.isEmpty()) access.permissions = fallbacks.permissions;
    access.restaurantName =
        firstText(
            {{&item, "restaurant_name"}, {restaurant, "restaurant_name"}, {restaurant, "name"}})
            .value_or(QString());
    // The terminal id may stay 0 here. Such an access is listed, but `fromJson` refuses its stored
    // form.
    access.terminalId =
        firstInt({{&item, "terminal_id"}, {terminal, "terminal_id"}, {terminal, "id"}}).value_or(0);
    access.terminalName =
        firstText({{&item, "terminal_name"}, {terminal, "terminal_name"}, {terminal, "name"}})
            .value_or(QString());
    for (const auto& field : kRegionalFields) {
      // The item's own setting goes before the restaurant's, and the restaurant's before the
      // terminal's.
      auto text = firstText({{&item, field.key}, {restaurant, field.key}, {terminal, field.key}});
      if (text) access.*field.field = *text;
    }
    // Both tokens are looked up on the item alone, not inside "restaurant" or "terminal".
    access.terminalToken = textAt(&item, "terminal_token").value_or(fallbacks.terminalToken);
    access.staffSessionToken =
        textAt(&item, "staff_session_token").value_or(fallbacks.staffSessionToken);
    out.append(access);
  }
  return out;
}

}  // namespace pos
