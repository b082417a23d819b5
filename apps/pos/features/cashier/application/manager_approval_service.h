// A manager's approval for what the signed-in cashier may not do alone: an approval request
// is created on the service, then a manager signs in on this terminal for that one approval.
// The manager's session lives only for the approve call and is revoked on every path.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

namespace pos {

class PosApiClient;
class PosSessionController;
class POSSessionRevocation;

// Records a revocation in the journal over the database file when no session's logout journal
// can take it (persistDetachedPOSSession over the application's file by default).
using ManagerSessionRecorder = std::function<QCoro::Task<>(POSSessionRevocation revocation)>;

struct ManagerApprovalRequest {
  qint64 approvalId = 0;
  QString approvalNo;
};

class ManagerApprovalFailure : public std::runtime_error {
 public:
  ManagerApprovalFailure(std::optional<QString> sessionScope, QString message, int status,
                         QString code)
      : std::runtime_error(message.toStdString()),
        sessionScope(std::move(sessionScope)),
        message(std::move(message)),
        status(status),
        code(std::move(code)) {}
  bool terminalUnavailable() const { return code == QLatin1String("POS_TERMINAL_UNAVAILABLE"); }

  std::optional<QString> sessionScope;
  QString message;
  int status = 0;  // 0: found by the terminal
  QString code;
};

// Both trimmed and in lower case, non-empty and equal.
bool isSelfApprovalAttempt(const QString& managerStaffNo, const QString& cashierStaffNo);

class ManagerApprovalService {
 public:
  // The device label of an approval login, so the service can tell it from the terminal's own.
  static constexpr const char* kApprovalDeviceLabel = "Quorvane POS manager approval";

  // `session` is the signed-in cashier's: its staff number is compared with the manager's and
  // the manager's session is revoked through its logout journal. Without a session, or one
  // without a logout journal, the revocation goes into the journal through `recordDetached` and
  // is sent once at once.
  ManagerApprovalService(std::shared_ptr<const PosApiClient> client, PosSessionController* session,
                         QString appVersion, ManagerSessionRecorder recordDetached = {});
  // None without a client.
  static std::shared_ptr<ManagerApprovalService> forSession(PosSessionController* session,
                                                            QString appVersion);
  // The session's service: one object for as long as the session keeps its client, a new one
  // when the client changes, none without a client. An empty version asks the package.
  static std::function<std::shared_ptr<ManagerApprovalService>()> sourceFor(
      PosSessionController* session, QString appVersion = {});

  // Throws ManagerApprovalFailure.
  QCoro::Task<ManagerApprovalRequest> createRequest(qint64 amountMinor, QString approvalType,
                                                    nlohmann::ordered_json context,
                                                    QString currency, QString idempotencyKey,
                                                    QString reason, qint64 targetId,
                                                    QString targetType);
  // Signs the manager in, refuses the cashier approving their own request, approves with the
  // manager's session and returns the approval token. The PIN is wiped once sent. Throws
  // ManagerApprovalFailure.
  QCoro::Task<QString> approve(qint64 approvalId, QString idempotencyKey, QString pin,
                               QString reason, QString staffNo);

 private:
  std::shared_ptr<const PosApiClient> client_;
  QPointer<PosSessionController> session_;
  QString appVersion_;
  ManagerSessionRecorder recordDetached_;
};

}  // namespace pos
