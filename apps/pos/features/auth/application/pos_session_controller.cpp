/*
 * Restores the saved terminal and staff identity at start, holds it in memory while the
 * application runs and clears it at sign-out. build() starts restore(), whose attempt reads the
 * preferences and the secret store, has the service confirm the terminal and publishes the
 * resulting state. Stored identity is changed inside writeIdentity, which takes a lock and ties
 * the work to identityGeneration_; signOut raises that number, so work begun earlier fails its
 * next check. A SHA-256 fingerprint of the stored values tells a restore when something else
 * changed them between its steps. Observers read the state after changed().
 */
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

using nlohmann::ordered_json;

namespace pos_session_keys {
// The same name gives different keys in pref and secure, so a plain entry and its counterpart in
// the secret store can be told apart during a migration.
QString pref(const char* name) {
  return QStringLiteral("quorvane.pos.session.") + QLatin1String(name);
}
QString secure(const char* name) {
  return QStringLiteral("quorvane.pos.session.secure.") + QLatin1String(name);
}
// One key per terminal: id 7 gives a key that ends in "restaurant.7.terminal_token". Since the id
// is part of the key, a token can be found or deleted only while its terminal id is still known.
QString secureRestaurantToken(qint64 terminalId) {
  return QStringLiteral("quorvane.pos.session.secure.restaurant.") + QString::number(terminalId) +
         QStringLiteral(".terminal_token");
}
}  // namespace pos_session_keys

using namespace pos_session_keys;

namespace {

using session_guard::requireAlive;
using session_guard::Self;

const QString kIdentityChanged = QStringLiteral("Local identity operation changed");

// After every wait: the controller may be gone, and nothing of it may be touched then.

ordered_json textOrNull(const std::optional<QString>& value) {
  // Keeps an absent entry apart from an empty one: no value becomes null and an empty text becomes
  // "", so the two give different fingerprints.
  return value ? ordered_json(toUtf8String(*value)) : ordered_json(nullptr);
}

// The nine text entries of the selected restaurant, in the stored form's order.
constexpr const char* kAccessTextNames[] = {"restaurant_name",
                                            "terminal_name",
                                            "currency",
                                            "timezone",
                                            "business_day_cutover_time",
                                            "date_format_preference",
                                            "time_format_preference",
                                            "effective_date_format",
                                            "effective_time_format"};

// The order of the fields must match kAccessTextNames, because restoreAttempt uses one index for
// both: index 2 reads the entry "currency" and fills a.currency. Valid indexes are 0 to 8; there
// is no range check. The pointer returned points into a and lives no longer than a does.
QString* accessText(PosRestaurantAccess& a, int index) {
  QString* fields[] = {&a.restaurantName,
                       &a.terminalName,
                       &a.currency,
                       &a.timezone,
                       &a.businessDayCutoverTime,
                       &a.dateFormatPreference,
                       &a.timeFormatPreference,
                       &a.effectiveDateFormat,
                       &a.effectiveTimeFormat};
  return fields[index];
}

// Turns a parse failure into PosFormatError, the type clearTerminalActivation catches when it has
// to go on without a readable registry. The elements themselves are not examined here; a list such
// as [1, 2] passes and is left to PosRestaurantAccess::fromJson.
ordered_json decodeRegistry(const QString& text) {
  ordered_json list;
  try {
    list = ordered_json::parse(text.toStdString());
  } catch (const std::exception&) {
    throw PosFormatError(QStringLiteral("Invalid saved terminals"));
  }
  if (!list.is_array()) throw PosFormatError(QStringLiteral("Invalid saved terminals"));
  return list;
}

}  // namespace

// Started from slots: nothing may escape them.
QCoro::Task<> PosSessionController::runDetachedRetry(QPointer<PosSessionController> self) {
  // No caller waits for this task, so an exception would have nobody to handle it. A failed run is
  // dropped, and the next timer tick starts another.
  try {
    if (self) co_await self->retryPendingLogout();
  } catch (...) {
  }
}

// The pointer is tested again before the second call because the controller can be destroyed while
// restore waits. If restore was held after a failure, retryPendingLogout tries it once more
// straight away, provided the local logout hook does not throw first.
QCoro::Task<> PosSessionController::runStartSequence(QPointer<PosSessionController> self) {
  try {
    if (self) co_await self->restore();
    if (self) co_await self->retryPendingLogout();
  } catch (...) {
  }
}

// What step 2 of restoreAttempt read from storage. The fingerprint is taken last, after that
// step's own migrations and saves, so they do not look like a foreign change later.
struct PosSessionController::Snapshot {
  QString baseUrl;
  QString fingerprint;
  bool rememberPassword = false;
  QString savedLoginId;
  QString savedPassword;
  QList<PosRestaurantAccess> savedRestaurants;
  std::optional<qint64> terminalId;
};

// Both stores are required and a missing one throws. The key factory is filled in before the
// default validator copies apiOptions; in the other order the validator's copy would lack it. The
// state is set here too, so that it can be read before build().
PosSessionController::PosSessionController(PosSessionControllerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.preferences || !options_.secrets)
    throw PosArgumentError(QStringLiteral("Session stores are required"));
  if (!options_.apiOptions.keyFactory) options_.apiOptions.keyFactory = createPosIdempotencyKey;
  if (!options_.bootstrapValidator) {
    const PosApiClientOptions api = options_.apiOptions;
    options_.bootstrapValidator = [api](QString baseUrl, PosRestaurantAccess access) {
      return validateTerminalBootstrap(std::move(baseUrl), std::move(access), api);
    };
  }
  state_ = std::make_shared<const PosSessionState>(
      PosSessionState::initial(options_.baseUrls.fallback()));
}

// Makes isCurrentIdentity and canWriteIdentity return false while the object is being torn down.
// The Self pointers become null later, in QObject's own destructor.
PosSessionController::~PosSessionController() { disposed_ = true; }

// May run once; a second call throws before it creates another timer. The guarded preferences ask
// canWriteIdentity through a Self pointer, so the callback can still be called, and answers false,
// when the controller is gone.
void PosSessionController::build() {
  if (built_) throw PosStateError(QStringLiteral("Session controller is already built"));
  built_ = true;
  Self self(this);
  prefs_ = std::make_shared<GuardedIdentityPreferences>(
      options_.preferences, [self] { return self && self->canWriteIdentity(); });
  secrets_ = options_.secrets;
  pendingLogoutTimer_ = new QTimer(this);
  pendingLogoutTimer_->setInterval(options_.pendingLogoutInterval);
  connect(pendingLogoutTimer_, &QTimer::timeout, this, [this] { runDetachedRetry(Self(this)); });
  pendingLogoutTimer_->start();
  // A zero delay puts the start sequence into the event loop, so the caller can finish connecting
  // to changed() before the first state arrives. With this as context the call is dropped if the
  // controller is destroyed first.
  QTimer::singleShot(0, this, [this] { runStartSequence(Self(this)); });
  state_ = std::make_shared<const PosSessionState>(
      PosSessionState::initial(options_.baseUrls.fallback()));
}

// Replaces the state object instead of editing it. Holders of the old pointer keep a consistent
// state, and apiClient can notice a change by comparing pointers. The swap comes before the
// signal, so slots read the new state.
void PosSessionController::publish(const PosSessionState& state) {
  state_ = std::make_shared<const PosSessionState>(state);
  Q_EMIT changed();
}

PosApiClient PosSessionController::buildClient() const {
  return PosApiClient::forBaseUrl(state_->baseUrl, QString::number(state_->terminalId),
                                  terminalToken_, staffSessionToken_, options_.apiOptions);
}

// Gives one client per published state and null outside the authenticated phase. The tokens are
// not part of the comparison, so a change to terminalToken_ or staffSessionToken_ has to be
// followed by a publish to reach the client. clientState_ shares ownership of the old state, so
// its address cannot be reused by a new one and mistaken for it.
std::shared_ptr<const PosApiClient> PosSessionController::apiClient() {
  if (state_->phase != PosSessionPhase::authenticated) return nullptr;
  if (clientState_ != state_) {
    clientState_ = state_;
    client_ = std::make_shared<const PosApiClient>(buildClient());
  }
  return client_;
}

bool PosSessionController::isCurrentIdentity(qint64 generation) const {
  return !disposed_ && identityGeneration_ == generation;
}

// Without a running identity operation there is no generation to compare, and just disposal
// counts. During one, the number recorded at its start must still be current: if the operation
// started at 4 and signOut raised the number to 5, the answer is false.
bool PosSessionController::canWriteIdentity() const {
  if (disposed_) return false;
  return !identityWriteGeneration_ || *identityWriteGeneration_ == identityGeneration_;
}

void PosSessionController::checkIdentityWrite() const {
  if (!canWriteIdentity()) throw PosStateError(kIdentityChanged);
}

// Also demands the loading phase, so a restore gives up once something else has published a state
// with another phase, even if the generation is the same.
bool PosSessionController::canRestore(qint64 generation) const {
  return isCurrentIdentity(generation) && state_->phase == PosSessionPhase::loading;
}

// Runs one identity change under the identityWrites_ lock. The generation is recorded after the
// lock is obtained, so an operation that waited in the queue belongs to the identity current when
// it starts and not to the one current when it was requested.
QCoro::Task<> PosSessionController::writeIdentity(std::function<QCoro::Task<>()> action) {
  Self self(this);
  auto hold = co_await identityWrites_.acquire();
  requireAlive(self);
  checkIdentityWrite();
  identityWriteGeneration_ = identityGeneration_;
  // Clears the recorded generation on every way out, exceptions included. It is declared after
  // hold and is therefore destroyed first, so the number is gone before the next operation gets
  // the lock.
  struct ClearGeneration {
    Self self;
    ~ClearGeneration() {
      if (self) self->identityWriteGeneration_.reset();
    }
  } clear{self};
  // Finishes a pending terminal selection before the action, so the action does not start from a
  // half-written one. The hook can wait, hence the second check of the generation before the
  // action runs.
  if (options_.hooks.finishPendingTerminalSelection) {
    co_await options_.hooks.finishPendingTerminalSelection(*this);
    requireAlive(self);
  }
  checkIdentityWrite();
  co_await action();
}

// --- Stored credentials

QCoro::Task<std::optional<QString>> PosSessionController::readIdentityCredential(QString key) {
  // The local pointer keeps the store alive through the wait even if the controller is destroyed.
  // Nothing of the controller is used afterwards, so no alive check is needed here. Any failure
  // becomes one PosStateError, which keeps "could not be read" apart from "not there".
  auto secrets = secrets_;
  try {
    co_return co_await secrets->readIdentityCredential(key);
  } catch (...) {
    throw PosStateError(QStringLiteral("Stored identity is temporarily unavailable"));
  }
}

// Writes, reads back and only then removes the plain copy, so a failed write leaves the old copy
// in place. An empty value means deletion. The generation is checked around every wait because a
// sign-out can happen during it.
QCoro::Task<> PosSessionController::writeCredential(QString key, QString value,
                                                    QString legacyPrefsKey) {
  Self self(this);
  if (value.isEmpty()) {
    co_await deleteCredential(key, legacyPrefsKey);
    co_return;
  }
  auto secrets = secrets_;
  checkIdentityWrite();
  co_await secrets->write(key, value);
  requireAlive(self);
  checkIdentityWrite();
  const auto readBack = co_await readIdentityCredential(key);
  requireAlive(self);
  checkIdentityWrite();
  // An entry that is missing on reading back also fails here, since an empty optional is unequal
  // to any text.
  if (readBack != value)
    throw PosStateError(QStringLiteral("Identity credential was not durably stored"));
  if (!legacyPrefsKey.isEmpty()) co_await prefs_->remove(legacyPrefsKey);
}

// The mirror of writeCredential: the entry must read back as absent before the plain copy is
// removed. An entry that is present but empty still counts as present and throws.
QCoro::Task<> PosSessionController::deleteCredential(QString key, QString legacyPrefsKey) {
  Self self(this);
  auto secrets = secrets_;
  checkIdentityWrite();
  co_await secrets->remove(key);
  requireAlive(self);
  checkIdentityWrite();
  const auto readBack = co_await readIdentityCredential(key);
  requireAlive(self);
  checkIdentityWrite();
  if (readBack)
    throw PosStateError(QStringLiteral("Identity credential cleanup was not persisted"));
  if (!legacyPrefsKey.isEmpty()) co_await prefs_->remove(legacyPrefsKey);
}

// Reads without migrating. Step 8 of restoreAttempt compares the fingerprint right after this
// call, and a migration in between would change the stored values and make that comparison fail.
QCoro::Task<QString> PosSessionController::readStoredCredential(const char* name) {
  Self self(this);
  const QString stored = (co_await readIdentityCredential(secure(name))).value_or(QString());
  requireAlive(self);
  if (!stored.isEmpty()) co_return stored;
  const QString legacy = (co_await prefs_->getString(pref(name))).value_or(QString());
  requireAlive(self);
  co_return legacy;
}

// The secure value wins over a plain one. Otherwise the plain value is copied, read back and then
// deleted, so an interruption leaves at least one copy, and a repeated call finishes the job. With
// neither copy the result is an empty text, not an error.
QCoro::Task<QString> PosSessionController::readCredentialWithPrefsMigration(QString legacyKey,
                                                                            QString secureKey) {
  Self self(this);
  const auto secureValue = co_await readIdentityCredential(secureKey);
  requireAlive(self);
  if (secureValue && !secureValue->isEmpty()) {
    // A plain copy beside a secure value is a leftover; it is not kept in the clear.
    if (co_await prefs_->getString(legacyKey)) co_await prefs_->remove(legacyKey);
    requireAlive(self);
    co_return *secureValue;
  }
  const QString legacy = (co_await prefs_->getString(legacyKey)).value_or(QString());
  requireAlive(self);
  if (legacy.isEmpty()) co_return QString();
  auto secrets = secrets_;
  checkIdentityWrite();
  co_await secrets->write(secureKey, legacy);
  requireAlive(self);
  checkIdentityWrite();
  const auto readBack = co_await readIdentityCredential(secureKey);
  requireAlive(self);
  checkIdentityWrite();
  if (readBack != legacy)
    throw PosStateError(QStringLiteral("Migrated identity credential was not persisted"));
  co_await prefs_->remove(legacyKey);
  co_return legacy;
}

// --- Saved restaurant registry

QCoro::Task<QList<PosRestaurantAccess>> PosSessionController::loadSavedRestaurants() {
  Self self(this);
  QList<PosRestaurantAccess> out;
  const QString text =
      (co_await prefs_->getString(pref("saved_restaurants_v1"))).value_or(QString());
  requireAlive(self);
  if (text.isEmpty()) co_return out;
  const ordered_json list = decodeRegistry(text);
  // One bad entry fails the whole list instead of being skipped; a shortened list would later be
  // saved over the full one by restoreAttempt. A token inside the entry is used first, and the
  // secret store is asked just when there is none.
  for (const auto& element : list) {
    auto access = PosRestaurantAccess::fromJson(element);
    if (!access) throw PosFormatError(QStringLiteral("Invalid saved terminal"));
    QString token = access->terminalToken;
    if (token.isEmpty()) {
      token = (co_await readIdentityCredential(secureRestaurantToken(access->terminalId)))
                  .value_or(QString());
      requireAlive(self);
    }
    if (token.isEmpty())
      throw PosStateError(QStringLiteral("Saved terminal credential unavailable"));
    access->terminalToken = token;
    // Saved entries describe terminals, not staff, so a staff token or permissions found in an
    // entry are not carried into memory.
    access->staffSessionToken.clear();
    access->permissions.clear();
    out.append(*access);
  }
  co_return out;
}

// The tokens go first and the registry that names them last, because loadSavedRestaurants throws
// on an entry whose token cannot be found. An entry without a valid id or token is still listed,
// but no credential is written for it.
QCoro::Task<> PosSessionController::saveSavedRestaurants(QList<PosRestaurantAccess> list) {
  Self self(this);
  ordered_json json = ordered_json::array();
  for (const auto& access : list) {
    if (access.terminalId >= 1 && !access.terminalToken.isEmpty()) {
      const QString key = secureRestaurantToken(access.terminalId);
      co_await writeCredential(key, access.terminalToken);
      requireAlive(self);
      if (co_await readIdentityCredential(key) != access.terminalToken)
        throw PosStateError(QStringLiteral("Saved terminal credential was not persisted"));
      requireAlive(self);
    }
    json.push_back(access.toJson());
  }
  co_await prefs_->setString(pref("saved_restaurants_v1"),
                             QString::fromStdString(posCompactJson(json)));
}

// Puts the given terminal first and drops its older entry: adding 5 to [3, 5, 7] gives [5, 3, 7].
// The list holds at most 8, so adding a new terminal to a full list drops the last one.
QList<PosRestaurantAccess> PosSessionController::upsertSavedRestaurant(
    const QList<PosRestaurantAccess>& list, const PosRestaurantAccess& access) {
  QList<PosRestaurantAccess> out{access};
  for (const auto& entry : list) {
    if (out.size() >= 8) break;
    if (entry.terminalId != access.terminalId) out.append(entry);
  }
  return out;
}

// An unknown or absent id falls back to the first entry, which upsertSavedRestaurant keeps as the
// latest one. For [3, 7], id 7 gives 7 and id 9 gives 3.
std::optional<PosRestaurantAccess> PosSessionController::preferredSavedRestaurant(
    const QList<PosRestaurantAccess>& list, std::optional<qint64> terminalId) {
  if (list.isEmpty()) return std::nullopt;
  if (terminalId) {
    for (const auto& entry : list) {
      if (entry.terminalId == *terminalId) return entry;
    }
  }
  return list.first();
}

// Reads the value back and throws unless it is the one written, so a selection cannot continue on
// a value the preferences did not keep.
QCoro::Task<> PosSessionController::setVerifiedText(QString key, QString value) {
  Self self(this);
  auto prefs = prefs_;
  co_await prefs->setString(key, value);
  requireAlive(self);
  if (co_await prefs->getString(key) != value)
    throw PosStateError(QStringLiteral("Terminal selection text was not persisted"));
}

QCoro::Task<> PosSessionController::setVerifiedInt(QString key, qint64 value) {
  Self self(this);
  auto prefs = prefs_;
  co_await prefs->setInt(key, value);
  requireAlive(self);
  if (co_await prefs->getInt(key) != value)
    throw PosStateError(QStringLiteral("Terminal selection integer was not persisted"));
}

// persistSelectedRestaurant: the two-phase selection write lives with the selection flows.

QCoro::Task<> PosSessionController::clearTerminalActivation() {
  Self self(this);
  // The tokens in memory go before the first wait, so a client built while the stored ones are
  // being deleted carries neither.
  terminalToken_.clear();
  staffSessionToken_.clear();
  // The ids come from the state, the stored registry and the selected terminal, because these can
  // differ and a token can be deleted only by its id. During a restore the state's list may still
  // be empty while the registry is not.
  QList<qint64> terminalIds;
  for (const auto& access : state_->savedRestaurants) terminalIds.append(access.terminalId);
  if (state_->terminalId > 0) terminalIds.append(state_->terminalId);
  const QString registry =
      (co_await prefs_->getString(pref("saved_restaurants_v1"))).value_or(QString());
  requireAlive(self);
  if (!registry.isEmpty()) {
    try {
      for (const auto& element : decodeRegistry(registry)) {
        if (auto access = PosRestaurantAccess::fromJson(element))
          terminalIds.append(access->terminalId);
      }
    } catch (const PosFormatError&) {
      // An unreadable registry is removed below; its tokens cannot be named.
    }
  }
  if (auto id = co_await prefs_->getInt(pref("terminal_id")); id && *id > 0)
    terminalIds.append(*id);
  requireAlive(self);
  co_await clearStaffSession();
  requireAlive(self);
  // std::unique removes equal neighbours only, so the ids are sorted first: [7, 3, 7] becomes [3,
  // 7, 7] and then [3, 7].
  std::sort(terminalIds.begin(), terminalIds.end());
  terminalIds.erase(std::unique(terminalIds.begin(), terminalIds.end()), terminalIds.end());
  for (qint64 id : terminalIds) {
    co_await deleteCredential(secureRestaurantToken(id));
    requireAlive(self);
  }
  co_await deleteCredential(secure("terminal_token"), pref("terminal_token"));
  requireAlive(self);
  co_await prefs_->remove(pref("terminal_id"));
  co_await prefs_->remove(pref("restaurant_id"));
  for (const char* name : kAccessTextNames) co_await prefs_->remove(pref(name));
  // The registry goes last because it is one of the lists from which the ids above are read.
  co_await prefs_->remove(pref("saved_restaurants_v1"));
}

// --- Staff session

QStringList PosSessionController::decodePermissions(const std::optional<QString>& text) {
  QStringList out;
  if (!text || text->isEmpty()) return out;
  ordered_json value;
  try {
    value = ordered_json::parse(text->toStdString());
  } catch (const ordered_json::parse_error&) {
    return out;
  }
  if (!value.is_array()) return out;
  // Elements that are not strings are kept as their JSON text, so ["a", 5] gives "a" and "5".
  // Missing text, text that does not parse and JSON that is not an array all give an empty list,
  // which grants no permission.
  for (const auto& element : value) {
    QString item = element.is_string() ? QString::fromStdString(element.get<std::string>())
                                       : QString::fromStdString(element.dump());
    item = posTrim(item);
    if (!item.isEmpty()) out.append(item);
  }
  return out;
}

QCoro::Task<std::optional<PosSessionController::PersistedStaffSession>>
PosSessionController::loadStaffSession() {
  Self self(this);
  // A locked session is not resumed, and returning here leaves its stored token untouched; step 8
  // of restoreAttempt may still pick that token up as the locked session.
  if ((co_await prefs_->getBool(pref("staff_locked"))).value_or(false)) co_return std::nullopt;
  requireAlive(self);
  const QString token = co_await readCredentialWithPrefsMigration(pref("staff_session_token"),
                                                                  secure("staff_session_token"));
  requireAlive(self);
  if (token.isEmpty()) co_return std::nullopt;
  const auto expiresText = co_await prefs_->getString(pref("staff_session_expires_at"));
  requireAlive(self);
  // A missing, blank or unreadable expiry counts as unexpired; a readable one must lie in the
  // future, and a time equal to now has expired.
  bool unexpired = true;
  if (expiresText && !posTrim(*expiresText).isEmpty()) {
    const QDateTime expires = QDateTime::fromString(posTrim(*expiresText), Qt::ISODateWithMs);
    unexpired = !expires.isValid() || QDateTime::currentDateTimeUtc() < expires.toUTC();
  }
  const QString name = (co_await prefs_->getString(pref("staff_name"))).value_or(QString());
  const QString number = (co_await prefs_->getString(pref("staff_no"))).value_or(QString());
  const auto permissions = co_await prefs_->getString(pref("staff_permissions"));
  requireAlive(self);
  // A token without a staff name or number cannot be shown as a signed-in person, so it is cleared
  // like an expired one. Clearing also sets the lock, and later restores stop at the first test.
  if (unexpired && !name.isEmpty() && !number.isEmpty())
    co_return PersistedStaffSession{token, name, number, decodePermissions(permissions)};
  co_await clearStaffSession();
  co_return std::nullopt;
}

QCoro::Task<> PosSessionController::clearStaffSession() {
  Self self(this);
  // The lock goes first: an interruption leaves a session that is never resumed.
  co_await prefs_->setBool(pref("staff_locked"), true);
  requireAlive(self);
  co_await deleteCredential(secure("staff_session_token"), pref("staff_session_token"));
  requireAlive(self);
  for (const char* name :
       {"staff_session_expires_at", "staff_name", "staff_no", "staff_permissions"})
    co_await prefs_->remove(pref(name));
}

// --- Identity fingerprint

QCoro::Task<QString> PosSessionController::restoreFingerprint() {
  Self self(this);
  auto prefs = prefs_;
  // Position identifies a value in this array, not a name, so absent entries are added as null
  // instead of being left out. Without that, a value moving from one entry to its neighbour could
  // give the same fingerprint.
  ordered_json values = ordered_json::array();
  for (const char* name :
       {"base_url", "restaurant_name", "terminal_name", "currency", "timezone",
        "business_day_cutover_time", "date_format_preference", "time_format_preference",
        "effective_date_format", "effective_time_format", "staff_name", "staff_no",
        "staff_permissions", "staff_session_expires_at", "login_id", "terminal_token",
        "staff_session_token", "password"})
    values.push_back(textOrNull(co_await prefs->getString(pref(name))));
  for (const char* name : {"terminal_id", "restaurant_id"}) {
    const auto value = co_await prefs->getInt(pref(name));
    values.push_back(value ? ordered_json(*value) : ordered_json(nullptr));
  }
  for (const char* name : {"staff_locked", "remember_password"}) {
    const auto value = co_await prefs->getBool(pref(name));
    values.push_back(value ? ordered_json(*value) : ordered_json(nullptr));
  }
  for (const char* name : {"logout_requested", "terminal_selection_pending_v1"})
    values.push_back(textOrNull(co_await prefs->getString(pref(name))));
  requireAlive(self);
  // The secure entries are covered besides the plain ones above, so moving a credential from one
  // store to the other changes the fingerprint as well. A fingerprint must therefore be taken
  // again after a migration.
  for (const char* name :
       {"terminal_token", "staff_session_token", "password", "identity_choice_v1"}) {
    values.push_back(textOrNull(co_await readIdentityCredential(secure(name))));
    requireAlive(self);
  }
  const auto registry = co_await prefs->getString(pref("saved_restaurants_v1"));
  requireAlive(self);
  values.push_back(textOrNull(registry));
  // Adds the token of each registered terminal, so a replaced token is noticed even when the
  // registry text stays the same. A broken registry throws here instead of being hashed as plain
  // text.
  if (registry && !registry->isEmpty()) {
    for (const auto& element : decodeRegistry(*registry)) {
      auto access = PosRestaurantAccess::fromJson(element);
      if (!access) throw PosFormatError(QStringLiteral("Invalid saved terminal"));
      values.push_back(
          textOrNull(co_await readIdentityCredential(secureRestaurantToken(access->terminalId))));
      requireAlive(self);
    }
  }
  // Hashing leaves 64 hexadecimal characters to keep and compare in place of the credentials
  // themselves.
  const std::string compact = posCompactJson(values);
  co_return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(compact), QCryptographicHash::Sha256)
          .toHex());
}

// PosRestoreChanged is a type of its own because restore() answers it with a new attempt, while
// other failures hold the restore.
QCoro::Task<> PosSessionController::requireRestoreFingerprint(QString expected) {
  if (co_await restoreFingerprint() != expected) {
    qDebug().noquote() << "POS_IDENTITY_GUARD: restore_snapshot_changed";
    throw PosRestoreChanged();
  }
}

// --- Restore

QCoro::Task<> PosSessionController::restore() {
  Self self(this);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Read again for each attempt, since it marks the identity this attempt works for. If it
    // changes during the language read, the loop ends without touching the state.
    const qint64 generation = identityGeneration_;
    const auto language = co_await options_.preferences->getString(kLanguagePreference);
    if (!self || !isCurrentIdentity(generation)) co_return;
    if (language) language_ = normalizePOSLocale(*language);
    try {
      co_await restoreAttempt();
      co_return;
    } catch (const PosRestoreChanged&) {
      if (!self || identityGeneration_ != generation || state_->phase != PosSessionPhase::loading)
        co_return;
      // Attempts 0 and 1 loop back and read everything afresh; the third changed snapshot holds
      // the restore, so constant changes cannot keep it looping.
      if (attempt == 2) {
        holdRestoreForRetry(PosLoginText::restoreChanged);
        co_return;
      }
    } catch (...) {
      // If the controller is gone or the identity has moved on, the failure belongs to an
      // abandoned restore and must not overwrite the newer state.
      if (self && canRestore(generation)) holdRestoreForRetry(PosLoginText::localSaveFailed);
      co_return;
    }
  }
}

QCoro::Task<> PosSessionController::restoreAttempt() {
  Self self(this);
  const qint64 generation = identityGeneration_;
  QString fingerprint;
  // The guarded body returns normally when the restore is no longer wanted, so this flag is how
  // the code after a step learns that its body did not run.
  bool stopped = false;
  // One identity operation of the restore; after the snapshot it first proves that nobody
  // else changed the stored identity.
  // Not a coroutine itself: the identity operation's task is handed straight back.
  auto step = [&](std::function<QCoro::Task<>()> body) {
    std::function<QCoro::Task<>()> guarded = [&, body]() -> QCoro::Task<> {
      if (!canRestore(generation)) {
        stopped = true;
        co_return;
      }
      // Empty until step 2 has finished, so steps 1 and 2 run without a comparison. The comparison
      // waits for storage, which is why canRestore is asked again after it.
      if (!fingerprint.isEmpty()) {
        co_await requireRestoreFingerprint(fingerprint);
        requireAlive(self);
        if (!canRestore(generation)) {
          stopped = true;
          co_return;
        }
      }
      co_await body();
    };
    // Moving the function into writeIdentity's parameter keeps its captures alive in that
    // coroutine's frame; a reference to the local would dangle once this lambda returned.
    return writeIdentity(std::move(guarded));
  };

  // 1. A requested local logout is finished first.
  if (options_.hooks.finishLocalLogout) {
    try {
      // A logout requested before the last shutdown must be carried out before the snapshot, or
      // the steps below could resume the session it was meant to end. If it fails, the restore is
      // held and no session is loaded.
      co_await step([&]() -> QCoro::Task<> { co_await options_.hooks.finishLocalLogout(*this); });
    } catch (...) {
      if (!self) co_return;
      holdRestoreForRetry(PosLoginText::localSaveFailed);
      co_return;
    }
    if (!self) co_return;
  }

  // 2. The snapshot.
  std::optional<Snapshot> snapshot;
  co_await step([&]() -> QCoro::Task<> {
    // The result is not used, but the call reads every identity entry and throws on a broken
    // registry or an unreadable credential before anything below writes.
    co_await restoreFingerprint();
    requireAlive(self);
    Snapshot s;
    const auto storedBase = co_await prefs_->getString(pref("base_url"));
    requireAlive(self);
    s.baseUrl = options_.baseUrls.normalize(storedBase);
    if (storedBase && *storedBase != s.baseUrl)
      co_await prefs_->setString(pref("base_url"), s.baseUrl);
    requireAlive(self);
    s.savedLoginId = (co_await prefs_->getString(pref("login_id"))).value_or(QString());
    s.rememberPassword = (co_await prefs_->getBool(pref("remember_password"))).value_or(false);
    requireAlive(self);
    // Plain credentials left by an older version never stay in the preferences, whatever
    // the remember flag or the staff lock says: they move into the secure store first.
    for (const char* name : {"password", "staff_session_token"}) {
      co_await readCredentialWithPrefsMigration(pref(name), secure(name));
      requireAlive(self);
    }
    // The flag decides only whether the password enters the snapshot. With it off, a password in
    // the secret store stays there and the published state carries an empty one.
    if (s.rememberPassword) {
      s.savedPassword =
          co_await readCredentialWithPrefsMigration(pref("password"), secure("password"));
      requireAlive(self);
    }
    s.savedRestaurants = co_await loadSavedRestaurants();
    requireAlive(self);
    s.terminalId = co_await prefs_->getInt(pref("terminal_id"));
    requireAlive(self);
    const QString token =
        co_await readCredentialWithPrefsMigration(pref("terminal_token"), secure("terminal_token"));
    requireAlive(self);
    // The selected terminal's token is stored twice, under its own key and under the key with the
    // terminal id. If terminal 4 has token A in one and B in the other, neither can be preferred,
    // so the step throws and restore() holds.
    if (!token.isEmpty() && s.terminalId) {
      for (const auto& entry : s.savedRestaurants) {
        if (entry.terminalId == *s.terminalId && entry.terminalToken != token)
          throw PosStateError(QStringLiteral("Selected terminal credential is inconsistent"));
      }
    }
    PosRestaurantAccess current;
    current.restaurantId = (co_await prefs_->getInt(pref("restaurant_id"))).value_or(0);
    for (int i = 0; i < 9; ++i) {
      if (auto text = co_await prefs_->getString(pref(kAccessTextNames[i])))
        *accessText(current, i) = *text;
    }
    requireAlive(self);
    // Needs both the id and the token. The selected terminal then moves to the front of the list
    // and is saved there, which also repairs a registry that does not contain it yet.
    if (s.terminalId && !token.isEmpty()) {
      current.terminalId = *s.terminalId;
      current.terminalToken = token;
      s.savedRestaurants = upsertSavedRestaurant(s.savedRestaurants, current);
      co_await saveSavedRestaurants(s.savedRestaurants);
      requireAlive(self);
    }
    // Taken after this step's own writes; an earlier value would make the next step see them as a
    // change by somebody else and start the restore again.
    s.fingerprint = co_await restoreFingerprint();
    requireAlive(self);
    snapshot = s;
  });
  // 3.
  if (!self || stopped || !canRestore(generation) || !snapshot) co_return;
  fingerprint = snapshot->fingerprint;

  // 4. Nothing saved: the activation page.
  auto preferred = preferredSavedRestaurant(snapshot->savedRestaurants, snapshot->terminalId);
  if (!preferred) {
    publish(state_->copyWith({.phase = PosSessionPhase::unpaired,
                              .baseUrl = snapshot->baseUrl,
                              .savedRestaurants = snapshot->savedRestaurants,
                              .savedLoginId = snapshot->savedLoginId,
                              .savedPassword = snapshot->savedPassword,
                              .rememberPassword = snapshot->rememberPassword,
                              .busy = false,
                              .restoreFailed = false}));
    co_return;
  }

  // 5. The service confirms the terminal.
  PosRestaurantAccess access = *preferred;
  QString verificationMessage;
  QList<PosRestaurantAccess> saved = snapshot->savedRestaurants;
  bool credentialRejected = false;
  try {
    // Runs outside step, so the identity lock is not held while the network answers. If the call
    // throws, the assignment does not happen and access stays as it was saved.
    access = co_await options_.bootstrapValidator(snapshot->baseUrl, *preferred);
    requireAlive(self);
  } catch (const PosApiException& error) {
    if (!self || !canRestore(generation)) co_return;
    // Just an answer that rejects the terminal removes the activation. With a 503, for example,
    // the saved terminal is kept, the staff session may still resume and the message is published
    // as the state's error.
    if (!isTerminalCredentialInvalid(error)) {
      verificationMessage = posLoginText(language_, PosLoginText::terminalVerificationUnavailable);
    } else {
      credentialRejected = true;
    }
  }
  if (!self || !canRestore(generation)) co_return;
  if (credentialRejected) {
    // The stored credentials go first and the unpaired state is published after that, so the
    // activation page does not appear while the rejected ones are still stored. The login entries
    // come from the snapshot and are kept.
    co_await step([&]() -> QCoro::Task<> { co_await clearTerminalActivation(); });
    if (!self || stopped || !canRestore(generation)) co_return;
    PosSessionState next = PosSessionState::initial(snapshot->baseUrl);
    next.phase = PosSessionPhase::unpaired;
    next.savedLoginId = snapshot->savedLoginId;
    next.savedPassword = snapshot->savedPassword;
    next.rememberPassword = snapshot->rememberPassword;
    next.error = posLoginText(language_, PosLoginText::savedCredentialsInvalid);
    publish(next);
    co_return;
  }
  // An unconfirmed terminal is not written back; storage and the saved list stay as the snapshot
  // found them.
  if (verificationMessage.isEmpty()) {
    saved = upsertSavedRestaurant(saved, access);
    co_await step([&]() -> QCoro::Task<> {
      // A terminal the service confirms as it is stored has nothing to write: persisting it
      // again would only replace every file with the same content, each replacement synced.
      auto checking = selectionAlreadyStored(snapshot->baseUrl, access, saved);
      if (co_await checking) co_return;
      requireAlive(self);
      co_await persistSelectedRestaurant(snapshot->baseUrl, access);
      requireAlive(self);
      co_await saveSavedRestaurants(saved);
      requireAlive(self);
      // The writes above changed the stored values, so the next step has to compare with a new
      // fingerprint. The early return wrote nothing and leaves the old one valid.
      fingerprint = co_await restoreFingerprint();
    });
    if (!self || stopped) co_return;
  }

  // 6. The staff session, if one may be resumed.
  if (!canRestore(generation)) co_return;
  std::optional<PersistedStaffSession> staff;
  co_await step([&]() -> QCoro::Task<> {
    staff = co_await loadStaffSession();
    requireAlive(self);
    // loadStaffSession can migrate a token or clear an expired session, so the fingerprint is
    // taken again after it.
    fingerprint = co_await restoreFingerprint();
  });
  if (!self || stopped || !canRestore(generation)) co_return;

  // 7. Printer settings follow a restored staff session; their failures do not matter here.
  if (staff && options_.hooks.syncPrinterConfiguration) {
    try {
      co_await options_.hooks.syncPrinterConfiguration(*this, access, snapshot->baseUrl,
                                                       access.terminalToken, staff->token);
    } catch (...) {
    }
    if (!self || !canRestore(generation)) co_return;
  }

  // 8. Publish.
  co_await step([&]() -> QCoro::Task<> {
    // Tokens and live session are set before the publish below, so a slot that calls apiClient()
    // on changed() gets a client with the new credentials.
    terminalToken_ = access.terminalToken;
    staffSessionToken_ = staff ? staff->token : QString();
    liveSession_.reset();
    if (staff)
      liveSession_ = PosSessionCredentials{snapshot->baseUrl, staff->token, access.terminalId,
                                           access.terminalToken};
    restoredLockedSession_.reset();
    // Remembers a locked session together with the fingerprint under which it was read. A session
    // that loadStaffSession cleared also has the lock set, but its token is deleted, so nothing is
    // remembered for it.
    if (!staff && (co_await prefs_->getBool(pref("staff_locked"))).value_or(false)) {
      requireAlive(self);
      const QString stored = co_await readStoredCredential("staff_session_token");
      if (!stored.isEmpty()) {
        co_await requireRestoreFingerprint(fingerprint);
        requireAlive(self);
        restoredLockedSession_ = LockedSession{
            fingerprint, PosSessionCredentials{snapshot->baseUrl, stored, access.terminalId,
                                               access.terminalToken}};
      }
    }
    requireAlive(self);
    // Leaving the loading phase ends the restore: canRestore is false from here on. Without a
    // staff session the terminal is still selected and the phase is locked, not unpaired.
    publish(state_->withAccess(access).copyWith({
        .phase = staff ? PosSessionPhase::authenticated : PosSessionPhase::locked,
        .baseUrl = snapshot->baseUrl,
        .staffName = staff ? staff->staffName : QString(),
        .staffNo = staff ? staff->staffNo : QString(),
        .permissions = staff ? staff->permissions : QStringList(),
        .savedRestaurants = saved,
        .savedLoginId = snapshot->savedLoginId,
        .savedPassword = snapshot->savedPassword,
        .rememberPassword = snapshot->rememberPassword,
        .busy = false,
        .restoreFailed = false,
        .error = verificationMessage,
    }));
  });
}

// Keeps the base address and drops the credentials in memory; the stored ones are not touched, so
// another attempt can still succeed. restoreHeld_ makes the next retryPendingLogout, from the
// timer or from the user, run restore again.
void PosSessionController::holdRestoreForRetry(PosLoginText key) {
  terminalToken_.clear();
  staffSessionToken_.clear();
  liveSession_.reset();
  restoreHeld_ = true;
  PosSessionState next = PosSessionState::initial(state_->baseUrl);
  next.phase = PosSessionPhase::locked;
  next.restoreFailed = true;
  next.error = posLoginText(language_, key);
  publish(next);
}

// The order matters: a requested logout is finished before a held restore could bring its session
// back, and the journal is sent last. If the logout hook throws, the two later parts wait for the
// next call.
QCoro::Task<> PosSessionController::retryPendingLogout(bool manual) {
  Self self(this);
  if (options_.hooks.finishLocalLogout) {
    co_await writeIdentity(
        [this]() -> QCoro::Task<> { co_await options_.hooks.finishLocalLogout(*this); });
    requireAlive(self);
  }
  if (restoreHeld_) {
    // Cleared before restore, which sets it again if this try fails too. The loading phase is
    // needed because canRestore refuses any other.
    restoreHeld_ = false;
    publish(state_->copyWith({.phase = PosSessionPhase::loading, .restoreFailed = false}));
    co_await restore();
    requireAlive(self);
  }
  if (options_.hooks.retryLogoutJournal) co_await options_.hooks.retryLogoutJournal(*this, manual);
}

// Does nothing unless a restore has failed and no try is running; busy blocks a second press.
QCoro::Task<> PosSessionController::retrySessionRestore() {
  Self self(this);
  if (disposed_ || !state_->restoreFailed || state_->busy) co_return;
  publish(state_->copyWith({.busy = true}));
  std::exception_ptr failure;
  try {
    co_await retryPendingLogout(true);
  } catch (...) {
    failure = std::current_exception();
  }
  // A successful restore publishes its own busy flag. When the restore is still marked as failed,
  // for instance because the logout hook threw, the flag is reset here so the user can try again,
  // and the error is passed on after that.
  if (self && state_->restoreFailed) publish(state_->copyWith({.busy = false}));
  if (failure) std::rethrow_exception(failure);
}

// Ignored while a restore is held, since holdRestoreForRetry has already dropped the credentials
// in memory. The logout is requested before the generation rises and the token is cleared, so the
// hook can still read the session that is ending.
void PosSessionController::signOut() {
  if (state_->restoreFailed) return;
  if (options_.hooks.requestLocalLogout) options_.hooks.requestLocalLogout(*this);
  // An identity operation in progress now holds an older number and fails at its next
  // checkIdentityWrite, so it cannot store the ended session again.
  ++identityGeneration_;
  staffSessionToken_.clear();
  runDetachedRetry(Self(this));
  publish(state_->withoutStaff().copyWith({
      .phase = state_->terminalId < 1 ? PosSessionPhase::unpaired : PosSessionPhase::locked,
      .pendingRestaurants = QList<PosRestaurantAccess>(),
      .busy = false,
      .error = QString(),
  }));
}

// A late answer to a request from an earlier session has a different scope and is not acted on;
// otherwise an old 401 could sign out the person who signed in since. A scope that cannot be
// computed counts as foreign.
bool PosSessionController::ownsRequest(const std::optional<QString>& scope) const {
  if (disposed_ || state_->phase != PosSessionPhase::authenticated || !scope) return false;
  try {
    return *scope == buildClient().requestSessionScope();
  } catch (...) {
    return false;
  }
}

bool PosSessionController::handleUnauthorized(const std::optional<QString>& sessionScope) {
  if (!ownsRequest(sessionScope)) return false;
  signOut();
  return true;
}

// Drops one permission from the published state without writing to the preferences. Other
// permissions and the session stay, and a repeated denial finds nothing to remove and publishes
// nothing.
void PosSessionController::handlePermissionDenied(const std::optional<QString>& sessionScope) {
  const QString resolve = QStringLiteral("offline_sync.resolve");
  if (!ownsRequest(sessionScope) || !state_->permissions.contains(resolve)) return;
  QStringList permissions = state_->permissions;
  permissions.removeAll(resolve);
  publish(state_->copyWith({.permissions = permissions}));
}

// A wider test than the status alone: 401, 403 and 404 count, and so does an error that reports
// the terminal as unavailable. A true result makes restoreAttempt delete the activation, so
// temporary failures such as 500 must stay outside it.
bool PosSessionController::isTerminalCredentialInvalid(const PosApiException& error) {
  const int status = error.statusCode();
  return error.isTerminalUnavailable() || status == 401 || status == 403 || status == 404;
}

// Prefers the recorded session, which keeps the address and terminal credential it was created
// with even if the current ones have changed. It counts only while its staff token is the one in
// use; otherwise the session is put together from the current values, and without a staff token
// there is none.
std::optional<PosSessionCredentials> PosSessionController::originalSession() const {
  if (!staffSessionToken_.isEmpty() && liveSession_ &&
      liveSession_->staffSessionToken == staffSessionToken_)
    return liveSession_;
  if (!staffSessionToken_.isEmpty() && !terminalToken_.isEmpty() && state_->terminalId > 0)
    return PosSessionCredentials{state_->baseUrl, staffSessionToken_, state_->terminalId,
                                 terminalToken_};
  return std::nullopt;
}

// --- The bootstrap check

QCoro::Task<PosRestaurantAccess> validateTerminalBootstrap(QString baseUrl,
                                                           PosRestaurantAccess access,
                                                           PosApiClientOptions options) {
  const PosApiClient client = PosApiClient::forBaseUrl(baseUrl, QString::number(access.terminalId),
                                                       access.terminalToken, QString(), options);
  const ordered_json answer = co_await client.getBootstrap();
  // Static because terminal points at it when the answer has no usable "terminal" object. All
  // lookups then find nothing and access keeps its saved fields.
  static const ordered_json kEmpty = ordered_json::object();
  const ordered_json* terminal = &kEmpty;
  if (answer.is_object()) {
    auto it = answer.find("terminal");
    if (it != answer.end() && it->is_object()) terminal = &*it;
  }
  // A key that is absent or cannot be read as text leaves the saved value in place, so a partial
  // answer does not blank out known fields.
  auto text = [&](const char* key, QString& field) {
    auto it = terminal->find(key);
    if (it == terminal->end()) return;
    if (auto value = posLenientText(*it)) field = *value;
  };
  auto integer = [&](const char* key, qint64& field) {
    auto it = terminal->find(key);
    if (it == terminal->end()) return;
    if (auto value = posLenientInt(*it)) field = *value;
  };
  integer("restaurant_id", access.restaurantId);
  text("restaurant_name", access.restaurantName);
  integer("id", access.terminalId);
  text("name", access.terminalName);
  text("currency", access.currency);
  text("timezone", access.timezone);
  text("business_day_cutover_time", access.businessDayCutoverTime);
  text("date_format_preference", access.dateFormatPreference);
  text("time_format_preference", access.timeFormatPreference);
  text("effective_date_format", access.effectiveDateFormat);
  text("effective_time_format", access.effectiveTimeFormat);
  // The check was made without a staff session, so the result describes the terminal alone. The
  // terminal token is not taken from the answer and stays the one passed in.
  access.staffSessionToken.clear();
  access.permissions.clear();
  co_return access;
}

}  // namespace pos

#include "moc_pos_session_controller.cpp"
