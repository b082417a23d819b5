// What the terminal knows of the back office's switches for the current scope.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/features/pos_feature_scope.h"
#include "apps/pos/shared/features/pos_optional_features.h"

template <typename T>
class QPromise;

namespace pos {

class POSFeatureCacheRepository;

struct POSFeatureAvailability {
  std::optional<POSFeatureScope> scope;
  std::optional<POSOptionalFeatures> optionalFeatures;
  std::optional<POSChannelAvailability> channelAvailability;
  bool cached = false;  // the values come from the stored cache, not a fresh answer
  bool optionalFeaturesUnknown = false;
  bool channelAvailabilityUnknown = false;

  // The membership feature for `scope`; unknown is never enabled.
  POSFeatureState stateFor(const POSFeatureScope& scope) const;
  // The channel of an order type for `scope`, derived the same way.
  POSFeatureState channelStateFor(const POSFeatureScope& scope, const QString& orderType) const;

  friend bool operator==(const POSFeatureAvailability&, const POSFeatureAvailability&) = default;
};

class POSFeatureAvailabilityController : public QObject {
  Q_OBJECT
 public:
  explicit POSFeatureAvailabilityController(std::shared_ptr<POSFeatureCacheRepository> repository,
                                            QObject* parent = nullptr);
  ~POSFeatureAvailabilityController() override;

  static POSFeatureAvailability build() { return {}; }
  const POSFeatureAvailability& state() const { return state_; }

  // A new scope (or none): forget the old one and load the cache of the new one.
  QCoro::Task<> restore(std::optional<POSFeatureScope> scope);
  // A fresh profile answer for `scope`; completes once its parts are cached.
  QCoro::Task<> observe(POSFeatureScope scope, nlohmann::ordered_json answer);
  // The profile request failed; keepCached when the service could not be reached
  // (no HTTP status), false when it answered with an error.
  void failed(const POSFeatureScope& scope, bool keepCached);

 signals:
  void changed();

 private:
  struct PendingWrite;
  void setState(POSFeatureAvailability state);
  QCoro::Task<> drainWrites();

  std::shared_ptr<POSFeatureCacheRepository> repository_;
  POSFeatureAvailability state_;
  int generation_ = 0;
  // Saves reach the store one after another, in the order of the answers.
  std::deque<std::unique_ptr<PendingWrite>> writes_;
  bool draining_ = false;
};

// Why membership is not offered: closed, or not confirmed.
QString posMembershipAvailabilityMessage(QStringView langCode, POSFeatureState state);
// Why a channel takes no new orders: closed, or not confirmed.
QString posChannelAvailabilityMessage(QStringView langCode, POSFeatureState state);

}  // namespace pos
