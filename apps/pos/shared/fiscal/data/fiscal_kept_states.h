// Values derived from rows of the file that a connection keeps between calls, so that a check
// which would read a table's whole history reads it once and then only the rows written since.
// A kept value is handed back only while nothing it rests on can have changed unseen: no commit
// of another connection (PRAGMA data_version), no undo of the transaction or savepoint that kept
// it; the rows this connection wrote since in the watched table are handed back with it, to be
// read again. A reopened file is a new connection with nothing kept. Inside a read transaction (an
// older snapshot) nothing is kept or trusted, unless the watch allows it: a read transaction's
// data_version is that of its snapshot, so a value kept at that version rests on exactly the rows
// the snapshot shows (this connection cannot write meanwhile), and another connection's commit
// after the snapshot began shows in the next transaction's version. Every function runs on the
// connection's worker.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pos {

class PosSqlConnection;

// The rows of one table a kept value rests on. `rows` is an SQL condition on the row `%1` (NEW or
// OLD), empty for every row; `columns`, when not empty, the only columns whose update is noted (a
// comma-separated list); all come from the code, never from data.
struct FiscalKeptWatch {
  const char* name;
  const char* table;
  const char* rows;
  const char* columns = "";
  bool inReadTransactions = false;  // kept and trusted inside a read transaction too
};

// The connection's state when a derivation began: a value is kept only if it is unchanged when
// the derivation ends.
struct FiscalKeptStamp {
  bool keeps = false;  // false inside a read transaction, or when the watch cannot be set up
  qint64 dataVersion = 0;
  qint64 noted = 0;
};

// A kept value and the rowids of its table this connection wrote since it was kept (ascending,
// each once). A value followed past 65,536 distinct rows is derived again, and one followed past
// 131,072 notes of its table's rows may be (an insert or a delete notes its row once, an update
// twice).
struct FiscalKeptValue {
  std::shared_ptr<const void> value;
  std::vector<qint64> written;
};

// Starts following the watch's rows on the connection when it is not yet, and reads its state.
FiscalKeptStamp fiscalKeptStamp(PosSqlConnection& c, const FiscalKeptWatch& watch);
// The value kept under `key` while it still holds at `stamp`; none otherwise.
std::optional<FiscalKeptValue> fiscalKeptValue(PosSqlConnection& c, const FiscalKeptWatch& watch,
                                               const FiscalKeptStamp& stamp,
                                               const std::string& key);
// Keeps `value` under `key` when the connection is as it was at `startedAt` (no other writer, no
// row of the watch written since); drops the key otherwise.
void keepFiscalValue(PosSqlConnection& c, const FiscalKeptWatch& watch,
                     const FiscalKeptStamp& startedAt, const std::string& key,
                     std::shared_ptr<const void> value);
// Drops what is kept under `key` (a check failed, or its value is in doubt).
void dropFiscalValue(PosSqlConnection& c, const FiscalKeptWatch& watch, const std::string& key);

// The rowids, sorted and each once, as the JSON list a statement reads with json_each(?).
QString fiscalRowidList(std::vector<qint64> rowids);

template <class T>
struct FiscalKept {
  std::shared_ptr<const T> value;
  std::vector<qint64> written;
};

template <class T>
std::optional<FiscalKept<T>> fiscalKept(PosSqlConnection& c, const FiscalKeptWatch& watch,
                                        const FiscalKeptStamp& stamp, const std::string& key) {
  std::optional<FiscalKeptValue> kept = fiscalKeptValue(c, watch, stamp, key);
  if (!kept) return std::nullopt;
  return FiscalKept<T>{std::static_pointer_cast<const T>(kept->value), std::move(kept->written)};
}

}  // namespace pos
