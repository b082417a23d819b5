// Closing a cashier shift offline. The drawer's expected cash comes only from cash events each
// proven against its one journal row, and the close is refused while any journal row, any order
// of the employee or any payment or refund does not prove itself. Everything runs inside the one
// business transaction that writes the closed shift, its "shift.close" row and its sync action.
#include <QDateTime>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"
#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_closing_walk.h"
#include "apps/pos/shared/business/data/original_history_walk_page.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ClosingJson = nlohmann::ordered_json;
using ClosingArgs = std::vector<PosSqlValue>;

// Journal rows read per query during the walk. A read that returns fewer than it asked for is
// taken as the end of the journal.
constexpr int kClosingPageSize = 50;
// Limits handed to the canonical writer: this one for the scope of a journal row, the next for the
// rebuilt draft of a legacy order.
constexpr qint64 kClosingScopeBudget = 65536;
constexpr qint64 kClosingDraftBudget = 98304;

// Refuses the close by throwing, so code after a failed check can rely on the checked value. The
// text is read as Latin-1.
[[noreturn]] void failClose(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Shared by the chain checks, so the message alone does not tell which comparison refused the row.
const char* const kPrefixChanged = "Original closing journal prefix was changed";

// The fifteen journal types.
constexpr std::array<const char*, 15> kClosingJournalTypes = {
    "order.create", "order.add_items",  "order.void_item", "order.cancel_unpaid", "order.discount",
    "order.gift",   "order.ready",      "order.complete",  "shift.open",          "shift.close",
    "payment.cash", "prepayment.apply", "refund.cash",     "fiscal.replace",      "fiscal.cancel"};

// The match is exact and case sensitive. The chain check refuses an unlisted type, which is what
// lets verifyClosingJournalRow treat its last branch as an order mutation.
bool isClosingJournalType(const QString& type) {
  return std::any_of(kClosingJournalTypes.begin(), kClosingJournalTypes.end(),
                     [&type](const char* known) { return type == QLatin1String(known); });
}

// The projections that must each have their journal row, by the journal type naming them.
constexpr std::array<const char*, 2> kClosingProjectionTypes = {"payment.cash", "refund.cash"};

// The request that is fingerprinted, and also the base of the facts written to the journal. The
// counted cash is part of it, so one operation key used with two different counts gives two
// different fingerprints.
ClosingJson closingRequest(const QString& shiftNo, qint64 countedCashMinor) {
  return ClosingJson{{"shift_no", fiscalUtf8(shiftNo)},
                     {"counted_cash_minor", countedCashMinor},
                     {"currency", "EUR"}};
}

// expected + amount within 0..2^53 - 1; a refund's amount is negative.
qint64 addClosingCash(qint64 expected, qint64 amount) {
  // The upper bound is tested by subtraction, so the sum is formed only once it is known to fit.
  // With 7500 expected, an amount of -2500 gives 5000, while -7501 would give -1 and is refused.
  // The lower bound holds after each event and not just at the end, so the order in which events
  // are added matters.
  if ((amount > 0 && expected > kOriginalSafeIntegerMax - amount) || expected + amount < 0) {
    failClose("Invalid bounded minor-unit amount");
  }
  return expected + amount;
}

// One cash event of the shift with the sequence of its journal row (0 without one).
struct ClosingCashEvent {
  QString eventNo;
  QString paymentNo;
  QString staffNo;
  QString currency;
  qint64 amountMinor = 0;
  QString eventType;
  std::optional<QString> refundNo;
  qint64 sourceSequence = 0;
};

// A cell that holds no text, a null included, reads as an empty string and raises no error here.
// The comparisons made with the value have to refuse it.
QString closingCell(const PosResultRow& row, std::size_t column) {
  const auto* text = std::get_if<QString>(&row.at(column));
  return text ? *text : QString();
}

// Stricter than closingCell: an amount or sequence that is not an integer is refused, so a null
// cannot slip into the drawer's sum as 0.
qint64 closingInteger(const PosResultRow& row, std::size_t column) {
  const auto* value = std::get_if<qint64>(&row.at(column));
  if (!value) failClose("Invalid bounded minor-unit amount");
  return *value;
}

// The chain checks of one walked row against the last sequence and key seen.
void requireClosingChain(const LocalFiscalScope& scope, const POSBusinessOperation& row,
                         qint64 lastSequence, const std::optional<QString>& lastKey) {
  // The payload is parsed afresh from the stored text, and the columns are then compared with it.
  // Both must tell the same story, since later steps read some values from columns and others from
  // the payload.
  ClosingJson payload;
  try {
    payload = readFiscalJson(row.payloadJson);
  } catch (const PosFormatError&) {
    failClose(kPrefixChanged);
  }
  if (!payload.is_object()) failClose(kPrefixChanged);
  QString canonical;
  try {
    // The size allowed depends on the operation type and its facts, so the limit is worked out for
    // each row.
    canonical = fiscalCanonicalJson(
        payload, originalBusinessPayloadLimit(row.operationType, originalMember(payload, "facts")));
  } catch (const PosStateError& error) {
    // Exceeding the budget keeps its own message; other state errors from the canonical writer are
    // reported as a changed prefix.
    if (error.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    failClose(kPrefixChanged);
  }
  // The stored text must be exactly what the canonical writer produces. A payload with the same
  // values but an extra space is refused.
  if (canonical != row.payloadJson) failClose(kPrefixChanged);
  // Null for the first row of the journal, otherwise the key of the row before it.
  const ClosingJson& previous = originalMember(payload, "previous_operation_key");
  // Links the row to its predecessor and its columns to the payload. After sequence 41 with key K,
  // the row must be 42 and name K as its previous key. With a last sequence of 0 and no key, only
  // row 1 with a null previous key passes. A removed, inserted or reordered row breaks one of
  // these links.
  const bool chained =
      isOriginalInteger(originalMember(payload, "version"), 1, 1) &&
      row.operationSequence == lastSequence + 1 &&
      isOriginalInteger(originalMember(payload, "operation_sequence"), row.operationSequence,
                        row.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "operation_key"), row.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), row.operationType) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), row.staffNo) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"), row.requestFingerprint) &&
      (lastKey ? isOriginalTextValue(previous, *lastKey) : previous.is_null());
  if (!chained) failClose(kPrefixChanged);
  // Both scopes go through the same canonical writer, which makes this a plain comparison of
  // texts.
  if (fiscalCanonicalJson(originalMember(payload, "scope"), kClosingScopeBudget) !=
      fiscalCanonicalJson(scope.toJson(), kClosingScopeBudget)) {
    failClose(kPrefixChanged);
  }
  // The payload holds the time as text and the column as milliseconds. Text that yields no
  // milliseconds compares as an empty optional, which does not equal the column's value.
  const ClosingJson& occurred = originalMember(payload, "occurred_at_utc");
  if (!originalMember(payload, "facts").is_object() ||
      !originalMember(payload, "offline_authorization").is_object() || !occurred.is_string() ||
      originalStoredMillis(occurred) != std::optional<qint64>(row.occurredAtMillis) ||
      !isClosingJournalType(row.operationType)) {
    failClose(kPrefixChanged);
  }
}

// The legacy creation's facts: its seven keys and nothing else but the tax rule snapshot.
bool legacyCreateFactsExact(const ClosingJson& facts) {
  static const char* const required[] = {
      "order_no", "bill_no",       "order_type",      "rule_snapshot_reference",
      "facts",    "tax_summaries", "invoice_snapshot"};
  if (!facts.is_object()) return false;
  // Callers read these members with at() once this function has accepted the facts, so a key taken
  // off this list could turn a refusal into a JSON exception.
  for (const char* key : required) {
    if (!facts.contains(key)) return false;
  }
  const std::size_t optional = facts.contains("tax_rule_snapshot") ? 1 : 0;
  // With the required keys known to be present, the count alone rules out strangers: seven without
  // the tax rule snapshot, eight with it. Seven keys, the snapshot and one unknown key make nine
  // and are refused.
  return facts.size() == std::size(required) + optional;
}

bool legacyTaxRuleExact(const ClosingJson& rule) {
  // Two members, both of them named here, leave no room for a third.
  if (!rule.is_object() || rule.size() != 2 || !rule.contains("price_tax_mode") ||
      !rule.contains("engine_version")) {
    return false;
  }
  const ClosingJson& mode = rule.at("price_tax_mode");
  const ClosingJson& engine = rule.at("engine_version");
  if (!isOriginalTextValue(mode, QStringLiteral("inclusive")) &&
      !isOriginalTextValue(mode, QStringLiteral("exclusive"))) {
    return false;
  }
  if (!engine.is_string()) return false;
  const QString text = originalText(engine);
  // The upper bound counts code points and not UTF-16 units, so a character outside the basic
  // plane counts once. Empty text and text with outer blanks are refused.
  return text.size() >= 1 && textCodePoints(text) <= 160 && isTrimmedText(text);
}

// The legacy order row against its creation's facts.
bool legacyOrderAgrees(const POSBusinessOrder& order, const POSBusinessOperation& create,
                       const ClosingJson& facts) {
  // Expects facts that legacyCreateFactsExact has accepted: the at() calls below throw on a
  // missing member and would not return false.
  const ClosingJson& orderType = facts.at("order_type");
  if (order.staffNo != create.staffNo || !isOriginalTextValue(orderType, order.orderType) ||
      (order.orderType != QLatin1String("dine_in") &&
       order.orderType != QLatin1String("takeaway") &&
       order.orderType != QLatin1String("delivery")) ||
      !facts.at("rule_snapshot_reference").is_string() ||
      order.ruleSnapshotReference != originalText(facts.at("rule_snapshot_reference")) ||
      order.createdAtMillis != create.occurredAtMillis || order.currency != QLatin1String("EUR")) {
    return false;
  }
  // The draft stored with the order is rebuilt from the creation's facts and compared as canonical
  // text, so a later change to either side shows. The tax rule snapshot is added only when the
  // facts have it, because an added null member would give a different text.
  ClosingJson draft = ClosingJson::object();
  draft["facts"] = facts.at("facts");
  if (facts.contains("tax_rule_snapshot")) draft["tax_rule_snapshot"] = facts["tax_rule_snapshot"];
  draft["tax_summaries"] = facts.at("tax_summaries");
  draft["invoice_snapshot"] = facts.at("invoice_snapshot");
  if (fiscalCanonicalJson(draft, kClosingDraftBudget) != order.fiscalDraftJson) return false;
  const ClosingJson& inner = facts.at("facts");
  if (!isOriginalTextValue(originalMember(inner, "document_type"), QStringLiteral("receipt")) ||
      !isOriginalTextValue(originalMember(inner, "currency"), QStringLiteral("EUR"))) {
    return false;
  }
  // The amounts must agree with the order row and with each other: a total of 1190 needs a tax of
  // 190 beside a subtotal of 1000. Agreement with the row alone would let a wrong subtotal
  // through, as the row's subtotal is not compared here.
  const qint64 total = LocalBusinessFrame::money(originalMember(inner, "total_minor"), true);
  const qint64 tax = LocalBusinessFrame::money(originalMember(inner, "tax_minor"));
  const qint64 subtotal = LocalBusinessFrame::money(originalMember(inner, "subtotal_minor"));
  if (total != order.totalMinor || tax != order.taxMinor || total != tax + subtotal) return false;
  const ClosingJson& invoice = facts.at("invoice_snapshot");
  const ClosingJson& lines = originalMember(invoice, "lines");
  // Between 1 and 200 lines are accepted, and an invoice snapshot that carries an issuer address
  // is not taken as a legacy one.
  return isOriginalInteger(originalMember(invoice, "version"), 1, 1) && lines.is_array() &&
         !lines.empty() && lines.size() <= 200 && !invoice.contains("issuer_address_snapshot");
}

}  // namespace

QCoro::Task<POSBusinessShift> OriginalBusinessRead::closeShift(LocalFiscalScope scope,
                                                               qint64 countedCashMinor,
                                                               QString operationKey,
                                                               QString shiftNo,
                                                               PosTransaction* transaction) {
  // This method is not a coroutine itself, so these checks run during the call, before the
  // transaction is asked for. The parameter hides the member function of the same name, hence the
  // explicit `this`.
  this->scope(scope);
  validateFiscalReference(shiftNo);
  money(ClosingJson(countedCashMinor));
  // Worked out from the caller's request alone. The expected cash is left out, so a repeated call
  // can be matched with its journal row without counting the drawer again.
  const QString requestFingerprint =
      fingerprint(scope, QStringLiteral("shift.close"), closingRequest(shiftNo, countedCashMinor));
  // The values are captured by copy and then passed by value into the member coroutine, whose
  // frame owns them from there on. Only the transaction is passed by reference, so it has to
  // outlive the task.
  std::function<QCoro::Task<POSBusinessShift>(PosTransaction&)> body =
      [this, scope, countedCashMinor, operationKey, shiftNo,
       requestFingerprint](PosTransaction& joined) -> QCoro::Task<POSBusinessShift> {
    return closeShiftReplayOrAct(joined, scope, countedCashMinor, operationKey, shiftNo,
                                 requestFingerprint);
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSBusinessShift> OriginalBusinessRead::closeShiftReplayOrAct(
    PosTransaction& transaction, LocalFiscalScope scope, qint64 countedCashMinor,
    QString operationKey, QString shiftNo, QString requestFingerprint) {
  // Looks for an earlier close under the same key before any authority is asked for. This must
  // come first: closeShiftBody works on an open shift and would refuse a close that has already
  // succeeded.
  auto recovering =
      recover(scope, operationKey, QStringLiteral("shift.close"), requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> stored = co_await recovering;
  // A repeated call writes nothing. It returns the shift as it is stored now, read the same way as
  // after a first close, so both calls answer from the same row.
  if (stored) {
    auto reading = shift(scope, shiftNo, false, &transaction);
    POSBusinessShift replayed = co_await reading;
    co_return replayed;
  }
  // The authority is supplied by the business transaction and reaches the body by reference. Its
  // occurrence time becomes the closing time, and the journal row is appended under the same
  // authority.
  std::function<QCoro::Task<POSBusinessShift>(PosTransaction&, LocalBusinessAuthority&)> act =
      [this, scope, countedCashMinor, operationKey, shiftNo, requestFingerprint](
          PosTransaction& joined, LocalBusinessAuthority& authority) {
        return closeShiftBody(joined, authority, scope, countedCashMinor, operationKey, shiftNo,
                              requestFingerprint);
      };
  // Joins the transaction already open, so the search for an earlier close and the writes of a new
  // one belong together.
  auto closing = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("cashier.shift.close")}, std::move(act), &transaction);
  POSBusinessShift closed = co_await closing;
  co_return closed;
}

// Checks first, writes after: the update, the journal row and the sync action come only once the
// shift, the open cash work, the sources and the drawer's sum have passed. The steps signal
// refusal by throwing, so a new check belongs before the update.
QCoro::Task<POSBusinessShift> OriginalBusinessRead::closeShiftBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    qint64 countedCashMinor, QString operationKey, QString shiftNo, QString requestFingerprint) {
  auto reading = shift(scope, shiftNo, true, &transaction);
  const POSBusinessShift open = co_await reading;
  OriginalCashDeliveryOptions deliveries;
  deliveries.shiftNo = shiftNo;
  // The result of this check and of the next is not used; either can stop the close only by
  // throwing.
  auto delivering =
      readers_->requireCashDeliveriesResolved(repository(), scope, deliveries, &transaction);
  co_await delivering;
  auto controlling = readers_->requireCashFinalPrepaymentIntentsResolved(repository(), scope,
                                                                         shiftNo, &transaction);
  co_await controlling;
  auto verifying = verifyOriginalClosingSources(scope, open, &transaction);
  co_await verifying;
  // Runs after the journal has been verified, because the sum is built from events that are looked
  // up in that journal.
  auto counting = verifiedClosingCash(scope, open, &transaction);
  const qint64 expected = co_await counting;
  // Signed: 48000 counted against 50000 expected gives -2000, a drawer that is 2000 minor units
  // short. A positive value is a surplus.
  const qint64 difference = countedCashMinor - expected;

  const QString scopeKey = scope.scopeKey();
  // The order must follow the question marks of the statement below: four values to set, then four
  // to match.
  const ClosingArgs update{occurrenceMillis(authority.occurredAt),
                           expected,
                           countedCashMinor,
                           difference,
                           scopeKey,
                           shiftNo,
                           open.staffNo,
                           open.openingFloatMinor};
  // The condition repeats what was read at the start, down to the opening float, so a row that
  // differs by now is not matched and the close is refused with the text given. SQL tests the
  // condition on the old values, so `active_scope = scope_key` can match although the same
  // statement sets it to null.
  auto updating = updateOneOriginalRow(
      transaction,
      QStringLiteral("UPDATE pos_business_shifts SET active_scope = NULL, status = 'closed', "
                     "closed_at_millis = ?, expected_cash_minor = ?, counted_cash_minor = ?, "
                     "difference_minor = ? WHERE scope_key = ? AND shift_no = ? AND staff_no = ? "
                     "AND opening_float_minor = ? AND status = 'open' AND active_scope = scope_key "
                     "AND closed_at_millis IS NULL"),
      update, QStringLiteral("Own local shift is missing or already closed"));
  co_await updating;
  // The journal facts are the request plus the two results. The fingerprint stored beside them
  // still covers the request only.
  ClosingJson facts = closingRequest(shiftNo, countedCashMinor);
  facts["expected_cash_minor"] = expected;
  facts["difference_minor"] = difference;
  auto appending = append(scope, operationKey, QStringLiteral("shift.close"), requestFingerprint,
                          authority, facts, transaction);
  co_await appending;
  // The sync action refers to the journal row by its operation key, so the row is appended first.
  auto queuing = shiftSynchronization_.enqueueOriginalShiftSync(scope, operationKey, &transaction);
  co_await queuing;
  // The answer is read back from the table and not assembled here, which gives the caller the
  // stored values.
  auto rereading = shift(scope, shiftNo, false, &transaction);
  POSBusinessShift closed = co_await rereading;
  co_return closed;
}

QCoro::Task<qint64> OriginalBusinessRead::verifiedClosingCash(LocalFiscalScope scope,
                                                              POSBusinessShift shift,
                                                              PosTransaction* transaction) {
  // The body works on the transaction it is given and not on the pointer passed in. Scope and
  // shift are copied into the closure and again into the member coroutine's frame.
  std::function<QCoro::Task<qint64>(PosTransaction&)> body = [this, scope,
                                                              shift](PosTransaction& joined) {
    return verifiedClosingCashIn(joined, scope, shift);
  };
  return database_->transaction(transaction, std::move(body));
}

// Walks the shift's cash events in pages and adds each to the sum only after its journal row has
// been found and proven. A float of 10000, a payment of 2500 and a refund of -500 give 12000. One
// event that cannot be proven refuses the whole count.
QCoro::Task<qint64> OriginalBusinessRead::verifiedClosingCashIn(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                POSBusinessShift shift) {
  PosTransaction* const joined = &transaction;
  qint64 expected = shift.openingFloatMinor;
  // An event without a journal row carries sequence 0. The cursor starts below that, so such an
  // event is not taken as already passed. The event number separates events that share a sequence.
  qint64 cursorSequence = -1;
  QString cursorEvent;
  const QString scopeKey = scope.scopeKey();
  for (;;) {
    // Built anew for each page, since it captures the cursor by value.
    std::function<std::vector<ClosingCashEvent>(PosSqlConnection&)> step =
        [scopeKey, shiftNo = shift.shiftNo, cursorSequence, cursorEvent](PosSqlConnection& c) {
          std::vector<ClosingCashEvent> events;
          for (const PosResultRow& row :
               locateClosingCashPage(c, scopeKey, shiftNo, cursorSequence, cursorEvent)) {
            ClosingCashEvent event;
            event.eventNo = closingCell(row, 0);
            event.paymentNo = closingCell(row, 1);
            event.staffNo = closingCell(row, 2);
            event.currency = closingCell(row, 3);
            event.amountMinor = closingInteger(row, 4);
            event.eventType = closingCell(row, 5);
            // The cell itself is tested because closingCell would turn a null into an empty
            // string, and the checks below depend on whether a refund number is there at all.
            if (std::holds_alternative<QString>(row.at(6))) event.refundNo = closingCell(row, 6);
            event.sourceSequence = closingInteger(row, 7);
            events.push_back(std::move(event));
          }
          return events;
        };
    auto paging = fiscalDataRun(*database_, joined, std::move(step));
    const std::vector<ClosingCashEvent> page = co_await paging;
    // Only an empty page ends the count, so one more read follows the last event. A shift without
    // cash events returns its opening float.
    if (page.empty()) co_return expected;
    for (const ClosingCashEvent& event : page) {
      if (event.staffNo != shift.staffNo || event.currency != QLatin1String("EUR")) {
        failClose("Original closing drawer actor or currency differs");
      }
      // The type and the refund number must fit together. A payment that has a refund number, or a
      // refund without one, falls through to the last branch and is refused.
      if (event.eventType == QLatin1String("payment.cash") && !event.refundNo) {
        // Two rows are enough to tell a single source from an ambiguous one. No row and two rows
        // are refused alike.
        auto finding =
            pagedOriginalOperations(scope, QStringList{QStringLiteral("payment.cash")},
                                    QStringLiteral("payment_no"), event.paymentNo, 2, joined);
        const std::vector<POSBusinessOperation> rows = co_await finding;
        if (rows.size() != 1) failClose("Original closing cash source is ambiguous");
        auto proving = cashSourceVerification_.verifiedCashSource(scope, rows.front(), joined);
        const POSBusinessPayment payment = co_await proving;
        // The event must carry the payment's own number and belong to this shift. A second event
        // under another number for the same payment is therefore refused and not added twice.
        if (event.eventNo != payment.paymentNo || payment.shiftNo != shift.shiftNo) {
          failClose("Original closing cash event is extra");
        }
      } else if (event.eventType == QLatin1String("refund.cash") && event.refundNo) {
        auto finding =
            pagedOriginalOperations(scope, QStringList{QStringLiteral("refund.cash")},
                                    QStringLiteral("refund_no"), *event.refundNo, 2, joined);
        const std::vector<POSBusinessOperation> rows = co_await finding;
        if (rows.size() != 1) failClose("Original closing refund source is ambiguous");
        auto proving = localCashRefund_.verifiedRefundSource(scope, rows.front(), true, joined);
        const POSBusinessRefund refund = co_await proving;
        // The same rule for refunds: the event is known by the refund's number, and a refund of
        // another shift does not touch this drawer.
        if (event.eventNo != refund.refundNo || refund.shiftNo != shift.shiftNo) {
          failClose("Original closing refund event is extra");
        }
      } else {
        failClose("Original closing cash event type is unsupported");
      }
      // The cursor moves along with the sum, after the proof, so at the end of a page it stands at
      // the last event that was counted.
      expected = addClosingCash(expected, event.amountMinor);
      cursorSequence = event.sourceSequence;
      cursorEvent = event.eventNo;
    }
  }
}

QCoro::Task<void> OriginalBusinessRead::verifyOriginalClosingSources(LocalFiscalScope scope,
                                                                     POSBusinessShift shift,
                                                                     PosTransaction* transaction) {
  // Same arrangement as for the cash count: the steps run on the joined transaction, with the
  // scope and the shift copied.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, scope,
                                                            shift](PosTransaction& joined) {
    return verifyOriginalClosingSourcesIn(joined, scope, shift);
  };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> OriginalBusinessRead::verifyOriginalClosingSourcesIn(PosTransaction& transaction,
                                                                       LocalFiscalScope scope,
                                                                       POSBusinessShift shift) {
  // Every row of the employee rests on the same grant: the core proves it once a walk; each
  // order's content, read by its mutation rows and its view, is proven once too.
  const FiscalGrantWalk grants;
  // Neither this object nor the one above is mentioned again; they work by being alive until the
  // coroutine ends. Taking them out as unused would give up the sharing of proofs between rows.
  const OriginalOrderMutations::ContentWalk contents(orderMutations_);
  PosTransaction* const joined = &transaction;
  const QString scopeKey = scope.scopeKey();
  const QString staffNo = fiscal_.currentStaffNo();
  // 1. The one open shift, this one, the employee's.
  auto opening = originalBusinessRows<POSBusinessShift>(
      *database_, joined, QStringLiteral("WHERE scope_key = ? AND status = 'open' LIMIT 2"),
      {scopeKey});
  // Reading at most two rows tells a single open shift from several. The shift must also belong to
  // the employee now signed in, not just agree with the one passed in.
  const std::vector<POSBusinessShift> open = co_await opening;
  if (open.size() != 1 || open.front().shiftNo != shift.shiftNo ||
      open.front().staffNo != shift.staffNo || shift.staffNo != staffNo) {
    failClose("Original closing actor or active shift is ambiguous");
  }
  // 2. The head, and 3. no row before the first.
  auto heading = originalBusinessRow<POSFiscalInstallation>(
      *database_, joined, QStringLiteral("WHERE scope_key = ?"), {scopeKey});
  const POSFiscalInstallation head = co_await heading;
  // The walk starts above sequence 0 and would pass over such rows without seeing them, so they
  // are looked for separately.
  std::function<bool(PosSqlConnection&)> probing = [scopeKey](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? "
                                    "AND operation_sequence <= 0 LIMIT 1"),
                     {scopeKey})
                .empty();
  };
  auto probe = fiscalDataRun(*database_, joined, std::move(probing));
  if (co_await probe) failClose("Original closing journal sequence is invalid");
  // 4. The whole journal, a page at a time: a walk this connection kept is resumed, the rows it
  // wrote below the kept point proven again (each with its neighbours' chain) and only the rows
  // above walked.
  auto walking = walkClosingJournalIn(transaction, scope, staffNo, 0);
  const OriginalClosingJournalWalk walk = co_await walking;
  // Chain checks alone cannot see rows missing from the end, because a shortened journal is still
  // a valid chain. The comparison with the head closes that gap: if the head names sequence 120
  // and the walk ends at 118, the close is refused. For an empty journal the walk yields 0 and no
  // key, and the head must say the same.
  const qint64 lastSequence = walk.reached.sequence;
  const std::optional<QString> lastKey = walk.reached.operationKey;
  // 5. The head at the end of what was walked.
  if (!head.businessHeadVerified || head.lastBusinessOperationSequence != lastSequence ||
      head.lastBusinessOperationKey != lastKey) {
    failClose("Original closing journal prefix is incomplete");
  }
  // 6 to 8. Every order of the employee reached through the order pages.
  std::function<qint64(PosSqlConnection&)> counting = [scopeKey, staffNo](PosSqlConnection& c) {
    // Counted straight from the table, independent of the order pages. An order that the pages do
    // not reach makes the two numbers differ, for example 13 rows against 12 listed.
    const std::vector<PosResultRow> rows =
        c.select(QStringLiteral("SELECT COUNT(*) AS n FROM pos_business_orders WHERE "
                                "scope_key=? AND staff_no=?"),
                 {scopeKey, staffNo});
    // COUNT without grouping returns one row even for an empty table, so front() has a row to
    // read.
    return std::get<qint64>(rows.front().at(0));
  };
  auto count = fiscalDataRun(*database_, joined, std::move(counting));
  const qint64 orders = co_await count;
  auto covering = closingOrdersAfterWalk(transaction, scope, staffNo, walk, 0);
  const OriginalClosingOrdersCovered covered = co_await covering;
  if (covered.listed != orders) failClose("Original closing order coverage differs");
  // 9. No payment or refund without its journal row.
  auto orphaning = closingProjectionsOrphaned(transaction, scopeKey, staffNo, walk.start);
  if (co_await orphaning) failClose("Original closing source projection is orphaned");
  // 10.
  this->scope(scope);
  // Reached only when the checks above have passed, so a refused close does not keep its walk
  // here. The closure refers to `walk` by reference, and the run is awaited in this frame while
  // `walk` is still alive. The final `true` records that no orphaned projection was found.
  std::function<void(PosSqlConnection&)> keeping = [scopeKey, staffNo, &walk](PosSqlConnection& c) {
    keepOriginalClosingWalk(c, scopeKey, staffNo, walk.start, walk.reached, true);
  };
  auto keepRun = fiscalDataRun(*database_, joined, std::move(keeping));
  co_await keepRun;
}

QCoro::Task<bool> OriginalBusinessRead::closingProjectionsOrphaned(
    PosTransaction& transaction, QString scopeKey, QString staffNo,
    const OriginalClosingWalkStart& start) {
  // After a kept walk that found none, the rows written since.
  for (const char* projected : kClosingProjectionTypes) {
    // Payments and refunds are searched one after the other, and the first orphan found ends the
    // search.
    const QString type = QString::fromLatin1(projected);
    std::function<bool(PosSqlConnection&)> orphaned =
        [scopeKey, staffNo, type,
         again = originalClosingProjectionsAgain(start, type)](PosSqlConnection& c) {
          // A null pointer asks for the full search; otherwise only the named rows are looked at.
          // The pointer leads into the closure's own copy, which lives as long as the call.
          return locateOrphanedProjection(c, scopeKey, staffNo, type, again ? &*again : nullptr);
        };
    auto finding = fiscalDataRun(*database_, &transaction, std::move(orphaned));
    if (co_await finding) co_return true;
  }
  co_return false;
}

// Proves the journal in order of sequence and reports how far it came. `rows` limits how many new
// rows are walked, and 0 means no limit. Rows proven again below a kept point do not count towards
// that limit. The caller has to keep the result; nothing is stored here.
QCoro::Task<OriginalClosingJournalWalk> OriginalBusinessRead::walkClosingJournalIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString staffNo, qint64 rows) {
  PosTransaction* const joined = &transaction;
  const QString scopeKey = scope.scopeKey();
  OriginalClosingJournalWalk walk;
  std::function<OriginalClosingWalkStart(PosSqlConnection&)> starting =
      [scopeKey, staffNo](PosSqlConnection& c) {
        return originalClosingWalkStart(c, scopeKey, staffNo);
      };
  auto startRun = fiscalDataRun(*database_, joined, std::move(starting));
  walk.start = co_await startRun;
  // With 0 and no key, the chain check accepts only sequence 1 with a null previous key as the
  // first row.
  qint64 lastSequence = 0;
  std::optional<QString> lastKey;
  if (walk.start.kept) {
    std::function<std::optional<OriginalClosingResumption>(PosSqlConnection&)> resuming =
        [scopeKey, kept = walk.start.kept, written = walk.start.journalWritten](
            PosSqlConnection& c) { return originalClosingResumption(c, scopeKey, *kept, written); };
    // A kept walk does not have to give a resumption. Without one, the walk starts from the
    // beginning, as if nothing had been kept.
    auto resumeRun = fiscalDataRun(*database_, joined, std::move(resuming));
    walk.resumption = co_await resumeRun;
  }
  if (walk.resumption) {
    const OriginalClosingResumption& resumption = *walk.resumption;
    // Rewritten rows below the kept point are proven in place. If the walk had reached 120 and row
    // 80 was written since, row 80 is checked against the key of 79, then row 81 against the key
    // of 80. Row 81's link has to be tested too, since a changed key in row 80 would show only
    // there.
    for (const POSBusinessOperation& row : resumption.again) {
      const qint64 sequence = row.operationSequence;
      requireClosingChain(scope, row, sequence - 1, resumption.keyAt(sequence - 1));
      auto verifying = verifyClosingJournalRow(scope, staffNo, row, transaction);
      co_await verifying;
      // The row at the kept point has no kept successor. Its key becomes `lastKey` below, and the
      // first newly walked row is checked against it.
      if (sequence < resumption.sequence) {
        const auto next = resumption.rows.find(sequence + 1);
        if (next == resumption.rows.end()) failClose(kPrefixChanged);
        requireClosingChain(scope, next->second, sequence, row.operationKey);
      }
    }
    lastSequence = resumption.sequence;
    lastKey = resumption.keyAt(lastSequence);
  }
  // Taken before the loop moves `lastSequence` on: closingOrdersAfterWalk uses it to find the
  // orders named by newly walked rows.
  walk.walkedFrom = lastSequence;
  qint64 walked = 0;
  for (;;) {
    // With a limit of 120 the pages ask for 50, 50 and 20. The size cannot reach 0, because the
    // loop stops once the limit is met.
    const qint64 page =
        rows > 0 ? std::min<qint64>(kClosingPageSize, rows - walked) : kClosingPageSize;
    auto paging = originalBusinessRows<POSBusinessOperation>(
        *database_, joined,
        QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? ORDER BY "
                       "operation_sequence ASC LIMIT ?"),
        {scopeKey, lastSequence, page});
    const std::vector<POSBusinessOperation> read = co_await paging;
    for (const POSBusinessOperation& row : read) {
      // The chain is checked before the content, so the content check gets a row whose columns
      // agree with its payload and whose type is known. Sequence and key move on only after both
      // have passed.
      requireClosingChain(scope, row, lastSequence, lastKey);
      auto verifying = verifyClosingJournalRow(scope, staffNo, row, transaction);
      co_await verifying;
      lastSequence = row.operationSequence;
      lastKey = row.operationKey;
    }
    walked += static_cast<qint64>(read.size());
    // A journal of exactly 100 rows needs a third, empty read to be seen as finished when there is
    // no limit.
    if (static_cast<qint64>(read.size()) < page) break;
    // Meeting the limit counts as unfinished even when the last row was just read. The next call
    // then finds no further rows and goes on to the orders.
    if (rows > 0 && walked >= rows) {
      walk.more = true;
      break;
    }
  }
  walk.reached.sequence = lastSequence;
  walk.reached.operationKey = lastKey;
  // A first value only. The close covers all orders before it keeps the walk, and the paged walk
  // replaces this with what its order pages reached.
  walk.reached.ordersCovered = !walk.more;
  co_return walk;
}

QCoro::Task<OriginalClosingOrdersCovered> OriginalBusinessRead::closingOrdersAfterWalk(
    PosTransaction& transaction, LocalFiscalScope scope, QString staffNo,
    const OriginalClosingJournalWalk& walk, qint64 orders) {
  // A resumed walk whose orders were covered, or covered in part, proves again the orders named
  // by what it walked or by the order rows this connection wrote, and covers those it had not
  // reached yet; any other covers them all.
  const OriginalClosingWalkProof* const kept = walk.resumption ? walk.start.kept.get() : nullptr;
  // Without a resumption, or with one that had not got to the orders yet, no earlier order proof
  // can be built on.
  if (!kept || (!kept->ordersCovered && !kept->ordersAfter)) {
    auto covering = closingOrderCoverage(scope, staffNo, transaction, std::nullopt, orders);
    co_return co_await covering;
  }
  PosTransaction* const joined = &transaction;
  const QString scopeKey = scope.scopeKey();
  // The cursor is not used here, but opening it still has to succeed before the kept orders are
  // relied on.
  auto opening = originalPageCursor(scope, staffNo, OriginalBusinessPageRequest{}, joined);
  co_await opening;
  std::function<OriginalClosingOrdersAgain(PosSqlConnection&)> naming =
      [scopeKey, staffNo, &walk](PosSqlConnection& c) {
        // Three sources can put an order back in question: journal rows above the resumed point,
        // journal rows proven again below it, and order rows written by this connection.
        return originalClosingOrdersAgain(c, scopeKey, staffNo, walk.walkedFrom,
                                          walk.resumption->again, walk.start.ordersWritten);
      };
  auto nameRun = fiscalDataRun(*database_, joined, std::move(naming));
  const OriginalClosingOrdersAgain again = co_await nameRun;
  // These are proven in one go. The limit in `orders` applies to the coverage below, so a single
  // call can verify more orders than that limit.
  for (const OriginalBusinessPagedOrder& row : again.orders) {
    auto verifying = verifyOriginalOrderView(scope, staffNo, row.order, true, false, &transaction);
    co_await verifying;
  }
  OriginalClosingOrdersCovered covered;
  // Coverage that stopped part way goes on after its last position. If it was complete, nothing is
  // left to page through, and `whole` keeps its initial value, which closingOrderCoverage only
  // ever clears.
  if (!kept->ordersCovered) {
    auto covering = closingOrderCoverage(scope, staffNo, transaction, kept->ordersAfter, orders);
    covered = co_await covering;
  }
  // The positions before the kept one were covered, and stand but for those proven again.
  covered.listed = again.listed;
  co_return covered;
}

QCoro::Task<bool> OriginalBusinessRead::walkClosingJournalPage(LocalFiscalScope scope,
                                                               qint64 rows) {
  const QString staffNo = fiscal_.currentStaffNo();
  // Without a signed-in employee there is no journal view to walk, and the caller is told that
  // nothing remains.
  if (staffNo.isEmpty()) co_return false;
  // The limit is raised to at least 1, because walkClosingJournalIn reads 0 as no limit and would
  // walk the whole journal in one page.
  auto walking = walkOriginalHistoryPage(
      *database_,
      [this, scope, staffNo, rows = std::max<qint64>(rows, 1)](PosTransaction& joined, bool* more) {
        return closingJournalPageIn(joined, scope, staffNo, rows, more);
      });
  co_return co_await walking;
}

// Does one slice of the work that a close would otherwise do at once: journal rows first, then
// orders, then orphans. With 50 rows a page, 120 journal rows and 70 orders, and nothing written
// in between, the third page ends the journal and proves 50 orders, and the fourth proves the
// other 20 and looks for orphans.
QCoro::Task<void> OriginalBusinessRead::closingJournalPageIn(PosTransaction& transaction,
                                                             LocalFiscalScope scope,
                                                             QString staffNo, qint64 rows,
                                                             bool* more) {
  const FiscalGrantWalk grants;
  const OriginalOrderMutations::ContentWalk contents(orderMutations_);
  const QString scopeKey = scope.scopeKey();
  auto walking = walkClosingJournalIn(transaction, scope, staffNo, rows);
  OriginalClosingJournalWalk walk = co_await walking;
  // Stays false while the journal or the orders are unfinished, so that a later walk does not take
  // the orphan search as done.
  bool projectionsChecked = false;
  if (!walk.more) {
    // The head is the close's own check; the orders follow the journal, up to as many a page,
    // and the orphans the orders' last page.
    auto covering = closingOrdersAfterWalk(transaction, scope, staffNo, walk, rows);
    const OriginalClosingOrdersCovered covered = co_await covering;
    // The position is stored only for partial coverage. It is where closingOrdersAfterWalk picks
    // up on the next page.
    walk.reached.ordersCovered = covered.whole;
    if (!covered.whole) walk.reached.ordersAfter = covered.after;
    if (covered.whole) {
      // An orphan is the close's to refuse: the walk keeps only that it found none.
      auto orphaning = closingProjectionsOrphaned(transaction, scopeKey, staffNo, walk.start);
      // An orphan found here does not throw. It leaves the flag false, and the close searches for
      // itself.
      projectionsChecked = !co_await orphaning;
    }
  }
  std::function<void(PosSqlConnection&)> keeping = [scopeKey, staffNo, &walk,
                                                    projectionsChecked](PosSqlConnection& c) {
    keepOriginalClosingWalk(c, scopeKey, staffNo, walk.start, walk.reached, projectionsChecked);
  };
  auto keepRun = fiscalDataRun(*database_, &transaction, std::move(keeping));
  // The walk is kept before the answer is given. `ordersCovered` is false both while journal rows
  // remain and while orders remain, so it alone decides whether another page is needed.
  co_await keepRun;
  *more = !walk.reached.ordersCovered;
}

// Proves what one journal row says, after requireClosingChain has accepted its form. The order of
// the branches carries meaning: fiscal replacements and cancellations are read for any employee,
// while the types tested after the `own` check are read only for the current one.
QCoro::Task<void> OriginalBusinessRead::verifyClosingJournalRow(LocalFiscalScope scope,
                                                                QString staffNo,
                                                                POSBusinessOperation row,
                                                                PosTransaction& transaction) {
  PosTransaction* const joined = &transaction;
  const QString& type = row.operationType;
  const bool own = row.staffNo == staffNo;
  if (type == QLatin1String("order.create")) {
    // Another employee's creation gets the chain checks alone.
    if (own) {
      // The order number is taken from the payload's facts, and the search must lead back to a
      // single creation row for it.
      auto finding =
          closingOrderSource(scope,
                             originalText(originalMember(
                                 originalMember(originalOperationBody(row), "facts"), "order_no")),
                             joined);
      co_await finding;
    }
    // Creations leave before the authority check and the sync state below; for an own creation,
    // closingOrderSource does the proving.
    co_return;
  }
  auto authorising =
      fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(scope, row, joined);
  co_await authorising;
  if (type == QLatin1String("fiscal.replace")) {
    // The two kinds of replacement have separate readers, so the row has to be sorted before it is
    // read.
    if (cloudReplacementOriginalKind(row)) {
      auto reading = cloudInvoiceReplacementSynchronization_.readCloudInvoiceReplacementOperation(
          scope, row.operationKey, joined);
      co_await reading;
    } else {
      auto reading = invoiceReplacementSynchronization_.readOriginalInvoiceReplacementOperation(
          scope, row.operationKey, joined);
      co_await reading;
    }
  } else if (type == QLatin1String("fiscal.cancel")) {
    auto reading = cashInvoiceCancellation_.readOriginalCashInvoiceCancellation(
        scope, row.operationKey, joined);
    co_await reading;
  } else if (!own) {
    // Another employee's row ends here with its chain and its source authority proven. Moving this
    // branch above the fiscal ones would leave their replacements and cancellations unread.
    co_return;
  } else if (type == QLatin1String("prepayment.apply")) {
    if (readers_->isRoundingApplication(row)) {
      auto verifying = readers_->verifyRoundingApplication(repository(), scope, row, joined);
      co_await verifying;
    } else {
      auto verifying = readers_->verifyCashFinalApplication(repository(), scope, row, joined);
      co_await verifying;
    }
  } else if (type == QLatin1String("payment.cash")) {
    // Its own read ends with the synchronisation state.
    auto reading = readClosingCashSourceAndSync(scope, row, joined);
    co_await reading;
    co_return;
  } else if (type == QLatin1String("refund.cash")) {
    auto verifying = localCashRefund_.verifiedRefundSource(scope, row, true, joined);
    co_await verifying;
  } else if (type == QLatin1String("shift.open") || type == QLatin1String("shift.close")) {
    auto reading =
        shiftSynchronization_.readOriginalShiftOperation(scope, row.operationKey, joined);
    co_await reading;
    // Shift rows have their own sync evidence, a command and a receipt, and so do not go through
    // the general sync check at the end.
    auto syncing = closingShiftSyncState(scope, row, transaction);
    co_await syncing;
    co_return;
  } else if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
    auto reading =
        orderFulfillment_.readOriginalFulfillmentOperation(scope, row.operationKey, joined);
    co_await reading;
  } else {
    // What is left are the five mutations of an existing order: added items, a voided item, an
    // unpaid cancellation, a discount and a gift. A type newly added to the journal list would
    // land here unless it gets a branch of its own.
    auto reading =
        orderMutations_.readOriginalOrderMutationOperation(scope, row.operationKey, joined);
    co_await reading;
  }
  // Reached by the branches that did not return: the row's content is proven by now, and its
  // synchronisation state comes last.
  auto syncing = readOriginalOperationSyncState(scope, row, joined);
  co_await syncing;
}

QCoro::Task<void> OriginalBusinessRead::closingShiftSyncState(LocalFiscalScope scope,
                                                              POSBusinessOperation row,
                                                              PosTransaction& transaction) {
  // A shift row not yet sent is fine as long as it has no receipt. Pending with a receipt is a
  // contradiction and falls into the refusal below, as does any status other than imported.
  if (row.status == QLatin1String("pending_final_ingestion") && !row.finalReceiptJson) co_return;
  if (row.status != QLatin1String("shift_imported")) {
    failClose("Original shift synchronization evidence differs");
  }
  // An imported row has to show both halves of its evidence. The command is read first because the
  // receipt is looked up by it.
  auto syncing = shiftSynchronization_.readOriginalShiftSync(scope, row.operationKey, &transaction);
  const std::optional<OriginalShiftSyncCommand> command = co_await syncing;
  if (!command) failClose("Original shift synchronization evidence differs");
  auto receiving = shiftSynchronization_.readOriginalShiftReceipt(scope, *command, &transaction);
  const std::optional<OfflineOriginalShiftReceipt> receipt = co_await receiving;
  if (!receipt) failClose("Original shift synchronization evidence differs");
}

QCoro::Task<OriginalClosingOrdersCovered> OriginalBusinessRead::closingOrderCoverage(
    LocalFiscalScope scope, QString staffNo, PosTransaction& transaction,
    std::optional<OriginalOrderPagePosition> from, qint64 orders) {
  // The workspace's own pages, so the close covers exactly the orders a cashier can see.
  constexpr size_t kPage = 50;
  // The cursor comes from a default page request, so no search or filter chosen by the caller can
  // narrow the orders covered.
  auto opening = originalPageCursor(scope, staffNo, OriginalBusinessPageRequest{}, &transaction);
  OriginalBusinessPageCursor cursor = co_await opening;
  // Goes on after the given position, so the order at that position is not verified a second time.
  if (from) cursor = nextOriginalPageCursor(cursor, from->sequence, from->orderNo);
  OriginalClosingOrdersCovered covered;
  for (;;) {
    auto selecting = selectOriginalOrderPage(scope, staffNo, cursor, &transaction);
    const std::vector<OriginalBusinessPagedOrder> rows = co_await selecting;
    size_t taken = std::min(rows.size(), kPage);
    // The remaining allowance is at least 1 here, since the loop ends once `listed` reaches
    // `orders`. That keeps the conversion to an unsigned size from wrapping.
    if (orders > 0) taken = std::min(taken, static_cast<size_t>(orders - covered.listed));
    for (size_t i = 0; i < taken; ++i) {
      auto verifying =
          verifyOriginalOrderView(scope, staffNo, rows[i].order, true, false, &transaction);
      co_await verifying;
      ++covered.listed;
      // Moved on after each verified order, so it names the last one proven and a later call can
      // continue from there.
      covered.after = OriginalOrderPagePosition{rows[i].sourceSequence, rows[i].order.orderNo};
    }
    // Tested before the limit, so that coverage ending exactly at the limit still counts as whole.
    // With a limit of 50 and 50 rows returned the orders are done; with 51 returned, one is left
    // and `whole` is cleared.
    if (rows.size() <= taken) break;
    if (orders > 0 && covered.listed >= orders) {
      covered.whole = false;
      break;
    }
    // At least one row was taken when this is reached, because an empty page has already ended the
    // loop. The cursor moves to the last row taken and not the last one read, so rows beyond it
    // are read again.
    cursor = nextOriginalPageCursor(cursor, rows[taken - 1].sourceSequence,
                                    rows[taken - 1].order.orderNo);
  }
  co_return covered;
}

QCoro::Task<void> OriginalBusinessRead::readClosingCashSourceAndSync(LocalFiscalScope scope,
                                                                     POSBusinessOperation row,
                                                                     PosTransaction* transaction) {
  const ClosingJson facts = originalMember(originalOperationBody(row), "facts");
  // An ingested final-consumption payment with both its request and its receipt is proven by one
  // read that covers source and sync together. If one of these signs is absent, the general path
  // below decides.
  if (isFiscalTextMember(facts, "collection_kind", "final_consumption") &&
      row.status == QLatin1String("ingested") && row.finalReceiptJson && row.networkRequestJson) {
    auto reading =
        readers_->readCashFinalPrepaymentSync(repository(), scope, row.operationKey, transaction);
    const std::optional<OriginalCashFinalPrepaymentSyncRead> read = co_await reading;
    // Nothing found is not a refusal here; the row then goes through the two general checks.
    if (read) {
      // The reader fetched the operation by key on its own, so its copy is compared with the row
      // being walked. Otherwise the proof could belong to a different text or sequence.
      if (read->operation.operationKey != row.operationKey ||
          read->operation.payloadJson != row.payloadJson ||
          read->operation.operationSequence != row.operationSequence) {
        failClose("Original closing final source changed during read");
      }
      // Once the read has found the operation, a missing payment or receipt refuses the close and
      // does not fall back to the general path.
      if (!read->payment) failClose("Final cash source cannot be a zero application");
      if (!read->receipt) failClose("Final-consumption acceptance evidence missing");
      co_return;
    }
  }
  // The source is proven first, then its synchronisation state.
  auto verifying = cashSourceVerification_.verifiedCashSource(scope, row, transaction);
  co_await verifying;
  auto syncing = readOriginalOperationSyncState(scope, row, transaction);
  co_await syncing;
}

QCoro::Task<POSBusinessOperation> OriginalBusinessRead::closingOrderSource(
    LocalFiscalScope scope, QString orderNo, PosTransaction* transaction) {
  // Takes the same route as the other checks: the work is done on the joined transaction, with the
  // order number copied into the closure.
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> body =
      [this, scope, orderNo](PosTransaction& joined) {
        return closingOrderSourceIn(joined, scope, orderNo);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<POSBusinessOperation> OriginalBusinessRead::closingOrderSourceIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString orderNo) {
  PosTransaction* const joined = &transaction;
  this->scope(scope);
  // An order has exactly one creation in the journal. The limit of two is enough to notice a
  // second one.
  auto finding = pagedOriginalOperations(scope, QStringList{QStringLiteral("order.create")},
                                         QStringLiteral("order_no"), orderNo, 2, joined);
  const std::vector<POSBusinessOperation> rows = co_await finding;
  if (rows.size() != 1) failClose("Original closing order source is ambiguous");
  const POSBusinessOperation create = rows.front();
  const ClosingJson facts = originalMember(originalOperationBody(create), "facts");
  // Creations that carry a source snapshot are proven by the order synchronisation. The rest of
  // this method is for legacy creations, whose facts are checked member by member.
  if (facts.is_object() && facts.contains("source_order_snapshot")) {
    auto proving = orderSynchronization_.sourceOrderOperation(scope, create.operationKey,
                                                              std::nullopt, joined);
    POSBusinessOperation source = co_await proving;
    co_return source;
  }
  auto authorising =
      fiscal_.cashReplacementSources().verifyLegacyOriginalOrderCreateSourceAuthority(scope, create,
                                                                                      joined);
  co_await authorising;
  // The exact-key test stands first because the at() calls after it throw on a missing member. The
  // fingerprint is computed again over the complete facts, so a change to any of them shows
  // against the one stored with the row.
  if (!legacyCreateFactsExact(facts) || !isOriginalTextValue(facts.at("order_no"), orderNo) ||
      !facts.at("facts").is_object() || !facts.at("invoice_snapshot").is_object() ||
      !facts.at("tax_summaries").is_array() ||
      fingerprint(scope, QStringLiteral("order.create"), facts) != create.requestFingerprint) {
    failClose("Original legacy create facts differ");
  }
  // The snapshot is optional, but when present it has to have exactly the expected form.
  if (facts.contains("tax_rule_snapshot") && !legacyTaxRuleExact(facts.at("tax_rule_snapshot"))) {
    failClose("Original legacy tax rule snapshot differs");
  }
  // Read from the order table to set the present row against the creation. Two rows would already
  // make the number ambiguous.
  auto ordering = originalBusinessRows<POSBusinessOrder>(
      *database_, joined, QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"),
      {scope.scopeKey(), orderNo});
  const std::vector<POSBusinessOrder> orders = co_await ordering;
  // The count is tested first, so front() is reached only with one order. The creation must also
  // be the current employee's, which the search by order number does not ensure.
  if (orders.size() != 1 || create.staffNo != fiscal_.currentStaffNo() ||
      !legacyOrderAgrees(orders.front(), create, facts)) {
    failClose("Original legacy order snapshot was changed");
  }
  // The scope is checked again after the awaits above, before the row is handed back as proven.
  this->scope(scope);
  co_return create;
}

}  // namespace pos
