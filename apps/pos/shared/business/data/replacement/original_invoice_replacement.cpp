// The replacement of an F2 the terminal issued for a cash sale by an F3 with the guest's details:
// the preparation that freezes the request, the issue that writes the F3 with its relation, its
// journal operation, its sync action and the command's new state in one transaction, and the
// reads that accept an issued replacement only once every stored part of it proves the others.
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using ReplaceJson = nlohmann::ordered_json;
using ReplaceArgs = std::vector<PosSqlValue>;

// The limits are separate because they go with different texts: the recipient as entered, the plan
// with the F2 it repeats, the scope, and one journal body. kPrefixBytes binds a single body and
// not the whole walk, so a long journal passes as long as no one row goes over 8388608 bytes. It
// is also stored in the proof, which means that changing it stops proofs kept under the old limit
// from being taken up.
constexpr qint64 kRecipientBudget = 4096;
constexpr qint64 kPlanBudget = 262144;
constexpr qint64 kScopeBudget = 65536;
constexpr qint64 kPrefixBytes = 8388608;

constexpr const char* kNotThisIssuer = "Original completed cash F2 does not match this issuer";
constexpr const char* kFulfillmentUnbound =
    "Original fulfillment is not bound to this cash invoice";
// Raised for a body that is not an object, for a body that disagrees with its row, for text that
// is not the canonical rendering, and for a walk that ends short of the count. The one message
// covers them alike, so the cause has to be found by reading the journal row after the last one
// proven.
constexpr const char* kPrefixAltered =
    "Original business prefix has a missing or altered operation";
constexpr const char* kProofChanged = "Original issued replacement proof changed";
constexpr const char* kNotBoundToGrant =
    "Issued replacement is not bound to its original issuance grant";
constexpr const char* kFrozenPlanDiffers = "Original replacement no longer matches its frozen plan";
constexpr const char* kFiscalFactsChanged = "Original issued replacement changed fiscal facts";

// Being [[noreturn]], it lets a caller dereference an optional right after the test that refuses
// an empty one. The exception leaves the coroutine at its co_await, so nothing after a refused
// check runs. The text goes through fromLatin1, so it has to stay within Latin-1.
[[noreturn]] void refuse(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Equality and frozen texts in this code rest on this rendering. Stored text is compared with a
// fresh rendering character by character, so a value must go through here before it is set against
// a stored string.
QString canonical(const ReplaceJson& value, qint64 budget = 65536) {
  return fiscalCanonicalJson(value, budget);
}

// Compares rendered text instead of the parsed values, which gives the same notion of equality as
// the comparisons with stored JSON. Both sides are rendered under the same budget, so callers
// comparing invoices or plans pass kPlanBudget in place of the default.
bool sameJson(const ReplaceJson& a, const ReplaceJson& b, qint64 budget = 65536) {
  return canonical(a, budget) == canonical(b, budget);
}

// Equal size plus presence of each named key means there is no extra key, provided the list itself
// names no key twice. With four keys asked, an object holding those four and a fifth fails on
// size, and one with four members of which one is spelt differently fails on contains.
bool hasExactKeys(const ReplaceJson& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys)
    if (!object.contains(key)) return false;
  return true;
}

// A value that fiscalStrictInteger cannot read gives false and not an exception, so a conjunction
// of checks ends in its own refusal.
bool isIntegerValue(const ReplaceJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// A value that is not text, or text that is no zoned instant, gives none. The callers count none
// as a mismatch, so an unreadable time refuses the act the same way a different time does. The
// result is in the same milliseconds as the occurredAtMillis columns it is compared with.
std::optional<qint64> zonedMillis(const ReplaceJson& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<FiscalInstant> instant =
      readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()));
  if (!instant) return std::nullopt;
  return LocalBusinessFrame::occurrenceMillis(*instant);
}

// Returns the parsed body by value. Callers that pick a member straight from the call have to copy
// that member, because the body is a temporary that ends with the statement.
ReplaceJson bodyOf(const POSBusinessOperation& row) {
  const ReplaceJson body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) throw PosTypeError();
  return body;
}

// A statement without a value counts as 0, while a value that is not an integer makes std::get
// throw. The statement and its arguments are captured by copy because the step runs inside the
// awaited call. The statement may also pack several counts into one number, as the check for
// refunds and splits does.
QCoro::Task<qint64> replacementCount(POSLocalDatabase& database, PosTransaction* transaction,
                                     QString statement, ReplaceArgs args) {
  std::function<qint64(PosSqlConnection&)> step = [statement, args](PosSqlConnection& c) {
    const std::optional<PosSqlValue> value = c.scalar(statement, args);
    return value ? std::get<qint64>(*value) : qint64(0);
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const qint64 count = co_await reading;
  co_return count;
}

// The column name becomes part of the statement text and has to be a name written in the code; the
// value is bound. LIMIT 2 is what makes a duplicate visible: no row gives none, one row is
// returned, and two are refused instead of one being picked by chance.
QCoro::Task<std::optional<POSFiscalReplacement>> replacementRelation(POSLocalDatabase& database,
                                                                     PosTransaction& transaction,
                                                                     QString scopeKey,
                                                                     QString column,
                                                                     QString value) {
  auto reading = originalBusinessRows<POSFiscalReplacement>(
      database, &transaction,
      QStringLiteral("WHERE scope_key = ? AND ") + column + QStringLiteral(" = ? LIMIT 2"),
      {scopeKey, value});
  const std::vector<POSFiscalReplacement> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  if (rows.size() != 1) refuse("Exact local business row required");
  std::optional<POSFiscalReplacement> relation = rows.front();
  co_return relation;
}

// The record's snapshot_json: its document, invoice snapshot and tax summaries.
ReplaceJson recordSnapshot(const POSFiscalRecord& record) {
  // Checking here that the document is an object is what lets the callers use at("document")
  // without a test of their own. A snapshot of another shape throws PosTypeError, which is
  // distinct from the PosStateError of a failed comparison.
  const ReplaceJson snapshot = readFiscalJson(record.snapshotJson);
  if (!snapshot.is_object() || !originalMember(snapshot, "document").is_object()) {
    throw PosTypeError();
  }
  return snapshot;
}

// True when the value is an object naming the identity's producer, system and installation.
bool replacementPermanentIdentityMatches(const ReplaceJson& value, const ReplaceJson& identity) {
  if (!value.is_object()) return false;
  for (const char* key : {"producer_tax_identifier", "system_id", "installation_number"}) {
    // Three members are compared and the rest of the identity is left out, so an F2 whose identity
    // differs elsewhere is still accepted as coming from this installation. The proof of an issued
    // F3 is stricter and compares the whole system_identity with the registration of its grant.
    if (fiscalMemberOrNull(value, key) != fiscalMemberOrNull(identity, key)) return false;
  }
  return true;
}

// Sets the freshly read source against what the command froze when it was prepared. It runs twice
// during an issue, once before the plan is used and again inside the commit, so a source that
// moved at either point stops the act before a row is written for it.
void requireReplacementCommandSource(const LocalInvoiceReplacementCommand& command,
                                     const POSFiscalRecord& original,
                                     const POSBusinessOperation& cash,
                                     const FiscalOriginalCashInvoiceReplacementSource& verified) {
  if (original.operationKey != command.originalFiscalOperationKey() ||
      cash.operationKey != command.originalCashOperationKey() ||
      verified.sourceFingerprint() != command.sourceFingerprint() ||
      original.recordHash != command.sourceRecordHash() ||
      original.contentFingerprint != command.sourceContentFingerprint()) {
    refuse("Prepared replacement no longer matches its source");
  }
}

// The fifteen facts of the cash sale the source verification is sent.
ReplaceJson replacementCashFacts(const POSBusinessOperation& cash,
                                 const POSBusinessPayment& payment) {
  // Most facts come from the payment row, while the authorization fingerprint and the time come
  // from the signed body of the cash act. The issue and the later check of a recorded act both
  // build their facts here, so the two send the same shape; a change to the list reaches
  // replacements already issued as well as new ones.
  const ReplaceJson body = bodyOf(cash);
  return ReplaceJson{
      {"operation_key", fiscalUtf8(cash.operationKey)},
      {"fiscal_operation_key", fiscalUtf8(payment.fiscalOperationKey)},
      {"payment_no", fiscalUtf8(payment.paymentNo)},
      {"order_no", fiscalUtf8(payment.orderNo)},
      {"bill_no", fiscalUtf8(payment.billNo)},
      {"shift_no", fiscalUtf8(payment.shiftNo)},
      {"staff_no", fiscalUtf8(payment.staffNo)},
      {"authorization_fingerprint", fiscalMemberOrNull(body, "authorization_fingerprint")},
      {"request_fingerprint", fiscalUtf8(cash.requestFingerprint)},
      {"occurred_at_utc", fiscalMemberOrNull(body, "occurred_at_utc")},
      {"amount_minor", payment.amountMinor},
      {"tip_minor", payment.tipMinor},
      {"tendered_minor", payment.tenderedMinor},
      {"change_minor", payment.changeMinor},
      {"currency", fiscalUtf8(payment.currency)}};
}

// Both halves are needed: a row that still has the pending status but already carries a final
// receipt does not count as pending.
bool isPendingOperation(const POSBusinessOperation& row) {
  return row.status == QLatin1String("pending_final_ingestion") && !row.finalReceiptJson;
}

// The ready and pick-up acts of the order: bound to it, before the payment, and the F2's
// operation date that of the pick-up.
QCoro::Task<void> replacementFulfillment(SqlLocalFiscalRepository& fiscal,
                                         POSLocalDatabase& database, PosTransaction& transaction,
                                         LocalFiscalScope scope, POSBusinessOperation create,
                                         POSBusinessOperation cash, ReplaceJson document,
                                         POSBusinessPayment payment) {
  const QString scopeKey = scope.scopeKey();
  auto listing = locatedOriginalOperationKeys(
      database, &transaction, scopeKey,
      OriginalOperationLookup{{QStringLiteral("order.ready"), QStringLiteral("order.complete")},
                              QStringLiteral("source_order_operation_key"),
                              create.operationKey,
                              3,
                              {},
                              {}});
  const std::vector<QString> keys = co_await listing;
  // Two keys are required here, and the loop below demands order.ready at the first place and
  // order.complete at the second. Two ready acts without a pick-up therefore pass this test and
  // fail in the loop.
  if (keys.size() != 2) refuse("Actual ready and pickup facts are required");

  // Starting from the order's create makes the first pass prove that the ready act follows it, and
  // the second that the pick-up follows the ready act. With the create at sequence 10 and the cash
  // at 20, a ready act at 14 and a pick-up at 17 pass; a pick-up at 21 is refused as it comes
  // after the payment. Sequences must rise strictly, while times may be equal.
  POSBusinessOperation previous = create;
  for (int i = 0; i < 2; ++i) {
    const bool pickup = i == 1;
    auto reading = originalBusinessOperationRow(database, &transaction, scopeKey, keys[i]);
    const POSBusinessOperation act = co_await reading;
    auto authorizing =
        fiscal.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, act, &transaction);
    const FiscalVerifiedGrant grant = co_await authorizing;
    // This is a copy because the parsed body is a temporary. The timezone below comes from the
    // grant of this act and not of the cash sale, since the ready act and the pick-up may have
    // been made under grants of their own.
    const ReplaceJson facts = originalMember(bodyOf(act), "facts");
    const QString timezone = grant.registration().issueTimezone();
    // The key check has to come first: the at() calls further on throw for an absent key, and &&
    // keeps them from running on facts of another shape. The last term computes the fingerprint
    // again from the facts, so facts edited without their request fingerprint are refused even
    // when the references all agree. The ready act must have a null ready_operation_key, and the
    // pick-up must name the ready act just walked.
    const bool bound =
        hasOriginalFulfillmentFactKeys(facts) && isPendingOperation(act) &&
        act.operationType ==
            (pickup ? QLatin1String("order.complete") : QLatin1String("order.ready")) &&
        act.operationSequence > previous.operationSequence &&
        act.operationSequence < cash.operationSequence &&
        act.occurredAtMillis >= previous.occurredAtMillis &&
        act.occurredAtMillis <= cash.occurredAtMillis &&
        isOriginalTextValue(facts.at("order_no"), payment.orderNo) &&
        isOriginalTextValue(facts.at("bill_no"), payment.billNo) &&
        isOriginalTextValue(facts.at("shift_no"), payment.shiftNo) &&
        isOriginalTextValue(facts.at("source_order_operation_key"), create.operationKey) &&
        (pickup ? isOriginalTextValue(facts.at("ready_operation_key"), previous.operationKey)
                : facts.at("ready_operation_key").is_null()) &&
        isOriginalTextValue(
            facts.at("fulfillment_confirmation"),
            pickup ? QStringLiteral("customer_picked_up") : QStringLiteral("kitchen_ready")) &&
        isOriginalTextValue(facts.at("completion_timezone"), timezone) &&
        LocalBusinessFrame::fingerprint(scope, act.operationType, facts) == act.requestFingerprint;
    if (!bound) refuse(kFulfillmentUnbound);
    if (pickup) {
      // The factor 1000 turns milliseconds into microseconds. The date is worked out again from
      // the pick-up's own instant and timezone and compared with what the F2 froze, so an F2 dated
      // by the moment of payment is refused when that moment differs from the pick-up, even on the
      // same day.
      auto capturing = fiscal.businessTransaction().captureIssueTime(
          FiscalInstant::utc(act.occurredAtMillis * 1000), timezone);
      const FiscalIssueTimeValues issued = co_await capturing;
      const std::optional<qint64> at =
          zonedMillis(originalMember(document, "operation_at_snapshot"));
      if (!isIntegerValue(originalMember(document, "operation_date_rule_version"), 1) ||
          !isOriginalTextValue(originalMember(document, "operation_date_snapshot"),
                               issued.issuedDateSnapshot) ||
          !isOriginalTextValue(originalMember(document, "operation_timezone_snapshot"), timezone) ||
          !at || *at != act.occurredAtMillis) {
        refuse("Original F2 transaction date differs from actual pickup");
      }
    }
    previous = act;
  }
}

}  // namespace

// The weaker of the two guards: it serves reads of what is already issued. Methods call it on
// entry and again before returning, because the authority can change while a co_await is
// suspended, and a result obtained under a lapsed authority must not be handed out.
void OriginalInvoiceReplacement::replacementHistoryReader(const LocalFiscalScope& scope) const {
  historyScope(scope);
  if (!fiscal_.isCurrentAuthority()) refuse("Current invoice replacement reader is unavailable");
}

// The stronger guard for acts and for the reads that prepare them. The explicit this-> is needed
// because the parameter hides the member function of the same name.
void OriginalInvoiceReplacement::replacementReader(const LocalFiscalScope& scope) const {
  this->scope(scope);
  replacementHistoryReader(scope);
}

// ---- Prefix ----

namespace {

// How far a walk of the scope's journal got: every row up to `sequence` is there once, chained
// to the one before, as written and of the journal's scope. Kept with the connection, it lets
// the next walk begin after it.
struct ReplacementPrefixProof {
  // Zero stands for nothing walked yet. The next row must be number sequence + 1 and must name
  // operationKey as its predecessor, so these two values are the whole link between what was
  // proven and what follows.
  qint64 sequence = 0;
  QString operationKey;
  QByteArray digest;      // SHA-256 chained over the bodies walked, in order
  qint64 bodyBudget = 0;  // the largest body it admitted
  // The canonical text of the scope. Each body's scope is compared with it, and a kept proof
  // holding another text is not taken up.
  QString journalScope;
  QSet<QString> refundedPayments;  // what its refund.cash acts name as facts.payment_no
};

// The journal's rows this connection writes in a column the walk reads: an update of a status,
// a receipt or a request leaves a kept proof standing.
constexpr FiscalKeptWatch kReplacementPrefixWatch{
    "replacement_prefix", "pos_business_operations", "",
    "scope_key, operation_key, operation_sequence, operation_type, staff_no, "
    "request_fingerprint, payload_json, occurred_at_millis"};

// Whether the rows this connection wrote since the proof was kept are all rows after it, of the
// scope; anything else (a row of the proof rewritten, moved or deleted) puts it in doubt.
bool replacementPrefixExtended(PosSqlConnection& c, const QString& scopeKey,
                               const ReplacementPrefixProof& proof, std::vector<qint64> written) {
  // An empty list means the watched columns were not written since, so the proof stands as it is.
  // The list is sorted and made unique because SQL counts a row once however often its rowid is
  // listed. Rowids 41, 42, 42 become 41, 42, and the proof holds if the count is 2. If 41 was
  // deleted, belongs to another scope or lies inside the proven part, the count is 1 and the
  // journal is walked from its start.
  if (written.empty()) return true;
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  const std::optional<PosSqlValue> after =
      c.scalar(QStringLiteral("SELECT count(*) FROM pos_business_operations WHERE rowid IN "
                              "(SELECT value FROM json_each(?1)) AND scope_key = ?2 AND "
                              "operation_sequence > ?3"),
               {fiscalRowidList(written), scopeKey, proof.sequence});
  const qint64* count = after ? std::get_if<qint64>(&*after) : nullptr;
  return count && *count == static_cast<qint64>(written.size());
}

// Returns a reference into the row, so it may be used while the row lives, which for a walk is the
// length of one callback. A NULL or a column of another type throws PosTypeError instead of
// passing for an empty text.
const QString& prefixText(const PosResultRow& row, int column) {
  const QString* text = std::get_if<QString>(&row.at(column));
  if (!text) throw PosTypeError();
  return *text;
}

qint64 prefixInteger(const PosResultRow& row, int column) {
  const qint64* number = std::get_if<qint64>(&row.at(column));
  if (!number) throw PosTypeError();
  return *number;
}

// One journal row after `proof`, checked as written and added to it: one row in memory at a
// time, the byte budget binding each body.
// Without a payment (an early walk), no refund stops it: the act asks its payment of the proof.
void extendReplacementPrefix(ReplacementPrefixProof& proof, const PosResultRow& row,
                             const QString* paymentNo) {
  // Column numbers 0 to 6 follow the order of the select in kReplacementPrefixRows. Moving a
  // column there without moving it here would compare the wrong pairs.
  const qint64 sequence = prefixInteger(row, 0);
  const QString& operationKey = prefixText(row, 1);
  const QString& operationType = prefixText(row, 2);
  const QString& payloadJson = prefixText(row, 6);
  // The size is tested before the parse, so a body over the limit is refused without being read
  // into memory as JSON.
  if (textUtf8Bytes(payloadJson) > proof.bodyBudget) {
    refuse("Original business prefix exceeds verification budget");
  }
  const ReplaceJson body = readFiscalJson(payloadJson);
  if (!body.is_object()) refuse(kPrefixAltered);
  const ReplaceJson& previousKey = originalMember(body, "previous_operation_key");
  const std::optional<qint64> occurred = zonedMillis(originalMember(body, "occurred_at_utc"));
  // The first row of a journal must have a null previous key, and a later one must name the key of
  // the row before it. After row 57 with key K57, row 58 has to carry K57; a null there is as
  // wrong as another key.
  const bool chained = proof.sequence == 0 ? previousKey.is_null()
                                           : isOriginalTextValue(previousKey, proof.operationKey);
  // A gap shows as a sequence that is not the next one: after 57, row 59 is refused. The other
  // terms compare each column with its copy in the body, so an edit to a column alone, or to the
  // body alone, is found. An unreadable time counts as a mismatch.
  if (sequence != proof.sequence + 1 ||
      !isIntegerValue(originalMember(body, "operation_sequence"), sequence) ||
      !isOriginalTextValue(originalMember(body, "operation_key"), operationKey) ||
      !isOriginalTextValue(originalMember(body, "operation_type"), operationType) ||
      !isOriginalTextValue(originalMember(body, "staff_no"), prefixText(row, 3)) ||
      !isOriginalTextValue(originalMember(body, "request_fingerprint"), prefixText(row, 4)) ||
      !chained || !occurred || *occurred != prefixInteger(row, 5)) {
    refuse(kPrefixAltered);
  }
  const ReplaceJson& facts = originalMember(body, "facts");
  // The stored text has to equal the canonical rendering of what it parses to, so a payload
  // rewritten with other spacing is refused even if its values are the same. The size limit for
  // that rendering depends on the kind of operation and its facts.
  if (canonical(originalMember(body, "scope"), kScopeBudget) != proof.journalScope ||
      canonical(body, originalBusinessPayloadLimit(operationType, facts)) != payloadJson) {
    refuse(kPrefixAltered);
  }
  // With a payment given, a refund of that payment stops the walk at once. Without one, the refund
  // is noted and the walk goes on, because a page walked early does not know which sale will be
  // replaced. The noted payments are what lets a later act reject a refund that lies in rows it
  // does not read again.
  if (operationType == QLatin1String("refund.cash")) {
    const ReplaceJson& refunded = originalMember(facts, "payment_no");
    if (paymentNo && isOriginalTextValue(refunded, *paymentNo)) {
      refuse("Original refund history prevents a new replacement");
    }
    if (refunded.is_string()) proof.refundedPayments.insert(originalText(refunded));
  }
  const QByteArray utf8 = payloadJson.toUtf8();
  QCryptographicHash digest(QCryptographicHash::Sha256);
  digest.addData(proof.digest);
  digest.addData(utf8);
  proof.digest = digest.result();
  // The position moves on after the checks, since they compare the row with the previous sequence
  // and key. From here the next row is measured against this one.
  proof.sequence = sequence;
  proof.operationKey = operationKey;
}

// The proof kept from an earlier walk while nothing it rests on can have changed unseen, else
// an empty one.
ReplacementPrefixProof replacementPrefixStart(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& journalScope,
                                              const FiscalKeptStamp& stamp) {
  // The empty proof has sequence 0, which makes the walk begin at the first row. A kept proof
  // replaces it when the body limit and the scope text are the same and the rows written since are
  // additions after it; when one of these fails, the cost is a full walk and not a refusal. The
  // kept value is copied, so the walk extends its own proof and leaves the shared one unchanged.
  ReplacementPrefixProof proof;
  proof.bodyBudget = kPrefixBytes;
  proof.journalScope = journalScope;
  const std::optional<FiscalKept<ReplacementPrefixProof>> kept =
      fiscalKept<ReplacementPrefixProof>(c, kReplacementPrefixWatch, stamp, scopeKey.toStdString());
  if (kept && kept->value->bodyBudget == proof.bodyBudget &&
      kept->value->journalScope == journalScope &&
      replacementPrefixExtended(c, scopeKey, *kept->value, kept->written)) {
    proof = *kept->value;
  }
  return proof;
}

// The rows are read by column number, so the order of the columns is part of the contract with the
// code that checks them. The paged walk adds a LIMIT to the end of this text, so ORDER BY has to
// stay last.
constexpr const char* kReplacementPrefixRows =
    "SELECT operation_sequence, operation_key, operation_type, staff_no, request_fingerprint, "
    "occurred_at_millis, payload_json FROM pos_business_operations WHERE scope_key = ? AND "
    "operation_sequence > ? ORDER BY operation_sequence";

// The prefix check on the connection: the journal's head, then the rows after a proof kept
// from an earlier walk while nothing it rests on can have changed unseen, else every row; the
// new proof is kept for the next walk.
void requireReplacementPrefixOn(PosSqlConnection& c, const QString& scopeKey,
                                const QString& journalScope, const QString& paymentNo) {
  // Two rows are asked for so that a second head for the scope is noticed. The head says how far
  // the journal should reach, which the rows alone cannot tell: a journal cut off at its end is
  // still perfectly chained.
  const std::vector<POSFiscalInstallation> heads = c.selectRows<POSFiscalInstallation>(
      QStringLiteral("WHERE scope_key = ? LIMIT 2"), {scopeKey});
  const std::string key = scopeKey.toStdString();
  // The stamp is taken before the rows are read and is used both to look up the kept proof and to
  // keep the new one, so the new proof is tied to the state from which its walk began.
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, kReplacementPrefixWatch);
  ReplacementPrefixProof proof = replacementPrefixStart(c, scopeKey, journalScope, stamp);
  try {
    // The total is the proven sequence plus the rows after it. With a proof at 120 and 3 further
    // rows the count is 123, and the head must name 123 as its last sequence and the key of that
    // row as its last key. A head at 124 is refused before a row is walked. An empty journal gives
    // no last key and is refused too.
    const std::vector<PosResultRow> ends = c.select(
        QStringLiteral("SELECT (SELECT count(*) FROM pos_business_operations WHERE scope_key = ?1 "
                       "AND operation_sequence > ?2), (SELECT operation_key FROM "
                       "pos_business_operations WHERE scope_key = ?1 ORDER BY operation_sequence "
                       "DESC LIMIT 1)"),
        {scopeKey, proof.sequence});
    const qint64* added = std::get_if<qint64>(&ends.front().at(0));
    const QString* lastKey = std::get_if<QString>(&ends.front().at(1));
    const qint64 count = proof.sequence + (added ? *added : 0);
    if (heads.size() != 1 || !heads.front().businessHeadVerified || count == 0 || !lastKey ||
        count != heads.front().lastBusinessOperationSequence ||
        heads.front().lastBusinessOperationKey != *lastKey) {
      refuse("Complete original business prefix requires recovery");
    }
    // The rows covered by a kept proof are not read again, so a refund among them is found through
    // this set. A refund in the new rows is met by the walk below, which gets the payment number
    // for that reason.
    if (proof.refundedPayments.contains(paymentNo)) {
      refuse("Original refund history prevents a new replacement");
    }
    c.selectEach(QLatin1String(kReplacementPrefixRows), {scopeKey, proof.sequence},
                 [&](const PosResultRow& row) { extendReplacementPrefix(proof, row, &paymentNo); });
    // Each step raises the sequence by one, so reaching the count shows that the walk covered the
    // rows counted before it. Fewer rows than counted would end below it.
    if (proof.sequence != count) refuse(kPrefixAltered);
  } catch (...) {
    // Walked whole next time.
    dropFiscalValue(c, kReplacementPrefixWatch, key);
    // The exception goes on unchanged, so the caller meets the refusal that stopped the walk. A
    // refusal because of a refund drops the kept proof as well, and the next walk starts from the
    // first row.
    throw;
  }
  keepFiscalValue(c, kReplacementPrefixWatch, stamp, key,
                  std::make_shared<const ReplacementPrefixProof>(std::move(proof)));
}

// At most `rows` rows after the kept proof walked and the longer proof kept; whether rows may
// be left. A row that fails leaves nothing kept: the act walks it and meets its refusal.
bool walkReplacementPrefixPageOn(PosSqlConnection& c, const QString& scopeKey,
                                 const QString& journalScope, qint64 rows) {
  // The early walk leaves the journal's head unasked and raises no refusal of its own. It shortens
  // the work of a later act, which still compares head and count and walks whatever rows came
  // after.
  const std::string key = scopeKey.toStdString();
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, kReplacementPrefixWatch);
  // Where a value cannot be kept, walking ahead would be lost work, so the answer is that nothing
  // is left to do.
  if (!stamp.keeps) return false;
  ReplacementPrefixProof proof = replacementPrefixStart(c, scopeKey, journalScope, stamp);
  qint64 walked = 0;
  try {
    c.selectEach(QLatin1String(kReplacementPrefixRows) + QStringLiteral(" LIMIT ?"),
                 {scopeKey, proof.sequence, rows}, [&](const PosResultRow& row) {
                   extendReplacementPrefix(proof, row, nullptr);
                   ++walked;
                 });
  } catch (...) {
    // The failure turns into false, which ends the paging of a caller that loops while the answer
    // is true. The proof is dropped so that the act begins at the first row and reports the
    // failing one itself.
    dropFiscalValue(c, kReplacementPrefixWatch, key);
    return false;
  }
  keepFiscalValue(c, kReplacementPrefixWatch, stamp, key,
                  std::make_shared<const ReplacementPrefixProof>(std::move(proof)));
  // A full page means that more rows may follow. With 1200 rows and pages of 500 the answers are
  // true, true, false; with 1000 rows a third call walks none and gives false. The page size has
  // to be above zero, since with 0 the two numbers are equal and the answer would stay true
  // without progress.
  return walked == rows;
}

}  // namespace

// Runs without a caller's transaction, as the null argument shows, so a page is a unit of work of
// its own. The scope is rendered here once and captured by copy for the step on the connection.
QCoro::Task<bool> OriginalInvoiceReplacement::walkReplacementPrefixPage(LocalFiscalScope scope,
                                                                        qint64 rows) {
  const QString scopeKey = scope.scopeKey();
  const QString journalScope = canonical(scope.toJson(), kScopeBudget);
  std::function<bool(PosSqlConnection&)> step = [scopeKey, journalScope,
                                                 rows](PosSqlConnection& c) {
    return walkReplacementPrefixPageOn(c, scopeKey, journalScope, rows);
  };
  auto walking = fiscalDataRun(*database_, nullptr, std::move(step));
  co_return co_await walking;
}

// Joins the caller's transaction, so the walk sees the journal as that transaction sees it. Of the
// payment it uses the number alone, to look for a refund. In an issue it runs before the act
// appends its own journal row, so the head and the rows still describe the journal without it.
QCoro::Task<void> OriginalInvoiceReplacement::requireReplacementPrefix(
    LocalFiscalScope scope, POSBusinessPayment payment, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const QString journalScope = canonical(scope.toJson(), kScopeBudget);
  const QString paymentNo = payment.paymentNo;
  std::function<void(PosSqlConnection&)> step = [scopeKey, journalScope,
                                                 paymentNo](PosSqlConnection& c) {
    requireReplacementPrefixOn(c, scopeKey, journalScope, paymentNo);
  };
  auto walking = fiscalDataRun(*database_, transaction, std::move(step));
  co_await walking;
}

// ---- Source ----

QCoro::Task<OriginalInvoiceReplacement::OriginalReplacementSource>
OriginalInvoiceReplacement::invoiceReplacementSource(PosTransaction& transaction,
                                                     LocalFiscalScope scope,
                                                     QString cashOperationKey, QString commandKey,
                                                     QString replacementFiscalOperationKey,
                                                     ReplaceJson recipient,
                                                     LocalBusinessAuthority authority) {
  // Gathers the cash act, its payment, the F2, the order and the bill, and returns them once they
  // agree with one another and with the signed content. Preparing calls it once and issuing twice,
  // the second time inside the commit, so every condition below is tested again on the rows the F3
  // will rest on.
  replacementReader(scope);
  const QString scopeKey = scope.scopeKey();
  auto cashing = originalBusinessOperationRow(*database_, &transaction, scopeKey, cashOperationKey);
  const POSBusinessOperation cash = co_await cashing;
  auto paying = cashSourceVerification_.verifiedCashSourceIn(transaction, scope, cash);
  const POSBusinessPayment payment = co_await paying;
  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord original = co_await recording;
  const ReplaceJson snapshot = recordSnapshot(original);
  const ReplaceJson document = snapshot.at("document");
  const ReplaceJson& invoice = originalMember(snapshot, "invoice_snapshot");
  requireOrdinaryCashInvoiceChoice(document, std::nullopt);

  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, payment.orderNo);
  const POSBusinessOrder order = co_await ordering;
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, payment.billNo});
  const POSBusinessBill bill = co_await billing;
  const LocalFiscalRegistration& registration = authority.grant.registration();
  // An F2 without an address has null here, while a registration without one may hold an empty
  // object. Turning null into {} lets the two compare as equal instead of refusing an F2 over the
  // form of an absent address.
  ReplaceJson address = originalMember(invoice, "issuer_address_snapshot");
  if (address.is_null()) address = ReplaceJson::object();
  // Beyond the issuer's identity this demands a plain, fully paid sale that is still pending on
  // this terminal. A payment of 2450 for a bill with total 2450, paid 2450 and refunded 0 passes;
  // 1000 paid of the same bill does not, as a split bill has no single payment equal to its total.
  // The refusal is the same whichever term fails.
  const bool issuer =
      original.scopeKey == scopeKey && original.installationNo == scope.installationNo() &&
      original.operation == QLatin1String("issue") &&
      original.sourceFactReference == payment.paymentNo &&
      original.syncState == QLatin1String("pending") && isPendingOperation(cash) &&
      isFiscalTextMember(document, "document_type", "receipt") &&
      order.status == QLatin1String("paid") && bill.status == QLatin1String("paid") &&
      bill.orderNo == order.orderNo && bill.currency == QLatin1String("EUR") &&
      payment.amountMinor > 0 && payment.amountMinor == bill.totalMinor &&
      payment.amountMinor == bill.paidMinor && bill.refundedMinor == 0 &&
      isOriginalTextValue(originalMember(document, "issuer_tax_identifier_snapshot"),
                          scope.issuerTaxIdentifier()) &&
      isOriginalTextValue(originalMember(document, "issuer_legal_name_snapshot"),
                          registration.issuerLegalName()) &&
      replacementPermanentIdentityMatches(originalMember(document, "system_identity"),
                                          registration.systemIdentity()) &&
      sameJson(address, registration.issuerAddressSnapshot());
  if (!issuer) refuse(kNotThisIssuer);

  // Four counts are packed into one number, with the payments of the bill in the millions. One
  // payment and nothing else gives 1000000, the one value accepted. Two payments give 2000000, and
  // one payment with a refund or an existing replacement gives 1000001. The condition payment_no
  // <> ?3 keeps a refund that names both the payment and the F2 from being counted twice.
  auto counting = replacementCount(
      *database_, &transaction,
      // The refunds of the payment or of its F2 counted as two disjoint lookups: each goes
      // through its own index, where one OR reads every refund of the scope.
      QStringLiteral("SELECT (SELECT count(*) FROM pos_business_payments WHERE scope_key = ?1 AND "
                     "bill_no = ?2) * 1000000 + (SELECT count(*) FROM pos_business_refunds WHERE "
                     "scope_key = ?1 AND payment_no = ?3) + (SELECT count(*) FROM "
                     "pos_business_refunds WHERE scope_key = ?1 AND original_fiscal_operation_key "
                     "= ?4 AND payment_no <> ?3) + (SELECT count(*) FROM pos_fiscal_replacements "
                     "WHERE scope_key = ?1 AND original_fiscal_operation_key = ?4)"),
      {scopeKey, bill.billNo, payment.paymentNo, original.operationKey});
  const qint64 sharing = co_await counting;
  if (sharing != 1000000) refuse("Original cash is refunded, split or already replaced");

  // The invoice number a cancellation names lies inside its snapshot, so the cancel records of the
  // scope are read and opened one by one.
  auto cancelling = originalBusinessRows<POSFiscalRecord>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation = 'cancel'"),
      {scopeKey});
  const std::vector<POSFiscalRecord> cancels = co_await cancelling;
  for (const POSFiscalRecord& cancel : cancels) {
    // A copy, because the parsed snapshot is a temporary. A record without a cancellation object
    // stops the act instead of being skipped: there is no telling which invoice it cancelled, and
    // it could be this one.
    const ReplaceJson cancellation =
        originalMember(readFiscalJson(cancel.snapshotJson), "cancellation");
    if (!cancellation.is_object()) refuse("Original cancellation history requires recovery");
    if (isOriginalTextValue(originalMember(cancellation, "document_number_text"),
                            original.invoiceNumber)) {
      refuse("Cancelled original invoice cannot be replaced");
    }
  }

  auto creating = locatedOriginalOperationKeys(
      *database_, &transaction, scopeKey,
      OriginalOperationLookup{
          {QStringLiteral("order.create")}, QStringLiteral("order_no"), order.orderNo, 2, {}, {}});
  const std::vector<QString> creations = co_await creating;
  // The content of the F2 is rebuilt from the order's create act, so none or several leave no
  // single starting point and are refused.
  if (creations.size() != 1) refuse("Original order create is ambiguous");
  auto sourcing =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, creations.front());
  const POSBusinessOperation create = co_await sourcing;
  if (!isPendingOperation(create)) {
    refuse("Imported F2 requires the server replacement qualification workflow");
  }

  auto contenting = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, create, std::nullopt, true, &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  const FiscalOriginalOrderMutationState& state = content.state();
  const ReplaceJson values = state.values();
  // Order and bill must stand exactly one version past the last revision of the order's content.
  // With the content at revision 3 both rows must be at 4; a bill at 5 has been changed once more,
  // and its rows can no longer speak for what was invoiced. A revision that is no integer is
  // refused before it is dereferenced.
  const std::optional<qint64> revision = fiscalStrictInteger(originalMember(values, "revision"));
  if (isFiscalTextMember(values, "status", "cancelled") || !revision ||
      order.version != *revision + 1 || bill.version != *revision + 1) {
    refuse("Original native order has not retained its cash content");
  }

  // This is the grant of the cash sale, which may differ from the grant in authority under which
  // the replacement is being made. The address expected on the F2 comes from the sale's grant,
  // because that is the registration in force when the F2 was issued.
  auto authorizing =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, cash, &transaction);
  const FiscalVerifiedGrant sale = co_await authorizing;
  ReplaceJson expectedInvoice = state.invoiceSnapshot();
  const ReplaceJson saleAddress = sale.registration().issuerAddressSnapshot();
  // An absent or empty address adds no member, so an F2 issued without one still equals the
  // expected snapshot. Writing an empty object here would make the comparison below fail for such
  // an F2.
  if (saleAddress.is_object() && !saleAddress.empty()) {
    expectedInvoice["issuer_address_snapshot"] = saleAddress;
  }
  if (!sameJson(invoice, expectedInvoice, kPlanBudget) ||
      !sameJson(originalMember(snapshot, "tax_summaries"),
                originalMember(state.draft(), "tax_summaries"))) {
    refuse("Original cash rows differ from signed native content");
  }

  auto fulfilling = replacementFulfillment(fiscal_, *database_, transaction, scope, create, cash,
                                           document, payment);
  co_await fulfilling;

  auto unsealing = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, sale.authorization().authorizationNo(), &transaction);
  co_await unsealing;
  // Narrows the question to the deliveries of this one payment, so a cash delivery still open for
  // another sale does not stand in the way.
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = payment.paymentNo;
  auto resolving =
      readers_->requireCashDeliveriesResolved(repository(), scope, deliveries, &transaction);
  co_await resolving;
  // The counts above read the refund table; this walk looks for refund.cash acts in the journal
  // itself and proves that the journal is complete, so a refund whose table row is gone is still
  // found.
  auto prefixing = requireReplacementPrefix(scope, payment, &transaction);
  co_await prefixing;

  const ReplaceJson cashFacts = replacementCashFacts(cash, payment);
  auto verifying = fiscal_.cashReplacementSources().verifyOriginalCashInvoiceReplacementSource(
      scope, authority, cashFacts, replacementFiscalOperationKey, commandKey, original, recipient,
      &transaction);
  const FiscalOriginalCashInvoiceReplacementSource verified = co_await verifying;
  // Asked again after the long run of awaits above, so a source collected under an authority that
  // has since ended is not returned. The same call stands at the end of the other acts for the
  // same reason.
  replacementReader(scope);
  // The verified source is held through a shared pointer to const, so copies of the result share
  // one plan. The issue takes a reference to that plan and relies on its local source to keep it
  // alive.
  OriginalReplacementSource found{
      payment, original, cash, create,
      std::make_shared<const FiscalOriginalCashInvoiceReplacementSource>(verified)};
  co_return found;
}

// ---- Preparation ----

QCoro::Task<LocalInvoiceReplacementCommand> OriginalInvoiceReplacement::prepareInvoiceReplacement(
    LocalFiscalScope scope, QString originalCashOperationKey, QString commandKey,
    ReplaceJson recipient, QString replacementFiscalOperationKey, PosTransaction* transaction) {
  // Calling again with the same key and the same input returns the saved command, so a caller that
  // lost the answer can repeat the call. The lambda is a coroutine and reads its captures through
  // the function object, which is why they are copies and the object is moved into the transaction
  // call.
  std::function<QCoro::Task<LocalInvoiceReplacementCommand>(PosTransaction&)> body =
      [this, scope, originalCashOperationKey, commandKey, recipient, replacementFiscalOperationKey](
          PosTransaction& joined) -> QCoro::Task<LocalInvoiceReplacementCommand> {
    replacementReader(scope);
    validateFiscalReference(commandKey);
    validateFiscalReference(originalCashOperationKey);
    validateFiscalReference(replacementFiscalOperationKey);
    // The F3's key is a ULID before anything is asked, as the journal will demand.
    if (!isFiscalUlid(replacementFiscalOperationKey)) {
      refuse("Invalid original invoice replacement reference");
    }
    // Rendering the recipient and reading it back gives the form that is frozen, and applies the
    // recipient's own limit before the journal is read. The comparison with a saved command uses
    // this form, so both sides go through the same rendering.
    const ReplaceJson normalized = readFiscalJson(canonical(recipient, kRecipientBudget));

    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, commandKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> stored = co_await reading;
    if (stored) {
      // The key stands for one request. Using it again for another sale, another F3 key or other
      // guest details is refused, because returning the saved command would answer a question that
      // was not asked.
      if (stored->originalCashOperationKey() != originalCashOperationKey ||
          stored->replacementFiscalOperationKey() != replacementFiscalOperationKey ||
          canonical(stored->recipient()) != canonical(normalized, kRecipientBudget)) {
        refuse("Original replacement key has different input");
      }
      // An issued command is handed back to whoever asks, after its stored parts have been proven.
      // One that is still pending belongs to the employee who prepared it, whose number is part of
      // what was frozen.
      if (stored->issued()) {
        auto proving = verifiedInvoiceReplacement(joined, scope, *stored);
        co_await proving;
      } else if (stored->staffNo() != fiscal_.currentStaffNo()) {
        refuse("Pending replacement belongs to another employee");
      }
      replacementReader(scope);
      LocalInvoiceReplacementCommand found = *stored;
      co_return found;
    }
    // A saved command under another key for the same sale blocks a new one, so a sale does not
    // gather rival requests. The caller has to go on with the saved key.
    auto listing = journal.readForCash(scope, originalCashOperationKey, &joined);
    const QList<LocalInvoiceReplacementCommand> forCash = co_await listing;
    if (!forCash.isEmpty()) refuse("Continue the saved original replacement command");

    // This lambda is no coroutine: it calls the body, whose parameters are taken by value and so
    // live in the body's own frame. That is what lets the references it receives end before the
    // work does.
    auto act = [this, scope, originalCashOperationKey, commandKey, normalized,
                replacementFiscalOperationKey](PosTransaction& inner,
                                               LocalBusinessAuthority& authority) {
      return prepareInvoiceReplacementBody(inner, authority, scope, originalCashOperationKey,
                                           commandKey, normalized, replacementFiscalOperationKey);
    };
    auto preparing = fiscal_.businessTransaction().withBusinessTransaction(
        scope, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(act), &joined);
    LocalInvoiceReplacementCommand prepared = co_await preparing;
    replacementReader(scope);
    co_return prepared;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalInvoiceReplacementCommand>
OriginalInvoiceReplacement::prepareInvoiceReplacementBody(PosTransaction& transaction,
                                                          LocalBusinessAuthority authority,
                                                          LocalFiscalScope scope,
                                                          QString cashOperationKey,
                                                          QString commandKey, ReplaceJson recipient,
                                                          QString replacementFiscalOperationKey) {
  auto sourcing = invoiceReplacementSource(transaction, scope, cashOperationKey, commandKey,
                                           replacementFiscalOperationKey, recipient, authority);
  const OriginalReplacementSource source = co_await sourcing;
  // The values are given by position. The content fingerprint, the source fingerprint and the
  // record hash stand next to one another, and a swap would surface later as a source that does
  // not match. The staff number comes from the verified grant and not from the caller.
  const LocalInvoiceReplacementCommand::Inputs inputs{commandKey,
                                                      occurrenceMillis(authority.occurredAt),
                                                      cashOperationKey,
                                                      source.original.operationKey,
                                                      recipient,
                                                      replacementFiscalOperationKey,
                                                      scope,
                                                      source.original.contentFingerprint,
                                                      source.verified->sourceFingerprint(),
                                                      source.original.recordHash,
                                                      authority.grant.staffNo()};
  const LocalInvoiceReplacementCommand command = LocalInvoiceReplacementCommand::prepare(inputs);
  replacementReader(scope);
  LocalInvoiceReplacementJournal journal(database_);
  // The command handed back is the one the journal returns and not the local value, so the caller
  // goes on with the saved command.
  auto storing = journal.prepare(command, &transaction);
  LocalInvoiceReplacementCommand stored = co_await storing;
  co_return stored;
}

// ---- Issue ----

QCoro::Task<POSFiscalRecord> OriginalInvoiceReplacement::issueInvoiceReplacement(
    LocalFiscalScope scope, QString commandKey, PosTransaction* transaction) {
  // Works from the saved command alone, so the guest's details cannot be changed between preparing
  // and issuing. Repeating the call after a success returns the same F3 once it is proven and
  // issues no second one.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, commandKey](PosTransaction& joined) -> QCoro::Task<POSFiscalRecord> {
    replacementReader(scope);
    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, commandKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> command = co_await reading;
    if (!command) refuse("Persist the original replacement command first");
    if (command->issued()) {
      auto proving = verifiedInvoiceReplacement(joined, scope, *command);
      const POSFiscalRecord issued = co_await proving;
      replacementReader(scope);
      co_return issued;
    }
    // Applies to a pending command; the issued case has returned above, so another employee can
    // still obtain an F3 that exists.
    if (command->staffNo() != fiscal_.currentStaffNo()) {
      refuse("Pending replacement belongs to another employee");
    }
    const LocalInvoiceReplacementCommand prepared = *command;
    auto act = [this, scope, prepared](PosTransaction& inner, LocalBusinessAuthority& authority) {
      return issueInvoiceReplacementBody(inner, authority, scope, prepared);
    };
    auto issuing = fiscal_.businessTransaction().withBusinessTransaction(
        scope, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(act), &joined);
    // The result is not taken from here. The command is read again and the F3 is proven from the
    // stored rows within the same transaction, so an issue whose parts do not agree ends in an
    // exception instead of a returned record.
    co_await issuing;
    auto again = journal.read(scope, commandKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> issued = co_await again;
    if (!issued || !issued->issued()) refuse("Issued replacement lost its original command");
    auto proving = verifiedInvoiceReplacement(joined, scope, *issued);
    const POSFiscalRecord record = co_await proving;
    replacementReader(scope);
    co_return record;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSFiscalRecord> OriginalInvoiceReplacement::issueInvoiceReplacementBody(
    PosTransaction& transaction, LocalBusinessAuthority authority, LocalFiscalScope scope,
    LocalInvoiceReplacementCommand command) {
  auto sourcing = invoiceReplacementSource(
      transaction, scope, command.originalCashOperationKey(), command.commandKey(),
      command.replacementFiscalOperationKey(), command.recipient(), authority);
  const OriginalReplacementSource source = co_await sourcing;
  // Comes before the plan is used, so the F3 is built from the very source that the command froze.
  requireReplacementCommandSource(command, source.original, source.cash, *source.verified);

  const FiscalInvoiceReplacementPlan& plan = source.verified->plan();
  ReplaceJson document = plan.document();
  // These members are left to the issue itself: the F3's proof later compares them with the scope
  // and with the registration of the grant it was issued under. The copies are edited and the plan
  // stays whole, since its full text is needed for the comparison inside the commit.
  for (const char* key :
       {"issuer_tax_identifier_snapshot", "issuer_legal_name_snapshot", "sif_mode_snapshot"}) {
    document.erase(key);
  }
  ReplaceJson invoice = plan.invoiceSnapshot();
  invoice.erase("issuer_address_snapshot");
  const LocalFiscalCommand fiscalCommand(document, invoice, command.replacementFiscalOperationKey(),
                                         command.commandKey(), plan.taxSummaries());
  // The plan is carried into the commit as text. The write step works the plan out again and
  // compares, so the F3 being committed and the source verification stored beside it describe the
  // same plan.
  const QString planText = canonical(plan.values(), kPlanBudget);
  LocalFiscalBusinessTransaction::FiscalCommitBody write =
      [this, scope, command, planText](PosTransaction& inner, LocalBusinessAuthority& current) {
        return issueInvoiceReplacementWrite(inner, current, scope, command, planText);
      };
  auto committing = fiscal_.businessTransaction().commit(
      scope, fiscalCommand, QSet<QString>{QStringLiteral("fiscal.replace")}, std::move(write),
      &transaction);
  POSFiscalRecord record = co_await committing;
  co_return record;
}

QCoro::Task<QString> OriginalInvoiceReplacement::issueInvoiceReplacementWrite(
    PosTransaction& transaction, LocalBusinessAuthority authority, LocalFiscalScope scope,
    LocalInvoiceReplacementCommand command, QString planText) {
  replacementReader(scope);
  // The source has to be read before the relation is inserted. Its check counts replacements of
  // the F2, and the act's own relation would raise 1000000 to 1000001 and make the act refuse
  // itself.
  auto sourcing = invoiceReplacementSource(
      transaction, scope, command.originalCashOperationKey(), command.commandKey(),
      command.replacementFiscalOperationKey(), command.recipient(), authority);
  const OriginalReplacementSource source = co_await sourcing;
  requireReplacementCommandSource(command, source.original, source.cash, *source.verified);
  if (canonical(source.verified->plan().values(), kPlanBudget) != planText) {
    refuse("Original replacement plan changed before commit");
  }

  const QString scopeKey = scope.scopeKey();
  const ReplaceArgs relation{scopeKey,
                             command.originalFiscalOperationKey(),
                             command.commandKey(),
                             command.replacementFiscalOperationKey(),
                             command.originalCashOperationKey(),
                             command.sourceFingerprint(),
                             command.requestFingerprint()};
  auto relating = transaction.run([relation](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_fiscal_replacements (scope_key, "
                             "original_fiscal_operation_key, command_key, "
                             "replacement_fiscal_operation_key, original_cash_operation_key, "
                             "source_fingerprint, request_fingerprint) VALUES (?, ?, ?, ?, ?, ?, "
                             "?)"),
              relation);
  });
  co_await relating;

  // The proof demands exactly these four keys, so a fact added here makes reads refuse the act
  // until the list there is changed too. The source verification is stored whole, because the
  // proof rebuilds the plan from it and the print read compares it in full.
  ReplaceJson facts{{"command", command.request()},
                    {"source_order_operation_key", fiscalUtf8(source.create.operationKey)},
                    {"payment_no", fiscalUtf8(source.payment.paymentNo)},
                    {"source_verification", source.verified->values()}};
  auto appending = append(scope, command.commandKey(), QStringLiteral("fiscal.replace"),
                          command.requestFingerprint(), authority, std::move(facts), transaction);
  co_await appending;

  // The act's key is given as operation_key and as command_key, since the journal operation and
  // the command share one key. The action is queued through the same transaction as the F3, so one
  // is not stored without the other.
  const POSLocalQueueSyncAction action = originalBusinessSyncAction(
      QStringLiteral("original_fiscal_replacement"), scope,
      ReplaceJson{
          {"operation_key", fiscalUtf8(command.commandKey())},
          {"command_key", fiscalUtf8(command.commandKey())},
          {"original_fiscal_operation_key", fiscalUtf8(command.originalFiscalOperationKey())},
          {"replacement_fiscal_operation_key",
           fiscalUtf8(command.replacementFiscalOperationKey())}});
  SqlPOSLocalQueueRepository queue(*database_);
  auto queuing = queue.enqueueSyncAction(transaction, action);
  co_await queuing;

  const ReplaceArgs guard{scopeKey, command.commandKey(), command.requestFingerprint(),
                          command.requestJson()};
  // The state moves from prepared to issued only if the row still holds the same fingerprint and
  // the same request text. One row changed is success; none means that the command was altered,
  // removed or already issued, and the refusal then stops the commit that is under way.
  auto moving = transaction.run([guard](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_fiscal_replacement_commands SET state='issued' "
                                    "WHERE scope_key=? AND command_key=? AND state='prepared' AND "
                                    "request_fingerprint=? AND request_json=?"),
                     guard);
  });
  const int moved = co_await moving;
  if (moved != 1) refuse("Original replacement journal changed before commit");
  replacementReader(scope);
  // The proof expects this key as the F3's source fact reference, which ties the fiscal record
  // back to the act.
  QString reference = command.commandKey();
  co_return reference;
}

// ---- Proof of an issued replacement ----

QCoro::Task<POSFiscalRecord> OriginalInvoiceReplacement::verifiedInvoiceReplacement(
    PosTransaction& transaction, LocalFiscalScope scope, LocalInvoiceReplacementCommand command) {
  // Takes an issued command and returns its F3 after checking the relation, the journal act, the
  // F2, the F3 and the plan against one another. It uses the weaker guard, and unlike the check
  // before an issue it does not ask that the F2 still be pending, so a replacement stays readable
  // after the service has taken it in.
  replacementHistoryReader(scope);
  if (!command.issued()) refuse("Original replacement has not issued");
  const QString scopeKey = scope.scopeKey();

  // The relation is found through the F2, and its remaining columns are then compared with the
  // command. A relation that points to another command for the same F2 is thereby refused and not
  // merely overlooked.
  auto relating = replacementRelation(*database_, transaction, scopeKey,
                                      QStringLiteral("original_fiscal_operation_key"),
                                      command.originalFiscalOperationKey());
  const std::optional<POSFiscalReplacement> relation = co_await relating;
  if (!relation) refuse("Exact local business row required");
  if (relation->commandKey != command.commandKey() ||
      relation->replacementFiscalOperationKey != command.replacementFiscalOperationKey() ||
      relation->originalCashOperationKey != command.originalCashOperationKey() ||
      relation->sourceFingerprint != command.sourceFingerprint() ||
      relation->requestFingerprint != command.requestFingerprint()) {
    refuse("Original invoice replacement relation changed");
  }

  auto acting =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, command.commandKey());
  const POSBusinessOperation act = co_await acting;
  auto authorizing =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, act, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  const ReplaceJson body = bodyOf(act);
  const ReplaceJson& facts = originalMember(body, "facts");
  const ReplaceJson& verification = originalMember(facts, "source_verification");
  // The shape is tested first so that the members read below come from objects. A wrong shape is a
  // PosTypeError; a right shape with a wrong value is the refusal that follows.
  if (!facts.is_object() || !verification.is_object()) throw PosTypeError();
  // Ties the act to the command through the request text itself and to its grant through the
  // authorization fingerprint. A source verification taken from another act fails here, because it
  // names its own command key, F3 key, employee and grant.
  const bool proven =
      act.operationType == QLatin1String("fiscal.replace") && act.staffNo == command.staffNo() &&
      act.requestFingerprint == command.requestFingerprint() &&
      hasExactKeys(
          facts, {"command", "source_order_operation_key", "payment_no", "source_verification"}) &&
      canonical(facts.at("command")) == command.requestJson() &&
      isOriginalTextValue(originalMember(verification, "source_fingerprint"),
                          command.sourceFingerprint()) &&
      isOriginalTextValue(originalMember(verification, "original_record_hash"),
                          command.sourceRecordHash()) &&
      isOriginalTextValue(originalMember(verification, "original_content_fingerprint"),
                          command.sourceContentFingerprint()) &&
      isOriginalTextValue(originalMember(verification, "replacement_operation_key"),
                          command.commandKey()) &&
      isOriginalTextValue(originalMember(verification, "replacement_fiscal_operation_key"),
                          command.replacementFiscalOperationKey()) &&
      isOriginalTextValue(originalMember(verification, "replacement_staff_no"),
                          command.staffNo()) &&
      isOriginalTextValue(originalMember(verification, "replacement_grant_fingerprint"),
                          grant.authorization().fingerprint());
  if (!proven) refuse(kProofChanged);

  auto originals =
      fiscal_.records().verifyOriginal(scope, command.originalFiscalOperationKey(), &transaction);
  const POSFiscalRecord original = co_await originals;
  if (original.recordHash != command.sourceRecordHash() ||
      original.contentFingerprint != command.sourceContentFingerprint()) {
    refuse("Original replacement F2 was changed");
  }

  auto replacements = fiscal_.records().verifyOriginal(
      scope, command.replacementFiscalOperationKey(), &transaction);
  const POSFiscalRecord replacement = co_await replacements;
  const ReplaceJson f3 = recordSnapshot(replacement);
  const ReplaceJson& f3Document = f3.at("document");
  const LocalFiscalRegistration& registration = grant.registration();
  // The F3 and the journal act have to come from one grant: the fingerprint and the whole
  // authorization object in the F3 must match those of the act. The grant must also have allowed
  // both capabilities, issuing and replacing, so an F3 made under a grant for ordinary sales is
  // refused.
  if (!grant.capabilities().contains(QStringLiteral("issue")) ||
      !grant.businessCapabilities().contains(QStringLiteral("fiscal.replace")) ||
      !isOriginalTextValue(originalMember(f3, "offline_authorization_fingerprint"),
                           grant.authorization().fingerprint()) ||
      !sameJson(originalMember(f3, "offline_authorization"),
                originalMember(body, "offline_authorization")) ||
      !isOriginalTextValue(originalMember(f3Document, "issuer_tax_identifier_snapshot"),
                           scope.issuerTaxIdentifier()) ||
      !isOriginalTextValue(originalMember(f3Document, "issuer_legal_name_snapshot"),
                           registration.issuerLegalName()) ||
      !isFiscalTextMember(f3Document, "sif_mode_snapshot", "verifactu") ||
      !sameJson(originalMember(f3Document, "system_identity"), registration.systemIdentity())) {
    refuse(kNotBoundToGrant);
  }

  const ReplaceJson f2 = recordSnapshot(original);
  const ReplaceJson& f2Document = f2.at("document");
  // The plan's input is put together again from the stored F2 and the command's recipient, and the
  // recorded plan is read against it. The plan used below thus depends on the rows as they are now
  // and not on the act's word alone.
  const FiscalInvoiceReplacementSnapshot request(
      scope.environment(),
      ReplaceJson{{"version", 1},
                  {"original_document", f2Document},
                  {"original_invoice", originalMember(f2, "invoice_snapshot")},
                  {"original_tax_summaries", originalMember(f2, "tax_summaries")},
                  {"recipient", command.recipient()}});
  const FiscalInvoiceReplacementPlan plan = FiscalInvoiceReplacementPlan::fromCore(
      canonical(originalMember(verification, "plan"), kPlanBudget), request);
  auto paying = originalBusinessRow<POSBusinessPayment>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, originalText(facts.at("payment_no"))});
  const POSBusinessPayment payment = co_await paying;
  ReplaceJson issuedDocument = f3Document;
  ReplaceJson plannedDocument = plan.document();
  // The keys an F3 gains when it is numbered, chained and issued.
  for (const char* key : kLocalFiscalIssuanceFacts) {
    issuedDocument.erase(key);
    plannedDocument.erase(key);
  }
  // Joins the payment, the F2 and the recorded verification by key, reference and sequence, and
  // then compares the F3 with its plan. The payment number was read from the act's facts, so an
  // act that names another payment fails on the first term.
  if (payment.fiscalOperationKey != original.operationKey ||
      payment.paymentNo != original.sourceFactReference ||
      !isOriginalTextValue(originalMember(verification, "original_operation_key"),
                           command.originalCashOperationKey()) ||
      !isOriginalTextValue(originalMember(verification, "original_fiscal_operation_key"),
                           original.operationKey) ||
      !isOriginalTextValue(originalMember(verification, "original_source_fact_reference"),
                           original.sourceFactReference) ||
      !isIntegerValue(originalMember(verification, "original_record_sequence"),
                      original.recordSequence) ||
      !sameJson(issuedDocument, plannedDocument, kPlanBudget)) {
    refuse(kFrozenPlanDiffers);
  }

  const ReplaceJson& replaced = originalMember(f3Document, "replaced_documents");
  // A null that lives as long as the program, so the reference below has something to point to
  // when the F3 does not name exactly one document. The is_object() term then fails before a
  // member is read from it.
  static const ReplaceJson kNone;
  const ReplaceJson& named = replaced.is_array() && replaced.size() == 1 ? replaced.at(0) : kNone;
  bool fiscalFacts =
      replacement.sourceFactReference == command.commandKey() &&
      replacement.operation == QLatin1String("issue") &&
      isFiscalTextMember(f3Document, "document_type", "invoice") &&
      isFiscalTextMember(f3Document, "provider_invoice_type_snapshot", "F3") &&
      replaced.is_array() && replaced.size() == 1 && named.is_object() &&
      isOriginalTextValue(originalMember(named, "document_number_text"), original.invoiceNumber) &&
      isOriginalTextValue(originalMember(named, "issuer_tax_identifier"),
                          scope.issuerTaxIdentifier()) &&
      isOriginalTextValue(originalMember(named, "issued_date_snapshot"), original.issuedDate) &&
      sameJson(originalMember(f3, "invoice_snapshot"), originalMember(f2, "invoice_snapshot"),
               kPlanBudget) &&
      sameJson(originalMember(f3, "tax_summaries"), originalMember(f2, "tax_summaries"));
  // Each total must be an integer on the F3 and the same integer on the F2. A total of 2450 with
  // tax 223 and subtotal 2227 has to appear unchanged on both; an absent amount counts as a
  // difference and not as zero. Once the flag is false the remaining rounds leave it so.
  for (const char* key : {"total_minor", "tax_minor", "subtotal_minor"}) {
    const std::optional<qint64> issued = fiscalStrictInteger(originalMember(f3Document, key));
    fiscalFacts = fiscalFacts && issued && isIntegerValue(originalMember(f2Document, key), *issued);
  }
  if (!fiscalFacts) refuse(kFiscalFactsChanged);
  replacementHistoryReader(scope);
  co_return replacement;
}

// ---- Reads ----

QCoro::Task<std::optional<LocalInvoiceReplacementCommand>>
OriginalInvoiceReplacement::readInvoiceReplacementCommand(LocalFiscalScope scope,
                                                          QString commandKey,
                                                          PosTransaction* transaction) {
  // Gives none for an unknown key and returns a pending command as it was saved. An issued one is
  // returned after its proof has passed, so the caller may take issued() as covering the F3 and
  // its act too.
  std::function<QCoro::Task<std::optional<LocalInvoiceReplacementCommand>>(PosTransaction&)> body =
      [this, scope, commandKey](
          PosTransaction& joined) -> QCoro::Task<std::optional<LocalInvoiceReplacementCommand>> {
    replacementHistoryReader(scope);
    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, commandKey, &joined);
    std::optional<LocalInvoiceReplacementCommand> command = co_await reading;
    if (command && command->issued()) {
      auto proving = verifiedInvoiceReplacement(joined, scope, *command);
      co_await proving;
    }
    replacementHistoryReader(scope);
    co_return command;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSFiscalRecord> OriginalInvoiceReplacement::readInvoiceReplacementFiscalPrintSource(
    LocalFiscalScope scope, QString replacementFiscalOperationKey, PosTransaction* transaction) {
  // Starts from the F3's key and goes back through its relation to the command, the proof, the
  // cash sale and the F2. The print therefore gets a record whose whole origin was read again, and
  // an F3 key without a relation is refused.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope,
       replacementFiscalOperationKey](PosTransaction& joined) -> QCoro::Task<POSFiscalRecord> {
    replacementHistoryReader(scope);
    validateFiscalReference(replacementFiscalOperationKey);
    const QString scopeKey = scope.scopeKey();
    auto relating = replacementRelation(*database_, joined, scopeKey,
                                        QStringLiteral("replacement_fiscal_operation_key"),
                                        replacementFiscalOperationKey);
    const std::optional<POSFiscalReplacement> relation = co_await relating;
    if (!relation) refuse("Exact local business row required");
    LocalInvoiceReplacementJournal journal(database_);
    auto reading = journal.read(scope, relation->commandKey, &joined);
    const std::optional<LocalInvoiceReplacementCommand> command = co_await reading;
    // The relation leads to a command by key, and this closes the circle: the command must name
    // the same F3. A pending command behind an existing relation is a contradiction and is
    // refused.
    if (!command || !command->issued() ||
        command->replacementFiscalOperationKey() != replacementFiscalOperationKey) {
      refuse("A committed original replacement is required");
    }
    auto proving = verifiedInvoiceReplacement(joined, scope, *command);
    const POSFiscalRecord replacement = co_await proving;

    auto acting =
        originalBusinessOperationRow(*database_, &joined, scopeKey, command->commandKey());
    const POSBusinessOperation act = co_await acting;
    auto cashing = originalBusinessOperationRow(*database_, &joined, scopeKey,
                                                command->originalCashOperationKey());
    const POSBusinessOperation cash = co_await cashing;
    auto paying = cashSourceVerification_.verifiedCashSourceIn(joined, scope, cash);
    const POSBusinessPayment payment = co_await paying;
    auto recording = fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &joined);
    const POSFiscalRecord original = co_await recording;
    // The proof above checks selected members of the stored source verification. Here the
    // verification is derived again for the recorded act and compared in full, so a change to a
    // member the proof does not read is also found.
    auto verifying = fiscal_.cashReplacementSources().verifyRecordedCashInvoiceReplacementSource(
        scope, replacementCashFacts(cash, payment), replacementFiscalOperationKey, original,
        command->recipient(), act, &joined);
    const FiscalOriginalCashInvoiceReplacementSource recorded = co_await verifying;
    if (canonical(recorded.values(), kPlanBudget) !=
        canonical(originalMember(originalMember(bodyOf(act), "facts"), "source_verification"),
                  kPlanBudget)) {
      refuse("Recorded replacement source verification changed");
    }
    replacementHistoryReader(scope);
    co_return replacement;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalInvoiceReplacementIssuance>
OriginalInvoiceReplacement::readInvoiceReplacementIssuance(LocalFiscalScope scope,
                                                           QString cashOperationKey,
                                                           PosTransaction* transaction) {
  // Ends in one of three states: a relation exists and the F3's number is given, a command is
  // saved and its keys and recipient are given for going on, or there is neither and those fields
  // stay empty. The sale itself is verified before the three are told apart.
  std::function<QCoro::Task<OriginalInvoiceReplacementIssuance>(PosTransaction&)> body =
      [this, scope, cashOperationKey](
          PosTransaction& joined) -> QCoro::Task<OriginalInvoiceReplacementIssuance> {
    replacementReader(scope);
    validateFiscalReference(cashOperationKey);
    const QString scopeKey = scope.scopeKey();
    auto cashing = originalBusinessOperationRow(*database_, &joined, scopeKey, cashOperationKey);
    const POSBusinessOperation cash = co_await cashing;
    auto paying = cashSourceVerification_.verifiedCashSourceIn(joined, scope, cash);
    const POSBusinessPayment payment = co_await paying;
    auto recording = fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &joined);
    const POSFiscalRecord original = co_await recording;
    // Taken as a copy, since the snapshot it is read from is a temporary.
    const ReplaceJson document = recordSnapshot(original).at("document");
    requireOrdinaryCashInvoiceChoice(document, std::nullopt);
    // The F2 must be the full invoice of this payment: a document total of 2450 against a payment
    // of 2450 passes, while any other amount is refused, as the amount offered for replacement
    // would not be that of the invoice.
    if (original.operation != QLatin1String("issue") || original.scopeKey != scopeKey ||
        original.installationNo != scope.installationNo() ||
        original.sourceFactReference != payment.paymentNo ||
        !isIntegerValue(originalMember(document, "total_minor"), payment.amountMinor) ||
        !isFiscalTextMember(document, "currency", "EUR")) {
      refuse("A complete original cash F2 is required");
    }

    OriginalInvoiceReplacementIssuance::Fields fields;
    fields.orderNumber = payment.orderNo;
    fields.billNumber = payment.billNo;
    fields.cashOperationKey = cashOperationKey;
    fields.originalFiscalOperationKey = original.operationKey;
    fields.originalInvoiceNumber = original.invoiceNumber;
    fields.currency = payment.currency;
    fields.amount = payment.amountMinor;
    std::optional<ReplaceJson> recipient;
    LocalInvoiceReplacementJournal journal(database_);
    std::optional<LocalInvoiceReplacementCommand> command;

    auto relating =
        replacementRelation(*database_, joined, scopeKey,
                            QStringLiteral("original_fiscal_operation_key"), original.operationKey);
    const std::optional<POSFiscalReplacement> relation = co_await relating;
    if (relation) {
      auto reading = journal.read(scope, relation->commandKey, &joined);
      command = co_await reading;
      // A relation is written in the same transaction that marks its command issued, so one
      // without an issued command, or with keys that differ, is refused and not shown as work
      // still to be done.
      if (!command || !command->issued() ||
          command->originalCashOperationKey() != cashOperationKey ||
          command->originalFiscalOperationKey() != original.operationKey ||
          command->replacementFiscalOperationKey() != relation->replacementFiscalOperationKey) {
        refuse("Original replacement relation changed");
      }
      // Uses the full read for printing, joined to this transaction, so the number shown belongs
      // to an F3 that could be printed. A replacement that fails there gives an exception here and
      // no number.
      auto printing = readInvoiceReplacementFiscalPrintSource(
          scope, relation->replacementFiscalOperationKey, &joined);
      const POSFiscalRecord replacement = co_await printing;
      fields.replacementInvoiceNumber = replacement.invoiceNumber;
    } else {
      auto listing = journal.readForCash(scope, cashOperationKey, &joined);
      const QList<LocalInvoiceReplacementCommand> commands = co_await listing;
      // With more than one saved command there is no rule for choosing between them, so the read
      // stops.
      if (commands.size() > 1) refuse("Several original replacement intents require review");
      if (commands.size() == 1) {
        command = commands.front();
        // This branch has no relation, so a command that says it is issued contradicts the tables.
        // A pending one must still match the F2 it was frozen against, since the issue would
        // refuse it on the same hash and fingerprint.
        if (command->issued() || command->originalFiscalOperationKey() != original.operationKey ||
            command->sourceRecordHash() != original.recordHash ||
            command->sourceContentFingerprint() != original.contentFingerprint) {
          refuse("Saved original replacement source changed");
        }
      } else if (original.syncState != QLatin1String("pending") || !isPendingOperation(cash)) {
        // Reached when there is no saved command. A replacement can be started while both the F2
        // and its cash act are pending; preparing makes the same demand, so the read does not
        // offer an act that would then be refused.
        refuse("Imported F2 requires the server replacement workflow");
      }
    }
    // Filled for both a saved and an issued command. The caller goes on with these keys instead of
    // making new ones, because preparing refuses a second key for the same sale.
    if (command) {
      fields.commandKey = command->commandKey();
      fields.commandFingerprint = command->requestFingerprint();
      fields.commandStaffNumber = command->staffNo();
      fields.replacementFiscalOperationKey = command->replacementFiscalOperationKey();
      recipient = command->recipient();
    }
    replacementReader(scope);
    OriginalInvoiceReplacementIssuance issuance(fields, recipient);
    co_return issuance;
  };
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
