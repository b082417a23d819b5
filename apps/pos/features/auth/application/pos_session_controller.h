// Owns the session state for the life of the application: restores it from the stores after
// a start, runs identity writes one at a time, holds a restore it could not complete, and
// ends the staff session on sign-out or a 401 of the current client.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/application/pos_staff_login.h"
#include "apps/pos/features/auth/data/pos_identity_write_lock.h"
#include "apps/pos/features/auth/domain/pos_session_revocation.h"

#include "apps/pos/features/auth/domain/pos_activation_intent.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

class QTimer;

namespace pos {

class POSPreferencesStore;
class POSSecretStore;
class GuardedIdentityPreferences;
class POSLogoutController;
class RegisteredFiscalScope;

// The credentials of one staff session, as the logout journal records them for revocation.
struct PosSessionCredentials {
  QString baseUrl;
  QString staffSessionToken;
  qint64 terminalId = 0;
  QString terminalToken;
};

// Checks a saved access against the service with the terminal credential only and returns it
// with the service's current names and settings; failures reach the restore unchanged.
using PosTerminalBootstrapValidator =
    std::function<QCoro::Task<PosRestaurantAccess>(QString baseUrl, PosRestaurantAccess access)>;

class PosSessionController;

// The service's account activation call, as the activation command makes it.
using PosTerminalAccountActivator = std::function<PosApiTask(PosAccountActivation activation)>;

// The steps that the logout, terminal selection and printer refresh flows plug in. Each runs
// inside an identity operation where noted; an empty hook is skipped.
struct PosSessionHooks {
  // In an identity operation: finish a requested local logout.
  std::function<QCoro::Task<>(PosSessionController&)> finishLocalLogout;
  // Before a sign-out raises the generation: record the live session for revocation.
  std::function<void(PosSessionController&)> requestLocalLogout;
  // After a held restore was retried: work off the revocation journal.
  std::function<QCoro::Task<>(PosSessionController&, bool manual)> retryLogoutJournal;
  // At the start of every identity operation: apply a terminal selection left pending.
  std::function<QCoro::Task<>(PosSessionController&)> finishPendingTerminalSelection;
  // After a staff session was restored; failures are ignored.
  std::function<QCoro::Task<>(PosSessionController&, PosRestaurantAccess access, QString baseUrl,
                              QString terminalToken, QString staffSessionToken)>
      syncPrinterConfiguration;
};

struct PosSessionControllerOptions {
  std::shared_ptr<POSPreferencesStore> preferences;  // required
  std::shared_ptr<POSSecretStore> secrets;           // required
  PosApiBaseUrlPolicy baseUrls = PosApiBaseUrlPolicy::compiledIn();
  PosApiClientOptions apiOptions;  // keyFactory defaults to createPosIdempotencyKey
  PosTerminalBootstrapValidator bootstrapValidator;  // defaults to the service's bootstrap
  PosSessionHooks hooks;
  std::chrono::milliseconds pendingLogoutInterval{30000};
};

// Keys of the stored session.
namespace pos_session_keys {
QString pref(const char* name);    // "quorvane.pos.session." + name
QString secure(const char* name);  // "quorvane.pos.session.secure." + name
QString secureRestaurantToken(qint64 terminalId);
inline constexpr char kLanguagePreference[] = "quorvane.pos.language";
}  // namespace pos_session_keys

class PosSessionController : public QObject {
  Q_OBJECT
 public:
  explicit PosSessionController(PosSessionControllerOptions options, QObject* parent = nullptr);
  ~PosSessionController() override;

  // Publishes the initial state, starts the pending-logout timer and schedules the restore
  // on the next turn. A second call fails.
  void build();

  const PosSessionState& state() const { return *state_; }
  // The published object; a new one on every change.
  std::shared_ptr<const PosSessionState> stateObject() const { return state_; }
  const PosApiBaseUrlPolicy& baseUrls() const { return options_.baseUrls; }

  // A client for the current identity; it does not look at the phase.
  PosApiClient buildClient() const;
  // The client of the current state while `authenticated`, else none; a new one per state.
  std::shared_ptr<const PosApiClient> apiClient();

  bool handleUnauthorized(const std::optional<QString>& sessionScope);
  // Revokes another staff session opened on this terminal (a manager's approval login): held
  // and kept in the logout journal, then sent by a run that never revokes the signed-in
  // cashier's own token. The cashier's own session is refused here. Failures are passed on.
  QCoro::Task<> revokeForeignStaffSession(PosSessionCredentials session);
  void handlePermissionDenied(const std::optional<QString>& sessionScope);
  void signOut();
  QCoro::Task<> retrySessionRestore();
  QCoro::Task<> retryPendingLogout(bool manual = false);

  // --- For the login, pairing, selection and logout flows of this controller
  // Runs `action` as the next identity operation; its result or failure is passed on.
  QCoro::Task<> writeIdentity(std::function<QCoro::Task<>()> action);
  bool isCurrentIdentity(qint64 generation) const;
  bool canWriteIdentity() const;
  void checkIdentityWrite() const;
  qint64 identityGeneration() const { return identityGeneration_; }
  qint64 raiseIdentityGeneration() { return ++identityGeneration_; }
  void publish(const PosSessionState& state);
  const QString& language() const { return language_; }
  const QString& terminalToken() const { return terminalToken_; }
  const QString& staffSessionToken() const { return staffSessionToken_; }
  const std::optional<PosSessionCredentials>& liveSession() const { return liveSession_; }
  struct LockedSession {
    QString fingerprint;
    PosSessionCredentials session;
  };
  const std::optional<LockedSession>& restoredLockedSession() const {
    return restoredLockedSession_;
  }
  std::optional<PosSessionCredentials> originalSession() const;
  static bool isTerminalCredentialInvalid(const PosApiException& error);

  GuardedIdentityPreferences& preferences() const { return *prefs_; }
  POSSecretStore& secrets() const { return *secrets_; }

  // --- Stored credentials, each write read back
  QCoro::Task<std::optional<QString>> readIdentityCredential(QString key);
  // The secure copy of `name`, else a legacy plain copy in preferences (read only).
  QCoro::Task<QString> readStoredCredential(const char* name);
  QCoro::Task<> writeCredential(QString key, QString value, QString legacyPrefsKey = QString());
  QCoro::Task<> deleteCredential(QString key, QString legacyPrefsKey = QString());
  QCoro::Task<QString> readCredentialWithPrefsMigration(QString legacyKey, QString secureKey);

  // --- Pairing, account activation and unpairing
  // Each command runs behind the process-wide activation lock, saves its intent before the
  // service is asked, and reports through the state only. A command started while `busy` or
  // `restoreFailed` does nothing.
  // Pairing by one-time code; with `recovery` the recovery of that pending pairing with an
  // administrator's account (`email`, `password`).
  QCoro::Task<> pair(QString baseUrl, QString langCode, QString code, QString email = QString(),
                     QString password = QString(),
                     std::optional<POSPairingIntent> recovery = std::nullopt);
  QCoro::Task<> recoverPairingWithAccount(QString email, POSPairingIntent intent, QString langCode,
                                          QString password);
  // `restaurantId` 0: none chosen yet.
  QCoro::Task<> activateWithAccount(QString baseUrl, QString email, QString langCode,
                                    QString password, qint64 restaurantId, QString terminalName);
  // The stored intent while its outcome is unknown, read inside the identity write chain.
  QCoro::Task<std::optional<POSPairingIntent>> pendingCodePairing();
  QCoro::Task<std::optional<POSActivationIntent>> pendingAccountActivation();
  static QString activationErrorMessage(const PosApiException& error, QStringView langCode,
                                        bool codeMode = false);
  // Removes the current terminal from this device; `sessionScope` is the request session
  // scope the login page saw when it asked for confirmation.
  QCoro::Task<> unpair(std::optional<QString> sessionScope, QString langCode);
  // Stores a fresh identity-choice marker, read back.
  QCoro::Task<> recordIdentityChoice();
  // The activation call (the service's by default); replaced as a whole by tests.
  void setTerminalAccountActivator(PosTerminalAccountActivator activator);
  // Told when one of these commands failed on local storage (the logout controller's
  // warning).
  void setLocalStorageIssueReporter(std::function<void(bool)> report);

 private:
  struct PairingRequest;
  QCoro::Task<> runPairing(PairingRequest request);
  // In the write chain: the local logout a pairing or activation must finish first.
  QCoro::Task<> finishLogoutBeforeCommand();
  QCoro::Task<> runActivation(QString baseUrl, QString email, QString password, qint64 restaurantId,
                              QString terminalName);
  // What a pairing or activation does first: the local logout, the retry of held logouts
  // and the app version its intent records. Empty when a newer identity command came first.
  QCoro::Task<std::optional<QString>> beginIdentityCommand(qint64 generation);
  // In one identity write: stores the terminal an answer granted, then marks its intent
  // completed and takes the terminal token. Empty when a newer identity command came first;
  // otherwise the saved terminals.
  QCoro::Task<std::optional<QList<PosRestaurantAccess>>> storeGrantedTerminal(
      qint64 generation, QString fingerprint, QString baseUrl, PosRestaurantAccess access,
      std::function<QCoro::Task<>()> markCompleted);
  void beginActivationCommand();
  void failActivationCommand(qint64 generation, std::exception_ptr failure, bool codeMode,
                             bool activation);
  void reportLocalStorageIssue();
  PosTerminalAccountActivator accountActivator_;
  std::function<void(bool)> localStorageIssue_;

 public:
  // --- Saved restaurant registry (newest first, at most 8)
  QCoro::Task<QList<PosRestaurantAccess>> loadSavedRestaurants();
  QCoro::Task<> saveSavedRestaurants(QList<PosRestaurantAccess> list);
  static QList<PosRestaurantAccess> upsertSavedRestaurant(const QList<PosRestaurantAccess>& list,
                                                          const PosRestaurantAccess& access);
  static std::optional<PosRestaurantAccess> preferredSavedRestaurant(
      const QList<PosRestaurantAccess>& list, std::optional<qint64> terminalId);
  // Makes `access` the selected terminal of `baseUrl`: its tokens and entries, read back.
  QCoro::Task<> persistSelectedRestaurant(QString baseUrl, PosRestaurantAccess access);
  // Whether the stores already hold exactly what persisting `access` as the selected terminal
  // of `baseUrl`, with `registry` as the saved registry, would leave in them.
  QCoro::Task<bool> selectionAlreadyStored(QString baseUrl, PosRestaurantAccess access,
                                           QList<PosRestaurantAccess> registry);
  // Removes the terminal and restaurant entries, terminal tokens and registry; keeps the
  // base URL and the remembered sign-in details.
  QCoro::Task<> clearTerminalActivation();

  // --- Staff session
  struct PersistedStaffSession {
    QString token;
    QString staffName;
    QString staffNo;
    QStringList permissions;
  };
  QCoro::Task<std::optional<PersistedStaffSession>> loadStaffSession();
  QCoro::Task<> clearStaffSession();
  static QStringList decodePermissions(const std::optional<QString>& text);

  // --- Staff login, restaurant and terminal selection, printer refresh
  // Set once at composition; the defaults talk to the service.
  void setStaffLoginOptions(PosStaffLoginOptions options);
  // Ends when the attempt has ended; the outcome is in the state.
  QCoro::Task<> login(QString language, QString loginId, PosLoginMethod method, QString secret,
                      bool rememberPassword = false);
  // `access` must point into the current state's pendingRestaurants.
  QCoro::Task<> selectLoginRestaurant(const PosRestaurantAccess* access);
  QCoro::Task<> selectSavedRestaurant(PosRestaurantAccess access);
  // Applies a selection record an earlier operation left pending; nothing when none.
  QCoro::Task<> finishPendingTerminalSelection();
  static QString selectionProof(const QString& terminalToken,
                                const nlohmann::ordered_json& recordWithoutProof);
  static QString credentialDigest(const std::optional<QString>& value);
  // Best effort: refreshes the printers of a signed-in access, never fails.
  QCoro::Task<> syncPrinterConfigurationForAccess(
      PosRestaurantAccess access, QString baseUrl,
      std::optional<QString> terminalToken = std::nullopt,
      std::optional<QString> staffSessionToken = std::nullopt);
  // With an expected generation, the refresh holds only for that confirmed native installation
  // (else FiscalIdentityRecoveryRequired) and ends with its receipt routes complete and fresh
  // (else PosStateError "Confirmed fiscal printer routes require refresh"); `ensureCurrent`
  // runs around every check of the refresh.
  QCoro::Task<> refreshPrinterConfiguration(
      QString baseUrl, qint64 restaurantId, QString staffSessionToken, qint64 terminalId,
      QString terminalToken, std::optional<QString> expectedGeneration = std::nullopt,
      POSPrinterCurrencyTest ensureCurrent = {});
  // The printer refresh of fiscal setup: bound to `client`, which must be the current client of
  // this session, and to an active registration of the session's origin, staff holding both
  // fiscal setup permissions; otherwise, before and after, PosStateError "Current fiscal printer
  // setup changed".
  QCoro::Task<> refreshFiscalPrinterConfiguration(std::shared_ptr<const PosApiClient> client,
                                                  RegisteredFiscalScope registration);
  QString staffLoginErrorMessage(const PosApiException& error, PosLoginMethod method,
                                 bool retried) const;
  // Fills the selection and printer steps of `hooks` with the members above.
  static void installLoginHooks(PosSessionHooks& hooks);

  // --- Identity fingerprint
  QCoro::Task<QString> restoreFingerprint();
  // Throws PosRestoreChanged when the stored identity no longer gives `expected`.
  QCoro::Task<> requireRestoreFingerprint(QString expected);

  // --- Durable logout (pos_session_controller_logout.cpp) ---------------------------------
  // Plugs in the logout controller and fills the logout hooks; call before build().
  void attachLogout(std::shared_ptr<POSLogoutController> logout);
  POSLogoutController* logoutController() const;
  // The staff token of the session whose logout is held, empty when none is.
  QString heldLogoutStaffToken() const;
  // Marks the current staff session for logout and holds it in memory; writes nothing. Throws
  // before changing anything when the session does not form a valid revocation.
  void requestLocalLogout();
  // Inside an identity operation: finishes a requested or interrupted local logout (intent,
  // sealed journal row, stored staff session cleared, intent removed).
  QCoro::Task<> finishLocalLogout(bool requireCurrentEmployee = false);
  // One send run of the revocation journal through the logout controller.
  QCoro::Task<> retryLogoutJournal(bool manual = false);
  // Re-signs rows of an older credential of this terminal; `sessionScope` is the scope of the
  // client when staff pressed the button. Never fails.
  QCoro::Task<> recoverLogoutWithCurrentTerminal(QString sessionScope);
  // Inside the caller's identity operation: revokes a restored locked session.
  QCoro::Task<> finishRestoredLockedSessionLogout();
  QCoro::Task<POSLogoutInspection> inspectPendingLogout();
  // The staff login's revocation steps through the logout journal: a session the terminal must
  // not keep is held and journalled, and recorded on a second connection once the controller
  // is gone.
  static PosStaffLoginOptions withLogoutJournal(PosStaffLoginOptions options);

 private:
  struct LogoutFlow;
  std::shared_ptr<LogoutFlow> logoutFlow_;
  // --- End of durable logout

 Q_SIGNALS:
  void changed();

 private:
  struct Snapshot;
  static QCoro::Task<> runDetachedRetry(QPointer<PosSessionController> self);
  static QCoro::Task<> runStartSequence(QPointer<PosSessionController> self);
  QCoro::Task<> setVerifiedText(QString key, QString value);
  QCoro::Task<> setVerifiedInt(QString key, qint64 value);
  QCoro::Task<> restore();
  QCoro::Task<> restoreAttempt();
  void holdRestoreForRetry(PosLoginText key);
  bool ownsRequest(const std::optional<QString>& scope) const;
  bool canRestore(qint64 generation) const;

  PosSessionControllerOptions options_;
  std::shared_ptr<const PosSessionState> state_;
  std::shared_ptr<GuardedIdentityPreferences> prefs_;
  std::shared_ptr<POSSecretStore> secrets_;
  QTimer* pendingLogoutTimer_ = nullptr;
  bool built_ = false;
  bool disposed_ = false;

  QString terminalToken_;
  QString staffSessionToken_;
  std::optional<PosSessionCredentials> liveSession_;
  std::optional<LockedSession> restoredLockedSession_;
  QString language_ = QStringLiteral("zh-CN");
  bool restoreHeld_ = false;
  qint64 identityGeneration_ = 0;
  PosIdentityWriteLock identityWrites_;
  std::optional<qint64> identityWriteGeneration_;

  std::shared_ptr<const PosSessionState> clientState_;
  std::shared_ptr<const PosApiClient> client_;

  // --- Staff login and selection
  struct LockedLoginOrigin {
    QString baseUrl;
    std::optional<QString> identityChoice;
    qint64 terminalId = 0;
    QString terminalToken;
    PosRestaurantAccess access;
  };
  struct LoginCommit {
    PosRestaurantAccess access;
    QString fingerprint;
    QStringList permissions;
    bool rememberPassword = false;
    qint64 generation = 0;
    QString savedLoginId;
    QString savedPassword;
    QString staffName;
    QString staffNo;
    std::optional<QDateTime> expiresAt;
  };
  QCoro::Task<> completeLogin(LoginCommit commit);
  QCoro::Task<bool> persistStaffSession(std::optional<QDateTime> expiresAt, QStringList permissions,
                                        QString staffName, QString staffNo,
                                        QString staffSessionToken);
  QCoro::Task<> persistLoginPreference(QString loginId, QString savedPassword,
                                       bool rememberPassword);
  QCoro::Task<> requireCurrentLoginSource();
  QCoro::Task<> abortFailedLogin(qint64 generation);
  QCoro::Task<> rejectChangedLogin(qint64 generation);
  QCoro::Task<> writeTerminalSelection(QString baseUrl, PosRestaurantAccess access);
  QCoro::Task<> revokeSupersededSession(PosSessionCredentials session);
  PosStaffLoginOptions login_;
  std::optional<QDateTime> loginExpiresAt_;
  QString loginFingerprint_;
  std::optional<LockedLoginOrigin> lockedLoginOrigin_;
};

// Another writer changed the stored identity under an operation.
class PosRestoreChanged : public std::exception {
 public:
  const char* what() const noexcept override { return "Stored identity changed"; }
};

// Asks the service for the terminal's bootstrap and takes its current names and settings.
QCoro::Task<PosRestaurantAccess> validateTerminalBootstrap(QString baseUrl,
                                                           PosRestaurantAccess access,
                                                           PosApiClientOptions options);

}  // namespace pos
