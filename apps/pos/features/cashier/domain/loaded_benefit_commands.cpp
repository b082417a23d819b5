/*
 * Turns saved benefit requests for a loaded order from JSON into typed commands and back, and
 * decides from the order's JSON whether such a command took effect. Parsing checks the shared
 * envelope first, then the fields of the kind, and throws PosFormatError on a mismatch. Receipt
 * confirmation hashes the action and idempotency key, finds the one price line or adjustment
 * carrying that hash, and compares its facts with the command; a coupon void is instead judged
 * from the price lines and the facts derived from the order. The small JSON helpers answer false
 * for absent or wrongly typed values, so the checks can be chained without separate null tests.
 */
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Being noreturn lets each parse go on to use its checked values right after the call, with no
// error return of its own.
[[noreturn]] void lbcRefuse(const char* message) {
  throw PosFormatError(QString::fromUtf8(message));
}

// Gives null for a non-object or an absent key, but a key holding JSON null gives a pointer to
// that null value. The pointer leads into the object, so it is valid only while the object lives
// unchanged.
const Json* lbcMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer (never a real such as 1.0) within 64 bits.
bool lbcInteger(const Json* value, qint64* out = nullptr) {
  if (!value || !value->is_number_integer()) return false;
  // nlohmann keeps parsed non-negative integers as unsigned. Without this test 9223372036854775808
  // would turn into a negative qint64, while 9223372036854775807 still fits and passes.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
    return false;
  // The target is written only on success, so callers set a default beforehand and keep it on
  // failure.
  if (out) *out = value->get<qint64>();
  return true;
}

// An absent or real value is unequal even to an expected 0, so a missing amount never passes as
// zero.
bool lbcIntegerIs(const Json* value, qint64 expected) {
  qint64 actual = 0;
  return lbcInteger(value, &actual) && actual == expected;
}

bool lbcPositive(const Json* value, qint64* out = nullptr) {
  qint64 actual = 0;
  if (!lbcInteger(value, &actual) || actual <= 0) return false;
  if (out) *out = actual;
  return true;
}

// An empty string counts as text here; callers that need content test for it themselves. The type
// test must come first because get_ref throws on another type.
bool lbcText(const Json* value, QString* out = nullptr) {
  if (!value || !value->is_string()) return false;
  if (out) *out = QString::fromStdString(value->get_ref<const std::string&>());
  return true;
}

bool lbcTextIs(const Json* value, const QString& expected) {
  QString actual;
  return lbcText(value, &actual) && actual == expected;
}

std::string lbcUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Equal as JSON values: an integer only equals an integer, a real only a real.
bool lbcSameValue(const Json& a, const Json& b) {
  if (a.is_number_integer() || b.is_number_integer()) {
    if (!a.is_number_integer() || !b.is_number_integer()) return false;
    // The same number may be stored unsigned when parsed and signed when built from a qint64.
    // nlohmann compares such a pair by casting to signed, which would make 18446744073709551615
    // equal to -1, so both sides go through the range check instead.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      qint64 left = 0, right = 0;
      return lbcInteger(&a, &left) && lbcInteger(&b, &right) && left == right;
    }
    return a == b;
  }
  // Integers have already returned above, so 1 against 1.0 never gets here.
  if (a.is_number_float() || b.is_number_float())
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!lbcSameValue(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // Equal sizes plus every key of one side found in the other prove the same key set in whatever
    // order. The plain == of ordered_json would also compare the order of the keys.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !lbcSameValue(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The anchored pattern takes exactly three capital letters: "EUR" passes, "eur" and "EURO" do not.
// The target is required here, unlike in the helpers above.
bool lbcCurrency(const Json* value, QString* out) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{3}")));
  QString text;
  if (!lbcText(value, &text) || !pattern.match(text).hasMatch()) return false;
  *out = text;
  return true;
}

// The envelope every kind shares: exactly `keys` keys, the mode, version 1, an order id above
// 0, a currency and an object body.
struct LbcEnvelope {
  qint64 orderId = 0;
  QString currency;
  // Points into the payload given to lbcEnvelope, so the payload must outlive the envelope.
  const Json* body = nullptr;
};

// The exact key count, together with a check of each expected key, rules out unknown keys. A
// coupon redemption has the five shared keys plus coupon_id and membership_id, hence 7; the caller
// must check those extra keys itself. On failure the result may be partly filled.
bool lbcEnvelope(const Json& payload, size_t keys, const char* mode, LbcEnvelope* out) {
  if (!payload.is_object() || payload.size() != keys) return false;
  if (!lbcTextIs(lbcMember(payload, "mode"), QString::fromLatin1(mode))) return false;
  if (!lbcIntegerIs(lbcMember(payload, "version"), 1)) return false;
  if (!lbcPositive(lbcMember(payload, "order_id"), &out->orderId)) return false;
  if (!lbcCurrency(lbcMember(payload, "currency"), &out->currency)) return false;
  out->body = lbcMember(payload, "body");
  return out->body && out->body->is_object();
}

// The common part of every receipt test: the one element of `listKey` whose receipt under
// `receiptKey` carries the key hash, with its metadata and receipt.
struct LbcReceipt {
  // All three pointers lead into the order's JSON and are valid only as long as it is.
  const Json* element = nullptr;
  const Json* metadata = nullptr;
  const Json* receipt = nullptr;
};

bool lbcFindReceipt(const Json& order, qint64 orderId, const QString& currency, const QString& key,
                    const char* listKey, const char* receiptKey, const QString& action,
                    LbcReceipt* out) {
  // An empty idempotency key identifies no request, so it can confirm nothing.
  if (!order.is_object() || key.isEmpty()) return false;
  if (!lbcIntegerIs(lbcMember(order, "id"), orderId)) return false;
  if (!lbcTextIs(lbcMember(order, "currency"), currency)) return false;
  const Json* list = lbcMember(order, listKey);
  if (!list || !list->is_array()) return false;
  const QString hash = loadedBenefitKeyHash(action, key);
  int found = 0;
  for (const Json& element : *list) {
    const Json* metadata = lbcMember(element, "metadata");
    // Elements without a matching receipt are passed over rather than failing the search, since
    // the list also holds entries of other requests.
    if (!metadata || !metadata->is_object()) continue;
    const Json* receipt = lbcMember(*metadata, receiptKey);
    if (!receipt || !receipt->is_object()) continue;
    if (!lbcTextIs(lbcMember(*receipt, "key_hash"), hash)) continue;
    ++found;
    *out = {&element, metadata, receipt};
  }
  // Two elements with the same hash are as inconclusive as none. The result holds the last match,
  // so it may be used only when this function answers true.
  if (found != 1) return false;
  const LbcReceipt& r = *out;
  // These tests run on the match alone; if one fails, the answer is false and no other element is
  // tried.
  return lbcIntegerIs(lbcMember(*r.receipt, "version"), 1) &&
         lbcPositive(lbcMember(*r.element, "id")) &&
         lbcTextIs(lbcMember(*r.element, "currency"), currency) &&
         lbcTextIs(lbcMember(*r.metadata, "idempotency_action"), action);
}

// Both values are JSON integers above 0 and equal.
bool lbcSamePositive(const Json* a, const Json* b) {
  qint64 left = 0;
  return lbcPositive(a, &left) && lbcIntegerIs(b, left);
}

// The fields the promotion, membership and manual receipts share: restaurant, terminal (also
// in the metadata), order and currency; staff as the element's creator; shift as the
// metadata's. All ids above 0.
bool lbcSessionFacts(const LbcReceipt& r, qint64 orderId, const QString& currency,
                     qint64 restaurantId, qint64 terminalId) {
  // Restaurant and terminal are compared with the caller's ids. Staff and shift are not known to
  // the caller, so they only have to agree between the element or its metadata and the receipt.
  const Json& receipt = *r.receipt;
  return restaurantId > 0 && terminalId > 0 &&
         lbcIntegerIs(lbcMember(receipt, "restaurant_id"), restaurantId) &&
         lbcIntegerIs(lbcMember(receipt, "terminal_id"), terminalId) &&
         lbcIntegerIs(lbcMember(*r.metadata, "terminal_id"), terminalId) &&
         lbcIntegerIs(lbcMember(receipt, "order_id"), orderId) &&
         lbcTextIs(lbcMember(receipt, "currency"), currency) &&
         lbcSamePositive(lbcMember(*r.element, "created_by_staff_id"),
                         lbcMember(receipt, "staff_id")) &&
         lbcSamePositive(lbcMember(*r.metadata, "shift_id"), lbcMember(receipt, "shift_id"));
}

// The element's approval token id (absent or null as 0) repeated by the receipt; the id
// itself is returned.
bool lbcApprovalTokenId(const LbcReceipt& r, qint64* id) {
  const Json* own = lbcMember(*r.element, "approval_token_id");
  qint64 elementId = 0;
  if (own && !own->is_null() && !lbcInteger(own, &elementId)) return false;
  qint64 receiptId = 0;
  // The receipt must state an id even when no approval was used: a null on the element matches a
  // receipt's 0, but a receipt without the field fails. With 12 on the element and 0 in the
  // receipt the answer is false.
  if (!lbcInteger(lbcMember(*r.receipt, "approval_token_id"), &receiptId) || receiptId < 0)
    return false;
  *id = receiptId;
  return receiptId == elementId;
}

// Yields 0 for an absent or non-integer value, so it cannot tell those from a real 0. It suits
// bodies whose shape parse has already checked.
qint64 lbcBodyInt(const Json& body, const char* key) {
  qint64 value = 0;
  lbcInteger(lbcMember(body, key), &value);
  return value;
}

QString lbcBodyText(const Json& body, const char* key) {
  QString value;
  lbcText(lbcMember(body, key), &value);
  return value;
}

// Counts the known keys that are present and compares with the body's size. With membership_id
// required and approval_token optional, a body holding both gives 2 of 2, and one more unknown key
// gives 2 of 3 and fails. A key must not be listed twice, or it would be counted twice.
bool lbcOnlyKeys(const Json& body, std::initializer_list<const char*> required,
                 std::initializer_list<const char*> optional) {
  size_t present = 0;
  for (const char* key : required) {
    if (!lbcMember(body, key)) return false;
    ++present;
  }
  for (const char* key : optional)
    if (lbcMember(body, key)) ++present;
  return present == body.size();
}

// Text with outer blanks is refused rather than trimmed, so the command keeps exactly the text
// that was saved.
bool lbcTrimmed(const QString& text) { return posTrim(text) == text; }

}  // namespace

// The newline keeps action and key apart, so "ab" with "c" and "a" with "bc" hash differently. The
// result is 64 lowercase hex digits and is compared literally with the receipt's key_hash;
// changing the text or the encoding would leave existing receipts unmatched.
QString loadedBenefitKeyHash(const QString& action, const QString& idempotencyKey) {
  const QByteArray text = (action + QLatin1Char('\n') + idempotencyKey).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// A missing or non-text mode gives an empty string instead of an error; the refusal is left to the
// parse that follows.
QString loadedBenefitMode(const Json& payload) {
  QString mode;
  lbcText(lbcMember(payload, "mode"), &mode);
  return mode;
}

// --- Coupon redeem

LoadedCouponRedeemCommand LoadedCouponRedeemCommand::parse(const Json& payload) {
  static const char kInvalid[] = "Original coupon redemption is invalid";
  LbcEnvelope envelope;
  LoadedCouponRedeemCommand command;
  // The order of the tests matters: the body pointer may be followed only after lbcEnvelope has
  // succeeded. The order id stands in both envelope and body, and the two must agree.
  if (!lbcEnvelope(payload, 7, kLoadedCouponRedeemMode, &envelope) ||
      !lbcPositive(lbcMember(payload, "coupon_id"), &command.couponId) ||
      !lbcPositive(lbcMember(payload, "membership_id"), &command.membershipId) ||
      envelope.body->size() != 1 ||
      !lbcIntegerIs(lbcMember(*envelope.body, "order_id"), envelope.orderId))
    lbcRefuse(kInvalid);
  command.orderId = envelope.orderId;
  command.currency = envelope.currency;
  return command;
}

// Writes the seven keys that parse counts, so a key added here needs the count and a check there
// as well.
Json LoadedCouponRedeemCommand::payload() const {
  Json out = Json::object();
  out["mode"] = kLoadedCouponRedeemMode;
  out["version"] = 1;
  out["order_id"] = orderId;
  out["coupon_id"] = couponId;
  out["membership_id"] = membershipId;
  out["currency"] = lbcUtf8(currency);
  out["body"] = Json{{"order_id", orderId}};
  return out;
}

bool LoadedCouponRedeemCommand::confirmsOriginalReceipt(const Json& order,
                                                        const QString& idempotencyKey) const {
  LbcReceipt r;
  if (!lbcFindReceipt(order, orderId, currency, idempotencyKey, "price_lines",
                      "coupon_redeem_receipt", QString::fromLatin1(kAction), &r))
    return false;
  qint64 amount = 0;
  const Json& receipt = *r.receipt;
  // The amount is read before it is compared, so these terms cannot be reordered freely. A line of
  // -500 needs a receipt that also says -500. Staff, terminal and shift only have to be positive,
  // as the caller passes no ids to compare them with.
  return lbcTextIs(lbcMember(*r.element, "line_type"), QStringLiteral("discount")) &&
         lbcInteger(lbcMember(*r.element, "amount_minor"), &amount) && amount < 0 &&
         lbcIntegerIs(lbcMember(*r.metadata, "member_coupon_id"), couponId) &&
         lbcIntegerIs(lbcMember(receipt, "membership_id"), membershipId) &&
         lbcIntegerIs(lbcMember(receipt, "coupon_id"), couponId) &&
         lbcTextIs(lbcMember(receipt, "currency"), currency) &&
         lbcIntegerIs(lbcMember(receipt, "amount_minor"), amount) &&
         lbcPositive(lbcMember(receipt, "staff_id")) &&
         lbcPositive(lbcMember(receipt, "terminal_id")) &&
         lbcPositive(lbcMember(receipt, "shift_id"));
}

// --- Coupon void

LoadedCouponVoidCommand LoadedCouponVoidCommand::parse(const Json& payload) {
  static const char kInvalid[] = "Original coupon void is invalid";
  LbcEnvelope envelope;
  LoadedCouponVoidCommand command;
  if (!lbcEnvelope(payload, 6, kLoadedCouponVoidMode, &envelope) ||
      !lbcPositive(lbcMember(payload, "coupon_id"), &command.couponId))
    lbcRefuse(kInvalid);
  const Json& body = *envelope.body;
  // The reason is a fixed text, not free input, and the body must name the same order as the
  // envelope. The price line id pins the void to one particular discount line.
  if (body.size() != 3 || !lbcTextIs(lbcMember(body, "reason"), QString::fromLatin1(kReason)) ||
      !lbcIntegerIs(lbcMember(body, "expected_order_id"), envelope.orderId) ||
      !lbcPositive(lbcMember(body, "expected_price_line_id"), &command.expectedPriceLineId))
    lbcRefuse(kInvalid);
  command.orderId = envelope.orderId;
  command.currency = envelope.currency;
  return command;
}

Json LoadedCouponVoidCommand::payload() const {
  Json out = Json::object();
  out["mode"] = kLoadedCouponVoidMode;
  out["version"] = 1;
  out["order_id"] = orderId;
  out["coupon_id"] = couponId;
  out["currency"] = lbcUtf8(currency);
  Json body = Json::object();
  body["reason"] = kReason;
  // Taken from the command's single order id, so envelope and body cannot disagree.
  body["expected_order_id"] = orderId;
  body["expected_price_line_id"] = expectedPriceLineId;
  out["body"] = std::move(body);
  return out;
}

bool LoadedCouponVoidCommand::confirmedBy(const Json& order) const {
  const Json* lines = lbcMember(order, "price_lines");
  if (!lines || !lines->is_array()) return false;
  bool listed = false;
  for (const Json& line : *lines) {
    const Json* amount = lbcMember(line, "amount_minor");
    const Json* metadata = lbcMember(line, "metadata");
    // The amount is read as a double, so a real such as -5.0 also counts here, unlike in the
    // receipt tests.
    if (lbcIntegerIs(lbcMember(line, "id"), expectedPriceLineId) && amount && amount->is_number() &&
        amount->get<double>() < 0 && metadata && metadata->is_object() &&
        lbcIntegerIs(lbcMember(*metadata, "member_coupon_id"), couponId))
      listed = true;
  }
  // An order that does not list the line at all proves nothing about the void, so it is not taken
  // as confirmation.
  if (!listed) return false;
  const LoadedOrderBenefitFacts facts = loadedOrderBenefitFactsFromOrder(order);
  return facts.couponDiscountLineIds.value(couponId) != expectedPriceLineId;
}

// --- Promotion code

LoadedPromotionCodeCommand LoadedPromotionCodeCommand::parse(const Json& payload) {
  LbcEnvelope envelope;
  QString code;
  if (!lbcEnvelope(payload, 5, kLoadedPromotionCodeMode, &envelope) || envelope.body->size() != 1 ||
      !lbcText(lbcMember(*envelope.body, "promotion_code"), &code))
    lbcRefuse("Original promotion command is invalid");
  // The limit counts code points, so a character outside the basic plane counts once although
  // QString stores two units. The code must already be trimmed and in capitals: "SAVE10" passes,
  // "save10" is refused. There is no minimum length, so an empty code is accepted.
  if (code.toUcs4().size() > 64 || posTrim(code).toUpper() != code)
    lbcRefuse("Original promotion code is invalid");
  return {envelope.orderId, envelope.currency, code};
}

Json LoadedPromotionCodeCommand::payload() const {
  Json out = Json::object();
  out["mode"] = kLoadedPromotionCodeMode;
  out["version"] = 1;
  out["order_id"] = orderId;
  out["currency"] = lbcUtf8(currency);
  out["body"] = Json{{"promotion_code", lbcUtf8(promotionCode)}};
  return out;
}

bool LoadedPromotionCodeCommand::confirmsOriginalReceipt(const Json& order,
                                                         const QString& idempotencyKey,
                                                         qint64 restaurantId,
                                                         qint64 terminalId) const {
  LbcReceipt r;
  if (!lbcFindReceipt(order, orderId, currency, idempotencyKey, "adjustments",
                      "promotion_code_receipt", QString::fromLatin1(kAction), &r))
    return false;
  // The adjustment only records the change of code, so its own amount must be exactly 0. Metadata
  // and receipt must both repeat the command's code.
  return lbcTextIs(lbcMember(*r.element, "adjustment_type"),
                   QStringLiteral("promotion_code_update")) &&
         lbcIntegerIs(lbcMember(*r.element, "amount_minor"), 0) &&
         lbcTextIs(lbcMember(*r.metadata, "promotion_code"), promotionCode) &&
         lbcTextIs(lbcMember(*r.receipt, "promotion_code"), promotionCode) &&
         lbcSessionFacts(r, orderId, currency, restaurantId, terminalId);
}

// --- Membership

LoadedMembershipCommand LoadedMembershipCommand::parse(const Json& payload) {
  static const char kInvalid[] = "Original membership command is invalid";
  LbcEnvelope envelope;
  if (!lbcEnvelope(payload, 5, kLoadedMembershipMode, &envelope)) lbcRefuse(kInvalid);
  const Json& body = *envelope.body;
  // Starts with membership id 0 and no token; the checks below fill both in.
  LoadedMembershipCommand command{envelope.orderId, envelope.currency, 0, QString()};
  if (!lbcOnlyKeys(body, {"membership_id"}, {"approval_token"}) ||
      !lbcInteger(lbcMember(body, "membership_id"), &command.membershipId))
    lbcRefuse(kInvalid);
  // The token may be absent, but if the key is there it must hold 1 to 512 UTF-16 units of text. A
  // JSON null is refused, because lbcMember returns a pointer to it and lbcText rejects it.
  if (const Json* token = lbcMember(body, "approval_token")) {
    if (!lbcText(token, &command.approvalToken) || command.approvalToken.isEmpty() ||
        command.approvalToken.size() > 512)
      lbcRefuse(kInvalid);
  }
  // Only negative ids are refused: 0 is a valid value, with its own binding rule in
  // confirmsOriginalReceipt.
  if (command.membershipId < 0) lbcRefuse("Original membership is invalid");
  return command;
}

Json LoadedMembershipCommand::payload() const {
  Json out = Json::object();
  out["mode"] = kLoadedMembershipMode;
  out["version"] = 1;
  out["order_id"] = orderId;
  out["currency"] = lbcUtf8(currency);
  Json body = Json::object();
  body["membership_id"] = membershipId;
  // An empty token is left out, since parse refuses the key with empty text.
  if (!approvalToken.isEmpty()) body["approval_token"] = lbcUtf8(approvalToken);
  out["body"] = std::move(body);
  return out;
}

bool LoadedMembershipCommand::confirmsOriginalReceipt(const Json& order,
                                                      const QString& idempotencyKey,
                                                      qint64 restaurantId,
                                                      qint64 terminalId) const {
  LbcReceipt r;
  if (!lbcFindReceipt(order, orderId, currency, idempotencyKey, "adjustments", "membership_receipt",
                      QString::fromLatin1(kAction), &r))
    return false;
  qint64 tokenId = 0;
  // With membership id 0 the binding source must be present as an empty string; an absent or null
  // field does not match.
  const QString binding = membershipId != 0 ? QStringLiteral("pos_staff") : QString();
  return lbcTextIs(lbcMember(*r.element, "adjustment_type"),
                   QStringLiteral("membership_assignment")) &&
         lbcIntegerIs(lbcMember(*r.element, "amount_minor"), 0) &&
         lbcIntegerIs(lbcMember(*r.metadata, "membership_id"), membershipId) &&
         lbcTextIs(lbcMember(*r.metadata, "binding_source"), binding) &&
         lbcIntegerIs(lbcMember(*r.receipt, "membership_id"), membershipId) &&
         lbcApprovalTokenId(r, &tokenId) &&
         lbcSessionFacts(r, orderId, currency, restaurantId, terminalId);
}

// --- Manual benefit

LoadedManualBenefitCommand LoadedManualBenefitCommand::parse(const Json& payload) {
  LbcEnvelope envelope;
  QString operation, reason;
  // The operation stands beside the body, making six keys, and decides which body shape is allowed
  // below.
  if (!lbcEnvelope(payload, 6, kLoadedManualBenefitMode, &envelope) ||
      !lbcText(lbcMember(payload, "operation"), &operation) ||
      (operation != QLatin1String("discount") && operation != QLatin1String("gift") &&
       operation != QLatin1String("void")))
    lbcRefuse("Original manual command invalid");
  const Json& body = *envelope.body;
  const Json* reasonValue = lbcMember(body, "reason");
  // The limit of 255 counts UTF-8 bytes, not characters, so 85 characters of three bytes each fill
  // it. The pointer may be followed because lbcText has already answered true for it.
  if (!lbcText(reasonValue, &reason) || !lbcTrimmed(reason) ||
      reasonValue->get_ref<const std::string&>().size() > 255)
    lbcRefuse("Original manual command invalid");

  const bool discount = operation == QLatin1String("discount");
  const bool gift = operation == QLatin1String("gift");
  // A discount must name all its fields, even those that have to be 0. A void has no optional
  // keys, so an approval token makes its shape invalid.
  bool shape = false;
  if (discount)
    shape = lbcOnlyKeys(
        body, {"discount_type", "amount_minor", "rate_basis_points", "order_item_id", "reason"},
        {"approval_token"});
  else if (gift)
    shape = lbcOnlyKeys(body, {"order_item_id", "reason_code", "reason"}, {"approval_token"});
  else
    shape = lbcOnlyKeys(body, {"adjustment_id", "reason"}, {});
  // Keeps an earlier failure by testing shape first, so a good token cannot rescue a wrong set of
  // keys.
  if (const Json* token = lbcMember(body, "approval_token")) {
    QString text;
    shape =
        shape && lbcText(token, &text) && !text.isEmpty() && lbcTrimmed(text) && text.size() <= 512;
  }
  if (!shape) lbcRefuse("Original manual body invalid");

  if (discount) {
    QString type;
    qint64 amount = 0, rate = 0, item = 0;
    bool valid = lbcText(lbcMember(body, "discount_type"), &type) &&
                 lbcInteger(lbcMember(body, "amount_minor"), &amount) && amount >= 0 &&
                 lbcInteger(lbcMember(body, "rate_basis_points"), &rate) && rate >= 0 &&
                 lbcInteger(lbcMember(body, "order_item_id"), &item) && item >= 0;
    // A percentage is given in basis points for the whole order: 1000 means 10% and 10000 is the
    // most, with amount and item both 0. Fixed and rounding need an amount of at least 1 and a
    // rate of 0; only fixed may name an item.
    if (type == QLatin1String("percentage"))
      valid = valid && amount == 0 && item == 0 && rate >= 1 && rate <= 10000;
    else if (type == QLatin1String("fixed") || type == QLatin1String("rounding"))
      valid = valid && amount >= 1 && rate == 0 && (type == QLatin1String("fixed") || item == 0);
    else
      valid = false;
    if (!valid) lbcRefuse("Original manual discount invalid");
  } else if (gift) {
    QString code;
    const Json* codeValue = lbcMember(body, "reason_code");
    // The reason code must be non-empty, trimmed and lowercase already, and at most 80 UTF-8
    // bytes.
    if (!lbcPositive(lbcMember(body, "order_item_id")) || !lbcText(codeValue, &code) ||
        code.isEmpty() || posTrim(code).toLower() != code ||
        codeValue->get_ref<const std::string&>().size() > 80)
      lbcRefuse("Original manual gift invalid");
  } else if (!lbcPositive(lbcMember(body, "adjustment_id"))) {
    lbcRefuse("Original manual reversal invalid");
  }
  // The body is copied into shared, constant storage, so the command does not depend on the
  // payload's lifetime.
  return {envelope.orderId, envelope.currency, operation, std::make_shared<const Json>(body)};
}

Json LoadedManualBenefitCommand::payload() const {
  Json out = Json::object();
  out["mode"] = kLoadedManualBenefitMode;
  out["version"] = 1;
  out["order_id"] = orderId;
  out["currency"] = lbcUtf8(currency);
  out["operation"] = lbcUtf8(operation);
  // The checked body goes back unchanged, approval token and key order included; a command without
  // a body writes an empty object.
  out["body"] = body ? *body : Json::object();
  return out;
}

// This name is part of the hashed key and is also compared with the metadata and the receipt, so
// the texts must stay as they are for earlier receipts to match. Operations other than gift and
// void fall through to the discount action.
QString LoadedManualBenefitCommand::action() const {
  if (operation == QLatin1String("gift")) return QStringLiteral("pos.order_gift");
  if (operation == QLatin1String("void")) return QStringLiteral("pos.order_adjustment.void");
  return QStringLiteral("pos.order_discount");
}

QString LoadedManualBenefitCommand::approvalToken() const {
  return body ? lbcBodyText(*body, "approval_token") : QString();
}

// Drops the token from a copy, so the comparison with the receipt's body covers only the business
// fields. Erasing an absent key does nothing.
Json LoadedManualBenefitCommand::businessBody() const {
  Json copy = body ? *body : Json::object();
  copy.erase("approval_token");
  return copy;
}

bool LoadedManualBenefitCommand::confirmsOriginalReceipt(const Json& order,
                                                         const QString& idempotencyKey,
                                                         qint64 restaurantId,
                                                         qint64 terminalId) const {
  LbcReceipt r;
  if (!body || !lbcFindReceipt(order, orderId, currency, idempotencyKey, "adjustments",
                               "manual_benefit_receipt", action(), &r))
    return false;
  const Json business = businessBody();
  const bool isVoid = operation == QLatin1String("void");
  QString expectedType = QStringLiteral("gift");
  if (isVoid)
    expectedType = QStringLiteral("adjustment_void");
  else if (operation == QLatin1String("discount"))
    expectedType = lbcBodyInt(business, "order_item_id") == 0
                       ? lbcBodyText(business, "discount_type")
                       : QStringLiteral("item_discount");

  const Json* receiptBody = lbcMember(*r.receipt, "body");
  // Equal sizes here and the key loop below require the receipt to repeat the body exactly, with
  // neither extra nor missing fields.
  if (!receiptBody || !receiptBody->is_object() || receiptBody->size() != business.size())
    return false;
  for (const auto& [key, value] : business.items()) {
    const auto other = receiptBody->find(key);
    if (other == receiptBody->end() || !lbcSameValue(value, *other)) return false;
  }

  const Json& element = *r.element;
  const Json& receipt = *r.receipt;
  qint64 applied = 0;
  // Discounts and gifts must lower the total and a void must raise it, so 0 is refused for all
  // three.
  if (!lbcTextIs(lbcMember(element, "adjustment_type"), expectedType) ||
      !lbcInteger(lbcMember(element, "amount_minor"), &applied) ||
      (isVoid ? applied <= 0 : applied >= 0))
    return false;
  // A fixed or rounding request for 500 must show exactly -500. A percentage request carries no
  // amount to compare, so only the sign is tested.
  if (operation == QLatin1String("discount") &&
      lbcBodyText(business, "discount_type") != QLatin1String("percentage") &&
      lbcBodyInt(business, "amount_minor") + applied != 0)
    return false;

  static const QRegularExpression fingerprint(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
  QString print;
  qint64 tokenId = 0;
  // The fingerprint is tested for its form only, 64 lowercase hex digits. If the command carried
  // an approval token, the receipt must name a token id other than 0.
  if (!lbcTextIs(lbcMember(receipt, "action"), action()) ||
      !lbcText(lbcMember(receipt, "request_fingerprint"), &print) ||
      !fingerprint.match(print).hasMatch() ||
      !lbcSamePositive(lbcMember(element, "id"), lbcMember(receipt, "adjustment_id")) ||
      !lbcIntegerIs(lbcMember(receipt, "applied_amount_minor"), applied) ||
      !lbcApprovalTokenId(r, &tokenId) || (!approvalToken().isEmpty() && tokenId == 0) ||
      !lbcSessionFacts(r, orderId, currency, restaurantId, terminalId))
    return false;
  if (isVoid)
    return lbcIntegerIs(lbcMember(*r.metadata, "voids_adjustment_id"),
                        lbcBodyInt(business, "adjustment_id"));
  // For a gift or discount the metadata must state the item, with an explicit 0 for the whole
  // order; an absent field fails.
  return lbcIntegerIs(lbcMember(*r.metadata, "order_item_id"),
                      lbcBodyInt(business, "order_item_id"));
}

// --- Any kind

LoadedCouponOperation parseLoadedCouponOperation(const Json& payload) {
  // Picks the kind by mode, yet each branch still runs the full parse, so a known mode with bad
  // fields throws as well.
  const QString mode = loadedBenefitMode(payload);
  if (mode == QLatin1String(kLoadedManualBenefitMode)) {
    const LoadedManualBenefitCommand c = LoadedManualBenefitCommand::parse(payload);
    // The values are positional: coupon id, currency, membership id, order id, price line id.
    // Fields that the kind does not supply are 0.
    return {0, c.currency, 0, c.orderId, 0};
  }
  if (mode == QLatin1String(kLoadedMembershipMode)) {
    const LoadedMembershipCommand c = LoadedMembershipCommand::parse(payload);
    return {0, c.currency, 0, c.orderId, 0};
  }
  if (mode == QLatin1String(kLoadedPromotionCodeMode)) {
    const LoadedPromotionCodeCommand c = LoadedPromotionCodeCommand::parse(payload);
    return {0, c.currency, 0, c.orderId, 0};
  }
  if (mode == QLatin1String(kLoadedCouponRedeemMode)) {
    const LoadedCouponRedeemCommand c = LoadedCouponRedeemCommand::parse(payload);
    return {c.couponId, c.currency, c.membershipId, c.orderId, 0};
  }
  // Any other mode, including an empty one, ends here too and is refused by the envelope's mode
  // test with the coupon void message.
  const LoadedCouponVoidCommand c = LoadedCouponVoidCommand::parse(payload);
  return {c.couponId, c.currency, 0, c.orderId, c.expectedPriceLineId};
}

}  // namespace pos
