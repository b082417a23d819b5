// The original business runtime over a real database file and the fiscal core double: its guards
// against the scripted session and the stored binding, the guarded write with its barrier and
// rollback, the checks a body awaits through its transaction, the offline protocol decisions and
// the workspace reads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

// Each test opens a runtime on a fresh journal, changes the session, the stored binding or the
// journal, and compares what the runtime's guards and writes then answer. A write is driven with a
// body that opens a shift and may then run a hook, so a change can fall between the body's first
// rows and the commit. Row counts read afterwards show whether the transaction was kept or rolled
// back. Tests over a table of cases build a journal and a factory for each case, because changes
// stay in the database.
const std::string kRuntimeOk = "ok";
const std::string kRuntimeCurrent =
    "PosStateError: Current original employee, pairing or permission changed";
const std::string kRuntimePairing = "PosStateError: Original pairing changed";
const std::string kRuntimeBinding = "PosStateError: Original fiscal binding changed";
const std::string kRuntimeCollection =
    "OriginalOnlineCommandPending: Original online collection requires recovery";

// "ok", or the failure as "<type>: <message>".
std::string runtimeOutcome(const std::function<void()>& step) {
  try {
    step();
    return kRuntimeOk;
  } catch (const PosError& error) {
    return (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  } catch (const std::exception& error) {
    // The prefix keeps a foreign exception from matching an expected PosError text, while the test
    // still goes on to its remaining checks.
    return std::string("other: ") + error.what();
  }
}

// A table name cannot be bound as an SQL parameter, so it is joined into the statement; pass
// literals only. COUNT(*) yields one row even for an empty table, which is why front() needs no
// check.
qint64 runtimeCount(BusinessJournalFixture& journal, const char* table) {
  const auto rows =
      journal.world().select(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
  return std::get<qint64>(rows.front().at(0));
}

// Copies the scope with one value replaced, so a refused binding shows that a single differing
// field is enough.
LocalFiscalScope otherRuntimeScope(const LocalFiscalScope& scope) {
  return LocalFiscalScope(scope.serverOrigin(), scope.merchantNo(), scope.restaurantNo(),
                          scope.terminalNo(), scope.installationGeneration(),
                          QStringLiteral("01JAQZ0000000000000000ZZ99"), scope.issuerTaxIdentifier(),
                          scope.environment());
}

// Counts the checks that came back: a refusal throws out of the coroutine, so 3 is reached only if
// all of them passed. The binding is read a second time after the online check to show that the
// transaction still answers. The runtime and the transaction are not owned here and must live
// until the task ends.
QCoro::Task<int> checkedInside(const OriginalBusinessRuntime* runtime,
                               PosTransaction& transaction) {
  int passed = 0;
  auto binding = runtime->binding(&transaction);
  co_await binding;
  ++passed;
  auto clear = runtime->ensureOnlineClear(&transaction);
  co_await clear;
  ++passed;
  auto again = runtime->binding(&transaction);
  co_await again;
  co_return ++passed;
}

const QSet<QString> kShiftOpen = {QStringLiteral("cashier.shift.open")};

class OriginalRuntime : public ::testing::Test {
 protected:
  OriginalRuntimeJournal journal_;
  OriginalBusinessRuntimeFactory factory_{journal_};
  // Built from `factory_`, which is built from `journal_`, so the order of these three
  // declarations must stay.
  std::shared_ptr<OriginalBusinessRuntime> runtime_ = factory_.make();

  std::string openShift(const std::function<QCoro::Task<void>(PosTransaction&)>& after = {}) {
    const LocalFiscalScope scope = runtime_->scope();
    return runtimeOutcome([&] {
      // The lambda is not a coroutine itself; it hands back the task of openThen, which has its
      // own copies of the scope and the hook in its frame.
      auto body = [scope, after](LocalBusinessRepository& business,
                                 PosTransaction& transaction) -> QCoro::Task<POSBusinessShift> {
        return openThen(business, transaction, scope, after);
      };
      awaitBounded(runtime_->write(kShiftOpen, body));
    });
  }

  // The shift is written before the hook runs, so a hook that fails or changes something leaves
  // rows for the rollback to remove. `after` is taken by value: a hook may be a coroutine lambda
  // with captures, and its closure has to live until the hook has been awaited.
  static QCoro::Task<POSBusinessShift> openThen(
      LocalBusinessRepository& business, PosTransaction& transaction, LocalFiscalScope scope,
      std::function<QCoro::Task<void>(PosTransaction&)> after) {
    auto opening = originalRuntimeOpenShift(business, transaction, scope);
    POSBusinessShift shift = co_await opening;
    if (after) {
      auto then = after(transaction);
      co_await then;
    }
    co_return shift;
  }
};

// Each row gives the answers of three guards to one change. A session change fails all three, and
// binding() then reports the session's failure and not its own. A changed binding fails binding()
// alone. With "payment.refund" revoked, current() fails if it is asked for that permission, while
// binding() and the online check, which are given none, still pass.
TEST_F(OriginalRuntime, GuardsFollowTheSessionAndTheStoredBinding) {
  struct Case {
    const char* name;
    std::function<void(OriginalBusinessRuntimeFactory&, const LocalFiscalScope&)> change;
    QSet<QString> permissions;
    std::string current;
    std::string binding;
    std::string online;
  };
  const QSet<QString> refund = {QStringLiteral("payment.refund")};
  const QSet<QString> read = {QStringLiteral("order.read")};
  const Case cases[] = {
      {"as opened", {}, refund, kRuntimeOk, kRuntimeOk, kRuntimeOk},
      {"staff switched",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) {
         f.session.switchStaff(QStringLiteral("S002"));
       },
       read, kRuntimeCurrent, kRuntimeCurrent, kRuntimePairing},
      {"session ended",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) { f.session.end(); },
       {},
       kRuntimeCurrent,
       kRuntimeCurrent,
       kRuntimePairing},
      {"revoked permission named",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) {
         f.session.revoke(QStringLiteral("payment.refund"));
       },
       refund, kRuntimeCurrent, kRuntimeOk, kRuntimeOk},
      {"revoked permission not named",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) {
         f.session.revoke(QStringLiteral("payment.refund"));
       },
       read, kRuntimeOk, kRuntimeOk, kRuntimeOk},
      {"binding suspended",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) { f.rebind("suspended"); },
       read, kRuntimeOk, kRuntimeBinding, kRuntimeOk},
      {"binding retired",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope&) { f.rebind("retired"); },
       read, kRuntimeOk, kRuntimeBinding, kRuntimeOk},
      {"binding of another scope",
       [](OriginalBusinessRuntimeFactory& f, const LocalFiscalScope& scope) {
         f.rebind("active", otherRuntimeScope(scope));
       },
       read, kRuntimeOk, kRuntimeBinding, kRuntimeOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These shadow the idea of the fixture's own journal: a suspended or retired binding is
    // stored, and would decide the next case as well if the database were shared.
    OriginalRuntimeJournal journal;
    OriginalBusinessRuntimeFactory factory(journal);
    const auto runtime = factory.make();
    if (c.change) c.change(factory, journal.scope());
    EXPECT_EQ(runtimeOutcome([&] { runtime->current(c.permissions); }), c.current);
    EXPECT_EQ(runtimeOutcome([&] { awaitBounded(runtime->binding()); }), c.binding);
    EXPECT_EQ(runtimeOutcome([&] { awaitBounded(runtime->ensureOnlineClear()); }), c.online);
    // A guarded read fails as its first guard, the binding, does.
    EXPECT_EQ(runtimeOutcome([&] { awaitBounded(runtime->readSnapshot()); }), c.binding);
  }
}

TEST_F(OriginalRuntime, AShiftOpeningCommitsThroughTheRuntimesOwnRepositories) {
  EXPECT_EQ(openShift(), kRuntimeOk);
  EXPECT_EQ(runtimeCount(journal_, "pos_business_shifts"), 1);
  EXPECT_EQ(
      journal_.world().text(QStringLiteral("SELECT operation_type FROM pos_business_operations")),
      QStringLiteral("shift.open"));
  // Read by a separate guarded call after the write has returned, so the shift it finds is a
  // committed one.
  const OriginalBusinessSnapshot snapshot = awaitBounded(runtime_->readSnapshot());
  ASSERT_TRUE(snapshot.shift().has_value());
  EXPECT_EQ(snapshot.shift()->shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(snapshot.staffNo(), QString::fromLatin1(kJournalStaff));
}

// The pending collection is in place before the write begins, so neither a shift nor an operation
// is left behind. The snapshot needs the binding but not the online check, which is why it still
// answers.
TEST_F(OriginalRuntime, APendingCollectionRefusesEveryWriteAndLeavesReadsAnswering) {
  factory_.pendCollection();
  EXPECT_EQ(openShift(), kRuntimeCollection);
  EXPECT_EQ(runtimeCount(journal_, "pos_business_shifts"), 0);
  EXPECT_EQ(runtimeCount(journal_, "pos_business_operations"), 0);
  EXPECT_EQ(runtimeOutcome([&] { awaitBounded(runtime_->readSnapshot()); }), kRuntimeOk);
}

// All hooks run after the shift has been written in the open transaction. Except for the first,
// none of them throws: the body ends normally and the refusal comes from the runtime checking
// again before it commits. Every outcome must leave the four tables empty.
TEST_F(OriginalRuntime, AFailureInsideTheWriteRollsEverythingBackAndReachesTheCaller) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(OriginalBusinessRuntimeFactory&, PosTransaction&)> after;
    std::string outcome;
  };
  // Makes a task that runs one statement in the write's own transaction, so that its effect is
  // visible to the closing checks and is rolled back with the shift. The statement and its
  // arguments are copied into the step because it runs after this call has returned.
  const auto sql = [](PosTransaction& t, QString statement, std::vector<PosSqlValue> args) {
    std::function<void(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
      c.execute(statement, args);
    };
    return t.run(std::move(step));
  };
  const Case cases[] = {
      {"the body's own failure",
       [](OriginalBusinessRuntimeFactory&, PosTransaction&) -> QCoro::Task<void> {
         throw PosFormatError(QStringLiteral("Broken body"));
         // Never reached, but it makes the lambda a coroutine, so the exception comes out where
         // the task is awaited and not where the hook is called.
         co_return;
       },
       "PosFormatError: Broken body"},
      {"the session ended while the body ran",
       [](OriginalBusinessRuntimeFactory& f, PosTransaction&) -> QCoro::Task<void> {
         // The outcome is the online check's message and not that of current(), so after the body
         // the online check is the first to meet an ended session.
         f.session.end();
         co_return;
       },
       kRuntimePairing},
      {"the permission revoked while the body ran",
       [](OriginalBusinessRuntimeFactory& f, PosTransaction&) -> QCoro::Task<void> {
         // The online check names no permission and passes, so here it is the permission check
         // after the body that refuses.
         f.session.revoke(QStringLiteral("cashier.shift.open"));
         co_return;
       },
       kRuntimeCurrent},
      {"an online collection journalled while the body ran",
       [sql](OriginalBusinessRuntimeFactory&, PosTransaction& t) -> QCoro::Task<void> {
         // The row carries the runtime's command scope and is not yet committed; the barrier finds
         // it because it reads through the same transaction. The count of this table is 0
         // afterwards, since the refusal takes the row away again.
         auto writing = sql(
             t,
             QStringLiteral("INSERT INTO pos_collection_commands (command_key, scope_key, "
                            "order_id, bill_id, shift_id, method_id, method_code, method_name, "
                            "method_provider, method_online, amount_minor, currency, created_at) "
                            "VALUES ('c-1', ?, 42, 70, 9, 1, 'cash', 'Cash', 'manual', 0, 1250, "
                            "'EUR', 1700000000)"),
             {OriginalBusinessRuntimeFactory::kCommandScope});
         co_await writing;
       },
       kRuntimeCollection},
      {"the binding suspended while the body ran",
       [sql](OriginalBusinessRuntimeFactory& f, PosTransaction& t) -> QCoro::Task<void> {
         // Rewrites the stored JSON as text: "active" in its quotes becomes "suspended", in the
         // row of this pairing's key. The quotes keep a longer word that contains active from
         // matching.
         auto writing = sql(t,
                            QStringLiteral("UPDATE pos_fiscal_scope_bindings SET "
                                           "registration_json = replace(registration_json, "
                                           "'\"active\"', '\"suspended\"') WHERE context_key = ?"),
                            {f.pairing().key()});
         co_await writing;
       },
       kRuntimeBinding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalRuntimeJournal journal;
    OriginalBusinessRuntimeFactory factory(journal);
    const auto runtime = factory.make();
    const LocalFiscalScope scope = runtime->scope();
    // A raw pointer is enough, because the write is awaited to its end before the factory of this
    // case goes out of scope.
    OriginalBusinessRuntimeFactory* f = &factory;
    const auto after = c.after;
    const std::string outcome = runtimeOutcome([&] {
      auto body = [scope, f, after](LocalBusinessRepository& business,
                                    PosTransaction& transaction) {
        // Binds the factory so that the two-argument hook of the table fits the one-argument hook
        // openThen takes.
        std::function<QCoro::Task<void>(PosTransaction&)> then = [f, after](PosTransaction& t) {
          return after(*f, t);
        };
        return openThen(business, transaction, scope, then);
      };
      awaitBounded(runtime->write(kShiftOpen, body));
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(runtimeCount(journal, "pos_business_shifts"), 0);
    EXPECT_EQ(runtimeCount(journal, "pos_business_operations"), 0);
    EXPECT_EQ(runtimeCount(journal, "pos_collection_commands"), 0);
    EXPECT_EQ(runtimeCount(journal, "pos_local_queue_items"), 0);
  }
}

// Without a tag the admission is never asked; with one the body runs only inside it.
TEST(OriginalRuntimeProtocol, AWriteUnderAnOfflineProtocolRunsAsTheAdmissionDecides) {
  struct Case {
    const char* name;
    bool listed;  // the grant lists the offline protocols
    bool tagged;
    std::string outcome;
  };
  const Case cases[] = {
      {"untagged, nothing listed", false, false, kRuntimeOk},
      {"tagged, nothing listed", false, true,
       "PosStateError: Original grant has no exact finite offline graph"},
      {"tagged and listed", true, true, kRuntimeOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The grant lists the offline protocols or has none at all. Only the tagged write depends on
    // it: untagged with no list commits, tagged with no list is refused.
    OriginalRuntimeJournal journal(c.listed ? std::optional(FiscalOfflineProtocolSupport::current())
                                            : std::nullopt);
    OriginalBusinessRuntimeFactory factory(journal);
    const auto runtime = factory.make();
    const LocalFiscalScope scope = runtime->scope();
    auto body = [scope](LocalBusinessRepository& business, PosTransaction& transaction) {
      return originalRuntimeOpenShift(business, transaction, scope);
    };
    const std::optional<QString> tag =
        c.tagged ? std::optional<QString>(QString(kOfflineCashRefundV2)) : std::nullopt;
    EXPECT_EQ(
        runtimeOutcome([&] {
          // All three cases name the same two permissions and run the same body, so the tag and
          // the grant's list are the only things that can change the outcome.
          awaitBounded(runtime->write(
              {QStringLiteral("cashier.shift.open"), QStringLiteral("payment.refund")}, body, tag));
        }),
        c.outcome);
    // A refused admission must leave no shift, so the count follows the outcome: 1 for a write
    // that went through, otherwise 0.
    EXPECT_EQ(runtimeCount(journal, "pos_business_shifts"), c.outcome == kRuntimeOk ? 1 : 0);
  }
}

// A body's own checks read through its transaction: they answer instead of waiting at the gate.
TEST_F(OriginalRuntime, ChecksAwaitedInsideTheBodyReadThroughItsTransaction) {
  const OriginalBusinessRuntime* runtime = runtime_.get();
  auto body = [runtime](LocalBusinessRepository&, PosTransaction& transaction) {
    return checkedInside(runtime, transaction);
  };
  // The write returns the value of its body, here the 3 checks passed: binding, online check,
  // binding again. No permission is named, so the result depends on these checks and not on a
  // particular right.
  EXPECT_EQ(awaitBounded(runtime_->write({}, body)), 3);
}

}  // namespace
}  // namespace pos::test
