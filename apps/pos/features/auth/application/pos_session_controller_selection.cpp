// Restaurant and terminal selection: the restaurant choice after a login, the switch to a
// saved terminal, and the two-phase write that makes an access the terminal's identity.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <QCryptographicHash>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using nlohmann::ordered_json;
using namespace pos_session_keys;

namespace {

using session_guard::requireAlive;
using session_guard::Self;

// Names the proof and its version; 35 ASCII characters.
constexpr char kSelectionProofPurpose[] = "quorvane-pos-terminal-selection-v1:";
// `sizeof` counts the terminating zero, hence the subtraction. The text goes into every proof, so
// changing it makes intents already stored fail their check.
static_assert(sizeof(kSelectionProofPurpose) - 1 == 35);

// Stored records are compared as text in this form, so both sides have to be built by the same
// serialiser with the same key order.
QString compact(const ordered_json& value) { return QString::fromStdString(posCompactJson(value)); }

// Keeps "never stored" (null) apart from a stored false, so a change between the two counts as
// changed evidence in finishPendingTerminalSelection.
ordered_json flagJson(const std::optional<bool>& flag) {
  return flag ? ordered_json(*flag) : ordered_json(nullptr);
}

// One preference entry of a selected access: a key of its stored form, an integer or a text.
struct SelectionAccessEntry {
  QString name;
  // Set for an integer entry; when it is empty, `text` holds the value. Readers choose getInt or
  // getString by this.
  std::optional<qint64> number;
  QString text;
};

// The entries follow from the access's JSON form, so selectionAccessEntries gives the writer,
// finishPendingTerminalSelection, and the checker, selectionAlreadyStored, the same names and
// types.
QList<SelectionAccessEntry> selectionAccessEntries(const PosRestaurantAccess& access) {
  QList<SelectionAccessEntry> entries;
  const ordered_json json = access.toJson();
  for (auto it = json.begin(); it != json.end(); ++it) {
    SelectionAccessEntry entry{pref(it.key().c_str()), std::nullopt, QString()};
    // For example, 42 becomes a number, the string "EUR" is stored without quotes, and other
    // values take their JSON text, such as `null` or `true`.
    if (it->is_number_integer())
      entry.number = it->get<qint64>();
    else
      entry.text = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                   : QString::fromStdString(it->dump());
    entries.append(entry);
  }
  return entries;
}

}  // namespace

void PosSessionController::installLoginHooks(PosSessionHooks& hooks) {
  // The hooks receive the controller as an argument and capture nothing, so the hooks object holds
  // no pointer to a particular controller.
  hooks.finishPendingTerminalSelection = [](PosSessionController& controller) {
    return controller.finishPendingTerminalSelection();
  };
  hooks.syncPrinterConfiguration = [](PosSessionController& controller, PosRestaurantAccess access,
                                      QString baseUrl, QString terminalToken,
                                      QString staffSessionToken) {
    return controller.syncPrinterConfigurationForAccess(std::move(access), std::move(baseUrl),
                                                        std::move(terminalToken),
                                                        std::move(staffSessionToken));
  };
}

// An absent value and an empty one give the same digest, so for the selection evidence a missing
// staff token equals an empty one.
QString PosSessionController::credentialDigest(const std::optional<QString>& value) {
  return QString::fromLatin1(
      QCryptographicHash::hash(value.value_or(QString()).toUtf8(), QCryptographicHash::Sha256)
          .toHex());
}

// Computes HMAC-SHA-256 over the purpose text followed by the compact record, keyed with the
// terminal token. The record must not contain its `proof` field: the writer adds it afterwards and
// the reader erases it first.
QString PosSessionController::selectionProof(const QString& terminalToken,
                                             const ordered_json& recordWithoutProof) {
  const QByteArray key = terminalToken.toUtf8();
  const QByteArray data = QByteArray(kSelectionProofPurpose) +
                          QByteArray::fromStdString(posCompactJson(recordWithoutProof));
  // The buffer fits the largest digest OpenSSL offers; `length` reports the 32 bytes used here,
  // which become 64 hex digits.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.constData()),
            static_cast<size_t>(data.size()), out, &length))
    throw PosStateError(QStringLiteral("Selection proof unavailable"));
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(length)).toHex());
}

// Writes the intent first and then applies it. If the run stops in between, the intent remains,
// and a later finishPendingTerminalSelection can complete the switch. Neither phase enters an
// identity operation itself; selectSavedRestaurant and unpair call this from inside writeIdentity.
QCoro::Task<> PosSessionController::persistSelectedRestaurant(QString baseUrl,
                                                              PosRestaurantAccess access) {
  Self self(this);
  co_await writeTerminalSelection(baseUrl, access);
  requireAlive(self);
  co_await finishPendingTerminalSelection();
}

// Answers whether the store already holds what a full selection would leave. Up to the last
// comparison it only reads, so an answer of false leaves the store unchanged.
QCoro::Task<bool> PosSessionController::selectionAlreadyStored(
    QString baseUrl, PosRestaurantAccess access, QList<PosRestaurantAccess> registry) {
  Self self(this);
  if (access.terminalToken.isEmpty()) co_return false;
  // What the selection's own steps would leave: no intent and no plain token in the
  // preferences, the credentials in the secure store, each entry with its type, the registry.
  if (co_await prefs_->getString(pref("terminal_selection_pending_v1"))) co_return false;
  if (co_await prefs_->getString(pref("terminal_token"))) co_return false;
  requireAlive(self);
  if (co_await readIdentityCredential(secure("terminal_token")) != access.terminalToken)
    co_return false;
  requireAlive(self);
  if (co_await prefs_->getString(pref("base_url")) != baseUrl) co_return false;
  requireAlive(self);
  const QList<SelectionAccessEntry> stored = selectionAccessEntries(access);
  for (const SelectionAccessEntry& entry : stored) {
    if (entry.number) {
      if (co_await prefs_->getInt(entry.name) != *entry.number) co_return false;
    } else if (co_await prefs_->getString(entry.name) != entry.text) {
      co_return false;
    }
    requireAlive(self);
  }
  ordered_json entries = ordered_json::array();
  for (const auto& saved : registry) {
    // An entry without a usable id or token has no scoped credential to compare, but it still
    // joins the array below and so counts in the registry comparison.
    if (saved.terminalId >= 1 && !saved.terminalToken.isEmpty()) {
      const QString key = secureRestaurantToken(saved.terminalId);
      if (co_await readIdentityCredential(key) != saved.terminalToken) co_return false;
      requireAlive(self);
    }
    entries.push_back(saved.toJson());
  }
  // The selected terminal has to stand first: with 5 and 9 saved in that order, a selection of 9
  // is not yet stored.
  if (registry.isEmpty() || registry.first().terminalId != access.terminalId ||
      registry.first().terminalToken != access.terminalToken)
    co_return false;
  // A text comparison, so the order of the entries and of their keys matters as well as the
  // values.
  if (co_await prefs_->getString(pref("saved_restaurants_v1")) != compact(entries)) co_return false;
  requireAlive(self);
  // Anything else under these two names goes, as the selection's own steps remove it.
  co_await prefs_->remove(pref("terminal_selection_pending_v1"));
  requireAlive(self);
  co_await prefs_->remove(pref("terminal_token"));
  requireAlive(self);
  co_return true;
}

// First phase: the scoped credential is written and read back before the intent is stored. That
// order matters because the second phase looks the token up by terminal id and can prove nothing
// without it.
QCoro::Task<> PosSessionController::writeTerminalSelection(QString baseUrl,
                                                           PosRestaurantAccess access) {
  Self self(this);
  const QString scopedKey = secureRestaurantToken(access.terminalId);
  co_await writeCredential(scopedKey, access.terminalToken);
  requireAlive(self);
  // Reading back stops the switch here if the store did not keep the token, before an intent that
  // depends on it exists.
  if (co_await readIdentityCredential(scopedKey) != access.terminalToken)
    throw PosStateError(QStringLiteral("Scoped terminal credential was not persisted"));
  requireAlive(self);
  // The staff token and lock flag are recorded as they are now. If either differs when the intent
  // is finished, the selection is refused, so it cannot be applied over another sign-in.
  const auto staffToken = co_await readIdentityCredential(secure("staff_session_token"));
  requireAlive(self);
  const auto staffLocked = co_await prefs_->getBool(pref("staff_locked"));
  requireAlive(self);
  ordered_json record = ordered_json::object();
  record["version"] = 1;
  record["base_url"] = baseUrl.toStdString();
  record["access"] = access.toJson();
  record["terminal_hash"] = credentialDigest(access.terminalToken).toStdString();
  record["staff_hash"] = credentialDigest(staffToken).toStdString();
  record["staff_locked"] = flagJson(staffLocked);
  // The right side of an assignment is evaluated first, so the record has no `proof` field yet
  // while the proof is computed over it.
  record["proof"] = selectionProof(access.terminalToken, record).toStdString();
  const QString text = compact(record);
  const QString key = pref("terminal_selection_pending_v1");
  co_await prefs_->setString(key, text);
  requireAlive(self);
  // The whole text is compared, as the proof holds only for exactly this record.
  if (co_await prefs_->getString(key) != text)
    throw PosStateError(QStringLiteral("Terminal selection intent was not persisted"));
}

// Second phase: validates the intent, proves it against the stored credentials, applies it and
// removes it last. Without an intent it returns at once. A failure before the removal leaves the
// intent in place, and a repeated run writes the same values again.
QCoro::Task<> PosSessionController::finishPendingTerminalSelection() {
  Self self(this);
  const QString key = pref("terminal_selection_pending_v1");
  const auto text = co_await prefs_->getString(key);
  requireAlive(self);
  if (!text) co_return;
  const auto invalidIntent = [] {
    return PosFormatError(QStringLiteral("Invalid terminal selection intent"));
  };
  const auto parsed = posParseJson(text->toUtf8());
  if (!parsed || !parsed->is_object()) throw invalidIntent();
  const ordered_json& record = *parsed;
  auto version = record.find("version");
  auto base = record.find("base_url");
  auto locked = record.find("staff_locked");
  // `staff_locked` may be null but must be present; null records that no flag was stored, while a
  // missing field makes the record invalid.
  if (version == record.end() || !version->is_number_integer() || *version != 1 ||
      base == record.end() || !base->is_string() || locked == record.end() ||
      !(locked->is_null() || locked->is_boolean()))
    throw invalidIntent();
  const QString baseUrl = QString::fromStdString(base->get<std::string>());
  // The URL must already be in normalised form; one that normalising would change is refused, not
  // corrected.
  if (options_.baseUrls.normalize(baseUrl) != baseUrl) throw invalidIntent();

  auto accessJson = record.find("access");
  std::optional<PosRestaurantAccess> access;
  if (accessJson != record.end()) access = PosRestaurantAccess::fromJson(*accessJson);
  // The access is parsed and serialised again, and both texts must agree. A field that is dropped,
  // altered or reordered on the way makes the intent invalid. `access` is set only when the field
  // was found, so `accessJson` can be dereferenced here.
  if (!access || posCompactJson(access->toJson()) != posCompactJson(*accessJson))
    throw PosFormatError(QStringLiteral("Invalid terminal selection metadata"));

  const auto credential =
      co_await readIdentityCredential(secureRestaurantToken(access->terminalId));
  requireAlive(self);
  const auto staffToken = co_await readIdentityCredential(secure("staff_session_token"));
  requireAlive(self);
  const auto staffLocked = co_await prefs_->getBool(pref("staff_locked"));
  requireAlive(self);
  // The proof covers the record as it was before the proof was added. Erasing the field from a
  // copy keeps the order of the others, which the hashed text depends on.
  ordered_json withoutProof = record;
  withoutProof.erase("proof");
  auto proof = record.find("proof");
  auto terminalHash = record.find("terminal_hash");
  auto staffHash = record.find("staff_hash");
  // A missing or non-string field becomes empty text, which cannot equal a 64-digit digest and so
  // fails the comparison.
  auto textOf = [&](ordered_json::const_iterator it) {
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
  };
  // The credential is tested first, so the later terms may dereference it. An example of changed
  // evidence: the intent recorded null for `staff_locked`, but false is stored now; the two differ
  // and the selection is refused.
  const bool proven = credential && !credential->isEmpty() &&
                      selectionProof(*credential, withoutProof) == textOf(proof) &&
                      credentialDigest(credential) == textOf(terminalHash) &&
                      credentialDigest(staffToken) == textOf(staffHash) &&
                      flagJson(staffLocked) == *locked;
  if (!proven) throw PosStateError(QStringLiteral("Terminal selection evidence changed"));

  // The token applied is the one from the secure store that has just passed the proof.
  const PosRestaurantAccess applied = access->withTerminalToken(*credential);
  co_await writeCredential(secure("terminal_token"), *credential);
  requireAlive(self);
  if (co_await readIdentityCredential(secure("terminal_token")) != *credential)
    throw PosStateError(QStringLiteral("Selected terminal credential was not persisted"));
  requireAlive(self);
  // The plain copy in the preferences is removed only after the secure one has been read back, so
  // a failed write does not cost the terminal its token.
  co_await prefs_->remove(pref("terminal_token"));
  requireAlive(self);

  co_await setVerifiedText(pref("base_url"), baseUrl);
  requireAlive(self);
  // Named first: temporaries inside a co_await expression are not safe with GCC 12.
  const QList<SelectionAccessEntry> entries = selectionAccessEntries(applied);
  for (const SelectionAccessEntry& entry : entries) {
    if (entry.number)
      co_await setVerifiedInt(entry.name, *entry.number);
    else
      co_await setVerifiedText(entry.name, entry.text);
    requireAlive(self);
  }

  // The registry is loaded afresh, so the selected access is merged into what is stored now.
  const auto saved = co_await loadSavedRestaurants();
  requireAlive(self);
  const auto registry = upsertSavedRestaurant(saved, applied);
  co_await saveSavedRestaurants(registry);
  requireAlive(self);
  ordered_json expected = ordered_json::array();
  for (const auto& entry : registry) expected.push_back(entry.toJson());
  if (co_await prefs_->getString(pref("saved_restaurants_v1")) != compact(expected))
    throw PosStateError(QStringLiteral("Terminal selection registry was not persisted"));
  requireAlive(self);

  // Removing the intent is the last write. Until then an interrupted run still finds it and can
  // start over.
  co_await prefs_->remove(key);
  requireAlive(self);
  if (co_await prefs_->getString(key))
    throw PosStateError(QStringLiteral("Terminal selection intent cleanup was not persisted"));
}

// Accepts only an entry of the list now offered, then hands the chosen access to completeLogin
// together with the pending login's data. Null, a foreign pointer, a wrong phase or a login
// already busy is ignored without a message.
QCoro::Task<> PosSessionController::selectLoginRestaurant(const PosRestaurantAccess* access) {
  Self self(this);
  const PosSessionState& s = *state_;
  const auto& offered = s.pendingRestaurants;
  // Tests the address, not the value: with three restaurants offered, the elements at offsets 0 to
  // 2 pass, while an equal copy held elsewhere does not.
  const bool listed =
      access && access >= offered.constData() && access < offered.constData() + offered.size();
  if (s.restoreFailed || s.phase != PosSessionPhase::selectingRestaurant || s.busy || !listed)
    co_return;
  // Kept so that the cleanup after a failure refers to this attempt, even if the generation
  // changes meanwhile.
  const qint64 generation = identityGeneration_;
  // The state keeps the list alive while it is published; copy before publishing anew.
  const PosRestaurantAccess chosen = *access;
  publish(state_->copyWith({.busy = true}));
  bool changed = false;
  bool failed = false;
  try {
    // The restaurant's own permissions win; an empty list falls back to those in the session
    // state.
    LoginCommit commit{
        .access = chosen,
        .fingerprint = loginFingerprint_,
        .permissions = chosen.permissions.isEmpty() ? state_->permissions : chosen.permissions,
        .rememberPassword = state_->rememberPassword,
        .generation = generation,
        .savedLoginId = state_->savedLoginId,
        .savedPassword = state_->savedPassword,
        .staffName = state_->staffName,
        .staffNo = state_->staffNo,
        .expiresAt = loginExpiresAt_};
    co_await completeLogin(std::move(commit));
  } catch (const PosRestoreChanged&) {
    // The cleanup has to await, which a handler may not do, so the handlers just note which of the
    // two paths to take.
    changed = true;
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (changed) co_await rejectChangedLogin(generation);
  if (failed) co_await abortFailedLogin(generation);
}

// Signs the staff member out, stores the saved terminal as the current identity and ends in the
// locked phase, so a new sign-in is needed. Memory takes the new terminal only after the store has
// accepted it.
QCoro::Task<> PosSessionController::selectSavedRestaurant(PosRestaurantAccess access) {
  Self self(this);
  if (state_->restoreFailed) co_return;
  if (access.terminalId <= 0 || access.terminalToken.isEmpty()) {
    publish(state_->copyWith(
        {.error = posLoginText(language_, PosLoginText::restaurantCredentialsMissing),
         .errorField = QString()}));
    co_return;
  }
  // Requested while `staffSessionToken_` is still set; it is cleared a few lines below.
  if (options_.hooks.requestLocalLogout) options_.hooks.requestLocalLogout(*this);
  // Raising the generation makes work started under the earlier one fail its isCurrentIdentity
  // test, and gives this switch a number to recognise itself by.
  const qint64 generation = raiseIdentityGeneration();
  const QString baseUrl = state_->baseUrl;
  staffSessionToken_.clear();
  publish(state_->withoutStaff().copyWith({.phase = PosSessionPhase::locked, .busy = true}));
  bool failed = false;
  try {
    auto body = [&]() -> QCoro::Task<> {
      if (options_.hooks.finishLocalLogout) {
        co_await options_.hooks.finishLocalLogout(*this);
        requireAlive(self);
      }
      // A newer identity change took over while this one waited. Returning without an exception is
      // enough, as the same test after writeIdentity then ends the method without publishing.
      if (!isCurrentIdentity(generation)) co_return;
      // A fresh identity choice tells other windows that this terminal was switched.
      const QString choice = createPosIdempotencyKey(QStringLiteral("identity-choice"));
      co_await writeCredential(secure("identity_choice_v1"), choice);
      requireAlive(self);
      co_await persistSelectedRestaurant(baseUrl, access);
    };
    co_await writeIdentity(body);
  } catch (...) {
    failed = true;
  }
  if (!self || !isCurrentIdentity(generation)) co_return;
  if (failed) {
    if (login_.localStorageIssue) login_.localStorageIssue(*this);
    // After a failure the staff member stays signed out and the phase stays locked;
    // `terminalToken_` keeps its former value.
    publish(state_->copyWith({.busy = false,
                              .error = posLoginText(language_, PosLoginText::localSaveFailed),
                              .errorField = QString()}));
    co_return;
  }
  // Set after the stored selection has been verified, so memory does not run ahead of the store.
  terminalToken_ = access.terminalToken;
  runDetachedRetry(self);
  publish(state_->withAccess(access).withoutStaff().copyWith({.phase = PosSessionPhase::locked,
                                                              .busy = false,
                                                              .error = QString(),
                                                              .errorField = QString()}));
}

}  // namespace pos
