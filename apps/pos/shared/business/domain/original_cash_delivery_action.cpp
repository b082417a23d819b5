/*
 * Rebuilds a refund's cash delivery from its database row and refuses a row that its own event
 * history does not explain. restore goes from the cheap checks to the costly ones: the numbers and
 * state name, the history's shape and exact text, then the events one by one, and last the row
 * against the finished list. Each event is judged by its position and by the events already
 * accepted, so they have to be read in order. toJson writes an event in the form that the reader
 * here accepts.
 */
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kDeliveryUnknownState =
    OriginalRuleFailure::state(u"Unknown original cash delivery state");
constexpr auto kDeliveryTimeOrder = OriginalRuleFailure::state(u"Cash delivery time order differs");
// The history as a whole is wrong: its keys, its version, its number of events or its spelling.
constexpr auto kDeliveryHistory =
    OriginalRuleFailure::state(u"Original cash delivery history requires recovery");
constexpr auto kDeliverySupervisorHistory =
    OriginalRuleFailure::state(u"Incomplete supervisor cash recovery history");
// An event has the wrong keys or value types, or a revision other than its position. An event that
// is well formed but not allowed at its place raises kDeliveryTransition instead.
constexpr auto kDeliveryEventShape =
    OriginalRuleFailure::state(u"Original cash delivery event differs");
constexpr auto kDeliveryTransition =
    OriginalRuleFailure::state(u"Original cash delivery transition differs");
constexpr auto kDeliveryAttempt =
    OriginalRuleFailure::state(u"Original cash delivery attempt changed");
constexpr auto kDeliveryRow =
    OriginalRuleFailure::state(u"Original cash delivery row and history differ");

constexpr qint64 kDeliveryHistoryBudget = 8192;

// What a kept history is checked against: the rest of its row.
Json deliveryRowFacts(const std::optional<QString>& activeAttemptKey, qint64 createdAtMillis,
                      qint64 revision, const OriginalCashDeliverySource& source,
                      const QString& state, qint64 updatedAtMillis) {
  // An absent attempt key is given as JSON null, so the facts have the same eight keys for each
  // row.
  return Json{
      {"active_attempt_key", activeAttemptKey ? Json(fiscalUtf8(*activeAttemptKey)) : Json()},
      {"created_at_ms", createdAtMillis},
      {"revision", revision},
      {"scope_key", fiscalUtf8(source.scopeKey())},
      {"operation_key", fiscalUtf8(source.operationKey())},
      {"original_payload_sha256", fiscalUtf8(source.originalPayloadSha256())},
      {"state", fiscalUtf8(state)},
      {"updated_at_ms", updatedAtMillis}};
}
// One revision stands for one event, and the longest history has three: the first record, the
// start and the confirmation.
constexpr qint64 kDeliveryMaxRevision = 3;

constexpr std::string_view kDeliveryHistoryKeys[] = {"version", "events"};
constexpr std::string_view kDeliveryEventKeys[] = {"type", "revision", "actor_staff_no",
                                                   "attempt_key", "occurred_at_millis"};
// The five ordinary keys plus recovery. The sets are exact, so an ordinary event that carries a
// recovery is refused, and so is a supervisor's event without one.
constexpr std::string_view kDeliverySupervisorEventKeys[] = {
    "type", "revision", "actor_staff_no", "attempt_key", "occurred_at_millis", "recovery"};

struct DeliveryStateName {
  OriginalCashDeliveryState state;
  const char16_t* name;
};

// Read in both directions, by the name lookup and by the parser. A state without a row here would
// get an empty name and could not be read back.
constexpr DeliveryStateName kDeliveryStateNames[] = {
    {OriginalCashDeliveryState::notStarted, u"not_started"},
    {OriginalCashDeliveryState::unknown, u"unknown"},
    {OriginalCashDeliveryState::confirmed, u"confirmed"},
    {OriginalCashDeliveryState::legacyUnknown, u"legacy_unknown"},
};

// Only for rows that are not legacy. The last return covers revision 3 alone, because restore has
// already limited the revision to 1 to 3.
OriginalCashDeliveryState deliveryStateOfRevision(qint64 revision) {
  if (revision == 1) return OriginalCashDeliveryState::notStarted;
  if (revision == 2) return OriginalCashDeliveryState::unknown;
  return OriginalCashDeliveryState::confirmed;
}

// The type an event must have at its position.
QStringView deliveryEventType(qint64 position, bool supervisorHistory, bool legacy) {
  if (position == 1) return legacy ? u"legacy_observed" : u"created";
  if (position == 2) return u"started";
  return supervisorHistory ? u"supervisor_confirmed" : u"confirmed";
}

// One event at `position` (from 1), after those already read into `earlier`.
OriginalCashDeliveryEvent restoreDeliveryEvent(const Json& event, qint64 position,
                                               bool supervisorHistory, bool legacy,
                                               const QList<OriginalCashDeliveryEvent>& earlier) {
  // A supervisor's history differs from an ordinary one only in its third event; the first two
  // keep the ordinary keys and rules.
  const bool bySupervisor = supervisorHistory && position == 3;
  if (bySupervisor) {
    requireExactKeySet(event, kDeliverySupervisorEventKeys, kDeliveryEventShape);
  } else {
    requireExactKeySet(event, kDeliveryEventKeys, kDeliveryEventShape);
  }
  const Json& occurred = event.at("occurred_at_millis");
  const Json& attempt = event.at("attempt_key");
  const QString actor = requireText(event.at("actor_staff_no"), kDeliveryEventShape);
  const QString type = requireText(event.at("type"), kDeliveryEventShape);
  // The range is a single number: the second entry must carry revision 2 and nothing else, so
  // entries cannot be swapped, skipped or repeated.
  if (!isOriginalInteger(event.at("revision"), position, position) ||
      !occurred.is_number_integer()) {
    kDeliveryEventShape.raise();
  }

  deliveryReference(actor);
  // The range is checked before the conversion to qint64, so a number too large for it never
  // reaches get.
  deliveryInteger(occurred);
  const qint64 occurredAtMillis = occurred.get<qint64>();

  if (type != deliveryEventType(position, supervisorHistory, legacy)) kDeliveryTransition.raise();

  if (position == 1) {
    if (!attempt.is_null()) kDeliveryTransition.raise();
  } else {
    // There is an earlier event here, because restore appends each event before it reads the next;
    // front and back would be invalid on an empty list.
    const OriginalCashDeliveryEvent& first = earlier.front();
    if (!attempt.is_string()) kDeliveryTransition.raise();
    if (bySupervisor) {
      // A supervisor's confirmation must come from someone other than the staff member of the
      // first event. Looking up recovery cannot fail, since the key set was checked above.
      if (actor == first.actorStaffNo() || !event.at("recovery").is_object()) {
        kDeliveryTransition.raise();
      }
    } else if (actor != first.actorStaffNo()) {
      kDeliveryTransition.raise();
    }
    // Equal times are allowed: 1000, 1000, 1500 passes, while 1000, 900 is refused.
    if (occurredAtMillis < earlier.back().occurredAtMillis()) kDeliveryTransition.raise();
  }

  std::optional<QString> attemptKey;
  if (position > 1) {
    attemptKey = originalText(attempt);
    deliveryReference(*attemptKey);
    // The start brings in the attempt key and the confirmation must repeat it, so a confirmation
    // cannot close a different attempt.
    if (position == 3 && attemptKey != earlier.back().attemptKey()) kDeliveryAttempt.raise();
  }

  std::optional<CashDeliveryRecoveryDecision> recovery;
  if (bySupervisor) recovery = CashDeliveryRecoveryDecision::fromJson(event.at("recovery"));
  // Position and time are both qint64, so the compiler would not notice if they were swapped.
  return {type, actor, position, occurredAtMillis, std::move(attemptKey), std::move(recovery)};
}

}  // namespace

QString originalCashDeliveryStateName(OriginalCashDeliveryState state) {
  for (const DeliveryStateName& entry : kDeliveryStateNames) {
    if (entry.state == state) return QString::fromUtf16(entry.name);
  }
  // A null string, for a value that has no row in the table.
  return {};
}

OriginalCashDeliveryState parseOriginalCashDeliveryState(const QString& text) {
  for (const DeliveryStateName& entry : kDeliveryStateNames) {
    if (text == QStringView(entry.name)) return entry.state;
  }
  kDeliveryUnknownState.raise();
}

OriginalCashDeliveryEvent::OriginalCashDeliveryEvent(
    QString type, QString actorStaffNo, qint64 revision, qint64 occurredAtMillis,
    std::optional<QString> attemptKey, std::optional<CashDeliveryRecoveryDecision> recovery)
    : type_(std::move(type)),
      actorStaffNo_(std::move(actorStaffNo)),
      revision_(revision),
      occurredAtMillis_(occurredAtMillis),
      attemptKey_(std::move(attemptKey)),
      recovery_(std::move(recovery)) {}

// attempt_key stays in the object as null because the reader requires the key, while an absent
// recovery is left out because the reader would refuse it.
Json OriginalCashDeliveryEvent::toJson() const {
  Json json = Json::object();
  json["type"] = fiscalUtf8(type_);
  json["revision"] = revision_;
  json["actor_staff_no"] = fiscalUtf8(actorStaffNo_);
  json["attempt_key"] = attemptKey_ ? Json(fiscalUtf8(*attemptKey_)) : Json(nullptr);
  json["occurred_at_millis"] = occurredAtMillis_;
  if (recovery_) json["recovery"] = recovery_->toJson();
  return json;
}

OriginalCashDeliveryAction::OriginalCashDeliveryAction(
    OriginalCashDeliverySource source, OriginalCashDeliveryState state, qint64 revision,
    qint64 createdAtMillis, qint64 updatedAtMillis, std::optional<QString> activeAttemptKey,
    QList<OriginalCashDeliveryEvent> events, QString historyJson)
    : source_(std::move(source)),
      state_(state),
      revision_(revision),
      createdAtMillis_(createdAtMillis),
      updatedAtMillis_(updatedAtMillis),
      activeAttemptKey_(std::move(activeAttemptKey)),
      events_(std::move(events)),
      historyJson_(std::move(historyJson)) {}

OriginalCashDeliveryAction OriginalCashDeliveryAction::restore(
    const std::optional<QString>& activeAttemptKey, qint64 createdAtMillis,
    const QString& historyJson, qint64 revision, const OriginalCashDeliverySource& source,
    const QString& state, qint64 updatedAtMillis) {
  // A named object, so it lives until restore returns or throws; the parameters its lambda refers
  // to outlive it.
  const PosAcceptedNote acceptedInput("OriginalCashDeliveryAction.restore", historyJson, [&] {
    return deliveryRowFacts(activeAttemptKey, createdAtMillis, revision, source, state,
                            updatedAtMillis);
  });
  deliveryInteger(revision, kDeliveryMaxRevision);
  deliveryInteger(createdAtMillis);
  deliveryInteger(updatedAtMillis);
  if (updatedAtMillis < createdAtMillis) kDeliveryTimeOrder.raise();
  const OriginalCashDeliveryState parsed = parseOriginalCashDeliveryState(state);

  const Json history = readFiscalJson(historyJson);
  requireExactKeySet(history, kDeliveryHistoryKeys, kDeliveryHistory);
  const Json& version = history.at("version");
  const Json& entries = history.at("events");
  // The count must equal the revision. This keeps the index in the loop below within the array
  // and, as the revision is at least 1, leaves at least one event for the final comparison.
  if (!isOriginalInteger(version, 1, 2) || !entries.is_array() ||
      static_cast<qint64>(entries.size()) != revision) {
    kDeliveryHistory.raise();
  }
  // The text itself must match, not just its values: one added space between two keys is enough to
  // refuse the row.
  if (fiscalCanonicalJson(history, kDeliveryHistoryBudget) != historyJson) kDeliveryHistory.raise();

  const bool supervisorHistory = version == 2;
  if (supervisorHistory && (parsed != OriginalCashDeliveryState::confirmed || revision != 3)) {
    kDeliverySupervisorHistory.raise();
  }

  // Taken from the row's state, not from the history, so the first event must then agree with it
  // by being legacy_observed.
  const bool legacy = parsed == OriginalCashDeliveryState::legacyUnknown;
  QList<OriginalCashDeliveryEvent> events;
  events.reserve(entries.size());
  for (qint64 position = 1; position <= revision; ++position) {
    // The list passed as the earlier events does not yet hold the new one, which is appended only
    // after it has been accepted.
    events.append(restoreDeliveryEvent(entries.at(static_cast<size_t>(position - 1)), position,
                                       supervisorHistory, legacy, events));
  }

  // A legacy row with a started event passes the event checks and is stopped here, as it may only
  // have revision 1. Likewise state "unknown" with three valid events fails, because revision 3
  // means confirmed.
  const bool stateAgrees = legacy ? revision == 1 : parsed == deliveryStateOfRevision(revision);
  // At revision 1 both attempt keys are absent and compare equal. From revision 2 on, the row must
  // hold the key of the last event.
  if (!stateAgrees || activeAttemptKey != events.back().attemptKey() ||
      createdAtMillis != events.front().occurredAtMillis() ||
      updatedAtMillis != events.back().occurredAtMillis()) {
    kDeliveryRow.raise();
  }
  return {source,          parsed,           revision,          createdAtMillis,
          updatedAtMillis, activeAttemptKey, std::move(events), historyJson};
}

OriginalCashDeliveryView::OriginalCashDeliveryView(OriginalCashDeliverySource source,
                                                   POSBusinessRefund refund,
                                                   std::optional<OriginalCashDeliveryAction> action,
                                                   bool started)
    : source_(std::move(source)),
      refund_(std::move(refund)),
      action_(std::move(action)),
      started_(started) {}

}  // namespace pos
