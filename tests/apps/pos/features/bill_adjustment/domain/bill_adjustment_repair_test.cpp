// What the service must prove about a damaged record's original request, the slot hints a
// damaged record may still carry, and the bounds of the repair history.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_repair.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Feeds hand-written JSON to the repair functions, with no database or service behind them: the
// check of the service's answer, the slot hint, the repair history and the reference taken from a
// raw record. The answer and the reference agree on restaurant 12, terminal 7, bill 345 and this
// key, so an unchanged answer is accepted and a refusal comes from the field a case alters.
// Refusals arrive as PosError, whose message the tests compare, except for the slot hint, which
// comes back as an empty optional.
const QString kRepairKey = QStringLiteral("pos-bill-adjust-345-abc");

BillAdjustmentReconciliationReference repairReference() {
  return {test::testScope(12, 7), kRepairKey, 345};
}

ordered_json serverAdjustment() {
  return {{"id", 77},
          {"amount_minor", -500},
          {"currency", "EUR"},
          {"adjustment_type", "fixed"},
          {"reason", "Guest complaint"}};
}

// The key hash is computed because it is compared with the reference. The fingerprint is just 64
// hex digits: the reference holds a scope, a key and a bill id, so there is no command to hash and
// only the form of the value can be checked.
ordered_json succeededAnswer() {
  return {{"contract", "bill_adjustment_recovery_v1"},
          {"restaurant_id", 12},
          {"terminal_id", 7},
          {"original_key_hash", toUtf8String(billAdjustmentOriginalKeyHash(kRepairKey))},
          {"status", "succeeded"},
          {"original_shift_id", 9},
          {"request_fingerprint", std::string(64, 'd')},
          {"adjustment", serverAdjustment()},
          {"bill",
           {{"id", 345},
            {"currency", "EUR"},
            {"adjustments", ordered_json::array({serverAdjustment()})}}}};
}

// Returns an empty string when the evidence is accepted. Only PosError is caught, so another
// exception, such as a JSON type error from a badly shaped answer, escapes and fails the test.
std::string evidenceError(const ordered_json& answer) {
  try {
    (void)verifyReconciliationEvidence(answer, repairReference(), test::adjustmentContext(),
                                       QStringLiteral("EUR"));
  } catch (const PosError& error) {
    return error.message().toStdString();
  }
  return {};
}

TEST(BillAdjustmentRepairDomainTest, OnlyAProvenServerAdjustmentCounts) {
  // Three stages can refuse. Identity covers restaurant, terminal, key hash and an unknown status;
  // unproven covers the bill id, the currency, the amount's sign, the type and the fingerprint's
  // form; contradicts covers a sound adjustment that the bill's list repeats or describes
  // differently.
  const std::string identity = "Server identity not proven";
  const std::string unproven = "Server adjustment not proven";
  const std::string contradicts = "Server adjustment contradicts bill";
  struct Case {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    std::string error;
  };
  const std::vector<Case> cases{
      {"as answered", [](ordered_json&) {}, ""},
      {"rounding",
       [](ordered_json& a) {
         // Both copies change together, so the list still agrees and the type alone is judged.
         a["adjustment"]["adjustment_type"] = "rounding";
         a["bill"]["adjustments"][0]["adjustment_type"] = "rounding";
       },
       ""},
      {"positive amount", [](ordered_json& a) { a["adjustment"]["amount_minor"] = 500; }, unproven},
      {"discount type",
       [](ordered_json& a) {
         // Refused although both copies agree. The receipt check, which has the original command
         // to compare with, accepts a written "discount" for its default command; here there is no
         // such command.
         a["adjustment"]["adjustment_type"] = "discount";
         a["bill"]["adjustments"][0]["adjustment_type"] = "discount";
       },
       unproven},
      {"adjustment twice",
       [](ordered_json& a) { a["bill"]["adjustments"].push_back(serverAdjustment()); },
       contradicts},
      {"same id, other reason",
       [](ordered_json& a) { a["bill"]["adjustments"][0]["reason"] = "Other"; }, contradicts},
      {"zero fingerprint", [](ordered_json& a) { a["request_fingerprint"] = std::string(64, '0'); },
       unproven},
      {"upper-case fingerprint",
       [](ordered_json& a) { a["request_fingerprint"] = std::string(64, 'D'); }, unproven},
      {"unknown status", [](ordered_json& a) { a["status"] = "abandoned"; }, identity},
      {"another restaurant", [](ordered_json& a) { a["restaurant_id"] = 13; }, identity},
      {"another terminal", [](ordered_json& a) { a["terminal_id"] = 8; }, identity},
      {"restaurant as text", [](ordered_json& a) { a["restaurant_id"] = "12"; }, identity},
      {"another key hash", [](ordered_json& a) { a["original_key_hash"] = std::string(64, 'e'); },
       identity},
      {"another bill", [](ordered_json& a) { a["bill"]["id"] = 346; }, unproven},
      {"other currency", [](ordered_json& a) { a["adjustment"]["currency"] = "USD"; }, unproven},
  };
  for (const Case& c : cases) {
    ordered_json answer = succeededAnswer();
    c.change(answer);
    EXPECT_EQ(evidenceError(answer), c.error) << c.name;
  }
  const auto evidence = verifyReconciliationEvidence(succeededAnswer(), repairReference(),
                                                     test::adjustmentContext(), "EUR");
  // The sign is turned round: the service's -500 is returned as a discount of 500.
  EXPECT_EQ(evidence.amountMinor, 500);
  EXPECT_EQ(evidence.adjustmentId, 77);
  EXPECT_EQ(evidence.originalShiftId, 9);
}

TEST(BillAdjustmentRepairDomainTest, AnUnrecordedAnswerIgnoresTheRest) {
  for (const char* status : {"not_recorded", "requires_action"}) {
    ordered_json answer = succeededAnswer();
    answer["status"] = status;
    // Text in place of an object would be refused if it were read, so passing shows that the
    // status is judged first. The amount then stays empty while the bill id is still given.
    answer["adjustment"] = "nonsense";
    const auto evidence =
        verifyReconciliationEvidence(answer, repairReference(), test::adjustmentContext(), "EUR");
    EXPECT_EQ(evidence.status, status);
    EXPECT_EQ(evidence.billId, 345);
    EXPECT_FALSE(evidence.amountMinor);
  }
}

TEST(BillAdjustmentRepairDomainTest, TheIndexHintReadsOnlyPlainDigits) {
  const QString scope = test::testScope(12, 7);
  struct Case {
    ordered_json value;
    std::optional<qint64> hint;
  };
  // A hint is the expected scope, a colon and a decimal number from 1 up to 9007199254740991,
  // which is 2^53 - 1; one more is refused. Leading zeros, signs and digits outside ASCII are
  // refused as well. The trailing line break is worth its own case because $ in a regular
  // expression also matches just before a final newline. The bare number 42 has no scope and gives
  // no hint.
  const std::vector<Case> cases{
      {toUtf8String(scope + ":42"), 42},
      {toUtf8String(scope + ":9007199254740991"), 9007199254740991},
      {toUtf8String(scope + ":9007199254740992"), std::nullopt},
      {toUtf8String(scope + ":042"), std::nullopt},
      {toUtf8String(scope + ":0"), std::nullopt},
      {toUtf8String(scope + ":+42"), std::nullopt},
      {toUtf8String(scope + ":12345678901234567"), std::nullopt},
      {toUtf8String(scope + QString::fromUtf8(":4\u0663")), std::nullopt},  // Arabic-Indic digit
      {toUtf8String(scope + ":42\n"), std::nullopt},
      {toUtf8String(test::testScope(12, 8) + ":42"), std::nullopt},
      {42, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adjustmentInspectionIndexHint(c.value, scope), c.hint) << c.value.dump();
}

TEST(BillAdjustmentRepairDomainTest, TheHistoryKeepsAPlaceForTheFinalAudit) {
  const auto listOf = [](int entries) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < entries; ++i) list.push_back(ordered_json::object());
    return list;
  };
  struct Case {
    int entries;
    bool reserve;
    std::string error;
  };
  const std::string full = "Adjustment audit capacity exhausted";
  // The history holds at most 19 entries, and an append with reserve must leave one of them free.
  // So 17 entries with reserve grow to 18, and 18 without reserve grow to 19, but 18 with reserve
  // are refused because the new entry would take the last place.
  const std::vector<Case> cases{{17, true, ""},    {18, false, ""},  {18, true, full},
                                {19, false, full}, {19, true, full}, {0, true, ""}};
  for (const Case& c : cases) {
    std::string error;
    try {
      const ordered_json after =
          appendAdjustmentRepairAudit(listOf(c.entries), ordered_json::object(), c.reserve);
      EXPECT_EQ(after.size(), static_cast<size_t>(c.entries + 1));
    } catch (const PosError& e) {
      error = e.message().toStdString();
    }
    EXPECT_EQ(error, c.error) << c.entries << c.reserve;
  }
}

TEST(BillAdjustmentRepairDomainTest, AStoredHistoryIsReadOrRefusedWithItsOwnError) {
  struct Case {
    ordered_json stored;
    int entries;  // -1: refused
  };
  // A JSON null, the text "null" and the text "[]" all mean that there is no history yet. Text
  // that is cut short, is not JSON or holds an object instead of an array is refused, not treated
  // as empty, so damaged history is not silently replaced. The last case passes an array that is
  // already parsed.
  const std::vector<Case> cases{
      {nullptr, 0},
      {"null", 0},
      {"[]", 0},
      {R"([{"version":1}])", 1},
      {R"([{"version":)", -1},
      {"not json", -1},
      {"", -1},
      {"{}", -1},
      {ordered_json::array({ordered_json::object()}), 1},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      // For a refused case -1 becomes the largest size_t, so a history accepted by mistake fails
      // this comparison as well as the one on the error.
      EXPECT_EQ(adjustmentRepairHistory(c.stored).size(), static_cast<size_t>(c.entries))
          << c.stored.dump();
    } catch (const PosError& e) {
      error = e.message().toStdString();
    }
    EXPECT_EQ(error, c.entries < 0 ? "Adjustment repair history needs review" : "")
        << c.stored.dump();
  }
}

TEST(BillAdjustmentRepairDomainTest, AReferenceNeedsAPlainKeyAndABill) {
  const QString scope = test::testScope(12, 7);
  // The key goes into both the snapshot and the record's text, so the cases vary the two together
  // and say nothing about a snapshot whose key differs from its record. The record is dumped
  // because the snapshot carries it as raw text.
  const auto snapshotOf = [&](const QString& key, const ordered_json& bill) {
    ordered_json record = {{"key", toUtf8String(key)},
                           {"scope", toUtf8String(scope)},
                           {"bill", bill},
                           {"activeTarget", nullptr}};
    return BillAdjustmentRepairSnapshot{scope, key, QString(64, QLatin1Char('a')),
                                        fromUtf8String(record.dump()), QStringLiteral("sealed")};
  };
  struct Case {
    QString key;
    ordered_json bill;
    std::string error;
  };
  // A key with a space or with 129 characters is refused before the bill matters. The bill may be
  // the number 345 or the text of the scope followed by :345, and both give bill 345; zero is no
  // bill.
  const std::vector<Case> cases{
      {kRepairKey, 345, ""},
      {QStringLiteral("with space"), 345, "Original identity unavailable"},
      {QString(129, QLatin1Char('k')), 345, "Original identity unavailable"},
      {kRepairKey, 0, "Original bill unavailable"},
      {kRepairKey, toUtf8String(scope + ":345"), ""},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      EXPECT_EQ(reconciliationReference(snapshotOf(c.key, c.bill)).billId, 345);
    } catch (const PosError& e) {
      error = e.message().toStdString();
    }
    EXPECT_EQ(error, c.error) << c.key.toStdString();
  }
}

}  // namespace
}  // namespace pos
