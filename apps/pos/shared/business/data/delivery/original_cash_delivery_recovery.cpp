// The cash deliveries: one refund's delivery with its refund proven, a supervisor's confirmation
// proven against the recorded recovery authorization, and the refunds whose cash hand-over is not
// confirmed, which hold up further refunds of the payment, the shift's closing, the handover to
// the cloud and the business seal. The cashier's two steps are the only writes here, each through
// the delivery journal.
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using DeliveryReadJson = nlohmann::ordered_json;

constexpr qint64 kDeliveryReadPayloadBudget = 98304;
constexpr qint64 kDeliveryReadIntentBudget = 8388608;
// Refund rows one check reads; one more is fetched to tell an overflow.
constexpr qint64 kDeliveryReadRowBound = 4096;

constexpr const char* kDeliveryReadLostIntent = "Original refund lost its unchanged retained T0";
constexpr const char* kDeliveryReadReaderChanged = "Original refund reader changed";
constexpr const char* kDeliveryReadMemberChanged = "Actual selected cash group member changed";
constexpr const char* kDeliveryReadPriorChanged = "Actual prior cash facts or delivery changed";

[[noreturn]] void failDeliveryRead(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Whether the row is the refund of a prepaid consumption adjustment.
bool isAdjustmentDeliveryRefund(const POSBusinessOperation& operation) {
  if (operation.operationType != QLatin1String("refund.cash")) return false;
  const DeliveryReadJson body = readFiscalJson(operation.payloadJson);
  return isFiscalTextMember(originalMember(body, "facts"), "refund_kind",
                            "advance_consumption_adjustment");
}

bool isConfirmedDelivery(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed &&
         view.action()->revision() == 3;
}

// Confirmed at the drawer, not under a recovery grant: it rests on its own rows alone.
bool isSettledDelivery(const OriginalCashDeliveryView& view) {
  return isConfirmedDelivery(view) && !view.action()->events().back().recovery();
}

// The refund's index in the retained intent its marker names.
qint64 deliveryRefundIndex(const OriginalPrepaidAdjustmentRefundEnvelope& envelope,
                           const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  const DeliveryReadJson& text = originalMember(envelope.marker, "intent_json");
  const DeliveryReadJson& digest = originalMember(envelope.marker, "intent_payload_sha256");
  if (!isOriginalTextValue(text, intent.intentJson()) ||
      !isOriginalTextValue(digest,
                           fiscalSnapshotFingerprint(intent.intent(), kDeliveryReadIntentBudget))) {
    failDeliveryRead(kDeliveryReadLostIntent);
  }
  const qint64 identities = static_cast<qint64>(intent.refundIdentities().size());
  const DeliveryReadJson& index = originalMember(envelope.facts, "refund_index");
  if (!isOriginalInteger(index, 0, identities - 1) ||
      (intent.protocolVersion() == 1 && index.get<qint64>() != 0)) {
    failDeliveryRead("Exact recorded refund index required");
  }
  return index.get<qint64>();
}

bool isTwoRefundIntent(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  return intent.protocolVersion() == 2 && intent.refundIdentities().size() == 2;
}

QString adjustmentKeyOf(const OriginalPrepaidAdjustmentRefundEnvelope& envelope) {
  const DeliveryReadJson& key = originalMember(envelope.facts, "adjustment_operation_key");
  if (!key.is_string()) failDeliveryRead(kDeliveryReadLostIntent);
  return originalText(key);
}

bool containsRefundRow(const std::vector<POSBusinessRefund>& rows, const POSBusinessRefund& row) {
  for (const POSBusinessRefund& candidate : rows) {
    if (candidate == row) return true;
  }
  return false;
}

// ---- the walk over a selection's refunds ----
// A check proves every refund of the selection once; a refund whose delivery it found confirmed
// stays proven while nothing it rests on changed: the connection keeps how far its proof reached
// and which of those rows are proven on every check (not confirmed, or not a plain cash refund).
// Later checks walk those, the rows whose delivery is not confirmed now, the rows added since and
// the rows this connection wrote since; on any doubt they walk every row again. A confirmed
// refund of an advance rests on more than the watched rows (its advance's order, payments,
// invoices and replacement, each found by its own key): it is kept with its order's rows (see
// original_order_rows_kept.h) and stays proven while no row written since names that order,
// nothing puts those rows in doubt and the same employee reads. An advance whose order a prepaid
// consumption adjustment reduced is proven through the adjustment's retained intent, which the
// readers hand over and no order's rows place: its refund stays proven only while this connection
// wrote nothing at all and the same employee reads.

// Kept in read transactions too: the workspace's snapshot checks its deliveries in one, and would
// otherwise prove every refund of the scope each time it is shown.
constexpr FiscalKeptWatch kDeliveryPrefixWatches[] = {
    {"delivery_prefix_refunds", "pos_business_refunds", "", "", true},
    {"delivery_prefix_actions", "pos_cash_delivery_actions", "", "", true},
    {"delivery_prefix_operations", "pos_business_operations", "%1.operation_type = 'refund.cash'",
     "", true},
};
constexpr size_t kDeliveryPrefixWatchCount = std::size(kDeliveryPrefixWatches);

struct KeptDeliveryPrefix {
  qint64 throughRowid = 0;        // every refund row of the selection up to here was proven
  std::vector<qint64> unsettled;  // of those, the ones proven again on every check, sorted
  std::vector<qint64> advances;   // confirmed advance refunds, standing with their orders' rows
  std::vector<qint64> adjusted;   // those of adjusted advances, proven again after any write
  qint64 changes = 0;             // the connection's writes when the adjusted ones were proven
  QString staffNo;                // the employee who read them
};

// The confirmed advance refunds of the prefix with the order each rests on, by refund rowid, for
// each employee who read them: two employees reading on one connection (the cashier's acts and a
// workspace signed in as another) keep each other's proofs instead of replacing them.
struct KeptDeliveryAdvances final : OriginalOrderRowsKept {
  std::map<QString, std::map<qint64, QString>> orders;
};

// What one check walks: the selection's refund rowids in the order of their refund numbers.
struct DeliveryWalkPlan {
  FiscalKeptStamp stamps[kDeliveryPrefixWatchCount];
  std::shared_ptr<const KeptDeliveryPrefix> kept;  // none: every row is walked
  qint64 throughRowid = 0;
  std::vector<qint64> rowids;
  std::set<qint64> written;  // of the kept prefix's rows, those this connection wrote since
  qint64 changes = 0;        // the connection's writes when the plan was made
  QString staffNo;
  OriginalOrderRowsStart advanceRows;  // what names the kept advances' orders since
  std::map<qint64, QString> standing;  // kept advances standing without a walk, with their orders
  bool adjustedHold = false;           // the kept adjusted advances stand without a walk
};

// The selection's condition on the refund row `r` and its arguments.
struct DeliverySelection {
  QString where;
  std::vector<PosSqlValue> args;
  std::string key;
  bool ofPayment = false;
  bool ofShift = false;
};

DeliverySelection deliverySelection(const QString& scopeKey,
                                    const OriginalCashDeliveryOptions& options) {
  DeliverySelection selection{QStringLiteral("r.scope_key = ?"), {scopeKey}, {}};
  QString key = scopeKey;
  if (options.paymentNo) {
    selection.where += QStringLiteral(" AND r.payment_no = ?");
    selection.args.emplace_back(*options.paymentNo);
    selection.ofPayment = true;
  }
  if (options.shiftNo) {
    selection.where += QStringLiteral(" AND r.shift_no = ?");
    selection.args.emplace_back(*options.shiftNo);
    selection.ofShift = true;
  }
  key += QChar(0x1f) + options.paymentNo.value_or(QString()) + QChar(0x1f) +
         (options.paymentNo ? QStringLiteral("p") : QString()) + QChar(0x1f) +
         options.shiftNo.value_or(QString()) + QChar(0x1f) +
         (options.shiftNo ? QStringLiteral("s") : QString());
  selection.key = key.toStdString();
  return selection;
}

std::vector<PosSqlValue> withDeliveryArgs(std::vector<PosSqlValue> args,
                                          std::vector<PosSqlValue> more) {
  for (PosSqlValue& value : more) args.push_back(std::move(value));
  return args;
}

qint64 highestDeliveryRefund(PosSqlConnection& c, const DeliverySelection& selection) {
  const auto through = c.scalar(
      originalDeliveryHighestRefund(selection.where, !selection.ofPayment && !selection.ofShift),
      selection.args);
  const qint64* rowid = through ? std::get_if<qint64>(&*through) : nullptr;
  return rowid ? *rowid : 0;
}

QString deliveryRefundsByRowid(const DeliverySelection& selection, const char* rowids) {
  return originalDeliveryRefundsByRowid(selection.where, rowids, selection.ofPayment);
}

std::vector<qint64> deliveryRowids(PosSqlConnection& c, const QString& sql,
                                   const std::vector<PosSqlValue>& args) {
  std::vector<qint64> rowids;
  for (const PosResultRow& row : c.select(sql, args)) {
    const PosSqlValue& value = row.at(0);
    if (const qint64* rowid = std::get_if<qint64>(&value)) rowids.push_back(*rowid);
  }
  return rowids;
}

// The refunds the rows written since rest on, by the rowids of their table; none when one of
// those rows is gone (what it meant is no longer known).
std::optional<std::vector<qint64>> writtenDeliveryRefunds(PosSqlConnection& c, const char* table,
                                                          const char* refundJoin,
                                                          const std::vector<qint64>& written) {
  if (written.empty()) return std::vector<qint64>{};
  const QString list = fiscalRowidList(written);
  const QString source = QLatin1String(table);
  const auto found =
      c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + source +
                   QStringLiteral(" WHERE rowid IN (SELECT value FROM json_each(?))"),
               {list});
  const qint64* count = found ? std::get_if<qint64>(&*found) : nullptr;
  std::set<qint64> distinct(written.begin(), written.end());
  if (!count || *count != static_cast<qint64>(distinct.size())) return std::nullopt;
  return deliveryRowids(c,
                        QStringLiteral("SELECT r.rowid FROM ") + source +
                            QStringLiteral(" w JOIN pos_business_refunds r ON ") +
                            QLatin1String(refundJoin) +
                            QStringLiteral(" WHERE w.rowid IN (SELECT value FROM json_each(?))"),
                        {list});
}

// The refunds of the selection without a confirmed delivery, found through the delivery
// states, in rowid order, at most the bound of one read (else `overflow`).
std::vector<qint64> unconfirmedDeliveryRefunds(
    PosSqlConnection& c, const DeliverySelection& selection, bool withoutRow,
    const char* overflow = "Cash delivery history requires bounded recovery") {
  const QString sql =
      withoutRow ? QStringLiteral(
                       "SELECT r.rowid FROM pos_business_refunds r WHERE %1 AND NOT EXISTS "
                       "(SELECT 1 FROM pos_cash_delivery_actions d WHERE d.scope_key = "
                       "r.scope_key AND d.refund_operation_key = r.operation_key AND d.state "
                       "= 'confirmed') ORDER BY r.rowid LIMIT %2")
                 : QStringLiteral(
                       "SELECT r.rowid FROM pos_cash_delivery_actions d JOIN "
                       "pos_business_refunds r ON r.scope_key = d.scope_key AND "
                       "r.operation_key = d.refund_operation_key WHERE d.scope_key = ? AND "
                       "d.state IN ('not_started', 'unknown', 'legacy_unknown') AND %1 LIMIT "
                       "%2");
  std::vector<PosSqlValue> args = selection.args;
  if (!withoutRow) args.insert(args.begin(), selection.args.front());
  std::vector<qint64> rowids =
      deliveryRowids(c, sql.arg(selection.where).arg(kDeliveryReadRowBound + 1), args);
  if (static_cast<qint64>(rowids.size()) > kDeliveryReadRowBound) failDeliveryRead(overflow);
  return rowids;
}

}  // namespace

QString originalDeliveryHighestRefund(const QString& where, bool scopeOnly) {
  // The scope's is its last row of the table, found from the end; a shift's or a payment's comes
  // from its own index.
  return scopeOnly
             ? QStringLiteral("SELECT r.rowid FROM pos_business_refunds r NOT INDEXED WHERE ") +
                   where + QStringLiteral(" ORDER BY r.rowid DESC LIMIT 1")
             : QStringLiteral("SELECT MAX(r.rowid) FROM pos_business_refunds r WHERE ") + where;
}

QString originalDeliveryRefundsByRowid(const QString& where, const char* rowids, bool ofPayment) {
  // A payment's own index holds its few refunds; otherwise by the rowids alone, since the scope's
  // indices would lead and read every refund of the scope.
  return QStringLiteral("SELECT r.rowid FROM pos_business_refunds r ") +
         (ofPayment ? QString() : QStringLiteral("NOT INDEXED ")) + QStringLiteral("WHERE ") +
         where + QStringLiteral(" AND r.rowid ") + QLatin1String(rowids);
}

QString originalDeliveryRefundsInOrder(const QString& where) {
  // Sorted after the selection's own index found them: the scope's index would give the refund
  // order at once but read every refund of the scope.
  return QStringLiteral("SELECT r.rowid FROM pos_business_refunds r WHERE ") + where +
         QStringLiteral(" ORDER BY +r.refund_no");
}

namespace {

// Every refund of the selection, once its unconfirmed rows passed the bound of one read.
std::vector<qint64> allDeliveryRefunds(PosSqlConnection& c, const DeliverySelection& selection) {
  unconfirmedDeliveryRefunds(c, selection, true);
  return deliveryRowids(c, originalDeliveryRefundsInOrder(selection.where), selection.args);
}

// A value kept under `key` by every watch of the prefix and the refunds the rows written since
// rest on; none on any doubt. Stamps each watch into `stamps`.
template <class T>
struct KeptUnderDeliveryWatches {
  std::shared_ptr<const T> value;
  std::set<qint64> writtenRefunds;
};

template <class T>
std::optional<KeptUnderDeliveryWatches<T>> keptUnderDeliveryWatches(PosSqlConnection& c,
                                                                    const std::string& key,
                                                                    FiscalKeptStamp* stamps) {
  std::optional<FiscalKept<T>> kept;
  std::vector<qint64> written[kDeliveryPrefixWatchCount];
  bool trusted = true;
  for (size_t i = 0; i < kDeliveryPrefixWatchCount; ++i) {
    stamps[i] = fiscalKeptStamp(c, kDeliveryPrefixWatches[i]);
    auto value =
        trusted ? fiscalKept<T>(c, kDeliveryPrefixWatches[i], stamps[i], key) : std::nullopt;
    trusted = value.has_value() && (!kept || value->value == kept->value);
    if (!trusted) continue;
    written[i] = std::move(value->written);
    if (!kept) kept = std::move(value);
  }
  if (!trusted || !kept) return std::nullopt;
  const std::optional<std::vector<qint64>> refunds =
      writtenDeliveryRefunds(c, "pos_business_refunds", "r.rowid = w.rowid", written[0]);
  const std::optional<std::vector<qint64>> actions = writtenDeliveryRefunds(
      c, "pos_cash_delivery_actions",
      "r.scope_key = w.scope_key AND r.operation_key = w.refund_operation_key", written[1]);
  const std::optional<std::vector<qint64>> operations = writtenDeliveryRefunds(
      c, "pos_business_operations",
      "r.scope_key = w.scope_key AND r.operation_key = w.operation_key", written[2]);
  if (!refunds || !actions || !operations) return std::nullopt;
  KeptUnderDeliveryWatches<T> found{kept->value, {}};
  for (const auto* rows : {&*refunds, &*actions, &*operations})
    found.writtenRefunds.insert(rows->begin(), rows->end());
  return found;
}

std::string deliveryAdvancesKey(const DeliverySelection& selection) {
  return "delivery-advances\x1f" + selection.key;
}

// The kept advances that stand: proven for this employee, their order named by no row written
// since.
void standingDeliveryAdvances(const KeptDeliveryPrefix& prefix, DeliveryWalkPlan& plan,
                              std::set<qint64>& walk) {
  const KeptDeliveryAdvances* proven =
      originalOrderRowsKept<KeptDeliveryAdvances>(plan.advanceRows);
  const auto mine = proven ? proven->orders.find(plan.staffNo)
                           : std::map<QString, std::map<qint64, QString>>::const_iterator{};
  const bool same = proven && mine != proven->orders.end();
  for (qint64 rowid : prefix.advances) {
    const auto found =
        same ? mine->second.find(rowid) : std::map<qint64, QString>::const_iterator{};
    if (same && found != mine->second.end() && !plan.advanceRows.again.contains(found->second))
      plan.standing.emplace(rowid, found->second);
    else
      walk.insert(rowid);
  }
}

void deliveryWalkPlanOn(PosSqlConnection& c, const DeliverySelection& selection,
                        DeliveryWalkPlan& plan) {
  std::optional<KeptUnderDeliveryWatches<KeptDeliveryPrefix>> kept =
      keptUnderDeliveryWatches<KeptDeliveryPrefix>(c, selection.key, plan.stamps);
  plan.throughRowid = highestDeliveryRefund(c, selection);
  // Two or three rows take the group pre-check over the whole selection.
  const auto few =
      c.scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM pos_business_refunds r WHERE ") +
                   selection.where + QStringLiteral(" LIMIT 4)"),
               selection.args);
  if (few && std::get<qint64>(*few) < 4) kept.reset();

  std::set<qint64> walk;
  if (kept) {
    const KeptDeliveryPrefix& prefix = *kept->value;
    walk.insert(prefix.unsettled.begin(), prefix.unsettled.end());
    standingDeliveryAdvances(prefix, plan, walk);
    plan.adjustedHold = prefix.changes == plan.changes && prefix.staffNo == plan.staffNo;
    if (!plan.adjustedHold) walk.insert(prefix.adjusted.begin(), prefix.adjusted.end());
    walk.insert(kept->writtenRefunds.begin(), kept->writtenRefunds.end());
    plan.written = kept->writtenRefunds;
    for (qint64 rowid : unconfirmedDeliveryRefunds(c, selection, false)) walk.insert(rowid);
    for (qint64 rowid :
         deliveryRowids(c, deliveryRefundsByRowid(selection, "> ?"),
                        withDeliveryArgs(selection.args, {kept->value->throughRowid})))
      walk.insert(rowid);
    plan.kept = kept->value;
  }
  if (!plan.kept) {
    plan.rowids = allDeliveryRefunds(c, selection);
    return;
  }
  plan.rowids = deliveryRowids(
      c,
      deliveryRefundsByRowid(selection, "IN (SELECT value FROM json_each(?))") +
          QStringLiteral(" ORDER BY r.refund_no"),
      withDeliveryArgs(selection.args, {fiscalRowidList({walk.begin(), walk.end()})}));
}

// The plan with what names the kept advances' orders, read before anything else: its note of the
// grant archive's reads stays open through the walk and is closed by keeping or dropping.
DeliveryWalkPlan deliveryWalkPlan(PosSqlConnection& c, const DeliverySelection& selection,
                                  const QString& scopeKey, const QString& staffNo) {
  DeliveryWalkPlan plan;
  plan.changes = c.totalChanges();
  plan.staffNo = staffNo;
  plan.advanceRows = originalOrderRowsStart(c, deliveryAdvancesKey(selection), scopeKey,
                                            OriginalShiftRows::NameTheirOrders);
  try {
    deliveryWalkPlanOn(c, selection, plan);
  } catch (...) {
    dropOriginalOrderRows(c, deliveryAdvancesKey(selection), plan.advanceRows);
    throw;
  }
  return plan;
}

// The plan cut to the first `refunds` rows beyond what is kept, by rowid: every row up to the
// cut is proven and the cut is kept as how far the proof reached; whether rows are left above it.
// A kept row left unsettled and not written since is left to the next check, which proves it
// anyway: proving it on every page again would make the walk's pages cost ever more.
bool cutDeliveryWalkPlan(DeliveryWalkPlan& plan, qint64 refunds) {
  const qint64 from = plan.kept ? plan.kept->throughRowid : 0;
  if (plan.kept) {
    const std::vector<qint64>& unsettled = plan.kept->unsettled;
    const std::vector<qint64>& advances = plan.kept->advances;
    const std::vector<qint64>& adjusted = plan.kept->adjusted;
    plan.rowids.erase(
        std::remove_if(plan.rowids.begin(), plan.rowids.end(),
                       [&](qint64 rowid) {
                         return rowid <= from && !plan.written.count(rowid) &&
                                (std::binary_search(unsettled.begin(), unsettled.end(), rowid) ||
                                 std::binary_search(advances.begin(), advances.end(), rowid) ||
                                 std::binary_search(adjusted.begin(), adjusted.end(), rowid));
                       }),
        plan.rowids.end());
  }
  std::vector<qint64> fresh;
  for (qint64 rowid : plan.rowids) {
    if (rowid > from) fresh.push_back(rowid);
  }
  if (static_cast<qint64>(fresh.size()) <= refunds) return false;
  const auto nth = fresh.begin() + static_cast<std::ptrdiff_t>(refunds - 1);
  std::nth_element(fresh.begin(), nth, fresh.end());
  const qint64 cut = *nth;
  plan.throughRowid = cut;
  plan.rowids.erase(std::remove_if(plan.rowids.begin(), plan.rowids.end(),
                                   [cut](qint64 rowid) { return rowid > cut; }),
                    plan.rowids.end());
  return true;
}

// The refund rows of `rowids`, in the order given (one read, within the bound).
std::vector<POSBusinessRefund> deliveryRefundRows(PosSqlConnection& c,
                                                  const std::vector<qint64>& rowids) {
  std::vector<POSBusinessRefund> rows = c.selectRows<POSBusinessRefund>(
      QStringLiteral("WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY refund_no"),
      {fiscalRowidList(rowids)});
  if (rows.size() != rowids.size()) failDeliveryRead("Exact local business row required");
  return rows;
}

// Whether the advance the refund row `rowid` pays back belongs to an order a prepaid consumption
// adjustment reduced (or its order is not known).
bool adjustedDeliveryAdvance(PosSqlConnection& c, const QString& scopeKey, qint64 rowid) {
  const auto found = c.scalar(
      QStringLiteral("SELECT CASE WHEN json_valid(o.payload_json) THEN "
                     "json_extract(o.payload_json, '$.facts.source_order_operation_key') END FROM "
                     "pos_business_refunds r JOIN pos_business_operations o ON o.scope_key = "
                     "r.scope_key AND o.operation_key = r.payment_operation_key WHERE r.rowid = ?"),
      {rowid});
  const QString* source = found ? std::get_if<QString>(&*found) : nullptr;
  if (!source) return true;
  const OriginalOperationLookup adjustments{
      {QStringLiteral("order.void_item")},
      QStringLiteral("source_order_operation_key"),
      *source,
      1,
      QStringLiteral("CASE WHEN json_valid(payload_json) THEN "
                     "json_type(payload_json,'$.facts.prepaid_consumption_adjustment') END IS NOT "
                     "NULL"),
      {}};
  return !locateOriginalOperations(c, scopeKey, adjustments).empty();
}

// The other employees' kept advances that still stand: no row written since names their order,
// and this walk, when it proved the row again, found it a confirmed advance refund that stands.
void keepOtherReadersAdvances(const DeliveryWalkPlan& plan, const std::map<qint64, QString>& mine,
                              KeptDeliveryAdvances& kept) {
  const KeptDeliveryAdvances* proven =
      originalOrderRowsKept<KeptDeliveryAdvances>(plan.advanceRows);
  if (!proven) return;
  const std::set<qint64> walked(plan.rowids.begin(), plan.rowids.end());
  for (const auto& [staffNo, theirs] : proven->orders) {
    if (staffNo == plan.staffNo) continue;
    std::map<qint64, QString> standing;
    for (const auto& [rowid, orderNo] : theirs) {
      if (plan.advanceRows.again.contains(orderNo)) continue;
      if (walked.count(rowid) && !mine.count(rowid)) continue;
      standing.emplace(rowid, orderNo);
    }
    if (!standing.empty()) kept.orders.emplace(staffNo, std::move(standing));
  }
}

// Keeps what the walk proved: the rows it left unsettled join those the prefix still holds. The
// advances it settled stand, with their orders' rows (or, adjusted, with the connection's writes),
// only if the walk wrote nothing; kept ones it did not walk again stand only while they held.
void keepDeliveryPrefix(PosSqlConnection& c, const DeliverySelection& selection,
                        const QString& scopeKey, const DeliveryWalkPlan& plan,
                        const std::set<qint64>& settled,
                        const std::map<qint64, QString>& advances) {
  auto made = std::make_shared<KeptDeliveryPrefix>();
  made->throughRowid = plan.throughRowid;
  made->changes = plan.changes;
  made->staffNo = plan.staffNo;
  const bool unwritten = c.totalChanges() == plan.changes;
  std::set<qint64> unsettled;
  std::map<qint64, QString> standing;
  std::set<qint64> adjusted;
  if (plan.kept) {
    unsettled.insert(plan.kept->unsettled.begin(), plan.kept->unsettled.end());
    for (qint64 rowid : plan.kept->advances) {
      const auto held = plan.standing.find(rowid);
      if (unwritten && held != plan.standing.end())
        standing.insert(*held);
      else
        unsettled.insert(rowid);
    }
    if (plan.adjustedHold && unwritten)
      adjusted.insert(plan.kept->adjusted.begin(), plan.kept->adjusted.end());
    else
      unsettled.insert(plan.kept->adjusted.begin(), plan.kept->adjusted.end());
  }
  for (qint64 rowid : plan.rowids) {
    unsettled.erase(rowid);
    standing.erase(rowid);
    adjusted.erase(rowid);
    const auto advance = advances.find(rowid);
    if (advance != advances.end() && unwritten) {
      if (adjustedDeliveryAdvance(c, scopeKey, rowid))
        adjusted.insert(rowid);
      else
        standing.insert(*advance);
    } else if (!settled.count(rowid)) {
      unsettled.insert(rowid);
    }
  }
  made->unsettled.assign(unsettled.begin(), unsettled.end());
  made->adjusted.assign(adjusted.begin(), adjusted.end());
  for (const auto& [rowid, orderNo] : standing) made->advances.push_back(rowid);
  for (size_t i = 0; i < kDeliveryPrefixWatchCount; ++i)
    keepFiscalValue(c, kDeliveryPrefixWatches[i], plan.stamps[i], selection.key, made);
  auto orders = std::make_shared<KeptDeliveryAdvances>();
  if (unwritten) keepOtherReadersAdvances(plan, standing, *orders);
  orders->orders[plan.staffNo] = std::move(standing);
  keepOriginalOrderRows(c, deliveryAdvancesKey(selection), plan.advanceRows, std::move(orders));
}

// ---- a supervisor's review of the scope ----
// Every unconfirmed delivery is read on each review; a confirmed one is read once and then stays
// proven with the connection, under the prefix's watches, until its rows are written again.

struct KeptRecoveryProof {
  qint64 throughRowid = 0;  // every confirmed refund of the scope up to here was proven
};

struct RecoveryReviewPlan {
  FiscalKeptStamp stamps[kDeliveryPrefixWatchCount];
  std::string key;
  qint64 throughRowid = 0;
  bool more = false;  // confirmed refunds are left beyond the page
};

// The operation keys of `rowids`, in the order given.
QStringList recoveryReviewKeys(PosSqlConnection& c, const std::vector<qint64>& rowids) {
  std::map<qint64, QString> keys;
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT rowid, operation_key FROM pos_business_refunds WHERE rowid "
                               "IN (SELECT value FROM json_each(?))"),
                {fiscalRowidList(rowids)})) {
    const qint64* rowid = std::get_if<qint64>(&row.at(0));
    const QString* key = std::get_if<QString>(&row.at(1));
    if (rowid && key) keys.emplace(*rowid, *key);
  }
  QStringList listed;
  for (qint64 rowid : rowids) {
    const auto found = keys.find(rowid);
    if (found == keys.end()) failDeliveryRead("Exact local business row required");
    listed.append(found->second);
  }
  return listed;
}

// The review's refunds: the unconfirmed ones, then the confirmed ones to prove (those written
// since they were proven, and at most one read's bound beyond the kept proof, by rowid).
std::pair<QStringList, QStringList> recoveryReviewRows(PosSqlConnection& c, const QString& scopeKey,
                                                       RecoveryReviewPlan& plan, qint64 bound) {
  const DeliverySelection selection = deliverySelection(scopeKey, {});
  plan.key = "recovery-review" + selection.key;
  const std::vector<qint64> unconfirmed =
      unconfirmedDeliveryRefunds(c, selection, true, "Recovery history requires bounded review");
  std::optional<KeptUnderDeliveryWatches<KeptRecoveryProof>> kept =
      keptUnderDeliveryWatches<KeptRecoveryProof>(c, plan.key, plan.stamps);
  if (kept && static_cast<qint64>(kept->writtenRefunds.size()) > kDeliveryReadRowBound)
    kept.reset();
  const qint64 from = kept ? kept->value->throughRowid : 0;
  std::set<qint64> prove = kept ? kept->writtenRefunds : std::set<qint64>{};
  const QString confirmed = QStringLiteral(
      "SELECT r.rowid FROM pos_business_refunds r NOT INDEXED WHERE r.scope_key = ? AND "
      "r.rowid > ? AND EXISTS (SELECT 1 FROM pos_cash_delivery_actions d WHERE d.scope_key = "
      "r.scope_key AND d.refund_operation_key = r.operation_key AND d.state = 'confirmed') "
      "ORDER BY r.rowid LIMIT %1");
  const std::vector<qint64> fresh = deliveryRowids(c, confirmed.arg(bound + 1), {scopeKey, from});
  plan.throughRowid = highestDeliveryRefund(c, selection);
  const size_t page = std::min<size_t>(fresh.size(), static_cast<size_t>(bound));
  plan.more = fresh.size() > page;
  if (plan.more) plan.throughRowid = fresh[page - 1];
  prove.insert(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(page));
  for (qint64 rowid : unconfirmed) prove.erase(rowid);
  return {recoveryReviewKeys(c, unconfirmed),
          recoveryReviewKeys(c, std::vector<qint64>(prove.begin(), prove.end()))};
}

// A plain cash refund: no advance, adjustment or replacement pair behind it, so a confirmed
// delivery settles it for good.
bool isPlainDeliveryRefund(const POSBusinessOperation& operation) {
  const DeliveryReadJson body = readFiscalJson(operation.payloadJson);
  const DeliveryReadJson& facts = originalMember(body, "facts");
  return facts.is_object() && !facts.contains("refund_kind") &&
         !facts.contains("consumption_adjustment_refund") && !facts.contains("refund_pair");
}

// A refund of an advance, proven through its advance alone (no adjustment or pair behind it).
bool isAdvanceDeliveryRefund(const POSBusinessOperation& operation) {
  const DeliveryReadJson body = readFiscalJson(operation.payloadJson);
  const DeliveryReadJson& facts = originalMember(body, "facts");
  return facts.is_object() && isFiscalTextMember(facts, "refund_kind", "advance_payment") &&
         !facts.contains("consumption_adjustment_refund") && !facts.contains("refund_pair");
}

// A plain cash refund's confirmed delivery, read once, stays read with the connection under the
// prefix's watches, as the walk keeps it settled: a supervisor's archive review reads every such
// delivery on each call. A delivery confirmed under a recovery grant rests on the grant's row too
// and is read each time.
struct KeptDeliveryViews {
  mutable std::map<qint64, OriginalCashDeliveryView> views;  // by refund rowid
};

struct DeliveryViewLookup {
  FiscalKeptStamp stamps[kDeliveryPrefixWatchCount];
  std::string key;
  std::shared_ptr<const KeptDeliveryViews> kept;  // none: nothing kept, or in doubt
  qint64 rowid = 0;                               // of the refund; 0 when it has no row
  std::optional<OriginalCashDeliveryView> view;   // the kept one
};

DeliveryViewLookup deliveryViewLookup(PosSqlConnection& c, const QString& scopeKey,
                                      const QString& reader, const QString& operationKey) {
  DeliveryViewLookup found;
  found.key = (QStringLiteral("delivery-views") + QChar(0x1f) + scopeKey + QChar(0x1f) + reader)
                  .toStdString();
  std::optional<KeptUnderDeliveryWatches<KeptDeliveryViews>> kept =
      keptUnderDeliveryWatches<KeptDeliveryViews>(c, found.key, found.stamps);
  const auto rowid = c.scalar(QStringLiteral("SELECT rowid FROM pos_business_refunds WHERE "
                                             "scope_key = ? AND operation_key = ?"),
                              {scopeKey, operationKey});
  if (const qint64* value = rowid ? std::get_if<qint64>(&*rowid) : nullptr) found.rowid = *value;
  if (!kept) return found;
  for (qint64 written : kept->writtenRefunds) kept->value->views.erase(written);
  found.kept = kept->value;
  const auto view = found.kept->views.find(found.rowid);
  if (found.rowid && view != found.kept->views.end()) found.view = view->second;
  return found;
}

void keepDeliveryView(PosSqlConnection& c, const DeliveryViewLookup& lookup,
                      const OriginalCashDeliveryView& view) {
  std::shared_ptr<const KeptDeliveryViews> views =
      lookup.kept ? lookup.kept : std::make_shared<const KeptDeliveryViews>();
  views->views.insert_or_assign(lookup.rowid, view);
  for (size_t i = 0; i < kDeliveryPrefixWatchCount; ++i)
    keepFiscalValue(c, kDeliveryPrefixWatches[i], lookup.stamps[i], lookup.key, views);
}

// Two refund rows column by column.
bool sameDeliveryRefundRow(const POSBusinessRefund& one, const POSBusinessRefund& other) {
  return one.scopeKey == other.scopeKey && one.refundNo == other.refundNo &&
         one.operationKey == other.operationKey && one.paymentNo == other.paymentNo &&
         one.paymentOperationKey == other.paymentOperationKey &&
         one.originalFiscalOperationKey == other.originalFiscalOperationKey &&
         one.fiscalOperationKey == other.fiscalOperationKey && one.orderNo == other.orderNo &&
         one.billNo == other.billNo && one.originalShiftNo == other.originalShiftNo &&
         one.shiftNo == other.shiftNo && one.staffNo == other.staffNo &&
         one.currency == other.currency && one.amountMinor == other.amountMinor &&
         one.mealAmountMinor == other.mealAmountMinor &&
         one.tipAmountMinor == other.tipAmountMinor && one.reason == other.reason &&
         one.planJson == other.planJson && one.requestFingerprint == other.requestFingerprint &&
         one.occurredAtMillis == other.occurredAtMillis;
}

// Two payment rows column by column.
bool sameDeliveryPayment(const POSBusinessPayment& one, const POSBusinessPayment& other) {
  return one.scopeKey == other.scopeKey && one.paymentNo == other.paymentNo &&
         one.orderNo == other.orderNo && one.billNo == other.billNo &&
         one.shiftNo == other.shiftNo && one.staffNo == other.staffNo &&
         one.fiscalOperationKey == other.fiscalOperationKey &&
         one.requestFingerprint == other.requestFingerprint && one.currency == other.currency &&
         one.amountMinor == other.amountMinor && one.tipMinor == other.tipMinor &&
         one.tenderedMinor == other.tenderedMinor && one.changeMinor == other.changeMinor &&
         one.occurredAtMillis == other.occurredAtMillis;
}

// ---- the seal's fast path ----
// The fast path's walk in refund order, kept with the connection under the prefix's watches for
// the employee who walked it: every refund up to `throughNo` was that employee's own with a
// confirmed delivery. A later check proves again only those confirmed under a supervisor's grant
// (they rest on its rows too), the rows written since and those added below `throughNo`, then goes
// on from there; a seal on a terminal of one employee otherwise reads every refund's delivery. The
// refunds without a confirmed delivery up to `highestRowid` are kept for the bound, which counts
// them over the whole scope.
struct KeptOwnDeliveries {
  qint64 highestRowid = 0;
  std::optional<QString> throughNo;  // none: no refund passed yet
  std::vector<qint64> again;         // passed under a supervisor's grant
  std::vector<qint64> unconfirmed;
};

struct OwnDeliveryPlan {
  FiscalKeptStamp stamps[kDeliveryPrefixWatchCount];
  std::string key;
  qint64 highestRowid = 0;
  std::vector<qint64> unconfirmed;
  std::vector<qint64> again;         // rows up to `throughNo` to prove again, in refund order
  std::optional<QString> throughNo;  // where the walk goes on
};

// Of `rowids`, those of the selection that `condition` (on `r`) holds for, in `order`.
std::vector<qint64> deliveryRowidsAmong(PosSqlConnection& c, const DeliverySelection& selection,
                                        const std::set<qint64>& rowids, const char* condition,
                                        std::vector<PosSqlValue> more, const char* order) {
  if (rowids.empty()) return {};
  return deliveryRowids(
      c,
      QStringLiteral("SELECT r.rowid FROM pos_business_refunds r NOT INDEXED WHERE ") +
          selection.where +
          QStringLiteral(" AND r.rowid IN (SELECT value FROM json_each(?)) AND ") +
          QLatin1String(condition) + QStringLiteral(" ORDER BY ") + QLatin1String(order),
      withDeliveryArgs(
          withDeliveryArgs(selection.args, {fiscalRowidList({rowids.begin(), rowids.end()})}),
          std::move(more)));
}

// What one check of the fast path proves: with nothing kept, the bound over every refund and the
// walk from the first refund; else the kept unconfirmed rows with those written or added since,
// and the walk from where the kept one ended.
OwnDeliveryPlan ownDeliveryPlan(PosSqlConnection& c, const DeliverySelection& selection,
                                const QString& reader) {
  OwnDeliveryPlan plan;
  plan.key = "own-deliveries\x1f" + selection.key + "\x1f" + reader.toStdString();
  std::optional<KeptUnderDeliveryWatches<KeptOwnDeliveries>> kept =
      keptUnderDeliveryWatches<KeptOwnDeliveries>(c, plan.key, plan.stamps);
  plan.highestRowid = highestDeliveryRefund(c, selection);
  std::set<qint64> changed;
  if (kept) {
    changed = kept->writtenRefunds;
    for (qint64 rowid :
         deliveryRowids(c, deliveryRefundsByRowid(selection, "> ?"),
                        withDeliveryArgs(selection.args, {kept->value->highestRowid})))
      changed.insert(rowid);
    if (static_cast<qint64>(changed.size()) > kDeliveryReadRowBound) kept.reset();
  }
  if (!kept) {
    plan.unconfirmed = unconfirmedDeliveryRefunds(c, selection, true);
    return plan;
  }
  const KeptOwnDeliveries& own = *kept->value;
  std::set<qint64> probed = changed;
  probed.insert(own.unconfirmed.begin(), own.unconfirmed.end());
  plan.unconfirmed =
      deliveryRowidsAmong(c, selection, probed,
                          "NOT EXISTS (SELECT 1 FROM pos_cash_delivery_actions d WHERE "
                          "d.scope_key = r.scope_key AND d.refund_operation_key = "
                          "r.operation_key AND d.state = 'confirmed')",
                          {}, "r.rowid");
  if (static_cast<qint64>(plan.unconfirmed.size()) > kDeliveryReadRowBound)
    failDeliveryRead("Cash delivery history requires bounded recovery");
  plan.throughNo = own.throughNo;
  if (own.throughNo) {
    std::set<qint64> again = changed;
    again.insert(own.again.begin(), own.again.end());
    plan.again = deliveryRowidsAmong(c, selection, again, "r.refund_no <= ?", {*own.throughNo},
                                     "r.refund_no");
  }
  return plan;
}

// The next `rows` refunds of the selection in refund order after `throughNo`, from the first
// without it.
std::vector<qint64> deliveryRefundsAfter(PosSqlConnection& c, const DeliverySelection& selection,
                                         const std::optional<QString>& throughNo, size_t rows) {
  std::vector<PosSqlValue> args = selection.args;
  if (throughNo) args.emplace_back(*throughNo);
  return deliveryRowids(c,
                        QStringLiteral("SELECT r.rowid FROM pos_business_refunds r WHERE ") +
                            selection.where +
                            (throughNo ? QStringLiteral(" AND r.refund_no > ?") : QString()) +
                            QStringLiteral(" ORDER BY r.refund_no LIMIT %1").arg(rows),
                        args);
}

// One page of a walk in a read transaction of its own; whether refunds may be left. A page that
// fails leaves what it met to the check.
template <class Page, class T>
QCoro::Task<bool> walkedDeliveryPage(POSLocalDatabase& database, std::shared_ptr<Page> page,
                                     std::function<QCoro::Task<T>(PosTransaction&)> body) {
  try {
    auto walking = database.transaction(std::move(body), PosTransactionKind::Read);
    co_await walking;
  } catch (...) {
    co_return false;
  }
  co_return page->more;
}

void keepOwnDeliveries(PosSqlConnection& c, const OwnDeliveryPlan& plan,
                       std::shared_ptr<const KeptOwnDeliveries> kept) {
  for (size_t i = 0; i < kDeliveryPrefixWatchCount; ++i)
    keepFiscalValue(c, kDeliveryPrefixWatches[i], plan.stamps[i], plan.key, kept);
}

}  // namespace

OriginalCashDeliverySource OriginalCashDeliveryRecovery::cashDeliverySource(
    const LocalFiscalScope& scope, const POSBusinessOperation& refundOperation) {
  return OriginalCashDeliverySource(
      scope.scopeKey(), refundOperation.operationKey,
      fiscalSnapshotFingerprint(readFiscalJson(refundOperation.payloadJson),
                                kDeliveryReadPayloadBudget));
}

// ---- one delivery ----

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::readCashDelivery(
    LocalFiscalScope scope, QString refundOperationKey, PosTransaction* transaction) {
  return readCashDeliveryAs(std::move(scope), std::move(refundOperationKey), std::nullopt,
                            transaction);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::readCashDeliveryOf(
    LocalFiscalScope scope, QString refundOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return readCashDeliveryAs(std::move(scope), std::move(refundOperationKey),
                            std::move(recordedStaffNo), transaction);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::readCashDeliveryAs(
    LocalFiscalScope scope, QString refundOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> body =
      [this, scope, refundOperationKey,
       recordedStaffNo](PosTransaction& joined) -> QCoro::Task<OriginalCashDeliveryView> {
    historyScope(scope);
    validateFiscalReference(refundOperationKey);
    auto reading =
        originalBusinessOperationRow(*database_, &joined, scope.scopeKey(), refundOperationKey);
    const POSBusinessOperation operation = co_await reading;
    POSBusinessRefund refund;
    if (recordedStaffNo) {
      if (operation.staffNo != *recordedStaffNo) {
        failDeliveryRead("Own original cash refund required");
      }
      auto verifying = localCashRefund_.verifiedRefundSource(scope, operation, true, &joined);
      refund = co_await verifying;
    } else {
      auto verifying = localCashRefund_.verifiedRefund(scope, operation, true, &joined);
      refund = co_await verifying;
    }
    auto delivering = readVerifiedCashDelivery(scope, operation, refund, &joined);
    OriginalCashDeliveryView view = co_await delivering;
    co_return view;
  };
  if (transaction) return transaction->savepoint(std::move(body));
  return database_->transaction(std::move(body), PosTransactionKind::Read);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::readVerifiedCashDelivery(
    LocalFiscalScope scope, POSBusinessOperation refundOperation, POSBusinessRefund refund,
    PosTransaction* transaction) {
  const OriginalCashDeliverySource source = cashDeliverySource(scope, refundOperation);
  OriginalCashDeliveryJournal journal(database_, [this, scope] {
    historyScope(scope);
    return true;
  });
  auto reading = journal.read(source, transaction);
  const std::optional<OriginalCashDeliveryAction> action = co_await reading;
  if (action && action->events().back().recovery()) {
    auto proving = verifyOriginalSupervisorDecision(scope, *action, transaction);
    co_await proving;
  }
  historyScope(scope);
  co_return OriginalCashDeliveryView(source, std::move(refund), action, false);
}

QCoro::Task<qint64> OriginalCashDeliveryRecovery::verifyOriginalSupervisorDecision(
    LocalFiscalScope scope, OriginalCashDeliveryAction action, PosTransaction* transaction) {
  const char* const differs = "Original supervisor recovery authority or time differs";
  const QString reader = fiscal_.currentStaffNo();
  const OriginalCashDeliveryEvent event = action.events().back();
  if (!event.recovery()) failDeliveryRead(differs);
  const CashDeliveryRecoveryDecision decision = *event.recovery();
  auto reading = originalBusinessRow<POSCashDeliveryRecoveryAuthorization>(
      *database_, transaction,
      QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND authorization_no = ?"),
      {scope.scopeKey(), event.actorStaffNo(), decision.authorizationNo()});
  const POSCashDeliveryRecoveryAuthorization row = co_await reading;

  SqlLocalFiscalRepository* fiscal = &fiscal_;
  CashDeliveryRecoveryAuthority authority(
      database_, scope, event.actorStaffNo(), fiscal_.core(), fiscal_.clock(),
      [fiscal, reader] {
        return fiscal->currentStaffNo() == reader && fiscal->isCurrentAuthority();
      },
      fiscal_.consumerImplementation());
  auto verifying = authority.verifyRecorded(row);
  const CashDeliveryRecoveryGrant grant = co_await verifying;

  // The monotonic reading that goes with the event: it may come out negative before the check.
  const qint64 confirmedMillis = occurrenceMillis(grant.confirmedAtUtc());
  const qint64 elapsed = event.occurredAtMillis() + grant.elapsedMillis() - confirmedMillis;
  money(DeliveryReadJson(elapsed));
  const qint64 occurredMicros = event.occurredAtMillis() * 1000;
  if (grant.fingerprint() != decision.fingerprint() ||
      occurredMicros < grant.confirmedAtUtc().microsecondsSinceEpoch() ||
      occurredMicros >= grant.validUntilUtc().microsecondsSinceEpoch() ||
      row.lastElapsedMillis < elapsed) {
    failDeliveryRead(differs);
  }
  historyScope(scope);
  if (fiscal_.currentStaffNo() != reader) failDeliveryRead("Current reader changed");
  co_return elapsed;
}

// ---- pending deliveries ----

QCoro::Task<void> OriginalCashDeliveryRecovery::requireCashDeliveriesResolved(
    LocalFiscalScope scope, OriginalCashDeliveryOptions options, PosTransaction* transaction) {
  auto listing = pendingCashDeliveries(std::move(scope), std::move(options), transaction);
  const QStringList pending = co_await listing;
  if (!pending.isEmpty()) {
    throw OriginalCashDeliveryPending(QStringLiteral(
        "Cash delivery needs reconciliation before another refund, closure or handover"));
  }
}

QCoro::Task<QStringList> OriginalCashDeliveryRecovery::pendingCashDeliveries(
    LocalFiscalScope scope, OriginalCashDeliveryOptions options, PosTransaction* transaction) {
  std::function<QCoro::Task<QStringList>(PosTransaction&)> body =
      [this, scope, options](PosTransaction& joined) {
        return pendingCashDeliveriesIn(joined, scope, options);
      };
  if (transaction) return transaction->savepoint(std::move(body));
  return database_->transaction(std::move(body), PosTransactionKind::Read);
}

QCoro::Task<bool> OriginalCashDeliveryRecovery::walkCashDeliveriesPage(
    LocalFiscalScope scope, qint64 refunds, std::optional<QString> shiftNo) {
  auto page = std::make_shared<DeliveryPage>();
  page->refunds = std::max<qint64>(refunds, 1);
  OriginalCashDeliveryOptions options;
  options.shiftNo = std::move(shiftNo);
  std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [this, scope, options,
                                                                   page](PosTransaction& joined) {
    return pendingCashDeliveriesIn(joined, scope, options, page.get());
  };
  return walkedDeliveryPage(*database_, page, std::move(body));
}

QCoro::Task<QStringList> OriginalCashDeliveryRecovery::pendingCashDeliveriesIn(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashDeliveryOptions options,
    DeliveryPage* page) {
  this->scope(scope);
  if (options.paymentNo) validateFiscalReference(*options.paymentNo);
  if (options.shiftNo) validateFiscalReference(*options.shiftNo);
  const DeliverySelection selection = deliverySelection(scope.scopeKey(), options);
  const qint64 pageRefunds = page ? page->refunds : 0;
  std::function<std::pair<DeliveryWalkPlan, bool>(PosSqlConnection&)> planning =
      [selection, pageRefunds, scopeKey = scope.scopeKey(),
       staffNo = fiscal_.currentStaffNo()](PosSqlConnection& c) {
        DeliveryWalkPlan plan = deliveryWalkPlan(c, selection, scopeKey, staffNo);
        const bool more = pageRefunds > 0 && cutDeliveryWalkPlan(plan, pageRefunds);
        return std::make_pair(std::move(plan), more);
      };
  auto planned = fiscalDataRun(*database_, &transaction, std::move(planning));
  const auto cut = std::make_shared<const std::pair<DeliveryWalkPlan, bool>>(co_await planned);
  const DeliveryWalkPlan& plan = cut->first;
  if (page) page->more = cut->second;

  const bool scopeWide = !options.paymentNo && !options.shiftNo;
  QStringList pending;
  std::optional<QStringList> grouped;
  std::optional<OriginalPrepaidAdjustmentDeliveredGroup> group;
  std::set<qint64> settled;
  std::map<qint64, QString> advances;
  std::exception_ptr failed;
  try {
    for (size_t at = 0; at < plan.rowids.size() && !grouped; at += kDeliveryReadRowBound) {
      const auto from = plan.rowids.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<qint64> chunk(
          from, from + static_cast<std::ptrdiff_t>(
                           std::min<size_t>(kDeliveryReadRowBound, plan.rowids.size() - at)));
      std::function<std::vector<POSBusinessRefund>(PosSqlConnection&)> reading =
          [chunk](PosSqlConnection& c) { return deliveryRefundRows(c, chunk); };
      auto read = fiscalDataRun(*database_, &transaction, std::move(reading));
      const std::vector<POSBusinessRefund> rows = co_await read;

      // A page of a longer walk proves its rows one by one, as a check over more rows does.
      bool ownRows = !page && !plan.kept && plan.rowids.size() >= 2 && plan.rowids.size() <= 3;
      for (const POSBusinessRefund& row : rows)
        ownRows = ownRows && row.staffNo == fiscal_.currentStaffNo();
      if (scopeWide && ownRows) {
        auto checking = pendingCashDeliveryGroupCheck(transaction, scope, rows);
        grouped = co_await checking;
        if (grouped) break;
      }
      std::vector<QString> settledKeys;
      std::vector<QString> advanceKeys;
      auto computing = plainPendingCashDeliveries(transaction, scope, options, rows, &group,
                                                  &settledKeys, &advanceKeys);
      pending += co_await computing;
      const auto among = [](const std::vector<QString>& keys, const QString& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
      };
      for (size_t i = 0; i < rows.size(); ++i) {
        if (among(settledKeys, rows[i].operationKey)) settled.insert(chunk[i]);
        if (among(advanceKeys, rows[i].operationKey)) advances.emplace(chunk[i], rows[i].orderNo);
      }
    }
  } catch (...) {
    failed = std::current_exception();
  }
  // A failed walk or the group's answer keeps nothing of the advances; either way the plan's
  // note is closed.
  std::function<void(PosSqlConnection&)> keeping = [selection, scopeKey = scope.scopeKey(), cut,
                                                    settled, advances,
                                                    drop = failed || grouped](PosSqlConnection& c) {
    if (drop)
      dropOriginalOrderRows(c, deliveryAdvancesKey(selection), cut->first.advanceRows);
    else
      keepDeliveryPrefix(c, selection, scopeKey, cut->first, settled, advances);
  };
  auto kept = fiscalDataRun(*database_, &transaction, std::move(keeping));
  co_await kept;
  if (failed) std::rethrow_exception(failed);
  this->scope(scope);
  if (grouped) co_return *grouped;
  co_return pending;
}

QCoro::Task<OriginalCashDeliveryRecovery::OriginalDeliveryAdjustment>
OriginalCashDeliveryRecovery::deliveryAdjustmentOf(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   POSBusinessOperation operation) {
  const OriginalPrepaidAdjustmentRefundEnvelope envelope =
      readers_->prepaidAdjustmentRefundEnvelope(operation);
  auto intending = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, adjustmentKeyOf(envelope), operation.staffNo, &transaction);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
  if (!intent) failDeliveryRead(kDeliveryReadLostIntent);
  const qint64 index = deliveryRefundIndex(envelope, *intent);
  co_return OriginalDeliveryAdjustment{.intent = std::move(intent), .refundIndex = index};
}

QCoro::Task<std::optional<QStringList>> OriginalCashDeliveryRecovery::pendingCashDeliveryGroupCheck(
    PosTransaction& transaction, LocalFiscalScope scope, std::vector<POSBusinessRefund> rows) {
  const QString scopeKey = scope.scopeKey();
  for (const POSBusinessRefund& row : rows) {
    auto reading =
        originalBusinessOperationRow(*database_, &transaction, scopeKey, row.operationKey);
    const POSBusinessOperation operation = co_await reading;
    if (!isAdjustmentDeliveryRefund(operation)) continue;
    auto intending = deliveryAdjustmentOf(transaction, scope, operation);
    const OriginalDeliveryAdjustment adjustment = co_await intending;
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent>& intent = adjustment.intent;
    if (adjustment.refundIndex != 0 || !isTwoRefundIntent(*intent)) continue;
    auto voiding = originalOperationKeysWhere(
        *database_, &transaction,
        QStringLiteral(
            "SELECT operation_key FROM pos_business_operations WHERE scope_key=? AND "
            "operation_type='order.void_item' AND CASE WHEN json_valid(payload_json) THEN "
            "json_extract(payload_json,'$.facts.adjustment_operation_key') END=? AND CASE WHEN "
            "json_valid(payload_json) THEN "
            "json_type(payload_json,'$.facts.prepaid_consumption_adjustment') END IS NOT NULL "
            "LIMIT 2"),
        {scopeKey, intent->operationKey()});
    const std::vector<QString> voids = co_await voiding;
    if (voids.size() != 1) continue;
    bool delivered = true;
    for (const POSBusinessRefund& member : rows) {
      auto memberReading =
          originalBusinessOperationRow(*database_, &transaction, scopeKey, member.operationKey);
      const POSBusinessOperation memberOperation = co_await memberReading;
      auto delivering = readVerifiedCashDelivery(scope, memberOperation, member, &transaction);
      const OriginalCashDeliveryView view = co_await delivering;
      delivered = delivered && isConfirmedDelivery(view);
    }
    if (!delivered) continue;
    const DeliveryReadJson request = intent->request();
    const DeliveryReadJson& sourceKey = originalMember(request, "source_order_operation_key");
    if (!sourceKey.is_string()) failDeliveryRead(kDeliveryReadLostIntent);
    auto locating = orderSynchronization_.locateSourceOrderOperation(scope, originalText(sourceKey),
                                                                     std::nullopt, &transaction);
    const OriginalSourceOrderLocation located = co_await locating;
    if (located.row.staffNo != fiscal_.currentStaffNo()) continue;
    std::optional<QStringList> result;
    std::optional<QStringList>* out = &result;
    const OriginalPrepaidConsumptionAdjustmentIntent read = *intent;
    std::function<QCoro::Task<void>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
        step = [this, scope, rows, read, out](
                   const OriginalMutationReadHandle& handle, FiscalOriginalOrderContent content,
                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final) {
          return plainPendingInto(handle.transaction, scope, rows, read, std::move(content),
                                  std::move(final), out);
        };
    auto computing = fiscal_.orderMutations().withOriginalOrderMutationContentForCashFinal(
        scope, located.row, step, &transaction);
    co_await computing;
    co_return result;
  }
  co_return std::nullopt;
}

QCoro::Task<void> OriginalCashDeliveryRecovery::plainPendingInto(
    PosTransaction transaction, LocalFiscalScope scope, std::vector<POSBusinessRefund> rows,
    OriginalPrepaidConsumptionAdjustmentIntent intent, FiscalOriginalOrderContent content,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final,
    std::optional<QStringList>* out) {
  std::optional<OriginalPrepaidAdjustmentDeliveredGroup> group;
  if (final && final->deliveredGroup()) {
    if (final->content().chainText() != content.chainText() ||
        final->content().state().stateText() != content.state().stateText() || !final->intent() ||
        final->intent()->encode() != intent.encode()) {
      failDeliveryRead("Actual current cash source/intent changed");
    }
    const OriginalPrepaidAdjustmentDeliveredGroup& held = *final->deliveredGroup();
    const auto holds = [&held](const POSBusinessRefund& row) {
      const auto same = [&row](const OriginalPrepaidAdjustmentRefundMember& member) {
        return sameDeliveryRefundRow(member.refund, row);
      };
      return std::any_of(held.delivered.begin(), held.delivered.end(), same) ||
             std::any_of(held.prior.begin(), held.prior.end(), same);
    };
    bool covers = held.delivered.size() == 2 && held.prior.size() < 2 &&
                  held.delivered.size() + held.prior.size() == rows.size();
    for (const POSBusinessRefund& row : rows) covers = covers && holds(row);
    if (covers) {
      // Each advance the group stands on, read again as it stands now.
      for (const OriginalCashPrepaymentRefundSource& source : held.sources) {
        auto reading = cashPrepaymentRefunds_.cashPrepaymentRefundSource(
            scope, source.payment().paymentNo, &transaction);
        const OriginalCashPrepaymentRefundSource current = co_await reading;
        this->scope(scope);
        if (originalMutationOperationDigest(current.operation()) !=
                originalMutationOperationDigest(source.operation()) ||
            !sameDeliveryPayment(current.payment(), source.payment()) ||
            current.record().snapshotJson != source.record().snapshotJson ||
            current.record().operationKey != source.record().operationKey ||
            current.sourceContentSha256() != source.sourceContentSha256()) {
          failDeliveryRead("Actual current original advance changed");
        }
      }
      group = held;
    }
  }
  auto computing = plainPendingCashDeliveries(transaction, scope, OriginalCashDeliveryOptions{},
                                              std::move(rows), &group, nullptr, nullptr);
  *out = co_await computing;
}

QCoro::Task<QStringList> OriginalCashDeliveryRecovery::plainPendingCashDeliveries(
    PosTransaction& transaction, LocalFiscalScope scope, OriginalCashDeliveryOptions options,
    std::vector<POSBusinessRefund> rows,
    std::optional<OriginalPrepaidAdjustmentDeliveredGroup>* knownGroup,
    std::vector<QString>* settled, std::vector<QString>* settledAdvances) {
  std::optional<OriginalPrepaidAdjustmentDeliveredGroup>& group = *knownGroup;
  const QString scopeKey = scope.scopeKey();
  const bool scopeWide = !options.paymentNo && !options.shiftNo;
  QStringList pending;
  for (const POSBusinessRefund& row : rows) {
    auto reading =
        originalBusinessOperationRow(*database_, &transaction, scopeKey, row.operationKey);
    const POSBusinessOperation operation = co_await reading;

    // Another employee's refund, an adjustment's leg among them, is proven as a historical
    // source: it must not stop this employee's work, and it still counts while its cash is not
    // handed over. Only one's own legs are looked up in their delivered group.
    const bool own = operation.staffNo == fiscal_.currentStaffNo();
    const bool leg = isAdjustmentDeliveryRefund(operation);
    if (scopeWide && !group && leg && own) {
      auto finding = cashDeliveryGroupOf(transaction, scope, operation, row);
      group = co_await finding;
    }
    if (group && own) {
      auto member = groupMemberDelivered(transaction, scope, operation, row, *group);
      if (co_await member) continue;
    }

    std::optional<POSBusinessRefund> refund;
    if (own) {
      auto verifying = localCashRefund_.verifiedRefund(scope, operation, true, &transaction);
      refund = co_await verifying;
    } else {
      auto verifying = localCashRefund_.verifiedRefundSource(scope, operation, true, &transaction);
      refund = co_await verifying;
    }
    auto delivering = readVerifiedCashDelivery(scope, operation, *refund, &transaction);
    const OriginalCashDeliveryView view = co_await delivering;
    if (view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed) {
      const bool kept = isSettledDelivery(view);
      if (settled && kept && (isPlainDeliveryRefund(operation) || (leg && !own)))
        settled->push_back(operation.operationKey);
      else if (settledAdvances && kept && isAdvanceDeliveryRefund(operation))
        settledAdvances->push_back(operation.operationKey);
      continue;
    }
    if (!view.action() && options.allowReleasedLegacyHistory) {
      auto releasing = releasedLegacyRefund(transaction, scope, operation);
      if (co_await releasing) continue;
    }
    pending << operation.operationKey;
  }
  co_return pending;
}

QCoro::Task<std::optional<OriginalPrepaidAdjustmentDeliveredGroup>>
OriginalCashDeliveryRecovery::cashDeliveryGroupOf(PosTransaction& transaction,
                                                  LocalFiscalScope scope,
                                                  POSBusinessOperation operation,
                                                  POSBusinessRefund refund) {
  this->scope(scope);
  if (operation.staffNo != fiscal_.currentStaffNo()) {
    failDeliveryRead("Own original cash refund required");
  }
  auto intending = deliveryAdjustmentOf(transaction, scope, operation);
  const OriginalDeliveryAdjustment adjustment = co_await intending;
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent>& intent = adjustment.intent;
  if (!isTwoRefundIntent(*intent)) co_return std::nullopt;

  auto setting =
      readers_->prepaidAdjustmentMultiRefundSet(repository(), scope, *intent, &transaction);
  const OriginalPrepaidAdjustmentRefundSet set = co_await setting;
  if (set.current.size() != 2) co_return std::nullopt;
  bool inSet = false;
  for (const POSBusinessOperation& current : set.current) {
    inSet = inSet || current.operationKey == operation.operationKey;
  }
  if (!inSet || !containsRefundRow(set.funds, refund)) {
    failDeliveryRead("Selected cash refund is outside its actual group");
  }
  bool delivered = true;
  for (const POSBusinessOperation& current : set.current) {
    std::optional<POSBusinessRefund> fund;
    for (const POSBusinessRefund& candidate : set.funds) {
      if (candidate.operationKey == current.operationKey) fund = candidate;
    }
    if (!fund) failDeliveryRead("Selected cash refund is outside its actual group");
    auto delivering = readVerifiedCashDelivery(scope, current, *fund, &transaction);
    const OriginalCashDeliveryView view = co_await delivering;
    delivered = delivered && isConfirmedDelivery(view);
  }
  this->scope(scope);
  if (fiscal_.currentStaffNo() != operation.staffNo) failDeliveryRead(kDeliveryReadReaderChanged);
  if (!delivered) co_return std::nullopt;

  std::function<QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup>(PosTransaction&)> body =
      [this, scope, intent](PosTransaction& joined) {
        return readers_->prepaidAdjustmentDeliveredRefundGroup(repository(), scope, *intent,
                                                               &joined);
      };
  auto grouping = transaction.savepoint(std::move(body));
  OriginalPrepaidAdjustmentDeliveredGroup group = co_await grouping;
  this->scope(scope);
  if (fiscal_.currentStaffNo() != operation.staffNo) failDeliveryRead(kDeliveryReadReaderChanged);
  bool selected = false;
  bool belongs = group.delivered.size() == 2;
  for (const OriginalPrepaidAdjustmentRefundMember& member : group.delivered) {
    selected = selected || (member.operation == operation && member.refund == refund);
    bool listed = false;
    for (const POSBusinessOperation& current : set.current) {
      listed = listed || current == member.operation;
    }
    belongs = belongs && listed && containsRefundRow(set.funds, member.refund);
  }
  // Each member's refund row must be the scope's row of its operation, as the walk reads it.
  for (const OriginalPrepaidAdjustmentRefundMember& member : group.delivered) {
    if (!belongs) break;
    auto reading = originalBusinessRows<POSBusinessRefund>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scope.scopeKey(), member.operation.operationKey});
    const std::vector<POSBusinessRefund> found = co_await reading;
    belongs = found.size() == 1 && found.front() == member.refund;
  }
  if (!selected || !belongs) failDeliveryRead("Actual cash group differs from selected rows");
  co_return group;
}

QCoro::Task<bool> OriginalCashDeliveryRecovery::groupMemberDelivered(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
    POSBusinessRefund refund, OriginalPrepaidAdjustmentDeliveredGroup group) {
  const QString scopeKey = scope.scopeKey();
  std::vector<const OriginalPrepaidAdjustmentRefundMember*> delivered;
  for (const OriginalPrepaidAdjustmentRefundMember& member : group.delivered) {
    if (member.operation.operationKey == operation.operationKey) delivered.push_back(&member);
  }
  if (delivered.size() > 1) failDeliveryRead(kDeliveryReadMemberChanged);
  if (delivered.size() == 1) {
    const OriginalPrepaidAdjustmentRefundMember entry = *delivered.front();
    auto again =
        originalBusinessOperationRow(*database_, &transaction, scopeKey, operation.operationKey);
    const POSBusinessOperation reread = co_await again;
    auto refundAgain = originalBusinessRow<POSBusinessRefund>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scopeKey, operation.operationKey});
    const POSBusinessRefund rereadRefund = co_await refundAgain;
    auto delivering = readVerifiedCashDelivery(scope, reread, rereadRefund, &transaction);
    const OriginalCashDeliveryView view = co_await delivering;
    this->scope(scope);
    const bool same = operation == entry.operation && refund == entry.refund &&
                      reread == entry.operation && rereadRefund == entry.refund &&
                      operation.staffNo == fiscal_.currentStaffNo() && view.action() &&
                      readers_->prepaidAdjustmentAction(*view.action()) ==
                          readers_->prepaidAdjustmentAction(entry.action);
    if (!same) failDeliveryRead(kDeliveryReadMemberChanged);
    co_return true;
  }

  std::vector<const OriginalPrepaidAdjustmentRefundMember*> prior;
  for (const OriginalPrepaidAdjustmentRefundMember& member : group.prior) {
    if (member.operation.operationKey == operation.operationKey) prior.push_back(&member);
  }
  if (prior.empty()) co_return false;
  if (prior.size() > 1) failDeliveryRead(kDeliveryReadPriorChanged);
  const OriginalPrepaidAdjustmentRefundMember entry = *prior.front();
  this->scope(scope);
  if (operation != entry.operation || refund != entry.refund ||
      operation.staffNo != fiscal_.currentStaffNo()) {
    failDeliveryRead("Actual prior cash group member changed");
  }
  std::vector<const OriginalCashPrepaymentRefundSource*> sources;
  for (const OriginalCashPrepaymentRefundSource& source : group.sources) {
    if (source.payment().paymentNo == refund.paymentNo &&
        source.operation().operationKey == refund.paymentOperationKey) {
      sources.push_back(&source);
    }
  }
  if (sources.size() != 1) failDeliveryRead(kDeliveryReadPriorChanged);
  const OriginalCashPrepaymentRefundSource source = *sources.front();
  auto verifying = cashPrepaymentRefunds_.verifyOriginalCashPrepaymentRefundFromSource(
      scope, operation, source, &transaction);
  const POSBusinessRefund verified = co_await verifying;
  auto delivering = readVerifiedCashDelivery(scope, operation, verified, &transaction);
  const OriginalCashDeliveryView view = co_await delivering;
  this->scope(scope);
  const bool same = verified == entry.refund && operation.staffNo == fiscal_.currentStaffNo() &&
                    view.action() &&
                    readers_->prepaidAdjustmentAction(*view.action()) ==
                        readers_->prepaidAdjustmentAction(entry.action);
  if (!same) failDeliveryRead(kDeliveryReadPriorChanged);
  co_return true;
}

QCoro::Task<bool> OriginalCashDeliveryRecovery::releasedLegacyRefund(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation) {
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessOperationAuthority(
      scope, operation, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  const QString authorizationNo = grant.authorization().authorizationNo();
  auto requesting = originalBusinessRow<POSFiscalAuthorizationRequest>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND authorization_no = ?"),
      {scope.scopeKey(), authorizationNo});
  const POSFiscalAuthorizationRequest request = co_await requesting;
  if (!request.businessSealJson) co_return false;
  auto sealing = fiscal_.businessSeal().readBusinessSeal(scope, authorizationNo, &transaction);
  const OfflineBusinessSealCommand seal = co_await sealing;
  LocalCloudHandoverJournal handovers(database_);
  auto reading = handovers.read(scope, operation.staffNo, authorizationNo, &transaction);
  const std::optional<LocalCloudHandoverState> state = co_await reading;
  if (!state) co_return false;
  const std::optional<OfflineCloudHandoverReceipt> release =
      state->receipt(QStringLiteral("release"));
  const std::optional<OfflineBusinessSealCommand> handed = state->seal();
  if (!release || !handed || handed->sealText() != seal.sealText()) co_return false;
  const DeliveryReadJson sealed = seal.values();
  const DeliveryReadJson& finalSequence = originalMember(sealed, "final_operation_sequence");
  if (!isOriginalInteger(finalSequence, operation.operationSequence, kOriginalSafeIntegerMax)) {
    co_return false;
  }
  release->requireOriginal(seal, QStringLiteral("released"));
  co_return true;
}

// ---- the cashier's steps ----

OriginalCashDeliveryJournal OriginalCashDeliveryRecovery::deliveryJournal(
    const LocalFiscalScope& scope) const {
  return OriginalCashDeliveryJournal(database_, [this, scope] {
    this->scope(scope);
    return true;
  });
}

QCoro::Task<OriginalCashDeliveryAction> OriginalCashDeliveryRecovery::initialiseCashDelivery(
    LocalFiscalScope scope, POSBusinessOperation refund, PosTransaction* transaction) {
  OriginalCashDeliveryJournal journal = deliveryJournal(scope);
  auto ensuring = journal.ensureNew(cashDeliverySource(scope, refund), fiscal_.currentStaffNo(),
                                    refund.occurredAtMillis, transaction);
  OriginalCashDeliveryAction action = co_await ensuring;
  co_return action;
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::beginCashDelivery(
    LocalFiscalScope scope, QString attemptKey, qint64 expectedRevision, QString operationKey,
    PosTransaction* transaction) {
  return cashDeliveryStep(std::move(scope), std::move(attemptKey), expectedRevision,
                          std::move(operationKey), true, transaction);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::confirmCashDelivery(
    LocalFiscalScope scope, QString attemptKey, qint64 expectedRevision, QString operationKey,
    PosTransaction* transaction) {
  return cashDeliveryStep(std::move(scope), std::move(attemptKey), expectedRevision,
                          std::move(operationKey), false, transaction);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::cashDeliveryStep(
    LocalFiscalScope scope, QString attemptKey, qint64 expectedRevision, QString operationKey,
    bool begin, PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> body =
      [this, scope, attemptKey, expectedRevision, operationKey, begin](PosTransaction& joined) {
        return cashDeliveryStepIn(joined, scope, attemptKey, expectedRevision, operationKey, begin);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::cashDeliveryStepIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString attemptKey,
    qint64 expectedRevision, QString operationKey, bool begin) {
  auto reading = readCashDelivery(scope, operationKey, &transaction);
  const OriginalCashDeliveryView found = co_await reading;
  const bool notStarted =
      !found.action() || found.action()->state() == OriginalCashDeliveryState::notStarted;
  OriginalCashDeliveryJournal journal = deliveryJournal(scope);
  if (begin) {
    // Only the first begin needs the authority and the open shift: a delivery already begun
    // must still be answerable after the shift closed.
    if (found.action() && notStarted) {
      auto authorizing = fiscal_.chain().checkCurrentBusinessAuthority(
          scope, QSet<QString>{QStringLiteral("payment.refund")}, &transaction);
      co_await authorizing;
      auto shifting = shift(scope, found.refund().shiftNo, true, &transaction);
      co_await shifting;
    }
    auto starting = journal.start(found.source(), fiscal_.currentStaffNo(), attemptKey,
                                  expectedRevision, deliveryNowMillis(), &transaction);
    co_await starting;
  } else {
    auto confirming = journal.confirm(found.source(), fiscal_.currentStaffNo(), attemptKey,
                                      expectedRevision, deliveryNowMillis(), &transaction);
    co_await confirming;
  }
  auto again = readCashDelivery(scope, operationKey, &transaction);
  const OriginalCashDeliveryView reached = co_await again;
  co_return OriginalCashDeliveryView(reached.source(), reached.refund(), reached.action(),
                                     begin && notStarted);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliveryRecovery::readCashDeliverySource(
    LocalFiscalScope scope, std::function<bool()> requireCurrent, QString operationKey,
    PosTransaction* transaction) {
  const QString reader = fiscal_.currentStaffNo();
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> body =
      [this, scope, requireCurrent, operationKey,
       reader](PosTransaction& joined) -> QCoro::Task<OriginalCashDeliveryView> {
    const auto guard = [this, scope, requireCurrent, reader] {
      historyScope(scope);
      if (fiscal_.currentStaffNo() != reader || !requireCurrent || !requireCurrent()) {
        failDeliveryRead("Current cash delivery source reader changed");
      }
    };
    guard();
    validateFiscalReference(operationKey);
    const QString scopeKey = scope.scopeKey();
    std::function<DeliveryViewLookup(PosSqlConnection&)> looking =
        [scopeKey, reader, operationKey](PosSqlConnection& c) {
          return deliveryViewLookup(c, scopeKey, reader, operationKey);
        };
    auto lookup = fiscalDataRun(*database_, &joined, std::move(looking));
    const auto found = std::make_shared<const DeliveryViewLookup>(co_await lookup);
    if (found->view) {
      guard();
      OriginalCashDeliveryView kept = *found->view;
      co_return kept;
    }
    auto reading = originalBusinessOperationRow(*database_, &joined, scopeKey, operationKey);
    const POSBusinessOperation operation = co_await reading;
    guard();
    auto verifying = localCashRefund_.verifiedRefundSource(scope, operation, true, &joined);
    const POSBusinessRefund refund = co_await verifying;
    guard();
    auto delivering = readVerifiedCashDelivery(scope, operation, refund, &joined);
    OriginalCashDeliveryView view = co_await delivering;
    guard();
    if (found->rowid && isSettledDelivery(view) && isPlainDeliveryRefund(operation)) {
      std::function<void(PosSqlConnection&)> keeping = [found, view](PosSqlConnection& c) {
        keepDeliveryView(c, *found, view);
      };
      auto keep = fiscalDataRun(*database_, &joined, std::move(keeping));
      co_await keep;
    }
    co_return view;
  };
  return database_->transaction(transaction, std::move(body));
}

// ---- a supervisor's review ----

QCoro::Task<OriginalCashDeliveryRecovery::RecoveryReview>
OriginalCashDeliveryRecovery::recoveryReview(LocalFiscalScope scope, PosTransaction& transaction,
                                             qint64 confirmedPage) {
  historyScope(scope);
  const QString scopeKey = scope.scopeKey();
  auto plan = std::make_shared<RecoveryReviewPlan>();
  const qint64 bound = std::clamp<qint64>(confirmedPage, 1, kDeliveryReadRowBound);
  std::function<std::pair<QStringList, QStringList>(PosSqlConnection&)> planning =
      [scopeKey, plan, bound](PosSqlConnection& c) {
        return recoveryReviewRows(c, scopeKey, *plan, bound);
      };
  auto planned = fiscalDataRun(*database_, &transaction, std::move(planning));
  const std::pair<QStringList, QStringList> rows = co_await planned;
  historyScope(scope);
  co_return RecoveryReview{rows.first, rows.second, plan, plan->more, plan->throughRowid};
}

QCoro::Task<void> OriginalCashDeliveryRecovery::keepRecoveryReview(RecoveryReview review,
                                                                   PosTransaction& transaction) {
  const auto plan = std::static_pointer_cast<const RecoveryReviewPlan>(review.plan);
  if (!plan) co_return;
  std::function<void(PosSqlConnection&)> keeping = [plan](PosSqlConnection& c) {
    auto proof = std::make_shared<KeptRecoveryProof>();
    proof->throughRowid = plan->throughRowid;
    for (size_t i = 0; i < kDeliveryPrefixWatchCount; ++i)
      keepFiscalValue(c, kDeliveryPrefixWatches[i], plan->stamps[i], plan->key, proof);
  };
  auto kept = fiscalDataRun(*database_, &transaction, std::move(keeping));
  co_await kept;
}

// ---- the business seal ----

QCoro::Task<void> OriginalCashDeliveryRecovery::precheckBusinessSealCashDeliveryStatus(
    LocalFiscalScope scope, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, scope](PosTransaction& joined) -> QCoro::Task<void> {
    auto checking = ownDeliveriesConfirmed(joined, scope);
    if (co_await checking) {
      this->scope(scope);
      co_return;
    }
    OriginalCashDeliveryOptions options;
    options.allowReleasedLegacyHistory = true;
    auto resolving = requireCashDeliveriesResolved(scope, options, &joined);
    co_await resolving;
  };
  return database_->transaction(transaction, std::move(body));
}

// Whether every refund of the scope is the current employee's with a confirmed delivery; the
// first that is not ends the walk, and the full pending check decides. With `page`, at most its
// count of refunds beyond what is kept is walked and `page->more` says whether some are left.
QCoro::Task<bool> OriginalCashDeliveryRecovery::ownDeliveriesConfirmed(PosTransaction& transaction,
                                                                       LocalFiscalScope scope,
                                                                       DeliveryPage* page) {
  this->scope(scope);
  const QString reader = fiscal_.currentStaffNo();
  const DeliverySelection selection = deliverySelection(scope.scopeKey(), {});
  std::function<OwnDeliveryPlan(PosSqlConnection&)> planning =
      [selection, reader](PosSqlConnection& c) { return ownDeliveryPlan(c, selection, reader); };
  auto planned = fiscalDataRun(*database_, &transaction, std::move(planning));
  const auto plan = std::make_shared<const OwnDeliveryPlan>(co_await planned);
  if (plan->throughNo) {
    // The kept refunds it passes unread: the scope and reader are checked as after each read.
    fiscal_.consumerImplementation().requireScope(scope);
    historyScope(scope);
    if (fiscal_.currentStaffNo() != reader) co_return false;
  }
  auto kept = std::make_shared<KeptOwnDeliveries>();
  kept->highestRowid = plan->highestRowid;
  kept->throughNo = plan->throughNo;
  kept->unconfirmed = plan->unconfirmed;
  // The kept rows proven again first: below where the walk goes on, in refund order, so the first
  // that fails is the one a walk from the first refund would meet.
  for (size_t at = 0; at < plan->again.size(); at += kDeliveryReadRowBound) {
    const auto from = plan->again.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<qint64> chunk(
        from, from + static_cast<std::ptrdiff_t>(
                         std::min<size_t>(kDeliveryReadRowBound, plan->again.size() - at)));
    std::function<std::vector<POSBusinessRefund>(PosSqlConnection&)> reading =
        [chunk](PosSqlConnection& c) { return deliveryRefundRows(c, chunk); };
    auto read = fiscalDataRun(*database_, &transaction, std::move(reading));
    const std::vector<POSBusinessRefund> rows = co_await read;
    for (size_t i = 0; i < rows.size(); ++i) {
      auto passing = ownDeliveryPasses(transaction, scope, reader, rows[i]);
      const std::optional<bool> granted = co_await passing;
      if (!granted) co_return false;
      if (*granted) kept->again.push_back(chunk[i]);
    }
  }
  // Then on in refund order. The first refund of a colleague or without a confirmed delivery ends
  // the walk, and on a terminal of several employees that comes early: the rows are read in
  // chunks that grow to the bound of one read, so an early end reads a few rows.
  bool passed = true;
  bool more = false;
  qint64 walked = 0;
  for (size_t chunkRows = 16; passed;
       chunkRows = std::min<size_t>(2 * chunkRows, kDeliveryReadRowBound)) {
    const qint64 left = page ? page->refunds - walked : static_cast<qint64>(chunkRows);
    if (left <= 0) {
      more = true;
      break;
    }
    const size_t limit = std::min(chunkRows, static_cast<size_t>(left));
    std::function<std::pair<std::vector<qint64>, std::vector<POSBusinessRefund>>(PosSqlConnection&)>
        reading = [selection, throughNo = kept->throughNo, limit](PosSqlConnection& c) {
          std::vector<qint64> rowids = deliveryRefundsAfter(c, selection, throughNo, limit);
          std::vector<POSBusinessRefund> rows =
              rowids.empty() ? std::vector<POSBusinessRefund>{} : deliveryRefundRows(c, rowids);
          return std::make_pair(std::move(rowids), std::move(rows));
        };
    auto read = fiscalDataRun(*database_, &transaction, std::move(reading));
    const auto [rowids, rows] = co_await read;
    for (size_t i = 0; i < rows.size() && passed; ++i) {
      auto passing = ownDeliveryPasses(transaction, scope, reader, rows[i]);
      const std::optional<bool> granted = co_await passing;
      passed = granted.has_value();
      if (!passed) break;
      if (*granted) kept->again.push_back(rowids[i]);
      kept->throughNo = rows[i].refundNo;
      ++walked;
    }
    if (rows.size() < limit) break;
  }
  std::function<void(PosSqlConnection&)> keeping = [plan, kept](PosSqlConnection& c) {
    keepOwnDeliveries(c, *plan, kept);
  };
  auto keep = fiscalDataRun(*database_, &transaction, std::move(keeping));
  co_await keep;
  if (page) page->more = passed && more;
  co_return passed;
}

// Whether the refund is the reader's own with a confirmed delivery (none when not), and whether
// that rests on a supervisor's grant.
QCoro::Task<std::optional<bool>> OriginalCashDeliveryRecovery::ownDeliveryPasses(
    PosTransaction& transaction, LocalFiscalScope scope, QString reader, POSBusinessRefund row) {
  auto reading =
      originalBusinessOperationRow(*database_, &transaction, scope.scopeKey(), row.operationKey);
  const POSBusinessOperation operation = co_await reading;
  if (operation.staffNo != reader) co_return std::nullopt;
  auto delivering = readVerifiedCashDelivery(scope, operation, row, &transaction);
  const OriginalCashDeliveryView view = co_await delivering;
  fiscal_.consumerImplementation().requireScope(scope);
  historyScope(scope);
  if (fiscal_.currentStaffNo() != reader || !view.action() ||
      view.action()->state() != OriginalCashDeliveryState::confirmed) {
    co_return std::nullopt;
  }
  co_return view.action()->events().back().recovery().has_value();
}

QCoro::Task<bool> OriginalCashDeliveryRecovery::walkOwnDeliveriesPage(LocalFiscalScope scope,
                                                                      qint64 refunds) {
  auto page = std::make_shared<DeliveryPage>();
  page->refunds = std::max<qint64>(refunds, 1);
  std::function<QCoro::Task<bool>(PosTransaction&)> body = [this, scope,
                                                            page](PosTransaction& joined) {
    return ownDeliveriesConfirmed(joined, scope, page.get());
  };
  return walkedDeliveryPage(*database_, page, std::move(body));
}

}  // namespace pos
