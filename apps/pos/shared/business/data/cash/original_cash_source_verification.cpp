// A local cash payment is four stored things: its journal operation, its payment row, its drawer
// movement and the fiscal record of its invoice. Whatever rests on a payment proves them again
// here, against each other, the order they paid and the operation's signed authority; nothing is
// trusted for having been written by this terminal.
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using CashJson = nlohmann::ordered_json;

// The budget given to fiscalCanonicalJson when a journal payload is rendered again for comparison
// with its stored text. The synchronization hands the same number over when it fingerprints that
// payload, so the two belong together.
constexpr qint64 kCashPayloadBudget = 98304;

// Marked noreturn so that the code after a failed check may rely on it, as when an optional is
// dereferenced right behind its test. The text is read as Latin-1, so messages stay in plain
// characters.
[[noreturn]] void failCash(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// These keys, with the optional recipient, are what the request fingerprint is computed over.
// Adding, dropping or renaming one changes the rebuilt request, and operations already in the
// journal would then no longer match their stored fingerprint.
const char* const kCashRequestKeys[] = {"payment_no",   "fiscal_operation_key",
                                        "order_no",     "bill_no",
                                        "shift_no",     "expected_version",
                                        "tip_minor",    "tendered_minor",
                                        "change_minor", "currency",
                                        "source"};

// Milliseconds since the epoch of a zoned instant text, floored; none for anything else.
std::optional<qint64> cashMillis(const CashJson& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<FiscalInstant> instant =
      readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()));
  if (!instant) return std::nullopt;
  return LocalBusinessFrame::occurrenceMillis(*instant);
}

// The same reading for a column that is already text. An unreadable instant gives none instead of
// throwing, so callers must test the result before they compare it.
std::optional<qint64> cashMillis(const QString& text) {
  const std::optional<FiscalInstant> instant = readFiscalZonedInstant(text);
  if (!instant) return std::nullopt;
  return LocalBusinessFrame::occurrenceMillis(*instant);
}

// A value that fiscalStrictInteger does not accept as an integer compares as unequal rather than
// raising its own error, which lets the long condition chains below end in one failure message.
bool isCashInteger(const CashJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// Reads the single row that a clause names. LIMIT 2 is enough to tell one row from several: no row
// and two rows both fail, and with one the row is returned. The clause is joined into the
// statement text, so it has to be a fixed string with its values passed in args.
template <class Row>
QCoro::Task<Row> exactCashRow(POSLocalDatabase& database, PosTransaction* transaction,
                              QString where, std::vector<PosSqlValue> args) {
  std::function<std::vector<Row>(PosSqlConnection&)> step = [where, args](PosSqlConnection& c) {
    return c.selectRows<Row>(where + QStringLiteral(" LIMIT 2"), args);
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  const std::vector<Row> rows = co_await reading;
  if (rows.size() != 1) failCash("Exact local business row required");
  co_return rows.front();
}

// An absent key means the customer gave no recipient. A key that is present goes through fromJson
// whatever it holds, so it is never silently taken for absent.
std::optional<FiscalCashInvoiceRecipient> cashRecipient(const CashJson& request) {
  if (!request.contains("invoice_recipient")) return std::nullopt;
  return FiscalCashInvoiceRecipient::fromJson(request.at("invoice_recipient"));
}

}  // namespace

// The recipient is rebuilt through its own type, so the request holds the fields that type writes
// and not the raw member. Its key is added just when the facts have it, whereas a missing fixed
// key stays visible as null and is refused later by the string and money checks.
CashJson OriginalCashSourceVerification::originalCashRequest(const CashJson& facts) {
  CashJson request = CashJson::object();
  for (const char* key : kCashRequestKeys) request[key] = fiscalMemberOrNull(facts, key);
  if (facts.is_object() && facts.contains("invoice_recipient")) {
    request["invoice_recipient"] =
        FiscalCashInvoiceRecipient::fromJson(facts.at("invoice_recipient")).fields();
  }
  return request;
}

// Reads the journal row inside the joined transaction, so the row and the records it is proven
// against come from the same one. The scope is checked before the read and again once it resumes,
// because the coroutine may have been suspended in between.
QCoro::Task<POSBusinessPayment> OriginalCashSourceVerification::verifyOriginalCashSource(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // This lambda is itself a coroutine, so its captures live in the closure and not in the
  // coroutine frame. Scope and key are captured by value and the closure is moved into
  // transaction(), which has to keep it until the task has finished.
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<POSBusinessPayment> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), operationKey);
    const POSBusinessOperation row = co_await reading;
    historyScope(scope);
    auto verifying = verifiedCashSourceIn(joined, scope, row);
    POSBusinessPayment payment = co_await verifying;
    co_return payment;
  };
  return database_->transaction(transaction, std::move(body));
}

// The row is taken as the caller hands it over and is not read again, so it should come from the
// same transaction. The lambda is no coroutine here: it passes copies to verifiedCashSourceIn,
// whose frame then owns them.
QCoro::Task<POSBusinessPayment> OriginalCashSourceVerification::verifiedCashSource(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, operation](PosTransaction& joined) {
        return verifiedCashSourceIn(joined, scope, operation);
      };
  return database_->transaction(transaction, std::move(body));
}

// This half does not compute the fingerprint or compare the operation's payload with its columns.
// It relies on the caller for both and checks the given fingerprint against the payment row.
QCoro::Task<POSBusinessPayment> OriginalCashSourceVerification::verifiedCashProjection(
    LocalFiscalScope scope, POSBusinessOperation operation, CashJson request,
    QString requestFingerprint, PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, operation, request, requestFingerprint](PosTransaction& joined) {
        return verifiedCashProjectionIn(joined, scope, operation, request, requestFingerprint);
      };
  return database_->transaction(transaction, std::move(body));
}

// Sorts the operation into one of three proofs. A final consumption goes to the readers' check, an
// advance to the prepayment proof, and an ordinary payment has its request rebuilt, its
// fingerprint and authority checked, and its stored records compared in verifiedCashProjectionIn.
QCoro::Task<POSBusinessPayment> OriginalCashSourceVerification::verifiedCashSourceIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation) {
  historyScope(scope);
  const CashJson payload = readFiscalJson(operation.payloadJson);
  if (!payload.is_object()) throw PosTypeError();
  const CashJson& facts = originalMember(payload, "facts");

  // This branch returns before the comparison of payload and columns below, which therefore
  // applies to advances and ordinary payments. The operation type is tested here because that
  // comparison has not run yet.
  if (operation.operationType == QLatin1String("payment.cash") && facts.is_object() &&
      isFiscalTextMember(facts, "collection_kind", "final_consumption")) {
    auto applying =
        readers_->verifyCashFinalApplication(repository(), scope, operation, &transaction);
    const std::optional<POSBusinessPayment> final = co_await applying;
    // The check may answer with no payment, meaning that nothing was applied in cash. Such an
    // operation has no payment row to return, so it cannot serve as a cash source.
    if (!final) failCash("Final cash source cannot be a zero application");
    co_return *final;
  }

  const CashJson& storedScope = originalMember(payload, "scope");
  const std::optional<qint64> occurred = cashMillis(originalMember(payload, "occurred_at_utc"));
  // Each column of the journal row has to repeat what its payload says. Rendering the payload
  // again must give the stored text exactly, so even the same values with other spacing fail. The
  // scope is compared by fingerprint, and the instant in milliseconds, where an unreadable one
  // counts as a difference.
  const bool same =
      operation.operationType == QLatin1String("payment.cash") &&
      fiscalCanonicalJson(payload, kCashPayloadBudget) == operation.payloadJson &&
      storedScope.is_object() && fiscalSnapshotFingerprint(storedScope) == scope.scopeKey() &&
      isOriginalTextValue(originalMember(payload, "operation_key"), operation.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), operation.operationType) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          operation.requestFingerprint) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), operation.staffNo) &&
      isCashInteger(originalMember(payload, "operation_sequence"), operation.operationSequence) &&
      occurred && *occurred == operation.occurredAtMillis;
  if (!same) failCash("Original local cash operation was changed");

  if (isFiscalTextMember(facts, "collection_kind", "advance_payment")) {
    // Advances are proven against their order's ordered history.
    auto advancing = cashPrepayments_.verifyOriginalCashPrepayment(scope, operation, &transaction);
    POSBusinessPayment payment = co_await advancing;
    co_return payment;
  }

  // From here on the payment is an ordinary one. The request is not stored as such but rebuilt
  // from the facts, so that its fingerprint can be computed afresh.
  const CashJson request = originalCashRequest(facts);
  // A key missing from the facts was rebuilt as null and is stopped here by the string test,
  // before get_ref would be called on a value of another type.
  for (const char* key :
       {"payment_no", "fiscal_operation_key", "order_no", "bill_no", "shift_no"}) {
    const CashJson& value = request.at(key);
    if (!value.is_string()) failCash("Invalid local fiscal reference");
    validateFiscalReference(fiscalText(value.get_ref<const std::string&>()));
  }
  // These calls are made for their checks, and the results are dropped. The amounts are read again
  // in the projection, and expected_version is compared there with the order's revision.
  money(request.at("expected_version"), true);
  for (const char* key : {"tip_minor", "tendered_minor", "change_minor"}) money(request.at(key));

  // Binds the facts to the operation: if tendered_minor were changed from 2000 to 2500 in the
  // payload, the rebuilt request would give another fingerprint than the column holds. Currency
  // and source are fixed values for this kind of payment.
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("payment.cash"), request);
  if (requestFingerprint != operation.requestFingerprint ||
      !isFiscalTextMember(request, "currency", "EUR") ||
      !isFiscalTextMember(request, "source", "local_cash")) {
    failCash("Original cash request fingerprint differs");
  }
  // Awaited for its refusal alone; the grant is not kept. The projection asks for it again when it
  // needs the issuer's registration.
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  co_await authorizing;
  auto projecting =
      verifiedCashProjectionIn(transaction, scope, operation, request, requestFingerprint);
  POSBusinessPayment payment = co_await projecting;
  co_return payment;
}

// Collects the payment row, drawer movement, fiscal record and order, and compares them in that
// order, so a cheap mismatch ends the proof before the order's history is read. Orders whose draft
// holds original_order_mutation get a second comparison, of the invoice content against the
// order's own operations.
QCoro::Task<POSBusinessPayment> OriginalCashSourceVerification::verifiedCashProjectionIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
    CashJson request, QString requestFingerprint) {
  historyScope(scope);
  const QString paymentNo = originalText(request.at("payment_no"));
  const QString fiscalKey = originalText(request.at("fiscal_operation_key"));
  const QString orderNo = originalText(request.at("order_no"));
  const QString billNo = originalText(request.at("bill_no"));
  const QString shiftNo = originalText(request.at("shift_no"));
  const qint64 tip = money(request.at("tip_minor"));
  const qint64 tendered = money(request.at("tendered_minor"));
  const qint64 change = money(request.at("change_minor"));
  const QString scopeKey = scope.scopeKey();

  auto paying = exactCashRow<POSBusinessPayment>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
      {scopeKey, paymentNo});
  const POSBusinessPayment payment = co_await paying;
  // The drawer movement of a sale is stored with the payment number as its event_no, so the
  // payment leads straight to it.
  auto moving = exactCashRow<POSBusinessCashEvent>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND event_no = ?"),
      {scopeKey, payment.paymentNo});
  const POSBusinessCashEvent movement = co_await moving;

  auto recording = fiscal_.records().verifyOriginal(scope, fiscalKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  const std::optional<FiscalCashInvoiceRecipient> recipient = cashRecipient(request);
  const CashJson snapshot = readFiscalJson(record.snapshotJson);
  // This is a reference into snapshot, which must stay alive and unchanged for as long as document
  // is used.
  const CashJson& document = originalMember(snapshot, "document");
  if (!document.is_object()) failCash("Original cash fiscal document is missing");
  requireOrdinaryCashInvoiceChoice(document, recipient);

  const std::optional<qint64> issuedAt = cashMillis(record.invoiceIssuedAt);
  // For a total of 1210 with a tip of 90, paid with 2000 and change of 700, the movement must be
  // 1300: 90 + 1210 on one side and 2000 - 700 on the other. The fiscal document states 1210,
  // without the tip. A refund number on the movement fails, and the invoice must be issued at the
  // payment's own millisecond.
  const bool evidence =
      payment.requestFingerprint == requestFingerprint && payment.orderNo == orderNo &&
      payment.billNo == billNo && payment.shiftNo == shiftNo &&
      payment.fiscalOperationKey == fiscalKey && payment.tipMinor == tip &&
      payment.tenderedMinor == tendered && payment.changeMinor == change &&
      payment.staffNo == operation.staffNo && payment.currency == QLatin1String("EUR") &&
      isOriginalTextValue(originalMember(document, "currency"), payment.currency) &&
      isCashInteger(originalMember(document, "total_minor"), payment.amountMinor) &&
      movement.eventType == QLatin1String("payment.cash") && !movement.refundNo &&
      movement.currency == payment.currency && movement.staffNo == payment.staffNo &&
      movement.shiftNo == shiftNo && movement.paymentNo == paymentNo &&
      movement.occurredAtMillis == payment.occurredAtMillis &&
      tip + payment.amountMinor == movement.amountMinor &&
      tendered - change == movement.amountMinor && record.sourceFactReference == paymentNo &&
      issuedAt && *issuedAt == payment.occurredAtMillis;
  if (!evidence) failCash("Original cash and fiscal evidence is inconsistent");

  auto ordering = originalBusinessOrderRow(*database_, &transaction, scopeKey, orderNo);
  const POSBusinessOrder order = co_await ordering;
  const CashJson draft = readFiscalJson(order.fiscalDraftJson);
  if (!draft.is_object()) throw PosTypeError();
  // Compares the invoice with the order row as it stands now, for both kinds of draft. An order
  // whose total or tax has moved since the sale fails here.
  if (!isCashInteger(originalMember(document, "total_minor"), order.totalMinor) ||
      !isCashInteger(originalMember(document, "tax_minor"), order.taxMinor)) {
    failCash("Original cash invoice no longer matches its order money");
  }
  // Without original_order_mutation in the draft, the proof ends with the money comparison above.
  if (!draft.contains("original_order_mutation")) {
    historyScope(scope);
    co_return payment;
  }

  // The limit of 2 is again there to tell one creation from several. The order's content is read
  // from its order.create operation, so more than one would leave it open which content was paid.
  auto listing = locatedOriginalOperationKeys(
      *database_, &transaction, scopeKey,
      OriginalOperationLookup{
          {QStringLiteral("order.create")}, QStringLiteral("order_no"), orderNo, 2, {}, {}});
  const std::vector<QString> creations = co_await listing;
  if (creations.size() != 1) failCash("Original cash create source is ambiguous");
  auto sourcing =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, creations.front());
  const POSBusinessOperation create = co_await sourcing;
  auto contenting = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, create, std::nullopt, true, &transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;

  // A reference into content, which therefore has to outlive it.
  const FiscalOriginalOrderMutationState& state = content.state();
  const CashJson values = state.values();
  const CashJson stateDraft = state.draft();
  CashJson expectedInvoice = state.invoiceSnapshot();
  const CashJson issuerAddress = grant.registration().issuerAddressSnapshot();
  // The address in the signed registration replaces the one in the order's invoice snapshot. When
  // the registration has none, or an empty one, the order's own value stays in the comparison.
  if (issuerAddress.is_object() && !issuerAddress.empty()) {
    expectedInvoice["issuer_address_snapshot"] = issuerAddress;
  }
  const std::optional<qint64> revision = fiscalStrictInteger(originalMember(values, "revision"));
  // The content must be the one the customer paid. With revision 4 the request has to expect
  // version 4 and the order row has to stand at 5, one step further; any later step of the version
  // fails the proof. A missing revision fails too, before it is dereferenced.
  bool current = !isFiscalTextMember(values, "status", "cancelled") &&
                 isCashInteger(originalMember(stateDraft, "total_minor"), payment.amountMinor) &&
                 revision && isCashInteger(request.at("expected_version"), *revision) &&
                 order.version == *revision + 1 &&
                 fiscalCanonicalJson(originalMember(snapshot, "invoice_snapshot")) ==
                     fiscalCanonicalJson(expectedInvoice) &&
                 fiscalCanonicalJson(originalMember(snapshot, "tax_summaries")) ==
                     fiscalCanonicalJson(originalMember(stateDraft, "tax_summaries"));
  if (current) {
    // Kept in a named variable because items() refers to the object it walks, and a temporary
    // would be gone before the loop body runs.
    const CashJson invoiceFacts = ordinaryCashInvoiceFacts(state.facts(), recipient);
    // The comparison goes by the expected facts: each must be in the document with the same
    // canonical text, and a missing member counts as null. Members that the document has beyond
    // these are not looked at here.
    for (const auto& [key, fact] : invoiceFacts.items()) {
      if (fiscalCanonicalJson(fiscalMemberOrNull(document, key)) != fiscalCanonicalJson(fact)) {
        current = false;
        break;
      }
    }
  }
  if (!current) failCash("Original cash differs from its verified current content");
  historyScope(scope);
  co_return payment;
}

}  // namespace pos
