// Offline protocol declarations: their strict JSON form, the two predefined ones and the
// predicates the authorization and the protocol checks read.
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// The six tags stand in ascending byte order, the order a declaration must list them in.
// `prepayment-refund.v1` comes before `prepayment.v1` because `-` sorts before `.`.
const char kFinal[] = "offline-original-cash-final-prepayment.v1";
const char kAdvanceRefund[] = "offline-original-cash-prepayment-refund.v1";
const char kAdvance[] = "offline-original-cash-prepayment.v1";
const char kRefund[] = "offline-original-cash-refund.v2";
const char kAdjustment[] = "offline-original-prepaid-consumption-adjustment.v2";
const char kRounding[] = "offline-original-prepayment-rounding.v1";

Json declaration(std::initializer_list<const char*> tags) {
  // An explicit array, so that `declaration({})` holds an empty list and not null. The tags go in
  // as given, neither sorted nor stripped of repeats, which lets the tests build invalid
  // declarations too.
  Json list = Json::array();
  for (const char* tag : tags) list.push_back(tag);
  return Json{{"version", 1}, {"protocols", list}};
}

TEST(FiscalOfflineProtocolSupport, TheTwoPredefinedDeclarations) {
  // The canonical form sorts the keys, so `protocols` comes before `version` here. The ordered
  // form below is cut after 22 bytes, just before the last letter of `protocols`, enough to show
  // which key leads.
  EXPECT_EQ(fiscalCanonicalJsonUtf8(FiscalOfflineProtocolSupport::current().toJson()),
            R"({"protocols":["offline-original-cash-final-prepayment.v1",)"
            R"("offline-original-cash-prepayment-refund.v1","offline-original-cash-prepayment.v1",)"
            R"("offline-original-cash-refund.v2"],"version":1})");
  // Written in its own order: version first.
  EXPECT_EQ(fiscalOrderedJsonUtf8(FiscalOfflineProtocolSupport::current().toJson()).substr(0, 22),
            R"({"version":1,"protocol)");
  // The four current tags, followed by the adjustment and the rounding.
  EXPECT_EQ(FiscalOfflineProtocolSupport::withPrepaymentRounding().toJson(),
            declaration({kFinal, kAdvanceRefund, kAdvance, kRefund, kAdjustment, kRounding}));
  // The endpoints read it through their interface.
  const FiscalOfflineProtocolSupportRef asValue =
      std::make_shared<FiscalOfflineProtocolSupport>(FiscalOfflineProtocolSupport::current());
  EXPECT_EQ(asValue->tags(), FiscalOfflineProtocolSupport::current().protocols());
  EXPECT_TRUE(asValue->hasCompleteCashConsumers());
}

TEST(FiscalOfflineProtocolSupport, ReadsOnlySortedKnownDeclarations) {
  const QString kInvalid =
      QStringLiteral("PosFormatError: Invalid signed offline protocol declaration");
  struct Case {
    const char* name;
    Json value;
    QString expected;
  };
  Json thirdNull = declaration({kFinal});
  // A null value still counts as a key, so the declaration is refused although its other two
  // members are valid.
  thirdNull["extra"] = nullptr;
  // The tags must rise strictly, which rules out both a wrong order and a repeat. Version 1.0
  // equals 1 when nlohmann compares numbers, so its row fails unless the kind is checked as well.
  // An older version of a known tag counts as unknown.
  const Case cases[] = {
      {"one tag", declaration({kRounding}), QStringLiteral("no error")},
      {"all six", declaration({kFinal, kAdvanceRefund, kAdvance, kRefund, kAdjustment, kRounding}),
       QStringLiteral("no error")},
      {"cash refund before cash final prepayment", declaration({kRefund, kFinal}), kInvalid},
      {"a repeated tag", declaration({kFinal, kFinal}), kInvalid},
      {"the first cash refund version",
       declaration({kFinal, kAdvanceRefund, kAdvance, "offline-original-cash-refund.v1"}),
       kInvalid},
      {"the first adjustment version",
       declaration({kFinal, "offline-original-prepaid-consumption-adjustment.v1"}), kInvalid},
      {"no tag", declaration({}), kInvalid},
      {"a tag that is a number", Json{{"version", 1}, {"protocols", Json::array({1})}}, kInvalid},
      {"version 2", Json{{"version", 2}, {"protocols", Json::array({kFinal})}}, kInvalid},
      {"version 1 as text", Json{{"version", "1"}, {"protocols", Json::array({kFinal})}}, kInvalid},
      {"version 1.0", Json{{"version", 1.0}, {"protocols", Json::array({kFinal})}}, kInvalid},
      {"a third key holding null", thirdNull, kInvalid},
      {"no version", Json{{"protocols", Json::array({kFinal})}}, kInvalid},
      {"protocols that are no list", Json{{"version", 1}, {"protocols", kFinal}}, kInvalid},
      {"a list", Json::array({1, Json::array({kFinal})}), kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { FiscalOfflineProtocolSupport::fromJson(c.value); }), c.expected);
  }
  // Seven entries can only repeat one of the six.
  EXPECT_EQ(raised([&] {
              // Sorted apart from the repeat at the end, so neither the order nor an unknown tag
              // can be the cause of the refusal.
              FiscalOfflineProtocolSupport::fromJson(declaration(
                  {kFinal, kAdvanceRefund, kAdvance, kRefund, kAdjustment, kRounding, kRounding}));
            }),
            kInvalid);
}

TEST(FiscalOfflineProtocolSupport, Predicates) {
  struct Case {
    const char* name;
    Json value;
    // True in the rows that hold all four cash tags and no rounding; the adjustment makes no
    // difference to it.
    bool legacyCashBase;
    // Also needs the four cash tags, but rounding is allowed once the adjustment is there too. The
    // row with all six tags is the one that tells the two predicates apart.
    bool cashConsumers;
  };
  const Case cases[] = {
      {"the cash base", declaration({kFinal, kAdvanceRefund, kAdvance, kRefund}), true, true},
      {"the cash base and the adjustment",
       declaration({kFinal, kAdvanceRefund, kAdvance, kRefund, kAdjustment}), true, true},
      {"the cash base and the rounding",
       declaration({kFinal, kAdvanceRefund, kAdvance, kRefund, kRounding}), false, false},
      {"all six", declaration({kFinal, kAdvanceRefund, kAdvance, kRefund, kAdjustment, kRounding}),
       false, true},
      {"three of the cash base", declaration({kFinal, kAdvanceRefund, kAdvance}), false, false},
      {"the adjustment alone", declaration({kAdjustment}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read outside `raised`, so the table's declarations have to be valid and sorted.
    const FiscalOfflineProtocolSupport support = FiscalOfflineProtocolSupport::fromJson(c.value);
    EXPECT_EQ(support.hasCompleteLegacyCashBase(), c.legacyCashBase);
    EXPECT_EQ(support.hasCompleteCashConsumers(), c.cashConsumers);
  }

  const FiscalOfflineProtocolSupport current = FiscalOfflineProtocolSupport::current();
  EXPECT_TRUE(current.contains(QString::fromLatin1(kRefund)));
  EXPECT_FALSE(current.contains(QString::fromLatin1(kRounding)));
  // The version suffix is part of the tag: holding the second refund version does not imply the
  // first.
  EXPECT_FALSE(current.contains(QStringLiteral("offline-original-cash-refund.v1")));
  EXPECT_FALSE(current.contains(QString()));

  // A separately read declaration with the same four tags matches, so the comparison goes by
  // content and not by object.
  EXPECT_TRUE(current.matches(FiscalOfflineProtocolSupport::fromJson(
      declaration({kFinal, kAdvanceRefund, kAdvance, kRefund}))));
  // Containing every current tag is not enough: the larger declaration has all four and two more,
  // and does not match. An absent declaration does not match either.
  EXPECT_FALSE(current.matches(FiscalOfflineProtocolSupport::withPrepaymentRounding()));
  EXPECT_FALSE(current.matches(std::nullopt));

  // The confirmation headers are the endpoints' table.
  EXPECT_EQ(FiscalOfflineProtocolSupport::confirmationHeader(QString::fromLatin1(kRefund)),
            QLatin1String("x-quorvane-offline-cash-refund-pair-protocol"));
  EXPECT_EQ(FiscalOfflineProtocolSupport::confirmationHeader(QString::fromLatin1(kRounding)),
            QLatin1String("x-quorvane-offline-prepayment-rounding-protocol"));
  // A tag outside the table gives an empty result, not an error, so a caller has to test it before
  // use.
  EXPECT_FALSE(FiscalOfflineProtocolSupport::confirmationHeader(
      QStringLiteral("offline-original-cash-refund.v1")));
}

}  // namespace
}  // namespace pos::test
