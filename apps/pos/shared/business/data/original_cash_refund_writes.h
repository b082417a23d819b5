// What every cash refund writes alike, the sale's and the advance's: its credit note against the
// original document, and its refund row, drawer movement and bill change on the handle.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {

// What a credit note of an advance copies from the advance's document when the document has it,
// in this order.
inline constexpr const char* kOriginalAdvanceCreditNoteBasisKeys[] = {
    "recipient_name",
    "recipient_identifier_type",
    "recipient_identifier",
    "recipient_identifier_country",
    "recipient_address_snapshot",
    "operation_at_snapshot",
    "operation_date_snapshot",
    "operation_timezone_snapshot",
    "operation_date_rule_version",
    "payment_basis_snapshot"};

// Adds the credit note's own terms after whatever the caller copied from the original document:
// a negative `totalMinor`, the plan's taxable and tax parts and invoice type, and the original
// it rectifies by differences.
void addOriginalCashCreditNoteTerms(nlohmann::ordered_json& note,
                                    const nlohmann::ordered_json& original,
                                    const nlohmann::ordered_json& plan, qint64 totalMinor);

// The credit note as a fiscal command: the original's invoice snapshot without its issuer
// address, carrying the plan's lines and tax summaries, under `operationKey` for `refundNo`.
LocalFiscalCommand originalCashCreditNoteCommand(const nlohmann::ordered_json& note,
                                                 const nlohmann::ordered_json& originalSnapshot,
                                                 const nlohmann::ordered_json& plan,
                                                 const QString& operationKey,
                                                 const QString& refundNo);

// One refund's columns, and the bill as it was read before the refund.
struct OriginalCashRefundRow {
  QString scopeKey;
  QString refundNo;
  QString operationKey;
  POSBusinessPayment payment;
  QString paymentOperationKey;
  PosSqlValue fiscalOperationKey;  // the credit note's, or null
  QString shiftNo;
  QString staffNo;
  qint64 amountMinor = 0;
  qint64 mealMinor = 0;
  qint64 tipMinor = 0;
  QString reason;
  QString planJson;
  QString requestFingerprint;
  qint64 occurredAtMillis = 0;
  qint64 billVersion = 0;
  qint64 refundedBefore = 0;
  qint64 refundedAfter = 0;
};

// The refund row, its drawer movement of -amount and the bill's refunded meal and version
// raised; false, with the bill untouched, when the bill no longer stands at the version and
// refunded amount it was read at.
bool writeOriginalCashRefundRows(PosSqlConnection& c, const OriginalCashRefundRow& row);

// The same rows written on the act's handle; PosStateError `conflict` when the bill moved.
QCoro::Task<void> storeOriginalCashRefundRows(PosTransaction& transaction,
                                              OriginalCashRefundRow row, const char* conflict);

// A journalled cash refund's refund row and its drawer movement, each exactly as stored.
struct OriginalStoredCashRefund {
  POSBusinessRefund refund;
  POSBusinessCashEvent movement;
};
QCoro::Task<OriginalStoredCashRefund> storedOriginalCashRefund(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               QString operationKey);

}  // namespace pos
