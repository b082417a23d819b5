// A cash advance on an offline order: the order's prepayment tax source derived from its content,
// and the advance's own receipt (or F1 invoice) prepared, verified, handed to the caller's write
// step with the payment, the order checked again and the record stored and chained, in one
// transaction.
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayment.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using CashAdvanceJson = nlohmann::ordered_json;
using CashAdvanceArgs = std::vector<PosSqlValue>;

// 256 * 1024, applied to each side of a comparison separately, not to the two together.
constexpr qint64 kCashAdvanceCompareBudget = 262144;

// Being noreturn, it can end a failing branch without a return value. The message is read as
// Latin-1, so the literals passed in must stay within that set.
[[noreturn]] void failCashAdvance(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// The == of ordered_json depends on member order and takes 1 and 1.0 as equal, so the canonical
// texts decide instead.
bool sameCashAdvanceJson(const CashAdvanceJson& one, const CashAdvanceJson& other) {
  return fiscalCanonicalJsonUtf8(one, kCashAdvanceCompareBudget) ==
         fiscalCanonicalJsonUtf8(other, kCashAdvanceCompareBudget);
}

// Keeps the order of the lines, so the same lines in another order compare as different. No lines
// give an empty array, not null.
CashAdvanceJson cashAdvanceLines(const std::vector<FiscalPrepaymentTaxLine>& lines) {
  CashAdvanceJson list = CashAdvanceJson::array();
  for (const FiscalPrepaymentTaxLine& line : lines) list.push_back(line.toJson());
  return list;
}

}  // namespace

// Members are initialised in the order the class declares them, so the invoice is already
// canonical text before the body runs. Only that text is kept, and later changes to the caller's
// JSON do not reach it.
LocalFiscalCashPrepaymentSource::LocalFiscalCashPrepaymentSource(
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, FiscalPrepaymentSnapshot prepayment,
    QString sourceContentDigest, const nlohmann::ordered_json& sourceInvoice,
    QString sourceOrderOperationKey)
    : invoiceRecipient_(std::move(invoiceRecipient)),
      prepayment_(std::move(prepayment)),
      sourceContentDigest_(std::move(sourceContentDigest)),
      sourceInvoice_(fiscalCanonicalJson(sourceInvoice, kFiscalInvoiceSnapshotBudget)),
      sourceOrderOperationKey_(std::move(sourceOrderOperationKey)) {
  // The checks read the members, because the parameters have been moved from by now.
  validateFiscalReference(sourceOrderOperationKey_);
  if (!isFiscalFingerprint(sourceContentDigest_)) {
    throw PosFormatError(QStringLiteral("One original advance source required"));
  }
}

nlohmann::ordered_json LocalFiscalCashPrepaymentSource::sourceInvoiceSnapshot() const {
  return readFiscalJson(sourceInvoice_);
}

// Finds the creating row by scope and key, then lets the order mutations build the content from
// it. The commit calls this with verifyProjection true before the caller's write and false after
// it.
QCoro::Task<FiscalOriginalOrderContent> LocalFiscalCashPrepayments::cashPrepaymentSourceContent(
    LocalFiscalScope scope, QString createOperationKey, bool verifyProjection,
    PosTransaction& transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, createOperationKey](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
            CashAdvanceArgs{scopeKey, createOperationKey});
      };
  auto finding = transaction.run(std::move(step));
  // The condition below tests the size first, so front() is not reached on an empty result. A
  // single row of another operation type fails with the same message.
  const std::vector<POSBusinessOperation> rows = co_await finding;
  // No row, or several, names no exact creation either.
  if (rows.size() != 1 || rows.front().operationType != QLatin1String("order.create")) {
    failCashAdvance("Exact original advance order create required");
  }
  // The read goes through the same handle, so a call made after the caller's write sees what that
  // write did to the order.
  auto reading = orderMutations_.readOriginalOrderMutationContent(scope, rows.front(), std::nullopt,
                                                                  verifyProjection, &transaction);
  FiscalOriginalOrderContent content = co_await reading;
  co_return content;
}

QCoro::Task<FiscalOriginalOrderPrepaymentSource>
LocalFiscalCashPrepayments::readOriginalOrderPrepaymentSource(LocalFiscalScope scope,
                                                              QString createOperationKey,
                                                              PosTransaction* transaction) {
  std::function<QCoro::Task<FiscalOriginalOrderPrepaymentSource>(PosTransaction&)> body =
      [this, scope = std::move(scope),
       createOperationKey = std::move(createOperationKey)](PosTransaction& joined) {
        // The lambda is not a coroutine itself. It calls one that takes the scope and key by
        // value, so the task owns its copies and does not depend on the closure staying alive.
        return readOriginalOrderPrepaymentSourceIn(joined, scope, createOperationKey);
      };
  auto running = database_->transaction(transaction, std::move(body));
  FiscalOriginalOrderPrepaymentSource source = co_await running;
  co_return source;
}

QCoro::Task<FiscalOriginalOrderPrepaymentSource>
LocalFiscalCashPrepayments::readOriginalOrderPrepaymentSourceIn(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                QString createOperationKey) {
  scope.validate();
  validateFiscalReference(createOperationKey);
  // Read once before the first await and compared again after the last, so the whole derivation is
  // tied to one staff number even though the coroutine can be suspended in between.
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  auto reading = cashPrepaymentSourceContent(scope, createOperationKey, true, transaction);
  const FiscalOriginalOrderContent content = co_await reading;
  // The core derives the tax source from the order's chain on its own. Its resulting state is then
  // held against the locally read content, so the two readings must agree on both digest and text.
  auto deriving = fiscalWalkOrderPrepaymentSource(*core_, content.chain());
  FiscalOriginalOrderPrepaymentSource source = co_await deriving;
  requireCurrentStaff(staffNo);
  // Both state texts are canonical, so equal texts are equal states.
  if (source.state().contentDigest() != content.state().contentDigest() ||
      source.state().stateTextUtf8() != content.state().stateTextUtf8()) {
    failCashAdvance("Original advance tax source has different state");
  }
  co_return source;
}

QCoro::Task<PreparedLocalFiscalRecord> LocalFiscalCashPrepayments::prepareCashReceiptRecord(
    PosTransaction& transaction, LocalFiscalScope scope, nlohmann::ordered_json facts,
    nlohmann::ordered_json invoice, std::optional<FiscalCashInvoiceRecipient> recipient,
    QString fiscalOperationKey, QString paymentNo, nlohmann::ordered_json taxSummaries,
    POSFiscalInstallation row, FiscalVerifiedGrant grant, LocalBusinessAuthority authority) {
  // The facts are a by-value copy, so these stamps do not reach the caller's JSON. They must be
  // set before ordinaryCashInvoiceFacts, which takes them together with the recipient.
  facts["document_type"] = "receipt";
  facts["provider_invoice_type_snapshot"] = "F2";
  const LocalFiscalCommand command(ordinaryCashInvoiceFacts(facts, recipient), invoice,
                                   fiscalOperationKey, paymentNo, taxSummaries);
  // The instant and issue values come from the opened authority instead of a new clock reading, so
  // the record carries the same time the commit has checked the order and the date against.
  auto preparing = businessTransaction_.prepareOriginalFiscalRecord(
      transaction, scope, command, row, grant, authority.occurredAt, authority.issueTime,
      command.fingerprint(scope));
  const PreparedLocalFiscalRecord prepared = co_await preparing;
  // The unsaved record is written out as its original text and walked with the trusted keys. The
  // result of the walk is not used, so only a thrown error stops the preparation.
  const QString original = cashRefundPairPreparedOriginalJson(scope, prepared);
  auto verifying = fiscalWalkVerifiedRecord(*core_, original, scope, trustedKeys());
  co_await verifying;
  co_return prepared;
}

QCoro::Task<POSFiscalRecord> LocalFiscalCashPrepayments::commitCashPrepayment(
    LocalFiscalScope scope, FiscalCashPrepaymentWrite write, QString fiscalOperationKey,
    QString paymentNo, FiscalCashPrepaymentSourceRead source, PosTransaction* transaction) {
  scope.validate();
  if (!isFiscalUlid(fiscalOperationKey) || !isFiscalUlid(paymentNo)) {
    throw PosFormatError(QStringLiteral("Original advance requires stable ULID identity"));
  }
  // The record is later looked up by operation key or payment number, so the two must not be the
  // same value.
  if (fiscalOperationKey == paymentNo) {
    throw PosFormatError(QStringLiteral("Advance payment and fiscal identity must differ"));
  }
  std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> body =
      [this, scope = std::move(scope), write = std::move(write),
       fiscalOperationKey = std::move(fiscalOperationKey), paymentNo = std::move(paymentNo),
       source = std::move(source)](PosTransaction& joined) {
        return commitCashPrepaymentIn(joined, scope, write, fiscalOperationKey, paymentNo, source);
      };
  auto running = database_->transaction(transaction, std::move(body));
  POSFiscalRecord record = co_await running;
  co_return record;
}

// The order of steps matters: repeats are refused before any caller code runs, the record is
// prepared before the payment is written, and the order is read again after that write. A throw at
// any step leaves neither payment nor record.
QCoro::Task<POSFiscalRecord> LocalFiscalCashPrepayments::commitCashPrepaymentIn(
    PosTransaction& transaction, LocalFiscalScope scope, FiscalCashPrepaymentWrite write,
    QString fiscalOperationKey, QString paymentNo, FiscalCashPrepaymentSourceRead source) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  // Matches on either identity. With key A and payment P stored, a retry with key B and payment P
  // still finds the record and stops before the source or write step runs.
  auto existing =
      fiscalRecordsWhere(transaction, fiscalRecordsOfKeyOrSourceWhere(),
                         CashAdvanceArgs{scope.scopeKey(), fiscalOperationKey, paymentNo});
  const std::vector<POSFiscalRecord> found = co_await existing;
  if (!found.empty()) failCashAdvance("Recover the original complete prepayment command");

  // Not suspended, the stored grant, no seal, the payment permission and "issue", the
  // catalogue, the whole chain, a trusted time and its issue values.
  auto opening = businessTransaction_.openBusinessAuthority(
      transaction, scope, row, {QStringLiteral("payment.create")},
      "Current signed fiscal authority cannot issue");
  LocalBusinessAuthority authority = co_await opening;
  // A copy, because the source and write steps receive the authority by mutable reference. The
  // later staff checks and the authorization number keep to the grant as it was opened.
  const FiscalVerifiedGrant grant = authority.grant;
  const LocalFiscalRegistration& registration = grant.registration();
  const CashAdvanceJson issuerAddress = registration.issuerAddressSnapshot();

  auto sourcing = source(transaction, authority);
  const LocalFiscalCashPrepaymentSource advance = co_await sourcing;
  // Checked again after each stretch of caller or core work, since the coroutine may have been
  // suspended there.
  requireCurrentStaff(grant.staffNo());
  const QString orderKey = advance.sourceOrderOperationKey();
  // The caller's source is not taken at its word: the same order is derived again here through the
  // same handle, and the two are compared member by member below.
  auto deriving = readOriginalOrderPrepaymentSource(scope, orderKey, &transaction);
  const FiscalOriginalOrderPrepaymentSource derived = co_await deriving;
  const CashAdvanceJson sourceInvoice = advance.sourceInvoiceSnapshot();
  const CashAdvanceJson derivedInvoice = derived.invoiceSnapshot();
  // The digest alone covers only the order state, so the invoice, the tax lines, the environment
  // and the issuer address are compared as well. A missing address reads as null and has to equal
  // the registered one like any other value.
  if (advance.prepayment().environment() != scope.environment() ||
      advance.sourceContentDigest() != derived.state().contentDigest() ||
      !sameCashAdvanceJson(sourceInvoice, derivedInvoice) ||
      !sameCashAdvanceJson(cashAdvanceLines(advance.prepayment().sourceLines()),
                           cashAdvanceLines(derived.sourceLines())) ||
      !sameCashAdvanceJson(fiscalMemberOrNull(sourceInvoice, "issuer_address_snapshot"),
                           issuerAddress)) {
    failCashAdvance("Original advance source or issuer requires review");
  }

  auto rereading = cashPrepaymentSourceContent(scope, orderKey, true, transaction);
  const FiscalOriginalOrderContent content = co_await rereading;
  // Equal times pass. With the order created at 1000 and changed at 1500, an advance at 1500 is
  // accepted and one at 1499 is refused, because the change lies after it.
  const qint64 occurredMillis = anchorMillis(authority.occurredAt);
  bool ordered = occurredMillis >= content.createOperation().occurredAtMillis;
  for (const POSBusinessOperation& mutation : content.mutations()) {
    if (mutation.occurredAtMillis > occurredMillis) ordered = false;
  }
  if (!ordered) failCashAdvance("Original advance occurs before its order source");

  const FiscalCashPrepaymentSnapshot request(registration.issueTimezone(), authority.occurredAt,
                                             paymentNo, advance.prepayment(), sourceInvoice);
  auto projecting = core_->prepareCashPrepaymentInvoice(request);
  const FiscalCashPrepaymentProjection projection = co_await projecting;
  requireCurrentStaff(grant.staffNo());
  // The projected operation date must be the very text of the issued date the record will carry;
  // one day's difference stops the commit before anything is written.
  CashAdvanceJson facts = projection.documentFacts();
  if (!isFiscalTextMember(facts, "operation_date_snapshot",
                          fiscalUtf8(authority.issueTime.issuedDateSnapshot))) {
    failCashAdvance("Advance receipt date is not its one transaction time");
  }
  // The address is compared before it is removed. The contains test comes first because at() would
  // throw the JSON library's own error for a missing member.
  CashAdvanceJson invoice = projection.invoiceSnapshot();
  // The repository stamps the registered address itself when it prepares the record.
  if (!invoice.contains("issuer_address_snapshot") ||
      !sameCashAdvanceJson(invoice.at("issuer_address_snapshot"), issuerAddress)) {
    failCashAdvance("Advance invoice issuer differs from authority");
  }
  invoice.erase("issuer_address_snapshot");

  auto preparing = prepareCashReceiptRecord(
      transaction, scope, facts, invoice, advance.invoiceRecipient(), fiscalOperationKey, paymentNo,
      projection.taxSummaries(), row, grant, authority);
  const PreparedLocalFiscalRecord prepared = co_await preparing;
  // Taken before the caller's write and kept to the end, where the stored row must give the same
  // text.
  const QString original = cashRefundPairPreparedOriginalJson(scope, prepared);

  const LocalFiscalCashPrepaymentPrepared handed(projection);
  auto writing = write(transaction, authority, handed);
  const QString written = co_await writing;
  requireCurrentStaff(grant.staffNo());
  // The returned number is the write step's only confirmation, so anything but the requested
  // payment number, an empty string included, abandons the commit.
  if (written != paymentNo) failCashAdvance("The original advance cash fact was not committed");

  // The caller's write may move the order's projection row, not its content.
  auto checking = cashPrepaymentSourceContent(scope, orderKey, false, transaction);
  // The digest must still be the one the advance was based on, and the invoice lines are also
  // compared with those derived before the write.
  const FiscalOriginalOrderContent after = co_await checking;
  if (after.state().contentDigest() != advance.sourceContentDigest() ||
      !sameCashAdvanceJson(fiscalMemberOrNull(after.state().invoiceSnapshot(), "lines"),
                           fiscalMemberOrNull(derivedInvoice, "lines"))) {
    failCashAdvance("Original advance source changed inside its money transaction");
  }

  // The authority was opened without a seal, but the source, core and write steps have run since,
  // so this is asked again just before the record is stored.
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, grant.authorization().authorizationNo(), &transaction);
  co_await unsealed;
  // A second trusted reading, taken against the elapsed time of the opening. The chain head gets
  // this later value, while the record keeps the time it was prepared with.
  auto closing = trustedNow(row, authority.elapsedMillis);
  const TrustedReading closed = co_await closing;
  // The record goes in before the head moves to it, both through the same handle, so the head
  // cannot be committed without its record.
  auto inserting =
      businessTransaction_.insertPreparedOriginalFiscalRecord(transaction, scope, prepared);
  co_await inserting;
  auto advancing = businessTransaction_.advancePreparedFiscalHead(transaction, scope, prepared,
                                                                  closed.reading.elapsedMillis);
  co_await advancing;

  const char* const differs = "Stored advance original differs from prepared content";
  // Reads the row back by its operation key. Any difference from the prepared text fails while the
  // transaction is still open, which undoes the payment as well.
  auto storing = cashRefundPairStoredRecord(transaction, scope, fiscalOperationKey, differs);
  const POSFiscalRecord stored = co_await storing;
  if (originalRecordJson(stored) != original) failCashAdvance(differs);
  co_return stored;
}

}  // namespace pos
