// The double's fiscal routes under the service's idempotency rules, driven through the client:
// a replay acts once, another body under the key is refused, a resend while the first is held
// waits its turn, and a resend after a lost answer acts once.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTest>
#include <functional>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos::fiscal_routes_test {
namespace {

using nlohmann::ordered_json;
using test::apiFailure;
using test::run;

// The prefix has 23 characters and the serial is padded to three digits, so ulid(7) ends in
// "1C007" and has the 26 characters of a ULID. Serials from 0 to 999 give distinct ids of that
// length; a larger one would make the text longer.
QString ulid(int serial) {
  return QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C%1").arg(serial, 3, 10, QLatin1Char('0'));
}
// Serials 1 and 2 are taken here. The route cases build theirs from 100, 200, 300 and 400 plus a
// running serial, and the later tests use the 900s, so a new fixed id has to stay out of those
// ranges.
const QString kRouteGen = ulid(1);
const QString kRouteInstallation = ulid(2);
// Has the shape of a SHA-256 in hex but is computed from nothing, so it also serves as the digest
// that matches no receipt in the handover test.
const std::string kRouteDigest(64, 'a');

// Works on its own copy, so a caller's body is left as it was; a generation already in the body is
// overwritten.
ordered_json routeWithGeneration(ordered_json body) {
  body["installation_generation"] = kRouteGen.toStdString();
  return body;
}

// Names no protocol version, and the handover test expects contract v1 for it. That test also
// looks for these values in the last receipt, so a field renamed here must be renamed in its key
// list.
ordered_json prepareRouteBody() {
  return routeWithGeneration({{"final_operation_sequence", 3},
                              {"operations_sha256", kRouteDigest},
                              {"final_fiscal_sequence", 2},
                              {"final_fiscal_hash", std::string(64, 'F')}});
}

// Both refund ingest cases attach this same text, so the protocol name is what sets the second
// case's attachments apart from the first's.
std::string confirmedAction() {
  return R"({"scope_key":"s","refund_operation_key":"r","original_payload_sha256":"p","state":"confirmed","revision":3,"active_attempt_key":"a","history_json":"h","created_at_millis":1,"updated_at_millis":2})";
}

// A member that is missing or not a string gives a null QString instead of an exception, so a
// wrong envelope shows up as a failed comparison at the caller.
QString text(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// The receipt a handover stage's envelope carries.
ordered_json stageReceipt(const ordered_json& envelope) {
  // The receipt travels as text inside the envelope because its digest is taken over exactly that
  // text. If receipt_json is missing, the parse gets an empty text and throws, which fails the
  // test.
  return ordered_json::parse(text(envelope, "receipt_json").toStdString());
}

// One keyed request of a route: its decoded path, as the double counts it, and how the client
// sends it under a key.
struct Subject {
  // The same text is used to read the acted count, to script a fault and to send the raw request.
  // It has to match what the client's call reaches, or the count would not move and the fault
  // would not be met.
  QString path;
  // Called after setUp has returned, so the lambdas capture copies of the ids they need. Each call
  // has to build the same body again, since a resend with a changed body would be refused as key
  // reuse.
  pos::test::TestFunction<PosApiTask(const QString& key)> send;
};

// Holds the steps a route needs before its own request can be sent, and gives out the idempotency
// keys. GoogleTest builds a new fixture object for each test, so the key numbers start again at 1
// in each.
class FiscalRoutes : public test::TlsDoubleFixture {
 public:
  // Long enough for a held request to wait while the test resends it.
  PosApiClient patient() const {
    // The ten seconds must stay above the five that the hold scenario allows for the request to
    // reach the double; otherwise the held request could time out before it is released.
    PosApiClientOptions options = trusting();
    options.receiveTimeout = std::chrono::milliseconds(10000);
    return client(options);
  }

  // Every call gives a new key, so a test that means to resend must keep the returned text and
  // pass it again.
  QString freshKey() { return QStringLiteral("fiscal-route-key-%1").arg(++keys_); }

  // Creates a batch and uploads one operation into it, each under its own key, and returns the
  // batch id. Both requests act at the double, so counts for their paths must be read after this
  // call.
  qint64 batchWith(const QString& operationId) {
    const PosApiClient c = patient();
    // The batch key and the request key come from two calls in one argument list. Their order is
    // not fixed by the language, so which gets the lower number may vary, but they always differ.
    const ordered_json batch = run(c.createOriginalCashBatch(
        ordered_json{{"client_batch_key", freshKey().toStdString()}}, freshKey()));
    const qint64 id = batch["id"].get<qint64>();
    run(c.uploadOriginalCashOperation(
        id, freshKey(), ordered_json{{"local_operation_id", operationId.toStdString()}}));
    // The bare operation carries no business payload to build a receipt from: its replacement
    // and refund receipts are set, as the routes are what these cases read.
    for (const char* kind : {"local", "cloud", "refund"}) {
      // All three kinds are set whatever the caller goes on to ingest, so the local, cloud and
      // refund cases can share this method without saying which one they are.
      service.setReplacementReceipt(QString::fromLatin1(kind), operationId,
                                    test::bareReplacementReceipt(operationId));
    }
    return id;
  }

  // The service signs recovery grants only for an installation it registered.
  void registerRouteInstallation(const PosApiClient& c) {
    // The origin is read from the client so that the registered scope names the double this client
    // talks to. ordered_json keeps the members in the order written here, and the compact text
    // follows it.
    const ordered_json scope{{"server_origin", c.baseUrl().toStdString()},
                             {"merchant_no", "M-100"},
                             {"restaurant_no", "R-1"},
                             {"terminal_no", "T-7"},
                             {"installation_generation", kRouteGen.toStdString()},
                             {"installation_no", kRouteInstallation.toStdString()},
                             {"issuer_tax_identifier", "B12345678"},
                             {"environment", "test"}};
    EXPECT_TRUE(
        service.registerFiscalInstallation(QByteArray::fromStdString(posCompactJson(scope))));
  }

  // An authorization the service knows, of the route installation.
  QString knownAuthorization(int serial) {
    // Ties the authorization to the one route installation, which is why two handovers with
    // different authorizations can follow each other as checkpoints. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    const QString authorizationNo = ulid(serial);
    EXPECT_TRUE(service.setFiscalClosureAuthority(authorizationNo, kRouteInstallation));
    return authorizationNo;
  }

  // The handover of `authorizationNo` prepared (and acknowledged when `acknowledged`); its
  // number and the digest of its last receipt.
  std::pair<QString, QString> handover(const QString& authorizationNo, bool acknowledged) {
    // The digest returned is the one the next stage must name: with acknowledged false it is the
    // prepare receipt's, which the acknowledge wants, and with true it is the acknowledgement's,
    // which the release wants.
    const PosApiClient c = patient();
    const ordered_json prepared =
        run(c.prepareOriginalCloudHandover(authorizationNo, prepareRouteBody(), freshKey()));
    // The handover number is read from inside the receipt text, while the digest stands beside it
    // in the envelope.
    const QString handoverNo = text(stageReceipt(prepared), "handover_no");
    QString digest = text(prepared, "receipt_sha256");
    if (acknowledged) {
      const ordered_json ack = run(c.acknowledgeOriginalCloudHandover(
          authorizationNo, handoverNo,
          routeWithGeneration({{"prepare_receipt_sha256", digest.toStdString()}}), freshKey()));
      digest = text(ack, "receipt_sha256");
    }
    return {handoverNo, digest};
  }

  // Another body under a key already used, sent as it is.
  int sendOtherBody(const QString& path, const QString& key, QByteArray* code) {
    // Goes past PosApiClient, whose calls build a route's own body, and sends a raw request
    // instead. The path and key are those of an earlier request, so the body is what differs.
    PosHttpRequest request;
    request.method = "POST";
    request.path = path;
    // These headers are set by hand because the raw client is given none of them through its
    // options; the key header is what ties this request to the earlier one.
    request.headers = {{"X-Terminal-Id", QByteArray::number(PosServiceDouble::kTerminalId)},
                       {"X-Terminal-Token", PosServiceDouble::kTerminalToken},
                       {"X-POS-Staff-Session-Token", PosServiceDouble::kStaffSessionToken},
                       {"Idempotency-Key", key.toUtf8()}};
    // Valid JSON, but with a member that no route here sends, so it cannot equal the first body of
    // any case. The expected answer is the key refusal, not a complaint about the fields.
    request.jsonBody = QByteArray(R"({"another":"body"})");
    PosHttpClientOptions options;
    options.testCaCertificates = {service.caCertificate()};
    auto http = PosHttpClient::create(service.baseUrl(), options);
    // The lambda captures nothing and takes the client and the request by value. Parameters are
    // copied into the coroutine's frame, so both live until the send has finished, even across a
    // suspension.
    auto exchange = [](std::shared_ptr<PosHttpClient> client,
                       PosHttpRequest sent) -> QCoro::Task<PosHttpResponse> {
      try {
        co_return co_await client->send(std::move(sent));
      } catch (const PosHttpFailure& failure) {
        // The client throws for a refusal, but the refusal is what the caller wants to read, so an
        // answer carried by the failure is handed back as an ordinary response. With no answer a
        // default response is returned, and the caller's checks then fail.
        if (failure.response()) co_return *failure.response();
        co_return PosHttpResponse{};
      }
    };
    const PosHttpResponse response = run(exchange(http, std::move(request)));
    // The code is written only when the body is a JSON object that has one. Otherwise the caller's
    // array stays empty and its comparison with the expected code fails.
    const auto body = posParseJson(response.body);
    if (body && body->is_object() && body->contains("code")) {
      *code = QByteArray::fromStdString((*body)["code"].get<std::string>());
    }
    return response.statusCode;
  }

  // The last number given out; freshKey raises it before use, so the first key ends in 1.
  int keys_ = 0;
};

// A replacement-source command of its own document; the key is the request's server command key.
Subject sourceSubject(const PosApiClient& c, int serial, const char* action) {
  // The document id depends on the serial, so each scenario works on a document of its own and its
  // path starts with no earlier requests counted.
  const QString document = ulid(400 + serial);
  // One text decides both the path and the client call, which keeps the two in step.
  const QString segment = QLatin1String(action);
  return Subject{"/v2/pos/fiscal-documents/" + document + "/replacement-sources/" + segment,
                 [c, document, segment](const QString& key) {
                   const PosCloudInvoiceReplacementSourceCommand request{
                       c.baseUrl(), document, key,
                       QStringLiteral(R"({"installation_no":"i","customer_name":"Ana"})")};
                   // Anything other than "prepare" and "qualify" falls through to abandon. That is
                   // how "commands/abandon" gets there, so a new action needs its own branch.
                   if (segment == QLatin1String("prepare"))
                     return c.prepareCloudInvoiceReplacementSource(request);
                   if (segment == QLatin1String("qualify"))
                     return c.qualifyCloudInvoiceReplacementSource(request);
                   return c.abandonCloudInvoiceReplacementSource(request);
                 }};
}

// setUp performs whatever must exist before the request and returns the request unsent. It runs
// once per scenario with a new serial, so nothing a case creates may depend on being created only
// once.
struct RouteCase {
  const char* name;
  pos::test::TestFunction<Subject(FiscalRoutes&, const PosApiClient&, int serial)> setUp;
};

// Named parts of the requests: GCC 12 may destroy a temporary inside a co_await twice.
const RouteCase kRoutes[] = {
    {"seal",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString authorization = f.knownAuthorization(100 + serial);
       return Subject{"/v2/pos/offline-fiscal-authorizations/" + authorization + "/seal",
                      [c, authorization](const QString& key) {
                        return c.sealOriginalOfflineAuthority(authorization, prepareRouteBody(),
                                                              key);
                      }};
     }},
    {"inventory return",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString authorization = f.knownAuthorization(100 + serial);
       // The seal is sent here under its own key, so the subject's send is the return alone. It
       // goes to another path and does not touch the count being checked.
       run(c.sealOriginalOfflineAuthority(authorization, prepareRouteBody(), f.freshKey()));
       return Subject{
           "/v2/pos/offline-fiscal-authorizations/" + authorization + "/return-inventory",
           [c, authorization](const QString& key) {
             // Names the same operations digest that the seal's body carried.
             return c.returnOriginalOfflineInventory(
                 authorization, routeWithGeneration({{"operations_sha256", kRouteDigest}}), key);
           }};
     }},
    {"handover prepare",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString authorization = f.knownAuthorization(100 + serial);
       return Subject{
           "/v2/pos/offline-fiscal-authorizations/" + authorization + "/handover/prepare",
           [c, authorization](const QString& key) {
             return c.prepareOriginalCloudHandover(authorization, prepareRouteBody(), key);
           }};
     }},
    {"handover acknowledge",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString authorization = f.knownAuthorization(100 + serial);
       // Stops after the prepare, so the digest is that of the prepare receipt and the acknowledge
       // is still to be sent by the subject.
       const auto [handoverNo, digest] = f.handover(authorization, false);
       return Subject{"/v2/pos/offline-fiscal-authorizations/" + authorization + "/handover/" +
                          handoverNo + "/ack",
                      [c, authorization, handoverNo, digest](const QString& key) {
                        return c.acknowledgeOriginalCloudHandover(
                            authorization, handoverNo,
                            routeWithGeneration({{"prepare_receipt_sha256", digest.toStdString()}}),
                            key);
                      }};
     }},
    {"handover release",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString authorization = f.knownAuthorization(100 + serial);
       // Runs the prepare and the acknowledge, so the digest is now the acknowledgement's, the one
       // the release has to name.
       const auto [handoverNo, digest] = f.handover(authorization, true);
       return Subject{"/v2/pos/offline-fiscal-authorizations/" + authorization + "/handover/" +
                          handoverNo + "/release",
                      [c, authorization, handoverNo, digest](const QString& key) {
                        return c.releaseOriginalCloudHandover(
                            authorization, handoverNo,
                            routeWithGeneration({{"ack_receipt_sha256", digest.toStdString()}}),
                            key);
                      }};
     }},
    {"sync batch",
     [](FiscalRoutes&, const PosApiClient& c, int serial) {
       // The batch key is built from the serial and not from freshKey, because send runs twice
       // under one key and must produce the same body both times. The path is the same for every
       // serial, so its count carries over between scenarios.
       return Subject{"/v2/pos/offline-sync-batches", [c, serial](const QString& key) {
                        return c.createOriginalCashBatch(
                            {{"client_batch_key", "batch-" + std::to_string(serial)}}, key);
                      }};
     }},
    {"sync operation",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       // batchWith has already uploaded one operation to this very path, so the count is above
       // zero before the subject is sent. The subject uploads a second operation with another id.
       const qint64 batch = f.batchWith(ulid(200 + serial));
       return Subject{QStringLiteral("/v2/pos/offline-sync-batches/%1/operations").arg(batch),
                      [c, batch](const QString& key) {
                        return c.uploadOriginalCashOperation(batch, key,
                                                             {{"local_operation_id", "second-op"}});
                      }};
     }},
    {"original record",
     [](FiscalRoutes&, const PosApiClient& c, int) {
       // Path and record are the same in all three scenarios; only the key is new. The test
       // therefore expects the same record under another key to act again.
       return Subject{"/v2/pos/fiscal-installations/" + kRouteInstallation + "/original-records",
                      [c](const QString& key) {
                        return c.storeOriginalFiscalRecord(kRouteGen, key, kRouteInstallation,
                                                           QStringLiteral(R"({"record":1})"));
                      }};
     }},
    {"refund ingest",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString operation = QStringLiteral("refund-%1").arg(serial);
       const qint64 batch = f.batchWith(operation);
       return Subject{
           QStringLiteral("/v2/pos/offline-sync-batches/%1/operations/%2/ingest-refund")
               .arg(batch)
               .arg(operation),
           [c, batch, operation](const QString& key) {
             PosOriginalCashRefundAttachments attachments;
             attachments.cashDeliveryActionJson = QString::fromStdString(confirmedAction());
             return c.ingestOriginalCashRefundOperation(batch, key, operation, attachments);
           }};
     }},
    {"refund ingest under the adjustment protocol",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString operation = QStringLiteral("adjusted-%1").arg(serial);
       const qint64 batch = f.batchWith(operation);
       return Subject{
           QStringLiteral("/v2/pos/offline-sync-batches/%1/operations/%2/ingest-refund")
               .arg(batch)
               .arg(operation),
           [c, batch, operation](const QString& key) {
             PosOriginalCashRefundAttachments attachments;
             attachments.cashDeliveryActionJson = QString::fromStdString(confirmedAction());
             // Naming the protocol is the one change to the attachments compared with the case
             // before.
             attachments.prepaidConsumptionAdjustmentProtocol =
                 QStringLiteral("offline-original-prepaid-consumption-adjustment.v2");
             return c.ingestOriginalCashRefundOperation(batch, key, operation, attachments);
           }};
     }},
    {"invoice replacement ingest",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString operation = ulid(300 + serial);
       const qint64 batch = f.batchWith(operation);
       return Subject{QStringLiteral("/v2/pos/offline-sync-batches/%1/operations/%2/"
                                     "ingest-invoice-replacement")
                          .arg(batch)
                          .arg(operation),
                      [c, batch, operation](const QString& key) {
                        return c.ingestOriginalInvoiceReplacementOperation(batch, key, operation);
                      }};
     }},
    {"cloud invoice replacement ingest",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       const QString operation = QStringLiteral("cloud-%1").arg(serial);
       const qint64 batch = f.batchWith(operation);
       return Subject{QStringLiteral("/v2/pos/offline-sync-batches/%1/operations/%2/"
                                     "ingest-cloud-invoice-replacement")
                          .arg(batch)
                          .arg(operation),
                      [c, batch, operation](const QString& key) {
                        return c.ingestOriginalCloudInvoiceReplacementOperation(batch, key,
                                                                                operation);
                      }};
     }},
    {"replacement source prepare", [](FiscalRoutes&, const PosApiClient& c,
                                      int serial) { return sourceSubject(c, serial, "prepare"); }},
    {"replacement source qualify", [](FiscalRoutes&, const PosApiClient& c,
                                      int serial) { return sourceSubject(c, serial, "qualify"); }},
    {"replacement source abandon",
     [](FiscalRoutes&, const PosApiClient& c, int serial) {
       // The action spans two path segments and is passed whole, slash included, since it is
       // appended to the path as it stands.
       return sourceSubject(c, serial, "commands/abandon");
     }},
    {"recovery authorization",
     [](FiscalRoutes& f, const PosApiClient& c, int) {
       // Runs in each of the three scenarios with the same scope, so registering it again must
       // also succeed.
       f.registerRouteInstallation(c);
       return Subject{"/v2/pos/cash-delivery-recovery-authorizations", [c](const QString& key) {
                        return c.issueCashDeliveryRecoveryAuthorization(
                            2, 900, kRouteGen, key, kRouteInstallation,
                            QString::fromStdString(kRouteDigest));
                      }};
     }},
    {"cash delivery archive",
     [](FiscalRoutes&, const PosApiClient& c, int serial) {
       // The archive key holds a colon. The path below keeps it plain, as the double counts
       // decoded paths, whatever form the client puts on the wire.
       const QString archiveKey = QStringLiteral("refund:%1").arg(serial);
       return Subject{"/v2/pos/fiscal-installations/" + kRouteInstallation +
                          "/cash-delivery-archives/" + archiveKey,
                      [c, archiveKey](const QString& key) {
                        return c.archiveCashDelivery(
                            routeWithGeneration({{"history_json", R"({"version":1,"events":[]})"}}),
                            key, kRouteInstallation, archiveKey);
                      }};
     }},
    {"cloud fiscal prepare",
     [](FiscalRoutes&, const PosApiClient& c, int serial) {
       return Subject{"/v2/pos/fiscal-documents", [c, serial](const QString& key) {
                        // The call yields a typed result, while a subject's send has to return a
                        // PosApiTask, so the helper turns one into the other.
                        return test::cloudFiscalRecord(
                            c.prepareCloudFiscalCreate(key, serial, QStringLiteral("order")));
                      }};
     }},
    {"cloud fiscal issue",
     [](FiscalRoutes& f, const PosApiClient& c, int serial) {
       // The issue needs the target that a prepare returns. That prepare goes to the same path as
       // the issue, so it has to be done here, before the test reads the count.
       const POSCloudFiscalCreateResult prepared =
           run(c.prepareCloudFiscalCreate(f.freshKey(), serial, QStringLiteral("settlement_bill")));
       const POSCloudFiscalCreateTarget target = *prepared.target();
       const POSCloudFiscalCreateScope scope = test::cloudFiscalScope(c.baseUrl());
       return Subject{"/v2/pos/fiscal-documents", [c, scope, target, serial](const QString& key) {
                        // The command is built anew for each send from the same captured parts, so
                        // two sends under one key carry the same request.
                        const POSCloudFiscalCreateCommand command =
                            POSCloudFiscalCreateCommand::create(
                                scope, QStringLiteral("settlement_bill"), serial, key, target,
                                ordered_json::object());
                        return test::cloudFiscalRecord(
                            c.executeCloudFiscalCreate(command, QStringLiteral("issue")));
                      }};
     }},
};

// Each route goes through three scenarios, each with its own setUp, serial and key. The serial
// rises by three per route: the first route gets 1 to 3 and the second 4 to 6. With 19 routes it
// ends at 57, well inside the hundreds that separate the id ranges.
TEST_F(FiscalRoutes, EveryPostRouteActsOncePerKey) {
  const PosApiClient c = patient();
  int serial = 0;
  for (const RouteCase& route : kRoutes) {
    // All routes share the checks below, so the trace is what tells which route a failure belongs
    // to.
    SCOPED_TRACE(route.name);
    {
      // Replayed: one effect, the first answer again; another body under the key refused.
      const Subject subject = route.setUp(*this, c, ++serial);
      const QString key = freshKey();
      // Read after setUp, because some setups send requests to this same path and earlier
      // scenarios may have used it too. Only the growth from here on is checked.
      const int before = service.actedCount(subject.path);
      const ordered_json first = run(subject.send(key));
      const ordered_json again = run(subject.send(key));
      // Comparing the compact texts also compares the order of the members, so the replay has to
      // repeat the first answer and not merely an equivalent one.
      EXPECT_EQ(posCompactJson(again), posCompactJson(first));
      // Two sends, one effect: if the count was 4 before, it must be 5 now and not 6.
      EXPECT_EQ(service.actedCount(subject.path), before + 1);
      QByteArray code;
      EXPECT_EQ(sendOtherBody(subject.path, key, &code), 422);
      EXPECT_EQ(code, "IDEMPOTENCY_KEY_REUSED");
      // The refused request must leave no effect, so the count has not moved since the replay.
      EXPECT_EQ(service.actedCount(subject.path), before + 1);
    }
    {
      // Resent while the first is held: 409, and the first still acts once.
      const Subject subject = route.setUp(*this, c, ++serial);
      const QString key = freshKey();
      const int before = service.actedCount(subject.path);
      // Scripted before the send so that the first request meets it. The resend has to be answered
      // at once, so the hold must not catch that one as well.
      service.scriptFault("POST", subject.path, PosDoubleFault::hold());
      // The task is kept and not yet awaited, so the request is under way while the test goes on
      // to send the second one.
      PosApiTask held = subject.send(key);
      // Without this wait the resend could reach the double first and be the one that is held, and
      // the expected 409 would never come.
      ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 5000));
      const PosApiException busy = apiFailure([&] { return subject.send(key); });
      EXPECT_EQ(busy.statusCode(), 409);
      EXPECT_EQ(busy.code(), QStringLiteral("IDEMPOTENCY_REQUEST_PROCESSING"));
      // Must come after the busy answer has been read: once released, the first request completes
      // and its key would be replayed instead of refused.
      service.releaseHeld();
      run(std::move(held));
      EXPECT_EQ(service.actedCount(subject.path), before + 1);
    }
    {
      // The answer lost after acting: the resend under the key acts no more.
      const Subject subject = route.setUp(*this, c, ++serial);
      const QString key = freshKey();
      const int before = service.actedCount(subject.path);
      service.scriptFault("POST", subject.path, PosDoubleFault::dropAfterActing());
      const PosApiException lost = apiFailure([&] { return subject.send(key); });
      // Status 0 stands for no HTTP answer at all. The failure kind says the outcome is unknown,
      // which is the case where a caller has to resend under the same key.
      EXPECT_EQ(lost.statusCode(), 0);
      EXPECT_EQ(lost.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
      run(subject.send(key));
      // The one effect is that of the request whose answer was lost; the resend succeeds without
      // adding another.
      EXPECT_EQ(service.actedCount(subject.path), before + 1);
    }
  }
}

// The handover's three stages chain through their receipts at the double; a stage out of turn
// or naming another receipt is the service's refusal. Each stage answers exactly the receipt text
// and its digest, the receipt repeating the stage before with the new status and one instant
// more; from version 2 a prepare names the installation's latest release.
TEST_F(FiscalRoutes, HandoverStagesFollowTheirReceipts) {
  const PosApiClient c = patient();
  const QString authorization = knownAuthorization(900);
  const ordered_json orders =
      ordered_json::parse(R"([{"order_id":4,"order_no":"O0000000A1","expected_epoch":2}])");
  // Set before the prepare, so that the orders can be part of the receipts; the release receipt is
  // checked against them further down.
  ASSERT_TRUE(service.setFiscalHandoverOrders(QByteArray::fromStdString(orders.dump())));
  const auto [handoverNo, prepareDigest] = handover(authorization, false);
  // The handover is prepared but not acknowledged, so the release comes a stage too early and is
  // refused for its stage, even though it carries a real receipt digest.
  const PosApiException early = apiFailure([&] {
    return c.releaseOriginalCloudHandover(
        authorization, handoverNo,
        routeWithGeneration({{"ack_receipt_sha256", prepareDigest.toStdString()}}), freshKey());
  });
  EXPECT_EQ(early.code(), QStringLiteral("HANDOVER_STAGE_INVALID"));
  // Here the stage is right and the digest is wrong, so the refusal names the receipt instead.
  // Neither refusal may move the handover on, since the acknowledge below must still succeed.
  const PosApiException mismatch = apiFailure([&] {
    return c.acknowledgeOriginalCloudHandover(
        authorization, handoverNo, routeWithGeneration({{"prepare_receipt_sha256", kRouteDigest}}),
        freshKey());
  });
  EXPECT_EQ(mismatch.code(), QStringLiteral("HANDOVER_RECEIPT_MISMATCH"));
  const ordered_json ack = run(c.acknowledgeOriginalCloudHandover(
      authorization, handoverNo,
      routeWithGeneration({{"prepare_receipt_sha256", prepareDigest.toStdString()}}), freshKey()));
  // Takes the digest straight from the acknowledge envelope, which is the link from one stage to
  // the next.
  const ordered_json released = run(c.releaseOriginalCloudHandover(
      authorization, handoverNo,
      routeWithGeneration({{"ack_receipt_sha256", ack["receipt_sha256"]}}), freshKey()));
  for (const ordered_json* envelope : {&ack, &released}) {
    ASSERT_EQ(envelope->size(), 2u);
    // The hash is taken over the receipt text as received. Parsing it and writing it out again
    // could change the bytes, and with them the digest.
    EXPECT_EQ(text(*envelope, "receipt_sha256").toStdString(),
              QCryptographicHash::hash(text(*envelope, "receipt_json").toUtf8(),
                                       QCryptographicHash::Sha256)
                  .toHex()
                  .toStdString());
  }
  const ordered_json acknowledged = stageReceipt(ack);
  const ordered_json last = stageReceipt(released);
  EXPECT_EQ(acknowledged["contract"], "offline-cloud-handover.v1");
  EXPECT_EQ(acknowledged["status"], "acknowledged");
  EXPECT_EQ(last["status"], "released");
  // The first prepare named no protocol version, so its receipts are of version 1 and carry no
  // checkpoint.
  EXPECT_FALSE(last.contains("previous_checkpoint"));
  EXPECT_EQ(last["orders"], orders);
  EXPECT_EQ(last["authorization_no"], authorization.toStdString());
  EXPECT_EQ(last["installation_no"], kRouteInstallation.toStdString());
  for (const char* key : {"final_operation_sequence", "operations_sha256", "final_fiscal_sequence",
                          "final_fiscal_hash", "installation_generation"}) {
    EXPECT_EQ(last[key], prepareRouteBody()[key]) << key;
  }
  // Undoes the release on a copy: the release instant goes and the status is set back, and the
  // rest must equal the acknowledge receipt. ordered_json compares members in order, so a receipt
  // that moved a field would fail as well.
  ordered_json repeated = last;
  repeated.erase("released_at_utc");
  repeated["status"] = "acknowledged";
  EXPECT_EQ(repeated, acknowledged);
  // The instants are compared as text, which follows time order as long as both are written in the
  // same fixed form. Equal values are allowed, since two stages can fall within one tick.
  EXPECT_LE(last["acknowledged_at_utc"].get<std::string>(),
            last["released_at_utc"].get<std::string>());
  EXPECT_LE(last["prepared_at_utc"].get<std::string>(),
            last["acknowledged_at_utc"].get<std::string>());

  // The next handover of the installation, at version 3: the release above is its checkpoint.
  ordered_json versioned = prepareRouteBody();
  versioned["protocol_version"] = 3;
  // Another authorization but the same installation, which is what links this handover to the
  // release above.
  const ordered_json next = stageReceipt(
      run(c.prepareOriginalCloudHandover(knownAuthorization(901), versioned, freshKey())));
  EXPECT_EQ(next["contract"], "offline-cloud-handover.v3");
  EXPECT_EQ(next["status"], "prepared");
  EXPECT_NE(next["handover_no"], last["handover_no"]);
  EXPECT_EQ(next["previous_checkpoint"],
            ordered_json({{"handover_no", handoverNo.toStdString()},
                          {"release_receipt_sha256", released["receipt_sha256"]}}));
  // Only the presence of a text is checked here, not its value.
  EXPECT_TRUE(next["original_prefix_sha256"].is_string());
  EXPECT_FALSE(next.contains("acknowledged_at_utc"));
  // A release the service is told of is the checkpoint of the next one.
  const ordered_json told{{"handover_no", ulid(903).toStdString()},
                          {"release_receipt_sha256", kRouteDigest}};
  // The number 903 belongs to no handover made in this test, so it can reach the next receipt only
  // through this call. The checkpoint is stored per installation generation, the same one the
  // prepare bodies name.
  ASSERT_TRUE(
      service.setFiscalHandoverCheckpoint(kRouteGen, QByteArray::fromStdString(told.dump())));
  // Overwrites the 3 set earlier, so the same body now asks for version 2, which must carry a
  // checkpoint too.
  versioned["protocol_version"] = 2;
  const ordered_json echoed = stageReceipt(
      run(c.prepareOriginalCloudHandover(knownAuthorization(904), versioned, freshKey())));
  EXPECT_EQ(echoed["contract"], "offline-cloud-handover.v2");
  EXPECT_EQ(echoed["previous_checkpoint"], told);
  // An authorization the service does not know has nothing to hand over.
  const PosApiException unknown = apiFailure(
      [&] { return c.prepareOriginalCloudHandover(ulid(902), prepareRouteBody(), freshKey()); });
  // Serial 902 is never passed to knownAuthorization, so the double has no record of it.
  EXPECT_EQ(unknown.statusCode(), 404);
}

// A lookup reads what the service holds now under the same key: nothing, the upload, then the
// ingest's own receipt.
TEST_F(FiscalRoutes, LookupsReadTheIngestsOutcome) {
  const PosApiClient c = patient();
  const QString local = ulid(950);
  const QString cloud = QStringLiteral("cloud:950");
  // The batch key here is not the one batchWith creates its batches under, yet the lookups are
  // expected to find the operation, so the operation id is what links the two.
  const auto body = [](const QString& operation) {
    return ordered_json{{"client_batch_key", "batch-950"},
                        {"local_operation_id", operation.toStdString()},
                        {"request_fingerprint", std::string(64, 'c')},
                        {"payload_sha256", std::string(64, 'd')}};
  };
  // One key serves all six lookups, on both routes. If a lookup were replayed like a post, the
  // first answer would come back each time and the later checks would fail.
  const QString key = freshKey();
  const ordered_json nothing{{"status", "not_recorded"}, {"receipt", nullptr}};
  EXPECT_EQ(run(c.lookupOriginalInvoiceReplacement(body(local), key)), nothing);
  EXPECT_EQ(run(c.lookupOriginalCloudInvoiceReplacement(body(cloud), key)), nothing);
  // The batches are created only after the first pair of lookups; made earlier, the operations
  // would already be uploaded and the "not recorded" answer could not be seen.
  const qint64 localBatch = batchWith(local);
  const qint64 cloudBatch = batchWith(cloud);
  const ordered_json held{{"status", "uploaded"}, {"receipt", nullptr}};
  EXPECT_EQ(run(c.lookupOriginalInvoiceReplacement(body(local), key)), held);
  EXPECT_EQ(run(c.lookupOriginalCloudInvoiceReplacement(body(cloud), key)), held);
  const ordered_json localReceipt =
      run(c.ingestOriginalInvoiceReplacementOperation(localBatch, freshKey(), local));
  const ordered_json cloudReceipt =
      run(c.ingestOriginalCloudInvoiceReplacementOperation(cloudBatch, freshKey(), cloud));
  EXPECT_EQ(localReceipt.at("local_operation_id"), local.toStdString());
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(run(c.lookupOriginalInvoiceReplacement(body(local), key)),
            (ordered_json{{"status", "accepted"}, {"receipt", localReceipt}}));
  EXPECT_EQ(run(c.lookupOriginalCloudInvoiceReplacement(body(cloud), key)),
            (ordered_json{{"status", "accepted"}, {"receipt", cloudReceipt}}));
}

// The issue's lookup shares its key and reads its outcome; the archive restores by generation.
TEST_F(FiscalRoutes, FiscalDocumentLookupAndArchiveRestore) {
  const PosApiClient c = patient();
  const POSCloudFiscalCreateResult prepared =
      run(c.prepareCloudFiscalCreate(freshKey(), 31, "order"));
  EXPECT_EQ(prepared.status(), "prepared");
  EXPECT_TRUE(prepared.document().is_null());
  // The key is fixed inside the command, so the lookups and the issue below all go out under the
  // same one.
  const POSCloudFiscalCreateCommand command =
      POSCloudFiscalCreateCommand::create(test::cloudFiscalScope(c.baseUrl()), "order", 31,
                                          freshKey(), *prepared.target(), ordered_json::object());
  // Sent before the issue, so nothing is recorded yet. The same command answers with the issue's
  // result once that has acted.
  EXPECT_EQ(run(c.executeCloudFiscalCreate(command, "lookup")).status(), "not_recorded");
  const POSCloudFiscalCreateResult issued = run(c.executeCloudFiscalCreate(command, "issue"));
  EXPECT_EQ(issued.status(), "succeeded");
  EXPECT_EQ(run(c.executeCloudFiscalCreate(command, "lookup")).encoded(), issued.encoded());
  const auto lookups = service.requestsTo("/v2/pos/fiscal-documents");
  // The four requests are the prepare, the early lookup, the issue and the last lookup, at indexes
  // 0 to 3. The ASSERT stops the test before it could read an index that does not exist.
  ASSERT_EQ(lookups.size(), 4);
  // Index 2 is the issue and index 3 the lookup after it.
  EXPECT_EQ(lookups[3].header("Idempotency-Key"), lookups[2].header("Idempotency-Key"));

  run(c.archiveCashDelivery(routeWithGeneration({{"history_json", R"({"version":1,"events":[]})"}}),
                            freshKey(), kRouteInstallation, "refund-950"));
  EXPECT_EQ(run(c.getCashDeliveryArchive(kRouteGen, kRouteInstallation,
                                         "refund-950"))["receipt"]["refund_operation_key"],
            "refund-950");
  // Installation and archive key are those just stored and only the generation differs, so the 404
  // shows that the generation is part of what finds an archive.
  const PosApiException missing = apiFailure(
      [&] { return c.getCashDeliveryArchive(ulid(951), kRouteInstallation, "refund-950"); });
  EXPECT_EQ(missing.statusCode(), 404);
}

}  // namespace
}  // namespace pos::fiscal_routes_test
