// An applied final settlement over a real file with the fiscal core double, for the reads of its
// synchronisation: its dependencies optionally accepted before it, its command built under a
// pairing, and the service's answer to a zero balance's command as a sender would store it.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/support/original_final_prepayment_receipts.h"

namespace pos::test {

// "ok", "<type>: <message>", or "pending" for a dependency the service has not accepted yet.
inline QString syncOutcome(const TestFunction<void()>& call) {
  try {
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return pending.kind() == POSOriginalDependencyPending::Kind::OfflineOrderSourcePending
               ? QStringLiteral("pending")
               : QStringLiteral("other pending");
  }
}

// An applied settlement: `menus` 1 is a zero balance, 3 a remainder of 2000 (2 of 1000) paid
// with the tender given.
// `accepted`: the shift, the order, its `advances` and both fulfilment events accepted for the
// pairing (restaurant 11, terminal 22) before the settlement; `refund`: a meal refund of 500 of
// the last advance, handed over and not yet accepted.
struct SyncWorld : FinalIntentWorld {
  explicit SyncWorld(qint64 menus = 3, bool accepted = false, qint64 tip = 100,
                     qint64 tendered = 2500, qint64 change = 400, int advances = 1,
                     bool refund = false)
      : FinalIntentWorld(accepted ? 0 : menus) {
    if (accepted) acceptedOrder(menus, advances, refund);
    const OriginalCashFinalPrepaymentQuote quoted = quote();
    prepare(quoted);
    f.world().core->clock().advance(1000);
    if (quoted.amountMinor() > 0) {
      confirm(tendered, tip, change);
      f.world().core->clock().advance(1000);
    }
    LocalBusinessRepository business = f.business();
    application.emplace(
        awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
            f.scope(), online, kFinalIntentKey)));
  }

  std::optional<OriginalCashFinalPrepaymentApplication> application;

  void acceptedOrder(qint64 menus, int advances, bool refund) {
    const Json shift = f.confirmedShift();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 5, menus)});
    const MutationOrder order = f.createOrder(shape);
    sourceKey = QString::fromStdString(order.createKey);
    f.acceptOrder(order, shift);
    // The shift's own row moves the order's instant past the grant's clock.
    f.world().core->clock().advance(60000);
    JournalAdvance advance;
    for (int n = 1; n <= advances; ++n) {
      const std::string suffix = std::to_string(n);
      advance.paymentNo = "01JAQZ0000000000000000PAY" + suffix;
      advance.fiscalKey = "01JAQZ0000000000000000ADV" + suffix;
      advance.key = "op-advance-" + suffix;
      f.collectCashPrepayment(order, advance);
      JournalCash cash;
      cash.key = advance.key;
      cash.fiscalKey = advance.fiscalKey;
      f.acceptSale(BusinessJournalFixture::saleBinding(), cash);
    }
    if (refund) {
      f.world().core->clock().advance(1000);
      refundFinalAdvance(f, 1, advance.paymentNo, 500, 0);
    }
    // The refund's cash is handed over two seconds after it.
    const qint64 paid = refund
                            ? f.row(QStringLiteral("op-advance-refund-1")).occurredAtMillis + 2000
                            : f.row(QString::fromStdString(advance.key)).occurredAtMillis;
    completeAcceptedAfter(f, order, paid);
  }
  // The command built under the pairing 11/22 and version "1.0.0".
  OriginalCashFinalPrepaymentSyncCommand build() {
    LocalBusinessRepository business = f.business();
    OriginalCashFinalPrepaymentSynchronization& sync =
        business.cashFinalPrepaymentSynchronization();
    auto built = std::make_shared<std::optional<OriginalCashFinalPrepaymentSyncCommand>>();
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction keep =
        [built](const CurrentCashFinalPrepaymentSyncRead* read,
                PosTransaction&) -> QCoro::Task<void> {
      built->emplace(read->command);
      co_return;
    };
    awaitBounded(sync.withCashFinalSyncCommandFromOperation(f.scope(), application->operation(), 11,
                                                            22, QStringLiteral("1.0.0"), keep));
    return **built;
  }

  // The command build under the pairing, counted by the order source reads it reached.
  QString buildOutcome(qint64 restaurantId, qint64 terminalId, const QString& appVersion,
                       LocalBusinessRepository* on = nullptr) {
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      OriginalCashFinalPrepaymentSynchronization& sync =
          (on ? *on : business).cashFinalPrepaymentSynchronization();
      OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction none =
          [](const CurrentCashFinalPrepaymentSyncRead*, PosTransaction&) -> QCoro::Task<void> {
        co_return;
      };
      awaitBounded(sync.withCashFinalSyncCommandFromOperation(
          f.scope(), application->operation(), restaurantId, terminalId, appVersion, none));
    });
  }
  QString pendingOutcome(qint64 restaurantId, qint64 terminalId, const QString& appVersion) {
    QString built;
    const QString outcome =
        syncOutcome([&] { built = buildOutcome(restaurantId, terminalId, appVersion); });
    return outcome == QLatin1String("ok") ? built : outcome;
  }
  QString key() const { return application->operation().operationKey; }
};

// The cash branch's invoice stored and ingested by the service, as the upload leaves it.
inline void ingestFinalInvoice(SyncWorld& world) {
  const QString fiscalKey = world.application->fiscalRecord()->operationKey;
  world.f.storeOriginal(fiscalKey);
  const POSFiscalRecord record =
      awaitTask(world.f.fiscal().records().verifyOriginal(world.f.scope(), fiscalKey));
  awaitTask(world.f.fiscal().records().applyUploadReceipt(
      world.f.scope(), fiscalKey, record.recordHash, record.recordSequence,
      QString::fromLatin1(kFinalSyncReceiptReference)));
}

// The service's answer to the world's settlement: order 801, shift 501, employee S001.
inline Json finalReceiptAnswer(SyncWorld& world,
                               const OriginalCashFinalPrepaymentSyncCommand& command,
                               const TestFunction<void(Json&)>& change = {}) {
  return originalFinalPrepaymentAnswer(world.f.fiscal(), world.f.scope(), *world.application,
                                       command, 801, 501, kJournalStaff, change);
}

}  // namespace pos::test
