// A cloud F3 handed to the service by its coordinator, against the service double over TLS on
// 127.0.0.1 and a real file with the fiscal core double: the protocol probe, the F3's storage,
// the capture sent at once under its three keys, an existing capture only looked up, and the
// answers the coordinator refuses.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sync_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Used in two ways: sent() takes it as a prefix, requestsTo() as a whole path. That is why
// requestsTo() finds one batch in the first test even though the operations and ingest requests
// start with the same text.
const QString kCloudSyncBatches = QStringLiteral("/v2/pos/offline-sync-batches");
const QString kCloudSyncLookup = QStringLiteral(
    "/v2/pos/offline-sync-batches/commands/lookup-original-cloud-invoice-replacement");
const QString kCloudSyncIngestTail = QStringLiteral("/ingest-cloud-invoice-replacement");
const QString kCloudSyncPending = QStringLiteral("pending: cloud F3");

// "ok", the pending signal, or the failure of `call`.
QString cloudSyncOutcome(const TestFunction<void()>& call) {
  // Pending is thrown, not returned, so it gets a text of its own that no other outcome shares. A
  // service failure is reduced to its HTTP status, so an answer of 503 reads "PosApiException
  // 503".
  try {
    return repositoryOutcome(call);
  } catch (const CloudInvoiceReplacementPending&) {
    return kCloudSyncPending;
  } catch (const PosApiException& failure) {
    return QStringLiteral("PosApiException %1").arg(failure.statusCode());
  }
}

class CloudSyncCoordinator : public ::testing::Test {
 public:
  // The order matters: the scope is built from the service's base URL, so the double must already
  // be listening, and the registration sends that scope's JSON, so the world must exist before it.
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<CloudReplacementWorld>(replacementSyncScope(service.baseUrl()));
    // The probe asks the service about this installation.
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(w->scope().toJson().dump()), 0, QStringLiteral("active")));
  }

  // The request captured for the double's pairing, its final receipt set at the double.
  CloudInvoiceReplacementSyncCommand capture() {
    const CloudInvoiceReplacementSyncCommand command = w->capture(
        QStringLiteral("1.0.0"), PosServiceDouble::kRestaurantId, PosServiceDouble::kTerminalId);
    // The receipt is built from the captured command, so it can only be set after the capture. It
    // is filed under the F3's key, not under the command key that names the act.
    service.setReplacementReceipt(QStringLiteral("cloud"), QString::fromLatin1(kCloudTestF3Key),
                                  QByteArray::fromStdString(w->answerFor(command).dump()));
    return command;
  }
  // The request `sync` will capture, with its receipt set at the double; nothing stays captured.
  CloudInvoiceReplacementSyncCommand expectCapture() {
    const CloudInvoiceReplacementSyncCommand command = capture();
    // Setting the column back to NULL makes the act look uncaptured again, so sync takes the
    // capturing path and not the lookup path. The command returned here stays usable as the
    // expected value because a second capture of the same act gives the same bytes.
    w->world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                  "NULL WHERE operation_key = ?"),
                   {QString::fromLatin1(kCloudTestCommandKey)});
    return command;
  }
  std::unique_ptr<CloudInvoiceReplacementSyncCoordinator> coordinator() {
    return std::make_unique<CloudInvoiceReplacementSyncCoordinator>(
        replacementSyncParts(service.baseUrl(), service.caCertificate(), w->scope(), w->business(),
                             [] { return true; }));
  }
  // Reads through the product's own reader, not by SQL, so a capture whose bytes no longer match
  // its act would throw here. An empty result therefore means that nothing was captured.
  std::optional<CloudInvoiceReplacementSyncCommand> stored() {
    LocalBusinessRepository b = w->business();
    return awaitTask(b.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementSync(
        w->scope(), QString::fromLatin1(kCloudTestCommandKey)));
  }
  POSBusinessOperation act() { return w->journal.row(QString::fromLatin1(kCloudTestCommandKey)); }
  // Both ends of the path are checked, because the batch id and the operation key stand in
  // between. The tail "/operations" counts only requests ending there, not an ingest, whose path
  // runs on past it.
  int sent(const QString& tail) const {
    int count = 0;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.startsWith(kCloudSyncBatches) && request.path.endsWith(tail)) ++count;
    }
    return count;
  }
  QList<PosDoubleRequest> stores() const {
    QList<PosDoubleRequest> found;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.endsWith(QStringLiteral("/original-records"))) found.append(request);
    }
    return found;
  }
  // The outcome of `call`, which must write nothing.
  QString refused(const TestFunction<void()>& call) {
    // The journal is compared around the call whatever the outcome, so "pending" is held to the
    // same rule as a failure. A call that is meant to store something before it fails has to go
    // through cloudSyncOutcome directly.
    const QString before = w->journal.contents();
    const QString outcome = cloudSyncOutcome(call);
    EXPECT_EQ(w->journal.contents(), before) << outcome.toStdString();
    return outcome;
  }

  PosServiceDouble service;
  std::unique_ptr<CloudReplacementWorld> w;
};

TEST_F(CloudSyncCoordinator, SyncCapturesAndSendsAtOnceUnderTheThreeKeysForJoinedCallers) {
  w->issued();
  const CloudInvoiceReplacementSyncCommand expected = expectCapture();
  const auto c = coordinator();
  const QString key = QString::fromLatin1(kCloudTestCommandKey);
  service.clearRequests();
  // Both calls start before either is awaited, so the second meets the first still under way.
  // Awaiting the first one here would let the second merely read the recorded receipt, and the
  // counts below would prove nothing about joined callers.
  auto first = c->sync(key);
  auto second = c->sync(key);
  const QString a = awaitTask(std::move(first)).canonicalJson();
  const QString b = awaitTask(std::move(second)).canonicalJson();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, w->receiptFor(expected).canonicalJson());
  ASSERT_TRUE(stored().has_value());
  // Compared as text, not as parsed JSON: the capture that sync made must be byte for byte the one
  // expectCapture() made earlier and then removed.
  EXPECT_EQ(stored()->captureJson(), expected.captureJson());
  EXPECT_EQ(act().status, QStringLiteral("ingested"));
  EXPECT_EQ(act().finalReceiptJson, a);

  // One probe, no storage (the F3 was stored), then the batch, its operation and the ingest.
  int probes = 0;
  for (const PosDoubleRequest& request : service.requests()) {
    if (request.path.endsWith(QStringLiteral("/issuance-status"))) ++probes;
  }
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(stores().isEmpty());
  const QList<PosDoubleRequest> batches = service.requestsTo(kCloudSyncBatches);
  ASSERT_EQ(batches.size(), 1);
  // The three keys are the batch key for the batch, the same key with ":ops" appended for its
  // operations, and the command key for the ingest. With a key for each step, a repeated step can
  // be recognised without being confused with its neighbours.
  EXPECT_EQ(QString::fromUtf8(batches[0].header("Idempotency-Key")), expected.batchKey());
  EXPECT_EQ(Json::parse(batches[0].body.toStdString()), expected.batchBody());
  ASSERT_EQ(sent(QStringLiteral("/operations")), 1);
  ASSERT_EQ(sent(kCloudSyncIngestTail), 1);
  for (const PosDoubleRequest& request : service.requests()) {
    const QString idempotency = QString::fromUtf8(request.header("Idempotency-Key"));
    if (request.path.endsWith(QStringLiteral("/operations"))) {
      EXPECT_EQ(idempotency, expected.batchKey() + QStringLiteral(":ops"));
      EXPECT_EQ(Json::parse(request.body.toStdString()),
                (Json{{"operations", Json::array({expected.operation()})}}));
    } else if (request.path.endsWith(kCloudSyncIngestTail)) {
      EXPECT_EQ(idempotency, key);
      // The F3's key is the operation's segment of the path, while the header carries the command
      // key, so swapping the two would fail here.
      EXPECT_TRUE(request.path.contains(QStringLiteral("/cloud-f3:0001/")));
    }
  }

  // Done: a later sync takes the recorded receipt and asks the service nothing.
  service.clearRequests();
  const QString before = w->journal.contents();
  EXPECT_EQ(awaitTask(c->sync(key)).canonicalJson(), a);
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(w->journal.contents(), before);
  EXPECT_EQ(awaitTask(c->lookup(key)).status(), CloudInvoiceReplacementRecoveryStatus::accepted);
}

TEST_F(CloudSyncCoordinator, SyncOfAnExistingCaptureOnlyLooksItUp) {
  w->issued();
  // capture() leaves the request in the journal, unlike expectCapture(). From that state the
  // terminal cannot tell whether the request was ever sent, so sync may ask about it but must not
  // send it; sending again is left to resume.
  const CloudInvoiceReplacementSyncCommand command = capture();
  const auto c = coordinator();
  const QString key = QString::fromLatin1(kCloudTestCommandKey);
  service.clearRequests();
  // The service holds nothing yet: pending, and only the lookup was asked.
  EXPECT_EQ(refused([&] { awaitTask(c->sync(key)); }), kCloudSyncPending);
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.requests()[0].path, kCloudSyncLookup);
  EXPECT_EQ(QString::fromUtf8(service.requests()[0].header("Idempotency-Key")), key);
  EXPECT_EQ(Json::parse(service.requests()[0].body.toStdString()), command.lookupBody());

  // The service holds the upload: still pending, still nothing sent.
  const Json receipt = w->answerFor(command);
  // "uploaded" goes with a null receipt; the same status with a receipt is refused as malformed in
  // the resume test below.
  service.scriptAnswer("POST", kCloudSyncLookup,
                       replacementSyncAnswer(Json{{"status", "uploaded"}, {"receipt", nullptr}}));
  EXPECT_EQ(refused([&] { awaitTask(c->sync(key)); }), kCloudSyncPending);
  EXPECT_EQ(service.requestsTo(kCloudSyncBatches).size(), 0);

  // The service accepted it: recorded from the lookup, still without a send.
  service.scriptAnswer("POST", kCloudSyncLookup,
                       replacementSyncAnswer(Json{{"status", "accepted"}, {"receipt", receipt}}));
  // The receipt comes out of the lookup answer alone, and it ends up in the act just as it would
  // after an ingest.
  EXPECT_EQ(awaitTask(c->sync(key)).canonicalJson(), w->receiptFor(command).canonicalJson());
  EXPECT_EQ(service.requestsTo(kCloudSyncBatches).size(), 0);
  EXPECT_EQ(act().finalReceiptJson, w->receiptFor(command).canonicalJson());
}

// Without a storage receipt the F3 is stored first, under its upload form's key; the receipt is
// kept and the service's final receipt names that upload.
TEST_F(CloudSyncCoordinator, StoresTheF3OnTheServiceBeforeItCaptures) {
  // With false the F3 is issued but has no storage receipt, and a capture is refused without one.
  // Sync therefore has to store the F3 before it can go on.
  w->issued(false);
  const LocalFiscalOriginalUpload form = w->upload();
  const auto c = coordinator();
  const QString key = QString::fromLatin1(kCloudTestCommandKey);
  // The ingest meets a service that cannot take it now, and acts on nothing.
  PosDoubleFault unavailable =
      PosDoubleFault::errorBody(503, R"({"error":{"code":"DEPENDENCY_UNAVAILABLE"}})");
  unavailable.times = -1;
  // The batch id is given out by the service and not known here, so the path is matched by
  // pattern. Only the ingest fails: the batch and its operation still go through, which is why the
  // lookup further down answers "uploaded".
  service.scriptFaultMatching(
      "POST", kCloudSyncBatches + QStringLiteral("/[0-9]+/operations/[^/]+") + kCloudSyncIngestTail,
      unavailable);
  // refused() would not fit here, since the storage receipt and the capture are both written
  // before the ingest fails and must survive it.
  const QString failed = cloudSyncOutcome([&] { awaitTask(c->sync(key)); });
  EXPECT_EQ(failed, QStringLiteral("PosApiException 503"));
  service.clearFaults();

  const QList<PosDoubleRequest> stored = stores();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].path, QStringLiteral("/v2/pos/fiscal-installations/") +
                                w->scope().installationNo() + QStringLiteral("/original-records"));
  EXPECT_EQ(QString::fromUtf8(stored[0].header("Idempotency-Key")), form.idempotencyKey());
  EXPECT_EQ(Json::parse(stored[0].body.toStdString()),
            (Json{{"installation_generation", fiscalUtf8(w->scope().installationGeneration())},
                  {"record_json", fiscalUtf8(form.recordJson())}}));
  // The storage receipt is kept on the F3's own record although the sync as a whole failed, so a
  // later attempt finds it and has no need to store the F3 again.
  const POSFiscalRecord record = w->world().recordRow(QString::fromLatin1(kCloudTestF3Key));
  ASSERT_TRUE(record.originalStorageReceiptJson.has_value());
  const Json kept = readFiscalJson(*record.originalStorageReceiptJson);
  EXPECT_EQ(kept.at("original_sha256"), fiscalUtf8(form.originalSha256()));
  EXPECT_EQ(kept.at("record_hash"), fiscalUtf8(form.recordHash()));

  // Captured and uploaded: the operator's resume sends it again and the receipt is accepted.
  const std::optional<CloudInvoiceReplacementSyncCommand> command = this->stored();
  // The local list named stored hides the fixture's method, hence the explicit this.
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(awaitTask(c->lookup(key)).status(), CloudInvoiceReplacementRecoveryStatus::uploaded);
  // The final receipt could not be set before the sync: it is built from the captured command, and
  // that came into being only during the failed run.
  service.setReplacementReceipt(QStringLiteral("cloud"), QString::fromLatin1(kCloudTestF3Key),
                                QByteArray::fromStdString(w->answerFor(*command).dump()));
  const OfflineOriginalCloudFiscalReplacementReceipt receipt =
      awaitTask(c->resume(key, replacementCaptureFingerprint(*command)));
  EXPECT_EQ(receipt.values().at("fiscal_receipt").at("upload_no"), kept.at("upload_no"));
  EXPECT_EQ(act().finalReceiptJson, receipt.canonicalJson());
  // The request list was not cleared in this test, so one store covers both the failed sync and
  // the resume.
  EXPECT_EQ(stores().size(), 1);
}

TEST_F(CloudSyncCoordinator, CapturesNothingWithoutTheServicesImportProtocol) {
  w->issued();
  const QString key = QString::fromLatin1(kCloudTestCommandKey);
  const QByteArray header = "x-quorvane-offline-cloud-fiscal-replacement-protocol";
  struct Case {
    const char* name;
    PosDoubleHeaderForm form;
    QString expected;
  };
  const Case cases[] = {
      {"no confirmation", PosDoubleHeaderForm::absent,
       QStringLiteral("PosStateError: Cloud F3 import protocol unavailable")},
      {"another version", PosDoubleHeaderForm::otherValue,
       QStringLiteral("PosFormatError: Unsupported cloud F3 import protocol")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts and requests outlive a round of the loop, so the first case's header script is
    // cleared before the second case sets its own.
    service.clearAnswerScripts();
    service.clearRequests();
    PosDoubleAnswerScript probe;
    probe.headers = {{header, c.form, "offline-cloud-fiscal-replacement.v1"}};
    service.scriptAnswer("GET", QStringLiteral("/v2/pos/android-fiscal-installations/.*"), probe);
    const auto coordinator = this->coordinator();
    EXPECT_EQ(refused([&] { awaitTask(coordinator->sync(key)); }), c.expected);
    EXPECT_EQ(service.requestsTo(kCloudSyncBatches).size(), 0);
    // The refusal comes before the capture, so the act stays uncaptured and a later sync can still
    // start from the beginning; a stored capture would confine it to lookups.
    EXPECT_FALSE(stored().has_value());
  }
}

// What resume makes of a capture it may not send, and of a batch answer with a shift.
TEST_F(CloudSyncCoordinator, ResumeRefusesAnUnconfirmedCaptureAndABatchWithAShift) {
  w->issued();
  const CloudInvoiceReplacementSyncCommand command = capture();
  const QString key = QString::fromLatin1(kCloudTestCommandKey);
  const QString fingerprint = replacementCaptureFingerprint(command);
  const auto c = coordinator();
  service.clearRequests();
  // Sixty-four zeros have the length of a fingerprint but belong to no capture made here. The
  // check comes before any request, so the empty request list shows that the service was not even
  // asked.
  EXPECT_EQ(refused([&] { awaitTask(c->resume(key, QString(64, QLatin1Char('0')))); }),
            QStringLiteral("PosStateError: Exact cloud F3 capture confirmation required"));
  EXPECT_TRUE(service.requests().isEmpty());

  // The two scripted answers contradict themselves in opposite ways: "uploaded" with a receipt,
  // then "accepted" without one. Resume must stop at either, because sending or recording on such
  // an answer would rest on an unknown state.
  service.scriptAnswer("POST", kCloudSyncLookup,
                       replacementSyncAnswer(Json{{"status", "uploaded"}, {"receipt", "r"}}));
  EXPECT_EQ(refused([&] { awaitTask(c->resume(key, fingerprint)); }),
            QStringLiteral("PosFormatError: Unconfirmed cloud F3 cannot contain receipt"));
  service.scriptAnswer("POST", kCloudSyncLookup,
                       replacementSyncAnswer(Json{{"status", "accepted"}, {"receipt", nullptr}}));
  EXPECT_EQ(refused([&] { awaitTask(c->resume(key, fingerprint)); }),
            QStringLiteral("PosFormatError: Invalid exact cloud F3 result lookup"));
  EXPECT_EQ(service.requestsTo(kCloudSyncBatches).size(), 0);
  // Without the scripts the lookup gets the double's own answer again, which lets resume get past
  // it and send the batch.
  service.clearAnswerScripts();

  // A cloud batch has no shift.
  service.scriptAnswer(
      "POST", kCloudSyncBatches,
      replacementSyncAnswer(Json{{"id", 900},
                                 {"batch_no", "01JB0000000000000000000900"},
                                 {"client_batch_key", fiscalUtf8(command.batchKey())},
                                 {"restaurant_id", PosServiceDouble::kRestaurantId},
                                 {"terminal_id", PosServiceDouble::kTerminalId},
                                 {"shift_id", 501}}));
  // The client batch key, restaurant and terminal all match the command, so the shift 501 is what
  // makes the answer differ: the batch was sent with a null shift.
  EXPECT_EQ(refused([&] { awaitTask(c->resume(key, fingerprint)); }),
            QStringLiteral("PosFormatError: Cloud F3 original batch identity differs"));
  EXPECT_EQ(service.requestsTo(kCloudSyncBatches).size(), 1);
  // The batch itself was sent, but its answer is checked before the next step, so no operation is
  // attached to a batch of another identity.
  EXPECT_EQ(sent(QStringLiteral("/operations")), 0);
}

}  // namespace
}  // namespace pos::test
