// The manager check of a supervised abandon, as the commands that offer one ask it: a manager
// signs in with staff number and PIN, the answer must name another staff member than the one who
// asks and grant the permission the abandon needs, and the session that login opened is revoked
// before the answer comes back. Nothing is sent to the service but the login itself. The login
// check that implements it is the auth feature's.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace pos {

struct PosVerifiedManager {
  QString staffNo;  // as the login answer names the manager
  QStringList permissions;
};

struct PosManagerCheckRequest {
  QString staffNo;     // as typed
  QString pin;         // as typed; never kept
  QString permission;  // what the manager's permissions must hold
};

// Overwrites a typed PIN however the abandon that holds it ends. Copies made for the check must
// be gone first (declare this before them): a PIN still shared would be detached, not wiped.
struct PosPinWipe {
  QString& pin;
  ~PosPinWipe() { pin.fill(QChar(u'\0')); }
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

// The cashier's text of a failed check; `permissionMissing` names what the manager lacks.
inline const char* posManagerCheckRefusal(PosManagerCheckFailure failure,
                                          const char* permissionMissing) {
  switch (failure) {
    case PosManagerCheckFailure::noSession:
      return "Manager approval requires a signed-in session";
    case PosManagerCheckFailure::invalidInput:
      return "Manager staff number and six-digit PIN required";
    case PosManagerCheckFailure::rejected:
      return "Manager sign-in was refused";
    case PosManagerCheckFailure::notRevoked:
      return "Manager session could not be closed";
    case PosManagerCheckFailure::sameStaff:
      return "Another staff member must approve this abandon";
    case PosManagerCheckFailure::permissionMissing:
      return permissionMissing;
    case PosManagerCheckFailure::unavailable:
    case PosManagerCheckFailure::none:
      break;
  }
  return "Manager sign-in could not be completed";
}

class PosSupervisedAbandonCheck {
 public:
  virtual ~PosSupervisedAbandonCheck() = default;
  // Never fails: every outcome is in the result.
  virtual QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) = 0;
};

}  // namespace pos
