// A refund of a sale whose F2 was replaced by an F3 is documented twice: the R5 corrects the F2
// and a negative F3, issued right after it, copies the R5 onto the F3's recipient. Reading such a
// refund back proves the positive F3 and its relation, the R5's meaning, the chain links between
// the four records, the copy itself and, when asked, the core's plan of the pair again.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using PairJson = nlohmann::ordered_json;

// Limits given to `fiscalCanonicalJson`. Whole invoice snapshots and tax summaries are compared
// under the first, which is four times the default of `samePairCanonical`.
constexpr qint64 kPairCopyBudget = 262144;
constexpr qint64 kPairPlanBudget = 98304;

[[noreturn]] void failPair(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Members of the document that the R5 must share with the F2. One that is absent from both counts
// as equal, one that only a single side has does not.
const char* const kPairStableKeys[] = {
    "issuer_legal_name_snapshot", "issuer_tax_identifier_snapshot",
    "sif_mode_snapshot",          "currency",
    "operation_date_snapshot",    "operation_timezone_snapshot",
    "operation_date_rule_version"};

// Members the negative F3 must take from the R5. One that the R5 lacks is left out of the expected
// document, so the negative F3 must lack it too.
const char* const kPairCorrectionCopiedKeys[] = {"sif_mode_snapshot",
                                                 "currency",
                                                 "subtotal_minor",
                                                 "tax_minor",
                                                 "total_minor",
                                                 "issuer_legal_name_snapshot",
                                                 "issuer_tax_identifier_snapshot",
                                                 "operation_date_snapshot",
                                                 "operation_timezone_snapshot",
                                                 "operation_date_rule_version"};

// The one group of members taken from the positive F3 instead of the R5.
const char* const kPairRecipientKeys[] = {"recipient_name", "recipient_identifier_type",
                                          "recipient_identifier", "recipient_identifier_country",
                                          "recipient_address_snapshot"};

// Members that belong to the negative F3 alone and are erased before the comparison. The rest of
// its document must match the expected one, so a new document member has to be placed in one of
// these lists or built into `expected`, or each refund carrying it is refused.
const char* const kPairOwnIdentityKeys[] = {"system_identity",
                                            "fiscal_document_no",
                                            "document_number_text",
                                            "issued_at",
                                            "issued_date_snapshot",
                                            "fiscal_record_hash",
                                            "previous_fiscal_record_hash",
                                            "previous_document_number_text",
                                            "previous_issuer_tax_identifier",
                                            "previous_issued_at",
                                            "previous_issued_date_snapshot"};

// Both must be text, so two missing times do not count as the same instant.
bool isPairSameInstant(const PairJson& one, const PairJson& other) {
  return one.is_string() && other.is_string() && fiscalSameInvoiceInstant(one, other);
}

// Null passes without being listed. With the texts "" and "F2", a value of "F3" gives false.
bool isAbsentOr(const PairJson& object, const char* key, std::initializer_list<const char*> texts) {
  const PairJson& value = originalMember(object, key);
  if (value.is_null()) return true;
  for (const char* text : texts) {
    if (value == text) return true;
  }
  return false;
}

// Compares canonical text, because `==` on two ordered objects also depends on the order in which
// their members were inserted.
bool samePairCanonical(const PairJson& one, const PairJson& other, qint64 budget = 65536) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// A null address is read as an empty object, so a snapshot without an address equals one that
// stores `{}`.
PairJson pairAddress(const PairJson& snapshot) {
  const PairJson address =
      fiscalMemberOrNull(originalMember(snapshot, "invoice_snapshot"), "issuer_address_snapshot");
  return address.is_null() ? PairJson::object() : address;
}

}  // namespace

// Tests the link twice, in the columns of the record and in the document of its snapshot, so
// neither can name another predecessor than the other. It holds for direct neighbours only, and
// callers must know that the two are adjacent or mean to require it.
void OriginalCashRefundPairSourceVerification::requireRefundPairPredecessor(
    const POSFiscalRecord& record, const POSFiscalRecord& predecessor) {
  const PairJson document = originalMember(readFiscalJson(record.snapshotJson), "document");
  const PairJson before = originalMember(readFiscalJson(predecessor.snapshotJson), "document");
  const PairJson& issuer = originalMember(before, "issuer_tax_identifier_snapshot");
  // A predecessor with sequence 41 needs a record with sequence 42 that carries its hash. The
  // issuer must be text, as two missing issuers would otherwise be equal, and the issue time is
  // compared as an instant, not as written.
  const bool linked = record.recordSequence == predecessor.recordSequence + 1 &&
                      record.previousHash == predecessor.recordHash &&
                      isOriginalTextValue(originalMember(document, "previous_fiscal_record_hash"),
                                          predecessor.recordHash) &&
                      isOriginalTextValue(originalMember(document, "previous_document_number_text"),
                                          predecessor.invoiceNumber) &&
                      issuer.is_string() &&
                      originalMember(document, "previous_issuer_tax_identifier") == issuer &&
                      isOriginalTextValue(originalMember(document, "previous_issued_date_snapshot"),
                                          predecessor.issuedDate) &&
                      isPairSameInstant(originalMember(document, "previous_issued_at"),
                                        fiscalUtf8(predecessor.invoiceIssuedAt));
  if (!linked) failPair("Refund pair predecessor identity differs");
}

// Builds the document the negative F3 should have and compares it as a whole, instead of testing
// single members, so an unexpected member fails as surely as a changed one.
void OriginalCashRefundPairSourceVerification::requireRefundPairCopiedMirror(
    const PairJson& positiveSnapshot, const PairJson& correctionSnapshot,
    const PairJson& negativeSnapshot) {
  const PairJson& positive = originalMember(positiveSnapshot, "document");
  const PairJson& correction = originalMember(correctionSnapshot, "document");
  // A copy, because its own identity members are erased further down.
  PairJson negative = originalMember(negativeSnapshot, "document");
  const PairJson& replaced = originalMember(negative, "replaced_documents");
  if (!replaced.is_array() || replaced.size() != 1 || !replaced.front().is_object()) {
    failPair("Negative F3 requires one exact actual R5 reference");
  }
  const PairJson reference = replaced.front();
  // Times are settled here as instants, since the same moment may be written in two ways. This has
  // to come before `expected` takes over the negative F3's own text for both.
  if (!isPairSameInstant(originalMember(reference, "issued_at"),
                         originalMember(correction, "issued_at")) ||
      !isPairSameInstant(originalMember(negative, "operation_at_snapshot"),
                         originalMember(correction, "operation_at_snapshot"))) {
    failPair("Negative F3 changed its original operation or R5 time");
  }
  PairJson expected = PairJson::object();
  expected["document_type"] = "invoice";
  expected["provider_invoice_type_snapshot"] = "F3";
  for (const char* key : kPairCorrectionCopiedKeys) {
    if (correction.contains(key)) expected[key] = correction.at(key);
  }
  // Taken from the negative F3 itself so that its spelling cannot fail the text comparison below;
  // the check above has proven the instant and that the member exists.
  expected["operation_at_snapshot"] = negative.at("operation_at_snapshot");
  for (const char* key : kPairRecipientKeys) {
    if (positive.contains(key)) expected[key] = positive.at(key);
  }
  // The only document replaced is the R5, described by the R5's own number, issuer and date.
  // Naming the F2 or the positive F3 here would fail the comparison.
  expected["replaced_documents"] = PairJson::array({PairJson{
      {"document_type", "credit_note"},
      {"provider_invoice_type_snapshot", "R5"},
      {"document_number_text", fiscalMemberOrNull(correction, "document_number_text")},
      {"issuer_tax_identifier", fiscalMemberOrNull(correction, "issuer_tax_identifier_snapshot")},
      {"issued_at", reference.at("issued_at")},
      {"issued_date_snapshot", fiscalMemberOrNull(correction, "issued_date_snapshot")}}});
  // Erasing shifts the members of an ordered object, so `replaced`, which refers into `negative`,
  // must not be read after this loop.
  for (const char* key : kPairOwnIdentityKeys) negative.erase(key);
  // Only the document takes the other recipient. The invoice snapshot and the tax summaries must
  // equal those of the R5 in full.
  if (fiscalCanonicalJson(negative, kPairCopyBudget) !=
          fiscalCanonicalJson(expected, kPairCopyBudget) ||
      !samePairCanonical(originalMember(negativeSnapshot, "invoice_snapshot"),
                         originalMember(correctionSnapshot, "invoice_snapshot"), kPairCopyBudget) ||
      !samePairCanonical(originalMember(negativeSnapshot, "tax_summaries"),
                         originalMember(correctionSnapshot, "tax_summaries"), kPairCopyBudget)) {
    failPair("Negative F3 did not copy its real R5 and positive recipient");
  }
}

// Proves the positive F3 and its relation first, then the F2, then either the R5 with the negative
// F3 or their absence, and last that the records do not share an identity. The R5 comes from the
// caller, while the positive and the negative F3 are read here by the keys in `pair`. The result
// is returned only when the whole proof holds.
QCoro::Task<OriginalCashRefundPairSource>
OriginalCashRefundPairSourceVerification::verifyOriginalCashRefundPair(
    LocalFiscalScope scope, POSBusinessOperation operation, POSBusinessRefund refund,
    PairJson payload, POSFiscalRecord original, std::optional<POSFiscalRecord> correction,
    PairJson pair, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  auto printing = invoiceReplacement_.readInvoiceReplacementFiscalPrintSource(
      scope, originalText(pair.at("replacement_fiscal_operation_key")), transaction);
  const POSFiscalRecord positive = co_await printing;
  // Two rows are enough to tell one relation from several: none and two are both refused below.
  auto relating = originalBusinessRows<POSFiscalReplacement>(
      *database_, transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 2"),
      {scopeKey, original.operationKey});
  const std::vector<POSFiscalReplacement> relations = co_await relating;
  const std::optional<qint64> positiveAt = originalStoredMillis(positive.invoiceIssuedAt);
  // The relation must tie the F2 to this positive F3 and to the command that issued it. The F2
  // comes before the F3 in the chain, and the refund may fall in the same millisecond as the F3
  // but not earlier: with the F3 at 1000, a refund at 1000 passes and one at 999 fails. An
  // unreadable issue time is refused before it is dereferenced.
  if (relations.size() != 1 ||
      relations.front().replacementFiscalOperationKey != positive.operationKey ||
      relations.front().commandKey != positive.sourceFactReference ||
      positive.operation != QLatin1String("issue") ||
      original.operation != QLatin1String("issue") ||
      original.recordSequence >= positive.recordSequence ||
      original.sourceFactReference != refund.paymentNo || !positiveAt ||
      refund.occurredAtMillis < *positiveAt) {
    failPair("Original refund lost its proven positive F3 source");
  }
  const PairJson originalSnapshot = readFiscalJson(original.snapshotJson);
  const PairJson& originalDocument = originalMember(originalSnapshot, "document");
  // The invoice type of the F2 may be null, empty or "F2"; any other type is refused.
  if (!isFiscalTextMember(originalDocument, "document_type", "receipt") ||
      !isAbsentOr(originalDocument, "provider_invoice_type_snapshot", {"", "F2"})) {
    failPair("Refund replacement requires its ordinary cash F2");
  }
  // The link can be tested only between neighbours. With the F2 at 10 and the F3 at 14, the F3
  // names record 13, which is not at hand, so the order proven above has to do.
  if (positive.recordSequence == original.recordSequence + 1) {
    requireRefundPairPredecessor(positive, original);
  }

  OriginalCashRefundPairSource source;
  source.pair = pair;
  source.replacementSnapshot = readFiscalJson(positive.snapshotJson);
  const PairJson& negativeKey = pair.at("negative_replacement_fiscal_operation_key");
  // A refund with a meal part needs both corrections, and one of tips alone needs neither; the
  // branches keep the two cases apart.
  if (refund.mealAmountMinor != 0) {
    // The R5 must exist before it is dereferenced, and it must follow the positive F3, because the
    // refund came after the replacement.
    if (!correction || !negativeKey.is_string() ||
        positive.recordSequence >= correction->recordSequence) {
      failPair("Meal replacement refund requires its actual R5");
    }
    auto reading = fiscal_.records().verifyOriginal(scope, originalText(negativeKey), transaction);
    const POSFiscalRecord negative = co_await reading;
    const PairJson correctionSnapshot = readFiscalJson(correction->snapshotJson);
    const PairJson negativeSnapshot = readFiscalJson(negative.snapshotJson);
    const PairJson& note = originalMember(correctionSnapshot, "document");
    const PairJson& reference = originalMember(note, "original_fiscal_document_id");
    const PairJson& basis = originalMember(note, "payment_basis_snapshot");
    const PairJson& replaced = originalMember(note, "replaced_documents");
    // The R5 corrects by differences and refers to nothing else: the document id may be null or 0,
    // the payment basis null or "", the replaced documents null or `[]`. An id of 17 fails. Its
    // operation time is that of the F2, not the time of the refund.
    const bool meaning =
        isFiscalTextMember(note, "rectification_reason_code", "refund_or_price_change") &&
        isFiscalTextMember(note, "rectification_method_snapshot", "differences") &&
        (reference.is_null() || (fiscalStrictInteger(reference) == 0)) &&
        (basis.is_null() || basis == "") &&
        (replaced.is_null() || (replaced.is_array() && replaced.empty())) &&
        isPairSameInstant(originalMember(note, "operation_at_snapshot"),
                          originalMember(originalDocument, "operation_at_snapshot"));
    if (!meaning) failPair("Original refund R5 has another correction meaning");
    for (const char* key : kPairStableKeys) {
      if (!samePairCanonical(fiscalMemberOrNull(note, key),
                             fiscalMemberOrNull(originalDocument, key))) {
        failPair("R5 changed its original issuer or operation snapshot");
      }
    }
    // The address is compared apart from the stable keys, as it lies in the invoice snapshot and
    // not in the document.
    if (!samePairCanonical(pairAddress(correctionSnapshot), pairAddress(originalSnapshot))) {
      failPair("R5 changed its original issuance address");
    }
    const std::optional<qint64> correctionAt = originalStoredMillis(correction->invoiceIssuedAt);
    const std::optional<qint64> negativeAt = originalStoredMillis(negative.invoiceIssuedAt);
    // Both records are issued at the millisecond of the refund and directly after one another: an
    // R5 at sequence 20 needs its negative F3 at 21. The negative F3 also names the R5 as its
    // source, the link by which the print reader finds the refund.
    if (negative.operation != QLatin1String("issue") ||
        negative.sourceFactReference != correction->operationKey ||
        negative.recordSequence != correction->recordSequence + 1 || !correctionAt ||
        *correctionAt != refund.occurredAtMillis || !negativeAt ||
        *negativeAt != refund.occurredAtMillis) {
      failPair("Refund mirror lost its real R5 or one occurrence time");
    }
    // Both snapshots must carry the authorization of the refund's own payload, and it must name
    // the employee of the operation. The fingerprint has to be text, since two missing ones would
    // compare equal.
    for (const PairJson* snapshot : {&correctionSnapshot, &negativeSnapshot}) {
      const PairJson& authority = originalMember(*snapshot, "offline_authorization");
      if (!samePairCanonical(authority, originalMember(payload, "offline_authorization")) ||
          !originalMember(payload, "authorization_fingerprint").is_string() ||
          originalMember(*snapshot, "offline_authorization_fingerprint") !=
              originalMember(payload, "authorization_fingerprint") ||
          !isOriginalTextValue(originalMember(authority, "staff_no"), operation.staffNo)) {
        failPair("Refund pair has another signed original authority");
      }
    }
    // Other records may stand between the positive F3 and the R5, so this link is tested only when
    // they are neighbours. The next one is tested in each case, because the sequence check above
    // has made the negative F3 the direct successor.
    if (correction->recordSequence == positive.recordSequence + 1) {
      requireRefundPairPredecessor(*correction, positive);
    }
    requireRefundPairPredecessor(negative, *correction);
    requireRefundPairCopiedMirror(source.replacementSnapshot, correctionSnapshot, negativeSnapshot);
    // Filled only after the checks of the meal part. For a tip-only refund these stay empty, and
    // `replanOriginalCashRefundPair` tells the two cases apart by that.
    source.correction = correction;
    source.correctionSnapshot = correctionSnapshot;
    source.negative = negative;
    // With no meal amount, a correction, a negative key or a fiscal key on the refund contradicts
    // the refund and is refused.
    source.negativeSnapshot = negativeSnapshot;
  } else if (correction || !negativeKey.is_null() || refund.fiscalOperationKey) {
    failPair("Tip-only replacement refund cannot issue zero invoices");
  }

  // The pointers refer to the parameters and into `source`, so `source` must not be changed until
  // the comparison is done.
  std::vector<const POSFiscalRecord*> records{&original, &positive};
  if (source.correction) records.push_back(&*source.correction);
  if (source.negative) records.push_back(&*source.negative);
  bool distinct = true;
  for (std::size_t i = 0; i < records.size(); ++i) {
    distinct = distinct && records[i]->scopeKey == scopeKey &&
               records[i]->installationNo == scope.installationNo();
    // Each pair is compared once: four records give six comparisons, two give one. Key, source and
    // invoice number must each differ, so sharing a single one of them is enough to refuse.
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      distinct = distinct && records[i]->operationKey != records[j]->operationKey &&
                 records[i]->sourceFactReference != records[j]->sourceFactReference &&
                 records[i]->invoiceNumber != records[j]->invoiceNumber;
    }
  }
  if (!distinct) failPair("Refund originals have conflicting durable identities");
  co_return source;
}

// Builds the planner's input again from the stored records and compares what the core plans from
// it with what was stored. It relies on the `source` returned by `verifyOriginalCashRefundPair`
// and reads no records itself.
QCoro::Task<void> OriginalCashRefundPairSourceVerification::replanOriginalCashRefundPair(
    LocalFiscalScope scope, POSBusinessRefund refund, PairJson facts, POSBusinessPayment payment,
    PairJson originalSnapshot, PairJson previous, OriginalCashRefundPairSource source) {
  const PairJson& positive = source.replacementSnapshot;
  const bool corrected = source.correction.has_value();
  PairJson replacement = PairJson::object();
  // The version of this planning input, which is separate from version 2 of the pair facts.
  replacement["version"] = 1;
  replacement["refund"] = OriginalLocalCashRefund::originalCashRefundSnapshotRefund(
      payment, originalSnapshot, previous, originalMember(facts, "selections"), refund);
  replacement["replacement_document"] = originalMember(positive, "document");
  replacement["replacement_invoice"] = originalMember(positive, "invoice_snapshot");
  replacement["replacement_tax_summaries"] = originalMember(positive, "tax_summaries");
  // Without an R5 the members stay in the input, with null for the document and the invoice but an
  // empty array for the tax summaries.
  replacement["correction_document"] =
      corrected ? originalMember(source.correctionSnapshot, "document") : PairJson();
  replacement["correction_invoice"] =
      corrected ? originalMember(source.correctionSnapshot, "invoice_snapshot") : PairJson();
  replacement["correction_tax_summaries"] =
      corrected ? originalMember(source.correctionSnapshot, "tax_summaries") : PairJson::array();
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(scope.environment(), replacement);
  auto planning = fiscal_.core()->planCashRefundCorrectionReplacement(snapshot);
  const FiscalCashRefundCorrectionReplacementPlan plan = co_await planning;
  // The fingerprint must be the one kept in the pair facts. The plan is compared as text with the
  // stored `planJson`, so a change in the canonical form or in the plan's members would refuse
  // refunds already stored.
  if (!isOriginalTextValue(originalMember(source.pair, "source_fingerprint"),
                           plan.sourceFingerprint()) ||
      fiscalCanonicalJson(plan.refund().values(), kPairPlanBudget) != refund.planJson) {
    failPair("Original refund pair plan or full source fingerprint differs");
  }
  // When the core plans no negative F3, neither correction may be stored, and there is nothing
  // further to compare.
  if (!plan.negativeReplacement()) {
    if (source.negative || source.correction) {
      failPair("Tip-only pair plan contains fiscal corrections");
    }
    co_return;
  }
  const FiscalCashRefundNegativeReplacementDraft& draft = *plan.negativeReplacement();
  // The reverse case: a planned negative F3 must have been stored. Only its invoice snapshot and
  // tax summaries are compared with the draft, as its document was already checked against the R5
  // in `requireRefundPairCopiedMirror`.
  if (!source.negative ||
      !samePairCanonical(originalMember(source.negativeSnapshot, "invoice_snapshot"),
                         draft.invoiceSnapshot(), kPairCopyBudget) ||
      !samePairCanonical(originalMember(source.negativeSnapshot, "tax_summaries"),
                         draft.taxSummaries(), kPairCopyBudget)) {
    failPair("Stored negative F3 differs from the sole shared plan");
  }
}

}  // namespace pos
