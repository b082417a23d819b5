// Cashier pricing: the purposes a terminal negotiates, their header and JSON forms, whether a
// verified grant answers them, and the policy source a priced mutation names.
#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cashier_pricing.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"

namespace pos::test {
namespace {

// The tests rely on these two being declared in their accepted order: a list holding both must put
// discount before gift, and the same pair reversed is refused.
const QString kPricingDiscount = QStringLiteral("order.discount");
const QString kPricingGift = QStringLiteral("order.gift");
// The three refusals mark three stages. This one answers a wrong count, the next an unknown,
// repeated or misplaced name, and the last a JSON value whose shape is wrong before its list is
// looked at.
const QString kPricingPurposesRefused =
    QStringLiteral("PosFormatError: Invalid cashier pricing purposes");
const QString kPricingOrderRefused =
    QStringLiteral("PosFormatError: Invalid cashier pricing purpose order");
const QString kPricingNegotiationRefused =
    QStringLiteral("PosFormatError: Invalid cashier pricing negotiation");

TEST(FiscalCashierPricingNegotiation, PurposesAreOneOrTwoKnownOnesInOrder) {
  struct Case {
    const char* name;
    QStringList purposes;
    QString expected;
    // A null header marks a refused list, and the loop uses it to leave out the checks on a built
    // object.
    const char* header;  // when accepted
  };
  // A list passes with one or two entries, each a known purpose in exact lower case, discount
  // ahead of gift. The names a, b and c would fail the order check as well, so getting the count
  // message for them shows that the count is looked at first.
  const Case cases[] = {
      {"discount", {kPricingDiscount}, QStringLiteral("no error"), "v1:order.discount"},
      {"gift", {kPricingGift}, QStringLiteral("no error"), "v1:order.gift"},
      {"both",
       {kPricingDiscount, kPricingGift},
       QStringLiteral("no error"),
       "v1:order.discount,order.gift"},
      {"gift before discount", {kPricingGift, kPricingDiscount}, kPricingOrderRefused, nullptr},
      {"a repeated purpose", {kPricingDiscount, kPricingDiscount}, kPricingOrderRefused, nullptr},
      {"an unknown purpose", {QStringLiteral("order.void_item")}, kPricingOrderRefused, nullptr},
      {"a purpose in capitals", {QStringLiteral("ORDER.GIFT")}, kPricingOrderRefused, nullptr},
      {"none", {}, kPricingPurposesRefused, nullptr},
      {"three, counted first",
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
       kPricingPurposesRefused,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object lives only inside the lambda, because the constructor itself may throw. An
    // accepted list is therefore built a second time below.
    EXPECT_EQ(raised([&] { const FiscalCashierPricingNegotiation made(c.purposes); }), c.expected);
    if (!c.header) continue;
    const FiscalCashierPricingNegotiation negotiation(c.purposes);
    EXPECT_EQ(negotiation.requestHeader(), QString::fromLatin1(c.header));
    EXPECT_EQ(negotiation.capabilities(), c.purposes);
  }
}

TEST(FiscalCashierPricingNegotiation, JsonFormReadsBackAndRefusesOtherShapes) {
  const FiscalCashierPricingNegotiation both({kPricingDiscount, kPricingGift});
  // Comparing the text pins the key order, version and then capabilities, along with the values.
  EXPECT_EQ(fiscalOrderedJsonUtf8(both.toJson()),
            R"({"version":1,"capabilities":["order.discount","order.gift"]})");
  // The match is on content: a copy read back from JSON matches, a negotiation for gift alone does
  // not, and an empty optional counts as a mismatch, not as an error.
  EXPECT_TRUE(both.matches(FiscalCashierPricingNegotiation::fromJson(both.toJson())));
  EXPECT_FALSE(both.matches(FiscalCashierPricingNegotiation({kPricingGift})));
  EXPECT_FALSE(both.matches(std::nullopt));

  struct Case {
    const char* name;
    Json value;
    QString expected;
  };
  // This list is valid by itself, so a case that uses it can fail only for the fault in its name.
  const Json gift = Json::array({"order.gift"});
  // The shape has exactly two keys, in either order, with version the integer 1 and capabilities a
  // list of text. The real 1.0 is refused although it equals 1 as a number. A value of the right
  // shape still meets the count and order messages of the constructor.
  const Case cases[] = {
      {"version 2", Json{{"version", 2}, {"capabilities", gift}}, kPricingNegotiationRefused},
      {"version 1.0", Json{{"version", 1.0}, {"capabilities", gift}}, kPricingNegotiationRefused},
      {"version as text", Json{{"version", "1"}, {"capabilities", gift}},
       kPricingNegotiationRefused},
      {"an entry that is no text",
       Json{{"version", 1}, {"capabilities", Json::array({"order.gift", 1})}},
       kPricingNegotiationRefused},
      {"capabilities that are no list", Json{{"version", 1}, {"capabilities", "order.gift"}},
       kPricingNegotiationRefused},
      {"no capabilities", Json{{"version", 1}}, kPricingNegotiationRefused},
      {"a third key", Json{{"version", 1}, {"capabilities", gift}, {"cashier_pricing", true}},
       kPricingNegotiationRefused},
      {"a list", Json::array({1, gift}), kPricingNegotiationRefused},
      {"keys in another order", Json{{"capabilities", gift}, {"version", 1}},
       QStringLiteral("no error")},
      // The list itself goes through the constructor's checks.
      {"no purpose", Json{{"version", 1}, {"capabilities", Json::array()}},
       kPricingPurposesRefused},
      {"gift first",
       Json{{"version", 1}, {"capabilities", Json::array({"order.gift", "order.discount"})}},
       kPricingOrderRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { FiscalCashierPricingNegotiation::fromJson(c.value); }), c.expected);
  }
}

TEST(FiscalCashierPricingNegotiation, OnlyMutationAndSyncProtocolsWithACatalogueMayPrice) {
  // One message covers both conditions, so a refusal does not tell whether the protocol or the
  // catalogue was at fault.
  const QString kRefused = QStringLiteral(
      "PosFormatError: Cashier pricing requires original mutation and menu negotiation");
  struct Case {
    std::optional<QString> protocol;
    bool hasCatalog;
    QString expected;
  };
  // Both conditions must hold. The mutation protocol passes with a catalogue and fails without
  // one, while the fulfillment protocols and an absent protocol fail even with one.
  const Case cases[] = {
      {QStringLiteral("original_order_mutations_v1"), true, QStringLiteral("no error")},
      {QStringLiteral("original_fiscal_replacements_v1"), true, QStringLiteral("no error")},
      {QStringLiteral("original_fiscal_cancellations_v1"), true, QStringLiteral("no error")},
      {QStringLiteral("original_order_fulfillment_v1"), true, kRefused},
      {QStringLiteral("original_order_fulfillment_tips_refunds_v1"), true, kRefused},
      {QStringLiteral("original_order_mutations_v1"), false, kRefused},
      {std::nullopt, true, kRefused},
  };
  // The negotiation stays the same through the table, so the outcome varies with the protocol and
  // the catalogue alone.
  const FiscalCashierPricingNegotiation gift({kPricingGift});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol.value_or(QStringLiteral("none")).toStdString() +
                 (c.hasCatalog ? " with" : " without") + " a catalogue");
    EXPECT_EQ(raised([&] { gift.validateFor(c.protocol, c.hasCatalog); }), c.expected);
  }
  // A catalogue is assumed unless said otherwise.
  EXPECT_EQ(raised([&] { gift.validateFor(QStringLiteral("original_order_mutations_v1")); }),
            QStringLiteral("no error"));
}

TEST(FiscalCashierPricingNegotiation, AGrantMatchesOnlyTheExactPricingItCarries) {
  // Starts from the worked facts, puts in the given capabilities and seals the result as the
  // double's grant. The policy always has both a discount and a gift section, so a case for one
  // purpose also shows that the other section in the policy does not spoil the match. 1000 basis
  // points are 10 percent.
  const auto grantWith = [](Json businessCapabilities, bool withPolicy) {
    FiscalTestGrant facts = workedGrantFacts();
    facts.businessCapabilities = std::move(businessCapabilities);
    if (withPolicy) {
      facts.cashierPricingPolicy = Json{{"discount", {{"max_discount_rate_basis_points", 1000}}},
                                        {"gift", {{"max_gift_amount_minor", 900}}}};
    }
    return fiscalDoubleGrantOf(envelopeText(facts));
  };
  const FiscalCashierPricingNegotiation discount({kPricingDiscount});
  const FiscalCashierPricingNegotiation gift({kPricingGift});
  const FiscalCashierPricingNegotiation both({kPricingDiscount, kPricingGift});
  struct Case {
    const char* name;
    FiscalVerifiedGrant grant;
    // The answers expected from the three negotiations below, each asked about the same grant.
    bool discount, gift, both;
  };
  // The pricing purposes in the grant must equal those negotiated, not merely include them: a
  // grant with gift and discount answers the pair but neither one alone. Their order in the grant
  // does not matter, and other capabilities such as order.create are passed over. Without a policy
  // nothing matches, whatever the capabilities say, and null capabilities match nothing either.
  const Case cases[] = {
      {"both purposes and a policy",
       grantWith(Json::array({"order.create", "order.gift", "order.discount"}), true), false, false,
       true},
      {"discount and a policy", grantWith(Json::array({"order.discount", "payment.create"}), true),
       true, false, false},
      {"gift and a policy", grantWith(Json::array({"order.gift"}), true), false, true, false},
      {"both purposes without a policy",
       grantWith(Json::array({"order.discount", "order.gift"}), false), false, false, false},
      {"a policy without pricing capabilities", grantWith(Json::array({"order.create"}), true),
       false, false, false},
      {"no business capabilities", grantWith(nullptr, true), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discount.matchesGrant(c.grant), c.discount);
    EXPECT_EQ(gift.matchesGrant(c.grant), c.gift);
    EXPECT_EQ(both.matchesGrant(c.grant), c.both);
  }
}

TEST(FiscalCashierPolicySource, SubjectTypeAndVersionMustAgree) {
  // The shape message is for a value that is not an object of exactly the two keys. The exact
  // message is for two keys whose values do not belong together.
  const QString kShape = QStringLiteral("PosFormatError: Invalid original cashier policy shape");
  const QString kExact =
      QStringLiteral("PosFormatError: Exact original cashier policy source required");
  // A SHA-256 in hex has 64 digits, the form a policy version takes for staff, role and
  // restaurant_default.
  const std::string digest = fiscalSha256Hex("policy").toStdString();
  // Both parameters are Json and not text, so that a number or null can stand where text is
  // required.
  const auto source = [](Json subject, Json version) {
    return Json{{"subject_type", std::move(subject)}, {"policy_version", std::move(version)}};
  };
  const std::string upper = QString::fromStdString(digest).toUpper().toStdString();
  // Subject and digest form a valid pair here, which leaves the added key as the only ground for
  // refusal.
  Json extra = source("role", digest);
  extra["policy_id"] = 1;
  struct Case {
    const char* name;
    Json value;
    QString expected;
  };
  // The type decides the version: system_default goes with the word absent, and the other three
  // with a lower-case digest. Swapping them is refused both ways, as with system_default and a
  // digest or role and absent. Dropping the first digit leaves 63 and is refused too.
  const Case cases[] = {
      {"system default", source("system_default", "absent"), QStringLiteral("no error")},
      {"staff", source("staff", digest), QStringLiteral("no error")},
      {"role", source("role", digest), QStringLiteral("no error")},
      {"restaurant default", source("restaurant_default", digest), QStringLiteral("no error")},
      {"system default with a digest", source("system_default", digest), kExact},
      {"role with absent", source("role", "absent"), kExact},
      {"role with upper-case hex", source("role", upper), kExact},
      {"role with 63 digits", source("role", digest.substr(1)), kExact},
      {"another subject type", source("manager", digest), kExact},
      {"a subject type that is no text", source(1, "absent"), kExact},
      {"a version that is no text", source("system_default", nullptr), kExact},
      {"a third key", extra, kShape},
      {"no version", Json{{"subject_type", "system_default"}}, kShape},
      {"a list", Json::array({"system_default", "absent"}), kShape},
      {"null", Json(), kShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { validateFiscalCashierPolicySource(c.value); }), c.expected);
  }
}

}  // namespace
}  // namespace pos::test
