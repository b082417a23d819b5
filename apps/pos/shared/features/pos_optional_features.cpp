/*
 * Converts both kinds of switches between JSON and checked values. parse() accepts a part whole or
 * not at all, so a partly valid answer never yields half a set. toJson() writes a form that
 * parse() accepts again, which lets the cache and the service's answers share one reader.
 */
#include "apps/pos/shared/features/pos_optional_features.h"

#include <nlohmann/json.hpp>

namespace pos {
namespace {

using nlohmann::ordered_json;

// The result points into the given object and is valid only while that lives unchanged. A member
// holding JSON null is still found, so callers check the type as well.
const ordered_json* member(const ordered_json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool isString(const ordered_json* value, const char* expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

const QStringList& POSOptionalFeatures::names() {
  static const QStringList list = {"membership", "waiter_call", "order_feedback",
                                   "allergen_filter"};
  return list;
}

std::optional<POSOptionalFeatures> POSOptionalFeatures::parse(const ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const ordered_json* version = member(value, "schema_version");
  // Compared as a number, so 1 and 1.0 both pass while the string "1" and true do not.
  if (!version || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;
  if (!isString(member(value, "state"), "known")) return std::nullopt;
  const ordered_json* revision = member(value, "revision");
  if (!revision || !revision->is_string() || revision->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  POSOptionalFeatures features;
  features.revision_ = QString::fromStdString(revision->get<std::string>());
  // Each name needs its own boolean, such as "membership_enabled". Adding a name to names()
  // therefore makes cached texts without it unreadable until a fresh answer is saved.
  for (const QString& name : names()) {
    const ordered_json* enabled = member(value, (name + "_enabled").toUtf8().constData());
    if (!enabled || !enabled->is_boolean()) return std::nullopt;
    features.features_.append({name, enabled->get<bool>()});
  }
  return features;
}

ordered_json POSOptionalFeatures::toJson() const {
  ordered_json json = ordered_json::object();
  json["schema_version"] = 1;
  json["state"] = "known";
  json["revision"] = revision_.toStdString();
  for (const auto& [name, enabled] : features_) json[(name + "_enabled").toStdString()] = enabled;
  return json;
}

bool POSOptionalFeatures::isEnabled(const QString& name) const {
  for (const auto& [feature, enabled] : features_) {
    if (feature == name) return enabled;
  }
  // An unlisted name reads as off, whereas POSChannelAvailability::isEnabled() returns nothing for
  // one.
  return false;
}

const QStringList& POSChannelAvailability::orderTypes() {
  static const QStringList list = {"dine_in", "takeaway", "delivery"};
  return list;
}

std::optional<POSChannelAvailability> POSChannelAvailability::parse(const ordered_json& value) {
  if (!value.is_object() || !isString(member(value, "state"), "known")) return std::nullopt;
  const ordered_json* items = member(value, "items");
  if (!items || !items->is_array()) return std::nullopt;
  POSChannelAvailability availability;
  for (const ordered_json& item : *items) {
    if (!item.is_object()) return std::nullopt;
    const ordered_json* type = member(item, "order_type");
    if (!type || !type->is_string()) return std::nullopt;
    const QString orderType = QString::fromStdString(type->get<std::string>());
    // The second test asks whether the type is already listed, not whether it is on: the optional
    // holds a value even for a closed channel, so any repeat is refused.
    if (!orderTypes().contains(orderType) || availability.isEnabled(orderType)) {
      return std::nullopt;
    }
    const ordered_json* isEnabled = member(item, "is_enabled");
    const ordered_json* posEnabled = member(item, "pos_enabled");
    if (!isEnabled || !isEnabled->is_boolean() || !posEnabled || !posEnabled->is_boolean()) {
      return std::nullopt;
    }
    // Both switches must be on: is_enabled true with pos_enabled false gives a closed channel.
    availability.channels_.append({orderType, isEnabled->get<bool>() && posEnabled->get<bool>()});
  }
  // Unknown and repeated types were refused above, so a matching count proves that every order
  // type is present.
  if (availability.channels_.size() != orderTypes().size()) return std::nullopt;
  return availability;
}

ordered_json POSChannelAvailability::toJson() const {
  ordered_json items = ordered_json::array();
  for (const auto& [type, enabled] : channels_) {
    // The merged value goes into both members, so parse() gets it back: false and false give false
    // again. Which of the two switches closed the channel is not kept.
    items.push_back(
        {{"order_type", type.toStdString()}, {"is_enabled", enabled}, {"pos_enabled", enabled}});
  }
  ordered_json json = ordered_json::object();
  json["state"] = "known";
  json["items"] = std::move(items);
  return json;
}

std::optional<bool> POSChannelAvailability::isEnabled(const QString& orderType) const {
  for (const auto& [type, enabled] : channels_) {
    if (type == orderType) return enabled;
  }
  return std::nullopt;
}

}  // namespace pos
