/*
 * Checks when an update may be installed: only with no risky operation in flight and a local queue
 * that can be read and has no row in processing. The tests register hooks, build a guard over them
 * and a queue summary source, and compare the readiness it gives. The plain hooks are asked first,
 * then the queue is read, then the plain hooks are asked again, and the journal hooks are asked
 * only after the queue. A hook or queue that throws blocks as safetyCheckUnavailable, so a failure
 * is never taken for permission.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/main/pos_high_risk_operation_hooks.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"

namespace pos {
namespace {

using Reason = POSUpdateInstallBlockReason;
using test::awaitTask;

class InstallGuardTest : public test::QueueFixture {
 protected:
  // The real queue's summary, counting how often it was read.
  POSLocalQueueSummarySource summary() {
    // This lambda is not a coroutine itself: it counts at the call and hands on the repository's
    // task. The count therefore shows that the guard asked, and the lambda must not outlive the
    // fixture it points to.
    return [this]() -> QCoro::Task<POSLocalQueueSummary> {
      ++summaryReads;
      return repo().summary();
    };
  }

  // Builds a new guard for every check, so nothing carries over from an earlier one. The hooks are
  // shared, and what they capture by reference may change between two checks.
  POSUpdateInstallReadiness check(std::shared_ptr<POSHighRiskOperationHooks> hooks,
                                  POSLocalQueueSummarySource source) {
    return awaitTask(posUpdateInstallReadiness(createPOSUpdateInstallGuard(hooks, source)));
  }

  // GoogleTest makes a new fixture for each test, so the count starts at zero every time.
  int summaryReads = 0;
};

// A ticket with one line. With true the line counts as already sent with a loaded order; with
// false it is still waiting to be sent, which is what the cashier hook must notice.
CashierState ticketWith(bool submittedOnly) {
  CashierState state = CashierState::initial(QStringLiteral("en"));
  TicketLine line;
  line.id = QStringLiteral("l1");
  line.name = QStringLiteral("Tea");
  line.isSubmittedSnapshot = submittedOnly;
  state.lines = TicketLines({line});
  return state;
}

TEST_F(InstallGuardTest, APendingTicketLineBlocksBeforeTheQueueIsRead) {
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  CashierState cashier = ticketWith(false);
  // The ticket is captured by reference, so the assignments further down reach this same hook
  // without registering it again.
  hooks->add("cashier", [&] { return cashierHasHighRiskOperation(cashier); });
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
  // Zero reads prove that the first pass over the hooks ended the check before it got to the
  // queue.
  EXPECT_EQ(summaryReads, 0);

  // Lines of a loaded order that were already sent are not in flight; a submission is.
  cashier = ticketWith(true);
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::ready());
  // The only line is still a sent one, so the block that follows can come from the submission
  // alone.
  cashier.submitting = true;
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
}

TEST_F(InstallGuardTest, OnlyARowInProcessingBlocks) {
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  const qint64 pending = awaitTask(repo().enqueuePrintJob(812, 0, "{}"));
  const qint64 failed = awaitTask(repo().enqueuePrintJob(813, 0, "{}"));
  // The status is written straight into the table, which sets up the state without running the
  // queue's processing. One pending and one failed row together must still leave the update ready.
  sql("UPDATE pos_local_queue_items SET status = 'failed' WHERE id = ?", {failed});
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::ready());

  sql("UPDATE pos_local_queue_items SET status = 'processing' WHERE id = ?", {pending});
  EXPECT_EQ(check(hooks, summary()),
            POSUpdateInstallReadiness::blocked(Reason::localQueueProcessing));
}

TEST_F(InstallGuardTest, AFailedSafetyCheckNeverAllows) {
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  // The co_return after the throw is what makes this lambda a coroutine. The exception is then
  // kept in the task and appears when the guard awaits it, as with a real failing read.
  const POSLocalQueueSummarySource throwing = []() -> QCoro::Task<POSLocalQueueSummary> {
    throw std::runtime_error("database is locked");
    co_return {};
  };
  EXPECT_EQ(check(hooks, throwing),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));
  // With no source at all the guard must not take the queue for an empty one.
  EXPECT_EQ(check(hooks, nullptr),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));

  // A hook that cannot read its state fails the check; the update sees it as unavailable.
  int calls = 0;
  hooks->add("settlement", [&]() -> bool {
    // In the first check the hook answers false with calls at 1, the queue is read, and the second
    // pass throws at 2. Setting calls to 1 before the next check moves the throw to the first
    // pass. Both must give the same reason.
    if (++calls == 2) throw std::runtime_error("gone");
    return false;
  });
  EXPECT_EQ(check(hooks, summary()),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));
  calls = 1;  // the first test throws now
  EXPECT_EQ(check(hooks, summary()),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));
}

TEST_F(InstallGuardTest, EveryAreaHookBlocksAndIsAskedAgainAfterTheQueue) {
  // Each area that holds money or orders adds its own test.
  const char* const areas[] = {"settlement",
                               "refund",
                               "historical refund (loading)",
                               "shift command",
                               "bill adjustment or merge",
                               "original business command"};
  for (const char* area : areas) {
    SCOPED_TRACE(area);
    auto hooks = std::make_shared<POSHighRiskOperationHooks>();
    // A hook that answers false stands before the area's own, so the loop also shows that one
    // clear answer does not end the search.
    hooks->add("cashier", [] { return false; });
    hooks->add(area, [] { return true; });
    EXPECT_EQ(check(hooks, summary()),
              POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
  }

  // Work that starts while the queue is read still blocks.
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  bool started = false;
  hooks->add("refund", [&] { return started; });
  // The hook says false in the first pass, this source sets the flag, and the second pass sees
  // true. Without the second pass the guard would answer ready although a refund had begun.
  const POSLocalQueueSummarySource startsMeanwhile = [&]() -> QCoro::Task<POSLocalQueueSummary> {
    started = true;
    return repo().summary();
  };
  EXPECT_EQ(check(hooks, startsMeanwhile),
            POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
  EXPECT_EQ(posUpdateInstallBlockReasonName(Reason::highRiskOperation), "highRiskOperation");
}

// Ties the real merge journal to the guard. The session and the database are read through
// references at each check, so reassigning those two variables below acts as signing out, signing
// in again and losing the database.
TEST_F(InstallGuardTest, AnUnresolvedMergeOfTheSignedInScopeBlocks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::shared_ptr<POSLocalDatabase> database = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath(QStringLiteral("merge.sqlite"))));
  auto signedIn = std::make_shared<PosSessionState>();
  signedIn->phase = PosSessionPhase::authenticated;
  signedIn->baseUrl = QStringLiteral("https://api.example.test");
  signedIn->restaurantId = 12;
  signedIn->terminalId = 7;
  std::shared_ptr<const PosSessionState> session = signedIn;
  BillMergeCommandJournalProvider::Sources sources;
  sources.session = [&] { return session; };
  sources.database = [&] { return database; };
  auto journals = std::make_shared<BillMergeCommandJournalProvider>(sources);
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  hooks->addAsync("bill_merge",
                  [&] { return posSessionBillMergeBlocksInstall(journals, session); });
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::ready());

  // The command must carry the scope that the hook derives from the signed-in session, or its row
  // would not be found and the update would stay ready.
  const QString scope = commandScopeContextFor(*signedIn, 0)->scope();
  awaitTask(journals->journal()->prepare(
      BillMergeCommand(QStringLiteral("k"), scope, 41, 17, {23}, 9, kBillMergeReasonMergeBills)));
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
  EXPECT_EQ(summaryReads, 2);  // each check reads the queue once, before the journals

  // Signed out: no scope of the session holds it.
  session = std::make_shared<PosSessionState>();
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::ready());
  session = signedIn;
  // The merge row still exists in the file, but the source now returns null. Not being able to
  // look has to block as unavailable, not pass as no merge found.
  database.reset();  // the journal cannot be had
  EXPECT_EQ(check(hooks, summary()),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));
}

QCoro::Task<bool> journalAnswer(bool inFlight) { co_return inFlight; }
// As with the throwing queue source, the co_return makes this a coroutine, so the failure arrives
// on await and not while the hook is being called.
QCoro::Task<bool> unreadableJournal() {
  throw std::runtime_error("journal is locked");
  co_return false;
}

TEST_F(InstallGuardTest, AJournalHookIsAskedAfterTheQueueAndAFailingOneNeverAllows) {
  auto hooks = std::make_shared<POSHighRiskOperationHooks>();
  int asked = 0;
  bool unresolved = false;
  hooks->addAsync("bill adjustment journal", [&] {
    // Counted when the hook is called, outside the task it returns, so the number shows how often
    // the guard asked.
    ++asked;
    return journalAnswer(unresolved);
  });
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::ready());
  unresolved = true;
  EXPECT_EQ(check(hooks, summary()), POSUpdateInstallReadiness::blocked(Reason::highRiskOperation));
  EXPECT_EQ(asked, 2);

  // A row in processing answers first; the journal is not asked then.
  const qint64 row = awaitTask(repo().enqueuePrintJob(814, 0, "{}"));
  sql("UPDATE pos_local_queue_items SET status = 'processing' WHERE id = ?", {row});
  EXPECT_EQ(check(hooks, summary()),
            POSUpdateInstallReadiness::blocked(Reason::localQueueProcessing));
  EXPECT_EQ(asked, 2);
  // Back to pending, or the row in processing would answer the next check first and the failing
  // journal would never be reached.
  sql("UPDATE pos_local_queue_items SET status = 'pending' WHERE id = ?", {row});

  auto failing = std::make_shared<POSHighRiskOperationHooks>();
  // The first journal answers that nothing is in flight; the failure of the second must still
  // decide the result.
  failing->addAsync("refund journal", [] { return journalAnswer(false); });
  failing->addAsync("bill adjustment journal", [] { return unreadableJournal(); });
  EXPECT_EQ(check(failing, summary()),
            POSUpdateInstallReadiness::blocked(Reason::safetyCheckUnavailable));
}

}  // namespace
}  // namespace pos
