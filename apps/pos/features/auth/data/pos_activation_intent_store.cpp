/*
 * Keeps one pairing intent and one activation intent as JSON text in the secret store, each under
 * its own key. A caller first gets an intent from prepare and then reports on it through
 * setProgress, which accepts only the intent that is still stored. The two stores look at each
 * other, so that neither operation starts while the other is uncertain.
 */
#include "apps/pos/features/auth/data/pos_activation_intent_store.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

// Encode, prove it reads back before writing, write, and prove the store kept it.
template <typename Intent>
QCoro::Task<> saveIntent(std::shared_ptr<POSSecretStore> secrets, QString key, Intent intent,
                         QString notSaved) {
  const QString text = QString::fromStdString(posCompactJson(intent.toJson()));
  (void)Intent::decode(text);
  co_await secrets->write(key, text);
  // A missing value also compares unequal to the text, so a lost write and an altered one both
  // throw.
  if (co_await secrets->readIdentityCredential(key) != text) throw PosStateError(notSaved);
}

template <typename Intent>
QCoro::Task<std::optional<Intent>> readIntent(std::shared_ptr<POSSecretStore> secrets,
                                              QString key) {
  // Only an absent entry gives nullopt; a stored text always goes through decode.
  const auto text = co_await secrets->readIdentityCredential(key);
  if (!text) co_return std::nullopt;
  co_return Intent::decode(*text);
}

}  // namespace

// --- Pairing

POSPairingIntentStore::POSPairingIntentStore(std::shared_ptr<POSSecretStore> secrets)
    : secrets_(std::move(secrets)) {}

QCoro::Task<std::optional<POSPairingIntent>> POSPairingIntentStore::read() {
  return readIntent<POSPairingIntent>(secrets_, QString::fromLatin1(kPosPairingIntentKey));
}

QCoro::Task<> POSPairingIntentStore::save(POSPairingIntent intent) {
  return saveIntent(secrets_, QString::fromLatin1(kPosPairingIntentKey), std::move(intent),
                    QStringLiteral("Pairing intent could not be saved"));
}

// Returns the intent that is in the store afterwards, which may be an earlier one with its own key
// and progress. Callers should go on with the result, not with their argument, because setProgress
// compares the key.
QCoro::Task<POSPairingIntent> POSPairingIntentStore::prepare(POSPairingIntent intent) {
  POSActivationIntentStore activations(secrets_);
  const auto activation = co_await activations.read();
  if (activation && activation->progress == POSActivationProgress::uncertain)
    throw POSActivationPending();
  const auto stored = co_await read();
  if (stored && stored->matches(intent)) co_return *stored;
  // Tested after the match, so repeating the same uncertain pairing gets its stored intent back,
  // while a different one is refused. A different intent that is not uncertain is overwritten
  // below.
  if (stored && stored->progress == POSActivationProgress::uncertain) throw POSPairingPending();
  co_await save(intent);
  co_return intent;
}

QCoro::Task<> POSPairingIntentStore::setProgress(POSPairingIntent intent,
                                                 POSActivationProgress progress) {
  const auto stored = co_await read();
  // Nothing stored, another key, other contents or another app version all mean that this caller
  // no longer owns the entry.
  if (!stored || stored->key != intent.key || !stored->matches(intent) ||
      stored->appVersion != intent.appVersion)
    throw PosStateError(QStringLiteral("Pairing ownership changed"));
  // The new progress is put on the stored intent, not on the argument.
  co_await save(stored->withProgress(progress));
}

// --- Activation

POSActivationIntentStore::POSActivationIntentStore(std::shared_ptr<POSSecretStore> secrets)
    : secrets_(std::move(secrets)) {}

QCoro::Task<std::optional<POSActivationIntent>> POSActivationIntentStore::read() {
  return readIntent<POSActivationIntent>(secrets_, QString::fromLatin1(kPosActivationIntentKey));
}

QCoro::Task<> POSActivationIntentStore::save(POSActivationIntent intent) {
  return saveIntent(secrets_, QString::fromLatin1(kPosActivationIntentKey), std::move(intent),
                    QStringLiteral("Activation intent could not be saved"));
}

QCoro::Task<POSActivationIntent> POSActivationIntentStore::prepare(POSActivationIntent intent) {
  POSPairingIntentStore pairings(secrets_);
  const auto pairing = co_await pairings.read();
  // Mirrors the pairing side: only an uncertain pairing blocks an activation, whatever else its
  // stored progress may be.
  if (pairing && pairing->progress == POSActivationProgress::uncertain) throw POSPairingPending();
  const auto stored = co_await read();
  // A match wins over the uncertain test that follows; in the other order, an uncertain activation
  // could never be resumed.
  if (stored && stored->matches(intent)) co_return *stored;
  if (stored && stored->progress == POSActivationProgress::uncertain) throw POSActivationPending();
  co_await save(intent);
  co_return intent;
}

QCoro::Task<> POSActivationIntentStore::setProgress(POSActivationIntent intent,
                                                    POSActivationProgress progress) {
  const auto stored = co_await read();
  // The entry is read again here because it may have been replaced since prepare; writing without
  // this test would put progress on someone else's activation.
  if (!stored || stored->key != intent.key || !stored->matches(intent) ||
      stored->appVersion != intent.appVersion)
    throw PosStateError(QStringLiteral("Activation ownership changed"));
  co_await save(stored->withProgress(progress));
}

}  // namespace pos
