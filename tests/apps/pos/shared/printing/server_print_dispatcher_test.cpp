// The server print dispatcher end to end: print jobs queued at the service double on
// 127.0.0.1 are claimed, queued in a real local database, printed on TCP listeners (and a
// CUPS raw queue) through the process's print adapter, and reported under their lease.
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/private_cups.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::dispatch_test {
namespace {

using nlohmann::ordered_json;
using Profile = NetworkESCPOSPrinterProfile;

// Drives the print dispatcher through whole passes and checks each one from several sides: the
// returned result, the service double's record of the job, the rows of the local queue, printer
// health and the bytes the printers received. SetUp brings up the service and the client. A test
// then calls start() with its printers, which saves the settings and builds health, adapter
// factory, queues and dispatcher on top of each other, and dispatch() runs one pass. The queue,
// health and dispatcher share the fixture's clock, which tests move with advance(), while sockets
// and waits run in real time.
class DispatchTest : public test::QueueFixture {
 protected:
  // The base runs first because its clock is used right below. A failed ASSERT here leaves SetUp
  // early, and GoogleTest then does not run the test body, so no test starts without a service.
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_NE(service.listen(), 0);
    // Deferred jobs come back long after the test.
    service.setPrintJobNextAttemptAt(now().addSecs(3600));
    PosApiClientOptions options;
    // Keys made by this factory begin with "fresh-". The claim test expects a key beginning with
    // "print-claim-", so a claim that fell back on this factory would be noticed.
    options.keyFactory = [](const QString& op) { return QStringLiteral("fresh-") + op; };
    // The client is an optional filled in here, not a plain member, because the base URL is read
    // from the service after listen() has succeeded.
    client.emplace(PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        PosServiceDouble::kTerminalToken, PosServiceDouble::kStaffSessionToken, options));
  }

  // The printing of one process over these printers: health, the process's adapter, the
  // queues and the dispatcher.
  void start(QList<Profile> profiles, qint64 timeoutMs = 1500) {
    NetworkESCPOSPrinterSettings settings = test::settingsOf(std::move(profiles));
    // The tests with stalled or full printers pass 400 here, so that waiting for a printer that
    // does not answer stays short.
    settings.timeoutMs = timeoutMs;
    // Health and the print adapter are both given home.prefs, so the settings have to be in that
    // store before either of them is put to use.
    home.save(settings);
    POSPrinterHealthController::Options healthOptions;
    healthOptions.preferences = home.prefs;
    healthOptions.probe = std::make_shared<DefaultPOSPrinterHealthProbe>(
        io.printService, io.discovery, std::chrono::milliseconds(300));
    healthOptions.retryDelay = std::chrono::milliseconds(20);
    // Checks are left to the test and the dispatcher. The first test relies on this: its front
    // printer goes away after a good check, and health must not find out before the print job
    // does.
    healthOptions.autoStart = false;
    healthOptions.clock = clock();
    health = std::make_unique<POSPrinterHealthController>(healthOptions);
    NetworkESCPOSPrintAdapter::Options adapterOptions;
    adapterOptions.preferences = home.prefs;
    adapterOptions.printService = io.printService;
    adapterOptions.logos.trustedDomain = QStringLiteral("localhost");
    // The factory receives a bare pointer to the health controller, so health has to exist before
    // this call and stay alive as long as the adapters use it.
    adapterFactory = posPrintAdapterProvider(health.get(), adapterOptions);
    // The database belongs to the fixture. The empty deleter lets the queues hold it as a
    // shared_ptr without deleting it a second time when they go.
    queues = std::make_unique<POSLocalQueueProviders>(POSLocalQueueProviders::Options{
        std::shared_ptr<POSLocalDatabase>(&db(), [](POSLocalDatabase*) {}),
        adapterFactory,
        {},
        clock()});
    // The dispatcher also gets a bare pointer, here to the queues, so they are built first. The
    // executor id is fixed because tests look for it in request bodies and in the claim key.
    dispatcher = std::make_unique<POSServerPrintDispatcher>(POSServerPrintDispatcher::Options{
        queues.get(), adapterFactory, "pos-test-executor", clock()});
  }
  POSServerPrintDispatchResult dispatch() {
    return test::awaitTask(dispatcher->dispatchQueuedJobs(*client));
  }
  qint64 addJob(const ordered_json& payload) {
    return service.addPrintJob(QByteArray::fromStdString(payload.dump()));
  }
  // value() throws when the service holds no such job, so a wrong id ends the test with an error
  // rather than comparing some empty status.
  QString status(qint64 jobId) const { return service.printJob(jobId).value().status; }
  QString jobPath(qint64 jobId, const char* action) const {
    return QStringLiteral("/v2/pos/print-jobs/%1/%2").arg(jobId).arg(QLatin1String(action));
  }
  // The id is the profile's text id, such as "13". The result is null when health has no entry for
  // it, so a test that cannot be sure of the entry asserts the pointer before reading it.
  const POSPrinterHealthEntry* healthOf(const char* id) const {
    return health->state().entry(QString::fromLatin1(id));
  }

  PosServiceDouble service;
  std::optional<PosApiClient> client;
  test::PrinterHome home;
  BinaryMessenger messenger;
  // This initialiser takes the address of `messenger`, which therefore has to stay declared above
  // it.
  POSPrinterIo io = posMakePrinterIo(&messenger);
  // The order of these members matters, as they are destroyed from the bottom up: first the
  // dispatcher, then the queues, the factory and health. Each goes before the objects it points
  // to; moving `health` below `dispatcher` would leave the bare pointers from start() dangling
  // during teardown.
  std::unique_ptr<POSPrinterHealthController> health;
  std::function<std::shared_ptr<POSPrintAdapter>()> adapterFactory;
  std::unique_ptr<POSLocalQueueProviders> queues;
  std::unique_ptr<POSServerPrintDispatcher> dispatcher;
};

// `printer` is a JSON value so that a test can send the id as a number or as text. The line
// printed is the title plus " line", for example "Kitchen line", which is what tests search for in
// the decoded ticket.
ordered_json ticket(const char* title, ordered_json printer) {
  ordered_json payload = {{"title", title}, {"lines", {std::string(title) + " line"}}};
  payload["printer_id"] = std::move(printer);
  return payload;
}

// A ticket of a hundred full-width logos served by `logos`: more bytes than the sockets'
// buffers hold.
ordered_json ticketOfLogos(test::LogoServer& logos, const char* printerName) {
  // At one bit a dot, a row of 576 dots is 72 bytes, so one such logo is 72 * 1200 = 86,400 bytes
  // and a hundred of them come to about 8.6 MB.
  logos.set("/logo.png", test::LogoServer::Reply::of(200, test::halfBlackPng(576, 1200)));
  ordered_json payload = {{"printer_name", printerName}};
  for (int i = 0; i < 100; ++i) {
    payload["document"]["blocks"].push_back({{"type", "image"},
                                             {"image_url", logos.url("/logo.png").toStdString()},
                                             {"image_width_dots", 576}});
  }
  return payload;
}

TEST_F(DispatchTest, ThreePrintersOneDeadTwoPrintOnceAndTheThirdIsDeferred) {
  test::RecordingPrinter kitchen, bar;
  // Held by pointer so that reset() can take this one listener away in mid-test while the other
  // two keep running.
  auto front = std::make_unique<test::RecordingPrinter>();
  start({test::networkPrinter("11", kitchen.port()), test::networkPrinter("12", bar.port()),
         test::networkPrinter("13", front->port())});
  // This check has to come while all three printers are alive. Had health already seen printer 13
  // as dead, the claim would not name it, and its job would stay at the service instead of being
  // claimed and deferred.
  ASSERT_EQ(test::awaitTask(health->readyPrinterIds()), (std::set<qint64>{11, 12, 13}));
  front.reset();  // the front printer dies after its last check
  const qint64 kitchenJob = addJob(ticket("Kitchen", 11));
  // The dead printer's job is added between the two good ones, so the pass has to carry on after a
  // failure to print the last. The bar job gives its printer id as text, the other two as numbers.
  const qint64 frontJob = addJob(ticket("Front", 13));
  const qint64 barJob = addJob(ticket("Bar", "12"));

  const POSServerPrintDispatchResult result = dispatch();
  EXPECT_EQ(result.claimedJobs, 3);
  EXPECT_EQ(result.printResult.processed, 3);
  EXPECT_EQ(result.printResult.succeeded, 2);
  EXPECT_EQ(result.printResult.failed, 1);
  EXPECT_TRUE(result.requiresAttention());
  ASSERT_TRUE(result.printResult.nextAttemptAt);
  // The retry time is the one the service was told to give in SetUp, an hour ahead, and the
  // dispatcher takes it over as the time of its own recovery run.
  EXPECT_EQ(dispatcher->deferredRecoveryDueAt(), result.printResult.nextAttemptAt);

  for (const auto& [printer, job, title] :
       {std::tuple{&kitchen, kitchenJob, "Kitchen"}, std::tuple{&bar, barJob, "Bar"}}) {
    SCOPED_TRACE(title);
    // Health checks may have opened connections as well, so this waits for as many as there have
    // been rather than for one. Reading jobs() before they close could miss the end of the ticket.
    ASSERT_TRUE(printer->waitForClosed(static_cast<int>(printer->connections().size())));
    ASSERT_EQ(printer->jobs().size(), 1);
    if (const auto text = test::decodedTicket(printer->jobs().first(), 80)) {
      EXPECT_TRUE(text->contains(QString::fromLatin1(title) + " line")) << text->toStdString();
    }
    EXPECT_EQ(status(job), "completed");
    const auto started = service.requestsTo(jobPath(job, "start"));
    ASSERT_EQ(started.size(), 1);
    // The pieces join into one unbroken JSON fragment, so the body must hold executor, token and
    // generation side by side in this order. The generation is 1 because the job has been claimed
    // once.
    const QByteArray lease = R"("executor_instance_id":"pos-test-executor","claim_token":")" +
                             service.printJob(job)->claimToken.toUtf8() +
                             R"(","claim_generation":1)";
    EXPECT_TRUE(started[0].body.contains(lease)) << started[0].body.toStdString();
    EXPECT_TRUE(service.requestsTo(jobPath(job, "complete"))[0].body.contains(lease));
  }
  // The dead printer's job went back to the service, and its printer is unreachable at once.
  EXPECT_EQ(status(frontJob), "queued");
  EXPECT_EQ(service.printJob(frontJob)->failureCode, "PRINTER_CONNECT_FAILED");
  // The connection was refused before any start was reported, so the service knows that nothing
  // was printed and can put the job back to queued.
  EXPECT_TRUE(service.requestsTo(jobPath(frontJob, "start")).isEmpty());
  ASSERT_TRUE(healthOf("13"));
  EXPECT_EQ(healthOf("13")->status, POSPrinterHealthStatus::unreachable);
  EXPECT_TRUE(healthOf("13")->actualPrintFailure);
  EXPECT_EQ(health->state().failureEpisode, 1);
  EXPECT_EQ(healthOf("11")->status, POSPrinterHealthStatus::healthy);

  // Nothing prints twice, and the dead printer is no longer named ready.
  const POSServerPrintDispatchResult again = dispatch();
  // The front job is queued again but not handed out: its next attempt is an hour away and printer
  // 13 is missing from the ready list checked below.
  EXPECT_EQ(again.claimedJobs, 0);
  EXPECT_EQ(kitchen.jobs().size(), 1);
  EXPECT_EQ(bar.jobs().size(), 1);
  const auto claims = service.requestsTo("/v2/pos/print-jobs/claim");
  EXPECT_EQ(claims.last().body,
            R"({"executor_instance_id":"pos-test-executor","ready_printer_ids":[11,12]})");
}

TEST_F(DispatchTest, TheClaimNamesTheExecutorAndTheReadyPrintersUnderAFreshKey) {
  test::RecordingPrinter kitchen;
  // The claim is expected to list [3,12]. That is numeric order, neither the order saved here nor
  // text order, which would put "12" before "3". The id "kitchen" is not a number and is left out.
  start({test::networkPrinter("12", kitchen.port()), test::networkPrinter("3", kitchen.port()),
         test::networkPrinter("kitchen", kitchen.port())});
  dispatch();
  dispatch();
  const auto claims = service.requestsTo("/v2/pos/print-jobs/claim");
  // With no jobs waiting, the first claim of a pass comes back empty and ends it, so two passes
  // make two requests.
  ASSERT_EQ(claims.size(), 2);
  EXPECT_EQ(claims[0].body,
            R"({"executor_instance_id":"pos-test-executor","ready_printer_ids":[3,12]})");
  const QRegularExpression key(QRegularExpression::anchoredPattern(
      QStringLiteral("print-claim-pos-test-executor-[0-9]+-0")));
  EXPECT_TRUE(key.match(QString::fromUtf8(claims[0].header("Idempotency-Key"))).hasMatch());
  // A service that honours idempotency keys may answer a repeated key with the earlier result, so
  // a second pass must send a new one even though advance() was not called in between.
  EXPECT_NE(claims[0].header("Idempotency-Key"), claims[1].header("Idempotency-Key"));

  // The process's own executor id: "pos-" and 24 random bytes.
  const QString id = posPrintExecutorInstanceId();
  EXPECT_EQ(id, posPrintExecutorInstanceId());
  // Base64 turns each 3 bytes into 4 characters, so 24 bytes give exactly 32 with no padding, and
  // the URL-safe alphabet adds only "-" and "_" to letters and digits.
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("pos-[A-Za-z0-9_-]{32}"))
                  .match(id)
                  .hasMatch());
  EXPECT_NE(posMakePrintExecutorInstanceId(), posMakePrintExecutorInstanceId());
}

TEST_F(DispatchTest, AnIncompleteClaimIsOneFailureAndEndsThePass) {
  test::RecordingPrinter kitchen;
  start({test::networkPrinter("11", kitchen.port())});
  for (const PosDoubleClaimScript script :
       {PosDoubleClaimScript::noClaimToken, PosDoubleClaimScript::tokenInItem,
        PosDoubleClaimScript::payloadAsText}) {
    SCOPED_TRACE(static_cast<int>(script));
    // Two jobs wait, so a pass that went on after the bad answer would send a second claim. The
    // single request expected below shows that it stopped.
    addJob(ticket("Kitchen", 11));
    addJob(ticket("Kitchen", 11));
    service.scriptClaims(script);
    // Clearing the log makes the request count below belong to this script alone and not to the
    // rounds before it.
    service.clearRequests();
    const POSServerPrintDispatchResult result = dispatch();
    EXPECT_EQ(result.claimedJobs, 0);
    EXPECT_EQ(result.printResult.failed, 1);
    EXPECT_EQ(result.printResult.message, "Server returned an incomplete print claim.");
    EXPECT_FALSE(result.requiresAttention());
    EXPECT_EQ(service.requestsTo("/v2/pos/print-jobs/claim").size(), 1);
  }
  // Checked after the loop, so it covers all three scripts: no incomplete claim left a row behind.
  EXPECT_EQ(count("queue_type = 'print_job'"), 0);
  EXPECT_TRUE(kitchen.jobs().isEmpty());
}

TEST_F(DispatchTest, AJobClaimedTwiceIsQueuedAndPrintedOnce) {
  test::RecordingPrinter kitchen;
  start({test::networkPrinter("11", kitchen.port())});
  const qint64 job = addJob(ticket("Kitchen", 11));
  service.scriptClaims(PosDoubleClaimScript::repeatLast);  // the second claim of the pass
  const POSServerPrintDispatchResult result = dispatch();
  // Three requests make up this pass: the first brings the job, the second brings the same job
  // again, and the third finds nothing and ends it. Both answers count as claimed, but they share
  // one dedupe key, so there is one row to process.
  EXPECT_EQ(result.claimedJobs, 2);
  EXPECT_EQ(result.printResult.processed, 1);
  EXPECT_EQ(result.printResult.succeeded, 1);
  EXPECT_EQ(count(QStringLiteral("dedupe_key = 'print_job:%1:dispatch:1'").arg(job)), 1);
  EXPECT_EQ(service.requestsTo("/v2/pos/print-jobs/claim").size(), 3);
  ASSERT_TRUE(kitchen.waitForClosed(static_cast<int>(kitchen.connections().size())));
  EXPECT_EQ(kitchen.jobs().size(), 1);
}

// The dispatch is queued already under another lease: neither row is printed under this
// claim, and the stored row is left as it was.
TEST_F(DispatchTest, AClaimWhoseDispatchIsQueuedWithAnotherLeaseIsNotPrinted) {
  test::RecordingPrinter kitchen;
  start({test::networkPrinter("11", kitchen.port())});
  const qint64 job = addJob(ticket("Kitchen", 11));
  // Same job and same generation as the coming claim, hence the same dedupe key, but with another
  // token, so the payloads differ and the claim cannot be taken for a repeat.
  const QString stored = R"({"print_job_id":)" + QString::number(job) + R"(,"claim_token":"old"})";
  test::awaitTask(queues->repository().enqueuePrintJob(job, 1, stored));
  // As a finished row it is not due by itself, so anything that printed in this pass would have
  // come from the new claim.
  sql("UPDATE pos_local_queue_items SET status = 'succeeded' WHERE queue_type = 'print_job'");
  const POSServerPrintDispatchResult result = dispatch();
  EXPECT_EQ(result.claimedJobs, 0);
  EXPECT_EQ(result.printResult.processed, 0);
  EXPECT_EQ(result.printResult.failed, 1);
  EXPECT_EQ(result.printResult.message, "A queue row with this dedupe key holds another payload.");
  // The stored JSON has double quotes only, so it can stand inside the single quotes of the SQL
  // text as it is.
  EXPECT_EQ(count(QStringLiteral("queue_type = 'print_job' AND payload_json = '%1'").arg(stored)),
            1);
  EXPECT_EQ(count("queue_type = 'print_job'"), 1);
  // The service did hand the job out, and the pass neither started it nor gave it back, so it
  // stays claimed there although claimedJobs is 0.
  EXPECT_EQ(status(job), "claimed");
  EXPECT_TRUE(service.requestsTo(jobPath(job, "start")).isEmpty());
  EXPECT_TRUE(kitchen.jobs().isEmpty());
}

TEST_F(DispatchTest, TheDeferredRecoveryIsDueAtTheEarliestRetryTime) {
  test::RecordingPrinter kitchen;
  const quint16 dead = test::refusedLoopbackPort();
  ASSERT_NE(dead, 0);
  // The dead printer was healthy at its last check; its jobs are claimed and deferred.
  start({test::networkPrinter("11", kitchen.port()), test::networkPrinter("13", dead)});
  // Each call runs one pass with one job that fails on the dead printer, and returns the recovery
  // time after it. The job names its printer and carries no printer_id, so it does not depend on
  // 13 being in the ready list.
  const auto deferTo = [&](qint64 seconds) {
    service.setPrintJobNextAttemptAt(now().addSecs(seconds));
    addJob({{"title", "Front"}, {"printer_name", "Printer 13"}});
    dispatch();
    return dispatcher->deferredRecoveryDueAt();
  };
  EXPECT_EQ(deferTo(30), now().addSecs(30));
  EXPECT_EQ(deferTo(10), now().addSecs(10));  // earlier: replaces it
  EXPECT_EQ(deferTo(60), now().addSecs(10));  // later: kept
  // Three passes with two claims each: one that brings the job and one that finds no more.
  EXPECT_EQ(service.requestsTo("/v2/pos/print-jobs/claim").size(), 6);

  // Once due, the recovery runs by itself: a due time already past waits 50 ms.
  advance(11);
  deferTo(-5);
  EXPECT_EQ(dispatcher->deferredRecoveryDueAt(), now().addSecs(-5));
  // Counted before waiting, so that a claim above this number can only come from the recovery run
  // and not from the passes the test asked for.
  const qsizetype claims = service.requestsTo("/v2/pos/print-jobs/claim").size();
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return service.requestsTo("/v2/pos/print-jobs/claim").size() > claims; }, 5000));
  EXPECT_TRUE(pos::test::waitUntil([&] { return !dispatcher->deferredRecoveryDueAt(); }, 5000));
  // Recovery starts without being called, so the dispatcher is stopped while the printer and the
  // service are still there.
  dispatcher->dispose();
}

TEST_F(DispatchTest, TheFirstClaimClosesOldRowsOnceAndNeverCountsThemAsPrinted) {
  test::RecordingPrinter kitchen;
  start({test::networkPrinter("11", kitchen.port())});
  // Puts a row in the queue as an earlier run could have left it. A new row is already pending, so
  // only the other states are written with SQL.
  const auto oldRow = [&](qint64 id, const char* status) {
    test::awaitTask(repo().enqueuePrintJob(id, 1, R"({"title":"Old","printer_id":11})"));
    if (QByteArrayView(status) != "pending")
      sql(QStringLiteral("UPDATE pos_local_queue_items SET status = ? WHERE entity_id = ?"),
          {QString::fromLatin1(status), QString::number(id)});
  };
  oldRow(500, "pending");
  oldRow(501, "failed");
  oldRow(502, "uncertain");
  // Moves the clock on, so that the three rows are older than the run that is about to close them.
  advance(1);
  const POSServerPrintDispatchResult first = dispatch();
  EXPECT_EQ(first.claimedJobs, 0);
  EXPECT_EQ(first.printResult.succeeded, 0);
  EXPECT_EQ(first.printResult.processed, 0);
  EXPECT_FALSE(first.requiresAttention());
  const QString gone =
      "status = 'succeeded' AND last_error = 'Remote print job is no longer queued.'";
  // Only the pending and the failed row are closed. The uncertain one may already be on paper, so
  // it stays for a person to decide and is the one counted as needing attention below.
  EXPECT_EQ(count(gone), 2);
  EXPECT_EQ(count("entity_id = '502' AND status = 'uncertain'"), 1);
  EXPECT_TRUE(kitchen.jobs().isEmpty());  // so no print success reached printer health
  const POSLocalQueueSummary summary = test::awaitTask(queues->summary().read());
  EXPECT_EQ(summary.pendingPrintJobs, 0);
  EXPECT_EQ(summary.needingAttention, 1);

  // Once per process: a later run leaves newer rows alone.
  oldRow(503, "pending");
  advance(1);
  const qint64 job = addJob(ticket("Kitchen", 11));
  const POSServerPrintDispatchResult second = dispatch();
  EXPECT_EQ(second.claimedJobs, 1);
  EXPECT_EQ(second.printResult.succeeded, 1);
  EXPECT_EQ(count(gone), 2);
  // Row 503 is left pending and is not printed either: the pass prints the job it claimed, not
  // whatever else is waiting in the queue.
  EXPECT_EQ(count("entity_id = '503' AND status = 'pending'"), 1);
  EXPECT_EQ(status(job), "completed");
}

TEST_F(DispatchTest, ARunRequestedDuringARunBecomesOneMorePass) {
  test::RecordingPrinter kitchen;
  start({test::networkPrinter("11", kitchen.port())});
  // Health is checked beforehand, so the run below can go on to its claim, which is the request
  // being held.
  test::awaitTask(health->refresh());
  service.scriptFault("POST", "/v2/pos/print-jobs/claim", PosDoubleFault::hold());
  std::optional<POSServerPrintDispatchResult> first;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a named
  // variable. Calling a temporary would leave those references dangling after the first
  // suspension.
  auto run = [&]() -> QCoro::Task<> { first = co_await dispatcher->dispatchQueuedJobs(*client); };
  auto running = run();
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 5000));
  // This second request returns at once with a blocked result instead of waiting for the first.
  // Its effect shows later, as an extra pass of the run in progress.
  const POSServerPrintDispatchResult busy = dispatch();
  EXPECT_EQ(busy.claimedJobs, 0);
  EXPECT_TRUE(busy.printResult.blocked);
  EXPECT_EQ(busy.printResult.message, "Print queue is already processing.");
  EXPECT_FALSE(busy.requiresAttention());
  const qint64 job = addJob(ticket("Kitchen", 11));
  service.releaseHeld();
  ASSERT_TRUE(pos::test::waitUntil([&] { return first.has_value(); }, 10000));
  EXPECT_EQ(first->claimedJobs, 1);  // the held claim acts when released
  EXPECT_EQ(status(job), "completed");
  // The held claim brings the job, the second finds nothing and ends the pass, and the third
  // belongs to the extra pass asked for by the busy request.
  EXPECT_EQ(service.requestsTo("/v2/pos/print-jobs/claim").size(), 3);
}

TEST_F(DispatchTest, WithoutAClientOrAnOrderNothingIsClaimed) {
  start({});
  // Each pair lacks one thing: the first has an order but no client, the second a client but order
  // id 0. Both must be turned away before a request is sent.
  for (const auto& [withClient, orderId] : {std::pair{false, 7}, std::pair{true, 0}}) {
    const POSServerPrintDispatchResult result = test::awaitTask(dispatcher->dispatchOrderJobs(
        withClient ? client : std::optional<PosApiClient>(), orderId));
    EXPECT_EQ(result.claimedJobs, 0);
    EXPECT_TRUE(result.printResult.blocked);
    EXPECT_EQ(result.printResult.message, "");
    EXPECT_FALSE(result.requiresAttention());
  }
  EXPECT_TRUE(service.requests().isEmpty());
  // A failing printer refresh never stops the recovery's claims.
  test::awaitTask(dispatcher->recoverPendingJobs(*client, []() -> QCoro::Task<void> {
    throw PosStateError("configuration unavailable");
    // Never reached, but it makes the lambda a coroutine. The exception then arrives when the task
    // is awaited, as it would from a real refresh, and not at the call itself.
    co_return;
  }));
  EXPECT_EQ(service.requestsTo("/v2/pos/print-jobs/claim").size(), 1);
}

// Each fault of a printer: the service hears the stage, code and message, health hears of
// the failure, and a job whose bytes may have left is never sent again.
TEST_F(DispatchTest, PrinterFaultsAreDeferredOrReportedAndNeverPrintedTwice) {
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  const quint16 refused = test::refusedLoopbackPort();
  ASSERT_NE(refused, 0);
  // This printer accepts the connection and then stops reading until resumeReading() is called, so
  // a long ticket gets stuck after some of its bytes have gone out.
  test::RecordingPrinter full(QHostAddress::LocalHost, 0, 1000);
  start({test::networkPrinter("1", refused), test::networkPrinter("2", stalled.port()),
         test::networkPrinter("3", full.port()), test::bluetoothPrinter("4")},
        400);
  test::LogoServer logos;
  const ordered_json longTicket = ticketOfLogos(logos, "Printer 3");
  struct Case {
    const char* name;
    ordered_json payload;
    const char* serviceStatus;
    const char* failureCode;  // of a deferral
    QString message;
  } cases[] = {
      {"refused",
       {{"title", "A"}, {"printer_name", "Printer 1"}},
       "queued",
       "PRINTER_CONNECT_FAILED",
       QStringLiteral("Connection refused (127.0.0.1:%1)").arg(refused)},
      {"stalled connect",
       {{"title", "B"}, {"printer_name", "Printer 2"}},
       "queued",
       "PRINTER_CONNECT_FAILED",
       QStringLiteral("Connection timed out (127.0.0.1:%1)").arg(stalled.port())},
      {"stops reading", longTicket, "failed", "",
       "The printer did not take the whole print job in time."},
      {"bluetooth",
       {{"title", "D"}, {"printer_name", "Bluetooth 4"}},
       "queued",
       "PRINTER_TRANSPORT_UNSUPPORTED",
       "Bluetooth ESC/POS printing is only enabled on Android POS."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 job = addJob(c.payload);
    const POSServerPrintDispatchResult result = dispatch();
    EXPECT_EQ(result.claimedJobs, 1);
    EXPECT_EQ(result.printResult.failed, 1);
    EXPECT_EQ(status(job), c.serviceStatus);
    EXPECT_EQ(service.printJob(job)->errorMessage, c.message);
    EXPECT_EQ(service.printJob(job)->failureCode, c.failureCode);
    // False for each of the four cases, including those where no byte was sent. Whether a job goes
    // out again is shown by its status, queued or failed, not by this flag.
    EXPECT_FALSE(service.printJob(job)->safeToRetry);
    // Takes the part after the first space: "Printer 3" gives "3" and "Bluetooth 4" gives "4",
    // which are the profile ids used in start().
    const QString profileId =
        QString::fromStdString(c.payload["printer_name"].get<std::string>()).section(u' ', 1);
    const POSPrinterHealthEntry* entry = health->state().entry(profileId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, POSPrinterHealthStatus::unreachable);
    EXPECT_TRUE(entry->actualPrintFailure);
  }
  // The half-sent ticket: uncertain here, failed and not safe to retry at the service.
  EXPECT_EQ(count("status = 'uncertain'"), 1);
  // For the three deferred jobs "succeeded" means that the local row is finished, because the
  // service holds the job again. It does not mean that a ticket came out.
  EXPECT_EQ(count("status = 'succeeded' AND queue_type = 'print_job'"), 3);
  full.resumeReading();
  ASSERT_TRUE(full.waitForClosed(static_cast<int>(full.connections().size())));
  // Taken once the printer has read the rest and the old connections have closed, so a higher
  // number after the next pass would mean that something connected again.
  const qsizetype connections = full.connections().size();
  advance(300);
  dispatch();
  EXPECT_EQ(full.connections().size(), connections);
}

// Jobs this terminal prints for itself, without a lease: one the printer stopped taking
// part-way may be (half) on paper and is never sent again; one whose printer refused the
// connection had nothing sent and is tried again.
TEST_F(DispatchTest, ALocalJobCutOffMidWriteIsUncertainWhileARefusedOneIsRetried) {
  const quint16 refused = test::refusedLoopbackPort();
  ASSERT_NE(refused, 0);
  test::RecordingPrinter full(QHostAddress::LocalHost, 0, 1000);
  start({test::networkPrinter("1", refused), test::networkPrinter("3", full.port())}, 400);
  test::LogoServer logos;
  struct Case {
    const char* name;
    qint64 jobId;
    ordered_json payload;
    const char* status;  // of the row after the first try
  } cases[] = {
      {"stops reading", 501, ticketOfLogos(logos, "Printer 3"), "uncertain"},
      {"refused", 502, {{"title", "A"}, {"printer_name", "Printer 1"}}, "pending"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Generation 0 marks a job without a lease, and the dedupe key below is made from the same
    // pair of job id and 0.
    test::awaitTask(
        queues->repository().enqueuePrintJob(c.jobId, 0, QString::fromStdString(c.payload.dump())));
    const QString key = posPrintJobDedupeKey(c.jobId, 0);
    // Only the row with this key is offered, one at most, so the two cases cannot touch each
    // other's rows.
    const auto first = test::awaitTask(queues->processDuePrintJobs({key}, 1));
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(count(QStringLiteral("dedupe_key = '%1' AND status = '%2'").arg(key, c.status)), 1);
    // Lets the full printer drain what it was sent, so that its job is complete when counted after
    // the loop. In the second case there is nothing left to drain.
    full.resumeReading();
    ASSERT_TRUE(full.waitForClosed(static_cast<int>(full.connections().size())));
    advance(600);
    const auto second = test::awaitTask(queues->processDuePrintJobs({key}, 1));
    // The clock has moved on, so a row that may be retried is due by now. The refused job is taken
    // up again (1), while the uncertain one is passed over (0).
    EXPECT_EQ(second.processed, c.status == std::string("pending") ? 1 : 0);
  }
  EXPECT_EQ(full.jobs().size(), 1);  // the cut-off ticket went out once
  // Only the one that may have printed is reported, failed and not safe to retry.
  EXPECT_EQ(count("dedupe_key = 'sync_action:print_job.fail:print-fail-501' AND "
                  "payload_json LIKE '%\"safe_to_retry\":false%'"),
            1);
  EXPECT_EQ(count("dedupe_key LIKE '%print-fail-502%'"), 0);
}

// A spooler host whose write answers "print_timeout": the spooler took the job but did not
// say in time whether it printed.
TEST_F(DispatchTest, ASpoolerWriteThatTimesOutIsAnUnknownOutcomeNeverSentAgain) {
  int writes = 0;
  // Stands in for the host side of the printer channel: it lists one available queue, so printer
  // 12 passes its check, and fails the print call after counting it. Other methods are answered as
  // not implemented.
  messenger.setHandler(kPrinterChannelName, [&](std::span<const uint8_t> message,
                                                KestrinMessageResponseHandle* handle) {
    const MethodCall call = standard_codec::decodeMethodCall(message);
    MethodReply reply = MethodReply::notImplemented();
    if (call.method == "systemPrinters") {
      reply =
          MethodReply::success(EncodableList{EncodableMap{{"id", std::string("cups:Slow")},
                                                          {"name", std::string("Slow")},
                                                          {"connectionType", std::string("usb")},
                                                          {"isDefault", false},
                                                          {"isAvailable", true},
                                                          {"status", std::string("idle")}}});
    } else if (call.method == "printUsbEscPos") {
      ++writes;
      reply = MethodReply::error("USB_PRINT_FAILED", std::string("print_timeout"));
    }
    messenger.respond(handle, standard_codec::encodeReply(reply));
  });
  start({test::spoolerPrinter("12", "cups:Slow")});
  test::awaitTask(health->refresh());
  const qint64 job = addJob(ticket("Slow", 12));
  const POSServerPrintDispatchResult result = dispatch();
  // The handler refers to `writes`, a local of this test, while the messenger belongs to the
  // fixture and lives longer, so the handler is taken off here.
  messenger.setHandler(kPrinterChannelName, {});
  EXPECT_EQ(result.claimedJobs, 1);
  EXPECT_EQ(result.printResult.failed, 1);
  EXPECT_EQ(writes, 1);
  // The start was reported before the write, so the job can no longer go back as a deferral. It
  // ends as failed at the service and uncertain in the local queue.
  EXPECT_EQ(service.requestsTo(jobPath(job, "start")).size(), 1);
  EXPECT_EQ(status(job), "failed");
  EXPECT_FALSE(service.printJob(job)->safeToRetry);
  EXPECT_EQ(count("status = 'uncertain'"), 1);
  EXPECT_EQ(healthOf("12")->status, POSPrinterHealthStatus::unreachable);
  EXPECT_TRUE(healthOf("12")->actualPrintFailure);
  advance(300);
  EXPECT_EQ(dispatch().claimedJobs, 0);
  EXPECT_EQ(writes, 1);
}

// Adds a private CUPS server whose output ends at the `spooled` listener, and the bridge that
// answers the printer channel from it.
class SpoolerDispatchTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    const QString failure = test::startTwoQueueSpooler(cups, spooled.port());
    // An empty text means that the spooler is running. Otherwise the test is skipped, not failed,
    // and SetUp returns here before the bridge is built.
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
    // The bridge has to be on the messenger before a test calls start() and checks its printers,
    // as spooler printers are looked up through that channel.
    bridge = std::make_unique<test::HostPrinterBridge>(messenger);
  }

  test::PrivateCups cups;
  test::RecordingPrinter spooled;
  std::unique_ptr<test::HostPrinterBridge> bridge;
};

TEST_F(SpoolerDispatchTest, JobsReachANetworkAndASpoolerPrinterOnceEach) {
  test::RecordingPrinter network;
  start({test::networkPrinter("11", network.port()), test::spoolerPrinter("12", "cups:Kitchen"),
         test::spoolerPrinter("14", "cups:Bar")});
  EXPECT_EQ(test::awaitTask(health->readyPrinterIds()), (std::set<qint64>{11, 12}));
  EXPECT_EQ(healthOf("14")->status, POSPrinterHealthStatus::unreachable);
  EXPECT_EQ(healthOf("14")->reason, "USB printer is disconnected or unavailable.");
  const qint64 networkJob = addJob(ticket("Network", 11));
  const qint64 spoolerJob = addJob(ticket("Spooler", 12));
  // Printer 14 is not ready and so is not named in the claim. The job carries only a printer name,
  // no printer_id, and is therefore still handed out and gets as far as the check before printing.
  const qint64 disabledJob = addJob({{"title", "Disabled"}, {"printer_name", "Spooler 14"}});
  const POSServerPrintDispatchResult result = dispatch();
  EXPECT_EQ(result.claimedJobs, 3);
  EXPECT_EQ(result.printResult.succeeded, 2);
  EXPECT_EQ(status(networkJob), "completed");
  EXPECT_EQ(status(spoolerJob), "completed");
  // A disabled spooler queue: refused before the service heard of a start.
  EXPECT_EQ(status(disabledJob), "queued");
  EXPECT_EQ(service.printJob(disabledJob)->failureCode, "USB_PRINTER_UNAVAILABLE");
  EXPECT_EQ(service.printJob(disabledJob)->errorMessage,
            "USB printer cups:Bar is not currently available.");
  EXPECT_TRUE(service.requestsTo(jobPath(disabledJob, "start")).isEmpty());
  const auto defer = service.requestsTo(jobPath(disabledJob, "defer"));
  ASSERT_EQ(defer.size(), 1);
  // The stage tells the service that the job was stopped before anything was sent, which fits the
  // missing start request above.
  EXPECT_TRUE(defer[0].body.contains(R"("failure_stage":"preflight")"));

  // CUPS passes the job on from its own process in its own time, so this wait is far longer than
  // those for the network printers.
  ASSERT_TRUE(spooled.waitForClosed(1, 60000));
  ASSERT_TRUE(network.waitForClosed(static_cast<int>(network.connections().size())));
  for (auto* printer : {&network, &spooled}) {
    ASSERT_EQ(printer->jobs().size(), 1);
    if (const auto text = test::decodedTicket(printer->jobs().first(), 80)) {
      EXPECT_TRUE(text->contains(printer == &network ? "Network line" : "Spooler line"))
          << text->toStdString();
    }
  }
  EXPECT_EQ(dispatch().claimedJobs, 0);
  // A second copy from the spooler would arrive some time after dispatch() has returned, so the
  // test gives it half a second of real time before counting again.
  QTest::qWait(500);
  EXPECT_EQ(spooled.jobs().size(), 1);
}

}  // namespace
}  // namespace pos::dispatch_test
