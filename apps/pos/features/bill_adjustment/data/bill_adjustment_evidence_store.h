// The journal outside the demo session: every command is kept as a plain row and as a sealed
// backup whose key lives in the secure key vault, so the terminal can later prove which
// command it really sent. A backup is checked whenever a stored command comes back.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos {

// The backup envelope: {"version":1,"key","nonce","ciphertext","digest"} in compact JSON.
QString billAdjustmentEnvelopeText(const SealedRecoveryPayload& payload);
// PosFormatError "Invalid adjustment backup envelope" (or the parser's error) unless the text
// is such an envelope whose digest matches its ciphertext.
SealedRecoveryPayload readBillAdjustmentEnvelope(const QString& text);
// The purpose tag, the scope key, a line feed and the idempotency key.
QString billAdjustmentBackupAssociatedData(const QString& scopeKey, const QString& commandKey);

class BillAdjustmentEvidenceStore : public BillAdjustmentCommandJournal {
 public:
  BillAdjustmentEvidenceStore(std::shared_ptr<SqlBillAdjustmentCommandJournal> journal,
                              std::shared_ptr<RecoveryCipher> cipher);

  QCoro::Task<BillAdjustmentCommand> prepare(BillAdjustmentCommand command) override;
  QCoro::Task<std::optional<BillAdjustmentCommand>> findUnresolved(
      qint64 orderId, QString scopeKey, QList<qint64> targetBillIds = {}) override;
  QCoro::Task<> acknowledge(QString scopeKey, QString commandKey) override;
  QCoro::Task<BillAdjustmentInspection> inspectUnresolved(QString scopeHash) override;

  // The command sealed in the envelope, carrying the envelope; the cipher's failures pass.
  QCoro::Task<BillAdjustmentCommand> open(QString scopeKey, QString commandKey, QString envelope);

  // --- Repair of damaged rows. The actor is the staff number written into every audit;
  // `stillCurrent` is asked before and after each await.
  QCoro::Task<BillAdjustmentRepairPreview> previewRepair(QString scopeKey, QString keyHash);
  QCoro::Task<> restoreOriginal(BillAdjustmentRepairPreview preview, QString actor,
                                std::function<bool()> stillCurrent);
  QCoro::Task<BillAdjustmentRepairReference> readQueryReference(QString scopeKey,
                                                                        QString keyHash);
  QCoro::Task<> completeServerReconciliation(BillAdjustmentRepairReference reference,
                                             BillAdjustmentReconciliationEvidence evidence,
                                             QString actor, std::function<bool()> stillCurrent);
  // The reference of the row after the intent (its new revision).
  QCoro::Task<BillAdjustmentRepairReference> recordUnrecordedStopIntent(
      BillAdjustmentRepairReference reference, QString actor,
      std::function<bool()> stillCurrent);
  QCoro::Task<> completeUnrecordedStop(BillAdjustmentRepairReference reference,
                                       BillAdjustmentUnrecordedStopEvidence evidence, QString actor,
                                       std::function<bool()> stillCurrent);

 private:
  QCoro::Task<> checkSavedBackup(BillAdjustmentCommand command);
  QCoro::Task<> forget(QString keyReference);

  std::shared_ptr<SqlBillAdjustmentCommandJournal> journal_;
  std::shared_ptr<RecoveryCipher> cipher_;
};

}  // namespace pos
