// A cash sale of an original order: the fiscal record of its invoice, the payment, the drawer
// movement, the paid bill and order and the "payment.cash" journal entry, in one fiscal commit.
// The same key with the same request answers from the stored rows and writes nothing.
#include "apps/pos/shared/business/data/cash/original_cash_collection.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using CollectionJson = nlohmann::ordered_json;

// Throws instead of returning, and the code after its callers' checks relies on that: once the
// checks in collectCashIn have passed, the optionals are dereferenced without another test.
[[noreturn]] void failCollection(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Exactly 64 characters from 0-9 and a-f. An empty string, a shorter digest or one with uppercase
// digits is refused, so a fingerprint has a single spelling in the payment row.
bool isLowerSha256(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// The order and bill rows of a collection, each only when exactly one exists.
struct CollectionRows {
  std::optional<POSBusinessOrder> order;
  std::optional<POSBusinessBill> bill;
};

QCoro::Task<CollectionRows> collectionRows(POSLocalDatabase& database, PosTransaction* transaction,
                                           QString scopeKey, QString orderNo, QString billNo) {
  std::function<CollectionRows(PosSqlConnection&)> step = [scopeKey, orderNo,
                                                           billNo](PosSqlConnection& c) {
    CollectionRows rows;
    // LIMIT 2 is enough to tell a single row from duplicates: two matches give size 2, the
    // optional stays empty, and the caller refuses the collection just as it does for a missing
    // row.
    const std::vector<POSBusinessOrder> orders = c.selectRows<POSBusinessOrder>(
        QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"), {scopeKey, orderNo});
    const std::vector<POSBusinessBill> bills = c.selectRows<POSBusinessBill>(
        QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"), {scopeKey, billNo});
    if (orders.size() == 1) rows.order = orders.front();
    if (bills.size() == 1) rows.bill = bills.front();
    return rows;
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  CollectionRows rows = co_await reading;
  co_return rows;
}

// A value that fiscalStrictInteger does not accept counts as a mismatch here, so the caller
// reports its own refusal text.
bool isCollectionInteger(const CollectionJson& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

}  // namespace

QCoro::Task<POSBusinessPayment> OriginalCashCollection::collectCash(
    LocalFiscalScope scope, QString billNo, qint64 changeMinor, qint64 expectedVersion,
    QString fiscalOperationKey, std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
    QString operationKey, QString orderNo, QString paymentNo, QString shiftNo, qint64 tenderedMinor,
    qint64 tipMinor, PosTransaction* transaction) {
  // Filled by position, so this order has to follow the field order of
  // OriginalCashCollectionRequest. Swapping two neighbours of the same type, such as tenderedMinor
  // and tipMinor, would still compile and mix up the amounts.
  OriginalCashCollectionRequest request{
      billNo,  changeMinor, expectedVersion, fiscalOperationKey, invoiceRecipient, operationKey,
      orderNo, paymentNo,   shiftNo,         tenderedMinor,      tipMinor};
  // scope and request are captured by value and collectCashIn takes them by value again, so its
  // coroutine frame owns its copies across suspensions. this is a plain pointer: the object has to
  // outlive the returned task.
  std::function<QCoro::Task<POSBusinessPayment>(PosTransaction&)> body =
      [this, scope, request](PosTransaction& joined) {
        return collectCashIn(joined, scope, request);
      };
  return database_->transaction(transaction, std::move(body));
}

// Works in two stages. A key without a stored entry goes through the checks and the fiscal commit;
// a known key skips that block. Both then reread the journal entry and return the payment that the
// cash proof derives from it, so a first call and a retry end the same way.
QCoro::Task<POSBusinessPayment> OriginalCashCollection::collectCashIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashCollectionRequest call) {
  // The parameter hides the inherited method of the same name, hence this->.
  this->scope(scope);
  for (const QString* reference :
       {&call.paymentNo, &call.fiscalOperationKey, &call.orderNo, &call.billNo, &call.shiftNo}) {
    validateFiscalReference(*reference);
  }
  money(CollectionJson(call.tipMinor));
  money(CollectionJson(call.tenderedMinor));
  money(CollectionJson(call.changeMinor));
  money(CollectionJson(call.expectedVersion), true);

  // These fields decide what counts as the same request: they feed the fingerprint, so a retry
  // with, say, another tip no longer matches the stored one. The object is used again for the
  // journal facts and for the final proof. The operation key stays outside and is passed to
  // recover on its own.
  CollectionJson request{{"payment_no", fiscalUtf8(call.paymentNo)},
                         {"fiscal_operation_key", fiscalUtf8(call.fiscalOperationKey)},
                         {"order_no", fiscalUtf8(call.orderNo)},
                         {"bill_no", fiscalUtf8(call.billNo)},
                         {"shift_no", fiscalUtf8(call.shiftNo)},
                         {"expected_version", call.expectedVersion},
                         {"tip_minor", call.tipMinor},
                         {"tendered_minor", call.tenderedMinor},
                         {"change_minor", call.changeMinor},
                         {"currency", "EUR"},
                         {"source", "local_cash"}};
  // Added only when a recipient was given. Writing a null member instead would change the
  // fingerprint input of sales without a recipient.
  if (call.invoiceRecipient) request["invoice_recipient"] = call.invoiceRecipient->fields();
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("payment.cash"), request);

  auto recovering = recover(scope, call.operationKey, QStringLiteral("payment.cash"),
                            requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> replayed = co_await recovering;
  if (!replayed) {
    const QString scopeKey = scope.scopeKey();
    auto reading = collectionRows(*database_, &transaction, scopeKey, call.orderNo, call.billNo);
    const CollectionRows rows = co_await reading;
    // The two presence tests come first because the rest dereferences the rows. expectedVersion is
    // compared with the order's version, not the bill's; the bill version read here is guarded
    // later, in the UPDATE. A partly paid or refunded bill is refused.
    const bool unmodified =
        rows.order && rows.bill && rows.order->status == QLatin1String("open") &&
        rows.bill->status == QLatin1String("open") && rows.order->version == call.expectedVersion &&
        rows.bill->orderNo == call.orderNo && rows.order->currency == QLatin1String("EUR") &&
        rows.bill->currency == rows.order->currency &&
        rows.bill->totalMinor == rows.order->totalMinor && rows.bill->paidMinor == 0 &&
        rows.bill->refundedMinor == 0;
    if (!unmodified) failCollection("Own unmodified local order/bill is required");
    const POSBusinessOrder order = *rows.order;
    const POSBusinessBill bill = *rows.bill;
    auto shifting = shift(scope, call.shiftNo, true, &transaction);
    co_await shifting;
    // A stored total out of bounds is refused before the tip is added to it.
    money(CollectionJson(order.totalMinor));
    // Example: a total of 1250 and a tip of 150 make 1400 payable. Tendering 2000 with 600 change
    // balances; 500 change would leave 1500 and is refused.
    const qint64 payable = money(CollectionJson(order.totalMinor + call.tipMinor), true);
    if (call.tenderedMinor - call.changeMinor != payable) {
      failCollection("Cash tender, change, sale and tip do not balance");
    }

    const CollectionJson draft = readFiscalJson(order.fiscalDraftJson);
    if (!draft.is_object()) throw PosTypeError();
    const CollectionJson& snapshot = originalMember(draft, "source_order_snapshot");
    CollectionJson facts;
    // Orders whose source snapshot carries a pricing_source object take their invoice facts from
    // the fulfilment. Other orders use the facts stored in the draft.
    if (snapshot.is_object() && originalMember(snapshot, "pricing_source").is_object()) {
      auto fulfilled =
          orderFulfillment_.originalFulfilledInvoiceFacts(scope, call.orderNo, &transaction);
      facts = co_await fulfilled;
    } else {
      facts = originalMember(draft, "facts");
    }
    if (!facts.is_object()) throw PosTypeError();
    // The invoice is built from facts, while the payment and the paid bill use the order row. This
    // comparison keeps the two from stating different totals, taxes or currencies.
    if (!isCollectionInteger(originalMember(facts, "total_minor"), order.totalMinor) ||
        !isCollectionInteger(originalMember(facts, "tax_minor"), order.taxMinor) ||
        !isOriginalTextValue(originalMember(facts, "currency"), order.currency)) {
      failCollection("Local payable no longer matches its original fiscal snapshot");
    }
    // The is_string test has to precede get_ref, which throws a JSON type error on another type.
    // The instant must also parse as a zoned one, while the date and time zone are only required
    // to be strings.
    const CollectionJson& operationAt = originalMember(facts, "operation_at_snapshot");
    if (!isCollectionInteger(originalMember(facts, "operation_date_rule_version"), 1) ||
        !operationAt.is_string() ||
        !readFiscalZonedInstant(fiscalText(operationAt.get_ref<const std::string&>())) ||
        !originalMember(facts, "operation_date_snapshot").is_string() ||
        !originalMember(facts, "operation_timezone_snapshot").is_string()) {
      failCollection("Ordinary cash requires its original fulfilled-source date snapshot");
    }
    CollectionJson summaries = CollectionJson::array();
    const CollectionJson& drafted = originalMember(draft, "tax_summaries");
    if (!drafted.is_array()) throw PosTypeError();
    for (const CollectionJson& summary : drafted) {
      if (!summary.is_object()) throw PosTypeError();
      summaries.push_back(summary);
    }
    const LocalFiscalCommand command(ordinaryCashInvoiceFacts(facts, call.invoiceRecipient),
                                     originalMember(draft, "invoice_snapshot"),
                                     call.fiscalOperationKey, call.paymentNo, summaries);

    // A copy, because request must stay without amount_minor for the proof at the end, which
    // receives it together with the fingerprint computed from it.
    CollectionJson journalFacts = request;
    journalFacts["amount_minor"] = order.totalMinor;
    // This lambda is itself a coroutine, so its captures live in the closure and not in the
    // coroutine frame: the function object must stay alive until the task has finished. It returns
    // the payment number, the value that the committed record's source reference is compared with
    // afterwards.
    LocalFiscalBusinessTransaction::FiscalCommitBody participant =
        [this, scope, call, order, bill, requestFingerprint, journalFacts](
            PosTransaction& joined, LocalBusinessAuthority& authority) -> QCoro::Task<QString> {
      // The tip policy belongs to the grant, which is first available here, inside the commit. A
      // collection without a tip does not need it.
      if (call.tipMinor > 0 && !authority.grant.cashTipPolicy()) {
        failCollection("Original signed authorization does not enable cash tips");
      }
      // The shift was checked before the commit began; it is checked again here, ahead of the
      // first write.
      auto shifting = shift(scope, call.shiftNo, true, &joined);
      co_await shifting;
      auto saving = saveOriginalCashCollectionFact(
          joined, scope, authority, order.totalMinor, call.billNo, call.changeMinor,
          call.fiscalOperationKey, authority.occurredAt, call.orderNo, call.paymentNo,
          requestFingerprint, call.shiftNo, call.tenderedMinor, call.tipMinor);
      co_await saving;
      const QString scopeKey = scope.scopeKey();
      // paid_minor receives the order total without the tip. The status and version conditions
      // make an UPDATE match nothing if its row has changed since it was read.
      std::function<bool(PosSqlConnection&)> paying = [scopeKey, order, bill](PosSqlConnection& c) {
        // Guarded on the rows as they were read: each must change exactly once.
        const int bills = c.execute(
            QStringLiteral("UPDATE pos_business_bills SET status = 'paid', version = version + 1, "
                           "paid_minor = ? WHERE scope_key = ? AND bill_no = ? AND status = "
                           "'open' AND version = ? AND paid_minor = 0"),
            {order.totalMinor, scopeKey, bill.billNo, bill.version});
        const int orders = c.execute(
            QStringLiteral("UPDATE pos_business_orders SET status = 'paid', version = version + "
                           "1 WHERE scope_key = ? AND order_no = ? AND status = 'open' AND "
                           "version = ?"),
            {scopeKey, order.orderNo, order.version});
        return bills == 1 && orders == 1;
      };
      auto updating = joined.run(std::move(paying));
      // The payment and drawer rows are already inserted at this point, so a missed update has to
      // throw; returning normally would let the commit continue with an unpaid bill or order.
      if (!co_await updating) failCollection("Own unmodified local order/bill is required");
      auto appending = append(scope, call.operationKey, QStringLiteral("payment.cash"),
                              requestFingerprint, authority, journalFacts, joined);
      co_await appending;
      co_return call.paymentNo;
    };
    auto committing = fiscal_.businessTransaction().commit(
        scope, command, QSet<QString>{QStringLiteral("payment.create")}, std::move(participant),
        &transaction);
    const POSFiscalRecord record = co_await committing;
    if (record.sourceFactReference != call.paymentNo) failCollection("Cash/fiscal source mismatch");
    // Reached only for a new collection and inside the same transaction; a replay queues nothing
    // here.
    auto queuing = cashSynchronization_.enqueueCashOrderSource(scope, call.orderNo, &transaction);
    co_await queuing;
  }

  // After a new collection this finds the entry just appended, under the same key and fingerprint.
  // Its absence means that the commit left no matching journal entry.
  auto rereading = recover(scope, call.operationKey, QStringLiteral("payment.cash"),
                           requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> entry = co_await rereading;
  if (!entry) failCollection("Fiscal receipt has no matching local cash commit");
  auto verifying = cashSourceVerification_.verifiedCashProjection(scope, *entry, request,
                                                                  requestFingerprint, &transaction);
  POSBusinessPayment payment = co_await verifying;
  // Scope and employee are checked after the last suspension, since either may have changed while
  // the task was waiting. It applies to replays too: a stored payment is not returned to an
  // employee other than the one in its entry.
  this->scope(scope);
  if (entry->staffNo != fiscal_.currentStaffNo()) {
    failCollection("Original cash command employee changed");
  }
  co_return payment;
}

// Callable on its own, so it repeats the reference, amount and balance checks instead of relying
// on collectCashIn. It writes two rows and leaves the bill, the order and the journal to the
// caller.
QCoro::Task<void> OriginalCashCollection::saveOriginalCashCollectionFact(
    PosTransaction& transaction, LocalFiscalScope scope, LocalBusinessAuthority& authority,
    qint64 amountMinor, QString billNo, qint64 changeMinor, QString fiscalOperationKey,
    FiscalInstant occurredAt, QString orderNo, QString paymentNo, QString requestFingerprint,
    QString shiftNo, qint64 tenderedMinor, qint64 tipMinor) {
  this->scope(scope);
  for (const QString* reference : {&paymentNo, &fiscalOperationKey, &orderNo, &billNo, &shiftNo}) {
    validateFiscalReference(*reference);
  }
  money(CollectionJson(amountMinor), true);
  money(CollectionJson(tipMinor));
  money(CollectionJson(tenderedMinor));
  money(CollectionJson(changeMinor));
  // The parts are checked before they are added, then the sum itself.
  money(CollectionJson(amountMinor + tipMinor), true);
  const QString staffNo = authority.grant.staffNo();
  // Whole milliseconds are required because the instant is stored as a millisecond count, where a
  // finer fraction would have no place.
  if (!isLowerSha256(requestFingerprint) || !occurredAt.isUtc() ||
      !occurredAt.hasWholeMilliseconds() || tenderedMinor - changeMinor != amountMinor + tipMinor ||
      staffNo != fiscal_.currentStaffNo()) {
    failCollection("Exact original cash collection fact required");
  }
  const qint64 at = occurrenceMillis(occurredAt);
  const QString scopeKey = scope.scopeKey();
  // Captures by value, so the step holds its own copies. Both inserts run in this one step and
  // share the same instant.
  std::function<void(PosSqlConnection&)> inserting = [=](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, order_no, "
                             "bill_no, shift_no, staff_no, fiscal_operation_key, "
                             "request_fingerprint, currency, amount_minor, tip_minor, "
                             "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, ?, "
                             "?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?)"),
              {scopeKey, paymentNo, orderNo, billNo, shiftNo, staffNo, fiscalOperationKey,
               requestFingerprint, amountMinor, tipMinor, tenderedMinor, changeMinor, at});
    // The payment number doubles as the event number, linking the movement to its payment. The
    // amount is what stays in the drawer: with 1250 plus a 150 tip, 2000 tendered and 600 change,
    // the movement is 1400, while the payment row keeps the four figures apart.
    c.execute(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                             "shift_no, payment_no, staff_no, currency, amount_minor, "
                             "occurred_at_millis) VALUES (?, ?, ?, ?, ?, 'EUR', ?, ?)"),
              {scopeKey, paymentNo, shiftNo, paymentNo, staffNo, amountMinor + tipMinor, at});
  };
  auto writing = transaction.run(std::move(inserting));
  co_await writing;
}

}  // namespace pos
