// A fully prepaid order's adjustment prepared by the product and its refund legs recorded by the
// product, as the leg tests and the killed leg ask for them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_preparation_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {

// What a leg is asked with; a case changes any member.
struct LegAsk {
  qint64 index = 0;
  QString key = kAdjustKey;
  QString origin;  // empty: the scope's
  std::function<bool()> current = [] { return true; };
};

// The cash of the leg journalled under `legKey` handed over through the delivery journal,
// confirmed at `confirmedAtMillis`.
inline void deliverAdjustmentLeg(BusinessJournalFixture& f, const QString& legKey,
                                 qint64 confirmedAtMillis) {
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  const OriginalCashDeliverySource source =
      OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(legKey));
  awaitTask(journal.start(source, "S001", kDeliveredAttempt, 1, confirmedAtMillis - 1000));
  awaitTask(journal.confirm(source, "S001", kDeliveredAttempt, 2, confirmedAtMillis));
}

// One advance paying the order in full, its adjustment prepared by the product; the fiscal
// clock a second past the intent.
struct LegWorld : PrepareWorld {
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> t0;

 private:
  LegWorld(const std::vector<qint64>& amounts, PrepareGrant grant, JournalOrderShape shape = {})
      : PrepareWorld(amounts, grant, std::move(shape)) {}

 public:
  explicit LegWorld(const std::vector<qint64>& amounts = {1650}) : PrepareWorld(amounts) {
    EXPECT_EQ(prepare(PrepareAsk{}, &t0), QStringLiteral("ok"));
    f.trustAt(kPrepareMillis + 1000);
  }
  // Advances of 10.00 and 6.50 under a grant admitting the two-advance protocol, the adjustment
  // prepared with two leg identities.
  static std::unique_ptr<LegWorld> twoAdvances() {
    auto made =
        std::unique_ptr<LegWorld>(new LegWorld({1000, 650}, PrepareGrant::admittingAdjustments));
    EXPECT_EQ(made->prepare(PrepareAsk::twoAdvances(), &made->t0), QStringLiteral("ok"));
    made->f.trustAt(kPrepareMillis + 1000);
    return made;
  }
  // One advance of the whole order, `mealMinor` of it refunded (and handed over) before the
  // adjustment, which the core plans to give back `beyondNeed` more than the void takes off: the
  // final then charges it.
  static std::unique_ptr<LegWorld> refundedBefore(qint64 mealMinor, qint64 beyondNeed) {
    auto made = std::unique_ptr<LegWorld>(new LegWorld({1650}, PrepareGrant::plain));
    refundFinalAdvance(made->f, 0, fiscalUtf8(kFirstAdvance), mealMinor, 0);
    made->f.world().core->adjustmentRefundBeyondNeed = beyondNeed;
    EXPECT_EQ(made->prepare(PrepareAsk{}, &made->t0), QStringLiteral("ok"));
    made->f.trustAt(kPrepareMillis + 1000);
    return made;
  }
  // Two single paellas (L1, L2, both taxed alike) paid by advances of 15.00 and 10.00 under a
  // grant admitting the two-advance protocol, `mealMinor` of the first refunded (and handed over)
  // before the adjustment, which the core plans to give back `beyondNeed` more than the void takes
  // off: both advances give cash back and the final charges the rest.
  static std::unique_ptr<LegWorld> twoAdvancesRefundedBefore(qint64 mealMinor, qint64 beyondNeed) {
    JournalOrderShape paellas;
    paellas.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 3, 1)});
    auto made = std::unique_ptr<LegWorld>(
        new LegWorld({1500, 1000}, PrepareGrant::admittingAdjustments, std::move(paellas)));
    refundFinalAdvance(made->f, 0, fiscalUtf8(kFirstAdvance), mealMinor, 0);
    made->f.world().core->orderMutationPlanner = keptLineFiscalDoubleOrderMutation;
    made->f.world().core->adjustmentRefundBeyondNeed = beyondNeed;
    EXPECT_EQ(made->prepare(PrepareAsk::twoAdvances(), &made->t0), QStringLiteral("ok"));
    made->f.trustAt(kPrepareMillis + 1000);
    return made;
  }
  // The same order and intent in a file a killed child left.
  explicit LegWorld(BusinessJournalFixture& adopted) : PrepareWorld(adopted) {
    LocalBusinessRepository business = f.business();
    t0 = awaitBounded(business.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntent(
        f.scope(), kAdjustKey));
    EXPECT_TRUE(t0.has_value());
    f.trustAt(kPrepareMillis + 60000);
  }
  qint64 upper() const { return t0->sourceSequenceUpper(); }
  // The leg's cash handed over through the delivery journal, confirmed at `confirmedAtMillis`.
  void deliver(const QString& legKey, qint64 confirmedAtMillis) {
    deliverAdjustmentLeg(f, legKey, confirmedAtMillis);
  }
  // The stored refund's number, or the failure (the pending one by its kind).
  QString leg(const LegAsk& ask = {}) {
    return originalRefundOutcome([&] {
      LocalBusinessRepository business = f.business();
      const POSBusinessRefund refund =
          awaitBounded(business.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
              f.scope(), ask.key, ask.current, online(ask.origin), ask.index));
      throw PosStateError(QStringLiteral("refund ") + refund.refundNo);
    });
  }
  // The failure, after which every row is as it was.
  QString legRefused(const LegAsk& ask = {}) {
    const QString before = f.world().rows();
    const QString outcome = leg(ask);
    EXPECT_EQ(f.world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  QString text(const QString& statement, std::vector<PosSqlValue> args = {}) {
    return f.world().text(statement, std::move(args));
  }
};

inline const QString kRecorded = prepareState("refund ") + kLegRefund;

}  // namespace pos::test
