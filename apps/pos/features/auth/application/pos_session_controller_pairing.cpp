// Binding an unpaired terminal: pairing by one-time code, recovering a lost pairing with an
// administrator's account, and activation with an account.
#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/pos_activation_intent_store.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

using session_guard::requireAlive;
using session_guard::Self;

// Marks an intent as possibly sent before its request leaves; returns the progress it had.
template <class Store, class Intent>
QCoro::Task<POSActivationProgress> markIntentSending(Store& store, Intent& intent) {
  const POSActivationProgress before = intent.progress;
  if (before != POSActivationProgress::completed) {
    co_await store.setProgress(intent, POSActivationProgress::uncertain);
    intent = intent.withProgress(POSActivationProgress::uncertain);
  }
  co_return before;
}

const QString kMissingCredentials =
    QStringLiteral("Activation response is missing terminal credentials.");

// Process-wide: commands of every controller run one at a time, in the order asked.
PosIdentityWriteLock& activationCommandLock() {
  static PosIdentityWriteLock lock;
  return lock;
}

// Started from slots and timers: nothing may escape.
// The answer's type rules: a member of another type is not a credential we can trust.
[[noreturn]] void malformedAnswer() {
  throw PosFormatError(QStringLiteral("Activation answer is malformed"));
}

const ordered_json* pairingObjectMember(const ordered_json& answer, const char* name) {
  static const ordered_json kEmpty = ordered_json::object();
  if (!answer.is_object()) malformedAnswer();
  auto it = answer.find(name);
  if (it == answer.end()) return &kEmpty;
  if (!it->is_object()) malformedAnswer();
  return &*it;
}

// Pairing answers: numbers truncated, texts as given, a missing member takes its default.
qint64 strictNumber(const ordered_json& object, const char* name, qint64 fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_number()) malformedAnswer();
  return posLenientInt(*it).value_or(fallback);
}

QString strictText(const ordered_json& object, const char* name, const QString& fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_string()) malformedAnswer();
  return QString::fromStdString(it->get<std::string>());
}

// Activation answers: trimmed non-blank texts, numbers or numeric texts.
QString lenientText(const ordered_json& object, const char* name, const QString& fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  return posLenientText(*it).value_or(fallback);
}

qint64 lenientNumber(const ordered_json& object, const char* name, qint64 fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  return posLenientInt(*it).value_or(fallback);
}

template <typename Text, typename Number>
void readSettings(PosRestaurantAccess& access, const ordered_json& terminal, Text text, Number) {
  access.currency = text(terminal, "currency", QStringLiteral("EUR"));
  access.timezone = text(terminal, "timezone", QStringLiteral("UTC"));
  access.businessDayCutoverTime =
      text(terminal, "business_day_cutover_time", QStringLiteral("00:00:00"));
  access.dateFormatPreference = text(terminal, "date_format_preference", QStringLiteral("auto"));
  access.timeFormatPreference = text(terminal, "time_format_preference", QStringLiteral("auto"));
  access.effectiveDateFormat =
      text(terminal, "effective_date_format", QStringLiteral("yyyy_mm_dd"));
  access.effectiveTimeFormat = text(terminal, "effective_time_format", QStringLiteral("hour_24"));
}

PosRestaurantAccess readPairingAnswer(const ordered_json& answer) {
  const ordered_json& terminal = *pairingObjectMember(answer, "terminal");
  QString token;
  if (auto it = answer.find("terminal_token"); it != answer.end()) {
    if (!it->is_string()) malformedAnswer();
    token = QString::fromStdString(it->get<std::string>());
  }
  const qint64 id = strictNumber(terminal, "id", 0);
  if (token.isEmpty() || id <= 0)
    throw PosApiException(0, QStringLiteral("PAIR_INVALID_RESPONSE"), kMissingCredentials);
  PosRestaurantAccess access;
  access.terminalId = id;
  access.terminalToken = token;
  access.restaurantId = strictNumber(terminal, "restaurant_id", 0);
  access.restaurantName = strictText(terminal, "restaurant_name", QString());
  access.terminalName = strictText(terminal, "name", QString());
  readSettings(access, terminal, strictText, strictNumber);
  return access;
}

PosRestaurantAccess readActivationAnswer(const ordered_json& answer, qint64 requestedRestaurant,
                                         const QString& terminalName) {
  const ordered_json& terminal = *pairingObjectMember(answer, "terminal");
  QString token;
  if (auto it = answer.find("terminal_token"); it != answer.end())
    token = posLenientText(*it).value_or(QString());
  const qint64 id = lenientNumber(terminal, "id", 0);
  if (token.isEmpty() || id <= 0)
    throw PosApiException(0, QStringLiteral("ACTIVATION_INVALID_RESPONSE"), kMissingCredentials);
  PosRestaurantAccess access;
  access.terminalId = id;
  access.terminalToken = token;
  access.restaurantId = lenientNumber(terminal, "restaurant_id", requestedRestaurant);
  access.restaurantName = lenientText(terminal, "restaurant_name", QString());
  access.terminalName = lenientText(terminal, "name", terminalName);
  readSettings(access, terminal, lenientText, lenientNumber);
  return access;
}

bool isRefusal(const PosApiException& error) {
  const int status = error.statusCode();
  return status == 400 || status == 401 || status == 403 || status == 422;
}

// The write surely never left the terminal: the contract check refused it before sending,
// or no connection was ever made.
bool surelyNotSent(const PosApiException& error) {
  return error.code() == QLatin1String("ACTIVATION_RECOVERY_UNAVAILABLE") ||
         error.transportFailure() == PosTransportFailure::connectionNotEstablished;
}

}  // namespace

struct PosSessionController::PairingRequest {
  QString baseUrl;
  QString code;
  QString email;
  QString password;
  std::optional<POSPairingIntent> recovery;
};

void PosSessionController::setTerminalAccountActivator(PosTerminalAccountActivator activator) {
  accountActivator_ = std::move(activator);
}

void PosSessionController::setLocalStorageIssueReporter(std::function<void(bool)> report) {
  localStorageIssue_ = std::move(report);
}

void PosSessionController::reportLocalStorageIssue() {
  if (localStorageIssue_) localStorageIssue_(true);
}

QString PosSessionController::activationErrorMessage(const PosApiException& error,
                                                     QStringView langCode, bool codeMode) {
  const QString& code = error.code();
  const int status = error.statusCode();
  if (code == QLatin1String("ACTIVATION_RECOVERY_UNAVAILABLE"))
    return posLoginText(langCode, PosLoginText::activationRecoveryUnavailable);
  if (code == QLatin1String("ACTIVATION_INVALID_RESPONSE") ||
      code == QLatin1String("PAIR_INVALID_RESPONSE"))
    return posLoginText(langCode, PosLoginText::activationInvalidResponse);
  if (status == 0) return posLoginText(langCode, PosLoginText::network);
  if (status == 429 || code == QLatin1String("RATE_LIMITED"))
    return posLoginText(langCode, PosLoginText::rateLimited);
  if (status == 403 || code == QLatin1String("FORBIDDEN") ||
      code == QLatin1String("PERMISSION_DENIED"))
    return posLoginText(langCode, PosLoginText::permission);
  if (status == 401 || code == QLatin1String("PAIRING_CODE_INVALID") ||
      code == QLatin1String("PAIRING_CODE_EXPIRED"))
    return posLoginText(
        langCode, codeMode ? PosLoginText::activationCodeInvalid : PosLoginText::managerInvalid);
  return posLoginText(langCode, PosLoginText::activationFailed, code);
}

// Frame step 4: the signed-in staff member is logged out locally and the state shows the
// command running.
void PosSessionController::beginActivationCommand() {
  if (options_.hooks.requestLocalLogout) options_.hooks.requestLocalLogout(*this);
  ++identityGeneration_;
  staffSessionToken_.clear();
  publish(state_->withoutStaff().copyWith({
      .phase = state_->terminalId > 0 ? PosSessionPhase::locked : PosSessionPhase::unpaired,
      .busy = true,
      .error = QString(),
      .errorField = QString(),
  }));
}

void PosSessionController::failActivationCommand(qint64 generation, std::exception_ptr failure,
                                                 bool codeMode, bool activation) {
  if (!isCurrentIdentity(generation)) return;
  QString error;
  std::optional<QString> field;
  try {
    std::rethrow_exception(failure);
  } catch (const POSPairingPending&) {
    error = posLoginText(language_, PosLoginText::pairingPending);
  } catch (const POSActivationPending&) {
    error = posLoginText(language_, PosLoginText::activationPending);
  } catch (const PosApiException& apiError) {
    error = activationErrorMessage(apiError, language_, codeMode);
    field =
        activation && apiError.statusCode() == 401 ? QStringLiteral("manager_password") : QString();
  } catch (const PosRestoreChanged&) {
    error = posLoginText(language_, PosLoginText::restoreChanged);
  } catch (...) {
    reportLocalStorageIssue();
    error = posLoginText(language_, PosLoginText::localSaveFailed);
  }
  publish(state_->copyWith({.busy = false, .error = error, .errorField = field}));
}

QCoro::Task<> PosSessionController::recoverPairingWithAccount(QString email,
                                                              POSPairingIntent intent,
                                                              QString langCode, QString password) {
  const QString baseUrl = intent.baseUrl;
  const QString account = posTrim(email).toLower();
  auto recovery = pair(baseUrl, langCode, QString(), account, password, std::move(intent));
  co_await recovery;
}

QCoro::Task<> PosSessionController::pair(QString baseUrl, QString langCode, QString code,
                                         QString email, QString password,
                                         std::optional<POSPairingIntent> recovery) {
  Self self(this);
  if (disposed_ || state_->busy || state_->restoreFailed) co_return;
  language_ = normalizePOSLocale(langCode);
  PairingRequest request{options_.baseUrls.normalize(baseUrl), posTrim(code), email, password,
                         std::move(recovery)};
  const bool isRecovery = request.recovery.has_value();
  if (isRecovery && (request.email.isEmpty() || request.password.isEmpty())) {
    publish(state_->copyWith(
        {.error = posLoginText(language_, PosLoginText::managerCredentialsRequired),
         .errorField = request.email.isEmpty() ? QStringLiteral("manager_account")
                                               : QStringLiteral("manager_password")}));
    co_return;
  }
  if (request.baseUrl.isEmpty() || (!isRecovery && request.code.isEmpty())) {
    publish(
        state_->copyWith({.error = posLoginText(language_, PosLoginText::activationCodeRequired),
                          .errorField = QStringLiteral("activation_code")}));
    co_return;
  }
  beginActivationCommand();
  const qint64 generation = identityGeneration_;
  std::exception_ptr failure;
  try {
    auto hold = co_await activationCommandLock().acquire();
    requireAlive(self);
    co_await runPairing(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self) failActivationCommand(generation, failure, !isRecovery, false);
}

QCoro::Task<> PosSessionController::finishLogoutBeforeCommand() {
  if (!options_.hooks.finishLocalLogout) co_return;
  // A new identity may only replace the staff member who asked for it.
  auto finish = [this]() -> QCoro::Task<> {
    if (logoutController())
      co_await finishLocalLogout(true);
    else
      co_await options_.hooks.finishLocalLogout(*this);
  };
  co_await writeIdentity(finish);
}

QCoro::Task<std::optional<QString>> PosSessionController::beginIdentityCommand(qint64 generation) {
  Self self(this);
  co_await finishLogoutBeforeCommand();
  requireAlive(self);
  if (!isCurrentIdentity(generation)) co_return std::nullopt;
  runDetachedRetry(self);
  const QString appVersion = co_await currentPOSAppVersion();
  requireAlive(self);
  co_return appVersion;
}

QCoro::Task<std::optional<QList<PosRestaurantAccess>>> PosSessionController::storeGrantedTerminal(
    qint64 generation, QString fingerprint, QString baseUrl, PosRestaurantAccess access,
    std::function<QCoro::Task<>()> markCompleted) {
  Self self(this);
  QList<PosRestaurantAccess> saved;
  bool stored = false;
  co_await writeIdentity([&]() -> QCoro::Task<> {
    if (!isCurrentIdentity(generation)) co_return;
    co_await requireRestoreFingerprint(fingerprint);
    requireAlive(self);
    co_await persistSelectedRestaurant(baseUrl, access);
    requireAlive(self);
    saved = co_await loadSavedRestaurants();
    requireAlive(self);
    co_await markCompleted();
    stored = true;
  });
  requireAlive(self);
  if (!stored || !isCurrentIdentity(generation)) co_return std::nullopt;
  terminalToken_ = access.terminalToken;
  co_return saved;
}

QCoro::Task<> PosSessionController::runPairing(PairingRequest request) {
  Self self(this);
  const qint64 generation = identityGeneration_;
  const bool isRecovery = request.recovery.has_value();
  auto secrets = secrets_;

  auto beginning = beginIdentityCommand(generation);
  const std::optional<QString> appVersion = co_await beginning;
  if (!appVersion) co_return;

  // The intent, marked before anything is sent.
  POSPairingIntent intent;
  POSActivationProgress preparedProgress = POSActivationProgress::prepared;
  QString fingerprint;
  co_await writeIdentity([&]() -> QCoro::Task<> {
    POSPairingIntentStore pairings(secrets);
    if (isRecovery) {
      const auto stored = co_await pairings.read();
      const POSPairingIntent& given = *request.recovery;
      if (!stored || stored->progress != POSActivationProgress::uncertain ||
          stored->key != given.key || !stored->matches(given) ||
          stored->appVersion != given.appVersion)
        throw PosRestoreChanged();
      POSActivationIntentStore activations(secrets);
      const auto activation = co_await activations.read();
      if (activation && activation->progress == POSActivationProgress::uncertain)
        throw POSActivationPending();
      intent = *stored;
    } else {
      POSPairingIntent fresh;
      fresh.key = options_.apiOptions.keyFactory(QStringLiteral("pair"));
      fresh.baseUrl = request.baseUrl;
      fresh.codeHash = posPairingCodeHash(request.code);
      fresh.deviceLabel = QStringLiteral("pos-kestrin");
      fresh.appVersion = *appVersion;
      intent = co_await pairings.prepare(fresh);
    }
    requireAlive(self);
    preparedProgress = co_await markIntentSending(pairings, intent);
    requireAlive(self);
    fingerprint = co_await restoreFingerprint();
  });
  requireAlive(self);
  if (!isCurrentIdentity(generation)) co_return;

  ordered_json answer;
  std::exception_ptr callFailure;
  bool moveBack = false;
  try {
    if (isRecovery) {
      answer = co_await recoverPosPairingWithAccount(
          intent.appVersion, intent.baseUrl, intent.codeHash, intent.deviceLabel, request.email,
          intent.key, request.password, options_.apiOptions);
    } else {
      answer = co_await pairPosTerminal(intent.appVersion, intent.baseUrl, intent.deviceLabel,
                                        intent.key, request.code, options_.apiOptions);
    }
  } catch (const PosApiException& error) {
    callFailure = std::current_exception();
    // Only a fresh attempt goes back: an intent reused after a lost answer may have reached
    // the service earlier, and a recovery never owned a fresh intent.
    moveBack = !isRecovery && preparedProgress == POSActivationProgress::prepared &&
               (isRefusal(error) || surelyNotSent(error));
  }
  requireAlive(self);
  if (callFailure) {
    if (moveBack) {
      co_await writeIdentity([&]() -> QCoro::Task<> {
        POSPairingIntentStore pairings(secrets);
        co_await pairings.setProgress(intent, POSActivationProgress::prepared);
      });
    }
    std::rethrow_exception(callFailure);
  }
  if (!isCurrentIdentity(generation)) co_return;
  const PosRestaurantAccess access = readPairingAnswer(answer);

  auto markCompleted = [&]() -> QCoro::Task<> {
    POSPairingIntentStore pairings(secrets);
    co_await pairings.setProgress(intent, POSActivationProgress::completed);
  };
  auto storing =
      storeGrantedTerminal(generation, fingerprint, request.baseUrl, access, markCompleted);
  const auto saved = co_await storing;
  if (!saved) co_return;
  publish(state_->withAccess(access).copyWith({
      .phase = PosSessionPhase::locked,
      .baseUrl = request.baseUrl,
      .savedRestaurants = *saved,
      .busy = false,
  }));
}

QCoro::Task<> PosSessionController::activateWithAccount(QString baseUrl, QString email,
                                                        QString langCode, QString password,
                                                        qint64 restaurantId, QString terminalName) {
  Self self(this);
  if (disposed_ || state_->busy || state_->restoreFailed) co_return;
  language_ = normalizePOSLocale(langCode);
  const QString base = options_.baseUrls.normalize(baseUrl);
  email = posTrim(email).toLower();
  terminalName = posTrim(terminalName);
  if (email.isEmpty() || password.isEmpty()) {
    publish(state_->copyWith(
        {.error = posLoginText(language_, PosLoginText::managerCredentialsRequired),
         .errorField = email.isEmpty() ? QStringLiteral("manager_account")
                                       : QStringLiteral("manager_password")}));
    co_return;
  }
  if (terminalName.isEmpty()) {
    publish(state_->copyWith({.error = posLoginText(language_, PosLoginText::terminalNameRequired),
                              .errorField = QStringLiteral("terminal_name")}));
    co_return;
  }
  beginActivationCommand();
  const qint64 generation = identityGeneration_;
  std::exception_ptr failure;
  try {
    auto hold = co_await activationCommandLock().acquire();
    requireAlive(self);
    co_await runActivation(base, email, password, std::max<qint64>(0, restaurantId), terminalName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self) failActivationCommand(generation, failure, false, true);
}

QCoro::Task<> PosSessionController::runActivation(QString baseUrl, QString email, QString password,
                                                  qint64 restaurantId, QString terminalName) {
  Self self(this);
  const qint64 generation = identityGeneration_;
  auto secrets = secrets_;

  auto beginning = beginIdentityCommand(generation);
  const std::optional<QString> appVersion = co_await beginning;
  if (!appVersion) co_return;

  POSActivationIntent intent;
  POSActivationProgress preparedProgress = POSActivationProgress::prepared;
  QString fingerprint;
  co_await writeIdentity([&]() -> QCoro::Task<> {
    POSActivationIntentStore activations(secrets);
    POSActivationIntent fresh;
    fresh.key = options_.apiOptions.keyFactory(QStringLiteral("activate-terminal"));
    fresh.baseUrl = baseUrl;
    fresh.email = email;
    fresh.restaurantId = restaurantId;
    fresh.terminalName = terminalName;
    fresh.deviceLabel = terminalName;
    fresh.appVersion = *appVersion;
    intent = co_await activations.prepare(fresh);
    requireAlive(self);
    preparedProgress = co_await markIntentSending(activations, intent);
    requireAlive(self);
    fingerprint = co_await restoreFingerprint();
  });
  requireAlive(self);
  if (!isCurrentIdentity(generation)) co_return;

  const PosTerminalAccountActivator activator =
      accountActivator_ ? accountActivator_ : [api = options_.apiOptions](PosAccountActivation a) {
        return activatePosTerminalWithAccount(std::move(a), api);
      };
  ordered_json answer;
  std::exception_ptr callFailure;
  bool moveBack = false;
  try {
    PosAccountActivation call{
        .appVersion = intent.appVersion,
        .baseUrl = intent.baseUrl,
        .deviceLabel = intent.deviceLabel,
        .email = intent.email,
        .idempotencyKey = intent.key,
        .password = password,
        .restaurantId = intent.restaurantId,
        .terminalName = intent.terminalName,
    };
    auto sent = activator(std::move(call));
    answer = co_await sent;
  } catch (const PosApiException& error) {
    callFailure = std::current_exception();
    moveBack = preparedProgress == POSActivationProgress::prepared &&
               (isRefusal(error) || surelyNotSent(error));
  }
  requireAlive(self);
  if (callFailure) {
    if (moveBack) {
      co_await writeIdentity([&]() -> QCoro::Task<> {
        POSActivationIntentStore activations(secrets);
        co_await activations.setProgress(intent, POSActivationProgress::prepared);
      });
    }
    std::rethrow_exception(callFailure);
  }
  if (!isCurrentIdentity(generation)) co_return;

  const QList<PosRestaurantAccess> offered =
      answer.is_object() ? parsePOSRestaurantAccesses(answer) : QList<PosRestaurantAccess>();
  QString status;
  if (answer.is_object()) {
    if (auto it = answer.find("status"); it != answer.end())
      status = posLenientText(*it).value_or(QString());
  }
  if (status == QLatin1String("restaurant_selection_required")) {
    // The choice is a new request: this intent is free again and the next one gets its own key.
    co_await writeIdentity([&]() -> QCoro::Task<> {
      co_await requireRestoreFingerprint(fingerprint);
      requireAlive(self);
      POSActivationIntentStore activations(secrets);
      co_await activations.setProgress(intent, POSActivationProgress::prepared);
    });
    requireAlive(self);
    if (!isCurrentIdentity(generation)) co_return;
    publish(state_->copyWith({
        .phase = PosSessionPhase::unpaired,
        .baseUrl = baseUrl,
        .pendingRestaurants = offered,
        .busy = false,
        .error = offered.isEmpty()
                     ? posLoginText(language_, PosLoginText::restaurantListUnavailable)
                     : QString(),
        .errorField = QString(),
    }));
    co_return;
  }
  const PosRestaurantAccess access =
      readActivationAnswer(answer, intent.restaurantId, intent.terminalName);

  auto markCompleted = [&]() -> QCoro::Task<> {
    POSActivationIntentStore activations(secrets);
    co_await activations.setProgress(intent, POSActivationProgress::completed);
  };
  auto storing = storeGrantedTerminal(generation, fingerprint, baseUrl, access, markCompleted);
  const auto saved = co_await storing;
  if (!saved) co_return;
  publish(state_->withAccess(access).copyWith({
      .phase = PosSessionPhase::locked,
      .baseUrl = baseUrl,
      .pendingRestaurants = QList<PosRestaurantAccess>(),
      .savedRestaurants = *saved,
      .busy = false,
      .error = QString(),
      .errorField = QString(),
  }));
}

QCoro::Task<std::optional<POSPairingIntent>> PosSessionController::pendingCodePairing() {
  Self self(this);
  auto secrets = secrets_;
  std::optional<POSPairingIntent> pending;
  co_await writeIdentity([&]() -> QCoro::Task<> {
    POSPairingIntentStore pairings(secrets);
    auto stored = co_await pairings.read();
    if (stored && stored->progress == POSActivationProgress::uncertain) pending = stored;
  });
  co_return pending;
}

QCoro::Task<std::optional<POSActivationIntent>> PosSessionController::pendingAccountActivation() {
  Self self(this);
  auto secrets = secrets_;
  std::optional<POSActivationIntent> pending;
  co_await writeIdentity([&]() -> QCoro::Task<> {
    POSActivationIntentStore activations(secrets);
    auto stored = co_await activations.read();
    if (stored && stored->progress == POSActivationProgress::uncertain) pending = stored;
  });
  co_return pending;
}

}  // namespace pos
