// Print jobs the service leases to this terminal: the claim, then start, complete, fail
// and defer, each under the lease it was claimed with.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"

namespace pos {

using namespace api_detail;

namespace {

// POST "/v2/pos/print-jobs/<id>/<action>"; a fresh key is named "print-job-<action>-<id>".
QCoro::Task<ordered_json> postJob(ImplPtr d, qint64 printJobId, const char* action,
                                  ordered_json body, PosOptionalKey key) {
  // The action is used in both the path and the operation name, so it has to be the exact path
  // word. Callers pass string literals, which live for the whole program, so the bare pointer
  // stays valid in the coroutine.
  const QString path = QStringLiteral("/v2/pos/print-jobs/") + seg(printJobId) + QLatin1Char('/') +
                       QLatin1String(action);
  // Each arg call fills the lowest-numbered placeholder left, so the action goes in first and the
  // id second: "start" and 42 give "print-job-start-42".
  const QString operation =
      QStringLiteral("print-job-%1-%2").arg(QLatin1String(action)).arg(printJobId);
  // d, body and key are this coroutine's own copies and are moved from here, so they must not be
  // used below. path and operation stay in its frame until the await ends.
  auto sending = postRecord(std::move(d), path, std::move(body), operation, std::move(key));
  co_return co_await sending;
}

// Writes all three fields whatever they hold, even an empty token or generation 0. Start and defer
// use it, so their callers need the full lease from the claim.
void putWholeLease(ordered_json& body, const PosPrintJobLease& lease) {
  body["executor_instance_id"] = u8(lease.executorInstanceId);
  body["claim_token"] = u8(lease.claimToken);
  body["claim_generation"] = lease.claimGeneration;
}

// Reports of an outcome carry only what is known of the lease.
void putKnownLease(ordered_json& body, const PosPrintJobLease& lease) {
  // Each field is judged alone, and a generation of 0 or below counts as unknown. A lease with
  // just a token adds claim_token and nothing else; a blank lease adds nothing, and
  // completePrintJob then posts an empty object.
  if (!lease.executorInstanceId.isEmpty())
    body["executor_instance_id"] = u8(lease.executorInstanceId);
  if (!lease.claimToken.isEmpty()) body["claim_token"] = u8(lease.claimToken);
  if (lease.claimGeneration > 0) body["claim_generation"] = lease.claimGeneration;
}

}  // namespace

// The key is a plain string here, not an optional as in the calls below, so the caller has to
// choose one.
PosApiTask PosApiClient::claimPrintJob(const QString& executorInstanceId,
                                       const QList<qint64>& readyPrinterIds,
                                       const QString& idempotencyKey) const {
  ordered_json body = emptyObject();
  body["executor_instance_id"] = u8(executorInstanceId);
  // Set to an array before the loop, so that an empty list is sent as [] and the field is present
  // in any case.
  body["ready_printer_ids"] = ordered_json::array();
  for (const qint64 id : readyPrinterIds) body["ready_printer_ids"].push_back(id);
  auto sending = postRecord(d_, QStringLiteral("/v2/pos/print-jobs/claim"), std::move(body),
                            QStringLiteral("print-claim"), idempotencyKey);
  co_return co_await sending;
}

PosApiTask PosApiClient::startPrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                                       const PosOptionalKey& idempotencyKey) const {
  ordered_json body = emptyObject();
  putWholeLease(body, lease);
  auto sending = postJob(d_, printJobId, "start", std::move(body), idempotencyKey);
  co_return co_await sending;
}

// Uses putKnownLease, so a completion can be reported even when parts of the lease are no longer
// at hand.
PosApiTask PosApiClient::completePrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                                          const PosOptionalKey& idempotencyKey) const {
  ordered_json body = emptyObject();
  putKnownLease(body, lease);
  auto sending = postJob(d_, printJobId, "complete", std::move(body), idempotencyKey);
  co_return co_await sending;
}

// retry and safeToRetry are sent side by side and neither alters the other: true and false go out
// just so. The message is written even when empty.
PosApiTask PosApiClient::failPrintJob(qint64 printJobId, const QString& errorMessage, bool retry,
                                      bool safeToRetry, const PosPrintJobLease& lease,
                                      const PosOptionalKey& idempotencyKey) const {
  ordered_json body = emptyObject();
  body["error_message"] = u8(errorMessage);
  body["retry"] = retry;
  body["safe_to_retry"] = safeToRetry;
  putKnownLease(body, lease);
  auto sending = postJob(d_, printJobId, "fail", std::move(body), idempotencyKey);
  co_return co_await sending;
}

// Unlike failPrintJob it needs the whole lease, and it describes the cause by stage and code as
// well as by message. All three texts are written unconditionally.
PosApiTask PosApiClient::deferPrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                                       const QString& failureStage, const QString& failureCode,
                                       const QString& errorMessage,
                                       const PosOptionalKey& idempotencyKey) const {
  ordered_json body = emptyObject();
  putWholeLease(body, lease);
  body["failure_stage"] = u8(failureStage);
  body["failure_code"] = u8(failureCode);
  body["error_message"] = u8(errorMessage);
  auto sending = postJob(d_, printJobId, "defer", std::move(body), idempotencyKey);
  co_return co_await sending;
}

}  // namespace pos
