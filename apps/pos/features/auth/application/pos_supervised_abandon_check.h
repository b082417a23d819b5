// The manager check of a supervised abandon: a manager signs in with staff number and PIN on
// this terminal, the answer must name another staff member than the one who asks and grant the
// permission the abandon needs, and the session that login opened is handed to the revocation
// journal before anything else happens. Nothing is sent to the service but the login itself.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_staff_login.h"

namespace pos {

class PosSessionController;
struct PosSessionCredentials;

struct PosVerifiedManager {
  QString staffNo;  // as the login answer names the manager
  QStringList permissions;
};

struct PosManagerCheckRequest {
  QString staffNo;     // as typed
  QString pin;         // as typed; never kept
  QString permission;  // what the manager's permissions must hold
};

enum class PosManagerCheckFailure {
  none,
  noSession,          // nobody is signed in on this terminal
  invalidInput,       // no staff number, or a PIN that is not six digits
  rejected,           // the service refused the staff number and PIN
  unavailable,        // no answer, or an answer that cannot be read
  notRevoked,         // the manager's session could not be handed to the revocation journal
  sameStaff,          // the manager is the staff member who asks
  permissionMissing,  // the manager lacks the permission
};

struct PosManagerCheckResult {
  std::optional<PosVerifiedManager> manager;  // set exactly when verified
  PosManagerCheckFailure failure = PosManagerCheckFailure::none;
  QString code;     // the service's code of a refused or failed login
  QString message;  // and its message

  bool verified() const { return manager.has_value(); }
};

class PosSupervisedAbandonCheck {
 public:
  virtual ~PosSupervisedAbandonCheck() = default;
  // Never fails: every outcome is in the result.
  virtual QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) = 0;
};

// The terminal whose login the check uses, and who asks.
struct PosManagerCheckContext {
  QString baseUrl;
  qint64 terminalId = 0;
  QString terminalToken;
  QString requesterStaffNo;  // from the requester's own login answer
};

struct PosLoginManagerCheckOptions {
  PosStaffAuthenticator authenticator;  // the staff login call (required)
  // None while nobody is signed in.
  std::function<std::optional<PosManagerCheckContext>()> context;
  // Hands the manager's session to the revocation journal; fails when it could not be
  // recorded (required).
  std::function<QCoro::Task<>(PosSessionCredentials session)> revoke;
  // The version text the login sends (currentPOSAppVersion when empty).
  std::function<QCoro::Task<QString>()> appVersion;
};

std::shared_ptr<PosSupervisedAbandonCheck> posLoginManagerCheck(
    PosLoginManagerCheckOptions options);

// Over the session controller: its terminal and signed-in staff member, and revocation through
// its logout controller and revocation journal (sent at once, retried like every other row).
std::shared_ptr<PosSupervisedAbandonCheck> posSessionManagerCheck(
    PosSessionController& session, PosStaffAuthenticator authenticator);

}  // namespace pos
