// A shift closing is uploaded only after everything the journal holds between its opening and
// itself is accepted: the walk proves each row's accepted status and receipt in sequence, inside
// one dependency read anchored on the closing. Nothing here writes.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using ClosingJson = nlohmann::ordered_json;

// Counted in UTF-8 bytes, not characters, and applied twice to a stored cash receipt: first to the
// raw text, then as the bound of its canonical parse.
constexpr qint64 kFinalCashReceiptBudget = 4096;

// Means "not yet": nothing read so far contradicts itself, but an acceptance is still outstanding.
// Its type differs from the one failClosing throws, so a caller can tell waiting from records that
// disagree. It never returns, which is why the code below dereferences an optional right after
// testing it with this call.
[[noreturn]] void closingPending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OfflineOriginalShiftDependenciesPending,
      QStringLiteral("Original shift closing dependencies are pending"));
}

[[noreturn]] void failClosing(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Equal size plus the presence of each listed key leaves no room for a stranger, provided the
// listed keys are distinct. With four keys expected, an object of four members where one is
// renamed passes the size test and fails on the missing name; a fifth member fails on size alone.
bool closingFactKeysExact(const ClosingJson& facts, std::initializer_list<const char*> keys) {
  if (!facts.is_object() || facts.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!facts.contains(key)) return false;
  }
  return true;
}

// Only the presence of a receipt is tested here; what it says is proven afterwards by the branch
// for the row's type.
bool isAccepted(const POSBusinessOperation& row, const char* status) {
  return row.status == QLatin1String(status) && row.finalReceiptJson.has_value();
}

}  // namespace

// Success is simply the absence of an exception. The caller's transaction goes to the dependency
// read, and the walk then uses the transaction that read hands back, so the rows are seen through
// the same read that is anchored on the closing.
QCoro::Task<void> OriginalShiftSynchronization::requireShiftClosingDependencies(
    LocalFiscalScope scope, POSBusinessOperation closing, PosTransaction* transaction) {
  auto reading = fiscal_.orderMutations().withOriginalOrderMutationDependencyRead(
      scope, closing,
      [this, scope, closing](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
        // The handle is const while the walk takes a mutable reference. This copy lives in the
        // coroutine frame until the walk has been awaited, so the reference stays valid across
        // suspensions.
        PosTransaction inner = read.transaction;
        auto walking = readShiftClosingDependencies(scope, closing, inner);
        co_await walking;
      },
      transaction);
  co_await reading;
}

// The opening is proven first because its sequence number is the lower bound of the range read.
// Both ends are excluded from that range: the opening is settled by its own receipt, and the
// closing is the row waiting to be sent.
QCoro::Task<void> OriginalShiftSynchronization::readShiftClosingDependencies(
    LocalFiscalScope scope, POSBusinessOperation closing, PosTransaction& transaction) {
  const ClosingJson facts = originalMember(originalOperationBody(closing), "facts");
  const QString shiftNo = originalText(originalMember(facts, "shift_no"));
  auto opening = originalShiftOpening(scope, shiftNo, &transaction);
  const POSBusinessOperation open = co_await opening;
  // Keeps the subtraction below meaningful. With opening and closing both at 9, the expected
  // number of rows would be -1.
  if (open.operationSequence >= closing.operationSequence) {
    failClosing("Original shift closing precedes its opening");
  }
  // Awaited for its proof alone, the receipt itself is dropped. An opening without a captured
  // command or a stored receipt ends here as a state error, not as the pending signal.
  auto importing = originalShiftOpeningReceipt(scope, shiftNo, &transaction);
  co_await importing;
  // One ordered read of the whole prefix; its count proves there is no hole.
  auto reading = originalBusinessRows<POSBusinessOperation>(
      *database_, &transaction,
      QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? AND operation_sequence < ? "
                     "ORDER BY operation_sequence ASC"),
      {scope.scopeKey(), open.operationSequence, closing.operationSequence});
  const std::vector<POSBusinessOperation> rows = co_await reading;
  // With the opening at 5 and the closing at 9, the rows 6, 7 and 8 are expected, so 9 - 5 - 1 =
  // 3; finding two means one is missing. For neighbours such as 5 and 6 the count is 0 and an
  // empty result passes. The cast keeps the comparison signed.
  if (static_cast<qint64>(rows.size()) != closing.operationSequence - open.operationSequence - 1) {
    failClosing("Original shift operation prefix has a gap");
  }
  // One row at a time in sequence order, so the first row that is pending or contradictory decides
  // the outcome and later ones are not read.
  for (const POSBusinessOperation& row : rows) {
    auto proving = requireShiftClosingDependency(scope, row, transaction);
    co_await proving;
  }
}

// Picks the proof by operation type. A branch returns only once the row's receipt has been read
// back, so a status alone never satisfies the closing. The order of the branches matters, as the
// last part takes whatever is left to be an invoice replacement.
QCoro::Task<void> OriginalShiftSynchronization::requireShiftClosingDependency(
    LocalFiscalScope scope, POSBusinessOperation row, PosTransaction& transaction) {
  const QString& type = row.operationType;
  PosTransaction* joined = &transaction;
  if (isOriginalOrderMutationType(type)) {
    auto syncing = orderMutationSynchronization_.readOriginalOrderMutationSync(
        scope, row.operationKey, joined);
    const std::optional<OriginalOrderMutationSyncCommand> command = co_await syncing;
    // The command is read before the status is judged, so an error raised by that read comes out
    // ahead of the pending signal. The receipt read below needs the command and therefore cannot
    // come first.
    if (!command || row.status != QLatin1String("mutation_accepted")) closingPending();
    auto receiving =
        orderMutationSynchronization_.readOriginalOrderMutationReceipt(scope, *command, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  if (type == QLatin1String("order.create")) {
    auto syncing = orderSynchronization_.readOrderSync(scope, row.operationKey, joined);
    const std::optional<OriginalOrderSyncCommand> command = co_await syncing;
    // Order creations end in a status of their own, "source_accepted"; the "ingested" test further
    // down would hold them back forever.
    if (row.status != QLatin1String("source_accepted") || !command) closingPending();
    auto receiving = orderSynchronization_.readOrderSourceReceipt(scope, *command, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
    auto syncing =
        fulfillmentSynchronization_.readOriginalFulfillmentSync(scope, row.operationKey, joined);
    const std::optional<OriginalFulfillmentSyncCommand> command = co_await syncing;
    if (!command || row.status != QLatin1String("fulfillment_accepted")) closingPending();
    auto receiving =
        fulfillmentSynchronization_.readOriginalFulfillmentReceipt(scope, *command, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  const bool cash = type == QLatin1String("payment.cash");
  const bool application = type == QLatin1String("prepayment.apply");
  const bool refund = type == QLatin1String("refund.cash");
  const bool cancellation = type == QLatin1String("fiscal.cancel");
  const bool replacement = type == QLatin1String("fiscal.replace");
  // An unknown type is an error and not a wait. Skipping it would let the closing go up over an
  // operation that nothing here has proven accepted, so a new operation type needs its own branch
  // before shifts containing it can close.
  if (!cash && !application && !refund && !cancellation && !replacement) {
    failClosing("Original shift dependency requires an upgraded protocol");
  }
  // Shared gate of the remaining types. Past this line finalReceiptJson holds a value, which the
  // plain cash branch relies on when it dereferences it.
  if (!isAccepted(row, "ingested")) closingPending();
  const ClosingJson facts = originalMember(originalOperationBody(row), "facts");
  // Must stand before the general cash branch: a final consumption is also "payment.cash", but its
  // receipt goes through the reader that also serves prepayment applications.
  if (cash && isFiscalTextMember(facts, "collection_kind", "final_consumption")) {
    auto receiving =
        readers_->readVerifiedCashFinalPrepaymentReceipt(repository(), scope, row, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  // For plain cash the stored receipt is parsed here and compared with the fiscal record, instead
  // of being left to a single reader. The restored command supplies the fiscal operation key that
  // leads to that record.
  if (cash) {
    auto restoring = readers_->restoreCashSync(repository(), scope, row.operationKey, joined);
    const ClosingJson command = co_await restoring;
    const QString& stored = *row.finalReceiptJson;
    // Measured before parsing, so an oversized text is refused without being decoded.
    if (textUtf8Bytes(stored) > kFinalCashReceiptBudget) {
      throw PosFormatError(QStringLiteral("Final cash receipt exceeds bounds"));
    }
    const std::optional<ClosingJson> answer =
        canonicalOriginalObject(stored, kFinalCashReceiptBudget);
    // A receipt is present but does not come back as a canonical object, so this is a format
    // error; waiting would not change the stored text.
    if (!answer) throw PosFormatError(QStringLiteral("Final cash receipt was changed"));
    const FiscalOriginalIngestedReceipt receipt =
        FiscalOriginalIngestedReceipt::fromResponse(*answer);
    // The receipt is already parsed, and the callback only hands it over. It is captured by value
    // because the callee calls it after several awaited reads.
    auto checking = requireOriginalCashIngestion(
        scope, originalText(originalMember(command, "fiscal_operation_key")),
        [receipt] { return receipt; }, joined);
    co_await checking;
    co_return;
  }
  if (application) {
    // A rounding application has a different receipt from other applications, so the row itself
    // has to be classified before a reader is chosen.
    if (readers_->isRoundingApplication(row)) {
      auto receiving =
          readers_->readVerifiedPrepaymentRoundingReceipt(repository(), scope, row, joined);
      const auto received = co_await receiving;
      if (!received) closingPending();
    } else {
      auto receiving =
          readers_->readVerifiedCashFinalPrepaymentReceipt(repository(), scope, row, joined);
      const auto received = co_await receiving;
      if (!received) closingPending();
    }
    co_return;
  }
  if (refund) {
    auto receiving = readers_->readVerifiedOriginalRefundReceipt(repository(), scope, row, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  if (cancellation) {
    auto syncing = readers_->readOriginalInvoiceCancellationSync(repository(), scope,
                                                                 row.operationKey, joined);
    const std::optional<ClosingJson> command = co_await syncing;
    if (!command) closingPending();
    auto receiving =
        readers_->readOriginalInvoiceCancellationReceipt(repository(), scope, *command, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  // Only "fiscal.replace" gets this far. Both nested objects are required whichever source the
  // replaced invoice has, so they are checked before the two sources part.
  if (!facts.is_object() || !originalMember(facts, "command").is_object() ||
      !originalMember(facts, "source_verification").is_object()) {
    failClosing("Original F3 shift dependency facts differ");
  }
  // A local cash source carries no source_kind at all. A row with some other source_kind also
  // lands here and is refused by the exact key set, since its extra member makes five keys instead
  // of four.
  if (!isFiscalTextMember(facts, "source_kind", "cloud_accepted")) {
    if (!closingFactKeysExact(facts, {"command", "source_order_operation_key", "payment_no",
                                      "source_verification"}) ||
        !facts.at("source_order_operation_key").is_string() ||
        !facts.at("payment_no").is_string()) {
      failClosing("Original cash F3 shift dependency facts differ");
    }
    auto syncing =
        readers_->readOriginalInvoiceReplacementSync(repository(), scope, row.operationKey, joined);
    const std::optional<ClosingJson> command = co_await syncing;
    if (!command) closingPending();
    auto receiving =
        readers_->readOriginalInvoiceReplacementReceipt(repository(), scope, *command, joined);
    const auto received = co_await receiving;
    if (!received) closingPending();
    co_return;
  }
  // The cloud form names its source and has neither an order key nor a payment number; either one
  // appearing here breaks the exact set.
  if (!closingFactKeysExact(facts, {"source_kind", "command", "source_verification"})) {
    failClosing("Cloud F3 shift dependency facts differ");
  }
  auto syncing =
      readers_->readCloudInvoiceReplacementSync(repository(), scope, row.operationKey, joined);
  const std::optional<ClosingJson> command = co_await syncing;
  if (!command) closingPending();
  auto receiving =
      readers_->readCloudInvoiceReplacementReceipt(repository(), scope, *command, joined);
  const auto received = co_await receiving;
  if (!received) closingPending();
}

// Ties the service's answer to this device's fiscal record: invoice number, upload and storage
// receipt must all fit it. The receipt callback runs last, so a fault in the local record is
// reported before one raised by the callback.
QCoro::Task<void> OriginalShiftSynchronization::requireOriginalCashIngestion(
    LocalFiscalScope scope, QString fiscalOperationKey,
    std::function<FiscalOriginalIngestedReceipt()> receipt, PosTransaction* transaction) {
  auto verifying = fiscal_.records().verifyOriginal(scope, fiscalOperationKey, transaction);
  const POSFiscalRecord record = co_await verifying;
  // Checked before the value is dereferenced below, and a failure rather than a wait.
  if (!record.originalStorageReceiptJson) failClosing("Original cash storage receipt is missing");
  auto uploading = fiscal_.records().originalUpload(scope, fiscalOperationKey, transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  receipt().requireOriginal(
      record.invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
}

}  // namespace pos
