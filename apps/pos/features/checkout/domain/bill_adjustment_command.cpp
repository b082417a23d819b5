/*
 * Checks, encodes and decodes one bill adjustment. The constructor holds the rules for the values,
 * while fromJson settles the shape first (version, exact key set, JSON types) and then hands the
 * fields to that same constructor. toJson fixes the field order, and the compact text built from
 * it serves as the identity of a command when two are compared. The sealed recovery travels beside
 * the fields: it has a length limit but takes no part in the JSON or the comparison.
 */
#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"

#include <QRegularExpression>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// 2^53 - 1, the top of the range in which a double represents each integer exactly, so ids and
// amounts survive JSON readers that keep numbers as doubles.
constexpr qint64 kAdjustmentSafeInteger = 9007199254740991;
constexpr qsizetype kAdjustmentTextBytes = 255;

// These must stay the same names that toJson writes. fromJson compares both the count and the
// names, so a key added in one place alone makes the decoder refuse the encoder's own output.
const std::array<const char*, 11> kAdjustmentKeys{
    "version",      "key",      "scope",           "order", "bill", "shift", "expected_total_minor",
    "amount_minor", "currency", "adjustment_type", "reason"};

[[noreturn]] void invalidAdjustment() {
  throw PosFormatError(QStringLiteral("Invalid original bill adjustment"));
}

// Surrounding white space is refused, not trimmed away, so the text that was checked is the text
// that is sent. The limit counts UTF-8 bytes: 128 two-byte letters make 256 bytes and fail,
// although they are 128 characters.
bool isAdjustmentText(const QString& text) {
  return !text.isEmpty() && posTrim(text) == text && text.toUtf8().size() <= kAdjustmentTextBytes;
}

// Starting at 1 also catches a field left at its default of 0.
bool inSafeRange(qint64 value) { return value >= 1 && value <= kAdjustmentSafeInteger; }

// Accepts the full 64-bit range on purpose: an order of 0 has the right type, passes here and is
// then refused by the constructor with the error for a broken rule.
qint64 adjustmentInteger(const nlohmann::ordered_json& object, const char* key) {
  const auto value = checkoutStrictInteger(object, key, std::numeric_limits<qint64>::min(),
                                           std::numeric_limits<qint64>::max());
  if (!value) throw PosFormatError(QStringLiteral("Invalid original bill adjustment type"));
  return *value;
}

QString adjustmentText(const nlohmann::ordered_json& object, const char* key) {
  const auto value = checkoutStrictText(object, key);
  if (!value) throw PosFormatError(QStringLiteral("Invalid original bill adjustment type"));
  return *value;
}

}  // namespace

BillAdjustmentCommand::BillAdjustmentCommand(Fields fields, QString sealedRecovery)
    : f_(std::move(fields)), sealedRecovery_(std::move(sealedRecovery)) {
  // Anchored at both ends, so 63 or 65 digits or an upper-case letter fail. Being static, the
  // pattern is compiled once.
  static const QRegularExpression scope(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
  if (sealedRecovery_.size() > kMaxSealedRecovery) invalidAdjustment();
  if (!isAdjustmentText(f_.idempotencyKey)) invalidAdjustment();
  if (!scope.match(f_.scopeKey).hasMatch()) invalidAdjustment();
  for (qint64 value : {f_.orderId, f_.billId, f_.shiftId, f_.expectedTotalMinor, f_.amountMinor})
    if (!inSafeRange(value)) invalidAdjustment();
  // The amount must stay strictly below the expected total: against 1000, an amount of 999 passes
  // and 1000 is refused.
  if (f_.amountMinor >= f_.expectedTotalMinor) invalidAdjustment();
  if (!isCheckoutCurrencyCode(f_.currency)) invalidAdjustment();
  if (f_.adjustmentType != QLatin1String("discount") &&
      f_.adjustmentType != QLatin1String("manual_discount") &&
      f_.adjustmentType != QLatin1String("rounding"))
    invalidAdjustment();
  if (!isAdjustmentText(f_.reason)) invalidAdjustment();
}

nlohmann::ordered_json BillAdjustmentCommand::toJson() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // text. Moving one changes the compact form of the same command.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["key"] = toUtf8String(f_.idempotencyKey);
  out["scope"] = toUtf8String(f_.scopeKey);
  out["order"] = f_.orderId;
  out["bill"] = f_.billId;
  out["shift"] = f_.shiftId;
  out["expected_total_minor"] = f_.expectedTotalMinor;
  out["amount_minor"] = f_.amountMinor;
  out["currency"] = toUtf8String(f_.currency);
  out["adjustment_type"] = toUtf8String(f_.adjustmentType);
  out["reason"] = toUtf8String(f_.reason);
  return out;
}

std::string BillAdjustmentCommand::toCompactJson() const { return posCompactJson(toJson()); }

BillAdjustmentCommand BillAdjustmentCommand::fromJson(const nlohmann::ordered_json& value) {
  const PosAcceptedNote acceptedInput("BillAdjustmentCommand.fromJson", value);
  const auto version = checkoutStrictInteger(value, "version", 1, 1);
  // An equal count together with the presence of each known key rules out extra keys, since an
  // object is matched against distinct names.
  bool known = value.is_object() && value.size() == kAdjustmentKeys.size() && version;
  if (known)
    for (const char* key : kAdjustmentKeys) known = known && value.contains(key);
  if (!known) throw PosFormatError(QStringLiteral("Unsupported original bill adjustment"));
  Fields fields;
  fields.idempotencyKey = adjustmentText(value, "key");
  fields.scopeKey = adjustmentText(value, "scope");
  fields.orderId = adjustmentInteger(value, "order");
  fields.billId = adjustmentInteger(value, "bill");
  fields.shiftId = adjustmentInteger(value, "shift");
  fields.expectedTotalMinor = adjustmentInteger(value, "expected_total_minor");
  fields.amountMinor = adjustmentInteger(value, "amount_minor");
  fields.currency = adjustmentText(value, "currency");
  fields.adjustmentType = adjustmentText(value, "adjustment_type");
  fields.reason = adjustmentText(value, "reason");
  // The decoded command has an empty sealed recovery; a caller that holds one attaches it with
  // withSealedRecovery.
  return BillAdjustmentCommand(std::move(fields));
}

// Builds a new command through the constructor, so an overlong text throws and this command stays
// unchanged.
BillAdjustmentCommand BillAdjustmentCommand::withSealedRecovery(QString text) const {
  return BillAdjustmentCommand(f_, std::move(text));
}

// Order 7 and bill 7 of one scope produce the same text, so the two kinds of slot must be kept
// apart where they are stored.
QString BillAdjustmentCommand::activeOrderSlot() const {
  return f_.scopeKey + QLatin1Char(':') + QString::number(f_.orderId);
}

QString BillAdjustmentCommand::activeBillSlot() const {
  return f_.scopeKey + QLatin1Char(':') + QString::number(f_.billId);
}

void validateBillAdjustmentCommand(const BillAdjustmentCommand& command) {
  (void)BillAdjustmentCommand::fromJson(command.toJson());
}

// Comparing text is enough because toJson writes the fields in one fixed order.
bool sameBillAdjustmentIntent(const BillAdjustmentCommand& a, const BillAdjustmentCommand& b) {
  return a.toCompactJson() == b.toCompactJson();
}

}  // namespace pos
