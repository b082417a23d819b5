// Preparing a prepaid consumption adjustment over a real file with the fiscal core double: an open
// order of a paella and a water paid in full by cash advances collected through the advance act.
// The intent is planned once and kept as the order's one open control row, every column as the
// preparation writes it; a replay answers it without the core; every refusal writes nothing. An
// open adjustment the journal has moved past is stranded, and one that paid nothing back is set
// aside under supervision, after which its order takes a new adjustment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_preparation_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Controls = OriginalPrepaidConsumptionAdjustmentControls;

// The answer when a control row exists under the asked key but its retained inputs differ in any
// way from those asked now.
const QString kRetainedDiffers =
    prepareState("Recover the exact retained reduction without another key or amount");

// Expected where the advances do not fit the single-leg request: three of them, or two asked for
// with one leg.
const QString kNotWhole = prepareState("Exact own unfulfilled full cash advance required");

// Covers inputs refused on their own terms before the core is asked: a foreign origin, too many
// void lines, or a reason with a control character.
const QString kNotPaired = prepareState("Current paired bounded original reduction required");

// Refuses both an adjustment that is not stranded and one whose refund has begun.
const QString kNotStranded =
    prepareState("Only an untouched stranded prepaid reduction may be abandoned");

// An error type of its own, unlike the PosStateError texts above, so a caller can tell an
// abandoned adjustment from one that merely differs.
const QString kAbandoned = QStringLiteral(
    "OriginalPrepaidAdjustmentAbandoned: Original prepaid reduction was abandoned under "
    "supervision");

// Pins the full chain of one preparation: the request, the command given to the core, the plan it
// returns and the row that keeps it. A change to any stored form shows here.
TEST(PrepaidAdjustmentPreparation, TheIntentIsPlannedOnceAndKeptAsItsOpenControlRow) {
  PrepareWorld w;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  // Fatal, because everything after it reads the intent.
  ASSERT_EQ(w.prepare({}, &intent), QStringLiteral("ok"));
  EXPECT_EQ(w.plans(), 1U);
  const LocalFiscalScope& scope = w.f.scope();
  // The scope key goes into the fingerprint, the dedupe key and the entity id below, which ties
  // all three to this scope.
  const QString scopeKey = scope.scopeKey();

  // The request as the order, its advance and the journal head stand: byte for byte.
  const Json request{
      {"version", 1},
      {"adjustment_operation_key", fiscalUtf8(kAdjustKey)},
      {"source_order_operation_key", w.order.createKey},
      {"order_no", "O-1"},
      {"bill_no", "B-1"},
      {"shift_no", "S-1"},
      {"source_sequence_upper", 2},
      {"expected_order_version", 1},
      {"expected_bill_version", 2},
      {"expected_content_revision", 1},
      {"expected_content_sha256", fiscalUtf8(w.order.digest)},
      {"void_lines", w.paellaVoid()},
      {"reason", "Guest request"},
      {"refund_commands", Json::array({legCommand(kLegKey, kLegRefund, kLegFiscal)})},
      {"source_fingerprint", fiscalUtf8(intent->plan().sourceFingerprint())}};
  // Upper sequence 2 is the order plus its one advance, and bill version 2 is the first version
  // moved on by that advance. The source fingerprint is copied from the plan, so its place is
  // checked here but not its value.
  EXPECT_EQ(fiscalUtf8(intent->requestJson()), prepareCanon(request));
  const Json stated = intent->intent();
  EXPECT_EQ(stated.at("occurred_at_utc"), "2025-01-01T10:05:00.123Z");
  EXPECT_EQ(stated.at("staff_no"), "S001");
  // The fingerprint is the SHA-256 of the canonical scope, type and request together; the same
  // request in another scope gets another fingerprint.
  EXPECT_EQ(
      stated.at("request_fingerprint"),
      fiscalUtf8(fiscalSha256Hex(prepareCanon(Json{{"scope", fiscalUtf8(scopeKey)},
                                                   {"type", "order.prepaid_consumption_adjustment"},
                                                   {"request", request}}))));
  // The void command the core was asked to plan, under the order's one grant.
  const Json snapshot = readFiscalJson(intent->snapshot().encode());
  // The core is asked for an ordinary void of the order's lines. The refund is not part of the
  // command; it follows from the plan.
  const Json command{{"version", 1},
                     {"operation_key", fiscalUtf8(kAdjustKey)},
                     {"operation_type", "order.void_item"},
                     {"authority_index", 1},
                     {"occurred_at_utc", "2025-01-01T10:05:00.123Z"},
                     {"expected_revision", 1},
                     {"expected_content_sha256", fiscalUtf8(w.order.digest)},
                     {"void_lines", w.paellaVoid()},
                     {"reason", "Guest request"}};
  // Both sides are put into canonical form, so the order in which members were written makes no
  // difference.
  EXPECT_EQ(prepareCanon(snapshot.at("mutation").at("command")), prepareCanon(command));
  EXPECT_EQ(snapshot.at("advances").size(), 1U);
  EXPECT_EQ(snapshot.at("advances").at(0).at("payment").at("amount_minor"), 1650);
  // The advance of 1650 paid for everything; voiding the paella takes 1250 off, and the 400 left
  // is what the water costs.
  EXPECT_EQ(intent->plan().requiredRefundMinor(), 1250);

  // Every column as the preparation writes it, the three times the authority's second.
  const std::vector<PosResultRow> rows = w.f.world().select(QStringLiteral(
      "SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, payload_json, "
      "priority, attempts, last_error, available_at, created_at, updated_at FROM "
      "pos_local_queue_items WHERE queue_type = 'prepaid-consumption-adjustment.v1'"));
  // One row only, and fatal, since front() below depends on it.
  ASSERT_EQ(rows.size(), 1U);
  // The dedupe key joins the scope with a hash of the operation key, so the same key always meets
  // the same row. The times are 2025-01-01T10:05:00Z in whole seconds; the intent itself keeps the
  // .123.
  const std::vector<PosSqlValue> expected{
      PosSqlValue(QStringLiteral("prepaid-consumption-adjustment.v1")),
      QStringLiteral("uncertain"),
      QStringLiteral("prepaid-adjustment-v1:") + scopeKey + QLatin1Char(':') +
          fiscalSha256Hex(prepareCanon(Json{{"operation_key", fiscalUtf8(kAdjustKey)}})),
      QStringLiteral("local_order"),
      scopeKey + QStringLiteral(":O-1"),
      qint64(0),
      intent->encode(),
      qint64(0),
      qint64(0),
      QString(),
      qint64(1735725900),
      qint64(1735725900),
      qint64(1735725900)};
  // The values are compared together with their stored types, so a number kept as text would fail
  // as well.
  EXPECT_EQ(rows.front().values, expected);
  // Nothing else: no journal row, refund, record or sync action.
  EXPECT_EQ(w.journalCounts(), QStringLiteral("2 0 1 1"));
  // The same ask again must give back this very intent, not an equal one planned anew.
  w.expectRetainedAgain({}, *intent);
}

// Holding the operation key is not enough to get the intent back: every input it was planned from
// has to be the same.
TEST(PrepaidAdjustmentPreparation, ARetainedIntentAnswersOnlyItsOwnInputs) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(const PrepareWorld&, PrepareAsk&)> change;
  };
  const std::vector<Case> cases = {
      {"another reason",
       [](const PrepareWorld&, PrepareAsk& a) { a.reason = QStringLiteral("Cold paella"); }},
      {"another void line",
       [](const PrepareWorld& w, PrepareAsk& a) {
         // Names the other line of the order, L2, in place of the paella; the line exists, so what
         // is refused is the difference and not the line.
         a.voidLines = Json::array({Json{
             {"source_operation_key", w.order.createKey}, {"line_key", "L2"}, {"quantity", 1}}});
       }},
      {"another bill version", [](const PrepareWorld&, PrepareAsk& a) { a.billVersion = 3; }},
      {"another leg",
       [](const PrepareWorld&, PrepareAsk& a) {
         // Only the refund number changes, while the leg's other two keys stay, so a leg is
         // matched as a whole.
         a.legRefund = QStringLiteral("01JAQZ0000000000000000RFN2");
       }},
  };
  // One world serves all cases, because a refusal leaves the retained row as it was for the next
  // one.
  PrepareWorld w;
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  for (const Case& c : cases) {
    PrepareAsk ask;
    c.change(w, ask);
    EXPECT_EQ(w.refusedWith(ask), kRetainedDiffers) << c.name;
  }
  // Still the one plan of the first preparation: the differences are found by comparing with the
  // row, without the core.
  EXPECT_EQ(w.plans(), 1U);
}

// A two-advance intent a test peer keeps for the journal's order, over its advances as
// collected: found again under more identities whose first ones are its own, and only so.
TEST(PrepaidAdjustmentPreparation, ATwoAdvanceIntentIsFoundAgainUnderMoreIdentities) {
  // The advances of 1000 and 650 add up to the 1650 of the single-advance world, so the order is
  // the same and only its payment is split.
  PrepareWorld w({1000, 650});
  LocalBusinessRepository business = w.f.business();
  const FiscalOriginalOrderContent content =
      awaitTask(business.orderMutations().readOriginalOrderContent(
          w.f.scope(), QString::fromStdString(w.order.createKey)));
  const FiscalOriginalOrderPrepaymentSource source =
      awaitTask(w.f.world().core->prepareOriginalOrderPrepaymentSource(content.chain()));
  // The tax lines come from the order's content and are shared by both advances below.
  Json taxLines = Json::array();
  for (const FiscalPrepaymentTaxLine& line : source.sourceLines())
    taxLines.push_back(line.toJson());
  Json advances = Json::array();
  // Row order is the order of collection, and the retained intent depends on it: its first advance
  // pairs with its first identity.
  for (const POSBusinessPayment& payment :
       w.f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE order_no = 'O-1' ORDER BY rowid"))) {
    // Document, invoice and tax summaries are taken from the verified signed snapshot, not
    // rebuilt, so the intent rests on what was actually issued for each advance.
    const Json signed_ = readFiscalJson(
        awaitTask(w.f.fiscal().records().verifyOriginal(w.f.scope(), payment.fiscalOperationKey))
            .snapshotJson);
    advances.push_back(Json{{"payment",
                             {{"payment_no", fiscalUtf8(payment.paymentNo)},
                              {"currency", "EUR"},
                              {"amount_minor", payment.amountMinor},
                              {"tip_amount_minor", 0}}},
                            {"original_document", signed_.at("document")},
                            {"original_invoice", signed_.at("invoice_snapshot")},
                            {"original_tax_summaries", signed_.at("tax_summaries")},
                            {"original_tax_lines", taxLines},
                            {"refunds", Json::array()}});
  }
  const OriginalPrepaidConsumptionAdjustmentIntent kept =
      retainedAdjustmentIntent(w.order, w.f.scope(), 2, 2, advances, 4);
  // Written straight to the queue, past the preparation. That is how the plan count can stay at
  // zero while a two-leg intent is retained.
  writeAdjustmentControl(w.f, w.f.scope(), kept);
  // Builds the i-th identity from numbered keys, the same ones the fixture uses, so own(1) and
  // own(2) are the two the intent holds.
  const auto own = [](int i) {
    return legCommand(fiscalText(adjustmentUlid('K', i)), fiscalText(adjustmentUlid('N', i)),
                      fiscalText(adjustmentUlid('F', i)));
  };
  PrepareAsk ask;
  ask.key = fiscalText(adjustmentUlid('A', 1));
  ask.legKey = fiscalText(adjustmentUlid('K', 1));
  ask.legRefund = fiscalText(adjustmentUlid('N', 1));
  ask.legFiscal = fiscalText(adjustmentUlid('F', 1));
  // The bill's first version moved on once by each of the two advances: 1 + 2 = 3.
  ask.billVersion = 3;
  // Three identities against a retained two. The first two agree in order, so the third is a spare
  // and the intent is found.
  ask.identities = Json::array({own(1), own(2), own(3)});
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> found;
  EXPECT_EQ(w.prepare(ask, &found), QStringLiteral("ok"));
  EXPECT_EQ(found->encode(), kept.encode());
  // The first identity still fits but the second is now own(3), where the intent holds own(2), so
  // a partial match is refused.
  ask.identities = Json::array({own(1), own(3)});
  EXPECT_EQ(w.refusedWith(ask), kRetainedDiffers);
  // Without a list the ask stands for a single leg. That leg is the intent's first one, yet one
  // leg does not answer for an intent of two.
  ask.identities.reset();
  EXPECT_EQ(w.refusedWith(ask), kRetainedDiffers);
  // Neither the find nor the refusals reached the core.
  EXPECT_EQ(w.plans(), 0U);
}

// Two advances under a grant listing the adjustment protocol, accepted through the
// authorization journal: planned once with both leg identities, version 2, kept as its control
// row; the same ask again answers it without the core. Without the admission nothing is planned.
TEST(PrepaidAdjustmentPreparation, ATwoAdvanceReductionIsPlannedOnlyUnderItsAdmittedProtocol) {
  // The grant is the one difference to the `plain` world at the end of the test, which has the
  // same advances and gets the same ask.
  PrepareWorld w({1000, 650}, PrepareGrant::admittingAdjustments);
  const PrepareAsk ask = PrepareAsk::twoAdvances();
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  // Fatal for the sake of the intent read below.
  ASSERT_EQ(w.prepare(ask, &intent), QStringLiteral("ok"));
  EXPECT_EQ(w.plans(), 1U);
  EXPECT_EQ(intent->protocolVersion(), 2);
  // The intent keeps the identities exactly as asked, in their order, which later legs rely on by
  // index.
  EXPECT_EQ(prepareCanon(intent->refundIdentities()), prepareCanon(*ask.identities));

  const Json request = intent->request();
  EXPECT_EQ(request.at("version"), 2);
  EXPECT_EQ(request.at("source_sequence_upper"), 3) << "the order and its two advances";
  // One version for the bill itself and one more for each advance, so 3 here against 2 with a
  // single advance.
  EXPECT_EQ(request.at("expected_bill_version"), 3);
  EXPECT_EQ(prepareCanon(request.at("refund_commands")), prepareCanon(*ask.identities));
  const Json snapshot = readFiscalJson(intent->snapshot().encode());
  ASSERT_EQ(snapshot.at("advances").size(), 2U);
  EXPECT_EQ(snapshot.at("advances").at(0).at("payment").at("payment_no"),
            "01JAQZ0000000000000000PAY1");
  EXPECT_EQ(snapshot.at("advances").at(0).at("payment").at("amount_minor"), 1000);
  EXPECT_EQ(snapshot.at("advances").at(1).at("payment").at("payment_no"),
            "01JAQZ0000000000000000PAY2");
  EXPECT_EQ(snapshot.at("advances").at(1).at("payment").at("amount_minor"), 650);
  // 1250 is more than either advance holds, 1000 or 650, so the refund has to be shared between
  // both. Hence the two refund origins that follow.
  EXPECT_EQ(intent->plan().requiredRefundMinor(), 1250);
  ASSERT_EQ(intent->plan().refundOrigins().size(), 2U);
  EXPECT_EQ(w.controlRows(), QStringLiteral("uncertain "));
  // Compared with the single-advance world only the counts that grow with an advance are higher, 3
  // for 2 and 2 for 1; the preparation itself has added nothing.
  EXPECT_EQ(w.journalCounts(), QStringLiteral("3 0 2 1"));
  w.expectRetainedAgain(ask, *intent);

  // Refused before the core is asked, so a missing admission costs no plan.
  PrepareWorld plain({1000, 650});
  EXPECT_EQ(plain.refusedWith(ask),
            prepareState("Original grant has no exact finite offline graph"));
  EXPECT_EQ(plain.plans(), 0U);
}

TEST(PrepaidAdjustmentPreparation, EveryRefusalLeavesNothing) {
  // A case may change the ask, the world or both. `plans` tells on which side of the core call the
  // refusal falls, which pins the order of the checks and not just their texts.
  struct Case {
    const char* name;
    std::vector<qint64> advances;
    pos::test::TestFunction<void(PrepareWorld&, PrepareAsk&)> arrange;
    QString expected;
    bool plans;  // whether the core was asked
  };
  // The lines run from L0 to L100 and are all distinct, so it is their number that is refused and
  // not a repetition.
  const auto hundredAndOne = [](PrepareWorld& w, PrepareAsk& a) {
    a.voidLines = Json::array();
    for (int i = 0; i < 101; ++i) {
      a.voidLines.push_back(Json{{"source_operation_key", w.order.createKey},
                                 {"line_key", "L" + std::to_string(i)},
                                 {"quantity", 1}});
    }
  };
  // The advances of every case add up to 1650, the full price; 600 + 600 + 450 does so as well. No
  // case can thus be refused merely for an order paid in part.
  const std::vector<Case> cases = {
      {"a refund guard that no longer holds",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) { a.refundGuard = [] { return false; }; },
       prepareState("Current prepaid reduction and refund permissions required"),
       false},
      {"no void guard",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) { a.voidGuard = nullptr; },
       prepareState("Current prepaid reduction and refund permissions required"),
       false},
      {"identities whose first is not the leg",
       {1000, 650},
       [](PrepareWorld&, PrepareAsk& a) {
         // Refund key and number agree with the leg and only the fiscal key differs, so the first
         // identity must equal the leg in all three parts.
         a.identities = Json::array({legCommand(kLegKey, kLegRefund, kOtherAdjustKey)});
       },
       prepareState("Exact bounded refund command set required"),
       false},
      {"no identity at all",
       {1000, 650},
       [](PrepareWorld&, PrepareAsk& a) { a.identities = Json::array(); },
       prepareState("Exact bounded refund command set required"),
       false},
      {"an online scope of another origin",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) { a.origin = QStringLiteral("https://elsewhere.example"); },
       kNotPaired,
       false},
      {"101 void lines", {1650}, hundredAndOne, kNotPaired, false},
      {"a reason with a tab",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) { a.reason = QStringLiteral("Guest\trequest"); },
       kNotPaired,
       false},
      {"a pending online command",
       {1650},
       [](PrepareWorld& w, PrepareAsk&) {
         // An online submission still waiting for recovery stops the preparation before any
         // planning, although it names neither this order nor its bill.
         w.f.world().sql(
             QStringLiteral("INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', 'owner', "
                            "'sealed')"),
             {QString(64, QLatin1Char('a'))});
       },
       QStringLiteral("OriginalOnlineCommandPending: Original online submission requires recovery"),
       false},
      {"three advances", {600, 600, 450}, nullptr, kNotWhole, false},
      {"two advances asked as one", {1000, 650}, nullptr, kNotWhole, false},
      {"another shift",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) { a.shiftNo = QStringLiteral("S-2"); },
       prepareState("Exact own original cash advance set required"),
       false},
      {"a single advance whose plan refunds it twice",
       {1650},
       [](PrepareWorld& w, PrepareAsk& a) {
         // The core answers with an edited plan here. The preparation therefore has to check the
         // plan it receives and cannot rely on the core having answered this ask.
         w.cannedPlan(a, [](Json& plan) {
           Json& refunds = plan.at("financial").at("refunds");
           // The second refund repeats the first one, identity included, while the ask holds a
           // single leg.
           refunds.push_back(refunds.at(0));
         });
       },
       QStringLiteral("PosFormatError: Native adjustment refund identity differs"),
       true},
      {"a plan without a refund",
       {1650},
       [](PrepareWorld& w, PrepareAsk& a) {
         // The plan still states a required refund but lists nothing that pays it, so the sum does
         // not come out.
         w.cannedPlan(a, [](Json& plan) { plan.at("financial").at("refunds") = Json::array(); });
       },
       QStringLiteral("PosFormatError: Native adjustment required refund differs"),
       true},
      {"a core that cannot plan here",
       {1650},
       [](PrepareWorld& w, PrepareAsk&) {
         // The failure kind, not the text, decides the error type: `unsupported` comes out as
         // PosUnsupportedError with the core's own message behind it.
         w.f.world().core->script(
             FiscalCoreOp::preparePrepaidConsumptionAdjustment,
             FiscalCoreScript::fail(
                 FiscalFailureKind::unsupported,
                 QStringLiteral("Prepaid consumption adjustment requires Android.")));
       },
       QStringLiteral("PosUnsupportedError: Prepaid consumption adjustment requires Android."),
       true},
      {"an identity of an existing fiscal record",
       {1650},
       [](PrepareWorld&, PrepareAsk& a) {
         // The credit note would take the key under which the advance's own record is stored. This
         // is found only after planning, just before anything would be kept.
         a.legFiscal = QStringLiteral("01JAQZ0000000000000000ADV1");
       },
       prepareState("Reduction command identity belongs to an existing fact"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, as several of them script the core or leave a row behind.
    PrepareWorld w(c.advances);
    PrepareAsk ask;
    if (c.arrange) c.arrange(w, ask);
    // Counted after the arrangement, because setting up a case may itself ask the core for a plan;
    // only the plans of the refused ask are compared.
    const std::size_t planned = w.plans();
    EXPECT_EQ(w.refusedWith(ask), c.expected);
    // Compares whether the count rose, not by how much.
    EXPECT_EQ(w.plans() > planned, c.plans);
    // No control row in any state: even a refusal after planning keeps nothing, so the order stays
    // free for another ask.
    EXPECT_EQ(w.controlRows(), QString());
  }
}

// A delivery order (EUR 20.50 with its fee) is reduced only in its original shape, its advance
// never refunded before; its fee line stays through the void. An earlier refund refuses it,
// whether the plan leaves nothing or something to pay.
TEST(PrepaidAdjustmentPreparation, ADeliveryOrderIsReducedOnlyWithoutAnEarlierRefund) {
  // `refundedBefore` is what the advance has already paid back, and `beyondNeed` makes the core
  // double refund more than needed so that something is left to pay.
  struct Case {
    const char* name;
    qint64 refundedBefore;
    qint64 beyondNeed;
    QString expected;
  };
  const QString refused = prepareState("Delivery requires its original zero-residual shape");
  const std::vector<Case> cases = {
      {"never refunded", 0, 0, QStringLiteral("ok")},
      {"refunded before", 300, 0, refused},
      {"refunded before, a remainder left", 300, 100, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2050 is 1250 for the paella, 400 for the water and 400 for the delivery fee.
    PrepareWorld w(PrepareWorld::deliveryJournal(), {2050}, PrepareWorld::deliveryShape());
    if (c.refundedBefore > 0) {
      refundFinalAdvance(w.f, 0, fiscalUtf8(kFirstAdvance), c.refundedBefore, 0);
    }
    w.f.world().core->adjustmentRefundBeyondNeed = c.beyondNeed;
    // Counted after the world is arranged, so the difference below belongs to this preparation
    // alone.
    const std::size_t planned = w.plans();
    if (c.expected != QLatin1String("ok")) {
      EXPECT_EQ(w.refusedWith(), c.expected);
      // Exactly one more plan: the refusal needs the plan's result, so it falls after the core has
      // answered and before the row is written.
      EXPECT_EQ(w.plans(), planned + 1);
      EXPECT_EQ(w.controlRows(), QString());
      continue;
    }
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
    ASSERT_EQ(w.prepare(PrepareAsk{}, &intent), QStringLiteral("ok"));
    const Json plan = readFiscalJson(intent->plan().encoded());
    // Nothing remains to be paid: 2050 less the refund of 1250 leaves 800, just the water and the
    // fee.
    EXPECT_EQ(plan.at("financial").at("final_plan").at("remaining_minor"), 0);
    EXPECT_EQ(plan.at("financial").at("required_refund_minor"), 1250);
    // The draft invoice after the void is read from the plan, as this is where a lost fee would
    // show.
    const Json& lines = plan.at("after").at("state").at("state").at("draft").at("invoice_lines");
    ASSERT_EQ(lines.size(), 2U);
    // The voided paella is gone from the list, and the fee follows the water with its full 400.
    EXPECT_EQ(lines.at(1).at("line_key"), "fee:order:delivery");
    EXPECT_EQ(lines.at(1).at("amount_minor"), 400);
  }
}

// The limit is one open adjustment per order and not per key. It is looked up by the order's
// entity id, and the second half makes sure that this lookup uses the index.
TEST(PrepaidAdjustmentPreparation, AnOrderHoldsOneOpenAdjustmentFoundThroughTheQueueEntityIndex) {
  PrepareWorld w;
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  PrepareAsk other;
  other.key = kOtherAdjustKey;
  EXPECT_EQ(w.refusedWith(other),
            prepareState("Recover existing prepaid reduction before creating another"));
  // The second ask was planned before it was refused, so the open row is looked for after the core
  // has answered.
  EXPECT_EQ(w.plans(), 2U);
  QString plan;
  // Explains the very statement the product runs. The second value need not match a row, since
  // SQLite only describes its plan here and does not run the query.
  for (const PosResultRow& step : w.f.world().select(
           QStringLiteral("EXPLAIN QUERY PLAN ") + Controls::prepaidAdjustmentOpenControlSql(),
           {QStringLiteral("prepaid-consumption-adjustment.v1"), QStringLiteral("x")})) {
    // Column 3 of SQLite's EXPLAIN QUERY PLAN holds the readable detail, in which an index is
    // named.
    plan += std::get<QString>(step.at(3)) + QStringLiteral("; ");
  }
  EXPECT_TRUE(plan.contains(QStringLiteral("idx_pos_local_queue_entity"))) << plan.toStdString();
  // A temporary B-tree would mean sorting apart from the index, so its absence shows that the
  // index serves the order of the result too.
  EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
}

// The composite admission of a two-advance preparation asks its own check first, through the
// preparation's handle: a pending online command is found there, without waiting at the gate.
TEST(PrepaidAdjustmentPreparation, TheCompositeCheckReadsThroughThePreparationsHandle) {
  // This world has no admission for two legs either, so the expected text also shows that the
  // pending command is found first.
  PrepareWorld w({1000, 650});
  w.f.world().sql(
      QStringLiteral("INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', 'owner', 'sealed')"),
      {QString(64, QLatin1Char('a'))});
  PrepareAsk ask;
  // Two whole identities, the first equal to the leg, so the ask passes the check of its own form
  // and gets as far as the pending command.
  ask.identities = Json::array({legCommand(kLegKey, kLegRefund, kLegFiscal),
                                legCommand(QStringLiteral("01JAQZ0000000000000000RFK2"),
                                           QStringLiteral("01JAQZ0000000000000000RFN2"),
                                           QStringLiteral("01JAQZ0000000000000000CRN2"))});
  // Counts every core call, not just the plans: the refusal must come before the core is used for
  // anything at all.
  const std::size_t calls = w.f.world().core->calls().size();
  EXPECT_EQ(
      w.refusedWith(ask),
      QStringLiteral("OriginalOnlineCommandPending: Original online submission requires recovery"));
  EXPECT_EQ(w.f.world().core->calls().size(), calls);
}

// ---- Stranded adjustments and their supervised abandon ----

TEST(PrepaidAdjustmentPreparation, AnAdjustmentTheJournalMovedPastIsStranded) {
  // T0 is the point in the journal where the intent was planned. An adjustment is stranded once a
  // row that is not its own follows that point, and the kind depends on whether a leg had been
  // recorded by then.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(PrepareWorld&, const OriginalPrepaidConsumptionAdjustmentIntent&)>
        arrange;
    OriginalPrepaidAdjustmentStranding expected;
  };
  // Appends a bare journal row under the leg's key and refund number. No money moves, as only the
  // journal decides whether an adjustment is stranded.
  const auto leg = [](PrepareWorld& w, const OriginalPrepaidConsumptionAdjustmentIntent&) {
    w.f.append(JournalAppend("refund.cash", fiscalUtf8(kLegKey),
                             Json{{"refund_no", fiscalUtf8(kLegRefund)}}));
  };
  // The leg's own row after T0 strands nothing, while another sale does: before the first leg it
  // gives beforeRefund, after it afterRefund. The difference decides whether abandoning is
  // allowed.
  const std::vector<Case> cases = {
      {"T0 alone", nullptr, OriginalPrepaidAdjustmentStranding::none},
      {"T0, then another order's sale",
       [](PrepareWorld& w, const OriginalPrepaidConsumptionAdjustmentIntent&) { w.anotherSale(); },
       OriginalPrepaidAdjustmentStranding::beforeRefund},
      {"T0, then its first leg", leg, OriginalPrepaidAdjustmentStranding::none},
      {"T0, its first leg, then another sale",
       [leg](PrepareWorld& w, const OriginalPrepaidConsumptionAdjustmentIntent& i) {
         leg(w, i);
         w.anotherSale();
       },
       OriginalPrepaidAdjustmentStranding::afterRefund},
      {"T0 and its leg under an unverified head",
       [leg](PrepareWorld& w, const OriginalPrepaidConsumptionAdjustmentIntent& i) {
         leg(w, i);
         // No foreign row follows here. With the head unverified the journal cannot vouch for what
         // comes after the leg, so the adjustment counts as stranded after its refund.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET "
                            "business_head_verified = 0"));
       },
       OriginalPrepaidAdjustmentStranding::afterRefund},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareWorld w;
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
    ASSERT_EQ(w.prepare({}, &intent), QStringLiteral("ok"));
    if (c.arrange) c.arrange(w, *intent);
    EXPECT_EQ(w.stranding(*intent), c.expected);
    // Only an untouched stranded one may be set aside.
    if (c.expected != OriginalPrepaidAdjustmentStranding::beforeRefund) {
      // Setting aside is refused for `none`, as the adjustment can still go on, and for
      // `afterRefund`, as money may already have been paid back.
      EXPECT_EQ(w.abandon(), kNotStranded);
      // The refused abandon leaves the row open, so the adjustment can still be recovered.
      EXPECT_EQ(w.controlRows(), QStringLiteral("uncertain "));
    }
  }
}

// Follows an adjustment from stranded to abandoned and on to its successor. The abandoned row is
// never removed; it goes on refusing its own key while the order becomes free for another.
TEST(PrepaidAdjustmentPreparation, AStrandedUntouchedAdjustmentIsSetAsideUnderSupervision) {
  PrepareWorld w;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  ASSERT_EQ(w.prepare({}, &intent), QStringLiteral("ok"));
  // The foreign journal row that strands the adjustment before any refund, the one state in which
  // it may be set aside.
  w.anotherSale();
  SqlPOSLocalQueueRepository queue(*w.f.world().database);
  // The open control row is what needs attention; the same question gives zero once the adjustment
  // is abandoned.
  EXPECT_EQ(awaitTask(queue.summary()).needingAttention, 1);

  // S001 prepared the adjustment and so cannot supervise its abandon. This is refused as a wrong
  // argument, not as a wrong state.
  EXPECT_EQ(w.abandon(kAdjustKey, QStringLiteral("S001")),
            QStringLiteral("PosArgumentError: Supervising manager must not be the requester"));
  // Joins every column except status, last_error and updated_at, the three an abandon may change.
  // The payload is included, so the intent stays on record as it was planned.
  const auto others = [&w] {
    return w.f.world().text(QStringLiteral(
        "SELECT group_concat(queue_type || dedupe_key || entity_type || entity_id || event_id || "
        "payload_json || priority || attempts || available_at || created_at, ',') FROM "
        "pos_local_queue_items"));
  };
  const QString untouched = others();
  // The abandon is stamped by the machine's clock and not by the world's fixed trusted instant, so
  // the test can only enclose it between two readings in whole seconds.
  const qint64 from = QDateTime::currentSecsSinceEpoch();
  EXPECT_EQ(w.abandon(), QStringLiteral("ok"));
  const qint64 to = QDateTime::currentSecsSinceEpoch();
  // The note names the requester first and the supervisor second; both remain readable in the row.
  EXPECT_EQ(w.controlRows(), QStringLiteral("failed abandoned:S001:M-9"));
  EXPECT_EQ(others(), untouched);
  const qint64 updated = std::get<qint64>(
      w.f.world()
          .select(QStringLiteral("SELECT updated_at FROM pos_local_queue_items WHERE queue_type = "
                                 "'prepaid-consumption-adjustment.v1'"))
          .front()
          .at(0));
  EXPECT_GE(updated, from);
  EXPECT_LE(updated, to);

  // Read, recovered or prepared again under its key: refused as set aside; the queue leaves it.
  EXPECT_EQ(w.read(), kAbandoned);
  EXPECT_EQ(w.abandon(), kAbandoned);
  EXPECT_EQ(w.refusedWith(), kAbandoned);
  EXPECT_EQ(awaitTask(queue.summary()).needingAttention, 0);
  const qint64 id = std::get<qint64>(
      w.f.world()
          .select(QStringLiteral("SELECT id FROM pos_local_queue_items WHERE queue_type = "
                                 "'prepaid-consumption-adjustment.v1'"))
          .front()
          .at(0));
  // A control row is not the queue's to finish. The refusal matters because a row marked as
  // succeeded would lose its abandoned state.
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(queue.markSucceeded(id)); }),
            QStringLiteral("PosStateError: ") + QLatin1String(kPosQueueControlRefusal));
  // The limit lies a day ahead, so every row counts as stale by its age; the control row must
  // still be left as it is.
  awaitTask(queue.recoverStaleProcessing(POSLocalQueueType::syncAction,
                                         QDateTime::currentDateTimeUtc().addDays(1)));
  EXPECT_EQ(w.controlRows(), QStringLiteral("failed abandoned:S001:M-9"));

  // The order takes a new adjustment under another key, planned afresh at the moved head.
  PrepareAsk next;
  // Only the adjustment's own key is new; the leg keeps its identity, since no refund was ever
  // recorded under it.
  next.key = kOtherAdjustKey;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> renewed;
  ASSERT_EQ(w.prepare(next, &renewed), QStringLiteral("ok"));
  // The sale that stranded the first intent lies between the two, so the new one is planned up to
  // a later journal row.
  EXPECT_GT(renewed->sourceSequenceUpper(), intent->sourceSequenceUpper());
  // Both rows stand side by side: the failed one no longer counts as open, which is why the order
  // could take the second.
  EXPECT_EQ(w.controlRows(), QStringLiteral("failed abandoned:S001:M-9,uncertain "));
}

}  // namespace
}  // namespace pos::test
