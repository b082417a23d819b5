// A stored row of the local database written as its toJson writes it (every column by field
// name, date-times in milliseconds, nulls as null), read back as the row the journals restore
// from: each value of its column's kind, a null only where the column takes one, no column
// missing and none more. Anything else is a clean refusal.
#pragma once

#include <QDateTime>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos::fuzz {

inline PosCell storedCell(const nlohmann::ordered_json& value, const PosColumnInfo& column) {
  const auto refuse = [] { return PosFormatError(QStringLiteral("Not a stored row")); };
  if (value.is_null()) {
    if (!column.nullable) throw refuse();
    return {};
  }
  const auto integer = [&]() -> qint64 {
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<qint64>::max()))) {
      throw refuse();
    }
    return value.get<qint64>();
  };
  switch (column.kind) {
    case PosColumnKind::Text:
      if (!value.is_string()) throw refuse();
      return QString::fromStdString(value.get<std::string>());
    case PosColumnKind::Integer:
      return integer();
    case PosColumnKind::Boolean:
      if (!value.is_boolean()) throw refuse();
      return value.get<bool>();
    case PosColumnKind::DateTime:
      return QDateTime::fromMSecsSinceEpoch(integer(), Qt::UTC);
  }
  throw refuse();
}

template <typename Row>
Row storedRow(const nlohmann::ordered_json& values) {
  const PosTableDescriptor& table = Row::table();
  if (!values.is_object() || values.size() != table.columns.size()) {
    throw PosFormatError(QStringLiteral("Not a stored row"));
  }
  std::vector<PosCell> cells;
  for (const PosColumnInfo& column : table.columns) {
    const auto found = values.find(column.fieldName);
    if (found == values.end()) throw PosFormatError(QStringLiteral("Not a stored row"));
    cells.push_back(storedCell(*found, column));
  }
  return Row::fromCells(cells);
}

}  // namespace pos::fuzz
