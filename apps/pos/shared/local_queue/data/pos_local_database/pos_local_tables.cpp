/*
 * Turns the schema's column lists into the bodies of the row records and companions, and keeps the
 * registry of tables and indices. Each table goes once through POS_DEFINE, which replays its
 * column list with a different per-column macro for each body. Descriptor, cells and slots
 * therefore share one column order, and the rest of the code relies on that when it pairs cell i
 * with columns[i]. Descriptors and registry lists are built on first use and then live until the
 * process ends.
 */
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

#include <nlohmann/json.hpp>

#include <QHash>

namespace pos {
namespace {

// A null cell matches none of the tests and falls through to JSON null. Date-times keep their
// milliseconds here, while posStorageValue drops them: 1500 ms is 1500 in JSON but 1 in the
// database.
nlohmann::ordered_json cellJson(const PosCell& cell) {
  if (const auto* text = std::get_if<QString>(&cell)) return text->toStdString();
  if (const auto* number = std::get_if<qint64>(&cell)) return *number;
  if (const auto* flag = std::get_if<bool>(&cell)) return *flag;
  if (const auto* time = std::get_if<QDateTime>(&cell)) return time->toMSecsSinceEpoch();
  return nullptr;
}

// Cells must be in descriptor order and no more numerous than the columns, since columns[i] is not
// range-checked. Keys are the field names, not the SQL names, and ordered_json keeps them in
// declaration order.
nlohmann::ordered_json rowJson(const PosTableDescriptor& table, const std::vector<PosCell>& cells) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (size_t i = 0; i < cells.size(); ++i) out[table.columns[i].fieldName] = cellJson(cells[i]);
  return out;
}

}  // namespace

#define POS_DEFAULT_OR_NULL(def) def
// A null pointer makes PosColumnInfo::definition leave out the DEFAULT clause.
#define POS_NO_DEFAULT nullptr
#define POS_REQUIRED_Req true
#define POS_REQUIRED_Opt false
// The braces fill PosColumnInfo by position, so this order must follow the struct's member order.
// The words for kind, nul, mode and req are pasted into identifiers, so a misspelt one fails to
// compile.
#define POS_DESCRIBE_COLUMN(field, sql, kind, nul, def, mode, own, req)                        \
  d.columns.push_back(PosColumnInfo{sql, #field, PosColumnKind::kind, POS_NULLABLE_##nul, def, \
                                    PosColumnMode::mode, own, POS_REQUIRED_##req});
#define POS_CELL(field, sql, kind, nul, def, mode, own, req) out.push_back(posCell(field));
// Uses the counter i that fromCells declares. Too few cells make at() throw std::out_of_range; a
// cell of another type leaves a non-optional field at its zero or empty value.
#define POS_FROM_CELL(field, sql, kind, nul, def, mode, own, req) \
  posFromCell(cells.at(i++), row.field);
// Keeps absent apart from null: an absent slot becomes nullopt, a present null becomes an engaged
// optional holding monostate.
#define POS_SLOT(field, sql, kind, nul, def, mode, own, req) out.push_back(posSlot(field));
// Must select the same columns as POS_INSERT_PARAM, because only Req columns have a parameter to
// move from.
#define POS_INSERT_ASSIGN_Req(field) c.field = std::move(field);
#define POS_INSERT_ASSIGN_Opt(field)
#define POS_INSERT_ASSIGN(field, sql, kind, nul, def, mode, own, req) POS_INSERT_ASSIGN_##req(field)
#define POS_FROM_ROW_Plain(field) c.field = row.field;
#define POS_FROM_ROW_Custom(field) c.field = row.field;
// Expands to nothing, so the key's slot stays absent and posCompanionColumns leaves the column
// out.
#define POS_FROM_ROW_AutoKey(field)
#define POS_FROM_ROW(field, sql, kind, nul, def, mode, own, req) POS_FROM_ROW_##mode(field)
#define POS_ROWID_GET_WithRowid return posSlot(rowid);
// A NoRowid companion has no rowid member, so this body must not name one.
#define POS_ROWID_GET_NoRowid return std::nullopt;

// KEY and CHECKS arrive in parentheses so that their commas do not split the macro arguments;
// POS_UNPAREN strips them inside the braces. The descriptor is filled by a lambda that runs once,
// under the language's thread-safe initialisation of local statics. In insert, each required
// parameter brings its own trailing comma, and PosInsertEnd closes the list even when no column is
// required.
#define POS_DEFINE(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS)                   \
  const PosTableDescriptor& Row::table() {                                                \
    static const PosTableDescriptor& descriptor = *new PosTableDescriptor([] {            \
      PosTableDescriptor d{#Decl, #Row, sql, #getter, POS_HAS_ROWID_##rowid, {}, {}, {}}; \
      COLUMNS(POS_DESCRIBE_COLUMN)                                                        \
      d.primaryKey = {POS_UNPAREN KEY};                                                   \
      d.checks = {POS_UNPAREN CHECKS};                                                    \
      return d;                                                                           \
    }());                                                                                 \
    return descriptor;                                                                    \
  }                                                                                       \
  std::vector<PosCell> Row::cells() const {                                               \
    std::vector<PosCell> out;                                                             \
    COLUMNS(POS_CELL)                                                                     \
    return out;                                                                           \
  }                                                                                       \
  Row Row::fromCells(const std::vector<PosCell>& cells) {                                 \
    Row row;                                                                              \
    size_t i = 0;                                                                         \
    COLUMNS(POS_FROM_CELL)                                                                \
    return row;                                                                           \
  }                                                                                       \
  nlohmann::ordered_json Row::toJson() const { return rowJson(table(), cells()); }        \
  QString Row::toString() const { return posRowToString(table(), cells()); }              \
  size_t qHash(const Row& row, size_t seed) { return posRowHash(row.cells(), seed); }     \
  Decl##Companion Decl##Companion::insert(COLUMNS(POS_INSERT_PARAM) PosInsertEnd) {       \
    Decl##Companion c;                                                                    \
    COLUMNS(POS_INSERT_ASSIGN)                                                            \
    return c;                                                                             \
  }                                                                                       \
  Decl##Companion Decl##Companion::fromRow(const Row& row) {                              \
    Decl##Companion c;                                                                    \
    COLUMNS(POS_FROM_ROW)                                                                 \
    return c;                                                                             \
  }                                                                                       \
  std::vector<std::optional<PosCell>> Decl##Companion::slotCells() const {                \
    std::vector<std::optional<PosCell>> out;                                              \
    COLUMNS(POS_SLOT)                                                                     \
    return out;                                                                           \
  }                                                                                       \
  std::optional<PosCell> Decl##Companion::rowidSlot()                                     \
      const {POS_ROWID_GET_##rowid} QString Decl##Companion::toString() const {           \
    return posCompanionToString(table(), slotCells(), rowidSlot());                       \
  }

#define POS_HAS_ROWID_WithRowid true
#define POS_HAS_ROWID_NoRowid false
// Macro bodies are expanded here, not where POS_DEFINE is written, so each helper it uses must be
// defined by this point.
POS_LOCAL_SCHEMA_TABLES(POS_DEFINE)
#undef POS_DEFINE

const std::vector<const PosTableDescriptor*>& posSchemaTables() {
// Calling table() builds the descriptor if needed; its address can be kept because the descriptor
// is not destroyed.
#define POS_LIST_TABLE(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) &Row::table(),
  // Never destroyed, like the descriptors: the database thread may outlive the process's exit.
  static const auto& tables =
      *new std::vector<const PosTableDescriptor*>{POS_LOCAL_SCHEMA_TABLES(POS_LIST_TABLE)};
#undef POS_LIST_TABLE
  return tables;
}

// The order is that of the schema's index list, and posCreateLocalSchema creates the indices in it
// after the tables they refer to.
const std::vector<PosIndexDescriptor>& posSchemaIndices() {
#define POS_UNIQUE_Unique true
#define POS_UNIQUE_Plain false
#define POS_LIST_INDEX(getter, sql, unique, table, columns) \
  PosIndexDescriptor{#getter, sql, POS_UNIQUE_##unique, table, {POS_UNPAREN columns}},
  static const auto& indices =
      *new std::vector<PosIndexDescriptor>{POS_LOCAL_SCHEMA_INDICES(POS_LIST_INDEX)};
#undef POS_LIST_INDEX
  return indices;
}

// Compares the exact SQL name, including case, and gives nullptr for an unknown table, so callers
// must test the result.
const PosTableDescriptor* posSchemaTable(const QString& sqlName) {
  for (const PosTableDescriptor* table : posSchemaTables())
    if (sqlName == QLatin1String(table->sqlName)) return table;
  return nullptr;
}

}  // namespace pos
