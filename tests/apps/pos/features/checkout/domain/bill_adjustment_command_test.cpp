// The bill adjustment command: every rule of its construction, its one JSON form and the
// strict decoder that journals and backups rely on.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Fields = BillAdjustmentCommand::Fields;

// The accepted baseline: order 42, bill 345, 500 off a total of 4200. Each rule case changes one
// field of it, so a refusal can be put down to that field.
Fields adjustmentFields() {
  return test::adjustmentFields(QStringLiteral("pos-bill-adjust-345-abc"), 42, 345,
                                test::testScope());
}

// Applies the change to a fresh baseline and returns the message thrown by the constructor, or an
// empty string when it accepts the fields. The sealed text is passed on unchanged for the length
// checks.
std::string constructionError(const pos::test::TestFunction<void(Fields&)>& change,
                              const QString& sealed = QString()) {
  Fields fields = adjustmentFields();
  change(fields);
  return test::errorMessageOf([&] { BillAdjustmentCommand command(fields, sealed); });
}

TEST(BillAdjustmentCommandTest, ConstructionRules) {
  const std::string invalid = "Invalid original bill adjustment";
  struct Case {
    const char* name;
    pos::test::TestFunction<void(Fields&)> change;
    bool accepted;
  };
  // 128 characters of two UTF-8 bytes each make 256 bytes, one over the limit of 255. A count of
  // characters would let the reason through.
  const QString twoByte = QString(128, QChar(0x00E9));
  // Limits are tried from both sides: with a total of 4200, taking off 4199 passes and 4200 does
  // not; 255 bytes pass and 256 do not. The refused order id is 2^53, where a double can no longer
  // tell neighbouring integers apart.
  const std::vector<Case> cases{
      {"amount equal to total", [](Fields& f) { f.amountMinor = f.expectedTotalMinor; }, false},
      {"amount zero", [](Fields& f) { f.amountMinor = 0; }, false},
      {"amount negative", [](Fields& f) { f.amountMinor = -5; }, false},
      {"amount one below total", [](Fields& f) { f.amountMinor = f.expectedTotalMinor - 1; }, true},
      {"key of 255 bytes", [](Fields& f) { f.idempotencyKey = QString(255, 'k'); }, true},
      {"key of 256 bytes", [](Fields& f) { f.idempotencyKey = QString(256, 'k'); }, false},
      {"key of 128 two-byte characters", [&](Fields& f) { f.idempotencyKey = twoByte; }, false},
      {"key with a space", [](Fields& f) { f.idempotencyKey += ' '; }, false},
      {"reason of 255 bytes", [](Fields& f) { f.reason = QString(255, 'r'); }, true},
      {"reason of 256 bytes", [](Fields& f) { f.reason = QString(256, 'r'); }, false},
      {"reason of 128 two-byte characters", [&](Fields& f) { f.reason = twoByte; }, false},
      {"reason with a leading space", [](Fields& f) { f.reason = " Guest"; }, false},
      {"reason empty", [](Fields& f) { f.reason.clear(); }, false},
      {"currency lower case", [](Fields& f) { f.currency = "eur"; }, false},
      {"currency of four letters", [](Fields& f) { f.currency = "EURO"; }, false},
      {"scope upper case", [](Fields& f) { f.scopeKey = f.scopeKey.toUpper(); }, false},
      {"scope with a final line feed", [](Fields& f) { f.scopeKey += '\n'; }, false},
      {"shift zero", [](Fields& f) { f.shiftId = 0; }, false},
      {"order above 2^53-1", [](Fields& f) { f.orderId = 9007199254740992; }, false},
      {"manual discount", [](Fields& f) { f.adjustmentType = "manual_discount"; }, true},
      {"rounding", [](Fields& f) { f.adjustmentType = "rounding"; }, true},
      {"fixed", [](Fields& f) { f.adjustmentType = "fixed"; }, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(constructionError(c.change), c.accepted ? "" : invalid) << c.name;
  const auto none = [](Fields&) {};
  EXPECT_EQ(constructionError(none, QString(13000, 's')), "");
  EXPECT_EQ(constructionError(none, QString(13001, 's')), invalid);
}

TEST(BillAdjustmentCommandTest, JsonFormAndDecoding) {
  const BillAdjustmentCommand command(adjustmentFields(), QStringLiteral("sealed"));
  // Searching backwards from position 0 can match at the very start only, so this is a starts-with
  // test.
  EXPECT_EQ(
      command.toCompactJson().rfind(R"({"version":1,"key":"pos-bill-adjust-345-abc","scope":)", 0),
      0u);
  // The scope between the two fragments comes from the test support. The second fragment ends in
  // the closing brace, which pins down the key order and shows that nothing follows the reason.
  const std::string text = command.toCompactJson();
  EXPECT_NE(text.find(R"(,"order":42,"bill":345,"shift":9,"expected_total_minor":4200,)"
                      R"("amount_minor":500,"currency":"EUR","adjustment_type":"discount",)"
                      R"("reason":"Guest complaint"})"),
            std::string::npos);

  const BillAdjustmentCommand decoded = BillAdjustmentCommand::fromJson(command.toJson());
  // One side has its sealed text and the other has none, so intent is compared without it.
  EXPECT_TRUE(sameBillAdjustmentIntent(decoded, command));
  EXPECT_TRUE(decoded.sealedRecovery().isEmpty());
  // The slot is the scope plus the order id; bill 345 has no part in it, so adjustments to two
  // bills of one order share a slot.
  EXPECT_EQ(command.activeOrderSlot(), test::testScope() + ":42");
  EXPECT_EQ(command.billIds(), QList<qint64>{345});

  Fields other = adjustmentFields();
  other.idempotencyKey = "pos-bill-adjust-345-other";
  EXPECT_FALSE(sameBillAdjustmentIntent(BillAdjustmentCommand(other), command));

  struct Case {
    const char* name;
    pos::test::TestFunction<void(nlohmann::ordered_json&)> change;
    std::string error;
  };
  // The messages follow three stages: version and exact set of keys, then value types, then the
  // constructor's own rules. An amount of 5000 is well typed and fails in the last, against a
  // total of 4200. Even an empty sealed_recovery is one key too many.
  const std::vector<Case> cases{
      {"version 2", [](auto& j) { j["version"] = 2; }, "Unsupported original bill adjustment"},
      {"no reason", [](auto& j) { j.erase("reason"); }, "Unsupported original bill adjustment"},
      {"extra key", [](auto& j) { j["sealed_recovery"] = ""; },
       "Unsupported original bill adjustment"},
      {"order as text", [](auto& j) { j["order"] = "12"; },
       "Invalid original bill adjustment type"},
      {"amount real", [](auto& j) { j["amount_minor"] = 5.5; },
       "Invalid original bill adjustment type"},
      {"reason null", [](auto& j) { j["reason"] = nullptr; },
       "Invalid original bill adjustment type"},
      {"amount above total", [](auto& j) { j["amount_minor"] = 5000; },
       "Invalid original bill adjustment"},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json json = command.toJson();
    c.change(json);
    EXPECT_EQ(test::errorMessageOf([&] { (void)BillAdjustmentCommand::fromJson(json); }), c.error)
        << c.name;
  }
}

}  // namespace
}  // namespace pos
