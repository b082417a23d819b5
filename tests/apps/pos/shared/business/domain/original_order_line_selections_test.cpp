// The line selections of original order changes.
#include "apps/pos/shared/business/domain/original_order_line_selections.h"

#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// The expected texts join the error type and its message as raised() reports them, so a row fails
// if either one changes.
const QString kInvalidReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kLineBytes = QStringLiteral("PosFormatError: Original stable line bytes required");
const QString kTarget = QStringLiteral("PosFormatError: Original stable pricing target required");
const QString kLineQuantity =
    QStringLiteral("PosFormatError: Whole bounded original quantity required");
const QString kDiscount =
    QStringLiteral("PosFormatError: Bounded original discount intent required");

// A source key that passes its check, so the rows using it test the line key and the quantity.
const QString kSource = QStringLiteral("order-op-1");

TEST(OriginalOrderLineSelections, VoidSelectionAndPricingTarget) {
  // Both classes take the source and the line key, but the pricing target has no quantity. That is
  // why a row holds two expectations: quantity 0 is refused for the void selection and passes for
  // the target.
  struct Case {
    const char* name;
    QString source;
    QString lineKey;
    qint64 quantity;
    QString voidExpected;
    QString targetExpected;
  };
  // The quantity runs from 1 to 99. Line keys are measured in UTF-8 bytes, not characters: 64
  // letters of two bytes and one "k" are 65 characters but 129 bytes, one over the limit of 128. A
  // space inside a key is accepted, while one at either end or a tab is refused.
  const Case cases[] = {
      {"quantity 1", kSource, QStringLiteral("L1"), 1, kBusinessPassed, kBusinessPassed},
      {"quantity 99", kSource, QStringLiteral("L1"), 99, kBusinessPassed, kBusinessPassed},
      {"quantity 0", kSource, QStringLiteral("L1"), 0, kLineQuantity, kBusinessPassed},
      {"quantity 100", kSource, QStringLiteral("L1"), 100, kLineQuantity, kBusinessPassed},
      {"line key of 128 bytes", kSource, QString(128, u'k'), 1, kBusinessPassed, kBusinessPassed},
      {"line key of 129 bytes", kSource, QString(129, u'k'), 1, kLineBytes, kTarget},
      {"line key of 129 bytes in two-byte letters", kSource, QString(64, QChar(0xE9)) + u'k', 1,
       kLineBytes, kTarget},
      {"leading space", kSource, QStringLiteral(" L1"), 1, kLineBytes, kTarget},
      {"trailing ideographic space", kSource, QStringLiteral(u"L1\u3000"), 1, kLineBytes, kTarget},
      {"tab inside", kSource, QStringLiteral("L\t1"), 1, kLineBytes, kTarget},
      {"empty line key", kSource, QString(), 1, kLineBytes, kTarget},
      {"line key line 1 with space", kSource, QStringLiteral("line 1"), 1, kBusinessPassed,
       kBusinessPassed},
      // The source key is checked before the line key and the quantity.
      {"source with a space", QStringLiteral("order op"), QStringLiteral("\tbad"), 0,
       kInvalidReference, kInvalidReference},
      {"source of 101", QString(101, u'k'), QStringLiteral("L1"), 1, kInvalidReference,
       kInvalidReference},
      {"line key before quantity", kSource, QStringLiteral(" L1"), 0, kLineBytes, kTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor itself does the checking, so building a temporary inside the lambda is
    // enough to observe the refusal.
    EXPECT_EQ(raised([&] { OriginalOrderVoidSelection(c.source, c.lineKey, c.quantity); }),
              c.voidExpected);
    EXPECT_EQ(raised([&] { OriginalOrderPricingTarget(c.source, c.lineKey); }), c.targetExpected);
  }
  EXPECT_EQ(OriginalOrderVoidSelection(kSource, QStringLiteral(u"L\u00e91"), 3).toJson().dump(),
            "{\"source_operation_key\":\"order-op-1\",\"line_key\":\"L\xc3\xa9"
            "1\",\"quantity\":3}");
  EXPECT_EQ(OriginalOrderPricingTarget(kSource, QStringLiteral("L1")).toJson().dump(),
            R"({"source_operation_key":"order-op-1","line_key":"L1"})");
}

TEST(OriginalOrderLineSelections, DiscountSelection) {
  struct Case {
    const char* type;
    qint64 amount;
    qint64 rate;
    QString expected;
  };
  // Amount and rate exclude each other. A percentage needs amount 0 and a rate from 1 to 10000
  // basis points, where 10000 is 100 %. Fixed and rounding need rate 0 and a positive amount, for
  // fixed up to 9007199254740991, which is 2^53-1. Type names match exactly, so "Fixed" is
  // refused.
  const Case cases[] = {
      {"percentage", 0, 10000, kBusinessPassed},
      {"percentage", 0, 1, kBusinessPassed},
      {"percentage", 0, 10001, kDiscount},
      {"percentage", 0, 0, kDiscount},
      {"percentage", 1, 500, kDiscount},
      {"fixed", 1, 0, kBusinessPassed},
      {"fixed", 9007199254740991, 0, kBusinessPassed},
      {"fixed", 9007199254740992, 0, kDiscount},
      {"fixed", 0, 0, kDiscount},
      {"fixed", 100, 1, kDiscount},
      {"fixed", -1, 0, kDiscount},
      {"rounding", 3, 0, kBusinessPassed},
      {"rounding", 0, 0, kDiscount},
      {"rounding", 3, 1, kDiscount},
      {"Fixed", 1, 0, kDiscount},
      {"gift", 1, 0, kDiscount},
      {"", 1, 0, kDiscount},
  };
  for (const Case& c : cases) {
    // The type repeats across rows and does not identify one, so the trace joins it with the
    // amount and rate, as in "fixed 100 1".
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.amount) + " " +
                 std::to_string(c.rate));
    EXPECT_EQ(raised([&] {
                OriginalOrderDiscountSelection(QString::fromLatin1(c.type), c.amount, c.rate,
                                               std::nullopt);
              }),
              c.expected);
  }

  // No target writes no target key; a target writes its two keys.
  EXPECT_EQ(OriginalOrderDiscountSelection(QStringLiteral("percentage"), 0, 1250, std::nullopt)
                .toJson()
                .dump(),
            R"({"discount_type":"percentage","amount_minor":0,"rate_basis_points":1250})");
  // A fixed discount of 150 minor units on one line. The target is optional, and a filled one is
  // written as a nested object after the discount's own keys.
  const OriginalOrderDiscountSelection onLine(
      QStringLiteral("fixed"), 150, 0, OriginalOrderPricingTarget(kSource, QStringLiteral("L1")));
  EXPECT_EQ(onLine.toJson().dump(),
            R"({"discount_type":"fixed","amount_minor":150,"rate_basis_points":0,)"
            R"("target":{"source_operation_key":"order-op-1","line_key":"L1"}})");
  EXPECT_EQ(onLine.target()->lineKey(), QStringLiteral("L1"));
}

}  // namespace
}  // namespace pos::test
