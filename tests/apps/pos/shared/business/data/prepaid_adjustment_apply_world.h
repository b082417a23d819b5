// A prepared adjustment whose legs the product recorded and whose cash the delivery journal
// handed over, ready for the reduction, as the apply tests and the killed apply ask for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {

inline const QString kApplyKey = QStringLiteral("01JAQZ0000000000000000APY1");
inline const QString kOtherApplyKey = QStringLiteral("01JAQZ0000000000000000APY2");
// The trusted instant of the reduction: after every leg and its hand-over.
inline constexpr qint64 kApplyMillis = kPrepareMillis + 60000;

// What an apply is asked with; a case changes any member.
struct ApplyAsk {
  QString adjustmentKey = kAdjustKey;
  QString key = kApplyKey;
  QString origin;  // empty: the scope's
  std::function<bool()> permission = [] { return true; };
};

struct ApplyWorld {
  std::unique_ptr<LegWorld> owned;
  LegWorld& w;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  // The product's reader of reduced orders, bound to `fiscal`.
  std::shared_ptr<LocalPrepaidAdjustmentFinalReader> adjusted =
      std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  std::unique_ptr<SqlLocalFiscalRepository> fiscal;

  // Every leg recorded one second after the one before and handed over at once.
  explicit ApplyWorld(std::unique_ptr<LegWorld> legs = std::make_unique<LegWorld>(),
                      bool deliverAll = true)
      : owned(std::move(legs)), w(*owned) {
    const qint64 count = static_cast<qint64>(w.t0->refundIdentities().size());
    for (qint64 i = 0; i < count; ++i) {
      w.f.trustAt(kPrepareMillis + 1000 + 10000 * i);
      LegAsk ask;
      ask.index = i;
      EXPECT_EQ(w.leg(ask).startsWith(QStringLiteral("PosStateError: refund ")), true);
      if (deliverAll) deliver(i, kPrepareMillis + 5000 + 10000 * i);
    }
    // The fixture's own rows go after the legs.
    w.f.orders.adopt(w.f.row(legKey(count - 1)));
    wire();
    w.f.trustAt(kApplyMillis);
  }
  // The same legs in a file a killed child left.
  explicit ApplyWorld(BusinessJournalFixture& adopted)
      : owned(std::make_unique<LegWorld>(adopted)), w(*owned) {
    wire();
    w.f.trustAt(kApplyMillis);
  }
  static std::unique_ptr<ApplyWorld> twoAdvances() {
    return std::make_unique<ApplyWorld>(LegWorld::twoAdvances());
  }

  QString legKey(qint64 index) const {
    return QString::fromStdString(
        w.t0->refundIdentityAt(index).at("operation_key").get<std::string>());
  }
  void deliver(qint64 index, qint64 confirmedAtMillis) {
    w.deliver(legKey(index), confirmedAtMillis);
  }
  // The reduction's fiscal clock in place of the double's.
  void clockWith(std::shared_ptr<FiscalClock> clock) {
    SqlLocalFiscalRepositoryOptions options;
    options.core = w.f.world().core;
    options.clock = std::move(clock);
    options.prepaidAdjustments = adjusted;
    fiscal = w.f.world().make(options);
    adjusted->bind(*fiscal);
  }
  LocalBusinessRepository business() {
    return LocalBusinessRepository(*fiscal, w.f.world().database, readers);
  }
  // "ok" with the result's revision, or the failure.
  QString apply(const ApplyAsk& ask = {}) {
    return originalRefundOutcome([&] {
      LocalBusinessRepository repository = business();
      const OriginalOrderMutationResult result =
          awaitBounded(repository.prepaidAdjustmentApplication().applyPrepaidConsumptionAdjustment(
              w.f.scope(), ask.adjustmentKey, ask.permission, w.online(ask.origin), ask.key));
      throw PosStateError(QStringLiteral("revision ") + QString::number(result.revision()));
    });
  }
  // The failure, after which every row is as it was.
  QString refused(const ApplyAsk& ask = {}) {
    const QString before = w.f.world().rows();
    const QString outcome = apply(ask);
    EXPECT_EQ(w.f.world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  // The leg's cash delivery action document, or the failure.
  QString cashAction(const QString& refundKey) {
    QString document;
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository repository = business();
      document =
          awaitBounded(repository.readers().readPrepaidConsumptionAdjustmentCashDeliveryAction(
              repository, w.f.scope(), refundKey, nullptr));
    });
    return outcome == QStringLiteral("ok") ? document : outcome;
  }
  qint64 afterRevision() const {
    return w.t0->plan().after().state().values().at("revision").get<qint64>();
  }

 private:
  void wire() {
    fiscal = w.f.fiscalWith(adjusted);
    adjusted->bind(*fiscal);
  }
};

inline QString applied(qint64 revision) {
  return prepareState("revision ") + QString::number(revision);
}

}  // namespace pos::test
