// Record verification, upload and storage receipts: an original record of the chain verified
// through the core against its scope and its kept storage receipt, its upload form, and the
// service's ingestion and storage receipts kept with it.
// May call: the frame only.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"

namespace pos {

struct FiscalRecordTexts;

class LocalFiscalRecordVerification : private LocalFiscalFacet {
 public:
  explicit LocalFiscalRecordVerification(LocalFiscalFrame& frame) : LocalFiscalFacet(frame) {}

  // ---- Record verification, upload and storage receipts ----
  // Each runs in one transaction.

  // The record of the scope with that operation key, once its identity matches the scope, the
  // core has confirmed it as the installation's authority produced it and a kept storage receipt
  // still names it.
  QCoro::Task<POSFiscalRecord> verifyOriginal(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction* transaction = nullptr);
  // The upload form of the verified record.
  QCoro::Task<LocalFiscalOriginalUpload> originalUpload(LocalFiscalScope scope,
                                                        QString operationKey,
                                                        PosTransaction* transaction = nullptr);
  // Keeps the service's ingestion receipt of the record: written once (an identical receipt
  // again writes nothing), replaced only while the record requires action under a receipt
  // without reference, at most 32 in the record's history.
  QCoro::Task<void> applyUploadReceipt(LocalFiscalScope scope, QString operationKey,
                                       QString recordHash, qint64 recordSequence,
                                       QString serverReceiptReference,
                                       PosTransaction* transaction = nullptr);
  // Keeps the service's storage receipt of an uploaded record, once; `guard` is asked before
  // anything is read, after the receipt is checked and after it is written, and a false answer
  // keeps nothing.
  QCoro::Task<void> retainOriginalStorageReceipt(LocalFiscalScope scope,
                                                 LocalFiscalOriginalUpload upload,
                                                 FiscalOriginalStoredReceipt receipt,
                                                 FiscalCurrentCheck guard,
                                                 PosTransaction* transaction = nullptr);

  // ---- For the facets that verify records ----

  QCoro::Task<void> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record);
  // The same with the record's snapshot already decoded.
  QCoro::Task<void> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record,
                                 const nlohmann::ordered_json& snapshot);
  // What the verifications of one walk share: the scope's key and the trusted keys, each worked
  // out once.
  struct RecordVerification {
    QString scopeKey;
    std::shared_ptr<const nlohmann::ordered_json> trustedKeys;
  };
  RecordVerification recordVerification(const LocalFiscalScope& scope) const;
  // The same within a walk; whether the record is a prepayment rounding credit note.
  // `texts`, when given, holds the record's snapshot and XML; it outlives the verification.
  QCoro::Task<bool> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record,
                                 const nlohmann::ordered_json& snapshot, RecordVerification shared,
                                 const FiscalRecordTexts* texts = nullptr);
  // Whose records a lookup reads: the scope's, or those of its installation number.
  enum class RecordLookup { byScopeKey, byInstallationNo };
  // The one record with that operation key, verified.
  QCoro::Task<POSFiscalRecord> verifiedRecord(LocalFiscalScope scope, QString operationKey,
                                              RecordLookup lookup, PosTransaction& transaction);
  QCoro::Task<POSFiscalRecord> verifyOriginalIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString operationKey);

 private:
  QCoro::Task<LocalFiscalOriginalUpload> originalUploadIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          QString operationKey);
  QCoro::Task<void> applyUploadReceiptIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         QString operationKey, QString recordHash,
                                         qint64 recordSequence, QString serverReceiptReference);
  QCoro::Task<void> retainOriginalStorageReceiptIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   LocalFiscalOriginalUpload upload,
                                                   FiscalOriginalStoredReceipt receipt,
                                                   FiscalCurrentCheck guard);
};

}  // namespace pos
