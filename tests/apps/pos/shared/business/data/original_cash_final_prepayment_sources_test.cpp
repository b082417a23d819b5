// The final settlement of a completed prepaid order read over a real file with the fiscal core
// double: orders priced by a signed menu, advances and their refunds through the terminal's own
// acts, the order readied and picked up, then the quote of what the guest still owes, its
// figures, its evidence, its fingerprint and its intent request.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kFinalOk = QStringLiteral("ok");

QString finalState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// The signed menu: a set menu of EUR 10.00, a banquet of EUR 1000.00 and one of EUR 3000.01,
// each with 10 % tax, beside the paella in stock and water without tax.
Json finalMenu() {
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

  explicit FinalWorld(const Json& items, const std::vector<FinalAdvance>& advances = {{}},
                      bool complete = true)
      : f(
            [](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = advanceIssuerAddress();
              grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
            },
            std::nullopt, stockContext(), finalMenu()) {
    f.openShift();
    JournalOrderShape shape;
    shape.items = items;
    order = f.createOrder(shape);
    int n = 0;
    for (const FinalAdvance& wanted : advances) advance(++n, wanted);
    if (complete) this->complete();
  }

  void advance(int n, const FinalAdvance& wanted) {
    JournalAdvance advance;
    advance.paymentNo = "01JAQZ0000000000000000PAY" + std::to_string(n);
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
    ++refunds;
    const QString payment = QString::fromStdString(paymentNo);
    const QString key = QStringLiteral("op-advance-refund-%1").arg(refunds);
    const OriginalBusinessOnlineScope online(QString(64, QLatin1Char('a')),
                                             QString(64, QLatin1Char('b')),
                                             f.scope().serverOrigin(), 11, 22);
    const std::function<bool()> current = [] { return true; };
    const qint64 version = billVersion();
    const QString digest = advanceDigest(payment);
    LocalBusinessRepository business = f.business();
    const OriginalCashPrepaymentRefundQuote quoted =
        awaitTask(business.cashPrepaymentRefunds().quoteCashPrepaymentRefund(
            f.scope(), version, current, meal, online, payment, QStringLiteral("S-1"), digest,
            tip));
    f.world().core->clock().advance(1000);
    const std::optional<QString> note =
        meal > 0
            ? std::optional<QString>(QStringLiteral("01JAQZ0000000000000000CRN%1").arg(refunds))
            : std::nullopt;
    awaitTask(business.cashPrepaymentRefunds().refundCashPrepayment(
        f.scope(), quoted.quoteFingerprint(), version, note, current, meal, online, key, payment,
        QStringLiteral("Guest changed the order"), QStringLiteral("R-%1").arg(refunds),
        QStringLiteral("S-1"), digest, tip));
    f.orders.adopt(f.row(key));
    deliver(key);
  }
  qint64 billVersion() {
    return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front().version;
  }
  QString advanceDigest(const QString& paymentNo) {
    return f.world().text(QStringLiteral("SELECT json_extract(payload_json, "
                                         "'$.facts.source_content_sha256') FROM "
                                         "pos_business_operations WHERE operation_type = "
                                         "'payment.cash' AND json_extract(payload_json, "
                                         "'$.facts.payment_no') = ?"),
                          {paymentNo});
  }
  void deliver(const QString& key) { f.confirmCashDelivery(key); }
  void complete() {
    f.ready(order, "op-ready");
    f.pickup(order, "op-complete", "op-ready");
  }
  QString createKey() const { return QString::fromStdString(order.createKey); }

  OriginalCashFinalPrepaymentQuote quote(const QString& shiftNo = QStringLiteral("S-1")) {
    LocalBusinessRepository business = f.business();
    return awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        f.scope(), shiftNo, createKey()));
  }
  QString outcome(const QString& shiftNo = QStringLiteral("S-1")) {
    return repositoryOutcome([&] { quote(shiftNo); });
  }
  std::size_t projections() {
    return f.world().core->callsOf(FiscalCoreOp::prepareCashFinalPrepaymentInvoice).size();
  }
};

Json menus(qint64 quantity, qint64 item = 5) {
  return Json::array({ordersLine("L1", item, quantity)});
}

TEST(OriginalCashFinalPrepaymentSources, TheQuoteOwesTheConsumedTotalLessTheNetAdvances) {
  struct Case {
    const char* name;
    Json items;
    std::vector<FinalAdvance> advances;
    qint64 remaining;
    qint64 gross;
    qint64 refunded;
  };
  // An advance is refused once the bill holds a refund, so each case refunds its last advance.
  const std::vector<Case> cases = {
      {"an advance of the whole meal", menus(1), {{.amount = 1000}}, 0, 1000, 0},
      {"a meal refund owes what it gave back",
       menus(1),
       {{.amount = 1000, .refundMeal = 200}},
       200,
       1000,
       200},
      {"one advance short of the total", menus(3), {{.amount = 1000}}, 2000, 1000, 0},
      {"two advances and a refund of the second",
       menus(3),
       {{.amount = 1000}, {.amount = 1500, .refundMeal = 300}},
       800,
       2500,
       300},
      {"a tip-only refund leaves the meal paid",
       menus(1),
       {{.amount = 1000, .refundTip = 100, .tip = 100}},
       0,
       1000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(c.items, c.advances);
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    EXPECT_EQ(quote.amountMinor(), c.remaining);
    EXPECT_EQ(quote.grossPaidMinor(), c.gross);
    EXPECT_EQ(quote.refundedMealMinor(), c.refunded);
    EXPECT_EQ(quote.sourceTotalMinor() + quote.refundedMealMinor() - quote.grossPaidMinor(),
              c.remaining);
    EXPECT_EQ(quote.orderNo(), QStringLiteral("O-1"));
    EXPECT_EQ(quote.billNo(), QStringLiteral("B-1"));
    EXPECT_EQ(quote.shiftNo(), QStringLiteral("S-1"));
    EXPECT_EQ(quote.sourceOrderOperationKey(), w.createKey());
    EXPECT_EQ(quote.completionOperationKey(), QStringLiteral("op-complete"));
    EXPECT_EQ(quote.advanceOperationKeys().size(), static_cast<qsizetype>(c.advances.size()));
    EXPECT_EQ(quote.refundOperationKeys().size(), w.refunds);
    // The bill moved once per advance, order revision and refund.
    EXPECT_EQ(quote.expectedBillVersion(),
              static_cast<qint64>(c.advances.size()) + quote.expectedVersion() + w.refunds);
    EXPECT_EQ(w.projections(), 1u);
  }
}

// The worked figures the acts cannot reach on one unmodified order (no advance follows a refund
// and none exceeds the open balance), on the evidence of a read order.
TEST(OriginalCashFinalPrepaymentSources, TheEvidenceOwesTheWorkedRemainder) {
  struct Case {
    qint64 total;
    qint64 gross;
    qint64 refunded;
    qint64 remaining;
  };
  const std::vector<Case> cases = {
      {1000, 1200, 200, 0}, {1000, 1000, 200, 200}, {2900, 1000, 0, 1900}};
  FinalWorld w(menus(1), {{.amount = 1000}});
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Json facts = quote.facts();
    facts.erase("source_fingerprint");
    facts["source_total_minor"] = c.total;
    facts["gross_paid_minor"] = c.gross;
    facts["refunded_meal_minor"] = c.refunded;
    EXPECT_EQ(OriginalCashFinalSourceEvidence(quote.snapshot(), facts).remainingMinor(),
              c.remaining);
  }
}

TEST(OriginalCashFinalPrepaymentSources, ACoreFinalAmountOneUnitOffIsRefused) {
  FinalWorld w(menus(1), {{.amount = 1000}});
  const OriginalCashFinalPrepaymentQuote zero = w.quote();
  Json answer = zero.projection().values();
  answer["plan"]["total_minor"] = 1;
  w.f.world().core->script(FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
                           FiscalCoreScript::canned(fiscalCanonicalJson(answer, 1 << 20)));
  EXPECT_EQ(w.outcome(), finalState("Sole Go final amount disagrees with exact normal funds"));
}

// Every row and act the quote rests on must be the one its histories name.
TEST(OriginalCashFinalPrepaymentSources, RefusesEvidenceItsHistoriesDoNotHold) {
  const QString rows = finalState("Exact gross receipts, actual refunds and current bill required");
  struct Case {
    const char* name;
    TestFunction<void(FinalWorld&)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a refund row of the order outside the advances' histories",
       [](FinalWorld& w) {
         w.f.world().sql(QStringLiteral(
             "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
             "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, "
             "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
             "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
             "occurred_at_millis) SELECT scope_key, 'R-X', 'op-stray-refund', 'PAY-X', "
             "'op-stray-payment', fiscal_operation_key, NULL, order_no, bill_no, shift_no, "
             "shift_no, "
             "staff_no, 'EUR', 100, 0, 100, 'stray', '{}', request_fingerprint, "
             "occurred_at_millis FROM pos_business_payments"));
       },
       rows},
      {"a payment row of the bill that is no advance",
       [](FinalWorld& w) {
         w.f.world().sql(QStringLiteral(
             "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
             "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
             "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) SELECT "
             "scope_key, 'PAY-X', order_no, bill_no, shift_no, staff_no, 'FISCAL-X', "
             "request_fingerprint, currency, amount_minor, tip_minor, tendered_minor, "
             "change_minor, occurred_at_millis FROM pos_business_payments"));
       },
       rows},
      {"a bill whose paid amount moved",
       [](FinalWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 999"));
       },
       rows},
      {"an accepted completion without its frozen command",
       [](FinalWorld& w) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET status = "
                            "'fulfillment_accepted' WHERE operation_key = "
                            "'op-complete'"));
       },
       finalState("Accepted original completion has no frozen command")},
      {"the shift of another employee",
       [](FinalWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
       },
       finalState("Actual final execution shift belongs to another employee")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(menus(1), {{.amount = 1000}});
    c.edit(w);
    const QString before = w.f.contents();
    EXPECT_EQ(w.outcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

TEST(OriginalCashFinalPrepaymentSources, AnOrderNotPickedUpIsPending) {
  FinalWorld w(menus(1), {{.amount = 1000}}, false);
  w.f.ready(w.order, "op-ready");
  try {
    w.quote();
    ADD_FAILURE() << "quoted before the completion";
  } catch (const POSOriginalDependencyPending& pending) {
    EXPECT_EQ(pending.kind(), POSOriginalDependencyPending::Kind::OfflineOrderSourcePending);
  }
  EXPECT_EQ(w.projections(), 0u);
}

// The read-end check holds the shift to the employee who began the read.
TEST(OriginalCashFinalPrepaymentSources, TheShiftMustStillBeTheEmployeesAtTheEnd) {
  FinalWorld w(menus(1), {{.amount = 1000}});
  const auto ending = [&w] {
    LocalBusinessRepository business = w.f.business();
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& transaction) {
      return business.cashFinalPrepaymentSources().requireCashFinalSourceReadEnd(
          w.f.scope(), QStringLiteral("S-1"), nullptr, transaction);
    };
    awaitBounded(w.f.world().database->transaction(nullptr, std::move(body)));
  };
  EXPECT_EQ(repositoryOutcome(ending), kFinalOk);
  w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
  EXPECT_EQ(repositoryOutcome(ending),
            finalState("Current final execution shift changed employee"));
}

// A tip-only refund enters the snapshot without a correction.
TEST(OriginalCashFinalPrepaymentSources, APureTipReturnCarriesNoCorrection) {
  FinalWorld w(menus(1), {{.amount = 1000, .refundTip = 100, .tip = 100}});
  const Json refunds = w.quote().advanceFacts().at(0).at("refunds");
  ASSERT_EQ(refunds.size(), 1u);
  const Json& refund = refunds.at(0);
  EXPECT_EQ(refund.at("refund_no"), "R-1");
  EXPECT_EQ(refund.at("meal_amount_minor"), 0);
  EXPECT_EQ(refund.at("tip_amount_minor"), 100);
  EXPECT_TRUE(refund.at("correction_document").is_null());
  EXPECT_TRUE(refund.at("correction_invoice").is_null());
  EXPECT_EQ(refund.at("correction_tax_summaries"), Json::array());
  EXPECT_TRUE(refund.at("occurred_at_utc").get<std::string>().ends_with("Z"));
}

TEST(OriginalCashFinalPrepaymentSources, AFingerprintMovesWithEveryRefund) {
  const auto fingerprintAfter = [](int refunds) {
    FinalWorld w(menus(1), {{.amount = 1000}}, false);
    for (int n = 0; n < refunds; ++n) w.refund("01JAQZ0000000000000000PAY1", 100, 0);
    w.complete();
    const QString first = w.quote().quoteFingerprint();
    EXPECT_EQ(w.quote().quoteFingerprint(), first);
    return first;
  };
  const QString one = fingerprintAfter(1);
  EXPECT_EQ(fingerprintAfter(1), one);
  EXPECT_NE(fingerprintAfter(2), one);
}

TEST(OriginalCashFinalPrepaymentSources, TheIntentRequestKeepsTheAdvancesRecipient) {
  const QString fiscalKey = QStringLiteral("01JAQZ0000000000000000FXN1");
  const QString paymentNo = QStringLiteral("01JAQZ0000000000000000PAYF");
  const QString operationKey = QStringLiteral("01JAQZ0000000000000000QPF1");
  const FiscalCashInvoiceRecipient other(QStringLiteral("Otra Empresa SL"), QStringLiteral("nif"),
                                         QStringLiteral("B12345678"), QStringLiteral("ES"),
                                         advanceRecipient().fields().at("address_snapshot"));
  struct Case {
    const char* name;
    Json items;
    bool f1Advance;
    std::optional<FiscalCashInvoiceRecipient> given;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a total of 300000 needs no recipient", menus(3, 6), false, std::nullopt, kFinalOk},
      {"a total of 300001 needs one", menus(1, 7), false, std::nullopt,
       finalState("Complete F1 identity required for the actual consumed total")},
      {"the F1 advance's recipient is taken", menus(1, 7), true, std::nullopt, kFinalOk},
      {"another recipient is refused", menus(1, 7), true, other,
       finalState("Final application cannot change its original F1 recipient")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(c.items, {{.amount = 1000, .recipient = c.f1Advance}});
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    std::optional<OriginalCashFinalPrepaymentIntentRequest> request;
    EXPECT_EQ(repositoryOutcome([&] {
                request.emplace(quote.intentRequest(fiscalKey, c.given, operationKey, paymentNo));
              }),
              c.expected);
    if (!request) continue;
    const Json values = request->values();
    EXPECT_EQ(values.at("amount_minor"), quote.amountMinor());
    EXPECT_EQ(request->quoteFingerprint(), quote.quoteFingerprint());
    EXPECT_EQ(request->sourceFingerprint(), quote.projection().sourceFingerprint());
    EXPECT_EQ(values.at("invoice_recipient"), c.f1Advance ? advanceRecipient().fields() : Json());
    // The request reads back strictly as itself.
    EXPECT_EQ(OriginalCashFinalPrepaymentIntentRequest::fromJson(values).encode(),
              request->encode());
  }
}

TEST(OriginalCashFinalPrepaymentSources, AZeroBalanceRequestsNoPayment) {
  FinalWorld w(menus(1), {{.amount = 1000}});
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  const OriginalCashFinalPrepaymentIntentRequest request = quote.intentRequest(
      std::nullopt, std::nullopt, QStringLiteral("01JAQZ0000000000000000QPF1"), std::nullopt);
  EXPECT_TRUE(request.zeroBalance());
  EXPECT_TRUE(request.values().at("payment_no").is_null());
  EXPECT_EQ(request.values().at("advance_operation_keys"), Json::array({"op-advance-1"}));
}

}  // namespace
}  // namespace pos::test
