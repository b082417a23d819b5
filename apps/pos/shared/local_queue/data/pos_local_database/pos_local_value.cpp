/*
 * Converts between typed cells and the values SQLite holds, and does the descriptor-driven work
 * behind the generated records: DDL text, printing, hashing, row reading and insert checks. On the
 * way out, posCompanionColumns passes present slots through posStorageValue; on the way in,
 * posMapRow passes each column through posReadCell. Cell and slot lists must be in descriptor
 * order, because entry i is paired with columns[i]. No state is kept between calls, and bad input
 * is reported by exceptions.
 */
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

#include <QHash>
#include <cmath>
#include <limits>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// The name goes in as it is, so it must not contain a double quote itself.
QString quoted(const char* name) {
  return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

// Booleans and date-times are INTEGER too, as posStorageValue writes them as 0/1 and as seconds.
QString sqlType(PosColumnKind kind) {
  return kind == PosColumnKind::Text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER");
}

// For display only: a null cell and the text "null" give the same output.
QString cellText(const PosCell& cell) {
  if (const auto* text = std::get_if<QString>(&cell)) return *text;
  if (const auto* number = std::get_if<qint64>(&cell)) return QString::number(*number);
  if (const auto* flag = std::get_if<bool>(&cell)) return *flag ? "true" : "false";
  if (const auto* time = std::get_if<QDateTime>(&cell)) return time->toString(Qt::ISODateWithMs);
  return QStringLiteral("null");
}

// Cells that compare equal must hash equally. Date-times compare by instant, so the epoch
// milliseconds are hashed rather than the time zone, and invalid ones share one fixed value.
size_t cellHash(const PosCell& cell) {
  if (const auto* text = std::get_if<QString>(&cell)) return ::qHash(*text);
  if (const auto* number = std::get_if<qint64>(&cell)) return ::qHash(*number);
  if (const auto* flag = std::get_if<bool>(&cell)) return ::qHash(*flag ? 1 : 2);
  if (const auto* time = std::get_if<QDateTime>(&cell))
    return time->isValid() ? ::qHash(time->toMSecsSinceEpoch()) : 3;
  return 0;
}

// Casting a double outside the qint64 range is undefined behaviour, so the ends are clamped first.
// The bound is 2^63, one above the largest qint64, hence >= and not >. Other values are cut
// towards zero: -2.7 gives -2, and 1e19 gives the maximum.
qint64 clampedInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(value);
}

[[noreturn]] void unreadable(const PosColumnInfo& column) {
  throw PosDatabaseStateError(
      QStringLiteral("Column %1 cannot be read as stored").arg(QLatin1String(column.sqlName)));
}

// Accepts whatever form SQLite hands back for an integer column. Bytes, empty text and text that
// is no number end in the exception.
qint64 readInteger(const PosSqlValue& stored, const PosColumnInfo& column) {
  if (const auto* number = std::get_if<qint64>(&stored)) return *number;
  if (const auto* real = std::get_if<double>(&stored)) return clampedInteger(*real);
  if (const auto* text = std::get_if<QString>(&stored)) {
    bool ok = false;
    // Whole numbers are parsed first because a double cannot hold every integer above 2^53. Only
    // text such as "12.9" or "1e3" goes on to the double, giving 12 and 1000.
    const qint64 whole = text->trimmed().toLongLong(&ok);
    if (ok) return whole;
    const double real = text->trimmed().toDouble(&ok);
    if (ok) return clampedInteger(real);
  }
  unreadable(column);
}

}  // namespace

// Clauses are appended in a fixed order. A NOT NULL Boolean with default 0, named x, gives "x"
// INTEGER NOT NULL DEFAULT 0 CHECK ("x" IN (0, 1)).
QString PosColumnInfo::definition(bool writeNullKeyword) const {
  QString out = quoted(sqlName) + QLatin1Char(' ') + sqlType(kind);
  // Returns before the default and the Boolean check are added, so ownText must carry these itself
  // if the column needs them.
  if (mode == PosColumnMode::Custom) return out + QLatin1Char(' ') + QLatin1String(ownText);
  if (!nullable)
    out += QStringLiteral(" NOT NULL");
  else if (writeNullKeyword)
    out += QStringLiteral(" NULL");
  if (defaultSql) out += QStringLiteral(" DEFAULT ") + QString::fromUtf8(defaultSql);
  if (mode == PosColumnMode::AutoKey) out += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
  // A null still passes this check in a nullable column, since SQLite rejects a row only when the
  // expression is false.
  if (kind == PosColumnKind::Boolean)
    out += QStringLiteral(" CHECK (") + quoted(sqlName) + QStringLiteral(" IN (0, 1))");
  return out;
}

// Gives -1 for an unknown name; matching is case-sensitive.
int PosTableDescriptor::columnIndex(const QString& sqlColumn) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (sqlColumn == QLatin1String(columns[i].sqlName)) return static_cast<int>(i);
  return -1;
}

// Leaving out a column removes only its definition. The key and the checks are still written in
// full, so a column they mention cannot be dropped this way. With IF NOT EXISTS, a table that is
// already there is left unchanged.
QString PosTableDescriptor::createStatement(bool writeNullKeyword,
                                            const QStringList& without) const {
  QStringList parts;
  bool autoKey = false;
  for (const PosColumnInfo& column : columns) {
    if (without.contains(QLatin1String(column.sqlName))) continue;
    autoKey = autoKey || column.mode == PosColumnMode::AutoKey;
    parts << column.definition(writeNullKeyword);
  }
  // SQLite allows one primary key per table, and an AutoKey column has already declared it inline.
  // Otherwise primaryKey must hold at least one name; a and b give PRIMARY KEY ("a", "b").
  if (!autoKey) {
    QStringList key;
    for (const char* name : primaryKey) key << quoted(name);
    parts << QStringLiteral("PRIMARY KEY (") + key.join(QStringLiteral(", ")) + QLatin1Char(')');
  }
  for (const char* check : checks) parts << QString::fromUtf8(check);
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(sqlName) + QStringLiteral(" (") +
         parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// There is no IF NOT EXISTS here, so running it for an existing index fails; posUpgradeLocalSchema
// compares the names first.
QString PosIndexDescriptor::createStatement(bool quotedNames) const {
  auto name = [&](const char* n) { return quotedNames ? quoted(n) : QString::fromLatin1(n); };
  QStringList names;
  // An expression, in parentheses, is written as it is.
  for (const char* column : columns)
    names << (column[0] == '(' ? QString::fromLatin1(column) : name(column));
  return QStringLiteral("CREATE ") + (unique ? QStringLiteral("UNIQUE ") : QString()) +
         QStringLiteral("INDEX ") + name(sqlName) + QStringLiteral(" ON ") + name(tableName) +
         QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Returns the first match when names repeat, and nullptr when there is none. The pointer refers
// into this row and must not outlive it.
const PosSqlValue* PosResultRow::find(const QString& name) const {
  const qsizetype at = names.indexOf(name);
  return at < 0 ? nullptr : &values[static_cast<size_t>(at)];
}

PosSqlValue posStorageValue(const PosCell& cell) {
  if (const auto* text = std::get_if<QString>(&cell)) return *text;
  if (const auto* number = std::get_if<qint64>(&cell)) return *number;
  if (const auto* flag = std::get_if<bool>(&cell)) return qint64{*flag ? 1 : 0};
  if (const auto* time = std::get_if<QDateTime>(&cell)) {
    // An invalid date-time is stored as null, which is why posValidationFailures counts it as one.
    if (!time->isValid()) return std::monostate{};
    // Whole seconds, the remainder dropped towards zero (-1.5 s is stored as -1).
    return qint64{time->toMSecsSinceEpoch() / 1000};
  }
  return std::monostate{};
}

// A column missing from the result (nullptr) is treated like a stored null: a nullable field reads
// as null, any other throws.
PosCell posReadCell(const PosSqlValue* stored, const PosColumnInfo& column) {
  if (!stored || std::holds_alternative<std::monostate>(*stored)) {
    if (column.nullable) return {};
    throw PosDatabaseStateError(QStringLiteral("Column %1 is null where it takes no null")
                                    .arg(QLatin1String(column.sqlName)));
  }
  switch (column.kind) {
    case PosColumnKind::Text:
      if (const auto* text = std::get_if<QString>(stored)) return *text;
      if (const auto* number = std::get_if<qint64>(stored)) return QString::number(*number);
      if (const auto* real = std::get_if<double>(stored)) return QString::number(*real);
      {
        // Null and the three other alternatives are handled above, so only bytes can remain and
        // std::get cannot throw.
        const QByteArray& bytes = std::get<QByteArray>(*stored);
        return posTextFromUtf8(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
      }
    case PosColumnKind::Integer:
      return readInteger(*stored, column);
    case PosColumnKind::Boolean:
      // Any non-zero integer reads as true. A real is cut first, so 0.5 becomes 0 and reads as
      // false.
      return readInteger(*stored, column) != 0;
    case PosColumnKind::DateTime:
      // Fractions of a second do not survive a round trip: 1500 ms is stored as 1 and comes back
      // as 1000 ms, so the reread row may differ from the one written.
      return QDateTime::fromSecsSinceEpoch(readInteger(*stored, column));
  }
  unreadable(column);
}

QString posRowToString(const PosTableDescriptor& table, const std::vector<PosCell>& cells) {
  QStringList parts;
  for (size_t i = 0; i < cells.size(); ++i)
    parts << QLatin1String(table.columns[i].fieldName) + QStringLiteral(": ") + cellText(cells[i]);
  return QLatin1String(table.rowName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
         QLatin1Char(')');
}

// Each step mixes in the running seed, so the order of cells matters. Adding the variant index
// separates equal payloads of different types. An empty list returns the seed unchanged.
size_t posRowHash(const std::vector<PosCell>& cells, size_t seed) {
  for (const PosCell& cell : cells) {
    const size_t h = cellHash(cell) + cell.index();
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

// Builds cells in descriptor order whatever the order of the result. With the prefix t, column id
// is looked up as "t.id", which keeps joined tables with equal column names apart.
std::vector<PosCell> posMapRow(const PosTableDescriptor& table, const PosResultRow& row,
                               const QString& tablePrefix) {
  std::vector<PosCell> cells;
  cells.reserve(table.columns.size());
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const PosColumnInfo& column = table.columns[i];
    // A row of SELECT * holds the columns in the table's order: its name is checked in place.
    const qsizetype at = static_cast<qsizetype>(i);
    // The shortcut holds only if the name at this position matches; otherwise the column is
    // searched by name.
    if (tablePrefix.isEmpty() && at < row.names.size() &&
        row.names.at(at) == QLatin1StringView(column.sqlName)) {
      cells.push_back(posReadCell(&row.values[i], column));
      continue;
    }
    const QString name = tablePrefix.isEmpty()
                             ? QString::fromLatin1(column.sqlName)
                             : tablePrefix + QLatin1Char('.') + QLatin1String(column.sqlName);
    cells.push_back(posReadCell(row.find(name), column));
  }
  return cells;
}

// Absent and null stay distinct in the text: Value.absent() against Value(null).
QString posCompanionToString(const PosTableDescriptor& table,
                             const std::vector<std::optional<PosCell>>& slotList,
                             const std::optional<PosCell>& rowid) {
  QStringList parts;
  auto slotText = [](const std::optional<PosCell>& slot) {
    return slot ? QStringLiteral("Value(") + cellText(*slot) + QLatin1Char(')')
                : QStringLiteral("Value.absent()");
  };
  for (size_t i = 0; i < slotList.size(); ++i)
    parts << QLatin1String(table.columns[i].fieldName) + QStringLiteral(": ") +
                 slotText(slotList[i]);
  if (table.hasRowidSlot) parts << QStringLiteral("rowid: ") + slotText(rowid);
  return table.companionName() + QLatin1Char('(') + parts.join(QStringLiteral(", ")) +
         QLatin1Char(')');
}

// Absent slots are skipped, while a present null is passed on as monostate, so the caller can tell
// "not given" from "set to null".
std::vector<std::pair<QString, PosSqlValue>> posCompanionColumns(
    const PosTableDescriptor& table, const std::vector<std::optional<PosCell>>& slotList) {
  std::vector<std::pair<QString, PosSqlValue>> out;
  for (size_t i = 0; i < slotList.size(); ++i)
    if (slotList[i])
      out.emplace_back(QString::fromLatin1(table.columns[i].sqlName),
                       posStorageValue(*slotList[i]));
  return out;
}

// Gathers all failures instead of stopping at the first. An absent slot fails only on insert and
// only for a required column; a null in a present slot is checked in both cases.
std::vector<std::pair<QString, QString>> posValidationFailures(
    const PosTableDescriptor& table, const std::vector<std::optional<PosCell>>& slotList,
    bool isInserting) {
  std::vector<std::pair<QString, QString>> failures;
  for (size_t i = 0; i < slotList.size(); ++i) {
    const PosColumnInfo& column = table.columns[i];
    const QString field = QString::fromLatin1(column.fieldName);
    if (slotList[i]) {
      const bool isNull = std::holds_alternative<std::monostate>(*slotList[i]) ||
                          (std::holds_alternative<QDateTime>(*slotList[i]) &&
                           !std::get<QDateTime>(*slotList[i]).isValid());
      if (isNull && !column.nullable)
        failures.emplace_back(field, QStringLiteral("null where the column takes none"));
    } else if (isInserting && column.requiredOnInsert) {
      failures.emplace_back(field, QStringLiteral("missing"));
    }
  }
  return failures;
}

// Returns silently when nothing failed. Otherwise the message holds the companion's text, then one
// line per failure, such as "field: missing".
void posValidateIntegrity(const PosTableDescriptor& table,
                          const std::vector<std::optional<PosCell>>& slotList, bool isInserting,
                          const QString& companionText) {
  const auto failures = posValidationFailures(table, slotList, isInserting);
  if (failures.empty()) return;
  QString message = QStringLiteral("Invalid data: ") + companionText;
  for (const auto& [field, reason] : failures)
    message += QLatin1Char('\n') + field + QStringLiteral(": ") + reason;
  throw PosInvalidDataError(message);
}

}  // namespace pos
