// The read side of a local cash refund shared by its quote and by the refund itself: the sale
// proven again as an ordinary full cash payment of the current employee with its invoice, bill,
// order and every earlier refund, no cancellation of the invoice, the core's quote of the refund
// and the issued positive F3 when the invoice was replaced. Nothing here writes.
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using QuoteJson = nlohmann::ordered_json;

const QSet<QString> kRefundPermissions{QStringLiteral("payment.refund")};

[[noreturn]] void failQuote(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Whether a stored payment body names the payment: decoded as an object whose facts object has
// that payment_no text. A body that is no JSON names nothing.
bool namesPayment(const QString& payloadJson, const std::string& paymentNo) {
  // With exceptions off, a malformed text parses to a discarded value, which is no object, so one
  // unreadable body does not end the search through the scope's entries.
  const QuoteJson body = QuoteJson::parse(payloadJson.toStdString(), nullptr, false);
  if (!body.is_object()) return false;
  const auto facts = body.find("facts");
  if (facts == body.end() || !facts->is_object()) return false;
  const auto number = facts->find("payment_no");
  return number != facts->end() && number->is_string() &&
         number->get_ref<const std::string&>() == paymentNo;
}

// Whether the text of a record column and a snapshot value name the same instant.
bool sameRecordInstant(const QuoteJson& value, const QString& column) {
  // Instants are compared, not texts, so two spellings of one moment match. A value that is no
  // string, or a side that cannot be read, counts as different.
  if (!value.is_string()) return false;
  const std::optional<OriginalIsoInstant> one =
      readWideIsoInstant(fiscalText(value.get_ref<const std::string&>()));
  const std::optional<OriginalIsoInstant> other = readWideIsoInstant(column);
  return one && other && one->instant == other->instant;
}

}  // namespace

// The sale's side of the core's request; `quoteCashRefundSource` adds the selections and the tip
// to refund. The payment's amount here is meal and tip together: an `amountMinor` of 5000 with a
// `tipMinor` of 500 is sent as 5500, with the 500 named again beside it.
QuoteJson LocalBusinessRepository::OriginalCashRefundSource::coreSource() const {
  QuoteJson source = QuoteJson::object();
  source["version"] = 1;
  source["currency"] = "EUR";
  source["payment"] = QuoteJson{{"payment_no", fiscalUtf8(payment.paymentNo)},
                                {"currency", fiscalUtf8(payment.currency)},
                                {"amount_minor", payment.amountMinor + payment.tipMinor},
                                {"tip_amount_minor", payment.tipMinor}};
  source["original_document"] = originalDocument;
  source["original_invoice"] = originalMember(originalSnapshot, "invoice_snapshot");
  source["original_tax_summaries"] = originalMember(originalSnapshot, "tax_summaries");
  source["previous"] = previous;
  return source;
}

// Runs the quote inside the caller's transaction when one is given. The arguments are captured by
// value and passed on by value, so nothing but the transaction refers to the caller's objects
// across a suspension. `this` is held as a pointer, so the repository must outlive the task.
QCoro::Task<OriginalCashRefundQuote> LocalBusinessRepository::quoteCashRefund(
    LocalFiscalScope scope, qint64 expectedVersion, std::function<bool()> isCurrent,
    OriginalBusinessOnlineScope onlineScope, QString paymentNo, QuoteJson selections,
    QString shiftNo, qint64 tipMinor, PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashRefundQuote>(PosTransaction&)> body =
      [this, scope, expectedVersion, isCurrent, onlineScope, paymentNo, selections, shiftNo,
       tipMinor](PosTransaction& joined) {
        return quoteCashRefundIn(joined, scope, expectedVersion, isCurrent, onlineScope, paymentNo,
                                 selections, shiftNo, tipMinor);
      };
  return database_->transaction(transaction, std::move(body));
}

// Guards first, then the source, then the core's quote, then the guards once more. The argument
// and session checks come before the first await, so a wrong call fails without a read by this
// method.
QCoro::Task<OriginalCashRefundQuote> LocalBusinessRepository::quoteCashRefundIn(
    PosTransaction& transaction, LocalFiscalScope scope, qint64 expectedVersion,
    std::function<bool()> isCurrent, OriginalBusinessOnlineScope onlineScope, QString paymentNo,
    QuoteJson selections, QString shiftNo, qint64 tipMinor) {
  // An empty function must be refused here, since calling it below would throw
  // `std::bad_function_call` instead of an error of this program.
  if (!isCurrent) throw PosArgumentError(QStringLiteral("Current refund check required"));
  this->scope(scope);
  if (!isCurrent()) failQuote("Current original refund permission is missing");
  onlineScope.validate();
  // The online journals asked below belong to `onlineScope` and the local rows to `scope`; with
  // different servers the barrier would be answering for another pairing.
  if (onlineScope.serverOrigin() != scope.serverOrigin())
    failQuote("Current refund pairing differs");
  validateFiscalReference(paymentNo);
  validateFiscalReference(shiftNo);
  money(QuoteJson(expectedVersion), true);
  money(QuoteJson(tipMinor));

  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  auto authorizing = fiscal_.checkCurrentBusinessAuthority(scope, kRefundPermissions, &transaction);
  co_await authorizing;
  // The condition is narrowed to this payment by its number; the other options keep their
  // defaults.
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = paymentNo;
  auto resolving = requireCashDeliveriesResolved(scope, deliveries, &transaction);
  co_await resolving;

  auto sourcing = cashRefundSource(transaction, scope, paymentNo, shiftNo, expectedVersion);
  const OriginalCashRefundSource source = co_await sourcing;
  auto quoting = quoteCashRefundSource(transaction, scope, source, shiftNo, expectedVersion,
                                       selections, tipMinor);
  OriginalCashRefundQuote quote = co_await quoting;

  // The session or the online journals may have moved while the core was asked.
  auto clearingAgain = barrier.ensureClear(onlineScope, &transaction);
  co_await clearingAgain;
  auto authorizingAgain =
      fiscal_.checkCurrentBusinessAuthority(scope, kRefundPermissions, &transaction);
  co_await authorizingAgain;
  // Asked after the last await, so no suspension lies between this answer and the return of the
  // quote.
  this->scope(scope);
  if (!isCurrent()) failQuote("Current original refund permission is missing");
  co_return quote;
}

// Gathers what the quote rests on, each step keyed by what the one before proved: the payment's
// number finds its journal entry, the verified payment gives the fiscal key, bill and order, and
// the fiscal record gives the invoice number for the cancellation search. A step that fails
// throws, so no partial source is returned.
QCoro::Task<LocalBusinessRepository::OriginalCashRefundSource>
LocalBusinessRepository::cashRefundSource(PosTransaction& transaction, LocalFiscalScope scope,
                                          QString paymentNo, QString shiftNo,
                                          qint64 expectedVersion) {
  const QString scopeKey = scope.scopeKey();
  auto paying = originalBusinessRow<POSBusinessPayment>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, paymentNo});
  const POSBusinessPayment row = co_await paying;

  // Every cash entry of the scope is decoded: the payment is named inside the body only.
  auto listing = originalBusinessRows<POSBusinessOperation>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND operation_type = 'payment.cash' ORDER BY "
                     "operation_sequence"),
      {scopeKey});
  const std::vector<POSBusinessOperation> entries = co_await listing;
  const std::string wanted = fiscalUtf8(paymentNo);
  std::optional<POSBusinessOperation> entry;
  // The loop does not stop at its first hit: two entries naming the same payment must fail just as
  // none does, because neither could be chosen as the proven one.
  int named = 0;
  for (const POSBusinessOperation& candidate : entries) {
    if (!namesPayment(candidate.payloadJson, wanted)) continue;
    ++named;
    entry = candidate;
  }
  if (named != 1) failQuote("One proven original cash operation required");

  auto verifying = verifiedCash(scope, *entry, &transaction);
  const POSBusinessPayment payment = co_await verifying;
  // The stored row and the one `verifiedCash` returns are compared whole, so a difference in one
  // column is enough to refuse. From here on the verified one is used.
  if (!(payment == row)) failQuote("Original cash source changed");

  // This is the authority under which the sale was made, taken from its own entry, not the current
  // session's, which `quoteCashRefundIn` checks. Its number goes into the source at the end.
  auto granting = fiscal_.verifyOriginalBusinessOperationAuthority(scope, *entry, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  const QString authorizationNo = grant.authorization().authorizationNo();
  auto unsealing = fiscal_.requireUnsealedBusinessAuthority(scope, authorizationNo, &transaction);
  co_await unsealing;

  auto recording = fiscal_.verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord original = co_await recording;

  // Two rows are enough to tell a single cancellation from several, hence the limit.
  auto cancelling = originalBusinessRows<POSFiscalRecord>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND operation = 'cancel' AND invoice_number = ? "
                     "ORDER BY record_sequence LIMIT 2"),
      {scopeKey, original.invoiceNumber});
  const std::vector<POSFiscalRecord> cancels = co_await cancelling;
  if (cancels.size() > 1) failQuote("Original cancellation history requires recovery");
  if (cancels.size() == 1) {
    auto provingCancel = fiscal_.verifyOriginal(scope, cancels.front().operationKey, &transaction);
    const POSFiscalRecord cancel = co_await provingCancel;
    const QuoteJson snapshot = readFiscalJson(cancel.snapshotJson);
    const QuoteJson& cancellation = originalMember(snapshot, "cancellation");
    // The cancellation must come later in the same installation's record sequence and name this
    // invoice by number, issue date, issuer and instant of issue. The number alone found the row,
    // so the other parts show that it is this document that was cancelled.
    const bool matching =
        cancel.operation == QLatin1String("cancel") && cancel.scopeKey == scopeKey &&
        cancel.installationNo == original.installationNo &&
        cancel.recordSequence > original.recordSequence && cancellation.is_object() &&
        isOriginalTextValue(originalMember(cancellation, "document_number_text"),
                            original.invoiceNumber) &&
        isOriginalTextValue(originalMember(cancellation, "document_issued_date_snapshot"),
                            original.issuedDate) &&
        isOriginalTextValue(originalMember(cancellation, "issuer_tax_identifier"),
                            scope.issuerTaxIdentifier()) &&
        sameRecordInstant(originalMember(cancellation, "document_issued_at"),
                          original.invoiceIssuedAt);
    // The refund is refused either way; the match only decides which message is given. A proven
    // cancellation points to the correction workflow, one that does not fit its invoice to
    // recovery.
    if (matching) {
      failQuote(
          "Original invoice is cancelled; recover its cancellation or use the applicable "
          "invoice correction workflow before a new refund");
    }
    failQuote("Original cancellation history requires recovery");
  }

  const QuoteJson originalSnapshot = readFiscalJson(original.snapshotJson);
  const QuoteJson& document = originalMember(originalSnapshot, "document");
  // Made for the check alone; the types it yields are not used here.
  static_cast<void>(FiscalCashRefundOriginalTypes::fromDocument(document));
  // The tip stays outside this comparison: a document of 5000 paid with 5000 and a tip of 500
  // passes, while a part payment of 3000 fails. A total that is no strict integer has no value and
  // fails too.
  const std::optional<qint64> total = fiscalStrictInteger(originalMember(document, "total_minor"));
  if (payment.currency != QLatin1String("EUR") || !total || payment.amountMinor != *total) {
    failQuote("Proven ordinary full cash original required");
  }

  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, payment.billNo});
  const POSBusinessBill bill = co_await billing;
  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, payment.orderNo);
  const POSBusinessOrder order = co_await ordering;
  // Payment, bill total and paid amount must all be equal, so one payment settled the whole bill.
  // A bill of 5000 paid as 2500 and 2500 fails, since neither payment equals the total. The
  // version must be the one the caller saw, so a bill changed since then is refused.
  if (bill.version != expectedVersion || bill.status != QLatin1String("paid") ||
      order.status != QLatin1String("paid") || bill.orderNo != order.orderNo ||
      bill.currency != QLatin1String("EUR") || payment.amountMinor != bill.totalMinor ||
      bill.totalMinor != bill.paidMinor) {
    failQuote("Original paid bill version or allocation differs");
  }

  // Awaited for its failure only; the shift it finds is not used here.
  auto shifting = shift(scope, shiftNo, true, &transaction);
  co_await shifting;

  // The refund rows come in no stated order and only lead to their journal entries, from which
  // each refund is proven below.
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, paymentNo});
  const std::vector<POSBusinessRefund> refunds = co_await refunding;
  std::vector<POSBusinessOperation> earlier;
  for (const POSBusinessRefund& refund : refunds) {
    auto reading =
        originalBusinessOperationRow(*database_, &transaction, scopeKey, refund.operationKey);
    earlier.push_back(co_await reading);
  }
  // Journal order, so the core receives the earlier refunds in the sequence in which they were
  // recorded.
  std::sort(earlier.begin(), earlier.end(),
            [](const POSBusinessOperation& a, const POSBusinessOperation& b) {
              return a.operationSequence < b.operationSequence;
            });
  QuoteJson previous = QuoteJson::array();
  // Sums the meal parts only. Earlier refunds with meal parts of 1000 and 500 require a
  // `refundedMinor` of 1500 on the bill, whatever tips went back with them. Without an earlier
  // refund the array stays empty and the bill must show 0.
  qint64 refundedMeal = 0;
  for (const POSBusinessOperation& operation : earlier) {
    auto proving = verifiedRefund(scope, operation, false, &transaction);
    const POSBusinessRefund proven = co_await proving;
    const QuoteJson plan = readFiscalJson(proven.planJson);
    previous.push_back(QuoteJson{{"refund_no", fiscalUtf8(proven.refundNo)},
                                 {"amount_minor", proven.amountMinor},
                                 {"meal_amount_minor", proven.mealAmountMinor},
                                 {"tip_amount_minor", proven.tipAmountMinor},
                                 {"lines", originalMember(plan, "allocations")}});
    refundedMeal += proven.mealAmountMinor;
  }
  if (bill.refundedMinor != refundedMeal) failQuote("Original refund ledger and bill differ");

  // The values are positional and must keep the order of the struct's members.
  OriginalCashRefundSource source{payment,  *entry,       document,       originalSnapshot,
                                  previous, refundedMeal, authorizationNo};
  co_return source;
}

// Completes the source with what is to be refunded now, has the core quote it, and attaches the
// key of the invoice's replacement when there is one. Whether the selections fit what is left
// after the earlier refunds is not worked out here; the core gets both.
QCoro::Task<OriginalCashRefundQuote> LocalBusinessRepository::quoteCashRefundSource(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
    QString shiftNo, qint64 expectedVersion, QuoteJson selections, qint64 tipMinor) {
  QuoteJson refund = source.coreSource();
  refund["selections"] = std::move(selections);
  refund["tip_amount_minor"] = tipMinor;
  const FiscalCashRefundQuoteSnapshot snapshot(scope.environment(), refund);
  auto quoting = fiscal_.core()->quoteCashRefund(snapshot);
  const FiscalCashRefundQuote quoted = co_await quoting;

  // Reading up to two rows lets a second replacement of the same original be noticed instead of
  // one being picked silently.
  auto relating = originalBusinessRows<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 2"),
      {scope.scopeKey(), source.payment.fiscalOperationKey});
  const std::vector<POSFiscalReplacement> relations = co_await relating;
  if (relations.size() > 1) failQuote("Exact local business row required");
  // Stays empty when the invoice was never replaced, and the quote then carries no replacement
  // key.
  std::optional<QString> replacementKey;
  if (!relations.empty()) {
    auto replacing = actualCashRefundPositiveReplacement(
        transaction, scope, source, relations.front().replacementFiscalOperationKey);
    const POSFiscalRecord replacement = co_await replacing;
    replacementKey = replacement.operationKey;
  }
  co_return OriginalCashRefundQuote(scope.scopeKey(), source.payment.paymentNo, shiftNo,
                                    expectedVersion, quoted, replacementKey);
}

// Returns the replacement's fiscal record once record, relation and sale all point at each other.
// The relation is read again by the original's key, not taken from the caller, who passes only the
// replacement's key.
QCoro::Task<POSFiscalRecord> LocalBusinessRepository::actualCashRefundPositiveReplacement(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
    QString replacementFiscalOperationKey) {
  auto printing =
      readInvoiceReplacementFiscalPrintSource(scope, replacementFiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await printing;
  auto relating = originalBusinessRow<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ?"),
      {scope.scopeKey(), source.payment.fiscalOperationKey});
  const POSFiscalReplacement relation = co_await relating;
  // The relation must name this record, the record must carry the relation's command as its source
  // fact, and the relation must name the sale's own journal entry. Scope, installation and the
  // "issue" operation then tie the record to this terminal's issued invoices. One mismatch refuses
  // the quote.
  if (relation.replacementFiscalOperationKey != record.operationKey ||
      relation.commandKey != record.sourceFactReference ||
      relation.originalCashOperationKey != source.paymentEntry.operationKey ||
      record.installationNo != scope.installationNo() || record.scopeKey != scope.scopeKey() ||
      record.operation != QLatin1String("issue")) {
    failQuote("Original cash refund requires its actual active positive F3");
  }
  co_return record;
}

}  // namespace pos
