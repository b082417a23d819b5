// Row records and companions of the 28 tables, generated from the schema
// declaration in pos_local_schema.def.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_schema.def"

#define POS_NULLABLE_Nullable true
#define POS_NULLABLE_NotNull false
#define POS_UNPAREN(...) __VA_ARGS__
#define POS_FIELD_TYPE(kind, nul) \
  ::pos::PosFieldType<::pos::PosColumnKind::kind, POS_NULLABLE_##nul>

namespace pos {

// Rows: one immutable field per column, in declaration order.
#define POS_ROW_FIELD(field, sql, kind, nul, def, mode, own, req) POS_FIELD_TYPE(kind, nul) field{};
#define POS_ROW(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) \
  struct Row {                                                       \
    COLUMNS(POS_ROW_FIELD)                                           \
    static const PosTableDescriptor& table();                        \
    std::vector<PosCell> cells() const;                              \
    static Row fromCells(const std::vector<PosCell>& cells);         \
    /* date-times as milliseconds since the epoch, nulls as null */  \
    nlohmann::ordered_json toJson() const;                           \
    QString toString() const;                                        \
    bool operator==(const Row&) const = default;                     \
  };                                                                 \
  size_t qHash(const Row& row, size_t seed = 0);
POS_LOCAL_SCHEMA_TABLES(POS_ROW)
#undef POS_ROW
#undef POS_ROW_FIELD

// Companions: one absent-or-present slot per column (and the implicit rowid of
// tables not keyed by one INTEGER column, which the terminal never sets).
#define POS_ROWID_SLOT_WithRowid PosValue<qint64> rowid;
#define POS_ROWID_SLOT_NoRowid
#define POS_SLOT_FIELD(field, sql, kind, nul, def, mode, own, req) \
  PosValue<POS_FIELD_TYPE(kind, nul)> field;
#define POS_INSERT_PARAM_Req(kind, field) POS_FIELD_TYPE(kind, NotNull) field,
#define POS_INSERT_PARAM_Opt(kind, field)
#define POS_INSERT_PARAM(field, sql, kind, nul, def, mode, own, req) \
  POS_INSERT_PARAM_##req(kind, field)
#define POS_COMPANION(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS)                    \
  struct Decl##Companion {                                                                    \
    COLUMNS(POS_SLOT_FIELD)                                                                   \
    POS_ROWID_SLOT_##rowid /* required columns made present; every other slot stays absent */ \
        static Decl##Companion insert(COLUMNS(POS_INSERT_PARAM) PosInsertEnd = {});           \
    /* every column of a row present, the autoincrement key left to the database */           \
    static Decl##Companion fromRow(const Row& row);                                           \
    static const PosTableDescriptor& table() { return Row::table(); }                         \
    std::vector<std::optional<PosCell>> slotCells() const;                                    \
    std::optional<PosCell> rowidSlot() const;                                                 \
    std::vector<std::pair<QString, PosSqlValue>> toColumns() const {                          \
      return posCompanionColumns(table(), slotCells());                                       \
    }                                                                                         \
    QString toString() const;                                                                 \
    bool operator==(const Decl##Companion&) const = default;                                  \
  };
POS_LOCAL_SCHEMA_TABLES(POS_COMPANION)
#undef POS_COMPANION

// The registry: tables and indices in the order the database declares them.
const std::vector<const PosTableDescriptor*>& posSchemaTables();
const std::vector<PosIndexDescriptor>& posSchemaIndices();
const PosTableDescriptor* posSchemaTable(const QString& sqlName);

}  // namespace pos
