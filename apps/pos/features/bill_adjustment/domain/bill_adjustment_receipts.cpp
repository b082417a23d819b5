/*
 * Believes an answer about a lost adjustment only if its identity fields equal values worked out
 * here from the local command and the context. Both free verify functions first tie the command to
 * the context, then gather the envelope checks in one ReceiptProof and throw PosFormatError on a
 * mismatch. The receipt check goes on to compare the nested record with the bill's own list and
 * maps the bill last. The class methods forward to these functions and to the repair checks, and
 * hold no state.
 */
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_repair.h"
#include "apps/pos/features/checkout/domain/checkout_answer_mapping.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// 2^53 - 1: up to here a double holds every integer exactly. It is the upper bound for record ids
// and bill totals.
constexpr qint64 kReceiptSafeInteger = 9007199254740991;

// Folds many field checks into one flag so that the caller throws once. Once ok is false it stays
// false and later checks no longer read the answer. The answer is held by reference and must
// outlive the proof.
struct ReceiptProof {
  const nlohmann::ordered_json& answer;
  bool ok = true;

  void text(const char* key, const QString& expected) {
    ok = ok && checkoutStrictText(answer, key) == expected;
  }
  // The expected value is both ends of the range, so only an exact match passes. Presence is
  // tested, not the number, so an expected 0 could match too.
  void integer(const char* key, qint64 expected) {
    ok = ok && checkoutStrictInteger(answer, key, expected, expected).has_value();
  }
};

// Ids of 0 or below are refused before any comparison, so an answer that carries 0 cannot match a
// context that also holds 0.
bool contextFits(const BillAdjustmentCommand& command, const RefundCommandContext& context) {
  return command.scopeKey() == context.scope() && context.restaurantId() > 0 &&
         context.terminalId() > 0;
}

// The service writes discounts as "fixed"; a rounding stays "rounding".
bool recordedTypeFits(const QString& recorded, const QString& commandType) {
  // A recorded "fixed" fails for a "rounding" command, and a recorded "rounding" fails for a
  // command of any other type.
  if (recorded == commandType) return true;
  return recorded == QLatin1String("fixed") && commandType != QLatin1String("rounding");
}

// Applied both to the answer's own record and to its entry in the bill, which holds the two to the
// same amount, currency, type and reason.
bool isAdjustmentRecord(const nlohmann::ordered_json& record,
                        const BillAdjustmentCommand& command) {
  if (!record.is_object() || !checkoutStrictInteger(record, "id", 1, kReceiptSafeInteger))
    return false;
  const auto type = checkoutStrictText(record, "adjustment_type");
  // The command holds the reduction as a positive amount and the record holds it negated: a
  // command of 500 needs a recorded -500.
  return checkoutStrictInteger(record, "amount_minor", -command.amountMinor(),
                               -command.amountMinor()) &&
         checkoutStrictText(record, "currency") == command.currency() && type &&
         recordedTypeFits(*type, command.adjustmentType()) &&
         checkoutStrictText(record, "reason") == command.reason();
}

}  // namespace

// The operation name and the line feed are part of the hashed text. A change to either makes the
// receipts of keys already sent fail.
QString billAdjustmentOriginalKeyHash(const QString& idempotencyKey) {
  return checkoutSha256Hex(QStringLiteral("settlement_bill.adjust\n") + idempotencyKey);
}

QString billAdjustmentRequestFingerprint(qint64 restaurantId,
                                         const BillAdjustmentCommand& command) {
  // Order and separators must stay as they are. Restaurant 7, bill 42, "fixed", 500, reason "late"
  // and expected total 3000 give "7|42|fixed|500|late|expected_total_minor|3000". The amount is
  // the command's own, not the negated one of the record.
  const QStringList values{QString::number(restaurantId),
                           QString::number(command.billId()),
                           command.adjustmentType(),
                           QString::number(command.amountMinor()),
                           command.reason(),
                           QStringLiteral("expected_total_minor"),
                           QString::number(command.expectedTotalMinor())};
  // ":bill_id" is hashed literally; the actual bill id enters as the second value.
  return checkoutSha256Hex(QStringLiteral("POST\n/v2/settlement-bills/:bill_id/adjustments\n") +
                           values.join(QLatin1Char('|')));
}

CheckoutBill verifyBillAdjustmentReceipt(const nlohmann::ordered_json& answer,
                                         const BillAdjustmentCommand& command,
                                         const RefundCommandContext& context) {
  // Built from the command and the context alone, so the answer cannot supply the value it is
  // measured against.
  const QString fingerprint = billAdjustmentRequestFingerprint(context.restaurantId(), command);
  const PosFormatError unproven(QStringLiteral("Original adjustment is not proven"));
  if (!contextFits(command, context) || !answer.is_object()) throw unproven;
  ReceiptProof proof{answer};
  proof.text("contract", QStringLiteral("bill_adjustment_recovery_v1"));
  proof.text("status", QStringLiteral("succeeded"));
  proof.integer("restaurant_id", context.restaurantId());
  proof.integer("terminal_id", context.terminalId());
  // The shift comes from the command, since the context is asked only for restaurant and terminal.
  proof.integer("original_shift_id", command.shiftId());
  proof.text("original_key_hash", billAdjustmentOriginalKeyHash(command.idempotencyKey()));
  proof.text("request_fingerprint", fingerprint);
  const nlohmann::ordered_json* adjustment = checkoutMember(answer, "adjustment");
  const nlohmann::ordered_json* bill = checkoutMember(answer, "bill");
  // The order of the tests matters: each pointer is checked for null before it is dereferenced.
  if (!proof.ok || !adjustment || !isAdjustmentRecord(*adjustment, command) || !bill ||
      !bill->is_object())
    throw unproven;
  const nlohmann::ordered_json* listed = checkoutMember(*bill, "adjustments");
  if (!checkoutStrictInteger(*bill, "id", command.billId(), command.billId()) ||
      checkoutStrictText(*bill, "currency") != command.currency() ||
      !checkoutStrictInteger(*bill, "total_minor", 0, kReceiptSafeInteger) || !listed ||
      !listed->is_array())
    throw unproven;
  // The const operator[] needs the key to exist. isAdjustmentRecord has already shown "id" to be
  // an integer from 1 to kReceiptSafeInteger.
  const qint64 adjustmentId = (*adjustment)["id"].get<qint64>();
  int matches = 0;
  bool matchValid = false;
  for (const auto& entry : *listed) {
    if (!entry.is_object() ||
        checkoutStrictInteger(entry, "id", adjustmentId, adjustmentId) == std::nullopt)
      continue;
    // The loop does not stop at the first hit, so a bill that lists the id twice ends with 2 and
    // is refused even if both entries agree. matchValid describes the last hit only, which is
    // enough because the count must be 1.
    ++matches;
    matchValid = isAdjustmentRecord(entry, command);
  }
  if (matches != 1 || !matchValid)
    throw PosFormatError(QStringLiteral("Original adjustment receipt contradicts bill"));
  return mapCheckoutBill(*bill, command.currency());
}

// Returning without an exception is the whole result. A stop has no nested bill or adjustment, so
// the bill id is checked on the answer itself.
void verifyBillAdjustmentStop(const nlohmann::ordered_json& answer,
                              const BillAdjustmentCommand& command,
                              const RefundCommandContext& context) {
  const QString fingerprint = billAdjustmentRequestFingerprint(context.restaurantId(), command);
  const PosFormatError unproven(QStringLiteral("Original adjustment stop is not proven"));
  if (!contextFits(command, context) || !answer.is_object()) throw unproven;
  ReceiptProof proof{answer};
  proof.text("contract", QStringLiteral("bill_adjustment_stop_v1"));
  proof.text("status", QStringLiteral("abandoned"));
  proof.integer("restaurant_id", context.restaurantId());
  proof.integer("terminal_id", context.terminalId());
  proof.integer("bill_id", command.billId());
  proof.text("original_key_hash", billAdjustmentOriginalKeyHash(command.idempotencyKey()));
  proof.text("request_fingerprint", fingerprint);
  if (!proof.ok) throw unproven;
}

CheckoutBill BillAdjustmentReceipts::verifyReceipt(const nlohmann::ordered_json& answer,
                                                   const BillAdjustmentCommand& command,
                                                   const RefundCommandContext& context) const {
  return verifyBillAdjustmentReceipt(answer, command, context);
}

void BillAdjustmentReceipts::verifyStop(const nlohmann::ordered_json& answer,
                                        const BillAdjustmentCommand& command,
                                        const RefundCommandContext& context) const {
  verifyBillAdjustmentStop(answer, command, context);
}

std::shared_ptr<const BillAdjustmentReconciliationEvidence>
BillAdjustmentReceipts::verifyReconciliationEvidence(
    const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context, const QString& currency) const {
  // The pos:: qualifier is needed: the member of the same name hides the free function, and an
  // unqualified call would look up the member. The same holds for the unrecorded stop below.
  return std::make_shared<const BillAdjustmentReconciliationEvidence>(
      pos::verifyReconciliationEvidence(answer, reference, context, currency));
}

std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>
BillAdjustmentReceipts::verifyUnrecordedStopEvidence(
    const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context) const {
  return std::make_shared<const BillAdjustmentUnrecordedStopEvidence>(
      pos::verifyUnrecordedStopEvidence(answer, reference, context));
}

}  // namespace pos
