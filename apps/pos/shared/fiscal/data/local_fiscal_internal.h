// What two or more facets of the local fiscal repository share besides the frame, defined once in
// the source of the group that owns it; for the repository's own sources (and its tests), never
// for its callers.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class FiscalVerifiedCatalog;
class FiscalVerifiedGrant;
class LocalFiscalScope;
struct FiscalRecordTexts;
struct PreparedLocalFiscalRecord;

// ---- Records (the record verification's) ----

// A kept storage receipt of the record names its original text.
void requireStoredReceiptOf(const LocalFiscalScope& scope, const POSFiscalRecord& record,
                            const QString& originalText);
// The canonical 16-key text by which records are compared and uploaded.
QString originalRecordJson(const POSFiscalRecord& record, const FiscalRecordTexts* texts = nullptr);
// Whether a decoded record snapshot is a prepayment rounding credit note; a zero-gross credit
// note without valid rounding evidence fails.
bool isPrepaymentRoundingSnapshot(const nlohmann::ordered_json& snapshot);

// ---- Prepared records of the special commits (the cash refund pairs') ----

// The original record JSON the prepared record will have once stored; the special commits
// compare and verify prepared records by it.
QString cashRefundPairPreparedOriginalJson(const LocalFiscalScope& scope,
                                           const PreparedLocalFiscalRecord& prepared);
// The one stored record of the scope's installation with that key; PosStateError `missing`
// when there is none.
QCoro::Task<POSFiscalRecord> cashRefundPairStoredRecord(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        QString operationKey, const char* missing);

// ---- Signed allocations (the inventory's) ----

// One signed allocation of the verified catalogue.
struct SignedLocalInventoryAllocation {
  QString allocationNo;
  qint64 grantedQuantity = 0;
  QString originalJson;  // the whole entry, canonical
};
// The catalogue's signed allocations in its order; none without a catalogue or without
// "inventory_allocations".
std::vector<SignedLocalInventoryAllocation> signedInventoryAllocations(
    const FiscalVerifiedGrant& grant, const std::optional<FiscalVerifiedCatalog>& catalog);
// PosStateError "Original inventory hold requires controlled recovery" unless the hold is
// exactly the projection of the allocation under the scope (its key) and authorization.
void checkInventoryProjection(const POSOfflineInventoryAllocation& row, const QString& scopeKey,
                              const QString& authorizationNo,
                              const SignedLocalInventoryAllocation& allocation);

// ---- Rows read by the seal's guards (the unsealed authority's and the closure's) ----

// The text in that cell of a row; none for a cell of another type.
inline std::optional<QString> closureCellText(const PosResultRow& row, int index) {
  const auto* text = std::get_if<QString>(&row.at(index));
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace pos
