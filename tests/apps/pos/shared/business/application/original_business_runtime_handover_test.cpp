// The runtime's handover to the service double over TLS on a real database file, every reader the
// product's own: a closed shift with a cash sale, its refund and the refund's delivery, every
// receipt kept as the senders keep them, handed over to "released"; the business acts refuse
// afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "tests/apps/pos/shared/business/application/cloud_handover_world.h"

namespace pos::test {
namespace {

QCoro::Task<void> openSecondShift(LocalBusinessRepository& business, PosTransaction& transaction,
                                  LocalFiscalScope scope) {
  auto opening = business.shiftSynchronization().openShift(
      scope, 5000, QStringLiteral("op-open-S-2"), QStringLiteral("S-2"), &transaction);
  co_await opening;
}

struct RuntimeHandover {
  RuntimeHandover() {
    EXPECT_NE(service.listenTls(0), 0);
    world.emplace(service);
  }

  // The runtime of the world's pairing as opening would leave it, with no reader of its own.
  std::shared_ptr<OriginalBusinessRuntime> runtime() {
    HandoverWorld& w = *world;
    const OriginalBusinessOnlineScope online(QString(64, u'a'), QString(64, u'b'),
                                             w.scope().serverOrigin(), 11, 22);
    const auto held = std::make_shared<std::set<QString>>(w.permissions);
    held->insert(QStringLiteral("payment.refund"));
    held->insert(QStringLiteral("order.read"));
    held->insert(QStringLiteral("cashier.shift.read"));
    held->insert(QStringLiteral("cashier.shift.open"));
    permissions = held;
    const OriginalCurrentCheck isCurrent = [] { return true; };
    const OriginalPermissionCheck hasPermission = [held](const QString& permission) {
      return held->count(permission) > 0;
    };
    return handoverRuntime(
        w, isCurrent, hasPermission,
        originalOnlineClear(std::make_shared<SqlOriginalOnlineCommandBarrier>(w.world().database),
                            online, isCurrent),
        online);
  }

  PosServiceDouble service;
  std::optional<HandoverWorld> world;
  std::shared_ptr<std::set<QString>> permissions;
};

TEST(OriginalBusinessRuntimeHandover, ARefundedClosedShiftIsReleasedThroughTheProductReaders) {
  RuntimeHandover h;
  h.world->acceptedJournal(true);
  h.world->serviceClockAfterJournal();
  const std::shared_ptr<OriginalBusinessRuntime> runtime = h.runtime();
  EXPECT_EQ(awaitBounded(runtime->readCloudHandoverStatus()), std::nullopt);
  std::optional<OfflineCloudHandoverReceipt> released;
  EXPECT_EQ(repositoryOutcome(
                [&] { released = awaitBounded(runtime->handOverToCloud(h.world->client())); }),
            QStringLiteral("ok"));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status(), QStringLiteral("released"));
  EXPECT_EQ(h.world->stageRequests(),
            (QStringList{QStringLiteral("/seal"), QStringLiteral("/return-inventory"),
                         QStringLiteral("/handover/prepare"), QStringLiteral("/handover/ack"),
                         QStringLiteral("/handover/release")}));
  // The kept stage receipts, as the workspace reads them back.
  EXPECT_EQ(awaitBounded(runtime->readCloudHandoverStatus()), QStringLiteral("released"));
  const Json receipt = Json::parse(released->receiptJson().toStdString());
  EXPECT_EQ(receipt.at("final_operation_sequence"), 8);
  // The handed-over business takes no further act: no new shift is opened.
  const QString rows = h.world->world().text(
      QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_business_operations"));
  const LocalFiscalScope scope = h.world->scope();
  EXPECT_NE(repositoryOutcome([&] {
              awaitBounded(runtime->write(
                  QSet<QString>{QStringLiteral("cashier.shift.open")},
                  [scope](LocalBusinessRepository& business, PosTransaction& transaction) {
                    return openSecondShift(business, transaction, scope);
                  }));
            }),
            QStringLiteral("ok"));
  EXPECT_EQ(h.world->world().text(
                QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_business_operations")),
            rows);
}

}  // namespace
}  // namespace pos::test
