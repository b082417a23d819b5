#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {

// Each member read only from a body that is JSON, as the join's TEXT column compares it.
const char* const kOriginalJournalRowOrders =
    "CAST(CASE WHEN json_valid(o.payload_json) THEN "
    "json_extract(o.payload_json,'$.facts.order_no') END AS TEXT), (SELECT CAST(CASE WHEN "
    "json_valid(s.payload_json) THEN json_extract(s.payload_json,'$.facts.order_no') END AS TEXT) "
    "FROM pos_business_operations s WHERE s.scope_key=o.scope_key AND s.operation_key=CASE WHEN "
    "json_valid(o.payload_json) THEN json_extract(o.payload_json,'$.facts.source_order_operation_"
    "key') END), (SELECT p.order_no FROM pos_business_payments p WHERE p.scope_key=o.scope_key "
    "AND p.payment_no=CASE WHEN json_valid(o.payload_json) THEN "
    "json_extract(o.payload_json,'$.facts.payment_no') END), (SELECT r.order_no FROM "
    "pos_business_refunds r WHERE r.scope_key=o.scope_key AND r.refund_no=CASE WHEN "
    "json_valid(o.payload_json) THEN json_extract(o.payload_json,'$.facts.refund_no') END)";

namespace {

// A table whose written rows name the orders to prove again. `select` reads a written row `w`
// with ?1 the scope key: its scope (NULL for none), then the orders it names; a written row of the
// scope naming none is a doubt. Without `select` any written row is. `shift`, when set, is the
// shift number a row naming no order belongs to: for a reader that reads a shift only by a number
// its order's rows carry, such a row names the orders whose rows carry that number.
struct OrderRowsTable {
  FiscalKeptWatch watch;
  const char* select;
  const char* shift = nullptr;
};

// A shift's own journal row: its opening or closing, which no order's proof reads.
#define ORDER_ROWS_SHIFT_OF(o)                                                        \
  "CASE WHEN " o ".operation_type IN ('shift.open', 'shift.close') AND json_valid(" o \
  ".payload_json) THEN CAST(json_extract(" o ".payload_json, '$.facts.shift_no') AS TEXT) END"

// The orders the journal row `o` names, by every reader's selector. A refund is looked up by
// each of its keys on its own: one lookup for either would read every refund of the scope.
#define ORDER_ROWS_OF_JOURNAL_KEY(key)                                                          \
  "(SELECT CAST(CASE WHEN json_valid(o.payload_json) THEN json_extract(o.payload_json, "        \
  "'$.facts.order_no') END AS TEXT) FROM pos_business_operations o WHERE o.scope_key = ?1 AND " \
  "o.operation_key = " key                                                                      \
  "), (SELECT p.order_no FROM pos_business_payments p WHERE "                                   \
  "p.scope_key = ?1 AND p.fiscal_operation_key = " key                                          \
  " LIMIT 1), (SELECT r.order_no FROM "                                                         \
  "pos_business_refunds r WHERE r.scope_key = ?1 AND r.operation_key = " key                    \
  "), (SELECT r.order_no FROM pos_business_refunds r WHERE r.scope_key = ?1 AND "               \
  "r.fiscal_operation_key = " key " LIMIT 1)"

// The order whose sale's invoice the replacement under the F3 key `key` replaced.
#define ORDER_ROWS_OF_REPLACEMENT_KEY(key)                                                        \
  "(SELECT p.order_no FROM pos_fiscal_replacements x JOIN pos_business_payments p ON "            \
  "p.scope_key = x.scope_key AND p.fiscal_operation_key = x.original_fiscal_operation_key WHERE " \
  "x.scope_key = ?1 AND x.replacement_fiscal_operation_key = " key " LIMIT 1)"

// A replacement and its command name the order of the sale they replace by each of its keys: every
// proof reads them by the replaced record, the sale's cash operation or the F3's key.
#define ORDER_ROWS_OF_REPLACEMENT_ROW \
  "w.scope_key, " ORDER_ROWS_OF_JOURNAL_KEY("w.original_fiscal_operation_key") ", "             \
      ORDER_ROWS_OF_JOURNAL_KEY("w.original_cash_operation_key") ", " ORDER_ROWS_OF_JOURNAL_KEY( \
          "w.replacement_fiscal_operation_key")

// A fiscal record names its operation's and its source fact's orders, and an F3 its sale's.
#define ORDER_ROWS_OF_RECORD_ROW                                                               \
  "w.scope_key, " ORDER_ROWS_OF_JOURNAL_KEY("w.operation_key") ", " ORDER_ROWS_OF_JOURNAL_KEY( \
      "w.source_fact_reference") ", " ORDER_ROWS_OF_REPLACEMENT_KEY("w.operation_key")

// A shift's own rows name no order, only their shift.
const QString kOrderRowsJournalSelect = QStringLiteral("o.scope_key, ") +
                                        QLatin1String(kOriginalJournalRowOrders) +
                                        QStringLiteral(" FROM pos_business_operations o");

// The journal first.
const std::array<OrderRowsTable, 15> kOrderRowsTables{{
    {{"order_rows_journal", "pos_business_operations", "", "", true}, "", ORDER_ROWS_SHIFT_OF("o")},
    {{"order_rows_orders", "pos_business_orders", "", "", true},
     "w.scope_key, w.order_no FROM pos_business_orders w"},
    {{"order_rows_bills", "pos_business_bills", "", "", true},
     "w.scope_key, w.order_no FROM pos_business_bills w"},
    {{"order_rows_payments", "pos_business_payments", "", "", true},
     "w.scope_key, w.order_no, (SELECT b.order_no FROM pos_business_bills b WHERE b.scope_key = "
     "w.scope_key AND b.bill_no = w.bill_no) FROM pos_business_payments w"},
    {{"order_rows_refunds", "pos_business_refunds", "", "", true},
     "w.scope_key, w.order_no, (SELECT b.order_no FROM pos_business_bills b WHERE b.scope_key = "
     "w.scope_key AND b.bill_no = w.bill_no), (SELECT p.order_no FROM pos_business_payments p "
     "WHERE p.scope_key = w.scope_key AND p.payment_no = w.payment_no) FROM pos_business_refunds "
     "w"},
    {{"order_rows_shifts", "pos_business_shifts", "", "", true},
     "w.scope_key FROM pos_business_shifts w",
     "w.shift_no"},
    {{"order_rows_cash_events", "pos_business_cash_events", "", "", true},
     "w.scope_key, (SELECT p.order_no FROM pos_business_payments p WHERE p.scope_key = "
     "w.scope_key AND p.payment_no = w.payment_no), (SELECT r.order_no FROM pos_business_refunds "
     "r WHERE r.scope_key = w.scope_key AND r.refund_no = w.refund_no) FROM "
     "pos_business_cash_events w"},
    {{"order_rows_deliveries", "pos_cash_delivery_actions", "", "", true},
     "w.scope_key, (SELECT r.order_no FROM pos_business_refunds r WHERE r.scope_key = w.scope_key "
     "AND r.operation_key = w.refund_operation_key) FROM pos_cash_delivery_actions w"},
    // A sync action names its operation, or a replacement's its F3; a control its order after the
    // scope key.
    {{"order_rows_queue", "pos_local_queue_items", "", "", true},
     "CASE WHEN EXISTS (SELECT 1 FROM pos_business_operations o WHERE o.scope_key = ?1 AND "
     "o.operation_key = w.entity_id) OR EXISTS (SELECT 1 FROM pos_fiscal_replacements x WHERE "
     "x.scope_key = ?1 AND x.replacement_fiscal_operation_key = w.entity_id) OR "
     "substr(w.entity_id, 1, length(?1) + 1) = ?1 || ':' THEN ?1 END, CASE WHEN "
     "substr(w.entity_id, 1, length(?1) + 1) = ?1 || ':' THEN substr(w.entity_id, length(?1) + 2) "
     "END, " ORDER_ROWS_OF_JOURNAL_KEY("w.entity_id") ", " ORDER_ROWS_OF_REPLACEMENT_KEY(
         "w.entity_id") " FROM pos_local_queue_items w",
     "(SELECT " ORDER_ROWS_SHIFT_OF("o") " FROM pos_business_operations o WHERE o.scope_key = ?1 "
                                         "AND o.operation_key = w.entity_id)"},
    {{"order_rows_records", "pos_fiscal_records", "", "", true},
     ORDER_ROWS_OF_RECORD_ROW " FROM pos_fiscal_records w"},
    {{"order_rows_replacements", "pos_fiscal_replacements", "", "", true},
     ORDER_ROWS_OF_REPLACEMENT_ROW " FROM pos_fiscal_replacements w"},
    {{"order_rows_replacement_commands", "pos_fiscal_replacement_commands", "", "", true},
     ORDER_ROWS_OF_REPLACEMENT_ROW " FROM pos_fiscal_replacement_commands w"},
    // A cloud replacement replaces a document of the service, which names no local order.
    {{"order_rows_cloud_replacements", "pos_fiscal_cloud_replacement_commands", "", "", true},
     nullptr},
    // The installation's registration and grant; its heads move with every act and prove nothing
    // an order's answer rests on.
    {{"order_rows_installation", "pos_fiscal_installations", "",
      "installation_no, scope_key, registration_json, authorization_no, "
      "authorization_fingerprint, authorization_server_sequence, confirmed_at_millis, "
      "valid_until_millis, suspended, business_head_verified",
      true},
     nullptr},
    // A grant request written since changes nothing while every read of the archive the kept
    // proofs made answers as it did.
    {{"order_rows_archive", "pos_fiscal_authorization_requests", "",
      "id, command_key, scope_key, staff_no, active_slot, request_json, request_fingerprint, "
      "trusted_keys_json, status, decision_revision, envelope, authorization_no, denial_code, "
      "catalog_snapshot",
      true},
     nullptr},
}};

// The columns a written row is placed by, and a journal row's body, which a neighbour's proof
// reads through the chain: what such a column held is not read again, so its write to a row there
// when the answers were kept is a doubt.
const std::array<FiscalKeptWatch, 12> kOrderRowsKeyWatches{{
    {"order_rows_journal_keys", "pos_business_operations", "",
     "scope_key, operation_key, operation_sequence, operation_type, payload_json", true},
    {"order_rows_order_keys", "pos_business_orders", "", "scope_key, order_no", true},
    {"order_rows_bill_keys", "pos_business_bills", "", "scope_key, bill_no, order_no", true},
    {"order_rows_payment_keys", "pos_business_payments", "",
     "scope_key, payment_no, order_no, bill_no, fiscal_operation_key", true},
    {"order_rows_refund_keys", "pos_business_refunds", "",
     "scope_key, refund_no, order_no, bill_no, payment_no, operation_key, fiscal_operation_key, "
     "original_fiscal_operation_key",
     true},
    {"order_rows_cash_event_keys", "pos_business_cash_events", "",
     "scope_key, event_no, payment_no, refund_no", true},
    {"order_rows_delivery_keys", "pos_cash_delivery_actions", "", "scope_key, refund_operation_key",
     true},
    {"order_rows_queue_keys", "pos_local_queue_items", "", "queue_type, dedupe_key, entity_id",
     true},
    {"order_rows_record_keys", "pos_fiscal_records", "",
     "scope_key, installation_no, operation_key, source_fact_reference", true},
    {"order_rows_shift_keys", "pos_business_shifts", "", "scope_key, shift_no", true},
    {"order_rows_replacement_keys", "pos_fiscal_replacements", "",
     "scope_key, command_key, original_fiscal_operation_key, replacement_fiscal_operation_key, "
     "original_cash_operation_key",
     true},
    {"order_rows_replacement_command_keys", "pos_fiscal_replacement_commands", "",
     "scope_key, command_key, original_fiscal_operation_key, replacement_fiscal_operation_key, "
     "original_cash_operation_key",
     true},
}};

constexpr size_t kOrderRowsPayments = 3;
constexpr size_t kOrderRowsRefunds = 4;
constexpr size_t kOrderRowsCashEvents = 6;
constexpr size_t kOrderRowsArchive = kOrderRowsTables.size() - 1;

// What a table's written rows, ?2 their rowids, name: by their rowids alone, as an index would
// lead and read every row of the scope. Each row's rowid first.
QString orderRowsPlacement(const OrderRowsTable& table) {
  const QString select =
      *table.select
          ? QStringLiteral("w.rowid, ") + QString::fromLatin1(table.select) +
                QStringLiteral(" NOT INDEXED WHERE w.rowid IN (SELECT value FROM json_each(?2))")
          : QStringLiteral("o.rowid, ") + kOrderRowsJournalSelect +
                QStringLiteral(" NOT INDEXED WHERE o.rowid IN (SELECT value FROM json_each(?2))");
  const QString shift = table.shift ? QString::fromLatin1(table.shift) : QStringLiteral("NULL");
  return QStringLiteral("SELECT ") + shift + QStringLiteral(", ") + select;
}

// A written row as placed: its scope (none: no scope), the orders it names and the shift it
// belongs to. None at all: the row is gone.
struct PlacedOrderRow {
  std::optional<QString> scope;
  std::vector<QString> orders;
  std::optional<QString> shift;
};

// The written rows placed in one state of the file, with the orders of the shifts asked for.
// Every kept answer checked in that state places the same rows: a start's walk checks the
// deliveries of each advance payment of the history, and each would read again every row written
// since the last walk. It stands while no watched table is written; the first write drops it.
struct PlacedOrderRows {
  QString scopeKey;
  mutable std::array<std::unordered_map<qint64, std::optional<PlacedOrderRow>>,
                     kOrderRowsTables.size()>
      rows;
  mutable std::map<QString, QSet<QString>> shiftOrders;
};

constexpr char kPlacedOrderRowsKey[] = "order-rows-placed";

// The rows placed in this state of the file, kept with the connection.
std::shared_ptr<const PlacedOrderRows> placedOrderRows(PosSqlConnection& c, const QString& scopeKey,
                                                       const std::vector<FiscalKeptStamp>& stamps) {
  std::shared_ptr<const PlacedOrderRows> found;
  for (size_t i = 0; i < kOrderRowsTables.size(); ++i) {
    auto kept =
        fiscalKept<PlacedOrderRows>(c, kOrderRowsTables[i].watch, stamps[i], kPlacedOrderRowsKey);
    if (!kept || !kept->written.empty() || (found && kept->value != found)) {
      found.reset();
      break;
    }
    found = kept->value;
  }
  if (found && found->scopeKey == scopeKey) return found;
  auto made = std::make_shared<PlacedOrderRows>();
  made->scopeKey = scopeKey;
  for (size_t i = 0; i < kOrderRowsTables.size(); ++i)
    keepFiscalValue(c, kOrderRowsTables[i].watch, stamps[i], kPlacedOrderRowsKey, made);
  return made;
}

// The written rows of the table, each placed once in this state of the file.
std::vector<const std::optional<PlacedOrderRow>*> placeOrderRows(
    PosSqlConnection& c, const PlacedOrderRows& placed, size_t tableIndex,
    const std::vector<qint64>& written) {
  auto& rows = placed.rows[tableIndex];
  std::vector<qint64> missing;
  for (qint64 rowid : written) {
    if (!rows.count(rowid)) missing.push_back(rowid);
  }
  if (!missing.empty()) {
    for (qint64 rowid : missing) rows[rowid].reset();
    c.selectEach(orderRowsPlacement(kOrderRowsTables[tableIndex]),
                 {placed.scopeKey, fiscalRowidList(missing)}, [&](const PosResultRow& row) {
                   const auto* rowid = std::get_if<qint64>(&row.at(1));
                   if (!rowid || !rows.count(*rowid)) return;
                   PlacedOrderRow one;
                   if (const auto* scope = std::get_if<QString>(&row.at(2))) one.scope = *scope;
                   if (const auto* shift = std::get_if<QString>(&row.at(0))) one.shift = *shift;
                   for (size_t i = 3; i < row.values.size(); ++i) {
                     if (const auto* text = std::get_if<QString>(&row.values[i]))
                       one.orders.push_back(*text);
                   }
                   rows[*rowid] = std::move(one);
                 });
  }
  std::vector<const std::optional<PlacedOrderRow>*> out;
  out.reserve(written.size());
  for (qint64 rowid : written) out.push_back(&rows.at(rowid));
  return out;
}

// Adds what the written rows of the scope name, and the shifts of those naming no order but a
// shift when `shifts` is given; false when one is gone or names nothing.
bool orderRowsNamed(PosSqlConnection& c, const PlacedOrderRows* placed, size_t tableIndex,
                    const std::vector<qint64>& written, QSet<QString>& orders,
                    QSet<QString>* shifts) {
  if (written.empty()) return true;
  if (!kOrderRowsTables[tableIndex].select) return false;
  bool placedAll = true;
  for (const std::optional<PlacedOrderRow>* row : placeOrderRows(c, *placed, tableIndex, written)) {
    if (!*row) {
      placedAll = false;
      continue;
    }
    const PlacedOrderRow& one = **row;
    if (one.scope && *one.scope != placed->scopeKey) continue;
    bool named = !one.orders.empty();
    for (const QString& order : one.orders) orders.insert(order);
    if (!named && shifts && one.shift) {
      shifts->insert(*one.shift);
      named = true;
    }
    if (!one.scope || !named) placedAll = false;
  }
  return placedAll;
}

// What names the orders whose rows carry one of the shift numbers ?2: their journal rows' facts
// (by the journal's own index of that member), payments, refunds (paid back in the shift or paid
// in it, each by its own index) and cash events.
std::array<QString, 5> ordersOfShiftsSelects() {
  const QString in = QStringLiteral(" IN (SELECT value FROM json_each(?2))");
  return {
      QStringLiteral("SELECT ") + kOrderRowsJournalSelect +
          QStringLiteral(" WHERE o.scope_key = ?1 AND CASE WHEN json_valid(o.payload_json) THEN "
                         "CAST(json_extract(o.payload_json, '$.facts.shift_no') AS TEXT) END") +
          in,
      QStringLiteral("SELECT ") + QString::fromLatin1(kOrderRowsTables[kOrderRowsPayments].select) +
          QStringLiteral(" WHERE w.scope_key = ?1 AND w.shift_no") + in,
      QStringLiteral("SELECT ") + QString::fromLatin1(kOrderRowsTables[kOrderRowsRefunds].select) +
          QStringLiteral(" WHERE w.scope_key = ?1 AND w.shift_no") + in,
      QStringLiteral("SELECT ") + QString::fromLatin1(kOrderRowsTables[kOrderRowsRefunds].select) +
          QStringLiteral(" WHERE w.scope_key = ?1 AND w.original_shift_no") + in,
      QStringLiteral("SELECT ") +
          QString::fromLatin1(kOrderRowsTables[kOrderRowsCashEvents].select) +
          QStringLiteral(" WHERE w.scope_key = ?1 AND w.shift_no") + in,
  };
}

QSet<QString> ordersOfShiftsIn(PosSqlConnection& c, const QString& scopeKey,
                               const QStringList& shifts) {
  QSet<QString> orders;
  nlohmann::json numbers = nlohmann::json::array();
  for (const QString& number : shifts) numbers.push_back(number.toStdString());
  const QString list = QString::fromStdString(numbers.dump());
  for (const QString& select : ordersOfShiftsSelects()) {
    c.selectEach(select, {scopeKey, list}, [&](const PosResultRow& row) {
      for (size_t i = 1; i < row.values.size(); ++i) {
        if (const auto* text = std::get_if<QString>(&row.values[i])) orders.insert(*text);
      }
    });
  }
  return orders;
}

// Each set of shifts read once in this state of the file.
void ordersOfShifts(PosSqlConnection& c, const PlacedOrderRows& placed, const QSet<QString>& shifts,
                    QSet<QString>& orders) {
  if (shifts.isEmpty()) return;
  QStringList sorted(shifts.begin(), shifts.end());
  sorted.sort();
  const QString key = sorted.join(QChar(0x1f));
  auto found = placed.shiftOrders.find(key);
  if (found == placed.shiftOrders.end())
    found = placed.shiftOrders.emplace(key, ordersOfShiftsIn(c, placed.scopeKey, sorted)).first;
  orders.unite(found->second);
}

qint64 orderRowsHighestRowid(PosSqlConnection& c, const char* table) {
  const auto value = c.scalar(QStringLiteral("SELECT max(rowid) FROM ") + QLatin1String(table));
  const qint64* rowid = value ? std::get_if<qint64>(&*value) : nullptr;
  return rowid ? *rowid : 0;
}

// The kept value when every watch holds the same one and each row written since is placed.
void startOrderRows(PosSqlConnection& c, const std::string& key, const QString& scopeKey,
                    OriginalShiftRows shiftRows, OriginalOrderRowsStart& start) {
  std::vector<std::optional<FiscalKept<OriginalOrderRowsKept>>> kept;
  for (const OrderRowsTable& table : kOrderRowsTables) {
    start.stamps.push_back(fiscalKeptStamp(c, table.watch));
    kept.push_back(fiscalKept<OriginalOrderRowsKept>(c, table.watch, start.stamps.back(), key));
  }
  for (const FiscalKeptWatch& watch : kOrderRowsKeyWatches) {
    start.stamps.push_back(fiscalKeptStamp(c, watch));
    kept.push_back(fiscalKept<OriginalOrderRowsKept>(c, watch, start.stamps.back(), key));
  }
  for (const auto& one : kept) {
    if (!one || one->value != kept.front()->value) return;
  }
  const OriginalOrderRowsKept& rows = *kept.front()->value;
  if (rows.keysThrough.size() != kOrderRowsKeyWatches.size()) return;
  for (size_t i = 0; i < kOrderRowsKeyWatches.size(); ++i) {
    for (qint64 rowid : kept[kOrderRowsTables.size() + i]->written) {
      if (rowid <= rows.keysThrough[i]) return;
    }
  }
  QSet<QString> orders;
  QSet<QString> shifts;
  QSet<QString>* naming = shiftRows == OriginalShiftRows::NameTheirOrders ? &shifts : nullptr;
  const bool placing = std::any_of(kept.begin(), kept.begin() + kOrderRowsArchive,
                                   [](const auto& one) { return !one->written.empty(); });
  const std::shared_ptr<const PlacedOrderRows> placed =
      placing ? placedOrderRows(c, scopeKey, start.stamps) : nullptr;
  for (size_t i = 0; i < kOrderRowsTables.size(); ++i) {
    if (i == kOrderRowsArchive) {
      // Before this read's note opens: the reads made again are none of its own.
      if (!kept[i]->written.empty() && !fiscalArchiveReadsHold(c, rows.archive)) return;
      continue;
    }
    if (!orderRowsNamed(c, placed.get(), i, kept[i]->written, orders, naming)) return;
  }
  if (placed) ordersOfShifts(c, *placed, shifts, orders);
  start.again = std::move(orders);
  start.journalWritten = kept.front()->written;
  start.kept = kept.front()->value;
}

void dropOrderRowsKept(PosSqlConnection& c, const std::string& key) {
  for (const OrderRowsTable& table : kOrderRowsTables) dropFiscalValue(c, table.watch, key);
  for (const FiscalKeptWatch& watch : kOrderRowsKeyWatches) dropFiscalValue(c, watch, key);
}

}  // namespace

QStringList originalOrderRowsOfShifts() {
  const std::array<QString, 5> selects = ordersOfShiftsSelects();
  return QStringList(selects.begin(), selects.end());
}

QStringList originalOrderRowsPlacements() {
  QStringList out;
  for (const OrderRowsTable& table : kOrderRowsTables)
    if (table.select) out << orderRowsPlacement(table);
  return out;
}

OriginalOrderRowsStart originalOrderRowsStart(PosSqlConnection& c, const std::string& key,
                                              const QString& scopeKey,
                                              OriginalShiftRows shiftRows) {
  OriginalOrderRowsStart start;
  startOrderRows(c, key, scopeKey, shiftRows, start);
  start.note = openFiscalArchiveNote(c);
  return start;
}

void keepOriginalOrderRows(PosSqlConnection& c, const std::string& key,
                           const OriginalOrderRowsStart& start,
                           std::shared_ptr<OriginalOrderRowsKept> value) {
  if (start.kept) value->archive = start.kept->archive;
  mergeFiscalArchiveReads(value->archive, closeFiscalArchiveNote(c, start.note));
  value->keysThrough.clear();
  for (const FiscalKeptWatch& watch : kOrderRowsKeyWatches)
    value->keysThrough.push_back(orderRowsHighestRowid(c, watch.table));
  const std::shared_ptr<const OriginalOrderRowsKept> kept = std::move(value);
  std::vector<const FiscalKeptWatch*> watches;
  for (const OrderRowsTable& table : kOrderRowsTables) watches.push_back(&table.watch);
  for (const FiscalKeptWatch& watch : kOrderRowsKeyWatches) watches.push_back(&watch);
  for (size_t i = 0; i < watches.size() && i < start.stamps.size(); ++i) {
    keepFiscalValue(c, *watches[i], start.stamps[i], key, kept);
  }
}

void dropOriginalOrderRows(PosSqlConnection& c, const std::string& key,
                           const OriginalOrderRowsStart& start) {
  closeFiscalArchiveNote(c, start.note);
  dropOrderRowsKept(c, key);
}

}  // namespace pos
