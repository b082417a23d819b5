// The cancellation of a cash invoice that should not have been issued: the proof that a stored
// "fiscal.cancel" row, its cash sale, the cancelled invoice and the cancel record agree. Nothing
// here writes: recording and capturing a cancellation are a writer's; every read refuses what it
// cannot prove.
#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_correction_receipt_read.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_invoice_cancellation_request.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using CancelJson = nlohmann::ordered_json;
using CancelArgs = std::vector<PosSqlValue>;

// The bound sameCancelJson hands to fiscalCanonicalJson for single members; a whole row payload is
// held to kCancelPayloadBudget instead.
constexpr qint64 kCancelValueBudget = 65536;

// The texts mark the stage a proof stopped at: the row's own payload, its link to the sale, the
// cancel record against the row, the cancel record against the record just before it. The last one
// is for an invoice that another correction path owns.
const char* const kCancelJournalDiffers = "Original invoice cancellation journal differs";
const char* const kCancelBindingDiffers = "Original invoice cancellation source binding differs";
const char* const kCancelRecordDiffers =
    "Actual original cancellation record differs from its journal";
const char* const kCancelPredecessorDiffers = "Original cancellation predecessor differs";
const char* const kCancelNotOrdinary = "Invoice requires its dedicated related correction workflow";

// Two values are the same when their canonical texts are. The plain == of ordered_json would also
// compare the order in which object members stand.
bool sameCancelJson(const CancelJson& a, const CancelJson& b) {
  return fiscalCanonicalJson(a, kCancelValueBudget) == fiscalCanonicalJson(b, kCancelValueBudget);
}

// An instant text to the millisecond, lower digits dropped; none for anything else.
std::optional<qint64> cancelMillis(const CancelJson& value) {
  // A member that is missing or null ends here as well, so callers need no separate test for
  // presence.
  if (!value.is_string()) return std::nullopt;
  const std::optional<FiscalInstant> instant = readFiscalZonedInstant(originalText(value));
  if (!instant) return std::nullopt;
  return LocalBusinessFrame::occurrenceMillis(*instant);
}

// Two unreadable instants are not equal: both sides must parse first. 10:00:00.1234Z and
// 10:00:00.1239Z agree, since both come down to .123, while 10:00:00.124Z differs from them.
bool sameCancelMillis(const CancelJson& value, const QString& text) {
  const std::optional<qint64> a = cancelMillis(value);
  const std::optional<qint64> b = cancelMillis(CancelJson(fiscalUtf8(text)));
  return a && b && *a == *b;
}

// Absent, null, or the value `none` stands for.
bool absentOr(const CancelJson& document, const char* key, const CancelJson& none) {
  // The type counts too. With `none` as 0, a missing member, null and 0 pass, while 7 and the text
  // "0" do not.
  const CancelJson& value = originalMember(document, key);
  return value.is_null() || value == none;
}

// A value that yields no integer is a mismatch, so callers can chain this in one condition without
// testing the type first.
bool isCancelInteger(const CancelJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

}  // namespace

// Stands outside the unnamed namespace, as do the helpers after it, because the synchronisation
// reads call them too. It never returns, so the code after a failed check may rely on what was
// checked. The text is read as Latin-1, so keep the literals plain ASCII.
[[noreturn]] void failCancel(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Kept apart from failCancel by its exception type: nothing has been disproved, the sale or one of
// the records just has not reached the state the request needs. A caller can therefore tell "not
// yet" from "does not agree".
[[noreturn]] void cancelSourcePending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OriginalInvoiceCancellationDependenciesPending,
      QStringLiteral("Original cancellation source is not finally accepted yet"));
}

// Missing text and text that is not JSON both become null, so the member checks that follow fail
// with their own message instead of a parser error. Only PosFormatError is turned into null; other
// exceptions pass through.
CancelJson decodedOrNull(const std::optional<QString>& text) {
  if (!text) return nullptr;
  try {
    return readFiscalJson(*text);
  } catch (const PosFormatError&) {
    return nullptr;
  }
}

// Ties the stored command to the sale and invoice as they read now. The last comparison covers
// every member of the rebuilt verification object, so a changed amount, bill number or issue date
// is caught although the command does not name it here.
void requireCancellationRequestSource(const OriginalInvoiceCancellationRequest& command,
                                      const QString& cashOperationKey,
                                      const POSFiscalRecord& invoice,
                                      const CancelJson& verification) {
  if (command.originalCashOperationKey() != cashOperationKey ||
      command.originalFiscalOperationKey() != invoice.operationKey ||
      command.sourceRecordHash() != invoice.recordHash ||
      command.sourceContentFingerprint() != invoice.contentFingerprint ||
      command.sourceFingerprint() != fiscalSnapshotFingerprint(verification)) {
    failCancel("Original cancellation source changed");
  }
}

OriginalInvoiceCancellationRequest cancellationCommandOf(const CancelJson& payload) {
  return OriginalInvoiceCancellationRequest::fromJson(
      originalMember(originalMember(payload, "facts"), "command"));
}

// ---- The guard

void OriginalCashInvoiceCancellation::invoiceCancellationHistoryReader(
    const LocalFiscalScope& scope) const {
  // The source check and the cancellation proof call this first and once more just before they
  // return: they suspend at several co_awaits, and authority held at the start may be gone by the
  // end.
  historyScope(scope);
  if (!fiscal_.isCurrentAuthority())
    failCancel("Current invoice cancellation reader is unavailable");
}

// ---- The cancelled sale and invoice

QCoro::Task<OriginalCashInvoiceCancellation::OriginalCancellationSource>
OriginalCashInvoiceCancellation::originalCashInvoiceCancellationSource(
    PosTransaction& transaction, LocalFiscalScope scope, QString originalCashOperationKey,
    QString cancellationFiscalOperationKey) {
  // Walks from the sale to its payment, from the payment to the invoice record and from there to
  // the document, each step using a key the step before has proven. Then it rules out what makes
  // the invoice unfit for a plain cancellation: a split or part-paid bill, a refund, a
  // replacement, another cancel. Both the cancellation proof and the building of the sync request
  // start here, so a condition changed here changes both.
  invoiceCancellationHistoryReader(scope);
  validateFiscalReference(originalCashOperationKey);
  const QString scopeKey = scope.scopeKey();
  auto reading =
      originalBusinessOperationRow(*database_, &transaction, scopeKey, originalCashOperationKey);
  OriginalCancellationSource source;
  source.cash = co_await reading;
  const CancelJson cashBody = originalOperationBody(source.cash);
  const CancelJson& facts = originalMember(cashBody, "facts");
  // The mere presence of collection_kind refuses the sale, even when its value is null. This runs
  // before the costlier verification of the cash source.
  if (source.cash.operationType != QLatin1String("payment.cash") || !facts.is_object() ||
      facts.contains("collection_kind")) {
    failCancel("Advance/final invoices require their related correction workflow");
  }
  auto paying = cashSourceVerification_.verifiedCashSourceIn(transaction, scope, source.cash);
  source.payment = co_await paying;
  // The record is verified, not just read, because its hash, fingerprint and snapshot feed every
  // later comparison.
  auto recording =
      fiscal_.records().verifyOriginal(scope, source.payment.fiscalOperationKey, &transaction);
  source.invoice = co_await recording;
  // Copied into the result: the parsed snapshot is a temporary that is gone after this statement,
  // so a reference into it would dangle.
  source.document = originalMember(readFiscalJson(source.invoice.snapshotJson), "document");
  // A sale without invoice_recipient passes an empty optional on, so the document is then judged
  // as an invoice issued without a chosen recipient.
  std::optional<FiscalCashInvoiceRecipient> recipient;
  if (facts.contains("invoice_recipient")) {
    recipient = FiscalCashInvoiceRecipient::fromJson(facts.at("invoice_recipient"));
  }
  requireOrdinaryCashInvoiceChoice(source.document, recipient);

  const POSBusinessPayment& payment = source.payment;
  const QString billNo = payment.billNo;
  // LIMIT 2 is enough to tell one row from several. With LIMIT 1 a duplicate bill would look like
  // an exact match.
  std::function<std::vector<POSBusinessBill>(PosSqlConnection&)> billing =
      [scopeKey, billNo](PosSqlConnection& c) {
        return c.selectRows<POSBusinessBill>(
            QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
            CancelArgs{scopeKey, billNo});
      };
  auto readingBill = transaction.run(std::move(billing));
  const std::vector<POSBusinessBill> bills = co_await readingBill;
  if (bills.size() != 1) failCancel("Exact local business row required");
  const POSBusinessBill& bill = bills.front();
  // Selected by bill rather than by payment number, so that a second payment on the same bill
  // shows up. The count is judged below, together with the other conditions.
  std::function<std::vector<POSBusinessPayment>(PosSqlConnection&)> paid =
      [scopeKey, billNo](PosSqlConnection& c) {
        return c.selectRows<POSBusinessPayment>(
            QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
            CancelArgs{scopeKey, billNo});
      };
  auto readingPayments = transaction.run(std::move(paid));
  const std::vector<POSBusinessPayment> payments = co_await readingPayments;

  const POSFiscalRecord& invoice = source.invoice;
  const CancelJson& document = source.document;
  // The whole bill must have been settled by this one payment. A bill of 1250 with 1250 paid by a
  // single payment of 1250 passes; the same bill paid as 1000 and 250 fails on the amount and on
  // the number of payments. The document must also name no earlier document, neither as its
  // original nor as replaced.
  bool ordinary = invoice.operation == QLatin1String("issue") && invoice.scopeKey == scopeKey &&
                  invoice.installationNo == scope.installationNo() &&
                  invoice.sourceFactReference == payment.paymentNo &&
                  isCancelInteger(originalMember(document, "operation_date_rule_version"), 1) &&
                  absentOr(document, "original_fiscal_document_id", 0) &&
                  absentOr(document, "replaced_documents", CancelJson::array()) &&
                  bill.orderNo == payment.orderNo && bill.currency == QLatin1String("EUR") &&
                  bill.totalMinor == payment.amountMinor && bill.paidMinor == payment.amountMinor &&
                  payments.size() == 1 && payments.front().paymentNo == payment.paymentNo;
  // These members belong to rectifying documents; an ordinary invoice may carry them only as null
  // or empty text. One filled member is enough to refuse.
  for (const char* key : {"original_document_type", "rectification_method_snapshot",
                          "rectification_reason_code", "payment_basis_snapshot"}) {
    ordinary = ordinary && absentOr(document, key, "");
  }
  if (!ordinary) failCancel(kCancelNotOrdinary);

  // A refunded or replaced invoice is corrected by its own workflow, never cancelled beside it.
  const QString paymentNo = payment.paymentNo;
  const QString invoiceKey = invoice.operationKey;
  std::function<bool(PosSqlConnection&)> corrected = [scopeKey, paymentNo,
                                                      invoiceKey](PosSqlConnection& c) {
    const bool refunded =
        !c.select(QStringLiteral("SELECT 1 FROM pos_business_refunds WHERE scope_key = ? AND "
                                 "(payment_no = ? OR original_fiscal_operation_key = ?) LIMIT 1"),
                  CancelArgs{scopeKey, paymentNo, invoiceKey})
             .empty();
    // The invoice is looked for on both sides of a replacement, as the one replaced and as the one
    // that took its place; either rules out a plain cancellation.
    const bool replaced =
        !c.select(QStringLiteral("SELECT 1 FROM pos_fiscal_replacements WHERE scope_key = ? AND "
                                 "(original_fiscal_operation_key = ? OR "
                                 "replacement_fiscal_operation_key = ?) LIMIT 1"),
                  CancelArgs{scopeKey, invoiceKey, invoiceKey})
             .empty();
    return refunded || replaced;
  };
  auto checkingCorrections = transaction.run(std::move(corrected));
  if (co_await checkingCorrections) failCancel(kCancelNotOrdinary);

  const QString invoiceNumber = invoice.invoiceNumber;
  // Looks for cancels by the invoice number inside the snapshot, since the record key alone does
  // not tell which invoice was cancelled. SQLite's json_extract raises an error on malformed JSON,
  // so json_valid comes first; a CASE without ELSE gives NULL, and such a row simply does not
  // match.
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> earlier =
      [scopeKey, invoiceNumber](PosSqlConnection& c) {
        return c.select(
            QStringLiteral("SELECT operation_key FROM pos_fiscal_records WHERE scope_key=? AND "
                           "operation='cancel' AND CASE WHEN json_valid(snapshot_json) THEN "
                           "json_extract(snapshot_json, '$.cancellation.document_number_text') "
                           "END=? LIMIT 2"),
            CancelArgs{scopeKey, invoiceNumber});
      };
  auto readingEarlier = transaction.run(std::move(earlier));
  const std::vector<PosResultRow> cancels = co_await readingEarlier;
  // At most one cancel may exist, and it must carry the key the caller named. For key C1, no row
  // passes and C1 alone passes; C2 alone, or C1 with C2, is refused. No row has to pass here
  // because this check asks only for a rival cancel; the proof of a cancellation reads the record
  // itself afterwards.
  bool single = cancels.size() < 2;
  for (const PosResultRow& row : cancels) {
    const PosSqlValue& key = row.at(0);
    single = single && std::holds_alternative<QString>(key) &&
             std::get<QString>(key) == cancellationFiscalOperationKey;
  }
  if (!single) failCancel("Recover the existing original cancellation; do not cancel again");

  // Built from the rows just proven, never from the command. Stored commands hold the fingerprint
  // of this object and stored rows hold the object itself, so adding, renaming or dropping a
  // member, or changing the version, makes existing cancellations fail their proof.
  source.verification =
      CancelJson{{"version", 1},
                 {"original_cash_operation_key", fiscalUtf8(source.cash.operationKey)},
                 {"original_fiscal_operation_key", fiscalUtf8(invoice.operationKey)},
                 {"payment_no", fiscalUtf8(payment.paymentNo)},
                 {"order_no", fiscalUtf8(payment.orderNo)},
                 {"bill_no", fiscalUtf8(payment.billNo)},
                 {"currency", fiscalUtf8(payment.currency)},
                 {"amount_minor", payment.amountMinor},
                 {"original_invoice_number", fiscalUtf8(invoice.invoiceNumber)},
                 {"original_invoice_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
                 {"original_invoice_issued_date", fiscalUtf8(invoice.issuedDate)},
                 {"source_record_hash", fiscalUtf8(invoice.recordHash)},
                 {"source_content_fingerprint", fiscalUtf8(invoice.contentFingerprint)}};
  invoiceCancellationHistoryReader(scope);
  co_return source;
}

// ---- The cancellation

QCoro::Task<POSFiscalRecord>
OriginalCashInvoiceCancellation::verifiedOriginalCashInvoiceCancellation(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation) {
  // Proves from the outside in: first the row against its own payload, then the request
  // fingerprint, the signed grant, the sale and invoice, and last the cancel record. Each stage
  // uses values the one before has settled, so the order matters: facts.at below would throw its
  // own error if the five members had not been checked first.
  invoiceCancellationHistoryReader(scope);
  const CancelJson payload = decodedOrNull(operation.payloadJson);
  const CancelJson& facts = originalMember(payload, "facts");
  // Five members here and the five names in the loop together mean exactly these and no others. An
  // unreadable payload has become null and fails at is_object.
  bool journal = payload.is_object() && operation.scopeKey == scope.scopeKey() &&
                 operation.operationType == QLatin1String("fiscal.cancel") && facts.is_object() &&
                 facts.size() == 5;
  for (const char* key : {"command", "payment_no", "order_no", "bill_no", "source_verification"}) {
    journal = journal && facts.contains(key);
  }
  try {
    // The stored text must be the canonical form to the character; the same JSON with one extra
    // space is refused. The && skips this work once the journal has already failed, and a PosError
    // from it counts as a difference rather than escaping with another message.
    journal =
        journal && fiscalCanonicalJson(payload, kCancelPayloadBudget) == operation.payloadJson;
  } catch (const PosError&) {
    journal = false;
  }
  // The payload repeats the row's key, sequence and fingerprint, so a payload moved to another row
  // does not pass.
  journal =
      journal &&
      isOriginalTextValue(originalMember(payload, "operation_key"), operation.operationKey) &&
      isCancelInteger(originalMember(payload, "operation_sequence"), operation.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          operation.requestFingerprint);
  if (!journal) failCancel(kCancelJournalDiffers);

  const OriginalInvoiceCancellationRequest command =
      OriginalInvoiceCancellationRequest::fromJson(facts.at("command"));
  // The check above only showed that row and payload state the same fingerprint. Computing it anew
  // from scope, operation type and command shows that it belongs to this command.
  if (fingerprint(scope, QStringLiteral("fiscal.cancel"), command.values()) !=
      operation.requestFingerprint) {
    failCancel("Original cancellation fingerprint differs");
  }
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // Both are needed: the fiscal right "cancel" and the business right "fiscal.cancel". A grant
  // holding just one of them is refused.
  if (!grant.capabilities().contains(QStringLiteral("cancel")) ||
      !grant.businessCapabilities().contains(QStringLiteral("fiscal.cancel"))) {
    failCancel("Original cancellation lacks its signed fiscal capability");
  }

  auto sourcing =
      originalCashInvoiceCancellationSource(transaction, scope, command.originalCashOperationKey(),
                                            command.cancellationFiscalOperationKey());
  const OriginalCancellationSource source = co_await sourcing;
  requireCancellationRequestSource(command, source.cash.operationKey, source.invoice,
                                   source.verification);
  const POSBusinessPayment& payment = source.payment;
  // The sale must come strictly before the cancellation in sequence, but may share its
  // millisecond. A sale with sequence 7 at 1000 ms allows a cancellation with sequence 8 at 1000
  // ms; sequence 7, or a time of 999 ms, is refused. The facts must also repeat the payment, order
  // and bill numbers and the verification object rebuilt above.
  if (source.cash.operationSequence >= operation.operationSequence ||
      operation.occurredAtMillis < source.cash.occurredAtMillis ||
      !isOriginalTextValue(facts.at("payment_no"), payment.paymentNo) ||
      !isOriginalTextValue(facts.at("order_no"), payment.orderNo) ||
      !isOriginalTextValue(facts.at("bill_no"), payment.billNo) ||
      !sameCancelJson(facts.at("source_verification"), source.verification)) {
    failCancel(kCancelBindingDiffers);
  }

  // The source check accepts an invoice that has no cancel yet, so the existence of the record is
  // settled only here.
  auto recording = fiscal_.records().verifyOriginal(scope, command.cancellationFiscalOperationKey(),
                                                    &transaction);
  const POSFiscalRecord cancel = co_await recording;
  const CancelJson snapshot = decodedOrNull(cancel.snapshotJson);
  const CancelJson& cancellation = originalMember(snapshot, "cancellation");
  const POSFiscalRecord& invoice = source.invoice;
  const std::optional<qint64> generated =
      cancelMillis(originalMember(cancellation, "generated_at"));
  const CancelJson& issuerTax = originalMember(source.document, "issuer_tax_identifier_snapshot");
  const CancelJson& issuerName = originalMember(source.document, "issuer_legal_name_snapshot");
  // The record must point back to this row, come after the invoice in the same installation and
  // repeat the invoice's number and dates, both in its columns and in its snapshot. The is_string
  // tests matter: without them a name, tax identifier or authorization fingerprint missing on both
  // sides would compare null with null and pass. generated_at must be the row's own time to the
  // millisecond.
  const bool recorded =
      cancel.operation == QLatin1String("cancel") &&
      cancel.sourceFactReference == operation.operationKey &&
      invoice.recordSequence < cancel.recordSequence &&
      invoice.installationNo == cancel.installationNo &&
      cancel.invoiceNumber == invoice.invoiceNumber &&
      cancel.invoiceIssuedAt == invoice.invoiceIssuedAt &&
      cancel.issuedDate == invoice.issuedDate && cancellation.is_object() &&
      isOriginalTextValue(originalMember(cancellation, "document_number_text"),
                          invoice.invoiceNumber) &&
      sameCancelMillis(originalMember(cancellation, "document_issued_at"),
                       invoice.invoiceIssuedAt) &&
      isOriginalTextValue(originalMember(cancellation, "document_issued_date_snapshot"),
                          invoice.issuedDate) &&
      issuerTax.is_string() && originalMember(cancellation, "issuer_tax_identifier") == issuerTax &&
      issuerName.is_string() && originalMember(cancellation, "issuer_legal_name") == issuerName &&
      generated && *generated == operation.occurredAtMillis &&
      originalMember(snapshot, "offline_authorization_fingerprint").is_string() &&
      originalMember(snapshot, "offline_authorization_fingerprint") ==
          originalMember(payload, "authorization_fingerprint") &&
      sameCancelJson(originalMember(snapshot, "offline_authorization"),
                     originalMember(payload, "offline_authorization"));
  if (!recorded) failCancel(kCancelRecordDiffers);
  // Only when the cancel directly follows the invoice is the invoice its predecessor. With the
  // invoice at 41 and the cancel at 42, the previous hash and the previous_ members must describe
  // the invoice; with the cancel at 45 they describe record 44, and comparing them with the
  // invoice would refuse a sound chain.
  if (cancel.recordSequence == invoice.recordSequence + 1) {
    const bool chained =
        cancel.previousHash == invoice.recordHash &&
        isOriginalTextValue(originalMember(cancellation, "previous_document_number"),
                            invoice.invoiceNumber) &&
        isOriginalTextValue(originalMember(cancellation, "previous_issuer_tax_id"),
                            scope.issuerTaxIdentifier()) &&
        sameCancelMillis(originalMember(cancellation, "previous_document_issued_at"),
                         invoice.invoiceIssuedAt) &&
        isOriginalTextValue(originalMember(cancellation, "previous_document_issued_date_snapshot"),
                            invoice.issuedDate);
    if (!chained) failCancel(kCancelPredecessorDiffers);
  }
  invoiceCancellationHistoryReader(scope);
  co_return cancel;
}

QCoro::Task<POSFiscalRecord> OriginalCashInvoiceCancellation::readOriginalCashInvoiceCancellation(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // Scope and key are copied into the lambda, but `this` is a bare pointer, so the object must
  // outlive the returned task.
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<POSFiscalRecord> {
    invoiceCancellationHistoryReader(scope);
    validateFiscalReference(operationKey);
    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), operationKey);
    const POSBusinessOperation row = co_await reading;
    auto verifying = verifiedOriginalCashInvoiceCancellation(joined, scope, row);
    POSFiscalRecord cancel = co_await verifying;
    co_return cancel;
  };
  // The task is returned without being awaited, so local variables end here. A lambda coroutine
  // reads its captures from the lambda object, which is why body is moved on and not passed by
  // reference.
  return database_->transaction(transaction, std::move(body));
}

}  // namespace pos
