// The retained intent of a prepaid consumption adjustment read from its control row in a real
// file, and the documents and plans of its refund legs and application, over the core double's
// own order: every column of the row, every member of the documents and every refusal with its
// text and nothing written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using AdjustmentControls = OriginalPrepaidConsumptionAdjustmentControls;
using AdjustmentRefunds = OriginalPrepaidConsumptionAdjustmentRefunds;
using AdjustmentApplication = OriginalPrepaidConsumptionAdjustmentApplication;

using ControlRow = AdjustmentControlRow;

// Holds a fresh journal and one retained intent for a control row test. A case may replace
// `intent` before the row is written; the key, the written row and the lookup then follow the new
// intent, because each takes it from the member at the time of the call.
struct ControlWorld {
  BusinessJournalFixture f;
  OriginalPrepaidConsumptionAdjustmentIntent intent = retainedAdjustmentIntent(workedScope(), 1);

  QString key() const { return intent.operationKey(); }
  void write(const ControlRow& row) { writeAdjustmentControl(f, workedScope(), intent, row); }
  // The product reader's answer: the stored text of the intent, "none", or the failure; the
  // read writes nothing.
  QString read(const QString& operationKey) {
    // The contents are taken before the read and compared after it whatever the outcome, so a
    // refused read that left something behind fails the test as well.
    const QString before = f.contents();
    QString text;
    // A failure comes back as text instead of being thrown, so one string comparison covers an
    // intent, a missing row and a refusal. The repository is built inside the call, after the case
    // has made its changes to the world.
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> read =
          awaitTask(business.readers().readPrepaidConsumptionAdjustmentIntent(
              business, workedScope(), operationKey, nullptr));
      text = read ? read->encode() : QStringLiteral("none");
    });
    EXPECT_EQ(f.contents(), before);
    return outcome == QLatin1String("ok") ? text : outcome;
  }
  QString read() { return read(key()); }
};

// The fixture's reduction 999 ms into its second.
OriginalPrepaidConsumptionAdjustmentIntent withinTheSecond(const LocalFiscalScope& scope) {
  // The fraction .999 tells truncation from rounding: truncated, the instant is kept at 10:05:00,
  // while rounding would give 10:05:01. A fraction such as .400 would give the same second either
  // way.
  return retainedAdjustmentIntent(scope, 1, 1, Json::array({adjustmentFullAdvance()}), 41,
                                  "2025-01-01T10:05:00.999Z");
}

const QString kControlChanged =
    QStringLiteral("PosStateError: Retained prepaid adjustment control changed");

TEST(PrepaidAdjustmentControls, TheDedupeKeyBindsTheScopeAndTheOperationKey) {
  BusinessJournalFixture f;
  const QString key = QStringLiteral("01JAQZ0000000000000000ADJ1");
  // The digest input is spelled out as raw text, so a renamed member or an added space in the
  // hashed JSON changes the key and fails here. The scope stands in front in clear and only the
  // operation key is hashed.
  EXPECT_EQ(AdjustmentControls::prepaidAdjustmentDedupe(workedScope(), key),
            QStringLiteral("prepaid-adjustment-v1:") + workedScope().scopeKey() + QLatin1Char(':') +
                fiscalSha256Hex(R"({"operation_key":"01JAQZ0000000000000000ADJ1"})"));
}

// Each case starts from a default row that reads back, changes one aspect of it or of the world,
// and then writes and reads. A refusal can therefore be put down to that one change.
TEST(PrepaidAdjustmentControls, ARowReadsOnlyAsThePreparationWroteIt) {
  struct Case {
    const char* name;
    TestFunction<void(ControlWorld&, ControlRow&)> change;
    // Three forms are used: null expects the encoded intent, the word "changed" stands for the
    // shared refusal text, and anything else is the full refusal.
    const char* expected;  // null: the intent
  };
  const std::vector<Case> cases = {
      {"an open row", [](ControlWorld&, ControlRow&) {}, nullptr},
      {"an applied row changed later",
       [](ControlWorld&, ControlRow& row) {
         // An applied row may have been updated after it was created, here by 90 seconds. The next
         // case shows that an open row may not, not even by one second.
         row.status = QStringLiteral("succeeded");
         row.updatedAt += 90;
       },
       nullptr},
      {"an open row changed a second later",
       [](ControlWorld&, ControlRow& row) { row.updatedAt += 1; },
       "PosStateError: Prepared original control was changed"},
      {"a failed row",
       [](ControlWorld&, ControlRow& row) { row.status = QStringLiteral("failed"); }, "changed"},
      {"another queue type",
       [](ControlWorld&, ControlRow& row) {
         row.queueType = QString::fromLatin1(kPosCashFinalPrepaymentControl);
       },
       "changed"},
      {"the payload's keys in another order",
       [](ControlWorld& w, ControlRow& row) {
         // Walking the top-level members backwards keeps their names and values and alters only
         // their order. The refusal shows that the payload must match the intent's stored text and
         // that equal JSON is not enough.
         const Json stored = readFiscalJson(w.intent.encode());
         Json reordered = Json::object();
         for (auto it = stored.rbegin(); it != stored.rend(); ++it) reordered[it.key()] = *it;
         row.payload = fiscalOrderedJson(reordered);
       },
       "changed"},
      {"one attempt", [](ControlWorld&, ControlRow& row) { row.attempts = 1; }, "changed"},
      {"a last error",
       [](ControlWorld&, ControlRow& row) { row.lastError = QStringLiteral("retry"); }, "changed"},
      {"another entity",
       [](ControlWorld&, ControlRow& row) {
         // The scope stays right and only the order number at the end differs: the intent belongs
         // to O-1, so a row filed under O-2 is not its control.
         row.entityId = workedScope().scopeKey() + QStringLiteral(":O-2");
       },
       "changed"},
      {"created a second later",
       [](ControlWorld&, ControlRow& row) {
         // Both times move together, so the row still looks unchanged since its creation. What no
         // longer fits is the creation second against the intent's own instant, which is why this
         // gives the general refusal and not the one for a prepared control.
         row.createdAt += 1;
         row.updatedAt += 1;
       },
       "changed"},
      {"another employee's intent",
       [](ControlWorld& w, ControlRow&) {
         // The intent was built before the staff reader is replaced, so it still carries the
         // earlier employee. The row's fields are left alone; the refusal comes from who is
         // reading now.
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       "changed"},
      // The queue keeps whole seconds: an instant with milliseconds is kept at its second,
      // truncated.
      {"an open row of an instant within its second",
       [](ControlWorld& w, ControlRow&) { w.intent = withinTheSecond(workedScope()); }, nullptr},
      {"an instant within its second kept at the next",
       [](ControlWorld& w, ControlRow& row) {
         // The intent must be replaced here, before the row is written, because the write takes it
         // from the world.
         w.intent = withinTheSecond(workedScope());
         // The row now stands at 10:05:01, the second that rounding 10:05:00.999 up would give. It
         // must be refused, or a rounded time would pass for the truncated one.
         row.createdAt += 1;
         row.updatedAt += 1;
       },
       "changed"},
      {"an open row of an instant within its second changed a second later",
       [](ControlWorld& w, ControlRow& row) {
         w.intent = withinTheSecond(workedScope());
         // The creation time still fits the truncated second and only the update time moves on, so
         // the refusal is the same as for an open row with a whole-second instant.
         row.updatedAt += 1;
       },
       "PosStateError: Prepared original control was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps a replaced staff reader, intent or stored row from reaching
    // the next one.
    ControlWorld w;
    ControlRow row;
    c.change(w, row);
    w.write(row);
    // This is worked out after the change has run, so a null expectation encodes the intent the
    // case put in place. The QByteArray makes the comparison go by content; comparing two char
    // pointers would compare addresses.
    const QString expected = !c.expected ? w.intent.encode()
                             : QByteArray(c.expected) == "changed"
                                 ? kControlChanged
                                 : QString::fromLatin1(c.expected);
    EXPECT_EQ(w.read(), expected);
  }
}

TEST(PrepaidAdjustmentControls, AKeyWithoutARowOrNoReferenceReadsNothing) {
  ControlWorld w;
  EXPECT_EQ(w.read(), QStringLiteral("none"));
  w.write(ControlRow{});
  // A row is present by now, so "none" shows that the lookup goes by the given key and does not
  // just return the row it finds.
  EXPECT_EQ(w.read(QStringLiteral("01JAQZ0000000000000000ADJ9")), QStringLiteral("none"));
  // A key with a space in it is refused as malformed and not answered with "none", so a caller can
  // tell a bad reference from an absent control.
  EXPECT_EQ(w.read(QStringLiteral("op adjustment")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
}

TEST(PrepaidAdjustmentControls, TheReadJoinsTheCallersTransaction) {
  ControlWorld w;
  w.write(ControlRow{});
  LocalBusinessRepository business = w.f.business();
  // A coroutine lambda reaches its captures through the closure object, and these captures are
  // references. The closure, `business` and `w` must therefore all live until the transaction's
  // task is done; the two locals do, since the test waits for the task before it returns.
  std::function<QCoro::Task<QString>(PosTransaction&)> body =
      [&](PosTransaction& joined) -> QCoro::Task<QString> {
    // The caller's transaction is handed in here, where the world's own read passes null. The
    // result must be the same intent on both paths.
    auto reading = business.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntent(
        workedScope(), w.key(), &joined);
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> read = co_await reading;
    // A missing row becomes an empty string, which can't equal the encoded intent, so the
    // comparison below also fails when nothing was found.
    co_return read ? read->encode() : QString();
  };
  EXPECT_EQ(awaitBounded(w.f.world().database->transaction(std::move(body))), w.intent.encode());
}

// ---- Documents and plans ----

const char* const kLegRequestKeys[] = {"refund_no",
                                       "payment_no",
                                       "shift_no",
                                       "expected_version",
                                       "meal_amount_minor",
                                       "tip_amount_minor",
                                       "fiscal_operation_key",
                                       "currency",
                                       "source",
                                       "reason",
                                       "refund_kind",
                                       "source_content_sha256",
                                       "adjustment_operation_key",
                                       "adjustment_source_fingerprint",
                                       "refund_index",
                                       "intent_payload_sha256"};
// These follow the 16 request members, and the 8 here bring the facts to 24. That is the exact
// number the envelope reader accepts, so a member added to either list changes what a journalled
// leg may hold.
const char* const kLegFactKeys[] = {"amount_minor",
                                    "payment_operation_key",
                                    "original_fiscal_operation_key",
                                    "order_no",
                                    "bill_no",
                                    "original_shift_no",
                                    "plan",
                                    "consumption_adjustment_refund"};

// Returns the names in the object's own order, so comparing the vectors checks the order of the
// members as well as their presence.
std::vector<std::string> adjustmentKeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Members are initialised in the order they are declared, and `business` is made from `f`, so `f`
// has to stay first.
struct DocumentWorld {
  BusinessJournalFixture f;
  OriginalPrepaidConsumptionAdjustmentIntent intent = retainedAdjustmentIntent(workedScope(), 1);
  LocalBusinessRepository business = f.business();

  FiscalCashPrepaymentRefundProjection projection() {
    return awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentExactRefundPlan(
        workedScope(), intent, 0));
  }
  // Builds the facts as a chain: the projected leg gives the request, and leg and request together
  // give the facts. The index 0 must be the same in the projection and the request, or the facts
  // would describe one leg under the number of another.
  Json facts() {
    const FiscalCashPrepaymentRefundProjection leg = projection();
    return AdjustmentRefunds::prepaidAdjustmentRefundFacts(
        intent, adjustmentLegSource(), leg,
        AdjustmentRefunds::prepaidAdjustmentRefundRequest(intent, leg, 0));
  }
};

// Makes just enough of a journal row for the envelope reader: an operation key, the cash refund
// type and the facts under a "facts" member. The row is not stored; the tests pass it straight to
// the reader.
POSBusinessOperation journalledLeg(const Json& facts) {
  POSBusinessOperation row;
  row.operationKey = QStringLiteral("01JAQZ000000000000000000K1");
  row.operationType = QStringLiteral("refund.cash");
  row.payloadJson = fiscalCanonicalJson(Json{{"facts", facts}}, 8388608);
  return row;
}

TEST(PrepaidAdjustmentDocuments, ALegsRequestAndFactsStandInTheirOrder) {
  DocumentWorld w;
  const FiscalCashPrepaymentRefundProjection leg = w.projection();
  const Json request = AdjustmentRefunds::prepaidAdjustmentRefundRequest(w.intent, leg, 0);
  EXPECT_EQ(adjustmentKeysOf(request),
            std::vector<std::string>(std::begin(kLegRequestKeys), std::end(kLegRequestKeys)));
  // The digest of the decoded intent text is the intent's own payload digest.
  EXPECT_EQ(request.at("intent_payload_sha256"),
            fiscalUtf8(fiscalSnapshotFingerprint(w.intent.intent(), 8388608)));
  EXPECT_EQ(request.at("intent_payload_sha256"), fiscalUtf8(w.intent.payloadSHA256()));
  // The first leg expects the bill at the intent's own version. The application, which comes after
  // the legs, expects that version plus the number of legs.
  EXPECT_EQ(request.at("expected_version"), w.intent.expectedBillVersion());
  EXPECT_EQ(request.at("refund_kind"), "advance_consumption_adjustment");
  EXPECT_EQ(request.at("refund_index"), 0);
  EXPECT_EQ(request.at("tip_amount_minor"), 0);
  EXPECT_EQ(request.at("fiscal_operation_key"),
            w.intent.refundIdentity().at("fiscal_operation_key"));

  const Json facts = AdjustmentRefunds::prepaidAdjustmentRefundFacts(
      w.intent, adjustmentLegSource(), leg, request);
  // The facts repeat the whole request first, in its order, and then add their own members, so the
  // expected list is the two key lists joined.
  std::vector<std::string> expected(std::begin(kLegRequestKeys), std::end(kLegRequestKeys));
  expected.insert(expected.end(), std::begin(kLegFactKeys), std::end(kLegFactKeys));
  EXPECT_EQ(adjustmentKeysOf(facts), expected);
  EXPECT_EQ(facts.at("payment_operation_key"), "op-pay-P-1");
  EXPECT_EQ(facts.at("original_fiscal_operation_key"), "01JAQZ0000000000000000PAY1");
  EXPECT_EQ(facts.at("original_shift_no"), "S-0");
  EXPECT_EQ(facts.at("order_no"), "O-1");
  EXPECT_EQ(facts.at("bill_no"), "B-1");
  // The marker carries the full intent text next to its digest, so a journalled leg can be checked
  // against the retained intent from its own facts.
  EXPECT_EQ(facts.at("consumption_adjustment_refund"),
            (Json{{"version", 1},
                  {"intent_json", fiscalUtf8(w.intent.intentJson())},
                  {"intent_payload_sha256", request.at("intent_payload_sha256")}}));
  // The journalledLeg leg reads back as this intent's leg 0.
  const OriginalPrepaidAdjustmentRefundEnvelope envelope =
      w.business.readers().prepaidAdjustmentRefundEnvelope(journalledLeg(facts));
  EXPECT_EQ(fiscalCanonicalJson(envelope.facts, 8388608), fiscalCanonicalJson(facts, 8388608));
  // The last argument is the intent the caller expects. It may be left out, as later tests do;
  // when given, it has to agree with the retained one.
  EXPECT_EQ(AdjustmentRefunds::prepaidAdjustmentRefundIndex(envelope, w.intent, w.intent), 0);
}

TEST(PrepaidAdjustmentDocuments, TheLegIsThePlanEntrysPlanBoundToItsAdvance) {
  DocumentWorld w;
  const FiscalCashPrepaymentRefundProjection leg = w.projection();
  // The leg takes over the plan of refund entry 0 unchanged. Together with the source fingerprint
  // below, this ties the leg to the snapshot the whole adjustment was planned from.
  EXPECT_EQ(leg.plan(), w.intent.plan().refunds().at(0).at("plan"));
  EXPECT_EQ(leg.sourceFingerprint(), w.intent.plan().sourceFingerprint());
  // The same snapshot gives the same plan again.
  const FiscalPrepaidConsumptionAdjustmentPlan again =
      awaitTask(w.business.prepaidAdjustmentRefunds().prepaidAdjustmentActualPlan(w.intent));
  EXPECT_EQ(again.encoded(), w.intent.plan().encoded());
}

TEST(PrepaidAdjustmentDocuments, AJournalledLegMustBindItsIntentExactly) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    const char* expected;
  };
  // One text covers four cases: too few facts, too many, the wrong refund kind and a marker that
  // is not an object. The table refers to it as "signed24".
  const QString signed24 =
      QStringLiteral("PosStateError: Exact signed24 consumption reduction refund required");
  const std::vector<Case> cases = {
      {"23 facts", [](Json& facts) { facts.erase("original_shift_no"); }, "signed24"},
      {"25 facts", [](Json& facts) { facts["extra"] = 1; }, "signed24"},
      {"another refund kind", [](Json& facts) { facts["refund_kind"] = "advance_payment"; },
       "signed24"},
      {"no marker map", [](Json& facts) { facts["consumption_adjustment_refund"] = "{}"; },
       "signed24"},
      {"a fourth marker member",
       [](Json& facts) { facts["consumption_adjustment_refund"]["extra"] = 1; },
       "PosStateError: Exact original refund intent marker required"},
      {"marker version 2",
       [](Json& facts) { facts["consumption_adjustment_refund"]["version"] = 2; },
       "PosStateError: Exact original refund intent marker required"},
      {"a marker of another intent",
       [](Json& facts) {
         // Only the text is swapped, for an intent built with 42 as its last argument. The digests
         // in the marker and in the request part remain those of the original intent.
         facts["consumption_adjustment_refund"]["intent_json"] =
             fiscalUtf8(retainedAdjustmentIntent(workedScope(), 1, 1,
                                                 Json::array({adjustmentFullAdvance()}), 42)
                            .intentJson());
       },
       "PosStateError: Original refund lost its unchanged retained T0"},
      {"a changed digest",
       [](Json& facts) {
         // The replacement has the 64 characters of a SHA-256 in hex, so it is refused for its
         // value and not for its length.
         facts["consumption_adjustment_refund"]["intent_payload_sha256"] = std::string(64, 'a');
       },
       "PosStateError: Original refund lost its unchanged retained T0"},
      {"index 1 on a single advance", [](Json& facts) { facts["refund_index"] = 1; },
       "PosStateError: Exact recorded refund index required"},
      {"a text index", [](Json& facts) { facts["refund_index"] = "0"; },
       "PosStateError: Exact recorded refund index required"},
  };
  DocumentWorld w;
  const Json facts = w.facts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy; otherwise the erased or added members would pile up from
    // case to case.
    Json changed = facts;
    c.change(changed);
    // Reading the envelope and finding the index run inside one outcome, so a case pins the
    // refusal text but not which of the two steps gave it.
    const QString outcome = repositoryOutcome([&] {
      const OriginalPrepaidAdjustmentRefundEnvelope envelope =
          w.business.readers().prepaidAdjustmentRefundEnvelope(journalledLeg(changed));
      AdjustmentRefunds::prepaidAdjustmentRefundIndex(envelope, w.intent);
    });
    EXPECT_EQ(outcome,
              QByteArray(c.expected) == "signed24" ? signed24 : QString::fromLatin1(c.expected));
  }
  // The intent the caller expects must be this one.
  const OriginalPrepaidAdjustmentRefundEnvelope envelope =
      AdjustmentRefunds::prepaidAdjustmentRefundEnvelope(journalledLeg(facts));
  // The envelope and the retained intent agree here, as in the passing test. Only the third
  // argument differs, so the refusal comes from the caller's expectation.
  EXPECT_EQ(repositoryOutcome([&] {
              AdjustmentRefunds::prepaidAdjustmentRefundIndex(
                  envelope, w.intent,
                  retainedAdjustmentIntent(workedScope(), 1, 1,
                                           Json::array({adjustmentFullAdvance()}), 42));
            }),
            QStringLiteral("PosStateError: Original refund lost its unchanged retained T0"));
}

// Two advances refunded by one adjustment, as the cash delivery reads' group holds them.
Json twoAdvances() {
  // The list holds three advances, while the intents built from it have two refund legs. The
  // paella of the first two adds up to that of the third: 1000 + 250 = 1250 and 0.8 + 0.2 = 1. The
  // middle figures do not quite: 90 + 23 = 113 against 114.
  return Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
                      adjustmentAdvance(2, Json::array({adjustmentPaella(250, 23, "0.2")})),
                      adjustmentAdvance(3, Json::array({adjustmentPaella(1250, 114, "1"),
                                                        adjustmentWater(400, "1")}))});
}

TEST(PrepaidAdjustmentDocuments, ATwoAdvanceLegIndexStaysWithinItsCommands) {
  BusinessJournalFixture f;
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 2, 2, twoAdvances());
  const Json marker{{"version", 1},
                    {"intent_json", fiscalUtf8(intent.intentJson())},
                    {"intent_payload_sha256", fiscalUtf8(intent.payloadSHA256())}};
  // The envelope is put together by hand with nothing but an index and a valid marker. This passes
  // because the count of 24 facts is checked when an envelope is read from a journal row, not when
  // its index is looked up.
  const auto index = [&](const Json& value) {
    QString text;
    const QString outcome = repositoryOutcome([&] {
      text = QString::number(AdjustmentRefunds::prepaidAdjustmentRefundIndex(
          {Json::object(), Json{{"refund_index", value}}, marker}, intent));
    });
    return outcome == QLatin1String("ok") ? text : outcome;
  };
  EXPECT_EQ(index(0), QStringLiteral("0"));
  EXPECT_EQ(index(1), QStringLiteral("1"));
  // With two legs the valid indexes are 0 and 1, so 2 is the first one past the end, and -1 below
  // checks the lower side.
  EXPECT_EQ(index(2), QStringLiteral("PosStateError: Exact recorded refund index required"));
  EXPECT_EQ(index(-1), QStringLiteral("PosStateError: Exact recorded refund index required"));
}

TEST(PrepaidAdjustmentDocuments, OnlyThePlanTheCoreGivesAgainIsTheRetainedOne) {
  DocumentWorld w;
  // A plan of the same snapshot that takes one cent more off.
  FiscalCoreDouble other;
  // The altered plan comes from a second core double, so the world's own core keeps its normal
  // behaviour until it is given the canned answer below.
  other.adjustmentRefundBeyondNeed = 1;
  const FiscalPrepaidConsumptionAdjustmentPlan changed =
      awaitTask(other.preparePrepaidConsumptionAdjustment(w.intent.snapshot()));
  // If both plans were equal, the refusal below would prove nothing, so the test stops here in
  // that case.
  ASSERT_NE(changed.encoded(), w.intent.plan().encoded());
  // The intent was built with the world and already holds its plan. The core now answers the same
  // question differently, and the projection, which asks again, has to notice.
  w.f.world().core->script(FiscalCoreOp::preparePrepaidConsumptionAdjustment,
                           FiscalCoreScript::canned(changed.encoded()));
  EXPECT_EQ(
      repositoryOutcome([&] { w.projection(); }),
      QStringLiteral("PosStateError: Retained original T0 is not the sole authenticated plan"));
  // A desktop build stops where it would ask the core.
  const std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  // This repository shares the world's database, but its fiscal side is made with default options.
  // The refusal is of another kind than the one above, so it does not come from comparing plans.
  LocalBusinessRepository business(*desktop, w.f.world().database);
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentActualPlan(w.intent));
      }),
      QStringLiteral("PosUnsupportedError: Prepaid consumption adjustment requires Android."));
}

TEST(PrepaidAdjustmentDocuments, TheApplicationRequestCountsEveryLeg) {
  BusinessJournalFixture f;
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 2, 2, twoAdvances());
  const Json request = AdjustmentApplication::prepaidAdjustmentApplyRequest(intent);
  EXPECT_EQ(
      adjustmentKeysOf(request),
      (std::vector<std::string>{"order_no", "bill_no", "shift_no", "source_order_operation_key",
                                "adjustment_operation_key", "intent_payload_sha256",
                                "expected_bill_version", "refund_operation_keys"}));
  // Two legs precede the application, so a bill at version v is expected at v + 2 by then.
  EXPECT_EQ(request.at("expected_bill_version"), intent.expectedBillVersion() + 2);
  // Arrays compare element by element, so the keys must stand in leg order and not merely all be
  // there.
  EXPECT_EQ(request.at("refund_operation_keys"),
            Json::array({intent.refundIdentityAt(0).at("operation_key"),
                         intent.refundIdentityAt(1).at("operation_key")}));
  EXPECT_EQ(request.at("intent_payload_sha256"), fiscalUtf8(intent.payloadSHA256()));
}

// A delivery confirmed by its cashier, last changed at 3000.
const char* const kAdjustmentDeliveryHistory =
    R"({"events":[{"actor_staff_no":"S-1","attempt_key":null,"occurred_at_millis":1000,"revision":1,"type":"created"},)"
    R"({"actor_staff_no":"S-1","attempt_key":"att-1","occurred_at_millis":2000,"revision":2,"type":"started"},)"
    R"({"actor_staff_no":"S-1","attempt_key":"att-1","occurred_at_millis":3000,"revision":3,"type":"confirmed"}],"version":1})";

// The operation and the refund stay empty because these tests look only at the action. Its
// arguments have to agree with the history: created at 1000, attempt att-1, and revision 3,
// confirmed, at 3000 as in the last event.
OriginalPrepaidAdjustmentRefundMember deliveredLeg(const QString& refundKey) {
  return {POSBusinessOperation{}, POSBusinessRefund{},
          OriginalCashDeliveryAction::restore(
              QStringLiteral("att-1"), 1000, QString::fromLatin1(kAdjustmentDeliveryHistory), 3,
              OriginalCashDeliverySource(workedScope().scopeKey(), refundKey, QString(64, u'b')),
              QStringLiteral("confirmed"), 3000)};
}

TEST(PrepaidAdjustmentDocuments, TheDeliveryDocumentsAreTheLegsActions) {
  const OriginalPrepaidAdjustmentRefundMember first = deliveredLeg(QStringLiteral("refund-op-1"));
  QString history = QString::fromLatin1(kAdjustmentDeliveryHistory);
  // The history is embedded as a JSON string inside the document, so each quote in it needs a
  // backslash. Replacing the quotes is enough, since the text has no backslashes of its own.
  history.replace(QLatin1Char('"'), QStringLiteral("\\\""));
  const QString document =
      QStringLiteral(R"({"active_attempt_key":"att-1","created_at_millis":1000,"history_json":")") +
      history + QStringLiteral(R"(","original_payload_sha256":")") + QString(64, u'b') +
      QStringLiteral(R"(","refund_operation_key":"refund-op-1","revision":3,"scope_key":")") +
      workedScope().scopeKey() +
      QStringLiteral(R"(","state":"confirmed","updated_at_millis":3000})");
  EXPECT_EQ(AdjustmentApplication::prepaidAdjustmentAction(first.action), document);
  // The fixture's readers answer with the product's document.
  EXPECT_EQ(JournalFixtureReaders().prepaidAdjustmentAction(first.action), document);

  BusinessJournalFixture f;
  const OriginalPrepaidConsumptionAdjustmentIntent single =
      retainedAdjustmentIntent(workedScope(), 1);
  // A single leg gives its document as it is, with no array around it. Two legs, below, give an
  // array, so the form depends on the number of legs.
  EXPECT_EQ(AdjustmentApplication::prepaidAdjustmentActions(single, {first}), document);
  const OriginalPrepaidConsumptionAdjustmentIntent pair =
      retainedAdjustmentIntent(workedScope(), 2, 2, twoAdvances());
  const OriginalPrepaidAdjustmentRefundMember second = deliveredLeg(QStringLiteral("refund-op-2"));
  Json both = Json::array();
  // Each element is the document's text as a JSON string, not a nested object, so its quotes are
  // escaped once more in the result.
  both.push_back(fiscalUtf8(document));
  both.push_back(fiscalUtf8(AdjustmentApplication::prepaidAdjustmentAction(second.action)));
  EXPECT_EQ(AdjustmentApplication::prepaidAdjustmentActions(pair, {first, second}),
            fiscalCanonicalJson(both, 32768));
  // The pair needs exactly two members: one is too few and three are too many. Neither may be cut
  // or filled up to fit.
  for (const std::vector<OriginalPrepaidAdjustmentRefundMember>& legs :
       {std::vector<OriginalPrepaidAdjustmentRefundMember>{first},
        std::vector<OriginalPrepaidAdjustmentRefundMember>{first, second, second}}) {
    EXPECT_EQ(
        repositoryOutcome([&] { AdjustmentApplication::prepaidAdjustmentActions(pair, legs); }),
        QStringLiteral("PosStateError: Complete original cash delivery set required"));
  }
  // An empty set is refused even for a single leg and does not yield an empty document.
  EXPECT_EQ(repositoryOutcome([&] { AdjustmentApplication::prepaidAdjustmentActions(single, {}); }),
            QStringLiteral("PosStateError: Complete original cash delivery set required"));
}

TEST(PrepaidAdjustmentDocuments, OnlyTheInitialPricingPrefixMayPrecedeTheApplication) {
  BusinessJournalFixture f;
  f.confirmedShift();
  MutationOrder order = f.createOrder();
  const POSBusinessOperation create = order.create;
  // The creating operation and the chain are taken before any discount and passed to every check
  // alike, so the checks differ only in their mutations and state.
  const QString chain = fiscalCanonicalJson(order.chain, 4194304);
  // Replays the order as it stands at the moment of the call. The three states differ only because
  // each is taken between two mutations, so moving a call changes what it captures.
  const auto stateNow = [&] {
    return FiscalOriginalOrderMutationState::fromCore(f.orders.replayText(order));
  };
  const FiscalOriginalOrderMutationState fresh = stateNow();
  const POSBusinessOperation discount =
      f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  const FiscalOriginalOrderMutationState discounted = stateNow();
  const POSBusinessOperation second =
      f.mutate(order, "order.discount", OrderMutationWorld::discount(50));
  const FiscalOriginalOrderMutationState twice = stateNow();
  // A copy of the second discount with nothing but its type changed. The number of mutations still
  // fits the state after two, which leaves the type as the only reason to refuse.
  POSBusinessOperation voided = second;
  voided.operationType = QStringLiteral("order.void_item");
  const auto check = [&](std::vector<POSBusinessOperation> mutations,
                         const FiscalOriginalOrderMutationState& state) {
    // The content is built inside the outcome too, so a refusal while building it would show as
    // text and not end the test.
    return repositoryOutcome([&] {
      AdjustmentApplication::requireInitialPrepaidPricingPrefix(
          FiscalOriginalOrderContent(create, std::move(mutations), chain, state));
    });
  };
  const QString refused =
      QStringLiteral("PosStateError: Only the complete initial pricing prefix may precede T2");
  // The accepted cases pair each list with the state reached after exactly those mutations: none,
  // one or two discounts. The prefix has to be complete as well as made of discounts.
  EXPECT_EQ(check({}, fresh), QStringLiteral("ok"));
  EXPECT_EQ(check({discount}, discounted), QStringLiteral("ok"));
  EXPECT_EQ(check({discount, second}, twice), QStringLiteral("ok"));
  EXPECT_EQ(check({discount}, twice), refused);  // revision 3 after one discount
  // An empty list is not accepted on its own account: the state already includes a discount that
  // the list leaves out.
  EXPECT_EQ(check({}, discounted), refused);
  EXPECT_EQ(check({discount, voided}, twice), refused);
}

}  // namespace
}  // namespace pos::test
