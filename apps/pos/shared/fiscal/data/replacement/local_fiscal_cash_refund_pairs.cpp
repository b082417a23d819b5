// The refund of a cash sale whose F2 was replaced by an F3: the R5 against the F2 and the negative
// F3 against the F3, prepared with the head moved in memory between them, handed to the caller's
// write step with the refund fact, every source checked again, then both stored and the head
// advanced once, in one transaction.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pairs.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RefundPairJson = nlohmann::ordered_json;
using RefundPairArgs = std::vector<PosSqlValue>;

// Size limit given to the canonical writer for the whole refund, three times the one for a single
// projection, since the refund itself carries the original's document, invoice and tax summaries.
constexpr qint64 kRefundPairFactsBudget = 786432;
// Limit for one projection (document, invoice and tax summaries together) and for either side of
// an equality check.
constexpr qint64 kRefundPairProjectionBudget = 262144;
// Inclusive upper bound of the meal amount; the lower bound is 1. Within this range negating the
// amount cannot overflow a qint64.
constexpr qint64 kRefundPairMaxAmount = 9007199254740991;

// Marked noreturn because callers rely on it to end a branch, as in the catch blocks below, where
// running on would use an unread snapshot.
[[noreturn]] void failRefundPair(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Whether the R5's facts are those of a real cash refund correction of that meal amount.
bool isRefundPairCorrection(const RefundPairJson& facts, qint64 mealAmount) {
  // The total must be a strict integer and the exact negative of the meal amount: for 1250 minor
  // units the R5 has to carry -1250. A missing total fails the test. The caller checks the range
  // of the amount before calling.
  const std::optional<qint64> total = fiscalStrictInteger(fiscalMemberOrNull(facts, "total_minor"));
  return isFiscalTextMember(facts, "document_type", "credit_note") &&
         isFiscalTextMember(facts, "provider_invoice_type_snapshot", "R5") &&
         isFiscalTextMember(facts, "currency", "EUR") &&
         isFiscalTextMember(facts, "rectification_method_snapshot", "differences") &&
         isFiscalTextMember(facts, "rectification_reason_code", "refund_or_price_change") &&
         total && *total == -mealAmount;
}

// Converts the text to UTF-8 first, so stored JSON members can be compared with values held as
// QString.
bool isRefundPairText(const RefundPairJson& object, const char* key, const QString& text) {
  return isFiscalTextMember(object, key, fiscalUtf8(text));
}

// An issuer address, an empty object where none is written.
RefundPairJson refundPairAddress(const RefundPairJson& invoice) {
  // Without this a missing address and an empty object would differ in canonical text, and an
  // issuer registered with an empty address could not match an invoice that leaves it out.
  const RefundPairJson address = fiscalMemberOrNull(invoice, "issuer_address_snapshot");
  return address.is_null() ? RefundPairJson::object() : address;
}

}  // namespace

// Reads the stored link between the F2 and its F3. The caller runs it twice, before and after the
// write step, and compares the two rows.
QCoro::Task<POSFiscalReplacement> LocalFiscalCashRefundPairs::cashRefundPairRelation(
    PosTransaction& transaction, LocalFiscalScope scope, QString originalKey,
    QString replacementKey) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSFiscalReplacement>(PosSqlConnection&)> step =
      [scopeKey, originalKey](PosSqlConnection& c) {
        // Selects by the original alone, not by the pair, so a second replacement of the same F2
        // shows up as a second row and is refused instead of being filtered away.
        return c.selectRows<POSFiscalReplacement>(
            QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ?"),
            RefundPairArgs{scopeKey, originalKey});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSFiscalReplacement> rows = co_await reading;
  if (rows.size() != 1 || rows.front().replacementFiscalOperationKey != replacementKey) {
    failRefundPair("One durable positive invoice replacement required");
  }
  POSFiscalReplacement relation = rows.front();
  co_return relation;
}

// Reduces a stored or freshly prepared snapshot to the three parts that the comparisons and the
// core's request use. Other members are dropped, and all failures handled here share one message.
nlohmann::ordered_json LocalFiscalCashRefundPairs::cashRefundPairIssueSnapshot(
    const QString& snapshotJson) {
  const char* const incomplete = "Complete stored issue projection required";
  RefundPairJson snapshot;
  try {
    // Only a format error is translated; other exceptions pass through unchanged.
    snapshot = readFiscalJson(snapshotJson);
  } catch (const PosFormatError&) {
    failRefundPair(incomplete);
  }
  const RefundPairJson document = fiscalMemberOrNull(snapshot, "document");
  const RefundPairJson invoice = fiscalMemberOrNull(snapshot, "invoice_snapshot");
  const RefundPairJson summaries = fiscalMemberOrNull(snapshot, "tax_summaries");
  // Snapshots of operations other than issue are refused, and so is one where a part is missing or
  // of the wrong kind. The at() calls of the callers depend on these members being present.
  if (!isFiscalTextMember(snapshot, "operation", "issue") || !document.is_object() ||
      !invoice.is_object() || !summaries.is_array()) {
    failRefundPair(incomplete);
  }
  RefundPairJson projection{
      {"document", document}, {"invoice_snapshot", invoice}, {"tax_summaries", summaries}};
  try {
    // The text is thrown away; the call is made for its size limit. A refusal by the writer
    // becomes the same incomplete-projection error.
    fiscalCanonicalJsonUtf8(projection, kRefundPairProjectionBudget);
  } catch (const PosStateError&) {
    failRefundPair(incomplete);
  }
  return projection;
}

void LocalFiscalCashRefundPairs::cashRefundPairRequireEqual(const nlohmann::ordered_json& value,
                                                            const nlohmann::ordered_json& other) {
  // Compares canonical texts and not the objects, because equality of ordered_json depends on the
  // order in which members were inserted.
  if (fiscalCanonicalJsonUtf8(value, kRefundPairProjectionBudget) !=
      fiscalCanonicalJsonUtf8(other, kRefundPairProjectionBudget)) {
    failRefundPair("Refund pair source projection changed");
  }
}

// Builds in memory the row a prepared record should become and turns it into its original JSON.
// That text goes to the core for verification, to the write step, and finally into the comparison
// with the row read back. If the insert starts to fill another field that originalRecordJson
// covers, it must be set here too, or the final comparison fails.
QString cashRefundPairPreparedOriginalJson(const LocalFiscalScope& scope,
                                           const PreparedLocalFiscalRecord& prepared) {
  // The row the insert writes, so both texts come from the one writer.
  POSFiscalRecord row;
  row.installationNo = scope.installationNo();
  row.operationKey = prepared.command.operationKey();
  row.scopeKey = scope.scopeKey();
  row.recordSequence = prepared.sequence;
  row.requestFingerprint = prepared.requestFingerprint;
  row.contentFingerprint = prepared.contentFingerprint;
  row.sourceFactReference = prepared.command.sourceFactReference();
  row.operation = QStringLiteral("issue");
  row.invoiceNumber = prepared.invoiceNumber;
  row.issuedDate = prepared.issuedDate;
  row.invoiceIssuedAt = prepared.issuedAt;
  row.snapshotJson = prepared.snapshotJson;
  row.recordXml = prepared.recordXml;
  row.recordHash = prepared.recordHash;
  // This hash links the record to its predecessor; for the negative F3 it is the hash of an R5
  // that has not been stored yet.
  row.previousHash = prepared.previousHash;
  return originalRecordJson(row);
}

// Reads one row back by its full key. The message is kept as a bare pointer across the suspension,
// so it must outlive the task; callers pass a string literal.
QCoro::Task<POSFiscalRecord> cashRefundPairStoredRecord(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        QString operationKey, const char* missing) {
  auto reading = fiscalRecordsWhere(
      transaction,
      QStringLiteral("WHERE scope_key = ? AND installation_no = ? AND operation_key = ?"),
      RefundPairArgs{scope.scopeKey(), scope.installationNo(), operationKey});
  const std::vector<POSFiscalRecord> rows = co_await reading;
  if (rows.size() != 1) failRefundPair(missing);
  POSFiscalRecord record = rows.front();
  co_return record;
}

QCoro::Task<LocalFiscalCashRefundPair>
LocalFiscalCashRefundPairs::commitCashRefundCorrectionReplacement(
    LocalFiscalScope scope, LocalFiscalCommand correction, FiscalCashRefundPairWrite write,
    QString negativeReplacementKey, QString originalKey, QString replacementKey,
    nlohmann::ordered_json refund, FiscalCashRefundPairReplacementRead readReplacement,
    PosTransaction* transaction) {
  // All checks that need no database come first, so a malformed request fails before a transaction
  // is opened. This function is a coroutine: its exceptions reach the caller when the task is
  // awaited.
  scope.validate();
  validateFiscalReference(originalKey);
  validateFiscalReference(replacementKey);
  validateFiscalReference(negativeReplacementKey);
  // Writing the refund out and reading it back gives a separate, size-limited copy. The
  // transaction works on this copy and not on the argument.
  RefundPairJson facts = readFiscalJson(fiscalCanonicalJsonUtf8(refund, kRefundPairFactsBudget));
  const QString correctionKey = correction.operationKey();
  const QString source = correction.sourceFactReference();
  const std::optional<qint64> meal =
      fiscalStrictInteger(fiscalMemberOrNull(facts, "meal_amount_minor"));
  // Ten comparisons: the four operation keys differ among themselves (six pairs) and the source
  // fact differs from each of them (four). The separation matters because the R5's key also serves
  // as the source reference of the negative F3.
  const bool distinct = originalKey != replacementKey && originalKey != correctionKey &&
                        originalKey != negativeReplacementKey && replacementKey != correctionKey &&
                        replacementKey != negativeReplacementKey &&
                        correctionKey != negativeReplacementKey && source != originalKey &&
                        source != replacementKey && source != correctionKey &&
                        source != negativeReplacementKey;
  // The order counts: the amount is tested for presence and range before it is dereferenced and
  // negated in the correction check. An amount of 0 or less is refused, so a refund without a meal
  // part does not come this way.
  if (!distinct || !meal || *meal < 1 || *meal > kRefundPairMaxAmount ||
      !isRefundPairCorrection(correction.facts(), *meal)) {
    failRefundPair("One real original-cash R5 and negative F3 required");
  }
  // The values are moved into the closure here, so all checks that read them have to stand above
  // this line. facts takes the place of the refund argument from here on.
  std::function<QCoro::Task<LocalFiscalCashRefundPair>(PosTransaction&)> body =
      [this, scope = std::move(scope), correction = std::move(correction), write = std::move(write),
       negativeReplacementKey = std::move(negativeReplacementKey),
       originalKey = std::move(originalKey), replacementKey = std::move(replacementKey),
       facts = std::move(facts),
       readReplacement = std::move(readReplacement)](PosTransaction& joined) {
        return commitCashRefundCorrectionReplacementIn(joined, scope, correction, write,
                                                       negativeReplacementKey, originalKey,
                                                       replacementKey, facts, readReplacement);
      };
  auto running = database_->transaction(transaction, std::move(body));
  LocalFiscalCashRefundPair pair = co_await running;
  co_return pair;
}

QCoro::Task<LocalFiscalCashRefundPair>
LocalFiscalCashRefundPairs::commitCashRefundCorrectionReplacementIn(
    PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalCommand correction,
    FiscalCashRefundPairWrite write, QString negativeReplacementKey, QString originalKey,
    QString replacementKey, nlohmann::ordered_json refund,
    FiscalCashRefundPairReplacementRead readReplacement) {
  // The head as stored before the pair. It is kept unchanged to the end: the R5 is prepared from
  // it, and the closing time reading is taken against it.
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  const QString correctionKey = correction.operationKey();
  const QString source = correction.sourceFactReference();
  // Looks for traces of either record, by operation key or by source fact. correctionKey appears
  // in both lists because the negative F3 refers to the R5 by that key.
  auto existing =
      fiscalRecordsWhere(transaction,
                         QStringLiteral("WHERE scope_key = ? AND (operation_key IN (?, ?) OR "
                                        "source_fact_reference IN (?, ?))"),
                         RefundPairArgs{scope.scopeKey(), correctionKey, negativeReplacementKey,
                                        source, correctionKey});
  const std::vector<POSFiscalRecord> found = co_await existing;
  // A single matching row is enough to refuse. This path does not resume or complete an earlier
  // attempt, so it must not be used as a retry of a stored pair.
  if (!found.empty()) failRefundPair("Recover the original complete refund command");

  // The opening of a business transaction: not suspended, the stored grant, no seal, the refund
  // permission and "issue", the catalogue, the whole chain, a trusted time and its issue values.
  auto opening = businessTransaction_.openBusinessAuthority(
      transaction, scope, row, {QStringLiteral("payment.refund")},
      "Current signed fiscal authority cannot issue");
  LocalBusinessAuthority authority = co_await opening;
  const FiscalVerifiedGrant grant = authority.grant;
  const LocalFiscalRegistration& registration = grant.registration();

  // The caller supplies its own reading of the replacement, inside this transaction and under the
  // opened authority. It is compared below with the record verified here.
  auto readingReplacement = readReplacement(transaction, authority);
  const POSFiscalRecord held = co_await readingReplacement;
  // The callback may have suspended for some time, so the staff member named by the grant is
  // checked again before work goes on.
  requireCurrentStaff(grant.staffNo());
  auto verifyingOriginal = records_.verifyOriginal(scope, originalKey, &transaction);
  const POSFiscalRecord original = co_await verifyingOriginal;
  auto verifyingReplacement = records_.verifyOriginal(scope, replacementKey, &transaction);
  const POSFiscalRecord replacement = co_await verifyingReplacement;
  auto relating = cashRefundPairRelation(transaction, scope, originalKey, replacementKey);
  const POSFiscalReplacement relation = co_await relating;
  // These two texts are the reference for the comparison after the write step; they must be taken
  // before write runs.
  const QString originalJson = originalRecordJson(original);
  const QString replacementJson = originalRecordJson(replacement);

  const RefundPairJson payment = fiscalMemberOrNull(refund, "payment");
  // Both must be issues of this installation, in the order original, replacement, head: with the
  // head at 42, sequences 40 and 41 pass, while 41 and 40, or a replacement at 43, fail. The link
  // must name the command behind the replacement, the caller's reading must equal the verified
  // one, and the refunded payment must be the source fact of the original sale.
  if (original.operation != QLatin1String("issue") ||
      replacement.operation != QLatin1String("issue") ||
      original.installationNo != scope.installationNo() ||
      replacement.installationNo != scope.installationNo() ||
      original.recordSequence >= replacement.recordSequence ||
      replacement.recordSequence > row.lastRecordSequence ||
      relation.commandKey != replacement.sourceFactReference ||
      originalRecordJson(held) != replacementJson || !payment.is_object() ||
      !isRefundPairText(payment, "payment_no", original.sourceFactReference) ||
      source == original.sourceFactReference) {
    failRefundPair("Exact same-installation cash F2 replacement required");
  }

  const RefundPairJson originalProjection = cashRefundPairIssueSnapshot(original.snapshotJson);
  const RefundPairJson replacementProjection =
      cashRefundPairIssueSnapshot(replacement.snapshotJson);
  const RefundPairJson& originalDocument = originalProjection.at("document");
  const RefundPairJson& originalInvoice = originalProjection.at("invoice_snapshot");
  // The refund carries its own copies of the original document, invoice and tax summaries. They
  // must equal the stored ones, because the request sent to the core contains this refund as it
  // is.
  cashRefundPairRequireEqual(originalDocument, fiscalMemberOrNull(refund, "original_document"));
  cashRefundPairRequireEqual(originalInvoice, fiscalMemberOrNull(refund, "original_invoice"));
  cashRefundPairRequireEqual(originalProjection.at("tax_summaries"),
                             fiscalMemberOrNull(refund, "original_tax_summaries"));
  // The pair is issued under the current registration, so an original with another issuer name or
  // tax identifier cannot be corrected through this path; the address is compared just below.
  if (!isRefundPairText(originalDocument, "issuer_tax_identifier_snapshot",
                        scope.issuerTaxIdentifier()) ||
      !isRefundPairText(originalDocument, "issuer_legal_name_snapshot",
                        registration.issuerLegalName())) {
    failRefundPair("Original issuer requires controlled correction");
  }
  cashRefundPairRequireEqual(refundPairAddress(originalInvoice),
                             registration.issuerAddressSnapshot());

  // Prepares the R5 from the stored head without inserting it. The time values come from the
  // opened authority and are used again for the negative F3, so both records carry one issue time.
  auto preparingCorrection = businessTransaction_.prepareOriginalFiscalRecord(
      transaction, scope, correction, row, grant, authority.occurredAt, authority.issueTime,
      correction.fingerprint(scope));
  const PreparedLocalFiscalRecord r5 = co_await preparingCorrection;
  const RefundPairJson r5Projection = cashRefundPairIssueSnapshot(r5.snapshotJson);

  // The core receives the refund, the replacement as stored and the R5 as just prepared. The R5
  // therefore has to be prepared before planning, and the negative F3 can only be prepared after
  // it.
  RefundPairJson request = RefundPairJson::object();
  request["version"] = 1;
  request["refund"] = refund;
  request["replacement_document"] = replacementProjection.at("document");
  request["replacement_invoice"] = replacementProjection.at("invoice_snapshot");
  request["replacement_tax_summaries"] = replacementProjection.at("tax_summaries");
  request["correction_document"] = r5Projection.at("document");
  request["correction_invoice"] = r5Projection.at("invoice_snapshot");
  request["correction_tax_summaries"] = r5Projection.at("tax_summaries");
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(scope.environment(), request);
  auto planning = core_->planCashRefundCorrectionReplacement(snapshot);
  const FiscalCashRefundCorrectionReplacementPlan plan = co_await planning;
  // Both are required: a plan that needs no correction, or one without a negative replacement,
  // would leave the pair with one record.
  if (!plan.refund().requiresCorrection() || !plan.negativeReplacement()) {
    failRefundPair("Real meal refund must form its negative replacement");
  }

  const FiscalCashRefundNegativeReplacementDraft& draft = *plan.negativeReplacement();
  // A copy, since members are removed from it below while the plan is passed on unchanged to the
  // write step.
  RefundPairJson negativeDocument = draft.document();
  // Checked before the three members are erased; afterwards a differing issuer in the core's draft
  // could no longer be noticed.
  if (!isRefundPairText(negativeDocument, "issuer_tax_identifier_snapshot",
                        scope.issuerTaxIdentifier()) ||
      !isRefundPairText(negativeDocument, "issuer_legal_name_snapshot",
                        registration.issuerLegalName()) ||
      !isFiscalTextMember(negativeDocument, "sif_mode_snapshot", "verifactu")) {
    failRefundPair("Negative replacement changed its signed issuer");
  }
  // The repository stamps the issuer itself when it prepares the record.
  for (const char* key :
       {"issuer_tax_identifier_snapshot", "issuer_legal_name_snapshot", "sif_mode_snapshot"}) {
    negativeDocument.erase(key);
  }
  RefundPairJson negativeInvoice = draft.invoiceSnapshot();
  cashRefundPairRequireEqual(refundPairAddress(negativeInvoice),
                             registration.issuerAddressSnapshot());
  // Removed once it has been found equal to the registered address, in the same way as the issuer
  // fields of the document.
  negativeInvoice.erase("issuer_address_snapshot");
  // The R5's key is passed as the source reference, which ties the negative F3 to its correction
  // and lets the lookup at the start find it.
  const LocalFiscalCommand negative(negativeDocument, negativeInvoice, negativeReplacementKey,
                                    correctionKey, draft.taxSummaries());

  // The chain head as it stands once the R5 is stored.
  POSFiscalInstallation afterCorrection = row;
  // Only this copy is moved. If the R5 was prepared as sequence 42, the copy says 42 with the R5's
  // hash, and the negative F3 is prepared as 43 on top of it. The intermediate head is not written
  // to the database.
  afterCorrection.lastRecordSequence = r5.sequence;
  afterCorrection.lastHash = r5.recordHash;
  afterCorrection.lastInvoiceNumber = r5.invoiceNumber;
  afterCorrection.lastIssuedAt = r5.issuedAt;
  afterCorrection.lastIssuedDate = r5.issuedDate;
  auto preparingNegative = businessTransaction_.prepareOriginalFiscalRecord(
      transaction, scope, negative, afterCorrection, grant, authority.occurredAt,
      authority.issueTime, negative.fingerprint(scope));
  const PreparedLocalFiscalRecord f3 = co_await preparingNegative;
  // Confirms what the moved head should have produced: the next sequence, the R5's hash as
  // predecessor, and the same time and date. With the R5 at 42, an F3 at 42 or 44 is refused.
  if (f3.sequence != r5.sequence + 1 || f3.previousHash != r5.recordHash ||
      f3.issuedAt != r5.issuedAt || f3.issuedDate != r5.issuedDate) {
    failRefundPair("Refund pair lost its one time or continuous chain");
  }

  const QString correctionOriginal = cashRefundPairPreparedOriginalJson(scope, r5);
  const QString negativeOriginal = cashRefundPairPreparedOriginalJson(scope, f3);
  // The core verifies both texts before the caller sees them, so the write step is not given an
  // original that fails verification.
  auto verifyingCorrection = core_->verifyOriginalRecord(correctionOriginal, scope, trustedKeys());
  co_await verifyingCorrection;
  auto verifyingNegative = core_->verifyOriginalRecord(negativeOriginal, scope, trustedKeys());
  co_await verifyingNegative;

  const LocalFiscalCashRefundPairPrepared prepared(correctionOriginal, negativeOriginal, snapshot,
                                                   plan);
  // The caller stores its refund fact here, in this same transaction, before either fiscal record
  // is inserted. It must return the reference of that fact, which has to equal the R5's source.
  auto writing = write(transaction, authority, prepared);
  const QString written = co_await writing;
  requireCurrentStaff(grant.staffNo());
  // An empty or different reference ends the commit before anything is inserted into the chain.
  if (written != source) failRefundPair("The one original refund fact was not committed");

  // The write step had the transaction in its hands, so both records and their link are verified
  // and read again; the earlier results say nothing about the rows as they are now.
  auto reverifyingOriginal = records_.verifyOriginal(scope, originalKey, &transaction);
  const POSFiscalRecord originalAgain = co_await reverifyingOriginal;
  auto reverifyingReplacement = records_.verifyOriginal(scope, replacementKey, &transaction);
  const POSFiscalRecord replacementAgain = co_await reverifyingReplacement;
  auto relatingAgain = cashRefundPairRelation(transaction, scope, originalKey, replacementKey);
  const POSFiscalReplacement relationAgain = co_await relatingAgain;
  // Compares the full original texts taken before the write and the whole relation row, so a
  // change in any field they cover stops the commit.
  if (originalRecordJson(originalAgain) != originalJson ||
      originalRecordJson(replacementAgain) != replacementJson || !(relationAgain == relation)) {
    failRefundPair("Original refund replacement source changed in TX");
  }

  // The authority was opened before the callbacks ran, so the absence of a seal is confirmed once
  // more directly before the inserts.
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, grant.authorization().authorizationNo(), &transaction);
  co_await unsealed;
  // A second time reading, based on the one from the opening. Its elapsed value goes to the head;
  // the issue times of the two records stay as prepared.
  auto closing = trustedNow(row, authority.elapsedMillis);
  const TrustedReading closed = co_await closing;
  // The R5 goes in first, since the negative F3 carries its hash as predecessor.
  auto insertingCorrection =
      businessTransaction_.insertPreparedOriginalFiscalRecord(transaction, scope, r5);
  co_await insertingCorrection;
  auto insertingNegative =
      businessTransaction_.insertPreparedOriginalFiscalRecord(transaction, scope, f3);
  co_await insertingNegative;
  // One advance with the negative F3 covers both records, because it holds the higher sequence and
  // the last hash. Advancing with the R5 would leave the head behind a stored record.
  auto advancing = businessTransaction_.advancePreparedFiscalHead(transaction, scope, f3,
                                                                  closed.reading.elapsedMillis);
  co_await advancing;

  const char* const differs = "Atomic refund pair differs from its prepared originals";
  // Reads both rows back inside the transaction, so a difference can still make the whole step
  // fail.
  auto storedCorrection = cashRefundPairStoredRecord(transaction, scope, correctionKey, differs);
  const POSFiscalRecord correctionRecord = co_await storedCorrection;
  auto storedNegative =
      cashRefundPairStoredRecord(transaction, scope, negativeReplacementKey, differs);
  const POSFiscalRecord negativeRecord = co_await storedNegative;
  // The stored rows must give, character for character, the texts the core verified and the write
  // step received. This catches a field that the insert stores differently from the prepared row.
  if (originalRecordJson(correctionRecord) != correctionOriginal ||
      originalRecordJson(negativeRecord) != negativeOriginal) {
    failRefundPair(differs);
  }
  // The mark has a private constructor, so receiving one means that this path ran to its end.
  co_return LocalFiscalCashRefundPair();
}

}  // namespace pos
