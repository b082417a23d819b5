/*
 * Gets a manager's approval token in two steps: createRequest files the request, and approve signs
 * the manager in, checks that it is not the cashier, approves with the manager's session and then
 * revokes that session. The revocation goes to the session's logout journal if it can be persisted
 * there, else to a detached record and a direct send. Service errors are turned into
 * ManagerApprovalFailure, while other exceptions pass through unchanged. The function from
 * sourceFor keeps one service per client object.
 */
#include "apps/pos/features/cashier/application/manager_approval_service.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_session_revocation_repository.h"
#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

QString approvalText(const Json& object, std::string_view key) {
  const Json* value = CashierJson::field(object, key);
  return value && value->is_string() ? fromUtf8String(value->get<std::string>()) : QString();
}

// For failures found on this side: no session scope and status 0, which sets them apart from an
// error the service answered with.
ManagerApprovalFailure approvalFailure(const char* code, const char* message) {
  return ManagerApprovalFailure(std::nullopt, QString::fromUtf8(message), 0,
                                QString::fromUtf8(code));
}

ManagerApprovalFailure approvalFailureOf(const PosApiException& error) {
  return ManagerApprovalFailure(error.sessionScope(), error.message(), error.statusCode(),
                                error.code());
}

// The form in which staff numbers are compared: " A12 " and "a12" are the same person.
QString comparableStaffNo(const QString& staffNo) { return posTrim(staffNo).toLower(); }

// Errors are dropped because the row has been persisted before this is called, so a failed send
// loses nothing.
QCoro::Task<> sendJournalQuietly(QPointer<PosSessionController> session) {
  try {
    if (session) {
      QCoro::Task<> sending = session->retryLogoutJournal(false);
      co_await sending;
    }
  } catch (...) {
  }
}

// Hands the manager's session to the revocation journal: the session's logout journal when it
// has one, else a row written over the database file and one send at once. Never fails; a
// revocation that no journal took is still asked for once.
QCoro::Task<> revokeManagerSession(QPointer<PosSessionController> session,
                                   ManagerSessionRecorder recordDetached, QString baseUrl,
                                   qint64 terminalId, QString terminalToken, QString managerToken) {
  std::optional<POSSessionRevocation> revocation;
  try {
    revocation = POSSessionRevocation::create(baseUrl, terminalId, terminalToken, managerToken);
  } catch (...) {
  }
  // The revocation holds what it needs by now, so this copy of the token is not kept through the
  // awaits below.
  posWipe(managerToken);
  if (!revocation) co_return;
  // If the login gave back the very session the cashier is working in, revoking it would sign the
  // cashier out, so it is left open.
  if (session && revocation->staffSessionToken() == session->staffSessionToken()) co_return;
  if (POSLogoutController* logout = session ? session->logoutController() : nullptr) {
    bool persisted = false;
    try {
      // Held first, then persisted. Only a completed persist sets the flag; if either step throws,
      // the detached record below takes over.
      logout->hold(*revocation);
      QCoro::Task<> persisting = logout->persistHeld();
      co_await persisting;
      persisted = true;
    } catch (...) {
    }
    if (persisted) {
      // Sent by the journal's own run, retried like every other row.
      QCoro::Task<> sending = sendJournalQuietly(session);
      co_await sending;
      co_return;
    }
  }
  try {
    if (recordDetached) {
      QCoro::Task<> recording = recordDetached(*revocation);
      co_await recording;
    } else {
      QCoro::Task<> recording = persistDetachedPOSSession(*revocation);
      co_await recording;
    }
  } catch (...) {
  }
  // Runs even when recording failed above, since this send is then the only attempt to end the
  // session.
  try {
    QCoro::Task<> sending = revokeOriginalPOSSession(*revocation);
    co_await sending;
  } catch (...) {
    // The journal's row is sent again by the next run of a logout journal.
  }
}

}  // namespace

// An empty manager number is never a match, so false does not prove two different people; approve
// refuses an empty number before it asks.
bool isSelfApprovalAttempt(const QString& managerStaffNo, const QString& cashierStaffNo) {
  const QString manager = comparableStaffNo(managerStaffNo);
  return !manager.isEmpty() && manager == comparableStaffNo(cashierStaffNo);
}

ManagerApprovalService::ManagerApprovalService(std::shared_ptr<const PosApiClient> client,
                                               PosSessionController* session, QString appVersion,
                                               ManagerSessionRecorder recordDetached)
    : client_(std::move(client)),
      session_(session),
      appVersion_(std::move(appVersion)),
      recordDetached_(std::move(recordDetached)) {}

std::shared_ptr<ManagerApprovalService> ManagerApprovalService::forSession(
    PosSessionController* session, QString appVersion) {
  std::shared_ptr<const PosApiClient> client = session ? session->apiClient() : nullptr;
  if (!client) return nullptr;
  return std::make_shared<ManagerApprovalService>(std::move(client), session,
                                                  std::move(appVersion));
}

std::function<std::shared_ptr<ManagerApprovalService>()> ManagerApprovalService::sourceFor(
    PosSessionController* session, QString appVersion) {
  // The cached service holds the client itself; the weak pointer here serves only to recognise
  // whether the session still uses the same one.
  struct Held {
    std::weak_ptr<const PosApiClient> client;
    std::shared_ptr<ManagerApprovalService> service;
  };
  // Shared by all copies of the returned function, so they hand out the same service.
  auto held = std::make_shared<Held>();
  const QPointer<PosSessionController> owner(session);
  return [owner, held, appVersion]() -> std::shared_ptr<ManagerApprovalService> {
    std::shared_ptr<const PosApiClient> client = owner ? owner->apiClient() : nullptr;
    if (!client) {
      *held = Held();
      return nullptr;
    }
    // Compares client objects, not their settings: a new client object always means a new service.
    // Callers that still hold the old service keep it.
    if (!held->service || held->client.lock() != client) {
      held->client = client;
      held->service = std::make_shared<ManagerApprovalService>(client, owner.data(), appVersion);
    }
    return held->service;
  };
}

QCoro::Task<ManagerApprovalRequest> ManagerApprovalService::createRequest(
    qint64 amountMinor, QString approvalType, Json context, QString currency,
    QString idempotencyKey, QString reason, qint64 targetId, QString targetType) {
  const std::shared_ptr<const PosApiClient> client = client_;
  Json answer;
  try {
    const PosOptionalKey key = idempotencyKey;
    answer = co_await client->createApprovalToken(amountMinor, approvalType, context, currency, key,
                                                  reason, targetId, targetType);
  } catch (const PosApiException& error) {
    throw approvalFailureOf(error);
  }
  // An answer without an `approval` object is read as an empty record, which gives id 0 and an
  // empty number and so fails the check below. An id sent as a string also counts as 0.
  const Json* approval = CashierJson::objectOrNone(answer, "approval");
  const Json empty = Json::object();
  const Json& record = approval ? *approval : empty;
  const Json* id = CashierJson::field(record, "id");
  ManagerApprovalRequest request{id && id->is_number() ? CashierJson::truncate(*id) : 0,
                                 approvalText(record, "approval_no")};
  if (request.approvalId <= 0 || request.approvalNo.isEmpty())
    throw approvalFailure("APPROVAL_REQUEST_MISSING",
                          "Approval response is missing the original request");
  co_return request;
}

QCoro::Task<QString> ManagerApprovalService::approve(qint64 approvalId, QString idempotencyKey,
                                                     QString pin, QString reason, QString staffNo) {
  const std::shared_ptr<const PosApiClient> client = client_;
  // A QPointer, because the cashier's session controller may be destroyed during the awaits below.
  const QPointer<PosSessionController> session = session_;
  QString appVersion = appVersion_;
  if (appVersion.isEmpty()) appVersion = co_await currentPOSAppVersion();
  Json login;
  try {
    login =
        co_await client->login(appVersion, QString::fromLatin1(kApprovalDeviceLabel), staffNo, pin);
  } catch (const PosApiException& error) {
    posWipe(pin);
    throw approvalFailureOf(error);
  } catch (...) {
    // The PIN is wiped on each way out of the login, whether it succeeds, is refused or fails
    // otherwise.
    posWipe(pin);
    throw;
  }
  posWipe(pin);
  QString managerToken = approvalText(login, "staff_session_token");
  // Without a token there is no session that could be revoked, so this leaves before the revoking
  // part.
  if (managerToken.isEmpty())
    throw approvalFailure("APPROVAL_LOGIN_FAILED",
                          "Manager login response is missing session token");
  const Json* staff = CashierJson::objectOrNone(login, "staff");
  const QString managerStaffNo = staff ? approvalText(*staff, "staff_no") : QString();
  // Drops the answer, which still contains the session token. `staff` points into it and must not
  // be used after this; the staff number was copied out before.
  login = Json();

  // From here a manager session is open at the service: every path ends by revoking it.
  std::exception_ptr failure;
  QString approvalToken;
  try {
    const QString cashierStaffNo = session ? session->state().staffNo : QString();
    // Must come before the self-approval check, which would let an empty number through.
    if (comparableStaffNo(managerStaffNo).isEmpty())
      throw approvalFailure("APPROVAL_LOGIN_FAILED",
                            "Manager login response is missing the staff number");
    if (isSelfApprovalAttempt(managerStaffNo, cashierStaffNo))
      throw approvalFailure("APPROVAL_SELF_BLOCKED",
                            "The cashier cannot approve their own request");
    // A caller's key is used as given, so a repeated call can carry the same one; a key is created
    // only when none was passed.
    const PosOptionalKey key = idempotencyKey.isEmpty()
                                   ? createPosIdempotencyKey(QStringLiteral("approval-approve"))
                                   : idempotencyKey;
    const Json answer =
        co_await client->approveApprovalToken(approvalId, managerToken, key, reason);
    approvalToken = approvalText(answer, "approval_token");
    if (approvalToken.isEmpty())
      throw approvalFailure("APPROVAL_TOKEN_MISSING",
                            "Approval response is missing approval token");
  } catch (const PosApiException& error) {
    // Only the service's errors need converting. The failures thrown in this block are of the
    // right type already and are kept as they are by the next handler.
    failure = std::make_exception_ptr(approvalFailureOf(error));
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever the approval's outcome, and whether or not a session controller is still there.
  QCoro::Task<> revoking = revokeManagerSession(session, recordDetached_, client->baseUrl(),
                                                client->terminalId().toLongLong(),
                                                client->terminalToken(), managerToken);
  posWipe(managerToken);
  co_await revoking;
  // Rethrown only after the revocation was awaited, so the caller learns the outcome, good or bad,
  // once the manager's session has been dealt with.
  if (failure) std::rethrow_exception(failure);
  co_return approvalToken;
}

}  // namespace pos
