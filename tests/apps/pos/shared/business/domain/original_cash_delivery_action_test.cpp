// Cash delivery records: the field checks, the source and the supervisor's decision, and the
// restore of a stored row against its history.
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"

#include <vector>

#include "apps/pos/shared/business/domain/original_cash_input.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Sixty-four lower-case characters are the accepted digest form; the source test refuses the same
// letter in upper case and a digest of 63.
const QString kDeliveryDigest = QString(64, u'b');
const QString kDeliveryBadReference =
    QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kDeliveryInteger =
    QStringLiteral("PosStateError: Invalid original cash delivery integer");
// The history, event, transition and row messages belong to successive stages of a restore: the
// text as a whole, the shape of one event, its place in the sequence, and last the row's columns
// against the events. The message therefore tells how far a bad row got.
const QString kDeliveryHistory =
    QStringLiteral("PosStateError: Original cash delivery history requires recovery");
const QString kDeliveryEventShape =
    QStringLiteral("PosStateError: Original cash delivery event differs");
const QString kDeliveryTransition =
    QStringLiteral("PosStateError: Original cash delivery transition differs");
const QString kDeliveryRow =
    QStringLiteral("PosStateError: Original cash delivery row and history differ");
const QString kDecisionEvidence =
    QStringLiteral("PosStateError: Exact cash recovery evidence required");
const QString kDecisionShape = QStringLiteral("PosStateError: Cash recovery decision differs");

// restoreRow passes this same source and the last test compares it with action.source(), so both
// must come from one place.
OriginalCashDeliverySource deliverySource() {
  return {workedScope().scopeKey(), QStringLiteral("refund-op-1"), kDeliveryDigest};
}

// The key order matters here: the decision's toJson() is compared with this object as dumped text,
// not as a set of values.
Json recoveryJson() {
  return parsed(R"({"command_key":"cash-recovery-1","reason":"Counted with the guest",)"
                R"("authorization_no":"AUTH-9","fingerprint":)"
                R"("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"})");
}

// An event as the journal writes it; a null attempt key is written as null.
Json deliveryEvent(const char* type, qint64 revision, const char* actor, const char* attempt,
                   qint64 at) {
  // Keys are added in the order in which an event's toJson() writes them, because the event test
  // compares the two dumps. In a row's history the order given here is lost, as
  // fiscalCanonicalJson sorts the keys.
  Json event = Json::object();
  event["type"] = type;
  event["revision"] = revision;
  event["actor_staff_no"] = actor;
  // A null pointer must become a JSON null and not a left-out key: an event without the key is
  // refused for its shape, even where no attempt exists yet.
  event["attempt_key"] = attempt ? Json(attempt) : Json(nullptr);
  event["occurred_at_millis"] = at;
  return event;
}

// The defaults continue startedEvents(): revision 3, the same attempt key, and a time after 2000.
// The actor S-9 has to differ from S-1, since a supervisor's confirmation by the refunding
// employee is refused.
Json supervisorEvent(const char* actor = "S-9", const char* attempt = "att-1", qint64 at = 3000) {
  Json event = deliveryEvent("supervisor_confirmed", 3, actor, attempt, at);
  event["recovery"] = recoveryJson();
  return event;
}

// The rows are filled by position, so the order of the fields is part of the contract with
// actionDeliveryRow. Reordering the two numbers or the two texts would still compile and swap
// columns silently.
struct DeliveryRow {
  std::optional<QString> attempt;
  qint64 created;
  QString history;
  qint64 revision;
  QString state;
  qint64 updated;
};

// The row's columns as the events give them; a field the events do not give right reads as none
// or 1, for the rows whose events are refused first.
std::optional<QString> deliveryRowAttempt(const Json& event) {
  // A missing or non-text key reads as no attempt instead of throwing, so a row with a malformed
  // event can still be built and the refusal is left to restore.
  const auto found = event.find("attempt_key");
  if (found == event.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// The fallback is 1 because 0 would be refused as a column before the events are read. It can
// still break the time order: a last event with "2000" as text gives updated 1 against created
// 1000, so that table row sets updated back to 2000.
qint64 deliveryRowMillis(const Json& event) {
  const auto found = event.find("occurred_at_millis");
  return found != event.end() && found->is_number_integer() ? found->get<qint64>() : 1;
}

// A row whose columns agree with the canonical history of `events`.
DeliveryRow actionDeliveryRow(const char* state, int version, const std::vector<Json>& events) {
  // The columns are derived from the events, which must not be empty as the first and last are
  // read. startedEvents() gives attempt att-1, created 1000, revision 2 and updated 2000. State
  // and version are passed separately, so that a caller can pair them with events that do not
  // support them.
  Json history = Json::object();
  history["version"] = version;
  history["events"] = Json(events);
  return {deliveryRowAttempt(events.back()),  deliveryRowMillis(events.front()),
          fiscalCanonicalJson(history, 8192), static_cast<qint64>(events.size()),
          QString::fromLatin1(state),         deliveryRowMillis(events.back())};
}

// One event and no attempt: revision 1, with created and updated both 1000. Many rows below start
// from this one and spoil a single part of it.
DeliveryRow notStartedRow() {
  return actionDeliveryRow("not_started", 1, {deliveryEvent("created", 1, "S-1", nullptr, 1000)});
}

// Both events have the same actor, since a start by anyone other than the creator is refused, and
// the attempt key first appears with the start.
std::vector<Json> startedEvents() {
  return {deliveryEvent("created", 1, "S-1", nullptr, 1000),
          deliveryEvent("started", 2, "S-1", "att-1", 2000)};
}

// The first two events stay valid, so a refusal in a row built here comes from the third event or
// from the state and version chosen for it.
std::vector<Json> confirmedEvents(Json third) {
  std::vector<Json> events = startedEvents();
  events.push_back(std::move(third));
  return events;
}

DeliveryRow confirmedRow() {
  return actionDeliveryRow("confirmed", 1,
                           confirmedEvents(deliveryEvent("confirmed", 3, "S-1", "att-1", 3000)));
}

// A supervisor's confirmation needs history version 2. The same kind of event in a version 1
// history is refused as a wrong transition, and version 2 on a merely started row as an incomplete
// recovery.
DeliveryRow supervisorRow(Json third = supervisorEvent()) {
  return actionDeliveryRow("confirmed", 2, confirmedEvents(std::move(third)));
}

// The source is not part of the row, so the rows in these tests are all restored for the same
// refund operation.
OriginalCashDeliveryAction restoreRow(const DeliveryRow& row) {
  return OriginalCashDeliveryAction::restore(row.attempt, row.created, row.history, row.revision,
                                             deliverySource(), row.state, row.updated);
}

// The row is taken by value and changed after its columns were derived. That is how a column comes
// to disagree with an otherwise valid history, and the shared builders stay untouched.
template <typename Edit>
DeliveryRow edited(DeliveryRow row, Edit edit) {
  edit(row);
  return row;
}

TEST(OriginalCashDelivery, FieldChecks) {
  // Letters, digits, hyphen, underscore and colon pass, up to 100 characters. The refused values
  // are the empty text, 101 characters, a leading blank and a trailing line feed, so nothing is
  // trimmed before the check.
  EXPECT_EQ(raised([] { deliveryReference(QStringLiteral("refund-op_1:A")); }), kBusinessPassed);
  EXPECT_EQ(raised([] { deliveryReference(QString(100, u'k')); }), kBusinessPassed);
  for (const QString& bad :
       {QString(), QString(101, u'k'), QStringLiteral(" refund"), QStringLiteral("refund\n")}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(raised([&] { deliveryReference(bad); }), kDeliveryBadReference);
  }

  struct Case {
    const char* name;
    TestFunction<void()> check;
    bool passes;
  };
  // Without a second argument the range runs from 1 to 2^53 - 1; with one, that value is the
  // inclusive upper limit, so 3 of 3 passes and 4 of 3 does not. For JSON the kind counts as well
  // as the value: 7.0 is refused although it is whole.
  const Case cases[] = {
      {"1", [] { deliveryInteger(1); }, true},
      {"0", [] { deliveryInteger(0); }, false},
      {"2^53 - 1", [] { deliveryInteger(kOriginalSafeIntegerMax); }, true},
      {"2^53", [] { deliveryInteger(kOriginalSafeIntegerMax + 1); }, false},
      {"3 of 3", [] { deliveryInteger(3, 3); }, true},
      {"4 of 3", [] { deliveryInteger(4, 3); }, false},
      {"JSON 7", [] { deliveryInteger(parsed("7")); }, true},
      {"JSON 7.0", [] { deliveryInteger(parsed("7.0")); }, false},
      {"JSON text", [] { deliveryInteger(parsed(R"("7")")); }, false},
      {"JSON -1", [] { deliveryInteger(parsed("-1")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised(c.check), c.passes ? kBusinessPassed : kDeliveryInteger);
  }

  // Name and parser must be each other's inverse, because the state is kept in the row as text. A
  // state added to one side only would write rows that cannot be read back.
  for (const auto state :
       {OriginalCashDeliveryState::notStarted, OriginalCashDeliveryState::unknown,
        OriginalCashDeliveryState::confirmed, OriginalCashDeliveryState::legacyUnknown}) {
    EXPECT_EQ(parseOriginalCashDeliveryState(originalCashDeliveryStateName(state)), state);
  }
  EXPECT_EQ(originalCashDeliveryStateName(OriginalCashDeliveryState::legacyUnknown),
            QStringLiteral("legacy_unknown"));
  // Parsing is case-sensitive: "confirmed" is a state, "Confirmed" is not.
  EXPECT_EQ(raised([] { parseOriginalCashDeliveryState(QStringLiteral("Confirmed")); }),
            QStringLiteral("PosStateError: Unknown original cash delivery state"));

  // The pending signal is a state error, and a type of its own.
  try {
    // Catching by the base type is part of the test. If the pending signal no longer derived from
    // PosStateError, it would pass this handler and fail the test as an uncaught exception.
    throw OriginalCashDeliveryPending(
        QStringLiteral("Cash delivery needs reconciliation before another refund, closure or "
                       "handover"));
  } catch (const PosStateError& error) {
    EXPECT_NE(dynamic_cast<const OriginalCashDeliveryPending*>(&error), nullptr);
    // The name is the derived type's own even through a base reference, so a report built from the
    // base still tells a pending delivery from other state errors.
    EXPECT_EQ(error.typeName(), QStringLiteral("OriginalCashDeliveryPending"));
  }
}

// As with the receipt, rows holding two faults fix which check speaks first: the source looks at
// its digests before the operation key, and the decision at its references before the reason.
TEST(OriginalCashDelivery, SourceAndDecisionCheckTheirFieldsInOrder) {
  const QString scopeKey = workedScope().scopeKey();
  const QString source =
      QStringLiteral("PosStateError: Exact original cash delivery source required");
  const QString upper = QString(64, u'B');
  struct Case {
    const char* name;
    TestFunction<void()> make;
    QString expected;
  };
  // The limit of 1000 counts encoded bytes, not characters. These two texts sit on either side of
  // it, while 334 euro signs are only 334 characters but 334 * 3 = 1002 bytes, and are refused.
  const QString reason1000 = QString(1000, u'r');
  const QString reason1001 = QString(1001, u'r');
  const QString fingerprint = QString(64, u'e');
  // The returned lambda captures by value because it runs long after this call has ended;
  // references to the parameters would dangle by then. The decision is built, and may throw, only
  // when raised() calls the lambda.
  const auto decision = [&](QString command, QString reason, QString authorization, QString print) {
    return [=] { CashDeliveryRecoveryDecision(command, reason, authorization, print); };
  };
  // The key "c/1" comes with an empty reason and "a b" with another, yet both report the
  // reference. In the DEL row the escape ends before the t, which is no hex digit; a letter from a
  // to f there would be read as part of the escape.
  const Case cases[] = {
      {"source", [&] { OriginalCashDeliverySource(scopeKey, "refund-op-1", kDeliveryDigest); },
       kBusinessPassed},
      {"upper-case scope key", [&] { OriginalCashDeliverySource(upper, "r", kDeliveryDigest); },
       source},
      {"payload digest of 63",
       [&] { OriginalCashDeliverySource(scopeKey, "r", QString(63, u'b')); }, source},
      {"operation key with a space",
       [&] { OriginalCashDeliverySource(scopeKey, "refund op", kDeliveryDigest); },
       kDeliveryBadReference},
      {"digest before the operation key",
       [&] { OriginalCashDeliverySource(scopeKey, "refund op", upper); }, source},
      {"decision", decision("cash-recovery-1", "Counted", "AUTH-9", fingerprint), kBusinessPassed},
      {"reason of 1000 bytes", decision("c", reason1000, "a", fingerprint), kBusinessPassed},
      {"reason of 1001 bytes", decision("c", reason1001, "a", fingerprint), kDecisionEvidence},
      {"reason of 334 three-byte characters", decision("c", QString(334, u'€'), "a", fingerprint),
       kDecisionEvidence},
      {"reason with a trailing blank", decision("c", "Counted ", "a", fingerprint),
       kDecisionEvidence},
      {"reason with a leading blank", decision("c", " Counted", "a", fingerprint),
       kDecisionEvidence},
      {"empty reason", decision("c", "", "a", fingerprint), kDecisionEvidence},
      {"reason with DEL", decision("c", "Coun\x7Fted", "a", fingerprint), kDecisionEvidence},
      {"reason with a line feed", decision("c", "Coun\nted", "a", fingerprint), kDecisionEvidence},
      {"upper-case fingerprint", decision("c", "Counted", "a", QString(64, u'E')),
       kDecisionEvidence},
      {"command key with a slash", decision("c/1", "", "a", fingerprint), kDeliveryBadReference},
      {"authorization before the reason", decision("c", "", "a b", fingerprint),
       kDeliveryBadReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised(c.make), c.expected);
  }

  const CashDeliveryRecoveryDecision read = CashDeliveryRecoveryDecision::fromJson(recoveryJson());
  EXPECT_EQ(read.reason(), QStringLiteral("Counted with the guest"));
  // Reading and writing back must give the same text, key order included, not just equal fields.
  EXPECT_EQ(read.toJson().dump(), recoveryJson().dump());
  // The first four variants and the list are wrong in form: a fifth key, a number where text is
  // due, or a key too few. The blank reason has the right form and fails on its content, so it
  // alone gives the evidence error.
  Json extra = recoveryJson();
  extra["note"] = "x";
  Json number = recoveryJson();
  number["authorization_no"] = 9;
  Json numberPrint = recoveryJson();
  numberPrint["fingerprint"] = 7;
  Json missing = recoveryJson();
  missing.erase("fingerprint");
  Json blank = recoveryJson();
  blank["reason"] = " ";
  for (const auto& [json, expected] :
       {std::pair{extra, kDecisionShape}, std::pair{number, kDecisionShape},
        std::pair{numberPrint, kDecisionShape}, std::pair{missing, kDecisionShape},
        std::pair{parsed("[]"), kDecisionShape}, std::pair{blank, kDecisionEvidence}}) {
    EXPECT_EQ(raised([&] { CashDeliveryRecoveryDecision::fromJson(json); }), expected);
  }
}

TEST(OriginalCashDelivery, EventJsonKeepsANullAttemptKeyAndAddsTheRecoveryOnlyWhenGiven) {
  // The constructor takes type, actor, revision, time and attempt, an order different from the
  // JSON keys checked below.
  const OriginalCashDeliveryEvent created(QStringLiteral("created"), QStringLiteral("S-1"), 1, 1000,
                                          std::nullopt);
  EXPECT_EQ(created.toJson().dump(),
            R"({"type":"created","revision":1,"actor_staff_no":"S-1","attempt_key":null,)"
            R"("occurred_at_millis":1000})");
  // With a decision given, "recovery" is written as the last key. The expected text comes from the
  // hand-built event, so this also checks that the test's own events match what the class writes.
  const OriginalCashDeliveryEvent confirmed(QStringLiteral("supervisor_confirmed"),
                                            QStringLiteral("S-9"), 3, 3000, QStringLiteral("att-1"),
                                            CashDeliveryRecoveryDecision::fromJson(recoveryJson()));
  EXPECT_EQ(confirmed.toJson().dump(), supervisorEvent().dump());
}

// A restore checks the columns first, then the history text, then the events in turn, and compares
// the row with the events at the end. To reach a later stage, a row must be valid for the earlier
// ones, which is why some rows repair a column that their faulty event has upset.
TEST(OriginalCashDelivery, RestoreExplainsTheRowByItsHistory) {
  std::vector<Json> reorderedEvents = startedEvents();
  Json& reordered = reorderedEvents[1];
  reordered = Json::object();
  reordered["revision"] = 2;
  reordered["type"] = "started";
  reordered["actor_staff_no"] = "S-1";
  reordered["attempt_key"] = "att-1";
  reordered["occurred_at_millis"] = 2000;
  DeliveryRow keysReordered = actionDeliveryRow("unknown", 1, reorderedEvents);
  // fiscalCanonicalJson has already sorted the keys of this history, so the order chosen above is
  // gone. The event is put back with its keys as given and the text written with dump(), which
  // does not sort. The values are unchanged and only the order is wrong.
  Json history = readFiscalJson(keysReordered.history);
  history["events"][1] = reordered;
  keysReordered.history = QString::fromStdString(history.dump());

  // Unlike edited(), this changes an event before the row is built, so the columns follow the
  // change. The events are a copy, and a null json removes the key while other text is parsed and
  // set, which can also add a key such as "recovery".
  const auto withEvent = [](const char* state, int version, std::vector<Json> events, size_t at,
                            const char* key, const char* json) {
    if (json == nullptr) {
      events[at].erase(key);
    } else {
      events[at][key] = readFiscalJson(QByteArray(json));
    }
    return actionDeliveryRow(state, version, events);
  };
  struct Case {
    const char* name;
    DeliveryRow row;
    QString expected;
  };
  // Some faults need care to be reached. Time 0 on the first event would also make created 0, so
  // created is set back to 1000 and the event's own check has to refuse it. The third event at
  // 1999 still leaves updated after created 1000; only the comparison with the start at 2000
  // catches it. Equal times pass. Version 1.0 is refused with the history, while 1000.0 inside an
  // event gives the snapshot's integer error.
  const Case cases[] = {
      {"not started", notStartedRow(), kBusinessPassed},
      {"started", actionDeliveryRow("unknown", 1, startedEvents()), kBusinessPassed},
      {"confirmed by the refunding employee", confirmedRow(), kBusinessPassed},
      {"confirmed by a supervisor", supervisorRow(), kBusinessPassed},
      {"legacy",
       actionDeliveryRow("legacy_unknown", 1,
                         {deliveryEvent("legacy_observed", 1, "S-1", nullptr, 1000)}),
       kBusinessPassed},
      {"equal event times",
       actionDeliveryRow("confirmed", 1,
                         {deliveryEvent("created", 1, "S-1", nullptr, 1000),
                          deliveryEvent("started", 2, "S-1", "att-1", 1000),
                          deliveryEvent("confirmed", 3, "S-1", "att-1", 1000)}),
       kBusinessPassed},
      // The row's columns.
      {"revision 0", edited(notStartedRow(), [](auto& r) { r.revision = 0; }), kDeliveryInteger},
      {"revision 4", edited(notStartedRow(), [](auto& r) { r.revision = 4; }), kDeliveryInteger},
      {"created at 0", edited(notStartedRow(), [](auto& r) { r.created = 0; }), kDeliveryInteger},
      {"updated beyond 2^53",
       edited(notStartedRow(), [](auto& r) { r.updated = kOriginalSafeIntegerMax + 1; }),
       kDeliveryInteger},
      {"updated before created", edited(notStartedRow(), [](auto& r) { r.updated = 999; }),
       QStringLiteral("PosStateError: Cash delivery time order differs")},
      {"state Confirmed", edited(confirmedRow(), [](auto& r) { r.state = "Confirmed"; }),
       QStringLiteral("PosStateError: Unknown original cash delivery state")},
      // The history as a whole.
      {"history not JSON", edited(notStartedRow(), [](auto& r) { r.history = "{"; }),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"not started at revision 2", edited(notStartedRow(), [](auto& r) { r.revision = 2; }),
       kDeliveryHistory},
      {"history with a third key",
       edited(notStartedRow(),
              [](auto& r) {
                // The added "v" sorts before "version", so the text stays canonical and the number
                // of keys is the only thing wrong.
                r.history.replace(QStringLiteral(R"("version")"), R"("v":1,"version")");
              }),
       kDeliveryHistory},
      {"history version 3",
       edited(notStartedRow(),
              [](auto& r) { r.history.replace(R"("version":1)", R"("version":3)"); }),
       kDeliveryHistory},
      {"history version 1.0",
       edited(notStartedRow(),
              [](auto& r) { r.history.replace(R"("version":1)", R"("version":1.0)"); }),
       kDeliveryHistory},
      {"event keys reordered", keysReordered, kDeliveryHistory},
      {"a space in the history",
       edited(notStartedRow(), [](auto& r) { r.history.replace(R"(":1,)", R"(": 1,)"); }),
       kDeliveryHistory},
      {"a real number in an event",
       edited(notStartedRow(), [](auto& r) { r.history.replace(":1000,", ":1000.0,"); }),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"supervisor history on a started row", actionDeliveryRow("unknown", 2, startedEvents()),
       QStringLiteral("PosStateError: Incomplete supervisor cash recovery history")},
      // Each event.
      {"event without its attempt key",
       withEvent("not_started", 1, {deliveryEvent("created", 1, "S-1", nullptr, 1000)}, 0,
                 "attempt_key", nullptr),
       kDeliveryEventShape},
      {"event of another position", withEvent("unknown", 1, startedEvents(), 1, "revision", "3"),
       kDeliveryEventShape},
      {"actor as number", withEvent("unknown", 1, startedEvents(), 1, "actor_staff_no", "1"),
       kDeliveryEventShape},
      {"time as text",
       edited(withEvent("unknown", 1, startedEvents(), 1, "occurred_at_millis", R"("2000")"),
              [](auto& r) { r.updated = 2000; }),
       kDeliveryEventShape},
      {"a recovery on a plain confirmation",
       withEvent("confirmed", 1,
                 confirmedEvents(deliveryEvent("confirmed", 3, "S-1", "att-1", 3000)), 2,
                 "recovery", R"({})"),
       kDeliveryEventShape},
      {"actor with a space",
       withEvent("unknown", 1, startedEvents(), 1, "actor_staff_no", R"("S 1")"),
       kDeliveryBadReference},
      {"time 0",
       edited(withEvent("unknown", 1, startedEvents(), 0, "occurred_at_millis", "0"),
              [](auto& r) { r.created = 1000; }),
       kDeliveryInteger},
      {"started first", withEvent("unknown", 1, startedEvents(), 0, "type", R"("started")"),
       kDeliveryTransition},
      {"legacy row created",
       actionDeliveryRow("legacy_unknown", 1, {deliveryEvent("created", 1, "S-1", nullptr, 1000)}),
       kDeliveryTransition},
      {"supervisor confirmation in a plain history",
       actionDeliveryRow(
           "confirmed", 1,
           confirmedEvents(deliveryEvent("supervisor_confirmed", 3, "S-9", "att-1", 3000))),
       kDeliveryTransition},
      {"an attempt key on the first event",
       withEvent("not_started", 1, {deliveryEvent("created", 1, "S-1", nullptr, 1000)}, 0,
                 "attempt_key", R"("att-0")"),
       kDeliveryTransition},
      {"started without an attempt key",
       withEvent("unknown", 1, startedEvents(), 1, "attempt_key", "null"), kDeliveryTransition},
      {"started by another employee",
       withEvent("unknown", 1, startedEvents(), 1, "actor_staff_no", R"("S-2")"),
       kDeliveryTransition},
      {"confirmed by another employee",
       actionDeliveryRow("confirmed", 1,
                         confirmedEvents(deliveryEvent("confirmed", 3, "S-2", "att-1", 3000))),
       kDeliveryTransition},
      {"supervisor confirmation by the refunding employee", supervisorRow(supervisorEvent("S-1")),
       kDeliveryTransition},
      {"recovery that is no object", supervisorRow([] {
         Json event = supervisorEvent();
         // A recovery that is no object already fails as a transition. The two rows further down
         // keep it an object, so they get as far as the decision's own checks.
         event["recovery"] = "Counted";
         return event;
       }()),
       kDeliveryTransition},
      {"a later event with a smaller time",
       actionDeliveryRow("confirmed", 1,
                         confirmedEvents(deliveryEvent("confirmed", 3, "S-1", "att-1", 1999))),
       kDeliveryTransition},
      {"attempt key with a dot",
       withEvent("unknown", 1, startedEvents(), 1, "attempt_key", R"("att.1")"),
       kDeliveryBadReference},
      {"a changed third attempt key",
       actionDeliveryRow("confirmed", 1,
                         confirmedEvents(deliveryEvent("confirmed", 3, "S-1", "att-2", 3000))),
       QStringLiteral("PosStateError: Original cash delivery attempt changed")},
      {"recovery with a fifth key", supervisorRow([] {
         Json event = supervisorEvent();
         // The extra key makes five, which the decision refuses by its shape before it looks at
         // any content.
         event["recovery"]["note"] = "x";
         return event;
       }()),
       kDecisionShape},
      {"recovery with a blank reason", supervisorRow([] {
         Json event = supervisorEvent();
         // The four keys are still there, so the shape passes and the empty reason is refused as
         // missing evidence.
         event["recovery"]["reason"] = "";
         return event;
       }()),
       kDecisionEvidence},
      // The row against its history.
      {"not started saved as unknown",
       edited(notStartedRow(), [](auto& r) { r.state = "unknown"; }), kDeliveryRow},
      {"legacy at revision 2",
       actionDeliveryRow("legacy_unknown", 1,
                         {deliveryEvent("legacy_observed", 1, "S-1", nullptr, 1000),
                          deliveryEvent("started", 2, "S-1", "att-1", 2000)}),
       kDeliveryRow},
      {"confirmed row saved as not started",
       edited(confirmedRow(), [](auto& r) { r.state = "not_started"; }), kDeliveryRow},
      {"started row without its active attempt",
       edited(actionDeliveryRow("unknown", 1, startedEvents()), [](auto& r) { r.attempt.reset(); }),
       kDeliveryRow},
      {"not started with an active attempt",
       edited(notStartedRow(), [](auto& r) { r.attempt = QStringLiteral("att-1"); }), kDeliveryRow},
      {"created after the first event", edited(confirmedRow(), [](auto& r) { r.created = 1001; }),
       kDeliveryRow},
      {"updated before the last event", edited(confirmedRow(), [](auto& r) { r.updated = 2999; }),
       kDeliveryRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only acceptance or refusal is judged here; what an accepted row holds after the restore is
    // checked in the next test.
    EXPECT_EQ(raised([&] { restoreRow(c.row); }), c.expected);
  }
}

TEST(OriginalCashDelivery, RestoredDeliveryKeepsItsRowAndEvents) {
  // The supervisor row is the fullest one: three events, an attempt key and a recovery. Revision 3
  // is the number of events, created is the time of the first, 1000, and updated that of the last,
  // 3000.
  const DeliveryRow row = supervisorRow();
  const OriginalCashDeliveryAction action = restoreRow(row);
  EXPECT_EQ(action.source(), deliverySource());
  EXPECT_EQ(action.state(), OriginalCashDeliveryState::confirmed);
  EXPECT_EQ(action.revision(), 3);
  EXPECT_EQ(action.createdAtMillis(), 1000);
  EXPECT_EQ(action.updatedAtMillis(), 3000);
  EXPECT_EQ(action.activeAttemptKey(), QStringLiteral("att-1"));
  // The stored text is kept as it was read, so saving the action again does not alter the history.
  EXPECT_EQ(action.historyJson(), row.history);
  // ASSERT ends the test here if the count is wrong; first() and last() below must not be called
  // on an empty list.
  ASSERT_EQ(action.events().size(), 3);
  EXPECT_FALSE(action.events().first().attemptKey().has_value());
  EXPECT_EQ(action.events().last().actorStaffNo(), QStringLiteral("S-9"));
  EXPECT_EQ(action.events().last().recovery(),
            CashDeliveryRecoveryDecision::fromJson(recoveryJson()));
  // The events written back are the history again.
  Json events = Json::array();
  // The history is rebuilt from the parsed events instead of being copied. An event that lost a
  // field, or wrote a null attempt key as a missing one, would change the text. Version 2 has to
  // be set by hand, as it belongs to the history and not to an event.
  for (const OriginalCashDeliveryEvent& event : action.events()) events.push_back(event.toJson());
  Json history = Json::object();
  history["version"] = 2;
  history["events"] = events;
  EXPECT_EQ(fiscalCanonicalJson(history, 8192), row.history);

  POSBusinessRefund refund;
  refund.refundNo = QStringLiteral("RF-1");
  // The view is built from a confirmed action and counts as started, and it returns the refund it
  // was given.
  const OriginalCashDeliveryView view(deliverySource(), refund, action, true);
  EXPECT_EQ(view.refund().refundNo, QStringLiteral("RF-1"));
  EXPECT_TRUE(view.started());
  // A null recipient is accepted by the constructor and read back as null, so code that uses
  // recipient() has to check it first.
  const OriginalCashInput input(50, 2000, 450, std::nullopt, nullptr);
  EXPECT_EQ(input.recipient(), nullptr);
}

}  // namespace
}  // namespace pos::test
