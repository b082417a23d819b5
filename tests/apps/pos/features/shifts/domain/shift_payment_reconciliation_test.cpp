// How a payment method is reconciled, as read from the three service answers, and what the
// open and close requests carry for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Checks how JSON answers about payment methods become balances, and how those balances shape the
// lists for opening and closing a shift. The tests climb from single rules (mode, scope, whole
// numbers) through one balance per source to the merged lists, whose results rest on those rules.
// Each object passes through this helper, which uses the application's own parser; text that does
// not parse is reported as a failure, and the test goes on with null.
ordered_json parsed(const char* text) {
  const auto value = posParseJson(QByteArray(text));
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(ordered_json());
}

TEST(ShiftReconciliationModeAndScope, TheServiceWinsThenCodeThenProvider) {
  struct Case {
    const char* object;
    const char* mode;
    const char* scope;
  };
  // A mode or scope is trimmed and lower-cased, and counts only if it is then a known word: weekly
  // and store are ignored, and the method decides. Cash is counted and a manual bank transfer is
  // reviewed by hand even with provider adyen, so the code comes before the provider. A card has
  // no such rule, so adyen makes it provider_confirmed, while MANUAL leaves it an external batch.
  // An empty payment_method_code gives way to method_code, and values of the wrong type read as
  // absent.
  const Case cases[] = {
      {R"({"reconciliation_mode":"  COUNTED ","payment_method_code":"card"})", "counted",
       "terminal"},
      {R"({"reconciliation_mode":"weekly","payment_method_code":"cash"})", "counted", "terminal"},
      {R"({"reconciliation_scope":"Restaurant","payment_method_code":"cash"})", "counted",
       "restaurant"},
      {R"({"reconciliation_scope":"store","provider":"stripe"})", "provider_confirmed",
       "provider_account"},
      {R"({"payment_method_code":"","method_code":"cash"})", "counted", "terminal"},
      {R"({"payment_method_code":"card","provider":"MANUAL"})", "external_batch", "terminal"},
      {R"({"payment_method_code":"card","provider":"adyen"})", "provider_confirmed",
       "provider_account"},
      {R"({"payment_method_code":"manual_bank_transfer","provider":"adyen"})", "manual_review",
       "restaurant"},
      {R"({"method_code":"Manual_Bank_Transfer"})", "manual_review", "restaurant"},
      {R"({"payment_method_code":"bizum"})", "external_batch", "terminal"},
      {R"({"reconciliation_mode":5,"reconciliation_scope":null})", "external_batch", "terminal"},
      {"{}", "external_batch", "terminal"},
  };
  for (const Case& c : cases) {
    const ordered_json object = parsed(c.object);
    EXPECT_EQ(shiftReconciliationMode(object), c.mode) << c.object;
    EXPECT_EQ(shiftReconciliationScope(object), c.scope) << c.object;
  }
}

TEST(ShiftPaymentMethodBalance, CountRequirementsFollowTheSourceAndTheMode) {
  // Names the reader that a case goes through, because the same flags have a different effect in
  // each.
  enum class From { preview, active, xReport };
  struct Case {
    const char* name;
    From from;
    const char* object;
    bool opening;
    bool closing;
  };
  // A preview obeys both flags when they are real booleans; the text "true" is ignored, so the
  // card keeps its default of no opening count. The active list ignores its flags, and a transfer
  // stays uncounted although both say true. The X report obeys the closing flag but never asks for
  // an opening count, not even for cash.
  const Case cases[] = {
      {"preview cash", From::preview, R"({"payment_method_code":"cash"})", true, true},
      {"preview card", From::preview, R"({"payment_method_code":"card"})", false, true},
      {"preview transfer", From::preview, R"({"payment_method_code":"manual_bank_transfer"})",
       false, false},
      {"preview provider", From::preview, R"({"payment_method_code":"x","provider":"stripe"})",
       false, false},
      {"preview booleans win", From::preview,
       R"({"payment_method_code":"cash","requires_opening_count":false,
           "requires_closing_count":false})",
       false, false},
      {"preview boolean as text", From::preview,
       R"({"payment_method_code":"card","requires_opening_count":"true"})", false, true},
      {"active ignores its flags", From::active,
       R"({"method_code":"manual_bank_transfer","requires_opening_count":true,
           "requires_closing_count":true})",
       false, false},
      {"active cash", From::active, R"({"method_code":"cash"})", true, true},
      {"x report never opens", From::xReport,
       R"({"payment_method_code":"cash","requires_opening_count":true})", false, true},
      {"x report closing flag", From::xReport,
       R"({"payment_method_code":"card","requires_closing_count":false})", false, false},
  };
  for (const Case& c : cases) {
    const ordered_json object = parsed(c.object);
    const ShiftPaymentMethodBalance balance =
        c.from == From::preview  ? ShiftPaymentMethodBalance::fromOpeningPreview(object, "EUR")
        : c.from == From::active ? ShiftPaymentMethodBalance::fromActiveMethod(object, "EUR")
                                 : ShiftPaymentMethodBalance::fromXReport(object, "EUR");
    EXPECT_EQ(balance.openingCountRequired, c.opening) << c.name;
    EXPECT_EQ(balance.closingCountRequired, c.closing) << c.name;
  }
}

TEST(ShiftPaymentMethodBalance, ReadsIdsAmountsNamesAndCurrencyFromEachSource) {
  // Fractions are cut off, not rounded: 7.9 becomes 7 and 1250.7 becomes 1250. A blank currency
  // falls back to the caller's, while a blank display name simply becomes empty.
  const auto preview = ShiftPaymentMethodBalance::fromOpeningPreview(
      parsed(R"({"payment_method_id":7.9,"payment_method_code":" cash ","display_name":"  ",
                 "currency":"  ","system_amount_minor":1250.7})"),
      "EUR");
  EXPECT_EQ(preview.methodId, 7);
  EXPECT_EQ(preview.methodCode, "cash");
  EXPECT_EQ(preview.displayName, "");
  EXPECT_EQ(preview.currencyCode, "EUR");
  EXPECT_EQ(preview.systemAmountMinor, 1250);

  // An active method describes the method, not its takings, so the amount of 900 is not read and
  // the system amount stays 0. The USD in the object is passed over as well.
  const auto active = ShiftPaymentMethodBalance::fromActiveMethod(
      parsed(R"({"id":"3","method_code":"card","display_name":"Visa","currency":"USD",
                 "system_amount_minor":900})"),
      "eur");
  EXPECT_EQ(active.methodId, 0);  // an id sent as text reads as none
  EXPECT_EQ(active.displayName, "Visa");
  EXPECT_EQ(active.currencyCode, "eur");  // the caller's, unchanged
  EXPECT_EQ(active.systemAmountMinor, 0);

  // The report has its own key for the name and for the amount, and the plain display_name is not
  // used. Cutting goes toward zero for negative numbers too, so -4.5 gives -4.
  const auto report = ShiftPaymentMethodBalance::fromXReport(
      parsed(R"({"payment_method_id":-4.5,"payment_method_code":"card",
                 "payment_method_display_name":"Card","display_name":"ignored",
                 "currency":"usd","expected_amount_minor":-300})"),
      "EUR");
  EXPECT_EQ(report.methodId, -4);
  EXPECT_EQ(report.displayName, "Card");
  EXPECT_EQ(report.currencyCode, "usd");  // not normalised here
  EXPECT_EQ(report.systemAmountMinor, -300);

  // An object without an id still gives a balance, with id 0. It is the list functions tested
  // below that drop such entries.
  const auto empty = ShiftPaymentMethodBalance::fromOpeningPreview(parsed("{}"), "GBP");
  EXPECT_EQ(empty.methodId, 0);
  EXPECT_EQ(empty.currencyCode, "GBP");
}

TEST(ShiftJsonInteger, TruncatesTowardZeroAndClamps) {
  struct Case {
    const char* value;
    qint64 expected;
  };
  // The large whole number is 2 to the power 64 minus 1. Cast straight to a signed 64-bit integer
  // it would turn into -1, so it has to be held at the maximum. Converting 1e300 without a range
  // check would be undefined in C++. Values that are not numbers give 0, including true and the
  // text "5".
  const Case cases[] = {
      {"12", 12},
      {"-2.9", -2},
      {"2.9", 2},
      {"1e300", std::numeric_limits<qint64>::max()},
      {"-1e300", std::numeric_limits<qint64>::min()},
      {"18446744073709551615", std::numeric_limits<qint64>::max()},
      {R"("5")", 0},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(shiftJsonInteger(parsed(c.value)), c.expected) << c.value;
}

TEST(ShiftPaymentMethodBalance, OnlyATerminalCardBatchMayCloseNegative) {
  struct Case {
    const char* code;
    const char* scope;
    const char* mode;
    bool allowed;
  };
  // Code, scope and mode must all match. The code is compared trimmed and without regard to case,
  // and external_terminal counts like card. Each refused row changes one of the three.
  const Case cases[] = {
      {"card", "terminal", "external_batch", true},
      {" CARD ", "terminal", "external_batch", true},
      {"external_terminal", "terminal", "external_batch", true},
      {"card", "restaurant", "external_batch", false},
      {"card", "terminal", "counted", false},
      {"cash", "terminal", "external_batch", false},
      {"bizum", "terminal", "external_batch", false},
  };
  for (const Case& c : cases) {
    // The fields are set by hand, so the rule is tested apart from the readers that normally
    // derive scope and mode.
    ShiftPaymentMethodBalance balance;
    balance.methodCode = c.code;
    balance.reconciliationScope = c.scope;
    balance.reconciliationMode = c.mode;
    EXPECT_EQ(balance.allowsNegativeClosingAmount(), c.allowed)
        << c.code << " " << c.scope << " " << c.mode;
  }
}

TEST(ShiftPaymentReconciliationEntry, PayloadCarriesATrimmedNoteOnlyWhenNotBlank) {
  struct Case {
    QString note;
    const char* payload;
  };
  // U+3000 is the wide space used in Chinese and Japanese text; a note made only of such blanks
  // counts as empty. The key is then left out and not sent as an empty string. The negative count
  // passes through unchanged.
  const Case cases[] = {
      {"", R"({"payment_method_id":4,"counted_amount_minor":-150})"},
      {" \t\u3000", R"({"payment_method_id":4,"counted_amount_minor":-150})"},
      {"  one refund late  ",
       R"({"payment_method_id":4,"counted_amount_minor":-150,"note":"one refund late"})"},
  };
  for (const Case& c : cases) {
    ShiftPaymentReconciliationEntry entry;
    entry.methodBalance.methodId = 4;
    entry.countedMinor = -150;
    entry.note = c.note;
    EXPECT_EQ(posCompactJson(entry.toPayload()), c.payload) << c.note.toStdString();
  }
}

TEST(ShiftOpeningBalances, KeepsPositiveIdsInOrderAndRefusesUnreadableAnswers) {
  // Only the entries with ids 2 and 1 survive: the text "x" is skipped, and bizum has no id, which
  // reads as 0. They keep the order of the answer, so card stays ahead of cash, unlike in the
  // closing list.
  const auto balances = shiftOpeningBalances(
      parsed(R"({"items":[{"payment_method_id":2,"payment_method_code":"card"},"x",
                          {"payment_method_code":"bizum"},
                          {"payment_method_id":1,"payment_method_code":"cash"}]})"),
      "EUR");
  ASSERT_TRUE(balances.has_value());
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].methodCode, "card");
  EXPECT_EQ((*balances)[1].methodCode, "cash");
  // Missing or null items mean an empty list. Items of the wrong shape give no value at all, so a
  // caller can tell "no methods" from "unreadable answer".
  EXPECT_TRUE(shiftOpeningBalances(parsed("{}"), "EUR")->empty());
  EXPECT_TRUE(shiftOpeningBalances(parsed(R"({"items":null})"), "EUR")->empty());
  EXPECT_FALSE(shiftOpeningBalances(parsed(R"({"items":{"a":1}})"), "EUR").has_value());
  EXPECT_FALSE(shiftOpeningBalances(parsed("[]"), "EUR").has_value());
}

TEST(ShiftClosingBalances, MergesTheReportWithActiveMethodsCashFirst) {
  // Card appears twice under id 2, and the later amount of 4200 replaces the 10. The entry with id
  // 0 is dropped. The shift's currency is trimmed and then applies to the whole list.
  const ordered_json report = parsed(
      R"({"shift":{"currency":" usd "},"methods":[
           {"payment_method_id":2,"payment_method_code":"card","expected_amount_minor":10},
           {"payment_method_id":1,"payment_method_code":"CASH","expected_amount_minor":15000},
           {"payment_method_id":2,"payment_method_code":"card","expected_amount_minor":4200},
           {"payment_method_id":0,"payment_method_code":"zero"}]})");
  // Id 1 is already in the report, so this entry changes nothing there. Ids 3 and 4 are new and
  // join with a system amount of 0, and -1 is dropped.
  const ordered_json active = parsed(
      R"({"items":[{"id":3,"method_code":"manual_bank_transfer"},
                   {"id":1,"method_code":"cash","display_name":"Drawer"},
                   {"id":-1,"method_code":"aaa"},
                   {"id":4,"method_code":"bizum"}]})");
  const auto balances = shiftClosingBalances(active, report, "EUR");
  ASSERT_TRUE(balances.has_value());
  ASSERT_EQ(balances->size(), 4u);
  // Cash leads although the report writes it in capitals; the others follow by method code. The
  // amounts of 0 mark the two methods that only the active list knows.
  const std::vector<std::pair<qint64, qint64>> expected = {
      {1, 15000}, {4, 0}, {2, 4200}, {3, 0}};  // cash, then bizum < card < manual_bank_...
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*balances)[i].methodId, expected[i].first) << i;
    EXPECT_EQ((*balances)[i].systemAmountMinor, expected[i].second) << i;
    EXPECT_EQ((*balances)[i].currencyCode, "usd") << i;
  }
  EXPECT_EQ((*balances)[0].displayName, "");  // the report's cash, not the active one
  // The last entry is the bank transfer, which is reviewed by hand and so needs no count at
  // closing.
  EXPECT_FALSE((*balances)[3].closingCountRequired);

  struct Bad {
    const char* methods;
    const char* report;
  };
  // Each pair spoils one answer and leaves the other an empty object, which is acceptable by
  // itself, so the refusal can only come from the spoilt one.
  const Bad bad[] = {
      {R"({"items":5})", "{}"},
      {"{}", R"({"methods":"none"})"},
      {"{}", R"({"shift":[1]})"},
      {"[]", "{}"},
  };
  for (const Bad& b : bad)
    EXPECT_FALSE(shiftClosingBalances(parsed(b.methods), parsed(b.report), "EUR").has_value())
        << b.methods << " " << b.report;
  // A null shift is not an error, unlike the array above. With no currency to read from it, the
  // caller's EUR is used, and the missing methods count as none.
  const auto noShift = shiftClosingBalances(parsed(R"({"items":[{"id":1,"method_code":"cash"}]})"),
                                            parsed(R"({"shift":null})"), "EUR");
  ASSERT_TRUE(noShift.has_value());
  EXPECT_EQ(noShift->at(0).currencyCode, "EUR");
}

}  // namespace
}  // namespace pos
