// The cash delivery journal on a real database file: refunds written as the journal writer leaves
// them (a canonical refund.cash body and its refund row), histories checked byte for byte
// against their canonical forms, and every refusal leaving the file as it was.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Runs the delivery journal through its whole life: a refund's delivery row is created, started
// with an attempt key, then confirmed by the refunding cashier or by a supervisor. Each helper
// builds the exact text the journal should store, so the tests compare whole strings rather than
// parsed fields. Steps must come in order, each naming the revision it expects to find: creation
// leaves revision 1, a start moves 1 to 2, and a confirmation moves 2 to 3. Refusals are checked
// by their message, mostly with a snapshot of the rows taken before and compared after.
constexpr qint64 kCreated = 1735689600123;  // the refund's instant
// One minute after the refund, which leaves room for cases such as kStarted - 1 that come before
// the start yet after the refund.
constexpr qint64 kStarted = kCreated + 60000;
const char* const kAttempt = "pos-cash-delivery-attempt1";

// The first event of every history here. It has no attempt key yet, so the member is a JSON null
// and not a string. Members stand in alphabetical order without spaces; the text is compared
// character by character, so any other layout would fail.
QString createdEvent() {
  return QStringLiteral(R"({"actor_staff_no":"S001","attempt_key":null,"occurred_at_millis":%1,)"
                        R"("revision":1,"type":"created"})")
      .arg(kCreated);
}
// A step by S001 under the shared attempt key. The revision is the one the row reaches by this
// event, not the one passed to the call: start is called with 1 and records 2.
QString cashierEvent(const char* type, qint64 revision, qint64 at) {
  return QStringLiteral(R"({"actor_staff_no":"S001","attempt_key":"%1","occurred_at_millis":%2,)"
                        R"("revision":%3,"type":"%4"})")
      .arg(QLatin1String(kAttempt))
      .arg(at)
      .arg(revision)
      .arg(QLatin1String(type));
}
// Wraps the events in the order given. Version 1 fits histories of cashier steps, while the one
// holding a supervisor's confirmation is expected as version 2. The events are filled in before
// the version, so an event must not still contain a % marker, or the second arg would fill that
// instead.
QString history(const QStringList& events, int version = 1) {
  return QStringLiteral(R"({"events":[%1],"version":%2})").arg(events.join(u',')).arg(version);
}

// Lets a transaction body finish at once, so that its transaction commits with nothing written.
QCoro::Task<void> journalNothing() { co_return; }

// "ok" or the failure's message, once the step has run.
QCoro::Task<void> journalRace(QCoro::Task<OriginalCashDeliveryAction> step, QString* outcome) {
  // Only PosError is turned into text; another exception passes on to whoever awaits the task. The
  // message comes without its class name, unlike the "PosStateError: ..." texts that
  // repositoryOutcome gives.
  try {
    co_await step;
    *outcome = QStringLiteral("ok");
  } catch (const PosError& error) {
    *outcome = error.message();
  }
}

// The row as CashDeliveryRefunds::row writes it, with the attempt key of the tests.
QString deliveryRow(const char* state, int revision, qint64 updated, const QString& history) {
  // The history is appended after the arg calls have run, so nothing inside it can be taken for a
  // marker.
  return QStringLiteral("%1|%2|%3|%4|%5|NULL|NULL|")
             .arg(QLatin1String(state))
             .arg(revision)
             .arg(QLatin1String(kAttempt))
             .arg(kCreated)
             .arg(updated) +
         history;
}

// Only the reason varies. Two decisions with different reasons therefore share command key,
// authorization number and fingerprint, which is how a reused command with changed content is
// tested.
CashDeliveryRecoveryDecision decisionWith(const QString& reason) {
  return CashDeliveryRecoveryDecision(QStringLiteral("pos-cash-recovery-confirm-k1"), reason,
                                      QStringLiteral("01JAQZ000000000000000RCVR1"),
                                      QString(64, u'b'));
}

// The refunds helper is built on the world, so the world must stay declared first: members are
// constructed in declaration order. GoogleTest makes a new fixture for each test, so no rows carry
// over.
class CashDeliveryJournalTest : public ::testing::Test {
 protected:
  FiscalRepositoryWorld world;
  CashDeliveryRefunds refunds{world};
};

// Takes one delivery from no row to confirmed, repeating each step with a later time to show that
// a repeat returns what is stored and records nothing.
TEST_F(CashDeliveryJournalTest, TheRefundingCashierStartsAndConfirmsOnceEachAndRepeatsReadBack) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  // The refund exists but its delivery row does not, which reads as an empty optional and not as
  // an error.
  EXPECT_FALSE(awaitTask(journal.read(source)).has_value());

  // Created inside the refund's transaction; again with the same values in it, unchanged.
  const OriginalCashDeliveryAction created = refunds.ensureNew(journal, source, "S001", kCreated);
  EXPECT_EQ(created.historyJson(), history({createdEvent()}));
  EXPECT_EQ(refunds.row(source),
            QStringLiteral("not_started|1|NULL|%1|%1|NULL|NULL").arg(kCreated) + u'|' +
                history({createdEvent()}));

  // The row stands at revision 1 and moves to 2. A started delivery is "unknown" until someone
  // confirms that the cash was handed over.
  const OriginalCashDeliveryAction started =
      awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted));
  const QString startedHistory = history({createdEvent(), cashierEvent("started", 2, kStarted)});
  EXPECT_EQ(started.state(), OriginalCashDeliveryState::unknown);
  EXPECT_EQ(refunds.row(source), deliveryRow("unknown", 2, kStarted, startedHistory));
  const QString afterStart = world.rows();
  // The repeat carries kStarted + 5, but the history still shows kStarted: the first time stands.
  EXPECT_EQ(awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted + 5)).historyJson(),
            startedHistory);
  EXPECT_EQ(world.rows(), afterStart);

  // Confirmed at exactly the start time.
  const OriginalCashDeliveryAction confirmed =
      awaitTask(journal.confirm(source, "S001", kAttempt, 2, kStarted));
  const QString confirmedHistory = history({createdEvent(), cashierEvent("started", 2, kStarted),
                                            cashierEvent("confirmed", 3, kStarted)});
  EXPECT_EQ(confirmed.historyJson(), confirmedHistory);
  EXPECT_EQ(refunds.row(source), deliveryRow("confirmed", 3, kStarted, confirmedHistory));
  const QString afterConfirm = world.rows();
  // Even after the confirmation, the old start from revision 1 counts as a repeat because its
  // attempt key matches. It returns the full three-event history and does not fall back to the
  // started one.
  EXPECT_EQ(awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted + 9)).historyJson(),
            confirmedHistory);
  EXPECT_EQ(awaitTask(journal.confirm(source, "S001", kAttempt, 2, kStarted + 9)).historyJson(),
            confirmedHistory);
  EXPECT_EQ(awaitTask(journal.read(source))->historyJson(), confirmedHistory);
  EXPECT_EQ(world.rows(), afterConfirm);
}

// Each case makes one step that differs from an acceptable one in a single respect, and expects
// both its message and unchanged rows.
TEST_F(CashDeliveryJournalTest, AStaleOrForeignStepIsRefusedAndWritesNothing) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  // This refund is written, but ensureNew is called only for the other one, so R-2 has no delivery
  // row to start.
  const OriginalCashDeliverySource missing = refunds.write([](CashDeliveryRefundShape& shape) {
    shape.key = "op-refund-R-2";
    shape.refundNo = "R-2";
  });
  refunds.ensureNew(journal, source, "S001", kCreated);
  // One message covers a wrong revision, a time before the previous event and, on confirmation, a
  // different attempt key.
  const QString stale =
      QStringLiteral("PosStateError: Stale or different original cash delivery transition");
  const QString controlled =
      QStringLiteral("PosStateError: Original cash delivery requires controlled recovery");
  const struct {
    const char* name;
    // Cases with false must come before those with true: the start below happens once and is not
    // undone, so a later false case would run on a started row.
    bool started;  // on a started row, else on the new one
    TestFunction<void()> step;
    QString expected;
  } cases[] = {
      {"start from revision 2", false,
       [&] { awaitTask(journal.start(source, "S001", kAttempt, 2, kStarted)); }, stale},
      {"start before the refund", false,
       [&] { awaitTask(journal.start(source, "S001", kAttempt, 1, kCreated - 1)); }, stale},
      {"confirm before a start", false,
       [&] { awaitTask(journal.confirm(source, "S001", kAttempt, 2, kStarted)); }, stale},
      {"start by another staff member", false,
       [&] { awaitTask(journal.start(source, "S002", kAttempt, 1, kStarted)); }, controlled},
      {"a refund without its row", false,
       [&] { awaitTask(journal.start(missing, "S001", kAttempt, 1, kStarted)); },
       QStringLiteral("PosStateError: Original cash delivery evidence missing")},
      {"an attempt key with a blank", false,
       [&] { awaitTask(journal.start(source, "S001", " a", 1, kStarted)); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"confirm with another attempt key", true,
       [&] { awaitTask(journal.confirm(source, "S001", "other-attempt", 2, kStarted)); }, stale},
      {"confirm a millisecond before the start", true,
       [&] { awaitTask(journal.confirm(source, "S001", kAttempt, 2, kStarted - 1)); }, stale},
      {"confirm by another staff member", true,
       [&] { awaitTask(journal.confirm(source, "S002", kAttempt, 2, kStarted)); }, controlled},
      {"start again with another attempt", true,
       [&] { awaitTask(journal.start(source, "S001", "other-attempt", 1, kStarted)); },
       QStringLiteral("PosStateError: Original cash delivery replay differs")},
      {"a supervisor on the refund's own staff", true,
       [&] {
         // S001 made the refund, so even a complete decision does not let the same person act as
         // its supervisor.
         awaitTask(journal.confirmBySupervisor(source, "S001", kAttempt, decisionWith("Counted"),
                                               kStarted));
       },
       QStringLiteral("PosStateError: Exact independent supervisor recovery required")},
      {"a supervisor before the start", true,
       [&] {
         awaitTask(journal.confirmBySupervisor(source, "M001", kAttempt, decisionWith("Counted"),
                                               kStarted - 1));
       },
       QStringLiteral("PosStateError: Original cash delivery needs another recovery process")},
  };
  bool started = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.started && !started) {
      awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted));
      started = true;
    }
    // Taken after the start above, so that the start's own write does not count as a change made
    // by the refused step.
    const QString before = world.rows();
    EXPECT_EQ(repositoryOutcome(c.step), c.expected);
    EXPECT_EQ(world.rows(), before);
  }
}

// A supervisor may close a delivery only once it has been started. The decision is then bound to
// it: the same command repeats, and a changed one is refused.
TEST_F(CashDeliveryJournalTest, ASupervisorClosesAnUnknownDeliveryUnderOneDecision) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  // The row is still at revision 1 here, so there is no started attempt for the supervisor to
  // settle.
  const QString notStarted = repositoryOutcome([&] {
    refunds.ensureNew(journal, source, "S001", kCreated);
    awaitTask(
        journal.confirmBySupervisor(source, "M001", kAttempt, decisionWith("Counted"), kStarted));
  });
  EXPECT_EQ(notStarted,
            QStringLiteral("PosStateError: Exact independent supervisor recovery required"));
  awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted));

  const qint64 at = kStarted + 1000;
  const OriginalCashDeliveryAction confirmed =
      awaitTask(journal.confirmBySupervisor(source, "M001", kAttempt, decisionWith("Counted"), at));
  // The supervisor's event is the third, at revision 3, and carries the decision in a "recovery"
  // member that cashier events lack. The 64 b's are the fingerprint from decisionWith.
  const QString expected = history(
      {createdEvent(), cashierEvent("started", 2, kStarted),
       QStringLiteral(R"({"actor_staff_no":"M001","attempt_key":"%1","occurred_at_millis":%2,)"
                      R"("recovery":{"authorization_no":"01JAQZ000000000000000RCVR1",)"
                      R"("command_key":"pos-cash-recovery-confirm-k1","fingerprint":"%3",)"
                      R"("reason":"Counted"},"revision":3,"type":"supervisor_confirmed"})")
           .arg(QLatin1String(kAttempt))
           .arg(at)
           .arg(QString(64, u'b'))},
      2);
  EXPECT_EQ(confirmed.historyJson(), expected);
  EXPECT_EQ(refunds.row(source), deliveryRow("confirmed", 3, at, expected));

  const QString after = world.rows();
  // Repeated 7 ms later by the same supervisor with the same decision, it reads back with the
  // original time.
  EXPECT_EQ(awaitTask(journal.confirmBySupervisor(source, "M001", kAttempt, decisionWith("Counted"),
                                                  at + 7))
                .historyJson(),
            expected);
  // The command key is the same but the reason is not, so this is a conflict and not a repeat. The
  // next check keeps the decision and changes the supervisor instead.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.confirmBySupervisor(source, "M001", kAttempt,
                                                    decisionWith("Counted twice"), at));
            }),
            QStringLiteral("PosStateError: Original supervisor recovery command differs"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.confirmBySupervisor(source, "M002", kAttempt,
                                                    decisionWith("Counted"), at));
            }),
            QStringLiteral("PosStateError: Original supervisor recovery command differs"));
  EXPECT_EQ(world.rows(), after);
}

// Covers two ways a refund can fail as a source: its stored body changes after the delivery has
// begun, or it was written with facts that do not fit.
TEST_F(CashDeliveryJournalTest, ARefundThatIsNoLongerItsSourceStopsEveryOperation) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  refunds.ensureNew(journal, source, "S001", kCreated);
  awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted));
  // One byte of the stored body: "Cold" becomes "Cole".
  world.sql(
      QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                     "replace(payload_json, '\"Cold\"', '\"Cole\"')"));
  // Taken after the body is altered, so the comparison covers only what the refused operations
  // might write.
  const QString before = world.rows();
  // The start repeats the stored attempt and the confirmation names the current revision 2. Both
  // would be accepted on an unchanged refund, so the refusal comes from the source and not from a
  // stale step.
  const TestFunction<void()> operations[] = {
      [&] { awaitTask(journal.read(source)); },
      [&] { refunds.ensureNew(journal, source, "S001", kCreated); },
      [&] { awaitTask(journal.start(source, "S001", kAttempt, 1, kStarted)); },
      [&] { awaitTask(journal.confirm(source, "S001", kAttempt, 2, kStarted)); },
      [&] {
        awaitTask(journal.confirmBySupervisor(source, "M001", kAttempt, decisionWith("Counted"),
                                              kStarted));
      },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(repositoryOutcome(operation),
              QStringLiteral("PosStateError: Current exact original cash refund source required"));
  }
  EXPECT_EQ(world.rows(), before);

  // These refunds are wrong from the moment they are written. Facts that disagree give the
  // projection message and a time that does not match gives the anchor message, while a wrong
  // operation type is refused like the altered body above.
  const struct {
    const char* name;
    TestFunction<void(CashDeliveryRefundShape&)> shape;
    QString expected;
  } sources[] = {
      {"a refund in dollars", [](CashDeliveryRefundShape& s) { s.factsCurrency = "USD"; },
       QStringLiteral("PosStateError: Original cash refund projection differs")},
      {"facts naming another payment", [](CashDeliveryRefundShape& s) { s.factsPaymentNo = "P-9"; },
       QStringLiteral("PosStateError: Original cash refund projection differs")},
      {"a time one millisecond off",
       [](CashDeliveryRefundShape& s) { s.rowOccurredAtMillis = kCreated + 1; },
       QStringLiteral("PosStateError: Original cash refund source anchor differs")},
      {"a time without its zone",
       [](CashDeliveryRefundShape& s) { s.occurredAtUtc = "2025-01-01T00:00:00.123"; },
       QStringLiteral("PosStateError: Original cash refund source anchor differs")},
      {"another operation type", [](CashDeliveryRefundShape& s) { s.type = "payment.cash"; },
       QStringLiteral("PosStateError: Current exact original cash refund source required")},
  };
  int number = 10;
  for (const auto& c : sources) {
    SCOPED_TRACE(c.name);
    const OriginalCashDeliverySource other = refunds.write([&](CashDeliveryRefundShape& s) {
      // The counter is raised before use, so the cases write R-11 to R-15 and do not collide with
      // each other. The case's own change is applied last, so that it overrides the defaults.
      s.key = "op-refund-R-" + std::to_string(++number);
      s.refundNo = "R-" + std::to_string(number);
      c.shape(s);
    });
    EXPECT_EQ(repositoryOutcome([&] { awaitTask(journal.read(other)); }), c.expected);
  }
}

// Creation needs a transaction that is still open. Passing none and passing one that has already
// committed are refused with the same message.
TEST_F(CashDeliveryJournalTest, ANewDeliveryOnlyJoinsTheRefundsOpenTransaction) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  const QString shared =
      QStringLiteral("PosStateError: New cash delivery must share the refund transaction");
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.ensureNew(source, QStringLiteral("S001"), kCreated, nullptr));
            }),
            shared);
  // A handle kept past its commit.
  std::optional<PosTransaction> ended;
  // Copies the handle out of the body, so that it still exists once the transaction has ended.
  std::function<QCoro::Task<void>(PosTransaction&)> keep = [&ended](PosTransaction& t) {
    ended.emplace(t);
    return journalNothing();
  };
  awaitTask(world.database->transaction(nullptr, std::move(keep)));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(journal.ensureNew(source, QStringLiteral("S001"), kCreated, &*ended));
            }),
            shared);
  EXPECT_EQ(refunds.row(source), QStringLiteral("no row"));

  refunds.ensureNew(journal, source, "S001", kCreated);
  // An exact repeat is accepted, as the first test shows, but one millisecond's difference is not;
  // another employee is refused as well, with a message of its own.
  EXPECT_EQ(repositoryOutcome([&] { refunds.ensureNew(journal, source, "S001", kCreated + 1); }),
            QStringLiteral("PosStateError: Original cash delivery cannot be reinitialized"));
  EXPECT_EQ(repositoryOutcome([&] { refunds.ensureNew(journal, source, "S002", kCreated); }),
            QStringLiteral("PosStateError: Original delivery employee or time differs"));

  int asks = 0;
  // Answers true on the first ask and false from the second on. The read is refused only because
  // it asks again before it returns; a single check at the beginning would let it through.
  OriginalCashDeliveryJournal stale(world.database, [&asks] { return ++asks < 2; });
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(stale.read(source)); }),
            QStringLiteral("PosStateError: Current original cash delivery authority is invalid"));
}

// Two connections start the same delivery from revision 1 with different attempt keys. Exactly one
// may win, and the test does not assume which.
TEST_F(CashDeliveryJournalTest, TwoTerminalsStartingOneDeliveryAdvanceItOnce) {
  const OriginalCashDeliverySource source = refunds.write();
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  refunds.ensureNew(journal, source, "S001", kCreated);
  // Asks SQLite for the path of the open database, so that the second connection works on the same
  // file.
  const QString file =
      world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto second = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
  OriginalCashDeliveryJournal other(second, [] { return true; });

  QString firstOutcome;
  QString secondOutcome;
  // A QCoro task begins running when it is created, so both starts are under way before either is
  // awaited. The outcome strings must outlive the tasks, which write to them through pointers.
  QCoro::Task<void> a =
      journalRace(journal.start(source, "S001", "attempt-a", 1, kStarted), &firstOutcome);
  QCoro::Task<void> b =
      journalRace(other.start(source, "S001", "attempt-b", 1, kStarted), &secondOutcome);
  awaitTask(std::move(a));
  awaitTask(std::move(b));
  second->close();
  const QStringList outcomes{firstOutcome, secondOutcome};
  EXPECT_EQ(outcomes.count(QStringLiteral("ok")), 1) << outcomes.join(u';').toStdString();
  // The loser meets a row already started under the other key, the same refusal as "start again
  // with another attempt" above, here without the class name.
  EXPECT_TRUE(outcomes.contains(QStringLiteral("Original cash delivery replay differs")))
      << outcomes.join(u';').toStdString();
  const QString winner = firstOutcome == QLatin1String("ok") ? QStringLiteral("attempt-a")
                                                             : QStringLiteral("attempt-b");
  EXPECT_EQ(world.text(QStringLiteral("SELECT active_attempt_key FROM pos_cash_delivery_actions")),
            winner);
  // Two events are the creation and a single start; a third would mean that both attempts had been
  // recorded.
  EXPECT_EQ(world.text(QStringLiteral("SELECT CAST(json_array_length(history_json, '$.events') "
                                      "AS TEXT) FROM pos_cash_delivery_actions")),
            QStringLiteral("2"));
}

}  // namespace
}  // namespace pos::test
