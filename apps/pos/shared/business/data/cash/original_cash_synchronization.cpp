// A local cash payment reaches the service as one payment of the order or settlement bill it
// paid, in a one-operation batch. The command is rendered from the proven payment and captured
// once in its journal row; every later rendering must give the same text. Before that, the
// payment's service identifiers are resolved against the order's accepted source.
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using CashSyncJson = nlohmann::ordered_json;

// The budget for rendering the journal payload when its fingerprint goes into the command. It
// equals the one used by the source verification on the same payload.
constexpr qint64 kCashSyncPayloadBudget = 98304;

[[noreturn]] void failCashSync(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Shared by preparing a command and by queuing a source resolution, so both refuse a version by
// the same rule and with the same message.
void requireClientVersion(const QString& appVersion) {
  requireOriginalAppVersion(appVersion,
                            OriginalRuleFailure::format(u"Original client version required"));
}

// Accepts two forms: a receipt whose type is a simplified invoice, and an invoice whose provider
// type is F1. Anything else, including a snapshot without a document object, is no ordinary cash
// document.
bool isOrdinaryCashDocument(const CashSyncJson& document) {
  if (!document.is_object()) return false;
  if (isFiscalTextMember(document, "document_type", "receipt")) {
    return isFiscalSimplifiedInvoiceType(document);
  }
  return isFiscalTextMember(document, "document_type", "invoice") &&
         isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1");
}

// The captured command's own "business_original" of the payload, when it has one.
bool capturedWithOriginal(const std::optional<QString>& capture) {
  if (!capture) return false;
  try {
    const CashSyncJson captured = readFiscalJson(*capture);
    const CashSyncJson& payload = originalMember(originalMember(captured, "operation"), "payload");
    return payload.is_object() && payload.contains("business_original");
  } catch (const PosError&) {
    // An unreadable capture is answered with false instead of an error. It cannot slip through,
    // because the text rendered afterwards is compared with the capture and will differ from it.
    return false;
  }
}

}  // namespace

// Parses the text on each call and returns a fresh object, so changing the result does not change
// the command. The text stays the one form that is stored and compared.
CashSyncJson OriginalCashSyncCommand::values() const {
  CashSyncJson decoded = readFiscalJson(text_);
  if (!decoded.is_object()) throw PosTypeError();
  return decoded;
}

// The object from values() is a temporary that lives until the end of this expression. Keeping a
// reference to the member in a local and restoring from it later would leave that reference
// dangling.
OriginalCashSourceBinding OriginalCashSyncCommand::binding() const {
  return OriginalCashSourceBinding::restore(originalMember(values(), "binding"));
}

// No recorded employee is given, which stands for the one signed in now.
QCoro::Task<POSBusinessOperation> OriginalCashSynchronization::cashOperation(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return cashOperationAs(std::move(scope), std::move(operationKey), std::nullopt, transaction);
}

// Reads the row and checks that it may be sent or restored. With a recorded employee given, the
// row must belong to that one, otherwise to the current one.
QCoro::Task<POSBusinessOperation> OriginalCashSynchronization::cashOperationAs(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  historyScope(scope);
  validateFiscalReference(operationKey);
  auto reading =
      originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), operationKey);
  POSBusinessOperation row = co_await reading;
  const bool ingested = row.status == QLatin1String("ingested");
  const bool known = ingested || row.status == QLatin1String("pending_final_ingestion");
  // Two states are accepted, and the final receipt must agree with them: an ingested row has one,
  // a pending row has none. An ingested row without a receipt fails just as a pending row with one
  // does.
  if (row.operationType != QLatin1String("payment.cash") ||
      row.staffNo != recordedStaffNo.value_or(fiscal_.currentStaffNo()) || !known ||
      row.finalReceiptJson.has_value() != ingested) {
    failCashSync("Own original cash operation required");
  }
  co_return row;
}

// The proof for the signed-in employee's own payment.
QCoro::Task<POSBusinessPayment> OriginalCashSynchronization::verifiedCash(
    LocalFiscalScope scope, POSBusinessOperation entry, PosTransaction* transaction) {
  return verifiedCashAs(std::move(scope), std::move(entry), std::nullopt, transaction);
}

// Wraps the source verification, which accepts a row of any employee, with the check of whose
// payment it is.
QCoro::Task<POSBusinessPayment> OriginalCashSynchronization::verifiedCashAs(
    LocalFiscalScope scope, POSBusinessOperation entry, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  historyScope(scope);
  // Of history the reader signed in now stays the same through the read.
  const QString reader = fiscal_.currentStaffNo();
  if (entry.staffNo != recordedStaffNo.value_or(reader)) {
    failCashSync("Own original local cash command required");
  }
  auto verifying = cashSourceVerification_.verifiedCashSource(scope, entry, transaction);
  POSBusinessPayment payment = co_await verifying;
  historyScope(scope);
  // The verification may suspend, and another employee could sign in meanwhile. The result would
  // then go to somebody other than the reader it was checked for.
  if (fiscal_.currentStaffNo() != reader) failCashSync("Original cash reader changed");
  co_return payment;
}

// The binding is carried into the transaction as its JSON values and restored there, the same path
// that restoreCashSyncAs uses with the binding it finds in a capture.
QCoro::Task<OriginalCashSyncCommand> OriginalCashSynchronization::prepareCashSync(
    LocalFiscalScope scope, QString appVersion, OriginalCashSourceBinding binding,
    QString operationKey, PosTransaction* transaction) {
  const CashSyncJson values = binding.values();
  std::function<QCoro::Task<OriginalCashSyncCommand>(PosTransaction&)> body =
      [this, scope, appVersion, values, operationKey](PosTransaction& joined) {
        return prepareCashSyncIn(joined, scope, appVersion, values, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Proves the payment, renders the command, then either stores it in the journal row or compares it
// with the one stored. The rendering must depend on stored records and the given binding and
// version alone: a clock reading or a random value in it would make the next call differ from the
// capture and fail. Changing a key or a value here has the same effect on commands already
// captured.
QCoro::Task<OriginalCashSyncCommand> OriginalCashSynchronization::prepareCashSyncIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString appVersion,
    CashSyncJson bindingValues, QString operationKey, std::optional<QString> recordedStaffNo) {
  historyScope(scope);
  const OriginalCashSourceBinding binding = OriginalCashSourceBinding::restore(bindingValues);
  requireClientVersion(appVersion);
  auto reading = cashOperationAs(scope, operationKey, recordedStaffNo, &transaction);
  const POSBusinessOperation entry = co_await reading;
  auto verifying = verifiedCashAs(scope, entry, recordedStaffNo, &transaction);
  const POSBusinessPayment payment = co_await verifying;

  auto uploading =
      fiscal_.records().originalUpload(scope, payment.fiscalOperationKey, &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  auto recording =
      fiscal_.records().verifyOriginal(scope, payment.fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await recording;
  // Copied into a value because the parsed snapshot it comes from is a temporary.
  const CashSyncJson document = originalMember(readFiscalJson(record.snapshotJson), "document");
  if (!isOrdinaryCashDocument(document)) {
    failCashSync("Original cash requires its accurate ordinary F2/F1");
  }
  // A payment without a tip needs no grant at this point. With one, the signed grant has to
  // contain a cash tip policy. Which authority check runs depends on whether the row is read as a
  // recorded employee's history or as the current employee's own operation.
  if (payment.tipMinor > 0) {
    auto authorizing = recordedStaffNo
                           ? fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
                                 scope, entry, &transaction)
                           : fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(
                                 scope, entry, &transaction);
    const FiscalVerifiedGrant grant = co_await authorizing;
    if (!grant.cashTipPolicy()) {
      failCashSync(
          "Original cash tip requires its signed policy; keep the original for controlled "
          "recovery");
    }
  }
  // The binding names either an order or a settlement bill at the service. Its local number must
  // be that of the same thing: the payment's order number with an order id, otherwise its bill
  // number.
  const QString& sourceLocalNo = binding.orderId() ? payment.orderNo : payment.billNo;
  if (payment.currency != QLatin1String("EUR") || !isFiscalUlid(upload.operationKey()) ||
      record.operation != QLatin1String("issue") || binding.sourceLocalNo() != sourceLocalNo) {
    failCashSync("Original cash dependency or invoice type needs supported ingestion");
  }

  const CashSyncJson payload = readFiscalJson(entry.payloadJson);
  const CashSyncJson& facts = originalMember(payload, "facts");
  // FiscalInstant::utc is given thousandths of a millisecond, hence the factor: 1700000000123
  // becomes 1700000000123000. The source is the stored payment time, so each rendering gives the
  // same text.
  const std::optional<QString> at =
      fiscalRequestInstantText(FiscalInstant::utc(payment.occurredAtMillis * 1000));
  if (!at) failCashSync("Original cash and fiscal evidence is inconsistent");
  const std::string occurred = fiscalUtf8(*at);
  const QString scopeKey = scope.scopeKey();
  // Derived from the scope, the journal key and the hash of the fiscal original, so preparing the
  // same payment again gives the same key. The client version and the binding are not part of it.
  const QString batchKey = QStringLiteral("fiscal-cash-v1:") +
                           fiscalSnapshotFingerprint(CashSyncJson{
                               {"scope", fiscalUtf8(scopeKey)},
                               {"operation_key", fiscalUtf8(entry.operationKey)},
                               {"original_sha256", fiscalUtf8(upload.originalSha256())}});

  CashSyncJson operationPayload = CashSyncJson::object();
  // An advance carries its journal payload in any case, and so does a command that is being
  // captured for the first time. For a command already captured the capture decides: one without
  // business_original is rendered without it, since adding it would break the comparison below.
  if (isFiscalTextMember(facts, "collection_kind", "advance_payment") ||
      !entry.networkRequestJson || capturedWithOriginal(entry.networkRequestJson)) {
    operationPayload["business_original"] =
        CashSyncJson{{"version", 1}, {"payload_json", fiscalUtf8(entry.payloadJson)}};
  }
  operationPayload["provider"] = "manual";
  operationPayload["payment_method_id"] = binding.paymentMethodId();
  // The service receives the total including the tip. For 1210 and a tip of 90 the amount is 1300
  // and the tip amount 90.
  operationPayload["amount_minor"] =
      money(CashSyncJson(payment.amountMinor + payment.tipMinor), true);
  // The tip members are left out when there is no tip, instead of being sent as zero. Writing them
  // as zero would change the text of commands already captured.
  if (payment.tipMinor > 0) {
    operationPayload["tip_amount_minor"] = payment.tipMinor;
    operationPayload["money_contract"] = "tips_v1";
  }
  // The money handed over, before change. With 2000 received against an amount of 1300, the change
  // of 700 follows from the two.
  operationPayload["received_amount_minor"] = payment.tenderedMinor;
  operationPayload["currency"] = fiscalUtf8(payment.currency);
  // One of the two targets is written, never both. The second branch relies on the binding having
  // a settlement bill id when it has no order id.
  if (binding.orderId()) {
    operationPayload["order_id"] = *binding.orderId();
  } else {
    operationPayload["settlement_bill_id"] = *binding.settlementBillId();
  }

  // The upper members tie the command to its origin: the scope, the journal row, its payload and
  // the fiscal original. The batch body and the operation describe the single payment. Start and
  // finish are both the payment's own time and not the time of preparing, which keeps the text
  // repeatable, and the idempotency key is the journal key, so a repeated sending names the same
  // operation.
  const CashSyncJson command{{"version", 1},
                             {"scope", scope.toJson()},
                             {"operation_key", fiscalUtf8(entry.operationKey)},
                             {"request_fingerprint", fiscalUtf8(entry.requestFingerprint)},
                             {"local_payload_fingerprint", fiscalUtf8(fiscalSnapshotFingerprint(
                                                               payload, kCashSyncPayloadBudget))},
                             {"fiscal_operation_key", fiscalUtf8(payment.fiscalOperationKey)},
                             {"original_sha256", fiscalUtf8(upload.originalSha256())},
                             {"binding", binding.values()},
                             {"batch_key", fiscalUtf8(batchKey)},
                             {"batch_body",
                              {{"client_batch_key", fiscalUtf8(batchKey)},
                               {"shift_id", binding.shiftId()},
                               {"operation_count", 1},
                               {"client_started_at", occurred},
                               {"client_finished_at", occurred},
                               {"app_version", fiscalUtf8(appVersion)}}},
                             {"operation",
                              {{"local_operation_id", fiscalUtf8(payment.paymentNo)},
                               {"operation_type", "payment_create"},
                               {"entity_type", "payment_transaction"},
                               {"entity_local_key", fiscalUtf8(payment.paymentNo)},
                               {"idempotency_key", fiscalUtf8(entry.operationKey)},
                               {"occurred_at", occurred},
                               {"payload", operationPayload}}}};
  const QString text = fiscalCanonicalJson(command, kOriginalCashCommandBudget);

  // A row that has its command keeps it. Preparing again with the same binding and version gives
  // the same text and passes; another payment method or client version gives a different text and
  // fails without touching the row.
  if (entry.networkRequestJson) {
    if (*entry.networkRequestJson != text) {
      failCashSync("Original cash network command cannot be rebound");
    }
  } else {
    // Compare-and-set on the row as it was proven: a capture or change by another writer since
    // then changes no row, and the other capture stays.
    const QString operation = entry.operationKey;
    const QString payloadText = entry.payloadJson;
    const QString fingerprintText = entry.requestFingerprint;
    std::function<std::optional<QString>(PosSqlConnection&)> capturing =
        [scopeKey, operation, payloadText, fingerprintText,
         text](PosSqlConnection& c) -> std::optional<QString> {
      const int changed = c.execute(
          QStringLiteral("UPDATE pos_business_operations SET network_request_json=? WHERE "
                         "scope_key=? AND operation_key=? AND network_request_json IS NULL AND "
                         "payload_json=? AND request_fingerprint=?"),
          {text, scopeKey, operation, payloadText, fingerprintText});
      // No changed row means that the command was captured or the row altered in the meantime. The
      // empty result becomes the failure below, so the text rendered here is not returned as if it
      // had been stored.
      if (changed != 1) return std::nullopt;
      // The stored text is read back on the same connection and compared outside, so the command
      // returned is the one the journal really holds.
      const std::optional<PosSqlValue> stored =
          c.scalar(QStringLiteral("SELECT network_request_json FROM pos_business_operations "
                                  "WHERE scope_key=? AND operation_key=?"),
                   {scopeKey, operation});
      if (!stored || !std::holds_alternative<QString>(*stored)) return std::nullopt;
      return std::get<QString>(*stored);
    };
    auto writing = transaction.run(std::move(capturing));
    const std::optional<QString> stored = co_await writing;
    if (!stored || *stored != text) failCashSync("Original cash network command cannot be rebound");
  }

  // A row read as a recorded employee's history is rendered without queuing anything, and an
  // ingested one has nothing left to send. Otherwise the action is queued in the transaction that
  // captured the command, so the two are committed together or not at all. It carries the key and
  // the hash, not the command text.
  if (!recordedStaffNo && entry.status != QLatin1String("ingested")) {
    const POSLocalQueueSyncAction action = originalBusinessSyncAction(
        QStringLiteral("fiscal.cash.sync"), scope,
        CashSyncJson{{"operation_key", fiscalUtf8(entry.operationKey)},
                     {"original_sha256", fiscalUtf8(upload.originalSha256())}});
    SqlPOSLocalQueueRepository queue(*database_);
    auto queuing = queue.enqueueSyncAction(transaction, action);
    co_await queuing;
  }
  historyScope(scope);
  co_return OriginalCashSyncCommand(text);
}

// Restores the command of the signed-in employee's own payment.
QCoro::Task<OriginalCashSyncCommand> OriginalCashSynchronization::restoreCashSync(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  return restoreCashSyncAs(std::move(scope), std::move(operationKey), std::nullopt, transaction);
}

// Restores the command of a payment that the named employee recorded, whoever is signed in. With a
// recorded employee given, the shared path below queues no sync action.
QCoro::Task<OriginalCashSyncCommand> OriginalCashSynchronization::restoreCashSyncOf(
    LocalFiscalScope scope, QString operationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return restoreCashSyncAs(std::move(scope), std::move(operationKey), std::move(recordedStaffNo),
                           transaction);
}

// Does not simply return the captured text. It takes the version and the binding out of the
// capture and prepares the command again, so the payment is proven afresh and the new rendering
// must equal the capture. For an own payment still pending this also passes through the queuing
// step, so a restore is not purely a read.
QCoro::Task<OriginalCashSyncCommand> OriginalCashSynchronization::restoreCashSyncAs(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashSyncCommand>(PosTransaction&)> body =
      [this, scope, operationKey,
       recordedStaffNo](PosTransaction& joined) -> QCoro::Task<OriginalCashSyncCommand> {
    auto reading = cashOperationAs(scope, operationKey, recordedStaffNo, &joined);
    const POSBusinessOperation entry = co_await reading;
    if (!entry.networkRequestJson) failCashSync("Original cash command not prepared");
    CashSyncJson captured;
    // Text that cannot be parsed, that is no object or that is not in canonical form ends as null
    // here. The three cases then share the one failure below.
    try {
      captured = readFiscalJson(*entry.networkRequestJson);
      if (!captured.is_object() ||
          fiscalCanonicalJson(captured, kOriginalCashCommandBudget) != *entry.networkRequestJson) {
        captured = nullptr;
      }
    } catch (const PosError&) {
      captured = nullptr;
    }
    if (!captured.is_object() || !originalMember(captured, "batch_body").is_object() ||
        !originalMember(captured, "binding").is_object()) {
      failCashSync("Original cash network command is invalid");
    }
    // Taking the values from a restored binding, and not from the raw member, means that a binding
    // its own type does not accept stops here.
    const CashSyncJson bindingValues =
        OriginalCashSourceBinding::restore(captured.at("binding")).values();
    const CashSyncJson& version = originalMember(captured.at("batch_body"), "app_version");
    if (!version.is_string()) failCashSync("Original cash network command is invalid");
    // The version comes from the capture and not from the running client. After an update the
    // current version would give a different text, and the command could no longer be restored.
    auto preparing =
        prepareCashSyncIn(joined, scope, fiscalText(version.get_ref<const std::string&>()),
                          bindingValues, operationKey, recordedStaffNo);
    OriginalCashSyncCommand command = co_await preparing;
    co_return command;
  };
  return database_->transaction(transaction, std::move(body));
}

// Queues the task of finding the payment's identifiers at the service and returns the id of the
// queue item. The payment must be the signed-in employee's own and is proven before anything is
// queued, so a changed payment does not reach the queue. The selector tells which accepted order
// source to look in.
QCoro::Task<qint64> OriginalCashSynchronization::enqueueCashSourceResolution(
    LocalFiscalScope scope, QString operationKey, QString appVersion,
    OfflineOrderSourceSelector selector, PosTransaction* transaction) {
  const CashSyncJson selectorValues = selector.values();
  std::function<QCoro::Task<qint64>(PosTransaction&)> body =
      [this, scope, operationKey, appVersion,
       selectorValues](PosTransaction& joined) -> QCoro::Task<qint64> {
    historyScope(scope);
    const OfflineOrderSourceSelector restored = OfflineOrderSourceSelector::restore(selectorValues);
    auto reading = cashOperation(scope, operationKey, &joined);
    const POSBusinessOperation entry = co_await reading;
    auto verifying = verifiedCash(scope, entry, &joined);
    // The payment itself is not needed here; the await lets a failed proof stop the method.
    co_await verifying;
    requireClientVersion(appVersion);
    const POSLocalQueueSyncAction action =
        originalBusinessSyncAction(QStringLiteral("fiscal.cash.resolve"), scope,
                                   CashSyncJson{{"operation_key", fiscalUtf8(entry.operationKey)},
                                                {"source", restored.values()},
                                                {"app_version", fiscalUtf8(appVersion)}});
    SqlPOSLocalQueueRepository queue(*database_);
    qint64 id = 0;
    // The queue reports a mismatch when the action does not agree with a row it already holds.
    // That is turned into this class's own failure: a payment's selector is not replaced by
    // another.
    try {
      auto queuing = queue.enqueueSyncAction(joined, action);
      id = co_await queuing;
    } catch (const POSLocalQueueRowMismatch&) {
      failCashSync("Original cash source selector cannot be rebound");
    }
    // Looks at the row that the returned id stands for. It must hold exactly the payload built
    // above, so an id that leads to other content is not passed on as a success.
    std::function<std::optional<PosSqlValue>(PosSqlConnection&)> readBack =
        [id](PosSqlConnection& c) {
          return c.scalar(
              QStringLiteral("SELECT payload_json FROM pos_local_queue_items WHERE id = ?"), {id});
        };
    auto back = joined.run(std::move(readBack));
    const std::optional<PosSqlValue> stored = co_await back;
    if (!stored || !std::holds_alternative<QString>(*stored) ||
        std::get<QString>(*stored) != action.payloadJson) {
      failCashSync("Original cash source selector cannot be rebound");
    }
    historyScope(scope);
    co_return id;
  };
  return database_->transaction(transaction, std::move(body));
}

// Starts the resolution from an order number. An order without a source snapshot, or whose
// creation has no final receipt yet, leads to a quiet return, since there is nothing to resolve
// against. More than one creation, or none, is an error.
QCoro::Task<void> OriginalCashSynchronization::enqueueCashOrderSource(LocalFiscalScope scope,
                                                                      QString orderNo,
                                                                      PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  auto ordering = originalBusinessOrderRow(*database_, transaction, scopeKey, orderNo);
  const POSBusinessOrder order = co_await ordering;
  const CashSyncJson draft = readFiscalJson(order.fiscalDraftJson);
  // The draft is looked at first, which spares the journal search for orders that have no source
  // snapshot.
  if (!draft.is_object() || !draft.contains("source_order_snapshot")) co_return;
  auto listing = locatedOriginalOperations(
      *database_, transaction, scopeKey,
      OriginalOperationLookup{
          {QStringLiteral("order.create")}, QStringLiteral("order_no"), orderNo, 2, {}, {}});
  const std::vector<POSBusinessOperation> creations = co_await listing;
  if (creations.size() != 1) failCashSync("Original local order reference is ambiguous");
  const POSBusinessOperation& create = creations.front();
  const CashSyncJson facts = originalMember(originalOperationBody(create), "facts");
  // The creation's own facts must name the snapshot too, because the next step takes the client
  // version from there. The receipt is needed since the saved source is read from a received
  // order.
  if (!facts.is_object() || !facts.contains("source_order_snapshot") || !create.finalReceiptJson) {
    co_return;
  }
  auto queuing = enqueueOrderCashDependencies(scope, create.operationKey, transaction);
  co_await queuing;
}

// Queues a resolution for each cash payment of the order that is not yet ingested, all with the
// same selector. It does nothing while the order has no receipt, or when no saved source can be
// read from it; a receipt without a readable command is an error.
QCoro::Task<void> OriginalCashSynchronization::enqueueOrderCashDependencies(
    LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction) {
  auto sourcing = orderSynchronization_.sourceOrderOperation(scope, sourceOrderOperationKey,
                                                             std::nullopt, transaction);
  const POSBusinessOperation source = co_await sourcing;
  if (!source.finalReceiptJson) co_return;
  auto commanding =
      orderSynchronization_.readOrderSync(scope, sourceOrderOperationKey, transaction);
  const std::optional<OriginalOrderSyncCommand> command = co_await commanding;
  if (!command) failCashSync("Original order command missing");
  const std::optional<CashSyncJson> saved =
      OriginalOrderSynchronization::savedOrderSource(*command, source);
  if (!saved) co_return;
  // The batch id is checked to be an integer before get is called, because the library would
  // convert a fraction such as 12.7 to 12 without complaint.
  const CashSyncJson& batchId = originalMember(*saved, "batch_id");
  if (!batchId.is_number_integer()) throw PosTypeError();
  const CashSyncJson facts = originalMember(originalOperationBody(source), "facts");
  const QString orderNo = originalText(originalMember(facts, "order_no"));
  // The version recorded when the order was made is used, not that of the running client, so
  // repeating this after an update queues the same payload for the same payment and does not run
  // into the mismatch check.
  const QString appVersion =
      originalText(originalMember(originalMember(facts, "source_order_snapshot"), "app_version"));
  // The order operation's key is given in both places of the selector, next to the batch id from
  // the saved source.
  const OfflineOrderSourceSelector selector(batchId.get<qint64>(), source.operationKey,
                                            source.operationKey);

  const QString scopeKey = scope.scopeKey();
  // Here an order may have several payments, so the lookup is not limited to two. Ingested ones
  // are filtered out in the query, as their command has already been accepted.
  auto listing =
      locatedOriginalOperationKeys(*database_, transaction, scopeKey,
                                   OriginalOperationLookup{{QStringLiteral("payment.cash")},
                                                           QStringLiteral("order_no"),
                                                           orderNo,
                                                           kOriginalLookupEvery,
                                                           QStringLiteral("status != 'ingested'"),
                                                           {}});
  const std::vector<QString> payments = co_await listing;
  // The payments are handled one after another in the order of the list, and a failure ends the
  // loop. Since each goes through cashOperation, a payment recorded by an employee other than the
  // one signed in is such a failure. When a transaction is passed in, the resolutions join it;
  // without one, each call opens its own and those already queued remain.
  for (const QString& key : payments) {
    auto resolving = enqueueCashSourceResolution(scope, key, appVersion, selector, transaction);
    co_await resolving;
  }
}

}  // namespace pos
