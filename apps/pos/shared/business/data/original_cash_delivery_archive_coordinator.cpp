/*
 * Proves cash refunds from local rows, sends their confirmed delivery decisions to the service as
 * archive commands, and rebuilds a local delivery row from an archived one. History, pending and
 * status reads run in read transactions and reuse proofs kept with the database connection.
 * Archiving captures a command in one transaction, sends it outside any transaction, then stores
 * the receipt in another; restoring likewise reads, fetches, checks and then writes. Both act
 * through a table of runs in flight, so concurrent callers for one key share a result. Session,
 * binding and staff rights are checked again after waits, because they may change meanwhile.
 */
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using ArchiveJson = nlohmann::ordered_json;
using ArchiveFlight = std::shared_ptr<PosSharedOutcome<bool>>;

// Held by shared pointer and passed into the coroutines by value, so work in flight keeps it alive
// after the coordinator itself is gone.
struct OriginalCashDeliveryArchiveCoordinator::State {
  OriginalCashDeliveryArchiveParts parts;
  // Noted once by the constructor and compared by each guard. After the client's session scope
  // changes, this coordinator refuses all guarded work and a new one has to be built.
  QString sessionScope;
  // Keyed by act and refund key together, for example "archive:K" and "restore:K", so the two acts
  // on one refund are separate entries.
  std::map<QString, ArchiveFlight> runs;
};

namespace {

using ArchiveState = OriginalCashDeliveryArchiveCoordinator::State;
using SharedArchive = std::shared_ptr<ArchiveState>;

// The same figure is used for writing the command, for fingerprinting it and for checking a stored
// one. Lowering it could make a command that is already stored fail its check.
constexpr qint64 kArchiveCommandBudget = 32768;
// Both the SQL page size and the divisor of the page count; the two uses have to stay equal or
// pages would skip or repeat refunds.
constexpr qint64 kArchiveHistoryLimit = 4096;
const char* const kArchiveApprove = "pos.approval.approve";

constexpr const char* kArchiveAuthorityChanged =
    "Current authenticated cash archive authority changed";
constexpr const char* kArchiveSourceChanged = "Current cash archive source authority changed";
constexpr const char* kArchiveInstallation =
    "Current original cash archive installation unavailable";
constexpr const char* kArchiveBindingChanged = "Cash archive binding changed";
constexpr const char* kArchiveReviewBindingChanged = "Cash archive binding changed during review";
constexpr const char* kArchiveOwnerChanged = "Original cash refund owner changed";
constexpr const char* kArchiveOwnerRequired = "Verified original owner required";
constexpr const char* kArchiveOnlyConfirmed =
    "Only verified complete original delivery may be archived";
constexpr const char* kArchiveCommandChanged = "Original archive command changed";
constexpr const char* kArchiveCaptureConcurrent = "Cash archive capture changed concurrently";
constexpr const char* kArchiveUploadSession = "Cash archive upload session changed";
constexpr const char* kArchiveDecisionChanged = "Original decision changed during archive";
constexpr const char* kArchiveReceiptKept = "Original archive receipt cannot be replaced";
// The recovery authority's own text for a decision whose authorization row is gone.
constexpr const char* kArchiveRecoveryMissing = "Original signed recovery authority missing";

// Being noreturn lets callers dereference an optional straight after the check that calls this.
// The thrown type matters too: the status read treats a PosStateError from the view as an
// unreadable decision, while other errors pass through it.
[[noreturn]] void archiveFails(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// An unset callback or a missing core counts as not current, so incomplete parts refuse work
// instead of passing.
bool archiveCurrent(const ArchiveState& s) {
  const OriginalCashDeliveryArchiveParts& p = s.parts;
  return p.isCurrent && p.isCurrent() && p.core && p.core->available();
}

// Ties the client to the session noted at construction and to the paired terminal. It is cheap and
// synchronous, so it is repeated around waits, where the session, the address or the tokens may
// have changed.
void archiveGuard(const ArchiveState& s) {
  const OriginalCashDeliveryArchiveParts& p = s.parts;
  if (!archiveCurrent(s) || p.client.requestSessionScope() != s.sessionScope) {
    archiveFails(kArchiveAuthorityChanged);
  }
  // The base address must be the pairing's origin with no path or a bare "/". An address on the
  // right origin but with a path such as "/api" is refused.
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(p.client.baseUrl());
  if (!address || (!address->path.isEmpty() && address->path != QLatin1String("/")) ||
      address->origin != p.pairing.origin() ||
      p.client.terminalId() != QString::number(p.pairing.terminalId()) ||
      p.client.terminalToken().isEmpty() || p.client.staffSessionToken().isEmpty()) {
    archiveFails(kArchiveAuthorityChanged);
  }
}

// Answers instead of throwing, because it also serves as the callback handed to the readers. One's
// own refunds need no permission; another employee's need the approval permission and a
// coordinator that is not limited to its own history.
bool archiveAllowedSource(const ArchiveState& s, const QString& staffNo) {
  if (!archiveCurrent(s)) return false;
  if (staffNo == s.parts.staffNo) return true;
  if (s.parts.ownHistoryOnly || !s.parts.permission) return false;
  return s.parts.permission(QString::fromLatin1(kArchiveApprove));
}

// The session is checked before the staff rule, so a lapsed session is reported as such and not as
// a lost right to the source.
void archiveGuardSource(const ArchiveState& s, const QString& staffNo) {
  archiveGuard(s);
  if (!archiveAllowedSource(s, staffNo)) archiveFails(kArchiveSourceChanged);
}

// Run at the end of a walk over many refunds: the permission may have been withdrawn since the
// first of them passed. The guard is repeated per owner because the callbacks behind it may change
// their answer between two calls.
void archiveOwnersAllowed(const ArchiveState& s, const std::set<QString>& owners) {
  for (const QString& owner : owners) {
    archiveGuard(s);
    if (!archiveAllowedSource(s, owner)) archiveFails(kArchiveSourceChanged);
  }
}

// The active binding's scope of the pairing; the binding is read through `transaction` when given.
QCoro::Task<LocalFiscalScope> archiveScope(SharedArchive s, PosTransaction* transaction) {
  // The guard stands on both sides of the read, so a scope found under one session is not handed
  // on under another.
  archiveGuard(*s);
  auto reading = s->parts.identity->binding(s->parts.pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await reading;
  archiveGuard(*s);
  // A binding that exists but has any status other than "active" is refused exactly like an absent
  // one.
  if (!bound || bound->status() != QLatin1String("active")) archiveFails(kArchiveInstallation);
  LocalFiscalScope scope = bound->scope();
  scope.validate();
  co_return scope;
}

// Confirms after a wait that the work still belongs to the same installation. With an owner given,
// the owner's right is checked before and after the binding read; with none, just the session and
// the binding are.
QCoro::Task<void> archiveSame(SharedArchive s, LocalFiscalScope scope, std::optional<QString> owner,
                              PosTransaction* transaction) {
  if (owner) archiveGuardSource(*s, *owner);
  auto reading = archiveScope(s, transaction);
  const LocalFiscalScope again = co_await reading;
  // The binding is compared by scope key, so a rebinding between two steps of a run stops it
  // before it mixes rows of two scopes.
  if (again.scopeKey() != scope.scopeKey()) archiveFails(kArchiveBindingChanged);
  if (owner) archiveGuardSource(*s, *owner);
}

// An empty receipt is a normal result, meaning that the service has not accepted the refund yet.
// The owner is filled in either way.
struct ArchiveRefund {
  std::optional<OfflineOriginalCashRefundReceipt> receipt;
  QString owner;
};

// The refund's verified final receipt (none while the service has not accepted it) and its one
// owner, every staff number the repository meets for it passing the source guard.
QCoro::Task<ArchiveRefund> archiveRefund(SharedArchive s, LocalFiscalScope scope, QString key,
                                         PosTransaction* transaction) {
  // Shared between this coroutine and the callback, which the reader may copy; a plain local
  // copied into the callback would leave the outer value empty.
  auto owner = std::make_shared<std::optional<QString>>();
  std::function<void(const QString&)> sourceStaff = [s, owner](const QString& staffNo) {
    archiveGuardSource(*s, staffNo);
    // Two different staff numbers for one refund stop the read at once. The same number met
    // several times is fine.
    if (*owner && **owner != staffNo) archiveFails(kArchiveOwnerChanged);
    *owner = staffNo;
  };
  // Unlike the guard, this leaves out the session and address comparison; those are covered by the
  // staff callback and by the binding check after the read.
  std::function<bool()> current = [s] { return archiveCurrent(*s); };
  LocalBusinessRepository& business = s->parts.business;
  auto reading = business.readers().readCashDeliveryRefundReceipt(
      business, scope, key, current, sourceStaff, s->parts.pairing.restaurantId(),
      s->parts.pairing.terminalId(), transaction);
  std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await reading;
  // A reader that reported no staff number has proven no owner, so the result is refused even if a
  // receipt came back.
  if (!*owner) archiveFails(kArchiveOwnerRequired);
  const QString found = **owner;
  auto checking = archiveSame(s, scope, found, transaction);
  co_await checking;
  ArchiveRefund result{std::move(receipt), found};
  co_return result;
}

// This reference is what links an archive receipt to the refund's own receipt wherever
// requireOriginal is called.
QString archiveRefundReference(const OfflineOriginalCashRefundReceipt& receipt) {
  return originalText(receipt.values().at("receipt_reference"));
}

QCoro::Task<OriginalCashDeliveryView> archiveView(SharedArchive s, LocalFiscalScope scope,
                                                  QString key, QString owner,
                                                  PosTransaction* transaction) {
  // The owner and the state are captured by value and the right is evaluated when the reader asks,
  // not now, so a permission lost during the read still counts.
  std::function<bool()> allowed = [s, owner] { return archiveAllowedSource(*s, owner); };
  auto reading = s->parts.business.cashDeliveryRecovery().readCashDeliverySource(scope, allowed,
                                                                                 key, transaction);
  OriginalCashDeliveryView view = co_await reading;
  co_return view;
}

// Gives the raw delivery row, which holds the stored command and archive receipt beside the
// history. The rows are handed on after the binding and owner have been checked again; no row
// gives an empty optional and is not an error here.
QCoro::Task<std::optional<POSCashDeliveryAction>> archiveRow(SharedArchive s,
                                                             LocalFiscalScope scope, QString key,
                                                             QString owner,
                                                             PosTransaction& transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSCashDeliveryAction>(PosSqlConnection&)> step =
      [scopeKey, key](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryAction>(
            QStringLiteral("WHERE scope_key = ? AND refund_operation_key = ? LIMIT 1"),
            {scopeKey, key});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSCashDeliveryAction> rows = co_await reading;
  auto checking = archiveSame(s, scope, owner, &transaction);
  co_await checking;
  std::optional<POSCashDeliveryAction> row;
  if (!rows.empty()) row = rows.front();
  co_return row;
}

// False both when there is no decision and when the decision stands in any state but confirmed.
bool archiveConfirmed(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed;
}

// ---- what the connection keeps of the history's proofs ----
// A refund proven once (its owner, its final receipt and, once asked, its status) stays proven
// with the connection while none of the rows it rests on is written: its refund row, its
// operation and its delivery row. A recovery authorization written drops every kept status (the
// row does not tell which decision rests on it). Another connection's commit, an undo or any
// doubt drops everything, and every refund is proven again. Only plain cash refunds are kept: an
// advance's, a pair's or an adjustment's refund rests on rows of other tables and is proven on
// every read. Kept in read transactions too: the reads write nothing and hold no write lock.

constexpr FiscalKeptWatch kArchiveWatches[] = {
    {"archive_history_refunds", "pos_business_refunds", "", "", true},
    {"archive_history_operations", "pos_business_operations", "%1.operation_type = 'refund.cash'",
     "", true},
    {"archive_history_actions", "pos_cash_delivery_actions", "", "", true},
    {"archive_history_recoveries", "pos_cash_delivery_recovery_authorizations", "", "", true},
};
// Sizes the stamp and rowid arrays. The proof reader addresses the watches by position (refunds 0,
// operations 1, actions 2, recoveries 3), so a reordered or added watch needs that function
// changed as well.
constexpr size_t kArchiveWatchCount = std::size(kArchiveWatches);
// How many refunds one short read transaction of a first proof proves, so that an append waits
// for one such page at most.
constexpr size_t kArchiveProofPage = 16;

// An empty receipt is itself a kept finding, and an empty status means that no status has been
// asked or that it was dropped. Neither means that the refund is unproven; that is told by the
// absence of an entry.
struct ArchiveProof {
  QString owner;
  std::optional<OfflineOriginalCashRefundReceipt> receipt;
  std::optional<CashDeliveryArchiveStatus> status;
};

// Grown while a read proves more; only the connection's own transactions, one at a time, touch it.
struct ArchiveProofs {
  // Mutable because plans and the connection hold the set by pointer to const, while reads add to
  // and erase from it in place. A change is therefore seen at once by each holder of the same
  // pointer.
  mutable std::map<qint64, ArchiveProof> rows;
};

struct ArchiveRowRef {
  qint64 rowid = 0;
  QString key;
  // False keeps a refund out of the proofs altogether: it is neither looked up there nor added, so
  // its proof runs anew on each call.
  bool plain = false;
};

// The refunds one read walks: one by its key, or a page of the history.
struct ArchiveSelection {
  QString scopeKey;
  std::optional<QString> staffNo;  // none: every employee's
  std::optional<QString> key;
  // Counted from zero and multiplied into the OFFSET; unused when a key selects a single refund,
  // which leaves it at 0.
  qint64 page = 0;
};

// What one transaction works from: the rows to walk, the proofs to reuse and the stamps under
// which grown proofs are put back.
struct ArchivePlan {
  // Taken before any row is proven, so a write after the stamp is seen as newer than the proofs
  // stored with it.
  FiscalKeptStamp stamps[kArchiveWatchCount];
  std::string keptKey;
  std::shared_ptr<const ArchiveProofs> proofs;
  std::vector<ArchiveRowRef> rows;
  // Counts the refunds across all pages under the same staff filter; a selection by key leaves it
  // 0.
  qint64 total = 0;  // refunds of the history
};
using SharedArchivePlan = std::shared_ptr<const ArchivePlan>;

// Restaurant and terminal are part of the key because the refund reader takes both when it proves
// a receipt. The employee is not, so proofs outlive a change of staff and the owner's guard has to
// run on each use of one.
std::string archiveKeptKey(const ArchiveState& s, const QString& scopeKey) {
  return (QStringLiteral("archive-proofs:") + scopeKey + u':' +
          QString::number(s.parts.pairing.restaurantId()) + u':' +
          QString::number(s.parts.pairing.terminalId()))
      .toStdString();
}

// The refund rowids the rows written since rest on; none when one of those rows is gone.
std::optional<std::vector<qint64>> archiveWrittenRefunds(PosSqlConnection& c, const char* table,
                                                         const char* refundJoin,
                                                         const std::vector<qint64>& written) {
  // Turns written rows of a watched table into the refunds whose proofs they touch. An empty list
  // needs no query.
  std::vector<qint64> refunds;
  if (written.empty()) return refunds;
  const QString list = fiscalRowidList(written);
  const QString source = QLatin1String(table);
  // Rowids may repeat in the list while COUNT sees each row once, so the comparison uses distinct
  // values. For [7, 7, 9] it expects 2; if row 9 has been deleted the count is 1 and the result is
  // none, since the refund it belonged to can no longer be found by the join.
  const std::set<qint64> distinct(written.begin(), written.end());
  const auto found =
      c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + source +
                   QStringLiteral(" WHERE rowid IN (SELECT value FROM json_each(?))"),
               {list});
  const qint64* count = found ? std::get_if<qint64>(&*found) : nullptr;
  if (!count || *count != static_cast<qint64>(distinct.size())) return std::nullopt;
  // A written row that joins to no refund adds nothing, and one refund may appear several times;
  // the caller erases by rowid, so repeats do no harm.
  for (const PosResultRow& row : c.select(
           QStringLiteral("SELECT r.rowid FROM ") + source +
               QStringLiteral(" w JOIN pos_business_refunds r ON ") + QLatin1String(refundJoin) +
               QStringLiteral(" WHERE w.rowid IN (SELECT value FROM json_each(?))"),
           {list})) {
    if (const qint64* rowid = std::get_if<qint64>(&row.at(0))) refunds.push_back(*rowid);
  }
  return refunds;
}

// What is kept, less what the rows written since rest on; nothing on any doubt.
std::shared_ptr<const ArchiveProofs> archiveKeptProofs(PosSqlConnection& c, ArchivePlan& plan) {
  std::optional<FiscalKept<ArchiveProofs>> kept;
  std::vector<qint64> written[kArchiveWatchCount];
  // Turns false at the first watch with nothing kept, or with a different set kept, and stays
  // false for the watches after it.
  bool trusted = true;
  for (size_t i = 0; i < kArchiveWatchCount; ++i) {
    // Stamps are taken for all four watches even once trust is lost, because the plan needs the
    // full set to store its new proofs.
    plan.stamps[i] = fiscalKeptStamp(c, kArchiveWatches[i]);
    auto value =
        trusted ? fiscalKept<ArchiveProofs>(c, kArchiveWatches[i], plan.stamps[i], plan.keptKey)
                : std::nullopt;
    // The pointers must be identical: keepArchivePlan stores one set under all four watches, so a
    // differing pointer means that they were not kept together.
    trusted = value.has_value() && (!kept || value->value == kept->value);
    if (!trusted) continue;
    // The written rowids are moved out before `value` itself is moved into `kept`; the other order
    // would read from a moved-from object.
    written[i] = std::move(value->written);
    if (!kept) kept = std::move(value);
  }
  // A fresh set instead of a null pointer, so the rest of the read can add proofs without testing
  // for one.
  if (!trusted || !kept) return std::make_shared<const ArchiveProofs>();
  // Just the first three watches lead back to a refund. The fourth, the recovery authorizations,
  // is handled below by dropping statuses.
  const std::optional<std::vector<qint64>> refunds[] = {
      archiveWrittenRefunds(c, "pos_business_refunds", "r.rowid = w.rowid", written[0]),
      archiveWrittenRefunds(c, "pos_business_operations",
                            "r.scope_key = w.scope_key AND r.operation_key = w.operation_key",
                            written[1]),
      archiveWrittenRefunds(
          c, "pos_cash_delivery_actions",
          "r.scope_key = w.scope_key AND r.operation_key = w.refund_operation_key", written[2])};
  for (const auto& rows : refunds) {
    if (!rows) return std::make_shared<const ArchiveProofs>();
  }
  // The kept set is edited in place, and not before all three lists are known to be complete.
  std::map<qint64, ArchiveProof>& proven = kept->value->rows;
  for (const auto& rows : refunds) {
    for (qint64 rowid : *rows) proven.erase(rowid);
  }
  // Owners and receipts stay, so the next read derives the statuses again without proving the
  // refunds again.
  if (!written[3].empty()) {
    for (auto& [rowid, proof] : proven) proof.status.reset();
  }
  return kept->value;
}

// The selection's refunds in history order (a page of at most one read's bound) with what is
// kept of them.
ArchivePlan archivePlan(PosSqlConnection& c, const ArchiveSelection& selection,
                        const std::string& keptKey) {
  // Reads the proofs and the refund rows on one connection within one step, so the plan describes
  // a single state of the database.
  ArchivePlan plan;
  plan.keptKey = keptKey;
  plan.proofs = archiveKeptProofs(c, plan);
  QString where = QStringLiteral("r.scope_key = ?");
  std::vector<PosSqlValue> args{selection.scopeKey};
  // Without a staff number the walk covers all employees. The filter narrows what is listed; the
  // owner found by the proof is still guarded separately.
  if (selection.staffNo) {
    where += QStringLiteral(" AND r.staff_no = ?");
    args.emplace_back(*selection.staffNo);
  }
  // A key picks one refund and skips the count, which just the paged reads need.
  if (selection.key) {
    where += QStringLiteral(" AND r.operation_key = ?");
    args.emplace_back(*selection.key);
  } else {
    const auto total = c.scalar(
        QStringLiteral("SELECT COUNT(*) FROM pos_business_refunds r WHERE ") + where, args);
    plan.total = total ? std::get<qint64>(*total) : 0;
  }
  // A plain cash refund: no advance, adjustment or pair behind it.
  const QString plain = QStringLiteral(
      "COALESCE((SELECT CASE WHEN json_valid(o.payload_json) THEN json_type(o.payload_json, "
      "'$.facts.refund_kind') IS NULL AND json_type(o.payload_json, "
      "'$.facts.consumption_adjustment_refund') IS NULL AND json_type(o.payload_json, "
      "'$.facts.refund_pair') IS NULL ELSE 0 END FROM pos_business_operations o WHERE "
      "o.scope_key = r.scope_key AND o.operation_key = r.operation_key AND o.operation_type = "
      "'refund.cash'), 0)");
  // The count above takes the arguments without an offset, so the offset goes onto a copy. Page 2
  // starts at row 2 * 4096 = 8192.
  std::vector<PosSqlValue> paged = args;
  paged.emplace_back(selection.page * kArchiveHistoryLimit);
  // The rowid breaks ties between refunds of the same millisecond; without it two pages could
  // order such refunds differently and list one twice or not at all.
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT r.rowid, r.operation_key, ") + plain +
                    QStringLiteral(" FROM pos_business_refunds r WHERE ") + where +
                    QStringLiteral(" ORDER BY r.occurred_at_millis ASC, r.rowid ASC LIMIT %1 "
                                   "OFFSET ?")
                        .arg(kArchiveHistoryLimit),
                paged)) {
    const qint64* rowid = std::get_if<qint64>(&row.at(0));
    const QString* key = std::get_if<QString>(&row.at(1));
    const qint64* isPlain = std::get_if<qint64>(&row.at(2));
    // A row without a key is listed too, and its proof refuses it.
    if (rowid) plan.rows.push_back({*rowid, key ? *key : QString(), isPlain && *isPlain == 1});
  }
  return plan;
}

// Stores the same pointer under each watch with the stamp of that watch. Leaving one out would
// make the next read find the set incomplete and start from nothing.
void keepArchivePlan(PosSqlConnection& c, const ArchivePlan& plan) {
  for (size_t i = 0; i < kArchiveWatchCount; ++i) {
    keepFiscalValue(c, kArchiveWatches[i], plan.stamps[i], plan.keptKey, plan.proofs);
  }
}

// The plan is shared because the coroutines that walk it take it by value; they must all see the
// one set of proofs and not copies of it.
QCoro::Task<SharedArchivePlan> archivePlanIn(SharedArchive s, ArchiveSelection selection,
                                             PosTransaction& transaction) {
  const std::string keptKey = archiveKeptKey(*s, selection.scopeKey);
  std::function<SharedArchivePlan(PosSqlConnection&)> step = [selection,
                                                              keptKey](PosSqlConnection& c) {
    return std::make_shared<const ArchivePlan>(archivePlan(c, selection, keptKey));
  };
  auto planning = transaction.run(std::move(step));
  SharedArchivePlan plan = co_await planning;
  co_return plan;
}

// Called after the walk, when the proofs have grown. If a refund is refused earlier, this step is
// not reached in that transaction.
QCoro::Task<void> keepArchivePlanIn(SharedArchivePlan plan, PosTransaction& transaction) {
  std::function<void(PosSqlConnection&)> step = [plan](PosSqlConnection& c) {
    keepArchivePlan(c, *plan);
  };
  auto keeping = transaction.run(std::move(step));
  co_await keeping;
}

// Runs the body in a transaction of the read kind. The bodies given to it must not write to
// tables; keeping proofs on the connection is allowed.
template <class T>
QCoro::Task<T> archiveReading(SharedArchive s,
                              std::function<QCoro::Task<T>(PosTransaction&)> body) {
  auto running =
      s->parts.business.database()->transaction(std::move(body), PosTransactionKind::Read);
  T result = co_await running;
  co_return result;
}

// ---- history and status ----

// The refund's proof, as kept or made now; a plain refund's is kept with the plan.
QCoro::Task<ArchiveRefund> archiveProven(SharedArchive s, LocalFiscalScope scope,
                                         SharedArchivePlan plan, ArchiveRowRef row,
                                         PosTransaction& transaction) {
  // A kept proof saves the database reads but not the permission check, since the present employee
  // may not be the one for whom it was made.
  std::map<qint64, ArchiveProof>& proven = plan->proofs->rows;
  if (const auto found = row.plain ? proven.find(row.rowid) : proven.end(); found != proven.end()) {
    archiveGuardSource(*s, found->second.owner);
    ArchiveRefund kept{found->second.receipt, found->second.owner};
    co_return kept;
  }
  // If the proof throws, nothing is added, so a refused refund is tried again on the next read.
  auto proving = archiveRefund(s, scope, row.key, &transaction);
  ArchiveRefund refund = co_await proving;
  // The status starts out empty; archiveStatusOf fills it in when one is asked for.
  if (row.plain) proven[row.rowid] = ArchiveProof{refund.owner, refund.receipt, std::nullopt};
  co_return refund;
}

// The status of a proven refund, and whether it may be kept: a view that could not be read is
// not (its reason may pass).
QCoro::Task<std::pair<CashDeliveryArchiveStatus, bool>> archiveStatusFrom(
    SharedArchive s, LocalFiscalScope scope, QString key, ArchiveRefund refund,
    PosTransaction& transaction) {
  using Found = std::pair<CashDeliveryArchiveStatus, bool>;
  // Without a final receipt there is nothing an archive receipt could be compared with, so the
  // delivery row is not read at all.
  if (!refund.receipt) co_return Found{CashDeliveryArchiveStatus::sourcePending(), true};
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  // The refund is proven but this database has no delivery row for it, so the answer is
  // needsRestore and not an error.
  if (!row) co_return Found{CashDeliveryArchiveStatus::needsRestore(), true};

  std::optional<OriginalCashDeliveryView> view;
  // A flag is used because a handler cannot contain co_await, and the follow-up check has to wait
  // for a read.
  bool unreadable = false;
  try {
    auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
    view.emplace(co_await viewing);
    // Inside the try on purpose or not, a failure here lands in the same handler as an unreadable
    // view; the check after the handler tells the two apart.
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
  } catch (const PosStateError&) {
    unreadable = true;
  }
  // If the session, binding or right has lapsed, this check throws and the real cause surfaces. If
  // it passes, the view itself was at fault and needsRestore is reported, marked as not to be
  // kept.
  if (unreadable) {
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
    co_return Found{CashDeliveryArchiveStatus::needsRestore(), false};
  }
  // From here the order decides the answer: an unconfirmed decision is needsRestore even if the
  // row has a receipt, and a confirmed one without a receipt is pendingArchive.
  if (!archiveConfirmed(*view)) co_return Found{CashDeliveryArchiveStatus::needsRestore(), true};
  if (!row->archiveReceiptJson) co_return Found{CashDeliveryArchiveStatus::pendingArchive(), true};

  // The stored receipt is compared again with the scope, the decision and the refund's receipt
  // reference before its own reference is reported; a receipt that does not fit raises an error
  // instead of a status.
  const CashDeliveryArchiveReceipt stored =
      CashDeliveryArchiveReceipt::fromStored(*row->archiveReceiptJson);
  stored.requireOriginal(scope, *view->action(), archiveRefundReference(*refund.receipt));
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
  co_return Found{CashDeliveryArchiveStatus::storedOriginal(stored.receiptReference()), true};
}

// A kept status passes its owner's guard; `alone`, the binding is read again too (a walk over a
// page reads it once a page).
QCoro::Task<CashDeliveryArchiveStatus> archiveStatusOf(SharedArchive s, LocalFiscalScope scope,
                                                       SharedArchivePlan plan, ArchiveRowRef row,
                                                       bool alone, PosTransaction& transaction) {
  // Tries the kept status first, then the kept proof inside archiveProven, then the full reads.
  std::map<qint64, ArchiveProof>& proven = plan->proofs->rows;
  if (const auto found = row.plain ? proven.find(row.rowid) : proven.end();
      found != proven.end() && found->second.status) {
    const CashDeliveryArchiveStatus status = *found->second.status;
    if (alone) {
      auto checking = archiveSame(s, scope, found->second.owner, &transaction);
      co_await checking;
    } else {
      archiveGuardSource(*s, found->second.owner);
    }
    co_return status;
  }
  auto proving = archiveProven(s, scope, plan, row, transaction);
  const ArchiveRefund refund = co_await proving;
  auto deriving = archiveStatusFrom(s, scope, row.key, refund, transaction);
  const std::pair<CashDeliveryArchiveStatus, bool> found = co_await deriving;
  // Kept just for a plain refund and a settled answer, so a view that could not be read is tried
  // again next time.
  if (row.plain && found.second) {
    // archiveProven has added or found this entry a moment ago. The lookup still tests for its
    // absence instead of creating an entry with no owner.
    const auto kept = proven.find(row.rowid);
    if (kept != proven.end()) kept->second.status = found.first;
  }
  co_return found.first;
}

// Without the approval permission, or when limited to own history, the selection is narrowed to
// the present employee's rows, so the walk does not run into other owners' refunds and fail on
// them.
ArchiveSelection archiveSelection(const ArchiveState& s, const LocalFiscalScope& scope,
                                  qint64 page) {
  const bool everyone = !s.parts.ownHistoryOnly && s.parts.permission &&
                        s.parts.permission(QString::fromLatin1(kArchiveApprove));
  ArchiveSelection selection{scope.scopeKey(), std::nullopt, std::nullopt, page};
  if (!everyone) selection.staffNo = s.parts.staffNo;
  return selection;
}

// An empty history still has one page: 0 gives 1, 4096 gives 1 and 4097 gives 2.
qint64 archivePages(qint64 total) {
  return std::max<qint64>(1, (total + kArchiveHistoryLimit - 1) / kArchiveHistoryLimit);
}

// Lists a page's keys after proving each refund on it, so one refund that cannot be proven fails
// the whole page instead of being left out silently.
QCoro::Task<CashDeliveryArchiveHistoryPage> archiveHistoryIn(SharedArchive s, qint64 page,
                                                             PosTransaction& transaction) {
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  auto planning = archivePlanIn(s, archiveSelection(*s, scope, page), transaction);
  const SharedArchivePlan plan = co_await planning;
  CashDeliveryArchiveHistoryPage found;
  found.page = page;
  // Computed from the count and not from the rows read, so a page past the end comes back with no
  // keys but the right number of pages.
  found.pages = archivePages(plan->total);
  std::set<QString> owners;
  for (const ArchiveRowRef& row : plan->rows) {
    auto proving = archiveProven(s, scope, plan, row, transaction);
    const ArchiveRefund refund = co_await proving;
    owners.insert(refund.owner);
    found.keys.append(row.key);
  }
  auto keeping = keepArchivePlanIn(plan, transaction);
  co_await keeping;
  // Kept proofs skip the binding read, so the page checks the binding once here, then the rights
  // to all owners it met.
  auto checking = archiveSame(s, scope, std::nullopt, &transaction);
  co_await checking;
  archiveOwnersAllowed(*s, owners);
  co_return found;
}

QCoro::Task<CashDeliveryArchiveStatus> archiveStatusIn(SharedArchive s, QString key,
                                                       PosTransaction& transaction) {
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  // No staff filter is set: a key of another employee is found and then refused by the owner's
  // guard, instead of looking as if it did not exist.
  ArchiveSelection selection{scope.scopeKey(), std::nullopt, key, 0};
  auto planning = archivePlanIn(s, selection, transaction);
  const SharedArchivePlan plan = co_await planning;
  // No refund row: proven as any other, to its own refusal.
  const ArchiveRowRef row = plan->rows.empty() ? ArchiveRowRef{0, key, false} : plan->rows.front();
  // Asked alone, so a kept status is confirmed against the current binding before it is returned;
  // there is no later page check that would do it.
  auto reading = archiveStatusOf(s, scope, plan, row, true, transaction);
  const CashDeliveryArchiveStatus status = co_await reading;
  auto keeping = keepArchivePlanIn(plan, transaction);
  co_await keeping;
  co_return status;
}

// One page of the pending review: its kept keys, its owners, and the history's size.
QCoro::Task<qint64> archivePendingPageIn(SharedArchive s, LocalFiscalScope scope, qint64 page,
                                         QStringList& kept, std::set<QString>& owners,
                                         PosTransaction& transaction) {
  // `kept` and `owners` are references into the caller's frame. That holds because the caller
  // awaits each page before it goes on.
  auto planning = archivePlanIn(s, archiveSelection(*s, scope, page), transaction);
  const SharedArchivePlan plan = co_await planning;
  for (const ArchiveRowRef& row : plan->rows) {
    auto reading = archiveStatusOf(s, scope, plan, row, false, transaction);
    const CashDeliveryArchiveStatus status = co_await reading;
    // The owner is needed beside the status. For a plain refund this finds the proof just made;
    // any other refund is proven a second time.
    auto proving = archiveProven(s, scope, plan, row, transaction);
    const ArchiveRefund refund = co_await proving;
    owners.insert(refund.owner);
    if (status == CashDeliveryArchiveStatus::pendingArchive()) {
      kept.append(row.key);
    } else if (status == CashDeliveryArchiveStatus::sourcePending()) {
      auto viewing = archiveView(s, scope, row.key, refund.owner, &transaction);
      const OriginalCashDeliveryView view = co_await viewing;
      if (archiveConfirmed(view)) kept.append(row.key);
    }
  }
  auto keeping = keepArchivePlanIn(plan, transaction);
  co_await keeping;
  // Read again per page with its own error text, so a binding changed during a long review is
  // named as such.
  auto rescoping = archiveScope(s, &transaction);
  const LocalFiscalScope again = co_await rescoping;
  if (again.scopeKey() != scope.scopeKey()) archiveFails(kArchiveReviewBindingChanged);
  co_return plan->total;
}

// Every page of the history in one transaction.
QCoro::Task<QStringList> archivePendingIn(SharedArchive s, PosTransaction& transaction) {
  auto scoping = archiveScope(s, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  QStringList kept;
  std::set<QString> owners;
  // Starts at 1 so that the first page is read; its result then sets the real number. A history of
  // 5000 refunds raises it to 2.
  qint64 pages = 1;
  for (qint64 page = 0; page < pages; ++page) {
    auto reviewing = archivePendingPageIn(s, scope, page, kept, owners, transaction);
    pages = archivePages(co_await reviewing);
  }
  auto checking = archiveSame(s, scope, std::nullopt, &transaction);
  co_await checking;
  // Owners gathered over all pages are checked once more before any key is returned.
  archiveOwnersAllowed(*s, owners);
  co_return kept;
}

// A first proof, a short read transaction at a time: proves the page's refunds the connection
// does not keep yet (with their statuses when asked), a proof page each, and keeps them. Stops
// once at most one proof page is left, at the first refusal, or when a transaction finds what the
// last one kept gone (another writer): the caller's one transaction then proves the rest, in
// full on that doubt, and meets any refusal with its own text. The history's size.
QCoro::Task<qint64> archiveWarm(SharedArchive s, qint64 page, bool statuses) {
  // The largest value lets the first pass count as progress whatever number it leaves.
  size_t before = std::numeric_limits<size_t>::max();
  qint64 total = 0;
  for (;;) {
    // `total` is captured by reference, which holds because the transaction is awaited inside the
    // loop while this frame is alive.
    std::function<QCoro::Task<size_t>(PosTransaction&)> body =
        [s, page, statuses, &total](PosTransaction& transaction) -> QCoro::Task<size_t> {
      auto scoping = archiveScope(s, &transaction);
      const LocalFiscalScope scope = co_await scoping;
      auto planning = archivePlanIn(s, archiveSelection(*s, scope, page), transaction);
      const SharedArchivePlan plan = co_await planning;
      total = plan->total;
      std::vector<ArchiveRowRef> todo;
      // Just plain refunds are gathered, since the proof of another kind cannot be kept and
      // proving it here would be wasted.
      for (const ArchiveRowRef& row : plan->rows) {
        const auto found = plan->proofs->rows.find(row.rowid);
        if (row.plain && (found == plan->proofs->rows.end() || (statuses && !found->second.status)))
          todo.push_back(row);
      }
      // With 40 refunds unproven, the first pass proves 16 and leaves 24, the second leaves 8, and
      // the third finds 8, proves nothing and ends the loop. Those 8 are left to the caller's own
      // transaction.
      if (todo.size() <= kArchiveProofPage) co_return size_t{0};
      for (size_t i = 0; i < kArchiveProofPage; ++i) {
        if (statuses) {
          auto reading = archiveStatusOf(s, scope, plan, todo[i], false, transaction);
          co_await reading;
        } else {
          auto proving = archiveProven(s, scope, plan, todo[i], transaction);
          co_await proving;
        }
      }
      // Each pass keeps its gains before its transaction ends; without this the next pass would
      // find the same refunds unproven.
      auto keeping = keepArchivePlanIn(plan, transaction);
      co_await keeping;
      co_return todo.size() - kArchiveProofPage;
    };
    size_t left = 0;
    try {
      auto proving = archiveReading(s, std::move(body));
      left = co_await proving;
    } catch (...) {
      left = 0;
    }
    // If another writer drops the proofs, a pass may leave as many as the one before, say 24 and
    // 24 again. Stopping then keeps the loop from running on without progress.
    if (left == 0 || left >= before) break;
    before = left;
  }
  co_return total;
}

// ---- the archive command ----

const char* const kArchiveCommandKeys[] = {"version", "scope_key", "refund_operation_key", "body",
                                           "idempotency_key"};
// The capture writes exactly these four members, and a stored command is refused if its body has
// more or fewer. A change here has to be made in both places and would refuse commands already
// stored.
const char* const kArchiveBodyKeys[] = {"installation_generation", "original_payload_sha256",
                                        "history_json", "recovery_observed_elapsed_millis"};

// Equal size plus the presence of each name means that no extra member exists, provided the names
// in the list are distinct.
template <std::size_t N>
bool archiveExactKeys(const ArchiveJson& object, const char* const (&keys)[N]) {
  if (!object.is_object() || object.size() != N) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// Derived from scope, refund key and body alone, so the same body gives the same key again. The
// elapsed time is part of the body, which is why a retry must send the stored command and not a
// newly built one.
QString archiveIdempotencyKey(const QString& scopeKey, const QString& key,
                              const ArchiveJson& body) {
  const ArchiveJson keyed{
      {"scope_key", fiscalUtf8(scopeKey)}, {"key", fiscalUtf8(key)}, {"body", body}};
  return QStringLiteral("cash-archive-") + fiscalSnapshotFingerprint(keyed, kArchiveCommandBudget);
}

// A value of another JSON type is unequal and raises no error, so callers can use this directly on
// unproven input.
bool archiveTextIs(const ArchiveJson& value, const QString& expected) {
  return value.is_string() && value == ArchiveJson(fiscalUtf8(expected));
}

// Whether a stored command is the one this decision captured: the same decision, and an elapsed
// time no later than the authorization's observed one now.
bool archiveStoredCommandHolds(const QString& text, const QString& scopeKey, const QString& key,
                               const ArchiveJson& body, std::optional<qint64> elapsed) {
  // The steps go from shape to content: once the exact member names are confirmed, the later at()
  // calls cannot miss a member.
  ArchiveJson stored;
  try {
    stored = readFiscalJson(text);
  } catch (const PosError&) {
    return false;
  }
  if (!archiveExactKeys(stored, kArchiveCommandKeys) ||
      !archiveTextIs(stored.at("scope_key"), scopeKey) ||
      !archiveTextIs(stored.at("refund_operation_key"), key) ||
      fiscalStrictInteger(stored.at("version")) != std::optional<qint64>(1) ||
      !archiveExactKeys(stored.at("body"), kArchiveBodyKeys)) {
    return false;
  }
  const ArchiveJson& storedBody = stored.at("body");
  // Recomputed from the stored body, not from the current one, since the current elapsed time may
  // have moved on and would give another key.
  if (!archiveTextIs(stored.at("idempotency_key"),
                     archiveIdempotencyKey(scopeKey, key, storedBody))) {
    return false;
  }
  const ArchiveJson& storedElapsed = storedBody.at("recovery_observed_elapsed_millis");
  // Presence must agree on both sides: a decision without a recovery authorization goes with a
  // stored null, and one with it goes with a number.
  if (!elapsed) {
    if (!storedElapsed.is_null()) return false;
  } else {
    // A command captured at 500 still holds when the authorization now shows 800. One that claims
    // 900 against 800 does not, nor does a negative number.
    const std::optional<qint64> captured = fiscalStrictInteger(storedElapsed);
    if (!captured || *captured < 0 || *captured > *elapsed) return false;
  }
  for (const char* member :
       {"installation_generation", "original_payload_sha256", "history_json"}) {
    if (storedBody.at(member) != body.at(member)) return false;
  }
  try {
    // The stored text must be its own canonical form, so a text with the right values but other
    // spacing or member order is refused.
    return fiscalCanonicalJson(stored, kArchiveCommandBudget) == text;
  } catch (const PosError&) {
    return false;
  }
}

QCoro::Task<std::optional<qint64>> archiveObservedElapsed(SharedArchive s, QString scopeKey,
                                                          const OriginalCashDeliveryAction& action,
                                                          PosTransaction& transaction) {
  std::optional<CashDeliveryRecoveryDecision> decision;
  // Just the last event is asked for a recovery decision. Without one no supervisor authorization
  // is involved and the body carries null.
  if (!action.events().isEmpty()) decision = action.events().last().recovery();
  if (!decision) co_return std::nullopt;
  const QString authorizationNo = decision->authorizationNo();
  std::function<std::vector<POSCashDeliveryRecoveryAuthorization>(PosSqlConnection&)> step =
      [scopeKey, authorizationNo](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryRecoveryAuthorization>(
            QStringLiteral("WHERE scope_key = ? AND authorization_no = ? LIMIT 2"),
            {scopeKey, authorizationNo});
      };
  auto reading = transaction.run(std::move(step));
  // The query allows two rows so that a duplicate shows up; none and two are refused alike.
  const std::vector<POSCashDeliveryRecoveryAuthorization> rows = co_await reading;
  archiveGuard(*s);
  if (rows.size() != 1) archiveFails(kArchiveRecoveryMissing);
  std::optional<qint64> elapsed = rows.front().lastElapsedMillis;
  co_return elapsed;
}

// Carries the exact command text and the owner across the network call, so the store step can tell
// whether either has changed meanwhile.
struct ArchiveCapture {
  QString command;
  QString owner;
};

// Returns the command to send, either the one already stored with the row or a new one written
// now. It runs in a write transaction, so checking and storing see the same rows.
QCoro::Task<ArchiveCapture> archiveCaptureIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                             PosTransaction& transaction) {
  auto proving = archiveRefund(s, scope, key, &transaction);
  const ArchiveRefund refund = co_await proving;
  // A dependency that has not arrived yet gets its own exception type, which lets callers tell
  // waiting from refusal.
  if (!refund.receipt) throw OriginalCashRefundDependenciesPending();
  auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
  const OriginalCashDeliveryView view = co_await viewing;
  if (!archiveConfirmed(view)) archiveFails(kArchiveOnlyConfirmed);
  const OriginalCashDeliveryAction& action = *view.action();
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  if (!row) archiveFails(kArchiveOnlyConfirmed);
  // A receipt already in the row must fit the decision before another command goes out for it.
  if (row->archiveReceiptJson) {
    CashDeliveryArchiveReceipt::fromStored(*row->archiveReceiptJson)
        .requireOriginal(scope, action, archiveRefundReference(*refund.receipt));
  }

  const QString scopeKey = scope.scopeKey();
  auto observing = archiveObservedElapsed(s, scopeKey, action, transaction);
  const std::optional<qint64> elapsed = co_await observing;
  // The history goes in as the row's exact text, not as parsed JSON, so it can later be compared
  // character for character.
  const ArchiveJson body{
      {"installation_generation", fiscalUtf8(scope.installationGeneration())},
      {"original_payload_sha256", fiscalUtf8(view.source().originalPayloadSha256())},
      {"history_json", fiscalUtf8(row->historyJson)},
      {"recovery_observed_elapsed_millis", elapsed ? ArchiveJson(*elapsed) : ArchiveJson()}};
  const ArchiveJson command{
      {"version", 1},
      {"scope_key", fiscalUtf8(scopeKey)},
      {"refund_operation_key", fiscalUtf8(key)},
      {"body", body},
      {"idempotency_key", fiscalUtf8(archiveIdempotencyKey(scopeKey, key, body))}};
  const QString text = fiscalCanonicalJson(command, kArchiveCommandBudget);

  // A stored command takes precedence over the one just built. Sending its exact text again
  // repeats the first idempotency key even though the elapsed time has grown since.
  if (row->archiveCommandJson) {
    if (!archiveStoredCommandHolds(*row->archiveCommandJson, scopeKey, key, body, elapsed)) {
      archiveFails(kArchiveCommandChanged);
    }
    auto checking = archiveSame(s, scope, refund.owner, &transaction);
    co_await checking;
    ArchiveCapture captured{*row->archiveCommandJson, refund.owner};
    co_return captured;
  }

  const QString history = row->historyJson;
  // The update applies while the history is still the one put in the command and no command is
  // stored. If either condition fails, no row changes and the capture is refused instead of
  // overwriting.
  std::function<int(PosSqlConnection&)> step = [text, scopeKey, key, history](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_command_json = ? "
                                    "WHERE scope_key = ? AND refund_operation_key = ? AND "
                                    "history_json = ? AND archive_command_json IS NULL"),
                     {text, scopeKey, key, history});
  };
  auto writing = transaction.run(std::move(step));
  const int changed = co_await writing;
  if (changed != 1) archiveFails(kArchiveCaptureConcurrent);
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
  ArchiveCapture captured{text, refund.owner};
  co_return captured;
}

// The network call lay between capture and this step, so the refund, the decision and the row are
// all read and proven again before anything is written.
QCoro::Task<void> archiveStoreIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                 ArchiveCapture capture, CashDeliveryArchiveReceipt receipt,
                                 PosTransaction& transaction) {
  auto proving = archiveRefund(s, scope, key, &transaction);
  const ArchiveRefund refund = co_await proving;
  if (!refund.receipt) throw OriginalCashRefundDependenciesPending();
  auto viewing = archiveView(s, scope, key, refund.owner, &transaction);
  const OriginalCashDeliveryView view = co_await viewing;
  auto rowing = archiveRow(s, scope, key, refund.owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  const ArchiveJson command = readFiscalJson(capture.command);
  // The test for a missing row comes before the row is used. An absent stored command compares
  // unequal to the captured text, so it is refused as a change too.
  if (refund.owner != capture.owner || !row || row->archiveCommandJson != capture.command ||
      !view.action() ||
      !archiveTextIs(command.at("body").at("history_json"), view.action()->historyJson())) {
    archiveFails(kArchiveDecisionChanged);
  }
  receipt.requireOriginal(scope, *view.action(), archiveRefundReference(*refund.receipt));
  // Storing the same receipt again is allowed, which makes a repeated run harmless; a different
  // one does not replace what is there.
  if (row->archiveReceiptJson && *row->archiveReceiptJson != receipt.canonicalJson()) {
    archiveFails(kArchiveReceiptKept);
  }
  const QString scopeKey = scope.scopeKey();
  const QString text = receipt.canonicalJson();
  std::function<int(PosSqlConnection&)> step = [text, scopeKey, key](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_cash_delivery_actions SET archive_receipt_json = ? "
                                    "WHERE scope_key = ? AND refund_operation_key = ?"),
                     {text, scopeKey, key});
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
  auto checking = archiveSame(s, scope, refund.owner, &transaction);
  co_await checking;
}

// The counterpart of archiveReading for work that writes or that wants its proof made outside a
// read transaction.
template <class T>
QCoro::Task<T> archiveTransaction(SharedArchive s,
                                  std::function<QCoro::Task<T>(PosTransaction&)> body) {
  auto running = s->parts.business.database()->transaction(nullptr, std::move(body));
  T result = co_await running;
  co_return result;
}

// The command is stored before it is sent. If the run stops after sending, the next one finds the
// stored command and repeats it with the same idempotency key, then stores the receipt. No
// transaction is open during the call, so the database is not held while the service answers.
QCoro::Task<void> archiveRun(SharedArchive s, QString key) {
  std::function<QCoro::Task<CashDeliveryArchiveStatus>(PosTransaction&)> statusBody =
      [s, key](PosTransaction& transaction) { return archiveStatusIn(s, key, transaction); };
  auto checking = archiveReading(s, std::move(statusBody));
  const CashDeliveryArchiveStatus status = co_await checking;
  // Already archived: nothing is sent. The status may rest on a kept proof, so the refund is
  // proven once more from the rows before the run counts as a success.
  if (status.archived()) {
    std::function<QCoro::Task<bool>(PosTransaction&)> settled =
        [s, key](PosTransaction& transaction) -> QCoro::Task<bool> {
      auto scoping = archiveScope(s, &transaction);
      const LocalFiscalScope scope = co_await scoping;
      auto proving = archiveRefund(s, scope, key, &transaction);
      const ArchiveRefund refund = co_await proving;
      auto same = archiveSame(s, scope, refund.owner, &transaction);
      co_await same;
      co_return true;
    };
    auto confirming = archiveTransaction(s, std::move(settled));
    co_await confirming;
    co_return;
  }

  auto scoping = archiveScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  std::function<QCoro::Task<ArchiveCapture>(PosTransaction&)> captureBody =
      [s, scope, key](PosTransaction& transaction) {
        return archiveCaptureIn(s, scope, key, transaction);
      };
  auto capturing = archiveTransaction(s, std::move(captureBody));
  const ArchiveCapture capture = co_await capturing;

  const ArchiveJson command = readFiscalJson(capture.command);
  // Noted just before sending and compared after the answer, so an answer that arrives under
  // another session is not stored.
  const QString noted = s->parts.client.requestSessionScope();
  archiveGuardSource(*s, capture.owner);
  const ArchiveJson body = command.at("body");
  // Taken from the captured command and not computed again, so that a repeated command repeats its
  // key.
  const QString idempotencyKey = originalText(command.at("idempotency_key"));
  auto sending =
      s->parts.client.archiveCashDelivery(body, idempotencyKey, scope.installationNo(), key);
  const ArchiveJson answer = co_await sending;
  // The binding and the owner's right are confirmed before the answer is even parsed.
  auto same = archiveSame(s, scope, capture.owner, nullptr);
  co_await same;
  if (s->parts.client.requestSessionScope() != noted) archiveFails(kArchiveUploadSession);
  const CashDeliveryArchiveReceipt receipt = CashDeliveryArchiveReceipt::fromResponse(answer);

  std::function<QCoro::Task<bool>(PosTransaction&)> storeBody =
      [s, scope, key, capture, receipt](PosTransaction& transaction) -> QCoro::Task<bool> {
    auto storing = archiveStoreIn(s, scope, key, capture, receipt, transaction);
    co_await storing;
    co_return true;
  };
  auto storing = archiveTransaction(s, std::move(storeBody));
  co_await storing;
}

// ---- the restore ----

constexpr qint64 kRestorePayloadBudget = 98304;
// Bounds the canonical text of the key list that is stored with a restored authorization.
constexpr qint64 kRestoreKeysBudget = 8192;
// Bounds each of the two event lists compared when a local history is matched with the archived
// one.
constexpr qint64 kRestoreEventsBudget = 16384;
// The journal's text for a refund operation row that is not there.
constexpr const char* kRestoreSourceRequired = "Current exact original cash refund source required";
constexpr const char* kRestoreOwnerDiffers = "Original archive source owner differs";
constexpr const char* kRestoreResponseDiffers = "Authenticated original archive response differs";
constexpr const char* kRestoreAuthorOrTime = "Original archive author or time differs";
constexpr const char* kRestoreSourceChanged = "Original archive source changed during read";
constexpr const char* kRestoreHistoryConflicts =
    "Original local history conflicts with cloud archive";
constexpr const char* kRestoreDecisionDiffers = "Restored original decision differs";
constexpr const char* kRestoreCashierGrant =
    "Original A decision cannot restore a supervisor grant";
constexpr const char* kRestoreProofRequired = "Exact historical supervisor proof required";
constexpr const char* kRestoreDecisionTime = "Original archived supervisor decision time differs";
constexpr const char* kRestoreProofConflicts = "Existing original supervisor proof conflicts";
// A supervisor's proof must have exactly these seven members; a missing or additional one is
// refused before any value is used.
const char* const kRestoreAuthorizationKeys[] = {
    "command_key", "request_json", "request_fingerprint",    "authorization_no",
    "envelope",    "trusted_keys", "observed_elapsed_millis"};

// Reads the refund's own operation row, the local source that an archived decision has to match.
// The binding is checked on both sides of the read, without an owner, because the owner is not
// proven yet.
QCoro::Task<POSBusinessOperation> archiveSource(SharedArchive s, LocalFiscalScope scope,
                                                QString key, PosTransaction& transaction) {
  auto before = archiveSame(s, scope, std::nullopt, &transaction);
  co_await before;
  deliveryReference(key);
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, key](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 2"), {scopeKey, key});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSBusinessOperation> rows = co_await reading;
  if (rows.size() != 1) archiveFails(kRestoreSourceRequired);
  auto after = archiveSame(s, scope, std::nullopt, &transaction);
  co_await after;
  POSBusinessOperation operation = rows.front();
  co_return operation;
}

// The operation and the proof of its refund, read in one transaction. One such pair is taken
// before the fetch and another before the write, and the two are compared.
struct RestoreRead {
  POSBusinessOperation operation;
  ArchiveRefund refund;
};

QCoro::Task<RestoreRead> restoreReadIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                       PosTransaction& transaction) {
  auto sourcing = archiveSource(s, scope, key, transaction);
  POSBusinessOperation operation = co_await sourcing;
  auto proving = archiveRefund(s, scope, key, &transaction);
  ArchiveRefund refund = co_await proving;
  RestoreRead read{std::move(operation), std::move(refund)};
  co_return read;
}

// Rounds down for times before the epoch as well, where plain division would round towards zero:
// -1 microsecond gives -1, -1000 gives -1 and -1001 gives -2.
qint64 restoreMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// The terminal's own pinned service keys: those kept with the fiscal authorization requests of
// the scope that hold a signed reply. An answer's key list only counts where it is one of them,
// since the answer's proof verifies against the keys it brings itself.
QCoro::Task<std::set<std::pair<std::string, std::string>>> restorePinnedKeys(
    SharedArchive s, QString scopeKey, PosTransaction& transaction) {
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalAuthorizationRequest>(
            QStringLiteral("WHERE scope_key = ? AND envelope IS NOT NULL ORDER BY id"), {scopeKey});
      };
  auto reading = transaction.run(std::move(step));
  const std::vector<POSFiscalAuthorizationRequest> rows = co_await reading;
  archiveGuard(*s);
  std::set<std::pair<std::string, std::string>> pinned;
  for (const POSFiscalAuthorizationRequest& row : rows) {
    ArchiveJson keys;
    // A row whose keys cannot be read adds nothing and does not stop the others; if no row yields
    // a key, the caller refuses the proof.
    try {
      keys = SqlFiscalAuthorizationJournal::keys(row);
    } catch (const PosError&) {
      continue;
    }
    for (const ArchiveJson& key : keys) {
      if (key.is_object() && key.contains("key_id") && key.contains("public_key") &&
          key.at("key_id").is_string() && key.at("public_key").is_string()) {
        // The id and the key are kept as a pair, so a known id with another public key does not
        // match.
        pinned.emplace(key.at("key_id").get<std::string>(),
                       key.at("public_key").get<std::string>());
      }
    }
  }
  co_return pinned;
}

QCoro::Task<void> restoreHistoricalRecovery(SharedArchive s, LocalFiscalScope scope,
                                            OriginalCashDeliveryAction action,
                                            ArchiveJson authorization, QString owner,
                                            PosTransaction& transaction) {
  // Just the last event can bring a supervisor's decision that needs its authorization restored.
  const OriginalCashDeliveryEvent last = action.events().last();
  const std::optional<CashDeliveryRecoveryDecision> decision = last.recovery();
  // The two must agree: a decision made without a supervisor comes with a null authorization, and
  // anything else is refused.
  if (!decision) {
    if (!authorization.is_null()) archiveFails(kRestoreCashierGrant);
    co_return;
  }
  if (!archiveExactKeys(authorization, kRestoreAuthorizationKeys))
    archiveFails(kRestoreProofRequired);
  for (const char* text : {"command_key", "request_json", "request_fingerprint", "envelope"}) {
    if (!authorization.at(text).is_string()) archiveFails(kRestoreProofRequired);
  }
  const std::optional<qint64> observed =
      fiscalStrictInteger(authorization.at("observed_elapsed_millis"));
  if (!archiveTextIs(authorization.at("authorization_no"), decision->authorizationNo()) ||
      !observed || !authorization.at("trusted_keys").is_array()) {
    archiveFails(kRestoreProofRequired);
  }

  std::function<bool()> allowed = [s, owner] { return archiveAllowedSource(*s, owner); };
  // Built for the actor of the last event, whose decision is being proven, while the permission
  // callback tests the right to the refund's owner; the two may be different people.
  CashDeliveryRecoveryAuthority authority(s->parts.business.database(), scope, last.actorStaffNo(),
                                          s->parts.core, s->parts.business.fiscal().clock(),
                                          allowed,
                                          FiscalConsumerImplementation::defaultImplementation());

  ArchiveJson trusted;
  try {
    trusted = FiscalAuthorizationCoordinator::decodeTrustedKeys(
        ArchiveJson{{"keys", authorization.at("trusted_keys")}}, scope);
  } catch (const PosError&) {
    // A malformed key list is reported like any other insufficient proof, with the restore's own
    // text.
    archiveFails(kRestoreProofRequired);
  }
  auto pinning = restorePinnedKeys(s, scope.scopeKey(), transaction);
  const std::set<std::pair<std::string, std::string>> pinned = co_await pinning;
  if (pinned.empty()) archiveFails(kRestoreProofRequired);
  // All keys of the answer must be pinned, not just one; otherwise an unknown key could come in
  // beside a known one and take part in the verification below.
  for (const ArchiveJson& key : trusted) {
    if (!pinned.count(
            {key.at("key_id").get<std::string>(), key.at("public_key").get<std::string>()})) {
      archiveFails(kRestoreProofRequired);
    }
  }

  // Put together in memory in the shape of a stored row so that verifyRecorded can test it;
  // nothing is written until the checks below have passed.
  CashDeliveryRecoveryAuthority::Row proof;
  proof.commandKey = originalText(authorization.at("command_key"));
  proof.scopeKey = scope.scopeKey();
  proof.staffNo = last.actorStaffNo();
  proof.requestJson = originalText(authorization.at("request_json"));
  proof.requestFingerprint = originalText(authorization.at("request_fingerprint"));
  proof.trustedKeysJson = fiscalCanonicalJson(trusted, kRestoreKeysBudget);
  proof.status = QStringLiteral("historical");
  proof.envelope = originalText(authorization.at("envelope"));
  proof.authorizationNo = decision->authorizationNo();
  proof.lastElapsedMillis = *observed;
  auto verifying = authority.verifyRecorded(proof);
  const CashDeliveryRecoveryGrant grant = co_await verifying;

  const qint64 t = last.occurredAtMillis();
  const qint64 confirmed = restoreMillis(grant.confirmedAtUtc());
  const qint64 validUntil = restoreMillis(grant.validUntilUtc());
  // The decision must lie within the grant and its elapsed time must fit. With confirmed 1000,
  // valid until 61000, grant elapsed 200 and decision at 11000, the observed value must be at
  // least 10200 and below 60200. The end of validity is exclusive: a decision at exactly 61000 is
  // refused.
  if (grant.fingerprint() != decision->fingerprint() || t < confirmed || t >= validUntil ||
      *observed - grant.elapsedMillis() >= validUntil - confirmed ||
      *observed < (t - confirmed) + grant.elapsedMillis()) {
    archiveFails(kRestoreDecisionTime);
  }

  // Looked up by command key alone, without the scope, so a row of another scope with this key is
  // also met and then has to pass the comparison below.
  const QString commandKey = proof.commandKey;
  std::function<std::vector<POSCashDeliveryRecoveryAuthorization>(PosSqlConnection&)> finding =
      [commandKey](PosSqlConnection& c) {
        return c.selectRows<POSCashDeliveryRecoveryAuthorization>(
            QStringLiteral("WHERE command_key = ? LIMIT 1"), {commandKey});
      };
  auto reading = transaction.run(std::move(finding));
  const std::vector<POSCashDeliveryRecoveryAuthorization> stored = co_await reading;
  archiveGuardSource(*s, owner);
  if (stored.empty()) {
    // Inserted with no active slot and status 'historical', so it records a past decision and does
    // not take the place of a current request.
    std::function<int(PosSqlConnection&)> step = [proof](PosSqlConnection& c) {
      return c.execute(
          QStringLiteral("INSERT INTO pos_cash_delivery_recovery_authorizations (command_key, "
                         "scope_key, staff_no, active_slot, request_json, request_fingerprint, "
                         "trusted_keys_json, status, envelope, authorization_no, denial_code, "
                         "last_elapsed_millis) VALUES (?, ?, ?, NULL, ?, ?, ?, 'historical', ?, "
                         "?, NULL, ?)"),
          {proof.commandKey, proof.scopeKey, proof.staffNo, proof.requestJson,
           proof.requestFingerprint, proof.trustedKeysJson, *proof.envelope, *proof.authorizationNo,
           proof.lastElapsedMillis});
    };
    auto writing = transaction.run(std::move(step));
    co_await writing;
    co_return;
  }
  // An existing row is verified in its own right and then compared, and it is left unchanged. Its
  // elapsed time may be later than the archived one but not earlier.
  const POSCashDeliveryRecoveryAuthorization existing = stored.front();
  auto checking = authority.verifyRecorded(existing);
  const CashDeliveryRecoveryGrant kept = co_await checking;
  if (kept.fingerprint() != grant.fingerprint() || existing.requestJson != proof.requestJson ||
      existing.authorizationNo != proof.authorizationNo || existing.lastElapsedMillis < *observed) {
    archiveFails(kRestoreProofConflicts);
  }
}

// Whether the local history is the archived one or a beginning of it, with no other receipt.
QCoro::Task<std::optional<POSCashDeliveryAction>> restoreLocalPrefix(
    SharedArchive s, LocalFiscalScope scope, QString key, QString owner,
    OriginalCashDeliveryAction archived, CashDeliveryArchiveReceipt receipt,
    PosTransaction& transaction) {
  auto rowing = archiveRow(s, scope, key, owner, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await rowing;
  // No local row means nothing to contradict the archive, and the later upsert will insert.
  if (!row) co_return row;
  OriginalCashDeliveryJournal journal(s->parts.business.database(),
                                      [s, owner] { return archiveAllowedSource(*s, owner); });
  auto reading = journal.read(archived.source(), &transaction);
  const std::optional<OriginalCashDeliveryAction> local = co_await reading;
  // A row that the journal cannot turn into a decision, another creation time, or more local
  // events than archived ones all count as a conflict.
  if (!local || local->createdAtMillis() != archived.createdAtMillis() ||
      local->events().size() > archived.events().size()) {
    archiveFails(kRestoreHistoryConflicts);
  }
  // Just the events present locally are compared: with two local and three archived, the first two
  // archived must be identical and the third is what the restore adds.
  ArchiveJson mine = ArchiveJson::array();
  ArchiveJson theirs = ArchiveJson::array();
  for (qsizetype i = 0; i < local->events().size(); ++i) {
    mine.push_back(local->events().at(i).toJson());
    theirs.push_back(archived.events().at(i).toJson());
  }
  if (fiscalCanonicalJson(mine, kRestoreEventsBudget) !=
          fiscalCanonicalJson(theirs, kRestoreEventsBudget) ||
      (row->archiveReceiptJson && *row->archiveReceiptJson != receipt.canonicalJson())) {
    archiveFails(kRestoreHistoryConflicts);
  }
  co_return row;
}

// All that was fetched and checked outside the transaction, handed to the write step by value so
// that it does not depend on the frame that fetched it.
struct RestoreArchive {
  RestoreRead read;
  OriginalCashDeliveryAction action;
  CashDeliveryArchiveReceipt receipt;
  ArchiveJson authorization;
};

// Does the whole write in one transaction: source read again, local history matched, authorization
// restored, row written and then read back through the normal view.
QCoro::Task<bool> restoreWriteIn(SharedArchive s, LocalFiscalScope scope, QString key,
                                 RestoreArchive archived, PosTransaction& transaction) {
  auto rereading = restoreReadIn(s, scope, key, transaction);
  const RestoreRead again = co_await rereading;
  const RestoreRead& before = archived.read;
  // The fetch left time for changes, so payload, owner and receipt must equal the first reading.
  // That first receipt is dereferenced without a test because restoreRun has already refused an
  // empty one.
  if (again.operation.payloadJson != before.operation.payloadJson ||
      again.refund.owner != before.refund.owner || !again.refund.receipt ||
      again.refund.receipt->canonicalJson() != before.refund.receipt->canonicalJson()) {
    archiveFails(kRestoreSourceChanged);
  }
  const QString owner = again.refund.owner;
  const OriginalCashDeliveryAction& action = archived.action;
  auto prefixing = restoreLocalPrefix(s, scope, key, owner, action, archived.receipt, transaction);
  const std::optional<POSCashDeliveryAction> row = co_await prefixing;
  // Comes before the delivery row is written, so the view read at the end finds the decision
  // together with its authorization.
  auto recovering =
      restoreHistoricalRecovery(s, scope, action, archived.authorization, owner, transaction);
  co_await recovering;

  const PosSqlValue command =
      row && row->archiveCommandJson ? PosSqlValue(*row->archiveCommandJson) : PosSqlValue();
  // The order must follow the placeholders below. State 'confirmed' and revision 3 are literals in
  // the statement and match what cashDeliveryActionFromArchive passes.
  const std::vector<PosSqlValue> values{scope.scopeKey(),
                                        key,
                                        action.source().originalPayloadSha256(),
                                        *action.activeAttemptKey(),
                                        action.historyJson(),
                                        command,
                                        archived.receipt.canonicalJson(),
                                        action.createdAtMillis(),
                                        action.updatedAtMillis()};
  // An upsert, not a replace: the row keeps its rowid and a command captured meanwhile.
  std::function<int(PosSqlConnection&)> step = [values](PosSqlConnection& c) {
    return c.execute(
        QStringLiteral(
            "INSERT INTO pos_cash_delivery_actions (scope_key, refund_operation_key, "
            "original_payload_sha256, state, revision, active_attempt_key, history_json, "
            "archive_command_json, archive_receipt_json, created_at_millis, updated_at_millis) "
            "VALUES (?, ?, ?, 'confirmed', 3, ?, ?, ?, ?, ?, ?) ON CONFLICT (scope_key, "
            "refund_operation_key) DO UPDATE SET original_payload_sha256 = "
            "excluded.original_payload_sha256, state = excluded.state, revision = "
            "excluded.revision, active_attempt_key = excluded.active_attempt_key, history_json = "
            "excluded.history_json, archive_command_json = "
            "pos_cash_delivery_actions.archive_command_json, archive_receipt_json = "
            "excluded.archive_receipt_json, created_at_millis = excluded.created_at_millis, "
            "updated_at_millis = excluded.updated_at_millis"),
        values);
  };
  auto writing = transaction.run(std::move(step));
  co_await writing;
  auto viewing = archiveView(s, scope, key, owner, &transaction);
  const OriginalCashDeliveryView view = co_await viewing;
  // The read-back must give exactly the archived history; if not, the exception leaves through the
  // transaction's body instead of letting it complete.
  if (!view.action() || view.action()->historyJson() != action.historyJson()) {
    archiveFails(kRestoreDecisionDiffers);
  }
  auto checking = archiveSame(s, scope, owner, &transaction);
  co_await checking;
  co_return true;
}

// One transaction reads and proves the local refund, the archive is fetched with none open, and
// the answer is checked in full before a second transaction writes it.
QCoro::Task<void> restoreRun(SharedArchive s, QString key) {
  auto scoping = archiveScope(s, nullptr);
  const LocalFiscalScope scope = co_await scoping;
  std::function<QCoro::Task<RestoreRead>(PosTransaction&)> readBody =
      [s, scope, key](PosTransaction& transaction) {
        return restoreReadIn(s, scope, key, transaction);
      };
  auto reading = archiveTransaction(s, std::move(readBody));
  const RestoreRead read = co_await reading;
  if (!read.refund.receipt) throw OriginalCashRefundDependenciesPending();
  const QString owner = read.refund.owner;
  // The owner proven by the refund reader and the employee on the operation row must be the same
  // person.
  if (read.operation.staffNo != owner) archiveFails(kRestoreOwnerDiffers);

  const QString noted = s->parts.client.requestSessionScope();
  archiveGuardSource(*s, owner);
  auto fetching = s->parts.client.getCashDeliveryArchive(scope.installationGeneration(),
                                                         scope.installationNo(), key);
  const ArchiveJson answer = co_await fetching;
  auto same = archiveSame(s, scope, owner, nullptr);
  co_await same;
  // The answer must have exactly three members. The type of "recovery_authorization" is left open
  // here, since null is right for a decision without a supervisor; restoreHistoricalRecovery
  // settles it.
  if (s->parts.client.requestSessionScope() != noted || !answer.is_object() || answer.size() != 3 ||
      !answer.contains("receipt") || !answer.at("receipt").is_object() ||
      !answer.contains("history_json") || !answer.at("history_json").is_string() ||
      !answer.contains("recovery_authorization")) {
    archiveFails(kRestoreResponseDiffers);
  }

  // The source is built from the local operation's payload, not from the answer, so an archived
  // history has to belong to the refund that is stored here.
  const OriginalCashDeliverySource source(
      scope.scopeKey(), key,
      fiscalSnapshotFingerprint(readFiscalJson(read.operation.payloadJson), kRestorePayloadBudget));
  const OriginalCashDeliveryAction action =
      cashDeliveryActionFromArchive(source, originalText(answer.at("history_json")));
  // The first event must have the same author and the same time as the refund operation itself.
  if (action.events().first().actorStaffNo() != read.operation.staffNo ||
      action.createdAtMillis() != read.operation.occurredAtMillis) {
    archiveFails(kRestoreAuthorOrTime);
  }
  const CashDeliveryArchiveReceipt receipt =
      CashDeliveryArchiveReceipt::fromResponse(answer.at("receipt"));
  receipt.requireOriginal(scope, action, archiveRefundReference(*read.refund.receipt));

  const RestoreArchive archived{read, action, receipt, answer.at("recovery_authorization")};
  std::function<QCoro::Task<bool>(PosTransaction&)> writeBody =
      [s, scope, key, archived](PosTransaction& transaction) {
        return restoreWriteIn(s, scope, key, archived, transaction);
      };
  auto writing = archiveTransaction(s, std::move(writeBody));
  co_await writing;
}

// Removes the run's entry when it ends, however it ends, and only while it still holds the run.
struct ArchiveRunEntry {
  // A reference into the shared state, which stays alive because the coroutine holding this entry
  // also holds the state.
  std::map<QString, ArchiveFlight>& runs;
  QString key;
  ArchiveFlight flight;
  ~ArchiveRunEntry() {
    const auto found = runs.find(key);
    // Comparing the flight keeps this entry from removing a later run that was registered under
    // the same key.
    if (found != runs.end() && found->second == flight) runs.erase(found);
  }
};

// One run per act and key: callers while it is in flight share its outcome.
QCoro::Task<void> archiveShared(SharedArchive s, const char* act, QString key,
                                QCoro::Task<void> (*run)(SharedArchive, QString)) {
  // The act is part of the key, so an archive and a restore of one refund do not wait for each
  // other; their database steps have to cope with the other having run in between.
  const QString runKey = QString::fromLatin1(act) + key;
  if (const auto running = s->runs.find(runKey); running != s->runs.end()) {
    // Copied out of the map before waiting, since the entry is erased while the callers are still
    // suspended. get() then passes the first caller's failure on to them as well.
    const ArchiveFlight shared = running->second;
    co_await shared->wait();
    shared->get();
    co_return;
  }
  const auto flight = std::make_shared<PosSharedOutcome<bool>>();
  // Registered before the first suspension of this path, so a caller who arrives while the run
  // waits finds it.
  s->runs[runKey] = flight;
  {
    // Lives in an inner block so that the entry is gone before finish() releases the waiters; one
    // that starts the act again gets a new run and not the ended one.
    const ArchiveRunEntry entry{s->runs, runKey, flight};
    try {
      auto running = run(s, key);
      co_await running;
      flight->succeed(true);
    } catch (...) {
      // Any exception is stored and not thrown here, so that the waiters are released first; get()
      // at the end raises it for this caller too.
      flight->fail(std::current_exception());
    }
  }
  flight->finish();
  flight->get();
}

// The public reads forward here: the state is a parameter of the coroutine, never a local copy
// of the member (see CONVENTIONS.md, GCC 12 and a member coroutine's copy).
QCoro::Task<CashDeliveryArchiveHistoryPage> archiveHistoryPage(SharedArchive s, qint64 page) {
  // Just negative pages are refused. A page beyond the last gives an empty list together with the
  // page count.
  if (page < 0) throw PosArgumentError(QStringLiteral("Cash archive history page required"));
  // The returned size is not needed here. The warm-up merely shortens the transaction below, which
  // gives the full answer by itself.
  auto warming = archiveWarm(s, page, false);
  co_await warming;
  std::function<QCoro::Task<CashDeliveryArchiveHistoryPage>(PosTransaction&)> body =
      [s, page](PosTransaction& transaction) { return archiveHistoryIn(s, page, transaction); };
  auto listing = archiveReading(s, std::move(body));
  const CashDeliveryArchiveHistoryPage found = co_await listing;
  co_return found;
}

QCoro::Task<QStringList> archivePendingKeys(SharedArchive s) {
  // Warms page after page, statuses included. If a warm-up fails before it has a size it reports
  // 0, which makes one page and ends the loop; the transaction below counts the pages for itself.
  qint64 pages = 1;
  for (qint64 page = 0; page < pages; ++page) {
    auto warming = archiveWarm(s, page, true);
    pages = archivePages(co_await warming);
  }
  std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [s](PosTransaction& transaction) {
    return archivePendingIn(s, transaction);
  };
  auto listing = archiveReading(s, std::move(body));
  const QStringList keys = co_await listing;
  co_return keys;
}

}  // namespace

// Takes the parts over first and checks them afterwards, so the parameter must not be used in the
// body.
OriginalCashDeliveryArchiveCoordinator::OriginalCashDeliveryArchiveCoordinator(
    OriginalCashDeliveryArchiveParts parts)
    : state_(std::make_shared<State>(State{std::move(parts), QString(), {}})) {
  const OriginalCashDeliveryArchiveParts& p = state_->parts;
  // Binding and business rows are read in one transaction, which works just when both stores use
  // the same database object.
  if (!p.identity || p.identity->database() != p.business.database()) {
    archiveFails("Cash archive stores must share one installation database");
  }
  state_->sessionScope = p.client.requestSessionScope();
}

OriginalCashDeliveryArchiveCoordinator::~OriginalCashDeliveryArchiveCoordinator() = default;

// Gives the first page alone, at most 4096 keys; a longer history has to be walked with
// historyPage.
QCoro::Task<QStringList> OriginalCashDeliveryArchiveCoordinator::historyKeys() {
  auto reading = historyPage(0);
  const CashDeliveryArchiveHistoryPage page = co_await reading;
  co_return page.keys;
}

QCoro::Task<CashDeliveryArchiveHistoryPage> OriginalCashDeliveryArchiveCoordinator::historyPage(
    qint64 page) {
  return archiveHistoryPage(state_, page);
}

QCoro::Task<QStringList> OriginalCashDeliveryArchiveCoordinator::pendingKeys() {
  return archivePendingKeys(state_);
}

// Reads in one transaction with no warm-up, since it concerns a single refund.
QCoro::Task<CashDeliveryArchiveStatus> OriginalCashDeliveryArchiveCoordinator::status(
    QString refundOperationKey) {
  const SharedArchive s = state_;
  std::function<QCoro::Task<CashDeliveryArchiveStatus>(PosTransaction&)> body =
      [s, refundOperationKey](PosTransaction& transaction) {
        return archiveStatusIn(s, refundOperationKey, transaction);
      };
  auto reading = archiveReading(s, std::move(body));
  const CashDeliveryArchiveStatus status = co_await reading;
  co_return status;
}

QCoro::Task<void> OriginalCashDeliveryArchiveCoordinator::archive(QString refundOperationKey) {
  return archiveShared(state_, "archive:", std::move(refundOperationKey), &archiveRun);
}

QCoro::Task<void> OriginalCashDeliveryArchiveCoordinator::restore(QString refundOperationKey) {
  return archiveShared(state_, "restore:", std::move(refundOperationKey), &restoreRun);
}

OriginalCashDeliveryAction cashDeliveryActionFromArchive(const OriginalCashDeliverySource& source,
                                                         const QString& historyJson) {
  const ArchiveJson history = readFiscalJson(historyJson);
  // A confirmed decision is taken to have exactly three events, and the same number goes in as the
  // revision below.
  if (!history.is_object() || !history.contains("events") || !history.at("events").is_array() ||
      history.at("events").size() != 3) {
    archiveFails("Only complete original decisions may be restored");
  }
  // The size check above makes front() and back() valid. The middle event is not looked at here
  // and goes on to restore() within the history text.
  const ArchiveJson& first = history.at("events").front();
  const ArchiveJson& last = history.at("events").back();
  const char* const malformed = "Exact original archive events required";
  if (!first.is_object() || !last.is_object() || !last.contains("attempt_key") ||
      !last.at("attempt_key").is_string() || !first.contains("occurred_at_millis") ||
      !last.contains("occurred_at_millis")) {
    archiveFails(malformed);
  }
  const std::optional<qint64> created = fiscalStrictInteger(first.at("occurred_at_millis"));
  const std::optional<qint64> updated = fiscalStrictInteger(last.at("occurred_at_millis"));
  if (!created || !updated) archiveFails(malformed);
  // The first event gives the creation time and the last gives the update time and the active
  // attempt key, so none of them has to be taken from elsewhere in the answer.
  return OriginalCashDeliveryAction::restore(originalText(last.at("attempt_key")), *created,
                                             historyJson, 3, source, QStringLiteral("confirmed"),
                                             *updated);
}

}  // namespace pos
