// The cloud handover against the service double over TLS and a real database file whose business
// journal the journal fixture fills: the protocol chosen once, the frozen prefix proven row by
// row, the closure, then prepare, acknowledge and release each kept before the next request.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <chrono>
#include <functional>
#include <set>

#include "apps/pos/shared/business/application/offline_cloud_handover_coordinator.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"

namespace pos::test {
namespace {

LocalFiscalScope handoverScope(const QString& origin, const char* environment = "test") {
  Json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  scope["environment"] = environment;
  // A registered scope names its business by ULIDs.
  scope["merchant_no"] = "01JAQZ0000000000000000MER1";
  scope["restaurant_no"] = "01JAQZ0000000000000000RST1";
  scope["terminal_no"] = "01JAQZ0000000000000000TRM1";
  return LocalFiscalScope::fromJson(scope);
}

QString handoverFailure(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(text);
}

// A terminal ready to hand over: its journal, the identity bound to the pairing, the runtime's
// answers, and the service double that sealed nothing yet.
class HandoverWorld {
 public:
  explicit HandoverWorld(PosServiceDouble& service, const char* environment = "test")
      : service(service),
        journal({}, handoverScope(service.baseUrl(), environment)),
        pairing(service.baseUrl(), 11, PosServiceDouble::kTerminalId) {
    readers->cashDeliveriesResolved = [] {};
    SqlLocalFiscalRepositoryOptions options;
    options.core = world().core;
    options.clock = std::shared_ptr<FiscalClock>(world().core, &world().core->clock());
    options.handover = world().handover;
    options.businessSources = sources;
    repository = world().make(options);

    const QString generation = scope().installationGeneration();
    native.installation.emplace(generation.toStdString(), "confirmed");
    world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    const Json document{
        {"scope", scope().toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
    world().sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
                {pairing.key(), scope().scopeKey(), QString::fromStdString(document.dump())});
    identity = std::make_shared<LocalFiscalIdentityRepository>(world().database, &messenger);
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(scope().toJson()))));
    EXPECT_TRUE(service.setFiscalClosureAuthority(
        authorizationNo(), scope().installationNo(),
        QByteArray::fromStdString(posCompactJson(Json::array(
            {{{"allocation_no", kStockA}, {"granted_quantity", 5}, {"consumed_quantity", 0}}})))));
  }

  FiscalRepositoryWorld& world() { return journal.world(); }
  const LocalFiscalScope& scope() { return journal.scope(); }
  QString authorizationNo() {
    return QString::fromStdString(world().facts.authorization.authorizationNo);
  }

  PosApiClient client() {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(30000);
    options.receiveTimeout = std::chrono::milliseconds(30000);
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), std::move(options));
  }

  std::unique_ptr<OfflineCloudHandoverCoordinator> coordinator() {
    OfflineCloudHandoverRuntime runtime;
    runtime.isCurrent = [this] { return current; };
    runtime.hasPermission = [this](const QString& permission) {
      asked.insert(permission);
      return permissions.count(permission) > 0 && !(withdrawn && withdrawn());
    };
    runtime.onlineBarrier = [this]() -> QCoro::Task<void> {
      ++barriers;
      co_return;
    };
    return std::make_unique<OfflineCloudHandoverCoordinator>(
        client(), identity, pairing, scope(), QStringLiteral("S001"), repository, runtime, readers);
  }

  // "ok" or "<type>: <message>"; the receipt when it succeeded.
  QString handOver(std::optional<OfflineCloudHandoverReceipt>* receipt = nullptr) {
    auto c = coordinator();
    QString outcome = QStringLiteral("ok");
    const QString failure = repositoryOutcome([&] {
      try {
        OfflineCloudHandoverReceipt released = awaitTask(c->handOver());
        if (receipt) *receipt = std::move(released);
      } catch (const PosApiException& error) {
        outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
      } catch (const POSOriginalDependencyPending& pending) {
        outcome = QStringLiteral("pending: ") + QString::fromUtf8(pending.what());
      }
    });
    return failure == QLatin1String("ok") ? outcome : failure;
  }

  // The stored control row's payload, or "none".
  QString payload() {
    return world().text(
        QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE dedupe_key = ?"),
        {LocalCloudHandoverJournal::dedupeKey(scope(), authorizationNo())});
  }
  qint64 storedVersion() {
    const QString text = payload();
    if (text == QLatin1String("no row")) return 0;
    return Json::parse(text.toStdString()).at("version").get<qint64>();
  }
  // Every request to the handover and closure resources, by their tails.
  QStringList stageRequests() {
    QStringList tails;
    const QString prefix =
        QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + authorizationNo();
    for (const PosDoubleRequest& request : service.requests()) {
      if (!request.path.startsWith(prefix)) continue;
      QString tail = request.path.mid(prefix.size());
      const int number = tail.indexOf(QStringLiteral("/handover/"));
      if (number >= 0 && !tail.endsWith(QStringLiteral("/prepare"))) {
        tail = QStringLiteral("/handover/") + tail.mid(tail.lastIndexOf(u'/') + 1);
      }
      tails << tail;
    }
    return tails;
  }

  // The business head proven for an empty journal.
  void emptyHead() {
    world().sql(
        QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 0, "
                       "last_business_operation_key = NULL, business_head_verified = 1"));
  }

  // The allocation the service granted, `consumed` of it used by the orders.
  void grantedStock(qint64 consumed) {
    EXPECT_TRUE(service.setFiscalClosureAuthority(
        authorizationNo(), scope().installationNo(),
        QByteArray::fromStdString(
            posCompactJson(Json::array({{{"allocation_no", kStockA},
                                         {"granted_quantity", 5},
                                         {"consumed_quantity", consumed}}})))));
  }

  // An order as the creation writer keeps it, its rule reference among the facts.
  JournalOrderShape orderShape(const std::string& orderNo) {
    JournalOrderShape shape = JournalOrderShape::numbered(orderNo);
    shape.facts = [this](Json& facts) {
      facts["rule_snapshot_reference"] =
          "catalog-v1:" + fiscalUtf8(fiscalSha256Hex(journal.orders.catalogue));
    };
    return shape;
  }
  // An unpaid order of one water, its source accepted as order `orderId` of the service.
  void acceptedWater(const Json& shift, qint64 orderId) {
    JournalOrderShape shape = orderShape("O-" + std::to_string(orderId));
    shape.priced = false;
    shape.items = Json::array({ordersLine("L1", 4, 1)});
    const MutationOrder order = journal.createOrder(shape);
    const OriginalOrderSyncCommand command = journal.captureOrder(order, shift);
    journal.storeOrderAnswer(order, command,
                             BusinessJournalFixture::orderSourceAnswerFor(
                                 command, order.createFacts, [orderId](Json& answer) {
                                   answer["order_id"] = orderId;
                                   answer["order_no"] = "SRV-" + std::to_string(orderId);
                                 }));
  }

  // An imported shift and order O-1 (two paellas and a water), a water added, readied, picked
  // up and paid in cash: every row accepted by the service as its sender keeps the answers.
  void acceptedJournal() {
    const Json shift = journal.confirmedShift();
    MutationOrder order = journal.createOrder(orderShape("O-1"));
    // The two paellas off the signed stock, as the creation writer takes them.
    world().sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = 2 "
                               "WHERE allocation_no = ?"),
                {QString::fromStdString(kStockA)});
    journal.acceptOrder(order, shift);
    const Json addition{{"add_selection",
                         {{"order_type", "takeaway"},
                          {"lang_code", "es"},
                          {"items", Json::array({ordersLine("L3", 4, 1)})}}}};
    journal.acceptMutation(journal.mutate(order, "order.add_items", addition));
    const POSBusinessPayment payment = journal.collectCash(order);
    journal.acceptFulfillment(journal.row(QStringLiteral("op-ready-O-1")));
    journal.acceptFulfillment(journal.row(QStringLiteral("op-pickup-O-1")));
    LocalBusinessRepository frame = journal.business();
    awaitTask(frame.prepareCashSync(
        scope(), QString::fromLatin1(kJournalAppVersion),
        OriginalCashSourceBinding::restore(Json{{"restaurant_id", 11},
                                                {"terminal_id", 22},
                                                {"shift_id", 501},
                                                {"payment_method_id", 4},
                                                {"source_local_no", "O-1"},
                                                {"order_id", 801},
                                                {"settlement_bill_id", nullptr}}),
        QStringLiteral("op-pay-P-1")));
    journal.acceptCash();
    sources->payments.emplace(QStringLiteral("op-pay-P-1"), payment);
    const qint64 drawer = 5000 + payment.amountMinor + payment.tipMinor;
    journal.importShift(journal.closeShiftOperation(kJournalShift, drawer, drawer));
    grantedStock(2);
    EXPECT_TRUE(service.setFiscalHandoverOrders(
        R"([{"order_id":801,"order_no":"SRV-801","expected_epoch":1}])"));
  }

  QList<PosDoubleRequest> requestsEndingIn(const char* tail) {
    QList<PosDoubleRequest> found;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.endsWith(QLatin1String(tail))) found << request;
    }
    return found;
  }

  PosServiceDouble& service;
  BusinessJournalFixture journal;
  FiscalPairingContext pairing;
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  std::shared_ptr<SqlLocalFiscalRepository> repository;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  std::shared_ptr<FixtureSourceReaders> sources = std::make_shared<FixtureSourceReaders>();
  bool current = true;
  std::set<QString> permissions{QStringLiteral("bill.checkout"),
                                QStringLiteral("offline_sync.upload")};
  std::set<QString> asked;
  std::function<bool()> withdrawn;  // every permission is withdrawn while it answers true
  int barriers = 0;
};

class OfflineCloudHandover : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<HandoverWorld>(service);
  }

  PosServiceDouble service;
  std::unique_ptr<HandoverWorld> w;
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

  // Released: no request, no walk (a journal row that would fail the walk is not read).
  const int requests = service.requests().size();
  std::optional<OfflineCloudHandoverReceipt> again;
  ASSERT_EQ(w->handOver(&again), QStringLiteral("ok"));
  EXPECT_EQ(service.requests().size(), requests);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->receiptJson(), released->receiptJson());
}

// Every operation of the prefix is re-proven by its type: the shift opening, the order's source,
// its change, its ready and pick-up events and its cash payment pass, and the walk reaches the
// closing. The closing's own walk over what it depends on is not built yet, so its sync read
// answers that its dependencies are pending, as the sync queue is told: the handover stops there
// with its seal attached and nothing sent.
TEST_F(OfflineCloudHandover, ProvesEveryAcceptedOperationUpToTheWaitingClosing) {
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

  EXPECT_EQ(w->handOver(),
            QStringLiteral("pending: Original shift closing dependencies are pending"));
  const Json stored = Json::parse(w->payload().toStdString());
  EXPECT_EQ(stored.at("prepare_body").at("final_operation_sequence"), 7);
  EXPECT_TRUE(w->stageRequests().isEmpty());
  EXPECT_EQ(w->asked.count(QStringLiteral("payment.refund")), 0u);
}

// The session is checked again after each page of 256 rows: permissions withdrawn while the
// prefix is read again stop the walk at the end of its first page.
TEST_F(OfflineCloudHandover, PermissionsWithdrawnDuringTheWalkStopItAfterAPage) {
  const Json shift = w->journal.confirmedShift();
  for (qint64 id = 2; id <= 256; ++id) w->acceptedWater(shift, id);
  w->journal.importShift(w->journal.closeShiftOperation(kJournalShift, 5000, 5000));
  // The seal of the 257 rows is folded a page of 256 at a time: twice when it is made, and again
  // when the walk reads it back right before its first page.
  w->withdrawn = [this] {
    return w->world().core->callsOf(FiscalCoreOp::advanceOfflineBusinessSeal).size() > 2;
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

// A refused walk keeps the journal where it was and sends no stage.
TEST_F(OfflineCloudHandover, RefusesAPrefixThatIsNotCompletelyAccepted) {
  struct Case {
    const char* name;
    std::function<void(HandoverWorld&)> journal;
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
    PosServiceDouble fresh;
    ASSERT_NE(fresh.listenTls(0), 0);
    HandoverWorld h(fresh);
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

}  // namespace
}  // namespace pos::test
