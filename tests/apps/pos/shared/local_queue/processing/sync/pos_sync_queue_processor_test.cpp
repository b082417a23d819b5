/*
 * Runs the sync queue processor over a real queue file and a service double reached by HTTP. A
 * test enqueues a sync action, and process() lets the processor claim it and pass it to a sender:
 * sendWithClient towards the double, or a lambda that throws or returns. The sender's outcome
 * decides the row's status, error text and next due time, which are read back together with the
 * requests the double recorded. A row put off for a retry is tried again only after advance() has
 * reached its due time.
 */
#include <gtest/gtest.h>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/local_queue/processing/print_job_lease.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_double_client.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

class SyncProcessorTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    // The double has to listen before the client is made, because the client takes its base URL
    // from it.
    ASSERT_NE(service_.listen(), 0);
    client_.emplace(freshKeyClient(service_));
    // The processor gets a pointer to the current repository, so a test that calls reopen() has to
    // build a new processor as well. The callback counts how often the processor reports a change.
    processor_ = std::make_unique<POSLocalSyncQueueProcessor>(POSLocalSyncQueueProcessor::Options{
        &repo(), clock(), [this] { ++invalidations_; }, {}, {}});
  }
  // Looks up processor_ and client_ only when a task is sent, so it also works with a processor
  // replaced after the sender was made.
  POSLocalSyncSender clientSender() {
    return [this](POSLocalQueueTask task) { return processor_->sendWithClient(*client_, task); };
  }
  QString process(POSLocalSyncSender sender) {
    return awaitTask(processor_->processDueSyncActions(4, std::move(sender))).message;
  }
  // Scripts the next `times` POSTs to this path to get the given status with an empty JSON object,
  // after which the double answers normally again.
  void answer(const QString& path, int status, int times = 1) {
    service_.scriptFault("POST", path, [&] {
      auto f = PosDoubleFault::answer(status, "application/json", "{}");
      f.times = times;
      return f;
    }());
  }

  PosServiceDouble service_;
  std::optional<PosApiClient> client_;
  std::unique_ptr<POSLocalSyncQueueProcessor> processor_;
  int invalidations_ = 0;
};

// A report given up while its outcome is open would let the service lease the job again (a
// second kitchen ticket): it backs off to every 600 s and keeps its key until an answer comes.
TEST_F(SyncProcessorTest, AnUnansweredReportBacksOffAndIsNeverGivenUp) {
  const LeasedPrintJob job = leasePrintJob(service_, R"({"text":"x"})", "ex-1");
  const QString jobId = QString::number(job.id);
  const QString path = "/v2/pos/print-jobs/" + jobId + "/complete";
  // Seven scripted failures match the seven waits below, so the eighth run is the first to get a
  // real answer.
  answer(path, 503, 7);
  const qint64 id = awaitTask(repo().enqueueSyncAction(
      "print_job.complete", jobId, "print_job", "print-complete-" + jobId + "-dispatch-3",
      QStringLiteral(R"({"action_type":"print_job.complete","print_job_id":%1,)"
                     R"("executor_instance_id":"ex-1","claim_token":"%2","claim_generation":%3})")
          .arg(job.id)
          .arg(job.claimToken)
          .arg(job.claimGeneration),
      70));
  const qint64 waits[] = {10, 30, 120, 600, 600, 600, 600};
  for (qint64 wait : waits) {
    EXPECT_EQ(process(clientSender()), "");
    const auto stored = row(id);
    EXPECT_EQ(stored.status, "pending") << wait;
    // The wait counts from the moment of the failure, and the clock is then moved by exactly that
    // much, so a row is due in the very second its wait ends.
    EXPECT_EQ(stored.availableAt, seconds(wait));
    // The kept text is the kind of error, not the service's message.
    EXPECT_EQ(stored.lastError, "PosApiException");
    advance(wait);
  }
  process(clientSender());
  EXPECT_EQ(row(id).status, "succeeded");
  EXPECT_EQ(service_.printJob(job.id)->status, "completed");
  const auto sent = service_.requestsTo(path);
  // Seven unanswered sends and the one that succeeded.
  ASSERT_EQ(sent.size(), 8);
  for (const auto& request : sent) {
    // The key sent is the row's dedupe key, not the "fresh-" key the client would make for itself,
    // so the service can tell a repeat from a new report.
    EXPECT_EQ(request.header("Idempotency-Key"),
              "sync_action:print_job.complete:print-complete-" + jobId + "-dispatch-3");
    EXPECT_EQ(request.body, sent[0].body);
  }
  // The stored payload also holds action_type and print_job_id. Neither goes into the body: the
  // first selects the call and the second is part of the path.
  EXPECT_EQ(sent[0].body, QStringLiteral(R"({"executor_instance_id":"ex-1","claim_token":"%1",)"
                                         R"("claim_generation":%2})")
                              .arg(job.claimToken)
                              .arg(job.claimGeneration)
                              .toUtf8());
  // One notification for each of the eight runs, whether the report got through or not.
  EXPECT_EQ(invalidations_, 8);
}

// What ends a print report and what keeps it queued under its key.
TEST_F(SyncProcessorTest, OnlyARefusalEndsAPrintReport) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    const char* rowStatus;
  };
  // A report stays queued while the answer does not settle it: no answer, 401, 408, 429, a 5xx,
  // unreadable JSON, a 409 without a code, or an idempotency code. Other 4xx answers end it. The
  // status alone does not decide: 422 with IDEMPOTENCY_KEY_REUSED is kept and 422 with
  // VALIDATION_FAILED is not, while a 400 counts as a refusal even without a code.
  const Case cases[] = {
      {"no answer", PosDoubleFault::closeWithoutAnswer(), "pending"},
      {"408", PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT"})"), "pending"},
      {"429", PosDoubleFault::errorBody(429, R"({"code":"RATE_LIMITED"})"), "pending"},
      {"401", PosDoubleFault::errorBody(401, R"({"code":"SESSION_EXPIRED"})"), "pending"},
      {"500", PosDoubleFault::errorBody(500, R"({"code":"INTERNAL"})"), "pending"},
      {"502 not JSON", PosDoubleFault::answer(502, "text/html", "<html>"), "pending"},
      {"malformed answer", PosDoubleFault::malformedJson(), "pending"},
      {"409 without a code", PosDoubleFault::errorBody(409, R"({"message":"busy"})"), "pending"},
      {"409 processing",
       PosDoubleFault::errorBody(409, R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING"})"), "pending"},
      {"422 key reused", PosDoubleFault::errorBody(422, R"({"code":"IDEMPOTENCY_KEY_REUSED"})"),
       "pending"},
      {"409 lease lost", PosDoubleFault::errorBody(409, R"({"code":"PRINT_JOB_LEASE_LOST"})"),
       "failed"},
      {"404", PosDoubleFault::errorBody(404, R"({"code":"PRINT_JOB_NOT_FOUND"})"), "failed"},
      {"403", PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN"})"), "failed"},
      {"422", PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_FAILED"})"), "failed"},
      {"400 without a code", PosDoubleFault::answer(400, "text/plain", "bad"), "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new job for each case gives it its own path and key, so neither the fault nor the recorded
    // requests mix with those of another case.
    const LeasedPrintJob job = leasePrintJob(service_, R"({"text":"x"})", "ex-1");
    const QString jobId = QString::number(job.id);
    const QString path = "/v2/pos/print-jobs/" + jobId + "/fail";
    service_.scriptFault("POST", path, c.fault);
    const qint64 id = awaitTask(repo().enqueueSyncAction(
        "print_job.fail", jobId, "print_job", "print-fail-" + jobId,
        R"({"action_type":"print_job.fail","error_message":"cut","retry":false})", 90));
    process(clientSender());
    const auto stored = row(id);
    EXPECT_EQ(stored.status, c.rowStatus);
    // The due time moves by 10 s for the failed rows too, although those are not sent again.
    EXPECT_EQ(stored.availableAt, seconds(10));
    EXPECT_EQ(service_.printJob(job.id)->status, "claimed");  // nothing was carried out
    if (stored.status != "pending") continue;
    // Still the same request, under the same key, until the service answers.
    advance(10);
    process(clientSender());
    EXPECT_EQ(row(id).status, "succeeded");
    EXPECT_EQ(service_.printJob(job.id)->status, "failed");
    const auto sent = service_.requestsTo(path);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
  }
}

// A report answered by a redirect to another host was perhaps carried out: it stays queued
// under its key, and the other host never sees the terminal's credentials.
TEST_F(SyncProcessorTest, ARedirectedReportStaysPending) {
  PosServiceDouble elsewhere;
  ASSERT_NE(elsewhere.listen(0, "127.0.0.2"), 0);
  const QString path = "/v2/pos/print-jobs/812/complete";
  // A client that follows a 307 repeats the same method and body at the new place, so following it
  // here would deliver the report, headers included, to the other host.
  service_.scriptFault("POST", path,
                       PosDoubleFault::redirect(307, elsewhere.baseUrl().toUtf8() + path.toUtf8()));
  const qint64 id = awaitTask(
      repo().enqueueSyncAction("print_job.complete", "812", "print_job", "print-complete-812",
                               R"({"action_type":"print_job.complete","print_job_id":812})", 70));
  process(clientSender());
  const auto stored = row(id);
  EXPECT_EQ(stored.status, "pending");
  EXPECT_EQ(stored.availableAt, seconds(10));
  EXPECT_EQ(service_.requestsTo(path).size(), 1);
  // Not even a request without credentials may arrive there.
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// The payload has no print_job_id, so the job in the path can only come from the row's entity id.
// The body is the payload without action_type, and the flags are passed on unchanged.
TEST_F(SyncProcessorTest, AFailReportWithoutAJobIdUsesTheEntityId) {
  const qint64 job = leasePrintJob(service_, R"({"text":"x"})", "ex-1").id;
  const QString jobId = QString::number(job);
  const qint64 id = awaitTask(repo().enqueueSyncAction(
      "print_job.fail", jobId, "print_job", "print-fail-" + jobId,
      R"({"action_type":"print_job.fail","error_message":"cut","retry":false,"safe_to_retry":false})",
      90));
  process(clientSender());
  EXPECT_EQ(row(id).status, "succeeded");
  EXPECT_EQ(service_.printJob(job)->status, "failed");
  const auto sent = service_.requestsTo("/v2/pos/print-jobs/" + jobId + "/fail");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].body, R"({"error_message":"cut","retry":false,"safe_to_retry":false})");
}

// These errors arise before anything is sent: an unknown or missing action type, a payload that is
// no object, or a job id that is not a number. The row still stays pending and keeps the message.
TEST_F(SyncProcessorTest, SenderErrorsAreRetriedLikeAnyOrdinaryFailure) {
  struct Case {
    const char* payload;
    const char* entityId;
    const char* error;
  };
  const Case cases[] = {
      {R"({"action_type":"print_job.teleport"})", "1",
       "Unsupported sync action: print_job.teleport."},
      {R"({})", "1", "Unsupported sync action: ."},
      {R"([1])", "1", "Sync action payload must be a JSON object."},
      {R"({"action_type":"print_job.complete"})", "x", "Missing print job id."},
      {R"({"action_type":"fiscal.cash.sync"})", "1",
       "Original business history requires Android identity"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const qint64 id = awaitTask(
        repo().enqueueSyncAction("any", c.entityId, "print_job", QString::number(++n), c.payload));
    process(clientSender());
    const auto stored = row(id);
    EXPECT_EQ(stored.status, "pending") << c.payload;
    EXPECT_EQ(stored.lastError, c.error) << c.payload;
  }
  EXPECT_TRUE(service_.requests().isEmpty());
}

TEST_F(SyncProcessorTest, OutcomesByRowClass) {
  struct Case {
    const char* actionType;
    const char* entityType;
    int status;  // of the PosApiException the sender throws
    const char* rowStatus;
    const char* text;
  };
  // The same status ends differently by action: a 503 leaves a cancellation pending, but makes a
  // cloud replacement "uncertain", since that one may have been carried out and must not simply be
  // repeated. Status 0 stands for a request that got no answer.
  const Case cases[] = {
      {"fiscal.cash.sync", "local_cash", 409, "uncertain",
       "Original transaction sync needs review; original order, money and invoice are retained."},
      {"fiscal.cash.sync", "local_cash", 429, "pending",
       "Original transaction sync pending; retry uses the same request."},
      {"original_fiscal_cancellation", "fiscal_document", 503, "pending",
       "Original cancellation waits for its exact source/result."},
      {"original_fiscal_cancellation", "fiscal_document", 400, "uncertain",
       "Original invoice cancellation needs review; no new issue or funds are produced."},
      {"cloud_fiscal_replacement", "fiscal_document", 503, "uncertain",
       "Cloud invoice replacement result is unconfirmed; recover only this saved request."},
      {"original_fiscal_replacement", "fiscal_document", 0, "uncertain",
       "Original invoice replacement result is unconfirmed; recover only this saved request."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const qint64 id = awaitTask(
        repo().enqueueSyncAction(c.actionType, "e", c.entityType, QString::number(++n), "{}"));
    const int status = c.status;
    // The co_return after the throw is never reached; it is there to make the lambda a coroutine,
    // so that the error comes out through the task as it would from a real sender.
    process([status](POSLocalQueueTask) -> QCoro::Task<void> {
      throw PosApiException(status, "X", "x");
      co_return;
    });
    const auto stored = row(id);
    EXPECT_EQ(stored.status, c.rowStatus) << c.actionType << " " << c.status;
    EXPECT_EQ(stored.lastError, c.text) << c.actionType;
    if (stored.status == "pending") {
      EXPECT_EQ(stored.availableAt, seconds(10));
    }
    // Closes the row so that no later case can claim it.
    sql("UPDATE pos_local_queue_items SET status = 'succeeded' WHERE id = ?", {id});
  }
}

TEST_F(SyncProcessorTest, ACommittedFiscalSuccessCountsAsDone) {
  const qint64 id = awaitTask(
      repo().enqueueSyncAction("cloud_fiscal_replacement", "d", "fiscal_document", "k", "{}"));
  process([this, id](POSLocalQueueTask) -> QCoro::Task<void> {
    // The sender's own transaction marks the row, then the answer is lost.
    sql("UPDATE pos_local_queue_items SET status = 'succeeded' WHERE id = ?", {id});
    throw PosApiException(0, "NETWORK_ERROR", "lost");
    co_return;
  });
  // An unanswered replacement would normally become "uncertain" with an error text. The status and
  // the empty text show that the processor left the mark already committed as it was.
  EXPECT_EQ(row(id).status, "succeeded");
  EXPECT_EQ(row(id).lastError, "");
  // Without the committed mark a fiscal row that "succeeded" is not done.
  const qint64 other = awaitTask(
      repo().enqueueSyncAction("cloud_fiscal_replacement", "d", "fiscal_document", "k2", "{}"));
  // A plain return is enough to finish a print report but not a fiscal replacement, which has to
  // be marked by its sender.
  process([](POSLocalQueueTask) -> QCoro::Task<void> { co_return; });
  EXPECT_EQ(row(other).status, "uncertain");
}

TEST_F(SyncProcessorTest, AStaleRowIsResentWithItsKeyAndACallDuringARunReturnsBusy) {
  const qint64 job = leasePrintJob(service_, R"({"text":"x"})", "ex-1").id;
  const QString jobId = QString::number(job);
  const qint64 id = awaitTask(repo().enqueueSyncAction(
      "print_job.complete", jobId, "print_job", "print-complete-" + jobId,
      QStringLiteral(R"({"action_type":"print_job.complete","print_job_id":%1})").arg(job), 70));
  // Claimed but never sent or marked, so the row is left in "processing" as by a terminal that
  // stopped midway.
  awaitTask(repo().claimDue(1, now(), POSLocalQueueType::syncAction));  // a run cut off
  reopen();
  // The earlier processor still points at the repository that reopen() destroyed. This one is
  // given no callback, which the processor has to accept.
  processor_ = std::make_unique<POSLocalSyncQueueProcessor>(
      POSLocalSyncQueueProcessor::Options{&repo(), clock(), {}, {}, {}});
  // Makes the abandoned claim old enough for the next run to recover it before claiming.
  advance(120);
  QString busy;
  process([&](POSLocalQueueTask task) -> QCoro::Task<void> {
    // Called from within the sender, while the outer run is still waiting for it. The inner call
    // has to return with a message at once; if it waited for the outer run, neither could finish.
    busy = awaitTask(processor_->processDueSyncActions(4, clientSender())).message;
    auto sending = processor_->sendWithClient(*client_, task);
    co_await sending;
  });
  EXPECT_EQ(busy, "Local sync queue is already processing.");
  EXPECT_EQ(row(id).status, "succeeded");
  // One attempt from the claim that was cut off and one from this run, though only a single
  // request reached the service.
  EXPECT_EQ(row(id).task.attempts, 2);
  EXPECT_EQ(service_.printJob(job)->status, "completed");
  const auto sent = service_.requestsTo("/v2/pos/print-jobs/" + jobId + "/complete");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].header("Idempotency-Key"),
            "sync_action:print_job.complete:print-complete-" + jobId);
}

}  // namespace
}  // namespace pos::test
