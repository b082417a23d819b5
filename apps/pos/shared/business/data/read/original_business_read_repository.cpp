// What the original workspace shows the current employee: one verified page of orders pinned to
// the journal head, the counts, the shift view and the pending cash deliveries; and the views of
// open orders whose advances a prepaid consumption adjustment refunded.
#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/read/original_order_views_kept.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ReadModelJson = nlohmann::ordered_json;
using ReadModelArgs = std::vector<PosSqlValue>;

// 2^53 - 1, the largest integer up to which a JSON reader that holds numbers as doubles keeps each
// integer distinct from its neighbours. Both the head sequence and the running money sums are held
// to it.
constexpr qint64 kReadSafeInteger = 9007199254740991;
constexpr const char* kReadHeadChanged = "Original history journal head was changed";
// Raised both when the bill number does not find exactly one row and when the combined proof
// fails, so the text alone does not tell which of the two refused the view.
constexpr const char* kAdjustedViewProof = "Actual after view lost its gross/R/content/CAS proof";
constexpr const char* kExactLineRefundFunds =
    "Actual exact-line refund view lost its original funds";

// Refusals leave as PosStateError. The text is read as Latin-1, so messages must stay within that
// character set.
[[noreturn]] void refuseRead(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Parses the payload again on each call. A payload that does not parse throws straight through to
// the caller, unlike in intactReadHeadBody, which turns that failure into its own refusal.
ReadModelJson readModelFacts(const POSBusinessOperation& row) {
  return fiscalMemberOrNull(readFiscalJson(row.payloadJson), "facts");
}

// Either mark is enough: the mere presence of the consumption_adjustment_refund member, whatever
// its value, or the refund_kind text. Facts that are not a JSON object count as no adjustment
// refund.
bool isViewAdjustmentRefund(const POSBusinessOperation& row) {
  const ReadModelJson facts = readModelFacts(row);
  return facts.is_object() &&
         (facts.contains("consumption_adjustment_refund") ||
          isFiscalTextMember(facts, "refund_kind", "advance_consumption_adjustment"));
}

// A running sum that stays a safe integer.
qint64 viewMinorSum(qint64 sum, qint64 value) {
  // Negative values are refused first, which keeps the subtraction from overflowing; comparing
  // against the room left means the sum is never formed beyond the limit. With a sum of
  // 9007199254740990, adding 1 passes and returns the limit itself, while adding 2 leaves room
  // only up to 9007199254740989 and is refused.
  if (value < 0 || sum > kReadSafeInteger - value) refuseRead("Invalid bounded minor-unit amount");
  return sum + value;
}

// Tests only that a receipt is stored, not what it says. The pending flags of the snapshot, the
// order view and its refunds rest on this answer.
bool hasReadFinalReceipt(const POSBusinessOperation& row) {
  return row.finalReceiptJson.has_value();
}

// The head's body, once it is exactly the canonical form of its row and scope.
ReadModelJson intactReadHeadBody(const LocalFiscalScope& scope, const POSBusinessOperation& head) {
  // Throws the same refusal for a payload that cannot be parsed, one that is not an object and one
  // that differs from its row, so callers see a single kind of changed head.
  ReadModelJson body;
  try {
    body = readFiscalJson(head.payloadJson);
  } catch (const PosError&) {
    refuseRead(kReadHeadChanged);
  }
  if (!body.is_object()) refuseRead(kReadHeadChanged);
  // The size limit depends on the operation type and its facts, so both are taken before the
  // canonical form is built.
  const qint64 limit =
      originalBusinessPayloadLimit(head.operationType, fiscalMemberOrNull(body, "facts"));
  const ReadModelJson& occurred = originalMember(body, "occurred_at_utc");
  const std::optional<qint64> millis = originalStoredMillis(occurred);
  bool intact = false;
  try {
    // Text equality with the canonical form also rejects a payload that holds the right values but
    // is written differently. The remaining terms tie each repeated column to its body member, so
    // an edit to the row alone is caught as well. The order matters at the end: contains guards
    // at, and millis is tested before it is dereferenced.
    intact =
        fiscalCanonicalJson(body, limit) == head.payloadJson &&
        originalMember(body, "version") == ReadModelJson(1) && head.operationSequence >= 1 &&
        head.operationSequence <= kReadSafeInteger &&
        originalMember(body, "operation_sequence") == ReadModelJson(head.operationSequence) &&
        isOriginalTextValue(originalMember(body, "operation_key"), head.operationKey) &&
        isOriginalTextValue(originalMember(body, "operation_type"), head.operationType) &&
        isOriginalTextValue(originalMember(body, "staff_no"), head.staffNo) &&
        isOriginalTextValue(originalMember(body, "request_fingerprint"), head.requestFingerprint) &&
        occurred.is_string() && occurred.get_ref<const std::string&>().ends_with('Z') && millis &&
        *millis == head.occurredAtMillis && body.contains("scope") &&
        fiscalSnapshotFingerprint(body.at("scope")) == scope.scopeKey();
  } catch (const PosError&) {
    // A helper that throws on a malformed member means the same as a mismatch here, so it ends in
    // the common refusal below.
    intact = false;
  }
  if (!intact) refuseRead(kReadHeadChanged);
  return body;
}

template <class Row>
Row readModelRow(const PosResultRow& row) {
  return Row::fromCells(posMapRow(Row::table(), row, {}));
}

// Compares whole rows through their equality operator, so a difference in one compared column is
// enough for no match.
template <class Row>
bool hasViewRow(const std::vector<Row>& rows, const Row& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Compares only the key and the payload. A row whose status or receipt differs from the earlier
// read still matches, as long as what was journaled is the same.
bool hasViewOperation(const std::vector<POSBusinessOperation>& rows,
                      const POSBusinessOperation& row) {
  return std::any_of(rows.begin(), rows.end(), [&row](const POSBusinessOperation& read) {
    return read.operationKey == row.operationKey && read.payloadJson == row.payloadJson;
  });
}

// Must run inside one transaction, so that the cursor, shift, counts, orders and deliveries
// describe the same state. The repository and the transaction are held by reference across
// suspensions and have to outlive the task; the other arguments are copies owned by the coroutine.
QCoro::Task<OriginalBusinessSnapshot> readSnapshotIn(LocalBusinessRepository& repository,
                                                     PosTransaction& transaction,
                                                     LocalFiscalScope scope,
                                                     bool mutationContentEnabled,
                                                     OriginalBusinessPageRequest request) {
  repository.frame().scope(scope);
  const QString staff = repository.fiscal().currentStaffNo();
  const QString scopeKey = scope.scopeKey();
  // Comes before the other reads because it refuses a journal whose head is not verified, and
  // because the page selection needs the cursor it returns.
  auto cursoring =
      repository.businessRead().originalPageCursor(scope, staff, request, &transaction);
  const OriginalBusinessPageCursor cursor = co_await cursoring;

  // Two rows are enough to tell a single open shift from an ambiguous state, without reading more.
  auto opening = originalBusinessRows<POSBusinessShift>(
      *repository.database(), &transaction,
      QStringLiteral("WHERE scope_key = ? AND status = 'open' LIMIT 2"), {scopeKey});
  const std::vector<POSBusinessShift> open = co_await opening;
  if (open.size() > 1) refuseRead("Original active shift is ambiguous");
  std::optional<POSBusinessShift> shift;
  // An open shift is shown only to the employee it belongs to. If employee A has the open shift
  // and B is signed in, B gets their own latest shift from the branch below, or none.
  if (!open.empty() && open.front().staffNo == staff) {
    shift = open.front();
  } else {
    auto latest = repository.businessRead().latestOriginalShift(scope, staff, &transaction);
    shift = co_await latest;
  }
  bool shiftSyncPending = false;
  // The shift is proved against its journal operations before it is shown, so a mismatch fails the
  // whole snapshot instead of leaving the shift out. It counts as pending while the opening, or a
  // closing that exists, has no final receipt.
  if (shift) {
    auto viewing =
        repository.businessRead().readPagedOriginalShift(scope, staff, *shift, &transaction);
    const OriginalBusinessShiftView view = co_await viewing;
    shiftSyncPending = !hasReadFinalReceipt(view.opening) ||
                       (view.closing.has_value() && !hasReadFinalReceipt(*view.closing));
  }

  // The count receives the scope and the employee but not the cursor, so the totals do not change
  // with the page position or with the filters.
  std::function<OriginalOrderCounts(PosSqlConnection&)> counting = [scopeKey,
                                                                    staff](PosSqlConnection& c) {
    return locateEmployeeOrderCounts(c, scopeKey, staff);
  };
  auto countRun = fiscalDataRun(*repository.database(), &transaction, std::move(counting));
  const OriginalOrderCounts counts = co_await countRun;

  auto selecting =
      repository.businessRead().selectOriginalOrderPage(scope, staff, cursor, &transaction);
  const std::vector<OriginalBusinessPagedOrder> rows = co_await selecting;
  // The selection may return a row beyond the page size. That surplus row is not proved or shown;
  // it only tells that another page follows.
  const size_t pageRows = std::min(rows.size(), static_cast<size_t>(kOriginalBusinessPageSize));
  // The views this connection proved and nothing written since touched are shown as proven,
  // when the readers that proved them answer alike in every instance.
  const OriginalBusinessReaders& readers = repository.frame().readers();
  const bool keeps = readers.answerAlike();
  // The key holds what may change a proven view: scope, employee, the mutation content switch and
  // the type of the readers. The 0x1f separator keeps neighbouring parts apart: without it, "ab"
  // with "c" and "a" with "bc" would give the same key.
  const std::string keptKey =
      (scopeKey + QChar(0x1f) + staff + QChar(0x1f) +
       (mutationContentEnabled ? QStringLiteral("m") : QStringLiteral("-")) + QChar(0x1f) +
       QString::fromLatin1(typeid(readers).name()))
          .toStdString();
  OriginalOrderViewsStart kept;
  if (keeps) {
    std::function<OriginalOrderViewsStart(PosSqlConnection&)> starting =
        [keptKey, scopeKey](PosSqlConnection& c) {
          return originalOrderViewsStart(c, keptKey, scopeKey);
        };
    auto startRun = fiscalDataRun(*repository.database(), &transaction, std::move(starting));
    kept = co_await startRun;
  }
  QList<OriginalBusinessOrderView> views;
  std::vector<OriginalKeptOrderView> proven;
  // The failure is stored rather than handled in place, because C++ does not allow co_await inside
  // a catch handler and dropping the kept views has to be awaited.
  std::exception_ptr failed;
  try {
    for (size_t i = 0; i < pageRows; ++i) {
      // Kept views are looked up with the order row just read. Only an order without one goes
      // through the full verification, and the list keeps the order of the selected rows either
      // way.
      std::optional<OriginalBusinessOrderView> view = originalKeptOrderView(kept, rows[i].order);
      if (!view) {
        auto verifying = repository.businessRead().verifyOriginalOrderView(
            scope, staff, rows[i].order, false, mutationContentEnabled, &transaction);
        view = co_await verifying;
        if (!view) refuseRead("Original order view is missing");
        // Only views proved in this run are collected. Those taken from the kept set are already
        // covered by the start state handed to the ending step.
        if (keeps) proven.push_back(OriginalKeptOrderView{rows[i].order, *view});
      }
      views.append(*view);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (keeps) {
    // Runs after success and after failure alike. One order that fails its proof makes the ending
    // step drop the kept views, and the views proved earlier in the same loop are not stored.
    std::function<void(PosSqlConnection&)> ending = [keptKey, kept, failed,
                                                     proven](PosSqlConnection& c) {
      if (failed) {
        dropOriginalOrderViews(c, keptKey, kept);
      } else {
        keepOriginalOrderViews(c, keptKey, kept, proven);
      }
    };
    auto endRun = fiscalDataRun(*repository.database(), &transaction, std::move(ending));
    co_await endRun;
  }
  // Rethrown only after the drop has run; from here on, each view of the page is known to be
  // proven.
  if (failed) std::rethrow_exception(failed);
  repository.frame().scope(scope);

  OriginalBusinessOrderPage page;
  page.cursor = cursor;
  if (rows.size() > static_cast<size_t>(kOriginalBusinessPageSize)) {
    // The next page starts after the last order shown, not after the surplus row. Taking the
    // surplus row as the position would skip that order, since it has not been shown on this page.
    const OriginalBusinessPagedOrder& last = rows[kOriginalBusinessPageSize - 1];
    page.nextCursor = OriginalBusinessRead::nextOriginalPageCursor(cursor, last.sourceSequence,
                                                                   last.order.orderNo);
  }
  page.totalCount = counts.total;
  page.unpaidCount = counts.unpaid;
  page.reviewCount = counts.review;

  OriginalCashDeliveryOptions scopeWide;
  // This wider reading applies to the scope-wide count only. The count for the shift below keeps
  // the default options apart from the shift number, so the two figures are not gathered under the
  // same rules.
  scopeWide.allowReleasedLegacyHistory = true;
  auto pendingScope =
      repository.cashDeliveryRecovery().pendingCashDeliveries(scope, scopeWide, &transaction);
  const QStringList pending = co_await pendingScope;
  // Stays zero when the employee has no shift at all, while the scope-wide count is still
  // reported.
  qint64 shiftPending = 0;
  if (shift) {
    OriginalCashDeliveryOptions ofShift;
    ofShift.shiftNo = shift->shiftNo;
    auto pendingShift =
        repository.cashDeliveryRecovery().pendingCashDeliveries(scope, ofShift, &transaction);
    const QStringList shiftKeys = co_await pendingShift;
    shiftPending = shiftKeys.size();
  }
  co_return OriginalBusinessSnapshot(std::move(views), std::move(page), pending.size(),
                                     shiftPending, scope, shift, shiftSyncPending, staff);
}

}  // namespace

// ---- Read model ----

QCoro::Task<OriginalBusinessSnapshot> OriginalBusinessRead::readOriginalBusinessSnapshot(
    LocalFiscalScope scope, bool mutationContentEnabled, OriginalBusinessPageRequest page,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalBusinessSnapshot>(PosTransaction&)> body =
      [this, scope, mutationContentEnabled, page](PosTransaction& joined) {
        return readSnapshotIn(repository(), joined, scope, mutationContentEnabled, page);
      };
  // Inside a caller's transaction the snapshot runs as a savepoint of it; otherwise it opens a
  // read transaction of its own. In both cases all reads share one transaction.
  if (transaction) return transaction->savepoint(std::move(body));
  return database_->transaction(std::move(body), PosTransactionKind::Read);
}

QCoro::Task<OriginalBusinessPageCursor> OriginalBusinessRead::originalPageCursor(
    LocalFiscalScope scope, QString staffNo, OriginalBusinessPageRequest request,
    PosTransaction* transaction) {
  // The two filters exclude each other. The combination is reported as a format error before the
  // database is touched, since the request is malformed rather than the stored state.
  if (request.hidePaid && request.pendingDeliveryOnly) {
    throw PosFormatError(QStringLiteral("Invalid original history page request"));
  }
  const QString scopeKey = scope.scopeKey();
  auto installing = originalBusinessRows<POSFiscalInstallation>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? LIMIT 2"), {scopeKey});
  const std::vector<POSFiscalInstallation> installations = co_await installing;
  // Both a missing and a duplicate installation row are refused, because the recorded head could
  // not then be compared with the journal.
  if (installations.size() != 1) refuseRead("Original history journal head requires recovery");
  const POSFiscalInstallation& installation = installations.front();
  auto heading = originalBusinessRows<POSBusinessOperation>(
      *database_, transaction,
      QStringLiteral("WHERE scope_key = ? ORDER BY operation_sequence DESC LIMIT 1"), {scopeKey});
  const std::vector<POSBusinessOperation> heads = co_await heading;
  const std::optional<POSBusinessOperation> head =
      heads.empty() ? std::nullopt : std::optional<POSBusinessOperation>(heads.front());
  // An empty journal counts as sequence 0 with no key. The installation must record exactly that,
  // so a journal that lost its rows does not pass as a new one.
  const qint64 headSequence = head ? head->operationSequence : 0;
  const std::optional<QString> headKey =
      head ? std::optional<QString>(head->operationKey) : std::nullopt;
  // The newest journal row and the head recorded by the installation must agree on sequence and
  // key, and the head must be marked as verified. Without this, a row added or removed outside the
  // recorded head would go unnoticed.
  if (headSequence != installation.lastBusinessOperationSequence ||
      headKey != installation.lastBusinessOperationKey || !installation.businessHeadVerified) {
    refuseRead("Original history journal head requires recovery");
  }
  QString headFingerprint;
  if (head) {
    const ReadModelJson body = intactReadHeadBody(scope, *head);
    // A head that creates an order skips the source authority check here. Other operation types
    // must pass it before a cursor is pinned to them.
    if (head->operationType != QLatin1String("order.create")) {
      auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
          scope, *head, transaction);
      co_await authorizing;
    }
    // Fingerprints the content of the head as well, so that a head with the same sequence and key
    // but another body still makes older cursors stale.
    headFingerprint = fiscalSnapshotFingerprint(
        body, originalBusinessPayloadLimit(head->operationType, fiscalMemberOrNull(body, "facts")));
  }

  // The first page gets a new cursor pinned to the current head. Its two after fields stay unset,
  // which marks the start of the list.
  if (!request.cursor) {
    OriginalBusinessPageCursor cursor;
    cursor.scopeFingerprint = scopeKey;
    cursor.staffNo = staffNo;
    cursor.headFingerprint = headFingerprint;
    cursor.headSequence = headSequence;
    cursor.hidePaid = request.hidePaid;
    cursor.pendingDeliveryOnly = request.pendingDeliveryOnly;
    cursor.headOperationKey = headKey;
    co_return cursor;
  }
  const OriginalBusinessPageCursor cursor = *request.cursor;
  // A cursor is bound to its scope, employee and filters, so changing a filter requires starting
  // again from the first page. The two after fields are only meaningful as a pair, and one without
  // the other is refused.
  if (cursor.scopeFingerprint != scopeKey || cursor.staffNo != staffNo ||
      cursor.hidePaid != request.hidePaid ||
      cursor.pendingDeliveryOnly != request.pendingDeliveryOnly ||
      cursor.afterOrderNo.has_value() != cursor.afterSourceSequence.has_value()) {
    refuseRead("Original history cursor belongs to another read scope");
  }
  // A moved head has its own exception, so the caller can tell a stale page from a misused cursor.
  // If page one was pinned at sequence 40 and operation 41 has since been journaled, the next
  // request ends here instead of mixing two states of the list.
  if (cursor.headSequence != headSequence || cursor.headOperationKey != headKey ||
      cursor.headFingerprint != headFingerprint) {
    throw OriginalBusinessPageChanged();
  }
  // The order number comes back from the caller, so its form is checked before the selection uses
  // it.
  if (cursor.afterOrderNo) validateFiscalReference(*cursor.afterOrderNo);
  co_return cursor;
}

// Starts from a copy, so the pinned head, the scope, the employee and the filters carry over
// unchanged and originalPageCursor can compare them on the next request.
OriginalBusinessPageCursor OriginalBusinessRead::nextOriginalPageCursor(
    const OriginalBusinessPageCursor& cursor, qint64 sourceSequence, const QString& orderNo) {
  OriginalBusinessPageCursor next = cursor;
  next.kind = QStringLiteral("orders");
  next.pageSize = kOriginalBusinessPageSize;
  next.afterSourceSequence = sourceSequence;
  next.afterOrderNo = orderNo;
  return next;
}

// Passes the cursor on without checking it. It must come from originalPageCursor, which ties it to
// the scope and the current head within the same transaction.
QCoro::Task<std::vector<OriginalBusinessPagedOrder>> OriginalBusinessRead::selectOriginalOrderPage(
    LocalFiscalScope scope, QString staffNo, OriginalBusinessPageCursor cursor,
    PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<OriginalBusinessPagedOrder>(PosSqlConnection&)> step =
      [scopeKey, staffNo, cursor](PosSqlConnection& c) {
        return locateOriginalOrderPage(c, scopeKey, staffNo, cursor);
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  std::vector<OriginalBusinessPagedOrder> rows = co_await reading;
  co_return rows;
}

QCoro::Task<OriginalBusinessShiftView> OriginalBusinessRead::readPagedOriginalShift(
    LocalFiscalScope scope, QString staffNo, POSBusinessShift shift, PosTransaction* transaction) {
  // Only open and closed are accepted. The flag then decides how many closing operations the
  // journal must hold.
  const bool closed = shift.status == QLatin1String("closed");
  if (shift.staffNo != staffNo || (!closed && shift.status != QLatin1String("open"))) {
    refuseRead("Original shift actor or status differs");
  }
  auto opening = pagedOriginalOperations(scope, {QStringLiteral("shift.open")},
                                         QStringLiteral("shift_no"), shift.shiftNo, 2, transaction);
  const std::vector<POSBusinessOperation> openings = co_await opening;
  // The limit of two makes a second opening visible. The opening must also come from the same
  // employee as the shift row.
  if (openings.size() != 1 || openings.front().staffNo != staffNo) {
    refuseRead("Original shift opening is missing or ambiguous");
  }
  auto openRead = shiftSynchronization_.readOriginalShiftOperation(
      scope, openings.front().operationKey, transaction);
  const POSBusinessOperation open = co_await openRead;
  auto closing = pagedOriginalOperations(scope, {QStringLiteral("shift.close")},
                                         QStringLiteral("shift_no"), shift.shiftNo, 2, transaction);
  const std::vector<POSBusinessOperation> closings = co_await closing;
  // The row's status and the journal have to agree: a closed shift needs exactly one closing
  // operation, an open shift none. An open row with a closing already journaled is therefore
  // refused.
  if (closings.size() != (closed ? 1u : 0u)) refuseRead("Original closing source is ambiguous");
  std::optional<POSBusinessOperation> close;
  if (closed) {
    auto closeRead = shiftSynchronization_.readOriginalShiftOperation(
        scope, closings.front().operationKey, transaction);
    close = co_await closeRead;
    if (close->operationSequence <= open.operationSequence) {
      refuseRead("Original closing precedes its opening");
    }
  }
  auto openSync = readOriginalShiftSyncState(scope, open, transaction);
  co_await openSync;
  if (close) {
    auto closeSync = readOriginalShiftSyncState(scope, *close, transaction);
    co_await closeSync;
  }
  co_return OriginalBusinessShiftView{std::move(shift), open, close};
}

// Accepts two states: still waiting for ingestion without a receipt, or imported with both the
// sync command and its receipt readable. Other combinations are refused, including a waiting
// operation that already carries a receipt.
QCoro::Task<void> OriginalBusinessRead::readOriginalShiftSyncState(LocalFiscalScope scope,
                                                                   POSBusinessOperation operation,
                                                                   PosTransaction* transaction) {
  if (operation.status == QLatin1String("pending_final_ingestion") &&
      !hasReadFinalReceipt(operation)) {
    co_return;
  }
  bool verified = false;
  if (operation.status == QLatin1String("shift_imported")) {
    // Only state and format errors count as missing evidence and lead to the refusal below. Other
    // exceptions, such as a failing database, pass through unchanged so that they are not mistaken
    // for differing evidence.
    try {
      auto syncing =
          shiftSynchronization_.readOriginalShiftSync(scope, operation.operationKey, transaction);
      const std::optional<OriginalShiftSyncCommand> command = co_await syncing;
      if (command) {
        auto receiving =
            shiftSynchronization_.readOriginalShiftReceipt(scope, *command, transaction);
        const std::optional<OfflineOriginalShiftReceipt> receipt = co_await receiving;
        verified = receipt.has_value();
      }
    } catch (const PosStateError&) {
      verified = false;
    } catch (const PosFormatError&) {
      verified = false;
    }
  }
  if (!verified) refuseRead("Original shift synchronization evidence differs");
}

QCoro::Task<std::optional<POSBusinessShift>> OriginalBusinessRead::latestOriginalShift(
    LocalFiscalScope scope, QString staffNo, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::optional<POSBusinessShift>(PosSqlConnection&)> step =
      [scopeKey, staffNo](PosSqlConnection& c) -> std::optional<POSBusinessShift> {
    const std::optional<PosResultRow> row = locateLatestOriginalShift(c, scopeKey, staffNo);
    // No row is a normal result: an employee without a shift gets a snapshot without one.
    if (!row) return std::nullopt;
    return readModelRow<POSBusinessShift>(*row);
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  std::optional<POSBusinessShift> shift = co_await reading;
  co_return shift;
}

// ---- Open-order views of adjusted advances ----

QCoro::Task<std::vector<POSBusinessRefund>> OriginalBusinessRead::cashPrepaymentRefundsForView(
    LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
    PosTransaction* transaction) {
  const POSBusinessPayment& payment = source.payment();
  auto reading =
      pagedOriginalOperations(scope, {QStringLiteral("refund.cash")}, QStringLiteral("payment_no"),
                              payment.paymentNo, 2, transaction);
  const std::vector<POSBusinessOperation> operations = co_await reading;
  const auto adjustments =
      std::count_if(operations.begin(), operations.end(), isViewAdjustmentRefund);
  // Without an adjustment refund the payment follows the ordinary refund history. The stricter
  // path below applies as soon as one is found.
  if (adjustments == 0) {
    auto history = cashPrepaymentRefunds_.cashPrepaymentRefundHistory(scope, source, std::nullopt,
                                                                      transaction);
    const OriginalCashPrepaymentRefundHistory refunds = co_await history;
    co_return refunds.refunds;
  }
  // An adjustment refund must be the only cash refund of its payment. One ordinary and one
  // adjustment refund give two operations with one adjustment and are refused.
  if (operations.size() != 1 || adjustments != 1) {
    refuseRead("One actual exact-line refund view required");
  }
  auto verifying =
      localCashRefund_.verifiedRefundSource(scope, operations.front(), true, transaction);
  const POSBusinessRefund refund = co_await verifying;
  auto funding = originalBusinessRows<POSBusinessRefund>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ? LIMIT 2"),
      {scope.scopeKey(), payment.paymentNo});
  const std::vector<POSBusinessRefund> rows = co_await funding;
  // The stored refund must equal the verified one and be the only one for the payment, and its
  // links must lead back to that payment's operation, order, bill and shift. The refund may not
  // exceed the advance: for an advance of 1000, a refund of 1000 passes and 1001 is refused. Tips
  // are not refunded on this path.
  if (rows.size() != 1 || !(rows.front() == refund) || refund.paymentNo != payment.paymentNo ||
      refund.paymentOperationKey != source.operation().operationKey ||
      refund.originalFiscalOperationKey != payment.fiscalOperationKey ||
      refund.orderNo != payment.orderNo || refund.billNo != payment.billNo ||
      refund.originalShiftNo != payment.shiftNo || refund.mealAmountMinor > payment.amountMinor ||
      refund.tipAmountMinor != 0) {
    refuseRead(kExactLineRefundFunds);
  }
  co_return std::vector<POSBusinessRefund>{refund};
}

// Builds the view from several separate readings of the same money: the intent, the journal
// operations and the stored rows. It fills the fields only after all of them agree, and it refuses
// the view instead of returning a partial one.
QCoro::Task<OriginalBusinessOrderView> OriginalBusinessRead::prepaidAdjustmentOpenOrderView(
    LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
    FiscalOriginalOrderContent content, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  const POSBusinessOperation adjustment = content.prepaidAdjustmentOperation();
  const POSBusinessOperation& creation = content.createOperation();
  const QString adjustmentKey =
      originalText(originalMember(readModelFacts(adjustment), "adjustment_operation_key"));
  auto intending = readers_->readPrepaidConsumptionAdjustmentIntent(repository(), scope,
                                                                    adjustmentKey, transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
  if (!intent || intent->staffNo() != staffNo) {
    refuseRead("Actual adjustment view lost its original actor/control");
  }
  // Version 2 reads sources and refunds as one group, including refunds made before this
  // adjustment. Otherwise sources and delivered refunds are read separately.
  const bool multi = intent->protocolVersion() == 2;

  std::vector<OriginalCashPrepaymentRefundSource> sources;
  std::vector<OriginalPrepaidAdjustmentRefundMember> triples;
  std::vector<POSBusinessRefund> viewRefunds;
  qint64 deliveredCount = 0;
  if (multi) {
    auto grouping =
        readers_->prepaidAdjustmentDeliveredRefundGroup(repository(), scope, *intent, transaction);
    const OriginalPrepaidAdjustmentDeliveredGroup group = co_await grouping;
    sources = group.sources;
    triples = group.prior;
    triples.insert(triples.end(), group.delivered.begin(), group.delivered.end());
    // Counts only the refunds delivered for this adjustment. Earlier ones belong to the totals but
    // not to the bill version steps checked below.
    deliveredCount = static_cast<qint64>(group.delivered.size());
    // Here the list is taken from the group itself, whereas the other branch reads the refunds of
    // each payment again, and the proof then compares the two readings.
    for (const OriginalPrepaidAdjustmentRefundMember& triple : triples)
      viewRefunds.push_back(triple.refund);
  } else {
    auto sourcing =
        readers_->prepaidAdjustmentOriginalCashSources(repository(), scope, *intent, transaction);
    sources = co_await sourcing;
    auto delivering =
        readers_->prepaidAdjustmentDeliveredRefunds(repository(), scope, *intent, transaction);
    triples = co_await delivering;
    deliveredCount = static_cast<qint64>(triples.size());
    for (const OriginalCashPrepaymentRefundSource& source : sources) {
      auto listing = cashPrepaymentRefundsForView(scope, source, transaction);
      const std::vector<POSBusinessRefund> rows = co_await listing;
      viewRefunds.insert(viewRefunds.end(), rows.begin(), rows.end());
    }
  }

  qint64 advanceTotal = 0;
  for (const OriginalCashPrepaymentRefundSource& source : sources)
    advanceTotal = viewMinorSum(advanceTotal, source.payment().amountMinor);
  qint64 refunded = 0;
  for (const OriginalPrepaidAdjustmentRefundMember& triple : triples)
    refunded = viewMinorSum(refunded, triple.refund.mealAmountMinor);

  auto fulfilling = pagedFulfillmentEvents(scope, creation.operationKey, transaction);
  const std::vector<POSBusinessOperation> fulfillment = co_await fulfilling;
  // With two fulfillment events the view is built by another reader and returned as it is; the
  // open-order proof below does not run for it.
  if (fulfillment.size() == 2) {
    auto finalView = readers_->cashFinalAwaitingApplicationOrderView(
        repository(), scope, staffNo, order, creation, content, fulfillment, transaction);
    OriginalBusinessOrderView view = co_await finalView;
    co_return view;
  }

  // Asks for one row more than expected, so an unexpected extra row shows up as a size mismatch.
  // With three advances the limit is 4, and a fourth payment makes 4 against 3 and fails the
  // proof. The single form expects one row and reads up to two.
  const auto bound = [multi](size_t count) {
    return multi ? static_cast<qint64>(count) + 1 : qint64{2};
  };
  auto billing = originalBusinessRows<POSBusinessBill>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND bill_no = ? LIMIT 2"),
      {scopeKey, intent->billNo()});
  const std::vector<POSBusinessBill> bills = co_await billing;
  if (bills.size() != 1) refuseRead(kAdjustedViewProof);
  const POSBusinessBill& bill = bills.front();
  auto paying = originalBusinessRows<POSBusinessPayment>(
      *database_, transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_payments")) +
          QStringLiteral(" LIMIT ?4"),
      {scopeKey, intent->orderNo(), intent->billNo(), bound(sources.size())});
  const std::vector<POSBusinessPayment> payments = co_await paying;
  auto refunding = originalBusinessRows<POSBusinessRefund>(
      *database_, transaction,
      originalOrderOrBillWhere(QStringLiteral("pos_business_refunds")) +
          QStringLiteral(" LIMIT ?4"),
      {scopeKey, intent->orderNo(), intent->billNo(), bound(triples.size())});
  const std::vector<POSBusinessRefund> refundRows = co_await refunding;
  auto cashing = pagedOriginalOperations(scope, {QStringLiteral("payment.cash")},
                                         QStringLiteral("order_no"), intent->orderNo(),
                                         static_cast<int>(bound(sources.size())), transaction);
  const std::vector<POSBusinessOperation> cashOperations = co_await cashing;
  std::vector<POSBusinessOperation> refundOperations;
  if (multi) {
    for (const OriginalPrepaidAdjustmentRefundMember& triple : triples)
      refundOperations.push_back(triple.operation);
  } else {
    auto listing =
        pagedOriginalOperations(scope, {QStringLiteral("refund.cash")}, QStringLiteral("order_no"),
                                intent->orderNo(), 2, transaction);
    refundOperations = co_await listing;
  }

  // Each advance must have been taken by this employee, in a shift of this employee, and without a
  // tip. The check covers both protocol forms, although the message speaks of multi.
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    const POSBusinessPayment& payment = source.payment();
    auto shifting = shift(scope, payment.shiftNo, false, transaction);
    const POSBusinessShift paymentShift = co_await shifting;
    if (paymentShift.staffNo != staffNo || payment.staffNo != staffNo || payment.tipMinor != 0) {
      refuseRead("Actual multi original shift/staff changed");
    }
  }

  const ReadModelJson creationFacts = readModelFacts(creation);
  const ReadModelJson state = content.state().values();
  const ReadModelJson draft = content.state().draft();
  // The terms gather in one flag, and once it is false the later comparisons are skipped. The
  // check for empty sources also protects the later use of sources.front().
  bool proven = creation.staffNo == staffNo && !sources.empty() && deliveredCount > 0 &&
                order.staffNo == staffNo && order.orderNo == intent->orderNo() &&
                isOriginalTextValue(originalMember(creationFacts, "order_type"), order.orderType) &&
                bill.orderNo == order.orderNo && payments.size() == sources.size() &&
                refundRows.size() == triples.size() && viewRefunds.size() == triples.size() &&
                cashOperations.size() == sources.size() &&
                refundOperations.size() == triples.size();
  // Equal sizes alone would let a foreign row stand in for an expected one, so each expected
  // payment and its operation must also be found among the rows read.
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    proven = proven && hasViewRow(payments, source.payment()) &&
             hasViewOperation(cashOperations, source.operation());
  }
  for (const OriginalPrepaidAdjustmentRefundMember& triple : triples) {
    proven = proven && hasViewRow(refundRows, triple.refund) &&
             hasViewRow(viewRefunds, triple.refund) &&
             hasViewOperation(refundOperations, triple.operation);
  }
  const qint64 remaining = intent->plan().remainingMinor();
  // Advances less refunds plus the remainder must give the order total: 3000 paid, 500 refunded
  // and 300 remaining require a total of 2800. The bill keeps the full 3000 as paid and shows the
  // 500 separately. Its version must have moved by one per delivered refund plus one more: from an
  // expected 4, with two deliveries, to 7.
  proven = proven && advanceTotal - refunded + remaining == order.totalMinor &&
           order.status == QLatin1String("open") && bill.status == QLatin1String("open") &&
           order.currency == QLatin1String("EUR") && bill.currency == QLatin1String("EUR") &&
           originalMember(state, "revision") == ReadModelJson(order.version) &&
           originalMember(draft, "total_minor") == ReadModelJson(order.totalMinor) &&
           originalMember(draft, "tax_minor") == ReadModelJson(order.taxMinor) &&
           bill.totalMinor == order.totalMinor && bill.paidMinor == advanceTotal &&
           bill.refundedMinor == refunded &&
           bill.version == intent->expectedBillVersion() + deliveredCount + 1 &&
           !isFiscalTextMember(state, "status", "cancelled");
  // Fulfillment has to follow the adjustment in the journal. Equal timestamps are accepted, since
  // the sequence already settles the order.
  for (const POSBusinessOperation& event : fulfillment) {
    proven = proven && event.operationSequence > adjustment.operationSequence &&
             event.occurredAtMillis >= adjustment.occurredAtMillis;
  }
  if (!proven) refuseRead(kAdjustedViewProof);

  // Gathers the operations this view rests on, so that one unsynchronized operation among them is
  // enough to mark the whole view as pending.
  std::vector<POSBusinessOperation> behind{creation};
  for (const OriginalCashPrepaymentRefundSource& source : sources)
    behind.push_back(source.operation());
  for (const OriginalPrepaidAdjustmentRefundMember& triple : triples)
    behind.push_back(triple.operation);
  behind.push_back(adjustment);
  behind.insert(behind.end(), fulfillment.begin(), fulfillment.end());
  bool syncPending = false;
  for (const POSBusinessOperation& row : behind) {
    // Awaited for its checks alone. It runs for each row, even after the flag is already set, so
    // an early pending row does not hide a later one with bad evidence.
    auto checking = readOriginalOperationSyncState(scope, row, transaction);
    co_await checking;
    syncPending = syncPending || !hasReadFinalReceipt(row);
  }

  OriginalBusinessOrderViewFields fields(scope);
  fields.orderNo = order.orderNo;
  fields.billNo = bill.billNo;
  fields.shiftNo = sources.front().payment().shiftNo;
  fields.sourceOperationKey = creation.operationKey;
  fields.orderType = order.orderType;
  fields.currency = QStringLiteral("EUR");
  fields.status = QStringLiteral("open");
  fields.orderVersion = order.version;
  fields.billVersion = bill.version;
  fields.totalMinor = order.totalMinor;
  // The gross advances, not the amount left after refunds; readers of the view have to subtract
  // refundedMinor themselves.
  fields.paidMinor = advanceTotal;
  fields.refundedMinor = bill.refundedMinor;
  if (!fulfillment.empty()) fields.readyOperationKey = fulfillment.front().operationKey;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    const POSBusinessPayment& payment = source.payment();
    qint64 refundedMeal = 0;
    // Assigns refunds to their own payment by number. Refunds of 300 and 200 on one advance show
    // 500 there and leave the other advances at zero.
    for (const OriginalPrepaidAdjustmentRefundMember& triple : triples) {
      if (triple.refund.paymentNo == payment.paymentNo)
        refundedMeal = viewMinorSum(refundedMeal, triple.refund.mealAmountMinor);
    }
    fields.cashPrepayments.append(OriginalBusinessCashPrepaymentView{
        payment.paymentNo, payment.shiftNo, payment.occurredAtMillis, payment.amountMinor,
        payment.tipMinor, refundedMeal, 0});
  }
  for (const OriginalPrepaidAdjustmentRefundMember& triple : triples) {
    // Each refund carries its own pending mark, so a refund with a final receipt is not shown as
    // waiting just because another operation of the order is.
    fields.refunds.append(OriginalBusinessRefundView{
        triple.refund.refundNo, triple.operation.operationKey, triple.refund.shiftNo,
        triple.refund.mealAmountMinor, 0, !hasReadFinalReceipt(triple.operation), triple.action});
  }
  // The proof above has shown that this version equals the revision of the content state, so the
  // digest and the mutation lines below belong to the same revision.
  fields.revision = order.version;
  fields.contentSha256 = content.state().contentDigest();
  fields.headOperationKey = content.headOperationKey();
  fields.mutationLines = originalOrderMutationLines(content.state());
  fields.syncPending = syncPending;
  // The invoice snapshot comes from the plan's state after the adjustment, not from the lines as
  // they were when the order was created.
  co_return OriginalBusinessOrderView(std::move(fields), intent->plan().after().invoiceSnapshot());
}

}  // namespace pos
