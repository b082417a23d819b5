// One one-cent discount of an open order through the order change act, for the hand-run timing
// programs: the fixture's order then stands at the act's result.
#pragma once

#include <QString>

#include "tests/support/business_journal_fixture.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"

namespace pos::bench {

// Sends the discount with the revision and digest held in `order`, then reads back the operation
// row stored under `key` and moves `order` on to what that row records, so that calls can follow
// one another on the same `order`. Each discount needs its own `key`, because the row is found by
// it.
inline void discountBenchOrder(pos::test::BusinessJournalFixture& f,
                               LocalBusinessRepository& business, pos::test::MutationOrder& order,
                               const QString& key) {
  using pos::test::Json;
  pos::test::awaitTask(business.orderMutations().discountOriginalOrder(
      f.scope(), QString::fromStdString(order.billNo),
      OriginalOrderDiscountSelection(QStringLiteral("fixed"), 1, 0, std::nullopt), order.revision,
      order.digest, [] { return true; },
      OriginalBusinessOnlineScope(QString(64, u'a'), QString(64, u'b'), f.scope().serverOrigin(), 5,
                                  7),
      key, QString::fromStdString(order.orderNo), QStringLiteral("Guest request"),
      QString::fromStdString(order.shiftNo), QString::fromStdString(order.createKey)));
  const POSBusinessOperation row = f.row(key);
  const Json facts = readFiscalJson(row.payloadJson).at("facts");
  // The plan sits inside the facts as a JSON string, so it takes a parse of its own.
  const Json plan = readFiscalJson(fiscalText(facts.at("plan_json").get<std::string>()));
  order.chain["history"].push_back(facts.at("command"));
  order.digest = fiscalText(plan.at("after_content_sha256").get<std::string>());
  // Moves together with the digest: entered at revision 4, the call leaves 5, and the next
  // discount passes both.
  ++order.revision;
  f.orders.adopt(row);
  f.world().core->clock().advance(1000);
}

}  // namespace pos::bench
