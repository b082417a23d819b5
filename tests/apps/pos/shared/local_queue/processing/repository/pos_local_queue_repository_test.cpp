/*
 * Tests the SQL queue repository over a real database file: enqueueing, claiming, marking, stale
 * recovery, discarding and the summary. Typically a row is enqueued through repo(), claimed with
 * claimDue, settled with a mark, and read back with row() or count(). Rows and statuses that the
 * public calls would not give directly are planted with sql(). The clock stands still until
 * advance() is called, so due times and cut-offs can be compared to the exact second.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Type = POSLocalQueueType;
using Status = POSLocalQueueStatus;

class RepositoryTest : public QueueFixture {};

TEST_F(RepositoryTest, EnqueueIsIdempotentByDedupeKeyWhateverTheRowsStatus) {
  const qint64 first = awaitTask(repo().enqueueSyncAction("print_job.complete", "812", "print_job",
                                                          "print-complete-812", R"({"a":1})", 70));
  // The row is taken through to "succeeded" first, so the second enqueue meets a finished row. It
  // must return that row's id without setting it back to pending, or a report already delivered
  // would be sent again.
  awaitTask(repo().claimDue(1, now(), Type::syncAction));
  awaitTask(repo().markSucceeded(first));
  const qint64 again = awaitTask(repo().enqueueSyncAction("print_job.complete", "812", "print_job",
                                                          "print-complete-812", R"({"a":1})", 70));
  EXPECT_EQ(again, first);
  EXPECT_EQ(count(), 1);
  const auto stored = row(first);
  EXPECT_EQ(stored.status, "succeeded");
  // The stored key is the queue type, the action type and the caller's key joined by colons, so
  // the same caller key under another action is another row.
  EXPECT_EQ(stored.task.dedupeKey, "sync_action:print_job.complete:print-complete-812");
}

// A row kept under the key with another payload is no queued copy of the new one: the caller
// hears so, and the stored row is left exactly as it was.
TEST_F(RepositoryTest, AnEnqueueUnderAKeyWithAnotherPayloadFailsAndKeepsTheStoredRow) {
  const qint64 first = awaitTask(repo().enqueueSyncAction("print_job.complete", "812", "print_job",
                                                          "print-complete-812", R"({"a":1})", 70));
  const auto before = row(first);
  // Moves the clock so that a write to updated_at or available_at by the refused enqueue would
  // show as a 5 s difference.
  advance(5);
  try {
    awaitTask(repo().enqueueSyncAction("print_job.complete", "812", "print_job",
                                       "print-complete-812", R"({"a":2})", 70));
    ADD_FAILURE() << "no mismatch";
  } catch (const POSLocalQueueRowMismatch& e) {
    EXPECT_EQ(e.dedupeKey(), "sync_action:print_job.complete:print-complete-812");
    EXPECT_EQ(e.message(), "A queue row with this dedupe key holds another payload.");
  }
  awaitTask(repo().enqueuePrintJob(9, 1, R"({"t":1})"));
  // For print jobs the key comes from the job id and the dispatch number, so (9, 1) twice is one
  // key and the differing payload is refused.
  EXPECT_THROW(awaitTask(repo().enqueuePrintJob(9, 1, R"({"t":2})")), POSLocalQueueRowMismatch);
  EXPECT_EQ(count(), 2);
  const auto after = row(first);
  EXPECT_EQ(after.task.payloadJson, R"({"a":1})");
  EXPECT_EQ(after.updatedAt, before.updatedAt);
  EXPECT_EQ(after.availableAt, before.availableAt);

  // A page of acknowledgements goes in around a mismatched row, which is named.
  sql("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, entity_type, entity_id, "
      "event_id, payload_json, available_at, created_at, updated_at) VALUES ('realtime_ack', "
      "'realtime_ack:42', 'realtime_event', '42', 42, '{\"event_id\":41}', 0, 0, 0)");
  // The planted row sits under the key of event 42 but holds the payload of event 41, which is
  // what makes it a mismatch. A single enqueue throws on it, while the page call below returns the
  // event id and carries on.
  EXPECT_THROW(awaitTask(repo().enqueueRealtimeAck(42)), POSLocalQueueRowMismatch);
  EXPECT_EQ(awaitTask(repo().enqueueRealtimeAcks({41, 42, 43})), QList<qint64>{42});
  EXPECT_EQ(count("dedupe_key IN ('realtime_ack:41', 'realtime_ack:43')"), 2);
  // Two rows hold this payload: the planted one for 42, still unrepaired, and the new, correct one
  // for 41.
  EXPECT_EQ(count("payload_json = '{\"event_id\":41}'"), 2);
}

// No priority is passed here, so the defaults show: 100 for print jobs, 80 for acknowledgements
// and 20 for sync actions. All three time columns start at the clock's current second, which makes
// a new row due at once.
TEST_F(RepositoryTest, EnqueueWritesTheColumnsOfEachKind) {
  const auto print = row(awaitTask(repo().enqueuePrintJob(812, 3, R"({"print_job_id":812})")));
  EXPECT_EQ(print.queueType, "print_job");
  EXPECT_EQ(print.task.dedupeKey, "print_job:812:dispatch:3");
  EXPECT_EQ(print.task.entityType, "print_job");
  EXPECT_EQ(print.task.entityId, "812");
  EXPECT_EQ(print.priority, 100);
  EXPECT_EQ(print.status, "pending");
  EXPECT_EQ(print.availableAt, seconds());
  EXPECT_EQ(print.createdAt, seconds());
  EXPECT_EQ(print.updatedAt, seconds());

  const auto ack = row(awaitTask(repo().enqueueRealtimeAck(5501)));
  EXPECT_EQ(ack.queueType, "realtime_ack");
  EXPECT_EQ(ack.task.dedupeKey, "realtime_ack:5501");
  EXPECT_EQ(ack.task.entityType, "realtime_event");
  EXPECT_EQ(ack.task.entityId, "5501");
  EXPECT_EQ(ack.task.eventId, 5501);
  EXPECT_EQ(ack.task.payloadJson, R"({"event_id":5501})");
  EXPECT_EQ(ack.priority, 80);

  const auto sync =
      row(awaitTask(repo().enqueueSyncAction("fiscal.cash.sync", "c-1", "local_cash", "k1", "{}")));
  EXPECT_EQ(sync.priority, 20);
  EXPECT_EQ(sync.queueType, "sync_action");
}

TEST_F(RepositoryTest, OverlappingEnqueuesOfOneKeyGiveOneRowAndNoError) {
  // Both tasks are created before either is awaited, so the second enqueue cannot count on the
  // first having returned. Both must still end with the same id.
  auto a = repo().enqueuePrintJob(9, 0, "{}");
  auto b = repo().enqueuePrintJob(9, 0, "{}");
  const qint64 idA = awaitTask(std::move(a));
  const qint64 idB = awaitTask(std::move(b));
  EXPECT_EQ(idA, idB);
  EXPECT_EQ(count(), 1);
}

// Of the sync actions, the two with priority 90 come first, the older before the younger, and then
// the one with 70. The row with 95 would lead, but it is due a second too late, and the print job
// with 100 is of a type not asked for.
TEST_F(RepositoryTest, ClaimOrdersByPriorityThenAgeAndSkipsWhatIsNotDue) {
  const qint64 complete =
      awaitTask(repo().enqueueSyncAction("print_job.complete", "1", "print_job", "c1", "{}", 70));
  const qint64 fail =
      awaitTask(repo().enqueueSyncAction("print_job.fail", "1", "print_job", "f1", "{}", 90));
  advance(1);
  const qint64 younger =
      awaitTask(repo().enqueueSyncAction("print_job.fail", "2", "print_job", "f2", "{}", 90));
  awaitTask(repo().enqueuePrintJob(5, 0, "{}"));  // another type, higher priority
  // A row due 1 s from now is left alone.
  const qint64 later =
      awaitTask(repo().enqueueSyncAction("print_job.defer", "3", "print_job", "d3", "{}", 95));
  // An enqueue makes a row due at once, so the later due time has to be written directly.
  sql("UPDATE pos_local_queue_items SET available_at = ? WHERE id = ?", {seconds(1), later});

  auto first = awaitTask(repo().claimDue(1, now(), Type::syncAction));
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0].id, fail);
  // The returned task already counts this claim in attempts, though its status is still the one
  // from before the claim; the stored row has both changes.
  EXPECT_EQ(first[0].attempts, 1);
  EXPECT_EQ(first[0].status, Status::pending);  // as read
  EXPECT_EQ(row(fail).status, "processing");
  EXPECT_EQ(row(fail).task.attempts, 1);

  // The limit of 10 is above what is left, so the size of 2 shows that neither the claimed row nor
  // the one not yet due is handed out.
  auto rest = awaitTask(repo().claimDue(10, now(), Type::syncAction));
  ASSERT_EQ(rest.size(), 2);
  EXPECT_EQ(rest[0].id, younger);
  EXPECT_EQ(rest[1].id, complete);
  EXPECT_EQ(row(later).status, "pending");
  EXPECT_EQ(count("queue_type = 'print_job' AND status = 'pending'"), 1);
}

TEST_F(RepositoryTest, ClaimByDedupeKeysTakesOnlyThoseAndAnEmptySetTouchesNothing) {
  awaitTask(repo().enqueuePrintJob(1, 0, "{}"));
  const qint64 two = awaitTask(repo().enqueuePrintJob(2, 4, "{}"));
  // An empty key list means no row at all, unlike leaving the argument out, which sets no limit on
  // keys. Treating the two alike would claim both jobs here.
  EXPECT_TRUE(awaitTask(repo().claimDue(5, now(), Type::printJob, QStringList{})).isEmpty());
  EXPECT_EQ(count("status = 'pending'"), 2);
  auto claimed =
      awaitTask(repo().claimDue(5, now(), Type::printJob, QStringList{"print_job:2:dispatch:4"}));
  ASSERT_EQ(claimed.size(), 1);
  EXPECT_EQ(claimed[0].id, two);
}

// Every column of a row, to see that nothing was written over it.
QString queueRowText(const POSLocalQueueRow& r) {
  return QStringList{r.queueType,
                     r.status,
                     r.task.dedupeKey,
                     r.task.entityType,
                     r.task.entityId,
                     r.task.payloadJson,
                     QString::number(r.task.attempts),
                     QString::number(r.priority),
                     r.lastError,
                     QString::number(r.availableAt),
                     QString::number(r.createdAt),
                     QString::number(r.updatedAt)}
      .join(u'|');
}

// Takes a text snapshot of each control row, runs claims, marks, a restart, stale recovery and
// print cleanup over them, and compares the snapshots at the end. Any write to a compared column,
// even of a timestamp, makes the lists differ.
TEST_F(RepositoryTest, ControlRowsAreNeverClaimedCountedOrMarked) {
  // A control in "pending", a cloud fiscal create command "uncertain" for good, cloud handover
  // rows as their journal writes them ("uncertain") and in the statuses the queue would otherwise
  // claim or recover, with the entity type print cleanup looks at, and cloud source requests in
  // every status, due and written as long before the restart as stale recovery looks back; the
  // three controls of prepaid settlement in every status. Of them all only the open prepaid
  // adjustment counts, as needing attention.
  struct Control {
    const char* type;
    const char* status;
    const char* key;
    const char* entityType;
    bool recent = false;  // written at the test's start, not at the epoch
  };
  const Control controls[] = {
      {"cloud_invoice_replacement_source_control_v1", "uncertain", "cloud-source-request-v1:a",
       "fiscal_document", true},
      {"cloud_invoice_replacement_source_control_v1", "pending", "cloud-source-request-v1:b",
       "fiscal_document", true},
      {"cloud_invoice_replacement_source_control_v1", "processing", "cloud-source-request-v1:c",
       "fiscal_document", true},
      {"cloud_invoice_replacement_source_control_v1", "failed", "cloud-source-request-v1:d",
       "fiscal_document", true},
      {"cloud_invoice_replacement_source_control_v1", "succeeded", "cloud-source-request-v1:e",
       "fiscal_document", true},
      {"fiscal_issuer_transition_control_v1", "pending", "issuer-transition-v1:x", ""},
      {"pos_cloud_fiscal_create_control_v1", "uncertain", "pos-cloud-fiscal-create-v1:k:order:7",
       "fiscal_source"},
      {"original_cloud_handover_control_v1", "uncertain", "cloud-handover-v1:a",
       "fiscal_installation"},
      {"original_cloud_handover_control_v1", "pending", "cloud-handover-v1:b", "print_job"},
      {"original_cloud_handover_control_v1", "processing", "cloud-handover-v1:c", "print_job"},
      {"original_cloud_handover_control_v1", "failed", "cloud-handover-v1:d", "print_job"},
  };
  std::vector<Control> all(std::begin(controls), std::end(controls));
  const std::pair<const char*, const char*> settlementKinds[] = {
      {"prepaid-consumption-adjustment.v1", "prepaid-adjustment-v1:"},
      {"original_cash_final_prepayment_control_v1", "cash-final-prepayment-v1:"},
      {"original_prepayment_rounding_control_v1", "prepayment-rounding-v1:"},
  };
  std::deque<std::string> settlementKeys;  // stable addresses for the rows' keys
  for (const auto& [kind, prefix] : settlementKinds) {
    for (const char* status : {"uncertain", "pending", "processing", "failed", "succeeded"}) {
      all.push_back({kind, status,
                     settlementKeys.emplace_back(prefix + std::string(status)).c_str(),
                     "local_order"});
    }
  }
  for (const Control& c : all) {
    // The due, created and updated columns all get this one time. Zero makes a row long overdue
    // and stale from the start, while the current second makes it due now and stale exactly when
    // the restart below has moved the clock by 120 s.
    const qint64 at = c.recent ? seconds() : 0;
    sql("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, "
        "entity_id, payload_json, priority, available_at, created_at, updated_at) VALUES (?, ?, "
        "?, ?, '01J00000000000000000000N57', '{\"version\":1}', -100, ?, ?, ?)",
        {QString(c.type), QString(c.status), QString(c.key), QString(c.entityType), at, at, at});
  }
  // Ordering by id fixes the sequence in which the snapshots are taken, so before and after can be
  // compared as whole lists.
  auto readIds = [](PosSqlConnection& c) {
    std::vector<qint64> ids;
    for (const PosResultRow& r : c.select("SELECT id FROM pos_local_queue_items ORDER BY id")) {
      ids.push_back(std::get<qint64>(r.at(0)));
    }
    return ids;
  };
  const std::vector<qint64> ids = awaitTask(posOnQueueWorker(db(), readIds));
  ASSERT_EQ(ids.size(), all.size());
  QStringList before;
  for (const qint64 id : ids) before << queueRowText(row(id));

  for (const Type type : {Type::printJob, Type::realtimeAck, Type::syncAction}) {
    EXPECT_TRUE(awaitTask(repo().claimDue(5, now(), type)).isEmpty());
    // Naming the control keys outright must not get round the exclusion, so the same claim is
    // repeated with keys of pending and failed controls.
    EXPECT_TRUE(awaitTask(repo().claimDue(
                              5, now(), type,
                              QStringList{"cloud-handover-v1:b", "cloud-handover-v1:d",
                                          "cloud-source-request-v1:b", "cloud-source-request-v1:d",
                                          "prepaid-adjustment-v1:pending",
                                          "cash-final-prepayment-v1:pending"}))
                    .isEmpty());
  }
  // The table holds 11 listed controls plus 3 settlement kinds in 5 statuses each, 26 rows in all,
  // and just one of them may reach the summary.
  const POSLocalQueueSummary openAdjustment{.needingAttention = 1};
  EXPECT_EQ(awaitTask(repo().summary()), openAdjustment);
  for (const qint64 id : ids) {
    // Each mark is wrapped in a function so that the call itself, and not only the wait for it,
    // happens inside the try below.
    const std::vector<pos::test::TestFunction<QCoro::Task<void>()>> marks{
        [&] { return repo().markSucceeded(id); },
        [&] { return repo().markFailed(id, "x", now()); },
        [&] { return repo().markUncertain(id, "x"); },
    };
    for (const auto& mark : marks) {
      try {
        awaitTask(mark());
        ADD_FAILURE() << "a control row was marked";
      } catch (const PosStateError& e) {
        EXPECT_EQ(e.message(), "Original control cannot be retried or cleared by the queue");
      }
    }
  }

  // A restart 120 s later: stale recovery of every kind, then the cleanup of print jobs. A sync
  // action claimed when the controls were written is stale by then, and is recovered.
  const qint64 witness = awaitTask(repo().enqueueSyncAction("x", "", "", "witness", "{}"));
  awaitTask(repo().claimDue(1, now(), Type::syncAction, QStringList{"sync_action:x:witness"}));
  reopen();
  advance(120);
  for (const Type type : {Type::printJob, Type::realtimeAck, Type::syncAction}) {
    // The witness was claimed at the start, the clock is now 120 s on, and the cut-off is now
    // minus 120 s, which is that same second. Recovery therefore includes rows last written
    // exactly at the cut-off.
    awaitTask(repo().recoverStaleProcessing(type, now().addSecs(-120)));
  }
  // With no active keys and a cut-off of now, every print job row not protected by its status
  // would be closed, so the controls whose entity type is "print_job" are put to the test as well.
  awaitTask(repo().discardInactiveRemotePrintJobs({}, now()));
  EXPECT_EQ(row(witness).status, "pending");
  EXPECT_EQ(awaitTask(repo().summary()),
            (POSLocalQueueSummary{.pendingSyncActions = 1, .needingAttention = 1}));
  QStringList after;
  for (const qint64 id : ids) after << queueRowText(row(id));
  EXPECT_EQ(after, before);
  // A missing row passes and changes nothing.
  awaitTask(repo().markSucceeded(4242));
}

TEST_F(RepositoryTest, MarkFailedRetriesUntilTheCallersMaximum) {
  struct Case {
    int claims;
    int maxAttempts;
    const char* status;
  };
  // The attempts made are compared with the caller's maximum: 4 of 5 leaves the row pending, while
  // 5 of 5 and 1 of 1 end it as failed.
  const Case cases[] = {{4, 5, "pending"}, {5, 5, "failed"}, {1, 1, "failed"}, {1, 3, "pending"}};
  qint64 n = 0;
  for (const Case& c : cases) {
    const qint64 id = awaitTask(repo().enqueueSyncAction("x", "", "", QString::number(++n), "{}"));
    for (int i = 0; i < c.claims; ++i) {
      // Each claim adds one to the attempts. A claim of one row is sure to get this case's row,
      // because the pending rows of earlier cases were put off by 30 s and the clock does not
      // move.
      auto tasks = awaitTask(repo().claimDue(1, now(), Type::syncAction));
      ASSERT_EQ(tasks.size(), 1);
      // The retry time is now, so the row is due again at once and the next pass can claim it
      // without moving the clock.
      if (i + 1 < c.claims) awaitTask(repo().markFailed(id, "again", now()));
    }
    const QDateTime retryAt = now().addSecs(30);
    awaitTask(repo().markFailed(id, "  text kept as given  ", retryAt, c.maxAttempts));
    const auto stored = row(id);
    EXPECT_EQ(stored.status, c.status) << c.claims << "/" << c.maxAttempts;
    EXPECT_EQ(stored.lastError, "  text kept as given  ");
    // The retry time is stored whether the row stays pending or ends as failed.
    EXPECT_EQ(stored.availableAt, retryAt.toSecsSinceEpoch());
    EXPECT_EQ(stored.task.attempts, c.claims);
  }
}

// A late outcome meets a row another actor settled after the claim: a replacement the service
// accepted ("succeeded"), or a stale claim recovered ("pending"). Nothing is written over it, and
// a mark that writes nothing stores no report either.
TEST_F(RepositoryTest, ALateMarkLeavesARowAnotherActorSettled) {
  const POSLocalQueueSyncAction report{"print_job.complete", "7", "print_job", "late", "{}", 70};
  // The default POSLocalQueueMark used below stands for success, so the uncertain kind has to be
  // spelled out.
  const POSLocalQueueMark uncertain{POSLocalQueueMark::Kind::uncertain, "late", {}, 0};
  const std::pair<const char*, pos::test::TestFunction<QCoro::Task<void>(qint64)>> marks[] = {
      {"succeeded", [&](qint64 id) { return repo().markSucceeded(id); }},
      {"failed", [&](qint64 id) { return repo().markFailed(id, "late", now(), 1); }},
      {"uncertain", [&](qint64 id) { return repo().markUncertain(id, "late"); }},
      {"succeeded with its report",
       [&](qint64 id) { return repo().markWithReport(id, POSLocalQueueMark{}, report); }},
      {"uncertain with its report",
       [&](qint64 id) { return repo().markWithReport(id, uncertain, report); }},
  };
  int n = 0;
  for (const char* settled : {"succeeded", "pending"}) {
    for (const auto& [name, mark] : marks) {
      SCOPED_TRACE(std::string(settled) + ", then marked " + name);
      const QString key = QString::number(++n);
      const qint64 id = awaitTask(repo().enqueueSyncAction("original_fiscal_replacement", "F3",
                                                           "fiscal_document", key, "{}"));
      // Claimed by key because the rows of earlier passes stay in the table. In the "pending"
      // round they are due and older, and a plain claim of one row would take one of those
      // instead.
      ASSERT_EQ(
          awaitTask(repo().claimDue(1, now(), Type::syncAction,
                                    QStringList{"sync_action:original_fiscal_replacement:" + key}))
              .size(),
          1);
      // Plays the other actor: the row leaves "processing" after this test claimed it and before
      // the mark arrives.
      sql("UPDATE pos_local_queue_items SET status = ?, last_error = '', updated_at = ? "
          "WHERE id = ? AND status = 'processing'",
          {QString::fromLatin1(settled), seconds(), id});
      const std::string before = queueRowText(row(id)).toStdString();
      // Without this step a late mark could write the same updated_at as before and go unnoticed.
      advance(5);
      awaitTask(mark(id));
      EXPECT_EQ(queueRowText(row(id)).toStdString(), before);
      // All marks share one report key, so the count must stay at zero through every pass; a
      // single stored report would fail this and the passes after it.
      EXPECT_EQ(count("dedupe_key = 'sync_action:print_job.complete:late'"), 0);
    }
  }
  // The same mark on a row still claimed writes its outcome and its report.
  const qint64 claimed = awaitTask(repo().enqueueSyncAction("x", "", "", "claimed", "{}"));
  awaitTask(repo().claimDue(1, now(), Type::syncAction, QStringList{"sync_action:x:claimed"}));
  // Shows that the report can be stored at all, so the zeros above come from the settled rows and
  // not from a report that is never written.
  awaitTask(repo().markWithReport(claimed, uncertain, report));
  EXPECT_EQ(row(claimed).status, "uncertain");
  EXPECT_EQ(count("dedupe_key = 'sync_action:print_job.complete:late'"), 1);
}

// A claimed print job may already be on paper, so recovery makes it "uncertain" and leaves it out
// of later claims. A sync action goes back to "pending" and is claimed again. Only rows claimed at
// least 120 s ago are touched.
TEST_F(RepositoryTest, StaleRecoveryAfterARestartNeverReprintsAndResendsSyncRows) {
  const qint64 print = awaitTask(repo().enqueuePrintJob(812, 3, "{}"));
  const qint64 sync =
      awaitTask(repo().enqueueSyncAction("print_job.complete", "812", "print_job", "c", "{}", 70));
  awaitTask(repo().claimDue(1, now(), Type::printJob));
  awaitTask(repo().claimDue(1, now(), Type::syncAction));
  advance(61);
  const qint64 freshPrint = awaitTask(repo().enqueuePrintJob(813, 0, "{}"));
  awaitTask(repo().claimDue(1, now(), Type::printJob));

  reopen();     // the terminal restarts: new objects over the same file
  advance(60);  // the first rows are 121 s old, the fresh one 60 s
  awaitTask(repo().recoverStaleProcessing(Type::printJob, now().addSecs(-120)));
  awaitTask(repo().recoverStaleProcessing(Type::syncAction, now().addSecs(-120)));

  const auto printed = row(print);
  EXPECT_EQ(printed.status, "uncertain");
  EXPECT_EQ(printed.lastError, "POS restarted while physical print result was unknown.");
  // Recovery sets the due time to its own moment, not to that of the claim.
  EXPECT_EQ(printed.availableAt, seconds());
  EXPECT_EQ(printed.task.attempts, 1);
  EXPECT_EQ(row(freshPrint).status, "processing");
  const auto resent = row(sync);
  EXPECT_EQ(resent.status, "pending");
  // Recovery leaves the attempts alone; the next claim is what raises them to 2.
  EXPECT_EQ(resent.task.attempts, 1);
  auto again = awaitTask(repo().claimDue(5, now(), Type::syncAction));
  ASSERT_EQ(again.size(), 1);
  EXPECT_EQ(again[0].attempts, 2);
  // Neither print row can be claimed: one is "uncertain", and the other is still "processing"
  // because its claim is only 60 s old.
  EXPECT_TRUE(awaitTask(repo().claimDue(5, now(), Type::printJob)).isEmpty());
}

TEST_F(RepositoryTest, DiscardClosesInactivePrintJobsCreatedUpToTheCutOff) {
  const qint64 active = awaitTask(repo().enqueuePrintJob(1, 0, "{}"));
  const qint64 gone = awaitTask(repo().enqueuePrintJob(2, 0, "{}"));
  const qint64 failed = awaitTask(repo().enqueuePrintJob(3, 0, "{}"));
  // Planted directly, as the two statuses fare differently: a failed job that is gone from the
  // service is closed, while an uncertain one is kept because its ticket may have been printed.
  sql("UPDATE pos_local_queue_items SET status = 'failed' WHERE id = ?", {failed});
  const qint64 uncertain = awaitTask(repo().enqueuePrintJob(4, 0, "{}"));
  sql("UPDATE pos_local_queue_items SET status = 'uncertain' WHERE id = ?", {uncertain});
  advance(5);
  const qint64 newer = awaitTask(repo().enqueuePrintJob(5, 0, "{}"));
  // The active key leaves out the dispatch part, so "print_job:1" protects the row
  // "print_job:1:dispatch:0". The cut-off lies 4 s after the start: the first four rows are older,
  // and the one made at 5 s is left alone although it is not in the list.
  awaitTask(repo().discardInactiveRemotePrintJobs({"print_job:1"}, now().addSecs(-1)));
  EXPECT_EQ(row(active).status, "pending");
  EXPECT_EQ(row(gone).status, "succeeded");
  EXPECT_EQ(row(gone).lastError, "Remote print job is no longer queued.");
  EXPECT_EQ(row(failed).status, "succeeded");
  EXPECT_EQ(row(uncertain).status, "uncertain");
  EXPECT_EQ(row(newer).status, "pending");
  // An empty active list means that nothing is queued remotely, so the row spared before is closed
  // too, and with the cut-off at now so is the newer one.
  awaitTask(repo().discardInactiveRemotePrintJobs({}, now()));
  EXPECT_EQ(row(active).status, "succeeded");
  EXPECT_EQ(row(newer).status, "succeeded");
}

TEST_F(RepositoryTest, SummaryCountsWorkRowsOnly) {
  awaitTask(repo().enqueuePrintJob(1, 0, "{}"));
  awaitTask(repo().enqueueSyncAction("a", "", "", "1", "{}"));
  awaitTask(repo().enqueueSyncAction("a", "", "", "2", "{}"));
  const qint64 ack = awaitTask(repo().enqueueRealtimeAck(7));
  // The acknowledgement moves from the pending counts to the processing count.
  awaitTask(repo().claimDue(1, now(), Type::realtimeAck));
  const auto insert = [&](const char* type, const char* status, const char* key) {
    sql("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, available_at, "
        "created_at, updated_at) VALUES (?, ?, ?, 0, 0, 0)",
        {QString(type), QString(status), QString(key)});
  };
  insert("sync_action", "failed", "f");
  insert("print_job", "uncertain", "u");
  for (const char* key : {"s1", "s2", "s3"}) insert("sync_action", "succeeded", key);
  insert("original_cloud_handover_control_v1", "uncertain", "cloud-handover-v1:1");
  // Unknown statuses read as pending, whichever side of "succeeded" they sort.
  insert("print_job", "archived", "x1");
  insert("print_job", "waiting", "x2");
  // In order: three pending print jobs (the enqueued one and the two with unknown statuses), no
  // pending acknowledgement, two pending sync actions, one row in processing, and two needing
  // attention (the failed and the uncertain one). The succeeded rows and the control add nothing.
  const POSLocalQueueSummary expected{3, 0, 2, 1, 2};
  EXPECT_EQ(awaitTask(repo().summary()), expected);
  EXPECT_EQ(row(ack).status, "processing");
}

// Checks at volume that keys stay unique and that repeated claims hand out each row exactly once.
// The dispatch number i % 3 only varies the keys; the job id alone already makes them distinct.
TEST_F(RepositoryTest, TenThousandRowsWithDedupeKeys) {
  constexpr int kRows = 10000;
  for (int i = 1; i <= kRows; ++i) awaitTask(repo().enqueuePrintJob(i, i % 3, "{}"));
  // Every key again: nothing new.
  for (int i = 1; i <= kRows; i += 97) awaitTask(repo().enqueuePrintJob(i, i % 3, "{}"));
  EXPECT_EQ(count(), kRows);
  EXPECT_EQ(awaitTask(repo().summary()).pendingPrintJobs, kRows);
  int claimed = 0;
  QSet<qint64> seen;
  for (;;) {
    // Batches of 500 empty the table in 20 rounds, and the 21st comes back empty and ends the
    // loop. A claimed row must leave "pending", or the loop would never finish.
    auto tasks = awaitTask(repo().claimDue(500, now(), Type::printJob));
    if (tasks.isEmpty()) break;
    for (const auto& task : tasks) seen.insert(task.id);
    claimed += static_cast<int>(tasks.size());
  }
  EXPECT_EQ(claimed, kRows);
  // The total alone could hide one row claimed twice and another missed; the set of ids rules that
  // out.
  EXPECT_EQ(seen.size(), kRows);
  EXPECT_EQ(awaitTask(repo().summary()).processing, kRows);
}

}  // namespace
}  // namespace pos::test
