// Turns the print intent of a locally issued fiscal record into paper on 80 mm receipt printers
// and keeps the physical truth of every attempt: a run ends "unknown", an operator inspects the
// paper and decides; the terminal never marks a print printed, nor prints an original twice, by
// itself.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>

#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_intents.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {

class POSPreferencesStore;

// What is printing right now in this process, per database object (its attachment): shared by
// every coordinator over that database and gone with it. Never stored: an attempt found "sending"
// that is not here was left by a process that stopped.
struct LocalFiscalPrintActivity {
  QSet<QString> sendingAttempts;         // attempt keys whose jobs are being sent
  QSet<QString> runningRecords;          // scope fingerprint ":" operation key
  QHash<QString, QString> copyRequests;  // running record → copy request fingerprint
};

// The answer of every operation.
struct LocalFiscalPrintView {
  QString operationKey;
  QString invoiceNumber;
  QString state;
  QString issue;  // "no_receipt_route", "stale_receipt_route", "inspect_paper",
                  // "print_preflight_failed", the caller's, or empty
  std::optional<QString> attemptKey;
  QString targetsJson = QStringLiteral("[]");  // the current attempt's targets, a JSON list
  bool routesStale = false;
  bool hasAttempts = false;
  bool hasCopy = false;
  bool copyPending = false;
  QString copyRequestReference;
  QString copySourceAttemptKey;
  std::optional<QString> copyPrinterId;

  nlohmann::ordered_json targets() const;
};

class LocalFiscalPrintCoordinator {
 public:
  // The runtime's check that the session, the fiscal binding and the print permission are still
  // current; fails when they are not. Called inside a transaction it is given its handle (else
  // null) and reads through it: a read beside it would wait for the transaction for ever.
  using PrintContextCheck = std::function<QCoro::Task<void>(PosTransaction*)>;
  // The runtime's check that an automatic print of this record is allowed now; the transaction
  // as above.
  using AutomaticPrintCheck =
      std::function<QCoro::Task<void>(QString operationKey, PosTransaction*)>;
  // Re-reads the exact committed source record of a replacement or rounding print, through the
  // caller's transaction when one is given.
  using SourceReader =
      std::function<QCoro::Task<POSFiscalRecord>(QString operationKey, PosTransaction*)>;

  struct Options {
    POSPrinterSettingsScope printerScope;
    POSPrintAdapter* printAdapter = nullptr;           // required; outlives the coordinator
    std::shared_ptr<POSPreferencesStore> preferences;  // printer settings and fiscal routes
    PrintContextCheck printContext;                    // required
    AutomaticPrintCheck automaticPrint;                // required for automatic runs
    SourceReader replacementSource;
    SourceReader negativeReplacementSource;
    SourceReader roundingSource;
  };

  // The repository must outlive the coordinator, and the coordinator the tasks it returns.
  LocalFiscalPrintCoordinator(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                              Options options);

  // One print attempt. Automatic: after a commit, key "fiscal-print-" + operation key, only for
  // an intent that never had an attempt. Manual: a fresh key, and a chosen printer only while the
  // intent has no attempts.
  QCoro::Task<LocalFiscalPrintView> execute(QString operationKey, QString attemptKey,
                                            bool automatic = false,
                                            std::optional<QString> explicitPrinterId = {});
  // One operator copy of a confirmed print; the same call again continues an interrupted copy.
  QCoro::Task<LocalFiscalPrintView> reprint(QString operationKey, QString expectedPrintedAttemptKey,
                                            QString printerId, QString requestReference);
  // The operator's inspection of an unknown print: the indexes (into the view's targets) of the
  // copies seen on paper; `allConfirmed` when they cover every target.
  QCoro::Task<LocalFiscalPrintView> resolve(QString operationKey, bool allConfirmed,
                                            QString decisionReference, QString attemptKey,
                                            std::set<int> confirmed);
  QCoro::Task<LocalFiscalPrintView> read(QString operationKey, QString issue = {});

  // "fiscal-print-" + operation key.
  static QString automaticAttemptKey(const QString& operationKey);

 private:
  LocalFiscalPrintActivity& activity() const;
  QString runningRecord(const QString& operationKey) const;
  LocalFiscalPrintIntents::FiscalPrintGuard decisionGuard(QString operationKey, bool automatic);
  QCoro::Task<void> checkDecision(QString operationKey, bool automatic,
                                  PosTransaction* transaction);
  QCoro::Task<POSFiscalRecord> verifiedPrintRecord(QString operationKey,
                                                   PosTransaction* transaction);
  // True when it moved an attempt left "sending" by a stopped process to "unknown".
  QCoro::Task<bool> recoverInterruptedSend(QString operationKey);
  QCoro::Task<LocalFiscalPrintView> readIn(QString operationKey, QString issue,
                                           PosTransaction* transaction);
  QCoro::Task<LocalFiscalPrintView> printRun(QString operationKey, QString attemptKey,
                                             bool automatic,
                                             std::optional<QString> explicitPrinterId);
  QCoro::Task<LocalFiscalPrintView> resolveIn(PosTransaction& transaction, QString operationKey,
                                              bool allConfirmed, QString decisionReference,
                                              QString attemptKey, std::set<int> confirmed);
  // The printer settings and fiscal routes of the printer scope and the installation's
  // generation, the cache complete; else PosStateError `failure`.
  struct CurrentRoutes {
    NetworkESCPOSPrinterSettings settings;
    POSFiscalReceiptRoutes routes;
  };
  QCoro::Task<CurrentRoutes> currentRoutes(const char* failure);

  SqlLocalFiscalRepository& repository_;
  LocalFiscalScope scope_;
  Options options_;
};

}  // namespace pos
