// Finals of adjusted prepaid orders: the one-advance and several-advance requests, and the
// precise final financial input the latter proves it can build.
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_by_hand.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_final_fixture.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"

namespace pos::test {
namespace {

// The tests compare these texts whole, exception type included, so rewording a message in the code
// under test means changing it here too. This one covers most refusals of the one-advance form:
// wrong amounts, wrong value types, another zone, a completion that is not UTC or carries
// microseconds, and a plan that does not suit the form.
const QString kFinite =
    QStringLiteral("PosFormatError: Exact actual-R finite final source required");
// Covers more than the order of instants: the one-advance form also answers with this text when
// the refund's instant has no zone or has microseconds, as neither gives an instant it can
// compare.
const QString kPrecede = QStringLiteral("PosFormatError: Actual R must precede fulfillment");
// For a wrong key set: an added key, a removed key, or a list where the refund object belongs.
// Wrong values under the right keys get other texts.
const QString kFields = QStringLiteral("PosFormatError: Exact precise final fields required");
// The several-advance form answers with this when the plan or the call as a whole does not suit
// it: a final left to pay without refunds, too few refunds, an earlier refund it does not support,
// or a completion in local time.
const QString kZeroFinal =
    QStringLiteral("PosFormatError: Exact complete multi-advance zero final required");
// One text for many differences between a refund and its plan: order, instants, numbers, amounts,
// lines, taxes. Because it does not say which check refused, a case must change only what it means
// to test.
const QString kOrdered =
    QStringLiteral("PosFormatError: Ordered actual exact R differs from sole plan");
// Judges the spelling of an instant, not its value. The several-advance form wants a closing Z and
// at most three fraction digits, so "14:10:00.5Z" passes while "14:10:00+00:00", though a valid
// UTC time, does not.
const QString kUtcMillisecond =
    QStringLiteral("PosFormatError: Exact actual UTC millisecond required");
const QString kUnchanged =
    QStringLiteral("PosFormatError: Unchanged complete original advances required");
// Concerns corrections made before the adjustment. Each must share the instant of its refund, lie
// between its advance and the void, have a number text of its own and name the advance it
// corrects.
const QString kPriorIdentity =
    QStringLiteral("PosFormatError: Exact original prior B06 identity/time required");
// The line mapping works on one shape of order: two items before, one after, no packaging on
// either side, and the expected revision after.
const QString kRoots = QStringLiteral("PosFormatError: Finite prior-B06 source roots required");
// The kept line's new key is a digest of its root, the pair of creating operation and first line
// key. This text appears when the key after the void does not follow from that root.
const QString kKeptRoot =
    QStringLiteral("PosFormatError: Kept root lost its original mutation identity");
// Raised when two items share a root, and also when an item's line key matches no line, since in
// both cases the item cannot be paired with exactly one line.
const QString kAmbiguous = QStringLiteral("PosFormatError: Ambiguous original root identity");

FiscalInstant preciseAt(qint64 microseconds) { return FiscalInstant::utc(microseconds); }

// 2025-03-01 at hh:mm:ss UTC.
qint64 preciseMarch(int hour, int minute, int second = 0) {
  // 1740787200 is midnight UTC of that day in seconds. The LL suffix makes the whole sum 64-bit,
  // which the microseconds need. Example: 10:15 adds 36000 + 900 seconds, giving 1740824100, then
  // times 1000000.
  return (1740787200LL + hour * 3600 + minute * 60 + second) * 1000000;
}

// The one advance with an earlier refund of its water: what the void leaves is charged again on
// the final when the adjustment refunds EUR 5.00 beyond what it takes off.
Json precisePriorAdvance() {
  // The refund is built from the finished advance, so the advance has to exist first. The 400 is
  // the whole price of the water in cents.
  Json advance = adjustmentFullAdvance();
  advance["refunds"] = Json::array({precisePriorWaterRefund(advance, 400, "2025-03-01T13:45:00Z")});
  return advance;
}

// Follows an accepted request through the one-advance form and checks what is normalised and what
// is left as written.
TEST(FiscalPrepaidConsumptionFinalSnapshot, OneAdvanceKeepsTheRequestItWasGiven) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.single();
  const FiscalPrepaidConsumptionFinalSnapshot snapshot = preciseSingleOf(c, c.refunds[0]);
  const Json values = snapshot.values();
  EXPECT_EQ(values["version"], 1);
  // Completion is always written with three fraction digits, even when they are zero, whereas the
  // refund's own "10:15:00Z" further down stays without any.
  EXPECT_EQ(values["completed_at_utc"], "2025-03-01T10:20:00.000Z");
  EXPECT_EQ(values["issue_timezone"], "Europe/Madrid");
  // The adjustment goes in as a JSON object, not as a string holding JSON, so it is compared with
  // the parsed text of the request.
  EXPECT_EQ(values["adjustment"], readFiscalJson(c.snapshot.encode()));
  // ASSERT rather than EXPECT, because the next line indexes the first refund and must not run on
  // an empty list.
  ASSERT_EQ(values["refunds"].size(), 1u);
  const Json& refund = values["refunds"][0];
  // The refund's own text is kept; its credit note in the canonical form of documents.
  EXPECT_EQ(refund["occurred_at_utc"], "2025-03-01T10:15:00Z");
  EXPECT_EQ(refund["meal_amount_minor"], 400);
  // The canonical form writes out every key of a document, 38 in all, so keys the request left out
  // are present too. Normalising does not touch the values: the original's issue time keeps its
  // +01:00 offset.
  EXPECT_EQ(refund["correction_document"].size(), 38u);
  EXPECT_EQ(refund["correction_document"]["original_issued_at"], "2025-03-01T13:30:00+01:00");
  // The encoded text is just the canonical JSON of the values. The plan is not among them and is
  // kept beside them as its own text, unchanged.
  EXPECT_EQ(snapshot.encoded(), fiscalCanonicalJson(values, kFiscalPrepaidAdjustmentBudget));
  EXPECT_EQ(snapshot.planText(), c.plan.encoded());
}

// Each row departs from an accepted request in the refund, the completion instant or the zone, and
// names the exact refusal. The expected text also shows which check comes to bear, such as key
// set, values or order of time.
TEST(FiscalPrepaidConsumptionFinalSnapshot, OneAdvanceChecksRefundTimeAndSource) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.single();
  const Json refund = c.refunds[0];
  // The changes apply to the refund, while completion and zone are passed as arguments. The limit
  // in time is inclusive: refunded at 10:15:00.000, a completion at 10:15:00.000 passes and one at
  // 10:14:59.999 does not. An instant with an offset is compared by value, so 11:15+01:00 counts
  // as 10:15Z. FiscalInstant::local takes the same microsecond count as the accepted row, so only
  // its not being UTC is refused.
  const struct {
    const char* label;
    std::vector<FiscalJsonChange> changes;
    FiscalInstant completedAt;
    QString zone;
    QString expected;
  } cases[] = {
      {"the fixture", {}, kPreciseSingleCompletedAt, kPreciseZone, kFiscalNoError},
      {"a completion at the refund instant",
       {},
       preciseAt(preciseMarch(10, 15)),
       kPreciseZone,
       kFiscalNoError},
      {"a completion one millisecond earlier",
       {},
       preciseAt(preciseMarch(10, 15) - 1000),
       kPreciseZone,
       kPrecede},
      {"a refund instant of an offset",
       {{"/occurred_at_utc", "2025-03-01T11:15:00+01:00"}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kFiscalNoError},
      {"a refund instant without zone",
       {{"/occurred_at_utc", "2025-03-01T10:15:00"}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kPrecede},
      {"a refund instant with microseconds",
       {{"/occurred_at_utc", "2025-03-01T10:15:00.000500Z"}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kPrecede},
      {"a completion in local time",
       {},
       FiscalInstant::local(kPreciseSingleCompletedAt.microsecondsSinceEpoch()),
       kPreciseZone,
       kFinite},
      {"a completion with microseconds",
       {},
       preciseAt(kPreciseSingleCompletedAt.microsecondsSinceEpoch() + 1),
       kPreciseZone,
       kFinite},
      {"a meal one cent short",
       {{"/meal_amount_minor", 399}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kFinite},
      {"a tip of 1", {{"/tip_amount_minor", 1}}, kPreciseSingleCompletedAt, kPreciseZone, kFinite},
      {"an instant that is no text",
       {{"/occurred_at_utc", 1}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kFinite},
      {"summaries that are no list",
       {{"/correction_tax_summaries", nullptr}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kFinite},
      {"the zone of the Canaries",
       {},
       kPreciseSingleCompletedAt,
       QStringLiteral("Atlantic/Canary"),
       kFinite},
      {"an eighth key", {{"/extra", 1}}, kPreciseSingleCompletedAt, kPreciseZone, kFields},
      {"no correction invoice",
       {{"/correction_invoice", kFiscalJsonRemoved}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kFields},
      {"a refund number with a space",
       {{"/refund_no", "R 1"}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       kReference},
      {"a credit note of an unknown key",
       {{"/correction_document/extra", 1}},
       kPreciseSingleCompletedAt,
       kPreciseZone,
       QStringLiteral("PosFormatError: Exact final projection fields required")},
  };
  for (const auto& row : cases) {
    // A fresh copy for each row, so that no change carries over into the next.
    Json changed = refund;
    for (const FiscalJsonChange& change : row.changes) changed = fiscalJsonChanged(changed, change);
    EXPECT_EQ(raised([&] { preciseSingleOf(c, changed, row.completedAt, row.zone); }), row.expected)
        << row.label;
  }
  // This form takes the refund object itself. A list, even of one correct refund, fails the check
  // of its keys.
  EXPECT_EQ(raised([&] { preciseSingleOf(c, Json::array({refund})); }), kFields);
}

// Covers the pairing of plan and adjustment, and which plans the one-advance form accepts: one
// advance, and either no earlier refund or something left to invoice.
TEST(FiscalPrepaidConsumptionFinalSnapshot, OneAdvanceNeedsItsOwnPlanAndOneAdvance) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.single();
  // A plan of another adjustment fails as the plan decoder refuses it.
  Json otherAdvances = PreciseFinalFixture::singleAdvances();
  // Another payment number is enough to make it a different adjustment, and so a plan that does
  // not belong to the first one.
  otherAdvances[0]["payment"]["payment_no"] = adjustmentUlid('P', 2);
  const PreciseFinalCase other = fixture.single(otherAdvances);
  const QString refusal = raised(
      [&] { FiscalPrepaidConsumptionAdjustmentPlan::fromCore(other.plan.encoded(), c.snapshot); });
  // Without this check the comparison below would also hold if neither call raised anything, since
  // both results would then be the same no-error text.
  EXPECT_TRUE(refusal.startsWith(QStringLiteral("PosFormatError: "))) << refusal.toStdString();
  EXPECT_EQ(raised([&] {
              // Calls the constructor directly because the helper takes adjustment and plan from
              // one case, and here they have to come from two.
              FiscalPrepaidConsumptionFinalSnapshot(c.refunds[0], c.snapshot, other.plan,
                                                    kPreciseSingleCompletedAt, kPreciseZone);
            }),
            refusal);

  // Two advances need the several-advance form.
  const PreciseFinalCase two = fixture.planned(fixture.multiRequest());
  // The later completion is passed on purpose. These refunds are paid after 14:00, so with the
  // default completion of 10:20 the order of time would be a second reason to refuse.
  EXPECT_EQ(raised([&] { preciseSingleOf(two, two.refunds[0], kPreciseMultiCompletedAt); }),
            kFinite);

  // An earlier refund and nothing left to invoice.
  const PreciseFinalCase zero = fixture.single(Json::array({precisePriorAdvance()}));
  // The water was already refunded, so its void frees no money and the plan holds no refund. The
  // refund passed below is therefore borrowed from the first case.
  EXPECT_EQ(zero.plan.finalPlan()["total_minor"], 0);
  EXPECT_EQ(zero.plan.refunds(), Json::array());
  EXPECT_EQ(raised([&] { preciseSingleOf(zero, c.refunds[0]); }), kFinite);

  // An earlier refund and something left: accepted.
  fixture.core.adjustmentRefundBeyondNeed = 500;
  // The extra refund must be set before this case is planned, because the plan is made inside
  // single(). It is set only after the zero case above, which relies on the default. The 500
  // returned is then the 500 the final has to charge.
  const PreciseFinalCase left = fixture.single(Json::array({precisePriorAdvance()}));
  EXPECT_EQ(left.plan.finalPlan()["total_minor"], 500);
  EXPECT_EQ(raised([&] { preciseSingleOf(left, left.refunds[0]); }), kFiscalNoError);
}

// The several-advance form takes a list of refunds and holds it against the plan's own list,
// position by position. The table changes the refunds only; plan and adjustment stay the same
// throughout.
TEST(FiscalPrepaidConsumptionFinalSnapshot, SeveralAdvancesFollowThePlanInOrder) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.planned(fixture.multiRequest());
  // The checks below index both refunds, so the test stops here if the plan gives another number.
  ASSERT_EQ(c.refunds.size(), 2u);
  EXPECT_EQ(c.plan.finalPlan()["total_minor"], 0);
  const FiscalPrepaidConsumptionFinalSnapshot snapshot = preciseMultipleOf(c, c.refunds);
  const Json values = snapshot.values();
  EXPECT_EQ(values["refunds"][0]["refund_no"], "R-1");
  EXPECT_EQ(values["refunds"][1]["refund_no"], "R-2");
  EXPECT_EQ(values["completed_at_utc"], "2025-03-01T14:20:00.000Z");
  EXPECT_EQ(snapshot.planText(), c.plan.encoded());
  // Before the refunds are paid, the latest completion the request can state proves the final
  // will fit.
  const FiscalInstant latest = FiscalInstant::utc(253402300799999000);
  // The latest instant is the last millisecond of year 9999. Its text has 24 characters like that
  // of any other completion, so the size of the request does not depend on the real time, and no
  // refund can lie after it.
  EXPECT_EQ(preciseMultipleOf(c, c.refunds, latest).values()["completed_at_utc"],
            "9999-12-31T23:59:59.999Z");

  // Both refunds at one instant show that times may be equal but not go back. The texts ".5Z" and
  // ".500Z" differ on purpose: refund and credit note are compared as instants, not as strings.
  Json sameMillisecond = c.refunds;
  for (Json& refund : sameMillisecond) {
    refund["occurred_at_utc"] = "2025-03-01T14:10:00.5Z";
    refund["correction_document"]["issued_at"] = "2025-03-01T14:10:00.500Z";
  }
  // An empty path replaces the whole list. Rows that move a refund in time move its credit note as
  // well, because a difference between the two is refused with the same text and would hide the
  // check meant. Rows on the spelling of an instant change the refund alone, as they expect a text
  // of their own. Number texts must differ from those of the advances as well as from each other,
  // and a refund number may not equal a payment number.
  const FiscalChangeCase cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"both at one millisecond", {{"", sameMillisecond}}, kFiscalNoError},
      {"swapped", {{"/0", c.refunds[1]}, {"/1", c.refunds[0]}}, kOrdered},
      {"one refund less", {{"", Json::array({c.refunds[0]})}}, kZeroFinal},
      {"before the void",
       {{"/0/occurred_at_utc", "2025-03-01T13:59:00Z"},
        {"/0/correction_document/issued_at", "2025-03-01T13:59:00Z"}},
       kOrdered},
      {"going back in time",
       {{"/1/occurred_at_utc", "2025-03-01T14:09:00Z"},
        {"/1/correction_document/issued_at", "2025-03-01T14:09:00Z"}},
       kOrdered},
      {"after the completion",
       {{"/1/occurred_at_utc", "2025-03-01T14:21:00Z"},
        {"/1/correction_document/issued_at", "2025-03-01T14:21:00Z"}},
       kOrdered},
      {"four fraction digits",
       {{"/0/occurred_at_utc", "2025-03-01T14:10:00.1234Z"}},
       kUtcMillisecond},
      {"an offset of zero", {{"/0/occurred_at_utc", "2025-03-01T14:10:00+00:00"}}, kUtcMillisecond},
      {"a credit note of another instant",
       {{"/0/correction_document/issued_at", "2025-03-01T14:10:01Z"}},
       kOrdered},
      {"another recipient",
       {{"/1/correction_document/recipient_name", "Otra SL"}},
       QStringLiteral("PosFormatError: Actual R changed immutable original identity")},
      {"a repeated document number text",
       {{"/1/correction_document/document_number_text", "R5-2025-101"}},
       kOrdered},
      {"the number text of an advance",
       {{"/1/correction_document/document_number_text", "T1-2025-101"}},
       kOrdered},
      {"a refund number of a payment", {{"/1/refund_no", adjustmentUlid('P', 1)}}, kOrdered},
      {"a repeated refund number", {{"/1/refund_no", "R-1"}}, kOrdered},
      {"a meal one cent short", {{"/0/meal_amount_minor", 199}}, kOrdered},
      {"a tip", {{"/0/tip_amount_minor", 1}}, kOrdered},
      {"a complete invoice's rectification",
       {{"/0/correction_document/provider_invoice_type_snapshot", "R1"}},
       kOrdered},
      {"a correction replacing a document",
       {{"/0/correction_document/replaced_documents", Json::array({"x"})}},
       kOrdered},
      {"a correction replacing nothing",
       {{"/0/correction_document/replaced_documents", Json::array()}},
       kFiscalNoError},
      {"another correction line",
       {{"/0/correction_invoice/lines/0/description", "Agua con gas"}},
       kOrdered},
      {"other tax summaries", {{"/0/correction_tax_summaries", Json::array()}}, kOrdered},
      {"another issuer address",
       {{"/0/correction_invoice/issuer_address_snapshot/city", "Sevilla"}},
       kOrdered},
      {"a correction invoice of a fourth key", {{"/0/correction_invoice/extra", 1}}, kFields},
      {"a refund of an eighth key", {{"/0/extra", 1}}, kFields},
      {"a refund number with a space", {{"/0/refund_no", "R 1"}}, kReference},
  };
  expectFiscalChangeCases(c.refunds, cases,
                          [&](const Json& refunds) { preciseMultipleOf(c, refunds); });
  // The count of microseconds is that of the accepted completion; only the local kind differs. The
  // one-advance form refuses the same thing with its own text, kFinite.
  EXPECT_EQ(raised([&] {
              preciseMultipleOf(
                  c, c.refunds,
                  FiscalInstant::local(kPreciseMultiCompletedAt.microsecondsSinceEpoch()));
            }),
            kZeroFinal);
}

// Here the advances vary and the plan is made anew for each row, so the refunds always agree with
// their plan and the refusal concerns the advances themselves.
TEST(FiscalPrepaidConsumptionFinalSnapshot, SeveralAdvancesNeedUnchangedDistinctAdvances) {
  PreciseFinalFixture fixture;
  // The helpers take amount and quantity separately, and the two must agree: a water costs 400, so
  // 200 is "0.5"; a paella costs 1250, so 2500 is "2". The 227 is the tax within 2500 at 10
  // percent, 2500 / 11 rounded.
  const Json water = adjustmentWater(200, "0.5");
  const Json paella = adjustmentPaella(2500, 227, "2");
  Json tipped = PreciseFinalFixture::multiAdvances();
  // The tip sits on the advance's payment, not on a refund, which is why the row expects the text
  // about the advances and not the one about the plan.
  tipped[0]["payment"]["amount_minor"] = 300;
  tipped[0]["payment"]["tip_amount_minor"] = 100;
  Json issuedLater = PreciseFinalFixture::multiAdvances();
  // One millisecond after the void at 14:00:00.000, the smallest step this form can state.
  issuedLater[1]["original_document"]["issued_at"] = "2025-03-01T14:00:00.001Z";
  Json canary = PreciseFinalFixture::multiAdvances();
  canary[1]["original_document"]["operation_timezone_snapshot"] = "Atlantic/Canary";
  Json sameText = PreciseFinalFixture::multiAdvances();
  sameText[1]["original_document"]["document_number_text"] = "T1-2025-101";
  Json withPrior = PreciseFinalFixture::multiAdvances();
  // An advance of 300 with 100 refunded earlier still holds 200 for the water. It serves as the
  // base of the row with three advances.
  withPrior[0] = adjustmentAdvance(1, Json::array({adjustmentWater(300, "0.75")}));
  withPrior[0]["refunds"] =
      Json::array({precisePriorWaterRefund(withPrior[0], 100, "2025-03-01T13:45:00Z")});
  Json threeWithPrior = withPrior;
  // A third advance of ten cents, 10 / 1250 = 0.008 of a paella, is enough to leave the shape of
  // two advances in which an earlier refund is accepted.
  threeWithPrior.push_back(adjustmentAdvance(3, Json::array({adjustmentPaella(10, 1, "0.008")})));
  // Net of the earlier refund the advances hold 200 and 200 + 2500, together the 2900 of the whole
  // order. What the row tests is the place of the refund: this form takes an earlier one on the
  // first advance, as a later test shows.
  Json priorOnSecond =
      Json::array({adjustmentAdvance(1, Json::array({water})),
                   adjustmentAdvance(2, Json::array({adjustmentWater(300, "0.75"), paella}))});
  priorOnSecond[1]["refunds"] =
      Json::array({precisePriorWaterRefund(priorOnSecond[1], 100, "2025-03-01T13:45:00Z")});
  // Advances of 400 + 1600 = 2000 against the 2500 that remain after the void leave 500 to invoice
  // and nothing to pay back. The quantity "1.28" is 1600 / 1250.
  const Json somethingLeft =
      Json::array({adjustmentAdvance(1, Json::array({adjustmentWater(400, "1")})),
                   adjustmentAdvance(2, Json::array({adjustmentPaella(1600, 145, "1.28")}))});
  const struct {
    const char* label;
    Json advances;
    QString expected;
  } cases[] = {
      {"the fixture", PreciseFinalFixture::multiAdvances(), kFiscalNoError},
      {"a final of EUR 5.00 without refunds", somethingLeft, kZeroFinal},
      {"three advances, one with an earlier refund", threeWithPrior, kZeroFinal},
      {"the earlier refund on the second advance", priorOnSecond, kZeroFinal},
      {"an advance with a tip", tipped, kUnchanged},
      {"an advance issued after the void", issuedLater, kUnchanged},
      {"an advance of another zone", canary, kUnchanged},
      {"two advances of one number text", sameText, kUnchanged},
  };
  for (const auto& row : cases) {
    // Planning happens inside the guarded call, so a refusal by the planner would show up as a
    // wrong text for this row instead of ending the test.
    const QString outcome = raised([&] {
      const PreciseFinalCase c = fixture.planned(fixture.multiRequest(row.advances));
      preciseMultipleOf(c, c.refunds);
    });
    EXPECT_EQ(outcome, row.expected) << row.label;
  }
  // The void's own instant must be a strict UTC instant.
  Json request = fixture.multiRequest();
  // The same instant as "14:00:00Z", refused only for how it is written.
  request["mutation"]["command"]["occurred_at_utc"] = "2025-03-01T14:00:00+00:00";
  EXPECT_EQ(raised([&] {
              const PreciseFinalCase c = fixture.planned(request);
              preciseMultipleOf(c, c.refunds);
            }),
            kUtcMillisecond);
}

// Two advances of half the paella each, the first with its water refunded earlier; the void of
// the water takes nothing more off, the adjustment returns EUR 5.00 of the first advance's paella
// and the final charges it again.
Json precisePriorAdvances() {
  // The tax of 2500 is 227, an odd number of cents, so the halves carry 114 and 113. Giving both
  // halves the same tax would miss the order's total by a cent.
  Json first = adjustmentAdvance(
      1, Json::array({adjustmentPaella(1250, 114, "1"), adjustmentWater(400, "1")}));
  first["refunds"] = Json::array({precisePriorWaterRefund(first, 400, "2025-03-01T13:45:00Z")});
  return Json::array(
      {first, adjustmentAdvance(2, Json::array({adjustmentPaella(1250, 113, "1")}))});
}

// Checks that earlier credit notes are held to the same standard as new ones. The paths start at
// the list of advances, so each row is planned again from changed advances.
TEST(FiscalPrepaidConsumptionFinalSnapshot, SeveralAdvancesKeepTheEarlierCorrections) {
  PreciseFinalFixture fixture;
  // Without the extra refund the plan would have nothing to pay back and a final of zero, not the
  // 500 expected below. It must be set before the cases are planned.
  fixture.core.adjustmentRefundBeyondNeed = 500;
  // Refund and credit note move together wherever the row tests the time window, since a gap of
  // one millisecond between them is already refused with the same text. The last row, 14:45+01:00,
  // is the accepted 13:45Z written another way, and fails for the spelling alone.
  const struct {
    const char* label;
    std::vector<FiscalJsonChange> changes;
    QString expected;
  } cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"another recipient",
       {{"/0/refunds/0/correction_document/recipient_name", "Otra SL"}},
       QStringLiteral("PosFormatError: Original B06 changed its original identity")},
      {"a credit note one millisecond after its refund",
       {{"/0/refunds/0/correction_document/issued_at", "2025-03-01T13:45:00.001Z"}},
       kPriorIdentity},
      {"a refund after the void",
       {{"/0/refunds/0/occurred_at_utc", "2025-03-01T14:00:01Z"},
        {"/0/refunds/0/correction_document/issued_at", "2025-03-01T14:00:01Z"}},
       kPriorIdentity},
      {"a refund before its advance",
       {{"/0/refunds/0/occurred_at_utc", "2025-03-01T12:29:59Z"},
        {"/0/refunds/0/correction_document/issued_at", "2025-03-01T12:29:59Z"}},
       kPriorIdentity},
      {"a credit note of its advance's number text",
       {{"/0/refunds/0/correction_document/document_number_text", "T1-2025-101"}},
       kPriorIdentity},
      {"a credit note naming another original",
       {{"/0/refunds/0/correction_document/original_document_number_text", "T1-2025-102"}},
       kPriorIdentity},
      {"a refund instant of an offset",
       {{"/0/refunds/0/occurred_at_utc", "2025-03-01T14:45:00+01:00"}},
       kUtcMillisecond},
  };
  for (const auto& row : cases) {
    Json advances = precisePriorAdvances();
    for (const FiscalJsonChange& change : row.changes) {
      advances = fiscalJsonChanged(advances, change);
    }
    const QString outcome = raised([&] {
      const PreciseFinalCase c = fixture.planned(fixture.multiRequest(advances));
      // Runs only if planning succeeded. It shows that a changed row still reaches the final with
      // EUR 5.00 to charge, so the refusal that follows comes from the final and not from a
      // different plan.
      EXPECT_EQ(c.plan.finalPlan()["total_minor"], 500);
      preciseMultipleOf(c, c.refunds);
    });
    EXPECT_EQ(outcome, row.expected) << row.label;
  }
}

// Builds the precise input from its four sources (the snapshot's values, the request, the plan and
// the line mapping) and checks where each part of it is taken from.
TEST(FiscalPreciseFinalFinancialInput, MapsTheKeptLineAndStatesTheWholeAdjustment) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.planned(fixture.multiRequest());
  const FiscalPreciseLineKeyMapping mapping =
      preciseOriginalLineKeys(c.plan.before(), c.plan.after());
  // The key is worked out by the helper from operation and line key, then fixed below as a
  // literal, so that an error shared by helper and code would still be seen.
  const std::string kept = preciseKeptLineKey(kOrdersCreateKey, "L1");
  // The root ["op-create-1","L1"] is 19 bytes of canonical JSON; sha256sum of them begins
  // 21a04027efee05e2d89d834c2ebf5ed849b16874442ea1d7 (48 digits).
  EXPECT_EQ(kept, "mut:21a04027efee05e2d89d834c2ebf5ed849b16874442ea1d7");
  EXPECT_EQ(fiscalUtf8(mapping.keptLineKey), kept);
  // Four characters of "mut:" and 48 hexadecimal digits, which is 24 bytes of the digest and not
  // its full 32.
  EXPECT_EQ(mapping.keptLineKey.size(), 52);
  EXPECT_EQ(mapping.beforeLineKey, QStringLiteral("L1"));

  const FiscalPrepaidConsumptionFinalSnapshot snapshot = preciseMultipleOf(c, c.refunds);
  const Json values = snapshot.values();
  const Json request = readFiscalJson(c.snapshot.encode());
  const Json input = preciseFinalFinancialInput(values, request, c.plan, mapping);
  // The keys are collected in iteration order and compared as a list, so the test fixes their
  // order as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : input.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "adjustment", "refunds", "completed_at_utc",
                                            "issue_timezone"}));
  const Json& adjustment = input["adjustment"];
  keys.clear();
  for (const auto& [key, value] : adjustment.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "version", "environment", "currency", "adjustment_operation_key",
                      "occurred_at_utc", "mutation_plan_sha256", "before_content_sha256",
                      "after_content_sha256", "before_invoice", "before_tax_lines", "after_invoice",
                      "after_tax_lines", "line_mappings", "advances"}));
  // Each line from before the void has an entry. The voided one maps to an empty key instead of
  // being left out, so a reader can tell "removed" from "forgotten".
  EXPECT_EQ(adjustment["line_mappings"],
            Json::array({Json{{"before_line_key", "L1"}, {"after_line_key", kept}},
                         Json{{"before_line_key", "L2"}, {"after_line_key", ""}}}));
  EXPECT_EQ(
      adjustment["environment"],
      request["mutation"]["chain"]["authorities"][0]["grant"]["expected"]["scope"]["environment"]);
  EXPECT_EQ(adjustment["adjustment_operation_key"], "op-void-2");
  EXPECT_EQ(adjustment["occurred_at_utc"], "2025-03-01T14:00:00.000Z");
  // The digest is taken over the canonical form of the mutation plan, not over its text as
  // received, so the order of keys in that text does not matter.
  EXPECT_EQ(adjustment["mutation_plan_sha256"],
            fiscalUtf8(fiscalSnapshotFingerprint(readFiscalJson(c.plan.mutation().planText()),
                                                 kFiscalPrepaidAdjustmentBudget)));
  EXPECT_EQ(adjustment["before_content_sha256"], fiscalUtf8(fixture.created));
  // Tax lines before the void use the old keys and those after it the new one. The mapping above
  // is what joins the two sides.
  EXPECT_EQ(adjustment["after_tax_lines"][0]["line_key"], kept);
  EXPECT_EQ(adjustment["before_tax_lines"][1], (Json{{"line_key", "L2"},
                                                     {"tax_class_code", "vat:0"},
                                                     {"rate_basis_points", 0},
                                                     {"treatment", "zero"},
                                                     {"total_minor", 400},
                                                     {"tax_minor", 0}}));
  // Advances and refunds go in unchanged, each refund with the canonical credit note the snapshot
  // made of it.
  EXPECT_EQ(adjustment["advances"], request["advances"]);
  EXPECT_EQ(input["refunds"], values["refunds"]);
}

// Tests the mapping alone, without building a final: the two order sources are changed as JSON,
// encoded again and decoded by fromCore.
TEST(FiscalPreciseFinalFinancialInput, RefusesOrdersOfAnotherShape) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.planned(fixture.multiRequest());
  const Json before = readFiscalJson(c.plan.before().encoded());
  const Json after = readFiscalJson(c.plan.after().encoded());
  // Serves to add a surplus item or to repeat a root, as it is already a well-formed item.
  const Json item = before["state"]["state"]["draft"]["items"][0];
  const std::string longKey(101, 'k');
  struct Case {
    const char* label;
    std::vector<FiscalJsonChange> before;
    std::vector<FiscalJsonChange> after;
    QString expected;
  };
  // The row with the old key changes it in three places, the draft's lines, the invoice and the
  // tax lines, so that the source agrees with itself and only the link to the root is broken. The
  // last row does the reverse: the key stays and the operation it was derived from changes.
  const Case cases[] = {
      {"the fixture", {}, {}, kFiscalNoError},
      {"one item before", {{"/state/state/draft/items", Json::array({item})}}, {}, kRoots},
      {"three items before", {{"/state/state/draft/items/2", item}}, {}, kRoots},
      {"two items after", {}, {{"/state/state/draft/items/1", item}}, kRoots},
      {"revision 3 after", {}, {{"/state/state/revision", 3}}, kRoots},
      {"packaging before",
       {{"/state/state/draft/packaging", Json::array({Json::object()})}},
       {},
       kRoots},
      {"packaging after",
       {},
       {{"/state/state/draft/packaging", Json::array({Json::object()})}},
       kRoots},
      {"one root twice", {{"/state/state/draft/items/1", item}}, {}, kAmbiguous},
      {"a line without tax line", {{"/state/state/draft/items/1/line_key", "L9"}}, {}, kAmbiguous},
      {"an empty line key",
       {{"/state/state/draft/items/1/line_key", ""}},
       {},
       QStringLiteral("PosFormatError: Exact original root identity required")},
      {"a source of 101 characters",
       {{"/state/state/draft/items/1/source_operation_key", longKey}},
       {},
       kReference},
      {"an item of no source",
       {{"/state/state/draft/items/1/source_operation_key", kFiscalJsonRemoved}},
       {},
       kReference},
      {"a line that kept its old key",
       {},
       {{"/state/state/draft/invoice_lines/0/line_key", "L1"},
        {"/invoice/lines/0/line_key", "L1"},
        {"/tax_lines/0/line_key", "L1"}},
       kKeptRoot},
      {"a root of another operation",
       {},
       {{"/state/state/draft/items/0/source_operation_key", "op-other"}},
       kKeptRoot},
  };
  for (const Case& row : cases) {
    Json changedBefore = before;
    for (const FiscalJsonChange& change : row.before) {
      changedBefore = fiscalJsonChanged(changedBefore, change);
    }
    Json changedAfter = after;
    for (const FiscalJsonChange& change : row.after) {
      changedAfter = fiscalJsonChanged(changedAfter, change);
    }
    // Each source carries a digest of its inner state, which a change would leave stale. It is
    // computed again for both, so that the shape of the order is what gets tested and not the
    // digest. Invoice and tax lines lie outside that inner state.
    for (Json* source : {&changedBefore, &changedAfter}) {
      (*source)["state"]["content_sha256"] =
          fiscalUtf8(fiscalDoubleStateDigest((*source)["state"]["state"]));
    }
    const QString outcome = raised([&] {
      preciseOriginalLineKeys(
          FiscalOriginalOrderPrepaymentSource::fromCore(fiscalOrderedJson(changedBefore)),
          FiscalOriginalOrderPrepaymentSource::fromCore(fiscalOrderedJson(changedAfter)));
    });
    EXPECT_EQ(outcome, row.expected) << row.label;
  }
}

// The refusal comes from creating the final itself, which already builds the precise input. An
// order whose input would be too large is thus stopped at that point and not at some later use.
TEST(FiscalPreciseFinalFinancialInput, MustFitItsBudget) {
  PreciseFinalFixture fixture;
  // Each advance invoice's issuer address, and so each correction's, of 130,000 bytes: every
  // refund request fits its own budget, the input of both does not.
  Json advances = PreciseFinalFixture::multiAdvances();
  // The input repeats each address in the advance and in its correction, so two advances give 4 x
  // 130,000 = 520,000 bytes before anything else is counted. The addresses must be in place before
  // planning, since the corrections are derived from the advances.
  for (Json& advance : advances) {
    advance["original_invoice"]["issuer_address_snapshot"]["line2"] = std::string(130000, 'x');
  }
  const PreciseFinalCase c = fixture.planned(fixture.multiRequest(advances));
  // A PosStateError, unlike the other refusals here: the request is well formed, only too big.
  EXPECT_EQ(raised([&] { preciseMultipleOf(c, c.refunds); }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
}

// The adjustment written by hand and the wine's refund as paid at 13:10 (an R5 of -3.63 with
// -0.63 tax), completed at 13:20 in Madrid. The digests are SHA-256 of the canonical texts (keys
// sorted, each document with its 18 defaults), taken with sha256sum.
TEST(FiscalPrepaidConsumptionFinalSnapshot, OneAdvanceAcceptsARefundWrittenByHand) {
  const FiscalPrepaidConsumptionAdjustmentSnapshot adjustment =
      handAdjustmentSnapshot("one_advance");
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      FiscalPrepaidConsumptionAdjustmentPlan::fromCore(handAdjustmentAnswer("one_advance"),
                                                       adjustment);
  // The refund is a written literal and not derived from the plan, so this test does not depend on
  // the fixture's way of building refunds.
  const Json& refund = handAdjustment().at("one_advance").at("refund");
  const FiscalPrepaidConsumptionFinalSnapshot snapshot(
      refund, adjustment, plan, preciseAt(preciseMarch(13, 20)), kPreciseZone);
  // {version, adjustment (the request of 3090 bytes), refunds, completed_at_utc,
  // issue_timezone}: 5187 bytes.
  EXPECT_EQ(snapshot.encoded().toUtf8().size(), 5187);
  EXPECT_EQ(fiscalSha256Hex(snapshot.encoded().toStdString()),
            QStringLiteral("f1a45666af3d717e132b733352d44e296b068be8b11f7a7c8ee37e841ae49665"));
  EXPECT_EQ(fiscalSha256Hex(snapshot.planText().toStdString()),
            QStringLiteral("b3fdaf4217eb079a4f6c385e9f24330cdbe8fac64ebb019cb3a5156e9f18360f"));
  const Json values = snapshot.values();
  EXPECT_EQ(values["completed_at_utc"], "2025-03-01T13:20:00.000Z");
  EXPECT_EQ(values["issue_timezone"], "Europe/Madrid");
  // Compared as canonical text, which proves the adjustment is carried byte for byte once its keys
  // are in canonical order.
  EXPECT_EQ(fiscalUtf8(fiscalCanonicalJson(values["adjustment"], kFiscalPrepaidAdjustmentBudget)),
            fiscalUtf8(adjustment.encode()));
  ASSERT_EQ(values["refunds"].size(), 1u);
  const Json& kept = values["refunds"][0];
  EXPECT_EQ(kept["occurred_at_utc"], "2025-03-01T13:10:00Z");
  // The refund states a positive amount, 363, while its credit note is negative. The sum is 300
  // plus 21 percent tax, 63.
  EXPECT_EQ(kept["meal_amount_minor"], 363);
  EXPECT_EQ(kept["correction_document"].size(), 38u);
  // An address that is not given appears as an explicit null and not as a missing key, so that the
  // digests above rest on one fixed form.
  EXPECT_EQ(kept["correction_document"]["recipient_address_snapshot"], nullptr);
  EXPECT_EQ(kept["correction_document"]["original_issued_at"], "2025-03-01T13:30:00+01:00");
  EXPECT_EQ(fiscalCanonicalJson(kept["correction_invoice"]),
            fiscalCanonicalJson(refund["correction_invoice"]));

  // Completed a millisecond before the refund was paid.
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionFinalSnapshot(
                  refund, adjustment, plan, preciseAt(preciseMarch(13, 10) - 1000), kPreciseZone);
            }),
            kPrecede);
}

// Two advances written by hand: the wine paid by one (EUR 3.63), the croquetas by the other
// (EUR 12.10). The wine's refund empties the first; the second's 12.10 and 1.10 are deducted
// again, so the final invoices nothing. The refund and its R5 are those of the one-advance case,
// the first advance's document being the same. Digests as above, with sha256sum.
TEST(FiscalPrepaidConsumptionFinalSnapshot, SeveralAdvancesAcceptARefundWrittenByHand) {
  const FiscalPrepaidConsumptionAdjustmentSnapshot adjustment =
      handAdjustmentSnapshot("two_advances");
  // The size is checked before the digest because it helps more on failure: it shows by how many
  // bytes the text differs.
  EXPECT_EQ(adjustment.encode().toUtf8().size(), 4970);
  EXPECT_EQ(fiscalSha256Hex(adjustment.encode().toStdString()),
            QStringLiteral("d59e1dc7c642c4fa421530abd0b7d1e826c9f281418b4a3404eadb8838036ac0"));
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      FiscalPrepaidConsumptionAdjustmentPlan::fromCore(handAdjustmentAnswer("two_advances"),
                                                       adjustment);
  EXPECT_EQ(plan.encoded().toUtf8().size(), 9595);
  EXPECT_EQ(fiscalSha256Hex(plan.encoded().toStdString()),
            QStringLiteral("44f6bde82bd9695d0c28cad3ddfbf51dee99dcf16ab27c242cbe3a26c9c2301b"));
  // 363 paid and 363 refunded leave nothing on the first advance.
  EXPECT_EQ(plan.refunds()[0]["plan"]["remaining_amount_minor"], 0);

  // One refund for two advances: the list follows the refunds of the plan, and the second advance,
  // deducted in full with 1210 - 1210 = 0, has none.
  const Json refunds = Json::array({handAdjustment().at("one_advance").at("refund")});
  const FiscalPrepaidConsumptionFinalSnapshot snapshot =
      FiscalPrepaidConsumptionFinalSnapshot::multiple(
          refunds, adjustment, plan, preciseAt(preciseMarch(13, 20)), kPreciseZone);
  EXPECT_EQ(snapshot.encoded().toUtf8().size(), 7067);
  EXPECT_EQ(fiscalSha256Hex(snapshot.encoded().toStdString()),
            QStringLiteral("f401fbe329b4bfc077961ac12dc0170cca1d892d31691743084c3cf78015994e"));
  EXPECT_EQ(snapshot.values()["refunds"][0]["correction_document"]["fiscal_document_no"],
            "01JB7Q00000000000000CRN001");

  // The precise input (8482 bytes): the plan's digest is that of the mutation plan's canonical
  // text (2331 bytes), the croquetas map to their kept key and the wine to none.
  const FiscalPreciseLineKeyMapping mapping = preciseOriginalLineKeys(plan.before(), plan.after());
  EXPECT_EQ(mapping.keptLineKey,
            QStringLiteral("mut:4df2e7d56f5d7e3675d73badc61041595320d160d454d82a"));
  EXPECT_EQ(mapping.beforeLineKey, QStringLiteral("L1"));
  const Json input = preciseFinalFinancialInput(snapshot.values(),
                                                readFiscalJson(adjustment.encode()), plan, mapping);
  // Fixes the whole precise input at once, under its own budget; the checks after it only help to
  // find which part has changed.
  EXPECT_EQ(fiscalSnapshotFingerprint(input, kFiscalPreciseFinalInputBudget),
            QStringLiteral("1423336c778a682cd34f4586a95f7adb0847d1e37244a3e6b12423684537c9d2"));
  const Json& stated = input["adjustment"];
  EXPECT_EQ(stated["mutation_plan_sha256"],
            "0a45b9c2e1540d5b4fefb445636dad845ca5ff697890e640291c39a6b34abef2");
  // The milliseconds are always written, as they are for the completion.
  EXPECT_EQ(stated["occurred_at_utc"], "2025-03-01T13:00:00.000Z");
  EXPECT_EQ(stated["line_mappings"], Json::parse(R"([
      {"before_line_key": "L1",
       "after_line_key": "mut:4df2e7d56f5d7e3675d73badc61041595320d160d454d82a"},
      {"before_line_key": "L2", "after_line_key": ""}])"));

  // The R5 made out to a guest the advance invoice did not name.
  Json renamed = refunds;
  // Only the name changes, while instants, amounts and numbers still match the plan. A refund must
  // keep the recipient of its advance even where that advance named none.
  renamed[0]["correction_document"]["recipient_name"] = "Ana";
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionFinalSnapshot::multiple(
                  renamed, adjustment, plan, preciseAt(preciseMarch(13, 20)), kPreciseZone);
            }),
            QStringLiteral("PosFormatError: Actual R changed immutable original identity"));
}

}  // namespace
}  // namespace pos::test
