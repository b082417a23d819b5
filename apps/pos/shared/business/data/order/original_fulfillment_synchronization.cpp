// A ready or pickup event of an original order as a one-operation batch: rendered only once the
// order, each of its changes and, for a pickup, its ready event are accepted; a captured command
// proven to render again character for character, and the service's answer checked key by key.
// Nothing here writes.
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {
namespace {

using FulfillmentSyncJson = nlohmann::ordered_json;

// Limit handed to the fingerprint of the operation body when payload_sha256 is made. The finished
// command is rendered under its own limit, kOriginalFulfillmentCommandBudget.
constexpr qint64 kFulfillmentSyncPayloadBudget = 98304;

[[noreturn]] void failFulfillmentSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Waiting for an acceptance is raised as its own exception type, so a caller can tell "try again
// later" from the contradictions that failFulfillmentSync reports.
[[noreturn]] void fulfillmentSourcePending() {
  throw POSOriginalDependencyPending(
      POSOriginalDependencyPending::Kind::OfflineOrderSourcePending,
      QStringLiteral("Original order, change or ready event is not accepted yet"));
}

// A value that does not read as a strict integer counts as a mismatch, so the pairing check has a
// single way to fail.
bool isFulfillmentSyncInteger(const FulfillmentSyncJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// Yields nothing for a value that is not a string and for text that does not read as an instant.
// The receipt check treats either as a difference.
std::optional<FiscalInstant> fulfillmentSyncInstant(const FulfillmentSyncJson& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<OriginalIsoInstant> read = readWideIsoInstant(originalText(value));
  if (!read) return std::nullopt;
  return read->instant;
}

}  // namespace

// The text is parsed again on each call and handed out by value, so a method that needs several
// members keeps the result, as requireFulfillmentReceiptAs does.
FulfillmentSyncJson OriginalFulfillmentSyncCommand::values() const { return readFiscalJson(text_); }

// The key comes out of the command text itself, so readOriginalFulfillmentReceiptAs looks up the
// row which that text names.
QString OriginalFulfillmentSyncCommand::operationKey() const {
  return originalText(originalMember(values(), "operation_key"));
}

// Proves a captured command by rendering it a second time. Only the restaurant and terminal ids
// are taken from the capture; the rest is derived again from the row, the accepted receipts and
// the grant. For a pickup, fulfillmentSyncCommandAs calls back in here with the ready key. That
// ends one level down, because the row reader insists that the anchor is an order.ready row and
// such a row has no anchor of its own.
QCoro::Task<std::optional<OriginalFulfillmentSyncCommand>>
OriginalFulfillmentSynchronization::readOriginalFulfillmentSyncAs(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto reading = orderFulfillment_.readOriginalFulfillmentOperation(scope, std::move(operationKey),
                                                                    transaction);
  const POSBusinessOperation row = co_await reading;
  // A row without a capture returns before any receipt is asked for, so it gives none here and
  // does not raise the pending signal.
  if (!row.networkRequestJson) co_return std::nullopt;
  const FulfillmentSyncJson capture = readFiscalJson(*row.networkRequestJson);
  const FulfillmentSyncJson& restaurant = originalMember(capture, "restaurant_id");
  const FulfillmentSyncJson& terminal = originalMember(capture, "terminal_id");
  // The ids must be JSON integers and must also read as strict 64-bit values. Any other form is a
  // type error, not a changed capture.
  if (!restaurant.is_number_integer() || !terminal.is_number_integer()) throw PosTypeError();
  const std::optional<qint64> restaurantId = fiscalStrictInteger(restaurant);
  const std::optional<qint64> terminalId = fiscalStrictInteger(terminal);
  if (!restaurantId || !terminalId) throw PosTypeError();
  // The two ids come from the text being proven, so comparing texts alone would say nothing about
  // them. The renderer closes that gap by holding them against the ids in the order's accepted
  // receipt.
  auto rendering = fulfillmentSyncCommandAs(scope, row, *restaurantId, *terminalId, recordedStaffNo,
                                            transaction);
  const OriginalFulfillmentSyncCommand rendered = co_await rendering;
  // Texts are compared, not parsed documents, so a different member order or spacing fails just as
  // a different amount does.
  if (rendered.canonicalJson() != *row.networkRequestJson) {
    failFulfillmentSync("Captured original fulfillment changed");
  }
  std::optional<OriginalFulfillmentSyncCommand> command(rendered);
  co_return command;
}

// Renders for the employee signed in now. This is a plain function that moves its arguments on
// into the coroutine, whose frame then owns them. The transaction stays a bare pointer and must
// outlive the returned task.
QCoro::Task<OriginalFulfillmentSyncCommand>
OriginalFulfillmentSynchronization::fulfillmentSyncCommand(LocalFiscalScope scope,
                                                           POSBusinessOperation row,
                                                           qint64 restaurantId, qint64 terminalId,
                                                           PosTransaction* transaction) {
  return fulfillmentSyncCommandAs(std::move(scope), std::move(row), restaurantId, terminalId,
                                  std::nullopt, transaction);
}

// Renders the command in a fixed order: the order's receipt, the receipts of its changes, the
// pairing, a pickup's ready event, then the grant. The document is built only after all of them
// hold. Every value in it comes from stored records or the arguments, not from a clock or a
// counter, and that is what lets the same row render to the same text later.
QCoro::Task<OriginalFulfillmentSyncCommand>
OriginalFulfillmentSynchronization::fulfillmentSyncCommandAs(LocalFiscalScope scope,
                                                             POSBusinessOperation row,
                                                             qint64 restaurantId, qint64 terminalId,
                                                             std::optional<QString> recordedStaffNo,
                                                             PosTransaction* transaction) {
  // Both calls serve as checks only, their results being dropped. They come first, so bad ids are
  // met before any record is read.
  money(FulfillmentSyncJson(restaurantId), true);
  money(FulfillmentSyncJson(terminalId), true);
  const FulfillmentSyncJson body = originalOperationBody(row);
  const FulfillmentSyncJson facts = originalMember(body, "facts");
  if (!facts.is_object()) throw PosTypeError();
  const QString sourceKey = originalText(originalMember(facts, "source_order_operation_key"));

  auto receiving = orderSynchronization_.readOrderSourceReceiptFor(scope, sourceKey,
                                                                   recordedStaffNo, transaction);
  const std::optional<OfflineOrderSourceReceipt> sourceReceipt = co_await receiving;
  // The order's own acceptance is the first gate. Its receipt supplies the order and shift ids
  // that the command carries, so there is nothing to render without it.
  if (!sourceReceipt) fulfillmentSourcePending();

  // A recorded employee number selects the historical variant of the lookup, here and for each
  // change below. Mixing the two variants would read the order as one employee and its changes as
  // another.
  auto listing = recordedStaffNo ? orderMutations_.originalOrderMutationKeysForSourceOf(
                                       scope, sourceKey, *recordedStaffNo, transaction)
                                 : orderMutations_.originalOrderMutationKeysForSource(
                                       scope, sourceKey, transaction);
  const QStringList mutationKeys = co_await listing;
  // Keeps the receipt values of the last key in the list, while every key must pass. With changes
  // A and B, both accepted, B's values remain; if B is still open the step waits, although A is
  // accepted. An empty list leaves this unset and the order's receipt speaks alone.
  std::optional<FulfillmentSyncJson> lastMutation;
  for (const QString& key : mutationKeys) {
    auto mutationSyncing =
        recordedStaffNo
            ? orderMutationSynchronization_.readOriginalOrderMutationSyncOf(
                  scope, key, *recordedStaffNo, transaction)
            : orderMutationSynchronization_.readOriginalOrderMutationSync(scope, key, transaction);
    const std::optional<OriginalOrderMutationSyncCommand> mutationCommand =
        co_await mutationSyncing;
    // A change with no captured command and a change captured without a receipt both count as not
    // accepted yet.
    if (!mutationCommand) fulfillmentSourcePending();
    auto mutationReceiving = orderMutationSynchronization_.readOriginalOrderMutationReceiptAs(
        scope, *mutationCommand, recordedStaffNo, transaction);
    const std::optional<OfflineOriginalOrderMutationReceipt> mutationReceipt =
        co_await mutationReceiving;
    if (!mutationReceipt) fulfillmentSourcePending();
    lastMutation = mutationReceipt->values();
  }
  // A cancellation in the last accepted change is a plain state failure and not a pending signal:
  // the fulfillment contradicts the order instead of waiting for it.
  if (lastMutation && isFiscalTextMember(*lastMutation, "order_status", "cancelled")) {
    failFulfillmentSync("Cancelled original order cannot synchronize fulfillment");
  }
  const FulfillmentSyncJson answer = sourceReceipt->values();
  // The receipt must name the same restaurant, terminal, order number and shift number as the
  // arguments and the row. The last two are compared as JSON values, so the text "12" does not
  // equal the number 12.
  if (!isFulfillmentSyncInteger(originalMember(answer, "restaurant_id"), restaurantId) ||
      !isFulfillmentSyncInteger(originalMember(answer, "terminal_id"), terminalId) ||
      originalMember(answer, "entity_local_key") != originalMember(facts, "order_no") ||
      originalMember(answer, "shift_no") != originalMember(facts, "shift_no")) {
    failFulfillmentSync("Original fulfillment source belongs to another pairing");
  }

  // Starts as the row's own time, which is right for a ready event. A pickup replaces it below:
  // ready at 10:00 and collected at 10:20 gives occurred_at 10:20 and ready_at_utc 10:00.
  QString readyAt = originalText(originalMember(body, "occurred_at_utc"));
  const bool pickup = row.operationType == QLatin1String("order.complete");
  if (pickup) {
    const QString readyKey = originalText(originalMember(facts, "ready_operation_key"));
    // The ready row is read for its time. Its command and its receipt are then fetched separately,
    // because an existing ready row does not show that the service has accepted it.
    auto anchoring =
        orderFulfillment_.readOriginalFulfillmentOperation(scope, readyKey, transaction);
    const POSBusinessOperation ready = co_await anchoring;
    auto readySyncing =
        readOriginalFulfillmentSyncAs(scope, readyKey, recordedStaffNo, transaction);
    const std::optional<OriginalFulfillmentSyncCommand> readyCommand = co_await readySyncing;
    if (!readyCommand) fulfillmentSourcePending();
    // The receipt is looked up with the proven ready command, since its amounts and ids are
    // checked against that command's text.
    auto readyReceiving =
        readOriginalFulfillmentReceiptAs(scope, *readyCommand, recordedStaffNo, transaction);
    const std::optional<OfflineOriginalFulfillmentReceipt> readyReceipt = co_await readyReceiving;
    if (!readyReceipt) fulfillmentSourcePending();
    readyAt = originalText(originalMember(originalOperationBody(ready), "occurred_at_utc"));
  }

  // With a recorded employee number the grant is proven from the row as history; without one it is
  // proven as the current actor's operation. The authorization number placed in the command comes
  // from this proof.
  auto proving =
      recordedStaffNo
          ? fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, transaction)
          : fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(scope, row,
                                                                               transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  // Takes an amount from the last change when its receipt has that key, else from the order's
  // receipt. If the order was accepted at 2500 and the last change at 1800, total_minor is 1800.
  // The choice is made for each key separately, and a key that is present with null still wins
  // over the order's value.
  const auto amount = [&](const char* key) {
    if (lastMutation && lastMutation->contains(key)) return lastMutation->at(key);
    return originalMember(answer, key);
  };
  // The shift id comes from the service's answer, while the order number and the time come from
  // the row's own facts.
  FulfillmentSyncJson document = originalOrderSourceEnvelope(
      scope, restaurantId, terminalId, grant.authorization().authorizationNo(), row,
      "fulfillment-source-v1:", pickup ? "order_complete_original" : "order_ready_original",
      originalMember(answer, "shift_id"), originalMember(facts, "order_no"),
      originalMember(body, "occurred_at_utc"));
  // Fingerprints the whole operation body, not just its facts. requireFulfillmentReceiptAs later
  // expects this same value back from the service.
  document["payload_sha256"] =
      fiscalUtf8(fiscalSnapshotFingerprint(body, kFulfillmentSyncPayloadBudget));
  document["order_id"] = originalMember(answer, "order_id");
  document["shift_id"] = originalMember(answer, "shift_id");
  // The receipt's name for the order equals the row's order_no here, as the pairing check above
  // has established.
  document["order_no"] = originalMember(answer, "entity_local_key");
  document["total_minor"] = amount("total_minor");
  document["tax_minor"] = amount("tax_minor");
  document["ready_at_utc"] = fiscalUtf8(readyAt);
  // Rendered in canonical form, because readOriginalFulfillmentSyncAs will compare this exact text
  // with a later rendering.
  OriginalFulfillmentSyncCommand command(
      fiscalCanonicalJson(document, kOriginalFulfillmentCommandBudget));
  co_return command;
}

// The part of a command that ties it to one journal row and one pairing. The sequence and request
// fingerprint travel beside the operation key, so the key alone does not have to identify the
// recorded content.
nlohmann::ordered_json originalSourceCommandHead(const LocalFiscalScope& scope, qint64 restaurantId,
                                                 qint64 terminalId, const QString& authorizationNo,
                                                 const POSBusinessOperation& row) {
  return FulfillmentSyncJson{{"version", 1},
                             {"scope", scope.toJson()},
                             {"restaurant_id", restaurantId},
                             {"terminal_id", terminalId},
                             {"authorization_no", fiscalUtf8(authorizationNo)},
                             {"operation_key", fiscalUtf8(row.operationKey)},
                             {"operation_type", fiscalUtf8(row.operationType)},
                             {"operation_sequence", row.operationSequence},
                             {"request_fingerprint", fiscalUtf8(row.requestFingerprint)}};
}

// Derives the batch key from the scope, the operation key and the request fingerprint. The same
// row therefore gives the same key at each rendering, and a changed fingerprint gives a different
// one. The prefix keeps batches of different kinds apart even for equal fingerprints.
std::string originalSourceBatchKey(const char* prefix, const LocalFiscalScope& scope,
                                   const POSBusinessOperation& row) {
  const FulfillmentSyncJson batchIdentity{
      {"scope", fiscalUtf8(scope.scopeKey())},
      {"operation_key", fiscalUtf8(row.operationKey)},
      {"request_fingerprint", fiscalUtf8(row.requestFingerprint)}};
  return prefix + fiscalUtf8(fiscalSnapshotFingerprint(batchIdentity));
}

// The operation key serves as both the local id and the idempotency key, so sending the row again
// carries the same identity. The payload travels as the stored text inside a string, not as a
// nested object, so its spelling stays that of the journal.
nlohmann::ordered_json originalSourceOperation(const POSBusinessOperation& row,
                                               const char* wireType, const char* entityType,
                                               const nlohmann::ordered_json& entityLocalKey,
                                               const nlohmann::ordered_json& occurred) {
  // The double braces around business_original matter: with a single pair, the JSON library would
  // build an array of a string and an object instead of an object with one member.
  return FulfillmentSyncJson{
      {"local_operation_id", fiscalUtf8(row.operationKey)},
      {"operation_type", wireType},
      {"entity_type", entityType},
      {"entity_local_key", entityLocalKey},
      {"idempotency_key", fiscalUtf8(row.operationKey)},
      {"occurred_at", occurred},
      {"payload",
       {{"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(row.payloadJson)}}}}}};
}

nlohmann::ordered_json originalOrderSourceEnvelope(
    const LocalFiscalScope& scope, qint64 restaurantId, qint64 terminalId,
    const QString& authorizationNo, const POSBusinessOperation& row, const char* batchPrefix,
    const char* wireType, const nlohmann::ordered_json& shiftId,
    const nlohmann::ordered_json& orderNo, const nlohmann::ordered_json& occurred) {
  FulfillmentSyncJson envelope =
      originalSourceCommandHead(scope, restaurantId, terminalId, authorizationNo, row);
  const std::string batchKey = originalSourceBatchKey(batchPrefix, scope, row);
  // One variable feeds both batch_key and client_batch_key, which keeps the two equal.
  envelope["batch_key"] = batchKey;
  // A batch holds exactly one operation and both of its times are the event's own time. Reading
  // the clock here would make a later rendering differ from the captured text.
  envelope["batch_body"] = FulfillmentSyncJson{{"client_batch_key", batchKey},
                                               {"shift_id", shiftId},
                                               {"operation_count", 1},
                                               {"client_started_at", occurred},
                                               {"client_finished_at", occurred}};
  envelope["operation"] = originalSourceOperation(row, wireType, "order", orderNo, occurred);
  return envelope;
}

// Status and stored receipt must agree. Neither present means still pending and gives none;
// accepted without a receipt fails; a receipt on a row that is not accepted fails; only both
// together return a receipt, after its content has been checked.
QCoro::Task<std::optional<OfflineOriginalFulfillmentReceipt>>
OriginalFulfillmentSynchronization::readOriginalFulfillmentReceiptAs(
    LocalFiscalScope scope, OriginalFulfillmentSyncCommand command,
    std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  auto reading = orderFulfillment_.readOriginalFulfillmentOperation(scope, command.operationKey(),
                                                                    transaction);
  const POSBusinessOperation row = co_await reading;
  const bool accepted = row.status == QLatin1String("fulfillment_accepted");
  if (!row.finalReceiptJson) {
    if (accepted) failFulfillmentSync("Original fulfillment receipt missing");
    co_return std::nullopt;
  }
  const OfflineOriginalFulfillmentReceipt receipt =
      OfflineOriginalFulfillmentReceipt::fromStored(*row.finalReceiptJson);
  // Content is checked before the status is judged, so a receipt with wrong facts is reported as
  // such even on a row that is not accepted.
  auto checking =
      requireFulfillmentReceiptAs(scope, command, row, receipt, recordedStaffNo, transaction);
  co_await checking;
  if (!accepted) failFulfillmentSync("Original fulfillment acceptance state differs");
  std::optional<OfflineOriginalFulfillmentReceipt> verified(receipt);
  co_return verified;
}

// Checks as the employee signed in now. The arguments move into the coroutine's frame, so the
// caller need not keep them alive while it runs.
QCoro::Task<void> OriginalFulfillmentSynchronization::requireFulfillmentReceipt(
    LocalFiscalScope scope, OriginalFulfillmentSyncCommand command, POSBusinessOperation row,
    OfflineOriginalFulfillmentReceipt receipt, PosTransaction* transaction) {
  return requireFulfillmentReceiptAs(std::move(scope), std::move(command), std::move(row),
                                     std::move(receipt), std::nullopt, transaction);
}

// Builds the expected receipt from three places: identity and time from the row, ids, amounts and
// the authorization number from the rendered command, and the order type from the source order.
// The caller must pass a command rendered for this same row, since the command is not rendered
// again here. Success is silent; any difference throws.
QCoro::Task<void> OriginalFulfillmentSynchronization::requireFulfillmentReceiptAs(
    LocalFiscalScope scope, OriginalFulfillmentSyncCommand command, POSBusinessOperation row,
    OfflineOriginalFulfillmentReceipt receipt, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  const FulfillmentSyncJson body = originalOperationBody(row);
  const FulfillmentSyncJson facts = originalMember(body, "facts");
  const QString sourceKey = originalText(originalMember(facts, "source_order_operation_key"));
  // The source order is read for its order_type, which neither the fulfillment facts nor the
  // command's own members supply here.
  auto sourcing =
      recordedStaffNo
          ? orderSynchronization_.sourceOrderOperationOf(scope, sourceKey, *recordedStaffNo,
                                                         std::nullopt, transaction)
          : orderSynchronization_.sourceOrderOperation(scope, sourceKey, std::nullopt, transaction);
  const POSBusinessOperation source = co_await sourcing;
  const FulfillmentSyncJson sourceFacts = originalMember(originalOperationBody(source), "facts");
  const FulfillmentSyncJson rendered = command.values();
  const bool pickup = row.operationType == QLatin1String("order.complete");
  const FulfillmentSyncJson& occurred = originalMember(body, "occurred_at_utc");
  // The table holds copies, so its entries do not depend on the documents they came from. A ready
  // event expects completed_at_utc to be null, and a pickup expects the row's own time there. The
  // ready_operation_key is likewise taken as the facts have it, null for a ready event.
  const std::pair<const char*, FulfillmentSyncJson> expected[] = {
      {"scope", scope.toJson()},
      {"authorization_no", originalMember(rendered, "authorization_no")},
      {"local_operation_id", fiscalUtf8(row.operationKey)},
      {"operation_key", fiscalUtf8(row.operationKey)},
      {"operation_type", fiscalUtf8(row.operationType)},
      {"operation_sequence", row.operationSequence},
      {"payload_sha256", originalMember(rendered, "payload_sha256")},
      {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
      {"staff_no", fiscalUtf8(row.staffNo)},
      {"occurred_at_utc", occurred},
      {"order_id", originalMember(rendered, "order_id")},
      {"shift_id", originalMember(rendered, "shift_id")},
      {"order_no", originalMember(facts, "order_no")},
      {"shift_no", originalMember(facts, "shift_no")},
      {"order_type", originalMember(sourceFacts, "order_type")},
      {"order_status", pickup ? "completed" : "ready"},
      {"currency", "EUR"},
      {"total_minor", originalMember(rendered, "total_minor")},
      {"tax_minor", originalMember(rendered, "tax_minor")},
      {"source_order_operation_key", originalMember(facts, "source_order_operation_key")},
      {"ready_operation_key", originalMember(facts, "ready_operation_key")},
      {"completed_at_utc", pickup ? occurred : FulfillmentSyncJson()},
      {"ready_at_utc", originalMember(rendered, "ready_at_utc")},
      {"completion_timezone", originalMember(facts, "completion_timezone")},
      {"fulfillment_confirmation", originalMember(facts, "fulfillment_confirmation")}};
  const FulfillmentSyncJson accepted = receipt.values();
  for (const auto& [key, value] : expected) {
    const FulfillmentSyncJson& actual = originalMember(accepted, key);
    const std::string name(key);
    bool same = false;
    // Times are compared as instants, so two spellings that read to the same moment match. The
    // null completed_at_utc of a ready event is not a string and takes the other branch, where a
    // receipt that gives a time fails.
    if (name.ends_with("_at_utc") && value.is_string()) {
      const std::optional<FiscalInstant> want = fulfillmentSyncInstant(value);
      const std::optional<FiscalInstant> got = fulfillmentSyncInstant(actual);
      // Both sides must be readable. Two unreadable times do not count as equal.
      same = want && got && *want == *got;
    } else {
      // Everything else is compared by canonical text, nulls included.
      same = fiscalCanonicalJsonUtf8(value) == fiscalCanonicalJsonUtf8(actual);
    }
    if (!same) failFulfillmentSync("Original fulfillment receipt identity or facts differ");
  }
  // The scope is put through historyScope once more after the awaited read, as
  // readOriginalFulfillmentOperation also does before it returns.
  historyScope(scope);
}

}  // namespace pos
