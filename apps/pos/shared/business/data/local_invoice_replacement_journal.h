// The frozen request of an F3 that replaces an F2 the terminal issued itself, and its journal
// over pos_fiscal_replacement_commands. A command is stored once as "prepared" and only the issue
// act moves it to "issued"; every read restores it strictly, so a row that differs in one byte
// from what its own request implies is refused, never repaired.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/data/replacement_command_value.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

inline constexpr qint64 kLocalReplacementRequestBudget = 65536;

// The request's checks in their order; the first failing step decides the PosStateError.
void validateReplacementRequest(const LocalFiscalScope& scope,
                                const nlohmann::ordered_json& request);
// fiscalSnapshotFingerprint of {scope: scope key, type: "fiscal.replace", request} within
// 65536 bytes: the request fingerprint the fiscal.replace act carries too.
QString replacementRequestFingerprint(const LocalFiscalScope& scope,
                                      const nlohmann::ordered_json& request);
// The intent time unchanged when within 1..2^53 - 1 ms, else PosStateError "Invalid replacement
// intent timestamp".
qint64 replacementIntentTime(qint64 millis);

class LocalInvoiceReplacementCommand : public ReplacementCommandValue {
 public:
  struct Inputs {
    QString commandKey;
    qint64 intentMillis = 0;
    QString originalCashOperationKey;
    QString originalFiscalOperationKey;
    nlohmann::ordered_json recipient;
    QString replacementFiscalOperationKey;
    LocalFiscalScope scope;
    QString sourceContentFingerprint;
    QString sourceFingerprint;
    QString sourceRecordHash;
    QString staffNo;
  };

  // Builds the request in its key order, checks it, and returns it "prepared"; nothing is
  // written. The F3's operation key must also be a ULID, the form its ingest, lookup and refund
  // pairing demand (PosStateError "Invalid original invoice replacement reference").
  static LocalInvoiceReplacementCommand prepare(const Inputs& inputs);

  QString originalCashOperationKey() const { return text("original_cash_operation_key"); }
  QString originalFiscalOperationKey() const { return text("original_fiscal_operation_key"); }
  QString sourceFingerprint() const { return text("source_fingerprint"); }
  QString sourceRecordHash() const { return text("source_record_hash"); }
  QString sourceContentFingerprint() const { return text("source_content_fingerprint"); }
  // A fresh copy of the recipient object.
  nlohmann::ordered_json recipient() const { return request().at("recipient"); }

 private:
  friend class LocalInvoiceReplacementJournal;
  using ReplacementCommandValue::ReplacementCommandValue;
};

// Holds only the database and keeps no cache. Each operation takes the caller's transaction last
// (null: none) and runs its statements on it.
class LocalInvoiceReplacementJournal {
 public:
  explicit LocalInvoiceReplacementJournal(std::shared_ptr<POSLocalDatabase> database);

  // The command of the key restored, or none.
  QCoro::Task<std::optional<LocalInvoiceReplacementCommand>> read(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // At most two commands of the cash payment, in no defined order: callers only ask whether
  // there is one, or more than one.
  QCoro::Task<QList<LocalInvoiceReplacementCommand>> readForCash(
      LocalFiscalScope scope, QString originalCashOperationKey,
      PosTransaction* transaction = nullptr);
  // Stores a prepared command once (a savepoint of the caller's transaction, else one of its
  // own) and returns the stored one; the same key with other facts is PosStateError "Original
  // invoice replacement key has different facts".
  QCoro::Task<LocalInvoiceReplacementCommand> prepare(LocalInvoiceReplacementCommand command,
                                                      PosTransaction* transaction = nullptr);

  // A stored row as a command, or the first failing check's error.
  static LocalInvoiceReplacementCommand restore(const LocalFiscalScope& scope,
                                                const POSFiscalReplacementCommand& row);

 private:
  std::shared_ptr<POSLocalDatabase> database_;
};

}  // namespace pos
