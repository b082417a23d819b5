/*
 * Holds what is known of the back-office switches for the current scope and emits changed()
 * whenever that state is replaced. restore() starts a scope from the cache, observe() lays a fresh
 * answer over it and queues a save, and failed() settles whether held values still count. Each
 * raises generation_ when it changes the state, so a cache read that ends late can tell it is
 * outdated. Saves pass through writes_, emptied by one drainWrites() loop at a time.
 */
#include "apps/pos/shared/features/pos_feature_availability_controller.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/features/pos_feature_cache_repository.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// The unnamed pointer only selects the overload, since return types alone cannot; it is never
// dereferenced. A missing member and one that parse() rejects both come back as nothing.
std::optional<POSOptionalFeatures> parseMember(const nlohmann::ordered_json& object,
                                               const char* name, POSOptionalFeatures*) {
  auto it = object.find(name);
  return it == object.end() ? std::nullopt : POSOptionalFeatures::parse(*it);
}

std::optional<POSChannelAvailability> parseMember(const nlohmann::ordered_json& object,
                                                  const char* name, POSChannelAvailability*) {
  auto it = object.find(name);
  return it == object.end() ? std::nullopt : POSChannelAvailability::parse(*it);
}

std::optional<POSOptionalFeatures> featuresOf(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  return parseMember(object, "optional_features", static_cast<POSOptionalFeatures*>(nullptr));
}

std::optional<POSChannelAvailability> channelsOf(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  return parseMember(object, "channel_availability", static_cast<POSChannelAvailability*>(nullptr));
}

}  // namespace

// One queued save. An empty part leaves the stored one alone; done releases the observe() call
// waiting on this entry.
struct POSFeatureAvailabilityController::PendingWrite {
  POSFeatureScope scope;
  std::optional<POSOptionalFeatures> features;
  std::optional<POSChannelAvailability> channels;
  QPromise<void> done;
};

POSFeatureState POSFeatureAvailability::stateFor(const POSFeatureScope& other) const {
  // An empty scope differs from any given one, so nothing counts before restore() has set one. The
  // flag is tested beside the value because observe() and failed() can keep an old value while
  // marking it unknown.
  if (scope != other || optionalFeaturesUnknown || !optionalFeatures) {
    return POSFeatureState::unknown;
  }
  return optionalFeatures->isEnabled("membership") ? POSFeatureState::enabled
                                                   : POSFeatureState::disabled;
}

POSFeatureState POSFeatureAvailability::channelStateFor(const POSFeatureScope& other,
                                                        const QString& orderType) const {
  if (scope != other || channelAvailabilityUnknown || !channelAvailability) {
    return POSFeatureState::unknown;
  }
  const std::optional<bool> enabled = channelAvailability->isEnabled(orderType);
  if (!enabled) return POSFeatureState::unknown;
  return *enabled ? POSFeatureState::enabled : POSFeatureState::disabled;
}

POSFeatureAvailabilityController::POSFeatureAvailabilityController(
    std::shared_ptr<POSFeatureCacheRepository> repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

POSFeatureAvailabilityController::~POSFeatureAvailabilityController() {
  // Wake every answer still waiting for its write; they find the controller gone.
  for (auto& write : writes_) write->done.finish();
}

void POSFeatureAvailabilityController::setState(POSFeatureAvailability state) {
  state_ = std::move(state);
  emit changed();
}

QCoro::Task<> POSFeatureAvailabilityController::restore(std::optional<POSFeatureScope> scope) {
  // If this call takes 1 and an observe() raises the counter to 2 during the read, the resumed
  // read sees 2 != 1 and leaves the fresher state alone.
  const int generation = ++generation_;
  POSFeatureAvailability fresh;
  fresh.scope = scope;
  setState(fresh);
  if (!scope) co_return;
  QPointer<POSFeatureAvailabilityController> self(this);
  std::shared_ptr<POSFeatureCacheRepository> repository = repository_;
  try {
    const nlohmann::ordered_json stored = co_await repository->read(*scope);
    // self must be tested first: generation_ cannot be read once the controller is gone.
    if (!self || generation_ != generation) co_return;
    POSFeatureAvailability restored;
    restored.scope = scope;
    restored.optionalFeatures = featuresOf(stored);
    restored.channelAvailability = channelsOf(stored);
    restored.cached = restored.optionalFeatures || restored.channelAvailability;
    setState(std::move(restored));
  } catch (...) {
    // An unreadable cache counts as empty: the state of the first step stays.
  }
}

QCoro::Task<> POSFeatureAvailabilityController::observe(POSFeatureScope scope,
                                                        nlohmann::ordered_json answer) {
  // An answer for a scope left in the meantime must neither change the state nor reach the cache.
  if (state_.scope != scope) co_return;
  ++generation_;
  const std::optional<POSOptionalFeatures> features = featuresOf(answer);
  const std::optional<POSChannelAvailability> channels = channelsOf(answer);
  POSFeatureAvailability next;
  next.scope = scope;
  // A part missing from the answer keeps its last value, which a later failed() with keepCached
  // can bring back into use; until then the flag below makes it read as unknown.
  next.optionalFeatures = features ? features : state_.optionalFeatures;
  next.channelAvailability = channels ? channels : state_.channelAvailability;
  next.optionalFeaturesUnknown = !features;
  next.channelAvailabilityUnknown = !channels;
  setState(std::move(next));
  if (!features && !channels) co_return;

  auto write = std::make_unique<PendingWrite>();
  write->scope = scope;
  write->features = features;
  write->channels = channels;
  write->done.start();
  // Taken before the entry enters the queue, because drainWrites() may pop, finish and destroy it
  // before returning.
  QFuture<void> done = write->done.future();
  writes_.push_back(std::move(write));
  // A loop already running picks up the new entry itself; a second one would let two saves
  // overlap.
  if (!draining_) drainWrites();
  // No member may be touched after this wait, as the destructor may be what ended it.
  co_await done;
}

QCoro::Task<> POSFeatureAvailabilityController::drainWrites() {
  draining_ = true;
  QPointer<POSFeatureAvailabilityController> self(this);
  std::shared_ptr<POSFeatureCacheRepository> repository = repository_;
  while (self && !writes_.empty()) {
    // Moved into a local so the entry survives the controller's destruction during the save, and
    // finish() below still wakes its waiter.
    std::unique_ptr<PendingWrite> write = std::move(writes_.front());
    writes_.pop_front();
    try {
      co_await repository->save(write->scope, write->features, write->channels);
    } catch (...) {
      // Dropped: the next answer writes again.
    }
    write->done.finish();
  }
  if (self) draining_ = false;
}

void POSFeatureAvailabilityController::failed(const POSFeatureScope& scope, bool keepCached) {
  if (state_.scope != scope) return;
  ++generation_;
  POSFeatureAvailability next = state_;
  // With keepCached and only channels held, cached becomes true, the features turn unknown and the
  // channels count again even if an earlier answer had flagged them. Without keepCached both parts
  // turn unknown, though their values stay in the state.
  next.cached = keepCached && (next.optionalFeatures || next.channelAvailability);
  next.optionalFeaturesUnknown = !(keepCached && next.optionalFeatures);
  next.channelAvailabilityUnknown = !(keepCached && next.channelAvailability);
  setState(std::move(next));
}

// Every state but disabled, enabled included, gets the unconfirmed text, so ask for a message only
// when the feature is not enabled.
QString posMembershipAvailabilityMessage(QStringView langCode, POSFeatureState state) {
  if (state == POSFeatureState::disabled) {
    return posAdhocTextForLang(
        langCode,
        "Membership is closed. Existing member records remain available; new links and member "
        "benefits are unavailable.",
        "La fidelización está desactivada. Se conservan los registros; no se permiten nuevas "
        "vinculaciones ni beneficios.",
        "本店会员经营已关闭。原会员和权益记录保留，不可新增绑定或使用会员优惠。",
        {.zhTW = "本店會員經營已關閉。原會員和權益紀錄保留，不可新增綁定或使用會員優惠。"});
  }
  return posAdhocTextForLang(
      langCode,
      "Membership availability is unconfirmed. Existing records remain; refresh before new member "
      "operations.",
      "No se ha confirmado la fidelización. Se conservan los registros; actualiza antes de nuevas "
      "operaciones.",
      "会员状态暂未确认。原记录保留，刷新后再新增会员业务。",
      {.zhTW = "會員狀態暫未確認。原紀錄保留，重新整理後再新增會員業務。"});
}

QString posChannelAvailabilityMessage(QStringView langCode, POSFeatureState state) {
  if (state == POSFeatureState::disabled) {
    return posAdhocTextForLang(
        langCode, "New orders are closed for this channel. Existing orders remain available.",
        "Este canal no admite nuevos pedidos. Los pedidos existentes siguen disponibles.",
        "本渠道已停止新开单，已有订单继续处理。",
        {.zhTW = "本渠道已停止新開單，已有訂單繼續處理。"});
  }
  return posAdhocTextForLang(
      langCode,
      "Ordering availability is unconfirmed. Refresh to check; existing orders remain available.",
      "No se ha confirmado la disponibilidad. Actualiza para comprobarla; se conservan los pedidos "
      "existentes.",
      "接单状态暂未确认，请刷新。已有订单仍可处理。",
      {.zhTW = "接單狀態暫未確認，請重新整理。已有訂單仍可處理。"});
}

}  // namespace pos

#include "moc_pos_feature_availability_controller.cpp"
