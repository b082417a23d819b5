// The manager check of a supervised abandon over this terminal's staff login: the session that
// login opened is handed to the revocation journal before anything else happens.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_staff_login.h"
#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

namespace pos {

class PosSessionController;
struct PosSessionCredentials;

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
