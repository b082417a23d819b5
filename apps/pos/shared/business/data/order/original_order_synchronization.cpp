// An original order's source as a one-operation batch: the command rendered from the proven
// create row and the confirmed shift reference (a captured one must render again character for
// character), and the service's answers kept in the row checked against the local sale.
// Nothing here writes.
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"

#include <QDate>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using OrderSyncJson = nlohmann::ordered_json;

// Turns a stored create row into the request text for the service, and turns the answer kept in
// that row back into a checked receipt. The rendering method builds the text; the reading method
// renders it again from the row and accepts the captured text only on an exact match. The receipt
// readers unpack the stored answer, decode it and pass it through verification, which works out a
// net amount and compares the answer with the local facts. Each variant with a recorded staff
// number shares one implementation with its plain counterpart, and the caller's transaction goes
// through every read.
constexpr qint64 kOrderSyncShiftBudget = 65536;
constexpr qint64 kOrderSyncJournalBudget = 16384;
// Takes a date and time of fixed width, at most three fractional digits and a mandatory zone. The
// fixed width is what lets originalOrderCivilFacts cut the date and time out by position.
const FiscalPattern kOrderSyncCivilPattern(
    u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]{1,3})?(?:Z|[+-][0-9]{2}:[0-"
    u"9]{2})");
// Twenty-six characters: the first is 0 to 7, the rest are digits or capitals without I, L, O and
// U. Lower case does not match.
const FiscalPattern kOrderSyncGrantPattern(u"[0-7][0-9A-HJKMNP-TV-Z]{25}");

[[noreturn]] void failOrderSync(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}
[[noreturn]] void failOrderSale() {
  failOrderSync("Original accepted order does not match local sale");
}

// Compares the canonical bytes instead of the parsed trees. If either side cannot be rendered and
// raises PosStateError, the two count as different; any other exception passes through to the
// caller.
bool sameOrderSyncCanonical(const OrderSyncJson& a, const OrderSyncJson& b, qint64 budget) {
  try {
    return fiscalCanonicalJsonUtf8(a, budget) == fiscalCanonicalJsonUtf8(b, budget);
  } catch (const PosStateError&) {
    return false;
  }
}

// Rounds towards minus infinity, whereas C++ division rounds towards zero. For 1500 microseconds
// the result is 1; for -1500 the division gives -1 with remainder -500, so one more is taken off
// and the result is -2. Without the correction, instants before 1970 would land one millisecond
// late.
qint64 orderSyncFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Renders epoch milliseconds as the request's time text. An instant that has no such text stops
// the rendering with an error, so a command never carries an empty time.
QString orderSyncUtcText(qint64 millis) {
  const std::optional<QString> text = fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
  if (!text) failOrderSync("Original order civil-time snapshot was changed");
  return *text;
}

// The sum of the amount_minor of a list of items; none when one is no bounded amount.
std::optional<qint64> orderSyncItemsSum(const OrderSyncJson& items) {
  // A missing or non-array list gives no sum, while an empty array gives 0. Callers treat the
  // first as a mismatch and compare the second like any other amount.
  if (!items.is_array()) return std::nullopt;
  qint64 sum = 0;
  for (const OrderSyncJson& item : items) {
    const OrderSyncJson& amount = originalMember(item, "amount_minor");
    if (!isOriginalInteger(amount, 0, kOriginalSafeIntegerMax)) return std::nullopt;
    sum += amount.get<qint64>();
    // Tested after each addition, not once at the end, so the running sum can never pass twice the
    // limit however long the list is.
    if (sum > kOriginalSafeIntegerMax) return std::nullopt;
  }
  return sum;
}

bool isOrderSyncValue(const OrderSyncJson& a, const OrderSyncJson& b) {
  return isSameFiscalOrderValue(a, b);
}

}  // namespace

// Parses the text anew on every call and returns an independent document. Code that wants
// references into it must first keep the result in a variable, as verifyOrderSourceAs does.
OrderSyncJson OriginalOrderSyncCommand::values() const { return readFiscalJson(text_); }

QString OriginalOrderSyncCommand::operationKey() const {
  return originalText(originalMember(values(), "operation_key"));
}

QString OriginalOrderSyncCommand::batchKey() const {
  return originalText(originalMember(values(), "batch_key"));
}

// Returned by value because the document parsed by values() is a temporary that ends with this
// statement.
OrderSyncJson OriginalOrderSyncCommand::operation() const {
  return originalMember(values(), "operation");
}

// The operation type written by orderSyncCommandAs decides this, and with it how the stored answer
// is laid out: a bare source receipt, or a journal holding two receipts.
bool OriginalOrderSyncCommand::usesCatalog() const {
  return isFiscalTextMember(operation(), "operation_type", "order_create_catalog");
}

// Gives the calendar facts as the clock on site showed them, or none when the text is malformed or
// names another instant than the row. For 2024-03-04T09:15:30+01:00 and 1709540130000 the result
// is date 2024-03-04, time 09:15:30, weekday 1, previous weekday 7 and previous date 2024-03-03.
std::optional<OriginalOrderCivilFacts> originalOrderCivilFacts(const QString& issueTimeSnapshot,
                                                               qint64 occurredAtMillis) {
  if (!kOrderSyncCivilPattern.matches(issueTimeSnapshot)) return std::nullopt;
  const std::optional<FiscalInstant> at = readFiscalZonedInstant(issueTimeSnapshot);
  // Ties the text to the recorded instant: an edited hour or offset moves the instant and is
  // refused. Both sides are whole milliseconds.
  if (!at || orderSyncFloorMillis(*at) != occurredAtMillis) return std::nullopt;
  // The date is cut from the text and not taken from the UTC instant, which can fall on another
  // day. At 00:30+01:00 the UTC date is still the day before.
  const QDate date = QDate::fromString(issueTimeSnapshot.left(10), Qt::ISODate);
  if (!date.isValid()) return std::nullopt;
  // The calendar day before, not a midnight less 86400 seconds in some zone: after a 23-hour
  // day that would name the day before yesterday, and it would change with the terminal's zone.
  const QDate previous = date.addDays(-1);
  OriginalOrderCivilFacts facts;
  facts.localDate = issueTimeSnapshot.left(10);
  facts.localTime = issueTimeSnapshot.mid(11, 8);
  facts.localWeekday = date.dayOfWeek();
  // Qt numbers weekdays from 1 for Monday to 7 for Sunday, so Monday has to wrap round to 7 where
  // a plain subtraction would give 0.
  facts.previousLocalWeekday = facts.localWeekday == 1 ? 7 : facts.localWeekday - 1;
  facts.previousLocalDate = previous.toString(Qt::ISODate);
  return facts;
}

QCoro::Task<OriginalOrderSyncCommand> OriginalOrderSynchronization::orderSyncCommand(
    LocalFiscalScope scope, POSBusinessOperation createRow, OrderSyncJson shiftReference,
    bool withBusinessOriginal, PosTransaction* transaction) {
  return orderSyncCommandAs(std::move(scope), std::move(createRow), std::move(shiftReference),
                            withBusinessOriginal, std::nullopt, transaction);
}

// Renders the command from stored data alone, with no clock reading or random value, since
// readOrderSyncAs must later reproduce the same text. Adding, renaming or reformatting a field
// here makes requests captured earlier fail that comparison. The parameters are taken by value so
// that they live in the coroutine frame across the awaits.
QCoro::Task<OriginalOrderSyncCommand> OriginalOrderSynchronization::orderSyncCommandAs(
    LocalFiscalScope scope, POSBusinessOperation createRow, OrderSyncJson shiftReference,
    bool withBusinessOriginal, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  const OrderSyncJson body = originalOperationBody(createRow);
  const OrderSyncJson facts = originalMember(body, "facts");
  // Refers into the local facts, as pricing does further down. The facts must therefore stay in
  // place, unmodified, until the document has been built.
  const OrderSyncJson& snapshot = originalMember(facts, "source_order_snapshot");
  // Checked before any shift is read. A delivery order can be rendered only in the form that
  // embeds the full payload text.
  if (snapshot.contains("delivery_address") && !withBusinessOriginal) {
    failOrderSync("Original delivery requires its complete business original");
  }
  const OrderSyncJson& pricing = originalMember(snapshot, "pricing_source");
  // Presence of the key alone selects the catalogue form, whatever its value. A key with an
  // unusable grant then fails below; it does not fall back to the plain form.
  const bool catalogued = snapshot.contains("pricing_source");
  if (catalogued) {
    const OrderSyncJson& grantNo = originalMember(pricing, "authorization_no");
    if (!grantNo.is_string() || !kOrderSyncGrantPattern.matches(originalText(grantNo))) {
      throw PosFormatError(QStringLiteral("Original catalog grant reference required"));
    }
  }
  auto shifting =
      shift(scope, originalText(originalMember(snapshot, "shift_no")), false, transaction);
  const POSBusinessShift local = co_await shifting;
  // With a recorded staff number the opening reference is looked up for that number; without one
  // the plain lookup is used. Both are asked about the shift number of the local shift just read.
  auto referencing = recordedStaffNo ? shiftSynchronization_.originalShiftOpeningReferenceOf(
                                           scope, local.shiftNo, *recordedStaffNo, transaction)
                                     : shiftSynchronization_.originalShiftOpeningReference(
                                           scope, local.shiftNo, transaction);
  const OrderSyncJson confirmed = co_await referencing;
  // The reference passed in is not relied on by itself, because on a re-read it comes out of the
  // captured request. It has to equal the one read again from the shift's own opening.
  if (!sameOrderSyncCanonical(shiftReference, confirmed, kOrderSyncShiftBudget)) {
    failOrderSync("Order mapping differs from its original opening receipt");
  }
  const OfflineOrderSelection selection(OrderSyncJson(originalMember(snapshot, "selection")));
  static constexpr const char* referenceKeys[] = {
      "id", "restaurant_id", "terminal_id", "shift_no", "currency", "opening_cash_minor"};
  // Equal size plus the presence of all six keys means there are no extra members. A seventh field
  // would otherwise travel unnoticed into the command, which embeds the reference whole.
  bool exact = shiftReference.is_object() && shiftReference.size() == std::size(referenceKeys);
  for (const char* key : referenceKeys) exact = exact && shiftReference.contains(key);
  // The order of the terms matters: the calls to at() are reached only once exact has shown that
  // the keys exist. The opening cash must also equal the local opening float to the minor unit.
  if (!exact || !isOriginalTextValue(shiftReference.at("shift_no"), local.shiftNo) ||
      !isFiscalTextMember(shiftReference, "currency", "EUR") ||
      fiscalStrictInteger(shiftReference.at("opening_cash_minor")) != local.openingFloatMinor) {
    failOrderSync("Original cloud shift does not match local shift");
  }
  // Zero and negative numbers are refused, as is anything that is not an integer, before the
  // shift's id is copied into the batch body.
  for (const char* key : {"id", "restaurant_id", "terminal_id"}) {
    if (!isOriginalInteger(shiftReference.at(key), 1, kOriginalSafeIntegerMax)) {
      throw PosFormatError(QStringLiteral("Invalid confirmed shift reference"));
    }
  }
  const OrderSyncJson batchIdentity{
      {"scope", fiscalUtf8(scope.scopeKey())},
      {"operation_key", fiscalUtf8(createRow.operationKey)},
      {"request_fingerprint", fiscalUtf8(createRow.requestFingerprint)}};
  // The batch key is a fingerprint of scope, operation key and request fingerprint, so rendering
  // the same row again gives the same key. The prefix is part of the text that verification later
  // expects back from the service.
  const std::string batchKey =
      "order-source-v1:" + fiscalUtf8(fiscalSnapshotFingerprint(batchIdentity));
  const OrderSyncJson& issued = originalMember(body, "issue_time_snapshot");
  // A snapshot that is not a string ends in the same error as one whose instant disagrees with the
  // row.
  const std::optional<OriginalOrderCivilFacts> civil =
      issued.is_string() ? originalOrderCivilFacts(originalText(issued), createRow.occurredAtMillis)
                         : std::nullopt;
  if (!civil) failOrderSync("Original order civil-time snapshot was changed");

  // One text serves as the batch's start, its finish and the operation's own time. All three come
  // from the row, so a later rendering does not depend on when it runs.
  const std::string occurred = fiscalUtf8(orderSyncUtcText(createRow.occurredAtMillis));
  OrderSyncJson payload = OrderSyncJson::object();
  if (withBusinessOriginal) {
    // The payload goes in as a string, not as parsed JSON, so its own spacing and member order
    // survive the canonical rendering of the outer document.
    payload["business_original"] =
        OrderSyncJson{{"version", 1}, {"payload_json", fiscalUtf8(createRow.payloadJson)}};
  }
  if (catalogued) {
    OrderSyncJson chosen = selection.values();
    // The selection's version is dropped so that it does not appear among the order's fields; the
    // nested catalog_original carries a version of its own.
    chosen.erase("version");
    for (auto it = chosen.begin(); it != chosen.end(); ++it) payload[it.key()] = it.value();
    // The catalogue form carries the grant, the catalogue hash, the context and the draft text,
    // and leaves out the separate local date and weekday fields that the plain form adds.
    payload["catalog_original"] =
        OrderSyncJson{{"version", 1},
                      {"grant_no", pricing.at("authorization_no")},
                      {"catalog_sha256", originalMember(pricing, "catalog_sha256")},
                      {"context", originalMember(pricing, "context")},
                      {"draft_json", originalMember(pricing, "draft_json")}};
  } else {
    const OrderSyncJson chosen = selection.payload();
    for (auto it = chosen.begin(); it != chosen.end(); ++it) payload[it.key()] = it.value();
    // These fields hold the local calendar of the issue time, while occurred_at is the same
    // instant in UTC. The two may show different dates around midnight.
    payload["local_date"] = fiscalUtf8(civil->localDate);
    payload["local_time"] = fiscalUtf8(civil->localTime);
    payload["local_weekday"] = civil->localWeekday;
    payload["previous_local_weekday"] = civil->previousLocalWeekday;
    payload["previous_local_date"] = fiscalUtf8(civil->previousLocalDate);
  }
  // nlohmann reads a brace list as an object only if every element is a pair that starts with a
  // string; one entry of another shape would turn that level into an array. The row's operation
  // key appears at the top, as local_operation_id and as idempotency_key, so each rendering of a
  // row names the same operation.
  const OrderSyncJson document{
      {"version", 1},
      {"scope", scope.toJson()},
      {"operation_key", fiscalUtf8(createRow.operationKey)},
      {"request_fingerprint", fiscalUtf8(createRow.requestFingerprint)},
      {"shift", shiftReference},
      {"batch_key", batchKey},
      {"batch_body",
       {{"client_batch_key", batchKey},
        {"shift_id", shiftReference.at("id")},
        {"operation_count", 1},
        {"client_started_at", occurred},
        {"client_finished_at", occurred},
        {"app_version", originalMember(snapshot, "app_version")}}},
      {"operation",
       {{"local_operation_id", fiscalUtf8(createRow.operationKey)},
        {"operation_type", catalogued ? "order_create_catalog" : "order_create"},
        {"entity_type", "order"},
        {"entity_local_key", originalMember(facts, "order_no")},
        {"idempotency_key", fiscalUtf8(createRow.operationKey)},
        {"occurred_at", occurred},
        {"payload", payload}}}};
  // The canonical text is the command: every accessor parses it, and the captured request is
  // compared with it. A document beyond the budget must not be captured, so the limit is applied
  // here.
  OriginalOrderSyncCommand command(fiscalCanonicalJson(document, kOriginalOrderCommandBudget));
  co_return command;
}

QCoro::Task<std::optional<OriginalOrderSyncCommand>> OriginalOrderSynchronization::readOrderSync(
    LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction) {
  return readOrderSyncAs(std::move(scope), std::move(sourceOrderOperationKey), std::nullopt,
                         transaction);
}

QCoro::Task<std::optional<OriginalOrderSyncCommand>> OriginalOrderSynchronization::readOrderSyncOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return readOrderSyncAs(std::move(scope), std::move(sourceOrderOperationKey),
                         std::move(recordedStaffNo), transaction);
}

// Returns none when no request has been captured yet. Otherwise it rebuilds the request from the
// row and hands it out only if the rebuilt text equals the captured one.
QCoro::Task<std::optional<OriginalOrderSyncCommand>> OriginalOrderSynchronization::readOrderSyncAs(
    LocalFiscalScope scope, QString sourceOrderOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto reading = sourceOrderIn(scope, std::move(sourceOrderOperationKey), recordedStaffNo,
                               std::nullopt, transaction);
  const POSBusinessOperation row = co_await reading;
  if (!row.networkRequestJson) co_return std::nullopt;
  const OrderSyncJson capture = readFiscalJson(*row.networkRequestJson);
  const OrderSyncJson& captured = originalMember(originalMember(capture, "operation"), "payload");
  // The capture says which form was sent, with or without the embedded payload. The rendering has
  // to follow that choice, or an intact request would compare as changed.
  const bool withOriginal = captured.is_object() && captured.contains("business_original");
  auto rendering = orderSyncCommandAs(scope, row, OrderSyncJson(originalMember(capture, "shift")),
                                      withOriginal, recordedStaffNo, transaction);
  const OriginalOrderSyncCommand rendered = co_await rendering;
  // Compares text, not parsed values, so even a difference in spacing or member order counts as a
  // change.
  if (rendered.canonicalJson() != *row.networkRequestJson) {
    failOrderSync("Original order network request was changed");
  }
  // Holds the same characters as the rendering, since the comparison above has just passed.
  std::optional<OriginalOrderSyncCommand> kept(OriginalOrderSyncCommand(*row.networkRequestJson));
  co_return kept;
}

// Extracts the source receipt from the stored answer. A plain order keeps it directly; a catalogue
// order keeps a journal with a version, an ingestion receipt and a source receipt that may be
// null. None means either that no answer is stored or that the journal has no source receipt yet.
std::optional<OrderSyncJson> OriginalOrderSynchronization::savedOrderSource(
    const OriginalOrderSyncCommand& command, const POSBusinessOperation& createRow) {
  if (!createRow.finalReceiptJson) return std::nullopt;
  const OrderSyncJson stored = readFiscalJson(*createRow.finalReceiptJson);
  if (!stored.is_object()) throw PosTypeError();
  if (!command.usesCatalog()) return stored;
  const auto review = [] { failOrderSync("Original catalog acceptance journal requires review"); };
  // Exactly three members are allowed, and the size test comes first so that nothing extra slips
  // through. The ingestion receipt must be an object; null is accepted for the source receipt
  // alone.
  if (stored.size() != 3 || !stored.contains("version") || !stored.contains("ingestion_receipt") ||
      !stored.contains("source_receipt") || fiscalStrictInteger(stored.at("version")) != 1 ||
      !stored.at("ingestion_receipt").is_object() ||
      !(stored.at("source_receipt").is_null() || stored.at("source_receipt").is_object())) {
    review();
  }
  try {
    // The stored text must already be in canonical form, so a journal that parses to the right
    // values but is spaced differently is refused.
    if (fiscalCanonicalJson(stored, kOrderSyncJournalBudget) != *createRow.finalReceiptJson) {
      review();
    }
  } catch (const PosStateError& failure) {
    // The call to review() inside the try block throws the same type that is caught here, so its
    // message is recognised and passed on. Other state errors, such as those from the canonical
    // writer, are replaced by the review error.
    if (failure.message() == QLatin1String("Original catalog acceptance journal requires review")) {
      throw;
    }
    review();
  }
  // Called for its checks alone; the decoded receipt is dropped. It runs before the null test, so
  // a bad ingestion receipt is reported even while the source receipt is still missing.
  OfflineCatalogOrderReceipt::fromResponse(OrderSyncJson(stored.at("ingestion_receipt")),
                                           command.operationKey());
  if (stored.at("source_receipt").is_null()) return std::nullopt;
  return stored.at("source_receipt");
}

QCoro::Task<std::optional<OfflineOrderSourceReceipt>>
OriginalOrderSynchronization::readOrderSourceReceipt(LocalFiscalScope scope,
                                                     OriginalOrderSyncCommand command,
                                                     PosTransaction* transaction) {
  return readOrderSourceReceiptAs(std::move(scope), std::move(command), std::nullopt, transaction);
}

// Starts from an operation key instead of a command, so the captured request is proven first and
// then used to read its answer. None covers both an uncaptured request and an answer not yet
// stored.
QCoro::Task<std::optional<OfflineOrderSourceReceipt>>
OriginalOrderSynchronization::readOrderSourceReceiptFor(LocalFiscalScope scope,
                                                        QString sourceOrderOperationKey,
                                                        std::optional<QString> recordedStaffNo,
                                                        PosTransaction* transaction) {
  auto syncing =
      readOrderSyncAs(scope, std::move(sourceOrderOperationKey), recordedStaffNo, transaction);
  std::optional<OriginalOrderSyncCommand> command = co_await syncing;
  if (!command) co_return std::nullopt;
  auto receiving =
      readOrderSourceReceiptAs(std::move(scope), std::move(*command), recordedStaffNo, transaction);
  std::optional<OfflineOrderSourceReceipt> receipt = co_await receiving;
  co_return receipt;
}

QCoro::Task<std::optional<OfflineOrderSourceReceipt>>
OriginalOrderSynchronization::readOrderSourceReceiptOf(LocalFiscalScope scope,
                                                       OriginalOrderSyncCommand command,
                                                       QString recordedStaffNo,
                                                       PosTransaction* transaction) {
  return readOrderSourceReceiptAs(std::move(scope), std::move(command), std::move(recordedStaffNo),
                                  transaction);
}

// Reads the row again by the command's operation key, unpacks the stored answer, decodes it and
// verifies it against the local sale. None means nothing is stored yet; a stored answer that does
// not match raises an error instead.
QCoro::Task<std::optional<OfflineOrderSourceReceipt>>
OriginalOrderSynchronization::readOrderSourceReceiptAs(LocalFiscalScope scope,
                                                       OriginalOrderSyncCommand command,
                                                       std::optional<QString> recordedStaffNo,
                                                       PosTransaction* transaction) {
  auto reading =
      sourceOrderIn(scope, command.operationKey(), recordedStaffNo, std::nullopt, transaction);
  const POSBusinessOperation row = co_await reading;
  if (!row.finalReceiptJson) co_return std::nullopt;
  const std::optional<OrderSyncJson> saved = savedOrderSource(command, row);
  if (!saved) co_return std::nullopt;
  const OrderSyncJson& batchId = originalMember(*saved, "batch_id");
  // Tested before the conversion because nlohmann would quietly turn a number such as 12.5 into
  // 12.
  if (!batchId.is_number_integer()) throw PosTypeError();
  // The batch number is taken from the answer itself, while both keys come from the local row. The
  // decoder therefore checks the answer against this operation.
  const OfflineOrderSourceSelector selector(batchId.get<qint64>(), row.operationKey,
                                            row.operationKey);
  const OfflineOrderSourceReceipt receipt =
      OfflineOrderSourceReceipt::fromResponse(*saved, selector);
  auto verifying = verifyOrderSourceAs(scope, command, receipt, recordedStaffNo, transaction);
  // Must finish before the receipt is returned: a mismatch surfaces as an exception from this
  // await.
  co_await verifying;
  std::optional<OfflineOrderSourceReceipt> verified(receipt);
  co_return verified;
}

QCoro::Task<std::optional<OfflineCatalogOrderReceipt>>
OriginalOrderSynchronization::readOrderIngestionReceipt(LocalFiscalScope scope,
                                                        OriginalOrderSyncCommand command,
                                                        PosTransaction* transaction) {
  return readOrderIngestionReceiptAs(std::move(scope), std::move(command), std::nullopt,
                                     transaction);
}

// Gives the ingestion receipt of a catalogue order, also while the source receipt in the journal
// is still null. Plain orders have no such receipt and yield none.
QCoro::Task<std::optional<OfflineCatalogOrderReceipt>>
OriginalOrderSynchronization::readOrderIngestionReceiptAs(LocalFiscalScope scope,
                                                          OriginalOrderSyncCommand command,
                                                          std::optional<QString> recordedStaffNo,
                                                          PosTransaction* transaction) {
  if (!command.usesCatalog()) co_return std::nullopt;
  auto reading =
      sourceOrderIn(scope, command.operationKey(), recordedStaffNo, std::nullopt, transaction);
  const POSBusinessOperation row = co_await reading;
  if (!row.finalReceiptJson) co_return std::nullopt;
  // The result is ignored on purpose; the call proves the journal's shape, and the at() below
  // depends on that.
  savedOrderSource(command, row);
  const OrderSyncJson stored = readFiscalJson(*row.finalReceiptJson);
  std::optional<OfflineCatalogOrderReceipt> receipt(OfflineCatalogOrderReceipt::fromResponse(
      OrderSyncJson(stored.at("ingestion_receipt")), command.operationKey()));
  co_return receipt;
}

QCoro::Task<void> OriginalOrderSynchronization::verifyOrderSource(LocalFiscalScope scope,
                                                                  OriginalOrderSyncCommand command,
                                                                  OfflineOrderSourceReceipt receipt,
                                                                  PosTransaction* transaction) {
  return verifyOrderSourceAs(std::move(scope), std::move(command), std::move(receipt), std::nullopt,
                             transaction);
}

// Returns normally only if the answer agrees with the create row, the command and the shift
// reference; any difference raises an error. Callers must await it, since the outcome is not
// reported in any other way.
QCoro::Task<void> OriginalOrderSynchronization::verifyOrderSourceAs(
    LocalFiscalScope scope, OriginalOrderSyncCommand command, OfflineOrderSourceReceipt receipt,
    std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  auto reading =
      sourceOrderIn(scope, command.operationKey(), recordedStaffNo, std::nullopt, transaction);
  const POSBusinessOperation row = co_await reading;
  const OrderSyncJson facts = originalMember(originalOperationBody(row), "facts");
  const OrderSyncJson& amounts = originalMember(facts, "facts");
  const OrderSyncJson& rule = originalMember(facts, "tax_rule_snapshot");
  const OrderSyncJson rendered = command.values();
  const OrderSyncJson& shiftReference = originalMember(rendered, "shift");
  const OrderSyncJson answer = receipt.values();
  auto netting = sourceNetMinorAs(scope, facts, answer, recordedStaffNo, transaction);
  // Computed first because it also checks the answer's subtotal, total and tax against their
  // source. The resulting net is compared with the local subtotal further down.
  const qint64 net = co_await netting;
  auto ingesting = readOrderIngestionReceiptAs(scope, command, recordedStaffNo, transaction);
  const std::optional<OfflineCatalogOrderReceipt> ingestion = co_await ingesting;
  // For a catalogue order both receipts must name the same order, so a missing ingestion receipt
  // is a failure here and not a reason to skip the comparison.
  if (command.usesCatalog() &&
      (!ingestion || !isOrderSyncValue(originalMember(answer, "order_id"),
                                       OrderSyncJson(ingestion->orderId())))) {
    failOrderSale();
  }
  const OrderSyncJson& orderStatus = originalMember(answer, "order_status");
  // Any other status, cancelled included, makes the verification fail, even when all amounts
  // agree.
  const bool live = isOriginalTextValue(orderStatus, QStringLiteral("accepted")) ||
                    isOriginalTextValue(orderStatus, QStringLiteral("preparing")) ||
                    isOriginalTextValue(orderStatus, QStringLiteral("ready")) ||
                    isOriginalTextValue(orderStatus, QStringLiteral("completed"));
  // Every term has to hold, and the single error does not say which one failed. The shift fields
  // are compared with the reference inside the command, the keys with the row, and the money and
  // tax rule with the create facts. With tax included, a subtotal of 1190 and tax of 190 give a
  // net of 1000, which must equal the local subtotal_minor.
  const bool same =
      isFiscalTextMember(answer, "status", "resolved") &&
      isOriginalTextValue(originalMember(answer, "client_batch_key"), command.batchKey()) &&
      isOrderSyncValue(originalMember(answer, "entity_local_key"),
                       originalMember(facts, "order_no")) &&
      isOrderSyncValue(originalMember(answer, "restaurant_id"),
                       originalMember(shiftReference, "restaurant_id")) &&
      isOrderSyncValue(originalMember(answer, "terminal_id"),
                       originalMember(shiftReference, "terminal_id")) &&
      isOrderSyncValue(originalMember(answer, "shift_no"),
                       originalMember(shiftReference, "shift_no")) &&
      isOrderSyncValue(originalMember(answer, "shift_id"), originalMember(shiftReference, "id")) &&
      isOriginalTextValue(originalMember(answer, "operation_key"), row.operationKey) &&
      isOriginalTextValue(originalMember(answer, "local_operation_id"), row.operationKey) &&
      isOrderSyncValue(originalMember(answer, "order_type"), originalMember(facts, "order_type")) &&
      live &&
      isOrderSyncValue(originalMember(answer, "currency"), originalMember(amounts, "currency")) &&
      isOrderSyncValue(originalMember(answer, "total_minor"),
                       originalMember(amounts, "total_minor")) &&
      isOrderSyncValue(originalMember(answer, "tax_minor"), originalMember(amounts, "tax_minor")) &&
      isOrderSyncValue(OrderSyncJson(net), originalMember(amounts, "subtotal_minor")) &&
      isOrderSyncValue(originalMember(answer, "tax_price_mode"),
                       originalMember(rule, "price_tax_mode")) &&
      isOrderSyncValue(originalMember(answer, "tax_engine_version"),
                       originalMember(rule, "engine_version"));
  if (!same) failOrderSale();
}

QCoro::Task<qint64> OriginalOrderSynchronization::sourceNetMinor(LocalFiscalScope scope,
                                                                 OrderSyncJson createFacts,
                                                                 OrderSyncJson receiptValues,
                                                                 PosTransaction* transaction) {
  return sourceNetMinorAs(std::move(scope), std::move(createFacts), std::move(receiptValues),
                          std::nullopt, transaction);
}

// Derives the net amount from one of three sources: the latest mutation if the order has one,
// otherwise the catalogue draft, otherwise the answer's own figures. The order matters, because a
// catalogue order that was changed afterwards must be measured by its mutated content.
QCoro::Task<qint64> OriginalOrderSynchronization::sourceNetMinorAs(
    LocalFiscalScope scope, OrderSyncJson createFacts, OrderSyncJson receiptValues,
    std::optional<QString> recordedStaffNo, PosTransaction* transaction) {
  const OrderSyncJson& subtotal = originalMember(receiptValues, "subtotal_minor");
  const OrderSyncJson& total = originalMember(receiptValues, "total_minor");
  const OrderSyncJson& tax = originalMember(receiptValues, "tax_minor");
  const OrderSyncJson& mutation = originalMember(createFacts, "original_order_mutation");
  if (mutation.is_object()) {
    const QString headKey = originalText(originalMember(mutation, "head_operation_key"));
    auto reading = recordedStaffNo ? orderMutations_.readOriginalOrderMutationOperationOf(
                                         scope, headKey, *recordedStaffNo, transaction)
                                   : orderMutations_.readOriginalOrderMutationOperation(
                                         scope, headKey, transaction);
    const POSBusinessOperation head = co_await reading;
    const OrderSyncJson headFacts = originalMember(originalOperationBody(head), "facts");
    const FiscalOriginalOrderMutationPlan plan = FiscalOriginalOrderMutationPlan::fromCore(
        originalText(originalMember(headFacts, "plan_json")));
    const OrderSyncJson values = plan.state().values();
    const OrderSyncJson draft = plan.state().draft();
    // The answer's subtotal is held against the sum of the item amounts, not against the draft's
    // subtotal_minor, which is the net figure returned below. Items of 500 and 690 require an
    // answer of 1190, while the draft may state 1000.
    const std::optional<qint64> sum = orderSyncItemsSum(originalMember(draft, "items"));
    if (isFiscalTextMember(values, "status", "cancelled") || !sum ||
        !isOrderSyncValue(subtotal, OrderSyncJson(*sum)) ||
        !isOrderSyncValue(total, originalMember(draft, "total_minor")) ||
        !isOrderSyncValue(tax, originalMember(draft, "tax_minor")) ||
        !isOriginalInteger(originalMember(draft, "subtotal_minor"), 0, kOriginalSafeIntegerMax)) {
      failOrderSync("Accepted original current content amounts differ");
    }
    co_return draft.at("subtotal_minor").get<qint64>();
  }
  const OrderSyncJson& pricing =
      originalMember(originalMember(createFacts, "source_order_snapshot"), "pricing_source");
  if (pricing.is_object()) {
    const FiscalCatalogOrderDraft draft =
        FiscalCatalogOrderDraft::fromCore(originalText(originalMember(pricing, "draft_json")),
                                          originalText(originalMember(pricing, "catalog_sha256")));
    const OrderSyncJson draftFacts = draft.facts();
    const std::optional<qint64> sum = orderSyncItemsSum(originalMember(draft.quote(), "items"));
    // All three figures must match the draft rebuilt from the stored text and hash. The
    // subtraction that follows then works on amounts already matched to it, for example 1190 - 190
    // = 1000.
    if (!sum || !isOrderSyncValue(subtotal, OrderSyncJson(*sum)) ||
        !isOrderSyncValue(total, originalMember(draftFacts, "total_minor")) ||
        !isOrderSyncValue(tax, originalMember(draftFacts, "tax_minor"))) {
      failOrderSync("Original menu and packaging amounts differ");
    }
    co_return total.get<qint64>() - tax.get<qint64>();
  }
  // Integers the receipt decoder already bounded.
  const qint64 subtotalMinor = LocalBusinessFrame::money(subtotal);
  // With inclusive prices the subtotal still contains the tax: 1070 with 70 tax gives 1000. In any
  // other mode the subtotal is already net and is returned unchanged.
  if (isFiscalTextMember(receiptValues, "tax_price_mode", "inclusive")) {
    co_return subtotalMinor - LocalBusinessFrame::money(tax);
  }
  co_return subtotalMinor;
}

}  // namespace pos
