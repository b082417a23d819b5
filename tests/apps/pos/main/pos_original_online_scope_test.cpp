// The online scope of a signed-in session against the rows the terminal's own journals write:
// a row left by each journal blocks that terminal with its kind, whoever is signed in there, and
// no other terminal or restaurant; once the journal settles the command the session is clear.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/features/shifts/application/shift_command_providers.h"
#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/main/pos_original_online_scope.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_test_support.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Spelt as an operator may type it: the journals and the scope must agree on every spelling.
const QString kOnlineBaseUrl = QStringLiteral("https://Pos.Example.com:443/api/");

// Both halves must describe the same server and terminal. The submission scope is read from the
// client, the shift, refund and other command scopes from the state, and the barrier's scope from
// the two together, so a mismatch would compare rows of different terminals.
struct OnlineSession {
  PosSessionState state;
  PosApiClient client;
};

// The defaults are the terminal that owns the rows. A test passes another value for one argument
// at a time, so a changed outcome can be put down to that one.
OnlineSession onlineSession(qint64 restaurantId = 12, qint64 terminalId = 7,
                            const QString& staffNo = QStringLiteral("S001")) {
  PosSessionState state = PosSessionState::initial(kOnlineBaseUrl);
  state.phase = PosSessionPhase::authenticated;
  state.restaurantId = restaurantId;
  state.terminalId = terminalId;
  state.staffNo = staffNo;
  PosApiClientOptions options;
  // The key depends on the operation's name alone, so no random value enters a run.
  options.keyFactory = [](const QString& operation) { return QStringLiteral("key-") + operation; };
  // The terminal id reaches the client as text, from the same argument that filled the state as a
  // number.
  PosApiClient client = PosApiClient::forBaseUrl(state.baseUrl, QString::number(terminalId),
                                                 QStringLiteral("terminal-token"), {}, options);
  return {state, client};
}

// The result must equal the key the barrier looks for, although the barrier is never given the 9
// passed here. The context is dereferenced unchecked, so the session has to be one that yields a
// context, as the authenticated ones above do.
QString commandScopeOf(const OnlineSession& session) {
  return commandScopeContextFor(session.state, 9)->scope();
}

// Leaves one pending command of `session` through a journal; `settle` then resolves it the way
// that journal does once the outcome is known.
struct OnlineJournalWriter {
  // Goes word for word into the expected error text, so it must be the word the barrier uses for
  // that journal, not a free label.
  const char* kind;
  pos::test::TestFunction<void(std::shared_ptr<POSLocalDatabase>, const OnlineSession&,
                               bool settle)>
      leave;
};

// Each entry writes through the real journal class instead of inserting a row by SQL, so a change
// in how a journal spells its scope shows up here. The order is prepare, then acknowledge of that
// same command. A further journal is covered by adding an entry, since the blocking test walks the
// whole array.
const OnlineJournalWriter kOnlineJournalWriters[] = {
    {"submission",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlSubmissionRecoveryJournal journal(database);
       // This scope comes from the client and the restaurant, unlike the command scope that the
       // collection, refund, merge and adjustment entries share.
       const SubmissionRecoveryRecord record{
           submissionRecoveryScope(session.client, session.state.restaurantId),
           QStringLiteral("pos-order-create-1"), QStringLiteral("owner"), QStringLiteral("sealed")};
       awaitTask(journal.prepare(record));
       if (settle) {
         // This acknowledge answers whether it settled the record, so a refusal fails here and not
         // only later as a session that is still blocked.
         EXPECT_TRUE(awaitTask(journal.acknowledge(record)));
       }
     }},
    {"shift",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlShiftCommandJournal journal(database);
       // The shift scope includes the staff number, here S001. The barrier must still find this
       // row when M002 is signed in on the same terminal, so it cannot compare the whole scope
       // text with the current session's.
       const ShiftCommand command{
           QStringLiteral("pos-shift-close-1"), *shiftCommandScope(session.state),
           QStringLiteral("close"), 9,
           QStringLiteral(R"({"counted_cash_minor":10000,"payment_summaries":[]})")};
       awaitTask(journal.prepare(command));
       if (settle) awaitTask(journal.acknowledge(command));
     }},
    {"collection",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlCollectionCommandJournal journal(database);
       const CollectionCommand command =
           billCommand(QStringLiteral("pos-payment-create-a"), commandScopeOf(session));
       awaitTask(journal.prepare(command));
       if (settle) awaitTask(journal.acknowledge(command.scope, command.key));
     }},
    {"refund",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlRefundCommandJournal journal(database);
       RefundCommand command = createCommand();
       // The fixture's command is built without knowing the session. Its scope is replaced before
       // prepare, or the row would not be filed under the terminal being tested.
       command.scopeKey = commandScopeOf(session);
       awaitTask(journal.prepare(command));
       if (settle) awaitTask(journal.acknowledge(command.scopeKey, command.key));
     }},
    {"merge",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlBillMergeCommandJournal journal(database);
       const BillMergeCommand command(QStringLiteral("pos-bill-merge-1"), commandScopeOf(session),
                                      42, 17, {23}, 9);
       awaitTask(journal.prepare(command));
       if (settle) awaitTask(journal.acknowledge(command.scopeKey(), command.key()));
     }},
    {"adjustment",
     [](std::shared_ptr<POSLocalDatabase> database, const OnlineSession& session, bool settle) {
       SqlBillAdjustmentCommandJournal journal(database);
       // The scope is fixed when the command is built and read back through accessors for the
       // acknowledge, so both calls name the same row.
       const BillAdjustmentCommand command = adjustmentCommand(
           QStringLiteral("pos-bill-adjust-345-abc"), 42, 345, commandScopeOf(session));
       awaitTask(journal.prepare(command));
       if (settle) awaitTask(journal.acknowledge(command.scopeKey(), command.idempotencyKey()));
     }},
};

// Turns the barrier's answer into text that one comparison can check: "clear", or for instance
// "OriginalOnlineCommandPending: Original online refund requires recovery". Only PosError is
// translated; another exception passes through and fails the test instead of looking like a block.
QCoro::Task<std::string> onlineScopeOutcome(QCoro::Task<> task) {
  std::string outcome = "clear";
  try {
    co_await task;
  } catch (const PosError& error) {
    outcome = (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
  }
  co_return outcome;
}

std::string barrierOutcome(std::shared_ptr<POSLocalDatabase> database,
                           const OnlineSession& session) {
  // A new barrier for each question means the answer comes from the rows in the database, not from
  // an earlier call. The barrier and the temporary scope both outlive the task, because awaitTask
  // finishes it before the return expression ends.
  const SqlOriginalOnlineCommandBarrier barrier(std::move(database));
  return awaitTask(onlineScopeOutcome(
      barrier.ensureClear(originalOnlineScopeFor(session.client, session.state))));
}

TEST(OriginalOnlineScopeTest, IsSpeltAsTheJournalsSpellTheirRows) {
  const OnlineSession own = onlineSession();
  const OriginalBusinessOnlineScope scope = originalOnlineScopeFor(own.client, own.state);
  EXPECT_NO_THROW(scope.validate());
  EXPECT_EQ(scope.serverOrigin(), "https://pos.example.com");
  EXPECT_EQ(scope.submissionScope(), submissionRecoveryScope(own.client, 12));
  // If these spellings drifted apart, the barrier would look under a key that no journal writes
  // and would report a pending command as clear.
  EXPECT_EQ(scope.commandScopeKey(), commandScopeOf(own));
  EXPECT_EQ(scope.restaurantId(), 12);
  EXPECT_EQ(scope.terminalId(), 7);
  // The shift journal's scope is that origin, restaurant and terminal with the staff number.
  EXPECT_EQ(*shiftCommandScope(own.state),
            QStringLiteral(R"(["https://pos.example.com",12,7,"S001"])"));
}

TEST(OriginalOnlineScopeTest, EachJournalsRowBlocksItsOwnTerminalAndNoOther) {
  const OnlineSession own = onlineSession();
  // Same restaurant and terminal with another staff number: a command left by one cashier must
  // stop the next one too.
  const OnlineSession colleague = onlineSession(12, 7, QStringLiteral("M002"));
  // The other two sessions differ from the owner in one number each, so a barrier that ignored the
  // terminal or the restaurant would fail one of them.
  const OnlineSession otherTerminal = onlineSession(12, 8);
  const OnlineSession otherRestaurant = onlineSession(13, 7);
  for (const OnlineJournalWriter& writer : kOnlineJournalWriters) {
    SCOPED_TRACE(writer.kind);
    const std::string pending = std::string("OriginalOnlineCommandPending: Original online ") +
                                writer.kind + " requires recovery";
    // A fresh file for each writer, so that a row left by the previous journal cannot be the one
    // that blocks.
    QTemporaryDir dir;
    auto database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
    writer.leave(database, own, false);
    EXPECT_EQ(barrierOutcome(database, own), pending);
    EXPECT_EQ(barrierOutcome(database, colleague), pending);
    EXPECT_EQ(barrierOutcome(database, otherTerminal), "clear");
    EXPECT_EQ(barrierOutcome(database, otherRestaurant), "clear");
    // Closed before the temporary directory goes out of scope and removes the file.
    database->close();

    QTemporaryDir settledDir;
    auto settled = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(settledDir.filePath("pos_local_queue.sqlite")));
    // The same command is prepared and settled in a database of its own, so "clear" here shows
    // that the acknowledge lifted the block and not that nothing had been written elsewhere.
    writer.leave(settled, own, true);
    EXPECT_EQ(barrierOutcome(settled, own), "clear");
    settled->close();
  }
}

}  // namespace
}  // namespace pos::test
