// The sources of a prepaid order's final settlement: the order's content, completion, advances,
// their refunds and the fiscal records behind them, the order, bill, payment and refund rows,
// all read in the caller's transaction and checked against each other before the core projects
// what remains to be paid.
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_final_source.h"

#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using FinalJson = nlohmann::ordered_json;

constexpr qint64 kFinalFactsBudget = 262144;
// Highest number of refunds accepted over all advances of one order. The row queries below stop
// one past their bound, at 1001 refunds and 1002 payments, so that an excess is noticed and not
// silently cut off.
constexpr qint64 kFinalRefundBound = 1000;
constexpr qint64 kFinalSafeMax = 9007199254740991;

constexpr char kFinalRowsDiffer[] =
    "Exact gross receipts, actual refunds and current bill required";
constexpr char kFinalAdvanceAfter[] = "Advance does not precede this actual consumption";

[[noreturn]] void failFinalSource(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The result may be null or something other than an object, so callers test it or read it through
// helpers that accept a null member.
FinalJson finalFacts(const POSBusinessOperation& row) {
  return fiscalMemberOrNull(readFiscalJson(row.payloadJson), "facts");
}

// A running total kept within 0..2^53 - 1; every term is such an amount, so the sum stays in 64
// bits.
qint64 finalBoundedSum(qint64 total, qint64 term) {
  // The term is tested before it is added. A full total of 9007199254740991 plus 1 would still fit
  // in 64 bits, but is refused because it passes the limit.
  if (term < 0 || term > kFinalSafeMax || total + term > kFinalSafeMax) {
    failFinalSource("Invalid bounded minor-unit amount");
  }
  return total + term;
}

// The ".mmmZ" text of a row's millisecond instant.
std::string finalMillisText(qint64 millis) {
  // Rows keep milliseconds and the instant is built from a unit a thousand times finer, so 1500 is
  // passed as 1500000. An instant that has no such text form is a format error.
  const std::optional<QString> text = fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
  if (!text) throw PosFormatError(QStringLiteral("Exact original RFC3339 time required"));
  return fiscalUtf8(*text);
}

// Keeps the order of the keys, and gives an empty array, not null, when there are none.
FinalJson finalKeys(const std::vector<QString>& keys) {
  FinalJson list = FinalJson::array();
  for (const QString& key : keys) list.push_back(fiscalUtf8(key));
  return list;
}

// A missing or non-integer member yields an empty optional, which compares unequal to any number,
// so the check answers false and does not throw.
bool finalInteger(const FinalJson& object, const char* key, qint64 expected) {
  return fiscalStrictInteger(fiscalMemberOrNull(object, key)) == expected;
}

bool finalText(const FinalJson& object, const char* key, const QString& expected) {
  return isFiscalTextMember(object, key, fiscalUtf8(expected));
}

// Whether a journal act of the content names a prepaid consumption adjustment in its facts.
bool reducedByPrepaidAdjustment(const FiscalOriginalOrderContent& content) {
  const auto names = [](const POSBusinessOperation& row) {
    // The presence of the member decides, whatever its value. The object test comes first because
    // facts can be null.
    const FinalJson facts = finalFacts(row);
    return facts.is_object() && facts.contains("prepaid_consumption_adjustment");
  };
  if (names(content.createOperation())) return true;
  for (const POSBusinessOperation& row : content.mutations()) {
    if (names(row)) return true;
  }
  return false;
}

// Keeps the quote a content body reads, for the caller after the read.
QCoro::Task<void> keptFinalQuote(
    std::shared_ptr<std::optional<OriginalCashFinalPrepaymentQuote>> out,
    QCoro::Task<OriginalCashFinalPrepaymentQuote> reading) {
  // The content body must return a task without a value, so the quote leaves through the shared
  // holder. The holder is a by-value parameter and therefore lives in this coroutine's frame until
  // the quote is stored.
  OriginalCashFinalPrepaymentQuote quote = co_await reading;
  out->emplace(std::move(quote));
}

}  // namespace

// ---- The evidence ----

OriginalCashFinalSourceEvidence::OriginalCashFinalSourceEvidence(
    FiscalCashFinalPrepaymentSnapshot snapshot, const nlohmann::ordered_json& facts)
    : snapshot_(std::move(snapshot)), facts_(fiscalCanonicalJson(facts, kFinalFactsBudget)) {}

// Parses the stored canonical text on each call and returns a separate copy, so a caller can add
// members without changing the evidence.
nlohmann::ordered_json OriginalCashFinalSourceEvidence::facts() const {
  return readFiscalJson(facts_);
}

// Parses the facts once and takes all three amounts from that copy. An amount that is missing or
// not an integer is a type error and is not counted as zero.
qint64 OriginalCashFinalSourceEvidence::remainingMinor() const {
  const FinalJson kept = facts();
  const auto amount = [&kept](const char* key) {
    const std::optional<qint64> value = fiscalStrictInteger(fiscalMemberOrNull(kept, key));
    if (!value) throw PosTypeError();
    return *value;
  };
  // Returned meal money is owed again, so it is added back. With a total of 5000, advances of 3000
  // and a refund of 500, the rest is 5000 + 500 - 3000 = 2500. Tips play no part.
  return amount("source_total_minor") + amount("refunded_meal_minor") - amount("gross_paid_minor");
}

// ---- The quote ----

OriginalCashFinalPrepaymentSources::QuoteReadBody
OriginalCashFinalPrepaymentSources::currentQuoteRead(LocalFiscalScope scope, QString shiftNo,
                                                     QString source) {
  // The body runs after this method has returned, so it owns copies of scope, shift and source. It
  // is not a coroutine itself: it hands on a task whose parameters are taken by value. The null
  // and false arguments ask for a new settlement on an open shift.
  return [this, scope = std::move(scope), shiftNo = std::move(shiftNo),
          source = std::move(source)](const OriginalMutationReadHandle& read) {
    return readCashFinalPrepaymentSource(scope, shiftNo, source, nullptr, false, read);
  };
}

QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentSources::readCashFinalPrepaymentQuote(LocalFiscalScope scope,
                                                                 QString shiftNo, QString source,
                                                                 PosTransaction* transaction) {
  // Every row the quote proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  // The read has to be awaited here and its task not simply returned, because the grant walk is a
  // local object and would end before the rows are read.
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
      scope, source, currentQuoteRead(scope, shiftNo, source), transaction);
  OriginalCashFinalPrepaymentQuote quote = co_await reading;
  co_return quote;
}

// Same quote for a caller that already holds a dependency read: the handle is passed on in place
// of a transaction.
QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentSources::readCashFinalPrepaymentQuote(
    LocalFiscalScope scope, QString shiftNo, QString source,
    const OriginalMutationReadHandle& read) {
  // Every row the quote proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
      scope, source, currentQuoteRead(scope, shiftNo, source), read);
  OriginalCashFinalPrepaymentQuote quote = co_await reading;
  co_return quote;
}

// Finds the shift a settlement is executed on and checks whose it is. The failure text comes from
// the caller, so the first check and the closing one can be told apart; it is kept as a bare
// pointer across an await, so pass a string literal.
QCoro::Task<POSBusinessShift> OriginalCashFinalPrepaymentSources::executionShift(
    LocalFiscalScope scope, QString shiftNo, OriginalFinalApplied applied, bool readOnlyClosedShift,
    const char* otherStaff, PosTransaction& transaction) {
  // Only a new settlement demands an open shift. An applied one, or a read made just to show the
  // order, also accepts a shift closed since.
  const bool open = !applied && !readOnlyClosedShift;
  auto finding = shift(scope, shiftNo, open, &transaction);
  const POSBusinessShift row = co_await finding;
  // An applied settlement is measured against the employee who recorded it, a new one against the
  // employee at work now.
  const QString staffNo = applied ? applied->operation().staffNo : fiscal_.currentStaffNo();
  if (row.staffNo != staffNo) failFinalSource(otherStaff);
  co_return row;
}

// Repeats the shift and scope checks once the evidence is gathered and projected. The read awaits
// many times in between, so without this a shift or employee that changed meanwhile could still
// yield a quote.
QCoro::Task<void> OriginalCashFinalPrepaymentSources::requireCashFinalSourceReadEnd(
    LocalFiscalScope scope, QString shiftNo, OriginalFinalApplied applied,
    PosTransaction& transaction, bool readOnlyClosedShift) {
  auto finding = executionShift(scope, shiftNo, applied, readOnlyClosedShift,
                                "Current final execution shift changed employee", transaction);
  co_await finding;
  if (applied) {
    historyScope(scope);
  } else {
    // The parameter hides the member function of the same name, hence the explicit this.
    this->scope(scope);
  }
}

// Checks made before any row is read: the scope, by the history rule for an applied settlement and
// by the current rule otherwise, and then the form of both references.
void OriginalCashFinalPrepaymentSources::admitFinalSourceRead(
    const LocalFiscalScope& scope, const QString& shiftNo, const QString& source,
    const OriginalFinalApplied& applied) const {
  if (applied) {
    historyScope(scope);
  } else {
    this->scope(scope);
  }
  validateFiscalReference(source);
  validateFiscalReference(shiftNo);
}

// Admits the read, checks the shift, and then lets the order synchronization supply the content to
// a callback that builds the quote. A null applied argument means a new settlement; a set one
// reads a recorded settlement again.
QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentSources::readCashFinalPrepaymentSource(LocalFiscalScope scope,
                                                                  QString shiftNo, QString source,
                                                                  OriginalFinalApplied applied,
                                                                  bool readOnlyClosedShift,
                                                                  OriginalMutationReadHandle read) {
  admitFinalSourceRead(scope, shiftNo, source, applied);
  auto finding =
      executionShift(scope, shiftNo, applied, readOnlyClosedShift,
                     "Actual final execution shift belongs to another employee", read.transaction);
  co_await finding;

  auto out = std::make_shared<std::optional<OriginalCashFinalPrepaymentQuote>>();
  OriginalOrderSynchronization::SourceOrderFinalContentBody body =
      [this, scope, shiftNo, source, applied, readOnlyClosedShift, out](
          const OriginalMutationReadHandle* joined, FiscalOriginalOrderContent content,
          std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise) {
        // The precise content may be absent. If it is given, its chain and state texts must both
        // equal those of the content beside it, since the two are used together from here on.
        if (precise && (precise->content().chainText() != content.chainText() ||
                        precise->content().state().stateText() != content.state().stateText())) {
          failFinalSource("Actual precise final content changed");
        }
        // The lambda only starts the coroutine and returns its task. The handle is dereferenced
        // here and copied into the by-value parameter, so the task does not depend on the pointer
        // afterwards.
        return keptFinalQuote(out, readCashFinalPrepaymentSourceFromContent(
                                       scope, std::move(content), applied, std::move(precise),
                                       readOnlyClosedShift, shiftNo, source, *joined));
      };
  // An applied settlement is read as its employee recorded it; a new one as the reader's own.
  auto reading = orderSynchronization_.withSourceOrderFinalContentAs(
      scope, source, applied ? std::optional(applied->operation().staffNo) : std::nullopt,
      std::move(body), read);
  co_await reading;
  // An empty holder means the body did not deliver a quote; it must be tested before the move
  // below.
  if (!*out) throw PosTypeError();
  co_return std::move(**out);
}

// Turns one order content into a quote. An adjusted order is handed to the precise source and
// returns early; an ordinary one has its evidence gathered, projected by the core, compared with
// the stored funds and checked once more against shift and scope.
QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentSources::readCashFinalPrepaymentSourceFromContent(
    LocalFiscalScope scope, FiscalOriginalOrderContent content, OriginalFinalApplied applied,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise, bool readOnlyClosedShift,
    QString shiftNo, QString source, OriginalMutationReadHandle read) {
  // An adjusted order is settled from its reduced content alone, never by the ordinary figures.
  if (reducedByPrepaidAdjustment(content)) {
    // The precise source is a local object, so its task is awaited in this block, before the
    // object goes out of scope.
    OriginalPrepaidAdjustmentFinalSource preciseSource(frame_);
    auto settling = preciseSource.readPreciseCashFinalPrepaymentSource(
        scope, std::move(content), applied, std::move(precise), readOnlyClosedShift, shiftNo,
        &read.transaction);
    OriginalCashFinalPrepaymentQuote quote = co_await settling;
    co_return quote;
  }
  auto gathering = readOrdinaryCashFinalSourceEvidence(scope, content, applied, shiftNo, source,
                                                       read.transaction);
  const OriginalCashFinalSourceEvidence evidence = co_await gathering;
  auto projecting = fiscalWalkCashFinalPrepaymentInvoice(*fiscal_.core(), evidence.snapshot());
  const FiscalCashFinalPrepaymentProjection projection = co_await projecting;
  // Two separate results must agree: the total the core plans and the rest computed from the
  // evidence facts. If the facts leave 2500 and the plan says 2499, or has no integer total, no
  // quote is made.
  if (!finalInteger(projection.plan(), "total_minor", evidence.remainingMinor())) {
    failFinalSource("Sole Go final amount disagrees with exact normal funds");
  }
  auto ending =
      requireCashFinalSourceReadEnd(scope, shiftNo, applied, read.transaction, readOnlyClosedShift);
  co_await ending;
  // The fingerprint exists only after the projection, so it is added to a copy of the facts; the
  // evidence itself stays as gathered.
  FinalJson facts = evidence.facts();
  facts["source_fingerprint"] = fiscalUtf8(projection.sourceFingerprint());
  co_return OriginalCashFinalPrepaymentQuote(evidence.snapshot(), projection, facts);
}

// ---- The ordinary evidence ----

QCoro::Task<OriginalCashFinalPrepaymentSources::CountedRefund>
OriginalCashFinalPrepaymentSources::countedRefund(LocalFiscalScope scope, POSBusinessRefund refund,
                                                  POSBusinessOperation completion,
                                                  PosTransaction& transaction) {
  // Looks up the operation by the refund number, not by the key in the refund row, so that a
  // number used by two refund operations comes to light.
  auto locating = businessRead_.pagedOriginalOperations(scope, {QStringLiteral("refund.cash")},
                                                        QStringLiteral("refund_no"),
                                                        refund.refundNo, 2, &transaction);
  const std::vector<POSBusinessOperation> acts = co_await locating;
  // Exactly one act must exist, and its sequence must be strictly lower than the completion's. Its
  // time may be equal, since two acts can fall in the same millisecond: sequence 7 before
  // completion 9 passes with the same instant.
  if (acts.size() != 1 || acts.front().operationSequence >= completion.operationSequence ||
      acts.front().occurredAtMillis > completion.occurredAtMillis) {
    failFinalSource("Actual cash return must precede consumption");
  }
  // The three correction members are present from the start, as null, null and an empty array, so
  // a tip-only refund has the same shape as a corrected one.
  FinalJson map{{"refund_no", fiscalUtf8(refund.refundNo)},
                {"occurred_at_utc", finalMillisText(refund.occurredAtMillis)},
                {"meal_amount_minor", refund.mealAmountMinor},
                {"tip_amount_minor", refund.tipAmountMinor},
                {"correction_document", nullptr},
                {"correction_invoice", nullptr},
                {"correction_tax_summaries", FinalJson::array()}};
  // The meal amount decides whether a fiscal correction belongs to the refund. A refund of 0 meal
  // and 200 tip must have no fiscal operation; one of 1 or more meal must have one. Either
  // mismatch fails.
  if (refund.mealAmountMinor < 1) {
    if (refund.fiscalOperationKey) {
      failFinalSource("Pure tip return cannot become a fiscal correction");
    }
  } else {
    if (!refund.fiscalOperationKey)
      failFinalSource("Actual meal return has no original correction");
    // The record is verified before its snapshot is read, so the correction data below comes from
    // a record that passed that check.
    auto verifying =
        fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, &transaction);
    const POSFiscalRecord record = co_await verifying;
    const FinalJson snapshot = readFiscalJson(record.snapshotJson);
    map["correction_document"] = fiscalMemberOrNull(snapshot, "document");
    map["correction_invoice"] = fiscalMemberOrNull(snapshot, "invoice_snapshot");
    map["correction_tax_summaries"] = fiscalMemberOrNull(snapshot, "tax_summaries");
  }
  co_return CountedRefund{acts.front().operationKey, std::move(map)};
}

// Gathers the evidence for an order without a prepaid adjustment. It walks from the content to the
// completion, then over each advance and its refunds while adding up the money, and finally
// compares those sums with the order, bill, payment and refund rows. Facts and snapshot are built
// only after the comparison holds.
QCoro::Task<OriginalCashFinalSourceEvidence>
OriginalCashFinalPrepaymentSources::readOrdinaryCashFinalSourceEvidence(
    LocalFiscalScope scope, FiscalOriginalOrderContent content, OriginalFinalApplied applied,
    QString shiftNo, QString source, PosTransaction& transaction) {
  const QString scopeKey = scope.scopeKey();
  const FinalJson state = content.state().values();
  const FinalJson draft = content.state().draft();
  const QString contentSha256 = content.state().contentDigest();

  auto sourcing = cashPrepayments_.cashPrepaymentOrderSource(scope, content, &transaction);
  const FiscalOriginalOrderPrepaymentSource orderSource = co_await sourcing;
  // A cancelled order has nothing to settle, and the content must begin with the very operation
  // that was asked for.
  if (isFiscalTextMember(state, "status", "cancelled") ||
      content.createOperation().operationKey != source) {
    failFinalSource("Actual unmodified consumption source required");
  }

  auto fulfilling = businessRead_.pagedFulfillmentEvents(scope, source, &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  // The size is tested first, so back() is not called on an empty list. An order not yet completed
  // raises a pending dependency and not a state error, which lets callers tell waiting from
  // contradiction.
  if (events.size() != 2 || events.back().operationType != QLatin1String("order.complete")) {
    throw POSOriginalDependencyPending(
        POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
        QStringLiteral("Original order is not completed yet"));
  }
  const POSBusinessOperation completion = events.back();
  const FinalJson completionFacts = finalFacts(completion);
  const FiscalInstant completedAt = FiscalInstant::utc(completion.occurredAtMillis * 1000);

  // An applied settlement's pickup is history, read as the employee who recorded it.
  const std::optional<QString> recorder =
      applied ? std::optional(completion.staffNo) : std::nullopt;
  // For a new settlement the recorder is empty; for an applied one it is the employee of the
  // completion, who need not be the one at work now.
  auto syncing = fulfillmentSynchronization_.readOriginalFulfillmentSyncAs(
      scope, completion.operationKey, recorder, &transaction);
  const std::optional<OriginalFulfillmentSyncCommand> command = co_await syncing;
  // A completion without a command is acceptable until its status says it was accepted; from then
  // on a missing command contradicts the row.
  if (!command && completion.status == QLatin1String("fulfillment_accepted")) {
    failFinalSource("Accepted original completion has no frozen command");
  }
  if (command) {
    auto receiving = fulfillmentSynchronization_.readOriginalFulfillmentReceiptAs(
        scope, *command, recorder, &transaction);
    // The receipt is awaited for its checks alone; its value is not used.
    co_await receiving;
  }

  auto advancing = cashPrepayments_.cashPrepaymentHistoryBeforeCompletion(
      scope, content, orderSource, completion.operationSequence, &transaction);
  const OriginalCashPrepaymentHistory history = co_await advancing;
  // At least one advance is required, and each payment must have its prior invoice, which is
  // tested by comparing the two counts.
  if (history.payments.empty() || history.payments.size() != history.priorInvoices.size()) {
    failFinalSource("Final application requires complete original advances");
  }

  const QString orderNo = originalText(fiscalMemberOrNull(state, "order_no"));
  const QString billNo = originalText(fiscalMemberOrNull(state, "bill_no"));
  FinalJson taxLines = FinalJson::array();
  // The tax lines belong to the order and not to one advance; the same list is copied into each
  // advance below.
  for (const FiscalPrepaymentTaxLine& line : orderSource.sourceLines()) {
    taxLines.push_back(line.toJson());
  }
  FinalJson advances = FinalJson::array();
  std::vector<QString> advanceKeys;
  std::vector<QString> refundKeys;
  std::vector<QString> paymentNos;
  // Shared by all advances, so a refund number listed under two of them is caught. It later serves
  // as the set the stored refund rows must belong to.
  QSet<QString> seenRefunds;
  qint64 grossPaid = 0;
  qint64 refundedMeal = 0;
  qint64 counted = 0;
  for (const POSBusinessPayment& payment : history.payments) {
    auto reading =
        cashPrepaymentRefunds_.cashPrepaymentRefundSource(scope, payment.paymentNo, &transaction);
    const OriginalCashPrepaymentRefundSource advance = co_await reading;
    const POSBusinessOperation& act = advance.operation();
    // The advance must rest on the content as it stands now, so its digest has to match, along
    // with order and bill number. As with refunds, its sequence must be strictly before the
    // completion, while its time may be equal.
    if (advance.sourceContentSha256() != contentSha256 || advance.payment().orderNo != orderNo ||
        advance.payment().billNo != billNo || act.occurredAtMillis > completion.occurredAtMillis ||
        act.operationSequence >= completion.operationSequence) {
      failFinalSource(kFinalAdvanceAfter);
    }
    auto listing = cashPrepaymentRefunds_.cashPrepaymentRefundHistory(scope, advance, std::nullopt,
                                                                      &transaction);
    const OriginalCashPrepaymentRefundHistory refunds = co_await listing;
    OriginalCashDeliveryOptions deliveries;
    // Narrows the delivery check to this payment. The call is awaited because an unresolved cash
    // delivery should stop the settlement here.
    deliveries.paymentNo = payment.paymentNo;
    auto resolving =
        cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
    co_await resolving;

    FinalJson refundMaps = FinalJson::array();
    for (const POSBusinessRefund& refund : refunds.refunds) {
      ++counted;
      // The count runs over all advances: the 1000th refund passes and the 1001st fails. A
      // repeated refund number fails with the same message.
      if (counted > kFinalRefundBound || seenRefunds.contains(refund.refundNo)) {
        failFinalSource("Complete final refund history exceeds its bound");
      }
      seenRefunds.insert(refund.refundNo);
      auto counting = countedRefund(scope, refund, completion, transaction);
      CountedRefund one = co_await counting;
      refundKeys.push_back(one.operationKey);
      // Only the meal part is added, because the bill's refunded amount is compared with this sum
      // further down. The tip remains in the refund's map.
      refundedMeal = finalBoundedSum(refundedMeal, refund.mealAmountMinor);
      refundMaps.push_back(std::move(one.map));
    }
    // The sum is gross: refunds are not deducted here but kept in their own total, as the bill
    // keeps paid and refunded amounts apart. The same payment's number joins the list the payment
    // rows are checked against.
    grossPaid = finalBoundedSum(grossPaid, advance.payment().amountMinor);
    advanceKeys.push_back(act.operationKey);
    paymentNos.push_back(advance.payment().paymentNo);
    const FinalJson& snapshot = advance.snapshot();
    // Each entry pairs the payment with the documents of its own fiscal snapshot. The refund maps
    // are moved in, so they cannot be used after this statement.
    advances.push_back(
        FinalJson{{"payment", fiscalMemberOrNull(advance.coreSource(), "payment")},
                  {"original_document", fiscalMemberOrNull(snapshot, "document")},
                  {"original_invoice", fiscalMemberOrNull(snapshot, "invoice_snapshot")},
                  {"original_tax_summaries", fiscalMemberOrNull(snapshot, "tax_summaries")},
                  {"original_tax_lines", taxLines},
                  {"refunds", std::move(refundMaps)}});
  }

  auto ordering = originalBusinessRow<POSBusinessOrder>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
      {scopeKey, orderNo});
  const POSBusinessOrder order = co_await ordering;
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, billNo});
  const POSBusinessBill bill = co_await billing;
  // The rows are selected by order or bill, independently of the history walked above, so a refund
  // that the history does not know is found as well.
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, &transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_refunds")) +
          QStringLiteral(" LIMIT 1001"),
      {scopeKey, order.orderNo, bill.billNo});
  const std::vector<POSBusinessRefund> refundRows = co_await refunding;
  auto paying = originalBusinessRows<POSBusinessPayment>(
      *database_, &transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_payments")) +
          QStringLiteral(" LIMIT 1002"),
      {scopeKey, order.orderNo, bill.billNo});
  const std::vector<POSBusinessPayment> paymentRows = co_await paying;

  // The cast yields null when nothing is applied, and also when the applied evidence is of another
  // type. The amount then counts as 0, while the version offset and the paid status below still
  // follow the applied pointer itself.
  const auto* settled = dynamic_cast<const OriginalCashFinalAppliedEvidence*>(applied.get());
  const qint64 appliedMinor = settled ? settled->request().amountMinor() : 0;
  QSet<QString> expectedPayments(paymentNos.begin(), paymentNos.end());
  qint64 expectedPaymentCount = static_cast<qint64>(paymentNos.size());
  // A settlement with money to pay adds a payment row of its own, so two advances and such a
  // settlement make three expected payments. With a zero balance there is no further row to
  // expect.
  if (settled && !settled->request().zeroBalance()) {
    expectedPayments.insert(originalText(settled->request().values().at("payment_no")));
    ++expectedPaymentCount;
  }
  // An applied settlement raises the version of order and bill by one and turns their status from
  // open to paid; all expectations below are stated for both cases through this offset.
  const qint64 appliedOffset = applied ? 1 : 0;
  const std::optional<qint64> revision = fiscalStrictInteger(fiscalMemberOrNull(state, "revision"));
  const qint64 advanceCount = static_cast<qint64>(history.payments.size());
  const QString status = applied ? QStringLiteral("paid") : QStringLiteral("open");

  // The set of expected numbers must be as large as the count; a payment number that occurred
  // twice would make it smaller. The revision is tested first because it is dereferenced below,
  // and the short circuit protects that.
  bool whole = revision.has_value() &&
               static_cast<qint64>(refundRows.size()) <= kFinalRefundBound &&
               static_cast<qint64>(refundRows.size()) == counted &&
               static_cast<qint64>(paymentRows.size()) <= kFinalRefundBound + 1 &&
               static_cast<qint64>(paymentRows.size()) == expectedPaymentCount &&
               static_cast<qint64>(expectedPayments.size()) == expectedPaymentCount;
  for (const POSBusinessRefund& row : refundRows) {
    // The counts are already equal, so testing that each stored row is known is enough; a refund
    // of the history that is missing from the rows shows up as an unknown row or a wrong count.
    whole = whole && seenRefunds.contains(row.refundNo);
  }
  for (const POSBusinessPayment& row : paymentRows) {
    whole = whole && expectedPayments.contains(row.paymentNo);
  }
  // Example with revision 3, two advances totalling 3000, one meal refund of 500, a total of 5000
  // and an applied settlement of 2500: the order version is 3 + 1 = 4, the bill version 1 + 2 + 3
  // + 1 = 7, the bill's paid amount 2500 + 3000 = 5500 and its refunded amount 500.
  whole = whole && order.status == status && bill.status == order.status &&
          order.currency == QLatin1String("EUR") && bill.currency == QLatin1String("EUR") &&
          order.orderNo == bill.orderNo && finalText(completionFacts, "order_no", order.orderNo) &&
          finalText(completionFacts, "bill_no", bill.billNo) &&
          order.version == *revision + appliedOffset &&
          finalInteger(draft, "total_minor", order.totalMinor) &&
          finalInteger(draft, "tax_minor", order.taxMinor) && order.totalMinor == bill.totalMinor &&
          bill.paidMinor == appliedMinor + grossPaid && bill.refundedMinor == refundedMeal &&
          bill.version == appliedOffset + advanceCount + *revision + counted &&
          grossPaid >= refundedMeal;
  if (!whole) failFinalSource(kFinalRowsDiffer);

  // The time zone is the one recorded at completion, not that of the device now, and it goes into
  // both the snapshot and the facts.
  const QString zone = originalText(fiscalMemberOrNull(completionFacts, "completion_timezone"));
  FiscalCashFinalPrepaymentSnapshot snapshot(advances, completedAt, scope.environment(), zone,
                                             orderSource.invoiceSnapshot(),
                                             orderSource.sourceLines());
  // Both expected versions leave out the applied offset, so they name the state before the
  // settlement even when it is read again afterwards: revision 3 with two advances and one refund
  // gives 3 for the order and 6 for the bill. The payload digest is taken over the stored text as
  // it is, not over parsed and rewritten JSON.
  const FinalJson facts{{"source_order_operation_key", fiscalUtf8(source)},
                        {"source_content_sha256", fiscalUtf8(contentSha256)},
                        {"completion_operation_key", fiscalUtf8(completion.operationKey)},
                        {"completion_payload_sha256",
                         fiscalUtf8(fiscalSha256Hex(completion.payloadJson.toStdString()))},
                        {"completed_at_utc", finalMillisText(completion.occurredAtMillis)},
                        {"completion_timezone", fiscalUtf8(zone)},
                        {"order_no", fiscalUtf8(order.orderNo)},
                        {"bill_no", fiscalUtf8(bill.billNo)},
                        {"shift_no", fiscalUtf8(shiftNo)},
                        {"expected_version", *revision},
                        {"expected_bill_version", advanceCount + *revision + counted},
                        {"source_total_minor", order.totalMinor},
                        {"source_tax_minor", order.taxMinor},
                        {"gross_paid_minor", grossPaid},
                        {"refunded_meal_minor", refundedMeal},
                        {"advance_operation_keys", finalKeys(advanceKeys)},
                        {"refund_operation_keys", finalKeys(refundKeys)}};
  co_return OriginalCashFinalSourceEvidence(std::move(snapshot), facts);
}

}  // namespace pos
