// One final-consumption control row of the local queue table, every column as stored, and the
// reads the final settlement and rounding controls share.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"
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

// A scope's control rows by their entity ids ("<scope key>:<order>"), as a range of the entity
// index after its queue type: " AND entity_id >= ? AND entity_id < ?" with these two arguments.
// A LIKE on the prefix would read every control of the type in every scope.
inline const QString kFinalControlsOfScopeRange =
    QStringLiteral(" AND entity_id >= ? AND entity_id < ?");
inline std::vector<PosSqlValue> finalControlsOfScopeRange(const QString& scopeKey) {
  return {scopeKey + QLatin1Char(':'), scopeKey + QLatin1Char(';')};
}

// A final-consumption intent that a manager set aside: its control row stays, no step continues it.
class OriginalFinalIntentAbandoned : public PosStateError {
 public:
  OriginalFinalIntentAbandoned()
      : PosStateError(
            QStringLiteral("Original final-consumption intent was abandoned under supervision")) {}
  QString typeName() const override { return QStringLiteral("OriginalFinalIntentAbandoned"); }
};

// Whether a stored value is exactly this text, or this integer.
bool isOriginalControlText(const PosSqlValue& value, const QString& text);
bool isOriginalControlInteger(const PosSqlValue& value, qint64 expected);

// What a supervised abandon leaves in a control row's `last_error`: "abandoned:" + the employee
// who asked + ":" + the manager who approved.
QString originalAbandonMark(const QString& requester, const QString& manager);
// Whether `value` is such a mark whose two staff numbers are references and whose manager is
// neither the employee who asked nor `owner`, the employee whose intent it was.
bool isOriginalAbandonMark(const PosSqlValue& value, const QString& owner);
// Whether `value` claims to be a mark at all, well formed or not.
bool isOriginalAbandonClaim(const PosSqlValue& value);

// The row an exact open control would be with nothing set aside: "uncertain", no mark, updated in
// its preparation second; what an abandoned row is checked as, beside its mark.
OriginalFinalControlRow originalOpenControlOf(const OriginalFinalControlRow& abandoned);
// Sets the control row of `dedupeKey` aside while it is still the open row of `queueType` with
// `payload`: "failed", `mark` in `last_error`, `seconds` in `updated_at`. Whether exactly one row
// changed.
QCoro::Task<bool> abandonOriginalFinalControl(PosTransaction& transaction, QString dedupeKey,
                                              QString queueType, QString payload, QString mark,
                                              qint64 seconds);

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
