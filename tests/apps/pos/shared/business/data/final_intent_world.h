// A completed prepaid order ready for its final cash settlement, over a real file with the fiscal
// core double: priced by a signed menu, advances collected by the terminal's own act, readied and
// picked up; and the settlement's intent prepared and its cash confirmed through the product's
// operations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/sevilla_issuer_grant.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::test {

inline const QString kFinalIntentKey = QStringLiteral("01JAQZ0000000000000000QPF1");
inline const QString kFinalPaymentNo = QStringLiteral("01JAQZ0000000000000000PAYF");
inline const QString kFinalFiscalKey = QStringLiteral("01JAQZ0000000000000000FXN1");

// The signed menu: a set menu of EUR 10.00 with 10 % tax beside the paella in stock.
inline Json finalIntentMenu() {
  Json paellas = stockEntry(workedGrantFacts(), kStockA, 5);
  paellas["menu_item_id"] = 3;
  return Json{{"currency", "EUR"},
              {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                     ordersCatalogItem(5, "Menu", 1000, 1000)})},
              {"inventory_allocations", Json::array({paellas})}};
}

// The order readied a second after `paid` and picked up a second later, both events accepted by
// the service; the grant's clock a minute on.
inline void completeAcceptedAfter(BusinessJournalFixture& f, const MutationOrder& order,
                                  qint64 paid) {
  const POSBusinessOperation ready = f.ready(
      order, "op-ready", [paid](JournalAppend& event) { event.occurredAtMillis = paid + 1000; });
  const POSBusinessOperation pickup =
      f.pickup(order, "op-complete", "op-ready",
               [paid](JournalAppend& event) { event.occurredAtMillis = paid + 2000; });
  f.acceptFulfillment(ready);
  f.acceptFulfillment(pickup);
  f.world().core->clock().advance(60000);
}

// `menus` set menus on a shift the service confirmed, one advance of EUR 10.00, readied and
// picked up, the order, its advance and both fulfilment events accepted for the pairing
// (restaurant 11, terminal 22); the order's create key.
inline QString acceptedFinalOrder(BusinessJournalFixture& f, qint64 menus) {
  const Json shift = f.confirmedShift();
  JournalOrderShape shape;
  shape.items = Json::array({ordersLine("L1", 5, menus)});
  const MutationOrder order = f.createOrder(shape);
  f.acceptOrder(order, shift);
  // The shift's own row moves the order's instant past the grant's clock.
  f.world().core->clock().advance(60000);
  JournalAdvance advance;
  f.collectCashPrepayment(order, advance);
  JournalCash cash;
  cash.key = advance.key;
  cash.fiscalKey = advance.fiscalKey;
  f.acceptCash(cash);
  const qint64 paid = f.row(QString::fromStdString(advance.key)).occurredAtMillis;
  completeAcceptedAfter(f, order, paid);
  return QString::fromStdString(order.createKey);
}

// `menus` set menus on the open shift S-1, one advance of EUR 10.00, readied and picked up: a
// remainder of (menus - 1) x 1000. `tipPolicy` false: a grant without a cash tip policy. `menus`
// 0: the installation only, for a file a child left (`adopt`). `protocols` those the grant
// lists (none: the fixture's own). `grants` what the grant allows besides.
struct FinalIntentWorld {
  BusinessJournalFixture f;
  OriginalBusinessOnlineScope online;
  QString sourceKey;

  explicit FinalIntentWorld(
      qint64 menus = 3, bool tipPolicy = true,
      const std::optional<FiscalOfflineProtocolSupport>& protocols = std::nullopt,
      const std::vector<std::string>& grants = {})
      : f(
            [tipPolicy, grants](FiscalTestGrant& grant) {
              sevillaIssuerGrant(grant, tipPolicy);
              for (const std::string& one : grants) grant.businessCapabilities.push_back(one);
            },
            std::nullopt, stockContext(), finalIntentMenu(), std::nullopt, protocols),
        online(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
               f.scope().serverOrigin(), 11, 22) {
    if (menus == 0) return;
    f.openShift();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 5, menus)});
    const MutationOrder order = f.createOrder(shape);
    sourceKey = QString::fromStdString(order.createKey);
    JournalAdvance advance;
    f.collectCashPrepayment(order, advance);
    f.ready(order, "op-ready");
    f.pickup(order, "op-complete", "op-ready");
    // The fixture's acts carry instants of their own; the grant's clock follows them.
    f.world().core->clock().advance(60000);
  }

  // The file a killed child left, with the clock past the floor its acts set.
  void adopt(const QString& file) {
    f.world().adopt(file);
    f.world().core->clock().advance(180000);
    sourceKey = f.world().text(
        QStringLiteral("SELECT operation_key FROM pos_business_operations WHERE operation_type = "
                       "'order.create'"));
  }
  QString createKey() const { return sourceKey; }
  LocalBusinessRepository business() { return f.business(); }

  OriginalCashFinalPrepaymentQuote quote() {
    LocalBusinessRepository business = f.business();
    return awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        f.scope(), QStringLiteral("S-1"), createKey()));
  }

  // The identities of a remainder, none for a zero balance.
  LocalCashFinalPrepaymentIntent prepare(const OriginalCashFinalPrepaymentQuote& quote,
                                         const QString& key = kFinalIntentKey,
                                         const QString& paymentNo = kFinalPaymentNo,
                                         const QString& fiscalKey = kFinalFiscalKey) {
    LocalBusinessRepository business = f.business();
    return prepareWith(business, quote, key, paymentNo, fiscalKey);
  }
  LocalCashFinalPrepaymentIntent prepareWith(LocalBusinessRepository& business,
                                             const OriginalCashFinalPrepaymentQuote& quote,
                                             const QString& key = kFinalIntentKey,
                                             const QString& paymentNo = kFinalPaymentNo,
                                             const QString& fiscalKey = kFinalFiscalKey) {
    const bool remainder = quote.amountMinor() > 0;
    return awaitBounded(business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
        f.scope(), remainder ? std::optional<QString>(fiscalKey) : std::nullopt, std::nullopt,
        online, key, remainder ? std::optional<QString>(paymentNo) : std::nullopt, quote));
  }
  LocalCashFinalPrepaymentIntent prepare() { return prepare(quote()); }

  LocalCashFinalPrepaymentIntent confirm(qint64 tendered, qint64 tip, qint64 change,
                                         const QString& key = kFinalIntentKey) {
    LocalBusinessRepository business = f.business();
    return confirmWith(business, tendered, tip, change, key);
  }
  LocalCashFinalPrepaymentIntent confirmWith(LocalBusinessRepository& business, qint64 tendered,
                                             qint64 tip, qint64 change,
                                             const QString& key = kFinalIntentKey) {
    return awaitBounded(business.cashFinalPrepaymentIntents().confirmCashFinalPrepaymentTender(
        f.scope(), change, online, key, tendered, tip));
  }

  std::optional<LocalCashFinalPrepaymentIntent> read(const QString& key = kFinalIntentKey) {
    LocalBusinessRepository business = f.business();
    return awaitBounded(
        business.cashFinalPrepaymentIntents().readCashFinalPrepaymentIntent(f.scope(), key));
  }

  // The core's projections and the clock's reads: a step that asks neither ran no business
  // transaction.
  int coreAsks() {
    return static_cast<int>(
               f.world().core->callsOf(FiscalCoreOp::prepareCashFinalPrepaymentInvoice).size()) +
           f.world().core->clock().reads();
  }

  QString controlColumn(const char* column) {
    const std::vector<PosResultRow> rows =
        f.world().select(QStringLiteral("SELECT ") + QLatin1String(column) +
                             QStringLiteral(" FROM pos_local_queue_items WHERE queue_type = ?"),
                         {QString::fromLatin1(kPosCashFinalPrepaymentControl)});
    if (rows.empty()) return QStringLiteral("no row");
    const PosSqlValue& value = rows.front().at(0);
    if (const auto* text = std::get_if<QString>(&value)) return *text;
    if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
    return QStringLiteral("null");
  }
  void setControl(const QString& assignment, std::vector<PosSqlValue> args = {}) {
    args.emplace_back(QString::fromLatin1(kPosCashFinalPrepaymentControl));
    f.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET ") + assignment +
                      QStringLiteral(" WHERE queue_type = ?"),
                  std::move(args));
  }
};

}  // namespace pos::test
