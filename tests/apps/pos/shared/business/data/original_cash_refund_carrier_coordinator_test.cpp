// The refund carrier against the service double over TLS and a real database file: a sale of the
// terminal's own acts accepted for restaurant 11 and the double's terminal, refunded by S001 as
// the refund act writes it, its R5 stored, its cash delivery left unknown and confirmed by the
// supervisor M001 under a recorded recovery grant; S002 carries it. Every request body is checked
// against the command frozen in the row and the history sent, and a rerun after a lost answer
// books the refund once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "apps/pos/shared/business/data/original_cash_refund_carrier_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"
#include "tests/support/crash_child_service.h"

namespace pos::test {
namespace {

const QString kCarriedBatches = QStringLiteral("/v2/pos/offline-sync-batches");
const QString kCarriedProtocol =
    QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys");
const char* const kCarriedOperations = "/v2/pos/offline-sync-batches/[0-9]+/operations";
const char* const kCarriedIngest =
    "/v2/pos/offline-sync-batches/[0-9]+/operations/R-1/ingest-refund";

const QString kCarriedReplacement = QStringLiteral("replace-P-1");
const QString kCarriedF3 = QStringLiteral("01JAQZ0000000000000000F301");
const std::string kCarriedF3Upload = "01J000000000000000000AP2D0";
const QString kCarriedR5 = QStringLiteral("01JAQZ0000000000000000RF01");
const QString kCarriedNegative = QStringLiteral("01JAQZ0000000000000000NF01");

// The sale's grant, its system identity complete as a refund after a replacement plans with,
// for the world's installation.
void carriedPairGrant(FiscalTestGrant& grant) {
  replacementSaleGrant(grant);
  grant.systemIdentity = pairSystemIdentity();
  grant.systemIdentity["installation_number"] = fiscalUtf8(originalScope().installationNo());
}

QString carriedState(const char* text) { return QStringLiteral("PosStateError: ") + text; }
QString carriedFormat(const char* text) { return QStringLiteral("PosFormatError: ") + text; }

// The carrier's world: the refund of S001 supervised, S002 signed in, the double holding the
// sale's ingestion receipt, from which, the upload and the records stored there it books the
// refund.
struct RefundCarrierWorld {
  // `at` none: over `service`; else at a double of another process.
  // `stored` false: the refund's correction is not stored at the service yet, and the command
  // and its receipt are left to the test. `earlier`: S001 refunded the sale once before, and that
  // refund has no final receipt (the command is left to the test too).
  // `pair`: the sale's F2 was replaced by an F3 the service accepted, and the refund of a meal
  // unit after it issued the R5 with its negative F3, neither stored at the service yet (the
  // command left to the test as well).
  explicit RefundCarrierWorld(const std::optional<ArchiveEndpoint>& at = std::nullopt,
                              bool stored = true, bool earlier = false, bool pair = false) {
    if (!at) {
      EXPECT_NE(service.listenTls(0), 0);
    }
    w = pair ? std::make_unique<ArchiveWorld>(service, at, carriedPairGrant, replaceSale)
             : std::make_unique<ArchiveWorld>(service, at);
    // The double's terminal paired to the world's restaurant.
    service.setTerminalRestaurant(kArchiveTerminal, 11);
    ingestedAtTheService(kReplacementSaleF2, *w->f.row(kReplacementSaleCash).finalReceiptJson);
    if (earlier) earlierKey = w->refund("0");
    if (pair) {
      replaceAndAccept();
      ingestedAtTheService(
          kCarriedF3,
          QString::fromStdString(readFiscalJson(*w->f.row(kCarriedReplacement).finalReceiptJson)
                                     .at("fiscal_receipt")
                                     .dump()));
      key = refundAfterReplacement();
    } else if (stored) {
      key = w->refund();
      storedAtTheService(QStringLiteral("01JAQZ0000000000000000RF01"),
                         "01J000000000000000000AP3D1");
    } else {
      key = refundReplacementSaleUnit(w->f, "1");
    }
    w->supervised(key);
    if (!stored || earlier || pair) {
      carrier();
      return;
    }
    LocalBusinessRepository frame = w->f.business();
    command =
        awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
                      w->scope(), w->f.row(key), 11, kArchiveTerminal, QStringLiteral("1.0.0")))
            .canonicalJson();
    receiptFromRows();
    carrier();
  }
  // The service holds the ingestion receipt it gave the record `fiscalKey`.
  void ingestedAtTheService(const QString& fiscalKey, const QString& receipt) {
    service.setReplacementReceipt(QStringLiteral("ingested"), fiscalKey, receipt.toUtf8());
  }
  // The service holds the record `fiscalKey` the terminal keeps stored under `uploadNo`.
  void storedAtTheService(const QString& fiscalKey, const std::string& uploadNo) {
    const LocalFiscalOriginalUpload upload =
        awaitTask(w->f.fiscal().records().originalUpload(w->scope(), fiscalKey));
    service.setStoredOriginal(upload.recordJson().toUtf8(), QString::fromStdString(uploadNo));
  }
  // The F2 replaced by the F3 through the replacement acts, before the service accepted the
  // sale.
  static void replaceSale(BusinessJournalFixture& f) {
    LocalBusinessRepository frame = f.business();
    f.world().core->clock().advance(1000);
    awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, kCarriedReplacement, replacementSaleRecipient(),
        kCarriedF3));
    f.world().core->clock().advance(1000);
    awaitTask(frame.invoiceReplacement().issueInvoiceReplacement(f.scope(), kCarriedReplacement));
    f.orders.adopt(f.row(kCarriedReplacement));
  }
  // The replacement accepted by the service for the world's restaurant and the double's
  // terminal.
  void replaceAndAccept() {
    BusinessJournalFixture& f = w->f;
    LocalBusinessRepository frame = f.business();
    f.storeOriginal(kCarriedF3, kCarriedF3Upload);
    const OriginalInvoiceReplacementSyncCommand command =
        awaitTask(frame.invoiceReplacementSynchronization().replacementSyncCommand(
            f.scope(), f.row(kCarriedReplacement), 11, kArchiveTerminal, QStringLiteral("1.0.0")));
    f.capture(kCarriedReplacement, command.captureJson());
    const Json answer = replacementSaleAnswer(f, command, kCarriedReplacement, kCarriedF3Upload);
    awaitTask(frame.invoiceReplacementSynchronization().acceptOriginalInvoiceReplacementSync(
        f.scope(), command, OfflineOriginalFiscalReplacementReceipt::fromResponse(answer),
        [] { return true; }));
  }
  // A meal unit refunded after the replacement: the R5 and its negative F3 together.
  QString refundAfterReplacement() {
    BusinessJournalFixture& f = w->f;
    f.world().core->clock().advance(1000);
    JournalRefund refund;
    refund.correctionKey = kCarriedR5.toStdString();
    refund.negativeKey = kCarriedNegative.toStdString();
    refund.selections = replacementSaleUnit(f);
    f.refundCashAfterInvoiceReplacement("P-1", kCarriedF3, refund);
    return QString::fromStdString(refund.key);
  }

  // The answer the service gives the refund's command, from the rows as they are now, the
  // correction stored under `correctionUploadNo` (a pair's negative F3 under `negativeUploadNo`),
  // but for what the service makes itself (see `expected`).
  void receiptFromRows(const std::string& correctionUploadNo = "01J000000000000000000AP3D1",
                       const std::string& negativeUploadNo = "01J000000000000000000AP4D0") {
    OriginalCashRefundUploads uploads;
    uploads.correctionUploadNo = correctionUploadNo;
    uploads.negativeUploadNo = negativeUploadNo;
    uploads.negativeKey = kCarriedNegative;
    uploads.replacementCommandKey = kCarriedReplacement;
    answer = originalCashRefundAnswer(w->f, OriginalCashRefundSyncCommand(command), key, uploads);
  }
  // The receipt kept as `answer` calls for it, with the identifiers and instants the service
  // gave it taken from `kept`: every other value is the terminal's own.
  QString expected(const QString& kept) const {
    const Json made = readFiscalJson(kept);
    Json whole = answer;
    for (const char* name : {"operation_id", "refund_id", "refund_no", "payment_id",
                             "receipt_reference", "accepted_at_utc"}) {
      whole[name] = made.value(name, Json());
    }
    const auto stamped = [](Json& ingested, const Json& given) {
      if (!ingested.is_object() || !given.is_object()) return;
      for (const char* name : {"server_receipt_reference", "ingested_at_utc"}) {
        ingested[name] = given.value(name, Json());
      }
    };
    stamped(whole["fiscal_receipt"], made.value("fiscal_receipt", Json()));
    if (whole.contains("refund_pair")) {
      stamped(whole["refund_pair"]["negative_replacement_fiscal_receipt"],
              made.value("refund_pair", Json::object())
                  .value("negative_replacement_fiscal_receipt", Json()));
    }
    return OfflineOriginalCashRefundReceipt::fromResponse(whole).canonicalJson();
  }

  void carrier(const QString& staffNo = QStringLiteral("S002")) {
    w->f.world().staffReader = [staffNo] { return staffNo; };
  }

  std::unique_ptr<OriginalCashRefundCarrierCoordinator> coordinator() {
    OriginalCashRefundCarrierParts parts{
        QStringLiteral("1.0.0"),
        pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority),
        w->pairing,
        [](const QString&) { return true; },
        w->identity,
        [this] {
          // Once the service made the batch, whatever the case changes then.
          if (afterBatch && service.actedCount(kCarriedBatches) > 0) {
            const std::function<void()> change = std::move(afterBatch);
            afterBatch = nullptr;
            change();
          }
          return w->current;
        },
        core ? core : std::shared_ptr<FiscalCoreService>(w->f.world().core),
        w->f.business(),
        11,
        kArchiveTerminal,
        w->scope()};
    return std::make_unique<OriginalCashRefundCarrierCoordinator>(std::move(parts));
  }

  QString sync(OriginalCashRefundCarrierCoordinator& c, QString* receipt = nullptr) {
    return archiveOutcomeOf([&] {
      const OfflineOriginalCashRefundReceipt kept = awaitBounded(c.sync(key));
      if (receipt) *receipt = kept.canonicalJson();
    });
  }

  // The storage requests of original records sent so far.
  QList<PosDoubleRequest> storedRecords() {
    return service.requestsTo(QStringLiteral("/v2/pos/fiscal-installations/") +
                              w->scope().installationNo() + QStringLiteral("/original-records"));
  }
  // The upload number of the storage receipt kept with the record `fiscalKey`.
  std::string uploadNo(const QString& fiscalKey) {
    return w->f.world()
        .text(QStringLiteral("SELECT json_extract(original_storage_receipt_json, '$.upload_no') "
                             "FROM pos_fiscal_records WHERE operation_key = ?"),
              {fiscalKey})
        .toStdString();
  }
  // A run held at its ingest, everything before it sent.
  QCoro::Task<OfflineOriginalCashRefundReceipt> heldAtIngest(
      OriginalCashRefundCarrierCoordinator& c) {
    service.scriptFaultMatching("POST", QLatin1String(kCarriedIngest), PosDoubleFault::hold());
    QCoro::Task<OfflineOriginalCashRefundReceipt> running = c.sync(key);
    EXPECT_TRUE(waitUntil([&] { return service.heldCount() == 1; }, kBoundedWaitMs));
    return running;
  }
  // The held run let go, the service answering the command it captured before the batch, the
  // records stored under these upload numbers: the receipt it kept, checked against that answer.
  QString releasedReceipt(QCoro::Task<OfflineOriginalCashRefundReceipt> running,
                          const std::string& correctionUploadNo,
                          const std::string& negativeUploadNo = "01J000000000000000000AP4D0") {
    const std::optional<QString> captured = w->f.row(key).networkRequestJson;
    EXPECT_TRUE(captured.has_value());
    command = captured.value_or(QString());
    receiptFromRows(correctionUploadNo, negativeUploadNo);
    service.releaseHeld();
    const OfflineOriginalCashRefundReceipt receipt = awaitBounded(std::move(running));
    EXPECT_EQ(receipt.canonicalJson(), expected(receipt.canonicalJson()));
    expectCarried(1, 1, 1);
    EXPECT_EQ(w->f.row(key).finalReceiptJson, std::optional<QString>(receipt.canonicalJson()));
    return receipt.canonicalJson();
  }

  QList<PosDoubleRequest> sentMatching(const char* pattern) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
    QList<PosDoubleRequest> found;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.method == "POST" && whole.match(request.path).hasMatch()) found.append(request);
    }
    return found;
  }
  int carried() {
    return static_cast<int>(service.requestsTo(kCarriedBatches).size() +
                            sentMatching(kCarriedOperations).size() +
                            sentMatching(kCarriedIngest).size());
  }

  // The observed elapsed time proven with the supervisor's decision.
  qint64 decisionElapsed() {
    LocalBusinessRepository frame = w->f.business();
    return awaitBounded(frame.cashRefundCarrier().readOriginalCashRefundCarrierSource(
                            w->scope(), key, [] { return true; }, 11, kArchiveTerminal))
        .recoveryElapsedMillis;
  }

  struct Carried {
    QList<PosDoubleRequest> batches;
    QList<PosDoubleRequest> operations;
    QList<PosDoubleRequest> ingests;
  };
  // The batch, operation and ingest requests sent, counted, each as the command and the delivery
  // history call for it.
  Carried expectCarried(qsizetype batches, qsizetype operations, qsizetype ingests) {
    Carried sent{service.requestsTo(kCarriedBatches), sentMatching(kCarriedOperations),
                 sentMatching(kCarriedIngest)};
    EXPECT_EQ(sent.batches.size(), batches);
    EXPECT_EQ(sent.operations.size(), operations);
    EXPECT_EQ(sent.ingests.size(), ingests);
    const Json values = readFiscalJson(command);
    const std::string batchKey = values.at("batch_key").get<std::string>();
    for (const PosDoubleRequest& request : sent.batches) {
      EXPECT_EQ(Json::parse(request.body.toStdString()).dump(), values.at("batch_body").dump());
      EXPECT_EQ(request.header("Idempotency-Key").toStdString(), batchKey);
    }
    const Json operationsBody{{"operations", Json::array({values.at("operation")})}};
    for (const PosDoubleRequest& request : sent.operations) {
      EXPECT_EQ(Json::parse(request.body.toStdString()).dump(), operationsBody.dump());
      EXPECT_EQ(request.header("Idempotency-Key").toStdString(), batchKey + ":ops");
    }
    const Json ingestBody{{"history_json", w->history(key).toStdString()},
                          {"recovery_observed_elapsed_millis", decisionElapsed()}};
    for (const PosDoubleRequest& request : sent.ingests) {
      EXPECT_EQ(Json::parse(request.body.toStdString()).dump(), ingestBody.dump());
      EXPECT_EQ(request.header("Idempotency-Key"), key.toUtf8());
    }
    return sent;
  }

  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
  QString earlierKey;
  QString key;
  std::function<void()> afterBatch;
  // None: the world's core double.
  std::shared_ptr<FiscalCoreService> core;
  QString command;
  Json answer;
};

TEST(OriginalCashRefundCarrierCoordinator, CarriesTheRefundOnceAndEndsAtItsReceipt) {
  RefundCarrierWorld t;
  PosServiceDouble& service = t.service;
  ArchiveWorld* w = t.w.get();
  auto c = t.coordinator();
  QString receipt;
  ASSERT_EQ(t.sync(*c, &receipt), QStringLiteral("ok"));
  EXPECT_EQ(receipt, t.expected(receipt));

  // The R5 was stored already: no storage request; the protocol asked once, then one of each.
  EXPECT_EQ(service.requestsTo(kCarriedProtocol).size(), 1);
  EXPECT_TRUE(t.storedRecords().isEmpty());
  t.expectCarried(1, 1, 1);

  // The t.command frozen in the row is the one the refund's own employee renders, and the
  // receipt is kept with the operation.
  const POSBusinessOperation entry = w->f.row(t.key);
  EXPECT_EQ(entry.networkRequestJson, std::optional<QString>(t.command));
  EXPECT_EQ(entry.status, QStringLiteral("ingested"));
  EXPECT_EQ(entry.finalReceiptJson, std::optional<QString>(receipt));

  // Again, here or from a fresh coordinator: the receipt, nothing sent.
  service.clearRequests();
  QString again;
  EXPECT_EQ(t.sync(*c, &again), QStringLiteral("ok"));
  auto fresh = t.coordinator();
  EXPECT_EQ(t.sync(*fresh, &again), QStringLiteral("ok"));
  EXPECT_EQ(again, receipt);
  EXPECT_TRUE(service.requests().isEmpty());
}

// Both runs started before either ends.
QCoro::Task<QStringList> carriedTogether(OriginalCashRefundCarrierCoordinator& c, QString key) {
  auto first = c.sync(key);
  auto second = c.sync(key);
  const OfflineOriginalCashRefundReceipt a = co_await first;
  const OfflineOriginalCashRefundReceipt b = co_await second;
  co_return QStringList{a.canonicalJson(), b.canonicalJson()};
}

TEST(OriginalCashRefundCarrierCoordinator, ASecondSyncWhileOneRunsSharesIt) {
  RefundCarrierWorld t;
  auto c = t.coordinator();
  const QStringList receipts = awaitBounded(carriedTogether(*c, t.key));
  ASSERT_EQ(receipts.size(), 2);
  const QString expected = t.expected(receipts[0]);
  EXPECT_EQ(receipts, QStringList({expected, expected}));
  EXPECT_EQ(t.service.requestsTo(kCarriedProtocol).size(), 1);
  EXPECT_EQ(t.carried(), 3);
}

TEST(OriginalCashRefundCarrierCoordinator, ARerunAfterALostIngestAnswerBooksTheRefundOnce) {
  RefundCarrierWorld t;
  PosServiceDouble& service = t.service;
  ArchiveWorld* w = t.w.get();
  service.scriptFaultMatching("POST", QLatin1String(kCarriedIngest),
                              PosDoubleFault::dropAfterActing());
  auto c = t.coordinator();
  EXPECT_EQ(t.sync(*c), QStringLiteral("api 0"));
  const POSBusinessOperation lost = w->f.row(t.key);
  EXPECT_EQ(lost.networkRequestJson, std::optional<QString>(t.command));
  EXPECT_FALSE(lost.finalReceiptJson.has_value());

  QString receipt;
  ASSERT_EQ(t.sync(*c, &receipt), QStringLiteral("ok"));
  const auto [batches, operations, ingests] = t.expectCarried(2, 2, 2);
  ASSERT_EQ(operations.size(), 2);
  ASSERT_EQ(ingests.size(), 2);
  EXPECT_EQ(operations[0].path, operations[1].path);
  EXPECT_EQ(ingests[0].path, ingests[1].path);
  // The service acted on each once; the rerun was answered from its first answers.
  EXPECT_EQ(service.actedCount(kCarriedBatches), 1);
  EXPECT_EQ(service.actedCount(operations[0].path), 1);
  EXPECT_EQ(service.actedCount(ingests[0].path), 1);
  EXPECT_EQ(w->f.row(t.key).finalReceiptJson, std::optional<QString>(receipt));
}

// An ingest that fails leaves the captured command and the batch in place, accepts nothing, and
// the rerun books the refund under the same keys.
TEST(OriginalCashRefundCarrierCoordinator, AFailedIngestKeepsTheCommandForTheRerun) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString outcome;
  };
  const Case cases[] = {
      {"closed without an answer", PosDoubleFault::closeWithoutAnswer(), QStringLiteral("api 0")},
      {"a server error",
       PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Try later"})"),
       QStringLiteral("api 503")},
      {"an answer of another shape",
       PosDoubleFault::answer(200, "application/json",
                              R"({"status":"ingested","batch_id":1,"local_operation_id":"R-1"})"),
       carriedFormat("Invalid final original cash refund receipt")},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    RefundCarrierWorld t;
    t.service.scriptFaultMatching("POST", QLatin1String(kCarriedIngest), one.fault);
    auto c = t.coordinator();
    EXPECT_EQ(t.sync(*c), one.outcome);
    const POSBusinessOperation failed = t.w->f.row(t.key);
    EXPECT_EQ(failed.networkRequestJson, std::optional<QString>(t.command));
    EXPECT_FALSE(failed.finalReceiptJson.has_value());

    QString receipt;
    ASSERT_EQ(t.sync(*c, &receipt), QStringLiteral("ok"));
    EXPECT_EQ(receipt, t.expected(receipt));
    const RefundCarrierWorld::Carried sent = t.expectCarried(2, 2, 2);
    ASSERT_EQ(sent.ingests.size(), 2);
    EXPECT_EQ(t.service.actedCount(kCarriedBatches), 1);
    EXPECT_EQ(t.service.actedCount(sent.ingests[0].path), 1);
    EXPECT_EQ(t.w->f.row(t.key).finalReceiptJson, std::optional<QString>(receipt));
  }
}

// The correction not yet stored: the carrier stores it first, keeps the storage receipt in its own
// transaction (its binding check read through it), then captures, creates, uploads and ingests.
TEST(OriginalCashRefundCarrierCoordinator, StoresTheCorrectionBeforeCarryingTheRefund) {
  RefundCarrierWorld t(std::nullopt, false);
  BusinessJournalFixture& f = t.w->f;
  const QString correction = QStringLiteral("01JAQZ0000000000000000RF01");
  const LocalFiscalOriginalUpload upload =
      awaitTask(f.fiscal().records().originalUpload(f.scope(), correction));
  auto c = t.coordinator();
  QCoro::Task<OfflineOriginalCashRefundReceipt> running = t.heldAtIngest(*c);

  const QList<PosDoubleRequest> stored = t.storedRecords();
  ASSERT_EQ(stored.size(), 1);
  const Json storedBody = Json::parse(stored[0].body.toStdString());
  EXPECT_EQ(storedBody.at("record_json"), upload.recordJson().toStdString());
  EXPECT_EQ(storedBody.at("installation_generation"),
            f.scope().installationGeneration().toStdString());
  EXPECT_EQ(stored[0].header("Idempotency-Key"), upload.idempotencyKey().toUtf8());
  const std::string uploadNo = t.uploadNo(correction);
  EXPECT_EQ(uploadNo.rfind("01JR", 0), 0u) << uploadNo;

  // The command was captured before the batch; the service answers it once the ingest goes on.
  t.releasedReceipt(std::move(running), uploadNo);
}

// A refund after an invoice replacement carries its pair: the protocol of pairs, the R5 stored
// first and its negative F3 second, a record the service holds already not sent again, then the
// command of version 2 under its three keys.
TEST(OriginalCashRefundCarrierCoordinator, APairStoresItsOwnRecordFirstAndSkipsAStoredOne) {
  for (const bool ownStored : {false, true}) {
    SCOPED_TRACE(ownStored ? "the R5 stored already" : "neither stored");
    RefundCarrierWorld t(std::nullopt, false, false, true);
    BusinessJournalFixture& f = t.w->f;
    if (ownStored) {
      f.storeOriginal(kCarriedR5, "01J000000000000000000AP3D1");
      t.storedAtTheService(kCarriedR5, "01J000000000000000000AP3D1");
    }
    QList<LocalFiscalOriginalUpload> expected;
    if (!ownStored)
      expected.append(awaitTask(f.fiscal().records().originalUpload(f.scope(), kCarriedR5)));
    expected.append(awaitTask(f.fiscal().records().originalUpload(f.scope(), kCarriedNegative)));
    auto c = t.coordinator();
    QCoro::Task<OfflineOriginalCashRefundReceipt> running = t.heldAtIngest(*c);

    const QList<PosDoubleRequest> stored = t.storedRecords();
    ASSERT_EQ(stored.size(), expected.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
      const Json body{{"installation_generation", f.scope().installationGeneration().toStdString()},
                      {"record_json", expected[i].recordJson().toStdString()}};
      EXPECT_EQ(Json::parse(stored[i].body.toStdString()), body) << i;
      EXPECT_EQ(stored[i].header("Idempotency-Key"), expected[i].idempotencyKey().toUtf8()) << i;
    }
    EXPECT_EQ(t.uploadNo(kCarriedR5).rfind(ownStored ? "01J0" : "01JR", 0), 0u);
    EXPECT_EQ(t.uploadNo(kCarriedNegative).rfind("01JR", 0), 0u);

    t.releasedReceipt(std::move(running), t.uploadNo(kCarriedR5), t.uploadNo(kCarriedNegative));
    // A pair's command.
    const Json values = readFiscalJson(t.command);
    EXPECT_EQ(values.at("version"), 2);
    EXPECT_EQ(values.at("batch_key").get<std::string>().rfind("original-refund-v2:", 0), 0u);
    EXPECT_EQ(t.service.requestsTo(kCarriedProtocol).size(), 1);
  }
}

// Without the pair protocol the pair is not carried, though the service names the others: no
// record is stored and nothing captured.
TEST(OriginalCashRefundCarrierCoordinator, APairWithoutThePairProtocolSendsNothing) {
  RefundCarrierWorld t(std::nullopt, false, false, true);
  PosDoubleAnswerScript script;
  script.headers.append(
      {"x-quorvane-offline-cash-refund-pair-protocol", PosDoubleHeaderForm::absent, {}});
  t.service.scriptAnswer("GET", kCarriedProtocol, script);
  auto c = t.coordinator();
  EXPECT_EQ(t.sync(*c), carriedState("Server original refund carrier protocol unavailable"));
  EXPECT_TRUE(t.storedRecords().isEmpty());
  EXPECT_EQ(t.carried(), 0);
  EXPECT_FALSE(t.w->f.row(t.key).networkRequestJson.has_value());
}

// An earlier refund of the scope still without its final receipt: the later one waits, naming
// it, and nothing is sent.
TEST(OriginalCashRefundCarrierCoordinator, AnEarlierRefundWithoutReceiptHoldsTheLaterOne) {
  RefundCarrierWorld t(std::nullopt, true, true);
  ASSERT_FALSE(t.earlierKey.isEmpty());
  t.service.clearRequests();
  auto c = t.coordinator();
  std::optional<OriginalCashRefundBlocker> blocker;
  EXPECT_EQ(archiveOutcomeOf([&] {
              try {
                awaitBounded(c->sync(t.key));
              } catch (const OriginalCashRefundDependenciesPending& pending) {
                blocker = pending.blocker();
                throw;
              }
            }),
            QStringLiteral("pending"));
  ASSERT_TRUE(blocker.has_value());
  EXPECT_EQ(blocker->paymentNo, QStringLiteral("P-1"));
  EXPECT_EQ(blocker->staffNo, QStringLiteral("S001"));
  EXPECT_GE(blocker->ageMillis, 0);
  EXPECT_EQ(t.carried(), 0);
  EXPECT_FALSE(t.w->f.row(t.key).networkRequestJson.has_value());
}

TEST(OriginalCashRefundCarrierCoordinator, RefusesAndSendsNothingFurther) {
  struct Case {
    const char* name;
    std::function<void(RefundCarrierWorld&)> arrange;
    QString outcome;
    // What of the batch, the operation and the ingest went out.
    int carried;
  };
  const Case cases[] = {
      {"protocol header absent",
       [](RefundCarrierWorld& t) {
         PosDoubleAnswerScript script;
         script.headers.append(
             {"x-quorvane-offline-cash-refund-protocol", PosDoubleHeaderForm::absent, {}});
         t.service.scriptAnswer("GET", kCarriedProtocol, script);
       },
       carriedState("Server original refund carrier protocol unavailable"), 0},
      {"another protocol",
       [](RefundCarrierWorld& t) {
         PosDoubleAnswerScript script;
         script.headers.append({"x-quorvane-offline-cash-refund-protocol",
                                PosDoubleHeaderForm::otherValue,
                                "offline-original-cash-refund.v1"});
         t.service.scriptAnswer("GET", kCarriedProtocol, script);
       },
       carriedFormat("Unsupported original cash refund carrier protocol"), 0},
      {"a batch of another terminal",
       [](RefundCarrierWorld& t) {
         PosDoubleAnswerScript script;
         Json batch{{"id", 5},
                    {"batch_no", "01JB0000000000000000000005"},
                    {"client_batch_key", readFiscalJson(t.command).at("batch_key")},
                    {"restaurant_id", 11},
                    {"terminal_id", kArchiveTerminal + 1},
                    {"shift_id", readFiscalJson(t.command).at("batch_body").at("shift_id")}};
         script.body = QByteArray::fromStdString(batch.dump());
         t.service.scriptAnswer("POST", kCarriedBatches, script);
       },
       carriedFormat("Original carrier batch identity differs"), 1},
      {"an upload answer of two items",
       [](RefundCarrierWorld& t) {
         Json items = Json::array({{{"local_operation_id", "R-1"},
                                    {"operation_type", "refund_cash_original"},
                                    {"already_uploaded", false},
                                    {"validation_status", "pending"},
                                    {"processing_status", "pending"}}});
         items.push_back(items[0]);
         PosDoubleAnswerScript script;
         script.body = QByteArray::fromStdString(
             Json{{"batch_id", 1}, {"batch_no", "x"}, {"items", items}}.dump());
         t.service.scriptAnswer("POST", QLatin1String(kCarriedOperations), script);
       },
       carriedFormat("Original carrier upload identity differs"), 2},
      {"an upload answer of another operation type",
       [](RefundCarrierWorld& t) {
         PosDoubleAnswerScript script;
         script.body = QByteArray::fromStdString(Json{
             {"batch_id", 1},
             {"batch_no", "01JB0000000000000000000001"},
             {"items", Json::array({{{"local_operation_id", "R-1"},
                                     {"operation_type", "refund_cash"},
                                     {"already_uploaded", false},
                                     {"validation_status", "pending"},
                                     {"processing_status",
                                      "pending"}}})}}.dump());
         t.service.scriptAnswer("POST", QLatin1String(kCarriedOperations), script);
       },
       carriedFormat("Original carrier upload identity differs"), 2},
      {"the composition turning not current after the batch",
       [](RefundCarrierWorld& t) { t.afterBatch = [&t] { t.w->current = false; }; },
       carriedState("Current original refund carrier pairing or authority changed"), 1},
      {"the binding changed after the batch",
       [](RefundCarrierWorld& t) {
         t.afterBatch = [&t] {
           t.w->f.world().sql(
               QStringLiteral("UPDATE pos_fiscal_scope_bindings SET registration_json = "
                              "json_set(registration_json, '$.status', 'suspended')"));
         };
       },
       carriedState("Original refund carrier installation changed"), 1},
      {"not current from the start", [](RefundCarrierWorld& t) { t.w->current = false; },
       carriedState("Current original refund carrier pairing or authority changed"), 0},
      {"the desktop core",
       [](RefundCarrierWorld& t) {
         t.core = std::make_shared<AndroidFiscalCoreService>(&t.w->messenger);
       },
       carriedState("Current original refund carrier pairing or authority changed"), 0},
      {"the signed-in employee's own refund",
       [](RefundCarrierWorld& t) { t.carrier(QStringLiteral("S001")); },
       carriedState("Another employee original refund is required"), 0},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    RefundCarrierWorld t;
    one.arrange(t);
    auto c = t.coordinator();
    EXPECT_EQ(t.sync(*c), one.outcome);
    EXPECT_EQ(t.carried(), one.carried);
    EXPECT_TRUE(t.sentMatching(kCarriedIngest).isEmpty());
    EXPECT_FALSE(t.w->f.row(t.key).finalReceiptJson.has_value());
    // Refused before the capture: no command frozen either.
    if (one.carried == 0) {
      EXPECT_FALSE(t.w->f.row(t.key).networkRequestJson.has_value());
    }
  }
}

const char kCarrierKillBase[] = "QUORVANE_CARRIER_KILL_BASE";
const char kCarrierKillAuthority[] = "QUORVANE_CARRIER_KILL_AUTHORITY";

// The child: S002 carrying the supervised refund to the parent's double until killed.
// The supervisor's upload through the recovery runtime: refused without a transfer permission
// before anything is sent, then carried as the coordinator carries it, each body checked.
TEST(OriginalCashRefundCarrierCoordinator, TheRecoveryRuntimeUploadsTheSupervisedRefund) {
  RefundCarrierWorld t;
  ArchiveWorld* w = t.w.get();
  std::set<QString> permissions{
      QStringLiteral("order.read"),          QStringLiteral("cashier.shift.read"),
      QStringLiteral("payment.refund"),      QStringLiteral("pos.approval.approve"),
      QStringLiteral("offline_sync.upload"), QStringLiteral("bill.checkout")};
  FiscalCoreDouble& core = *w->f.world().core;
  OriginalCashDeliveryRecoveryParts parts{
      pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority),
      w->pairing,
      w->identity,
      w->f.world().database,
      QStringLiteral("S002"),
      std::shared_ptr<FiscalCoreService>(w->f.world().core),
      std::shared_ptr<FiscalClock>(w->f.world().core, &core.clock()),
      [w] { return w->current; },
      FiscalConsumerImplementation::defaultImplementation(),
      [&permissions](const QString& permission) { return permissions.count(permission) > 0; },
      std::make_shared<LocalBusinessRepository>(w->f.business()),
      nullptr,
      std::shared_ptr<OriginalCashRefundCarrierCoordinator>(t.coordinator()),
      nullptr};
  OriginalCashDeliveryRecoveryRuntime runtime(std::move(parts));
  const OriginalCashDeliveryView view = awaitBounded(runtime.read(t.key));
  for (const char* missing : {"offline_sync.upload", "bill.checkout"}) {
    SCOPED_TRACE(missing);
    permissions.erase(QString::fromLatin1(missing));
    EXPECT_EQ(archiveOutcomeOf([&] { awaitBounded(runtime.syncOriginalRefund(view)); }),
              carriedState("Current supervisor refund transfer permission changed"));
    EXPECT_EQ(t.carried(), 0);
    permissions.insert(QString::fromLatin1(missing));
  }
  std::optional<OriginalCashDeliveryView> synced;
  ASSERT_EQ(
      archiveOutcomeOf([&] { synced.emplace(awaitBounded(runtime.syncOriginalRefund(view))); }),
      QStringLiteral("ok"));
  EXPECT_EQ(synced->action()->historyJson(), view.action()->historyJson());
  t.expectCarried(1, 1, 1);
  const POSBusinessOperation entry = w->f.row(t.key);
  EXPECT_EQ(entry.networkRequestJson, std::optional<QString>(t.command));
  EXPECT_EQ(entry.status, QStringLiteral("ingested"));
  ASSERT_TRUE(entry.finalReceiptJson.has_value());
  EXPECT_EQ(*entry.finalReceiptJson, t.expected(*entry.finalReceiptJson));
}

TEST(OriginalCashRefundCarrierCoordinatorKillChild, DISABLED_CarriesUntilKilled) {
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kCarrierKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  RefundCarrierWorld t(ArchiveEndpoint{qEnvironmentVariable(kCarrierKillBase), authority.front()});
  reportFiscalKillFile(t.w->file());
  auto c = t.coordinator();
  ADD_FAILURE() << "the carrier ended before the kill: " << t.sync(*c).toStdString();
}

// Killed once the service made the batch, or once it booked the ingest and its answer was
// lost: after the restart the same three requests go out under the same keys, the service
// replays its first answers and holds one of each, and the receipt is kept once.
TEST(OriginalCashRefundCarrierCoordinatorKill, AKilledCarrierBooksTheRefundOnce) {
  struct Case {
    const char* name;
    bool ingested;
  };
  const Case cases[] = {{"killed after the batch was created", false},
                        {"killed after the ingest was booked", true}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RefundCarrierWorld terminal;
    PosServiceDouble& service = terminal.service;
    if (one.ingested) {
      service.scriptFaultMatching("POST", QLatin1String(kCarriedIngest),
                                  PosDoubleFault::actThenHold());
    } else {
      service.scriptFault("POST", kCarriedBatches, PosDoubleFault::actThenHold());
    }
    CrashChild child;
    ASSERT_TRUE(startServiceChild(
        child,
        QStringLiteral("OriginalCashRefundCarrierCoordinatorKillChild.DISABLED_CarriesUntilKilled"),
        folder.path(), service, kCarrierKillBase, kCarrierKillAuthority));
    ASSERT_NO_FATAL_FAILURE(killWhileTheServiceHolds(child, service));
    const std::optional<QString> file = child.pointDetail(kFiscalKillPoint);
    ASSERT_TRUE(file.has_value()) << child.diagnostics();

    // What the child kept: the command captured, no receipt.
    terminal.w->adopt(*file);
    terminal.carrier();
    const POSBusinessOperation kept = terminal.w->f.row(terminal.key);
    ASSERT_EQ(kept.networkRequestJson, std::optional<QString>(terminal.command));
    EXPECT_FALSE(kept.finalReceiptJson.has_value());
    if (!one.ingested) terminal.receiptFromRows();

    auto c = terminal.coordinator();
    QString receipt;
    ASSERT_EQ(terminal.sync(*c, &receipt), QStringLiteral("ok"));
    const qsizetype ingests = one.ingested ? 2 : 1;
    const RefundCarrierWorld::Carried sent = terminal.expectCarried(2, ingests, ingests);
    ASSERT_FALSE(sent.operations.isEmpty());
    ASSERT_FALSE(sent.ingests.isEmpty());
    EXPECT_EQ(service.actedCount(kCarriedBatches), 1);
    EXPECT_EQ(service.actedCount(sent.operations.front().path), 1);
    EXPECT_EQ(service.actedCount(sent.ingests.front().path), 1);
    EXPECT_EQ(terminal.w->f.row(terminal.key).finalReceiptJson, std::optional<QString>(receipt));
    EXPECT_EQ(receipt, terminal.expected(receipt));
  }
}

}  // namespace
}  // namespace pos::test
