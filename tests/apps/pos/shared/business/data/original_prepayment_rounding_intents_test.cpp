// The prepayment rounding's control row and source over a real file with the fiscal core double:
// the strict restore of the row, its keys, the request a real rounding plan yields, the rounding
// source of fully prepaid orders and the orders it refuses, and the rounding controls the final
// settlement's checks meet.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_source.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/support/prepayment_rounding_control_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kRoundingOk = QStringLiteral("ok");
// Shared by every case whose row is readable but differs from what its intent would have written;
// only the size case below expects another text.
const QString kRoundingRecovery =
    QStringLiteral("PosStateError: Original rounding control requires exact recovery");

// Outcomes are compared as the error's type name, a colon and its message, so a changed exception
// type fails a test just as a changed message does.
QString roundingState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Lower-case hex as a std::string, so that it can be compared directly with the digests held in
// Json values.
std::string roundingHex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// ---- The control row ----

// The intent was prepared half a second into its second; the row keeps that second.
constexpr char kRoundingPreparedAt[] = "2025-01-01T10:00:00.500Z";

// Each case starts from a correct row, changes at most one aspect of it or of the instant it is
// read with, and states the outcome. A single differing column must be enough for a refusal.
TEST(OriginalPrepaymentRoundingIntents, TheControlRowIsRestoredOnlyAsWritten) {
  const LocalFiscalScope scope = originalScope();
  const FiscalTestGrant grant;
  const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
      roundingIntentJson(scope, grant, statedRoundingRequest(), kRoundingPreparedAt), scope);
  // The half second of the preparation is dropped here, and the edits below count whole seconds
  // from this value.
  const qint64 second = roundingSecond(kRoundingPreparedAt);
  // The instant is given in microseconds and lies one microsecond before second + 61. A row saying
  // second + 60 must still match it, so the fraction has to be cut off, not rounded up.
  const FiscalInstant applied = FiscalInstant::utc((second + 60) * 1000000 + 999999);
  struct Case {
    const char* name;
    // Left empty, the row is read exactly as it was written.
    TestFunction<void(OriginalFinalControlRow&)> edit;
    // Without an instant the row is read as still open; with one it is read as applied at that
    // instant, and the row's status and update second must agree with it.
    std::optional<FiscalInstant> appliedAt;
    QString expected;
  };
  // Writes the same members and values in reverse order. The payload then means the same but its
  // text differs, which shows that the stored text itself has to match, not just its parsed
  // content.
  const auto reordered = [](OriginalFinalControlRow& row) {
    const Json values = readFiscalJson(std::get<QString>(row.payloadJson));
    Json reversed = Json::object();
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
      reversed[it.key()] = it.value();
    }
    row.payloadJson = QString::fromStdString(reversed.dump());
  };
  // The first two cases are the accepted forms: an open row whose times all equal the
  // preparation's second, and a succeeded row whose update time alone has moved to the second of
  // the application.
  const std::vector<Case> cases = {
      {"the row as written, in the preparation's second", {}, {}, kRoundingOk},
      {"applied in the second of its application",
       [&](OriginalFinalControlRow& r) {
         r.status = QStringLiteral("succeeded");
         r.updatedAt = second + 60;
       },
       applied, kRoundingOk},
      {"created one second after the preparation",
       [&](OriginalFinalControlRow& r) { r.createdAt = second + 1; },
       {},
       kRoundingRecovery},
      {"available one second before it",
       [&](OriginalFinalControlRow& r) { r.availableAt = second - 1; },
       {},
       kRoundingRecovery},
      {"updated one second later while uncertain",
       [&](OriginalFinalControlRow& r) { r.updatedAt = second + 1; },
       {},
       kRoundingRecovery},
      {"a last error",
       [](OriginalFinalControlRow& r) { r.lastError = QStringLiteral("x"); },
       {},
       kRoundingRecovery},
      {"one attempt",
       [](OriginalFinalControlRow& r) { r.attempts = qint64{1}; },
       {},
       kRoundingRecovery},
      {"a priority",
       [](OriginalFinalControlRow& r) { r.priority = qint64{1}; },
       {},
       kRoundingRecovery},
      {"an event",
       [](OriginalFinalControlRow& r) { r.eventId = qint64{7}; },
       {},
       kRoundingRecovery},
      {"the payload's keys in another order", reordered, {}, kRoundingRecovery},
      {"the payload as bytes",
       [](OriginalFinalControlRow& r) {
         // The characters stay the same; only the type held by the column's variant changes from
         // text to bytes. The restore therefore depends on the stored type as well as on the
         // value.
         r.payloadJson = std::get<QString>(r.payloadJson).toUtf8();
       },
       {},
       kRoundingRecovery},
      {"the second as text",
       [&](OriginalFinalControlRow& r) { r.createdAt = QString::number(second); },
       {},
       kRoundingRecovery},
      {"failed",
       [](OriginalFinalControlRow& r) { r.status = QStringLiteral("failed"); },
       {},
       kRoundingRecovery},
      {"succeeded but read as open",
       [](OriginalFinalControlRow& r) { r.status = QStringLiteral("succeeded"); },
       {},
       kRoundingRecovery},
      {"uncertain but read as applied", {}, applied, kRoundingRecovery},
      {"applied a second after its row says",
       [&](OriginalFinalControlRow& r) {
         // The status is right for an applied row, but its time is second + 59 while the given
         // instant falls in second + 60, so one second of difference is already refused.
         r.status = QStringLiteral("succeeded");
         r.updatedAt = second + 59;
       },
       applied, kRoundingRecovery},
      {"another order's entity",
       [&](OriginalFinalControlRow& r) { r.entityId = scope.scopeKey() + QStringLiteral(":O-2"); },
       {},
       kRoundingRecovery},
      {"another key's dedupe",
       [&](OriginalFinalControlRow& r) {
         // A well-formed dedupe key made by the product's own function, but for an operation key
         // ending in RAP2 instead of RAP1. Its form is right, so only a comparison with the
         // payload's key can refuse it.
         r.dedupeKey = OriginalPrepaymentRoundingIntents::roundingIntentDedupe(
             scope, QStringLiteral("01JAQZ0000000000000000RAP2"));
       },
       {},
       kRoundingRecovery},
      {"the final settlement's queue type",
       [](OriginalFinalControlRow& r) {
         r.queueType = QString::fromLatin1(kPosCashFinalPrepaymentControl);
       },
       {},
       kRoundingRecovery},
      {"a payload of 262145 bytes",
       [](OriginalFinalControlRow& r) {
         const QString text = std::get<QString>(r.payloadJson);
         // Fills up with spaces, one byte each in UTF-8, until the text measures 262145 bytes. The
         // size is taken from the UTF-8 form, because a QString's own length counts UTF-16 units.
         r.payloadJson = text + QString(262145 - text.toUtf8().size(), QLatin1Char(' '));
       },
       {},
       roundingState("Original rounding control exceeds bounds")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh row for each case, so that no edit carries over into the next one.
    OriginalFinalControlRow row = roundingControlRow(scope, intent);
    if (c.edit) c.edit(row);
    // The comparison inside runs only when the restore returns; a refusal is thrown before it and
    // becomes the outcome text. An accepted row must therefore also give back the intent's exact
    // encoding.
    EXPECT_EQ(repositoryOutcome([&] {
                const LocalPrepaymentRoundingIntent restored =
                    OriginalPrepaymentRoundingIntents::restoreRoundingIntent(scope, row,
                                                                             c.appliedAt);
                EXPECT_EQ(restored.encode(), intent.encode());
              }),
              c.expected);
  }
  // A payload of exactly 262144 bytes is measured, not refused for its size: the codec reads it.
  OriginalFinalControlRow padded = roundingControlRow(scope, intent);
  const QString text = std::get<QString>(padded.payloadJson);
  padded.payloadJson = text + QString(262144 - text.toUtf8().size(), QLatin1Char(' '));
  // The refusal here is the recovery one and not the bounds one, which places the limit exactly:
  // 262144 bytes pass the size check and 262145 do not. The added spaces still make the text
  // differ from the written payload.
  EXPECT_EQ(repositoryOutcome(
                [&] { OriginalPrepaymentRoundingIntents::restoreRoundingIntent(scope, padded); }),
            kRoundingRecovery);
}

TEST(OriginalPrepaymentRoundingIntents, TheDedupeKeyNamesTheScopeAndTheOperationKey) {
  const LocalFiscalScope scope = originalScope();
  // The digest covers a small JSON object holding the operation key, not the bare key. It is
  // written out by hand so that a change in how the product encodes that object shows up here.
  const std::string keyDigest =
      roundingHex(QByteArrayLiteral("{\"operation_key\":\"01JAQZ0000000000000000RAP1\"}"));
  // The scope stays readable in the key and only the operation key is hashed, so equal operation
  // keys in two scopes with different scope keys give different dedupe keys.
  EXPECT_EQ(OriginalPrepaymentRoundingIntents::roundingIntentDedupe(scope, kRoundingOperationKey),
            QStringLiteral("prepayment-rounding-v1:") + scope.scopeKey() + QLatin1Char(':') +
                QString::fromStdString(keyDigest));
}

// ---- The source and the plan ----

struct RoundingSourceWorld : FinalWorld {
  using FinalWorld::FinalWorld;

  // Reads the source anew on every call through a newly made repository, so a test sees the file
  // as it stands at that moment.
  OriginalCashPrepaymentRoundingSource source() {
    LocalBusinessRepository business = f.business();
    return awaitBounded(business.cashFinalPrepaymentSources().readCashPrepaymentRoundingSource(
        f.scope(), nullptr, QStringLiteral("S-1"), createKey()));
  }
  // Drops the source and keeps only whether the read succeeded or how it was refused.
  QString outcome() {
    return repositoryOutcome([&] { source(); });
  }
  // The source comes first because the rounding facts are prepared from its snapshot. The plan
  // then joins both, so its quote rests on one and the same reading of the order.
  OriginalCashPrepaymentRoundingPlan plan(const QString& reason = QStringLiteral("other")) {
    const OriginalCashPrepaymentRoundingSource found = source();
    const FiscalPrepaymentRoundingFacts facts =
        awaitBounded(f.fiscal().prepaymentRounding().preparePrepaymentRoundingFacts(
            f.scope(), found.snapshot(), reason));
    return OriginalCashPrepaymentRoundingPlan(found, facts);
  }
};

TEST(OriginalPrepaymentRoundingIntents, AnExactlyPrepaidOrderIsARoundingSource) {
  RoundingSourceWorld w(finalMenus(1), {{.amount = 1000}});
  // The whole content of the file is compared before and after, which shows that reading a source
  // writes nothing.
  const QString before = w.f.contents();
  const OriginalCashPrepaymentRoundingSource source = w.source();
  EXPECT_EQ(w.f.contents(), before);
  const Json document = source.snapshot().values();
  // The fingerprint is the SHA-256 of the snapshot's encoded text, recomputed here independently
  // of the product's own function.
  EXPECT_EQ(source.sourceFingerprint().toStdString(),
            roundingHex(source.snapshot().encoded().toUtf8()));
  const Json facts = source.facts();
  EXPECT_EQ(facts.at("source_fingerprint"), source.sourceFingerprint().toStdString());
  // Paid and due are both 1000 and no refund key is listed: together these make the order exactly
  // prepaid and uncorrected.
  EXPECT_EQ(facts.at("gross_paid_minor"), 1000);
  EXPECT_EQ(facts.at("source_total_minor"), 1000);
  EXPECT_EQ(facts.at("refund_operation_keys"), Json::array());
  EXPECT_EQ(source.orderNo(), QStringLiteral("O-1"));
  EXPECT_EQ(source.billNo(), QStringLiteral("B-1"));
  EXPECT_EQ(source.shiftNo(), QStringLiteral("S-1"));
  EXPECT_EQ(source.sourceOrderOperationKey(), w.createKey());
  EXPECT_EQ(source.completionOperationKey(), QStringLiteral("op-complete"));
  EXPECT_EQ(source.advanceOperationKeys(), QStringList{QStringLiteral("op-advance-1")});
  EXPECT_EQ(source.advanceFacts(), document.at("advances"));
  EXPECT_EQ(source.sourceInvoice(), document.at("source_invoice"));
}

// An underpaid order and orders with a refund get the same refusal, and the refused read leaves
// the file as it was.
TEST(OriginalPrepaymentRoundingIntents, OnlyAnUncorrectedExactlyPrepaidOrderIsARoundingSource) {
  const QString uncorrected =
      roundingState("Exact fully prepaid source without prior correction required");
  struct Case {
    const char* name;
    Json items;
    std::vector<FinalAdvance> advances;
    QString expected;
  };
  // One menu comes to 1000 in the test above, so three menus with the same advance are underpaid.
  // The meal refund leaves 1000 - 200 = 800. The tip refund leaves the meal paid in full and is
  // refused all the same, since it is a correction.
  const std::vector<Case> cases = {
      {"an advance short of the total", finalMenus(3), {{.amount = 1000}}, uncorrected},
      {"a meal refund of the advance",
       finalMenus(1),
       {{.amount = 1000, .refundMeal = 200}},
       uncorrected},
      {"a tip refund that leaves the meal paid",
       finalMenus(1),
       {{.amount = 1000, .refundTip = 100, .tip = 100}},
       uncorrected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundingSourceWorld w(c.items, c.advances);
    const QString before = w.f.contents();
    EXPECT_EQ(w.outcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// The order's content as the adjustments' reader hands it back, the reduction among its changes.
TEST(OriginalPrepaymentRoundingIntents, AnAdjustedOrderKeepsItsOwnCorrectionHistory) {
  // The last argument holds back the completion, so that the reduction can be journalled first and
  // the order completed after it.
  RoundingSourceWorld w(finalMenus(1), {{.amount = 1000}}, false);
  const POSBusinessOperation reduction =
      w.f.reduction(w.order, "op-reduce-1", "01JAQZ0000000000000000ADJ1");
  w.complete();
  auto adjusted = w.f.adjustedContent(w.order, {reduction});
  // The repository is put together by hand because source() goes through the fixture's own one,
  // which is not given this reader of adjusted content.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(adjusted);
  LocalBusinessRepository business(*fiscal, w.f.world().database);
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(business.cashFinalPrepaymentSources().readCashPrepaymentRoundingSource(
                  w.f.scope(), nullptr, QStringLiteral("S-1"), w.createKey()));
            }),
            roundingState("Existing precise corrections require their own rounding history"));
  EXPECT_EQ(w.f.contents(), before);
}

TEST(OriginalPrepaymentRoundingIntents, APlanYieldsTheRequestOfItsSourceAndFacts) {
  RoundingSourceWorld w(finalMenus(1), {{.amount = 1000}});
  // A reason other than plan()'s default, so that the request below can only have got it from the
  // facts.
  const OriginalCashPrepaymentRoundingPlan plan = w.plan(QStringLiteral("refund_or_price_change"));
  const Json facts = plan.source().facts();
  const Json projection = plan.facts().values();
  // The quote covers the source facts and the projection together, so a change in either one gives
  // another fingerprint.
  EXPECT_EQ(
      plan.quoteFingerprint().toStdString(),
      roundingHex(fiscalCanonicalJson(Json{{"source", facts}, {"projection", projection}}, 524288)
                      .toUtf8()));
  const OriginalPrepaymentRoundingIntentRequest request =
      OriginalPrepaymentRoundingIntents::roundingIntentRequest(plan, kRoundingFiscalKey,
                                                               kRoundingOperationKey);
  const Json values = request.values();
  Json expected{{"version", 1},
                {"operation_key", fiscalUtf8(kRoundingOperationKey)},
                {"fiscal_operation_key", fiscalUtf8(kRoundingFiscalKey)}};
  // These nine members pass from the source facts unchanged. With the three above and the five
  // below they make the 17 that the request must have, so an added member would be noticed.
  for (const char* key : {"source_order_operation_key", "source_content_sha256",
                          "completion_operation_key", "order_no", "bill_no", "shift_no",
                          "expected_version", "expected_bill_version", "advance_operation_keys"}) {
    expected[key] = facts.at(key);
  }
  expected["source_fingerprint"] = facts.at("source_fingerprint");
  expected["quote_fingerprint"] = fiscalUtf8(plan.quoteFingerprint());
  expected["reason_code"] = projection.at("rectification_reason_code");
  expected["currency"] = "EUR";
  expected["kind"] = "prepayment_rounding_adjustment";
  // Both sides are brought to canonical text first, so the order in which the members were put
  // together here does not matter.
  EXPECT_EQ(fiscalCanonicalJson(values, 262144), fiscalCanonicalJson(expected, 262144));
  EXPECT_EQ(values.at("reason_code"), "refund_or_price_change");
  EXPECT_EQ(values.size(), 17u);

  // The codec decides what a plan cannot yield.
  EXPECT_EQ(repositoryOutcome([&] {
              // The key is a plain name and not a ULID. The refusal is a format error, unlike the
              // state errors for orders that do not qualify.
              OriginalPrepaymentRoundingIntents::roundingIntentRequest(
                  plan, kRoundingFiscalKey, QStringLiteral("op-rounding-1"));
            }),
            QStringLiteral("PosFormatError: Stable rounding command ULID required"));
}

// ---- Recognition ----

TEST(OriginalPrepaymentRoundingApplications, ARoundingIsKnownByItsRowAlone) {
  // Recognition needs both the operation type and the kind inside the facts object; either one
  // alone is not enough.
  struct Case {
    const char* name;
    const char* type;
    const char* payload;
    bool rounding;
  };
  // Payloads of an unexpected shape answer false instead of failing: a list of facts is not
  // searched, even when it holds a matching object, and facts given as plain text do not count.
  const std::vector<Case> cases = {
      {"a rounding", "prepayment.apply", R"({"facts":{"kind":"prepayment_rounding_adjustment"}})",
       true},
      {"facts without a kind", "prepayment.apply", R"({"facts":{"order_no":"O-1"}})", false},
      {"another kind", "prepayment.apply", R"({"facts":{"kind":"final_consumption"}})", false},
      {"facts that are a list", "prepayment.apply",
       R"({"facts":[{"kind":"prepayment_rounding_adjustment"}]})", false},
      {"facts that are the kind's text", "prepayment.apply",
       R"({"facts":"prepayment_rounding_adjustment"})", false},
      {"a payload that is a list", "prepayment.apply", R"([1])", false},
      {"a cash payment of the rounding kind", "payment.cash",
       R"({"facts":{"kind":"prepayment_rounding_adjustment"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POSBusinessOperation row;
    // Only the type and the payload are filled in; the answer may not depend on any other column.
    row.operationType = QString::fromLatin1(c.type);
    row.payloadJson = QString::fromLatin1(c.payload);
    EXPECT_EQ(OriginalPrepaymentRoundingApplications::isRoundingApplication(row), c.rounding);
  }
  // The product's readers answer the same without reading anything.
  BusinessJournalFixture f;
  LocalBusinessRepository business = f.business();
  POSBusinessOperation row;
  row.operationType = QStringLiteral("prepayment.apply");
  row.payloadJson = QStringLiteral(R"({"facts":{"kind":"prepayment_rounding_adjustment"}})");
  EXPECT_TRUE(business.readers().isRoundingApplication(row));
  // Text that cannot be parsed raises an error instead of answering false, so a damaged row is not
  // passed off as some other operation.
  row.payloadJson = QStringLiteral("not json");
  EXPECT_NE(repositoryOutcome([&] { business.readers().isRoundingApplication(row); }), kRoundingOk);
}

TEST(OriginalPrepaymentRoundingApplications, TheApplicationRequestBindsTheControlPayload) {
  const LocalFiscalScope scope = originalScope();
  const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
      roundingIntentJson(scope, FiscalTestGrant(), statedRoundingRequest(), kRoundingPreparedAt),
      scope);
  const Json request = OriginalPrepaymentRoundingApplications::roundingApplicationRequest(intent);
  Json expected = intent.request().values();
  // The digest is taken over the intent's encoded text, the same text its control row stores. This
  // ties the application to that exact payload, and it is the one member added to the request's
  // 17.
  expected["control_payload_sha256"] = roundingHex(intent.encode().toUtf8());
  EXPECT_EQ(request, expected);
  EXPECT_EQ(request.size(), 18u);
}

}  // namespace
}  // namespace pos::test
