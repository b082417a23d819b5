// The final settlement's synchronisation over a real file with the fiscal core double: the
// pairing checks that stop the build before any dependency is read, the pending signal while the
// order's dependencies are not accepted, and the sync read of a row with no capture or a capture
// that is not canonical, through the repository and the product's readers.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"

namespace pos::test {
namespace {

QString syncState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// An applied settlement: `menus` 1 is a zero balance, 3 a remainder of 2000 paid with a tip.
struct SyncWorld : FinalIntentWorld {
  explicit SyncWorld(qint64 menus = 3) : FinalIntentWorld(menus) {
    const OriginalCashFinalPrepaymentQuote quoted = quote();
    prepare(quoted);
    f.world().core->clock().advance(1000);
    if (quoted.amountMinor() > 0) {
      confirm(2500, 100, 400);
      f.world().core->clock().advance(1000);
    }
    LocalBusinessRepository business = f.business();
    application.emplace(
        awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
            f.scope(), online, kFinalIntentKey)));
  }

  std::optional<OriginalCashFinalPrepaymentApplication> application;

  // The command build under the pairing, counted by the order source reads it reached.
  QString buildOutcome(qint64 restaurantId, qint64 terminalId, const QString& appVersion) {
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      OriginalCashFinalPrepaymentSynchronization& sync =
          business.cashFinalPrepaymentSynchronization();
      OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction none =
          [](const CurrentCashFinalPrepaymentSyncRead*, PosTransaction&) -> QCoro::Task<void> {
        co_return;
      };
      awaitBounded(sync.withCashFinalSyncCommandFromOperation(
          f.scope(), application->operation(), restaurantId, terminalId, appVersion, none));
    });
  }
  QString pendingOutcome(qint64 restaurantId, qint64 terminalId, const QString& appVersion) {
    try {
      const QString outcome = buildOutcome(restaurantId, terminalId, appVersion);
      return outcome;
    } catch (const POSOriginalDependencyPending& pending) {
      return pending.kind() == POSOriginalDependencyPending::Kind::OfflineOrderSourcePending
                 ? QStringLiteral("pending")
                 : QStringLiteral("other pending");
    }
  }
  QString key() const { return application->operation().operationKey; }
};

TEST(OriginalCashFinalPrepaymentSync, PairingIsCheckedBeforeAnyDependencyIsRead) {
  SyncWorld world;
  const QString forty(40, QLatin1Char('v'));
  struct Case {
    const char* name;
    qint64 restaurantId;
    qint64 terminalId;
    QString appVersion;
    QString outcome;
  };
  const QString format = QStringLiteral("PosFormatError: Original final client version required");
  const std::vector<Case> cases{
      {"restaurant 0", 0, 22, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"negative terminal", 11, -1, QStringLiteral("1.0.0"),
       syncState("Invalid bounded minor-unit amount")},
      {"empty version", 11, 22, QString(), format},
      {"41 characters", 11, 22, QString(41, QLatin1Char('v')), format},
      {"leading blank", 11, 22, QStringLiteral(" 1.0.0"), format},
      {"trailing blank", 11, 22, QStringLiteral("1.0.0 "), format},
      // Past the pairing the order source is the first dependency, not accepted here.
      {"40 characters", 11, 22, forty, QStringLiteral("pending")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world.pendingOutcome(c.restaurantId, c.terminalId, c.appVersion), c.outcome)
        << c.name;
  }
}

TEST(OriginalCashFinalPrepaymentSync, NoCaptureGivesNothingAndNoAcceptance) {
  for (const qint64 menus : {1, 3}) {
    SyncWorld world(menus);
    LocalBusinessRepository business = world.f.business();
    OriginalCashFinalPrepaymentSynchronization& sync =
        business.cashFinalPrepaymentSynchronization();
    bool given = true;
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction note =
        [&given](const CurrentCashFinalPrepaymentSyncRead* read,
                 PosTransaction&) -> QCoro::Task<void> {
      given = read != nullptr;
      co_return;
    };
    awaitBounded(sync.withReadCashFinalPrepaymentSync(world.f.scope(), world.key(), note));
    EXPECT_FALSE(given) << menus;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
    // The product's readers: nothing accepted yet, nothing captured.
    std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
    EXPECT_FALSE(awaitBounded(readers->readVerifiedCashFinalPrepaymentReceipt(
        business, world.f.scope(), world.application->operation(), nullptr)))
        << menus;
    EXPECT_FALSE(awaitBounded(
        readers->readCashFinalPrepaymentSync(business, world.f.scope(), world.key(), nullptr)))
        << menus;
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(readers->requireAcceptedCashFinalPrepayment(business, world.f.scope(),
                                                                         world.key(), nullptr));
              }),
              syncState("Final cash application receipt requires recovery"))
        << menus;
  }
}

TEST(OriginalCashFinalPrepaymentSync, CaptureMustBeExactCanonical) {
  SyncWorld world;
  const std::vector<std::pair<const char*, QString>> captures{
      {"padded", QStringLiteral(R"({ "batch_body":{},"restaurant_id":11,"terminal_id":22})")},
      {"not an object", QStringLiteral("[]")},
      {"body not a map", QStringLiteral(R"({"batch_body":1,"restaurant_id":11,"terminal_id":22})")},
      {"id not integer",
       QStringLiteral(R"({"batch_body":{},"restaurant_id":"11","terminal_id":22})")},
  };
  LocalBusinessRepository business = world.f.business();
  OriginalCashFinalPrepaymentSynchronization& sync = business.cashFinalPrepaymentSynchronization();
  for (const auto& [name, text] : captures) {
    world.f.capture(world.key(), text);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(sync.requireAcceptedCashFinalPrepayment(world.f.scope(), world.key()));
              }),
              syncState("Exact captured final network request required"))
        << name;
  }
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(sync.requireAcceptedCashFinalPrepayment(
                  world.f.scope(), QStringLiteral("01JAQZ0000000000000000QPF9")));
            }),
            syncState("Actual final application missing"));
}

}  // namespace
}  // namespace pos::test
