// The one SQLite connection of a database object. It lives on the database's
// worker thread; code reaches it only inside `co_await db.run(...)`.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

struct sqlite3;
namespace SQLite {
class Database;
}

namespace pos {

enum class PosInsertMode { Plain, OrIgnore, OrReplace };

// The rows of one table that meet a condition, as the connection last saw them: each row's
// rowid with the text of a key expression, and how many rows share each key text; for a mirror
// asked with its rowids, also the rowids of each key text.
struct PosRowMirror {
  QHash<qint64, QString> keys;
  QHash<QString, qint64> counts;
  QHash<QString, QList<qint64>> rowids;
};

// A text as an SQL string literal, for the condition of a mirror (which binds no arguments).
inline QString posSqlTextLiteral(QString text) {
  text.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + text + QLatin1Char('\'');
}

class PosSqlConnection {
 public:
  // Opens (creating when missing) the file; nothing is written to it yet.
  explicit PosSqlConnection(const QString& path);
  ~PosSqlConnection();
  PosSqlConnection(const PosSqlConnection&) = delete;
  PosSqlConnection& operator=(const PosSqlConnection&) = delete;

  // Runs one statement with bound arguments; returns the rows it changed.
  int execute(const QString& sql, const std::vector<PosSqlValue>& args = {});
  std::vector<PosResultRow> select(const QString& sql, const std::vector<PosSqlValue>& args = {});
  // The rows of a query handed to `each` one at a time as they are stepped: a read over a large
  // table holds one row, not all of them. `each` runs no statement of its own.
  void selectEach(const QString& sql, const std::vector<PosSqlValue>& args,
                  const std::function<void(const PosResultRow&)>& each);
  // The first column of the first row, or nothing.
  std::optional<PosSqlValue> scalar(const QString& sql, const std::vector<PosSqlValue>& args = {});
  // Runs a script of statements without arguments (schema creation only).
  void executeScript(const QString& sql);

  qint64 lastInsertRowId() const;
  // Rows changed on this connection so far, the undo marks' own writes aside.
  qint64 totalChanges() const;
  bool isAutocommit() const;
  QString path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Insert of a companion's present slotList (validated first, no SQL on failure).
  // Returns the new rowid, or 0 when OR IGNORE dropped the row.
  template <class Companion>
  qint64 insert(const Companion& companion, PosInsertMode mode = PosInsertMode::Plain) {
    return insertSlots(Companion::table(), companion.slotCells(), companion.toString(), mode);
  }
  // Insert that turns into an update of the present slotList on a key conflict.
  template <class Companion>
  int upsert(const Companion& companion) {
    return upsertSlots(Companion::table(), companion.slotCells(), companion.toString());
  }
  // Update of the present slotList of the rows matching `where`; an update without
  // present slotList changes nothing and runs no SQL.
  template <class Companion>
  int update(const Companion& companion, const QString& where,
             const std::vector<PosSqlValue>& args = {}) {
    return updateSlots(Companion::table(), companion.slotCells(), companion.toString(), where,
                       args);
  }
  // SELECT * FROM the row's table, followed by `tail` (WHERE/ORDER BY ...).
  template <class Row>
  std::vector<Row> selectRows(const QString& tail = {}, const std::vector<PosSqlValue>& args = {}) {
    std::vector<Row> rows;
    for (const PosResultRow& row : selectTable(Row::table(), tail, args))
      rows.push_back(Row::fromCells(posMapRow(Row::table(), row, {})));
    return rows;
  }

  // A number of this connection that an undo of the transaction or savepoint that set it takes
  // back (0 until set), for values kept beside the file. It lives in a temporary table: a temp
  // pragma would do as much, but its write expires every prepared statement of the connection.
  // Its writes are no change of the file (neither in the changed tables nor in totalChanges).
  qint64 undoMark(const char* name);
  void setUndoMark(const char* name, qint64 value);

  // Tables changed since the last call (filled by SQLite's update hook).
  QSet<QString> takeChangedTables();
  void discardChangedTables();

  // The mirror named `name` of the rows of `table` WHERE `condition`, keyed by the text of
  // `keySql`, brought up to date: read whole on first use and whenever another connection
  // has changed the file (PRAGMA data_version) or a change went unseen; otherwise only the rows
  // this connection's writes touched since (rolled back or not) are read again. A
  // read that grows with the table's history is then paid once, not on every call. Inside a
  // read transaction it is read from, and kept at, that transaction's snapshot.
  // First read inside a transaction that has written, it is read with those writes and kept
  // from then on as above. `withRowids`
  // keeps the rowids of each key too, so that the rows of one key are found without a scan.
  const PosRowMirror& mirror(const char* name, const char* table, const QString& keySql,
                             const QString& condition, bool withRowids = false);
  // The rows every mirror of this connection has read so far, whole or again.
  qint64 mirrorRowsRead() const { return mirrorRowsRead_; }

  // A value `make` derived from the file, kept under `name` inside a transaction that has
  // written nothing and handed back while nothing it was read from can have changed: no row
  // changed by this connection and no rollback since, no commit of another connection (PRAGMA
  // data_version). Outside such a transaction it is derived every time and not kept, so a large
  // value lives no longer than the walk that needed it. `make` reads.
  template <class T, class Make>
  std::shared_ptr<const T> memo(const std::string& name, Make make) {
    const MemoStamp stamp = memoStamp();
    auto found = memos_.find(name);
    if (stamp.keep && found != memos_.end() && found->second.stamp == stamp)
      return std::static_pointer_cast<const T>(found->second.value);
    auto value = std::make_shared<const T>(make(*this));
    if (stamp.keep)
      memos_[name] = Memo{stamp, value};
    else if (found != memos_.end())
      memos_.erase(found);
    return value;
  }

 private:
  struct Statement;
  Statement& prepare(const QString& sql);
  qint64 insertSlots(const PosTableDescriptor& table,
                     const std::vector<std::optional<PosCell>>& slotList, const QString& text,
                     PosInsertMode mode);
  int upsertSlots(const PosTableDescriptor& table,
                  const std::vector<std::optional<PosCell>>& slotList, const QString& text);
  int updateSlots(const PosTableDescriptor& table,
                  const std::vector<std::optional<PosCell>>& slotList, const QString& text,
                  const QString& where, const std::vector<PosSqlValue>& args);
  std::vector<PosResultRow> selectTable(const PosTableDescriptor& table, const QString& tail,
                                        const std::vector<PosSqlValue>& args);
  [[noreturn]] void raise(int code) const;
  static void onUpdate(void* self, int op, const char* database, const char* table,
                       long long rowid);
  static void onRollback(void* self);
  static int onCommit(void* self);
  void endTransaction();
  struct Mirror;
  void readMirror(Mirror& mirror, PosRowMirror& into, const QList<qint64>* rowids);
  struct MemoStamp {
    qint64 dataVersion = 0;
    qint64 totalChanges = 0;
    qint64 rollbacks = 0;
    bool keep = false;
    bool operator==(const MemoStamp&) const = default;
  };
  struct Memo {
    MemoStamp stamp;
    std::shared_ptr<const void> value;
  };
  MemoStamp memoStamp();

  QString path_;
  std::unique_ptr<SQLite::Database> database_;
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Statement>> cache_;
  QSet<QString> changed_;
  std::vector<std::unique_ptr<Mirror>> mirrors_;
  qint64 hookedChanges_ = 0;     // rows the update hook reported
  qint64 markChanges_ = 0;       // writes of the undo marks, in SQLite's total only
  qint64 committedChanges_ = 0;  // hookedChanges_ at the last commit or rollback
  qint64 committedTotal_ = 0;    // totalChanges() then
  // The rowids of mirrored tables written since the last commit or rollback.
  std::map<std::string, QSet<qint64>> written_;
  std::set<std::string> unfollowed_;  // tables first mirrored after this transaction wrote
  qint64 mirrorRowsRead_ = 0;
  PosRowMirror scratch_;  // a mirror read inside a transaction that has written
  std::map<std::string, Memo> memos_;
  qint64 rollbacks_ = 0;
};

}  // namespace pos
