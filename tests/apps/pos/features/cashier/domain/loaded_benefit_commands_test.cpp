// The loaded-order benefit commands: payloads in their key order, strict parsers that never
// repair, and receipt tests that prove a command only by its own key's receipt.
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Differs from the terminal id, so a call that swaps the two arguments cannot confirm a receipt by
// accident.
constexpr qint64 kRestaurant = 7;
constexpr qint64 kTerminal = 9;
// The key that receiptBase hashes by default. Receipts built with it confirm only when the command
// is checked with the same key.
const QString kKey = QStringLiteral("pos-key-1");

// The count is in units, not bytes: a two-byte character repeated 128 times gives 256 bytes, which
// the reason length cases depend on.
std::string repeated(const char* unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Turns a parse into a comparable string: the message when PosFormatError is thrown, an empty
// string when the payload is accepted. Another exception type is not caught and fails the test.
QString refusalOf(const pos::test::TestFunction<void()>& parse) {
  try {
    parse();
  } catch (const PosFormatError& error) {
    return QString::fromUtf8(error.what());
  }
  return QString();
}

// Builds the envelope around a body. The body is not checked here, so a test can pass an invalid
// one and leave the refusal to the parser.
Json manualPayload(Json body, const char* operation = "discount") {
  return {{"mode", "loaded-manual-benefit"},
          {"version", 1},
          {"order_id", 5},
          {"currency", "EUR"},
          {"operation", operation},
          {"body", std::move(body)}};
}

// A valid fixed discount of 500 on the whole order, with rate and item id at 0. It serves both as
// the request and as the body stored in the receipt, so the two agree until a test edits one of
// them. Its key order matters where bodies are compared as text.
Json orderDiscountBody() {
  return {{"discount_type", "fixed"},
          {"amount_minor", 500},
          {"rate_basis_points", 0},
          {"order_item_id", 0},
          {"reason", "Regular"}};
}

TEST(LoadedBenefitCommandsTest, KeyHashIsTheSha256OfActionAndKey) {
  // Action and key are joined by a newline and the digest is written as lower-case hex. With the
  // action in the input, one key gives different hashes for different actions.
  const QByteArray expected =
      QCryptographicHash::hash("pos.order_discount\npos-key-1", QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(loadedBenefitKeyHash(QStringLiteral("pos.order_discount"), kKey),
            QString::fromLatin1(expected));
}

TEST(LoadedBenefitCommandsTest, PayloadsKeepTheirKeyOrderAndParseBack) {
  const LoadedMembershipCommand membership{5, QStringLiteral("EUR"), 12, QStringLiteral("tok")};
  // Compared as text, because the order of the keys is part of what is checked and a lookup by key
  // would not notice a change in it.
  EXPECT_EQ(posCompactJson(membership.payload()),
            R"({"mode":"loaded-membership","version":1,"order_id":5,"currency":"EUR",)"
            R"("body":{"membership_id":12,"approval_token":"tok"}})");
  EXPECT_EQ(LoadedMembershipCommand::parse(membership.payload()).approvalToken, "tok");
  const LoadedCouponRedeemCommand redeem{5, 3, 12, QStringLiteral("EUR")};
  EXPECT_EQ(posCompactJson(redeem.payload()),
            R"({"mode":"loaded-coupon-redeem","version":1,"order_id":5,"coupon_id":3,)"
            R"("membership_id":12,"currency":"EUR","body":{"order_id":5}})");
  const LoadedCouponVoidCommand voiding{5, 3, 44, QStringLiteral("EUR")};
  EXPECT_EQ(LoadedCouponVoidCommand::parse(voiding.payload()).expectedPriceLineId, 44);
  // The approval token travels inside the body but is not part of the business content:
  // businessBody() equals the body without it, while payload() writes it back.
  const LoadedManualBenefitCommand manual = LoadedManualBenefitCommand::parse(manualPayload([] {
    Json body = orderDiscountBody();
    body["approval_token"] = "tok";
    return body;
  }()));
  EXPECT_EQ(manual.approvalToken(), "tok");
  EXPECT_EQ(posCompactJson(manual.businessBody()), posCompactJson(orderDiscountBody()));
  EXPECT_EQ(
      posCompactJson(manual.payload()).find("\"approval_token\":\"tok\"") != std::string::npos,
      true);
  // One parser takes both coupon modes and fills the fields that belong to each: membershipId from
  // a redemption, priceLineId from a void.
  const LoadedCouponOperation op = parseLoadedCouponOperation(redeem.payload());
  EXPECT_EQ(op.couponId, 3);
  EXPECT_EQ(op.membershipId, 12);
  EXPECT_EQ(parseLoadedCouponOperation(voiding.payload()).priceLineId, 44);
  // A mode that is neither of the two is refused with the message of the coupon void.
  EXPECT_EQ(refusalOf([] {
              parseLoadedCouponOperation(Json{{"mode", "other"}});
            }),
            "Original coupon void is invalid");
}

TEST(LoadedBenefitCommandsTest, ParsersRefuseWhatBreaksARule) {
  // Starts from a valid payload and applies a single edit, so a refusal can only come from that
  // edit. The unedited payload is the first case and must pass.
  const auto redeem = [](const pos::test::TestFunction<void(Json&)>& edit) {
    Json payload = LoadedCouponRedeemCommand{5, 3, 12, QStringLiteral("EUR")}.payload();
    edit(payload);
    return refusalOf([&] { LoadedCouponRedeemCommand::parse(payload); });
  };
  // Takes Json instead of a string, so a case can also send a value that is not text, such as 10.
  const auto promotion = [](Json code) {
    Json payload = LoadedPromotionCodeCommand{5, QStringLiteral("EUR"), QString()}.payload();
    payload["body"]["promotion_code"] = std::move(code);
    return refusalOf([&] { LoadedPromotionCodeCommand::parse(payload); });
  };
  const auto membership = [](Json body) {
    Json payload = LoadedMembershipCommand{5, QStringLiteral("EUR"), 0, QString()}.payload();
    // Replaces the body as a whole, so each case spells out exactly the keys that the parser sees.
    payload["body"] = std::move(body);
    return refusalOf([&] { LoadedMembershipCommand::parse(payload); });
  };
  const auto manual = [](const char* operation, const pos::test::TestFunction<void(Json&)>& edit) {
    // Each operation has its own body shape. The discount body is the starting point, and gift and
    // void replace it before the edit is applied.
    Json body = orderDiscountBody();
    if (QLatin1String(operation) == QLatin1String("gift"))
      body = {{"order_item_id", 31}, {"reason_code", "other"}, {"reason", "r"}};
    if (QLatin1String(operation) == QLatin1String("void"))
      body = {{"adjustment_id", 4}, {"reason", "r"}};
    edit(body);
    const Json payload = manualPayload(body, operation);
    return refusalOf([&] { LoadedManualBenefitCommand::parse(payload); });
  };
  const QString redeemInvalid = QStringLiteral("Original coupon redemption is invalid");
  const QString codeInvalid = QStringLiteral("Original promotion code is invalid");
  const QString memberInvalid = QStringLiteral("Original membership command is invalid");
  const QString bodyInvalid = QStringLiteral("Original manual body invalid");
  const QString discountInvalid = QStringLiteral("Original manual discount invalid");
  const QString giftInvalid = QStringLiteral("Original manual gift invalid");
  // The refusals are computed while the table is built, so an unexpected exception ends the test
  // before the loop compares anything.
  struct Case {
    const char* name;
    QString refusal;
    QString expected;
  };
  // These 64 characters take 256 bytes in UTF-8, so accepting them shows that the code limit
  // counts code points, neither bytes nor UTF-16 units. One more letter makes 65 and is refused.
  const std::string code64 = repeated("\xF0\x9F\x8D\x95", 64);  // 64 code points, 128 units
  // Limits are tested on both sides of the edge. A reason is measured in bytes: 127 two-byte
  // characters and one letter make 255 and pass, 128 of them make 256 and fail. Tokens pass at 512
  // and fail at 513. Numbers must be stored as integers, so 1.0 and 500.0 are refused although
  // they equal 1 and 500. Nothing is repaired on the way: blanks are not trimmed and lower case is
  // not raised. The redeem payload names the order twice, and the two ids must match.
  const Case cases[] = {
      {"redeem accepted", redeem([](Json&) {}), QString()},
      {"redeem eighth key", redeem([](Json& p) { p["extra"] = 1; }), redeemInvalid},
      {"redeem version 1.0", redeem([](Json& p) { p["version"] = 1.0; }), redeemInvalid},
      {"redeem body order", redeem([](Json& p) { p["body"]["order_id"] = 6; }), redeemInvalid},
      {"redeem lower currency", redeem([](Json& p) { p["currency"] = "eur"; }), redeemInvalid},
      {"redeem four letters", redeem([](Json& p) { p["currency"] = "EURO"; }), redeemInvalid},
      {"code of 64 points", promotion(code64), QString()},
      {"code of 65 points", promotion(code64 + "A"), codeInvalid},
      {"code trailing blank", promotion("SPRING10 "), codeInvalid},
      {"code lower case", promotion("Spring10"), codeInvalid},
      {"code empty", promotion(""), QString()},
      {"code not text", promotion(10), QStringLiteral("Original promotion command is invalid")},
      {"member removal", membership({{"membership_id", 0}}), QString()},
      {"member negative", membership({{"membership_id", -1}}),
       QStringLiteral("Original membership is invalid")},
      {"member token 512",
       membership({{"membership_id", 3}, {"approval_token", repeated("t", 512)}}), QString()},
      {"member token 513",
       membership({{"membership_id", 3}, {"approval_token", repeated("t", 513)}}), memberInvalid},
      {"member token empty", membership({{"membership_id", 3}, {"approval_token", ""}}),
       memberInvalid},
      {"member extra key", membership({{"membership_id", 3}, {"note", "x"}}), memberInvalid},
      {"member id 1.0", membership({{"membership_id", 1.0}}), memberInvalid},
      {"reason 255 bytes",
       manual("discount", [](Json& b) { b["reason"] = repeated("\xC3\xA9", 127) + "a"; }),
       QString()},
      {"reason 256 bytes",
       manual("discount", [](Json& b) { b["reason"] = repeated("\xC3\xA9", 128); }),
       QStringLiteral("Original manual command invalid")},
      {"reason untrimmed", manual("discount", [](Json& b) { b["reason"] = " r"; }),
       QStringLiteral("Original manual command invalid")},
      {"manual token 512",
       manual("discount", [](Json& b) { b["approval_token"] = repeated("t", 512); }), QString()},
      {"manual token 513",
       manual("discount", [](Json& b) { b["approval_token"] = repeated("t", 513); }), bodyInvalid},
      {"manual extra key", manual("discount", [](Json& b) { b["note"] = "x"; }), bodyInvalid},
      {"void with token", manual("void", [](Json& b) { b["approval_token"] = "t"; }), bodyInvalid},
      {"percentage 10000",
       manual("discount",
              [](Json& b) {
                b["discount_type"] = "percentage";
                // A percentage discount must have its amount at 0, so the 500 of the base body has
                // to be cleared for the rate to be judged alone.
                b["amount_minor"] = 0;
                // 10000 basis points are 100 percent, the highest rate accepted.
                b["rate_basis_points"] = 10000;
              }),
       QString()},
      {"percentage 10001",
       manual("discount",
              [](Json& b) {
                b["discount_type"] = "percentage";
                b["amount_minor"] = 0;
                // One basis point above 100 percent.
                b["rate_basis_points"] = 10001;
              }),
       discountInvalid},
      {"percentage 0",
       manual("discount",
              [](Json& b) {
                // The rate is not set here and keeps the 0 of the base body, which is the fault
                // under test.
                b["discount_type"] = "percentage";
                b["amount_minor"] = 0;
              }),
       discountInvalid},
      {"percentage with amount",
       manual("discount",
              [](Json& b) {
                b["discount_type"] = "percentage";
                // The rate of 500 basis points (5 percent) is within range, so the amount of 1 is
                // the only fault.
                b["amount_minor"] = 1;
                b["rate_basis_points"] = 500;
              }),
       discountInvalid},
      {"percentage on an item",
       manual("discount",
              [](Json& b) {
                b["discount_type"] = "percentage";
                b["amount_minor"] = 0;
                b["rate_basis_points"] = 500;
                // Amount and rate are valid, so the refusal comes from the item: a percentage
                // applies to the whole order only.
                b["order_item_id"] = 5;
              }),
       discountInvalid},
      {"rounding on an item",
       manual("discount",
              [](Json& b) {
                // Only the type separates this from the case "fixed on an item", which passes with
                // the same amount and item.
                b["discount_type"] = "rounding";
                b["order_item_id"] = 5;
              }),
       discountInvalid},
      {"fixed on an item", manual("discount", [](Json& b) { b["order_item_id"] = 5; }), QString()},
      {"amount 500.0", manual("discount", [](Json& b) { b["amount_minor"] = 500.0; }),
       discountInvalid},
      {"gift capital code", manual("gift", [](Json& b) { b["reason_code"] = "Other"; }),
       giftInvalid},
      {"gift code 81 bytes", manual("gift", [](Json& b) { b["reason_code"] = repeated("a", 81); }),
       giftInvalid},
      {"gift code 80 bytes", manual("gift", [](Json& b) { b["reason_code"] = repeated("a", 80); }),
       QString()},
      {"void of 0", manual("void", [](Json& b) { b["adjustment_id"] = 0; }),
       QStringLiteral("Original manual reversal invalid")},
  };
  // EXPECT does not stop at a mismatch, so one run reports all failing cases by name.
  for (const Case& c : cases) EXPECT_EQ(c.refusal, c.expected) << c.name;
}

// --- Receipts: one order per kind that proves the command, then one fault at a time.

Json receiptBase(const char* action, const QString& key = kKey) {
  // The fields shared by the receipts of adjustments. Order 5 and EUR repeat what the commands
  // carry, and staff 2 and shift 8 must agree with the values outside the receipt. The hash is
  // converted because the JSON library does not take a QString.
  return {{"key_hash", loadedBenefitKeyHash(QString::fromLatin1(action), key).toStdString()},
          {"version", 1},
          {"restaurant_id", kRestaurant},
          {"terminal_id", kTerminal},
          {"order_id", 5},
          {"currency", "EUR"},
          {"staff_id", 2},
          {"shift_id", 8}};
}

// The staff id equals the one in receiptBase. The amount is a parameter because a discount is
// stored as a negative number, while membership and promotion changes carry 0.
Json adjustmentWith(const char* type, qint64 amount, Json metadata) {
  return {{"id", 70},          {"adjustment_type", type},  {"amount_minor", amount},
          {"currency", "EUR"}, {"created_by_staff_id", 2}, {"metadata", std::move(metadata)}};
}

// Holds the evidence in two places: adjustments for manual, membership and promotion commands,
// price lines for coupons. Each test fills the one its command reads.
Json orderWith(Json adjustments, Json priceLines = Json::array()) {
  return {{"id", 5},
          {"currency", "EUR"},
          {"payment_status", "unpaid"},
          {"adjustments", std::move(adjustments)},
          {"price_lines", std::move(priceLines)}};
}

// Builds an order that proves orderDiscountBody() when applied is -500. The amount goes into both
// the adjustment and its receipt, so another value stays consistent inside the order and disagrees
// only with the command.
Json manualOrder(qint64 applied, qint64 tokenId = 0) {
  Json receipt = receiptBase("pos.order_discount");
  receipt["action"] = "pos.order_discount";
  // Has the shape of a lower-case hex digest. A later case swaps in capital letters and must fail.
  receipt["request_fingerprint"] = repeated("a", 64);
  receipt["adjustment_id"] = 70;
  receipt["applied_amount_minor"] = applied;
  // Present even without an approval, as 0, while the adjustment gets its own field only for a
  // positive id.
  receipt["approval_token_id"] = tokenId;
  receipt["body"] = orderDiscountBody();
  // The metadata takes a copy of the receipt, so the receipt has to be complete by this point.
  // Terminal, shift and action stand both here and inside the receipt, which lets a test make the
  // two levels disagree.
  Json adjustment = adjustmentWith("fixed", applied,
                                   {{"terminal_id", kTerminal},
                                    {"shift_id", 8},
                                    {"idempotency_action", "pos.order_discount"},
                                    {"order_item_id", 0},
                                    {"manual_benefit_receipt", receipt}});
  if (tokenId > 0) adjustment["approval_token_id"] = tokenId;
  return orderWith(Json::array({adjustment}));
}

// The token is added to the command only. The body in the receipt stays without it, so a
// confirmation with a token shows that the stored body is matched against the business body.
bool manualConfirms(const Json& order, bool withToken = false) {
  Json body = orderDiscountBody();
  if (withToken) body["approval_token"] = "tok";
  return LoadedManualBenefitCommand::parse(manualPayload(body))
      .confirmsOriginalReceipt(order, kKey, kRestaurant, kTerminal);
}

TEST(LoadedBenefitReceiptsTest, AManualDiscountIsProvenByItsOwnReceiptAlone) {
  // The request holds 500 and the order records it as -500: the applied amount is the requested
  // one with its sign turned.
  EXPECT_TRUE(manualConfirms(manualOrder(-500)));
  // Receipt and adjustment agree on -499, but the command asked for 500.
  EXPECT_FALSE(manualConfirms(manualOrder(-499)));
  // A token needs a receipt naming the approval that the adjustment names.
  EXPECT_FALSE(manualConfirms(manualOrder(-500), true));
  // Receipt and adjustment both name approval 31.
  EXPECT_TRUE(manualConfirms(manualOrder(-500, 31), true));
  Json other = manualOrder(-500, 31);
  // The receipt still names 31, so the approval ids now contradict each other.
  other["adjustments"][0]["approval_token_id"] = 32;
  EXPECT_FALSE(manualConfirms(other, true));

  // Hands the edit the whole order and a reference to the receipt inside it. The unedited order is
  // confirmed above, so a false result is due to the edit.
  const auto broken = [](const pos::test::TestFunction<void(Json&, Json&)>& edit) {
    Json order = manualOrder(-500);
    edit(order, order["adjustments"][0]["metadata"]["manual_benefit_receipt"]);
    return manualConfirms(order);
  };
  // Two adjustments with the same receipt are ambiguous and prove nothing. The push may move the
  // array's elements, which would leave the receipt reference dangling, so this edit does not use
  // it.
  EXPECT_FALSE(broken([](Json& o, Json&) { o["adjustments"].push_back(o["adjustments"][0]); }));
  // A shift of 0 counts no more than a missing one, which the next case removes altogether.
  EXPECT_FALSE(broken([](Json&, Json& r) { r["shift_id"] = 0; }));
  EXPECT_FALSE(broken([](Json&, Json& r) { r.erase("shift_id"); }));
  EXPECT_FALSE(broken([](Json& o, Json&) { o["currency"] = "USD"; }));
  EXPECT_FALSE(broken([](Json&, Json& r) { r["body"]["extra"] = 1; }));
  // The JSON library treats 500 and 500.0 as equal, so a plain comparison would let this pass. The
  // check has to look at the stored number type as well, here and for the applied amount.
  EXPECT_FALSE(broken([](Json&, Json& r) { r["body"]["amount_minor"] = 500.0; }));
  EXPECT_FALSE(broken([](Json&, Json& r) { r["applied_amount_minor"] = -500.0; }));
  EXPECT_FALSE(broken([](Json&, Json& r) { r["request_fingerprint"] = repeated("A", 64); }));
  // The receipt body still says item 0, so the metadata around it no longer matches.
  EXPECT_FALSE(
      broken([](Json& o, Json&) { o["adjustments"][0]["metadata"]["order_item_id"] = 3; }));
  // An empty key confirms nothing, even on an order that is proven under kKey.
  EXPECT_FALSE(LoadedManualBenefitCommand::parse(manualPayload(orderDiscountBody()))
                   .confirmsOriginalReceipt(manualOrder(-500), QString(), kRestaurant, kTerminal));
}

TEST(LoadedBenefitReceiptsTest, MembershipPromotionAndRedeemReceipts) {
  // The member id goes into both the receipt and the metadata, so the two agree. The binding
  // source stands in the metadata only and is what the cases vary.
  const auto membershipOrder = [](qint64 memberId, const char* binding) {
    Json receipt = receiptBase("pos.order_membership.update");
    receipt["membership_id"] = memberId;
    receipt["approval_token_id"] = 0;
    return orderWith(
        Json::array({adjustmentWith("membership_assignment", 0,
                                    {{"terminal_id", kTerminal},
                                     {"shift_id", 8},
                                     {"idempotency_action", "pos.order_membership.update"},
                                     {"membership_id", memberId},
                                     {"binding_source", binding},
                                     {"membership_receipt", receipt}})}));
  };
  // The command carries no token, which fits the approval id 0 in the receipt.
  const auto member = [](qint64 id, const Json& order) {
    return LoadedMembershipCommand{5, QStringLiteral("EUR"), id, QString()}.confirmsOriginalReceipt(
        order, kKey, kRestaurant, kTerminal);
  };
  // The binding source must fit the direction of the change: an assignment needs "pos_staff", a
  // removal (member 0) needs it empty. The two crossed combinations are refused.
  EXPECT_TRUE(member(12, membershipOrder(12, "pos_staff")));
  EXPECT_FALSE(member(12, membershipOrder(12, "")));
  EXPECT_TRUE(member(0, membershipOrder(0, "")));
  EXPECT_FALSE(member(0, membershipOrder(0, "pos_staff")));
  const LoadedMembershipCommand twelve{5, QStringLiteral("EUR"), 12, QString()};
  // The same order is confirmed above for kTerminal, so the terminal alone causes the refusal.
  EXPECT_FALSE(twelve.confirmsOriginalReceipt(membershipOrder(12, "pos_staff"), kKey, kRestaurant,
                                              kTerminal + 1));

  // The code stands in the receipt and again in the metadata, and both match the command.
  Json promotionReceipt = receiptBase("pos.order_promotion_code.update");
  promotionReceipt["promotion_code"] = "SPRING10";
  const Json promotionOrder = orderWith(
      Json::array({adjustmentWith("promotion_code_update", 0,
                                  {{"terminal_id", kTerminal},
                                   {"shift_id", 8},
                                   {"idempotency_action", "pos.order_promotion_code.update"},
                                   {"promotion_code", "SPRING10"},
                                   {"promotion_code_receipt", promotionReceipt}})}));
  const LoadedPromotionCodeCommand code{5, QStringLiteral("EUR"), QStringLiteral("SPRING10")};
  EXPECT_TRUE(code.confirmsOriginalReceipt(promotionOrder, kKey, kRestaurant, kTerminal));
  // The receipt holds the hash of kKey. An identical change made under another key is therefore
  // not taken as proof for this one.
  EXPECT_FALSE(code.confirmsOriginalReceipt(promotionOrder, QStringLiteral("pos-key-2"),
                                            kRestaurant, kTerminal));

  // Written out instead of using receiptBase, because a redemption receipt has other fields:
  // member, coupon and amount, but no restaurant or order id. Accordingly its check takes only the
  // order and the key.
  Json redeemReceipt{
      {"key_hash",
       loadedBenefitKeyHash(QStringLiteral("membership.member_coupon.redeem"), kKey).toStdString()},
      {"version", 1},
      {"membership_id", 12},
      {"coupon_id", 3},
      {"currency", "EUR"},
      {"amount_minor", -100},
      {"staff_id", 2},
      {"terminal_id", kTerminal},
      {"shift_id", 8}};
  // The evidence is a price line, not an adjustment. Coupon, currency and amount agree with the
  // receipt: -100 in both places.
  Json line{{"id", 80},
            {"line_type", "discount"},
            {"currency", "EUR"},
            {"amount_minor", -100},
            {"metadata",
             {{"member_coupon_id", 3},
              {"idempotency_action", "membership.member_coupon.redeem"},
              {"coupon_redeem_receipt", redeemReceipt}}}};
  const LoadedCouponRedeemCommand redeem{5, 3, 12, QStringLiteral("EUR")};
  EXPECT_TRUE(redeem.confirmsOriginalReceipt(orderWith(Json::array(), Json::array({line})), kKey));
  // Edits the local line only. orderWith() made its own copy before, so the order has to be built
  // again for the change to be seen.
  line["metadata"]["coupon_redeem_receipt"]["shift_id"] = 0;
  EXPECT_FALSE(redeem.confirmsOriginalReceipt(orderWith(Json::array(), Json::array({line})), kKey));
}

TEST(LoadedBenefitReceiptsTest, ACouponVoidIsProvenWhenTheCouponNoLongerApplies) {
  const LoadedCouponVoidCommand voiding{5, 3, 80, QStringLiteral("EUR")};
  const Json redemption{
      {"id", 80}, {"amount_minor", -100}, {"metadata", {{"member_coupon_id", 3}}}};
  const Json compensation{
      {"id", 81}, {"amount_minor", 100}, {"metadata", {{"member_coupon_id", 3}}}};
  // The redemption stands alone with -100, so the coupon still applies and the void is not proven.
  EXPECT_FALSE(voiding.confirmedBy(orderWith(Json::array(), Json::array({redemption}))));
  EXPECT_TRUE(
      voiding.confirmedBy(orderWith(Json::array(), Json::array({redemption, compensation}))));
  EXPECT_FALSE(voiding.confirmedBy(orderWith(Json::array(), Json::array({compensation}))));
}

}  // namespace
}  // namespace pos
