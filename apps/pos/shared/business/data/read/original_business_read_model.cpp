// The verified read model of the original business journal: bounded lookups of journal rows by
// one fact, the check that a row's status agrees with its stored evidence, and the view of one
// original order built only from rows that passed every check. Nothing here writes.
#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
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
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ReadJson = nlohmann::ordered_json;

// Refund queries in this code use LIMIT 4097, one more than this bound. A history of exactly 4096
// rows passes, while a 4097th row shows that the result was cut off and makes the view fail
// instead of being built from part of the history.
constexpr int kRefundHistoryBound = 4096;

// The noreturn mark lets value-returning functions such as cloudReplacementOriginalKind end on a
// call to this without a return statement.
[[noreturn]] void failRead(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Equal size plus the presence of each listed key means the object holds exactly this set,
// provided the caller lists no key twice. One extra member is enough to make the answer false, so
// layouts that share some keys are still told apart.
bool hasExactFactKeys(const ReadJson& facts, std::initializer_list<const char*> keys) {
  if (!facts.is_object() || facts.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!facts.contains(key)) return false;
  }
  return true;
}

// Returns the facts by value because the parsed body is a temporary that is gone once the call
// ends.
ReadJson rowFacts(const POSBusinessOperation& row) {
  return originalMember(originalOperationBody(row), "facts");
}

// a + b within 0..2^53 - 1.
qint64 addMinor(qint64 sum, qint64 amount) {
  constexpr qint64 maximum = 9007199254740991;
  // The room left is tested before the addition, so the sum cannot overflow. With sum
  // 9007199254740990 and amount 2 the room is 1, and the call fails. Negative input on either side
  // fails too, so a running total can never go down.
  if (amount < 0 || sum < 0 || amount > maximum - sum) {
    failRead("Invalid bounded minor-unit amount");
  }
  return sum + amount;
}

// The whole part of a quantity written as a whole number with up to four zero decimals.
qint64 wholeQuantity(const ReadJson& value) {
  // A JSON number is refused even when it is whole, because quantities must arrive as text.
  // "2.0000" yields 2, while "1.5" has no whole part that could stand for it and fails the read.
  const std::optional<qint64> units =
      value.is_string() ? fiscalWholeQuantity(originalText(value)) : std::nullopt;
  if (!units) failRead("Original refund view requires whole original quantities");
  return *units;
}

bool isOneOf(const QString& value, std::initializer_list<const char*> options) {
  return std::any_of(options.begin(), options.end(),
                     [&value](const char* option) { return value == QLatin1String(option); });
}

// What one refund adds to the per-line refunded totals.
struct RefundedLine {
  // Both totals start at zero. The map access that first meets a line key relies on this, and so
  // does the lookup that uses an empty RefundedLine for a line without refunds.
  qint64 quantity = 0;
  qint64 amountMinor = 0;
};

}  // namespace

// Finds journal rows of the given types whose selected fact equals the value. The limit works as a
// duplicate detector: callers ask for one row more than they accept, such as 2 where a single row
// is expected, and treat the surplus row as ambiguity. The rows are located, not verified, so
// callers reread them through the readers that check their evidence.
QCoro::Task<std::vector<POSBusinessOperation>> OriginalBusinessRead::pagedOriginalOperations(
    LocalFiscalScope scope, QStringList operationTypes, QString factSelector, QString value,
    int limit, PosTransaction* transaction) {
  // An unknown selector, an empty type list or a limit outside 1 to 3 fails before the database is
  // touched.
  if (!isOriginalOperationSelector(factSelector) || operationTypes.isEmpty() || limit < 1 ||
      limit > 3) {
    failRead("Invalid bounded original source selector");
  }
  // The caller's selector names one of a fixed set of members and never reaches SQL as text.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey = scope.scopeKey(), operationTypes, factSelector, value,
       limit](PosSqlConnection& c) {
        return locateOriginalOperations(c, scopeKey, operationTypes, factSelector, value, limit);
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  std::vector<POSBusinessOperation> rows = co_await reading;
  co_return rows;
}

// Returns no event, the ready event alone, or ready followed by complete. Callers depend on that
// shape: the first element is taken as the ready event, and a size of 2 means the order was
// completed.
QCoro::Task<std::vector<POSBusinessOperation>> OriginalBusinessRead::pagedFulfillmentEvents(
    LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction) {
  auto paging = pagedOriginalOperations(
      scope, QStringList{QStringLiteral("order.ready"), QStringLiteral("order.complete")},
      QStringLiteral("source_order_operation_key"), sourceOrderOperationKey, 3, transaction);
  const std::vector<POSBusinessOperation> rows = co_await paging;
  // Three rows were asked for so that a surplus event shows up. A complete event without a ready
  // one fails on the front test, and two ready events fail on the back test.
  if (rows.size() > 2 ||
      (!rows.empty() && rows.front().operationType != QLatin1String("order.ready")) ||
      (rows.size() == 2 && rows.back().operationType != QLatin1String("order.complete"))) {
    failRead("Original fulfillment source is ambiguous");
  }
  std::vector<POSBusinessOperation> events;
  for (const POSBusinessOperation& row : rows) {
    // The located row serves for its key; what is returned is the row read again through the
    // fulfillment reader.
    auto reading =
        orderFulfillment_.readOriginalFulfillmentOperation(scope, row.operationKey, transaction);
    events.push_back(co_await reading);
  }
  co_return events;
}

// Tells the two layouts of a replacement apart by their exact fact keys: true for a cloud accepted
// source, false for one that names a local source order and payment. Anything else throws, so a
// caller never gets a default answer for a layout it doesn't know.
bool OriginalBusinessRead::cloudReplacementOriginalKind(const POSBusinessOperation& row) {
  // The body is kept in a named local so that it outlives facts, which is bound to a member of it.
  const ReadJson body = originalOperationBody(row);
  const ReadJson& facts = originalMember(body, "facts");
  if (row.operationType != QLatin1String("fiscal.replace") || !facts.is_object()) {
    failRead("Original fiscal replacement source is missing");
  }
  // The key set alone isn't enough here. The same three keys with another source_kind skip this
  // branch, fail the four-key test as well and end in the failure below.
  if (hasExactFactKeys(facts, {"source_kind", "command", "source_verification"}) &&
      isFiscalTextMember(facts, "source_kind", "cloud_accepted")) {
    return true;
  }
  if (hasExactFactKeys(
          facts, {"command", "source_order_operation_key", "payment_no", "source_verification"})) {
    return false;
  }
  failRead("Unknown original fiscal replacement source");
}

// Checks that a row's status and its stored evidence tell the same story. It returns nothing:
// finishing normally means agreement, and any disagreement throws. A pending row must have no
// final receipt, any other row must have one, and its type then decides which status is allowed
// and which reader has to produce the matching receipt.
QCoro::Task<void> OriginalBusinessRead::readOriginalOperationSyncState(
    LocalFiscalScope scope, POSBusinessOperation row, PosTransaction* transaction) {
  if (row.status == QLatin1String("pending_final_ingestion")) {
    // A pending row is done after this test. Its type isn't looked at, so a pending row of a type
    // not handled below passes as well.
    if (row.finalReceiptJson) failRead("Pending original operation has a final receipt");
    co_return;
  }
  // From here on the receipt is known to be present, which the cash branch relies on when it
  // dereferences it.
  if (!row.finalReceiptJson) failRead("Original final receipt is missing");
  const QString& type = row.operationType;
  const QString& key = row.operationKey;
  const bool ingested = row.status == QLatin1String("ingested");
  if (type == QLatin1String("order.create")) {
    // An order has two accepted statuses, and they demand different evidence. Both need the sync
    // command, and the source receipt is demanded for source_accepted alone.
    const bool sourceAccepted = row.status == QLatin1String("source_accepted");
    if (!sourceAccepted && row.status != QLatin1String("order_imported")) {
      failRead("Original order synchronization status differs");
    }
    auto syncing = orderSynchronization_.readOrderSync(scope, key, transaction);
    const std::optional<OriginalOrderSyncCommand> command = co_await syncing;
    if (!command) failRead("Original order acceptance evidence is missing");
    // A catalog order needs its ingestion receipt under either status. An order_imported row that
    // doesn't use the catalog is therefore settled by the sync command alone.
    if (command->usesCatalog()) {
      auto ingesting =
          orderSynchronization_.readOrderIngestionReceipt(scope, *command, transaction);
      const std::optional<OfflineCatalogOrderReceipt> ingestion = co_await ingesting;
      if (!ingestion) failRead("Original order acceptance evidence is missing");
    }
    if (sourceAccepted) {
      auto receiving = orderSynchronization_.readOrderSourceReceipt(scope, *command, transaction);
      const std::optional<OfflineOrderSourceReceipt> receipt = co_await receiving;
      if (!receipt) failRead("Original order acceptance evidence is missing");
    }
    co_return;
  }
  // Mutations, like fulfilment events, are proved in two steps: the sync command is read by
  // operation key, and the receipt is then read against that command. An empty result at either
  // step fails the row.
  if (isOriginalOrderMutationType(type)) {
    if (row.status != QLatin1String("mutation_accepted")) {
      failRead("Original mutation acceptance evidence differs");
    }
    auto syncing =
        orderMutationSynchronization_.readOriginalOrderMutationSync(scope, key, transaction);
    const std::optional<OriginalOrderMutationSyncCommand> command = co_await syncing;
    if (!command) failRead("Original mutation acceptance evidence differs");
    auto receiving = orderMutationSynchronization_.readOriginalOrderMutationReceipt(scope, *command,
                                                                                    transaction);
    const std::optional<OfflineOriginalOrderMutationReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Original mutation acceptance evidence differs");
    co_return;
  }
  if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
    if (row.status != QLatin1String("fulfillment_accepted")) {
      failRead("Original fulfillment acceptance evidence is missing");
    }
    auto syncing = fulfillmentSynchronization_.readOriginalFulfillmentSync(scope, key, transaction);
    const std::optional<OriginalFulfillmentSyncCommand> command = co_await syncing;
    if (!command) failRead("Original fulfillment acceptance evidence is missing");
    auto receiving =
        fulfillmentSynchronization_.readOriginalFulfillmentReceipt(scope, *command, transaction);
    const std::optional<OfflineOriginalFulfillmentReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Original fulfillment acceptance evidence is missing");
    co_return;
  }
  if (type == QLatin1String("payment.cash")) {
    if (!ingested) failRead("Original cash synchronization status differs");
    const ReadJson facts = rowFacts(row);
    // The collection kind picks the evidence. Final consumption has a receipt reader of its own,
    // while other cash rows, advances included, go through the shift synchronization below.
    if (isFiscalTextMember(facts, "collection_kind", "final_consumption")) {
      auto receiving =
          readers_->readVerifiedCashFinalPrepaymentReceipt(repository(), scope, row, transaction);
      const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = co_await receiving;
      if (!receipt) failRead("Final-consumption acceptance evidence missing");
      co_return;
    }
    const QString stored = *row.finalReceiptJson;
    // The callback holds its own copy of the receipt text, so parsing can wait until the callee
    // asks for it and doesn't depend on the row. The check is keyed by the fiscal operation key
    // from the facts, not by the row's own key.
    auto checking = shiftSynchronization_.requireOriginalCashIngestion(
        scope, originalText(originalMember(facts, "fiscal_operation_key")),
        [stored] { return FiscalOriginalIngestedReceipt::fromStored(stored); }, transaction);
    co_await checking;
    co_return;
  }
  if (type == QLatin1String("prepayment.apply")) {
    // The kind of application is settled before the status is tested, because rounding and zero
    // final applications have different receipt types and report their failures under different
    // texts.
    if (readers_->isRoundingApplication(row)) {
      if (!ingested) failRead("Dedicated rounding acceptance evidence missing");
      auto receiving =
          readers_->readVerifiedPrepaymentRoundingReceipt(repository(), scope, row, transaction);
      const std::optional<OfflineOriginalPrepaymentRoundingReceipt> receipt = co_await receiving;
      if (!receipt) failRead("Dedicated rounding acceptance evidence missing");
      co_return;
    }
    if (!ingested) failRead("Zero final application acceptance evidence missing");
    auto receiving =
        readers_->readVerifiedCashFinalPrepaymentReceipt(repository(), scope, row, transaction);
    const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Zero final application acceptance evidence missing");
    co_return;
  }
  if (type == QLatin1String("refund.cash")) {
    if (!ingested) failRead("Original refund synchronization evidence differs");
    auto receiving =
        readers_->readVerifiedOriginalRefundReceipt(repository(), scope, row, transaction);
    const std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Original refund synchronization evidence differs");
    co_return;
  }
  if (type == QLatin1String("fiscal.replace")) {
    if (!ingested) failRead("Original F3 final receipt evidence differs");
    // The fact layout selects the pair of readers. Each pair first finds the sync command and then
    // passes it on to get the receipt, so the two kinds can't be satisfied by each other's
    // evidence.
    if (cloudReplacementOriginalKind(row)) {
      auto syncing =
          readers_->readCloudInvoiceReplacementSync(repository(), scope, key, transaction);
      const std::optional<ReadJson> command = co_await syncing;
      if (!command) failRead("Cloud F3 final receipt evidence differs");
      auto receiving =
          readers_->readCloudInvoiceReplacementReceipt(repository(), scope, *command, transaction);
      const std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt =
          co_await receiving;
      if (!receipt) failRead("Cloud F3 final receipt evidence differs");
      co_return;
    }
    auto syncing =
        readers_->readOriginalInvoiceReplacementSync(repository(), scope, key, transaction);
    const std::optional<ReadJson> command = co_await syncing;
    if (!command) failRead("Original F3 final receipt evidence differs");
    auto receiving =
        readers_->readOriginalInvoiceReplacementReceipt(repository(), scope, *command, transaction);
    const std::optional<OfflineOriginalFiscalReplacementReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Original F3 final receipt evidence differs");
    co_return;
  }
  if (type == QLatin1String("fiscal.cancel")) {
    if (!ingested) failRead("Original cancellation final receipt evidence differs");
    auto syncing =
        readers_->readOriginalInvoiceCancellationSync(repository(), scope, key, transaction);
    const std::optional<ReadJson> command = co_await syncing;
    if (!command) failRead("Original cancellation final receipt evidence differs");
    auto receiving = readers_->readOriginalInvoiceCancellationReceipt(repository(), scope, *command,
                                                                      transaction);
    const std::optional<OfflineOriginalFiscalCancellationReceipt> receipt = co_await receiving;
    if (!receipt) failRead("Original cancellation final receipt evidence differs");
    co_return;
  }
  // A row that carries a final receipt but has a type not handled above is refused, since nothing
  // here can check its receipt.
  failRead("Original synchronization type requires an upgraded reader");
}

// Turns an order number into its one proven create operation. Two rows are requested, so a missing
// source and a duplicated one both fail the size test. The returned row comes from the order
// synchronization's own proof, not from the lookup.
QCoro::Task<POSBusinessOperation> OriginalBusinessRead::pagedOrderSource(
    LocalFiscalScope scope, QString orderNo, PosTransaction* transaction) {
  auto paging = pagedOriginalOperations(scope, QStringList{QStringLiteral("order.create")},
                                        QStringLiteral("order_no"), orderNo, 2, transaction);
  const std::vector<POSBusinessOperation> rows = co_await paging;
  if (rows.size() != 1) failRead("Original order source is ambiguous");
  auto proving = orderSynchronization_.sourceOrderOperation(scope, rows.front().operationKey,
                                                            std::nullopt, transaction);
  POSBusinessOperation source = co_await proving;
  co_return source;
}

// Runs the whole verification as one transaction body, joining the caller's transaction if one is
// passed, so that the many separate reads belong together. The body captures its arguments by
// value but also captures this, so the reader must outlive the returned task.
QCoro::Task<std::optional<OriginalBusinessOrderView>> OriginalBusinessRead::verifyOriginalOrderView(
    LocalFiscalScope scope, QString staffNo, POSBusinessOrder order, bool allowLegacyClosure,
    bool mutationContentEnabled, PosTransaction* transaction) {
  std::function<QCoro::Task<std::optional<OriginalBusinessOrderView>>(PosTransaction&)> body =
      [this, scope, staffNo, order, allowLegacyClosure,
       mutationContentEnabled](PosTransaction& joined) {
        return verifyOriginalOrderViewIn(joined, scope, staffNo, order, allowLegacyClosure,
                                         mutationContentEnabled);
      };
  return database_->transaction(transaction, std::move(body));
}

// Builds the view in numbered steps and throws at the first disagreement. Some orders leave early:
// applied or completed prepayments and prepaid adjustments are handed to other view builders,
// which skips the evidence pass of step 10 here. The remaining orders collect their journal rows
// on the way, and no view is returned for them before those rows have been checked.
QCoro::Task<std::optional<OriginalBusinessOrderView>>
OriginalBusinessRead::verifyOriginalOrderViewIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString staffNo, POSBusinessOrder order,
                                                bool allowLegacyClosure,
                                                bool mutationContentEnabled) {
  PosTransaction* const joined = &transaction;
  const QString scopeKey = scope.scopeKey();
  // 1. Source.
  POSBusinessOperation source;
  if (allowLegacyClosure) {
    auto finding = readers_->closingOrderSource(repository(), scope, order.orderNo, joined);
    source = co_await finding;
  } else {
    auto finding = pagedOrderSource(scope, order.orderNo, joined);
    source = co_await finding;
  }
  const ReadJson facts = rowFacts(source);
  // Both conditions are needed. With closure allowed, an order that does carry a source snapshot
  // is still treated as a normal order and gets a full view.
  const bool legacy =
      allowLegacyClosure && !(facts.is_object() && facts.contains("source_order_snapshot"));
  // 2. Bill.
  auto billing = originalBusinessRow<POSBusinessBill>(
      *database_, joined, QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
      {scopeKey, order.orderNo});
  const POSBusinessBill bill = co_await billing;
  // 3. Final prepayment.
  auto applying =
      readers_->cashFinalApplicationForOrder(repository(), scope, order.orderNo, joined);
  const std::optional<POSBusinessOperation> application = co_await applying;
  // An applied final prepayment settles the whole view, so the checks below, which expect open
  // advances or a single ordinary payment, aren't run for it.
  if (application) {
    if (legacy) failRead("Final prepayment requires its signed original order");
    if (readers_->isRoundingApplication(*application)) {
      auto viewing = readers_->roundingAppliedOrderView(repository(), scope, staffNo, order, source,
                                                        *application, joined);
      std::optional<OriginalBusinessOrderView> view(co_await viewing);
      co_return view;
    }
    auto viewing = readers_->cashFinalAppliedOrderView(repository(), scope, staffNo, order, source,
                                                       *application, joined);
    std::optional<OriginalBusinessOrderView> view(co_await viewing);
    co_return view;
  }
  // 4. Content.
  const ReadJson draft = readFiscalJson(order.fiscalDraftJson);
  std::optional<FiscalOriginalOrderContent> content;
  // The mark in the draft counts even when the mutationContentEnabled flag is off. An order that
  // has already been mutated is therefore not shown from its source facts alone.
  if (!legacy && (mutationContentEnabled ||
                  (draft.is_object() && draft.contains("original_order_mutation")))) {
    auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
        scope, source, std::nullopt, true, joined);
    content.emplace(co_await reading);
    for (const POSBusinessOperation& mutation : content->mutations()) {
      const ReadJson mutationFacts = rowFacts(mutation);
      // One mutation with a prepaid adjustment anywhere in the list moves the order to the other
      // builder, whatever the remaining mutations are.
      if (mutationFacts.is_object() && mutationFacts.contains("prepaid_consumption_adjustment")) {
        auto viewing = prepaidAdjustmentOpenOrderView(scope, staffNo, order, *content, joined);
        std::optional<OriginalBusinessOrderView> view(co_await viewing);
        co_return view;
      }
    }
  }
  // 5. Shift.
  QString shiftNo;
  // Stays empty for a legacy order, whose source has no snapshot to name a shift. The actor check
  // in step 6 is then skipped, and the shift is taken from the payment later.
  std::optional<POSBusinessShift> orderShift;
  if (!legacy) {
    shiftNo =
        originalText(originalMember(originalMember(facts, "source_order_snapshot"), "shift_no"));
    auto shifting = this->shift(scope, shiftNo, false, joined);
    orderShift.emplace(co_await shifting);
  }
  // 6. Order and bill agree.
  const auto contentStatus = [&content]() -> QString {
    return content ? originalText(originalMember(content->state().values(), "status")) : QString();
  };
  const bool cancelled = order.status == QLatin1String("cancelled");
  // The amounts must satisfy 0 <= refunded <= paid <= total. A bill with total 5000, paid 3000 and
  // refunded 1000 passes; with refunded 3500 it fails, as 3500 exceeds 3000. A cancelled order
  // also needs content that says so and zero in all three amounts, so without content it can't
  // pass.
  if (!isOriginalTextValue(originalMember(facts, "bill_no"), bill.billNo) ||
      (orderShift && orderShift->staffNo != staffNo) || bill.currency != order.currency ||
      bill.totalMinor != order.totalMinor || bill.refundedMinor < 0 ||
      bill.refundedMinor > bill.paidMinor || bill.paidMinor > bill.totalMinor ||
      !isOneOf(order.status, {"open", "paid", "cancelled"}) ||
      (cancelled && (!content || contentStatus() != QLatin1String("cancelled") ||
                     bill.paidMinor != 0 || bill.refundedMinor != 0 || bill.totalMinor != 0)) ||
      bill.status != order.status) {
    failRead("Original bill and order facts require recovery");
  }
  // Without content there is no revision, and an unpaid order then skips the version comparison.
  // The advance branch, in contrast, requires a revision.
  std::optional<qint64> revision;
  if (content)
    revision = fiscalStrictInteger(originalMember(content->state().values(), "revision"));
  // 7. Fulfilment events.
  auto fulfilling = pagedFulfillmentEvents(scope, source.operationKey, joined);
  const std::vector<POSBusinessOperation> events = co_await fulfilling;
  // 8. Payments.
  std::function<std::vector<POSBusinessPayment>(PosSqlConnection&)> payingStep =
      [scopeKey, orderNo = order.orderNo](PosSqlConnection& c) {
        return locateOrderPayments(c, scopeKey, orderNo, 2);
      };
  auto paying = fiscalDataRun(*database_, joined, std::move(payingStep));
  const std::vector<POSBusinessPayment> payments = co_await paying;

  OriginalBusinessOrderViewFields fields(scope);
  // These three collect the cash and refund rows that the chosen branch relied on, for the
  // evidence check in step 10. A branch that adds another source row has to record it here as
  // well, or its status would go unchecked.
  std::optional<POSBusinessOperation> ordinaryCash;
  std::vector<POSBusinessOperation> advanceCash;
  std::vector<POSBusinessOperation> refundRows;
  // With no payment the bill must show nothing paid or refunded, and it can't be marked paid. When
  // a revision is known, both rows must have exactly that version: revision 3 needs order version
  // 3 and bill version 3.
  if (payments.empty()) {
    if (bill.paidMinor != 0 || bill.refundedMinor != 0 ||
        !isOneOf(bill.status, {"open", "cancelled"}) ||
        (revision && (order.version != *revision || bill.version != *revision))) {
      failRead("Original bill has no matching payment");
    }
  } else {
    // The first payment decides the branch. Its command is found by payment number, reread as a
    // cash operation, and then verified into the payment that the rest of the branch compares
    // against.
    auto commanding = pagedOriginalOperations(scope, QStringList{QStringLiteral("payment.cash")},
                                              QStringLiteral("payment_no"),
                                              payments.front().paymentNo, 2, joined);
    const std::vector<POSBusinessOperation> commands = co_await commanding;
    if (commands.size() != 1) failRead("Original payment command is ambiguous");
    auto owning = cashSynchronization_.cashOperation(scope, commands.front().operationKey, joined);
    const POSBusinessOperation cashRow = co_await owning;
    auto verifying = cashSynchronization_.verifiedCash(scope, cashRow, joined);
    const POSBusinessPayment verified = co_await verifying;
    const ReadJson cashFacts = rowFacts(cashRow);
    if (isFiscalTextMember(cashFacts, "collection_kind", "advance_payment")) {
      // c. Advance.
      if (legacy) failRead("Original advance requires its signed order source");
      // Advances are checked against the revision, so content is read here if step 4 left it out,
      // and the revision is set along with it.
      if (!content) {
        auto reading = orderMutations_.readOriginalOrderContent(scope, source.operationKey, joined);
        content.emplace(co_await reading);
        revision = fiscalStrictInteger(originalMember(content->state().values(), "revision"));
      }
      // Two events mean ready and complete. The order has been handed over while its advances
      // still await application, a state that the checks below would refuse.
      if (events.size() == 2) {
        auto viewing = readers_->cashFinalAwaitingApplicationOrderView(
            repository(), scope, staffNo, order, source, *content, events, joined);
        std::optional<OriginalBusinessOrderView> view(co_await viewing);
        co_return view;
      }
      auto sourcing = cashPrepayments_.cashPrepaymentOrderSource(scope, *content, joined);
      const FiscalOriginalOrderPrepaymentSource advanceSource = co_await sourcing;
      auto historing = cashPrepayments_.cashPrepaymentHistory(scope, *content, advanceSource,
                                                              std::nullopt, joined);
      const OriginalCashPrepaymentHistory history = co_await historing;
      // Reads refunds by order or bill, independently of the payments. The loop below finds
      // refunds through each advance instead, and the two results are compared afterwards.
      auto refunding = originalBusinessRows<POSBusinessRefund>(
          *database_, joined,
          originalOrderOrBillWhere(QStringLiteral("pos_business_refunds")) +
              QStringLiteral(" LIMIT 4097"),
          {scopeKey, order.orderNo, bill.billNo});
      const std::vector<POSBusinessRefund> orderRefunds = co_await refunding;
      qint64 mealTotal = 0;
      qint64 paidTotal = 0;
      bool consistent = !history.payments.empty();
      bool verifiedAmong = false;
      for (const POSBusinessPayment& advance : history.payments) {
        auto refundSourcing =
            cashPrepaymentRefunds_.cashPrepaymentRefundSource(scope, advance.paymentNo, joined);
        const OriginalCashPrepaymentRefundSource refundSource = co_await refundSourcing;
        auto listing = cashPrepaymentRefundsForView(scope, refundSource, joined);
        const std::vector<POSBusinessRefund> refunds = co_await listing;
        qint64 meal = 0;
        qint64 tip = 0;
        for (const POSBusinessRefund& refund : refunds) {
          meal = addMinor(meal, refund.mealAmountMinor);
          tip = addMinor(tip, refund.tipAmountMinor);
        }
        // Meal and tip have separate limits. An advance of 3000 with a tip of 200 can't return
        // 3001 of meal money, even if none of the tip has been refunded.
        if (meal > advance.amountMinor || tip > advance.tipMinor) {
          failRead("Advance view exceeds its original payment");
        }
        // Only the meal part enters this total, because it is what bill.refundedMinor is compared
        // with. Tips remain visible in the separate view entries.
        mealTotal = addMinor(mealTotal, meal);
        fields.cashPrepayments.append(OriginalBusinessCashPrepaymentView{
            advance.paymentNo, advance.shiftNo, advance.occurredAtMillis, advance.amountMinor,
            advance.tipMinor, meal, tip});
        for (const POSBusinessRefund& refund : refunds) {
          // The refund's journal row is needed twice: its receipt tells whether the refund is
          // still pending, and the row itself takes part in step 10.
          auto rowing =
              originalBusinessOperationRow(*database_, joined, scopeKey, refund.operationKey);
          const POSBusinessOperation refundRow = co_await rowing;
          auto viewing = refundView(scope, refundRow, refund, joined);
          const OriginalBusinessRefundView view = co_await viewing;
          fields.refunds.append(view);
          refundRows.push_back(refundRow);
        }
        paidTotal = money(ReadJson(addMinor(paidTotal, advance.amountMinor)));
        // The payment that selected this branch must turn up in the history. Otherwise the history
        // would describe other money than the payment verified above.
        verifiedAmong = verifiedAmong || advance.paymentNo == verified.paymentNo;
        consistent = consistent && advance.staffNo == staffNo && advance.orderNo == order.orderNo &&
                     advance.billNo == bill.billNo && advance.currency == order.currency;
      }
      // Sets make the comparison independent of order but hide repeats. That is why the counts are
      // compared too: one refund listed twice gives equal sets but counts of 2 and 1, and fails.
      std::set<QString> viewed;
      for (const OriginalBusinessRefundView& refund : fields.refunds)
        viewed.insert(refund.refundNo);
      std::set<QString> read;
      for (const POSBusinessRefund& refund : orderRefunds) read.insert(refund.refundNo);
      const bool pickedUp =
          std::any_of(events.cbegin(), events.cend(), [](const POSBusinessOperation& event) {
            return event.operationType == QLatin1String("order.complete");
          });
      // The bill's version must equal the content revision plus one for each advance and one for
      // each refund, while the order's version stays at the revision. Revision 2 with two advances
      // and one refund needs bill version 5 and order version 2. Any step that raises a version in
      // another way breaks this equation.
      consistent = consistent && verifiedAmong && bill.paidMinor == paidTotal && paidTotal > 0 &&
                   paidTotal <= bill.totalMinor &&
                   orderRefunds.size() <= static_cast<std::size_t>(kRefundHistoryBound) &&
                   bill.refundedMinor == mealTotal && viewed == read &&
                   orderRefunds.size() == static_cast<std::size_t>(fields.refunds.size()) &&
                   order.status == QLatin1String("open") && bill.status == QLatin1String("open") &&
                   !pickedUp && contentStatus() != QLatin1String("cancelled") && revision &&
                   order.version == *revision &&
                   static_cast<qint64>(history.payments.size()) + *revision +
                           static_cast<qint64>(fields.refunds.size()) ==
                       bill.version;
      if (!consistent) failRead("Original advance view requires its unconsumed cash history");
      // Each advance is traced back to its single cash operation, so that step 10 checks all of
      // them and not just the one that selected the branch.
      for (const POSBusinessPayment& advance : history.payments) {
        auto advancing =
            pagedOriginalOperations(scope, QStringList{QStringLiteral("payment.cash")},
                                    QStringLiteral("payment_no"), advance.paymentNo, 2, joined);
        const std::vector<POSBusinessOperation> rows = co_await advancing;
        if (rows.size() != 1) failRead("Original advance payment command is ambiguous");
        auto advanceOwning =
            cashSynchronization_.cashOperation(scope, rows.front().operationKey, joined);
        advanceCash.push_back(co_await advanceOwning);
      }
    } else {
      // d. Ordinary payment.
      if (payments.size() > 1) failRead("Original cash source is ambiguous");
      // The shift comes from the payment itself here, so the comparison of shift numbers below
      // holds by construction. The real test for a legacy order is that this shift belongs to the
      // same staff member.
      if (legacy) {
        shiftNo = verified.shiftNo;
        auto shifting = this->shift(scope, shiftNo, false, joined);
        const POSBusinessShift paymentShift = co_await shifting;
        if (paymentShift.staffNo != staffNo)
          failRead("Original legacy payment shift actor differs");
      }
      // The paid amount of the bill must equal the payment's amount. The tip isn't part of it and
      // is checked against the refunds later.
      if (verified.staffNo != staffNo || verified.billNo != bill.billNo ||
          verified.shiftNo != shiftNo || verified.amountMinor != bill.paidMinor) {
        failRead("Original payment allocation differs");
      }
      // 9. Refunds of the ordinary payment, in journal order.
      auto refunding = originalBusinessRows<POSBusinessRefund>(
          *database_, joined, QStringLiteral("WHERE scope_key = ? AND payment_no = ? LIMIT 4097"),
          {scopeKey, verified.paymentNo});
      const std::vector<POSBusinessRefund> refunds = co_await refunding;
      if (refunds.size() > static_cast<std::size_t>(kRefundHistoryBound)) {
        failRead("Original refund history requires controlled recovery");
      }
      for (const POSBusinessRefund& refund : refunds) {
        auto rowing =
            originalBusinessOperationRow(*database_, joined, scopeKey, refund.operationKey);
        refundRows.push_back(co_await rowing);
      }
      // The WHERE text asks for no order, so it is set here. The refunds are verified and appended
      // to the view in this sequence.
      std::stable_sort(refundRows.begin(), refundRows.end(),
                       [](const POSBusinessOperation& a, const POSBusinessOperation& b) {
                         return a.operationSequence < b.operationSequence;
                       });
      qint64 mealSum = 0;
      qint64 tipSum = 0;
      std::map<QString, RefundedLine> refunded;
      for (const POSBusinessOperation& refundRow : refundRows) {
        auto refundVerifying = localCashRefund_.verifiedRefund(scope, refundRow, true, joined);
        const POSBusinessRefund refund = co_await refundVerifying;
        // Each refund must point back to the same payment, order, bill, shift and fiscal
        // operation. Matching the payment number alone, as the query did, isn't accepted as proof.
        if (refund.paymentNo != verified.paymentNo ||
            refund.paymentOperationKey != cashRow.operationKey || refund.orderNo != order.orderNo ||
            refund.billNo != bill.billNo || refund.originalShiftNo != shiftNo ||
            refund.originalFiscalOperationKey != verified.fiscalOperationKey) {
          failRead("Original refund view source differs");
        }
        mealSum = addMinor(mealSum, refund.mealAmountMinor);
        tipSum = addMinor(tipSum, refund.tipAmountMinor);
        const ReadJson plan = readFiscalJson(refund.planJson);
        for (const ReadJson& allocation : originalMember(plan, "allocations")) {
          // Several refunds can take from the same line, so the totals build up per line key. Two
          // refunds of 1 piece at 1000 each leave quantity 2 and amount 2000 under that key.
          RefundedLine& line = refunded[originalText(originalMember(allocation, "line_key"))];
          line.quantity =
              addMinor(line.quantity, wholeQuantity(originalMember(allocation, "quantity")));
          line.amountMinor =
              addMinor(line.amountMinor, money(originalMember(allocation, "amount_minor")));
        }
        auto viewing = refundView(scope, refundRow, refund, joined);
        const OriginalBusinessRefundView view = co_await viewing;
        fields.refunds.append(view);
      }
      // The meal refunds must add up exactly to the bill's refunded amount. They and the tips must
      // each stay within what the payment collected.
      if (bill.refundedMinor != mealSum || mealSum > verified.amountMinor ||
          tipSum > verified.tipMinor) {
        failRead("Original refund view balances differ");
      }
      // The starting amounts of the lines come from the verified fiscal record of the payment, not
      // from the order's current draft.
      auto recording = fiscal_.records().verifyOriginal(scope, verified.fiscalOperationKey, joined);
      const POSFiscalRecord record = co_await recording;
      const ReadJson snapshot = readFiscalJson(record.snapshotJson);
      std::set<QString> lineKeys;
      qint64 remainingSum = 0;
      for (const ReadJson& line :
           originalMember(originalMember(snapshot, "invoice_snapshot"), "lines")) {
        const QString lineKey = originalText(originalMember(line, "line_key"));
        // Refunds are matched by line key. A key that occurs twice would have the same refunds
        // subtracted from both lines, so it fails.
        if (!lineKeys.insert(lineKey).second) failRead("Original refund view line is ambiguous");
        const qint64 quantity = wholeQuantity(originalMember(line, "quantity"));
        const qint64 amount = money(originalMember(line, "amount_minor"));
        const RefundedLine taken = refunded.count(lineKey) ? refunded.at(lineKey) : RefundedLine{};
        const qint64 remainingQuantity = quantity - taken.quantity;
        const qint64 remainingAmount = amount - taken.amountMinor;
        // A line can't have money left when no pieces are left. For 2 pieces at 1000 in total,
        // refunding both for 900 would leave 0 pieces and 100, which fails. Pieces left with an
        // amount of zero are accepted.
        if (remainingQuantity < 0 || remainingAmount < 0 ||
            (remainingQuantity == 0 && remainingAmount != 0)) {
          failRead("Original refund view line balance differs");
        }
        // A fully refunded line is still listed, with zero quantity and zero amount, so the view
        // shows the complete invoice.
        fields.refundLines.append(OriginalBusinessRefundLineView{
            lineKey, originalText(originalMember(line, "description")), remainingQuantity,
            remainingAmount});
        remainingSum = addMinor(remainingSum, remainingAmount);
      }
      // The loop above walks the invoice lines, so a refund allocated to an unknown key would go
      // unnoticed there. This test catches it.
      const bool allKnown =
          std::all_of(refunded.cbegin(), refunded.cend(),
                      [&lineKeys](const auto& entry) { return lineKeys.count(entry.first) > 0; });
      // What is left on the lines must match what is left of the payment. With 5000 paid and 1500
      // refunded, the remaining amounts must add up to 3500.
      if (!allKnown || remainingSum != verified.amountMinor - mealSum) {
        failRead("Original refund view line allocation differs");
      }
      ordinaryCash = cashRow;
      fields.cashOperationKey = cashRow.operationKey;
      fields.cashExpectedVersion =
          fiscalStrictInteger(originalMember(cashFacts, "expected_version"));
      if (!fields.cashExpectedVersion) throw PosTypeError();
      fields.payment = verified;
    }
  }
  // 10. Every row the view stands on agrees with its evidence.
  std::vector<POSBusinessOperation> standing{source};
  if (content) {
    for (const POSBusinessOperation& mutation : content->mutations()) standing.push_back(mutation);
  }
  standing.insert(standing.end(), events.begin(), events.end());
  if (ordinaryCash) standing.push_back(*ordinaryCash);
  standing.insert(standing.end(), advanceCash.begin(), advanceCash.end());
  standing.insert(standing.end(), refundRows.begin(), refundRows.end());
  bool pending = false;
  for (const POSBusinessOperation& row : standing) {
    auto checking = readOriginalOperationSyncState(scope, row, joined);
    co_await checking;
    // The check has just passed, so a missing receipt here means a row that is properly pending.
    // One such row is enough to mark the whole view as pending.
    pending = pending || !row.finalReceiptJson.has_value();
  }
  // 11. The view.
  if (legacy) co_return std::nullopt;
  fields.orderNo = order.orderNo;
  fields.billNo = bill.billNo;
  fields.shiftNo = shiftNo;
  fields.sourceOperationKey = source.operationKey;
  fields.takeOrderAndBill(order, bill);
  // Taking the front as ready and the back as complete relies on the order that
  // pagedFulfillmentEvents enforces.
  if (!events.empty()) fields.readyOperationKey = events.front().operationKey;
  if (events.size() == 2) fields.completeOperationKey = events.back().operationKey;
  // The bill's refunded amount was matched against meal money alone, so the refunded tips are
  // totalled here from the verified refunds.
  for (const OriginalBusinessRefundView& refund : fields.refunds) {
    fields.refundedTipMinor = addMinor(fields.refundedTipMinor, refund.tipAmountMinor);
  }
  // Without content these fields are left as they were, so the view claims no revision, digest or
  // head operation for an order whose mutations weren't read.
  if (content) {
    fields.revision = revision;
    fields.contentSha256 = content->state().contentDigest();
    fields.headOperationKey = content->headOperationKey();
    fields.mutationLines = originalOrderMutationLines(content->state());
  }
  fields.syncPending = pending;
  // The fields are moved out here, so anything they should contain has to be set before this
  // point.
  std::optional<OriginalBusinessOrderView> view(
      OriginalBusinessOrderView(std::move(fields), originalMember(draft, "invoice_snapshot")));
  co_return view;
}

// Combines a refund with the state of its cash delivery, read and verified for the same row. Both
// payment branches use it, so refunds look alike for advances and ordinary payments. The caller
// must pass the journal row that belongs to this refund, as the pending flag comes from that row's
// missing receipt while the amounts come from the refund.
QCoro::Task<OriginalBusinessRefundView> OriginalBusinessRead::refundView(
    LocalFiscalScope scope, POSBusinessOperation refundRow, POSBusinessRefund refund,
    PosTransaction* transaction) {
  auto delivering =
      cashDeliveryRecovery_.readVerifiedCashDelivery(scope, refundRow, refund, transaction);
  const OriginalCashDeliveryView delivery = co_await delivering;
  OriginalBusinessRefundView view{refund.refundNo,       refund.operationKey,
                                  refund.shiftNo,        refund.mealAmountMinor,
                                  refund.tipAmountMinor, !refundRow.finalReceiptJson.has_value(),
                                  delivery.action()};
  co_return view;
}

}  // namespace pos
