/*
 * Maps the service's JSON answers to the checkout's own values. Descriptive fields are read
 * leniently: numbers may arrive as text, and a missing or unusable value becomes 0, empty or a
 * fallback. Prepayment refunds, order collections and payment previews are read strictly, and a
 * contradiction there throws PosFormatError instead of yielding a partial value. The mapping
 * functions first require an object, then use the shared readers for fields and record lists.
 * Within an order the sequence matters, because the collection is checked against fields mapped
 * before it.
 */
#include "apps/pos/features/checkout/domain/checkout_answer_mapping.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_lenient_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// At most one of these two amounts may be positive in one object; prepaymentRefund is called once
// for each and checks it against the other.
constexpr const char* kAppliedKey = "prepayment_refund_applied_minor";
constexpr const char* kRecollectibleKey = "prepayment_refund_recollectible_minor";

[[noreturn]] void refuseAnswer(const char* message) {
  throw PosFormatError(QString::fromLatin1(message));
}

[[noreturn]] void unreadableAnswer() { refuseAnswer("Unreadable checkout answer"); }

// Hands back its own argument, so the reference is valid for as long as the caller's answer.
const Json& requireObject(const Json& answer) {
  if (!answer.is_object()) unreadableAnswer();
  return answer;
}

// A string as it is; any other value in its compact JSON form; nothing for absent or null.
std::optional<QString> textForm(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  // Numbers take this path, so an id sent as 12 and one sent as "12" end in the same text.
  return QString::fromStdString(posCompactJson(*value));
}

// Optional sign and ASCII digits, after trimming; nothing on overflow.
std::optional<qint64> parseDecimalInteger(const QString& raw) {
  const QString text = posTrim(raw);
  qsizetype at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == QLatin1Char('-') || text[at] == QLatin1Char('+'))) {
    negative = text[at] == QLatin1Char('-');
    ++at;
  }
  // Empty text and a lone sign are not numbers.
  if (at >= text.size()) return std::nullopt;
  // Wider than the result, so the next digit can be added before the range is tested.
  __int128 value = 0;
  for (; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets 9223372036854775808 through, one above the positive limit, because it is valid after a
    // minus sign; the test after the loop refuses it without one. Stopping here also keeps a long
    // run of digits from overflowing the accumulator.
    if (value > __int128(std::numeric_limits<qint64>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<qint64>::max() || value < std::numeric_limits<qint64>::min())
    return std::nullopt;
  return static_cast<qint64>(value);
}

// Clamped first: a double outside the 64-bit range has no integer conversion.
qint64 truncateNumber(const Json& number) {
  // Must come before the signed case: the library's is_number_integer is true for unsigned values
  // too, and a value above the signed maximum would not survive the signed read.
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  const double value = number.get<double>();
  // Written as a negation so that NaN, for which the comparison is false, is caught here and does
  // not reach the cast.
  if (!(value > -9223372036854775808.0)) return std::numeric_limits<qint64>::min();
  // The bound is 2^63 because the largest 64-bit integer has no exact double; the nearest one is
  // already out of range.
  if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  // Drops the fraction towards zero: 12.9 becomes 12 and -12.9 becomes -12.
  return static_cast<qint64>(std::trunc(value));
}

// JSON numbers are truncated, but text must be a whole number: 12.5 gives 12, while "12.5" gives
// 0. Absent, null and boolean values also give 0.
qint64 lenientInt(const Json* value) {
  if (value && value->is_number()) return truncateNumber(*value);
  return parseDecimalInteger(textForm(value).value_or(QString())).value_or(0);
}

// Text of nothing but white space counts as missing and yields the fallback.
QString lenientText(const Json* value, const QString& fallback = QString()) {
  const auto text = textForm(value);
  if (!text) return fallback;
  const QString trimmed = posTrim(*text);
  return trimmed.isEmpty() ? fallback : trimmed;
}

QString textAt(const Json& object, const char* key, const QString& fallback = QString()) {
  return lenientText(checkoutMember(object, key), fallback);
}

qint64 intAt(const Json& object, const char* key) {
  return lenientInt(checkoutMember(object, key));
}

// The object elements of a list; absent or null give none; another value is unreadable.
std::vector<const Json*> recordsOf(const Json* value) {
  // The pointers lead into the caller's JSON, which must outlive the list and stay unmodified
  // while it is used.
  std::vector<const Json*> out;
  if (!value || value->is_null()) return out;
  if (!value->is_array()) unreadableAnswer();
  for (const Json& element : *value)
    if (element.is_object()) out.push_back(&element);
  return out;
}

double quantityOf(const Json& item) {
  const Json* value = checkoutMember(item, "quantity");
  if (value && value->is_number()) return value->get<double>();
  const auto text = textForm(value);
  if (!text) return 0;
  bool ok = false;
  const double parsed = posTrim(*text).toDouble(&ok);
  return ok && std::isfinite(parsed) ? parsed : 0;
}

// A quantity in thousandths, without real arithmetic.
qint64 decimalMilli(const Json* value) {
  QString text = posTrim(textForm(value).value_or(QString()));
  // Accepts a decimal comma as well as a point. Two separators, as in "1,234.5", make three parts
  // and give 0.
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  if (text.isEmpty() || text.startsWith(QLatin1Char('-'))) return 0;
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() >= 3) return 0;
  // Multiplied in 128 bits, since a whole part near the 64-bit limit would overflow before the
  // clamp below.
  const __int128 whole = __int128(parseDecimalInteger(parts[0]).value_or(0)) * 1000;
  __int128 total = whole;
  if (parts.size() == 2) {
    QString fraction = parts[1];
    while (fraction.size() < 3) fraction.append(QLatin1Char('0'));
    // The fraction is padded to three digits and cut there, not rounded: "1.5" becomes 1000 + 500
    // = 1500, and "0.3339" becomes 333.
    if (const auto thousandths = parseDecimalInteger(fraction.left(3))) total += *thousandths;
  }
  if (total > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  if (total < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(total);
}

bool isLegacyNumericLabel(const QString& text) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern("#[0-9]+"));
  return pattern.match(text).hasMatch();
}

// Takes the first usable display field in the order listed. A label such as "#12" is passed over
// in favour of the next field, but order_no is accepted in whatever form it has, and a fixed text
// stands in when that is empty too.
QString orderLabel(const Json& order) {
  for (const char* key : {"display_number_text", "display_number", "display_no"}) {
    const QString text = textAt(order, key);
    if (!text.isEmpty() && !isLegacyNumericLabel(text)) return text;
  }
  const QString orderNo = textAt(order, "order_no");
  return orderNo.isEmpty() ? QString::fromUtf8("\u8ba2\u5355") : orderNo;
}

// Collects distinct positive bill ids in the order they are first met, across both lists. With
// activeOnly a bill must be open or locked; without it, all but voided bills count.
QList<qint64> walkBillIds(const Json& order, bool activeOnly) {
  QList<qint64> ids;
  for (const char* key : {"bill_facts", "settlement_bills"}) {
    for (const Json* element : recordsOf(checkoutMember(order, key))) {
      const qint64 id = intAt(*element, "id");
      const QString status =
          posTrim(textForm(checkoutMember(*element, "status")).value_or(QString())).toLower();
      if (id <= 0) continue;
      if (activeOnly && status != QLatin1String("open") && status != QLatin1String("locked"))
        continue;
      if (!activeOnly && status == QLatin1String("voided")) continue;
      if (!ids.contains(id)) ids.append(id);
    }
  }
  // The active bill is added under either setting and without a look at its status. It goes to the
  // front only when it is new: 4 and 5 with active 9 give 9, 4, 5, while active 5 leaves 4, 5 as
  // they are.
  const Json* active = checkoutMember(order, "active_settlement_bill");
  if (active && active->is_object()) {
    const qint64 id = intAt(*active, "id");
    if (id > 0 && !ids.contains(id)) ids.prepend(id);
  }
  return ids;
}

// Accepts JSON integers alone; a numeric string or 5.0 does not count. The unsigned case is read
// as unsigned so that a very large value is not taken for a negative one.
bool holdsPositiveInteger(const Json* value) {
  if (!value || !value->is_number_integer()) return false;
  return value->is_number_unsigned() ? value->get<std::uint64_t>() > 0
                                     : value->get<std::int64_t>() > 0;
}

// Reads one of the two refund amounts and proves it against the object's paid and total amounts.
// An absent key means 0 and skips those checks; a key that is present, even with 0, makes strict
// paid_minor and total_minor necessary.
qint64 prepaymentRefund(const Json& object, const char* key, const char* otherKey) {
  const Json* raw = checkoutMember(object, key);
  if (!raw) return 0;
  const auto value = checkoutStrictInteger(*raw, 0, kCheckoutSafeInteger);
  const char* invalid = "Invalid prepayment refund projection";
  if (!value) refuseAnswer(invalid);
  if (*value > 0 && holdsPositiveInteger(checkoutMember(object, otherKey))) refuseAnswer(invalid);
  // Using the refund as the lower bound for the paid amount refuses a refund larger than what was
  // paid.
  const auto paid = checkoutStrictInteger(object, "paid_minor", *value, kCheckoutSafeInteger);
  const auto total = checkoutStrictInteger(object, "total_minor", 0, kCheckoutSafeInteger);
  // What remains paid may not exceed the total: with 1500 paid and a total of 1000, a refund of
  // 500 passes, while 400 leaves 1100 and is refused.
  if (!paid || !total || *paid - *value > *total) refuseAnswer(invalid);
  return *value;
}

// Returns nothing when the order has no collection, but throws when one is present and does not
// fit. The mapped order must already carry its id, currency and both bill id lists, since they are
// compared here.
std::optional<CheckoutOrderCollection> orderCollectionOf(const Json& order,
                                                         const CheckoutOrder& mapped) {
  const Json* raw = checkoutMember(order, "fiscal_order_collection");
  if (!raw || raw->is_null()) return std::nullopt;
  if (!raw->is_object()) refuseAnswer("Invalid original order collection");
  const Json& collection = *raw;
  const auto currency = checkoutStrictText(collection, "currency");
  if (!currency || !isCheckoutCurrencyCode(*currency))
    refuseAnswer("Invalid order collection currency");
  const auto orderId = checkoutStrictInteger(collection, "order_id", 1, kCheckoutSafeInteger);
  const auto fiscalDocumentId =
      checkoutStrictInteger(collection, "fiscal_document_id", 1, kCheckoutSafeInteger);
  const auto total = checkoutStrictInteger(collection, "total_minor", 1, kCheckoutSafeInteger);
  const auto paid = checkoutStrictInteger(collection, "paid_minor", 0, kCheckoutSafeInteger);
  if (!orderId || !fiscalDocumentId || !total || !paid)
    refuseAnswer("Invalid order collection money");
  const qint64 applied = prepaymentRefund(collection, kAppliedKey, kRecollectibleKey);
  const qint64 recollectible = prepaymentRefund(collection, kRecollectibleKey, kAppliedKey);
  const char* mismatch = "Original order collection source mismatch";
  // An amount still to be collected again contradicts an order that has ended, so these statuses
  // are refused.
  if (recollectible > 0) {
    const QString status = textForm(checkoutMember(order, "status")).value_or(QString()).toLower();
    for (const char* closed : {"completed", "cancelled", "voided", "rejected", "closed"})
      if (status == QLatin1String(closed)) refuseAnswer(mismatch);
  }
  // Any 64-bit value is read here because the comparison below decides; a missing or non-integer
  // total leaves an empty optional, which equals no number and is refused there.
  const auto orderTotal = checkoutStrictInteger(
      order, "total_minor", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
  const qint64 netPaid = *paid - applied - recollectible;
  // The collection must name this very order, with the same currency and total, and an order that
  // has bills may not have a collection as well. For the money, 3000 paid with 500 applied against
  // a total of 2500 leaves 2500 net and passes.
  if (*orderId != mapped.id || *currency != mapped.currency || orderTotal != *total ||
      netPaid < 0 || netPaid > *total || !mapped.billIds.isEmpty() ||
      !mapped.activeBillIds.isEmpty())
    refuseAnswer(mismatch);
  CheckoutOrderCollection out;
  out.orderId = *orderId;
  out.fiscalDocumentId = *fiscalDocumentId;
  out.totalMinor = *total;
  out.paidMinor = *paid;
  out.currency = *currency;
  out.prepaymentRefundAppliedMinor = applied;
  out.prepaymentRefundRecollectibleMinor = recollectible;
  return out;
}

CheckoutBillItem billItemOf(const Json& item) {
  CheckoutBillItem out;
  out.id = intAt(item, "id");
  out.orderId = intAt(item, "order_id");
  out.nameSnapshot = textAt(item, "name_snapshot");
  out.nameTranslations = posTextTranslations(item, "name_snapshot");
  // The quantity is kept in two forms read separately from the same field: a real number and whole
  // thousandths, so 0.125 also appears as 125.
  out.quantity = quantityOf(item);
  out.quantityMilli = decimalMilli(checkoutMember(item, "quantity"));
  out.amountMinor = intAt(item, "amount_minor");
  out.orderedByParticipantId = intAt(item, "ordered_by_participant_id");
  out.orderedByGuestIdentityId = intAt(item, "ordered_by_guest_identity_id");
  out.orderedByActorType = textAt(item, "ordered_by_actor_type");
  out.orderedByName = textAt(item, "ordered_by_name");
  out.participantStatus = textAt(item, "participant_status");
  return out;
}

CheckoutBillPayer billPayerOf(const Json& payer) {
  CheckoutBillPayer out;
  out.id = intAt(payer, "id");
  out.payerLabel = textAt(payer, "payer_label");
  out.payerAmountMinor = intAt(payer, "payer_amount_minor");
  out.paymentTransactionId = intAt(payer, "payment_transaction_id");
  return out;
}

// Compares the raw string without trimming or case folding, unlike the lenient readers; "Cash"
// does not match "cash".
bool isExactly(const Json* value, const char* text) {
  return value && value->is_string() && value->get<std::string>() == text;
}

qint64 saturatedSum(__int128 sum) {
  if (sum > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  if (sum < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(sum);
}

// The amounts of a list's records under `key`, each record that `counts` (saturating).
template <typename Counts>
qint64 amountsOf(const Json& object, const char* list, const char* key, Counts counts) {
  // Each amount fits in 64 bits, so the 128-bit sum cannot overflow for a list that fits in
  // memory; it is clamped once at the end.
  __int128 sum = 0;
  for (const Json* record : recordsOf(checkoutMember(object, list)))
    if (counts(*record)) sum += intAt(*record, key);
  return saturatedSum(sum);
}

// What the order's active lines (combo parts included) and its active price lines come to, the
// tax added where prices exclude it: the lines as the ticket rebuilds them, the price lines as
// its charges are read.
std::optional<qint64> pricedOrderMinor(const Json& order) {
  // No item records means there is no price to state, which callers can tell apart from a sum of
  // 0.
  if (recordsOf(checkoutMember(order, "items")).empty()) return std::nullopt;
  // Items and price lines treat status differently. An item counts when its status is blank or
  // "active" in any case; a price line counts when the status is absent, null or exactly "active",
  // so an empty string excludes it.
  const auto activeItem = [](const Json& item) {
    const QString status = textAt(item, "status").toLower();
    return status.isEmpty() || status == QLatin1String("active");
  };
  const auto activeLine = [](const Json& line) {
    const Json* status = checkoutMember(line, "status");
    return !status || status->is_null() || isExactly(status, "active");
  };
  // Items of 1000 and 500 with a price line of -200 come to 1300; with exclusive prices and a tax
  // of 130 the result is 1430.
  __int128 sum = amountsOf(order, "items", "total_minor", activeItem);
  sum += amountsOf(order, "price_lines", "amount_minor", activeLine);
  if (textAt(order, "tax_price_mode").toLower() == QLatin1String("exclusive"))
    sum += intAt(order, "tax_minor");
  return saturatedSum(sum);
}

// Requires a JSON boolean: 1 and "true" count as false, so an ill-typed flag does not switch a
// feature on.
bool isExactlyTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

qint64 checkoutLenientInt(const Json& object, const char* key) { return intAt(object, key); }

CheckoutOrder mapCheckoutOrder(const Json& answer, const QString& fallbackCurrency,
                               const CheckoutRefundMapping& refunds) {
  const Json& order = requireObject(answer);
  CheckoutOrder out;
  out.id = intAt(order, "id");
  // Set before the payment facts, which receive this currency, fallback included.
  out.currency = textAt(order, "currency", fallbackCurrency);
  out.orderNo = orderLabel(order);
  out.status = textAt(order, "status").toLower();
  out.orderType = textAt(order, "order_type").toLower();
  out.checkoutMode = textAt(order, "checkout_mode").toLower();
  out.paymentStatus = textAt(order, "payment_status");
  out.totalMinor = intAt(order, "total_minor");
  out.pricedMinor = pricedOrderMinor(order);
  out.tableSessionPartyId = intAt(order, "table_session_party_id");
  for (const Json* fact : recordsOf(checkoutMember(order, "payment_facts")))
    out.paymentFacts.append(refunds.paymentFact(*fact, out.currency));
  out.activeBillIds = walkBillIds(order, true);
  out.billIds = walkBillIds(order, false);
  // Must stay last: the check reads the id, currency and bill ids mapped above, and with the lists
  // still empty it would miss a conflict with existing bills.
  out.orderCollection = orderCollectionOf(order, out);
  return out;
}

CheckoutBill mapCheckoutBill(const Json& answer, const QString& fallbackCurrency) {
  const Json& bill = requireObject(answer);
  CheckoutBill out;
  out.id = intAt(bill, "id");
  out.parentBillId = intAt(bill, "parent_bill_id");
  out.billNo = textAt(bill, "bill_no");
  out.currency = textAt(bill, "currency", fallbackCurrency);
  out.status = textAt(bill, "status").toLower();
  out.splitMode = textAt(bill, "split_mode").toLower();
  out.totalMinor = intAt(bill, "total_minor");
  out.paidMinor = intAt(bill, "paid_minor");
  // Both keys are read, each with the other as its counterpart, so the two amounts cannot both be
  // positive in a mapped bill.
  out.prepaymentRefundAppliedMinor = prepaymentRefund(bill, kAppliedKey, kRecollectibleKey);
  out.prepaymentRefundRecollectibleMinor = prepaymentRefund(bill, kRecollectibleKey, kAppliedKey);
  // Kept apart from the sum, because adjustments of 100 and -100 add up to 0 although the bill has
  // been adjusted.
  out.hasAdjustments = !recordsOf(checkoutMember(bill, "adjustments")).empty();
  out.adjustmentsMinor =
      amountsOf(bill, "adjustments", "amount_minor", [](const Json&) { return true; });
  for (const Json* item : recordsOf(checkoutMember(bill, "items")))
    out.items.append(billItemOf(*item));
  for (const Json* payer : recordsOf(checkoutMember(bill, "payers")))
    out.payers.append(billPayerOf(*payer));
  return out;
}

QList<CheckoutPaymentMethod> mapCheckoutPaymentMethods(const Json& answer) {
  QList<CheckoutPaymentMethod> out;
  for (const Json* item : recordsOf(checkoutMember(requireObject(answer), "items"))) {
    CheckoutPaymentMethod method;
    method.id = intAt(*item, "id");
    method.code = textAt(*item, "method_code");
    method.name = textAt(*item, "display_name", method.code);
    method.provider = textAt(*item, "provider");
    method.online = isExactlyTrue(checkoutMember(*item, "is_online"));
    // The raw value is used below, not the trimmed method.provider, so the comparisons with
    // "manual" stay exact.
    const Json* rawProvider = checkoutMember(*item, "provider");
    // Tipping is open to online methods whose provider is not "manual", and to manual cash.
    // Another manual method does not qualify, even when it is flagged as online.
    const bool qualifies = (method.online && !isExactly(rawProvider, "manual")) ||
                           (isExactly(rawProvider, "manual") &&
                            isExactly(checkoutMember(*item, "method_code"), "cash"));
    const Json* tipping = checkoutMember(*item, "tipping");
    // Qualifying is not enough: the method must also state that tipping is available, under the
    // one money contract handled here. Anything missing turns tipping off without refusing the
    // list.
    method.tippingAvailable = qualifies && tipping && tipping->is_object() &&
                              isExactlyTrue(checkoutMember(*tipping, "available")) &&
                              isExactly(checkoutMember(*tipping, "money_contract"), "tips_v1");
    // A method without a positive id is dropped, and the rest of the list is kept.
    if (method.id > 0) out.append(method);
  }
  return out;
}

CheckoutFiscalPolicy mapCheckoutFiscalPolicy(const Json& answer) {
  const Json& policy = requireObject(answer);
  CheckoutFiscalPolicy out;
  out.countryCode = textAt(policy, "country_code").toUpper();
  out.providerCode = textAt(policy, "provider_code").toLower();
  out.invoiceAvailable = isExactlyTrue(checkoutMember(policy, "invoice_available"));
  out.finalConsumerLimitMinor = intAt(policy, "final_consumer_limit_minor");
  out.identityRequired = isExactlyTrue(checkoutMember(policy, "identity_required"));
  const Json* types = checkoutMember(policy, "supported_identifier_types");
  // Read directly because recordsOf would discard these plain values. A value that is not a list
  // gives no types here instead of an error.
  if (types && types->is_array()) {
    for (const Json& type : *types) {
      const QString text = posTrim(textForm(&type).value_or(QString())).toLower();
      if (!text.isEmpty()) out.supportedIdentifierTypes.append(text);
    }
  }
  return out;
}

CheckoutPaymentReceipt mapCheckoutPaymentReceipt(const Json& answer) {
  const Json& payment = requireObject(answer);
  // Gives the reference below something lasting to bind to when client_action is missing or not an
  // object; the fields read from it then come out empty.
  static const Json kNoAction = Json::object();
  const Json* action = checkoutMember(payment, "client_action");
  const Json& clientAction = action && action->is_object() ? *action : kNoAction;
  CheckoutPaymentReceipt out;
  out.id = intAt(payment, "id");
  out.status = textAt(payment, "status");
  out.amountMinor = intAt(payment, "amount_minor");
  out.receivedAmountMinor = intAt(payment, "received_amount_minor");
  out.changeDueMinor = intAt(payment, "change_due_minor");
  out.paymentNo = textAt(payment, "payment_no");
  out.provider = textAt(payment, "provider");
  out.qrPayload = textAt(clientAction, "qr_payload");
  out.expiresAt = textAt(clientAction, "expires_at");
  out.paymentMethodId = intAt(payment, "payment_method_id");
  out.currency = textAt(payment, "currency");
  out.mealAmountMinor = intAt(payment, "meal_amount_minor");
  out.tipAmountMinor = intAt(payment, "tip_amount_minor");
  out.refundedMinor = intAt(payment, "refunded_minor");
  return out;
}

// Each bill goes through mapCheckoutBill, so one bill with contradictory refund amounts refuses
// the whole family.
CheckoutSplitFamily mapCheckoutSplitFamily(const Json& answer, const QString& fallbackCurrency) {
  const Json& family = requireObject(answer);
  CheckoutSplitFamily out;
  out.rootBillId = intAt(family, "root_bill_id");
  for (const Json* bill : recordsOf(checkoutMember(family, "bills")))
    out.bills.append(mapCheckoutBill(*bill, fallbackCurrency));
  return out;
}

// Decodes strictly and takes no fallback currency: a wrong type, an unknown contract or sums that
// disagree throw, and the result is filled in after the last check has passed.
CheckoutPaymentPreview decodePaymentPreview(const Json& answer) {
  const Json& preview = requireObject(answer);
  const auto currency = checkoutStrictText(preview, "currency");
  const Json* tipping = checkoutMember(preview, "tipping");
  const Json* available = tipping ? checkoutMember(*tipping, "available") : nullptr;
  if (!isExactly(checkoutMember(preview, "money_contract"), "tips_v1") || !currency ||
      !isCheckoutCurrencyCode(*currency) || !tipping || !tipping->is_object() || !available ||
      !available->is_boolean())
    refuseAnswer("Invalid payment preview contract");
  // The nested contract matters when tipping is available; with tipping off it may be absent or
  // different.
  const bool tipAvailable = available->get<bool>();
  if (tipAvailable && !isExactly(checkoutMember(*tipping, "money_contract"), "tips_v1"))
    refuseAnswer("Unsupported tipping capability");
  const bool hasOrder = checkoutMember(preview, "order_id") != nullptr;
  const bool hasBill = checkoutMember(preview, "bill_id") != nullptr;
  const bool hasPayer = checkoutMember(preview, "settlement_bill_payer_id") != nullptr;
  // Exactly one source is allowed: equal flags mean both or neither of order and bill. A payer
  // belongs to a bill, so it may not appear with an order.
  if (hasOrder == hasBill || (hasPayer && hasOrder))
    refuseAnswer("Ambiguous payment preview source");
  const auto positive = [&preview](const char* key) {
    return checkoutStrictInteger(preview, key, 1, kCheckoutSafeInteger);
  };
  // An absent source becomes 0, not an empty optional, so that an empty one in the check below
  // means a key that was present with an unusable value.
  const auto billId = hasBill ? positive("bill_id") : std::optional<qint64>(0);
  const auto orderId = hasOrder ? positive("order_id") : std::optional<qint64>(0);
  const auto payerId = hasPayer ? positive("settlement_bill_payer_id") : std::optional<qint64>(0);
  const auto methodId = positive("payment_method_id");
  const auto meal = positive("meal_amount_minor");
  const auto amount = positive("amount_minor");
  const auto tip = checkoutStrictInteger(preview, "tip_amount_minor", 0, kCheckoutSafeInteger);
  if (!billId || !orderId || !payerId || !methodId || !meal || !amount || !tip)
    refuseAnswer("Invalid payment preview integer");
  // A meal of 2000 with a tip of 200 must state an amount of 2200. Both parts are capped at the
  // safe integer limit, so their sum cannot overflow 64 bits. A tip is also refused where tipping
  // is not available.
  if (*meal + *tip != *amount || (*tip > 0 && !tipAvailable))
    refuseAnswer("Inconsistent payment preview money");
  CheckoutPaymentPreview out;
  out.billId = *billId;
  out.orderId = *orderId;
  // Assigned only when the preview names a payer, so the field otherwise keeps its default.
  if (hasPayer) out.settlementBillPayerId = *payerId;
  out.paymentMethodId = *methodId;
  out.mealAmountMinor = *meal;
  out.tipAmountMinor = *tip;
  out.amountMinor = *amount;
  out.currency = *currency;
  out.tipAvailable = tipAvailable;
  return out;
}

}  // namespace pos
