/*
 * Takes a cloud source request from its journal row to a locally prepared, issued and uploaded
 * replacement, or to its abandonment. Callers name a request by original number, server command
 * key and digest; _original finds the row and refuses any mismatch before a step runs. The source
 * coordinator acts on the request, the repository on the local command and the sync coordinator on
 * the upload, tied together by a command key derived from the request's digest. Most steps end in
 * _view, which pairs the request's state with its local command. Preparing and issuing each run in
 * one transaction, with the barrier asked at both ends.
 */
#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using WorkflowState = LocalCloudInvoiceReplacementSourceState;

[[noreturn]] void workflowRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The receipt qualifies the claim and carries the whole signed part, and no stop was tried.
bool isQualifiedForPreparation(const WorkflowState& state) {
  // _prepareIn dereferences the envelope, portable request, source context and claim number
  // without testing them, so each has to be tested here. The state "qualified" alone is not
  // enough.
  const std::optional<CloudInvoiceReplacementSourceReceipt>& receipt = state.receipt();
  return !state.abandonAttempted() && !state.supervisedAbandon() && receipt &&
         receipt->state() == u"qualified" && receipt->envelope() && receipt->portableRequest() &&
         receipt->sourceContext() && receipt->claimNo();
}

const char* managerCheckRefusal(PosManagerCheckFailure failure) {
  return posManagerCheckRefusal(failure, "Manager lacks the source request permissions");
}

}  // namespace

CloudInvoiceReplacementWorkflow::CloudInvoiceReplacementWorkflow(
    CloudInvoiceReplacementWorkflowParts parts)
    : p_(std::move(parts)) {}

// Depends on the digest alone, so the same request leads to the same local command in a later
// session too. A digest "ab12" gives "cloud-f3-command-ab12". Changing the prefix would cut stored
// commands off from their requests.
QString CloudInvoiceReplacementWorkflow::commandKey(
    const CloudInvoiceReplacementSourceRequest& request) {
  return QStringLiteral("cloud-f3-command-") + request.requestDigest();
}

// Uses the same digest with another prefix, then passes it through originalDocumentReference, so
// the fiscal operation has its own stable key beside the command key.
QString CloudInvoiceReplacementWorkflow::fiscalKey(
    const CloudInvoiceReplacementSourceRequest& request) {
  return originalDocumentReference(QStringLiteral("cloud-f3-") + request.requestDigest());
}

// Guards against a row or a new request of another scope or employee, which an exact key and
// digest would not reveal.
void CloudInvoiceReplacementWorkflow::_bound(
    const CloudInvoiceReplacementSourceRequest& request) const {
  if (request.scope().scopeKey() != p_.scope.scopeKey() || request.staffNo() != p_.staffNo) {
    workflowRefuses("Original cloud source belongs to another session");
  }
}

// Returns only if the session's check passes; otherwise the check's exception goes on to the
// caller. A given transaction is handed on so that the check can read inside it.
QCoro::Task<void> CloudInvoiceReplacementWorkflow::_current(PosTransaction* transaction) {
  auto checking = p_.ensureCurrent(transaction);
  co_await checking;
}

// The currency check comes last, so a session that changed while the barrier was awaited is still
// caught.
QCoro::Task<void> CloudInvoiceReplacementWorkflow::_barrier(PosTransaction* transaction) {
  auto barrier = p_.ensureBarrier(transaction);
  co_await barrier;
  auto checking = p_.ensureCurrent(transaction);
  co_await checking;
}

// Looks the row up by server command key, then requires the caller's original number and digest to
// match it. The session is checked on both sides of the read, so no row is judged for a session
// that has since changed.
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_original(QString originalDocumentNo,
                                                                      QString serverCommandKey,
                                                                      QString requestDigest) {
  auto before = _current();
  co_await before;
  auto reading = p_.sourceJournal.read(p_.scope, serverCommandKey);
  const std::optional<WorkflowState> state = co_await reading;
  auto after = _current();
  co_await after;
  if (!state || state->request().originalDocumentNo() != originalDocumentNo ||
      state->request().requestDigest() != requestDigest) {
    workflowRefuses("Exact original cloud source request required");
  }
  _bound(state->request());
  WorkflowState found = *state;
  co_return found;
}

// Yields none as long as the request has not been prepared locally.
QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
CloudInvoiceReplacementWorkflow::_command(CloudInvoiceReplacementSourceRequest request,
                                          PosTransaction* transaction) {
  auto reading = p_.repository.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(
      p_.scope, commandKey(request), transaction);
  std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  co_return command;
}

// Reads the command afresh after each step instead of reusing an earlier copy. `state` is moved
// only at the end, after its request has been used twice.
QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::_view(
    WorkflowState state) {
  _bound(state.request());
  auto reading = _command(state.request());
  std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  auto checking = _current();
  co_await checking;
  co_return Application{std::move(state), std::move(command)};
}

QCoro::Task<std::optional<CloudInvoiceReplacementApplication>>
CloudInvoiceReplacementWorkflow::read(QString originalDocumentNo) {
  auto entering = _current();
  co_await entering;
  // Refused before the journal is read, so a malformed number is an error and not an empty result.
  if (!isFiscalUlid(originalDocumentNo)) {
    workflowRefuses("Stable original fiscal document number required");
  }
  auto reading = p_.sourceJournal.readForOriginal(p_.scope, originalDocumentNo);
  const std::vector<WorkflowState> states = co_await reading;
  auto checking = _current();
  co_await checking;
  if (states.empty()) co_return std::nullopt;
  std::vector<WorkflowState> open;
  for (const WorkflowState& state : states) {
    if (!state.ended()) open.push_back(state);
  }
  // All unfinished rows count, whoever requested them. Unlike the history reader, this does not
  // filter by employee: if the row shown belongs to someone else, _view refuses through _bound.
  if (open.size() > 1) workflowRefuses("Multiple original source requests require review");
  // The journal lists the requests oldest first, so the last ended one is the newest.
  const WorkflowState shown = open.empty() ? states.back() : open.front();
  auto viewing = _view(shown);
  std::optional<Application> application = co_await viewing;
  co_return application;
}

// Takes the request itself rather than its keys, as there may be no journal row for _original to
// find yet; _bound is the check that stands in for it.
QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::prepare(
    CloudInvoiceReplacementSourceRequest request, qint64 nowMillis) {
  auto entering = _current();
  co_await entering;
  _bound(request);
  auto preparing = p_.sourceCoordinator->prepare(request, nowMillis);
  WorkflowState state = co_await preparing;
  auto viewing = _view(std::move(state));
  Application application = co_await viewing;
  co_return application;
}

// The shared path of the steps on an existing request: find it, run the step, view the result. The
// row _original returns is not used, since the call is made for its refusals. The keys are copied
// into it because the step needs them again.
QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::_source(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest, SourceStep step) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  co_await finding;
  auto stepping = (this->*step)(serverCommandKey, requestDigest);
  WorkflowState state = co_await stepping;
  auto viewing = _view(std::move(state));
  Application application = co_await viewing;
  co_return application;
}

// This and the next four give the coordinator's calls one signature, so that _source can take any
// of them as a member pointer. They are no coroutines themselves: each hands back the
// coordinator's task.
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_resumePrepareStep(
    QString serverCommandKey, QString requestDigest) {
  return p_.sourceCoordinator->resumePrepare(std::move(serverCommandKey), std::move(requestDigest));
}
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_qualifyStep(QString serverCommandKey,
                                                                         QString requestDigest) {
  return p_.sourceCoordinator->qualify(std::move(serverCommandKey), std::move(requestDigest));
}
// The digest goes unused because the coordinator looks up by key alone; _original has already
// compared it.
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_lookupStep(QString serverCommandKey,
                                                                        QString) {
  return p_.sourceCoordinator->lookup(std::move(serverCommandKey));
}
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_abandonStep(QString serverCommandKey,
                                                                         QString requestDigest) {
  return p_.sourceCoordinator->abandon(std::move(serverCommandKey), std::move(requestDigest));
}
QCoro::Task<WorkflowState> CloudInvoiceReplacementWorkflow::_resumeAbandonStep(
    QString serverCommandKey, QString requestDigest) {
  return p_.sourceCoordinator->resumeAbandon(std::move(serverCommandKey), std::move(requestDigest));
}

QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::resumePrepare(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  return _source(std::move(originalDocumentNo), std::move(serverCommandKey),
                 std::move(requestDigest), &CloudInvoiceReplacementWorkflow::_resumePrepareStep);
}

QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::qualify(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  return _source(std::move(originalDocumentNo), std::move(serverCommandKey),
                 std::move(requestDigest), &CloudInvoiceReplacementWorkflow::_qualifyStep);
}

QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::lookup(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  return _source(std::move(originalDocumentNo), std::move(serverCommandKey),
                 std::move(requestDigest), &CloudInvoiceReplacementWorkflow::_lookupStep);
}

QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::abandon(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest, bool resume) {
  // Only the coordinator call differs between a first abandon and a resumed one; the checks before
  // it and the view after it are the same.
  const SourceStep step = resume ? &CloudInvoiceReplacementWorkflow::_resumeAbandonStep
                                 : &CloudInvoiceReplacementWorkflow::_abandonStep;
  return _source(std::move(originalDocumentNo), std::move(serverCommandKey),
                 std::move(requestDigest), step);
}

// The order spares the manager a PIN entry that cannot succeed: the request is found and tested,
// then the check's presence, and only then is the PIN verified. abandonApproved looks the request
// up again, because it may have changed during the verification.
QCoro::Task<CloudInvoiceReplacementApplication>
CloudInvoiceReplacementWorkflow::abandonUnderSupervision(QString originalDocumentNo,
                                                         QString serverCommandKey,
                                                         QString requestDigest,
                                                         QString managerStaffNo, QString pin,
                                                         qint64 nowMillis) {
  // The request and the check's copy share the PIN's buffer and go before the wipe, which then
  // overwrites the one buffer left (a moved-in PIN would leave it an empty string to fill).
  const PosPinWipe wipe{pin};
  // The check is asked for the abandon permission. The request permissions are tested separately
  // in abandonApproved.
  PosManagerCheckRequest request{std::move(managerStaffNo), pin,
                                 QString::fromLatin1(kCloudSourceAbandonPermission)};
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  const WorkflowState state = co_await finding;
  // No manager signs in for a request that would be refused anyway.
  LocalCloudInvoiceReplacementSourceJournal::requireSupervisedAbandonable(state);
  const std::shared_ptr<PosSupervisedAbandonCheck> check = p_.managerCheck;
  if (!check) workflowRefuses("Manager approval is unavailable on this terminal");
  auto verifying = check->verify(request);
  const PosManagerCheckResult verified = co_await verifying;
  // A failed verification comes back as a result without a manager, and its failure kind selects
  // the refusal text.
  if (!verified.manager) workflowRefuses(managerCheckRefusal(verified.failure));
  auto approving = abandonApproved(originalDocumentNo, serverCommandKey, requestDigest,
                                   *verified.manager, nowMillis);
  Application application = co_await approving;
  co_return application;
}

// Takes a manager who is already verified and sees no PIN. It makes its own lookup and permission
// test, so it does not lean on what the caller checked before.
QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::abandonApproved(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest,
    PosVerifiedManager manager, qint64 nowMillis) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  co_await finding;
  // The manager needs every one of these; the first one missing refuses before the journal is
  // written.
  for (const char* permission : kCloudSourceRequestPermissions) {
    if (!manager.permissions.contains(QLatin1String(permission))) {
      workflowRefuses(managerCheckRefusal(PosManagerCheckFailure::permissionMissing));
    }
  }
  // The journal refuses the requester's own approval and keeps the row with the abandon.
  auto abandoning = p_.sourceJournal.abandonUnderSupervision(
      p_.scope, serverCommandKey, manager.staffNo, nowMillis, p_.ensureCurrent);
  WorkflowState abandoned = co_await abandoning;
  auto viewing = _view(std::move(abandoned));
  Application application = co_await viewing;
  co_return application;
}

// Runs inside the caller's transaction and requires a state that passed isQualifiedForPreparation.
// The request's parts and the receipt's signed parts are joined into one claim for the repository.
QCoro::Task<LocalCloudInvoiceReplacementCommand> CloudInvoiceReplacementWorkflow::_prepareIn(
    PosTransaction& transaction, WorkflowState state) {
  const CloudInvoiceReplacementSourceReceipt& receipt = *state.receipt();
  // Works on a copy, as the receipt must keep its full context. Without "version" and "origin",
  // what remains is what the claim states as expected.
  nlohmann::ordered_json expected = *receipt.sourceContext();
  expected.erase("version");
  expected.erase("origin");
  const CloudInvoiceReplacementSourceRequest& request = state.request();
  // Two command keys travel in the claim: `commandKey` names the local command, `serverCommandKey`
  // the request at the service. Mixing them up would break the later lookups by
  // commandKey(request).
  CloudInvoiceReplacement::CloudInvoiceReplacementClaim claim{
      .claimNo = *receipt.claimNo(),
      .commandKey = commandKey(request),
      .envelope = *receipt.envelope(),
      .expected = std::move(expected),
      .originalDocumentNo = request.originalDocumentNo(),
      .portableRequest = *receipt.portableRequest(),
      .replacementFiscalOperationKey = fiscalKey(request),
      .serverCommandKey = request.serverCommandKey(),
      .serverRequestFingerprint = receipt.requestFingerprint()};
  auto entering = _barrier(&transaction);
  co_await entering;
  auto preparing = p_.repository.cloudInvoiceReplacement().prepareCloudInvoiceReplacement(
      p_.scope, std::move(claim), &transaction);
  LocalCloudInvoiceReplacementCommand command = co_await preparing;
  // Asked again before the transaction body ends, so a barrier or session lost during the
  // preparation leaves the body as an exception and not as a result.
  auto leaving = _barrier(&transaction);
  co_await leaving;
  co_return command;
}

// Can be repeated: the first call stores the command, a second one finds and returns it.
QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::prepareIssuance(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  WorkflowState state = co_await finding;
  auto reading = _command(state.request());
  std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  auto checking = _current();
  co_await checking;
  // Comes before the qualification test on purpose: a command already stored is returned whatever
  // the request's state is now.
  if (command) co_return Application{std::move(state), std::move(command)};
  if (!isQualifiedForPreparation(state)) {
    workflowRefuses("Qualified original source required before local preparation");
  }
  // The lambda only starts _prepareIn, which takes the state by value into its own frame, so the
  // running task does not depend on the lambda's captures.
  std::function<QCoro::Task<LocalCloudInvoiceReplacementCommand>(PosTransaction&)> body =
      [this, state](PosTransaction& transaction) { return _prepareIn(transaction, state); };
  auto writing = p_.repository.database()->transaction(std::move(body));
  LocalCloudInvoiceReplacementCommand stored = co_await writing;
  co_return Application{std::move(state), std::move(stored)};
}

// Issues the stored command between two barriers of the same transaction. A refusal by the second
// one leaves the body as an exception, after the issue call but before the body has ended.
QCoro::Task<void> CloudInvoiceReplacementWorkflow::_issueIn(PosTransaction& transaction,
                                                            QString key) {
  auto entering = _barrier(&transaction);
  co_await entering;
  auto issuing = p_.repository.cloudInvoiceReplacement().issueCloudInvoiceReplacement(p_.scope, key,
                                                                                      &transaction);
  co_await issuing;
  auto leaving = _barrier(&transaction);
  co_await leaving;
}

QCoro::Task<CloudInvoiceReplacementApplication> CloudInvoiceReplacementWorkflow::issue(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest,
    QString requestFingerprint) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  WorkflowState state = co_await finding;
  auto reading = _command(state.request());
  const std::optional<LocalCloudInvoiceReplacementCommand> command = co_await reading;
  auto checking = _current();
  co_await checking;
  // The fingerprint ties the confirmation to the command as prepared: if "f1" was confirmed and
  // the stored command has "f2", nothing is issued. A command that was never prepared gets the
  // same refusal.
  if (!command || command->requestFingerprint() != requestFingerprint) {
    workflowRefuses("Exact prepared cloud F3 confirmation required");
  }
  // An issued command skips the transaction, so confirming twice issues once and the second call
  // only returns the view.
  if (!command->issued()) {
    const QString key = command->commandKey();
    std::function<QCoro::Task<void>(PosTransaction&)> body =
        [this, key](PosTransaction& transaction) { return _issueIn(transaction, key); };
    auto writing = p_.repository.database()->transaction(std::move(body));
    co_await writing;
  }
  // The command read above predates the issue; the view reads it again, so the result shows the
  // command as it stands now.
  auto viewing = _view(std::move(state));
  Application application = co_await viewing;
  co_return application;
}

// Uploads the command under the key derived from the request. Whether the command exists and is
// issued is not tested here but left to the sync coordinator.
QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt> CloudInvoiceReplacementWorkflow::sync(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest,
    std::optional<QString> captureFingerprint) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  const WorkflowState state = co_await finding;
  const QString key = commandKey(state.request());
  std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt;
  // The presence of the fingerprint decides, not its content: an empty string that is present
  // still resumes, and only an absent one starts a plain sync.
  if (captureFingerprint) {
    auto resuming = p_.syncCoordinator->resume(key, *captureFingerprint);
    receipt.emplace(co_await resuming);
  } else {
    auto syncing = p_.syncCoordinator->sync(key);
    receipt.emplace(co_await syncing);
  }
  // If the session changed during the upload this throws, and the caller gets no receipt although
  // the coordinator's call has completed.
  auto checking = _current();
  co_await checking;
  co_return std::move(*receipt);
}

// Asks the sync coordinator under the same key that sync uses, so it finds the upload of exactly
// this request. The answer is returned only if the session is still current afterwards.
QCoro::Task<CloudInvoiceReplacementRecovery> CloudInvoiceReplacementWorkflow::lookupSync(
    QString originalDocumentNo, QString serverCommandKey, QString requestDigest) {
  auto finding = _original(originalDocumentNo, serverCommandKey, requestDigest);
  const WorkflowState state = co_await finding;
  auto looking = p_.syncCoordinator->lookup(commandKey(state.request()));
  CloudInvoiceReplacementRecovery recovery = co_await looking;
  auto checking = _current();
  co_await checking;
  co_return recovery;
}

}  // namespace pos
