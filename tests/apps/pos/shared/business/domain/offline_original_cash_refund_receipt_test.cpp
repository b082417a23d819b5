// The final cash refund receipt in its four contracts, its refund pair, its stored form and the
// three checks that bind it to what the terminal kept.
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/original_final_receipt_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The one text for everything checked before the fields: size of the answer, key set, version,
// contract, status, operation type, currency and a scope that is no object. A case expecting it
// cannot tell these apart, so each case changes only what its label names.
const QString kRefundInvalidText =
    QStringLiteral("PosFormatError: Invalid final original cash refund receipt");
const QString kRefundReferenceText =
    QStringLiteral("PosFormatError: Original refund reference required");
// For references that must be ULIDs. Lower case is refused, and so is a first character above 7,
// because 26 base-32 characters would then exceed 128 bits.
const QString kRefundOpaqueText =
    QStringLiteral("PosFormatError: Original refund opaque reference required");
const QString kRefundSafeIntegerText =
    QStringLiteral("PosFormatError: Original refund safe integer required");
// The check behind this text runs for the later contracts before the R5 is read. The first
// contract has no such step and answers with kRefundCashReceiptText.
const QString kRefundR5VersionText =
    QStringLiteral("PosFormatError: Exact original R5 version required");
const QString kRefundPairText =
    QStringLiteral("PosFormatError: Invalid final original refund pair");
// Covers the version of a replacement receipt, in type and value, and also a negative receipt that
// is null although the refund has a meal part.
const QString kRefundPairVersionText =
    QStringLiteral("PosFormatError: Exact original receipt version required");
const QString kRefundAdvanceSourceText =
    QStringLiteral("PosFormatError: Exact advance refund final source required");
// The precise refund gathers several rules under this text: form, version and index of its marker,
// the ULIDs of adjustment and payment, and the absence of any tip.
const QString kRefundMarkerText =
    QStringLiteral("PosFormatError: Exact precise-refund final marker required");
const QString kRefundInstantText =
    QStringLiteral("PosFormatError: Original refund UTC instant required");
const QString kRefundCalendarText =
    QStringLiteral("PosFormatError: Invalid original refund UTC calendar");
// Comes from the shared rule for local references and is therefore a PosStateError, while the
// refund's own field rules raise PosFormatError.
const QString kRefundLocalReferenceText =
    QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kRefundCashReceiptText =
    QStringLiteral("PosFormatError: Invalid final original cash receipt");
const QString kRefundNotCanonicalText =
    QStringLiteral("PosFormatError: Original refund receipt is not canonical");
// From here on the texts belong to the checks that compare a decoded receipt with local records.
// They are PosStateErrors: the receipt is well formed but does not fit what it is compared with.
const QString kRefundAnotherSourceText =
    QStringLiteral("PosStateError: Final refund pair identifies another source");
const QString kRefundMealNegativeText =
    QStringLiteral("PosStateError: Final meal refund requires its exact negative F3");
const QString kRefundTipNegativeText =
    QStringLiteral("PosStateError: Tip-only refund cannot contain a negative F3");
const QString kRefundAnotherOriginalText =
    QStringLiteral("PosStateError: Final cash receipt belongs to another original");
const QString kRefundAdvanceDiffersText =
    QStringLiteral("PosStateError: Final advance refund source differs");
const QString kRefundPreciseDiffersText =
    QStringLiteral("PosStateError: Final precise refund identifies another original T0");

const std::string kRefundUlid = "01J000000000000000000RFND1";
const std::string kRefundPaymentUlid = "01J000000000000000000PAY01";
const std::string kRefundAdjustmentKey = "01J000000000000000000ADJ01";
// The letter in 3a matters: RequirePair turns this fingerprint to upper case and expects a
// refusal, which digits alone could not show.
const std::string kRefundPairSource = repeated("3a", 32);

// Names the answer to build, not something the reader is told. OfflineOriginalCashRefundReceipt
// has one fromResponse for all four and picks the variant from the answer's version, keys and
// contract.
enum class RefundContract { v1, v2, advance, precise };

// The R5 of the meal part, the positive replacement F3 and its negative F3.
LocalFiscalOriginalUpload refundR5Upload() {
  // The three uploads differ in operation key, number and digests, so handing one in for another
  // cannot pass unnoticed. The R5 belongs to the refund itself, the two F3 records to the pair.
  return uploadOf(finalOriginalRecord("r5:0001", 7, "AB", "cd"));
}
LocalFiscalOriginalUpload refundReplacementUpload() {
  return uploadOf(finalOriginalRecord("f3:0002", 8, "BC", "de"));
}
LocalFiscalOriginalUpload refundNegativeUpload() {
  return uploadOf(finalOriginalRecord("f3:0003", 9, "CD", "ef"));
}

// The upload number ending in AP1D2 and the invoice number F3-R-2 come back in
// RefundPairArguments. They must stay the same in both places, or the matching pair in RequirePair
// would no longer match.
Json refundReplacementAnswer() {
  return finalIngestedAnswer(refundReplacementUpload(), "01J000000000000000000AP1D2", "F3-R-2",
                             "01J0000000000000000000REC2");
}
// Counterpart of the replacement answer, with upload number AP1D3 and invoice F3-N-3, which
// RefundPairArguments repeats as well.
Json refundNegativeAnswer() {
  return finalIngestedAnswer(refundNegativeUpload(), "01J000000000000000000AP1D3", "F3-N-3",
                             "01J0000000000000000000REC3");
}

// A refund of 10.00 meal and 2.00 tip (the precise refund has no tip) under each contract.
Json refundAnswer(RefundContract contract) {
  // The base is the first contract: 1000 meal + 200 tip = 1200. As there is a meal part, the R5 is
  // filled in. The authorization number is a plain reference here, not a ULID, and is accepted as
  // such.
  Json answer{{"contract", "offline-original-cash-refund.v1"},
              {"version", 1},
              {"status", "accepted"},
              {"scope", originalScope().toJson()},
              {"authorization_no", "AUTH-1"},
              {"operation_id", 11},
              {"local_operation_id", "refund-op-1"},
              {"operation_key", "refund-op-1"},
              {"operation_type", "refund.cash"},
              {"operation_sequence", 5},
              {"payload_sha256", repeated("11", 32)},
              {"request_fingerprint", repeated("22", 32)},
              {"staff_no", "S-7"},
              {"occurred_at_utc", "2025-03-01T10:00:00Z"},
              {"refund_id", 31},
              {"refund_no", kRefundUlid},
              {"payment_id", 41},
              {"payment_no", kRefundPaymentUlid},
              {"original_fiscal_operation_key", "01J000000000000000000FSK01"},
              {"source_fiscal_receipt_reference", "01J000000000000000000SRC01"},
              {"shift_id", 51},
              {"shift_no", "SH-1"},
              {"original_shift_no", "SH-0"},
              {"currency", "EUR"},
              {"amount_minor", 1200},
              {"meal_amount_minor", 1000},
              {"tip_amount_minor", 200},
              {"fiscal_receipt", finalIngestedAnswer(refundR5Upload(), kOriginalUploadNo.c_str(),
                                                     "R5-1", "01J0000000000000000000REC1")},
              {"receipt_reference", "01J000000000000000000RCPT1"},
              {"accepted_at_utc", "2025-03-01T10:00:05Z"}};
  // Each variant adds exactly one object of its own. Only v2 also raises the version to 2; the
  // advance and the precise refund stay at version 1 and are told apart by their key and contract.
  switch (contract) {
    case RefundContract::v1:
      break;
    case RefundContract::v2:
      answer["contract"] = "offline-original-cash-refund.v2";
      answer["version"] = 2;
      answer["refund_pair"] = Json{{"version", 2},
                                   {"source_fingerprint", kRefundPairSource},
                                   {"replacement_fiscal_receipt", refundReplacementAnswer()},
                                   {"negative_replacement_fiscal_receipt", refundNegativeAnswer()}};
      break;
    case RefundContract::advance:
      answer["contract"] = "offline-original-cash-prepayment-refund.v1";
      answer["prepayment_refund"] = Json{{"version", 1},
                                         {"source_content_sha256", repeated("44", 32)},
                                         {"source_fingerprint", repeated("55", 32)}};
      break;
    case RefundContract::precise:
      answer["contract"] = "offline-original-prepaid-consumption-adjustment-refund.v1";
      // Amount and tip change together, so 1000 + 0 = 1000 still balances and the R5 for the meal
      // part remains right. A precise refund with a tip would be refused.
      answer["amount_minor"] = 1000;
      answer["tip_amount_minor"] = 0;
      answer["consumption_adjustment_refund"] =
          Json{{"version", 1},
               {"adjustment_operation_key", kRefundAdjustmentKey},
               {"adjustment_source_fingerprint", repeated("66", 32)},
               {"intent_payload_sha256", repeated("77", 32)},
               {"source_content_sha256", repeated("88", 32)},
               {"refund_index", 3}};
      break;
  }
  return answer;
}

// The same refund with its meal part gone: a tip of 2.00 without R5 (or negative F3).
Json refundTipOnly(RefundContract contract) {
  // Three values have to move together: amount 200, meal 0 and no R5, so that 0 + 200 = 200
  // balances. In v2 the negative receipt becomes null too, but its key and the positive
  // replacement stay. The precise contract cannot use this form, since it allows no tip.
  Json answer = refundAnswer(contract);
  answer["amount_minor"] = 200;
  answer["meal_amount_minor"] = 0;
  answer["fiscal_receipt"] = nullptr;
  if (contract == RefundContract::v2) {
    answer["refund_pair"]["negative_replacement_fiscal_receipt"] = nullptr;
  }
  return answer;
}

// The changes are applied to a valid answer of the given contract and the result is read by the
// same function for every contract, so the expected text also shows which variant the reader
// chose.
void expectRefundCases(RefundContract contract, std::initializer_list<FiscalChangeCase> cases) {
  expectFiscalChangeCases(
      refundAnswer(contract), std::span(cases.begin(), cases.size()),
      [](const Json& answer) { OfflineOriginalCashRefundReceipt::fromResponse(answer); });
}

TEST(OfflineOriginalCashRefundReceipt, VariantPicksKeysAndContract) {
  // Version, extra object and contract must agree. Version 2 with a pair has the right keys for v2
  // but is refused because the contract still says v1. A staff number of 9000 spaces would fail
  // the reference rule as well, and getting the general text proves that the size is checked
  // first.
  expectRefundCases(
      RefundContract::v1,
      {
          {"unchanged", {}, kBusinessPassed},
          {"with refund_pair",
           {{"/refund_pair", refundAnswer(RefundContract::v2)["refund_pair"]}},
           kRefundInvalidText},
          {"version 2 under the v1 contract", {{"/version", 2}}, kRefundInvalidText},
          {"version 2 under the v1 contract with a pair",
           {{"/version", 2}, {"/refund_pair", refundAnswer(RefundContract::v2)["refund_pair"]}},
           kRefundInvalidText},
          {"the v2 contract with version 1",
           {{"/contract", "offline-original-cash-refund.v2"}},
           kRefundInvalidText},
          {"version 1.0", {{"/version", 1.0}}, kRefundInvalidText},
          {"version 3", {{"/version", 3}}, kRefundInvalidText},
          {"no receipt reference",
           {{"/receipt_reference", kFiscalJsonRemoved}},
           kRefundInvalidText},
          {"an extra key", {{"/extra", nullptr}}, kRefundInvalidText},
          // The size bound comes before any field rule.
          {"an answer over 8192 bytes",
           {{"/staff_no", std::string(9000, ' ')}},
           kRefundInvalidText},
          {"another status", {{"/status", "ingested"}}, kRefundInvalidText},
          {"another operation type", {{"/operation_type", "payment.cash"}}, kRefundInvalidText},
          {"another currency", {{"/currency", "USD"}}, kRefundInvalidText},
          {"a scope that is text", {{"/scope", "scope"}}, kRefundInvalidText},
      });
  // Without the pair the keys no longer fit version 2. With the pair but the v1 contract the keys
  // fit and the contract does not.
  expectRefundCases(
      RefundContract::v2,
      {
          {"unchanged", {}, kBusinessPassed},
          {"without its pair", {{"/refund_pair", kFiscalJsonRemoved}}, kRefundInvalidText},
          {"under the v1 contract",
           {{"/contract", "offline-original-cash-refund.v1"}},
           kRefundInvalidText},
      });
  // The advance refund exists at version 1 only. Adding a pair does not turn it into a v2 refund,
  // because its own source object is then a key too many.
  expectRefundCases(
      RefundContract::advance,
      {
          {"unchanged", {}, kBusinessPassed},
          {"version 2", {{"/version", 2}}, kRefundInvalidText},
          {"version 2 with a pair",
           {{"/version", 2}, {"/refund_pair", refundAnswer(RefundContract::v2)["refund_pair"]}},
           kRefundInvalidText},
          {"without its source", {{"/prepayment_refund", kFiscalJsonRemoved}}, kRefundInvalidText},
      });
  // The two special objects exclude each other: an answer holding both the advance source and the
  // adjustment marker belongs to no variant.
  expectRefundCases(
      RefundContract::precise,
      {
          {"unchanged", {}, kBusinessPassed},
          {"version 2", {{"/version", 2}}, kRefundInvalidText},
          {"with the advance source too",
           {{"/prepayment_refund", refundAnswer(RefundContract::advance)["prepayment_refund"]}},
           kRefundInvalidText},
      });
}

TEST(OfflineOriginalCashRefundReceipt, FieldRulesInOrder) {
  // The cases run from the scope over references, ULIDs and integers to the balance and the
  // digests. Amounts of 0 = 0 + 0 would balance, so the range text shows that the total must be
  // positive, although meal or tip alone may be 0. The tip of -1 also breaks the balance but is
  // caught by its range first. Payment id 41.0 is refused for its type, not its value. In the last
  // case both balance and digest are wrong, and the balance speaks.
  expectRefundCases(
      RefundContract::v1,
      {
          {"a scope without its environment",
           {{"/scope/environment", kFiscalJsonRemoved}},
           QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
          {"a scope over http",
           {{"/scope/server_origin", "http://api.example.test"}},
           QStringLiteral("PosStateError: Invalid fiscal installation scope")},
          {"an authorization number as a number", {{"/authorization_no", 1}}, kRefundReferenceText},
          {"a staff number with a space", {{"/staff_no", "S 7"}}, kRefundLocalReferenceText},
          {"an original shift number of 101",
           {{"/original_shift_no", std::string(101, 'S')}},
           kRefundLocalReferenceText},
          {"a lower-case refund number",
           {{"/refund_no", "01j000000000000000000rfnd1"}},
           kRefundOpaqueText},
          {"a receipt reference beginning with 8",
           {{"/receipt_reference", "81J000000000000000000RCPT1"}},
           kRefundOpaqueText},
          {"amount 0 with meal and tip 0",
           {{"/amount_minor", 0}, {"/meal_amount_minor", 0}, {"/tip_amount_minor", 0}},
           kRefundSafeIntegerText},
          {"payment id 1.0", {{"/payment_id", 41.0}}, kRefundSafeIntegerText},
          {"shift id 2^53", {{"/shift_id", 9007199254740992LL}}, kRefundSafeIntegerText},
          {"a negative tip", {{"/tip_amount_minor", -1}}, kRefundSafeIntegerText},
          {"amount one above meal and tip",
           {{"/amount_minor", 1201}},
           QStringLiteral("PosFormatError: Original refund meal and tip do not balance")},
          {"an upper-case payload digest",
           {{"/payload_sha256", repeated("AA", 32)}},
           QStringLiteral("PosFormatError: Original refund digest required")},
          // The first failing check decides.
          {"unbalanced and an upper-case digest",
           {{"/amount_minor", 1201}, {"/request_fingerprint", repeated("AA", 32)}},
           QStringLiteral("PosFormatError: Original refund meal and tip do not balance")},
      });
}

TEST(OfflineOriginalCashRefundReceipt, MealPartAndItsR5) {
  const QString mealR5 =
      QStringLiteral("PosFormatError: Original meal refund requires final R5 receipt");
  const QString tipR5 = QStringLiteral("PosFormatError: Tip-only refund cannot contain R5");
  // A valid R5, kept for the tip-only answers below, so that its mere presence is what gets
  // refused there.
  const Json r5 = refundAnswer(RefundContract::v1)["fiscal_receipt"];
  // A meal part of 1000 makes the R5 mandatory. In this contract a wrong version and a wrong
  // status end in the same text, because both are left to the reader of the R5.
  expectRefundCases(
      RefundContract::v1,
      {
          {"a meal part without R5", {{"/fiscal_receipt", nullptr}}, mealR5},
          // The first version reads its R5 without the version check of its own.
          {"an R5 version as text", {{"/fiscal_receipt/version", "1"}}, kRefundCashReceiptText},
          {"an R5 of another status",
           {{"/fiscal_receipt/status", "stored"}},
           kRefundCashReceiptText},
      });
  // Version 1 as text fails the check made beforehand, while the integer 2 passes it and is
  // refused by the reader of the R5. That check therefore looks at the type only.
  expectRefundCases(
      RefundContract::v2,
      {
          {"an R5 version as text", {{"/fiscal_receipt/version", "1"}}, kRefundR5VersionText},
          {"an R5 version 2", {{"/fiscal_receipt/version", 2}}, kRefundCashReceiptText},
      });
  // A missing version and a floating 1.0 count as no exact version, just like the text in v2. The
  // three later contracts share this check.
  expectRefundCases(RefundContract::advance, {{"an R5 without version",
                                               {{"/fiscal_receipt/version", kFiscalJsonRemoved}},
                                               kRefundR5VersionText}});
  expectRefundCases(
      RefundContract::precise,
      {{"an R5 version 1.0", {{"/fiscal_receipt/version", 1.0}}, kRefundR5VersionText}});

  // The precise contract is left out because it refuses a tip-only refund altogether. For the
  // others the rule works in both directions: no meal part means no R5, and a meal part needs one.
  for (const RefundContract contract :
       {RefundContract::v1, RefundContract::v2, RefundContract::advance}) {
    const Json tipOnly = refundTipOnly(contract);
    EXPECT_EQ(raised([&] { OfflineOriginalCashRefundReceipt::fromResponse(tipOnly); }),
              kBusinessPassed);
    Json withR5 = tipOnly;
    withR5["fiscal_receipt"] = r5;
    EXPECT_EQ(raised([&] { OfflineOriginalCashRefundReceipt::fromResponse(withR5); }), tipR5);
    // A refund without R5 must give an empty optional, not a receipt built from null.
    const auto receipt = OfflineOriginalCashRefundReceipt::fromResponse(tipOnly);
    EXPECT_FALSE(receipt.fiscalReceipt().has_value());
  }
}

TEST(OfflineOriginalCashRefundReceipt, RefundPair) {
  // The checks go from outside to inside: object, then keys, version and fingerprint of the pair,
  // then the versions of the nested receipts, then their own readers. A null replacement already
  // fails the pair's form. The negative may be null as such, but not beside a meal part of 1000,
  // and a removed key is refused in either case. Unlike the R5, a replacement of integer version 2
  // is stopped by the version check and never reaches its reader.
  expectRefundCases(
      RefundContract::v2,
      {
          {"a pair that is a list",
           {{"/refund_pair", Json::array()}},
           QStringLiteral("PosFormatError: Final refund pair object required")},
          {"a pair of version 1", {{"/refund_pair/version", 1}}, kRefundPairText},
          {"a pair with an extra key", {{"/refund_pair/extra", nullptr}}, kRefundPairText},
          {"a pair without its negative",
           {{"/refund_pair/negative_replacement_fiscal_receipt", kFiscalJsonRemoved}},
           kRefundPairText},
          {"an upper-case source fingerprint",
           {{"/refund_pair/source_fingerprint", repeated("AA", 32)}},
           kRefundPairText},
          {"a null replacement",
           {{"/refund_pair/replacement_fiscal_receipt", nullptr}},
           kRefundPairText},
          {"a replacement version as text",
           {{"/refund_pair/replacement_fiscal_receipt/version", "1"}},
           kRefundPairVersionText},
          {"a replacement of version 2",
           {{"/refund_pair/replacement_fiscal_receipt/version", 2}},
           kRefundPairVersionText},
          {"a replacement with an upper-case fingerprint",
           {{"/refund_pair/replacement_fiscal_receipt/content_fingerprint", repeated("DE", 32)}},
           kRefundCashReceiptText},
          {"a meal part without negative F3",
           {{"/refund_pair/negative_replacement_fiscal_receipt", nullptr}},
           kRefundPairVersionText},
          {"a negative F3 with a bad operation key",
           {{"/refund_pair/negative_replacement_fiscal_receipt/operation_key", "f3 3"}},
           kRefundLocalReferenceText},
      });
  // The negative receipt is valid in itself. It is refused because the meal amount is 0 and there
  // is no meal part to reverse.
  Json tipWithNegative = refundTipOnly(RefundContract::v2);
  tipWithNegative["refund_pair"]["negative_replacement_fiscal_receipt"] = refundNegativeAnswer();
  EXPECT_EQ(raised([&] { OfflineOriginalCashRefundReceipt::fromResponse(tipWithNegative); }),
            QStringLiteral("PosFormatError: Tip-only refund pair cannot contain F3"));

  const auto receipt =
      OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(RefundContract::v2));
  // The pair is held in a local variable, since the checks below look into it several times.
  // ASSERT guards each optional before it is dereferenced.
  const auto pair = receipt.refundPair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->sourceFingerprint(), QString::fromStdString(kRefundPairSource));
  EXPECT_EQ(pair->replacementFiscalReceipt().encoded(),
            finalCanonicalText(refundReplacementAnswer()));
  ASSERT_TRUE(pair->negativeReplacementFiscalReceipt().has_value());
  EXPECT_EQ(pair->negativeReplacementFiscalReceipt()->encoded(),
            finalCanonicalText(refundNegativeAnswer()));
  // A tip-only refund in v2 still has a pair with its positive replacement; only the negative is
  // empty. A missing pair and a pair without negative are therefore two different states.
  const auto tipPair =
      OfflineOriginalCashRefundReceipt::fromResponse(refundTipOnly(RefundContract::v2))
          .refundPair();
  ASSERT_TRUE(tipPair.has_value());
  EXPECT_FALSE(tipPair->negativeReplacementFiscalReceipt().has_value());
  // Any contract other than v2 reports no pair, even with a meal part, so callers can use the
  // optional to see whether pair checks apply.
  for (const RefundContract contract :
       {RefundContract::v1, RefundContract::advance, RefundContract::precise}) {
    EXPECT_FALSE(OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(contract))
                     .refundPair()
                     .has_value());
  }
}

TEST(OfflineOriginalCashRefundReceipt, AdvanceAndPreciseRefunds) {
  // The source object must have exactly its keys and version 1, and null does not stand for a
  // missing one. The fingerprint has a text of its own. The payment number has to be a ULID here,
  // beyond the general reference rule.
  expectRefundCases(
      RefundContract::advance,
      {
          {"a source with an extra key",
           {{"/prepayment_refund/extra", 1}},
           kRefundAdvanceSourceText},
          {"a source of version 2", {{"/prepayment_refund/version", 2}}, kRefundAdvanceSourceText},
          {"a source that is null", {{"/prepayment_refund", nullptr}}, kRefundAdvanceSourceText},
          {"an upper-case source fingerprint",
           {{"/prepayment_refund/source_fingerprint", repeated("AA", 32)}},
           QStringLiteral("PosFormatError: Exact advance refund final fingerprint required")},
          {"a payment number that is a reference but no ULID",
           {{"/payment_no", "pay:41"}},
           QStringLiteral("PosFormatError: Exact original advance payment required")},
      });
  // The refund index is limited to 999; 1000 and -1 are refused. The tip cases are balanced, 1000
  // + 100 = 1100 and 0 + 200 = 200, and the tip-only one drops its R5 too, so the earlier rules
  // pass and the marker rule has to answer. The intent digest keeps its 64 characters, 62 digits
  // and 7A, so one upper-case letter is the only thing wrong with it.
  expectRefundCases(
      RefundContract::precise,
      {
          {"refund index 999",
           {{"/consumption_adjustment_refund/refund_index", 999}},
           kBusinessPassed},
          {"refund index 1000",
           {{"/consumption_adjustment_refund/refund_index", 1000}},
           kRefundMarkerText},
          {"refund index -1",
           {{"/consumption_adjustment_refund/refund_index", -1}},
           kRefundMarkerText},
          {"a tip part", {{"/tip_amount_minor", 100}, {"/amount_minor", 1100}}, kRefundMarkerText},
          {"tip only",
           {{"/amount_minor", 200},
            {"/meal_amount_minor", 0},
            {"/tip_amount_minor", 200},
            {"/fiscal_receipt", nullptr}},
           kRefundMarkerText},
          {"a marker of version 2",
           {{"/consumption_adjustment_refund/version", 2}},
           kRefundMarkerText},
          {"a marker without its index",
           {{"/consumption_adjustment_refund/refund_index", kFiscalJsonRemoved}},
           kRefundMarkerText},
          {"an adjustment key that is no ULID",
           {{"/consumption_adjustment_refund/adjustment_operation_key", "adj:1"}},
           kRefundMarkerText},
          {"a payment number that is no ULID", {{"/payment_no", "pay:41"}}, kRefundMarkerText},
          {"an upper-case intent digest",
           {{"/consumption_adjustment_refund/intent_payload_sha256", repeated("77", 31) + "7A"}},
           QStringLiteral("PosFormatError: Exact precise-refund final digest required")},
      });
}

TEST(OfflineOriginalCashRefundReceipt, Instants) {
  // Acceptance may equal occurrence, and 10:00:00.000Z counts as the same instant as 10:00:00Z. An
  // occurrence of 10:00:05.000001 is one microsecond after the acceptance at 10:00:05 and is
  // refused, so comparing at milliseconds would not be enough. In the last case the acceptance has
  // a bad calendar date and the occurrence a wrong type; the calendar text shows which one was
  // read.
  expectRefundCases(
      RefundContract::v1,
      {
          {"acceptance equal to occurrence",
           {{"/accepted_at_utc", "2025-03-01T10:00:00.000Z"}},
           kBusinessPassed},
          {"nine fraction digits",
           {{"/occurred_at_utc", "2025-03-01T10:00:00.123456789Z"}},
           kBusinessPassed},
          {"acceptance a microsecond early",
           {{"/occurred_at_utc", "2025-03-01T10:00:05.000001Z"}},
           QStringLiteral("PosFormatError: Original refund acceptance predates execution")},
          {"30 February", {{"/occurred_at_utc", "2025-02-30T10:00:00Z"}}, kRefundCalendarText},
          {"a space for the T", {{"/accepted_at_utc", "2025-03-01 10:00:05Z"}}, kRefundInstantText},
          {"an acceptance as a number", {{"/accepted_at_utc", 1}}, kRefundInstantText},
          // Acceptance is read first.
          {"both wrong",
           {{"/accepted_at_utc", "2025-02-30T10:00:00Z"}, {"/occurred_at_utc", 1}},
           kRefundCalendarText},
      });
}

TEST(OfflineOriginalCashRefundReceipt, KeepsItsCanonicalText) {
  for (const RefundContract contract :
       {RefundContract::v1, RefundContract::v2, RefundContract::advance, RefundContract::precise}) {
    const Json answer = refundAnswer(contract);
    const auto receipt = OfflineOriginalCashRefundReceipt::fromResponse(answer);
    // The fixture lists its keys in another order than a canonical text needs, so both sides are
    // compared in canonical form. That text is what fromStored() later demands byte for byte.
    EXPECT_EQ(receipt.canonicalJson(), finalCanonicalText(answer));
    // Each flag must be true for its own contract and false for the other three, which the loop
    // checks with one comparison.
    EXPECT_EQ(receipt.cashPrepaymentRefund(), contract == RefundContract::advance);
    EXPECT_EQ(receipt.consumptionAdjustmentRefund(), contract == RefundContract::precise);
    ASSERT_TRUE(receipt.fiscalReceipt().has_value());
    EXPECT_EQ(receipt.fiscalReceipt()->encoded(), finalCanonicalText(answer.at("fiscal_receipt")));
    // Editing the returned values must not reach the receipt; otherwise its values and its
    // canonical text could drift apart.
    Json values = receipt.values();
    values["status"] = "changed";
    EXPECT_EQ(receipt.values().at("status"), "accepted");
  }

  const Json answer = refundAnswer(RefundContract::v2);
  const QString canonical = finalCanonicalText(answer);
  // Canonical in form but with a space in the staff number. It gets past the size and text checks,
  // so its refusal shows that a stored receipt is validated like a fresh answer.
  const QString invalid = finalCanonicalText(fiscalJsonChanged(answer, {"/staff_no", "S 7"}));
  // A padded text of 8192 bytes passes and 8193 does not. The two not-canonical rows hold the same
  // JSON value as the first row and differ only in key order or one space. An empty list is valid
  // JSON and is refused for not being an object.
  const FinalStoredCase cases[] = {
      {"canonical", canonical, kBusinessPassed},
      {"8192 bytes", finalCanonicalText(finalPaddedTo(answer, 8192)), kBusinessPassed},
      {"8193 bytes", finalCanonicalText(finalPaddedTo(answer, 8193)),
       QStringLiteral("PosFormatError: Original refund receipt exceeds bound")},
      {"another key order", textWithKeyFirst(answer, "version"), kRefundNotCanonicalText},
      {"a space after a colon",
       QString(canonical).replace(QStringLiteral("\"version\":2"),
                                  QStringLiteral("\"version\": 2")),
       kRefundNotCanonicalText},
      {"no JSON", QStringLiteral("{\"version\":"),
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"a list", QStringLiteral("[]"),
       QStringLiteral("PosFormatError: Original refund receipt is not an object")},
      {"a refused receipt", invalid, kRefundLocalReferenceText},
  };
  for (const FinalStoredCase& c : cases) {
    EXPECT_EQ(raised([&] { OfflineOriginalCashRefundReceipt::fromStored(c.stored); }), c.expected)
        << c.label;
  }
  EXPECT_EQ(OfflineOriginalCashRefundReceipt::fromStored(canonical).canonicalJson(), canonical);
  // Over the same limit a fresh answer gets the general invalid text, while a stored one gets the
  // bound text in the table above.
  EXPECT_EQ(
      raised([&] { OfflineOriginalCashRefundReceipt::fromResponse(finalPaddedTo(answer, 8193)); }),
      kRefundInvalidText);
}

// The local F3 records of a refund pair, as the refund synchronisation passes them.
struct RefundPairArguments {
  // The defaults describe the pair of the v2 meal refund completely, so an untouched set of
  // arguments passes requirePair(). The initializers run anew for each object, and a case can
  // change its copy without affecting the next one.
  std::optional<QString> negativeInvoice = QStringLiteral("F3-N-3");
  std::optional<LocalFiscalOriginalUpload> negativeUpload = refundNegativeUpload();
  // The storage receipt has to carry the upload number used in the final negative answer. Changing
  // one of them alone breaks the matching pair.
  std::optional<FiscalOriginalStoredReceipt> negativeStored =
      FiscalOriginalStoredReceipt::fromResponse(
          storageAnswerFor(refundNegativeUpload(), "01J000000000000000000AP1D3"));
  QString replacementInvoice = QStringLiteral("F3-R-2");
  LocalFiscalOriginalUpload replacementUpload = refundReplacementUpload();
  FiscalOriginalStoredReceipt replacementStored = FiscalOriginalStoredReceipt::fromResponse(
      storageAnswerFor(refundReplacementUpload(), "01J000000000000000000AP1D2"));
  QString sourceFingerprint = QString::fromStdString(kRefundPairSource);

  // Keeps the long argument list in one place. Negative and replacement each come as invoice
  // number, upload and storage receipt, and since the types repeat, swapped invoice numbers or
  // uploads could go unnoticed by the compiler.
  void requireOn(const OfflineOriginalCashRefundReceipt& receipt) const {
    receipt.requirePair(negativeInvoice, negativeUpload, negativeStored, replacementInvoice,
                        replacementUpload, replacementStored, sourceFingerprint);
  }
};

// All three negative parts are cleared together, because a tip-only refund accepts none of them.
RefundPairArguments refundTipOnlyArguments() {
  RefundPairArguments arguments;
  arguments.negativeInvoice.reset();
  arguments.negativeUpload.reset();
  arguments.negativeStored.reset();
  return arguments;
}

TEST(OfflineOriginalCashRefundReceipt, RequirePair) {
  // Another terminal of the same installation.
  const LocalFiscalScope otherScope(
      QStringLiteral("https://api.example.test"), QStringLiteral("M1"), QStringLiteral("R1"),
      QStringLiteral("T2"), QString::fromStdString(kOriginalGeneration),
      QString::fromStdString(kOriginalInstallation), QStringLiteral("B12345678"),
      QStringLiteral("test"));
  // These three receipts are declared before the table because its rows hold references to them,
  // not copies.
  const auto meal =
      OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(RefundContract::v2));
  const auto tipOnly =
      OfflineOriginalCashRefundReceipt::fromResponse(refundTipOnly(RefundContract::v2));
  const auto v1 = OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(RefundContract::v1));
  // A row names the receipt to ask, one change to otherwise matching arguments and the text
  // expected. The change is a function since the arguments differ in type and some are reset, not
  // replaced.
  struct Case {
    const char* label;
    const OfflineOriginalCashRefundReceipt& receipt;
    TestFunction<void(RefundPairArguments&)> change;
    QString expected;
  };
  const auto none = [](RefundPairArguments&) {};
  // The first rows concern the pair and its source, then the replacement, then the negative. The
  // uploads of another scope contain the same record as the defaults, so the scope alone causes
  // the refusal. Handing in the negative's storage receipt for the replacement shows that the
  // receipt must belong to that very upload. The fingerprint is compared exactly, without regard
  // for equal digits in another case. A v1 refund has no pair and is refused like one from another
  // source.
  const Case cases[] = {
      {"matching pair", meal, none, kBusinessPassed},
      {"another source fingerprint", meal,
       [](RefundPairArguments& a) {
         a.sourceFingerprint = QString::fromStdString(repeated("99", 32));
       },
       kRefundAnotherSourceText},
      {"the source fingerprint in upper case", meal,
       [](RefundPairArguments& a) { a.sourceFingerprint = a.sourceFingerprint.toUpper(); },
       kRefundAnotherSourceText},
      {"a receipt without pair", v1, none, kRefundAnotherSourceText},
      {"the replacement upload of another scope", meal,
       [&](RefundPairArguments& a) {
         a.replacementUpload = LocalFiscalOriginalUpload(
             otherScope, recordText(finalOriginalRecord("f3:0002", 8, "BC", "de")));
       },
       kRefundAnotherSourceText},
      {"another replacement invoice number", meal,
       [](RefundPairArguments& a) { a.replacementInvoice = QStringLiteral("F3-R-9"); },
       kRefundAnotherOriginalText},
      {"the replacement stored as the negative", meal,
       [](RefundPairArguments& a) { a.replacementStored = *a.negativeStored; },
       QStringLiteral("PosStateError: Storage receipt identifies another original record")},
      {"the negative upload with the replacement's operation key", meal,
       [](RefundPairArguments& a) {
         a.negativeUpload = uploadOf(finalOriginalRecord("f3:0002", 9, "CD", "ef"));
       },
       kRefundMealNegativeText},
      {"the negative upload of another scope", meal,
       [&](RefundPairArguments& a) {
         a.negativeUpload = LocalFiscalOriginalUpload(
             otherScope, recordText(finalOriginalRecord("f3:0003", 9, "CD", "ef")));
       },
       kRefundMealNegativeText},
      {"no negative invoice number", meal,
       [](RefundPairArguments& a) { a.negativeInvoice.reset(); }, kRefundMealNegativeText},
      {"no negative upload", meal, [](RefundPairArguments& a) { a.negativeUpload.reset(); },
       kRefundMealNegativeText},
      {"no negative storage receipt", meal,
       [](RefundPairArguments& a) { a.negativeStored.reset(); }, kRefundMealNegativeText},
      {"another negative invoice number", meal,
       [](RefundPairArguments& a) { a.negativeInvoice = QStringLiteral("F3-N-9"); },
       kRefundAnotherOriginalText},
  };
  for (const Case& c : cases) {
    // A fresh set for each row, so one row's change cannot hide or cause the result of another.
    RefundPairArguments arguments;
    c.change(arguments);
    EXPECT_EQ(raised([&] { arguments.requireOn(c.receipt); }), c.expected) << c.label;
  }

  // Without a negative in the receipt, the check passes when the three local negative parts are
  // absent and the replacement still matches.
  EXPECT_EQ(raised([&] { refundTipOnlyArguments().requireOn(tipOnly); }), kBusinessPassed);
  // Each function puts back just one negative part, with the value that would be right for a meal
  // refund. Any single one must be enough for a refusal, so a check of only the upload, for
  // example, would fail here.
  const TestFunction<void(RefundPairArguments&)> negatives[] = {
      [](RefundPairArguments& a) { a.negativeInvoice = QStringLiteral("F3-N-3"); },
      [](RefundPairArguments& a) { a.negativeUpload = refundNegativeUpload(); },
      [](RefundPairArguments& a) { a.negativeStored = RefundPairArguments().negativeStored; },
  };
  for (const auto& addNegative : negatives) {
    RefundPairArguments arguments = refundTipOnlyArguments();
    addNegative(arguments);
    EXPECT_EQ(raised([&] { arguments.requireOn(tipOnly); }), kRefundTipNegativeText);
  }
}

TEST(OfflineOriginalCashRefundReceipt, RequirePrepaymentAndConsumptionAdjustment) {
  const auto advance =
      OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(RefundContract::advance));
  const auto precise =
      OfflineOriginalCashRefundReceipt::fromResponse(refundAnswer(RefundContract::precise));
  // The two digests equal those that refundAnswer() writes for the advance contract. They must
  // differ from each other, or the swapped call below would still match.
  const QString content = QString::fromStdString(repeated("44", 32));
  const QString source = QString::fromStdString(repeated("55", 32));
  EXPECT_EQ(raised([&] { advance.requirePrepayment(content, source); }), kBusinessPassed);
  EXPECT_EQ(raised([&] { advance.requirePrepayment(source, content); }), kRefundAdvanceDiffersText);
  // The content digest is right and only the source fingerprint is wrong, so this call fails if
  // the second argument is not compared.
  EXPECT_EQ(raised([&] { advance.requirePrepayment(content, content); }),
            kRefundAdvanceDiffersText);
  // A precise refund carries no advance source. It is refused with the same text as a differing
  // one, so callers need not look at the contract first.
  EXPECT_EQ(raised([&] { precise.requirePrepayment(content, source); }), kRefundAdvanceDiffersText);

  // These four values and index 3 repeat what refundAnswer() puts into the marker of the precise
  // refund; the table changes one of them per row.
  const QString key = QString::fromStdString(kRefundAdjustmentKey);
  const QString adjustment = QString::fromStdString(repeated("66", 32));
  const QString intent = QString::fromStdString(repeated("77", 32));
  const QString contentDigest = QString::fromStdString(repeated("88", 32));
  struct Case {
    const char* label;
    const OfflineOriginalCashRefundReceipt& receipt;
    QString key;
    QString adjustment;
    QString intent;
    qint64 index;
    QString content;
    QString expected;
  };
  // A wrong digest is always a valid one from another place, such as the intent in place of the
  // adjustment, so only the comparison can refuse it and not a format rule. The last row has all
  // the right values but asks an advance refund, which has no marker to compare with.
  const Case cases[] = {
      {"matching", precise, key, adjustment, intent, 3, contentDigest, kBusinessPassed},
      {"another operation key", precise, QString::fromStdString(kRefundUlid), adjustment, intent, 3,
       contentDigest, kRefundPreciseDiffersText},
      {"another adjustment fingerprint", precise, key, intent, intent, 3, contentDigest,
       kRefundPreciseDiffersText},
      {"another intent digest", precise, key, adjustment, adjustment, 3, contentDigest,
       kRefundPreciseDiffersText},
      {"another index", precise, key, adjustment, intent, 4, contentDigest,
       kRefundPreciseDiffersText},
      {"another content digest", precise, key, adjustment, intent, 3, intent,
       kRefundPreciseDiffersText},
      {"an advance refund", advance, key, adjustment, intent, 3, contentDigest,
       kRefundPreciseDiffersText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] {
                c.receipt.requireConsumptionAdjustment(c.key, c.adjustment, c.intent, c.index,
                                                       c.content);
              }),
              c.expected)
        << c.label;
  }
  // The last index there can be.
  const auto last = OfflineOriginalCashRefundReceipt::fromResponse(fiscalJsonChanged(
      refundAnswer(RefundContract::precise), {"/consumption_adjustment_refund/refund_index", 999}));
  // The limit of 999 has to hold in the comparison as well as in the reader, where the same index
  // was accepted.
  EXPECT_EQ(raised([&] {
              last.requireConsumptionAdjustment(key, adjustment, intent, 999, contentDigest);
            }),
            kBusinessPassed);
}

}  // namespace
}  // namespace pos::test
