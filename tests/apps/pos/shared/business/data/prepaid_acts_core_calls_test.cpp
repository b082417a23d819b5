// The core calls of each prepaid act over a small order: every grant, original record, chain and
// projection the act rests on is asked of the core once in it, however many of its reads prove
// the same one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/apps/pos/shared/business/data/final_settlement.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"

namespace pos::test {
namespace {

// The calls `act` made, by operation, and the calls that repeated an earlier one of the act word
// for word.
struct ActCalls {
  std::map<FiscalCoreOp, int> made;
  std::map<FiscalCoreOp, int> repeated;
};

ActCalls coreCallsOf(FiscalCoreDouble& core, const std::function<void()>& act) {
  const size_t from = core.calls().size();
  act();
  ActCalls calls;
  std::map<std::string, int> seen;
  for (size_t i = from; i < core.calls().size(); ++i) {
    const FiscalCoreCall& call = core.calls()[i];
    ++calls.made[call.op];
    const std::string asked = fiscalCoreOpName(call.op).toStdString() + call.arguments.dump();
    if (++seen[asked] > 1) ++calls.repeated[call.op];
  }
  return calls;
}

// Nothing asked twice, but the grant a catalogue verification checks first, as the core runs it,
// and `again` once more.
void expectEachAskedOnce(const char* act, ActCalls calls,
                         std::optional<FiscalCoreOp> again = std::nullopt) {
  SCOPED_TRACE(act);
  if (again) {
    EXPECT_EQ(calls.repeated[*again]--, 1);
  }
  EXPECT_LE(calls.repeated[FiscalCoreOp::verifyOfflineGrant],
            calls.made[FiscalCoreOp::verifyOfflineCatalog]);
  calls.repeated.erase(FiscalCoreOp::verifyOfflineGrant);
  for (const auto& [op, times] : calls.repeated) {
    EXPECT_EQ(times, 0) << fiscalCoreOpName(op).toStdString();
  }
}

// A final settlement with a remainder of an order paid by two advances, three refunds of them
// handed over: each act proves both advances, the three refunds and their records once.
TEST(PrepaidActsCoreCalls, EachFinalActProvesEachAdvanceRefundAndRecordOnce) {
  FinalWorld w(finalMenus(3), std::vector<FinalAdvance>{}, false);
  for (int n = 1; n <= 2; ++n) w.advance(n, {.amount = 500, .tip = 100});
  for (int n = 1; n <= 3; ++n) w.refund(FinalWorld::paymentNo((n - 1) % 2 + 1), 50, 0);
  w.f.world().core->clock().advance(1000);
  w.complete();
  FiscalCoreDouble& core = *w.f.world().core;
  const OriginalBusinessOnlineScope online(QString(64, QLatin1Char('a')),
                                           QString(64, QLatin1Char('b')),
                                           w.f.scope().serverOrigin(), 11, 22);
  core.clock().advance(60000);
  LocalBusinessRepository business = w.f.business();
  OriginalCashFinalPrepaymentIntents& intents = business.cashFinalPrepaymentIntents();
  std::optional<OriginalCashFinalPrepaymentQuote> quoted;
  const ActCalls quote =
      coreCallsOf(core, [&] { quoted = w.quote(QStringLiteral("S-1"), &business); });
  expectEachAskedOnce("quote", quote);
  EXPECT_EQ(quote.made.at(FiscalCoreOp::prepareCashPrepaymentInvoice), 2);
  EXPECT_EQ(quote.made.at(FiscalCoreOp::planCashPrepaymentRefund), 3);
  const qint64 remainder = quoted->amountMinor();
  ASSERT_GT(remainder, 0);
  expectEachAskedOnce(
      "prepare", coreCallsOf(core, [&] {
        awaitBounded(intents.prepareCashFinalPrepaymentIntent(
            w.f.scope(), QStringLiteral("01JAQZ0000000000000000FXV1"), std::nullopt, online,
            kFinalSettlementKey, QStringLiteral("01JAQZ0000000000000000PAYV"), *quoted));
      }));
  core.clock().advance(1000);
  expectEachAskedOnce("cash confirmation", coreCallsOf(core, [&] {
                        awaitBounded(intents.confirmCashFinalPrepaymentTender(
                            w.f.scope(), 100, online, kFinalSettlementKey, remainder + 200, 100));
                      }));
  core.clock().advance(1000);
  // The commit projects the remainder again in its write, where a change since the quote meets
  // the bill's compare-and-set.
  expectEachAskedOnce(
      "application",
      coreCallsOf(core,
                  [&] {
                    awaitBounded(
                        business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
                            w.f.scope(), online, kFinalSettlementKey));
                  }),
      FiscalCoreOp::prepareCashFinalPrepaymentInvoice);
  EXPECT_EQ(w.f.row(kFinalSettlementKey).operationType, QStringLiteral("payment.cash"));
}

// An adjustment's preparation, its refund leg and the reduction applied after the leg's cash was
// handed over.
TEST(PrepaidActsCoreCalls, EachAdjustmentActProvesWhatItRestsOnOnce) {
  PrepareWorld prepared;
  expectEachAskedOnce("preparation", coreCallsOf(*prepared.f.world().core, [&] {
                        EXPECT_EQ(prepared.prepare(PrepareAsk{}), QStringLiteral("ok"));
                      }));
  auto legs = std::make_unique<LegWorld>();
  LegWorld& leg = *legs;
  expectEachAskedOnce("leg",
                      coreCallsOf(*leg.f.world().core, [&] { EXPECT_EQ(leg.leg(), kRecorded); }));
  pos::test::ApplyWorld apply(std::move(legs));
  expectEachAskedOnce("application", coreCallsOf(*apply.w.f.world().core, [&] {
                        EXPECT_EQ(apply.apply(), applied(apply.afterRevision()));
                      }));
}

}  // namespace
}  // namespace pos::test
