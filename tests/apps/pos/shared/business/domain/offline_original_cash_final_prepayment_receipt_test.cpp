// The final receipts of a cash final prepayment and of a prepayment rounding: the shared checks
// in their order, the residual and zero branches, and the stored forms.
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/original_final_receipt_fixtures.h"

namespace pos::test {
namespace {

// The k...Text constants hold the whole text a test expects from raised(), error type prefix
// included, so a case fails when another check speaks or when the same message comes with another
// error type. This one covers the outer form of the answer: key set, version, status, currency,
// contract and a scope that is an object.
const QString kFinalExactText =
    QStringLiteral("PosFormatError: Exact37 final prepayment receipt required");
// Shared by all three applications: ids, money fields and the minor amounts inside the zero
// completion get this text when they are null, zero where an id is needed, or negative.
const QString kFinalSafeIntegerText =
    QStringLiteral("PosFormatError: Final receipt safe integer required");
const QString kFinalDigestText =
    QStringLiteral("PosFormatError: Final receipt exact digest required");
// Expected from the rounding reader alone. It stands for any instant that misses the millisecond
// pattern, a JSON number included, where the cash reader answers with kFinalInstantText.
const QString kFinalMillisecondText =
    QStringLiteral("PosFormatError: Dedicated receipt requires millisecond UTC");
const QString kFinalInstantText =
    QStringLiteral("PosFormatError: Final receipt UTC instant required");
// The pattern of the instant holds but the date does not exist, as in 30 February. Both readers
// use this text, so the pattern check has to come before the calendar check.
const QString kFinalCalendarText =
    QStringLiteral("PosFormatError: Final receipt UTC calendar invalid");
const QString kFinalResidualText =
    QStringLiteral("PosFormatError: Final residual cash and fiscal branch differ");
// Residual branch only: the invoice's version is not an integer, or the invoice was ingested after
// the answer was accepted. The rounding has its own text for the time rule, kFinalScopeTimeText.
const QString kFinalVersionTimeText =
    QStringLiteral("PosFormatError: Final original receipt version/time differs");
const QString kFinalZeroText =
    QStringLiteral("PosFormatError: Final zero application cannot contain money or invoice");
const QString kFinalScopeTimeText =
    QStringLiteral("PosFormatError: Dedicated adjustment original scope/time differs");
// The completion is well formed and in range, but its numbers do not agree: applied total and tax
// must equal the source total and tax, and the tax may not exceed the total.
const QString kFinalZeroNetText =
    QStringLiteral("PosFormatError: Final zero net application differs");
// Raised by the reader of the nested invoice, not by the checks of the outer receipt. Cases that
// expect it show that the outer checks let the invoice through.
const QString kFinalCashReceiptText =
    QStringLiteral("PosFormatError: Invalid final original cash receipt");

// In a residual payment this value is both payment_no and local_operation_id. The two must stay
// equal, and the value must be a ULID, or the residual rule refuses the answer.
const std::string kFinalPaymentUlid = "01J000000000000000000PAY02";
// The zero application and the rounding have no payment, so their local_operation_id repeats this
// operation key instead of a payment number.
const std::string kFinalOperationKey = "01J000000000000000000APP01";

// The order matters only for reading a failure: the traces print the value as a number, 0 for
// residual, 1 for zero and 2 for rounding.
enum class FinalApplication { residual, zero, rounding };

// The invoice of the residual payment, or the rounding adjustment's original.
Json finalFiscalAnswer(const char* ingestedAt = "2025-03-01T10:00:01Z") {
  // The same arguments are used on every call, so two calls with the same instant give equal
  // answers. ReadersAndStoredForms relies on this when it builds the invoice again and compares
  // its canonical text with the one the receipt kept.
  return finalIngestedAnswer(uploadOf(finalOriginalRecord("f2:0004", 10, "DE", "f0")),
                             "01J000000000000000000AP1D4", "F2-4", "01J0000000000000000000REC4",
                             ingestedAt);
}

// A residual payment of 15.00 and 1.00 tip from 20.00 tendered; a zero application of a prepaid
// 15.00 (1.36 tax); the rounding of a prepayment with millisecond instants.
Json finalAnswer(FinalApplication application) {
  // The residual answer is the base of the other two. Its money balances as 1500 + 100 = 1600 due
  // and 2000 - 1600 = 400 change. Changing one of these four fields alone breaks the residual
  // rule, so a case that should still pass has to change them together.
  Json answer{{"contract", "offline-original-cash-final-prepayment.v1"},
              {"version", 1},
              {"status", "accepted"},
              {"scope", originalScope().toJson()},
              {"authorization_no", "01J000000000000000000ATH01"},
              {"operation_id", 61},
              {"local_operation_id", kFinalPaymentUlid},
              {"operation_key", kFinalOperationKey},
              {"operation_type", "payment.cash"},
              {"operation_sequence", 9},
              {"payload_sha256", repeated("11", 32)},
              {"request_fingerprint", repeated("22", 32)},
              {"staff_no", "S-7"},
              {"occurred_at_utc", "2025-03-01T10:00:00Z"},
              {"order_id", 71},
              {"order_no", "A-71"},
              {"bill_no", "B-71"},
              {"shift_id", 51},
              {"shift_no", "SH-1"},
              {"currency", "EUR"},
              {"source_order_operation_key", "order-op-1"},
              {"source_content_sha256", repeated("33", 32)},
              {"source_fingerprint", repeated("44", 32)},
              {"completion_operation_key", "completion-op-1"},
              {"completion_payload_sha256", repeated("55", 32)},
              {"quote_fingerprint", repeated("66", 32)},
              {"control_payload_sha256", repeated("77", 32)},
              {"amount_minor", 1500},
              {"payment_id", 81},
              {"payment_no", kFinalPaymentUlid},
              {"tip_minor", 100},
              {"tendered_minor", 2000},
              {"change_minor", 400},
              {"fiscal_receipt", finalFiscalAnswer()},
              {"zero_completion", nullptr},
              {"receipt_reference", "01J000000000000000000RCPT2"},
              {"accepted_at_utc", "2025-03-01T10:00:05Z"}};
  if (application == FinalApplication::residual) return answer;
  // From here on the answer is a zero application: no money moves, so all four amounts are 0,
  // payment id, payment number and invoice are null, and the completion carries the totals. The
  // keys stay in place with null values, because a missing key is refused as an inexact receipt.
  answer["local_operation_id"] = kFinalOperationKey;
  answer["operation_type"] = "prepayment.apply";
  for (const char* key : {"amount_minor", "tip_minor", "tendered_minor", "change_minor"}) {
    answer[key] = 0;
  }
  answer["payment_id"] = nullptr;
  answer["payment_no"] = nullptr;
  answer["fiscal_receipt"] = nullptr;
  // Source and applied values are equal pairs, 1500 with 1500 and 136 with 136. A case that
  // changes one side alone hits the net rule; a case that wants another check to answer changes
  // both sides.
  answer["zero_completion"] = Json{{"version", 1},
                                   {"currency", "EUR"},
                                   {"source_total_minor", 1500},
                                   {"source_tax_minor", 136},
                                   {"applied_minor", 1500},
                                   {"applied_tax_minor", 136},
                                   {"payment_basis_sha256", repeated("99", 32)}};
  if (application == FinalApplication::zero) return answer;
  // The rounding builds on the zero application and must therefore stay after it. It swaps the
  // contract, raises the completion to version 2 and puts an invoice back, while the answer's own
  // version remains 1.
  answer["contract"] = "offline-original-prepayment-rounding.v1";
  answer["zero_completion"]["version"] = 2;
  answer["fiscal_receipt"] = finalFiscalAnswer("2025-03-01T10:00:01.250Z");
  // The two instants carry three and one fraction digits. Both are accepted, so the millisecond
  // pattern takes shorter fractions too, and 10:00:05.5 equals the 10:00:05.500 used later for the
  // ingestion limit.
  answer["occurred_at_utc"] = "2025-03-01T10:00:00.120Z";
  answer["accepted_at_utc"] = "2025-03-01T10:00:05.5Z";
  return answer;
}

// The decoded receipt is dropped, since only the error counts here. Residual and zero answers go
// through the same reader, which is not told the application and has to find the branch from the
// answer itself.
void decodeFinalAnswer(FinalApplication application, const Json& answer) {
  if (application == FinalApplication::rounding) {
    OfflineOriginalPrepaymentRoundingReceipt::fromResponse(answer);
  } else {
    OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(answer);
  }
}

// Each case is a set of JSON pointer changes to the unchanged answer of this application, with the
// text expected afterwards. The span only views the caller's list, which is enough because it is
// used within this call.
void expectFinalCases(FinalApplication application, std::initializer_list<FiscalChangeCase> cases) {
  expectFiscalChangeCases(
      finalAnswer(application), std::span(cases.begin(), cases.size()),
      [application](const Json& answer) { decodeFinalAnswer(application, answer); });
}

TEST(OfflineOriginalFinalApplicationReceipt, SharedChecksInOrder) {
  for (const FinalApplication application :
       {FinalApplication::residual, FinalApplication::zero, FinalApplication::rounding}) {
    SCOPED_TRACE(static_cast<int>(application));
    // The cases follow the order of the checks: outer form, scope, references, ids and amounts,
    // digests, instants. Tendered -1 would also break the money rule of each branch, yet the range
    // text is expected, so ranges are checked before the branch. The late occurrence, 10:00:06,
    // lies after both 10:00:05 and the rounding's 10:00:05.5, so one case serves all three.
    expectFinalCases(
        application,
        {
            {"unchanged", {}, kBusinessPassed},
            {"an extra key", {{"/extra", nullptr}}, kFinalExactText},
            {"no zero completion", {{"/zero_completion", kFiscalJsonRemoved}}, kFinalExactText},
            {"version 1.0", {{"/version", 1.0}}, kFinalExactText},
            {"another status", {{"/status", "ingested"}}, kFinalExactText},
            {"another currency", {{"/currency", "USD"}}, kFinalExactText},
            {"a scope that is a list", {{"/scope", Json::array()}}, kFinalExactText},
            {"a scope with an extra key",
             {{"/scope/extra", "x"}},
             QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
            {"a staff number as a number",
             {{"/staff_no", 7}},
             QStringLiteral("PosFormatError: Final application reference required")},
            // No answer size bound: the field rule speaks first.
            {"a bill number of 9000 characters",
             {{"/bill_no", std::string(9000, 'B')}},
             QStringLiteral("PosStateError: Invalid local fiscal reference")},
            {"an authorization number that is no ULID",
             {{"/authorization_no", "AUTH-1"}},
             QStringLiteral("PosFormatError: Final application opaque identity required")},
            {"order id 0", {{"/order_id", 0}}, kFinalSafeIntegerText},
            {"an upper-case quote fingerprint",
             {{"/quote_fingerprint", repeated("AA", 32)}},
             kFinalDigestText},
            {"tendered -1", {{"/tendered_minor", -1}}, kFinalSafeIntegerText},
            {"accepted on 30 February",
             {{"/accepted_at_utc", "2025-02-30T10:00:05Z"}},
             kFinalCalendarText},
            {"acceptance before occurrence",
             {{"/occurred_at_utc", "2025-03-01T10:00:06Z"}},
             QStringLiteral("PosFormatError: Final acceptance predates application")},
        });
  }
  // Each reader is handed the other's contract. The rounding and the zero answer share their keys,
  // version, status and currency, so among the outer checks it is the contract that refuses them,
  // before any rule about the invoice or the completion is reached.
  EXPECT_EQ(raised([] {
              OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
                  finalAnswer(FinalApplication::rounding));
            }),
            kFinalExactText);
  EXPECT_EQ(
      raised([] {
        OfflineOriginalPrepaymentRoundingReceipt::fromResponse(finalAnswer(FinalApplication::zero));
      }),
      kFinalExactText);
}

TEST(OfflineOriginalFinalApplicationReceipt, MillisecondsOnlyForTheRounding) {
  // One digit more than a millisecond. The instant still lies between occurrence and acceptance as
  // the cases use it, so the time order cannot be what refuses it.
  const Json four = "2025-03-01T10:00:00.1234Z";
  expectFinalCases(FinalApplication::residual,
                   {
                       {"four fraction digits", {{"/occurred_at_utc", four}}, kBusinessPassed},
                       {"acceptance as a number", {{"/accepted_at_utc", 5}}, kFinalInstantText},
                   });
  expectFinalCases(FinalApplication::zero,
                   {{"four fraction digits", {{"/accepted_at_utc", four}}, kBusinessPassed}});
  // The rounding takes whole seconds and up to three digits but not four. The number as acceptance
  // gets the millisecond text here, whereas the residual answer above gets the instant text for
  // the same change.
  expectFinalCases(
      FinalApplication::rounding,
      {
          {"whole seconds", {{"/occurred_at_utc", "2025-03-01T10:00:00Z"}}, kBusinessPassed},
          {"four fraction digits", {{"/occurred_at_utc", four}}, kFinalMillisecondText},
          {"acceptance with four digits", {{"/accepted_at_utc", four}}, kFinalMillisecondText},
          {"acceptance as a number", {{"/accepted_at_utc", 5}}, kFinalMillisecondText},
          {"a space for the T",
           {{"/occurred_at_utc", "2025-03-01 10:00:00Z"}},
           kFinalMillisecondText},
          // The pattern holds; the calendar does not.
          {"30 February", {{"/occurred_at_utc", "2025-02-30T10:00:00.120Z"}}, kFinalCalendarText},
      });
}

TEST(OfflineOriginalFinalApplicationReceipt, ResidualPayment) {
  // The largest integer that every double below it can still tell apart, 2^53 - 1. As a single
  // field it passes the range check.
  const qint64 max = 9007199254740991LL;
  // Exact cash is 1500 + 100 = 1600 with change 0; 1599 is one short, and 401 is one above 2000 -
  // 1600. With the maximum amount and a tip of 1 each field is in range but their sum is 2^53, and
  // the residual rule refuses it. The case without a ULID changes payment_no and
  // local_operation_id together, so they still match and only the form is wrong. Invoice instants
  // compare by time, not text: 10:00:05.000Z equals 10:00:05Z.
  expectFinalCases(
      FinalApplication::residual,
      {
          {"tendered exactly", {{"/tendered_minor", 1600}, {"/change_minor", 0}}, kBusinessPassed},
          {"one unit short", {{"/tendered_minor", 1599}, {"/change_minor", 0}}, kFinalResidualText},
          {"change one too many", {{"/change_minor", 401}}, kFinalResidualText},
          {"a sum above 2^53 - 1",
           {{"/amount_minor", max},
            {"/tip_minor", 1},
            {"/tendered_minor", max},
            {"/change_minor", 0}},
           kFinalResidualText},
          {"payment id null", {{"/payment_id", nullptr}}, kFinalSafeIntegerText},
          {"payment id 0", {{"/payment_id", 0}}, kFinalSafeIntegerText},
          {"a payment number that is no ULID",
           {{"/payment_no", "pay:81"}, {"/local_operation_id", "pay:81"}},
           kFinalResidualText},
          {"another local operation id",
           {{"/local_operation_id", "payment-op-1"}},
           kFinalResidualText},
          {"a zero application type",
           {{"/operation_type", "prepayment.apply"}},
           kFinalResidualText},
          {"a zero completion",
           {{"/zero_completion", finalAnswer(FinalApplication::zero)["zero_completion"]}},
           kFinalResidualText},
          {"no invoice", {{"/fiscal_receipt", nullptr}}, kFinalResidualText},
          {"an invoice version as text", {{"/fiscal_receipt/version", "1"}}, kFinalVersionTimeText},
          {"accepted before the invoice's ingestion",
           {{"/fiscal_receipt/ingested_at_utc", "2025-03-01T10:00:05.001Z"}},
           kFinalVersionTimeText},
          {"accepted as the invoice was ingested",
           {{"/fiscal_receipt/ingested_at_utc", "2025-03-01T10:00:05.000Z"}},
           kBusinessPassed},
          {"an invoice without ingestion instant",
           {{"/fiscal_receipt/ingested_at_utc", kFiscalJsonRemoved}},
           kFinalInstantText},
          {"an invoice ingested on 30 February",
           {{"/fiscal_receipt/ingested_at_utc", "2025-02-30T10:00:00Z"}},
           kFinalCalendarText},
          // The invoice's own reader comes last, with its own texts.
          {"an invoice version 2", {{"/fiscal_receipt/version", 2}}, kFinalCashReceiptText},
          {"an invoice ingested with four fraction digits",
           {{"/fiscal_receipt/ingested_at_utc", "2025-03-01T10:00:01.1234Z"}},
           QStringLiteral("PosFormatError: Invalid final original cash UTC calendar")},
      });
  // New money in amount_minor has its own text in the rounding. A tip or tendered cash gets the
  // general zero text instead, as the shared cases of the next test show.
  expectFinalCases(
      FinalApplication::rounding,
      {{"money",
        {{"/amount_minor", 100}},
        QStringLiteral("PosFormatError: Dedicated adjustment cannot contain new money")}});
}

TEST(OfflineOriginalFinalApplicationReceipt, ZeroApplication) {
  const Json otherInstallation = "01J00000000000000000000N58";
  // A named initializer_list keeps its array alive as long as itself, so the list can serve both
  // applications below. The case with a source total of -1 changes the applied total too, so the
  // pair stays equal and the range check must answer. The same trick is used for the tax: 1501 on
  // both sides exceeds the total of 1500, while 1500 on both sides is the inclusive limit. The
  // basis digest needs the letter in 9A, because plain digits have no upper case.
  const std::initializer_list<FiscalChangeCase> shared = {
      {"a payment id", {{"/payment_id", 81}}, kFinalZeroText},
      {"a payment number", {{"/payment_no", kFinalPaymentUlid}}, kFinalZeroText},
      {"a tip", {{"/tip_minor", 1}}, kFinalZeroText},
      {"cash tendered", {{"/tendered_minor", 1}}, kFinalZeroText},
      {"a payment type", {{"/operation_type", "payment.cash"}}, kFinalZeroText},
      {"another local operation id", {{"/local_operation_id", "apply-op-1"}}, kFinalZeroText},
      {"no zero completion", {{"/zero_completion", nullptr}}, kFinalZeroText},
      {"a completion with an extra key", {{"/zero_completion/extra", 1}}, kFinalZeroText},
      {"a completion in USD", {{"/zero_completion/currency", "USD"}}, kFinalZeroText},
      {"a negative source total",
       {{"/zero_completion/source_total_minor", -1}, {"/zero_completion/applied_minor", -1}},
       kFinalSafeIntegerText},
      {"an upper-case basis digest",
       {{"/zero_completion/payment_basis_sha256", repeated("9A", 32)}},
       kFinalDigestText},
      {"applied other than the source total",
       {{"/zero_completion/applied_minor", 1499}},
       kFinalZeroNetText},
      {"applied tax other than the source tax",
       {{"/zero_completion/applied_tax_minor", 135}},
       kFinalZeroNetText},
      {"tax above the total",
       {{"/zero_completion/source_tax_minor", 1501}, {"/zero_completion/applied_tax_minor", 1501}},
       kFinalZeroNetText},
      {"tax equal to the total",
       {{"/zero_completion/source_tax_minor", 1500}, {"/zero_completion/applied_tax_minor", 1500}},
       kBusinessPassed},
      // The completion's format: 1 for a final settlement, 2 for a rounding, nothing else.
      {"a completion of version 3", {{"/zero_completion/version", 3}}, kFinalZeroText},
      {"a completion of version 0", {{"/zero_completion/version", 0}}, kFinalZeroText},
      {"a completion version as text", {{"/zero_completion/version", "1"}}, kFinalZeroText},
  };
  expectFinalCases(FinalApplication::zero, shared);
  expectFinalCases(FinalApplication::rounding, shared);
  // An ordinary zero application needs a null invoice and a completion of version 1. Setting
  // version 1 changes nothing in this answer and serves as the counterpart of the refused version
  // 2.
  expectFinalCases(
      FinalApplication::zero,
      {
          {"a fiscal receipt",
           {{"/fiscal_receipt", finalFiscalAnswer()}},
           QStringLiteral("PosFormatError: Ordinary zero application cannot carry a fiscal "
                          "original")},
          {"a completion of version 2", {{"/zero_completion/version", 2}}, kFinalZeroText},
          {"a completion of version 1", {{"/zero_completion/version", 1}}, kBusinessPassed},
      });
  // The rules turn round for the rounding: an invoice is required and only completion version 2
  // passes. The invoice has to name the scope's installation and may be ingested at acceptance,
  // 10:00:05.500, but not at 10:00:05.501. A wrong status passes these checks and is refused by
  // the invoice's own reader.
  expectFinalCases(
      FinalApplication::rounding,
      {
          {"no fiscal receipt",
           {{"/fiscal_receipt", nullptr}},
           QStringLiteral("PosFormatError: Dedicated adjustment original required")},
          {"a completion of version 1", {{"/zero_completion/version", 1}}, kFinalZeroText},
          {"a completion of version 2", {{"/zero_completion/version", 2}}, kBusinessPassed},
          {"a fiscal receipt of another installation",
           {{"/fiscal_receipt/installation_no", otherInstallation}},
           kFinalScopeTimeText},
          {"a fiscal receipt ingested after acceptance",
           {{"/fiscal_receipt/ingested_at_utc", "2025-03-01T10:00:05.501Z"}},
           kFinalScopeTimeText},
          {"a fiscal receipt ingested at acceptance",
           {{"/fiscal_receipt/ingested_at_utc", "2025-03-01T10:00:05.500Z"}},
           kBusinessPassed},
          {"a fiscal receipt of another status",
           {{"/fiscal_receipt/status", "stored"}},
           kFinalCashReceiptText},
      });
}

TEST(OfflineOriginalFinalApplicationReceipt, ReadersAndStoredForms) {
  const auto residual = OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
      finalAnswer(FinalApplication::residual));
  const auto zero =
      OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(finalAnswer(FinalApplication::zero));
  const auto rounding = OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
      finalAnswer(FinalApplication::rounding));
  EXPECT_FALSE(residual.zeroBalance());
  EXPECT_TRUE(zero.zeroBalance());
  // ASSERT stops the test here, because the next line dereferences the optional. The rounding
  // receipt returns its invoice without an optional, which fits the rule that it cannot be read
  // without one.
  ASSERT_TRUE(residual.fiscalReceipt().has_value());
  EXPECT_EQ(residual.fiscalReceipt()->encoded(), finalCanonicalText(finalFiscalAnswer()));
  EXPECT_FALSE(zero.fiscalReceipt().has_value());
  EXPECT_EQ(rounding.fiscalReceipt().encoded(),
            finalCanonicalText(finalFiscalAnswer("2025-03-01T10:00:01.250Z")));
  EXPECT_EQ(residual.canonicalJson(), finalCanonicalText(finalAnswer(FinalApplication::residual)));
  // The change is made to the test's own Json. The receipt must keep its branch, so zeroBalance()
  // stays true although the copy now shows an amount of 5.
  Json values = zero.values();
  values["amount_minor"] = 5;
  EXPECT_TRUE(zero.zeroBalance());

  // The canonical budget is the only size limit.
  EXPECT_EQ(raised([] {
              OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(
                  finalPaddedTo(finalAnswer(FinalApplication::residual), 8192));
            }),
            kBusinessPassed);
  // One byte over the budget gives a PosStateError when the answer is read directly. The same size
  // in a stored text gives a PosFormatError with a bound text of its own, which the table below
  // expects.
  EXPECT_EQ(raised([] {
              OfflineOriginalPrepaymentRoundingReceipt::fromResponse(
                  finalPaddedTo(finalAnswer(FinalApplication::rounding), 8193));
            }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));

  // The stored forms of both readers fail at the same points but with different words. Residual
  // and zero share a reader and therefore repeat the same three texts.
  struct Form {
    FinalApplication application;
    const char* bound;
    const char* notObject;
    const char* notCanonical;
  };
  const Form forms[] = {
      {FinalApplication::residual, "Final prepayment receipt exceeds bound",
       "Final receipt object required", "Canonical final receipt required"},
      {FinalApplication::zero, "Final prepayment receipt exceeds bound",
       "Final receipt object required", "Canonical final receipt required"},
      {FinalApplication::rounding, "Dedicated final receipt exceeds bounds",
       "Dedicated final receipt object required", "Canonical dedicated final receipt required"},
  };
  const auto format = [](const char* text) {
    return QStringLiteral("PosFormatError: ") + QString::fromLatin1(text);
  };
  for (const Form& form : forms) {
    const Json answer = finalAnswer(form.application);
    const QString canonical = finalCanonicalText(answer);
    // The stored text must equal the canonical text byte for byte: moving a key or adding one
    // space leaves the JSON value the same and is still refused. replace() edits in place, so it
    // works on a copy and leaves canonical intact for the first row. The last row is canonical but
    // holds order id 0, which shows that a stored receipt goes through the field rules again.
    const FinalStoredCase cases[] = {
        {"canonical", canonical, kBusinessPassed},
        {"8192 bytes", finalCanonicalText(finalPaddedTo(answer, 8192)), kBusinessPassed},
        {"8193 bytes", finalCanonicalText(finalPaddedTo(answer, 8193)), format(form.bound)},
        {"another key order", textWithKeyFirst(answer, "version"), format(form.notCanonical)},
        {"a space after a comma",
         QString(canonical).replace(QStringLiteral(",\"version\""),
                                    QStringLiteral(", \"version\"")),
         format(form.notCanonical)},
        {"no JSON", QStringLiteral("{"), QStringLiteral("PosFormatError: Malformed fiscal JSON")},
        {"a number", QStringLiteral("1"), format(form.notObject)},
        {"a refused receipt", finalCanonicalText(fiscalJsonChanged(answer, {"/order_id", 0})),
         kFinalSafeIntegerText},
    };
    for (const FinalStoredCase& c : cases) {
      EXPECT_EQ(raised([&] {
                  if (form.application == FinalApplication::rounding) {
                    OfflineOriginalPrepaymentRoundingReceipt::fromStored(c.stored);
                  } else {
                    OfflineOriginalCashFinalPrepaymentReceipt::fromStored(c.stored);
                  }
                }),
                c.expected)
          << c.label << " " << static_cast<int>(form.application);
    }
  }
  // A stored receipt read back must yield the text it was read from, or storing it again would
  // change it.
  EXPECT_EQ(
      OfflineOriginalCashFinalPrepaymentReceipt::fromStored(zero.canonicalJson()).canonicalJson(),
      zero.canonicalJson());
}

}  // namespace
}  // namespace pos::test
