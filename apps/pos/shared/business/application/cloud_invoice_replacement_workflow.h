// The one entry through which the workspace replaces a simplified invoice the service issued by a
// complete invoice of this terminal: the source claim at the service, the frozen local command,
// the F3 and its synchronisation, each stage kept by the journal that owns it. The workflow keeps
// no state of its own, so after a restart it resumes at the last durable stage. Every answer is
// bracketed by the current-session check, and both writes by the online command barrier too.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_source_coordinator.h"
#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// What the replacement dialog shows of one source request: its source state and, once the
// issuance is prepared, the local command.
struct CloudInvoiceReplacementApplication {
  LocalCloudInvoiceReplacementSourceState source;
  std::optional<LocalCloudInvoiceReplacementCommand> command;

  bool issued() const { return command && command->issued(); }
};

// The runtime's checks. Each is handed the transaction it runs in, so that its reads join it
// (null outside one). The session check fails unless the fiscal binding is still active for the
// scope and the session current with its permissions; the barrier check unless the pairing is
// unchanged and no online command is unacknowledged.
using CloudReplacementCheck = CloudSourceEnsureCurrent;

struct CloudInvoiceReplacementWorkflowParts {
  LocalFiscalScope scope;
  QString staffNo;
  LocalBusinessRepository repository;
  LocalCloudInvoiceReplacementSourceJournal sourceJournal;
  std::shared_ptr<CloudInvoiceReplacementSourceCoordinator> sourceCoordinator;
  std::shared_ptr<CloudInvoiceReplacementSyncCoordinator> syncCoordinator;
  CloudReplacementCheck ensureCurrent;
  CloudReplacementCheck ensureBarrier;
};

// Every operation but `read` and `prepare` names one source request by the original document
// number, the server command key and the request digest; any other triple fails with
// PosStateError "Exact original cloud source request required". A request of another scope or
// employee: "Original cloud source belongs to another session". Failures of the checks, the
// journals, the coordinators and the repository pass through unchanged.
class CloudInvoiceReplacementWorkflow {
 public:
  using State = LocalCloudInvoiceReplacementSourceState;
  using Application = CloudInvoiceReplacementApplication;

  explicit CloudInvoiceReplacementWorkflow(CloudInvoiceReplacementWorkflowParts parts);

  // The one request of the original that is not stopped, else the newest stopped one; none
  // without a request. PosStateError "Stable original fiscal document number required",
  // "Multiple original source requests require review".
  QCoro::Task<std::optional<Application>> read(QString originalDocumentNo);
  QCoro::Task<Application> prepare(CloudInvoiceReplacementSourceRequest request, qint64 nowMillis);
  QCoro::Task<Application> resumePrepare(QString originalDocumentNo, QString serverCommandKey,
                                         QString requestDigest);
  QCoro::Task<Application> qualify(QString originalDocumentNo, QString serverCommandKey,
                                   QString requestDigest);
  QCoro::Task<Application> lookup(QString originalDocumentNo, QString serverCommandKey,
                                  QString requestDigest);
  // With `resume`, continues an interrupted stop.
  QCoro::Task<Application> abandon(QString originalDocumentNo, QString serverCommandKey,
                                   QString requestDigest, bool resume = false);
  // Freezes the qualified claim as the local command; a command that exists is returned and
  // nothing is written. PosStateError "Qualified original source required before local
  // preparation".
  QCoro::Task<Application> prepareIssuance(QString originalDocumentNo, QString serverCommandKey,
                                           QString requestDigest);
  // Issues the F3 of the prepared command whose request fingerprint the user confirmed;
  // PosStateError "Exact prepared cloud F3 confirmation required" for any other.
  QCoro::Task<Application> issue(QString originalDocumentNo, QString serverCommandKey,
                                 QString requestDigest, QString requestFingerprint);
  // Without a capture fingerprint the issued F3 is captured and sent; with one, the capture of
  // that fingerprint is resumed.
  QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt> sync(
      QString originalDocumentNo, QString serverCommandKey, QString requestDigest,
      std::optional<QString> captureFingerprint = std::nullopt);
  QCoro::Task<CloudInvoiceReplacementRecovery> lookupSync(QString originalDocumentNo,
                                                          QString serverCommandKey,
                                                          QString requestDigest);

  // "cloud-f3-command-" + the request digest: every retry of one request is one command.
  static QString commandKey(const CloudInvoiceReplacementSourceRequest& request);
  // The stable reference of "cloud-f3-" + the request digest: every retry is one F3 record.
  static QString fiscalKey(const CloudInvoiceReplacementSourceRequest& request);

 private:
  using SourceStep = QCoro::Task<State> (CloudInvoiceReplacementWorkflow::*)(QString, QString);

  void _bound(const CloudInvoiceReplacementSourceRequest& request) const;
  QCoro::Task<void> _current(PosTransaction* transaction = nullptr);
  QCoro::Task<void> _barrier(PosTransaction* transaction);
  QCoro::Task<State> _original(QString originalDocumentNo, QString serverCommandKey,
                               QString requestDigest);
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>> _command(
      CloudInvoiceReplacementSourceRequest request, PosTransaction* transaction = nullptr);
  QCoro::Task<Application> _view(State state);
  QCoro::Task<Application> _source(QString originalDocumentNo, QString serverCommandKey,
                                   QString requestDigest, SourceStep step);
  QCoro::Task<LocalCloudInvoiceReplacementCommand> _prepareIn(PosTransaction& transaction,
                                                              State state);
  QCoro::Task<void> _issueIn(PosTransaction& transaction, QString commandKey);

  QCoro::Task<State> _resumePrepareStep(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _qualifyStep(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _lookupStep(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _abandonStep(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _resumeAbandonStep(QString serverCommandKey, QString requestDigest);

  CloudInvoiceReplacementWorkflowParts p_;
};

}  // namespace pos
