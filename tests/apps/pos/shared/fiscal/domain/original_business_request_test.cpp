// The request of each business operation type and its fingerprint, checked against digests
// computed outside this code base from the reshaped request of each type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RequestJson = nlohmann::ordered_json;

// Drives the functions that turn a business operation's facts into a request and a 64-digit
// fingerprint. A table of type, facts and digest pins the built form, which takes parsed facts.
// The same table, with further rows, then feeds the form that also takes the facts' canonical
// text, and both must agree. Other tests fix the byte budget that each listed type gets, show that
// reshaping works on a copy, and probe one budget at its exact edge. The tests share only constant
// tables, so their order does not matter.
struct FingerprintCase {
  const char* type;
  const char* facts;
  const char* fingerprint;
};
// The digests are fixed expectations: one copied from the code under test would prove nothing. The
// two prepayment.apply rows differ in kind alone, and the payment.cash rows cover three collection
// kinds, so a branch taken for the wrong kind shows up as a digest mismatch.
const FingerprintCase kFingerprintCases[] = {
    {"shift.close",
     R"({"shift_no":"S-1","counted_cash_minor":100,"expected_cash_minor":90,"difference_minor":10,"currency":"EUR"})",
     "cd7dadcdf500b5ee52c310127576f882595b5f361dd7b29c1469b039b3da4a51"},
    {"payment.cash",
     R"({"collection_kind":"cash","payment_no":"P-1","amount_minor":1250,"tip_minor":0})",
     "9cfc56f649d685c49349722f05b4e0982d92a4b217aa3628668cbb1c8b861a5a"},
    {"payment.cash",
     R"({"collection_kind":"advance_payment","amount_minor":500,"prepayment":{"x":1}})",
     "56692641969ed5c51ae6c4e89d54f2579029552fceb28d4039d0e56bc3888dcb"},
    {"payment.cash",
     R"({"collection_kind":"final_consumption","final_consumption":{"a":1},"amount_minor":700})",
     "808dcf713468f5b2e263338660d429136e4867a1b5dd20f6b65a3e7b1b35a239"},
    {"prepayment.apply",
     R"({"kind":"prepayment_rounding_adjustment","rounded_final_consumption":{"a":1},"final_consumption":{"b":2},"bill_no":"B-1"})",
     "a298ee5f537b698c582db57b8f9bae9f0f15d50dab4e7ec55eaf1df7e3133e63"},
    {"prepayment.apply",
     R"({"kind":"zero","rounded_final_consumption":{"a":1},"final_consumption":{"b":2},"bill_no":"B-1"})",
     "6c62628c6109f4b402935ab2dce6255617f81957ecffcb4544d1ecc52b429b94"},
    {"fiscal.cancel", R"({"command":{"reason":"void","n":1},"other":2})",
     "75d01f3f34bf08c002c0719d0f98e03a9a90cc10bd836fa5976db1229faa252c"},
    {"fiscal.replace", R"({"command":{"reason":"swap"},"source_kind":"cloud_accepted"})",
     "b79af2d6c93dbae8cf45c2d87347f865dd55ff01cd9327128f2243f9d3d4479c"},
    {"refund.cash",
     R"({"refund_kind":"advance_payment","prepayment_refund":{"a":1},"consumption_adjustment_refund":{"c":3},"refund_pair":{"version":1,"replacement_fiscal_operation_key":"r1","negative_replacement_fiscal_operation_key":"n1","extra":5},"amount_minor":5,"payment_operation_key":"p","original_fiscal_operation_key":"o","order_no":"O","bill_no":"B","original_shift_no":"S","plan":{},"refund_no":"R-1"})",
     "ff185c5c9ca8113cf2705d01760d3365289df0b6e96d3e0ac2520a5eb0250756"},
    {"refund.cash",
     R"({"refund_kind":"advance_consumption_adjustment","prepayment_refund":{"a":1},"consumption_adjustment_refund":{"c":3},"meal_amount_minor":5,"shift_no":"S-2"})",
     "577929329119de90347e58670952e4afdf573040225cf2536b5a6cbc2865bed5"},
    {"order.discount",
     R"({"order_no":"O-1","bill_no":"B-1","shift_no":"S-1","source_order_operation_key":"c","command":{"expected_revision":2,"discount":{"amount_minor":100},"operation_key":"k"},"plan_json":"{}"})",
     "5789722ab954320ee0ba44594ad86be9f7bd205d44bd410ec07fb68762c16b7b"},
    {"order.void_item",
     R"({"prepaid_consumption_adjustment":{"a":1},"order_no":"O-1","command":{"void_lines":[1]}})",
     "163a58129fb08912ce64d0b971bbfc9425625ca851c2b740aa724cdd8e2105b2"},
    {"order.ready", R"({"order_no":"O-1","ready_operation_key":null})",
     "60ca2d6e587c0259beb71d99eb46c30745686e0f4e754e557652a79d7f058f5c"},
};

TEST(OriginalBusinessRequest, FingerprintOfEachTypeMatchesItsVector) {
  for (const FingerprintCase& c : kFingerprintCases) {
    // Names the row in a failure, since the loop gives the same source line for all of them.
    SCOPED_TRACE(std::string(c.type) + " " + c.facts);
    EXPECT_EQ(originalBusinessRequestFingerprint(QStringLiteral("scope-key-1"),
                                                 QString::fromLatin1(c.type),
                                                 RequestJson::parse(c.facts)),
              QString::fromLatin1(c.fingerprint));
  }
}

TEST(OriginalBusinessRequest, BudgetFollowsTheType) {
  struct Case {
    const char* type;
    const char* kind;
    qint64 budget;
  };
  // The type alone is not enough for payment.cash: final_consumption gets 262144 bytes and
  // advance_payment 98304. A type the code does not know falls back to 98304 instead of failing.
  const Case cases[] = {
      {"prepayment.apply", "", 262144},
      {"payment.cash", "final_consumption", 262144},
      {"payment.cash", "advance_payment", 98304},
      {"order.add_items", "", 262144},
      {"order.gift", "", 262144},
      {"fiscal.replace", "", 524288},
      {"fiscal.cancel", "", 98304},
      {"shift.open", "", 98304},
      {"a.newer.type", "", 98304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The doubled braces make an object with one member, not an array of two strings.
    const RequestJson facts{{"collection_kind", c.kind}};
    EXPECT_EQ(originalBusinessRequestBudget(QString::fromLatin1(c.type), facts), c.budget);
  }
  // A command of 300,000 bytes fits a replacement and no cancellation.
  const RequestJson big{{"command", {{"text", std::string(300000, 'x')}}}};
  // The text is above both 98304 and 262144 but below 524288, so this passes only under the
  // replacement's own budget. 64 is the length of the hexadecimal digest.
  EXPECT_EQ(
      originalBusinessRequestFingerprint(QStringLiteral("k"), QStringLiteral("fiscal.replace"), big)
          .size(),
      64);
  // The same facts under the other type go over 98304, and the failure is an exception rather than
  // a cut or empty fingerprint.
  EXPECT_THROW(
      originalBusinessRequestFingerprint(QStringLiteral("k"), QStringLiteral("fiscal.cancel"), big),
      PosStateError);
}

TEST(OriginalBusinessRequest, ReshapingLeavesTheFactsAsTheyWere) {
  const RequestJson facts = RequestJson::parse(
      R"({"refund_kind":"advance_payment","prepayment_refund":{"a":1},"amount_minor":5})");
  const RequestJson request = originalBusinessRequest(QStringLiteral("refund.cash"), facts);
  // For this refund kind both prepayment_refund and amount_minor are left out of the request,
  // which keeps only the kind.
  EXPECT_EQ(request.dump(), R"({"refund_kind":"advance_payment"})");
  // The input still has its three members, so a caller can go on using the facts after the request
  // was built.
  EXPECT_EQ(facts.size(), 3u);
}

// The fingerprint written around the facts' own canonical text is the one built from the facts,
// and the facts are taken as the request only where the request is them.
TEST(OriginalBusinessRequest, FingerprintAroundTheFactsTextIsTheBuiltOne) {
  // Owns its strings, because the rows come from two tables of character pointers. The 13 digest
  // rows and the 12 below make 25 cases, run under two scopes.
  std::vector<std::pair<std::string, std::string>> cases;
  for (const FingerprintCase& c : kFingerprintCases) cases.emplace_back(c.type, c.facts);
  // These rows have no known digest and are only compared between the two forms. Some leave out
  // members that the reshaping would drop or look for, such as a refund without a refund_kind. The
  // first holds an accented letter and a quote, which the facts' text must carry in escaped form
  // where JSON asks for it.
  const std::pair<const char*, const char*> more[] = {
      {"order.create",
       R"({"order_no":"O-\u00e9\"1","facts":{"total_minor":2900},"lines":[1,"x"]})"},
      {"shift.open", R"({"shift_no":"S-1","opening_float_minor":0})"},
      {"shift.close", R"({"shift_no":"S-1","counted_cash_minor":100})"},
      {"payment.cash", R"({"collection_kind":"advance_payment","amount_minor":1})"},
      {"payment.cash", R"({"collection_kind":"final_consumption","amount_minor":1})"},
      {"payment.cash", R"({"collection_kind":"cash","tip_minor":0})"},
      {"prepayment.apply", R"({"kind":"zero","bill_no":"B-1"})"},
      {"prepayment.apply", R"({"kind":"prepayment_rounding_adjustment","final_consumption":{}})"},
      {"refund.cash", R"({"refund_kind":"other","refund_no":"R-1","meal_amount_minor":5})"},
      {"refund.cash", R"({"refund_no":"R-1","order_no":"O-1"})"},
      {"order.gift", R"({"order_no":"O-1","command":{"gift":{"line":1}}})"},
      {"fiscal.cancel", R"({"command":{"reason":"void"}})"},
  };
  for (const auto& [type, facts] : more) cases.emplace_back(type, facts);
  // The second scope has a non-ASCII letter and quotes, so a text framed by plain joining, without
  // JSON escaping of the scope, would give another digest.
  const QString scopes[] = {QStringLiteral("scope-key-1"), QStringLiteral("sc\u00f6pe \"2\"")};
  for (const QString& scope : scopes) {
    for (const auto& [type, text] : cases) {
      SCOPED_TRACE(type + " " + text);
      const QString typeName = QString::fromStdString(type);
      const RequestJson facts = RequestJson::parse(text);
      // The fourth argument must be the canonical text of these same facts. The limit of 1 << 20
      // bytes is far above the rows' size, so making the text cannot fail on budget here.
      EXPECT_EQ(originalBusinessRequestFingerprint(scope, typeName, facts,
                                                   fiscalCanonicalJsonUtf8(facts, 1 << 20)),
                originalBusinessRequestFingerprint(scope, typeName, facts));
      // Checked one way only: a yes must mean that the request equals the facts, while a no is
      // allowed even if reshaping would change nothing.
      if (originalBusinessRequestIsFacts(typeName, facts)) {
        EXPECT_EQ(originalBusinessRequest(typeName, facts), facts);
      }
    }
  }
  EXPECT_TRUE(
      originalBusinessRequestIsFacts(QStringLiteral("order.create"), RequestJson::object()));
  // Empty facts have nothing to drop, yet the answer is no, so here it follows the type and not
  // the content.
  EXPECT_FALSE(
      originalBusinessRequestIsFacts(QStringLiteral("order.add_items"), RequestJson::object()));
}

// Either side of the budget, both forms answer alike.
TEST(OriginalBusinessRequest, FingerprintAroundTheFactsTextKeepsTheBudget) {
  const QString scope = QStringLiteral("k");
  const QString type = QStringLiteral("shift.open");
  // The canonical text with an empty n, 52 bytes long. Its length is what remains to be added to
  // the filler to hit an exact size.
  const std::string frame = R"({"request":{"n":""},"scope":"k","type":"shift.open"})";
  // One byte below, exactly at and one byte above the shift.open budget; the budget itself still
  // passes.
  for (const qint64 size : {qint64{98304} - 1, qint64{98304}, qint64{98304} + 1}) {
    SCOPED_TRACE(size);
    // For 98304 the filler is 98304 - 52 = 98252 letters, each one byte in UTF-8 and needing no
    // escape.
    const RequestJson facts{{"n", std::string(size_t(size) - frame.size(), 'x')}};
    // At the size above the budget this text is 98261 bytes, which alone would fit 98304. Only
    // with the 44 bytes of frame around it does it reach 98305, so the form that takes the text
    // must count the frame too.
    const std::string text = fiscalCanonicalJsonUtf8(facts, 1 << 20);
    if (size > 98304) {
      EXPECT_THROW(originalBusinessRequestFingerprint(scope, type, facts), PosStateError);
      // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well.
      try {
        originalBusinessRequestFingerprint(scope, type, facts, text);
        ADD_FAILURE() << "no budget failure";
      } catch (const PosStateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Fiscal snapshot exceeds budget"));
      }
    } else {
      EXPECT_EQ(originalBusinessRequestFingerprint(scope, type, facts, text),
                originalBusinessRequestFingerprint(scope, type, facts));
    }
  }
}

}  // namespace
}  // namespace pos
