// One final-consumption control row of the local queue table, every column as stored, and the
// reads the final settlement and rounding controls share.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

namespace pos {

class LocalFiscalScope;

// The columns as SQLite holds them: a reader compares each, so none is converted on the way.
struct OriginalFinalControlRow {
  PosSqlValue queueType;
  PosSqlValue status;
  PosSqlValue dedupeKey;
  PosSqlValue entityType;
  PosSqlValue entityId;
  PosSqlValue eventId;
  PosSqlValue payloadJson;
  PosSqlValue priority;
  PosSqlValue attempts;
  PosSqlValue lastError;
  PosSqlValue availableAt;
  PosSqlValue createdAt;
  PosSqlValue updatedAt;
  qint64 id = 0;  // the row's key, which no reader compares
};

// Whether a stored value is exactly this text, or this integer.
bool isOriginalControlText(const PosSqlValue& value, const QString& text);
bool isOriginalControlInteger(const PosSqlValue& value, qint64 expected);

// The row of a dedupe key (at most one, by the unique index), on the caller's handle.
QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlByDedupe(
    PosTransaction& transaction, QString dedupeKey);
// The rows of the scope of the given queue types, found through the queue's entity index;
// with `openUnless` the rows of that type in every status and the others only while "uncertain";
// with `ids` only the rows of those keys, found by their keys alone.
QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlsOfScope(
    PosTransaction& transaction, LocalFiscalScope scope, QStringList queueTypes,
    std::optional<QString> openUnless = std::nullopt,
    std::optional<std::vector<qint64>> ids = std::nullopt);
// The rows of one queue type, entity and status, at most `limit`, through the entity index.
QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlsOfEntity(
    PosTransaction& transaction, QString queueType, QString entityId, QString status, int limit);

}  // namespace pos
