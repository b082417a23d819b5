#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

struct PosSqlConnection::Statement {
  QString sql;
  std::unique_ptr<SQLite::Statement> statement;
};

struct PosSqlConnection::Mirror {
  std::string name;
  std::string table;
  QString keySql;
  QString condition;
  PosRowMirror rows;
  QSet<qint64> touched;  // rowids written by this connection since the mirror was last read
  bool withRowids = false;
  bool valid = false;
  qint64 dataVersion = 0;
  qint64 totalChanges = 0;  // the connection's counts when the mirror was last read
  qint64 hookedChanges = 0;
};

namespace {

// Prepared statements are kept per connection; a handful of texts repeat.
constexpr size_t kStatementCacheSize = 64;

void bindAll(SQLite::Statement& statement, const std::vector<PosSqlValue>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const PosSqlValue& value = args[i];
    if (const auto* number = std::get_if<qint64>(&value)) {
      statement.bind(at, static_cast<int64_t>(*number));
    } else if (const auto* real = std::get_if<double>(&value)) {
      statement.bind(at, *real);
    } else if (const auto* text = std::get_if<QString>(&value)) {
      statement.bind(at, text->toStdString());
    } else if (const auto* bytes = std::get_if<QByteArray>(&value)) {
      statement.bind(at, bytes->constData(), static_cast<int>(bytes->size()));
    } else {
      statement.bind(at);
    }
  }
}

PosSqlValue columnValue(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return qint64{column.getInt64()};
    case SQLITE_FLOAT:
      return column.getDouble();
    case SQLITE_TEXT:
      return posTextFromUtf8(std::string_view(column.getText(), column.getBytes()));
    case SQLITE_BLOB:
      return QByteArray(static_cast<const char*>(column.getBlob()), column.getBytes());
    default:
      return std::monostate{};
  }
}

constexpr const char* kUndoMarksTable = "pos_connection_undo_marks";

// SQL's total_changes() answers the connection's count too, so that a statement asking whether
// a read wrote nothing does not see the undo marks.
void connectionTotalChanges(sqlite3_context* context, int, sqlite3_value**) {
  const auto* connection = static_cast<const PosSqlConnection*>(sqlite3_user_data(context));
  sqlite3_result_int64(context, connection->totalChanges());
}

QString quotedName(const char* name) {
  return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

}  // namespace

PosSqlConnection::PosSqlConnection(const QString& path) : path_(path) {
  try {
    database_ = std::make_unique<SQLite::Database>(path.toStdString(),
                                                   SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_ = database_->getHandle();
  } catch (const SQLite::Exception& error) {
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_update_hook(db_, &PosSqlConnection::onUpdate, this);
  sqlite3_rollback_hook(db_, &PosSqlConnection::onRollback, this);
  sqlite3_commit_hook(db_, &PosSqlConnection::onCommit, this);
  sqlite3_create_function_v2(db_, "total_changes", 0, SQLITE_UTF8, this, connectionTotalChanges,
                             nullptr, nullptr, nullptr);
}

PosSqlConnection::~PosSqlConnection() {
  cache_.clear();
  if (db_) {
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
  }
  database_.reset();
}

void PosSqlConnection::onUpdate(void* self, int, const char* database, const char* table,
                                long long rowid) {
  auto* connection = static_cast<PosSqlConnection*>(self);
  if (std::strcmp(database, "temp") == 0 && std::strcmp(table, kUndoMarksTable) == 0) {
    ++connection->markChanges_;
    return;
  }
  connection->changed_.insert(QString::fromUtf8(table));
  ++connection->hookedChanges_;
  bool mirrored = false;
  for (const auto& mirror : connection->mirrors_) {
    if (mirror->table != table) continue;
    mirrored = true;
    if (mirror->valid) mirror->touched.insert(rowid);
  }
  // A mirror first read later in this transaction must know which of its rows were written.
  if (mirrored) connection->written_[table].insert(rowid);
}

void PosSqlConnection::onRollback(void* self) {
  // What was undone is not reported row by row, but a kept mirror holds every row written since
  // it was read as touched: those are read again, and they hold what the rollback restored.
  auto* connection = static_cast<PosSqlConnection*>(self);
  connection->endTransaction();
  ++connection->rollbacks_;
}

int PosSqlConnection::onCommit(void* self) {
  static_cast<PosSqlConnection*>(self)->endTransaction();
  return 0;
}

void PosSqlConnection::endTransaction() {
  committedChanges_ = hookedChanges_;
  committedTotal_ = totalChanges();
  written_.clear();
  unfollowed_.clear();
}

PosSqlConnection::MemoStamp PosSqlConnection::memoStamp() {
  MemoStamp stamp;
  const auto version = scalar(QStringLiteral("PRAGMA data_version"));
  stamp.dataVersion = version ? std::get<qint64>(*version) : 0;
  stamp.totalChanges = totalChanges();
  stamp.rollbacks = rollbacks_;
  // Kept only inside a transaction that has written nothing, whose snapshot cannot move: a
  // walk over the journal reads it once, and nothing large outlives the walk. Rows a
  // transaction wrote may still be undone by a savepoint, which no hook reports.
  stamp.keep =
      sqlite3_txn_state(db_, "main") != SQLITE_TXN_NONE && hookedChanges_ == committedChanges_;
  return stamp;
}

void PosSqlConnection::readMirror(Mirror& mirror, PosRowMirror& into, const QList<qint64>* rowids) {
  // Rows read again are found by their rowids alone: an index on the condition's columns would
  // walk every row the condition names.
  QString sql = QStringLiteral("SELECT rowid, ") + mirror.keySql + QStringLiteral(" FROM ") +
                QString::fromStdString(mirror.table) +
                (rowids ? QStringLiteral(" NOT INDEXED WHERE ") : QStringLiteral(" WHERE "));
  std::vector<PosSqlValue> args;
  if (rowids) {
    // The rows read again leave the mirror first; those still meeting the condition return.
    for (qint64 rowid : *rowids) {
      const auto found = into.keys.constFind(rowid);
      if (found == into.keys.constEnd()) continue;
      const auto count = into.counts.find(*found);
      if (count != into.counts.end() && --*count <= 0) into.counts.erase(count);
      if (mirror.withRowids) {
        const auto listed = into.rowids.find(*found);
        if (listed != into.rowids.end() && (listed->removeOne(rowid), listed->isEmpty()))
          into.rowids.erase(listed);
      }
      into.keys.erase(found);
    }
    sql += QStringLiteral("rowid IN (SELECT value FROM json_each(?)) AND ");
    QByteArray list = "[";
    for (qint64 rowid : *rowids) {
      if (list.size() > 1) list += ',';
      list += QByteArray::number(rowid);
    }
    list += ']';
    args.emplace_back(QString::fromLatin1(list));
  } else {
    into = PosRowMirror{};
  }
  sql += QLatin1Char('(') + mirror.condition + QLatin1Char(')');
  Statement& entry = prepare(sql);
  try {
    bindAll(*entry.statement, args);
    while (entry.statement->executeStep()) {
      ++mirrorRowsRead_;
      const qint64 rowid = entry.statement->getColumn(0).getInt64();
      const SQLite::Column column = entry.statement->getColumn(1);
      QString key = posTextFromUtf8(std::string_view(column.getText(), column.getBytes()));
      // Rows of one key share one text.
      auto count = into.counts.find(key);
      if (count == into.counts.end()) count = into.counts.insert(key, 0);
      ++*count;
      into.keys.insert(rowid, count.key());
      if (mirror.withRowids) into.rowids[count.key()].append(rowid);
    }
    entry.statement->reset();
  } catch (const SQLite::Exception& error) {
    entry.statement->tryReset();
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  }
}

const PosRowMirror& PosSqlConnection::mirror(const char* name, const char* table,
                                             const QString& keySql, const QString& condition,
                                             bool withRowids) {
  Mirror* found = nullptr;
  for (const auto& mirror : mirrors_)
    if (mirror->name == name) found = mirror.get();
  if (!found) {
    // Rows of the table this transaction wrote before now went unrecorded.
    const bool followed = std::any_of(mirrors_.begin(), mirrors_.end(),
                                      [table](const auto& other) { return other->table == table; });
    if (!followed && hookedChanges_ != committedChanges_) unfollowed_.insert(table);
    auto made = std::make_unique<Mirror>();
    made->name = name;
    made->table = table;
    found = made.get();
    mirrors_.push_back(std::move(made));
  }
  Mirror& m = *found;
  if (m.keySql != keySql || m.condition != condition || m.withRowids != withRowids) {
    m.keySql = keySql;
    m.condition = condition;
    m.withRowids = withRowids;
    m.valid = false;
  }
  const int state = sqlite3_txn_state(db_, "main");
  if (state == SQLITE_TXN_READ) {
    // A read transaction's snapshot holds every commit of this connection, and its data version
    // is the one it began with (the version moves when a snapshot begins, not during it), so the
    // mirror read from it is kept and followed as outside one: while no other connection has
    // committed since, the kept rows with this connection's touched rows read again are this
    // snapshot. Nothing is written here, so a write elsewhere (another table) costs nothing.
    const auto version = scalar(QStringLiteral("PRAGMA data_version"));
    const qint64 dataVersion = version ? std::get<qint64>(*version) : 0;
    const qint64 total = totalChanges();
    const bool unseen = total - m.totalChanges > hookedChanges_ - m.hookedChanges;
    if (!m.valid || dataVersion != m.dataVersion || unseen) {
      m.valid = false;
      readMirror(m, m.rows, nullptr);
      m.valid = true;
    } else if (!m.touched.isEmpty()) {
      const QList<qint64> rowids(m.touched.begin(), m.touched.end());
      readMirror(m, m.rows, &rowids);
    }
    m.touched.clear();
    m.dataVersion = dataVersion;
    m.totalChanges = total;
    m.hookedChanges = hookedChanges_;
    return m.rows;
  }
  // Read before the rows, so that a commit of another connection in between shows next time.
  const auto version = scalar(QStringLiteral("PRAGMA data_version"));
  const qint64 dataVersion = version ? std::get<qint64>(*version) : 0;
  const qint64 total = totalChanges();
  // A change the hook does not report (a DELETE without WHERE) is seen in the total only.
  const bool unseen = total - m.totalChanges > hookedChanges_ - m.hookedChanges;
  const bool whole = !m.valid || dataVersion != m.dataVersion || unseen;
  if (whole && state != SQLITE_TXN_NONE && hookedChanges_ != committedChanges_) {
    m.valid = false;
    if (total - committedTotal_ > hookedChanges_ - committedChanges_ ||
        unfollowed_.count(m.table) != 0) {
      // This transaction made a change no hook reported, or wrote the table before any mirror
      // followed it: what a savepoint may undo is unknown, so nothing is kept.
      readMirror(m, scratch_, nullptr);
      return scratch_;
    }
    // Read with this transaction's writes, and kept: the rows it wrote so far are followed as
    // touched, read again while it lasts (a savepoint may undo them) and once after it ends; a
    // rollback drops the mirror.
    const auto own = written_.find(m.table);
    m.touched = own == written_.end() ? QSet<qint64>{} : own->second;
    readMirror(m, m.rows, nullptr);
    m.valid = true;
    m.dataVersion = dataVersion;
    m.totalChanges = total;
    m.hookedChanges = hookedChanges_;
    return m.rows;
  }
  if (whole) {
    // Outside a transaction, or in a write transaction that has written nothing yet: what is
    // read is committed, and what the transaction writes from now on is followed.
    m.valid = false;
    m.touched.clear();
    readMirror(m, m.rows, nullptr);
    m.valid = true;
  } else if (!m.touched.isEmpty()) {
    const QList<qint64> rowids(m.touched.begin(), m.touched.end());
    readMirror(m, m.rows, &rowids);
  }
  m.dataVersion = dataVersion;
  m.totalChanges = total;
  m.hookedChanges = hookedChanges_;
  // Rows a transaction wrote may still be undone (a savepoint): they are read again after it
  // ends. Before it writes, every row touched so far is committed and was just read.
  if (state == SQLITE_TXN_NONE || hookedChanges_ == committedChanges_) m.touched.clear();
  return m.rows;
}

QSet<QString> PosSqlConnection::takeChangedTables() {
  QSet<QString> out;
  out.swap(changed_);
  return out;
}

void PosSqlConnection::discardChangedTables() { changed_.clear(); }

void PosSqlConnection::raise(int code) const {
  throw PosSqliteError(code, QString::fromUtf8(sqlite3_errmsg(db_)));
}

PosSqlConnection::Statement& PosSqlConnection::prepare(const QString& sql) {
  for (size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i]->sql == sql) {
      // Move to the front so the oldest unused text is dropped first.
      if (i != 0)
        std::rotate(cache_.begin(), cache_.begin() + static_cast<long>(i),
                    cache_.begin() + static_cast<long>(i) + 1);
      Statement& found = *cache_.front();
      found.statement->tryReset();
      found.statement->clearBindings();
      return found;
    }
  }
  auto entry = std::make_unique<Statement>();
  entry->sql = sql;
  try {
    entry->statement = std::make_unique<SQLite::Statement>(*database_, sql.toStdString());
  } catch (const SQLite::Exception& error) {
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  }
  cache_.insert(cache_.begin(), std::move(entry));
  if (cache_.size() > kStatementCacheSize) cache_.pop_back();
  return *cache_.front();
}

int PosSqlConnection::execute(const QString& sql, const std::vector<PosSqlValue>& args) {
  Statement& entry = prepare(sql);
  try {
    bindAll(*entry.statement, args);
    while (entry.statement->executeStep()) {
    }
    entry.statement->reset();
  } catch (const SQLite::Exception& error) {
    entry.statement->tryReset();
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  }
  return sqlite3_changes(db_);
}

std::vector<PosResultRow> PosSqlConnection::select(const QString& sql,
                                                   const std::vector<PosSqlValue>& args) {
  Statement& entry = prepare(sql);
  std::vector<PosResultRow> rows;
  try {
    bindAll(*entry.statement, args);
    QStringList names;
    const int count = entry.statement->getColumnCount();
    for (int i = 0; i < count; ++i) names << QString::fromUtf8(entry.statement->getColumnName(i));
    while (entry.statement->executeStep()) {
      PosResultRow row;
      row.names = names;
      row.values.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i)
        row.values.push_back(columnValue(entry.statement->getColumn(i)));
      rows.push_back(std::move(row));
    }
    entry.statement->reset();
  } catch (const SQLite::Exception& error) {
    entry.statement->tryReset();
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  }
  return rows;
}

void PosSqlConnection::selectEach(const QString& sql, const std::vector<PosSqlValue>& args,
                                  const std::function<void(const PosResultRow&)>& each) {
  Statement& entry = prepare(sql);
  try {
    bindAll(*entry.statement, args);
    QStringList names;
    const int count = entry.statement->getColumnCount();
    for (int i = 0; i < count; ++i) names << QString::fromUtf8(entry.statement->getColumnName(i));
    PosResultRow row;
    row.names = names;
    while (entry.statement->executeStep()) {
      row.values.clear();
      row.values.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i)
        row.values.push_back(columnValue(entry.statement->getColumn(i)));
      each(row);
    }
    entry.statement->reset();
  } catch (const SQLite::Exception& error) {
    entry.statement->tryReset();
    throw PosSqliteError(error.getExtendedErrorCode(), QString::fromUtf8(error.what()));
  } catch (...) {
    entry.statement->tryReset();
    throw;
  }
}

std::optional<PosSqlValue> PosSqlConnection::scalar(const QString& sql,
                                                    const std::vector<PosSqlValue>& args) {
  auto rows = select(sql, args);
  if (rows.empty() || rows.front().values.empty()) return std::nullopt;
  return rows.front().values.front();
}

void PosSqlConnection::executeScript(const QString& sql) {
  const int code = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) raise(code);
}

qint64 PosSqlConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

qint64 PosSqlConnection::totalChanges() const {
  return sqlite3_total_changes64(db_) - markChanges_;
}

qint64 PosSqlConnection::undoMark(const char* name) {
  // Made again after an undo of the transaction that made it; a statement of an existing table
  // changes nothing.
  execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ") + QLatin1String(kUndoMarksTable) +
          QStringLiteral(" (name TEXT PRIMARY KEY, value INTEGER NOT NULL)"));
  const auto value = scalar(QStringLiteral("SELECT value FROM temp.") +
                                QLatin1String(kUndoMarksTable) + QStringLiteral(" WHERE name = ?"),
                            {QString::fromLatin1(name)});
  const qint64* number = value ? std::get_if<qint64>(&*value) : nullptr;
  return number ? *number : 0;
}

void PosSqlConnection::setUndoMark(const char* name, qint64 value) {
  execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ") + QLatin1String(kUndoMarksTable) +
          QStringLiteral(" (name TEXT PRIMARY KEY, value INTEGER NOT NULL)"));
  execute(QStringLiteral("INSERT INTO temp.") + QLatin1String(kUndoMarksTable) +
              QStringLiteral(" (name, value) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET "
                             "value = excluded.value"),
          {QString::fromLatin1(name), value});
}

bool PosSqlConnection::isAutocommit() const { return sqlite3_get_autocommit(db_) != 0; }

qint64 PosSqlConnection::insertSlots(const PosTableDescriptor& table,
                                     const std::vector<std::optional<PosCell>>& slotList,
                                     const QString& text, PosInsertMode mode) {
  posValidateIntegrity(table, slotList, true, text);
  const auto columns = posCompanionColumns(table, slotList);
  QStringList names;
  QStringList marks;
  std::vector<PosSqlValue> args;
  for (const auto& [name, value] : columns) {
    names << QLatin1Char('"') + name + QLatin1Char('"');
    marks << QStringLiteral("?");
    args.push_back(value);
  }
  const char* verb = mode == PosInsertMode::OrIgnore    ? "INSERT OR IGNORE INTO "
                     : mode == PosInsertMode::OrReplace ? "INSERT OR REPLACE INTO "
                                                        : "INSERT INTO ";
  const QString sql =
      names.isEmpty()
          ? QLatin1String(verb) + quotedName(table.sqlName) + QStringLiteral(" DEFAULT VALUES")
          : QLatin1String(verb) + quotedName(table.sqlName) + QStringLiteral(" (") +
                names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                marks.join(QStringLiteral(", ")) + QLatin1Char(')');
  const int changed = execute(sql, args);
  return changed == 0 ? 0 : lastInsertRowId();
}

int PosSqlConnection::upsertSlots(const PosTableDescriptor& table,
                                  const std::vector<std::optional<PosCell>>& slotList,
                                  const QString& text) {
  posValidateIntegrity(table, slotList, true, text);
  const auto columns = posCompanionColumns(table, slotList);
  QStringList names;
  QStringList marks;
  QStringList updates;
  QStringList key;
  std::vector<PosSqlValue> args;
  for (const char* column : table.primaryKey) key << quotedName(column);
  for (const auto& [name, value] : columns) {
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    names << quoted;
    marks << QStringLiteral("?");
    args.push_back(value);
    if (!key.contains(quoted)) updates << quoted + QStringLiteral(" = excluded.") + quoted;
  }
  QString sql = QStringLiteral("INSERT INTO ") + quotedName(table.sqlName) + QStringLiteral(" (") +
                names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                marks.join(QStringLiteral(", ")) + QStringLiteral(") ON CONFLICT (") +
                key.join(QStringLiteral(", ")) + QLatin1Char(')');
  sql += updates.isEmpty() ? QStringLiteral(" DO NOTHING")
                           : QStringLiteral(" DO UPDATE SET ") + updates.join(QStringLiteral(", "));
  return execute(sql, args);
}

int PosSqlConnection::updateSlots(const PosTableDescriptor& table,
                                  const std::vector<std::optional<PosCell>>& slotList,
                                  const QString& text, const QString& where,
                                  const std::vector<PosSqlValue>& whereArgs) {
  posValidateIntegrity(table, slotList, false, text);
  const auto columns = posCompanionColumns(table, slotList);
  if (columns.empty()) return 0;
  QStringList sets;
  std::vector<PosSqlValue> args;
  for (const auto& [name, value] : columns) {
    sets << QLatin1Char('"') + name + QStringLiteral("\" = ?");
    args.push_back(value);
  }
  args.insert(args.end(), whereArgs.begin(), whereArgs.end());
  QString sql = QStringLiteral("UPDATE ") + quotedName(table.sqlName) + QStringLiteral(" SET ") +
                sets.join(QStringLiteral(", "));
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
  return execute(sql, args);
}

std::vector<PosResultRow> PosSqlConnection::selectTable(const PosTableDescriptor& table,
                                                        const QString& tail,
                                                        const std::vector<PosSqlValue>& args) {
  QString sql = QStringLiteral("SELECT * FROM ") + quotedName(table.sqlName);
  if (!tail.isEmpty()) sql += QLatin1Char(' ') + tail;
  return select(sql, args);
}

}  // namespace pos
