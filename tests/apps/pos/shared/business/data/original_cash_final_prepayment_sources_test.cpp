// The final settlement of a completed prepaid order read over a real file with the fiscal core
// double: orders priced by a signed menu, advances and their refunds through the terminal's own
// acts, the order readied and picked up, then the quote of what the guest still owes, its
// figures, its evidence, its fingerprint and its intent request.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// What an outcome reads when nothing was thrown, so one string comparison covers success and
// refusal alike.
const QString kFinalOk = QStringLiteral("ok");

// An outcome is compared as whole text, exception type first and message after it, so a refusal by
// the wrong check fails the test even when the type is the same.
QString finalState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Each world is quoted and its figures held to remaining = total - (gross - refunded meal). For
// three menus with advances of 1000 and 1500 and a refund of 300 that is 3000 - (2500 - 300) =
// 800.
TEST(OriginalCashFinalPrepaymentSources, TheQuoteOwesTheConsumedTotalLessTheNetAdvances) {
  struct Case {
    const char* name;
    Json items;
    // The quote must name one advance key per entry. Refunds are counted by the world instead,
    // since an entry may have none.
    std::vector<FinalAdvance> advances;
    qint64 remaining;
    // Meal money alone: the tipped case pays 1000 plus a tip of 100 and still expects 1000 here,
    // and handing the tip back leaves the refunded figure at 0.
    qint64 gross;
    qint64 refunded;
  };
  // An advance is refused once the bill holds a refund, so each case refunds its last advance.
  const std::vector<Case> cases = {
      {"an advance of the whole meal", finalMenus(1), {{.amount = 1000}}, 0, 1000, 0},
      {"a meal refund owes what it gave back",
       finalMenus(1),
       {{.amount = 1000, .refundMeal = 200}},
       200,
       1000,
       200},
      {"one advance short of the total", finalMenus(3), {{.amount = 1000}}, 2000, 1000, 0},
      {"two advances and a refund of the second",
       finalMenus(3),
       {{.amount = 1000}, {.amount = 1500, .refundMeal = 300}},
       800,
       2500,
       300},
      {"a tip-only refund leaves the meal paid",
       finalMenus(1),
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
    // Recomputed from the quote's own parts, so a right remainder beside a wrong total or gross
    // still fails. The tip-only case gives 1000 + 0 - 1000 = 0.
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
    // The core is asked for one projection per quote; the pending order further down expects none.
    EXPECT_EQ(w.projections(), 1u);
  }
}

// The worked figures the acts cannot reach on one unmodified order (no advance follows a refund
// and none exceeds the open balance), on the evidence of a read order.
TEST(OriginalCashFinalPrepaymentSources, TheEvidenceOwesTheWorkedRemainder) {
  // The remainder is total - gross + refunded: 1000 - 1200 + 200 = 0, 1000 - 1000 + 200 = 200 and
  // 2900 - 1000 + 0 = 1900. In the first row the gross exceeds the total, so a difference held at
  // zero before the refund is added back would wrongly give 200.
  struct Case {
    qint64 total;
    qint64 gross;
    qint64 refunded;
    qint64 remaining;
  };
  const std::vector<Case> cases = {
      {1000, 1200, 200, 0}, {1000, 1000, 200, 200}, {2900, 1000, 0, 1900}};
  FinalWorld w(finalMenus(1), {{.amount = 1000}});
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Json facts = quote.facts();
    // The evidence is built from facts without a fingerprint. The snapshot goes in unchanged, so
    // the three figures set below are all that differs between the rows.
    facts.erase("source_fingerprint");
    facts["source_total_minor"] = c.total;
    facts["gross_paid_minor"] = c.gross;
    facts["refunded_meal_minor"] = c.refunded;
    EXPECT_EQ(OriginalCashFinalSourceEvidence(quote.snapshot(), facts).remainingMinor(),
              c.remaining);
  }
}

TEST(OriginalCashFinalPrepaymentSources, ACoreFinalAmountOneUnitOffIsRefused) {
  FinalWorld w(finalMenus(1), {{.amount = 1000}});
  // A genuine answer serves as the template, so the one altered figure is the only reason left for
  // a refusal. The advance of 1000 covers the menu of 1000, which makes a final amount of 0, and 1
  // is the smallest disagreement. The quote must be taken before the script is set, or it would
  // meet the canned answer itself.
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
    // Runs straight on the tables of a completed order that could otherwise be quoted, so the
    // histories stay as they were while one row departs from them.
    TestFunction<void(FinalWorld&)> edit;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a refund row of the order outside the advances' histories",
       [](FinalWorld& w) {
         // The stray refund is tip only, 100 of tip and 0 of meal, so a sum of refunded meals
         // would not notice it: the row's presence under the order is what has to be refused.
         // Selecting from the payments copies the scope, order, bill and shift of the single
         // advance and so yields one new row.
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
         // A copy of the advance's row under a new payment number and fiscal key. It keeps the
         // order and the bill, so the bill now has two payments where the histories name one.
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
         // One unit below the 1000 that the single advance brought in.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET paid_minor = 999"));
       },
       rows},
      {"an accepted completion without its frozen command",
       [](FinalWorld& w) {
         // Only the status moves, so the row claims acceptance with no command behind it. That has
         // a message of its own, apart from the general one about receipts and refunds.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET status = "
                            "'fulfillment_accepted' WHERE operation_key = "
                            "'op-complete'"));
       },
       finalState("Accepted original completion has no frozen command")},
      {"the shift of another employee",
       [](FinalWorld& w) {
         // The acts already journaled are left alone; the shift by itself changes hands.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
       },
       finalState("Actual final execution shift belongs to another employee")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(finalMenus(1), {{.amount = 1000}});
    c.edit(w);
    // Taken after the edit, so the comparison covers what the refused quote does and not the edit.
    // A refusal must leave the file as it found it.
    const QString before = w.f.contents();
    EXPECT_EQ(w.outcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

TEST(OriginalCashFinalPrepaymentSources, AnOrderNotPickedUpIsPending) {
  // The false leaves the completion out, and the next line readies the order without a pickup.
  FinalWorld w(finalMenus(1), {{.amount = 1000}}, false);
  w.f.ready(w.order, "op-ready");
  try {
    w.quote();
    // A quote that returns normally skips the catch and the check in it, so it has to be reported
    // here.
    ADD_FAILURE() << "quoted before the completion";
  } catch (const POSOriginalDependencyPending& pending) {
    // An order not yet picked up is a pending dependency and not a PosStateError like the refusals
    // above; the kind says which dependency is awaited.
    EXPECT_EQ(pending.kind(), POSOriginalDependencyPending::Kind::OfflineOrderSourcePending);
  }
  EXPECT_EQ(w.projections(), 0u);
}

// The read-end check holds the shift to the employee who began the read.
TEST(OriginalCashFinalPrepaymentSources, TheShiftMustStillBeTheEmployeesAtTheEnd) {
  FinalWorld w(finalMenus(1), {{.amount = 1000}});
  // Run twice on one world, before and after the shift changes hands, so the employee is the
  // single difference between acceptance and refusal.
  const auto ending = [&w] {
    LocalBusinessRepository business = w.f.business();
    // The body is no coroutine itself: it hands back the check's task. That task uses the local
    // business, which stays alive because awaitBounded waits within the same scope.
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
  FinalWorld w(finalMenus(1), {{.amount = 1000, .refundTip = 100, .tip = 100}});
  // Held by value, since the quote is a temporary that ends with this statement; the reference
  // taken below then points into this copy.
  const Json refunds = w.quote().advanceFacts().at(0).at("refunds");
  ASSERT_EQ(refunds.size(), 1u);
  const Json& refund = refunds.at(0);
  EXPECT_EQ(refund.at("refund_no"), "R-1");
  // All of the 100 is tip, so there is no meal to correct. The correction document and invoice are
  // null while the tax summaries are an empty array, and a reader of the snapshot has to expect
  // both forms.
  EXPECT_EQ(refund.at("meal_amount_minor"), 0);
  EXPECT_EQ(refund.at("tip_amount_minor"), 100);
  EXPECT_TRUE(refund.at("correction_document").is_null());
  EXPECT_TRUE(refund.at("correction_invoice").is_null());
  EXPECT_EQ(refund.at("correction_tax_summaries"), Json::array());
  EXPECT_TRUE(refund.at("occurred_at_utc").get<std::string>().ends_with("Z"));
}

TEST(OriginalCashFinalPrepaymentSources, AFingerprintMovesWithEveryRefund) {
  // Builds a fresh world per call. The refunds come before complete(), because cash given back
  // after the consumption would be refused.
  const auto fingerprintAfter = [](int refunds) {
    FinalWorld w(finalMenus(1), {{.amount = 1000}}, false);
    for (int n = 0; n < refunds; ++n) w.refund("01JAQZ0000000000000000PAY1", 100, 0);
    w.complete();
    const QString first = w.quote().quoteFingerprint();
    EXPECT_EQ(w.quote().quoteFingerprint(), first);
    return first;
  };
  const QString one = fingerprintAfter(1);
  // Two worlds built by the same acts agree, so nothing random or particular to one file enters
  // the fingerprint. That is what gives the inequality below its meaning: the extra refund is the
  // cause.
  EXPECT_EQ(fingerprintAfter(1), one);
  EXPECT_NE(fingerprintAfter(2), one);
}

TEST(OriginalCashFinalPrepaymentSources, TheIntentRequestKeepsTheAdvancesRecipient) {
  const QString fiscalKey = QStringLiteral("01JAQZ0000000000000000FXN1");
  const QString paymentNo = QStringLiteral("01JAQZ0000000000000000PAYF");
  const QString operationKey = QStringLiteral("01JAQZ0000000000000000QPF1");
  // The address is borrowed from the advance's recipient, so the refusal expected for this one
  // comes from the changed identity and not from a badly formed address.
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
  // The limit is measured on the consumed total and not on what is still owed: with an advance of
  // 1000 a total of 300001 leaves 299001 to pay and still needs a recipient, while exactly 300000
  // does not. An F1 advance supplies its recipient when none is given, and a different one may not
  // replace it.
  const std::vector<Case> cases = {
      {"a total of 300000 needs no recipient", finalMenus(3, 6), false, std::nullopt, kFinalOk},
      {"a total of 300001 needs one", finalMenus(1, 7), false, std::nullopt,
       finalState("Complete F1 identity required for the actual consumed total")},
      {"the F1 advance's recipient is taken", finalMenus(1, 7), true, std::nullopt, kFinalOk},
      {"another recipient is refused", finalMenus(1, 7), true, other,
       finalState("Final application cannot change its original F1 recipient")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(c.items, {{.amount = 1000, .recipient = c.f1Advance}});
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    // Stays empty when intentRequest throws. The refusals have then been checked by their text,
    // and the continue below skips the checks on a request that does not exist.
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
    // Without an F1 advance the field must still be present, with null in it: at() throws on a
    // missing key.
    EXPECT_EQ(values.at("invoice_recipient"), c.f1Advance ? advanceRecipient().fields() : Json());
    // The request reads back strictly as itself.
    EXPECT_EQ(OriginalCashFinalPrepaymentIntentRequest::fromJson(values).encode(),
              request->encode());
  }
}

TEST(OriginalCashFinalPrepaymentSources, AZeroBalanceRequestsNoPayment) {
  FinalWorld w(finalMenus(1), {{.amount = 1000}});
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  // The advance of 1000 covers the total of 1000, so there is no payment to number, and the
  // request is made with neither a fiscal key nor a payment number.
  const OriginalCashFinalPrepaymentIntentRequest request = quote.intentRequest(
      std::nullopt, std::nullopt, QStringLiteral("01JAQZ0000000000000000QPF1"), std::nullopt);
  EXPECT_TRUE(request.zeroBalance());
  EXPECT_TRUE(request.values().at("payment_no").is_null());
  EXPECT_EQ(request.values().at("advance_operation_keys"), Json::array({"op-advance-1"}));
}

// A completion journaled after the acts yet dated before one of them does not follow it; dated at
// the same millisecond it does.
TEST(OriginalCashFinalPrepaymentSources, RefusesACompletionDatedBeforeItsAdvancesOrRefunds) {
  struct Case {
    const char* name;
    const char* act;
    qint64 offset;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"dated before the advance", "op-advance-1", -1,
       finalState("Advance does not precede this actual consumption")},
      {"dated before the refund", "op-advance-refund-1", -1,
       finalState("Actual cash return must precede consumption")},
      {"dated at the refund", "op-advance-refund-1", 0, kFinalOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalWorld w(finalMenus(1), {}, false);
    // The acts a minute after the order, so that the completion still follows the order.
    w.f.world().core->clock().advance(60000);
    w.advance(1, {.amount = 1000, .refundMeal = 200});
    // The offset counts in milliseconds from the named act's stored instant. In the first case the
    // completion precedes the refund as well as the advance, yet the advance's message is
    // expected, so the advances are checked first.
    w.complete(w.f.row(QString::fromLatin1(c.act)).occurredAtMillis + c.offset);
    const QString before = w.f.contents();
    EXPECT_EQ(w.outcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// The facts name the completion by the text stored in the file and every instant in the fixed
// millisecond form; an advance's core payment carries its tip, its gross paid does not.
TEST(OriginalCashFinalPrepaymentSources, TheFactsNameTheCompletionAsStored) {
  FinalWorld w(finalMenus(1), {{.amount = 1000, .refundTip = 100, .tip = 100}});
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  const Json facts = quote.facts();
  const auto utc = [](qint64 millis) {
    return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
        .toStdString();
  };
  // Read from the column as it stands, because the digest is of the stored bytes; a payload parsed
  // and written again could differ in spacing or key order.
  const QByteArray stored =
      w.f.world()
          .text(QStringLiteral("SELECT payload_json FROM pos_business_operations WHERE "
                               "operation_key = 'op-complete'"))
          .toUtf8();
  EXPECT_EQ(facts.at("completion_payload_sha256"),
            QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex().toStdString());
  EXPECT_EQ(facts.at("completed_at_utc"),
            utc(w.f.row(QStringLiteral("op-complete")).occurredAtMillis));
  // The milliseconds are written even when they are zero; a shorter form of the same instant would
  // be different text in the facts.
  EXPECT_TRUE(facts.at("completed_at_utc").get<std::string>().ends_with(".000Z"));
  EXPECT_EQ(facts.at("completion_timezone"), fiscalUtf8(w.f.issueTimezone()));
  EXPECT_EQ(facts.at("gross_paid_minor"), 1000);
  EXPECT_EQ(facts.at("source_total_minor"), 1000);
  EXPECT_EQ(facts.at("source_tax_minor"), 91);
  EXPECT_EQ(facts.at("refund_operation_keys"), Json::array({"op-advance-refund-1"}));
  const Json advance = quote.advanceFacts().at(0);
  // 1100 is the meal of 1000 plus the tip of 100, against the gross paid of 1000 above. The tip
  // handed back is not taken off here but appears among the advance's refunds.
  EXPECT_EQ(advance.at("payment"), (Json{{"amount_minor", 1100},
                                         {"currency", "EUR"},
                                         {"payment_no", FinalWorld::paymentNo(1)},
                                         {"tip_amount_minor", 100}}));
  EXPECT_EQ(advance.at("refunds").at(0).at("occurred_at_utc"),
            utc(w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE refund_no = 'R-1'"))
                    .front()
                    .occurredAtMillis));
}

// This build's core stops the quote at the first call it reaches: nothing reaches the channel
// and nothing is written.
TEST(OriginalCashFinalPrepaymentSources, ThisBuildsCoreStopsTheQuoteBeforeAnyWrite) {
  // The order and its advance are made with the double, so the evidence is complete. Only the
  // quote then runs on the desktop channel, over the same database.
  FinalWorld w(finalMenus(1), {{.amount = 1000}});
  DesktopFiscalChannel desktop;
  auto repository = w.f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString before = w.f.contents();
  EXPECT_EQ(w.outcome(QStringLiteral("S-1"), &business),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
