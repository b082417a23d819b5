// A cash refund of a sale whose F2 was replaced by an F3: the refund of the local refund act, the
// request carrying the pair; a meal part issues the R5 and the negative F3 in one pair commit with
// the refund's rows, a tip only issues nothing once the core's pair plan confirms that nothing is
// due.
#include "apps/pos/shared/business/data/refund/original_cash_refund_after_replacement.h"

#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pairs.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

using QuoteJson = nlohmann::ordered_json;

// The larger budget, three times the member one, bounds comparisons of a whole core source or
// refund map; the smaller bounds the comparison of one copied member of the positive F3.
constexpr qint64 kRefundPairSourceBudget = 786432;
constexpr qint64 kRefundPairMemberBudget = 262144;

// The positive F3's members the pair's request copies, beside the record snapshot's own names.
const std::pair<const char*, const char*> kRefundPairPositiveMembers[] = {
    {"replacement_document", "document"},
    {"replacement_invoice", "invoice_snapshot"},
    {"replacement_tax_summaries", "tax_summaries"}};

// Compares the canonical texts of both values under one budget. The == of ordered_json would also
// depend on the order in which members were inserted, so two equal maps built in different ways
// could look changed.
bool sameCanonical(const QuoteJson& one, const QuoteJson& other, qint64 budget) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// A prepared record's JSON; anything but an object names nothing.
QuoteJson preparedRecord(const std::optional<QString>& text) {
  if (!text) return QuoteJson();
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so it ends as null just like an absent text.
  const QuoteJson record = QuoteJson::parse(text->toStdString(), nullptr, false);
  return record.is_object() ? record : QuoteJson();
}

// Both sides must be strings: a member missing from the record can't match a null in the request,
// so two absent keys never count as a link.
bool isRefundPairMember(const QuoteJson& record, const char* key, const QuoteJson& expected) {
  const QuoteJson& value = originalMember(record, key);
  return value.is_string() && expected.is_string() && value == expected;
}

}  // namespace

QCoro::Task<POSBusinessRefund>
OriginalCashRefundAfterReplacement::refundCashAfterInvoiceReplacement(
    LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
    std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
    std::optional<QString> negativeReplacementFiscalOperationKey,
    OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
    QString reason, QString refundNo, QString replacementFiscalOperationKey, QuoteJson selections,
    QString shiftNo, qint64 tipMinor, PosTransaction* transaction) {
  // The braces fill the call by position, and several neighbours are QStrings, so swapping two of
  // them, such as paymentNo and refundNo, would still compile.
  OriginalCashRefundAfterReplacementCall call{
      {quoteFingerprint, expectedVersion, fiscalOperationKey, isCurrent, mealMinor, operationKey,
       paymentNo, reason, refundNo, selections, shiftNo, tipMinor},
      negativeReplacementFiscalOperationKey,
      replacementFiscalOperationKey};
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, onlineScope, call](PosTransaction& joined) {
        return refundCashAfterInvoiceReplacementIn(joined, scope, onlineScope, call);
      };
  // The caller's transaction pointer is handed on with the body, so the whole refund runs in the
  // PosTransaction that the database passes as joined. The lambda passes its captures by value,
  // which lets the inner coroutine own its copies across suspensions.
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSBusinessRefund>
OriginalCashRefundAfterReplacement::refundCashAfterInvoiceReplacementIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
    OriginalCashRefundAfterReplacementCall call) {
  // A reference into the by-value parameter, which lives in this coroutine's frame and so stays
  // valid over each co_await below.
  const OriginalLocalCashRefundCall& asked = call.refund;
  // Checked before any read or write, because the guard built below relies on this callback and an
  // empty std::function throws when it is called.
  if (!asked.isCurrent) throw PosArgumentError(QStringLiteral("Current refund check required"));
  QuoteJson request = localCashRefund_.buildOriginalCashRefundRequest(
      scope, asked.quoteFingerprint, asked.expectedVersion, asked.fiscalOperationKey,
      asked.mealMinor, onlineScope, asked.operationKey, asked.paymentNo, asked.reason,
      asked.refundNo, asked.selections, asked.shiftNo, asked.tipMinor);
  const std::optional<QString>& negativeKey = call.negativeKey;
  // A negative key must be present exactly when there is a meal part: mealMinor 1200 with tipMinor
  // 300 needs one, mealMinor 0 with tipMinor 300 must come without. It must also differ from the
  // key of the positive F3 and from the refund's own fiscal key, since each names a separate
  // record.
  const bool identified =
      isFiscalUlid(call.replacementKey) && (asked.mealMinor > 0) == negativeKey.has_value() &&
      (!negativeKey || (isFiscalUlid(*negativeKey) && *negativeKey != call.replacementKey &&
                        *negativeKey != asked.fiscalOperationKey));
  if (!identified) failQuote("Explicit finite original refund replacement identities required");
  QuoteJson pair = QuoteJson::object();
  pair["version"] = 2;
  pair["replacement_fiscal_operation_key"] = fiscalUtf8(call.replacementKey);
  // A tip-only refund stores an explicit null here, and the final save checks for that null before
  // it accepts a refund without fiscal records.
  pair["negative_replacement_fiscal_operation_key"] =
      negativeKey ? QuoteJson(fiscalUtf8(*negativeKey)) : QuoteJson();
  // The pair joins the request before the fingerprint is taken, so repeating an operation with
  // another replacement or negative key gives a different request.
  request["refund_pair"] = std::move(pair);
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);
  auto replaying =
      localCashRefund_.replayedCashRefund(transaction, scope, asked, requestFingerprint);
  // A repeat of a refund already written returns here, before the source is read, the quote
  // confirmed or the core asked for a plan.
  const std::optional<POSBusinessRefund> replayed = co_await replaying;
  if (replayed) co_return *replayed;

  // Holds copies of its inputs because it runs again later: the callbacks of either branch call it
  // with the transaction they are given, so the refund is checked as current at the write as well
  // as at the start.
  const OriginalCashRefundGuard guard = [this, scope, onlineScope,
                                         isCurrent = asked.isCurrent](PosTransaction& joined) {
    return localCashRefund_.requireCurrentRefund(joined, scope, onlineScope, isCurrent);
  };
  auto sourcing = localCashRefund_.guardedCashRefundSource(transaction, scope, guard, asked);
  const OriginalCashRefundSource source = co_await sourcing;
  // The returned record is dropped; this early read makes a wrong replacement key fail before the
  // quote and the plan. The record is read again inside the commit, where its contents are used.
  auto replacing = localCashRefund_.actualCashRefundPositiveReplacement(transaction, scope, source,
                                                                        call.replacementKey);
  co_await replacing;

  auto quoting =
      localCashRefund_.requireConfirmedCashRefundQuote(transaction, scope, source, request, asked);
  co_await quoting;

  // The same map is built again from fresh data at the save and compared with the prepared one, so
  // both must come from cashRefundMap with this request.
  const QuoteJson refund = cashRefundMap(source.coreSource(), request);
  const FiscalCashRefundSnapshot snapshot(scope.environment(), refund);
  auto planning = fiscal_.core()->planCashRefund(snapshot);
  const FiscalCashRefundPlan plan = co_await planning;
  // A refund that needs a correction must be planned as an R5, because the negative F3 refers back
  // to that record.
  if (plan.requiresCorrection() && !isFiscalTextMember(plan.values(), "invoice_type", "R5")) {
    failQuote("Original cash F2 requires its R5 before a negative F3");
  }

  // The core's plan chooses the branch, not mealMinor. Either branch ends in
  // saveCashRefundAfterReplacementFact, which checks the outcome against the keys in the request.
  if (plan.requiresCorrection()) {
    const LocalFiscalCommand command = OriginalLocalCashRefund::originalCashRefundCorrectionCommand(
        source, plan, asked.fiscalOperationKey, asked.refundNo);
    POSLocalDatabase& committing = *fiscal_.database();
    // The pair commit calls this to obtain the positive F3 in its own transaction, instead of
    // receiving the record read earlier.
    LocalFiscalCashRefundPairs::FiscalCashRefundPairReplacementRead positive =
        [this, &committing, scope, guard, source, key = call.replacementKey](
            PosTransaction& joined, LocalBusinessAuthority&) {
          return cashRefundPairPositive(committing, joined, scope, guard, source, key);
        };
    // Runs once the pair is prepared and carries its plan, snapshot and both original texts into
    // the save, so the refund's rows are written together with the two records.
    LocalFiscalCashRefundPairs::FiscalCashRefundPairWrite write =
        [this, &committing, requestFingerprint, guard, operationKey = asked.operationKey, plan,
         source, request, scope](PosTransaction& joined, LocalBusinessAuthority& authority,
                                 const LocalFiscalCashRefundPairPrepared& prepared) {
          return saveCashRefundAfterReplacementFact(
              committing, joined, authority, requestFingerprint, guard, operationKey, plan, source,
              prepared.plan(), request, scope, prepared.snapshot(),
              prepared.correctionOriginalJson(), prepared.negativeOriginalJson());
        };
    // Passing this transaction makes the pair commit join it. The key of the payment's own fiscal
    // record, that of the positive F3 and that of the negative F3 are separate arguments and must
    // not be exchanged.
    auto pairing = fiscal_.cashRefundPairs().commitCashRefundCorrectionReplacement(
        scope, command, write, negativeKey.value_or(QString()), source.payment.fiscalOperationKey,
        call.replacementKey, refund, positive, &transaction);
    co_await pairing;
  } else {
    // No fiscal command is passed on this path: the participant asks the core for the pair plan
    // itself and then saves the refund's rows.
    LocalFiscalBusinessTransaction::FiscalCommitBody participant =
        [this, requestFingerprint, guard, operationKey = asked.operationKey, plan, source, request,
         scope](PosTransaction& joined, LocalBusinessAuthority& authority) {
          return saveTipOnlyRefundAfterReplacement(joined, authority, requestFingerprint, guard,
                                                   operationKey, plan, source, request, scope);
        };
    const QSet<QString> permissions = kRefundPermissions;
    auto writing = fiscal_.businessTransaction().withBusinessTransaction(scope, permissions,
                                                                         participant, &transaction);
    co_await writing;
  }

  // Both branches only write, and their results are dropped; the refund handed to the caller is
  // obtained here, in the same transaction.
  auto completing = localCashRefund_.completeCashRefund(transaction, scope, asked);
  POSBusinessRefund written = co_await completing;
  co_return written;
}

QCoro::Task<POSFiscalRecord> OriginalCashRefundAfterReplacement::cashRefundPairPositive(
    POSLocalDatabase& database, PosTransaction& transaction, LocalFiscalScope scope,
    OriginalCashRefundGuard guard, OriginalCashRefundSource source, QString replacementKey) {
  // Compares addresses, not contents: the commit must run on the very database object this class
  // reads from, or the source and the pair would belong to different databases.
  if (&database != database_.get()) failQuote("Original pair requires its one local database");
  auto guarding = guard(transaction);
  co_await guarding;
  auto replacing = localCashRefund_.actualCashRefundPositiveReplacement(transaction, scope, source,
                                                                        replacementKey);
  POSFiscalRecord record = co_await replacing;
  co_return record;
}

// Builds the pair snapshot for a refund without an R5 and has the core plan it, then goes through
// the same save as a meal refund.
QCoro::Task<QString> OriginalCashRefundAfterReplacement::saveTipOnlyRefundAfterReplacement(
    PosTransaction& transaction, LocalBusinessAuthority& authority, QString requestFingerprint,
    OriginalCashRefundGuard guard, QString operationKey, FiscalCashRefundPlan plan,
    OriginalCashRefundSource source, QuoteJson request, LocalFiscalScope scope) {
  auto guarding = guard(transaction);
  co_await guarding;
  auto sourcing =
      localCashRefund_.cashRefundSource(transaction, scope, source.payment.paymentNo,
                                        originalText(originalMember(request, "shift_no")),
                                        cashRefundPlanInteger(request, "expected_version"));
  // Feeds the new snapshot, while the source from planning is what goes to the save; passing fresh
  // there would leave the save nothing older to compare with.
  const OriginalCashRefundSource fresh = co_await sourcing;
  const QString replacementKey = originalText(
      originalMember(originalMember(request, "refund_pair"), "replacement_fiscal_operation_key"));
  auto replacing = localCashRefund_.actualCashRefundPositiveReplacement(transaction, scope, fresh,
                                                                        replacementKey);
  const POSFiscalRecord positive = co_await replacing;
  const QuoteJson stored = readFiscalJson(positive.snapshotJson);

  QuoteJson replacement = QuoteJson::object();
  replacement["version"] = 1;
  replacement["refund"] = cashRefundMap(fresh.coreSource(), request);
  // Renames while copying: the stored snapshot's invoice_snapshot, for example, becomes
  // replacement_invoice in the request.
  for (const auto& [asked, own] : kRefundPairPositiveMembers) {
    replacement[asked] = originalMember(stored, own);
  }
  // Null documents and an empty summary list state that this refund has no R5.
  replacement["correction_document"] = QuoteJson();
  replacement["correction_invoice"] = QuoteJson();
  replacement["correction_tax_summaries"] = QuoteJson::array();
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(scope.environment(), replacement);
  auto planning = fiscal_.core()->planCashRefundCorrectionReplacement(snapshot);
  const FiscalCashRefundCorrectionReplacementPlan pairPlan = co_await planning;

  POSLocalDatabase& database = *fiscal_.database();
  // The two nullopts stand for the R5 and the negative F3. The save refuses the refund if the pair
  // plan nevertheless holds a negative replacement.
  auto saving = saveCashRefundAfterReplacementFact(
      database, transaction, authority, requestFingerprint, guard, operationKey, plan, source,
      pairPlan, request, scope, snapshot, std::nullopt, std::nullopt);
  QString refundNo = co_await saving;
  co_return refundNo;
}

// The last step of both branches: it reads the source again, matches it with the planning, checks
// the prepared pair against the request, and only then writes the facts.
QCoro::Task<QString> OriginalCashRefundAfterReplacement::saveCashRefundAfterReplacementFact(
    POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
    QString requestFingerprint, OriginalCashRefundGuard guard, QString operationKey,
    FiscalCashRefundPlan plan, OriginalCashRefundSource source,
    FiscalCashRefundCorrectionReplacementPlan pairPlan, QuoteJson request, LocalFiscalScope scope,
    FiscalCashRefundCorrectionReplacementSnapshot pairSnapshot,
    std::optional<QString> correctionOriginalJson, std::optional<QString> negativeOriginalJson) {
  auto guarding = guard(transaction);
  co_await guarding;
  auto sourcing =
      localCashRefund_.cashRefundSource(transaction, scope, source.payment.paymentNo,
                                        originalText(originalMember(request, "shift_no")),
                                        cashRefundPlanInteger(request, "expected_version"));
  const OriginalCashRefundSource fresh = co_await sourcing;

  // A refund or delivery written since the planning fails this refund rather than being overtaken.
  const FiscalCashRefundPlan& planned = pairPlan.refund();
  // Compares the state used for planning with the state now: a refundedMealMinor of 0 then and 500
  // now fails. The refund plan inside the pair plan must also equal the one made on its own, since
  // the facts below are built from the pair's version.
  if (!(fresh.payment == source.payment) || !(fresh.paymentEntry == source.paymentEntry) ||
      fresh.refundedMealMinor != source.refundedMealMinor ||
      !sameCanonical(fresh.coreSource(), source.coreSource(), kRefundPairSourceBudget) ||
      !sameCanonical(planned.values(), plan.values(), kCashRefundActBudget)) {
    failQuote("Original refund source, history or pair plan changed");
  }
  const QuoteJson asked = pairSnapshot.replacement();
  // Ties the snapshot to this request: its environment must be that of the scope, and its refund
  // map must be what the fresh source and the request give now.
  if (pairSnapshot.environment() != scope.environment() ||
      !sameCanonical(originalMember(asked, "refund"), cashRefundMap(fresh.coreSource(), request),
                     kRefundPairSourceBudget)) {
    failQuote("Prepared pair does not belong to this original refund");
  }

  const QuoteJson& pair = originalMember(request, "refund_pair");
  const QuoteJson correction = preparedRecord(correctionOriginalJson);
  const QuoteJson negative = preparedRecord(negativeOriginalJson);
  if (planned.requiresCorrection()) {
    if (!pairPlan.negativeReplacement() || !correctionOriginalJson || !negativeOriginalJson) {
      failQuote("Real meal refund requires both prepared originals");
    }
    // The four checks form a chain: the R5 carries the request's fiscal key and refers to
    // refund_no, and the negative F3 carries the negative key and refers to the operation key of
    // the R5. So the refund leads to the R5, and the R5 to the negative F3.
    const bool linked =
        isRefundPairMember(correction, "operation_key",
                           originalMember(request, "fiscal_operation_key")) &&
        isRefundPairMember(correction, "source_fact_reference",
                           originalMember(request, "refund_no")) &&
        isRefundPairMember(negative, "operation_key",
                           originalMember(pair, "negative_replacement_fiscal_operation_key")) &&
        isRefundPairMember(negative, "source_fact_reference",
                           originalMember(correction, "operation_key"));
    if (!linked) failQuote("Prepared pair has different stable refund references");
  } else if (pairPlan.negativeReplacement() || correctionOriginalJson || negativeOriginalJson ||
             !originalMember(request, "fiscal_operation_key").is_null() ||
             !originalMember(pair, "negative_replacement_fiscal_operation_key").is_null()) {
    // Reached when no correction is due but a negative plan, a prepared original or a non-null key
    // for either record is present.
    failQuote("Tip-only refund cannot issue zero fiscal records");
  }

  const QString replacementKey =
      originalText(originalMember(pair, "replacement_fiscal_operation_key"));
  auto replacing = localCashRefund_.actualCashRefundPositiveReplacement(transaction, scope, fresh,
                                                                        replacementKey);
  // Reads the positive F3 once more and compares its document, invoice and tax summaries with the
  // copies in the snapshot, so the pair plan rests on the stored record.
  const POSFiscalRecord positive = co_await replacing;
  const QuoteJson stored = readFiscalJson(positive.snapshotJson);
  for (const auto& [member, own] : kRefundPairPositiveMembers) {
    if (!sameCanonical(originalMember(asked, member), originalMember(stored, own),
                       kRefundPairMemberBudget)) {
      failQuote("Prepared pair lost the real positive replacement");
    }
  }

  QuoteJson facts = OriginalLocalCashRefund::originalCashRefundFacts(request, fresh, planned);
  // A copy, because the fingerprint is added to it while pair refers into the request, which is
  // passed on unchanged to the save below.
  QuoteJson pairFacts = pair;
  pairFacts["source_fingerprint"] = fiscalUtf8(pairPlan.sourceFingerprint());
  facts["refund_pair"] =
      OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(pairFacts);
  // Saves with the fresh source and the pair's refund plan, both checked above, and passes the
  // guard on with them.
  auto saving = localCashRefund_.saveOriginalCashRefundFact(database, transaction, authority, facts,
                                                            requestFingerprint, guard, operationKey,
                                                            fresh, planned, request, scope);
  QString refundNo = co_await saving;
  co_return refundNo;
}

}  // namespace pos
