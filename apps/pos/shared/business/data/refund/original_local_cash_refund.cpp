// A local cash refund: its read side, shared by the quote and the refund (the sale proven again
// as an ordinary full cash payment of the current employee with its invoice, bill, order and every
// earlier refund, no cancellation of the invoice, the core's quote and the issued positive F3 when
// the invoice was replaced), and the refund itself, written once for exactly the confirmed quote:
// its credit note, refund row, drawer movement, bill change and journal entry in one fiscal or
// business transaction, then its delivery row and sync action, all in the caller's transaction.
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"

#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/original_cash_refund_writes.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/business/domain/original_refund_reason.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using QuoteJson = nlohmann::ordered_json;

}  // namespace

// The quote's authority checks and the refund's fiscal or business transaction both take this one
// set, so a quote and its refund ask for the same permission.
const QSet<QString> kRefundPermissions{QStringLiteral("payment.refund")};

// Marked noreturn so that functions and branches ending in it need no return value. The refund's
// writing steps raise their PosStateError through it too, not just the quote.
[[noreturn]] void failQuote(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

namespace {

// Whether a stored payment body names the payment: decoded as an object whose facts object has
// that payment_no text. A body that is no JSON, or names a key twice, names nothing.
bool namesPayment(const QString& payloadJson, const std::string& paymentNo) {
  QuoteJson body;
  try {
    body = readFiscalJson(payloadJson);
  } catch (const PosError&) {
    return false;
  }
  if (!body.is_object()) return false;
  const auto facts = body.find("facts");
  if (facts == body.end() || !facts->is_object()) return false;
  const auto number = facts->find("payment_no");
  // The comparison is on UTF-8 bytes, which is why the caller converts the payment number once
  // before it loops over the entries.
  return number != facts->end() && number->is_string() &&
         number->get_ref<const std::string&>() == paymentNo;
}

// Whether the text of a record column and a snapshot value name the same instant.
bool sameRecordInstant(const QuoteJson& value, const QString& column) {
  // The parsed instants are compared, not the texts, so two spellings of one moment agree. A value
  // that is no string, or a text on either side that cannot be read as an instant, counts as
  // different.
  if (!value.is_string()) return false;
  const std::optional<OriginalIsoInstant> one =
      readWideIsoInstant(fiscalText(value.get_ref<const std::string&>()));
  const std::optional<OriginalIsoInstant> other = readWideIsoInstant(column);
  return one && other && one->instant == other->instant;
}

}  // namespace

// Puts the earlier refunds next to the payment and its invoice snapshot. Both the quote and the
// final plan start from this object, so the core sees the same refund history in both.
QuoteJson OriginalLocalCashRefund::OriginalCashRefundSource::coreSource() const {
  QuoteJson source = originalCashRefundCoreSource(payment, originalSnapshot);
  source["previous"] = previous;
  return source;
}

// This function is no coroutine: it returns the task, and its own parameters are gone while that
// task may still be suspended. The lambda therefore captures copies, and quoteCashRefundIn takes
// its arguments by value for the same reason.
QCoro::Task<OriginalCashRefundQuote> OriginalLocalCashRefund::quoteCashRefund(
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

// Checks the request, the online journals, the authority and open deliveries before it reads the
// sale, then quotes, then repeats the session, journal and authority checks. It writes nothing
// itself; the result carries a fingerprint that refundCash must be given back.
QCoro::Task<OriginalCashRefundQuote> OriginalLocalCashRefund::quoteCashRefundIn(
    PosTransaction& transaction, LocalFiscalScope scope, qint64 expectedVersion,
    std::function<bool()> isCurrent, OriginalBusinessOnlineScope onlineScope, QString paymentNo,
    QuoteJson selections, QString shiftNo, qint64 tipMinor) {
  // An empty std::function would throw std::bad_function_call when called, so it is refused first,
  // as an argument error and not as a missing permission.
  if (!isCurrent) throw PosArgumentError(QStringLiteral("Current refund check required"));
  // The parameter named scope hides the inherited method of that name, so the call needs this->.
  this->scope(scope);
  if (!isCurrent()) failQuote("Current original refund permission is missing");
  onlineScope.validate();
  // The online journals are looked up by onlineScope and the sale by scope. Both must belong to
  // the same server, or the barrier would answer for another pairing than the one being refunded.
  if (onlineScope.serverOrigin() != scope.serverOrigin())
    failQuote("Current refund pairing differs");
  validateFiscalReference(paymentNo);
  validateFiscalReference(shiftNo);
  money(QuoteJson(expectedVersion), true);
  money(QuoteJson(tipMinor));

  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  auto authorizing =
      fiscal_.chain().checkCurrentBusinessAuthority(scope, kRefundPermissions, &transaction);
  co_await authorizing;
  // The check is narrowed to this payment, so the options name it alone.
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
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
      fiscal_.chain().checkCurrentBusinessAuthority(scope, kRefundPermissions, &transaction);
  co_await authorizingAgain;
  this->scope(scope);
  // Nothing is awaited between this answer and the return, so the quote goes out on a permission
  // confirmed after the last suspension.
  if (!isCurrent()) failQuote("Current original refund permission is missing");
  co_return quote;
}

// Builds the one source that the quote and the refund share. It goes from the payment to its
// journal entry, its fiscal record, its bill and order, and then its earlier refunds, and throws
// at the first link that does not agree. Callers run their own session and delivery checks
// beforehand; this method asks for neither.
QCoro::Task<OriginalLocalCashRefund::OriginalCashRefundSource>
OriginalLocalCashRefund::cashRefundSource(PosTransaction& transaction, LocalFiscalScope scope,
                                          QString paymentNo, QString shiftNo,
                                          qint64 expectedVersion) {
  const QString scopeKey = scope.scopeKey();
  auto paying = originalBusinessRow<POSBusinessPayment>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, paymentNo});
  // The row as stored, kept to be compared below with the payment that the journal entry proves.
  const POSBusinessPayment row = co_await paying;

  // The payment is named inside the body only: the entries that may name it are found through
  // the locator, and each is decoded.
  auto listing = locatedOriginalOperations(*database_, &transaction, scopeKey,
                                           OriginalOperationLookup{{QStringLiteral("payment.cash")},
                                                                   QStringLiteral("payment_no"),
                                                                   paymentNo,
                                                                   kOriginalLookupEvery,
                                                                   {},
                                                                   {}});
  const std::vector<POSBusinessOperation> entries = co_await listing;
  const std::string wanted = fiscalUtf8(paymentNo);
  std::optional<POSBusinessOperation> entry;
  // The loop counts all matches and does not stop at the first, because two entries naming one
  // payment must be noticed. With a count of 2, entry holds the later one, but it is not used:
  // anything other than 1 fails below.
  int named = 0;
  for (const POSBusinessOperation& candidate : entries) {
    // The locator gives candidates; the decoded body decides. A candidate whose facts name another
    // payment, or whose body cannot be read, is passed over and not treated as an error.
    if (!namesPayment(candidate.payloadJson, wanted)) continue;
    ++named;
    entry = candidate;
  }
  if (named != 1) failQuote("One proven original cash operation required");

  auto verifying = cashSynchronization_.verifiedCash(scope, *entry, &transaction);
  const POSBusinessPayment payment = co_await verifying;
  // The whole row is compared, not just the number and the amount, so a stored payment that has
  // drifted from its journal entry in any compared field stops the refund.
  if (!(payment == row)) failQuote("Original cash source changed");

  auto granting = fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, *entry,
                                                                                     &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  // The authorization under which the sale was made. It travels on in the source so that
  // saveOriginalCashRefundFact can ask again, just before writing, whether it is still unsealed.
  const QString authorizationNo = grant.authorization().authorizationNo();
  auto unsealing = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, authorizationNo, &transaction);
  co_await unsealing;

  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord original = co_await recording;

  // Two rows are enough to tell none, one and several apart, so the query reads no more than that.
  auto cancelling = originalBusinessRows<POSFiscalRecord>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND operation = 'cancel' AND invoice_number = ? "
                     "ORDER BY record_sequence LIMIT 2"),
      {scopeKey, original.invoiceNumber});
  const std::vector<POSFiscalRecord> cancels = co_await cancelling;
  if (cancels.size() > 1) failQuote("Original cancellation history requires recovery");
  // Once a cancellation exists, no path leads on to a refund. The comparison below only chooses
  // between two errors: a proven cancellation of this very invoice, or a history that does not fit
  // together.
  if (cancels.size() == 1) {
    auto provingCancel =
        fiscal_.records().verifyOriginal(scope, cancels.front().operationKey, &transaction);
    const POSFiscalRecord cancel = co_await provingCancel;
    const QuoteJson snapshot = readFiscalJson(cancel.snapshotJson);
    const QuoteJson& cancellation = originalMember(snapshot, "cancellation");
    // The cancellation must come from the same installation, stand later in the record sequence
    // than the invoice, and name its number, issue date, issuer and instant of issue. A number
    // match alone, which is how the row was found, is not enough.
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
    if (matching) {
      failQuote(
          "Original invoice is cancelled; recover its cancellation or use the applicable "
          "invoice correction workflow before a new refund");
    }
    failQuote("Original cancellation history requires recovery");
  }

  const QuoteJson originalSnapshot = readFiscalJson(original.snapshotJson);
  const QuoteJson& document = originalMember(originalSnapshot, "document");
  // The result is dropped on purpose: the call is made for the documents it refuses, and the
  // refund goes on with the plain JSON document.
  static_cast<void>(FiscalCashRefundOriginalTypes::fromDocument(document));
  const std::optional<qint64> total = fiscalStrictInteger(originalMember(document, "total_minor"));
  // The payment must cover the whole invoice. A payment of 1210 on a total of 1210 passes, while
  // 1000 on the same total fails, as does a total that is no strict integer.
  if (payment.currency != QLatin1String("EUR") || !total || payment.amountMinor != *total) {
    failQuote("Proven ordinary full cash original required");
  }

  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
      {scopeKey, payment.billNo});
  const POSBusinessBill bill = co_await billing;
  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, payment.orderNo);
  const POSBusinessOrder order = co_await ordering;
  // The version is the one the caller saw. Each refund raises it by one, so a call made against
  // version 4 fails once another refund has moved the bill to 5. A refund changes refunded_minor
  // and version but not the status, so a partly refunded bill is still "paid" here and can be
  // refunded again.
  if (bill.version != expectedVersion || bill.status != QLatin1String("paid") ||
      order.status != QLatin1String("paid") || bill.orderNo != order.orderNo ||
      bill.currency != QLatin1String("EUR") || payment.amountMinor != bill.totalMinor ||
      bill.totalMinor != bill.paidMinor) {
    failQuote("Original paid bill version or allocation differs");
  }

  auto shifting = shift(scope, shiftNo, true, &transaction);
  // The shift's row is not needed for a quote, only its acceptance. The refund reads it again
  // before writing, for its opening time.
  co_await shifting;

  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, paymentNo});
  const std::vector<POSBusinessRefund> refunds = co_await refunding;
  std::vector<POSBusinessOperation> earlier;
  for (const POSBusinessRefund& refund : refunds) {
    // Each refund row is followed to its journal entry, because verifiedRefund proves a refund
    // from the entry and not from the row.
    auto reading =
        originalBusinessOperationRow(*database_, &transaction, scopeKey, refund.operationKey);
    earlier.push_back(co_await reading);
  }
  // The refund query has no ORDER BY. Sorting by operation sequence gives the core the same list
  // of earlier refunds at the quote and at the refund.
  std::sort(earlier.begin(), earlier.end(),
            [](const POSBusinessOperation& a, const POSBusinessOperation& b) {
              return a.operationSequence < b.operationSequence;
            });
  QuoteJson previous = QuoteJson::array();
  // Sums meal amounts and leaves tips out, because the bill's refunded_minor grows by the meal
  // part only. Refunds of 300 meal with 50 tip and of 200 meal give 500 here, not 550.
  qint64 refundedMeal = 0;
  for (const POSBusinessOperation& operation : earlier) {
    auto proving = verifiedRefund(scope, operation, false, &transaction);
    const POSBusinessRefund proven = co_await proving;
    // The lines of an earlier refund are taken from the plan stored with it, so they are what was
    // allocated then and are not worked out again.
    const QuoteJson plan = readFiscalJson(proven.planJson);
    previous.push_back(QuoteJson{{"refund_no", fiscalUtf8(proven.refundNo)},
                                 {"amount_minor", proven.amountMinor},
                                 {"meal_amount_minor", proven.mealAmountMinor},
                                 {"tip_amount_minor", proven.tipAmountMinor},
                                 {"lines", originalMember(plan, "allocations")}});
    refundedMeal += proven.mealAmountMinor;
  }
  // Compares two independent records of the same sum: the proven refunds and the running total on
  // the bill. The total is later used as the guard of the bill update, so it has to be right
  // before a new refund builds on it.
  if (bill.refundedMinor != refundedMeal) failQuote("Original refund ledger and bill differ");

  // Filled by position, so the order of these values must follow the order of the struct's
  // members.
  OriginalCashRefundSource source{payment,  *entry,       document,       originalSnapshot,
                                  previous, refundedMeal, authorizationNo};
  co_return source;
}

// Asks the core for a quote on a source that is already proven. quoteCashRefundIn calls it for a
// new quote and requireConfirmedCashRefundQuote calls it again at refund time, so both are formed
// in the same way and can be compared by fingerprint.
QCoro::Task<OriginalCashRefundQuote> OriginalLocalCashRefund::quoteCashRefundSource(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
    QString shiftNo, qint64 expectedVersion, QuoteJson selections, qint64 tipMinor) {
  // The core gets the selections and the tip but no meal amount, which it works out itself.
  // cashRefundMap differs here: for the plan it also passes the confirmed meal amount.
  QuoteJson refund = source.coreSource();
  refund["selections"] = std::move(selections);
  refund["tip_amount_minor"] = tipMinor;
  const FiscalCashRefundQuoteSnapshot snapshot(scope.environment(), refund);
  auto quoting = fiscal_.core()->quoteCashRefund(snapshot);
  const FiscalCashRefundQuote quoted = co_await quoting;

  auto relating = originalBusinessRows<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 2"),
      {scope.scopeKey(), source.payment.fiscalOperationKey});
  const std::vector<POSFiscalReplacement> relations = co_await relating;
  // At most one replacement may point at an invoice. The second row is read just to detect a
  // breach of that.
  if (relations.size() > 1) failQuote("Exact local business row required");
  std::optional<QString> replacementKey;
  // A replaced invoice can still be quoted, and the quote then names the replacement's key.
  // refundCashIn, however, stops for a source that has a replacement.
  if (!relations.empty()) {
    auto replacing = actualCashRefundPositiveReplacement(
        transaction, scope, source, relations.front().replacementFiscalOperationKey);
    const POSFiscalRecord replacement = co_await replacing;
    replacementKey = replacement.operationKey;
  }
  co_return OriginalCashRefundQuote(scope.scopeKey(), source.payment.paymentNo, shiftNo,
                                    expectedVersion, quoted, replacementKey);
}

// Follows the replacement in both directions: from the given key to its fiscal record, and from
// the original invoice to its relation row. The two must meet in the same record.
QCoro::Task<POSFiscalRecord> OriginalLocalCashRefund::actualCashRefundPositiveReplacement(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
    QString replacementFiscalOperationKey) {
  auto printing = invoiceReplacement_.readInvoiceReplacementFiscalPrintSource(
      scope, replacementFiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await printing;
  // The relation is read again by the original invoice's key and not taken from the caller, so the
  // key that was passed in is itself tested.
  auto relating = originalBusinessRow<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ?"),
      {scope.scopeKey(), source.payment.fiscalOperationKey});
  const POSFiscalReplacement relation = co_await relating;
  // Beyond the key, the record must name the relation's command as its source, the relation must
  // name the journal entry of this very payment, and the record must be an issued invoice of this
  // installation and scope.
  if (relation.replacementFiscalOperationKey != record.operationKey ||
      relation.commandKey != record.sourceFactReference ||
      relation.originalCashOperationKey != source.paymentEntry.operationKey ||
      record.installationNo != scope.installationNo() || record.scopeKey != scope.scopeKey() ||
      record.operation != QLatin1String("issue")) {
    failQuote("Original cash refund requires its actual active positive F3");
  }
  co_return record;
}

namespace {

// One limit serves both the canonical form of the selections in the request and their comparison
// with the fresh quote.
constexpr qint64 kCashRefundSelectionsBudget = 65536;

// Recipient fields are optional on the invoice. They are copied to the credit note only where the
// original has them, so an absent field stays absent.
const char* const kCashRefundRecipientCopies[] = {
    "recipient_name", "recipient_identifier_type", "recipient_identifier",
    "recipient_identifier_country", "recipient_address_snapshot"};

// These describe when the sale took place. They are copied from the original without a presence
// test, unlike the recipient fields.
const char* const kCashRefundOperationCopies[] = {
    "operation_at_snapshot", "operation_date_snapshot", "operation_timezone_snapshot",
    "operation_date_rule_version"};

// Accepts exactly 64 lowercase hex digits. Capitals are refused because the fingerprint is later
// compared as text, where "A" and "a" would differ. This tests the form only; the value is tested
// against a fresh quote.
bool isCashRefundQuoteFingerprint(const QString& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Returns none for a value that is no strict integer and leaves the decision to the caller, where
// cashRefundPlanInteger throws.
std::optional<qint64> cashRefundRequestInteger(const QuoteJson& request, const char* key) {
  return fiscalStrictInteger(originalMember(request, key));
}

}  // namespace

// For numbers that a plan must have. A missing or non-integer value is a malformed plan, so it
// raises a type error and not a refund state error.
qint64 cashRefundPlanInteger(const QuoteJson& plan, const char* key) {
  const std::optional<qint64> number = fiscalStrictInteger(originalMember(plan, key));
  if (!number) throw PosTypeError();
  return *number;
}

// Forms the planning input: the source plus the confirmed selections, meal and tip amounts. It
// works on a copy, so the source stays as it was for the facts and the rows.
QuoteJson cashRefundMap(const QuoteJson& coreSource, const QuoteJson& request) {
  QuoteJson refund = coreSource;
  refund["selections"] = originalMember(request, "selections");
  refund["meal_amount_minor"] = originalMember(request, "meal_amount_minor");
  refund["tip_amount_minor"] = originalMember(request, "tip_amount_minor");
  return refund;
}

// Writes the amounts of a correction by differences: what was refunded, with the sign turned. A
// plan with 1000 taxable and 100 tax and a total of 1100 gives -1000, -100 and -1100. The total
// comes from the caller because the credit note covers the meal amount, not the tip. The
// original's type, number and issue time are copied to identify the corrected invoice.
void addOriginalCashCreditNoteTerms(QuoteJson& note, const QuoteJson& original,
                                    const QuoteJson& plan, qint64 totalMinor) {
  note["document_type"] = "credit_note";
  note["currency"] = "EUR";
  note["subtotal_minor"] = -cashRefundPlanInteger(plan, "taxable_amount_minor");
  note["tax_minor"] = -cashRefundPlanInteger(plan, "tax_minor");
  note["total_minor"] = -totalMinor;
  note["provider_invoice_type_snapshot"] = originalMember(plan, "invoice_type");
  note["original_document_type"] = originalMember(original, "document_type");
  note["original_document_number_text"] = originalMember(original, "document_number_text");
  note["original_issued_at"] = originalMember(original, "issued_at");
  note["original_issued_date_snapshot"] = originalMember(original, "issued_date_snapshot");
  note["rectification_reason_code"] = "refund_or_price_change";
  note["rectification_method_snapshot"] = "differences";
}

// Starts from a copy of the original's invoice snapshot, so whatever is not replaced here carries
// over to the credit note. The lines and tax summaries come from the plan, since the originals
// describe the whole sale.
LocalFiscalCommand originalCashCreditNoteCommand(const QuoteJson& note,
                                                 const QuoteJson& originalSnapshot,
                                                 const QuoteJson& plan, const QString& operationKey,
                                                 const QString& refundNo) {
  QuoteJson invoice = originalMember(originalSnapshot, "invoice_snapshot");
  if (!invoice.is_object()) throw PosTypeError();
  // Erasing by key does nothing when the key is absent, so a snapshot without an issuer address
  // passes too. Whether the original's address still matches the registration is tested separately
  // in saveOriginalCashRefundFact.
  invoice.erase("issuer_address_snapshot");
  invoice["lines"] = originalMember(plan, "lines");
  const QuoteJson& planned = originalMember(plan, "tax_summaries");
  if (!planned.is_array()) throw PosTypeError();
  QuoteJson summaries = QuoteJson::array();
  // The summaries are copied one at a time so that an element that is no object stops the command
  // before it is formed.
  for (const QuoteJson& summary : planned) {
    if (!summary.is_object()) throw PosTypeError();
    summaries.push_back(summary);
  }
  return LocalFiscalCommand(note, invoice, operationKey, refundNo, summaries);
}

// Returns whether the bill was updated. Both inserts have already run by then, so on false the
// caller must throw, so that the transaction is given up and no refund stays without its bill
// change.
bool writeOriginalCashRefundRows(PosSqlConnection& c, const OriginalCashRefundRow& row) {
  const POSBusinessPayment& payment = row.payment;
  // Values are bound by position, with the currency written as a literal between staff_no and
  // amount_minor. A new column has to be added to the names, the placeholders and the values
  // alike. original_shift_no is the shift of the sale, shift_no the one paying the money back.
  c.execute(
      QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, "
                     "operation_key, payment_no, payment_operation_key, "
                     "original_fiscal_operation_key, fiscal_operation_key, order_no, "
                     "bill_no, original_shift_no, shift_no, staff_no, currency, "
                     "amount_minor, meal_amount_minor, tip_amount_minor, reason, "
                     "plan_json, request_fingerprint, occurred_at_millis) VALUES (?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?, ?, ?)"),
      {row.scopeKey, row.refundNo, row.operationKey, payment.paymentNo, row.paymentOperationKey,
       payment.fiscalOperationKey, row.fiscalOperationKey, payment.orderNo, payment.billNo,
       payment.shiftNo, row.shiftNo, row.staffNo, row.amountMinor, row.mealMinor, row.tipMinor,
       row.reason, row.planJson, row.requestFingerprint, row.occurredAtMillis});
  // The drawer movement is negative and carries the full amount: a refund of 1200 is booked as
  // -1200 on the shift that pays it out, not on the shift of the sale. The bill, by contrast,
  // counts only the meal part. The refund number serves as the event number too.
  c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                           "shift_no, payment_no, staff_no, currency, amount_minor, "
                           "occurred_at_millis, event_type, refund_no) VALUES (?, ?, ?, ?, "
                           "?, 'EUR', ?, ?, 'refund.cash', ?)"),
            {row.scopeKey, row.refundNo, row.shiftNo, payment.paymentNo, row.staffNo,
             -row.amountMinor, row.occurredAtMillis, row.refundNo});
  // Guarded on the bill as it was read: a payment, a revision or a refund written meanwhile
  // stops this one.
  return c.execute(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = ?, version = "
                                  "version + 1 WHERE scope_key = ? AND bill_no = ? AND "
                                  "version = ? AND refunded_minor = ?"),
                   {row.refundedAfter, row.scopeKey, payment.billNo, row.billVersion,
                    row.refundedBefore}) == 1;
}

// Validates the caller's values and forms the object whose fingerprint identifies the refund on a
// retry. A repeated call must therefore carry the same values, including the expected version. The
// operation key and the quote fingerprint are validated here but are not members of the request.
QuoteJson OriginalLocalCashRefund::buildOriginalCashRefundRequest(
    const LocalFiscalScope& scope, const QString& quoteFingerprint, qint64 expectedVersion,
    const std::optional<QString>& fiscalOperationKey, qint64 mealMinor,
    const OriginalBusinessOnlineScope& onlineScope, const QString& operationKey,
    const QString& paymentNo, const QString& reason, const QString& refundNo,
    const QuoteJson& selections, const QString& shiftNo, qint64 tipMinor) const {
  this->scope(scope);
  onlineScope.validate();
  if (onlineScope.serverOrigin() != scope.serverOrigin())
    failQuote("Current refund pairing differs");
  for (const QString* reference : {&operationKey, &refundNo, &paymentNo, &shiftNo}) {
    validateFiscalReference(*reference);
  }
  if (fiscalOperationKey) validateFiscalReference(*fiscalOperationKey);
  if (!isCashRefundQuoteFingerprint(quoteFingerprint)) {
    failQuote("Explicit original refund quote identity required");
  }
  money(QuoteJson(expectedVersion), true);
  money(QuoteJson(mealMinor));
  money(QuoteJson(tipMinor));
  money(QuoteJson(mealMinor + tipMinor), true);
  // A meal refund needs the key of its correction, and a refund of the tip alone must not have
  // one. Meal 1100 without a key fails, and so does meal 0 with tip 200 and a key; the same tip
  // refund without a key passes. The refund also needs a number different from the payment's.
  if ((mealMinor > 0) != fiscalOperationKey.has_value() || refundNo == paymentNo ||
      !isOriginalRefundReason(reason)) {
    failQuote("Explicit refund reason and correction identity required");
  }
  QuoteJson request = QuoteJson::object();
  request["refund_no"] = fiscalUtf8(refundNo);
  request["payment_no"] = fiscalUtf8(paymentNo);
  request["shift_no"] = fiscalUtf8(shiftNo);
  request["expected_version"] = expectedVersion;
  request["meal_amount_minor"] = mealMinor;
  request["tip_amount_minor"] = tipMinor;
  // A refund without a correction stores an explicit null, so the member is present in both cases.
  // saveOriginalCashRefundFact turns the null back into an absent key.
  request["fiscal_operation_key"] =
      fiscalOperationKey ? QuoteJson(fiscalUtf8(*fiscalOperationKey)) : QuoteJson();
  request["currency"] = "EUR";
  request["source"] = "local_cash";
  request["reason"] = fiscalUtf8(reason);
  // Writing the selections canonically and reading them back brings them into one form and applies
  // the size limit before they enter the request's fingerprint.
  request["selections"] =
      readFiscalJson(fiscalCanonicalJson(selections, kCashRefundSelectionsBudget));
  return request;
}

// Turns the plan into the fiscal command of the credit note. Recipient, operation date and
// references come from the original document, amounts and lines from the plan.
LocalFiscalCommand OriginalLocalCashRefund::originalCashRefundCorrectionCommand(
    const OriginalCashRefundSource& source, const FiscalCashRefundPlan& plan,
    const std::optional<QString>& fiscalOperationKey, const QString& refundNo) {
  // A refund of the tip alone has no credit note, so reaching this point with such a plan is a
  // caller's mistake.
  if (!plan.requiresCorrection())
    failQuote("Real meal refund required before forming its correction");
  // A plan asking for a correction of a request without its key stops here, before any write.
  const QString key = fiscalOperationKey.value_or(QString());
  validateFiscalReference(key);
  const QuoteJson values = plan.values();
  const QuoteJson& original = source.originalDocument;
  QuoteJson note = QuoteJson::object();
  for (const char* copied : kCashRefundRecipientCopies) {
    if (original.is_object() && original.contains(copied)) note[copied] = original.at(copied);
  }
  // The meal amount is passed as the total, so a tip paid back together with the meal stays off
  // the credit note.
  addOriginalCashCreditNoteTerms(note, original, values,
                                 cashRefundPlanInteger(values, "meal_amount_minor"));
  for (const char* copied : kCashRefundOperationCopies) {
    note[copied] = originalMember(original, copied);
  }
  return originalCashCreditNoteCommand(note, source.originalSnapshot, values, key, refundNo);
}

// Extends the request with what was derived from the source and the plan. refundCashIn forms the
// facts once and saveOriginalCashRefundFact forms them again to compare, so the result must depend
// on these three arguments alone.
QuoteJson OriginalLocalCashRefund::originalCashRefundFacts(const QuoteJson& request,
                                                           const OriginalCashRefundSource& source,
                                                           const FiscalCashRefundPlan& plan) {
  if (!request.is_object()) throw PosTypeError();
  QuoteJson facts = request;
  // The pair's full facts follow the derived keys, where the refund after a replacement puts
  // them.
  facts.erase("refund_pair");
  // From here on the derived members are written. Setting a key that the request already holds
  // would overwrite the caller's value.
  facts["amount_minor"] = plan.amountMinor();
  facts["payment_operation_key"] = fiscalUtf8(source.paymentEntry.operationKey);
  facts["original_fiscal_operation_key"] = fiscalUtf8(source.payment.fiscalOperationKey);
  facts["order_no"] = fiscalUtf8(source.payment.orderNo);
  facts["bill_no"] = fiscalUtf8(source.payment.billNo);
  facts["original_shift_no"] = fiscalUtf8(source.payment.shiftNo);
  facts["plan"] = plan.values();
  return facts;
}

// The guard run around the refund's reads and writes. The permission is asked before and after the
// barrier because the session can change while the barrier query is suspended. onlineScope was
// already validated when the request was built.
QCoro::Task<void> OriginalLocalCashRefund::requireCurrentRefund(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
    std::function<bool()> isCurrent) {
  this->scope(scope);
  if (!isCurrent()) failQuote("Current original refund permission is missing");
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(onlineScope, &transaction);
  co_await clearing;
  this->scope(scope);
  if (!isCurrent()) failQuote("Current original refund permission is missing");
}

QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::refundCash(
    LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
    std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
    OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
    QString reason, QString refundNo, QuoteJson selections, QString shiftNo, qint64 tipMinor,
    PosTransaction* transaction) {
  // Filled by position: the order must match the members of OriginalLocalCashRefundCall, several
  // of which share a type, so a swap could compile unnoticed.
  OriginalLocalCashRefundCall call{
      quoteFingerprint, expectedVersion, fiscalOperationKey, isCurrent,  mealMinor, operationKey,
      paymentNo,        reason,          refundNo,           selections, shiftNo,   tipMinor};
  std::function<QCoro::Task<POSBusinessRefund>(PosTransaction&)> body =
      [this, scope, onlineScope, call](PosTransaction& joined) {
        return refundCashIn(joined, scope, onlineScope, call);
      };
  return database_->transaction(transaction, std::move(body));
}

// The order matters: form the request, look for a finished refund, prove the source, confirm the
// quote, plan, write, then complete. All of it runs in the one transaction, so an exception at a
// late step leaves none of the earlier writes behind once that transaction is rolled back.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::refundCashIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
    OriginalLocalCashRefundCall call) {
  if (!call.isCurrent) throw PosArgumentError(QStringLiteral("Current refund check required"));
  const QuoteJson request = buildOriginalCashRefundRequest(
      scope, call.quoteFingerprint, call.expectedVersion, call.fiscalOperationKey, call.mealMinor,
      onlineScope, call.operationKey, call.paymentNo, call.reason, call.refundNo, call.selections,
      call.shiftNo, call.tipMinor);
  // Covers the scope, the operation type and the request. The same text is used to find a replay,
  // is stored in the refund row and the journal, and is computed again before writing.
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);
  // This must come before the source is proven. A refund that went through has raised the bill's
  // version, so a retry still naming version 7 would fail against version 8 in cashRefundSource,
  // although its work is done.
  auto replaying = replayedCashRefund(transaction, scope, call, requestFingerprint);
  const std::optional<POSBusinessRefund> replayed = co_await replaying;
  if (replayed) co_return *replayed;

  // Bundles the session, permission and journal checks for the steps further down. It captures
  // copies because it is also kept inside the participant, which runs later within the fiscal
  // transaction.
  const OriginalCashRefundGuard guard = [this, scope, onlineScope,
                                         isCurrent = call.isCurrent](PosTransaction& joined) {
    return requireCurrentRefund(joined, scope, onlineScope, isCurrent);
  };
  auto sourcing = guardedCashRefundSource(transaction, scope, guard, call);
  const OriginalCashRefundSource source = co_await sourcing;

  auto relating = originalBusinessRows<POSFiscalReplacement>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ? LIMIT 2"),
      {scope.scopeKey(), source.payment.fiscalOperationKey});
  const std::vector<POSFiscalReplacement> relations = co_await relating;
  // One relation is enough to stop here. This comes before the quote is asked for again, so
  // nothing has been written for a replaced invoice.
  if (!relations.empty()) {
    failQuote(
        "Invoice replacement requires the complete linked correction workflow; new local refunds "
        "are not enabled for this source");
  }

  auto quoting = requireConfirmedCashRefundQuote(transaction, scope, source, request, call);
  co_await quoting;

  // The plan is made from the source just proven and the confirmed request, not from the quote
  // object, which serves for comparison only.
  const FiscalCashRefundSnapshot snapshot(scope.environment(),
                                          cashRefundMap(source.coreSource(), request));
  auto planning = fiscal_.core()->planCashRefund(snapshot);
  const FiscalCashRefundPlan plan = co_await planning;
  const QuoteJson facts = originalCashRefundFacts(request, source, plan);

  // The part of the refund that runs inside the fiscal module's transaction, which supplies the
  // authority with its grant and time of occurrence. Everything else is captured by value, because
  // the call happens later and across suspensions.
  LocalFiscalBusinessTransaction::FiscalCommitBody participant =
      [this, facts, requestFingerprint, guard, operationKey = call.operationKey, source, plan,
       request, scope](PosTransaction& joined, LocalBusinessAuthority& authority) {
        return saveOriginalCashRefundFact(*database_, joined, authority, facts, requestFingerprint,
                                          guard, operationKey, source, plan, request, scope);
      };
  const QSet<QString> permissions = kRefundPermissions;
  // A meal refund commits a credit note and the business rows together. A refund of the tip alone
  // has no fiscal command and writes the same business rows in a plain business transaction. The
  // participant and the permissions are the same in both.
  if (plan.requiresCorrection()) {
    const LocalFiscalCommand command =
        originalCashRefundCorrectionCommand(source, plan, call.fiscalOperationKey, call.refundNo);
    auto committing = fiscal_.businessTransaction().commit(scope, command, permissions, participant,
                                                           &transaction);
    co_await committing;
  } else {
    auto writing = fiscal_.businessTransaction().withBusinessTransaction(scope, permissions,
                                                                         participant, &transaction);
    co_await writing;
  }

  auto completing = completeCashRefund(transaction, scope, call);
  POSBusinessRefund written = co_await completing;
  co_return written;
}

// Answers a repeated call from the journal. With no entry for the operation key it returns none
// and the refund goes on; otherwise the stored refund is proven and returned, with no new rows for
// refund, drawer or bill.
QCoro::Task<std::optional<POSBusinessRefund>> OriginalLocalCashRefund::replayedCashRefund(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalLocalCashRefundCall call,
    QString requestFingerprint) {
  this->scope(scope);
  if (!call.isCurrent()) failQuote("Current original refund permission is missing");
  auto recovering = recover(scope, call.operationKey, QStringLiteral("refund.cash"),
                            requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> replayed = co_await recovering;
  if (!replayed) co_return std::nullopt;
  auto verifying = verifiedRefund(scope, *replayed, true, &transaction);
  const POSBusinessRefund stored = co_await verifying;
  // Queued on the replay as well, so a repeated call also ends with a confirmed sync action for
  // the refund.
  auto queuing = enqueueOriginalCashRefund(scope, call.operationKey, transaction);
  co_await queuing;
  this->scope(scope);
  if (!call.isCurrent()) failQuote("Current original refund permission is missing");
  co_return stored;
}

// The refund's counterpart to the opening of quoteCashRefundIn: guard first, then unresolved
// deliveries, then the source. The permission set is not asked here because the fiscal or business
// transaction receives it later.
QCoro::Task<OriginalLocalCashRefund::OriginalCashRefundSource>
OriginalLocalCashRefund::guardedCashRefundSource(PosTransaction& transaction,
                                                 LocalFiscalScope scope,
                                                 OriginalCashRefundGuard guard,
                                                 OriginalLocalCashRefundCall call) {
  auto guarding = guard(transaction);
  co_await guarding;
  OriginalCashDeliveryOptions deliveries;
  deliveries.paymentNo = call.paymentNo;
  auto resolving =
      cashDeliveryRecovery_.requireCashDeliveriesResolved(scope, deliveries, &transaction);
  co_await resolving;
  auto sourcing =
      cashRefundSource(transaction, scope, call.paymentNo, call.shiftNo, call.expectedVersion);
  OriginalCashRefundSource source = co_await sourcing;
  co_return source;
}

QCoro::Task<void> OriginalLocalCashRefund::requireConfirmedCashRefundQuote(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
    QuoteJson request, OriginalLocalCashRefundCall call) {
  // Only line keys and quantities are handed to the core. Whatever else the caller's selections
  // contain is left out here, so that it has to match what the core works out again and cannot
  // influence it.
  QuoteJson quantities = QuoteJson::array();
  for (const QuoteJson& selection : request.at("selections")) {
    quantities.push_back(QuoteJson{{"line_key", originalMember(selection, "line_key")},
                                   {"quantity", originalMember(selection, "quantity")}});
  }
  auto quoting = quoteCashRefundSource(transaction, scope, source, call.shiftNo,
                                       call.expectedVersion, quantities, call.tipMinor);
  const OriginalCashRefundQuote quote = co_await quoting;
  // The fingerprint names the quote; the amounts and lines refunded must be that quote's own too.
  if (quote.quoteFingerprint() != call.quoteFingerprint ||
      quote.mealAmountMinor() != call.mealMinor || quote.tipAmountMinor() != call.tipMinor ||
      !sameOriginalCanonical(request.at("selections"), quote.selections(),
                             kCashRefundSelectionsBudget)) {
    // The fingerprint, the meal, the tip and the selections share one error: in each case the
    // remedy is a new quote.
    failQuote("Original cash refund quote is stale");
  }
}

// Reads the refund back from the journal and proves it as stored, rather than trusting the values
// held in memory. The delivery row and the sync action are then created from that entry.
QCoro::Task<POSBusinessRefund> OriginalLocalCashRefund::completeCashRefund(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalLocalCashRefundCall call) {
  auto reading =
      originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(), call.operationKey);
  const POSBusinessOperation entry = co_await reading;
  auto verifying = verifiedRefund(scope, entry, true, &transaction);
  const POSBusinessRefund written = co_await verifying;
  auto delivering = cashDeliveryRecovery_.initialiseCashDelivery(scope, entry, &transaction);
  co_await delivering;
  auto queuing = enqueueOriginalCashRefund(scope, call.operationKey, transaction);
  co_await queuing;
  this->scope(scope);
  // Throwing here still undoes the refund, because the surrounding transaction has not ended yet.
  if (!call.isCurrent()) failQuote("Current original refund permission is missing");
  co_return written;
}

// The participant's write step. It trusts none of its arguments to agree: facts, fingerprint, plan
// and source are compared with each other first, then session, issuer, authorization and shift are
// checked, and only then are the rows and the journal entry written. The guard runs both before
// and after the writes.
QCoro::Task<QString> OriginalLocalCashRefund::saveOriginalCashRefundFact(
    POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
    QuoteJson facts, QString requestFingerprint, OriginalCashRefundGuard guard,
    QString operationKey, OriginalCashRefundSource source, FiscalCashRefundPlan plan,
    QuoteJson request, LocalFiscalScope scope) {
  // The addresses are compared: it must be the same database object this class writes through, not
  // just an equal one.
  if (&database != database_.get()) failQuote("Original refund requires its one local database");
  QuoteJson expected = originalCashRefundFacts(request, source, plan);
  // The request carries the stable part of the pair and the facts carry it in full. The full pair
  // is therefore reduced to its stable part and compared with the request, and only then added to
  // the expected facts. buildOriginalCashRefundRequest adds no pair, so refunds formed by it skip
  // this.
  if (request.contains("refund_pair")) {
    const QuoteJson pair = OriginalCashRefundPairSourceVerification::originalCashRefundPairFacts(
        originalMember(facts, "refund_pair"));
    if (fiscalCanonicalJson(
            OriginalCashRefundPairSourceVerification::originalCashRefundPairStable(pair),
            kCashRefundActBudget) !=
        fiscalCanonicalJson(request.at("refund_pair"), kCashRefundActBudget)) {
      failQuote("Original refund pair request identity differs");
    }
    expected["refund_pair"] = pair;
  }
  // The fingerprint ties the request to the operation, and the second comparison ties the facts to
  // the request, source and plan. Together they ensure that what is journalled is what was
  // fingerprinted.
  if (fingerprint(scope, QStringLiteral("refund.cash"), request) != requestFingerprint ||
      fiscalCanonicalJson(expected, kCashRefundActBudget) !=
          fiscalCanonicalJson(facts, kCashRefundActBudget)) {
    failQuote("Original refund participant has different facts");
  }

  // The values to be written are read out of the request and not taken as extra arguments, so they
  // are the ones the fingerprint covers.
  const QString refundNo = originalText(originalMember(request, "refund_no"));
  const QString paymentNo = originalText(originalMember(request, "payment_no"));
  const QString shiftNo = originalText(originalMember(request, "shift_no"));
  const std::optional<qint64> expectedVersion =
      cashRefundRequestInteger(request, "expected_version");
  const std::optional<qint64> meal = cashRefundRequestInteger(request, "meal_amount_minor");
  const std::optional<qint64> tip = cashRefundRequestInteger(request, "tip_amount_minor");
  const QuoteJson& key = originalMember(request, "fiscal_operation_key");
  const QString reason = originalText(originalMember(request, "reason"));
  // The correction key may be null, for a refund of the tip alone, or text; any other type is
  // refused before it is read as text.
  if (!expectedVersion || !meal || !tip || !(key.is_null() || key.is_string())) {
    throw PosTypeError();
  }
  const std::optional<QString> fiscalOperationKey =
      key.is_null() ? std::nullopt : std::optional<QString>(originalText(key));

  const QuoteJson values = plan.values();
  // Request, source and plan must describe one refund: the same payment, the same meal and tip
  // amounts, and a correction key exactly when the plan asks for a correction.
  const bool sourced =
      paymentNo == source.payment.paymentNo && isFiscalTextMember(request, "currency", "EUR") &&
      isFiscalTextMember(request, "source", "local_cash") &&
      isOriginalTextValue(originalMember(values, "payment_no"), paymentNo) &&
      plan.mealAmountMinor() == *meal && plan.tipAmountMinor() == *tip &&
      fiscalOperationKey.has_value() == plan.requiresCorrection() && refundNo != paymentNo;
  if (!sourced) failQuote("Original refund participant lost its cash source");

  auto guarding = guard(transaction);
  co_await guarding;

  const LocalFiscalRegistration& registration = authority.grant.registration();
  const QuoteJson& issuerAddress = originalMember(
      originalMember(source.originalSnapshot, "invoice_snapshot"), "issuer_address_snapshot");
  // A null address in the snapshot is compared as an empty object, so it matches only a
  // registration whose address is empty as well.
  const QuoteJson originalAddress = issuerAddress.is_null() ? QuoteJson::object() : issuerAddress;
  // The original's issuer name and address must equal those of the current registration. After a
  // change of either, a refund of an older sale stops here.
  if (!isOriginalTextValue(originalMember(source.originalDocument, "issuer_legal_name_snapshot"),
                           registration.issuerLegalName()) ||
      fiscalCanonicalJson(registration.issuerAddressSnapshot(), kCashRefundActBudget) !=
          fiscalCanonicalJson(originalAddress, kCashRefundActBudget)) {
    failQuote("Original issuer snapshot changed; controlled correction required");
  }
  // This asks about the authorization of the sale, kept in the source, not the one the refund is
  // being made under. It was asked when the source was read and is asked again because the core
  // was awaited in between.
  auto unsealing = fiscal_.unsealedAuthority().requireUnsealedBusinessAuthority(
      scope, source.authorizationNo, &transaction);
  co_await unsealing;
  auto shifting = shift(scope, shiftNo, true, &transaction);
  const POSBusinessShift executing = co_await shifting;
  const qint64 at = occurrenceMillis(authority.occurredAt);
  // The refund may not lie before its own shift's opening or before the sale. With a shift opened
  // at 1000 and a sale at 1500, a refund at 1400 is refused and one at 1500 is accepted.
  if (at < executing.openedAtMillis || at < source.payment.occurredAtMillis) {
    failQuote("Refund predates cash or shift");
  }

  // The fiscal key is SQL NULL when there is no correction. refundedBefore is the sum the bill
  // update is guarded on, and refundedAfter adds the meal part: 500 before and a meal of 200 give
  // 700. For a tip alone both are equal, yet the bill's version still rises.
  const OriginalCashRefundRow row{
      .scopeKey = scope.scopeKey(),
      .refundNo = refundNo,
      .operationKey = operationKey,
      .payment = source.payment,
      .paymentOperationKey = source.paymentEntry.operationKey,
      .fiscalOperationKey =
          fiscalOperationKey ? PosSqlValue(*fiscalOperationKey) : PosSqlValue(std::monostate()),
      .shiftNo = shiftNo,
      .staffNo = authority.grant.staffNo(),
      .amountMinor = plan.amountMinor(),
      .mealMinor = *meal,
      .tipMinor = *tip,
      .reason = reason,
      .planJson = plan.encoded(),
      .requestFingerprint = requestFingerprint,
      .occurredAtMillis = at,
      .billVersion = *expectedVersion,
      .refundedBefore = source.refundedMealMinor,
      .refundedAfter = money(QuoteJson(source.refundedMealMinor + *meal))};
  // The row is captured by value because the write is handed to the transaction and may run while
  // this coroutine is suspended.
  std::function<bool(PosSqlConnection&)> writing = [row](PosSqlConnection& c) {
    return writeOriginalCashRefundRows(c, row);
  };
  auto storing = transaction.run(std::move(writing));
  // The inserts have run by now, so this throw is what keeps them from being committed without the
  // bill change.
  if (!co_await storing) failQuote("Refund bill changed concurrently");
  // Journalled after the bill update has succeeded, with the same facts and fingerprint that were
  // compared above.
  auto appending = append(scope, operationKey, QStringLiteral("refund.cash"), requestFingerprint,
                          authority, facts, transaction);
  co_await appending;
  auto guardingAgain = guard(transaction);
  co_await guardingAgain;
  co_return refundNo;
}

// Puts the refund's sync action in the queue and proves the resulting row. Both a new refund and a
// replay come through here, so a call for a refund that is already queued must end at a row with
// the same content.
QCoro::Task<void> OriginalLocalCashRefund::enqueueOriginalCashRefund(LocalFiscalScope scope,
                                                                     QString operationKey,
                                                                     PosTransaction& transaction) {
  const POSLocalQueueSyncAction action =
      originalBusinessSyncAction(QStringLiteral("fiscal.cash.refund"), scope,
                                 QuoteJson{{"operation_key", fiscalUtf8(operationKey)}});
  SqlPOSLocalQueueRepository queue(*database_);
  // Declared outside the try block because the row is read back by this id after it.
  qint64 id = 0;
  try {
    auto queuing = queue.enqueueSyncAction(transaction, action);
    id = co_await queuing;
  } catch (const POSLocalQueueRowMismatch&) {
    failQuote("Original refund queue reference changed");
  }
  auto reading = originalBusinessRows<POSLocalQueueItem>(*database_, &transaction,
                                                         QStringLiteral("WHERE id = ?"), {id});
  const std::vector<POSLocalQueueItem> rows = co_await reading;
  // The count is tested first, which keeps front() from being called on an empty list. The row
  // must then be of the refund type, name this operation key and hold exactly the payload that was
  // asked for.
  if (rows.size() != 1 || rows.front().entityType != QLatin1String("local_refund") ||
      rows.front().entityId != operationKey || rows.front().payloadJson != action.payloadJson) {
    failQuote("Original refund queue reference changed");
  }
}

}  // namespace pos
