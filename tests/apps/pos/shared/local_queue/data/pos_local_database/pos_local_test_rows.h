// Valid sample rows for every table, for tests that walk the whole schema.
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QMap>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos::test {

// Digest columns get this value: 64 characters, each a hex digit, the same length and alphabet
// that fileHash returns for SHA-256.
inline const QString kHex64 = QString(64, QLatin1Char('a'));

// A row that passes every check of its table; nullable columns hold values.
inline std::vector<PosCell> sampleCells(const PosTableDescriptor& table) {
  // Entries are keyed "table.column" and win over the defaults by column kind further down.
  // Several belong together and must change together: a refund of 3 is a meal part of 2 plus a tip
  // of 1, 2 consumed units stay within 5 granted, and confirmed_at 1000 lies before valid_until
  // 2000. A key that matches no column is simply never looked up, so a renamed column falls back
  // to its default without a message.
  static const QMap<QString, PosCell> byTable = {
      {"pos_fiscal_installations.confirmed_at_millis", qint64{1000}},
      {"pos_fiscal_installations.valid_until_millis", qint64{2000}},
      {"pos_fiscal_installations.authorization_elapsed_millis", qint64{1}},
      {"pos_fiscal_installations.last_elapsed_millis", qint64{2}},
      {"pos_fiscal_installations.last_record_sequence", qint64{1}},
      {"pos_fiscal_series.document_type", QString("receipt")},
      {"pos_fiscal_records.record_sequence", qint64{1}},
      {"pos_fiscal_records.operation", QString("issue")},
      {"pos_fiscal_records.sync_state", QString("ingested")},
      {"pos_fiscal_print_intents.state", QString("sending")},
      {"pos_fiscal_replacement_commands.state", QString("prepared")},
      {"pos_fiscal_replacement_commands.request_json", QString("{}")},
      {"pos_fiscal_replacements.original_fiscal_operation_key", QString("orig")},
      {"pos_fiscal_replacements.replacement_fiscal_operation_key", QString("repl")},
      {"pos_fiscal_cloud_replacement_commands.state", QString("prepared")},
      {"pos_fiscal_cloud_replacement_commands.claim_no", QString("01ARZ3NDEKTSV4RRFFQ69G5FAV")},
      {"pos_fiscal_cloud_replacement_commands.request_json", QString("{}")},
      {"pos_fiscal_authorization_requests.status", QString("accepted")},
      {"pos_fiscal_authorization_requests.decision_revision", qint64{0}},
      {"pos_fiscal_authorization_requests.request_json", QString("{}")},
      {"pos_fiscal_authorization_requests.trusted_keys_json", QString("[]")},
      {"pos_fiscal_authorization_requests.envelope", QString("{}")},
      {"pos_fiscal_authorization_requests.business_seal_json", QString("{}")},
      {"pos_fiscal_authorization_requests.business_seal_receipt_json", QString("{}")},
      {"pos_fiscal_authorization_requests.inventory_return_receipt_json", QString("{}")},
      {"pos_fiscal_local_identities.slot", qint64{1}},
      {"pos_fiscal_local_identities.generation", QString("01ARZ3NDEKTSV4RRFFQ69G5FAV")},
      {"pos_fiscal_scope_bindings.registration_json", QString("{}")},
      {"pos_business_refunds.currency", QString("EUR")},
      {"pos_business_refunds.amount_minor", qint64{3}},
      {"pos_business_refunds.meal_amount_minor", qint64{2}},
      {"pos_business_refunds.tip_amount_minor", qint64{1}},
      {"pos_cash_delivery_actions.state", QString("confirmed")},
      {"pos_cash_delivery_actions.revision", qint64{3}},
      {"pos_cash_delivery_actions.created_at_millis", qint64{1}},
      {"pos_cash_delivery_actions.updated_at_millis", qint64{2}},
      {"pos_cash_delivery_actions.history_json", QString("[]")},
      {"pos_cash_delivery_recovery_authorizations.request_json", QString("{}")},
      {"pos_cash_delivery_recovery_authorizations.trusted_keys_json", QString("[]")},
      {"pos_cash_delivery_recovery_authorizations.status", QString("accepted")},
      {"pos_cash_delivery_recovery_authorizations.envelope", QString("{}")},
      {"pos_offline_inventory_allocations.granted_quantity", qint64{5}},
      {"pos_offline_inventory_allocations.consumed_quantity", qint64{2}},
  };
  // Cells follow the order of table.columns. insertStored binds by position, so exactly one cell
  // must be pushed for each column.
  std::vector<PosCell> cells;
  for (const PosColumnInfo& column : table.columns) {
    const QString name = QLatin1String(column.sqlName);
    const QString key = QLatin1String(table.sqlName) + QLatin1Char('.') + name;
    // The contains test comes first because value() on a missing key would return a
    // default-constructed cell instead of reaching the defaults.
    if (byTable.contains(key)) {
      cells.push_back(byTable.value(key));
      continue;
    }
    // The column name decides whether a text holds a digest. Suffixes match longer names too,
    // while context_key must match whole. The flag matters only for Text columns.
    const bool digest = name.endsWith("scope_key") || name.endsWith("fingerprint") ||
                        name.endsWith("_hash") || name.endsWith("sha256") || name == "context_key";
    switch (column.kind) {
      case PosColumnKind::Text:
        // Text carries its column name, so two plain text columns of one row differ and a swap
        // shows up. Repeated calls give the same row.
        cells.push_back(digest ? kHex64 : QStringLiteral("t-") + name);
        break;
      case PosColumnKind::Integer:
        cells.push_back(qint64{7});
        break;
      case PosColumnKind::Boolean:
        cells.push_back(true);
        break;
      case PosColumnKind::DateTime:
        // A fixed moment in whole seconds keeps the row the same on each run.
        cells.push_back(QDateTime::fromSecsSinceEpoch(1700000000));
        break;
    }
  }
  return cells;
}

// INSERT of stored values by column name.
inline void insertStored(PosSqlConnection& connection, const PosTableDescriptor& table,
                         const std::vector<PosSqlValue>& values) {
  QStringList names;
  QStringList marks;
  for (const PosColumnInfo& column : table.columns) {
    // Quoted names stay valid even where a column is called like an SQL keyword.
    names << QLatin1Char('"') + QLatin1String(column.sqlName) + QLatin1Char('"');
    marks << "?";
  }
  // The three-argument arg() replaces all markers in one pass, so inserted names are not searched
  // for markers again. Values are bound to the question marks, one for each column.
  connection.execute(QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                         .arg(QLatin1String(table.sqlName), names.join(", "), marks.join(", ")),
                     values);
}

// Turns sampleCells output into what insertStored binds, keeping the order.
inline std::vector<PosSqlValue> storedValues(const std::vector<PosCell>& cells) {
  std::vector<PosSqlValue> out;
  for (const PosCell& cell : cells) out.push_back(posStorageValue(cell));
  return out;
}

// Gives lowercase hex, or an empty array when the file cannot be opened. An existing file of zero
// bytes still gives 64 digits, so the two cases can be told apart.
inline QByteArray fileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

}  // namespace pos::test
