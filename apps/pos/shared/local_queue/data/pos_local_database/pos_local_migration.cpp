#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_migration.h"

#include <sqlite3.h>

#include <QSet>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_recovery_layout.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_functions.h"

namespace pos {
namespace {

constexpr int kSchemaVersion = 37;
// A second connection (the detached session writer) waits this long for a lock.
constexpr int kBusyTimeoutMs = 10000;

QSet<QString> lowerNames(PosSqlConnection& connection, const QString& sql,
                         const std::vector<PosSqlValue>& args = {}) {
  QSet<QString> names;
  for (const PosResultRow& row : connection.select(sql, args))
    if (const auto* name = std::get_if<QString>(&row.at(0))) names.insert(*name);
  return names;
}

int storedVersion(PosSqlConnection& connection) {
  const auto value = connection.scalar(QStringLiteral("PRAGMA user_version"));
  const auto* number = value ? std::get_if<qint64>(&*value) : nullptr;
  return number ? static_cast<int>(*number) : 0;
}

// Runs steps inside BEGIN EXCLUSIVE; any failure rolls everything back.
template <class Steps>
void inExclusiveTransaction(PosSqlConnection& connection, Steps steps) {
  connection.execute(QStringLiteral("BEGIN EXCLUSIVE"));
  try {
    steps();
    connection.execute(QStringLiteral("COMMIT"));
  } catch (...) {
    if (!connection.isAutocommit()) {
      try {
        connection.execute(QStringLiteral("ROLLBACK"));
      } catch (...) {
      }
    }
    throw;
  }
}

void markCurrent(PosSqlConnection& connection) {
  connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
}

}  // namespace

void posConfigureLocalConnection(PosSqlConnection& connection) {
  sqlite3_busy_timeout(connection.handle(), kBusyTimeoutMs);
  connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
  // A payment must survive a power cut.
  connection.execute(QStringLiteral("PRAGMA synchronous = FULL"));
  // A year's journal is far larger than SQLite's default 2 MB cache: each act would read its
  // indices' and rows' pages from the file again.
  connection.execute(QStringLiteral("PRAGMA cache_size = -65536"));
  posRegisterSqlFunctions(connection.handle());
}

void posCreateLocalSchema(PosSqlConnection& connection) {
  inExclusiveTransaction(connection, [&] {
    // Another connection may have created the file between our version read and the lock.
    if (storedVersion(connection) != 0) return;
    if (!connection.select(QStringLiteral("SELECT name FROM sqlite_master LIMIT 1")).empty())
      throw PosDatabaseStateError(
          QStringLiteral("Unversioned POS database contains original data; retain database"));
    for (const PosTableDescriptor* table : posSchemaTables())
      connection.execute(table->createStatement());
    for (const PosIndexDescriptor& index : posSchemaIndices())
      connection.execute(index.createStatement());
    verifyPOSRecoveryLayout(connection, kSchemaVersion);
    markCurrent(connection);
  });
}

void posUpgradeLocalSchema(PosSqlConnection& connection, int fromVersion) {
  inExclusiveTransaction(connection, [&] {
    verifyPOSRecoveryLayout(connection, fromVersion);
    const QSet<QString> tables = lowerNames(
        connection,
        QStringLiteral("SELECT lower(name) AS name FROM sqlite_master WHERE type='table'"));
    for (const PosTableDescriptor* table : posSchemaTables()) {
      const QString name = QLatin1String(table->sqlName);
      if (!tables.contains(name)) {
        connection.execute(table->createStatement());
        continue;
      }
      const QSet<QString> columns = lowerNames(
          connection, QStringLiteral("SELECT lower(name) AS name FROM pragma_table_info(?)"),
          {name});
      for (const PosColumnInfo& column : table->columns) {
        if (columns.contains(QLatin1String(column.sqlName))) continue;
        // Both names come from the declaration, never from the file.
        connection.execute(
            QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2").arg(name, column.definition()));
      }
    }
    const QSet<QString> indices = lowerNames(
        connection,
        QStringLiteral("SELECT lower(name) AS name FROM sqlite_master WHERE type='index'"));
    for (const PosIndexDescriptor& index : posSchemaIndices())
      if (!indices.contains(QLatin1String(index.sqlName)))
        connection.execute(index.createStatement());
    verifyPOSRecoveryLayout(connection, kSchemaVersion);
    markCurrent(connection);
  });
}

void posOpenLocalSchema(PosSqlConnection& connection) {
  int version = storedVersion(connection);
  if (version == 0) {
    posCreateLocalSchema(connection);
    version = storedVersion(connection);
  }
  if (version != kSchemaVersion) posUpgradeLocalSchema(connection, version);
  verifyPOSRecoveryLayout(connection, kSchemaVersion);
  // Only a file that passed the check is switched to WAL: a refused file keeps
  // every byte of its header.
  connection.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
}

}  // namespace pos
