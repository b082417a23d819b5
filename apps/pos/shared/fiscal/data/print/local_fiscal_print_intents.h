// Print intents: the print history of each original record (its attempts, an unknown outcome, the
// operator's decision, the authorised copies), each step guarded by the caller and written in one
// transaction.
// May call: LocalFiscalRecordVerification.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

namespace pos {

class LocalFiscalRecordVerification;

class LocalFiscalPrintIntents : private LocalFiscalFacet {
 public:
  LocalFiscalPrintIntents(LocalFiscalFrame& frame, LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame), records_(records) {}

  // ---- Print intents ----
  // Each runs in one transaction. A guard is awaited before anything is read and again after
  // the write, given that transaction to read through; its failure undoes the write.
  // PosArgumentError without a guard.

  using FiscalPrintGuard = std::function<QCoro::Task<void>(PosTransaction&)>;
  using FiscalPrintTargets = std::vector<nlohmann::ordered_json>;

  // The print intent of the verified record.
  QCoro::Task<POSFiscalPrintIntent> readPrint(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction* transaction = nullptr);
  // Opens a physical attempt of a queued print with its printer targets (a copy only as the
  // pending copy authorisation names it).
  QCoro::Task<void> beginPrint(LocalFiscalScope scope, QString operationKey, QString attemptKey,
                               FiscalPrintGuard guard, FiscalPrintTargets targets,
                               PosTransaction* transaction = nullptr);
  // The attempt's jobs were handed to the printers: only an operator knows what came out.
  QCoro::Task<void> markPrintUnknown(LocalFiscalScope scope, QString operationKey,
                                     QString attemptKey, FiscalPrintGuard guard,
                                     PosTransaction* transaction = nullptr);
  // The operator's decision on an unknown print: printed, or queued again with the targets
  // still to print.
  QCoro::Task<void> resolveUnknownPrint(LocalFiscalScope scope, QString operationKey, bool printed,
                                        QString decisionReference,
                                        std::optional<FiscalPrintTargets> retryTargets,
                                        FiscalPrintGuard guard,
                                        PosTransaction* transaction = nullptr);
  // Authorises one copy of a printed original on one printer, bound to the attempt the operator
  // confirmed; true while that copy waits to be printed.
  QCoro::Task<bool> authorizePrintedCopy(LocalFiscalScope scope, QString original,
                                         FiscalPrintGuard guard, QString expectedPrintedAttemptKey,
                                         QString printerId, QString requestReference,
                                         PosTransaction* transaction = nullptr);

 private:
  // The intent row of the record.
  QCoro::Task<POSFiscalPrintIntent> print(LocalFiscalScope scope, QString operationKey,
                                          PosTransaction& transaction);
  // The intent's history with the entry appended, canonical.
  static QString printHistory(const POSFiscalPrintIntent& intent,
                              const nlohmann::ordered_json& entry);
  QCoro::Task<POSFiscalPrintIntent> readPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString operationKey);
  QCoro::Task<void> beginPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                 QString operationKey, QString attemptKey, FiscalPrintGuard guard,
                                 FiscalPrintTargets targets);
  QCoro::Task<void> markPrintUnknownIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       QString operationKey, QString attemptKey,
                                       FiscalPrintGuard guard);
  QCoro::Task<void> resolveUnknownPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                          QString operationKey, bool printed,
                                          QString decisionReference,
                                          std::optional<FiscalPrintTargets> retryTargets,
                                          FiscalPrintGuard guard);
  QCoro::Task<bool> authorizePrintedCopyIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString original, FiscalPrintGuard guard,
                                           QString expectedPrintedAttemptKey, QString printerId,
                                           QString requestReference);

  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
