// The logout operations of the session controller: locally at once and durably, remotely
// whenever the service can be reached.
#include <QPointer>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/features/auth/data/pos_session_revocation_repository.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using nlohmann::ordered_json;
using namespace pos_session_keys;

// Held through a shared pointer that the coroutines copy, so the flow and its controller stay
// alive during an await even if the session controller goes away. The request flag is separate
// from the revocation because a logout can be requested when there is no session to revoke.
struct PosSessionController::LogoutFlow {
  std::shared_ptr<POSLogoutController> controller;
  std::optional<POSSessionRevocation> pendingLogout;
  bool logoutRequested = false;
};

namespace {

using session_guard::requireAlive;
using session_guard::Self;

// The parsed form of the stored logout_requested preference. It names the session by key, address
// and terminal and carries no tokens.
struct LogoutIntent {
  QString key;
  QString baseUrl;
  std::optional<qint64> terminalId;
};

// Version 1 with a text key, else "Unsupported logout intent".
LogoutIntent decodeIntent(const QString& text) {
  const auto parsed = posParseJson(text.toUtf8());
  const QString unsupported = QStringLiteral("Unsupported logout intent");
  if (!parsed || !parsed->is_object()) throw PosStateError(unsupported);
  auto version = parsed->find("version");
  // The type is tested before the value is read, so 1.0 and "1" are refused just like version 2.
  if (version == parsed->end() || !version->is_number_integer() || version->get<qint64>() != 1)
    throw PosStateError(unsupported);
  auto key = parsed->find("key");
  if (key == parsed->end() || !key->is_string()) throw PosStateError(unsupported);
  LogoutIntent intent;
  intent.key = QString::fromStdString(key->get<std::string>());
  // A missing address or terminal id is no error here; the comparisons in finishLocalLogout then
  // fail to match.
  if (auto base = parsed->find("base_url"); base != parsed->end() && base->is_string())
    intent.baseUrl = QString::fromStdString(base->get<std::string>());
  // The JSON library parses non-negative integers as unsigned, so 7 takes the second branch and -7
  // the first. A number above the qint64 maximum leaves the id empty instead of wrapping round to
  // a negative one.
  if (auto id = parsed->find("terminal_id");
      id != parsed->end() && id->is_number_integer() && !id->is_number_unsigned())
    intent.terminalId = id->get<qint64>();
  else if (id != parsed->end() && id->is_number_unsigned() &&
           id->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
    intent.terminalId = qint64(id->get<std::uint64_t>());
  return intent;
}

// Writes what decodeIntent reads back. The tokens stay out of it; finishLocalLogout gets them from
// the credential store if it has to rebuild the revocation.
QString encodeIntent(const POSSessionRevocation& revocation) {
  ordered_json object = ordered_json::object();
  object["version"] = 1;
  object["key"] = revocation.key().toStdString();
  object["base_url"] = revocation.baseUrl().toStdString();
  object["terminal_id"] = revocation.terminalId();
  return QString::fromStdString(posCompactJson(object));
}

// The journal run of a hook: failures show as the logout controller's storage issue.
POSSessionRevocation revocationOf(const PosSessionCredentials& session) {
  return POSSessionRevocation::create(session.baseUrl, session.terminalId, session.terminalToken,
                                      session.staffSessionToken);
}

QCoro::Task<> holdInJournal(Self self, PosSessionCredentials session) {
  if (!self) co_return;
  POSLogoutController* logout = self->logoutController();
  if (!logout) co_return;
  // Held in memory before the first await, so the revocation is already there if writing it fails.
  // Such a failure is passed on to the caller.
  logout->hold(revocationOf(session));
  auto persisting = logout->persistHeld();
  co_await persisting;
}

QCoro::Task<> retryJournalQuietly(Self self, bool manual) {
  // A login that has just held a session must not fail because the journal run did, so no error
  // leaves this coroutine.
  try {
    if (self) co_await self->retryLogoutJournal(manual);
  } catch (...) {
    if (self && self->logoutController()) self->logoutController()->localStorageIssue(true);
  }
}

}  // namespace

void PosSessionController::attachLogout(std::shared_ptr<POSLogoutController> logout) {
  // Refused once the controller is built, so the hooks cannot be exchanged under operations that
  // already use them.
  if (built_) throw PosStateError(QStringLiteral("Session controller is already built"));
  if (!logout) throw PosArgumentError(QStringLiteral("A logout controller is required"));
  logoutFlow_ = std::make_shared<LogoutFlow>();
  logoutFlow_->controller = std::move(logout);
  options_.hooks.requestLocalLogout = [](PosSessionController& c) { c.requestLocalLogout(); };
  // Passing false means that a newer stored session is kept quietly. With true the same case would
  // throw PosRestoreChanged.
  options_.hooks.finishLocalLogout = [](PosSessionController& c) {
    return c.finishLocalLogout(false);
  };
  options_.hooks.retryLogoutJournal = [](PosSessionController& c, bool manual) {
    return retryJournalQuietly(Self(&c), manual);
  };
}

PosStaffLoginOptions PosSessionController::withLogoutJournal(PosStaffLoginOptions options) {
  // Plain lambdas over free coroutines: GCC 12 destroys by-value parameters of coroutine
  // lambdas twice.
  options.holdSession = [](PosSessionController& c, PosSessionCredentials session) {
    return holdInJournal(Self(&c), std::move(session));
  };
  // Takes no controller, because login calls it exactly when the controller is gone.
  options.recordDetachedSession = [](PosSessionCredentials session) {
    return persistDetachedPOSSession(revocationOf(session));
  };
  options.localStorageIssue = [](PosSessionController& c) {
    if (POSLogoutController* logout = c.logoutController()) logout->localStorageIssue(true);
  };
  return options;
}

QString PosSessionController::heldLogoutStaffToken() const {
  if (!logoutFlow_ || !logoutFlow_->pendingLogout) return {};
  return logoutFlow_->pendingLogout->staffSessionToken();
}

POSLogoutController* PosSessionController::logoutController() const {
  return logoutFlow_ ? logoutFlow_->controller.get() : nullptr;
}

// Runs without an await, so the session is captured before the caller can go on to clear it. The
// durable part is left to finishLocalLogout.
void PosSessionController::requestLocalLogout() {
  if (!logoutFlow_) return;
  LogoutFlow& flow = *logoutFlow_;
  // A repeated request keeps the first revocation, since the session may already have been cleared
  // from memory by then.
  if (!flow.pendingLogout) {
    if (const auto original = originalSession()) {
      // Validated before anything changes.
      flow.pendingLogout =
          POSSessionRevocation::create(original->baseUrl, original->terminalId,
                                       original->terminalToken, original->staffSessionToken);
    }
  }
  if (flow.pendingLogout) flow.controller->hold(*flow.pendingLogout);
  // Set last: if building the revocation throws, no logout counts as requested.
  flow.logoutRequested = true;
}

// Makes a requested logout durable and can be run again after an interruption at any step. The
// order is intent, journal row, clearing of the stored session, removal of the intent; each step
// leaves enough in the store for the next run to continue.
QCoro::Task<> PosSessionController::finishLocalLogout(bool requireCurrentEmployee) {
  Self self(this);
  auto flow = logoutFlow_;
  if (!flow) co_return;
  auto logout = flow->controller;
  POSSessionRevocationRepository& repository = logout->repository();
  auto prefs = prefs_;
  const QString intentKey = pref("logout_requested");
  try {
    // 1-2. Nothing requested and nothing interrupted.
    const std::optional<QString> intentText = co_await prefs->getString(intentKey);
    requireAlive(self);
    // Sessions held by other operations are still written to the journal here, and an earlier
    // storage issue is withdrawn once that succeeds.
    if (!flow->logoutRequested && !intentText) {
      co_await logout->persistHeld();
      requireAlive(self);
      logout->localStorageIssue(false);
      co_return;
    }
    // 3. The stored staff session.
    const std::optional<POSSessionRevocation> pending = flow->pendingLogout;
    const QString storedStaff = co_await readStoredCredential("staff_session_token");

    // 4. Does an interrupted logout belong to the stored session?
    std::optional<LogoutIntent> intent;
    bool belongsToStored = false;
    if (intentText) {
      intent = decodeIntent(*intentText);
      const auto storedId = co_await prefs->getInt(pref("terminal_id"));
      const auto storedBaseText = co_await prefs->getString(pref("base_url"));
      const QString storedBase = options_.baseUrls.normalize(storedBaseText);
      requireAlive(self);
      // Only asked without a pending revocation, as after a restart. The key is computed afresh
      // from the stored session and must equal the intent's key; address and terminal id have to
      // agree as well.
      belongsToStored =
          !pending && !storedStaff.isEmpty() && storedId && *storedId >= 1 &&
          intent->baseUrl == storedBase && intent->terminalId == *storedId &&
          intent->key == POSSessionRevocation::keyFor(storedBase, *storedId, storedStaff);
    }

    // 5. A newer stored session is not the one this logout is for: it stays.
    if (!storedStaff.isEmpty() && (!pending || storedStaff != pending->staffSessionToken()) &&
        !belongsToStored) {
      co_await logout->persistHeld();
      requireAlive(self);
      if (intent) {
        bool settled = false;
        // With a pending revocation the intent may go if it has the same key. Without one it may
        // go only if its row is already in the journal, otherwise dropping it would lose the sole
        // trace of that logout.
        if (pending) {
          settled = intent->key == pending->key();
        } else {
          settled = co_await repository.hasPrepared(intent->key);
          requireAlive(self);
          if (!settled) throw PosStateError(QStringLiteral("Logout identity mismatch"));
        }
        if (settled) {
          co_await prefs->remove(intentKey);
          requireAlive(self);
          if (co_await prefs->getString(intentKey))
            throw PosStateError(QStringLiteral("Original logout intent cleanup failed"));
          requireAlive(self);
        }
      }
      // The request ends here without touching the stored session, which belongs to a later login.
      flow->pendingLogout.reset();
      flow->logoutRequested = false;
      logout->localStorageIssue(false);
      if (requireCurrentEmployee) throw PosRestoreChanged();
      co_return;
    }

    // 6. The intent comes before the journal row.
    std::optional<QString> written = intentText;
    if (!intentText && pending) {
      const QString text = encodeIntent(*pending);
      co_await prefs->setString(intentKey, text);
      requireAlive(self);
      // Read back because the recovery after a crash rests on this text; the journal row is not
      // begun without it.
      if (co_await prefs->getString(intentKey) != text)
        throw PosStateError(QStringLiteral("Logout intent was not persisted"));
      requireAlive(self);
      written = text;
    }

    // 7. The sealed row, rebuilt from the intent after a crash.
    if (written) {
      const LogoutIntent current = decodeIntent(*written);
      // Makes a second run harmless: a row that an earlier run has already written is not prepared
      // again.
      const bool prepared = co_await repository.hasPrepared(current.key);
      requireAlive(self);
      if (!prepared) {
        std::optional<POSSessionRevocation> value = pending;
        if (!value) {
          // After a restart the tokens exist only in the credential store. That is why the stored
          // staff session is cleared after this step and not before it.
          const QString terminalToken = co_await readCredentialWithPrefsMigration(
              pref("terminal_token"), secure("terminal_token"));
          requireAlive(self);
          const QString staffToken = co_await readCredentialWithPrefsMigration(
              pref("staff_session_token"), secure("staff_session_token"));
          requireAlive(self);
          value = POSSessionRevocation::create(current.baseUrl, current.terminalId.value_or(0),
                                               terminalToken, staffToken);
        }
        // The rebuilt revocation must be the one the intent names. Other credentials in the store
        // would give a different key, and the wrong session would be revoked.
        if (value->key() != current.key)
          throw PosStateError(QStringLiteral("Logout identity mismatch"));
        co_await repository.prepare(*value);
        requireAlive(self);
      }
    }

    // 8-10. Only now is the stored staff session cleared.
    co_await logout->persistHeld();
    requireAlive(self);
    co_await clearStaffSession();
    requireAlive(self);
    // Removed after the session is cleared. If the run stops in between, the next one finds the
    // intent, no stored staff token and a prepared row, and simply repeats the clearing.
    co_await prefs->remove(intentKey);
    requireAlive(self);
    if (co_await prefs->getString(intentKey))
      throw PosStateError(QStringLiteral("Logout intent cleanup was not persisted"));
    requireAlive(self);

    // 11-12.
    if (restoredLockedSession_ && pending) {
      const PosSessionCredentials& kept = restoredLockedSession_->session;
      if (POSSessionRevocation::keyFor(kept.baseUrl, kept.terminalId, kept.staffSessionToken) ==
          pending->key())
        restoredLockedSession_.reset();
    }
    flow->pendingLogout.reset();
    flow->logoutRequested = false;
    logout->localStorageIssue(false);
  } catch (const PosRestoreChanged&) {
    throw;
  } catch (...) {
    if (self) logout->localStorageIssue(true);
    throw;
  }
}

// The scope taken here ties the run to the present session. The callback lets the logout
// controller ask whether that session is still the one in use.
QCoro::Task<> PosSessionController::retryLogoutJournal(bool manual) {
  Self self(this);
  auto flow = logoutFlow_;
  if (!flow) co_return;
  auto logout = flow->controller;
  const PosApiClient client = buildClient();
  const QString scope = client.requestSessionScope();
  std::function<bool()> isCurrent = [self, scope] {
    if (!self) return false;
    try {
      // Building the client can throw, for example while the state is changing; that counts as no
      // longer current.
      return self->buildClient().requestSessionScope() == scope;
    } catch (...) {
      return false;
    }
  };
  co_await logout->retry(isCurrent, manual, client.staffSessionToken());
}

QCoro::Task<> PosSessionController::recoverLogoutWithCurrentTerminal(QString sessionScope) {
  Self self(this);
  auto flow = logoutFlow_;
  if (!flow) co_return;
  auto logout = flow->controller;
  // Stricter than in retryLogoutJournal: the controller must also be authenticated and not busy,
  // because the current terminal's credentials are used for the journal.
  std::function<bool()> isCurrent = [self, sessionScope] {
    if (!self || self->state().busy || self->state().phase != PosSessionPhase::authenticated)
      return false;
    try {
      return self->buildClient().requestSessionScope() == sessionScope;
    } catch (...) {
      return false;
    }
  };
  if (!isCurrent()) co_return;
  try {
    const PosApiClient client = buildClient();
    std::function<QCoro::Task<>()> finish = [this]() -> QCoro::Task<> {
      co_await finishLocalLogout(false);
    };
    QCoro::Task<> finishing = writeIdentity(std::move(finish));
    co_await finishing;
    // Finishing the local logout was awaited and may have changed the session. This test also has
    // to come before state_ is read below.
    if (!isCurrent()) co_return;
    co_await logout->retryWithCurrentTerminal(state_->baseUrl, isCurrent,
                                              client.staffSessionToken(), state_->terminalId,
                                              client.terminalToken());
  } catch (...) {
    if (self) logout->localStorageIssue(true);
  }
}

QCoro::Task<> PosSessionController::finishRestoredLockedSessionLogout() {
  Self self(this);
  auto flow = logoutFlow_;
  if (!flow || !restoredLockedSession_) co_return;
  // A copy, because finishLocalLogout may reset the member while its values are still in use.
  const LockedSession kept = *restoredLockedSession_;
  const QString stored = co_await readStoredCredential("staff_session_token");
  co_await requireRestoreFingerprint(kept.fingerprint);
  requireAlive(self);
  const bool locked = (co_await prefs_->getBool(pref("staff_locked"))).value_or(false);
  requireAlive(self);
  const PosSessionCredentials& session = kept.session;
  // Memory, store and the kept session must all name the same terminal and employee, and the
  // stored lock must be set. Otherwise the logout could hit a session that was opened since.
  if (state_->phase == PosSessionPhase::locked && state_->baseUrl == session.baseUrl &&
      state_->terminalId == session.terminalId && terminalToken_ == session.terminalToken &&
      stored == session.staffSessionToken && locked) {
    const POSSessionRevocation revocation = POSSessionRevocation::create(
        session.baseUrl, session.terminalId, session.terminalToken, session.staffSessionToken);
    // Does what requestLocalLogout does, but with the kept session, whatever originalSession()
    // would give at this point.
    flow->pendingLogout = revocation;
    flow->logoutRequested = true;
    flow->controller->hold(revocation);
    co_await finishLocalLogout(false);
    requireAlive(self);
    restoredLockedSession_.reset();
    co_return;
  }
  throw PosRestoreChanged();
}

QCoro::Task<POSLogoutInspection> PosSessionController::inspectPendingLogout() {
  Self self(this);
  auto flow = logoutFlow_;
  if (!flow) throw PosStateError(QStringLiteral("Logout inspection identity changed"));
  auto logout = flow->controller;
  const PosApiClient client = buildClient();
  const QString scope = client.requestSessionScope();
  POSLogoutInspection inspection;
  // Counts what is held in memory, while the records come from the repository, so the two can
  // differ until persistHeld has run.
  inspection.heldCount = logout->heldCount();
  inspection.records = co_await logout->repository().inspect(
      state_->baseUrl, client.staffSessionToken(), state_->terminalId, client.terminalToken());
  // Stays false if the controller is gone, the client cannot be built or the scope has changed.
  // The records are then withheld, as they were read for another identity.
  bool same = false;
  if (self) {
    try {
      same = buildClient().requestSessionScope() == scope;
    } catch (...) {
    }
  }
  if (!same) throw PosStateError(QStringLiteral("Logout inspection identity changed"));
  co_return inspection;
}

}  // namespace pos
