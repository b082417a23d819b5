// The final settlement's control row: written once, changed once by the cashier's cash, and read
// back column by column on every later step; a row is never repaired, only refused, so nothing is
// applied on an intent that was touched after it was saved.
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"

#include <QSet>
#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/final/original_final_controls_kept.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/original_history_walk_page.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

using IntentJson = nlohmann::ordered_json;

// The control keys of both, ascending, each once.
std::vector<qint64> sortedControlUnion(std::vector<qint64> ids, const std::vector<qint64>& more) {
  // Both lists are joined, sorted and stripped of repeats: {3, 7} with {7, 5} gives {3, 5, 7}. The
  // sort has to come before std::unique, which removes only neighbouring repeats, and resolvedIn
  // hands the result to std::set_intersection, which needs ascending input.
  ids.insert(ids.end(), more.begin(), more.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Counted in UTF-8 bytes, not in QString characters. The same bound is passed to the canonical
// JSON of the issuer addresses compared in requireCashFinalSourceAuthority.
constexpr qsizetype kCashFinalControlBudget = 262144;

const QString kCashFinalControlType = QString::fromLatin1(kPosCashFinalPrepaymentControl);
// "uncertain" is an open control, with or without confirmed cash; "succeeded" is an applied one;
// "failed" counts as resolved only when the row's error text also carries the abandon mark. The
// INSERT and the UPDATE below spell "uncertain" out in their SQL, so a change here must be made
// there as well.
const QString kCashFinalUncertain = QStringLiteral("uncertain");
const QString kCashFinalSucceeded = QStringLiteral("succeeded");
const QString kCashFinalFailed = QStringLiteral("failed");
// One text for three refusals in abandonableIn: no row for the key, a row that is no longer open,
// and an intent that already holds a tender.
constexpr const char* kCashFinalNotAbandonable =
    "Only a prepared final intent without confirmed cash may be abandoned";

[[noreturn]] void failCashFinalIntent(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

[[noreturn]] void failCashFinalRecovery() {
  failCashFinalIntent("Retained original final control requires recovery");
}

// The ".mmmZ" text of an authority's time, floored to its millisecond.
std::string cashFinalMillisText(qint64 millis) {
  // The instant is built from microseconds, so 1500 ms goes in as 1500000. The text ends up in the
  // payload, and restoreCashFinalIntent later derives the row's time columns from it.
  const std::optional<QString> text = fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
  if (!text) throw PosFormatError(QStringLiteral("Exact original RFC3339 time required"));
  return fiscalUtf8(*text);
}

qint64 cashFinalInstantMillis(const FiscalInstant& instant) {
  // Writers and the restore convert through this one function. Two ways of rounding could put the
  // same instant into different seconds and make a row that nobody touched fail its restore.
  return LocalBusinessFrame::occurrenceMillis(instant);
}

// The tender's confirmation time as the codec has already checked it.
FiscalInstant cashFinalTenderConfirmedAt(const OriginalCashFinalPrepaymentTender& tender) {
  // A value that is not a string, or a string that does not parse, ends in the recovery error here
  // and not in a JSON type exception.
  const IntentJson confirmed = tender.values().at("confirmed_at_utc");
  const std::optional<FiscalInstant> instant =
      confirmed.is_string() ? readFiscalReceiptInstant(fiscalText(confirmed.get<std::string>()))
                            : std::nullopt;
  if (!instant) failCashFinalRecovery();
  return *instant;
}

bool isSameCashFinalTender(const OriginalCashFinalPrepaymentTender& tender, qint64 tendered,
                           qint64 tip, qint64 change) {
  // Only the three amounts decide. The confirmation time and authorization number are left out, so
  // repeating the same cash input later, under another grant, still counts as the same tender.
  return tender.tenderedMinor() == tendered && tender.tipMinor() == tip &&
         tender.changeMinor() == change;
}

// OriginalFinalIntentAbandoned for an exact row set aside; a row that only claims to be one fails
// its restore.
void refuseAbandonedCashFinal(const LocalFiscalScope& scope, const OriginalFinalControlRow& row) {
  // Both signs are needed. A "failed" row without the claim returns from here quietly, and the
  // caller then refuses it because its status is not "uncertain".
  if (!isOriginalControlText(row.status, kCashFinalFailed) ||
      !isOriginalAbandonClaim(row.lastError))
    return;
  // Called for its checks alone, the result being dropped: a row whose abandon mark or payload
  // does not hold up throws the recovery error before it can be reported as abandoned.
  OriginalCashFinalPrepaymentIntents::restoreAbandonedCashFinalIntent(scope, row);
  throw OriginalFinalIntentAbandoned();
}

}  // namespace

// ---- Keys ----

QString OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(const LocalFiscalScope& scope,
                                                                  const QString& operationKey) {
  // The operation key enters as a fingerprint and the scope in front of it, so the same key in two
  // scopes gives two rows. The order number takes no part: this key does not stop two operation
  // keys from naming one order, which is why prepareBody also asks for the control slot.
  return QStringLiteral("cash-final-prepayment-v1:") + scope.scopeKey() + QLatin1Char(':') +
         fiscalSnapshotFingerprint(IntentJson{{"operation_key", fiscalUtf8(operationKey)}});
}

QString OriginalCashFinalPrepaymentIntents::cashFinalIntentEntity(const LocalFiscalScope& scope,
                                                                  const QString& orderNo) {
  // The order number is readable here, unlike the operation key in the dedupe text. Restoring
  // rebuilds this value from the request in the payload and compares it with the column.
  return scope.scopeKey() + QLatin1Char(':') + orderNo;
}

qint64 OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(qint64 millis) {
  // Whole seconds, the rest cut off: 1999 ms becomes 1. The payload keeps the milliseconds and the
  // row's columns keep the seconds, so a comparison has to bring the payload's time through here
  // first.
  return millis / 1000;
}

// ---- Reads ----

LocalCashFinalPrepaymentIntent OriginalCashFinalPrepaymentIntents::restoreCashFinalIntent(
    const LocalFiscalScope& scope, const OriginalFinalControlRow& row,
    std::optional<FiscalInstant> appliedAtUtc) {
  // The column is held as a variant, so a payload stored as anything but text gives a null pointer
  // here and is refused.
  const QString* payload = std::get_if<QString>(&row.payloadJson);
  if (!payload) failCashFinalRecovery();
  // Measured before the text is parsed, so an oversized payload never reaches the JSON reader.
  if (fiscalUtf8(*payload).size() > static_cast<std::size_t>(kCashFinalControlBudget)) {
    failCashFinalIntent("Original final intent exceeds its bounded control budget");
  }
  const LocalCashFinalPrepaymentIntent intent =
      LocalCashFinalPrepaymentIntent::fromJson(readFiscalJson(*payload), scope);
  const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
  const qint64 prepared = cashFinalQueueTimestamp(cashFinalInstantMillis(intent.preparedAtUtc()));
  // The expected updated_at follows the last step taken. For an intent prepared at second 100.750,
  // with cash at 130.200 and applied at 131.900, created_at must be 100 and updated_at 100 before
  // the cash, 130 after it and 131 once applied. The applied time goes before the tender's when
  // both exist.
  qint64 updated = prepared;
  if (appliedAtUtc) {
    updated = cashFinalQueueTimestamp(cashFinalInstantMillis(*appliedAtUtc));
  } else if (const std::optional<OriginalCashFinalPrepaymentTender> tender = intent.tender()) {
    updated = cashFinalQueueTimestamp(cashFinalInstantMillis(cashFinalTenderConfirmedAt(*tender)));
  }
  // The payload must equal its own re-encoding, so the same values with other spacing or member
  // order are refused too. The INSERT in prepareBody does not name attempts, event, priority or
  // last error: the table's defaults for them have to agree with what is expected here, or a new
  // row would fail its first read.
  const bool kept =
      isOriginalControlText(row.queueType, kCashFinalControlType) &&
      isOriginalControlText(row.status, appliedAtUtc ? kCashFinalSucceeded : kCashFinalUncertain) &&
      isOriginalControlText(row.entityType, QStringLiteral("local_order")) &&
      isOriginalControlText(row.entityId, cashFinalIntentEntity(scope, request.orderNo())) &&
      isOriginalControlText(row.dedupeKey, cashFinalIntentDedupe(scope, request.operationKey())) &&
      *payload == intent.encode() && isOriginalControlInteger(row.attempts, 0) &&
      isOriginalControlInteger(row.eventId, 0) && isOriginalControlInteger(row.priority, 0) &&
      isOriginalControlText(row.lastError, QString()) &&
      isOriginalControlInteger(row.createdAt, prepared) &&
      isOriginalControlInteger(row.availableAt, prepared) &&
      isOriginalControlInteger(row.updatedAt, updated);
  if (!kept) failCashFinalRecovery();
  return intent;
}

LocalCashFinalPrepaymentIntent OriginalCashFinalPrepaymentIntents::restoreAbandonedCashFinalIntent(
    const LocalFiscalScope& scope, const OriginalFinalControlRow& row) {
  // The row goes through the ordinary open-control check in the form originalOpenControlOf gives
  // it, so the payload, keys and creation times of an abandoned intent are held to the same rules.
  // The real status, mark and update time are then checked on the untouched row. For updated_at
  // only the type is tested, because the payload does not record when the abandon happened.
  const LocalCashFinalPrepaymentIntent intent =
      restoreCashFinalIntent(scope, originalOpenControlOf(row));
  // Only an intent whose cash was never confirmed is ever set aside.
  if (!isOriginalControlText(row.status, kCashFinalFailed) || intent.tender() ||
      !isOriginalAbandonMark(row.lastError, intent.staffNo()) ||
      !std::holds_alternative<qint64>(row.updatedAt)) {
    failCashFinalRecovery();
  }
  return intent;
}

QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalCashFinalPrepaymentIntents::readCashFinalIntent(LocalFiscalScope scope,
                                                        QString operationKey,
                                                        PosTransaction& transaction) {
  // A malformed key is refused here, before it is turned into a dedupe text that would simply find
  // nothing and look like a free key.
  validateFiscalReference(operationKey);
  auto reading =
      originalFinalControlByDedupe(transaction, cashFinalIntentDedupe(scope, operationKey));
  const std::vector<OriginalFinalControlRow> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  // Two rows for one key are refused; picking either could carry on with the wrong cash.
  if (rows.size() != 1) failCashFinalRecovery();
  const OriginalFinalControlRow& row = rows.front();
  // This has to come before the restore, which would report an abandoned row as one needing
  // recovery. An applied row also fails below, since restoring without an applied time accepts
  // only "uncertain": this read returns open intents, none, or an exception.
  refuseAbandonedCashFinal(scope, row);
  co_return restoreCashFinalIntent(scope, row);
}

QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalCashFinalPrepaymentIntents::readCashFinalPrepaymentIntent(LocalFiscalScope scope,
                                                                  QString operationKey,
                                                                  PosTransaction* transaction) {
  // This lambda is itself a coroutine and uses its captures after the first suspension, so the
  // closure must stay alive until the task has finished. The values are captured as copies and the
  // closure is moved into the transaction call, not left to this function's frame.
  std::function<QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>(PosTransaction&)> body =
      [this, scope, operationKey](
          PosTransaction& joined) -> QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> {
    this->scope(scope);
    auto reading = readCashFinalIntent(scope, operationKey, joined);
    const std::optional<LocalCashFinalPrepaymentIntent> intent = co_await reading;
    // Another employee's intent raises an error and does not read as none, because none would tell
    // the caller that the key is still free.
    if (intent && intent->staffNo() != fiscal_.currentStaffNo()) {
      failCashFinalIntent("Original final intent belongs to another employee");
    }
    // Checked a second time after the awaited read, so the intent is not returned on the strength
    // of the first check alone.
    this->scope(scope);
    co_return intent;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- Authority ----

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::requireCashFinalAuthority(
    LocalFiscalScope scope, LocalBusinessAuthority authority,
    OriginalCashFinalPrepaymentQuote quote, PosTransaction& transaction) {
  // This form takes completion time, time zone, shift and issuer address from a quote; the form
  // below takes the same facts one by one and does the checking.
  const IntentJson invoice = quote.sourceInvoice();
  auto checking = requireCashFinalSourceAuthority(
      scope, authority, quote.completedAtUtc(), quote.issueTimezone(), quote.shiftNo(),
      fiscalMemberOrNull(invoice, "issuer_address_snapshot"), transaction);
  co_await checking;
}

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::requireCashFinalSourceAuthority(
    LocalFiscalScope scope, LocalBusinessAuthority authority, FiscalInstant completedAtUtc,
    QString issueTimezone, QString shiftNo, nlohmann::ordered_json issuerAddressSnapshot,
    PosTransaction& transaction) {
  const LocalFiscalRegistration& registration = authority.grant.registration();
  // Time zone and issuer address of the signed registration must be those the consumption was
  // recorded with, the addresses being compared as canonical text. The authority's time may equal
  // the completion time but not precede it, compared to the microsecond, so a settlement cannot be
  // dated before the consumption it settles.
  const bool fits =
      registration.issueTimezone() == issueTimezone &&
      fiscalCanonicalJson(registration.issuerAddressSnapshot(), kCashFinalControlBudget) ==
          fiscalCanonicalJson(issuerAddressSnapshot, kCashFinalControlBudget) &&
      authority.occurredAt.microsecondsSinceEpoch() >= completedAtUtc.microsecondsSinceEpoch();
  if (!fits) failCashFinalIntent("Current final authority does not match the actual consumption");
  // The shift is read on the caller's transaction, and its employee is compared with the one in
  // the signed grant, not with a name passed in by the caller. One employee's grant therefore
  // cannot settle on a colleague's shift.
  auto shifting = shift(scope, shiftNo, true, &transaction);
  const POSBusinessShift open = co_await shifting;
  if (open.staffNo != authority.grant.staffNo()) {
    failCashFinalIntent("Current final execution requires its own open shift");
  }
  this->scope(scope);
}

// ---- Preparation ----

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentIntents::prepareCashFinalPrepaymentIntent(
    LocalFiscalScope scope, std::optional<QString> fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
    OriginalBusinessOnlineScope onlineScope, QString operationKey, std::optional<QString> paymentNo,
    OriginalCashFinalPrepaymentQuote quote, PosTransaction* transaction) {
  // Unlike a coroutine lambda, this one only forwards: prepareIn takes its arguments by value, so
  // its own frame owns them across suspensions. The transaction stays a reference and has to
  // outlive the task.
  std::function<QCoro::Task<LocalCashFinalPrepaymentIntent>(PosTransaction&)> body =
      [this, scope, fiscalOperationKey, invoiceRecipient, onlineScope, operationKey, paymentNo,
       quote](PosTransaction& joined) {
        return prepareIn(joined, scope,
                         PrepareCall{fiscalOperationKey, invoiceRecipient, onlineScope,
                                     operationKey, paymentNo, quote});
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::prepareIn(
    PosTransaction& transaction, LocalFiscalScope scope, PrepareCall call) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  this->scope(scope);
  // Built from the caller's quote at this point, only to compare it with a kept intent. What gets
  // stored is rebuilt from a fresh quote in prepareBody.
  const OriginalCashFinalPrepaymentIntentRequest request = call.quote.intentRequest(
      call.fiscalOperationKey, call.invoiceRecipient, call.operationKey, call.paymentNo);
  auto keeping = readCashFinalIntent(scope, call.operationKey, transaction);
  const std::optional<LocalCashFinalPrepaymentIntent> kept = co_await keeping;
  // A repeated call by the same employee with an identical request gets the kept intent back,
  // including a tender confirmed in the meantime, and writes nothing. This comes before the
  // barrier and the authority, so a retry after a lost answer needs neither. Any difference, such
  // as a new payment number under the same key, is refused.
  if (kept) {
    if (kept->staffNo() == fiscal_.currentStaffNo() && kept->request().encode() == request.encode())
      co_return *kept;
    failCashFinalIntent("Recover the original final intent without new facts or key");
  }
  // Asked here before anything is written and once more in afterControlWrite, because the steps in
  // between suspend.
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(call.onlineScope, &transaction);
  co_await clearing;
  // A balance of 0 moves no money and needs only order.fulfill; a remainder of 500, say, needs
  // payment.create as well. confirmIn asks for both outright, as it has already refused zero
  // balances.
  QSet<QString> permissions{QStringLiteral("order.fulfill")};
  if (call.quote.amountMinor() > 0) permissions.insert(QStringLiteral("payment.create"));
  auto act = [this, scope, call, request](PosTransaction& joined,
                                          LocalBusinessAuthority& authority) {
    return prepareBody(joined, authority, scope, call, request);
  };
  // Given this transaction, the business transaction joins it, so the authority, the checks and
  // the new row belong to one unit of work.
  auto preparing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, permissions, std::move(act), &transaction);
  LocalCashFinalPrepaymentIntent saved = co_await preparing;
  co_return saved;
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::prepareBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    PrepareCall call, OriginalCashFinalPrepaymentIntentRequest request) {
  // The caller's quote is treated as a claim: it supplies the shift and source order to look up,
  // and the values used from here on come from the quote read inside the business transaction.
  auto reading =
      freshQuote(scope, call.quote.shiftNo(), call.quote.sourceOrderOperationKey(), transaction);
  const OriginalCashFinalPrepaymentQuote fresh = co_await reading;
  // Both fingerprints must match: the quote's covers the offer the caller saw, the projection's
  // the source it was computed from. A bill or history that moved since the quote was shown stops
  // here.
  if (fresh.quoteFingerprint() != call.quote.quoteFingerprint() ||
      fresh.projection().sourceFingerprint() != call.quote.projection().sourceFingerprint()) {
    failCashFinalIntent("Original consumption, complete history or bill changed");
  }
  // The stored request is the fresh quote's, which the application rebuilds: a given quote whose
  // projection differs under the same fingerprints is never kept.
  const OriginalCashFinalPrepaymentIntentRequest rebuilt = fresh.intentRequest(
      call.fiscalOperationKey, call.invoiceRecipient, call.operationKey, call.paymentNo);
  if (rebuilt.encode() != request.encode()) {
    failCashFinalIntent("Original consumption, complete history or bill changed");
  }
  auto authorizing = requireCashFinalAuthority(scope, authority, fresh, transaction);
  co_await authorizing;
  // Looks for other final controls that already hold the order or one of the keys. The dedupe key
  // cannot notice these, as it depends on the scope and operation key alone.
  auto slotting = requireControlSlotIn(transaction, scope, call.fiscalOperationKey,
                                       call.operationKey, fresh.orderNo());
  co_await slotting;
  // Next come the business tables: a key, payment number or fiscal key that already belongs to a
  // written fact must not start a new intent.
  auto unused = requireUnusedResidualIdentity(scope, call.operationKey, call.paymentNo,
                                              call.fiscalOperationKey, transaction);
  co_await unused;

  // One millisecond value feeds both the payload's time text and the row's seconds. Taking the
  // time twice could straddle a second and leave a row that its own restore refuses.
  const qint64 preparedMillis = cashFinalInstantMillis(authority.occurredAt);
  // The request is embedded as its encoded text, not as a nested object, so the exact string can
  // be compared again later. "tender" is written as an explicit null and stays so until
  // confirmBody replaces it.
  const IntentJson stored{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", fiscalUtf8(authority.grant.staffNo())},
      {"request_json", fiscalUtf8(rebuilt.encode())},
      {"request_fingerprint", fiscalUtf8(rebuilt.controlFingerprint(scope))},
      {"prepared_at_utc", cashFinalMillisText(preparedMillis)},
      {"authorization_no", fiscalUtf8(authority.grant.authorization().authorizationNo())},
      {"tender", nullptr}};
  // Building the intent through the decoder used by the restore means that values the decoder
  // refuses fail here, before a row exists.
  const LocalCashFinalPrepaymentIntent intent =
      LocalCashFinalPrepaymentIntent::fromJson(stored, scope);
  const qint64 seconds = cashFinalQueueTimestamp(preparedMillis);
  // A plain insert: a second row of the key fails on the dedupe index.
  std::function<void(PosSqlConnection&)> insert =
      [dedupe = cashFinalIntentDedupe(scope, call.operationKey),
       entity = cashFinalIntentEntity(scope, fresh.orderNo()), payload = intent.encode(),
       seconds](PosSqlConnection& c) {
        // available_at, created_at and updated_at get the same second, which is what the restore
        // expects of an intent without a tender. The two literals in the SQL must stay equal to
        // the status and entity type compared there.
        c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, "
                                 "dedupe_key, entity_type, entity_id, payload_json, "
                                 "available_at, created_at, updated_at) VALUES (?, 'uncertain', "
                                 "?, 'local_order', ?, ?, ?, ?, ?)"),
                  {kCashFinalControlType, dedupe, entity, payload, seconds, seconds, seconds});
      };
  auto inserting = transaction.run(std::move(insert));
  co_await inserting;

  // Carries what afterControlWrite has to find again: the fresh quote, the exact payload text and
  // the two messages that tell a moved source from a row that did not read back.
  const ControlWritten written{call.onlineScope,
                               fresh,
                               call.operationKey,
                               intent.encode(),
                               "Final preparation changed its source before commit",
                               "Original final control was not durably saved"};
  auto ending = afterControlWrite(transaction, scope, written);
  LocalCashFinalPrepaymentIntent saved = co_await ending;
  co_return saved;
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::afterControlWrite(
    PosTransaction& transaction, LocalFiscalScope scope, ControlWritten written) {
  // The common ending of preparing and confirming, run inside the transaction that wrote the row,
  // so a failure leaves its body before the commit. The online commands must still be clear, the
  // quote must come out the same, and the row must read back through the full column check.
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(written.onlineScope, &transaction);
  co_await clearing;
  auto rereading = freshQuote(scope, written.quote.shiftNo(),
                              written.quote.sourceOrderOperationKey(), transaction);
  const OriginalCashFinalPrepaymentQuote after = co_await rereading;
  if (after.quoteFingerprint() != written.quote.quoteFingerprint()) {
    failCashFinalIntent(written.changed);
  }
  auto saving = readCashFinalIntent(scope, written.operationKey, transaction);
  const std::optional<LocalCashFinalPrepaymentIntent> saved = co_await saving;
  // Reading the row back already proves its columns; comparing the encoding proves that it is the
  // payload just written and not another valid intent under the same key.
  if (!saved || saved->encode() != written.payload) failCashFinalIntent(written.unsaved);
  co_return *saved;
}

QCoro::Task<OriginalCashFinalPrepaymentQuote> OriginalCashFinalPrepaymentIntents::freshQuote(
    LocalFiscalScope scope, QString shiftNo, QString source, PosTransaction& transaction) {
  // Runs on the caller's transaction, so the repeated read after a write sees that write too. A
  // quote that the new row would alter therefore shows up before the commit.
  auto reading = cashFinalSources_.readCashFinalPrepaymentQuote(
      std::move(scope), std::move(shiftNo), std::move(source), &transaction);
  OriginalCashFinalPrepaymentQuote quote = co_await reading;
  co_return quote;
}

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::requireUnusedResidualIdentity(
    LocalFiscalScope scope, QString operationKey, std::optional<QString> paymentNo,
    std::optional<QString> fiscalOperationKey, PosTransaction& transaction) {
  // 0: all new; 1: the key is journalled; 2: the payment or fiscal identity is taken.
  std::function<int(PosSqlConnection&)> look = [scopeKey = scope.scopeKey(), operationKey,
                                                paymentNo,
                                                fiscalOperationKey](PosSqlConnection& c) {
    // The journal is asked first, so a key that is already journalled gives 1 even when its
    // payment exists as well, and the cashier is told to recover and not that the money identity
    // is taken.
    if (!c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? AND "
                                 "operation_key = ? LIMIT 1"),
                  {scopeKey, operationKey})
             .empty()) {
      return 1;
    }
    // A zero balance brings neither a payment number nor a fiscal key, so the journal lookup is
    // all there is to check.
    if (!paymentNo || !fiscalOperationKey) return 0;
    const bool paid = !c.select(QStringLiteral("SELECT 1 FROM pos_business_payments WHERE "
                                               "scope_key = ? AND payment_no = ? LIMIT 1"),
                                {scopeKey, *paymentNo})
                           .empty();
    // The condition's text comes from fiscalRecordsOfKeyOrSourceWhere, and the values are bound by
    // position: scope, fiscal key, payment number. A record counts when it carries the key or was
    // made for this payment, so a change to that helper's order must be followed here.
    const bool recorded =
        !c.select(QStringLiteral("SELECT 1 FROM pos_fiscal_records ") +
                      fiscalRecordsOfKeyOrSourceWhere() + QStringLiteral(" LIMIT 1"),
                  {scopeKey, *fiscalOperationKey, *paymentNo})
             .empty();
    // Reads as (paid || recorded) ? 2 : 0, since || binds tighter than the conditional operator.
    return paid || recorded ? 2 : 0;
  };
  auto looking = transaction.run(std::move(look));
  const int found = co_await looking;
  if (found == 1)
    failCashFinalIntent("An existing original business command requires final recovery");
  if (found == 2) {
    failCashFinalIntent("Residual money or fiscal identity already belongs to an original fact");
  }
}

// ---- Confirmation ----

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentIntents::confirmCashFinalPrepaymentTender(
    LocalFiscalScope scope, qint64 changeMinor, OriginalBusinessOnlineScope onlineScope,
    QString operationKey, qint64 tenderedMinor, qint64 tipMinor, PosTransaction* transaction) {
  // ConfirmCall is filled by position with the change first, then the tendered amount and the tip
  // after the keys. The three amounts share one type, so swapping them would compile without a
  // word.
  std::function<QCoro::Task<LocalCashFinalPrepaymentIntent>(PosTransaction&)> body =
      [this, scope,
       call = ConfirmCall{changeMinor, onlineScope, operationKey, tenderedMinor, tipMinor}](
          PosTransaction& joined) { return confirmIn(joined, scope, call); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::confirmIn(
    PosTransaction& transaction, LocalFiscalScope scope, ConfirmCall call) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  this->scope(scope);
  auto reading = readCashFinalIntent(scope, call.operationKey, transaction);
  const std::optional<LocalCashFinalPrepaymentIntent> intent = co_await reading;
  // The order of the tests matters: the first one keeps the later ones from reading an absent
  // intent. A missing intent, a colleague's intent and a zero balance share one refusal, as none
  // of them is waiting for this cashier's cash.
  if (!intent || intent->staffNo() != fiscal_.currentStaffNo() || intent->request().zeroBalance()) {
    failCashFinalIntent("Actual residual cash requires its original prepared intent");
  }
  const qint64 amount = intent->request().amountMinor();
  money(IntentJson(call.tenderedMinor));
  money(IntentJson(call.tipMinor));
  money(IntentJson(call.changeMinor));
  // Both terms are bounded now, so the sum stays in 64 bits.
  money(IntentJson(amount + call.tipMinor), true);
  // What stays in the drawer must cover the remainder and the tip exactly. With 1250 due, a tip of
  // 150 and 2000 handed over, the change has to be 600: 2000 - 600 = 1400 = 1250 + 150. A change
  // of 750 would leave the tip out and is refused.
  if (call.tenderedMinor - call.changeMinor != amount + call.tipMinor) {
    failCashFinalIntent("Original residual cash input does not balance");
  }
  // A confirmed tender is final. The same three amounts return the kept intent without a write, so
  // a repeated tap does no harm; other amounts are refused. As in prepareIn, this comes before the
  // barrier and the business transaction.
  if (const std::optional<OriginalCashFinalPrepaymentTender> tender = intent->tender()) {
    if (isSameCashFinalTender(*tender, call.tenderedMinor, call.tipMinor, call.changeMinor))
      co_return *intent;
    failCashFinalIntent("Recover already confirmed original cash without new input");
  }
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(call.onlineScope, &transaction);
  co_await clearing;
  // The intent is copied into the closure, because confirmBody needs it exactly as read here: its
  // encoding becomes the condition of the UPDATE.
  auto act = [this, scope, call, kept = *intent](PosTransaction& joined,
                                                 LocalBusinessAuthority& authority) {
    return confirmBody(joined, authority, scope, call, kept);
  };
  auto confirming = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("payment.create"), QStringLiteral("order.fulfill")},
      std::move(act), &transaction);
  LocalCashFinalPrepaymentIntent confirmed = co_await confirming;
  co_return confirmed;
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::confirmBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    ConfirmCall call, LocalCashFinalPrepaymentIntent intent) {
  const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
  auto reading =
      freshQuote(scope, request.shiftNo(), request.sourceOrderOperationKey(), transaction);
  const OriginalCashFinalPrepaymentQuote fresh = co_await reading;
  // The comparison is with the fingerprints retained in the request, so a consumption changed
  // between preparing and paying is caught even though the caller passes no quote. The last test
  // refuses an authority time before the preparation, as after a clock set back; the same instant
  // is accepted.
  if (fresh.quoteFingerprint() != request.quoteFingerprint() ||
      fresh.projection().sourceFingerprint() != request.sourceFingerprint() ||
      authority.occurredAt.microsecondsSinceEpoch() <
          intent.preparedAtUtc().microsecondsSinceEpoch()) {
    failCashFinalIntent("Original final source or authority time changed");
  }
  // The grant may have changed since the preparation, so the present one is checked anew. The
  // tender keeps its own authorization number next to the one the intent was prepared under.
  auto authorizing = requireCashFinalAuthority(scope, authority, fresh, transaction);
  co_await authorizing;
  // A tip of 0 passes without a policy; from 1 minor unit upwards the signed grant must carry one.
  if (call.tipMinor > 0 && !authority.grant.cashTipPolicy()) {
    failCashFinalIntent("Current final cash tip requires its signed original policy");
  }
  const qint64 confirmedMillis = cashFinalInstantMillis(authority.occurredAt);
  // The decoder also receives the amount due, so the tender is checked as cash for this very
  // remainder and not just as three well-formed numbers.
  const OriginalCashFinalPrepaymentTender tender = OriginalCashFinalPrepaymentTender::fromJson(
      IntentJson{
          {"tendered_minor", call.tenderedMinor},
          {"tip_minor", call.tipMinor},
          {"change_minor", call.changeMinor},
          {"confirmed_at_utc", cashFinalMillisText(confirmedMillis)},
          {"authorization_no", fiscalUtf8(authority.grant.authorization().authorizationNo())}},
      request.amountMinor());
  // Only the tender member is replaced in a copy of the values. Request, fingerprint and
  // preparation time stay as they were, which keeps created_at, available_at and the dedupe key
  // valid for the changed payload.
  IntentJson next = intent.values();
  next["tender"] = tender.values();
  const LocalCashFinalPrepaymentIntent confirmed =
      LocalCashFinalPrepaymentIntent::fromJson(next, scope);

  // The tender is attached only to the row exactly as it was read.
  std::function<int(PosSqlConnection&)> update =
      [dedupe = cashFinalIntentDedupe(scope, call.operationKey), old = intent.encode(),
       payload = confirmed.encode(),
       seconds = cashFinalQueueTimestamp(confirmedMillis)](PosSqlConnection& c) {
        // The old payload in the condition makes this a compare-and-swap: had another step changed
        // or applied the row since it was read, no row matches, the count is 0 and the check below
        // refuses. created_at and available_at are left alone, since the restore ties them to the
        // preparation.
        return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ?, "
                                        "updated_at = ? WHERE dedupe_key = ? AND queue_type = ? "
                                        "AND status = 'uncertain' AND payload_json = ?"),
                         {payload, seconds, dedupe, kCashFinalControlType, old});
      };
  auto updating = transaction.run(std::move(update));
  const int changed = co_await updating;
  if (changed != 1) failCashFinalIntent("Original final intent changed before cash confirmation");

  const ControlWritten written{call.onlineScope,
                               fresh,
                               call.operationKey,
                               confirmed.encode(),
                               "Actual cash input cannot be attached to changed consumption",
                               "Original cash confirmation was not durably saved"};
  auto ending = afterControlWrite(transaction, scope, written);
  LocalCashFinalPrepaymentIntent saved = co_await ending;
  co_return saved;
}

// ---- The supervised abandon ----

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentIntents::abandonableCashFinalIntent(LocalFiscalScope scope,
                                                               QString operationKey,
                                                               PosTransaction* transaction) {
  std::function<QCoro::Task<LocalCashFinalPrepaymentIntent>(PosTransaction&)> body =
      [this, scope, operationKey](PosTransaction& joined) {
        return abandonableIn(joined, scope, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::abandonableIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey) {
  this->scope(scope);
  validateFiscalReference(operationKey);
  // The row is fetched directly and not through readCashFinalIntent, which would answer for an
  // applied intent with the recovery error; here it gets the plain refusal to abandon. The
  // intent's employee is not compared in this method.
  auto reading =
      originalFinalControlByDedupe(transaction, cashFinalIntentDedupe(scope, operationKey));
  const std::vector<OriginalFinalControlRow> rows = co_await reading;
  if (rows.size() > 1) failCashFinalRecovery();
  if (rows.empty()) failCashFinalIntent(kCashFinalNotAbandonable);
  const OriginalFinalControlRow& row = rows.front();
  refuseAbandonedCashFinal(scope, row);
  // An applied intent stays as it was applied; confirmed cash is the guest's money on the table.
  if (!isOriginalControlText(row.status, kCashFinalUncertain)) {
    failCashFinalIntent(kCashFinalNotAbandonable);
  }
  // The restore runs before the tender is looked at, so a damaged row is reported as needing
  // recovery and not as merely holding cash.
  const LocalCashFinalPrepaymentIntent intent = restoreCashFinalIntent(scope, row);
  if (intent.tender()) failCashFinalIntent(kCashFinalNotAbandonable);
  co_return intent;
}

QCoro::Task<LocalCashFinalPrepaymentIntent>
OriginalCashFinalPrepaymentIntents::abandonCashFinalPrepaymentIntent(LocalFiscalScope scope,
                                                                     QString operationKey,
                                                                     QString managerStaffNo,
                                                                     PosTransaction* transaction) {
  std::function<QCoro::Task<LocalCashFinalPrepaymentIntent>(PosTransaction&)> body =
      [this, scope, operationKey, managerStaffNo](PosTransaction& joined) {
        return abandonIn(joined, scope, operationKey, managerStaffNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<LocalCashFinalPrepaymentIntent> OriginalCashFinalPrepaymentIntents::abandonIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey,
    QString managerStaffNo) {
  validateFiscalReference(managerStaffNo);
  // The eligibility check runs again inside the abandoning transaction, whatever an earlier call
  // of abandonableCashFinalIntent returned, as cash may have been confirmed in between.
  auto reading = abandonableIn(transaction, scope, operationKey);
  const LocalCashFinalPrepaymentIntent intent = co_await reading;
  // The requester is the signed-in employee and need not be the one who prepared the intent. If
  // one employee asks to abandon a second one's intent, the manager must be a third person.
  const QString requester = fiscal_.currentStaffNo();
  // Nobody supervises the abandon of their own request or their own intent.
  if (managerStaffNo == requester || managerStaffNo == intent.staffNo()) {
    throw PosArgumentError(QStringLiteral("Supervising manager must not be the requester"));
  }
  const QString dedupe = cashFinalIntentDedupe(scope, operationKey);
  // The encoded intent goes along with the key, so the row to be marked is named by its content
  // too; false means it was not marked, and the act stops. The mark records both requester and
  // manager, and the time comes from deliveryNowMillis, cut to seconds.
  auto marking = abandonOriginalFinalControl(
      transaction, dedupe, kCashFinalControlType, intent.encode(),
      originalAbandonMark(requester, managerStaffNo), cashFinalQueueTimestamp(deliveryNowMillis()));
  if (!co_await marking) failCashFinalRecovery();
  auto rereading = originalFinalControlByDedupe(transaction, dedupe);
  const std::vector<OriginalFinalControlRow> rows = co_await rereading;
  // Reads the marked row back through its own restore and compares the encodings, proving that the
  // abandon changed the status, mark and time but not the intent.
  if (rows.size() != 1 ||
      restoreAbandonedCashFinalIntent(scope, rows.front()).encode() != intent.encode()) {
    failCashFinalRecovery();
  }
  this->scope(scope);
  co_return intent;
}

// ---- Before a closing or a seal ----

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::requireCashFinalPrepaymentIntentsResolved(
    LocalFiscalScope scope, std::optional<QString> shiftNo, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope, shiftNo](PosTransaction& joined) { return resolvedIn(joined, scope, shiftNo); };
  return database_->transaction(transaction, std::move(body));
}

// The unit separator keeps neighbouring parts from running together, and the "S" in front of a
// shift keeps a shift's check apart from that of the whole scope, which leaves the part empty.
// resolvedPageIn and requireControlSlotIn pass no shift, so they share the proof of the
// whole-scope check.
std::string OriginalCashFinalPrepaymentIntents::resolvedKey(const LocalFiscalScope& scope,
                                                            const std::optional<QString>& shiftNo) {
  // The employee a check was proven under is part of what it proved.
  return (scope.scopeKey() + QChar(0x1f) + (shiftNo ? QStringLiteral("S") + *shiftNo : QString()) +
          QChar(0x1f) + fiscal_.currentStaffNo())
      .toStdString();
}

// Works out which controls still need proof and leaves the proving to checkControlsIn. An absent
// id list stands for every control, an empty one for none, so the two must not be confused when
// this is changed.
QCoro::Task<void> OriginalCashFinalPrepaymentIntents::resolvedIn(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 std::optional<QString> shiftNo) {
  // The controls checked rest on the same few grants and records: each is verified once.
  const FiscalGrantWalk grants;
  this->scope(scope);
  if (shiftNo) validateFiscalReference(*shiftNo);
  // What a check of this connection proved stands for every control nothing written since names.
  const std::string keptKey = resolvedKey(scope, shiftNo);
  // A closing reads its own shift's controls alone; the controls a paged first check has not
  // reached yet are this check's.
  std::function<std::pair<OriginalFinalControlsStart, std::optional<std::vector<qint64>>>(
      PosSqlConnection&)>
      starting = [keptKey, scopeKey = scope.scopeKey(), shiftNo](PosSqlConnection& c) {
        OriginalFinalControlsStart start = originalFinalControlsStart(c, keptKey, scopeKey);
        std::optional<std::vector<qint64>> ofShift;
        try {
          // Stays absent for a check of the whole scope, while a shift without controls gives an
          // empty list.
          if (shiftNo) ofShift = originalFinalControlsOfShift(c, scopeKey, *shiftNo);
          // provenThrough is set while a paged walk has stopped partway. If the walk got as far as
          // control 40, controls 41 to 55 exist and 12 was written since, the list to check
          // becomes 12 and 41 to 55.
          if (start.kept && start.kept->provenThrough) {
            start.again =
                sortedControlUnion(originalFinalControlsUnproven(c, scopeKey, start), start.again);
          }
        } catch (...) {
          // The start has already been made at this point, so a failing read has to drop it before
          // the exception travels on.
          dropOriginalFinalControls(c, keptKey, start);
          throw;
        }
        return std::make_pair(std::move(start), std::move(ofShift));
      };
  auto startRun = transaction.run(std::move(starting));
  const auto started = co_await startRun;
  const OriginalFinalControlsStart& start = started.first;
  const std::optional<std::vector<qint64>>& ofShift = started.second;
  // A kept proof counts only while the authority is current. Otherwise the id list stays absent
  // and the controls are proven from the beginning.
  const bool reused = start.kept && fiscal_.isCurrentAuthority();
  std::optional<std::vector<qint64>> ids;
  if (reused) ids = start.again;
  if (ofShift) {
    if (ids) {
      std::vector<qint64> both;
      // With a reusable proof, a closing checks what is both unproven and its own: {3, 9, 12}
      // against a shift's {9, 10, 12} leaves {9, 12}. std::set_intersection requires both lists in
      // ascending order.
      std::set_intersection(ids->begin(), ids->end(), ofShift->begin(), ofShift->end(),
                            std::back_inserter(both));
      ids = std::move(both);
    } else {
      // Without a reusable proof there is nothing to subtract, so all controls of the shift are
      // checked.
      ids = ofShift;
    }
  }
  // Works on a copy, so a check that fails halfway leaves the kept proof as it was.
  auto proof = reused ? std::make_shared<OriginalFinalControlsProof>(*start.kept)
                      : std::make_shared<OriginalFinalControlsProof>();
  // A check of the whole scope leaves nothing unproven.
  if (!shiftNo) proof->provenThrough.reset();
  // The start is passed by reference into a coroutine. That holds because `started` lives in this
  // frame until the task has been awaited; the task must not be detached.
  auto checking = checkControlsIn(transaction, scope, shiftNo, keptKey, start, std::move(ids),
                                  reused, std::move(proof));
  co_await checking;
}

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::checkControlsIn(
    PosTransaction& transaction, LocalFiscalScope scope, std::optional<QString> shiftNo,
    std::string keptKey, const OriginalFinalControlsStart& start,
    std::optional<std::vector<qint64>> ids, bool reused,
    std::shared_ptr<OriginalFinalControlsProof> proof) {
  // C++ does not allow co_await inside a catch handler, and dropping the start has to be awaited.
  // The exception is therefore parked here and dealt with after the handler.
  std::exception_ptr failed;
  try {
    // The id list is passed as a copy, because the check of the final settlements below needs the
    // same list.
    auto rounding =
        roundingIntents_.requireRoundingIntentsResolved(scope, shiftNo, transaction, ids);
    const std::vector<OriginalFinalControlRow> roundingRows = co_await rounding;
    auto checking = resolvedControls(transaction, scope, shiftNo, ids);
    const std::vector<OriginalFinalControlRow> finalRows = co_await checking;
    // A control proven again that no longer names this shift leaves the proof.
    if (reused) {
      for (qint64 id : start.again) proof->controls.erase(id);
    }
    for (const std::vector<OriginalFinalControlRow>* rows : {&roundingRows, &finalRows}) {
      for (const OriginalFinalControlRow& row : *rows) {
        // Rows of both kinds go into one proof under their control key, replacing an earlier
        // entry. requireControlSlotIn later searches these entries for roundings.
        proof->controls.set(row.id, originalFinalControlOf(row));
      }
    }
    // Tested last, before the proof is kept, so nothing is stored for a scope that stopped being
    // valid during the checks.
    this->scope(scope);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    std::function<void(PosSqlConnection&)> dropping = [keptKey, &start](PosSqlConnection& c) {
      dropOriginalFinalControls(c, keptKey, start);
    };
    auto dropRun = transaction.run(std::move(dropping));
    try {
      co_await dropRun;
    } catch (...) {
      // The check's own failure is the one to report.
    }
    // The original exception reaches the caller, whether or not the drop succeeded.
    std::rethrow_exception(failed);
  }
  // The closure is mutable so that the shared pointer can really be moved out; in a const closure
  // std::move would quietly copy it. Keeping happens only after both checks and the scope test
  // have passed.
  std::function<void(PosSqlConnection&)> keeping = [keptKey, &start,
                                                    proof](PosSqlConnection& c) mutable {
    keepOriginalFinalControls(c, keptKey, start, std::move(proof));
  };
  auto keepRun = transaction.run(std::move(keeping));
  co_await keepRun;
}

// The page size is raised to at least 1. With 0, an empty page would count as full in
// resolvedPageIn, which would then take the last element of an empty list.
QCoro::Task<bool> OriginalCashFinalPrepaymentIntents::walkResolvedControlsPage(
    LocalFiscalScope scope, qint64 controls) {
  // Without a signed-in employee no page is walked: the employee is part of the key a proof is
  // kept under.
  if (fiscal_.currentStaffNo().isEmpty()) co_return false;
  // What it proves is kept for the seal's write.
  auto walking = walkOriginalHistoryPage(
      *database_,
      [this, scope, controls = std::max<qint64>(controls, 1)](PosTransaction& joined, bool* more) {
        return resolvedPageIn(joined, scope, controls, more);
      });
  co_return co_await walking;
}

QCoro::Task<void> OriginalCashFinalPrepaymentIntents::resolvedPageIn(PosTransaction& transaction,
                                                                     LocalFiscalScope scope,
                                                                     qint64 controls, bool* more) {
  const FiscalGrantWalk grants;
  this->scope(scope);
  // Returns without touching `more` and before a start is made, so there is nothing to release.
  if (!fiscal_.isCurrentAuthority()) co_return;
  const std::string keptKey = resolvedKey(scope, std::nullopt);
  // The controls after those proven so far, a page of them, with those a write since names.
  std::function<std::pair<OriginalFinalControlsStart, std::vector<qint64>>(PosSqlConnection&)>
      starting = [keptKey, scopeKey = scope.scopeKey(), controls](PosSqlConnection& c) {
        OriginalFinalControlsStart start = originalFinalControlsStart(c, keptKey, scopeKey);
        std::vector<qint64> page;
        try {
          // Limited to one page, unlike the unlimited call in resolvedIn, which takes everything
          // left.
          page = originalFinalControlsUnproven(c, scopeKey, start, controls);
        } catch (...) {
          dropOriginalFinalControls(c, keptKey, start);
          throw;
        }
        return std::make_pair(std::move(start), std::move(page));
      };
  auto startRun = transaction.run(std::move(starting));
  const auto started = co_await startRun;
  const OriginalFinalControlsStart& start = started.first;
  const std::vector<qint64>& page = started.second;
  // Walked to its end already: what was written since is the seal's own to prove.
  if (start.kept && !start.kept->provenThrough) {
    // The start's note still has to be closed although nothing is checked, so this path does that
    // alone and leaves the kept proof as it stands.
    std::function<void(PosSqlConnection&)> closing = [note = start.note](PosSqlConnection& c) {
      closeFiscalArchiveNote(c, note);
    };
    auto closeRun = transaction.run(std::move(closing));
    co_await closeRun;
    co_return;
  }
  // Controls written since are proven together with the page, so the proof does not carry their
  // old state forward.
  std::vector<qint64> ids = sortedControlUnion(page, start.again);
  auto proof = start.kept ? std::make_shared<OriginalFinalControlsProof>(*start.kept)
                          : std::make_shared<OriginalFinalControlsProof>();
  *more = qint64(page.size()) == controls;
  // A full page is taken to mean that more may follow. If exactly one page was left, the next call
  // finds an empty page, clears the mark and ends the walk.
  if (*more) {
    // The mark comes from the page and not from the merged list. With page {41, 42} and 57 written
    // since, the merged list ends at 57, and marking that would skip 43 to 56.
    proof->provenThrough = page.back();
  } else {
    proof->provenThrough.reset();
  }
  auto checking = checkControlsIn(transaction, scope, std::nullopt, keptKey, start, std::move(ids),
                                  start.kept != nullptr, std::move(proof));
  co_await checking;
}

// Uses a kept whole-scope proof to shorten the search for a conflicting rounding control, without
// adding to that proof. Proven controls are searched in memory, while the rest go to the rounding
// intents as ids to read.
QCoro::Task<void> OriginalCashFinalPrepaymentIntents::requireControlSlotIn(
    PosTransaction& transaction, LocalFiscalScope scope, std::optional<QString> fiscalOperationKey,
    QString operationKey, QString orderNo) {
  // Every rounding control of the scope counts in every status: those a check of the whole scope
  // proved and nothing written since names are compared as proven, the others read again.
  const std::string keptKey = resolvedKey(scope, std::nullopt);
  std::function<std::pair<OriginalFinalControlsStart, std::vector<qint64>>(PosSqlConnection&)>
      starting = [keptKey, scopeKey = scope.scopeKey()](PosSqlConnection& c) {
        OriginalFinalControlsStart start = originalFinalControlsStart(c, keptKey, scopeKey);
        std::vector<qint64> unproven;
        try {
          if (start.kept && start.kept->provenThrough) {
            unproven = originalFinalControlsUnproven(c, scopeKey, start);
          }
        } catch (...) {
          // This method keeps no proof, so on failure it closes the note and leaves the kept proof
          // alone, where the checking methods drop theirs.
          closeFiscalArchiveNote(c, start.note);
          throw;
        }
        // Nothing is kept from here: the reads made are none of a proof's.
        closeFiscalArchiveNote(c, start.note);
        return std::make_pair(std::move(start), std::move(unproven));
      };
  auto startRun = transaction.run(std::move(starting));
  const auto started = co_await startRun;
  const OriginalFinalControlsStart& start = started.first;
  std::optional<std::vector<qint64>> ids;
  std::optional<qint64> keptConflict;
  // Without a kept proof or a current authority the id list stays absent, and the slot check reads
  // the controls without any shortcut.
  if (start.kept && fiscal_.isCurrentAuthority()) {
    ids = sortedControlUnion(started.second, start.again);
    // The operation key and, for a remainder, the fiscal key are both looked for, since a rounding
    // may already hold either; the order number is searched separately.
    std::set<QString> keys{operationKey};
    if (fiscalOperationKey) keys.insert(*fiscalOperationKey);
    // The ids about to be read again are passed along, as their proven entries may be out of date.
    // The search must come before the list is moved into the call below.
    keptConflict = start.kept->controls.firstRoundingHolding(orderNo, keys, *ids);
  }
  auto checking = roundingIntents_.requireFinalControlSlotAvailable(
      scope, fiscalOperationKey, operationKey, orderNo, transaction, std::move(ids), keptConflict);
  co_await checking;
}

QCoro::Task<std::vector<OriginalFinalControlRow>>
OriginalCashFinalPrepaymentIntents::resolvedControls(PosTransaction& transaction,
                                                     LocalFiscalScope scope,
                                                     std::optional<QString> shiftNo,
                                                     std::optional<std::vector<qint64>> ids) {
  auto listing = originalFinalControlsOfScope(transaction, scope, {kCashFinalControlType},
                                              std::nullopt, std::move(ids));
  const std::vector<OriginalFinalControlRow> rows = co_await listing;
  for (const OriginalFinalControlRow& row : rows) {
    // The intent is restored before its shift is looked at, because the shift number is in the
    // payload. A damaged open row therefore stops the check even when it belongs to another shift,
    // while an intact one of another shift is passed over. Without a shift number, any open intent
    // blocks.
    if (isOriginalControlText(row.status, kCashFinalUncertain)) {
      const LocalCashFinalPrepaymentIntent intent = restoreCashFinalIntent(scope, row);
      if (!shiftNo || intent.request().shiftNo() == *shiftNo) {
        failCashFinalIntent("Original final-consumption intent requires recovery before closing");
      }
      continue;
    }
    // Set aside under supervision before any cash: resolved, and kept as it was.
    if (isOriginalControlText(row.status, kCashFinalFailed) &&
        isOriginalAbandonClaim(row.lastError)) {
      // Proves the abandoned row in full; its mere claim does not make it resolved. A "failed" row
      // without the claim never gets here and ends in the unknown-control refusal below.
      restoreAbandonedCashFinalIntent(scope, row);
      continue;
    }
    if (!isOriginalControlText(row.status, kCashFinalSucceeded)) {
      failCashFinalIntent("Unknown final-consumption control requires recovery");
    }
    const QString* payload = std::get_if<QString>(&row.payloadJson);
    if (!payload) failCashFinalRecovery();
    // An applied row is only decoded at this point. The full column check needs the time of
    // application, which this row's payload does not hold, so the control is proven through its
    // journal row below.
    const LocalCashFinalPrepaymentIntent intent =
        LocalCashFinalPrepaymentIntent::fromJson(readFiscalJson(*payload), scope);
    const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
    if (shiftNo && request.shiftNo() != *shiftNo) continue;
    std::function<std::optional<POSBusinessOperation>(PosSqlConnection&)> find =
        [scopeKey = scope.scopeKey(),
         key = request.operationKey()](PosSqlConnection& c) -> std::optional<POSBusinessOperation> {
      std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
          QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), {scopeKey, key});
      if (rows.empty()) return std::nullopt;
      // Moves the row out of the local list. This inner `rows` hides the outer list of controls
      // that is being looped over.
      return std::move(rows.front());
    };
    auto finding = transaction.run(std::move(find));
    const std::optional<POSBusinessOperation> journalled = co_await finding;
    // "succeeded" is only a claim until the journal has the operation. Without that row a closing
    // would count a settlement that was never written.
    if (!journalled) failCashFinalIntent("Terminal final control has no actual original");
    // The whole application is proven on the same transaction and its result dropped; an exception
    // is what stops the closing.
    auto verifying =
        cashFinalApplications_.verifyCashFinalApplication(scope, *journalled, &transaction);
    co_await verifying;
  }
  // The listed rows go back to checkControlsIn, which records them in the proof.
  co_return rows;
}

}  // namespace pos
