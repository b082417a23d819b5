// The synchronisation of a cash invoice cancellation: the request that hands the cancellation to
// the service, rebuilt from the proven records, with the proof of its capture and of the service's
// final receipt. Nothing here writes.
#include "apps/pos/shared/business/data/cancellation/original_invoice_cancellation_synchronization.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_correction_receipt_read.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_invoice_cancellation_request.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using CancelJson = nlohmann::ordered_json;

// Covers a sale whose captured request gives no usable binding as well as a binding that names
// another restaurant, terminal or local number.
const char* const kCancelMappingDiffers = "Cancellation original cash mapping differs";

}  // namespace

// ---- The command

CancelJson OriginalInvoiceCancellationSyncCommand::values() const {
  // Parses the capture anew on each call and returns a copy. Code that needs several members
  // should hold on to one result, as requireOriginalCancellationReceipt does.
  return readFiscalJson(captureJson_);
}

QString OriginalInvoiceCancellationSyncCommand::operationKey() const {
  // The key of the "fiscal.cancel" row, which differs in role from fiscalOperationKey, the key of
  // the cancel record. The parsed object lives only until the end of the statement, so the text is
  // taken out within it.
  return originalText(originalMember(values(), "operation_key"));
}

QString OriginalInvoiceCancellationSyncCommand::fiscalOperationKey() const {
  return originalText(originalMember(values(), "cancellation_fiscal_operation_key"));
}

// ---- Synchronisation: the row and its capture

QCoro::Task<POSBusinessOperation>
OriginalInvoiceCancellationSynchronization::readOriginalInvoiceCancellationOperation(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // Hands out the row only after its state and the whole cancellation have been proven within the
  // same transaction. The reads of the capture and of the final receipt both go through here, so
  // neither works on an unproven row.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) -> QCoro::Task<POSBusinessOperation> {
    cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), operationKey);
    const POSBusinessOperation row = co_await reading;
    // The state of the row is tested first, so an inconsistent one is refused before the long
    // proof of sale, invoice and record starts.
    if (!isOriginalCorrectionFinalState(row, "fiscal.cancel")) {
      failCancel("Original cancellation final state differs");
    }
    auto verifying =
        cashInvoiceCancellation_.verifiedOriginalCashInvoiceCancellation(joined, scope, row);
    // The cancel record is dropped on purpose: what counts is that the proof did not throw.
    co_await verifying;
    cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
    co_return row;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::optional<OriginalInvoiceCancellationSyncCommand>>
OriginalInvoiceCancellationSynchronization::readOriginalInvoiceCancellationSync(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // A captured request is proven by building it again. The restaurant, terminal and app version
  // are taken from the capture, as the row does not supply them; all else comes from the records,
  // and the result must equal the stored text.
  std::function<QCoro::Task<std::optional<OriginalInvoiceCancellationSyncCommand>>(PosTransaction&)>
      body = [this, scope, operationKey](PosTransaction& joined)
      -> QCoro::Task<std::optional<OriginalInvoiceCancellationSyncCommand>> {
    auto reading = readOriginalInvoiceCancellationOperation(scope, operationKey, &joined);
    const POSBusinessOperation row = co_await reading;
    // No capture is a normal state, not a failure: the caller receives an empty optional.
    // Capturing the request is left to a writer.
    if (!row.networkRequestJson) co_return std::nullopt;
    const QString& stored = *row.networkRequestJson;
    // Measured in UTF-8 bytes and before parsing, so a text beyond the bound is never decoded.
    if (textUtf8Bytes(stored) > kOriginalCancellationCaptureBudget) {
      throw PosFormatError(QStringLiteral("Cancellation captured command exceeds bound"));
    }
    const CancelJson capture = readFiscalJson(stored);
    // money serves here to read whole-number ids, not amounts. Both ids are later compared with
    // the binding of the sale, so a capture naming another terminal does not pass.
    const qint64 restaurantId = money(originalMember(capture, "restaurant_id"), true);
    const qint64 terminalId = money(originalMember(capture, "terminal_id"), true);
    const CancelJson& version =
        originalMember(originalMember(capture, "batch_body"), "app_version");
    // A version that is missing or not text is passed on as an empty string, which leaves the
    // verdict to the client check in originalCancellationSyncCommand.
    auto building = originalCancellationSyncCommand(
        scope, row, restaurantId, terminalId,
        version.is_string() ? originalText(version) : QString(), &joined);
    const OriginalInvoiceCancellationSyncCommand rebuilt = co_await building;
    // Compared as text, not as JSON: a different member order or an extra space already counts as
    // another request.
    if (rebuilt.captureJson() != stored) {
      failCancel("Cancellation original request cannot be rebound");
    }
    std::optional<OriginalInvoiceCancellationSyncCommand> command = rebuilt;
    co_return command;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- Synchronisation: building the request

QCoro::Task<OriginalInvoiceCancellationSyncCommand>
OriginalInvoiceCancellationSynchronization::originalCancellationSyncCommand(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    QString appVersion, PosTransaction* transaction) {
  // Gathers everything the request states from proven records; the caller supplies only the ids
  // and the app version. The result must depend on nothing else, such as the clock or a random
  // value, because readOriginalInvoiceCancellationSync rebuilds it later and expects the same
  // text.
  std::function<QCoro::Task<OriginalInvoiceCancellationSyncCommand>(PosTransaction&)> body =
      [this, scope, operation, restaurantId, terminalId,
       appVersion](PosTransaction& joined) -> QCoro::Task<OriginalInvoiceCancellationSyncCommand> {
    cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
    requireOriginalCorrectionClient(restaurantId, terminalId, appVersion,
                                    "Original cancellation client version required");
    const CancelJson payload = originalOperationBody(operation);
    const OriginalInvoiceCancellationRequest command = cancellationCommandOf(payload);
    auto sourcing = cashInvoiceCancellation_.originalCashInvoiceCancellationSource(
        joined, scope, command.originalCashOperationKey(),
        command.cancellationFiscalOperationKey());
    const OriginalCashInvoiceCancellation::OriginalCancellationSource source = co_await sourcing;
    // The row was passed in by the caller, so its command is checked against the sale and invoice
    // here, before any of its keys is used further.
    requireCancellationRequestSource(command, source.cash.operationKey, source.invoice,
                                     source.verification);
    const POSBusinessOperation& cash = source.cash;
    const POSBusinessPayment& payment = source.payment;
    // The service must have finished with the sale before its cancellation can refer to it. Until
    // the status is "ingested" and both the request and the final receipt are stored, this reports
    // a pending dependency, not a contradiction.
    if (cash.status != QLatin1String("ingested") || !cash.finalReceiptJson ||
        !cash.networkRequestJson) {
      cancelSourcePending();
    }
    std::optional<OriginalCashSourceBinding> binding;
    // The binding is taken from the request captured for the sale, and only if that text is
    // canonical. Text that cannot be read, is not canonical or holds no valid binding leaves the
    // optional empty and ends in the mapping failure below.
    try {
      const CancelJson captured = readFiscalJson(*cash.networkRequestJson);
      if (captured.is_object() &&
          fiscalCanonicalJson(captured, kOriginalCancellationCaptureBudget) ==
              *cash.networkRequestJson) {
        binding = OriginalCashSourceBinding::restore(originalMember(captured, "binding"));
      }
    } catch (const PosError&) {
      binding.reset();
    }
    // Which local number must match depends on the binding. For a payment with order O-7 and bill
    // B-9, a binding with an order id must name O-7 and one without must name B-9.
    if (!binding || binding->restaurantId() != restaurantId ||
        binding->terminalId() != terminalId ||
        binding->sourceLocalNo() != (binding->orderId() ? payment.orderNo : payment.billNo)) {
      failCancel(kCancelMappingDiffers);
    }

    auto invoicing =
        fiscal_.records().verifyOriginal(scope, command.originalFiscalOperationKey(), &joined);
    const POSFiscalRecord invoice = co_await invoicing;
    // This proof runs the source check again inside itself, so the conditions on the sale and
    // invoice hold for the cancel record returned here as well.
    auto cancelling =
        cashInvoiceCancellation_.verifiedOriginalCashInvoiceCancellation(joined, scope, operation);
    const POSFiscalRecord cancel = co_await cancelling;
    // The invoice must be finished, whereas the cancel may still be "pending": that is its state
    // before the service has accepted it, and "ingested" has to pass too so that a captured
    // request can be rebuilt afterwards. Both need a storage receipt, because the request quotes
    // their upload numbers.
    if (invoice.syncState != QLatin1String("ingested") || !invoice.originalStorageReceiptJson ||
        !cancel.originalStorageReceiptJson ||
        (cancel.syncState != QLatin1String("pending") &&
         cancel.syncState != QLatin1String("ingested"))) {
      cancelSourcePending();
    }
    auto uploadingInvoice = fiscal_.records().originalUpload(scope, invoice.operationKey, &joined);
    const LocalFiscalOriginalUpload invoiceUpload = co_await uploadingInvoice;
    auto uploadingCancel = fiscal_.records().originalUpload(scope, cancel.operationKey, &joined);
    const LocalFiscalOriginalUpload cancelUpload = co_await uploadingCancel;
    const FiscalOriginalStoredReceipt invoiceStored =
        FiscalOriginalStoredReceipt::fromStored(*invoice.originalStorageReceiptJson);
    const FiscalOriginalStoredReceipt cancelStored =
        FiscalOriginalStoredReceipt::fromStored(*cancel.originalStorageReceiptJson);
    // Each storage receipt must belong to the upload rebuilt from its own record; only then may
    // its upload number go into the request.
    invoiceStored.requireOriginal(invoiceUpload);
    cancelStored.requireOriginal(cancelUpload);
    // The final receipt stored with the sale is that of the invoice, so it is held against the
    // invoice's number, upload and storage receipt.
    const FiscalOriginalIngestedReceipt sourceReceipt =
        FiscalOriginalIngestedReceipt::fromStored(*cash.finalReceiptJson);
    sourceReceipt.requireOriginal(invoice.invoiceNumber, invoiceUpload, invoiceStored);
    // The invoice record keeps the service's receipt too, and both must carry the same reference.
    // A missing or unreadable receipt becomes null and fails. Invoice and cancel must also have
    // different upload numbers, since one upload cannot stand for both documents.
    if (!isOriginalTextValue(
            originalMember(decodedOrNull(invoice.serverReceiptJson), "server_receipt_reference"),
            sourceReceipt.receiptReference()) ||
        invoiceStored.uploadNo() == cancelStored.uploadNo()) {
      failCancel("Cancellation original final fiscal receipt differs");
    }

    // The capabilities of the grant were tested in the cancellation proof above; here it is needed
    // for the authorization number.
    auto authorizing =
        fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, operation, &joined);
    const FiscalVerifiedGrant grant = co_await authorizing;
    // In this request "source" is the invoice and "target" the cancel record. Swapping any pair of
    // keys, upload numbers or hashes would ask for the wrong document to be cancelled. The shift
    // comes from the binding of the sale.
    const CancelJson request =
        originalCorrectionRequest(scope, operation,
                                  {.batchPrefix = "original-cancel-v1:",
                                   .targetKeyName = "cancellation_fiscal_operation_key",
                                   .operationType = "fiscal_cancel_original",
                                   .payloadDigestBudget = kCancelPayloadBudget,
                                   .operationPayloadBudget = 0,
                                   .sourceKey = invoice.operationKey,
                                   .targetKey = cancel.operationKey,
                                   .sourceUploadNo = invoiceStored.uploadNo(),
                                   .targetUploadNo = cancelStored.uploadNo(),
                                   .sourceOriginalSha256 = invoiceUpload.originalSha256(),
                                   .targetOriginalSha256 = cancelUpload.originalSha256(),
                                   .sourceReceipt = sourceReceipt.values(),
                                   .authorizationNo = grant.authorization().authorizationNo(),
                                   .restaurantId = restaurantId,
                                   .terminalId = terminalId,
                                   .shiftId = binding->shiftId(),
                                   .appVersion = appVersion});
    cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
    // Written under the same bound that the reader applies to the stored text, and in canonical
    // form so that the later text comparison can succeed.
    co_return OriginalInvoiceCancellationSyncCommand(
        fiscalCanonicalJson(request, kOriginalCancellationCaptureBudget));
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- Synchronisation: the final receipt

QCoro::Task<void> OriginalInvoiceCancellationSynchronization::requireOriginalCancellationReceipt(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalInvoiceCancellationSyncCommand command, POSBusinessOperation operation,
    OfflineOriginalFiscalCancellationReceipt receipt) {
  // Holds a final receipt against three things in turn: the command that was sent, the
  // cancellation as it stands now, and the uploads behind both records. It returns nothing;
  // getting to the end is the proof.
  cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
  const CancelJson values = command.values();
  const CancelJson& cancellationKey = originalMember(values, "cancellation_fiscal_operation_key");
  // Note that local_operation_id must be the key of the cancel record, not the key of the
  // "fiscal.cancel" row.
  const bool repeats =
      originalCorrectionReceiptRepeats(receipt.values(), scope, values, operation,
                                       {{"local_operation_id", cancellationKey},
                                        {"operation_type", "fiscal.cancel"},
                                        {"cancellation_fiscal_operation_key", cancellationKey}});
  if (!repeats) failCancel("Cancellation final receipt belongs to another original");
  // Taken by value, since the decoded body is a temporary. The invoice key below is read from this
  // stored command, so it comes from the row itself and not from the request being checked.
  const CancelJson stored =
      originalMember(originalMember(originalOperationBody(operation), "facts"), "command");

  auto cancelling = cashInvoiceCancellation_.verifiedOriginalCashInvoiceCancellation(
      transaction, scope, operation);
  const POSFiscalRecord cancel = co_await cancelling;
  const QString invoiceKey = originalText(originalMember(stored, "original_fiscal_operation_key"));
  auto uploadingCancel = fiscal_.records().originalUpload(scope, cancel.operationKey, &transaction);
  const LocalFiscalOriginalUpload cancelUpload = co_await uploadingCancel;
  auto uploadingInvoice = fiscal_.records().originalUpload(scope, invoiceKey, &transaction);
  const LocalFiscalOriginalUpload invoiceUpload = co_await uploadingInvoice;
  // The hashes in the command were taken when the request was built; the uploads are made again
  // from the current records. A difference means that an original is no longer the one that was
  // sent. Testing the storage receipt here also guards the dereference further down.
  if (!cancel.originalStorageReceiptJson ||
      !isOriginalTextValue(originalMember(values, "original_sha256"),
                           cancelUpload.originalSha256()) ||
      !isOriginalTextValue(originalMember(values, "source_original_sha256"),
                           invoiceUpload.originalSha256())) {
    failCancel("Cancellation actual original/storage changed");
  }
  // With the command and both uploads agreed, the receipt itself is checked against the cancel's
  // upload, number and storage receipt and against the invoice's upload.
  receipt.fiscalCancellationReceipt().requireOriginal(
      cancelUpload, cancel.invoiceNumber, invoiceUpload,
      FiscalOriginalStoredReceipt::fromStored(*cancel.originalStorageReceiptJson));
  cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
}

QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
OriginalInvoiceCancellationSynchronization::readOriginalInvoiceCancellationReceipt(
    LocalFiscalScope scope, OriginalInvoiceCancellationSyncCommand command,
    PosTransaction* transaction) {
  const QString operationKey = command.operationKey();
  // Supplies the steps special to cancellations to the reader shared with other corrections: how
  // to read the capture, how to read the row and how to prove the receipt. The lambdas are not
  // coroutines themselves; they pass copies to member functions that take their arguments by
  // value, so a started task does not depend on the captures, though it does depend on `this`.
  OriginalCorrectionReceiptRead<OriginalInvoiceCancellationSyncCommand,
                                OfflineOriginalFiscalCancellationReceipt>
      read{.command = command,
           .captureDiffers = "Cancellation final capture differs",
           .capture =
               [this, scope, operationKey](PosTransaction& joined) {
                 cashInvoiceCancellation_.invoiceCancellationHistoryReader(scope);
                 return readOriginalInvoiceCancellationSync(scope, operationKey, &joined);
               },
           .row =
               [this, scope, operationKey](PosTransaction& joined) {
                 return readOriginalInvoiceCancellationOperation(scope, operationKey, &joined);
               },
           .prove =
               [this, scope, command](PosTransaction& joined, POSBusinessOperation row,
                                      OfflineOriginalFiscalCancellationReceipt receipt) {
                 // The command is copied because the capture keeps its own, while row and receipt
                 // are this call's alone and can be moved.
                 return requireOriginalCancellationReceipt(joined, scope, command, std::move(row),
                                                           std::move(receipt));
               }};
  return readOriginalCorrectionReceipt(*database_, transaction, std::move(read));
}

}  // namespace pos
