/*
 * Takes a damaged row from its stored view to checked evidence. adjustmentRepairSnapshot hashes
 * the view into a revision, reconciliationReference draws scope, key and bill id from that
 * snapshot, and the two verify functions hold the service's answer against the reference and the
 * context. The audit functions build the text that binds a sealed audit to its row, check the
 * outer form of sealed entries and append to a bounded history. No state is kept between calls, so
 * the caller carries snapshot and reference from step to step.
 */
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_repair.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using RepairJson = nlohmann::ordered_json;
// 2^53 - 1, the upper bound for the ids and for the size of the amounts read here.
constexpr qint64 kRepairSafeInteger = 9007199254740991;

// Each tag is fixed printable ASCII and a line feed; none equals another or the backup's.
constexpr char kRepairTag[] = "quorvane.bill-adjustment.repair.v1\n";
constexpr char kReconcileTag[] = "quorvane.bill-adjustment.reconcile.v1\n";
constexpr char kStopIntentTag[] = "quorvane.bill-adjustment.stop-intent.v1\n";
constexpr char kStopAuditTag[] = "quorvane.bill-adjustment.stop-receipt.v1\n";
// sizeof counts the closing zero: kRepairTag has 34 printable characters, the line feed and the
// zero, 36 in all. A tag edited to another length stops the build; audits sealed under the earlier
// text would no longer open.
static_assert(sizeof(kRepairTag) == 36 && sizeof(kReconcileTag) == 39 &&
              sizeof(kStopIntentTag) == 41 && sizeof(kStopAuditTag) == 42);

bool isZeroDigest(const QString& text) { return text == QString(64, QLatin1Char('0')); }

// Stricter than isAdjustmentHexDigest: the optional must be set, and a digest of 64 zeros is
// refused although its form is right.
bool isFingerprint(const std::optional<QString>& text) {
  return text && isAdjustmentHexDigest(*text) && !isZeroDigest(*text);
}

QString repairText(const RepairJson& value) {
  if (!value.is_string()) throw PosFormatError(QStringLiteral("Invalid adjustment repair view"));
  return fromUtf8String(value.get<std::string>());
}

// One to 128 characters from 0x21 to 0x7e. A space (0x20) or a line feed fails, so "a b" is no
// key, and a key that passes cannot break the line layout of the associated data. The anchoring is
// needed because match() would otherwise accept a fitting part of a longer text.
bool isRepairKey(const QString& key) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[\\x21-\\x7e]{1,128}")));
  return posTrim(key) == key && pattern.match(key).hasMatch();
}

}  // namespace

QString adjustmentAuditAssociatedData(AdjustmentAuditPurpose purpose, const QString& scopeKey,
                                      const QString& idempotencyKey, const QString& revision) {
  // The repair tag stands unless another purpose replaces it. The tag brings its own line feed, so
  // the result has four lines: tag, scope, key, revision. Opening an audit needs the same four
  // values as sealing it.
  const char* tag = kRepairTag;
  if (purpose == AdjustmentAuditPurpose::reconciliation) tag = kReconcileTag;
  if (purpose == AdjustmentAuditPurpose::stopIntent) tag = kStopIntentTag;
  if (purpose == AdjustmentAuditPurpose::stopAudit) tag = kStopAuditTag;
  return QString::fromLatin1(tag) + scopeKey + QLatin1Char('\n') + idempotencyKey +
         QLatin1Char('\n') + revision;
}

bool isAdjustmentHexDigest(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    // Comparing code units with ASCII ranges keeps out upper-case hex and the digits of other
    // scripts.
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
}

void validateRepairReference(const QString& scopeKey, const QString& keyHash) {
  if (!isAdjustmentHexDigest(scopeKey) || !isAdjustmentHexDigest(keyHash))
    throw PosFormatError(QStringLiteral("Invalid adjustment repair reference"));
}

// Accepts the stored text as well as a parsed value and works on a copy, so the argument stays
// unchanged.
RepairJson adjustmentRepairHistory(const RepairJson& value) {
  const PosFormatError review(QStringLiteral("Adjustment repair history needs review"));
  RepairJson parsed = value;
  if (value.is_string()) {
    // A damaged row may hold any text here.
    const auto decoded = posParseJson(QByteArray::fromStdString(value.get<std::string>()));
    // Unreadable text is an error, so that a damaged history is not taken for an empty one.
    if (!decoded) throw review;
    parsed = *decoded;
  }
  // Tested after parsing, so both a JSON null and the text "null" count as an empty history.
  if (parsed.is_null()) return RepairJson::array();
  // A full history of 19 entries still reads; 20 are refused.
  if (!parsed.is_array() || parsed.size() > static_cast<size_t>(kAdjustmentRepairHistoryCapacity))
    throw review;
  for (const RepairJson& entry : parsed)
    if (!entry.is_object()) throw review;
  return parsed;
}

RepairJson appendAdjustmentRepairAudit(const RepairJson& history, const RepairJson& entry,
                                       bool reserveFinalReceipt) {
  RepairJson list = adjustmentRepairHistory(history);
  // The reserve counts one place as taken. With 18 entries, a reserving call sees 19 and throws,
  // while a call without the reserve sees 18 and brings the list to 19.
  const size_t taken = list.size() + (reserveFinalReceipt ? 1 : 0);
  if (taken >= static_cast<size_t>(kAdjustmentRepairHistoryCapacity))
    throw PosStateError(QStringLiteral("Adjustment audit capacity exhausted"));
  list.push_back(entry);
  return list;
}

BillAdjustmentRepairSnapshot adjustmentRepairSnapshot(const RepairJson& view) {
  if (!view.is_object()) throw PosFormatError(QStringLiteral("Invalid adjustment repair view"));
  // at() throws nlohmann's out_of_range for a missing key, not a PosFormatError; this holds for
  // the other keys read with at() below as well.
  const RepairJson& command = view.at("command");
  if (command.is_string()) {
    // A text that is not JSON is just what a damaged row may hold.
    const auto decoded = posParseJson(QByteArray::fromStdString(command.get<std::string>()));
    if (decoded && decoded->is_object()) {
      // Only a readable command with a version other than the number 1 is turned away. A missing
      // version or an unreadable text goes on, since such damage is what a repair deals with.
      const auto version = decoded->find("version");
      if (version != decoded->end() && *version != RepairJson(1))
        throw PosFormatError(QStringLiteral("Newer adjustment record requires review"));
    }
  }
  (void)adjustmentRepairHistory(view.at("repairHistory"));
  // Without the sealed original there is nothing to repair from, so no snapshot is made.
  const RepairJson& sealed = view.at("sealedRecovery");
  if (!sealed.is_string() || sealed.get<std::string>().empty())
    throw PosStateError(QStringLiteral("Authenticated original unavailable"));
  BillAdjustmentRepairSnapshot snapshot;
  snapshot.scopeKey = repairText(view.at("scope"));
  snapshot.idempotencyKey = repairText(view.at("key"));
  // The hash covers the whole view, history included, so appending an audit gives the row a new
  // revision. Key order counts too, because ordered_json keeps it.
  snapshot.revision = checkoutSha256Hex(fromUtf8String(posCompactJson(view)));
  RepairJson record = view;
  // The history is erased from a copy, after the revision has been taken from the full view.
  record.erase("repairHistory");
  snapshot.damagedRecord = fromUtf8String(posCompactJson(record));
  snapshot.sealedRecovery = fromUtf8String(sealed.get<std::string>());
  return snapshot;
}

// Reads the id out of a slot text: with the matching scope, "<scope>:42" gives 42, while
// "<scope>:0", "<scope>:042" and "<scope>:" give nothing. Another scope's text gives nothing
// either.
std::optional<qint64> adjustmentInspectionIndexHint(const RepairJson& value,
                                                    const QString& scopeKey) {
  // At most 16 digits, so toLongLong cannot overflow. 9999999999999999 still passes the pattern
  // and is stopped by the bound below.
  static const QRegularExpression digits(
      QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{0,15}")));
  if (!value.is_string()) return std::nullopt;
  const QString text = fromUtf8String(value.get<std::string>());
  const QString prefix = scopeKey + QLatin1Char(':');
  if (!text.startsWith(prefix)) return std::nullopt;
  const QString rest = text.mid(prefix.size());
  if (!digits.match(rest).hasMatch()) return std::nullopt;
  const qint64 id = rest.toLongLong();
  if (id > kRepairSafeInteger) return std::nullopt;
  return id;
}

BillAdjustmentRepairReference reconciliationReference(
    const BillAdjustmentRepairSnapshot& snapshot) {
  const PosFormatError unavailable(QStringLiteral("Original identity unavailable"));
  // The scope and key are read again from the damaged record and must equal the snapshot's fields,
  // so a snapshot whose parts do not belong together yields no reference.
  const auto record = posParseJson(snapshot.damagedRecord.toUtf8());
  if (!record || !record->is_object()) throw unavailable;
  if (checkoutStrictText(*record, "scope") != snapshot.scopeKey ||
      checkoutStrictText(*record, "key") != snapshot.idempotencyKey)
    throw unavailable;
  if (!isAdjustmentHexDigest(snapshot.scopeKey) || !isAdjustmentHexDigest(snapshot.revision) ||
      !isRepairKey(snapshot.idempotencyKey))
    throw unavailable;
  const RepairJson* bill = checkoutMember(*record, "bill");
  // activeTarget is consulted only when no bill member is found. A bill that is found but unusable
  // does not fall back to it.
  if (!bill) bill = checkoutMember(*record, "activeTarget");
  std::optional<qint64> billId;
  // The member may hold the id as an integer or as a slot text of this scope: 42 and "<scope>:42"
  // both give 42.
  if (bill) billId = checkoutStrictInteger(*bill, 1, kRepairSafeInteger);
  if (!billId && bill) billId = adjustmentInspectionIndexHint(*bill, snapshot.scopeKey);
  if (!billId) throw PosFormatError(QStringLiteral("Original bill unavailable"));
  BillAdjustmentRepairReference reference;
  reference.scopeKey = snapshot.scopeKey;
  reference.idempotencyKey = snapshot.idempotencyKey;
  reference.billId = *billId;
  reference.revision = snapshot.revision;
  return reference;
}

BillAdjustmentReconciliationEvidence verifyReconciliationEvidence(
    const RepairJson& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context, const QString& currency) {
  const PosFormatError identity(QStringLiteral("Server identity not proven"));
  if (!answer.is_object() || reference.scopeKey != context.scope()) throw identity;
  // The range checks come on top of the exact comparisons: if context and answer both held 0 they
  // would agree, yet the lower bound of 1 refuses them.
  if (!checkoutStrictInteger(answer, "restaurant_id", 1, kRepairSafeInteger) ||
      !checkoutStrictInteger(answer, "terminal_id", 1, kRepairSafeInteger) ||
      checkoutStrictText(answer, "contract") != QLatin1String("bill_adjustment_recovery_v1") ||
      !checkoutStrictInteger(answer, "restaurant_id", context.restaurantId(),
                             context.restaurantId()) ||
      !checkoutStrictInteger(answer, "terminal_id", context.terminalId(), context.terminalId()))
    throw identity;
  const QString keyHash = billAdjustmentOriginalKeyHash(reference.idempotencyKey);
  if (checkoutStrictText(answer, "original_key_hash") != keyHash) throw identity;
  // A missing status becomes an empty text, which matches none of the accepted values and ends in
  // the identity error.
  const QString status = checkoutStrictText(answer, "status").value_or(QString());
  BillAdjustmentReconciliationEvidence evidence;
  evidence.status = status;
  evidence.billId = reference.billId;
  // These two outcomes carry only status and bill id; the amount, shift and adjustment id stay
  // unset. Callers must look at the status before they read the optionals.
  if (status == QLatin1String("requires_action") || status == QLatin1String("not_recorded"))
    return evidence;
  if (status != QLatin1String("succeeded")) throw identity;

  // From here on the answer is known to concern this key, restaurant and terminal; failures now
  // concern the adjustment itself.
  const PosFormatError unproven(QStringLiteral("Server adjustment not proven"));
  const auto shift = checkoutStrictInteger(answer, "original_shift_id", 1, kRepairSafeInteger);
  // No command is at hand here, unlike in verifyBillAdjustmentReceipt, so the fingerprint is
  // checked for form and taken from the answer instead of being recomputed. The shift is likewise
  // only checked for range.
  const auto fingerprint = checkoutStrictText(answer, "request_fingerprint");
  const RepairJson* adjustment = checkoutMember(answer, "adjustment");
  const RepairJson* bill = checkoutMember(answer, "bill");
  if (!shift || !isFingerprint(fingerprint) || !adjustment || !adjustment->is_object() || !bill ||
      !bill->is_object())
    throw unproven;
  const auto id = checkoutStrictInteger(*adjustment, "id", 1, kRepairSafeInteger);
  // The record must lower the bill: zero and positive amounts fail. The lower bound also keeps the
  // negation below from overflowing.
  const auto amount = checkoutStrictInteger(*adjustment, "amount_minor", -kRepairSafeInteger, -1);
  const auto type = checkoutStrictText(*adjustment, "adjustment_type");
  const auto reason = checkoutStrictText(*adjustment, "reason");
  const RepairJson* adjustments = checkoutMember(*bill, "adjustments");
  if (!id || !amount || checkoutStrictText(*adjustment, "currency") != currency || !type ||
      (*type != QLatin1String("fixed") && *type != QLatin1String("rounding")) || !reason ||
      !checkoutStrictInteger(*bill, "id", reference.billId, reference.billId) ||
      checkoutStrictText(*bill, "currency") != currency || !adjustments || !adjustments->is_array())
    throw unproven;
  int matches = 0;
  bool same = false;
  for (const RepairJson& entry : *adjustments) {
    if (!entry.is_object() || checkoutStrictInteger(entry, "id", *id, *id) == std::nullopt)
      continue;
    // Counting goes on past the first hit, so an id listed twice fails even when both entries are
    // equal.
    ++matches;
    // type and reason are known to be set by now, so a field missing from the entry cannot compare
    // equal to them.
    same = checkoutStrictInteger(entry, "amount_minor", *amount, *amount) &&
           checkoutStrictText(entry, "currency") == currency &&
           checkoutStrictText(entry, "adjustment_type") == type &&
           checkoutStrictText(entry, "reason") == reason;
  }
  if (matches != 1 || !same)
    throw PosFormatError(QStringLiteral("Server adjustment contradicts bill"));
  // The sign is turned for the caller: a recorded -500 becomes 500.
  evidence.amountMinor = -*amount;
  evidence.currency = currency;
  evidence.originalKeyHash = keyHash;
  evidence.requestFingerprint = *fingerprint;
  evidence.originalShiftId = shift;
  evidence.adjustmentId = id;
  return evidence;
}

BillAdjustmentUnrecordedStopEvidence verifyUnrecordedStopEvidence(
    const RepairJson& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context) {
  const PosFormatError unproven(QStringLiteral("Original fence identity not proven"));
  if (!answer.is_object() || reference.scopeKey != context.scope()) throw unproven;
  const QString keyHash = billAdjustmentOriginalKeyHash(reference.idempotencyKey);
  const QString status = checkoutStrictText(answer, "status").value_or(QString());
  const auto fence = checkoutStrictText(answer, "fence_fingerprint");
  // Both statuses pass as evidence. Only "abandoned" says that the request is stopped, so the
  // caller must still tell it from "requires_action".
  if (checkoutStrictText(answer, "contract") !=
          QLatin1String("bill_adjustment_unrecorded_stop_v1") ||
      !checkoutStrictInteger(answer, "restaurant_id", context.restaurantId(),
                             context.restaurantId()) ||
      !checkoutStrictInteger(answer, "terminal_id", context.terminalId(), context.terminalId()) ||
      !checkoutStrictInteger(answer, "bill_id", reference.billId, reference.billId) ||
      checkoutStrictText(answer, "original_key_hash") != keyHash ||
      (status != QLatin1String("abandoned") && status != QLatin1String("requires_action")) ||
      !isFingerprint(fence))
    throw unproven;
  // Filled by position in the order of the struct's members. The three neighbouring ids have the
  // same type, so a swap would compile without an error.
  return {status,  context.scope(), reference.billId, context.restaurantId(), context.terminalId(),
          keyHash, *fence};
}

void validateEncryptedAdjustmentAudit(const RepairJson& entry,
                                      const BillAdjustmentRepairSnapshot& snapshot,
                                      const QStringList& allowedKinds) {
  const PosFormatError invalid(QStringLiteral("Invalid reconciliation audit"));
  // The six members are version, kind, key, revision, nonce and ciphertext. The exact size
  // together with the checks below leaves no room for an extra one.
  if (!entry.is_object() || entry.size() != 6 || !checkoutStrictInteger(entry, "version", 1, 1))
    throw invalid;
  const auto kind = checkoutStrictText(entry, "kind");
  const auto key = checkoutStrictText(entry, "key");
  const auto nonce = checkoutStrictText(entry, "nonce");
  const auto ciphertext = checkoutStrictText(entry, "ciphertext");
  // Only the envelope is checked; nothing is decrypted. The revision ties the entry to this very
  // snapshot, so an audit based on an earlier state of the row is refused. The key must be a
  // digest, and the ciphertext may have at most 11000 characters.
  if (!kind || !allowedKinds.contains(*kind) ||
      checkoutStrictText(entry, "revision") != snapshot.revision || !key ||
      !isAdjustmentHexDigest(*key) || !nonce || nonce->isEmpty() || !ciphertext ||
      ciphertext->isEmpty() || ciphertext->size() > 11000)
    throw invalid;
}

void validateReconciliationAudit(const RepairJson& entry,
                                 const BillAdjustmentRepairSnapshot& snapshot) {
  // Two closing kinds are accepted. A stop intent is not among them and fails here.
  validateEncryptedAdjustmentAudit(entry, snapshot,
                                   {QStringLiteral("server_succeeded_reconciliation_v1"),
                                    QStringLiteral("unrecorded_server_stop_v1")});
}

void validateUnrecordedStopIntentAudit(const RepairJson& entry,
                                       const BillAdjustmentRepairSnapshot& snapshot) {
  // The counterpart: an intent passes, a closing audit does not.
  validateEncryptedAdjustmentAudit(entry, snapshot, {QStringLiteral("unrecorded_stop_intent_v1")});
}

}  // namespace pos
