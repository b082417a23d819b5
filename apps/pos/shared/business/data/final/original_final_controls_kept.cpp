/*
 * Keeps the outcome of proving a scope's final-consumption controls on a connection, so that the
 * next check repeats only what later writes touched. `originalFinalControlsStart` compares the
 * kept proof with the rows written in nine watched tables and names the controls to prove again,
 * and `originalFinalControlsUnproven` lists those a partial proof has not reached. The result is
 * then stored by `keepOriginalFinalControls` or discarded by `dropOriginalFinalControls`.
 * `OriginalFinalControls` is the index that turns written order numbers and keys into control ids.
 * A separate kept map tells which controls a shift's closing must read.
 */
#include "apps/pos/shared/business/data/final/original_final_controls_kept.h"

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "apps/pos/shared/business/data/final/original_final_control_row.h"
#include "apps/pos/shared/business/data/original_closing_walk.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

// A table whose written rows name the controls to prove again: `select` reads a written row's
// scope, then `orderColumns` order numbers, then keys; without it a written row is a doubt.
struct FinalControlsTable {
  FiscalKeptWatch watch;
  const char* from;
  // Null means no naming query: `startFinalControls` handles the queue and archive tables itself.
  // An empty string stands for `kFinalControlsJournalSelect`, a `QString` built at run time that
  // does not fit this pointer.
  const char* select;
  // How many columns after the scope go to the order set, the rest going to the key set; it must
  // match `select`. With 1 for payments, `order_no` is an order while `payment_no` and
  // `fiscal_operation_key` are keys.
  int orderColumns;
};

// The journal row names the orders a closing's walk reads it for, and its operation, payment and
// fiscal operation keys.
const QString kFinalControlsJournalSelect =
    QStringLiteral("o.scope_key, ") + QLatin1String(kOriginalJournalRowOrders) +
    QStringLiteral(
        ", o.operation_key, CAST(CASE WHEN json_valid(o.payload_json) THEN "
        "json_extract(o.payload_json,'$.facts.payment_no') END AS TEXT), CAST(CASE "
        "WHEN json_valid(o.payload_json) THEN "
        "json_extract(o.payload_json,'$.facts.fiscal_operation_key') END AS TEXT)");

// The control rows themselves first: each written one is proven again, whatever it became.
const std::array<FinalControlsTable, 9> kFinalControlsTables{{
    {{"final_controls_queue", "pos_local_queue_items",
      "%1.queue_type IN ('original_cash_final_prepayment_control_v1', "
      "'original_prepayment_rounding_control_v1')"},
     nullptr,
     nullptr,
     0},
    {{"final_controls_journal", "pos_business_operations", ""},
     "pos_business_operations o",
     "",  // kFinalControlsJournalSelect
     4},
    {{"final_controls_orders", "pos_business_orders", ""},
     "pos_business_orders",
     "scope_key, order_no",
     1},
    {{"final_controls_bills", "pos_business_bills", ""},
     "pos_business_bills",
     "scope_key, order_no",
     1},
    {{"final_controls_payments", "pos_business_payments", ""},
     "pos_business_payments",
     "scope_key, order_no, payment_no, fiscal_operation_key",
     1},
    {{"final_controls_refunds", "pos_business_refunds", ""},
     "pos_business_refunds",
     "scope_key, order_no, payment_no, operation_key, fiscal_operation_key, "
     "original_fiscal_operation_key",
     1},
    {{"final_controls_cash_events", "pos_business_cash_events", ""},
     "pos_business_cash_events",
     "scope_key, payment_no, refund_no",
     0},
    {{"final_controls_records", "pos_fiscal_records", ""},
     "pos_fiscal_records",
     "scope_key, operation_key, source_fact_reference",
     0},
    // An archived request may change which grant proves an application: the kept proofs' reads
    // of the archive are made again. Its seal and receipt columns aside, which no proof reads.
    {{"final_controls_archive", "pos_fiscal_authorization_requests", "",
      "id, command_key, scope_key, staff_no, active_slot, request_json, request_fingerprint, "
      "trusted_keys_json, status, decision_revision, envelope, authorization_no, denial_code, "
      "catalog_snapshot"},
     nullptr,
     nullptr,
     0},
}};

// What the written rows of the scope name; false when one is gone or the table's writes are a
// doubt.
bool finalControlsNamed(PosSqlConnection& c, const FinalControlsTable& table,
                        const QString& scopeKey, const std::vector<qint64>& written,
                        std::set<QString>& orders, std::set<QString>& keys) {
  if (written.empty()) return true;
  if (!table.select) return false;
  const QString list = fiscalRowidList(written);
  qint64 found = 0;
  // By their rowids alone: an index would lead and read every row of the scope.
  const QString select =
      *table.select ? QString::fromLatin1(table.select) : kFinalControlsJournalSelect;
  c.selectEach(QStringLiteral("SELECT ") + select + QStringLiteral(" FROM ") +
                   QLatin1String(table.from) +
                   QStringLiteral(" NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?))"),
               {list}, [&](const PosResultRow& row) {
                 // Counted before the scope is looked at: a row of another scope still exists and
                 // must not pass for a deleted one.
                 ++found;
                 const auto* scope = std::get_if<QString>(&row.at(0));
                 if (!scope || *scope != scopeKey) return;
                 for (size_t i = 1; i < row.values.size(); ++i) {
                   const auto* text = std::get_if<QString>(&row.values[i]);
                   if (!text) continue;
                   (static_cast<int>(i) <= table.orderColumns ? orders : keys).insert(*text);
                 }
               });
  const auto listed =
      std::get<qint64>(*c.scalar(QStringLiteral("SELECT count(*) FROM json_each(?)"), {list}));
  // A deleted row no longer tells which order it belonged to, so a shortfall is a doubt: three ids
  // listed and two rows found gives false, and the start goes on without a kept proof.
  return found == listed;
}

// The shift a control row's stored request names, read by SQLite without decoding the row; NULL
// when the payload or its request is not JSON or names no text shift, or when the row's status is
// none a control can hold (open, applied, or set aside): every closing reads such a row.
const QString kFinalControlShift = QStringLiteral(
    "CASE WHEN (status IN ('uncertain', 'succeeded') OR (status = 'failed' AND substr(last_error, "
    "1, 10) = 'abandoned:')) AND json_valid(payload_json) THEN CASE WHEN json_type(payload_json, "
    "'$.request_json') = 'text' THEN CASE WHEN json_valid(json_extract(payload_json, "
    "'$.request_json')) THEN CASE WHEN json_type(json_extract(payload_json, '$.request_json'), "
    "'$.shift_no') = 'text' THEN json_extract(json_extract(payload_json, '$.request_json'), "
    "'$.shift_no') END END END END");
// The same two types as in the queue table's watch; were the lists to differ, a control could be
// mapped here and its later writes go unreported.
const QString kFinalControlShiftTypes = QStringLiteral(
    "queue_type IN ('original_cash_final_prepayment_control_v1', "
    "'original_prepayment_rounding_control_v1')");

// Each control of one scope by the shift it names (empty: none readable), as mapped in one read.
struct FinalControlShiftBase {
  std::map<QString, std::vector<qint64>> byShift;  // each list ascending
};

// The base and what the rows written since made of it: a control's shift now, or none for a row
// gone or no longer the scope's. Folded into a new base once it grows, so that a write costs what
// it changed and a closing what its shift holds.
struct FinalControlShifts {
  std::shared_ptr<const FinalControlShiftBase> base;
  // An id listed here overrides the base. No value means the row is gone for this scope, while an
  // empty text means it exists without a readable shift. The two must stay apart: the first is
  // left out of each answer, the second is part of each.
  std::unordered_map<qint64, std::optional<QString>> changed;
};

// The change map is copied whole when written rows are mapped again, so this bounds that copy.
constexpr size_t kFinalControlShiftsChanged = 4096;

const QString kRoundingControlsType = QString::fromLatin1(kPosPrepaymentRoundingControl);

// `sql` must give the id first and the shift second; an SQL NULL shift is passed on as an empty
// text.
void mapFinalControlShifts(PosSqlConnection& c, const QString& sql,
                           const std::vector<PosSqlValue>& args,
                           const std::function<void(qint64, QString)>& mapped) {
  c.selectEach(sql, args, [&](const PosResultRow& row) {
    const auto* id = std::get_if<qint64>(&row.at(0));
    if (!id) return;
    const auto* shift = std::get_if<QString>(&row.at(1));
    mapped(*id, shift ? *shift : QString());
  });
}

// Builds a new base and leaves the old one as it is, since other maps may share it. A changed id
// is left out of its old list and filed under its present shift: id 7 moved from "A" to "B" ends
// only in "B", and one without a value ends nowhere.
std::shared_ptr<const FinalControlShiftBase> foldedFinalControlShifts(
    const FinalControlShifts& shifts) {
  auto folded = std::make_shared<FinalControlShiftBase>();
  for (const auto& [shift, ids] : shifts.base->byShift) {
    std::vector<qint64>& kept = folded->byShift[shift];
    for (qint64 id : ids) {
      if (!shifts.changed.count(id)) kept.push_back(id);
    }
  }
  for (const auto& [id, shift] : shifts.changed) {
    if (shift) folded->byShift[*shift].push_back(id);
  }
  for (auto& [shift, ids] : folded->byShift) std::sort(ids.begin(), ids.end());
  return folded;
}

// A member of another type counts as missing: the number 12 is not read as "12".
std::optional<QString> finalControlText(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

namespace {

// Fills `start` in place; each early return leaves `start.kept` empty, which
// `originalFinalControlsUnproven` takes as nothing proven yet. The stamps are complete by then, so
// the full check that follows can still be kept.
void startFinalControls(PosSqlConnection& c, const std::string& key, const QString& scopeKey,
                        OriginalFinalControlsStart& start) {
  std::vector<std::optional<FiscalKept<OriginalFinalControlsProof>>> kept;
  for (const FinalControlsTable& table : kFinalControlsTables) {
    start.stamps.push_back(fiscalKeptStamp(c, table.watch));
    kept.push_back(
        fiscalKept<OriginalFinalControlsProof>(c, table.watch, start.stamps.back(), key));
  }
  for (const auto& one : kept) {
    // Compares pointers, not contents: the nine tables must hold the very proof of one check, or
    // their lists of written rows would count from different moments. The first entry is tested
    // for presence before its value is read.
    if (!one || one->value != kept.front()->value) return;
  }
  // Written rows of the queue table are controls themselves, so their ids need no lookup by name.
  std::set<qint64> again(kept.front()->written.begin(), kept.front()->written.end());
  std::set<QString> orders;
  std::set<QString> keys;
  for (size_t i = 1; i < kept.size(); ++i) {
    // The archive is told by its place at the end of the table list, as the queue is by its place
    // at the front; moving either breaks this loop.
    if (&kFinalControlsTables[i] == &kFinalControlsTables.back()) {
      // Before this check's note opens: the reads made again are none of its own.
      if (!kept[i]->written.empty() && !fiscalArchiveReadsHold(c, kept.front()->value->archive)) {
        return;
      }
      continue;
    }
    if (!finalControlsNamed(c, kFinalControlsTables[i], scopeKey, kept[i]->written, orders, keys)) {
      return;
    }
  }
  const OriginalFinalControlsProof& proof = *kept.front()->value;
  // From names to ids: a written payment of order "12" brings back each control listed under that
  // order or under the payment's own keys.
  const std::set<qint64> named = proof.controls.naming(orders, keys);
  again.insert(named.begin(), named.end());
  // Controls named by an earlier start and not proven since are still owed.
  again.insert(proof.again.begin(), proof.again.end());
  start.again.assign(again.begin(), again.end());
  start.kept = kept.front()->value;
  const bool read =
      std::any_of(kept.begin(), kept.end(), [](const auto& one) { return !one->written.empty(); });
  if (!read) return;
  // Kept on with what the rows read named: a start that proves nothing (a slot's check, a walk
  // already ended) would otherwise leave every later one to read the same rows again.
  auto carried = std::make_shared<OriginalFinalControlsProof>(proof);
  // The new stamps move past the written rows, so the names taken from them must travel in
  // `again`; without it the next start would see no writes and pass those controls as proven.
  carried->again = start.again;
  start.kept = carried;
  for (size_t i = 0; i < kFinalControlsTables.size(); ++i) {
    keepFiscalValue(c, kFinalControlsTables[i].watch, start.stamps[i], key, start.kept);
  }
}

}  // namespace

OriginalFinalControlsStart originalFinalControlsStart(PosSqlConnection& c, const std::string& key,
                                                      const QString& scopeKey) {
  OriginalFinalControlsStart start;
  startFinalControls(c, key, scopeKey, start);
  start.note = openFiscalArchiveNote(c);
  return start;
}

void keepOriginalFinalControls(PosSqlConnection& c, const std::string& key,
                               const OriginalFinalControlsStart& start,
                               std::shared_ptr<OriginalFinalControlsProof> proof) {
  // Changes to the proof must all come before it is shared as const below. The archive reads noted
  // during the check join those it already carries, since a later start tests them together.
  mergeFiscalArchiveReads(proof->archive, closeFiscalArchiveNote(c, start.note));
  proof->controls.foldWhenGrown();
  // The check proved again what the start named.
  proof->again.clear();
  // One pointer is kept under all nine tables, the identity `startFinalControls` asks for; a copy
  // per table would turn each later start into a full check.
  const std::shared_ptr<const OriginalFinalControlsProof> noted = std::move(proof);
  for (size_t i = 0; i < kFinalControlsTables.size() && i < start.stamps.size(); ++i) {
    keepFiscalValue(c, kFinalControlsTables[i].watch, start.stamps[i], key, noted);
  }
}

std::vector<qint64> originalFinalControlsUnproven(PosSqlConnection& c, const QString& scopeKey,
                                                  const OriginalFinalControlsStart& start,
                                                  std::optional<qint64> limit) {
  // No kept proof gives 0 and lists the scope's controls from id 1; a proof through 500 lists from
  // 501; a kept proof without `provenThrough` gives -1 and lists none, as rows added since are
  // named in `start.again`.
  const qint64 after = !start.kept ? 0 : start.kept->provenThrough.value_or(-1);
  std::vector<qint64> ids;
  if (after < 0) return ids;
  const std::vector<PosSqlValue> range = finalControlsOfScopeRange(scopeKey);
  // An absent `limit` is bound as -1, which SQLite reads as no limit; with one, the lowest
  // unproven ids come first.
  c.selectEach(QStringLiteral("SELECT id FROM pos_local_queue_items WHERE ") +
                   kFinalControlShiftTypes + kFinalControlsOfScopeRange +
                   QStringLiteral(" AND id > ? ORDER BY id LIMIT ?"),
               {range.at(0), range.at(1), after, limit.value_or(-1)}, [&](const PosResultRow& row) {
                 if (const auto* id = std::get_if<qint64>(&row.at(0))) ids.push_back(*id);
               });
  return ids;
}

void dropOriginalFinalControls(PosSqlConnection& c, const std::string& key,
                               const OriginalFinalControlsStart& start) {
  closeFiscalArchiveNote(c, start.note);
  for (const FinalControlsTable& table : kFinalControlsTables) dropFiscalValue(c, table.watch, key);
}

// Returns, ascending, the controls naming `shiftNo` and those whose shift is unreadable. The map
// behind it is kept per scope and brought up to date from the written rows, so the whole scope is
// scanned only when no map is kept.
std::vector<qint64> originalFinalControlsOfShift(PosSqlConnection& c, const QString& scopeKey,
                                                 const QString& shiftNo) {
  const FiscalKeptWatch& watch = kFinalControlsTables.front().watch;
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, watch);
  const std::string key = "shifts\x1f" + scopeKey.toStdString();
  const QString select = QStringLiteral("SELECT id, ") + kFinalControlShift +
                         QStringLiteral(" FROM pos_local_queue_items ");
  const std::vector<PosSqlValue> ofScopeArgs = finalControlsOfScopeRange(scopeKey);
  std::shared_ptr<const FinalControlShifts> map;
  if (auto kept = fiscalKept<FinalControlShifts>(c, watch, stamp, key)) {
    map = kept->value;
    if (!kept->written.empty()) {
      // The rows this connection wrote since are mapped again; the others stand as mapped.
      auto moved = std::make_shared<FinalControlShifts>(*map);
      // Each written id starts as gone, and the read below puts back those still in the scope: of
      // 4 and 9 with 9 deleted, 4 gets its shift and 9 stays without a value. Done after the read,
      // this would wipe the fresh shifts.
      for (qint64 id : kept->written) moved->changed[id] = std::nullopt;
      mapFinalControlShifts(
          c,
          select + QStringLiteral("NOT INDEXED WHERE id IN (SELECT value FROM json_each(?)) AND ") +
              kFinalControlShiftTypes + kFinalControlsOfScopeRange,
          {fiscalRowidList(kept->written), ofScopeArgs.at(0), ofScopeArgs.at(1)},
          [&](qint64 id, QString shift) { moved->changed[id] = std::move(shift); });
      if (moved->changed.size() > kFinalControlShiftsChanged) {
        // The fold reads the changes, so it must come before they are cleared.
        moved->base = foldedFinalControlShifts(*moved);
        moved->changed.clear();
      }
      map = moved;
      keepFiscalValue(c, watch, stamp, key, map);
    }
  } else {
    auto base = std::make_shared<FinalControlShiftBase>();
    mapFinalControlShifts(
        c, select + QStringLiteral("WHERE ") + kFinalControlShiftTypes + kFinalControlsOfScopeRange,
        ofScopeArgs, [&](qint64 id, QString shift) { base->byShift[shift].push_back(id); });
    for (auto& [shift, ids] : base->byShift) std::sort(ids.begin(), ids.end());
    auto made = std::make_shared<FinalControlShifts>();
    made->base = base;
    map = made;
    keepFiscalValue(c, watch, stamp, key, map);
  }
  std::vector<qint64> ids;
  for (const QString& shift : {shiftNo, QString()}) {
    const auto found = map->base->byShift.find(shift);
    if (found == map->base->byShift.end()) continue;
    for (qint64 id : found->second) {
      // A changed id may have left this shift; the loop below decides on it by its present value.
      if (!map->changed.count(id)) ids.push_back(id);
    }
  }
  for (const auto& [id, shift] : map->changed) {
    if (shift && (shift->isEmpty() || *shift == shiftNo)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // With an empty `shiftNo` the loop over the base visits the same list twice, and this removes
  // the repeats.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A fold copies every control; folding after this many changes keeps a check's copy short and
// the folds' share of a change small.
constexpr size_t kFinalControlsFoldAfter = 256;

// Only adds: an id already here under another order or key would stay listed there, so callers
// remove it first or start from an empty index.
void OriginalFinalControls::Index::add(qint64 id, const OriginalFinalControl& control) {
  controls[id] = control;
  byOrder[control.orderNo].insert(id);
  for (const QString& key : control.keys) byKey[key].insert(id);
}

// The stored control tells which lists hold the id, so it is erased last. An unknown id changes
// nothing.
void OriginalFinalControls::Index::remove(qint64 id) {
  const auto found = controls.find(id);
  if (found == controls.end()) return;
  const auto unlist = [id](std::map<QString, std::set<qint64>>& lists, const QString& value) {
    const auto list = lists.find(value);
    if (list == lists.end()) return;
    list->second.erase(id);
    if (list->second.empty()) lists.erase(list);
  };
  unlist(byOrder, found->second.orderNo);
  for (const QString& key : found->second.keys) unlist(byKey, key);
  controls.erase(found);
}

// The changed copy is asked first because a replaced base control is both changed and gone;
// testing `gone_` first would hide it. The pointer is borrowed and must not outlive a fold or a
// change to that id.
const OriginalFinalControl* OriginalFinalControls::find(qint64 id) const {
  const auto changed = changed_.controls.find(id);
  if (changed != changed_.controls.end()) return &changed->second;
  if (!base_ || gone_.count(id)) return nullptr;
  const auto found = base_->controls.find(id);
  return found == base_->controls.end() ? nullptr : &found->second;
}

void OriginalFinalControls::set(qint64 id, OriginalFinalControl control) {
  changed_.remove(id);
  // The base is not edited, as copies may share it; marking the id gone hides its old listing, so
  // a control moved from order "12" to "13" is no longer found under "12".
  if (base_ && base_->controls.count(id)) gone_.insert(id);
  changed_.add(id, control);
}

void OriginalFinalControls::erase(qint64 id) {
  changed_.remove(id);
  // Only ids the base holds are marked, which the subtraction in `size` relies on.
  if (base_ && base_->controls.count(id)) gone_.insert(id);
}

// A base of 10 with 2 gone (one erased, one replaced) and 3 changed (that replacement and two new)
// gives 10 - 2 + 3 = 11.
size_t OriginalFinalControls::size() const {
  return (base_ ? base_->controls.size() - gone_.size() : 0) + changed_.controls.size();
}

void OriginalFinalControls::foldWhenGrown() {
  // A replaced base control counts twice, as gone and as changed: 129 replacements make 258 and
  // fold.
  if (changed_.controls.size() + gone_.size() <= kFinalControlsFoldAfter) return;
  auto folded = std::make_shared<Index>();
  if (base_) {
    for (const auto& [id, control] : base_->controls) {
      if (!gone_.count(id)) folded->add(id, control);
    }
  }
  for (const auto& [id, control] : changed_.controls) folded->add(id, control);
  base_ = std::move(folded);
  changed_ = Index();
  gone_.clear();
}

// `lists` picks the order or the key lists. An id named by several values is passed several times,
// so `each` must bear repeats; within one value, `gone_` keeps the base's old copy from doubling a
// changed one.
template <typename Each>
void OriginalFinalControls::eachListed(const std::map<QString, std::set<qint64>> Index::*lists,
                                       const std::set<QString>& values, const Each& each) const {
  for (const QString& value : values) {
    if (base_) {
      const auto list = (base_.get()->*lists).find(value);
      if (list != (base_.get()->*lists).end()) {
        for (qint64 id : list->second) {
          if (!gone_.count(id)) each(id);
        }
      }
    }
    const auto list = (changed_.*lists).find(value);
    if (list != (changed_.*lists).end()) {
      for (qint64 id : list->second) each(id);
    }
  }
}

std::set<qint64> OriginalFinalControls::naming(const std::set<QString>& orders,
                                               const std::set<QString>& keys) const {
  std::set<qint64> ids;
  const auto add = [&ids](qint64 id) { ids.insert(id); };
  eachListed(&Index::byOrder, orders, add);
  eachListed(&Index::byKey, keys, add);
  return ids;
}

// Finds the lowest id of a rounding control that names the order or one of the keys. One set aside
// no longer counts through its order but still does through a key: with 4 set aside and 9 open on
// the order the answer is 9, or 4 if 4 also holds a key.
std::optional<qint64> OriginalFinalControls::firstRoundingHolding(
    const QString& orderNo, const std::set<QString>& keys, const std::vector<qint64>& skip) const {
  std::optional<qint64> first;
  const auto consider = [&](qint64 id, bool ofOrder) {
    if (first && *first <= id) return;
    // `skip` must be ascending, or the binary search can miss an id.
    if (std::binary_search(skip.begin(), skip.end(), id)) return;
    const OriginalFinalControl* control = find(id);
    if (!control || !control->rounding || (ofOrder && control->setAside)) return;
    first = id;
  };
  eachListed(&Index::byOrder, {orderNo}, [&](qint64 id) { consider(id, true); });
  eachListed(&Index::byKey, keys, [&](qint64 id) { consider(id, false); });
  return first;
}

OriginalFinalControlsProof::Control originalFinalControlOf(const OriginalFinalControlRow& row) {
  OriginalFinalControlsProof::Control control;
  // Both flags come from the columns before the payload is read, so a row with an unreadable
  // payload still tells its kind and whether it was set aside.
  control.rounding = isOriginalControlText(row.queueType, kRoundingControlsType);
  control.setAside = isOriginalControlText(row.status, QStringLiteral("failed")) &&
                     isOriginalAbandonClaim(row.lastError);
  const auto* payload = std::get_if<QString>(&row.payloadJson);
  if (!payload) return control;
  // With `false` a malformed text yields a discarded value instead of an exception, and
  // `is_object` turns it down.
  const nlohmann::json intent = nlohmann::json::parse(payload->toStdString(), nullptr, false);
  if (!intent.is_object()) return control;
  const std::optional<QString> text = finalControlText(intent, "request_json");
  if (!text) return control;
  // The request is JSON held as text inside the JSON payload, hence the second parse: a request of
  // {"order_no":"12","payment_no":"P1"} gives order "12" and key "P1".
  const nlohmann::json request = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!request.is_object()) return control;
  control.orderNo = finalControlText(request, "order_no").value_or(QString());
  // The three members share one set without saying which is which, as the key columns gathered by
  // `finalControlsNamed` do; a missing one adds nothing.
  for (const char* member : {"operation_key", "payment_no", "fiscal_operation_key"}) {
    if (const std::optional<QString> one = finalControlText(request, member)) {
      control.keys.insert(*one);
    }
  }
  return control;
}

}  // namespace pos
