// The cloud handover against the service double over TLS and a real database file whose business
// journal the journal fixture fills: the protocol chosen once, the frozen prefix proven row by
// row, the closure, then prepare, acknowledge and release each kept before the next request.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/business/application/cloud_handover_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

class OfflineCloudHandover : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<HandoverWorld>(service);
  }

  // A released handover hands back its kept receipt without a request.
  void expectKeptRelease(const OfflineCloudHandoverReceipt& released) {
    const int requests = service.requests().size();
    std::optional<OfflineCloudHandoverReceipt> again;
    ASSERT_EQ(w->handOver(&again), QStringLiteral("ok"));
    EXPECT_EQ(service.requests().size(), requests);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->receiptJson(), released.receiptJson());
  }

  PosServiceDouble service;
  std::unique_ptr<HandoverWorld> w;
};

// A terminal with a service of its own, for one case of a table.
struct FreshHandover {
  explicit FreshHandover(const char* environment = "test", const HandoverJournalShape& shape = {}) {
    EXPECT_NE(service.listenTls(0), 0);
    world.emplace(service, environment, std::nullopt, shape);
  }
  PosServiceDouble service;
  std::optional<HandoverWorld> world;
};

const QStringList kFullRun{QStringLiteral("/seal"), QStringLiteral("/return-inventory"),
                           QStringLiteral("/handover/prepare"), QStringLiteral("/handover/ack"),
                           QStringLiteral("/handover/release")};

TEST_F(OfflineCloudHandover, HandsAnEmptyPrefixOverAndReturnsTheKeptReleaseAfterwards) {
  w->emptyHead();
  std::optional<OfflineCloudHandoverReceipt> released;
  ASSERT_EQ(w->handOver(&released), QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status(), QStringLiteral("released"));
  EXPECT_EQ(released->protocolVersion(), 3);
  EXPECT_EQ(w->stageRequests(), kFullRun);
  EXPECT_EQ(w->storedVersion(), 3);
  // A scope without refunds or corrections never asks for their permissions.
  EXPECT_EQ(w->asked.count(QStringLiteral("payment.refund")), 0u);
  EXPECT_EQ(w->asked.count(QStringLiteral("fiscal.update")), 0u);

  // Each stage body is the one the journal stored before it was sent.
  const Json stored = Json::parse(w->payload().toStdString());
  for (const char* stage : {"prepare", "ack", "release"}) {
    const QString tail = QStringLiteral("/handover/") + QLatin1String(stage);
    bool seen = false;
    for (const PosDoubleRequest& request : service.requests()) {
      if (!request.path.endsWith(stage == std::string("prepare") ? tail : QLatin1String(stage))) {
        continue;
      }
      seen = true;
      EXPECT_EQ(Json::parse(request.body.toStdString()), stored.at(std::string(stage) + "_body"))
          << stage;
      EXPECT_EQ(QString::fromUtf8(request.header("Idempotency-Key")),
                QString::fromStdString(stored.at(std::string(stage) + "_key").get<std::string>()))
          << stage;
    }
    EXPECT_TRUE(seen) << stage;
  }

  // Released: the kept receipt again, no request.
  expectKeptRelease(*released);
}

// Every operation of the prefix is re-proven by its type: the shift opening, the order's source,
// its change, its ready and pick-up events, its cash payment (through the cash source's own
// readers) and the closing, whose own walk proves everything between its opening and itself. The
// whole prefix is then handed over and released; the order the service lists is the one the
// order's source receipt names.
TEST_F(OfflineCloudHandover, HandsEveryAcceptedOperationOverThroughTheClosing) {
  w->acceptedJournal();
  const auto types = w->world().select(QStringLiteral(
      "SELECT operation_type, status FROM pos_business_operations ORDER BY operation_sequence"));
  QStringList journal;
  for (const PosResultRow& row : types) {
    journal << std::get<QString>(row.at(0)) + u' ' + std::get<QString>(row.at(1));
  }
  EXPECT_EQ(journal,
            QStringList({"shift.open shift_imported", "order.create source_accepted",
                         "order.add_items mutation_accepted", "order.ready fulfillment_accepted",
                         "order.complete fulfillment_accepted", "payment.cash ingested",
                         "shift.close shift_imported"}));

  std::optional<OfflineCloudHandoverReceipt> released;
  ASSERT_EQ(w->handOver(&released), QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status(), QStringLiteral("released"));
  EXPECT_EQ(w->stageRequests(), kFullRun);
  const Json stored = Json::parse(w->payload().toStdString());
  EXPECT_EQ(stored.at("prepare_body").at("final_operation_sequence"), 7);
  const Json receipt = Json::parse(released->receiptJson().toStdString());
  EXPECT_EQ(receipt.at("final_operation_sequence"), 7);
  EXPECT_EQ(receipt.at("orders"),
            Json::parse(R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
  EXPECT_EQ(w->asked.count(QStringLiteral("payment.refund")), 0u);

  // Released: the kept receipt again, no request and no walk (a broken row is not read).
  w->world().sql(
      QStringLiteral("UPDATE pos_business_operations SET status = 'pending_final_ingestion' "
                     "WHERE operation_sequence = 3"));
  expectKeptRelease(*released);
}

// The walk finds each row's fiscal record by its key in the scope, not among the scope's records.
TEST_F(OfflineCloudHandover, FindsEachRowsFiscalRecordByItsKeyInTheScope) {
  w->acceptedJournal();
  SqlStatementWatch watch(*w->world().database);
  ASSERT_EQ(w->handOver(), QStringLiteral("ok"));
  EXPECT_TRUE(lookedUpThrough(watch.plansOn("pos_fiscal_records"), "pos_fiscal_records",
                              "idx_pos_fiscal_record_scope_operation"));
}

// A cash refund of the sale, by the refund act, its cash handed over and its decision archived:
// the walk proves its frozen command and receipt, reads its confirmed delivery and holds the
// archive to both; from then on every check asks for "payment.refund".
TEST_F(OfflineCloudHandover, HandsARefundedSaleOverWithItsDeliveryAndArchive) {
  w->permissions.insert(QStringLiteral("payment.refund"));
  w->readers->productCashDeliveries = true;
  w->acceptedJournal(true);
  const auto types =
      w->world().select(QStringLiteral("SELECT operation_type || ' ' || status FROM "
                                       "pos_business_operations WHERE operation_sequence "
                                       "> 5 ORDER BY operation_sequence"));
  QStringList tail;
  for (const PosResultRow& row : types) tail << std::get<QString>(row.at(0));
  EXPECT_EQ(tail, QStringList({"payment.cash ingested", "refund.cash ingested",
                               "shift.close shift_imported"}));

  std::optional<OfflineCloudHandoverReceipt> released;
  ASSERT_EQ(w->handOver(&released), QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(w->stageRequests(), kFullRun);
  EXPECT_EQ(
      Json::parse(w->payload().toStdString()).at("prepare_body").at("final_operation_sequence"), 8);
  const Json receipt = Json::parse(released->receiptJson().toStdString());
  EXPECT_EQ(receipt.at("final_operation_sequence"), 8);
  EXPECT_EQ(receipt.at("orders"),
            Json::parse(R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
  EXPECT_GT(w->asked.count(QStringLiteral("payment.refund")), 0u);
  EXPECT_TRUE(w->readers->cashDeliveryOptions->allowReleasedLegacyHistory);
  expectKeptRelease(*released);
}

// An archive that no longer matches the delivery, or none at all, stops the walk with nothing
// sent; the refund permission withdrawn stops it before.
TEST_F(OfflineCloudHandover, RefusesARefundWhoseDeliveryArchiveDoesNotHold) {
  struct Case {
    const char* name;
    const char* edit;
    bool permitted;
    const char* failure;
  };
  const Case cases[] = {
      {"no archive", "UPDATE pos_cash_delivery_actions SET archive_receipt_json = NULL", true,
       "Original cash delivery archive requires recovery"},
      {"archive bytes changed",
       "UPDATE pos_cash_delivery_actions SET archive_receipt_json = replace(archive_receipt_json, "
       "'{\"archive_no\"', '{ \"archive_no\"')",
       true, "Original archive receipt bytes changed"},
      {"archive of another history",
       "UPDATE pos_cash_delivery_actions SET archive_receipt_json = replace(archive_receipt_json, "
       "json_extract(archive_receipt_json, '$.history_sha256'), printf('%064d', 0))",
       true, "Original cash delivery archive receipt differs"},
      {"refund permission withdrawn", "SELECT 1", false,
       "Current authenticated original handover changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshHandover fresh;
    HandoverWorld& h = *fresh.world;
    h.permissions.insert(QStringLiteral("payment.refund"));
    h.acceptedJournal(true);
    h.world().sql(QString::fromLatin1(c.edit));
    if (!c.permitted) h.permissions.erase(QStringLiteral("payment.refund"));
    EXPECT_EQ(h.handOver(), handoverFailure(c.failure));
    EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
  }
}

// An order settled by its rounding: the walk proves the rounding's receipt through the product's
// own reader, and a record marker naming another receipt than the accepted one stops it before
// anything of the handover is sent; alike when a colleague signed in under a grant of their own
// hands the cashier's rounding over as history.
TEST(OfflineCloudHandoverRounded, HandsARoundedOrderOverOnlyWithItsExactRoundingReceipt) {
  struct Case {
    const char* name;
    const char* marked;  // the receipt the record's marker names; none: the accepted one
    QString outcome;
  };
  const Case cases[] = {
      {"the accepted rounding", nullptr, QStringLiteral("ok")},
      {"a marker of another receipt", "01JAQZ0000000000000000RC08",
       handoverFailure("Original rounding marker differs from exact final receipt")},
  };
  for (const Case& c : cases) {
    for (const bool colleague : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (colleague ? ", handed over by S002" : ", by S001"));
      FreshHandover fresh("test", prepaidHandoverJournal());
      HandoverWorld& h = *fresh.world;
      h.acceptedRoundedJournal();
      if (colleague) h.colleagueSignsIn(QStringLiteral("S002"));
      const auto types = h.world().select(QStringLiteral(
          "SELECT operation_type || ' ' || status FROM pos_business_operations WHERE "
          "operation_sequence > 5 ORDER BY operation_sequence"));
      QStringList tail;
      for (const PosResultRow& row : types) tail << std::get<QString>(row.at(0));
      EXPECT_EQ(tail, QStringList({"prepayment.apply ingested", "shift.close shift_imported"}));
      if (c.marked) {
        const POSFiscalRecord record =
            h.journal
                .rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"),
                                         {kRoundingFiscalKey})
                .front();
        h.world().sql(
            QStringLiteral(
                "UPDATE pos_fiscal_records SET server_receipt_json = ? WHERE operation_key = ?"),
            {roundingMarkerText(record, c.marked), kRoundingFiscalKey});
      }
      std::optional<OfflineCloudHandoverReceipt> released;
      EXPECT_EQ(h.handOver(&released).toStdString(), c.outcome.toStdString());
      if (!released) {
        EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
        continue;
      }
      EXPECT_EQ(h.stageRequests(), kFullRun);
      const Json receipt = Json::parse(released->receiptJson().toStdString());
      EXPECT_EQ(receipt.at("final_operation_sequence"), 7);
      EXPECT_EQ(receipt.at("orders"),
                Json::parse(R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
    }
  }
}

// Several employees on one terminal: a colleague signed in under a grant of their own hands over
// the first cashier's day (an order changed, picked up, paid and refunded, its cash handed back),
// proving each row as history bound to its recorder. A tampered row stops the colleague with the
// text it stops the recorder with.
TEST(OfflineCloudHandoverColleague, HandsOverAColleaguesDayAndRefusesItsTamperedRowsAlike) {
  struct Case {
    const char* name;
    const char* edit;     // SQL run on the file before the hand-over; none: the journal as written
    const char* failure;  // none: released
  };
  const Case cases[] = {
      {"a refunded sale", nullptr, nullptr},
      {"an order's captured command changed",
       "UPDATE pos_business_operations SET network_request_json = json_set(network_request_json, "
       "'$.batch_key', 'order-source-v1:x') WHERE operation_type = 'order.create'",
       "Original order network request was changed"},
      {"a mutation's captured command changed",
       "UPDATE pos_business_operations SET network_request_json = json_set(network_request_json, "
       "'$.batch_key', 'x') WHERE operation_type = 'order.add_items'",
       "Original mutation transport was changed"},
      {"a cash command changed",
       "UPDATE pos_business_operations SET network_request_json = json_set(network_request_json, "
       "'$.batch_key', 'x') WHERE operation_type = 'payment.cash'",
       "Original cash network command cannot be rebound"},
      {"a refund command changed",
       "UPDATE pos_business_operations SET network_request_json = json_set(network_request_json, "
       "'$.batch_key', 'x') WHERE operation_type = 'refund.cash'",
       "Original refund captured bytes changed"},
  };
  for (const Case& c : cases) {
    for (const bool colleague : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (colleague ? ", handed over by S002" : ", by S001"));
      FreshHandover fresh;
      HandoverWorld& h = *fresh.world;
      h.permissions.insert(QStringLiteral("payment.refund"));
      h.readers->productCashDeliveries = true;
      h.acceptedJournal(true);
      const qint64 rows = h.world().installationRow().lastBusinessOperationSequence;
      h.serviceClockAfterJournal();
      if (colleague) h.colleagueSignsIn(QStringLiteral("S002"));
      if (c.edit) h.world().sql(QString::fromLatin1(c.edit));
      std::optional<OfflineCloudHandoverReceipt> released;
      const QString outcome = h.handOver(&released);
      if (c.failure) {
        EXPECT_EQ(outcome.toStdString(), handoverFailure(c.failure).toStdString());
        EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
        continue;
      }
      ASSERT_EQ(outcome.toStdString(), "ok");
      ASSERT_TRUE(released);
      EXPECT_EQ(released->status(), QStringLiteral("released"));
      EXPECT_EQ(h.stageRequests(), kFullRun);
      EXPECT_EQ(Json::parse(released->receiptJson().toStdString()).at("final_operation_sequence"),
                rows);
      // Every row of the prefix is the first cashier's.
      EXPECT_EQ(h.world().text(QStringLiteral(
                    "SELECT group_concat(DISTINCT staff_no) FROM pos_business_operations")),
                QStringLiteral("S001"));
    }
  }
}

// A refund's proof rests on the current authority and on its archive, which the journal does not
// hold: a run resumed after a walk was kept proves the refund again, so an archive changed since
// by the walking connection itself is found as a whole walk finds it.
TEST(OfflineCloudHandoverKept, ProvesAKeptRefundAgainWithItsArchive) {
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE pos_cash_delivery_actions SET archive_receipt_json = NULL",
       "Original cash delivery archive requires recovery"},
      {"UPDATE pos_cash_delivery_actions SET archive_receipt_json = replace(archive_receipt_json, "
       "'{\"archive_no\"', '{ \"archive_no\"')",
       "Original archive receipt bytes changed"},
  };
  for (const auto& [edit, failure] : cases) {
    SCOPED_TRACE(failure);
    FreshHandover fresh;
    HandoverWorld& h = *fresh.world;
    h.permissions.insert(QStringLiteral("payment.refund"));
    h.acceptedJournal(true);
    fresh.service.scriptFault(
        "POST",
        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + h.authorizationNo() +
            QStringLiteral("/handover/prepare"),
        PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
    ASSERT_EQ(h.handOver(), QStringLiteral("api DEPENDENCY_UNAVAILABLE 503"));
    h.world().sql(QString::fromLatin1(edit));
    EXPECT_EQ(h.handOver(), handoverFailure(failure));
    EXPECT_EQ(h.requestsEndingIn("/handover/prepare").size(), 1);
  }
}

// The tail above the released parent (none here) is bounded before the walk: 4,097 rows are
// refused before any is read, 4,096 are walked, which stops at the first order whose source the
// service has not answered.
TEST_F(OfflineCloudHandover, BoundsTheTailBeforeTheWalk) {
  const std::pair<qint64, const char*> cases[] = {
      {4097, "Current handover tail needs bounded recovery"},
      {4096, "Original handover is waiting for final business receipts"}};
  for (const auto& [rows, failure] : cases) {
    SCOPED_TRACE(rows);
    FreshHandover fresh;
    HandoverWorld& h = *fresh.world;
    h.journal.confirmedShift();
    h.pendingWaters(2, rows - 2);
    h.journal.importShift(h.journal.closeShiftOperation(kJournalShift, 5000, 5000));
    EXPECT_EQ(h.handOver(), handoverFailure(failure));
    EXPECT_EQ(
        Json::parse(h.payload().toStdString()).at("prepare_body").at("final_operation_sequence"),
        rows);
    EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
  }
}

// The session is checked again after each page of 256 rows: permissions withdrawn while the
// prefix is read again stop the walk at the end of its first page.
TEST_F(OfflineCloudHandover, PermissionsWithdrawnDuringTheWalkStopItAfterAPage) {
  const Json shift = w->journal.confirmedShift();
  w->acceptedWaters(shift, 2, 255);
  w->journal.importShift(w->journal.closeShiftOperation(kJournalShift, 5000, 5000));
  // The seal of the 257 rows is folded a page of 256 at a time, twice, when it is made; its reads
  // after that compare with the prefix the prepare walked and fold nothing. The first grant proof
  // after the seal is that of the walk's read of it right before its first page: permissions are
  // withdrawn from there.
  w->withdrawn = [this] {
    int folds = 0;
    int proofs = 0;
    for (const auto& call : w->world().core->calls()) {
      if (call.op == FiscalCoreOp::advanceOfflineBusinessSeal) {
        ++folds;
      } else if (folds >= 2 && call.op == FiscalCoreOp::verifyOfflineGrant) {
        ++proofs;
      }
    }
    return proofs >= 1;
  };
  EXPECT_EQ(w->handOver(),
            handoverFailure("Handover authority changed during historical verification"));
  EXPECT_EQ(
      Json::parse(w->payload().toStdString()).at("prepare_body").at("final_operation_sequence"),
      257);
  EXPECT_TRUE(w->stageRequests().isEmpty());
}

// Without the third protocol a test terminal begins version 2; the version is never chosen again.
TEST_F(OfflineCloudHandover, ChoosesTheSecondVersionWithoutTheThirdAndKeepsIt) {
  w->emptyHead();
  service.scriptFault("GET",
                      QStringLiteral("/v2/pos/android-fiscal-installations/") +
                          w->scope().installationGeneration() + QStringLiteral("/issuance-status"),
                      PosDoubleFault::answer(200, "application/json", "{}"));
  service.scriptFault("POST",
                      QStringLiteral("/v2/pos/offline-fiscal-authorizations/") +
                          w->authorizationNo() + QStringLiteral("/handover/prepare"),
                      PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
  EXPECT_EQ(w->handOver(), QStringLiteral("api DEPENDENCY_UNAVAILABLE 503"));
  EXPECT_EQ(w->storedVersion(), 2);
  const Json first = Json::parse(w->payload().toStdString());

  // The double offers the third now; the resumed handover stays at 2 with the same request.
  std::optional<OfflineCloudHandoverReceipt> released;
  ASSERT_EQ(w->handOver(&released), QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->protocolVersion(), 2);
  QList<PosDoubleRequest> prepares;
  for (const PosDoubleRequest& request : service.requests()) {
    if (request.path.endsWith(QStringLiteral("/handover/prepare"))) prepares << request;
  }
  ASSERT_EQ(prepares.size(), 2);
  EXPECT_EQ(prepares.at(0).body, prepares.at(1).body);
  EXPECT_EQ(QString::fromUtf8(prepares.at(1).header("Idempotency-Key")),
            QString::fromStdString(first.at("prepare_key").get<std::string>()));
}

// A production terminal hands over under the third protocol only: a service that does not
// announce it is refused right after the probe, before the control row is begun.
TEST(OfflineCloudHandoverProduction, HandsOverUnderTheThirdProtocolOnly) {
  struct Case {
    bool announced;
    QString outcome;
    qint64 version;  // of the stored control row; 0: none
    QStringList stages;
  };
  const Case cases[] = {
      {true, QStringLiteral("ok"), 3, kFullRun},
      {false, handoverFailure("Production original handover protocol unavailable"), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    FreshHandover fresh("production");
    HandoverWorld& h = *fresh.world;
    h.emptyHead();
    fresh.service.setOfflineHandoverV3(c.announced);
    const QString before = h.world().rows();
    std::optional<OfflineCloudHandoverReceipt> released;
    EXPECT_EQ(h.handOver(&released).toStdString(), c.outcome.toStdString());
    EXPECT_EQ(h.storedVersion(), c.version);
    EXPECT_EQ(h.stageRequests(), c.stages);
    // The probe asks the installation resource, the recovery path of production.
    const QList<PosDoubleRequest> requests = fresh.service.requests();
    ASSERT_FALSE(requests.isEmpty());
    const QString installation = QStringLiteral("/v2/pos/android-fiscal-installations/") +
                                 h.scope().installationGeneration();
    EXPECT_EQ(requests.front().path, installation);
    if (c.announced) {
      ASSERT_TRUE(released);
      EXPECT_EQ(released->protocolVersion(), 3);
    } else {
      EXPECT_EQ(requests.size(), 1);
      EXPECT_EQ(h.world().rows(), before);
    }
  }
}

// A refused walk keeps the journal where it was and sends no stage.
TEST_F(OfflineCloudHandover, RefusesAPrefixThatIsNotCompletelyAccepted) {
  struct Case {
    const char* name;
    TestFunction<void(HandoverWorld&)> journal;
    const char* failure;
  };
  const Case cases[] = {
      {"a closing without its receipt",
       [](HandoverWorld& h) {
         h.journal.confirmedShift();
         h.journal.closeShiftOperation();
       },
       "Original handover is waiting for final business receipts"},
      {"an order change whose acceptance was not kept",
       [](HandoverWorld& h) {
         h.acceptedJournal();
         h.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET status = "
                            "'pending_final_ingestion' WHERE operation_sequence = 3"));
       },
       "Original content mutation receipt requires recovery"},
      // The journal head's own proof refuses a hole before the seal is made; the walk's check
      // behind it stays for a prefix read under another seal.
      {"sequences with a hole before the closing",
       [](HandoverWorld& h) {
         h.acceptedJournal();
         h.journal.rewritePayload(QStringLiteral("op-close-S-1"),
                                  QStringLiteral("\"operation_sequence\":7"),
                                  QStringLiteral("\"operation_sequence\":8"));
         h.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET operation_sequence = 8 "
                            "WHERE operation_key = 'op-close-S-1'"));
         h.world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence "
                            "= 8"));
       },
       "Original business journal head requires recovery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshHandover fresh;
    HandoverWorld& h = *fresh.world;
    c.journal(h);
    EXPECT_EQ(h.handOver(), handoverFailure(c.failure));
    EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
  }
}

// The service lists an order the local prefix does not hold: the answer is refused, nothing is
// kept, and the next run asks again under the same key and body (the service's replay is
// refused again).
TEST_F(OfflineCloudHandover, RefusesAPreparedReceiptWhoseOrdersDifferAndKeepsNothing) {
  w->emptyHead();
  ASSERT_TRUE(service.setFiscalHandoverOrders(
      R"([{"order_id":801,"order_no":"O012345678","expected_epoch":1}])"));
  EXPECT_EQ(w->handOver(),
            handoverFailure("Handover prepared order scope differs from complete local originals"));
  EXPECT_TRUE(Json::parse(w->payload().toStdString()).at("prepare_receipt").is_null());
  EXPECT_TRUE(w->requestsEndingIn("/ack").isEmpty());

  EXPECT_EQ(w->handOver(),
            handoverFailure("Handover prepared order scope differs from complete local originals"));
  EXPECT_TRUE(Json::parse(w->payload().toStdString()).at("prepare_receipt").is_null());
  const QList<PosDoubleRequest> prepares = w->requestsEndingIn("/handover/prepare");
  ASSERT_EQ(prepares.size(), 2);
  EXPECT_EQ(prepares.at(0).header("Idempotency-Key"), prepares.at(1).header("Idempotency-Key"));
  EXPECT_EQ(prepares.at(0).body, prepares.at(1).body);
}

// A write on the connection while the prepared receipt's sources are read again keeps nothing.
TEST_F(OfflineCloudHandover, KeepsNoStageReceiptWhenTheSourcesChangeDuringItsRead) {
  w->emptyHead();
  w->readers->cashDeliveriesWrite = [this](PosSqlConnection& c) {
    if (!w->requestsEndingIn("/handover/prepare").isEmpty()) {
      c.execute(
          QStringLiteral("UPDATE pos_local_queue_items SET attempts = attempts + 1 WHERE "
                         "queue_type = 'original_cloud_handover_control_v1'"));
    }
  };
  EXPECT_EQ(w->handOver(),
            handoverFailure("Original handover sources changed during receipt read"));
  EXPECT_TRUE(Json::parse(w->payload().toStdString()).at("prepare_receipt").is_null());
  EXPECT_TRUE(w->requestsEndingIn("/ack").isEmpty());

  w->readers->cashDeliveriesWrite = nullptr;
  EXPECT_EQ(w->handOver(), QStringLiteral("ok"));
}

// A refund in the journal makes "payment.refund" required from the next check on.
TEST_F(OfflineCloudHandover, ARefundInTheJournalRequiresTheRefundPermission) {
  w->journal.append(JournalAppend("refund.cash", "op-refund-1", Json{{"payment_no", "P-1"}}));
  EXPECT_EQ(w->handOver(), handoverFailure("Current authenticated original handover changed"));
  EXPECT_EQ(w->asked.count(QStringLiteral("payment.refund")), 1u);
  EXPECT_EQ(w->payload(), QStringLiteral("no row"));
}

// Callers while a run is in flight share it; a failed run is forgotten.
TEST_F(OfflineCloudHandover, SharesTheRunInFlightAndStartsAgainAfterAFailure) {
  w->emptyHead();
  service.scriptFault("POST",
                      QStringLiteral("/v2/pos/offline-fiscal-authorizations/") +
                          w->authorizationNo() + QStringLiteral("/handover/prepare"),
                      PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
  const auto coordinator = w->coordinator();
  const auto outcome = [](QCoro::Task<OfflineCloudHandoverReceipt>& task) {
    QString text = QStringLiteral("ok");
    try {
      awaitTask(std::move(task));
    } catch (const PosApiException& error) {
      text = error.code();
    }
    return text;
  };
  auto first = coordinator->handOver();
  auto second = coordinator->handOver();
  EXPECT_EQ(outcome(first), QStringLiteral("DEPENDENCY_UNAVAILABLE"));
  EXPECT_EQ(outcome(second), QStringLiteral("DEPENDENCY_UNAVAILABLE"));
  EXPECT_EQ(w->requestsEndingIn("/handover/prepare").size(), 1);

  auto third = coordinator->handOver();
  auto fourth = coordinator->handOver();
  const OfflineCloudHandoverReceipt one = awaitTask(std::move(third));
  const OfflineCloudHandoverReceipt other = awaitTask(std::move(fourth));
  EXPECT_EQ(one.receiptJson(), other.receiptJson());
  EXPECT_EQ(w->requestsEndingIn("/release").size(), 1);
  EXPECT_EQ(w->requestsEndingIn("/handover/prepare").size(), 2);
}

// The order numbers are compared as the service wrote them, every character kept: a leading
// U+FEFF on either side is another number, and the prepared receipt is refused and not kept.
TEST(OfflineCloudHandoverTexts, RefusesOrderNumbersThatDifferByALeadingByteOrderMark) {
  const std::string mark = "\xEF\xBB\xBF";
  const QString listedMarked = QStringLiteral("PosFormatError: Invalid handover order generation");
  struct Case {
    const char* name;
    std::string sourceOrderNo;  // the order source answer's
    std::string listedOrderNo;  // the prepared receipt's
    QString outcome;
  };
  const Case cases[] = {
      {"the source's number marked", mark + "O000000801", "O000000801",
       handoverFailure("Handover prepared order scope differs from complete local originals")},
      {"the listed number marked", "O000000801", mark + "O000000801", listedMarked},
      {"both marked", mark + "O000000801", mark + "O000000801", listedMarked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshHandover fresh;
    HandoverWorld& h = *fresh.world;
    const Json shift = h.journal.confirmedShift();
    h.acceptOrderAs(h.pendingWaters(1, 1).front(), shift, 801, c.sourceOrderNo);
    h.journal.importShift(h.journal.closeShiftOperation(kJournalShift, 5000, 5000));
    ASSERT_TRUE(
        fresh.service.setFiscalHandoverOrders(QByteArray::fromStdString(posCompactJson(Json::array(
            {{{"order_id", 801}, {"order_no", c.listedOrderNo}, {"expected_epoch", 1}}})))));
    EXPECT_EQ(h.handOver(), c.outcome);
    EXPECT_TRUE(Json::parse(h.payload().toStdString()).at("prepare_receipt").is_null());
    EXPECT_EQ(h.requestsEndingIn("/handover/prepare").size(), 1);
    EXPECT_TRUE(h.requestsEndingIn("/ack").isEmpty());
  }
}

// ---- The second handover of the installation ----

// After the first handover was released and a later authority granted, the next one names the
// released parent, walks the whole journal again and hands over only the orders above the
// parent's prefix.
TEST_F(OfflineCloudHandover, HandsTheSecondHandoverOverAboveItsReleasedParent) {
  const std::optional<OfflineCloudHandoverReceipt> parent = w->releasedParent();
  ASSERT_TRUE(parent);
  w->acceptedSecondPrefix();
  std::optional<OfflineCloudHandoverReceipt> released;
  ASSERT_EQ(w->handOver(&released), QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(w->stageRequests(), kFullRun);
  const Json receipt = Json::parse(released->receiptJson().toStdString());
  EXPECT_EQ(receipt.at("final_operation_sequence"), 10);
  EXPECT_EQ(receipt.at("orders"),
            Json::parse(R"([{"order_id":802,"order_no":"O000000802","expected_epoch":1}])"));
  EXPECT_EQ(receipt.at("previous_checkpoint"),
            Json({{"handover_no", fiscalUtf8(parent->handoverNo())},
                  {"release_receipt_sha256", fiscalUtf8(parent->receiptSha256())}}));
}

// A terminal whose first handover (a shift and one order) is released and whose second
// authority is granted, with a service of its own, for one case of a table.
struct SecondHandover : FreshHandover {
  SecondHandover() : parentAuthorization(world->authorizationNo()) {
    EXPECT_TRUE(world->releasedParent(false));
    parentFinal = world->journal.orders.sequence();
  }
  // The second handover's first run, stopped by the service at its prepare after the seal is
  // attached and the authority closed.
  void stoppedAtPrepare() {
    HandoverWorld& h = *world;
    service.scriptFault("POST",
                        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") +
                            h.authorizationNo() + QStringLiteral("/handover/prepare"),
                        PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"));
    EXPECT_EQ(h.handOver(), QStringLiteral("api DEPENDENCY_UNAVAILABLE 503"));
  }
  // A row the writer wrote at `sequence` without moving the journal head.
  void strayRow(const char* type, qint64 sequence) {
    BusinessJournalFixture& j = world->journal;
    Json body = j.nextBody(
        JournalAppend(type, std::string("op-stray-") + std::to_string(sequence), Json::object()));
    body["operation_sequence"] = sequence;
    j.orders.store(body);
  }
  QString parentAuthorization;
  qint64 parentFinal = 0;
};

// The orders the service lists are those above the released parent's prefix only; the parent's
// own order listed again is another scope, and nothing is kept.
TEST(OfflineCloudHandoverSecond, ListsOnlyTheOrdersAboveTheReleasedParent) {
  struct Case {
    const char* name;
    const char* listed;
    QString outcome;
  };
  const Case cases[] = {
      {"the tail's order", R"([{"order_id":802,"order_no":"O000000802","expected_epoch":1}])",
       QStringLiteral("ok")},
      {"the parent's order too",
       R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1},)"
       R"({"order_id":802,"order_no":"O000000802","expected_epoch":1}])",
       handoverFailure("Handover prepared order scope differs from complete local originals")},
      {"none", "[]",
       handoverFailure("Handover prepared order scope differs from complete local originals")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondHandover second;
    HandoverWorld& h = *second.world;
    h.acceptedSecondPrefix();
    ASSERT_TRUE(second.service.setFiscalHandoverOrders(c.listed));
    EXPECT_EQ(h.handOver(), c.outcome);
    EXPECT_EQ(Json::parse(h.payload().toStdString()).at("prepare_receipt").is_null(),
              c.outcome != QLatin1String("ok"));
  }
}

// At most 4,096 rows above the released parent: the tail is counted from the parent's final
// sequence, so 4,096 rows above it are walked (to the first order the service has not answered)
// and one more is refused before the walk.
TEST(OfflineCloudHandoverSecond, CountsTheTailFromTheReleasedParent) {
  const std::pair<qint64, const char*> cases[] = {
      {4096, "Original handover is waiting for final business receipts"},
      {4097, "Current handover tail needs bounded recovery"}};
  for (const auto& [tail, failure] : cases) {
    SCOPED_TRACE(tail);
    SecondHandover second;
    HandoverWorld& h = *second.world;
    h.journal.importShift(h.journal.openShiftOperation(HandoverWorld::kSecondShift), 11, 22, 502);
    std::vector<JournalOrderShape> shapes;
    for (qint64 id = 2; id < tail; ++id) {
      shapes.push_back(h.waterShape(id));
      shapes.back().shiftNo = HandoverWorld::kSecondShift;
    }
    h.journal.createOrders(shapes);
    h.journal.importShift(h.journal.closeShiftOperation(HandoverWorld::kSecondShift, 5000, 5000),
                          11, 22, 502);
    ASSERT_EQ(h.journal.orders.sequence(), second.parentFinal + tail);
    EXPECT_EQ(h.handOver(), handoverFailure(failure));
    EXPECT_TRUE(h.stageRequests().filter(QStringLiteral("/handover/")).isEmpty());
  }
}

// A row written after the seal was attached, by a writer that did not ask whether it may, stops
// the resumed handover before anything more is sent: one that moved the journal head is a new
// suffix; one that did not, leaving a gap after the seal's last row, fails the journal head's own
// proof, which reads the seal again before the walk. A parent whose stored seal is gone cannot be
// proven.
TEST(OfflineCloudHandoverSecond, RefusesWhatWasWrittenAfterTheSeal) {
  struct Case {
    const char* name;
    TestFunction<void(SecondHandover&, qint64 final)> write;
    const char* failure;
  };
  const Case cases[] = {
      {"a row that moved the head",
       [](SecondHandover& s, qint64) {
         s.world->journal.append(JournalAppend(
             "shift.open", "op-open-S-3",
             Json{{"shift_no", "S-3"}, {"currency", "EUR"}, {"opening_float_minor", 0}}));
       },
       "Handover installation has a new original suffix"},
      {"a row two after the seal, the head unmoved",
       [](SecondHandover& s, qint64 final) { s.strayRow("shift.open", final + 2); },
       "Original business journal head requires recovery"},
      {"the parent's stored seal gone",
       [](SecondHandover& s, qint64) {
         s.world->world().sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET business_seal_json = "
                            "NULL WHERE authorization_no = ?"),
             {s.parentAuthorization});
       },
       "Original business seal is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondHandover second;
    HandoverWorld& h = *second.world;
    h.acceptedSecondPrefix();
    second.stoppedAtPrepare();
    const qint64 final =
        Json::parse(h.payload().toStdString()).at("prepare_body").at("final_operation_sequence");
    c.write(second, final);
    const QString before = h.payload();
    EXPECT_EQ(h.handOver(), handoverFailure(c.failure));
    EXPECT_EQ(h.payload(), before);
    EXPECT_EQ(h.requestsEndingIn("/handover/prepare").size(), 1);
  }
}

// The whole journal is proven again, the parent's prefix too: a row of the parent's prefix no
// longer accepted, or a row of a type nothing can prove, stops the handover before the prepare
// is sent.
TEST(OfflineCloudHandoverSecond, RefusesARowItCannotProveOnEitherSideOfTheParent) {
  struct Case {
    const char* name;
    TestFunction<void(HandoverWorld&)> write;
    const char* failure;
  };
  const Case cases[] = {
      {"the parent's order no longer accepted",
       [](HandoverWorld& h) {
         h.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET status = "
                            "'pending_final_ingestion' WHERE operation_key = 'op-create-O-1'"));
       },
       "Original order acceptance requires recovery"},
      // The seal's own reconciliation of the journal refuses a type it does not know, before
      // the walk meets it.
      {"a row of an unknown type in the tail",
       [](HandoverWorld& h) {
         h.journal.append(JournalAppend("inventory.count", "op-count-1", Json::object()));
       },
       "Original business source reconciliation requires an upgraded client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondHandover second;
    HandoverWorld& h = *second.world;
    h.acceptedSecondPrefix();
    c.write(h);
    EXPECT_EQ(h.handOver(), handoverFailure(c.failure));
    EXPECT_TRUE(h.requestsEndingIn("/handover/prepare").isEmpty());
  }
}

// The parent's walk is kept with the connection: the next handover walks only the rows above the
// parent unless the journal may have changed beneath it. A row of either side no longer accepted
// is found with the text a whole walk gives, whether the walking connection changed it (that row
// is proven again, an order's walked whole) or another one did (everything is walked again).
TEST(OfflineCloudHandoverSecond, AKeptWalkFindsEachChangeAsAWholeWalkDoes) {
  struct Case {
    const char* name;
    const char* change;
    QString outcome;
  };
  const Case cases[] = {
      {"nothing",
       "UPDATE pos_business_operations SET status = status WHERE operation_key = 'op-open-S-1'",
       QStringLiteral("ok")},
      {"the parent's shift opening",
       "UPDATE pos_business_operations SET status = 'pending' WHERE operation_key = "
       "'op-open-S-1'",
       handoverFailure("Original shift receipt requires recovery")},
      {"the parent's order",
       "UPDATE pos_business_operations SET status = 'pending_final_ingestion' WHERE "
       "operation_key = 'op-create-O-1'",
       handoverFailure("Original order acceptance requires recovery")},
      {"the tail's order",
       "UPDATE pos_business_operations SET status = 'pending_final_ingestion' WHERE "
       "operation_key = 'op-create-O-2'",
       handoverFailure("Original order acceptance requires recovery")},
  };
  for (const Case& c : cases) {
    for (const bool elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (elsewhere ? ", another connection" : ", its own"));
      SecondHandover second;
      HandoverWorld& h = *second.world;
      h.acceptedSecondPrefix();
      if (elsewhere) {
        h.world().sqlElsewhere(QString::fromLatin1(c.change));
      } else {
        h.world().sql(QString::fromLatin1(c.change));
      }
      EXPECT_EQ(h.handOver(), c.outcome);
    }
  }
}

// Each stage's receipt is kept only while nothing else writes on the connection: a write while
// the prepared receipt's sources are read again, or a second row changed with the receipt's own
// commit, keeps nothing; the next run sends the same request again and is released.
TEST(OfflineCloudHandoverSecond, KeepsAStageReceiptOnlyWithItsOwnOneWrite) {
  struct Case {
    const char* name;
    const char* stage;  // whose receipt is not kept
    TestFunction<void(HandoverWorld&)> disturb;
    TestFunction<void(HandoverWorld&)> calm;
    const char* failure;
  };
  const Case cases[] = {
      {"a write during the prepared receipt's read", "prepare",
       [](HandoverWorld& h) {
         h.readers->cashDeliveriesWrite = [&h](PosSqlConnection& c) {
           if (h.requestsEndingIn("/handover/prepare").isEmpty()) return;
           c.execute(
               QStringLiteral("UPDATE pos_local_queue_items SET attempts = attempts + 1 "
                              "WHERE queue_type = 'original_cloud_handover_control_v1'"));
         };
       },
       [](HandoverWorld& h) { h.readers->cashDeliveriesWrite = nullptr; },
       "Original handover sources changed during receipt read"},
      {"a second row changed with the acknowledgement", "ack",
       [](HandoverWorld& h) {
         h.world().sql(QStringLiteral(
             "CREATE TRIGGER second_row AFTER UPDATE OF payload_json ON pos_local_queue_items "
             "WHEN json_extract(NEW.payload_json, '$.ack_receipt') IS NOT NULL BEGIN "
             "UPDATE pos_local_queue_items SET attempts = attempts + 1 WHERE queue_type = "
             "'original_cloud_handover_control_v1' AND dedupe_key <> NEW.dedupe_key; END"));
       },
       [](HandoverWorld& h) { h.world().sql(QStringLiteral("DROP TRIGGER second_row")); },
       "Original handover receipt commit changed its sources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondHandover second;
    HandoverWorld& h = *second.world;
    h.acceptedSecondPrefix();
    c.disturb(h);
    EXPECT_EQ(h.handOver(), handoverFailure(c.failure));
    const Json kept = Json::parse(h.payload().toStdString());
    EXPECT_TRUE(kept.at(std::string(c.stage) + "_receipt").is_null());
    c.calm(h);
    std::optional<OfflineCloudHandoverReceipt> released;
    ASSERT_EQ(h.handOver(&released), QStringLiteral("ok"));
    // The stage was sent twice under one key and body; the service replayed its answer.
    const QList<PosDoubleRequest> sent =
        h.requestsEndingIn(std::string(c.stage) == "prepare" ? "/handover/prepare" : "/ack");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0).header("Idempotency-Key"), sent.at(1).header("Idempotency-Key"));
    EXPECT_EQ(sent.at(0).body, sent.at(1).body);
  }
}

}  // namespace
}  // namespace pos::test
