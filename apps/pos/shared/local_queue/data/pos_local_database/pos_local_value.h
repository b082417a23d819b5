// Values, descriptors and errors shared by the local database's tables.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pos {

// The four kinds a column can hold; no column is stored as BLOB or REAL.
enum class PosColumnKind { Text, Integer, Boolean, DateTime };

// How a column definition is written: generated, an autoincrement key, or a
// text of its own that replaces the generated NULL/CHECK part.
enum class PosColumnMode { Plain, AutoKey, Custom };

// A value as SQLite holds it (what is bound and what is read back).
using PosSqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// One field of a row or companion; monostate is a null.
using PosCell = std::variant<std::monostate, QString, qint64, bool, QDateTime>;

template <PosColumnKind K>
struct PosKindType;
template <>
struct PosKindType<PosColumnKind::Text> {
  using type = QString;
};
template <>
struct PosKindType<PosColumnKind::Integer> {
  using type = qint64;
};
template <>
struct PosKindType<PosColumnKind::Boolean> {
  using type = bool;
};
template <>
struct PosKindType<PosColumnKind::DateTime> {
  using type = QDateTime;
};

template <PosColumnKind K, bool Nullable>
using PosFieldType = std::conditional_t<Nullable, std::optional<typename PosKindType<K>::type>,
                                        typename PosKindType<K>::type>;

// A companion slot: absent, or present with a value (which may be a null where
// the column takes one).
template <class T>
class PosValue {
 public:
  PosValue() = default;
  template <class U>
  requires std::is_constructible_v<T, U&&> PosValue(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT
  static PosValue absent() { return {}; }
  bool present() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  bool operator==(const PosValue&) const = default;

 private:
  std::optional<T> value_;
};

struct PosColumnInfo {
  const char* sqlName;
  const char* fieldName;
  PosColumnKind kind;
  bool nullable;
  const char* defaultSql;  // nullptr without a default
  PosColumnMode mode;
  const char* ownText;  // only for PosColumnMode::Custom
  bool requiredOnInsert;

  // The column definition as CREATE TABLE and ADD COLUMN write it.
  QString definition(bool writeNullKeyword = true) const;
};

struct PosTableDescriptor {
  const char* declarationName;
  const char* rowName;
  const char* sqlName;
  const char* getterName;
  bool hasRowidSlot;
  std::vector<PosColumnInfo> columns;
  std::vector<const char*> primaryKey;
  std::vector<const char*> checks;

  QString companionName() const { return QString::fromLatin1(declarationName) + "Companion"; }
  int columnIndex(const QString& sqlColumn) const;
  // The statement the database creates the table with. Layouts of older builds
  // quote everything and leave out the bare NULL; `without` drops columns.
  QString createStatement(bool writeNullKeyword = true, const QStringList& without = {}) const;
};

struct PosIndexDescriptor {
  const char* getterName;
  const char* sqlName;
  bool unique;
  const char* tableName;
  std::vector<const char*> columns;

  QString createStatement(bool quoted = false) const;
};

// A broken invariant or a file the terminal does not recognise.
class PosDatabaseStateError : public std::runtime_error {
 public:
  explicit PosDatabaseStateError(const QString& message)
      : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// A companion refused before any SQL ran.
class PosInvalidDataError : public std::runtime_error {
 public:
  explicit PosInvalidDataError(const QString& message)
      : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// An error reported by SQLite, with its extended result code.
class PosSqliteError : public std::runtime_error {
 public:
  PosSqliteError(int code, const QString& message)
      : std::runtime_error(message.toStdString()), code_(code) {}
  int code() const { return code_; }
  QString message() const { return QString::fromStdString(what()); }

 private:
  int code_;
};

// One result row: column names and their stored values.
struct PosResultRow {
  QStringList names;
  std::vector<PosSqlValue> values;

  const PosSqlValue* find(const QString& name) const;
  const PosSqlValue& at(int index) const { return values.at(static_cast<size_t>(index)); }
};

// Cell conversions used by the generated records.
inline PosCell posCell(const QString& v) { return v; }
inline PosCell posCell(qint64 v) { return v; }
inline PosCell posCell(bool v) { return v; }
inline PosCell posCell(const QDateTime& v) { return v; }
template <class T>
PosCell posCell(const std::optional<T>& v) {
  return v ? posCell(*v) : PosCell{};
}
template <class T>
std::optional<PosCell> posSlot(const PosValue<T>& v) {
  if (!v.present()) return std::nullopt;
  return posCell(v.value());
}

template <class T>
void posFromCell(const PosCell& cell, T& out) {
  if (const T* v = std::get_if<T>(&cell)) out = *v;
}
template <class T>
void posFromCell(const PosCell& cell, std::optional<T>& out) {
  if (const T* v = std::get_if<T>(&cell))
    out = *v;
  else
    out.reset();
}

// Storage form: booleans as 0/1, date-times as whole seconds (towards zero).
PosSqlValue posStorageValue(const PosCell& cell);
// Reads a stored value by kind; throws PosDatabaseStateError for a null in a
// NOT NULL column or a value that cannot be read as the kind.
PosCell posReadCell(const PosSqlValue* stored, const PosColumnInfo& column);

// Generic members of rows and companions, driven by the descriptor.
QString posRowToString(const PosTableDescriptor& table, const std::vector<PosCell>& cells);
size_t posRowHash(const std::vector<PosCell>& cells, size_t seed);
std::vector<PosCell> posMapRow(const PosTableDescriptor& table, const PosResultRow& row,
                               const QString& tablePrefix);
QString posCompanionToString(const PosTableDescriptor& table,
                             const std::vector<std::optional<PosCell>>& slotList,
                             const std::optional<PosCell>& rowid);
std::vector<std::pair<QString, PosSqlValue>> posCompanionColumns(
    const PosTableDescriptor& table, const std::vector<std::optional<PosCell>>& slotList);
// Field name -> reason ("missing" or "null where the column takes none").
std::vector<std::pair<QString, QString>> posValidationFailures(
    const PosTableDescriptor& table, const std::vector<std::optional<PosCell>>& slotList,
    bool isInserting);
// Throws PosInvalidDataError when any failure is found.
void posValidateIntegrity(const PosTableDescriptor& table,
                          const std::vector<std::optional<PosCell>>& slotList, bool isInserting,
                          const QString& companionText);

// Placeholder that ends every insert constructor's parameter list.
struct PosInsertEnd {};

}  // namespace pos
