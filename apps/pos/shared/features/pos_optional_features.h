// The back office's switches: four optional features and the ordering channels.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

enum class POSFeatureState { unknown, enabled, disabled };

// Feature names, in this order: membership, waiter_call, order_feedback, allergen_filter.
class POSOptionalFeatures {
 public:
  static const QStringList& names();

  // Nothing when any rule of the wire form fails.
  static std::optional<POSOptionalFeatures> parse(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  const QString& revision() const { return revision_; }
  // The four names with their values, in the order of names().
  const QList<QPair<QString, bool>>& features() const { return features_; }
  bool isEnabled(const QString& name) const;

  friend bool operator==(const POSOptionalFeatures&, const POSOptionalFeatures&) = default;

 private:
  QString revision_;
  QList<QPair<QString, bool>> features_;
};

// Whether new orders of a type may be opened from the terminal: dine_in,
// takeaway and delivery, in the order the service listed them.
class POSChannelAvailability {
 public:
  static const QStringList& orderTypes();

  static std::optional<POSChannelAvailability> parse(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  const QList<QPair<QString, bool>>& channels() const { return channels_; }
  // Nothing for a type outside the three.
  std::optional<bool> isEnabled(const QString& orderType) const;

  friend bool operator==(const POSChannelAvailability&, const POSChannelAvailability&) = default;

 private:
  QList<QPair<QString, bool>> channels_;
};

}  // namespace pos
