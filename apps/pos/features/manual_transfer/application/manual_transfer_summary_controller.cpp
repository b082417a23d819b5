/*
 * Polls the service for a small summary of bank transfers and publishes it as one state object.
 * The build step starts a repeating timer and queues a first load, refresh turns the client's JSON
 * answer into a state, and set stores that state and signals when it differs. A generation counter
 * and the session's state object decide after the wait whether an answer still counts. The owner
 * has to call sessionChanged when the session moves, because the polling is set up for the
 * identity and permissions seen by the last build.
 */
#include "apps/pos/features/manual_transfer/application/manual_transfer_summary_controller.h"

#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

namespace {

const QString kSummaryRead = QStringLiteral("payment.read");

bool summaryApplies(const ManualTransferSession& session) {
  return session.authenticated() && session.has(kSummaryRead);
}

}  // namespace

ManualTransferSummaryController::ManualTransferSummaryController(
    ManualTransferSummaryOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

ManualTransferSummaryController::~ManualTransferSummaryController() = default;

// The state is stored before the signal goes out, so a slot that reads state() sees the new one.
// An equal state ends here without a signal.
void ManualTransferSummaryController::set(const ManualTransferSummaryState& state) {
  if (state == state_) return;
  state_ = state;
  emit changed();
}

void ManualTransferSummaryController::build() {
  // A load still waiting carries an older number, so its answer is dropped when it arrives.
  ++generation_;
  delete timer_;
  timer_ = nullptr;
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  built_ = true;
  builtIdentity_ = session.identity();
  builtPermissions_ = session.permissions();
  if (!summaryApplies(session)) {
    set(ManualTransferSummaryState::notApplicable());
    return;
  }
  timer_ = new QTimer(this);
  timer_->setInterval(options_.interval);
  QPointer<ManualTransferSummaryController> self(this);
  connect(timer_, &QTimer::timeout, this, [self] {
    if (self) self->refresh();
  });
  timer_->start();
  // The first load runs on a later turn of the event loop. If a refresh or another build comes
  // first, the number has moved on, say from 5 to 6, and this load is skipped.
  const qint64 generation = generation_;
  QTimer::singleShot(0, this, [self, generation] {
    if (self && self->generation_ == generation) self->refresh();
  });
  set(ManualTransferSummaryState::waiting());
}

void ManualTransferSummaryController::sessionChanged() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (built_ && session.identity() == builtIdentity_ && session.permissions() == builtPermissions_)
    return;
  build();
}

QCoro::Task<> ManualTransferSummaryController::refresh() {
  const ManualTransferSession session =
      options_.session ? options_.session() : ManualTransferSession{};
  if (!summaryApplies(session) || !session.client) {
    set(ManualTransferSummaryState::notApplicable());
    co_return;
  }
  QPointer<ManualTransferSummaryController> self(this);
  // The latest refresh wins: an earlier one that answers later finds a higher number and changes
  // nothing.
  const qint64 generation = ++generation_;
  const auto client = session.client;
  const auto stateObject = session.state;
  // Tests self first, because the controller may have been destroyed during the wait. The state
  // objects are compared by pointer, so a new session state makes the answer stale even when its
  // contents are equal.
  auto stillCurrent = [self, generation, stateObject] {
    if (!self || self->generation_ != generation) return false;
    const ManualTransferSession now =
        self->options_.session ? self->options_.session() : ManualTransferSession{};
    return now.state == stateObject;
  };
  try {
    auto loading = client->getManualTransferSummary();
    const nlohmann::ordered_json answer = co_await loading;
    if (!stillCurrent()) co_return;
    const auto find = [&answer](const char* key) -> const nlohmann::ordered_json* {
      if (!answer.is_object()) return nullptr;
      const auto it = answer.find(key);
      return it == answer.end() ? nullptr : &*it;
    };
    const auto* enabled = find("enabled");
    const auto* visible = find("navigation_visible");
    const auto* count = find("pending_review_count");
    // An integer only: 2.0 or 2e0 is a number of another kind.
    if (enabled && enabled->is_boolean() && visible && visible->is_boolean() && count &&
        count->is_number_integer()) {
      // Starts from a fresh state, which also clears an earlier unconfirmed mark.
      ManualTransferSummaryState next;
      next.loaded = true;
      next.enabled = enabled->get<bool>();
      // Unsigned values beyond the qint64 range are capped before the cast. The next step raises
      // negative counts to 0, so -3 reads as 0.
      const qint64 pending = count->is_number_unsigned()
                                 ? qint64(std::min<std::uint64_t>(count->get<std::uint64_t>(),
                                                                  std::uint64_t(INT64_MAX)))
                                 : count->get<qint64>();
      next.pendingReviewCount = std::max<qint64>(0, pending);
      // A disabled module stays out of the navigation even when the answer calls it visible.
      next.navigationVisible = next.enabled && visible->get<bool>();
      set(next);
      co_return;
    }
    // An answer of another shape: availability unconfirmed, as for a service outage.
    ManualTransferSummaryState kept = self->state_;
    kept.unconfirmed = true;
    set(kept);
  } catch (const PosApiException& error) {
    if (!stillCurrent()) co_return;
    // A 401 concerns the session, so the summary is left as it was and is not marked unconfirmed.
    if (error.statusCode() == 401) {
      if (self->options_.handleUnauthorized)
        self->options_.handleUnauthorized(error.sessionScope());
      co_return;
    }
    ManualTransferSummaryState kept = self->state_;
    kept.unconfirmed = true;
    self->set(kept);
  } catch (...) {
    if (!stillCurrent()) co_return;
    ManualTransferSummaryState kept = self->state_;
    kept.unconfirmed = true;
    self->set(kept);
  }
}

}  // namespace pos

#include "moc_manual_transfer_summary_controller.cpp"
