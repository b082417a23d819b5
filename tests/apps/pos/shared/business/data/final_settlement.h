// The final settlement of a completed prepaid order through the terminal's own acts: the intent
// prepared from the current quote, a remainder's cash confirmed, and applied.
#pragma once

#include <optional>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"

namespace pos::test {

inline const QString kFinalSettlementKey = QStringLiteral("01JAQZ0000000000000000QPV1");

// Settles the world's order once the clock caught up with the fixture's acts, each step a second
// apart; a remainder is tendered with a tip of 100 and change of 100. The applied journal row.
inline POSBusinessOperation settleFinal(FinalWorld& w) {
  const OriginalBusinessOnlineScope online(QString(64, QLatin1Char('a')),
                                           QString(64, QLatin1Char('b')),
                                           w.f.scope().serverOrigin(), 11, 22);
  w.f.world().core->clock().advance(60000);
  LocalBusinessRepository business = w.f.business();
  OriginalCashFinalPrepaymentIntents& intents = business.cashFinalPrepaymentIntents();
  const OriginalCashFinalPrepaymentQuote quoted = w.quote(QStringLiteral("S-1"), &business);
  const qint64 remainder = quoted.amountMinor();
  const auto identity = [remainder](const char* text) {
    return remainder > 0 ? std::optional<QString>(QString::fromLatin1(text)) : std::nullopt;
  };
  awaitBounded(intents.prepareCashFinalPrepaymentIntent(
      w.f.scope(), identity("01JAQZ0000000000000000FXV1"), std::nullopt, online,
      kFinalSettlementKey, identity("01JAQZ0000000000000000PAYV"), quoted));
  w.f.world().core->clock().advance(1000);
  if (remainder > 0) {
    awaitBounded(intents.confirmCashFinalPrepaymentTender(
        w.f.scope(), 100, online, kFinalSettlementKey, remainder + 200, 100));
    w.f.world().core->clock().advance(1000);
  }
  awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      w.f.scope(), online, kFinalSettlementKey));
  const POSBusinessOperation row = w.f.row(kFinalSettlementKey);
  w.f.orders.adopt(row);
  return row;
}

}  // namespace pos::test
