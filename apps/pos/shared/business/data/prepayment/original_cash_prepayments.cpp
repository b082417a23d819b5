// Cash advances on an original order, read back: every advance of the order in journal order is
// rebuilt by the core from the order's prepayment source and the advances before it, and must
// reproduce its stored invoice, payment row and drawer movement; one stored advance is proven in
// that history, or in the lineage of the order's prepaid consumption adjustment.
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_mutation_dependency_read.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using AdvanceJson = nlohmann::ordered_json;

// Budget handed to the canonical comparison unless a caller names another one. Document members,
// prior keys and tax summaries are compared under it.
constexpr qint64 kAdvanceCompareBudget = 65536;
// Four times the default budget, used for the one comparison of whole invoice snapshots.
constexpr qint64 kAdvanceInvoiceBudget = 262144;
// Most advances one order's listing may hold: 1000 keys pass, 1001 fail. The summing of advances
// while collecting relies on this bound to stay within 64 bits.
constexpr qint64 kAdvanceHistoryBound = 1000;

// Does not return, so code after a failed check may rely on what was checked, such as an optional
// that holds a value. Inside a coroutine the exception reaches the caller at its co_await.
[[noreturn]] void failAdvance(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// The sixteen members each advance request must have. cashPrepaymentRequest copies them in this
// order, so the order here is the member order of the rebuilt request. "invoice_recipient" is left
// out because it may be absent, and "prepayment" because it is derived and not requested.
const char* const kAdvanceRequestKeys[] = {"payment_no",
                                           "fiscal_operation_key",
                                           "source_order_operation_key",
                                           "source_content_sha256",
                                           "order_no",
                                           "bill_no",
                                           "shift_no",
                                           "expected_version",
                                           "expected_bill_version",
                                           "amount_minor",
                                           "tip_minor",
                                           "tendered_minor",
                                           "change_minor",
                                           "currency",
                                           "source",
                                           "collection_kind"};

// The members of the "prepayment" object that collecting adds to the stored facts. History demands
// exactly these five, so a key added here must also be written by the participant in
// collectCashPrepaymentIn, and entries stored without it would no longer verify.
const char* const kAdvanceDerivedKeys[] = {"version", "source_order_operation_key",
                                           "source_content_sha256", "source_fingerprint",
                                           "prior_fiscal_operation_keys"};

// Compares by canonical form and not by stored text. Larger values need a larger budget passed in.
bool sameAdvanceJson(const AdvanceJson& one, const AdvanceJson& other,
                     qint64 budget = kAdvanceCompareBudget) {
  return sameOriginalCanonical(one, other, budget);
}

// An exact match is asked as a range whose two ends are the same number.
bool isAdvanceInteger(const AdvanceJson& value, qint64 expected) {
  return isOriginalInteger(value, expected, expected);
}

// An object holds a key once, so an equal count together with every key being known also proves
// that none is missing. A value that is not an object fails instead of throwing.
bool hasExactKeys(const AdvanceJson& object, const std::set<std::string>& keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const auto& entry : object.items()) {
    if (!keys.count(entry.key())) return false;
  }
  return true;
}

// An absent member means the guest gave no recipient and the invoice stays an F2; a present one is
// parsed and leads to an F1.
std::optional<FiscalCashInvoiceRecipient> advanceRecipient(const AdvanceJson& request) {
  if (!request.contains("invoice_recipient")) return std::nullopt;
  return FiscalCashInvoiceRecipient::fromJson(request.at("invoice_recipient"));
}

// The order's "payment.cash" keys by sequence, those below `beforeSequence` when given.
QCoro::Task<std::vector<QString>> advanceSelectorKeys(POSLocalDatabase& database,
                                                      PosTransaction* transaction, QString scopeKey,
                                                      QString orderNo,
                                                      std::optional<qint64> beforeSequence,
                                                      const char* bound) {
  // The lookup matches on the operation type and the order number in the facts. The two empty
  // members are the extra condition and its arguments, filled in below when a sequence limit is
  // given.
  OriginalOperationLookup lookup{{QStringLiteral("payment.cash")},
                                 QStringLiteral("order_no"),
                                 orderNo,
                                 kOriginalLookupBound,
                                 {},
                                 {}};
  // The limit is exclusive: with beforeSequence 50 an entry at sequence 49 is listed and one at 50
  // is not.
  if (beforeSequence) {
    lookup.also = QStringLiteral("operation_sequence<?");
    lookup.alsoArgs = {*beforeSequence};
  }
  auto listing =
      locatedOriginalOperationKeys(database, transaction, std::move(scopeKey), std::move(lookup));
  std::vector<QString> keys = co_await listing;
  // Fails instead of cutting the list short, because a shortened history would give later advances
  // the wrong prior invoices. The caller supplies the message, so the full history and the prefix
  // can be told apart.
  if (static_cast<qint64>(keys.size()) > kAdvanceHistoryBound) failAdvance(bound);
  co_return keys;
}

// Takes the order number from the facts of the order's create operation, so the selection follows
// the proven content and not a number passed in beside it.
QString advanceOrderNo(const FiscalOriginalOrderContent& content) {
  const AdvanceJson body = originalOperationBody(content.createOperation());
  return originalText(originalMember(originalMember(body, "facts"), "order_no"));
}

}  // namespace

// Serves both a new input and the facts of a stored entry. "prepayment" is skipped and the members
// are rebuilt in a fixed order, so stored facts give back the request they were made from and its
// fingerprint can be computed again. Unknown, missing or badly formed members throw.
AdvanceJson OriginalCashPrepayments::cashPrepaymentRequest(const AdvanceJson& facts) {
  std::set<std::string> requestKeys(std::begin(kAdvanceRequestKeys), std::end(kAdvanceRequestKeys));
  if (!facts.is_object()) failAdvance("Finite original cash advance request required");
  // Counts the required members alone. The loop refuses unknown keys, and the count compared with
  // sixteen afterwards refuses a missing one.
  qsizetype counted = 0;
  for (const auto& entry : facts.items()) {
    if (entry.key() == "prepayment" || entry.key() == "invoice_recipient") continue;
    if (!requestKeys.count(entry.key()))
      failAdvance("Finite original cash advance request required");
    ++counted;
  }
  if (counted != static_cast<qsizetype>(requestKeys.size())) {
    failAdvance("Finite original cash advance request required");
  }
  AdvanceJson request = AdvanceJson::object();
  // Copies key by key, so the member order of the input does not carry over into the request.
  for (const char* key : kAdvanceRequestKeys) request[key] = facts.at(key);
  // The recipient is parsed and written out again, so what enters the request is the parsed form
  // and not the raw input.
  if (facts.contains("invoice_recipient")) {
    request["invoice_recipient"] =
        FiscalCashInvoiceRecipient::fromJson(facts.at("invoice_recipient")).fields();
  }
  // The type is tested first because get_ref throws a JSON type error on a value that is not a
  // string.
  for (const char* key : {"payment_no", "fiscal_operation_key", "source_order_operation_key",
                          "order_no", "bill_no", "shift_no"}) {
    const AdvanceJson& value = request.at(key);
    if (!value.is_string()) failAdvance("Original advance reference required");
    validateFiscalReference(fiscalText(value.get_ref<const std::string&>()));
  }
  const QString paymentNo = originalText(request.at("payment_no"));
  const QString fiscalKey = originalText(request.at("fiscal_operation_key"));
  const AdvanceJson& digest = request.at("source_content_sha256");
  // The payment number and the fiscal operation key must both be ULIDs and must differ, since one
  // names the cash fact and the other the invoice. Currency, source and collection kind each have
  // one accepted value.
  if (!isFiscalUlid(paymentNo) || !isFiscalUlid(fiscalKey) || paymentNo == fiscalKey ||
      !digest.is_string() ||
      !isFiscalFingerprint(fiscalText(digest.get_ref<const std::string&>())) ||
      !isFiscalTextMember(request, "currency", "EUR") ||
      !isFiscalTextMember(request, "source", "local_cash") ||
      !isFiscalTextMember(request, "collection_kind", "advance_payment")) {
    failAdvance("Original advance identity, source and currency required");
  }
  // The results of these two calls are dropped; they run for their checks alone.
  money(request.at("expected_version"), true);
  money(request.at("expected_bill_version"), true);
  const qint64 amount = money(request.at("amount_minor"), true);
  const qint64 tip = money(request.at("tip_minor"));
  const qint64 tendered = money(request.at("tendered_minor"));
  const qint64 change = money(request.at("change_minor"));
  // Two amounts that are each in range can add up to one that is not, so the sum passes through
  // the same check before it is compared.
  const qint64 collected = money(AdvanceJson(amount + tip), true);
  // The cash that stays must equal the advance plus the tip. With amount 2000, tip 300, tendered
  // 2500 and change 200, 2500 - 200 = 2300 = 2000 + 300 passes; a change of 100 would leave 2400
  // and fail.
  if (tendered - change != collected) {
    failAdvance("Advance amount, tip, tender and change do not balance");
  }
  return request;
}

// Reads the prepayment source through the fiscal side by the order's create key, then requires it
// to stand on the same state as the content the caller already holds. The tax lines and invoice
// snapshot taken from the source therefore belong to that content.
QCoro::Task<FiscalOriginalOrderPrepaymentSource> OriginalCashPrepayments::cashPrepaymentOrderSource(
    LocalFiscalScope scope, FiscalOriginalOrderContent content, PosTransaction* transaction) {
  auto deriving = fiscal_.cashPrepayments().readOriginalOrderPrepaymentSource(
      scope, content.createOperation().operationKey, transaction);
  FiscalOriginalOrderPrepaymentSource source = co_await deriving;
  // Both state texts are canonical, so equal texts are equal states.
  if (source.state().contentDigest() != content.state().contentDigest() ||
      source.state().stateTextUtf8() != content.state().stateTextUtf8()) {
    failAdvance("Original advance source changed during verification");
  }
  co_return source;
}

// Replays the order's advances up to and including throughSequence. Without a limit the replay
// must also account for all payment rows stored for the order.
QCoro::Task<OriginalCashPrepaymentHistory> OriginalCashPrepayments::cashPrepaymentHistory(
    LocalFiscalScope scope, FiscalOriginalOrderContent content,
    FiscalOriginalOrderPrepaymentSource source, std::optional<qint64> throughSequence,
    PosTransaction* transaction) {
  // The listing is not cut at throughSequence, so the bound of 1000 applies to the whole order
  // even when the caller wants an early part of it.
  auto selecting =
      advanceSelectorKeys(*database_, transaction, scope.scopeKey(), advanceOrderNo(content),
                          std::nullopt, "Original advance history exceeds the supported bound");
  std::vector<QString> selectors = co_await selecting;
  auto reading =
      cashPrepaymentHistoryFromSelectors(scope, std::move(content), std::move(source),
                                         std::move(selectors), throughSequence, transaction);
  OriginalCashPrepaymentHistory history = co_await reading;
  co_return history;
}

// Replays only what was journaled before the completion. The limit is already in the query, so
// advances after it do not count towards the bound. As a limit is passed on, the check against all
// stored payment rows does not run here.
QCoro::Task<OriginalCashPrepaymentHistory>
OriginalCashPrepayments::cashPrepaymentHistoryBeforeCompletion(
    LocalFiscalScope scope, FiscalOriginalOrderContent content,
    FiscalOriginalOrderPrepaymentSource source, qint64 completionSequence,
    PosTransaction* transaction) {
  // The sequence is checked before it is used as a limit and before one is subtracted from it.
  money(AdvanceJson(completionSequence), true);
  auto selecting = advanceSelectorKeys(*database_, transaction, scope.scopeKey(),
                                       advanceOrderNo(content), completionSequence,
                                       "Original advance prefix exceeds the supported bound");
  std::vector<QString> selectors = co_await selecting;
  // The query limit is exclusive and the replay limit inclusive, hence the minus one: for a
  // completion at sequence 50 both end at 49.
  auto reading =
      cashPrepaymentHistoryFromSelectors(scope, std::move(content), std::move(source),
                                         std::move(selectors), completionSequence - 1, transaction);
  OriginalCashPrepaymentHistory history = co_await reading;
  co_return history;
}

// Proves the advances one after the other. Each step uses what the earlier steps proved: their
// count, invoices, keys and latest time. The selectors must therefore come in journal order, and
// nothing may be added to the history before its proof is finished. The first mismatch throws, so
// no partial history is returned.
QCoro::Task<OriginalCashPrepaymentHistory>
OriginalCashPrepayments::cashPrepaymentHistoryFromSelectors(
    LocalFiscalScope scope, FiscalOriginalOrderContent content,
    FiscalOriginalOrderPrepaymentSource source, std::vector<QString> selectors,
    std::optional<qint64> throughSequence, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const POSBusinessOperation& create = content.createOperation();
  const AdvanceJson createFacts = originalMember(originalOperationBody(create), "facts");
  const QString sourceDigest = source.state().contentDigest();
  // May be empty when the state holds no whole number; the ordering check below tests it before
  // reading it and fails in that case.
  const std::optional<qint64> revision =
      fiscalStrictInteger(originalMember(source.state().values(), "revision"));
  const std::vector<FiscalPrepaymentTaxLine> sourceLines = source.sourceLines();
  const AdvanceJson sourceInvoice = source.invoiceSnapshot();
  const std::set<std::string> derivedKeys(std::begin(kAdvanceDerivedKeys),
                                          std::end(kAdvanceDerivedKeys));

  OriginalCashPrepaymentHistory history;
  // Fiscal keys of the advances accepted so far, in order. It starts as an empty array, which is
  // what the first advance must have stored.
  AdvanceJson priorKeys = AdvanceJson::array();
  qint64 latestPaid = 0;
  for (const QString& selector : selectors) {
    // Number of advances already proven, which is also how many versions the bill has gained
    // through them since the order revision.
    const qint64 k = static_cast<qint64>(history.payments.size());
    auto finding = originalBusinessOperationRow(*database_, transaction, scopeKey, selector);
    const POSBusinessOperation row = co_await finding;
    // The limit itself is included. Stopping, and not skipping, is right because the selectors are
    // in sequence order and all later ones lie beyond the limit too.
    if (throughSequence && row.operationSequence > *throughSequence) break;

    const AdvanceJson payload = originalOperationBody(row);
    const AdvanceJson& facts = originalMember(payload, "facts");
    if (!facts.is_object()) failAdvance("Missing original advance facts");
    const AdvanceJson request = cashPrepaymentRequest(facts);
    // Computed anew from the stored facts and then compared with the entry's row, its payload and
    // the payment row, so a change to the facts shows in each of them.
    const QString requestFingerprint = fingerprint(scope, QStringLiteral("payment.cash"), request);
    const AdvanceJson& prepayment = originalMember(facts, "prepayment");
    const std::optional<qint64> occurred =
        originalStoredMillis(originalMember(payload, "occurred_at_utc"));
    // Facts are the request plus "prepayment": 17 members without a recipient, 18 with one. The
    // order revision stays the same across advances while the bill version grows by one with each:
    // at revision 3 the third advance (k = 2) must expect order version 3 and bill version 5. The
    // order of the terms matters, as hasExactKeys must hold before at() reads the members and
    // revision must be present before it is read.
    bool ordered =
        facts.size() == request.size() + 1 && hasExactKeys(prepayment, derivedKeys) &&
        isAdvanceInteger(prepayment.at("version"), 1) &&
        isOriginalTextValue(prepayment.at("source_order_operation_key"), create.operationKey) &&
        isOriginalTextValue(request.at("source_order_operation_key"), create.operationKey) &&
        isOriginalTextValue(prepayment.at("source_content_sha256"), sourceDigest) &&
        isOriginalTextValue(request.at("source_content_sha256"), sourceDigest) &&
        request.at("order_no") == originalMember(createFacts, "order_no") &&
        request.at("bill_no") == originalMember(createFacts, "bill_no") && revision &&
        isAdvanceInteger(request.at("expected_version"), *revision) &&
        isAdvanceInteger(request.at("expected_bill_version"), *revision + k) &&
        create.operationSequence < row.operationSequence &&
        row.occurredAtMillis >= create.occurredAtMillis && latestPaid <= row.occurredAtMillis &&
        row.requestFingerprint == requestFingerprint &&
        isOriginalTextValue(originalMember(payload, "request_fingerprint"), requestFingerprint) &&
        occurred && *occurred == row.occurredAtMillis;
    // Done apart from the rest, since the member is known to exist only once the key check has
    // passed. The second advance must list exactly the first one's key; a missing, extra or
    // reordered key fails.
    if (ordered) {
      ordered = sameAdvanceJson(prepayment.at("prior_fiscal_operation_keys"), priorKeys);
    }
    if (!ordered) failAdvance("Original advance source, request or ordered prior invoices differ");

    // The grant returned here is the one the entry was made under. The tip permission, the time
    // zone of issue and the issuer address below come from it and not from today's settings.
    auto authorizing =
        fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction);
    const FiscalVerifiedGrant grant = co_await authorizing;
    const QString paymentNo = originalText(request.at("payment_no"));
    const QString fiscalKey = originalText(request.at("fiscal_operation_key"));
    auto shifting = shift(scope, originalText(request.at("shift_no")), false, transaction);
    co_await shifting;
    auto paying = originalBusinessRow<POSBusinessPayment>(
        *database_, transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
        {scopeKey, paymentNo});
    const POSBusinessPayment payment = co_await paying;
    // The drawer movement carries the payment number as its event number, so the same number finds
    // both rows.
    auto moving = originalBusinessRow<POSBusinessCashEvent>(
        *database_, transaction, QStringLiteral("WHERE scope_key = ? AND event_no = ?"),
        {scopeKey, payment.paymentNo});
    const POSBusinessCashEvent movement = co_await moving;
    auto recording = fiscal_.records().verifyOriginal(scope, fiscalKey, transaction);
    const POSFiscalRecord record = co_await recording;
    const AdvanceJson snapshot = readFiscalJson(record.snapshotJson);
    const AdvanceJson& document = originalMember(snapshot, "document");

    const std::optional<qint64> issuedAt = originalStoredMillis(record.invoiceIssuedAt);
    // Entry, payment row, drawer movement and fiscal record must agree on number, shift, employee,
    // amounts and instant. The drawer gains the advance and the tip, not the cash handed over:
    // amount 2000, tip 300, tendered 2500 and change 200 make a movement of 2300. A tip also needs
    // a grant with a cash tip policy.
    const bool evidence =
        payment.orderNo == originalText(request.at("order_no")) &&
        payment.billNo == originalText(request.at("bill_no")) &&
        payment.shiftNo == originalText(request.at("shift_no")) &&
        payment.fiscalOperationKey == fiscalKey &&
        isAdvanceInteger(request.at("amount_minor"), payment.amountMinor) &&
        isAdvanceInteger(request.at("tip_minor"), payment.tipMinor) &&
        isAdvanceInteger(request.at("tendered_minor"), payment.tenderedMinor) &&
        isAdvanceInteger(request.at("change_minor"), payment.changeMinor) &&
        payment.staffNo == row.staffNo && payment.requestFingerprint == requestFingerprint &&
        payment.currency == QLatin1String("EUR") &&
        payment.occurredAtMillis == row.occurredAtMillis &&
        record.sourceFactReference == payment.paymentNo && issuedAt &&
        *issuedAt == payment.occurredAtMillis &&
        movement.eventType == QLatin1String("payment.cash") && !movement.refundNo &&
        movement.paymentNo == payment.paymentNo && movement.shiftNo == payment.shiftNo &&
        movement.staffNo == payment.staffNo && movement.currency == QLatin1String("EUR") &&
        movement.occurredAtMillis == payment.occurredAtMillis &&
        movement.amountMinor == payment.amountMinor + payment.tipMinor &&
        (payment.tipMinor == 0 || grant.cashTipPolicy().has_value()) && document.is_object();
    if (!evidence) failAdvance("Original advance payment, drawer and fiscal facts differ");

    // Planned on the invoices proven so far, before this one is added. The core thus sees the same
    // prior invoices as when the advance was taken.
    const FiscalPrepaymentSnapshot planned(scope.environment(), payment.amountMinor,
                                           history.priorInvoices, sourceLines);
    // The row keeps milliseconds and the instant is built from microseconds, hence the factor of
    // 1000.
    const FiscalCashPrepaymentSnapshot rebuilt(grant.registration().issueTimezone(),
                                               FiscalInstant::utc(payment.occurredAtMillis * 1000),
                                               payment.paymentNo, planned, sourceInvoice);
    auto projecting = fiscalWalkCashPrepaymentInvoice(*fiscal_.core(), rebuilt);
    const FiscalCashPrepaymentProjection projection = co_await projecting;

    const std::optional<FiscalCashInvoiceRecipient> recipient = advanceRecipient(request);
    requireOrdinaryCashInvoiceChoice(document, recipient);
    // The record holds the facts as the advance's commit makes them an F2, or an F1 for a guest
    // who gave a recipient; the core's facts are compared in that form.
    AdvanceJson documentFacts = projection.documentFacts();
    documentFacts["document_type"] = "receipt";
    documentFacts["provider_invoice_type_snapshot"] = "F2";
    documentFacts = ordinaryCashInvoiceFacts(documentFacts, recipient);
    bool reproduced =
        isOriginalTextValue(prepayment.at("source_fingerprint"), projection.sourceFingerprint());
    // Goes over the members the core planned, so further members of the stored document are not
    // compared here. A planned member must match the stored one by canonical value.
    for (const auto& entry : documentFacts.items()) {
      if (!reproduced) break;
      reproduced = sameAdvanceJson(fiscalMemberOrNull(document, entry.key()), entry.value());
    }
    // The invoice as the commit stores it: the registered issuer address stamped by the fiscal
    // repository in place of the core's copy, none when the registration has none.
    AdvanceJson invoice = projection.invoiceSnapshot();
    invoice.erase("issuer_address_snapshot");
    const AdvanceJson issuerAddress = grant.registration().issuerAddressSnapshot();
    // An empty address object is treated like no address, and the snapshot then has no such member
    // at all.
    if (issuerAddress.is_object() && !issuerAddress.empty()) {
      invoice["issuer_address_snapshot"] = issuerAddress;
    }
    // The invoice snapshot gets the larger budget. The earlier result comes first, so a mismatch
    // already found skips both comparisons.
    reproduced =
        reproduced &&
        sameAdvanceJson(originalMember(snapshot, "invoice_snapshot"), invoice,
                        kAdvanceInvoiceBudget) &&
        sameAdvanceJson(originalMember(snapshot, "tax_summaries"), projection.taxSummaries());
    if (!reproduced)
      failAdvance("Original advance invoice does not match its exact core projection");

    // Added only after the proof, with the tax lines of the core's own plan. The next advance is
    // planned against this entry, so its type, key and lines must be those of the invoice really
    // issued.
    history.priorInvoices.emplace_back(record.operationKey,
                                       recipient ? QStringLiteral("F1") : QStringLiteral("F2"),
                                       projection.plan().taxLines());
    history.payments.push_back(payment);
    priorKeys.push_back(fiscalUtf8(record.operationKey));
    // Later advances may share this instant but not precede it, which is what the ordering check
    // above tests.
    latestPaid = std::max(latestPaid, row.occurredAtMillis);
  }

  // Only a full replay can be held against the payment table; with a limit, later payments are
  // rightly left out. The query does not filter by kind, so a payment row of the order without a
  // proven advance makes the history fail.
  if (!throughSequence) {
    auto listing = originalBusinessRows<POSBusinessPayment>(
        *database_, transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
        {scopeKey, advanceOrderNo(content)});
    const std::vector<POSBusinessPayment> stored = co_await listing;
    std::set<QString> accepted;
    for (const POSBusinessPayment& payment : history.payments) accepted.insert(payment.paymentNo);
    // Equal counts alone would miss one row standing in for another, so each stored number must
    // also be among the proven ones.
    bool complete = stored.size() == history.payments.size();
    for (const POSBusinessPayment& payment : stored) {
      complete = complete && accepted.count(payment.paymentNo) == 1;
    }
    if (!complete) failAdvance("Original advance history omits a stored payment");
  }
  // Runs after the last suspension point, so the scope is checked once more before the history
  // leaves this method.
  historyScope(scope);
  co_return history;
}

// Proves one stored advance, inside the caller's transaction when one is given and in a
// transaction of its own otherwise. The arguments are copied into the body, which may run after
// this call has returned its task.
QCoro::Task<POSBusinessPayment> OriginalCashPrepayments::verifyOriginalCashPrepayment(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  // Whether the caller is inside a database transaction is whether it handed one.
  const bool inside = transaction != nullptr;
  // Has to be noted before the body runs: in there a transaction always exists, and the two cases
  // could no longer be told apart.
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, operation, inside](PosTransaction& joined) {
        return verifyOriginalCashPrepaymentIn(joined, scope, operation, inside);
      };
  return database_->transaction(transaction, std::move(body));
}

// Chooses between two proofs. Without a prepaid adjustment of the order, the advance must be the
// last one of the history replayed up to its own sequence. With exactly one adjustment, it must be
// among the cash sources of that adjustment instead.
QCoro::Task<POSBusinessPayment> OriginalCashPrepayments::verifyOriginalCashPrepaymentIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
    bool inside) {
  historyScope(scope);
  const QString scopeKey = scope.scopeKey();
  auto finding =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, operation.operationKey);
  const POSBusinessOperation stored = co_await finding;
  // The caller's copy serves to find the entry and is then compared with the stored row. All that
  // follows works on the stored row.
  if (stored.payloadJson != operation.payloadJson ||
      stored.operationType != QLatin1String("payment.cash") ||
      stored.requestFingerprint != operation.requestFingerprint) {
    failAdvance("Original cash advance operation changed");
  }
  const AdvanceJson request =
      cashPrepaymentRequest(originalMember(originalOperationBody(stored), "facts"));
  const QString paymentNo = originalText(request.at("payment_no"));
  const QString sourceKey = originalText(request.at("source_order_operation_key"));

  // Finds voided items of this order whose facts carry a prepaid adjustment. Asking for two is
  // enough to tell one from several. The json_valid test comes first because SQLite's json_type
  // raises an error on malformed JSON. json_type gives SQL NULL for an absent member, so the
  // condition keeps just the entries that have it.
  auto adjusting = locatedOriginalOperationKeys(
      *database_, &transaction, scopeKey,
      OriginalOperationLookup{{QStringLiteral("order.void_item")},
                              QStringLiteral("source_order_operation_key"),
                              sourceKey,
                              2,
                              QStringLiteral("CASE WHEN json_valid(payload_json) THEN "
                                             "json_type(payload_json,'$.facts.prepaid_consumption_"
                                             "adjustment') END IS NOT NULL"),
                              {}});
  const std::vector<QString> adjustments = co_await adjusting;

  // The advance is proven as its employee recorded it on their order, whoever reads it now.
  if (adjustments.empty()) {
    auto contenting =
        orderMutations_.readOriginalOrderContentOf(scope, sourceKey, stored.staffNo, &transaction);
    FiscalOriginalOrderContent content = co_await contenting;
    auto sourcing = cashPrepaymentOrderSource(scope, content, &transaction);
    FiscalOriginalOrderPrepaymentSource source = co_await sourcing;
    // Limited to the entry's own sequence, so advances taken later do not take part in its proof.
    auto reading = cashPrepaymentHistory(scope, std::move(content), std::move(source),
                                         stored.operationSequence, &transaction);
    const OriginalCashPrepaymentHistory history = co_await reading;
    // With that limit the advance itself must come last. The empty case is tested first, because
    // back() on an empty vector is undefined.
    if (history.payments.empty() || history.payments.back().paymentNo != paymentNo) {
      failAdvance("Original advance is missing from its ordered payment history");
    }
    POSBusinessPayment payment = history.payments.back();
    co_return payment;
  }
  // With two adjustments there is no single content to prove the advance against, so neither is
  // picked.
  if (adjustments.size() > 1) failAdvance("Original advance has ambiguous adjustment lineage");

  // Filled through a pointer by advanceAfterAdjustment on either way below. It lives in this
  // coroutine's frame, and both ways are awaited here before it is read, so the pointer stays
  // valid.
  std::optional<POSBusinessPayment> found;
  // The read through the mutation callback is taken only when the caller handed in its transaction
  // and the source order belongs to the current employee. All other cases go on to the plain
  // content read below.
  if (inside) {
    auto locating = orderSynchronization_.locateSourceOrderOperationOf(
        scope, sourceKey, stored.staffNo, std::nullopt, &transaction);
    const OriginalSourceOrderLocation located = co_await locating;
    if (located.row.staffNo == fiscal_.currentStaffNo()) {
      std::optional<POSBusinessPayment>* result = &found;
      // Hands the content, and the final content read with it, on to the common proof. The values
      // are captured by copy; the result pointer refers to the local above.
      std::function<QCoro::Task<void>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          step = [this, scope, stored, paymentNo, result](
                     const OriginalMutationReadHandle& read, FiscalOriginalOrderContent content,
                     std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final) {
            return advanceAfterAdjustment(read.transaction, scope, stored, paymentNo,
                                          std::move(content), std::move(final), result);
          };
      auto reading = fiscal_.orderMutations().withOriginalOrderMutationContentForCashFinal(
          scope, located.row, step, &transaction);
      co_await reading;
      // advanceAfterAdjustment either sets the result or throws, so after its step has run the
      // optional holds the payment.
      POSBusinessPayment payment = *found;
      co_return payment;
    }
  }
  auto sourcing = orderSynchronization_.sourceOrderOperationOf(scope, sourceKey, stored.staffNo,
                                                               std::nullopt, &transaction);
  const POSBusinessOperation create = co_await sourcing;
  // The general way reads the content by the create operation and has no final content to pass on,
  // hence the null pointer in the next step. The adjustment's cash sources are then read anew.
  auto contenting = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, create, std::nullopt, true, &transaction);
  FiscalOriginalOrderContent content = co_await contenting;
  auto stepping = advanceAfterAdjustment(transaction, scope, stored, paymentNo, std::move(content),
                                         nullptr, &found);
  co_await stepping;
  POSBusinessPayment payment = *found;
  co_return payment;
}

// Common end of both ways for an adjusted order: reads the adjustment's intent, gathers the
// advances it covers and requires the stored one to be among them exactly once. The final content
// may be null.
QCoro::Task<void> OriginalCashPrepayments::advanceAfterAdjustment(
    PosTransaction transaction, LocalFiscalScope scope, POSBusinessOperation stored,
    QString paymentNo, FiscalOriginalOrderContent content,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final,
    std::optional<POSBusinessPayment>* result) {
  const POSBusinessOperation& adjustment = content.prepaidAdjustmentOperation();
  const AdvanceJson facts = originalMember(originalOperationBody(adjustment), "facts");
  const QString adjustmentKey = originalText(originalMember(facts, "adjustment_operation_key"));
  // Read under the employee who made the adjustment, who need not be the one who took the advance.
  auto intending = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, adjustmentKey, adjustment.staffNo, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
  if (!intent) failAdvance("Actual original adjustment control is missing");
  // The reduced content read must be this very content, proven against this very intent.
  if (final && (final->content().chainText() != content.chainText() ||
                final->content().state().contentDigest() != content.state().contentDigest() ||
                (final->intent() && final->intent()->encode() != intent->encode()))) {
    failAdvance("Actual advance source intent/content changed");
  }
  // The advances the reduced content was read with, when it was read as a group.
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  // Sources already delivered with the final content are used as they are; otherwise they are read
  // again from the intent.
  if (final && final->deliveredGroup()) {
    sources = final->deliveredGroup()->sources;
  } else {
    auto sourcing =
        readers_->prepaidAdjustmentOriginalCashSources(repository(), scope, *intent, &transaction);
    sources = co_await sourcing;
  }
  // Counts all matches and does not stop at the first, so that a duplicate is noticed. Key,
  // payload and payment number must all agree. The result may be set before the count is judged,
  // but a wrong count throws and the caller then does not read it.
  int matches = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    if (source.operation().operationKey == stored.operationKey &&
        source.operation().payloadJson == stored.payloadJson &&
        source.payment().paymentNo == paymentNo) {
      ++matches;
      *result = source.payment();
    }
  }
  if (matches != 1) failAdvance("Actual original advance does not belong to this after lineage");
}

// ---- Collecting an advance ----

QCoro::Task<POSBusinessPayment> OriginalCashPrepayments::collectCashPrepayment(
    LocalFiscalScope scope, qint64 amountMinor, QString billNo, qint64 changeMinor,
    qint64 expectedBillVersion, qint64 expectedVersion, QString fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
    QString orderNo, QString paymentNo, QString shiftNo, QString sourceContentSha256,
    QString sourceOrderOperationKey, qint64 tenderedMinor, qint64 tipMinor,
    PosTransaction* transaction) {
  // The inner braces fill the base terms by name, the values after them the call's own members by
  // position. The amount and the bill version share a type, as do the digest and the source key,
  // so swapping either pair would still compile.
  OriginalCashPrepaymentCall call{{.billNo = std::move(billNo),
                                   .changeMinor = changeMinor,
                                   .expectedVersion = expectedVersion,
                                   .fiscalOperationKey = std::move(fiscalOperationKey),
                                   .invoiceRecipient = std::move(invoiceRecipient),
                                   .operationKey = std::move(operationKey),
                                   .orderNo = std::move(orderNo),
                                   .paymentNo = std::move(paymentNo),
                                   .shiftNo = std::move(shiftNo),
                                   .tenderedMinor = tenderedMinor,
                                   .tipMinor = tipMinor},
                                  amountMinor,
                                  expectedBillVersion,
                                  std::move(sourceContentSha256),
                                  std::move(sourceOrderOperationKey)};
  // The call is captured by value because the coroutine can outlive the arguments of this method.
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, call](PosTransaction& joined) {
        return collectCashPrepaymentIn(joined, scope, call);
      };
  return database_->transaction(transaction, std::move(body));
}

// Takes an advance in a fixed order: build the request, return a stored result for a repeated key,
// check order, bill, shift and content, replay the earlier advances, commit through the fiscal
// side, then prove the new entry from what was stored. The rows are written inside the fiscal
// commit, so invoice and cash facts are made in the same transaction.
QCoro::Task<POSBusinessPayment> OriginalCashPrepayments::collectCashPrepaymentIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashPrepaymentCall call) {
  // The parameter hides the inherited method of the same name, so the call needs this->.
  this->scope(scope);
  AdvanceJson input{{"payment_no", fiscalUtf8(call.paymentNo)},
                    {"fiscal_operation_key", fiscalUtf8(call.fiscalOperationKey)},
                    {"source_order_operation_key", fiscalUtf8(call.sourceOrderOperationKey)},
                    {"source_content_sha256", fiscalUtf8(call.sourceContentSha256)},
                    {"order_no", fiscalUtf8(call.orderNo)},
                    {"bill_no", fiscalUtf8(call.billNo)},
                    {"shift_no", fiscalUtf8(call.shiftNo)},
                    {"expected_version", call.expectedVersion},
                    {"expected_bill_version", call.expectedBillVersion},
                    {"amount_minor", call.amountMinor},
                    {"tip_minor", call.tipMinor},
                    {"tendered_minor", call.tenderedMinor},
                    {"change_minor", call.changeMinor},
                    {"currency", "EUR"},
                    {"source", "local_cash"},
                    {"collection_kind", "advance_payment"}};
  // Without a recipient the member is left out, not set to null, as its mere presence selects the
  // F1 form when the entry is read back.
  if (call.invoiceRecipient) input["invoice_recipient"] = call.invoiceRecipient->fields();
  // Uses the same function as the replay, so the fingerprint stored now is the one the history
  // will compute from the facts.
  const AdvanceJson request = cashPrepaymentRequest(input);
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("payment.cash"), request);

  // Must come before the checks of order and bill. The first run has already raised the bill
  // version, so a repeated call with its old expected version would be refused below and not get
  // its stored payment back.
  auto recovering = recover(scope, call.operationKey, QStringLiteral("payment.cash"),
                            requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> replayed = co_await recovering;
  // The stored payment is proven again before it is returned, and nothing is written.
  if (replayed) {
    auto verifying = verifyOriginalCashPrepayment(scope, *replayed, &transaction);
    POSBusinessPayment stored = co_await verifying;
    co_return stored;
  }

  const QString scopeKey = scope.scopeKey();
  auto ordering = originalBusinessRows<POSBusinessOrder>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"),
      {scopeKey, call.orderNo});
  const std::vector<POSBusinessOrder> orders = co_await ordering;
  auto billing = originalBusinessRows<POSBusinessBill>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
      {scopeKey, call.billNo});
  const std::vector<POSBusinessBill> bills = co_await billing;
  // The queries fetch up to two rows, so both a missing and a doubled order or bill end here.
  if (orders.size() != 1 || bills.size() != 1) {
    failAdvance("Unmodified own payable and available advance balance required");
  }
  const POSBusinessOrder order = orders.front();
  const POSBusinessBill bill = bills.front();
  // With 0 <= paid <= total the open balance cannot overflow.
  const bool payable =
      order.status == QLatin1String("open") && bill.status == QLatin1String("open") &&
      order.version == call.expectedVersion && bill.version == call.expectedBillVersion &&
      bill.orderNo == call.orderNo && order.currency == QLatin1String("EUR") &&
      bill.currency == QLatin1String("EUR") && bill.totalMinor == order.totalMinor &&
      bill.refundedMinor == 0 && bill.paidMinor >= 0 && bill.paidMinor <= bill.totalMinor &&
      bill.totalMinor - bill.paidMinor >= call.amountMinor;
  if (!payable) failAdvance("Unmodified own payable and available advance balance required");

  auto shifting = shift(scope, call.shiftNo, true, &transaction);
  co_await shifting;

  auto contenting =
      orderMutations_.readOriginalOrderContent(scope, call.sourceOrderOperationKey, &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  const AdvanceJson state = content.state().values();
  const AdvanceJson draft = content.state().draft();
  // The row versions alone do not prove what was ordered. The verified content must have the
  // digest the caller named, the same revision and numbers, and totals equal to those of the order
  // row.
  const bool current = !isFiscalTextMember(state, "status", "cancelled") &&
                       content.state().contentDigest() == call.sourceContentSha256 &&
                       isAdvanceInteger(originalMember(state, "revision"), call.expectedVersion) &&
                       isOriginalTextValue(originalMember(state, "order_no"), call.orderNo) &&
                       isOriginalTextValue(originalMember(state, "bill_no"), call.billNo) &&
                       isAdvanceInteger(originalMember(draft, "total_minor"), order.totalMinor) &&
                       isAdvanceInteger(originalMember(draft, "tax_minor"), order.taxMinor);
  if (!current) failAdvance("Advance no longer matches its verified original order");

  auto fulfilling = orderFulfillment_.originalOrderFulfillmentEvents(
      scope, call.sourceOrderOperationKey, &transaction);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  // Once the order has an "order.complete" event an advance is refused, even when the bill still
  // has an open balance.
  for (const POSBusinessOperation& event : events) {
    if (event.operationType == QLatin1String("order.complete")) {
      failAdvance("Completed consumption must use its final collection workflow");
    }
  }

  auto sourcing = cashPrepaymentOrderSource(scope, content, &transaction);
  const FiscalOriginalOrderPrepaymentSource source = co_await sourcing;
  // Read without a limit, so it also proves that the order has no payment row outside its
  // advances. The sum below depends on that.
  auto reading = cashPrepaymentHistory(scope, content, source, std::nullopt, &transaction);
  const OriginalCashPrepaymentHistory history = co_await reading;
  // At most 1000 proven advances of at most 2^53 - 1 each: the sum stays within 64 bits.
  qint64 allocated = 0;
  // Stays zero when there are no earlier advances, so the time check in the provider then rests on
  // the order's creation alone.
  qint64 latestPaid = 0;
  AdvanceJson priorKeys = AdvanceJson::array();
  for (const POSBusinessPayment& payment : history.payments) {
    allocated += payment.amountMinor;
    latestPaid = std::max(latestPaid, payment.occurredAtMillis);
  }
  // Same order as the replay, which later requires exactly this list in the stored entry.
  for (const FiscalPrepaymentPriorInvoice& prior : history.priorInvoices) {
    priorKeys.push_back(fiscalUtf8(prior.documentNo()));
  }
  // The bill's paid amount must come from proven advances alone: 2000 and 1500 require 3500. Tips
  // are left out on both sides, as the bill is raised by the amount without the tip.
  if (allocated != bill.paidMinor) {
    failAdvance("Original advance receipts and bill allocation differ");
  }

  // Built from the same four parts as in the replay, so that the core can plan the same invoice
  // again later.
  const FiscalPrepaymentSnapshot prepayment(scope.environment(), call.amountMinor,
                                            history.priorInvoices, source.sourceLines());
  const LocalFiscalCashPrepaymentSource advance(call.invoiceRecipient, prepayment,
                                                call.sourceContentSha256, source.invoiceSnapshot(),
                                                call.sourceOrderOperationKey);
  const qint64 createdAt = content.createOperation().occurredAtMillis;

  // Supplies the prepared source to the fiscal commit, repeating the scope and shift checks on the
  // joined transaction. The captured values are copies, because the function is moved into the
  // commit.
  LocalFiscalCashPrepayments::FiscalCashPrepaymentSourceRead provider =
      [this, scope, call, advance, createdAt, latestPaid](
          PosTransaction& joined,
          LocalBusinessAuthority& authority) -> QCoro::Task<LocalFiscalCashPrepaymentSource> {
    this->scope(scope);
    auto shifting = shift(scope, call.shiftNo, true, &joined);
    co_await shifting;
    const qint64 at = occurrenceMillis(authority.occurredAt);
    // The instant is known only once the commit hands over its authority. Equal times pass and
    // earlier ones fail, the same rule the replay applies; an earlier advance would be stored and
    // then fail its own proof.
    if (at < createdAt || at < latestPaid) {
      failAdvance("Actual advance precedes its original source or payments");
    }
    co_return advance;
  };

  // Writes the cash side within the fiscal commit: the collection fact, the bill, then the journal
  // entry. Each write is awaited before the next, and a throw from a step keeps the following ones
  // from running. The paid amount captured here is the one the checks above were made on.
  LocalFiscalCashPrepayments::FiscalCashPrepaymentWrite participant =
      [this, scope, call, request, requestFingerprint, priorKeys, paidRead = bill.paidMinor](
          PosTransaction& joined, LocalBusinessAuthority& authority,
          const LocalFiscalCashPrepaymentPrepared& prepared) -> QCoro::Task<QString> {
    this->scope(scope);
    // The permission is taken from the grant of this very commit. The replay asks the same of the
    // stored grant, so a tip without the policy could not be proven afterwards.
    if (call.tipMinor > 0 && !authority.grant.cashTipPolicy()) {
      failAdvance("Original signed authorization does not enable cash tips");
    }
    auto shifting = shift(scope, call.shiftNo, true, &joined);
    co_await shifting;
    auto saving = cashCollection_.saveOriginalCashCollectionFact(
        joined, scope, authority, call.amountMinor, call.billNo, call.changeMinor,
        call.fiscalOperationKey, authority.occurredAt, call.orderNo, call.paymentNo,
        requestFingerprint, call.shiftNo, call.tenderedMinor, call.tipMinor);
    co_await saving;
    const QString scopeKey = scope.scopeKey();
    // With version 3, paid 2000 and an advance of 1000, the bill goes to version 4 and paid 3000.
    // If the version or the paid amount has moved since it was read, no row matches.
    std::function<int(PosSqlConnection&)> writing = [=](PosSqlConnection& c) {
      // Only the bill as it was read takes the advance; its status stays.
      return c.execute(
          QStringLiteral("UPDATE pos_business_bills SET version = version + 1, paid_minor = "
                         "paid_minor + ? WHERE scope_key = ? AND bill_no = ? AND version = ? AND "
                         "paid_minor = ?"),
          {call.amountMinor, scopeKey, call.billNo, call.expectedBillVersion, paidRead});
    };
    auto storing = joined.run(std::move(writing));
    // The number of changed rows is the sign of success: zero means that the bill is no longer as
    // it was read.
    if (co_await storing != 1) failAdvance("Advance bill changed concurrently");

    // The derived object is added to a copy after the fingerprint was made from the request alone.
    // A repeated call can therefore match the fingerprint without knowing these values, and the
    // replay can remove the object again.
    AdvanceJson facts = request;
    facts["prepayment"] =
        AdvanceJson{{"version", 1},
                    {"source_order_operation_key", request.at("source_order_operation_key")},
                    {"source_content_sha256", request.at("source_content_sha256")},
                    {"source_fingerprint", fiscalUtf8(prepared.sourceFingerprint())},
                    {"prior_fiscal_operation_keys", priorKeys}};
    auto appending = append(scope, call.operationKey, QStringLiteral("payment.cash"),
                            requestFingerprint, authority, std::move(facts), joined);
    co_await appending;
    // The payment number returned here is the source reference that the fiscal record is compared
    // with after the commit.
    co_return call.paymentNo;
  };

  auto committing = fiscal_.cashPrepayments().commitCashPrepayment(
      scope, std::move(participant), call.fiscalOperationKey, call.paymentNo, std::move(provider),
      &transaction);
  const POSFiscalRecord record = co_await committing;
  // Ties the invoice to this payment, since the replay also requires the record's source reference
  // to be the payment number.
  if (record.sourceFactReference != call.paymentNo) {
    failAdvance("Advance cash and fiscal source differ");
  }

  // Looks the entry up by the same key and fingerprint as at the start, where it was absent.
  // Finding none now means the commit ended without its journal entry.
  auto rereading = recover(scope, call.operationKey, QStringLiteral("payment.cash"),
                           requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> entry = co_await rereading;
  if (!entry) failAdvance("The original advance cash fact was not committed");
  // The result comes from the stored rows and not from the call. The new advance passes the full
  // proof at once, so one that could not be verified later already fails here, while the
  // transaction is still running.
  auto verifying = verifyOriginalCashPrepayment(scope, *entry, &transaction);
  POSBusinessPayment payment = co_await verifying;
  co_return payment;
}

}  // namespace pos
