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
#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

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

// What the manager check is asked to verify for a supervised abandon of a source request.
inline constexpr char kCloudSourceAbandonPermission[] = "fiscal.update";
// What a source request requires of its staff member, and so of the manager who abandons it.
inline constexpr const char* kCloudSourceRequestPermissions[] = {"fiscal.update", "bill.checkout",
                                                                 "offline_sync.upload"};

struct CloudInvoiceReplacementWorkflowParts {
  LocalFiscalScope scope;
  QString staffNo;
  LocalBusinessRepository repository;
  LocalCloudInvoiceReplacementSourceJournal sourceJournal;
  std::shared_ptr<CloudInvoiceReplacementSourceCoordinator> sourceCoordinator;
  std::shared_ptr<CloudInvoiceReplacementSyncCoordinator> syncCoordinator;
  CloudReplacementCheck ensureCurrent;
  CloudReplacementCheck ensureBarrier;
  // The manager check of a supervised abandon; without it nothing is abandoned here.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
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

  // What a new source request of this session is bound to.
  const LocalFiscalScope& scope() const { return p_.scope; }
  const QString& staffNo() const { return p_.staffNo; }

  // The one request of the original that has not ended, else the newest ended one (stopped, or
  // abandoned here); none without a request. PosStateError "Stable original fiscal document number
  // required", "Multiple original source requests require review".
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
  // Frees the original of a request the service can no longer release (a qualify was tried, or
  // the reply is signed, qualified or in recovery), once a manager signs in with `managerStaffNo`
  // and `pin` through the manager check, which revokes that session at once. The manager must be
  // another staff member holding every permission of the request; nothing is sent to the
  // service; the row is kept, marked with both staff numbers and `nowMillis`. PosStateError
  // "Manager approval is unavailable on this terminal", the check's failures ("Manager approval
  // requires a signed-in session", "Manager staff number and six-digit PIN required", "Manager
  // sign-in was refused", "Manager sign-in could not be completed", "Manager session could not
  // be closed", "Another staff member must approve this abandon", "Manager lacks the source
  // request permissions") and the journal's refusals.
  QCoro::Task<Application> abandonUnderSupervision(QString originalDocumentNo,
                                                   QString serverCommandKey, QString requestDigest,
                                                   QString managerStaffNo, QString pin,
                                                   qint64 nowMillis);
  // The same once the manager check answered `manager` (its dialog ran it).
  QCoro::Task<Application> abandonApproved(QString originalDocumentNo, QString serverCommandKey,
                                           QString requestDigest, PosVerifiedManager manager,
                                           qint64 nowMillis);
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
