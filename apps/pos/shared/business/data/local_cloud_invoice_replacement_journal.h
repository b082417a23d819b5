// The frozen request of an F3 that replaces an F2 the service issued, under the claim the
// service granted, and its journal over pos_fiscal_cloud_replacement_commands. Within a scope a
// claim, an original, an F3 key and a server command key each belong to one command, ever; a
// stored row that differs in one byte from what its own request implies is refused.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "apps/pos/shared/business/data/replacement_command_value.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

inline constexpr qint64 kCloudReplacementRequestBudget = 524288;
inline constexpr qint64 kCloudReplacementExpectedBudget = 65536;

// The command's checks in their order; the first failing step decides the error.
void validateCloudCommand(const LocalFiscalScope& scope, const nlohmann::ordered_json& request);
// fiscalSnapshotFingerprint of {scope: scope key, type: "fiscal.replace", request} within
// 524288 bytes.
QString cloudCommandFingerprint(const LocalFiscalScope& scope,
                                const nlohmann::ordered_json& request);
// Unchanged within 1..2^53 - 1 ms, else PosStateError "Invalid cloud replacement intent
// timestamp".
qint64 cloudIntentMillis(qint64 millis);
// The instant of YYYY-MM-DDTHH:MM:SS[.1-9 digits]Z whose date and time do not roll over.
FiscalInstant cloudUtc(const nlohmann::ordered_json& value);
// 64 lower-case hex digits, else PosStateError "Invalid cloud replacement intent fingerprint".
void cloudDigest(const nlohmann::ordered_json& value);
// Text of 1..160 UTF-8 bytes, trimmed, without white space or control characters.
void cloudServerKey(const nlohmann::ordered_json& value);
// The object's keys are exactly `keys`, else PosStateError "Incomplete cloud replacement intent
// fields".
void exactCloudFields(const nlohmann::ordered_json& object, std::span<const std::string_view> keys);

class LocalCloudInvoiceReplacementCommand : public ReplacementCommandValue {
 public:
  struct Inputs {
    QString claimNo;
    QString commandKey;
    qint64 intentMillis = 0;
    QString envelope;
    nlohmann::ordered_json expected;
    QString originalDocumentNo;
    nlohmann::ordered_json portableRequest;
    QString replacementFiscalOperationKey;
    LocalFiscalScope scope;
    QString serverCommandKey;
    QString serverRequestFingerprint;
    QString staffNo;
  };

  // Builds the request in its key order, checks its canonical text read back, and returns it
  // "prepared"; nothing is written.
  static LocalCloudInvoiceReplacementCommand prepare(const Inputs& inputs);

  QString serverCommandKey() const { return text("server_command_key"); }
  QString serverRequestFingerprint() const { return text("server_request_fingerprint"); }
  QString envelope() const { return text("envelope"); }
  QString claimNo() const { return text("claim_no"); }
  QString originalDocumentNo() const { return text("original_document_no"); }
  // Fresh copies of the retained source objects.
  nlohmann::ordered_json expected() const { return request().at("expected"); }
  nlohmann::ordered_json portableRequest() const { return request().at("portable_request"); }

 private:
  friend class LocalCloudInvoiceReplacementJournal;
  using ReplacementCommandValue::ReplacementCommandValue;
};

// Holds only the database and keeps no cache. Each operation takes the caller's transaction last
// (null: none) and runs its statements on it.
class LocalCloudInvoiceReplacementJournal {
 public:
  explicit LocalCloudInvoiceReplacementJournal(std::shared_ptr<POSLocalDatabase> database);

  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>> read(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // Stores a prepared command once (a savepoint of the caller's transaction, else one of its
  // own) and returns the stored one. The same key with other facts: PosStateError "Cloud
  // replacement key has different original facts"; another command holding its claim, original,
  // F3 key or server command key, in any state: "Continue the saved cloud replacement command".
  QCoro::Task<LocalCloudInvoiceReplacementCommand> prepare(
      LocalCloudInvoiceReplacementCommand command, PosTransaction* transaction = nullptr);

  static LocalCloudInvoiceReplacementCommand restore(const LocalFiscalScope& scope,
                                                     const POSFiscalCloudReplacementCommand& row);

 private:
  std::shared_ptr<POSLocalDatabase> database_;
};

}  // namespace pos
