// Numbered prepaid orders settled through the terminal's own acts: order O-n of one set menu with
// one advance of EUR 10.00, readied and picked up a second apart, the intent of its zero balance
// prepared and then applied.
#pragma once

#include <string>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"

namespace pos::test {

// The n-th identity of a kind: 'P' advance payment, 'A' its fiscal key, 'Q' the settlement.
inline std::string appliedUlid(char kind, int n) {
  std::string digits = std::to_string(n);
  return "01JAQZ00000000000" + std::string(1, kind) + std::string(8 - digits.size(), '0') + digits;
}

inline qint64 appliedWallMillis(BusinessJournalFixture& f) {
  return f.world().core->clock().wallNow().microsecondsSinceEpoch() / 1000;
}

struct PreparedFinal {
  QString key;
  QString source;
};

inline PreparedFinal preparedSettlement(FinalIntentWorld& w, int n) {
  JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
  shape.items = Json::array({ordersLine("L1", 5, 1)});
  const MutationOrder order = w.f.createOrder(shape);
  JournalAdvance advance;
  advance.paymentNo = appliedUlid('P', n);
  advance.fiscalKey = appliedUlid('A', n);
  advance.key = "op-advance-" + std::to_string(n);
  w.f.collectCashPrepayment(order, advance);
  FiscalClockDouble& clock = w.f.world().core->clock();
  const auto now = [&w](JournalAppend& event) { event.occurredAtMillis = appliedWallMillis(w.f); };
  clock.advance(1000);
  w.f.ready(order, "op-ready-" + std::to_string(n), now);
  clock.advance(1000);
  w.f.pickup(order, "op-complete-" + std::to_string(n), "op-ready-" + std::to_string(n), now);
  clock.advance(60000);
  LocalBusinessRepository business = w.f.business();
  const OriginalCashFinalPrepaymentQuote quote =
      awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          w.f.scope(), QStringLiteral("S-1"), QString::fromStdString(order.createKey)));
  const QString key = QString::fromStdString(appliedUlid('Q', n));
  w.prepareWith(business, quote, key);
  clock.advance(1000);
  return PreparedFinal{key, QString::fromStdString(order.createKey)};
}

inline void appliedSettlement(FinalIntentWorld& w, const QString& key) {
  LocalBusinessRepository business = w.f.business();
  const OriginalCashFinalPrepaymentApplication applied =
      awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
          w.f.scope(), w.online, key));
  w.f.orders.adopt(applied.operation());
}

}  // namespace pos::test
