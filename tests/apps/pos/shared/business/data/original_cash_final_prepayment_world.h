// A completed prepaid order over a real file with the fiscal core double, for the final
// settlement's reads: an order priced by a signed menu, its advances and their refunds through the
// terminal's own acts, each refund's cash handed over, then the order readied and picked up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::test {

// The signed menu: a set menu of EUR 10.00, a banquet of EUR 1000.00 and one of EUR 3000.01,
// each with 10 % tax, beside the paella in stock and water without tax.
inline Json finalMenu() {
  Json paellas = stockEntry(workedGrantFacts(), kStockA, 5);
  paellas["menu_item_id"] = 3;
  return Json{{"currency", "EUR"},
              {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                     ordersCatalogItem(4, "Agua", 400, 0),
                                     ordersCatalogItem(5, "Menu", 1000, 1000),
                                     ordersCatalogItem(6, "Banquete", 100000, 1000),
                                     ordersCatalogItem(7, "Gran banquete", 300001, 1000)})},
              {"inventory_allocations", Json::array({paellas})}};
}

// `quantity` of the menu item `item` (the set menu by default) as the order's one line.
inline Json finalMenus(qint64 quantity, qint64 item = 5) {
  return Json::array({ordersLine("L1", item, quantity)});
}

// The version of the order's bill (B-1 unless named) as it stands.
inline qint64 finalBillVersion(BusinessJournalFixture& f,
                               const QString& billNo = QStringLiteral("B-1")) {
  return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = ?"), {billNo}).front().version;
}
// The content digest an advance's collection recorded.
inline QString finalAdvanceDigest(BusinessJournalFixture& f, const QString& paymentNo) {
  return f.world().text(QStringLiteral("SELECT json_extract(payload_json, "
                                       "'$.facts.source_content_sha256') FROM "
                                       "pos_business_operations WHERE operation_type = "
                                       "'payment.cash' AND json_extract(payload_json, "
                                       "'$.facts.payment_no') = ?"),
                        {paymentNo});
}
// The `n`th refund of the order, "op-advance-refund-<n>", through the terminal's refund act of
// the advance `paymentNo`, quoted first against the bill (B-1 unless named) as it stands, and its
// cash handed over.
inline void refundFinalAdvance(BusinessJournalFixture& f, int n, const std::string& paymentNo,
                               qint64 meal, qint64 tip,
                               const QString& billNo = QStringLiteral("B-1")) {
  const QString payment = QString::fromStdString(paymentNo);
  const QString key = QStringLiteral("op-advance-refund-%1").arg(n);
  const OriginalBusinessOnlineScope online(QString(64, QLatin1Char('a')),
                                           QString(64, QLatin1Char('b')), f.scope().serverOrigin(),
                                           11, 22);
  const std::function<bool()> current = [] { return true; };
  const qint64 version = finalBillVersion(f, billNo);
  const QString digest = finalAdvanceDigest(f, payment);
  LocalBusinessRepository business = f.business();
  const OriginalCashPrepaymentRefundQuote quoted =
      awaitTask(business.cashPrepaymentRefunds().quoteCashPrepaymentRefund(
          f.scope(), version, current, meal, online, payment, QStringLiteral("S-1"), digest, tip));
  f.world().core->clock().advance(1000);
  const std::optional<QString> note =
      meal > 0 ? std::optional<QString>(
                     QStringLiteral("01JAQZ0000000000000000CR%1").arg(n, 2, 10, QLatin1Char('0')))
               : std::nullopt;
  awaitTask(business.cashPrepaymentRefunds().refundCashPrepayment(
      f.scope(), quoted.quoteFingerprint(), version, note, current, meal, online, key, payment,
      QStringLiteral("Guest changed the order"), QStringLiteral("R-%1").arg(n),
      QStringLiteral("S-1"), digest, tip));
  f.orders.adopt(f.row(key));
  f.confirmCashDelivery(key);
}

// One advance as a case wants it; a meal refund of it is `refundMeal` (0: none), a tip-only one
// `refundTip`.
struct FinalAdvance {
  qint64 amount = 1000;
  bool recipient = false;
  qint64 refundMeal = 0;
  qint64 refundTip = 0;
  qint64 tip = 0;
};

// An order of `items` on the open shift S-1 with its advances and their refunds, each refund's
// cash handed over, and then readied and picked up (unless `complete` is false).
struct FinalWorld {
  BusinessJournalFixture f;
  MutationOrder order;
  int refunds = 0;

  // `protocols`: the offline protocols the grant lists, accepted through the journal (none: a
  // grant without protocols); `scope` in place of the fixture's, its installation the one the
  // records name, for a runtime bound to it; `grantShape` changes the grant last.
  explicit FinalWorld(const Json& items, const std::vector<FinalAdvance>& advances = {{}},
                      bool complete = true,
                      const std::optional<FiscalOfflineProtocolSupport>& protocols = std::nullopt,
                      const std::optional<LocalFiscalScope>& scope = std::nullopt,
                      const TestFunction<void(FiscalTestGrant&)>& grantShape = {})
      : f(
            [&scope, &grantShape](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = advanceIssuerAddress();
              grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
              if (scope)
                grant.systemIdentity["installation_number"] = fiscalUtf8(scope->installationNo());
              if (grantShape) grantShape(grant);
            },
            scope, stockContext(), finalMenu(), std::nullopt, protocols) {
    f.openShift();
    JournalOrderShape shape;
    shape.items = items;
    order = f.createOrder(shape);
    int n = 0;
    for (const FinalAdvance& wanted : advances) advance(++n, wanted);
    if (complete) this->complete();
  }

  static std::string paymentNo(int n) { return "01JAQZ0000000000000000PAY" + std::to_string(n); }

  void advance(int n, const FinalAdvance& wanted) {
    JournalAdvance advance;
    advance.paymentNo = paymentNo(n);
    advance.fiscalKey = "01JAQZ0000000000000000ADV" + std::to_string(n);
    advance.key = "op-advance-" + std::to_string(n);
    advance.amountMinor = wanted.amount;
    advance.tipMinor = wanted.tip;
    if (wanted.recipient) advance.recipient = advanceRecipient();
    f.collectCashPrepayment(order, advance);
    if (wanted.refundMeal > 0 || wanted.refundTip > 0) {
      refund(advance.paymentNo, wanted.refundMeal, wanted.refundTip);
    }
  }
  // A refund through the terminal's refund act, quoted first against the bill as it stands.
  void refund(const std::string& paymentNo, qint64 meal, qint64 tip) {
    refundFinalAdvance(f, ++refunds, paymentNo, meal, tip);
  }
  qint64 billVersion() { return finalBillVersion(f); }
  QString advanceDigest(const QString& paymentNo) { return finalAdvanceDigest(f, paymentNo); }
  // Readied and picked up, both at `at` when given.
  void complete(std::optional<qint64> at = std::nullopt) {
    const auto dated = [at](JournalAppend& event) { event.occurredAtMillis = at; };
    f.ready(order, "op-ready", dated);
    f.pickup(order, "op-complete", "op-ready", dated);
  }
  QString createKey() const { return QString::fromStdString(order.createKey); }

  // The quote through `business`, the world's own repository by default.
  OriginalCashFinalPrepaymentQuote quote(const QString& shiftNo = QStringLiteral("S-1"),
                                         LocalBusinessRepository* business = nullptr) {
    if (business) {
      return awaitBounded(business->cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          f.scope(), shiftNo, createKey()));
    }
    LocalBusinessRepository own = f.business();
    return awaitBounded(own.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        f.scope(), shiftNo, createKey()));
  }
  QString outcome(const QString& shiftNo = QStringLiteral("S-1"),
                  LocalBusinessRepository* business = nullptr) {
    return repositoryOutcome([&] { quote(shiftNo, business); });
  }
  std::size_t projections() {
    return f.world().core->callsOf(FiscalCoreOp::prepareCashFinalPrepaymentInvoice).size();
  }
};

}  // namespace pos::test
