// A final settlement counts as accepted only when the command rebuilt today from its stored facts
// and its dependencies' receipts is byte for byte the one captured before sending, and the
// service's receipt names exactly this settlement, its money and its fiscal record.
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"

#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using FinalSyncJson = nlohmann::ordered_json;

// Ceiling passed with each comparison, payload hash and marker in this file; the command itself is
// written and read back under its own kOriginalFinalSyncCommandBudget.
constexpr qint64 kFinalSyncValueBudget = 262144;

// The state failure of the whole synchronization. The text is read as Latin-1, so messages passed
// in must stay within that character set.
[[noreturn]] void failFinalSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Waiting is kept apart from contradiction: a dependency without an accepted receipt throws this
// type, while records that disagree throw PosStateError through failFinalSync. Turning one into
// the other would make a settlement that merely has to wait look broken, or the reverse.
[[noreturn]] void finalSyncDependencyPending() {
  throw POSOriginalDependencyPending(POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
                                     QStringLiteral("Original final dependency is not accepted"));
}

// One message for the two checks in requireCashFinalPrepaymentReceipt that tie a receipt to its
// settlement: the member by member match and the zero-balance flag.
[[noreturn]] void finalReceiptDiffers() {
  failFinalSync("Final37 receipt identifies another original application");
}

// Equality of canonical text rather than of JSON objects, so both sides go through the same writer
// first. Two nulls are equal, which lets an expected null match a null member.
bool sameFinalSyncValue(const FinalSyncJson& one, const FinalSyncJson& other) {
  return fiscalCanonicalJson(one, kFinalSyncValueBudget) ==
         fiscalCanonicalJson(other, kFinalSyncValueBudget);
}

// A value that is no strict integer reads as an empty optional, and that equals no number, so a
// wrong type gives false here instead of an exception.
bool isFinalSyncInteger(const FinalSyncJson& value, qint64 expected) {
  return fiscalStrictInteger(value) == expected;
}

// The receipt state a row's status allows; none when the row is not accepted yet.
bool finalRowAccepted(const POSBusinessOperation& row) {
  // Status and stored receipt have to agree. Neither present means not accepted yet and gives
  // false; both present gives true; an ingested row without a receipt, or a receipt on a row with
  // another status, throws. Callers may therefore use the call for its throws alone.
  const bool ingested = row.status == QLatin1String("ingested");
  if (!row.finalReceiptJson) {
    if (ingested) failFinalSync("Final37 application receipt missing");
    return false;
  }
  if (!ingested) failFinalSync("Final application receipt/status differs");
  return true;
}

// Lookup that yields null instead of throwing for an absent key, leaving the decision to the
// comparison that follows.
FinalSyncJson finalSyncMember(const FinalSyncJson& values, const char* key) {
  return fiscalMemberOrNull(values, key);
}

}  // namespace

// Parses the held text anew on every call and returns an independent object, so callers that need
// several members keep the result in a local.
FinalSyncJson OriginalFinalApplicationSyncCommand::values() const {
  FinalSyncJson decoded = readFiscalJson(text_);
  if (!decoded.is_object()) throw PosTypeError();
  return decoded;
}

// Reads the key out of the command text instead of holding it separately, so the two cannot drift
// apart.
QString OriginalFinalApplicationSyncCommand::batchKey() const {
  return originalText(originalMember(values(), "batch_key"));
}

// Admits the scope for history again and checks that the employee at work is still the one noted
// when the read began. It runs before and after the caller's action, because the current employee
// can change while a coroutine is suspended.
void OriginalCashFinalPrepaymentSynchronization::requireCashFinalReader(
    const LocalFiscalScope& scope, const QString& staffNo) const {
  historyScope(scope);
  if (fiscal_.currentStaffNo() != staffNo)
    failFinalSync("Original final dependency reader changed");
}

// ---- The sync read

QCoro::Task<void> OriginalCashFinalPrepaymentSynchronization::withReadCashFinalPrepaymentSync(
    LocalFiscalScope scope, QString operationKey, CashFinalSyncAction action,
    PosTransaction* transaction) {
  // This method is no coroutine, so its parameters are gone once it returns the task; the body
  // therefore captures them by value. Capturing by reference would leave the transaction running
  // on dead parameters.
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, operationKey, action](PosTransaction& joined) -> QCoro::Task<void> {
    historyScope(scope);
    validateFiscalReference(operationKey);
    auto reading = cashFinalApplications_.cashFinalStoredOperation(scope, operationKey, joined);
    const std::optional<POSBusinessOperation> row = co_await reading;
    if (!row) failFinalSync("Actual final application missing");
    // Without a captured request there is nothing to compare, so the action receives null and
    // nothing about the settlement has been proven yet. Each action has to decide what null means:
    // the acceptance check fails on it, and the receipt read first verifies the application and
    // then fails.
    if (!row->networkRequestJson) {
      auto acting = action(nullptr, joined);
      co_await acting;
      co_return;
    }
    const QString captured = *row->networkRequestJson;
    // The captured text supplies the inputs of the rebuild as well as the text the result is
    // compared with.
    const std::optional<FinalSyncJson> capture = originalFinalCapturedRequest(captured);
    if (!capture) failFinalSync("Exact captured final network request required");
    // Both ids can be dereferenced without a further test because originalFinalCapturedRequest
    // returns none unless each is a strict integer.
    const qint64 restaurantId = *fiscalStrictInteger(capture->at("restaurant_id"));
    const qint64 terminalId = *fiscalStrictInteger(capture->at("terminal_id"));
    // The version comes from the capture, not from the running application. After an update
    // between capture and rebuild, the current version would change the command's bytes and a
    // genuine request would be reported as changed.
    const QString appVersion =
        originalText(originalMember(capture->at("batch_body"), "app_version"));
    // Wraps the caller's action so that it runs only after the comparison. The pointer needs no
    // null test here, since withCashFinalSyncCommandFromOperation passes the address of a real
    // read each time.
    CashFinalSyncAction held = [captured, action](const CurrentCashFinalPrepaymentSyncRead* read,
                                                  PosTransaction& inner) -> QCoro::Task<void> {
      // Two comparisons: the rebuilt command must equal the captured text, and the row carried by
      // the freshly verified application must still hold that same text. The second catches a row
      // whose captured request differs from the one read at the start.
      if (read->command.canonicalJson() != captured ||
          read->application.operation().networkRequestJson != captured) {
        failFinalSync("Original final network request changed");
      }
      auto acting = action(read, inner);
      co_await acting;
    };
    // Runs on the transaction already joined, so the row, the rebuild and the caller's action
    // share one view of the database.
    auto building = withCashFinalSyncCommandFromOperation(scope, *row, restaurantId, terminalId,
                                                          appVersion, std::move(held), &joined);
    co_await building;
  };
  return database_->transaction(transaction, std::move(body));
}

// Proves the settlement from its stored row, opens the dependency read of its order, verifies the
// application inside it, builds the command and hands both to the action. The ids and the version
// are arguments because they go into the command's text; the sync read passes those of the
// captured request.
QCoro::Task<void> OriginalCashFinalPrepaymentSynchronization::withCashFinalSyncCommandFromOperation(
    LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId, qint64 terminalId,
    QString appVersion, CashFinalSyncAction action, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, operation, restaurantId, terminalId, appVersion,
       action](PosTransaction& joined) -> QCoro::Task<void> {
    // The settlement's evidence and its order's sources rest on the same grants, records and
    // projections: each is asked of the core once.
    const FiscalGrantWalk grants;
    historyScope(scope);
    // Noted before the first wait, so that the later checks compare with whoever started the read.
    const QString reader = fiscal_.currentStaffNo();
    // The evidence has to come first: it names the source order, and without that key the
    // dependency read below cannot be opened.
    auto proving = cashFinalApplications_.cashFinalAppliedEvidence(scope, operation, joined);
    const OriginalCashFinalAppliedEvidence evidence = co_await proving;
    const QString source = evidence.request().sourceOrderOperationKey();
    // Evidence, ids and action are captured by value, since the dependency read takes this
    // callable over and runs it itself.
    auto within = [this, scope, evidence, restaurantId, terminalId, appVersion, action,
                   reader](const OriginalMutationReadHandle& read) -> QCoro::Task<bool> {
      // A local copy of the transaction handle, because the read arrives as const while the
      // command builder and the action take a mutable reference.
      PosTransaction inner = read.transaction;
      // The evidence was gathered before the dependency read was opened; this verifies the
      // application against its sources within that read, and the command is built from the
      // verified result alone.
      auto verifying = cashFinalApplications_.verifyCashFinalApplicationSource(
          scope, evidence.operation(), evidence, read);
      const OriginalCashFinalPrepaymentApplication application = co_await verifying;
      auto building = cashFinalSyncCommandFromCurrentApplication(scope, application, restaurantId,
                                                                 terminalId, appVersion, inner);
      const OriginalCashFinalPrepaymentSyncCommand command = co_await building;
      requireCashFinalReader(scope, reader);
      // Lives in this coroutine's frame. The action may use the pointer until its task has
      // finished, but must copy whatever it wants to keep.
      const CurrentCashFinalPrepaymentSyncRead current{command, application};
      auto acting = action(&current, inner);
      co_await acting;
      // Repeated after the action because the action can itself suspend. A change of employee in
      // the meantime throws inside the transaction instead of letting the read end normally.
      requireCashFinalReader(scope, reader);
      // The value carries no meaning; the await of the dependency read discards it.
      co_return true;
    };
    // Whoever syncs or hands it over, the order is read as the settlement's employee recorded it.
    auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyReadOf(
        scope, source, evidence.operation().staffNo, std::move(within), &joined);
    co_await reading;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- The shared builders

QString originalFinalSyncBatchKey(const char* prefix, const LocalFiscalScope& scope,
                                  const QString& operationKey, const QString& requestFingerprint) {
  // Derived purely from scope, operation key and request fingerprint, so building the same
  // settlement again gives the same key. The prefix keeps kinds of act apart: a cash final
  // settlement gets "fiscal-final-prepayment-v1:" followed by the fingerprint.
  return QString::fromLatin1(prefix) +
         fiscalSnapshotFingerprint(
             FinalSyncJson{{"scope", fiscalUtf8(scope.scopeKey())},
                           {"operation_key", fiscalUtf8(operationKey)},
                           {"request_fingerprint", fiscalUtf8(requestFingerprint)}});
}

// The row keeps milliseconds and the instant is built from a value a thousand times larger:
// 1700000000123 becomes 1700000000123000. None is returned when the instant has no request text,
// and the command builder treats that as a changed original.
std::optional<std::string> originalFinalSyncInstant(const POSBusinessOperation& row) {
  const std::optional<QString> at =
      fiscalRequestInstantText(FiscalInstant::utc(row.occurredAtMillis * 1000));
  if (!at) return std::nullopt;
  return fiscalUtf8(*at);
}

// Builds the envelope around one operation. Every value comes from the row, the dependencies or
// the arguments and none from a clock, which is what allows a later rebuild to be compared byte
// for byte with the capture.
FinalSyncJson originalFinalSyncDocument(const OriginalFinalSyncDocument& parts) {
  const POSBusinessOperation& row = parts.row;
  // The hash is taken over the parsed payload, so it goes through canonical writing, while the
  // operation itself carries the stored payload text as it stands.
  const FinalSyncJson payload = readFiscalJson(row.payloadJson);
  const FinalSyncJson shiftId = finalSyncMember(parts.dependencies.shift, "id");
  const std::string batchKey = fiscalUtf8(parts.batchKey);
  // The batch key and the shift id each appear twice, at the top and inside batch_body, and are
  // read once so the copies agree. The batch holds a single operation, hence the count of 1 and
  // the settlement's own instant as both start and finish.
  return FinalSyncJson{
      {"version", 1},
      {"scope", parts.scope.toJson()},
      {"restaurant_id", parts.restaurantId},
      {"terminal_id", parts.terminalId},
      {"order_id", finalSyncMember(parts.dependencies.source, "order_id")},
      {"shift_id", shiftId},
      {"authorization_no", fiscalUtf8(parts.authorizationNo)},
      {"operation_key", fiscalUtf8(row.operationKey)},
      {"operation_type", fiscalUtf8(row.operationType)},
      {"operation_sequence", row.operationSequence},
      {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
      {"payload_sha256", fiscalUtf8(fiscalSnapshotFingerprint(payload, kFinalSyncValueBudget))},
      {"batch_key", batchKey},
      {"batch_body",
       {{"client_batch_key", batchKey},
        {"shift_id", shiftId},
        {"operation_count", 1},
        {"client_started_at", parts.occurredAt},
        {"client_finished_at", parts.occurredAt},
        {"app_version", fiscalUtf8(parts.appVersion)}}},
      {"operation", parts.operation}};
}

// Operation for a settlement without a payment. The entity is the order, and the row's operation
// key serves as both local id and idempotency key; a settlement with a payment uses the payment
// number as local id instead. The payload is embedded as text, so its stored bytes are kept.
FinalSyncJson originalZeroApplicationOperation(const POSBusinessOperation& row,
                                               const QString& orderNo,
                                               const std::string& occurredAt) {
  return FinalSyncJson{
      {"local_operation_id", fiscalUtf8(row.operationKey)},
      {"operation_type", "prepayment_apply_original"},
      {"entity_type", "order"},
      {"entity_local_key", fiscalUtf8(orderNo)},
      {"idempotency_key", fiscalUtf8(row.operationKey)},
      {"occurred_at", occurredAt},
      {"payload",
       {{"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(row.payloadJson)}}}}}};
}

// Accepts captured text only when it reads as an object within the command budget, holds a
// batch_body object and carries both ids as strict integers. Callers rely on this when they
// dereference the ids, so loosening a test here needs a new test there.
std::optional<FinalSyncJson> originalFinalCapturedRequest(const QString& captured) {
  std::optional<FinalSyncJson> capture =
      canonicalOriginalObject(captured, kOriginalFinalSyncCommandBudget);
  // The test for an empty capture has to stay first, because the others dereference it.
  if (!capture || !finalSyncMember(*capture, "batch_body").is_object() ||
      !fiscalStrictInteger(finalSyncMember(*capture, "restaurant_id")) ||
      !fiscalStrictInteger(finalSyncMember(*capture, "terminal_id"))) {
    return std::nullopt;
  }
  return capture;
}

// Rebuilds the text that a fiscal record must carry once its receipt is accepted. It is compared
// as a whole string, so adding, dropping or renaming a member would make markers already stored
// differ. An absent receipt reference is written as null, not left out.
QString originalFinalIngestionMarker(const LocalFiscalScope& scope, const POSFiscalRecord& record,
                                     const std::optional<QString>& receiptReference) {
  const FinalSyncJson marker{
      {"version", 1},
      {"installation_no", fiscalUtf8(scope.installationNo())},
      {"operation_key", fiscalUtf8(record.operationKey)},
      {"record_sequence", record.recordSequence},
      {"record_hash", fiscalUtf8(record.recordHash)},
      {"state", "ingested"},
      {"server_receipt_reference",
       receiptReference ? FinalSyncJson(fiscalUtf8(*receiptReference)) : FinalSyncJson()},
      {"resolves_receipt_reference", nullptr}};
  return fiscalCanonicalJson(marker, kFinalSyncValueBudget);
}

// Collects what a receipt must repeat, from three places: the command that was built, the stored
// row and the settlement request. The caller adds the money members. The marker key names the part
// of the row's facts that holds the completion's payload hash, "final_consumption" for a cash
// final settlement.
FinalSyncJson originalFinalReceiptEntries(const LocalFiscalScope& scope, const FinalSyncJson& built,
                                          const POSBusinessOperation& row,
                                          const FinalSyncJson& request, const char* markerKey) {
  const FinalSyncJson facts = finalSyncMember(readFiscalJson(row.payloadJson), "facts");
  FinalSyncJson expected{
      {"scope", scope.toJson()},
      {"authorization_no", finalSyncMember(built, "authorization_no")},
      {"local_operation_id",
       finalSyncMember(finalSyncMember(built, "operation"), "local_operation_id")},
      {"operation_key", fiscalUtf8(row.operationKey)},
      {"operation_type", fiscalUtf8(row.operationType)},
      {"operation_sequence", row.operationSequence},
      {"payload_sha256", finalSyncMember(built, "payload_sha256")},
      {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
      {"staff_no", fiscalUtf8(row.staffNo)},
      {"order_id", finalSyncMember(built, "order_id")},
      {"shift_id", finalSyncMember(built, "shift_id")},
      {"currency", "EUR"},
      {"completion_payload_sha256",
       finalSyncMember(finalSyncMember(facts, markerKey), "completion_payload_sha256")},
      {"control_payload_sha256", finalSyncMember(facts, "control_payload_sha256")}};
  // These members have the same name in the request and in the receipt, so they are copied across
  // unchanged.
  for (const char* key :
       {"order_no", "bill_no", "shift_no", "source_order_operation_key", "source_content_sha256",
        "source_fingerprint", "completion_operation_key", "quote_fingerprint"}) {
    expected[key] = finalSyncMember(request, key);
  }
  return expected;
}

// Runs one way: every expected entry must be found with an equal value, while further members of
// the receipt are not looked at here. A new expectation therefore has to be added to the expected
// entries to have any effect.
bool originalFinalReceiptMatches(const FinalSyncJson& receipt, const FinalSyncJson& expected,
                                 const POSBusinessOperation& row) {
  for (auto entry = expected.begin(); entry != expected.end(); ++entry) {
    if (!sameFinalSyncValue(finalSyncMember(receipt, entry.key().c_str()), entry.value())) {
      return false;
    }
  }
  // The time is compared as an instant cut to the row's milliseconds and not as text, so another
  // spelling of the same moment still matches. A member that is no string, or that cannot be read
  // as an instant, makes the receipt differ.
  const FinalSyncJson occurredAt = finalSyncMember(receipt, "occurred_at_utc");
  const std::optional<FiscalInstant> occurred =
      occurredAt.is_string() ? readFiscalReceiptInstant(originalText(occurredAt))
                             : std::optional<FiscalInstant>();
  return occurred && LocalBusinessFrame::occurrenceMillis(*occurred) == row.occurredAtMillis;
}

// Replaces the full payment basis text by its hash, the form in which a zero receipt is compared.
// The completion is taken by value, so erasing and adding members leaves the caller's object
// alone. None means that the input is no object or has no basis text.
std::optional<FinalSyncJson> originalZeroCompletionDigest(FinalSyncJson completion) {
  if (!completion.is_object() ||
      !finalSyncMember(completion, "payment_basis_snapshot").is_string()) {
    return std::nullopt;
  }
  // Copied out before the erase, since the hash is computed from it afterwards.
  const QString snapshot = originalText(completion.at("payment_basis_snapshot"));
  completion.erase("payment_basis_snapshot");
  completion["payment_basis_sha256"] = fiscalUtf8(fiscalPaymentBasisSha256(snapshot));
  return completion;
}

// ---- The command

QCoro::Task<OriginalFinalSyncDependencies>
OriginalCashFinalPrepaymentSynchronization::finalSyncDependencies(LocalFiscalScope scope,
                                                                  OriginalFinalSyncSource keys,
                                                                  qint64 restaurantId,
                                                                  qint64 terminalId,
                                                                  PosTransaction& transaction) {
  // The order and its pickup are history whoever settles: each is read as the employee who
  // recorded it, since a colleague may settle or hand over another's order.
  auto creating = originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(),
                                               keys.sourceOrderOperationKey);
  // Taken from the order's own row and used for both the command and the receipt read below.
  const QString creator = (co_await creating).staffNo;
  auto ordering = orderSynchronization_.readOrderSyncOf(scope, keys.sourceOrderOperationKey,
                                                        creator, &transaction);
  const std::optional<OriginalOrderSyncCommand> orderCommand = co_await ordering;
  std::optional<OfflineOrderSourceReceipt> orderReceipt;
  // A receipt can be checked only against a command. Without one the receipt stays empty and the
  // read ends as pending further down.
  if (orderCommand) {
    auto receiving =
        orderSynchronization_.readOrderSourceReceiptOf(scope, *orderCommand, creator, &transaction);
    orderReceipt = co_await receiving;
  }
  auto completing = originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(),
                                                 keys.completionOperationKey);
  const QString completer = (co_await completing).staffNo;
  auto fulfilling = fulfillmentSynchronization_.readOriginalFulfillmentSyncOf(
      scope, keys.completionOperationKey, completer, &transaction);
  const std::optional<OriginalFulfillmentSyncCommand> fulfillmentCommand = co_await fulfilling;
  std::optional<OfflineOriginalFulfillmentReceipt> fulfillmentReceipt;
  if (fulfillmentCommand) {
    auto receiving = fulfillmentSynchronization_.readOriginalFulfillmentReceiptOf(
        scope, *fulfillmentCommand, completer, &transaction);
    fulfillmentReceipt = co_await receiving;
  }
  // Both receipts are needed before anything is compared. Passing this line also proves that the
  // fulfillment command exists, because its receipt is set only inside the branch that tested it;
  // the dereferences below depend on that.
  if (!orderReceipt || !fulfillmentReceipt) finalSyncDependencyPending();

  // The advances and refunds behind the quote. Each must be stored with a receipt and be marked
  // ingested; one that is not makes the whole settlement wait, even if the others are accepted.
  for (const QString& key : keys.dependencyKeys) {
    auto depending = cashFinalApplications_.cashFinalStoredOperation(scope, key, transaction);
    const std::optional<POSBusinessOperation> dependency = co_await depending;
    if (!dependency || !dependency->finalReceiptJson ||
        dependency->status != QLatin1String("ingested")) {
      finalSyncDependencyPending();
    }
    // The returned state is not used; the read is awaited so that a failure in it stops the
    // settlement here.
    auto syncing = businessRead_.readOriginalOperationSyncState(scope, *dependency, &transaction);
    co_await syncing;
  }
  // The shift is read as the employee who recorded the settlement, unlike the order and the
  // pickup, which have their own employees.
  auto shifting = shiftSynchronization_.originalShiftOpeningReferenceOf(scope, keys.shiftNo,
                                                                        keys.staffNo, &transaction);
  const FinalSyncJson shift = co_await shifting;

  const FinalSyncJson source = orderReceipt->values();
  const FinalSyncJson fulfillment = fulfillmentCommand->values();
  const FinalSyncJson fulfilled = fulfillmentReceipt->values();
  // Ties the records to one another and to the ids of the command. Order, pickup and shift must
  // name the same restaurant and terminal, the pickup's receipt must name the order id the order's
  // receipt gave, and its payload hash must be the one the settlement was computed from. Accepted
  // records of another order or device fail here.
  const bool paired =
      isFinalSyncInteger(finalSyncMember(source, "restaurant_id"), restaurantId) &&
      isFinalSyncInteger(finalSyncMember(source, "terminal_id"), terminalId) &&
      isOriginalTextValue(finalSyncMember(source, "entity_local_key"), keys.orderNo) &&
      isFinalSyncInteger(finalSyncMember(fulfillment, "restaurant_id"), restaurantId) &&
      isFinalSyncInteger(finalSyncMember(fulfillment, "terminal_id"), terminalId) &&
      sameFinalSyncValue(finalSyncMember(fulfilled, "order_id"),
                         finalSyncMember(source, "order_id")) &&
      sameFinalSyncValue(finalSyncMember(fulfilled, "payload_sha256"),
                         keys.completionPayloadSha256) &&
      isFinalSyncInteger(finalSyncMember(shift, "restaurant_id"), restaurantId) &&
      isFinalSyncInteger(finalSyncMember(shift, "terminal_id"), terminalId) &&
      isOriginalTextValue(finalSyncMember(shift, "shift_no"), keys.shiftNo) &&
      isOriginalTextValue(finalSyncMember(shift, "currency"), QStringLiteral("EUR"));
  // The message comes from the caller, so each kind of settlement reports the mismatch in its own
  // words.
  if (!paired) failFinalSync(keys.differs);
  // The pickup served only for the checks above; the command takes its ids from the order's
  // receipt and the shift reference.
  co_return OriginalFinalSyncDependencies{source, shift};
}

// Gate ahead of any command building. The money calls are made for their range check on the two
// ids and their results are dropped.
void OriginalCashFinalPrepaymentSynchronization::requireFinalSyncPairing(
    const LocalFiscalScope& scope, qint64 restaurantId, qint64 terminalId,
    const QString& appVersion, const char16_t* versionRequired) const {
  historyScope(scope);
  money(FinalSyncJson(restaurantId), true);
  money(FinalSyncJson(terminalId), true);
  requireOriginalAppVersion(appVersion, OriginalRuleFailure::format(versionRequired));
}

// Turns a verified application into the command text. Dependencies come first, so that a
// settlement which has to wait ends before the grant and the fiscal original are read. With a
// payment it builds a payment operation, without one the zero application.
QCoro::Task<OriginalCashFinalPrepaymentSyncCommand>
OriginalCashFinalPrepaymentSynchronization::cashFinalSyncCommandFromCurrentApplication(
    LocalFiscalScope scope, OriginalCashFinalPrepaymentApplication application, qint64 restaurantId,
    qint64 terminalId, QString appVersion, PosTransaction& transaction) {
  requireFinalSyncPairing(scope, restaurantId, terminalId, appVersion,
                          u"Original final client version required");
  // References into the application are valid across the waits below because it was taken by value
  // and lives in the coroutine's frame.
  const POSBusinessOperation& row = application.operation();
  const OriginalCashFinalPrepaymentQuote& quote = application.quote();

  // Refunds count as dependencies just as advances do: the amount still owed rests on both.
  QStringList dependencies = quote.advanceOperationKeys();
  dependencies.append(quote.refundOperationKeys());
  OriginalFinalSyncSource keys{quote.sourceOrderOperationKey(),
                               quote.completionOperationKey(),
                               quote.orderNo(),
                               quote.shiftNo(),
                               dependencies,
                               finalSyncMember(quote.facts(), "completion_payload_sha256"),
                               "Actual final source, completion or execution shift differs",
                               row.staffNo};
  auto depending = finalSyncDependencies(scope, keys, restaurantId, terminalId, transaction);
  const OriginalFinalSyncDependencies found = co_await depending;
  const FinalSyncJson& source = found.source;

  // The authorization number written into the command is that of the grant verified for this very
  // row, not whichever grant is current at the time of sending.
  auto granting =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  // Stays empty when the application has no fiscal record, and the two members that describe the
  // original are then null.
  std::optional<LocalFiscalOriginalUpload> upload;
  if (application.fiscalRecord()) {
    auto uploading = fiscal_.records().originalUpload(
        scope, application.fiscalRecord()->operationKey, &transaction);
    upload = co_await uploading;
  }

  const std::optional<std::string> at = originalFinalSyncInstant(row);
  if (!at) failFinalSync("Actual final application original changed");
  const std::string& occurred = *at;
  const QString batchKey = originalFinalSyncBatchKey("fiscal-final-prepayment-v1:", scope,
                                                     row.operationKey, row.requestFingerprint);
  // Whether a payment exists selects the shape of the operation and whether payment_method_id is
  // filled.
  const std::optional<POSBusinessPayment>& payment = application.payment();
  FinalSyncJson operation;
  if (payment) {
    FinalSyncJson operationPayload{
        {"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(row.payloadJson)}}}};
    operationPayload["provider"] = "manual";
    operationPayload["payment_method_id"] = finalSyncMember(source, "payment_method_id");
    // The amount sent includes the tip. With 5000 for the order and a tip of 300, amount_minor is
    // 5300, tip_amount_minor is 300 and money_contract is "tips_v1". Without a tip it is 5000 and
    // the other two members are absent.
    operationPayload["amount_minor"] =
        money(FinalSyncJson(payment->amountMinor + payment->tipMinor), true);
    // The tip members are left out, not set to zero, when there is no tip. Writing zeros would
    // change the bytes of commands already captured for such payments.
    if (payment->tipMinor > 0) {
      operationPayload["tip_amount_minor"] = payment->tipMinor;
      operationPayload["money_contract"] = "tips_v1";
    }
    operationPayload["received_amount_minor"] = payment->tenderedMinor;
    operationPayload["currency"] = fiscalUtf8(payment->currency);
    operationPayload["order_id"] = finalSyncMember(source, "order_id");
    const std::string paymentNo = fiscalUtf8(payment->paymentNo);
    // The payment number identifies the payment locally, while the idempotency key is the row's
    // operation key. The receipt is later expected to repeat the first as local_operation_id and
    // the second as operation_key.
    operation = FinalSyncJson{{"local_operation_id", paymentNo},
                              {"operation_type", "payment_create"},
                              {"entity_type", "payment_transaction"},
                              {"entity_local_key", paymentNo},
                              {"idempotency_key", fiscalUtf8(row.operationKey)},
                              {"occurred_at", occurred},
                              {"payload", operationPayload}};
  } else {
    operation = originalZeroApplicationOperation(row, quote.orderNo(), occurred);
  }
  const QString authorizationNo = grant.authorization().authorizationNo();
  // Filled by position, so the order of the values must follow the order of the struct's fields.
  FinalSyncJson command =
      originalFinalSyncDocument({scope, restaurantId, terminalId, found, authorizationNo, row,
                                 batchKey, appVersion, occurred, operation});
  // This member and the next two are present for every settlement, as null where there is no
  // original or no payment, so the document has the same members in both forms.
  command["fiscal_operation_key"] =
      upload ? FinalSyncJson(fiscalUtf8(application.fiscalRecord()->operationKey))
             : FinalSyncJson();
  command["original_sha256"] =
      upload ? FinalSyncJson(fiscalUtf8(upload->originalSha256())) : FinalSyncJson();
  command["payment_method_id"] =
      payment ? finalSyncMember(source, "payment_method_id") : FinalSyncJson();
  // The canonical text is the command's identity: this is the string later compared with the
  // captured request.
  co_return OriginalCashFinalPrepaymentSyncCommand(
      fiscalCanonicalJson(command, kOriginalFinalSyncCommandBudget));
}

// ---- The receipt

QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
OriginalCashFinalPrepaymentSynchronization::readVerifiedCashFinalPrepaymentReceipt(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  using Found = std::optional<OfflineOriginalCashFinalPrepaymentReceipt>;
  // Proves the evidence first to learn the source order, then reads the receipt inside that
  // order's dependency read, as the employee who recorded the settlement.
  std::function<QCoro::Task<Found>(PosTransaction&)> body =
      [this, scope, operation](PosTransaction& joined) -> QCoro::Task<Found> {
    auto proving = cashFinalApplications_.cashFinalAppliedEvidence(scope, operation, joined);
    const OriginalCashFinalAppliedEvidence evidence = co_await proving;
    // Captures only the operation row from the evidence; the receipt read below does its own
    // verification from that row.
    auto within = [this, scope, row = evidence.operation()](
                      const OriginalMutationReadHandle& read) -> QCoro::Task<Found> {
      PosTransaction inner = read.transaction;
      auto reading = readVerifiedCashFinalPrepaymentReceiptFromCurrent(scope, row, inner);
      Found found = co_await reading;
      co_return found;
    };
    auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyReadOf(
        scope, evidence.request().sourceOrderOperationKey(), evidence.operation().staffNo,
        std::move(within), &joined);
    Found found = co_await reading;
    co_return found;
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
OriginalCashFinalPrepaymentSynchronization::readVerifiedCashFinalPrepaymentReceiptFromCurrent(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction& transaction) {
  using Found = std::optional<OfflineOriginalCashFinalPrepaymentReceipt>;
  // Only a row with both a receipt and the ingested status takes the full path through the rebuilt
  // command. Any other row is verified without its request and yields none, or throws.
  if (operation.finalReceiptJson && operation.status == QLatin1String("ingested")) {
    // The action returns nothing, so the receipt leaves it through this shared holder. Copies of
    // the action point to the same holder, which a captured plain value would not achieve.
    auto found = std::make_shared<Found>();
    CashFinalSyncAction reading = [this, scope, operation, found](
                                      const CurrentCashFinalPrepaymentSyncRead* read,
                                      PosTransaction& inner) -> QCoro::Task<void> {
      // A receipt without a captured request cannot be tied to what was sent. The application is
      // verified first, so a fault in the settlement itself is reported ahead of this failure,
      // which follows in any case.
      if (!read) {
        auto verifying =
            cashFinalApplications_.verifyCashFinalApplication(scope, operation, &inner);
        co_await verifying;
        failFinalSync("Final37 captured request missing");
      }
      auto receiving = readCashFinalPrepaymentReceiptFromVerified(scope, *read, inner);
      *found = co_await receiving;
    };
    auto syncing = withReadCashFinalPrepaymentSync(scope, operation.operationKey,
                                                   std::move(reading), &transaction);
    co_await syncing;
    co_return *found;
  }
  auto verifying =
      cashFinalApplications_.verifyCashFinalApplication(scope, operation, &transaction);
  co_await verifying;
  // Called for its throws, with the result dropped. A row with neither receipt nor ingested status
  // passes and counts as not accepted yet; a row with just one of the two fails.
  finalRowAccepted(operation);
  co_return std::nullopt;
}

// Expects a read whose command has already been compared with the captured request. It checks the
// stored receipt against that command, then checks the fiscal record's own mark, and returns none
// for a row not accepted yet.
QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
OriginalCashFinalPrepaymentSynchronization::readCashFinalPrepaymentReceiptFromVerified(
    LocalFiscalScope scope, CurrentCashFinalPrepaymentSyncRead read, PosTransaction& transaction) {
  historyScope(scope);
  const POSBusinessOperation& row = read.application.operation();
  if (!finalRowAccepted(row)) co_return std::nullopt;
  const OfflineOriginalCashFinalPrepaymentReceipt receipt =
      OfflineOriginalCashFinalPrepaymentReceipt::fromStored(*row.finalReceiptJson);
  auto requiring = requireCashFinalPrepaymentReceipt(scope, read.command, read.application, receipt,
                                                     transaction);
  co_await requiring;
  const std::optional<POSFiscalRecord>& record = read.application.fiscalRecord();
  // The fiscal record keeps a separate trace of acceptance. It must be ingested and carry exactly
  // the marker rebuilt from this receipt's reference, so an accepted settlement whose record names
  // another receipt fails.
  if (record) {
    const std::optional<FiscalOriginalIngestedReceipt> fiscalReceipt = receipt.fiscalReceipt();
    const QString marker = originalFinalIngestionMarker(
        scope, *record,
        fiscalReceipt ? std::optional<QString>(fiscalReceipt->receiptReference()) : std::nullopt);
    if (record->syncState != QLatin1String("ingested") || !record->serverReceiptJson ||
        *record->serverReceiptJson != marker) {
      failFinalSync("Final application original marker differs from its exact receipt");
    }
  }
  // The scope is admitted again because the checks above may have suspended since the first
  // admission.
  historyScope(scope);
  std::optional<OfflineOriginalCashFinalPrepaymentReceipt> found(receipt);
  co_return found;
}

// Checks in stages: the common members and the money, then the zero-balance flag, then either the
// completion of a zero settlement or the fiscal original of a paid one. It returns nothing; any
// difference throws.
QCoro::Task<void> OriginalCashFinalPrepaymentSynchronization::requireCashFinalPrepaymentReceipt(
    LocalFiscalScope scope, OriginalCashFinalPrepaymentSyncCommand command,
    OriginalCashFinalPrepaymentApplication application,
    OfflineOriginalCashFinalPrepaymentReceipt receipt, PosTransaction& transaction) {
  const FinalSyncJson values = receipt.values();
  const FinalSyncJson built = command.values();
  const POSBusinessOperation& row = application.operation();
  const FinalSyncJson request = application.intent().request().values();
  const std::optional<POSBusinessPayment>& payment = application.payment();
  FinalSyncJson expected =
      originalFinalReceiptEntries(scope, built, row, request, "final_consumption");
  // Amount and payment number come from the request, tip, tendered and change from the stored
  // payment. Without a payment those last three are expected as 0, not as null, so a receipt that
  // omits them differs.
  expected["amount_minor"] = finalSyncMember(request, "amount_minor");
  expected["payment_no"] = finalSyncMember(request, "payment_no");
  expected["tip_minor"] = payment ? payment->tipMinor : 0;
  expected["tendered_minor"] = payment ? payment->tenderedMinor : 0;
  expected["change_minor"] = payment ? payment->changeMinor : 0;
  if (!originalFinalReceiptMatches(values, expected, row)) finalReceiptDiffers();
  // The flag decides which proof is demanded below, so receipt and request must agree on it before
  // either branch is taken.
  const bool zero = application.intent().request().zeroBalance();
  if (receipt.zeroBalance() != zero) finalReceiptDiffers();

  // With nothing left to pay, the proof is the completion that the core's projection made. The
  // receipt holds it with the payment basis as a hash, so the local one is reduced to the same
  // form before the comparison. This branch ends without asking for a fiscal record.
  if (zero) {
    const std::optional<FinalSyncJson> completion = originalZeroCompletionDigest(
        finalSyncMember(application.quote().projection().values(), "completion"));
    if (!completion) failFinalSync("Actual zero application basis missing");
    if (!sameFinalSyncValue(finalSyncMember(values, "zero_completion"), *completion)) {
      failFinalSync("Final zero receipt differs from actual sole-core basis");
    }
    co_return;
  }
  // A settlement with money needs all three: the fiscal record, the receipt for storing its
  // original, and the fiscal part of this receipt.
  const std::optional<POSFiscalRecord>& record = application.fiscalRecord();
  const std::optional<FiscalOriginalIngestedReceipt> fiscalReceipt = receipt.fiscalReceipt();
  if (!record || !record->originalStorageReceiptJson || !fiscalReceipt) {
    failFinalSync("Actual final original storage/receipt missing");
  }
  // The original is read again from the record instead of being taken from the command, then
  // matched together with the invoice number and the storage receipt.
  auto uploading = fiscal_.records().originalUpload(scope, record->operationKey, &transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  fiscalReceipt->requireOriginal(
      record->invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record->originalStorageReceiptJson));
}

// Gate for callers that may go on only with an accepted settlement. Returning normally is the
// whole answer: no captured request, no receipt yet, or any difference in the rebuilt proof all
// end in an exception.
QCoro::Task<void> OriginalCashFinalPrepaymentSynchronization::requireAcceptedCashFinalPrepayment(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  // The lambda takes its own copy of the scope here, before the parameter is moved into the call
  // below.
  CashFinalSyncAction accepted = [this, scope](const CurrentCashFinalPrepaymentSyncRead* read,
                                               PosTransaction& inner) -> QCoro::Task<void> {
    if (!read) failFinalSync("Final cash application receipt requires recovery");
    auto receiving = readCashFinalPrepaymentReceiptFromVerified(scope, *read, inner);
    const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = co_await receiving;
    if (!receipt) failFinalSync("Final cash application receipt requires recovery");
  };
  return withReadCashFinalPrepaymentSync(std::move(scope), std::move(operationKey),
                                         std::move(accepted), transaction);
}

}  // namespace pos
