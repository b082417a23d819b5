// The workspace's cloud handover through the controller and its runtime, on a real database file
// with the fiscal core double and the service double over TLS on 127.0.0.1: the refusals before
// anything runs, and every failure ending blocked with the status the stored receipts give.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <set>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/application/cloud_handover_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::controller_handover_test {
namespace {

class HandoverJournal : public BusinessJournalFixture {
 public:
  explicit HandoverJournal(const QString& origin)
      : BusinessJournalFixture({}, originalRuntimeScope(origin), stockContext()) {}
};

// The double's terminal, its shift S-1 opened (and with `closed` closed) and shown by the
// controller, whose session client speaks to the double unless `client` is false.
struct HandoverControllerWorld : ControllerOver<HandoverJournal> {
  HandoverControllerWorld(PosServiceDouble& service, bool closed, bool client = true)
      : ControllerOver<HandoverJournal>(service.baseUrl()), service(service) {
    factory.pairTerminal(PosServiceDouble::kTerminalId);
    grant(QStringLiteral("offline_sync.upload"));
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(journal.scope().toJson()))));
    journal.openShiftOperation();
    if (closed) journal.closeShiftOperation();
    useClient(originalDoubleClient(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId), service.caCertificate(),
        QString::fromLatin1(PosServiceDouble::kTerminalToken)));
    open({.catalogContext = false, .client = client});
    QObject::connect(controller.get(), &OriginalBusinessController::changed, controller.get(),
                     [this] { ++published; });
  }

  // Requests to the offline authorizations' closure and handover resources.
  int handoverRequests() const {
    int count = 0;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.startsWith(QStringLiteral("/v2/pos/offline-fiscal-authorizations/")))
        ++count;
    }
    return count;
  }

  // The local queue, where a begun handover keeps its control row.
  QString queued() {
    return journal.world().text(
        QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_local_queue_items"));
  }

  PosServiceDouble& service;
  int published = 0;
};

class OriginalBusinessControllerHandover : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// An open shift, or no session client, refuses at once: no state is published, nothing is sent.
TEST_F(OriginalBusinessControllerHandover, AnOpenShiftOrNoClientRefusesAtOnce) {
  struct Case {
    const char* name;
    bool closed;
    bool client;
  };
  for (const Case& c : {Case{"open shift", false, true}, Case{"no client", true, false}}) {
    SCOPED_TRACE(c.name);
    HandoverControllerWorld w(service, c.closed, c.client);
    ASSERT_TRUE(w.state().snapshot && w.state().snapshot->shift());
    const OriginalBusinessState before = w.state();
    EXPECT_FALSE(awaitBounded(w.controller->handOverToCloud()));
    EXPECT_EQ(w.published, 0);
    EXPECT_EQ(w.state().busy, before.busy);
    EXPECT_EQ(w.state().recoveryBlocked, before.recoveryBlocked);
    EXPECT_EQ(w.state().handoverStatus, before.handoverStatus);
    EXPECT_EQ(w.handoverRequests(), 0);
  }
}

// An unacknowledged online command stops the handover at the runtime's barrier: blocked as
// pending online, and no handover was begun, so none is shown.
TEST_F(OriginalBusinessControllerHandover, APendingOnlineCommandBlocksAsPendingOnline) {
  HandoverControllerWorld w(service, true);
  w.factory.pendCollection();
  const QString queued = w.queued();
  EXPECT_FALSE(awaitBounded(w.controller->handOverToCloud()));
  EXPECT_FALSE(w.state().busy);
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().failure, OriginalBusinessFailure::pendingOnline);
  EXPECT_EQ(w.state().handoverStatus, std::nullopt);
  EXPECT_EQ(w.handoverRequests(), 0);
  EXPECT_EQ(w.queued(), queued);
}

// A handover begun whose closed shift the service never accepted fails after its control row is
// kept: blocked for review, the status read back from the stored receipts ("pending": none yet).
TEST_F(OriginalBusinessControllerHandover, AFailureAfterTheBeginShowsThePendingStatus) {
  HandoverControllerWorld w(service, true);
  EXPECT_FALSE(awaitBounded(w.controller->handOverToCloud()));
  EXPECT_FALSE(w.state().busy);
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().failure, OriginalBusinessFailure::needsReview);
  EXPECT_EQ(w.state().handoverStatus, QStringLiteral("pending"));
}

// The sale O-1 refunded in cash, the refund's cash never handed over, and its shift closed.
struct UndeliveredRefundJournal {
  CashRefundWorld sale{0, originalRuntimeScope()};
  BusinessJournalFixture& f = sale.f;
  UndeliveredRefundJournal() {
    const QString key = refundReplacementSaleUnit(f, "1");
    createReplacementSaleDelivery(f, key);
    f.closeShiftOperation();
  }
};

// A pending cash delivery refuses at once: no state is published, no handover begun.
TEST(OriginalBusinessControllerHandoverDelivery, APendingCashDeliveryRefusesAtOnce) {
  ControllerOver<UndeliveredRefundJournal> w;
  w.grant(QStringLiteral("offline_sync.upload"));
  w.open({.catalogContext = false, .client = true});
  ASSERT_TRUE(w.state().snapshot && w.state().snapshot->shift());
  ASSERT_EQ(w.state().snapshot->shift()->status, QStringLiteral("closed"));
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 1);
  int published = 0;
  QObject::connect(w.controller.get(), &OriginalBusinessController::changed, w.controller.get(),
                   [&published] { ++published; });
  const QString queued = w.journal.f.world().text(
      QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_local_queue_items"));
  EXPECT_FALSE(awaitBounded(w.controller->handOverToCloud()));
  EXPECT_EQ(published, 0);
  EXPECT_FALSE(w.state().busy);
  EXPECT_FALSE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().handoverStatus, std::nullopt);
  EXPECT_EQ(w.journal.f.world().text(
                QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_local_queue_items")),
            queued);
}

// The controller over a handover world's terminal: its runtime opened with the source's own
// checks over the world's file, every reader the product's.
struct HandoverRoad {
  HandoverRoad() {
    EXPECT_NE(service.listenTls(0), 0);
    world.emplace(service);
  }

  void open() {
    HandoverWorld& w = *world;
    const auto object = std::make_shared<int>(0);
    const auto held = permissions;
    const QString baseUrl = w.endpoint.baseUrl;
    OriginalBusinessRuntimeSource::Options o;
    o.session.read = [object, held, baseUrl] {
      return FiscalSetupSessionView{object,
                                    true,
                                    baseUrl,
                                    11,
                                    PosServiceDouble::kTerminalId,
                                    QString::fromLatin1(kJournalStaff),
                                    *held};
    };
    o.session.client = [client = client] { return client; };
    const LocalFiscalScope scope = w.scope();
    o.session.onlineScope = [scope](const PosApiClient&) {
      return OriginalBusinessOnlineScope(QString(64, u'a'), QString(64, u'b'), scope.serverOrigin(),
                                         11, 22);
    };
    o.database = w.world().database;
    o.catalog = &catalog;
    o.enabled = true;
    o.open = [this](FiscalPairingContext, std::shared_ptr<POSLocalDatabase>,
                    OriginalOnlineClear clear, OriginalPermissionCheck hasPermission,
                    std::shared_ptr<LocalFiscalIdentityRepository>, OriginalCurrentCheck isCurrent,
                    OriginalBusinessOnlineScope online, QString, OriginalBusinessRuntimeParts) {
      // Opening's own pairing, database and staff number are the world's.
      return opened(handoverRuntime(*world, std::move(isCurrent), std::move(hasPermission),
                                    std::move(clear), std::move(online)));
    };
    source = std::make_unique<OriginalBusinessRuntimeSource>(std::move(o));
    OriginalBusinessController::Options c;
    c.runtime = source.get();
    c.client = [client = client] { return client; };
    controller = std::make_unique<OriginalBusinessController>(std::move(c));
    // The first refresh waits for the first walks of the chain and the history.
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }, 120000));
  }

  static QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> opened(
      std::shared_ptr<OriginalBusinessRuntime> runtime) {
    co_return runtime;
  }

  PosServiceDouble service;
  std::optional<HandoverWorld> world;
  std::shared_ptr<QStringList> permissions = std::make_shared<QStringList>(
      QStringList{QStringLiteral("order.read"), QStringLiteral("cashier.shift.read"),
                  QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload"),
                  QStringLiteral("payment.refund")});
  std::shared_ptr<const PosApiClient> client;
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("es"), 0, {}}};
  std::unique_ptr<OriginalBusinessRuntimeSource> source;
  std::unique_ptr<OriginalBusinessController> controller;
};

// A closed shift with a cash sale, its refund and the refund's confirmed delivery, every receipt
// kept: the workspace hands it over to "released" and starts afresh on the first page.
TEST(OriginalBusinessControllerHandoverRoad, AReleasedHandoverStartsTheWorkspaceAfresh) {
  HandoverRoad road;
  road.world->acceptedJournal(true);
  road.world->serviceClockAfterJournal();
  road.client = std::make_shared<const PosApiClient>(road.world->client());
  road.open();
  const OriginalBusinessState& before = road.controller->state();
  ASSERT_TRUE(before.snapshot && before.snapshot->shift());
  EXPECT_EQ(before.snapshot->shift()->status, QStringLiteral("closed"));
  EXPECT_EQ(before.snapshot->pendingCashDeliveries(), 0);
  EXPECT_EQ(before.handoverStatus, std::nullopt);
  road.controller->setSelection({}, QStringLiteral("selection-1"));

  EXPECT_TRUE(awaitBounded(road.controller->handOverToCloud()));
  const OriginalBusinessState& after = road.controller->state();
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.loading);
  EXPECT_FALSE(after.recoveryBlocked);
  EXPECT_EQ(after.failure, std::nullopt);
  EXPECT_EQ(after.handoverStatus, QStringLiteral("released"));
  EXPECT_EQ(after.orderPageNumber, 1);
  EXPECT_TRUE(after.lines.isEmpty());
  EXPECT_TRUE(after.cashArchiveStatuses.isEmpty());
  EXPECT_TRUE(after.snapshot);
  EXPECT_EQ(road.controller->selectionKey(), std::nullopt);
  EXPECT_EQ(road.world->requestsEndingIn("/release").size(), 1);
  // The refresh reads the same status back from the kept receipts.
  awaitBounded(road.controller->refresh());
  EXPECT_EQ(road.controller->state().handoverStatus, QStringLiteral("released"));
}

// A handover whose release the service does not answer ends blocked for review, the status
// read back from the receipts kept so far; nothing is shown released.
TEST(OriginalBusinessControllerHandoverRoad, AHandoverEndingShortOfReleasedStaysBlocked) {
  HandoverRoad road;
  road.world->acceptedJournal(true);
  road.world->serviceClockAfterJournal();
  road.client = std::make_shared<const PosApiClient>(road.world->client());
  road.open();
  PosDoubleAnswerScript unavailable;
  unavailable.status = 503;
  road.service.scriptAnswer("POST", QStringLiteral(".*/handover/[^/]+/release"), unavailable);
  EXPECT_FALSE(awaitBounded(road.controller->handOverToCloud()));
  const OriginalBusinessState& after = road.controller->state();
  EXPECT_FALSE(after.busy);
  EXPECT_TRUE(after.recoveryBlocked);
  EXPECT_EQ(after.failure, OriginalBusinessFailure::needsReview);
  EXPECT_EQ(after.handoverStatus, QStringLiteral("acknowledged"));
  awaitBounded(road.controller->refresh());
  EXPECT_EQ(road.controller->state().handoverStatus, QStringLiteral("acknowledged"));
}

}  // namespace
}  // namespace pos::test::controller_handover_test
